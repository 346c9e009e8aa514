// Archive data sources: bytes written through each kind read back, short
// reads fail, whole magics are recognised, reference indices are handed out
// in sequence whatever the object addresses, and the flat interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"

namespace {

using velum_test::DiagnosticRecorder;
using velum_test::ScratchFolder;

class DataSourceTest : public velum_test::EngineTest {};

std::string ReadAll(KcDataSource *source, size_t length) {
  std::string out(length, '\0');
  EXPECT_EQ(source->ReadRaw(out.data(), length), 0u);
  return out;
}

unsigned char *HeapBytes(const std::string &bytes) {
  auto *block = static_cast<unsigned char *>(KiAllocate(bytes.size() ? bytes.size() : 1));
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// Memory sources over the given bytes.
KcDataSourceMemory *MemoryOver(const std::string &bytes, KtBoolean text = KI_KVA_FORM_BINARY) {
  auto *source = new (std::nothrow) KcDataSourceMemory(HeapBytes(bytes), bytes.size(), text);
  EXPECT_NE(source, nullptr);
  EXPECT_EQ(source->ConstructStatus(), 0u);
  return source;
}

// ---- user stream functions over a string, with a log of the calls ----

struct UserStream {
  std::string data;
  size_t at = 0;
  int opens = 0, closes = 0;
  std::string opened_name;
  KtNat32 opened_mode = 0;
};
UserStream *g_stream = nullptr;  // what the open function hands out

KtStatus UserRead(void *buffer, KtNat32 length, void *handle) {
  auto *s = static_cast<UserStream *>(handle);
  if (s->data.size() - s->at < length) return KI_STATUS_FAIL;
  std::memcpy(buffer, s->data.data() + s->at, length);
  s->at += length;
  return 0;
}
KtStatus UserWrite(const void *buffer, KtNat32 length, void *handle) {
  auto *s = static_cast<UserStream *>(handle);
  s->data.append(static_cast<const char *>(buffer), length);
  return 0;
}
KtStatus UserSeek(KtNat32 position, void *handle) {
  auto *s = static_cast<UserStream *>(handle);
  if (position > s->data.size()) return KI_STATUS_FAIL;
  s->at = position;
  return 0;
}
void *UserOpen(const char *name, KtNat32 mode) {
  g_stream->opened_name = name;
  g_stream->opened_mode = mode;
  ++g_stream->opens;
  g_stream->at = 0;
  return g_stream;
}
KtStatus UserClose(void *handle) {
  ++static_cast<UserStream *>(handle)->closes;
  return 0;
}

char *HeapName(const char *name) {
  auto *copy = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
  std::strcpy(copy, name);
  return copy;
}

void InstallAll(KcDataSourceUser *source) {
  ASSERT_EQ(source->SetCallBack(KI_KVA_USER_READ, reinterpret_cast<KtFunc>(&UserRead)), 0u);
  ASSERT_EQ(source->SetCallBack(KI_KVA_USER_WRITE, reinterpret_cast<KtFunc>(&UserWrite)), 0u);
  ASSERT_EQ(source->SetCallBack(KI_KVA_USER_SEEK, reinterpret_cast<KtFunc>(&UserSeek)), 0u);
  ASSERT_EQ(source->SetCallBack(KI_KVA_USER_OPEN, reinterpret_cast<KtFunc>(&UserOpen)), 0u);
  ASSERT_EQ(source->SetCallBack(KI_KVA_USER_CLOSE, reinterpret_cast<KtFunc>(&UserClose)), 0u);
}

// ---- reading back what was written ----

TEST_F(DataSourceTest, MemorySourceReadsBackAndRefusesShortReads) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetType(), KI_KVA_SOURCE_MEMORY);
  EXPECT_EQ(source->GetCaps(), 7u);
  ASSERT_EQ(source->OpenWrite(), 0u);
  std::string payload(3000, '\0');  // past the first block of 1024
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
  ASSERT_EQ(source->WriteRaw(payload.data(), payload.size()), 0u);
  ASSERT_EQ(source->CloseWrite(), 0u);
  ASSERT_EQ(source->OpenRead(), 0u);
  EXPECT_EQ(ReadAll(source, 1000), payload.substr(0, 1000));
  EXPECT_EQ(source->ReadRaw(nullptr, 1000), 0u);  // skipped
  EXPECT_EQ(ReadAll(source, 999), payload.substr(2000, 999));
  char two[2] = {'x', 'y'};
  EXPECT_EQ(source->ReadRaw(two, 2), KI_STATUS_FAIL);  // one byte left
  EXPECT_EQ(two[0], 'x');
  EXPECT_EQ(ReadAll(source, 1), payload.substr(2999, 1));  // and it is still there
  EXPECT_EQ(source->ReadRaw(two, 1), KI_STATUS_FAIL);
  EXPECT_EQ(source->ReadRaw(nullptr, 1), KI_STATUS_FAIL);  // a skip past the end too
  EXPECT_EQ(source->OpenWrite(), KI_STATUS_BAD_ARGUMENT);  // never both ways
  // Seeking past the end clamps to the end.
  EXPECT_EQ(source->Seek(5000), KI_STATUS_WARNING);
  EXPECT_EQ(source->ReadRaw(two, 1), KI_STATUS_FAIL);
  EXPECT_EQ(source->Seek(2), 0u);
  EXPECT_EQ(ReadAll(source, 2), payload.substr(2, 2));
  EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);
}

