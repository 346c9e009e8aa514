/*
** The standard renderer (module 12, "kirenstd"): the module frame of the
** scan-line framework. Its entry answers, its controls (the interrupt
** settings of the three standard classes, oversampling, pixel format,
** the selector, the ray limits the ray tracers read, the render status
** word), its call-backs (the hooks it holds and the framework's functions)
** and its life cycle: the record, the per-thread "alpha" context, the
** free lists and the three standard classes.
**
** One process-wide record made at initialise and freed at terminate.
** Settings are plain words; a render holds the module lock, so a second
** render waits for the first. Only the "alpha" address is per thread.
*/
#include <cstring>
#include <new>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/transform_ids.h"
#include "render/scanline/scanline_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Despite its type this points at no float: initialise casts a heap cell that holds the address of
// the main thread's alpha, so it takes two steps to reach the value. The cell belongs to this
// module and is freed in terminate.
KtFloat *kv_sr_mt_vars_static = nullptr;  // the main context: the "alpha" address of the main thread

// The control and call-back tables take this function rather than a pointer, because they are
// constants built before the record exists. It answers null before initialise and after terminate.
void *record() noexcept { return kv_sr_record; }

using R = KtStandardRendererVars;

// The thresholds are kept as doubles but travel as floats, so a plain field row would not fit:
// 0.0005 comes back as the nearest float. K is the index into contribution.
template <int K>
KtStatus get_contribution(const void *r, KtData *cell) noexcept {
  *cell = kv_cell_float(KtFloat(static_cast<const R *>(r)->contribution[K]));
  return KI_STATUS_OK;
}
template <int K>
KtStatus set_contribution(void *r, const KtData *cell) noexcept {
  static_cast<R *>(r)->contribution[K] = cell->value.f32;
  return KI_STATUS_OK;
}
// Answers with the address of the word inside the record, not its value, so a reader can poll it.
// The address dies with the record at terminate. The const is cast away because the cell carries a
// plain pointer.
KtStatus get_status_word(const void *r, KtData *cell) noexcept {
  *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &static_cast<R *>(const_cast<void *>(r))->render_status);
  return KI_STATUS_OK;
}
KtStatus ignore(void *, const KtData *) noexcept { return KI_STATUS_OK; }  // setting the word's address does nothing

KtStatus set_oversampling(void *r, const KtData *cell) noexcept {
  const KtNat32 given = cell->value.n32;
  // Clamps to 1..16: 0 becomes 1, 40 becomes 16, 4 stays 4. A value out of range is reported with
  // both numbers, yet the clamped one is stored and the call succeeds.
  const KtNat32 used = given < 1 ? 1 : given > 16 ? 16 : given;
  if (used != given) {
    KiDiagnosticBegin(KI_SEVERITY_ERROR, KV_SR_MSG_BAD_OVERSAMPLING, KI_MODULE_STANDARD_RENDERER);
    KiDiagnosticNat32(given);
    KiDiagnosticNat32(used);
    KiDiagnosticEnd();
  }
  static_cast<R *>(r)->oversampling = used;
  return KI_STATUS_OK;
}

// The format must be stored first, since the quantization step reads it from the record. That step
// also overwrites the converter and filler hooks, so a caller with its own pixel writer or
// background has to install it after setting the format.
KtStatus set_pixel_format(void *r, const KtData *cell) noexcept {
  static_cast<R *>(r)->pixel_format = cell->value.n32;
  kv_sr_image_quantization(*static_cast<R *>(r));
  return KI_STATUS_OK;
}

// A row for word k of an array member: with interrupt and 3 the offset is three words past the
// start of the array. No getter or setter is given, so the word is stored as it comes, without a
// range check.
#define KV_SR_WORD(id, member, k) \
  KvControlRow{id, KI_TYPE_NAT32, offsetof(R, member) + (k) * sizeof(KtNat32), sizeof(KtNat32), nullptr, nullptr, true, true}
