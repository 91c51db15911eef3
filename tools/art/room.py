"""The room behind the stage: a slatted walnut wall, an oak desk and the
empty rack cabinet standing on it, lit warm from the upper left, with the
window's title strip and the header bar across the top.

Every surface is drawn flat in its own plane and laid into the picture with
the camera of `camera.py`, so the cabinet's opening lands exactly where the
page lays its rack."""

import os
import random

import camera
from im import Canvas, font, run, text_width
from rack import slot_top
from textures import wood

SCALE = 2.0                      # plate pixels per stage point
PW, PH = int(camera.STAGE_W * SCALE), int(camera.STAGE_H * SCALE)

# world geometry, in rack points (see camera.py)
FRAME_DEPTH = 22.0               # the frame's front stands this far before the rack rails
FRAME = (-38.0, -20.0, 484.0, 604.0)
PLINTH = (-30.0, 604.0, 476.0, 622.0, -10.0)   # x0, y0, x1, y1, z
DESK_Y = 622.0
WALL_Z = 590.0
CAB_BACK = 560.0
DESK_FRONT = -460.0
WALL_X = (-2400.0, 900.0)
WALL_Y = (-560.0, DESK_Y)
SCONCE = (592.0, 190.0)          # wall light, on the wall right of the cabinet

# light layer of the rack, as the page draws it over every unit and slot
LIGHT_TOP = [(0, 0.50), (14, 0.18), (30, 0.0)]
LIGHT_ACROSS = [(0, 0.22), (44, 0.07), (100, 0.05), (128, 0.0), (200, 0.0), (408, 0.04), (432, 0.06), (446, 0.42)]


def _plate_px(x, y, z):
    sx, sy = camera.project(x, y, z)
    return sx * SCALE, sy * SCALE


def _poly(points):
    return " ".join(f"{x:.2f},{y:.2f}" for x, y in points)


def _distort(src, corners_flat, corners_plate):
    pairs = " ".join(f"{u:.3f},{v:.3f} {x:.3f},{y:.3f}" for (u, v), (x, y) in zip(corners_flat, corners_plate))
    return [src, "-alpha", "set", "-virtual-pixel", "transparent", "-mattecolor", "none",
            "-define", f"distort:viewport={PW}x{PH}+0+0", "-distort", "Perspective", pairs, "+repage"]


def _profile(path, stops, length, total, vertical):
    """A one-pixel strip of black whose opacity follows `stops` (position in
    points, opacity), written as a grey map for ImageMagick."""
    vals = []
    for i in range(length):
        p = (i + 0.5) / length * total
        a = stops[-1][1]
        for (p0, a0), (p1, a1) in zip(stops, stops[1:]):
            if p0 <= p <= p1:
                a = a0 + (a1 - a0) * ((p - p0) / (p1 - p0) if p1 > p0 else 0)
                break
        else:
            if p < stops[0][0]:
                a = stops[0][1]
        vals.append(max(0, min(255, int(round(a * 255)))))
    w, h = (1, length) if vertical else (length, 1)
    with open(path, "wb") as f:
        f.write(f"P5\n{w} {h}\n255\n".encode() + bytes(vals))
    return path


# --- the rack cabinet's inside: the empty rack as the page first shows it --
def _interior(work, rack_dir):
    px = 3
    w, h = int(camera.RACK_W * px), int(camera.RACK_H * px)
    args = ["-size", f"{w}x{h}", "xc:rgb(12,12,13)"]
    top = 3.0
    while top < camera.RACK_H:
        cands = [("t", slot_top("t", 82)), ("m", slot_top("m", 82)), ("b", slot_top("b", 82))]
        pos = min(cands, key=lambda c: abs(c[1] - top))[0]
        args += [os.path.join(rack_dir, f"empty-{pos}.jpg"), "-geometry", f"+0+{int(round(top * px))}",
                 "-compose", "over", "-composite"]
        top += 82
    down = [(0, 0.0), (camera.RACK_H * 0.2, 0.0), (camera.RACK_H, 0.35)]
    for name, stops, vertical, total in (("top", LIGHT_TOP, True, camera.RACK_H),
                                          ("across", LIGHT_ACROSS, False, camera.RACK_W),
                                          ("down", down, True, camera.RACK_H)):
        prof = _profile(os.path.join(work, f"light-{name}.pgm"), stops, h if vertical else w, total, vertical)
        args += ["(", "-size", f"{w}x{h}", "xc:black", "(", prof, "-filter", "Triangle", "-resize", f"{w}x{h}!", ")",
                 "-alpha", "off", "-compose", "copyopacity", "-composite", ")", "-compose", "over", "-composite"]
    args += ["-modulate", "110", "+geometry"]
    out = os.path.join(work, "interior.miff")
    run(args + [out])
    flat = [(0, 0), (w, 0), (w, h), (0, h)]
    plate = [_plate_px(x, y, 0) for x, y in camera.RACK_QUAD]
    return _distort(out, flat, plate)


