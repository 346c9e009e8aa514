/*
** Reading shader prototypes from archive elements. A "ShaderPrototype"
** element makes an unregistered prototype at its start (class, version,
** name, capabilities, used globals) and a read holder on its read-stack
** entry; its children fill it ("Method" code, locale texts, "ArgDef"
** definitions) and its end builds the collections, histories, interfaces
** and adaptors and hands the prototype to the parent.
**
** Archives are outside data, so every count, position and index read is
** checked before use: "histories" groups must fit the array and name each
** definition read at most once, linked definitions and "adaptors" versions
** must exist, "Method" elements carry code of kinds 1-3 only (never a
** native address), bytecode passes the bytecode machine's load-time
** verification before a prototype holds it, and GPU texts go only where
** their code info owns them. A failure drops the prototype whole with a
** diagnostic, so no half-made prototype reaches the parent.
*/
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ki/memory.h"
#include "ki/vm.h"
#include "shaderdb/archive/prototype_archive.h"

namespace kv_db_archive {
namespace {

constexpr KtNat32 kBothLocalAndObsolete = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;

const KtData *array_attribute(KcTagStackElement *element, KtNat32 id) noexcept {
  const KtData *cell = attribute(element, id);
  if (!cell || (cell->type != KI_TYPE_NAT32_ARRAY && cell->type != KI_TYPE_ENUM_ARRAY)) return nullptr;
  return cell->value.array.data || !cell->value.array.count ? cell : nullptr;
}

const char *text_attribute(KcTagStackElement *element, KtNat32 id) noexcept {
  const KtData *cell = attribute(element, id);
  return cell && cell->type == KI_TYPE_STRING ? cell->value.str : nullptr;
}

// The data dictionary's own definitions are only named by archives.
bool is_dictionary_own(KtParameterDef d) noexcept {
  if (!(kv_db_def_flags(d) & KI_PARAM_TYPE_STANDARD)) return false;
  KtData uid{};
  KtParameterDef standard = nullptr;
  return KiParameterEnquire(d, KI_PARAM_ITEM_UID, &uid) == KI_STATUS_OK &&
         KvParameterGetStandard(uid.value.n32, &standard) == KI_STATUS_OK && standard == d;
}

KtStatus drop_definition(void *element, KtNat32) noexcept {
  auto d = static_cast<KtParameterDef>(element);
  return d && !is_dictionary_own(d) ? KiParameterDestroy(d) : KI_STATUS_OK;
}

KtStatus drop_histories(KtCollection histories) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0, n = kv_db_count(histories); i < n; ++i)
    status |= KiParameterHistoryDestroy(static_cast<KtParameterHistory>(kv_db_element(histories, i)), nullptr);
  return status | KiCollectionDestroy(histories, nullptr);
}

// The holder with its collections and the definitions they hold, and the
// prototype unless it was handed on.
void holder_free(Holder *h, bool with_prototype) noexcept {
  if (!h) return;
  if (h->histories) drop_histories(h->histories);
  if (h->params) KiCollectionDestroy(h->params, drop_definition);
  if (h->uniforms) KiCollectionDestroy(h->uniforms, drop_definition);
  if (with_prototype && h->prototype) KiShaderPrototypeDestroyInstance(h->prototype);
  KiDeallocate(h);
}

// ---- the element end's steps ----

// Step 2: each "ArgDef" child to the uniforms or the parameters. Every
// definition must be the prototype's own or the dictionary's (uniforms
// only its own), as the prototype's teardown assumes. A uniform is the
// prototype's own whatever its flags say (the built-in shaders' slots carry
// no local flag): only the dictionary's definition is refused there.
KtStatus take_definitions(KcTagStackElement *element, Holder *h) noexcept {
  KtStatus status = KI_STATUS_OK;
  take_children(element, KI_TAG_SYSTEM_ARG_DEF, [&](void *object) {
    auto d = static_cast<KtParameterDef>(object);
    const KtNat32 flags = kv_db_def_flags(d);
    const bool uniform = flags & KI_PARAM_TYPE_UNIFORM;
    const bool dictionary = is_dictionary_own(d);
    if (uniform ? dictionary : (!(flags & KI_PARAM_TYPE_LOCAL) && !dictionary)) {
      kv_db_report(kBad, KV_DB_MSG_ARCHIVE_DEFINITION,
                   {KvDbArg::Text(kv_db_def_name(d)), KvDbArg::Text(h->prototype->name)});
      drop_definition(d, 0);
      status |= kBad;
      return true;
    }
    KtStatus added = KiCollectionAddElement(uniform ? h->uniforms : h->params, d);
    if (added) {
      drop_definition(d, 0);
      status |= added;
    }
    return true;
  });
  return status;
}

