"""Where things of the room land on the stage.

The rack cabinet's opening is fixed by four stage points; every other surface of
the room (frame, wall, desk, knobs standing out of a panel) is placed with a
camera that reproduces exactly that mapping on the opening's plane, so the
whole picture shares one perspective with the rack the page lays on top of it.

World units are rack points: x to the right along the cabinet's face, y down,
z away from the viewer; the opening spans x 0..446, y 0..566 at z 0.
"""

import math

RACK_W, RACK_H = 446.0, 566.0
STAGE_W, STAGE_H = 1376, 768
OPENING = [(793.0, 109.5), (1236.5, 85.5), (1223.0, 665.5), (782.0, 631.5)]

# Focal length (stage points) at which the opening's two edge directions come
# out equally long; the principal point is the stage's centre.
FOCAL = 1350.0
CENTRE = (STAGE_W / 2, STAGE_H / 2)


def _adjugate(m):
    a, b, c = m[0]
    d, e, f = m[1]
    g, h, i = m[2]
    return [[e * i - f * h, c * h - b * i, b * f - c * e],
            [f * g - d * i, a * i - c * g, c * d - a * f],
            [d * h - e * g, b * g - a * h, a * e - b * d]]


def _mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def _apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]


def _basis(p):
    m = [[p[0][0], p[1][0], p[2][0]], [p[0][1], p[1][1], p[2][1]], [1.0, 1.0, 1.0]]
    c = _apply(_adjugate(m), [p[3][0], p[3][1], 1.0])
    return [[m[i][j] * c[j] for j in range(3)] for i in range(3)]


def homography(src, dst):
    """Four-point mapping from quadrilateral src onto dst, last element 1."""
    h = _mul(_basis(dst), _adjugate(_basis(src)))
    s = h[2][2]
    return [[x / s for x in row] for row in h]


RACK_QUAD = [(0.0, 0.0), (RACK_W, 0.0), (RACK_W, RACK_H), (0.0, RACK_H)]
H = homography(RACK_QUAD, OPENING)
H_INV = _adjugate(H)


def _depth_column():
    """Image of the world's z direction, scaled to H's normalisation."""
    cx, cy = CENTRE
    def k_inv(col):
        return [(col[0] - cx * col[2]) / FOCAL, (col[1] - cy * col[2]) / FOCAL, col[2]]
    c1 = k_inv([H[0][0], H[1][0], H[2][0]])
    c2 = k_inv([H[0][1], H[1][1], H[2][1]])
    scale = math.sqrt(sum(v * v for v in c1))
    r1 = [v / scale for v in c1]
    r2 = [v / scale for v in c2]
    r3 = [r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]]
    n = math.sqrt(sum(v * v for v in r3))
    r3 = [v / n for v in r3]
    return [(FOCAL * r3[0] + cx * r3[2]) * scale,
            (FOCAL * r3[1] + cy * r3[2]) * scale,
            r3[2] * scale]


DEPTH = _depth_column()


def project(x, y, z=0.0):
    """World point to stage point."""
    v = [H[i][0] * x + H[i][1] * y + DEPTH[i] * z + H[i][2] for i in range(3)]
    if v[2] <= 0:
        raise ValueError(f"point {x},{y},{z} lies behind the camera")
    return v[0] / v[2], v[1] / v[2]


def to_rack(sx, sy):
    """Stage point on the opening's plane back to rack coordinates."""
    v = _apply(H_INV, [sx, sy, 1.0])
    return v[0] / v[2], v[1] / v[2]


def parallax(x, y, lift):
    """Shift, in rack points, of a point that stands `lift` points out of a
    panel at rack point (x, y), as the camera sees it on the panel's plane."""
    sx, sy = project(x, y, -lift)
    fx, fy = to_rack(sx, sy)
    return fx - x, fy - y


def plane_points(corners3d, scale=2.0):
    """Stage projections of world corners, in plate pixels."""
    return [tuple(c * scale for c in project(*p)) for p in corners3d]
