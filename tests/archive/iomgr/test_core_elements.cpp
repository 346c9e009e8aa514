// Archive elements of core values, as the object I/O manager declares
// them: each value kind written to an archive in the binary and the XML
// form and read back, images through the image codecs (a JPEG kept in its
// compressed form comes back byte for byte), views, time-dates, sky types,
// emission sets and legacy objects embedded in an archive.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ki/clock.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/emission_set.h"
#include "ki/file.h"
#include "ki/image.h"
#include "ki/jpeg_driver.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "ki/sky_type.h"
#include "ki/status.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "velum_xml_parser.h"
#include "system/kit/cells.h"

namespace {

// Checks that core values survive being stored, mostly by passing an object through RoundTrip,
// which writes it to a memory archive, reads the bytes back from a second source and returns the
// new object. The tests compare that object with the original in the binary and the XML form and
// then release it. Image tests first choose a codec and decoding behaviour through controls, which
// must be set before the round trip they affect. The last test goes through files and the object
// manager instead, switching its mode between writing and reading.
constexpr KtNat32 kArchiveImageCodec = KI_CONTROL_KVA_IMAGE_CODEC;

enum Form { kBinary, kXml };
const Form kForms[] = {kBinary, kXml};
const char *Name(Form f) { return f == kBinary ? "binary" : "XML"; }

class CoreElementsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_VIEW, KI_MODULE_TRANSFORM, KI_MODULE_DRIVER, KI_MODULE_JPEG, KI_MODULE_COBALT, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }

  // Writes the object under tag in one form and reads the archive back;
  // the archive's bytes go to *bytes when asked.
  _KtKVAObject RoundTrip(KtNat32 tag, void *object, Form form, KtStatus *read_status = nullptr,
                         std::string *bytes = nullptr, KtStatus *write_status = nullptr) {
    // This empty record is what the caller gets if no source can be made, so its tag check fails.
    // Otherwise the object read belongs to the caller, who releases it with KiKVAObjectDestroy.
    _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
    KcDataSource *source = KvKVACreateDataSourceMemory(form == kXml ? KI_TRUE : KI_FALSE);
    EXPECT_NE(source, nullptr);
    if (!source) return back;
    _KtKVAObject record{tag, object};
    const KtStatus w = KvKVAWrite(source, &record, 0);
    // A caller that asks for the write status takes over judging it; without the pointer, anything
    // but 0 fails the test. The read status below follows the same rule, which is how tests expect
    // a refusal.
    if (write_status) *write_status = w;
    else EXPECT_EQ(w, 0u) << Name(form);
    void *data = nullptr;
    const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
    // The bytes are copied out before the source is destroyed, so nothing below depends on its
    // buffer.
    const std::string archive(static_cast<const char *>(data), length);
    if (bytes) *bytes = archive;
    KvKVADestroyDataSource(source);
    // Read from a source of its own, as a reader of the file would.
    source = KvKVACreateDataSourceMemory(form == kXml ? KI_TRUE : KI_FALSE);
    // The buffer comes from KiAllocate and is not freed here once it has been handed to the
    // source. An empty archive still asks for one byte.
    auto *copy = static_cast<char *>(KiAllocate(length ? length : 1));
    std::memcpy(copy, archive.data(), length);
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, length), 0u);
    const KtStatus r = KvKVARead(source, &back);
    if (read_status) *read_status = r;
    else EXPECT_EQ(r, 0u) << Name(form) << " " << archive;
    KvKVADestroyDataSource(source);
    return back;
  }

  // xmllint's verdict on an XML archive: "" when it is well formed.
  static std::string Lint(const std::string &xml) {
    velum_test::ScratchFolder folder;
    const std::string path = folder / "archive.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(path, std::ios::binary) << xml;
    // With --noout a well-formed file prints nothing, and --nonet stops the document type line
    // from causing a network fetch.
    return Run("xmllint --noout --nonet '" + path + "'");
  }
  // Returns the command's standard output and error text together. A quiet success gives an empty
  // string, while a failure is never empty: a command that exits with 3 and prints nothing gives "
  // (failed)".
  static std::string Run(const std::string &command) {
    std::string output;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "cannot run " + command;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    const int status = pclose(pipe);
    // An exit code exists only for a process that exited by itself, so one ended by a signal has
    // to be caught first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += " (failed)";
    return output;
  }
  static void SetControl(KtNat32 control, KtNat32 type, KtNat32 value) {
    KtData cell = kv_cell_word(type, value);
    // A failed assertion leaves only this helper; the calling test carries on with the control
    // unset.
    ASSERT_EQ(KiControlSet(control, &cell), 0u) << std::hex << control;
  }
};

// Copies size raw bytes into the cell's value, so size must match the type: 12 bytes of the
// four-float colour give its first three components. A null value leaves the cell as kv_cell made
// it, for a pointer to be set later.
KtData Scalar(KtNat32 type, const void *value, size_t size) {
  KtData cell = kv_cell(type);
  if (value) std::memcpy(&cell.value, value, size);
  return cell;
}

