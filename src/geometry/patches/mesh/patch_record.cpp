/*
** The generic patch record that opens every patch kind's record, and the
** calling thread's homogeneous copy of the mesh last asked for. The cache
** matches a patch by address and serial, so a record freed and remade at
** the same address (on any thread) is converted afresh.
*/
#include <atomic>
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

// Process-wide and only counting up: serials are never reused, whatever
// the engine's starts and stops.
std::atomic<uint64_t> g_serial{0};

// The key is cleared together with the buffer, so a later lookup cannot hit on freed memory, and
// the zero capacity makes the next conversion allocate.
void free_cache(KvPtPatchArea &a) noexcept {
  KiDeallocate(a.cmesh);
  a.cmesh = nullptr;
  a.cmesh_capacity = 0;
  a.cmesh_patch = nullptr;
  a.cmesh_serial = 0;
}

}  // namespace

// fetch_add returns the old value, so the first serial is 1 and the 0 of an empty cache belongs to
// no record. Relaxed order is enough because only uniqueness matters.
uint64_t kv_pt_next_serial() noexcept { return g_serial.fetch_add(1, std::memory_order_relaxed) + 1; }

// Fills the record with one use and a fresh serial, and hands it the points: KvDestroyPatch will
// release them. The type and both counts are kept in 16 bits, so they must be below 65536.
extern "C" void KvInitPatch(KtPatch *patch, KtNat32 type, KtNat32 flags, KtNat32 nu, KtNat32 nv,
                            void *points) noexcept {
  patch->type = static_cast<KtNat16>(type);
  patch->flags = static_cast<KtNat16>(flags & 0xFFu);
  patch->nu = static_cast<KtNat16>(nu);
  patch->nv = static_cast<KtNat16>(nv);
  patch->use = 1;
  patch->serial = kv_pt_next_serial();
  if (flags & KI_PATCH_SHARED_MESH) {
    patch->point_pointers = static_cast<KtDouble **>(points);
    // With an owned block the first pointer must be the start of that allocation, because it is
    // what gets deallocated. Otherwise points stays null and only the pointer array is released,
    // leaving the shared points to their owner.
    patch->points = (flags & KI_PATCH_OWNS_BLOCK) && points ? patch->point_pointers[0] : nullptr;
  } else {
    patch->points = static_cast<KtDouble *>(points);
    patch->point_pointers = nullptr;
  }
}

// Releases the points but not the record, and does not look at the use count; KvPatchMeshDestroy,
// for one, calls it only for the last use. The pointers are nulled so that a repeated call does
// not release them twice.
extern "C" void KvDestroyPatch(KtPatch *patch) noexcept {
  if (!patch) return;
  if (KtPatchContext *c = kv_pt_context(); c && c->patches.cmesh_patch == patch) free_cache(c->patches);
  KiDeallocate(patch->points);
  KiDeallocate(patch->point_pointers);
  patch->points = nullptr;
  patch->point_pointers = nullptr;
}

// The result belongs to the thread's cache and must not be freed. It lasts until this thread
// converts another patch, purges, terminates or destroys this one. A hit compares address and
// serial, not coordinates, so the copy shows the points as they were when converted.
extern "C" const KtDouble *KvGetCMesh(const KtPatch *patch) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !patch) return nullptr;
  KvPtPatchArea &a = c->patches;
  if (a.cmesh_patch == patch && a.cmesh_serial == patch->serial) return a.cmesh;
  const size_t count = size_t{patch->nu} * patch->nv;
  // Capacity is counted in doubles and the buffer is reused while it is large enough: after a 4 x
  // 4 patch (64), a 3 x 3 one (36) fits, but a 7 x 7 one (196) reallocates.
  if (count * 4 > a.cmesh_capacity) {
    free_cache(a);
    a.cmesh = static_cast<KtDouble *>(KiAllocate(count * 4 * sizeof(KtDouble)));
    if (!a.cmesh) return nullptr;
    a.cmesh_capacity = count * 4;
  }
  const bool rational = patch->flags & KI_PATCH_RATIONAL;
  const KtNat32 stride = rational ? 4 : 3;
  for (size_t n = 0; n < count; ++n) {
    // The pointer array is tried first, because a shared mesh that owns its block has points set
    // as well.
    const KtDouble *p = patch->point_pointers ? patch->point_pointers[n] : patch->points + n * stride;
    KtDouble *q = a.cmesh + n * 4;
    std::memcpy(q, p, stride * sizeof(KtDouble));
    if (!rational) q[3] = 1.0;
  }
  // The key is set only once every point is converted; a failed allocation has already cleared it
  // through free_cache.
  a.cmesh_patch = patch;
  a.cmesh_serial = patch->serial;
  return a.cmesh;
}