// The buffer under a memory source: partial gets (the source itself refuses
// those), clamped positions, adopted and handed-out storage.
TEST_F(DataSourceTest, GrowBufferClampsAndHandsOverStorage) {
  auto *buffer = new (std::nothrow) KcGrowBuffer(16, 4);
  ASSERT_NE(buffer, nullptr);
  std::string bytes(100, 'q');
  ASSERT_EQ(buffer->Put(bytes.data(), bytes.size()), 0u);  // grows past several blocks
  ASSERT_EQ(buffer->Put(nullptr, 2), 0u);                 // zero bytes
  unsigned char *storage = nullptr;
  ASSERT_EQ(buffer->GetBuffer(&storage), 102u);
  EXPECT_EQ(storage[101], 0);
  EXPECT_EQ(buffer->ResetRead(98), 0u);
  char out[10] = {};
  EXPECT_EQ(buffer->Get(out, 10), 0u);  // 4 remain: copies 4
  EXPECT_EQ(std::string(out, 4), std::string("qq\0\0", 4));
  EXPECT_TRUE(buffer->EndOfBuffer());
  EXPECT_EQ(buffer->Get(out, 1), KI_STATUS_WARNING);  // none remain
  EXPECT_EQ(buffer->ResetRead(500), KI_STATUS_WARNING);
  EXPECT_EQ(buffer->Tell(), 102u);
  unsigned char *spare = HeapBytes("x");
  EXPECT_EQ(buffer->AttachBuffer(spare, 1), KI_STATUS_BAD_ARGUMENT);  // storage exists
  KiDeallocate(spare);
  size_t length = 0;
  ASSERT_EQ(buffer->DetachBuffer(&storage, &length), 0u);
  EXPECT_EQ(length, 102u);
  EXPECT_EQ(buffer->DetachBuffer(&storage, &length), KI_STATUS_FAIL);  // nothing left
  ASSERT_EQ(buffer->AttachBuffer(storage, length), 0u);                // adopted back
  EXPECT_EQ(buffer->GetBuffer(nullptr), 102u);
  delete buffer;
}

TEST_F(DataSourceTest, FileSourceReadsBackWhatWasWritten) {
  ScratchFolder folder;
  const std::string path = folder / "archive.kva";
  KcDataSource *source = KvKVACreateDataSourceFileName(path.c_str(), KI_KVA_FORM_BINARY);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetType(), KI_KVA_SOURCE_FILE);
  EXPECT_EQ(source->GetCaps(), 1u);
  EXPECT_EQ(source->ReadRaw(nullptr, 0), KI_STATUS_BAD_ARGUMENT);  // no stream before opening
  ASSERT_EQ(source->OpenWrite(), 0u);
  EXPECT_EQ(source->OpenRead(), KI_STATUS_BAD_ARGUMENT);  // the stream writes
  ASSERT_EQ(source->WriteRaw("KiKVA-and-the-rest", 18), 0u);
  ASSERT_EQ(source->CloseWrite(), 0u);
  ASSERT_EQ(source->OpenRead(), 0u);
  EXPECT_EQ(ReadAll(source, 5), "KiKVA");
  EXPECT_EQ(source->ReadRaw(nullptr, 10), 0u);
  EXPECT_EQ(ReadAll(source, 3), "est");
  char c;
  EXPECT_EQ(source->ReadRaw(&c, 1), KI_STATUS_FAIL);
  EXPECT_EQ(source->Seek(15), 0u);
  EXPECT_EQ(source->ReadRaw(nullptr, 4), KI_STATUS_FAIL);  // 3 bytes left
  EXPECT_EQ(source->Seek(0), 0u);
  EXPECT_EQ(source->Recognize(), 1);
  EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);  // closes the own stream

  // Opening a path that does not exist fails.
  const std::string missing = folder / "missing/x.kva";
  KcDataSource *absent = KvKVACreateDataSourceFileName(missing.c_str(), KI_KVA_FORM_BINARY);
  DiagnosticRecorder quiet;
  EXPECT_EQ(absent->OpenRead(), KI_STATUS_FAIL);
  KvKVADestroyDataSource(absent);
}

