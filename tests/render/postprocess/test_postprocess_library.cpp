// Every shader the post-process module registers (the tone shaders among
// them), as the whole engine's start leaves it: registered, answering the
// entries its description gives and none other, with its arguments in
// their order, and through its archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

// Adds nothing to the base fixture, which does all the set-up and tear-down; the subclass gives
// the suite its own name in test output and filters. The test below registers no shader itself and
// relies on what the base fixture has started.
class PostprocessLibraryTest : public velum_test::WholeEngineTest {};

// One table holds the expectations and one call checks them, so a change to a shader's entries or
// parameters is matched by editing its row. A row gives class, name, entries, archive flag and
// argument names, in that order. Argument names are listed by position: "tone parameter get"
// stands at index 2 for "tone contrast scale" but at index 8 for "tone linear ceiling", so a name
// inserted in the middle of a list shifts those after it.
TEST_F(PostprocessLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  // Short names for the two entries that, with KI_SHADER_ENTRY_UNIFORMS, stand in every row. Load
  // and unload vary: "depth of field", "flares 3d" and "lens flares" list both, while "ffaa
  // propagator", "tone contrast scale", "tone linear ceiling" and "tone diagnostic" list load
  // alone. An unload entry therefore does not follow from a load entry when a row is written.
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  // Rows with false have no prototype archive form: a screen buffer
  // ("average frames") or execute ("execute") parameter has no value
  // element, so the writer fails. "archive"'s text parameters have no
  // default and come back without one. Their instances and the rest are
  // checked over every shader in the shader database's tests.
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_POSTPROCESS, "add grounds", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "archive",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"drivername", "filename"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "average frames",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       false,
       {"source buffer", "accumulated", "dither", "update rgb", "feedback rate"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "depth of field",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"focal length", "aperture", "focus plane", "near focus", "far focus", "near blur", "far blur",
        "ignore background", "units"}},
      {KI_SHADER_CLASS_POSTPROCESS, "execute", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, false, {"method"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "ffaa propagator",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD},
       true,
       {"halton samples", "early out", "relative sensitivity", "y radix", "x radix", "keep seed", "dump each stage",
        "feedback rate"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "ffaa seed",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"threshold", "update rgb", "update stencil"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "flares 3d",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"visible flare", "hidden flare", "flare const"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "interlace",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"buffer1", "buffer2", "half resolution"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "lens flares",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"lens",          "fov",           "size range",   "intensity",     "rotation",          "glow radius",
        "glow shape",    "glow colour",   "glow focus",   "glow factor",   "iris blades",       "iris blade shape",
        "halo shape",    "halo radius",   "halo width",   "halo colour",   "halo factor",       "rays type",
        "rays shape",    "rays count",    "rays colour",  "rays factor",   "rays contrast",     "rays range",
        "rays rotation", "ghosts",        "ghosts shape", "ghosts factor", "ghosts min radius", "ghosts max radius",
        "min intensity", "max intensity", "check depth",  "clamp colour",  "lights only",       "shader private data"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "linear scale",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"min intensity", "max intensity"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "matrix",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"rows", "columns", "matrix"}},
      {KI_SHADER_CLASS_POSTPROCESS, "render depth", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "render lights",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"lights select", "flare constant"}},
      {KI_SHADER_CLASS_POSTPROCESS, "tone", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"tone list"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "tone contrast scale",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD},
       true,
       {"max display luminance", "scale factor", "tone parameter get", "tone parameter set"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "tone linear ceiling",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD},
       true,
       {"max world luminance", "min world luminance", "max display luminance", "min display luminance",
        "linear approximation", "interval count", "method", "bias", "tone parameter get", "tone parameter set"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "tone diagnostic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD},
       true,
       {"max world luminance", "min world luminance", "average luminance", "average colour", "brightest colour",
        "darkest colour", "tone parameter get", "tone parameter set"}},
      {KI_SHADER_CLASS_POSTPROCESS, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
  };
  // The array's bound comes from its initialiser, so no count has to be kept in step when a row is
  // added. "add grounds", "render depth" and "none" stop after their entries, which leaves the
  // flag and the argument list to the defaults of LibraryShader. A shader that gains its first
  // argument needs both written out, because the list comes after the flag in the braces.
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
