/*
** The record a light shader instance's data field holds: the generic light
** that wraps the instance's argument data, with its default light context
** and light sample, and the light data words and method ids it is made
** from. The shader database makes it through the shading module's
** call-backs when it creates a light instance, sets its result type and
** its argument data and ends it at teardown; the shading module's lights
** (ki/shading_lights.h) work on it. Types and constants only. Members
** bytecode reaches by name keep their order. A record is used by one
** thread at a time.
*/
#ifndef KI_SHADER_LIGHT_H
#define KI_SHADER_LIGHT_H

#include "ki/handles.h"
#include "ki/shader.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Light kinds (light data word 1). */
#define KI_LIGHT_KIND_AMBIENT 1
#define KI_LIGHT_KIND_POINT 2
#define KI_LIGHT_KIND_EXTENDED 4

/* Type bits (light data word 2). */
#define KI_LIGHT_TYPE_AMBIENT 0x8u
#define KI_LIGHT_TYPE_AMBIENT_2 0x10u
#define KI_LIGHT_TYPE_POINT 0x20u
#define KI_LIGHT_TYPE_DISTANT 0x40u
#define KI_LIGHT_TYPE_SPOT 0x80u
#define KI_LIGHT_TYPE_EYE 0x100u
#define KI_LIGHT_TYPE_AREA 0x200u
#define KI_LIGHT_TYPE_ENVIRONMENT 0x400u

/* Light flags. */
#define KI_LIGHT_FLAG_MEDIA 0x1u /* illuminates ray segments of participating media */

/* Transfer mode 1: the default extended method applies shadow and fall-off. */
#define KI_LIGHT_TRANSFER_APPLY 1

/* Refinement states of a light context. */
#define KI_LIGHT_CONTEXT_REFINE 0
#define KI_LIGHT_CONTEXT_EMBEDDED 1
#define KI_LIGHT_CONTEXT_CREATED 171

/* Light method ids (KiLightMethod); others are refused. */
#define KI_LIGHT_METHOD_CREATE_CONTEXT 0u
#define KI_LIGHT_METHOD_RELEASE_CONTEXT 1u
#define KI_LIGHT_METHOD_REFINE 2u
#define KI_LIGHT_METHOD_EVALUATE_POWER 3u
#define KI_LIGHT_METHOD_CREATE_SHADOW_MAP 4u
#define KI_LIGHT_METHOD_DESTROY_SHADOW_MAP 6u
#define KI_LIGHT_METHOD_SOFT_SHADOW 7u
#define KI_LIGHT_METHOD_HARD_SHADOW 8u
#define KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW 9u
#define KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW 10u
#define KI_LIGHT_METHOD_APPROXIMATE_SOFT_SHADOW 11u
#define KI_LIGHT_METHOD_APPROXIMATE_HARD_SHADOW 12u
#define KI_LIGHT_METHOD_EXTRA_SOFT_SHADOW 13u
#define KI_LIGHT_METHOD_EXTRA_HARD_SHADOW 14u
#define KI_LIGHT_METHOD_FALL_OFF 15u
#define KI_LIGHT_METHOD_INVERSE_FALL_OFF 16u
#define KI_LIGHT_METHOD_GET_PRIMITIVE 18u
#define KI_LIGHT_METHOD_ILLUMINATE_POINT 19u
#define KI_LIGHT_METHOD_ILLUMINATE_RAY 20u
#define KI_LIGHT_METHOD_RAY_DATA_CREATE 21u
#define KI_LIGHT_METHOD_RAY_DATA_DESTROY 22u
#define KI_LIGHT_METHOD_APPEARANCE 27u
#define KI_LIGHT_METHOD_GET_COMPONENTS 28u
#define KI_LIGHT_METHOD_SLOTS 25u

typedef struct _KtGenericLight KtGenericLight;
typedef struct _KtLightContext KtLightContext;
typedef struct _KtLightSample KtLightSample;
typedef KtDouble (*KtLightFallOffFunc)(KtInt32 type, void *data, KtDouble distance, KtDouble squared);
typedef KtDouble (*KtLightInverseFallOffFunc)(KtInt32 type, void *data, KtDouble factor);

/* One light sample; lists are circular, handed around by their last sample.
   Members bytecode reaches by name keep this order. */
struct _KtLightSample {
  KtLightSample *parent;
  KtLightSample *first_child;
  KtLightSample *next_brother;
  KtLightSample *next;        /* the next visible sample */
  KtLightContext *context;
  KtFloat colour[3];          /* Cl */
  KtFloat direction[3];       /* L, toward the light */
  KtFloat distance;           /* modL */
  KtFloat squared_distance;
  KtFloat inverse_distance;
  KtFloat cosine;             /* LdotN */
  KtFloat co[3];
  KtFloat sampling[10];       /* the light's own sampling quantities */
  KtFloat form_factor;
  KtFloat visibility;         /* shadow transmission: 0 in full shadow, 1 unshadowed */
  KtFloat filter[3];
  KtFloat average_filter;
  void *light_data;
};

