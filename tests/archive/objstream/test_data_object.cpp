// Data objects and the basic codecs: round trips of every codec through
// memory and file streams, the stored layout, reference sharing, deferred
// chains, compression (checked as a real zlib stream), checksums, damaged
// and truncated streams, and corrupt payloads whose checksums are valid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "ki/clock.h"
#include "ki/data_object.h"
#include "ki/memory.h"
#include "ki/stream.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kernel_fixture.h"
#include "support/sanitizers.h"
#include "support/stream_image.h"
#include "system/kit/cells.h"

namespace {

using Bytes = std::vector<unsigned char>;
using velum_test::DiagnosticLog;
using velum_test::Adler32;
using velum_test::kNoObject;
using Image = velum_test::StreamImage;

// Types the tests declare live in module 127; module 126 has none, so its
// ids stand for types a stream names but this registry lacks.
constexpr KtNat32 kTestModule = 127, kAbsentModule = 126;
constexpr KtNat32 kAbsentType = KI_ID(kAbsentModule, 1), kOtherAbsentType = KI_ID(kAbsentModule, 2);
constexpr KtNat32 kAbsentComponent = KI_ID(kAbsentModule, 5), kNeverRegistered = KI_ID(kAbsentModule, 9);
constexpr KtNat32 kComposite = KI_ID(kTestModule, 0x10), kWithAbsentComponent = KI_ID(kTestModule, 0x11),
                  kPastItsSize = KI_ID(kTestModule, 0x12);
constexpr KtNat32 kByRef = KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtNat32 kCompressed = KI_DATA_OBJECT_COMPRESSED;

class DataObjectTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
    ASSERT_EQ(KiObjectManagerInitialise(), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(KiObjectManagerTerminate(), 0u);
    EngineTest::TearDown();
  }
  static _KtStream *Writer(KtNat32 order = KI_STREAM_NETWORK_ORDER) {
    return KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | order);
  }
  static _KtStream *Reader(Bytes &bytes, KtNat32 order = KI_STREAM_NETWORK_ORDER) {
    return KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | order);
  }
  // Write with fn into a fresh network-order stream; its image.
  static Image Written(const std::function<void(_KtStream *)> &fn) {
    _KtStream *w = Writer();
    fn(w);
    Image im = Image::Of(w);
    KiStreamClose(w, KI_TRUE);
    return im;
  }
  // Read the image's first object as type_word into destination.
  static KtStatus ReadBack(Image &im, KtNat32 type_word, void *destination) {
    _KtStream *r = Reader(im.stored);
    const KtStatus status = KiDataObjectRead(type_word, destination, r);
    KiStreamClose(r, KI_FALSE);
    return status;
  }
};

// ---- round trips ----

struct Codec {
  const char *name;
  std::function<KtStatus(_KtStream *)> write;
  std::function<void(_KtStream *)> read;  // reads and checks
};

template <class T>
Codec Scalar(const char *name, KtNat32 type, T value) {
  return {name, [=](_KtStream *w) mutable { return KiDataObjectWrite(type, &value, w); },
          [=](_KtStream *r) {
            T back{};
            EXPECT_EQ(KiDataObjectRead(type, &back, r), 0u);
            EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
          }};
}

Codec TextCodec(const char *name, const char *value) {
  return {name, [=](_KtStream *w) { const char *v = value; return KiDataObjectWrite(KI_DATA_OBJECT_STRING, &v, w); },
          [=](_KtStream *r) {
            char *back = reinterpret_cast<char *>(1);
            EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_STRING, &back, r), 0u);
            if (!value) {
              EXPECT_EQ(back, nullptr);
            } else {
              EXPECT_STREQ(back, value);
            }
            KiDeallocate(back);
          }};
}

Codec Wide(const char *name, const wchar_t *value) {
  return {name,
          [=](_KtStream *w) {
            const wchar_t *v = value;
            return KiDataObjectWrite(KI_DATA_OBJECT_WIDE_STRING, &v, w);
          },
          [=](_KtStream *r) {
            wchar_t *back = nullptr;
            EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_WIDE_STRING, &back, r), 0u);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(std::wcscmp(back, value), 0);
            KiDeallocate(back);
          }};
}

Codec Cell(const char *name, KtData cell) {
  return {name, [=](_KtStream *w) mutable { return KiDataObjectWrite(KI_DATA_OBJECT_DATA, &cell, w); },
          [=](_KtStream *r) {
            KtData back{};
            EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &back, r), 0u);
            EXPECT_EQ(back.type, cell.type);
            if (cell.type == KI_TYPE_STRING) {
              EXPECT_STREQ(back.value.str, cell.value.str);
              KiDeallocate(const_cast<char *>(back.value.str));
            } else {
              const size_t n = cell.type == KI_TYPE_DOUBLE ? 8 : cell.type == KI_TYPE_BOUNDS ? 24
                               : (cell.type >= KI_TYPE_COLOUR && cell.type <= KI_TYPE_POINT) ? 12 : 4;
              if (cell.type != KI_TYPE_NULL && cell.type != KI_TYPE_FUNC) {
                EXPECT_EQ(std::memcmp(&back.value, &cell.value, n), 0);
              }
            }
          }};
}

// The six floats of a bounds cell; the kit has builders for the other kinds.
KtData BoundsCell(std::initializer_list<float> floats) {
  KtData c = kv_cell(KI_TYPE_BOUNDS);
  std::copy(floats.begin(), floats.end(), c.value.f);
  return c;
}

Codec IntArray(const char *name, std::vector<KtInt32> values) {
  return {name,
          [=](_KtStream *w) mutable {
            KtDataObjectArray a{KtNat32(values.size()), KI_DATA_OBJECT_INT32, values.empty() ? nullptr : values.data()};
            return KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, w);
          },
          [=](_KtStream *r) {
            KtDataObjectArray a{};
            EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_INT32, &a, r), 0u);
            ASSERT_EQ(a.count, values.size());
            if (values.empty()) {
              EXPECT_EQ(a.elements, nullptr);
            } else {
              EXPECT_EQ(std::memcmp(a.elements, values.data(), 4 * values.size()), 0);
            }
            EXPECT_EQ(KiDataObjectDeallocateArray(&a), 0u);
            EXPECT_EQ(a.elements, nullptr);
          }};
}

std::vector<Codec> AllCodecs() {
  static const char *kWords[] = {"alpha", "", "gamma"};
  static float colours[2][3] = {{1, 0.5f, 0.25f}, {0, 0, 1}};
  std::vector<Codec> all = {
      Scalar<KtInt32>("int32", KI_DATA_OBJECT_INT32, -123456),
      Scalar<KtNat32>("nat32", KI_DATA_OBJECT_NAT32, 0xFFFFFFFEu),
      Scalar<KtNat32>("codec id", KI_DATA_OBJECT_CODEC_ID, 3),
      Scalar<KtFloat>("float", KI_DATA_OBJECT_FLOAT, -3.75e-20f),
      Scalar<KtFloat>("single", KI_DATA_OBJECT_SINGLE, 1e30f),
      Scalar<KtDouble>("double", KI_DATA_OBJECT_DOUBLE, M_PI),
      Scalar<std::array<KtFloat, 3>>("colour", KI_DATA_OBJECT_COLOUR, {0.1f, 0.2f, 0.3f}),
      Scalar<std::array<KtFloat, 6>>("bounds", KI_DATA_OBJECT_BOUNDS, {-1, -2, -3, 1, 2, 3}),
      Scalar<std::array<KtDouble, 3>>("double point", KI_DATA_OBJECT_DOUBLE_POINT, {1e-300, 0, -1}),
      Scalar<std::array<KtDouble, 16>>("matrix", KI_DATA_OBJECT_MATRIX,
                                       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}),
      Scalar<KtNat32>("end marker", KI_DATA_OBJECT_END_MARKER, 0),
      TextCodec("string", "hello, world"),
      TextCodec("empty string", ""),
      TextCodec("null string", nullptr),
      Wide("wide string", L"wide \u00e9t\u00e9"),
      Cell("value null", kv_cell(KI_TYPE_NULL)),
      Cell("value int32", kv_cell_int32(-9)),
      Cell("value boolean", kv_cell_boolean(1)),
      Cell("value bitfield", kv_cell_word(KI_TYPE_BITFIELD, 0x55)),
      Cell("value nat32", kv_cell_nat32(77)),
      Cell("value enum", kv_cell_enum(4)),
      Cell("value float", kv_cell_float(2.5f)),
      Cell("value double", kv_cell_double(-0.125)),
      Cell("value colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 2, 3)),
      Cell("value vector", kv_cell_triple(KI_TYPE_VECTOR, 4, 5, 6)),
      Cell("value point", kv_cell_triple(KI_TYPE_POINT, 7, 8, 9)),
      Cell("value bounds", BoundsCell({0, 1, 2, 3, 4, 5})),
      Cell("value string", kv_cell_string("cell text")),
      Cell("value function", kv_cell(KI_TYPE_FUNC)),
      IntArray("int array", {1, -2, 3, 0x7FFFFFFF}),
      IntArray("empty array", {}),
      {"string array",
       [](_KtStream *w) {
         KtDataObjectArray a{3, KI_DATA_OBJECT_STRING, kWords};
         return KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, w);
       },
       [](_KtStream *r) {
         KtDataObjectArray a{};
         ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_STRING, &a, r), 0u);
         ASSERT_EQ(a.count, 3u);
         char **words = static_cast<char **>(a.elements);
         for (int i = 0; i < 3; ++i) {
           EXPECT_STREQ(words[i], kWords[i]);
           KiDeallocate(words[i]);
         }
         KiDataObjectDeallocateArray(&a);
       }},
      {"shared colours by reference",
       [](_KtStream *w) {
         void *refs[3] = {colours[0], colours[1], colours[0]};
         KtDataObjectArray a{3, kByRef | KI_DATA_OBJECT_COLOUR, refs};
         return KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, w);
       },
       [](_KtStream *r) {
         KtDataObjectArray a{};
         ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY, &a, r), 0u);
         ASSERT_EQ(a.count, 3u);
         float **refs = static_cast<float **>(a.elements);
         EXPECT_EQ(refs[0], refs[2]);  // one object, reached twice
         EXPECT_NE(refs[0], refs[1]);
         EXPECT_EQ(std::memcmp(refs[0], colours[0], 12), 0);
         EXPECT_EQ(std::memcmp(refs[1], colours[1], 12), 0);
         KiDeallocate(refs[0]);
         KiDeallocate(refs[1]);
         KiDataObjectDeallocateArray(&a);
       }},
  };
  return all;
}