// Block reads come back short at the end of the data, never failing there.
TEST_F(DataSourceTest, ReadSomeTakesBlocksAndEndsShort) {
  ScratchFolder folder;
  const std::string path = folder / "blocks.kva";
  const std::string text = "KiKVA-and-the-rest";
  KcDataSource *file = KvKVACreateDataSourceFileName(path.c_str(), KI_KVA_FORM_TEXT);
  KcDataSource *memory = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  for (KcDataSource *source : {file, memory}) {
    SCOPED_TRACE(source->GetType());
    ASSERT_EQ(source->OpenWrite(), 0u);
    ASSERT_EQ(source->WriteRaw(text.data(), text.size()), 0u);
    ASSERT_EQ(source->CloseWrite(), 0u);
    ASSERT_EQ(source->OpenRead(), 0u);
    std::string back;
    std::vector<size_t> blocks;
    char chunk[8];
    for (size_t got = 1; got;) {
      ASSERT_EQ(source->ReadSome(chunk, sizeof chunk, &got), 0u);
      back.append(chunk, got);
      blocks.push_back(got);
    }
    EXPECT_EQ(back, text);
    EXPECT_EQ(blocks, (std::vector<size_t>{8, 8, 2, 0}));
    size_t got = 7;
    EXPECT_EQ(source->ReadSome(nullptr, 1, &got), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);
  }
}

TEST_F(DataSourceTest, BorrowedFileStreamOutlivesTheSource) {
  ScratchFolder folder;
  const std::string path = folder / "borrowed.kva";
  FILE *file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  KcDataSource *source = KvKVACreateDataSourceFilePtr(file, KI_KVA_FORM_BINARY);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetState() & KcDataSource::kBorrowed, KcDataSource::kBorrowed);
  ASSERT_EQ(source->OpenWrite(), 0u);
  ASSERT_EQ(source->WriteRaw("abc", 3), 0u);
  EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);
  // Still open: the caller writes on and reads it all back.
  ASSERT_GE(std::fputs("def", file), 0);
  std::rewind(file);
  char back[7] = {};
  ASSERT_EQ(std::fread(back, 1, 6, file), 6u);
  EXPECT_STREQ(back, "abcdef");

  // Taken over: the source forgets the stream.
  source = KvKVACreateDataSourceFilePtr(file, KI_KVA_FORM_BINARY);
  ASSERT_EQ(source->OpenRead(), 0u);
  EXPECT_EQ(KvKVADataSourceTakeOverStream(source), 0u);
  EXPECT_EQ(source->GetState() & (KcDataSource::kOpenRead | KcDataSource::kOpenWrite), 0u);
  EXPECT_EQ(source->ReadRaw(back, 1), KI_STATUS_BAD_ARGUMENT);
  KvKVADestroyDataSource(source);
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(KvKVACreateDataSourceFilePtr(nullptr, KI_KVA_FORM_BINARY), nullptr);
}

TEST_F(DataSourceTest, UserSourceOpensByNameAndReadsBack) {
  UserStream stream;
  g_stream = &stream;
  auto *source = new (std::nothrow) KcDataSourceUser(nullptr, HeapName("scene.kva"), KI_KVA_FORM_BINARY);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetType(), KI_KVA_SOURCE_USER);
  EXPECT_EQ(source->GetCaps(), 0u);
  EXPECT_EQ(source->OpenWrite(), KI_STATUS_BAD_ARGUMENT);  // no open function yet
  EXPECT_EQ(source->WriteRaw("x", 1), KI_STATUS_FAIL);      // nor a write function
  InstallAll(source);
  EXPECT_EQ(source->GetCaps(), 7u);
  EXPECT_EQ(KvKVADataSourceUserGetCallBack(source, KI_KVA_USER_SEEK), reinterpret_cast<KtFunc>(&UserSeek));
  EXPECT_EQ(KvKVADataSourceUserGetCallBack(source, KI_KVA_USER_CLOSE + 1), nullptr);
  EXPECT_EQ(KvKVADataSourceUserSetCallBack(source, KI_KVA_USER_CLOSE + 1, nullptr), KI_STATUS_BAD_ARGUMENT);

  ASSERT_EQ(source->OpenWrite(), 0u);
  EXPECT_EQ(stream.opened_name, "scene.kva");
  EXPECT_EQ(stream.opened_mode, 2u);
  EXPECT_EQ(source->OpenRead(), KI_STATUS_BAD_ARGUMENT);  // one handle at a time
  ASSERT_EQ(source->WriteRaw("KiKVA", 5), 0u);
  ASSERT_EQ(source->WriteRaw(nullptr, 0), 0u);
  ASSERT_EQ(source->CloseWrite(), 0u);
  EXPECT_EQ(stream.closes, 1);
  EXPECT_EQ(source->GetHandle(), nullptr);

  ASSERT_EQ(source->OpenRead(), 0u);
  EXPECT_EQ(stream.opened_mode, 1u);
  EXPECT_EQ(source->Recognize(), 1);
  char c;
  EXPECT_EQ(source->ReadRaw(&c, 1), KI_STATUS_FAIL);  // the function refused: nothing left
  EXPECT_EQ(source->Seek(1), 0u);
  EXPECT_EQ(source->ReadRaw(nullptr, 2), 0u);  // skips by reading
  EXPECT_EQ(ReadAll(source, 2), "VA");
  EXPECT_EQ(source->Seek(0x100000000ull), KI_STATUS_BAD_ARGUMENT);  // 32-bit positions
  EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);  // closes the handle it opened
  EXPECT_EQ(stream.closes, 2);
  g_stream = nullptr;
}

