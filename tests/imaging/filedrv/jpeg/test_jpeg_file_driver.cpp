// The file driver of "kidrvjpg": its files read by djpeg and rdjpgcom (the
// pixels djpeg decodes equal our reader's, the title is the comment), a
// stream written and read at offset 100 of a larger file (and of a file it
// ends), greyscale files cjpeg made and CMYK files PIL made read to the
// closed form of their components, the side limits, and damaged files
// quiet on standard error.
#include <cstring>

#include "ki/jpeg_driver.h"
#include "ki/jpeg_ids.h"
#include "support/raster_driver_fixture.h"

namespace velum_test {
namespace {

class JpegFileTest : public RasterDriverTest {
 protected:
  JpegFileTest() : RasterDriverTest(KiEntryDriverJPG, "kidrvjpg") {}
  // What djpeg decodes: the PNM body after its header.
  static Bytes Djpeg(const std::string &path, bool grey = false) {
    const std::string out = path + (grey ? ".pgm" : ".ppm");
    if (!ToolText("djpeg -pnm -outfile '" + out + "' '" + path + "'").empty()) return {};
    Bytes b = FileBytes(out);
    size_t at = 0;
    for (int fields = 0; fields < 4 && at < b.size(); ++at)
      if (b[at] == '\n' || b[at] == ' ') ++fields;
    return Bytes(b.begin() + long(at), b.end());
  }
};

TEST_F(JpegFileTest, OutsideToolsReadWhatTheWriterMakes) {
  const KtNat32 w = 33, h = 17;
  Bytes px;  // smooth ramps, which JPEG keeps closely
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) px.insert(px.end(), {KtNat8(x * 7), KtNat8(y * 14), KtNat8(200 - x * 3 - y * 4)});
  KtData title = kv_cell_string("a JPEG title");
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_TITLE, &title), 0u);
  ASSERT_EQ(Write(folder_ / "p.jpg", w, h, px), 0u);
  EXPECT_EQ(ToolText("rdjpgcom '" + folder_ / "p.jpg" + "'"), "a JPEG title\n");
  const Bytes file = FileBytes(folder_ / "p.jpg");
  bool baseline = false;
  for (size_t i = 0; i + 1 < file.size(); ++i) baseline = baseline || (file[i] == 0xFF && file[i + 1] == 0xC0);
  EXPECT_TRUE(baseline);
  const Bytes djpeg = Djpeg(folder_ / "p.jpg");
  ASSERT_EQ(djpeg.size(), px.size());
  EXPECT_EQ(ImagePixels(Read(folder_ / "p.jpg")), djpeg);
  int worst = 0;
  for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(int(px[i]) - int(djpeg[i])));
  EXPECT_LT(worst, 16);  // quality 85 keeps the picture
}

TEST_F(JpegFileTest, AStreamInsideAFileReadsAndLeavesTheFileBehindIt) {
  const Bytes px = PatternRgb(20, 9);
  ASSERT_EQ(Write(folder_ / "in.bin", 20, 9, px, {}, 100), 0u);
  const long end = end_position_;
  FILE *f = std::fopen((folder_ / "in.bin").c_str(), "ab");
  std::fputs("TAIL", f);
  std::fclose(f);
  EXPECT_EQ(ToolText("dd if='" + folder_ / "in.bin" + "' of='" + folder_ / "cut.jpg" + "' bs=1 skip=100 status=none"), "");
  const Bytes djpeg = Djpeg(folder_ / "cut.jpg");
  ASSERT_FALSE(djpeg.empty());
  long after = 0;
  const KtImage *im = Read(folder_ / "in.bin", 100, &after);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(ImagePixels(im), djpeg);
  EXPECT_EQ(after, end);  // just past the end marker, before the tail
  // A stream that ends its file leaves it at its end, as a seek there would:
  // no end-of-file mark (a later write or read starts cleanly).
  ASSERT_EQ(Write(folder_ / "end.bin", 20, 9, px, {}, 100), 0u);
  FILE *g = std::fopen((folder_ / "end.bin").c_str(), "rb");
  ASSERT_NE(g, nullptr);
  std::fseek(g, 100, SEEK_SET);
  KtImage *read = KiImageReadFromFile(g, (folder_ / "end.bin").c_str());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ImagePixels(read), djpeg);
  EXPECT_EQ(std::ftell(g), end_position_);
  EXPECT_FALSE(std::feof(g));
  EXPECT_EQ(std::fgetc(g), EOF);
  std::fclose(g);
  KiImageDestroy(read);
}

