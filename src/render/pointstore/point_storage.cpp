/*
** The point-storage module (161, "kiptstor") and the "point oct tree"
** interface. The module keeps one record a thread (context 161) holding
** the driver's check-interrupt function and the global status word; it
** reads neither. The interface writes the node capacity and bounds of an
** octree of points into the settings record of 32-bit words that its
** user hands it as "interface data": that pointer is set by native code
** only, and the uniforms write nothing without it.
**
** Registered at start-up (main thread); the context functions run where
** the context module calls them.
*/
#include <cstring>
#include <iterator>
#include <new>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/point_storage.h"
#include "ki/point_storage_ids.h"
#include "ki/shader_kit.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "system/kit/module_descriptor.h"

namespace {

// Start-up runs the descriptor's initialise entry, which creates the master record and registers
// it with the copy, delete and update callbacks. The copy callback makes further records, and the
// module's update entry re-reads the pointers in the record KiContext returns. Termination frees
// the master and unregisters the context. The octree interface shares no state with this: its
// uniforms entry does all its work on the record behind "interface data", and its shading entry
// does nothing.
constexpr KtNat32 kBuildTime = KI_POINT_STORAGE_BUILD_TIME;

using KvPrCheckFunc = KtStatus (*)();

struct kv_pr_type_vars {
  KvPrCheckFunc interrupt_check;
  // Borrowed, like the function above: deleting a record frees the record alone. Null when the
  // control query failed.
  KtStatus *status_word;
};

// Doubles as the "initialised" flag: init and term set and clear it, and while it is null update
// does nothing.
kv_pr_type_vars *g_master = nullptr;

// Overwrites both fields whatever they held, so a failed status query leaves null rather than a
// stale pointer.
void refresh(kv_pr_type_vars *v) noexcept {
  KtData d{};
  v->status_word = KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d) == KI_STATUS_OK
                       ? static_cast<KtStatus *>(d.value.ptr)
                       : nullptr;
  v->interrupt_check = reinterpret_cast<KvPrCheckFunc>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT));
}

// The block comes from KiAllocate, so it must go back through KiDeallocate, not delete. Both
// fields start null.
kv_pr_type_vars *allocate() noexcept {
  void *block = KiAllocate(sizeof(kv_pr_type_vars));
  return block ? new (block) kv_pr_type_vars{} : nullptr;
}

// The slot is nulled before the allocation, so a caller that gets KI_STATUS_NO_MEMORY finds null
// there. The refresh follows the copy, so the new record ends with the current pointers, not the
// source's.
KtStatus pr_contx_copy(void *source, void **slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = nullptr;
  kv_pr_type_vars *v = allocate();
  if (!v) return KI_STATUS_NO_MEMORY;
  if (source) *v = *static_cast<const kv_pr_type_vars *>(source);
  refresh(v);
  *slot = v;
  return KI_STATUS_OK;
}

KtStatus pr_contx_delete(void *context) noexcept {
  // The master belongs to init and term; freeing it here would leave g_master dangling.
  if (context && context != g_master) KiDeallocate(context);
  return KI_STATUS_OK;
}

KtStatus pr_contx_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_pr_update_vars() noexcept {
  if (auto *v = g_master ? static_cast<kv_pr_type_vars *>(KiContext(KI_MODULE_POINT_STORAGE)) : nullptr) refresh(v);
  return KI_STATUS_OK;
}

KtStatus kv_pr_init_vars() noexcept {
  // A repeated call keeps the existing master and registers nothing.
  if (g_master) return KI_STATUS_OK;
  kv_pr_type_vars *v = allocate();
  if (!v) return KI_STATUS_NO_MEMORY;
  g_master = v;
  const KtStatus status = KiContextRegister(KI_MODULE_POINT_STORAGE, v, pr_contx_copy, pr_contx_delete, pr_contx_update);
  if (status) {
    // Undone in full, so a later init starts afresh and term has nothing to free.
    g_master = nullptr;
    KiDeallocate(v);
    return status;
  }
  refresh(v);
  return KI_STATUS_OK;
}