# --- the wall ---------------------------------------------------------------
def _wall(work, sprites):
    s = 1.0
    x0, x1 = WALL_X
    y0, y1 = WALL_Y
    w, h = int((x1 - x0) * s), int((y1 - y0) * s)

    def u(x):
        return (x - x0) * s

    def v(y):
        return (y - y0) * s

    grain = wood(sprites, w, h, 301, 60, "#3c2313", "#6c4326", vertical=True, wave=5, reduce=2)
    args = ["-size", f"{w}x{h}", "xc:rgb(22,17,14)"]
    # slats: 30 points of wood, 9 of dark felt between them
    slats = []
    shade = []
    pitch, slat = 39.0, 30.0
    k0 = int((x0 // pitch) - 1)
    k1 = int((x1 // pitch) + 1)
    tones = random.Random("wall slats")
    for k in range(k0, k1):
        a = k * pitch
        b = a + slat
        slats.append(f"rectangle {u(a):.1f},0 {u(b):.1f},{h}")
        # no two slats were cut from the same board
        t = tones.uniform(-1, 1)
        tone = f"rgba(255,214,170,{t * 0.10:.3f})" if t > 0 else f"rgba(0,0,0,{-t * 0.22:.3f})"
        shade.append(f"fill '{tone}' stroke none rectangle {u(a):.1f},0 {u(b):.1f},{h}")
        shade.append(f"stroke 'rgba(255,220,180,0.16)' stroke-width 2 line {u(a) + 1:.1f},0 {u(a) + 1:.1f},{h}")
        shade.append(f"stroke 'rgba(0,0,0,0.35)' stroke-width 3 line {u(b) - 1.5:.1f},0 {u(b) - 1.5:.1f},{h}")
        # the slat throws a little shadow onto the felt to its right
        shade.append(f"fill 'rgba(0,0,0,0.45)' stroke none rectangle {u(b):.1f},0 {u(b) + 4:.1f},{h}")
    mask = ["(", "-size", f"{w}x{h}", "xc:black", "-fill", "white", "-draw", "\n".join(slats), ")"]
    args += ["(", grain] + mask + ["-alpha", "off", "-compose", "copyopacity", "-composite", ")",
                                   "-compose", "over", "-composite"]
    # felt has a faint weave of its own
    args += ["-draw", "\n".join(shade)]
    # light: a warm wash from the upper left, and darkness creeping in at the top
    cab = (FRAME[0], FRAME[1], FRAME[2], DESK_Y)
    light = [
        ("rgba(255,178,104,0.60)", f"ellipse {u(-900):.0f},{v(-260):.0f} {900 * s:.0f},{560 * s:.0f} 0,360", 180),
        ("rgba(255,196,130,0.38)", f"ellipse {u(760):.0f},{v(-40):.0f} {260 * s:.0f},{420 * s:.0f} 0,360", 110),
        # the cabinet's warm back light spills onto the wall round its edges
        ("rgba(255,150,60,0.85)", f"roundrectangle {u(cab[0] + 10):.0f},{v(cab[1] + 10):.0f} "
                                  f"{u(cab[2] - 10):.0f},{v(cab[3] - 30):.0f} 40,40", 55),
    ]
    for colour, shape, sigma in light:
        f = sigma / 6.0
        args += ["(", "-size", f"{int(w / f)}x{int(h / f)}", "xc:none", "-fill", colour,
                 "-draw", f"scale {1 / f:.5f},{1 / f:.5f} {shape}", "-channel", "RGBA", "-blur", f"0x6", "+channel",
                 "-resize", f"{w}x{h}!", ")", "-compose", "screen", "-composite"]
    # an up-and-down wall light right of the cabinet: two soft beams on the slats
    lx, ly = SCONCE
    beams = [f"polygon {u(lx - 9):.0f},{v(ly - 16):.0f} {u(lx + 9):.0f},{v(ly - 16):.0f} "
             f"{u(lx + 70):.0f},{v(ly - 520):.0f} {u(lx - 70):.0f},{v(ly - 520):.0f}",
             f"polygon {u(lx - 9):.0f},{v(ly + 16):.0f} {u(lx + 9):.0f},{v(ly + 16):.0f} "
             f"{u(lx + 52):.0f},{v(ly + 330):.0f} {u(lx - 52):.0f},{v(ly + 330):.0f}"]
    for colour, sigma in (("rgba(255,190,110,0.75)", 14), ("rgba(255,160,80,0.45)", 40)):
        f = sigma / 6.0
        args += ["(", "-size", f"{int(w / f)}x{int(h / f)}", "xc:none", "-fill", colour,
                 "-draw", f"scale {1 / f:.5f},{1 / f:.5f} " + " ".join(beams), "-channel", "RGBA", "-blur", "0x6",
                 "+channel", "-resize", f"{w}x{h}!", ")", "-compose", "screen", "-composite"]
    lamp = [f"fill 'rgba(0,0,0,0.45)' stroke none roundrectangle {u(lx - 7):.0f},{v(ly - 22):.0f} "
            f"{u(lx + 14):.0f},{v(ly + 26):.0f} 6,6",
            f"fill 'rgb(120,84,44)' stroke none roundrectangle {u(lx - 9):.0f},{v(ly - 24):.0f} "
            f"{u(lx + 9):.0f},{v(ly + 24):.0f} 4,4",
            f"fill 'rgb(214,168,96)' stroke none roundrectangle {u(lx - 9):.0f},{v(ly - 24):.0f} "
            f"{u(lx - 2):.0f},{v(ly + 24):.0f} 3,3",
            f"fill 'rgb(255,236,190)' stroke none rectangle {u(lx - 7):.0f},{v(ly - 25):.0f} {u(lx + 7):.0f},{v(ly - 23):.0f}",
            f"fill 'rgb(255,236,190)' stroke none rectangle {u(lx - 7):.0f},{v(ly + 23):.0f} {u(lx + 7):.0f},{v(ly + 25):.0f}"]
    args += ["-draw", "\n".join(lamp)]
    # the cabinet's shadow, thrown right and down by the key light
    f = 8.0
    sh = f"roundrectangle {u(cab[0] + 70):.0f},{v(cab[1] + 60):.0f} {u(cab[2] + 90):.0f},{v(cab[3] + 40):.0f} 30,30"
    args += ["(", "-size", f"{int(w / f)}x{int(h / f)}", "xc:none", "-fill", "rgba(0,0,0,0.55)",
             "-draw", f"scale {1 / f:.5f},{1 / f:.5f} {sh}", "-channel", "RGBA", "-blur", "0x5", "+channel",
             "-resize", f"{w}x{h}!", ")", "-compose", "over", "-composite"]
    # ceiling falloff and the dark seam where the wall meets the desk
    args += ["(", "-size", f"{w}x{h}", "gradient:rgba(0,0,0,0.55)-rgba(0,0,0,0)", ")", "-compose", "over", "-composite",
             "(", "-size", f"{w}x60", "gradient:rgba(0,0,0,0)-rgba(0,0,0,0.6)", ")", "-geometry", f"+0+{h - 60}",
             "-compose", "over", "-composite", "+geometry",
             # out of focus: the camera is focused on the cabinet
             "-blur", "0x1.2"]
    out = os.path.join(work, "wall.miff")
    run(args + [out])
    flat = [(0, 0), (w, 0), (w, h), (0, h)]
    plate = [_plate_px(x, y, WALL_Z) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
    return _distort(out, flat, plate)


# --- the desk -----------------------------------------------------------------
def _desk(work, sprites):
    s = 1.0
    x0, x1 = WALL_X
    zf, zb = DESK_FRONT, WALL_Z
    w, h = int((x1 - x0) * s), int((zb - zf) * s)

    def u(x):
        return (x - x0) * s

    def v(z):  # 0 at the wall, growing towards the viewer
        return (zb - z) * s

    grain = wood(sprites, w, h, 401, 30, "#7d4a2a", "#a0673a", vertical=False, wave=4, reduce=2)
    args = [grain]
    cab = (FRAME[0], FRAME[2], -22.0, CAB_BACK)  # x0, x1, z front, z back
    layers = [
        # a broad warm sheen reflected from the lit wall
        ("screen", "rgba(255,190,120,0.35)", f"ellipse {u(-700):.0f},{v(520):.0f} {1100 * s:.0f},{380 * s:.0f} 0,360", 160),
        ("screen", "rgba(255,150,70,0.35)", f"rectangle {u(cab[0]):.0f},{v(cab[3] + 30):.0f} {u(cab[1]):.0f},{v(cab[3] - 40):.0f}", 40),
        # the cabinet's shadow on the desk: dense under it, soft to the right and behind
        ("over", "rgba(0,0,0,0.55)", f"rectangle {u(cab[0] + 40):.0f},{v(cab[3] + 20):.0f} {u(cab[1] + 110):.0f},{v(cab[2] + 40):.0f}", 40),
        ("over", "rgba(0,0,0,0.85)", f"rectangle {u(cab[0] + 4):.0f},{v(cab[3]):.0f} {u(cab[1] - 2):.0f},{v(cab[2] - 8):.0f}", 9),
        # the desk's far edge dims beside the wall, its front catches less light
        ("over", "rgba(0,0,0,0.5)", f"rectangle 0,{v(zb):.0f} {w},{v(zb - 20):.0f}", 24),
    ]
    for compose, colour, shape, sigma in layers:
        f = max(1.0, sigma / 6.0)
        args += ["(", "-size", f"{int(w / f)}x{int(h / f)}", "xc:none", "-fill", colour,
                 "-draw", f"scale {1 / f:.5f},{1 / f:.5f} {shape}", "-channel", "RGBA", "-blur", f"0x{sigma / f:.2f}",
                 "+channel", "-resize", f"{w}x{h}!", ")", "-compose", compose, "-composite"]
    args += ["(", "-size", f"{w}x{h}", "gradient:rgba(0,0,0,0.25)-rgba(0,0,0,0.05)", ")", "-compose", "over",
             "-composite"]
    out = os.path.join(work, "desk.miff")
    run(args + [out])
    flat = [(0, 0), (w, 0), (w, h), (0, h)]
    plate = [_plate_px(x, DESK_Y, z) for x, z in ((x0, zb), (x1, zb), (x1, zf), (x0, zf))]
    return _distort(out, flat, plate)


# --- the cabinet's face frame -------------------------------------------------
def _frame(work, sprites):
    s = 3.0
    fx0, fy0, fx1, fy1 = FRAME
    w, h = int((fx1 - fx0) * s), int((fy1 - fy0) * s)

    def u(x):
        return (x - fx0) * s

    def v(y):
        return (y - fy0) * s

    stile = wood(sprites, w, h, 501, 26, "#2a140a", "#8e5731", vertical=True, wave=9, reduce=2)
    rail = wood(sprites, w, h, 517, 12, "#2a140a", "#8e5731", vertical=False, wave=9, reduce=2)
    ox0, oy0, ox1, oy1 = u(0), v(0), u(camera.RACK_W), v(camera.RACK_H)
    # rails run across the top and bottom, mitred into the stiles at the corners
    rails = [f"polygon 0,0 {w},0 {ox1},{oy0} {ox0},{oy0}",
             f"polygon 0,{h} {w},{h} {ox1},{oy1} {ox0},{oy1}"]
    args = [stile, "(", rail, "(", "-size", f"{w}x{h}", "xc:black", "-fill", "white",
            "-draw", "\n".join(rails), ")", "-alpha", "off", "-compose", "copyopacity", "-composite", ")",
            "-compose", "over", "-composite"]
    e = 2.2 * s  # chamfer width
    lit, dark = "rgba(255,214,160,0.42)", "rgba(0,0,0,0.45)"
    bevel = [
        # mitre joints
        f"stroke 'rgba(0,0,0,0.45)' stroke-width 1.5 line 0,0 {ox0},{oy0}",
        f"stroke 'rgba(0,0,0,0.45)' stroke-width 1.5 line {w},0 {ox1},{oy0}",
        f"stroke 'rgba(0,0,0,0.45)' stroke-width 1.5 line 0,{h} {ox0},{oy1}",
        f"stroke 'rgba(0,0,0,0.45)' stroke-width 1.5 line {w},{h} {ox1},{oy1}",
        # inner chamfers: lit where they face up or left, towards the light
        f"fill '{dark}' stroke none polygon {ox0 - e},{oy0 - e} {ox1 + e},{oy0 - e} {ox1},{oy0} {ox0},{oy0}",
        f"fill '{dark}' stroke none polygon {ox0 - e},{oy0 - e} {ox0},{oy0} {ox0},{oy1} {ox0 - e},{oy1 + e}",
        f"fill '{lit}' stroke none polygon {ox0 - e},{oy1 + e} {ox1 + e},{oy1 + e} {ox1},{oy1} {ox0},{oy1}",
        f"fill '{lit}' stroke none polygon {ox1 + e},{oy0 - e} {ox1},{oy0} {ox1},{oy1} {ox1 + e},{oy1 + e}",
        # outer edges: rounded over, catching light on top and left
        f"stroke 'rgba(255,220,170,0.50)' stroke-width {s * 1.2} line 0,{s * 0.6} {w},{s * 0.6}",
        f"stroke 'rgba(255,220,170,0.38)' stroke-width {s * 1.2} line {s * 0.6},0 {s * 0.6},{h}",
        f"stroke 'rgba(0,0,0,0.55)' stroke-width {s * 1.4} line {w - s * 0.7},0 {w - s * 0.7},{h}",
        f"stroke 'rgba(0,0,0,0.60)' stroke-width {s * 1.4} line 0,{h - s * 0.7} {w},{h - s * 0.7}",
    ]
    args += ["-draw", "\n".join(bevel)]
    # a small brass plate in the middle of the bottom rail
    bx, by = u(camera.RACK_W / 2), v(camera.RACK_H + 19)
    bw, bh = 84 * s, 15 * s
    args += ["(", "-size", f"{int(bh)}x{int(bw)}", "gradient:rgb(246,218,150)-rgb(150,104,44)", "-rotate", "-90",
             "-draw", f"stroke 'rgba(70,44,14,0.8)' stroke-width 2 fill none rectangle 1,1 {int(bw) - 2},{int(bh) - 2}",
             "-draw", f"font '{font('bold')}' font-size {7.2 * s:.1f} kerning {1.8 * s:.1f} text-anchor middle "
                      f"fill 'rgba(60,36,10,0.9)' text {bw / 2:.1f},{bh * 0.68:.1f} 'ZEV VAND'",
             ")", "-geometry", f"+{int(bx - bw / 2)}+{int(by - bh / 2)}", "-compose", "over", "-composite", "+geometry"]
    for sx in (bx - bw / 2 + 4.5 * s, bx + bw / 2 - 4.5 * s):
        args += ["-draw", f"fill 'rgb(120,84,36)' stroke 'rgba(40,24,6,0.7)' stroke-width 1 "
                          f"circle {sx:.1f},{by:.1f} {sx + 1.6 * s:.1f},{by:.1f}"]
    # light on the lacquer: brighter up and left, a satin sheen across
    for compose, colour, shape, sigma in [
        ("screen", "rgba(255,196,140,0.30)", f"ellipse {w * 0.05:.0f},{h * 0.05:.0f} {w * 0.9:.0f},{h * 0.7:.0f} 0,360", 90),
        ("screen", "rgba(255,230,200,0.16)", f"polygon {w * 0.1:.0f},0 {w * 0.3:.0f},0 0,{h * 0.55:.0f} 0,{h * 0.3:.0f}", 60),
        ("over", "rgba(0,0,0,0.35)", f"ellipse {w:.0f},{h:.0f} {w * 0.7:.0f},{h * 0.6:.0f} 0,360", 120),
    ]:
        f = sigma / 6.0
        args += ["(", "-size", f"{int(w / f)}x{int(h / f)}", "xc:none", "-fill", colour,
                 "-draw", f"scale {1 / f:.5f},{1 / f:.5f} {shape}", "-channel", "RGBA", "-blur", "0x6", "+channel",
                 "-resize", f"{w}x{h}!", ")", "-compose", compose, "-composite"]
    # cut the opening out
    args += ["(", "-size", f"{w}x{h}", "xc:white", "-fill", "black",
             "-draw", f"rectangle {ox0},{oy0} {ox1 - 1},{oy1 - 1}", ")",
             "-alpha", "off", "-compose", "copyopacity", "-composite"]
    out = os.path.join(work, "frame.miff")
    run(args + [out])
    flat = [(0, 0), (w, 0), (w, h), (0, h)]
    plate = [_plate_px(x, y, -FRAME_DEPTH) for x, y in ((fx0, fy0), (fx1, fy0), (fx1, fy1), (fx0, fy1))]
    return out, _distort(out, flat, plate)


def _reflection(frame_flat):
    """The cabinet mirrored in the desk's satin top, fading away from it."""
    fx0, fy0, fx1, fy1 = FRAME
    w, h = int((fx1 - fx0) * 3), int((fy1 - fy0) * 3)
    src = ["(", "-size", f"{w}x{h}", "xc:rgb(10,9,9)", frame_flat, "-compose", "over", "-composite", "-flip",
           "(", "-size", f"{w}x{h}", "gradient:white-black", "-level", "0%,35%", ")",
           "-alpha", "off", "-compose", "copyopacity", "-composite", "-channel", "A", "-evaluate", "multiply", "0.30",
           "+channel", ")"]
    # the flipped flat's top edge is the frame's foot, mirrored in the plane of the desk
    mirror = 2 * DESK_Y
    plate = [_plate_px(x, mirror - y, -FRAME_DEPTH) for x, y in ((fx0, fy1), (fx1, fy1), (fx1, fy0), (fx0, fy0))]
    flat = [(0, 0), (w, 0), (w, h), (0, h)]
    return _distort_inline(src, flat, plate) + ["-blur", "0x3"]


def _distort_inline(src, corners_flat, corners_plate):
    pairs = " ".join(f"{u:.3f},{v:.3f} {x:.3f},{y:.3f}" for (u, v), (x, y) in zip(corners_flat, corners_plate))
    return src + ["-virtual-pixel", "transparent", "-mattecolor", "none",
                  "-define", f"distort:viewport={PW}x{PH}+0+0", "-distort", "Perspective", pairs, "+repage"]


def _reveals():
    """The frame's inner sides between its front and the rack rails."""
    z0, z1 = -FRAME_DEPTH, 0.0
    W_, H_ = camera.RACK_W, camera.RACK_H
    faces = [
        ("rgb(40,24,15)", [(0, 0, z0), (W_, 0, z0), (W_, 0, z1), (0, 0, z1)]),      # top: faces down
        ("rgb(58,35,21)", [(0, 0, z0), (0, 0, z1), (0, H_, z1), (0, H_, z0)]),      # left: faces right
        ("rgb(120,78,48)", [(W_, 0, z0), (W_, H_, z0), (W_, H_, z1), (W_, 0, z1)]),  # right: faces the light
        ("rgb(132,88,54)", [(0, H_, z0), (0, H_, z1), (W_, H_, z1), (W_, H_, z0)]),  # bottom: faces up
    ]
    return [f"fill '{c}' stroke none polygon {_poly([_plate_px(*p) for p in pts])}" for c, pts in faces]


def _plinth():
    x0, y0, x1, y1, z = PLINTH
    pts = [_plate_px(x0, y0, z), _plate_px(x1, y0, z), _plate_px(x1, y1, z), _plate_px(x0, y1, z)]
    return [f"fill 'rgb(16,11,8)' stroke none polygon {_poly(pts)}"]


def _desk_front():
    """The desk's rounded front edge and face, seen in the lower left corner."""
    x0, x1 = WALL_X
    edge = [_plate_px(x, DESK_Y, DESK_FRONT) for x in (x0, x1)]
    low = [_plate_px(x, DESK_Y + 36, DESK_FRONT) for x in (x0, x1)]
    return [f"fill 'rgb(58,34,20)' stroke none polygon {_poly([edge[0], edge[1], low[1], low[0]])}",
            f"stroke 'rgba(255,214,160,0.55)' stroke-width 3 line {edge[0][0]:.1f},{edge[0][1] + 1.5:.1f} "
            f"{edge[1][0]:.1f},{edge[1][1] + 1.5:.1f}",
            f"fill 'rgb(14,10,8)' stroke none polygon {_poly([low[0], low[1], (low[1][0], PH + 400), (low[0][0], PH + 400)])}"]


def _chrome(canvas):
    """The window's title strip and the header bar."""
    s = SCALE
    canvas.layer(["-size", f"{PW}x{int(30 * s)}", "gradient:rgba(0,0,0,0.55)-rgba(0,0,0,0)"], x=0, y=63 * s)
    canvas.layer(["-size", f"{PW}x{int(18 * s)}", "gradient:rgb(34,32,30)-rgb(27,25,24)"], x=0, y=0)
    canvas.layer(["-size", f"{PW}x{int(45 * s)}", "gradient:rgb(45,42,40)-rgb(35,33,31)"], x=0, y=18 * s)
    title_size = 12.2 * s
    tw = text_width("ZEV VAND", title_size, "bold", 0.6 * s)
    canvas.draw(f"stroke 'rgba(0,0,0,0.6)' stroke-width {s} line 0,{18 * s - 0.5 * s} {PW},{18 * s - 0.5 * s}",
                f"stroke 'rgba(255,255,255,0.06)' stroke-width {s} line 0,{18 * s + 0.5 * s} {PW},{18 * s + 0.5 * s}",
                f"stroke 'rgb(18,17,16)' stroke-width {s} line 0,{63 * s - 0.5 * s} {PW},{63 * s - 0.5 * s}")
    canvas.text(714 * s - tw, 13.4 * s, "ZEV VAND", title_size, (206, 199, 190), face="bold", kerning=0.6 * s)


def render_plate(work, sprites, rack_dir, out):
    os.makedirs(work, exist_ok=True)
    canvas = Canvas(PW, PH, ["-size", f"{PW}x{PH}", "xc:rgb(20,15,12)"])
    canvas.layer(_wall(work, sprites))
    canvas.layer(_desk(work, sprites))
    frame_flat, frame = _frame(work, sprites)
    canvas.layer(_reflection(frame_flat))
    canvas.draw(*_desk_front())
    canvas.draw(*_plinth())
    canvas.layer(_interior(work, rack_dir))
    canvas.draw(*_reveals())
    canvas.layer(frame)
    # warm key light from the upper left, and the lens's own falloff
    canvas.blurred([f"fill 'rgba(255,170,90,0.22)' ellipse {PW * 0.18:.0f},{PH * 0.15:.0f} "
                    f"{PW * 0.45:.0f},{PH * 0.5:.0f} 0,360"], 260, compose="screen")
    canvas.layer(["-size", f"{PW}x{PH}", "radial-gradient:rgb(255,255,255)-rgb(96,84,76)",
                  "-level", "-40%,100%"], compose="multiply")
    _chrome(canvas)
    canvas.save(out, quality=82)
