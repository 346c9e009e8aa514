// C++ only.
/*
** Tables a shader keeps for all its instances, and tables fixed when the
** engine is built.
**
** SharedTable<T>: one table of a shader for every instance that holds it,
** built by the first hold and freed by the last release, under its own
** mutex (loads and unloads may run on several threads at once; shading
** only reads a table its instance holds). A table is a static of the
** shader's file, constinit, so it makes nothing before the first hold.
**
** Drand48Table: the values the engine's shared generator gives after
** KiRandomInitialise(seed) (the drand48 step, top 31 bits times 2^-31 in
** single precision), worked out at compile time, for tables whose values
** the engine fixes (GPU look-up textures). Shaders that draw at run time
** draw from a generator object of their own and leave the shared one
** where drawing from it would have left it (KvRandomInitialiseAndSkip).
**
** Included by the shader files of the engine's libraries and by tests.
*/
#ifndef KI_SHADER_KIT_TABLES_H
#define KI_SHADER_KIT_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "ki/memory.h"
#include "ki/types.h"

// The drand48 generator as KiRandomInitialise seeds it.
struct Drand48 {
  std::uint64_t x;
  constexpr explicit Drand48(KtInt32 seed) : x((std::uint64_t{static_cast<KtNat32>(seed)} << 16) | 0x330Eu) {}
  constexpr KtFloat Float() {
    x = (0x5DEECE66Dull * x + 0xBu) & ((std::uint64_t{1} << 48) - 1);
    return static_cast<KtFloat>(static_cast<KtInt32>(x >> 17)) * (1.0f / 2147483648.0f);
  }
};

// The first N draws after seeding with `seed`.
template <std::size_t N>
constexpr std::array<KtFloat, N> Drand48Table(KtInt32 seed) {
  Drand48 g(seed);
  std::array<KtFloat, N> t{};
  for (KtFloat &v : t) v = g.Float();
  return t;
}

// A value in [0, 1] rounded to `places` decimals, as a literal of that
// many decimals would hold it.
constexpr KtFloat RoundedDecimals(KtFloat v, int places) {
  double scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  const auto whole = static_cast<std::int64_t>(static_cast<double>(v) * scale + 0.5);
  return static_cast<KtFloat>(static_cast<double>(whole) / scale);
}

template <class T>
class SharedTable {
 public:
  // Fills a new table; false drops it (the hold then fails).
  using Builder = bool (*)(T &) noexcept;

  // Takes one use of the table, building it on the first; null (no use
  // taken) when it cannot be allocated or built, so the next hold tries again.
  const T *Hold(Builder build) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uses_ == 0) {
      void *block = KiAllocate(sizeof(T));
      if (!block) return nullptr;
      T *table = new (block) T{};
      if (!build(*table)) {
        table->~T();
        KiDeallocate(block);
        return nullptr;
      }
      table_ = table;
    }
    ++uses_;
    return table_;
  }

  // Gives back one use taken by Hold; the last frees the table.
  void Release() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uses_ == 0) return;
    if (--uses_ == 0) {
      table_->~T();
      KiDeallocate(table_);
      table_ = nullptr;
    }
  }

  KtNat32 Uses() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return uses_;
  }

 private:
  std::mutex mutex_;
  KtNat32 uses_ = 0;
  T *table_ = nullptr;
};

#endif
