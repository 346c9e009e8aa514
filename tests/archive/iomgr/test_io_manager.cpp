// The object I/O manager: which back end writes (mode and write version),
// one reading code for legacy streams and tagged archives on real files and
// behind the byte call-backs, the byte call-backs kept in step, refusals
// when a back end is missing, the controls and their ownership rules, the
// entry answers and the bytecode bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/file.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "ki/stream.h"
#include "support/pair_object.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/threads_support.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"

namespace {

// ---- a small object type known to both back ends ----

using velum_test::Pair;
using velum_test::PairAllocate;
using velum_test::PairDecode;
using velum_test::PairEncode;
using velum_test::PairFree;

constexpr KtNat32 kPairType = KI_ID(KI_MODULE_OBJECT, 0xC1);  // legacy type id (bit KI_DATA_OBJECT_ARRAY would mean "array of")
constexpr KtNat32 kUnregisteredType = KI_ID(KI_MODULE_OBJECT, 0xFF);
constexpr KtNat32 kNoSuchCallBack = KI_ID(KI_MODULE_IOMGR, 0xA);
constexpr KtNat32 kPairTag = KI_ID(201, 1);  // archive tag of a module the tests make up
constexpr KtNat32 kPairVersion = 3;

KtStatus PairWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<Pair *>(object);
  KtData count{}, weight{};
  count.type = KI_TYPE_NAT32;
  count.value.n32 = p->count;
  weight.type = KI_TYPE_DOUBLE;
  weight.value.f64 = p->weight;
  return attributes->AddAttribute(1, &count, 1) | attributes->AddAttribute(2, &weight, 1) |
         KvKVAWriteStartElement(writer, kPairTag, attributes);
}
KtStatus PairReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  auto *p = static_cast<Pair *>(PairAllocate(0));
  if (const KtData *count = element->GetAttrValue(1, 0)) p->count = count->value.n32;
  if (const KtData *weight = element->GetAttrValue(2, 0)) p->weight = weight->value.f64;
  return element->Return(p);
}
KtStatus PairDestroy(_KtKVAObject *record) {
  KiDeallocate(record->object);
  return 0;
}

// ---- a caller's file in memory, behind the byte call-backs ----

struct MemoryFile {
  std::vector<unsigned char> bytes;
  size_t at = 0;

  static KtStatus Write(const void *buffer, KtNat32 count, void *handle) {
    auto *f = static_cast<MemoryFile *>(handle);
    const auto *b = static_cast<const unsigned char *>(buffer);
    f->bytes.insert(f->bytes.end(), b, b + count);
    return 0;
  }
  static KtStatus Read(void *buffer, KtNat32 count, void *handle) {
    auto *f = static_cast<MemoryFile *>(handle);
    if (count > f->bytes.size() - f->at) return 2;
    if (buffer) std::memcpy(buffer, f->bytes.data() + f->at, count);
    f->at += count;
    return 0;
  }
  static KtStatus Seek(KtNat32 offset, void *handle) {
    auto *f = static_cast<MemoryFile *>(handle);
    if (offset > f->bytes.size()) return 2;
    f->at = offset;
    return 0;
  }
  static KtStatus OtherRead(void *, KtNat32, void *) { return 2; }
};

KtNat32 ControlValue(KtNat32 control) {
  KtData d{};
  EXPECT_EQ(KiControlGet(control, &d), 0u) << std::hex << control;
  return d.value.n32;
}

KtStatus SetMode(KtNat32 mode) {
  KtData d = kv_cell_enum(mode);
  return KiControlSet(KI_CONTROL_IOMGR_MODE, &d);
}

KtStatus SetWriteVersion(KtNat32 version) {
  KtData d = kv_cell_enum(version);
  return KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &d);
}

// The manager's call-back function, to see the statuses KiCallBackGet drops.
KtCallBackFunc ManagerCallBack() {
  KtData a{};
  KiEntryIOManager(KI_QUERY_CALL_BACK, &a);
  return reinterpret_cast<KtCallBackFunc>(a.value.ptr);
}

