/*
** Plug-in lights of the shading module (5): lighting that is not a light
** shader, a light source and a light collector bundled with twelve
** call-backs and a word of user data. The registered list and the active
** list of the current image are the calling thread's module context's;
** the lights are shared, use-counted by the references that point at
** them, and their call-backs must be safe to call from several threads.
*/
#ifndef KI_SHADING_PLUGIN_LIGHTS_H
#define KI_SHADING_PLUGIN_LIGHTS_H

#include "ki/shading_light_sources.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Call-back ids (0-11); the record keeps them in the order 0-5, 10, 11, 6-9. */
#define KI_PLUGIN_LIGHT_CB_IMAGE_START 0u /* (light, KtInt32 *active) -> status */
#define KI_PLUGIN_LIGHT_CB_IMAGE_END 1u   /* (light) -> status */
#define KI_PLUGIN_LIGHT_CB_PRERENDER 2u   /* (light) -> status, while active */
#define KI_PLUGIN_LIGHT_CB_POSTRENDER 3u  /* (light) -> status, while active */
#define KI_PLUGIN_LIGHT_CB_UNREGISTER 9u  /* (light), just before it leaves the registered list */
#define KI_PLUGIN_LIGHT_CALL_BACKS 12u

typedef struct _KtPluginLight {
  KtInt32 use_count; /* references that point at the light */
  void *data;
  KtInt32 active;
  KtLightSource *source;
  KtLightCollector *collector;
  KtFunc call_backs[KI_PLUGIN_LIGHT_CALL_BACKS];
} KtPluginLight;

/* A singly linked, null-terminated list of references. */
typedef struct _KtPluginLightRef {
  struct _KtPluginLightRef *next;
  KtPluginLight *light;
  KtNat32 flags;
} *KtPluginLightRef;

/* A cleared light with its own source and collector; null without memory. */
KI_API KtPluginLight *KiShadingPluginLightCreate(void) KI_NOEXCEPT;
/* Unregisters the light, ends its source and collector, frees it. */
KI_API KtStatus KiShadingPluginLightDestroy(KtPluginLight *light) KI_NOEXCEPT;
KI_API KtStatus KiShadingPluginLightSetData(KtPluginLight *light, void *data) KI_NOEXCEPT;
KI_API KtStatus KiShadingPluginLightGetData(const KtPluginLight *light, void **data) KI_NOEXCEPT;
KI_API KtStatus KiShadingPluginLightCallBackSet(KtPluginLight *light, KtNat32 id, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiShadingPluginLightCallBackGet(const KtPluginLight *light, KtNat32 id, KtFunc *function) KI_NOEXCEPT;
/* Registration: at the end of the list (once), at its head (moving a
   registered light there), out of it (its call-back 9 first). */
KI_API KtStatus KiShadingPluginLightRegister(KtPluginLight *light) KI_NOEXCEPT;
KI_API KtStatus KiShadingPluginLightRegisterAsFirst(KtPluginLight *light) KI_NOEXCEPT;
KI_API KtStatus KiShadingPluginLightUnregister(KtPluginLight *light) KI_NOEXCEPT;
KI_API KtStatus KiShadingPluginLightIsRegistered(const KtPluginLight *light, KtInt32 *flag) KI_NOEXCEPT;
/* The registered list as it stands (no references made or destroyed). */
KI_API KtStatus KiShadingPluginLightListSet(KtPluginLightRef list) KI_NOEXCEPT;
KI_API KtPluginLightRef KiShadingPluginLightListGet(void) KI_NOEXCEPT;

/* References: each counts one use of its light. */
KI_API KtPluginLightRef KiPluginLightReferenceCreate(KtPluginLight *light) KI_NOEXCEPT;
KI_API KtPluginLightRef KiPluginLightReferenceAppend(KtPluginLightRef list, KtPluginLightRef other) KI_NOEXCEPT;
KI_API KtPluginLightRef KiPluginLightReferenceRemove(KtPluginLightRef reference) KI_NOEXCEPT;
KI_API KtPluginLightRef KiPluginLightReferenceCopy(KtPluginLightRef reference) KI_NOEXCEPT;
KI_API KtPluginLightRef KiPluginLightListCopy(KtPluginLightRef list) KI_NOEXCEPT;
KI_API KtStatus KiPluginLightReferenceDestroy(KtPluginLightRef reference, KtInt32 destroy_light) KI_NOEXCEPT;
KI_API KtStatus KiPluginLightListDestroy(KtPluginLightRef list, KtInt32 destroy_light) KI_NOEXCEPT;
KI_API KtPluginLightRef KiPluginLightListRemove(KtPluginLightRef list, const KtPluginLight *light,
                                                KtInt32 destroy_light) KI_NOEXCEPT;

/* The steps a renderer runs around an image and a thread: image start
   builds the active list from the registered one, image end drops it;
   pre- and post-render call the active lights of a list. */
KI_API KtStatus KvShadingPluginLightImageStart(void) KI_NOEXCEPT;
KI_API KtStatus KvShadingPluginLightImageEnd(void) KI_NOEXCEPT;
KI_API KtStatus KvShadingPluginLightPrerender(KtPluginLightRef list) KI_NOEXCEPT;
KI_API KtStatus KvShadingPluginLightPostrender(KtPluginLightRef list) KI_NOEXCEPT;
/* The active list of the current image, and whether any light is active. */
KI_API KtPluginLightRef KvShadingPluginLightActiveList(KtInt32 *any_active) KI_NOEXCEPT;

KI_END_DECLS

#endif