TEST_F(DataSourceTest, UserSourceOverABorrowedHandle) {
  UserStream stream;
  stream.data = "KiKVA";
  auto *source = new (std::nothrow) KcDataSourceUser(&stream, nullptr, KI_KVA_FORM_BINARY);
  InstallAll(source);
  EXPECT_EQ(source->GetState(), 7u);  // open both ways, borrowed
  EXPECT_EQ(source->GetCaps(), 1u);   // without a name only seeking counts
  EXPECT_EQ(source->OpenRead(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(source->Recognize(), 1);
  EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);
  EXPECT_EQ(stream.closes, 0);  // the handle stays the caller's
}

// After the caller's handle is closed, a named source reads on through its
// own handle (deferred reads of an archive whose stream is gone).
TEST_F(DataSourceTest, UserSourceTakenOverOpensByName) {
  UserStream borrowed, own;
  borrowed.data = own.data = "KiKVA";
  g_stream = &own;
  auto *source = new (std::nothrow) KcDataSourceUser(&borrowed, HeapName("scene.kva"), KI_KVA_FORM_BINARY);
  InstallAll(source);
  EXPECT_EQ(source->OpenRead(), KI_STATUS_BAD_ARGUMENT);  // borrowed: the caller's handle is in use
  EXPECT_EQ(KvKVADataSourceTakeOverStream(source), 0u);
  EXPECT_EQ(source->GetState(), 0u);
  EXPECT_EQ(source->GetHandle(), nullptr);
  ASSERT_EQ(source->OpenRead(), 0u);
  EXPECT_EQ(own.opened_name, "scene.kva");
  EXPECT_EQ(ReadAll(source, 5), "KiKVA");
  EXPECT_EQ(borrowed.at, 0u) << "the caller's handle is left alone";
  EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);
  EXPECT_EQ(own.closes, 1) << "its own handle is closed with it";
  EXPECT_EQ(borrowed.closes, 0);
  g_stream = nullptr;
}

// ---- format recognition ----

struct RecognizeCase {
  const char *name;
  std::string bytes;
  KtBoolean text;
  KtInt32 expected;
};

class RecognizeTest : public DataSourceTest, public ::testing::WithParamInterface<RecognizeCase> {};

TEST_P(RecognizeTest, NeedsTheWholeMagic) {
  const RecognizeCase &c = GetParam();
  KcDataSourceMemory *source = MemoryOver(c.bytes, c.text);
  EXPECT_EQ(source->Recognize(), c.expected);
  EXPECT_EQ(source->Recognize(), c.expected);  // kept, not turned into a yes
  if (c.text) {
    EXPECT_EQ(source->GetBuffer()->Tell(), 0u);  // rewound for the parser
  } else if (c.expected) {
    EXPECT_EQ(source->GetBuffer()->Tell(), 5u);  // the header follows
  }
  delete source;
}

const std::string kXmlArchive =
    "<?xml version='1.0'?>\r\n\n<!DOCTYPE KVARoot SYSTEM \"archive.dtd\">\n\n"
    "<KVARoot xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n</KVARoot>\n";

