// C++ only.
/*
** Forgetting one key of a hash table whose null records stand for keys no
** longer in use, as maps of open handles keep them (the table cannot drop
** a single key). The key's record becomes null; once no key holds a record
** the table is emptied in place (the same table, its buckets kept), so a
** map of short-lived handles does not keep a node for every handle it ever
** held, nor, past two keys a bucket, the index the table finds them
** through. Each forget walks the table up to its first record (all of it
** when the last goes), through the table's one iteration position: for
** maps of a few open handles, not for tables of many live records. Any
** module may include it; the table's own thread rule holds.
*/
#ifndef KV_SS_HASH_FORGET_H
#define KV_SS_HASH_FORGET_H

#include <cstdint>

#include "ki/containers.h"
#include "ki/status.h"

// A key that is absent or already null stores nothing (no node is made).
inline KtStatus kv_ss_hash_forget(KtHashTable *table, uintptr_t key) noexcept {
  if (!table || !*table || !KiHashTableExtractRecord(*table, key)) return KI_STATUS_OK;
  KtStatus status = KiHashTableStoreRecord(*table, key, nullptr);  // a present key: replaced in place
  void *record = nullptr;
  for (int more = KiHashTableGetFirst(*table, nullptr, &record); more;
       more = KiHashTableGetNext(*table, nullptr, &record))
    if (record) return status;
  return status | KiHashTableReset(table, 0);  // 0: never a new table
}

#endif
