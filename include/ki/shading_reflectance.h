/*
** Reflectance classes and terms of the shading module (5). A class is one
** kind of lighting term (diffuse, specular, Phong, Fresnel-weighted ...):
** its term method turns the light samples of the shading point into a
** colour, and its group method decides which of a light group's sample
** lists it applies to. Reflectance shaders call the term functions, which
** lend their parameters to the class's data word for the duration of the
** call and evaluate the class over the point's light groups.
**
** Ids 0-12 are the built-in classes; ids from 13 are given out in order.
** Each render thread works on its own copy of the class table, so the
** data word is private to the thread. Glossy terms sample a lobe through
** a sampler of the calling shader until the running mean converges.
*/
#ifndef KI_SHADING_REFLECTANCE_H
#define KI_SHADING_REFLECTANCE_H

#include "ki/shading_light_groups.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Built-in class ids. */
#define KI_REFLECTANCE_DIFFUSE 0u
#define KI_REFLECTANCE_SPECULAR 1u
#define KI_REFLECTANCE_SPECULAR_SOLID 2u
#define KI_REFLECTANCE_SPECULAR_SOLID_FRESNEL 3u
#define KI_REFLECTANCE_SPECULAR_FRESNEL 4u
#define KI_REFLECTANCE_PHONG 5u
#define KI_REFLECTANCE_SPECULAR_DIFFUSE_SCHLICK 6u
#define KI_REFLECTANCE_DIFFUSE_WITH_NORMAL 7u
#define KI_REFLECTANCE_SPECULAR_WITH_NORMAL 8u
#define KI_REFLECTANCE_ANISOTROPIC_DIFFUSE 9u
#define KI_REFLECTANCE_ANISOTROPIC_SPECULAR 10u
#define KI_REFLECTANCE_SHADOW 11u
#define KI_REFLECTANCE_TRANSLUCENT 12u
#define KI_REFLECTANCE_BUILT_IN 13u /* the first id given to a caller's class */

/* Method numbers of a class. */
#define KI_REFLECTANCE_METHOD_TERM 0u
#define KI_REFLECTANCE_METHOD_PRERENDER 1u
#define KI_REFLECTANCE_METHOD_POSTRENDER 2u
#define KI_REFLECTANCE_METHOD_DATA_COPY 3u
#define KI_REFLECTANCE_METHOD_DATA_DESTROY 4u
#define KI_REFLECTANCE_METHOD_DATA_COMPARE 5u
#define KI_REFLECTANCE_METHOD_GROUP 6u
#define KI_REFLECTANCE_METHODS 7u

typedef struct _KtReflectanceClass KtReflectanceClass;

/* Method 0: adds the class's contribution of a sample list to colour. */
typedef void (*KtReflectanceTermFunc)(KtReflectanceClass *cls, void *globals, KtLightSample *samples,
                                      KtFloat colour[3]);
/* Methods 1 and 2: before and after a render. */
typedef KtStatus (*KtReflectanceRenderFunc)(KtReflectanceClass *cls);
/* Method 6: a light group's contribution. */
typedef KtStatus (*KtReflectanceGroupFunc)(KtReflectanceClass *cls, void *globals, KtLightGroup *group,
                                           KtNat32 components, KtFloat out[3], KtInt32 *contributed);

/* A reflectance class: id, data word, seven methods. */
struct _KtReflectanceClass {
  KtNat32 id;
  void *data;
  KtFunc methods[KI_REFLECTANCE_METHODS];
};

/* A lighting oracle's evaluation: replaces the whole evaluation of its class. */
typedef KtStatus (*KtLightingOracleFunc)(void *module_context, KtReflectanceClass *cls, KtFloat out[3]);

/* The class of an id: built-in ids once each (diagnostic 1156), caller ids
   the next id or a freed one (else diagnostic 1157); null on refusal. */
