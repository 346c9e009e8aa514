/*
** The Cobalt library's portal light record: the light of a "sun" or
** "distant" light shader (the emitter) let into a room only through a
** window primitive (the portal). The emitter computes its sample as usual;
** the sample passes when a ray from the point toward the light first meets
** the portal or a piece expanded from it. The record mirrors the emitter's
** arguments (its dirty bits tell which changed) and keeps the emitter
** kind's light methods.
**
** Set-up (arguments, population) runs in the portal shader's uniforms
** entry; a render copy (one per light record prepared for a render, so one
** per render thread) owns a copy of the emitter, and its per-point context
** and last-hit cache belong to that thread. The portal-user count and the
** geometry's remembered expansion mode are shared, under the library's
** portal lock.
*/
#ifndef KI_COBALT_PORTAL_H
#define KI_COBALT_PORTAL_H

#include "ki/handles.h"
#include "ki/shader_light.h"
#include "ki/shading_lights.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Emitter kinds. */
#define KI_PORTAL_EMITTER_UNKNOWN 0u
#define KI_PORTAL_EMITTER_DISTANT 93u
#define KI_PORTAL_EMITTER_SUN 989u

/* Dirty bits. */
#define KI_PORTAL_DIRTY_PORTAL 0x1u
#define KI_PORTAL_DIRTY_EMITTER 0x2u
#define KI_PORTAL_DIRTY_COLOUR 0x10000u

typedef struct _KtLightPortal {
  KtNat32 dirty;
  KtShader emitter;
  KtNat16 emitter_kind;
  KtPrim portal;
  KtFloat location[3];          /* a distant emitter's */
  KtFloat to[3];
  KtFloat altitude;             /* a sun emitter's */
  KtFloat azimuth;
  KtFloat north[3];
  KtFloat up[3];
  KtNat32 mode;
  KtFloat latitude;
  KtFloat longitude;
  void *time;                   /* the sun's handles, compared as they are */
  void *sky_type;
  KtFloat intensity;            /* common to both */
  KtNat32 intensity_units;
  KtFloat colour[3];
  KtFloat colour_temperature;
  KtBoolean shadows;
  KtNat32 shadow_type;
  KtNat32 shadow_transparency;
  KtNat32 shadow_acceleration;
  KtInt32 shadow_resolution;
  KtInt32 shadow_quality;
  KtFloat shadow_softness;
  KtFloat shadow_tolerance;
  KtBoolean scattering;
  KtLightCreateContextFunc create_context;  /* the active emitter kind's */
  KtLightCreateContextFunc distant_create_context;
  KtLightCreateContextFunc sun_create_context;
  KtLightShadowFunc create_shadow_map;
  KtLightShadowFunc distant_create_shadow_map;
  KtLightShadowFunc sun_create_shadow_map;
  KtLightShadowFunc destroy_shadow_map;
  KtLightShadowFunc distant_destroy_shadow_map;
  KtLightShadowFunc sun_destroy_shadow_map;
  KtPrim last_hit;              /* the last non-portal primitive a ray met */
  KtBoolean last_hit_passes;    /* whether it belongs to the portal */
  KtBoolean owns_emitter;       /* set on copies */
  KtBoolean counted;            /* this record counts one portal user */
} KtLightPortal;

/* A record with the "distant" and "sun" lights' methods saved; null without memory. */
KI_API KtLightPortal *KiLightPortalCreate(void) KI_NOEXCEPT;
/* 1: the portal (generic pointer, a live primitive or null); 2: the
   emitter (shader), whose mirrored arguments are compared when it is the
   stored one. */
KI_API KtStatus KiLightPortalSetArg(KtGenericLight *light, KtLightPortal *record, KtNat32 number,
                                    const KtData *value) KI_NOEXCEPT;
/* The portal among its own ancestors, the mirror read from the emitter,
   the kind's methods active; the owning light takes the shadow settings. */
KI_API KtStatus KiLightPortalPopulate(KtGenericLight *light, KtLightPortal *record) KI_NOEXCEPT;
/* The emitter's sample at the point when a ray toward it first meets the
   portal; *out null when the point is not lit through it. */
KI_API KtStatus KiLightPortalCreateContext(KtLightContext *context, KtLightContext **out, KtLightPortal *record,
                                           KtInt32 sample_type, KtInt32 *inside_shadow) KI_NOEXCEPT;
KI_API KtStatus KiLightPortalCreateShadowMap(KtGenericLight *light, KtLightPortal *record) KI_NOEXCEPT;
KI_API KtStatus KiLightPortalDestroyShadowMap(KtGenericLight *light) KI_NOEXCEPT;
KI_API void KiLightPortalDetachShadowData(void) KI_NOEXCEPT;
/* A render copy owning a copy of the emitter; null on failure. */
KI_API KtLightPortal *KiLightPortalCopy(const KtLightPortal *record) KI_NOEXCEPT;
KI_API KtStatus KiLightPortalDestroy(KtLightPortal *record) KI_NOEXCEPT;

/* The portal users counted under the portal lock (for checks). */
KI_API KtInt32 kv_co_portal_users(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
