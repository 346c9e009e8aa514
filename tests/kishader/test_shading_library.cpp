// Every shader the shading module registers (its pipelines, its default
// vertex shader and its environment interfaces), as the whole engine's
// start leaves it: registered, answering the entries its description gives
// and none other, and through its archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

// Holds the expected shaders as one table of class, name and answered entries, and hands it to
// ExpectShaderLibrary, which does the checking. The fixture adds nothing to its base, whose engine
// start has to come first because nothing here registers a shader. A change to a registered
// shader's name, class or entries therefore needs the matching change in its row.
class ShadingLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(ShadingLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  // A row is found by class and name together: "default" appears once as a pipeline and once as a
  // vertex shader. Pipelines, the vertex shader and the interface "none" answer preview, full and
  // uniforms. The nine map interfaces, "auto" among them, answer load, unload and the argument
  // hook beside uniforms, but neither preview nor full, so an interface's entries cannot be judged
  // from its class alone.
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_PIPELINE, "default", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_PIPELINE, "shadow map", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_PIPELINE, "final gather", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_PIPELINE, "final gather translucency", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_VERTEX, "default", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_INTERFACE,
       "angular map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "fixed cube map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "fixed cross map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "infinite cube map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "infinite cross map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "sphere map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "latitude longitude map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "cube map",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE,
       "auto",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ONSETARG}},
      {KI_SHADER_CLASS_INTERFACE, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
  };
  // The array is passed whole, so a new row is checked without any further change here.
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
