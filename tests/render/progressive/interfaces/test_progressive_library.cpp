// The progressive renderer's interface shaders, as the whole engine's start
// leaves them: registered, answering the entries their descriptions give
// and none other, and through their archive form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

class ProgressiveLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(ProgressiveLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  // Rows ending in false: the archive writer refuses an interface-typed argument
  // with a capability list (no constraint element for the type), so the
  // prototype has no archive form yet.
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_INTERFACE,
       "progressive",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       false},
      {KI_SHADER_CLASS_INTERFACE,
       "progressive ray traced",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

// The material features bitfield names its bits as the other render
// styles do (the names written here from the control's bit table), in the
// registered definition and in the archived one.
TEST_F(ProgressiveLibraryTest, TheMaterialFeaturesNameTheirBits) {
  const std::vector<std::string> features = {"Use SAT",
                                             "ST area image eye",
                                             "ST area image secondary",
                                             "ST area analytic eye",
                                             "ST area analytic secondary",
                                             "PP analytic eye",
                                             "PP analytic secondary",
                                             "ST area image shadow",
                                             "ST area analytic shadow",
                                             "PP analytic shadow",
                                             "Off render"};
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "progressive ray traced");
  ASSERT_NE(p, nullptr);
  const velum_test::AttachedNames names =
      velum_test::DefinitionNames(p, "material anti aliasing features", "KVD:bitfield names");
  EXPECT_EQ(names.registered, features);
  EXPECT_EQ(names.archived, features);
}

}  // namespace