TEST_F(DataObjectTest, EveryCodecRoundTripsThroughEveryMedium) {
  velum_test::ScratchFolder dir;
  const std::vector<Codec> codecs = AllCodecs();
  for (KtNat32 order : {KI_STREAM_NETWORK_ORDER, 0u}) {
    _KtStream *w = Writer(order);
    for (const Codec &c : codecs) EXPECT_FALSE(KI_FAILED(c.write(w))) << c.name;
    const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
    Bytes bytes(start, start + KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);
    _KtStream *r = Reader(bytes, order);
    for (const Codec &c : codecs) {
      SCOPED_TRACE(std::string(c.name) + (order ? " big-endian" : " little-endian"));
      c.read(r);
    }
    KiStreamClose(r, KI_FALSE);
  }
  const std::string path = dir / "codecs.kiob";
  _KtStream *w = KiStreamOpenFile(path.c_str(), KI_STREAM_WRITE);
  ASSERT_NE(w, nullptr);
  for (const Codec &c : codecs) EXPECT_FALSE(KI_FAILED(c.write(w))) << c.name;
  ASSERT_EQ(KiStreamClose(w, KI_FALSE), 0u);
  _KtStream *r = KiStreamOpenFile(path.c_str(), KI_STREAM_READ);
  ASSERT_NE(r, nullptr);
  for (const Codec &c : codecs) {
    SCOPED_TRACE(std::string(c.name) + " file");
    c.read(r);
  }
  KiStreamClose(r, KI_FALSE);
  EXPECT_TRUE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
  EXPECT_TRUE(DiagnosticLog::Numbered(KI_MSG_OBJECT_WRITE_FAILED).empty());
}

// ---- layout ----

TEST_F(DataObjectTest, StoredLayoutOfNestedTopLevelAndVariableObjects) {
  float colour[3] = {1, 2, 3};
  Image nested =
      Written([&](_KtStream *w) { ASSERT_EQ(KvDataObjectWrite(nullptr, KI_DATA_OBJECT_COLOUR, colour, w), 0u); });
  std::vector<uint32_t> words = nested.Words();
  ASSERT_EQ(words.size(), 7u);  // 28 bytes: its type word, then three floats each with its own
  EXPECT_EQ(words[0], KI_DATA_OBJECT_COLOUR);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(words[1 + 2 * i], KI_DATA_OBJECT_FLOAT);
    float f;
    std::memcpy(&f, &words[2 + 2 * i], 4);
    EXPECT_EQ(f, colour[i]);
  }
  Image top = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_COLOUR, colour, w), 0u); });
  EXPECT_EQ(top.Words().size(), 8u);  // and its checksum word

  const wchar_t *abc = L"abc";
  Image wide = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_WIDE_STRING, &abc, w), 0u); });
  words = wide.Words();
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[0], KI_DATA_OBJECT_WIDE_STRING);
  EXPECT_EQ(words[1], 12u);  // the length prefix counts the body that follows
  EXPECT_EQ(words[2], 8u);   // 2 x (characters + 1)
  EXPECT_EQ(words[3], 0x00610062u);
  EXPECT_EQ(words[4], 0x00630000u);

  const char *none = nullptr, *empty = "";
  Image strings = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_STRING, &none, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_STRING, &empty, w), 0u);
  });
  const size_t at = strings.body;
  EXPECT_EQ(strings.Word(at + 4), 4u);   // prefix
  EXPECT_EQ(strings.Word(at + 8), 0u);   // a null string: length 0
  EXPECT_EQ(strings.Word(at + 20), 5u);  // prefix of the empty string: its length word and one zero
  EXPECT_EQ(strings.Word(at + 24), 1u);
  EXPECT_EQ(strings.stored.size() - at, 16u + 17u);

  // By reference: the top-level prefix stands before the reference word,
  // the nested one after it.
  const char *name = "shared";
  Image refs = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_STRING, &name, w), 0u);
    ASSERT_EQ(KvDataObjectWrite(nullptr, kByRef | KI_DATA_OBJECT_STRING, &name, w), 0u);
  });
  words = refs.Words();
  EXPECT_EQ(words[0], kByRef | KI_DATA_OBJECT_STRING);
  EXPECT_EQ(words[1], 11u);  // length word and "shared\0"
  EXPECT_EQ(words[2], 2u);   // the first reference number of a stream
  EXPECT_EQ(words[3], 7u);
  const size_t second = refs.body + 12 + 11 + 4;  // after the body and the checksum word
  EXPECT_EQ(refs.Word(second), kByRef | KI_DATA_OBJECT_STRING);
  EXPECT_EQ(refs.Word(second + 4), 2u);  // a back reference: its number alone
  EXPECT_EQ(refs.stored.size(), second + 8);
}

// ---- references ----

TEST_F(DataObjectTest, AnObjectWrittenTwiceIsReadBackAsOne) {
  float colour[3] = {0.5f, 0.25f, 0.125f};
  void *ref = colour, *none = nullptr;
  Image im = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &none, w), 0u);
  });
  std::vector<uint32_t> words = im.Words();
  ASSERT_EQ(words.size(), 9u + 3u + 3u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[9], kByRef | KI_DATA_OBJECT_COLOUR);
  EXPECT_EQ(words[10], 2u);  // stored once
  EXPECT_EQ(words[13], 1u);  // a null object is the word 1

  _KtStream *r = Reader(im.stored);
  void *first = nullptr, *second = nullptr, *third = &first;
  ASSERT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &first, r), 0u);
  EXPECT_EQ(KiObjectGetFlags(KI_DATA_OBJECT_COLOUR) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE, 0u);
  ASSERT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &second, r), 0u);
  EXPECT_EQ(KiObjectGetFlags(KI_DATA_OBJECT_COLOUR) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE, 0x10u);
  ASSERT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &third, r), 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(std::memcmp(first, colour, sizeof colour), 0);
  KiStreamClose(r, KI_FALSE);
  KiDeallocate(first);
}

struct Node {
  KtInt32 value;
  Node *next;
};
constexpr KtNat32 kNodeType = KI_ID(kTestModule, 1);

KtStatus WriteNode(KtNat32 owner, KtNat32, void *object, _KtStream *s) {
  Node *n = static_cast<Node *>(object);
  KtDataObject *o = KiDataObjectGet(owner);
  return KvDataObjectWrite(o, KI_DATA_OBJECT_INT32, &n->value, s) |
         KvDataObjectWrite(o, kByRef | kNodeType, &n->next, s);
}
KtStatus ReadNode(KtNat32 owner, KtNat32, void *destination, KtNat32, _KtStream *s) {
  Node *n = static_cast<Node *>(destination);
  KtDataObject *o = KiDataObjectGet(owner);
  return KvDataObjectRead(o, KI_DATA_OBJECT_INT32, &n->value, s) | KvDataObjectRead(o, kByRef | kNodeType, &n->next, s);
}
void *NewNode(KtNat32) { return KiAllocate(sizeof(Node)); }

TEST_F(DataObjectTest, DeepChainsAreCutAtTheThresholdAndReadBackWhole) {
  ASSERT_EQ(KiDataObjectCreateAtom(kNodeType, 0, WriteNode, ReadNode), 0u);
  ASSERT_EQ(KiDataObjectSetAllocator(kNodeType, NewNode), 0u);
  ASSERT_EQ(KiObjectSetFlags(kNodeType, KI_DATA_OBJECT_FLAG_DEFERRABLE), 0u);
  constexpr int kLength = 60;
  std::vector<Node> chain(kLength);
  for (int i = 0; i < kLength; ++i) chain[i] = {i * 3, i + 1 < kLength ? &chain[i + 1] : nullptr};
  void *head = chain.data();
  Image im = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(kByRef | kNodeType, &head, w), 0u); });

  // Nodes 52..60 (numbers 53..61) sit beyond depth 50: each is announced
  // with the deferred bit and its body follows later under the same word.
  std::vector<int> seen(kLength + 2);
  for (uint32_t word : im.Words())
    if ((word & KI_DATA_OBJECT_REF_DEFERRED) && (word & 0x7FFFFFFFu) >= 2 && (word & 0x7FFFFFFFu) <= kLength + 1)
      ++seen[word & 0x7FFFFFFFu];
  for (int number = 2; number <= kLength + 1; ++number) EXPECT_EQ(seen[number], number >= 53 ? 2 : 0) << number;

  void *back = nullptr;
  ASSERT_EQ(ReadBack(im, kByRef | kNodeType, &back), 0u);
  int count = 0;
  for (Node *n = static_cast<Node *>(back); n; ++count) {
    EXPECT_EQ(n->value, count * 3);
    Node *next = n->next;
    KiDeallocate(n);
    n = next;
  }
  EXPECT_EQ(count, kLength);
}

