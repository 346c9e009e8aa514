/*
** The OpenGL device module (116, "kiogldrv"): its entry, its record, its
** controls and call-backs, each from one table. One process-wide record,
** made at initialise and freed at terminate (which destroys every context
** and pixel format). Controls are stored as given, their type unchecked.
** The functions are call-backs only: none is offered to bytecode, since
** they hand out GL contexts, windows and entry points.
*/
#include <dlfcn.h>

#include <new>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/status.h"
#include "opengl/device/ogldrv_private.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Owned here. Either null or a complete record whose platform is allocated too, so code that finds
// it non-null may follow `platform` without a second test.
kv_od_vars *g_od = nullptr;
KtStatus g_init_status = KI_STATUS_REFUSED;  // before the first initialise and after terminate

// A function and not a pointer, because the constant tables below outlive each record: they ask
// for the current one, which is null outside initialise and terminate.
void *od_record() noexcept { return g_od; }

// Stands in when the driver offers no interrupt check, so `check_interrupt` can be called without
// a null test.
KtStatus od_no_interrupt() noexcept { return KI_STATUS_OK; }

KtStatus kv_od_init_module() noexcept;
// Keeps the answer as well as returning it, so that `od_init_status` can still tell a failed
// initialise (no record, a failure status) from one never attempted (no record,
// KI_STATUS_REFUSED).
KtStatus od_initialise() noexcept { return g_init_status = kv_od_init_module(); }

KtStatus kv_od_init_module() noexcept {
  // A second initialise with no terminate between them fails and leaves the live record, with its
  // contexts and settings, untouched.
  if (g_od) return KI_STATUS_FAIL;
  void *block = KiAllocate(sizeof(kv_od_vars));
  if (!block) return KI_STATUS_FAIL;
  // Both blocks are allocated before `g_od` is set, so running out of memory leaves the module
  // uninitialised and nothing to undo but the first block.
  void *platform = KiAllocate(sizeof(KtOGLDrvPlatform));
  if (!platform) {
    KiDeallocate(block);
    return KI_STATUS_FAIL | KI_STATUS_NO_MEMORY;
  }
  // Value-initialised: every field not set below starts null, zero or false. Terminate relies on
  // it for the image and the Cg handle, which it releases only when non-null. KiDeallocate runs no
  // destructor, so a new member that owns something must be released by hand in terminate.
  g_od = new (block) kv_od_vars{};
  g_od->platform = new (platform) KtOGLDrvPlatform{};
  g_od->platform->back_end = KI_OGLDRV_BACK_END_2;
  g_od->double_buffer = KI_TRUE;
  g_od->share_contexts = KI_TRUE;
  g_od->reserved_05 = KI_TRUE;
  g_od->reserved_06 = 1;
  g_od->check_interrupt = od_no_interrupt;
  return KI_STATUS_OK;
}

KtStatus kv_od_update_module() noexcept {
  if (!g_od) return KI_STATUS_OK;
  auto f = reinterpret_cast<KtStatus (*)() noexcept>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT));
  g_od->check_interrupt = f ? f : od_no_interrupt;
  return KI_STATUS_OK;
}

KtStatus kv_od_term_module() noexcept {
  if (!g_od) return KI_STATUS_OK;
  // Contexts go first, while the record is still reachable through `kv_od` and the platform still
  // holds the pixel-format array that leads to them.
  kv_od_clean_contexts();
  // After the contexts, since a context for an image target points at its image without owning it.
  if (g_od->offscreen_image) KiImageDestroy(g_od->offscreen_image);
  // Entry points handed out by KvOGLDrvCgDLLGetFunction must not be called after this. The path
  // goes too, so the application must set it again after the next initialise.
  if (g_od->cg_library) dlclose(g_od->cg_library);
  KiDeallocate(g_od->cg_path);
  // Before the record, which holds the only pointer to it.
  KiDeallocate(g_od->platform);
  KiDeallocate(g_od);
  // Without this the next initialise would be refused and `kv_od` would hand out freed memory.
  g_od = nullptr;
  g_init_status = KI_STATUS_REFUSED;
  return KI_STATUS_OK;
}

