// C++ only.
/*
** The final-gather object: one irradiance cache tied into the images of a
** session view through its two light sources. The session manager reaches
** it through the module's call-backs with the object as the "interface
** data" its controller publishes; every operation runs on the thread that
** prepares and finishes the image.
**
** The point call-back of an initialisation is the object's own (fd and
** init_point_data are fields, so two views initialise at once), and it is
** published to the initialisation interface through the calling thread's
** module record for the length of the initialisation, never through a
** shader argument: no writer of arguments chooses code that farm threads
** run. Included by its file, the module's table and the tests.
*/
#ifndef KV_IC_FG_OBJECT_H
#define KV_IC_FG_OBJECT_H

#include "ki/irradiance.h"
#include "ki/shader.h"
#include "render/irradiance/sources/ic_light_sources.h"

#pragma GCC visibility push(default)

// The function an initialisation calls for each point it sampled, and its data.
struct KtICPointCallback {
  KtIrradiancePointFunc function;
  void *data;
};

// The caller's call-back and the debug store's, both called per point.
struct KtICInitPointData {
  KtIrradiancePointFunc caller;
  void *caller_data;
  KtIrradiancePointFunc debug;
  KtICDebugStore *store;
};

struct KtICFGObject {
  KtLightSource *irradiance;
  KtLightSource *specular;
  KtBoolean specular_enabled;
  KtICPointCallback fd;
  KtICInitPointData init_point_data;
};

KtICFGObject *KvICFGObjectInit() noexcept;
KtStatus KvICFGObjectTerm(KtICFGObject *object) noexcept;
void KvICFGObjectEnable(KtICFGObject *object, KtBoolean flag) noexcept;
KtStatus KvICFGObjectHasCache(KtICFGObject *object, KtBoolean *out) noexcept;
KtStatus KvICFGObjectResetCache(KtICFGObject *object) noexcept;
KtStatus KvICFGObjectImageBegin(KtICFGObject *object) noexcept;
KtStatus KvICFGObjectImageEnd(KtICFGObject *object) noexcept;
KtStatus KvICFGObjectInitialiseCache(KtICFGObject *object, KtShader shader, KtIrradiancePointFunc function,
                                     void *data) noexcept;
KtStatus KvICFGObjectInitialiseShowCache(KtICFGObject *object, KtShader shader) noexcept;
KtStatus KvICFGObjectInitialiseFromInterface(void *data, KtShader shader) noexcept;

// The module's call-backs: the forms the session manager calls, with the
// object as the untyped "interface data" of its controller. The caller's
// function of an initialisation is its progress function, called with its
// data for each point sampled (the debug store must be on).
using KvICFGProgressFunc = KtStatus (*)(void *data) noexcept;
KtStatus ic_fg_cb_image_begin(void *object) noexcept;
KtStatus ic_fg_cb_image_end(void *object) noexcept;
KtStatus ic_fg_cb_reset_cache(void *object) noexcept;
KtStatus ic_fg_cb_initialise_cache(void *object, void *shader, KvICFGProgressFunc progress, void *data) noexcept;
KtStatus ic_fg_cb_initialise_show(void *object, void *shader) noexcept;
KtStatus ic_fg_cb_has_cache(void *object, KtBoolean *out) noexcept;

// An optional argument: KI_STATUS_INVALID (2) when the shader is null or
// has no such argument, otherwise KiShaderGetArg's answer.
KtStatus ic_interface_get_arg(KtShader shader, const char *name, KtData *cell) noexcept;

// The point call-back of the initialisation the calling thread runs, or
// null: what the "view dependent ic initialisation" hands the farm.
const KtICPointCallback *kv_ic_init_point_callback() noexcept;

#pragma GCC visibility pop

#endif
