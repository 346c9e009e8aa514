/*
** User-data lists: the block of entries an item owns, its lookups (size,
** leading named entries, names, a name), its changes (resize, set, delete),
** deep copies, and the shared table of names that a listing fills.
**
** A list never holds zero entries: deleting the last one frees the block.
** A change that cannot get memory leaves the list as it was. Texts given as
** KtString values are copied into generic strings of the entry; other
** values are kept as given, unless an archive read made them (then the
** entry owns them, marked in the value's reserved word).
**
** Runs on the caller's thread inside the interface guard.
*/
#include <cstdint>
#include <cstring>

#include "ki/data.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/core/userdata/user_data.h"
#include "system/kit/cells.h"

namespace {

using Entry = KvSnUserDataEntry;

uintptr_t key_of(const void *key) noexcept { return reinterpret_cast<uintptr_t>(key); }
bool is_name(const void *key) noexcept { return key_of(key) > KI_USER_DATA_NAMES; }

Entry *head(void *list) noexcept { return static_cast<Entry *>(list); }
const Entry *head(const void *list) noexcept { return static_cast<const Entry *>(list); }
KtNat32 size_of(const void *list) noexcept { return list ? head(list)->value.value.n32 : 0; }
Entry *entries(void *list) noexcept { return head(list) + 1; }
const Entry *entries(const void *list) noexcept { return head(list) + 1; }

char *copy_text(const char *text) noexcept {
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// A block of n entries, all empty, or null.
void *block_new(KtNat32 n) noexcept {
  auto *block = static_cast<Entry *>(KiAllocate((size_t(n) + 1) * sizeof(Entry)));
  if (!block) return nullptr;
  std::memset(block, 0, (size_t(n) + 1) * sizeof(Entry));
  block->value = kv_cell_nat32(n);
  return block;
}

// The list grown to n entries (the new ones empty), or null with the list
// left as it was.
void *block_grow(void *list, KtNat32 n) noexcept {
  const KtNat32 old = size_of(list);
  auto *block = static_cast<Entry *>(KiReallocate(list, (size_t(n) + 1) * sizeof(Entry)));
  if (!block) return nullptr;
  std::memset(block + 1 + old, 0, size_t(n - old) * sizeof(Entry));
  block->value = kv_cell_nat32(n);
  return block;
}

void release_value(KtData &value) noexcept {
  if (value.type == KI_TYPE_STRING && value.value.str) {
    if (const KtGStringFuncs *t = kv_sn_string_funcs()) t->dealloc(const_cast<char *>(value.value.str));
  } else if (value.reserved == KV_SN_USER_DATA_OWNED) {
    if (value.type == KI_TYPE_GENERIC_PTR)
      KiImageDestroy(static_cast<KtImage *>(value.value.ptr));
    else
      KcTagAttrValue::FreePayload(&value);
  }
  value = KtData{};
}

// The value an entry keeps for the caller's: a string becomes a generic
// string of the entry (null when it cannot be made), anything else is
// kept as it is and not owned.
bool hold_value(const KtData &given, KtData &held) noexcept {
  held = given;
  held.reserved = 0;
  if (given.type != KI_TYPE_STRING || !given.value.str) return true;
  const KtGStringFuncs *t = kv_sn_string_funcs();
  KtGString copy = t ? t->new_string(given.value.str) : nullptr;
  held.value.str = copy;
  return copy != nullptr;
}

// A deep copy of a held value, owned as the original is.
bool copy_value(const KtData &from, KtData &to) noexcept {
  if (from.reserved != KV_SN_USER_DATA_OWNED) return hold_value(from, to);
  to = from;
  if (from.type == KI_TYPE_GENERIC_PTR) {
    KtImage *image = nullptr;
    if (KI_FAILED(KiImageDup(static_cast<KtImage *>(from.value.ptr), &image))) return false;
    to.value.ptr = image;
    return true;
  }
  // An owned array: the archive's value records know how to copy their payload.
  KcTagAttrValue original(0, &from, 1);
  KcTagAttrValue dup(original);
  original.SetOwned(0);
  if (!dup.IsValid()) {
    dup.SetOwned(0);
    return false;
  }
  to = *dup.GetData();
  to.reserved = KV_SN_USER_DATA_OWNED;
  dup.SetOwned(0);
  return true;
}

Entry *find(void *list, const char *name, bool inherited) noexcept {
  Entry *e = list ? entries(list) : nullptr;
  for (KtNat32 k = 0; k < size_of(list); ++k)
    if (e[k].name && std::strcmp(e[k].name, name) == 0) return !inherited || (e[k].flags & KI_USER_DATA_INHERIT) ? &e[k] : nullptr;
  return nullptr;
}

// ---- the name table ----

void table_clear(KvSnUdataSlot *s) noexcept { s->count = 0; }

// The name as the table keeps it: cut to 31 characters, never inside one.
void cut_name(const char *name, char out[KV_SN_USER_DATA_SLOT]) noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t || kv_sn_string_copy_bounded(t, out, KV_SN_USER_DATA_SLOT, name) != KI_STATUS_OK)
    kv_sn_copy_cut(out, name, KV_SN_USER_DATA_SLOT);
}