// ---- engine objects of other subsystems ----

// The reader's object comes from the type's allocator, the engine's own
// time-date service here; the other engine objects have their own tests.
TEST_F(DataObjectTest, EngineObjectTypesAreMadeByTheirServices) {
  KtTimeDate *date = KiTimeDateCreate();
  ASSERT_NE(date, nullptr);
  void *object = date;
  Image im =
      Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_TIME_DATE, &object, w), 0u); });
  void *back = nullptr;
  EXPECT_EQ(ReadBack(im, kByRef | KI_DATA_OBJECT_TIME_DATE, &back), 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, object);
  EXPECT_EQ(KiTimeDateDestroy(static_cast<KtTimeDate *>(back)), 0u);
  EXPECT_EQ(KiTimeDateDestroy(date), 0u);
}

// ---- typed values ----

TEST_F(DataObjectTest, TypedValuesKeepAddressIdsNotAddresses) {
  int a = 0, b = 0;
  std::vector<KtData> cells(4);
  void *pointers[] = {&a, &b, &a, nullptr};
  for (int i = 0; i < 4; ++i) {
    cells[i].type = KI_TYPE_GENERIC_PTR;
    cells[i].value.ptr = pointers[i];
  }
  KtData shader = kv_cell(KI_TYPE_SHADER);
  shader.value.ptr = &a;  // not written unless module 112 asks for shaders
  KtData odd = kv_cell(99);
  Image im = Written([&](_KtStream *w) {
    for (KtData &c : cells) ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DATA, &c, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DATA, &shader, w), 0u);
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DATA, &odd, w), KI_STATUS_WARNING);
  });
  for (uint32_t word : im.Words()) {
    EXPECT_NE(word, uint32_t(reinterpret_cast<uintptr_t>(&a)));
    EXPECT_NE(word, uint32_t(reinterpret_cast<uintptr_t>(&b)));
  }
  _KtStream *r = Reader(im.stored);
  const KtNat32 ids[] = {1, 2, 1, 0};
  for (KtNat32 id : ids) {
    KtData back{};
    back.value.ptr = &b;
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &back, r), 0u);
    EXPECT_EQ(back.type, KtNat32(KI_TYPE_GENERIC_PTR));
    EXPECT_EQ(back.value.ptr, nullptr);
    EXPECT_EQ(back.value.words[KI_DATA_OBJECT_ADDRESS_ID_WORD], id);
  }
  KtData back{};
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &back, r), 0u);
  EXPECT_EQ(back.type, KtNat32(KI_TYPE_SHADER));
  EXPECT_EQ(back.value.ptr, nullptr);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_DATA, &back, r), 0u);  // the warning stays in the stream
  EXPECT_EQ(back.type, 99u);
  KiStreamClose(r, KI_FALSE);
}

// ---- compression ----

TEST_F(DataObjectTest, CompressedObjectsAreRealZlibStreams) {
  std::vector<KtInt32> values(2000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = KtInt32(i % 17);
  KtDataObjectArray array{KtNat32(values.size()), KI_DATA_OBJECT_INT32, values.data()};
  Image plain = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &array, w), 0u); });
  Image packed =
      Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(kCompressed | KI_DATA_OBJECT_ARRAY, &array, w), 0u); });

  // The body of the uncompressed object (length prefix to the end of the
  // elements), as plain big-endian bytes, is what was compressed.
  Bytes body;
  for (size_t at = plain.body + 4; at < plain.stored.size() - 4; ++at)
    body.push_back(static_cast<unsigned char>(plain.inv[plain.stored[at]]));
  const size_t at = packed.body;
  EXPECT_EQ(packed.Word(at), kCompressed | KI_DATA_OBJECT_ARRAY);
  const uint32_t size = packed.Word(at + 4), length = packed.Word(at + 8);
  EXPECT_EQ(length, body.size());
  ASSERT_EQ(packed.stored.size(), at + 12 + size + 4);
  EXPECT_LT(size, length / 10);
  Bytes z;
  for (size_t i = 0; i < size; ++i) z.push_back(static_cast<unsigned char>(packed.inv[packed.stored[at + 12 + i]]));
  EXPECT_EQ(z[0] & 0x0F, 8);  // deflate
  EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0);
  const uint32_t adler = uint32_t(z[size - 4]) << 24 | z[size - 3] << 16 | z[size - 2] << 8 | z[size - 1];
  EXPECT_EQ(adler, Adler32(body.data(), body.size()));
  Bytes inflated(length);
  EXPECT_EQ(KiDataObjectDecompress(z.data(), size, inflated.data(), length), 0u);
  EXPECT_EQ(inflated, body);

  KtDataObjectArray back{};
  ASSERT_EQ(ReadBack(packed, KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_INT32, &back), 0u);
  ASSERT_EQ(back.count, values.size());
  EXPECT_EQ(std::memcmp(back.elements, values.data(), 4 * values.size()), 0);
  KiDataObjectDeallocateArray(&back);

  // On a little-endian stream the compressed part is still big-endian.
  _KtStream *w = Writer(0);
  ASSERT_EQ(KiDataObjectWrite(kCompressed | KI_DATA_OBJECT_ARRAY, &array, w), 0u);
  Image host = Image::Of(w, false);
  KiStreamClose(w, KI_TRUE);
  EXPECT_EQ(host.Word(host.body + 8), length);
  _KtStream *r = Reader(host.stored, 0);
  ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY, &back, r), 0u);
  EXPECT_EQ(back.count, values.size());
  KiDataObjectDeallocateArray(&back);
  KiStreamClose(r, KI_FALSE);
}

// The child's part: the bytes through a pipe into a stream on its reading
// end, read as an int32 array under an address space capped a gigabyte
// above what the child has; 0 when the read fails at the data's end
// (KI_STATUS_FAIL), 2 for any other failure (a refused block's "no memory"
// among them), 1 for a success, 3 and 4 when the stream or the pipe cannot
// be had.
int ReadCappedFromAPipe(const Bytes &bytes) {
  int fds[2];
  if (pipe(fds) != 0) return 4;
  if (write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) return 4;
  close(fds[1]);
  long kb = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) kb = std::stol(line.substr(7));
  const rlim_t cap = rlim_t(kb) * 1024 + (rlim_t(1) << 30);
  const rlimit limit{cap, cap};
  if (kb <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 4;
  _KtStream *r = KiStreamFileAttach(fdopen(fds[0], "rb"), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  if (!r) return 3;
  KtDataObjectArray back{};
  const KtStatus read = KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_INT32, &back, r);
  return read == KI_STATUS_FAIL ? 0 : KI_FAILED(read) ? 2 : 1;
}

// A compressed object whose packed size its data does not back, read from
// a stream that cannot tell its length (a pipe): the read ends at the
// data's end with a failure, taking no more memory than the data holds.
// It runs in a child whose address space is capped below the packed size,
// where a block of that size (which the reader once asked for whole,
// answering "no memory") cannot be had.
TEST_F(DataObjectTest, APackedSizeItsDataDoesNotBackTakesNoMemoryForIt) {
#if VELUM_TEST_ASAN || VELUM_TEST_TSAN
  GTEST_SKIP() << "a sanitizer's shadow memory takes the address space the cap would leave";
#endif
  std::vector<KtInt32> values(64, 7);
  KtDataObjectArray array{KtNat32(values.size()), KI_DATA_OBJECT_INT32, values.data()};
  Image im =
      Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(kCompressed | KI_DATA_OBJECT_ARRAY, &array, w), 0u); });
  im.SetWord(im.body + 4, 0xF0000000u);  // the packed size: 3.75 GB
  im.FixLastChecksum(im.body);
  EXPECT_EXIT(_exit(ReadCappedFromAPipe(im.stored)), ::testing::ExitedWithCode(0), "");
}

// An array whose count its data does not back, read from a stream that
// cannot tell its length: the count is bounded before the elements' block
// is made, so the read fails as damage instead of asking for 3 GB (which
// the capped child could not have: "no memory").
TEST_F(DataObjectTest, AnArrayCountItsDataDoesNotBackIsRefusedBeforeItsBlock) {
#if VELUM_TEST_ASAN || VELUM_TEST_TSAN
  GTEST_SKIP() << "a sanitizer's shadow memory takes the address space the cap would leave";
#endif
  std::vector<KtInt32> values(4, 7);
  KtDataObjectArray array{KtNat32(values.size()), KI_DATA_OBJECT_INT32, values.data()};
  Image im = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &array, w), 0u); });
  size_t count_at = kNoObject;
  for (size_t at = im.body; at + 20 <= im.stored.size() && count_at == kNoObject; at += 4)
    if (im.Word(at) == 4 && im.Word(at + 4) == 7 && im.Word(at + 16) == 7) count_at = at;
  ASSERT_NE(count_at, kNoObject);
  im.SetWord(count_at, 0x30000000u);  // 3 GB of int32
  im.FixLastChecksum(im.body);
  EXPECT_EXIT(_exit(ReadCappedFromAPipe(im.stored)), ::testing::ExitedWithCode(0), "");
}

