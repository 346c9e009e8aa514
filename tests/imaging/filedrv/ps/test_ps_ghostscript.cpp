// The PostScript driver's documents read back by Ghostscript: an EPS
// raster's pixels, its bounding box, page documents on A4 and Letter, and
// circles, ellipses and arcs against the image driver's own rasteriser.
#include <cmath>
#include <cstdlib>
#include <string>

#include "ps_fixture.h"

namespace velum_test {
namespace {

class PsGhostscriptTest : public PsTest {
 protected:
  void SetUp() override {
    PsTest::SetUp();
    ASSERT_EQ(std::system("gs --version >/dev/null 2>&1"), 0) << "Ghostscript (scripts/install-deps.sh) is needed";
  }
  // The mask of pixels darker than mid-grey.
  static std::vector<bool> Dark(const Bytes &rgb) {
    std::vector<bool> m(rgb.size() / 3);
    for (size_t i = 0; i < m.size(); ++i) m[i] = rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2] < 3 * 128;
    return m;
  }
  // The same primitive drawn by "kidrvimg" into a w x h image (black on
  // white), top row first as Ghostscript writes it.
  std::vector<bool> InMemory(KtNat32 w, KtNat32 h, KtNat32 kind, const void *data) {
    KtImage *im = KiImageCreate();
    im->Width = w, im->Height = h;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    KtDriver img = KiDriverFindFromName("kidrvimg");
    KiDriverDisplayBegin(img);
    KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im);
    EXPECT_EQ(KiDriverSetControl(img, KI_CONTROL_DRIVER_IMAGE, &target), 0u);
    const KtNat8 white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    KiDriverImageBegin(img, 0, w - 1, 0, h - 1);
    KiDriverBGColourRGBNat8(img, white);
    KiDriverClear(img);
    KiDriverColourRGBNat8(img, black);
    EXPECT_EQ(KiDriverImagePrimitive(img, kind, 0, data), 0u);
    KiDriverImageEnd(img);
    KiDriverDisplayEnd(img);
    Bytes rgb;
    for (KtNat32 y = 0; y < h; ++y) {
      const auto *row = static_cast<const unsigned char *>(im->Data) + size_t{y} * im->RowOffset;
      rgb.insert(rgb.end(), row, row + size_t{w} * 3);
    }
    KiImageDestroy(im);
    return Dark(rgb);
  }
  // The shape in an EPS of the same size, rendered by Ghostscript.
  std::vector<bool> Rendered(const std::string &name, KtNat32 w, KtNat32 h, KtNat32 kind, const void *data) {
    Encapsulated(true);
    Module(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_TRUE));
    Write(name, w, h, [&] {
      KiDriverLineThickness(driver_, 1.0f);
      EXPECT_EQ(KiDriverImagePrimitive(driver_, kind, 0, data), 0u);
    });
    const Raster r = Render(name);
    EXPECT_EQ(r.width, int(w));
    EXPECT_EQ(r.height, int(h));
    return Dark(r.rgb);
  }
};

double Iou(const std::vector<bool> &a, const std::vector<bool> &b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) both += a[i] && b[i], either += a[i] || b[i];
  return either ? double(both) / double(either) : 0;
}
// The share of a's pixels with a pixel of b within one step (outlines of
// one pixel may fall a step apart between two rasterisers).
double Near(const std::vector<bool> &a, const std::vector<bool> &b, int w, int h) {
  size_t on = 0, near = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!a[size_t(y * w + x)]) continue;
      ++on;
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int u = x + dx, v = y + dy;
          found = u >= 0 && v >= 0 && u < w && v < h && b[size_t(v * w + u)];
        }
      near += found;
    }
  return on ? double(near) / double(on) : 0;
}

