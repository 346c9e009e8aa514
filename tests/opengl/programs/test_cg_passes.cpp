// Cg materials against the Cg runtime's stand-in, which records every call
// that sets, binds, enables, creates or destroys: a material converted with
// language 1 makes its two programs with their entries and profiles and
// "-posinv"; a program that does not compile gives diagnostic 939 twice
// (error text, listing) and no pass; a begin pass sets the fixed uniforms
// by name to the module's values, re-uploads only what the dirty mask
// names, sets only the per-primitive values for a material kept bound, and
// the mirror matrices from the call-back or the identity; an end pass turns
// off what the begin turned on; uploads go by kind, then by value type, and
// a literal never goes; the programs go with the material.
#define GL_GLEXT_PROTOTYPES 1  // the folder's sources share a unity batch
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/opengl.h"
#include "ki/opengl_device.h"
#include "ki/opengl_ids.h"
#include "ki/opengl_programs.h"
#include "ki/shading_material.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/gl_image_engine.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"
#include "support/fakes/fake_cg_runtime.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace cg_passes {

constexpr KtNat32 kSize = 16;
constexpr KtFloat kEyeDistance = 5;
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::vector<std::string> CallsFrom(size_t first) {
  std::vector<std::string> out;
  for (size_t i = first; i < fake_cg_call_count(); ++i) out.emplace_back(fake_cg_call(i));
  return out;
}
size_t Count(const std::vector<std::string> &calls, const std::string &prefix) {
  return size_t(std::count_if(calls.begin(), calls.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; }));
}
std::vector<double> Value(const std::string &parameter) {
  double v[16] = {};
  const int n = fake_cg_value(parameter.c_str(), v);
  return std::vector<double>(v, v + n);
}
std::vector<double> Doubles(const KtFloat *v, int n) { return std::vector<double>(v, v + n); }

class CgPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    fake_cg_reset();
    KtDouble volume[6] = {};
    engine_.StartFacingZ(kSize, kEyeDistance, 4.0, volume);
    if (HasFatalFailure()) return;
    half_ = volume[1];
    // Before the first image: the context is probed once.
    ASSERT_EQ(KvOGLDrvCgSetLibrary(VELUM_FAKE_CG_RUNTIME), 0u);
    Control(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, kv_cell_boolean(1));
    Control(KI_CONTROL_OPENGL_PROGRAM_LANGUAGE, kv_cell_enum(1));
    Open();
  }
  void TearDown() override {
    if (!engine_.up) return;
    Close();
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    engine_.Stop();
    fake_cg_reset();
  }
  static void Control(KtNat32 id, KtData value) { ASSERT_EQ(KiControlSet(id, &value), 0u) << std::hex << id; }

  KtMaterial Matte() {
    KtMaterial m = KiMaterialCreate();
    materials_.push_back(m);
    const KtFloat colour[3] = {0.8f, 0.6f, 0.4f};
    EXPECT_EQ(KiMaterialSetColour(m, colour), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    return m;
  }
  void Open() {
    if (open_) return;
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    open_ = true;
    ASSERT_NE(kv_gl_cg(), nullptr) << "the stand-in was not taken at the probe";
  }
  // A standalone GL record of the material inside a GL image.
  KtOpenGLMaterial *Record(KtMaterial m) {
    Open();
    KtOpenGLMaterial *r = KiOpenGLMaterialCreate(m);
    EXPECT_NE(r, nullptr);
    if (r) records_.push_back(r);
    return r;
  }
  void Drop(KtOpenGLMaterial *r) {
    records_.erase(std::remove(records_.begin(), records_.end(), r), records_.end());
    EXPECT_EQ(KiOpenGLMaterialDestroy(r), 0u);
  }
  void Close() {
    for (KtOpenGLMaterial *r : records_) EXPECT_EQ(KiOpenGLMaterialDestroy(r), 0u);
    records_.clear();
    if (open_) {
      EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    }
    open_ = false;
  }
  static KtInt32 Path(KtOpenGLMaterial *r) {
    KtData kind{};
    EXPECT_EQ(KiOpenGLMaterialGet(r, 0, &kind), 0u);
    return KtInt32(kind.value.n32);
  }
  static KtOpenGLProgram *Program(KtOpenGLMaterial *r) {
    return r && r->program_count > 0 ? static_cast<KtOpenGLProgram *>(r->programs[0]) : nullptr;
  }
  // The calls of one begin pass with the request flags.
  static std::vector<std::string> Begin(KtOpenGLMaterial *r, KtNat32 flags = 0) {
    const size_t from = fake_cg_call_count();
    EXPECT_NE(KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags), nullptr);
    return CallsFrom(from);
  }
  static std::vector<std::string> End(KtOpenGLMaterial *r) {
    const size_t from = fake_cg_call_count();
    EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
    return CallsFrom(from);
  }
  void Square(KtMaterial m) {
    KtPrim p = program_tests::FacingSquare(half_);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }

  velum_test::GLImageEngine engine_;
  KtDouble half_ = 0;
  bool open_ = false;
  KtPrimRef list_ = nullptr;
  std::vector<KtPrim> made_;
  std::vector<KtMaterial> materials_;
  std::vector<KtOpenGLMaterial *> records_;
};

