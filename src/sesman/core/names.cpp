/*
** Entity names: resolving a name to its text, matching against patterns
** with wildcards, splitting off a " (N)" version, printable copies and the
** components of entity paths. Character work goes through the current
** string table, so every encoding matches alike.
**
** Every text lands in a buffer of stated size and is cut to fit: names
** come from files, with no bound on their length. The ring of printable
** names belongs to its thread. The wildcard walk never goes back: a star
** takes the first occurrence of the character after it, so "*ab" does not
** match "aab" (searches and scripts rely on exactly this). A message-id
** name whose message is not at hand resolves to its fallback text.
*/
#include <cstring>

#include "ki/sesman_messages.h"
#include "ki/status.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/sesman_strings.h"

namespace {

constexpr KtInt32 kNameIdMarker = 1;
constexpr KtNat32 kPrintableNames = 10;
constexpr const char *kUnknownNameId = "Unknown entity name-ID (%u)";

struct PrintableRing {
  char text[kPrintableNames][KI_SESMAN_NAME_BUFFER];
  KtNat32 next = 0;
};
thread_local PrintableRing printable_ring;

const KtGStringFuncs *nm_table() noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  return t ? t : KvGStringGetFuncs(KI_GSTRING_ASCII);
}

KtInt32 nm_get(const KtGStringFuncs *t, KtConstGString p) noexcept { return t->get_char(p); }
KtConstGString nm_next(const KtGStringFuncs *t, KtConstGString p) noexcept { return t->offset(p, 1); }

bool nm_is_name_id(const KtGStringFuncs *t, KtConstGString name) noexcept {
  return name && nm_get(t, name) == kNameIdMarker;
}

// The plain walk of a pattern over a name (no message-id names).
bool nm_wildcard(const KtGStringFuncs *t, KtConstGString n, KtConstGString p) noexcept {
  for (KtInt32 c; (c = nm_get(t, p)) != 0 && nm_get(t, n) != 0;) {
    if (c == '*') {
      while (nm_get(t, p) == '*') p = nm_next(t, p);
      c = nm_get(t, p);
      if (c == 0) return true;
      if (c == '?') {
        p = nm_next(t, p);
        n = nm_next(t, n);
        continue;
      }
      if (c == '\\' && nm_get(t, nm_next(t, p)) != 0) {
        p = nm_next(t, p);
        c = nm_get(t, p);
      }
      while (nm_get(t, n) != 0 && nm_get(t, n) != c) n = nm_next(t, n);
      if (nm_get(t, n) == 0) return false;
    } else if (c == '\\') {
      p = nm_next(t, p);
      if (nm_get(t, p) == 0 || nm_get(t, p) != nm_get(t, n)) return false;
    } else if (c != '?' && c != nm_get(t, n)) {
      return false;
    }
    p = nm_next(t, p);
    n = nm_next(t, n);
  }
  if (nm_get(t, p) == 0) return nm_get(t, n) == 0;
  while (nm_get(t, p) == '*') p = nm_next(t, p);
  return nm_get(t, p) == 0;
}

}  // namespace

KtStatus kv_sn_name_resolve(KtConstGString name, KtGString out, size_t size) noexcept {
  const KtGStringFuncs *t = nm_table();
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  if (!name) {
    KtConstGString null_text = kv_sn_string_get_special(KI_SESMAN_SPECIAL_NULL);
    if (!null_text) return KI_STATUS_NO_MEMORY;
    return kv_sn_string_copy_bounded(t, out, size, null_text);
  }
  if (!nm_is_name_id(t, name)) return kv_sn_string_copy_bounded(t, out, size, name);
  uintptr_t catalogue = KV_SN_CATALOGUE_MAIN;
  const char *rest = nullptr;
  KtNat32 id = kv_sn_messages_get_name_id(name, &catalogue, &rest);
  KtNat32 key = catalogue == KV_SN_CATALOGUE_MAIN && id < KV_SN_MESSAGE_USER ? id + KV_SN_MESSAGE_NAMES : id;
  if (id && kv_sn_message_lookup(catalogue, key, out, size) == KI_STATUS_OK) {
    if (!rest) return KI_STATUS_OK;
    KtInt32 bytes = 0;
    t->size(out, &bytes);
    size_t used = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    return used < size ? kv_sn_string_copy_bounded(t, out + used, size - used, rest) : KI_STATUS_OK;
  }
  // The catalogue's own wording of an unknown name, else the built-in one.
  char format[KI_SESMAN_NAME_BUFFER];
  if (kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, KV_SN_MESSAGE_NAMES, format, sizeof format) == KI_STATUS_OK)
    return kv_sn_string_ext_sprintf(out, size, format, id);
  return kv_sn_string_sprintf(out, size, kUnknownNameId, id);
}

