// Message-id names and standard names. A name that opens with the
// character of code 1 stands for a message instead of holding a text:
// digits name a message of the main catalogue, "u" and digits a user
// message (0xE000 + n), "f", a catalogue name, code 1 and digits a message
// of a named catalogue; what follows the digits is the rest of the name.
// The standard names let an English built-in name and its translation
// count as the same name.
//
// The catalogue name of a parsed name lands in a buffer of the calling
// thread, so threads resolving names never share it. The table of standard
// names is filled at the first update after each load of the main
// catalogue (so translations follow the locale) and only read otherwise.
#include <cstring>

#include "ki/entity_core.h"
#include "ki/sesman_strings.h"
#include "ki/status.h"
#include "sesman/core/sesman_messages.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/sesman_strings.h"

namespace {

constexpr KtInt32 kMarker = 1;
constexpr KtNat32 kTypeIndices = 30;      // ids below are entity type indices
constexpr KtNat32 kTypeTranslations = 3100;
constexpr KtNat32 kFirstTypeEntry = 16;   // entries 16-44 are the types 1-29
constexpr KtNat32 kTextEntries = 15;      // entries 0-14 hold texts
constexpr size_t kStdNameCharacters = 512;
constexpr size_t kCatalogueName = 256;

struct Entry {
  const char *text;
  KtNat32 id;
};
constexpr Entry kTexts[kTextEntries] = {
    {"Pre-defined", 1000},
    {"Materials", 3},
    {"Light Studios", 6},
    {"render style", 17},
    {"Current", 990},
    {"Pre-defined Archives", 991},
    {"$Current scene", 993},
    {"$Current light studio", 994},
    {"$Current scenery", 995},
    {"$Current primitive attributes", 996},
    {"$Colour", 960},
    {"$Reflectance", 961},
    {"$Transparency", 962},
    {"$Displacement", 963},
    {"$Texture-space", 964},
};

thread_local char catalogue_name[kCatalogueName];

KtSnMessages *mn_slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KtSnMessages *>(v->msgs) : nullptr;
}

const KtGStringFuncs *mn_table() noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  return t ? t : KvGStringGetFuncs(KI_GSTRING_ASCII);
}

bool mn_equal(const KtGStringFuncs *t, KtConstGString a, KtConstGString b) noexcept {
  return a && b && t->are_equal(a, b);
}

// A heap copy of an ASCII text in the current encoding.
KtGString mn_copy(const KtGStringFuncs *t, const char *ascii) noexcept {
  KtGString converted = kv_sn_ascii_convert(ascii);
  return converted ? t->new_string(converted) : nullptr;
}

// Whether x is a translation of entry e (an entry naming a type index
// stands for that type's entry).
bool sn_msg_string_is_translation(const KtGStringFuncs *t, const KtSnMessages *m, const KtStandardName &e,
                       KtConstGString x) noexcept {
  if (e.id < kTypeIndices) {
    const KtStandardName &type = m->names[kFirstTypeEntry + e.id - 1];
    return mn_equal(t, x, type.name) || mn_equal(t, x, type.translation);
  }
  return mn_equal(t, x, e.translation);
}

}  // namespace

void kv_sn_messages_names_reset(KtSnMessages *m) noexcept {
  for (KtNat32 i = 0; i < KV_SN_STANDARD_NAMES; ++i) {
    m->names[i] = {};
    if (i < kTextEntries) m->names[i] = {kTexts[i].text, kTexts[i].id, nullptr, nullptr};
    else if (i >= kFirstTypeEntry) m->names[i].id = i - kFirstTypeEntry + 1;
  }
  m->names_filled = false;
}

KtStatus kv_sn_messages_names_fill(KtSnMessages *m) noexcept {
  if (m->names_filled) return KI_STATUS_OK;
  const KtGStringFuncs *t = mn_table();
  char text[KV_SN_MESSAGE_BYTES];
  for (KtStandardName &e : m->names) {
    const char *source = e.text;
    bool type_entry = !source && e.id != 0;
    if (type_entry) source = kv_sn_entity_type_get_name(e.id);
    if (!source) continue;
    if (!(e.name = mn_copy(t, source))) return KI_STATUS_NO_MEMORY;
    KtNat32 translation = type_entry ? kTypeTranslations + e.id : e.id >= kTypeIndices ? e.id : 0;
    if (translation && kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, translation + KV_SN_MESSAGE_NAMES, text,
                                            sizeof text) == KI_STATUS_OK) {
      if (!(e.translation = t->new_string(text))) return KI_STATUS_NO_MEMORY;
    }
  }
  m->names_filled = true;
  return KI_STATUS_OK;
}

