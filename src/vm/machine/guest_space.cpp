/*
** The guest address space: one 32-bit space per process, handed out in
** ranges. Threads take their arena (native cells, data stack, dynamic area)
** and an export window; programs take their block (constants, uniforms)
** and heap blocks; handles of engine objects live above every range and map
** nothing, and die with the object when a binding frees it or what holds
** it (a pool its blocks; a freed slot is taken again only once every other
** slot has been), or with the outermost run when the engine only lent the
** object for it (its owner may free it natively after). Page 0 is never
** given, so null always traps.
**
** Nothing here outlives its owner: a program's destroy gives back its block,
** its heap blocks and their guest ranges, and the handles its runs took
** (a handle two programs took goes with the last); a thread's machine gives
** back its arena and window. So loading and destroying programs for ever
** leaves the range map and the handle table as they were. A program's heap
** is held to KV_VM_PROGRAM_HEAP_LIMIT bytes, so no image or run makes the
** host allocate more than that for it.
**
** A guest address resolves only in the calling thread's view: its arena,
** its exports of the current run, and the memory of the program it runs;
** another program's memory or another thread's arena never maps. The range
** allocator and the handle table take a mutex (programs and threads come
** and go rarely). A program's heap is a few reserved ranges (the first of
** 1 MiB, each next one doubling it) with an allocator inside them: an
** access finds its range by compares and its block by one table read, with
** no lock; allocation and release take the heap's mutex.
*/
#include <algorithm>
#include <atomic>
#include <cassert>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "vm/machine/vm_machine.h"

namespace {

constexpr KtNat32 kFirstAddress = 0x10000;  // below: never mapped
constexpr KtNat32 kHandleBase = 0xE0000000u;
constexpr KtNat32 kHandleStep = 16;
constexpr KtNat32 kGap = 16;
constexpr KtNat32 kWindowSize = 16u << 20;  // guest addresses a thread exports into per run

KtNat32 round16(KtNat32 n) noexcept { return (n + 15u) & ~15u; }

struct Space {
  std::mutex lock;
  std::map<KtNat32, KtNat32> free;  // base -> size of every free range
  bool ready = false;
};

Space &space() noexcept {
  static Space s;  // process-wide: one guest space per process
  return s;
}

// Slot s is handle kHandleBase + (s + 1) * kHandleStep.
constexpr KtNat32 kHandleSlots = (0xFFFFFFFFu - kHandleBase) / kHandleStep;

struct HandleEntry {
  const void *object;
  KtNat32 kind;
  KtNat32 owners;   // program spaces holding it; it goes when the last one does
  bool pinned;      // taken outside any program: lives until the machine ends
  uint64_t serial;  // tells a slot's successive entries apart
};

// An order of its own keeps the link maps' code inside the library.
struct LinkOrder {
  bool operator()(const void *a, const void *b) const noexcept { return std::less<const void *>()(a, b); }
};
using Links = std::multimap<const void *, const void *, LinkOrder>;

// Fresh slots are taken in a cycle, so a slot is used again only after
// every other slot has been handed out since it was freed.
struct Handles {
  std::mutex lock;
  std::unordered_map<KtNat32, HandleEntry> slots;
  std::map<std::pair<const void *, KtNat32>, KtNat32> index;  // (object, kind) -> slot
  KtNat32 next = 0;
  uint64_t serial = 0;
  // What objects hold (a pool its blocks): released with their holder.
  // A link goes when either end has no handle left.
  Links held;     // holder -> child
  Links holders;  // child -> holder
};

Handles &handles() noexcept {
  static Handles h;
  return h;
}

}  // namespace

KvGuestAddress kv_vm_space_reserve(KtNat32 size) noexcept {
  if (size == 0 || size > kHandleBase) return 0;
  const uint64_t need = uint64_t(round16(size)) + kGap;
  Space &s = space();
  std::lock_guard<std::mutex> hold(s.lock);
  try {
    if (!s.ready) {
      s.free.emplace(kFirstAddress, kHandleBase - kFirstAddress);
      s.ready = true;
    }
    for (auto it = s.free.begin(); it != s.free.end(); ++it) {
      if (it->second < need) continue;
      const KtNat32 base = it->first;
      const KtNat32 rest = it->second - KtNat32(need);
      s.free.erase(it);
      if (rest) s.free.emplace(base + KtNat32(need), rest);
      return base;
    }
  } catch (...) {
  }
  return 0;
}

