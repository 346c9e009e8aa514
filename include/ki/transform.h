/*
** Transforms (module 15, "kixform"). A transform is a 4x4 double matrix in
** row order applied to row vectors (p' = (p, 1) M): concatenating B onto A
** applies A first (the product A B). A transform is the identity, a linear
** matrix with its inverse, a list of transforms applied in order, or a
** procedural transform computed by the user's functions. Every holder of
** a transform holds one use of it; the creator gives its use up with
** KiTransformDestroy. Mapping only reads a transform, so any number of
** threads may map through one; building, concatenating, updating and
** destroying are done by one thread at a time.
*/
#ifndef KI_TRANSFORM_H
#define KI_TRANSFORM_H

#include "ki/handles.h"
#include "ki/matrix.h"
#include "ki/transform_ids.h"

KI_BEGIN_DECLS

/* Points and vectors: three floats; their double forms three doubles. */
typedef KtFloat KtPoint[3];
typedef KtFloat KtVector[3];
typedef KtDouble KtDoublePoint[3];
typedef KtDouble KtDoubleVector[3];
/* A homogeneous point: four floats. */
typedef KtFloat KtHPoint[4];

/* A procedural transform class (KiTransformClassCreate). */
typedef struct KtTransformClass KtTransformClass;

/* Transform flags, as the type word shows them (with the class kind in bits 0-1). */
#define KI_TRANSFORM_SIMILARITY 0x20u
#define KI_TRANSFORM_AFFINE 0x40u
#define KI_TRANSFORM_PROJECTIVE 0x80u
#define KI_TRANSFORM_SINGULAR 0x100u
#define KI_TRANSFORM_REFLECTIVE 0x1000u
#define KI_TRANSFORM_KIND_MASK 0x3u