// Writes the pairs as one object file on handle.
KtStatus WritePairs(void *handle, std::vector<Pair> pairs) {
  KtStatus status = KiObjectOpen(handle, KI_OBJECT_OPEN_WRITE);
  if (status) return status;
  for (Pair &p : pairs) {
    KtObjectRecord r{};
    r.type = kPairType;
    r.payload.pointer = &p;
    status |= KiObjectWrite(handle, &r);
  }
  return status | KiObjectClose(handle);
}

// The one reading code for either format: objects until one is not a pair.
KtStatus ReadPairs(void *handle, std::vector<Pair> *pairs, KtNat32 *version = nullptr) {
  KtStatus status = KiObjectOpen(handle, KI_OBJECT_OPEN_READ);
  if (status) return status;
  if (version) *version = KiObjectGetVersion(handle, kPairType);
  for (;;) {
    KtObjectRecord r{};
    status = KiObjectRead(handle, &r);
    if (status || r.type != kPairType) break;
    pairs->push_back(*static_cast<Pair *>(r.payload.pointer));
    KiDeallocate(r.payload.pointer);
  }
  return status | KiObjectClose(handle);
}

const std::vector<Pair> kPairs = {{7, 0.5}, {11, -2.25}, {0xFFFFFFFFu, 1e300}};

void ExpectPairs(const std::vector<Pair> &got) {
  ASSERT_EQ(got.size(), kPairs.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].count, kPairs[i].count) << i;
    EXPECT_EQ(got[i].weight, kPairs[i].weight) << i;
  }
}

std::string Head(const std::vector<unsigned char> &bytes) {
  return std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 4));
}

// ---- the engine with both back ends ----

class IoManagerTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(KiObjectDeclare(kPairType, kPairVersion, PairEncode, PairDecode, PairAllocate, PairFree), 0u);
    KcTagIntUser *pair = KvKVAInterpreterDeclare(kPairTag, "Pair", 0x08000000u, nullptr, PairReadPop, PairWrite,
                                                 PairDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(pair, nullptr);
    ASSERT_EQ(KvKVAInterpreterDeclareAttribute(pair, 1, "count", KI_TYPE_NAT32), 0u);
    ASSERT_EQ(KvKVAInterpreterDeclareAttribute(pair, 2, "weight", KI_TYPE_DOUBLE), 0u);
    ASSERT_EQ(KvKVAMapTAG2LOB(kPairTag, kPairType), 0u);
  }
  static void UseMemoryFiles() {
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_IOMGR_STREAM_READ, reinterpret_cast<void *>(&MemoryFile::Read)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_IOMGR_STREAM_WRITE, reinterpret_cast<void *>(&MemoryFile::Write)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_IOMGR_STREAM_SEEK, reinterpret_cast<void *>(&MemoryFile::Seek)), 0u);
  }
  velum_test::ScratchFolder folder_;
};

TEST_F(IoManagerTest, ModeAndWriteVersionPickTheWriterAndModeOneReadsBothFiles) {
  struct Case {
    KtNat32 mode, version;
    bool legacy;
  };
  const Case cases[] = {
      {KI_IOMGR_MODE_BOTH, 0x702FFFFu, true},          {KI_IOMGR_MODE_BOTH, 0x7030000u, false},
      {KI_IOMGR_MODE_BOTH, KI_IOMGR_DEFAULT_WRITE_VERSION, false}, {KI_IOMGR_MODE_LEGACY, 0x8030000u, true},
      {KI_IOMGR_MODE_ARCHIVE, 0x7000000u, false},
  };
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_MODE), KI_IOMGR_MODE_BOTH);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_WRITE_VERSION), KI_IOMGR_DEFAULT_WRITE_VERSION);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " version 0x" << std::hex << c.version);
    const std::string path = folder_ / ("objects" + std::to_string(n++));
    ASSERT_EQ(SetMode(c.mode), 0u);
    ASSERT_EQ(SetWriteVersion(c.version), 0u);
    FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(WritePairs(out, kPairs), 0u);
    ASSERT_EQ(KiFileClose(out), 0u);

    FILE *in = KiFileOpen(path.c_str(), KI_FILE_READ);
    ASSERT_NE(in, nullptr);
    char magic[4] = {};
    ASSERT_EQ(std::fread(magic, 1, 4, in), 4u);
    EXPECT_EQ(std::memcmp(magic, KI_STREAM_MAGIC, 4) == 0, c.legacy);

    // The back end that did not write refuses the file alone; mode 1 reads it.
    std::vector<Pair> got;
    std::rewind(in);
    ASSERT_EQ(SetMode(c.legacy ? KI_IOMGR_MODE_ARCHIVE : KI_IOMGR_MODE_LEGACY), 0u);
    EXPECT_TRUE(KI_FAILED(ReadPairs(in, &got)));
    EXPECT_TRUE(got.empty());
    std::rewind(in);
    ASSERT_EQ(SetMode(KI_IOMGR_MODE_BOTH), 0u);
    KtNat32 version = 0;
    ASSERT_EQ(ReadPairs(in, &got, &version), 0u);
    ExpectPairs(got);
    if (c.legacy) EXPECT_EQ(version, kPairVersion);  // the type's stored version
    else EXPECT_NE(version, 0u);                     // the archive's own
    ASSERT_EQ(KiFileClose(in), 0u);
  }
}