INSTANTIATE_TEST_SUITE_P(
    Magics, RecognizeTest,
    ::testing::Values(
        RecognizeCase{"Binary", std::string("KiKVA\0\0\0\x10", 9), 0, 1},
        RecognizeCase{"MagicAlone", "KiKVA", 0, 1},
        RecognizeCase{"FourLetters", "KiKV", 0, 0},
        RecognizeCase{"LastLetterWrong", "KiKVB", 0, 0},
        RecognizeCase{"LetterAAlone", "A", 0, 0},
        RecognizeCase{"LetterAFirst", "AiKVA", 0, 0},
        RecognizeCase{"Empty", "", 0, 0},
        RecognizeCase{"XmlInBinarySource", kXmlArchive, 0, 0},
        RecognizeCase{"XmlArchive", kXmlArchive, 1, 1},
        RecognizeCase{"XmlWithBomAndComment", "\xEF\xBB\xBF<!-- saved -->\n<KVARoot>", 1, 1},
        RecognizeCase{"XmlDoctypeWithSubset", "<!DOCTYPE KVARoot [ <!ENTITY x '>'> ]><KVARoot/>", 1, 1},
        RecognizeCase{"XmlOtherRoot", "<?xml version='1.0'?><Scene/>", 1, 0},
        RecognizeCase{"XmlLongerName", "<KVARootX>", 1, 0},
        RecognizeCase{"XmlCutInName", "<KVARo", 1, 0},
        RecognizeCase{"XmlCutInDeclaration", "<?xml version='1.0'", 1, 0},
        RecognizeCase{"BinaryInTextSource", "KiKVA", 1, 0}),
    [](const ::testing::TestParamInfo<RecognizeCase> &info) { return std::string(info.param.name); });

TEST_F(DataSourceTest, ResetForgetsTheExamination) {
  KcDataSourceMemory *source = MemoryOver("KiKV");
  EXPECT_EQ(source->Recognize(), 0);
  ASSERT_EQ(source->GetBuffer()->Put("A", 1), 0u);  // now "KiKVA"
  EXPECT_EQ(source->Recognize(), 0);  // still the answer before the reset
  EXPECT_EQ(source->Reset(), 0u);
  EXPECT_EQ(source->Recognize(), 1);
  delete source;
}

// ---- reference maps and addresses ----

