/*
** The call-backs of the optional modules the session views use, fetched
** anew at every module update into the module record: a module that is
** not initialised leaves its slots empty and its feature is skipped. The
** OpenGL renderer and its device layer count only together; with them the
** views tell the renderer of primitives whose material, texture space or
** radiosity reference changed.
**
** Runs on the engine's thread at module update.
*/
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/incremental_ids.h"
#include "ki/module.h"
#include "ki/opengl_device_ids.h"
#include "ki/opengl_ids.h"
#include "ki/overlay_ids.h"
#include "ki/postprocess_ids.h"
#include "ki/traversable_ids.h"
#include "ki/shader_table.h"
#include "ki/sketch_ids.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/views/update/update_private.h"

namespace {

// At each module update a fresh table of call-backs is built in a local, group by group, and each
// group is bound only if its module is initialised. The finished table then replaces the one in
// the module record, from which the rest of the session views call. The same pass creates the
// overlay annotations, installs or removes the primitive invalidate hook and looks up a driver by
// name. The hook reads the record each time it is called, so it follows whatever table is current.
constexpr const char *kEpxDriver = "kidrvepx";
constexpr KtNat32 kLastPlainBackground = 409;  // the last background the views never wrap

bool present(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

// Binds without testing for modules itself; the caller has done so and passes an empty table.
void bind_opengl(KvSnOpenGLCalls &c) noexcept {
  KvCallBackInto(c.initialise, KI_CALL_BACK_OPENGL_INITIALISE);
  KvCallBackInto(c.terminate, KI_CALL_BACK_OPENGL_TERMINATE);
  KvCallBackInto(c.render, KI_CALL_BACK_OPENGL_RENDER);
  KvCallBackInto(c.light_list_set, KI_CALL_BACK_OPENGL_LIGHT_LIST_SET);
  KvCallBackInto(c.view_set, KI_CALL_BACK_OPENGL_VIEW_SET);
  KvCallBackInto(c.background_set, KI_CALL_BACK_OPENGL_BACKGROUND_SET);
  KvCallBackInto(c.list_invalidate, KI_CALL_BACK_OPENGL_LIST_INVALIDATE);
  KvCallBackInto(c.light_set, KI_CALL_BACK_OPENGL_LIGHT_SET);
  KvCallBackInto(c.primitive_render, KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER);
  KvCallBackInto(c.primitive_invalidate, KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE);
  KvCallBackInto(c.shader_invalidate, KI_CALL_BACK_OPENGL_SHADER_INVALIDATE);
  KvCallBackInto(c.offset_enable, KI_CALL_BACK_OPENGL_OFFSET_ENABLE);
  KvCallBackInto(c.offset_disable, KI_CALL_BACK_OPENGL_OFFSET_DISABLE);
  KvCallBackInto(c.material_invalidate, KI_CALL_BACK_OPENGL_MATERIAL_INVALIDATE);
  KvCallBackInto(c.general_invalidate, KI_CALL_BACK_OPENGL_GENERAL_INVALIDATE);
  KvCallBackInto(c.shadow_map_valid, KI_CALL_BACK_OPENGL_SHADOW_MAP_VALID);
  KvCallBackInto(c.shadow_map_available, KI_CALL_BACK_OPENGL_SHADOW_MAP_AVAILABLE);
  KvCallBackInto(c.tone_list_set, KI_CALL_BACK_OPENGL_TONE_LIST_SET);
  KvCallBackInto(c.tone_list_invalidate, KI_CALL_BACK_OPENGL_TONE_LIST_INVALIDATE);
  KvCallBackInto(c.set_annotation, KI_CALL_BACK_OPENGL_SET_ANNOTATION);
  KvCallBackInto(c.remove_annotation, KI_CALL_BACK_OPENGL_REMOVE_ANNOTATION);
  KvCallBackInto(c.device_create, KI_CALL_BACK_OGLDRV_GL_DEVICE_CREATE);
  KvCallBackInto(c.device_destroy, KI_CALL_BACK_OGLDRV_GL_DEVICE_DESTROY);
  KvCallBackInto(c.device_set_arg, KI_CALL_BACK_OGLDRV_GL_DEVICE_SET_ARG);
  KvCallBackInto(c.device_get_arg, KI_CALL_BACK_OGLDRV_GL_DEVICE_GET_ARG);
  KvCallBackInto(c.device_initialise, KI_CALL_BACK_OGLDRV_GL_DEVICE_INITIALISE);
  KvCallBackInto(c.device_set_current, KI_CALL_BACK_OGLDRV_GL_DEVICE_SET_CURRENT);
  KvCallBackInto(c.device_terminate, KI_CALL_BACK_OGLDRV_GL_DEVICE_TERMINATE);
  KvCallBackInto(c.image_begin, KI_CALL_BACK_OPENGL_IMAGE_BEGIN);
  KvCallBackInto(c.image_end, KI_CALL_BACK_OPENGL_IMAGE_END);
  KvCallBackInto(c.list_render, KI_CALL_BACK_OPENGL_LIST_RENDER);
  KvCallBackInto(c.pass_count, KI_CALL_BACK_OPENGL_PASS_COUNT);
  KvCallBackInto(c.pass_begin, KI_CALL_BACK_OPENGL_PASS_BEGIN);
  KvCallBackInto(c.pass_end, KI_CALL_BACK_OPENGL_PASS_END);
  // This traversable call-back belongs to the OpenGL group, so it stays empty without the renderer
  // even when the scene graph module is there.
  KvCallBackInto(c.traversable_update, KI_CALL_BACK_TRAVERSABLE_UPDATE);
}

// Change bits of a primitive's material (0x1), decal (0x1000000), texture
// space (0x2), radiosity reference (0x8) and transform (0x4) as the renderer's.
constexpr struct {
  // The two sides number their bits differently, and only transform has the same value in both. A
  // new kind of change needs a row here, or it never reaches the renderer.
  KtNat32 change, invalidate;
} kInvalidations[] = {{0x1u, 0x80u}, {0x1000000u, 0x2u}, {0x2u, 0x8u}, {0x8u, 0x1u}, {0x4u, 0x4u}};

}  // namespace

// Success is returned when there is nothing to tell or nobody to tell it to, so a primitive edit
// does not fail for want of a renderer.
KtStatus sn_sview_kiopengl_primitive_invalidate(KtPrim primitive, KtNat32 changes) noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!m || !m->calls.opengl.primitive_invalidate) return KI_STATUS_OK;
  KtNat32 bits = 0;
  // Changes 0x3, material and texture space, become 0x80 | 0x8 = 0x88. Bits without a row, such as
  // 0x10, add nothing, and if no bit results the renderer is not called.
  for (const auto &i : kInvalidations)
    if (changes & i.change) bits |= i.invalidate;
  return bits ? m->calls.opengl.primitive_invalidate(primitive, bits) : KtStatus(KI_STATUS_OK);
}