// Each back end keeps its open handles in a map; handles that come and go
// (each a new address) must not pile up there. Forty files open at once
// pass two keys a bucket of the map's 11, where the map finds its keys
// through an index of its own; after the last close the heap is as it
// was, in both back ends.
TEST_F(IoManagerTest, ClosedHandlesLeaveNothingInTheBackEndsMaps) {
  std::vector<FILE *> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(std::tmpfile());
    ASSERT_NE(files.back(), nullptr);
  }
  // Open all, one object each (a back end takes the handle at its first),
  // then close all.
  const auto write = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(KiObjectOpen(files[i], KI_OBJECT_OPEN_WRITE), 0u);
    for (size_t i = 0; i < count; ++i) {
      Pair p = kPairs[0];
      KtObjectRecord r{};
      r.type = kPairType;
      r.payload.pointer = &p;
      ASSERT_EQ(KiObjectWrite(files[i], &r), 0u);
    }
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(KiObjectClose(files[i]), 0u);
  };
  for (KtNat32 mode : {KI_IOMGR_MODE_LEGACY, KI_IOMGR_MODE_ARCHIVE}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    ASSERT_EQ(SetMode(mode), 0u);
    write(1);  // what a first write makes and keeps
    const int64_t live = kv_mm_heap_blocks_live();
    write(files.size());
    EXPECT_EQ(kv_mm_heap_blocks_live(), live);
  }
  for (FILE *f : files) std::fclose(f);
}

TEST_F(IoManagerTest, ByteCallBacksServeBothBackEndsAndStoredCountsDiffer) {
  UseMemoryFiles();
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OBJECT_READ_BYTES), reinterpret_cast<void *>(&MemoryFile::Read));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_READ), reinterpret_cast<void *>(&MemoryFile::Read));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OBJECT_WRITE_BYTES), reinterpret_cast<void *>(&MemoryFile::Write));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_WRITE), reinterpret_cast<void *>(&MemoryFile::Write));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_SEEK), reinterpret_cast<void *>(&MemoryFile::Seek));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IOMGR_STREAM_SEEK), reinterpret_cast<void *>(&MemoryFile::Seek));

  MemoryFile legacy, archive;
  ASSERT_EQ(SetWriteVersion(0x702FFFFu), 0u);
  ASSERT_EQ(WritePairs(&legacy, kPairs), 0u);
  ASSERT_EQ(SetWriteVersion(0x7030000u), 0u);
  ASSERT_EQ(WritePairs(&archive, kPairs), 0u);
  EXPECT_EQ(Head(legacy.bytes), KI_STREAM_MAGIC);
  EXPECT_NE(Head(archive.bytes), KI_STREAM_MAGIC);

  for (MemoryFile *f : {&legacy, &archive}) {
    SCOPED_TRACE(f == &legacy ? "legacy stream" : "tagged archive");
    std::vector<Pair> got;
    ASSERT_EQ(ReadPairs(f, &got), 0u);
    ExpectPairs(got);

    f->at = 0;
    ASSERT_EQ(KiObjectOpen(f, KI_OBJECT_OPEN_READ), 0u);
    KtNat32 count = 99, type = 0;
    const KtStatus counted = KiObjectGetStoredObjectsCount(f, &count);
    if (f == &legacy) {
      EXPECT_EQ(counted, KI_STATUS_IOMGR_NOT_STORED);  // not known
      EXPECT_EQ(count, 0u);
    } else {
      EXPECT_EQ(counted, 0u);
      EXPECT_EQ(count, kPairs.size());
    }
    ASSERT_EQ(KiObjectGetNextObjectType(f, &type), 0u);
    EXPECT_EQ(type & 0xFFFFFFu, kPairType);
    KtObjectRecord r{};
    EXPECT_TRUE(KI_FAILED(KiObjectReadSpecific(f, KI_DATA_OBJECT_NAT32, &r)));  // not the next one
    ASSERT_EQ(KiObjectReadSpecific(f, kPairType, &r), 0u);
    EXPECT_EQ(static_cast<Pair *>(r.payload.pointer)->count, kPairs[0].count);
    KiDeallocate(r.payload.pointer);
    EXPECT_EQ(KiObjectClose(f), 0u);  // the rest is skipped
  }
}