// A shorter count is read with a warning and no checksum held against its
// object, as a newer writer's longer object; the objects after it are
// still checked: a changed value there fails its read.
TEST_F(DataObjectTest, AWarningExcusesOnlyItsOwnObjectsChecksum) {
  std::vector<KtInt32> values(4, 7);
  KtDataObjectArray array{KtNat32(values.size()), KI_DATA_OBJECT_INT32, values.data()};
  KtInt32 after = 0x1234;
  Image im = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &array, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &after, w), 0u);
  });
  size_t count_at = kNoObject, value_at = kNoObject;
  for (size_t at = im.body; at + 4 <= im.stored.size(); at += 4) {
    if (count_at == kNoObject && im.Word(at) == 4 && im.Word(at + 4) == 7) count_at = at;
    if (im.Word(at) == 0x1234) value_at = at;
  }
  ASSERT_NE(count_at, kNoObject);
  ASSERT_NE(value_at, kNoObject);
  im.SetWord(count_at, 3);
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "the later value changed" : "the later value as written");
    Image copy = im;
    if (changed) copy.SetWord(value_at, 0x1235);
    _KtStream *r = Reader(copy.stored, KI_STREAM_NETWORK_ORDER);
    KtDataObjectArray back{};
    EXPECT_FALSE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_ARRAY, &back, r)));
    EXPECT_EQ(back.count, 3u);
    KiDataObjectDeallocateArray(&back);
    KtInt32 read = 0;
    EXPECT_EQ(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_INT32, &read, r)), changed);
    if (!changed) {
      EXPECT_EQ(read, 0x1234);
    }
    KiStreamClose(r, KI_FALSE);
  }
}

TEST_F(DataObjectTest, CompressAndDecompressBuffers) {
  const std::string text(5000, 'k');
  void *block = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(KiDataObjectCompress(text.data(), KtNat32(text.size()), &block, &size), 0u);
  const auto *z = static_cast<const unsigned char *>(block);
  const uint32_t adler = uint32_t(z[size - 4]) << 24 | z[size - 3] << 16 | z[size - 2] << 8 | z[size - 1];
  EXPECT_EQ(adler, Adler32(reinterpret_cast<const unsigned char *>(text.data()), text.size()));
  std::string back(text.size(), '\0');
  EXPECT_EQ(KiDataObjectDecompress(block, size, back.data(), KtNat32(back.size())), 0u);
  EXPECT_EQ(back, text);
  Bytes broken(z, z + size);
  broken[size / 2] ^= 0x40;
  EXPECT_EQ(KiDataObjectDecompress(broken.data(), size, back.data(), KtNat32(back.size())), 2u);
  EXPECT_EQ(KiDataObjectDecompress(block, size, back.data(), 10), 2u);  // no room
  KiDeallocate(block);
  ASSERT_EQ(KiDataObjectCompress(nullptr, 0, &block, &size), 0u);  // an empty buffer is a valid stream
  KiDeallocate(block);
  EXPECT_EQ(KiDataObjectCompress(text.data(), 1, nullptr, &size), 2u);
}

// ---- damage ----

// One damage reads back: a string whose length word becomes 0 is a null
// string followed by bytes it does not use, the very form of a newer
// writer's longer object, so its tail is skipped and no checksum is held
// against it. Each stream draws its own byte permutation, so a flipped bit
// lands there only now and then; the zeroed word is also tried outright.
TEST_F(DataObjectTest, EveryFlippedByteOrCutTailFailsWithADiagnostic) {
  const char *name = "checksummed";
  KtInt32 number = 0x12345678;
  Image im = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &number, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_STRING, &name, w), 0u);
  });
  // int: type, value, checksum; string: type, size, length, text
  const size_t length_at = im.body + 20;
  ASSERT_EQ(im.Word(length_at), std::strlen(name) + 1);
  bool null_string = false;
  auto read_both = [&](Bytes &bytes) {
    _KtStream *r = Reader(bytes);
    KtInt32 n = 0;
    char *s = nullptr;
    KtStatus status = KiDataObjectRead(KI_DATA_OBJECT_INT32, &n, r);
    if (!KI_FAILED(status)) status |= KiDataObjectRead(KI_DATA_OBJECT_STRING, &s, r);
    null_string = !KI_FAILED(status) && n == number && !s;
    KiDeallocate(s);
    KiStreamClose(r, KI_FALSE);
    return status;
  };
  auto expect_refused_or_newer_form = [&](Bytes &bytes) {
    Image damaged = im;
    damaged.stored = bytes;
    DiagnosticLog::Clear();
    const KtStatus status = read_both(bytes);
    if (bytes.size() > length_at + 4 && damaged.Word(length_at) == 0) {
      EXPECT_EQ(status, 0u);
      EXPECT_TRUE(null_string);
      return;
    }
    EXPECT_TRUE(KI_FAILED(status));
    EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
  };
  for (size_t at = im.body; at < im.stored.size(); ++at)
    for (unsigned char bit : {0x01, 0x80}) {
      SCOPED_TRACE(at);
      Bytes bytes = im.stored;
      bytes[at] ^= bit;
      expect_refused_or_newer_form(bytes);
    }
  for (size_t cut = 1; cut < im.stored.size() - im.body; ++cut) {
    SCOPED_TRACE(cut);
    Bytes bytes(im.stored.begin(), im.stored.end() - cut);
    expect_refused_or_newer_form(bytes);
  }
  Image zeroed = im;
  zeroed.SetWord(length_at, 0);
  expect_refused_or_newer_form(zeroed.stored);
  Bytes whole = im.stored;
  EXPECT_EQ(read_both(whole), 0u);
}

TEST_F(DataObjectTest, CorruptPayloadsWithValidChecksumsAreRefused) {
  const char *text = "ab";
  const wchar_t *wide = L"ab";
  KtInt32 ints[3] = {1, 2, 3};
  KtDataObjectArray array{3, KI_DATA_OBJECT_INT32, ints};
  float colour[3] = {1, 1, 1}, other[3] = {2, 2, 2};
  void *ref = colour, *ref2 = other;
  auto write_string = [&](_KtStream *w) { KiDataObjectWrite(KI_DATA_OBJECT_STRING, &text, w); };
  auto write_wide = [&](_KtStream *w) { KiDataObjectWrite(KI_DATA_OBJECT_WIDE_STRING, &wide, w); };
  auto write_array = [&](_KtStream *w) { KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &array, w); };
  auto write_packed = [&](_KtStream *w) { KiDataObjectWrite(kCompressed | KI_DATA_OBJECT_ARRAY, &array, w); };
  auto set = [](size_t word, uint32_t value) {
    return [=](Image &im) {
      im.SetWord(im.body + 4 * word, value);
      im.FixLastChecksum(im.body);
    };
  };
  struct Case {
    const char *what;
    std::function<void(_KtStream *)> write;
    std::function<void(Image &)> damage;
    KtNat32 read_type;
    int reads;
  } cases[] = {
      {"string length past the data", write_string, set(2, 0x7FFFFFF0u), KI_DATA_OBJECT_STRING, 1},
      {"string without its zero", write_string, set(2, 2), KI_DATA_OBJECT_STRING, 1},
      {"length prefix past the data", write_string, set(1, 0xFFFFFFF0u), KI_DATA_OBJECT_STRING, 1},
      {"another type word", write_string, set(0, KI_DATA_OBJECT_WIDE_STRING), KI_DATA_OBJECT_STRING, 1},
      {"odd wide length", write_wide, set(2, 5), KI_DATA_OBJECT_WIDE_STRING, 1},
      {"wide length past the data", write_wide, set(2, 0x40000000u), KI_DATA_OBJECT_WIDE_STRING, 1},
      {"array count past the data", write_array, set(3, 0x20000000u), KI_DATA_OBJECT_ARRAY, 1},
      {"array of an unknown element type", write_array, set(2, kAbsentType), KI_DATA_OBJECT_ARRAY, 1},
      {"array of another element type", write_array, set(2, KI_DATA_OBJECT_NAT32),
       KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_INT32, 1},
      {"reference number 0", [&](_KtStream *w) { KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w); },
       set(1, 0), kByRef | KI_DATA_OBJECT_COLOUR, 1},
      {"back reference to a number never read",
       [&](_KtStream *w) {
         KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w);
         KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref2, w);
         KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w);
       },
       [](Image &im) {  // the second object now takes number 3 first: 2 names nothing
         const size_t second = im.body + 36;
         ASSERT_EQ(im.Word(second + 4), 3u);
         im.SetWord(im.body + 4, 3);
         im.FixChecksum(im.body, im.body + 32);
         im.SetWord(second + 4, 4);
         im.FixChecksum(second, second + 32);
       },
       kByRef | KI_DATA_OBJECT_COLOUR, 3},
      {"compressed size past the data", write_packed, set(1, 0x10000000u), KI_DATA_OBJECT_ARRAY, 1},
      {"inflated length that lies", write_packed, set(2, 64), KI_DATA_OBJECT_ARRAY, 1},
      {"inflated length beyond any ratio", write_packed, set(2, 0x7FFFFFFFu), KI_DATA_OBJECT_ARRAY, 1},
      {"damaged deflate data", write_packed, set(4, 0xDEADBEEFu), KI_DATA_OBJECT_ARRAY, 1},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Image im = Written(c.write);
    c.damage(im);
    DiagnosticLog::Clear();
    _KtStream *r = Reader(im.stored);
    KtStatus status = 0;
    std::vector<void *> made;
    for (int i = 0; i < c.reads && !KI_FAILED(status); ++i) {
      KtData storage{};
      void *slot = nullptr;
      status = KiDataObjectRead(c.read_type, (c.read_type & kByRef) ? static_cast<void *>(&slot) : &storage, r);
      if (slot) made.push_back(slot);
    }
    KiStreamClose(r, KI_FALSE);
    for (void *p : made) KiDeallocate(p);
    EXPECT_TRUE(KI_FAILED(status));
    EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
  }
}

