/*
** The "Shader" archive element (tag 64): a shader instance with its class,
** prototype name, version and the arguments worth keeping as "Arg"
** children.
**
** Writing follows the archive's write version: a shader whose prototype is
** newer than the archive is written as a copy under an older version of
** its prototype, or as the default shader of its class. In the XML form a
** sealed shader is nested as a binary archive ("EncryptedData") so that
** its values never appear as text. Reading finds the registered prototype
** and switches it to the stored version for the read (restored on every
** path, failures included); a missing prototype gives a placeholder shader
** that keeps the stored arguments, so that they are written back as read.
*/
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/iomgr/elements/shader_elements.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/gstring.h"
#include "ki/ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr const char *kPlaceholderName = "unknown";
constexpr const char *kBounceAndGather = "bounce and gather";

// Clears the cell before asking, so a failed enquiry leaves zeros. Callers rely on this: they read
// the cell first and check the gathered status later.
KtStatus proto_word(KtShaderPrototype prototype, KtNat32 query, KtData *out) {
  *out = KtData{};
  return KiShaderPrototypeEnquire(prototype, query, nullptr, out);
}

// Whether the parameter must be written: sealed ones always, predefined
// ones never, others unless they hold their default and carry no flags.
bool must_write(KtShader shader, KtParameterDef definition, const char *name) {
  // A failed flags enquiry counts as no flags, so the parameter goes on to the comparison with its
  // default.
  KtData flags{};
  if (KiParameterEnquire(definition, KI_PARAM_ITEM_FLAGS, &flags) != 0) flags.value.n32 = 0;
  if (flags.value.n32 & KI_PARAM_TYPE_SEALED) return true;
  if (flags.value.n32 & KI_PARAM_TYPE_PREDEF) return false;
  KtData value{}, fallback{};
  // Here and in the next checks a failed enquiry answers true: a value that cannot be compared is
  // written rather than dropped.
  if (KiShaderGetArg(shader, name, &value) != 0) return true;
  if (KiParameterEnquire(definition, KI_PARAM_ITEM_DEFAULT, &fallback) != 0) return true;
  KtBoolean equal = 0;
  if (KiDataCompare(&value, &fallback, &equal) != 0 || !equal) return true;
  // The value equals its default here, so only its argument flags can still call for writing. If
  // the flags cannot be read, the argument is left out.
  KtNat32 argument_flags = 0;
  return KiShaderGetArgFlags(shader, name, &argument_flags) == 0 && argument_flags != 0;
}

KtStatus write_argument(KcWriter *writer, KtShader shader, const char *type_name, KtBoolean unknown,
                        const char *name, KvIoArgGetter getter) {
  // The record lives in this stack frame and lends its pointers, so it serves only for the
  // duration of the interpreter call below.
  KvIoArgRecord record{shader, type_name, unknown, name, getter};
  return KvKVAInterpreterWrite(KI_TAG_ARG, writer, 0, 0, &record);
}

