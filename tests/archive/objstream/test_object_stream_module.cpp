// The object-stream module: its entry answers, controls and call-back
// table, the legacy back end of the object interface over the module's byte
// call-backs (round trips of built-in and declared types, handing over one
// call per object, the end marker, early close), foreign and damaged data,
// and the bytecode bindings registered through a stand-in machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "support/pair_object.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;

// The two diagnostic numbers the tests look up in DiagnosticLog. Whether Numbered() comes back
// empty tells a quiet refusal from a reported failure.
constexpr KtInt32 kReadFailed = KI_MSG_OBJECT_READ_FAILED;
constexpr KtInt32 kWriteFailed = KI_MSG_OBJECT_WRITE_FAILED;

// The caller's file behind a handle: bytes written by the back end, and a
// read position.
struct MemoryFile {
  // Read keeps at no greater than bytes.size(), and Write only appends without moving at. A file
  // just written can therefore be opened again for reading from its first byte.
  std::vector<unsigned char> bytes;
  size_t at = 0;
  // writes counts hand-overs and last_write keeps the size of the latest one, so a test can see
  // how the back end groups its output as well as what the output is.
  int writes = 0;
  size_t last_write = 0;

  // The handle is the MemoryFile address given to KvObjectStreamOpen, cast back unchecked.
  static KtStatus Write(const void *buffer, KtNat32 count, void *handle) {
    auto *f = static_cast<MemoryFile *>(handle);
    const auto *b = static_cast<const unsigned char *>(buffer);
    f->bytes.insert(f->bytes.end(), b, b + count);
    ++f->writes;
    f->last_write = count;
    return 0;
  }
  static KtStatus Read(void *buffer, KtNat32 count, void *handle) {
    auto *f = static_cast<MemoryFile *>(handle);
    // The bytes left are found by subtraction, which cannot wrap because at stays within the size.
    // With 12 bytes and at 8, a request for 4 succeeds, while a request for 5 answers 2 and leaves
    // at on 8. A short read consumes nothing.
    if (count > f->bytes.size() - f->at) return 2;
    // A null buffer moves the position on without copying, so bytes passed over still show in at.
    if (buffer) std::memcpy(buffer, f->bytes.data() + f->at, count);
    f->at += count;
    return 0;
  }
};

class ObjectStreamTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryObject), 0u); }
  // The engine comes up first, then the log is installed. One test calls TearDown and SetUp by
  // hand to get a second engine, so this has to bear running twice within a test.
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
  }
  // Call this before opening a stream on a MemoryFile. From then on the handles given to the back
  // end must be MemoryFile addresses, as both call-backs cast them blindly. The test of the
  // default call-backs leaves it out and passes a FILE instead.
  static void UseMemoryFiles() {
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OBJECT_WRITE_BYTES, reinterpret_cast<void *>(&MemoryFile::Write)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OBJECT_READ_BYTES, reinterpret_cast<void *>(&MemoryFile::Read)), 0u);
  }
  static KtObjectRecord Record(KtNat32 type) {
    KtObjectRecord r;
    // Clearing the whole record, payload included, lets the round trip compare entire payloads
    // with memcmp: bytes a small type does not use are zero on both sides.
    std::memset(&r, 0, sizeof r);
    r.type = type;
    return r;
  }
};

// ---- a type declared through the object interface ----

using velum_test::Pair;
using velum_test::PairAllocate;
using velum_test::PairDecode;
using velum_test::PairEncode;
using velum_test::PairFree;
constexpr KtNat32 kPairType = KI_ID(KI_MODULE_OBJECT, 0xA1);
constexpr KtNat32 kUnknownType = KI_ID(KI_MODULE_OBJECT, 0xEE);        // never registered
constexpr KtNat32 kNoSuchCallBack = KI_ID(KI_MODULE_OBJECT, 0x20);
// A global, because the after-read hook receives only the object. The test that uses it resets it
// first.
int g_pair_hooks = 0;

KtStatus PairAfterRead(void *object) {
  // The sum checks two things at once. One call on a fully decoded pair with count 7 gives 1; a
  // second such call would give 2, and a call before the count is filled in would add 100.
  g_pair_hooks += static_cast<Pair *>(object)->count == 7 ? 1 : 100;
  return 0;
}

// ---- entry, controls, call-backs ----