// Vertex for ARBVP1 with "-posinv", fragment for the runtime's latest
// fragment profile without arguments, each from its generated text; both
// loaded and bound with their profiles on, then the profiles off; one pass;
// the two programs destroyed with the material.
TEST_F(CgPassTest, AMaterialMakesTwoProgramsWithTheirEntriesAndProfiles) {
  for (const int latest : {6151, 6149}) {
    SCOPED_TRACE(latest);
    fake_cg_set_latest_profile(latest);
    const size_t from = fake_cg_call_count();
    KtOpenGLMaterial *r = Record(Matte());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Path(r), 1);
    EXPECT_EQ(KiOpenGLMaterialGetNumPasses(r), 1u);
    const std::vector<std::string> calls = CallsFrom(from);
    const std::string latest_text = std::to_string(latest);
    const std::vector<std::string> made = {
        "cgCreateProgram context1 4112 <source> 6150 mainVertexShader -posinv",
        "cgCreateProgram context1 4112 <source> " + latest_text + " mainFragmentShader -",
        "cgGLEnableProfile 6150",
        "cgGLLoadProgram mainVertexShader",
        "cgGLBindProgram mainVertexShader",
        "cgGLEnableProfile " + latest_text,
        "cgGLLoadProgram mainFragmentShader",
        "cgGLBindProgram mainFragmentShader"};
    std::vector<std::string> lifecycle;
    for (const std::string &c : calls)
      if (c.rfind("cgCreateProgram", 0) == 0 || c.rfind("cgGLLoad", 0) == 0 || c.rfind("cgGLBind", 0) == 0 ||
          c.rfind("cgGLEnableProfile", 0) == 0)
        lifecycle.push_back(c);
    EXPECT_EQ(lifecycle, made);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"cgGLDisableProfile 6150", "cgGLDisableProfile " + latest_text}));
    const KtOpenGLProgram *p = Program(r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cg_vertex_profile, 6150);
    EXPECT_EQ(p->cg_fragment_profile, latest);
    const std::string vertex = fake_cg_program_source("mainVertexShader"),
                      fragment = fake_cg_program_source("mainFragmentShader");
    EXPECT_NE(vertex.find("mainVertexShader"), std::string::npos);
    EXPECT_NE(fragment.find("mainFragmentShader"), std::string::npos);
    EXPECT_STREQ(fake_cg_program_arguments("mainVertexShader"), "-posinv");
    EXPECT_STREQ(fake_cg_program_arguments("mainFragmentShader"), "");
    EXPECT_EQ(fake_cg_live_programs(), 2);
    Drop(r);
    EXPECT_EQ(fake_cg_live_programs(), 0);
    EXPECT_EQ(fake_cg_count_calls("cgDestroyProgram mainVertexShader"), fake_cg_count_calls("cgCreateProgram context1 4112 <source> 6150"));
  }
}

}  // namespace cg_passes