// Writes one shader as its prototype (or the placeholder record) describes it.
KtStatus write_with_prototype(KcWriter *writer, KtShader shader, KtShaderPrototype prototype,
                              KcTagAttributes *attributes) {
  KtData name{};
  if (proto_word(prototype, KI_SHADER_PROTO_NAME, &name) != 0 || !name.value.str) return KI_STATUS_FAIL;
  // The placeholder is recognised by its prototype's name, on the prototype passed in. A shader
  // prepared for an older version is therefore judged by its own prototype, not by that of the
  // shader it came from.
  const bool unknown = std::strcmp(name.value.str, kPlaceholderName) == 0;

  KtNat32 class_id = 0;
  KtVersion version = 0;
  const char *type_name = nullptr;
  KtCollection parameters = nullptr;
  // A placeholder's names are copied: writing its arguments may enquire
  // another placeholder, which reuses the enquiry's name array.
  std::vector<std::string> stored;
  std::string stored_type;
  // Statuses are gathered with OR, so nonzero means that at least one call reported something.
  // After several reports the value may be a mixture and not one exact code.
  KtStatus status = 0;
  if (!unknown) {
    // One cell serves three enquiries, so each value must be copied out before the next call
    // clears it.
    KtData cell{};
    status |= proto_word(prototype, KI_SHADER_PROTO_CLASS, &cell);
    class_id = cell.value.n32;
    status |= proto_word(prototype, KI_SHADER_PROTO_VERSION, &cell);
    version = cell.value.n32;
    status |= proto_word(prototype, KI_SHADER_PROTO_PARAMETERS, &cell);
    parameters = static_cast<KtCollection>(cell.value.ptr);
    type_name = name.value.str;
  } else {
    KtNat32 count = 0;
    const char *const *names = nullptr;
    status |= KvUnknownShaderEnquire(shader, &class_id, &version, &type_name, &count, &names);
    // Growing the strings can throw. The exception is turned into a status here because callers of
    // the write function expect a status code.
    try {
      // A null name list or a null entry is passed over, so stored may hold fewer names than
      // count.
      for (KtNat32 i = 0; names && i < count; ++i)
        if (names[i]) stored.emplace_back(names[i]);
      stored_type = type_name ? type_name : "";
    } catch (...) {
      return KI_STATUS_NO_MEMORY;
    }
    // From here type_name points into stored_type, which must stay alive and unchanged until the
    // last argument is written.
    type_name = stored_type.c_str();
  }
  // Both branches end here. Any nonzero status, a warning included, stops the write before the
  // attributes are touched.
  if (status) return status;

  KtData cell = kv_cell_enum(class_id);
  status |= KvKVAAttributeAdd(attributes, KV_IO_SHADER_CLASS, &cell, 0);
  KtData text = kv_cell_string(type_name);
  status |= KvKVAAttributeAdd(attributes, KV_IO_SHADER_TYPE_NAME, &text, 0);
  cell = kv_cell_enum(version);
  status |= KvKVAAttributeAdd(attributes, KV_IO_SHADER_VERSION, &cell, 0);
  KtNat32 state = 0;
  status |= KiShaderGetFlags(shader, KV_IO_SHADER_STATE_WORD, &state);
  // The mask only decides whether the word is written; the word itself goes out whole. A state of
  // 0x0141 is written as 0x0141, while 0x0041 has no bit under 0xFF00 and adds no attribute.
  if (state & KV_IO_MISC_FLAGS_WRITTEN) {
    KtData misc = kv_cell_word(KI_TYPE_BITFIELD, state);
    status |= KvKVAAttributeAdd(attributes, KV_IO_SHADER_MISC_FLAGS, &misc, 0);
  }
  if (status) return status;
  // The attributes must be complete by now, since the start element is written with them. The
  // "Arg" children can only follow it.
  status = KvKVAWriteStartElement(writer, KI_TAG_SHADER, attributes);
  // Only a failure stops here; a warning is carried into the returned status and the arguments are
  // still written.
  if (KI_FAILED(status)) return status;

  if (unknown) {
    // Each argument is tried even if an earlier one failed, and the failure remains in the status.
    // The placeholder getter travels in the record because these values are not held under a
    // registered prototype.
    for (const std::string &n : stored)
      status |= write_argument(writer, shader, type_name, 1, n.c_str(), KvUnknownShaderGetArg);
    return status;
  }
  KtNat32 count = 0;
  KiCollectionGetCount(parameters, KI_INDEX_NAME, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    // Entries that cannot be fetched or have no name are skipped without changing the status.
    if (KiCollectionGetElement(parameters, KI_INDEX_NAME, i, &element) != 0 || !element) continue;
    auto definition = static_cast<KtParameterDef>(element);
    KtData argument{};
    if (KiParameterEnquire(definition, KI_PARAM_ITEM_NAME, &argument) != 0 || !argument.value.str) continue;
    if (must_write(shader, definition, argument.value.str))
      status |= write_argument(writer, shader, type_name, 0, argument.value.str, KiShaderGetArg);
  }
  return status;
}

