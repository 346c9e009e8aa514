/*
** The scene-as-script writer's module (59, "kigeoout"): its entry,
** controls, call-backs, life cycle and the run of KiExecute(0x3B0001),
** which writes the scene's geometry and then the sections the caller
** asked for. The record is process-wide and unlocked: one run at a time
** on the caller's thread (see script_private.h).
*/
#include <cinttypes>
#include <iterator>
#include <new>

#include "imaging/exporters/script/script_private.h"
#include "imaging/exporters/text/export_text.h"
#include "ki/analytic_ids.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/faceter_ids.h"
#include "ki/geometry_output.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"




namespace {

// Connects the script writer to the module system and owns its one record, which is null while the
// module is down. Initialise builds the record, update looks up the pointers it borrows from
// elsewhere, and terminate frees it. An execute makes fresh tables and names, writes the geometry,
// then the sections whose bits are set, and drops the tables again. The helpers at the end name
// objects, send text to the record's stream and remember what has been written; they read the same
// record, so their answers differ inside and outside a run.
KtGeometryOutputVars *kv_ge_gv_vars = nullptr;

constexpr KtNat32 kBuildTime = KI_GEOMETRY_OUTPUT_BUILD_TIME;
// Pseudo-addresses: far from zero, 16 apart, as heap blocks would be.
constexpr uint64_t kNameBase = 0x10000u, kNameStep = 0x10u;

void *record() noexcept { return kv_ge_gv_vars; }

// Keeps the three section bits and drops the rest without an error: a caller passing 9 (binary
// 1001) ends up with 1.
KtStatus set_sections(void *r, const KtData *cell) noexcept {
  static_cast<KtGeometryOutputVars *>(r)->sections = cell->value.n32 & 7u;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_OUTPUT_FILE, KI_TYPE_GENERIC_PTR, KtGeometryOutputVars, output),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_OUTPUT_EXPAND, KI_TYPE_BOOLEAN, KtGeometryOutputVars, expand),
    KV_CONTROL_RULE_SET(KI_CONTROL_GEOMETRY_OUTPUT_SECTIONS, KI_TYPE_BITFIELD, KtGeometryOutputVars, sections,
                        set_sections),
};
const KvControlTable kControlTable = {.rows = kControls,
                                      .record = record,
                                      .unknown = KI_STATUS_GEOMETRY_OUTPUT_UNKNOWN_CONTROL,
                                      .read_only = KI_STATUS_GEOMETRY_OUTPUT_UNKNOWN_CONTROL};

KtStatus ge_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControlTable, id, cell); }
KtStatus ge_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kControlTable, id, cell); }

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALLBACK_POLYGON_OUTPUT, KiPolygonOutput),
    KV_CALL_BACK_ONLY(KI_CALLBACK_PRIMITIVE_OUTPUT, KiPrimitiveOutput),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions};

KtStatus ge_entry_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(kCallBacks, mode, id, cell);
}

// The looked-up neighbours: the current driver's interrupt check, the
// global status word and the implicit-surface query (null without module 19).
KtStatus kv_ge_update_vars() noexcept {
  KtGeometryOutputVars *v = kv_ge_gv_vars;
  if (!v) return KI_STATUS_OK;
  v->interrupt_check = reinterpret_cast<KvGeInterruptCheck>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT));
  KtData d{};
  // The control hands back the address of the word, not its value, so writes through status_word
  // reach the shared word itself. If the control fails, the helpers treat the interrupt bit as
  // clear.
  v->status_word = KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d) == KI_STATUS_OK
                       ? static_cast<KtNat32 *>(d.value.ptr) : nullptr;
  v->surface_query = reinterpret_cast<KvGeSurfaceQuery>(KiCallBackGet(KI_CALL_BACK_IMP_QUERY));
  return KI_STATUS_OK;
}

// Also undoes an initialise that stopped halfway. The record was built with placement new, so its
// destructor is called by hand, before the block goes back, to release the string and maps inside
// it. Clearing the global makes a second call do nothing.
KtStatus kv_ge_term_vars() noexcept {
  KtGeometryOutputVars *v = kv_ge_gv_vars;
  if (!v) return KI_STATUS_OK;
  for (KvGeSet *&t : v->tables) delete t, t = nullptr;
  KiDeallocate(v->line_buffer);
  v->~KtGeometryOutputVars();
  KiDeallocate(v);
  kv_ge_gv_vars = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_ge_init_vars() noexcept {
  // A repeated initialise keeps the present record with its settings.
  if (kv_ge_gv_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtGeometryOutputVars));
  if (!block) return KI_STATUS_GEOMETRY_OUTPUT_NO_MEMORY;
  auto *v = new (block) KtGeometryOutputVars{};
  // The global is set before the buffer is allocated because kv_ge_term_vars works on the global
  // and would not find the block otherwise.
  kv_ge_gv_vars = v;
  v->line_buffer = static_cast<char *>(KiAllocate(kGeLineBufferSize));
  if (!v->line_buffer) {
    kv_ge_term_vars();
    return KI_STATUS_GEOMETRY_OUTPUT_NO_MEMORY;
  }
  return kv_ge_update_vars();
}

