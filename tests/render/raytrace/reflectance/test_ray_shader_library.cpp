// The ray-traced reflectances the ray shaders module registers, as the whole
// engine's start leaves them: registered, answering the entries their
// descriptions give and none other, and through their archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

class RayShaderLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(RayShaderLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_REFLECTANCE,
       "mirror",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
        KI_SHADER_ENTRY_SCATTER_INTEGRAL}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "glass",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
        KI_SHADER_ENTRY_SCATTER_INTEGRAL}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