// The legacy back end resets only the registry's own tables (no handle);
// the archive resets the reference map of a handle it writes.
TEST_F(IoManagerTest, PointerTableResetGoesToTheBackEndThatKnowsTheHandle) {
  EXPECT_EQ(KiObjectResetPointerTable(nullptr, kPairType, 0), 0u);
  UseMemoryFiles();
  MemoryFile file;
  ASSERT_EQ(KiObjectOpen(&file, KI_OBJECT_OPEN_WRITE), 0u);
  Pair p{1, 2.0};
  KtObjectRecord r{};
  r.type = kPairType;
  r.payload.pointer = &p;
  ASSERT_EQ(KiObjectWrite(&file, &r), 0u);
  EXPECT_EQ(KiObjectResetPointerTable(&file, kPairType, 0), 0u);
  EXPECT_TRUE(KI_FAILED(KiObjectResetPointerTable(&file, kUnregisteredType, 0)));  // no tag for it
  EXPECT_EQ(KiObjectClose(&file), 0u);
  EXPECT_TRUE(KI_FAILED(KiObjectResetPointerTable(&file, kPairType, 0)));  // closed
}

TEST_F(IoManagerTest, ModeSwitchRules) {
  EXPECT_EQ(SetMode(KI_IOMGR_MODE_BOTH), 0u);
  EXPECT_EQ(SetMode(KI_IOMGR_MODE_ARCHIVE), 0u);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_MODE), KI_IOMGR_MODE_ARCHIVE);
  EXPECT_EQ(SetMode(0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(SetMode(4), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_MODE), KI_IOMGR_MODE_ARCHIVE);
  KtData other = kv_cell_enum(0);
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_IOMGR, 6), &other), KI_STATUS_FAIL);
  EXPECT_EQ(KiControlSet(KI_ID(KI_MODULE_IOMGR, 6), &other), KI_STATUS_FAIL);
}

// The byte call-backs are the back ends' own slots: a reader set straight
// into the legacy back end puts the two out of step.
TEST_F(IoManagerTest, ByteCallBacksReportBackEndsOutOfStep) {
  KtCallBackFunc call_back = ManagerCallBack();
  ASSERT_NE(call_back, nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_IOMGR_STREAM_READ, reinterpret_cast<void *>(&MemoryFile::Read)), 0u);
  KtData cell{};
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_IOMGR_STREAM_READ, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, reinterpret_cast<void *>(&MemoryFile::Read));

  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OBJECT_READ_BYTES, reinterpret_cast<void *>(&MemoryFile::OtherRead)), 0u);
  cell = KtData{};
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_IOMGR_STREAM_READ, &cell), KI_STATUS_WARNING);
  EXPECT_EQ(cell.value.ptr, reinterpret_cast<void *>(&MemoryFile::OtherRead));

  // Open and close go straight to the archive back end.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_IOMGR_STREAM_CLOSE, reinterpret_cast<void *>(&KiFileClose)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_KVA_STREAM_CLOSE), reinterpret_cast<void *>(&KiFileClose));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IOMGR_STREAM_OPEN), KiCallBackGet(KI_CALL_BACK_KVA_STREAM_OPEN));
}

