/*
** The text language of the shader table ("shaders.dat" and its includes):
** the header, the "include" and "define" statements, entry lines with
** their options and values, and the numbers of the language. Words come
** from the session manager's word reader, which holds the file stack for
** owner 2 (at most ten files, so includes nest nine deep).
**
** Numbers are read by hand in C notation, independent of the locale. Every
** diagnostic goes through the table's notifications; a word of the file is
** only ever an argument of a format.
*/
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/sesman_files.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/version.h"
#include "sesman/table/table_private.h"
#include "system/kit/text_copy.h"

namespace {

bool Digits(const char *s, unsigned base, KtNat32 *out) {
  if (!*s) return false;
  uint64_t v = 0;
  for (; *s; ++s) {
    unsigned d;
    const char c = *s;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu + uint64_t(1);  // saturates: refused below
  }
  if (v > 0xFFFFFFFFu) return false;
  *out = KtNat32(v);
  return true;
}

// C notation: decimal, 0x hexadecimal, leading 0 octal.
bool CNumber(const char *s, KtNat32 *out) {
  if (!s || !*s) return false;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return Digits(s + 2, 16, out);
  if (s[0] == '0') return s[1] ? Digits(s + 1, 8, out) : (*out = 0, true);
  return Digits(s, 10, out);
}

bool Decimal(const char *s, KtNat32 *out) { return s && Digits(s, 10, out); }

// The word reader's next word; null at the end of the line or file.
const char *Word() { return kv_sn_file_get_word(); }

// Skips to the end of the current line.
void DropLine() {
  while (Word()) {
  }
}

KtStatus EntryError(KtNat32 index, const char *text) { return sn_shade_entry_diag(KV_SN_SHADE_ERROR, index, text); }

// "name(N)" forms: true when word starts with the prefix; then *status says
// whether N was read.
bool ParenOption(const char *word, const char *prefix, size_t n, const char *e_open, const char *e_num,
                 const char *e_close, KtNat32 index, KtInt32 *value, KtStatus *status, bool is_signed) {
  if (std::strncmp(word, prefix, n) != 0) return false;
  const char *p = word + n;
  if (*p != '(') return (*status = EntryError(index, e_open)), true;
  ++p;
  const char *start = p;
  if (is_signed && *p == '-') ++p;
  const char *digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits) return (*status = EntryError(index, e_num)), true;
  if (*p != ')' || p[1]) return (*status = EntryError(index, e_close)), true;
  *value = KtInt32(std::strtol(start, nullptr, 10));  // stops at the ')'
  *status = KI_STATUS_OK;
  return true;
}

bool IsArgument(const KtShaderTableEntry *e) { return (e->kind & KI_SHADER_TABLE_ARGUMENT) != 0; }

// The value "*" or a number; false when the kind refuses it.
bool sn_shade_set_value(KtShaderTable *t, KtShaderTableEntry *e, const char *word) {
  const bool star = std::strcmp(word, "*") == 0;
  KtNat32 n = 0;
  if (!star && !sn_shade_get_nat32_value(word, &n)) return false;
  switch (e->kind) {
    case KI_SHADER_TABLE_CLASS: return !star && sn_shade_set_entry_value(t, e, n) == KI_STATUS_OK;
    case KI_SHADER_TABLE_ENUM_VAL:
      if (star) {
        e->kind = KI_SHADER_TABLE_ENUM_NAMED;
        return true;
      }
      return sn_shade_set_entry_value(t, e, n) == KI_STATUS_OK;
    case KI_SHADER_TABLE_ENUM:
    case KI_SHADER_TABLE_BITFIELD:
      if (star && !(e->flags & KI_SHADER_TABLE_IGNORE)) return false;
      return sn_shade_set_entry_value(t, e, star ? 0 : n) == KI_STATUS_OK;
    case KI_SHADER_TABLE_SH_ARG: return !star && sn_shade_set_entry_value(t, e, n) == KI_STATUS_OK;
    default: sn_shade_entry_diag(KV_SN_SHADE_WARNING, e->index, "Unexpected value"); return true;
  }
}

