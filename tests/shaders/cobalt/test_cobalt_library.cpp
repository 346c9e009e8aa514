// Every shader the Cobalt library registers, as the whole engine's start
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

class CobaltLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(CobaltLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_REFLECTANCE,
       "radiosity",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"ambient", "brightness", "reflectance kd", "reflectance kt"}},
      {KI_SHADER_CLASS_TONE,
       "brighten up",
       {kPreview, kFull, KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"brightness", "shift", "max world luminance", "min world luminance", "auto setup shader name",
        "auto setup shader"}},
      {KI_SHADER_CLASS_TONE,
       "perceptual",
       {kPreview, kFull, KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_UNIFORMS,
        KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"exposure", "saturation", "contrast", "shift", "brightness", "auto setup shader name", "auto setup shader"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       "perceptual setup",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"setup data", "tone parameter get", "tone parameter set"}},
      {KI_SHADER_CLASS_COLOUR,
       "absolute curvature",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"min curvature", "max curvature"}},
      {KI_SHADER_CLASS_COLOUR,
       "gaussian curvature",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"min curvature", "max curvature"}},
      {KI_SHADER_CLASS_COLOUR,
       "geometric curvature",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_ADAPTOR},
       true,
       {"curvature type", "min cut off", "max cut off", "min cut off colour", "max cut off colour",
        "curvature division", "colour array"}},
      {KI_SHADER_CLASS_FOREGROUND,
       "light scattering",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER,
        KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ADAPTOR},
       true,
       {"scattering model", "fog density", "samples", "AA threshold", "AA level", "max depth", "falloff threshold",
        "source attenuation", "surface attenuation", "volume attenuation", "eccentricity", "noise octaves",
        "noise amplitude", "noise scale", "noise gain", "bounds", "bounds volume"}},
      {KI_SHADER_CLASS_FOREGROUND,
       "scaled image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD},
       true,
       {"aspect mode", "x offset", "y offset", "image brightness", "file name", "image", "mask file name",
        "mask image", "coverage", "invert mask", "rotation", "keep texture", "softness", "use alpha channel",
        "wrapped x resolution", "wrapped y resolution", "shader image ptr", "shader image file"}},
      {KI_SHADER_CLASS_FOREGROUND,
       "scattering medium",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER,
        KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"medium density", "medium colour", "medium attenuation", "medium ambient", "medium shadows", "min lod",
        "max lod", "error bound", "scattering model", "eccentricity", "max depth", "bounds on", "bounds volume",
        "density shader"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "wrapped anisotropic",
       {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour", "floor height",
        "cylinder distance", "scratches", "scratches thickness", "scratches variation", "scratches variation scale",
        "reflectance kd", "reflectance kt"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "wrapped circular anisotropic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour", "floor height",
        "cylinder distance", "scale", "width", "height", "overlap area", "scratches", "scratches thickness",
        "scratches variation", "scratches variation scale", "reflectance kd", "reflectance kt"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "wrapped woven anisotropic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour", "floor height",
        "cylinder distance", "bias", "threads", "threads thickness", "threads variation", "threads variation scale",
        "reflectance kd", "reflectance kt"}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "leather",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "cell amplitude", "irregularity", "smooth min", "smooth max", "rough amplitude", "rough detail",
        "rough frequency", "curve amplitude", "curve detail", "curve frequency", "fold amplitude", "fold detail",
        "fold frequency"}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "local leather",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "cell amplitude", "irregularity", "smooth min", "smooth max", "rough amplitude", "rough detail",
        "rough frequency", "curve amplitude", "curve detail", "curve frequency", "fold amplitude", "fold detail",
        "fold frequency"}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace
