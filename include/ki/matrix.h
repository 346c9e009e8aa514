/*
** 4x4 double matrices and the engine's small numeric helpers: integer
** powers, table-driven square roots and a heap sort over pointer arrays.
**
** A KtMatrix is 16 doubles in row order, element (r, c) at 4r + c. Points
** are row vectors multiplied on the left (p' = p M): the translation lies in
** elements 12, 13, 14 and column 3 of an affine matrix is (0, 0, 0, 1).
** Points and vectors are three doubles, homogeneous points four.
*/
#ifndef KI_MATRIX_H
#define KI_MATRIX_H

#include "ki/types.h"
#include "ki/status.h"

KI_BEGIN_DECLS

typedef KtDouble KtMatrix[16];

/* Status of the constructors and of KiMatrixInverse for an invalid argument;
   the matrices they were given are left as identities. */
#define KI_STATUS_MATRIX_INVALID KI_STATUS_INVALID

/* M := 0. */
KI_API KtStatus KiMatrixSetZero(KtMatrix m) KI_NOEXCEPT;
/* M := I. */
KI_API KtStatus KiMatrixSetIdentity(KtMatrix m) KI_NOEXCEPT;
/* destination := source. */
KI_API KtStatus KiMatrixAssign(KtMatrix destination, const KtMatrix source) KI_NOEXCEPT;
/* result := a b; result may be a or b. */
KI_API KtStatus KiMatrixMultiply(KtMatrix result, const KtMatrix a, const KtMatrix b) KI_NOEXCEPT;
/* result := point m for a homogeneous row point; result may be point. */
KI_API KtStatus KiMatrixMultiplyDoubleHPoint(KtDouble result[4], const KtDouble point[4],
                                             const KtMatrix m) KI_NOEXCEPT;
/* result := transpose of source; result may be source. */
KI_API KtStatus KiMatrixTranspose(const KtMatrix source, KtMatrix result) KI_NOEXCEPT;
/* The determinant by cofactor expansion along row 0. */
KI_API KtDouble KiMatrixDeterminant(const KtMatrix m) KI_NOEXCEPT;
/* result := adjugate(m) / determinant; the caller supplies m's determinant.
   A determinant of exactly 0 leaves the identity and answers
   KI_STATUS_MATRIX_INVALID. */
KI_API KtStatus KiMatrixInverse(const KtMatrix m, KtDouble determinant, KtMatrix result) KI_NOEXCEPT;

/* The constructors fill m and, when inverse is not null, its inverse. */
/* Translation by vector. */
KI_API KtStatus KiMatrixCreateTranslation(KtMatrix m, KtMatrix inverse,
                                          const KtDouble vector[3]) KI_NOEXCEPT;
/* Scale by (sx, sy, sz) about centre (null: the origin); a factor of 0 is invalid. */
KI_API KtStatus KiMatrixCreateScale(KtMatrix m, KtMatrix inverse, const KtDouble centre[3],
                                    KtDouble sx, KtDouble sy, KtDouble sz) KI_NOEXCEPT;
/* Reflection in the plane through point with the unit normal. */
KI_API KtStatus KiMatrixCreateMirror(KtMatrix m, KtMatrix inverse, const KtDouble point[3],
                                     const KtDouble normal[3]) KI_NOEXCEPT;
/* Shear that turns the unit direction a by angle (radians) towards the unit
   direction b. */
KI_API KtStatus KiMatrixCreateShear(KtMatrix m, KtMatrix inverse, const KtDouble a[3],
                                    const KtDouble b[3], KtDouble angle) KI_NOEXCEPT;
/* Rotation by angle (radians) about the unit axis through centre (null: the origin). */
KI_API KtStatus KiMatrixCreateAxisRotation(KtMatrix m, KtMatrix inverse, const KtDouble centre[3],
                                           const KtDouble axis[3], KtDouble angle) KI_NOEXCEPT;

/* x raised to n by repeated squaring; 1 for n = 0. */
KI_API KtDouble KiIntPower(KtDouble x, KtNat32 n) KI_NOEXCEPT;

/* Square root and reciprocal square root of x rounded to single precision,
   by table lookup with 12 mantissa bits of index (relative error below
   2^-12); the sign of x is ignored. */
KI_API KtDouble KiSqrtFast(KtDouble x) KI_NOEXCEPT;
KI_API KtDouble KiReciprocalSqrtFast(KtDouble x) KI_NOEXCEPT;

/* Heap sort predicate: non-zero when a may stand after b (a is not before b). */
typedef int (*KtHeapSortPredicate)(void *a, void *b);
/* Sorts array[1] .. array[n] in place (array[0] is not touched) so that
   predicate(array[i + 1], array[i]) holds; not stable. */
KI_API KtStatus KiHeapSort(void **array, KtInt32 n, KtHeapSortPredicate predicate) KI_NOEXCEPT;

KI_END_DECLS

#endif
