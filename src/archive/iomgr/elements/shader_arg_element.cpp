/*
** The "Arg" archive element (tag 67): one argument of a shader, the child
** of its "Shader" element. A plain value travels as the attribute "value"
** (paths with forward slashes); a value that points at another engine
** object travels as a child element of that object (a shader, an image, a
** primitive, a time and date, a sky type, goniometric data), chosen by the
** argument's type, its name and the shader's type name. A "primitive"
** that is no live primitive is written without its child (a warning).
**
** Reading applies the value through the setter the parent "Shader" element
** chose (the registered shader's, or the placeholder's, which keeps any
** argument); an object child that travels as a plain pointer is applied
** only to the argument the writer gives that child, and refused elsewhere. A
** shader read for an argument is handed to its holder, which releases it
** with itself (a placeholder keeps what it takes). Arguments the prototype
** does not know are reported and skipped. Archive content this engine
** cannot interpret is kept with the argument, so that it is written back.
*/
#include <cmath>
#include <cstring>

#include "archive/iomgr/elements/shader_elements.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/geometry_services.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/system_private.h"
#include "system/kit/cells.h"

namespace {

// The child element of a pointer argument, 0 when it has none.
KtNat32 pointer_child_tag(const KvIoArgRecord &record) {
  if (kv_sv_same_name(record.type_name, "decal")) return KI_TAG_SHADER;
  if (kv_sv_same_name(record.name, "image")) return KI_TAG_IMAGE;
  if (kv_sv_same_name(record.name, "primitive")) return KI_TAG_GEOMETRY_PRIMITIVE;
  if (kv_sv_same_name(record.name, "time")) return KI_TAG_TIME_DATE;
  if (kv_sv_same_name(record.name, "sky type")) return KI_TAG_SKY_TYPE;
  if (kv_sv_same_name(record.type_name, "goniometric") && kv_sv_same_name(record.name, "data")) return KI_TAG_EMISSION_SET;
  return 0;
}

KtStatus write_child(KcWriter *writer, KtNat32 tag, void *object) {
  const KtNat32 word = tag | KI_KVA_TAG_AS_REFERENCE;
  if (tag != KI_TAG_GEOMETRY_PRIMITIVE) return KvKVAInterpreterWrite(word, writer, 0, 0, object);
  KvSvPrimitiveContents contents;
  if (!contents.bound()) return KI_STATUS_BAD_ARGUMENT;  // no geometry model to write it
  // The argument is a bare pointer: only a live primitive is walked as one.
  if (!KvPrimitiveIsLive(object)) return KI_STATUS_WARNING;  // stored without it, as a light with no emitter
  return KvKVAInterpreterWrite(word, writer, 0, 0, object);
}

KtStatus arg_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *record = static_cast<const KvIoArgRecord *>(object);
  if (!record || !record->shader || !record->name || !record->getter) return KI_STATUS_FAIL;
  KtData value{};
  KtStatus status = record->getter(record->shader, record->name, &value);
  if (KI_FAILED(status)) return status;

  KtData name = kv_cell_string(record->name);
  status |= KvKVAAttributeAdd(attributes, KV_IO_ARG_NAME, &name, 0);
  switch (value.type) {
    case KI_TYPE_GENERIC_PTR:
    case KI_TYPE_SHADER:
    case KI_TYPE_INTERFACE:
      break;  // carried by a child element
    case KI_TYPE_STRING:
      if (!value.value.str) break;
      if (char *unix_path = kv_ss_get_unix_path(value.value.str)) {
        KtData path = kv_cell_string(unix_path);
        const KtStatus added = KvKVAAttributeAdd(attributes, KV_IO_ARG_VALUE, &path, 1);
        if (added) KiDeallocate(unix_path);  // not taken over
        status |= added;
      } else {
        status |= KvKVAAttributeAdd(attributes, KV_IO_ARG_VALUE, &value, 0);
      }
      break;
    default:
      status |= KvKVAAttributeAdd(attributes, KV_IO_ARG_VALUE, &value, 0);
      break;
  }
  const KtBoolean sealed = record->unknown ? KvUnknownShaderArgIsSealed(record->shader, record->name)
                                           : KiShaderArgIsSealed(record->shader, record->name);
  if (sealed) {
    KtData flag = kv_cell_boolean(1);
    status |= KvKVAAttributeAdd(attributes, KV_IO_ARG_SEALED, &flag, 0);
  }
  KtNat32 flags = 0;  // a placeholder keeps no argument flags
  if (!record->unknown && KiShaderGetArgFlags(record->shader, record->name, &flags) == 0 && flags) {
    KtData word = kv_cell_word(KI_TYPE_BITFIELD, flags);
    status |= KvKVAAttributeAdd(attributes, KV_IO_ARG_FLAGS, &word, 0);
  }
  status |= KvKVAWriteStartElement(writer, KI_TAG_ARG, attributes);
  if (KI_FAILED(status) || !value.value.ptr) return status;

