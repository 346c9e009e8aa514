/*
** High-dynamic-range image files for the tests of the float file drivers
** (OpenEXR, Radiance): float patterns, a whole image written through a
** driver as float scan lines, the engine reader's image of a file and its
** pixels as floats, file bytes, and an outside tool's output. Tests only.
*/
#ifndef VELUM_TEST_FLOAT_IMAGE_SUPPORT_H
#define VELUM_TEST_FLOAT_IMAGE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace velum_test {

using Floats = std::vector<float>;
using Bytes = std::vector<unsigned char>;

// w x h RGB floats, rows top first: a ramp over several octaves, each
// channel its own, so a misplaced row, column or channel shows.
inline Floats FloatRamp(KtNat32 w, KtNat32 h, float scale = 1.0f) {
  Floats p(size_t(w) * h * 3);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      float *q = &p[(size_t(y) * w + x) * 3];
      q[0] = scale * (0.01f + 0.37f * float(x) + 0.05f * float(y));
      q[1] = scale * (0.5f + 0.003f * float(y * w + x));
      q[2] = scale * float(1 + (x ^ y)) / 16.0f;
    }
  return p;
}

// The pixels written through the driver's float scan lines as rows
// y0..y0 + h - 1 into path; the OR of the statuses (image begin's alone
// when it fails).
inline KtStatus WriteFloatImage(KtDriver driver, const std::string &path, KtNat32 w, KtNat32 h, const Floats &pixels,
                                KtInt32 y0 = 0) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return KI_STATUS_FAIL;
  KtData file = kv_cell_pointer(KI_TYPE_GENERIC_PTR, f);
  KtStatus s = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &file);
  s |= KiDriverDisplayBegin(driver);
  const KtStatus begun = KiDriverImageBegin(driver, 0, w - 1, KtNat32(y0), KtNat32(y0 + KtInt32(h) - 1));
  for (KtNat32 y = 0; y < h && !begun; ++y)
    s |= KiDriverScanRGBFloat(driver, KtNat32(y0 + KtInt32(y)), &pixels[size_t(y) * w * 3]);
  if (!begun) s |= KiDriverImageEnd(driver);
  s |= KiDriverDisplayEnd(driver);
  file = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &file);
  std::fclose(f);
  return begun ? begun : s;
}

// The engine reader's image of the file (null when refused); the caller destroys it.
inline KtImage *ReadFloatImage(const std::string &path, const std::string &name) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  KtImage *im = KiImageReadFromFile(f, name.c_str());
  std::fclose(f);
  return im;
}

// A kind-3 image's pixels as RGB floats, rows top first.
inline Floats FloatsOf(const KtImage *im) {
  Floats out;
  if (!im || !im->Data || im->Format != KI_IMAGE_KIND_HDR) return out;
  for (KtNat32 y = 0; y < im->Height; ++y) {
    const auto *row = reinterpret_cast<const float *>(static_cast<const unsigned char *>(im->Data) + size_t(y) * im->RowOffset);
    out.insert(out.end(), row, row + size_t(im->Width) * 3);
  }
  return out;
}

inline Bytes FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void PutFileBytes(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// What a tool prints (both streams); *rc its exit status.
inline std::string ToolText(const std::string &command, int *rc = nullptr) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int code = pipe ? pclose(pipe) : -1;
  if (rc) *rc = code;
  return out;
}

// An image codec through the image module's table, as archives use it:
// the w x h float pixels compressed and decompressed again (empty when a
// step fails, its status in *status).
inline Floats CodecRoundTrip(KtNat32 codec, const Floats &p, KtNat32 w, KtNat32 h, KtStatus *status) {
  Floats out;
  KtImageCompressFunc compress = nullptr;
  KtImageDecompressFunc decompress = nullptr;
  *status = KiImageCodecGetCallBack(codec, &compress, &decompress);
  if (*status || !compress || !decompress) return out;
  KtImage *im = KiImageCreate();
  im->Width = w, im->Height = h, im->Format = KI_IMAGE_KIND_HDR;
  *status = KiImageSetDepth(im, 96) | KiImageAllocateData(im);
  if (!*status) {
    for (KtNat32 y = 0; y < h; ++y)
      std::memcpy(static_cast<unsigned char *>(im->Data) + size_t(y) * im->RowOffset, &p[size_t(y) * w * 3], w * 12);
    void *block = nullptr;
    KtNat32 size = 0;
    *status = compress(im, 0, &block, &size);
    KtImage *back = KiImageCreate();
    back->Width = w, back->Height = h;
    if (!*status) *status = decompress(block, size, back, 0);
    if (!*status) out = FloatsOf(back);
    KiImageDestroy(back);
    KiDeallocate(block);
  }
  KiImageDestroy(im);
  return out;
}

}  // namespace velum_test

#endif