TEST_F(PsGhostscriptTest, EncapsulatedGradientRendersItsPixels) {
  Encapsulated(true);
  const KtNat32 w = 64, h = 48;
  Bytes px(size_t{w} * h * 3);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      unsigned char *p = &px[(size_t{y} * w + x) * 3];
      p[0] = static_cast<unsigned char>(x * 4), p[1] = static_cast<unsigned char>(y * 5), p[2] = static_cast<unsigned char>(255 - x * 2);
    }
  WriteRaster("gradient.eps", w, h, px);
  std::string said;
  const Raster r = Render("gradient.eps", &said);
  EXPECT_EQ(said, "");
  ASSERT_EQ(r.width, int(w));
  ASSERT_EQ(r.height, int(h));
  ASSERT_EQ(r.rgb.size(), px.size());
  double total = 0;
  int worst = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    const int d = std::abs(int(r.rgb[i]) - int(px[i]));
    total += d, worst = std::max(worst, d);
  }
  EXPECT_LE(total / double(px.size()), 2.0);
  EXPECT_LE(worst, 1);
  // What Ghostscript finds drawn lies inside the declared box (its exact
  // box: the integer one rounds outwards; a hundredth of a point is the
  // bbox device's own pixel).
  const std::string box = ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + (folder_ / "gradient.eps"));
  double x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  const size_t at = box.find("%%HiResBoundingBox:");
  ASSERT_NE(at, std::string::npos) << box;
  ASSERT_EQ(std::sscanf(box.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4);
  const std::string declared = ReadText(folder_ / "gradient.eps");
  EXPECT_NE(declared.find("%%BoundingBox: 0 0 64 48\n"), std::string::npos);
  EXPECT_GE(x0, 0);
  EXPECT_GE(y0, 0);
  EXPECT_LE(x1, w + 0.02);
  EXPECT_LE(y1, h + 0.02);
  EXPECT_GE(x1, w - 0.02);
  EXPECT_GE(y1, h - 0.02);
}

// A cleared EPS of vectors: the background and the lines stay inside the
// declared box, which Ghostscript's own box fills (the grey background
// paints it whole; the bbox device counts no white), with nothing painted
// on the host's page around it.
TEST_F(PsGhostscriptTest, ClearedEncapsulatedVectorsStayInTheirBox) {
  Encapsulated(true);
  Module(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_TRUE));
  const KtNat8 black[3] = {0, 0, 0}, grey[3] = {128, 128, 128}, white[3] = {255, 255, 255};
  KiDriverBGColourRGBNat8(driver_, grey);
  Write("lines.eps", 50, 30, [&] {
    KiDriverColourRGBNat8(driver_, black);
    const KtInt32 a[2] = {5, 5}, b[2] = {45, 25};
    KiDriverLine2(driver_, a, b);
  });
  const auto hires = [&](const std::string &name, double *box) {
    const std::string said = ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox " + (folder_ / name));
    const size_t at = said.find("%%HiResBoundingBox:");
    return at != std::string::npos &&
           std::sscanf(said.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &box[0], &box[1], &box[2], &box[3]) == 4;
  };
  double b[4];
  ASSERT_TRUE(hires("lines.eps", b));
  EXPECT_NEAR(b[0], 0, 0.02);
  EXPECT_NEAR(b[1], 0, 0.02);
  EXPECT_NEAR(b[2], 50, 0.02);
  EXPECT_NEAR(b[3], 30, 0.02);
  // On white the line alone, where the device's y runs down.
  KiDriverBGColourRGBNat8(driver_, white);
  Write("line.eps", 50, 30, [&] {
    KiDriverColourRGBNat8(driver_, black);
    const KtInt32 a[2] = {5, 5}, b[2] = {45, 25};
    KiDriverLine2(driver_, a, b);
  });
  ASSERT_TRUE(hires("line.eps", b));
  EXPECT_NEAR(b[0], 5, 0.5);
  EXPECT_NEAR(b[1], 5, 0.5);  // device y 25 is 5 up from the bottom of 30
  EXPECT_NEAR(b[2], 45, 0.5);
  EXPECT_NEAR(b[3], 25, 0.5);
}

