/*
** The archive elements of plug-ins: "PlugIn" (the identifying attributes,
** the payload as the child element of the tag its class handler names,
** the locale texts as "LocaleInfo" children) and "LocaleInfo" (a locale
** and its text). Declared to the archive module at the first update that
** finds it; the object type 0x960001 is mapped onto "PlugIn" at every start
** of that module, so the object interface reads and writes plug-ins.
**
** A "PlugIn" without a name whose payload is a shader prototype is named
** after it: "<class name> <base name>", the part of the prototype name
** before a colon being the supplier. Names have no length limit. A
** plug-in named again by reference comes with a use of its own. Archive
** functions are reached through the module's late-bound slots; the reader
** and writer run on the thread of the read or write.
*/
#include <cstring>
#include <string>

#include "ki/kva_object_io.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "plugins/plugin/archive/archive_private.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

enum : KtNat32 {
  kClass = 1, kType = 2, kVersion = 3, kRequiredVersion = 4, kName = 6, kSupplier = 7, kContents = 8, kFlags = 9,
  kCompilerVersion = 11,
};
enum : KtNat32 { kLocaleText = KI_KVA_CONTENTS, kLocaleName = 1 };

constexpr char kDefaultSupplier[] = "Kavrin Design";

struct AttributeDecl {
  KtNat32 id;
  const char *name;
  KtNat32 type;
};
constexpr AttributeDecl kPlugInAttributes[] = {  // increasing ids
    {kClass, "class", KI_TYPE_ENUM},
    {kType, "type", KI_TYPE_ENUM},
    {kVersion, "version", KI_TYPE_ENUM},
    {kRequiredVersion, "required_version", KI_TYPE_ENUM},
    {kName, "name", KI_TYPE_STRING},
    {kSupplier, "supplier", KI_TYPE_STRING},
    {kContents, "contents", KI_TYPE_BITFIELD},
    {kFlags, "flags", KI_TYPE_BITFIELD},
    {kCompilerVersion, "compiler_version", KI_TYPE_ENUM},
};

// ---- locale entries ----

KvPlLocaleEntry *locale_entry_create(const char *locale, const char *text) noexcept {
  auto *entry = static_cast<KvPlLocaleEntry *>(KiAllocate(sizeof(KvPlLocaleEntry)));
  if (!entry) return nullptr;
  entry->locale = kv_ss_text_copy(locale);
  entry->text = kv_ss_text_copy(text);
  if (entry->locale && entry->text) return entry;
  KiDeallocate(entry->locale);
  KiDeallocate(entry->text);
  KiDeallocate(entry);
  return nullptr;
}

void locale_entry_free(KvPlLocaleEntry *entry) noexcept {
  if (!entry) return;
  KiDeallocate(entry->locale);
  KiDeallocate(entry->text);
  KiDeallocate(entry);
}

// ---- "PlugIn" ----

KtStatus add_word(KcTagAttributes *list, KtNat32 id, KtNat32 type, KtNat32 word) noexcept {
  auto add = KV_PL_KVA(KV_PL_KVA_ATTRIBUTE_ADD, KvKVAAttributeAdd);
  const KtData cell = kv_cell_word(type, word);
  return add ? add(list, id, &cell, 0) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
}

KtStatus add_text(KcTagAttributes *list, KtNat32 id, const char *text) noexcept {
  auto add = KV_PL_KVA(KV_PL_KVA_ATTRIBUTE_ADD, KvKVAAttributeAdd);
  const KtData cell = kv_cell_string(text);
  return add ? add(list, id, &cell, 0) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);  // lent: the plug-in keeps it
}

KtStatus element(KcWriter *writer, KtNat32 tag, KcTagAttributes *attributes) noexcept {
  auto start = KV_PL_KVA(KV_PL_KVA_WRITE_START_ELEMENT, KvKVAWriteStartElement);
  return start ? start(writer, tag, attributes) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
}

KtStatus element_end() noexcept {
  auto end = KV_PL_KVA(KV_PL_KVA_WRITE_END_ELEMENT, KvKVAWriteEndElement);
  return end ? end() : KtStatus(KI_STATUS_OK);
}

