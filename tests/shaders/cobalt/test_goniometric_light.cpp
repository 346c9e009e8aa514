// The "goniometric" light as the engine's start registers it: a plane
// under an IES downlight lit as E = I(theta) cos(theta) / d^2 (the file's
// own candela values, written here), the isotropic fallbacks and their
// diagnostics, the real-time texture it builds, its power and shadow map.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_texture.h"
#include "ki/system_ids.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/ies_text.h"
#include "support/temp_folder.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace goniometric_light_test {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The downlight's candela values at 0, 1, ..., 90 degrees from its axis.
double Candela(int g) { return velum_test::DownlightCandela(g); }

class GoniometricLightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    folder_ = velum_test::TempFolder();
    KtData path = kv_cell_string(folder_.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
    std::ofstream(folder_ + "/down.ies")
        << velum_test::IesTypeC(velum_test::Degrees(0, 90), {0}, [](size_t i, size_t) { return Candela(int(i)); });
  }
  void TearDown() override {
    for (auto &[s, light] : made_) {
      if (light) KiShaderAliasPostrender(s, light);
      KiShaderDestroy(s);
    }
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  static void Set(KtShader s, const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(s, name, &value), 0u) << name; }
  // A light at (0, 0, 2) aimed down, reset and prepared as a render prepares it.
  KtGenericLight *Make(const char *file, KtInt32 fall_off = 5, KtFloat intensity = 1) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    Set(s, "location", kv_cell_triple(KI_TYPE_POINT, 0, 0, 2));
    Set(s, "to", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0));
    Set(s, "equator zero", kv_cell_triple(KI_TYPE_POINT, 1, 0, 2));
    Set(s, "fall off", kv_cell_word(KI_TYPE_ENUM, KtNat32(fall_off)));
    Set(s, "intensity", kv_cell_float(intensity));
    if (file) Set(s, "file name", kv_cell_string(file));
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
    made_.push_back({s, nullptr});
    if (!light) return nullptr;
    KiLightGenericLightInitialise(light);
    EXPECT_EQ(KiShaderAliasPrerender(s, light), 0u);
    made_.back().second = light;
    return light;
  }
  static KtLightSample *Light(KtGenericLight *light, const KtFloat P[3], const KtFloat *N) {
    KtLightSample *out = nullptr;
    EXPECT_EQ(KvLightPointIlluminate(light, 0, nullptr, nullptr, P, N, 0, 0, 0, &out, nullptr), 0u);
    return out;
  }
  KtFloat Arg(KtGenericLight *light, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(ShaderOf(light), name, &cell), 0u) << name;
    return cell.value.f32;
  }
  // Uniform slots: 7 "Att", 8 "GonioMap", 10 "Plane0_180".
  static KtData Uniform(KtGenericLight *light, KtNat32 slot) { return light->shader_data->uniforms[slot]; }
  KtShader ShaderOf(KtGenericLight *light) {
    for (auto &[s, l] : made_)
      if (l == light) return s;
    return nullptr;
  }
  // The uniforms entry run again without a change.
  void Uniforms(KtGenericLight *light) {
    KtData entry{};
    ASSERT_EQ(KiShaderGetEntry(ShaderOf(light), KI_SHADER_ENTRY_UNIFORMS, &entry), 0u);
    reinterpret_cast<KtStatus (*)(KtShaderData *)>(entry.value.func)(reinterpret_cast<KtShaderData *>(light));
  }
  static KtTextureInfo *Texture(KtGenericLight *light) {
    return static_cast<KtTextureInfo *>(Uniform(light, 8).value.ptr);
  }
  std::string folder_;
  std::vector<std::pair<KtShader, KtGenericLight *>> made_;
};

// Pixels of the ground plane z = 0 under the downlight: the irradiance
// against the file's own values, linearly between its degrees.
TEST_F(GoniometricLightTest, ADownlightLightsThePlaneByItsDistribution) {
  KtGenericLight *light = Make("down.ies");
  ASSERT_NE(light, nullptr);
  const KtFloat up[3] = {0, 0, 1};
  double worst = 0;
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j) {
      const KtFloat P[3] = {KtFloat(-3 + i * 0.25), KtFloat(-3 + j * 0.25), 0};
      const double d2 = P[0] * P[0] + P[1] * P[1] + 4, cosine = 2 / std::sqrt(d2);
      const double g = std::acos(cosine) / kDeg, f = g - std::floor(g);
      const double I = Candela(int(g)) + (Candela(int(g) + 1) - Candela(int(g))) * f;
      KtLightSample *s = Light(light, P, up);
      ASSERT_NE(s, nullptr);
      const double E = s->colour[0] * s->cosine;
      // Normalised by the peak of 1000 cd at 2 units: within 1/255.
      worst = std::max(worst, std::fabs(E - I / 1000 * cosine / d2) / (1.0 / 4));
    }
  EXPECT_LT(worst, 1.0 / 255);
  // Above the light, nothing; at the light itself, nothing (no NaN).
  const KtFloat above[3] = {0.5f, 0, 3}, at[3] = {0, 0, 2};
  EXPECT_EQ(Light(light, above, nullptr), nullptr);
  EXPECT_EQ(Light(light, at, nullptr), nullptr);
}

