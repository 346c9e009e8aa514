// System services against the C and C++ libraries doing the same work:
//   free lists: a batch of 48-byte blocks allocated (first word written),
//     then freed in allocation order, against malloc/free of the same sizes
//     in the same order; one thread, then 8 threads on one shared (locked)
//     list, then 8 threads on private child lists of it; 10,000 blocks per
//     thread at x1;
//   memory pools: a batch of blocks of eight sizes from 8 to 256 bytes, then
//     the pool freed whole, against malloc and free of each block; one
//     thread, then 8 threads with a pool each (pools are not locked);
//   collections: 3,000, 30,000 and 300,000 elements added one by one in
//     shuffled id order, against a std::vector kept in insertion order plus
//     a std::map by id (what the collection's indices 0 and 1 hold; a
//     vector kept sorted would be quadratic itself). Adding is linear when
//     the time per element at x100 stays within 1.6 times that at x1 (a
//     growth exponent of 1.1 over the hundredfold). Then, timed apart, the
//     first search by id, which puts what was added in order, against a
//     stable sort of the vector by id and a bisection;
//   hash tables: 2,000, 20,000 and 200,000 record addresses stored in
//     shuffled order into a table made with 1,021 buckets, then each found
//     once, against std::unordered_map doing the same (target: within 3x
//     at every size; both sides' cost per key grows with cache misses, so
//     growth shows as a ratio that falls with size).
// Times are per block or element, wall clock for all threads together. The
// collection's order is checked against the peer's once before timing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "ki/collection.h"
#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/memory.h"

namespace {

using velum_bench::Compare;
using velum_bench::Data;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kBlockBytes = 48;
constexpr KtNat32 kFreeListId = KI_ID(velum_bench::kBenchModule, 1);
constexpr size_t kPoolChunkBytes = 65536;
constexpr size_t kPoolSizes[] = {24, 40, 64, 100, 160, 256, 16, 8};

/* ---- Free lists ---- */

// One list shared by the runs of a scale. work: blocks per thread.
struct FreeListData {
  explicit FreeListData(int scale) : count(size_t(10000) * scale), list(KiFreeListCreate(kFreeListId, kBlockBytes)) {
    work = double(count);
  }
  ~FreeListData() { KiFreeListDestroy(list); }
  size_t count;
  KtFreeList list;
  double work;
};

// Allocates a batch with take, writes each block's first word, frees it with give.
template <class Take, class Give>
bool Batch(std::vector<void *> &blocks, Take take, Give give) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    blocks[i] = take(i);
    if (!blocks[i]) return false;
    *static_cast<uint64_t *>(blocks[i]) = i;
  }
  for (void *b : blocks) give(b);
  return true;
}

void VelumFreeList(benchmark::State &state, KtFreeList list, size_t count) {
  std::vector<void *> blocks(count);
  for (auto _ : state)
    if (!Batch(blocks, [list](size_t) { return KiFreeListAllocate(list); },
               [list](void *b) { KiFreeListDeallocate(list, b); }))
      return state.SkipWithError("the free list gave no block");
}

void VelumSharedList(benchmark::State &state, FreeListData &data) {
  if (!data.list) return state.SkipWithError("no free list");
  VelumFreeList(state, data.list, data.count);
}

void VelumPrivateList(benchmark::State &state, FreeListData &data) {
  KtFreeList child = data.list ? KiFreeListChildCreate(data.list) : nullptr;
  if (!child) return state.SkipWithError("no child free list");
  KiFreeListThreadSafetySet(child, 1);
  VelumFreeList(state, child, data.count);
  KiFreeListChildDestroy(child);
}

void PeerMalloc(benchmark::State &state, FreeListData &data) {
  std::vector<void *> blocks(data.count);
  for (auto _ : state)
    if (!Batch(blocks, [](size_t) { return std::malloc(kBlockBytes); }, [](void *b) { std::free(b); }))
      return state.SkipWithError("malloc failed");
}

/* ---- Memory pools ---- */

// work: blocks per thread.
struct PoolData {
  explicit PoolData(int scale) : count(size_t(10000) * scale) { work = double(count); }
  size_t count;
  double work;
};

size_t PoolSize(size_t i) { return kPoolSizes[i % std::size(kPoolSizes)]; }

void VelumPool(benchmark::State &state, PoolData &data) {
  KtMemoryPool pool = KiMemoryPoolCreate(kPoolChunkBytes);
  if (!pool) return state.SkipWithError("no pool");
  std::vector<void *> blocks(data.count);
  for (auto _ : state)
    if (!Batch(blocks, [pool](size_t i) { return KiMemoryPoolAllocate(pool, PoolSize(i)); },
               [](void *) {}) ||  // pool blocks go back in bulk
        KiMemoryPoolFreeAll(pool) != 0)
      return state.SkipWithError("the pool gave no block");
  KiMemoryPoolDestroy(pool);
}

