// Reading streams from files: a regular file is read ahead in blocks and
// decoded from the block; without its block (its allocation refused), or
// on any other FILE (a memory FILE has no descriptor), a file is read as
// asked, a few bytes at a time. Both paths must give the same objects,
// statuses, diagnostics and places on every file of the stream corpora, on
// every cut of some of them, and wherever a record crosses the block's end.
// Bytes held in memory (the block, a memory stream) also let small arrays
// be read whole into the reader's own room (a polygon's plane, its corner
// ring), which the file read as asked never does: the same comparison
// holds that path to the element by element one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_objects.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/poly.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"

namespace {

using BlockBytes = std::vector<unsigned char>;

constexpr size_t kBlock = 64 * 1024;  // the reader's block

// One object read: what came back and where the reader stood after it.
struct BlockStep {
  KtNat32 type;
  KtStatus status, skip;
  std::vector<KtInt32> diagnostics;
  KtNat32 length;
  bool operator==(const BlockStep &) const = default;
};

struct BlockTrace {
  std::vector<KtInt32> opening;  // diagnostics of the opening
  bool opened = false;
  long left_at = -1;  // a refused file's place, where its caller finds it
  std::vector<BlockStep> steps;
  BlockBytes rewritten;  // every object read whole, written again
  bool operator==(const BlockTrace &) const = default;
};
void PrintTo(const BlockTrace &t, std::ostream *out) {
  *out << (t.opened ? "opened" : "refused at " + std::to_string(t.left_at)) << ", " << t.rewritten.size()
       << " bytes written again;";
  for (const BlockStep &s : t.steps) {
    *out << " {type " << s.type << " status " << s.status << " skip " << s.skip << " at " << s.length << " diagnostics";
    for (KtInt32 n : s.diagnostics) *out << ' ' << n;
    *out << '}';
  }
}

// Writers get the same seed words, so that what two of them write compares.
void FixedSeed(KtNat32, KtNat32 *words) {
  for (KtNat32 i = 0; i < KI_STREAM_SEED_WORDS; ++i) words[i] = i * 2654435761u;
}

BlockBytes WrittenPart(_KtStream *w, KtNat32 from) {
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  return BlockBytes(start + from, start + KvStreamLength(w));
}

// Reads objects of any type until one fails, with skips each followed by a
// skip of a few bytes (the stream may be null: a file whose preamble was refused),
// writes those read whole into a writer and frees them as the fuzz
// targets do.
BlockTrace TraceOf(_KtStream *r, std::vector<KtInt32> opening, bool skips) {
  BlockTrace trace;
  trace.opening = std::move(opening);
  trace.opened = r != nullptr;
  if (!r) return trace;
  KiCallBackSet(KI_CALL_BACK_OBJECT_SEED_HOOK, reinterpret_cast<void *>(&FixedSeed));
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  KiCallBackSet(KI_CALL_BACK_OBJECT_SEED_HOOK, nullptr);
  const KtNat32 body = w ? KvStreamLength(w) : 0;
  std::vector<std::pair<KtNat32, void *>> read;
  for (int i = 0; i < 4096; ++i) {
    velum_test::DiagnosticLog::Clear();
    BlockStep step{};
    void *object = nullptr;
    step.status = KiDataObjectReadAny(&step.type, &object, r);
    if (object) read.emplace_back(step.type, object);
    if (object && w && !KI_FAILED(step.status))
      KiDataObjectWrite(step.type, (step.type & KI_DATA_OBJECT_BY_REFERENCE) ? &object : object, w);
    if (skips && !KI_FAILED(step.status)) step.skip = KiStreamSkip(r, step.type % 17);
    step.diagnostics = velum_test::DiagnosticLog::Numbers();
    step.length = KvStreamLength(r);
    trace.steps.push_back(step);
    if (KI_FAILED(step.status) || KI_FAILED(step.skip)) break;
  }
  if (w) {
    trace.rewritten = WrittenPart(w, body);
    KiStreamClose(w, KI_TRUE);
  }
  KiStreamClose(r, KI_FALSE);
  std::vector<void *> freed;
  for (auto at = read.rbegin(); at != read.rend(); ++at) {
    const auto [type, object] = *at;
    const bool counted = (type & KI_DATA_OBJECT_BY_REFERENCE) && KiDataObjectGetRefGenerator(type & 0xFFFFFFu);
    if (!counted && std::find(freed.begin(), freed.end(), object) != freed.end()) continue;
    freed.push_back(object);
    velum_fuzz::FreeObject(type, object);
  }
  return trace;
}

// A reading stream on a regular file, read in blocks or, with the block's
// allocation refused (the stream does without it), read as asked: the
// element by element path. Null when the preamble refuses the file, left
// open for the caller at *left_at.
_KtStream *OpenFile(const std::string &path, bool blocks, long *left_at) {
  for (uint64_t point = 1; point < 64; ++point) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!blocks) kv_mm_allocation_failure_arm(point);
    _KtStream *r = KiStreamFileAttach(file, KI_STREAM_READ);
    const bool refused = kv_mm_allocation_failure_fired(), optional = kv_mm_allocation_failure_optional();
    kv_mm_allocation_failure_arm(0);
    if (blocks || !refused || optional) {
      EXPECT_TRUE(blocks || refused);  // the block is among the opening's first allocations
      if (!r) {
        *left_at = std::ftell(file);
        std::fclose(file);
      }
      return r;
    }
    if (r) KiStreamClose(r, KI_FALSE);
    else std::fclose(file);
  }
  ADD_FAILURE() << "no allocation point of the opening is the block's";
  return nullptr;
}

