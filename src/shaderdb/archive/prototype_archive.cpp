/*
** Shader prototypes as archive elements: the five element types
** ("ShaderPrototype", "Method", "LocaleName", "LocaleHelp",
** "ShaderPrototypesList"), declared once at the first update that finds
** the archive module running, their schema relations and enumerations, and
** their writers. The readers are in prototype_archive_read.cpp.
**
** A prototype is written with its attributes, locale texts, definitions
** (parameters, then the obsolete ones its histories keep, to which the
** "histories" positions refer), uniforms and the code of other kinds
** (bytecode images, GPU texts with the library lines of their code info).
** Template mode (writer flag 0x1) writes sample locale elements and leaves
** out what only a built shader has. Writers run on the thread writing the
** archive; they only read the prototype.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ki/memory.h"
#include "ki/module.h"
#include "ki/version.h"
#include "ki/vm.h"
#include "shaderdb/archive/prototype_archive.h"
#include "shaderdb/archive/shader_class_names.h"

namespace kv_db_archive {

// ---- helpers over the call-backs ----

KtStatus add_word(KcTagAttributes *list, KtNat32 id, KtNat32 type, KtNat32 value) noexcept {
  // The last argument tells the list whether it takes over a heap block: 0 here because the cell
  // carries the word itself, 1 in add_text and add_words, where the cell points to an allocated
  // copy.
  auto add = KV_DB_KVA(KV_DB_BOUND_KVA_ATTRIBUTE_ADD, KvKVAAttributeAdd);
  if (!add) return KI_STATUS_FAIL;
  const KtData cell = kv_cell_word(type, value);
  return add(list, id, &cell, 0);
}

// Null text is added as an empty string, so a required attribute such as type_name is present even
// when its source is null. The text is copied, so callers may pass a buffer that dies before the
// element is written, as prototype_attributes does with its local string of globals.
KtStatus add_text(KcTagAttributes *list, KtNat32 id, const char *text) noexcept {
  auto add = KV_DB_KVA(KV_DB_BOUND_KVA_ATTRIBUTE_ADD, KvKVAAttributeAdd);
  if (!add) return KI_STATUS_FAIL;
  char *copy = kv_db_text_copy(text ? text : "");
  if (!copy) return KI_STATUS_NO_MEMORY;
  const KtData cell = kv_cell_pointer(KI_TYPE_STRING, copy);
  const KtStatus status = add(list, id, &cell, 1);
  if (status) KiDeallocate(copy);  // refused: still ours
  return status;
}

// The array counterpart of add_text: the words are copied and the block changes owner when add
// answers 0. On any other answer it is freed here, so callers have nothing to release either way.
KtStatus add_words(KcTagAttributes *list, KtNat32 id, KtNat32 type, const KtNat32 *words, KtNat32 n) noexcept {
  auto add = KV_DB_KVA(KV_DB_BOUND_KVA_ATTRIBUTE_ADD, KvKVAAttributeAdd);
  if (!add) return KI_STATUS_FAIL;
  // With n 0 the block still has room for one word, so no zero-sized request is made whose null
  // answer would read as lack of memory. The cell's count stays 0, and words may then be null
  // because the copy is skipped.
  auto *block = static_cast<KtNat32 *>(KiAllocate(size_t(n ? n : 1) * sizeof(KtNat32)));
  if (!block) return KI_STATUS_NO_MEMORY;
  if (n) std::memcpy(block, words, size_t(n) * sizeof(KtNat32));
  KtData cell{};
  cell.type = type;
  cell.value.array.count = n;
  cell.value.array.data = block;
  const KtStatus status = add(list, id, &cell, 1);
  if (status) KiDeallocate(block);
  return status;
}

// A missing start call-back is a failure, since without it no element can be written. A missing
// end or comment call-back counts as success instead.
KtStatus start_element(KcWriter *writer, KtNat32 tag, KcTagAttributes *list) noexcept {
  auto start = KV_DB_KVA(KV_DB_BOUND_KVA_WRITE_START_ELEMENT, KvKVAWriteStartElement);
  return start ? start(writer, tag, list) : KI_STATUS_FAIL;
}

// Elements are ended by the interpreter's write; the call stays for
// writers that want to see it.
KtStatus end_element() noexcept {
  auto end = KV_DB_KVA(KV_DB_BOUND_KVA_WRITE_END_ELEMENT, KvKVAWriteEndElement);
  return end ? end() : KI_STATUS_OK;
}

// The tag decides what object must point to, because the writer declared for that tag casts it
// unchecked: a KtShaderPrototype for the prototype tag, a Method for the method tag, a
// KvDbLocaleText for the two locale tags. Code tags are given a KtData cell.
KtStatus write_child(KtNat32 tag, KcWriter *writer, void *object) noexcept {
  auto write = KV_DB_KVA(KV_DB_BOUND_KVA_INTERPRETER_WRITE, KvKVAInterpreterWrite);
  return write ? write(tag, writer, 0, 0, object) : KI_STATUS_FAIL;
}

KtStatus write_comment(KcWriter *writer, const char *text) noexcept {
  auto comment = KV_DB_KVA(KV_DB_BOUND_KVA_WRITE_COMMENT, KvKVAWriteComment);
  return comment ? comment(writer, text) : KI_STATUS_OK;
}

// While the call-back is missing the flags read as 0, so write_prototype then takes the full path
// and not template mode.
KtNat32 writer_flags(KcWriter *writer) noexcept {
  auto flags = KV_DB_KVA(KV_DB_BOUND_KVA_ELEMENT_WRITER_GET_FLAGS, KvKVAElementWriterGetFlags);
  return flags ? flags(writer) : 0;
}

// Null can mean an absent attribute, a null element or a missing call-back; the caller cannot tell
// these apart.
const KtData *attribute(KcTagStackElement *element, KtNat32 id) noexcept {
  auto get = KV_DB_KVA(KV_DB_BOUND_KVA_READ_STACK_GET_ATTRIBUTE, KvKVAReadStackGetAttribute);
  return get && element ? get(element, id, 1) : nullptr;
}

void *stack_data(KcTagStackElement *element) noexcept {
  auto get = KV_DB_KVA(KV_DB_BOUND_KVA_READ_STACK_GET_DATA, KvKVAReadStackGetData);
  return get && element ? get(element) : nullptr;
}

void set_stack_data(KcTagStackElement *element, void *data) noexcept {
  if (auto set = KV_DB_KVA(KV_DB_BOUND_KVA_READ_STACK_SET_DATA, KvKVAReadStackSetData)) set(element, data);
}

// Answers -1 when the element is null or the call-back is missing.
KtInt32 stack_id(KcTagStackElement *element) noexcept {
  auto id = KV_DB_KVA(KV_DB_BOUND_KVA_READ_STACK_GET_ID, KvKVAReadStackGetId);
  return id && element ? id(element) : -1;
}

KcTagStackElement *stack_parent(KcTagStackElement *element) noexcept {
  auto prev = KV_DB_KVA(KV_DB_BOUND_KVA_READ_STACK_GET_PREV, KvKVAReadStackGetPrev);
  return prev && element ? prev(element) : nullptr;
}

KtStatus stack_return(KcTagStackElement *element, void *object) noexcept {
  auto give = KV_DB_KVA(KV_DB_BOUND_KVA_READ_STACK_RETURN, KvKVAReadStackReturn);
  return give ? give(element, object) : KI_STATUS_FAIL;
}

// Builds one include line per library name, up to the null entry that ends the array, and appends
// the extra text unchanged. For example, the single library "noise" with extra "x" gives the line
// #kiincludelib "noise"; followed by x on the next line. The result is a heap copy that the caller
// releases with KiDeallocate, as write_method does.
char *type_specific_text(const KtShaderCodeInfo *info) noexcept {
  if (!info) return nullptr;
  std::string text;
  try {
    for (char **name = info->libraries; name && *name; ++name) text += "#kiincludelib \"" + std::string(*name) + "\";\n";
    if (info->extra) text += info->extra;
  } catch (...) {
    // Strings can throw when memory runs out. The function is noexcept, so an exception leaving it
    // would end the program.
    return nullptr;
  }
  return text.empty() ? nullptr : kv_db_text_copy(text.c_str());
}

namespace {

// ---- writing a prototype ----

// The definitions a prototype writes as "ArgDef" children: its parameters,
// then the definitions flagged LOCAL and OBSOLETE that its histories keep
// (no longer parameters once the interfaces are made), in history order.
std::vector<KtParameterDef> written_definitions(KtShaderPrototype p) {
  // The order built here is a contract: histories_words turns it into numbers and write_prototype
  // writes the "ArgDef" children in the same order. Sorting or filtering the sequence between
  // those two uses would make the "histories" positions point to the wrong definitions.
  std::vector<KtParameterDef> sequence;
  for (KtNat32 i = 0, n = kv_db_count(p->parameters); i < n; ++i)
    sequence.push_back(static_cast<KtParameterDef>(kv_db_element(p->parameters, i)));
  const KtNat32 both = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;
  for (KtNat32 h = 0, hn = kv_db_count(p->histories); h < hn; ++h) {
    auto history = static_cast<KtCollection>(kv_db_element(p->histories, h));
    for (KtNat32 j = 0, n = kv_db_count(history, KI_INDEX_VERSION); j < n; ++j) {
      auto d = static_cast<KtParameterDef>(kv_db_element(history, j, KI_INDEX_VERSION));
      // Both flags must be set; a definition with LOCAL alone is not added. The search by pointer
      // keeps a definition that is already a parameter, or was met in an earlier history, from
      // being written twice.
      if ((kv_db_def_flags(d) & both) == both && std::find(sequence.begin(), sequence.end(), d) == sequence.end())
        sequence.push_back(d);
    }
  }
  return sequence;
}

// For each history, the number of its definitions and their positions in
// the written sequence; KI_STATUS_FAIL for a definition written nowhere.
KtStatus histories_words(KtShaderPrototype p, const std::vector<KtParameterDef> &sequence,
                         std::vector<KtNat32> *words) {
  // The words are one flat run of groups, each a count followed by that many positions. For
  // example, with the sequence A, B, X and one history holding X then A in version order, the
  // words are 2, 2, 0. An empty history still adds its count of 0, so the groups stay aligned with
  // the histories.
  for (KtNat32 h = 0, hn = kv_db_count(p->histories); h < hn; ++h) {
    auto history = static_cast<KtCollection>(kv_db_element(p->histories, h));
    const KtNat32 n = kv_db_count(history, KI_INDEX_VERSION);
    words->push_back(n);
    for (KtNat32 j = 0; j < n; ++j) {
      auto d = static_cast<KtParameterDef>(kv_db_element(history, j, KI_INDEX_VERSION));
      auto at = std::find(sequence.begin(), sequence.end(), d);
      // Reached by a history definition that is neither a parameter nor flagged both LOCAL and
      // OBSOLETE. The failure comes back through prototype_attributes before the element is
      // started, so nothing of this prototype is written.
      if (at == sequence.end()) return KI_STATUS_FAIL;
      words->push_back(static_cast<KtNat32>(at - sequence.begin()));
    }
  }
  return KI_STATUS_OK;
}

// The used globals in table order, then "raytrace", joined by blanks.
KtStatus used_globals(KtShaderPrototype p, std::string *text) {
  // A null global_use skips the loop, and an entry counts as used only when it is exactly 1 and
  // its index has a name. With the globals u and v used and raytrace needed, the text becomes "u v
  // raytrace".
  for (KtNat32 i = 0; p->global_use && i < p->global_count; ++i)
    if (p->global_use[i] == 1 && kv_db_global_name(i)) {
      if (!text->empty()) *text += ' ';
      *text += kv_db_global_name(i);
    }
  if (p->needs_raytrace) *text += text->empty() ? "raytrace" : " raytrace";
  // The joined text may have at most 1022 characters. At 1023 the writing of the prototype fails,
  // as the text is not cut short.
  return text->size() > 1022 ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

// Finds the version of the oldest element in the identity history. The prototype's own version
// stands in when there is no identity, the lookup fails or it yields nothing.
KtVersion earliest_identity_version(KtShaderPrototype p) noexcept {
  void *e = nullptr;
  if (p->identity && KiHistoryGetEarliestElement(p->identity, &e) == KI_STATUS_OK && e)
    return static_cast<const KtVersionedElement *>(e)->version;
  return p->version;
}

// Attributes 1-3, 9, 5, 6, and unless in template mode 7 and 8.
KtStatus prototype_attributes(KtShaderPrototype p, bool template_mode, const std::vector<KtParameterDef> &sequence,
                              KcTagAttributes *list) {
  // Each step runs only while status is 0, so the first refusal ends the chain and its code is
  // returned unchanged. The ids and cell types used here must agree with kPrototypeAttributes.
  KtStatus status = add_word(list, 1, KI_TYPE_ENUM, p->class_id);
  if (!status) status = add_word(list, 2, KI_TYPE_ENUM, earliest_identity_version(p));
  if (!status) status = add_text(list, 3, p->name);
  // A mode of 0 is not written, so in the archive it shows as a missing attribute.
  if (!status && p->default_mode) status = add_word(list, 9, KI_TYPE_INT32, static_cast<KtNat32>(p->default_mode));
  // An empty collection leaves the attribute out and does not write an empty array; the same holds
  // for histories, globals and adaptors below.
  if (!status && kv_db_count(p->capabilities)) {
    std::vector<KtNat32> numbers;
    for (KtNat32 i = 0, n = kv_db_count(p->capabilities); i < n; ++i)
      numbers.push_back(static_cast<const KtCollectable *>(kv_db_element(p->capabilities, i))->id);
    status = add_words(list, 5, KI_TYPE_ENUM_ARRAY, numbers.data(), KtNat32(numbers.size()));
  }
  if (!status && kv_db_count(p->histories)) {
    std::vector<KtNat32> words;
    status = histories_words(p, sequence, &words);
    if (!status) status = add_words(list, 6, KI_TYPE_NAT32_ARRAY, words.data(), KtNat32(words.size()));
  }
  // Two exits in one: an earlier failure, or template mode, which ends here with status 0 and
  // without globals or adaptors.
  if (status || template_mode) return status;
  std::string globals;
  status = used_globals(p, &globals);
  if (!status && !globals.empty()) status = add_text(list, 7, globals.c_str());
  std::vector<KtNat32> adaptors;
  for (KtNat32 i = 0, n = kv_db_count(p->versions); i < n; ++i) {
    auto *v = static_cast<const KvDbVersions *>(kv_db_element(p->versions, i, KI_INDEX_VERSION));
    // Lists the version numbers whose record carries a bytecode adaptor; other versions leave no
    // trace in this attribute.
    if (v && v->bytecode_adaptor) adaptors.push_back(v->version);
  }
  if (!status && !adaptors.empty())
    // Under the declared type: a binary archive drops an array of another type.
    status = add_words(list, 8, KI_TYPE_ENUM_ARRAY, adaptors.data(), KtNat32(adaptors.size()));
  return status;
}

// One locale element per pair; in template mode a commented sample when there is none.
KtStatus write_locale(KcWriter *writer, KtNat32 tag, const KvDbLocaleText *list, bool template_mode,
                      const char *comment, const char *sample) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const KvDbLocaleText *e = list; e; e = e->next) {
    // The list is const while write_child takes a plain pointer, so a shallow copy is handed over.
    // Its texts still belong to the list, and write_locale_pair copies them into the attributes.
    KvDbLocaleText pair = *e;
    status |= write_child(tag, writer, &pair);
  }
  // The sample is written only when the list is empty and template mode is on; real pairs suppress
  // it.
  if (list || !template_mode) return status;
  status |= write_comment(writer, comment);
  // The casts drop const from literals that are only read: add_text copies both strings.
  KvDbLocaleText pair{const_cast<char *>("unknown"), const_cast<char *>(sample), nullptr};
  return status | write_child(tag, writer, &pair);
}

KtStatus write_prototype(KcWriter *writer, KtShaderPrototype p, KcTagAttributes *list) {
  const bool template_mode = writer_flags(writer) & 0x1u;
  const std::vector<KtParameterDef> sequence = written_definitions(p);
  KtStatus status = prototype_attributes(p, template_mode, sequence, list);
  // Any nonzero status from the attributes stops before the element starts. After the start only a
  // status that KI_FAILED accepts stops, so a milder one is kept and the children are still
  // written.
  if (status) return status;
  status = start_element(writer, KI_TAG_SHADERDB_PROTOTYPE, list);
  if (KI_FAILED(status)) return status;
  status |= write_locale(writer, KI_TAG_SHADERDB_LOCALE_NAME, p->locale_names, template_mode,
                         "Use sample LocaleName tag below to specify locale name and shader's name in that locale.",
                         "shader name in locale");
  status |= write_locale(writer, KI_TAG_SHADERDB_LOCALE_HELP, p->help, template_mode,
                         "Use sample LocaleHelp tag below to specify locale name and shader's help string in that "
                         "locale.",
                         "help string in locale");
  // From here on a failing child does not stop the rest; its status bits are merged into the
  // result. These definitions come before the uniforms, which share the same tag, so that position
  // 0 in "histories" is the first "ArgDef" child and the uniforms shift no position.
  for (KtParameterDef d : sequence) status |= write_child(KI_TAG_SYSTEM_ARG_DEF, writer, d);
  if (!template_mode) {
    for (KtNat32 i = 0, n = kv_db_count(p->uniforms); i < n; ++i)
      status |= write_child(KI_TAG_SYSTEM_ARG_DEF, writer, kv_db_element(p->uniforms, i));
    const struct {
      KtNat32 kind, entry;
    } methods[] = {{KI_SHADER_CODE_KV_BYTECODE, KI_SHADER_ENTRY_INITIALISE},
                   {KI_SHADER_CODE_CG_SHADER, KI_SHADER_ENTRY_FULL},
                   {KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_ENTRY_FULL},
                   {KI_SHADER_CODE_CG_SHADER, KI_SHADER_ENTRY_TYPE_SPECIFIC},
                   {KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_ENTRY_TYPE_SPECIFIC}};
    // A kind without a representation is skipped. A GPU kind is visited twice, first for its full
    // text and later for its type-specific text, and write_method leaves out the element when
    // there is no text for that entry.
    for (const auto &m : methods)
      if (KvDbExternal *rep = kv_db_proto_get_external_methods(p, m.kind)) {
        // The record is a local that lives just for the write_child call below;
        // db_method_kva_write receives its address and keeps no pointer to it.
        Method method{p, m.kind, m.entry, rep};
        status |= write_child(KI_TAG_SHADERDB_METHOD, writer, &method);
      }
  }
  return status | end_element();
}

// ---- writing a method ----

KtStatus write_method(KcWriter *writer, const Method &m, KcTagAttributes *list) noexcept {
  // The payload is found first, and attributes are added and the element started only afterwards.
  // An early return with KI_STATUS_OK therefore leaves no empty "Method" element behind.
  KtNat32 child_tag = 0;
  KtData code{};
  char *built = nullptr;
  if (m.kind == KI_SHADER_CODE_KV_BYTECODE) {
    void *image = m.representation->words[kv_db_code_word(KI_SHADER_ENTRY_INITIALISE)];
    auto length =
        reinterpret_cast<decltype(&KvVirtualMachineGetBytecodeLength)>(KiCallBackGet(KI_CALL_BACK_VM_GET_BYTECODE_LENGTH));
    // Tested before the length call-back, so a representation without an image succeeds even when
    // the virtual machine is not there.
    if (!image) return KI_STATUS_OK;
    if (!length) return KI_STATUS_FAIL;  // without the machine no image length is known
    code.type = KI_TYPE_NAT8_ARRAY;
    code.value.array.count = length(image);
    code.value.array.data = image;
    child_tag = KI_TAG_BINARY_CODE;
  } else if (m.kind == KI_SHADER_CODE_CG_SHADER || m.kind == KI_SHADER_CODE_OPENGL2_SHADER) {
    const char *text = nullptr;
    // Runs for both entries, although the type-specific one replaces the text below. A failure to
    // get the source therefore fails the type-specific element as well.
    KtStatus read = kv_db_get_rt_source(m.prototype, m.kind, &text);  // decodes hexadecimal texts first
    if (read) return read;
    if (m.entry == KI_SHADER_ENTRY_TYPE_SPECIFIC) {
      auto *info = static_cast<const KtShaderCodeInfo *>(
          m.representation->words[kv_db_code_word(KI_SHADER_ENTRY_TYPE_SPECIFIC)]);
      // Kept in built as well as text because this string is heap memory owned here. The full
      // source comes from the prototype and must not be freed, so built stays null for it.
      text = built = type_specific_text(info);
    }
    if (!text) return KI_STATUS_OK;
    code = kv_cell_pointer(KI_TYPE_STRING, const_cast<char *>(text));
    child_tag = KI_TAG_TEXT_CODE;
  } else {
    return KI_STATUS_OK;
  }
  KtStatus status = add_word(list, 1, KI_TYPE_ENUM, m.kind);
  if (!status) status = add_word(list, 2, KI_TYPE_ENUM, m.entry);
  if (!status) status = start_element(writer, KI_TAG_SHADERDB_METHOD, list);
  if (!KI_FAILED(status)) status |= write_child(child_tag, writer, &code) | end_element();
  // Freed only after the child is written, since the code cell points straight into this text
  // without a copy.
  KiDeallocate(built);
  return status;
}

// Shared by the "LocaleName" and "LocaleHelp" writers, which differ just in the tag: in both,
// attribute 2 is the text and 1 the locale. Both are added before the start because start_element
// takes the finished list.
KtStatus write_locale_pair(KtNat32 tag, KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const auto *pair = static_cast<const KvDbLocaleText *>(object);
  if (!pair) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = add_text(list, 2, pair->text);
  if (!status) status = add_text(list, 1, pair->locale);
  if (status) return status;
  return start_element(writer, tag, list) | end_element();
}

// ---- declarations ----

struct AttributeDecl {
  KtNat32 id;
  const char *name;
  KtNat32 type;
  KtNat32 required;
};

// The required attributes, 1 to 3, are those prototype_attributes adds in either mode; 7 and 8
// have to stay optional because template mode omits them. When a type changes here, the matching
// cell type in prototype_attributes must change with it.
const AttributeDecl kPrototypeAttributes[] = {
    {1, "class", KI_TYPE_ENUM, 1},           {2, "version", KI_TYPE_ENUM, 1},
    {3, "type_name", KI_TYPE_STRING, 1},     {4, "id", KI_TYPE_NAT32, 0},
    {5, "capabilities", KI_TYPE_ENUM_ARRAY, 0}, {6, "histories", KI_TYPE_NAT32_ARRAY, 0},
    {7, "use_globals", KI_TYPE_STRING, 0},   {8, "adaptors", KI_TYPE_ENUM_ARRAY, 0},
    {9, "mode", KI_TYPE_INT32, 0},
};
const AttributeDecl kMethodAttributes[] = {{1, "code_class", KI_TYPE_ENUM, 1}, {2, "entry_id", KI_TYPE_ENUM, 1}};
// Ids 1 and 2 mean the same here as in kLocaleHelpAttributes, where only the name of 2 differs.
// That lets one reader and write_locale_pair serve both elements, so the ids must change together.
const AttributeDecl kLocaleNameAttributes[] = {{2, "name", KI_TYPE_STRING, 1}, {1, "locale", KI_TYPE_STRING, 1}};
const AttributeDecl kLocaleHelpAttributes[] = {{2, "help", KI_TYPE_STRING, 1}, {1, "locale", KI_TYPE_STRING, 1}};

// One row of the table in kv_db_update_kvaio. A null function means the element has no such step,
// and count 0 goes with null attributes, as for the prototypes list.
struct ElementDecl {
  KtNat32 tag;
  const char *name;
  KtVersion version;
  KtKVAReadPushFunc pre_read;
  KtKVAReadPopFunc read;
  KtKVAWriteFunc write;
  KtKVADestroyFunc destroy;
  KtKVAUnknownDataFunc unknown;
  const AttributeDecl *attributes;
  size_t count;
};

// Each declaration that fails adds KI_STATUS_NO_MEMORY.
KtStatus declare(const ElementDecl &e) noexcept {
  auto declare = KV_DB_KVA(KV_DB_BOUND_KVA_INTERPRETER_DECLARE, KvKVAInterpreterDeclare);
  auto attribute = KV_DB_KVA(KV_DB_BOUND_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX, KvKVAInterpreterDeclareAttributeEx);
  // Both call-backs are checked before the first is used, so an element is not declared when its
  // attributes could not be.
  KcTagIntUser *interpreter = declare && attribute ? declare(e.tag, e.name, e.version, e.pre_read, e.read, e.write,
                                                             e.destroy, nullptr, e.unknown, nullptr)
                                                   : nullptr;
  if (!interpreter) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < e.count; ++i) {
    const AttributeDecl &a = e.attributes[i];
    // A refused attribute does not end the loop; the remaining ones are still declared and the
    // failure shows in the returned status.
    if (attribute(interpreter, a.id, a.name, a.type, a.required, nullptr)) status |= KI_STATUS_NO_MEMORY;
  }
  return status;
}

// ---- schema enumerations ----

const KtEnumerationValue kCodeClasses[] = {
    {"KI_SHADER_CODE_NATIVE", KI_SHADER_CODE_NATIVE},
    {"KI_SHADER_CODE_KV_BYTECODE", KI_SHADER_CODE_KV_BYTECODE},
    {"KI_SHADER_CODE_CG_SHADER", KI_SHADER_CODE_CG_SHADER},
    {"KI_SHADER_CODE_OPENGL2_SHADER", KI_SHADER_CODE_OPENGL2_SHADER},
    {nullptr, 0},
};

// The entry with the null name ends the list, as in kCodeClasses; new values go before it.
const KtEnumerationValue kEntries[] = {
    {"KI_SHADER_ENTRY_VERSION", KI_SHADER_ENTRY_VERSION},
    {"KI_SHADER_ENTRY_PREVIEW", KI_SHADER_ENTRY_PREVIEW},
    {"KI_SHADER_ENTRY_FULL", KI_SHADER_ENTRY_FULL},
    {"KI_SHADER_ENTRY_UNIFORMS", KI_SHADER_ENTRY_UNIFORMS},
    {"KI_SHADER_ENTRY_LOAD", KI_SHADER_ENTRY_LOAD},
    {"KI_SHADER_ENTRY_UNLOAD", KI_SHADER_ENTRY_UNLOAD},
    {"KI_SHADER_ENTRY_INITIALISE", KI_SHADER_ENTRY_INITIALISE},
    {"KI_SHADER_ENTRY_TERMINATE", KI_SHADER_ENTRY_TERMINATE},
    {"KI_SHADER_ENTRY_GET_ARG", KI_SHADER_ENTRY_GET_ARG},
    {"KI_SHADER_ENTRY_SET_ARG", KI_SHADER_ENTRY_SET_ARG},
    {"KI_SHADER_ENTRY_PRERENDER", KI_SHADER_ENTRY_PRERENDER},
    {"KI_SHADER_ENTRY_GET_SET_FLAG", KI_SHADER_ENTRY_GET_SET_FLAG},
    {"KI_SHADER_ENTRY_POSTRENDER", KI_SHADER_ENTRY_POSTRENDER},
    {"KI_SHADER_ENTRY_INVERSE", KI_SHADER_ENTRY_INVERSE},
    {"KI_SHADER_ENTRY_AUTOSETUP", KI_SHADER_ENTRY_AUTOSETUP},
    {"KI_SHADER_ENTRY_ADAPTOR", KI_SHADER_ENTRY_ADAPTOR},
    {"KI_SHADER_ENTRY_TYPE_SPECIFIC", KI_SHADER_ENTRY_TYPE_SPECIFIC},
    {"KI_SHADER_ENTRY_BOUNDS", KI_SHADER_ENTRY_BOUNDS},
    {"KI_SHADER_ENTRY_PRESCATTER", KI_SHADER_ENTRY_PRESCATTER},
    {"KI_SHADER_ENTRY_SCATTER_INTEGRAL", KI_SHADER_ENTRY_SCATTER_INTEGRAL},
    {"KI_SHADER_ENTRY_SCATTER", KI_SHADER_ENTRY_SCATTER},
    {"KI_SHADER_ENTRY_POSTSCATTER", KI_SHADER_ENTRY_POSTSCATTER},
    {nullptr, 0},
};

}  // namespace

// The vectors and strings used in writing can throw, and this function is called through a plain
// call-back and is noexcept. Exceptions are turned into KI_STATUS_NO_MEMORY here.
KtStatus db_shader_prototype_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  if (!object) return KI_STATUS_UNKNOWN_ID;
  try {
    return write_prototype(writer, static_cast<KtShaderPrototype>(object), list);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

KtStatus db_method_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const auto *m = static_cast<const Method *>(object);
  // write_method reads the representation without a test of its own, so a record lacking one is
  // refused here.
  if (!m || !m->representation) return KI_STATUS_UNKNOWN_ID;
  return write_method(writer, *m, list);
}

KtStatus db_locale_name_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return write_locale_pair(KI_TAG_SHADERDB_LOCALE_NAME, writer, object, list);
}

KtStatus db_locale_help_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return write_locale_pair(KI_TAG_SHADERDB_LOCALE_HELP, writer, object, list);
}

KtStatus db_protos_list_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  auto *prototypes = static_cast<_gref *>(object);
  if (!prototypes) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = start_element(writer, KI_TAG_SHADERDB_PROTOTYPES_LIST, list);
  // The object is the last node of a ring, so its next is the first prototype. With A, B, C held
  // by C, the loop writes A, B, C and then breaks; with a single node it writes that one and
  // breaks. The test for the end comes after the write, as otherwise the last prototype would be
  // lost. Unlike the children of a prototype, a failed entry stops the list.
  for (_gref *r = prototypes->next; !KI_FAILED(status); r = r->next) {
    status |= write_child(KI_TAG_SHADERDB_PROTOTYPE, writer, r->item);
    if (r == prototypes) break;
  }
  return status | end_element();
}

KtStatus kv_db_define_xml_schema() noexcept {
  auto define = KV_DB_KVA(KV_DB_BOUND_KVA_INTERPRETER_DEFINE_ENUMERATION, KvKVAInterpreterDefineEnumeration);
  auto assign = KV_DB_KVA(KV_DB_BOUND_KVA_INTERPRETER_ASSIGN_CHILD, KvKVAInterpreterAssignChild);
  // Checked together up front, so the schema is not left half defined for want of one call-back.
  if (!define || !assign) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  // "LocaleHelp" and the list's prototypes too: the schema admits what the writers write.
  const KtNat32 children[][2] = {
      {KI_TAG_SHADERDB_PROTOTYPE, KI_TAG_SHADERDB_METHOD},     {KI_TAG_SHADERDB_PROTOTYPE, KI_TAG_SYSTEM_ARG_DEF},
      {KI_TAG_SHADERDB_PROTOTYPE, KI_TAG_SHADERDB_LOCALE_NAME}, {KI_TAG_SHADERDB_PROTOTYPE, KI_TAG_SHADERDB_LOCALE_HELP},
      {KI_TAG_SHADERDB_METHOD, KI_TAG_BINARY_CODE},            {KI_TAG_SHADERDB_METHOD, KI_TAG_TEXT_CODE},
      {KI_TAG_SHADERDB_PROTOTYPES_LIST, KI_TAG_SHADERDB_PROTOTYPE},
  };
  // Each pair is parent tag, then child tag. A new kind of child written by write_prototype or
  // write_method needs its pair here too.
  for (const auto &c : children) status |= assign(c[0], c[1]);
  // The second argument is the attribute id from the declaration tables: 1 and 2 are class and
  // version for a prototype, and code_class and entry_id for a method.
  status |= define(KI_TAG_SHADERDB_PROTOTYPE, 1, kv_db_shader_class_names);
  const KtEnumerationValue *versions = KvVersionGetEnumerationValues();
  status |= versions ? define(KI_TAG_SHADERDB_PROTOTYPE, 2, versions) : KI_STATUS_NO_MEMORY;
  status |= define(KI_TAG_SHADERDB_METHOD, 1, kCodeClasses);
  status |= define(KI_TAG_SHADERDB_METHOD, 2, kEntries);
  return status;
}

}  // namespace kv_db_archive

using namespace kv_db_archive;

KtStatus kv_db_update_kvaio() noexcept {
  // A module that is not running is no error: nothing is declared and a later update can try
  // again.
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) return KI_STATUS_OK;
  auto get = KV_DB_KVA(KV_DB_BOUND_KVA_INTERPRETER_GET, KvKVAInterpreterGet);
  // The "ShaderPrototype" tag stands for the whole set. Once it is found, none of the five
  // elements is declared again, which makes repeated updates cheap and harmless to the existing
  // declarations.
  if (!get || get(KI_TAG_SHADERDB_PROTOTYPE)) return KI_STATUS_OK;  // absent, or declared already
  // "LocaleHelp" uses the read function of "LocaleName" but has its own write function, because
  // the writer has to name its tag.
  const ElementDecl elements[] = {
      {KI_TAG_SHADERDB_PROTOTYPE, "ShaderPrototype", KI_SHADERDB_PROTOTYPE_ELEMENT_VERSION,
       db_shader_prototype_kva_pre_read, db_shader_prototype_kva_read, db_shader_prototype_kva_write,
       db_shader_prototype_kva_destructor, db_shader_prototype_kva_unknown, kPrototypeAttributes,
       std::size(kPrototypeAttributes)},
      {KI_TAG_SHADERDB_METHOD, "Method", 0, nullptr, db_method_kva_read, db_method_kva_write, nullptr, nullptr,
       kMethodAttributes, std::size(kMethodAttributes)},
      {KI_TAG_SHADERDB_LOCALE_NAME, "LocaleName", 0, nullptr, db_locale_name_kva_read, db_locale_name_kva_write,
       nullptr, nullptr, kLocaleNameAttributes, std::size(kLocaleNameAttributes)},
      {KI_TAG_SHADERDB_PROTOTYPES_LIST, "ShaderPrototypesList", KI_SHADERDB_PROTOTYPE_ELEMENT_VERSION, nullptr,
       db_protos_list_kva_read, db_protos_list_kva_write, db_protos_list_kva_destructor, nullptr, nullptr, 0},
      {KI_TAG_SHADERDB_LOCALE_HELP, "LocaleHelp", 0, nullptr, db_locale_name_kva_read, db_locale_help_kva_write,
       nullptr, nullptr, kLocaleHelpAttributes, std::size(kLocaleHelpAttributes)},
  };
  KtStatus status = KI_STATUS_OK;
  for (const ElementDecl &e : elements) status |= declare(e);
  // The operator does not short-circuit, so the schema is defined even after a declaration failed,
  // and the result merges both outcomes. It has to follow the loop, since its relations and
  // enumerations refer to the tags declared there.
  return status | kv_db_define_xml_schema();
}