// Step 3: a linked definition's uid becomes the definition of that uid in
// the same collection; a uid none has is refused, never left as an address.
KtStatus resolve_links(KtCollection params) noexcept {
  KtStatus status = KI_STATUS_OK;
  const KtNat32 n = kv_db_count(params);
  for (KtNat32 i = 0; i < n; ++i) {
    auto d = static_cast<KtParameterDef>(kv_db_element(params, i));
    KtData linked{};
    if (KiParameterGetArg(d, "KVD:linked param", nullptr, &linked) != KI_STATUS_OK || !linked.value.ptr) continue;
    const auto word = reinterpret_cast<uintptr_t>(linked.value.ptr);
    KtParameterDef target = nullptr;
    for (KtNat32 j = 0; j < n && !target && word <= UINT32_MAX; ++j) {
      auto other = static_cast<KtParameterDef>(kv_db_element(params, j));
      KtData uid{};
      if (KiParameterEnquire(other, KI_PARAM_ITEM_UID, &uid) == KI_STATUS_OK && uid.value.n32 == word) target = other;
    }
    const KtData to = kv_cell_pointer(KI_TYPE_GENERIC_PTR, target);
    status |= KiParameterSetArg(d, "KVD:linked param", nullptr, &to);
    if (!target) {
      kv_db_report(kBad, KV_DB_MSG_ARCHIVE_LINK, {KvDbArg::Nat(KtNat32(word)), KvDbArg::Text(kv_db_def_name(d))});
      status |= kBad;
    }
  }
  return status;
}

// Step 5: groups {n, positions} of "histories". A group must fit the
// array, and every position name a definition read and no definition twice,
// for a history owns the obsolete definitions it holds.
KtStatus build_histories(KcTagStackElement *element, KtCollection params, KtCollection histories) noexcept {
  const KtData *cell = array_attribute(element, 6);
  if (!cell) return attribute(element, 6) ? kBad : KI_STATUS_OK;
  const auto *words = static_cast<const KtNat32 *>(cell->value.array.data);
  const KtNat32 count = cell->value.array.count, defs = kv_db_count(params);
  std::vector<bool> used;
  try {
    used.assign(defs, false);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KI_STATUS_OK;
  KtNat32 at = 0;
  while (at < count && !status) {
    const KtNat32 n = words[at];
    bool fits = n > 0 && n <= count - at - 1;
    for (KtNat32 k = 1; fits && k <= n; ++k) {  // marked as they are checked: twice in one group is twice
      const KtNat32 w = words[at + k];
      fits = w < defs && !used[w];
      if (fits) used[w] = true;
    }
    if (!fits) {
      kv_db_report(kBad, KV_DB_MSG_ARCHIVE_HISTORIES, {KvDbArg::Nat(at), KvDbArg::Nat(defs)});
      return kBad;  // the holder's histories go with the holder
    }
    KtParameterHistory history = KiParameterHistoryCreate();
    if (!history) return KI_STATUS_NO_MEMORY;
    if ((status = KiCollectionAddElement(histories, history)) != KI_STATUS_OK) {
      KiParameterHistoryDestroy(history, nullptr);
      return status;
    }
    for (KtNat32 k = 1; k <= n && !status; ++k)
      status = KiParameterHistoryAddVersion(history, static_cast<KtParameterDef>(kv_db_element(params, words[at + k])));
    at += n + 1;
  }
  return status;
}

// Step 7: the versions listed by "adaptors" run the UNIFORMS image as
// their adaptor; each must be a version of the prototype.
KtStatus set_adaptors(KcTagStackElement *element, KtShaderPrototype p) noexcept {
  const KtData *cell = array_attribute(element, 8);
  if (!cell) return attribute(element, 8) ? kBad : KI_STATUS_OK;
  KvDbExternal *rep = kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE);
  void *image = rep ? rep->words[kv_db_code_word(KI_SHADER_ENTRY_UNIFORMS)] : nullptr;
  if (!image) return KI_STATUS_UNKNOWN_ID;
  const auto *versions = static_cast<const KtNat32 *>(cell->value.array.data);
  for (KtNat32 i = 0; i < cell->value.array.count; ++i) {
    const KtData value[2] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, image), kv_cell_word(KI_TYPE_NAT32, versions[i])};
    if (KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KV_BYTECODE, value) != KI_STATUS_OK) {
      kv_db_report(kBad, KV_DB_MSG_ARCHIVE_ADAPTOR, {KvDbArg::Nat(versions[i]), KvDbArg::Text(p->name)});
      return kBad;
    }
  }
  return KI_STATUS_OK;
}

