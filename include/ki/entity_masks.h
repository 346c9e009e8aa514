/*
** Entity masks of the session manager (module 23): interned sets of flag
** numbers 0-1023 (entity types 0-255, further flags 256-511, user entity
** types 512-1023). The handles 0-5 name the masks "All", "None",
** "Pre-Def-entities", "All-flags", "User-entities" and "All-entities";
** every other handle is an interned record, so two masks are equal exactly
** when their handles are. Valid while the session manager is initialised;
** called under its interface guard (the Ki... shells of ki/entity.h wrap
** the operations for applications).
*/
#ifndef KI_ENTITY_MASKS_H
#define KI_ENTITY_MASKS_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/stream.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_MASK_ALL ((uintptr_t)0)
#define KI_MASK_NONE ((uintptr_t)1)
#define KI_MASK_PRE_DEFINED ((uintptr_t)2)
#define KI_MASK_ALL_FLAGS ((uintptr_t)3)
#define KI_MASK_USER ((uintptr_t)4)
#define KI_MASK_ALL_ENTITIES ((uintptr_t)5)

/* Operation codes; any other code tests. */
#define KI_MASK_ADD 0u
#define KI_MASK_KEEP 1u
#define KI_MASK_REMOVE 2u
#define KI_MASK_TEST 4u

/* The operation with count flags (negative: the complement of the -count
   listed; 0: every flag). A non-test result is interned; a test answers the
   mask itself when every listed flag is in it, else 0. */
KI_API _KtMask *kv_sn_mask_operation(_KtMask *mask, KtNat32 operation, KtInt32 count,
                                     const KtNat32 *flags) KI_NOEXCEPT;
/* The mask holding the one flag. */
KI_API _KtMask *kv_sn_mask(KtNat32 flag) KI_NOEXCEPT;
KI_API _KtMask *kv_sn_mask_flag_operation(_KtMask *mask, KtNat32 operation, KtNat32 flag) KI_NOEXCEPT;
/* 1 when the flag is in the mask, else 0. */
KI_API KtInt32 kv_sn_mask_flag_in_mask(const _KtMask *mask, KtNat32 flag) KI_NOEXCEPT;
/* The status of the last operation that made a mask: 0, or
   KI_STATUS_NO_MEMORY when a new set could not be interned (it then
   answered "None", never "All"). */
KI_API KtStatus kv_sn_mask_status(void) KI_NOEXCEPT;
KI_API _KtMask *kv_sn_mask_binary_operation(_KtMask *mask, KtNat32 operation, const _KtMask *second) KI_NOEXCEPT;
/* The member count (negative for a complemented mask, 0 for "All" and
   "None"); flags null: the count only; *flags null: listed into the shared
   array (valid until the next such listing), whose address *flags
   receives; else into the caller's array, which holds the count. */
KI_API KtInt32 kv_sn_mask_get_flags(const _KtMask *mask, KtNat32 **flags) KI_NOEXCEPT;

/* A bit-field array cell (type 41) holding a new copy of the stored form,
   header first; KI_STATUS_NO_MEMORY leaves the cell alone. */
KI_API KtStatus kv_sn_mask_to_bitfield_array(const _KtMask *mask, KtData *cell) KI_NOEXCEPT;
/* The mask of such a cell; KI_STATUS_BAD_ARGUMENT for a null argument or an
   array whose header does not describe it. */
KI_API KtStatus kv_sn_mask_from_bitfield_array(_KtMask **mask, const KtData *cell) KI_NOEXCEPT;

/* Inside an entity write or read: object type KI_OBJECT_SESMAN_MASK from
   item revision 3 on, else the first stored word (flags 0-31) alone. */
KI_API KtStatus kv_sn_mask_save(const _KtMask *mask, _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_mask_restore(_KtMask **mask, _KtStream *stream) KI_NOEXCEPT;
/* Writes the mask's text to the session output. */
KI_API KtStatus kv_sn_mask_debug(const _KtMask *mask) KI_NOEXCEPT;

/* Entity types and shader capabilities (extra: null inside the engine;
   otherwise capability 16 is left out). */
KI_API _KtMask *kv_sn_entity_type_get_caps_mask(KtNat32 type, const void *extra) KI_NOEXCEPT;
KI_API _KtMask *kv_sn_entity_mask_get_caps_mask(const _KtMask *mask, const void *extra) KI_NOEXCEPT;
KI_API _KtMask *kv_sn_entity_mask_from_caps_mask(const _KtMask *caps) KI_NOEXCEPT;

KI_END_DECLS

#endif
