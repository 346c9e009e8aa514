/*
** The guest address space: one 32-bit space per process, handed out in
** ranges. Threads take their arena (native cells, data stack, dynamic area)
** and an export window; programs take their block (constants, uniforms)
** and heap blocks; handles of engine objects live above every range and map
** nothing, and die with the object when a binding frees it (a slot is never
** reused). Page 0 is never given, so null always traps.
**
** A guest address resolves only in the calling thread's view: its arena,
** its exports of the current run, and the memory of the program it runs;
** another program's memory or another thread's arena never maps. The range
** allocator and the handle table take a mutex (programs and threads come
** and go rarely); a program's heap takes a shared lock, read on every
** access that misses the arena, written by allocation and release.
*/
#include <algorithm>
#include <cassert>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "vm/vm_machine.h"

namespace {

constexpr KtNat32 kFirstAddress = 0x10000;  // below: never mapped
// This is both the first handle address and the exclusive end of the range allocator, so an
// address below it may be memory and one above it can only be a handle.
constexpr KtNat32 kHandleBase = 0xE0000000u;
constexpr KtNat32 kHandleStep = 16;
// Unassigned bytes kept after every reserved range, so an access that runs just past one range
// does not land in the next.
constexpr KtNat32 kGap = 16;
constexpr KtNat32 kWindowSize = 16u << 20;  // guest addresses a thread exports into per run

// Rounds up to a multiple of 16, so 17 gives 32. Values above 0xFFFFFFF0 wrap to 0, so callers
// bound the size or check the result.
KtNat32 round16(KtNat32 n) noexcept { return (n + 15u) & ~15u; }

struct Space {
  std::mutex lock;
  // No two ranges here touch, because release merges neighbours.
  std::map<KtNat32, KtNat32> free;  // base -> size of every free range
  bool ready = false;
};

Space &space() noexcept {
  static Space s;  // process-wide: one guest space per process
  return s;
}

struct Handles {
  std::mutex lock;
  // Slot i belongs to handle kHandleBase + (i + 1) * kHandleStep. Releasing an object blanks its
  // slots instead of erasing them, since erasing would shift the later ones.
  std::vector<std::pair<const void *, KtNat32>> objects;
  // Sorted by object first, so all kinds of one object sit side by side and can be released in one
  // walk.
  std::map<std::pair<const void *, KtNat32>, KtNat32> index;
};

Handles &handles() noexcept {
  static Handles h;
  return h;
}

}  // namespace

// First fit from the lowest address; 0 means failure. A size of 100 rounds to 112 and takes 128
// with the gap, so the first caller gets 0x10000 and the next range starts at 0x10080.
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
      // The base and remainder are read before this because erasing invalidates the iterator.
      s.free.erase(it);
      if (rest) s.free.emplace(base + KtNat32(need), rest);
      return base;
    }
  } catch (...) {
  }
  return 0;
}

// The size must be the one given to reserve, since the rounded length with its gap is recomputed
// from it. A zero base is ignored, which lets failure paths call this unconditionally.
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
    // Whether or not the range behind was merged, next is now the first free range after the
    // released one, so its predecessor is the only candidate in front.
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

struct KvVmHeapBlock {
  // Owned by the block's map entry; freed by the heap release or with the whole program.
  unsigned char *host;
  KtNat32 size;
};

// Apart from the heap, the fields are set at creation and then only read, so the constant and
// uniform block is mapped without taking the lock.
struct KvVmProgramSpace {
  KvGuestAddress base;
  KtNat32 read_only;  // bytes of constants at the start of the block
  KtNat32 size;
  unsigned char *host;
  std::shared_mutex lock;
  std::map<KvGuestAddress, KvVmHeapBlock> heap;
};

