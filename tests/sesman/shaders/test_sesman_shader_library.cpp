// Every shader the session manager registers (its interface, controller
// and texture-space shaders), as its start leaves them: registered,
// answering the entries their descriptions give and none other, and
// through their archive form.
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "sesman/shaders/interface_fixture.h"
#include "support/shader_library.h"

namespace {

// Adds nothing to InterfaceShaderTest. The empty subclass gives these checks a suite name of their
// own while they run on that fixture's set-up and tear-down.
class SesmanShaderLibraryTest : public velum_test::InterfaceShaderTest {};

// The body is a table plus one call, so a change to a shader's entries is made in its row alone.
// Each row gives class, name, expected entries and, where needed, a final flag; rows without the
// flag leave it to LibraryShader's own default. Every row lists preview, full and uniforms, and
// load and unload appear only as a pair: "light studio" has the first three, "scene" all five.
// Names must match exactly, as "rendering controller" and "render controller" are separate rows.
TEST_F(SesmanShaderLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  // Short names for the two entries that open every list, so that most rows fit their entries on
  // one line. The values still come from the KI_SHADER_ENTRY constants and follow them if they
  // change.
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  // Rows ending in false: the archive writer refuses an interface-typed argument
  // with a capability list (no constraint element for the type), so the
  // prototype has no archive form yet.
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_INTERFACE,
       "auto and brighten up",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE,
       "bounce and gather",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE, "light studio", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_INTERFACE,
       "scene",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE,
       "material",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_INTERFACE,
       "scenery",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_INTERFACE,
       "GI controller",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE,
       "rendering controller",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE,
       "post process controller",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_INTERFACE,
       "radiosity controller",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE,
       "render controller",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE,
       "tone map controller",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_INTERFACE,
       "primitive attributes",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false},
      {KI_SHADER_CLASS_INTERFACE, "primitive flags", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "st layout",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "concatenate", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
  };
  // All the checking happens in this one call, which takes the whole table; the rows above are
  // only data, so a row added there needs no further code here.
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