// The same bytes through both paths of a regular file, with skips a skip
// after every object (as the file fuzz target reads).
testing::AssertionResult ReadAlike(const BlockBytes &bytes, const std::string &path, bool skips,
                                   BlockTrace *seen = nullptr) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  BlockTrace traces[2];
  for (bool blocks : {true, false}) {
    velum_test::DiagnosticLog::Clear();
    long left_at = -1;
    _KtStream *r = OpenFile(path, blocks, &left_at);
    traces[blocks] = TraceOf(r, velum_test::DiagnosticLog::Numbers(), skips);
    traces[blocks].left_at = left_at;
  }
  if (seen) *seen = traces[1];
  if (traces[1] == traces[0]) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "in blocks: " << testing::PrintToString(traces[1])
                                     << "\nas asked: " << testing::PrintToString(traces[0]);
}

BlockBytes FileBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return BlockBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StreamBlockCorpusTest : public velum_test::WholeEngineTest {};

TEST_F(StreamBlockCorpusTest, EveryCorpusFileAndEveryCutReadsAsElementByElement) {
  velum_test::DiagnosticLog::Install();
  velum_test::ScratchFolder dir;
  const std::string path = dir / "stream.kiob";
  size_t files = 0, whole = 0;
  const std::filesystem::path corpora(VELUM_STREAM_CORPORA);
  for (const char *corpus : {"stream", "stream_file"})
    for (const auto &entry : std::filesystem::directory_iterator(corpora / corpus)) {
      SCOPED_TRACE(entry.path().string());
      BlockTrace seen;
      EXPECT_TRUE(ReadAlike(FileBytes(entry.path()), path, false, &seen));
      EXPECT_TRUE(ReadAlike(FileBytes(entry.path()), path, true));
      ++files;
      whole += !seen.rewritten.empty();
    }
  EXPECT_GT(files, 60u);
  EXPECT_GT(whole, 10u);  // the comparison saw real trees, not only failures
  for (const char *name : {"stream/net", "stream/entity_tree", "stream_file/objects"}) {
    const BlockBytes bytes = FileBytes(corpora / name);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      ASSERT_TRUE(ReadAlike(BlockBytes(bytes.begin(), bytes.begin() + cut), path, true));
    }
  }
}

