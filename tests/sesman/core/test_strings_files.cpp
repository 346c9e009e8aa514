// Generic strings through the real persistence layers: a string attribute
// written into a binary archive in memory and read back by the archive's
// own reader, and a string object through a legacy object stream. The bytes
// stored must be the UTF-8 that iconv makes of the text, whether the current
// encoding is UTF-8 or wide, and reading gives the text back in the current
// encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "ki/data_object.h"
#include "ki/gstring.h"
#include "ki/control.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/sesman_strings.h"
#include "ki/status.h"
#include "ki/stream.h"
#include "sesman_fixture.h"
#include "support/locale_support.h"

namespace {

constexpr KtNat32 kStringNoteTag = 0x7F0001u;  // a tag of this test's own
constexpr KtNat32 kTextAttribute = 1;

using velum_test::Iconv;

struct Case {
  KtNat32 encoding;
  const char *iconv_name;  // of the current encoding
};
const Case kEncodings[] = {{KI_GSTRING_UTF8, "UTF-8"}, {KI_GSTRING_WIDE, "WCHAR_T"}};
const char *const kTexts[] = {"plain", "Gr\xC3\xBC\xC3\x9F" "e / Ma\xC3\x9F", "\xE6\x97\xA5\xE6\x9C\xAC",
                              "\xE2\x82\xAC 5 \xF0\x9F\x98\x80"};

// The text as the current encoding holds it, ended.
std::string Native(const Case &c, const char *utf8) {
  std::string s = Iconv(c.iconv_name, "UTF-8", utf8);
  s.append(c.encoding == KI_GSTRING_WIDE ? sizeof(KtWChar) : 1, '\0');
  return s;
}
// The UTF-8 that iconv makes of a text of the current encoding.
std::string Utf8Of(const Case &c, const std::string &native) {
  return Iconv("UTF-8", c.iconv_name, native.substr(0, native.size() - (c.encoding == KI_GSTRING_WIDE ? sizeof(KtWChar) : 1)));
}
std::string Bytes(const Case &c, KtConstGString text) {
  size_t n = c.encoding == KI_GSTRING_WIDE ? __ki_wcslen(reinterpret_cast<const KtWChar *>(text)) * sizeof(KtWChar)
                                           : std::strlen(text);
  return std::string(text, n + (c.encoding == KI_GSTRING_WIDE ? sizeof(KtWChar) : 1));
}

class StringFilesTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    saved_ = KvGStringGetType(nullptr);
  }
  void TearDown() override {
    kv_sn_string_set_type(saved_);
    SesmanTest::TearDown();
  }
  KtNat32 saved_ = KI_GSTRING_ASCII;
};

// The archive's object: one text of the current encoding, or none.
struct StringNote {
  KtGString text;
};

KtStatus NoteWrite(KcWriter *writer, void *object, KcTagAttributes *list) {
  KtStatus status = kv_sn_string_kva_write(static_cast<StringNote *>(object)->text, list, kTextAttribute);
  return status | KvKVAWriteStartElement(writer, kStringNoteTag, list);
}
KtStatus NoteRead(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  auto *note = new (std::nothrow) StringNote{};
  if (!note) return KI_STATUS_NO_MEMORY;
  status = kv_sn_string_kva_read(&note->text, element, kTextAttribute);
  return status | KvKVAReadStackReturn(element, note);
}
KtStatus NoteDestroy(_KtKVAObject *record) {
  auto *note = static_cast<StringNote *>(record->object);
  if (note) KvGStringDealloc(note->text);
  delete note;
  record->object = nullptr;
  return 0;
}

