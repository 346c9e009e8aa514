// The post-process benchmarks' image: one RGB float picture in a screen
// buffer and as an OpenCV matrix (a peer only), and one list run of a
// shader over it. Included by the post-process benchmarks.
#ifndef VELUM_BENCH_POSTPROCESS_IMAGE_H
#define VELUM_BENCH_POSTPROCESS_IMAGE_H

#include <opencv2/core.hpp>

#include "bench_support.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"

namespace velum_bench {

// One image in a screen buffer and as an OpenCV matrix; scale 1, 4, 16:
// 1024 x 512, 2048 x 1024, 4096 x 2048.
struct PostprocessImage {
  explicit PostprocessImage(int scale) : width(1024 * (scale >= 16 ? 4 : scale >= 4 ? 2 : 1)), height(width / 2) {
    mat.create(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) mat.at<cv::Vec3f>(y, x) = cv::Vec3f(float(x % 97) / 97, float(y % 89) / 89, 0.5f);
    out.create(height, width, CV_32FC3);
    buffer = KiScreenBufferCreate();
    KtNat32 size[2] = {KtNat32(width), KtNat32(height)};
    KtData cell{};
    cell.type = KI_TYPE_NAT32_PTR;
    cell.value.ptr = size;
    ok = buffer && KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell) == 0 &&
         KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB) == 0;
    for (int y = 0; ok && y < height; ++y) ok = KiScreenBufferSetScanRGBFloat(buffer, KtNat32(y), mat.ptr<float>(y)) == 0;
    source = KiScreenBufferCopy(buffer);
    ok = ok && source;
    work = double(width) * height;
  }
  ~PostprocessImage() {
    KiScreenBufferSet(nullptr);
    if (source) KiScreenBufferDestroy(source);
    if (buffer) KiScreenBufferDestroy(buffer);
  }
  int width, height;
  cv::Mat mat, out;
  KtScreenBuffer buffer = nullptr, source = nullptr;
  bool ok = false;
  double work = 1;
};

// One list run of a shader over the image.
inline void RunList(benchmark::State &state, PostprocessImage &im, const char *name, KtShader shader = nullptr) {
  if (!im.ok) return state.SkipWithError("no image");
  KtShader s = shader ? shader : KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
  KtShaderRef list = s ? KiShaderReferenceCreate(s) : nullptr;
  if (!list || KiPostprocessListSet(list) != 0 || KiScreenBufferSet(im.buffer) != 0) {
    state.SkipWithError("no list");
  } else {
    for (auto _ : state)
      if (KiExecute(KI_EXECUTE_POSTPROCESS) != 0) state.SkipWithError("run failed");
  }
  KiPostprocessListSet(nullptr);
  KiShaderReferenceDestroy(list, 0);
  if (s && !shader) KiShaderDestroy(s);
}

}  // namespace velum_bench

#endif
