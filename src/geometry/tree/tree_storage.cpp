/*
** Trees in both stored forms: the tagged archive's "Tree" element inside
** the primitive's "ProcClass", and the object stream's nine data objects.
** Scale and theta travel as floats. Placement, material and texture
** spaces are written so that objects several trees share are stored once
** and read back shared; a record read holds one use of each. A tree names
** its type, which must exist when it is read. A "Tree" named again by
** reference shares the record as a copy does; the class element takes its
** record from a "Tree" only.
**
** Runs inside the primitive's read or write, on the thread of the archive
** or stream.
*/
#include <cstring>
#include <type_traits>

#include "geometry/tree/tree_private.h"
#include "ki/control.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"
#include "ki/shader.h"
#include "ki/transform_ids.h"

namespace {

enum : KtNat32 { kScale = 1, kTheta = 2, kPosition = 3, kType = 4 };

constexpr KtNat32 kStreamTransform = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;
constexpr KtNat32 kStreamMaterial = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_MATERIAL;
constexpr KtNat32 kStreamShader = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;

const KvTrArchive &archive() noexcept { return kv_tr_module()->archive; }

KtData float_cell(KtFloat x) noexcept {
  KtData c{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = x;
  return c;
}

KtStatus tr_tree_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto *r = static_cast<KvTrRecord *>(object);
  const KvTrArchive &k = archive();
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!k.attribute_add || !k.start || !k.end || !k.write) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtData scale = float_cell(KtFloat(r->scale)), theta = float_cell(KtFloat(r->theta));
  KtData position{};
  position.type = KI_TYPE_POINT;
  std::memcpy(position.value.f, r->position, sizeof r->position);
  KtData type{};
  type.type = KI_TYPE_STRING;
  type.value.str = r->type ? r->type->name : "";
  k.attribute_add(attributes, kScale, &scale, 0);
  k.attribute_add(attributes, kTheta, &theta, 0);
  k.attribute_add(attributes, kPosition, &position, 0);
  KtStatus status = k.attribute_add(attributes, kType, &type, 0);
  status |= k.start(writer, KI_TAG_SIMPLE_TREE, attributes);
  KtData bounds{};
  bounds.type = KI_TYPE_BOUNDS;
  std::memcpy(bounds.value.f, r->bounds.v, sizeof r->bounds.v);
  status |= k.write(KI_TAG_BOUNDS, writer, 0, 0, &bounds);
  status |= k.write(KI_KVA_TAG_AS_REFERENCE | KI_TAG_TRANSFORM, writer, 0, 0, r->placement);
  status |= k.write(KI_KVA_TAG_AS_REFERENCE | KI_TAG_MATERIAL, writer, 0, 0, r->material);
  for (KtShader s : r->space) status |= k.write(KI_KVA_TAG_AS_REFERENCE | KI_TAG_SHADER, writer, 0, 0, s);
  return status | k.end();
}

void claim(KtKVAChild *child) noexcept {
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
}

// The children the element read, each taken once; the record holds the
// use each brought.
void take_children(KcTagStackElement *element, KvTrRecord *r) noexcept {
  const KvTrArchive &k = archive();
  _gref *list = k.children(element);
  if (!list) return;
  int shaders = 0;
  _gref *node = list;
  do {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (!child || child->tag == KI_KVA_TAG_NONE || !child->object) continue;
    switch (child->tag & KI_KVA_TAG_MASK) {
      case KI_TAG_EMBEDDED_OBJECT: break;  // a legacy record: not the tree's
      case KI_TAG_BOUNDS: {
        const auto *cell = static_cast<const KtData *>(child->object);
        if (cell->type == KI_TYPE_BOUNDS) std::memcpy(r->bounds.v, cell->value.f, sizeof r->bounds.v);
        _KtKVAObject value{child->tag, child->object};
        if (k.destroy_object) k.destroy_object(&value);
        claim(child);
        break;
      }
      case KI_TAG_SHADER:
        if (shaders < 2) {
          r->space[shaders++] = static_cast<KtShader>(child->object);
          claim(child);
        }
        break;
      case KI_TAG_MATERIAL:
        if (!r->material) {
          r->material = static_cast<KtMaterial>(child->object);
          claim(child);
        }
        break;
      case KI_TAG_TRANSFORM:
        if (!r->placement) {
          r->placement = static_cast<KtTransform>(child->object);
          claim(child);
        }
        break;
      default: break;  // left for others
    }
  } while (node != list);
}

