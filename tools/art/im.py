"""Thin layer over ImageMagick's `convert`: one command line per picture,
built up as layers, plus a cache of small reusable sprites."""

import hashlib
import os
import subprocess
import threading

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONTS = {
    "sans": "DejaVuSans.ttf",
    "bold": "DejaVuSans-Bold.ttf",
    "cond": "DejaVuSansCondensed.ttf",
    "cond-bold": "DejaVuSansCondensed-Bold.ttf",
    "light": "DejaVuSans-ExtraLight.ttf",
    "serif-bold": "DejaVuSerif-Bold.ttf",
    "mono": "DejaVuSansMono.ttf",
}

# Pictures never carry their creation time or the host's profile, so that
# running the build twice gives the same bytes.
STRIP = ["-strip", "-define", "png:exclude-chunks=date,time"]


def font(name):
    return os.path.join(FONT_DIR, FONTS[name])


def missing_fonts():
    return [f for f in FONTS.values() if not os.path.exists(os.path.join(FONT_DIR, f))]


def rgb(c, a=None):
    r, g, b = (max(0, min(255, int(round(v)))) for v in c[:3])
    if a is None:
        return f"#{r:02x}{g:02x}{b:02x}"
    return f"rgba({r},{g},{b},{a:.3f})"


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def shade(c, k):
    """k > 1 lightens towards white, k < 1 darkens towards black."""
    if k >= 1:
        return mix(c, (255, 255, 255), min(1.0, k - 1))
    return tuple(v * k for v in c)


def luma(c):
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]


def geom(x, y):
    return f"{int(round(x)):+d}{int(round(y)):+d}"


_THREADS = threading.local()


def thread_limit(n):
    """How many threads convert may use for calls made from this thread: the
    build runs several pictures at once, and the big one gets more."""
    _THREADS.limit = n


def run(args):
    cmd = ["convert"] + [str(a) for a in args]
    env = dict(os.environ)
    limit = getattr(_THREADS, "limit", None)
    if limit:
        env["MAGICK_THREAD_LIMIT"] = str(limit)
    res = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if res.returncode != 0:
        short = " ".join(cmd)[:600]
        raise RuntimeError(f"convert failed ({res.returncode}): {res.stderr.strip()}\n  {short}")
    return res


def esc(text):
    """Text for an MVG string in single quotes."""
    return text.replace("\\", "\\\\").replace("'", "\\'")


_MEASURED = {}
_MEASURE_LOCK = threading.Lock()


def text_width(text, size, face, kerning=0.0):
    """Advance width in pixels of a line of text as convert draws it."""
    key = (text, round(size, 2), face, round(kerning, 2))
    with _MEASURE_LOCK:
        if key in _MEASURED:
            return _MEASURED[key]
    res = run(["-font", font(face), "-pointsize", f"{size:.2f}", "-kerning", f"{kerning:.2f}",
               "-density", "72", f"label:{text}", "-trim", "-format", "%w", "info:"])
    w = float(res.stdout.strip() or 0)
    with _MEASURE_LOCK:
        _MEASURED[key] = w
    return w


class Canvas:
    """A picture as one convert command: a base, then layers in order.

    Vector drawing is collected as MVG and flushed into a single -draw before
    the next raster layer, so drawing order is kept."""

    def __init__(self, w, h, base):
        self.w, self.h = w, h
        self.args = list(base)
        self.mvg = []

    # vector ---------------------------------------------------------------
    def draw(self, *parts):
        self.mvg.extend(parts)
        if sum(len(p) for p in self.mvg) > 60000:
            self.flush()

    def flush(self):
        if self.mvg:
            self.args += ["-draw", "\n".join(self.mvg)]
            self.mvg = []

    def text(self, x, y, s, size, color, face="cond-bold", anchor="start", kerning=0.0, alpha=None):
        self.draw("push graphic-context",
                  f"font '{font(face)}' font-size {size:.2f} kerning {kerning:.2f}",
                  f"text-anchor {anchor} fill '{rgb(color, alpha)}' stroke none",
                  f"text {x:.2f},{y:.2f} '{esc(s)}'",
                  "pop graphic-context")

    # raster ---------------------------------------------------------------
    def put(self, path, x, y, compose="over"):
        self.flush()
        self.args += [path, "-geometry", geom(x, y), "-compose", compose, "-composite"]

    def layer(self, sub, compose="over", x=None, y=None):
        """Composite an inline sub-image (list of convert arguments)."""
        self.flush()
        self.args += ["("] + list(sub) + [")"]
        if x is not None:
            self.args += ["-geometry", geom(x, y)]
        self.args += ["-compose", compose, "-composite"]
        if x is not None:
            self.args += ["+geometry"]

    def blurred(self, mvg, sigma, compose="over"):
        """Vector shapes drawn on their own layer and softened: shadows, glows.
        Wide blurs are done on a reduced copy, which looks the same and is
        much faster."""
        f = max(1.0, sigma / 6.0)
        w, h = max(2, int(round(self.w / f))), max(2, int(round(self.h / f)))
        body = "\n".join(mvg)
        if f > 1.0:
            body = f"push graphic-context\nscale {1 / f:.6f},{1 / f:.6f}\n{body}\npop graphic-context"
        sub = ["-size", f"{w}x{h}", "xc:none", "-draw", body,
               "-channel", "RGBA", "-blur", f"0x{sigma / f:.2f}", "+channel"]
        if f > 1.0:
            sub += ["-resize", f"{self.w}x{self.h}!"]
        self.layer(sub, compose)

    def op(self, *args):
        self.flush()
        self.args += list(args)

    def save(self, path, quality=None):
        self.flush()
        out = list(self.args) + ["-compose", "over"]
        if path.endswith(".jpg"):
            out += ["-background", "black", "-alpha", "remove", "-alpha", "off",
                    "-colorspace", "sRGB", "-type", "TrueColor",
                    "-sampling-factor", "4:2:0", "-interlace", "none",
                    "-quality", str(quality or 82)]
        out += STRIP + [path]
        run(out)


def downsize(src, out, width, height, quality=82):
    """A smaller copy of a finished JPEG, for where the page shows it smaller: a picture decoded at its full
    size costs its memory and decoding time even where it is drawn at a fraction of it."""
    run([src, "-filter", "Lanczos", "-resize", f"{width}x{height}!",
         "-colorspace", "sRGB", "-type", "TrueColor", "-sampling-factor", "4:2:0", "-interlace", "none",
         "-quality", str(quality)] + STRIP + [out])


class Sprites:
    """Small pictures made once per build and composited many times."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def get(self, key, args_for):
        """`args_for(path)` gives the convert arguments that write `path`."""
        name = hashlib.sha1(key.encode()).hexdigest()[:16] + ".png"
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            tmp = f"{path}.{os.getpid()}-{threading.get_ident()}.png"
            run(list(args_for(tmp)))
            os.replace(tmp, path)
        return path