TEST_F(GoniometricLightTest, WithoutADistributionItIsAnIsotropicLight) {
  velum_test::DiagnosticRecorder recorder;
  KtGenericLight *none = Make(nullptr, 1, 3);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1413).size(), 1u) << "no texture to build";
  EXPECT_EQ(Texture(none)->data, nullptr);
  const KtFloat side[3] = {5, 0, 2};
  KtLightSample *s = Light(none, side, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->colour[0], 3.0f) << "units 0: the intensity itself, no fall off";

  KtGenericLight *missing = Make("missing.ies", 1, 2);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1018).size(), 1u);
  s = Light(missing, side, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->colour[1], 2.0f);
  KtTextureInfo *info = Texture(missing);
  ASSERT_NE(info->data, nullptr) << "the 4 x 4 fallback of factor 1";
  EXPECT_EQ(info->width, 4u);
  EXPECT_EQ(info->channel_type, 0u);
  EXPECT_EQ(static_cast<unsigned char *>(info->data)[15], 255);
}

TEST_F(GoniometricLightTest, TheTextureHoldsTheScaledDistribution) {
  KtGenericLight *light = Make("down.ies", 5, 1);
  ASSERT_NE(light, nullptr);
  KtTextureInfo *info = Texture(light);
  ASSERT_NE(info->data, nullptr);
  EXPECT_EQ(info->pixel_layout, 3u);
  EXPECT_EQ(info->channel_type, 1u);
  ASSERT_GE(info->width, 2u);
  const auto *texels = static_cast<const KtFloat *>(info->data);
  EXPECT_NEAR(texels[0], 1.0, 1e-5) << "the peak over the peak (units 0, intensity 1)";
  const KtData att = Uniform(light, 7), plane = Uniform(light, 10);
  EXPECT_EQ(std::vector<KtFloat>(att.value.f, att.value.f + 3), (std::vector<KtFloat>{0, 0, 1})) << "fall off 5";
  EXPECT_NEAR(plane.value.f[1], 1, 1e-6);
  // Rebuilding the texture frees the last one first (ASan sees a leak otherwise).
  Uniforms(light);
  EXPECT_NE(Texture(light)->data, nullptr);
}

// The uniforms' allocations refused in turn: whenever the light is left
// without its texture the uniforms say so once (1413), and where the
// texture's own steps ran out of memory (the last refusal that leaves no
// texture is its value array's) "no memory" reaches the global status
// word for the render around them. Memory back, the texture is back.
TEST_F(GoniometricLightTest, ATextureWithoutMemoryWarnsAndRaisesTheGlobalStatus) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  KtGenericLight *light = Make("down.ies");
  ASSERT_NE(light, nullptr);
  KtData word{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word), 0u);
  auto *global = static_cast<KtStatus *>(word.value.ptr);
  ASSERT_NE(global, nullptr);
  const KtStatus saved = *global;
  KtStatus last_without = 0;
  int without = 0;
  for (uint64_t point = 1;; ++point) {
    velum_test::DiagnosticRecorder recorder;
    *global = 0;
    velum_test::AllocationSweepRun run(point);
    run.Armed([&] {
      Uniforms(light);
      return KtStatus(KI_STATUS_OK);
    });
    if (!run.refused()) break;
    const bool none = Texture(light)->data == nullptr;
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1413).size(), none ? 1u : 0u) << "point " << point;
    if (none) ++without, last_without = *global;
  }
  *global = saved;
  ASSERT_GT(without, 0) << "some refusal leaves the light without its texture";
  EXPECT_EQ(last_without & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  Uniforms(light);
  EXPECT_NE(Texture(light)->data, nullptr) << "memory again, the texture again";
}

