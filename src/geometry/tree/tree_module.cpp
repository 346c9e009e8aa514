/*
** The simple-tree module (47, "kitree"): its entry, variables record,
** controls, call-back table and the steps of initialise, terminate and
** update. The record is process-wide; these steps run on the thread that
** starts and stops the system. The functions of other modules the trees
** call are fetched at every update, so a module installed or taken away
** later is seen at the next one; the update also binds the module's
** functions (function_list.inc) to bytecode until that succeeds.
*/
#include <new>

#include "geometry/tree/tree_private.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream_ids.h"
#include "ki/transform_ids.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = 0x8039303u;
constexpr KtNat32 kBuildTime = 0x50AB84BFu;

// Null while the module is down; the entry steps below use that as their test of whether it is up.
kv_tr_vars *g_vars = nullptr;

KtStatus tr_entry_term() noexcept;

// Both later steps run even if the first fails, and their statuses are OR-ed. A failure tears down
// only what this call started: if the module was already up, its record stays.
KtStatus tr_entry_init() noexcept {
  const bool was_up = g_vars != nullptr;
  KtStatus status = kv_tr_init_vars();
  if (!g_vars) return status;
  status |= kv_tr_init_dbase();
  status |= kv_tr_init_tree();
  if (KI_FAILED(status) && !was_up) {
    tr_entry_term();  // nothing stops a module whose start failed
    return status;
  }
  kvs_treemask_colour();  // the shaders are the database's: their statuses are not the module's
  kvs_treemasktrans_transparency();
  return status;
}

// Undoes the start in reverse. Trees go before the database because their records unlink from its
// types, and the variables go last because both other steps read them. A failing step does not
// stop the next.
KtStatus tr_entry_term() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  KtStatus status = kv_tr_term_tree();
  status |= kv_tr_term_dbase();
  return status | kv_tr_term_vars();
}

KtStatus tr_entry_update() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  // The variables come first, so the steps after this one see the functions just fetched.
  KtStatus status = kv_tr_update_vars();
  status |= kv_tr_update_tree();
  return status | kv_tr_register_vm_stubs();
}

// The tables below are constant but the record comes and goes, so they hold this function and not
// the pointer.
void *module_record() noexcept { return g_vars; }

// The path goes through its own setter instead of being written to the field as the other control
// is.
KtStatus set_path(void *, const KtData *cell) noexcept { return kv_tr_set_tree_path(cell->value.str); }

// `path` has a set function, whereas `empirical` is named as a plain field; `kv_tr_create_cbk` and
// `make_quad` read it directly.
const KvControlRow kControlRows[] = {
    kv_control_document(KV_CONTROL_RULE_SET(KI_CONTROL_SIMPLE_TREE_PATH, KI_TYPE_STRING, kv_tr_vars, path, set_path)),
    KV_CONTROL_FIELD(KI_CONTROL_SIMPLE_TREE_EMPIRICAL, KI_TYPE_BOOLEAN, kv_tr_vars, empirical),
};
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = module_record,
    .unknown = KI_STATUS_FAIL,
};

KtStatus tr_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_from<kControls>(id, cell); }
KtStatus tr_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_from<kControls>(id, cell); }

// One list serves two uses: the call-back table here and, through `kv_tr_functions`, the bytecode
// bindings. A row added to the list appears in both.
const KvFunctionRow kFunctions[] = {
#include "geometry/tree/function_list.inc"
};
// Unknown ids answer a bad argument here, unlike the control table, which answers a plain failure.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .record = module_record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

