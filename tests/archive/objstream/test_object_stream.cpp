// The legacy object stream: preamble layout byte for byte, the permutation
// derived from the seed words (checked against an independent ISAAC that is
// itself checked against the published test vector), damaged preambles,
// number orders, internal streams, files, skips and the default streams.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/data_object.h"
#include "ki/memory.h"
#include "ki/stream.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kernel_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- an independent ISAAC (the published reference algorithm) ----

struct RefIsaac {
  // rsl has two roles: the caller puts the seed words there before Init, and Round then overwrites
  // them with results. cnt is how many results are still undrawn; they are taken from the top
  // index down. With everything starting at zero, a fresh object is already the zero-seeded
  // generator.
  uint32_t rsl[256] = {}, mem[256] = {}, a = 0, b = 0, c = 0, cnt = 0;

  // Produces the next 256 results and updates mem in place. Entries below i already hold this
  // round's values while those above still hold the last round's, so the loop must run upwards.
  void Round() {
    b += ++c;
    for (int i = 0; i < 256; ++i) {
      // The old mem[i] is kept because it picks an index for y and is added to the result after
      // the slot has been overwritten.
      const uint32_t x = mem[i];
      switch (i & 3) {
        case 0: a ^= a << 13; break;
        case 1: a ^= a >> 6; break;
        case 2: a ^= a << 2; break;
        default: a ^= a >> 16; break;
      }
      a += mem[(i + 128) & 255];
      // Bits 2 to 9 of x choose the entry here, and bits 10 to 17 of y choose the one for the
      // result below. A different shift would still give random-looking words, but not the
      // reference ones.
      const uint32_t y = mem[(x >> 2) & 255] + a + b;
      mem[i] = y;
      rsl[i] = b = mem[(y >> 10) & 255] + x;
    }
  }
  // Each statement uses words the previous ones have just changed, so the order is part of the
  // algorithm. Additions wrap modulo 2^32.
  static void Mix(uint32_t m[8]) {
    m[0] ^= m[1] << 11; m[3] += m[0]; m[1] += m[2];
    m[1] ^= m[2] >> 2;  m[4] += m[1]; m[2] += m[3];
    m[2] ^= m[3] << 8;  m[5] += m[2]; m[3] += m[4];
    m[3] ^= m[4] >> 16; m[6] += m[3]; m[4] += m[5];
    m[4] ^= m[5] << 10; m[7] += m[4]; m[5] += m[6];
    m[5] ^= m[6] >> 4;  m[0] += m[5]; m[6] += m[7];
    m[6] ^= m[7] << 8;  m[1] += m[6]; m[7] += m[0];
    m[7] ^= m[0] >> 9;  m[2] += m[7]; m[0] += m[1];
  }
  // Needs the seed in rsl beforehand and destroys it, because the closing Round writes results
  // over it.
  void Init() {  // randinit with seeding from rsl
    a = b = c = 0;
    uint32_t m[8];
    for (uint32_t &w : m) w = 0x9E3779B9u;
    for (int i = 0; i < 4; ++i) Mix(m);
    // The first pass folds the seed into mem. The second folds mem into itself, so that late seed
    // words also affect early entries. Each group of eight is read before it is stored, so the
    // second pass sees the first pass's values.
    for (const uint32_t *src : {rsl, mem})
      for (int i = 0; i < 256; i += 8) {
        for (int j = 0; j < 8; ++j) m[j] += src[i + j];
        Mix(m);
        for (int j = 0; j < 8; ++j) mem[i + j] = m[j];
      }
    Round();
    // A full block is ready, so the first draw takes rsl[255].
    cnt = 256;
  }
};

// The stream's permutation of a set of seed words: each byte value once, in
// the order drawn from result 255 downwards.
std::vector<int> PermutationOf(const uint32_t seed[256]) {
  // Draws low bytes until all 256 values have turned up, dropping repeats. That takes about 1,570
  // draws on average, or some six blocks, so the refill path matters as much as the seeding.
  RefIsaac g;
  std::memcpy(g.rsl, seed, sizeof g.rsl);
  g.Init();
  std::vector<int> perm;
  std::vector<bool> seen(256);
  while (perm.size() < 256) {
    uint32_t byte;
    // A refill hands out rsl[255] at once and leaves 255 results, the same order that the
    // decrement in the other branch gives when cnt is 256.
    if (g.cnt == 0) {
      g.Round();
      g.cnt = 255;
      byte = g.rsl[255] & 0xFF;
    } else {
      byte = g.rsl[--g.cnt] & 0xFF;
    }
    if (!seen[byte]) {
      seen[byte] = true;
      perm.push_back(int(byte));
    }
  }
  return perm;
}

