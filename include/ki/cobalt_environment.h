/*
** The Cobalt library's base environment light: the record that the
** environment, simple environment and simple sky lights keep, owning a ring
** of ordinary "distant" light shaders (its sub-lights), one per sample
** direction. Lighting a point runs every sub-light and collects their
** visible samples. What differs per kind (how the sub-lights get their
** directions, colours and intensities) is a table of kind call-backs.
**
** Arguments and population run in the owning shader's uniforms entry; the
** per-point context runs on the render thread that owns the render copy.
*/
#ifndef KI_COBALT_ENVIRONMENT_H
#define KI_COBALT_ENVIRONMENT_H

#include "ki/handles.h"
#include "ki/shader_light.h"
#include "ki/shading_environment.h"
#include "ki/shading_lights.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_BASE_ENVIRONMENT_RECEIVERS 13u

/* State bits. */
#define KI_BASE_ENVIRONMENT_PER_SAMPLE 0x2u   /* the kind keeps per-sample intensities */
#define KI_BASE_ENVIRONMENT_PHOTOMETRIC 0x4u  /* sub-light intensities await normalisation */

/* Dirty bits beyond arguments 1-11 (bit 1 << (number - 1)). */
#define KI_BASE_ENVIRONMENT_DIRTY_COUNT 0x800u
/* The most sub-lights a record takes (the "number of samples" range's top):
   a larger stored count is taken as this. */
#define KI_BASE_ENVIRONMENT_MOST_SAMPLES 8000u
#define KI_BASE_ENVIRONMENT_DIRTY_ALL 0xFFFFFFFFu

typedef struct _KtLightBaseEnvironment KtLightBaseEnvironment;
/* One render's sub-lights, shared read-only by the render copies of every
   render thread (opaque). */
typedef struct _KtBaseEnvironmentShared KtBaseEnvironmentShared;

typedef KtInt32 (*KtBaseEnvironmentSkipPointFunc)(KtLightBaseEnvironment *record, KtLightContext *context) KI_NOEXCEPT;
typedef KtInt32 (*KtBaseEnvironmentPointOutsideFunc)(const KtFloat *direction,
                                                     KtLightBaseEnvironment *record) KI_NOEXCEPT;
typedef KtStatus (*KtBaseEnvironmentCreateExtensionFunc)(void **extension) KI_NOEXCEPT;
typedef KtStatus (*KtBaseEnvironmentCopyExtensionFunc)(const void *source, void *destination) KI_NOEXCEPT;
typedef KtStatus (*KtBaseEnvironmentDeleteExtensionFunc)(void *extension) KI_NOEXCEPT;
typedef KtStatus (*KtBaseEnvironmentPopulateFunc)(KtLightBaseEnvironment *record, KtGenericLight *light) KI_NOEXCEPT;
typedef KtStatus (*KtBaseEnvironmentAppearanceFunc)(KtLightBaseEnvironment *record, const KtFloat *direction,
                                                    KtFloat *colour) KI_NOEXCEPT;

struct _KtLightBaseEnvironment {
  KtFloat intensity;            /* argument 1 */
  KtFloat effective_intensity;  /* after photometric normalisation */
  KtNat32 intensity_units;      /* argument 2: 0 empirical, 5 lux, 6 kilolux, 8 footcandle */
  KtBoolean shadows;            /* 3 */
  KtNat32 shadow_type;          /* 4: 2 enables jitter */
  KtNat32 shadow_transparency;  /* 5 */
  KtNat32 shadow_acceleration;  /* 6 */
  KtInt32 shadow_resolution;    /* 7 */
  KtInt32 shadow_quality;       /* 8 */
  KtFloat shadow_softness;      /* 9 */
  KtFloat shadow_tolerance;     /* 10 */
  KtFloat noise_factor;         /* 11 */
  KtNat32 samples;              /* 12: the number of sub-lights */
  KtFloat receivers[KI_BASE_ENVIRONMENT_RECEIVERS][3];
  KtFloat reoriented[KI_BASE_ENVIRONMENT_RECEIVERS][3]; /* the first is the simple kinds' up */
  KtDouble totals[2 * KI_BASE_ENVIRONMENT_RECEIVERS];  /* front and back per receiver */
  KtFloat *sample_intensities;  /* per sample, with state bit 0x2 */
  KtNat32 state;
  KtNat32 dirty;
  KtShaderRef sub_lights;       /* owned "distant" shaders */
  KtFloat cone_cosine, cone_sine;
  KtLightCreateContextFunc distant_create_context;
  KtLightShadowFunc distant_create_shadow_map;
  KtLightShadowFunc distant_destroy_shadow_map;
  KtLightPowerFunc distant_evaluate_power;
  void *extension;
  KtBaseEnvironmentSkipPointFunc skip_point;
  KtBaseEnvironmentPointOutsideFunc point_outside;
  KtBaseEnvironmentCreateExtensionFunc create_extension;
  KtBaseEnvironmentCopyExtensionFunc copy_extension;
  KtBaseEnvironmentDeleteExtensionFunc delete_extension;
  KtBaseEnvironmentPopulateFunc populate;
  KtBaseEnvironmentAppearanceFunc appearance;
  /* A record: the shared sub-lights its render copies use now (null
     between renders). A render copy: the shared set it reads, whose ring,
     extension and sub-light records it borrows. */
  KtBaseEnvironmentShared *shared;
  /* A render copy's own per-point context (and sample) per sub-light, in
     ring order: all a shade writes. Null in a record. */
  KtLightContext *contexts;
  KtNat32 generation;           /* a record: counts its populations and ring changes */
  KtBoolean render_copy;        /* 1: a render copy (read-only, borrowing its shared set) */
};