  if (value.type == KI_TYPE_SHADER || value.type == KI_TYPE_INTERFACE) {
    status |= write_child(writer, KI_TAG_SHADER, value.value.ptr);
  } else if (value.type == KI_TYPE_GENERIC_PTR) {
    if (const KtNat32 tag = pointer_child_tag(*record)) status |= write_child(writer, tag, value.value.ptr);
  }
  return status;
}

// An image read for an argument: with the manager's image gamma on and the
// image module's gamma mode 1, a gamma of (nearly) 1 becomes the module's
// gamma. High dynamic range images are left as they are.
void adjust_image(KtImage *image) {
  if (!image || image->Format == KI_IMAGE_KIND_HDR) return;
  if (kv_ss_control_word(KI_CONTROL_IOMGR_IMAGE_GAMMA, 0) && kv_ss_control_word(KI_CONTROL_DRIVER_READ_GAMMA_MODE, 0) == 1) {
    KtData gamma{};
    const double g = image->Gamma;
    if (KiControlGet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma) == 0 && std::fabs(g - 1.0) <= (std::fabs(g) + 2.0) * 1e-5)
      image->Gamma = gamma.value.f32;
  }
  image->Flags |= KI_IMAGE_FLAG_GAMMA_FROM_READER;
}

// Whether the objects of a tag are typed value cells: the value, code and
// array elements of the core group. Other objects are not read as cells.
bool is_value_element(KtNat32 tag) {
  return (tag >= KI_TAG_INT32 && tag <= KI_TAG_STRING) || tag == KI_TAG_BINARY_CODE || tag == KI_TAG_TEXT_CODE ||
         (tag >= KI_TAG_NAT8_ARRAY && tag <= KI_TAG_STRING_ARRAY);
}

// The type in which a shader child is applied: a shader, the interface
// type of an interface argument (the store would keep a shader cell there,
// which readers of interfaces do not take), or the pointer type of a
// registered argument that holds its shader as a plain pointer (the layer
// of a decal), which would refuse a shader value.
KtNat32 shader_value_type(const KvIoShaderReadRecord &shader, const char *name) {
  if (shader.unknown) return KI_TYPE_SHADER;
  KtData type{};
  KtParameterDef definition = KiShaderArgFindFromName(KiShaderGetShaderPrototype(shader.shader), name);
  if (definition && KiParameterEnquire(definition, KI_PARAM_ITEM_DATA_TYPE, &type) == 0 &&
      (type.value.n32 == KI_TYPE_GENERIC_PTR || type.value.n32 == KI_TYPE_INTERFACE))
    return type.value.n32;
  return KI_TYPE_SHADER;
}

