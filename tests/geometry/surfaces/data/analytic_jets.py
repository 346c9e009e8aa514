#!/usr/bin/env python3
# Writes analytic_jets.txt: point, outward unit normal and first and second
# derivatives of the test surfaces' closed forms at 1000 parameter pairs,
# differentiated symbolically by SymPy (python3-sympy) and evaluated at 30
# digits. The surfaces and their parameters are those the tests register
# (tests/support/surfaces/analytic_surfaces.h). Run from this folder:
#   python3 analytic_jets.py > analytic_jets.txt
# Each line: shape, u, v, then p, n, du, dv, duu, duv, dvv (three numbers each).
import sympy as sp

u, v = sp.symbols('u v', real=True)


def ring(c, R, r):
    w = R + r * sp.cos(v)
    return sp.Matrix([c[0] + w * sp.cos(u), c[1] + w * sp.sin(u), c[2] + r * sp.sin(v)]), 1


def bilinear(p00, p10, p01, p11):
    P = [(1 - u) * (1 - v) * a + u * (1 - v) * b + (1 - u) * v * c + u * v * d
         for a, b, c, d in zip(p00, p10, p01, p11)]
    return sp.Matrix(P), 1


SHAPES = [
    # name, position, sign of du x dv that points outward, u range, v range
    ('plane', sp.Matrix([1 + 2 * u, 2 + 3 * v, 3 + u - v]), 1, (-2, 2), (-2, 2)),
    ('bilinear',) + bilinear((0, 0, 0), (2, 0, 1), (0, 1, 1), (2, 3, -1)) + ((0, 1), (0, 1)),
    ('sphere',) + ring((sp.Rational(1, 2), -1, 2), 0, sp.Rational(3, 2)) + ((0, 6.2), (-1.5, 1.5)),
    ('torus',) + ring((0, 0, 0), 3, 1) + ((0, 6.2), (0, 6.2)),
    ('cylinder', sp.Matrix([2 * sp.cos(u), -2 * sp.sin(u), v]), -1, (0, 6.2), (-1, 3)),
]


def radical_inverse(i, base):
    f, r = 1.0, 0.0
    while i:
        f /= base
        r += f * (i % base)
        i //= base
    return r


def main():
    per_shape = 200
    for name, P, sign, (u0, u1), (v0, v1) in SHAPES:
        du, dv = P.diff(u), P.diff(v)
        n = sign * du.cross(dv)
        n = n / sp.sqrt(n.dot(n))
        jets = [P, n, du, dv, du.diff(u), du.diff(v), dv.diff(v)]
        for i in range(1, per_shape + 1):
            uu = sp.Float(u0 + (u1 - u0) * radical_inverse(i, 2), 30)
            vv = sp.Float(v0 + (v1 - v0) * radical_inverse(i, 3), 30)
            values = []
            for j in jets:
                values += [sp.N(x.subs({u: uu, v: vv}), 30) for x in j]
            print(name, '%.17g %.17g' % (float(uu), float(vv)), ' '.join('%.17g' % float(x) for x in values))


main()