TEST_F(CoreElementsTest, ValuesAndArraysRoundTripInBothForms) {
  const KtInt32 i32 = -123456;
  // The value lies above the signed 32-bit maximum, so clamping it to the signed range on the way
  // would show.
  const KtNat32 n32 = 0xFEDCBA98u;
  const KtNat8 n8 = 201;
  const KtFloat f = -2.5f;
  const KtDouble d = -0.375;  // the text form keeps six decimals
  const KtFloat colour[4] = {0.25f, 0.5f, 1.0f, 0.125f};
  const KtDouble triple[3] = {-1e10, 0.1, 7};
  const KtFloat bounds[6] = {-1, 1, -2, 2, -3, 3};
  const KtNat32 bits = 0x80000001u;
  KtNat8 bytes[] = {0, 1, 254, 255};
  KtNat16 n16s[] = {0, 65535, 7};
  KtInt16 i16s[] = {-32768, 32767};
  KtNat32 n32s[] = {0xFFFFFFFFu, 1};
  KtInt32 i32s[] = {-1, 2, -3};
  // Negative zero equals zero in a float comparison, but the byte comparison used for arrays tells
  // them apart.
  KtFloat floats[] = {1.5f, -0.0f, 1024.75f};
  KtDouble doubles[] = {3.125, -1e300};
  // The angle brackets and the ampersand need escaping in XML, and the string read back must have
  // them unescaped again.
  char text[] = "a <tagged> & \"quoted\" text";
  // The two sizes choose the checks made on a case: value_bytes compares a scalar, element_size an
  // array. Where both are 0, as for booleans and strings, the cell's type selects a check of its
  // own.
  struct Case {
    KtNat32 tag;
    KtData cell;
    size_t value_bytes;  // compared bytes of a scalar; 0 for arrays and strings
    size_t element_size;
  } cases[] = {
      {KI_TAG_INT32, Scalar(KI_TYPE_INT32, &i32, 4), 4, 0},
      {KI_TAG_NAT32, Scalar(KI_TYPE_NAT32, &n32, 4), 4, 0},
      {KI_TAG_NAT8, Scalar(KI_TYPE_NAT8, &n8, 1), 1, 0},
      {KI_TAG_FLOAT, Scalar(KI_TYPE_FLOAT, &f, 4), 4, 0},
      {KI_TAG_DOUBLE, Scalar(KI_TYPE_DOUBLE, &d, 8), 8, 0},
      {KI_TAG_COLOUR, Scalar(KI_TYPE_COLOUR, colour, 12), 12, 0},
      {KI_TAG_VECTOR, Scalar(KI_TYPE_VECTOR, colour, 12), 12, 0},
      {KI_TAG_POINT, Scalar(KI_TYPE_POINT, colour, 12), 12, 0},
      {KI_TAG_DOUBLE_VECTOR, Scalar(KI_TYPE_DOUBLE_VECTOR, triple, 24), 24, 0},
      {KI_TAG_DOUBLE_POINT, Scalar(KI_TYPE_DOUBLE_POINT, triple, 24), 24, 0},
      {KI_TAG_ENUM, Scalar(KI_TYPE_ENUM, &n32, 4), 4, 0},
      {KI_TAG_BITFIELD, Scalar(KI_TYPE_BITFIELD, &bits, 4), 4, 0},
      {KI_TAG_BOOLEAN, Scalar(KI_TYPE_BOOLEAN, &bits, 4), 0, 0},  // any non-zero is true
      {KI_TAG_BOUNDS, Scalar(KI_TYPE_BOUNDS, bounds, 24), 24, 0},
      {KI_TAG_STRING, Scalar(KI_TYPE_STRING, nullptr, 0), 0, 0},
      {KI_TAG_TEXT_CODE, Scalar(KI_TYPE_STRING, nullptr, 0), 0, 0},
      {KI_TAG_BINARY_CODE, kv_cell_array(KI_TYPE_NAT8_ARRAY, 4, bytes), 0, 1},
      {KI_TAG_NAT8_ARRAY, kv_cell_array(KI_TYPE_NAT8_ARRAY, 4, bytes), 0, 1},
      {KI_TAG_NAT32_ARRAY, kv_cell_array(KI_TYPE_NAT32_ARRAY, 2, n32s), 0, 4},
      {KI_TAG_INT32_ARRAY, kv_cell_array(KI_TYPE_INT32_ARRAY, 3, i32s), 0, 4},
      {KI_TAG_FLOAT_ARRAY, kv_cell_array(KI_TYPE_FLOAT_ARRAY, 3, floats), 0, 4},
      {KI_TAG_DOUBLE_ARRAY, kv_cell_array(KI_TYPE_DOUBLE_ARRAY, 2, doubles), 0, 8},
      {KI_TAG_ENUM_ARRAY, kv_cell_array(KI_TYPE_ENUM_ARRAY, 2, n32s), 0, 4},
      {KI_TAG_BITFIELD_ARRAY, kv_cell_array(KI_TYPE_BITFIELD_ARRAY, 2, n32s), 0, 4},
  };
  // The string cases were built with a null value and get their pointer here. All of them share
  // the local text buffer, which outlives the loops.
  for (Case &c : cases)
    if (c.cell.type == KI_TYPE_STRING) c.cell.value.str = text;
  for (Form form : kForms) {
    for (Case &c : cases) {
      std::string archive;
      _KtKVAObject back = RoundTrip(c.tag, &c.cell, form, nullptr, &archive);
      // The tag decides what the object pointer may be cast to, so a wrong tag must stop the test
      // before the cast.
      ASSERT_EQ(back.tag, c.tag) << Name(form) << " tag " << c.tag;
      auto *cell = static_cast<KtData *>(back.object);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->type, c.cell.type) << c.tag;
      if (c.value_bytes) {
        EXPECT_EQ(std::memcmp(&cell->value, &c.cell.value, c.value_bytes), 0) << Name(form) << " " << c.tag;
      }
      // 0x80000001 may come back as a different non-zero value, so only its truth is compared.
      if (c.cell.type == KI_TYPE_BOOLEAN) {
        EXPECT_NE(cell->value.n32, 0u);
      }
      if (c.cell.type == KI_TYPE_STRING) {
        EXPECT_STREQ(cell->value.str, text) << c.tag;
      }
      if (c.element_size) {
        // The counts must agree before the bytes are compared, because the given count sets the
        // length: three floats of 4 bytes read 12 bytes from both arrays.
        ASSERT_EQ(cell->value.array.count, c.cell.value.array.count) << c.tag;
        EXPECT_EQ(std::memcmp(cell->value.array.data, c.cell.value.array.data,
                              c.element_size * c.cell.value.array.count),
                  0)
            << Name(form) << " " << c.tag;
      }
      if (form == kXml) {
        EXPECT_EQ(Lint(archive), "") << archive;
      }
      EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);  // frees the string or array read
    }
  }
  // Neither form encodes these value kinds: both writers refuse them and
  // nothing is read back.
  KtData unencodable[] = {Scalar(KI_TYPE_COLOUR4, colour, 16), Scalar(KI_TYPE_COMPLEX, colour, 8),
                          kv_cell_array(KI_TYPE_NAT16_ARRAY, 3, n16s), kv_cell_array(KI_TYPE_INT16_ARRAY, 2, i16s)};
  // Paired by index with the cells above, so the two lists must keep the same order and length.
  const KtNat32 tags[] = {KI_TAG_COLOUR4, KI_TAG_COMPLEX, KI_TAG_NAT16_ARRAY, KI_TAG_INT16_ARRAY};
  for (Form form : kForms)
    for (int i = 0; i < 4; ++i) {
      // Both statuses are requested so that RoundTrip does not itself report the expected refusal
      // as a test failure.
      KtStatus written = 0, read = 0;
      _KtKVAObject back = RoundTrip(tags[i], &unencodable[i], form, &read, nullptr, &written);
      // A status can combine several bits, so only the not-supported bits are tested.
      EXPECT_EQ(written & KI_STATUS_NOT_SUPPORTED, KI_STATUS_NOT_SUPPORTED) << Name(form) << " " << tags[i];
      EXPECT_EQ(back.object, nullptr) << Name(form) << " " << tags[i];
      KiKVAObjectDestroy(&back);
    }
}