class StreamBlockTest : public velum_test::WholeEngineTest {};

// A padding string puts the records at each offset before the first
// block's end: every number, array and string across it reads back as
// written, from the regular file and from a memory FILE alike, also after
// a skip over the first two; the file whole and cut at and just past the
// block's end reads as it does element by element.
TEST_F(StreamBlockTest, RecordsAcrossTheBlockEndReadBackAtEveryOffset) {
  velum_test::DiagnosticLog::Install();
  velum_test::ScratchFolder dir;
  const std::string path = dir / "straddle.kiob";
  std::vector<KtInt32> numbers(40);
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = KtInt32(i * 7919) - 100000;
  const char *text = "across the block";
  const KtDouble third = -1.0 / 3.0;
  // The stream and where each record begins (the padding, the number, the double, ...).
  auto written = [&](size_t pad, std::vector<KtNat32> *starts) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    const std::string padding(pad, 'p');
    const char *p = padding.c_str();
    KtNat32 word = 0xA1B2C3D4u;
    KtDouble d = third;
    KtDataObjectArray array{KtNat32(numbers.size()), KI_DATA_OBJECT_INT32, numbers.data()};
    const std::pair<KtNat32, void *> records[] = {{KI_DATA_OBJECT_STRING, &p},
                                                 {KI_DATA_OBJECT_NAT32, &word},
                                                 {KI_DATA_OBJECT_DOUBLE, &d},
                                                 {KI_DATA_OBJECT_ARRAY, &array},
                                                 {KI_DATA_OBJECT_STRING, &text}};
    starts->clear();
    for (const auto &[type, object] : records) {
      starts->push_back(KvStreamLength(w));
      EXPECT_EQ(KiDataObjectWrite(type, object, w), 0u);
    }
    const BlockBytes bytes = WrittenPart(w, 0);
    KiStreamClose(w, KI_TRUE);
    return bytes;
  };
  std::vector<KtNat32> starts;
  written(1, &starts);
  const KtNat32 first = starts[1];  // where the number begins after one byte of padding
  for (KtNat32 before_end = 1; before_end <= 64; ++before_end) {
    SCOPED_TRACE("records from " + std::to_string(before_end) + " bytes before the block's end");
    const BlockBytes bytes = written(kBlock - before_end - first + 1, &starts);
    ASSERT_EQ(starts[1], kBlock - before_end);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    for (bool skip : {false, true}) {
      BlockBytes copy = bytes;
      for (FILE *file : {std::fopen(path.c_str(), "rb"), fmemopen(copy.data(), copy.size(), "rb")}) {
        _KtStream *r = KiStreamFileAttach(file, KI_STREAM_READ);
        ASSERT_NE(r, nullptr);
        char *pad = nullptr, *back = nullptr;
        KtNat32 word = 0;
        KtDouble d = 0;
        KtDataObjectArray array{};
        EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_STRING, &pad, r), 0u);
        if (skip) {
          EXPECT_EQ(KiStreamSkip(r, starts[3] - starts[1]), 0u);
        } else {
          EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &word, r), 0u);
          EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DOUBLE, &d, r), 0u);
          EXPECT_EQ(word, 0xA1B2C3D4u);
          EXPECT_EQ(d, third);
        }
        EXPECT_EQ(KvStreamLength(r), starts[3]);
        EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_INT32, &array, r), 0u);
        EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_STRING, &back, r), 0u);
        ASSERT_EQ(array.count, numbers.size());
        EXPECT_EQ(std::memcmp(array.elements, numbers.data(), numbers.size() * 4), 0);
        EXPECT_STREQ(back, text);
        EXPECT_EQ(KvStreamLength(r), bytes.size());
        KtNat32 more = 0;
        EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &more, r)));  // the data's end
        KiDataObjectDeallocateArray(&array);
        KiDeallocate(pad);
        KiDeallocate(back);
        KiStreamClose(r, KI_FALSE);
      }
    }
    EXPECT_TRUE(ReadAlike(bytes, path, false));
    for (size_t end = kBlock; end <= kBlock + 12; ++end) {  // a refill that finds less than the record
      SCOPED_TRACE("cut at " + std::to_string(end));
      BlockTrace cut;
      EXPECT_TRUE(ReadAlike(BlockBytes(bytes.begin(), bytes.begin() + end), path, false, &cut));
      EXPECT_TRUE(KI_FAILED(cut.steps.back().status));  // the records cut there fail
    }
  }
}