// Nulling the pointers matters as much as the delete: kv_ge_in and kv_ge_store take a null table
// to mean that no run is active.
void destroy_tables(KtGeometryOutputVars *v) noexcept {
  for (KvGeSet *&t : v->tables) delete t, t = nullptr;
}

// Fresh tables and names, and the material a new primitive gets.
KtStatus kv_ge_pre_exec(KtGeometryOutputVars *v) noexcept {
  destroy_tables(v);
  // Restarts the numbering at kNameBase, so the names do not depend on earlier runs or
  // single-primitive calls.
  v->names.clear();
  for (KvGeSet *&t : v->tables) {
    t = new (std::nothrow) KvGeSet;
    // Tables made so far stay in place; kv_ge_exec goes on to kv_ge_post_exec, which deletes them.
    if (!t) return KI_STATUS_NO_MEMORY;
    t->reserve(500);
  }
  KtStatus status = KI_STATUS_OK;
  // A throwaway polygon primitive shows which material new primitives start with. The material
  // sections compare against this pointer to leave that material out of the script.
  if (KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_POLYGON)) {
    v->default_material = KiPrimitiveGetMaterial(p);
    status |= KiPrimitiveDestroy(p);
  }
  return status;
}

KtStatus kv_ge_post_exec(KtGeometryOutputVars *v) noexcept {
  destroy_tables(v);
  return KI_STATUS_OK;
}

// The null tests allow a call when expansion stopped with one list or neither made. Both pointers
// are nulled afterwards so that a later run cannot release the same lists twice.
void release_expansion(KtGeometryOutputVars *v, KtStatus &status) noexcept {
  if (v->expanded_list) status |= KiPrimitiveReferenceDestroy(v->expanded_list, 0);
  if (v->temporary_list) status |= KiPrimitiveReferenceDestroy(v->temporary_list, 1);
  v->expanded_list = v->temporary_list = nullptr;
}

KtStatus kv_ge_geometry(KtGeometryOutputVars *v) noexcept {
  KtStatus status = KI_STATUS_OK;
  v->scene_list = KiPrimitiveListGet();
  if (!v->scene_list) return status;
  KtPrimRef list = v->scene_list;
  if (v->expand) {
    const KtStatus e = kv_ge_expand_pref(v->scene_list);
    if (e & KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED) {
      release_expansion(v, status);
      return status | e;
    }
    list = v->expanded_list;
    if (!list) {
      release_expansion(v, status);
      return status;
    }
  }
  // Data lines in the later sections fill the script variable adv, so it has to be created before
  // them.
  status |= kv_ge_out("adv = KiDataCreate\n");
  status |= kv_ge_out("\n\n#\n# Create Geometry\n#\n\n\n");
  // Output starts at the node after the list handle, and the closing KiPrimitiveListSet names that
  // same node.
  KtPrimRef head = list->next;
  status |= kv_ge_output_pref(head);
  status |= kv_ge_out("\nKiPrimitiveListSet " + kv_ge_ptr_to_str(head) + " \n");
  if (v->expand) release_expansion(v, status);
  return status;
}

// The status word is cleared first so that an interrupt bit left by an earlier run is not taken
// for a new one. Geometry precedes the sections because binding lines refer to primitives by name.
// An unknown id still reaches kv_ge_post_exec, since the tables exist by then.
KtStatus kv_ge_exec(KtNat32 id) noexcept {
  KtGeometryOutputVars *v = kv_ge_gv_vars;
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  kv_ge_clear_status_word();
  KtStatus status = kv_ge_pre_exec(v);
  if (id != KI_EXECUTE_GEOMETRY_OUTPUT) {
    status |= KI_STATUS_GEOMETRY_OUTPUT_UNKNOWN_EXECUTE;
  } else {
    status |= kv_ge_geometry(v);
    if (v->sections & KI_GEOMETRY_OUTPUT_SECTION_MATERIALS) status |= kv_ge_materials_section();
    if (v->sections & KI_GEOMETRY_OUTPUT_SECTION_LIGHTS) status |= kv_ge_lights_section();
    if (v->sections & KI_GEOMETRY_OUTPUT_SECTION_SCENE) status |= kv_ge_scene_section();
  }
  return status | kv_ge_post_exec(v);
}

