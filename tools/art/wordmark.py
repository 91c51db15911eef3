"""The word mark of the header bar: a small gold dial and the name."""

import math

from im import font, run, STRIP, text_width

W, H = 260, 66
SS = 4  # drawn four times larger, then reduced, for clean edges


def render_wordmark(out):
    w, h = W * SS, H * SS
    cx, cy, r = 31 * SS, 33 * SS, 25 * SS
    dial = []
    for i in range(11):
        a = math.radians(-135 + 27 * i)
        x0, y0 = cx + math.sin(a) * r * 0.80, cy - math.cos(a) * r * 0.80
        x1, y1 = cx + math.sin(a) * r * 0.93, cy - math.cos(a) * r * 0.93
        dial.append(f"stroke 'rgb(40,32,22)' stroke-width {SS * 1.4} stroke-linecap round "
                    f"line {x0:.1f},{y0:.1f} {x1:.1f},{y1:.1f}")
    a = math.radians(38)
    pointer = (f"stroke 'rgb(243,212,141)' stroke-width {SS * 3.2} stroke-linecap round "
               f"line {cx + math.sin(a) * r * 0.12:.1f},{cy - math.cos(a) * r * 0.12:.1f} "
               f"{cx + math.sin(a) * r * 0.52:.1f},{cy - math.cos(a) * r * 0.52:.1f}")
    inner = r * 0.68
    zev_size, vand_size = 31 * SS, 31 * SS
    kern = 3.2 * SS
    tx = 66 * SS
    zev_w = text_width("ZEV", zev_size, "bold", kern)
    base = 44.5 * SS
    text = [f"font '{font('bold')}' font-size {zev_size} kerning {kern} fill 'rgb(246,245,243)' stroke none "
            f"text {tx},{base} 'ZEV'",
            f"font '{font('sans')}' font-size {vand_size} kerning {kern} fill 'rgb(228,196,134)' stroke none "
            f"text {tx + zev_w + 12 * SS},{base} 'VAND'"]
    run(["-size", f"{w}x{h}", "xc:none",
         # soft shadow under the whole mark so it sits on the bar
         "(", "-size", f"{w}x{h}", "xc:none", "-fill", "rgba(0,0,0,0.55)",
         "-draw", f"circle {cx},{cy + 2 * SS} {cx + r},{cy + 2 * SS}",
         "-draw", "\n".join(t.replace("fill 'rgb(246,245,243)'", "fill 'rgba(0,0,0,0.6)'")
                           .replace("fill 'rgb(228,196,134)'", "fill 'rgba(0,0,0,0.6)'")
                           .replace(f" {base}", f" {base + 2 * SS}") for t in text),
         "-channel", "RGBA", "-blur", f"0x{2.5 * SS}", "+channel", ")", "-compose", "over", "-composite",
         # the dial: a gold ring round a dark face with a gold pointer
         "(", "-size", f"{2 * r}x{2 * r}", "radial-gradient:rgb(255,236,190)-rgb(200,140,52)",
         "(", "-size", f"{2 * r}x{2 * r}", "xc:black", "-fill", "white",
         "-draw", f"circle {r},{r} {2 * r - 1},{r}", ")", "-alpha", "off", "-compose", "copyopacity", "-composite",
         ")", "-geometry", f"+{cx - r}+{cy - r}", "-compose", "over", "-composite", "+geometry",
         "-draw", "\n".join(dial),
         "(", "-size", f"{int(2 * inner)}x{int(2 * inner)}", "radial-gradient:rgb(74,66,58)-rgb(26,23,21)",
         "(", "-size", f"{int(2 * inner)}x{int(2 * inner)}", "xc:black", "-fill", "white",
         "-draw", f"circle {inner},{inner} {2 * inner - 1},{inner}", ")", "-alpha", "off",
         "-compose", "copyopacity", "-composite", ")",
         "-geometry", f"+{int(cx - inner)}+{int(cy - inner)}", "-compose", "over", "-composite", "+geometry",
         "-draw", f"stroke 'rgba(255,255,255,0.18)' stroke-width {SS} fill none "
                  f"ellipse {cx},{cy} {inner - SS},{inner - SS} 200,300",
         "-draw", pointer,
         "-draw", "\n".join(text),
         "-filter", "Lanczos", "-resize", f"{W}x{H}!"] + STRIP + ["PNG32:" + out])
