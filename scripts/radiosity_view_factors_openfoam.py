#!/usr/bin/env python3
"""Wall-to-wall view factors of a closed unit box: OpenFOAM's viewFactorsGen
beside the radiosity module's exact point form factor, and the closed forms
of the radiation catalogue (directly opposed and perpendicular unit squares
with a common edge).

OpenFOAM meshes the box with blockMesh (cells x cells x cells, each wall in
the patch group viewFactorWall), agglomerates each wall's faces to
`coarse` faces (faceAgglomerate) and writes its face-to-face matrix
(viewFactorsGen); the faces' factors are summed here to wall-to-wall ones,
area-weighted. Ours: the mean of rp_exact_FF, called through ctypes on the
built libVelum.so (no engine start is needed for it), over a grid x grid
midpoint grid of the receiving wall, to the other wall as two triangles.

OpenFOAM is a peer only (Debian's `openfoam`, not in CI):
    apt-get install openfoam
    /usr/bin/python3 scripts/radiosity_view_factors_openfoam.py BUILD_DIR [--cells 16] [--coarse 64] [--grid 64] [--keep]
"""
import argparse
import ctypes
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The walls in the order of the box tests: origin, u, v; u x v faces in.
WALLS = [
    ("floor", (0, 0, 0), (1, 0, 0), (0, 1, 0)),
    ("ceiling", (0, 0, 1), (0, 1, 0), (1, 0, 0)),
    ("x0", (0, 0, 0), (0, 1, 0), (0, 0, 1)),
    ("x1", (1, 0, 0), (0, 0, 1), (0, 1, 0)),
    ("y0", (0, 0, 0), (0, 0, 1), (1, 0, 0)),
    ("y1", (0, 1, 0), (1, 0, 0), (0, 0, 1)),
]
# blockMesh faces of the unit hex (0 0 0) (1 0 0) (1 1 0) (0 1 0) (0 0 1) ...,
# each listed to face into the box as OpenFOAM's boundary faces face out.
HEX_FACES = {"floor": "0 3 2 1", "ceiling": "4 5 6 7", "x0": "0 4 7 3", "x1": "1 2 6 5", "y0": "0 1 5 4", "y1": "3 7 6 2"}


def opposed(x, y):
    """Directly opposed parallel rectangles, X = a/c, Y = b/c."""
    a, b = 1 + x * x, 1 + y * y
    return 2 / (math.pi * x * y) * (math.log(math.sqrt(a * b / (a + b - 1))) + x * math.sqrt(b) * math.atan(x / math.sqrt(b))
                                    + y * math.sqrt(a) * math.atan(y / math.sqrt(a)) - x * math.atan(x) - y * math.atan(y))


def perpendicular(h, w):
    """Perpendicular rectangles with a common edge of length 1, H = h, W = w."""
    h2, w2 = h * h, w * w
    t = (w * math.atan(1 / w) + h * math.atan(1 / h) - math.sqrt(h2 + w2) * math.atan(1 / math.sqrt(h2 + w2))
         + 0.25 * math.log((1 + w2) * (1 + h2) / (1 + w2 + h2)
                           * (w2 * (1 + w2 + h2) / ((1 + w2) * (w2 + h2))) ** w2
                           * (h2 * (1 + h2 + w2) / ((1 + h2) * (h2 + w2))) ** h2))
    return t / (math.pi * w)


def header(cls, obj):
    return "FoamFile\n{\n    version 2.0;\n    format ascii;\n    class %s;\n    object %s;\n}\n" % (cls, obj)


