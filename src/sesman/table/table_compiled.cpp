/*
** The compiled shader table: the load decision at the session manager's
** start, the compile step (parse, order, check against the registered
** prototypes, write the compiled file beside the text), the version check
** and the table file's path. The compiled file is written through the
** object layer, whose mode and write version choose the stored form (the
** archive elements of table_archive.cpp or the legacy object of
** table_legacy.cpp); reading tries both. The compiled file is never overwritten: a compile
** whose file exists fails after compiling.
*/
#include <cstring>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/file.h"
#include "ki/io_manager.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/parameter.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shaderdb_ids.h"
#include "ki/version.h"
#include "sesman/core/sesman_private.h"
#include "sesman/table/table_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kOpenSearch = KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_READ | KV_SN_OPEN_CONTEXT(0);  // 0x10005
constexpr KtNat32 kOpenPlain = KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_READ;                           // 5
constexpr KtNat32 kCreate = KV_SN_OPEN_MUST_NOT_EXIST | KV_SN_OPEN_WRITE;                          // 10

KtStatus Fail(KtStatus status) {
  sn_shade_issue_diag(KV_SN_SHADE_ERROR, "Compilation failed\n");
  return KI_FAILED(status) ? status : KI_STATUS_FAIL;
}

// The check of one compile: the class entry walk and the listing of
// registered prototypes the table lacks.
KtStatus Check(KtShaderTable *t) {
  if (!t->class_head) {
    sn_shade_issue_diag(KV_SN_SHADE_ERROR, "SHADER/ARGS MISMATCH");
    return KI_STATUS_FAIL;
  }
  KtStatus status = KI_STATUS_OK;
  for (KtShaderTableEntry *ce = sn_shade_table_lookup(t, t->class_head, 0); ce; ce = sn_shade_table_lookup(t, ce->next, 0)) {
    auto *c = static_cast<KvSnShadeClassEntry *>(ce);
    for (KtShaderTableEntry *s = sn_shade_table_lookup(t, c->first_child, 0); s; s = sn_shade_table_lookup(t, s->next, 0)) {
      if (!s->locale_name && KI_FAILED(sn_shade_entry_load_locale_name(s))) return KI_STATUS_NO_MEMORY;
      if (s->flags & KI_SHADER_TABLE_IGNORE) continue;
      KtShader shader = KvShaderExists(c->class_id, s->name) ? KiShaderCreate(c->class_id, s->name) : nullptr;
      if (shader) {
        status |= sn_shade_check_shader(t, s, shader, true);
        KiShaderDestroy(shader);
      } else if (!(s->flags & KI_SHADER_TABLE_DISABLED)) {
        s->flags |= KI_SHADER_TABLE_DISABLED;
        sn_shade_issue_diagf(KV_SN_SHADE_WARNING, "Shader \"%s\" is uninitialised\n", s->name);
      }
    }
    KtNat32 count = 0;
    const char *const *names = nullptr;
    if (KiShaderGetPrototypes(c->class_id, &count, &names) == KI_STATUS_OK && names)
      for (KtNat32 i = 0; i < count; ++i)
        if (names[i] && !sn_shade_find_in_chain(t, c->first_child, names[i], true))
          sn_shade_issue_diagf(KV_SN_SHADE_WARNING, "Class \"%s\": Shader = \"%s\" -> Undefined\n", c->name, names[i]);
  }
  if (KI_FAILED(status)) {
    sn_shade_issue_diag(KV_SN_SHADE_ERROR, "SHADER/ARGS MISMATCH");
    return KI_STATUS_FAIL;
  }
  return KI_STATUS_OK;
}

// A prototype's parameter definition of that name, in its current
// version or (version non-zero) in the version in force at that version
// word; null when it has none.
KtParameterDef Definition(KtShaderPrototype prototype, const char *name, KtVersion version = 0) {
  KtData cell{};
  const KtData at = kv_cell_enum(version);
  if (!prototype ||
      KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_PARAMETERS, version ? &at : nullptr, &cell) != KI_STATUS_OK)
    return nullptr;
  auto collection = static_cast<KtCollection>(cell.value.ptr);
  KtNat32 count = 0;
  if (!collection || KiCollectionGetCount(collection, 0, &count) != KI_STATUS_OK) return nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    KtData text{};
    if (KiCollectionGetElement(collection, 0, i, &element) != KI_STATUS_OK || !element) continue;
    auto def = static_cast<KtParameterDef>(element);
    if (KiParameterEnquire(def, KI_PARAM_ITEM_NAME, &text) == KI_STATUS_OK && text.value.str &&
        std::strcmp(text.value.str, name) == 0)
      return def;
  }
  return nullptr;
}