void PeerPool(benchmark::State &state, PoolData &data) {
  std::vector<void *> blocks(data.count);
  for (auto _ : state)
    if (!Batch(blocks, [](size_t i) { return std::malloc(PoolSize(i)); }, [](void *b) { std::free(b); }))
      return state.SkipWithError("malloc failed");
}

/* ---- Collections ---- */

bool ById(const KtCollectable *a, const KtCollectable *b) { return a->id < b->id; }

// Elements with unique ids in a fixed shuffled order. work: elements.
struct CollectionData {
  explicit CollectionData(int scale) : elements(size_t(3000) * scale) {
    std::vector<KtNat32> ids(elements.size());
    std::iota(ids.begin(), ids.end(), 1u);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(12345));
    for (size_t i = 0; i < ids.size(); ++i) elements[i] = KtCollectable{KI_KIND_ELEMENT, ids[i]};
    work = double(elements.size());
    // The collection's id index must hold what the peer's sorted vector
    // holds (filled in one call: one by one is what is timed, and slow).
    std::vector<void *> sorted;
    for (KtCollectable &e : elements) sorted.push_back(&e);
    KtCollection c = KiCollectionCreate("bench");
    ok = c && KiCollectionAddList(c, KtNat32(sorted.size()), sorted.data()) == 0;
    std::sort(sorted.begin(), sorted.end(), [](void *a, void *b) {
      return ById(static_cast<KtCollectable *>(a), static_cast<KtCollectable *>(b));
    });
    for (KtNat32 i = 0; ok && i < sorted.size(); ++i) {
      void *e = nullptr;
      ok = KiCollectionGetElement(c, KI_INDEX_ID, i, &e) == 0 && e == sorted[i];
    }
    if (c) KiCollectionDestroy(c, nullptr);
  }
  std::vector<KtCollectable> elements;
  bool ok = false;
  double work;
};

// The id searched for, half-way.
KtData MiddleKey(const CollectionData &data) {
  KtData key{};
  key.type = KI_TYPE_NAT32;
  key.value.n32 = KtNat32(data.elements.size() / 2);
  return key;
}

// Each iteration makes a collection, adds every element one by one and
// searches once by id; with kSearch only the search is timed (the first
// one, which orders what was added), else only the adds.
template <bool kSearch>
void VelumCollection(benchmark::State &state, CollectionData &data) {
  if (!data.ok) return state.SkipWithError("the collection's id order differs from the peer's");
  const KtData key = MiddleKey(data);
  for (auto _ : state) {
    if (kSearch) state.PauseTiming();
    KtCollection c = KiCollectionCreate("bench");
    KtStatus status = c ? 0 : KI_STATUS_NO_MEMORY;
    for (KtCollectable &e : data.elements) status |= KiCollectionAddElement(c, &e);
    if (kSearch) state.ResumeTiming();
    else state.PauseTiming();
    void *found = nullptr;
    status |= KiCollectionSearchBy(c, KI_INDEX_ID, &key, KI_SEARCH_EXACT, nullptr, &found);
    benchmark::DoNotOptimize(found);
    if (kSearch) state.PauseTiming();
    KiCollectionDestroy(c, nullptr);
    state.ResumeTiming();
    if (status != 0 || !found) return state.SkipWithError("add or search failed");
  }
}

// The same work on the peer's containers: the adds fill the vector and the
// map; the first search sorts the vector by id (stable, as the index) and
// bisects it, the map having been in order all along.
template <bool kSearch>
void PeerCollection(benchmark::State &state, CollectionData &data) {
  const KtNat32 wanted = MiddleKey(data).value.n32;
  for (auto _ : state) {
    if (kSearch) state.PauseTiming();
    std::vector<const KtCollectable *> insertion;
    std::map<KtNat32, const KtCollectable *> by_id;
    for (const KtCollectable &e : data.elements) {
      insertion.push_back(&e);
      if (!kSearch) by_id.emplace(e.id, &e);
    }
    if (kSearch) state.ResumeTiming();
    else state.PauseTiming();
    if (kSearch) {
      std::vector<const KtCollectable *> sorted = insertion;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const KtCollectable *a, const KtCollectable *b) { return a->id < b->id; });
      benchmark::DoNotOptimize(*std::lower_bound(sorted.begin(), sorted.end(), wanted,
                                                 [](const KtCollectable *e, KtNat32 id) { return e->id < id; }));
      state.PauseTiming();
    } else {
      benchmark::DoNotOptimize(by_id.find(wanted));
      benchmark::DoNotOptimize(insertion.data());
    }
    insertion.clear();  // the containers go untimed
    by_id.clear();
    state.ResumeTiming();
  }
}

/* ---- Hash tables ---- */

