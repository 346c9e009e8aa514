/*
** The tree sub-module: the free lists of handles, items, classes and
** reference nodes, the class tables, the default item flags, the root
** directory "$Root" (made at the first tree update) and the recursive tree
** lock that children listings hold.
**
** Shut-down destroys the root's whole subtree, then every class, then the
** lists. It runs on the thread that stops the engine.
*/
#include <cstring>

#include "ki/memory.h"
#include "sesman/core/tree.h"
#include "sesman/types/types_private.h"

namespace {

constexpr KtNat32 kDefaultItemFlags = 0x2017Fu;
constexpr KtNat32 kWriteVersion = 0x8030000u;
constexpr KtNat32 kRootFlags = KI_ENTITY_ALL_READ | KI_ENTITY_ALL_WRITE | KI_ENTITY_ALL_EXPANDABLE;

void destroy_lists(KvSnTreeSlot *t) noexcept {
  for (KtFreeList list : {t->handles, t->items, t->classes, t->refs})
    if (list) KiFreeListDestroy(list);
}

// Children first, each child's handle after its own subtree.
void destroy_subtree(KtEntity e) noexcept {
  KtEntityRef children = nullptr;
  if (kv_sn_entity_get_children(e, 0x1000000u, &children) > 0) {
    for (KtEntityRef r = children; r; r = r->next)
      if (r->entity->parent == e) destroy_subtree(r->entity);
  }
  kv_sn_entity_ref_destroy(children);
  kv_sn_entity_handle_destroy(e, 0x40000001u);
}

}  // namespace

KtStatus kv_sn_tree_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->tree) return KI_STATUS_BAD_ARGUMENT;
  auto *t = static_cast<KvSnTreeSlot *>(KiAllocate(sizeof(KvSnTreeSlot)));
  if (!t) return KI_STATUS_NO_MEMORY;
  std::memset(t, 0, sizeof *t);
  t->handles = KiFreeListCreate(KI_FREE_LIST_SESMAN_HANDLES, sizeof(_KtEntity));
  t->items = KiFreeListCreate(KI_FREE_LIST_SESMAN_ITEMS, sizeof(KtEntityItem));
  t->classes = KiFreeListCreate(KI_FREE_LIST_SESMAN_CLASSES, sizeof(KtEntityClassRecord));
  t->refs = KiFreeListCreate(KI_FREE_LIST_SESMAN_REFS, sizeof(_KtEntityRef));
  t->lock = kv_sn_lock_create(KI_SESMAN_LOCK_RECURSIVE);
  if (!t->handles || !t->items || !t->classes || !t->refs || !t->lock) {
    destroy_lists(t);
    if (t->lock) kv_sn_lock_destroy(t->lock);
    KiDeallocate(t);
    return KI_STATUS_NO_MEMORY;
  }
  t->default_flags = kDefaultItemFlags;
  t->update_counter = 3;
  t->write_version = kWriteVersion;
  v->tree = t;
  return KI_STATUS_OK;
}

KtStatus kv_sn_tree_purge() noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList list : {t->handles, t->items, t->classes, t->refs}) status |= KiFreeListPurge(list);
  return status;
}

KtStatus kv_sn_tree_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return KI_STATUS_OK;
  if (t->root) destroy_subtree(t->root);
  t->root = t->current = nullptr;
  kv_sn_classes_destroy_all(t);
  kv_sn_lock_destroy(t->lock);
  destroy_lists(t);
  KiDeallocate(t);
  v->tree = nullptr;
  return KI_STATUS_OK;
}

// The root is made once; a failed creation is tried again at the next update.
KtStatus kv_sn_tree_update() noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || t->root) return KI_STATUS_OK;
  KtEntity root = kv_sn_directory_create("$Root", nullptr);
  if (!root) return KI_STATUS_OK;
  root->item->flags |= kRootFlags;
  root->item->owner = 0;
  t->root = t->current = root;
  return KI_STATUS_OK;
}
