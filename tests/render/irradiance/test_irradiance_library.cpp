// Every shader the irradiance cache registers, as the whole engine's start
// leaves it: registered, answering the entries its description gives and
// none other, with its arguments in their order, and through its archive
// form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

// Adds nothing to the base fixture; the derived type exists so that these tests get a suite name
// of their own, since TEST_F takes the fixture's class name as the suite name. Set-up and
// tear-down are therefore whatever WholeEngineTest does.
class IrradianceLibraryTest : public velum_test::WholeEngineTest {};

// A row reads: shader class, registered name, entries, whether the prototype has an archive form,
// argument names. The entry list is exact, so a missing entry matters as much as a present one:
// "show irradiance cache" lists neither load nor unload, and "debug final gather" lists unload
// without load. Argument position counts too. "final gather" and "final gather controller" share
// most names, yet "final gather parameters" is second in the former, after "render style", and
// first in the latter. A change to a shader's entries or to its arguments' names or order
// therefore needs the same change in its row.
TEST_F(IrradianceLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  // Short names for the two entries that all eight rows share; KI_SHADER_ENTRY_UNIFORMS is in
  // every row as well, but is spelt out.
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  // Rows with false: an interface parameter has no value element, so the
  // prototype has no archive form and its writer fails (the instances go
  // through both forms in the shader database's tests).
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_POSTPROCESS,
       "debug final gather",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"render point list", "init point list", "render point colour", "init point colour"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "show irradiance cache",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"irradiance sample colour", "interface data"}},
      {KI_SHADER_CLASS_INTERFACE,
       "view dependent ic initialisation",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"initialise cache", "min distance", "specular scatters", "follow reflection", "follow transmission", "callback",
        "interface data"}},
      {KI_SHADER_CLASS_INTERFACE,
       "final gather specular",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"evaluate specular", "number of rays", "quality", "normalise", "interface data"}},
      {KI_SHADER_CLASS_INTERFACE,
       "final gather",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       false,
       {"render style", "final gather parameters", "specular term", "saturate output colour", "filter output colour",
        "scale output intensity", "global lighting components", "debug", "ambient occlusion parameters",
        "domelight components", "enabled for blurred shaders", "use global environment", "environment",
        "environment intensity"}},
      {KI_SHADER_CLASS_INTERFACE,
       "final gather controller",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       false,
       {"final gather parameters", "specular term", "saturate output colour", "filter output colour",
        "scale output intensity", "show cache", "global lighting components", "ambient occlusion parameters",
        "domelight components", "enabled for blurred shaders", "use global environment", "environment",
        "environment intensity", "interface data"}},
      {KI_SHADER_CLASS_INTERFACE,
       "ambient occlusion",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"intensity", "colour", "intensity units", "colour temperature", "saturate output colour", "drop-off rate",
        "contrast", "shadow factor", "bump factor", "interface data"}},
      {KI_SHADER_CLASS_INTERFACE,
       "final gathering",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false,
       {"number of rays", "minimum radius", "maximum radius", "splat accuracy", "maximum ray length",
        "interpolation quality", "normal tolerance", "plane tolerance", "reset cache", "initialisation",
        "handle translucency", "disable cache update", "cache miss colour", "interface data"}},
  };
  // The table goes over whole, with no count beside it and no end marker in it, so a shader added
  // as a new row needs no other edit here. All rows run inside one test, so a mismatch in any of
  // them fails this single test name.
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
