// The session layer's images: nearest-neighbour resizing, brightening and
// blending checked against numpy (/usr/bin/python3) on the same random
// pixels, with float32 arithmetic in the same order; the documented
// examples as closed forms; sources of another size or depth refused
// with the pixels untouched; a PNG written by PIL read back; and the
// empty, zero-size and same-size cases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ki/image.h"
#include "support/numpy_script.h"
#include "support/vl_fixture.h"
#include "velum/vl_image.h"

namespace velum_test {
namespace {

using Bytes = std::vector<unsigned char>;

// A 24-bit image of the given pixels (row by row, three bytes each).
velum::Image *Make(unsigned w, unsigned h, const Bytes &rgb) {
  // The caller owns the returned image and deletes it. A failed creation is reported with EXPECT
  // because ASSERT needs a function that returns void.
  velum::Image *img = new velum::Image;
  EXPECT_EQ(img->CreateImage(w, h, 24), VL_OK);
  auto *data = static_cast<unsigned char *>(img->GetImageData(nullptr));
  // Rows in the image may be longer than w * 3 bytes, so each one is copied to its own offset. One
  // memcpy of the whole buffer would slant the picture wherever rows are padded. rgb must hold w *
  // h * 3 bytes.
  const KtNat32 row = KiImageGetRowOffset(img->GetImage());
  for (unsigned y = 0; y < h; ++y) std::memcpy(data + y * row, rgb.data() + y * w * 3, w * 3);
  return img;
}

// The inverse of Make: rows are joined without their padding, so the result compares directly with
// a packed array. It counts three bytes to a pixel, so the image must be 24-bit by the time it is
// called.
Bytes Pixels(velum::Image *img) {
  Bytes out;
  auto *data = static_cast<unsigned char *>(img->GetImageData(nullptr));
  const KtNat32 row = KiImageGetRowOffset(img->GetImage());
  for (unsigned y = 0; y < img->GetImageHeight(); ++y)
    out.insert(out.end(), data + y * row, data + y * row + img->GetImageWidth() * 3);
  return out;
}

Bytes Random(size_t n, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing case fails again with
  // the same pixels.
  std::mt19937 g(seed);
  Bytes out(n);
  for (auto &b : out) b = static_cast<unsigned char>(g() & 0xFF);
  return out;
}

using ImageTest = SessionLayerTest;

TEST_F(ImageTest, ReSizeTakesTheSourcePixelAtTheFlooredScaledPosition) {
  if (!HaveNumpy()) GTEST_SKIP() << "no numpy";
  struct Case {
    unsigned W, H, w, h;
  } cases[] = {{4, 4, 2, 2}, {5, 3, 7, 4}, {7, 5, 3, 9}, {1, 1, 3, 2}, {6, 4, 6, 1}, {3, 7, 11, 7}};
  // Source column for target x is floor(x * W / w), and rows work the same way. For 5x3 to 7x4 the
  // columns are 0,0,1,2,2,3,4 and the rows 0,0,1,2. The cases cover shrinking, growing, a single
  // pixel and a change along one axis only.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " -> " << c.w << "x" << c.h);
    const Bytes src = Random(c.W * c.H * 3, c.W * 31 + c.h);
    velum::Image *img = Make(c.W, c.H, src);
    ASSERT_EQ(img->ReSize(c.w, c.h), VL_OK);
    EXPECT_EQ(img->GetImageDepth(), 24u);
    Numpy np;
    np.Put("src", src);
    std::ostringstream s;
    // Rows are picked first and columns second. Indexing with both arrays at once would pair them
    // element by element instead of forming the grid.
    s << "src = np.fromfile(F + '/src', np.uint8).reshape(" << c.H << ", " << c.W << ", 3)\n"
      << "j = (np.arange(" << c.h << ") * " << c.H << ") // " << c.h << "\n"
      << "i = (np.arange(" << c.w << ") * " << c.W << ") // " << c.w << "\n"
      << "src[j][:, i].tofile(F + '/out')\n";
    const Bytes expected = np.Run(s.str());
    ASSERT_EQ(expected.size(), size_t(c.w * c.h * 3));
    EXPECT_EQ(Pixels(img), expected);
    delete img;
  }
}

TEST_F(ImageTest, ReSizeEdges) {
  // The Part's example: 4x4 to 2x2 takes (0,0), (2,0), (0,2), (2,2).
  Bytes src(4 * 4 * 3);
  // Each pixel's first channel holds its own index, y * 4 + x, so a resized pixel tells where it
  // came from.
  for (unsigned p = 0; p < 16; ++p) src[p * 3] = static_cast<unsigned char>(p);
  velum::Image *img = Make(4, 4, src);
  KtImage *held = img->GetImage();
  EXPECT_EQ(img->ReSize(4, 4), VL_OK);
  EXPECT_EQ(img->GetImage(), held);  // the same size keeps the image
  // A zero size has to fail before the held image is let go; the pointer check that follows relies
  // on it.
  EXPECT_EQ(img->ReSize(0, 0), VL_FAIL);
  EXPECT_EQ(img->GetImage(), held);
  ASSERT_EQ(img->ReSize(2, 2), VL_OK);
  const Bytes out = Pixels(img);
  // Offsets 0, 3, 6 and 9 are the first channels of the four pixels. Source (0,2) has index 2 * 4
  // + 0 = 8 and (2,2) has 10.
  EXPECT_EQ((Bytes{out[0], out[3], out[6], out[9]}), (Bytes{0, 2, 8, 10}));
  delete img;
  velum::Image empty;
  EXPECT_EQ(empty.ReSize(2, 2), VL_FAIL);
  // An 8-bit source fills the first channel only.
  velum::Image grey;
  ASSERT_EQ(grey.CreateImage(2, 1, 8), VL_OK);
  auto *g = static_cast<unsigned char *>(grey.GetImageData(nullptr));
  g[0] = 40;
  g[1] = 200;
  ASSERT_EQ(grey.ReSize(4, 1), VL_OK);
  // Going from 2 to 4 columns, floor(x * 2 / 4) gives 0,0,1,1, so each grey value appears twice,
  // with zeros in the second and third channels.
  EXPECT_EQ(Pixels(&grey), (Bytes{40, 0, 0, 40, 0, 0, 200, 0, 0, 200, 0, 0}));
  // A 32-bit source loses its fourth byte.
  const int was = KvImageEnable32BPP(1);
  velum::Image wide;
  ASSERT_EQ(wide.CreateImage(1, 1, 32), VL_OK);
  // Makes sure a fourth byte really exists; with a 24-bit image the check below would prove
  // nothing about dropping it.
  ASSERT_EQ(wide.GetImageDepth(), 32u);
  auto *w = static_cast<unsigned char *>(wide.GetImageData(nullptr));
  w[0] = 1, w[1] = 2, w[2] = 3, w[3] = 4;
  ASSERT_EQ(wide.ReSize(2, 1), VL_OK);
  EXPECT_EQ(wide.GetImageDepth(), 24u);
  EXPECT_EQ(Pixels(&wide), (Bytes{1, 2, 3, 1, 2, 3}));
  // Hands back the value the first call returned, so the switch made for this case does not carry
  // over into later tests.
  KvImageEnable32BPP(was);
}

TEST_F(ImageTest, ScaleAndAddMatchNumpyAndAnswerInvalidAsAlways) {
  if (!HaveNumpy()) GTEST_SKIP() << "no numpy";
  const unsigned w = 9, h = 5;
  const Bytes a = Random(w * h * 3, 1), b = Random(w * h * 3, 2), blend = Random(w * h * 3, 3);
  // The factors reach both clamps and the truncation: 200 * 1.7 = 340 is held at 255, 201 * 0.5 =
  // 100.5 becomes 100, and a factor of -1 gives 0 throughout.
  for (float factor : {2.0f, 0.5f, 1.7f, 0.0f, -1.0f, 0.3333f}) {
    SCOPED_TRACE(factor);
    velum::Image *img = Make(w, h, a);
    // VL_INVALID is the answer even when the pixels have been scaled, so only the pixel comparison
    // shows that the work was done.
    EXPECT_EQ(img->ScaleImage(factor), VL_INVALID);
    Numpy np;
    np.Put("a", a);
    std::ostringstream s;
    // Nine significant digits bring any float back exactly, so numpy multiplies by the very factor
    // the image was given.
    s.precision(9);
    // Negative products are raised to 0 before the cast, since converting a negative float to
    // uint8 has no dependable result.
    s << "a = np.fromfile(F + '/a', np.uint8).astype(np.float32)\n"
      << "v = np.minimum(np.float32(255), a * np.float32(" << factor << "))\n"
      << "np.trunc(np.maximum(v, 0)).astype(np.uint8).tofile(F + '/out')\n";
    EXPECT_EQ(Pixels(img), np.Run(s.str()));
    delete img;
  }
  for (int with_blend : {0, 1}) {
    SCOPED_TRACE(with_blend ? "blend image" : "blend factor 0.6");
    velum::Image *img = Make(w, h, a), *other = Make(w, h, b), *weights = Make(w, h, blend);
    // 0.6 is passed in both rounds, but with a blend image the expected sum leaves it out: the
    // weights replace the factor, channel by channel.
    EXPECT_EQ(img->AddImage(other, with_blend ? weights : nullptr, 0.6f), VL_INVALID);
    Numpy np;
    np.Put("a", a);
    np.Put("b", b);
    np.Put("w", blend);
    std::ostringstream s;
    // The product is taken before the division by 255, because another order may round differently
    // and truncation can turn that into a whole step. No lower clamp is needed, as no term is
    // negative.
    s << "a = np.fromfile(F + '/a', np.uint8).astype(np.float32)\n"
      << "b = np.fromfile(F + '/b', np.uint8).astype(np.float32)\n"
      << "w = np.fromfile(F + '/w', np.uint8).astype(np.float32)\n"
      << "add = " << (with_blend ? "b * w / np.float32(255)" : "b * np.float32(0.6)") << "\n"
      << "v = np.minimum(np.float32(255), a + add)\n"
      << "np.trunc(v).astype(np.uint8).tofile(F + '/out')\n";
    EXPECT_EQ(Pixels(img), np.Run(s.str()));
    delete img;
    delete other;
    delete weights;
  }
}

TEST_F(ImageTest, ThePartsExamplesOfScaleAndAdd) {
  velum::Image *img = Make(1, 1, {100, 200, 30});
  EXPECT_EQ(img->ScaleImage(2.0f), VL_INVALID);
  EXPECT_EQ(Pixels(img), (Bytes{200, 255, 60}));
  delete img;
  img = Make(1, 1, {100, 100, 100});
  velum::Image *other = Make(1, 1, {100, 255, 10});
  EXPECT_EQ(img->AddImage(other, nullptr, 0.5f), VL_INVALID);
  // 100 + 255 * 0.5 = 227.5 is cut to 227, not rounded up.
  EXPECT_EQ(Pixels(img), (Bytes{150, 227, 105}));
  velum::Image *full = Make(1, 1, {255, 0, 255});
  EXPECT_EQ(img->AddImage(other, full, 0.0f), VL_INVALID);
  // Starts from the 150, 227, 105 left by the previous call. The factor of 0 would add nothing, so
  // the gains of 100 and 10 come from the blend image alone.
  EXPECT_EQ(Pixels(img), (Bytes{250, 227, 115}));  // 255: all of it; 0: nothing
  delete img;
  delete other;
  delete full;
}

TEST_F(ImageTest, SourcesOfAnotherSizeOrDepthAreRefusedAndNothingChanges) {
  const Bytes a = Random(4 * 3 * 3, 5);
  velum::Image *img = Make(4, 3, a);
  velum::Image *small = Make(2, 3, Random(2 * 3 * 3, 6));
  velum::Image *same = Make(4, 3, Random(4 * 3 * 3, 7));
  velum::Image grey, empty;
  ASSERT_EQ(grey.CreateImage(4, 3, 8), VL_OK);
  // Each call breaks one condition: small differs in width only, then serves as the blend image
  // beside a valid source, and grey has the right size but the wrong depth.
  EXPECT_EQ(img->AddImage(small, nullptr, 1.0f), VL_INVALID);
  EXPECT_EQ(img->AddImage(same, small, 1.0f), VL_INVALID);
  EXPECT_EQ(img->AddImage(&grey, nullptr, 1.0f), VL_INVALID);
  EXPECT_EQ(img->AddImage(nullptr, nullptr, 1.0f), VL_INVALID);
  EXPECT_EQ(img->AddImage(&empty, nullptr, 1.0f), VL_INVALID);
  EXPECT_EQ(img->CreateImage(small, 1), VL_INVALID);
  EXPECT_EQ(img->CreateImage(&grey, 1), VL_INVALID);
  EXPECT_EQ(grey.ScaleImage(2.0f), VL_INVALID);
  // A successful call answers VL_INVALID too, so the unchanged pixels are the real proof of
  // refusal.
  EXPECT_EQ(Pixels(img), a);
  // The copy of a same-sized image copies its pixels (and answers as always).
  EXPECT_EQ(img->CreateImage(same, 1), VL_INVALID);
  EXPECT_EQ(Pixels(img), Pixels(same));
  delete img;
  delete small;
  delete same;
}

TEST_F(ImageTest, MakingDuplicatingAndReading) {
  velum::Image img;
  EXPECT_EQ(img.GetImageData(nullptr), nullptr);
  EXPECT_EQ(img.GetImageWidth(), 0u);
  void *name = nullptr;
  EXPECT_EQ(img.GetFilename(name), VL_FAIL);
  ASSERT_EQ(img.CreateImage(3, 2, 24), VL_OK);
  unsigned depth = 0;
  // A new image starts out black: 3 * 2 pixels of three bytes make 18 zeros.
  EXPECT_EQ(Pixels(&img), Bytes(18, 0));
  EXPECT_NE(img.GetImageData(&depth), nullptr);
  EXPECT_EQ(depth, 24u);
  EXPECT_EQ(img.CreateImage(0, 10, 24), VL_INVALID);  // and the held one is gone
  EXPECT_EQ(img.GetImage(), nullptr);
  velum::Image *src = Make(2, 2, Random(12, 9));
  // With 0 as second argument the image takes a duplicate of its own, whatever size it held
  // before; with 1, as in the test above, the sizes must match.
  ASSERT_EQ(img.CreateImage(src, 0), VL_OK);
  EXPECT_NE(img.GetImage(), src->GetImage());
  EXPECT_EQ(Pixels(&img), Pixels(src));
  // Unlike the zero-size call, a null source leaves the held image in place, which the next two
  // lines depend on.
  EXPECT_EQ(img.CreateImage(nullptr, 0), VL_INVALID);
  img.SetImage(img.GetImage());  // the same image stays held
  EXPECT_EQ(Pixels(&img), Pixels(src));
  delete src;

  EXPECT_EQ(img.ReadImage(const_cast<char *>("/nonexistent/none.png")), VL_FAIL);
  // A failed read also drops the image held before it.
  EXPECT_EQ(img.GetImage(), nullptr);
  // Placed after the checks that need no Python, so those still run where PIL is absent.
  if (std::system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no PIL";
  Numpy np;
  const std::string png = np.folder() + "/pil.png";
  const std::string script = "/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (3, 2)); "
                             "im.putdata([(255,0,0),(0,255,0),(0,0,255),(10,20,30),(40,50,60),(70,80,90)]); "
                             "im.save('" + png + "')\"";
  ASSERT_EQ(std::system(script.c_str()), 0);
  ASSERT_EQ(img.ReadImage(const_cast<char *>(png.c_str())), VL_OK);
  EXPECT_EQ(img.GetImageWidth(), 3u);
  EXPECT_EQ(img.GetImageHeight(), 2u);
  EXPECT_EQ(img.GetImageDepth(), 24u);
  // Six different colours in reading order would expose swapped channels as well as rows stored
  // bottom up.
  EXPECT_EQ(Pixels(&img), (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  ASSERT_EQ(img.GetFilename(name), VL_OK);
  EXPECT_NE(std::string(static_cast<char *>(name)).find("pil.png"), std::string::npos);
}

}  // namespace
}  // namespace velum_test