TEST_F(IoManagerTest, ObjectFunctionsAreGetOnlyCallBacks) {
  const struct {
    KtNat32 id;
    void *function;
  } functions[] = {
      {KI_CALL_BACK_IOMGR_OBJECT_DECLARE, reinterpret_cast<void *>(&KiObjectDeclare)},
      {KI_CALL_BACK_IOMGR_OBJECT_WRITE, reinterpret_cast<void *>(&KiObjectWrite)},
      {KI_CALL_BACK_IOMGR_OBJECT_READ, reinterpret_cast<void *>(&KiObjectRead)},
      {KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC, reinterpret_cast<void *>(&KiObjectSetFunc)},
      {KI_CALL_BACK_IOMGR_OBJECT_GET_VERSION, reinterpret_cast<void *>(&KiObjectGetVersion)},
      {KI_CALL_BACK_IOMGR_OBJECT_GET_STORED_OBJECTS_COUNT, reinterpret_cast<void *>(&KiObjectGetStoredObjectsCount)},
      {KI_CALL_BACK_IOMGR_OBJECT_RESET_POINTER_TABLE, reinterpret_cast<void *>(&KiObjectResetPointerTable)},
      {KI_CALL_BACK_IOMGR_OBJECT_GET_FUNC, reinterpret_cast<void *>(&KiObjectGetFunc)},
      {KI_CALL_BACK_IOMGR_OBJECT_SET_VERSION, reinterpret_cast<void *>(&KiObjectSetVersion)},
      {KI_CALL_BACK_IOMGR_OBJECT_GET_READ_STATUS, reinterpret_cast<void *>(&KiObjectGetReadStatus)},
      {KI_CALL_BACK_IOMGR_OBJECT_READ_SPECIFIC, reinterpret_cast<void *>(&KiObjectReadSpecific)},
      {KI_CALL_BACK_IOMGR_OBJECT_GET_NEXT_OBJECT_TYPE, reinterpret_cast<void *>(&KiObjectGetNextObjectType)},
      {KI_CALL_BACK_IOMGR_OBJECT_CLOSE, reinterpret_cast<void *>(&KiObjectClose)},
      {KI_CALL_BACK_IOMGR_OBJECT_OPEN, reinterpret_cast<void *>(&KiObjectOpen)},
  };
  for (const auto &f : functions) {
    EXPECT_EQ(KiCallBackGet(f.id), f.function) << std::hex << f.id;
    EXPECT_EQ(KiCallBackSet(f.id, nullptr), KI_STATUS_BAD_ARGUMENT) << std::hex << f.id;
  }
  KtData cell{};
  EXPECT_EQ(ManagerCallBack()(KI_CALL_BACK_GET, kNoSuchCallBack, &cell), KI_STATUS_FAIL);
  EXPECT_EQ(KiCallBackSet(kNoSuchCallBack, nullptr), KI_STATUS_FAIL);
}

TEST_F(IoManagerTest, RegistryOperationsReachTheLegacyRegistry) {
  EXPECT_EQ(KiObjectGetFunc(kPairType, KI_OBJECT_FUNCTION_ENCODER), reinterpret_cast<void *>(&PairEncode));
  EXPECT_EQ(KiObjectGetFunc(kPairType, KI_OBJECT_FUNCTION_DEALLOCATOR), reinterpret_cast<void *>(&PairFree));
  EXPECT_EQ(KiObjectGetFunc(kUnregisteredType, KI_OBJECT_FUNCTION_ENCODER), nullptr);
  EXPECT_EQ(KiObjectSetFunc(kPairType, KI_OBJECT_FUNCTION_ENCODER, nullptr), KI_STATUS_FAIL);

  // A new version is what the next legacy stream stores for the type.
  ASSERT_EQ(KiObjectSetVersion(kPairType, 5), 0u);
  ASSERT_EQ(SetMode(KI_IOMGR_MODE_LEGACY), 0u);
  MemoryFile file;
  UseMemoryFiles();
  ASSERT_EQ(WritePairs(&file, kPairs), 0u);
  std::vector<Pair> got;
  KtNat32 version = 0;
  ASSERT_EQ(ReadPairs(&file, &got, &version), 0u);
  EXPECT_EQ(version, 5u);
  file.at = 0;
  ASSERT_EQ(KiObjectOpen(&file, KI_OBJECT_OPEN_READ), 0u);
  EXPECT_EQ(KiObjectGetReadStatus(&file), 0u);
  EXPECT_EQ(KiObjectClose(&file), 0u);
  EXPECT_EQ(KiObjectGetReadStatus(&file), KI_STATUS_FAIL);  // closed
}