KtStatus ge_entry_execute(KtNat32 id) noexcept { return kv_ge_exec(id); }
KtStatus ge_entry_initialise() noexcept { return kv_ge_init_vars(); }
KtStatus ge_entry_terminate() noexcept { return kv_ge_term_vars(); }
KtStatus ge_entry_update() noexcept { return kv_ge_update_vars(); }

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_GEOMETRY_OUTPUT, .name = "kigeoout", .banner = "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4",
    .version = KV_SS_VERSION_8_3_8_1, .build_time = kBuildTime,
    .control_set = ge_entry_control_set, .control_get = ge_entry_control_get,
    .initialise = ge_entry_initialise, .execute = ge_entry_execute, .terminate = ge_entry_terminate,
    .update = ge_entry_update, .call_back = ge_entry_call_back,
};

}  // namespace

KtGeometryOutputVars *kv_ge_vars() noexcept { return kv_ge_gv_vars; }

// A pointer keeps its first name until the next run clears the map, so lines written far apart
// agree. Null, or any pointer while the module is down, gives address 0. The trailing blank lets
// callers join names without a separator.
std::string kv_ge_ptr_to_str(const void *p) {
  uint64_t address = 0;
  if (p) {
    if (KtGeometryOutputVars *v = kv_ge_gv_vars) {
      auto [at, added] = v->names.try_emplace(p, 0);
      // The new entry is already counted, hence size() - 1: the first object gets 0x10000 and the
      // second 0x10010.
      if (added) at->second = kNameBase + kNameStep * (v->names.size() - 1);
      address = at->second;
    }
  }
  char hex[24];
  const int n = std::snprintf(hex, sizeof hex, "%" PRIx64, address);
  std::string name = "P";
  // Digits go in from last to first, so 0x10010 becomes "P01001x0 ".
  for (int i = n - 1; i >= 0; --i) name += hex[i];
  name += "x0 ";
  return name;
}

KtStatus kv_ge_output_string(const char *text, FILE *stream) noexcept { return kv_ex_output(stream, text); }

KtStatus kv_ge_out(const std::string &text) noexcept {
  return kv_ge_output_string(text.c_str(), kv_ge_gv_vars ? kv_ge_gv_vars->output : nullptr);
}

void kv_ge_clear_status_word() noexcept {
  if (kv_ge_gv_vars && kv_ge_gv_vars->status_word) *kv_ge_gv_vars->status_word = 0;
}

bool kv_ge_interrupted() noexcept {
  return kv_ge_gv_vars && kv_ge_gv_vars->status_word &&
         (*kv_ge_gv_vars->status_word & KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED);
}

// A non-zero answer from the driver's check means stop. The bit is also ORed into the global word,
// keeping its other bits, so that kv_ge_interrupted sees the stop later without asking the driver
// again.
KtStatus kv_ge_check_interrupt() noexcept {
  KtGeometryOutputVars *v = kv_ge_gv_vars;
  if (!v || !v->interrupt_check || !v->interrupt_check()) return KI_STATUS_OK;
  if (v->status_word) *v->status_word |= KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED;
  return KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED;
}

bool kv_ge_in(KvGeTable t, const void *obj) noexcept {
  KtGeometryOutputVars *v = kv_ge_gv_vars;
  return v && v->tables[t] && v->tables[t]->count(obj);
}

// Also answers true when there is no table or the insert throws, so a caller that tests the answer
// writes the object, perhaps twice, rather than leaving it out.
bool kv_ge_store(KvGeTable t, const void *obj) noexcept {
  KtGeometryOutputVars *v = kv_ge_gv_vars;
  if (!v || !v->tables[t]) return true;
  try {
    return v->tables[t]->insert(obj).second;
  } catch (...) {
    return true;
  }
}

// Called outside a run, it finds no tables, so nothing is remembered from one call to the next. A
// null primitive or a module that is down counts as success with nothing written.
KtStatus KiPrimitiveOutput(KtPrim primitive) noexcept {
  kv_ge_clear_status_word();
  if (!primitive || !kv_ge_gv_vars) return KI_STATUS_OK;
  try {
    return kv_ge_prim_output(primitive);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

KtStatus KiPolygonOutput(KtPrim primitive, KtPoly polygon) noexcept {
  kv_ge_clear_status_word();
  if (!primitive || !kv_ge_gv_vars) return KI_STATUS_OK;
  try {
    return kv_ge_prim_poly_output(primitive, polygon);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

KtStatus KiEntryGeometryOutput(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