KtStatus end_prototype(KcTagStackElement *element, Holder *h) noexcept {
  KtShaderPrototype p = h->prototype;
  KtStatus status = take_definitions(element, h);
  if (KI_FAILED(status)) return status;
  // Each collection is the prototype's once handed over, an empty one is dropped.
  auto hand_over = [p](const char *key, KtCollection &c, bool histories) {
    KtStatus s = KI_STATUS_OK;
    if (kv_db_count(c)) {
      const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
      s = KiShaderPrototypeSetArg(p, key, nullptr, &cell);
      if (!s) c = nullptr;
    } else if (c) {
      s = histories ? drop_histories(c) : KiCollectionDestroy(c, nullptr);
      c = nullptr;
    }
    return s;
  };
  if (kv_db_count(h->params)) status |= resolve_links(h->params);
  status |= hand_over("KVD:parameters", h->params, false);
  status |= hand_over("KVD:uniforms", h->uniforms, false);
  if (KI_FAILED(status)) return status;
  status |= build_histories(element, p->parameters, h->histories);
  if (KI_FAILED(status)) return status;
  status |= hand_over("KVD:histories", h->histories, true);
  if (KI_FAILED(status)) return status;
  status |= KiShaderPrototypeCreateInterfaces(p);
  if (!KI_FAILED(status)) status |= set_adaptors(element, p);
  return status;
}

// ---- "Method" ----

// The type-specific text: "#kiincludelib" directives (each to the end of
// its line) become library names of the code info, the rest its extra text
// when it holds more than blanks.
KtStatus parse_type_specific(const char *text, KtShaderCodeInfo *info) noexcept {
  std::vector<char *> names;
  for (char **n = info->libraries; n && *n; ++n) names.push_back(*n);
  const size_t kept = names.size();
  std::string rest;
  bool bad = false;
  static constexpr char kDirective[] = "#kiincludelib";
  constexpr size_t kLength = sizeof kDirective - 1;
  try {
    for (size_t i = 0, n = std::strlen(text); i < n && !bad;) {
      if (std::strncmp(text + i, kDirective, kLength) != 0) {
        rest += text[i++];
        continue;
      }
      i += kLength;
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      const char *close = i < n && text[i] == '"' ? std::strchr(text + i + 1, '"') : nullptr;
      if (!close) {
        bad = true;
        break;
      }
      char *name = static_cast<char *>(KiAllocate(size_t(close - text - i)));
      if (!name) throw std::bad_alloc();
      std::memcpy(name, text + i + 1, size_t(close - text - i - 1));
      name[close - text - i - 1] = '\0';
      names.push_back(name);
      // The directive's own end, as written: blanks, ";", blanks and one
      // line feed; what follows is the text's, so texts read back as written.
      i = size_t(close - text) + 1;
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i < n && text[i] == ';') ++i;
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i < n && text[i] == '\n') ++i;
    }
  } catch (...) {
    for (size_t k = kept; k < names.size(); ++k) KiDeallocate(names[k]);
    return KI_STATUS_NO_MEMORY;
  }
  if (bad) {
    for (char *name : names) KiDeallocate(name);
    KiDeallocate(info->libraries);
    info->libraries = nullptr;
    KiDeallocate(info->extra);
    info->extra = nullptr;
    return kBad;
  }
  auto **list = static_cast<char **>(KiAllocate((names.size() + 1) * sizeof(char *)));
  char *extra = rest.find_first_not_of("\t\n ") == std::string::npos ? nullptr : kv_db_text_copy(rest.c_str());
  if (!list || (!extra && rest.find_first_not_of("\t\n ") != std::string::npos)) {
    KiDeallocate(list);
    for (size_t k = kept; k < names.size(); ++k) KiDeallocate(names[k]);
    return KI_STATUS_NO_MEMORY;
  }
  for (size_t k = 0; k < names.size(); ++k) list[k] = names[k];
  list[names.size()] = nullptr;
  KiDeallocate(info->libraries);
  info->libraries = list;
  if (extra) {
    KiDeallocate(info->extra);
    info->extra = extra;
  }
  return KI_STATUS_OK;
}

