/*
** The two primitive properties of the traversable module: a primitive's
** user priority (333, a float, 1.0 when absent, archived as a float
** attribute only when it is not 1.0) and its leaf in a scene graph (334,
** a pointer, never copied: a copy belongs to no graph). Setting either is
** refused unless control KI_CONTROL_SCENE_GRAPH_LIVE is on.
*/
#include <cstdio>

#include "ki/control.h"
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/status.h"
#include "render/scenegraph/traversable/traversable_private.h"

namespace {

// Its address matters as well as its value: oo_priority_default hands out this object, and
// stored_priority knows an absent priority by that pointer.
constexpr KtFloat kDefaultPriority = 1.0f;
constexpr KtFloat kPriorityLimit = 100000.0f;

// A module without its record counts as not live.
bool live() noexcept {
  const kv_oo_gv_vars *v = kv_oo_module();
  return v && v->live;
}

// The stored priority, or null when the primitive has no storage for it.
const KtFloat *stored_priority(KtPrim p, KtStatus *status) noexcept {
  KtData cell{};
  *status = KiPrimitiveGetProperty(p, KI_PROP_TRAVERSABLE_PRIORITY, &cell);
  // The test is on the address, so a priority explicitly stored as 1.0 still counts as stored.
  // Null also stands for a failed read, so callers must look at the status to tell the two apart.
  if (KI_FAILED(*status) || cell.value.ptr == &kDefaultPriority) return nullptr;
  return static_cast<const KtFloat *>(cell.value.ptr);
}

KtStatus store_priority(KtPrim p, KtFloat value) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = &value;
  return KiPrimitiveSetProperty(p, KI_PROP_TRAVERSABLE_PRIORITY, &cell);
}

// Stores without the live test, which lets the copy slot clear a leaf at any time;
// kv_oo_api_primitive_set_leaf adds the test.
KtStatus store_leaf(KtPrim p, void *leaf) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  // The cell carries the address of the pointer, not the pointer itself; kv_oo_primitive_leaf
  // undoes this extra step when reading.
  cell.value.ptr = &leaf;
  return KiPrimitiveSetProperty(p, KI_PROP_TRAVERSABLE_LEAF, &cell);
}

}  // namespace

