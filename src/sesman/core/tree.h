/*
** Private records of the entity core: the class record, the handle and
** item records and the tree slot that owns their free lists, the root and
** the class tables. C++ only; included by src/sesman/core's class, entity
** and tree files and by the entity types' least layers.
**
** No lock guards these records: handle and item operations run on the
** thread that owns the tree at the moment. The tree lock serialises only
** children listings and searches.
*/
#ifndef KV_SN_TREE_H
#define KV_SN_TREE_H

#include <cassert>
#include <cstdint>

#include "ki/entity_core.h"
#include "ki/free_list.h"
#include "ki/image.h"
#include "ki/sesman_threads.h"
#include "sesman/core/sesman_private.h"

constexpr KtNat32 KV_SN_CALLBACK_COUNT = 15;
constexpr KtNat32 KV_SN_BUILT_IN_SLOTS = 30;
constexpr KtNat32 KV_SN_USER_STEP = 16;
constexpr KtNat32 KV_SN_NO_TAG = 0xFFFFFFFFu;

// Callbacks in record order, which is not slot order.
enum KvSnCallback : KtNat32 {
  kDestroy, kDefault, kCopy, kFollow, kMerge, kExchange, kExpand, kUpdate,
  kPurge, kAction, kSetVar, kGetVar, kSave, kRestore, kDebug
};

struct KtEntityClassRecord {
  char *name;
  KtImage *image;
  void *children_mask;
  KtFreeList type_data;
  KtNat32 flags;
  KtNat32 valid_stamp;
  KtNat32 updated_stamp;
  KtNat32 modified_stamp;
  void *callbacks[KV_SN_CALLBACK_COUNT];
  KtNat32 type;
  KtNat32 archive_tag;
  char *prototype;
};

struct KtEntityItem {
  KtEntityClassRecord *entity_class;
  void *data;
  void *user_data;
  KtEntityRef handles;  // newest first
  KtNat32 stamp;
  KtNat32 owner;
  KtNat32 flags;
  uint16_t id;
  uint16_t uses;
  void *unknown_elements;
  void *deferred;
  // Set when its last handle ended inside a hold (KvSnDeadHandlesHeld): the
  // item waits, ended, on the tree's list until the outermost hold ends.
  KtEntityItem *ended_next;
  bool ended;
};

struct _KtEntity {
  KtEntity parent;
  KtEntity previous;
  KtEntity next;
  char *name;
  KtEntityItem *item;
  KtNat32 state;
  void *unknown_elements;
  // Every live handle, placed or not, so that shut-down reaches them all.
  KtEntity live_previous, live_next;
};

struct KvSnTreeSlot {
  KtFreeList handles, items, classes, refs;
  KtEntity root;
  KtEntity current;
  KtEntity owner_template;
  KtNat32 default_flags;
  KtEntityClassRecord *built_in[KV_SN_BUILT_IN_SLOTS];
  KtEntityClassRecord **user;
  KtNat32 user_capacity;
  KtNat32 user_count;
  KtNat32 *find;  // KV_SN_BUILT_IN_SLOTS + user_capacity entries
  KtEntity follow_origin;
  KtEntity copy_target;
  KtNat32 read_flags;       // KV_SN_READ_... (sesman_entity.h)
  KtNat32 update_counter;
  KtNat32 update_flags;     // accumulated by the running outermost update
  KtNat32 write_version;
  KtNat32 write_revision;
  KtSesmanLock *lock;  // recursive
  char class_name[256];
  // Listings and searches, under the lock: the outermost expansion's
  // entity and nesting, the sort array kept between calls, and the mode a
  // search from a path leaves for the name matching (1 otherwise).
  KtEntity expansion_root;
  KtNat32 expansion_nesting;
  KtEntityRef *sort_nodes;
  size_t sort_capacity;
  KtNat32 path_mode;
  // Set when a listing could not take an entity for want of memory: the
  // listing then fails instead of coming out short.
  bool listing_short;
  // Discards of what a read left (kv_sn_entity_discard) and destroys nest
  // (KvSnDeadHandlesHeld); the handles and items they end stay, dead, until
  // the outermost ends: an entity kept in unknown content, a destroy whose
  // notices ended its parent, or a read's back reference may still name one.
  KtNat32 discarding;
  KtEntityRef dead_handles;
  KtEntityItem *ended_items;
  KtEntity live;  // the handles not yet ended, newest first
  size_t live_count;
  bool stopping;  // the stop destroyed the entities; its hold lasts to the tree's end
};

// The tree slot, null while the tree is down.
inline KvSnTreeSlot *kv_sn_tree() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->tree : nullptr;
}

inline bool kv_sn_dead(KtEntity e) noexcept { return e->state == KI_ENTITY_STATE_DESTROYING; }
// Whether the calling thread holds the tree lock (listings and searches
// run under it); a tree without a lock has nothing to hold.
inline bool kv_sn_tree_locked(KvSnTreeSlot *t) noexcept { return !t->lock || kv_sn_lock_get_depth(t->lock) > 0; }
// A handle ended inside a discard and waiting for its outermost end: dead
// and without the name every live handle has.
inline bool kv_sn_entity_ended(KtEntity e) noexcept { return kv_sn_dead(e) && !e->name; }

// A zeroed handle from the tree's list, counted live until it ends
// (kv_sn_handle_end); null when out of memory.
KtEntity kv_sn_handle_new(KvSnTreeSlot *t) noexcept;
// Takes the handle out of the live ones (once; its block stays).
void kv_sn_handle_end(KvSnTreeSlot *t, KtEntity h) noexcept;
// Ends the handle and gives its block back.
void kv_sn_handle_free(KvSnTreeSlot *t, KtEntity h) noexcept;

// Frees the handles and items ended while the outermost hold lasted, when it ends.
void kv_sn_dead_handles_release(KvSnTreeSlot *t) noexcept;
// While one lives, a handle that ends stays, dead, until the outermost
// ends: a destroy's notices may end the parent the destroy still names.
struct KvSnDeadHandlesHeld {
  KvSnTreeSlot *tree;
  explicit KvSnDeadHandlesHeld(KvSnTreeSlot *t) noexcept : tree(t) { ++t->discarding; }
  ~KvSnDeadHandlesHeld() { kv_sn_dead_handles_release(tree); }
  KvSnDeadHandlesHeld(const KvSnDeadHandlesHeld &) = delete;
  KvSnDeadHandlesHeld &operator=(const KvSnDeadHandlesHeld &) = delete;
};

template <class F>
F kv_sn_callback(const KtEntityClassRecord *c, KvSnCallback which) noexcept {
  assert(which < KV_SN_CALLBACK_COUNT);
  return c ? reinterpret_cast<F>(c->callbacks[which]) : nullptr;
}

// Frees every class of both tables (tree shut-down).
void kv_sn_classes_destroy_all(KvSnTreeSlot *tree) noexcept;

#endif
