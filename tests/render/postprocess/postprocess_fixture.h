// What the post-process module's tests share: the whole engine with the
// module up and the list run on the calling thread, screen buffers,
// shaders and lists made through the fixture and given back after each
// test, a buffer's colours read back, and the hex bytes a PNG of a float
// picture holds.
#ifndef VELUM_TEST_POSTPROCESS_FIXTURE_H
#define VELUM_TEST_POSTPROCESS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace postprocess_test {

class PostprocessFixture : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(KiModuleIsInitialised(KI_MODULE_POSTPROCESS, 0), KI_STATUS_OK);
    Threads(0);
  }
  void TearDown() override {
    KiPostprocessListSet(nullptr);
    KiScreenBufferSet(nullptr);
    for (KtScreenBuffer b : buffers_) KiScreenBufferDestroy(b);
    for (KtShaderRef l : lists_) KiShaderReferenceDestroy(l, 0);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  static void Threads(KtInt32 n) {
    KtData cell = kv_cell_int32(n);
    KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell);
  }
  // A buffer of the planes with these colours (none given: left as made).
  KtScreenBuffer Buffer(KtNat32 w, KtNat32 h, const std::vector<float> &rgb,
                        KtScreenBufferVal planes = KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA) {
    KtScreenBuffer b = KiScreenBufferCreate();
    KtNat32 size[2] = {w, h};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    EXPECT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    EXPECT_EQ(KiScreenBufferAllocateData(b, planes), 0u);
    for (KtNat32 y = 0; y < h && !rgb.empty(); ++y) EXPECT_EQ(KiScreenBufferSetScanRGBFloat(b, y, &rgb[size_t(y) * w * 3]), 0u);
    buffers_.push_back(b);
    return b;
  }
  // The colours, or with alpha the colours and alpha, row by row.
  static std::vector<float> Read(KtScreenBuffer b, KtNat32 w, KtNat32 h, bool alpha = false) {
    const size_t n = alpha ? 4 : 3;
    std::vector<float> out(size_t(w) * h * n);
    for (KtNat32 y = 0; y < h; ++y)
      EXPECT_EQ(alpha ? KiScreenBufferGetScanRGBAFloat(b, y, &out[size_t(y) * w * n])
                      : KiScreenBufferGetScanRGBFloat(b, y, &out[size_t(y) * w * n]),
                0u);
    return out;
  }
  KtShader Make(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  static void Set(KtShader s, const char *name, KtData v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static KtData Arg(KtShader s, const char *name) {
    KtData v{};
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  KtShaderRef List(std::vector<KtShader> shaders) {
    KtShaderRef l = KiShaderListCreate(KtInt32(shaders.size()), shaders.data());
    lists_.push_back(l);
    return l;
  }
  // The list run over b; the run's status.
  KtStatus Run(std::vector<KtShader> shaders, KtScreenBuffer b, KtNat32 id = KI_EXECUTE_POSTPROCESS_FULL) {
    EXPECT_EQ(KiScreenBufferSet(b), 0u);
    EXPECT_EQ(KiPostprocessListSet(List(std::move(shaders))), 0u);
    return KiExecute(id);
  }
  // The bytes the PNG driver writes for these colours, as lower-case hex.
  static std::string PngHex(const std::vector<float> &rgb) {
    std::string hex;
    for (size_t n = 0; n + 2 < rgb.size(); n += 3) {
      KtNat8 bytes[3];
      pixel_to_KvNat8(bytes, &rgb[n]);
      char six[7];
      std::snprintf(six, sizeof six, "%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
      hex += six;
    }
    return hex;
  }

  std::vector<KtScreenBuffer> buffers_;
  std::vector<KtShader> shaders_;
  std::vector<KtShaderRef> lists_;
};

}  // namespace postprocess_test

#endif