// Page documents, fitted and sized, with a title banner: no error output
// on either paper, and ink on the page.
TEST_F(PsGhostscriptTest, PagesRenderOnA4AndLetter) {
  Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string("Page (test)"));
  const Bytes px(40 * 30 * 3, 60);
  WriteRaster("page.ps", 40, 30, px);
  for (const char *paper : {"a4", "letter"}) {
    SCOPED_TRACE(paper);
    const std::string out = folder_ / (std::string(paper) + ".ppm");
    const std::string said = ToolOutput(std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r18 -sPAPERSIZE=") + paper +
                                        " -sOutputFile=" + out + " " + (folder_ / "page.ps"));
    EXPECT_EQ(said, "");
    const Raster r = ReadPpm(out);
    ASSERT_FALSE(r.rgb.empty());
    size_t dark = 0;
    for (size_t i = 0; i < r.rgb.size(); i += 3) dark += r.rgb[i] < 100;
    // The grey image, rotated and fitted, covers a good part of the page.
    EXPECT_GT(double(dark) / double(r.rgb.size() / 3), 0.3);
  }
}

// A title that tries to end the comment and the string: the picture still renders.
TEST_F(PsGhostscriptTest, HostileTitleStillRenders) {
  Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string("\n%!\nquit ( ) \\"));
  Encapsulated(true);
  const Bytes px(8 * 8 * 3, 0);
  WriteRaster("hostile.eps", 8, 8, px);
  std::string said;
  const Raster r = Render("hostile.eps", &said);
  EXPECT_EQ(said, "");
  ASSERT_EQ(r.rgb.size(), px.size());
  for (unsigned char v : r.rgb) EXPECT_LE(v, 1);  // black, dithered up at most one step
  Encapsulated(false);
  WriteRaster("hostile.ps", 8, 8, px);
  EXPECT_EQ(ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + (folder_ / "hostile.ps")), "");
}

// Filled circle and ellipse cover the pixels the image driver fills; an
// arc's outline lies within a step of the image driver's.
TEST_F(PsGhostscriptTest, ShapesCoverTheImageDriversPixels) {
  // Large enough that the rasterisers' half-pixel difference (pixel
  // centres against pixel corners) stays under the 5 % the check allows.
  const KtNat32 w = 128, h = 96;
  const KtInt32 circle[3] = {60, 40, 30}, ellipse[4] = {64, 52, 48, 24};
  const KtFloat arc[6] = {64, 48, 40, 32, 30, 250};
  const KtInt32 *c1[1] = {circle}, *e1[1] = {ellipse};
  const KtInt32 *a1[1] = {reinterpret_cast<const KtInt32 *>(arc)};
  const KtImagePrimitiveData cd{c1, nullptr, nullptr, nullptr}, ed{e1, nullptr, nullptr, nullptr}, ad{a1, nullptr, nullptr, nullptr};
  EXPECT_GE(Iou(Rendered("circle.eps", w, h, KI_DRIVER_PRIMITIVE_FILLED_CIRCLE, &cd),
                InMemory(w, h, KI_DRIVER_PRIMITIVE_FILLED_CIRCLE, &cd)),
            0.95);
  EXPECT_GE(Iou(Rendered("ellipse.eps", w, h, KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE, &ed),
                InMemory(w, h, KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE, &ed)),
            0.95);
  const auto ps = Rendered("arc.eps", w, h, KI_DRIVER_PRIMITIVE_ARC, &ad), mem = InMemory(w, h, KI_DRIVER_PRIMITIVE_ARC, &ad);
  EXPECT_GE(Near(ps, mem, int(w), int(h)), 0.95);
  EXPECT_GE(Near(mem, ps, int(w), int(h)), 0.95);
}

}  // namespace
}  // namespace velum_test