/* A record with every dirty bit set and the "distant" light's methods; null without memory. */
KI_API KtLightBaseEnvironment *KvLightBaseEnvironmentCreate(void) KI_NOEXCEPT;
/* The kind's extension through its create call-back (none without one). */
KI_API KtStatus KvLightBaseEnvironmentCreateExtension(KtLightBaseEnvironment *record) KI_NOEXCEPT;
/* Base argument 1-12 from a cell of its type; KI_STATUS_ERROR_NOT_SUPPORTED
   for another number (its bit 0x100 tells a kind argument). */
KI_API KtStatus KvLightBaseEnvironmentSetArg(KtGenericLight *light, KtLightBaseEnvironment *record, KtNat32 number,
                                             const KtData *value) KI_NOEXCEPT;
/* Seeds, sets the jitter cone, runs the kind's populate and normalises photometric intensities. */
KI_API KtStatus KvLightBaseEnvironmentPopulate(KtLightBaseEnvironment *record, KtGenericLight *light) KI_NOEXCEPT;
KI_API KtLightBaseEnvironment *KvLightBaseEnvironmentCopy(const KtLightBaseEnvironment *record) KI_NOEXCEPT;
/* A render thread's copy of the record: the sub-lights of one copy shared
   by every render copy made from the record while the population stands
   (made by the first, freed with the last), and its own contexts. Given a
   render copy, one more copy of the same set. Null without memory.
   Destroyed with KvLightBaseEnvironmentDestroy; any thread. */
KI_API KtLightBaseEnvironment *KvLightBaseEnvironmentRenderCopy(KtLightBaseEnvironment *record) KI_NOEXCEPT;
KI_API KtStatus KvLightBaseEnvironmentDestroy(KtLightBaseEnvironment *record) KI_NOEXCEPT;
/* The point's context from every sub-light: the visible samples in
   (*out)->sample, or *out null when none is left. */
KI_API KtStatus KvLightBaseEnvironmentCreateContext(KtLightContext *context, KtLightContext **out,
                                                    KtLightBaseEnvironment *record, KtInt32 sample_type,
                                                    KtInt32 *inside_shadow) KI_NOEXCEPT;