TEST_F(DataSourceTest, ReferenceIndicesAreSequentialForWidePointers) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_GE(source->GetReferenceMapCount(), 1u);
  uintptr_t datum = 0;
  ASSERT_EQ(source->MapFind(0, 0, &datum), 0u);
  EXPECT_EQ(datum, 1u);  // the null object
  // Objects whose addresses differ only above bit 31.
  const uintptr_t low = uintptr_t(0x0000000100001000ull), high = uintptr_t(0x0000000200001000ull);
  KtNat32 a = 0, b = 0;
  ASSERT_EQ(source->EnterReference(0, low, &a), 0u);
  ASSERT_EQ(source->EnterReference(0, high, &b), 0u);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 3u);
  ASSERT_EQ(source->MapFind(0, low, &datum), 0u);
  EXPECT_EQ(datum, 2u);
  ASSERT_EQ(source->MapFind(0, high, &datum), 0u);
  EXPECT_EQ(datum, 3u);
  EXPECT_EQ(source->MapFind(0, low + 1, &datum), KI_STATUS_FAIL);
  // Reading side: index to object.
  ASSERT_EQ(source->MapInsert(0, 7, high), 0u);
  ASSERT_EQ(source->MapFind(0, 7, &datum), 0u);
  EXPECT_EQ(datum, high);
  EXPECT_EQ(source->MapRemove(0, 7), 0u);
  EXPECT_EQ(source->MapFind(0, 7, &datum), KI_STATUS_FAIL);
  const KtNat32 past = source->GetReferenceMapCount();
  EXPECT_EQ(source->MapInsert(past, 1, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(source->MapFind(past, 1, &datum), KI_STATUS_BAD_ARGUMENT);

  // A reset empties the maps; the null object gets the next index.
  source->SetHighestIndex(9);
  ASSERT_EQ(source->Reset(), 0u);
  EXPECT_EQ(source->GetHighestIndex(), 0u);
  EXPECT_EQ(source->MapFind(0, low, &datum), KI_STATUS_FAIL);
  ASSERT_EQ(source->MapFind(0, 0, &datum), 0u);
  EXPECT_EQ(datum, 4u);
  ASSERT_EQ(source->EnterReference(0, low, &a), 0u);
  EXPECT_EQ(a, 5u);
  KvKVADestroyDataSource(source);
}

// A read's indices arrive spread over the maps (one counter serves them
// all) and a damaged file may name a far one: every entry, near or far,
// made before or after the map has grown past it, keeps its object and
// tag; an entry of MapInsert has none; a removed or replaced one is gone.
TEST_F(DataSourceTest, ReferenceMapsKeepEveryIndexWhereverItArrives) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_GE(source->GetReferenceMapCount(), 1u);
  auto object_of = [](KtNat32 index) { return reinterpret_cast<void *>(uintptr_t(index) * 16); };
  auto tag_of = [](KtNat32 index) { return KtNat32(0x100 + index % 7); };
  std::vector<KtNat32> indices = {9000, 0x7FFFFFF0u, 5001};  // past any table at first, and far
  for (KtNat32 i = 2; i < 40000; i += 3) indices.push_back(i);  // the table grows over 5001 and 9000
  for (KtNat32 index : indices) ASSERT_EQ(source->MapEnterObject(0, index, object_of(index), tag_of(index)), 0u);
  ASSERT_EQ(source->MapInsert(0, 6000, 77), 0u);  // no tag
  const uintptr_t top = ~uintptr_t(0) - 15;        // a writer's key may be any address
  ASSERT_EQ(source->MapInsert(0, top, 78), 0u);
  ASSERT_EQ(source->MapEnterObject(0, 30002, object_of(1), 0x555), 0u);  // replaces
  ASSERT_EQ(source->MapRemove(0, 20000), 0u);
  EXPECT_EQ(source->MapRemove(0, 20000), KI_STATUS_FAIL);
  for (KtNat32 index : indices) {
    void *object = nullptr;
    KtNat32 tag = 0;
    const KtStatus found = source->MapFindObject(0, index, &object, &tag);
    if (index == 20000) {
      EXPECT_EQ(found, KI_STATUS_FAIL);
      continue;
    }
    ASSERT_EQ(found, 0u) << index;
    EXPECT_EQ(object, index == 30002 ? object_of(1) : object_of(index)) << index;
    EXPECT_EQ(tag, index == 30002 ? 0x555u : tag_of(index)) << index;
  }
  void *object = nullptr;
  KtNat32 tag = 0;
  ASSERT_EQ(source->MapFindObject(0, 6000, &object, &tag), 0u);
  EXPECT_EQ(object, reinterpret_cast<void *>(uintptr_t(77)));
  EXPECT_EQ(tag, KtNat32(KI_KVA_TAG_NONE));
  for (KtNat32 absent : {3u, 5002u, 0x7FFFFFF1u}) EXPECT_EQ(source->MapFindObject(0, absent, &object, &tag), KI_STATUS_FAIL);
  uintptr_t datum = 0;
  ASSERT_EQ(source->MapFind(0, top, &datum), 0u);
  EXPECT_EQ(datum, 78u);
  ASSERT_EQ(source->MapFind(0, 0, &datum), 0u);
  EXPECT_EQ(datum, 1u);  // the null object, apart from the indices
  ASSERT_EQ(source->ResetReferenceMap(0), 0u);
  EXPECT_EQ(source->MapFindObject(0, 5001, &object, &tag), KI_STATUS_FAIL);
  EXPECT_EQ(source->MapFindObject(0, 0x7FFFFFF0u, &object, &tag), KI_STATUS_FAIL);
  // A fresh map whose first indices are far, then lower ones down to 1 and
  // one far beyond: the table takes them over at some entry, which keeps
  // its tag like every other.
  std::vector<KtNat32> fresh;
  for (KtNat32 index = 5000; index < 5600; ++index) fresh.push_back(index);
  for (KtNat32 k = 0; k < 2500; ++k) fresh.push_back(4999 - 2 * k);  // down to 1
  fresh.push_back(1u << 27);
  for (KtNat32 index : fresh) ASSERT_EQ(source->MapEnterObject(0, index, object_of(index), tag_of(index)), 0u);
  for (KtNat32 index : fresh) {
    ASSERT_EQ(source->MapFindObject(0, index, &object, &tag), 0u) << index;
    EXPECT_EQ(object, object_of(index)) << index;
    EXPECT_EQ(tag, tag_of(index)) << index;
  }
  KvKVADestroyDataSource(source);
}