TEST_F(IoManagerTest, UnknownShaderSubstitutionNeedsTheUnknownPrototype) {
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_UNKNOWN_SHADER), 0u);
  KtData on = kv_cell_boolean(KI_TRUE), off = kv_cell_boolean(KI_FALSE);
  EXPECT_EQ(KiControlSet(KI_CONTROL_IOMGR_UNKNOWN_SHADER, &on), KI_STATUS_IOMGR_NOT_STORED);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_UNKNOWN_SHADER), 0u);
  EXPECT_EQ(ControlValue(KI_CONTROL_KVA_SHADER_SUBSTITUTION), 0u);  // the archive forwards to it
  EXPECT_EQ(KiControlSet(KI_CONTROL_IOMGR_UNKNOWN_SHADER, &off), 0u);

  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_IMAGE_GAMMA), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_IOMGR_IMAGE_GAMMA, &on), 0u);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_IMAGE_GAMMA), KI_TRUE);
}

// The open argument is the manager's until a back end takes it (by setting
// null); a new block frees the one held, and terminate frees the last.
TEST_F(IoManagerTest, OpenArgumentOwnership) {
  void *first = KiAllocate(16);
  void *second = KiAllocate(16);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, first);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell), 0u);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, second);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell), 0u);  // frees first
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell), 0u);  // the same block: kept alive
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &got), 0u);
  EXPECT_EQ(got.type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(got.value.ptr, second);
  std::memset(second, 0, 16);  // still ours to touch

  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell), 0u);  // taken back, not freed
  KiDeallocate(second);

  // An archive open takes the block.
  auto *name = static_cast<char *>(KiAllocate(8));
  std::strcpy(name, "objects");
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, name);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell), 0u);
  ASSERT_EQ(SetMode(KI_IOMGR_MODE_ARCHIVE), 0u);
  UseMemoryFiles();
  MemoryFile file;
  ASSERT_EQ(WritePairs(&file, kPairs), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &got), 0u);
  EXPECT_EQ(got.value.ptr, nullptr);

  // Held at terminate: freed there (a leak otherwise).
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiAllocate(32));
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell), 0u);
}

// A worker's copy of the context shares the open argument: setting another
// one there leaves the main context's block alive, and the worker's own
// block goes with its copy.
TEST_F(IoManagerTest, WorkerCopiesNeverFreeTheMainOpenArgument) {
  auto *main_block = static_cast<char *>(KiAllocate(16));
  std::strcpy(main_block, "main");
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, main_block);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell), 0u);
  velum_test::OnEngineThread([] {
    ASSERT_EQ(KiContextCopy(), 0u);
    KtData own = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiAllocate(24));
    EXPECT_EQ(KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &own), 0u);
    KtData got{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &got), 0u);
    EXPECT_EQ(got.value.ptr, own.value.ptr);
    EXPECT_EQ(KiContextDestroy(), 0u);  // frees the worker's block
  });
  KtData got{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &got), 0u);
  EXPECT_EQ(got.value.ptr, main_block);
  EXPECT_STREQ(static_cast<char *>(got.value.ptr), "main");  // not freed (the sanitizer build checks)
}

