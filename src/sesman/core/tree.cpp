/*
** The tree sub-module: the free lists of handles, items, classes and
** reference nodes, the class tables, the default item flags, the root
** directory "$Root" (made at the first tree update) and the recursive tree
** lock that children listings hold.
**
** Shut-down destroys the root's whole subtree, children before their
** container and without following references, then every handle still
** live outside it (all while the types and descriptors they use still
** run), and at the tree's own stop every class, then the lists. It runs on the thread that stops the engine.
*/
#include <cstring>

#include "ki/memory.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/tree.h"
#include "sesman/types/types_private.h"

namespace {

constexpr KtNat32 kDefaultItemFlags = 0x2017Fu;
constexpr KtNat32 kWriteVersion = 0x8030000u;
constexpr KtNat32 kRootFlags = KI_ENTITY_ALL_READ | KI_ENTITY_ALL_WRITE | KI_ENTITY_ALL_EXPANDABLE;
constexpr KtNat32 kExpandQuery = 5;
constexpr KtNat32 kEveryChild = 0x1000000u;  // hidden ones too
constexpr KtNat32 kTearDown = 0x40000001u;   // quiet, owner shortcut

void destroy_lists(KvSnTreeSlot *t) noexcept {
  for (KtFreeList list : {t->handles, t->items, t->classes, t->refs})
    if (list) KiFreeListDestroy(list);
}

// Children first, each child's handle after its own subtree. Only the
// handle's own listing counts: a reference lists nothing, since its listing
// is its target's, which may be gone already. Each child leaves its
// container before it goes, so another handle of the same item lists
// nothing and the last handle's destroy never meets a freed child.
// Items on the current path are marked: a child that is a linked handle of
// one of them would list that item's children again, so only its handle
// goes.
void destroy_subtree(KtEntity e) noexcept {
  KtEntityItem *i = e->item;
  auto expand = i ? kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand) : nullptr;
  if (expand && i->data && !kv_sn_entity_is_reference(e)) {
    auto exchange = kv_sn_callback<KtEntityExchangeFunc>(i->entity_class, kExchange);
    KtEntityRef children = nullptr;
    expand(e, i->data, kExpandQuery, kEveryChild, &children);
    i->flags |= KI_ENTITY_INTERNAL_21;
    for (KtEntityRef r = children; r; r = r->next) {
      KtEntity c = r->entity;
      const bool detached = exchange && exchange(e, i->data, c, nullptr, KI_ENTITY_EXCHANGE_REMOVE) == KI_STATUS_OK;
      if (!detached && c->parent != e) continue;
      if (c->item && (c->item->flags & KI_ENTITY_INTERNAL_21))
        kv_sn_entity_handle_destroy(c, kTearDown);
      else
        destroy_subtree(c);
    }
    i->flags &= ~KI_ENTITY_INTERNAL_21;
    kv_sn_entity_ref_destroy(children);
  }
  kv_sn_entity_handle_destroy(e, kTearDown);
}

// What the caller made and never placed (or took out again) goes the same
// way, each loose tree from its top. A handle left naming a parent that is
// gone is a top too (its parent is never read). A handle whose destroy
// refuses to end gives back its name and block all the same: the lists go
// next anyway.
void destroy_loose(KvSnTreeSlot *t) noexcept {
  bool orphans = false;
  while (t->live) {
    KtEntity top = t->live;
    if (!orphans) {
      while (top && top->parent) top = top->live_next;
      if (!top) {
        orphans = true;
        continue;
      }
    }
    top->parent = nullptr;
    const size_t before = t->live_count;
    destroy_subtree(top);
    if (t->live_count < before) continue;
    KtEntity kept = t->live;
    while (kept && kept != top) kept = kept->live_next;
    if (!kept) continue;
    KiDeallocate(top->name);
    kv_sn_handle_free(t, top);
  }
}

}  // namespace

KtStatus kv_sn_tree_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->tree) return KI_STATUS_BAD_ARGUMENT;
  auto *t = kv_sn_record_new<KvSnTreeSlot>();
  if (!t) return KI_STATUS_NO_MEMORY;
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
  t->path_mode = 1;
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

// The handles end dead and stay so until the tree's own stop: a type's stop
// that destroys the default entity it made meets a dead handle, done with.
void kv_sn_tree_destroy_entities() noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return;
  if (!t->stopping) {
    t->stopping = true;
    ++t->discarding;
  }
  if (t->root) destroy_subtree(t->root);
  t->root = t->current = nullptr;
  destroy_loose(t);
}

KtStatus kv_sn_tree_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return KI_STATUS_OK;
  kv_sn_tree_destroy_entities();  // any a later stop made
  t->discarding = 1;              // the stop's hold is the outermost now
  kv_sn_dead_handles_release(t);
  kv_sn_classes_destroy_all(t);
  KiDeallocate(t->sort_nodes);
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