using velum_test::ReadFile;
void WriteFile(const std::string &path, const std::string &bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are written out
  // before a test opens the path again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The first byte is widened to unsigned before the shift, since a value of 0x80 or more moved up
// by 24 would reach the sign bit of an int. The other shifts stay within 24 bits.
uint32_t Be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t Le32(const unsigned char *p) { return uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]; }
void PutBe32(Bytes &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Returns a copy, so the bytes can still be examined or read back after the stream has been
// closed.
Bytes Contents(_KtStream *s) {
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(s));
  return Bytes(start, start + KvStreamLength(s));
}

// A stream built by hand: all-zero seed words, so its permutation is known
// from the reference ISAAC alone.
struct Craft {
  Bytes out;
  std::vector<int> perm;
  // Without scrambling the flag word is 0 and perm becomes the identity, so Word can use the same
  // lookup in both modes.
  explicit Craft(bool scramble = true) {
    const uint32_t zero[256] = {};
    perm = PermutationOf(zero);
    out = {'K', 'i', 'O', 'b'};
    PutBe32(out, 3);
    PutBe32(out, 1);
    PutBe32(out, scramble ? 1 : 0);
    // The 256 seed words take 1024 zero bytes after the 16-byte header, which puts the type count
    // at offset 1040. Header and seed are stored plain; what Word appends goes through perm.
    out.resize(out.size() + 1024, 0);
    if (!scramble)
      for (int i = 0; i < 256; ++i) perm[i] = i;
  }
  // The word is split into big-endian bytes first and each byte is then replaced by its perm
  // entry. A reader has to undo these in reverse order.
  void Word(uint32_t v) {
    Bytes plain;
    PutBe32(plain, v);
    for (unsigned char b : plain) out.push_back(static_cast<unsigned char>(perm[b]));
  }
  // Each entry is type id, version and stored size, 12 bytes in all. Two entries with the leading
  // count make 28 bytes.
  void Table(const std::vector<std::array<uint32_t, 3>> &entries) {
    Word(uint32_t(entries.size()));
    for (const auto &e : entries) Word(e[0]), Word(e[1]), Word(e[2]);
  }
  // The running checksum of the stored bytes from offset on.
  uint32_t Checksum(size_t from) const {
    // The sum starts at 13 and shifts each byte by its distance from the start, modulo 24: stored
    // bytes 1 and 2 give 13 + 1 + 4 = 18. It covers permuted bytes and must be taken before the
    // checksum word itself is appended.
    uint32_t acc = 13;
    for (size_t i = from, k = 0; i < out.size(); ++i, ++k) acc += uint32_t(out[i]) << (k % 24);
    return acc;
  }
};

class StreamTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    velum_test::DiagnosticLog::Install();
    ASSERT_EQ(KiObjectManagerInitialise(), 0u);
  }
  // Undoes SetUp in reverse: the object manager goes down while the engine is still up.
  void TearDown() override {
    EXPECT_EQ(KiObjectManagerTerminate(), 0u);
    EngineTest::TearDown();
  }
  static _KtStream *Writer(KtNat32 order = KI_STREAM_NETWORK_ORDER) {
    return KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | order);
  }
  // The stream is given the vector's own buffer, so the tests keep the vector alive and unchanged
  // until the reader is closed, and close it with KI_FALSE.
  static _KtStream *Reader(Bytes &bytes, KtNat32 order = KI_STREAM_NETWORK_ORDER) {
    return KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | order);
  }
  // Counts registered types by probing every id below 0x900000, over nine million lookups. A type
  // registered at or above that limit would be missed, and the comparison with the preamble's type
  // count would fail.
  static size_t Registered() {
    size_t n = 0;
    for (KtNat32 id = 1; id < 0x900000; ++id) n += KiDataObjectGet(id) != nullptr;
    return n;
  }
};

TEST(StreamReference, IsaacMatchesThePublishedVector) {
  // The first words of the reference program's output for a zero seed.
  RefIsaac g;
  g.Init();
  // Init has already run one round, and the published output begins with the block after it.
  g.Round();
  EXPECT_EQ(g.rsl[0], 0xf650e4c8u);
  EXPECT_EQ(g.rsl[1], 0xe448e96du);
  EXPECT_EQ(g.rsl[2], 0x98db2fb4u);
  EXPECT_EQ(g.rsl[3], 0xf5fad54fu);
}

