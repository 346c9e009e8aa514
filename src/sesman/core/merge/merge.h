/*
** Private side of merging and building whole trees: the steps the merge,
** the component merge and the tree builders share. C++ only;
** included by src/sesman/core/merge.
**
** Runs on the caller's thread inside the interface guard.
*/
#ifndef KV_SN_MERGE_H
#define KV_SN_MERGE_H

#include "ki/entity_merge.h"
#include "ki/sesman_ids.h"
#include "sesman/core/search/search.h"

// Destroy flags: the owner shortcut of a merge, and the quiet tear-down of
// a tree that a failed step made.
constexpr KtNat32 KV_SN_DESTROY_OWNER = KI_ENTITY_MOVE_UNCHECKED;
constexpr KtNat32 KV_SN_DESTROY_MADE = KI_ENTITY_DESTROY_CHILDREN;

// The attribute kind of a shader argument that holds an entity.
constexpr KtNat32 KV_SN_ARGUMENT_ENTITY = KI_SHADER_ARG_QUERY_VALUE;
constexpr KtNat32 KV_SN_ARGUMENT_SET_KIND = 7;

// The children of e (hidden ones too) without access reports; -1 when e
// cannot be expanded.
KtInt32 kv_sn_merge_children(KtEntity e, KtEntityRef *list) noexcept;

// Places c under t at the end, widening a directory's or a scheme's
// admitted types by c's first.
KtStatus kv_sn_merge_add_child(KtEntity t, KtEntity c) noexcept;

#endif
