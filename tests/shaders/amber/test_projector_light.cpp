// The "projector" light of the Amber library through the whole engine:
// its square beam's solid angle against the closed form 4 asin(sin^2 theta)
// and a numeric integral; an image projected onto a plane across the beam,
// each quadrant of a 2 x 2 picture landing where a pinhole through the
// projector puts it, the beam's edge and what lies behind it; the texture
// kept while the image or file stays the same (a PNG and a JPEG read by
// name); the uniforms' settled state (units, up vector, fall-off, softness,
// a zero angle); power by the solid angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"

KI_API double kv_ab_square_beam_solid_angle(double theta) noexcept;

namespace amber_projector_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The slots the tests read (the light's uniform table).
constexpr KtNat32 kTextureSlot = 7, kConeSlot = 10, kSoftnessSlot = 11, kAttSlot = 20;

class ProjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    recorder_ = std::make_unique<velum_test::DiagnosticRecorder>();
    light_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "projector");
    ASSERT_NE(light_, nullptr);
    // From the origin along +x with z up, a beam of 90 degrees: 2 wide at x = 1.
    SetPoint("location", 0, 0, 0);
    SetPoint("to", 1, 0, 0);
    SetFloat("angle", 90);
  }
  void TearDown() override {
    if (light_) KiShaderDestroy(light_);
    if (image_) KiImageDestroy(image_);
    recorder_.reset();
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  void Set(const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(light_, name, &v), 0u) << name; }
  void SetFloat(const char *name, double v) { Set(name, kv_cell_float(KtFloat(v))); }
  void SetPoint(const char *name, double x, double y, double z) {
    Set(name, kv_cell_triple(KI_TYPE_POINT, KtFloat(x), KtFloat(y), KtFloat(z)));
  }
  KtGenericLight *Reset() {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(light_)));
    auto *light = static_cast<KtGenericLight *>(KiShaderGetData(light_));
    if (light) KiLightGenericLightInitialise(light);
    return light;
  }
  const KtData &Uniform(KtNat32 slot) { return static_cast<KtGenericLight *>(KiShaderGetData(light_))->shader_data->uniforms[slot]; }
  // A 2 x 2 picture: red, green on the top row, blue, white below.
  void Picture() {
    image_ = KiImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = 2, image_->Height = 2;
    ASSERT_EQ(KiImageSetDepth(image_, 24), 0u);
    ASSERT_EQ(KiImageAllocateData(image_), 0u);
    const unsigned char rows[2][6] = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}};
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<unsigned char *>(image_->Data) + y * image_->RowOffset, rows[y], 6);
    Set("image", kv_cell_pointer(KI_TYPE_POINTER, image_));
  }
  // The sample at P facing the projector, or null where it is dark.
  KtLightSample *At(KtGenericLight *light, double x, double y, double z) {
    const KtFloat P[3] = {KtFloat(x), KtFloat(y), KtFloat(z)}, N[3] = {-1, 0, 0};
    KtLightSample *s = nullptr;
    EXPECT_EQ(KvLightPointIlluminate(light, 0, nullptr, nullptr, P, N, 0, 0, 0, &s, nullptr), 0u);
    return s;
  }
  KtShader light_ = nullptr;
  KtImage *image_ = nullptr;
  std::unique_ptr<velum_test::DiagnosticRecorder> recorder_;
};

TEST(ProjectorBeam, SolidAngleIsTheSquarePyramids) {
  EXPECT_EQ(kv_ab_square_beam_solid_angle(0), 0.0);
  for (int deg = 1; deg <= 89; ++deg) {
    const double theta = deg * kPi / 180, s = std::sin(theta);
    EXPECT_NEAR(kv_ab_square_beam_solid_angle(theta), 4 * std::asin(s * s), 1e-9) << deg;
  }
  // The square [-a, a]^2 at unit distance seen from the apex, integrated
  // numerically (Gauss-Legendre, 20 points on each half of each axis).
  const double xg[10] = {0.0765265211334973, 0.2277858511416451, 0.3737060887154195, 0.5108670019508271,
                         0.6360536807265150, 0.7463319064601508, 0.8391169718222188, 0.9122344282513259,
                         0.9639719272779138, 0.9931285991850949};
  const double wg[10] = {0.1527533871307258, 0.1491729864726037, 0.1420961093183820, 0.1316886384491766,
                         0.1181945319615184, 0.1019301198172404, 0.0832767415767048, 0.0626720483341091,
                         0.0406014298003869, 0.0176140071391521};
  for (int deg : {5, 30, 60, 85}) {
    const double a = std::tan(deg * kPi / 180);
    double sum = 0;
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j) {
        const double x = a / 2 * (1 + (i < 10 ? -xg[i] : xg[i - 10])), y = a / 2 * (1 + (j < 10 ? -xg[j] : xg[j - 10]));
        sum += wg[i % 10] * wg[j % 10] * std::pow(1 + x * x + y * y, -1.5);
      }
    const double numeric = 4 * sum * a * a / 4;
    EXPECT_NEAR(kv_ab_square_beam_solid_angle(deg * kPi / 180), numeric, 1e-6 * numeric) << deg;
  }
}