TEST_F(ObjectStreamTest, EntryAnswersEveryQuery) {
  // text decides the comparison: when it is null, the answer is checked through n32, which also
  // serves the signed and boolean answers.
  struct Case {
    KtNat32 query, type;
    KtNat32 number;
    const char *text;
  };
  const Case cases[] = {
      {3, KI_TYPE_INT32, 4, nullptr},
      {4, KI_TYPE_NAT32, 112, nullptr},
      {6, KI_TYPE_STRING, 0, "kiobject"},
      {11, KI_TYPE_STRING, 0, "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"},
      {13, KI_TYPE_NAT32, 0x8038301u, nullptr},
      {14, KI_TYPE_STRING, 0, "qemb"},
      {15, KI_TYPE_NAT32, 0x4F26DC33u, nullptr},
      {16, KI_TYPE_BOOLEAN, 1, nullptr},
  };
  for (const Case &c : cases) {
    KtData a{};
    EXPECT_EQ(KiEntryObject(c.query, &a), 0u);
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text) {
      EXPECT_STREQ(a.value.str, c.text) << c.query;
    } else {
      EXPECT_EQ(a.value.n32, c.number) << c.query;
    }
  }
  // These queries answer with functions, checked only for being present.
  for (KtNat32 query : {1u, 2u, 5u, 9u, 10u, 12u}) {
    KtData a{};
    EXPECT_EQ(KiEntryObject(query, &a), 0u);
    EXPECT_EQ(a.type, KtNat32(KI_TYPE_FUNC)) << query;
    EXPECT_NE(a.value.ptr, nullptr) << query;
  }
  for (KtNat32 query : {7u, 8u, 17u, 40u}) {
    // The cell starts as a natural, so finding KI_TYPE_NULL afterwards means the entry wrote that
    // type; a cell left alone would keep its old one.
    KtData a = kv_cell(KI_TYPE_NAT32);
    KiEntryObject(query, &a);
    EXPECT_EQ(a.type, KtNat32(KI_TYPE_NULL)) << query;
  }
}

TEST_F(ObjectStreamTest, ControlsStartAtTheirDefaultsAndKeepWhatIsSet) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES, &cell), 0u);
  ASSERT_EQ(cell.type, KtNat32(KI_TYPE_GENERIC_PTR));
  const auto *props = static_cast<const KtNat32 *>(cell.value.ptr);
  ASSERT_NE(props, nullptr);
  // Six entries, in step with the default of 6 that the property count control is checked for
  // below. Whoever changes the table has to change both.
  const KtNat32 expected[] = {0x10A, 0x102, 0x401, 0x406, 0x106, 0x40A};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(props[i], expected[i]);

  struct Case {
    // bits is the expected default and set the value stored over it, both as the raw 32 bits of
    // the cell whatever the control's type.
    KtNat32 id, type, bits, set;
  };
  // Both values are powers of two (2 to the -2 and 2 to the -12), hence exact in a float, and
  // comparing their bits is as good as comparing the numbers.
  KtFloat quarter = 0.25f, default_float = 0.000244140625f;
  KtNat32 quarter_bits, default_bits;
  std::memcpy(&quarter_bits, &quarter, 4);
  std::memcpy(&default_bits, &default_float, 4);
  const Case cases[] = {
      {KI_CONTROL_OBJECT_GEOMETRY_PROPERTY_COUNT, KI_TYPE_NAT32, 6, 3},
      {KI_CONTROL_OBJECT_IMAGE_CODEC, KI_TYPE_ENUM, 3, 1},
      {KI_CONTROL_OBJECT_GEOMETRY_CODEC, KI_TYPE_ENUM, 1, 2},
      {KI_CONTROL_OBJECT_FLOAT_SETTING, KI_TYPE_FLOAT, default_bits, quarter_bits},
      {KI_CONTROL_OBJECT_NATURAL_SETTING, KI_TYPE_NAT32, 16, 99},
      {KI_CONTROL_OBJECT_NO_SHARING, KI_TYPE_BOOLEAN, 0, 1},
      {KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS, KI_TYPE_BITFIELD, 0, 3},
  };
  for (const Case &c : cases) {
    KtData v{};
    ASSERT_EQ(KiControlGet(c.id, &v), 0u) << std::hex << c.id;
    EXPECT_EQ(v.type, c.type) << std::hex << c.id;
    EXPECT_EQ(v.value.n32, c.bits) << std::hex << c.id;
    // Only the value changes. The cell keeps the type KiControlGet put there, so each control is
    // set with a cell of its own type.
    v.value.n32 = c.set;
    ASSERT_EQ(KiControlSet(c.id, &v), 0u) << std::hex << c.id;
    KtData back{};
    ASSERT_EQ(KiControlGet(c.id, &back), 0u);
    EXPECT_EQ(back.value.n32, c.set) << std::hex << c.id;
  }
  KtData v{};
  // Numbers within the module that answer 2: one tried for reading, the other for setting.
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_OBJECT, 3), &v), 2u);
  EXPECT_EQ(KiControlSet(KI_ID(KI_MODULE_OBJECT, 0xB), &v), 2u);
}

TEST_F(ObjectStreamTest, UnknownShaderFlagNeedsTheUnknownPrototype) {
  // Raising the flag is refused here and must leave it as it was, which the read back of 0
  // confirms. Lowering it needs no prototype, so setting 0 succeeds in the same engine.
  KtData v = kv_cell_boolean(1);
  EXPECT_EQ(KiControlSet(KI_CONTROL_OBJECT_UNKNOWN_SHADER, &v), KI_STATUS_OBJECT_NOT_STORED);  // no shader database here
  KtData back{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_OBJECT_UNKNOWN_SHADER, &back), 0u);
  EXPECT_EQ(back.value.boolean, 0u);
  v.value.boolean = 0;
  EXPECT_EQ(KiControlSet(KI_CONTROL_OBJECT_UNKNOWN_SHADER, &v), 0u);
}