// The interrupt words lie in pairs, first then interval, for flat, Gouraud and Phong. The execute
// entry indexes them as 2k and 2k + 1, so this order must not change alone.
const KvControlRow kControls[] = {
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_FLAT_FIRST, interrupt, 0),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_FLAT_INTERVAL, interrupt, 1),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_GOURAUD_FIRST, interrupt, 2),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_GOURAUD_INTERVAL, interrupt, 3),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_PHONG_FIRST, interrupt, 4),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_PHONG_INTERVAL, interrupt, 5),
    KV_CONTROL_RULE_SET(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, R, oversampling, set_oversampling),
    KV_CONTROL_RULE_SET(KI_CONTROL_SCAN_LINE_OUTPUT, KI_TYPE_ENUM, R, pixel_format, set_pixel_format),
    KV_CONTROL_FIELD(KI_CONTROL_STANDARD_RENDERER_SELECTOR, KI_TYPE_ENUM, R, selector),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, depth, 0),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, depth, 1),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, depth, 2),
    KV_SR_WORD(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, depth, 3),
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_TYPE_FLOAT, get_contribution<0>, set_contribution<0>),
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, KI_TYPE_FLOAT, get_contribution<1>, set_contribution<1>),
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_TYPE_FLOAT, get_contribution<2>, set_contribution<2>),
    KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, KI_TYPE_FLOAT, get_contribution<3>,
                     set_contribution<3>),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_STANDARD_RENDERER_MEMORY, KI_TYPE_GENERIC_PTR, get_status_word, ignore)),
};
#undef KV_SR_WORD
// The value word is taken without a type check.
const KvControlTable kControlTable = {
    .rows = kControls, .record = record, .unknown = KI_STATUS_UNKNOWN_ID, .any_payload = true};

// Each slot is a field of the record. Two of them, converter and filler, are rewritten whenever a
// pixel format is applied; an empty ray_ambient is filled again by the next update.
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, R, scan_out),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER, R, converter),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_BACKGROUND, R, filler),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT, R, ray_ambient),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE, R, slice),
    KV_SLOT(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED, R, memory_policy),
};
// The framework's functions, handed out as call-backs only: the module
// binds nothing to bytecode.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_EXECUTE, KiScanLineExecute),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_GET_CONTROL, KiScanLineGetControl),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_SET_CONTROL, KiScanLineSetControl),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_SET_CALL_BACK, KiScanLineSetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_DESTROY_CLASS, KiScanLineDestroyClass),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_CREATE_CLASS, KiScanLineCreateClass),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_CREATE_EDGES, KiScanLineCreateEdges),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_EDGE_REMOVE, KiScanLineEdgeRemove),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_EDGE_REMOVE_LAST, KiScanLineEdgeRemoveLast),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_EDGE_REMOVE_FIRST, KiScanLineEdgeRemoveFirst),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_EDGE_INSERT_AFTER, KiScanLineEdgeInsertAfter),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_EDGE_INSERT_FIRST, KiScanLineEdgeInsertFirst),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_EDGE_INSERT_LAST, KiScanLineEdgeInsertLast),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_POLYGON_REMOVE, KiScanLinePolygonRemove),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_POLYGON_REMOVE_LAST, KiScanLinePolygonRemoveLast),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_POLYGON_REMOVE_FIRST, KiScanLinePolygonRemoveFirst),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_POLYGON_INSERT_AFTER, KiScanLinePolygonInsertAfter),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_POLYGON_INSERT_FIRST, KiScanLinePolygonInsertFirst),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SCAN_LINE_POLYGON_INSERT_LAST, KiScanLinePolygonInsertLast),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RENDER_MEMORY_EXHAUSTED_STOP, KiRenderMemoryExhaustedStop),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RENDER_MEMORY_EXHAUSTED_CONTINUE, KiRenderMemoryExhaustedContinue),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RENDER_MEMORY_EXHAUSTED_RELEASE, KiRenderMemoryExhaustedReleaseAndContinue),
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(kFunctions) == 22);
const KvCallBackTable kCallBacks = {.functions = kFunctions, .slots = kSlots, .record = record};

// The colour of a ray that is not traced further: the ambient light.
KtStatus sr_default_ray_ambient_colour(KtInt32, KtInt32, KtDouble, KtFloat *colour) noexcept {
  return colour ? KiAmbientTerm(colour) : KI_STATUS_BAD_ARGUMENT;
}
// Stands in when no material reset call-back is found, so that material_reset can be called
// without a null test.
KtStatus kv_sr_default_material_reset(KtMaterial) { return 0; }