TEST_F(CoreElementsTest, StringArraysKeepOrderAndMayBeEmpty) {
  char one[] = "first", two[] = "", three[] = "third & last";
  char *strings[] = {one, two, three};
  char *texts_only[] = {one, three};  // the text form has no empty string
  for (Form form : kForms) {
    char **given = form == kBinary ? strings : texts_only;
    // Each form runs with its full list and then with none: counts 3 and 0 for binary, 2 and 0 for
    // XML. The empty run also passes a null data pointer, and must still return a cell of the
    // array type with count 0.
    for (KtNat32 count : {form == kBinary ? 3u : 2u, 0u}) {
      KtData cell = kv_cell_array(KI_TYPE_GENERIC_PTR_ARRAY, count, count ? given : nullptr);
      _KtKVAObject back = RoundTrip(KI_TAG_STRING_ARRAY, &cell, form);
      ASSERT_EQ(back.tag, KI_TAG_STRING_ARRAY) << Name(form);
      auto *read = static_cast<KtData *>(back.object);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->type, KI_TYPE_GENERIC_PTR_ARRAY);
      ASSERT_EQ(read->value.array.count, count) << Name(form);
      auto *texts = static_cast<char **>(read->value.array.data);
      // The strings are compared position by position, so a swapped order fails even when all of
      // them are present.
      for (KtNat32 i = 0; i < count; ++i) EXPECT_STREQ(texts[i], given[i]) << Name(form) << " " << i;
      EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
    }
  }
}

// An 8x4 RGB image with a gradient and two attributes.
KtImage *Gradient() {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = 8;
  image->Height = 4;
  image->Depth = 24;
  image->XOffset = -3;
  // On a failed allocation the image is returned without its pattern and attributes, so a result
  // that is not null does not by itself mean that pixels exist.
  if (KiImageAllocateData(image)) return image;
  auto *p = static_cast<KtNat8 *>(image->Data);
  // Fills 96 bytes as one run, 24 for each row. The products wrap at 256: byte 37 holds 259 - 256
  // = 3, and the last, byte 95, holds 153.
  for (KtNat32 i = 0; i < 8 * 4 * 3; ++i) p[i] = static_cast<KtNat8>(i * 7);
  KtData value = kv_cell_string("a test card");
  KiImageSetAttribute(image, "title", &value);
  // The cell is reused for the second attribute, so both its type and its value have to be
  // replaced.
  value.type = KI_TYPE_FLOAT;
  value.value.f32 = 2.2f;
  KiImageSetAttribute(image, "gamma", &value);
  return image;
}

