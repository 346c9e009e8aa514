// What the targets on the real geometry model share with their seed maker:
// the engine brought up with the geometry module itself (no fake, no
// stand-in), a procedural class "Fuzz:number" whose data is one number
// stored in both forms, so that "ProcClass" and "procclass" inputs reach a
// class's own readers, and the release of everything one read handed out.
// A read group or instance does not own its members, and a list does not
// own its primitives: the release gathers every primitive reachable from
// what was read and destroys each once, composites before their members.
// The programs that include this link the engine with the geometry module
// and never the fake.
#ifndef VELUM_FUZZ_MODEL_H
#define VELUM_FUZZ_MODEL_H

#include <cstddef>
#include <set>
#include <vector>

#include "fuzz_engine.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/kva_text.h"

namespace velum_fuzz {

inline constexpr const char *kNumberClass = "Fuzz:number";

inline KtStatus NumberDestroy(KtPrim, void *data) {
  delete static_cast<KtNat32 *>(data);
  return 0;
}

inline KtStatus NumberArchiveWrite(KtPrim, void *data, KcWriter *writer, KcTagAttributes *) {
  KtData cell{};
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = data ? *static_cast<KtNat32 *>(data) : 0;
  return KvKVAInterpreterWrite(KtNat32(KvKVADataTypeGetTag(KI_TYPE_NAT32)), writer, 0, 0, &cell);
}

inline KtStatus NumberArchiveRead(KtPrim, void **slot, KtKVAChild *child) {
  const auto *cell = child ? static_cast<const KtData *>(child->object) : nullptr;
  if (!cell || cell->type != KI_TYPE_NAT32) return KI_STATUS_FAIL;
  *slot = new KtNat32(cell->value.n32);
  return 0;
}

inline KtStatus NumberStreamWrite(KtPrim, void *data, void *stream) {
  KtNat32 n = data ? *static_cast<KtNat32 *>(data) : 0;
  return KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &n, static_cast<_KtStream *>(stream));
}

inline KtStatus NumberStreamRead(KtPrim, void **slot, void *stream) {
  KtNat32 n = 0;
  const KtStatus status = KiDataObjectRead(KI_DATA_OBJECT_NAT32, &n, static_cast<_KtStream *>(stream));
  if (status) return status;
  *slot = new KtNat32(n);
  return 0;
}

inline void *NumberCopy(KtPrim, void *data) { return data ? new KtNat32(*static_cast<KtNat32 *>(data)) : nullptr; }

// The class, made once for each engine bring-up (its registry goes with the engine).
inline KtProceduralClass *NumberClass() {
  if (KtProceduralClass *known = KvProceduralClassFind(kNumberClass)) return known;
  KtProceduralClass *c = KiProceduralClassCreate();
  if (!c || KiProceduralClassSetName(c, kNumberClass) != 0) std::abort();
  const struct {
    KtNat32 slot;
    void *function;
  } slots[] = {{KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(&NumberDestroy)},
               {KI_PROCEDURAL_SLOT_COPY, reinterpret_cast<void *>(&NumberCopy)},
               {KI_PROCEDURAL_SLOT_ARCHIVE_WRITE, reinterpret_cast<void *>(&NumberArchiveWrite)},
               {KI_PROCEDURAL_SLOT_ARCHIVE_READ, reinterpret_cast<void *>(&NumberArchiveRead)},
               {KI_PROCEDURAL_SLOT_STREAM_WRITE, reinterpret_cast<void *>(&NumberStreamWrite)},
               {KI_PROCEDURAL_SLOT_STREAM_READ, reinterpret_cast<void *>(&NumberStreamRead)}};
  for (const auto &s : slots) KiProceduralClassSetCallBack(c, s.slot, s.function);
  return c;
}

// The shared engine, here with the real geometry model, and the test class.
inline void ModelUp() {
  EngineUp();
  NumberClass();
}

// The primitives of a list, in list order (a list is a ring entered at its last node).
inline void ListPrimitives(KtPrimRef list, std::vector<KtPrim> *out, size_t limit) {
  for (KtPrimRef n = list ? list->next : nullptr; n && out->size() < limit; n = n->next) {
    if (n->primitive) out->push_back(n->primitive);
    if (n == list) break;
  }
}

// Every primitive reachable from roots through members, at most limit of
// them, each once, in the order found (so composites come first).
inline std::vector<KtPrim> Reachable(const std::vector<KtPrim> &roots, size_t limit = 1u << 16) {
  std::vector<KtPrim> found;
  std::set<KtPrim> seen;
  std::vector<KtPrim> next = roots;
  for (size_t at = 0; at < next.size() && found.size() < limit; ++at) {
    KtPrim p = next[at];
    if (!p || !seen.insert(p).second) continue;
    found.push_back(p);
    KtData cell{};
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) == 0 && cell.value.ptr)
      ListPrimitives(*static_cast<KtPrimRef *>(cell.value.ptr), &next, limit);
  }
  return found;
}

// Destroys what Reachable found from roots.
inline void Release(const std::vector<KtPrim> &roots) {
  for (KtPrim p : Reachable(roots)) KiPrimitiveDestroy(p);
}

}  // namespace velum_fuzz

#endif