void kv_vm_space_release(KvGuestAddress base, KtNat32 size) noexcept {
  if (!base) return;
  KtNat32 length = round16(size) + kGap;
  Space &s = space();
  std::lock_guard<std::mutex> hold(s.lock);
  try {
    auto next = s.free.lower_bound(base);
    if (next != s.free.end() && base + length == next->first) {  // merge with the range behind
      length += next->second;
      next = s.free.erase(next);
    }
    if (next != s.free.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second == base) {  // and the one before
        previous->second += length;
        return;
      }
    }
    s.free.emplace(base, length);
  } catch (...) {
    // the range stays unusable: a leak of guest addresses, never a double use
  }
}

// ---- a program's memory ----

namespace {

constexpr KtNat32 kGranule = 16;            // heap blocks start on a granule and take whole ones
constexpr KtNat32 kFirstChunk = 1u << 20;  // the heap's first reserve; each next one doubles the heap
constexpr KtNat32 kMaxChunks = 16;
constexpr uint64_t kChunkBytesLimit = 2ull * KV_VM_PROGRAM_HEAP_LIMIT;  // room for fragmentation

// One reserved guest range of the heap with its host memory. ends[g] is,
// for each granule g of a live block, the offset just past that block (its
// exact size, not the granule's); 0 for free granules. Accesses read it
// without a lock, so a freed or never-given address traps at once. The
// host memory stays until the program goes: a racing free can make a
// program read its own stale bytes, never host memory it was not given.
struct HeapChunk {
  KvGuestAddress base;
  KtNat32 size;
  unsigned char *host;
  KtNat32 *ends;
};

}  // namespace

struct KvVmProgramSpace {
  KvGuestAddress base;
  KtNat32 read_only;  // bytes of constants at the start of the block
  KtNat32 size;
  unsigned char *host;
  HeapChunk chunks[kMaxChunks];             // written before chunk_count publishes them
  std::atomic<KtNat32> chunk_count{0};
  std::mutex heap_lock;                     // allocation and release only
  std::map<KvGuestAddress, KtNat32> blocks;  // live block -> its size
  std::map<KvGuestAddress, KtNat32> holes;   // free granule ranges inside the chunks
  KtNat32 heap_bytes = 0;                    // held to KV_VM_PROGRAM_HEAP_LIMIT
  uint64_t chunk_bytes = 0;
  std::unordered_map<KtNat32, uint64_t> held;  // handle slots taken (slot -> serial), under the handle lock
};

namespace {
void handles_drop_owner(KvVmProgramSpace *owner) noexcept;

KtNat32 load_end(KtNat32 *ends, KtNat32 granule) noexcept {
  return std::atomic_ref<KtNat32>(ends[granule]).load(std::memory_order_acquire);
}

// Marks the granules of [offset, offset + size) of chunk c with `end`.
void mark_block(const HeapChunk &c, KtNat32 offset, KtNat32 size, KtNat32 end) noexcept {
  const KtNat32 last = (offset + size - 1) / kGranule;
  for (KtNat32 g = offset / kGranule; g <= last; ++g)
    std::atomic_ref<KtNat32>(c.ends[g]).store(end, std::memory_order_release);
}

// A new chunk of at least `need` bytes, its range joining the holes; under the heap lock.
bool add_chunk(KvVmProgramSpace *s, KtNat32 need) {
  const KtNat32 n = s->chunk_count.load(std::memory_order_relaxed);
  if (n == kMaxChunks) return false;
  uint64_t size = std::max<uint64_t>({need, kFirstChunk, s->chunk_bytes});
  if (s->chunk_bytes + size > kChunkBytesLimit) size = need;
  if (s->chunk_bytes + size > kChunkBytesLimit) return false;
  HeapChunk c{0, KtNat32(size), nullptr, nullptr};
  c.host = static_cast<unsigned char *>(KiAllocate(c.size));
  c.ends = static_cast<KtNat32 *>(KiAllocate(c.size / kGranule * sizeof(KtNat32)));
  c.base = c.host && c.ends ? kv_vm_space_reserve(c.size) : 0;
  if (c.base) {
    try {
      s->holes.emplace(c.base, c.size);
    } catch (...) {
      kv_vm_space_release(c.base, c.size);
      c.base = 0;
    }
  }
  if (!c.base) {
    KiDeallocate(c.host);
    KiDeallocate(c.ends);
    return false;
  }
  std::memset(c.ends, 0, c.size / kGranule * sizeof(KtNat32));
  s->chunks[n] = c;
  s->chunk_bytes += c.size;
  s->chunk_count.store(n + 1, std::memory_order_release);
  return true;
}

// The chunk holding guest `address`, with its offset there; null when none.
const HeapChunk *chunk_of(KvVmProgramSpace *s, KvGuestAddress address, KtNat32 *offset) noexcept {
  const KtNat32 n = s->chunk_count.load(std::memory_order_acquire);
  for (KtNat32 i = 0; i < n; ++i) {
    const KtNat32 inside = address - s->chunks[i].base;
    if (inside < s->chunks[i].size) {
      *offset = inside;
      return &s->chunks[i];
    }
  }
  return nullptr;
}

}  // namespace