TEST_F(StreamTest, PreambleIsLaidOutByteForByte) {
  _KtStream *w = Writer();
  ASSERT_NE(w, nullptr);
  unsigned char all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  // Taken before anything is written, so it is the offset of the first data byte.
  const size_t preamble = KvStreamLength(w);
  ASSERT_EQ(KiDataObjectWriteBytes(all, 256, w), 0u);
  Bytes b = Contents(w);

  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "KiOb");
  EXPECT_EQ(Be32(&b[4]), 3u);   // version
  EXPECT_EQ(Be32(&b[8]), 1u);   // second word
  EXPECT_EQ(Be32(&b[12]), 1u);  // scramble flag
  uint32_t seed[256];
  for (int i = 0; i < 256; ++i) seed[i] = Be32(&b[16 + 4 * i]);

  // Everything after the seed words goes through the permutation the seed
  // words give, and the stored bytes of 0..255 are that permutation.
  const std::vector<int> perm = PermutationOf(seed);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b[preamble + i], perm[i]) << i;
  // perm maps plain bytes to stored ones, so reading the table back needs the inverse. It exists
  // because each value occurs in perm exactly once.
  std::vector<int> inverse(256);
  for (int i = 0; i < 256; ++i) inverse[perm[i]] = i;
  auto plain_word = [&](size_t at) {
    unsigned char p[4];
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(inverse[b[at + i]]);
    return Be32(p);
  };
  // 16 header bytes plus 4 * 256 seed bytes put the count at 1040 and the first entry at 1044.
  const uint32_t count = plain_word(1040);
  EXPECT_EQ(count, Registered());
  EXPECT_EQ(preamble, 1044 + 12 * count);
  // The flags stay false if the entry is absent as well as if its version or size is wrong, so the
  // checks after the loop cover both.
  bool saw_float = false, saw_array = false;
  for (uint32_t e = 0; e < count; ++e) {
    const uint32_t id = plain_word(1044 + 12 * e), version = plain_word(1048 + 12 * e),
                   size = plain_word(1052 + 12 * e);
    ASSERT_NE(KiDataObjectGet(id), nullptr) << id;
    EXPECT_EQ(version, KiDataObjectGetVersion(w, id)) << id;
    if (id == KI_DATA_OBJECT_FLOAT) saw_float = version == 1 && size == 4;
    if (id == KI_DATA_OBJECT_ARRAY) saw_array = version == 1 && size == 0;
  }
  EXPECT_TRUE(saw_float);
  EXPECT_TRUE(saw_array);
  EXPECT_EQ(KiStreamClose(w, KI_TRUE), 0u);
}

TEST_F(StreamTest, SeedWordsDifferBetweenStreamsAndReadersFollowThem) {
  _KtStream *a = Writer(), *b = Writer();
  const char text[] = "the same bytes";
  ASSERT_EQ(KiDataObjectWriteBytes(text, sizeof text, a), 0u);
  Bytes first = Contents(a), second = Contents(b);
  // Offsets 16 to 1039 hold just the seed words, so the text written only to the first stream
  // cannot cause the difference.
  EXPECT_NE(Bytes(first.begin() + 16, first.begin() + 1040), Bytes(second.begin() + 16, second.begin() + 1040));
  _KtStream *r = Reader(first);
  char back[sizeof text] = {};
  ASSERT_EQ(KiDataObjectReadBytes(back, sizeof back, r), 0u);
  EXPECT_STREQ(back, text);
  EXPECT_EQ(KiDataObjectReadBytes(back, 1, r), 2u);  // the data ends here
  KiStreamClose(r, KI_FALSE);
  KiStreamClose(a, KI_TRUE);
  KiStreamClose(b, KI_TRUE);
}

TEST_F(StreamTest, HostOrderMemoryStreamKeepsNumbersLittleEndian) {
  _KtStream *w = Writer(0);
  KtNat32 v = 0x01020304u;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &v, w), 0u);
  Bytes b = Contents(w);
  // The version is stored as 03 00 00 00 here, where a network-order stream has 00 00 00 03.
  EXPECT_EQ(Le32(&b[4]), 3u);
  EXPECT_EQ(Le32(&b[12]), 1u);
  _KtStream *r = Reader(b, 0);
  KtNat32 back = 0;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &back, r), 0u);
  EXPECT_EQ(back, v);
  KiStreamClose(r, KI_FALSE);
  KiStreamClose(w, KI_TRUE);
}

