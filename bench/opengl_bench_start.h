// The OpenGL benchmarks' start: a run without a headless GL context says
// it is skipped; otherwise the engine renders through the in-memory image
// driver, into an image of the benchmark's size.
#pragma once

#include <cstdio>

#include "bench_support.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "support/gl_support.h"

namespace velum_bench {

// True (after saying so under the benchmark's name) when no GL context can be had.
inline bool OpenGLMissing(const char *name) {
  if (velum_test::GlContextMissing().empty()) return false;
  std::printf("%s: %s: skipped\n", name, velum_test::GlContextMissing().c_str());
  return true;
}

// The image driver and OpenGL started; false when either fails.
inline bool OpenGLStarted(const Engine &engine) {
  return engine.ok() && KiDriverSet(KiDriverFindFromName("kidrvimg")) == 0 && KiOpenGLInitialise() == 0;
}

// A new image of the size that the image driver renders into; null when it cannot be had.
inline KtImage *OpenGLTargetImage(KtNat32 width, KtNat32 height) {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = width, image->Height = height;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = image;
  return KiImageAllocateData(image) == 0 && KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell) == 0 ? image : nullptr;
}

}  // namespace velum_bench