KtStatus shader_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto shader = static_cast<KtShader>(object);
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  const bool unknown = KvShaderIsUnknown(shader) != 0;
  // The sealed test comes before any attribute is added, so no value of a sealed shader reaches
  // the text writer. A placeholder has its own sealed query.
  if (KvKVAWriterIsTxt(writer) && (unknown ? KvUnknownShaderIsSealed(shader) : KiShaderIsSealed(shader))) {
    // The nested object carries the same tag and shader, so this element's writer is used again
    // inside the binary archive, where the text test no longer holds. The attributes passed in
    // stay unused on this route.
    _KtKVAObject nested{KI_TAG_SHADER, shader};
    return KvKVAInterpreterWrite(KI_KVA_TAG_ENCRYPTED_DATA, writer, 0, 0, &nested);
  }
  KtShaderPrototype prototype = KiShaderGetShaderPrototype(shader);
  if (!prototype) return KV_SV_STATUS_NO_SHADER;
  KvSvWritePlan plan{};
  // Compares the prototype with the archive's write version and fills the plan; nothing has been
  // written yet, so an error leaves the archive as it was.
  KtStatus status = kv_sv_plan_write(prototype, kv_io_write_version(), &plan);
  if (status) return status;
  if (plan.form == KvSvWriteForm::AsIs) return write_with_prototype(writer, shader, prototype, attributes);

  KtData class_id{};
  status = proto_word(prototype, KI_SHADER_PROTO_CLASS, &class_id);
  if (status) return status;
  // Must outlive the write below: its destructor runs only after the return expression has been
  // evaluated, so the arguments are read while the prepared shader still exists.
  KvSvPreparedShader prepared;  // switches back and destroys on every path
  status = prepared.prepare(shader, class_id.value.n32, plan);
  // Success without a shader is reported as a failure, so the caller does not take an empty write
  // for a good one.
  if (status || !prepared.shader()) return status ? status : KI_STATUS_FAIL;
  // The prepared shader may be the default of its class and so have another prototype. Name,
  // version and parameters must come from that one, not from the original.
  KtShaderPrototype written = KiShaderGetShaderPrototype(prepared.shader());
  if (!written) return KV_SV_STATUS_NO_SHADER;
  return write_with_prototype(writer, prepared.shader(), written, attributes);
}

// Tells the session manager that a shader's plug-in is missing.
void notify_missing_plugin(const char *type_name, const KtData *location) {
  // Without a non-empty string location there is nothing to report, and the read goes on silently
  // with the placeholder.
  if (!location || location->type != KI_TYPE_STRING || !location->value.str || !*location->value.str) return;
  if (KiModuleIsInitialised(KI_MODULE_SESMAN, 0) != 0) return;
  // late-bound: the session manager is an area above this one (KiSessionNotify)
  using Notify = KtStatus (*)(void *, KtNat32, KtNat32, KtData *, ...) noexcept;
  // The callback is looked up at each call and may be absent, in which case no notice is sent.
  auto notify = reinterpret_cast<Notify>(KiCallBackGet(KI_CALL_BACK_SESMAN_SESSION_NOTIFY));
  if (!notify) return;
  KtData result{};
  // The type name and location are variadic arguments, which the compiler cannot check against the
  // receiver; their number, order and types must be kept. The returned status is ignored, so a
  // notice cannot make the read fail.
  notify(nullptr, KI_NOTIFY_CLASS_PLUGIN, KI_NOTIFY_MISSING_PLUGIN, &result, type_name,
                  KvStringToGString(location->value.str));
}