// The selected back end lives in the platform record.
KtStatus back_end_get(const void *record, KtData *cell) noexcept {
  // Own get and set functions are needed because the value lies behind the `platform` pointer, not
  // in a field of kv_od_vars that a table row could name.
  cell->type = KI_TYPE_ENUM;
  cell->value.n32 = static_cast<const kv_od_vars *>(record)->platform->back_end;
  return KI_STATUS_OK;
}
// Changes the selection only; existing formats keep their own number. A parked pixel buffer whose
// format says 2, for instance, is not taken back while 1 is selected, as `of_kind` compares the
// two.
KtStatus back_end_set(void *record, const KtData *cell) noexcept {
  static_cast<kv_od_vars *>(record)->platform->back_end = cell->value.n32;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_MODE, KI_TYPE_ENUM, kv_od_vars, mode),
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_DOUBLE_BUFFER, KI_TYPE_BOOLEAN, kv_od_vars, double_buffer),
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_SOFTWARE_RENDERER, KI_TYPE_BOOLEAN, kv_od_vars, software_renderer),
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_SHARE_CONTEXTS, KI_TYPE_BOOLEAN, kv_od_vars, share_contexts),
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_RESERVED_05, KI_TYPE_BOOLEAN, kv_od_vars, reserved_05),
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_RESERVED_06, KI_TYPE_NAT32, kv_od_vars, reserved_06),
    KV_CONTROL_RULES(KI_CONTROL_OGLDRV_BACK_END, KI_TYPE_ENUM, back_end_get, back_end_set),
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_RESERVED_08, KI_TYPE_BOOLEAN, kv_od_vars, reserved_08),
    KV_CONTROL_FIELD(KI_CONTROL_OGLDRV_RESERVED_400, KI_TYPE_BOOLEAN, kv_od_vars, reserved_400),
};
const KvControlTable kControlTable = {
    .rows = kControls, .record = od_record, .unknown = kOdUnsupported, .any_payload = true,
};

// The test comes before the table is used, because the row functions, such as `back_end_set`,
// dereference the record unchecked.
KtStatus od_control_set(KtNat32 id, KtData *cell) noexcept {
  if (!g_od) return KI_STATUS_MODULE_NOT_INITIALISED;
  return kv_control_set_answer(kControlTable, id, cell);
}
KtStatus od_control_get(KtNat32 id, KtData *cell) noexcept {
  if (!g_od) return KI_STATUS_MODULE_NOT_INITIALISED;
  return kv_control_get_answer(kControlTable, id, cell);
}

// The forwarders of call-backs 0x740006-0x74000B.
KtStatus kv_ogldrv_window_initialise(void *window, void *format) noexcept { return KiOGLDrvWindowInitialise(window, format); }
KtStatus kv_ogldrv_window_set_current(void *window) noexcept { return KiOGLDrvWindowSetCurrent(window); }
KtStatus kv_ogldrv_window_terminate(void *window) noexcept { return KiOGLDrvWindowTerminate(window); }
KtStatus kv_ogldrv_image_initialise(KtImage *image, void *format) noexcept { return KiOGLDrvImageInitialise(image, format); }
KtStatus kv_ogldrv_image_set_current(KtImage *image) noexcept { return KiOGLDrvImageSetCurrent(image); }
KtStatus kv_ogldrv_image_terminate(KtImage *image) noexcept { return KiOGLDrvImageTerminate(image); }

