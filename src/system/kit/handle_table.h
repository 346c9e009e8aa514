// C++ only.
/*
** Opaque handles for records a generic-pointer argument names: a handle is
** (generation << 32) | (index + 1), never an address, so a value an
** archive, a copy or bytecode wrote resolves to no record and reaches no
** dereference. Leaving a slot bumps its generation, so a stale handle stays
** unresolved after the slot is reused.
**
** Locked: records enter and leave on the thread that changes the owning
** instance, while render threads resolve. The table never frees a record;
** its owner does (Drain hands back what is still entered).
*/
#ifndef KV_SS_HANDLE_TABLE_H
#define KV_SS_HANDLE_TABLE_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "ki/types.h"

namespace kv {

template <class T>
class HandleTable {
 public:
  // The record's new handle; null without memory.
  void *Enter(T *record) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    for (KtNat32 i = 0; i < slots_.size(); ++i)
      if (!slots_[i].record) {
        slots_[i].record = record;
        return value(i, slots_[i].generation);
      }
    try {
      slots_.push_back({record, 1});
    } catch (...) {
      return nullptr;
    }
    return value(KtNat32(slots_.size() - 1), 1);
  }
  // The record a handle names; null when unknown or stale.
  T *Resolve(const void *handle) const noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    const Slot *s = find(handle);
    return s ? s->record : nullptr;
  }
  // Forgets the handle's record and answers it (null when unknown or stale).
  T *Leave(const void *handle) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    Slot *s = const_cast<Slot *>(find(handle));
    if (!s) return nullptr;
    T *record = s->record;
    s->record = nullptr;
    ++s->generation;
    return record;
  }
  // Hands every record still entered to release and forgets them all.
  template <class F>
  void Drain(F release) noexcept {
    std::vector<Slot> slots;
    {
      std::lock_guard<std::mutex> lock(lock_);
      slots.swap(slots_);
    }
    for (const Slot &s : slots)
      if (s.record) release(s.record);
  }

 private:
  struct Slot {
    T *record;
    KtNat32 generation;
  };
  static void *value(KtNat32 index, KtNat32 generation) noexcept {
    return reinterpret_cast<void *>((uintptr_t(generation) << 32) | (uintptr_t(index) + 1));
  }
  const Slot *find(const void *handle) const noexcept {
    const auto bits = reinterpret_cast<uintptr_t>(handle);
    const auto index = KtNat32(bits & 0xFFFFFFFFu), generation = KtNat32(bits >> 32);
    if (index == 0 || index > slots_.size() || !slots_[index - 1].record) return nullptr;
    return slots_[index - 1].generation == generation ? &slots_[index - 1] : nullptr;
  }

  mutable std::mutex lock_;
  std::vector<Slot> slots_;
};

}  // namespace kv

#endif