// Uses the destroy call-back held in the module record, so it has to run while that table is still
// filled in; with an empty call-back the slots are merely cleared. As the slots end null, a second
// call does nothing and a later module update can create the annotations again.
void kv_sn_sview_release_annotations(KtSessionViewModuleData *m) noexcept {
  for (void *&a : m->annotations) {
    // A light's and a bounds gizmo's destroy frees memory only: safe after the overlay module ends.
    if (a && m->calls.overlay.annotation_destroy) m->calls.overlay.annotation_destroy(a);
    a = nullptr;
  }
}

// May be run again whenever modules come or go. Call-backs are fetched anew, while annotations and
// flags in the record carry over from one run to the next.
KtStatus kv_sn_sview_update() noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  // Starting from an empty table is what clears the slots of a module that has gone since the last
  // update; filling the record in place would leave its old pointers behind.
  KvSnOptionalCalls c{};
  if (present(KI_MODULE_POSTPROCESS)) {
    KvCallBackInto(c.postprocess_set, KI_CALL_BACK_POSTPROCESS_LIST_SET);
    KvCallBackInto(c.postprocess_get, KI_CALL_BACK_POSTPROCESS_LIST_GET);
  }
  if (present(KI_MODULE_SKETCH)) {
    KvCallBackInto(c.sketch_set, KI_CALL_BACK_SKETCH_STYLE_SET);
    KvCallBackInto(c.sketch_get, KI_CALL_BACK_SKETCH_STYLE_GET);
  }
  if (present(KI_MODULE_INCREMENTAL)) {
    KvCallBackInto(c.iir.create, KI_CALL_BACK_INCREMENTAL_CREATE);
    KvCallBackInto(c.iir.destroy, KI_CALL_BACK_INCREMENTAL_DESTROY);
    KvCallBackInto(c.iir.set, KI_CALL_BACK_INCREMENTAL_SET);
    KvCallBackInto(c.iir.get, KI_CALL_BACK_INCREMENTAL_GET);
    KvCallBackInto(c.iir.set_control, KI_CALL_BACK_INCREMENTAL_SET_CONTROL);
    KvCallBackInto(c.iir.get_control, KI_CALL_BACK_INCREMENTAL_GET_CONTROL);
  }
  if (present(KI_MODULE_SCENE_GRAPH)) {
    KvCallBackInto(c.scene_graph.create, KI_CALL_BACK_TRAVERSABLE_CREATE);
    KvCallBackInto(c.scene_graph.destroy, KI_CALL_BACK_TRAVERSABLE_DESTROY);
    KvCallBackInto(c.scene_graph.set_arg, KI_CALL_BACK_TRAVERSABLE_SET_ARG);
    KvCallBackInto(c.scene_graph.get_arg, KI_CALL_BACK_TRAVERSABLE_GET_ARG);
    KvCallBackInto(c.scene_graph.set, KI_CALL_BACK_TRAVERSABLE_SET);
    KvCallBackInto(c.scene_graph.get, KI_CALL_BACK_TRAVERSABLE_GET);
  }
  // One half without the other leaves the whole OpenGL group empty, so code that finds one of its
  // call-backs may count on both modules having been initialised at this update.
  const bool opengl = present(KI_MODULE_REALTIME) && present(KI_MODULE_INTERACTIVE);
  if (opengl) bind_opengl(c.opengl);
  // Must follow bind_opengl, which has just fetched this call-back again. The flag lives in the
  // record and so outlasts the table.
  if (m->flags & KV_SN_SVIEW_GL_NO_SET_CURRENT) c.opengl.device_set_current = nullptr;  // dropped at first use
  if (present(KI_MODULE_OVERLAY)) {
    KvCallBackInto(c.overlay.create_image, KI_CALL_BACK_OVERLAY_CREATE_IMAGE);
    KvCallBackInto(c.overlay.destroy_image, KI_CALL_BACK_OVERLAY_DESTROY_IMAGE);
    KvCallBackInto(c.overlay.store_image, KI_CALL_BACK_OVERLAY_STORE_IMAGE);
    KvCallBackInto(c.overlay.annotation_create, KI_CALL_BACK_OVERLAY_ANNOTATION_CREATE);
    KvCallBackInto(c.overlay.annotation_destroy, KI_CALL_BACK_OVERLAY_ANNOTATION_DESTROY);
    KvCallBackInto(c.overlay.annotation_render, KI_CALL_BACK_OVERLAY_ANNOTATION_RENDER);
    // Slot 0 is created with argument 1 and slot 1 with argument 2. A filled slot is kept, so
    // repeated updates do not create duplicates, and one that came back null is tried again next
    // time. The call goes through c because the record does not have the new table yet.
    for (KtNat32 i = 0; i < 2 && c.overlay.annotation_create; ++i)
      if (!m->annotations[i]) m->annotations[i] = c.overlay.annotation_create(KtInt32(i + 1));
  }
  // Passing null takes the hook out once the renderer is gone, so primitive changes no longer come
  // through here.
  kv_sn_primitive_set_invalidate_hook(opengl ? sn_sview_kiopengl_primitive_invalidate : nullptr);
  c.epx = present(KI_MODULE_EPX) ? KiDriverFindFromName(kEpxDriver) : nullptr;
  // The table is published in one assignment after the groups are complete. Anything added to c
  // below this line would not reach the views.
  m->calls = c;
  KvShaderTableEntryInfo entry{};
  // The flag is only ever set here, so a later update that finds the entry does not clear it.
  if (kv_sn_shade_get_entry_info(kLastPlainBackground, &entry) != KI_STATUS_OK) m->flags |= KV_SN_SVIEW_NO_TABLE_409;
  return KI_STATUS_OK;
}
