/*
** The compiled shader table: the load decision at the session manager's
** start, the compile step (parse, order, check against the registered
** prototypes, write the compiled file beside the text), the version check,
** the table file's path, and the legacy object form of the compiled table
** (object 0x170003, version 3; version 1 objects carry no ident).
**
** Limits: the legacy form keeps counts in 16 bits, so a table of 65536
** slots or more is refused when written; a stored entry whose index is not
** below the stored slot count is refused when read. The compiled file is
** never overwritten: a compile whose file exists fails after compiling.
*/
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/file.h"
#include "ki/io_manager.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_files.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shaderdb_ids.h"
#include "ki/version.h"
#include "sesman/core/sesman_private.h"
#include "shaderdb/table/table_private.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kOpenSearch = KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_READ | KV_SN_OPEN_CONTEXT(0);  // 0x10005
constexpr KtNat32 kOpenPlain = KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_READ;                           // 5
constexpr KtNat32 kCreate = KV_SN_OPEN_MUST_NOT_EXIST | KV_SN_OPEN_WRITE;                          // 10

KtStatus Fail(KtStatus status) {
  sn_shade_issue_diag(KV_SN_SHADE_ERROR, "Compilation failed\n");
  return KI_FAILED(status) ? status : KI_STATUS_FAIL;
}

// Data-object items of the legacy form.
KtStatus PutWord(KtNat32 w, _KtStream *s) { return KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w, s); }
KtStatus GetWord(KtNat32 *w, _KtStream *s) { return KiDataObjectRead(KI_DATA_OBJECT_NAT32, w, s); }
KtStatus PutText(const char *text, _KtStream *s) {
  const char *p = text ? text : "";
  return KiDataObjectWrite(KI_DATA_OBJECT_STRING, &p, s);
}
KtStatus GetText(char **text, _KtStream *s) {
  char *p = nullptr;
  const KtStatus status = KiDataObjectRead(KI_DATA_OBJECT_STRING, &p, s);
  if (KI_FAILED(status)) return status;
  *text = kv_ss_text_copy(p ? p : "");
  KiDeallocate(p);
  return *text ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

bool EnumArg(uint16_t kind) { return kind == KI_SHADER_TABLE_ENUM || kind == KI_SHADER_TABLE_BITFIELD; }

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
      if (!s->locale_name) sn_shade_entry_load_locale_name(s);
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

// Does a prototype's data type match an argument's kind.
bool TypeMatches(uint16_t kind, KtNat32 type) {
  if ((kind & 0x7F) == type) return true;
  if (kind == KI_SHADER_TABLE_POINTER && type == 55) return true;
  if (kind == KI_SHADER_TABLE_PRIM && type == KI_TYPE_POINTER) return true;
  if (kind == KI_SHADER_TABLE_ENUM && (type == 53 || type == KI_TYPE_STRING)) return true;
  return false;
}

KtStatus Write(KtShaderTable *t, const char *path) {
  FILE *file = nullptr;
  KtStatus status = kv_sn_file_open(path, kCreate, nullptr, &file, nullptr);
  if (status != KI_STATUS_OK || !file) {
    sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Could not create \"%s\" - file may already exist\n", path);
    return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  }
  // The legacy object form until the archive elements are declared; the
  // object layer reads either form.
  status = KvObjectStreamOpen(file, KI_OBJECT_OPEN_WRITE);
  if (!KI_FAILED(status)) {
    KtObjectRecord record{};
    record.type = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_SESMAN_SHADER_TABLE;
    KtShaderTable *reference = t;  // a by-reference word points at the object's address
    record.payload.pointer = &reference;
    status |= KvObjectStreamWrite(file, &record);
    status |= KvObjectStreamClose(file);
  }
  status |= kv_sn_file_close(path, file);
  if (KI_FAILED(status)) sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Internal error writing \"%s\"\n", path);
  return status;
}