// Blocks of the types whose readers decode text, counted while they live.
struct Ledger {
  static inline int live = 0;
  static void *Allocate(KtNat32 size) {
    ++live;
    return KiAllocate(size ? size : 1);
  }
  static void Release(void *block) {
    if (!block) return;
    --live;
    KiDeallocate(block);
  }
};

// A top-level read that fails after its text was decoded (a damaged
// checksum, or a later element of an array) releases that text along with
// the object that held it.
TEST_F(DataObjectTest, FailedReadsReleaseTheTextTheyDecoded) {
  for (KtNat32 id : {KI_DATA_OBJECT_STRING, KI_DATA_OBJECT_WIDE_STRING, KI_DATA_OBJECT_DATA, KI_DATA_OBJECT_ARRAY}) {
    ASSERT_EQ(KiDataObjectSetAllocator(id, Ledger::Allocate), 0u);
    ASSERT_EQ(KiDataObjectSetDeallocator(id, Ledger::Release), 0u);
  }
  const char *text = "decoded";
  const wchar_t *wide = L"decoded";
  const char *texts[2] = {"first", "second"};
  KtDataObjectArray array{2, KI_DATA_OBJECT_STRING, texts};
  KtDataObjectArray *shared_array = &array;
  KtData cell = kv_cell_string("held in a cell");
  auto flip_checksum = [](Image &im) { im.stored.back() ^= 0x40; };
  auto break_second_zero = [](Image &im) {  // the second string loses its zero; the checksum still holds
    im.stored[im.stored.size() - 5] = static_cast<unsigned char>(im.perm[static_cast<unsigned char>('x')]);
    im.FixLastChecksum(im.body);
  };
  const struct {
    const char *what;
    std::function<KtStatus(_KtStream *)> write;
    std::function<void(Image &)> damage;
  } cases[] = {
      {"string", [&](_KtStream *w) { return KiDataObjectWrite(KI_DATA_OBJECT_STRING, &text, w); }, flip_checksum},
      {"wide string", [&](_KtStream *w) { return KiDataObjectWrite(KI_DATA_OBJECT_WIDE_STRING, &wide, w); },
       flip_checksum},
      {"typed value holding a string", [&](_KtStream *w) { return KiDataObjectWrite(KI_DATA_OBJECT_DATA, &cell, w); },
       flip_checksum},
      {"array of strings", [&](_KtStream *w) { return KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &array, w); },
       flip_checksum},
      {"array of strings failing at its second",
       [&](_KtStream *w) { return KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &array, w); }, break_second_zero},
      {"array of strings by reference",
       [&](_KtStream *w) { return KiDataObjectWrite(kByRef | KI_DATA_OBJECT_ARRAY, &shared_array, w); },
       flip_checksum},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Image im = Written([&](_KtStream *w) { ASSERT_EQ(c.write(w), 0u); });
    ASSERT_EQ(Ledger::live, 0);
    c.damage(im);
    _KtStream *r = Reader(im.stored);
    KtNat32 word = 0;
    void *object = reinterpret_cast<void *>(1);
    EXPECT_TRUE(KI_FAILED(KiDataObjectReadAny(&word, &object, r)));
    KiStreamClose(r, KI_FALSE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Ledger::live, 0);
    Ledger::live = 0;
  }
}

// An array of elements by reference read whole, whose top-level read then
// fails (its checksum), gives back the elements it made, and a later back
// reference to one of them fails instead of reaching what went back.
TEST_F(DataObjectTest, AFailedReadGivesBackTheElementsByReferenceItsArrayMade) {
  ASSERT_EQ(KiDataObjectSetAllocator(KI_DATA_OBJECT_FLOAT, Ledger::Allocate), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(KI_DATA_OBJECT_FLOAT, Ledger::Release), 0u);
  float values[2] = {0.5f, 8};
  void *refs[2] = {&values[0], &values[1]};
  KtDataObjectArray array{2, kByRef | KI_DATA_OBJECT_FLOAT, refs};
  Image im = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &array, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_FLOAT, &refs[1], w), 0u);
  });
  constexpr size_t kArray = 4 * 9, kBack = 12;  // type, prefix, element type, count, two (reference, float), checksum
  ASSERT_EQ(im.stored.size(), im.body + kArray + kBack);
  ASSERT_EQ(im.Word(im.body + kArray + 4), 3u) << "the second element met again";
  for (bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "checksum damaged" : "whole");
    Bytes bytes = im.stored;
    if (damaged) bytes[im.body + kArray - 1] ^= 0x40;
    Ledger::live = 0;
    _KtStream *r = Reader(bytes);
    KtNat32 word = 0;
    void *object = reinterpret_cast<void *>(1);
    const KtStatus status = KiDataObjectReadAny(&word, &object, r);
    void *again = reinterpret_cast<void *>(1);
    const KtStatus back = KiDataObjectRead(kByRef | KI_DATA_OBJECT_FLOAT, &again, r);
    KiStreamClose(r, KI_FALSE);
    if (damaged) {
      EXPECT_TRUE(KI_FAILED(status));
      EXPECT_EQ(object, nullptr);
      EXPECT_EQ(Ledger::live, 0) << "both elements went back";
      EXPECT_TRUE(KI_FAILED(back));
      EXPECT_EQ(again, nullptr);
      continue;
    }
    ASSERT_EQ(status, 0u);
    ASSERT_EQ(back, 0u);
    auto *read = static_cast<KtDataObjectArray *>(object);
    ASSERT_EQ(read->count, 2u);
    void **elements = static_cast<void **>(read->elements);
    EXPECT_EQ(again, elements[1]);
    EXPECT_EQ(*static_cast<float *>(elements[1]), 8.0f);
    EXPECT_EQ(Ledger::live, 2);
    for (int i = 0; i < 2; ++i) Ledger::Release(elements[i]);
    KiDataObjectDeallocateArray(read);
    KiDeallocate(read);
  }
  Ledger::live = 0;
}

// The by-value bit is a form a reader asks for, never stored: a stored type
// word carrying it is refused by the any-type read, with no object (a
// by-reference string read so came out as a by-value one, whose text's
// bytes its caller then took for a pointer).
TEST_F(DataObjectTest, AStoredByValueBitIsRefused) {
  const char *text = "ab";
  for (KtNat32 flags : {0u, kByRef}) {
    SCOPED_TRACE(flags);
    Image im = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(flags | KI_DATA_OBJECT_STRING, &text, w), 0u); });
    ASSERT_EQ(im.Word(im.body), flags | KI_DATA_OBJECT_STRING);
    im.SetWord(im.body, flags | KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_STRING);
    im.FixLastChecksum(im.body);
    _KtStream *r = Reader(im.stored);
    KtNat32 word = 0;
    void *object = reinterpret_cast<void *>(1);
    EXPECT_TRUE(KI_FAILED(KiDataObjectReadAny(&word, &object, r)));
    EXPECT_EQ(object, nullptr);
    KiStreamClose(r, KI_FALSE);
  }
}

