/*
** Shader records of the legacy object stream: the shader (type 30,
** version 2) and the shader list (type 34), registered with the material
** codec when the object-stream module starts.
**
** A shader is stored as its prototype's version word, class, name and the
** arguments that differ from their defaults, each as a name and a typed
** value; pointer arguments with a known meaning (decal shaders, images,
** primitives, times, sky types, emission sets) are followed by the object
** they point at (a primitive only when it is a live one). A shader is written for the engine version of the stream
** (shader_versions.h); a reader rebuilds it through the shader database,
** or keeps it in a placeholder ("unknown") shader when its prototype is
** missing or the record comes from a newer engine, so that it is written
** back unchanged. Records of a later form (stored version 3 and up) are
** read but never written.
**
** Limits: prototype version switches are visible to other users of the
** prototype while a shader is read or written, so shaders are read and
** written by one thread at a time. With shader-write option 0x2 colour
** arguments carry a second value that this reader does not expect.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "archive/objstream/legacy_private.h"
#include "ki/object_stream_ids.h"
#include "archive/shader_versions.h"
#include "system/kit/control_word.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/shading_material.h"
#include "ki/object_stream.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "system/system_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kByRef = KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtNat32 kShaderRef = kByRef | KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kImageRef = kByRef | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kPrimitiveRef = kByRef | KI_DATA_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtBitfield kOptionWriteHeldShaders = KI_OBJECT_SHADER_WRITE_HELD;  // decal shaders stored, not nulled
constexpr KtBitfield kOptionColourShader = KI_OBJECT_SHADER_WRITE_COLOUR;  // colours carry a second value
constexpr KtNat32 kLaterForm = 3;                     // stored versions with an omission mask
constexpr KtNat32 kMaskBits = 32;
constexpr const char *kPlaceholderName = "unknown";

// The stand-in object types that a pointer argument's stored word names.
constexpr KtNat32 kPointerTypes[] = {KI_DATA_OBJECT_TIME_DATE, KI_DATA_OBJECT_SKY_TYPE,
                                     KI_DATA_OBJECT_EMISSION_SET};

KtBitfield shader_options() noexcept {
  const KvLoModuleState *state = kv_lo_state();
  return state ? state->shader_options : 0;
}

bool unknown_shader_flag() noexcept { return kv_ss_control_word(KI_CONTROL_OBJECT_UNKNOWN_SHADER, 0) != 0; }

// Strings read from a stream go back to the string type's allocator.
struct ReadText {
  char *text = nullptr;
  ~ReadText() { kv_lo_release_decoded(KI_DATA_OBJECT_STRING, &text); }
};

// A typed value read from a stream; its string (when any) is released.
struct ReadValue {
  KtData cell{};
  ~ReadValue() { kv_lo_release_decoded(KI_DATA_OBJECT_DATA, &cell); }
};

// ---- writing ----

KtStatus put_nat32(KtDataObject *owner, KtNat32 value, _KtStream *s) noexcept {
  return KvDataObjectWrite(owner, KI_DATA_OBJECT_NAT32, &value, s);
}

KtStatus put_text(KtDataObject *owner, const char *text, _KtStream *s) noexcept {
  return KvDataObjectWrite(owner, KI_DATA_OBJECT_STRING, &text, s);
}

KtStatus put_value(KtDataObject *owner, const KtData &value, _KtStream *s) noexcept {
  KtData cell = value;
  return KvDataObjectWrite(owner, KI_DATA_OBJECT_DATA, &cell, s);
}

KtStatus marker_body(KtNat32, KtNat32, void *object, _KtStream *s) noexcept {
  KtStatus status = kv_lo_write_nat32(s, KI_TYPE_GENERIC_PTR);
  if (!status) status = kv_lo_write_nat32(s, *static_cast<const KtNat32 *>(object));
  return status;
}

// [25 {11, word}] with the word stored as it is: the type id of the object
// that follows (the typed-value codec would store an address id instead).
// The typed-value type's own record lays out the body around marker_body.
KtStatus put_pointer_marker(KtDataObject *owner, KtNat32 word, _KtStream *s) noexcept {
  const KtDataObject *data = KiDataObjectGet(KI_DATA_OBJECT_DATA);
  if (!data) return KI_STATUS_FAIL;
  KtDataObject marker = *data;
  marker.encoder = marker_body;
  marker.interface_encoder = nullptr;
  KtStatus status = kv_lo_write_nat32(s, KI_DATA_OBJECT_DATA);
  if (!status) status = kv_lo_data_object_write_raw(owner, &marker, KI_DATA_OBJECT_DATA, &word, s, false);
  return status;
}

// The value and the primitive, which follows under the geometry contents
// of primitive arguments. The value is a bare pointer: with a geometry
// model only a live primitive is walked as one, anything else is stored
// as no primitive (a warning); without one the write fails as before.
KtStatus put_primitive(KtDataObject *owner, const KtData &value, _KtStream *s) noexcept {
  KvSvPrimitiveContents contents;
  void *primitive = value.value.ptr;
  const bool stranger = primitive && contents.bound() && !KvPrimitiveIsLive(primitive);
  if (stranger) primitive = nullptr;
  KtData cell = value;
  cell.value.ptr = primitive;
  KtStatus status = put_value(owner, cell, s);
  if (KI_FAILED(status)) return status;
  status |= KvDataObjectWrite(owner, kPrimitiveRef | KI_DATA_OBJECT_COMPRESSED, &primitive, s);
  return stranger ? status | KI_STATUS_WARNING : status;
}

// One argument's value: the typed value, and what a pointer points at.
KtStatus put_argument(KtDataObject *owner, const char *type_name, const char *name, const KtData &value,
                      _KtStream *s) noexcept {
  switch (value.type) {
    case KI_TYPE_COLOUR: {
      KtStatus status = put_value(owner, value, s);
      if (KI_FAILED(status) || !(shader_options() & kOptionColourShader)) return status;
      KtData shader = kv_cell(KI_TYPE_SHADER);
      KiShaderGetArg(nullptr, name, &shader);  // what the database answers without a shader
      return status | put_value(owner, shader, s);
    }
    case KI_TYPE_STRING: {
      char *unix_path = value.value.str ? kv_ss_get_unix_path(value.value.str) : nullptr;
      if (!unix_path) return put_value(owner, value, s);
      KtData converted = value;
      converted.value.str = unix_path;
      const KtStatus status = put_value(owner, converted, s);
      KiDeallocate(unix_path);
      return status;
    }
    case KI_TYPE_GENERIC_PTR:
      break;
    default:
      return put_value(owner, value, s);
  }
  void *pointer = value.value.ptr;
  KtNat32 object_word = 0, marker = 0;
  if (kv_sv_same_name(type_name, "decal")) {
    object_word = kShaderRef;
    if (!(shader_options() & kOptionWriteHeldShaders)) pointer = nullptr;
  } else if (kv_sv_same_name(name, "image")) {
    object_word = kImageRef;
  } else if (kv_sv_same_name(name, "primitive")) {
    return put_primitive(owner, value, s);
  } else if (kv_sv_same_name(name, "time")) {
    marker = KI_DATA_OBJECT_TIME_DATE;
  } else if (kv_sv_same_name(name, "sky type")) {
    marker = KI_DATA_OBJECT_SKY_TYPE;
  } else if (kv_sv_same_name(type_name, "goniometric") && kv_sv_same_name(name, "data")) {
    marker = KI_DATA_OBJECT_EMISSION_SET;
  } else {
    KtData null_pointer = kv_cell(KI_TYPE_GENERIC_PTR);
    return put_value(owner, null_pointer, s);
  }
  KtStatus status;
  if (marker) {
    status = put_pointer_marker(owner, marker, s);
    object_word = kByRef | marker;
  } else {
    status = put_value(owner, value, s);
  }
  if (KI_FAILED(status)) return status;
  return status | KvDataObjectWrite(owner, object_word, &pointer, s);
}

// The arguments a record carries, in order, with their values.
struct Argument {
  std::string name;
  KtData value;
};

struct RecordHead {
  KtVersion version = 0;
  KtNat32 shader_class = 0;
  std::string name;
};

// A placeholder keeps what its record said; every named entry is written.
// Both collectors may throw std::bad_alloc; the writer catches it.
KtStatus collect_placeholder(KtShader shader, RecordHead *head, std::vector<Argument> *arguments) {
  const char *name = nullptr;
  const char *const *names = nullptr;
  KtNat32 count = 0;
  KtStatus status = KvUnknownShaderEnquire(shader, &head->shader_class, &head->version, &name, &count, &names);
  if (status) return status;
  head->name = name ? name : "";
  std::vector<std::string> kept;  // the enquiry's array is overwritten by the next call
  for (KtNat32 i = 0; i < count && names; ++i)
    if (names[i]) kept.emplace_back(names[i]);
  for (const std::string &n : kept) {
    KtData value{};
    if (KvUnknownShaderGetArg(shader, n.c_str(), &value) == 0 && value.type != KI_TYPE_NULL)
      arguments->push_back({n, value});
  }
  return 0;
}

// A registered prototype's arguments in collection order: a predefined
// argument is left out, and so is one at its default that follows a left-out one.
KtStatus collect_registered(KtShaderPrototype prototype, KtShader shader, RecordHead *head,
                            std::vector<Argument> *arguments) {
  KtData cell{};
  KtStatus status = KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_VERSION, nullptr, &cell);
  if (status) return status;
  head->version = cell.value.n32;
  if ((status = KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_CLASS, nullptr, &cell))) return status;
  head->shader_class = cell.value.n32;
  if ((status = KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAMETERS, nullptr, &cell))) return status;
  auto parameters = static_cast<KtCollection>(cell.value.ptr);
  KtNat32 count = 0;
  if (parameters) KiCollectionGetCount(parameters, KI_INDEX_INSERTION, &count);
  bool previous_left_out = false;
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    if (KiCollectionGetElement(parameters, KI_INDEX_INSERTION, i, &element) || !element) continue;
    auto definition = static_cast<KtParameterDef>(element);
    KtData name{}, flags{}, fallback{}, value{};
    if (KiParameterEnquire(definition, KI_PARAM_ITEM_NAME, &name) || !name.value.str) continue;
    KiParameterEnquire(definition, KI_PARAM_ITEM_FLAGS, &flags);
    KiParameterEnquire(definition, KI_PARAM_ITEM_DEFAULT, &fallback);
    KiShaderGetArg(shader, name.value.str, &value);
    KtBoolean equal = 0;
    const bool at_default = KiDataCompare(&value, &fallback, &equal) == 0 && equal;
    const bool left_out = (flags.value.n32 & KI_PARAM_TYPE_PREDEF) || (at_default && previous_left_out) ||
                          value.type == KI_TYPE_NULL;
    previous_left_out = left_out;
    if (!left_out) arguments->push_back({name.value.str, value});
  }
  return 0;
}

// The prototype writer: one record from a prototype and a shader.
KtStatus write_record(KtDataObject *owner, KtShaderPrototype prototype, KtShader shader, _KtStream *s) noexcept {
  KtData cell{};
  KtStatus status = KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_NAME, nullptr, &cell);
  if (status) return status;
  RecordHead head;
  std::vector<Argument> arguments;
  try {
    if (kv_sv_same_name(cell.value.str, kPlaceholderName)) {
      status = collect_placeholder(shader, &head, &arguments);
    } else {
      head.name = cell.value.str ? cell.value.str : "";
      status = collect_registered(prototype, shader, &head, &arguments);
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  if (status) return status;
  if (KiDataObjectGetVersion(s, KI_DATA_OBJECT_SHADER) >= 2 && (status = put_nat32(owner, head.version, s)))
    return status;
  if ((status = put_nat32(owner, head.shader_class, s))) return status;
  if ((status = put_text(owner, head.name.c_str(), s))) return status;
  if ((status = put_nat32(owner, KtNat32(arguments.size()), s))) return status;
  for (const Argument &a : arguments) {
    KtStatus part = put_text(owner, a.name.c_str(), s);
    if (!KI_FAILED(part)) part |= put_argument(owner, head.name.c_str(), a.name.c_str(), a.value, s);
    status |= part;
    if (KI_FAILED(part)) break;  // the record is broken from here on
  }
  return status;
}

KtStatus write_null(KtDataObject *owner, _KtStream *s) noexcept {
  KtStatus status = 0;
  if (KiDataObjectGetVersion(s, KI_DATA_OBJECT_SHADER) >= 2) status = put_nat32(owner, KV_SV_BASE_VERSION, s);
  return status ? status : put_nat32(owner, 0, s);
}

// Encoder of type 30: the object is the shader.
KtStatus write_shader(KtNat32 owner_id, KtNat32, void *object, _KtStream *s) noexcept {
  KtDataObject *owner = KiDataObjectGet(owner_id);
  auto shader = static_cast<KtShader>(object);
  if (!shader) return write_null(owner, s);
  KtShaderPrototype prototype = KiShaderGetShaderPrototype(shader);
  if (!prototype) return KV_SV_STATUS_NO_SHADER;
  KvSvWritePlan plan;
  KtStatus status = kv_sv_plan_write(prototype, s->engine_version, &plan);
  if (status) return status;
  if (plan.form == KvSvWriteForm::AsIs) return write_record(owner, prototype, shader, s);
  KtData cell{};
  if ((status = KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_CLASS, nullptr, &cell))) return status;
  KvSvPreparedShader prepared;
  status = prepared.prepare(shader, cell.value.n32, plan);
  if (status == KI_STATUS_FAIL) return write_null(owner, s);  // no default shader for the class
  if (status) return status;
  return write_record(owner, KiShaderGetShaderPrototype(prepared.shader()), prepared.shader(), s);
}

// ---- reading ----

KtStatus get_nat32(KtDataObject *owner, KtNat32 *value, _KtStream *s) noexcept {
  return KvDataObjectRead(owner, KI_DATA_OBJECT_NAT32, value, s);
}

// The object behind a generic-pointer argument of the version-2 form; the
// pointer read replaces the value. Other pointers keep what was read.
KtStatus get_pointed(KtDataObject *owner, const char *type_name, const char *name, KtData *value,
                     _KtStream *s) noexcept {
  KtNat32 word = 0;
  if (kv_sv_same_name(type_name, "decal")) word = kShaderRef;
  else if (kv_sv_same_name(name, "image")) word = kImageRef;
  else if (kv_sv_same_name(name, "primitive")) word = kPrimitiveRef;
  for (KtNat32 type : kPointerTypes)
    if (!word && value->value.words[KI_DATA_OBJECT_ADDRESS_ID_WORD] == type) word = kByRef | type;
  if (!word) return 0;
  void *pointer = nullptr;
  const KtStatus status = KvDataObjectRead(owner, word, &pointer, s);
  if (word == kShaderRef && !KI_FAILED(status)) kv_lo_release_read_use(static_cast<KtShader>(pointer), 1);
  if (word == kImageRef && !KI_FAILED(status)) kv_lo_release_image_read_use(pointer);
  *value = KtData{};
  value->type = KI_TYPE_GENERIC_PTR;
  value->value.ptr = KI_FAILED(status) ? nullptr : pointer;
  return status;
}

// A value of the later form, stored without type words in the parameter's
// data type; KI_STATUS_WARNING for a code this form cannot hold, and 1 in *absent
// when nothing was stored for it.
KtStatus get_typed(KtDataObject *owner, const char *type_name, const char *name, KtNat32 code, KtData *value,
                   bool *absent, _KtStream *s) noexcept {
  *value = KtData{};
  value->type = code;
  *absent = false;
  KtDataValue &v = value->value;
  auto floats = [&](KtNat32 n) {
    KtStatus status = 0;
    for (KtNat32 i = 0; i < n && !KI_FAILED(status); ++i)
      status |= kv_lo_atom_read(owner->id, KI_DATA_OBJECT_FLOAT, nullptr, &v.f[i], s);
    return status;
  };
  switch (code) {
    case KI_TYPE_INT32:
    case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD: return kv_lo_atom_read(owner->id, KI_DATA_OBJECT_INT32, nullptr, &v.i32, s);
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM: return kv_lo_atom_read(owner->id, KI_DATA_OBJECT_NAT32, nullptr, &v.n32, s);
    case KI_TYPE_FLOAT: return kv_lo_atom_read(owner->id, KI_DATA_OBJECT_FLOAT, nullptr, &v.f32, s);
    case KI_TYPE_DOUBLE: return kv_lo_atom_read(owner->id, KI_DATA_OBJECT_DOUBLE, nullptr, &v.f64, s);
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: return floats(3);
    case KI_TYPE_BOUNDS: return floats(6);
    case KI_TYPE_STRING: return kv_lo_atom_read(owner->id, KI_DATA_OBJECT_STRING, nullptr, &v.str, s);
    case KI_TYPE_SHADER: {  // a back reference's extra use is not the value's
      const KtStatus status = KvDataObjectRead(owner, kShaderRef, &v.ptr, s);
      if (!KI_FAILED(status)) kv_lo_release_read_use(static_cast<KtShader>(v.ptr), 1);
      return status;
    }
    case KI_TYPE_PRIM: return KvDataObjectRead(owner, kPrimitiveRef, &v.ptr, s);
    case KI_TYPE_GENERIC_PTR: {
      KtNat32 word = kv_sv_same_name(type_name, "decal") ? kShaderRef
                     : kv_sv_same_name(name, "image")    ? kImageRef
                     : kv_sv_same_name(name, "primitive") ? kPrimitiveRef
                                               : 0;
      if (!word) {  // no stored value: the default stays
        *absent = true;
        return 0;
      }
      const KtStatus status = KvDataObjectRead(owner, word, &v.ptr, s);
      if (word == kImageRef && !KI_FAILED(status)) kv_lo_release_image_read_use(v.ptr);
      return status;
    }
    default:
      *absent = true;
      return KI_STATUS_WARNING;
  }
}

// A float nearly equal to a bound of its range becomes the bound.
void snap_to_bounds(KtShader shader, const char *name, KtData *value) noexcept {
  KtData kind{}, flags{}, bounds{}, base{};
  if (KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_RANGE_KIND, &kind) || kind.value.n32 != 1) return;
  if (KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_RANGE_FLAGS, &flags) ||
      KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_RANGE_VALUES, &bounds))
    return;
  const auto *finite = static_cast<const KtBoolean *>(flags.value.ptr);
  if (!finite || !bounds.value.ptr) return;
  KiShaderParameterEnquire(shader, name, KI_SHADER_PARAM_RANGE_BASE, &base);
  for (int i = 0; i < 2; ++i) {  // minimum, then maximum
    if (!finite[i]) continue;
    const double m = base.value.n32 == KI_TYPE_DOUBLE ? static_cast<const KtDouble *>(bounds.value.ptr)[i]
                                                       : static_cast<const KtFloat *>(bounds.value.ptr)[i];
    const double v = value->value.f32;
    if ((std::fabs(m) + 1 + std::fabs(v)) * 0.000001 > std::fabs(m - v)) value->value.f32 = KtFloat(m);
  }
}

// Whether a value read for an argument is a shader of the read's own.
bool is_part(const char *type_name, const KtData &value) noexcept {
  if (value.type == KI_TYPE_SHADER || value.type == KI_TYPE_INTERFACE) return true;
  return value.type == KI_TYPE_GENERIC_PTR && kv_sv_same_name(type_name, "decal");
}

// The shader being filled and how its arguments are set.
struct Target {
  KtShader shader = nullptr;
  bool placeholder = false;
  KtStatus warnings = 0;

  // part: the value is a shader this read made or shares (a shader-valued
  // argument, or the layer a decal holds as a plain pointer).
  void set(const char *name, KtData *value, bool part) noexcept {
    if (value->type == KI_TYPE_FUNC) return;
    if (value->type == KI_TYPE_FLOAT && !placeholder) snap_to_bounds(shader, name, value);
    KtStatus status;
    char *platform = value->type == KI_TYPE_STRING && value->value.str ? kv_ss_get_platform_path(value->value.str)
                                                                       : nullptr;
    if (platform) {
      KtData converted = *value;
      converted.value.str = platform;
      status = placeholder ? KvUnknownShaderSetArg(shader, name, &converted) : KvShaderSetReadArg(shader, name, &converted);
      KiDeallocate(platform);
    } else {
      status = placeholder ? KvUnknownShaderSetArg(shader, name, value) : KvShaderSetReadArg(shader, name, value);
    }
    // The holder owns the part from now on (a placeholder keeps what it takes).
    if (part && value->value.ptr && (!placeholder || KI_FAILED(status)))
      KvShaderHoldPart(shader, static_cast<KtShader>(value->value.ptr));
    if (status == KI_STATUS_WARNING) warnings = KI_STATUS_WARNING;
  }
};

// Arguments of the version-1 and version-2 forms: name and typed value.
KtStatus read_arguments(KtDataObject *owner, const char *type_name, KtNat32 count, Target &target,
                        _KtStream *s) noexcept {
  KtStatus status = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    ReadText name;
    ReadValue value;
    KtStatus part = KvDataObjectRead(owner, KI_DATA_OBJECT_STRING, &name.text, s);
    if (!KI_FAILED(part)) part |= KvDataObjectRead(owner, KI_DATA_OBJECT_DATA, &value.cell, s);
    if (KI_FAILED(part)) return status | part;  // nothing after this can be placed
    if (value.cell.type == KI_TYPE_GENERIC_PTR) part |= get_pointed(owner, type_name, name.text, &value.cell, s);
    status |= part;
    if (name.text) target.set(name.text, &value.cell, is_part(type_name, value.cell));
  }
  return status;
}

// Arguments of the later form: an omission mask over the prototype's
// parameters, then the values present without type words.
KtStatus read_later_arguments(KtDataObject *owner, KtShaderPrototype prototype, const char *type_name,
                              KtNat32 count, Target &target, _KtStream *s) noexcept {
  KtNat32 mask = 0;
  KtStatus status = get_nat32(owner, &mask, s);
  if (KI_FAILED(status)) return status | KI_STATUS_WARNING;
  KtData cell{};
  status = KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAMETERS, nullptr, &cell);
  if (status) return status | KI_STATUS_WARNING;
  auto parameters = static_cast<KtCollection>(cell.value.ptr);
  KtNat32 size = 0;
  if (parameters) KiCollectionGetCount(parameters, KI_INDEX_INSERTION, &size);
  KtNat32 bit = 0;
  for (KtNat32 i = 0; i < count && i < size; ++i) {
    void *element = nullptr;
    KtData name{}, flags{}, code{};
    KtStatus part = KiCollectionGetElement(parameters, KI_INDEX_INSERTION, i, &element);
    auto definition = static_cast<KtParameterDef>(element);
    if (!part) part = KiParameterEnquire(definition, KI_PARAM_ITEM_NAME, &name);
    if (!part) part = KiParameterEnquire(definition, KI_PARAM_ITEM_FLAGS, &flags);
    if (!part) part = KiParameterEnquire(definition, KI_PARAM_ITEM_DATA_TYPE, &code);
    if (part) return status | part | KI_STATUS_WARNING;
    if (flags.value.n32 & KI_PARAM_TYPE_PREDEF) continue;  // never stored, takes no mask bit
    const bool omitted = bit < kMaskBits && (mask >> bit) & 1u;
    ++bit;
    if (omitted) continue;
    ReadValue value;
    bool absent = false;
    part = get_typed(owner, type_name, name.value.str, code.value.n32, &value.cell, &absent, s);
    if (part == KI_STATUS_WARNING) return status | part;  // a type this form cannot hold ends the values
    if (KI_FAILED(part)) return status | part | KI_STATUS_WARNING;
    if (!absent && name.value.str) target.set(name.value.str, &value.cell, is_part(type_name, value.cell));
  }
  return status;
}

// Decoder of type 30: the destination receives the shader or null.
KtStatus read_shader(KtNat32 owner_id, KtNat32, void *destination, KtNat32 stored, _KtStream *s) noexcept {
  KtDataObject *owner = KiDataObjectGet(owner_id);
  auto *out = static_cast<KtShader *>(destination);
  if (!out) return KI_STATUS_FAIL;
  *out = nullptr;
  KtVersion version = KV_SV_BASE_VERSION;
  KtNat32 shader_class = 0, count = 0;
  KtStatus status = stored >= 2 ? get_nat32(owner, &version, s) : 0;
  if (!status) status = get_nat32(owner, &shader_class, s);
  if (status || shader_class == 0) return status;
  ReadText name;
  if (KvDataObjectRead(owner, KI_DATA_OBJECT_STRING, &name.text, s) || !name.text) return KV_SV_STATUS_NO_SHADER;
  if ((status = get_nat32(owner, &count, s))) return status;

  KvSvVersionOverride override;  // puts the prototype's own version back on every path
  KtShaderPrototype prototype = KiShaderPrototypeFindFromName(shader_class, name.text);
  KtVersion accepted = version;
  if (prototype) {
    if (override.begin(prototype) || override.set_for_read(version, &accepted)) return KV_SV_STATUS_NO_SHADER;
  }
  // A record from a newer engine may hold arguments this engine's prototype lacks.
  const bool newer = version > KV_SV_ENGINE_VERSION || accepted > KV_SV_ENGINE_VERSION;
  Target target;
  if (prototype && !newer) target.shader = KiShaderCreate(shader_class, name.text);
  if (!target.shader) {
    if (!unknown_shader_flag() && !newer) return KV_SV_STATUS_NO_SHADER;
    target.shader = KvUnknownShaderCreate(shader_class, version, name.text, nullptr);
    if (!target.shader) return KV_SV_STATUS_NO_SHADER;
    target.placeholder = true;
  }
  if (stored >= kLaterForm)
    status = read_later_arguments(owner, prototype, name.text, count, target, s);
  else
    status = read_arguments(owner, name.text, count, target, s);
  // A failed read hands out nothing, so the shader made for it goes here,
  // with the parts it was handed: no caller of a failed read releases it.
  if (KI_FAILED(status)) {
    KiShaderDestroy(target.shader);
    return status | target.warnings;
  }
  *out = target.shader;
  return status | target.warnings;
}

// Reference generator of type 30: a shared shader gains a use.
void *shader_reference(void *object) noexcept {
  KiShaderIncrementReferenceCount(static_cast<KtShader>(object));
  return object;
}

void destroy_shader(void *object) noexcept {
  if (object) KiShaderDestroy(static_cast<KtShader>(object));
}

// ---- the shader list (type 34): the object is the list ----

KtStatus write_shader_list(KtNat32 owner_id, KtNat32, void *object, _KtStream *s) noexcept {
  KtDataObject *owner = KiDataObjectGet(owner_id);
  auto list = static_cast<KtShaderRef>(object);
  KtNat32 count = 0;
  if (list) {
    KtShaderRef node = list;
    do {
      node = node->next;
      if (node->shader) ++count;
    } while (node != list);
  }
  KtStatus status = put_nat32(owner, count, s);
  if (!list || KI_FAILED(status)) return status;
  KtShaderRef node = list;
  do {
    node = node->next;
    if (node->shader) status |= KvDataObjectWrite(owner, KI_DATA_OBJECT_SHADER, node->shader, s);
  } while (node != list && !KI_FAILED(status));
  return status;
}

void destroy_shader_list(void *object) noexcept {
  if (object) KiShaderReferenceDestroy(static_cast<KtShaderRef>(object), 1);
}

KtStatus read_shader_list(KtNat32 owner_id, KtNat32, void *destination, KtNat32, _KtStream *s) noexcept {
  KtDataObject *owner = KiDataObjectGet(owner_id);
  auto *out = static_cast<KtShaderRef *>(destination);
  if (!out) return KI_STATUS_FAIL;
  *out = nullptr;
  KtNat32 count = 0;
  KtStatus status = get_nat32(owner, &count, s);
  if (status || count == 0) return status;
  constexpr uint64_t kSmallestEntry = 12;  // type word, length and a class
  if (!kv_lo_stream_can_hold(s, kSmallestEntry * count)) return KI_STATUS_FAIL;
  KtShaderRef list = nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    KtShader shader = nullptr;
    const KtStatus part = KvDataObjectRead(owner, KI_DATA_OBJECT_SHADER, &shader, s);
    status |= part;
    if (!shader) {
      if (KI_FAILED(part) && !(part & KI_STATUS_WARNING)) break;  // the stream itself failed
      continue;
    }
    KtShaderRef node = KiShaderReferenceCreate(shader);
    if (!node) {
      KiShaderDestroy(shader);
      status |= KI_STATUS_NO_MEMORY;
      break;
    }
    kv_lo_release_read_use(shader, 1);
    list = KiShaderReferenceAppend(list, node);
  }
  *out = list;
  return status;
}

}  // namespace

// Lowers a shader's use count once when flag matches the shader type's
// back-reference flag; a shader is never destroyed here.
void kv_lo_release_read_use(KtShader shader, KtNat32 flag) noexcept {
  if (!shader) return;
  const KtNat32 back = (KiObjectGetFlags(KI_DATA_OBJECT_SHADER) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE) ? 1 : 0;
  if (flag != back) return;
  const KtNat32 uses = KiShaderIncrementReferenceCount(shader) - 1;  // the count, without a way to read it
  KiShaderDecrementReferenceCount(shader);
  if (uses > 1) KiShaderDecrementReferenceCount(shader);
}

KtStatus kv_lo_register_shader_codecs() noexcept {
  KtStatus status = 0;
  status |= KiDataObjectSetEncoder(KI_DATA_OBJECT_SHADER, write_shader);
  status |= KiDataObjectSetDecoder(KI_DATA_OBJECT_SHADER, read_shader);
  status |= KiDataObjectSetRefGenerator(KI_DATA_OBJECT_SHADER, shader_reference);
  status |= KiDataObjectSetDeallocator(KI_DATA_OBJECT_SHADER, destroy_shader);
  status |= KiDataObjectSetEncoder(KI_DATA_OBJECT_SHADER_LIST, write_shader_list);
  status |= KiDataObjectSetDecoder(KI_DATA_OBJECT_SHADER_LIST, read_shader_list);
  status |= KiDataObjectSetDeallocator(KI_DATA_OBJECT_SHADER_LIST, destroy_shader_list);
  status |= kv_lo_register_material_codec();
  return status;
}