KvVmProgramSpace *kv_vm_program_space_create(KtNat32 read_only, KtNat32 read_write) noexcept {
  if (read_write > 0xFFFFFFFFu - read_only - 16) return nullptr;
  const KtNat32 size = std::max<KtNat32>(read_only + read_write, 16);
  void *record = KiAllocate(sizeof(KvVmProgramSpace));
  if (!record) return nullptr;
  auto *s = new (record) KvVmProgramSpace();
  s->host = static_cast<unsigned char *>(KiAllocate(size));
  s->base = s->host ? kv_vm_space_reserve(size) : 0;
  if (!s->base) {
    KiDeallocate(s->host);
    s->~KvVmProgramSpace();
    KiDeallocate(record);
    return nullptr;
  }
  std::memset(s->host, 0, size);
  s->read_only = read_only;
  s->size = size;
  return s;
}

void kv_vm_program_space_destroy(KvVmProgramSpace *s) noexcept {
  if (!s) return;
  handles_drop_owner(s);
  const KtNat32 n = s->chunk_count.load(std::memory_order_acquire);
  for (KtNat32 i = 0; i < n; ++i) {
    kv_vm_space_release(s->chunks[i].base, s->chunks[i].size);
    KiDeallocate(s->chunks[i].host);
    KiDeallocate(s->chunks[i].ends);
  }
  kv_vm_space_release(s->base, s->size);
  KiDeallocate(s->host);
  s->~KvVmProgramSpace();
  KiDeallocate(s);
}

unsigned char *kv_vm_program_space_host(KvVmProgramSpace *s, KvGuestAddress address) noexcept {
  assert(address >= s->base && address - s->base <= s->size);
  return s->host + (address - s->base);
}

KvGuestAddress kv_vm_program_space_base(KvVmProgramSpace *s) noexcept { return s->base; }

unsigned char *kv_vm_program_space_span(KvVmProgramSpace *s, KvGuestAddress address, KtNat32 access,
                                        KtNat32 *available) noexcept {
  const KtNat32 offset = address - s->base;
  if (offset < s->size) {
    if ((access & KV_GUEST_WRITE) && offset < s->read_only) return nullptr;  // constants are read-only
    *available = (access & KV_GUEST_WRITE) || offset >= s->read_only ? s->size - offset : s->read_only - offset;
    return s->host + offset;
  }
  KtNat32 inside = 0;
  const HeapChunk *c = chunk_of(s, address, &inside);
  if (!c) return nullptr;
  const KtNat32 end = load_end(c->ends, inside / kGranule);
  if (end <= inside) return nullptr;  // a free granule, or past its block's last byte
  *available = end - inside;
  return c->host + inside;
}

void *kv_vm_program_space_map(KvVmProgramSpace *s, KvGuestAddress address, KtNat32 size, KtNat32 access) noexcept {
  KtNat32 available = 0;
  unsigned char *host = kv_vm_program_space_span(s, address, access, &available);
  return host && size <= available ? host : nullptr;
}

KvGuestAddress kv_vm_program_space_address_of(KvVmProgramSpace *s, const void *host, size_t size) noexcept {
  const auto *p = static_cast<const unsigned char *>(host);
  if (p >= s->host && p <= s->host + s->size && size <= size_t(s->host + s->size - p))
    return s->base + KtNat32(p - s->host);
  const KtNat32 n = s->chunk_count.load(std::memory_order_acquire);
  for (KtNat32 i = 0; i < n; ++i) {
    const HeapChunk &c = s->chunks[i];
    if (p < c.host || p >= c.host + c.size) continue;
    const KtNat32 inside = KtNat32(p - c.host);
    const KtNat32 end = load_end(c.ends, inside / kGranule);
    return end > inside && size <= end - inside ? c.base + inside : 0;
  }
  return 0;
}