// The flags of a prototype's current parameter definition of that name; 0
// when it has none.
KtNat32 DefinitionFlags(KtShaderPrototype prototype, const char *name) {
  KtData flags{};
  KtParameterDef def = Definition(prototype, name);
  return def && KiParameterEnquire(def, KI_PARAM_ITEM_FLAGS, &flags) == KI_STATUS_OK ? flags.value.n32 : 0;
}

// A history row against the definition its version had. A row read from a
// compiled table carries no version: it was checked when compiled.
KtStatus CheckHistoryRow(KtShaderTable *t, KtShaderTableEntry *entry, KvSnShadeArgEntry *a,
                         KtShaderPrototype prototype) {
  if (!a->version) return KI_STATUS_OK;
  KtParameterDef def = a->name ? Definition(prototype, a->name, a->version) : nullptr;
  if (!def) return sn_shade_arg_error(t, entry, a, nullptr, "No such argument in this version");
  KtData type{};
  if (KiParameterEnquire(def, KI_PARAM_ITEM_DATA_TYPE, &type) != KI_STATUS_OK ||
      !sn_shade_kind_matches_type(a->kind, type.value.n32))
    return sn_shade_arg_error(t, entry, a, nullptr, "Incorrect type");
  return KI_STATUS_OK;
}

KtStatus Write(KtShaderTable *t, const char *path) {
  FILE *file = nullptr;
  KtStatus status = kv_sn_file_open(path, kCreate, nullptr, &file, nullptr);
  if (status != KI_STATUS_OK || !file) {
    sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Could not create \"%s\" - file may already exist\n", path);
    return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  }
  // The object layer's mode and write version choose the form: the
  // archive elements or the legacy object.
  status = KiObjectOpen(file, KI_OBJECT_OPEN_WRITE);
  if (!KI_FAILED(status)) {
    KtObjectRecord record{};
    record.type = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_SESMAN_SHADER_TABLE;
    record.payload.pointer = t;
    record.by_reference = 1;
    status |= KiObjectWrite(file, &record);
    status |= KiObjectClose(file);
  }
  status |= kv_sn_file_close(path, file);
  if (KI_FAILED(status)) sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Internal error writing \"%s\"\n", path);
  return status;
}

// A loaded table's pending shader entries, checked against their
// prototypes now; an entry without one keeps its flags (its enquiries
// then fail), so the statuses are not the load's.
void UpdatePending(KtShaderTable *t) {
  for (KtShaderTableEntry *ce = sn_shade_table_lookup(t, t->class_head, 0); ce; ce = sn_shade_table_lookup(t, ce->next, 0)) {
    const KtNat32 class_id = static_cast<KvSnShadeClassEntry *>(ce)->class_id;
    for (KtShaderTableEntry *s = sn_shade_table_lookup(t, ce->first_child, 0); s; s = sn_shade_table_lookup(t, s->next, 0))
      if (s->kind == KI_SHADER_TABLE_SHADER && (s->flags & KI_SHADER_TABLE_PENDING))
        sn_shade_update_shader_entry(t, static_cast<KvSnShadeShaderEntry *>(s), class_id, nullptr);
  }
}

KtStatus Read(KtShaderTable *t, FILE *file, const char *path) {
  sn_shade_issue_diagf(KV_SN_SHADE_MESSAGE, "Loading: \"%s\"\n", path);
  destroy_string_table(t);
  KtStatus status = KiObjectOpen(file, KI_OBJECT_OPEN_READ);
  if (!KI_FAILED(status)) {
    // Only the table object: anything else in the file stays unread.
    KtObjectRecord record{};
    status = KiObjectReadSpecific(file, KI_OBJECT_SESMAN_SHADER_TABLE, &record);
    if (!KI_FAILED(status) && record.payload.pointer != t) status = KI_STATUS_FAIL;
    KiObjectClose(file);
  }
  kv_sn_file_close(path, file);
  if (KI_FAILED(status)) {
    destroy_string_table(t);
    sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Load of \"%s\" failed\n", path);
    return status;
  }
  if (!t->ident && !(t->ident = kv_ss_text_copy("unknown"))) {
    destroy_string_table(t);
    return KI_STATUS_NO_MEMORY;
  }
  sn_shade_check_version(t);
  if (t->class_head) sn_shade_order_shaders_and_args(t, false);
  UpdatePending(t);
  return KI_STATUS_OK;
}

}  // namespace

