"""Rack pictures: each product's unit, and the empty slot, as the camera sees
them at the top, middle and bottom of the cabinet's opening (three pixels per
rack point)."""

import random

import camera
from im import Canvas, rgb, shade, luma, text_width
from parts import Panel
from textures import brushed

PX = 3.0                      # pixels per rack point
WIDTH = int(camera.RACK_W * PX)  # 1338
EAR = 72                      # ear width in pixels (24 points)
LAMP_X = 40.5                 # centre of the page's update lamp on the left ear


def slot_top(position, height_pts):
    return {"t": 3.0, "m": (camera.RACK_H - height_pts) / 2, "b": camera.RACK_H - height_pts}[position]


def make_view(position, height_pts):
    top = slot_top(position, height_pts)

    def view(x, y, lift):
        dx, dy = camera.parallax(x / PX, top + y / PX, lift / PX)
        return dx * PX, dy * PX
    return view


def _faceplate(canvas, sprites, p, w, h):
    canvas.layer([brushed(sprites, w, h, p.seed)], compose="softlight")
    # light from above: the plate brightens at its top, dims towards its foot
    canvas.layer(["-size", f"{w}x{h}", "gradient:rgba(255,255,255,0.16)-rgba(0,0,0,0.22)"], compose="over")
    edge = [f"stroke '{rgb(shade(p.panel, 1.6), 0.7)}' stroke-width 2 line 0,1 {w},1",
            f"stroke 'rgba(0,0,0,0.6)' stroke-width 2 line 0,{h - 1} {w},{h - 1}",
            f"stroke 'rgba(0,0,0,0.35)' stroke-width 1 line {EAR},{3} {EAR},{h - 3}",
            f"stroke '{rgb(shade(p.panel, 1.45), 0.4)}' stroke-width 1 line {EAR + 1.5},{3} {EAR + 1.5},{h - 3}",
            f"stroke 'rgba(0,0,0,0.35)' stroke-width 1 line {w - EAR},{3} {w - EAR},{h - 3}",
            f"stroke '{rgb(shade(p.panel, 1.45), 0.4)}' stroke-width 1 line {w - EAR + 1.5},{3} {w - EAR + 1.5},{h - 3}"]
    canvas.draw(*edge)


def _ears(panel, p, h, rng):
    screw_y = [34, h - 34] if h > 150 else [21, h - 21]
    slot_h = 30 if h > 150 else 22
    for x in (LAMP_X, WIDTH - LAMP_X):
        for y in screw_y:
            panel.print.append(f"fill 'rgba(0,0,0,0.72)' stroke '{rgb(shade(p.panel, 1.5), 0.3)}' stroke-width 1 "
                               f"roundrectangle {x - 10:.1f},{y - slot_h / 2:.1f} {x + 10:.1f},{y + slot_h / 2:.1f} 10,10")
            panel.screw(x, y + rng.uniform(-3, 3), 25, tone=(150, 150, 148), slot_angle=rng.uniform(0, 90))


