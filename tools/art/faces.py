"""Product faces: each product's front panel, straight on, between wooden
end cheeks, as the cards and the info sheet show it (1400 x 666)."""

import math
import random

from im import Canvas, rgb, shade, luma, text_width
from parts import Panel
from textures import brushed, wood

W, H = 1400, 666
CHEEK = 62
LEFT, RIGHT = CHEEK + 46, W - CHEEK - 46


def _view(x, y, lift):
    # seen from a little above and left of straight on
    return -0.05 * lift, 0.08 * lift


def _base(canvas, sprites, p):
    canvas.layer([brushed(sprites, W, H, p.seed, streak=40)], compose="softlight")
    canvas.layer(["-size", f"{W}x{H}", "gradient:rgba(255,255,255,0.14)-rgba(0,0,0,0.26)"])
    # soft light pool from the upper left
    canvas.blurred([f"fill 'rgba(255,246,230,0.16)' ellipse {W * 0.3},{H * 0.1} {W * 0.45},{H * 0.55} 0,360"],
                   120, compose="screen")
    cheek_a = wood(sprites, CHEEK, H, p.seed + 5, 9, "#2a160b", "#8a5633", vertical=True, wave=12)
    cheek_b = wood(sprites, CHEEK, H, p.seed + 9, 9, "#2a160b", "#8a5633", vertical=True, wave=12)
    canvas.put(cheek_a, 0, 0)
    canvas.put(cheek_b, W - CHEEK, 0)
    # the cheeks are rounded: dark at their outer edge, a light line at the inner one
    canvas.layer(["-size", f"{H}x{CHEEK}", "gradient:rgba(0,0,0,0.55)-rgba(0,0,0,0)", "-rotate", "-90"], x=0, y=0)
    canvas.layer(["-size", f"{H}x{CHEEK}", "gradient:rgba(0,0,0,0.55)-rgba(0,0,0,0)", "-rotate", "90"],
                 x=W - CHEEK, y=0)
    canvas.draw(f"stroke 'rgba(255,214,170,0.35)' stroke-width 2 line {CHEEK - 2},0 {CHEEK - 2},{H}",
                f"stroke 'rgba(255,214,170,0.35)' stroke-width 2 line {W - CHEEK + 1},0 {W - CHEEK + 1},{H}")
    # the panel sits between the cheeks, which cast a little shade onto it
    canvas.layer(["-size", f"{H}x26", "gradient:rgba(0,0,0,0.45)-rgba(0,0,0,0)", "-rotate", "-90"], x=CHEEK, y=0)
    canvas.layer(["-size", f"{H}x26", "gradient:rgba(0,0,0,0.45)-rgba(0,0,0,0)", "-rotate", "90"],
                 x=W - CHEEK - 26, y=0)
    canvas.draw(f"stroke '{rgb(shade(p.panel, 1.6), 0.6)}' stroke-width 2 line {CHEEK},1 {W - CHEEK},1",
                f"stroke 'rgba(0,0,0,0.55)' stroke-width 3 line {CHEEK},{H - 1.5} {W - CHEEK},{H - 1.5}")


def _header(panel, p, rng):
    name = p.name
    brand = "ZEV"
    if name.startswith("ZEV "):
        name, brand = name[4:], "ZEV AUDIO"
    brand_ink = p.accent if luma(p.panel) < 140 else p.ink
    panel.label(LEFT, 74, brand, 20, brand_ink, face="bold", anchor="start", kerning=8)
    size = 84 if len(name) <= 6 else 74
    panel.label(LEFT - 3, 156, name, size, p.ink, face="bold", anchor="start", kerning=2)
    nw = text_width(name, size, "bold", 2)
    panel.label(LEFT + nw + 26, 156, p.kind, 19, p.ink, face="cond-bold", anchor="start", kerning=3.2, alpha=0.78)
    panel.engraved_line(LEFT, 190, RIGHT, 190, p.panel, 2)
    # power switch and lamp at the top right
    panel.label(RIGHT - 150, 74, "POWER", 15, p.ink, kerning=2.4)
    panel.led(RIGHT - 150, 112, 20, p.accent)
    panel.toggle(RIGHT - 60, 110, 46, up=True)
    for (x, y) in ((CHEEK + 26, 26), (W - CHEEK - 26, 26), (CHEEK + 26, H - 26), (W - CHEEK - 26, H - 26)):
        panel.screw(x, y, 26, tone=(160, 160, 156), slot_angle=rng.uniform(0, 90))