// Applies every child object of the element to the argument, consuming it.
// An object carried as a plain pointer goes only to the argument whose
// value the writer carries as that element: a pointer elsewhere would be a
// file's word taken for a host object of another kind.
KtStatus apply_children(KcTagStackElement *element, const KvIoShaderReadRecord &shader, const char *name) {
  KtStatus status = 0;
  const KtNat32 pointer_tag = pointer_child_tag(KvIoArgRecord{shader.shader, shader.type_name, shader.unknown, name, nullptr});
  kv_io_for_each_child(element, [&](KtKVAChild *child) {
    if (!child->object || child->tag == KI_KVA_TAG_NONE) return true;
    KtData value{};
    bool cell = false;
    switch (child->tag) {
      case KI_TAG_IMAGE:
      case KI_TAG_TIME_DATE:
      case KI_TAG_SKY_TYPE:
      case KI_TAG_EMISSION_SET:
      case KI_TAG_GEOMETRY_PRIMITIVE:
        if (child->tag != pointer_tag) {
          status |= KI_STATUS_BAD_ARGUMENT;  // left to its element, which releases it
          return true;
        }
        if (child->tag == KI_TAG_IMAGE) adjust_image(static_cast<KtImage *>(child->object));
        value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, child->object);
        break;
      case KI_TAG_SHADER:
        value = kv_cell_pointer(shader_value_type(shader, name), child->object);
        break;
      default:
        if (!is_value_element(child->tag)) return true;  // not a cell: kept as unknown content
        value = *static_cast<const KtData *>(child->object);
        cell = true;
        break;
    }
    // A second reference to a part already handed over carries a use of
    // its own, which goes once the holder keeps its own.
    auto *part = child->tag == KI_TAG_SHADER ? static_cast<KtShader>(child->object) : nullptr;
    const bool shared = part && (child->flags & KI_KVA_CHILD_REFERENCE) && KvShaderPartIsHeld(part);
    const KtStatus set = shader.setter(shader.shader, name, &value);
    status |= set;
    // The part read here is the holder's, which releases it with itself (a
    // placeholder keeps what it takes; a refused part is released with it).
    if (part && (!shader.unknown || KI_FAILED(set))) status |= KvShaderHoldPart(shader.shader, part);
    if (shared) KiShaderDestroy(part);
    if (cell) {
      _KtKVAObject owned{child->tag, child->object};
      KiKVAObjectDestroy(&owned);
    }
    kv_io_consume(child);
    return true;
  });
  return status;
}

// The argument record handed back to the "Shader" element: one block
// holding the record and its name.
KvIoArgRecord *make_read_record(const KvIoShaderReadRecord &shader, const char *name) {
  const size_t length = std::strlen(name) + 1;
  auto *record = static_cast<KvIoArgRecord *>(KiAllocate(sizeof(KvIoArgRecord) + length));
  if (!record) return nullptr;
  char *copy = reinterpret_cast<char *>(record + 1);
  std::memcpy(copy, name, length);
  *record = KvIoArgRecord{shader.shader, nullptr, shader.unknown, copy, nullptr};
  return record;
}

KtStatus arg_read_pop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  if (!kv_io_parent_is(element, KI_TAG_SHADER)) return KI_STATUS_BAD_ARGUMENT;
  auto *shader = static_cast<KvIoShaderReadRecord *>(KvKVAReadStackGetData(KvKVAReadStackGetPrev(element)));
  if (!shader || !shader->shader || !shader->setter || !shader->argument_info) return KI_STATUS_FAIL;
  const KtData *name_cell = kv_io_peek(element, KV_IO_ARG_NAME);
  if (!name_cell || name_cell->type != KI_TYPE_STRING || !name_cell->value.str) return KI_STATUS_FAIL;
  const char *name = name_cell->value.str;
  const KtData *sealed = kv_io_peek(element, KV_IO_ARG_SEALED);
  const KtData *flags = kv_io_peek(element, KV_IO_ARG_FLAGS);
  const KtData *value = kv_io_peek(element, KV_IO_ARG_VALUE);

  KtNat32 definition_flags = 0;
  KtBoolean exists = 0;
  const KtStatus info = shader->argument_info(shader->shader, name, &definition_flags, &exists);
  if (!exists) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_IO_MSG_UNKNOWN_ARGUMENT, KI_MODULE_KVAIO);
    KiDiagnosticString(shader->type_name);
    KiDiagnosticString(name);
    KiDiagnosticEnd();
    return 0;
  }
  if (info) definition_flags &= ~KV_IO_PARAM_NOT_APPLIED;

  KtStatus set = 0;
  if (!(definition_flags & KV_IO_PARAM_NOT_APPLIED)) {
    if (value) {
      char *platform = value->type == KI_TYPE_STRING && value->value.str ? kv_ss_get_platform_path(value->value.str)
                                                                         : nullptr;
      if (platform) {
        KtData path = kv_cell_string(platform);
        set = shader->setter(shader->shader, name, &path);
        KiDeallocate(platform);
      } else {
        set = shader->setter(shader->shader, name, value);
      }
    } else {
      set = apply_children(element, *shader, name);
    }
  }
  KtStatus seal = 0;
  if (sealed && sealed->value.boolean)
    seal = shader->unknown ? KvUnknownShaderArgSeal(shader->shader, name) : KiShaderArgSeal(shader->shader, name);
  if (flags && flags->value.n32) KiShaderSetArgFlags(shader->shader, name, flags->value.n32);

  KvIoArgRecord *record = make_read_record(*shader, name);
  if (!record) return KI_STATUS_NO_MEMORY;
  const KtStatus returned = KvKVAReadStackReturn(element, record);
  if (returned) {
    KiDeallocate(record);
    return returned;
  }
  return seal | (shader->ignore_argument_errors ? 0 : set);
}

