/*
** The procedural-geometry entity type: the record (descriptor, primitive,
** working instance, user image, kept unknown elements), the placement and
** control-point variables over the shader's predefined arguments (read as
** doubles, stored as floats), the update that makes the primitive once and
** rebinds it to every new working instance, and the archive element. The
** entity lives only in archives: a stream save writes nothing.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/procedural_geometry/procedural_geometry.h"

#include <cstdarg>

#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/geometry_ids.h"
#include "ki/interfaces.h"
#include "ki/iomgr_ids.h"
#include "ki/journal.h"
#include "ki/kva_module.h"
#include "ki/opengl_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/shader_backed/shader_backed_type.h"
#include "sesman/types/type_archive.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_PROCEDURAL_GEOMETRY;
// Variable 79 is answered with kCapability for every record, without a look at the descriptor or
// its shader. Variable 78 gives the primitive and 83 the number of control points.
constexpr KtNat32 kPrimitiveVar = 78, kCapabilityVar = 79, kCountVar = 83, kCapability = 125;
constexpr KtNat32 kLocation = 0x8048, kTo = 0x8049, kDirection = 0x804A, kAxis = 0x804C, kFront = 0x8050;
// The control range spans 0x80FF - 0x8080 + 1 = 128 ids, so points from index 128 on have no
// variable of their own, whatever count the shader reports.
constexpr KtNat32 kRotation = 0x8051, kScaling = 0x8052, kFirstControl = 0x8080, kLastControl = 0x80FF;
constexpr KtNat32 kEnableAction = 0x8010, kActionJournal = 0x40000, kActionOwner = 0x20000, kActionProbe = 0x10000;
constexpr KtNat32 kOpenGlPrimitive = KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE;
constexpr KtNat32 kNoStreamFrom = 24;  // stream formats from this one answer 2 to a save
constexpr KtNat32 kUpdated = KI_ENTITY_UPDATE_DONE;

using CreateProcGeomFunc = KtPrim (*)(KtShader) noexcept;
using PrimitiveNotifyFunc = KtStatus (*)(KtPrim, KtNat32) noexcept;

// The right-hand ids are the ones that kPlacements and kRows are keyed by, so the get and set
// callbacks look up the result of shared_id and not the number the caller gave.
constexpr KvSnSharedId kSharedIds[] = {
    {0x0004u, KI_ENTITY_VAR_CLASS_DEFINED}, {0x0006u, kPrimitiveVar}, {0x0007u, kCapabilityVar},
    {0x0001u, KI_ENTITY_VAR_IMAGE},         {0x8003u, KI_ENTITY_VAR_SHADER_INDEX},
    {0x8005u, KI_ENTITY_VAR_SHADER_STATE},  {0x800Au, kLocation},
    {0x000Bu, kTo},                         {0x000Cu, kDirection},
    {0x000Du, kAxis},                       {0x000Eu, kFront},
    {0x000Fu, kRotation},                   {0x0010u, kScaling},
};

// A placement variable: its predefined argument and whether it is a triple.
struct Placement {
  KtNat32 id;
  const char *name;
  KtNat32 stored;  // the float form the argument holds
  KtNat32 read;    // the double form a read gives
};
// A row stored as KI_TYPE_FLOAT is a scalar, and get_placement and set_placement treat any other
// row as three components. A new row of another shape needs a branch in both of them.
constexpr Placement kPlacements[] = {
    {kLocation, "kilocation", KI_TYPE_POINT, KI_TYPE_DOUBLE_POINT},
    {kTo, "kito", KI_TYPE_POINT, KI_TYPE_DOUBLE_POINT},
    {kDirection, "kidirection", KI_TYPE_VECTOR, KI_TYPE_DOUBLE_VECTOR},
    {kAxis, "kiaxis", KI_TYPE_VECTOR, KI_TYPE_DOUBLE_VECTOR},
    {kFront, "kifront", KI_TYPE_VECTOR, KI_TYPE_DOUBLE_VECTOR},
    {kRotation, "kirotation", KI_TYPE_FLOAT, KI_TYPE_DOUBLE},
    {kScaling, "kiscaling", KI_TYPE_FLOAT, KI_TYPE_DOUBLE},
};

// Null is the normal answer for an id that is no placement; the get and set callbacks then go on
// to the row table.
const Placement *placement(KtNat32 id) noexcept {
  for (const Placement &p : kPlacements)
    if (p.id == id) return &p;
  return nullptr;
}

KtProcGeomData *of(void *data) noexcept { return static_cast<KtProcGeomData *>(data); }
KtEntityClassRecord *pgeom_class() noexcept { return kv_sn_entity_type_get_class(kType); }

// The record takes over d only when it could be made. On null the caller still owns the
// descriptor, and both pgeom_copy and pgeom_kva_read destroy it in that case.
KtProcGeomData *data_create(KtShaderDescriptor *d) noexcept {
  auto *t = kv_sn_type_data_new<KtProcGeomData>(pgeom_class());
  if (t) t->descriptor = d;
  return t;
}

KtStatus predef(KtEntity e, KtProcGeomData *t, const char *name, KtData *value) noexcept {
  return kv_sn_shader_entity_get_predef_arg(e, t->descriptor, name, value);
}

// The number of control points, or false when "kinumcontrols" cannot be read.
bool control_count(KtEntity e, KtProcGeomData *t, KtNat32 *count) noexcept {
  // The cell starts zeroed, so a read that succeeds without filling it leaves type 0 and is
  // refused below instead of passing for a count of zero.
  KtData n{};
  if (KI_FAILED(predef(e, t, "kinumcontrols", &n)) || !n.type) return false;
  *count = n.value.n32;
  return true;
}

// Points are packed as three doubles each, so point 2 starts at double 6. The index is checked
// against the array's own count as well, because "kinumcontrols" is a separate argument and need
// not agree with the array's length.
KtDouble *control_point(const KtData &controls, KtNat32 i) noexcept {
  auto *points = static_cast<KtDouble *>(controls.value.array.data);
  return points && i < controls.value.array.count ? points + 3 * size_t(i) : nullptr;
}

// The caller's cell is written after the argument has been read, so a failed read leaves it as it
// was.
KtStatus get_placement(KtEntity e, KtProcGeomData *t, const Placement &p, KtData *value) noexcept {
  KtData stored{};
  const KtStatus s = predef(e, t, p.name, &stored);
  if (KI_FAILED(s)) return s;
  KtData out = kv_cell(p.read);
  // Widening adds no precision: a rotation written as 0.1 is kept as a float and reads back as
  // about 0.10000000149.
  if (p.read == KI_TYPE_DOUBLE) out.value.f64 = stored.value.f32;
  else for (int k = 0; k < 3; ++k) out.value.d[k] = stored.value.f[k];
  *value = out;
  return s;
}

KtStatus set_placement(KtEntity e, KtProcGeomData *t, const Placement &p, const KtData *value) noexcept {
  KtData stored = kv_cell(p.stored);  // the value's data type is not examined
  // Narrowing rounds to the nearest float, so 16777217.0 is stored as 16777216. Code that compares
  // a placement with the value it wrote must allow for this.
  if (p.stored == KI_TYPE_FLOAT) stored.value.f32 = KtFloat(value->value.f64);
  else for (int k = 0; k < 3; ++k) stored.value.f[k] = KtFloat(value->value.d[k]);
  return kv_sn_shader_entity_set_predef_arg(e, t->descriptor, p.name, &stored);
}

// Reads or writes one control point. Id 0x8083 gives index 3 and so needs a count of at least 4.
// The subtraction is unsigned; the callers keep ids below the range out through is_control.
KtStatus control_var(KtEntity e, KtProcGeomData *t, KtNat32 variable, KtData *value, bool write) noexcept {
  const KtNat32 i = kv_sn_type_variable(variable) - kFirstControl;
  KtNat32 count = 0;
  // An index past the count is answered like a variable the type does not have, and this comes
  // before the probe, so a probe tells which points exist at the moment.
  if (!control_count(e, t, &count) || i >= count) return KV_SN_NOT_SERVED;
  // A probe asks whether the variable is served and may come without a value, so it has to be
  // answered before the null check.
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  // The type is checked for a write alone; a read replaces the caller's whole cell, type included.
  if (write) {
    const KtStatus checked = kv_sn_type_check_value(variable, value, KI_TYPE_DOUBLE_POINT);
    if (KI_FAILED(checked)) return checked;
  }
  KtData controls{};
  const KtStatus s = predef(e, t, "kicontrols", &controls);
  if (KI_FAILED(s)) return s;
  KtDouble *point = control_point(controls, i);
  if (!point) return KI_STATUS_BAD_ARGUMENT;
  if (!write) {
    KtData out = kv_cell(KI_TYPE_DOUBLE_POINT);
    for (int k = 0; k < 3; ++k) out.value.d[k] = point[k];
    *value = out;
    return KI_STATUS_OK;
  }
  // One point is changed, and the whole array is then set as the argument again, since the shader
  // holds the controls as one value. The other points go back as they were read.
  for (int k = 0; k < 3; ++k) point[k] = value->value.d[k];
  return kv_sn_shader_entity_set_predef_arg(e, t->descriptor, "kicontrols", &controls);
}

// The pointer is taken by reference so that the owner's field is cleared too; a second call then
// does nothing.
void destroy_image(KtImage *&image) noexcept {
  if (image) KiImageDestroy(image);
  image = nullptr;
}

// ---- callbacks ----

KtStatus pgeom_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtProcGeomData *t = of(data);
  if (!t) return KI_STATUS_OK;
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  // The record goes whatever the ends report: a failure answered would keep
  // the entity naming it.
  if (t->descriptor) kv_sn_shader_desc_destroy(t->descriptor, flags);
  if (t->primitive) {
    KiPrimitiveSetInterface(t->primitive, nullptr);  // detached before the instance goes
    KiPrimitiveDestroy(t->primitive);
  }
  // The primitive uses this instance, so it goes after the primitive has been detached and
  // destroyed.
  if (t->working) KiShaderDestroy(t->working);
  destroy_image(t->image);
  *t = {};
  // The fields were cleared just above, so the block goes back without stale pointers. The status
  // is that of freeing the block and says nothing of the parts.
  return kv_sn_type_data_free(pgeom_class(), t);
}

// The copy gets a descriptor and an image of its own. The primitive and the working instance are
// not carried over: each belongs to one record, and the copy's first update makes its own.
KtStatus pgeom_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtProcGeomData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  if (KI_FAILED(kv_sn_shader_desc_copy(t->descriptor, flags, &d))) return KI_STATUS_NO_MEMORY;
  KtProcGeomData *copy = data_create(d);
  if (!copy) {
    // No record took the new descriptor, so it is still owned here and has to be destroyed here.
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  if (t->image) KiImageDup(t->image, &copy->image);
  *out = copy;
  return KI_STATUS_OK;
}

using Data = KtProcGeomData;

KtStatus read_count(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  return value ? predef(e, t, "kinumcontrols", value) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
// The record takes over the image it is given, and null clears it. Writing the image already held
// must not destroy it, or the field would be left naming a freed image.
KtStatus write_image(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  auto *image = static_cast<KtImage *>(value->value.ptr);
  if (image != t->image) destroy_image(t->image);
  t->image = image;
  return KI_STATUS_OK;
}

// Of the rows spelled out here, the image alone has a writer; class, primitive, capability and
// count are answers about the record or its shader.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor));
                 }>),
    kv_var<Data>(kPrimitiveVar, KI_TYPE_GENERIC_PTR, kv_sn_read<Data, [](const Data *t) noexcept {
                   // Null until pgeom_update has made the primitive. The record goes on owning it,
                   // so a reader must not destroy it.
                   return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->primitive);
                 }>),
    kv_var<Data>(kCapabilityVar, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kCapability); }>),
    kv_var<Data>(kCountVar, KI_TYPE_NAT32, read_count),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->image); }>,
                 write_image),
    kv_sn_descriptor_index_row<Data>(),
    kv_sn_descriptor_state_row<Data>(),
};
KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, false); }
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id);

// A number with bits at or above KI_ENTITY_ID_TYPE_SHIFT is not taken as a control even if its id
// lies in the range; it goes on to the placements and rows.
bool is_control(KtNat32 id, KtNat32 variable) noexcept {
  return id >= kFirstControl && id <= kLastControl && !(variable >> KI_ENTITY_ID_TYPE_SHIFT);
}

// The controls and the placements are tables of their own; the rest are rows.
KtStatus pgeom_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KtProcGeomData *t = of(data);
  if (!t) return KV_SN_NOT_SERVED;
  const KtNat32 id = shared_id(variable);
  if (is_control(id, variable)) return control_var(e, t, variable, value, false);
  if (const Placement *p = placement(id)) {
    // The argument is read for a probe too, because not every shader need declare it; one that
    // cannot be read counts as not served.
    if (kv_sn_type_probe(variable)) {
      KtData probe{};
      return KI_FAILED(predef(e, t, p->name, &probe)) ? KV_SN_NOT_SERVED : KtStatus(KI_STATUS_OK);
    }
    return value ? get_placement(e, t, *p, value) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  return kv_variable_get(kVariables, e, t, variable, value);
}

KtStatus pgeom_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KtProcGeomData *t = of(data);
  if (!t) return KV_SN_NOT_SERVED;
  const KtNat32 id = shared_id(variable);
  if (is_control(id, variable)) return control_var(e, t, variable, value, true);
  if (const Placement *p = placement(id)) {
    // Unlike the read side, a probe for writing is answered from the table alone, without asking
    // the shader for the argument.
    if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
    return value ? set_placement(e, t, *p, value) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  return kv_variable_set(kVariables, e, t, variable, value);
}

// Brings the working instance up to date first, then the primitive that uses it, then tells the
// renderer. A failure at the first step returns before the primitive is touched.
KtStatus pgeom_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KtProcGeomData *t = of(data);
  if (!t) return KI_STATUS_OK;
  const KtStatus s = kv_sn_shader_backed_update_working(t->descriptor, &t->working);
  if (KI_FAILED(s)) return s;
  if (t->primitive) {
    // The primitive is kept and given the new instance, so a pointer read through variable 78
    // stays good across updates until the record is destroyed.
    KiPrimitiveSetInterface(t->primitive, t->working);
  } else {
    auto create = reinterpret_cast<CreateProcGeomFunc>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_CREATE_PROC_GEOM));
    // A missing creator, a missing working instance and a failed creation all leave null here and
    // end in the same answer. The primitive is then still null, so the next update tries again.
    t->primitive = create && t->working ? create(t->working) : nullptr;
    if (!t->primitive) return KI_STATUS_NO_MEMORY;  // the new instance stays
  }
  // The notification is optional: with no callback registered the update still succeeds. It comes
  // after the rebinding, so its receiver finds the primitive on the current instance.
  if (auto notify = reinterpret_cast<PrimitiveNotifyFunc>(KiCallBackGet(kOpenGlPrimitive))) notify(t->primitive, 1);
  if (state) *state = kUpdated;
  return s;
}

KtStatus pgeom_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  // The mask keeps the bits below the type shift, so the enable action is recognised whether or
  // not a type is packed into its id.
  if ((kv_sn_type_variable(action) & ~(~0u << KI_ENTITY_ID_TYPE_SHIFT)) == kEnableAction) {
    // The argument is read from a copy, which leaves the caller's list at its first argument.
    va_list copy;
    va_copy(copy, args);
    const KtNat32 bits = va_arg(copy, KtNat32);
    va_end(copy);
    if (action & kActionJournal) {
      KiJournalBitfield(bits);
      KiJournalEnd();
    }
    // An owner call that is no probe and has bit 0 clear is not served; every other case succeeds.
    // With the owner flag alone, bits 2 gives not served and bits 3 gives OK; with the probe flag
    // added, both give OK.
    return (action & kActionOwner) && !(action & kActionProbe) && !(bits & 1) ? KV_SN_NOT_SERVED
                                                                              : KtStatus(KI_STATUS_OK);
  }
  return kv_sn_shader_entity_action(e, data ? of(data)->descriptor : nullptr, action, args);
}

KtStatus pgeom_save(KtEntity, void *, _KtStream *) noexcept {
  // Format 23 gets a bad argument and format 24 gets not served; neither touches the stream.
  return kv_sn_entity_encode_revision() >= kNoStreamFrom ? KV_SN_NOT_SERVED : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtStatus pgeom_debug(void *data, KtNat32 flags) noexcept {
  return data ? kv_sn_shader_desc_debug(of(data)->descriptor, flags) : KtStatus(KI_STATUS_OK);
}

// ---- "ProceduralGeometryEntity" ----

KtStatus pgeom_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtProcGeomData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KvKVAWriteStartElement(writer, KI_TAG_SESMAN_PROCEDURAL_GEOMETRY_ENTITY, attributes);
  if (t->image) KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->image);
  const KtStatus s = KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  // The end element is written even if the descriptor failed, so that the start element above
  // stays paired.
  return s | KvKVAWriteEndElement();
}

KtStatus pgeom_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  if (!KvKVAReadStackGetSubElements(element)) return KI_STATUS_BAD_ARGUMENT;
  KtImage *image = nullptr;
  KtShaderDescriptor *d = nullptr;
  // From here the image and the descriptor are owned by this function until a record takes them,
  // so each early exit below has to destroy both.
  const KtStatus s = status | kv_sn_shader_backed_take_parts(element, &image, &d);
  KtProcGeomData *t = d ? data_create(d) : nullptr;
  if (!t) {
    destroy_image(image);
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    // No descriptor in the element means bad input; a descriptor without a record means that the
    // allocation failed.
    return d ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  t->image = image;
  // A successful return hands the record to the reader. If it is refused, the record is still
  // owned here, and pgeom_destroy ends it with its parts; it makes no use of the entity, so null
  // will do.
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) pgeom_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

}  // namespace

// There is a save callback but no restore, in keeping with a type that is kept in archives. The
// element's destructor is built on pgeom_destroy, so a new owned field has to be released there.
const TypeModuleSpec kv_sn_procedural_geometry_type{
    .class_name = "procedural-geometry",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_PROCEDURAL_GEOMETRY_ENTITY, .name = "ProceduralGeometryEntity",
                .version = 0x07050000u, .read = pgeom_kva_read, .write = pgeom_kva_write,
                .destructor = kv_sn_type_kva_destructor<KI_TAG_SESMAN_PROCEDURAL_GEOMETRY_ENTITY, pgeom_destroy>,
                .unknown = kv_sn_type_kva_unknown<KtProcGeomData>},
    .free_list = KI_FREE_LIST_SESMAN_PROC_GEOMETRY,
    .data_size = sizeof(KtProcGeomData),
    .callbacks = {.destroy = pgeom_destroy, .copy = pgeom_copy, .set_var = pgeom_set_var, .get_var = pgeom_get_var,
                  .update = pgeom_update, .action = pgeom_action, .save = pgeom_save, .debug = pgeom_debug},
    .class_flags = KI_ENTITY_ADD_FLAGS | 0x18u,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_procedural_geom_create(const char *name, KtShader shader) noexcept {
  // The lambda exists to give data_create the signature the shared creator asks for, with the
  // record as an untyped pointer.
  auto make = [](KtEntityClassRecord *, KtShaderDescriptor *d) noexcept -> void * { return data_create(d); };
  return kv_sn_shader_backed_entity_create(pgeom_class(), name, shader, make);
}