TEST_F(IoManagerTest, EntryAnswers) {
  KtData a{};
  ASSERT_EQ(KiEntryIOManager(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.str, "kiiomgr");
  ASSERT_EQ(KiEntryIOManager(KI_QUERY_BANNER, &a), 0u);
  EXPECT_STREQ(a.value.str, "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4");
  ASSERT_EQ(KiEntryIOManager(KI_QUERY_BUILD_TAG, &a), 0u);
  EXPECT_STREQ(a.value.str, "qemb");
  const struct {
    KtNat32 query, type, value;
  } numbers[] = {
      {KI_QUERY_PROTOCOL, KI_TYPE_INT32, 4},          {KI_QUERY_ID, KI_TYPE_NAT32, 149},
      {KI_QUERY_VERSION, KI_TYPE_NAT32, 0x8038301u},  {KI_QUERY_BUILD_TIME, KI_TYPE_NAT32, 0x4F26DBFDu},
      {KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1},
  };
  for (const auto &n : numbers) {
    ASSERT_EQ(KiEntryIOManager(n.query, &a), 0u);
    EXPECT_EQ(a.type, n.type) << n.query;
    EXPECT_EQ(a.value.n32, n.value) << n.query;
  }
  for (KtNat32 query : {1u, 2u, 5u, 9u, 10u, 12u}) {
    ASSERT_EQ(KiEntryIOManager(query, &a), 0u);
    EXPECT_EQ(a.type, static_cast<KtNat32>(KI_TYPE_FUNC)) << query;
  }
  for (KtNat32 query : {7u, 8u, 17u, 99u}) {
    ASSERT_EQ(KiEntryIOManager(query, &a), 0u);
    EXPECT_EQ(a.type, static_cast<KtNat32>(KI_TYPE_NULL)) << query;
  }
}

// ---- one back end missing ----

class IoManagerLegacyOnlyTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryObject), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryIOManager), 0u);
  }
};

TEST_F(IoManagerLegacyOnlyTest, ArchiveModeIsRefusedAndArchiveWritesFailCleanly) {
  EXPECT_EQ(SetMode(KI_IOMGR_MODE_ARCHIVE), KI_STATUS_IOMGR_NO_BACK_END);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_MODE), KI_IOMGR_MODE_BOTH);
  EXPECT_EQ(SetMode(KI_IOMGR_MODE_LEGACY), 0u);
  EXPECT_EQ(SetMode(KI_IOMGR_MODE_ARCHIVE), KI_STATUS_IOMGR_NO_BACK_END);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_MODE), KI_IOMGR_MODE_LEGACY);
  ASSERT_EQ(SetMode(KI_IOMGR_MODE_BOTH), 0u);

  // The default write version is an archive one: its slots are empty.
  MemoryFile file;
  KtObjectRecord r{};
  r.type = KI_DATA_OBJECT_NAT32;
  EXPECT_EQ(KiObjectOpen(&file, KI_OBJECT_OPEN_WRITE), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiObjectWrite(&file, &r), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_TRUE(file.bytes.empty());

  // Without a seek or an archive, getting the byte functions still works.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_IOMGR_STREAM_READ), KiCallBackGet(KI_CALL_BACK_OBJECT_READ_BYTES));
  KtData cell{};
  EXPECT_EQ(ManagerCallBack()(KI_CALL_BACK_GET, KI_CALL_BACK_IOMGR_STREAM_SEEK, &cell), KI_STATUS_FAIL);
}

class IoManagerArchiveOnlyTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
};

TEST_F(IoManagerArchiveOnlyTest, LegacyWritesAndRegistryOperationsFailCleanly) {
  EXPECT_EQ(SetMode(KI_IOMGR_MODE_LEGACY), KI_STATUS_IOMGR_NO_BACK_END);
  ASSERT_EQ(SetWriteVersion(0x702FFFFu), 0u);
  MemoryFile file;
  KtObjectRecord r{};
  r.type = KI_DATA_OBJECT_NAT32;
  EXPECT_EQ(KiObjectOpen(&file, KI_OBJECT_OPEN_WRITE), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiObjectWrite(&file, &r), KI_STATUS_ERROR_BAD_ARGUMENT);

  EXPECT_TRUE(KI_FAILED(KiObjectDeclare(kPairType, 1, PairEncode, PairDecode, PairAllocate, PairFree)));
  EXPECT_TRUE(KI_FAILED(KiObjectSetVersion(kPairType, 1)));
  EXPECT_TRUE(KI_FAILED(KiObjectSetFunc(kPairType, KI_OBJECT_FUNCTION_ENCODER, nullptr)));
  EXPECT_EQ(KiObjectGetFunc(kPairType, KI_OBJECT_FUNCTION_ENCODER), nullptr);
  EXPECT_TRUE(KI_FAILED(KiObjectGetReadStatus(&file)));
  EXPECT_EQ(KiObjectGetVersion(&file, kPairType), 0u);  // no archive open on it
}

