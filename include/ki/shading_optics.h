/*
** Optics of the shading module (5): mirror reflection and refraction of
** directions, normal clamping, conductor, dielectric and impedance Fresnel
** reflectance, and the scatter functions that draw one reflected or
** transmitted direction for the stochastic entries of shaders.
**
** Vectors and colours are three floats in world space; I points towards
** the surface and N is a unit normal. The scatter functions draw from the
** calling thread's scattering generator; the rest are pure functions or
** act on the calling thread's globals. No diagnostics: total internal
** reflection is reported by a 0 result.
*/
#ifndef KI_SHADING_OPTICS_H
#define KI_SHADING_OPTICS_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* Scatter event word: allowed events on input, the event drawn on output. */
#define KI_SCATTER_ALLOW_REFLECTION 0x1u
#define KI_SCATTER_ALLOW_TRANSMISSION 0x2u
#define KI_SCATTER_GLOSSY_ONLY 0x8u            /* only the glossy lobe may be drawn */
#define KI_SCATTER_ABSORBED 0x10000u
#define KI_SCATTER_DIFFUSE 0x440000u
#define KI_SCATTER_MIRROR_REFLECTION 0x1040000u
#define KI_SCATTER_PERFECT_REFRACTION 0x1080000u
#define KI_SCATTER_SPECULAR_REFLECTION 0x840000u
#define KI_SCATTER_SPECULAR_TRANSMISSION 0x880000u
#define KI_SCATTER_FRESNEL_WEIGHT 0x20000u /* added when the weight carries a Fresnel factor */

/* Impedance of free space in ohms. */
#define KI_FREE_SPACE_IMPEDANCE 376.7f

/* R = I - 2 (I.N) N. */
KI_API void KiReflect(KtFloat R[3], const KtFloat I[3], const KtFloat N[3]) KI_NOEXCEPT;
/* The refracted direction into the medium behind N of relative index eta:
   1, or 0 on total internal reflection with T unchanged. */
KI_API KtInt32 KiRefract(KtFloat T[3], const KtFloat I[3], const KtFloat N[3], KtDouble eta) KI_NOEXCEPT;
/* Tilts N towards Ng so that the mirror reflection of I stays above the surface. */
KI_API void KiClampNormal(KtFloat N[3], const KtFloat I[3], const KtFloat Ng[3]) KI_NOEXCEPT;
/* Negates the globals' N and Ng while inside_solid is set. */
KI_API void KiReverseNormals(void) KI_NOEXCEPT;

/* Conductor reflectance per channel of index n and extinction k; R (when
   given) is the mirror direction. */
KI_API void kv_si_fresnel_conductor_reflect(KtFloat F[3], KtFloat *R, const KtFloat n[3], const KtFloat k[3],
                                            const KtFloat I[3], const KtFloat N[3]) KI_NOEXCEPT;
/* The same with the globals' unitI and N. */
KI_API void KiFresnelReflect(KtFloat F[3], KtFloat *R, const KtFloat n[3], const KtFloat k[3]) KI_NOEXCEPT;
/* Dielectric reflectance with R and T when given: 1, or 0 with F = 1 on
   total internal reflection. */
KI_API KtInt32 kv_si_fresnel_dielectric_refl(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta, const KtFloat I[3],
                                             const KtFloat N[3]) KI_NOEXCEPT;
/* The same with the globals' unitI and N. */
KI_API KtInt32 KiFresnelSolidReflect(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta) KI_NOEXCEPT;
/* Dielectric reflectance from wave impedances (the medium's Z against free
   space), with the globals' unitI and N (normalised in place). Seen from
   inside, the cell's word moves into word and the cell is cleared. */
KI_API KtInt32 kv_si_fresnel_correct_reflect(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta, KtDouble impedance,
                                             KtNat32 *word, KtFloat *cell) KI_NOEXCEPT;
KI_API KtInt32 KiFresnelReflectCoeff(KtFloat *F, KtFloat *R, KtFloat *T, KtDouble eta, KtDouble impedance,
                                     KtNat32 *word, KtFloat *cell) KI_NOEXCEPT;

/* A cosine-weighted direction about N; 0. */
KI_API KtStatus KiDiffuseScatter(const KtFloat N[3], KtFloat out[3]) KI_NOEXCEPT;
/* A reflection of I about a Phong-lobe facet normal of that exponent (5
   attempts, then a diffuse direction with facet N). */
KI_API KtStatus KiSpecularScatter(const KtFloat N[3], KtDouble exponent, const KtFloat I[3], KtFloat out[3],
                                  KtFloat *facet) KI_NOEXCEPT;
/* Specular scatter weighted by the conductor reflectance of the facet. */
KI_API KtStatus KiSpecularFresnelScatter(const KtFloat N[3], const KtFloat n[3], const KtFloat k[3], KtDouble exponent,
                                         const KtFloat I[3], KtFloat out[3], KtFloat weight[3]) KI_NOEXCEPT;
/* Reflection or transmission through a lobe facet as the event word allows. */
KI_API KtStatus KiSpecularSolidScatter(const KtFloat N[3], KtDouble exponent, const KtFloat I[3], KtDouble eta,
                                       KtNat32 *event, KtFloat out[3], KtFloat *facet) KI_NOEXCEPT;
/* The same with a dielectric Fresnel weight. */
KI_API KtStatus KiSpecularSolidFresnelScatter(const KtFloat N[3], KtDouble exponent, const KtFloat I[3], KtDouble eta,
                                              KtNat32 *event, KtFloat out[3], KtFloat weight[3]) KI_NOEXCEPT;
/* out = 2 pi / (exponent + 2), the integral of the lobe; the vectors are not read. */
KI_API KtStatus KvSpecularScatterIntegral(const KtFloat *a, const KtFloat *b, const KtFloat *c, KtDouble exponent,
                                          KtFloat *out) KI_NOEXCEPT;

KI_END_DECLS

#endif