KvGuestAddress kv_vm_program_heap_allocate(KvVmProgramSpace *s, KtNat32 size) noexcept {
  if (size == 0) size = 1;
  std::lock_guard<std::mutex> hold(s->heap_lock);
  if (size > KV_VM_PROGRAM_HEAP_LIMIT - s->heap_bytes) return 0;
  const KtNat32 need = round16(size);
  try {
    auto hole = std::find_if(s->holes.begin(), s->holes.end(), [&](const auto &h) { return h.second >= need; });
    if (hole == s->holes.end()) {
      if (!add_chunk(s, need)) return 0;
      hole = std::find_if(s->holes.begin(), s->holes.end(), [&](const auto &h) { return h.second >= need; });
    }
    const KvGuestAddress address = hole->first;
    const KtNat32 rest = hole->second - need;
    s->blocks.emplace(address, size);
    s->holes.erase(hole);
    if (rest) {
      try {
        s->holes.emplace(address + need, rest);
      } catch (...) {
        // the rest stays unusable until the program goes, never given twice
      }
    }
    s->heap_bytes += size;
    KtNat32 inside = 0;
    const HeapChunk *c = chunk_of(s, address, &inside);
    std::memset(c->host + inside, 0, size);
    mark_block(*c, inside, size, inside + size);
    return address;
  } catch (...) {
    return 0;
  }
}

bool kv_vm_program_heap_free(KvVmProgramSpace *s, KvGuestAddress address) noexcept {
  std::lock_guard<std::mutex> hold(s->heap_lock);
  auto it = s->blocks.find(address);
  if (it == s->blocks.end()) return false;
  const KtNat32 size = it->second;
  s->blocks.erase(it);
  s->heap_bytes -= size;
  KtNat32 inside = 0;
  const HeapChunk *c = chunk_of(s, address, &inside);
  mark_block(*c, inside, size, 0);
  // Back among the holes, merged with its neighbours (chunks are apart, so
  // no merge crosses one).
  KvGuestAddress base = address;
  KtNat32 length = round16(size);
  try {
    auto next = s->holes.lower_bound(base);
    if (next != s->holes.end() && base + length == next->first) {
      length += next->second;
      next = s->holes.erase(next);
    }
    if (next != s->holes.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second == base) {
        previous->second += length;
        return true;
      }
    }
    s->holes.emplace(base, length);
  } catch (...) {
    // the range stays unusable until the program goes, never given twice
  }
  return true;
}

// ---- handles ----

namespace {

// The slot of (object, kind), made when there is none; under the lock.
// *fresh tells whether it was made now. Throws when memory runs out.
KtNat32 slot_locked(Handles &h, const void *object, KtNat32 kind, bool *fresh) {
  auto found = h.index.find({object, kind});
  *fresh = found == h.index.end();
  if (!*fresh) return found->second;
  if (h.slots.size() >= kHandleSlots) throw std::bad_alloc();
  while (h.slots.count(h.next)) h.next = (h.next + 1) % kHandleSlots;
  const KtNat32 slot = h.next;
  h.next = (h.next + 1) % kHandleSlots;
  h.index.emplace(std::make_pair(object, kind), slot);
  try {
    h.slots.emplace(slot, HandleEntry{object, kind, 0, false, ++h.serial});
  } catch (...) {
    h.index.erase({object, kind});
    throw;
  }
  return slot;
}

KvGuestAddress address_of_slot(KtNat32 slot) noexcept { return kHandleBase + (slot + 1) * kHandleStep; }

}  // namespace

KvGuestAddress kv_vm_handle_of(const void *object, KtNat32 kind, KvVmProgramSpace *owner) noexcept {
  if (!object) return 0;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  try {
    bool fresh;
    const KtNat32 slot = slot_locked(h, object, kind, &fresh);
    HandleEntry &e = h.slots.at(slot);
    if (!owner) e.pinned = true;
    else if (owner->held.emplace(slot, e.serial).second) ++e.owners;
    return address_of_slot(slot);
  } catch (...) {
    return 0;
  }
}