TEST_F(StringFilesTest, ArchiveAttributesHoldUtf8AndReadBackInTheCurrentEncoding) {
  KcTagIntUser *tag = KvKVAInterpreterDeclare(kStringNoteTag, "Note", 0x08030000u, nullptr, NoteRead, NoteWrite,
                                              NoteDestroy, nullptr, nullptr, nullptr);
  ASSERT_NE(tag, nullptr);
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(tag, kTextAttribute, "text", KI_TYPE_STRING), 0u);
  KtData flags{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &flags), 0u);
  KtKVAConfiguration plain_pages{0, 16, flags.value.n32};  // neither compressed nor enciphered: bytes as stored
  ASSERT_EQ(KvKVASetDefaultConfiguration(&plain_pages), 0u);
  for (const Case &c : kEncodings) {
    ASSERT_EQ(kv_sn_string_set_type(c.encoding), 0u);
    for (const char *utf8 : kTexts) {
      std::string native = Native(c, utf8);
      StringNote note{native.data()};
      KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
      ASSERT_NE(source, nullptr);
      _KtKVAObject record{kStringNoteTag, &note};
      ASSERT_EQ(KvKVAWrite(source, &record, 0), 0u) << c.iconv_name << " " << utf8;
      void *data = nullptr;
      const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
      const std::string archive(static_cast<const char *>(data), length);
      EXPECT_NE(archive.find(Utf8Of(c, native)),
                std::string::npos)
          << c.iconv_name << " " << utf8;

      _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
      ASSERT_EQ(KvKVARead(source, &back), 0u) << c.iconv_name << " " << utf8;
      ASSERT_EQ(back.tag, kStringNoteTag);
      auto *read = static_cast<StringNote *>(back.object);
      ASSERT_NE(read, nullptr);
      ASSERT_NE(read->text, nullptr);
      EXPECT_EQ(Bytes(c, read->text), native) << c.iconv_name << " " << utf8;
      EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
      KvKVADestroyDataSource(source);
    }
  }
  // No text: no attribute, and reading gives null without a failure.
  StringNote none{nullptr};
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
  _KtKVAObject record{kStringNoteTag, &none};
  ASSERT_EQ(KvKVAWrite(source, &record, 0), 0u);
  _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
  ASSERT_EQ(KvKVARead(source, &back), 0u);
  ASSERT_NE(back.object, nullptr);
  EXPECT_EQ(static_cast<StringNote *>(back.object)->text, nullptr);
  EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  KvKVADestroyDataSource(source);

  KcTagAttributes *list = KvKVACreateAttributes();
  EXPECT_EQ(kv_sn_string_kva_write(nullptr, list, kTextAttribute), 0u);
  EXPECT_EQ(KvKVAAttributeGet(list, kTextAttribute, 1), nullptr);
  ASSERT_EQ(kv_sn_string_kva_write(reinterpret_cast<KtConstGString>(L"x"), list, kTextAttribute), 0u);
  EXPECT_STREQ(KvKVAAttributeGet(list, kTextAttribute, 1)->value.str, "x");
  EXPECT_TRUE(KI_FAILED(kv_sn_string_kva_write(reinterpret_cast<KtConstGString>(L"y"), list, kTextAttribute)));
  KvKVADestroyAttributes(list);
}

TEST_F(StringFilesTest, ObjectStreamStringsAreUtf8AndDecodeInTheCurrentEncoding) {
  for (const Case &c : kEncodings) {
    ASSERT_EQ(kv_sn_string_set_type(c.encoding), 0u);
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    ASSERT_NE(w, nullptr);
    for (const char *utf8 : kTexts) {
      std::string native = Native(c, utf8);
      ASSERT_EQ(kv_sn_string_encode(native.data(), w), 0u) << c.iconv_name << " " << utf8;
    }
    ASSERT_EQ(kv_sn_string_encode(nullptr, w), 0u);
    std::string bytes(static_cast<const char *>(KvStreamMemoryStart(w)), KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);

    // Once as plain strings of the stream: the UTF-8 iconv makes.
    _KtStream *r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    ASSERT_NE(r, nullptr);
    for (const char *utf8 : kTexts) {
      char *plain = nullptr;
      ASSERT_EQ(KvDataObjectRead(nullptr, KI_DATA_OBJECT_STRING, &plain, r), 0u);
      ASSERT_NE(plain, nullptr);
      std::string native = Native(c, utf8);
      EXPECT_EQ(plain, Utf8Of(c, native)) << c.iconv_name;
      KiDeallocate(plain);
    }
    KiStreamClose(r, KI_FALSE);

    // Once decoded into the current encoding.
    r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    ASSERT_NE(r, nullptr);
    for (const char *utf8 : kTexts) {
      KtGString text = nullptr;
      ASSERT_EQ(kv_sn_string_decode(&text, r), 0u) << c.iconv_name << " " << utf8;
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(Bytes(c, text), Native(c, utf8)) << c.iconv_name << " " << utf8;
      KvGStringDealloc(text);
    }
    KtGString none = reinterpret_cast<KtGString>(1);
    EXPECT_EQ(kv_sn_string_decode(&none, r), 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(KI_FAILED(kv_sn_string_decode(&none, r)));  // past the last object
    KiStreamClose(r, KI_FALSE);
  }
}

}  // namespace
