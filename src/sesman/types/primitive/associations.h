// C++ only.
/*
** The association record a primitive's entities property (330) holds,
** shared by the primitive's copies: per kind (material, texture space,
** radiosity reference) the associated entity, or its path while a file's
** read has not found it yet. Included by associations.cpp, which keeps the
** records and tables, and associations_io.cpp, which stores them.
*/
#ifndef KV_SN_ASSOCIATIONS_H
#define KV_SN_ASSOCIATIONS_H

#include "ki/gstring.h"
#include "sesman/types/primitive/primitive.h"

constexpr KtNat32 KV_SN_ASSOC_KINDS = 3;
constexpr KtNat32 KV_SN_ASSOC_PATH = 0;  // slot state: the slot holds a path
constexpr KtNat32 KV_SN_ASSOC_SET = 3;   // slot state: set or resolved, no stamp taken over yet

// The record of a primitive's associations, fields in this order.
struct KvSnAssocRecord {
  struct Slot {
    union {
      KtEntity entity;  // state KV_SN_ASSOC_SET and up: the entity, or null for none
      KtGString path;   // state KV_SN_ASSOC_PATH: the entity's path, owned
    };
    KtNat32 state;  // KV_SN_ASSOC_PATH, or the last stamp taken over (KV_SN_ASSOC_SET at least)
  } slots[KV_SN_ASSOC_KINDS];
  KtInt32 uses;  // one per primitive sharing the record
};

// The entity a slot holds, null for an empty slot or a path.
inline KtEntity kv_sn_assoc_entity(const KvSnAssocRecord::Slot &s) noexcept {
  return s.state == KV_SN_ASSOC_PATH ? nullptr : s.entity;
}
inline bool kv_sn_assoc_occupied(const KvSnAssocRecord::Slot &s) noexcept {
  return s.state == KV_SN_ASSOC_PATH ? s.path != nullptr : s.entity != nullptr;
}

// A record of one use whose slots are empty, or null without memory.
KvSnAssocRecord *kv_sn_assoc_record_new() noexcept;
// Frees a record no primitive holds: its paths, then the block.
void kv_sn_assoc_record_free(KvSnAssocRecord *r) noexcept;
// The primitive's record, or null.
KvSnAssocRecord *kv_sn_assoc_record_of(KtPrim p) noexcept;
// Gives a primitive without a record the record (taken on success).
KtStatus kv_sn_assoc_record_store(KtPrim p, KvSnAssocRecord *r) noexcept;
// The path a file stores for a slot, new (KiAllocate), or null for an empty slot.
char *kv_sn_assoc_slot_path(const KvSnAssocRecord::Slot &s) noexcept;
// The entity of a kind's slot, a path being resolved first (against the
// session, else the current one) and recorded; *changed (when asked) says
// 2 for the first report since the slot was set, 1 for a later change of
// the entity, 0 for none.
KtEntity sn_prim_entity_prop_get_entity(KtEntity session, int kind, KtPrim p, KvSnAssocRecord::Slot &slot,
                                        KtNat32 *changed) noexcept;
// Sets the entities property's stream and archive call-backs and declares
// its "PrimEntities" element.
KtStatus kv_sn_assoc_io_declare() noexcept;

#endif
