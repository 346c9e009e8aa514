/*
** Hash tables from pointer-sized keys to records, chained in a fixed odd
** prime number of buckets.
**
** A key's bucket is the key taken as an unsigned 32-bit number modulo the
** bucket count; new nodes go to the front of their chain and a key occurs at
** most once. The bucket count never changes, since it fixes the iteration
** order (bucket by bucket, each chain front first): callers size it at
** creation or with KiHashTableReset. A table that outgrows its buckets
** (chains longer than two on average) finds its keys through a side index
** instead of the chains: open addressing over the same nodes, doubled at
** half full, so stores and finds stay constant time however many keys come.
** A store that finds no memory to grow the index fails like one that finds
** none for its node.
** Nodes come from free list KI_FREE_LIST_SYSTEM_HASH_NODE and table records
** from KI_FREE_LIST_SYSTEM_HASH_TABLE (or the heap before those lists
** exist); the bucket array and the index from the heap. One iteration at a
** time runs per table, its position kept in the table. No locks: a table
** belongs to one thread at a time.
*/
#include <cassert>
#include <cstdint>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "system/system_private.h"

namespace {

struct HashNode {
  uintptr_t key;
  void *record;
  HashNode *next;
};

struct HashLists {
  KtFreeList tables;  // KI_FREE_LIST_SYSTEM_HASH_TABLE
  KtFreeList nodes;   // KI_FREE_LIST_SYSTEM_HASH_NODE
};

HashLists *lists = nullptr;

constexpr KtNat32 kMinimumBuckets = 5;

}  // namespace

// Fields in the documented order; the last one records where the record
// came from, so that it goes back to the same place.
struct _KtHashTable {
  KtNat32 bucket_count;  // an odd prime >= 5
  HashNode **buckets;
  KtNat32 iteration_bucket;
  HashNode *iteration_node;  // last entry handed out; null: no iteration
  KtFreeList origin;         // the table free list, or null for the heap
  KtNat32 nodes;             // entries held: clearing stops at the last one
  HashNode **index;          // null, or index_mask + 1 slots of nodes (null: free)
  size_t index_mask;
};