def write_case(case, cells, coarse):
    for d in ("system", "constant", "0"):
        os.makedirs(os.path.join(case, d), exist_ok=True)
    files = {
        "system/controlDict": header("dictionary", "controlDict") +
        "application viewFactorsGen;\nstartFrom startTime;\nstartTime 0;\nstopAt endTime;\nendTime 1;\ndeltaT 1;\n"
        "writeControl timeStep;\nwriteInterval 1;\nwriteFormat ascii;\nwritePrecision 12;\n",
        "system/fvSchemes": header("dictionary", "fvSchemes") +
        "ddtSchemes { default none; }\ngradSchemes { default none; }\ndivSchemes { default none; }\n"
        "laplacianSchemes { default none; }\ninterpolationSchemes { default linear; }\nsnGradSchemes { default none; }\n",
        "system/fvSolution": header("dictionary", "fvSolution"),
        "system/blockMeshDict": header("dictionary", "blockMeshDict") +
        "convertToMeters 1;\nvertices ((0 0 0) (1 0 0) (1 1 0) (0 1 0) (0 0 1) (1 0 1) (1 1 1) (0 1 1));\n"
        "blocks (hex (0 1 2 3 4 5 6 7) (%d %d %d) simpleGrading (1 1 1));\nedges ();\nboundary\n(\n" % (cells, cells, cells) +
        "".join("    %s { type wall; inGroups (viewFactorWall); faces ((%s)); }\n" % (n, HEX_FACES[n]) for n, *_ in WALLS) + ");\n",
        "constant/viewFactorsDict": header("dictionary", "viewFactorsDict") +
        "writeViewFactorMatrix true;\nwriteFacesAgglomeration false;\ndumpRays false;\ndebug 0;\n"
        "maxDynListLength 100000000;\n" +
        "".join("%s { nFacesInCoarsestLevel %d; featureAngle 10; }\n" % (n, coarse) for n, *_ in WALLS),
        "constant/radiationProperties": header("dictionary", "radiationProperties") +
        "radiation on;\nradiationModel viewFactor;\nsolverFreq 1;\nabsorptionEmissionModel none;\nscatterModel none;\n"
        "sootModel none;\nviewFactorCoeffs { smoothing false; constantEmissivity true; }\n",
        "0/qr": header("volScalarField", "qr") +
        "dimensions [1 0 -3 0 0 0 0];\ninternalField uniform 0;\n"
        "boundaryField { \".*\" { type greyDiffusiveRadiationViewFactor; qro uniform 0; value uniform 0; } }\n",
    }
    for name, text in files.items():
        with open(os.path.join(case, name), "w") as f:
            f.write(text)


def run(case, *command):
    env = dict(os.environ, WM_PROJECT_DIR="/usr/share/openfoam", FOAM_ETC="/usr/share/openfoam/etc")
    env.pop("LD_PRELOAD", None)
    env["PWD"] = case
    log = os.path.join(case, "log." + command[0])
    with open(log, "w") as out:
        if subprocess.call(list(command), cwd=case, env=env, stdout=out, stderr=subprocess.STDOUT) != 0:
            sys.exit("%s failed: see %s" % (command[0], log))


def read_list_list(path, number):
    """An OpenFOAM ascii list of lists: rows N(a b ...) or N{a}."""
    with open(path) as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", re.sub(r"/\*.*?\*/", "", text, flags=re.S))
    body = text[text.index("}", text.index("FoamFile")) + 1:]
    rows = []
    for m in re.finditer(r"(\d+)\s*(\(([^()]*)\)|\{([^{}]*)\})", body[body.index("(") + 1:]):
        n = int(m.group(1))
        if m.group(3) is not None:
            rows.append([number(x) for x in m.group(3).split()])
        else:
            rows.append([number(m.group(4))] * n)
    return rows


def openfoam_factors(cells, coarse):
    case = tempfile.mkdtemp(prefix="velum-viewfactors-")
    write_case(case, cells, coarse)
    run(case, "blockMesh")
    run(case, "faceAgglomerate", "-dict", "constant/viewFactorsDict")
    run(case, "viewFactorsGen")
    agglom = read_list_list(os.path.join(case, "constant", "finalAgglom"), int)
    faces = read_list_list(os.path.join(case, "constant", "globalFaceFaces"), int)
    F = read_list_list(os.path.join(case, "constant", "F"), float)
    # Coarse faces numbered wall by wall; their areas from their fine faces.
    owner, area, offset = [], [], 0
    for w, fine in enumerate(agglom):
        count = max(fine) + 1
        sizes = [0] * count
        for c in fine:
            sizes[c] += 1
        owner += [w] * count
        area += [s / float(cells * cells) for s in sizes]
        offset += count
    assert len(F) == offset == len(faces), (len(F), offset, len(faces))
    walls = [[0.0] * len(WALLS) for _ in WALLS]
    for i, (row, seen) in enumerate(zip(F, faces)):
        for f, j in zip(row, seen):
            walls[owner[i]][owner[j]] += area[i] * f  # each wall has unit area
    return walls, offset, case