TEST_F(DataSourceTest, AddressMapsMoveEntriesOnceRead) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_EQ(source->StartElement(), 0u);
  KcDataSourceAddress *here = KvKVADataSourceGetCurrentAddress(source);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(here->kind, KcDataSourceAddressBin::kKind);
  EXPECT_TRUE(source->CurrentAddressEqual(here));
  KcDataSourceAddressBin elsewhere(3, 40);
  EXPECT_FALSE(source->CurrentAddressEqual(&elsewhere));
  KcDataSourceAddress plain;
  EXPECT_EQ(source->SetCurrentAddress(&plain), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVADataSourceSetCurrentAddress(source, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVADataSourceSetCurrentAddress(nullptr, here), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAAddressDestroy(here), 0u);

  EXPECT_EQ(source->AddAddress(0xFFFFFFFFu), 0u);  // no index, nothing entered
  EXPECT_EQ(source->GetAddressFromIndex(0xFFFFFFFFu), nullptr);
  ASSERT_EQ(source->AddAddress(5), 0u);
  ASSERT_EQ(source->AddAddress(5), 0u);  // replaced, the old address destroyed
  KcDataSourceAddress *entered = source->GetAddressFromIndex(5);
  ASSERT_NE(entered, nullptr);
  EXPECT_EQ(source->GetReadAddressFromIndex(5), nullptr);
  ASSERT_EQ(source->RemoveAddress(5), 0u);
  EXPECT_EQ(source->GetAddressFromIndex(5), nullptr);
  EXPECT_EQ(source->GetReadAddressFromIndex(5), entered);
  EXPECT_EQ(source->RemoveAddress(5), KI_STATUS_FAIL);
  EXPECT_EQ(source->RemoveAddress(6), KI_STATUS_FAIL);
  ASSERT_EQ(source->Reset(), 0u);
  EXPECT_EQ(source->GetReadAddressFromIndex(5), nullptr);
  KvKVADestroyDataSource(source);

  // The text form has no addresses.
  KcDataSource *text = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  EXPECT_EQ(KvKVADataSourceGetCurrentAddress(text), nullptr);
  EXPECT_EQ(text->AddAddress(5), 0u);
  EXPECT_EQ(text->GetAddressFromIndex(5), nullptr);
  KvKVADestroyDataSource(text);
}

// Element addresses name positions in the page stream, not raw bytes of
// the memory buffer (which holds the prologue and page records too).
TEST_F(DataSourceTest, MemoryAddressesFollowThePageStream) {
  KcDataSourceMemory *source = MemoryOver("0123456789");
  ASSERT_EQ(source->ReadRaw(nullptr, 4), 0u);
  ASSERT_EQ(source->StartElement(), 0u);
  KcDataSourceAddress *address = source->GetCurrentAddress();
  ASSERT_NE(address, nullptr);
  const auto *bin = static_cast<KcDataSourceAddressBin *>(address);
  EXPECT_EQ(bin->page, 0u);
  EXPECT_EQ(bin->position, 0u);  // not 4: raw reads are not element data
  delete address;
  delete source;
}

// ---- numbers and strings ----

TEST_F(DataSourceTest, NumbersAreBigEndianOnEveryHost) {
  unsigned char bytes[8];
  const unsigned char one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};  // IEEE 754 double 1.0
  EXPECT_EQ(KcDataSource::netFormat(1.0, bytes), bytes);
  EXPECT_EQ(std::memcmp(bytes, one, 8), 0);
  KcDataSource::netFormat(-2.0, bytes);
  EXPECT_EQ(bytes[0], 0xC0);  // sign and exponent first
  for (const double d : {1.0, -2.0, 3.141592653589793, 1e-310, 1.7976931348623157e308}) {
    KcDataSource::netFormat(d, bytes);
    KtDouble back = 0;
    EXPECT_EQ(KcDataSource::hostFormat(bytes, &back), d);
    EXPECT_EQ(back, d);
  }
  KcDataSource::netFormat(KtFloat(0.5f), bytes);
  const unsigned char half_float[4] = {0x3F, 0x00, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, half_float, 4), 0);
  EXPECT_EQ(KcDataSource::hostFormat(bytes, static_cast<KtFloat *>(nullptr)), 0.5f);
  KcDataSource::netFormat(KtInt32(-2), bytes);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[3], 0xFE);
  EXPECT_EQ(KcDataSource::hostFormat(bytes, static_cast<KtInt32 *>(nullptr)), -2);
  KcDataSource::netFormat(KtNat32(0xDEADBEEFu), bytes);
  EXPECT_EQ(KcDataSource::hostFormat(bytes, static_cast<KtNat32 *>(nullptr)), 0xDEADBEEFu);
}