TEST_F(CoreElementsTest, ImageWithAttributesRoundTripsLosslessly) {
  // A lossless codec is needed because the pixels are compared byte for byte below.
  SetControl(kArchiveImageCodec, KI_TYPE_ENUM, KI_IMAGE_CODEC_ZLIB);
  KtImage *image = Gradient();
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->Data, nullptr);
  for (Form form : kForms) {
    _KtKVAObject back = RoundTrip(KI_TAG_IMAGE, image, form);
    ASSERT_EQ(back.tag, KI_TAG_IMAGE);
    auto *read = static_cast<KtImage *>(back.object);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Width, 8u);
    EXPECT_EQ(read->Height, 4u);
    EXPECT_EQ(read->Depth, 24u);
    EXPECT_EQ(read->XOffset, -3);
    ASSERT_NE(read->Data, nullptr);
    EXPECT_EQ(std::memcmp(read->Data, image->Data, 8 * 4 * 3), 0) << Name(form);
    EXPECT_EQ(read->CodecId, 0u);  // decoded: no codec is kept
    KtData value{};
    ASSERT_EQ(KiImageGetAttribute(read, "title", &value), 0u) << Name(form);
    EXPECT_STREQ(value.value.str, "a test card");
    ASSERT_EQ(KiImageGetAttribute(read, "gamma", &value), 0u);
    // Exact equality is intended: 2.2 has no exact binary form, so the archive must give back the
    // very same float.
    EXPECT_EQ(value.value.f32, 2.2f);
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  }
  KiImageDestroy(image);
}

TEST_F(CoreElementsTest, ImageOfAnUnknownCodecReadsWithZeroPixels) {
  // The codec number is set before writing and makes both directions report failure. An image may
  // still come back, and it must then have a pixel buffer filled with zeros.
  SetControl(kArchiveImageCodec, KI_TYPE_ENUM, 77);
  KtImage *image = Gradient();
  ASSERT_NE(image, nullptr);
  for (Form form : kForms) {
    KtStatus write_status = 0, read_status = 0;
    _KtKVAObject back = RoundTrip(KI_TAG_IMAGE, image, form, &read_status, nullptr, &write_status);
    EXPECT_TRUE(KI_FAILED(write_status)) << Name(form);  // written, but without pixels
    EXPECT_TRUE(KI_FAILED(read_status)) << Name(form);
    // Getting no object at all is accepted here as well. The source bytes are mostly non-zero, the
    // second one being 7, so zeros cannot be mistaken for the original pixels.
    if (auto *read = static_cast<KtImage *>(back.object)) {
      ASSERT_NE(read->Data, nullptr);
      const auto *p = static_cast<const KtNat8 *>(read->Data);
      for (KtNat32 i = 0; i < 8 * 4 * 3; ++i) ASSERT_EQ(p[i], 0) << i;
    }
    KiKVAObjectDestroy(&back);
  }
  KiImageDestroy(image);
}

TEST_F(CoreElementsTest, JpegImageKeptCompressedIsWrittenBackUnchanged) {
  SetControl(kArchiveImageCodec, KI_TYPE_ENUM, KI_IMAGE_CODEC_JPEG);
  // Keeping the compressed stream and decoding at once leaves the image read with both its pixels
  // and its JPEG bytes, and the checks below need both.
  SetControl(KI_CONTROL_DRIVER_KEEP_COMPRESSED, KI_TYPE_BOOLEAN, 1);
  SetControl(KI_CONTROL_DRIVER_DEFER_DECODE, KI_TYPE_BOOLEAN, 0);
  KtImage *image = Gradient();
  ASSERT_NE(image, nullptr);
  for (Form form : kForms) {
    _KtKVAObject first = RoundTrip(KI_TAG_IMAGE, image, form);
    auto *read = static_cast<KtImage *>(first.object);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->Data, nullptr);  // decoded
    ASSERT_NE(read->CompressedData, nullptr);
    EXPECT_EQ(read->CodecId, KI_IMAGE_CODEC_JPEG);
    // Copied so that the bytes can be compared with those of the second pass. The pixels are not
    // compared with the gradient, since JPEG is lossy.
    const std::string kept(static_cast<const char *>(read->CompressedData), read->CompressedSize);
    velum_test::ScratchFolder folder;
    std::ofstream(folder / "kept.jpg", std::ios::binary) << kept;
    // The slash binds tighter than the plus, so the path is built first and then quoted. The file
    // tool judges by content, so this shows that the kept bytes are a complete stream with a JPEG
    // header and not just codec data.
    EXPECT_NE(Run("file -b '" + folder / "kept.jpg" + "'").find("JPEG image data"), std::string::npos);

    // The input is now the image that was read, which carries its compressed form. Equal bytes
    // after this pass are what show that the stream was stored as it stood.
    _KtKVAObject second = RoundTrip(KI_TAG_IMAGE, read, form);
    auto *again = static_cast<KtImage *>(second.object);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->CompressedData, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(again->CompressedData), again->CompressedSize), kept) << Name(form);
    KiKVAObjectDestroy(&second);
    KiKVAObjectDestroy(&first);
  }
  KiImageDestroy(image);
}