namespace {

bool is_odd_prime(uint64_t n) {
  for (uint64_t d = 3; d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

// The smallest odd prime not below max(size, 5); 0 when it exceeds 32 bits.
KtNat32 bucket_count_for(KtNat32 size) {
  uint64_t n = size < kMinimumBuckets ? kMinimumBuckets : size;
  if (n % 2 == 0) ++n;
  while (!is_odd_prime(n)) n += 2;
  return n > UINT32_MAX ? 0 : static_cast<KtNat32>(n);
}

KtNat32 bucket_of(const _KtHashTable *t, uintptr_t key) {
  return static_cast<KtNat32>(key) % t->bucket_count;
}

/* ---- The side index ---- */

// Keys are mostly aligned addresses: a multiplicative mix spreads them.
size_t slot_of(uintptr_t key, size_t mask) {
  return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

HashNode **index_find(const _KtHashTable *t, uintptr_t key) {
  for (size_t i = slot_of(key, t->index_mask);; i = (i + 1) & t->index_mask)
    if (!t->index[i] || t->index[i]->key == key) return &t->index[i];
}

void drop_index(_KtHashTable *t) {
  KiDeallocate(t->index);
  t->index = nullptr;
  t->index_mask = 0;
}

// Linear probing without tombstones: the slot emptied, later entries of
// its run move back into it unless their home slot lies after it.
void index_remove(_KtHashTable *t, HashNode **slot) {
  size_t hole = size_t(slot - t->index);
  for (size_t i = (hole + 1) & t->index_mask; t->index[i]; i = (i + 1) & t->index_mask) {
    const size_t home = slot_of(t->index[i]->key, t->index_mask);
    const bool stays = hole <= i ? hole < home && home <= i : hole < home || home <= i;
    if (stays) continue;
    t->index[hole] = t->index[i];
    hole = i;
  }
  t->index[hole] = nullptr;
}

KtNat32 index_threshold(KtNat32 bucket_count) { return bucket_count > UINT32_MAX / 2 ? UINT32_MAX : 2 * bucket_count; }

// An index of at least four slots per node, filled from the chains; false
// when memory runs out (the old index, if any, stays).
bool build_index(_KtHashTable *t) {
  size_t slots = 64;
  while (slots < size_t{t->nodes} * 4) slots *= 2;
  auto *index = static_cast<HashNode **>(KiAllocate(sizeof(HashNode *) * slots));
  if (!index) return false;
  for (size_t i = 0; i < slots; ++i) index[i] = nullptr;
  KiDeallocate(t->index);
  t->index = index;
  t->index_mask = slots - 1;
  KtNat32 left = t->nodes;
  for (KtNat32 b = 0; b < t->bucket_count && left; ++b)
    for (HashNode *n = t->buckets[b]; n; n = n->next, --left) *index_find(t, n->key) = n;
  return true;
}

// After a node was added: index it, growing the index at half full; false
// when the index cannot grow.
bool index_added(_KtHashTable *t, HashNode *n) {
  if (t->index && size_t{t->nodes} * 2 <= t->index_mask + 1) {
    *index_find(t, n->key) = n;
    return true;
  }
  return t->index || t->nodes > index_threshold(t->bucket_count) ? build_index(t) : true;
}

// Tables are sized for their largest use and cleared often while nearly
// empty, so the walk ends with the last node rather than the last bucket.
void free_nodes(_KtHashTable *t) {
  for (KtNat32 b = 0; b < t->bucket_count && t->nodes; ++b) {
    for (HashNode *n = t->buckets[b]; n; --t->nodes) {
      HashNode *next = n->next;
      if (lists) KiFreeListDeallocate(lists->nodes, n);
      n = next;
    }
    t->buckets[b] = nullptr;
  }
  t->iteration_bucket = 0;
  t->iteration_node = nullptr;
  drop_index(t);
}

// The first entry from bucket b on, or null.
HashNode *first_from(_KtHashTable *t, KtNat32 b) {
  for (; b < t->bucket_count; ++b)
    if (t->buckets[b]) {
      t->iteration_bucket = b;
      return t->buckets[b];
    }
  t->iteration_bucket = t->bucket_count;
  return nullptr;
}

KtStatus refuse(const char *function) {
  kv_ss_report_invalid_argument(KI_STATUS_ERROR_BAD_ARGUMENT, function);
  return KI_STATUS_ERROR_BAD_ARGUMENT;
}

int hand_out(_KtHashTable *t, HashNode *n, uintptr_t *key, void **record) {
  t->iteration_node = n;
  if (!n) return 0;
  if (key) *key = n->key;
  if (record) *record = n->record;
  return 1;
}

}  // namespace

KtStatus kv_ss_init_hasht() noexcept {
  if (lists) return 0;
  auto *l = static_cast<HashLists *>(KiAllocate(sizeof(HashLists)));
  if (!l) return KI_STATUS_NO_MEMORY;
  l->tables = KiFreeListCreate(KI_FREE_LIST_SYSTEM_HASH_TABLE, sizeof(_KtHashTable));
  l->nodes = KiFreeListCreate(KI_FREE_LIST_SYSTEM_HASH_NODE, sizeof(HashNode));
  if (!l->tables || !l->nodes) {
    if (l->tables) KiFreeListDestroy(l->tables);
    if (l->nodes) KiFreeListDestroy(l->nodes);
    KiDeallocate(l);
    return KI_STATUS_NO_MEMORY;
  }
  lists = l;
  return 0;
}

KtStatus kv_ss_term_hasht() noexcept {
  if (!lists) return KI_STATUS_REFUSED;
  KtStatus status = KiFreeListDestroy(lists->tables) | KiFreeListDestroy(lists->nodes);
  KiDeallocate(lists);
  lists = nullptr;
  return status;
}

KtHashTable KiHashTableCreate(KtNat32 size) noexcept {
  const KtNat32 count = bucket_count_for(size);
  if (count == 0) return nullptr;
  KtFreeList origin = lists ? lists->tables : nullptr;
  void *block = origin ? KiFreeListAllocate(origin) : KiAllocate(sizeof(_KtHashTable));
  auto *t = static_cast<_KtHashTable *>(block);
  if (!t) return nullptr;
  t->buckets = static_cast<HashNode **>(KiAllocate(sizeof(HashNode *) * size_t{count}));
  if (!t->buckets) {
    if (origin) KiFreeListDeallocate(origin, t);
    else KiDeallocate(t);
    return nullptr;
  }
  t->bucket_count = count;
  t->origin = origin;
  for (KtNat32 b = 0; b < count; ++b) t->buckets[b] = nullptr;
  t->iteration_bucket = 0;
  t->iteration_node = nullptr;
  t->nodes = 0;
  t->index = nullptr;
  t->index_mask = 0;
  return t;
}

KtStatus KiHashTableStoreRecord(KtHashTable table, uintptr_t key, void *record) noexcept {
  if (!table) return refuse("KiHashTableStoreRecord");
  HashNode **chain = &table->buckets[bucket_of(table, key)];
  if (table->index) {
    if (HashNode *n = *index_find(table, key)) {
      n->record = record;
      return 0;
    }
  } else {
    for (HashNode *n = *chain; n; n = n->next)
      if (n->key == key) {
        n->record = record;
        return 0;
      }
  }
  auto *n = static_cast<HashNode *>(lists ? KiFreeListAllocate(lists->nodes) : nullptr);
  if (!n) return KI_STATUS_NO_MEMORY;
  *n = HashNode{key, record, *chain};
  *chain = n;
  ++table->nodes;
  if (!index_added(table, n)) {  // taken back: the table stays as it was
    *chain = n->next;
    --table->nodes;
    KiFreeListDeallocate(lists->nodes, n);
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

void *KiHashTableExtractRecord(KtHashTable table, uintptr_t key) noexcept {
  if (!table) return nullptr;
  if (table->index) {
    HashNode *n = *index_find(table, key);
    return n ? n->record : nullptr;
  }
  for (HashNode *n = table->buckets[bucket_of(table, key)]; n; n = n->next)
    if (n->key == key) return n->record;
  return nullptr;
}

int KvHashTableRemoveRecord(KtHashTable table, uintptr_t key) noexcept {
  if (!table) return 0;
  HashNode **chain = &table->buckets[bucket_of(table, key)];
  HashNode *n = nullptr;
  if (table->index) {
    HashNode **slot = index_find(table, key);
    n = *slot;
    if (!n) return 0;
    index_remove(table, slot);
  } else {
    for (n = *chain; n && n->key != key; n = n->next) {
    }
    if (!n) return 0;
  }
  if (table->iteration_node == n) table->iteration_node = nullptr;
  HashNode *gone = n->next;
  if (gone) {
    // The next entry moves into this node, so no walk for the one before
    // it: the chain's order stays, and the index and iteration follow it.
    *n = *gone;
    if (table->index) *index_find(table, n->key) = n;
    if (table->iteration_node == gone) table->iteration_node = n;
  } else {
    HashNode **link = chain;
    while (*link != n) link = &(*link)->next;
    *link = nullptr;
    gone = n;
  }
  --table->nodes;
  KiFreeListDeallocate(lists->nodes, gone);
  return 1;
}

int KiHashTableGetFirst(KtHashTable table, uintptr_t *key, void **record) noexcept {
  if (!table) return 0;
  return hand_out(table, first_from(table, 0), key, record);
}

int KiHashTableGetNext(KtHashTable table, uintptr_t *key, void **record) noexcept {
  if (!table || !table->iteration_node) return 0;
  HashNode *n = table->iteration_node->next;
  if (!n) n = first_from(table, table->iteration_bucket + 1);
  return hand_out(table, n, key, record);
}

KtStatus KiHashTableReset(KtHashTable *table, KtNat32 size) noexcept {
  if (!table) return refuse("KiHashTableReset");
  if (*table && (*table)->bucket_count >= size) {
    free_nodes(*table);
    return 0;
  }
  if (*table) KiHashTableDestroy(*table);
  *table = KiHashTableCreate(size);
  return 0;
}

KtStatus KiHashTableDestroy(KtHashTable table) noexcept {
  if (!table) return 0;
  free_nodes(table);
  KiDeallocate(table->buckets);
  if (table->origin) KiFreeListDeallocate(table->origin, table);
  else KiDeallocate(table);
  return 0;
}
