/*
** Private interface of the session manager's string sub-module (strng):
** its slot record, its start, update, purge and stop, and the bounded byte
** copies the module's fixed buffers use. The service's calls are in
** ki/sesman_strings.h. Included by sesman_private.h and by
** the files of src/sesman that read the current string table.
*/
#ifndef KV_SN_SESMAN_STRINGS_H
#define KV_SN_SESMAN_STRINGS_H

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_threads.h"

struct KvSnConstant;

// The string slot; its first word is the table every text operation uses.
struct KvSnStrngSlot {
  const KtGStringFuncs *funcs;                           // the current encoding's table
  const char *special_sources[KI_SESMAN_SPECIAL_COUNT];
  KtConstGString special_cache[KI_SESMAN_SPECIAL_COUNT]; // interned on first use
  KtHashTable constants;                                 // ELF hash -> KvSnConstant chain
  KtFreeList constant_records;
  KtSesmanLock *string_lock;                             // conversions and formatting
  KtSesmanLock *constant_lock;                           // the constant table and cache
  const KtGStringFuncs *tables[4];                       // the four encodings' tables
};

// The current string table; null while the sub-module is down.
const KtGStringFuncs *kv_sn_string_funcs() noexcept;

// Copies as much of text as fits in size bytes (ended) in the table's
// encoding, never splitting a UTF-8 or wide character; 0 also when cut.
KtStatus kv_sn_string_copy_bounded(const KtGStringFuncs *table, KtGString out, size_t size,
                                   KtConstGString text) noexcept;

// Byte copies into fixed buffers of room bytes, always ended: a longer
// text is cut at the buffer, a null one copies as empty, room 0 writes
// nothing. The append adds to the text already in the buffer.
void kv_sn_copy_cut(char *to, const char *from, size_t room) noexcept;
void kv_sn_append_cut(char *to, const char *more, size_t room) noexcept;

// Sub-module operations; KI_STATUS_BAD_ARGUMENT in the wrong state.
KtStatus kv_sn_strng_initialise() noexcept;
KtStatus kv_sn_strng_update() noexcept;
KtStatus kv_sn_strng_purge() noexcept;
KtStatus kv_sn_strng_terminate() noexcept;

#endif
