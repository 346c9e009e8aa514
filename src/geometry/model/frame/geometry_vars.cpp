/*
** The geometry module's variables record and per-thread geometry context
** (context slot 2), and the functions fetched from other modules at every
** update.
**
** The record is made by the first start step and freed by the last stop
** step; its locks are std::mutex and std::recursive_mutex members, and
** the module reads it through the inline kv_pg_module(). Thread copies of
** the context share the parent's contents registry, except on the workers
** of the surfaces module's faceting, which start registries of their own
** and hand them back when their context is destroyed.
*/
#include <new>

#include "geometry/model/interp/interp_private.h"
#include "geometry/model/model_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/interfaces_ids.h"
#include "ki/memory.h"
#include "ki/multi_thread_ids.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/transform_ids.h"
#include "ki/view_ids.h"

namespace {

// The whole record is zeroed first, so the pair cache starts empty and every pointer null; only
// then are the fields set whose default is not zero. The default normal becomes (0, 0, 1). copy is
// 1 for a thread's context and 0 for the master.
void context_defaults(KtGeometryContext *c, KtNat32 copy) noexcept {
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->copy = copy;
  c->default_normal[2] = 1.0f;
  c->one = 1;
}

// A failed query counts as not faceting, so such a thread shares its parent's registry.
bool in_faceting() noexcept {
  KtNat32 execute = 0;
  return KiExecuteGet(&execute) == KI_STATUS_OK && execute == KI_EXECUTE_SURFACE_FACETING;
}

// Nothing but the registry comes from the source. The pair cache in particular starts empty: each
// context frees its own, and a copied pointer would be freed twice.
KtStatus context_copy(void *source, void **slot) noexcept {
  auto *from = static_cast<KtGeometryContext *>(source);
  auto *c = static_cast<KtGeometryContext *>(KiAllocate(sizeof(KtGeometryContext)));
  *slot = c;
  // A thread without its own context would work on the master's, shared by
  // every thread: the copy fails instead.
  if (!c) return KI_STATUS_NO_MEMORY;
  context_defaults(c, 1);
  KvPgRegistry &r = c->registry;
  const KvPgRegistry &p = from->registry;
  // Both kinds of copy remember the heads the parent works on, which may be the master's or those
  // of a faceting worker.
  r.parent_contents = p.contents;
  for (KtNat32 k = 0; k < kKvPgKinds; ++k) r.parent_entities[k] = p.entities[k];
  if (in_faceting()) {  // a worker of the faceting: layouts of its own
    // The heads lie inside this very record and start empty from the zeroing. The record must
    // therefore stay at its address, which context_destroy also compares against to tell an own
    // registry from a shared one.
    r.contents = &r.own_contents;
    for (KtNat32 k = 0; k < kKvPgKinds; ++k) r.entities[k] = &r.own_entities[k];
  } else {
    r.contents = p.contents;
    for (KtNat32 k = 0; k < kKvPgKinds; ++k) r.entities[k] = p.entities[k];
  }
  return KI_STATUS_OK;
}

KtStatus context_destroy(void *context) noexcept {
  auto *c = static_cast<KtGeometryContext *>(context);
  if (!c) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // Only a registry of the context's own is handed back; shared heads belong to another context
  // and are left alone. A failure here is kept in the status but does not stop the release of the
  // pair table and the record.
  if (c->registry.contents == &c->registry.own_contents) status |= kv_pg_destroy_thread_contents(&c->registry);
  kv_pg_pair_cache_release(c);
  KiDeallocate(c);
  return status;
}

}  // namespace

// Null before kv_pg_init_vars() and after kv_pg_term_vars(). Both test it, so a repeated start or
// stop does nothing and returns OK.
kv_pg_vars *kv_pg_vars_record = nullptr;

// A thread without a context in the slot gets the master; null comes back only when the module has
// no record either.
KtGeometryContext *kv_pg_context() noexcept {
  auto *c = static_cast<KtGeometryContext *>(KiContext(KI_MODULE_GEOMETRY));
  return c ? c : kv_pg_vars_record ? &kv_pg_vars_record->master : nullptr;
}