// Context 12: the address of the thread's "alpha".
KtFloat *thread_alpha() noexcept {
  // Null when the thread has no shader globals; the context cell then holds a null address until
  // an update finds them.
  KtShaderGlobals *g = KiShaderGetGlobals();
  return g ? &g->alpha : nullptr;
}
// The source context is ignored: the new cell gets the alpha address of the thread that runs this
// call, as another thread's address would be wrong here. On failure the slot is left untouched.
KtStatus context_copy(void *, void **slot) {
  auto *c = static_cast<KtFloat **>(KiAllocate(sizeof(KtFloat *)));
  if (!c) return KI_STATUS_NO_MEMORY;
  *c = thread_alpha();
  *slot = c;
  return 0;
}
KtStatus context_delete(void *c) {
  KiDeallocate(c);
  return 0;
}
// Looks the address up again in place, so the cell itself keeps its address.
KtStatus context_update(void *c) {
  if (c) *static_cast<KtFloat **>(c) = thread_alpha();
  return 0;
}

KtStatus update() noexcept {
  R *v = kv_sr_record;
  if (!v) return 0;
  // Filled only when empty, so a hook set through the call-back table survives later updates.
  if (!v->ray_ambient) v->ray_ambient = reinterpret_cast<void *>(&sr_default_ray_ambient_colour);
  // The shading core brings each material's shaders up to date before its polygons are shaded.
  auto reset = reinterpret_cast<KvSrMaterialResetFunc>(KiCallBackGet(KI_CALL_BACK_SHADING_MATERIAL_RESET));
  // Unlike the ray hook, this and the bounds function are looked up afresh at each update, so they
  // follow modules that come or go.
  v->material_reset = reset ? reset : kv_sr_default_material_reset;
  auto bounds = reinterpret_cast<KvSrBoundsFunc>(KiCallBackGet(KI_CALL_BACK_TRANSFORM_BOUNDS));
  v->bounds_transform = bounds ? bounds : default_transform_bounds;
  KtData word{};
  // When the control cannot be read, the pointer from an earlier update stays.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) v->global_status = static_cast<KtNat32 *>(word.value.ptr);
  v->g = KiShaderGetGlobals();
  // The query answers with a status, so zero means the module is up.
  v->ray_core_up = KiModuleIsInitialised(KI_MODULE_RAY_CORE, 0) == 0;
  return 0;
}

// Declared early because a failed initialise cleans up through it.
KtStatus terminate() noexcept;