TEST_F(ObjectStreamTest, CallBackTableHandsOutFunctionsAndGuardsThem) {
  struct Case {
    KtNat32 id;
    void *function;
    // Setting is refused for all of these entries, but with two different statuses: the first six
    // answer KI_STATUS_BAD_ARGUMENT, the last five KI_STATUS_FAIL.
    KtStatus set_answer;
  };
  const Case cases[] = {
      {KI_CALL_BACK_OBJECT_DATA_WRITE, reinterpret_cast<void *>(&KiDataObjectWrite), KI_STATUS_BAD_ARGUMENT},
      {KI_CALL_BACK_OBJECT_DATA_READ, reinterpret_cast<void *>(&KiDataObjectRead), KI_STATUS_BAD_ARGUMENT},
      {KI_CALL_BACK_OBJECT_DECLARE, reinterpret_cast<void *>(&KvObjectStreamDeclare), KI_STATUS_BAD_ARGUMENT},
      {KI_CALL_BACK_OBJECT_RESET_POINTER_TABLE, reinterpret_cast<void *>(&KvDataObjectResetPointerTable), KI_STATUS_BAD_ARGUMENT},
      {KI_CALL_BACK_OBJECT_CREATE_INTERNAL, reinterpret_cast<void *>(&KvStreamCreateInternal), KI_STATUS_BAD_ARGUMENT},
      {KI_CALL_BACK_OBJECT_DATA_GET_VERSION, reinterpret_cast<void *>(&KiDataObjectGetVersion), KI_STATUS_BAD_ARGUMENT},
      {KI_CALL_BACK_OBJECT_STORED_COUNT, reinterpret_cast<void *>(&KvObjectStreamGetStoredCount), KI_STATUS_FAIL},
      {KI_CALL_BACK_OBJECT_DATA_READ_ANY, reinterpret_cast<void *>(&KiDataObjectReadAny), KI_STATUS_FAIL},
      {KI_CALL_BACK_OBJECT_READ_SPECIFIC, reinterpret_cast<void *>(&KvObjectStreamReadSpecific), KI_STATUS_FAIL},
      {KI_CALL_BACK_OBJECT_CLOSE, reinterpret_cast<void *>(&KvObjectStreamClose), KI_STATUS_FAIL},
      {KI_CALL_BACK_OBJECT_OPEN, reinterpret_cast<void *>(&KvObjectStreamOpen), KI_STATUS_FAIL},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
    // Null is the value that would do the most harm if it were stored. The second get shows that
    // the refusal left the function in place.
    EXPECT_EQ(KiCallBackSet(c.id, nullptr), c.set_answer) << std::hex << c.id;
    EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
  }
  EXPECT_EQ(KiCallBackGet(kNoSuchCallBack), nullptr);
  // A real function is passed, so the refusal is owed to the number and not to a null pointer.
  EXPECT_EQ(KiCallBackSet(kNoSuchCallBack, reinterpret_cast<void *>(&MemoryFile::Write)), 2u);

  // The byte call-backs start as standard I/O and can be replaced.
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_OBJECT_WRITE_BYTES), nullptr);
  UseMemoryFiles();
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OBJECT_WRITE_BYTES), reinterpret_cast<void *>(&MemoryFile::Write));
  // The seed hook has no default: it reads as null until someone sets it.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OBJECT_SEED_HOOK), nullptr);
}

TEST_F(ObjectStreamTest, JournalObjectIsClearedAtEachHandOut) {
  auto *j = static_cast<KtNat32 *>(KiJournalObjectCreate());
  ASSERT_NE(j, nullptr);
  // A mark left in the object has to be gone after the next call, which returns the same address.
  // A caller therefore cannot keep contents across calls, nor hold two journal objects at once.
  j[0] = 0xABCD;
  EXPECT_EQ(KiJournalObjectCreate(), j);
  EXPECT_EQ(j[0], 0u);
}

// ---- the back end ----

