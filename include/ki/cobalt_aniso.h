/*
** The Cobalt library's anisotropic reflection terms: a surface of parallel,
** partly sunk unit cylinders on a floor (scratches, brushed grooves,
** threads), lit per light sample with a Lambert factor (diffuse, reflectance
** class 9) or a cosine-power lobe (specular, class 10). The specular arc
** integral uses a Chebyshev series of the antiderivative of cos^(n+1),
** built once per exponent by KiAnisotropicTermUniforms.
**
** The terms run on render threads on the calling thread's globals and
** class data; the coefficient record is read only.
*/
#ifndef KI_COBALT_ANISO_H
#define KI_COBALT_ANISO_H

#include "ki/cobalt_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* 101 words: up to 100 single-precision coefficients (10 in use), then their count. */
typedef struct _KtAnisotropicCoefficients {
  KtFloat coefficients[100];
  KtInt32 count; /* always 10 */
} KtAnisotropicCoefficients;

/* What classes 9 and 10 are handed for one evaluation. */
typedef struct _KtAnisotropicTermData {
  KtAnisotropicCoefficients *coefficients;
  KtFloat *diffuse_result;  /* three floats */
  KtFloat *specular_result; /* three floats */
  KtDouble exponent;
  KtFloat *direction;       /* three floats, across the cylinders; rewritten into the tangent plane */
  KtDouble cylinder_distance; /* at least 0.01 cylinder radii */
  KtDouble floor_height;      /* 0 .. 0.99 cylinder radii */
} KtAnisotropicTermData;

/* The coefficient record for specular exponent n; the caller frees it with
   KiDeallocate. Null when it cannot be allocated. */
KI_API KtAnisotropicCoefficients *KiAnisotropicTermUniforms(KtDouble exponent) KI_NOEXCEPT;
/* out := the term summed over the point's light samples. The direction is
   read, never written: the terms work on a copy of it. */
KI_API KtStatus KiAnisotropicDiffuseTerm(KtAnisotropicCoefficients *coefficients, KtFloat out[3], KtDouble exponent,
                                         const KtFloat direction[3], KtDouble cylinder_distance,
                                         KtDouble floor_height) KI_NOEXCEPT;
KI_API KtStatus KiAnisotropicSpecularTerm(KtAnisotropicCoefficients *coefficients, KtFloat out[3], KtDouble exponent,
                                          const KtFloat direction[3], KtDouble cylinder_distance,
                                          KtDouble floor_height) KI_NOEXCEPT;

KI_END_DECLS

#endif
