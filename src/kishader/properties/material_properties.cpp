/*
** A primitive's material (property 271) and texture-space shader (272):
** their declaration at initialise, the eight property callbacks of each
** (create, default, destroy, copy, stream read and write, archive read and
** write), the four accessors and the cache of one contents' offsets the
** shading path reads vertex and polygon fields by.
**
** The object stream and the archive are reached late: the stream coders
** through call-backs and the archive writer through the word the update
** step binds, so an engine without them stores a primitive's defaults. A
** stream read hands its caller a use of what it read; the property takes
** its own, so the read's is dropped and nothing read outlives its holders.
** Properties are set by the application thread; render threads only read.
*/
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ki/shading_material.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry_services.h"
#include "ki/ids.h"
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/module.h"
#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"
#include "ki/shader.h"
#include "kishader/shading_private.h"


#define KV_SI_MSG_SET_MATERIAL_NULL_PRIMITIVE 908
#define KV_SI_MSG_SET_MATERIAL_NULL 909

namespace {

// The two properties travel as references to objects of the stream and
// archive modules' own material and shader types.
constexpr KtNat32 kStreamMaterial = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_MATERIAL;
constexpr KtNat32 kStreamShader = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kArchiveMaterial = KI_KVA_TAG_AS_REFERENCE | KI_TAG_MATERIAL;
constexpr KtNat32 kArchiveShader = KI_KVA_TAG_AS_REFERENCE | KI_TAG_SHADER;

// The cached offsets, in this order.
constexpr KtNat32 kCachedIds[] = {
    KI_PROP_POLY_VREFS,          KI_PROP_POLY_CLIPPED,        KI_PROP_POLY_PLANE,
    KI_PROP_POLY_NEXT,           KI_PROP_VERT_WORLD,          KI_PROP_VERT_SCREEN,
    KI_PROP_VERT_NORMAL,         KI_PROP_VERT_COLOUR,         KI_PROP_VERT_TRANSPARENCY,
    KI_PROP_VERT_TEXTURE,        KI_PROP_VERT_PARAMETRIC,     KI_PROP_VERT_PARAMETRIC_DERIVATIVES,
    KI_PROP_VERT_PARAMETRIC_CHANGE, KI_PROP_VERT_CURVATURE_1, KI_PROP_VERT_CURVATURE_2,
    KI_PROP_VERT_CURVATURE_3,    KI_PROP_VERT_NEXT,
};
static_assert(std::size(kCachedIds) == std::size(KtShadingModuleContext{}.property_offsets));

// The address of the property's value in the primitive's record, null
// when the geometry model refuses (not running, no such primitive).
void **value_of(KtPrim primitive, KtNat32 id) noexcept {
  if (!primitive) return nullptr;
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(primitive, id, &cell))) return nullptr;
  return static_cast<void **>(cell.value.ptr);
}

KtMaterial default_material() noexcept { return kv_si_default_material(kv_si_context()); }

KtShader default_texture_space() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->default_texture_space : nullptr;
}

void *default_of(KtNat32 id) noexcept {
  return id == KI_PROP_PRIM_MATERIAL ? static_cast<void *>(default_material())
                                     : static_cast<void *>(default_texture_space());
}

KtNat32 object_type(KtNat32 id) noexcept {
  return id == KI_PROP_PRIM_MATERIAL ? kStreamMaterial : kStreamShader;
}

// One set of callbacks serves both properties; each instance is named
// after its property below.
// The property's cell in a record of the primitive's layout, or null. The
// model hands its create and destroy call-backs the record: while a
// primitive is being made, the primitive does not lead to it yet.
void **cell_in(KtPrim primitive, void *record, KtNat32 id) noexcept {
  if (!primitive || !record) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(KiPrimitiveGetContents(primitive), id);
  return offset < 0 ? nullptr : reinterpret_cast<void **>(static_cast<char *>(record) + offset);
}

template <KtNat32 Id>
KtStatus create_entity(KtPrim primitive, void *record) noexcept {
  // Stored directly: the default is not counted.
  if (void **value = cell_in(primitive, record, Id)) *value = default_of(Id);
  return KI_STATUS_OK;
}