// ---- checks ----

KtStatus sn_shade_check_version(KtShaderTable *t) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  const KtNat32 own = v ? v->version : 0;
  if (t->version == 0) t->version = own;
  KtStatus status = KI_STATUS_OK;
  if (t->version & 0xC00u) status = KI_STATUS_INVALID;
  else if ((t->version >> 12) > own / 4096) {
    sn_shade_issue_diag(KV_SN_SHADE_ERROR, "Incorrect shader data for this version\n");
    status = KI_STATUS_BAD_ARGUMENT;
  }
  kv_sn_shade_set_version(0);
  const char *text = KiVersionString(t->version);
  KiSessionNotify(nullptr, 0, KV_SN_NOTIFY_SHADE_LOADED, nullptr, t->ident ? t->ident : "unknown", text ? text : "",
                  t->entry_count);
  return status;
}

KtStatus sn_shade_check_shader(KtShaderTable *t, KtShaderTableEntry *entry, KtShader shader, bool report_new) noexcept {
  KtNat32 count = 0;
  const char *const *names = nullptr;
  KvSsControlSwitch shown(KI_CONTROL_SHADERDB_HIDE_SEALED, kv_cell_boolean(0));
  KtNat32 class_id = 0;
  const char *proto_name = nullptr;
  KtStatus status = KiShaderEnquire(shader, &class_id, &proto_name, &count, &names);
  KtShaderPrototype prototype = KI_FAILED(status) ? nullptr : KiShaderPrototypeFindFromName(class_id, proto_name);
  shown.restore();
  if (KI_FAILED(status)) return status;
  status = KI_STATUS_OK;
  std::vector<bool> seen(count, false);  // one mark per parameter, however many
  for (KtShaderTableEntry *a = sn_shade_table_lookup(t, entry->first_child, 0); a; a = sn_shade_table_lookup(t, a->next, 0)) {
    if (a->flags & KI_SHADER_TABLE_HISTORY) {  // not the current argument of its name
      status |= CheckHistoryRow(t, entry, static_cast<KvSnShadeArgEntry *>(a), prototype);
      continue;
    }
    KtNat32 position = count;
    for (KtNat32 i = 0; i < count; ++i)
      if (names[i] && a->name && std::strcmp(names[i], a->name) == 0) position = i;
    if (position == count) {
      if (!(a->flags & KI_SHADER_TABLE_OBSOLETE)) status |= sn_shade_arg_warning(t, entry, a, nullptr, "Obsolete argument");
      continue;
    }
    seen[position] = true;
    KtData type{};
    if (t->version > KV_SN_SHADE_LAST_SCALE_OPTION && (DefinitionFlags(prototype, a->name) & KI_PARAM_TYPE_SCALE)) {
      a->flags |= KI_SHADER_TABLE_SCALE;
      entry->flags |= KI_SHADER_TABLE_SCALE;
    }
    if (KiShaderParameterEnquire(shader, a->name, KI_SHADER_PARAM_DATA_TYPE, &type) != KI_STATUS_OK ||
        !sn_shade_kind_matches_type(a->kind, type.value.n32))
      status |= sn_shade_arg_error(t, entry, a, nullptr, "Incorrect type");
  }
  if (report_new && !(entry->flags & KI_SHADER_TABLE_HIDDEN))
    for (KtNat32 i = 0; i < count; ++i)
      if (!seen[i]) status |= sn_shade_arg_warning(t, entry, nullptr, names[i], "New argument");
  return status;
}

void sn_shade_compiled_name(const char *path, char *out, size_t size) noexcept {
  const size_t n = std::strlen(path);
  if (n > 4 && std::strcmp(path + n - 4, ".dat") == 0)
    std::snprintf(out, size, "%.*s.lob", int(n - 4), path);
  else
    std::snprintf(out, size, "%s.lob", path);
}

