// The view module's view interface shaders, as the whole engine's start
// leaves them: registered, answering the entries their descriptions give
// and none other, and through their archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

class ViewLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(ViewLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_INTERFACE, "general view", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_INTERFACE,
       "matrix view",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_INTERFACE,
       "opengl view",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_INTERFACE, "pinhole view", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