KvGuestAddress kv_vm_handle_lend(const void *object, KtNat32 kind, KvVmLent &lent) noexcept {
  if (!object) return 0;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  bool fresh = false;
  KtNat32 slot = 0;
  try {
    slot = slot_locked(h, object, kind, &fresh);
    if (fresh) lent.emplace_back(slot, h.slots.at(slot).serial);
    return address_of_slot(slot);
  } catch (...) {
    if (fresh) {  // not noted: it would outlive the run
      h.slots.erase(slot);
      h.index.erase({object, kind});
    }
    return 0;
  }
}

KvGuestAddress kv_vm_handle_known(const void *object, KtNat32 kind) noexcept {
  if (!object) return 0;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  auto found = h.index.find({object, kind});
  return found == h.index.end() ? 0 : kHandleBase + (found->second + 1) * kHandleStep;
}

void *kv_vm_object_of(KvGuestAddress handle, KtNat32 kind) noexcept {
  if (handle < kHandleBase + kHandleStep || (handle - kHandleBase) % kHandleStep) return nullptr;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.slots.find((handle - kHandleBase) / kHandleStep - 1);
  if (it == h.slots.end() || it->second.kind != kind) return nullptr;
  return const_cast<void *>(it->second.object);
}

namespace {

void erase_link(Links &links, const void *from, const void *to) noexcept {
  auto [first, last] = links.equal_range(from);
  for (auto it = first; it != last; ++it)
    if (it->second == to) {
      links.erase(it);
      return;
    }
}

// Drops every link of o, under the lock; what o held joins `children`.
void unlink_locked(Handles &h, const void *o, std::vector<const void *> *children) {
  auto [first, last] = h.held.equal_range(o);
  for (auto it = first; it != last; ++it) {
    if (children) children->push_back(it->second);
    erase_link(h.holders, it->second, o);
  }
  h.held.erase(first, last);
  auto [up, end] = h.holders.equal_range(o);
  for (auto it = up; it != end; ++it) erase_link(h.held, it->second, o);
  h.holders.erase(up, end);
}

// Forgets the handles of `object` and of all it holds, under the lock.
// Links go before the children are visited, so a cycle ends.
void release_locked(Handles &h, const void *object) noexcept {
  std::vector<const void *> going;
  try {
    going.push_back(object);
    while (!going.empty()) {
      const void *o = going.back();
      going.pop_back();
      auto it = h.index.lower_bound({o, 0});
      while (it != h.index.end() && it->first.first == o) {
        h.slots.erase(it->second);
        it = h.index.erase(it);
      }
      unlink_locked(h, o, &going);
    }
  } catch (...) {
    // no room to follow the children: they keep their handles until their
    // program goes (a leak of handles, never a stale one of the object)
  }
}

bool has_handle_locked(Handles &h, const void *object) noexcept {
  auto it = h.index.lower_bound({object, 0});
  return it != h.index.end() && it->first.first == object;
}

void handles_adopt(const void *child, const void *holder) noexcept {
  if (!child || !holder || child == holder) return;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  if (!has_handle_locked(h, child) || !has_handle_locked(h, holder)) return;  // a link without handles would never go
  auto [first, last] = h.holders.equal_range(child);
  for (auto it = first; it != last; ++it)
    if (it->second == holder) return;
  try {
    h.held.emplace(holder, child);
    try {
      h.holders.emplace(child, holder);
    } catch (...) {
      erase_link(h.held, holder, child);
    }
  } catch (...) {
  }
}

void handles_release_held(const void *holder) noexcept {
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  std::vector<const void *> children;
  try {
    auto [first, last] = h.held.equal_range(holder);
    for (auto it = first; it != last; ++it) children.push_back(it->second);
  } catch (...) {
  }
  for (const void *child : children) release_locked(h, child);
}

}  // namespace

void kv_vm_handles_release(const void *object) noexcept {
  if (!object) return;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  release_locked(h, object);
}

namespace {

// The program space is going: every handle it took loses an owner.
void handles_drop_owner(KvVmProgramSpace *owner) noexcept {
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  for (const auto &[slot, serial] : owner->held) {
    auto it = h.slots.find(slot);
    if (it == h.slots.end() || it->second.serial != serial) continue;  // released meanwhile
    if (--it->second.owners == 0 && !it->second.pinned) {
      const void *object = it->second.object;
      h.index.erase({object, it->second.kind});
      h.slots.erase(it);
      if (!has_handle_locked(h, object)) unlink_locked(h, object, nullptr);
    }
  }
  owner->held.clear();
}

}  // namespace

