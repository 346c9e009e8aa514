// The shader database's own shaders, the "unknown" placeholder of each class,
// as the whole engine's start leaves them: registered, answering the entries
// their descriptions give and none other, and through their archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

class PlaceholderLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(PlaceholderLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_COLOUR,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_TRANSPARENCY,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_FOREGROUND,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_BACKGROUND,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_LIGHT, "unknown", {KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TONE,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_INTERFACE,
       "unknown",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