/* The transforms module's entry. */
KI_API KtStatus KiEntryTransforms(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A new identity transform, or null. */
KI_API KtTransform KiTransformCreate(void) KI_NOEXCEPT;
/* A new transform of the same value (null for null or when none can be had). */
KI_API KtTransform KiTransformCopy(KtTransform transform) KI_NOEXCEPT;
/* A new transform of the matrix; null for a null, singular or non-finite matrix. */
KI_API KtTransform KiTransformDefine(const KtMatrix matrix) KI_NOEXCEPT;
/* Gives up the creator's hold; KI_STATUS_ERROR_BAD_ARGUMENT for null or a second call. */
KI_API KtStatus KiTransformDestroy(KtTransform transform) KI_NOEXCEPT;
/* Makes *cell hold transform (one use), giving up what it held. */
KI_API KtStatus KiTransformAssign(KtTransform *cell, KtTransform transform) KI_NOEXCEPT;
/* Makes the transform the identity (0 always). */
KI_API KtStatus KiTransformReset(KtTransform transform) KI_NOEXCEPT;
/* The flags and the class kind (bits 0-1); 0 for the identity. */
KI_API KtNat32 KiTransformGetType(KtTransform transform) KI_NOEXCEPT;
/* Refused: a type cannot be set. */
KI_API KtStatus KiTransformSetType(KtTransform transform, KtNat32 type) KI_NOEXCEPT;
/* Re-evaluates the transform; its version (0 when the update failed). */
KI_API KtNat32 KiTransformUpdate(KtTransform transform) KI_NOEXCEPT;
/* Inverts in place; refused for singular transforms, lists and procedural ones. */
KI_API KtStatus KiTransformInvert(KtTransform transform) KI_NOEXCEPT;
/* Copies the forward matrix out (the identity for a null transform). */
KI_API KtStatus KiTransformGetMatrix(KtTransform transform, KtMatrix matrix) KI_NOEXCEPT;
/* transform := transform then second; a null second changes nothing. */
KI_API KtStatus KiTransformConcatenate(KtTransform transform, KtTransform second) KI_NOEXCEPT;

/* Builders: transform := transform then the built transform; angles in degrees. */
KI_API KtStatus KiTransformTranslate(KtTransform transform, const KtDouble vector[3]) KI_NOEXCEPT;
KI_API KtStatus KiTransformScale(KtTransform transform, KtDouble x, KtDouble y, KtDouble z) KI_NOEXCEPT;
KI_API KtStatus KiTransformRotateAxis(KtTransform transform, const KtDouble point[3], const KtDouble axis[3],
                                      KtDouble angle) KI_NOEXCEPT;
KI_API KtStatus KiTransformRotateMatrix(KtTransform transform, const KtDouble row0[3], const KtDouble row1[3],
                                        const KtDouble row2[3]) KI_NOEXCEPT;
KI_API KtStatus KiTransformMirror(KtTransform transform, const KtDouble point[3], const KtDouble normal[3]) KI_NOEXCEPT;
KI_API KtStatus KiTransformSkew(KtTransform transform, const KtDouble first[3], const KtDouble second[3],
                                KtDouble angle) KI_NOEXCEPT;

/* Mapping: output first, then the inputs, then the transform. A null or
   identity transform copies the input. Bounds are x min, x max, y min,
   y max, z min, z max. */
KI_API KtStatus KiTransformPoint(KtFloat out[3], const KtFloat point[3], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformVector(KtFloat out[3], const KtFloat vector[3], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformNormal(KtFloat out[3], const KtFloat point[3], const KtFloat normal[3],
                                  KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformPlaneEquation(KtFloat out[4], const KtFloat plane[4], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformPlane(KtFloat out[4], const KtFloat point[3], const KtFloat normal[3],
                                 KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformHPoint(KtFloat out[4], const KtFloat point[4], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformBounds(KtFloat out[6], const KtFloat bounds[6], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformInversePoint(KtFloat out[3], const KtFloat point[3], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformInverseVector(KtFloat out[3], const KtFloat vector[3], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformInverseNormal(KtFloat out[3], const KtFloat point[3], const KtFloat normal[3],
                                         KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformDoublePoint(KtDouble out[3], const KtDouble point[3], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformDoubleVector(KtDouble out[3], const KtDouble vector[3], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformDoubleNormal(KtDouble out[3], const KtDouble point[3], const KtDouble normal[3],
                                        KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformDoublePlaneEquation(KtDouble out[4], const KtDouble plane[4],
                                               KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformDoublePlane(KtDouble out[4], const KtDouble point[3], const KtDouble normal[3],
                                       KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformDoubleHPoint(KtDouble out[4], const KtDouble point[4], KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformInverseDoublePoint(KtDouble out[3], const KtDouble point[3],
                                              KtTransform transform) KI_NOEXCEPT;
KI_API KtStatus KiTransformInverseDoubleNormal(KtDouble out[3], const KtDouble point[3], const KtDouble normal[3],
                                               KtTransform transform) KI_NOEXCEPT;

/* Transform lists and procedural transforms. */
/* A translation by velocity times the scene time, evaluated at each update. */
KI_API KtTransform KiTransformCreateLinearMotion(const KtDouble velocity[3]) KI_NOEXCEPT;
/* A new procedural class "kv:unnamed-transform" without functions, or null. */
KI_API KtTransformClass *KiTransformClassCreate(void) KI_NOEXCEPT;
/* The class's name, cut to 31 characters. */
KI_API KtStatus KiTransformClassSetName(KtTransformClass *klass, const char *name) KI_NOEXCEPT;
/* Installs (null: clears) user function id (KI_TRANSFORM_CB_...). */
KI_API KtStatus KiTransformClassSetCallBack(KtTransformClass *klass, KtNat32 id, KtFunc function) KI_NOEXCEPT;
/* Destroys a class whose transforms are gone. */
KI_API KtStatus KiTransformClassDestroy(KtTransformClass *klass) KI_NOEXCEPT;
/* A new transform of the class with its own user data, or null. */
KI_API KtTransform KiTransformCreateProcedural(KtTransformClass *klass, void *user_data) KI_NOEXCEPT;

/* The forward matrix split into 16 components: scale x, y, z; shear xy, xz,
   yz; rotation about x, y, z (radians); translation x, y, z; perspective
   x, y, z, w. A null or identity transform gives scales 1 and zeros;
   KI_STATUS_DEGENERATE when the matrix cannot be split. */
KI_API KtStatus KiTransformGetComponents(KtTransform transform, KtDouble components[16]) KI_NOEXCEPT;
/* The transform as debug diagnostics. */
KI_API KtStatus KiTransformDebug(KtTransform transform) KI_NOEXCEPT;

/* The primitive's transform (property 291); set answers 0x40000012 for a null primitive. */
KI_API KtTransform KiPrimitiveGetTransform(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetTransform(KtPrim primitive, KtTransform transform) KI_NOEXCEPT;

KI_END_DECLS

#endif
