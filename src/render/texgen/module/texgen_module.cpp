/*
** The texture-baking module (102, "kitexgen"): its entry, the module record
** (made cleared at initialise with the stated defaults, freed at
** terminate), the controls from one table, the property that marks baked
** primitives with its free list of bake-state records, the executes, the
** bytecode binding (values only) and the diagnostics helper. One thread
** drives the module at a time.
*/
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/texgen.h"
#include "render/texgen/texgen_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/text_copy.h"

KtStatus kv_tx_entry_for_bytecode(KtNat32 query, KtData *answer) noexcept;

namespace {

KtTexGenState *g_state = nullptr;

constexpr KtNat32 kBuildTime = KI_TEXGEN_BUILD_TIME;
constexpr const char *kDefaultBaseName = "tex/text";
// The drivers a bake writes through by default, the first registered wins.
constexpr const char *kDefaultDrivers[] = {"kidrvkvi", "kidrvtif", "kidrvtga", "kidrvps",
                                           "kidrvbmp", "kidrvjpg", "kidrvpng"};

void *module_record() noexcept { return g_state; }

KtStatus set_base_name(void *record, const KtData *cell) noexcept {
  auto *s = static_cast<KtTexGenState *>(record);
  if (!cell->value.str) return KI_STATUS_BAD_ARGUMENT;
  char *copy = kv_ss_text_copy(cell->value.str);
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  KiDeallocate(s->base_name);
  s->base_name = copy;
  return KI_STATUS_OK;
}

// Pointers and texts are never bytecode's to set (the table's rule): a
// program cannot pick the driver or the path files are written to.
const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_TEXEL_SIZE, KI_TYPE_FLOAT, KtTexGenState, texel_size),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_MAXIMUM_SIZE, KI_TYPE_FLOAT, KtTexGenState, maximum_size),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_LIMIT, KI_TYPE_NAT32, KtTexGenState, limit),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_SQUARE, KI_TYPE_BOOLEAN, KtTexGenState, square),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_POWER_OF_TWO, KI_TYPE_BOOLEAN, KtTexGenState, power_of_two),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_DRIVER, KI_TYPE_GENERIC_PTR, KtTexGenState, driver),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_LIST_ORDER, KI_TYPE_BOOLEAN, KtTexGenState, list_order),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_DISCARD, KI_TYPE_BOOLEAN, KtTexGenState, discard),
    KV_CONTROL_RULE_SET(KI_CONTROL_TEXGEN_BASE_NAME, KI_TYPE_STRING, KtTexGenState, base_name, set_base_name),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_RESERVED, KI_TYPE_FLOAT, KtTexGenState, reserved),
    KV_CONTROL_FIELD(KI_CONTROL_TEXGEN_MINIMUM_PIXELS, KI_TYPE_NAT32, KtTexGenState, minimum_pixels),
};
const KvControlTable kControls = {.rows = kControlRows, .record = module_record, .unknown = KI_STATUS_FAIL};

KtStatus tx_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_from<kControls>(id, cell); }
KtStatus tx_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_from<kControls>(id, cell); }

const KvFunctionRow kFunctions[] = {
    KV_BYTECODE_ONLY(KiEntryTexGen, kv_tx_entry_for_bytecode, kCall),
};