void kv_vm_handles_end_lent(KvVmLent &lent) noexcept {
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  for (const auto &[slot, serial] : lent) {
    auto it = h.slots.find(slot);
    if (it == h.slots.end() || it->second.serial != serial) continue;  // released meanwhile
    const void *object = it->second.object;
    h.index.erase({object, it->second.kind});
    h.slots.erase(it);
    if (!has_handle_locked(h, object)) unlink_locked(h, object, nullptr);
  }
  lent.clear();
}

void kv_vm_handles_clear() noexcept {
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  h.slots.clear();
  h.index.clear();
  h.held.clear();
  h.holders.clear();
  h.next = 0;
}

KvVmSpaceCensus kv_vm_space_census(void) noexcept {
  KvVmSpaceCensus census{};
  {
    Space &s = space();
    std::lock_guard<std::mutex> hold(s.lock);
    census.free_ranges = s.free.size();
    for (const auto &[base, size] : s.free) census.free_bytes += size;
  }
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  census.handles = h.slots.size();
  census.handle_index = h.index.size();
  return census;
}

// ---- the thread's guest ----

namespace {

struct Export {
  KvGuestAddress base;
  KtNat32 size;
  unsigned char *host;
  KtNat32 access;
};

}  // namespace

struct KvVmThreadGuest final : KvGuest {
  local_vm_vars *vm = nullptr;
  KvGuestAddress window = 0;
  KtNat32 used = 0;
  std::vector<Export> exports;
  std::vector<std::unique_ptr<unsigned char[]>> copies;  // blocks of the run's copied exports
  KvVmLent lent;  // handles lent for the run (slot, serial): they end with it
  bool binding_fault = false;

  void *map(KvGuestAddress address, size_t size, KtNat32 access) noexcept override {
    if (!address || size > 0xFFFFFFFFu) return nullptr;
    const KtNat32 offset = address - vm->arena_base;
    if (size <= vm->arena_size && offset <= vm->arena_size - size) return vm->arena + offset;
    return kv_vm_map_slow(vm, address, KtNat32(size), access);
  }
  const char *map_string(KvGuestAddress address, size_t limit) noexcept override {
    KtNat32 available = 0;
    const unsigned char *p = kv_vm_map_span(vm, address, KV_GUEST_READ, &available);
    if (!p || !std::memchr(p, 0, std::min<size_t>(available, limit))) return nullptr;  // no NUL inside the region
    return reinterpret_cast<const char *>(p);
  }
  KvGuestAddress export_region(void *host, size_t size, KtNat32 access) noexcept override {
    if (!host || size > 0xFFFFFFFFu) return 0;
    return kv_vm_export(vm, host, KtNat32(size), access);
  }
  KvGuestAddress export_copy(const void *bytes, size_t size, KtNat32 access) noexcept override {
    if (!bytes || size > 0xFFFFFFFFu) return 0;
    try {
      copies.emplace_back(new unsigned char[size ? size : 1]);
    } catch (...) {
      return 0;
    }
    std::memcpy(copies.back().get(), bytes, size);
    const KvGuestAddress a = kv_vm_export(vm, copies.back().get(), KtNat32(size), access);
    if (!a) copies.pop_back();
    return a;
  }
  void revoke(const void *host, size_t size) noexcept override {
    const auto *from = static_cast<const unsigned char *>(host);
    if (!from) return;
    // The window's addresses only grow within a run, so a revoked one maps nothing after.
    std::erase_if(exports, [&](const Export &e) { return e.host < from + size && from < e.host + e.size; });
  }
  KvGuestAddress address_of(const void *host, size_t size) noexcept override {
    return kv_vm_guest_address_of(vm, host, size);
  }
  KvGuestAddress handle_of(const void *object, KtNat32 kind) noexcept override {
    return kv_vm_handle_of(object, kind, vm->program ? vm->program->space : nullptr);
  }
  KvGuestAddress lend(const void *object, KtNat32 kind) noexcept override {
    return kv_vm_handle_lend(object, kind, lent);
  }
  void *object_of(KvGuestAddress handle, KtNat32 kind) noexcept override { return kv_vm_object_of(handle, kind); }
  KvGuestAddress known(const void *object, KtNat32 kind) noexcept override { return kv_vm_handle_known(object, kind); }
  void release(const void *object) noexcept override { kv_vm_handles_release(object); }
  void adopt(const void *child, const void *holder) noexcept override { handles_adopt(child, holder); }
  void release_held(const void *holder) noexcept override { handles_release_held(holder); }
  void fault(KvGuestFault why, const char *function) noexcept override {
    KiDiagnosticBegin(KI_STATUS_VM_FAILED, KV_VM_MSG_BINDING, KI_MODULE_VM);
    KiDiagnosticNat32(why);
    KiDiagnosticString(function ? function : "");
    KiDiagnosticEnd();
    binding_fault = true;
  }
};