// An archive from before the JPEG coder lived in its driver module: the
// element as the XML form lays it out, around a stream that cjpeg made
// (base64 by the system's tool). Its pixels are djpeg's, byte for byte,
// decoded at once or on first use.
TEST_F(CoreElementsTest, AnOlderJpegImageArchiveReadsToDjpegsPixels) {
  // Neither side is a multiple of 8, so the stream has blocks that are only partly covered by the
  // picture. The XML text and the pixel formula below repeat these sizes as plain numbers and must
  // change with them.
  constexpr int kWidth = 13, kHeight = 7;
  velum_test::ScratchFolder folder;
  {
    // The enclosing block closes the stream, so the whole picture is on disk before cjpeg reads
    // it.
    std::ofstream ppm(folder / "source.ppm", std::ios::binary);
    ppm << "P6 " << kWidth << " " << kHeight << " 255\n";
    // One row is 13 * 3 = 39 bytes, so i / 39 is the row number and shifts each row by 7. Byte 39,
    // the first of the second row, is (1131 + 7) & 255 = 114.
    for (int i = 0; i < kWidth * kHeight * 3; ++i) ppm.put(static_cast<char>((i * 29 + i / 39 * 7) & 255));
  }
  // An empty result requires a zero exit code and no messages at all, so a missing tool fails the
  // test here rather than in the pixel comparison.
  ASSERT_EQ(Run("cjpeg -quality 80 -outfile '" + folder / "old.jpg" + "' '" + folder / "source.ppm" + "'"), "");
  ASSERT_EQ(Run("djpeg -ppm -outfile '" + folder / "old.ppm" + "' '" + folder / "old.jpg" + "'"), "");
  const std::string text = Run("base64 -w 72 '" + folder / "old.jpg" + "'");
  std::string pixels;
  {
    std::ifstream in(folder / "old.ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Takes the single whitespace byte that ends the PPM header. Without it the pixels would start
    // one byte late and number 274 instead of 273. Skipping whitespace in general would be wrong,
    // as a pixel byte can have such a value.
    in.get();
    ASSERT_TRUE(magic == "P6" && w == kWidth && h == kHeight && maxval == 255);
    pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 3);
  }
  // The numbers have to agree with each other: xmax and ymax are one less than width and height,
  // and row_offset is 13 * 3 = 39. The base64 text can stand in the CDATA section as it is, since
  // its alphabet has no closing bracket.
  const std::string xml = "<?xml version='1.0'?>\n\n<!DOCTYPE KVARoot SYSTEM \"kva7_6r.dtd\">\n\n<KtImage\n"
                          "   xmin=\"0\"\n   ymin=\"0\"\n   width=\"13\"\n   xmax=\"12\"\n   height=\"7\"\n"
                          "   ymax=\"6\"\n   bpp=\"24\"\n   codec=\"3\"\n   xoffset=\"0\"\n   yoffset=\"0\"\n"
                          "   row_offset=\"39\">\n<![CDATA[\n" + text + "]]>\n</KtImage>\n";
  for (bool defer : {false, true}) {
    SCOPED_TRACE(defer ? "deferred" : "at once");
    SetControl(KI_CONTROL_DRIVER_DEFER_DECODE, KI_TYPE_BOOLEAN, defer);
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_TRUE);
    ASSERT_NE(source, nullptr);
    auto *copy = static_cast<char *>(KiAllocate(xml.size()));
    std::memcpy(copy, xml.data(), xml.size());
    // The copy has no terminating zero; the source learns its extent from the length passed here.
    ASSERT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(xml.size())), 0u);
    _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
    EXPECT_EQ(KvKVARead(source, &back), 0u) << xml;
    KvKVADestroyDataSource(source);
    auto *image = static_cast<KtImage *>(back.object);
    ASSERT_NE(image, nullptr);
    // Pixels must be absent exactly when decoding is deferred, which shows that the control took
    // effect.
    EXPECT_EQ(image->Data == nullptr, defer);
    // Called in both runs, so it must also succeed on an image that is already decoded.
    ASSERT_EQ(KiImageDataDecode(image), 0u);
    ASSERT_EQ(image->Width, KtNat32(kWidth));
    ASSERT_EQ(image->Height, KtNat32(kHeight));
    // Goes row by row because the image's RowOffset may exceed the 39 bytes of pixels in a row,
    // while djpeg's output has no padding.
    for (int y = 0; y < kHeight; ++y)
      EXPECT_EQ(std::memcmp(static_cast<const char *>(image->Data) + size_t(y) * image->RowOffset,
                            pixels.data() + size_t(y) * kWidth * 3, size_t{kWidth} * 3), 0) << "row " << y;
    KiKVAObjectDestroy(&back);
  }
  // The last pass left deferral switched on.
  SetControl(KI_CONTROL_DRIVER_DEFER_DECODE, KI_TYPE_BOOLEAN, 0);
}

