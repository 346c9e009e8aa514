/*
** Private side of listing, finding and reshaping the tree: the messages
** these operations send, the expansion step the search walk shares with
** kv_sn_entity_expand, the root-of-entity rule, and the unique-name and
** reference-telling steps that moves and copies use. C++ only; included
** by src/sesman/core/search and src/sesman/core/copy.
**
** The internal expansion runs with the tree lock held by its caller.
*/
#ifndef KV_SN_SEARCH_H
#define KV_SN_SEARCH_H

#include "ki/entity_search.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"

// Messages of listing and reshaping (notification classes in comments).
constexpr KtNat32 KV_SN_MSG_DESTROYED = 102;       // tree change
constexpr KtNat32 KV_SN_MSG_TREE_REORDERED = 127;  // tree change
constexpr KtNat32 KV_SN_MSG_ASSIGNED = 128;        // tree change
constexpr KtNat32 KV_SN_MSG_EXCHANGED = 132;       // 0x2000001: parent, entity, old parent, neighbour, flags
constexpr KtNat32 KV_SN_MSG_DESTROYING = 164;      // tree change: about to be destroyed
constexpr KtNat32 KV_SN_MSG_EXPAND_CYCLE = 170;    // 2: root, entity, caller (names and handles)

// Tree read flags these operations read or set.
constexpr KtNat32 KV_SN_READ_HIDDEN = 0x4;         // listings include hidden children
constexpr KtNat32 KV_SN_READ_NO_DESTROY_NOTICE = 0x8;
constexpr KtNat32 KV_SN_READ_QUIET = KV_SN_READ_NO_DESTROY_NOTICE | KV_SN_READ_ARCHIVE;

// One expansion of e (steps after the lock and nesting): the count, -1
// when e cannot be expanded. The caller holds the tree lock.
KtInt32 kv_sn_expand_locked(KvSnTreeSlot *tree, KtEntity e, const _KtMask *mask, KtNat32 flags,
                            KtEntityRef *list) noexcept;

// The topmost ancestor of e; a reference is followed first when the flags
// ask (0x2 for archive entities, 0x1 for others).
KtEntity kv_sn_entity_root_of(KtEntity e, KtNat32 flags) noexcept;

// 1 when e has the capabilities of the mask (all: every required one too).
KtInt32 kv_sn_entity_has_capabilities(KtEntity e, KtInt32 all, const _KtMask *caps) noexcept;

// The open archive of that name, or null (the archive entities' layer).
KtEntity kv_sn_archive_lookup(const char *name) noexcept;

#endif
