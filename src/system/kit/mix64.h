/*
** kv_mix64: splitmix64's finaliser, a bijection of 64-bit words whose every
** output bit depends on every input bit. For hash keys, and for draws
** that must follow from what they are drawn for (a point, a sample's
** index) rather than from a generator's history: kv_mix64_unit turns a
** key and a counter into a double in [0, 1), each counter's draw
** independent of the others'. Pure functions; C++ only; any module may
** include it.
*/
#ifndef KV_SS_MIX64_H
#define KV_SS_MIX64_H

#include <cstdint>

constexpr uint64_t KV_MIX64_GOLDEN = 0x9E3779B97F4A7C15ull;  // 2^64 over the golden ratio: the counter's step

constexpr uint64_t kv_mix64(uint64_t x) noexcept {
  x ^= x >> 30, x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27, x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The counter's draw of the key: its top 53 bits over 2^53.
constexpr double kv_mix64_unit(uint64_t key, uint64_t counter) noexcept {
  return double(kv_mix64(key + (counter + 1) * KV_MIX64_GOLDEN) >> 11) * 0x1.0p-53;
}

#endif