// The cell in which the argument keeps archive content this engine does
// not interpret; null when the argument has none.
void **unknown_slot(const KvIoArgRecord *record) {
  if (!record || !record->shader || !record->name) return nullptr;
  if (record->unknown) return KvUnknownShaderGetArgUnknownDataPtr(record->shader, record->name);
  const KtNat32 index = KvShaderGetArgIndex(record->shader, record->name);
  KtShaderData *data = KvShaderGetData(record->shader);
  if (!index || !data) return nullptr;
  KtData slot{};
  if (KvShaderDataGetArg(data, KI_SHADER_DATA_UNKNOWN_ADDRESS, index, &slot) != 0) return nullptr;
  return static_cast<void **>(slot.value.ptr);
}

KtStatus arg_unknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  void **slot = unknown_slot(record ? static_cast<const KvIoArgRecord *>(record->object) : nullptr);
  if (mode == KI_KVA_UNKNOWN_READ) {
    if (!slot) return KI_STATUS_FAIL;  // nowhere to keep it: the reader releases it
    if (*slot) KvKVADestroyUnknownData(*slot);
    *slot = *data;
    return 0;
  }
  *data = slot ? *slot : nullptr;
  return 0;
}

const KvElementAttribute kArgAttributes[] = {
    {KV_IO_ARG_NAME, "name", KI_TYPE_STRING, true},   {KV_IO_ARG_TYPE, "type", KI_TYPE_ENUM, false},
    {KV_IO_ARG_SEALED, "sealed", KI_TYPE_BOOLEAN, false}, {KV_IO_ARG_FLAGS, "flags", KI_TYPE_BITFIELD, false},
    {KV_IO_ARG_VALUE, "value", KI_TYPE_NULL, true},
};

}  // namespace

KtStatus kv_io_registered_arg_info(KtShader shader, const char *name, KtNat32 *flags, KtBoolean *exists) noexcept {
  *flags = 0;
  *exists = 0;
  KtParameterDef definition = KiShaderArgFindFromName(KiShaderGetShaderPrototype(shader), name);
  if (!definition) return KI_STATUS_FAIL;
  *exists = 1;
  KtData cell{};
  const KtStatus status = KiParameterEnquire(definition, KI_PARAM_ITEM_FLAGS, &cell);
  if (status == 0) *flags = cell.value.n32;
  return status;
}

KtStatus kv_io_placeholder_arg_info(KtShader, const char *, KtNat32 *flags, KtBoolean *exists) noexcept {
  *flags = 0;
  *exists = 1;  // a placeholder keeps whatever it is given
  return 0;
}

KtStatus kv_io_declare_arg_element() noexcept {
  return kv_io_declare_element({KI_TAG_ARG, "Arg", 0x7060300u, nullptr, arg_read_pop, arg_write, nullptr, kArgAttributes,
                                sizeof kArgAttributes / sizeof kArgAttributes[0], nullptr, arg_unknown});
}
