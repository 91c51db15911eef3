"""Procedural surfaces: brushed metal and wood grain, made once per size."""


def brushed(sprites, w, h, seed, streak=34):
    """Grey brushed-metal grain around mid grey; horizontal streaks about
    `streak` pixels long. Laid over a colour with soft light."""
    key = f"brushed:{w}x{h}:{seed}:{streak}"

    def make(path):
        coarse = max(2, w // streak)
        fine = max(2, w // 6)
        return ["-size", f"{coarse}x{h}", "xc:gray50", "-seed", seed, "+noise", "Gaussian",
                "-colorspace", "gray", "-filter", "Gaussian", "-resize", f"{w}x{h}!",
                "(", "-size", f"{fine}x{h}", "xc:gray50", "-seed", seed + 1, "+noise", "Gaussian",
                "-colorspace", "gray", "-resize", f"{w}x{h}!", ")",
                "-compose", "overlay", "-composite",
                "(", "-size", f"{max(2, w // 300)}x{max(2, h // 40)}", "xc:gray50", "-seed", seed + 2,
                "+noise", "Random", "-colorspace", "gray", "-filter", "Gaussian", "-resize", f"{w}x{h}!",
                "-level", "25%,75%", ")",
                "-compose", "softlight", "-composite",
                "-auto-level", "+level", "38%,62%", path]
    return sprites.get(key, make)


def wood(sprites, w, h, seed, lines, dark, light, vertical=True, wave=10, reduce=1):
    """Wood grain with `lines` growth lines across the board; grain runs
    along the board's length (vertical or horizontal). Large boards that end
    up softened anyway are grown at 1/`reduce` of their size and enlarged."""
    key = f"wood:{w}x{h}:{seed}:{lines}:{dark}:{light}:{vertical}:{wave}:{reduce}"

    def make(path):
        # Built with the grain vertical, rotated afterwards when needed.
        bw, bh = (w // reduce, h // reduce) if vertical else (h // reduce, w // reduce)
        return ["(", "-size", f"{max(2, bw // 40)}x{max(2, bh // 160)}", "xc:gray50", "-seed", seed,
                "+noise", "Random", "-colorspace", "gray", "-auto-level", "-filter", "Gaussian",
                "-resize", f"{bw}x{bh}!", ")",
                "(", "-size", f"{bh}x{bw}", "gradient:", "-rotate", "90", ")",
                "-compose", "blend", "-define", f"compose:args={100 - wave},{wave}", "-composite",
                "-function", "Sinusoid", f"{lines},0,0.5,0.5",
                "(", "-size", f"{max(2, bw // 3)}x{max(2, bh // 60)}", "xc:gray50", "-seed", seed + 1,
                "+noise", "Gaussian", "-colorspace", "gray", "-filter", "Gaussian",
                "-resize", f"{bw}x{bh}!", ")",
                "-compose", "overlay", "-composite",
                "(", "-size", f"{max(2, bw // 2)}x{max(2, bh // 80)}", "xc:gray50", "-seed", seed + 2,
                "+noise", "Random", "-colorspace", "gray", "-filter", "Gaussian",
                "-resize", f"{bw}x{bh}!", "-level", "30%,70%", ")",
                "-compose", "softlight", "-composite",
                "+level", "30%,72%",
                "(", "-size", "1x256", f"gradient:{dark}-{light}", ")", "-clut"] + \
            ([] if vertical else ["-rotate", "-90"]) + \
            ([] if reduce == 1 else ["-resize", f"{w}x{h}!"]) + [path]
    return sprites.get(key, make)
