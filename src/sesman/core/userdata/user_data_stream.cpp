/*
** User data in legacy object streams: the number of entries (KtNat32),
** then per entry its name (a string object), its value (a typed-value
** object, texts as UTF-8, which ASCII texts are unchanged in) and, from
** item version 21 on, its flags; entries of older streams read with the
** stored flags 0x4. Writing needs item version 15 or later.
**
** A read builds the list one entry at a time, so a damaged count fails when
** the stream runs out instead of asking for a huge block; a failed read
** leaves no list. Runs on the thread of the read or write.
*/
#include <cstring>

#include "ki/data_object.h"
#include "ki/memory.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/core/userdata/user_data.h"

namespace {

using Entry = KvSnUserDataEntry;

constexpr KtNat32 kFirstVersion = 15;       // the first item version that holds user data
constexpr KtNat32 kFlagsVersion = 21;       // the first that holds the entries' flags
constexpr KtNat32 kCurrentVersion = 23;     // a stream that does not know the item type
constexpr KtNat32 kOldFlags = KI_USER_DATA_MARKED;

KtNat32 stream_version(_KtStream *stream) noexcept {
  const KtNat32 v = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  return v ? v : kCurrentVersion;
}

// A text of the current table as UTF-8: the text itself, or a temporary of module 1.
const char *to_utf8(const KtGStringFuncs *t, const char *text) noexcept {
  return t->encoding == KI_GSTRING_UTF8 ? text : t->convert(text, KI_GSTRING_UTF8);
}

void release_decoded_text(char *text) noexcept {
  if (!text) return;
  if (KtDataObjectDeallocator release = KiDataObjectGetDeallocator(KI_DATA_OBJECT_STRING))
    release(text);
  else
    KiDeallocate(text);
}

KtStatus read_entry(_KtStream *stream, KtNat32 version, Entry &e) noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtGString name = nullptr;
  KtStatus status = kv_sn_string_decode(&name, stream);
  if (name) {
    const size_t n = std::strlen(name) + 1;
    e.name = static_cast<char *>(KiAllocate(n));
    if (e.name) std::memcpy(e.name, name, n);
    t->dealloc(name);
    if (!e.name) return KI_STATUS_NO_MEMORY;
  }
  if (KI_FAILED(status)) return status;
  KtData cell{};
  status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_DATA, &cell, stream);
  if (cell.type == KI_TYPE_STRING) {
    char *utf8 = const_cast<char *>(cell.value.str);
    KtGString converted = utf8 ? KvGStringConvert(utf8, KI_GSTRING_UTF8, t->encoding) : nullptr;
    cell.value.str = converted ? t->new_string(converted) : nullptr;
    release_decoded_text(utf8);
    if (utf8 && !cell.value.str) status |= KI_STATUS_NO_MEMORY;
  }
  e.value = cell;
  e.value.reserved = 0;
  if (KI_FAILED(status)) return status;
  e.flags = kOldFlags;
  if (version >= kFlagsVersion) status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &e.flags, stream);
  return status;
}

}  // namespace

KtStatus kv_sn_user_data_encode(const void *list, _KtStream *stream, KtNat32 version) noexcept {
  if (!stream || version < kFirstVersion) return KI_STATUS_BAD_ARGUMENT;
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const auto *block = static_cast<const Entry *>(list);
  KtNat32 count = block ? block->value.value.n32 : 0;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  for (KtNat32 k = 1; k <= count && !KI_FAILED(status); ++k) {
    const Entry &e = block[k];
    status |= kv_sn_string_encode(e.name, stream);
    KtData value = e.value;
    value.reserved = 0;
    if (value.type == KI_TYPE_STRING && value.value.str && !(value.value.str = to_utf8(t, value.value.str)))
      return KI_STATUS_NO_MEMORY;
    status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_DATA, &value, stream);
    KtNat32 flags = e.flags;
    if (version >= kFlagsVersion) status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  }
  return status;
}

KtStatus kv_sn_user_data_decode(void **list, _KtStream *stream, KtNat32 version) noexcept {
  if (!list || !stream) return KI_STATUS_BAD_ARGUMENT;
  *list = nullptr;
  KtNat32 count = 0;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  if (KI_FAILED(status) || count == 0) return status;
  // Grows one entry at a time; an empty entry is kept as the count says.
  Entry *block = nullptr;
  for (KtNat32 k = 0; k < count; ++k) {
    Entry e{};
    status |= read_entry(stream, version, e);
    auto *grown = KI_FAILED(status) ? nullptr : static_cast<Entry *>(KiReallocate(block, (size_t(k) + 2) * sizeof(Entry)));
    if (!grown) {
      kv_sn_user_data_entry_release(&e);
      if (block) {
        block->value.value.n32 = k;
        kv_sn_user_data_destroy(block);
      }
      return KI_FAILED(status) ? status : KtStatus(KI_STATUS_NO_MEMORY);
    }
    block = grown;
    block[0] = Entry{nullptr, {}, 0, nullptr};
    block[0].value.type = KI_TYPE_NAT32;
    block[0].value.value.n32 = k + 1;
    block[k + 1] = e;
  }
  *list = block;
  return status;
}

KtStatus kv_sn_user_data_save(const void *list, _KtStream *stream) noexcept {
  return kv_sn_user_data_encode(list, stream, stream_version(stream));
}

KtStatus kv_sn_user_data_restore(void **list, _KtStream *stream) noexcept {
  return kv_sn_user_data_decode(list, stream, stream_version(stream));
}