def _knob_item(panel, p, x, y, d, label, rng, style=None, numbers=True, chicken=False, skirt=None):
    ang = rng.uniform(-115, 115)
    panel.label(x, y - d / 2 - (54 if numbers else 26), label, 17 if d > 90 else 15, p.ink, kerning=2.2)
    panel.scale(x, y, d / 2, p.ink, numbers=numbers, count=11, size=13 if d > 100 else 11)
    if chicken:
        panel.chicken_knob(x, y, d, ang)
    else:
        panel.knob(x, y, d, style or p.knob, ang, skirt=skirt)


def _toggle_item(panel, p, x, y, label, rng):
    panel.label(x, y - 52, label, 15, p.ink, kerning=2.0)
    panel.toggle(x, y, 44, up=rng.random() < 0.6)
    panel.label(x, y + 58, "ON", 12, p.ink, alpha=0.7, kerning=2)


def _row(panel, p, y, x0, x1, items, rng):
    """Spread items evenly across x0..x1; an item is (kind, label)."""
    n = len(items)
    if not n:
        return
    step = (x1 - x0) / n
    for i, (kind, label) in enumerate(items):
        x = x0 + step * (i + 0.5)
        if kind == "big":
            _knob_item(panel, p, x, y, 128, label, rng, chicken=(p.knob == "chicken"))
        elif kind == "mid":
            _knob_item(panel, p, x, y, 104, label, rng, chicken=(p.knob == "chicken"))
        elif kind == "plain":
            _knob_item(panel, p, x, y, 88, label, rng, numbers=False)
        elif kind == "compact":
            _knob_item(panel, p, x, y, 90, label, rng, chicken=(p.knob == "chicken"))
        elif kind == "small":
            _knob_item(panel, p, x, y + 8, 72, label, rng, style=p.small_knob, numbers=False)
        elif kind == "toggle":
            _toggle_item(panel, p, x, y + 8, label, rng)


def _waveform(panel, x, y, w, h, colour, rng):
    out = [f"fill 'rgb(10,16,18)' stroke none rectangle {x},{y} {x + w},{y + h}"]
    for k in range(1, 8):
        gx = x + w * k / 8
        out.append(f"stroke 'rgba(255,255,255,0.06)' stroke-width 1 line {gx:.1f},{y} {gx:.1f},{y + h}")
    mid = y + h / 2
    out.append(f"stroke 'rgba(255,255,255,0.10)' stroke-width 1 line {x},{mid} {x + w},{mid}")
    pts_top, pts_bot = [], []
    phase = [rng.uniform(0, 6.28) for _ in range(4)]
    for i in range(0, int(w), 3):
        t = i / w
        env = 0.25 + 0.7 * abs(math.sin(t * 9.5 + phase[0])) * (0.6 + 0.4 * math.sin(t * 3 + phase[1]))
        jitter = 0.85 + 0.15 * math.sin(i * 1.7 + phase[2]) * math.sin(i * 0.31 + phase[3])
        a = env * jitter * h * 0.42
        pts_top.append(f"{x + i:.1f},{mid - a:.1f}")
        pts_bot.append(f"{x + i:.1f},{mid + a * 0.92:.1f}")
    out.append(f"fill '{rgb(colour, 0.75)}' stroke '{rgb(colour)}' stroke-width 1 polygon "
               + " ".join(pts_top + list(reversed(pts_bot))))
    ph = x + w * 0.62
    out.append(f"fill 'rgba(10,16,18,0.55)' stroke none rectangle {ph:.1f},{y} {x + w},{y + h}")
    out.append(f"stroke 'rgb(255,255,255)' stroke-width 2 line {ph:.1f},{y} {ph:.1f},{y + h}")
    panel.raised.append(("mvg", *out))
    panel.glow.append(f"fill '{rgb(colour, 0.25)}' rectangle {x},{y + h * 0.2} {ph:.1f},{y + h * 0.8}")