// A reader of plain values asks for its array by value: floats stored by
// reference (each element an object a later reference may name, which the
// reader could not free) are refused before any element is made, while the
// reader that takes any element form still gets them as objects. The
// by-value bit is a read form only: no writer stores it.
TEST_F(DataObjectTest, AByValueArrayReadRefusesElementsStoredByReference) {
  ASSERT_EQ(KiDataObjectSetAllocator(KI_DATA_OBJECT_FLOAT, Ledger::Allocate), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(KI_DATA_OBJECT_FLOAT, Ledger::Release), 0u);
  constexpr KtNat32 kValues = KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_FLOAT;
  float values[3] = {1.5f, -2, 4};
  void *refs[3] = {&values[0], &values[1], &values[2]};
  KtDataObjectArray by_ref{3, kByRef | KI_DATA_OBJECT_FLOAT, refs}, by_value{3, KI_DATA_OBJECT_FLOAT, values};
  Image shared = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &by_ref, w), 0u); });
  Image plain = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &by_value, w), 0u); });
  const std::vector<uint32_t> words = shared.Words();
  ASSERT_EQ(words.size(), 11u);  // type, prefix, element type, count, three (reference, float), checksum
  EXPECT_EQ(words[2], kByRef | KI_DATA_OBJECT_FLOAT);
  EXPECT_EQ(words[3], 3u);
  EXPECT_EQ(words[4], 2u);  // the stream's first reference number
  EXPECT_EQ(words[8], 4u);

  DiagnosticLog::Clear();
  KtDataObjectArray a{};
  EXPECT_EQ(ReadBack(shared, kValues, &a), KI_STATUS_FAIL);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.elements, nullptr);
  EXPECT_EQ(Ledger::live, 0) << "no element made";
  EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());

  ASSERT_EQ(ReadBack(shared, KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_FLOAT, &a), 0u);
  ASSERT_EQ(a.count, 3u);
  EXPECT_EQ(a.type_word, kByRef | KI_DATA_OBJECT_FLOAT);
  for (int i = 0; i < 3; ++i) {
    float *element = static_cast<float **>(a.elements)[i];
    EXPECT_EQ(*element, values[i]);
    Ledger::Release(element);
  }
  KiDataObjectDeallocateArray(&a);
  EXPECT_EQ(Ledger::live, 0);

  ASSERT_EQ(ReadBack(plain, kValues, &a), 0u);
  ASSERT_EQ(a.count, 3u);
  EXPECT_EQ(std::memcmp(a.elements, values, sizeof values), 0);
  KiDataObjectDeallocateArray(&a);

  _KtStream *w = Writer();
  KtDataObjectArray marked{3, KI_DATA_OBJECT_BY_VALUE | KI_DATA_OBJECT_FLOAT, values};
  EXPECT_TRUE(KI_FAILED(KiDataObjectWrite(kValues, &by_value, w)));
  EXPECT_TRUE(KI_FAILED(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &marked, w)));
  KiStreamClose(w, KI_TRUE);
  Ledger::live = 0;
}

// A body decoded whole whose stored size promises a tail the data lacks
// fails, nested or at the top, and what it decoded goes with the failure:
// a string's text, an array by reference's block and elements. Read from a
// medium whose length is unknown (here a memory file without a descriptor,
// as a pipe or a call-back), the size cannot be checked first.
TEST_F(DataObjectTest, ABodyWhoseTailRunsPastTheDataReleasesWhatItDecoded) {
  for (KtNat32 id : {KI_DATA_OBJECT_STRING, KI_DATA_OBJECT_ARRAY}) {
    ASSERT_EQ(KiDataObjectSetAllocator(id, Ledger::Allocate), 0u);
    ASSERT_EQ(KiDataObjectSetDeallocator(id, Ledger::Release), 0u);
  }
  const char *text = "decoded";
  const char *texts[2] = {"first", "second"};
  KtDataObjectArray array{2, KI_DATA_OBJECT_STRING, texts};
  KtDataObjectArray *shared = &array;
  const struct {
    const char *what;
    KtNat32 type;
    void *value;
    bool top;
  } cases[] = {
      {"string, nested", KI_DATA_OBJECT_STRING, &text, false},
      {"string, top level", KI_DATA_OBJECT_STRING, &text, true},
      {"array of strings by reference, top level", kByRef | KI_DATA_OBJECT_ARRAY, &shared, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Image im = Written([&](_KtStream *w) {
      ASSERT_EQ(c.top ? KiDataObjectWrite(c.type, c.value, w) : KvDataObjectWrite(nullptr, c.type, c.value, w), 0u);
    });
    im.SetWord(im.body + 4, im.Word(im.body + 4) + 64);  // the size prefix
    Ledger::live = 0;
    FILE *file = fmemopen(im.stored.data(), im.stored.size(), "rb");
    ASSERT_NE(file, nullptr);
    _KtStream *r = KiStreamFileAttach(file, KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    ASSERT_NE(r, nullptr);
    void *back = nullptr;
    DiagnosticLog::Clear();
    EXPECT_TRUE(KI_FAILED(c.top ? KiDataObjectRead(c.type, &back, r) : KvDataObjectRead(nullptr, c.type, &back, r)));
    KiStreamClose(r, KI_FALSE);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(Ledger::live, 0);
    EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
  }
  Ledger::live = 0;
}

// A type whose decoder builds the object: a counted block holding one int.
KtStatus WriteBuilt(KtNat32, KtNat32, void *object, _KtStream *s) {
  return object ? KvDataObjectWrite(nullptr, KI_DATA_OBJECT_INT32, object, s) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus ReadBuilt(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *s) {
  *static_cast<void **>(destination) = nullptr;
  KtInt32 v = 0;
  const KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_INT32, &v, s);
  if (KI_FAILED(status)) return status;
  void *block = Ledger::Allocate(sizeof v);
  std::memcpy(block, &v, sizeof v);
  *static_cast<void **>(destination) = block;
  return status;
}

// An object read by reference whose checksum then fails goes back to its
// type, through either reader, and a later back reference to it fails:
// one the stream allocated, and one its decoder built.
TEST_F(DataObjectTest, AByReferenceObjectWhoseChecksumFailsGoesBack) {
  ASSERT_EQ(KiDataObjectSetAllocator(KI_DATA_OBJECT_COLOUR, Ledger::Allocate), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(KI_DATA_OBJECT_COLOUR, Ledger::Release), 0u);
  constexpr KtNat32 kBuilt = KI_ID(kTestModule, 0x20);
  ASSERT_EQ(KiDataObjectCreateAtom(kBuilt, 0, WriteBuilt, ReadBuilt), 0u);
  ASSERT_EQ(KiObjectSetFlags(kBuilt, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(kBuilt, Ledger::Release), 0u);
  float colour[3] = {1, 2, 3};
  KtInt32 seven = 7;
  struct Case {
    const char *what;
    KtNat32 type;
    void *value;
    size_t first_size, second_size;  // the whole object, then its number alone
  } cases[] = {
      {"allocated by the stream", KI_DATA_OBJECT_COLOUR, colour, 36, 12},
      {"built by its decoder", kBuilt, &seven, 24, 16},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    void *ref = k.value;
    Image im = Written([&](_KtStream *w) {
      ASSERT_EQ(KiDataObjectWrite(kByRef | k.type, &ref, w), 0u);
      ASSERT_EQ(KiDataObjectWrite(kByRef | k.type, &ref, w), 0u);
    });
    ASSERT_EQ(im.stored.size(), im.body + k.first_size + k.second_size);
    const size_t checksum = im.body + k.first_size - 4;  // the first object's
    im.stored[checksum] ^= 0x40;
    for (bool any : {false, true}) {
      SCOPED_TRACE(any ? "read any" : "read by type");
      Ledger::live = 0;
      _KtStream *r = Reader(im.stored);
      void *object = reinterpret_cast<void *>(1);
      KtNat32 word = 0;
      EXPECT_TRUE(KI_FAILED(any ? KiDataObjectReadAny(&word, &object, r) : KiDataObjectRead(kByRef | k.type, &object, r)));
      EXPECT_EQ(object, nullptr);
      EXPECT_EQ(Ledger::live, 0);
      void *again = reinterpret_cast<void *>(1);
      EXPECT_TRUE(KI_FAILED(KiDataObjectRead(kByRef | k.type, &again, r)));
      EXPECT_EQ(again, nullptr);
      KiStreamClose(r, KI_FALSE);
    }
    Bytes whole = im.stored;  // undamaged, both reads give the one object
    whole[checksum] ^= 0x40;
    Ledger::live = 0;
    _KtStream *r = Reader(whole);
    void *first = nullptr, *second = nullptr;
    EXPECT_EQ(KiDataObjectRead(kByRef | k.type, &first, r), 0u);
    EXPECT_EQ(KiDataObjectRead(kByRef | k.type, &second, r), 0u);
    KiStreamClose(r, KI_FALSE);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Ledger::live, 1);
    Ledger::Release(first);
  }
  Ledger::live = 0;
}

// A type that counts uses: each holder met again takes one, each release
// gives one back, and the block goes with the last.
struct Counted {
  static inline std::map<void *, int> uses;
  static void *Allocate(KtNat32 size) {
    void *block = Ledger::Allocate(size);
    uses[block] = 1;
    return block;
  }
  static void *Use(void *object) {
    ++uses[object];
    return object;
  }
  static void Release(void *object) {
    if (object && --uses[object] == 0) {
      uses.erase(object);
      Ledger::Release(object);
    }
  }
};

// A top-level read of a back reference whose checksum then fails hands
// nothing out, and the use the type's generator took for it goes back: the
// object stays with its first holder alone.
TEST_F(DataObjectTest, ABackReferenceWhoseChecksumFailsGivesBackItsUse) {
  ASSERT_EQ(KiDataObjectSetAllocator(KI_DATA_OBJECT_COLOUR, Counted::Allocate), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(KI_DATA_OBJECT_COLOUR, Counted::Release), 0u);
  ASSERT_EQ(KiDataObjectSetRefGenerator(KI_DATA_OBJECT_COLOUR, Counted::Use), 0u);
  float colour[3] = {1, 2, 3};
  void *ref = colour;
  Image im = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w), 0u);
  });
  constexpr size_t kWhole = 36, kBack = 12;  // type, number, three floats, checksum; type, number, checksum
  ASSERT_EQ(im.stored.size(), im.body + kWhole + kBack);
  im.stored.back() ^= 0x40;  // the back reference's checksum
  for (bool any : {false, true}) {
    SCOPED_TRACE(any ? "read any" : "read by type");
    Ledger::live = 0;
    Counted::uses.clear();
    _KtStream *r = Reader(im.stored);
    void *first = nullptr, *again = reinterpret_cast<void *>(1);
    KtNat32 word = 0;
    ASSERT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &first, r), 0u);
    EXPECT_TRUE(KI_FAILED(any ? KiDataObjectReadAny(&word, &again, r)
                              : KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &again, r)));
    KiStreamClose(r, KI_FALSE);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(Counted::uses[first], 1) << "the first holder's use alone";
    Counted::Release(first);
    EXPECT_EQ(Ledger::live, 0);
  }
  KiDataObjectSetRefGenerator(KI_DATA_OBJECT_COLOUR, nullptr);
  Ledger::live = 0;
}