TEST_F(DataSourceTest, StringsRoundTripAndDistrustTheirLength) {
  KcDataSourceMemory *source = MemoryOver("");
  ASSERT_EQ(source->WriteRaw("scene"), 0u);
  ASSERT_EQ(source->WriteRaw(static_cast<const char *>(nullptr)), 0u);
  ASSERT_EQ(source->WriteRaw(""), 0u);
  unsigned char *bytes = nullptr;
  ASSERT_EQ(source->GetBuffer()->GetBuffer(&bytes), 4u + 5 + 4 + 4);
  EXPECT_EQ(std::memcmp(bytes, "\x05\0\0\0scene", 9), 0);  // length in little-endian order
  char *text = nullptr;
  ASSERT_EQ(source->ReadRaw(&text), 0u);
  EXPECT_STREQ(text, "scene");
  KiDeallocate(text);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(source->ReadRaw(&text), 0u);
    EXPECT_STREQ(text, "");
    KiDeallocate(text);
  }
  EXPECT_EQ(source->ReadRaw(&text), KI_STATUS_FAIL);  // no length left
  EXPECT_EQ(text, nullptr);
  delete source;

  // A stored length far beyond the data fails without reading past it.
  DiagnosticRecorder recorder;
  source = MemoryOver(std::string("\xF0\xFF\xFF\xFF" "abc", 7));
  EXPECT_EQ(source->ReadRaw(&text), KI_STATUS_FAIL);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(recorder.With(1471).size(), 1u);
  EXPECT_EQ(recorder.With(1471)[0].cells[0].value.n32, 0xFFFFFFF0u);
  delete source;

  // The text form writes the bytes alone and has no stored strings to read.
  source = MemoryOver("", KI_KVA_FORM_TEXT);
  ASSERT_EQ(source->WriteRaw("<a/>"), 0u);
  EXPECT_EQ(source->GetBuffer()->GetBuffer(&bytes), 4u);
  EXPECT_EQ(source->WriteRaw(static_cast<const char *>(nullptr)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(source->ReadRaw(&text), KI_STATUS_BAD_ARGUMENT);
  delete source;
}

// ---- the flat interface ----

TEST_F(DataSourceTest, FlatInterfaceOverMemory) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(KvKVADataSourceIsTxt(source), KI_TRUE);
  EXPECT_EQ(KvKVADataSourceGetCaps(source), 7u);
  const std::string xml = "<KVARoot/>";
  ASSERT_EQ(KvKVADataSourceMemorySetBuffer(source, HeapBytes(xml), KtNat32(xml.size())), 0u);
  void *bytes = nullptr;
  EXPECT_EQ(KvKVADataSourceMemoryGetBuffer(source, &bytes), xml.size());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, xml.data(), xml.size()), 0);
  unsigned char *again = HeapBytes("x");
  EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, again, 1), KI_STATUS_BAD_ARGUMENT);  // has storage
  KiDeallocate(again);
  EXPECT_EQ(source->Recognize(), 1);

  // References: every holder releases once.
  EXPECT_EQ(KvKVADataSourceIncRef(source), source);
  EXPECT_EQ(KvKVADataSourceRelease(source), source);
  EXPECT_EQ(KvKVADataSourceRelease(source), nullptr);

  // Null and wrong-kind sources.
  EXPECT_EQ(KvKVADataSourceIncRef(nullptr), nullptr);
  EXPECT_EQ(KvKVADataSourceRelease(nullptr), nullptr);
  EXPECT_EQ(KvKVADestroyDataSource(nullptr), 0u);
  EXPECT_EQ(KvKVADataSourceIsTxt(nullptr), 0u);
  EXPECT_EQ(KvKVADataSourceGetCaps(nullptr), 0u);
  EXPECT_EQ(KvKVADataSourceTakeOverStream(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVADataSourceGetCurrentAddress(nullptr), nullptr);
  EXPECT_EQ(KvKVAAddressDestroy(nullptr), 0u);
  EXPECT_EQ(KvKVADataSourceMemorySetBuffer(nullptr, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  KcDataSource *file = KvKVACreateDataSourceFileName("unused.kva", KI_KVA_FORM_BINARY);
  bytes = &bytes;
  EXPECT_EQ(KvKVADataSourceMemoryGetBuffer(file, &bytes), 0u);  // a length, never a status
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(KvKVADataSourceMemorySetBuffer(file, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVADataSourceUserSetCallBack(file, KI_KVA_USER_READ, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVADataSourceUserGetCallBack(file, KI_KVA_USER_READ), nullptr);
  KvKVADestroyDataSource(file);
}

// The base source moves no bytes but keeps its state.
TEST_F(DataSourceTest, BaseSourceHasNoStream) {
  auto *source = new (std::nothrow) KcDataSource(KI_KVA_FORM_BINARY);
  ASSERT_EQ(source->ConstructStatus(), 0u);
  EXPECT_EQ(source->GetType(), KI_KVA_SOURCE_BASE);
  EXPECT_EQ(source->GetCaps(), 0u);
  char c;
  EXPECT_EQ(source->ReadRaw(&c, 1), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(source->WriteRaw(&c, 1), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(source->Seek(0), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(source->Recognize(), 0);
  EXPECT_EQ(source->OpenRead(), 0u);
  EXPECT_TRUE(source->IsOpenRead());
  EXPECT_EQ(source->CloseRead(), 0u);
  EXPECT_FALSE(source->IsOpenRead());
  source->SetFlags(0x2E);
  EXPECT_EQ(source->GetFlags(), 0x2Eu);
  EXPECT_EQ(source->Release(), nullptr);
}

}  // namespace
