// The page stream and the memory buffer under it: page positioning in
// compressed and plain archives, headers with unusual or refused fields,
// the page key's stay in the key store, failed seeks, and the flat
// memory-buffer interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/kva/binary/pager.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/kva_buffer.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"
#include "system/kit/endian.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PagerTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u); }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    velum_test::DiagnosticLog::Install();
  }

  // Ten pages of 128 bytes, each filled with its own index, written with
  // options; the source's bytes.
  Bytes WritePages(KtNat32 options) {
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
    EXPECT_EQ(source->OpenWrite(), 0u);
    KcPager *pager = source->GetPager();
    EXPECT_FALSE(KI_FAILED(pager->InitHeader(options, 7)));
    EXPECT_EQ(pager->WriteHeader(), 0u);
    EXPECT_EQ(pager->SetBaseOffset(pager->GetHeaderSize(), 0), 0u);
    for (int p = 0; p < 10; ++p) {
      unsigned char page[128];
      std::memset(page, p, sizeof page);
      EXPECT_EQ(pager->Put(page, sizeof page), 0u);
    }
    EXPECT_EQ(pager->FlushAll(), 0u);
    void *bytes = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    Bytes out(static_cast<unsigned char *>(bytes), static_cast<unsigned char *>(bytes) + n);
    KvKVADataSourceRelease(source);
    return out;
  }

  KcDataSource *Over(const Bytes &b) {
    void *copy = KiAllocate(b.size() + 1);
    std::memcpy(copy, b.data(), b.size());
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(b.size())), 0u);
    EXPECT_EQ(source->OpenRead(), 0u);
    return source;
  }

  // The first byte of page index, read through the stream.
  static int FirstByte(KcPager *pager, KtNat32 index) {
    unsigned char c = 0xEE;
    if (pager->GotoPage(index) || pager->Get(&c, 1)) return -1;
    return c;
  }
};

TEST_F(PagerTest, PagesAreReachedInAnyOrder) {
  for (KtNat32 options : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(options);
    const Bytes b = WritePages(options);
    KcDataSource *source = Over(b);
    KcPager *pager = source->GetPager();
    ASSERT_FALSE(KI_FAILED(pager->ReadHeader()));
    ASSERT_EQ(pager->SetBaseOffset(pager->GetHeaderSize(), 0), 0u);
    EXPECT_EQ(pager->GetPageSize(), 128u);
    for (KtNat32 p : {0u, 5u, 0u, 9u, 3u, 9u}) EXPECT_EQ(FirstByte(pager, p), int(p));
    // Reading across the page chain from page 8 ends at the last page.
    ASSERT_EQ(pager->GotoPage(8), 0u);
    std::vector<unsigned char> two(256);
    EXPECT_EQ(pager->Get(two.data(), two.size()), 0u);
    EXPECT_EQ(two[0], 8);
    EXPECT_EQ(two[255], 9);
    EXPECT_FALSE(pager->EndOfBuffer());
    EXPECT_EQ(pager->Get(two.data(), 1), KI_STATUS_FAIL) << "data ends exactly at the last page";
    EXPECT_TRUE(pager->EndOfBuffer());
    EXPECT_EQ(pager->GotoPage(10), KI_STATUS_FAIL);
    KvKVADataSourceRelease(source);
  }
}

// The page key a header makes (written) or imports (read) lives in the key
// store while the header does and leaves with it: a store that kept every
// archive's key would grow for the engine's life and refuse the crypto
// settings, which are refused once keys beyond the built-in ones exist.
TEST_F(PagerTest, PageKeysLeaveTheKeyStoreWithTheirHeader) {
  const Bytes b = WritePages(KcPager::kOptionEnciphered | KcPager::kOptionCompressed);
  KcDataSource *source = Over(b);
  KcPager *pager = source->GetPager();
  ASSERT_EQ(pager->ReadHeader(), 0u);
  ASSERT_EQ(pager->SetBaseOffset(pager->GetHeaderSize(), 0), 0u);
  EXPECT_EQ(FirstByte(pager, 3), 3);  // deciphering imported the key text
  ASSERT_NE(pager->GetKeyName(), nullptr);
  const std::string name = pager->GetKeyName();
  EXPECT_NE(KvCryptoGetKeyId(name.c_str()), KI_KEY_ID_NONE);
  KvKVADataSourceRelease(source);
  EXPECT_EQ(KvCryptoGetKeyId(name.c_str()), KI_KEY_ID_NONE);
  KtData seed = kv_cell_nat32(12345);
  EXPECT_EQ(KiControlSet(KI_CONTROL_CRYPTO_SEED, &seed), 0u) << "a page key is still in the store";
}

TEST_F(PagerTest, SmallPagesAndRefusedHeaders) {
  Bytes b = WritePages(0);
  // Header (key mode 1): 0, version, mode, exponent at offset 16.
  ASSERT_EQ(b[16], 7) << "the size used is the size stored";
  b[16] = 6;
  KcDataSource *source = Over(b);
  EXPECT_EQ(source->GetPager()->ReadHeader(), KI_STATUS_WARNING);
  EXPECT_EQ(source->GetPager()->GetPageSize(), 64u);
  KvKVADataSourceRelease(source);

  b[16] = 7;
  b[15] = 2;  // key mode 2
  source = Over(b);
  EXPECT_EQ(source->GetPager()->ReadHeader(), 0x102u);
  KvKVADataSourceRelease(source);
}

