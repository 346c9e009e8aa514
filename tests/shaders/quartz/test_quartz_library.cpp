// Every shader the Quartz library registers, as the whole engine's start
// leaves it: registered, answering the entries its description gives and
// none other, and through its archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

class QuartzLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(QuartzLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_COLOUR,
       "plain",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_TRANSPARENCY, "plain", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_BACKGROUND, "plain", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_BACKGROUND,
       "horizon",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER}},
      {KI_SHADER_CLASS_LIGHT, "point", {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_LIGHT, "spot", {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_LIGHT, "distant", {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_LIGHT, "ambient", {KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_LIGHT,
       "eye",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "matte",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "metal",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
        KI_SHADER_ENTRY_SCATTER_INTEGRAL}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