TEST_F(ObjectStreamTest, RecordsOfEveryFormRoundTrip) {
  UseMemoryFiles();
  // Declared as version 2, which the reading half asks for again through KvObjectStreamGetVersion.
  ASSERT_EQ(KvObjectStreamDeclare(kPairType, 2, PairEncode, PairDecode, PairAllocate, PairFree), 0u);
  ASSERT_EQ(KvObjectStreamSetFunction(kPairType, KI_OBJECT_FUNCTION_AFTER_READ, reinterpret_cast<void *>(&PairAfterRead)),
            0u);
  g_pair_hooks = 0;
  MemoryFile file;
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  EXPECT_TRUE(file.bytes.empty());  // the preamble waits for the first object

  std::vector<KtObjectRecord> written;
  KtObjectRecord r = Record(KI_DATA_OBJECT_INT32);
  // The signed value travels as its bit pattern in an unsigned word, and the later memcmp compares
  // those bits.
  r.payload.words[0] = KtNat32(-5);
  written.push_back(r);
  r = Record(KI_DATA_OBJECT_NAT32);
  r.payload.words[0] = 0xDEADBEEFu;
  written.push_back(r);
  r = Record(KI_DATA_OBJECT_FLOAT);
  r.payload.floats[0] = 1.5f;
  written.push_back(r);
  r = Record(KI_DATA_OBJECT_DOUBLE);
  // Two thirds has no finite binary form, so a detour through single precision would change the
  // bits and fail the comparison.
  r.payload.doubles[0] = -2.0 / 3.0;
  written.push_back(r);
  r = Record(KI_DATA_OBJECT_VECTOR);
  r.payload.floats[0] = 1, r.payload.floats[1] = -2, r.payload.floats[2] = 3.25f;
  written.push_back(r);
  r = Record(KI_DATA_OBJECT_MATRIX);
  // Sixteen different values, from -3 to 4.5 in steps of 0.5, so exchanged elements would be
  // noticed.
  for (int i = 0; i < 16; ++i) r.payload.doubles[i] = i * 0.5 - 3;
  written.push_back(r);
  r = Record(KI_DATA_OBJECT_STRING);
  r.payload.string = "a legacy string";
  written.push_back(r);
  Pair pair{7, 0.125};
  r = Record(kPairType);
  // The record carries the address of a local. On reading, the pair comes back as a new block that
  // the test must free.
  r.payload.pointer = &pair;
  written.push_back(r);

  for (size_t i = 0; i < written.size(); ++i) {
    const int before = file.writes;
    ASSERT_EQ(KvObjectStreamWrite(&file, &written[i]), 0u) << i;
    // The first object is left out because the preamble goes out with it. For each later object,
    // type, body and checksum must arrive in a single Write call.
    if (i > 0) {
      EXPECT_EQ(file.writes, before + 1) << "one hand-over per object";
    }
  }
  ASSERT_EQ(KvObjectStreamClose(&file), 0u);
  EXPECT_EQ(file.last_write, 16u);  // end marker: type 9, nested natural 0, checksum
  // Closing drops the link between handle and stream, which is what allows the same address to be
  // opened again for reading.
  EXPECT_EQ(KiStreamGet(&file), nullptr);

  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 0u);
  // Asked before any object is read, so the version has to be known once the stream is open.
  EXPECT_EQ(KvObjectStreamGetVersion(&file, kPairType), 2u);
  for (const KtObjectRecord &w : written) {
    KtObjectRecord got = Record(0);
    KtNat32 next = 0;
    // Looking at the next type must not consume it: the KvObjectStreamRead that follows still has
    // to deliver the same object. The mask strips the flag bits and leaves the type number.
    ASSERT_EQ(KvObjectStreamGetNextType(&file, &next), 0u);
    EXPECT_EQ(next & KI_DATA_OBJECT_ID_MASK, w.type);
    ASSERT_EQ(KvObjectStreamRead(&file, &got), 0u) << w.type;
    // An assertion rather than an expectation, since the switch below reads the payload member
    // that belongs to w.type.
    ASSERT_EQ(got.type, w.type);
    switch (w.type) {
      case KI_DATA_OBJECT_STRING:
        EXPECT_STREQ(got.payload.string, w.payload.string);
        // The string read belongs to the caller and is released with KiDeallocate. The cast is
        // needed because the payload member points to const char.
        KiDeallocate(const_cast<char *>(got.payload.string));
        break;
      case kPairType: {
        auto *p = static_cast<Pair *>(got.payload.pointer);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->count, 7u);
        EXPECT_EQ(p->weight, 0.125);
        // The type was declared with PairAllocate, so its partner PairFree releases the block.
        PairFree(p);
        break;
      }
      default:
        // The remaining types keep their value inside the payload, so there is nothing to free and
        // the whole union can be compared.
        EXPECT_EQ(std::memcmp(&got.payload, &w.payload, sizeof w.payload), 0) << w.type;
    }
  }
  // Eight objects were read and one of them is a pair, so the hook ran once.
  EXPECT_EQ(g_pair_hooks, 1);
  KtObjectRecord end = Record(0);
  // The end of the data arrives as an ordinary successful read whose type is the marker; a reading
  // loop has to stop on the type, not on a failing status.
  ASSERT_EQ(KvObjectStreamRead(&file, &end), 0u);
  EXPECT_EQ(end.type, KI_DATA_OBJECT_END_MARKER);
  EXPECT_EQ(KvObjectStreamGetReadStatus(&file), 0u);
  EXPECT_EQ(KvObjectStreamClose(&file), 0u);  // nothing left to skip
  EXPECT_EQ(file.at, file.bytes.size());
  EXPECT_TRUE(DiagnosticLog::Numbered(kReadFailed).empty());
  EXPECT_TRUE(DiagnosticLog::Numbered(kWriteFailed).empty());
}

TEST_F(ObjectStreamTest, DefaultByteCallBacksUseTheHandleAsAFile) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KvObjectStreamOpen(f, KI_OBJECT_MODE_WRITE), 0u);
  KtObjectRecord r = Record(KI_DATA_OBJECT_DOUBLE4);
  for (int i = 0; i < 4; ++i) r.payload.doubles[i] = 1.0 / (i + 1);
  ASSERT_EQ(KvObjectStreamWrite(f, &r), 0u);
  ASSERT_EQ(KvObjectStreamClose(f), 0u);
  // Writing left the position at the end of the data. The C library also requires repositioning
  // between writing to and reading from the same FILE.
  std::rewind(f);
  ASSERT_EQ(KvObjectStreamOpen(f, KI_OBJECT_MODE_READ), 0u);
  KtObjectRecord got = Record(0);
  // The expected type is named up front, so the record arrives already checked against
  // KI_DATA_OBJECT_DOUBLE4.
  ASSERT_EQ(KvObjectStreamReadSpecific(f, KI_DATA_OBJECT_DOUBLE4, &got), 0u);
  EXPECT_EQ(std::memcmp(&got.payload, &r.payload, sizeof r.payload), 0);
  EXPECT_EQ(KvObjectStreamClose(f), 0u);
  // Closing the object stream leaves the FILE open: it is rewound after the first close, and
  // closing it stays the caller's job.
  std::fclose(f);
}