const KtModuleDescriptor kTreeModule = {
    .id = KI_MODULE_SIMPLE_TREE,
    .name = "kitree",
    .version = kVersion,
    .build_time = kBuildTime,
    .control_set = tr_entry_control_set,
    .control_get = tr_entry_control_get,
    .initialise = tr_entry_init,
    .terminate = tr_entry_term,
    .update = tr_entry_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

// Null before the start and after the end, so code that can run outside that span must test the
// result.
kv_tr_vars *kv_tr_module() noexcept { return g_vars; }

// The span views a static array and stays valid while the module is down.
std::span<const KvFunctionRow> kv_tr_functions() noexcept { return kFunctions; }

// Does nothing when the record exists, so a repeated start keeps the controls and fetched
// functions it holds.
KtStatus kv_tr_init_vars() noexcept {
  if (g_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(kv_tr_vars));
  if (!block) return KI_STATUS_FATAL_NO_MEMORY;
  // Constructed in place in a block from `KiAllocate`, with its members value-initialised.
  // `kv_tr_term_vars` must therefore call the destructor itself and return the block with
  // `KiDeallocate`, not `delete`.
  g_vars = new (block) kv_tr_vars{};
  return KI_STATUS_OK;
}

KtStatus kv_tr_term_vars() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  g_vars->~kv_tr_vars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

// Needs the record to exist; `tr_entry_update` checks that. Refreshes every pointer at each
// update, so do not keep copies of them across one. The tree code tests many of these for null
// before calling, as the module that provides one may be absent.
KtStatus kv_tr_update_vars() noexcept {
  KvTrFetched &f = g_vars->f;
  KvCallBackInto(f.material_create, kKvTrMaterialCreate);
  KvCallBackInto(f.material_destroy, kKvTrMaterialDestroy);
  KvCallBackInto(f.material_hold, kKvTrMaterialHold);
  KvCallBackInto(f.material_release, kKvTrMaterialRelease);
  KvCallBackInto(f.material_set_shader, kKvTrMaterialSetShader);
  KvCallBackInto(f.material_set_by_prototype, kKvTrMaterialByPrototype);
  KvCallBackInto(f.prim_set_material, kKvTrPrimSetMaterial);
  KvCallBackInto(f.prim_set_texture_space, kKvTrPrimSetTextureSpace);
  KvCallBackInto(f.texture_read, kKvTrTextureRead);
  KvCallBackInto(f.texture_destroy, kKvTrTextureDestroy);
  KvCallBackInto(f.texture_sample_point, kKvTrTextureSamplePoint);
  KvCallBackInto(f.transform_create, KI_CALL_BACK_TRANSFORM_CREATE);
  KvCallBackInto(f.transform_assign, KI_CALL_BACK_TRANSFORM_ASSIGN);
  KvCallBackInto(f.transform_scale, KI_CALL_BACK_TRANSFORM_SCALE);
  KvCallBackInto(f.transform_rotate_axis, KI_CALL_BACK_TRANSFORM_ROTATE_AXIS);
  KvCallBackInto(f.transform_translate, KI_CALL_BACK_TRANSFORM_TRANSLATE);
  KvCallBackInto(f.transform_point, KI_CALL_BACK_TRANSFORM_POINT);
  KvCallBackInto(f.transform_vector, KI_CALL_BACK_TRANSFORM_VECTOR);
  KvCallBackInto(f.transform_bounds, KI_CALL_BACK_TRANSFORM_BOUNDS);
  KvCallBackInto(f.prim_get_transform, KI_CALL_BACK_PRIMITIVE_GET_TRANSFORM);
  KvCallBackInto(f.prim_set_transform, KI_CALL_BACK_PRIMITIVE_SET_TRANSFORM);
  KvCallBackInto(f.data_write, KI_CALL_BACK_OBJECT_DATA_WRITE);
  KvCallBackInto(f.data_read, KI_CALL_BACK_OBJECT_DATA_READ);
  KvCallBackInto(f.object_flags, KI_CALL_BACK_OBJECT_GET_FLAGS);
  // Called either way, with whether the archive module is running, so that its stopping is passed
  // on as well as its starting.
  kv_tr_archive_fetch(KiModuleIsInitialised(KI_MODULE_KVAIO, 0) == KI_STATUS_OK);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiEntryTree(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kTreeModule, query, answer);
}