KtStatus kv_pr_term_vars() noexcept {
  // Makes term harmless after a failed init or a second call.
  if (!g_master) return KI_STATUS_OK;
  KiDeallocate(g_master);
  g_master = nullptr;
  return KiContextUnregister(KI_MODULE_POINT_STORAGE);
}

KtStatus no_controls(KtNat32, KtData *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus no_execute(KtNat32) noexcept { return KI_STATUS_UNKNOWN_ID; }
KtStatus no_call_backs(KtNat32, KtNat32, KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
const char *no_process(KtNat32) noexcept { return nullptr; }
KtStatus nothing() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kPointStorageModule = {
    .id = KI_MODULE_POINT_STORAGE, .name = "kiptstor", .build_time = kBuildTime,
    .control_set = no_controls, .control_get = no_controls,
    .initialise = kv_pr_init_vars, .execute = no_execute, .terminate = kv_pr_term_vars,
    .update = kv_pr_update_vars, .call_back = no_call_backs,
    .process_name = no_process, .pre_terminate = nothing,
};

// ---- "point oct tree" ----

constexpr KtVersion kV = KI_POINT_STORAGE_VERSION_7_6;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// The uniforms entry finds these by name through kArg, so a renamed parameter must be renamed
// there too.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "max points per node", Nat(0), kV, 58),
    Local(kLocal, "use scene bounds", Bool(true), kV, 59),
    Local(kLocal, "bounds", Null(KI_TYPE_BOUNDS), kV, 60),
    Local(kPredef, "interface data", Null(KI_TYPE_POINTER), kV, 13),
};
constexpr ParamIndices kArg{kParams};

// The record's flag word decides which way the bounds travel: non-zero copies them from record to
// parameter, zero fills the record from the scene or the parameter.
KtStatus oct_tree_uniforms(KtShaderData *d) noexcept {
  if (!d || d->arg_count < std::size(kParams)) return KI_STATUS_OK;
  auto *words = ArgPointer<KtNat32>(*d, kArg("interface data"));
  if (!words) return KI_STATUS_OK;
  // Written ahead of the flag test, so a new capacity reaches the record even when its bounds are
  // kept.
  words[KI_POINT_OCT_TREE_CAPACITY_WORD] = ArgNat(*d, kArg("max points per node"));
  // The offset counts 32-bit words, not bytes: the six floats fill the bounds word and the five
  // after it.
  auto *record_bounds = reinterpret_cast<KtFloat *>(words + KI_POINT_OCT_TREE_BOUNDS_WORD);
  // A reference, because the flag branch writes back into the parameter itself.
  KtData &bounds = ArgCell(*d, kArg("bounds"));
  static_assert(sizeof bounds.value >= 6 * sizeof(KtFloat), "six floats in a cell");
  // With the flag set, "use scene bounds" is not consulted.
  if (words[KI_POINT_OCT_TREE_FLAG_WORD]) {
    std::memcpy(bounds.value.f, record_bounds, 6 * sizeof(KtFloat));  // show the bounds in use
    return KI_STATUS_OK;
  }
  if (ArgBool(*d, kArg("use scene bounds"))) return KiBoundsGet(record_bounds);  // an empty scene leaves them
  std::memcpy(record_bounds, bounds.value.f, 6 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

constexpr KtNat32 kFeatures[] = {100};

const ShaderSpec kSpec = {
    .user_name = "point oct tree",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = NothingToShade, .uniforms = oct_tree_uniforms},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(point_oct_tree_interface, kSpec)
KtStatus kvs_point_oct_tree_interface() noexcept { return RegisterShader(KV_SHADER(point_oct_tree_interface)); }

extern "C" KtStatus KiEntryPtStor(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPointStorageModule, query, answer);
}