template <KtNat32 Id>
KtStatus default_entity(KtPrim, KtData *cell) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  cell->type = KI_TYPE_GENERIC_PTR;
  if constexpr (Id == KI_PROP_PRIM_MATERIAL) {
    c->default_material_word = kv_si_default_material(c);
    cell->value.ptr = &c->default_material_word;
  } else {
    // A copy refreshed at every call: a caller writing through the cell
    // must not change the default every other primitive reads.
    thread_local KtShader space;
    space = c->default_texture_space;
    cell->value.ptr = &space;
  }
  return KI_STATUS_OK;
}

template <KtNat32 Id>
KtStatus destroy_entity(KtPrim primitive, void *record) noexcept {
  void **value = cell_in(primitive, record, Id);
  if (!value) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  void *fallback = default_of(Id);
  if (*value && *value != fallback) {
    if constexpr (Id == KI_PROP_PRIM_MATERIAL)
      KiMaterialDecrementReferenceCount(static_cast<KtMaterial>(*value));
    else
      status = KiShaderDestroy(static_cast<KtShader>(*value));
  }
  *value = fallback;
  return status;
}

void take_use(KtNat32 id, void *object) noexcept;

// The copy engine hands over both records and the property's offsets; the
// copy takes a use of its own of what the source names.
template <KtNat32 Id>
KtStatus copy_entity(void *source_record, void *target_record, KtInt32 source_offset,
                     KtInt32 target_offset) noexcept {
  if (!source_record || !target_record || source_offset < 0 || target_offset < 0) return KI_STATUS_BAD_ARGUMENT;
  void *value = nullptr;
  std::memcpy(&value, static_cast<char *>(source_record) + source_offset, sizeof value);
  if (!value) value = default_of(Id);
  if (value != default_of(Id)) take_use(Id, value);
  std::memcpy(static_cast<char *>(target_record) + target_offset, &value, sizeof value);
  return KI_STATUS_OK;
}

template <KtNat32 Id>
KtStatus write_entity(KtPrim primitive, _KtStream *stream) noexcept {
  auto writer = reinterpret_cast<KtStatus (*)(KtNat32, void *, _KtStream *)>(
      KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_WRITE));
  void **value = value_of(primitive, Id);
  if (!writer || !value) return KI_STATUS_NOT_SUPPORTED;
  return writer(object_type(Id), value, stream);
}

// Whether the object just read came with a use for the reader. A shader
// read always does (a back reference through the shader type's reference
// generator); a material read does when it made the material, not when it
// handed back one the stream gave out before.
bool read_gave_use(KtNat32 id) noexcept {
  if (id != KI_PROP_PRIM_MATERIAL) return true;
  auto flags = reinterpret_cast<KtNat32 (*)(KtNat32)>(KiCallBackGet(KI_CALL_BACK_OBJECT_GET_FLAGS));
  return !flags || !(flags(KI_DATA_OBJECT_MATERIAL) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE);
}

void drop_use(KtNat32 id, void *object) noexcept {
  if (id == KI_PROP_PRIM_MATERIAL) KiMaterialDecrementReferenceCount(static_cast<KtMaterial>(object));
  else KiShaderDecrementReferenceCount(static_cast<KtShader>(object));
}

void take_use(KtNat32 id, void *object) noexcept {
  if (id == KI_PROP_PRIM_MATERIAL) KiMaterialIncrementReferenceCount(static_cast<KtMaterial>(object));
  else KiShaderIncrementReferenceCount(static_cast<KtShader>(object));
}

// The property holds one use of what it names, the defaults excepted: the
// geometry model stores the pointer only, so the new value gains a use
// here and the value it replaces loses its own.
KtStatus set_value(KtPrim primitive, KtNat32 id, void *value) noexcept {
  void *const fallback = default_of(id);
  void **slot = value_of(primitive, id);
  void *const old = slot ? *slot : nullptr;
  const bool counted = value && value != fallback;
  if (counted) take_use(id, value);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = value;
  const KtStatus status = KiPrimitiveSetProperty(primitive, id, &cell);
  if (KI_FAILED(status)) {
    if (counted) drop_use(id, value);
    return status;
  }
  if (old && old != fallback) drop_use(id, old);
  return status;
}

// The property takes its own use of what was read, so the use the read
// gave is dropped once it is set (or destroys an object the set refused).
template <KtNat32 Id>
KtStatus read_entity(KtPrim primitive, _KtStream *stream) noexcept {
  auto reader = reinterpret_cast<KtStatus (*)(KtNat32, void *, _KtStream *)>(
      KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_READ));
  void *object = nullptr;
  // An object that cannot be read leaves the primitive its default.
  if (!reader || reader(object_type(Id), &object, stream) != KI_STATUS_OK || !object) {
    return set_value(primitive, Id, default_of(Id));
  }
  const bool owned = read_gave_use(Id);
  const KtStatus status = set_value(primitive, Id, object);
  if (owned) drop_use(Id, object);
  return status;
}