def _main(panel, p, rng):
    top, bottom = 215, H - 44
    if p.layout == "vu1":
        panel.vu(LEFT + 10, top + 40, 400, 250, rng.uniform(0.4, 0.7), label="VU")
        panel.label(LEFT + 210, top + 330, "GAIN REDUCTION", 15, p.ink, kerning=2.4, alpha=0.85)
        big = p.controls[:3]
        _row(panel, p, top + 185, LEFT + 440, RIGHT, [("big", c) for c in big], rng)
        # a lower row under the knobs, smaller parts only
        small_row = [("small", c) for c in p.controls[3:]] + [("small", s) for s in p.small] + \
                    [("toggle", t) for t in p.switches]
        _row(panel, p, top + 355, LEFT + 440, RIGHT, small_row[:5], rng)
    elif p.layout == "vu2":
        panel.vu(LEFT + 150, top + 16, 340, 180, rng.uniform(0.45, 0.7), label="VU")
        panel.vu(RIGHT - 490, top + 16, 340, 180, rng.uniform(0.45, 0.7), label="VU")
        panel.label(LEFT + 320, top + 222, "LEFT", 14, p.ink, kerning=3, alpha=0.8)
        panel.label(RIGHT - 320, top + 222, "RIGHT", 14, p.ink, kerning=3, alpha=0.8)
        items = [("plain", c) for c in p.controls] + [("toggle", t) for t in p.switches] + [("small", s) for s in p.small]
        _row(panel, p, top + 340, LEFT, RIGHT, items[:8], rng)
    elif p.layout == "eq":
        bands = len(p.controls)
        span = (RIGHT - 160 - LEFT) / bands
        for i, c in enumerate(p.controls):
            x = LEFT + span * (i + 0.5)
            _knob_item(panel, p, x, top + 160, 122, c, rng)
            if i < len(p.small):
                _knob_item(panel, p, x, top + 345, 74, p.small[i], rng, style=p.small_knob, numbers=False)
            if i:
                panel.engraved_line(LEFT + span * i, top + 40, LEFT + span * i, bottom - 10, p.panel, 1.5)
        for j, t in enumerate(p.switches[:2]):
            _toggle_item(panel, p, RIGHT - 80, top + 140 + j * 190, t, rng)
    elif p.layout == "lcd":
        panel.display(LEFT + 10, top + 40, 430, 150, ["HALL  B   2.40 s", "PRE   18 ms", "SIZE  LARGE"],
                      colour=p.accent)
        _row(panel, p, top + 330, LEFT, LEFT + 450, [("small", s) for s in p.small], rng)
        _row(panel, p, top + 118, LEFT + 480, RIGHT, [("compact", c) for c in p.controls[:3]], rng)
        _row(panel, p, top + 328, LEFT + 480, RIGHT,
             [("compact", c) for c in p.controls[3:5]] + [("toggle", t) for t in p.switches], rng)
    elif p.layout == "pultec":
        _row(panel, p, top + 150, LEFT, RIGHT, [("mid", c) for c in p.controls[:6]], rng)
        panel.engraved_line((LEFT + RIGHT) / 2, top + 40, (LEFT + RIGHT) / 2, top + 260, p.panel, 1.5)
        _row(panel, p, top + 345, LEFT + 200, RIGHT - 200,
             [("small", s) for s in p.small] + [("toggle", t) for t in p.switches], rng)
    elif p.layout == "led":
        panel.ladder(LEFT + 20, top + 60, 560, 90, [0.78, 0.7], segments=30, channels=2)
        for i, v in enumerate(["-30", "-20", "-12", "-6", "-3", "0"]):
            panel.label(LEFT + 20 + 560 * (0.1 + i * 0.18), top + 185, v, 14, p.ink, kerning=1, alpha=0.8)
        panel.label(LEFT + 300, top + 40, "GAIN REDUCTION", 15, p.ink, kerning=2.6)
        _row(panel, p, top + 340, LEFT, LEFT + 620, [("small", "LOOK-AHEAD"), ("small", "STEREO LINK")], rng)
        _row(panel, p, top + 175, LEFT + 640, RIGHT, [("mid", c) for c in p.controls[:3]], rng)
        _row(panel, p, top + 365, LEFT + 640, RIGHT, [("toggle", t) for t in p.switches] + [("small", "MIX")], rng)
    elif p.layout == "pre":
        panel.ladder(LEFT + 20, top + 30, 56, 350, [0.66, 0.6], segments=18, vertical=True, channels=2)
        _knob_item(panel, p, LEFT + 330, top + 215, 210, p.controls[0], rng, skirt=1.26)
        _row(panel, p, top + 150, LEFT + 560, RIGHT, [("mid", s) for s in p.small], rng)
        _row(panel, p, top + 355, LEFT + 560, RIGHT, [("toggle", t) for t in p.switches], rng)
    elif p.layout == "mod":
        panel.display(LEFT + 10, top + 40, 300, 110, ["RATE 0.85 Hz", "DEPTH  62 %"], colour=p.accent)
        for i in range(3):
            panel.led(LEFT + 60 + i * 100, top + 205, 16, p.accent, lit=(i != 1))
            panel.label(LEFT + 60 + i * 100, top + 240, ["I", "II", "III"][i], 14, p.ink, kerning=1)
        _row(panel, p, top + 165, LEFT + 340, RIGHT, [("mid", c) for c in p.controls[:4]], rng)
        _row(panel, p, top + 360, LEFT + 340, RIGHT,
             [("small", c) for c in p.controls[4:]] + [("small", s) for s in p.small] +
             [("toggle", t) for t in p.switches], rng)
        _row(panel, p, top + 360, LEFT, LEFT + 320, [("small", "WIDTH")], rng)
    elif p.layout == "fx":
        _row(panel, p, top + 165, LEFT, RIGHT, [("big", c) for c in p.controls], rng)
        _row(panel, p, top + 360, LEFT, RIGHT,
             [("small", s) for s in p.small] + [("toggle", t) for t in p.switches], rng)
    elif p.layout == "app":
        sx, sy, sw, sh = LEFT + 10, top + 30, 760, 250
        panel._recess(sx - 8, sy - 8, sw + 16, sh + 16, 4, (20, 22, 24), 6)
        _waveform(panel, sx, sy, sw, sh, p.accent, rng)
        panel.display(sx, sy + sh + 30, 260, 70, ["00:03:12.4"], colour=(120, 255, 220))
        bx = sx + 300
        for i, (txt, col) in enumerate([("REC", (240, 60, 50)), ("PLAY", (90, 230, 120)), ("STOP", None),
                                        ("LOOP", (250, 190, 60))]):
            panel.button(bx + i * 118, sy + sh + 30, 100, 70, (236, 236, 232), lit_colour=col, text=txt)
        _row(panel, p, top + 100, sx + sw + 20, RIGHT, [("small", c) for c in p.controls[:2]], rng)
        _row(panel, p, top + 310, sx + sw + 20, RIGHT, [("small", p.controls[2]), ("toggle", "MONO")], rng)


def render_face(p, sprites, out):
    rng = random.Random(f"{p.id}-face")
    canvas = Canvas(W, H, ["-size", f"{W}x{H}", f"xc:{rgb(p.panel)}"])
    _base(canvas, sprites, p)
    panel = Panel(canvas, sprites, _view, shadow_sigma=5.0, glow_sigma=8.0)
    _header(panel, p, rng)
    _main(panel, p, rng)
    panel.render()
    # a last touch of vignetting, as a lens would
    canvas.layer(["-size", f"{W}x{H}", "radial-gradient:rgba(0,0,0,0)-rgba(0,0,0,0.28)"], compose="multiply")
    canvas.save(out, quality=82)