KtStatus sn_shade_load_ascii_shader_tables(KtShaderTable *t, const char *path) noexcept {
  FILE *file = nullptr;
  const char *found = nullptr;
  KtStatus status = kv_sn_file_open(path, kOpenPlain, nullptr, &file, &found);
  if (status != KI_STATUS_OK || !file) {
    sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Could not find \"%s\"\n", path);
    return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  }
  const std::string full = found ? found : path;
  destroy_string_table(t);
  sn_shade_issue_diagf(KV_SN_SHADE_MESSAGE, "Compiling \"%s\"\n", full.c_str());
  if (kv_sn_file_push(KV_SN_FILE_OWNER_SHADER_TABLE, file) != KI_STATUS_OK) {
    kv_sn_file_close(full.c_str(), file);
    return Fail(KI_STATUS_FAIL);
  }
  auto close = [&]() {
    kv_sn_file_pop(KV_SN_FILE_OWNER_SHADER_TABLE);
    kv_sn_file_close(full.c_str(), file);
  };
  t->version = 0;
  const char *first = nullptr;
  status = sn_shade_read_header(t, &first);
  if (!KI_FAILED(status) && first) {
    const std::string held = first;
    status = sn_shade_parse_tables(t, full.c_str(), nullptr, held.c_str(), 0);
  }
  if (!KI_FAILED(status)) {
    // Every chain was linked by this parse: only a locale name that could
    // not be made fails the ordering.
    if (t->class_head) status = sn_shade_order_shaders_and_args(t, true);
    status |= sn_shade_order_enums(t);
    if (!KI_FAILED(status) && !(t->compile_flags & KV_SN_SHADE_COMPILE_NO_CHECK)) status = Check(t);
  }
  close();
  if (!KI_FAILED(status) && !t->ident && !(t->ident = kv_ss_text_copy("unknown"))) status = KI_STATUS_NO_MEMORY;
  if (KI_FAILED(status)) return Fail(status);
  std::vector<char> compiled(full.size() + 8);
  sn_shade_compiled_name(full.c_str(), compiled.data(), compiled.size());
  status = Write(t, compiled.data());
  if (KI_FAILED(status)) return Fail(status);
  status = kv_sn_shade_set_shader_file(compiled.data());
  if (KI_FAILED(status)) return Fail(status);
  sn_shade_issue_diag(KV_SN_SHADE_MESSAGE, "Compilation succeeded\n");
  return KI_STATUS_OK;
}

extern "C" {

KtStatus kv_sn_shade_load_tables(KtNat32 compile) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!t || !t->lists[0]) return KI_STATUS_BAD_ARGUMENT;
  FILE *file = nullptr;
  const char *found = nullptr;
  KtStatus status;
  if (t->shader_file) {
    if (compile) return sn_shade_load_ascii_shader_tables(t, std::string(t->shader_file).c_str());
    status = kv_sn_file_open(t->shader_file, kOpenSearch, nullptr, &file, &found);
    if (status != KI_STATUS_OK || !file) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  } else {
    status = kv_sn_file_open("shaders.lob", kOpenSearch, nullptr, &file, &found);
    if (status != KI_STATUS_OK || !file) {
      if (!compile) {
        KtData root{};
        KiControlGet(KI_CONTROL_SESMAN_ROOT, &root);
        sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "No shader table \"shaders.lob\" on the search path of the data folder \"%s\"\n",
                             root.value.str ? root.value.str : "");
        return KI_FAILED(status) ? status : KI_STATUS_FAIL;
      }
      return sn_shade_load_ascii_shader_tables(t, "shaders.dat");
    }
  }
  return Read(t, file, std::string(found ? found : t->shader_file ? t->shader_file : "shaders.lob").c_str());
}

KtStatus kv_sn_shade_set_shader_file(const char *path) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!t) return KI_STATUS_OK;
  char *copy = path && *path ? kv_ss_text_copy(path) : nullptr;
  if (path && *path && !copy) return KI_STATUS_NO_MEMORY;  // the old file stays
  KiDeallocate(t->shader_file);
  t->shader_file = copy;
  return KI_STATUS_OK;
}

char *kv_sn_shade_get_shader_file(void) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  return t && t->shader_file ? kv_ss_text_copy(t->shader_file) : nullptr;
}

KtStatus kv_sn_shade_set_version(KtNat32 version) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (version == 1) return KI_STATUS_OK;
  if (version == 0) version = t ? t->version : 0;
  KtData cell = kv_cell_enum(version);
  KiControlSet(KI_CONTROL_SHADERDB_ENGINE_VERSION, &cell);
  return KI_STATUS_OK;
}

}  // extern "C"
