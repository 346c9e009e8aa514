/*
** Entries of the shader table: making them (from a template, or at run
** time at the next free index), storing and linking them at their index,
** their values, locale names and help strings, destroying them, and the
** ordering of chains (reversal, enumeration values, arguments, shaders by
** locale name). Callers: the text parser, the compiled-table readers and
** the table's shader operations.
**
** Run-time and "define" indices are taken from their counters by skipping
** slots that are already taken; a counter that passes 65535 is used up and
** refuses further entries with an error instead of wrapping onto index 0.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "ki/gstring.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "ki/types.h"
#include "sesman/core/sesman_private.h"
#include "sesman/table/table_private.h"
#include "system/kit/text_copy.h"

namespace {

uint16_t KindOf(const char *keyword, bool *deprecated) {
  *deprecated = false;
  if (!keyword) return 0;
  for (size_t i = 0; i < KiShaderTableEntryKindCount; ++i)
    if (std::strcmp(KiShaderTableEntryKinds[i].keyword, keyword) == 0) return KiShaderTableEntryKinds[i].kind;
  for (size_t i = 0; i < KiShaderTableDeprecatedKindCount; ++i)
    if (std::strcmp(KiShaderTableDeprecatedKind[i].keyword, keyword) == 0) {
      *deprecated = true;
      return KiShaderTableDeprecatedKind[i].kind;
    }
  return 0;
}

KtFreeList ListOf(KtShaderTable *t, uint16_t kind) { return t->lists[size_t(kv_sn_shade_layout(kind))]; }

// Grows the index array in steps of 512 until it covers index.
bool Cover(KtShaderTable *t, KtNat32 index) {
  if (index < t->slot_count) return true;
  KtNat32 slots = t->slot_count;
  while (index >= slots) slots += KV_SN_SHADE_SLOT_STEP;
  auto *grown = static_cast<KtShaderTableEntry **>(KiReallocate(t->slots, slots * sizeof(KtShaderTableEntry *)));
  if (!grown) return false;
  std::fill(grown + t->slot_count, grown + slots, nullptr);
  t->slots = grown;
  t->slot_count = slots;
  return true;
}

bool Taken(const KtShaderTable *t, KtNat32 index) { return index < t->slot_count && t->slots[index]; }

// A message's buffer, left unfilled: the lookup writes what it finds, and a
// compile asks for every shader's locale name.
struct MessageText {
  char *bytes = static_cast<char *>(KiAllocate(KV_SN_MESSAGE_BYTES));
  MessageText() = default;
  MessageText(const MessageText &) = delete;
  MessageText &operator=(const MessageText &) = delete;
  ~MessageText() { KiDeallocate(bytes); }
};

// A text converted into the session's string kind, as a new generic string.
KtGString NewGString(const char *text) {
  if (!text) return nullptr;
  KtGString converted = kv_sn_ascii_convert(text);
  return KvGStringNew(converted ? converted : text);
}

}  // namespace

// The next free index of a counter; false when the range is used up.
bool sn_shade_take_index(KtShaderTable *t, uint16_t &counter, uint16_t *out) noexcept {
  KtNat32 i = counter;
  if (i == 0) return false;  // used up: the counter passed 65535
  while (i < KV_SN_SHADE_INDEX_LIMIT && Taken(t, i)) ++i;
  if (i >= KV_SN_SHADE_INDEX_LIMIT) {
    counter = 0;
    return false;
  }
  *out = uint16_t(i);
  counter = uint16_t(i + 1);  // 0 after 65535: used up
  return true;
}

KtShaderTableEntry *create_shader_table_entry(KtShaderTable *t, const KtShaderTableEntry &templ, const char *keyword,
                                              uint16_t kind) noexcept {
  if (!t || !t->lists[0]) return nullptr;
  if (kind == 0) {
    bool deprecated = false;
    kind = KindOf(keyword, &deprecated);
    if (!kind) return nullptr;
    if (deprecated)
      sn_shade_issue_diagf(KV_SN_SHADE_WARNING,
                           "Reading entry (%u):\n   Shader argument type \"%s\" has been deprecated\n"
                           "   Use \"SH-ARG\" or \"IF-ARG\" instead\n",
                           unsigned(templ.index), keyword);
  }
  if (const KtShaderTableEntry *parent = sn_shade_table_lookup(t, templ.parent, 0)) {
    if (kind == KI_SHADER_TABLE_CLASS) return nullptr;
    if (kind == KI_SHADER_TABLE_SHADER && parent->kind != KI_SHADER_TABLE_CLASS) return nullptr;
    if ((kind & KI_SHADER_TABLE_ARGUMENT) && parent->kind != KI_SHADER_TABLE_SHADER) return nullptr;
  }
  const KvSnShadeLayout layout = kv_sn_shade_layout(kind);
  void *block = KiFreeListAllocate(ListOf(t, kind));
  if (!block) return nullptr;
  std::memset(block, 0, kv_sn_shade_layout_size(layout));
  auto *e = static_cast<KtShaderTableEntry *>(block);
  *e = templ;
  e->name = kv_ss_text_copy(templ.name ? templ.name : "");
  e->locale_name = e->help_string = nullptr;
  if (!e->name) {
    KiFreeListDeallocate(ListOf(t, kind), block);
    return nullptr;
  }
  e->kind = kind;
  if (layout == KvSnShadeLayout::shader) static_cast<KvSnShadeShaderEntry *>(e)->interface_value = 100;
  if (kind == KI_SHADER_TABLE_CLASS || kind == KI_SHADER_TABLE_SHADER || kind == KI_SHADER_TABLE_ENUM_DEF)
    e->flags |= KI_SHADER_TABLE_PENDING;
  return e;
}

KtShaderTableEntry *sn_shade_create_table_entry(KtShaderTable *t, uint16_t parent, uint16_t kind,
                                                const char *name) noexcept {
  uint16_t index = 0;
  if (!sn_shade_take_index(t, t->next_dynamic, &index)) {
    sn_shade_entry_diag(KV_SN_SHADE_ERROR, 0, "Shader table index range exhausted");
    return nullptr;
  }
  KtShaderTableEntry templ{};
  templ.name = const_cast<char *>(name);
  templ.index = index;
  templ.parent = parent;
  KtShaderTableEntry *e = create_shader_table_entry(t, templ, nullptr, kind);
  if (!e) sn_shade_entry_diag(KV_SN_SHADE_ERROR, index, "DYNAMIC ARG-TYPE/ALLOC");
  return e;
}

KtStatus sn_shade_add_entry_to_table(KtShaderTable *t, KtShaderTableEntry *e, bool replace) noexcept {
  if (!Cover(t, e->index)) {
    const KtNat32 index = e->index;
    sn_shade_destroy_entry(t, e);
    sn_shade_entry_diag(KV_SN_SHADE_ERROR, index, "Table realloc failed");
    return KI_STATUS_NO_MEMORY;
  }
  if (KtShaderTableEntry *old = t->slots[e->index]) {
    const KtNat32 index = e->index;
    if (!replace) {
      sn_shade_destroy_entry(t, e);
      return sn_shade_entry_diag(KV_SN_SHADE_ERROR, index, "Duplicate table entry");
    }
    if (old->parent != e->parent) {
      sn_shade_destroy_entry(t, e);
      return sn_shade_entry_diag(KV_SN_SHADE_ERROR, index, "Raplace table entry - parent mismatch");
    }
    e->first_child = old->first_child;
    e->next = old->next;
    sn_shade_forget_hints(t);
    sn_shade_destroy_entry(t, old);
    t->slots[index] = e;  // keeps the old one's place in its chain
    return sn_shade_entry_diag(KV_SN_SHADE_WARNING, index, "Table entry has been replaced");
  }
  t->slots[e->index] = e;
  ++t->entry_count;
  sn_shade_forget_hints(t);
  if (e->parent) {
    KtShaderTableEntry *parent = e->parent != e->index ? sn_shade_table_lookup(t, e->parent, 0) : nullptr;
    if (!parent) return sn_shade_entry_diag(KV_SN_SHADE_ERROR, e->index, "ADD-TO-PARENT");
    e->next = parent->first_child;
    parent->first_child = e->index;
  } else if (e->kind == KI_SHADER_TABLE_CLASS) {
    e->next = t->class_head;
    t->class_head = e->index;
  } else if (e->kind == KI_SHADER_TABLE_ENUM_DEF) {
    e->next = t->enum_head;
    t->enum_head = e->index;
  } else {
    sn_shade_entry_diag(KV_SN_SHADE_ERROR, e->index, "ADD-ENTRY-TO-CLASSES");
    return sn_shade_entry_diag(KV_SN_SHADE_ERROR, e->index, "ADD-TO-PARENT");
  }
  return KI_STATUS_OK;
}

KtStatus sn_shade_set_entry_value(KtShaderTable *t, KtShaderTableEntry *e, KtNat32 value) noexcept {
  (void)t;
  switch (e->kind) {
    case KI_SHADER_TABLE_CLASS:
      if (value == 0) return KI_STATUS_BAD_ARGUMENT;
      static_cast<KvSnShadeClassEntry *>(e)->class_id = value < 32 ? KV_SN_SHADE_CLASS_BASE + value : value;
      return KI_STATUS_OK;
    case KI_SHADER_TABLE_ENUM_VAL: static_cast<KvSnShadeEnumEntry *>(e)->value = value; return KI_STATUS_OK;
    case KI_SHADER_TABLE_ENUM:
    case KI_SHADER_TABLE_BITFIELD:
    case KI_SHADER_TABLE_SH_ARG: {
      KtData &cell = static_cast<KvSnShadeArgEntry *>(e)->value;
      cell = KtData{};
      cell.type = KI_TYPE_ENUM;
      cell.value.n32 = value;
      return KI_STATUS_OK;
    }
    default: sn_shade_entry_diag(KV_SN_SHADE_WARNING, e->index, "Unexpected value"); return KI_STATUS_OK;
  }
}

KtStatus sn_shade_entry_set_locale_name(KtShaderTableEntry *e, const char *text) noexcept {
  if (!text) return KI_STATUS_OK;
  KtGString s = NewGString(text);
  if (!s) return KI_STATUS_NO_MEMORY;
  KvGStringDealloc(e->locale_name);
  e->locale_name = s;
  return KI_STATUS_OK;
}

KtStatus sn_shade_entry_set_help_string(KtShaderTableEntry *e, const char *text) noexcept {
  if (!text) return KI_STATUS_OK;
  KtGString s = NewGString(text);
  if (!s) return KI_STATUS_NO_MEMORY;
  KvGStringDealloc(e->help_string);
  e->help_string = s;
  return KI_STATUS_OK;
}

KtStatus sn_shade_entry_load_locale_name(KtShaderTableEntry *e) noexcept {
  if (e->index < KV_SN_SHADE_LOCALE_LIMIT) {
    MessageText text;
    if (!text.bytes) return KI_STATUS_NO_MEMORY;
    if (kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, KV_SN_SHADE_LOCALE_MESSAGE + e->index, text.bytes,
                             KV_SN_MESSAGE_BYTES) == KI_STATUS_OK) {
      e->locale_name = KvGStringNew(text.bytes);
      return e->locale_name ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    }
    if (e->index < 3000 || e->index > 4000)
      kv_sn_session_output_message(nullptr, "Cannot load locale name for ID=%u\n", unsigned(e->index));
  }
  std::vector<char> capitalised(std::strlen(e->name) + 1);
  KvStringCapitalise(e->name, capitalised.data());
  e->locale_name = NewGString(capitalised.data());
  return e->locale_name ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

void sn_shade_entry_load_help_string(KtShaderTableEntry *e) noexcept {
  if (e->index >= KV_SN_SHADE_LOCALE_LIMIT) return;
  MessageText text;
  if (text.bytes && kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, KV_SN_SHADE_HELP_MESSAGE + e->index, text.bytes,
                                         KV_SN_MESSAGE_BYTES) == KI_STATUS_OK)
    e->help_string = KvGStringNew(text.bytes);
}

void sn_shade_destroy_entry(KtShaderTable *t, KtShaderTableEntry *e) noexcept {
  if (!e) return;
  KiDeallocate(e->name);
  KvGStringDealloc(e->locale_name);
  KvGStringDealloc(e->help_string);
  KiFreeListDeallocate(ListOf(t, e->kind), e);
}

void destroy_string_table(KtShaderTable *t) noexcept {
  for (KtNat32 i = 0; i < t->slot_count; ++i) sn_shade_destroy_entry(t, t->slots[i]);
  KiDeallocate(t->slots);
  KiDeallocate(t->ident);
  t->slots = nullptr;
  t->ident = nullptr;
  t->slot_count = t->entry_count = 0;
  t->class_head = t->enum_head = 0;
  t->enquire_index = 0;
  t->enquire_cache = {};
  sn_shade_forget_hints(t);
}

KtStatus sn_shade_table_reset(KtShaderTable *t, KtNat32 slots) noexcept {
  destroy_string_table(t);
  if (slots == 0) return KI_STATUS_OK;
  if (slots > KV_SN_SHADE_INDEX_LIMIT) return KI_STATUS_BAD_ARGUMENT;
  t->slots = static_cast<KtShaderTableEntry **>(KiAllocate(slots * sizeof(KtShaderTableEntry *)));
  if (!t->slots) return KI_STATUS_NO_MEMORY;
  std::fill(t->slots, t->slots + slots, nullptr);
  t->slot_count = slots;
  return KI_STATUS_OK;
}

KtStatus sn_shade_store_entry(KtShaderTable *t, KtShaderTableEntry *e) noexcept {
  const KtNat32 index = e->index;
  if (index == 0 || index >= t->slot_count || t->slots[index]) {
    sn_shade_destroy_entry(t, e);
    sn_shade_entry_diag(KV_SN_SHADE_ERROR, index, index && index < t->slot_count
                                                      ? "Duplicate table entry"
                                                      : "Stored entry index beyond the table size");
    return KI_STATUS_FAIL;
  }
  t->slots[index] = e;
  ++t->entry_count;
  sn_shade_forget_hints(t);
  return KI_STATUS_OK;
}

size_t sn_shade_stored_extra(uint16_t kind) noexcept {
  if (kind == KI_SHADER_TABLE_SHADER || kind == KI_SHADER_TABLE_CLASS || kind == KI_SHADER_TABLE_ENUM_VAL) return 1;
  if (kind & KI_SHADER_TABLE_ARGUMENT) return kind == KI_SHADER_TABLE_ENUM || kind == KI_SHADER_TABLE_BITFIELD ? 3 : 2;
  return 0;
}

KtStatus sn_shade_store_words(KtShaderTable *t, KvSnShadeStoredEntry &w) noexcept {
  char *name = w.name;
  w.name = nullptr;
  const uint16_t kind = uint16_t(w.kind_flags >> 16);
  if (kind == 0) {  // no entry
    KiDeallocate(name);
    return KI_STATUS_OK;
  }
  // Made directly, not through the parent rules: parents may follow their
  // children in index order.
  const KvSnShadeLayout layout = kv_sn_shade_layout(kind);
  void *block = KiFreeListAllocate(t->lists[size_t(layout)]);
  if (!block) {
    KiDeallocate(name);
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(block, 0, kv_sn_shade_layout_size(layout));
  auto *e = static_cast<KtShaderTableEntry *>(block);
  e->name = name;
  e->index = uint16_t(w.ids & 0xFFFF), e->parent = uint16_t(w.ids >> 16);
  e->kind = kind, e->flags = uint16_t(w.kind_flags & 0xFFFF);
  e->first_child = uint16_t(w.links >> 16), e->next = uint16_t(w.links & 0xFFFF);
  switch (layout) {
    case KvSnShadeLayout::shader: {
      auto *s = static_cast<KvSnShadeShaderEntry *>(e);
      s->reserved = uint8_t(w.extra[0]);
      s->interface_value = 100;
      break;
    }
    case KvSnShadeLayout::class_entry:
      static_cast<KvSnShadeClassEntry *>(e)->class_id = w.extra[0] < 32 ? KV_SN_SHADE_CLASS_BASE + w.extra[0] : w.extra[0];
      break;
    case KvSnShadeLayout::enumeration:
      if (kind == KI_SHADER_TABLE_ENUM_VAL) static_cast<KvSnShadeEnumEntry *>(e)->value = w.extra[0];
      break;
    case KvSnShadeLayout::argument: {
      auto *a = static_cast<KvSnShadeArgEntry *>(e);
      a->link_id = uint16_t(w.extra[0] >> 16), a->group_id = uint16_t(w.extra[0] & 0xFFFF);
      a->level = uint8_t(w.extra[1] >> 16), a->style = uint8_t(w.extra[1] >> 8), a->order = uint8_t(w.extra[1]);
      if (kind == KI_SHADER_TABLE_ENUM || kind == KI_SHADER_TABLE_BITFIELD)
        a->value.type = KI_TYPE_NAT32, a->value.value.n32 = w.extra[2];  // read back as NAT32
      break;
    }
  }
  return sn_shade_store_entry(t, e);
}

KtStatus sn_shade_check_chains(KtShaderTable *t) noexcept {
  std::vector<bool> linked(t->slot_count, false);
  // Walks one chain; false when it meets an entry some chain holds already.
  auto walk = [&](uint16_t first) {
    for (KtShaderTableEntry *e = sn_shade_table_lookup(t, first, 0); e; e = sn_shade_table_lookup(t, e->next, 0)) {
      if (linked[e->index]) return false;
      linked[e->index] = true;
    }
    return true;
  };
  bool sound = walk(t->class_head) && walk(t->enum_head);
  for (KtNat32 i = 1; sound && i < t->slot_count; ++i)
    if (t->slots[i]) sound = walk(t->slots[i]->first_child);
  if (sound) return KI_STATUS_OK;
  return sn_shade_issue_diag(KV_SN_SHADE_ERROR, "Shader table chains are corrupt\n");
}

// ---- ordering ----

KtStatus sn_shade_reverse_entries(KtShaderTable *t, uint16_t *first) noexcept {
  sn_shade_forget_hints(t);
  KtShaderTableEntry *e = sn_shade_table_lookup(t, *first, 0);
  if (!e) return *first ? KI_STATUS_BAD_ARGUMENT | KI_STATUS_INVALID : KI_STATUS_OK;
  uint16_t previous = 0;
  while (e) {
    const uint16_t next = e->next;
    e->next = previous;
    previous = e->index;
    if (next == 0) break;
    e = sn_shade_table_lookup(t, next, 0);
    if (!e) {
      *first = previous;
      return KI_STATUS_INVALID;
    }
  }
  *first = previous;
  return KI_STATUS_OK;
}

KtStatus sn_shade_order_enums(KtShaderTable *t) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtShaderTableEntry *d = sn_shade_table_lookup(t, t->enum_head, 0); d; d = sn_shade_table_lookup(t, d->next, 0))
    if (d->kind == KI_SHADER_TABLE_ENUM_DEF && (d->flags & KI_SHADER_TABLE_PENDING)) {
      status |= sn_shade_reverse_entries(t, &d->first_child);
      d->flags &= uint16_t(~KI_SHADER_TABLE_PENDING);
    }
  return status;
}

KtStatus sn_shade_order_shader_args(KtShaderTable *t, KtShaderTableEntry *shader) noexcept {
  return sn_shade_reverse_entries(t, &shader->first_child);
}

KtStatus sn_shade_order_shaders_and_args(KtShaderTable *t, bool with_args) noexcept {
  if (!t->class_head) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  std::vector<KtShaderTableEntry *> shaders;  // no limit on a class's shaders
  for (KtShaderTableEntry *c = sn_shade_table_lookup(t, t->class_head, 0); c; c = sn_shade_table_lookup(t, c->next, 0)) {
    shaders.clear();
    for (KtShaderTableEntry *s = sn_shade_table_lookup(t, c->first_child, 0); s; s = sn_shade_table_lookup(t, s->next, 0)) {
      if (!s->locale_name) status |= sn_shade_entry_load_locale_name(s);
      if (with_args) status |= sn_shade_order_shader_args(t, s);
      shaders.push_back(s);
    }
    if (shaders.size() < 2) continue;
    std::stable_sort(shaders.begin(), shaders.end(), [](const KtShaderTableEntry *a, const KtShaderTableEntry *b) {
      return KvGStringCompare(a->locale_name ? a->locale_name : "", b->locale_name ? b->locale_name : "",
                              -1) < 0;
    });
    c->first_child = shaders.front()->index;
    for (size_t i = 0; i < shaders.size(); ++i)
      shaders[i]->next = i + 1 < shaders.size() ? shaders[i + 1]->index : 0;
  }
  return status;
}