TEST_F(JpegFileTest, GreyAndCmykFilesReadAsRgb) {
  Bytes ppm{'P', '6', ' ', '8', ' ', '4', ' ', '2', '5', '5', '\n'};
  const Bytes px = PatternRgb(8, 4);
  ppm.insert(ppm.end(), px.begin(), px.end());
  PutFile(folder_ / "p.ppm", ppm);
  ASSERT_EQ(ToolText("cjpeg -grayscale -outfile '" + folder_ / "g.jpg" + "' '" + folder_ / "p.ppm" + "'"), "");
  const Bytes grey = Djpeg(folder_ / "g.jpg", true);
  const KtImage *im = Read(folder_ / "g.jpg");
  ASSERT_NE(im, nullptr);
  const Bytes got = ImagePixels(im);
  ASSERT_EQ(got.size(), grey.size() * 3);
  for (size_t i = 0; i < grey.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(got[i * 3 + size_t(c)], grey[i]) << i;
  // PIL writes CMYK (Adobe, inverted) and gives back its components.
  const std::string cmyk = ToolText(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.new('CMYK', (6, 3)); "
      "im.putdata([(x * 40, y * 90, (x * y * 30) % 256, 60 + x * 20) for y in range(3) for x in range(6)]); "
      "im.save('" + folder_ / "c.jpg" + "', quality=100); sys.stdout.buffer.write(Image.open('" + folder_ / "c.jpg" +
      "').tobytes())\"");
  ASSERT_EQ(cmyk.size(), 6u * 3 * 4) << cmyk;
  im = Read(folder_ / "c.jpg");
  ASSERT_NE(im, nullptr);
  Bytes want;
  for (size_t i = 0; i < cmyk.size(); i += 4) {
    const int k = 255 - KtNat8(cmyk[i + 3]);
    for (int c = 0; c < 3; ++c) want.push_back(KtNat8(((255 - KtNat8(cmyk[i + size_t(c)])) * k + 127) / 255));
  }
  EXPECT_EQ(ImagePixels(im), want);
}

TEST_F(JpegFileTest, ControlsAndSides) {
  Control(KI_CONTROL_JPEG_QUALITY, kv_cell_nat32(150));
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_JPEG_QUALITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 100u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_JPEG_SMOOTHING, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KI_JPEG_DRIVER_CAPABILITY);
  const Bytes row(3 * 4, 7);
  EXPECT_EQ(Write(folder_ / "wide.jpg", 65536, 1, row), KI_STATUS_JPEG_WRITE_REFUSED);
  // 65535 passes our check; the library's own limit is 65500.
  const KtStatus s = Write(folder_ / "edge.jpg", 65535, 1, Bytes(65535 * 3, 9));
  EXPECT_NE(s, KI_STATUS_JPEG_WRITE_REFUSED);
  EXPECT_TRUE(KI_FAILED(s));
  EXPECT_FALSE(DiagnosticLog::Numbered(793).empty());
  // A title past what a marker holds is cut, not fatal.
  const std::string long_title(70000, 't');
  KtData title = kv_cell_string(long_title.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_TITLE, &title), 0u);
  ASSERT_EQ(Write(folder_ / "long.jpg", 4, 1, row), 0u);
  EXPECT_EQ(ToolText("rdjpgcom '" + folder_ / "long.jpg" + "'").size(), 65533u + 1);
}

TEST_F(JpegFileTest, DamagedFilesGiveAStatusQuietly) {
  ASSERT_EQ(Write(folder_ / "whole.jpg", 64, 48, PatternRgb(64, 48)), 0u);
  const Bytes whole = FileBytes(folder_ / "whole.jpg");
  testing::internal::CaptureStderr();
  for (size_t n = 1; n + 2 < whole.size(); n += 97) {
    PutFile(folder_ / "cut.jpg", Bytes(whole.begin(), whole.begin() + long(n)));
    EXPECT_EQ(Read(folder_ / "cut.jpg"), nullptr) << n;
  }
  DiagnosticLog::Clear();
  PutFile(folder_ / "not.jpg", Bytes{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'});
  EXPECT_EQ(Read(folder_ / "not.jpg"), nullptr);
  EXPECT_TRUE(DiagnosticLog::Numbered(793).empty());  // the input test is quiet
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velum_test
