"""Hardware parts drawn onto a panel: knobs, screws, switches, lamps, meters.

A panel is drawn in passes so that the parts stack as they would in a
photograph: print on the metal, soft contact shadows, raised parts, glass and
glow. `view(x, y, lift)` tells how far a point that stands `lift` pixels out
of the panel at (x, y) appears shifted, which is how the same unit looks
different at the top and at the bottom of the rack."""

import math

from im import Canvas, esc, font, rgb, shade, mix, luma

KNOB_STYLES = {
    # cap light, cap dark, side colour, pointer colour, knurled edge, machined rings
    "alu": ((250, 250, 246), (118, 118, 114), (74, 74, 72), (28, 28, 28), False, True),
    "black": ((104, 104, 108), (14, 14, 15), (10, 10, 10), (240, 236, 226), True, False),
    "cream": ((252, 247, 233), (176, 164, 138), (104, 96, 80), (30, 28, 26), False, False),
    "red": ((236, 110, 96), (120, 22, 18), (70, 12, 10), (252, 246, 236), False, False),
    "blue": ((120, 160, 220), (24, 46, 98), (14, 26, 58), (250, 250, 250), False, False),
    "green": ((130, 196, 140), (28, 84, 44), (14, 46, 24), (250, 250, 250), False, False),
    "gold": ((255, 236, 180), (150, 110, 50), (92, 66, 30), (30, 24, 16), False, True),
    "orange": ((255, 170, 100), (170, 70, 20), (100, 40, 12), (30, 20, 14), False, False),
    "white": ((255, 255, 255), (182, 182, 178), (120, 120, 118), (36, 36, 36), False, False),
}


