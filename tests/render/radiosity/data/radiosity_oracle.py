# The radiosity module's quality presets and the edge-size-to-area rule,
# written down once more from their tables, here in numpy, so the module's
# tests compare with a transcription nobody built the module from.
#
# Prints, for the quality control q = 0..9, one line
#   preset q adaptive accuracy min_area min_pat_area max_area min_samples
#          max_samples ff_accuracy shadows refine_factor convergence_target
# with every float as it reads back in single precision (hex), and then
#   area size area
# for sizes s: the area s * (s * sqrt(3)/4), each step rounded to float32.
import sys

import numpy as np

f32 = np.float32

# q: adaptive, mesh accuracy %, min area, min patch area, max area (= max
# element area), min samples, max samples, form-factor accuracy, shadows,
# refine factor, convergence target.
QUALITY = [
    (False, 0, 0.05, 0, 7, 1, 1, 0, False, 0, 0),
    (True, 20, 0.025, 0, 4.72, 1, 1, 0, True, 0, 10),
    (True, 30, 0.01, 0, 3.18, 1, 1, 0, True, 0, 20),
    (True, 35, 0.005, 0, 2.14, 1, 3, 1, True, 0, 30),
    (True, 40, 0.0035, 0, 1.44, 1, 3, 1, True, 0, 40),
    (True, 45, 0.002, 0, 0.97, 3, 3, 1, True, 0, 50),
    (True, 50, 0.001, 0, 0.65, 3, 6, 2, True, 0, 60),
    (True, 55, 0.00075, 0, 0.44, 3, 6, 2, True, 0, 70),
    (True, 60, 0.0005, 0, 0.3, 3, 9, 2, True, 0, 80),
    (True, 65, 0.00025, 0, 0.2, 3, 10, 2, True, 0, 90),
]


def h(x):
    return float(f32(x)).hex()


def preset(q):
    ad, acc, amin, apat, amax, smin, smax, ff, sh, rf, tgt = QUALITY[q]
    # Mesh accuracy is kept as a fraction (v * 0.01) and read back in per cent.
    stored = f32(0) if acc <= 0 else f32(1) if acc >= 100 else f32(acc) * f32(0.01)
    accuracy = stored * f32(100)
    # Samples: 0 is 1, above 64 is 64; a maximum below the minimum is raised.
    smin = min(max(smin, 1), 64)
    smax = max(min(max(smax, 1), 64), smin)
    return [q, int(ad), h(accuracy), h(amin), h(apat), h(amax), smin, smax, ff, int(sh), h(rf), h(tgt)]


def main():
    for q in range(10):
        print("preset", *preset(q))
    rng = np.random.default_rng(20261231)
    sizes = [f32(0), f32(1), f32(2), f32(0.5), f32(2.71), f32(1e-3), f32(1e4)]
    sizes += list(rng.uniform(0, 50, 40).astype(np.float32))
    k = f32(np.sqrt(3.0) / 4)
    for s in sizes:
        print("area", h(s), h(s * (s * k)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