KvVmProgramSpace *kv_vm_program_space_create(KtNat32 read_only, KtNat32 read_write) noexcept {
  if (read_write > 0xFFFFFFFFu - read_only - 16) return nullptr;
  // The minimum of 16 gives a program without constants or uniforms a real base, since reserve
  // refuses size 0.
  const KtNat32 size = std::max<KtNat32>(read_only + read_write, 16);
  void *record = KiAllocate(sizeof(KvVmProgramSpace));
  if (!record) return nullptr;
  auto *s = new (record) KvVmProgramSpace();
  s->host = static_cast<unsigned char *>(KiAllocate(size));
  // The reservation is skipped when the host allocation failed, so the one test of base covers
  // both failures.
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

// The heap is walked without the lock, and the lock dies with the record, so no thread may still
// be using this program.
void kv_vm_program_space_destroy(KvVmProgramSpace *s) noexcept {
  if (!s) return;
  for (auto &[address, block] : s->heap) {
    KiDeallocate(block.host);
    kv_vm_space_release(address, block.size);
  }
  kv_vm_space_release(s->base, s->size);
  KiDeallocate(s->host);
  s->~KvVmProgramSpace();
  KiDeallocate(s);
}

// Direct host access that ignores the read-only part. The address must lie in the block, its end
// included; heap addresses do not qualify.
unsigned char *kv_vm_program_space_host(KvVmProgramSpace *s, KvGuestAddress address) noexcept {
  assert(address >= s->base && address - s->base <= s->size);
  return s->host + (address - s->base);
}

KvGuestAddress kv_vm_program_space_base(KvVmProgramSpace *s) noexcept { return s->base; }

void *kv_vm_program_space_map(KvVmProgramSpace *s, KvGuestAddress address, KtNat32 size, KtNat32 access) noexcept {
  // An address below the base wraps to a huge offset and fails the same comparison as one past the
  // end.
  const KtNat32 offset = address - s->base;
  if (offset < s->size && size <= s->size - offset) {
    // Testing the start is enough: constants come first, so a range that starts after them cannot
    // reach back into them.
    if ((access & KV_GUEST_WRITE) && offset < s->read_only) return nullptr;  // constants are read-only
    return s->host + offset;
  }
  std::shared_lock<std::shared_mutex> hold(s->lock);
  // Finds the first block starting after the address; the one before it is the only block that can
  // contain it.
  auto it = s->heap.upper_bound(address);
  if (it == s->heap.begin()) return nullptr;
  --it;
  const KtNat32 inside = address - it->first;
  // Subtracting avoids overflow in inside + size. In a 20-byte block at offset 16, 4 bytes map and
  // 5 do not.
  if (inside < it->second.size && size <= it->second.size - inside) return it->second.host + inside;
  return nullptr;
}

KvGuestAddress kv_vm_program_space_address_of(KvVmProgramSpace *s, const void *host, size_t size) noexcept {
  const auto *p = static_cast<const unsigned char *>(host);
  if (p >= s->host && p <= s->host + s->size && size <= size_t(s->host + s->size - p))
    return s->base + KtNat32(p - s->host);
  std::shared_lock<std::shared_mutex> hold(s->lock);
  // The map is ordered by guest address, not host pointer, so every block may have to be checked.
  for (const auto &[address, block] : s->heap)
    if (p >= block.host && p <= block.host + block.size && size <= size_t(block.host + block.size - p))
      return address + KtNat32(p - block.host);
  return 0;
}

KvGuestAddress kv_vm_program_heap_allocate(KvVmProgramSpace *s, KtNat32 size) noexcept {
  // An empty request still gets its own address, distinct from the 0 that reports failure.
  if (size == 0) size = 1;
  auto *host = static_cast<unsigned char *>(KiAllocate(size));
  if (!host) return 0;
  std::memset(host, 0, size);
  const KvGuestAddress address = kv_vm_space_reserve(size);
  if (address) {
    // Only the insertion needs the lock; allocating, clearing and reserving before it keep mapping
    // threads from waiting.
    std::unique_lock<std::shared_mutex> hold(s->lock);
    try {
      s->heap.emplace(address, KvVmHeapBlock{host, size});
      return address;
    } catch (...) {
    }
    // Reached when the insertion threw: the address goes back here and the host memory just below.
    kv_vm_space_release(address, size);
  }
  KiDeallocate(host);
  return 0;
}

// Only the exact start of a live block is accepted; an inner address or a second free returns
// false.
bool kv_vm_program_heap_free(KvVmProgramSpace *s, KvGuestAddress address) noexcept {
  KvVmHeapBlock block;
  {
    std::unique_lock<std::shared_mutex> hold(s->lock);
    auto it = s->heap.find(address);
    if (it == s->heap.end()) return false;
    block = it->second;
    // The entry must go before the address is released, or another allocation could be given that
    // address while the old key still occupies the map.
    s->heap.erase(it);
  }
  KiDeallocate(block.host);
  kv_vm_space_release(address, block.size);
  return true;
}

// ---- handles ----

KvGuestAddress kv_vm_handle_of(const void *object, KtNat32 kind) noexcept {
  if (!object) return 0;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  try {
    // Asking again for the same object and kind returns the same handle; another kind gets its
    // own.
    auto found = h.index.find({object, kind});
    if (found != h.index.end()) return found->second;
    if (h.objects.size() >= (0xFFFFFFFFu - kHandleBase) / kHandleStep - 1) return 0;
    // The first handle is 0xE0000010, so kHandleBase itself is never given out.
    const KvGuestAddress handle = kHandleBase + KtNat32(h.objects.size() + 1) * kHandleStep;
    h.objects.emplace_back(object, kind);
    try {
      h.index.emplace(std::make_pair(object, kind), handle);
    } catch (...) {
      // The next handle is computed from the vector's size, so both containers must stay in step.
      h.objects.pop_back();
      throw;
    }
    return handle;
  } catch (...) {
    return 0;
  }
}

// Reverses the slot formula: 0xE0000030 is slot 2. A misaligned handle, an unused slot or a
// different kind gives null.
void *kv_vm_object_of(KvGuestAddress handle, KtNat32 kind) noexcept {
  if (handle < kHandleBase + kHandleStep || (handle - kHandleBase) % kHandleStep) return nullptr;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  const size_t i = (handle - kHandleBase) / kHandleStep - 1;
  if (i >= h.objects.size() || h.objects[i].second != kind) return nullptr;
  return const_cast<void *>(h.objects[i].first);
}

namespace {

// Forgets every handle of the object; its slots stay dead, never reused.
void handles_release(const void *object) noexcept {
  if (!object) return;
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  // Kind 0 sorts lowest, so this lands on the object's first entry whatever its kinds are.
  auto it = h.index.lower_bound({object, 0});
  while (it != h.index.end() && it->first.first == object) {
    h.objects[(it->second - kHandleBase) / kHandleStep - 1] = {nullptr, 0};  // kind 0 matches no kind
    it = h.index.erase(it);
  }
}

}  // namespace

// Numbering restarts at the first slot afterwards, so no handle given out earlier may still be in
// use.
void kv_vm_handles_clear() noexcept {
  Handles &h = handles();
  std::lock_guard<std::mutex> hold(h.lock);
  h.objects.clear();
  h.index.clear();
}

// ---- the thread's guest ----

namespace {

struct Export {
  KvGuestAddress base;
  KtNat32 size;
  // Borrowed from the caller of the export, never freed here; it must stay valid until the exports
  // are reset.
  unsigned char *host;
  KtNat32 access;
};

}  // namespace

struct KvVmThreadGuest final : KvGuest {
  local_vm_vars *vm = nullptr;
  KvGuestAddress window = 0;
  // Bytes of the window already given out in this run, gaps included.
  KtNat32 used = 0;
  std::vector<Export> exports;
  bool binding_fault = false;

  void *map(KvGuestAddress address, size_t size, KtNat32 access) noexcept override {
    if (!address || size > 0xFFFFFFFFu) return nullptr;
    // Wraps for addresses below the arena, so they fail the range test. Checking size against
    // arena_size first keeps the subtraction there from wrapping.
    const KtNat32 offset = address - vm->arena_base;
    if (size <= vm->arena_size && offset <= vm->arena_size - size) return vm->arena + offset;
    return kv_vm_map_slow(vm, address, KtNat32(size), access);
  }
  const char *map_string(KvGuestAddress address, size_t limit) noexcept override {
    if (!address) return nullptr;
    // The limit counts the NUL, so a three-letter string needs a limit of at least 4. Null is
    // returned when the mapped range or the limit ends first.
    for (size_t n = 1; n <= limit; ++n) {  // grows a byte at a time so the NUL bounds the range
      const auto *p = static_cast<const char *>(map(address, n, KV_GUEST_READ));
      if (!p) return nullptr;
      if (p[n - 1] == '\0') return p;
    }
    return nullptr;
  }
  KvGuestAddress export_region(void *host, size_t size, KtNat32 access) noexcept override {
    if (!host || size > 0xFFFFFFFFu) return 0;
    return kv_vm_export(vm, host, KtNat32(size), access);
  }
  KvGuestAddress address_of(const void *host, size_t size) noexcept override {
    return kv_vm_guest_address_of(vm, host, size);
  }
  KvGuestAddress handle_of(const void *object, KtNat32 kind) noexcept override { return kv_vm_handle_of(object, kind); }
  void *object_of(KvGuestAddress handle, KtNat32 kind) noexcept override { return kv_vm_object_of(handle, kind); }
  void release(const void *object) noexcept override { handles_release(object); }
  // Reports and sets a flag but does not stop the binding; the flag stays set until
  // kv_vm_take_binding_fault collects it.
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
    // Destroying also works for this half-built record, because releasing a zero window does
    // nothing.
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

// Hands out the window front to back: a 20-byte region takes 32 plus the gap, so the next one
// starts 48 further on. An empty region still gets an address.
KvGuestAddress kv_vm_export(local_vm_vars *vm, void *host, KtNat32 size, KtNat32 access) noexcept {
  KvVmThreadGuest *g = vm->guest;
  const KtNat32 length = round16(std::max<KtNat32>(size, 1)) + kGap;
  // A length smaller than the size means the rounding wrapped.
  if (!host || length < size || length > kWindowSize - g->used) return 0;
  try {
    g->exports.push_back(Export{g->window + g->used, size, static_cast<unsigned char *>(host), access});
  } catch (...) {
    return 0;
  }
  // Advanced only after the push succeeded, so a failed export uses up no window space.
  g->used += length;
  return g->exports.back().base;
}

// The window stays reserved and is filled again from its start, so an address from an earlier run
// may later name a different region.
void kv_vm_exports_reset(local_vm_vars *vm) noexcept {
  vm->guest->exports.clear();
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
    // Any requested access bit the export lacks refuses the mapping at once, without trying the
    // program's memory.
    if (inside < e.size && size <= e.size - inside) return (access & ~e.access) ? nullptr : e.host + inside;
    // Lets an empty range resolve at the end of an export, which also covers exports of size 0.
    if (size == 0 && inside == e.size) return e.host + inside;
  }
  if (vm->program) return kv_vm_program_space_map(vm->program->space, address, size, access);
  return nullptr;
}

KvGuestAddress kv_vm_guest_address_of(local_vm_vars *vm, const void *host, size_t size) noexcept {
  const auto *p = static_cast<const unsigned char *>(host);
  if (!p) return 0;
  if (p >= vm->arena && p <= vm->arena + vm->arena_size && size <= size_t(vm->arena + vm->arena_size - p))
    return vm->arena_base + KtNat32(p - vm->arena);
  // The first match wins, so a host region exported twice resolves to its earlier address.
  for (const Export &e : vm->guest->exports)
    if (p >= e.host && p <= e.host + e.size && size <= size_t(e.host + e.size - p)) return e.base + KtNat32(p - e.host);
  if (vm->program) return kv_vm_program_space_address_of(vm->program->space, host, size);
  return 0;
}