KtStatus pl_plugin_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPlugIn>(object);
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  KtPlugInHandler h = KiPlugInHandlerGet(p->plugin_class);
  if (!h || h->kva_tag == KI_PLUGIN_NO_KVA_TAG) return element(writer, KI_TAG_PLUGIN, attributes) | element_end();
  KtStatus status = add_word(attributes, kClass, KI_TYPE_ENUM, p->plugin_class) |
                    add_word(attributes, kType, KI_TYPE_ENUM, p->type) |
                    add_word(attributes, kVersion, KI_TYPE_ENUM, p->version) |
                    add_word(attributes, kRequiredVersion, KI_TYPE_ENUM, p->required_version) |
                    add_word(attributes, kCompilerVersion, KI_TYPE_ENUM, p->compiler_version);
  if (p->name) status |= add_text(attributes, kName, p->name);
  if (p->supplier) status |= add_text(attributes, kSupplier, p->supplier);
  if (p->contents) status |= add_word(attributes, kContents, KI_TYPE_BITFIELD, p->contents);
  if (p->flags) status |= add_word(attributes, kFlags, KI_TYPE_BITFIELD, p->flags);
  status |= element(writer, KI_TAG_PLUGIN, attributes);
  auto write = KV_PL_KVA(KV_PL_KVA_INTERPRETER_WRITE, KvKVAInterpreterWrite);
  if (!write) return status | KI_STATUS_MODULE_NOT_INITIALISED;
  if (p->data) status |= write(h->kva_tag, writer, 0, 0, p->data);  // no payload: nothing to write
  if (_gref *list = p->locale_texts) {
    _gref *node = list;
    do {
      node = node->next;
      status |= write(KI_TAG_PLUGIN_LOCALE_INFO, writer, 0, 0, node->item);
    } while (node != list);
  }
  return status | element_end();
}

// The attribute cell of a read element, or null.
const KtData *attribute(KcTagStackElement *e, KtNat32 id) noexcept {
  auto get = KV_PL_KVA(KV_PL_KVA_READ_STACK_GET_ATTRIBUTE, KvKVAReadStackGetAttribute);
  return get ? get(e, id, 1) : nullptr;
}

// A required word attribute: its word, or 2 into *result.
KtNat32 required_word(KcTagStackElement *e, KtNat32 id, KtStatus *result) noexcept {
  const KtData *cell = attribute(e, id);
  if (!cell) *result |= KI_STATUS_FAIL;
  return cell ? cell->value.n32 : 0;
}

KtNat32 optional_word(KcTagStackElement *e, KtNat32 id) noexcept {
  const KtData *cell = attribute(e, id);
  return cell ? cell->value.n32 : 0;
}

KtStatus set_text(KtPlugIn p, const char *key, const char *text) noexcept {
  const KtData cell = kv_cell_string(text);
  return KiPlugInSetArg(p, key, nullptr, &cell);
}

