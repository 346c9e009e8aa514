/*
** The scene-as-script writer's private header (module 59, "kigeoout",
** internal prefix kv_ge_): its one process-wide record and the writers its
** sections share. A run walks the scene on the caller's thread and writes
** one text at a time through kv_ge_output_string; nothing here is locked,
** so one run or single-primitive call at a time.
**
** Objects are named by pseudo-addresses handed out in meeting order from a
** fixed base ("P" + the reversed hex digits + "x0 ", the textual shape of
** a reversed " %pP"), so a script never holds a heap address and the same
** scene gives the same text in every process. A run starts the numbering
** afresh; calls outside a run continue it.
** C++ only; included by the writer's own files.
*/
#ifndef KV_GE_SCRIPT_PRIVATE_H
#define KV_GE_SCRIPT_PRIVATE_H

#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ki/geometry.h"
#include "ki/geometry_output_ids.h"
#include "ki/handles.h"
#include "ki/types.h"

using KvGeInterruptCheck = KtStatus (*)();
using KvGeSurfaceQuery = KtStatus (*)(KtPrim, KtInt32, KtData *);
using KvGeSet = std::unordered_set<const void *>;

// Property offsets of the contents last examined; -1 where absent.
struct KvGeOffsets {
  KtContents contents = nullptr;
  KtInt32 poly_vrefs = -1, poly_next = -1;  // 514, 516
  KtInt32 world = -1, next = -1, screen = -1, colour = -1, normal = -1;  // 1025-1028, 1030
};

// The written tables of a run, in order.
enum KvGeTable { kGePrims, kGeLists, kGeMaterials, kGeShaders, kGeBindings, kGeUnsupported, kGeTables };

struct KtGeometryOutputVars {
  FILE *output = nullptr;     // KI_CONTROL_GEOMETRY_OUTPUT_FILE
  KtBoolean expand = KI_FALSE;
  KtNat32 sections = 0;       // 3 bits
  char *line_buffer = nullptr;  // the 1024 bytes the record is made with; lines assemble in `line`
  KtPrimRef scene_list = nullptr, expanded_list = nullptr, temporary_list = nullptr;
  KtMaterial default_material = nullptr;
  KvGeOffsets offsets;
  KvGeInterruptCheck interrupt_check = nullptr;
  KtNat32 *status_word = nullptr;
  KvGeSet *tables[kGeTables] = {};  // only during a run
  KvGeSurfaceQuery surface_query = nullptr;
  // Beside the stated fields:
  std::string line;                                      // the line being assembled
  std::unordered_map<const void *, uint64_t> names;       // object -> pseudo-address
  std::unordered_map<const void *, KtNat32> vertex_index;  // exact vertex numbers of the mesh being written
};

constexpr size_t kGeLineBufferSize = 1024;

// The module record, null while the module is down.
KtGeometryOutputVars *kv_ge_vars() noexcept;

// The name of p, trailing blank included ("P0x0 " for null).
std::string kv_ge_ptr_to_str(const void *p);
KtStatus kv_ge_output_string(const char *text, FILE *stream) noexcept;
KtStatus kv_ge_out(const std::string &text) noexcept;  // to the record's stream
KtStatus kv_ge_check_interrupt() noexcept;
bool kv_ge_interrupted() noexcept;  // bit 0x40 of the global status word
void kv_ge_clear_status_word() noexcept;

// The written tables: whether obj is in table t; store it. Outside a run
// nothing is held and nothing is ever found.
bool kv_ge_in(KvGeTable t, const void *obj) noexcept;
bool kv_ge_store(KvGeTable t, const void *obj) noexcept;  // true when it was not held before

// Geometry (script_geometry.cpp).
KtStatus kv_ge_output_prim(KtPrim primitive) noexcept;
KtStatus kv_ge_output_pref(KtPrimRef node) noexcept;
KtStatus kv_ge_prim_output(KtPrim primitive) noexcept;
KtStatus kv_ge_prim_poly_output(KtPrim primitive, KtPoly polygon) noexcept;
KtStatus kv_ge_expand_pref(KtPrimRef list) noexcept;
KtPrimRef kv_ge_member_list(KtPrim primitive, KtStatus *status) noexcept;  // property 292

// Sections (script_sections.cpp).
KtStatus kv_ge_surface_output(KtPrim primitive, FILE *stream) noexcept;
KtStatus kv_ge_materials_section() noexcept;
KtStatus kv_ge_lights_section() noexcept;
KtStatus kv_ge_scene_section() noexcept;

#endif