bool table_has(const KvSnUdataSlot *s, const char *name) noexcept {
  char cut[KV_SN_USER_DATA_SLOT];
  cut_name(name, cut);
  for (size_t k = 0; k < s->count; ++k)
    if (std::strcmp(s->names[k], cut) == 0) return true;
  return false;
}

KtStatus table_add(KvSnUdataSlot *s, const char *name) noexcept {
  if (s->count == s->block_count * KV_SN_USER_DATA_BLOCK) {
    auto **blocks = static_cast<char **>(KiReallocate(s->blocks, (s->block_count + 1) * sizeof(char *)));
    if (!blocks) return KI_STATUS_NO_MEMORY;
    s->blocks = blocks;
    char *block = static_cast<char *>(KiAllocate(KV_SN_USER_DATA_BLOCK * KV_SN_USER_DATA_SLOT));
    if (!block) return KI_STATUS_NO_MEMORY;
    s->blocks[s->block_count++] = block;
  }
  if (s->count == s->names_capacity) {
    const size_t capacity = s->block_count * KV_SN_USER_DATA_BLOCK;
    auto **names = static_cast<char **>(KiReallocate(s->names, capacity * sizeof(char *)));
    if (!names) return KI_STATUS_NO_MEMORY;
    s->names = names;
    s->names_capacity = capacity;
  }
  char *slot = s->blocks[s->count / KV_SN_USER_DATA_BLOCK] + (s->count % KV_SN_USER_DATA_BLOCK) * KV_SN_USER_DATA_SLOT;
  cut_name(name, slot);
  s->names[s->count++] = slot;
  return KI_STATUS_OK;
}

KtData table_value(const KvSnUdataSlot *s) noexcept {
  return kv_cell_array(KI_TYPE_GENERIC_PTR_ARRAY, KtNat32(s->count), s->count ? s->names : nullptr);
}

KtStatus list_names(const void *list, KtNat32 flags, KtData *out) noexcept {
  KvSnUdataSlot *s = kv_sn_udata();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  const bool inherited = flags & KI_USER_DATA_INHERIT;
  if (!inherited) table_clear(s);
  KtStatus status = KI_STATUS_OK;
  const Entry *e = list ? entries(list) : nullptr;
  for (KtNat32 k = 0; k < size_of(list) && status == KI_STATUS_OK; ++k) {
    if (!e[k].name) continue;
    constexpr KtNat32 kMatch = KI_USER_DATA_INHERIT | KI_USER_DATA_MARKED;
    if (inherited && ((e[k].flags & kMatch) != (flags & kMatch) || table_has(s, e[k].name))) continue;
    status = table_add(s, e[k].name);
  }
  // An ancestor without a list leaves the names found so far standing.
  *out = table_value(s);
  return status;
}

// Keys 0 and 1 on a list: the new size, or deletion.
KtStatus resize(void **list, const KtData *value) noexcept {
  if (!value || (value->type == KI_TYPE_NAT32 && value->value.n32 == 0)) {
    kv_sn_user_data_destroy(*list);
    *list = nullptr;
    return KI_STATUS_OK;
  }
  if (value->type != KI_TYPE_NAT32 || value->value.n32 < size_of(*list)) return KI_STATUS_BAD_ARGUMENT;
  if (value->value.n32 == size_of(*list)) return KI_STATUS_OK;
  void *grown = block_grow(*list, value->value.n32);
  if (!grown) return KI_STATUS_NO_MEMORY;
  *list = grown;
  return KI_STATUS_OK;
}

KtStatus remove(void **list, const char *name) noexcept {
  Entry *e = find(*list, name, false);
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_user_data_entry_release(e);
  const KtNat32 n = size_of(*list);
  Entry *end = entries(*list) + n;
  std::memmove(e, e + 1, size_t(end - e - 1) * sizeof(Entry));
  if (n == 1) {
    KiDeallocate(*list);
    *list = nullptr;
  } else {
    head(*list)->value.value.n32 = n - 1;
  }
  return KI_STATUS_OK;
}

// Stores a prepared entry (name and value held already) in the entry of
// that name, the first empty one or a new last one.
KtStatus store(void **list, Entry &ready) noexcept {
  if (Entry *same = *list ? find(*list, ready.name, false) : nullptr) {
    release_value(same->value);
    same->value = ready.value;
    KiDeallocate(ready.name);
    if (ready.unknown) KvKVADestroyUnknownData(ready.unknown);
    return KI_STATUS_OK;
  }
  Entry *e = *list ? entries(*list) : nullptr;
  for (KtNat32 k = 0; k < size_of(*list); ++k)
    if (!e[k].name) {
      e[k] = ready;
      return KI_STATUS_OK;
    }
  void *grown = *list ? block_grow(*list, size_of(*list) + 1) : block_new(1);
  if (!grown) return KI_STATUS_NO_MEMORY;
  *list = grown;
  entries(grown)[size_of(grown) - 1] = ready;
  return KI_STATUS_OK;
}

}  // namespace