// Reads the word, changes one bit and writes it back, so the other state bits survive. If the word
// cannot be read nothing is written, since a guessed word would wipe them.
void set_state_bit(KtShader shader, KtNat32 bit, bool on) {
  KtNat32 word = 0;
  if (KiShaderGetFlags(shader, KV_IO_SHADER_STATE_WORD, &word) != 0) return;
  word = on ? (word | bit) : (word & ~bit);
  KvShaderSetFlags(shader, KV_IO_SHADER_STATE_WORD, &word);
}

// Frees the name copy and the record but not the shader, which the caller must destroy or hand
// over itself.
void free_read_record(KvIoShaderReadRecord *record) {
  KiDeallocate(record->type_name);
  delete record;  // the override puts the prototype's version back
}

// Runs before the "Arg" children: it finds the prototype, switches its version, creates the shader
// to fill and leaves a record on the element. The pop needs that record to finish or undo the
// work.
KtStatus shader_read_push(KcTagStackElement *element) {
  const KtData *class_cell = kv_io_peek(element, KV_IO_SHADER_CLASS);
  const KtData *type_cell = kv_io_peek(element, KV_IO_SHADER_TYPE_NAME);
  // Class and type name are indispensable because the prototype is looked up by both. A missing
  // version is tolerated and read as the base version.
  if (!class_cell || !type_cell || !type_cell->value.str) return KI_STATUS_FAIL;
  const KtData *version_cell = kv_io_peek(element, KV_IO_SHADER_VERSION);
  const KtNat32 class_id = class_cell->value.n32;
  const char *type_name = type_cell->value.str;
  KtVersion version = version_cell ? version_cell->value.n32 : KV_SV_BASE_VERSION;

  // The empty braces zero the plain members. The tests below depend on it: a null prototype
  // selects the placeholder, and a null shader means none was created.
  auto *record = new (std::nothrow) KvIoShaderReadRecord{};
  if (!record) return KI_STATUS_NO_MEMORY;
  record->type_name = static_cast<char *>(KiAllocate(std::strlen(type_name) + 1));
  if (!record->type_name) {
    delete record;
    return KI_STATUS_NO_MEMORY;
  }
  std::strcpy(record->type_name, type_name);
  // The prototype stays null when the pair of class and name is not registered, and the else
  // branch below then takes over.
  if (KvShaderExists(class_id, type_name)) record->prototype = KiShaderPrototypeFindFromName(class_id, type_name);

  if (record->prototype) {
    KvSvVersionOverride &override = record->override;
    // The override must begin before original() is read and before any version is set, so that the
    // version to go back to is known.
    KtStatus status = override.begin(record->prototype);
    record->version_before = kv_cell_enum(override.original());
    if (status == 0) {
      if (kv_sv_compare(version, KV_SV_ENGINE_VERSION) > 0) {
        // A shader of a newer engine: read into this engine's version.
        status = override.set(KV_SV_ENGINE_VERSION);
        record->ignore_argument_errors = 1;
        // The local version is brought into line too, because a placeholder created further down
        // would be given it.
        version = KV_SV_ENGINE_VERSION;
      } else {
        // The accepted version starts as the stored one. The local version changes only if the
        // override settled on the engine's version; any other accepted value leaves the stored
        // version in place.
        KtVersion accepted = version;
        status = override.set_for_read(version, &accepted);
        if (accepted == KV_SV_ENGINE_VERSION) version = accepted;
      }
    }
    // Even a warning ends the read here. Deleting the record undoes the switch, and the caller
    // sees one status for every cause.
    if (status) {
      free_read_record(record);
      return KV_SV_STATUS_NO_SHADER;
    }
    // Created only after the switch, so that the shader is made while its prototype stands at the
    // version chosen for the read.
    record->shader = KiShaderCreate(class_id, type_name);
  } else {
    notify_missing_plugin(type_name, kv_io_peek(element, KV_IO_SHADER_PLUGIN_URL));
    record->unknown = 1;
  }

  // Null for two reasons: no prototype was found, which always leads to a placeholder, or creation
  // failed, which does so only if the control word is nonzero.
  if (!record->shader) {
    if (!record->unknown) {
      // The prototype exists but gives no shader: a placeholder only when asked for.
      if (kv_ss_control_word(KI_CONTROL_IOMGR_UNKNOWN_SHADER, 0) == 0) {
        free_read_record(record);
        return KV_SV_STATUS_NO_SHADER;
      }
      record->unknown = 1;
    }
    record->shader = KvUnknownShaderCreate(class_id, version, type_name, nullptr);
    if (!record->shader) {
      free_read_record(record);
      return KV_SV_STATUS_NO_SHADER;
    }
    // Setter and argument information belong together: both must suit the kind of shader just
    // created, or values would be looked up one way and stored another.
    record->setter = KvUnknownShaderSetArg;
    record->argument_info = kv_io_placeholder_arg_info;
  } else {
    record->setter = KvShaderSetReadArg;  // the file's value takes the place of what load made
    record->argument_info = kv_io_registered_arg_info;
  }
  // Compares the stored type name only, so a placeholder of that name gets the bit as well. It has
  // to be set before the children are read.
  if (std::strcmp(type_name, kBounceAndGather) == 0)
    set_state_bit(record->shader, KI_SHADER_STATE_HOOKS_SHADERS_ONLY, true);
  // The element now holds the record, and the pop fetches it from there.
  return KvKVAReadStackSetData(element, record);
}