TEST_F(CoreElementsTest, ViewsTravelInTheirGeneralForm) {
  KtView general = KiViewCreate();
  ASSERT_NE(general, nullptr);
  const KtDoublePoint from = {4, 3, 2}, to = {0, 0, 1};
  const KtDoubleVector up = {0, 0, 1};
  // The last two arguments are null, so the vpr expected after the round trip is later taken from
  // this view instead of from a constant.
  ASSERT_EQ(KiViewSetGeneral(general, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 6.0, nullptr, nullptr), 0u);
  ASSERT_EQ(KiViewSetResolution(general, 640, 480, 1.25), 0u);
  KtView pinhole = KiViewCreate();
  ASSERT_NE(pinhole, nullptr);
  const KtPoint eye = {0, -10, 3}, target = {1, 0, 0};
  const KtVector sky = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(pinhole, eye, target, sky, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);

  for (Form form : kForms) {
    const double tolerance = 1e-9;  // the text form gives every double back too
    std::string archive;
    _KtKVAObject back = RoundTrip(KI_TAG_VIEW, general, form, nullptr, &archive);
    ASSERT_EQ(back.tag, KI_TAG_VIEW);
    auto view = static_cast<KtView>(back.object);
    ASSERT_NE(view, nullptr);
    if (form == kXml) {
      // The XML form must describe a general view without naming its type, and the type check
      // below shows that the reader still arrives at the right one.
      EXPECT_EQ(archive.find("view_type"), std::string::npos) << archive;
      EXPECT_EQ(Lint(archive), "");
    }
    KtInt32 type = 0;
    KiViewGetType(view, &type, nullptr);
    EXPECT_EQ(type, KI_VIEW_TYPE_GENERAL);
    KtDoublePoint f, t;
    KtDoubleVector u, vpn, vpr, vpr_given;
    KtEnum projection;
    KtDouble size;
    ASSERT_EQ(KiViewGetGeneral(view, f, t, u, &projection, &size, vpn, vpr), 0u);
    // Only the last output is wanted, so null is passed for the others. The original view supplies
    // the reference for the comparison below.
    KiViewGetGeneral(general, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, vpr_given);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f[i], from[i]);
      EXPECT_EQ(t[i], to[i]);
      EXPECT_NEAR(vpr[i], vpr_given[i], tolerance);
    }
    EXPECT_EQ(projection, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
    EXPECT_EQ(size, 6.0);
    KtNat32 width, height;
    KtDouble aspect;
    KiViewGetResolution(view, &width, &height, &aspect);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(aspect, 1.25);
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);

    back = RoundTrip(KI_TAG_VIEW, pinhole, form, nullptr, &archive);
    view = static_cast<KtView>(back.object);
    ASSERT_NE(view, nullptr);
    KiViewGetType(view, &type, nullptr);
    // A view set up as a pinhole must be recognised as one again after reading, not merely as an
    // equivalent general view.
    EXPECT_EQ(type, KI_VIEW_TYPE_PINHOLE) << Name(form);
    KtPoint e, g;
    KtVector w;
    KtDouble dimension;
    ASSERT_EQ(KiViewGetPinhole(view, e, g, w, &projection, &dimension), 0u);
    for (int i = 0; i < 3; ++i) {
      // Points are single precision, and near 10 neighbouring floats lie about 1e-6 apart, so the
      // bound allows for some rounding. The double values are held to 1e-9.
      EXPECT_NEAR(e[i], eye[i], 1e-5);
      EXPECT_NEAR(g[i], target[i], 1e-5);
    }
    EXPECT_NEAR(dimension, 40.0, tolerance);
    KtMatrix a, b;
    KiViewGetMatrices(view, a, nullptr);
    KiViewGetMatrices(pinhole, b, nullptr);
    // The matrices also cover what the eye and target checks leave out, such as a turn about the
    // line of sight.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << Name(form) << " " << i;
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  }
  KiViewDestroy(pinhole);
  KiViewDestroy(general);
}

TEST_F(CoreElementsTest, MatricesRoundTrip) {
  KtMatrix m;
  // Every third entry is large and the rest are small: entry 0 is 7500000, entry 1 is -1.625 and
  // entry 15 is -7500000. All of them differ, so a transposed or shifted matrix cannot compare
  // equal.
  for (int i = 0; i < 16; ++i) m[i] = (i - 7.5) * (i % 3 ? 0.25 : -1e6);  // exact in six decimals
  for (Form form : kForms) {
    _KtKVAObject back = RoundTrip(KI_TAG_MATRIX, m, form);
    ASSERT_EQ(back.tag, KI_TAG_MATRIX);
    ASSERT_NE(back.object, nullptr);
    // m is a local array, so sizeof covers all sixteen entries and not just a pointer.
    EXPECT_EQ(std::memcmp(back.object, m, sizeof m), 0) << Name(form);
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  }
}

TEST_F(CoreElementsTest, TimeDateKeepsASignedZone) {
  KtTimeDate *when = KiTimeDateCreate();
  ASSERT_NE(when, nullptr);
  ASSERT_EQ(KiTimeDateSetDate(when, 1999, 12, 31), 0u);
  // Moving this time forward by two seconds or more would roll the date into 2000, so the fields
  // must be stored as given. The negative zone shows a lost sign: read as an unsigned byte, it
  // would come back as 251.
  ASSERT_EQ(KiTimeDateSetTime(when, 23, 59, 58, -5), 0u);
  for (Form form : kForms) {
    _KtKVAObject back = RoundTrip(KI_TAG_TIME_DATE, when, form);
    ASSERT_EQ(back.tag, KI_TAG_TIME_DATE) << Name(form);
    auto *read = static_cast<KtTimeDate *>(back.object);
    ASSERT_NE(read, nullptr);
    KtInt32 y, mo, d, h, mi, s, z;
    KiTimeDateGetDate(read, &y, &mo, &d);
    KiTimeDateGetTime(read, &h, &mi, &s, &z);
    EXPECT_EQ(y, 1999);
    EXPECT_EQ(mo, 12);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(mi, 59);
    EXPECT_EQ(s, 58);
    EXPECT_EQ(z, -5) << Name(form);
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  }
  KiTimeDateDestroy(when);
}