// The name of a shader plug-in read without one: "<class name> <base name>",
// the prototype name's part before its first colon becoming the supplier.
KtStatus name_from_prototype(KtPlugIn p) noexcept {
  auto prototype = static_cast<KtShaderPrototype>(p->data);
  KtData name{}, cls{};
  if (KiShaderPrototypeGetArg(prototype, "KVD:name", nullptr, &name) != KI_STATUS_OK || !name.value.str)
    return KI_STATUS_OK;  // a prototype without a name names nothing
  KiShaderPrototypeGetArg(prototype, "KVD:class", nullptr, &cls);
  try {
    std::string base = name.value.str;
    KtStatus status = KI_STATUS_OK;
    if (const size_t colon = base.find(':'); colon != std::string::npos) {
      status |= set_text(p, "KVD:supplier", base.substr(0, colon).c_str());
      base.erase(0, colon + 1);
    }
    // No fixed buffer: a class name and base name of any length fit.
    const char *class_name = KvShaderClassGetName(cls.value.n32);
    const std::string full = class_name ? std::string(class_name) + " " + base : base;
    return status | set_text(p, "KVD:name", full.c_str());
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

// Takes the payload and the locale entries out of the element's children.
KtStatus take_children(KcTagStackElement *e, KtPlugIn p, KtNat32 payload_tag) noexcept {
  auto children = KV_PL_KVA(KV_PL_KVA_READ_STACK_GET_SUB_ELEMENTS, KvKVAReadStackGetSubElements);
  _gref *list = children ? children(e) : nullptr;
  if (!list) return KI_STATUS_OK;
  _gref *node = list;
  do {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (!child || !child->object || (child->flags & 0xFFu)) continue;  // references stay with the reader
    const KtNat32 tag = child->tag & KI_KVA_TAG_MASK;
    bool taken = false;
    // Only an archive plug-in owns a payload read with it; any other type
    // leaves it to the reader, which destroys what nothing took.
    if (payload_tag != KI_PLUGIN_NO_KVA_TAG && tag == (payload_tag & KI_KVA_TAG_MASK) && !p->data &&
        p->type == KI_PLUGIN_TYPE_ARCHIVE) {
      p->data = child->object;  // one payload; a second stays the reader's
      taken = true;
    } else if (tag == KI_TAG_PLUGIN_LOCALE_INFO) {
      _gref *entry = KiGenericReferenceCreate(child->object);
      if (!entry) return KI_STATUS_NO_MEMORY;
      p->locale_texts = KiGenericReferenceAppend(p->locale_texts, entry);
      taken = true;
    }
    if (taken) {
      child->tag = KI_KVA_TAG_NONE;  // nothing else takes or destroys it
      child->object = nullptr;
    }
  } while (node != list);
  return KI_STATUS_OK;
}

// The flags carry the failures of the children too: a broken locale text
// costs only that text, while a failed payload fails the element.
KtStatus pl_plugin_kva_read(KcTagStackElement *e, KtStatus flags) {
  KtPlugIn p = KiPlugInCreate();
  if (!p) return KI_STATUS_NO_MEMORY;
  const KtData *cls = attribute(e, kClass);
  if (!cls) {  // no class: no plug-in, and no failure
    KiPlugInDestroy(p);
    return KI_STATUS_OK;
  }
  p->plugin_class = cls->value.n32;
  KtPlugInHandler h = KiPlugInHandlerGet(p->plugin_class);
  if (!h) return KI_STATUS_FAIL | KiPlugInDestroy(p);
  KtStatus result = KI_STATUS_OK;
  p->type = required_word(e, kType, &result);
  p->version = required_word(e, kVersion, &result);
  p->required_version = required_word(e, kRequiredVersion, &result);
  p->compiler_version = optional_word(e, kCompilerVersion);
  const KtData *supplier = attribute(e, kSupplier);
  result |= set_text(p, "KVD:supplier", supplier && supplier->value.str ? supplier->value.str : kDefaultSupplier);
  p->contents = optional_word(e, kContents);
  p->flags = optional_word(e, kFlags);
  if (result == KI_STATUS_OK) result = take_children(e, p, h->kva_tag);
  if (result == KI_STATUS_OK && KI_FAILED(flags) && (h->kva_tag == KI_PLUGIN_NO_KVA_TAG || !p->data)) result = flags;
  if (result == KI_STATUS_OK) {
    const KtData *name = attribute(e, kName);
    if (name && name->value.str) result = set_text(p, "KVD:name", name->value.str);
    else if (h->kva_tag == KI_PLUGIN_TAG_SHADER_PROTOTYPE && p->data) result = name_from_prototype(p);
  }
  if (result == KI_STATUS_OK) {
    auto hand_back = KV_PL_KVA(KV_PL_KVA_READ_STACK_RETURN, KvKVAReadStackReturn);
    result = hand_back ? hand_back(e, p) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
    if (result == KI_STATUS_OK) return result;
  }
  KiPlugInDestroy(p);  // nothing holds a plug-in that is not handed back
  return result;
}

KtStatus pl_plugin_kva_destructor(_KtKVAObject *record) {
  return record && record->object ? KiPlugInDestroy(static_cast<KtPlugIn>(record->object)) : KI_STATUS_OK;
}

// A later element naming the plug-in by reference gets a use of its own:
// whoever takes it gives it up, as the element that read it first does.
void *pl_plugin_kva_reference(_KtKVAObject *record) {
  auto *p = static_cast<KtPlugIn>(record ? record->object : nullptr);
  if (p) KvPlugInIncrementUseCount(p);
  return p;
}

KtStatus pl_plugin_kva_handle_unknown(_KtKVAObject *record, KtInt32 set, void **data) {
  auto *p = static_cast<KtPlugIn>(record ? record->object : nullptr);
  if (!p || !data) return KI_STATUS_OK;
  if (set != KI_KVA_UNKNOWN_READ) {
    *data = p->unknown_archive_data;
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  if (p->unknown_archive_data)
    if (auto destroy = KV_PL_KVA(KV_PL_KVA_DESTROY_UNKNOWN_DATA, KvKVADestroyUnknownData))
      status = destroy(p->unknown_archive_data);
  p->unknown_archive_data = *data;
  return status;
}

// ---- "LocaleInfo" ----

KtStatus pl_locale_info_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *entry = static_cast<const KvPlLocaleEntry *>(object);
  if (!entry) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (entry->locale) status |= add_text(attributes, kLocaleName, entry->locale);
  if (entry->text) status |= add_text(attributes, kLocaleText, entry->text);
  if (KI_FAILED(status)) return status;
  return element(writer, KI_TAG_PLUGIN_LOCALE_INFO, attributes) | element_end();
}

KtStatus pl_locale_info_kva_read(KcTagStackElement *e, KtStatus flags) {
  if (KI_FAILED(flags)) return flags;
  const KtData *locale = attribute(e, kLocaleName), *text = attribute(e, kLocaleText);
  if (!locale || !text || !locale->value.str || !text->value.str) return KI_STATUS_FAIL;
  KvPlLocaleEntry *entry = locale_entry_create(locale->value.str, text->value.str);
  if (!entry) return KI_STATUS_NO_MEMORY;
  auto hand_back = KV_PL_KVA(KV_PL_KVA_READ_STACK_RETURN, KvKVAReadStackReturn);
  const KtStatus status = hand_back ? hand_back(e, entry) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
  if (status != KI_STATUS_OK) locale_entry_free(entry);
  return status;
}

KtStatus pl_locale_info_kva_destructor(_KtKVAObject *record) {
  if (record) locale_entry_free(static_cast<KvPlLocaleEntry *>(record->object));
  return KI_STATUS_OK;
}

// ---- declaration ----

KtStatus declare_plugin() noexcept {
  auto declare = KV_PL_KVA(KV_PL_KVA_INTERPRETER_DECLARE, KvKVAInterpreterDeclare);
  auto attribute_declare = KV_PL_KVA(KV_PL_KVA_INTERPRETER_DECLARE_ATTRIBUTE, KvKVAInterpreterDeclareAttribute);
  if (!declare || !attribute_declare) return KI_STATUS_MODULE_NOT_INITIALISED;
  KcTagIntUser *plugin = declare(KI_TAG_PLUGIN, "PlugIn", KI_PLUGIN_ELEMENT_VERSION, nullptr, pl_plugin_kva_read,
                                 pl_plugin_kva_write, pl_plugin_kva_destructor, pl_plugin_kva_reference,
                                 pl_plugin_kva_handle_unknown, nullptr);
  KtStatus status = KI_STATUS_OK;
  if (!plugin) status = KI_STATUS_NO_MEMORY;
  else
    for (const AttributeDecl &a : kPlugInAttributes) status |= attribute_declare(plugin, a.id, a.name, a.type);
  KcTagIntUser *locale = declare(KI_TAG_PLUGIN_LOCALE_INFO, "LocaleInfo", KI_PLUGIN_LOCALE_ELEMENT_VERSION, nullptr,
                                 pl_locale_info_kva_read, pl_locale_info_kva_write, pl_locale_info_kva_destructor,
                                 nullptr, nullptr, nullptr);
  if (!locale) return status | KI_STATUS_NO_MEMORY;
  return status | attribute_declare(locale, kLocaleName, "locale", KI_TYPE_STRING) |
         attribute_declare(locale, kLocaleText, nullptr, KI_TYPE_STRING);
}

}  // namespace

KtStatus kv_pl_update_kvaio() noexcept {
  auto get = KV_PL_KVA(KV_PL_KVA_INTERPRETER_GET, KvKVAInterpreterGet);
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK || !get) return KI_STATUS_OK;
  // The interpreters outlive a start of the archive module; its map of
  // object types does not, and is filled again at each start.
  const KtStatus status = get(KI_TAG_PLUGIN) ? KtStatus(KI_STATUS_OK) : declare_plugin();
  if (KvKVAGetTagFromLOB(KI_OBJECT_PLUGIN) != KI_TAG_PLUGIN)
    if (auto map = KV_PL_KVA(KV_PL_KVA_MAP_TAG2LOB, KvKVAMapTAG2LOB)) map(KI_TAG_PLUGIN, KI_OBJECT_PLUGIN);
  return status;
}