// A plain page's bytes past its fill are filler drawn as it is written:
// never the bytes of the page before it, whose storage a page reuses, and
// not the same from one archive to the next. A record is the page's next
// index and fill, then its bytes.
TEST_F(PagerTest, APlainPageEndsInFreshFiller) {
  constexpr size_t kPage = 128, kFill = 10;
  auto tail = [&] {
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
    EXPECT_EQ(source->OpenWrite(), 0u);
    KcPager *pager = source->GetPager();
    EXPECT_FALSE(KI_FAILED(pager->InitHeader(0, 7)));
    EXPECT_EQ(pager->WriteHeader(), 0u);
    const size_t base = pager->GetHeaderSize();
    EXPECT_EQ(pager->SetBaseOffset(KtNat32(base), 0), 0u);
    unsigned char full[kPage], part[kFill];
    std::memset(full, 0xAB, sizeof full);
    std::memset(part, 0x11, sizeof part);
    EXPECT_EQ(pager->Put(full, sizeof full), 0u);
    EXPECT_EQ(pager->Put(part, sizeof part), 0u);
    EXPECT_EQ(pager->FlushAll(), 0u);
    void *bytes = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    const auto *b = static_cast<const unsigned char *>(bytes);
    const size_t second = base + (kPage + 8);  // the second record
    Bytes out;
    if (n >= second + 8 + kPage) {
      EXPECT_EQ(kv_ss_get_be32(b + second + 4), KtNat32(kFill));
      EXPECT_EQ(b[second + 8], 0x11);
      out.assign(b + second + 8 + kFill, b + second + 8 + kPage);
    }
    KvKVADataSourceRelease(source);
    return out;
  };
  const Bytes first = tail(), again = tail();
  ASSERT_EQ(first.size(), kPage - kFill);
  EXPECT_LT(std::count(first.begin(), first.end(), 0xAB), 8) << "the earlier page's bytes";
  EXPECT_LT(std::count(first.begin(), first.end(), 0x00), 8) << "no filler";
  EXPECT_NE(first, again);
}

TEST_F(PagerTest, FailedSeekKeepsThePosition) {
  const Bytes b = WritePages(0);
  KcDataSource *source = Over(b);
  KcPager *pager = source->GetPager();
  ASSERT_EQ(pager->ReadHeader(), 0u);
  ASSERT_EQ(pager->SetBaseOffset(pager->GetHeaderSize(), 0), 0u);
  ASSERT_EQ(FirstByte(pager, 4), 4);
  const KtInt32 before = pager->GetCurrentPagePosition();
  EXPECT_NE(pager->SeekPage(1000, 1), 0u);
  EXPECT_EQ(pager->GetCurrentPagePosition(), before);
  EXPECT_EQ(FirstByte(pager, 2), 2) << "the stream is still usable";
  KvKVADataSourceRelease(source);
}

TEST_F(PagerTest, MemoryBufferFlatInterface) {
  EXPECT_EQ(KiMemoryBufferPut(nullptr, "x", 1), KI_STATUS_BAD_ARGUMENT);
  KcGrowBuffer *buffer = KiMemoryBufferCreate(0, 0);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(KiMemoryBufferPut(buffer, "abcd", 4), 0u);
  char out[10] = {};
  EXPECT_EQ(KiMemoryBufferGet(buffer, out, 10), 0u) << "4 of 10 copied";
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(KiMemoryBufferGet(buffer, out, 1), KI_STATUS_WARNING);
  EXPECT_EQ(KiMemoryBufferResetRead(buffer, 9), KI_STATUS_WARNING);
  EXPECT_EQ(KiMemoryBufferTell(buffer), 4u);
  void *refused = KiAllocate(4);
  EXPECT_EQ(KiMemoryBufferAttachBuffer(buffer, refused, 4), KI_STATUS_BAD_ARGUMENT);
  KiDeallocate(refused);  // a refused block stays the caller's
  void *bytes = nullptr;
  KtNat32 length = 0;
  EXPECT_EQ(KiMemoryBufferDetachBuffer(buffer, &bytes, nullptr), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiMemoryBufferDetachBuffer(buffer, &bytes, &length), 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(KiMemoryBufferDetachBuffer(buffer, &bytes, &length), KI_STATUS_FAIL);
  ASSERT_EQ(KiMemoryBufferAttachBuffer(buffer, bytes, length), 0u);
  EXPECT_EQ(KiMemoryBufferGetBuffer(buffer, &bytes), 4u);
  // The value encoding forwards to the archive's one encoding.
  KtData d = kv_cell_double(1.0);
  ASSERT_EQ(buffer->WriteData(&d), 0u);
  d.type = 33;
  EXPECT_EQ(buffer->WriteData(&d), KI_STATUS_NOT_SUPPORTED);
  unsigned char *storage = nullptr;
  ASSERT_EQ(buffer->GetBuffer(&storage), 12u);
  EXPECT_EQ(Bytes(storage + 4, storage + 12), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(KiMemoryBufferDestroy(buffer), 0u);
}

}  // namespace