TEST_F(CoreElementsTest, SkyTypeRoundTrip) {
  KtSkyType sky = KiSkyTypeCreate();
  ASSERT_NE(sky, nullptr);
  // Each argument is paired by index with its value below, and only these four are checked after
  // reading.
  const KtNat32 args[] = {KI_SKY_ARG_CLOUDINESS, KI_SKY_ARG_AOD, KI_SKY_ARG_ALPHA, KI_SKY_ARG_PRESSURE};
  const KtFloat values[] = {0.75f, 0.31f, 1.5f, 990.0f};
  for (int i = 0; i < 4; ++i) {
    KtData v = kv_cell_float(values[i]);
    ASSERT_EQ(KiSkyTypeSetArg(sky, args[i], &v), 0u);
  }
  for (Form form : kForms) {
    _KtKVAObject back = RoundTrip(KI_TAG_SKY_TYPE, sky, form);
    ASSERT_EQ(back.tag, KI_TAG_SKY_TYPE);
    ASSERT_NE(back.object, nullptr);
    for (int i = 0; i < 4; ++i) {
      KtData v{};
      ASSERT_EQ(KiSkyTypeGetArg(static_cast<KtSkyType>(back.object), args[i], &v), 0u);
      // The floats must match exactly, including 0.31, which has no exact binary form.
      EXPECT_EQ(v.value.f32, values[i]) << Name(form) << " argument " << args[i];
    }
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  }
  KiSkyTypeDestroy(sky);
}

TEST_F(CoreElementsTest, EmissionSetWithOneThetaIsWrittenWithoutThetas) {
  const KtFloat theta = 0.0f;
  const KtFloat phis[] = {0, 45, 90};
  const KtFloat candela[] = {100, 80, 10};
  // One theta and three phis take 1 * 3 = 3 values, which is the length of candela.
  KtEmissionSet set = KiEmissionSetCreate(1, &theta, 3, phis, candela, 0);
  ASSERT_NE(set, nullptr);
  for (Form form : kForms) {
    std::string archive;
    _KtKVAObject back = RoundTrip(KI_TAG_EMISSION_SET, set, form, nullptr, &archive);
    if (form == kXml) {
      // The single theta is left out of the text, yet the set read back must still report a count
      // of one, so the reader has to supply it.
      EXPECT_EQ(archive.find("thetas"), std::string::npos) << archive;
    }
    ASSERT_EQ(back.tag, KI_TAG_EMISSION_SET);
    ASSERT_NE(back.object, nullptr);
    KtNat32 theta_count = 0, phi_count = 0;
    KtFloat *thetas = nullptr, *read_phis = nullptr, *values = nullptr;
    // The arrays returned here are not freed by the test and are read before the set is destroyed.
    ASSERT_EQ(KiEmissionSetEnquire(static_cast<KtEmissionSet>(back.object), &theta_count, &thetas, &phi_count,
                                   &read_phis, &values, nullptr),
              0u);
    EXPECT_EQ(theta_count, 1u) << Name(form);
    ASSERT_EQ(phi_count, 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(read_phis[i], phis[i]);
      EXPECT_EQ(values[i], candela[i]);
    }
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  }
  KiEmissionSetDestroy(set);
}

TEST_F(CoreElementsTest, EmbeddedLegacyObjects) {
  // A value with a tag comes back as that tag's object.
  KtObjectRecord number{};
  number.type = 1;
  // The payload holds the bit pattern 0xFFFFFFD6, which must be read as a signed number again to
  // give -42.
  number.payload.words[0] = static_cast<KtNat32>(-42);
  for (Form form : kForms) {
    _KtKVAObject back = RoundTrip(KI_TAG_EMBEDDED_OBJECT, &number, form);
    // The result carries the value's own tag, not that of the embedded object, so its pointer is a
    // data cell and not a record.
    ASSERT_EQ(back.tag, KI_TAG_INT32) << Name(form);
    auto *cell = static_cast<KtData *>(back.object);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->value.i32, -42);
    EXPECT_EQ(KiKVAObjectDestroy(&back), 0u);
  }
  // A 4x4 matrix (legacy type 19) has no tag: the read is refused.
  KtObjectRecord matrix{};
  matrix.type = 19;
  for (int i = 0; i < 16; ++i) matrix.payload.doubles[i] = i;
  for (Form form : kForms) {
    KtStatus read_status = 0;
    // Only the read status is requested, so RoundTrip still expects the write to succeed; the
    // refusal has to come from reading.
    _KtKVAObject back = RoundTrip(KI_TAG_EMBEDDED_OBJECT, &matrix, form, &read_status);
    EXPECT_TRUE(KI_FAILED(read_status)) << Name(form);
    EXPECT_EQ(back.object, nullptr);
  }
}

}  // namespace