template <KtNat32 Id>
KtStatus kva_write_entity(KtPrim primitive, KcWriter *writer) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->object_io) return KI_STATUS_NOT_SUPPORTED;
  auto write = reinterpret_cast<KtStatus (*)(KtNat32, KcWriter *, KtNat32, KtNat32, void *)>(c->object_io);
  void **value = value_of(primitive, Id);
  void *object = value ? *value : default_of(Id);
  const KtNat32 type = Id == KI_PROP_PRIM_MATERIAL ? kArchiveMaterial : kArchiveShader;
  return write(type, writer, 0, 0, object);
}

// The geometry model hands over the child element as a cell: a generic
// pointer to what a "Material" or "Shader" element read (null for "Null"),
// the element's tag in the reserved word. Only the property's own kind of
// object is taken: anything else would be set as the wrong type.
template <KtNat32 Id>
KtStatus kva_read_entity(KtPrim primitive, KtData *cell) noexcept {
  if (!cell || cell->type == KI_TYPE_NULL) return set_value(primitive, Id, default_of(Id));  // nothing stored
  if (cell->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_FAIL;
  void *object = cell->value.ptr;
  const KtNat32 tag = cell->reserved & KI_KVA_TAG_MASK;
  if (object && tag != (Id == KI_PROP_PRIM_MATERIAL ? KI_TAG_MATERIAL : KI_TAG_SHADER)) return KI_STATUS_FAIL;
  return set_value(primitive, Id, object ? object : default_of(Id));
}

// The refusals of KiPrimitiveSetMaterial carry no argument.
KtStatus refuse(KtInt32 number) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SHADING);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

constexpr KtNat32 kMaterial = KI_PROP_PRIM_MATERIAL;
constexpr KtNat32 kTexSpace = KI_PROP_PRIM_TEXTURE_SPACE;

}  // namespace

// Each has exactly the form the geometry model calls its slot with, so
// that no call goes through a pointer of another function type.
extern "C" {
KtStatus material_create_entity(KtPrim p, void *r, KtNat32, KtNat32) noexcept { return create_entity<kMaterial>(p, r); }
KtStatus material_default_entity(KtPrim p, KtData *v) noexcept { return default_entity<kMaterial>(p, v); }
KtStatus material_destroy_entity(KtPrim p, void *r, KtNat32, KtNat32) noexcept { return destroy_entity<kMaterial>(p, r); }
KtStatus material_copy_entity(KtPrim, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 at, KtInt32 to_at) noexcept {
  return copy_entity<kMaterial>(from, to, at, to_at);
}
KtStatus material_read_entity(KtPrim p, void *s) noexcept { return read_entity<kMaterial>(p, static_cast<_KtStream *>(s)); }
KtStatus material_write_entity(KtPrim p, void *s) noexcept { return write_entity<kMaterial>(p, static_cast<_KtStream *>(s)); }
KtStatus material_kva_read_entity(KtPrim p, KtData *c) noexcept { return kva_read_entity<kMaterial>(p, c); }
KtStatus material_kva_write_entity(KtPrim p, void *w, void *) noexcept { return kva_write_entity<kMaterial>(p, static_cast<KcWriter *>(w)); }
KtStatus texspace_create_entity(KtPrim p, void *r, KtNat32, KtNat32) noexcept { return create_entity<kTexSpace>(p, r); }
KtStatus texspace_default_entity(KtPrim p, KtData *v) noexcept { return default_entity<kTexSpace>(p, v); }
KtStatus texspace_destroy_entity(KtPrim p, void *r, KtNat32, KtNat32) noexcept { return destroy_entity<kTexSpace>(p, r); }
KtStatus texspace_copy_entity(KtPrim, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 at, KtInt32 to_at) noexcept {
  return copy_entity<kTexSpace>(from, to, at, to_at);
}
KtStatus texspace_read_entity(KtPrim p, void *s) noexcept { return read_entity<kTexSpace>(p, static_cast<_KtStream *>(s)); }
KtStatus texspace_write_entity(KtPrim p, void *s) noexcept { return write_entity<kTexSpace>(p, static_cast<_KtStream *>(s)); }
KtStatus texspace_kva_read_entity(KtPrim p, KtData *c) noexcept { return kva_read_entity<kTexSpace>(p, c); }
KtStatus texspace_kva_write_entity(KtPrim p, void *w, void *) noexcept { return kva_write_entity<kTexSpace>(p, static_cast<KcWriter *>(w)); }
}