TEST_F(StreamTest, CraftedStreamWithZeroSeedReadsBack) {
  // Type 4 stored with size 8: floats were written as doubles.
  Craft c;
  c.Table({{KI_DATA_OBJECT_FLOAT, 1, 8}, {KI_DATA_OBJECT_INT32, 1, 4}});
  // The checksum of an object starts at its type id, after the table, and begins afresh for each
  // object.
  const size_t start = c.out.size();
  c.Word(KI_DATA_OBJECT_FLOAT);
  const double wide = 2.5;
  uint64_t bits;
  std::memcpy(&bits, &wide, 8);
  // The high half goes first to match network order. For 2.5 the halves are 0x40040000 and 0, and
  // since 2.5 is exact as a float the narrowed value can be compared for equality.
  c.Word(uint32_t(bits >> 32));
  c.Word(uint32_t(bits));
  c.Word(c.Checksum(start));
  const size_t second = c.out.size();
  c.Word(KI_DATA_OBJECT_INT32);
  c.Word(uint32_t(-7));
  c.Word(c.Checksum(second));

  _KtStream *r = Reader(c.out);
  ASSERT_NE(r, nullptr);
  KtFloat f = 0;
  KtInt32 i = 0;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_FLOAT, &f, r), 0u);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &i, r), 0u);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(KiDataObjectGetVersion(r, KI_DATA_OBJECT_FLOAT), 1u);
  KiStreamClose(r, KI_FALSE);
}

TEST_F(StreamTest, UnscrambledStreamIsReadAsStored) {
  // The zero seed words are still present, but with flag 0 the reader must not apply the
  // permutation they would give.
  Craft c(false);
  c.Table({{KI_DATA_OBJECT_NAT32, 1, 4}});
  const size_t start = c.out.size();
  c.Word(KI_DATA_OBJECT_NAT32);
  c.Word(77);
  c.Word(c.Checksum(start));
  _KtStream *r = Reader(c.out);
  KtNat32 v = 0;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &v, r), 0u);
  EXPECT_EQ(v, 77u);
  KiStreamClose(r, KI_FALSE);
}

TEST_F(StreamTest, VersionZeroEntriesAreNotStored) {
  Craft c;
  c.Table({{KI_DATA_OBJECT_COLOUR, 0, 12}, {KI_DATA_OBJECT_INT32, 2, 4}});
  _KtStream *r = Reader(c.out);
  // No object follows the table, so both answers come from the preamble alone.
  EXPECT_EQ(KiDataObjectGetVersion(r, KI_DATA_OBJECT_COLOUR), 0u);
  EXPECT_EQ(KiDataObjectGetVersion(r, KI_DATA_OBJECT_INT32), 2u);
  KiStreamClose(r, KI_FALSE);
}

TEST_F(StreamTest, DamagedPreamblesFailWithStatusAndDiagnostic) {
  struct Case {
    const char *what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    Craft c;
    c.Table({{KI_DATA_OBJECT_INT32, 1, 4}});
    c.out[0] = 'k';
    cases.push_back({"magic", c.out});
  }
  {
    Craft c;
    c.Word(1000);  // a type count above 999
    cases.push_back({"count", c.out});
  }
  {
    Craft c;
    c.Table({{KI_DATA_OBJECT_INT32, 1000, 4}});
    cases.push_back({"version", c.out});
  }
  {
    Craft c;
    c.Table({{KI_DATA_OBJECT_INT32, 1, 4}, {KI_DATA_OBJECT_NAT32, 1, 4}});
    // Leaves 23 of the table's 28 bytes: the last size word is gone and so is one byte of the
    // version before it.
    c.out.resize(c.out.size() - 5);
    cases.push_back({"table cut", c.out});
  }
  {
    Craft c;
    // 600 bytes hold the header and 146 of the 256 seed words.
    c.out.resize(600);
    cases.push_back({"seed cut", c.out});
  }
  cases.push_back({"empty", Bytes{}});
  for (Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Cleared for each case, so a message left by an earlier case cannot satisfy the check below.
    velum_test::DiagnosticLog::Clear();
    Bytes bytes = k.bytes;
    bytes.reserve(1);  // a valid buffer pointer even when empty
    _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    ASSERT_NE(r, nullptr);  // a memory stream is handed back whatever the preamble said
    KtInt32 v = 0;
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_INT32, &v, r)));
    KiStreamClose(r, KI_FALSE);
    EXPECT_FALSE(velum_test::DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());

    // The same bytes are tried as a file, where a bad preamble shows up directly as a null stream
    // from both ways of opening.
    velum_test::ScratchFolder dir;
    const std::string path = dir / "damaged.kiob";
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    FILE *f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(KiStreamFileAttach(f, KI_STREAM_READ), nullptr);
    EXPECT_EQ(std::fclose(f), 0);  // left open for the caller
    EXPECT_EQ(KiStreamOpenFile(path.c_str(), KI_STREAM_READ), nullptr);
  }
}