// Two triangles and a quad over six shared vertices, written into a memory
// stream.
BlockBytes StoredMesh() {
  const KtFloat world[6][3] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {2.5f, 1, -1}, {1, 4, 0.125f}, {-1, 2, 0.5f}};
  const KtNat32 sizes[3] = {3, 4, 3}, indices[10] = {0, 1, 2, 1, 3, 4, 2, 0, 2, 5}, id = KI_PROP_VERT_WORLD;
  KtData positions{};
  positions.type = KI_TYPE_GENERIC_PTR;
  positions.value.ptr = const_cast<KtFloat *>(&world[0][0]);
  KtPrim p = KiPrimitiveCreateMesh(3, nullptr, sizes, indices, 1, &id, &positions);
  EXPECT_NE(p, nullptr);
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &p, w), 0u);
  const BlockBytes bytes = WrittenPart(w, 0);
  KiStreamClose(w, KI_TRUE);
  KiPrimitiveDestroy(p);
  return bytes;
}

// A primitive read from the block against the same file read as asked:
// whole, cut at every byte, and with each byte changed in its low and its
// top bit (reference numbers, the deferred bit, counts, element words,
// checksum words).
TEST_F(StreamBlockTest, GeometryRecordsReadIntoRoomAsElementByElement) {
  velum_test::DiagnosticLog::Install();
  velum_test::ScratchFolder dir;
  const std::string path = dir / "mesh.kiob";
  const BlockBytes bytes = StoredMesh();
  BlockTrace whole;
  ASSERT_TRUE(ReadAlike(bytes, path, false, &whole));
  ASSERT_FALSE(whole.steps.empty());
  EXPECT_EQ(whole.steps[0].type, KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE);
  EXPECT_EQ(whole.steps[0].status, 0u);
  EXPECT_FALSE(whole.rewritten.empty());
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_TRUE(ReadAlike(BlockBytes(bytes.begin(), bytes.begin() + cut), path, false));
  }
  for (size_t at = 0; at < bytes.size(); ++at)
    for (unsigned char change : {0x01, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " changed by " + std::to_string(change));
      BlockBytes changed = bytes;
      changed[at] ^= change;
      ASSERT_TRUE(ReadAlike(changed, path, false));
    }
}

