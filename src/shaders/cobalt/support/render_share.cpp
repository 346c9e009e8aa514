/*
** The counted parts of render data that a light's aliases share (see
** render_share.h). The caller holds the kind's lock around every call.
*/
#include <cstring>

#include "ki/memory.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

// Gives the address of the list head, so that publish and release can relink it in place.
KvCoRenderShare **head_of(KtCobaltShared *s, KvCoShareKind kind) { return &s->shares[KtNat32(kind)]; }

}  // namespace

KvCoRenderShare *kv_co_share_acquire(KvCoShareKind kind, const void *owner, const void *key,
                                     size_t key_size) noexcept {
  KtCobaltShared *s = kv_co_shared();
  if (!s || !owner || kind >= KvCoShareKind::count) return nullptr;
  // The sizes are compared before the bytes, so memcmp stays within the stored key; with a key
  // size of 0 the owner alone decides.
  for (KvCoRenderShare *r = *head_of(s, kind); r; r = r->next)
    if (r->owner == owner && r->key_size == key_size && (!key_size || std::memcmp(r->key, key, key_size) == 0)) {
      ++r->users;
      return r;
    }
  return nullptr;
}

// Does not look for an equal part already listed: call kv_co_share_acquire first, under the same
// hold of the lock, or the owner gets a duplicate.
KvCoRenderShare *kv_co_share_publish(KvCoShareKind kind, const void *owner, const void *key, size_t key_size,
                                     void *part, KvCoSharePartFree free_part) noexcept {
  KtCobaltShared *s = kv_co_shared();
  if (!s || kind >= KvCoShareKind::count || key_size > sizeof KvCoRenderShare::key) return nullptr;
  auto *r = static_cast<KvCoRenderShare *>(KiAllocate(sizeof(KvCoRenderShare)));
  if (!r) return nullptr;
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  r->kind = kind, r->owner = owner, r->part = part, r->free_part = free_part, r->users = 1;
  r->key_size = KtNat32(key_size);
  if (key_size) std::memcpy(r->key, key, key_size);
  if (owner) {
    KvCoRenderShare **head = head_of(s, kind);
    r->next = *head;
    *head = r;
  }
  ++s->share_builds[KtNat32(kind)];
  ++s->shares_alive[KtNat32(kind)];
  return r;
}

void kv_co_share_release(KvCoRenderShare *r) noexcept {
  // With two users the first release leaves 1 and returns; the second reaches 0 and goes on to
  // free.
  if (!r || --r->users) return;
  if (KtCobaltShared *s = kv_co_shared()) {
    // Walks the links rather than the records, so the head and a later record are unlinked alike.
    if (r->owner)
      for (KvCoRenderShare **at = head_of(s, r->kind); *at; at = &(*at)->next)
        if (*at == r) {
          *at = r->next;
          break;
        }
    --s->shares_alive[KtNat32(r->kind)];
  }
  // Runs after the unlinking, so no list still leads to the part, and also when there is no shared
  // state.
  if (r->free_part) r->free_part(r->part);
  KiDeallocate(r);
}

KtNat32 kv_co_share_builds(KvCoShareKind kind) noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s && kind < KvCoShareKind::count ? s->share_builds[KtNat32(kind)] : 0;
}

KtNat32 kv_co_share_alive(KvCoShareKind kind) noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s && kind < KvCoShareKind::count ? s->shares_alive[KtNat32(kind)] : 0;
}