// Frees the argument records the "Arg" children returned and marks them used.
void release_argument_records(KcTagStackElement *element) {
  kv_io_for_each_child(element, [](KtKVAChild *child) {
    if (child->tag == KI_TAG_ARG && child->object) {
      KiDeallocate(child->object);
      kv_io_consume(child);
    }
    return true;
  });
}

// Runs after the children have delivered their arguments. It seals and protects the shader, hands
// it to the read stack, puts the prototype's version back and frees the records.
KtStatus shader_read_pop(KcTagStackElement *element, KtStatus status) {
  auto *record = static_cast<KvIoShaderReadRecord *>(KvKVAReadStackGetData(element));
  // No record means the push left nothing to finish. An existing failure is passed on, and any
  // other status becomes a failure because there is no shader to return.
  if (!record) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  // Detached first, so the element no longer points at a record that is freed on both paths below.
  KvKVAReadStackSetData(element, nullptr);
  KtShader shader = record->shader;
  if (KI_FAILED(status)) {
    // The half-filled shader is destroyed before the record, hence while the prototype still has
    // its switched version.
    KiShaderDestroy(shader);
    free_read_record(record);
    return status;
  }
  KtStatus result = 0;
  const KtData *sealed = kv_io_peek(element, KV_IO_SHADER_SEALED);
  const KtData *misc = kv_io_peek(element, KV_IO_SHADER_MISC_FLAGS);
  // Sealing and protecting wait until now because the arguments had to be set first.
  KtStatus seal = sealed && sealed->value.boolean ? KiShaderSeal(shader) : 0;
  // Of the stored flags only the protected bit is acted on here; the others are not copied into
  // the shader.
  KtStatus protect = misc && (misc->value.n32 & KI_SHADER_STATE_PROTECTED) ? KiShaderProtect(shader) : 0;
  result |= seal | protect;
  // Clears the bit whatever the type name, which changes nothing for a shader that never had it.
  // It stays set if sealing or protecting reported anything.
  if (seal == 0 && protect == 0) set_state_bit(shader, KI_SHADER_STATE_HOOKS_SHADERS_ONLY, false);

  const KtStatus returned = KvKVAReadStackReturn(element, shader);
  // A shader the stack did not accept is still owned here and must be destroyed.
  if (returned) KiShaderDestroy(shader);
  result |= returned;
  // Called explicitly although the record's destruction would restore too, because only this call
  // lets its status reach the result.
  result |= record->override.restore();
  free_read_record(record);
  release_argument_records(element);
  return result;
}