KtStatus Include(KtShaderTable *t, const char *path) {
  bool opt = false, replace = false;
  const char *name = nullptr;
  for (const char *w = Word(); w; w = Word()) {
    if (std::strcmp(w, "opt") == 0) opt = true;
    else if (std::strcmp(w, "replace") == 0) replace = true;
    else {
      name = w;
      break;
    }
  }
  if (!name) return EntryError(0, "include <filename>");
  const std::string given = name;
  if (Word()) {
    DropLine();
    return EntryError(0, "TRAILING-GARBAGE");
  }
  FILE *file = nullptr;
  const char *found = nullptr;
  KtStatus status = kv_sn_file_open(given.c_str(), 0x40000405u, nullptr, &file, &found);
  std::string full;
  if (status != KI_STATUS_OK && path) {
    const char *slash = std::strrchr(path, '/');
    if (slash) {
      const std::string beside = std::string(path, size_t(slash - path) + 1) + given;
      status = kv_sn_file_open(beside.c_str(), 0x40000405u, nullptr, &file, &found);
    }
  }
  if (status != KI_STATUS_OK)
    status = kv_sn_file_open(given.c_str(), KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_READ | KV_SN_OPEN_CONTEXT(0), nullptr,
                             &file, &found);
  if (status != KI_STATUS_OK || !file) {
    if (opt) return KI_STATUS_OK;
    sn_shade_issue_diagf(KV_SN_SHADE_ERROR, "Could not find include file\"%s\"\n", given.c_str());
    return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  }
  full = found ? found : given;
  sn_shade_issue_diagf(KV_SN_SHADE_MESSAGE, "Including \"%s\"\n", full.c_str());
  status = sn_shade_parse_tables(t, full.c_str(), file, nullptr, replace ? KV_SN_SHADE_REPLACE : 0);
  kv_sn_file_close(full.c_str(), file);
  return status;
}

KtStatus Define(KtShaderTable *t) {
  KtNat32 class_index = 0;
  const char *w = Word();
  if (!Decimal(w, &class_index)) {
    if (w) DropLine();
    return EntryError(0, "define PID");
  }
  w = Word();
  if (!w) return EntryError(0, "IDENT");
  if (!*w) {
    DropLine();
    return EntryError(0, "define ... IDENT");
  }
  const std::string name = w;  // any length
  w = Word();
  if (!w) return EntryError(0, "ARG-TYPE");
  if (std::strcmp(w, "SHADER") != 0) {
    DropLine();
    return EntryError(0, "define ... ARG-TYPE");
  }
  if (!Word()) return EntryError(0, "define ... OPTIONS");
  if (Word()) {
    DropLine();
    return EntryError(0, "define ... TRAILING-GARBAGE");
  }
  auto *c = static_cast<KvSnShadeClassEntry *>(sn_shade_table_lookup(t, class_index, KI_SHADER_TABLE_CLASS));
  KtShaderPrototype proto = c && c->class_id ? KiShaderPrototypeFindFromName(c->class_id, name.c_str()) : nullptr;
  KtNat32 index = 0;
  KtStatus status = KI_STATUS_OK;
  if (proto) {
    status = sn_shade_add_proto_to_table(t, proto, &kv_sn_shade_next_defined(), &index);
    if (KI_FAILED(status)) status = EntryError(0, "define BAD-PROTO");
  } else {
    sn_shade_entry_diag(KV_SN_SHADE_WARNING, 0, "define UNKNOWN-PROTO");
  }
  if (index)
    sn_shade_issue_diagf(KV_SN_SHADE_MESSAGE, "Created entry %u for \"%s\"\n", unsigned(index), name.c_str());
  else
    sn_shade_issue_diagf(KV_SN_SHADE_WARNING, "Failed to create entry for \"%s\"\n", name.c_str());
  return status;
}