// The code info of a GPU kind, made {no text, no libraries, owning} when absent.
KtShaderCodeInfo *code_info(KtShaderPrototype p, KtNat32 kind) noexcept {
  KtData cell{};
  if (KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell) == KI_STATUS_OK && cell.value.ptr)
    return static_cast<KtShaderCodeInfo *>(cell.value.ptr);
  auto *info = static_cast<KtShaderCodeInfo *>(KiAllocate(sizeof(KtShaderCodeInfo)));
  if (!info) return nullptr;
  *info = KtShaderCodeInfo{nullptr, nullptr, KI_SHADER_CODE_INFO_OWNS};
  const KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, info);
  if (KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &value) != KI_STATUS_OK) {
    KiDeallocate(info);
    return nullptr;
  }
  return info;
}

// A GPU text for PREVIEW or FULL, which the code info owns; one read
// before for the same entry is freed.
KtStatus attach_text(KtShaderPrototype p, KtNat32 kind, KtNat32 entry, char *text) noexcept {
  KvDbExternal *rep = kv_db_proto_get_external_methods(p, kind);
  const KtInt32 word = kv_db_code_word(entry);
  const KtInt32 other = kv_db_code_word(entry == KI_SHADER_ENTRY_FULL ? KI_SHADER_ENTRY_PREVIEW : KI_SHADER_ENTRY_FULL);
  void *old = rep ? rep->words[word] : nullptr;
  const KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, text);
  const KtStatus status = KiShaderPrototypeSetEntryCode(p, entry, kind, &value);
  if (status) return status;
  if (old && old != rep->words[other]) KiDeallocate(old);
  return KI_STATUS_OK;
}

// The slots one archived bytecode image serves.
constexpr KtNat32 kBytecodeEntries[] = {
    KI_SHADER_ENTRY_PREVIEW,    KI_SHADER_ENTRY_FULL,       KI_SHADER_ENTRY_UNIFORMS,  KI_SHADER_ENTRY_LOAD,
    KI_SHADER_ENTRY_BOUNDS,     KI_SHADER_ENTRY_UNLOAD,     KI_SHADER_ENTRY_INITIALISE, KI_SHADER_ENTRY_TERMINATE,
    KI_SHADER_ENTRY_PRERENDER,  KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_INVERSE,   KI_SHADER_ENTRY_AUTOSETUP,
    KI_SHADER_ENTRY_SET_ARG,    KI_SHADER_ENTRY_GET_ARG,    KI_SHADER_ENTRY_GET_SET_FLAG, KI_SHADER_ENTRY_PRESCATTER,
    KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
};

// The bytecode machine's load-time verification: the image must state a
// length its bytes hold and decode and check as a program. Without the
// machine no image can be checked, so none is taken.
bool verified(const KtNat8 *bytes, KtNat32 count) noexcept {
  using Create = decltype(&KvByteCodeProgramCreate);  // the machine's signatures, not its code
  using Destroy = decltype(&KvByteCodeProgramDestroy);
  auto create = reinterpret_cast<Create>(KiCallBackGet(KI_CALL_BACK_VM_PROGRAM_CREATE));
  auto destroy = reinterpret_cast<Destroy>(KiCallBackGet(KI_CALL_BACK_VM_PROGRAM_DESTROY));
  const KtNat32 stated = count >= 4 ? KtNat32(bytes[0]) | KtNat32(bytes[1]) << 8 | KtNat32(bytes[2]) << 16 |
                                          KtNat32(bytes[3]) << 24
                                    : 0;
  bool ok = false;
  if (create && destroy && count >= 4 && stated == count) {
    KtByteCodeProgram *program = nullptr;
    ok = create(bytes, &program) == KI_STATUS_OK && program;
    if (program) destroy(program);
  }
  if (!ok) kv_db_report(kBad, KV_DB_MSG_ARCHIVE_BYTECODE, {KvDbArg::Nat(count), KvDbArg::Nat(stated)});
  return ok;
}