namespace {

struct SlotRow {
  KtNat32 slot;
  KtFunc material, texspace;
};
#define KV_SI_SLOT(slot, name) \
  {slot, reinterpret_cast<KtFunc>(material_##name##_entity), reinterpret_cast<KtFunc>(texspace_##name##_entity)}
// In the order they are installed.
const SlotRow kSlots[] = {
    KV_SI_SLOT(KI_PROPERTY_SLOT_CREATE, create),
    KV_SI_SLOT(KI_PROPERTY_SLOT_DEFAULT, default),
    KV_SI_SLOT(KI_PROPERTY_SLOT_DESTROY, destroy),
    KV_SI_SLOT(KI_PROPERTY_SLOT_COPY, copy),
    KV_SI_SLOT(KI_PROPERTY_SLOT_STREAM_READ, read),
    KV_SI_SLOT(KI_PROPERTY_SLOT_STREAM_WRITE, write),
    KV_SI_SLOT(KI_PROPERTY_SLOT_ARCHIVE_READ, kva_read),
    KV_SI_SLOT(KI_PROPERTY_SLOT_ARCHIVE_WRITE, kva_write),
};
#undef KV_SI_SLOT

KtStatus declare(const char *short_name, KtNat32 id, bool material) noexcept {
  char name[60];
  std::snprintf(name, sizeof name, "kishader:%s:%d", short_name, static_cast<int>(id));
  const KtNat32 declared = KiPrimitiveDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1);
  if (!declared) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  for (const SlotRow &row : kSlots)
    status |= KiPropertySetCallBack(declared, row.slot, material ? row.material : row.texspace);
  return status;
}

}  // namespace

KtStatus kv_si_init_props() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtStatus status = KI_STATUS_OK;
  const KtStatus declared =
      declare("material", KI_PROP_PRIM_MATERIAL, true) | declare("texspace", KI_PROP_PRIM_TEXTURE_SPACE, false);
  // Without a running geometry model there are no primitives to declare on.
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == KI_STATUS_OK) status |= declared;
  if (c) {
    c->property_cache = nullptr;
    for (void *&offset : c->property_offsets) offset = reinterpret_cast<void *>(static_cast<intptr_t>(-1));
  }
  return status;
}

KtStatus kv_si_term_props() noexcept { return KI_STATUS_OK; }

KtStatus kv_si_contents_get_offset(KtContents contents) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || c->property_cache == contents) return KI_STATUS_OK;
  c->property_cache = contents;
  for (size_t i = 0; i < std::size(kCachedIds); ++i)
    c->property_offsets[i] = reinterpret_cast<void *>(static_cast<intptr_t>(KiContentsFindOffset(contents, kCachedIds[i])));
  return KI_STATUS_OK;
}

KtMaterial KiPrimitiveGetMaterial(KtPrim primitive) noexcept {
  void **value = value_of(primitive, KI_PROP_PRIM_MATERIAL);
  return value && *value ? static_cast<KtMaterial>(*value) : default_material();
}

KtStatus KiPrimitiveSetMaterial(KtPrim primitive, KtMaterial material) noexcept {
  if (!primitive) return refuse(KV_SI_MSG_SET_MATERIAL_NULL_PRIMITIVE);
  if (!material) return refuse(KV_SI_MSG_SET_MATERIAL_NULL);
  return set_value(primitive, KI_PROP_PRIM_MATERIAL, material);
}

KtShader KiPrimitiveGetTextureSpace(KtPrim primitive) noexcept {
  void **value = value_of(primitive, KI_PROP_PRIM_TEXTURE_SPACE);
  return value ? static_cast<KtShader>(*value) : nullptr;
}

KtStatus KiPrimitiveSetTextureSpace(KtPrim primitive, KtShader shader) noexcept {
  if (!primitive) return KI_STATUS_OK;
  return set_value(primitive, KI_PROP_PRIM_TEXTURE_SPACE, shader);
}
