"""Makes every picture of the page: the room, the word mark, the product
faces and the rack pictures, at their paths under frontend/img/.

    python3 tools/art/build.py [--out DIR] [--jobs N]

The output is the same, byte for byte, on every run with the same
ImageMagick and fonts."""

import argparse
import concurrent.futures as cf
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, HERE)

import faces     # noqa: E402
import im        # noqa: E402
import rack      # noqa: E402
import room      # noqa: E402
import wordmark  # noqa: E402
from products import BY_ID, FACE_IDS, RACK_IDS  # noqa: E402

EXPECTED = {  # path under img/ -> (width, height)
    "plate.jpg": (2752, 1536),
    "plate-1x.jpg": (1376, 768),
    "wordmark.png": (260, 66),
    **{f"face-{i}.jpg": (faces.W, faces.H) for i in FACE_IDS},
    **{f"card-{i}.jpg": (faces.W // 2, faces.H // 2) for i in FACE_IDS},
    **{f"rack/{i}-{p}.jpg": (rack.WIDTH, 123 if i == "yurk" else 246)
       for i in RACK_IDS + ["empty"] for p in "tmb"},
}


def _job(limit, fn, *args):
    im.thread_limit(limit)
    fn(*args)
    return args[-1]


def build(out_dir, jobs):
    work = tempfile.mkdtemp(prefix="zv-art-")
    try:
        stage = os.path.join(work, "img")
        os.makedirs(os.path.join(stage, "rack"))
        sprites = im.Sprites(os.path.join(work, "sprites"))
        path = lambda name: os.path.join(stage, name)  # noqa: E731
        with cf.ThreadPoolExecutor(max_workers=jobs) as pool:
            # the room needs the empty slots, and it is the longest job: start it first
            empties = [pool.submit(_job, 1, rack.render_empty, p, sprites, path(f"rack/empty-{p}.jpg")) for p in "tmb"]
            cf.wait(empties)
            for f in empties:
                f.result()
            pending = [pool.submit(_job, 4, room.render_plate, os.path.join(work, "room"), sprites,
                                   os.path.join(stage, "rack"), path("plate.jpg"))]
            pending.append(pool.submit(_job, 1, wordmark.render_wordmark, path("wordmark.png")))
            for i in FACE_IDS:
                pending.append(pool.submit(_job, 1, faces.render_face, BY_ID[i], sprites, path(f"face-{i}.jpg")))
            for i in RACK_IDS:
                for p in "tmb":
                    pending.append(pool.submit(_job, 1, rack.render_unit, BY_ID[i], p, sprites,
                                               path(f"rack/{i}-{p}.jpg")))
            for f in cf.as_completed(pending):
                f.result()
            # Smaller copies for where the page shows a picture smaller: the room on a display of one pixel
            # per point, the faces on the cards (twice the card picture's size, so sharp on any display).
            copies = [pool.submit(im.downsize, path("plate.jpg"), path("plate-1x.jpg"), *EXPECTED["plate-1x.jpg"])]
            for i in FACE_IDS:
                copies.append(pool.submit(im.downsize, path(f"face-{i}.jpg"), path(f"card-{i}.jpg"),
                                          *EXPECTED[f"card-{i}.jpg"]))
            for f in cf.as_completed(copies):
                f.result()
        _check(stage)
        _install(stage, out_dir)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _check(stage):
    for name, (w, h) in EXPECTED.items():
        res = im.run([os.path.join(stage, name), "-format", "%w %h %m", "info:"])
        got_w, got_h, fmt = res.stdout.split()
        want_fmt = "PNG" if name.endswith(".png") else "JPEG"
        if (int(got_w), int(got_h), fmt) != (w, h, want_fmt):
            raise SystemExit(f"{name}: made {got_w}x{got_h} {fmt}, wanted {w}x{h} {want_fmt}")


def _install(stage, out_dir):
    """Replace the pictures in out_dir; anything else that was left there from
    an earlier set of pictures goes, so the page embeds exactly these."""
    os.makedirs(os.path.join(out_dir, "rack"), exist_ok=True)
    for name in EXPECTED:
        shutil.copyfile(os.path.join(stage, name), os.path.join(out_dir, name))
    for root, _dirs, files in os.walk(out_dir):
        for f in files:
            rel = os.path.relpath(os.path.join(root, f), out_dir)
            if rel not in EXPECTED:
                os.remove(os.path.join(root, f))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(HERE, "..", "..", "frontend", "img"))
    ap.add_argument("--jobs", type=int, default=max(2, min(8, os.cpu_count() or 2)))
    args = ap.parse_args()
    missing = im.missing_fonts()
    if missing:
        raise SystemExit("missing fonts (install fonts-dejavu-core and fonts-dejavu-extra): " + ", ".join(missing))
    if shutil.which("convert") is None:
        raise SystemExit("ImageMagick's convert is not installed (Debian package imagemagick)")
    t0 = time.time()
    out = os.path.normpath(args.out)
    build(out, args.jobs)
    total = 0
    for name in sorted(EXPECTED):
        size = os.path.getsize(os.path.join(out, name))
        total += size
        print(f"{size:>9}  {name}")
    print(f"{total:>9}  total, {len(EXPECTED)} pictures in {time.time() - t0:.0f} s")


if __name__ == "__main__":
    main()