void kv_sn_messages_names_free(KtSnMessages *m) noexcept {
  const KtGStringFuncs *t = mn_table();
  for (KtStandardName &e : m->names) {
    if (e.name) t->dealloc(e.name);
    if (e.translation) t->dealloc(e.translation);
  }
  kv_sn_messages_names_reset(m);
}

extern "C" {

KtStatus kv_sn_messages_make_name(uintptr_t catalogue, KtNat32 id, char *out, size_t size) noexcept {
  if (catalogue == KV_SN_CATALOGUE_NONE || !out) return KI_STATUS_BAD_ARGUMENT;
  if (catalogue != KV_SN_CATALOGUE_MAIN)
    return kv_sn_string_sprintf(out, size, "%cf%s%c%u", kMarker, reinterpret_cast<const char *>(catalogue),
                                kMarker, id);
  if (id >= KV_SN_MESSAGE_USER) return kv_sn_string_sprintf(out, size, "%cu%u", kMarker, id - KV_SN_MESSAGE_USER);
  return kv_sn_string_sprintf(out, size, "%c%u", kMarker, id);
}

const char *kv_sn_messages_get_std_name(KtNat32 id) noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t) return nullptr;
  size_t size = kStdNameCharacters * (t->unit_size ? t->unit_size : KI_UTF8_MAX_BYTES);
  auto *name = static_cast<char *>(kv_sn_string_get_temp(size));
  if (!name || KI_FAILED(kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, id, name, size))) return nullptr;
  return name;
}

KtNat32 kv_sn_messages_get_name_id(const char *name, uintptr_t *catalogue, const char **rest) noexcept {
  const KtGStringFuncs *t = mn_table();
  if (catalogue) *catalogue = KV_SN_CATALOGUE_MAIN;
  if (rest) *rest = nullptr;
  if (!name || t->get_char(name) != kMarker) return 0;
  KtConstGString p = t->offset(name, 1);
  KtNat32 base = 0;
  uintptr_t from = KV_SN_CATALOGUE_MAIN;
  if (t->get_char(p) == 'u') {
    base = KV_SN_MESSAGE_USER;
    p = t->offset(p, 1);
  } else if (t->get_char(p) == 'f') {
    KtConstGString first = t->offset(p, 1);
    for (p = first; t->get_char(p) && t->get_char(p) != kMarker;) p = t->offset(p, 1);
    if (!t->get_char(p)) return 0;
    size_t bytes = static_cast<size_t>(p - first);
    size_t unit = t->encoding == KI_GSTRING_WIDE ? sizeof(KtWChar) : 1;
    if (bytes + unit > sizeof catalogue_name) return 0;  // no catalogue has so long a name
    std::memcpy(catalogue_name, first, bytes);
    std::memset(catalogue_name + bytes, 0, unit);
    from = reinterpret_cast<uintptr_t>(catalogue_name);
    p = t->offset(p, 1);
  }
  KtNat32 id = 0;
  bool digits = false;
  for (KtInt32 c; (c = t->get_char(p)) >= '0' && c <= '9'; p = t->offset(p, 1)) {
    id = id * 10 + static_cast<KtNat32>(c - '0');
    digits = true;
  }
  if (!digits) return 0;
  id += base;
  if (id == 0) return 0;
  if (catalogue) *catalogue = from;
  if (rest && t->get_char(p)) *rest = p;
  return id;
}

KtInt32 kv_sn_msg_strings_are_equal(const char *a, const char *b) noexcept {
  const KtSnMessages *m = mn_slot();
  if (!m || !m->names_filled || !a || !b) return 0;
  const KtGStringFuncs *t = mn_table();
  for (KtNat32 i = 0; i < kTextEntries; ++i) {
    const KtStandardName &e = m->names[i];
    if (mn_equal(t, e.name, a)) return sn_msg_string_is_translation(t, m, e, b) ? 1 : 0;
    if (mn_equal(t, e.name, b)) return sn_msg_string_is_translation(t, m, e, a) ? 1 : 0;
  }
  for (KtNat32 i = kTextEntries; i < KV_SN_STANDARD_NAMES; ++i) {
    const KtStandardName &e = m->names[i];
    if (!e.name || !e.translation) continue;
    if (mn_equal(t, e.name, a)) return mn_equal(t, b, e.translation) ? 1 : 0;
    if (mn_equal(t, e.name, b)) return mn_equal(t, a, e.translation) ? 1 : 0;
  }
  return 0;
}

}  // extern "C"