KtStatus Read(KtShaderTable *t, FILE *file, const char *path) {
  sn_shade_issue_diagf(KV_SN_SHADE_MESSAGE, "Loading: \"%s\"\n", path);
  destroy_string_table(t);
  KtStatus status = KiObjectOpen(file, KI_OBJECT_OPEN_READ);
  if (!KI_FAILED(status)) {
    KtObjectRecord record{};
    status = KiObjectRead(file, &record);
    if (!KI_FAILED(status) && (record.type & KI_DATA_OBJECT_ID_MASK) != KI_OBJECT_SESMAN_SHADER_TABLE)
      status = KI_STATUS_FAIL;
    KiObjectClose(file);
  }
  kv_sn_file_close(path, file);
  if (KI_FAILED(status)) {
    destroy_string_table(t);
    sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Load of \"%s\" failed\n", path);
    return status;
  }
  if (!t->ident) t->ident = kv_ss_text_copy("unknown");
  sn_shade_check_version(t);
  if (t->class_head) sn_shade_order_shaders_and_args(t, false);
  return KI_STATUS_OK;
}

}  // namespace

// ---- the legacy object ----

KtStatus shader_table_encode(void *object, _KtStream *s) noexcept {
  auto *t = static_cast<KtShaderTable *>(object);
  if (t->slot_count >= KV_SN_SHADE_INDEX_LIMIT || t->entry_count >= KV_SN_SHADE_INDEX_LIMIT) {
    sn_shade_issue_diag(KV_SN_SHADE_ERROR, "Shader table too large for its stored form\n");
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus status = PutText(t->ident, s) | PutWord(t->version, s) | PutWord(t->entry_count << 16 | t->slot_count, s);
  if (t->slot_count == 0 || KI_FAILED(status)) return status;
  status |= PutWord(KtNat32(t->class_head) << 16 | t->enum_head, s);
  for (KtNat32 i = 1; i < t->slot_count && !KI_FAILED(status); ++i) {
    const KtShaderTableEntry *e = t->slots[i];
    if (!e) continue;
    status |= PutText(e->name, s) | PutWord(KtNat32(e->parent) << 16 | e->index, s) |
              PutWord(KtNat32(e->kind) << 16 | e->flags, s) | PutWord(KtNat32(e->first_child) << 16 | e->next, s);
    switch (kv_sn_shade_layout(e->kind)) {
      case KvSnShadeLayout::shader: status |= PutWord(static_cast<const KvSnShadeShaderEntry *>(e)->reserved, s); break;
      case KvSnShadeLayout::class_entry: status |= PutWord(static_cast<const KvSnShadeClassEntry *>(e)->class_id, s); break;
      case KvSnShadeLayout::enumeration:
        if (e->kind == KI_SHADER_TABLE_ENUM_VAL) status |= PutWord(static_cast<const KvSnShadeEnumEntry *>(e)->value, s);
        break;
      case KvSnShadeLayout::argument: {
        auto *a = static_cast<const KvSnShadeArgEntry *>(e);
        status |= PutWord(KtNat32(a->link_id) << 16 | a->group_id, s) |
                  PutWord(KtNat32(a->level) << 16 | KtNat32(a->style) << 8 | a->order, s);
        if (EnumArg(e->kind)) status |= PutWord(a->value.value.n32, s);
        break;
      }
    }
  }
  return status;
}

KtStatus shader_table_decode(void *object, _KtStream *s) noexcept {
  auto *t = static_cast<KtShaderTable *>(object);
  destroy_string_table(t);
  KtStatus status = KI_STATUS_OK;
  if (KiDataObjectGetVersion(s, KI_OBJECT_SESMAN_SHADER_TABLE) >= 2) {
    status = GetText(&t->ident, s);
    if (!KI_FAILED(status)) status = GetWord(&t->version, s);
    if (KI_FAILED(status)) return status;
  } else {
    t->ident = kv_ss_text_copy("unknown");
    t->version = 0;
  }
  KtNat32 counts = 0, heads = 0;
  if (KI_FAILED(status = GetWord(&counts, s))) return status;
  const KtNat32 entries = counts >> 16, slots = counts & 0xFFFF;
  if (slots == 0) return KI_STATUS_OK;
  if (KI_FAILED(status = GetWord(&heads, s))) return status;
  char *ident = t->ident;
  t->ident = nullptr;  // the reset below keeps what was read
  const KtVersion version = t->version;
  status = sn_shade_table_reset(t, slots);
  t->ident = ident;
  t->version = version;
  if (KI_FAILED(status)) return status;
  t->class_head = uint16_t(heads >> 16);
  t->enum_head = uint16_t(heads & 0xFFFF);
  for (KtNat32 n = 0; n < entries; ++n) {
    char *name = nullptr;
    KtNat32 ids = 0, kind_flags = 0, links = 0;
    status = GetText(&name, s);
    if (!KI_FAILED(status)) status = GetWord(&ids, s);
    if (!KI_FAILED(status)) status = GetWord(&kind_flags, s);
    if (!KI_FAILED(status)) status = GetWord(&links, s);
    if (KI_FAILED(status)) {
      KiDeallocate(name);
      return status;
    }
    KtShaderTableEntry templ{};
    templ.name = name;
    templ.index = uint16_t(ids & 0xFFFF), templ.parent = uint16_t(ids >> 16);
    templ.flags = uint16_t(kind_flags & 0xFFFF);
    templ.first_child = uint16_t(links >> 16), templ.next = uint16_t(links & 0xFFFF);
    const uint16_t kind = uint16_t(kind_flags >> 16);
    KtNat32 extra[3] = {};
    const size_t words = kind == KI_SHADER_TABLE_SHADER || kind == KI_SHADER_TABLE_CLASS || kind == KI_SHADER_TABLE_ENUM_VAL
                             ? 1
                         : (kind & KI_SHADER_TABLE_ARGUMENT) ? (EnumArg(kind) ? 3 : 2)
                                                             : 0;
    for (size_t i = 0; i < words && !KI_FAILED(status); ++i) status = GetWord(&extra[i], s);
    if (KI_FAILED(status) || kind == 0) {
      KiDeallocate(name);
      if (KI_FAILED(status)) return status;
      continue;
    }
    // Entries are made directly: parents may follow their children here.
    const KvSnShadeLayout layout = kv_sn_shade_layout(kind);
    void *block = KiFreeListAllocate(t->lists[size_t(layout)]);
    if (!block) {
      KiDeallocate(name);
      return KI_STATUS_NO_MEMORY;
    }
    std::memset(block, 0, kv_sn_shade_layout_size(layout));
    auto *e = static_cast<KtShaderTableEntry *>(block);
    *e = templ;
    e->kind = kind;
    switch (layout) {
      case KvSnShadeLayout::shader: {
        auto *sh = static_cast<KvSnShadeShaderEntry *>(e);
        sh->reserved = uint8_t(extra[0]);
        sh->interface_value = 100;
        break;
      }
      case KvSnShadeLayout::class_entry:
        static_cast<KvSnShadeClassEntry *>(e)->class_id = extra[0] < 32 ? KV_SN_SHADE_CLASS_BASE + extra[0] : extra[0];
        break;
      case KvSnShadeLayout::enumeration: static_cast<KvSnShadeEnumEntry *>(e)->value = extra[0]; break;
      case KvSnShadeLayout::argument: {
        auto *a = static_cast<KvSnShadeArgEntry *>(e);
        a->link_id = uint16_t(extra[0] >> 16), a->group_id = uint16_t(extra[0] & 0xFFFF);
        a->level = uint8_t(extra[1] >> 16), a->style = uint8_t(extra[1] >> 8), a->order = uint8_t(extra[1]);
        if (EnumArg(kind)) a->value.type = KI_TYPE_NAT32, a->value.value.n32 = extra[2];
        break;
      }
    }
    if (KI_FAILED(status = sn_shade_store_entry(t, e))) return status;
  }
  return KI_STATUS_OK;
}

void *shader_table_allocate(KtNat32) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  return t && t->entry_count == 0 ? t : nullptr;
}