/* One light's evaluation at one shading point. Members bytecode reaches
   by name keep this order. */
struct _KtLightContext {
  KtGenericLight *light;
  KtInt32 refinement;         /* 0: refine with method 2 before the samples count */
  KtInt32 shadows_wanted;
  KtInt32 shadow_type;
  KtNat32 shadow_flags;
  KtNat32 transparent_mode;
  void *primitive;
  void *polygon;
  KtFloat point[3];
  KtFloat normal[3];
  KtInt32 no_normal;
  KtInt32 light_pass;
  KtInt32 per_point;
  KtInt32 volume;
  KtInt32 eye_ray;
  KtInt32 visibility_type;
  KtFloat visibility;
  KtInt32 shadow_cache;       /* the shadow methods' classification; 0 nothing cached */
  KtFloat shadow_factor;      /* cached; -1 after filling */
  KtNat32 own[3];
  KtLightSample *sample;      /* the current light sample */
  KtLightSample embedded;
  void *light_data;
  void *illuminate_out;       /* the illuminate call's last argument */
};

/* A point light's context: a whole light context (so every light-context
   accessor takes it), then the point light's own part, which
   KiPointLightContextCreate fills in this order. The part begins with
   its own sample, which the creator hands back for the context's current
   sample. Bytecode reaches it only through a handle the host made as a
   point-light context, never through a plain light context's. */
typedef struct _KtPointLightContext {
  KtLightContext context;
  KtLightSample sample;       /* parent: the creator's 6th argument */
  KtInt32 first;              /* the creator's 2nd */
  KtInt32 second;             /* the creator's 3rd */
  KtFloat point[3];           /* the three floats of the 4th */
  KtFloat direction[3];       /* the three floats of the 5th, when given */
  KtInt32 no_direction;       /* 1: the 5th was null and direction is as it was */
  KtNat32 cleared[3];         /* 0 on creation */
  KtInt32 last;               /* the creator's 7th */
} KtPointLightContext;

#ifdef __cplusplus
static_assert(offsetof(KtPointLightContext, context) == 0, "a point-light context is a light context first");
static_assert(offsetof(KtPointLightContext, sample) == sizeof(KtLightContext) &&
                  offsetof(KtPointLightContext, first) == offsetof(KtPointLightContext, sample) + sizeof(KtLightSample),
              "the point-light part begins with its sample");
static_assert(offsetof(KtPointLightContext, point) == offsetof(KtPointLightContext, first) + 2 * sizeof(KtInt32) &&
                  offsetof(KtPointLightContext, no_direction) ==
                      offsetof(KtPointLightContext, point) + 6 * sizeof(KtFloat) &&
                  offsetof(KtPointLightContext, last) == offsetof(KtPointLightContext, cleared) + 3 * sizeof(KtNat32),
              "the point-light part's words follow one another");
static_assert(sizeof(KtLightContext) == 312 && sizeof(KtLightSample) == 168 && sizeof(KtPointLightContext) == 536,
              "the point-light context's 64-bit layout");
#endif

/* The record of one light shader instance (or of one alias of it). */
struct _KtGenericLight {
  KtNat32 args_valid;
  void *globals;            /* the using thread's shading globals */
  KtInt32 kind;             /* KI_LIGHT_KIND_... */
  KtNat32 type_bit;
  KtInt32 transfer_mode;    /* the result type; 1: the default extended method applies shadow and fall-off */
  KtNat32 flags;
  KtShader shader;
  KtGenericLight *next_alias;
  void *group;
  KtNat32 reserved1;
  KtInt32 shadows_on;
  KtInt32 shadow_type;      /* 2 hard shadows, else shadow maps */
  KtNat32 transparent_shadow;
  KtNat32 shadow_flags;     /* shadow acceleration */
  KtInt32 fall_off_type;    /* 1 no fall-off */
  void *fall_off_data;
  void *shadow_map;
  void *render_data;
  void *ray_data;
  KtShaderData *shader_data; /* the instance's argument data */
  KtNat32 reserved2;
  KtFloat colour[3];
  KtNat32 reserved3;
  KtFunc illuminate_ray;
  KtFunc shadow_method;
  KtFunc approximate_shadow;
  KtFunc extra_shadow;
  KtLightFallOffFunc fall_off;
  KtLightInverseFallOffFunc inverse_fall_off;
  KtLightContext context;
  KtFunc methods[KI_LIGHT_METHOD_SLOTS]; /* ids 19, 20, 0..18, 21, 22, 27, 28 */
};

KI_END_DECLS

#endif