TEST_F(StreamTest, SkipsAndDirections) {
  _KtStream *w = Writer();
  EXPECT_EQ(KiStreamSkip(w, 0), 0u);
  EXPECT_EQ(KiStreamSkip(w, 4), 2u);  // a writer cannot skip
  EXPECT_EQ(KiStreamSkip(nullptr, 4), 2u);
  KtInt32 v = 5;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &v, w), 0u);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &v, w), 2u);
  Bytes b = Contents(w);
  _KtStream *r = Reader(b);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &v, r), 2u);
  // On a reader the length is the current read position, so a skip of 4 moves it by 4.
  const KtNat32 at = KvStreamLength(r);
  EXPECT_EQ(KiStreamSkip(r, 4), 0u);
  EXPECT_EQ(KvStreamLength(r), at + 4);
  // The one object is 12 bytes: id, value and checksum. The refused skip must consume nothing, or
  // the skip of 8 that follows would fail.
  EXPECT_EQ(KiStreamSkip(r, 9), 2u);  // only 8 bytes are left
  EXPECT_EQ(KiStreamSkip(r, 8), 0u);
  EXPECT_EQ(KiStreamClose(r, KI_FALSE), 0u);
  EXPECT_EQ(KiStreamClose(w, KI_TRUE), 0u);
  EXPECT_EQ(KiStreamClose(nullptr, KI_TRUE), 2u);
}

TEST_F(StreamTest, LargeWritesGrowTheBufferAndSurvive) {
  _KtStream *w = Writer();
  Bytes data(200000);
  // The i / 251 term stops the pattern repeating every 256 bytes: index 0 gives 0 and index 256
  // gives 1. A block copied to the wrong place while the buffer grows would therefore show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
  // Three writes of 51200 bytes and one of 46400, read back below in a single call, so write
  // boundaries must leave no trace in the stream.
  for (size_t at = 0; at < data.size(); at += 51200) {
    const size_t n = std::min<size_t>(51200, data.size() - at);
    ASSERT_EQ(KiDataObjectWriteBytes(&data[at], KtNat32(n), w), 0u);
  }
  Bytes b = Contents(w);
  _KtStream *r = Reader(b);
  Bytes back(data.size());
  ASSERT_EQ(KiDataObjectReadBytes(back.data(), KtNat32(back.size()), r), 0u);
  EXPECT_EQ(back, data);
  KiStreamClose(r, KI_FALSE);
  KiStreamClose(w, KI_TRUE);
}

TEST_F(StreamTest, InternalStreamsAreBigEndianAndShareCounters) {
  // The parent uses host order, so the big-endian bytes checked below cannot have been inherited
  // from it.
  _KtStream *parent = Writer(0);
  _KtStream *internal = KvStreamCreateInternal(nullptr, 0, parent);
  ASSERT_NE(internal, nullptr);
  EXPECT_EQ(KvStreamLength(internal), 0u);  // no preamble
  EXPECT_EQ(KvStreamSetCryptoScheme(internal, KI_FALSE), 0u);
  EXPECT_EQ(KvStreamSetCryptoScheme(parent, KI_FALSE), 2u);
  KtNat32 v = 0x0A0B0C0Du;
  ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &v, internal), 0u);
  Bytes b = Contents(internal);
  // Only the id and the value are stored; unlike an object in an ordinary stream, no checksum
  // follows.
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(Be32(&b[0]), KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(Be32(&b[4]), v);
  // Closing without the parent is refused and must leave the internal stream open, since the next
  // call closes it properly.
  EXPECT_EQ(KvStreamCloseInternal(internal, KI_TRUE, nullptr), 2u);
  EXPECT_EQ(KvStreamCloseInternal(internal, KI_TRUE, parent), 0u);
  EXPECT_EQ(KvStreamCreateInternal(nullptr, 0, nullptr), nullptr);
  KiStreamClose(parent, KI_TRUE);
}