void shader_table_deallocate(void *) noexcept {}  // the table is never freed by the object layer

KtStatus sn_shade_declare_stored_forms() noexcept {
  // The registry of types is process-wide: a manager started again finds
  // the type declared by its first start.
  if (KiObjectGetFunc(KI_OBJECT_SESMAN_SHADER_TABLE, KI_OBJECT_FUNCTION_ENCODER) ==
      reinterpret_cast<void *>(&shader_table_encode))
    return KI_STATUS_OK;
  return KiObjectDeclare(KI_OBJECT_SESMAN_SHADER_TABLE, KV_SN_SHADE_TABLE_VERSION_LEGACY, shader_table_encode,
                         shader_table_decode, shader_table_allocate, shader_table_deallocate);
}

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
  KtData hidden{};
  const bool held = KiControlGet(KI_CONTROL_SHADERDB_HIDE_SEALED, &hidden) == KI_STATUS_OK;
  if (held) {
    KtData off = kv_cell_boolean(0);
    KiControlSet(KI_CONTROL_SHADERDB_HIDE_SEALED, &off);
  }
  KtNat32 class_id = 0;
  const char *proto_name = nullptr;
  KtStatus status = KiShaderEnquire(shader, &class_id, &proto_name, &count, &names);
  if (held) KiControlSet(KI_CONTROL_SHADERDB_HIDE_SEALED, &hidden);
  if (KI_FAILED(status)) return status;
  status = KI_STATUS_OK;
  std::vector<bool> seen(count, false);  // one mark per parameter, however many
  for (KtShaderTableEntry *a = sn_shade_table_lookup(t, entry->first_child, 0); a; a = sn_shade_table_lookup(t, a->next, 0)) {
    KtNat32 position = count;
    for (KtNat32 i = 0; i < count; ++i)
      if (names[i] && a->name && std::strcmp(names[i], a->name) == 0) position = i;
    if (position == count) {
      if (!(a->flags & KI_SHADER_TABLE_OBSOLETE)) status |= sn_shade_arg_warning(t, entry, a, nullptr, "Obsolete argument");
      continue;
    }
    seen[position] = true;
    KtData flags{}, type{};
    if (t->version > KV_SN_SHADE_LAST_SCALE_OPTION &&
        KiShaderParameterEnquire(shader, a->name, KI_PARAM_ITEM_FLAGS, &flags) == KI_STATUS_OK &&
        (flags.value.n32 & KI_PARAM_TYPE_SCALE)) {
      a->flags |= KI_SHADER_TABLE_SCALE;
      entry->flags |= KI_SHADER_TABLE_SCALE;
    }
    if (KiShaderParameterEnquire(shader, a->name, KI_PARAM_ITEM_DATA_TYPE, &type) != KI_STATUS_OK ||
        !TypeMatches(a->kind, type.value.n32))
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
    if (t->class_head) sn_shade_order_shaders_and_args(t, true);
    sn_shade_order_enums(t);
    if (!(t->compile_flags & KV_SN_SHADE_COMPILE_NO_CHECK)) status = Check(t);
  }
  close();
  if (KI_FAILED(status)) return Fail(status);
  if (!t->ident) t->ident = kv_ss_text_copy("unknown");
  std::vector<char> compiled(full.size() + 8);
  sn_shade_compiled_name(full.c_str(), compiled.data(), compiled.size());
  status = Write(t, compiled.data());
  if (KI_FAILED(status)) return Fail(status);
  sn_shade_issue_diag(KV_SN_SHADE_MESSAGE, "Compilation succeeded\n");
  kv_sn_shade_set_shader_file(compiled.data());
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
      if (!compile) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
      return sn_shade_load_ascii_shader_tables(t, "shaders.dat");
    }
  }
  return Read(t, file, std::string(found ? found : t->shader_file ? t->shader_file : "shaders.lob").c_str());
}

KtStatus kv_sn_shade_set_shader_file(const char *path) noexcept {
  KtShaderTable *t = kv_sn_shade_table();
  if (!t) return KI_STATUS_OK;
  char *copy = path && *path ? kv_ss_text_copy(path) : nullptr;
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