KtInt32 kv_sn_entity_name_matches(KtConstGString name, KtConstGString pattern, KtNat32 flags) noexcept {
  const KtGStringFuncs *t = nm_table();
  if (!t || !name || !pattern) return 0;
  char name_text[KI_SESMAN_NAME_BUFFER], pattern_text[KI_SESMAN_NAME_BUFFER];
  if (!(flags & KI_SESMAN_MATCH_AS_STORED)) {
    bool name_id = nm_is_name_id(t, name), pattern_id = nm_is_name_id(t, pattern);
    if (pattern_id && !name_id) {
      if (KI_FAILED(kv_sn_name_resolve(pattern, pattern_text, sizeof pattern_text))) return 0;
      pattern = pattern_text;
    } else if (name_id && !pattern_id) {
      if (KI_FAILED(kv_sn_name_resolve(name, name_text, sizeof name_text))) return 0;
      name = name_text;
    }
  }
  if (flags & KI_SESMAN_MATCH_EXACT) {
    if (t->are_equal(name, pattern)) return 1;
    bool both_ids = nm_is_name_id(t, name) && nm_is_name_id(t, pattern);
    return !both_ids && kv_sn_msg_strings_are_equal(name, pattern) ? 1 : 0;
  }
  return nm_wildcard(t, name, pattern) ? 1 : 0;
}

KtNat32 kv_sn_name_base_version(KtConstGString name, KtGString out, size_t size) noexcept {
  const KtGStringFuncs *t = nm_table();
  if (!t || !name || !out || kv_sn_string_copy_bounded(t, out, size, name) != 0) return 0;
  KtInt32 n = t->size(out, nullptr);
  if (n < 5) return 0;
  KtConstGString close = t->offset(out, n - 1);
  if (nm_get(t, close) != ')') return 0;
  KtInt32 digits = 0;
  KtConstGString open = t->offset(close, -1);
  while (digits < n - 3 && nm_get(t, open) >= '0' && nm_get(t, open) <= '9') {
    open = t->offset(open, -1);
    ++digits;
  }
  KtConstGString blank = t->offset(open, -1);
  if (nm_get(t, open) != '(' || nm_get(t, blank) != ' ') return 0;
  KtConstGString first = nm_next(t, open);
  if (digits > 0 && nm_get(t, first) == '0') return 0;
  KtNat32 version = 0;
  for (KtConstGString d = first; d != close; d = nm_next(t, d))
    version = version * 10 + static_cast<KtNat32>(nm_get(t, d) - '0');
  t->set_char(const_cast<KtGString>(blank), 0);
  return version;
}

KtConstGString kv_sn_name_for_output(KtConstGString name) noexcept {
  if (!name) return "<null>";
  PrintableRing &ring = printable_ring;
  char *text = ring.text[ring.next];
  ring.next = (ring.next + 1) % kPrintableNames;
  const KtGStringFuncs *t = nm_table();
  if (!t || t->is_null(name) || KI_FAILED(kv_sn_name_resolve(name, text, KI_SESMAN_NAME_BUFFER)))
    std::strcpy(text, "<unknown>");
  return text;
}

KtStatus kv_sn_path_prepend(char *area, size_t size, size_t *start, KtConstGString component) noexcept {
  if (!area || !start || !component || *start > size) return KI_STATUS_BAD_ARGUMENT;
  size_t length = std::strlen(component);
  bool quoted = std::strchr(component, '/') != nullptr;
  size_t need = 1 + length + (quoted ? 2 : 0);
  if (need > *start) return KI_STATUS_INVALID;
  char *p = area + *start - need;
  *p++ = '/';
  if (quoted) *p++ = '\'';
  std::memcpy(p, component, length);
  if (quoted) p[length] = '\'';
  *start -= need;
  return 0;
}