KI_API KtStatus KvLightBaseEnvironmentCreateShadowMap(KtGenericLight *light, KtLightBaseEnvironment *record) KI_NOEXCEPT;
KI_API KtStatus KvLightBaseEnvironmentDestroyShadowMap(KtGenericLight *light) KI_NOEXCEPT;
KI_API void KvLightBaseEnvironmentDetachShadowData(KtLightBaseEnvironment *record) KI_NOEXCEPT;
KI_API KtStatus KvLightBaseEnvironmentEvaluatePower(KtGenericLight *light, KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KvLightBaseEnvironmentReset(KtGenericLight *light) KI_NOEXCEPT;
KI_API KtStatus KvLightBaseEnvironmentAppearance(KtLightBaseEnvironment *record, const KtFloat *direction,
                                                 KtFloat *colour) KI_NOEXCEPT;

/* A sub-light's context `into` (the sub-light's own, or the calling
   thread's for it) made ready for the point of `from`, with the shadow
   settings given and its embedded sample current; `into`. */
KI_API KtLightContext *kv_co_benv_prepare_context(KtGenericLight *sub, KtLightContext *into,
                                                  const KtLightContext *from, KtNat32 shadow_type,
                                                  KtNat32 acceleration, KtNat32 transparency) KI_NOEXCEPT;
/* A sub-light's shadow test of its sample: the combined test, then the
   plain one unless the first reports it handled; a seen sample's colour
   scaled by its visibility unless shadows are transparent (bit 0x1). */
KI_API KtStatus kv_co_benv_shadow_test(KtGenericLight *sub, KtLightContext *made, KtLightSample *sample,
                                       KtInt32 *seen) KI_NOEXCEPT;
/* The colour made unit (black below length 1e-6) into destination; its length. */
KI_API KtFloat kv_co_benv_normalise_colour(KtFloat *destination, const KtFloat *source) KI_NOEXCEPT;
/* Sets a sub-light's "intensity": value x factor, or photometrically with
   the receivers of mask accumulating its illuminance. */
KI_API KtStatus kv_co_benv_set_light_intensity(KtLightBaseEnvironment *record, KtShader sub_light, KtFloat value,
                                               KtFloat factor, KtNat32 mask) KI_NOEXCEPT;
/* The receivers in the environment's frame (the global one for null). */
KI_API KtStatus kv_co_benv_reorient_receivers(KtLightBaseEnvironment *record, KtEnvironment environment) KI_NOEXCEPT;

/* ---- the environment kind: sub-lights from an environment map ---- */

/* Dirty bits of the environment kind. */
#define KI_ENVIRONMENT_KIND_DIRTY_MAP 0x1000u        /* argument 13 */
#define KI_ENVIRONMENT_KIND_DIRTY_WIDTH 0x2000u      /* 14 */
#define KI_ENVIRONMENT_KIND_DIRTY_GLOBAL 0x4000u     /* the global map or its stamp */
#define KI_ENVIRONMENT_KIND_DIRTY_SATURATION 0x8000u /* 15 */
#define KI_ENVIRONMENT_KIND_DIRTY_USE_GLOBAL 0x10000u
#define KI_ENVIRONMENT_KIND_DIRTY_UPPER 0x20000u

typedef struct _KtEnvExtension {
  KtEnvironment environment;       /* argument 13; null: the global map */
  KtNat32 timestamp;
  KtNat32 map_width;               /* 14; the height is half */
  KtBoolean use_global;            /* 16 */
  KtBoolean upper_only;            /* 17 */
  KtEnvironment last_global;
  KtNat32 last_global_timestamp;
  KtDouble sample_total;           /* length of the sampled pixels' summed colour, at least 1 */
  KtFloat saturation;              /* 15 */
  KtFloat previous_saturation;
  KtFloat appearance_scale;
} KtEnvExtension;

/* Makes the record an environment kind (per-sample intensities, its call-backs). */
KI_API KtStatus KvLightEnvironmentSetup(KtLightBaseEnvironment *record) KI_NOEXCEPT;
/* Base arguments 1-12 and the kind's 13 (environment, generic pointer), 14
   (map width), 15 (saturation), 16 (use the global map), 17 (upper
   hemisphere only). */
KI_API KtStatus KvLightEnvironmentSetArg(KtGenericLight *light, KtLightBaseEnvironment *record, KtNat32 number,
                                         const KtData *value) KI_NOEXCEPT;

/* ---- the simple kinds: random sub-lights ---- */

typedef struct _KtSenvExtension {
  KtNat32 sample_count;
  KtFloat softness;                /* argument 13: scales each sample's spread */
  KtEnvironment environment;       /* 14; null: the global map */
  KtNat32 timestamp;
  KtBoolean use_global;            /* 16 */
  KtFloat axis[3];                 /* the hemisphere being populated */
  KtFloat half_intensity;
  KtBoolean upper_only;            /* 17 */
  KtEnvironment last_global;
  KtNat32 last_global_timestamp;
  KtFloat saturation;              /* 15 */
} KtSenvExtension;

typedef struct _KtSskyExtension {
  KtFloat colour[3];               /* argument 13 */
  KtFloat temperature;             /* 14 */
  KtFloat up[3];                   /* 15 as given */
  KtFloat normalised_up[3];
  KtFloat evaluated[3];            /* one sub-light's colour */
  KtFloat normalised[3];
  KtFloat magnitude;
} KtSskyExtension;

KI_API KtStatus KvLightSimpleEnvironmentSetup(KtLightBaseEnvironment *record) KI_NOEXCEPT;
KI_API KtStatus KvLightSimpleSkySetup(KtLightBaseEnvironment *record) KI_NOEXCEPT;
/* Base arguments and 13 softness, 14 environment, 15 saturation, 16 use
   the global map, 17 upper hemisphere only. */
KI_API KtStatus KvLightSimpleEnvironmentSetArg(KtGenericLight *light, KtLightBaseEnvironment *record, KtNat32 number,
                                               const KtData *value) KI_NOEXCEPT;
/* Base arguments and 13 colour, 14 colour temperature, 15 up. */
KI_API KtStatus KvLightSimpleSkySetArg(KtGenericLight *light, KtLightBaseEnvironment *record, KtNat32 number,
                                       const KtData *value) KI_NOEXCEPT;

KI_END_DECLS

#endif