// A type whose body holds an object by reference read as a top-level
// object of its own, as a primitive's stored properties are: inside a
// body, that read may announce a body to come.
void *g_held = reinterpret_cast<void *>(1);  // what the holder's inner read handed over
KtStatus WriteHolder(KtNat32, KtNat32, void *object, _KtStream *s) {
  return KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, object, s);
}
KtStatus ReadHolder(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *s) {
  const KtStatus status = KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, destination, s);
  g_held = *static_cast<void **>(destination);
  return status;
}

// An object by reference read at the top inside a body, whose reference
// word announces a body to come and whose checksum then fails, goes back
// with its announcement: the read hands nothing out and no block is left.
TEST_F(DataObjectTest, AnAnnouncedObjectWhoseChecksumFailsGoesBack) {
  ASSERT_EQ(KiDataObjectSetAllocator(KI_DATA_OBJECT_COLOUR, Ledger::Allocate), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(KI_DATA_OBJECT_COLOUR, Ledger::Release), 0u);
  constexpr KtNat32 kHolder = KI_ID(kTestModule, 0x21);
  ASSERT_EQ(KiDataObjectCreateAtom(kHolder, sizeof(void *), WriteHolder, ReadHolder), 0u);
  float colour[3] = {1, 2, 3};
  void *held = colour;
  Image im = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(kHolder, &held, w), 0u); });
  const std::vector<uint32_t> words = im.Words();
  // holder type; colour type, number, three typed floats, checksum; the holder's checksum
  ASSERT_EQ(words.size(), 11u);
  ASSERT_EQ(words[1], kByRef | KI_DATA_OBJECT_COLOUR);
  ASSERT_EQ(words[2], 2u);
  im.SetWord(im.body + 8, 2u | KI_DATA_OBJECT_REF_DEFERRED);  // announced: the first float is read as its checksum
  Ledger::live = 0;
  g_held = reinterpret_cast<void *>(1);
  _KtStream *r = Reader(im.stored);
  void *back = reinterpret_cast<void *>(1);
  DiagnosticLog::Clear();
  EXPECT_TRUE(KI_FAILED(KiDataObjectRead(kHolder, &back, r)));
  KiStreamClose(r, KI_FALSE);
  EXPECT_EQ(g_held, nullptr) << "the inner read hands nothing out";
  EXPECT_EQ(Ledger::live, 0) << "the announced object went back";
  EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
  Ledger::live = 0;
}

// A deferred body is announced only deep inside an object, so a top-level
// object whose reference word carries the deferred bit (an announcement,
// or a body for a number read before) is damage: refused with a
// diagnostic, and whatever the read made goes back.
TEST_F(DataObjectTest, ATopLevelDeferredReferenceIsRefused) {
  ASSERT_EQ(KiDataObjectSetAllocator(KI_DATA_OBJECT_COLOUR, Ledger::Allocate), 0u);
  ASSERT_EQ(KiDataObjectSetDeallocator(KI_DATA_OBJECT_COLOUR, Ledger::Release), 0u);
  float red[3] = {1, 0, 0}, green[3] = {0, 1, 0};
  void *first_ref = red, *second_ref = green;
  for (const KtNat32 number : {3u, 2u}) {  // a new number, then the first object's
    SCOPED_TRACE(number == 3 ? "announced" : "a body for an earlier number");
    Image im = Written([&](_KtStream *w) {
      ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &first_ref, w), 0u);
      ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &second_ref, w), 0u);
    });
    const size_t second_at = im.stored.size() - 36;
    ASSERT_EQ(im.Word(second_at + 4), 3u);
    im.SetWord(second_at + 4, number | KI_DATA_OBJECT_REF_DEFERRED);
    im.FixLastChecksum(second_at);
    for (bool any : {false, true}) {
      SCOPED_TRACE(any ? "read any" : "read by type");
      Ledger::live = 0;
      _KtStream *r = Reader(im.stored);
      void *first = nullptr, *second = reinterpret_cast<void *>(1);
      KtNat32 word = 0;
      ASSERT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &first, r), 0u);
      DiagnosticLog::Clear();
      EXPECT_TRUE(KI_FAILED(any ? KiDataObjectReadAny(&word, &second, r)
                                : KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &second, r)));
      EXPECT_EQ(second, nullptr);
      EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
      KiStreamClose(r, KI_FALSE);
      EXPECT_EQ(Ledger::live, 1);  // the first object alone, still its reader's
      EXPECT_FLOAT_EQ(static_cast<float *>(first)[0], 1.0f);
      Ledger::Release(first);
    }
  }
  Ledger::live = 0;
}

TEST_F(DataObjectTest, BackReferencesNeverCrossTypes) {
  const char *name = "a string, not a colour";
  float colour[3] = {1, 2, 3};
  void *ref = colour;
  for (uint32_t word : {2u, 2u | KI_DATA_OBJECT_REF_DEFERRED}) {
    Image im = Written([&](_KtStream *w) {
      ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_STRING, &name, w), 0u);
      ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w), 0u);
    });
    const size_t colour_at = im.stored.size() - 36;
    ASSERT_EQ(im.Word(colour_at + 4), 3u);
    im.SetWord(colour_at + 4, word);  // now names the string
    im.FixLastChecksum(colour_at);
    _KtStream *r = Reader(im.stored);
    void *text = nullptr, *confused = ref;
    ASSERT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_STRING, &text, r), 0u);
    DiagnosticLog::Clear();
    EXPECT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &confused, r), 2u);
    EXPECT_EQ(confused, nullptr);
    EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
    KiStreamClose(r, KI_FALSE);
    KiDeallocate(text);
  }
}

// Numbers need only ascend: one far past the last (a gap no writer of ours
// leaves) is still an object that later back references find, and so is
// the one after it.
TEST_F(DataObjectTest, ReferenceNumbersFarApartAreFoundAgain) {
  float colours[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  void *refs[3] = {colours[0], colours[1], colours[2]};
  Image im = Written([&](_KtStream *w) {
    for (void *&ref : refs) ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w), 0u);
    for (void *&ref : refs) ASSERT_EQ(KiDataObjectWrite(kByRef | KI_DATA_OBJECT_COLOUR, &ref, w), 0u);
  });
  constexpr size_t kWhole = 36, kBack = 12;  // type, number, three typed floats, checksum; type, number, checksum
  ASSERT_EQ(im.stored.size(), im.body + 3 * kWhole + 3 * kBack);
  const uint32_t numbers[3] = {2, 0x7000000u, 0x7000001u};
  for (size_t i = 0; i < 3; ++i) {
    const size_t whole = im.body + i * kWhole, back = im.body + 3 * kWhole + i * kBack;
    ASSERT_EQ(im.Word(whole + 4), 2 + i);
    im.SetWord(whole + 4, numbers[i]);
    im.FixChecksum(whole, whole + kWhole - 4);
    im.SetWord(back + 4, numbers[i]);
    im.FixChecksum(back, back + kBack - 4);
  }
  _KtStream *r = Reader(im.stored);
  void *read[6] = {};
  for (void *&slot : read) ASSERT_EQ(KiDataObjectRead(kByRef | KI_DATA_OBJECT_COLOUR, &slot, r), 0u);
  KiStreamClose(r, KI_FALSE);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(read[i], nullptr);
    EXPECT_EQ(read[3 + i], read[i]);
    EXPECT_EQ(std::memcmp(read[i], colours[i], sizeof colours[i]), 0);
  }
  for (int i = 0; i < 3; ++i) KiDeallocate(read[i]);
}

KtStatus WriteTwo(KtNat32 owner, KtNat32, void *object, _KtStream *s) {
  KtInt32 *v = static_cast<KtInt32 *>(object);
  KtDataObject *o = KiDataObjectGet(owner);
  return KvDataObjectWrite(o, KI_DATA_OBJECT_INT32, &v[0], s) | KvDataObjectWrite(o, KI_DATA_OBJECT_INT32, &v[1], s);
}
KtStatus ReadOne(KtNat32 owner, KtNat32, void *destination, KtNat32, _KtStream *s) {
  return KvDataObjectRead(KiDataObjectGet(owner), KI_DATA_OBJECT_INT32, destination, s);
}