// One archived image for every bytecode slot; an image read before for
// the prototype is freed once no slot holds it.
KtStatus attach_bytecode(KtShaderPrototype p, void *image) noexcept {
  KvDbExternal *rep = kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE);
  void *old = rep ? rep->words[kv_db_code_word(KI_SHADER_ENTRY_INITIALISE)] : nullptr;
  const KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 entry : kBytecodeEntries)
    if ((status = KiShaderPrototypeSetEntryCode(p, entry, KI_SHADER_CODE_KV_BYTECODE, &value)) != KI_STATUS_OK) break;
  rep = kv_db_proto_get_external_methods(p, KI_SHADER_CODE_KV_BYTECODE);
  if (status && !rep) KiDeallocate(image);
  if (old && old != image && rep) {
    bool held = false;
    for (void *w : rep->words) held = held || w == old;
    if (!held) KiDeallocate(old);
  }
  return status;
}

KtStatus read_method(KcTagStackElement *element, KtShaderPrototype p) noexcept {
  const KtData *kind_cell = attribute(element, 1), *entry_cell = attribute(element, 2);
  if (!kind_cell || !entry_cell) return KI_STATUS_FAIL;
  const KtNat32 kind = kind_cell->value.n32, entry = entry_cell->value.n32;
  const bool gpu = kind == KI_SHADER_CODE_CG_SHADER || kind == KI_SHADER_CODE_OPENGL2_SHADER;
  auto refuse = [&](const char *what) {
    kv_db_report(kBad, KV_DB_MSG_ARCHIVE_METHOD, {KvDbArg::Nat(kind), KvDbArg::Nat(entry), KvDbArg::Text(what)});
    return kBad;
  };
  if (!gpu && kind != KI_SHADER_CODE_KV_BYTECODE) return refuse("code of that kind");  // the children go unread
  KtStatus status = KI_STATUS_OK;
  take_children(element, KI_TAG_BINARY_CODE, [&](void *object) {
    auto *cell = static_cast<KtData *>(object);
    auto *bytes = static_cast<KtNat8 *>(cell->type == KI_TYPE_NAT8_ARRAY ? cell->value.array.data : nullptr);
    const KtNat32 count = bytes ? cell->value.array.count : 0;
    if (cell->type == KI_TYPE_NAT8_ARRAY) cell->value.array.data = nullptr;
    KiDataDestroy(cell);
    if (kind != KI_SHADER_CODE_KV_BYTECODE) status |= refuse("BinaryCode");
    else if (!verified(bytes, count)) status |= kBad;
    else {
      status |= attach_bytecode(p, bytes);
      bytes = nullptr;
    }
    KiDeallocate(bytes);
    return !KI_FAILED(status);
  });
  take_children(element, KI_TAG_TEXT_CODE, [&](void *object) {
    auto *cell = static_cast<KtData *>(object);
    char *text = cell->type == KI_TYPE_STRING ? const_cast<char *>(cell->value.str) : nullptr;
    if (cell->type == KI_TYPE_STRING) cell->value.str = nullptr;
    KiDataDestroy(cell);
    const bool fits = entry == KI_SHADER_ENTRY_PREVIEW || entry == KI_SHADER_ENTRY_FULL ||
                      entry == KI_SHADER_ENTRY_TYPE_SPECIFIC;
    KtShaderCodeInfo *info = nullptr;
    if (!gpu || !fits || !text) {
      status |= refuse("TextCode");
    } else if (!(info = code_info(p, kind))) {
      status |= KI_STATUS_NO_MEMORY;
    } else if (entry == KI_SHADER_ENTRY_TYPE_SPECIFIC) {
      const KtStatus parsed = parse_type_specific(text, info);
      status |= parsed == kBad ? refuse("#kiincludelib without its quotes") : parsed;
    } else if (KtStatus s = attach_text(p, kind, entry, text)) {
      status |= s;
    } else {
      text = nullptr;
    }
    KiDeallocate(text);
    return !KI_FAILED(status);
  });
  return status;
}