// Each has exactly the form the geometry model calls its slot with.
extern "C" {

KtStatus oo_priority_default(KtPrim, KtData *cell) noexcept {
  cell->type = KI_TYPE_FLOAT_PTR;
  cell->value.ptr = const_cast<KtFloat *>(&kDefaultPriority);
  return KI_STATUS_OK;
}

KtStatus oo_priority_copy(KtPrim source, KtPrim target, KtPrim, KtPrim, void *, void *, KtInt32, KtInt32) noexcept {
  if (!source || !target) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  const KtFloat *value = stored_priority(source, &status);
  // With nothing stored the target is left as it is, and the result is that of the read.
  return value ? store_priority(target, *value) : status;
}

KtStatus oo_priority_kva_read(KtPrim primitive, KtData *value) noexcept {
  if (!value || value->type != KI_TYPE_FLOAT) return KI_STATUS_FAIL;
  // Goes through the public setter, so an archived value is clamped and handed to the leaf, and is
  // refused while the module is not live.
  return KiPrimitiveSetPriority(primitive, value->value.f32);
}

KtStatus oo_priority_kva_write(KtPrim primitive, void *writer, void *) noexcept {
  KtStatus status = KI_STATUS_OK;
  const KtFloat *value = stored_priority(primitive, &status);
  // A failed read and a default priority both leave here: the first with its failure, the second
  // with success and nothing written.
  if (!value || *value == kDefaultPriority) return status;
  // Looked up only when there is something to write, so a missing writer does not fail primitives
  // with the default priority.
  auto write = KvCallBackAs<decltype(&KvKVAInterpreterWrite)>(KI_CALL_BACK_KVA_INTERPRETER_WRITE);
  if (!write) return KI_STATUS_FAIL;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = *value;
  return write(KI_TAG_FLOAT, static_cast<KcWriter *>(writer), 0, 0, &cell);
}

KtStatus oo_leaf_default(KtPrim, KtData *cell) noexcept {
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus oo_leaf_copy(KtPrim source, KtPrim target, KtPrim, KtPrim, void *, void *, KtInt32, KtInt32) noexcept {
  if (!source || !target) return KI_STATUS_BAD_ARGUMENT;
  // The null is stored explicitly, whatever leaf the source has.
  return store_leaf(target, nullptr);
}

KtStatus oo_property_debug(KtPrim, void *) noexcept { return KI_STATUS_OK; }

}  // extern "C"

namespace {

// One call-back slot and its function, cast to the general function type so that functions of
// different forms fit one table.
struct SlotRow {
  KtNat32 slot;
  KtFunc function;
};
#define KV_OO_SLOT(slot, f) SlotRow{slot, reinterpret_cast<KtFunc>(&f)}
const SlotRow kPrioritySlots[] = {
    KV_OO_SLOT(KI_PROPERTY_SLOT_DEFAULT, oo_priority_default),
    KV_OO_SLOT(KI_PROPERTY_SLOT_COPY, oo_priority_copy),
    KV_OO_SLOT(KI_PROPERTY_SLOT_ARCHIVE_READ, oo_priority_kva_read),
    KV_OO_SLOT(KI_PROPERTY_SLOT_ARCHIVE_WRITE, oo_priority_kva_write),
    KV_OO_SLOT(KI_PROPERTY_SLOT_DEBUG, oo_property_debug),
};
const SlotRow kLeafSlots[] = {
    KV_OO_SLOT(KI_PROPERTY_SLOT_DEFAULT, oo_leaf_default),
    KV_OO_SLOT(KI_PROPERTY_SLOT_COPY, oo_leaf_copy),
    KV_OO_SLOT(KI_PROPERTY_SLOT_DEBUG, oo_property_debug),
};
#undef KV_OO_SLOT

// Builds the property's name from the format and id, so 333 gives "kirtplus:priority:333",
// declares it, then fills its slots. The call-backs are put on the id the declaration returned;
// zero there means it failed.
KtStatus declare(const char *format, KtNat32 id, KtNat32 type, std::span<const SlotRow> slots) noexcept {
  char name[64];
  std::snprintf(name, sizeof name, format, static_cast<int>(id));
  const KtNat32 declared = KiPrimitiveDeclareProperty(name, type, 1);
  if (!declared) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  for (const SlotRow &s : slots) status |= KiPropertySetCallBack(declared, s.slot, s.function);
  return status;
}

}  // namespace

KtStatus kv_oo_declare_properties() noexcept {
  // The bitwise or declares both properties even when one fails, and gathers both statuses.
  return declare("kirtplus:priority:%d", KI_PROP_TRAVERSABLE_PRIORITY, KI_TYPE_FLOAT, kPrioritySlots) |
         declare("kirtplus:scene_graph:%d", KI_PROP_TRAVERSABLE_LEAF, KI_TYPE_GENERIC_PTR, kLeafSlots);
}

KtStatus kv_oo_api_primitive_set_leaf(KtPrim primitive, void *leaf) noexcept {
  if (!live() || !primitive) return KI_STATUS_BAD_ARGUMENT;
  return store_leaf(primitive, leaf);
}

void *kv_oo_primitive_leaf(KtPrim primitive) noexcept {
  KtData cell{};
  // The default cell holds a null pointer where a stored leaf has an address, so it must be tested
  // before it is followed.
  if (!primitive || KI_FAILED(KiPrimitiveGetProperty(primitive, KI_PROP_TRAVERSABLE_LEAF, &cell)) || !cell.value.ptr)
    return nullptr;
  return *static_cast<void *const *>(cell.value.ptr);
}

extern "C" KtStatus KiPrimitiveSetPriority(KtPrim primitive, KtFloat priority) noexcept {
  if (!live() || !primitive) return KI_STATUS_BAD_ARGUMENT;
  // Values are clamped, not refused: 250000 is stored as 100000 and -250000 as -100000.
  if (priority < -kPriorityLimit) priority = -kPriorityLimit;
  if (priority > kPriorityLimit) priority = kPriorityLimit;
  KtStatus status = store_priority(primitive, priority);
  // The leaf has its own user priority, so it gets the clamped value too; a primitive outside a
  // graph gives a null leaf, which is ignored.
  kv_oo_leaf_take_priority(kv_oo_primitive_leaf(primitive), priority);
  return status;
}

extern "C" KtStatus KiPrimitiveGetPriority(KtPrim primitive, KtFloat *priority) noexcept {
  if (!live() || !primitive || !priority) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  const KtFloat *value = stored_priority(primitive, &status);
  // On failure the caller's value is untouched; make_leaf presets 1.0 for this case.
  if (KI_FAILED(status)) return status;
  *priority = value ? *value : kDefaultPriority;
  return KI_STATUS_OK;
}