// Neither back end: initialise fails and leaves no context behind.
TEST(IoManagerStartTest, WithoutBackEndsTheModuleDoesNotStart) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryIOManager), 0u);
  EXPECT_TRUE(KI_FAILED(KiSystemStart()));
  EXPECT_NE(KiModuleIsInitialised(KI_MODULE_IOMGR, 0), 0u);
  MemoryFile file;
  EXPECT_EQ(KiObjectOpen(&file, KI_OBJECT_OPEN_READ), KI_STATUS_FAIL);
  EXPECT_EQ(KiObjectGetVersion(&file, kPairType), 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

// ---- with the shader database and its "unknown" prototypes ----

class IoManagerShaderTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    // The interfaces module registers the placeholders.
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_OBJECT, KI_MODULE_IOMGR}),
              0u);
  }
};

TEST_F(IoManagerShaderTest, UpdateTurnsSubstitutionOnWhenThePrototypeExists) {
  ASSERT_NE(KvShaderExists(KI_SHADER_CLASS_COLOUR, "unknown"), 0);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_UNKNOWN_SHADER), KI_TRUE);
  KtData on = kv_cell_boolean(KI_TRUE), off = kv_cell_boolean(KI_FALSE);
  EXPECT_EQ(KiControlSet(KI_CONTROL_IOMGR_UNKNOWN_SHADER, &off), 0u);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_UNKNOWN_SHADER), KI_FALSE);
  EXPECT_EQ(KiControlSet(KI_CONTROL_IOMGR_UNKNOWN_SHADER, &on), 0u);
  EXPECT_EQ(ControlValue(KI_CONTROL_IOMGR_UNKNOWN_SHADER), KI_TRUE);
}

// ---- bytecode bindings ----

using IoManagerBindingTest = velum_test::WithFakeMachine<IoManagerTest>;

TEST_F(IoManagerBindingTest, ObjectFunctionsAreBoundOnceAndCallThrough) {
  using velum_test::FakeMachine;
  ASSERT_EQ(KiSystemUpdate(), 0u);
  const char *names[] = {"KiObjectOpen", "KiObjectClose", "KiObjectWrite", "KiObjectRead", "KiObjectReadSpecific",
                         "KiObjectGetNextObjectType", "KiObjectGetStoredObjectsCount", "KiObjectGetVersion",
                         "KiObjectResetPointerTable", "KiObjectGetReadStatus", "KiObjectDeclare",
                         "KiObjectSetVersion", "KiObjectSetFunc", "KiObjectGetFunc", "KiEntryIOManager"};
  for (const char *name : names) EXPECT_EQ(FakeMachine::Count(name), 1u) << name;

  velum_test::VmStub get_func = FakeMachine::Find("KiObjectGetFunc");
  ASSERT_NE(get_func, nullptr);
  velum_test::VmResult result = FakeMachine::Call(
      get_func, {velum_test::GuestNat(kPairType), velum_test::GuestNat(KI_OBJECT_FUNCTION_DECODER)});
  EXPECT_EQ(result.flag, 0u);
  // a host function, handed out as one: no untyped parameter takes it back
  EXPECT_EQ(FakeMachine::guest.object_of(result.value.address, KV_GUEST_KIND_FUNCTION),
            reinterpret_cast<void *>(&PairDecode));
  EXPECT_EQ(FakeMachine::guest.ObjectOf<void>(result.value.address), nullptr);
}

}  // namespace