Holder *parent_holder(KcTagStackElement *element) noexcept {
  KcTagStackElement *parent = stack_parent(element);
  if (!parent || stack_id(parent) != static_cast<KtInt32>(KI_TAG_SHADERDB_PROTOTYPE)) return nullptr;
  return static_cast<Holder *>(stack_data(parent));
}

void destroy_prototype_item(void *item) { KiShaderPrototypeDestroyInstance(static_cast<KtShaderPrototype>(item)); }

}  // namespace

// ---- "ShaderPrototype" ----

KtStatus db_shader_prototype_kva_pre_read(KcTagStackElement *element) noexcept {
  KtShaderPrototype p = KiShaderPrototypeCreateInstance();
  if (!p) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  const KtData *class_cell = attribute(element, 1), *version_cell = attribute(element, 2);
  const KtData *mode_cell = attribute(element, 9), *id_cell = attribute(element, 4);
  const char *name = text_attribute(element, 3);
  if (!class_cell || !kv_db_class_row(class_cell->value.n32)) {
    kv_db_report(KV_DB_INVALID, KV_DB_MSG_CLASS_UNKNOWN,
                 {KvDbArg::Int(class_cell ? static_cast<KtInt32>(class_cell->value.n32) : -1)});
    status |= KI_STATUS_FAIL;
  } else {
    const KtData cell = kv_cell_enum(class_cell->value.n32);
    status |= KiShaderPrototypeSetArg(p, "KVD:class", nullptr, &cell);
  }
  const KtVersion version = version_cell ? version_cell->value.n32 : 0;
  if (!version_cell) status |= KI_STATUS_FAIL;
  if (mode_cell) {
    const KtData cell = kv_cell_word(KI_TYPE_INT32, mode_cell->value.n32);
    status |= KiShaderPrototypeSetArg(p, "KVD:default mode", nullptr, &cell);
  }
  if (!name) {
    status |= KI_STATUS_FAIL;
  } else if (!KI_FAILED(status)) {
    KtHistory identity = KiHistoryCreate();
    auto *record = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
    char *copy = kv_db_text_copy(name);
    if (identity && record && copy) {
      *record = KtVersionedElement{KI_KIND_VERSIONED, id_cell ? id_cell->value.n32 : 0, copy, version};
      if (KiHistoryAddElement(identity, record) == KI_STATUS_OK) {
        const KtData names = kv_cell_pointer(KI_TYPE_GENERIC_PTR, identity), text = kv_cell_string(copy);
        status |= KiShaderPrototypeSetArg(p, "KVD:names", nullptr, &names);
        status |= KiShaderPrototypeSetArg(p, "KVD:name", nullptr, &text);
        const KtData v = kv_cell_enum(version);
        status |= KiShaderPrototypeSetArg(p, "KVD:version", nullptr, &v);
        identity = nullptr;
        record = nullptr;
        copy = nullptr;
      }
    }
    if (identity || record || copy) status |= KI_STATUS_NO_MEMORY;
    if (identity) KiHistoryDestroy(identity, nullptr);
    KiDeallocate(record);
    KiDeallocate(copy);
  }
  if (const KtData *capabilities = array_attribute(element, 5)) {
    const auto *numbers = static_cast<const KtNat32 *>(capabilities->value.array.data);
    for (KtNat32 i = 0; i < capabilities->value.array.count && !KI_FAILED(status); ++i)
      status |= KvShaderPrototypeAddCapability(p, numbers[i]);
  }
  if (KI_FAILED(status)) {  // an incomplete prototype never reaches the parent
    KiShaderPrototypeDestroyInstance(p);
    return status;
  }
  if (const char *globals = text_attribute(element, 7)) {
    std::string name_of;
    for (const char *c = globals;; ++c) {
      if (*c && *c != ' ') {
        name_of += *c;
        continue;
      }
      if (!name_of.empty() && kv_db_proto_use_global(p, name_of.c_str()) != KI_STATUS_OK) {
        status |= KI_STATUS_NOT_SUPPORTED;
        break;
      }
      name_of.clear();
      if (!*c) break;
    }
  }
  auto *h = static_cast<Holder *>(KiAllocate(sizeof(Holder)));
  if (h) *h = Holder{p, KiCollectionCreate("tag_int_params"), KiCollectionCreate("tag_int_histories"),
                     KiCollectionCreate("tag_int_uniforms"), status};
  if (!h || !h->params || !h->histories || !h->uniforms) {
    if (h) holder_free(h, true);
    else KiShaderPrototypeDestroyInstance(p);
    return KI_STATUS_NO_MEMORY;
  }
  set_stack_data(element, h);
  return status;
}

