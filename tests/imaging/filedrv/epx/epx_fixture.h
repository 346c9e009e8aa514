// The layered container driver's tests: an engine with the image-driver
// module, "kidrvtif" and "kidrvepx", layers written through the channel
// operations into a file, and the file's bytes, IFDs and layer blocks read
// back by hand from the format's tables, by libtiff and by its tools.
#ifndef VELUM_TESTS_EPX_FIXTURE_H
#define VELUM_TESTS_EPX_FIXTURE_H

#include <string>
#include <vector>

#include "imaging/filedrv/tiff/tiff_fixture.h"
#include "ki/epx_driver.h"
#include "ki/epx_ids.h"
#include "ki/image_driver_ext.h"
#include "ki/image_driver_ext.h"

namespace velum_test {

// One IFD entry as the file holds it.
struct IfdEntry {
  KtNat32 tag, type, count, value;
};
// The entries of the IFD at offset ifd, and its next-IFD field.
inline std::vector<IfdEntry> IfdAt(const Bytes &b, KtNat32 ifd, KtNat32 *next = nullptr) {
  std::vector<IfdEntry> out;
  const KtNat32 n = Le16(b, ifd);
  for (KtNat32 i = 0; i < n; ++i) {
    const size_t at = ifd + 2 + 12 * size_t{i};
    out.push_back({Le16(b, at), Le16(b, at + 2), Le32(b, at + 4), Le32(b, at + 8)});
  }
  if (next) *next = Le32(b, ifd + 2 + 12 * size_t{n});
  return out;
}
inline KtNat32 ValueOf(const std::vector<IfdEntry> &ifd, KtNat32 tag) {
  for (const IfdEntry &e : ifd)
    if (e.tag == tag) return e.value;
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}
// The IFD offsets of the chain, first to last.
inline std::vector<KtNat32> IfdChain(const Bytes &b) {
  std::vector<KtNat32> chain;
  for (KtNat32 at = Le32(b, 4); at && chain.size() < 8; IfdAt(b, at, &at)) chain.push_back(at);
  return chain;
}
inline double LeDouble(const Bytes &b, size_t at) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t{b.at(at + size_t(i))} << (8 * i);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The material list of n materials numbered from first (red = index,
// green = 255 - index, blue 7, names "m<index>"); nodes and names live in the vectors.
struct MaterialList {
  std::vector<KtOutputMaterialEntry> nodes;
  std::vector<std::string> names;
  MaterialList(KtNat32 n, KtNat32 first) : nodes(n), names(n) {
    for (KtNat32 i = 0; i < n; ++i) {
      names[i] = "m" + std::to_string(first + i);
      nodes[i] = {i + 1 < n ? &nodes[i + 1] : nullptr, KtNat16(first + i), KtNat8(first + i), KtNat8(255 - (first + i)),
                  7, names[i].data()};
    }
  }
  KtOutputMaterialEntry *head() { return nodes.empty() ? nullptr : nodes.data(); }
};

class EpxTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_TIFF, KI_MODULE_EPX}), 0u);
  }
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    unsetenv("KI_ARCH");
    unsetenv("USER");
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvepx");
    ASSERT_NE(driver_, nullptr);
    quiet_.emplace();
  }
  void TearDown() override {
    for (KtImage *im : images_) KiImageDestroy(im);
    if (file_) Close();
    quiet_.reset();
    EngineTest::TearDown();
  }

 public:  // the files' helpers take the fixture
  void Control(KtNat32 id, KtData cell) { ASSERT_EQ(KiDriverSetControl(driver_, id, &cell), 0u) << std::hex << id; }
  // A file to write, made the driver's stream after `lead` other bytes; display begin.
  void Open(const std::string &name, size_t lead = 0) {
    path_ = folder_ / name;
    file_ = std::fopen(path_.c_str(), "w+b");
    ASSERT_NE(file_, nullptr);
    for (size_t i = 0; i < lead; ++i) std::fputc(int(0xA0 + i % 16), file_);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, file_));
    ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  }
  // Display end, the stream closed; the file's bytes.
  Bytes Close() {
    EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    std::fclose(file_);
    file_ = nullptr;
    return ReadBytes(path_);
  }
  KtStatus Begin(KtNat32 layer, KtNat32 w, KtNat32 h, void *constant, KtDriverChannelHandle **handle, KtInt32 y0 = 0) {
    const KtDriverChannelDesc d{0, KtInt32(w) - 1, y0, y0 + KtInt32(h) - 1, 1, layer, constant};
    return KiDriverImageBeginExt(driver_, &d, handle);
  }
  KtStatus Row(KtDriverChannelHandle *h, KtInt32 y, KtNat32 w, const void *data) {
    return KiDriverImageExt(driver_, h, 0, y, w, 1, data);
  }
  KtStatus End(KtDriverChannelHandle *h) { return KiDriverImageEndExt(driver_, h); }
  // The image the engine's reader makes of the file (null when refused).
  KtImage *Read() {
    FILE *f = std::fopen(path_.c_str(), "rb");
    if (!f) return nullptr;
    KtImage *im = KiImageReadFromFile(f, path_.c_str());
    std::fclose(f);
    if (im) images_.push_back(im);
    return im;
  }

  KtDriver driver_ = nullptr;
  FILE *file_ = nullptr;
  std::string path_;
  std::vector<KtImage *> images_;
  std::optional<DiagnosticRecorder> quiet_;
  ScratchFolder folder_;
};

// The depth and material values of a w x h layer: distinct per pixel.
inline std::vector<KtNat32> DepthValues(KtNat32 w, KtNat32 h) {
  std::vector<KtNat32> v(size_t{w} * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = KtNat32(0x01020304u * (i + 1));
  return v;
}

// libtiff's view of every IFD: width, height, bits, samples and the raw
// scan lines of each.
struct LibtiffLayer {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0;
  Bytes pixels;
};
inline std::vector<LibtiffLayer> LibtiffLayers(const std::string &path) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  std::vector<LibtiffLayer> out;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return out;
  do {
    LibtiffLayer l;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    const tmsize_t line = TIFFScanlineSize(t);
    l.pixels.resize(size_t(line) * l.height);
    for (uint32_t y = 0; y < l.height; ++y)
      if (TIFFReadScanline(t, &l.pixels[size_t(line) * y], y, 0) < 0) l.pixels.clear();
    out.push_back(std::move(l));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return out;
}

}  // namespace velum_test

#endif