KtStatus shader_destroy(_KtKVAObject *record) {
  return record && record->object ? KiShaderDestroy(static_cast<KtShader>(record->object)) : 0;
}

// Hands out the same shader with one more reference instead of a copy, so each result needs its
// own release.
void *shader_reference(_KtKVAObject *record) {
  if (!record || !record->object) return nullptr;
  KiShaderIncrementReferenceCount(static_cast<KtShader>(record->object));
  return record->object;
}

// In read mode it stores *data in the shader; in any other mode it hands out what is stored, or
// null.
KtStatus shader_unknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  void **slot = record && record->object ? KvShaderGetUnknownData(static_cast<KtShader>(record->object)) : nullptr;
  if (mode == KI_KVA_UNKNOWN_READ) {
    if (!slot) return KI_STATUS_FAIL;
    // The slot takes over the pointer without adding a use, so the earlier data has to be released
    // first.
    if (*slot) KvKVADestroyUnknownData(*slot);
    *slot = *data;
    return 0;
  }
  *data = slot ? *slot : nullptr;
  return 0;
}

// The ids here are those the push, pop and write functions use, so an entry and its constant must
// change together.
const KvElementAttribute kShaderAttributes[] = {
    {KV_IO_SHADER_VERSION, "version", KI_TYPE_ENUM, false},
    {KV_IO_SHADER_CLASS, "class", KI_TYPE_ENUM, true},
    {KV_IO_SHADER_TYPE_NAME, "type_name", KI_TYPE_STRING, true},
    {KV_IO_SHADER_PLUGIN_URL, "plugin_url", KI_TYPE_STRING, false},
    {KV_IO_SHADER_SEALED, "sealed", KI_TYPE_BOOLEAN, false},
    {KV_IO_SHADER_MISC_FLAGS, "misc_flags", KI_TYPE_BITFIELD, false},
};

}  // namespace

KtStatus kv_io_declare_shader_element() noexcept {
  // The fields are positional: push and pop come before write, and the reference and unknown-data
  // functions close the list.
  return kv_io_declare_element({KI_TAG_SHADER, "Shader", 0x7050000u, shader_read_push, shader_read_pop, shader_write,
                                shader_destroy, kShaderAttributes, sizeof kShaderAttributes / sizeof kShaderAttributes[0],
                                shader_reference, shader_unknown});
}

namespace {

// Makes *to hold a use of from (null: nothing), releasing what it held.
void share_unknown(void *from, void **to) noexcept {
  // Without this test, releasing the old use could free the very data about to be shared, if that
  // was its last use.
  if (*to == from) return;
  if (*to) KvKVADestroyUnknownData(*to);
  *to = from;
  if (from) KvKVAUnknownDataIncRef(from);
}

}  // namespace

// Shares the unknown data by counted use, per argument and for the shader as a whole; nothing is
// duplicated.
KtStatus KvShaderUnknownDataCopy(KtShader source, KtShader target) noexcept {
  if (!source || !target) return KI_STATUS_BAD_ARGUMENT;
  if (source == target) return KI_STATUS_OK;
  KtShaderData *from = KvShaderGetData(source), *to = KvShaderGetData(target);
  if (from && to) {
    // Slots are paired by index, so differing counts are refused before anything changes: with 3
    // arguments against 4 the target keeps all it had.
    if (from->arg_count != to->arg_count) return KI_STATUS_BAD_ARGUMENT;
    for (KtNat32 i = 0; from->unknown_data && to->unknown_data && i < from->arg_count; ++i)
      share_unknown(from->unknown_data[i], &to->unknown_data[i]);
  }
  // Done even if either shader has no argument data. A source slot holding null empties the
  // target's slot.
  void **kept = KvShaderGetUnknownData(source), **taken = KvShaderGetUnknownData(target);
  if (kept && taken) share_unknown(*kept, taken);
  return KI_STATUS_OK;
}
