/*
** The environment entity type: the record (descriptor, working shader,
** cube geometry, two carried selectors, the geometry flags, kept unknown
** elements), its variables, the update that hands the working shader to
** lighting and tells a real-time renderer, copies and destruction, and the
** "EnvironmentEntity" element (with "EnvironmentMap", which is declared
** for the schema and refuses every read and write). The cube lives in
** environment_cube.cpp, the object-stream form in environment_io.cpp.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/environment/environment.h"

#include <cstdarg>

#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_module.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/shaderdb_ids.h"
#include "sesman/types/shader_backed/shader_backed_type.h"
#include "sesman/types/type_archive.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_ENVIRONMENT;
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
// The type index sits above the variable number in each of the type's own ids. The index is 14, so
// this is 0xE00000, kCubeVar is 0xE0000F and the six faces run from 0xE08001 to 0xE08006.
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kCapabilityVar = 0x4Fu, kCapability = 114;  // 100 + the type index
constexpr KtNat32 kEnvironmentVar = kOwn | 0x000Eu, kCubeVar = kOwn | 0x000Fu;
constexpr KtNat32 kFirstFace = kOwn | 0x8001u, kLastFace = kOwn | 0x8006u;
constexpr KtNat32 kFirstSelector = kOwn | 0x8008u, kSecondSelector = kOwn | 0x8009u;
constexpr KtNat32 kCentreVar = kOwn | 0x800Au, kSizeVar = kOwn | 0x800Bu;
// Inclusive upper bound: set_selector accepts 0 to 5 for both selectors.
constexpr KtNat32 kLastSelector = 5;
constexpr KtNat32 kArgQuery = KI_SHADER_ARG_QUERY_VALUE, kArgOptions = 7;
constexpr KtNat32 kFlagsAttribute = 1, kCentreAttribute = 2, kSizeAttribute = 3, kResolutionAttribute = 4;
constexpr KtNat32 kMapId = 1, kMapFileName = 2;
constexpr KtNat32 kUpdated = KI_ENTITY_UPDATE_DONE;
constexpr KtNat32 kEnvironmentChanged = 1;
// A surplus child is only a warning, since the record can still be used with its first descriptor;
// a descriptor element that yields no object counts as a failure.
constexpr KtStatus kSecondDescriptor = KI_STATUS_WARNING, kEmptyDescriptor = KI_STATUS_FAIL;
// The two call-back slots are cast to the function types taken from KiInterfaceGetEnvironment and
// KiInterfaceUpdateEnvironment below. Slot and type must stay paired, because reinterpret_cast
// hides a mismatch.
constexpr KtNat32 kGetEnvironment = KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 4;
constexpr KtNat32 kUpdateEnvironment = KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 5;

using GetEnvironmentFunc = decltype(&KiInterfaceGetEnvironment);
using UpdateEnvironmentFunc = decltype(&KiInterfaceUpdateEnvironment);

KtEnvironmentData *of(void *data) noexcept { return static_cast<KtEnvironmentData *>(data); }
KtEntityClassRecord *env_class() noexcept { return kv_sn_entity_type_get_class(kType); }
KtNat32 index_of(const KtEnvironmentData *t) noexcept { return kv_sn_shader_desc_get_index(t->descriptor); }

// The generic shader variables the type answers under its own ids.
constexpr KvSnSharedId kSharedIds[] = {
    {0x0010u, KI_ENTITY_VAR_WORKING_SHADER}, {0x0012u, KI_ENTITY_VAR_CLASS_DEFINED}, {0x0014u, kCapabilityVar},
    {0x8011u, KI_ENTITY_VAR_SHADER_INDEX},   {0x8013u, KI_ENTITY_VAR_SHADER_STATE},
};

KtStatus get_arg(KtEntity e, KtEnvironmentData *t, KtNat32 index, KtData *value) noexcept {
  return kv_sn_shader_entity_get_attrib(e, t->descriptor, index, kArgQuery, kArgOptions, value);
}
KtStatus set_arg(KtEntity e, KtEnvironmentData *t, KtNat32 index, KtData *value) noexcept {
  return kv_sn_shader_entity_set_attrib(e, t->descriptor, index, kArgQuery, kArgOptions, value);
}

// A face variable: the table index of its image argument (the file name
// follows it), or 0 for an interface that is no cube map.
KtNat32 face_argument(const KtEnvironmentData *t, KtNat32 variable) noexcept {
  // The variable must already be in the form shared_id gives, since the face is found by
  // subtracting kFirstFace. For the fixed cube (base 1515), face 0 swaps to pair 1 and gives 1517,
  // face 1 gives 1515 and face 5 gives 1523; each file name is one higher.
  const KtNat32 base = kv_sn_env_pair_base(t);
  const int face = int(variable - kFirstFace);
  return base ? base + 2 * KtNat32(kv_sn_env_pair_of(face)) : 0;
}

// Shared by both selector rows, which pass the address of the byte to change.
KtStatus set_selector(KtEnvironmentData *t, uint8_t *selector, const KtData *value) noexcept {
  if (value->value.n32 > kLastSelector) return KI_STATUS_BAD_ARGUMENT;
  // Setting the same value again returns before the flags are touched, so an up-to-date cube is
  // not rebuilt for it.
  if (value->value.n32 == *selector) return KI_ENTITY_UNCHANGED;
  *selector = uint8_t(value->value.n32);
  // Assigned, not or-ed in: the stale bit is the only flag left afterwards.
  t->geometry_flags = KV_SN_ENV_STALE;
  return KI_STATUS_OK;
}

// ---- callbacks ----

using Data = KtEnvironmentData;

KtStatus read_environment(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  auto get = reinterpret_cast<GetEnvironmentFunc>(KiCallBackGet(kGetEnvironment));
  // Null in three cases: no call-back is installed, no working shader exists yet
  // (sn_environment_update makes it), or the interface is the one with index 1564, which stands
  // for no environment.
  void *environment = get && t->working && index_of(t) != KV_SN_ENV_NONE ? get(t->working) : nullptr;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, environment));
}
KtStatus read_cube(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  KtPrimRef copy = nullptr;
  const KtStatus s = kv_sn_env_cube_get(e, t, &copy);
  // Stored even when the fetch fails, so the caller then finds a null pointer instead of the old
  // contents of the cell; the status tells why.
  if (value) *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, copy);
  return s;
}
// The argument's table index is a template parameter, so centre (1527) and size (1528) share one
// body and the row table can still hold plain function pointers.
template <KtNat32 Argument>
KtStatus read_arg(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  return value ? get_arg(e, t, Argument, value) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
template <KtNat32 Argument>
KtStatus write_arg(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  const KtStatus s = set_arg(e, t, Argument, value);
  // Only a write that did not fail marks the cube out of date; the next fetch through read_cube
  // then brings it in line with the new argument.
  if (!KI_FAILED(s)) t->geometry_flags |= KV_SN_ENV_STALE;
  return s;
}
// A face serves only an interface that is a cube map.
KtStatus face_served(const Data *t, KtNat32 id) noexcept {
  // Turns the 0 of face_argument into a refusal, so that 0 is not taken for a real argument index
  // when the interface has no faces.
  return face_argument(t, id) ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
KtStatus read_face(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  KtData image{};
  get_arg(e, t, face_argument(t, kv_sn_type_shared_id(variable, kType, kSharedIds, true)), &image);  // a face without an image answers null
  // The status of get_arg is dropped on purpose: the zeroed cell and this type test turn a failed
  // or empty read into a null image with an OK status.
  if (value) *value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image.type == KI_TYPE_GENERIC_PTR ? image.value.ptr : nullptr);
  return KI_STATUS_OK;
}
// An image, or the file name that follows it.
KtStatus write_face(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  KtNat32 argument = face_argument(t, kv_sn_type_shared_id(variable, kType, kSharedIds, true));
  // A pointer goes to the image argument as it is. Any other value must pass as a string and moves
  // on to the file name: for face 0 of the fixed cube, 1517 becomes 1518.
  if (!(value && value->type == KI_TYPE_GENERIC_PTR)) {
    const KtStatus checked = kv_sn_type_check_value(variable, value, KI_TYPE_STRING);
    if (KI_FAILED(checked)) return checked;
    ++argument;
  }
  const KtStatus s = set_arg(e, t, argument, value);
  // Either form changes what the face shows, so the cube must be made again.
  if (!KI_FAILED(s)) t->geometry_flags |= KV_SN_ENV_STALE;
  return s;
}
template <KtNat32 Id>
constexpr KvVariableRow<Data> face_row() noexcept {
  // The row names the pointer type, but write_face also takes a string, hence the any-type
  // wrapper; write_face does the type check itself.
  return kv_var_served(kv_var_any_type(kv_var<Data>(Id, KI_TYPE_GENERIC_PTR, read_face, write_face)), face_served);
}

// One row per served variable, under its generic id where kSharedIds maps to one. The selectors
// have no reader, so they can be set but not fetched here; rows without a writer are read-only.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_ENTITY_VAR_WORKING_SHADER, KI_TYPE_SHADER,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_SHADER, t->working); }>),
    kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, KI_SHADER_CLASS_INTERFACE);
                 }>),
    kv_var<Data>(kCapabilityVar, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kCapability); }>),
    kv_sn_descriptor_index_row<Data>(),
    kv_sn_descriptor_state_row<Data>(),
    kv_var<Data>(kEnvironmentVar, KI_TYPE_GENERIC_PTR, read_environment),
    kv_var<Data>(kCubeVar, KI_TYPE_GENERIC_PTR, read_cube),
    kv_var<Data>(kCentreVar, KI_TYPE_POINT, read_arg<KV_SN_ENV_CENTRE>, write_arg<KV_SN_ENV_CENTRE>),
    kv_var<Data>(kSizeVar, KI_TYPE_DOUBLE, read_arg<KV_SN_ENV_SIZE>, write_arg<KV_SN_ENV_SIZE>),
    kv_var<Data>(kFirstSelector, KI_TYPE_ENUM, nullptr,
                 [](KtEntity, Data *t, KtNat32, KtData *value) noexcept {
                   return set_selector(t, &t->first_selector, value);
                 }),
    kv_var<Data>(kSecondSelector, KI_TYPE_ENUM, nullptr,
                 [](KtEntity, Data *t, KtNat32, KtData *value) noexcept {
                   return set_selector(t, &t->second_selector, value);
                 }),
    face_row<kFirstFace>(),     face_row<kFirstFace + 1>(), face_row<kFirstFace + 2>(),
    face_row<kFirstFace + 3>(), face_row<kFirstFace + 4>(), face_row<kLastFace>(),
};
// face_argument relies on the face ids being consecutive, and the rows above spell out exactly
// six.
static_assert(kLastFace == kFirstFace + 5, "six faces");
// Translates ids before the table is searched: 0xE00010, for example, finds the working shader
// row, while a face id stays as it is.
KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, true); }
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id);

KtStatus sn_environment_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_environment_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_environment_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KtEnvironmentData *t = of(data);
  if (!t) return KI_STATUS_OK;
  // Must come first, since the call-back below works on t->working. A failure leaves before state
  // is written, so the update is not reported as done.
  const KtStatus made = kv_sn_shader_backed_update_working(t->descriptor, &t->working);
  if (KI_FAILED(made)) return made;
  KtEnvironment environment = nullptr;
  KtInt32 mode = 0;
  KtStatus s = KI_STATUS_OK;
  // Without the call-back, environment stays null: the renderer's hook is skipped and the update
  // still succeeds with its working shader made.
  if (auto update = reinterpret_cast<UpdateEnvironmentFunc>(KiCallBackGet(kUpdateEnvironment)))
    s = update(t->working, &environment, &mode);
  const KtSesmanVars *v = kv_sn_vars();
  // The hook gets bits 1 and 2 of the mode as a number from 0 to 3; bit 0 is dropped. A mode of 5
  // (binary 101) gives 2, and 6 (binary 110) gives 3.
  if (environment && v && v->realtime_hooks && v->realtime_hooks->environment_changed)
    v->realtime_hooks->environment_changed(environment, kEnvironmentChanged, (KtNat32(mode) >> 1) & 3);
  // Reported whatever the call-back answered; its status goes back separately.
  if (state) *state = kUpdated;
  return s;
}

KtStatus sn_environment_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtEnvironmentData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  if (KI_FAILED(kv_sn_shader_desc_copy(t->descriptor, flags, &d))) return KI_STATUS_NO_MEMORY;
  // On success the new record owns d. On failure it has not been taken, so it is destroyed here.
  KtEnvironmentData *copy = kv_sn_environment_data_create(d);
  if (!copy) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // Replaces the default of 4 set at creation. The working shader and the cube are not copied: the
  // copy starts out stale and makes its own.
  copy->first_selector = t->first_selector;
  copy->second_selector = t->second_selector;
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus sn_environment_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  return kv_sn_shader_entity_action(e, data ? of(data)->descriptor : nullptr, action, args);
}

KtStatus sn_environment_debug(void *data, KtNat32 flags) noexcept {
  return data ? kv_sn_shader_desc_debug(of(data)->descriptor, flags) : KtStatus(KI_STATUS_OK);
}

// ---- "EnvironmentEntity" ----

KtStatus sn_environment_kva_pre_read(KcTagStackElement *element) noexcept {
  // The record starts without a descriptor, because the child elements have not been read yet;
  // sn_environment_kva_read fills it in.
  KtEnvironmentData *t = kv_sn_environment_data_create(nullptr);
  return t ? KvKVAReadStackSetData(element, t) : KtStatus(KI_STATUS_NO_MEMORY);
}

KtStatus sn_environment_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtEnvironmentData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // Packs three values into one word: geometry flags in the low 16 bits, the first selector in
  // bits 16 to 23, the second in bits 24 to 31. Selectors 4 and 0 with the stale flag give
  // 0x00040200.
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KtNat32(t->first_selector) << 16 |
                                                          KtNat32(t->second_selector) << 24 | t->geometry_flags);
  // Added before the start element is written, because that call takes the attribute list.
  KtStatus s = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_ENVIRONMENT_ENTITY, attributes);
  s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, t->descriptor);
  // The end element is written whatever failed before it, so that the start element does not stay
  // open.
  return s | KvKVAWriteEndElement();
}

KtStatus sn_environment_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  KtEnvironmentData *t = of(KvKVAReadStackGetData(element));
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // Takes the record off the stack, so from here this function is its one owner until
  // KvKVAReadStackReturn hands it on; every early exit must destroy it.
  KvKVAReadStackSetData(element, nullptr);
  if (KI_FAILED(status)) {
    sn_environment_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return status;
  }
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1)) {
    // The narrowing cast keeps one byte: 0x05040200 gives 4 here and 5 for the second selector.
    // Without the attribute, the values set at creation stay.
    t->first_selector = uint8_t(flags->value.n32 >> 16);
    t->second_selector = uint8_t(flags->value.n32 >> 24);
  }
  t->geometry_flags = KV_SN_ENV_STALE;  // whatever was written, the cube is made again
  KtStatus s = status;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (child->group & 0xFF) return;
    // A child of another kind is not taken, so it stays with the element; only the warning is
    // recorded.
    if (child->tag != KI_TAG_SESMAN_SHADER_DESC) {
      s |= kSecondDescriptor;
      return;
    }
    // Taking the object moves its ownership here, so each branch below must store it or destroy
    // it.
    auto *d = static_cast<KtShaderDescriptor *>(kv_kva_take(child));
    if (!d) {
      s |= kEmptyDescriptor;
    } else if (t->descriptor) {
      // The first descriptor wins; a later one is destroyed at once, as nothing else owns it now.
      s |= kSecondDescriptor;
      kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    } else {
      t->descriptor = d;
    }
  });
  // The record is handed on even when a child added a failure to s. It is destroyed only if the
  // handover itself fails, since nobody has taken it then.
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_environment_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return s | returned;
}

// ---- "EnvironmentMap": declared for the schema, never read or written ----

KtStatus map_kva_read(KcTagStackElement *, KtStatus) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus map_kva_write(KcWriter *, void *, KcTagAttributes *) noexcept { return KI_STATUS_BAD_ARGUMENT; }

KtStatus env_start(KvSnTypeSlot *, KtEntityClassRecord *) noexcept {
  KcTagIntUser *map = KvKVAInterpreterDeclare(KI_TAG_SESMAN_ENVIRONMENT_MAP, "EnvironmentMap", 0, nullptr,
                                              map_kva_read, map_kva_write, nullptr, nullptr, nullptr, nullptr);
  // A null from the declaration is no error if the tag is already known, as on a repeated start;
  // the attributes are then not declared again. Otherwise it is reported as lack of memory.
  if (!map) return KvKVAInterpreterGet(KI_TAG_SESMAN_ENVIRONMENT_MAP) ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  auto *base = reinterpret_cast<KcTagIntBase *>(map);
  // Joined with | and not ||, so both attributes are declared even if the first reports something.
  return KvKVAInterpreterDeclareAttribute(base, kMapId, "id", KI_TYPE_NAT8) |
         KvKVAInterpreterDeclareAttribute(base, kMapFileName, "filename", KI_TYPE_STRING);
}

// The selector bytes of this default are 0, unlike a new record, whose first selector is 4.
constexpr KtData kDefaultFlags = {KI_TYPE_BITFIELD, 0, {.n32 = KV_SN_ENV_STALE}};
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kFlagsAttribute, .name = "envmp_flags", .data_type = KI_TYPE_BITFIELD, .default_value = &kDefaultFlags},
    {.id = kCentreAttribute, .name = "centre", .data_type = KI_TYPE_POINT},
    {.id = kSizeAttribute, .name = "size", .data_type = KI_TYPE_FLOAT},
    {.id = kResolutionAttribute, .name = "resolution", .data_type = KI_TYPE_NAT32},
};

// Only this element's objects: the record with its cube and descriptor.
constexpr auto sn_environment_kva_destructor =
    kv_sn_type_kva_destructor<KI_TAG_SESMAN_ENVIRONMENT_ENTITY, sn_environment_destroy>;

}  // namespace

// Ties the callbacks and the archive element to the class. The variable list is derived from
// kVariables, so a new row in kRows reaches it without an edit here.
const TypeModuleSpec kv_sn_environment_type{
    .class_name = "environment",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_ENVIRONMENT_ENTITY, .name = "EnvironmentEntity", .version = 0,
                .read_push = sn_environment_kva_pre_read, .read = sn_environment_kva_read, .write = sn_environment_kva_write,
                .destructor = sn_environment_kva_destructor,
                .unknown = kv_sn_type_kva_unknown<KtEnvironmentData>},
    .free_list = KI_FREE_LIST_SESMAN_ENVIRONMENTS,
    .data_size = sizeof(KtEnvironmentData),
    .callbacks = {.destroy = sn_environment_destroy, .copy = sn_environment_copy, .set_var = sn_environment_set_var,
                  .get_var = sn_environment_get_var, .update = sn_environment_update, .action = sn_environment_action,
                  .save = sn_environment_save, .restore = sn_environment_restore, .debug = sn_environment_debug},
    .attributes = kAttributes,
    .start = env_start,
    .variables = KvVariableKeys<kVariables>::list};

// On null the descriptor has not been taken and stays the caller's to destroy; sn_environment_copy
// depends on this. The stale flag makes the first fetch build the cube.
KtEnvironmentData *kv_sn_environment_data_create(KtShaderDescriptor *d) noexcept {
  auto *t = kv_sn_type_data_new<KtEnvironmentData>(env_class());
  if (!t) return nullptr;
  t->descriptor = d;
  t->first_selector = 4;
  t->geometry_flags = KV_SN_ENV_STALE;
  return t;
}

// The entity is not used, so the archive reader can pass null for a record that belongs to no
// entity yet. The flags go only to the descriptor's destruction.
KtStatus sn_environment_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtEnvironmentData *t = of(data);
  if (!t) return KI_STATUS_OK;
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  // The descriptor goes whatever its end reports, so the record goes too: a
  // failure answered kept the entity with a record naming a freed descriptor.
  if (t->descriptor) kv_sn_shader_desc_destroy(t->descriptor, flags);
  if (t->working) KiShaderDestroy(t->working);
  kv_sn_env_cube_destroy(t);
  *t = {};
  // The record is cleared before it goes back to its free list, and only the status of that last
  // step is answered.
  return kv_sn_type_data_free(env_class(), t);
}

KtEntity kv_sn_environment_create(const char *name, KtShader shader) noexcept {
  // Adapts the record creator to the signature the shared helper expects. The class argument is
  // ignored because the creator looks the class up itself.
  auto make = [](KtEntityClassRecord *, KtShaderDescriptor *d) noexcept -> void * {
    return kv_sn_environment_data_create(d);
  };
  return kv_sn_shader_backed_entity_create(env_class(), name, shader, make);
}

KtNat32 kv_sn_env_pair_base(const KtEnvironmentData *t) noexcept {
  // A null record is treated as index 0 and falls to the default. Index 1514 gives 1515 and 1529
  // gives 1530; 0 is free to mean "no cube map" because neither base is 0.
  switch (t ? index_of(t) : 0) {
    case KV_SN_ENV_FIXED_CUBE: return KV_SN_ENV_FIXED_PAIRS;
    case KV_SN_ENV_INFINITE_CUBE: return KV_SN_ENV_INFINITE_PAIRS;
    default: return 0;
  }
}

KtStatus kv_sn_realtime_hooks_install(const KvSnRealTimeHooks *hooks) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // Only the pointer is kept, and sn_environment_update reads it afresh each time, so a change, or
  // a removal with null, takes effect at the next update.
  v->realtime_hooks = hooks;
  return KI_STATUS_OK;
}
