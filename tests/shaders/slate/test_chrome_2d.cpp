// The Slate "chrome 2D" reflectance: its shared table (the 20 x 20 key
// colours against glibc's srand48(0) / lrand48 draws bit for bit, the
// 40,000 colours against the blend the key grid gives each cell, the GPU
// padding, the engine's generator left where 400 draws leave it, one table
// for all instances and the same one rebuilt after the last unload);
// lookups at the pinned column and row; the factors, exponent and glossy
// bit of the uniforms; the scatter's request rule; and the GLSL text.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "ki/thread.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace slate_chrome_2d_test {
namespace {

constexpr float kPalette[10][3] = {{0.25f, 0.25f, 0.25f}, {0.9f, 0.9f, 0.9f}, {0.4f, 0.4f, 0.5f}, {0.9f, 0.9f, 1.0f},
                                   {0.5f, 0.6f, 0.6f},    {0.5f, 0.5f, 0.6f}, {1, 1, 1},          {1, 1, 1},
                                   {0.5f, 0.5f, 0.7f},    {0.15f, 0.15f, 0.26f}};

class Chrome2DTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  KtShader Make() {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "chrome 2D");
    EXPECT_NE(s, nullptr);
    if (s) made_.push_back(s);
    return s;
  }
  void Drop(KtShader s) {
    std::erase(made_, s);
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
  static const float *Table(KtShader s) {
    const auto *info = static_cast<const KtTextureInfo *>(KvShaderGetData(s)->uniforms[6].value.ptr);
    return info ? static_cast<const float *>(info->data) : nullptr;
  }
  static const float *At(const float *table, int row, int column) { return table + 3 * (row * 256 + column); }
  static void Set(KtShader s, const char *arg, float v) {
    KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  KtShaderGlobals *g = nullptr;

 private:
  std::vector<KtShader> made_;
};

TEST_F(Chrome2DTest, TheTableIsTheBlendOfKeysDrawnFromSeedZero) {
  KtShader s = Make();
  const float *table = Table(s);
  ASSERT_NE(table, nullptr);
  // The keys: glibc's generator from seed 0, the top 31 bits in single precision.
  srand48(0);
  int keys[20][20];
  for (auto &row : keys)
    for (int &k : row) k = static_cast<int>(float(lrand48()) * 4.656612873077393e-10f * 9.0f + 0.5f);
  const float next = float(lrand48()) * 4.656612873077393e-10f;
  EXPECT_EQ(KiRandomFloat(), next) << "the shared generator stands where the 400 draws leave it";
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c)
      for (int i = 0; i < 3; ++i) ASSERT_EQ(At(table, 10 * r, 10 * c)[i], kPalette[keys[r][c]][i]) << r << "," << c;
  // Each cell: the bilinear blend of its four keys (wrapping), the
  // fractions 0.1, 0.2, ... accumulated as sums of 0.1f.
  float frac[10] = {0};
  for (int k = 1; k < 10; ++k) frac[k] = frac[k - 1] + 0.1f;
  size_t differing = 0;
  for (int row = 0; row < 200; ++row)
    for (int column = 0; column < 200; ++column) {
      const int r = row / 10, c = column / 10, y = row % 10, x = column % 10;
      const float *A = kPalette[keys[r][c]], *B = kPalette[keys[(r + 1) % 20][c]],
                  *C = kPalette[keys[r][(c + 1) % 20]], *D = kPalette[keys[(r + 1) % 20][(c + 1) % 20]];
      for (int i = 0; i < 3; ++i) {
        float want;
        if (y == 0) {
          want = x == 0 ? A[i] : A[i] + (C[i] - A[i]) * frac[x];
        } else {
          const float L = A[i] + (B[i] - A[i]) * frac[y], R = C[i] + (D[i] - C[i]) * frac[y];
          want = x == 0 ? L : L + (R - L) * frac[x];
        }
        differing += At(table, row, column)[i] != want;
      }
    }
  EXPECT_EQ(differing, 0u) << "of 120000 components";
  size_t padding = 0;
  for (int row = 0; row < 256; ++row)
    for (int column = row < 200 ? 200 : 0; column < 256; ++column)
      for (int i = 0; i < 3; ++i) padding += At(table, row, column)[i] != 0;
  EXPECT_EQ(padding, 0u) << "black outside the 200 x 200";
}

TEST_F(Chrome2DTest, OneTableForAllInstancesTheSameAfterARebuild) {
  KtShader a = Make(), b = Make();
  ASSERT_NE(Table(a), nullptr);
  EXPECT_EQ(Table(a), Table(b)) << "shared";
  const float first = KiRandomFloat();
  KtShader c = Make();
  EXPECT_EQ(Table(c), Table(a));
  Drop(a);
  Drop(c);
  ASSERT_NE(Table(b), nullptr);
  const std::vector<float> before(Table(b), Table(b) + 3 * 256 * 256);
  EXPECT_EQ(before[0], Table(b)[0]) << "still there for the last instance";
  Drop(b);
  KiRandomInitialise(12345);
  KtShader d = Make();
  ASSERT_NE(Table(d), nullptr);
  EXPECT_EQ(std::vector<float>(Table(d), Table(d) + 3 * 256 * 256), before) << "rebuilt alike";
  EXPECT_EQ(KiRandomFloat(), first) << "the rebuild reseeded the shared generator";
}