TEST_F(ObjectStreamTest, EmptyWriteHandleStillGetsPreambleAndEndMarker) {
  UseMemoryFiles();
  MemoryFile file;
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  ASSERT_EQ(KvObjectStreamClose(&file), 0u);
  // The end marker alone is 16 bytes, so anything beyond that shows the preamble was written
  // although no object ever triggered it.
  ASSERT_GT(file.bytes.size(), 16u);
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.begin() + 4), "KiOb");
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 0u);
  KtObjectRecord got = Record(0);
  ASSERT_EQ(KvObjectStreamRead(&file, &got), 0u);
  EXPECT_EQ(got.type, KI_DATA_OBJECT_END_MARKER);
  EXPECT_EQ(KvObjectStreamClose(&file), 0u);
}

TEST_F(ObjectStreamTest, EarlyCloseSkipsToTheEndMarkerAndReadSpecificChecksTheType) {
  UseMemoryFiles();
  MemoryFile file;
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  for (KtNat32 i = 0; i < 3; ++i) {
    KtObjectRecord r = Record(KI_DATA_OBJECT_NAT32);
    // The values 0, 1 and 2 tell the objects apart, so the first read below can be recognised as
    // the first object.
    r.payload.words[0] = i;
    ASSERT_EQ(KvObjectStreamWrite(&file, &r), 0u);
  }
  ASSERT_EQ(KvObjectStreamClose(&file), 0u);

  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 0u);
  EXPECT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 2u);  // one stream per handle
  KtObjectRecord got = Record(0);
  // A wrong expected type is refused without consuming the object: the next call, asking for the
  // right type, still gets the first value, 0.
  EXPECT_EQ(KvObjectStreamReadSpecific(&file, KI_DATA_OBJECT_DOUBLE, &got), 2u);
  ASSERT_EQ(KvObjectStreamReadSpecific(&file, KI_DATA_OBJECT_NAT32, &got), 0u);
  EXPECT_EQ(got.payload.words[0], 0u);
  // Confirms that data is left over, without which the close below would have nothing to skip.
  EXPECT_LT(file.at, file.bytes.size());
  const size_t after_first = file.at;
  EXPECT_EQ(KvObjectStreamClose(&file), 0u);
  // The two objects left and the end marker are skipped, not read, and
  // the skip lands exactly at the end of the data.
  EXPECT_GT(file.at, after_first + 2 * 12);
  EXPECT_EQ(file.at, file.bytes.size());
  EXPECT_EQ(KiStreamGet(&file), nullptr);
}

TEST_F(ObjectStreamTest, EarlyCloseSkipsCompositesAndSharedObjectsExactly) {
  UseMemoryFiles();
  ASSERT_EQ(KvObjectStreamDeclare(kPairType, 1, PairEncode, PairDecode, PairAllocate, PairFree), 0u);
  MemoryFile file;
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  // The only object that will be read. Everything written after it has to be passed over by the
  // close.
  KtObjectRecord first = Record(KI_DATA_OBJECT_NAT32);
  ASSERT_EQ(KvObjectStreamWrite(&file, &first), 0u);
  // A matrix is 16 nested doubles, each with its own type word: 192 bytes
  // of body against a registry size of 128.
  KtObjectRecord matrix = Record(KI_DATA_OBJECT_MATRIX);
  ASSERT_EQ(KvObjectStreamWrite(&file, &matrix), 0u);
  KtObjectRecord colour = Record(KI_DATA_OBJECT_COLOUR);
  ASSERT_EQ(KvObjectStreamWrite(&file, &colour), 0u);
  Pair pair{7, 0.5};
  KtObjectRecord shared = Record(kPairType);
  // By reference, the same pair written twice is stored once and then referred to, so the skip
  // meets both forms.
  shared.by_reference = 1;
  shared.payload.pointer = &pair;
  ASSERT_EQ(KvObjectStreamWrite(&file, &shared), 0u);  // in full
  ASSERT_EQ(KvObjectStreamWrite(&file, &shared), 0u);  // its number alone
  ASSERT_EQ(KvObjectStreamClose(&file), 0u);
  const size_t written = file.bytes.size();
  // Without this tail an overlong skip would run into the end of the file. With it, the skip would
  // succeed and stop too far on, where the final comparison with written catches it.
  file.bytes.resize(written + 64, 0xA5);  // bytes past the marker stay unread

  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 0u);
  KtObjectRecord got = Record(0);
  ASSERT_EQ(KvObjectStreamRead(&file, &got), 0u);
  EXPECT_EQ(got.type, KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(KvObjectStreamClose(&file), 0u);
  EXPECT_EQ(file.at, written);
}