TEST_F(DataObjectTest, LongerAndUnknownObjectsAreSkippedWithAWarning) {
  constexpr KtNat32 kPair = KI_ID(kTestModule, 2);
  ASSERT_EQ(KiDataObjectCreateAtom(kPair, 0, WriteTwo, ReadOne), 0u);
  KtInt32 pair[2] = {11, 22}, after = 33;
  KtFloat single = 4.5f;
  Image im = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(kPair, pair, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_SINGLE, &single, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &after, w), 0u);
  });
  // The single becomes a type only the stream's table knows.
  const size_t entry = im.Entry(KI_DATA_OBJECT_SINGLE), single_at = im.stored.size() - 24;
  ASSERT_NE(entry, kNoObject);
  ASSERT_EQ(im.Word(single_at), KI_DATA_OBJECT_SINGLE);
  im.SetWord(entry, kAbsentType);
  im.SetWord(single_at, kAbsentType);

  _KtStream *r = Reader(im.stored);
  KtInt32 first = 0;
  EXPECT_EQ(KiDataObjectRead(kPair, &first, r), 0u);  // a reader that knows less skips the tail
  EXPECT_EQ(first, 11);
  KtNat32 type = 0;
  void *object = nullptr;
  EXPECT_EQ(KiDataObjectReadAny(&type, &object, r), KI_STATUS_WARNING);
  EXPECT_EQ(type, kAbsentType);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(KiDataObjectGetNextType(&type, r), 0u);
  EXPECT_EQ(type, KI_DATA_OBJECT_INT32);
  ASSERT_EQ(KiDataObjectReadAny(&type, &object, r), 0u);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(*static_cast<KtInt32 *>(object), 33);
  KiDeallocate(object);
  EXPECT_TRUE(KI_FAILED(KiDataObjectReadAny(&type, &object, r)));  // the end of the data
  KiStreamClose(r, KI_FALSE);

  // A type neither the registry nor the stream knows is damage.
  im.SetWord(entry, kOtherAbsentType);
  r = Reader(im.stored);
  EXPECT_EQ(KiDataObjectRead(kPair, &first, r), 0u);
  DiagnosticLog::Clear();
  EXPECT_EQ(KiDataObjectReadAny(&type, &object, r), 2u);
  EXPECT_FALSE(DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED).empty());
  KiStreamClose(r, KI_FALSE);
}

TEST_F(DataObjectTest, PeekingKeepsTheChecksumAndIgnoredTypesAreSkipped) {
  KtInt32 one = 1, two = 2;
  Image im = Written([&](_KtStream *w) {
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &one, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &two, w), 0u);
    ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &two, w), 0u);
  });
  _KtStream *r = Reader(im.stored);
  KtNat32 type = 0;
  ASSERT_EQ(KiDataObjectGetNextType(&type, r), 0u);
  ASSERT_EQ(KiDataObjectGetNextType(&type, r), 0u);
  EXPECT_EQ(type, KI_DATA_OBJECT_INT32);
  KtInt32 v = 0;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &v, r), 0u);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(KiDataObjectIgnore(KI_DATA_OBJECT_NAT32, KI_TRUE), 0u);
  KtNat32 untouched = 99;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &untouched, r), 0u);
  EXPECT_EQ(untouched, 99u);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_INT32, &v, r), 0u);
  EXPECT_EQ(v, 2);
  KiStreamClose(r, KI_FALSE);
  EXPECT_EQ(KiDataObjectGetNextType(nullptr, r = Reader(im.stored)), 2u);
  KiStreamClose(r, KI_FALSE);
}

// ---- registry ----

KtStatus Nothing(KtNat32, KtNat32, void *, _KtStream *) { return 0; }
void *Generate(void *object) { return object; }
KtStatus Hook(void *) { return 0; }

TEST_F(DataObjectTest, RegistryRefusesWhatWouldBreakReaders) {
  EXPECT_EQ(KiObjectManagerInitialise(), KI_STATUS_BAD_ARGUMENT);
  const KtNat32 types[] = {KI_DATA_OBJECT_INT32, kByRef | KI_DATA_OBJECT_COLOUR}, counts[] = {2, 1},
               offsets[] = {0, 8}, versions[] = {1, 2};
  const KtNat32 unknown[] = {kAbsentComponent, KI_DATA_OBJECT_INT32};
  EXPECT_EQ(KiDataObjectCreate(kComposite, 2, 2, types, counts, offsets, versions, 8 + sizeof(void *)), 0u);
  EXPECT_EQ(KiDataObjectCreate(kComposite, 2, 0, nullptr, nullptr, nullptr, nullptr, 4), 2u);  // exists
  EXPECT_EQ(KiDataObjectCreate(kWithAbsentComponent, 1, 2, unknown, counts, offsets, versions, 32), 2u);
  EXPECT_EQ(KiDataObjectCreate(kPastItsSize, 1, 2, types, counts, offsets, versions, 12), 2u);  // past its size
  EXPECT_EQ(KiDataObjectCreate(0, 1, 0, nullptr, nullptr, nullptr, nullptr, 4), 2u);
  EXPECT_EQ(KiDataObjectCreate(0x1000001, 1, 0, nullptr, nullptr, nullptr, nullptr, 4), 2u);
  EXPECT_EQ(KiDataObjectCreate(0x800004, 1, 0, nullptr, nullptr, nullptr, nullptr, 4), 2u);  // reads as an array
  EXPECT_EQ(KiDataObjectCreateAtom(KI_DATA_OBJECT_INT32, 4, Nothing, nullptr), 2u);

  EXPECT_EQ(KiDataObjectGetEncoder(KI_DATA_OBJECT_INT32) != nullptr, true);
  EXPECT_EQ(KiDataObjectSetEncoder(kNeverRegistered, Nothing), 2u);
  EXPECT_EQ(KiDataObjectGetEncoder(kNeverRegistered), nullptr);
  EXPECT_EQ(KiDataObjectSetRefGenerator(kNeverRegistered, Generate), 0u);
  EXPECT_EQ(KiDataObjectSetRefGenerator(kComposite, Generate), 0u);
  EXPECT_EQ(KiDataObjectGetRefGenerator(kComposite), Generate);
  int data = 0;
  EXPECT_EQ(KiDataObjectSetUserData(kComposite, &data), 0u);
  EXPECT_EQ(KiDataObjectGetUserData(kComposite), &data);
  EXPECT_EQ(KiObjectSetFlags(kComposite, 0x1Cu), 0u);
  EXPECT_EQ(KiObjectGetFlags(kComposite), 0x0Cu);  // bit 0x10 is never stored
  EXPECT_EQ(KiObjectGetFlags(kNeverRegistered), 0u);
  KtDataObjectHook after = nullptr, before = nullptr;
  EXPECT_EQ(KiObjectSetCallBack(kComposite, Hook, nullptr), 0u);
  EXPECT_EQ(KiObjectGetCallBack(kComposite, &after, nullptr), 2u);
  EXPECT_EQ(KiObjectGetCallBack(kComposite, &after, &before), 0u);
  EXPECT_EQ(after, Hook);
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(KiObjectGetFlags(KI_DATA_OBJECT_SHADER), KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES);

  _KtStream *w = Writer();
  EXPECT_EQ(KiDataObjectGetVersion(w, KI_DATA_OBJECT_VIEW), 3u);
  EXPECT_EQ(KiDataObjectGetVersion(w, kNeverRegistered), 0u);
  KtInt32 v = 1;
  EXPECT_EQ(KiDataObjectWrite(kNeverRegistered, &v, w), 2u);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_INT32, &v, nullptr), 2u);
  KiStreamClose(w, KI_TRUE);
  EXPECT_EQ(KiDataObjectDeallocateArray(nullptr), 0u);
  ASSERT_NE(KiObjectManagerGet(), nullptr);
  EXPECT_EQ(KvDataObjectResetPointerTable(nullptr, KI_DATA_OBJECT_COLOUR, 0), 0u);
  EXPECT_EQ(KvDataObjectResetPointerTable(&data, KI_DATA_OBJECT_COLOUR, 0), 2u);
  EXPECT_EQ(KvDataObjectResetPointerTable(nullptr, kNeverRegistered, 0), 2u);
}

TEST_F(DataObjectTest, ComponentsNewerThanTheStreamAreLeftAlone) {
  struct Record {
    KtInt32 a;
    KtInt32 b;
  };
  constexpr KtNat32 kRecord = KI_ID(kTestModule, 0x20);
  const KtNat32 types[] = {KI_DATA_OBJECT_INT32, KI_DATA_OBJECT_INT32}, counts[] = {1, 1},
               offsets[] = {0, 4}, versions[] = {1, 2};
  ASSERT_EQ(KiDataObjectCreate(kRecord, 2, 2, types, counts, offsets, versions, sizeof(Record)), 0u);
  Record rec{5, 6};
  Image im = Written([&](_KtStream *w) { ASSERT_EQ(KiDataObjectWrite(kRecord, &rec, w), 0u); });
  // What a version-1 writer stored: the first component only.
  const size_t entry = im.Entry(kRecord);
  ASSERT_NE(entry, kNoObject);
  im.SetWord(entry + 4, 1);
  im.SetWord(entry + 8, 4);
  im.stored.erase(im.stored.begin() + im.body + 12, im.stored.begin() + im.body + 20);
  im.FixLastChecksum(im.body);
  Record back{0, 77};
  _KtStream *r = Reader(im.stored);
  EXPECT_EQ(KiDataObjectGetVersion(r, kRecord), 1u);
  EXPECT_EQ(KiDataObjectRead(kRecord, &back, r), 0u);
  EXPECT_EQ(back.a, 5);
  EXPECT_EQ(back.b, 77);
  KiStreamClose(r, KI_FALSE);
}

}  // namespace
