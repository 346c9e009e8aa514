// A written legacy stream taken apart for tests: its stored bytes, the
// byte permutation measured by writing 0..255 after the objects, the plain
// words of the objects, and checksum repair after a deliberate change.
#ifndef VELUM_TEST_STREAM_IMAGE_H
#define VELUM_TEST_STREAM_IMAGE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ki/data_object.h"
#include "ki/stream.h"

namespace velum_test {

constexpr size_t kNoObject = ~size_t(0);

// Adler-32 of n bytes (zlib's checksum), computed here as an oracle.
uint32_t Adler32(const unsigned char *p, size_t n);

// A written memory stream taken apart: the stored bytes, the permutation
// measured by writing 0..255 after the objects, and where the objects begin.
struct StreamImage {
  std::vector<unsigned char> stored;
  int perm[256], inv[256];
  bool big_endian = true;
  size_t body = 0;

  static StreamImage Of(_KtStream *w, bool big_endian = true) {
    StreamImage im;
    im.big_endian = big_endian;
    const size_t end = KvStreamLength(w);
    unsigned char all[256];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(KiDataObjectWriteBytes(all, 256, w), 0u);
    const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
    im.stored.assign(start, start + end);
    for (int i = 0; i < 256; ++i) {
      im.perm[i] = start[end + i];
      im.inv[im.perm[i]] = i;
    }
    im.body = 1044 + 12 * size_t(im.Word(1040));
    return im;
  }
  uint32_t Word(size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t byte = uint32_t(inv[stored.at(at + i)]);
      v |= big_endian ? byte << (24 - 8 * i) : byte << (8 * i);
    }
    return v;
  }
  void SetWord(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const unsigned char byte = static_cast<unsigned char>(big_endian ? v >> (24 - 8 * i) : v >> (8 * i));
      stored.at(at + i) = static_cast<unsigned char>(perm[byte]);
    }
  }
  // The plain words of the objects.
  std::vector<uint32_t> Words() const {
    std::vector<uint32_t> w;
    for (size_t at = body; at + 4 <= stored.size(); at += 4) w.push_back(Word(at));
    return w;
  }
  // Recompute the checksum word at checksum_at of the object that begins at start.
  void FixChecksum(size_t start, size_t checksum_at) {
    uint32_t acc = 13;
    for (size_t i = start, k = 0; i < checksum_at; ++i, ++k) acc += uint32_t(stored[i]) << (k % 24);
    SetWord(checksum_at, acc);
  }
  void FixLastChecksum(size_t start) { FixChecksum(start, stored.size() - 4); }
  // The table entry of a type in the preamble, or kNoObject.
  size_t Entry(KtNat32 id) const {
    for (size_t at = 1044; at < body; at += 12)
      if (Word(at) == id) return at;
    return kNoObject;
  }
  // The plain bytes of stored[at, at + n).
  std::vector<unsigned char> Plain(size_t at, size_t n) const {
    std::vector<unsigned char> out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(inv[stored.at(at + i)]));
    return out;
  }
};

}  // namespace velum_test

#endif