// Read into the caller's room, an array is taken only where the stream
// holds all of it and KiDataObjectRead would read it cleanly; anything else
// is declined having read nothing, and KiDataObjectRead then reads (or
// fails on) the same bytes as it always did.
TEST_F(StreamBlockTest, ArraysReadIntoRoomOnlyWhereTheElementReadSucceeds) {
  velum_test::DiagnosticLog::Install();
  velum_test::ScratchFolder dir;
  const std::string path = dir / "arrays.kiob";
  KtNat32 numbers[5] = {7, 0xFFFFFFFEu, 0, 123456789u, 42};
  KtFloat plane[4] = {0.6f, -0.8f, 0, -2.5f};
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  std::vector<KtNat32> ends;
  KtDataObjectArray a{5, KI_DATA_OBJECT_NAT32, numbers}, b{4, KI_DATA_OBJECT_FLOAT, plane};
  for (KtDataObjectArray *array : {&a, &b}) {
    ends.push_back(KvStreamLength(w));
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, array, w), 0u);
  }
  ends.push_back(KvStreamLength(w));
  const BlockBytes bytes = WrittenPart(w, 0);
  KiStreamClose(w, KI_TRUE);
  constexpr KtNat32 kNumbers = KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_NAT32;
  constexpr KtNat32 kPlane = KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_FLOAT;
  struct Case {
    const char *what;
    KtNat32 type_word, capacity;
    size_t change_at;  // a byte changed, or SIZE_MAX
    size_t length;     // the stream cut there
    bool file;         // a file read as asked: nothing in memory
    bool taken, reads;
  };
  const size_t sum = ends[1] - 1;  // the first array's checksum word ends there
  const Case cases[] = {
      {"whole", kNumbers, 5, SIZE_MAX, bytes.size(), false, true, true},
      {"room to spare", kNumbers, 64, SIZE_MAX, bytes.size(), false, true, true},
      {"too little room", kNumbers, 4, SIZE_MAX, bytes.size(), false, false, true},
      {"another element type", KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_INT32, 5, SIZE_MAX, bytes.size(), false, false,
       false},
      {"a bad checksum", kNumbers, 5, sum, bytes.size(), false, false, false},
      // The count's top byte: a count past anything the stream holds. (A
      // change in its low byte may make a shorter count, which the element
      // read takes with a warning and no checksum, as the format has it.)
      {"a changed count", kNumbers, 5, ends[0] + 12, bytes.size(), false, false, false},
      {"cut inside the checksum", kNumbers, 5, SIZE_MAX, sum, false, false, false},
      {"a file read as asked", kNumbers, 5, SIZE_MAX, bytes.size(), true, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BlockBytes data(bytes.begin(), bytes.begin() + c.length);
    if (c.change_at != SIZE_MAX) data[c.change_at] ^= 0x10;
    _KtStream *r = nullptr;
    if (c.file) {
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
      long left_at = -1;
      r = OpenFile(path, false, &left_at);
    } else {
      r = KiStreamOpenMemory(data.data(), KtNat32(data.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    }
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(KvStreamLength(r), ends[0]);
    KtNat32 room[64] = {}, element = 0, count = 0;
    const KtStatus into = KvDataObjectReadArrayInto(c.type_word, room, c.capacity, &element, &count, r);
    if (c.taken) {
      EXPECT_EQ(into, 0u);
      EXPECT_EQ(element, KI_DATA_OBJECT_NAT32);
      ASSERT_EQ(count, 5u);
      EXPECT_EQ(std::memcmp(room, numbers, sizeof numbers), 0);
      EXPECT_EQ(KvStreamLength(r), ends[1]);
      std::memset(room, 0, sizeof room);  // the plane after it, from the same stream
      EXPECT_EQ(KvDataObjectReadArrayInto(kPlane, room, 4, &element, &count, r), 0u);
      EXPECT_EQ(element, KI_DATA_OBJECT_FLOAT);
      ASSERT_EQ(count, 4u);
      EXPECT_EQ(std::memcmp(room, plane, sizeof plane), 0);
      EXPECT_EQ(KvStreamLength(r), ends[2]);
    } else {
      EXPECT_EQ(into, KI_STATUS_OBJECT_NOT_STORED);
      EXPECT_EQ(KvStreamLength(r), ends[0]);  // nothing read
      velum_test::DiagnosticLog::Clear();
      KtDataObjectArray back{};
      const KtStatus status = KiDataObjectRead(c.type_word, &back, r);
      EXPECT_EQ(!KI_FAILED(status), c.reads) << status;
      if (c.reads) {
        ASSERT_EQ(back.count, 5u);
        EXPECT_EQ(std::memcmp(back.elements, numbers, sizeof numbers), 0);
        EXPECT_EQ(KvStreamLength(r), ends[1]);
      } else {
        EXPECT_FALSE(velum_test::DiagnosticLog::Numbers().empty());
      }
      KiDataObjectDeallocateArray(&back);
    }
    KiStreamClose(r, KI_FALSE);
  }
}

}  // namespace