TEST_F(StreamTest, FileStreamsRoundTripAndTruncationFails) {
  velum_test::ScratchFolder dir;
  const std::string path = dir / "objects.kiob";
  _KtStream *w = KiStreamOpenFile(path.c_str(), KI_STREAM_WRITE);
  ASSERT_NE(w, nullptr);
  const char *name = "a file stream";
  KtDouble d = -1.25e300;
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_STRING, &name, w), 0u);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DOUBLE, &d, w), 0u);
  ASSERT_EQ(KiStreamClose(w, KI_FALSE), 0u);

  _KtStream *r = KiStreamOpenFile(path.c_str(), KI_STREAM_READ);
  ASSERT_NE(r, nullptr);
  char *text = nullptr;
  KtDouble back = 0;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_STRING, &text, r), 0u);
  EXPECT_STREQ(text, name);
  // The string read allocates its result, and the caller releases it.
  KiDeallocate(text);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DOUBLE, &back, r), 0u);
  EXPECT_EQ(back, d);
  EXPECT_EQ(KiStreamClose(r, KI_FALSE), 0u);

  // Cut inside the last object: its read fails, reported, without reading on.
  const std::string whole = ReadFile(path);
  // Six bytes is more than the four-byte checksum, so the cut reaches into the double's value. The
  // preamble and the string before it stay whole, so opening and the first read still succeed.
  WriteFile(path, whole.substr(0, whole.size() - 6));
  velum_test::DiagnosticLog::Clear();
  r = KiStreamOpenFile(path.c_str(), KI_STREAM_READ);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_STRING, &text, r), 0u);
  KiDeallocate(text);
  EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_DOUBLE, &back, r)));
  EXPECT_FALSE(velum_test::DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
  KiStreamClose(r, KI_FALSE);

  EXPECT_EQ(KiStreamOpenFile(nullptr, KI_STREAM_READ), nullptr);
  EXPECT_EQ(KiStreamOpenFile((dir / "absent").c_str(), KI_STREAM_READ | 0x10u), nullptr);
  EXPECT_EQ(KiStreamFileAttach(nullptr, KI_STREAM_READ), nullptr);
}

TEST_F(StreamTest, DefaultStreamsCarryBytesAndForgetClosedStreams) {
  _KtStream *w = Writer();
  EXPECT_EQ(KvStreamSetDefaultWrite(w), w);
  EXPECT_EQ(KvStreamWriteDefault(5, "hello"), 0u);
  Bytes b = Contents(w);
  KiStreamClose(w, KI_TRUE);
  EXPECT_EQ(KvStreamWriteDefault(1, "x"), 2u);  // the closed stream is no default any more

  _KtStream *r = Reader(b);
  KvStreamSetDefaultRead(r);
  // Six zeroed bytes for five characters leave the terminator that the string comparison needs.
  char back[6] = {};
  KtNat32 n = 5;
  EXPECT_EQ(KvStreamReadDefault(&n, back), 0u);
  EXPECT_STREQ(back, "hello");
  EXPECT_EQ(KvStreamReadDefault(nullptr, back), 2u);
  KiStreamClose(r, KI_FALSE);
  // Closing the reader clears the default read stream, just as closing the writer cleared the
  // default write stream above.
  EXPECT_EQ(KvStreamReadDefault(&n, back), 2u);
  EXPECT_EQ(KiStreamGet(reinterpret_cast<void *>(0x1234)), nullptr);  // no handle without module 112
}

TEST(StreamByteOrder, SwapsReverseBytesOnEveryHost) {
  struct {
    KtNat32 in, out;
  } words[] = {{0x11223344u, 0x44332211u}, {0, 0}, {0xFF000000u, 0xFFu}};
  for (auto w : words) {
    EXPECT_EQ(ki_htonl(w.in), w.out);
    EXPECT_EQ(ki_ntohl(w.out), w.in);
  }
  EXPECT_EQ(ki_htons(0x1234), 0x3412);
  // The swapped value has its top bit set; if it were sign-extended it would compare as
  // 0xFFFF80FF.
  EXPECT_EQ(ki_ntohs(0xFF80), 0x80FFu);  // zero-extended
}

}  // namespace