TEST_F(GoniometricLightTest, UnitsPowerAndShadowMaps) {
  velum_test::DiagnosticRecorder recorder;
  KtGenericLight *light = Make("down.ies");
  ASSERT_NE(light, nullptr);
  KtData units = kv_cell_word(KI_TYPE_ENUM, 7);
  KtData &cell = light->shader_data->args[18];
  cell.value.n32 = units.value.n32;  // as an old file leaves it
  Uniforms(light);
  EXPECT_EQ(cell.value.n32, 0u);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(943).size(), 1u);

  std::string ldt = "c\n1\n1\n4\n90\n3\n90\nr\nn\nn\nf.ldt\nd\n";
  for (int k = 13; k <= 25; ++k) ldt += "0\n";
  ldt += "1\n1\nlamp\n2000\n3000\n80\n50\n";
  for (int k = 0; k < 10; ++k) ldt += "0.5\n";
  ldt += "0\n90\n180\n270\n0\n90\n180\n100\n100\n100\n";
  std::ofstream(folder_ + "/lamp.ldt") << ldt;
  KtGenericLight *eulumdat = Make("lamp.ldt");
  ASSERT_NE(eulumdat, nullptr);
  EXPECT_NEAR(Arg(eulumdat, "power from file"), 2000 * 4 * kPi * 100 / 1000, 1e-2);

  auto create = reinterpret_cast<KtStatus (*)(KtGenericLight *)>(KiLightGetMethod(light, 4));
  ASSERT_NE(create, nullptr);
  KtData zero = kv_cell_int32(0);
  ASSERT_EQ(KiShaderSetArg(ShaderOf(light), "shadow resolution", &zero), 0u);
  EXPECT_EQ(create(light), 0u);
  EXPECT_EQ(light->shadow_map, nullptr);

  auto power = reinterpret_cast<KtStatus (*)(KtGenericLight *, KtFloat *, KtNat32 *)>(KiLightGetMethod(light, 3));
  KtFloat p[3];
  KtNat32 flag = 9;
  EXPECT_EQ(power(eulumdat, p, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_GT(p[0], 0);
  KiShaderAliasPostrender(ShaderOf(eulumdat), eulumdat);
  EXPECT_EQ(power(eulumdat, p, &flag), 0x40000002u) << "no runtime light";
  EXPECT_EQ(p[0], 0.0f);
}

// Every module of the engine but the bytecode machine, whose stand-in
// takes its place.
class AllButTheMachine : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    KtNat32 count = 0;
    const KtEngineModule *modules = KvEngineModules(&count);
    for (KtNat32 i = 0; i < count; ++i) {
      if (modules[i].id == KI_MODULE_VM || modules[i].id == KI_MODULE_MEMORY) continue;
      ASSERT_FALSE(KI_FAILED(KiInstallModule(modules[i].entry))) << modules[i].id;
    }
  }
};
using GoniometricBytecodeTest = velum_test::WithFakeMachine<AllButTheMachine>;

// The light's four pointer arguments are the application's data and
// functions: a program can set none of them, by a handle it holds, by its
// own memory or by a function handle, while its plain values go in.
TEST_F(GoniometricBytecodeTest, AProgramSetsNoPointerArgument) {
  using velum_test::FakeMachine;
  using velum_test::GuestAddress;
  if (!FakeMachine::Find("KiShaderSetArg")) {
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
  ASSERT_NE(light, nullptr);
  velum_test::FakeGuest &guest = FakeMachine::guest;
  unsigned char host_block[16] = {};
  const KvGuestAddress shader = guest.HandleOf(light);
  const KvGuestAddress block = guest.handle_of(host_block, KV_GUEST_KIND_GENERIC);
  const KvGuestAddress function = guest.handle_of(reinterpret_cast<void *>(&KiShaderDestroy), KV_GUEST_KIND_FUNCTION);
  const KvGuestAddress floats = guest.Value(std::array<KtFloat, 4>{1, 2, 3, 4});
  const auto cell = [&](KtNat32 type, KvGuestAddress word) {
    _data c = kv_guest_cell(type);
    c.value.address = word;
    return guest.Allocate(sizeof c, &c, 4);
  };
  const struct {
    const char *what;
    KvGuestAddress value;
  } attempts[] = {
      {"a host object's handle", cell(KI_TYPE_GENERIC_PTR, block)},
      {"the program's own floats", cell(KI_TYPE_FLOAT_PTR, floats)},
      {"a host function", cell(KI_TYPE_FUNC, function)},
  };
  for (const char *name : {"data", "emission", "normalise", "free"})
    for (const auto &a : attempts) {
      SCOPED_TRACE(std::string(name) + ": " + a.what);
      guest.faults.clear();
      const auto r = FakeMachine::Call("KiShaderSetArg", {GuestAddress(shader), GuestAddress(guest.String(name)),
                                                          GuestAddress(a.value)});
      EXPECT_TRUE(!guest.faults.empty() || KI_FAILED(r.value.n32)) << "refused";
      KtData held{};
      ASSERT_EQ(KiShaderGetArg(light, name, &held), 0u);
      EXPECT_EQ(held.value.ptr, nullptr) << "the argument stays unset";
    }
  guest.faults.clear();
  const KvGuestAddress two = guest.Value(velum_test::GuestFloat(2.0f));
  FakeMachine::Call("KiShaderSetArg", {GuestAddress(shader), GuestAddress(guest.String("intensity")), GuestAddress(two)});
  EXPECT_TRUE(guest.faults.empty());
  KtData intensity{};
  ASSERT_EQ(KiShaderGetArg(light, "intensity", &intensity), 0u);
  EXPECT_EQ(intensity.value.f32, 2.0f);
  KiShaderDestroy(light);
}

}  // namespace goniometric_light_test