KI_API KtReflectanceClass *KiReflectanceClassCreate(KtNat32 id) KI_NOEXCEPT;
/* KI_STATUS_BAD_ARGUMENT with diagnostic 1159 (null) or 1158 (not in the table). */
KI_API KtStatus KiReflectanceClassDestroy(KtReflectanceClass *cls) KI_NOEXCEPT;
/* The class of an id, or null with diagnostic 1158. */
KI_API KtReflectanceClass *KiReflectanceClassFindById(KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiReflectanceClassGetNextId(KtNat32 *out) KI_NOEXCEPT;
KI_API KtNat32 KiReflectanceClassGetId(const KtReflectanceClass *cls) KI_NOEXCEPT;
KI_API KtStatus KiReflectanceClassSetMethod(KtReflectanceClass *cls, KtNat32 method, KtFunc function) KI_NOEXCEPT;
KI_API KtFunc KiReflectanceClassGetMethod(const KtReflectanceClass *cls, KtNat32 method) KI_NOEXCEPT;
/* The data word of the calling thread's record of the class (the record
   given when the thread's table does not hold the id). */
KI_API KtStatus KiReflectanceClassSetData(KtReflectanceClass *cls, void *data) KI_NOEXCEPT;
KI_API void *KiReflectanceClassGetData(KtReflectanceClass *cls) KI_NOEXCEPT;
/* Sets (set non-zero) or reads the record's data word; the word after the call. */
KI_API void *KiReflectanceClassThreadData(KtReflectanceClass *cls, void *value, KtInt32 set) KI_NOEXCEPT;
/* Evaluates the class over the calling thread's light groups (or its oracle). */
KI_API KtStatus KiGenericReflectanceTerm(KtReflectanceClass *cls, KtFloat out[3]) KI_NOEXCEPT;

/* Terms: each writes its colour to out and answers the evaluation's status. */
KI_API KtStatus KiDiffuseTerm(KtFloat out[3]) KI_NOEXCEPT;
KI_API KtStatus KiDiffuseTermWithNormal(KtFloat out[3], const KtFloat normal[3]) KI_NOEXCEPT;
KI_API KtStatus KiSpecularTerm(KtFloat out[3], KtDouble power) KI_NOEXCEPT;
KI_API KtStatus KiSpecularTermWithNormal(KtFloat out[3], KtDouble power, const KtFloat normal[3]) KI_NOEXCEPT;
KI_API KtStatus KiPhongTerm(KtFloat out[3], KtDouble power) KI_NOEXCEPT;
KI_API KtStatus KiSpecularSolidTerm(KtFloat out[3], KtDouble index, KtDouble exponent) KI_NOEXCEPT;
KI_API KtStatus KiSpecularSolidFresnelTerm(KtFloat out[3], KtDouble index, KtDouble exponent) KI_NOEXCEPT;
KI_API KtStatus KiSpecularFresnelTerm(KtFloat out[3], const KtFloat n[3], const KtFloat k[3],
                                      KtDouble exponent) KI_NOEXCEPT;
/* Scales the shared samples' colours in place by the facet value times the
   impedance Fresnel reflectance, so later terms on the same samples see them. */
KI_API KtStatus KiSpecularDiffuseSchlickTerm(KtFloat out[3], KtDouble index, KtDouble impedance, KtDouble roughness,
                                             KtNat32 *word, KtFloat *cell) KI_NOEXCEPT;
/* The shadowed fraction of the unshadowed light of the current light list;
   (1, 1, 1) for mode 0. */
KI_API KtStatus KiShadowTerm(KtFloat out[3], KtInt32 mode, KtFloat minimum, KtNat32 light_types) KI_NOEXCEPT;
/* The diffuse light through the surface (seen from behind). */
KI_API KtStatus KiTranslucentTerm(KtFloat out[3]) KI_NOEXCEPT;
/* The ambient colour of the point; black in light-source context 4. */
KI_API KtStatus KiAmbientTerm(KtFloat out[3]) KI_NOEXCEPT;
/* The diffuse light of the gathering light sources of the current level. */
KI_API void KvIndirectDiffuseTerm(KtFloat out[3]) KI_NOEXCEPT;
/* The Schlick facet value of a normal against the half vector of V and Lin. */
KI_API KtFloat KiMicroFacetSchlick(const KtFloat normal[3], const KtFloat V[3], const KtFloat Lin[3],
                                   KtDouble roughness) KI_NOEXCEPT;

/* The solid-inside test (control 0x50016): on, a point is inside a solid
   when its material is the one the ray travels in; off, when seen from behind. */
KI_API KtStatus kv_si_set_solid_inside_test(KtNat32 value) KI_NOEXCEPT;
KI_API KtNat32 kv_si_get_solid_inside_test(void) KI_NOEXCEPT;

/* Glossy data: what a glossy shader's roughness and quality give. */
typedef struct kt_si_glossy_data {
  KtFloat roughness_used, quality_used;
  KtNat32 low, high;
  KtFloat exponent;
  KtFloat spread;            /* the sampling runs only when it is above 0 */
  KtFloat threshold, half_threshold;
  KtNat32 samples, half_samples;
  KtFloat map_scale, map_offset;
  KtNat32 map_steps;
} kt_si_glossy_data;

typedef struct _KtGlossyData {
  KtFloat roughness;
  KtFloat quality;
  KtNat32 low_count;         /* samples at roughness 1 */
  KtNat32 high_count;        /* samples at roughness 0 */
  KtNat32 spare;
  kt_si_glossy_data *state;
} KtGlossyData;

/* A glossy sampler of the calling shader: its second and third words are
   the sample and the single-evaluation functions. */
typedef KtInt32 (*KtGlossySampleFunc)(void *sampler, KtFloat *unitI, KtFloat *N, KtFloat *Pw, KtFloat exponent,
                                      KtFloat weight, KtFloat out[3]);
typedef struct _KtGlossySampler {
  void *data;
  KtGlossySampleFunc sample;
  KtGlossySampleFunc evaluate;
} KtGlossySampler;

/* The handle a glossy term takes: its fifth word asks for the half budget,
   its sixth is the glossy data. */
typedef struct _KtGlossyHandle {
  void *words[4];
  KtNat32 half_budget;
  KtGlossyData *data;
} KtGlossyHandle;

/* A record with the default counts (80, 2000); null without memory. */
KI_API KtGlossyData *KvGlossyDataCreate(void) KI_NOEXCEPT;
/* Frees the record and its state; null. */
KI_API KtGlossyData *KvGlossyDataDestroy(KtGlossyData *data) KI_NOEXCEPT;
/* Derives exponent, budget and thresholds when roughness or quality changed. */
KI_API KtStatus KvGlossyDataUpdate(KtGlossyData *data) KI_NOEXCEPT;
/* The mean of the sampler's samples until convergence or the budget; one
   evaluation when nested or when the spread is 0. */
KI_API KtStatus KvGlossyTerm(KtFloat out[3], KtGlossySampler *sampler, KtGlossyHandle *handle,
                             KtFloat weight) KI_NOEXCEPT;
/* The same, counting only samples that hit, with their fraction in hits. */
KI_API KtStatus KvGlossyShadowCatcherTerm(KtFloat out[3], KtGlossySampler *sampler, KtGlossyHandle *handle,
                                          KtFloat weight, KtFloat *hits) KI_NOEXCEPT;

KI_END_DECLS

#endif