KtStatus initialise() noexcept {
  // A second call succeeds and leaves the current settings as they are.
  if (kv_sr_record) return 0;
  void *block = KiAllocate(sizeof(R));
  auto *main_context = static_cast<KtFloat **>(KiAllocate(sizeof(KtFloat *)));
  if (!block || !main_context) {
    KiDeallocate(block), KiDeallocate(main_context);
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(block, 0, sizeof(R));
  R *v = new (block) R;
  // Published before the remaining steps because update and terminate find the record through this
  // pointer and do nothing while it is null.
  kv_sr_record = v;
  *main_context = thread_alpha();
  kv_sr_mt_vars_static = reinterpret_cast<KtFloat *>(main_context);
  KtStatus status = KiContextRegister(KI_MODULE_STANDARD_RENDERER, main_context, context_copy, context_delete,
                                      context_update);
  // The order matters: the normal comes last, so the first 13 entries alone describe the layout
  // without normals.
  const KtNat32 with_normals[14] = {KI_PROP_PRIM_POLYS,    KI_PROP_PRIM_VERTS,    KI_PROP_PRIM_BOUNDS,
                                    KI_PROP_PRIM_TRANSFORM, KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE,
                                    KI_PROP_POLY_VREFS,    KI_PROP_POLY_CLIPPED,  KI_PROP_POLY_NEXT,
                                    517u /* corner count */, KI_PROP_POLY_PLANE,   KI_PROP_VERT_WORLD,
                                    KI_PROP_VERT_SCREEN,   KI_PROP_VERT_NORMAL};
  v->layout_normals = KiContentsMatch(14, with_normals);
  v->layout_plain = KiContentsMatch(13, with_normals);
  // Without them no polygon can be rendered: a failure where the geometry
  // module is there to make them.
  if ((!v->layout_normals || !v->layout_plain) && KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == 0)
    status |= KI_STATUS_NO_MEMORY;
  v->pixel_format = KI_SCAN_LINE_PIXEL_RGB_NAT8;
  v->selector = KI_EXECUTE_STANDARD_RENDERER_PHONG;
  v->background_untoned = true;
  v->background_factor = 1.0;
  v->progress_kind = 1;
  // An offset of -1 means the property is absent; the Phong span tests for offsets of zero or more
  // before it reads normals or colours.
  v->offsets.world = v->offsets.normal = v->offsets.colour = v->offsets.screen = v->offsets.vnext = -1;
  v->offsets.plane = v->offsets.clipped = v->offsets.pnext = -1;
  for (KtNat32 &d : v->depth) d = 10;
  // The first four are the ones the threshold controls read and write, in the same order; the last
  // two have no control here.
  const KtDouble contributions[6] = {0.05, 0.05, 0.0005, 0.0005, 0.05, 0.05};
  std::memcpy(v->contribution, contributions, sizeof contributions);
  status |= kv_sr_classes_initialise(*v);
  // Gives 1, 10, 1, 10, 1, 10: a first value of 1 and an interval of 10 for each class.
  for (int k = 0; k < 6; ++k) v->interrupt[k] = k % 2 ? 10 : 1;
  v->oversampling = 1;
  // The default format was stored directly, not through its setter, so its converter and filler
  // are installed here.
  kv_sr_image_quantization(*v);
  status |= update();
  // Every step ors its result into status, so one test covers them all. The status returned is
  // that of the failure, not that of the clean-up.
  if (KI_FAILED(status)) {
    terminate();
    return status;
  }
  return status;
}

KtStatus terminate() noexcept {
  R *v = kv_sr_record;
  if (!v) return 0;
  // Runs while the record is still whole: it destroys the classes before the free lists they use,
  // and skips whatever a partial initialise never made.
  KtStatus status = kv_sr_classes_terminate(*v);
  KiDeallocate(v->corners);
  // The context goes before its cell is freed, as the registration was given that cell's address.
  KiContextUnregister(KI_MODULE_STANDARD_RENDERER);
  KiDeallocate(kv_sr_mt_vars_static);
  kv_sr_mt_vars_static = nullptr;
  // The record was built by placement new in a KiAllocate block, so it is destroyed by hand and
  // then given back to the same allocator.
  v->~R();
  KiDeallocate(v);
  kv_sr_record = nullptr;
  return status;
}

KtStatus execute(KtNat32 id) noexcept {
  R *v = kv_sr_record;
  if (v && id >= KI_EXECUTE_STANDARD_RENDERER_FLAT && id <= KI_EXECUTE_STANDARD_RENDERER_PHONG) {
    // Relies on the three ids being consecutive: Phong gives k = 2 and reads words 4 and 5.
    // Copying at each execute lets a control changed since the last render take effect. Other ids
    // go straight on to kv_sr_execute.
    const int k = int(id - KI_EXECUTE_STANDARD_RENDERER_FLAT);
    v->standard[k]->interrupt_first = v->interrupt[2 * k];
    v->standard[k]->interrupt_interval = v->interrupt[2 * k + 1];
  }
  return kv_sr_execute(id);
}

const char *process_name(KtNat32 kind) noexcept {
  switch (kind) {
    case 1: return "Flat";
    case 2: return "Gouraud";
    case 3: return "Phong";
    default: return nullptr;
  }
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_STANDARD_RENDERER, .name = "kirenstd",
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = initialise, .execute = execute, .terminate = terminate, .update = update,
    .call_back = kv_call_back_from<kCallBacks>, .process_name = process_name,
};

}  // namespace

// Applying a pixel format installs its converter and filler.
void kv_sr_image_quantization(KtStandardRendererVars &v) noexcept {
  // The hooks are held as untyped pointers and cast back before use. The Gouraud span compares
  // this field with the converter of the current format: if equal it writes the whole run in one
  // call, otherwise it calls the hook for each pixel.
  v.converter = reinterpret_cast<void *>(kv_sl_converter(v.pixel_format));
  v.filler = reinterpret_cast<void *>(kv_sl_filler(v.pixel_format));
}

// Defined outside the unnamed namespace so that it has external linkage. Non-null only between
// initialise and terminate.
KtStandardRendererVars *kv_sr_record = nullptr;

extern "C" KtStatus KiEntryStandardRenderer(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
