/*
** Reshaping whole entity trees (module 23): merging one tree into another,
** reference trees, the pre-defined directory tree of a set of entity types
** and embedding a plug-in as a hidden entity. Valid between the session
** manager's initialise and terminate; called under its interface guard.
** KiEntityMerge (ki/entity.h) is the merge itself; its flags are here.
*/
#ifndef KI_ENTITY_MERGE_H
#define KI_ENTITY_MERGE_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Merge flags (kv_sn_entity_merge, KiEntityMerge). */
#define KI_ENTITY_MERGE_COPY 0x1u        /* merge a reference-aware copy of the source */
#define KI_ENTITY_MERGE_REFERENCES 0x2u  /* merge a reference tree of the source */
#define KI_ENTITY_MERGE_TARGET_TREE 0x4u /* first replace the target by its reference tree */
#define KI_ENTITY_MERGE_KEEP_SIGNIFICANT 0x8u /* a significant child is never replaced */
#define KI_ENTITY_MERGE_OWNERS 0x10u     /* copies keep their owners (user 0 only) */

/* A class's merge callback (slot KI_ENTITY_CALLBACK_MERGE): merges source
   into target as a whole. */
typedef KtStatus (*KtEntityMergeFunc)(KtEntity target, void *target_data, KtEntity source, void *source_data,
                                      const _KtMask *types, KtNat32 flags);

/* Places new_child as component index of a shader-backed entity (through
   the descriptor, or as a child without one), merging it into old_child or
   replacing that by significance; *done (may be null) in and out. */
KI_API KtStatus kv_sn_entity_do_merge(KtEntity entity, void *descriptor, KtNat32 index, KtEntity old_child,
                                      KtEntity new_child, const _KtMask *types, KtNat32 flags, KtInt32 replace,
                                      KtInt32 *done) KI_NOEXCEPT;
/* A copy of the entity whose descendants outside the types are references
   (copy flags as KiEntityCreateCopy's); null on failure. */
KI_API KtEntity sn_entity_create_ref_entity(KtEntity entity, const _KtMask *types, KtNat32 flags) KI_NOEXCEPT;
/* A directory admitting only directories, holding one directory for each
   type of the mask named by its user message; null on failure. */
KI_API KtEntity KvEntityCreatePreDefined(const char *name, const _KtMask *types) KI_NOEXCEPT;
/* Adds a hidden plug-in entity for the plug-in under parent, enabled when
   enabled is not null. KI_STATUS_NOT_SUPPORTED without the plug-in module. */
KI_API KtStatus kv_sn_entity_embed_plugin(KtEntity parent, void *plug_in, const void *enabled) KI_NOEXCEPT;

KI_END_DECLS

#endif