// The property's call-backs. A copy of a primitive gets a record of its
// own: sharing one would leave the other copies pointing at a record an
// undo gives back. The copy holds no source (only one node may put a
// source back) and bakes as a textured primitive whose source is gone.
KtTexGenPrimState **stored_at(void *record, KtInt32 offset) noexcept {
  return reinterpret_cast<KtTexGenPrimState **>(static_cast<char *>(record) + offset);
}
extern "C" KtStatus tx_prop_default(KtPrim, KtData *cell) noexcept {
  static KtTexGenPrimState *const none = nullptr;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = const_cast<KtTexGenPrimState **>(&none);
  return KI_STATUS_OK;
}
extern "C" KtStatus tx_prop_copy(KtPrim, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 from_at,
                                 KtInt32 to_at) noexcept {
  if (!to || to_at < 0) return KI_STATUS_OK;
  KtTexGenPrimState *const *source = from && from_at >= 0 ? stored_at(from, from_at) : nullptr;
  KtTexGenPrimState *copy = nullptr;
  if (source && *source && g_state) {
    copy = static_cast<KtTexGenPrimState *>(KiFreeListAllocate(g_state->states));
    if (!copy) {
      *stored_at(to, to_at) = nullptr;
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    const KtNat32 state = (*source)->state;
    *copy = {nullptr, state == KI_TEXGEN_HOLDS_SOURCE ? KI_TEXGEN_BAKED : state};
  }
  *stored_at(to, to_at) = copy;
  return KI_STATUS_OK;
}
extern "C" KtStatus tx_prop_destroy(KtPrim p, void *, KtNat32, KtNat32) noexcept {
  // After terminate the free list and its pages are gone with the module.
  if (!g_state) return KI_STATUS_OK;
  KtTexGenPrimState *r = kv_tx_prim_state(p);
  return r ? KiFreeListDeallocate(g_state->states, r) : KI_STATUS_OK;
}

KtStatus declare_property(KtTexGenState &s) noexcept {
  char name[40];
  std::snprintf(name, sizeof name, "kitexgen:%s:%d", "prim_state", int(KI_PROP_PRIM_TEXGEN_STATE));
  s.property = KiPrimitiveDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1);
  if (s.property != KI_PROP_PRIM_TEXGEN_STATE) return KI_STATUS_TEXGEN_FAILED;
  KtStatus status = KiPropertySetCallBack(s.property, KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(tx_prop_default));
  status |= KiPropertySetCallBack(s.property, KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(tx_prop_copy));
  status |= KiPropertySetCallBack(s.property, KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(tx_prop_destroy));
  if (KI_FAILED(status)) return KI_STATUS_TEXGEN_FAILED;
  s.states = KiFreeListCreate(KI_FREE_LIST_TEXGEN_STATES, sizeof(KtTexGenPrimState));
  return s.states ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

void destroy_state() noexcept {
  if (!g_state) return;
  if (g_state->states) KiFreeListDestroy(g_state->states);
  KiDeallocate(g_state->base_name);
  KiDeallocate(g_state->current_file);
  KiDeallocate(g_state->output_directory);
  KiDeallocate(g_state);
  g_state = nullptr;
}

KtStatus tx_entry_terminate() noexcept {
  destroy_state();
  return KI_STATUS_OK;
}

KtStatus tx_entry_initialise() noexcept {
  if (g_state) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtTexGenState));
  if (!block) return KI_STATUS_ERROR_BAD_ARGUMENT;
  g_state = new (block) KtTexGenState{};
  KtTexGenState &s = *g_state;
  s.minimum_pixels = 100, s.reserved = 0.25f;
  s.vert_world_offset = s.vert_next_offset = -1;  // no layout walked yet
  s.polygon_index = KI_TRUE;
  for (const char *name : kDefaultDrivers)
    if ((s.driver = KiDriverFindFromName(name))) break;
  s.startup_driver = KiDriverGet();
  s.base_name = kv_ss_text_copy(kDefaultBaseName);
  KtStatus status = s.base_name ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
  if (!KI_FAILED(status)) status |= KiTexGenSetOutputDirectory(nullptr);
  if (!KI_FAILED(status)) status |= declare_property(s);
  if (KI_FAILED(status)) destroy_state();  // nothing half made stays
  return status;
}

// "KiEntryTexGen" bound once through the machine's registration call-back.
KtStatus kv_tx_register_vm_stubs() noexcept {
  return g_state ? kv_functions_register_once(g_state->bindings_registered, kFunctions) : KI_STATUS_OK;
}

KtStatus tx_entry_update() noexcept { return kv_tx_register_vm_stubs(); }

KtStatus tx_entry_exec(KtNat32 id) noexcept {
  if (!g_state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (id) {
    case KI_EXECUTE_TEXGEN_BAKE: return kv_tx_execute_texgen_simple();
    case KI_EXECUTE_TEXGEN_NOTHING: return KI_STATUS_OK;
    case KI_EXECUTE_TEXGEN_UNDO: return kv_tx_execute_texgen_undo();
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

const KtModuleDescriptor kTexGenModule = {
    .id = KI_MODULE_TEXGEN, .name = "kitexgen", .version = KV_SS_VERSION_8_3_8_1, .build_time = kBuildTime,
    .multithreaded = true, .control_set = tx_entry_control_set, .control_get = tx_entry_control_get,
    .initialise = tx_entry_initialise, .execute = tx_entry_exec, .terminate = tx_entry_terminate,
    .update = tx_entry_update,
};

}  // namespace

KtTexGenState *kv_tx_state() noexcept { return g_state; }

void kv_tx_diagnostic_begin(KtStatus severity, KtInt32 number) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_TEXGEN);
}

KtStatus kv_tx_entry_for_bytecode(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryTexGen, query, answer);
}

extern "C" KtStatus KiEntryTexGen(KtNat32 query, KtData *out) noexcept {
  return kv_ss_module_answer(kTexGenModule, query, out);
}

extern "C" KtStatus KiTexGenSetOutputDirectory(const char *path) noexcept {
  if (!g_state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  char here[PATH_MAX];
  if (!path) {
    if (!getcwd(here, sizeof here)) return KI_STATUS_ERROR_BAD_ARGUMENT;
    path = here;
  }
  if (!*path) return KI_STATUS_BAD_ARGUMENT;
  char *copy = kv_ss_text_copy(path);
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  KiDeallocate(g_state->output_directory);
  g_state->output_directory = copy;
  return KI_STATUS_OK;
}