TEST_F(Chrome2DTest, LookupsAtThePinnedColumnAndRow) {
  KtShader s = Make();
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor"}) Set(s, f, 0);
  Set(s, "chrome factor", 1);
  const float *table = Table(s);
  struct Case {
    const char *what;
    float I[3], N[3];
    int row, column;
  };
  const Case cases[] = {
      {"R.y = 0 reads column 0", {0.6f, 0, -0.8f}, {0, 0, 1}, int(std::acos(0.8f) * 31.830988f), 0},
      {"R.z = -1 reads row 100", {0, 0, -1}, {1, 0, 0}, 100, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 3; ++i) g->unitI[i] = c.I[i], g->N[i] = c.N[i], g->Co[i] = 0.5f;
    ASSERT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g->Co[i], At(table, c.row, c.column)[i]) << i;
  }
  // A chrome factor of 0 with every other factor 0: black.
  Set(s, "chrome factor", 0);
  for (int i = 0; i < 3; ++i) g->Co[i] = 0.5f;
  ASSERT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL), 0u);
  EXPECT_EQ(g->Co[0], 0.0f);
}

// Eight render threads each unloading and loading their own instance while
// the others do the same: the table is built and freed under its lock (TSan
// checks), every loaded instance reads a whole table and the last one
// standing still holds it.
class Chrome2DThreads : public Chrome2DTest {};

TEST_F(Chrome2DThreads, InstancesLoadAndUnloadConcurrently) {
  std::vector<KtShader> shaders;
  for (int i = 0; i < 8; ++i) shaders.push_back(Make());
  const std::vector<float> table(Table(shaders[0]), Table(shaders[0]) + 3 * 256 * 256);
  KtData load{}, unload{};
  ASSERT_EQ(KiShaderGetEntry(shaders[0], KI_SHADER_ENTRY_LOAD, &load), 0u);
  ASSERT_EQ(KiShaderGetEntry(shaders[0], KI_SHADER_ENTRY_UNLOAD, &unload), 0u);
  const auto load_fn = reinterpret_cast<KtShaderEntryFunc>(load.value.func);
  const auto unload_fn = reinterpret_cast<KtShaderEntryFunc>(unload.value.func);
  ASSERT_NE(load_fn, nullptr);
  ASSERT_NE(unload_fn, nullptr);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      KiThreadStarting();
      KtShaderData *d = KvShaderGetData(shaders[t]);
      for (int i = 0; i < 40; ++i) {
        unload_fn(d);
        load_fn(d);
        const float *now = Table(shaders[t]);
        if (!now || now[3 * (37 * 256 + 141)] != table[3 * (37 * 256 + 141)]) ++bad;
      }
      KiThreadStopping();
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  for (int i = 0; i < 7; ++i) Drop(shaders[i]);
  ASSERT_NE(Table(shaders[7]), nullptr);
  EXPECT_EQ(std::vector<float>(Table(shaders[7]), Table(shaders[7]) + 3 * 256 * 256), table);
}

TEST_F(Chrome2DTest, UniformsAndScatterRequests) {
  KtShader s = Make();
  struct Case {
    float roughness, specular, exponent;
    bool glossy;
  };
  for (const Case &c : {Case{0.00005f, 0.2f, 10000, true}, Case{0.5f, 0, 2, false}}) {
    SCOPED_TRACE(c.roughness);
    KvShaderGetData(s)->args[4].value.f32 = c.roughness;  // below its range's 0.0001: written in place
    Set(s, "specular factor", c.specular);
    const KtShaderData *d = KvShaderGetData(s);
    EXPECT_FLOAT_EQ(d->uniforms[2].value.f32, c.exponent);
    EXPECT_FLOAT_EQ(d->uniforms[8].value.f32, c.exponent);
    KtNat32 word8 = 0;
    ASSERT_EQ(KiShaderGetFlags(s, 8, &word8), 0u);
    EXPECT_EQ((word8 & 1) != 0, c.glossy);
  }
  Set(s, "diffuse factor", 0.25f);
  EXPECT_EQ(KvShaderGetData(s)->args[5].value.f32, 0.25f) << "reflectance kd";
  KtNat32 word7 = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word7), 0u);
  EXPECT_EQ(word7, 0xF0022u);
  // Scatter: only a request for both a reflection (0x1) and a specular one (0x8).
  for (int i = 0; i < 3; ++i) g->N[i] = i == 2 ? 1.0f : 0.0f;
  const KtFloat in[3] = {0.6f, 0, -0.8f};
  KtFloat out[3] = {0, 0, 0};
  for (KtNat32 request : {0x1u, 0x8u, 0x9u}) {
    KtNat32 flags = request;
    EXPECT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &flags, nullptr), 0u);
    EXPECT_EQ(flags, request == 0x9u ? 0x840000u : 0u) << request;
  }
}

TEST_F(Chrome2DTest, TheGlslTextCompiles) {
  KtShader s = Make();
  const char *text = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
  ASSERT_NE(text, nullptr);
  const std::string path = testing::TempDir() + "/slate_chrome_2d.frag";
  std::ofstream(path) << "#version 120\nuniform vec4 Param1;\nuniform float SpecExp;\nuniform sampler2D glsl_LookUpTable;\n"
                         "varying vec3 N;\nvarying vec3 UnitI;\nvec3 Ambient() { return vec3(0.1); }\n"
                         "vec3 Diffuse() { return vec3(0.5); }\nvec3 Specular(float e) { return vec3(1.0 / e); }\n"
                         "void main() {\nvec3 Co = vec3(1.0);\n"
                      << text << "\ngl_FragColor = vec4(Co, 1.0);\n}\n";
  EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << path;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace slate_chrome_2d_test