// A decoder that builds its object itself, for a type with no block to fill.
KtStatus PairBuild(void *destination, _KtStream *s) {
  auto *p = static_cast<Pair *>(KiAllocate(sizeof(Pair)));
  if (!p) return 2;
  *static_cast<void **>(destination) = p;
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &p->count, s) |
         KvDataObjectRead(nullptr, KI_DATA_OBJECT_DOUBLE, &p->weight, s);
}

TEST_F(ObjectStreamTest, DeclaredTypeReadsBackWithTheDefaultAllocator) {
  UseMemoryFiles();
  // With null for allocator and deallocator the defaults stay in force, and PairBuild supplies the
  // block that the allocator does not.
  ASSERT_EQ(KvObjectStreamDeclare(kPairType, 1, PairEncode, PairBuild, nullptr, nullptr), 0u);
  // Declared with size 0, so the default allocator answers null.
  ASSERT_EQ(KiDataObjectGetAllocator(kPairType)(0), nullptr);
  MemoryFile file;
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  Pair pair{9, -2.25};
  KtObjectRecord r = Record(kPairType);
  r.payload.pointer = &pair;
  ASSERT_EQ(KvObjectStreamWrite(&file, &r), 0u);
  ASSERT_EQ(KvObjectStreamClose(&file), 0u);

  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 0u);
  KtObjectRecord got = Record(0);
  ASSERT_EQ(KvObjectStreamRead(&file, &got), 0u);
  EXPECT_EQ(got.type, kPairType);
  auto *back = static_cast<Pair *>(got.payload.pointer);
  ASSERT_NE(back, nullptr);
  // A different address shows that the reader built a new object and did not hand back the one
  // written.
  EXPECT_NE(back, &pair);
  EXPECT_EQ(back->count, 9u);
  EXPECT_EQ(back->weight, -2.25);
  KiDataObjectGetDeallocator(kPairType)(back);  // the default release matches KiAllocate
  EXPECT_EQ(KvObjectStreamClose(&file), 0u);
  EXPECT_EQ(file.at, file.bytes.size());
}

TEST_F(ObjectStreamTest, UnknownHandlesAndTypesAnswerTwo) {
  UseMemoryFiles();
  MemoryFile file, other;
  KtObjectRecord r = Record(KI_DATA_OBJECT_NAT32);
  // Both start at 5, so the zeros found later were written by calls that failed.
  KtNat32 word = 5, count = 5;
  EXPECT_EQ(KvObjectStreamOpen(nullptr, KI_OBJECT_MODE_WRITE), 2u);
  EXPECT_EQ(KvObjectStreamWrite(&other, &r), 2u);
  EXPECT_EQ(KvObjectStreamRead(&other, &r), 2u);
  EXPECT_EQ(KvObjectStreamGetNextType(&other, &word), 2u);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(KvObjectStreamClose(&other), 2u);
  EXPECT_EQ(KvObjectStreamGetReadStatus(&other), 2u);
  EXPECT_EQ(KvObjectStreamGetStoredCount(&other, &count), 2u);
  // This function returns a version, not a status, so an unknown handle shows as 0.
  EXPECT_EQ(KvObjectStreamGetVersion(&other, KI_DATA_OBJECT_NAT32), 0u);

  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  // A handle open for writing is known but has no stored count to give, hence a status different
  // from the 2 for an unknown handle.
  EXPECT_EQ(KvObjectStreamGetStoredCount(&file, &count), KI_STATUS_OBJECT_NOT_STORED);
  EXPECT_EQ(count, 0u);
  KtObjectRecord unknown = Record(kUnknownType);
  // Refusing one object does not spoil the stream: the close at the end still answers 0.
  EXPECT_EQ(KvObjectStreamWrite(&file, &unknown), 2u);
  EXPECT_EQ(KvDataObjectResetPointerTable(&file, KI_DATA_OBJECT_NAT32, 0), 2u);
  // With a null handle the answer depends on the type: 0 for a registered one, 2 for an unknown
  // one. The handle open for writing is refused even with a registered type.
  EXPECT_EQ(KvDataObjectResetPointerTable(nullptr, KI_DATA_OBJECT_NAT32, 0), 0u);
  EXPECT_EQ(KvDataObjectResetPointerTable(nullptr, kUnknownType, 0), 2u);
  EXPECT_EQ(KvObjectStreamClose(&file), 0u);
}

