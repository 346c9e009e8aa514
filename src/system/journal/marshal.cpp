/*
** Address marshalling: the numbers by which files (mesh files, saved
** solutions) refer to records that live at addresses in memory.
**
** Each address gets the next number, from 1 up, the first time it is seen,
** and keeps it until KiMarshalReset; null is always 0. Numbers are never
** made from the address bits, so two addresses that differ only above bit
** 31 get two numbers and a number always fits the 32-bit field of a file.
** The table is a hash table keyed by the whole address, made at the first
** address (its free lists start after marshalling) and rebuilt four times
** larger whenever it holds twice as many addresses as buckets. One table
** per process, used by one thread at a time.
*/
#include <cassert>
#include <cstdint>
#include <new>

#include "ki/containers.h"
#include "ki/journal.h"
#include "system/system_private.h"

namespace {

constexpr KtNat32 kFirstBuckets = 1021;
constexpr KtNat32 kLastBuckets = 0x40000000u;  // no growth beyond

struct Marshal {
  KtHashTable table;   // address -> number; null until the first address
  KtNat32 buckets;
  KtNat32 count;       // numbers given out since the last reset
  KtNat32 next;        // 0 once every 32-bit number has been given out
};

Marshal *marshal;  // made by the start step, freed by module 1's terminate

// Move every entry into a table four times larger; on failure keep the old
// one, which stays correct, only slower.
void grow(Marshal *m) noexcept {
  if (m->buckets >= kLastBuckets) return;
  KtNat32 buckets = m->buckets * 4 + 1;
  KtHashTable larger = KiHashTableCreate(buckets);
  if (!larger) return;
  uintptr_t key;
  void *record;
  for (int more = KiHashTableGetFirst(m->table, &key, &record); more;
       more = KiHashTableGetNext(m->table, &key, &record)) {
    if (KiHashTableStoreRecord(larger, key, record) != 0) {
      KiHashTableDestroy(larger);
      return;
    }
  }
  KiHashTableDestroy(m->table);
  m->table = larger;
  m->buckets = buckets;
}

}  // namespace

KtStatus kv_ss_init_marsh() noexcept {
  if (marshal) return 0;
  void *block = KiAllocate(sizeof(Marshal));
  if (!block) return KI_STATUS_NO_MEMORY;
  marshal = new (block) Marshal{nullptr, 0, 0, 1};
  return 0;
}

KtStatus kv_ss_term_marsh() noexcept {
  if (!marshal) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (marshal->table) KiHashTableDestroy(marshal->table);
  KiDeallocate(marshal);
  marshal = nullptr;
  return 0;
}

KtStatus KiMarshalForwards(const void *address, KtNat32 *id) noexcept {
  Marshal *m = marshal;
  if (!m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!id) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiMarshalForwards");
    return KI_STATUS_BAD_ARGUMENT;
  }
  *id = 0;
  if (!address) return 0;
  if (!m->table) {
    m->table = KiHashTableCreate(kFirstBuckets);
    if (!m->table) return KI_STATUS_NO_MEMORY;
    m->buckets = kFirstBuckets;
  }
  const uintptr_t key = reinterpret_cast<uintptr_t>(address);
  if (void *known = KiHashTableExtractRecord(m->table, key)) {
    *id = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(known));
    return 0;
  }
  if (m->next == 0) return KI_STATUS_FAIL;  // 2^32 - 1 addresses since the last reset
  if (m->count / 2 >= m->buckets) grow(m);
  // The record is the number itself; numbers start at 1, so a record is never null.
  KtStatus status = KiHashTableStoreRecord(m->table, key, reinterpret_cast<void *>(uintptr_t{m->next}));
  if (status) return status;
  *id = m->next++;
  ++m->count;
  return 0;
}

KtStatus KiMarshalReset(void) noexcept {
  Marshal *m = marshal;
  if (!m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (m->table) KiHashTableDestroy(m->table);
  *m = Marshal{nullptr, 0, 0, 1};
  return 0;
}