def _handle(panel, x, h):
    """A rack handle: a polished bar standing out of the plate on two bosses."""
    y0, y1 = 28, h - 28
    lift = 54
    mvg = []
    for y in (y0, y1):
        panel.shadows.append(f"fill 'rgba(0,0,0,0.55)' ellipse {x + 8:.1f},{y + 10:.1f} 17,15 0,360")
    tdx0, tdy0 = panel.view(x, y0, lift)
    tdx1, tdy1 = panel.view(x, y1, lift)
    sx, sy = panel._shadow_offset(lift)
    panel.shadows.append(f"stroke 'rgba(0,0,0,0.5)' stroke-width 18 stroke-linecap round "
                         f"line {x + sx * 0.6:.1f},{y0 + sy * 0.6:.1f} {x + sx * 0.6:.1f},{y1 + sy * 0.6:.1f}")
    for (y, dx, dy) in ((y0, tdx0, tdy0), (y1, tdx1, tdy1)):
        mvg.append(f"stroke '#3a3a3a' stroke-width 20 stroke-linecap round line {x:.1f},{y:.1f} {x + dx:.1f},{y + dy:.1f}")
        mvg.append(f"fill '#8c8c88' stroke 'rgba(0,0,0,0.5)' stroke-width 1 circle {x:.1f},{y:.1f} {x + 13:.1f},{y:.1f}")
    bx0, by0, bx1, by1 = x + tdx0, y0 + tdy0, x + tdx1, y1 + tdy1
    mvg += [f"stroke '#5c5c5a' stroke-width 20 stroke-linecap round line {bx0:.1f},{by0:.1f} {bx1:.1f},{by1:.1f}",
            f"stroke '#b9b9b4' stroke-width 14 stroke-linecap round line {bx0 - 1:.1f},{by0:.1f} {bx1 - 1:.1f},{by1:.1f}",
            f"stroke '#f2f2ee' stroke-width 4 stroke-linecap round line {bx0 - 4:.1f},{by0 + 2:.1f} {bx1 - 4:.1f},{by1 - 2:.1f}",
            f"stroke 'rgba(0,0,0,0.35)' stroke-width 3 stroke-linecap round line {bx0 + 6:.1f},{by0 + 2:.1f} {bx1 + 6:.1f},{by1 - 2:.1f}"]
    panel.raised.append(("mvg", *mvg))


def _name_block(panel, p, x, h, one_u):
    """Maker, product name and what it is; returns the block's width."""
    name = p.name
    brand_line = "ZEV"
    if name.startswith("ZEV "):
        name = name[4:]
        brand_line = "ZEV AUDIO"
    if one_u:
        size = 40
        panel.label(x + 2, 24, brand_line, 11, p.accent if luma(p.panel) < 140 else p.ink, face="bold",
                    anchor="start", kerning=4)
        panel.label(x, 66, name, size, p.ink, face="bold", anchor="start", kerning=2)
        panel.label(x + 2, 94, p.kind, 11.5, p.ink, face="cond-bold", anchor="start", kerning=2.2, alpha=0.78)
        return max(text_width(name, size, "bold", 2), text_width(p.kind, 11.5, "cond-bold", 2.2)) + 16
    size = 58 if len(name) <= 6 else 50
    panel.label(x, 66, brand_line, 16, p.accent if luma(p.panel) < 140 else p.ink, face="bold",
                anchor="start", kerning=6)
    panel.label(x - 2, 132, name, size, p.ink, face="bold", anchor="start", kerning=1.5)
    panel.engraved_line(x, 150, x + 120, 150, p.panel, 1.4)
    panel.label(x, 178, p.kind, 12.5, p.ink, face="cond-bold", anchor="start", kerning=2.0, alpha=0.8)
    return max(text_width(name, size, "bold", 1.5), text_width(p.kind, 12.5, "cond-bold", 2.0), 150) + 14


def _angle(rng):
    return rng.uniform(-110, 110)


def _layout_cells(p, one_u):
    """The unit's controls from left to right as (kind, width, data)."""
    cells = []
    if one_u:
        cells.append(("ladder", 300, None))
        for c in p.controls:
            cells.append(("knob", 118, c))
        for s in p.switches:
            cells.append(("switch", 110, s))
        return cells
    meter = {"vu1": [("vu", 250, None)], "vu2": [("vu", 214, None), ("vu", 214, None)],
             "lcd": [("lcd", 260, None)], "led": [("ladder", 140, None)], "pre": [("ladder", 110, None)],
             "mod": [("lcd", 190, None)], "app": [("lcd", 230, None)]}.get(p.layout, [])
    cells += meter
    big = p.controls[:6] if p.layout != "vu2" else p.controls[:4]
    if p.layout == "pre":
        cells.append(("bigknob", 200, big[0]))
    else:
        for c in big:
            cells.append(("chicken" if p.knob == "chicken" else "knob", 128, c))
    for s in p.small[:2]:
        cells.append(("small", 98, s))
    for s in p.switches[:2]:
        cells.append(("switch", 92, s))
    return cells