TEST_F(ProjectorTest, APictureLandsWhereAPinholePutsIt) {
  Picture();
  KtGenericLight *light = Reset();
  ASSERT_NE(light, nullptr);
  // On the plane x = 2 the beam spans y, z in [-2, 2]; the image's s runs
  // along -y (direction x up), its t along -z. Each quadrant's centre shows
  // one pixel of the picture, times the light's white.
  struct Case {
    double y, z;
    KtFloat rgb[3];
  } cases[] = {{1, 1, {1, 0, 0}}, {-1, 1, {0, 1, 0}}, {1, -1, {0, 0, 1}}, {-1, -1, {1, 1, 1}}};
  std::vector<std::vector<KtFloat>> seen;
  for (const Case &c : cases) {
    KtLightSample *s = At(light, 2, c.y, c.z);
    ASSERT_NE(s, nullptr) << c.y << ", " << c.z;
    seen.push_back({s->colour[0], s->colour[1], s->colour[2]});
    EXPECT_NEAR(s->distance, std::sqrt(4 + c.y * c.y + c.z * c.z), 1e-5);
  }
  // Four distinct pixels, the picture's four, in a pinhole's arrangement:
  // one half of the picture above the other, mirrored left to right by the
  // projection's s axis.
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
  const auto is = [](const std::vector<KtFloat> &c, KtFloat r, KtFloat g, KtFloat b) {
    return std::fabs(c[0] - r) < 0.02f && std::fabs(c[1] - g) < 0.02f && std::fabs(c[2] - b) < 0.02f;
  };
  const bool upright = is(seen[0], 1, 0, 0) || is(seen[0], 0, 1, 0);
  EXPECT_TRUE(upright ? is(seen[2], 0, 0, 1) || is(seen[2], 1, 1, 1) : is(seen[2], 1, 0, 0) || is(seen[2], 0, 1, 0))
      << "the rows stay together";
  // The beam's edge at |y| = 2: lit on it, dark past it; nothing behind.
  EXPECT_NE(At(light, 2, 1.999, 0.5), nullptr);
  EXPECT_EQ(At(light, 2, 2.01, 0.5), nullptr);
  EXPECT_EQ(At(light, 2, 0.5, -2.01), nullptr);
  EXPECT_EQ(At(light, -2, 0, 0), nullptr) << "behind the projector";
  // Power: the solid angle of the beam times the light's colour.
  KtFloat power[3];
  KtNat32 second = 9;
  ASSERT_EQ(KiLightEvaluatePower(light_, power, &second), 0u);
  EXPECT_EQ(second, 0u);
  EXPECT_NEAR(power[0], 4 * std::asin(0.5) * light->colour[0], 1e-5);
}