KtStatus db_shader_prototype_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  auto *h = static_cast<Holder *>(stack_data(element));
  set_stack_data(element, nullptr);
  if (!h) return status | KI_STATUS_FAIL;  // the start made nothing
  status |= h->start;
  if (KI_FAILED(status)) {
    holder_free(h, true);
    return status;
  }
  status |= end_prototype(element, h);
  if (status) status |= KI_STATUS_WARNING;
  KtShaderPrototype p = h->prototype;
  if (KI_FAILED(status)) {
    holder_free(h, true);
    return status;
  }
  h->prototype = nullptr;
  const KtStatus handed = stack_return(element, p);
  if (KI_FAILED(handed)) KiShaderPrototypeDestroyInstance(p);
  holder_free(h, false);
  return status | handed;
}

KtStatus db_shader_prototype_kva_destructor(_KtKVAObject *record) noexcept {
  if (!record || !record->object) return KI_STATUS_OK;
  return KiShaderPrototypeDestroyInstance(static_cast<KtShaderPrototype>(record->object));
}

KtStatus db_shader_prototype_kva_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  auto p = record ? static_cast<KtShaderPrototype>(record->object) : nullptr;
  if (!p || !data) return KI_STATUS_OK;
  if (mode == KI_KVA_UNKNOWN_READ) {
    if (p->kept_archive_data != *data) kv_db_release_unknown(p->kept_archive_data);
    p->kept_archive_data = *data;
  } else {
    *data = p->kept_archive_data;
  }
  return KI_STATUS_OK;
}

// ---- "Method", "LocaleName" and "LocaleHelp", "ShaderPrototypesList" ----

KtStatus db_method_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  Holder *h = parent_holder(element);
  if (!h) return KI_STATUS_FAIL;
  return status | read_method(element, h->prototype);
}

KtStatus db_locale_name_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  Holder *h = parent_holder(element);
  const char *locale = text_attribute(element, 1), *text = text_attribute(element, 2);
  if (!h || !locale || !text) return KI_STATUS_FAIL;
  const bool help = stack_id(element) == static_cast<KtInt32>(KI_TAG_SHADERDB_LOCALE_HELP);
  const KtData qualifier = kv_cell_string(locale), value = kv_cell_string(text);
  return KiShaderPrototypeSetArg(h->prototype, help ? "KVD:help string" : "KVD:locale name", &qualifier, &value);
}

KtStatus db_protos_list_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  _gref *list = nullptr;
  take_children(element, KI_TAG_SHADERDB_PROTOTYPE, [&](void *object) {
    _gref *r = KiGenericReferenceCreate(object);
    if (!r) {
      KiShaderPrototypeDestroyInstance(static_cast<KtShaderPrototype>(object));
      status |= KI_STATUS_NO_MEMORY;
      return false;
    }
    list = KiGenericReferenceAppend(list, r);
    return true;
  });
  if (!KI_FAILED(status)) {
    const KtStatus handed = stack_return(element, list);
    if (!KI_FAILED(handed)) return status | handed;
    status |= handed;
  }
  KiGenericReferenceDestroy(list, destroy_prototype_item);
  return status;
}

KtStatus db_protos_list_kva_destructor(_KtKVAObject *record) noexcept {
  if (!record || !record->object) return KI_STATUS_OK;
  return KiGenericReferenceDestroy(static_cast<_gref *>(record->object), destroy_prototype_item);
}

}  // namespace kv_db_archive