KtStatus EntryLine(KtShaderTable *t, const char *first, KtNat32 flags) {
  KtNat32 index = 0, parent = 0;
  if (!Decimal(first, &index) || index == 0 || index >= KV_SN_SHADE_INDEX_LIMIT) {
    const std::string word = first;
    DropLine();
    return EntryError(0, word.c_str());
  }
  const char *w = Word();
  if (!Decimal(w, &parent) || parent >= KV_SN_SHADE_INDEX_LIMIT) {
    if (w) DropLine();
    return EntryError(index, "PID");
  }
  w = Word();
  if (!w) return EntryError(index, "IDENT");
  const std::string name = w;
  w = Word();
  if (!w) return EntryError(index, "ARG-TYPE");
  KtShaderTableEntry templ{};
  templ.name = const_cast<char *>(name.c_str());
  templ.index = uint16_t(index);
  templ.parent = uint16_t(parent);
  KtShaderTableEntry *e = create_shader_table_entry(t, templ, w, 0);
  if (!e) {
    DropLine();
    return EntryError(index, "ARG-TYPE/ALLOC");
  }
  bool valued = false;
  KtStatus status = KI_STATUS_OK;
  for (w = Word(); w && !KI_FAILED(status); w = Word()) {
    KtInt32 n = 0;
    if (std::strcmp(w, "scale") == 0) {
      if (t->version > KV_SN_SHADE_LAST_SCALE_OPTION) {
        status = EntryError(index, w);
        break;
      }
      e->flags |= KI_SHADER_TABLE_SCALE;
      if (IsArgument(e))
        if (KtShaderTableEntry *s = sn_shade_table_lookup(t, e->parent, KI_SHADER_TABLE_SHADER))
          s->flags |= KI_SHADER_TABLE_SCALE;
    } else if (std::strcmp(w, "enabled") == 0) {
      e->flags &= uint16_t(~KI_SHADER_TABLE_DISABLED);
      sn_shade_forget_hints(t);
    }
    else if (std::strcmp(w, "disabled") == 0) e->flags |= KI_SHADER_TABLE_DISABLED;
    else if (std::strcmp(w, "hidden") == 0) e->flags |= KI_SHADER_TABLE_HIDDEN;
    else if (std::strcmp(w, "ignore") == 0 || std::strcmp(w, "internal") == 0)
      e->flags |= KI_SHADER_TABLE_IGNORE | KI_SHADER_TABLE_DISABLED;
    else if (std::strcmp(w, "invalid") == 0) e->flags |= KI_SHADER_TABLE_INVALID | KI_SHADER_TABLE_DISABLED;
    else if (std::strcmp(w, "obsolete") == 0) e->flags |= KI_SHADER_TABLE_OBSOLETE | KI_SHADER_TABLE_DISABLED;
    else if (ParenOption(w, "level", 5, "LEVEL(", "LEVEL", "LEVEL()", index, &n, &status, false) ||
             ParenOption(w, "class", 5, "LEVEL(", "LEVEL", "LEVEL()", index, &n, &status, false)) {
      if (KI_FAILED(status)) break;
      if (IsArgument(e)) static_cast<KvSnShadeArgEntry *>(e)->level = uint8_t(n);
      else sn_shade_entry_diag(KV_SN_SHADE_WARNING, index, "Option: class not valid");
    } else if (ParenOption(w, "group", 5, "GROUP(", "GROUP", "GROUP()", index, &n, &status, false)) {
      if (KI_FAILED(status)) break;
      if (IsArgument(e)) static_cast<KvSnShadeArgEntry *>(e)->group_id = uint16_t(n & 0xFF);
      else sn_shade_entry_diag(KV_SN_SHADE_WARNING, index, "Option: group not valid");
    } else if (ParenOption(w, "link", 4, "LINK(", "LINK", "LINK()", index, &n, &status, true)) {
      if (KI_FAILED(status)) break;
      if (IsArgument(e)) static_cast<KvSnShadeArgEntry *>(e)->link_id = uint16_t(n & 0xFF);
      else sn_shade_entry_diag(KV_SN_SHADE_WARNING, index, "Option: link not valid");
    } else if (std::strncmp(w, "version", 7) == 0) {
      // A history row: the argument as that version of its shader had it,
      // checked against that version and kept out of name lookups.
      KtNat32 version = 0;
      if (w[7] != '=') {
        status = EntryError(index, "VERSION=");
        break;
      }
      if (!sn_shade_get_nat32_value(w + 8, &version) || version == 0 || (version & KI_VERSION_MARKS)) {
        status = EntryError(index, "VERSION");
        break;
      }
      if (IsArgument(e)) {
        static_cast<KvSnShadeArgEntry *>(e)->version = version;
        e->flags |= KI_SHADER_TABLE_HISTORY;  // disabled once every word is read
      } else {
        sn_shade_entry_diag(KV_SN_SHADE_WARNING, index, "Option: version not valid");
      }
    } else if (std::strncmp(w, "value", 5) == 0) {
      if (w[5] != '=') {
        status = EntryError(index, "VALUE=");
        break;
      }
      if (!sn_shade_set_value(t, e, w + 6)) {
        status = EntryError(index, "VALUE");
        break;
      }
      valued = true;
    } else if (std::strcmp(w, "-") == 0) {
    } else {
      status = EntryError(index, w);
      break;
    }
  }
  if (KI_FAILED(status)) {
    DropLine();
    sn_shade_destroy_entry(t, e);
    return status;
  }
  if (e->flags & KI_SHADER_TABLE_HISTORY) e->flags |= KI_SHADER_TABLE_DISABLED;  // "enabled" cannot undo it
  if ((e->kind & KI_SHADER_TABLE_VALUED) && !valued && !sn_shade_set_value(t, e, "*")) {
    if (!(e->flags & KI_SHADER_TABLE_IGNORE)) {
      if (e->flags & KI_SHADER_TABLE_DISABLED) {
        sn_shade_entry_diag(KV_SN_SHADE_WARNING, index, "Expected value");
      } else {
        sn_shade_destroy_entry(t, e);
        return EntryError(index, "Missing value");
      }
    }
  }
  return sn_shade_add_entry_to_table(t, e, (flags & KV_SN_SHADE_REPLACE) != 0);
}

}  // namespace

