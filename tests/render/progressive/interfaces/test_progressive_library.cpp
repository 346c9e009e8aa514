// The progressive renderer's interface shaders, as the whole engine's start
// leaves them: registered, answering the entries their descriptions give
// and none other, and through their archive form.
#include <gtest/gtest.h>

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

}  // namespace
