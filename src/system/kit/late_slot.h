/*
** A function that a lower library calls and a module above it provides,
** with no call-back number to fetch it by: the lower library keeps the
** slot, the higher module fills it at its initialise and empties it at its
** terminate, and the lower library never links upward. A caller reads the
** slot once per call and treats an empty one as the module being absent.
**
** Filled and emptied on the main thread, read from any thread. Constant-
** initialised, so a slot at namespace scope runs no constructor; it holds
** a function only while its filler is initialised. C++ only.
*/
#ifndef KV_SS_LATE_SLOT_H
#define KV_SS_LATE_SLOT_H

#include <atomic>

template <class F>
class KvLateSlot {
 public:
  constexpr KvLateSlot() noexcept = default;
  KvLateSlot(const KvLateSlot &) = delete;
  KvLateSlot &operator=(const KvLateSlot &) = delete;

  void fill(F f) noexcept { f_.store(f, std::memory_order_release); }
  // Empties the slot while it still holds f: a filler that came since keeps its own.
  void empty(F f) noexcept { f_.compare_exchange_strong(f, nullptr, std::memory_order_acq_rel); }
  F get() const noexcept { return f_.load(std::memory_order_acquire); }

 private:
  std::atomic<F> f_{nullptr};
};

#endif