KtStatus tr_tree_kva_read(KcTagStackElement *element, KtStatus) noexcept {
  const KvTrArchive &k = archive();
  if (!k.attribute || !k.children || !k.hand_up) return KI_STATUS_FAIL;
  KvTrRecord *r = kv_tr_record_new(nullptr);
  if (!r) return KI_STATUS_NO_MEMORY;
  const KtData *scale = k.attribute(element, kScale, 0), *theta = k.attribute(element, kTheta, 0),
               *position = k.attribute(element, kPosition, 0), *type = k.attribute(element, kType, 1);
  KvTrType *t = type && type->type == KI_TYPE_STRING ? kv_tr_dbase_find_tree(type->value.str) : nullptr;
  if (!scale || !theta || !position || !t) {
    kv_tr_record_free(r);
    return KI_STATUS_FAIL;
  }
  r->scale = scale->value.f32;
  r->theta = theta->value.f32;
  std::memcpy(r->position, position->value.f, sizeof r->position);
  kv_tr_record_join(r, t);
  take_children(element, r);
  const KtStatus status = k.hand_up(element, r);
  if (KI_FAILED(status)) kv_tr_record_free(r);
  return status;
}

// A record no primitive took gives up the use its element held: its own
// element's the whole record, a reference's one share.
KtStatus tr_tree_kva_destructor(_KtKVAObject *object) noexcept {
  if (object) kv_tr_record_release(static_cast<KvTrRecord *>(object->object));
  return KI_STATUS_OK;
}

// A "Tree" named again by reference hands out a share of its own, as a
// copy takes one.
void *tr_tree_kva_reference(_KtKVAObject *object) noexcept {
  auto *r = object ? static_cast<KvTrRecord *>(object->object) : nullptr;
  if (r) kv_tr_record_share(r);
  return r;
}

// The record's use of an object read by reference: a back reference to a
// material or transform comes without one (shaders always bring theirs).
void hold_read(const KvTrFetched &f, KtNat32 type, void *object) noexcept {
  if (!object || !f.object_flags || !(f.object_flags(type & KI_DATA_OBJECT_ID_MASK) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE))
    return;
  if (type == kStreamMaterial && f.material_hold) f.material_hold(static_cast<KtMaterial>(object));
  if (type == kStreamTransform && f.transform_assign) {
    KtTransform use = nullptr;  // the record's use, given up with the record
    f.transform_assign(&use, static_cast<KtTransform>(object));
  }
}

}  // namespace

void kv_tr_archive_fetch(bool present) noexcept {
  KvTrArchive &k = kv_tr_module()->archive;
  if (!present) {
    k = KvTrArchive{};
    return;
  }
  if (k.declare) return;
  const auto fetch = [](auto &slot, KtNat32 id) { slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(KiCallBackGet(id)); };
  fetch(k.declare, KI_CALL_BACK_KVA_INTERPRETER_DECLARE);
  fetch(k.declare_attribute, KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE);
  fetch(k.attribute_add, KI_CALL_BACK_KVA_ATTRIBUTE_ADD);
  fetch(k.start, KI_CALL_BACK_KVA_WRITE_START_ELEMENT);
  fetch(k.end, KI_CALL_BACK_KVA_WRITE_END_ELEMENT);
  fetch(k.write, KI_CALL_BACK_KVA_INTERPRETER_WRITE);
  fetch(k.attribute, KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE);
  fetch(k.children, KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS);
  fetch(k.hand_up, KI_CALL_BACK_KVA_READ_STACK_RETURN);
  fetch(k.destroy_object, KI_CALL_BACK_KVA_OBJECT_DESTROY);
}