def _cap_sprite(sprites, style, d):
    hi, lo, _side, _ptr, knurl, rings = KNOB_STYLES[style]
    s = int(math.ceil(d)) + 6
    c = s / 2
    r = d / 2

    def make(path):
        mvg = []
        if rings:
            for k in range(3, int(r), 3):
                a = 0.05 if (k // 3) % 2 else 0.035
                col = "255,255,255" if (k // 3) % 2 else "0,0,0"
                mvg.append(f"stroke 'rgba({col},{a})' stroke-width 1.2 fill none circle {c},{c} {c + k},{c}")
        if knurl:
            n = max(24, int(d * 0.9))
            for i in range(n):
                t = 2 * math.pi * i / n
                x0, y0 = c + math.cos(t) * (r - d * 0.07), c + math.sin(t) * (r - d * 0.07)
                x1, y1 = c + math.cos(t) * r, c + math.sin(t) * r
                mvg.append(f"stroke 'rgba(0,0,0,0.45)' stroke-width {max(1.0, d / 60):.2f} "
                           f"line {x0:.2f},{y0:.2f} {x1:.2f},{y1:.2f}")
            mvg.append(f"stroke 'rgba(255,255,255,0.10)' stroke-width 1 fill none "
                       f"circle {c},{c} {c + r - d * 0.075},{c}")
        # rim: dark outline, light catch on the upper left
        mvg.append(f"stroke 'rgba(0,0,0,0.55)' stroke-width {max(1.0, d / 45):.2f} fill none "
                   f"circle {c},{c} {c + r - 0.6},{c}")
        mvg.append(f"stroke 'rgba(255,255,255,0.35)' stroke-width {max(1.0, d / 60):.2f} fill none "
                   f"arc {c - r + 1.5},{c - r + 1.5} {c + r - 1.5},{c + r - 1.5} 200,290")
        big = 2 * s
        return ["-size", f"{big}x{big}", f"radial-gradient:{rgb(hi)}-{rgb(lo)}",
                "-crop", f"{s}x{s}+{int(s * 0.70)}+{int(s * 0.72)}", "+repage",
                "(", "-size", f"{s}x{s}", "xc:none", "-fill", "rgba(255,255,255,0.30)",
                "-draw", f"ellipse {c - r * 0.25},{c - r * 0.38} {r * 0.55},{r * 0.30} 0,360",
                "-blur", f"0x{max(1.0, d / 14):.2f}", ")", "-compose", "over", "-composite",
                "-draw", "\n".join(mvg),
                "(", "-size", f"{s}x{s}", "xc:black", "-fill", "white",
                "-draw", f"circle {c},{c} {c + r},{c}", ")",
                "-alpha", "off", "-compose", "copyopacity", "-composite", path]
    return sprites.get(f"cap:{style}:{d:.1f}", make), s


def _screw_sprite(sprites, d, tone):
    s = int(math.ceil(d)) + 4
    c, r = s / 2, d / 2
    hi = rgb(shade(tone, 1.55))
    lo = rgb(shade(tone, 0.55))

    def make(path):
        return ["-size", f"{2 * s}x{2 * s}", f"radial-gradient:{hi}-{lo}",
                "-crop", f"{s}x{s}+{int(s * 0.66)}+{int(s * 0.68)}", "+repage",
                "-draw", f"stroke 'rgba(0,0,0,0.6)' stroke-width {max(1.0, d / 18):.2f} fill none "
                         f"circle {c},{c} {c + r - 0.7},{c}",
                "(", "-size", f"{s}x{s}", "xc:black", "-fill", "white",
                "-draw", f"circle {c},{c} {c + r},{c}", ")",
                "-alpha", "off", "-compose", "copyopacity", "-composite", path]
    return sprites.get(f"screw:{d:.1f}:{tone}", make), s


class Panel:
    """Collects a panel's parts pass by pass, then lays them onto a canvas."""

    def __init__(self, canvas: Canvas, sprites, view, shadow_sigma, glow_sigma, light=(-0.35, -1.0)):
        self.canvas = canvas
        self.sprites = sprites
        self.view = view
        self.print = []
        self.shadows = []
        self.raised = []
        self.glass = []
        self.glow = []
        self.shadow_sigma = shadow_sigma
        self.glow_sigma = glow_sigma
        # direction the light comes from; shadows fall the other way
        self.light = light

    def render(self):
        c = self.canvas
        c.draw(*self.print)
        if self.shadows:
            c.blurred(self.shadows, self.shadow_sigma)
        for kind, *rest in self.raised:
            if kind == "mvg":
                c.draw(*rest)
            else:
                c.put(*rest)
        c.draw(*self.glass)
        if self.glow:
            c.blurred(self.glow, self.glow_sigma, compose="screen")

    # --- print -------------------------------------------------------------
    def label(self, x, y, text, size, ink, face="cond-bold", anchor="middle", kerning=None, alpha=None):
        k = size * 0.12 if kerning is None else kerning
        self.print += ["push graphic-context",
                       f"font '{font(face)}' font-size {size:.2f} kerning {k:.2f}",
                       f"text-anchor {anchor} fill '{rgb(ink, alpha)}' stroke none",
                       f"text {x:.2f},{y:.2f} '{esc(text)}'", "pop graphic-context"]

    def engraved_line(self, x0, y0, x1, y1, tone, width=1.5):
        """A groove: a dark line with a light edge below it."""
        self.print += [f"stroke '{rgb(shade(tone, 0.45), 0.8)}' stroke-width {width} line {x0},{y0} {x1},{y1}",
                       f"stroke '{rgb(shade(tone, 1.35), 0.55)}' stroke-width {width * 0.7} "
                       f"line {x0},{y0 + width} {x1},{y1 + width}"]

    def scale(self, cx, cy, r, ink, numbers=False, count=11, size=None, alpha=0.85):
        """Printed dial scale: ticks from -135 to +135 degrees."""
        out = []
        for i in range(count):
            a = math.radians(-135 + 270 * i / (count - 1))
            major = i in (0, count - 1, (count - 1) // 2) or count <= 11
            r0 = r + r * 0.10
            r1 = r0 + r * (0.20 if major else 0.12)
            x0, y0 = cx + math.sin(a) * r0, cy - math.cos(a) * r0
            x1, y1 = cx + math.sin(a) * r1, cy - math.cos(a) * r1
            out.append(f"stroke '{rgb(ink, alpha)}' stroke-width {max(1.2, r / 26):.2f} stroke-linecap round "
                       f"line {x0:.2f},{y0:.2f} {x1:.2f},{y1:.2f}")
        self.print += out
        if numbers:
            fs = size or max(9.0, r * 0.28)
            for i in range(count):
                a = math.radians(-135 + 270 * i / (count - 1))
                rn = r * 1.55 + fs * 0.3
                x, y = cx + math.sin(a) * rn, cy - math.cos(a) * rn + fs * 0.36
                self.label(x, y, str(i), fs, ink, face="cond", kerning=0, alpha=alpha)

    # --- raised parts ------------------------------------------------------
    def _shadow_offset(self, lift):
        lx, ly = self.light
        return -lx * lift * 0.55, -ly * lift * 0.55

    def knob(self, cx, cy, d, style, angle, lift=None, skirt=None, pointer="line"):
        _hi, lo, side, ptr, _k, _r = KNOB_STYLES[style]
        lift = d * 0.42 if lift is None else lift
        dx, dy = self.view(cx, cy, lift)
        sx, sy = self._shadow_offset(lift)
        r = d / 2
        self.shadows.append(f"fill 'rgba(0,0,0,0.48)' ellipse {cx + sx + dx * 0.5:.2f},{cy + sy + dy * 0.5:.2f} "
                            f"{r * 1.04:.2f},{r * 1.04:.2f} 0,360")
        mvg = []
        if skirt:
            sr = r * skirt
            sk = mix(lo, side, 0.4) if style != "alu" else (160, 160, 156)
            kx, ky = self.view(cx, cy, lift * 0.18)
            mvg.append(f"fill '{rgb(shade(sk, 0.6))}' stroke none circle {cx + kx:.2f},{cy + ky + 1:.2f} "
                       f"{cx + kx + sr:.2f},{cy + ky + 1:.2f}")
            mvg.append(f"fill '{rgb(sk)}' stroke 'rgba(0,0,0,0.5)' stroke-width 1 circle {cx + kx:.2f},"
                       f"{cy + ky:.2f} {cx + kx + sr:.2f},{cy + ky:.2f}")
            tick_ink = (245, 242, 235) if luma(sk) < 120 else (20, 20, 20)
            for i in range(11):
                a = math.radians(-135 + 27 * i + angle)
                x0, y0 = cx + kx + math.sin(a) * (r + (sr - r) * 0.25), cy + ky - math.cos(a) * (r + (sr - r) * 0.25)
                x1, y1 = cx + kx + math.sin(a) * (sr - 1.5), cy + ky - math.cos(a) * (sr - 1.5)
                mvg.append(f"stroke '{rgb(tick_ink, 0.75)}' stroke-width {max(1.0, d / 50):.2f} "
                           f"line {x0:.2f},{y0:.2f} {x1:.2f},{y1:.2f}")
        # the knob's side, seen between its base and its cap
        mvg.append(f"stroke '{rgb(side)}' stroke-width {d:.2f} stroke-linecap round fill none "
                   f"line {cx:.2f},{cy:.2f} {cx + dx + 0.01:.2f},{cy + dy + 0.01:.2f}")
        mvg.append(f"stroke '{rgb(shade(side, 1.25), 0.5)}' stroke-width {d * 0.35:.2f} stroke-linecap round "
                   f"fill none line {cx - r * 0.45:.2f},{cy - r * 0.2:.2f} {cx - r * 0.45 + dx * 0.8:.2f},"
                   f"{cy - r * 0.2 + dy * 0.8:.2f}")
        self.raised.append(("mvg", *mvg))
        sprite, s = _cap_sprite(self.sprites, style, d)
        px, py = cx + dx, cy + dy
        self.raised.append(("put", sprite, px - s / 2, py - s / 2))
        a = math.radians(angle)
        if pointer == "line":
            x0, y0 = px + math.sin(a) * r * 0.28, py - math.cos(a) * r * 0.28
            x1, y1 = px + math.sin(a) * r * 0.86, py - math.cos(a) * r * 0.86
            self.raised.append(("mvg", f"stroke '{rgb(ptr)}' stroke-width {max(1.5, d / 14):.2f} "
                                       f"stroke-linecap round line {x0:.2f},{y0:.2f} {x1:.2f},{y1:.2f}"))
        else:
            x0, y0 = px + math.sin(a) * r * 0.70, py - math.cos(a) * r * 0.70
            self.raised.append(("mvg", f"fill '{rgb(ptr)}' stroke none circle {x0:.2f},{y0:.2f} "
                                       f"{x0 + max(1.5, d / 16):.2f},{y0:.2f}"))

    def chicken_knob(self, cx, cy, d, angle, colour=(22, 22, 23)):
        """A pointer knob: round hub with a long tapered wing."""
        lift = d * 0.35
        dx, dy = self.view(cx, cy, lift)
        sx, sy = self._shadow_offset(lift)
        a = math.radians(angle)
        ca, sa = math.cos(a), math.sin(a)

        def wing(ox, oy, grow=1.0):
            pts = []
            for (u, v) in [(0.0, 0.50), (-0.30, 0.38), (-0.44, 0.08), (-0.34, -0.30), (-0.12, -0.86),
                           (0.0, -1.0), (0.12, -0.86), (0.34, -0.30), (0.44, 0.08), (0.30, 0.38)]:
                u, v = u * d * 0.6 * grow, v * d * 0.6 * grow
                pts.append(f"{cx + ox + u * ca - v * sa:.2f},{cy + oy + u * sa + v * ca:.2f}")
            return " ".join(pts)

        self.shadows.append(f"fill 'rgba(0,0,0,0.6)' polygon {wing(sx + dx * 0.5, sy + dy * 0.5)}")
        hub = d * 0.24
        mvg = [f"fill '{rgb(shade(colour, 0.5))}' stroke none polygon {wing(0, 0)}",
               f"fill '{rgb(colour)}' stroke 'rgba(255,255,255,0.12)' stroke-width 1 polygon {wing(dx, dy)}",
               f"stroke '{rgb((235, 232, 224))}' stroke-width {max(1.5, d / 26):.2f} stroke-linecap round "
               f"line {cx + dx + sa * d * 0.18:.2f},{cy + dy - ca * d * 0.18:.2f} {cx + dx + sa * d * 0.44:.2f},{cy + dy - ca * d * 0.44:.2f}"]
        self.raised.append(("mvg", *mvg))
        sprite, s = _cap_sprite(self.sprites, "black", hub * 2)
        self.raised.append(("put", sprite, cx + dx - s / 2, cy + dy - s / 2))

    def screw(self, cx, cy, d, tone=(170, 170, 166), slot_angle=30.0, kind="phillips"):
        sprite, s = _screw_sprite(self.sprites, d, tone)
        lift = d * 0.12
        dx, dy = self.view(cx, cy, lift)
        self.shadows.append(f"fill 'rgba(0,0,0,0.45)' circle {cx + 1:.2f},{cy + 1.5:.2f} {cx + 1 + d * 0.52:.2f},{cy + 1.5:.2f}")
        self.raised.append(("put", sprite, cx + dx - s / 2, cy + dy - s / 2))
        px, py = cx + dx, cy + dy
        r = d * 0.34
        mvg = []
        angles = [slot_angle] if kind == "slot" else [slot_angle, slot_angle + 90]
        for ang in angles:
            a = math.radians(ang)
            x0, y0, x1, y1 = px - math.cos(a) * r, py - math.sin(a) * r, px + math.cos(a) * r, py + math.sin(a) * r
            mvg.append(f"stroke 'rgba(255,255,255,0.35)' stroke-width {max(1.0, d / 9):.2f} "
                       f"line {x0 + 0.6:.2f},{y0 + 0.8:.2f} {x1 + 0.6:.2f},{y1 + 0.8:.2f}")
            mvg.append(f"stroke 'rgba(0,0,0,0.78)' stroke-width {max(1.0, d / 9):.2f} "
                       f"line {x0:.2f},{y0:.2f} {x1:.2f},{y1:.2f}")
        self.raised.append(("mvg", *mvg))

    def toggle(self, cx, cy, size, up=True, tone=(200, 200, 196)):
        """Bat-handle toggle switch on a hex nut."""
        nut = size * 0.5
        pts = " ".join(f"{cx + math.cos(math.radians(30 + 60 * i)) * nut:.2f},"
                       f"{cy + math.sin(math.radians(30 + 60 * i)) * nut:.2f}" for i in range(6))
        self.shadows.append(f"fill 'rgba(0,0,0,0.5)' circle {cx + 2:.2f},{cy + 3:.2f} {cx + 2 + nut:.2f},{cy + 3:.2f}")
        length = size * 1.05
        tip_lift = size * 0.9
        tdx, tdy = self.view(cx, cy, tip_lift)
        tx, ty = cx + tdx, cy + tdy + (-length * 0.55 if up else length * 0.55)
        sx, sy = self._shadow_offset(tip_lift)
        self.shadows.append(f"stroke 'rgba(0,0,0,0.55)' stroke-width {size * 0.22:.2f} stroke-linecap round "
                            f"line {cx:.2f},{cy:.2f} {tx + sx:.2f},{ty + sy:.2f}")
        mvg = [f"fill '{rgb(shade(tone, 0.78))}' stroke 'rgba(0,0,0,0.55)' stroke-width 1 polygon {pts}",
               f"fill '{rgb(shade(tone, 1.1))}' stroke 'rgba(0,0,0,0.4)' stroke-width 1 "
               f"circle {cx:.2f},{cy:.2f} {cx + nut * 0.55:.2f},{cy:.2f}"]
        # the lever: tapered, lit on its left flank
        w0, w1 = size * 0.20, size * 0.13
        ang = math.atan2(ty - cy, tx - cx)
        nx, ny = -math.sin(ang), math.cos(ang)
        poly = [(cx + nx * w0, cy + ny * w0), (tx + nx * w1, ty + ny * w1),
                (tx - nx * w1, ty - ny * w1), (cx - nx * w0, cy - ny * w0)]
        mvg.append(f"fill '{rgb(shade(tone, 0.85))}' stroke 'rgba(0,0,0,0.5)' stroke-width 1 polygon "
                   + " ".join(f"{x:.2f},{y:.2f}" for x, y in poly))
        mvg.append(f"stroke '{rgb(shade(tone, 1.6), 0.8)}' stroke-width {size * 0.06:.2f} stroke-linecap round "
                   f"line {cx - nx * w0 * 0.3:.2f},{cy - ny * w0 * 0.3:.2f} {tx - nx * w1 * 0.3:.2f},{ty - ny * w1 * 0.3:.2f}")
        mvg.append(f"fill '{rgb(shade(tone, 1.15))}' stroke 'rgba(0,0,0,0.5)' stroke-width 1 "
                   f"circle {tx:.2f},{ty:.2f} {tx + w1 * 1.25:.2f},{ty:.2f}")
        self.raised.append(("mvg", *mvg))

    def led(self, cx, cy, d, colour, lit=True):
        r = d / 2
        self.raised.append(("mvg",
                            f"fill 'rgba(0,0,0,0.65)' stroke none circle {cx:.2f},{cy:.2f} {cx + r * 1.35:.2f},{cy:.2f}",
                            f"fill '{rgb(colour if lit else shade(colour, 0.28))}' stroke 'rgba(0,0,0,0.4)' "
                            f"stroke-width 1 circle {cx:.2f},{cy:.2f} {cx + r:.2f},{cy:.2f}",
                            f"fill '{rgb(mix(colour, (255, 255, 255), 0.75 if lit else 0.2), 0.9 if lit else 0.35)}' "
                            f"stroke none circle {cx - r * 0.3:.2f},{cy - r * 0.3:.2f} {cx - r * 0.3 + r * 0.32:.2f},{cy - r * 0.3:.2f}"))
        if lit:
            self.glow.append(f"fill '{rgb(colour, 0.9)}' circle {cx:.2f},{cy:.2f} {cx + r * 2.2:.2f},{cy:.2f}")

    def button(self, x, y, w, h, tone, lit_colour=None, text=None, ink=(30, 30, 30)):
        lift = h * 0.25
        dx, dy = self.view(x + w / 2, y + h / 2, lift)
        self.shadows.append(f"fill 'rgba(0,0,0,0.55)' roundrectangle {x + 2:.2f},{y + 3:.2f} {x + w + 2:.2f},{y + h + 3:.2f} 4,4")
        mvg = [f"fill '{rgb(shade(tone, 0.55))}' stroke none roundrectangle {x:.2f},{y:.2f} {x + w:.2f},{y + h:.2f} 4,4",
               f"fill '{rgb(tone)}' stroke 'rgba(0,0,0,0.5)' stroke-width 1 roundrectangle {x + dx:.2f},{y + dy:.2f} "
               f"{x + w + dx:.2f},{y + h + dy:.2f} 4,4",
               f"stroke '{rgb(shade(tone, 1.5), 0.6)}' stroke-width 1.2 line {x + dx + 3:.2f},{y + dy + 1.5:.2f} "
               f"{x + w + dx - 3:.2f},{y + dy + 1.5:.2f}"]
        self.raised.append(("mvg", *mvg))
        if lit_colour:
            self.led(x + w / 2 + dx, y + h * 0.32 + dy, min(w, h) * 0.22, lit_colour)
        if text:
            self.raised.append(("mvg", "push graphic-context",
                                f"font '{font('cond-bold')}' font-size {h * 0.26:.2f} text-anchor middle "
                                f"fill '{rgb(ink)}' stroke none text {x + w / 2 + dx:.2f},{y + h * 0.8 + dy:.2f} '{esc(text)}'",
                                "pop graphic-context"))

    # --- windows -----------------------------------------------------------
    def _recess(self, x, y, w, h, depth, wall, radius):
        """Cut-out of a window: its inner wall shows on the side facing the camera.
        Returns the shift of the window's floor."""
        fx, fy = self.view(x + w / 2, y + h / 2, -depth)
        self.print += [f"fill '{rgb(shade(wall, 1.6), 0.35)}' stroke none roundrectangle {x - 1.5:.2f},{y - 1.5:.2f} "
                       f"{x + w + 1.5:.2f},{y + h + 2.5:.2f} {radius + 1},{radius + 1}",
                       f"fill '{rgb(wall)}' stroke 'rgba(0,0,0,0.7)' stroke-width 1.2 roundrectangle {x:.2f},{y:.2f} "
                       f"{x + w:.2f},{y + h:.2f} {radius},{radius}"]
        return fx, fy

    def vu(self, x, y, w, h, needle, face=(248, 232, 190), ink=(40, 32, 24), label="VU", depth=None):
        depth = h * 0.08 if depth is None else depth
        fx, fy = self._recess(x, y, w, h, depth, (26, 24, 22), 4)
        # the floor of the window moved by the depth, cut back to the window
        ix0, iy0 = max(x + 2, x + 2 + fx), max(y + 2, y + 2 + fy)
        ix1, iy1 = min(x + w - 2, x + w - 2 + fx), min(y + h - 2, y + h - 2 + fy)
        self.canvas.draw(*self.print)
        self.print = []
        sub = ["-size", f"{int(ix1 - ix0)}x{int(iy1 - iy0)}",
               f"radial-gradient:{rgb(shade(face, 1.06))}-{rgb(shade(face, 0.80))}"]
        self.canvas.layer(sub, x=ix0, y=iy0)
        ih = iy1 - iy0
        cx, cy = (ix0 + ix1) / 2, iy1 + ih * 0.10
        iw = ix1 - ix0
        fs = max(8.0, h * 0.085)
        rad = min(ih * 0.96, (iw / 2 - fs * 1.1 - 4) / (0.99 * math.sin(math.radians(46))))
        out = []
        marks = [(-20, 0), (-10, 0.18), (-7, 0.30), (-5, 0.40), (-3, 0.52), (-2, 0.59), (-1, 0.66), (0, 0.74),
                 (1, 0.82), (2, 0.90), (3, 1.0)]
        span = 92
        ra = rad * 0.80
        out.append(f"stroke '{rgb(ink, 0.9)}' stroke-width {max(1.0, h / 110):.2f} fill none "
                   f"ellipse {cx:.2f},{cy:.2f} {ra:.2f},{ra:.2f} "
                   f"{-90 - span / 2:.1f},{-90 - span / 2 + span * 0.74:.1f}")
        out.append(f"stroke '{rgb((200, 40, 30), 0.95)}' stroke-width {max(2.0, h / 40):.2f} fill none "
                   f"ellipse {cx:.2f},{cy:.2f} {ra + 2:.2f},{ra + 2:.2f} "
                   f"{-90 - span / 2 + span * 0.74:.1f},{-90 + span / 2:.1f}")
        for value, t in marks:
            a = math.radians(-span / 2 + span * t)
            r0, r1 = ra, rad * (0.90 if value in (-20, -10, -5, -3, 0, 3) else 0.86)
            col = (200, 40, 30) if value > 0 else ink
            out.append(f"stroke '{rgb(col, 0.9)}' stroke-width {max(1.0, h / 100):.2f} "
                       f"line {cx + math.sin(a) * r0:.2f},{cy - math.cos(a) * r0:.2f} "
                       f"{cx + math.sin(a) * r1:.2f},{cy - math.cos(a) * r1:.2f}")
            if value in (-20, -10, -5, -3, 0, 3) or (value in (-7, 1, 2) and h > 120):
                rn = rad * 0.99
                out += ["push graphic-context", f"font '{font('cond')}' font-size {fs:.2f} text-anchor middle",
                        f"fill '{rgb(col)}' stroke none text {cx + math.sin(a) * rn:.2f},"
                        f"{cy - math.cos(a) * rn + fs * 0.3:.2f} '{abs(value)}'", "pop graphic-context"]
        out += ["push graphic-context", f"font '{font('serif-bold')}' font-size {h * 0.12:.2f} text-anchor middle",
                f"fill '{rgb(ink)}' stroke none text {cx:.2f},{iy0 + ih * 0.66:.2f} '{esc(label)}'",
                "pop graphic-context"]
        # needle, from its pivot hidden under the cover at the foot of the window
        a = math.radians(-span / 2 + span * needle)
        tip = rad * 0.93
        start = (cy - iy1 + ih * 0.06) / max(0.3, math.cos(a))
        out.append(f"stroke 'rgba(0,0,0,0.22)' stroke-width {max(1.5, h / 80):.2f} "
                   f"line {cx + math.sin(a) * start + 3:.2f},{cy - math.cos(a) * start + 4:.2f} "
                   f"{cx + math.sin(a) * tip + 3:.2f},{cy - math.cos(a) * tip + 4:.2f}")
        out.append(f"stroke '{rgb((20, 18, 16))}' stroke-width {max(1.2, h / 95):.2f} "
                   f"line {cx + math.sin(a) * start:.2f},{cy - math.cos(a) * start:.2f} "
                   f"{cx + math.sin(a) * tip:.2f},{cy - math.cos(a) * tip:.2f}")
        # pivot cover: a dark band along the foot of the window
        out.append(f"fill '{rgb((24, 22, 21))}' stroke none ellipse {cx:.2f},{iy1:.2f} {ih * 0.42:.2f},{ih * 0.16:.2f} 180,360")
        out.append(f"fill '{rgb((24, 22, 21))}' stroke none rectangle {ix0:.2f},{iy1 - ih * 0.05:.2f} {ix1:.2f},{iy1:.2f}")
        # inner shadow at the window's upper edge
        for k in range(6):
            out.append(f"stroke 'rgba(0,0,0,{0.22 - k * 0.035:.3f})' stroke-width 1.5 "
                       f"line {ix0:.2f},{iy0 + k * 1.5 + 0.7:.2f} {ix1:.2f},{iy0 + k * 1.5 + 0.7:.2f}")
        self.canvas.draw(*out)
        # glass: a diagonal sheen
        gx = [(x + w * 0.05, y + 2), (x + w * 0.45, y + 2), (x + w * 0.25, y + h - 2), (x + w * 0.02, y + h - 2)]
        self.glass.append("fill 'rgba(255,255,255,0.10)' stroke none polygon "
                          + " ".join(f"{a:.2f},{b:.2f}" for a, b in gx))
        self.glass.append(f"stroke 'rgba(255,255,255,0.22)' stroke-width 1.2 fill none roundrectangle "
                          f"{x + 1.5:.2f},{y + 1.5:.2f} {x + w - 1.5:.2f},{y + h - 1.5:.2f} 3,3")
        self.glow.append(f"fill '{rgb((255, 190, 90), 0.35)}' roundrectangle {x:.2f},{y:.2f} {x + w:.2f},{y + h:.2f} 4,4")

    def ladder(self, x, y, w, h, level, segments=12, vertical=False, channels=1):
        """LED meter bar(s) behind a dark window."""
        self._recess(x - 4, y - 4, w + 8, h + 8, 2, (14, 14, 15), 3)
        out = []
        for ch in range(channels):
            for i in range(segments):
                t = i / (segments - 1)
                col = (70, 220, 90) if t < 0.65 else ((250, 190, 40) if t < 0.85 else (240, 60, 40))
                lit = t <= level[ch] if isinstance(level, (list, tuple)) else t <= level
                if vertical:
                    cw = (w - 3 * (channels - 1)) / channels
                    sh = h / segments
                    sx0 = x + ch * (cw + 3)
                    sy0 = y + h - (i + 1) * sh
                    rect = (sx0, sy0 + 1, sx0 + cw, sy0 + sh - 1)
                else:
                    ch_h = (h - 3 * (channels - 1)) / channels
                    sw = w / segments
                    sx0 = x + i * sw
                    sy0 = y + ch * (ch_h + 3)
                    rect = (sx0 + 1, sy0, sx0 + sw - 1, sy0 + ch_h)
                colour = col if lit else shade(col, 0.22)
                out.append(f"fill '{rgb(colour)}' stroke none rectangle "
                           f"{rect[0]:.2f},{rect[1]:.2f} {rect[2]:.2f},{rect[3]:.2f}")
                if lit:
                    self.glow.append(f"fill '{rgb(col, 0.8)}' rectangle {rect[0] - 1:.2f},{rect[1] - 1:.2f} "
                                     f"{rect[2] + 1:.2f},{rect[3] + 1:.2f}")
        self.raised.append(("mvg", *out))

    def display(self, x, y, w, h, lines, colour=(255, 170, 60), size=None):
        """A dark backlit character display."""
        self._recess(x, y, w, h, 3, (10, 8, 6), 3)
        fs = size or h / (len(lines) + 0.9)
        out = [f"fill '{rgb(shade(colour, 0.10))}' stroke none rectangle {x + 3:.2f},{y + 3:.2f} {x + w - 3:.2f},{y + h - 3:.2f}"]
        for i, line in enumerate(lines):
            ty = y + fs * 0.6 + fs * (i + 0.75)
            out += ["push graphic-context", f"font '{font('mono')}' font-size {fs * 0.8:.2f}",
                    f"fill '{rgb(colour)}' stroke none text {x + fs * 0.45:.2f},{ty:.2f} '{esc(line)}'",
                    "pop graphic-context"]
            self.glow.append(f"fill '{rgb(colour, 0.35)}' rectangle {x + fs * 0.4:.2f},{ty - fs * 0.62:.2f} "
                             f"{x + fs * 0.45 + len(line) * fs * 0.49:.2f},{ty + fs * 0.1:.2f}")
        self.raised.append(("mvg", *out))
        self.glass.append(f"fill 'rgba(255,255,255,0.06)' stroke none polygon {x + 3:.2f},{y + 3:.2f} "
                          f"{x + w * 0.6:.2f},{y + 3:.2f} {x + w * 0.35:.2f},{y + h - 3:.2f} {x + 3:.2f},{y + h - 3:.2f}")