TEST_F(ObjectStreamTest, DeclaredFunctionsAreReachableByNumber) {
  // An encoder is required. The refused call leaves the type undeclared, as the next declaration
  // of the same number is accepted with 0.
  EXPECT_EQ(KvObjectStreamDeclare(kPairType, 1, nullptr, PairDecode, nullptr, nullptr), 2u);
  ASSERT_EQ(KvObjectStreamDeclare(kPairType, 1, PairEncode, PairDecode, nullptr, nullptr), 0u);
  // Functions are numbered from 1: encoder, decoder, allocator, deallocator.
  EXPECT_EQ(KvObjectStreamGetFunction(kPairType, 1), reinterpret_cast<void *>(&PairEncode));
  EXPECT_EQ(KvObjectStreamGetFunction(kPairType, 2), reinterpret_cast<void *>(&PairDecode));
  EXPECT_NE(KvObjectStreamGetFunction(kPairType, 3), nullptr);  // the default allocator stays
  // Declaring again re-equips the type and answers the registration's refusal.
  EXPECT_EQ(KvObjectStreamDeclare(kPairType, 1, PairEncode, PairDecode, PairAllocate, PairFree), 2u);
  // The new allocator is in place although the call answered 2, so that answer must not be taken
  // to mean that nothing changed.
  EXPECT_EQ(KvObjectStreamGetFunction(kPairType, 3), reinterpret_cast<void *>(&PairAllocate));
  EXPECT_EQ(KvObjectStreamGetFunction(kPairType, 4), reinterpret_cast<void *>(&PairFree));
  // The encoder cannot be taken away once the type is declared, in keeping with the refusal of a
  // declaration without one.
  EXPECT_EQ(KvObjectStreamSetFunction(kPairType, 1, nullptr), 2u);
  // Number 8 has no slot: setting it answers 2 even with a real function, and getting it answers
  // null.
  EXPECT_EQ(KvObjectStreamSetFunction(kPairType, 8, reinterpret_cast<void *>(&PairFree)), 2u);
  EXPECT_EQ(KvObjectStreamSetFunction(kUnknownType, 6, nullptr), 2u);
  EXPECT_EQ(KvObjectStreamGetFunction(kPairType, 8), nullptr);
  EXPECT_EQ(KvObjectStreamSetVersion(kPairType, 5), 0u);
  EXPECT_EQ(KvObjectStreamSetVersion(kUnknownType, 5), 2u);
}

TEST_F(ObjectStreamTest, ObjectsOfTypesUnknownToTheReaderAreSkipped) {
  UseMemoryFiles();
  ASSERT_EQ(KvObjectStreamDeclare(kPairType, 1, PairEncode, PairDecode, PairAllocate, PairFree), 0u);
  MemoryFile file;
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  Pair pair{3, 4.5};
  KtObjectRecord r = Record(kPairType);
  r.payload.pointer = &pair;
  ASSERT_EQ(KvObjectStreamWrite(&file, &r), 0u);
  r = Record(KI_DATA_OBJECT_NAT32);
  r.payload.words[0] = 42;
  // The natural after the pair is what shows that the reader found the right place once it had
  // skipped the unknown object.
  ASSERT_EQ(KvObjectStreamWrite(&file, &r), 0u);
  ASSERT_EQ(KvObjectStreamClose(&file), 0u);

  // A fresh engine whose registry never heard of the declared type.
  TearDown();
  // Pairs with the TearDown just before it, so that the fixture's own TearDown at the end of the
  // test again finds a running engine. The written bytes survive, being held in the local
  // MemoryFile.
  SetUp();
  UseMemoryFiles();
  // Makes sure the declaration did not outlive the first engine; otherwise the pair would simply
  // be read and the test would prove nothing.
  ASSERT_EQ(KiDataObjectGet(kPairType), nullptr);
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 0u);
  KtObjectRecord got = Record(0);
  // A single call passes over the pair and returns the object behind it with status 0, so the
  // caller is not told that something was skipped.
  ASSERT_EQ(KvObjectStreamRead(&file, &got), 0u);
  EXPECT_EQ(got.type, KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(got.payload.words[0], 42u);
  EXPECT_EQ(KvObjectStreamClose(&file), 0u);
}

// ---- foreign and damaged data ----

TEST_F(ObjectStreamTest, DataThatIsNotKiObIsDeclinedQuietly) {
  UseMemoryFiles();
  MemoryFile file;
  // Shares only its first two letters with the KiOb that opens a written stream, so the whole
  // four-letter mark has to be checked.
  file.bytes = {'K', 'i', 'K', 'V', 'A', 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_READ), 2u);
  EXPECT_EQ(KiStreamGet(&file), nullptr);
  KtObjectRecord r = Record(0);
  // The refused open left no stream behind, so reading answers like any unknown handle.
  EXPECT_EQ(KvObjectStreamRead(&file, &r), 2u);
  EXPECT_TRUE(DiagnosticLog::Numbered(kReadFailed).empty());
  MemoryFile empty;
  EXPECT_EQ(KvObjectStreamOpen(&empty, KI_OBJECT_MODE_READ), 2u);
}