namespace {

// Values through the object I/O manager: written by either back end, read
// back with both active.
// Every core value with a legacy object type, written by each back end and
// read back with both active: same type, same payload words.
TEST_F(CoreElementsTest, ValuesThroughTheObjectManagerByBothBackEnds) {
  // The words field limits the comparison to the part of the payload that the value fills. Three
  // floats take three words, while three doubles take six.
  struct Value {
    const char *name;
    KtNat32 type;   // legacy object type
    KtNat32 words;  // payload words that hold the value
    KtObjectRecord record;
  };
  // This helper and the two after it zero a record and fill its payload from the start through one
  // view of it. The list must fit the payload, as nothing checks its length.
  auto words = [](KtNat32 type, std::initializer_list<KtNat32> w) {
    KtObjectRecord r{};
    r.type = type;
    KtNat32 i = 0;
    for (KtNat32 v : w) r.payload.words[i++] = v;
    return r;
  };
  auto floats = [](KtNat32 type, std::initializer_list<KtFloat> f) {
    KtObjectRecord r{};
    r.type = type;
    KtNat32 i = 0;
    for (KtFloat v : f) r.payload.floats[i++] = v;
    return r;
  };
  auto doubles = [](KtNat32 type, std::initializer_list<KtDouble> d) {
    KtObjectRecord r{};
    r.type = type;
    KtNat32 i = 0;
    for (KtDouble v : d) r.payload.doubles[i++] = v;
    return r;
  };
  // Each row gives its type twice, once for the checks and once inside the record, and the two
  // must agree.
  const Value values[] = {
      {"int32", 1, 1, words(1, {static_cast<KtNat32>(-7)})},
      {"nat32", 2, 1, words(2, {0xFFFFFFFEu})},
      {"enum", 3, 1, words(3, {5})},  // the legacy stream stores it as a natural number
      {"float", 4, 1, floats(4, {-0.375f})},
      {"double", 5, 2, doubles(5, {1.0 / 3.0})},
      {"vector", 10, 3, floats(10, {1.5f, -2.0f, 0.25f})},
      {"point", 11, 3, floats(11, {-1.0f, 0.0f, 8.0f})},
      {"colour", 12, 3, floats(12, {0.25f, 0.5f, 1.0f})},
      {"bounds", 13, 6, floats(13, {-1, 1, -2, 2, -3, 3})},
      {"double vector", 14, 6, doubles(14, {0.5, -0.25, 1e-3})},
      {"double point", 15, 6, doubles(15, {-1e6, 2.5, 7.0})},
  };
  velum_test::ScratchFolder folder;
  for (KtNat32 mode : {KI_IOMGR_MODE_LEGACY, KI_IOMGR_MODE_ARCHIVE}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    // The mode is set before the file is opened for writing, so a single back end produces it. Its
    // number also goes into the path, which gives each mode its own file.
    SetControl(KI_CONTROL_IOMGR_MODE, KI_TYPE_ENUM, mode);
    const std::string path = folder / ("values" + std::to_string(mode));
    FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(KiObjectOpen(out, KI_OBJECT_OPEN_WRITE), 0u);
    for (const Value &v : values) {
      // Writing takes a non-const record, so a copy is passed and the table keeps the values to
      // compare against.
      KtObjectRecord r = v.record;
      EXPECT_EQ(KiObjectWrite(out, &r), 0u) << v.name;
    }
    // The string is handled apart from the table because its payload is a pointer, and comparing
    // payload words would compare addresses.
    KtObjectRecord text{};
    text.type = 6;
    text.payload.string = "through the manager";
    EXPECT_EQ(KiObjectWrite(out, &text), 0u);
    // The object stream is closed before the file under it, here and after reading.
    ASSERT_EQ(KiObjectClose(out), 0u);
    ASSERT_EQ(KiFileClose(out), 0u);

    // With both back ends active, the reading side is not told which of them wrote the file.
    SetControl(KI_CONTROL_IOMGR_MODE, KI_TYPE_ENUM, KI_IOMGR_MODE_BOTH);
    FILE *in = KiFileOpen(path.c_str(), KI_FILE_READ);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(KiObjectOpen(in, KI_OBJECT_OPEN_READ), 0u);
    for (const Value &v : values) {
      KtObjectRecord got{};
      ASSERT_EQ(KiObjectRead(in, &got), 0u) << v.name;
      // An enum written in legacy mode is expected as type 2, while in archive mode it keeps type
      // 3. Every other type is the same in both.
      const KtNat32 expected = mode == KI_IOMGR_MODE_LEGACY && v.type == 3 ? 2u : v.type;
      // Only the low 24 bits are compared, so whatever the top byte holds does not matter.
      EXPECT_EQ(got.type & 0xFFFFFFu, expected) << v.name;
      // Comparing words compares bits, so the double 1/3 must match in both halves without any
      // rounding.
      for (KtNat32 i = 0; i < v.words; ++i) EXPECT_EQ(got.payload.words[i], v.record.payload.words[i]) << v.name << " " << i;
    }
    KtObjectRecord b{};
    EXPECT_EQ(KiObjectRead(in, &b), 0u);
    ASSERT_EQ(b.type & 0xFFFFFFu, 6u);
    ASSERT_NE(b.payload.string, nullptr);
    EXPECT_STREQ(b.payload.string, "through the manager");
    // The string read belongs to the caller. The cast is needed because the payload declares it
    // const, while KiDeallocate takes a plain pointer.
    KiDeallocate(const_cast<char *>(b.payload.string));
    EXPECT_EQ(KiObjectClose(in), 0u);
    ASSERT_EQ(KiFileClose(in), 0u);
  }
}

}  // namespace