// Each call overwrites every pointer below, so one that another module has changed is picked up at
// the next update. The status is OK whatever the lookups give and does not tell whether a
// call-back was found.
KtStatus kv_pg_update_vars() noexcept {
  if (!kv_pg_vars_record) return KI_STATUS_OK;
  KvPgFetched &f = kv_pg_vars_record->fetched;
  f.is_farming = KvCallBackAs<KtBoolean (*)()>(KI_CALL_BACK_MULTI_THREAD_FARMING);
  // Looked up under the same id that in_faceting() compares the running execute with.
  f.expand_surface = KiCallBackGet(KI_EXECUTE_SURFACE_FACETING);
  f.transform_point = KiCallBackGet(KI_CALL_BACK_TRANSFORM_POINT);
  f.transform_normal = KiCallBackGet(KI_CALL_BACK_TRANSFORM_NORMAL);
  f.transform_bounds = KiCallBackGet(KI_CALL_BACK_TRANSFORM_BOUNDS);
  f.transform_copy = KiCallBackGet(KI_CALL_BACK_TRANSFORM_COPY);
  f.transform_destroy = KiCallBackGet(KI_CALL_BACK_TRANSFORM_DESTROY);
  f.transform_concatenate = KiCallBackGet(KI_CALL_BACK_TRANSFORM_CONCATENATE);
  f.primitive_set_transform = KiCallBackGet(KI_CALL_BACK_PRIMITIVE_SET_TRANSFORM);
  f.primitive_get_transform = KiCallBackGet(KI_CALL_BACK_PRIMITIVE_GET_TRANSFORM);
  f.transform_get_type = KiCallBackGet(KI_CALL_BACK_TRANSFORM_GET_TYPE);
  f.transform_update = KiCallBackGet(KI_CALL_BACK_TRANSFORM_UPDATE);
  f.requires_uv_globals = KiCallBackGet(KI_CALL_BACK_SHADING_REQUIRES_UV_GLOBALS);
  f.primitive_set_material = KiCallBackGet(KI_CALL_BACK_SHADING_PRIMITIVE_SET_MATERIAL);
  f.primitive_set_texture_space = KiCallBackGet(KI_CALL_BACK_SHADING_PRIMITIVE_SET_TEXTURE_SPACE);
  f.shader_reset = KiCallBackGet(KI_CALL_BACK_SHADERDB_RESET);
  f.shader_execute_entry = KiCallBackGet(KI_CALL_BACK_SHADERDB_EXECUTE_ENTRY);
  f.shader_get_predefined_arg = KiCallBackGet(KI_CALL_BACK_SHADERDB_GET_PREDEFINED_ARG);
  f.shader_set_arg = KiCallBackGet(KI_CALL_BACK_SHADERDB_SET_ARG);
  f.shader_destroy = KiCallBackGet(KI_CALL_BACK_SHADERDB_DESTROY);
  f.primitive_set_interface = KiCallBackGet(KI_CALL_BACK_INTERFACES_PRIMITIVE_SET);
  f.primitive_get_interface = KiCallBackGet(KI_CALL_BACK_INTERFACES_PRIMITIVE_GET);
  f.transform_create = KiCallBackGet(KI_CALL_BACK_TRANSFORM_CREATE);
  f.transform_scale = KiCallBackGet(KI_CALL_BACK_TRANSFORM_SCALE);
  f.transform_rotate_axis = KiCallBackGet(KI_CALL_BACK_TRANSFORM_ROTATE_AXIS);
  f.transform_rotate_matrix = KiCallBackGet(KI_CALL_BACK_TRANSFORM_ROTATE_MATRIX);
  f.transform_translate = KiCallBackGet(KI_CALL_BACK_TRANSFORM_TRANSLATE);
  f.view_evaluate = KiCallBackGet(KI_CALL_BACK_VIEW_EVALUATE);
  f.view_param_get = KiCallBackGet(KI_CALL_BACK_VIEW_PARAM_GET);
  f.view_world_to_screen = KiCallBackGet(KI_CALL_BACK_VIEW_PROJECT_WORLD_TO_SCREEN);
  return KI_STATUS_OK;
}

KtStatus kv_pg_init_vars() noexcept {
  if (kv_pg_vars_record) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(kv_pg_vars));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memset(block, 0, sizeof(kv_pg_vars));
  // The mutex members need construction, so the record is built in place on the allocated block.
  // Its counterpart is the explicit destructor call followed by KiDeallocate, never delete.
  kv_pg_vars_record = new (block) kv_pg_vars();
  kv_pg_vars &v = *kv_pg_vars_record;
  v.plane_tolerance = 1e-15;
  v.edge_tolerance = 1e-4;
  v.normal_angle = 80.0;
  v.normal_flags = 1;
  v.expansion_flags = 0x1400;
  v.contract_geometry = 1;
  v.write_mode = 2;
  v.tag_counter = 1;
  // This must come before the registry is set, since it zeroes the whole context. The master's
  // heads are those of the record, not its own_contents, so it never looks like a faceting worker.
  context_defaults(&v.master, 0);
  v.master.registry.contents = &v.contents_head;
  for (KtNat32 k = 0; k < kKvPgKinds; ++k) v.master.registry.entities[k] = &v.entity_heads[k];
  // The registry is complete by now because context_copy reads the heads from the context it
  // copies. On failure the record is taken down again and the pointer cleared, so that a later
  // start can try afresh.
  KtStatus status = KiContextRegister(KI_MODULE_GEOMETRY, &v.master, context_copy, context_destroy, nullptr);
  if (KI_FAILED(status)) {
    kv_pg_vars_record->~kv_pg_vars();
    KiDeallocate(kv_pg_vars_record);
    kv_pg_vars_record = nullptr;
    return status;
  }
  // The fetch comes last because it does nothing while there is no record.
  return kv_pg_update_vars();
}

KtStatus kv_pg_term_vars() noexcept {
  if (!kv_pg_vars_record) return KI_STATUS_OK;
  // The registered master context lies inside the record, so it is unregistered before the memory
  // goes. The record is freed even when that fails, and the failure is returned.
  KtStatus status = KiContextUnregister(KI_MODULE_GEOMETRY);
  kv_pg_vars_record->~kv_pg_vars();
  KiDeallocate(kv_pg_vars_record);
  kv_pg_vars_record = nullptr;
  return status;
}

// Begin and end are paired within one call; the two variants below put their numbers between them,
// in argument order.
void kv_pg_diagnostic(KtStatus status, KtInt32 number) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_GEOMETRY);
  KiDiagnosticEnd();
}

void kv_pg_diagnostic_nat(KtStatus status, KtInt32 number, KtNat32 a) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_GEOMETRY);
  KiDiagnosticNat32(a);
  KiDiagnosticEnd();
}

void kv_pg_diagnostic_nat2(KtStatus status, KtInt32 number, KtNat32 a, KtNat32 b) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_GEOMETRY);
  KiDiagnosticNat32(a);
  KiDiagnosticNat32(b);
  KiDiagnosticEnd();
}