void kv_sn_user_data_entry_release(KvSnUserDataEntry *entry) noexcept {
  KiDeallocate(entry->name);
  release_value(entry->value);
  if (entry->unknown) KvKVADestroyUnknownData(entry->unknown);
  *entry = KvSnUserDataEntry{};
}

void kv_sn_user_data_destroy(void *list) noexcept {
  if (!list) return;
  for (KtNat32 k = 0; k < size_of(list); ++k) kv_sn_user_data_entry_release(&entries(list)[k]);
  KiDeallocate(list);
}

KtStatus kv_sn_user_data_get_value(const void *list, const void *key, KtNat32 flags, KtData *value) noexcept {
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  switch (key_of(key)) {
    case KI_USER_DATA_SIZE:
      *value = kv_cell_nat32(size_of(list));
      return KI_STATUS_OK;
    case KI_USER_DATA_NAMED: {
      KtNat32 k = 0;
      while (k < size_of(list) && entries(list)[k].name) ++k;
      *value = kv_cell_nat32(k);
      return KI_STATUS_OK;
    }
    case KI_USER_DATA_NAMES:
      return list_names(list, flags, value);
    default:
      break;
  }
  const Entry *e = find(const_cast<void *>(list), static_cast<const char *>(key), flags & KI_USER_DATA_INHERIT);
  if (!e) return KI_STATUS_FAIL;
  *value = e->value;
  value->reserved = 0;
  return KI_STATUS_OK;
}

KtStatus kv_sn_user_data_set_value(void **list, const void *key, KtNat32 flags, const KtData *value) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  if (!is_name(key)) {
    if (key_of(key) == KI_USER_DATA_NAMES) return KI_STATUS_BAD_ARGUMENT;
    if (*list) return resize(list, value);
    if (!value || value->type != KI_TYPE_NAT32 || value->value.n32 == 0) return KI_STATUS_BAD_ARGUMENT;
    *list = block_new(value->value.n32);
    return *list ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  }
  const char *name = static_cast<const char *>(key);
  if (!value) return *list ? remove(list, name) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  Entry ready{copy_text(name), {}, flags, nullptr};
  if (!ready.name) return KI_STATUS_NO_MEMORY;
  if (!hold_value(*value, ready.value)) {
    KiDeallocate(ready.name);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus status = store(list, ready);
  if (KI_FAILED(status)) kv_sn_user_data_entry_release(&ready);
  return status;
}

KtStatus kv_sn_user_data_take_entry(void **list, KvSnUserDataEntry *entry) noexcept {
  if (!list || !entry) return KI_STATUS_BAD_ARGUMENT;
  Entry ready = *entry;
  KiDeallocate(entry);
  if (!ready.name) {
    kv_sn_user_data_entry_release(&ready);
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtStatus status = store(list, ready);
  if (KI_FAILED(status)) kv_sn_user_data_entry_release(&ready);
  return status;
}

KtStatus kv_sn_user_data_copy(const void *list, void **copy) noexcept {
  if (!copy) return KI_STATUS_BAD_ARGUMENT;
  *copy = nullptr;
  if (!list) return KI_STATUS_OK;
  void *block = block_new(size_of(list));
  if (!block) return KI_STATUS_NO_MEMORY;
  *copy = block;
  // Stops at the first entry that cannot be copied; those before it stay.
  for (KtNat32 k = 0; k < size_of(list); ++k) {
    const Entry &from = entries(list)[k];
    Entry &to = entries(block)[k];
    to.flags = from.flags;
    if (!from.name) continue;
    if (!(to.name = copy_text(from.name))) return KI_STATUS_NO_MEMORY;
    if (!copy_value(from.value, to.value)) {
      to.value = KtData{};
      return KI_STATUS_NO_MEMORY;
    }
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_user_data_debug(const void *list, KtNat32) noexcept {
  KtStatus status = kv_sn_session_output_message(nullptr, "Size: %u\n", size_of(list));
  for (KtNat32 k = 0; k < size_of(list); ++k) {
    const Entry &e = entries(list)[k];
    status |= kv_sn_session_output_message(nullptr, "Name: \"%s\"\n", e.name ? e.name : "");
    status |= kv_sn_session_output_data(nullptr, &e.value);
  }
  return status;
}

// ---- the sub-module ----

KvSnUdataSlot *kv_sn_udata() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KvSnUdataSlot *>(v->udata) : nullptr;
}

KtStatus kv_sn_udata_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->udata) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_user_data_declare_elements() != KI_STATUS_OK) return KI_STATUS_FAIL;
  v->udata = kv_sn_record_new<KvSnUdataSlot>();
  return v->udata ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_sn_udata_purge() noexcept { return kv_sn_udata() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_udata_terminate() noexcept {
  KvSnUdataSlot *s = kv_sn_udata();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  for (size_t k = 0; k < s->block_count; ++k) KiDeallocate(s->blocks[k]);
  KiDeallocate(s->blocks);
  KiDeallocate(s->names);
  KiDeallocate(s);
  kv_sn_vars()->udata = nullptr;
  return KI_STATUS_OK;
}