TEST_F(ProjectorTest, TheTextureIsKeptWhileItsSourceStays) {
  char *resolved = realpath((std::string(VELUM_AMBER_TEST_DIR) + "/../../fuzz/corpus").c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string corpus = std::string(resolved) + "/";
  std::free(resolved);
  const std::string png_folder = corpus + "image_png", jpeg_folder = corpus + "image_jpeg";
  KtData p1 = kv_cell_string(png_folder.c_str()), p2 = kv_cell_string(jpeg_folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &p1), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH_2, &p2), 0u);
  Set("file name", kv_cell_pointer(KI_TYPE_STRING, "pil_RGB.png"));
  Reset();
  const void *png = Uniform(kTextureSlot).value.ptr;
  ASSERT_NE(png, nullptr) << "the PNG read by name";
  SetFloat("intensity", 2);
  Reset();
  EXPECT_EQ(Uniform(kTextureSlot).value.ptr, png) << "the same name: read once";
  Set("file name", kv_cell_pointer(KI_TYPE_STRING, "file_rgb.jpg"));
  Reset();
  const void *jpeg = Uniform(kTextureSlot).value.ptr;
  ASSERT_NE(jpeg, nullptr) << "the JPEG read by name";
  KtData shown{};
  ASSERT_EQ(KiShaderGetArg(light_, "shader image file", &shown), 0u);
  EXPECT_STREQ(static_cast<const char *>(shown.value.ptr), "file_rgb.jpg");
  // An image takes over from the file, and clears the file it came from.
  Picture();
  Reset();
  EXPECT_NE(Uniform(kTextureSlot).value.ptr, nullptr);
  ASSERT_EQ(KiShaderGetArg(light_, "shader image file", &shown), 0u);
  EXPECT_EQ(shown.value.ptr, nullptr);
  ASSERT_EQ(KiShaderGetArg(light_, "shader image ptr", &shown), 0u);
  EXPECT_EQ(shown.value.ptr, image_);
  // Neither: no texture, every sample black.
  Set("image", kv_cell_pointer(KI_TYPE_POINTER, nullptr));
  Set("file name", kv_cell_pointer(KI_TYPE_STRING, ""));
  KtGenericLight *light = Reset();
  EXPECT_EQ(Uniform(kTextureSlot).value.ptr, nullptr);
  KtLightSample *s = At(light, 2, 0.5, 0.5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->colour[0] + s->colour[1] + s->colour[2], 0.0f);
}

TEST_F(ProjectorTest, UniformsSettleWhatTheArgumentsLeaveOpen) {
  // A unit of another light kind: warning 943 naming it, and unit 0.
  velum_test::DiagnosticRecorder::Seen().clear();
  Reset();
  KtShaderData *d = static_cast<KtGenericLight *>(KiShaderGetData(light_))->shader_data;
  d->args[19].value.n32 = 5;  // "intensity units" written past its values
  KtData entry{};
  ASSERT_EQ(KiShaderGetEntry(light_, KI_SHADER_ENTRY_UNIFORMS, &entry), 0u);
  const auto uniforms = reinterpret_cast<KtStatus (*)(KtShaderData *)>(entry.value.func);
  uniforms(reinterpret_cast<KtShaderData *>(KiShaderGetData(light_)));
  auto units = recorder_->With(943);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].Nat(0), 5u);
  EXPECT_EQ(units[0].Text(1), "projector");
  EXPECT_EQ(d->args[19].value.n32, 0u);

  // "up" along the beam: replaced (the axis the beam leans on least) and reported.
  Set("up", kv_cell_triple(KI_TYPE_VECTOR, 1, 0, 0));
  velum_test::DiagnosticRecorder::Seen().clear();
  Reset();
  EXPECT_EQ(recorder_->With(1270).size(), 1u);
  EXPECT_EQ(Uniform(4).value.f[0], 0.0f);

  struct Fall {
    KtNat32 kind;
    KtFloat att[3];
  } falls[] = {{1, {1, 0, 0}}, {2, {1, 1, 0}}, {3, {1, 0, 1}}, {4, {0, 1, 0}}, {5, {0, 0, 1}}};
  for (const Fall &f : falls) {
    Set("fall off", kv_cell_word(KI_TYPE_ENUM, f.kind));
    Reset();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Uniform(kAttSlot).value.f[i], f.att[i]) << f.kind;
  }
  SetFloat("softness", 1.00005);
  Reset();
  EXPECT_EQ(Uniform(kSoftnessSlot).value.f32, 1.0f);
  SetFloat("softness", 2);
  Reset();
  EXPECT_EQ(Uniform(kSoftnessSlot).value.f32, 0.5f);

  // A zero angle: no beam, every point dark, the GPU cone cosine 1.
  Picture();
  SetFloat("angle", 0);
  KtGenericLight *light = Reset();
  EXPECT_EQ(Uniform(kConeSlot).value.f32, 1.0f);
  EXPECT_EQ(At(light, 2, 0, 0), nullptr);
}

}  // namespace
}  // namespace amber_projector_test