bool sn_shade_get_nat32_value(const char *w, KtNat32 *value) noexcept {
  if (!w) return false;
  if (w[0] == '0' && (w[1] == 'b' || w[1] == 'B')) {
    KtNat32 v = 0;
    int digits = 0;
    for (const char *p = w + 2; *p; ++p) {
      if (*p == '-') continue;
      if (*p != '0' && *p != '1') return false;
      if (++digits > 32) return false;
      v = (v << 1) | KtNat32(*p - '0');
    }
    *value = v;
    return true;
  }
  if (std::strncmp(w, "bit", 3) == 0) {
    KtNat32 n = 0;
    if (!CNumber(w + 3, &n) || n > 31) return false;
    *value = KtNat32(1) << n;
    return true;
  }
  return CNumber(w, value);
}

KtStatus sn_shade_read_header(KtShaderTable *t, const char **first_word) noexcept {
  for (;;) {
    const char *w = Word();
    *first_word = w;
    if (!w) return KI_STATUS_OK;
    if (std::strcmp(w, "IDENT") == 0) {
      const char *text = Word();
      if (!text) return EntryError(0, "IDENT");
      KiDeallocate(t->ident);
      t->ident = kv_ss_text_copy(text);
      if (!t->ident) return EntryError(0, "IDENT") | KI_STATUS_NO_MEMORY;
      if (Word()) DropLine();
    } else if (std::strcmp(w, "VERSION") == 0) {
      const char *text = Word();
      KtNat32 v = 0;
      if (!text || !Digits(text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text + 2 : text, 16, &v)) {
        if (text) DropLine();
        return EntryError(0, "VERSION");
      }
      if (Word()) DropLine();
      t->version = v;
      if (KI_FAILED(sn_shade_check_version(t))) return EntryError(0, "VERSION-CHECK");
      const char *text_version = KiVersionString(v);
      sn_shade_issue_diagf(KV_SN_SHADE_MESSAGE, "Version = %s", text_version ? text_version : "");
    } else {
      return KI_STATUS_OK;  // the body's first word
    }
  }
}

KtStatus sn_shade_parse_tables(KtShaderTable *t, const char *path, FILE *file, const char *first_word,
                               KtNat32 flags) noexcept {
  if (file && kv_sn_file_push(KV_SN_FILE_OWNER_SHADER_TABLE, file) != KI_STATUS_OK) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  std::string held = first_word ? first_word : "";
  const char *w = first_word ? held.c_str() : Word();
  for (; w && !KI_FAILED(status); w = Word()) {
    if (std::strcmp(w, "include") == 0) status = Include(t, path);
    else if (std::strcmp(w, "define") == 0) status = Define(t);
    else status = EntryLine(t, w, flags);
  }
  if (file) kv_sn_file_pop(KV_SN_FILE_OWNER_SHADER_TABLE);
  return status;
}