def _fit(cells, room):
    width = sum(c[1] for c in cells)
    while width > room and len(cells) > 1:
        # drop the least important control: small knobs first, then switches, then knobs
        for kind in ("small", "switch", "knob", "chicken"):
            idx = [i for i, c in enumerate(cells) if c[0] == kind]
            if idx:
                cells.pop(idx[-1])
                break
        width = sum(c[1] for c in cells)
    return cells, width


def render_unit(p, position, sprites, out):
    one_u = p.one_u
    h = 123 if one_u else 246
    view = make_view(position, h / PX)
    rng = random.Random(f"{p.id}-unit")
    canvas = Canvas(WIDTH, h, ["-size", f"{WIDTH}x{h}", f"xc:{rgb(p.panel)}"])
    _faceplate(canvas, sprites, p, WIDTH, h)
    panel = Panel(canvas, sprites, view, shadow_sigma=3.2, glow_sigma=5.0)
    _ears(panel, p, h, rng)
    left, right = EAR + 22, WIDTH - EAR - 18
    if p.handles and not one_u:
        _handle(panel, EAR + 26, h)
        _handle(panel, WIDTH - EAR - 26, h)
        left, right = EAR + 62, WIDTH - EAR - 58
    x = left + 8
    x += _name_block(panel, p, x, h, one_u)
    # power switch with its lamp at the right end
    power_w = 96 if not one_u else 88
    cells, used = _fit(_layout_cells(p, one_u), right - power_w - x)
    gap = (right - power_w - x - used) / (len(cells) + 1)
    mid = h / 2 + (4 if not one_u else 6)
    ink = p.ink
    for kind, w, data in cells:
        x += gap
        cx = x + w / 2
        if kind in ("knob", "chicken", "small", "bigknob"):
            d = {"knob": 84, "chicken": 84, "small": 56, "bigknob": 128}[kind]
            if one_u:
                d = 56
            cy = mid + (6 if kind != "small" else 14)
            if one_u:
                cy = mid + 8
            ang = _angle(rng)
            panel.scale(cx, cy, d / 2, ink, numbers=False, count=11)
            label_y = cy - d / 2 - (24 if not one_u else 16)
            panel.label(cx, label_y, data, 13 if not one_u else 11, ink, kerning=1.6)
            if kind == "chicken":
                panel.chicken_knob(cx, cy, d, ang)
            else:
                style = p.small_knob if kind == "small" else p.knob
                if style == "chicken":
                    style = "black"
                panel.knob(cx, cy, d, style, ang, skirt=1.28 if kind == "bigknob" else None)
        elif kind == "switch":
            cy = mid + 8
            panel.label(cx, cy - 46 if not one_u else 22, data, 12 if not one_u else 11, ink, kerning=1.4)
            panel.toggle(cx, cy, 34 if not one_u else 26, up=rng.random() < 0.6)
            if not one_u:
                panel.label(cx, cy + 52, "ON", 10, ink, alpha=0.7)
        elif kind == "vu":
            vw, vh = w - 10, 150
            panel.vu(x + 5, (h - vh) / 2 + 2, vw, vh, rng.uniform(0.35, 0.7),
                     face=(250, 236, 196) if p.layout != "vu2" or luma(p.panel) > 60 else (250, 226, 170),
                     label="VU")
        elif kind == "lcd":
            lines = {"jorp2": ["HALL  B", "2.40 s"], "zev-tandel": ["RATE", "0.85 Hz"],
                     "ibu": ["REC", "00:03:12"]}.get(p.id, [p.name, "READY"])
            panel.display(x + 5, mid - 44, w - 10, 92, lines, colour=p.accent if p.id != "ibu" else (120, 255, 220))
        elif kind == "ladder":
            if one_u:
                panel.ladder(x + 6, 36, w - 12, 44, [0.72, 0.64], segments=20, channels=2)
                panel.label(x + 6, 104, "GAIN REDUCTION", 10, ink, anchor="start", kerning=1.6, alpha=0.75)
            else:
                panel.ladder(x + w / 2 - 24, 48, 48, 150, [0.7, 0.62], segments=14, vertical=True, channels=2)
                panel.label(cx, 224, "LEVEL", 11, ink, kerning=1.6, alpha=0.8)
        x += w
    # power
    px = right - power_w / 2
    if one_u:
        panel.led(px - 26, 62, 14, p.accent)
        panel.toggle(px + 18, 66, 26, up=True)
        panel.label(px - 4, 22, "POWER", 11, ink, kerning=1.4)
    else:
        panel.label(px, 62, "POWER", 12, ink, kerning=1.6)
        panel.led(px, 88, 16, p.accent)
        panel.toggle(px, 150, 34, up=True)
    panel.render()
    canvas.save(out, quality=82)