TEST_F(ObjectStreamTest, DamagedStreamsFailWithADiagnostic) {
  UseMemoryFiles();
  MemoryFile good;
  ASSERT_EQ(KvObjectStreamOpen(&good, KI_OBJECT_MODE_WRITE), 0u);
  KtObjectRecord r = Record(KI_DATA_OBJECT_DOUBLE_POINT);
  r.payload.doubles[0] = 1, r.payload.doubles[1] = 2, r.payload.doubles[2] = 3;
  ASSERT_EQ(KvObjectStreamWrite(&good, &r), 0u);
  // Taken before the close, so it marks the end of the object and not of the marker that follows.
  const size_t object_end = good.bytes.size();
  ASSERT_EQ(KvObjectStreamClose(&good), 0u);

  // A byte of the object's body changed: its checksum no longer holds.
  MemoryFile flipped = good;
  // Counting back from the object's end makes the place independent of the preamble's length. The
  // preamble stays intact, which is why the open still succeeds and only the read fails.
  flipped.bytes[object_end - 8] ^= 0x40;
  ASSERT_EQ(KvObjectStreamOpen(&flipped, KI_OBJECT_MODE_READ), 0u);
  // Cleared after the open, so any diagnostic found below comes from the read.
  DiagnosticLog::Clear();
  KtObjectRecord got = Record(0);
  const KtStatus status = KvObjectStreamRead(&flipped, &got);
  EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
  EXPECT_FALSE(DiagnosticLog::Numbered(kReadFailed).empty());
  // The failure stays with the stream and can be asked for after the read that caused it.
  EXPECT_TRUE(KI_FAILED(KvObjectStreamGetReadStatus(&flipped)));
  // The status is not checked. What matters is that a stream in error still gives up its handle.
  KvObjectStreamClose(&flipped);
  EXPECT_EQ(KiStreamGet(&flipped), nullptr);

  // A preamble cut short after the magic.
  MemoryFile cut;
  // The 100 bytes include the mark, so the data passes for an object stream and the failure is
  // reported, unlike the quiet refusal of foreign data. The good stream must be at least this long
  // for the range to be valid.
  cut.bytes.assign(good.bytes.begin(), good.bytes.begin() + 100);
  DiagnosticLog::Clear();
  EXPECT_EQ(KvObjectStreamOpen(&cut, KI_OBJECT_MODE_READ), 2u);
  EXPECT_FALSE(DiagnosticLog::Numbered(kReadFailed).empty());
  EXPECT_EQ(KiStreamGet(&cut), nullptr);
}

TEST_F(ObjectStreamTest, HandlesLeftOpenAreReleasedAtShutDown) {
  UseMemoryFiles();
  MemoryFile file;
  ASSERT_EQ(KvObjectStreamOpen(&file, KI_OBJECT_MODE_WRITE), 0u);
  // TearDown terminates the engine; the sanitizer build proves nothing leaks.
}

// ---- bytecode bindings ----

using ObjectStreamBindingTest = velum_test::WithFakeMachine<ObjectStreamTest>;

TEST_F(ObjectStreamBindingTest, BindingsAreRegisteredOnceAndCallThrough) {
  using velum_test::FakeMachine;
  // Two updates in a row: the count of 1 for each name below shows that neither repeats a
  // registration already accepted.
  ASSERT_EQ(KiSystemUpdate(), 0u);
  ASSERT_EQ(KiSystemUpdate(), 0u);
  const char *names[] = {"KiJournalObjectCreate", "KiDataObjectDeallocateArray", "KiDataObjectGetVersion",
                         "KiDataObjectDecompress", "KiDataObjectCompress", "KiDataObjectReadBytes",
                         "KiDataObjectWriteBytes", "KiDataObjectRead", "KiDataObjectWrite", "KiObjectGetFlags",
                         "KiObjectSetFlags", "KiObjectGetCallBack", "KiObjectSetCallBack", "KiEntryObject"};
  for (const char *name : names) EXPECT_EQ(FakeMachine::Count(name), 1u) << name;

  velum_test::VmStub entry = FakeMachine::Find("KiEntryObject");
  ASSERT_NE(entry, nullptr);
  // The answer cell lives in guest memory and is passed by its guest address, as bytecode would do
  // it.
  const KvGuestAddress answer = velum_test::FakeMachine::guest.Cell();
  velum_test::VmResult result = velum_test::FakeMachine::Call(
      entry, {velum_test::GuestNat(4), velum_test::GuestWord(KI_TYPE_GENERIC_PTR, answer)});
  // The returned value is the entry's status; the answer itself is read from the guest cell. Query
  // 4 gives 112, the same as the direct call in the entry test.
  EXPECT_EQ(result.flag, 0u);
  EXPECT_EQ(result.value.n32, 0u);
  EXPECT_EQ(velum_test::FakeMachine::guest.CellAt(answer).value.n32, 112u);
}

class ObjectStreamRefusedBindingTest : public ObjectStreamBindingTest {
 protected:
  void InstallModules() override {
    // The base installs the module first; the refusing answer is then in place before the
    // registrations made at start.
    ObjectStreamBindingTest::InstallModules();
    velum_test::FakeMachine::answer = KI_STATUS_WARNING;  // refused at start, without failing it
  }
};

TEST_F(ObjectStreamRefusedBindingTest, RefusedRegistrationIsTriedAgainAtTheNextUpdate) {
  using velum_test::FakeMachine;
  // Refused attempts are counted too. The later checks are relative to this number because the
  // start may try more than once.
  const size_t at_start = FakeMachine::Count("KiEntryObject");
  EXPECT_GE(at_start, 1u);
  // From here the machine accepts, so the next update adds exactly one attempt and the one after
  // it none.
  FakeMachine::answer = 0;
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::Count("KiEntryObject"), at_start + 1);
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::Count("KiEntryObject"), at_start + 1);  // remembered now
}

}  // namespace