// The six window and image operations appear twice, through the forwarders under the _FN
// identifiers and directly under the plain ones; a change of signature has to reach both.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_SET_DIRTY_AREA, kv_od_set_dirty_area),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_BLIT_DIB, kv_od_blit_dib),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_WINDOW_INITIALISE_FN, kv_ogldrv_window_initialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_WINDOW_SET_CURRENT_FN, kv_ogldrv_window_set_current),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_WINDOW_TERMINATE_FN, kv_ogldrv_window_terminate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_INITIALISE_FN, kv_ogldrv_image_initialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_SET_CURRENT_FN, kv_ogldrv_image_set_current),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_TERMINATE_FN, kv_ogldrv_image_terminate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_CREATE, KiOGLDrvGLDeviceCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_DESTROY, KiOGLDrvGLDeviceDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_SET_ARG, KiOGLDrvGLDeviceSetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_GET_ARG, KiOGLDrvGLDeviceGetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_INITIALISE, KiOGLDrvGLDeviceInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_TERMINATE, KiOGLDrvGLDeviceTerminate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_GET_CURRENT, KiOGLDrvGLDeviceGetCurrent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_GL_DEVICE_SET_CURRENT, KiOGLDrvGLDeviceSetCurrent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_TERMINATE, KiOGLDrvImageTerminate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_SET_CURRENT, KiOGLDrvImageSetCurrent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_INITIALISE, KiOGLDrvImageInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_WINDOW_TERMINATE, KiOGLDrvWindowTerminate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_WINDOW_SET_CURRENT, KiOGLDrvWindowSetCurrent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_WINDOW_INITIALISE, KiOGLDrvWindowInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_TARGET_SET_CURRENT, KiOGLDrvTargetSetCurrent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_TARGET_GET_CURRENT, KiOGLDrvTargetGetCurrent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_CONTEXT_GET_POSITION, KiOGLDrvContextGetPosition),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_CONTEXT_GET_DATA, KiOGLDrvContextGetData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_EXTENSION_GET_FUNCTION, KiOGLDrvExtensionGetFunction),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_EXTENSION_QUERY, KiOGLDrvExtensionQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_SWAP_BUFFERS, KiOGLDrvSwapBuffers),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_END, KiOGLDrvImageEnd),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_IMAGE_BEGIN, KiOGLDrvImageBegin),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_CONTEXT_GET_CURRENT_ID, KiOGLDrvContextGetCurrentID),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_RELEASE_STATE, KiOGLDrvReleaseState),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OGLDRV_INITIALISE_STATE, KiOGLDrvInitialiseState),
};
// Pointers the application installs. They start null and are lost with the record at terminate, so
// they must be installed again after each initialise. A caller tests first, as
// KvOGLDrvPbufferDestroy does with `context_destroyed`.
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_OGLDRV_INTERACTION_PENDING, kv_od_vars, interaction_pending),
    KV_SLOT(KI_CALL_BACK_OGLDRV_SEND_TIMER_EVENT, kv_od_vars, send_timer_event),
    KV_SLOT(KI_CALL_BACK_OGLDRV_ON_TIMER_EVENT, kv_od_vars, on_timer_event),
    KV_SLOT(KI_CALL_BACK_OGLDRV_APPLICATION_C, kv_od_vars, application_c),
    KV_SLOT(KI_CALL_BACK_OGLDRV_APPLICATION_D, kv_od_vars, application_d),
    KV_SLOT(KI_CALL_BACK_OGLDRV_APPLICATION_E, kv_od_vars, application_e),
    KV_SLOT(KI_CALL_BACK_OGLDRV_CONTEXT_DESTROYED, kv_od_vars, context_destroyed),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions, .slots = kSlots, .record = od_record};

}  // namespace

extern "C" KtStatus KiOGLDrvCallBack(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer(kCallBacks, mode, id, cell);
}

namespace {

const KtModuleDescriptor kDeviceModule = {
    .id = KI_MODULE_INTERACTIVE, .name = "kiogldrv",
    .control_set = od_control_set, .control_get = od_control_get,
    .initialise = od_initialise, .terminate = kv_od_term_module, .update = kv_od_update_module,
    .call_back = KiOGLDrvCallBack,
};

}  // namespace

// Ask again after a terminate: a pointer kept across it is dangling.
kv_od_vars *kv_od() noexcept { return g_od; }

KtStatus od_init_status() noexcept { return g_init_status; }

// The last call wins; areas are not merged. After (0, 0, 10, 10) and then (5, 5, 20, 20) the
// record holds 5, 5, 20, 20. Corners are stored unordered and unclipped.
KtStatus kv_od_set_dirty_area(KtInt32 x0, KtInt32 y0, KtInt32 x1, KtInt32 y1) noexcept {
  if (!g_od) return KI_STATUS_FAIL;
  g_od->dirty[0] = x0, g_od->dirty[1] = y0, g_od->dirty[2] = x1, g_od->dirty[3] = y1;
  // Tells an area that was set from the four zeros a new record starts with.
  g_od->dirty_flag = KI_TRUE;
  return KI_STATUS_OK;
}

// Draws nothing: it reports diagnostic 1165 as a warning and fails, with or without a record.
KtStatus kv_od_blit_dib() noexcept {
  kv_od_diagnostic(KI_STATUS_WARNING, kOdDiagBlit);
  return KI_STATUS_FAIL;
}

extern "C" KtStatus KiEntryOGLDrv(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kDeviceModule, query, answer);
}