class Shooter(ctypes.Structure):
    _fields_ = [("corner", ctypes.c_float * 9), ("normal", ctypes.c_float * 3), ("offset", ctypes.c_float),
                ("area", ctypes.c_float)]


class Receiver(ctypes.Structure):
    _fields_ = [("receives_shadows", ctypes.c_uint32), ("point", ctypes.POINTER(ctypes.c_float)),
                ("normal", ctypes.c_float * 3), ("plane_offset", ctypes.c_float), ("primitive", ctypes.c_void_p)]


def add(a, b, s=1.0):
    return tuple(x + s * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def our_factors(library, grid):
    lib = ctypes.CDLL(library)
    lib.rp_exact_FF.argtypes = [ctypes.POINTER(Shooter), ctypes.POINTER(Receiver), ctypes.POINTER(ctypes.c_float)]
    lib.rp_exact_FF.restype = ctypes.c_uint32
    triangles = []
    for _, o, u, v in WALLS:
        c = [o, add(o, u), add(add(o, u), v), add(o, v)]
        pair = []
        for t in ((c[0], c[1], c[2]), (c[0], c[2], c[3])):
            s = Shooter()
            s.corner[:] = [x for p in t for x in p]
            s.normal[:] = cross(u, v)
            pair.append(s)
        triangles.append(pair)
    walls = [[0.0] * len(WALLS) for _ in WALLS]
    point = (ctypes.c_float * 3)()
    f = ctypes.c_float()
    for a, (_, o, u, v) in enumerate(WALLS):
        n = cross(u, v)
        r = Receiver(1, ctypes.cast(point, ctypes.POINTER(ctypes.c_float)))
        r.normal[:] = n
        for i in range(grid):
            for j in range(grid):
                p = add(add(o, u, (i + 0.5) / grid), v, (j + 0.5) / grid)
                point[:] = p
                r.plane_offset = -sum(x * y for x, y in zip(n, point))
                for b in range(len(WALLS)):
                    if b == a:
                        continue
                    for s in triangles[b]:
                        if lib.rp_exact_FF(ctypes.byref(s), ctypes.byref(r), ctypes.byref(f)) == 0:
                            walls[a][b] += f.value / (grid * grid)
    return walls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the build folder holding libVelum.so")
    parser.add_argument("--cells", type=int, default=16, help="blockMesh cells along an edge")
    parser.add_argument("--coarse", type=int, help="coarse faces a wall after agglomeration (default cells^2 / 4)")
    parser.add_argument("--keep", action="store_true", help="keep OpenFOAM's case folder")
    parser.add_argument("--grid", type=int, default=64, help="our receiving points along a wall's edge")
    a = parser.parse_args()
    # The engine's thread-locals are initial-exec: it loads at process start or not at all.
    library = os.path.abspath(os.path.join(a.build, "libVelum.so"))
    if os.environ.get("LD_PRELOAD") != library:
        os.execve(sys.executable, [sys.executable] + sys.argv, dict(os.environ, LD_PRELOAD=library))
    theirs, count, case = openfoam_factors(a.cells, a.coarse or max(1, a.cells * a.cells // 4))
    if not a.keep:
        shutil.rmtree(case)
    ours = our_factors(library, a.grid)
    closed = {True: opposed(1, 1), False: perpendicular(1, 1)}
    print("closed unit box: OpenFOAM %d x %d faces a wall agglomerated to %d coarse faces in all (case %s); "
          "ours: the mean of the exact point factor over %d x %d points" % (a.cells, a.cells, count, case if a.keep else "removed", a.grid, a.grid))
    print("%-18s %12s %14s %12s %12s %12s" % ("from -> to", "closed form", "viewFactorsGen", "ours", "theirs-cf", "ours-cf"))
    for i, (na, *_) in enumerate(WALLS):
        for j, (nb, *_) in enumerate(WALLS):
            if i == j:
                continue
            cf = closed[(i ^ 1) == j]  # walls come in opposite pairs: 0-1, 2-3, 4-5
            print("%-18s %12.6f %14.6f %12.6f %12.2e %12.2e" % (na + " -> " + nb, cf, theirs[i][j], ours[i][j],
                                                                theirs[i][j] - cf, ours[i][j] - cf))
    for i, (na, *_) in enumerate(WALLS):
        print("%-18s %12.6f %14.6f %12.6f" % (na + " sum", 1.0, sum(theirs[i]), sum(ours[i])))


if __name__ == "__main__":
    main()