// Addresses of 32-byte records in a fixed shuffled order. work: keys.
struct HashData {
  explicit HashData(int scale) : records(size_t(2000) * scale * 4) {
    for (size_t i = 0; i < records.size(); i += 4) keys.push_back(reinterpret_cast<uintptr_t>(&records[i]));
    std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
    work = double(keys.size());
  }
  std::vector<uint64_t> records;
  std::vector<uintptr_t> keys;
  double work;
};

constexpr KtNat32 kHashBuckets = 1021;

// kFind: only the finds are timed (the stores run untimed first), else only the stores.
template <bool kFind>
void VelumHash(benchmark::State &state, HashData &data) {
  for (auto _ : state) {
    if (kFind) state.PauseTiming();
    KtHashTable t = KiHashTableCreate(kHashBuckets);
    KtStatus status = t ? 0 : KI_STATUS_NO_MEMORY;
    for (uintptr_t k : data.keys) status |= KiHashTableStoreRecord(t, k, reinterpret_cast<void *>(k));
    if (kFind) state.ResumeTiming();
    else state.PauseTiming();
    size_t found = 0;
    if (kFind)
      for (uintptr_t k : data.keys) found += KiHashTableExtractRecord(t, k) == reinterpret_cast<void *>(k);
    if (kFind) state.PauseTiming();
    KiHashTableDestroy(t);
    state.ResumeTiming();
    if (status != 0 || (kFind && found != data.keys.size())) return state.SkipWithError("store or find failed");
  }
}

template <bool kFind>
void PeerHash(benchmark::State &state, HashData &data) {
  for (auto _ : state) {
    if (kFind) state.PauseTiming();
    std::unordered_map<uintptr_t, void *> t;
    for (uintptr_t k : data.keys) t[k] = reinterpret_cast<void *>(k);
    if (kFind) state.ResumeTiming();
    else state.PauseTiming();
    size_t found = 0;
    if (kFind)
      for (uintptr_t k : data.keys) found += t.find(k)->second == reinterpret_cast<void *>(k);
    benchmark::DoNotOptimize(found);
    if (kFind) state.PauseTiming();
    t = {};
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_MEMORY);
  if (!engine.ok()) return 1;
  const char *faster = "> 1, faster than malloc";
  const Measure list{"system.free_list", Unit::kItems, "block", faster};
  const Measure list_shared{"system.free_list.shared.8t", Unit::kItems, "block", faster, 8};
  const Measure list_private{"system.free_list.private.8t", Unit::kItems, "block", faster, 8};
  const Measure pool{"system.memory_pool", Unit::kItems, "block", faster};
  const Measure pool_threads{"system.memory_pool.8t", Unit::kItems, "block", faster, 8};
  const Measure collection{"system.collection.add", Unit::kItems, "element", "per element at x100 within 1.6x of x1"};
  const Measure first_search{"system.collection.first_search", Unit::kItems, "element"};
  std::shared_ptr<Data<FreeListData>> lists[3];
  std::shared_ptr<Data<PoolData>> pools[3];
  for (int i = 0; i < 3; ++i) {
    lists[i] = MakeData<FreeListData>(velum_bench::kScales[i]);
    pools[i] = MakeData<PoolData>(velum_bench::kScales[i]);
  }
  for (int i = 0; i < 3; ++i) Compare(list, lists[i], velum_bench::kScales[i], VelumSharedList, PeerMalloc);
  for (int i = 0; i < 3; ++i) Compare(list_shared, lists[i], velum_bench::kScales[i], VelumSharedList, PeerMalloc);
  for (int i = 0; i < 3; ++i) Compare(list_private, lists[i], velum_bench::kScales[i], VelumPrivateList, PeerMalloc);
  for (int i = 0; i < 3; ++i) Compare(pool, pools[i], velum_bench::kScales[i], VelumPool, PeerPool);
  for (int i = 0; i < 3; ++i) Compare(pool_threads, pools[i], velum_bench::kScales[i], VelumPool, PeerPool);
  for (int scale : velum_bench::kScales) {
    auto elements = MakeData<CollectionData>(scale);
    Compare(collection, elements, scale, VelumCollection<false>, PeerCollection<false>);
    Compare(first_search, elements, scale, VelumCollection<true>, PeerCollection<true>);
  }
  const Measure hash_store{"system.hash_table.store", Unit::kItems, "key", "within 3x at every size"};
  const Measure hash_find{"system.hash_table.find", Unit::kItems, "key", "within 3x at every size"};
  for (int scale : velum_bench::kScales) {
    auto keys = MakeData<HashData>(scale);
    Compare(hash_store, keys, scale, VelumHash<false>, PeerHash<false>);
    Compare(hash_find, keys, scale, VelumHash<true>, PeerHash<true>);
  }
  return velum_bench::Run(argc, argv, "system");
}
