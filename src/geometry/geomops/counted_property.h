/*
** A primitive property holding one counted reference to a record of the
** module (the triangle mesh of 314, the refinement of 323): a new
** primitive holds none, a copy takes a reference of its own (none when
** Hold is null: a record that names the source's own entities), a
** destroyed primitive gives its reference back, and the default is a null
** slot.
** C++ only; included by src/geometry/geomops/ alone.
*/
#ifndef KV_GO_COUNTED_PROPERTY_H
#define KV_GO_COUNTED_PROPERTY_H

#include <cstring>

#include "ki/geometry.h"
#include "ki/status.h"
#include "system/kit/cells.h"

template <KtNat32 Id, class T, void (*Hold)(T *) noexcept, KtStatus (*Release)(KtPrim, T *) noexcept>
struct KvGoCountedProperty {
  // The property's slot in a record of the primitive's layout, or null.
  static T **slot_in(KtPrim primitive, void *record) noexcept {
    if (!primitive || !record) return nullptr;
    const KtInt32 at = KiContentsFindOffset(KiPrimitiveGetContents(primitive), Id);
    return at < 0 ? nullptr : reinterpret_cast<T **>(static_cast<char *>(record) + at);
  }
  // The slot call-backs, each in the form the geometry model calls it with.
  static KtStatus create(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
    if (T **slot = slot_in(primitive, record)) *slot = nullptr;
    return KI_STATUS_OK;
  }
  static KtStatus destroy(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
    T **slot = slot_in(primitive, record);
    if (!slot) return KI_STATUS_OK;
    const KtStatus status = Release(primitive, *slot);
    *slot = nullptr;
    return status;
  }
  static KtStatus copy(KtPrim, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 from_at, KtInt32 to_at) noexcept {
    if (!from || !to || from_at < 0 || to_at < 0) return KI_STATUS_BAD_ARGUMENT;
    T *held = nullptr;
    if constexpr (Hold != nullptr) {
      std::memcpy(&held, static_cast<char *>(from) + from_at, sizeof held);
      if (held) Hold(held);
    }
    std::memcpy(static_cast<char *>(to) + to_at, &held, sizeof held);
    return KI_STATUS_OK;
  }
  static KtStatus fallback(KtPrim, KtData *cell) noexcept {
    thread_local void *null_slot;  // reset at every call: a caller may have written through the last one
    if (!cell) return KI_STATUS_BAD_ARGUMENT;
    null_slot = nullptr;
    *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &null_slot);
    return KI_STATUS_OK;
  }
  // Declares the property under name with the four slots and debug;
  // KI_STATUS_FAIL when the name does not give the id.
  static KtStatus declare(const char *name, KtFunc debug) noexcept {
    if (KiPrimitiveDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1) != Id) return KI_STATUS_FAIL;
    const struct {
      KiPropertyCallBackSlot slot;
      KtFunc function;
    } rows[] = {
        {KI_PROPERTY_SLOT_CREATE, reinterpret_cast<KtFunc>(&create)},
        {KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(&destroy)},
        {KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(&copy)},
        {KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(&fallback)},
        {KI_PROPERTY_SLOT_DEBUG, debug},
    };
    KtStatus status = KI_STATUS_OK;
    for (const auto &row : rows) status |= KiPropertySetCallBack(Id, row.slot, row.function);
    return status ? KI_STATUS_FAIL : KI_STATUS_OK;
  }
  // The reference a primitive holds (null for none); the read's status.
  static KtStatus held_by(KtPrim primitive, T **out) noexcept {
    KtData cell = kv_cell(KI_TYPE_NULL);
    const KtStatus status = KiPrimitiveGetProperty(primitive, Id, &cell);
    *out = status == KI_STATUS_OK && cell.value.ptr ? *static_cast<T **>(cell.value.ptr) : nullptr;
    return status;
  }
};

#endif