KtStatus kv_tr_update_tree() noexcept {
  kv_tr_vars *v = kv_tr_module();
  const KvTrArchive &k = v->archive;
  if (v->interpreter || !k.declare || !k.declare_attribute) return KI_STATUS_OK;
  v->interpreter = k.declare(KI_TAG_SIMPLE_TREE, "Tree", KI_TAG_SIMPLE_TREE_VERSION, nullptr, tr_tree_kva_read,
                             tr_tree_kva_write, tr_tree_kva_destructor, tr_tree_kva_reference, nullptr, nullptr);
  if (!v->interpreter) return KI_STATUS_FAIL;  // tried again at the next update
  return k.declare_attribute(v->interpreter, kScale, "scale", KI_TYPE_FLOAT) |
         k.declare_attribute(v->interpreter, kTheta, "theta", KI_TYPE_FLOAT) |
         k.declare_attribute(v->interpreter, kPosition, "position", KI_TYPE_POINT) |
         k.declare_attribute(v->interpreter, kType, "type", KI_TYPE_STRING);
}

KtStatus kv_tr_kva_write_cbk(KtPrim, void *record, KcWriter *writer, KcTagAttributes *) noexcept {
  kv_tr_vars *v = kv_tr_module();
  if (!v || !v->archive.write) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return v->archive.write(KI_TAG_SIMPLE_TREE, writer, 0, 0, record);
}

// Only a "Tree" is a record: any other first child of the class element is
// refused and stays with its reader, which frees it.
KtStatus kv_tr_kva_read_cbk(KtPrim, void **slot, KtKVAChild *child) noexcept {
  if (!child || !slot || (child->tag & KI_KVA_TAG_MASK) != KI_TAG_SIMPLE_TREE || !child->object) return KI_STATUS_FAIL;
  *slot = child->object;
  return KI_STATUS_OK;
}

KtStatus kv_tr_write_cbk(KtPrim, void *record, void *stream) noexcept {
  kv_tr_vars *v = kv_tr_module();
  auto *r = static_cast<KvTrRecord *>(record);
  if (!v || !r || !v->f.data_write) return KI_STATUS_FAIL;
  auto put = [&](KtNat32 type, void *object) { return v->f.data_write(type, object, static_cast<_KtStream *>(stream)); };
  KtFloat scale = KtFloat(r->scale), theta = KtFloat(r->theta);
  char *name = const_cast<char *>(r->type ? r->type->name : "");
  return put(KI_DATA_OBJECT_FLOAT, &scale) | put(KI_DATA_OBJECT_FLOAT, &theta) |
         put(KI_DATA_OBJECT_POINT, r->position) | put(KI_DATA_OBJECT_BOUNDS, r->bounds.v) |
         put(kStreamTransform, &r->placement) | put(kStreamMaterial, &r->material) |
         put(kStreamShader, &r->space[0]) | put(kStreamShader, &r->space[1]) | put(KI_DATA_OBJECT_STRING, &name);
}

KtStatus kv_tr_read_cbk(KtPrim, void **slot, void *stream) noexcept {
  kv_tr_vars *v = kv_tr_module();
  if (!v || !slot || !v->f.data_read) return KI_STATUS_FAIL;
  KvTrRecord *r = kv_tr_record_new(nullptr);
  if (!r) return KI_STATUS_NO_MEMORY;
  *slot = r;
  auto *s = static_cast<_KtStream *>(stream);
  const auto get = [&](KtNat32 type, void *into) { return v->f.data_read(type, into, s); };
  const auto get_held = [&](KtNat32 type, void **into) {
    const KtStatus status = get(type, into);
    hold_read(v->f, type, *into);
    return status;
  };
  KtFloat scale = 0, theta = 0;
  KtStatus status = get(KI_DATA_OBJECT_FLOAT, &scale);
  status |= get(KI_DATA_OBJECT_FLOAT, &theta);
  status |= get(KI_DATA_OBJECT_POINT, r->position);
  status |= get(KI_DATA_OBJECT_BOUNDS, r->bounds.v);
  status |= get_held(kStreamTransform, reinterpret_cast<void **>(&r->placement));
  status |= get_held(kStreamMaterial, reinterpret_cast<void **>(&r->material));
  status |= get_held(kStreamShader, reinterpret_cast<void **>(&r->space[0]));
  status |= get_held(kStreamShader, reinterpret_cast<void **>(&r->space[1]));
  r->scale = scale;
  r->theta = theta;
  char *name = nullptr;
  const KtStatus named = get(KI_DATA_OBJECT_STRING, &name);
  KvTrType *t = KI_FAILED(named) ? nullptr : kv_tr_dbase_find_tree(name);
  KiDeallocate(name);
  if (!t) return KI_STATUS_FAIL;
  kv_tr_record_join(r, t);
  return status;
}
