#!/usr/bin/python3
"""Black-body tables of the colour utilities and the photometry tests.

Holds the CIE 1931 2-degree colour-matching functions as published (5 nm,
380-780 nm) and writes:
  src/imaging/colour/cie_matching.inc   the table the engine integrates over
  tests/photo/blackbody_reference.inc   Planck's law integrated over it with
                                        NumPy in 64-bit: the chromaticity of
                                        each test temperature and whether its
                                        working-space colour is inside the gamut
Before writing, the typed table is checked against published figures that
do not come from it: CIE illuminant A (Planck's law at 2848 K with the
c2 = 1.435e-2 m K of its definition) at (0.44757, 0.40745) and the equal-energy white at (1/3, 1/3).

Run from the tree's top: /usr/bin/python3 scripts/blackbody_tables.py
Needs python3-numpy.
"""
import pathlib
import numpy as np

# wavelength nm, x-bar, y-bar, z-bar
CIE_1931_2DEG = """
380 0.001368 0.000039 0.006450
385 0.002236 0.000064 0.010550
390 0.004243 0.000120 0.020050
395 0.007650 0.000217 0.036210
400 0.014310 0.000396 0.067850
405 0.023190 0.000640 0.110200
410 0.043510 0.001210 0.207400
415 0.077630 0.002180 0.371300
420 0.134380 0.004000 0.645600
425 0.214770 0.007300 1.039050
430 0.283900 0.011600 1.385600
435 0.328500 0.016840 1.622960
440 0.348280 0.023000 1.747060
445 0.348060 0.029800 1.782600
450 0.336200 0.038000 1.772110
455 0.318700 0.048000 1.744100
460 0.290800 0.060000 1.669200
465 0.251100 0.073900 1.528100
470 0.195360 0.090980 1.287640
475 0.142100 0.112600 1.041900
480 0.095640 0.139020 0.812950
485 0.057950 0.169300 0.616200
490 0.032010 0.208020 0.465180
495 0.014700 0.258600 0.353300
500 0.004900 0.323000 0.272000
505 0.002400 0.407300 0.212300
510 0.009300 0.503000 0.158200
515 0.029100 0.608200 0.111700
520 0.063270 0.710000 0.078250
525 0.109600 0.793200 0.057250
530 0.165500 0.862000 0.042160
535 0.225750 0.914850 0.029840
540 0.290400 0.954000 0.020300
545 0.359700 0.980300 0.013400
550 0.433450 0.994950 0.008750
555 0.512050 1.000000 0.005750
560 0.594500 0.995000 0.003900
565 0.678400 0.978600 0.002750
570 0.762100 0.952000 0.002100
575 0.842500 0.915400 0.001800
580 0.916300 0.870000 0.001650
585 0.978600 0.816300 0.001400
590 1.026300 0.757000 0.001100
595 1.056700 0.694900 0.001000
600 1.062200 0.631000 0.000800
605 1.045600 0.566800 0.000600
610 1.002600 0.503000 0.000340
615 0.938400 0.441200 0.000240
620 0.854450 0.381000 0.000190
625 0.751400 0.321000 0.000100
630 0.642400 0.265000 0.000050
635 0.541900 0.217000 0.000030
640 0.447900 0.175000 0.000020
645 0.360800 0.138200 0.000010
650 0.283500 0.107000 0.000000
655 0.218700 0.081600 0.000000
660 0.164900 0.061000 0.000000
665 0.121200 0.044580 0.000000
670 0.087400 0.032000 0.000000
675 0.063600 0.023200 0.000000
680 0.046770 0.017000 0.000000
685 0.032900 0.011920 0.000000
690 0.022700 0.008210 0.000000
695 0.015840 0.005723 0.000000
700 0.011359 0.004102 0.000000
705 0.008111 0.002929 0.000000
710 0.005790 0.002091 0.000000
715 0.004109 0.001484 0.000000
720 0.002899 0.001047 0.000000
725 0.002049 0.000740 0.000000
730 0.001440 0.000520 0.000000
735 0.001000 0.000361 0.000000
740 0.000690 0.000249 0.000000
745 0.000476 0.000172 0.000000
750 0.000332 0.000120 0.000000
755 0.000235 0.000085 0.000000
760 0.000166 0.000060 0.000000
765 0.000117 0.000042 0.000000
770 0.000083 0.000030 0.000000
775 0.000059 0.000021 0.000000
780 0.000042 0.000015 0.000000
"""

C2 = 1.438777e-2  # second radiation constant, m K

# The engine's default working space, from its chromaticities: XYZ -> linear RGB.
PRIMARIES = [(0.628131, 0.346028), (0.268104, 0.588103), (0.15, 0.070069)]
WHITE = (0.313076, 0.329046)


def xyz_to_rgb():
    p = np.array([[x, y, 1 - x - y] for x, y in PRIMARIES]).T  # columns: the primaries' xyz
    w = np.array([WHITE[0] / WHITE[1], 1.0, (1 - WHITE[0] - WHITE[1]) / WHITE[1]])
    return np.linalg.inv(p * np.linalg.solve(p, w))


XYZ_TO_RGB = xyz_to_rgb()

TEMPERATURES = [1000, 1200, 1500, 1800, 2000, 2500, 2856, 3000, 3500, 4000, 4500, 5000, 5500, 6000,
                6500, 7000, 8000, 9000, 10000, 12000, 15000, 20000, 25000, 30000, 40000, 50000]


def table():
    rows = np.array([[float(v) for v in line.split()] for line in CIE_1931_2DEG.strip().splitlines()])
    assert rows.shape == (81, 4) and np.all(np.diff(rows[:, 0]) == 5)
    return rows


def planck_xyz(rows, t, c2=C2):
    lam = rows[:, 0] * 1e-9
    m = 1.0 / (lam ** 5 * (np.exp(c2 / (lam * t)) - 1.0))
    return (rows[:, 1:] * m[:, None]).sum(axis=0)


def xy(xyz):
    return xyz[:2] / xyz.sum()


def check(rows):
    a = xy(planck_xyz(rows, 2848.0, 1.435e-2))
    assert np.allclose(a, [0.44757, 0.40745], atol=2e-5), a
    e = xy(rows[:, 1:].sum(axis=0))
    assert np.allclose(e, [1 / 3, 1 / 3], atol=1e-5), e


def main():
    top = pathlib.Path(__file__).resolve().parent.parent
    rows = table()
    check(rows)
    head = "// Generated by scripts/blackbody_tables.py; do not edit.\n"
    with open(top / "src/imaging/colour/cie_matching.inc", "w") as f:
        f.write(head + "// CIE 1931 2-degree observer, 380-780 nm by 5 nm: x-bar, y-bar, z-bar.\n")
        for r in rows:
            f.write("{%.6f, %.6f, %.6f},  // %d\n" % (r[1], r[2], r[3], r[0]))
    with open(top / "tests/photo/blackbody_reference.inc", "w") as f:
        f.write(head + "// kelvin, x, y of Planck's law; 1 when its working-space colour lies inside the gamut.\n")
        for t in TEMPERATURES:
            c = planck_xyz(rows, float(t))
            rgb = XYZ_TO_RGB @ (c / c[1])
            f.write("{%d, %.7f, %.7f, %d},\n" % (t, *xy(c), int(np.all(rgb >= 0))))


if __name__ == "__main__":
    main()
