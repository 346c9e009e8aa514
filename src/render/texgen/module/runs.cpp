/*
** The bake run and the undo run over the scene's primitive list. A bake
** takes the list in order, or with a primitive limit the largest
** primitives first; it stops at the first failing primitive, leaving the
** ones before it replaced. An undo walks the list once, remembering each
** node once (an undo may remove it).
*/
#include <vector>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "render/texgen/texgen_private.h"

namespace {

constexpr double kLargestVolume = 1e8;  // volumes above this are never picked

double bounds_volume(KtPrim p) noexcept {
  KtFloat b[6];
  if (KI_FAILED(KiPrimitiveGetBounds(p, b))) return 0;
  double v = 1;
  for (int k = 0; k < 3; ++k) {
    const double e = double(b[2 * k + 1]) - b[2 * k];
    v *= e == 0 ? 1 : e;
  }
  return v;
}

bool limit_reached(const KtTexGenState &s) noexcept { return s.limit && s.baked_count >= s.limit; }

// One primitive: baked when it qualifies; true to go on.
bool bake_node(KtTexGenState &s, KtPrimRef node, KtTexGenNormal **normals, KtStatus &status) noexcept {
  s.normals_refused = KI_FALSE;
  if (!kv_tx_process_this_pref(node, normals)) {
    // Out of memory is a failure of the run, not a primitive that does not qualify.
    if (s.normals_refused) status = KI_STATUS_FATAL_NO_MEMORY;
    return !s.normals_refused;
  }
  status = kv_tx_generate_output_prim_simple(node, *normals);
  if (KI_FAILED(status)) return false;
  ++s.baked_count;
  return !limit_reached(s);
}

}  // namespace

KtStatus kv_tx_execute_texgen_simple() noexcept {
  KtTexGenState &s = *kv_tx_state();
  KtPrimRef list = KiPrimitiveListGet();
  if (!list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!s.driver) {
    kv_tx_diagnostic_begin(KI_SEVERITY_ERROR, KV_TX_MSG_NO_DRIVER);
    KiDiagnosticEnd();
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  if (limit_reached(s)) return KI_STATUS_OK;
  KtTexGenNormal *normals = nullptr;
  KtStatus status = KI_STATUS_OK;
  // The nodes as they stand now: a bake appends pieces, which are not walked.
  std::vector<KtPrimRef> nodes;
  std::vector<bool> picked;
  try {
    KtPrimRef n = list;
    do nodes.push_back(n), n = n->next; while (n != list);
    picked.assign(nodes.size(), false);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  if (!s.limit || s.list_order) {
    for (KtPrimRef node : nodes)
      if (!bake_node(s, node, &normals, status)) break;
  } else {
    for (size_t round = 0; round < 2 * nodes.size(); ++round) {
      size_t best = nodes.size();
      double best_volume = -1;
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (picked[i]) continue;
        const double v = bounds_volume(nodes[i]->primitive);
        if (v > kLargestVolume || v <= best_volume) continue;  // ties keep the first
        best = i, best_volume = v;
      }
      if (best == nodes.size()) break;
      picked[best] = true;
      if (!bake_node(s, nodes[best], &normals, status)) break;
    }
  }
  kv_tx_release_normals(&normals);
  return status | KiPrimitiveListSet(KiPrimitiveListGet());
}

KtStatus kv_tx_execute_texgen_undo() noexcept {
  KtTexGenState &s = *kv_tx_state();
  KtPrimRef list = KiPrimitiveListGet();
  if (!list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Every node present at the start, once: an undo frees only the node
  // it removes, and walking to the first node again would miss the last
  // ones when the first was a piece that went.
  std::vector<KtPrimRef> nodes;
  try {
    KtPrimRef n = list;
    do nodes.push_back(n), n = n->next; while (n != list);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KtStatus status = KI_STATUS_OK;
  for (KtPrimRef node : nodes) {
    KtInt32 changed = 0;
    status = kv_tx_prim_undo_texgen(node, &changed);
    if (KI_FAILED(status)) break;
  }
  if (!KI_FAILED(status) && s.discard) {
    kv_tx_diagnostic_begin(KI_STATUS_WARNING, KV_TX_MSG_UNDO_DISCARDED);
    KiDiagnosticEnd();
    status = KI_STATUS_WARNING;
  }
  if (s.not_undoable) {
    kv_tx_diagnostic_begin(KI_STATUS_WARNING, KV_TX_MSG_NOT_UNDOABLE);
    KiDiagnosticNat32(s.not_undoable);
    KiDiagnosticEnd();
  }
  KtStatus purge = KiFreeListPurge(s.states);
  s.file_counter = s.baked_count = s.not_undoable = 0;
  KiDeallocate(s.current_file);
  s.current_file = nullptr;
  return status | purge | KiPrimitiveListSet(KiPrimitiveListGet());
}