def render_empty(position, sprites, out):
    """An empty 2U slot: the dark cabinet behind its two rails."""
    h = 246
    view = make_view(position, h / PX)
    canvas = Canvas(WIDTH, h, ["-size", f"{WIDTH}x{h}", "xc:rgb(12,12,13)"])
    # the cabinet's depths: a little warm light reaches the middle, none the sides;
    # kept even from top to bottom so that stacked slots meet without a seam
    canvas.layer(["-size", f"{h}x{WIDTH // 2}", "gradient:rgb(7,7,8)-rgb(24,22,21)", "-rotate", "-90",
                  "(", "+clone", "-flop", ")", "+append"], compose="over")
    panel = Panel(canvas, sprites, view, shadow_sigma=4.0, glow_sigma=4.0)
    mvg = []
    for rail_x in (15, WIDTH - 63):
        left_rail = rail_x < 100
        # the rail's flange running back into the cabinet shows beside the rail
        fdx, _ = view(rail_x + 48 if left_rail else rail_x, h / 2, -120)
        if left_rail:
            mvg.append(f"fill 'rgb(22,22,23)' stroke none rectangle {rail_x + 48},0 {rail_x + 48 + max(2.0, fdx):.1f},{h}")
        else:
            mvg.append(f"fill 'rgb(22,22,23)' stroke none rectangle {rail_x + min(-2.0, fdx):.1f},0 {rail_x},{h}")
        mvg.append(f"fill 'rgb(38,38,40)' stroke none rectangle {rail_x},0 {rail_x + 48},{h}")
        mvg.append(f"stroke 'rgba(255,255,255,0.10)' stroke-width 2 line {rail_x + 1},0 {rail_x + 1},{h}")
        mvg.append(f"stroke 'rgba(0,0,0,0.6)' stroke-width 2 line {rail_x + 47},0 {rail_x + 47},{h}")
        for u in range(2):
            for off in (17.6, 61.5, 105.4):
                cy = u * 123 + off
                mvg.append(f"fill 'rgb(6,6,7)' stroke 'rgba(255,255,255,0.07)' stroke-width 1 "
                           f"rectangle {rail_x + 12},{cy - 12:.1f} {rail_x + 36},{cy + 12:.1f}")
                # the inside of the hole shows along its upper edge when the
                # camera looks up at the slot, along its lower edge when it looks down
                _, ddy = view(rail_x + 24, cy, -6)
                if abs(ddy) > 0.4:
                    ey = cy + 12 - abs(ddy) if ddy < 0 else cy - 12
                    mvg.append(f"fill 'rgba(120,116,110,0.55)' stroke none rectangle {rail_x + 13},{ey:.1f} "
                               f"{rail_x + 35},{ey + abs(ddy):.1f}")
    canvas.draw(*mvg)
    panel.render()
    canvas.save(out, quality=82)