KvVmThreadGuest *kv_vm_thread_guest_create(local_vm_vars *vm) noexcept {
  void *record = KiAllocate(sizeof(KvVmThreadGuest));
  if (!record) return nullptr;
  auto *g = new (record) KvVmThreadGuest();
  g->vm = vm;
  g->window = kv_vm_space_reserve(kWindowSize);
  if (!g->window) {
    kv_vm_thread_guest_destroy(g);
    return nullptr;
  }
  return g;
}

void kv_vm_thread_guest_destroy(KvVmThreadGuest *g) noexcept {
  if (!g) return;
  kv_vm_space_release(g->window, kWindowSize);
  g->~KvVmThreadGuest();
  KiDeallocate(g);
}

KvGuest *kv_vm_thread_guest_interface(KvVmThreadGuest *g) noexcept { return g; }

KvGuestAddress kv_vm_export(local_vm_vars *vm, void *host, KtNat32 size, KtNat32 access) noexcept {
  KvVmThreadGuest *g = vm->guest;
  const KtNat32 length = round16(std::max<KtNat32>(size, 1)) + kGap;
  if (!host || length < size || length > kWindowSize - g->used) return 0;
  try {
    g->exports.push_back(Export{g->window + g->used, size, static_cast<unsigned char *>(host), access});
  } catch (...) {
    return 0;
  }
  g->used += length;
  return g->exports.back().base;
}

void kv_vm_exports_reset(local_vm_vars *vm) noexcept {
  kv_vm_handles_end_lent(vm->guest->lent);
  vm->guest->exports.clear();
  vm->guest->copies.clear();
  vm->guest->used = 0;
}

bool kv_vm_take_binding_fault(local_vm_vars *vm) noexcept {
  const bool fault = vm->guest->binding_fault;
  vm->guest->binding_fault = false;
  return fault;
}

void *kv_vm_map_slow(local_vm_vars *vm, KvGuestAddress address, KtNat32 size, KtNat32 access) noexcept {
  if (!address) return nullptr;
  for (const Export &e : vm->guest->exports) {
    const KtNat32 inside = address - e.base;
    if (inside < e.size && size <= e.size - inside) return (access & ~e.access) ? nullptr : e.host + inside;
    if (size == 0 && inside == e.size) return e.host + inside;
  }
  if (vm->program) return kv_vm_program_space_map(vm->program->space, address, size, access);
  return nullptr;
}

const unsigned char *kv_vm_map_span(local_vm_vars *vm, KvGuestAddress address, KtNat32 access,
                                    KtNat32 *available) noexcept {
  if (!address) return nullptr;
  const KtNat32 offset = address - vm->arena_base;
  if (offset < vm->arena_size) {
    *available = vm->arena_size - offset;
    return vm->arena + offset;
  }
  for (const Export &e : vm->guest->exports) {
    const KtNat32 inside = address - e.base;
    if (inside >= e.size) continue;
    if (access & ~e.access) return nullptr;
    *available = e.size - inside;
    return e.host + inside;
  }
  return vm->program ? kv_vm_program_space_span(vm->program->space, address, access, available) : nullptr;
}

KvGuestAddress kv_vm_guest_address_of(local_vm_vars *vm, const void *host, size_t size) noexcept {
  const auto *p = static_cast<const unsigned char *>(host);
  if (!p) return 0;
  if (p >= vm->arena && p <= vm->arena + vm->arena_size && size <= size_t(vm->arena + vm->arena_size - p))
    return vm->arena_base + KtNat32(p - vm->arena);
  for (const Export &e : vm->guest->exports)
    if (p >= e.host && p <= e.host + e.size && size <= size_t(e.host + e.size - p)) return e.base + KtNat32(p - e.host);
  if (vm->program) return kv_vm_program_space_address_of(vm->program->space, host, size);
  return 0;
}
