// C++ only.
/*
** The anisotropic reflection terms' inner functions: the Chebyshev series,
** the cylinders-on-a-floor model for one light direction, the class data
** methods and the module steps that make and destroy classes 9 and 10.
** Included by the terms' files, the library's reflectances and their tests.
*/
#ifndef KV_CO_ANISO_PRIVATE_H
#define KV_CO_ANISO_PRIVATE_H

#include "ki/api.h"
#include "ki/cobalt_aniso.h"
#include "ki/shading_reflectance.h"

// The series c_0 .. c_(count-1) on [a, b] at x, in single precision; no range check.
KI_API KtFloat ki_co_chebev(const KtFloat *c, KtInt32 count, KtFloat a, KtFloat b, KtFloat x) noexcept;

// The arc integrals over [a1, a2] of the cylinder model, each divided by
// Q, the integral of cos(a - alpha0): the Lambert factor cNL sin a + LD cos a
// (diffuse) and the lobe cos(beta - a)^n (specular, before the tilt factor;
// 0 without the lobe).
struct KvCoArcIntegrals {
  double projection, diffuse, specular;
};
KI_API KvCoArcIntegrals kv_co_aniso_arc(const KtAnisotropicCoefficients *c, double a1, double a2, double alpha0,
                                        double cNL, double LD, KtFloat beta, KtFloat n, bool lobe = true) noexcept;

// The diffuse and specular values of the cylinder model for one light
// direction L (unit or not), normal N, unit incident direction I and the
// direction across the cylinders; the direction is rewritten into the
// tangent plane (N x (D x N)). A null result is not worked out. Answers 0.
KI_API KtStatus ki_co_aniso_get_diffuse_and_specular(const KtAnisotropicCoefficients *c, KtFloat *diffuse,
                                                     KtFloat *specular, KtFloat h, KtFloat d, KtFloat n,
                                                     const KtFloat L[3], const KtFloat N[3], const KtFloat I[3],
                                                     KtFloat direction[3]) noexcept;

// Both terms for one point, as KiAnisotropicDiffuseTerm then
// KiAnisotropicSpecularTerm answer them: the diffuse pass works out each
// light sample's specular value with its diffuse one and the specular pass
// over the same samples takes it (a sample only one list holds is worked
// out in its own pass). The answers are the two calls' bit for bit.
KI_API KtStatus kv_co_aniso_both_terms(KtAnisotropicCoefficients *coefficients, KtFloat diffuse[3],
                                       KtFloat specular[3], KtDouble exponent, const KtFloat direction[3],
                                       KtDouble d, KtDouble h) noexcept;

extern "C" {
// Methods 3-5 of classes 9 and 10 (the shading core's data-method types).
KI_API KtStatus co_anisotropic_data_copy_create(KtReflectanceClass *cls, void **copy) noexcept;
KI_API KtStatus co_anisotropic_data_copy_destroy(KtReflectanceClass *cls, void *copy) noexcept;
KI_API KtStatus co_anisotropic_data_compare(KtReflectanceClass *cls, void *a, void *b, KtInt32 *differs) noexcept;
}

// The module steps: make classes 9 and 10 with their methods (a class that
// cannot be made keeps a null handle), and destroy them. Both answer 0.
KtStatus kv_co_init_reflection_terms() noexcept;
KtStatus kv_co_term_reflection_terms() noexcept;

// The class handles of the running module (null before and after).
KI_API KtReflectanceClass *kv_co_aniso_class(bool specular) noexcept;

#endif