KtStatus KvInitialisePatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || c->patches.initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  c->patches.cmesh = nullptr;
  c->patches.cmesh_capacity = 0;
  // The serial needs no reset, since a hit also needs the address and no patch is null.
  c->patches.cmesh_patch = nullptr;
  c->patches.initialised = 1;
  return KI_STATUS_OK;
}

KtStatus KvTerminatePatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->patches.initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  free_cache(c->patches);
  c->patches.initialised = 0;
  return KI_STATUS_OK;
}

KtStatus KvPurgePatches() noexcept {
  if (KtPatchContext *c = kv_pt_context()) free_cache(c->patches);
  return KI_STATUS_OK;
}

// Overwrites the fields without releasing anything, so the area must not hold a buffer yet.
KtStatus KvThreadInitialisePatches(KvPtPatchArea &area) noexcept {
  area.cmesh = nullptr;
  area.cmesh_capacity = 0;
  area.cmesh_patch = nullptr;
  area.cmesh_serial = 0;
  return KI_STATUS_OK;
}

void KvThreadTerminatePatches(KvPtPatchArea &area) noexcept { free_cache(area); }

extern "C" void KvDebugPatch(const char *kind, const KtPatch *patch, KtStatus (*kind_debug)(void *)) noexcept {
  if (!patch) return;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgPatch, KI_MODULE_PATCH);
  KiDiagnosticString(kind ? kind : "");
  KiDiagnosticGenericPtr(patch);
  KiDiagnosticInt32(patch->type);
  KiDiagnosticInt32(patch->use);
  KiDiagnosticInt32(patch->nu);
  KiDiagnosticInt32(patch->nv);
  KiDiagnosticEnd();
  static constexpr const char *kLabels[] = {"Shared-Mesh:", "Reversed:", "Planarity:", "Planar:",
                                            "Boundable:",   "Bounded:",  "Rational:"};
  // The bit number indexes the labels, so their order must follow the flag bits: flags 0x41 print
  // "Shared-Mesh:" and "Rational:".
  for (KtNat32 bit = 0; bit < 7; ++bit)
    if (patch->flags & (1u << bit)) {
      KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgFlag, KI_MODULE_PATCH);
      KiDiagnosticString(kLabels[bit]);
      KiDiagnosticInt32(1);
      KiDiagnosticEnd();
    }
  if (kind_debug) kind_debug(const_cast<KtPatch *>(patch));
  // A mesh's nu and nv count its elements, not its control points, so they cannot index the points
  // below.
  if (patch->type & KI_PATCH_MESH) return;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgPoints, KI_MODULE_PATCH);
  KiDiagnosticEnd();
  const bool rational = patch->flags & KI_PATCH_RATIONAL;
  const KtNat32 stride = rational ? 4 : 3;
  for (KtNat32 j = 0; j < patch->nv; ++j)
    for (KtNat32 i = 0; i < patch->nu; ++i) {
      const size_t n = size_t{j} * patch->nu + i;
      const KtDouble *p = patch->point_pointers ? patch->point_pointers[n] : patch->points ? patch->points + n * stride : nullptr;
      if (!p) return;
      KiDiagnosticBegin(KI_STATUS_DEBUG, rational ? kKvPtMsgPoint4 : kKvPtMsgPoint3, KI_MODULE_PATCH);
      KiDiagnosticInt32(static_cast<KtInt32>(i));
      KiDiagnosticInt32(static_cast<KtInt32>(j));
      for (KtNat32 c = 0; c < stride; ++c) KiDiagnosticDouble(p[c]);
      KiDiagnosticEnd();
    }
}
