// Every shader the Cobalt library registers, as the whole engine's start
// leaves it: registered, answering the entries its description gives and
// none other, with its arguments in their order, and through its archive
// form; and the surfaces' versions, capabilities, counts and flag words.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ki/collection.h"

#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

// Adds nothing to the base fixture; it exists so that TEST_F groups the tests under the suite name
// CobaltLibraryTest and gives each one the engine setup of WholeEngineTest. GoogleTest builds a
// new fixture object for each test, so no test here may count on what another one left behind. The
// unnamed namespace is opened again further down, but it is the same one within this source file,
// so this class stays visible to the later tests.
class CobaltLibraryTest : public velum_test::WholeEngineTest {};

// Purely table driven: the body builds one row per shader and hands the whole array to a shared
// helper, so there is no per-shader code to maintain. A change to a shader's entries, argument
// names or argument order shows up here as a row to edit. The table covers colour, reflectance,
// transparency, tone, postprocess, foreground, displacement, light and background shaders, while
// the later tests look deeper at the surface ones.
TEST_F(CobaltLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  // Short names for the two entries that nearly every row outside the lights lists first. "wrapped
  // anisotropic" spells out the full constants instead, which gives the same values. The light
  // rows list neither of them: they begin with the uniforms entry and go on to prerender and
  // postrender.
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  // A row reads: class, name, entries answered, whether the archive round trip applies, argument
  // names in order, and optionally a list of expected argument values. Class and name together
  // identify a shader, since "turbulent" and "paving" each stand once as colour and once as
  // displacement with different arguments. The archive flag is false in three rows, each with its
  // reason beside it. A value item holds a name, its numbers and, for text, a string: "colour" has
  // {1, 1, 1}, "auto setup shader name" has no numbers but "tone linear ceiling". The value list
  // may be partial: "area" leaves out "intensity" and "primitive".
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_COLOUR,
       "surface evaluation",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"base colour", "band colour", "centre", "axis", "radius", "bands", "coverage", "fuzz", "min angle", "scale"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "multilayer paint",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER_INTEGRAL,
        KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"lacquer specular factor", "lacquer transmission factor", "lacquer mirror factor", "lacquer roughness",
        "lacquer refraction", "metallic layer factor", "metallic roughness", "metallic flakes", "metallic shader",
        "metallic scale", "metallic amplitude", "metallic detail", "metallic sharpness", "base ambient factor",
        "base diffuse factor", "reflectance kd", "reflectance kt", "scatter data"}},
      {KI_SHADER_CLASS_COLOUR,
       "draft angle evaluation",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"pull direction", "draft angle", "tolerance angle", "pass colour", "warning colour", "fail colour",
        "overhang colour"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "radiosity stepped false",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"steps", "min", "max", "min colour", "max colour", "colour 1", "colour 2", "colour 3", "colour 4", "colour 5",
        "colour 6", "colour 7", "colour 8", "colour 9", "incident", "logarithmic", "diffuse factor", "reflectance kd",
        "reflectance kt"}},
      {KI_SHADER_CLASS_TRANSPARENCY,
       "glow",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"centre coverage", "edge coverage", "zero angle", "edge falloff", "noise density", "detail", "scale"}},
      {KI_SHADER_CLASS_COLOUR,
       "mean curvature",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"min curvature", "max curvature"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "car paint",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_ENTRY_SCATTER,
        KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       false,  // the object stream writes no payload for the interface-valued "local environment"
       {"base ambient factor", "base diffuse factor", "lacquer specular factor", "lacquer specular colour",
        "lacquer roughness", "lacquer min mirror factor", "lacquer max mirror factor",
        "lacquer min reflection colour", "lacquer max reflection colour", "lacquer drop off parameter",
        "use global environment", "local environment", "reflection mode", "flake factor", "flake colour",
        "flake scale", "flake coverage", "flake softness", "eye flake factor", "eye flake roughness",
        "reflectance kd", "reflectance kt"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "translucency",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"ambient factor", "translucency factor", "diffuse factor", "reflectance kd", "reflectance kt"}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "translucent plastic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_ENTRY_SCATTER},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour", "translucency factor",
        "reflectance kd", "reflectance kt"}},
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
      {KI_SHADER_CLASS_LIGHT,
       "environment",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ADAPTOR},
       false,  // the object stream writes no payload for an interface-valued default ("environment")
       {"intensity", "intensity units", "shadows", "shadow type", "shadow transparency", "shadow acceleration",
        "shadow resolution", "shadow quality", "shadow softness", "shadow tolerance", "number of samples",
        "noise factor", "use global environment", "environment", "saturation", "use upper hemisphere only",
        "lighting components"}},
      {KI_SHADER_CLASS_LIGHT,
       "simple environment",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ADAPTOR},
       false,  // as the environment light
       {"intensity", "intensity units", "shadows", "shadow type", "shadow transparency", "shadow acceleration",
        "shadow resolution", "shadow quality", "shadow softness", "shadow tolerance", "number of samples",
        "noise factor", "softness", "use global environment", "environment", "saturation",
        "use upper hemisphere only", "lighting components"}},
      {KI_SHADER_CLASS_LIGHT,
       "simple sky",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_ADAPTOR},
       true,
       {"colour", "colour temperature", "intensity", "intensity units", "shadows", "shadow type",
        "shadow transparency", "shadow acceleration", "shadow resolution", "shadow quality", "shadow softness",
        "shadow tolerance", "noise factor", "up", "number of samples", "lighting components"}},
      {KI_SHADER_CLASS_LIGHT,
       "portal",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD},
       true,
       {"primitive", "light shader"}},
      {KI_SHADER_CLASS_BACKGROUND, "lighting environment", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true,
       {"tone method"}},
      {KI_SHADER_CLASS_COLOUR,
       "turbulent",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "colour", "detail", "amplitude", "contrast"}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "turbulent",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"displacement amplitude", "scale", "detail", "amplitude", "contrast"}},
      {KI_SHADER_CLASS_COLOUR,
       "paving",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "shape variation", "paving smoothness", "slab size", "mortar size", "pattern offset",
        "paving colour 1", "paving colour 2", "paving colour variation scale", "paving grain variation",
        "paving grain variation scale", "mortar centre colour", "mortar edge colour", "mortar colour variation",
        "mortar colour variation scale", "mortar irregularity"}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "paving",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "shape variation", "paving smoothness", "slab size", "mortar size", "pattern offset",
        "paving height 1", "paving height 2", "paving height variation scale", "paving grain variation",
        "paving grain variation scale", "mortar centre height", "mortar edge height", "mortar height variation",
        "mortar height variation scale", "mortar irregularity"}},
      {KI_SHADER_CLASS_COLOUR,
       "wrapped paint splat",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"scale", "density", "size variance", "colour 1", "colour 2", "shape detail"}},
      {KI_SHADER_CLASS_COLOUR,
       "layered",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"base shader", "layer 1 shader", "layer 2 shader", "layer 3 shader", "layer 4 shader", "layer 5 shader"}},
      {KI_SHADER_CLASS_COLOUR,
       "wrapped random image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"selector", "image 1 shader", "image 2 shader", "image 3 shader", "image 4 shader", "image 5 shader",
        "variants count"}},
      {KI_SHADER_CLASS_COLOUR,
       "wrapped brick formation",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "brick width", "brick height", "brick depth", "brick side shader", "brick end shader", "bond"}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "wrapped leather",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "cell amplitude", "irregularity", "smooth min", "smooth max", "rough amplitude", "rough detail",
        "rough frequency", "curve amplitude", "curve detail", "curve frequency", "fold amplitude", "fold detail",
        "fold frequency"}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "wrapped roof shingles",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "pattern", "tile width", "tile height", "vertical offset variation", "tile thickness", "tile angle",
        "overlap area", "row offset", "grain amplitude", "grains horizontal scale", "grains vertical scale",
        "grains threshold", "side chamfer", "bottom chamfer"}},
      {KI_SHADER_CLASS_TONE,
       "polynomial approximation",
       {kPreview, kFull, KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_UNIFORMS,
        KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"interval count", "coefficient count", "polynomial function", "logarithm", "auto setup shader name",
        "auto setup shader"},
       {{"interval count", {100}}, {"coefficient count", {2}}, {"logarithm", {1}},
        {"auto setup shader name", {}, "tone linear ceiling"}}},
      // The lights: their current definitions (the older versions of a name
      // follow them in the data).
      {KI_SHADER_CLASS_LIGHT,
       "area",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"intensity", "intensity units", "colour", "colour temperature", "primitive", "shadow resolution",
        "shadow quality", "shadow softness", "shadows", "shadow type", "shadow transparency", "shadow acceleration",
        "shadow tolerance", "noise factor", "min lod", "max lod", "scattering", "fall off", "error bound",
        "colour filtering", "lighting components"},
       {{"intensity units", {0}}, {"colour", {1, 1, 1}}, {"colour temperature", {0}}, {"shadow resolution", {256}},
        {"shadow quality", {9}}, {"shadow softness", {1}}, {"shadow type", {1}}, {"shadow transparency", {8}},
        {"shadow tolerance", {0}}, {"noise factor", {0}}, {"min lod", {0}}, {"max lod", {1}}, {"scattering", {0}},
        {"fall off", {5}}, {"error bound", {0.2}}, {"colour filtering", {0}}, {"lighting components", {0x10000}}}},
      {KI_SHADER_CLASS_LIGHT, "area goniometric", {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}, true, {"area shader", "goniometric shader"}},
      {KI_SHADER_CLASS_LIGHT, "area sky", {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}, true, {"area shader", "sky shader"}},
      {KI_SHADER_CLASS_LIGHT,
       "line goniometric",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"goniometric shader", "primitive", "min lod", "max lod", "noise factor", "error bound"},
       {{"min lod", {0}}, {"max lod", {1}}, {"noise factor", {0}}, {"error bound", {1}}}},
      {KI_SHADER_CLASS_LIGHT,
       "sky",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"intensity", "colour", "colour temperature", "intensity units", "min lod", "max lod", "error bound",
        "noise factor", "shadows", "shadow transparency", "sun altitude", "sun azimuth", "type", "north", "up",
        "lighting components"},
       {{"intensity", {0}}, {"colour", {1, 1, 1}}, {"colour temperature", {6500}}, {"intensity units", {7}},
        {"min lod", {0.2}}, {"max lod", {0.6}}, {"error bound", {0.5}}, {"noise factor", {0}}, {"shadows", {0}},
        {"shadow transparency", {8}}, {"sun altitude", {90}}, {"sun azimuth", {0}}, {"type", {1}},
        {"north", {0, 1, 0}}, {"up", {0, 0, 1}}, {"lighting components", {0x10000}}}},
      {KI_SHADER_CLASS_LIGHT,
       "goniometric",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"intensity", "colour", "colour temperature", "location", "to", "equator zero", "rotation", "fall off",
        "shadows", "shadow type", "shadow transparency", "shadow acceleration", "shadow resolution",
        "shadow quality", "shadow softness", "shadow tolerance", "image", "file name", "intensity units",
        "scattering", "power from file", "lighting components", "data", "emission", "normalise", "free"},
       {{"colour", {1, 1, 1}}, {"colour temperature", {0}}, {"location", {0, 0, 1}}, {"to", {0, 0, 0}},
        {"equator zero", {1, 0, 1}}, {"rotation", {0}}, {"fall off", {1}}, {"shadow type", {1}},
        {"shadow transparency", {8}}, {"shadow resolution", {256}}, {"shadow quality", {4}},
        {"shadow softness", {1}}, {"shadow tolerance", {0}}, {"file name", {}, ""}, {"intensity units", {0}},
        {"scattering", {0}}, {"power from file", {0}}, {"lighting components", {0x10000}}}},
  };
  // The only action of this test; everything expected is in the table above. The first argument
  // names the library the rows are checked against, and the array goes over whole, so a row added
  // above takes part without any other edit here.
  velum_test::ExpectShaderLibrary("COBALT", rows);
}

}  // namespace

namespace {

// The surfaces' registrations against their descriptions: identity
// version, capabilities, parameter and uniform counts, and the default
// flag words no entry rewrites (4, 7 and 8 are the entries').
TEST_F(CobaltLibraryTest, SurfaceRegistrationsAsDescribed) {
  // One expected registration. The fields fall into two groups by where the loop reads the actual
  // value: version and capabilities come from the prototype found by class and name, while the
  // counts and flag words come from a shader instance created from the same pair.
  struct Row {
    // Half of the lookup key. It is needed beside the name because a name alone is ambiguous here:
    // "paving" as colour expects 29 uniforms, "paving" as displacement expects 15.
    KtNat32 class_id;
    // Serves as lookup key for both the prototype and the instance, and as the trace text on a
    // failure, so it has to match the registered spelling exactly.
    const char *name;
    // Compared as one whole word with the version of the earliest element in the prototype's
    // history, not of the latest one. A shader that gains a newer definition therefore keeps this
    // value as long as its first element stays the same.
    KtNat32 version;
    // Expected ids in insertion order. A vector is used because the length varies: most rows have
    // one id, but "wrapped paint splat" has {0, 226}. In this table the first id goes with the
    // class: 0 for colour, 1 for reflectance, 2 for transparency and 3 for displacement.
    std::vector<KtNat32> capabilities;
    // The instance's argument and uniform counts. Don't derive params by counting the names listed
    // in the first test: "car paint" has 22 in both places, but "multilayer paint" lists 18 names
    // and expects 24 here, and "mean curvature" lists 2 and expects 4.
    KtNat32 params, uniforms;
    // Positions in this array are not word numbers throughout: the first four match, but the last
    // item, at position 4, belongs to word 5. For "car paint", {3, 0, 4, 35, 1} means that word 3
    // is 35 and word 5 is 1.
    std::array<KtNat32, 5> flags;  // words 0-3 and 5
  };
  // Short names for the classes that fill most of the table. Transparency has a single row,
  // "glow", and is written out there.
  const KtNat32 kR = KI_SHADER_CLASS_REFLECTANCE, kC = KI_SHADER_CLASS_COLOUR, kD = KI_SHADER_CLASS_DISPLACEMENT;
  // Columns follow the order of Row: class, name, version, capabilities, params, uniforms, flags.
  // The two number columns are easy to swap, as both are plain counts: "draft angle evaluation"
  // expects 8 arguments and 15 uniforms. Only surface shaders belong here; lights, tone,
  // foreground, postprocess and background shaders are left to the first test.
  const Row rows[] = {{kR, "car paint", 0x8030300u, {1}, 22, 27, {3, 0, 4, 35, 1}},
                      {kR, "multilayer paint", 0x5060300u, {1}, 24, 10, {3, 0, 4, 35, 1}},
                      {kR, "translucency", 0x5060300u, {1}, 8, 0, {0, 0, 4, 35, 0}},
                      {kR, "translucent plastic", 0x5060300u, {1}, 13, 3, {3, 0, 4, 35, 0}},
                      {kR, "radiosity stepped false", 0x5060300u, {1}, 20, 11, {0, 0, 4, 35, 0}},
                      {kC, "draft angle evaluation", 0x5060300u, {0}, 8, 15, {3, 0, 4, 35, 0}},
                      {kC, "mean curvature", 0x5060300u, {0}, 4, 1, {3, 0, 4, 35, 0}},
                      {kC, "surface evaluation", 0x5060300u, {0}, 15, 23, {3, 0, 4, 35, 1}},
                      {KI_SHADER_CLASS_TRANSPARENCY, "glow", 0x5060300u, {2}, 8, 16, {3, 1, 4, 35, 0}},
                      {kC, "turbulent", 0x5060300u, {0}, 6, 10, {2, 0, 4, 35, 0}},
                      {kD, "turbulent", 0x7060300u, {3}, 5, 2, {0, 0, 4, 35, 0}},
                      {kC, "paving", 0x7060300u, {0}, 16, 29, {2, 0, 4, 35, 0}},
                      {kD, "paving", 0x7060300u, {3}, 16, 15, {3, 0, 4, 35, 0}},
                      {kC, "wrapped paint splat", 0x7050300u, {0, 226}, 8, 10, {1, 0, 3, 35, 0}},
                      {kC, "layered", 0x7050300u, {0}, 6, 0, {0, 0, 4, 35, 0}},
                      {kC, "wrapped random image", 0x7050300u, {0}, 7, 3, {1, 0, 3, 35, 0}},
                      {kC, "wrapped brick formation", 0x7050300u, {0}, 7, 5, {1, 0, 3, 35, 0}},
                      {kD, "wrapped leather", 0x5060300u, {3}, 15, 8, {3, 0, 4, 35, 0}},
                      {kD, "wrapped roof shingles", 0x7060300u, {3}, 15, 13, {3, 0, 4, 35, 0}}};
  // Each row is checked first on the prototype and then on a fresh instance. The EXPECT checks let
  // the loop go on, so one run can report several differing values; the ASSERT checks guard what
  // later lines depend on and leave the whole test at once, so rows after such a failure are not
  // reached.
  for (const Row &r : rows) {
    // Puts the shader's name into any failure message raised in this pass of the loop. Without it
    // a failed comparison would show only two numbers from a line shared by all the rows.
    SCOPED_TRACE(r.name);
    // Finds the registered prototype without creating a shader. Null means that nothing is
    // registered under this class and name, and the check that follows stops the test before the
    // pointer is used.
    KtShaderPrototype p = KiShaderPrototypeFindFromName(r.class_id, r.name);
    ASSERT_NE(p, nullptr);
    // Receives two different results in turn: first the version history, then the capabilities
    // collection. Each is taken from value.ptr and cast before or without a further call writing
    // here, so the version check has to be finished before the second query replaces the pointer.
    KtData out{};
    // Asks for the version history, which comes back as an untyped pointer in out. Zero is the
    // status this test demands from each call that returns one, and a failed query must end the
    // test because out would then hold nothing fit to cast.
    ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSIONS, nullptr, &out), 0u);
    void *identity = nullptr;
    // The history's first element carries the version that the table calls the shader's own.
    // Asking for the latest element here would compare something else as soon as a prototype had
    // more than one version.
    ASSERT_EQ(KiHistoryGetEarliestElement(static_cast<KtHistory>(out.value.ptr), &identity), 0u);
    // Checked apart from the status because the next line dereferences the element: a call that
    // reports success yet leaves the pointer null gives a readable failure here instead of a
    // crash.
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(static_cast<const KtVersionedElement *>(identity)->version, r.version);
    // The capabilities are stored as an argument of the prototype under a "KVD:" key, not as a
    // field, so they are fetched by name. The result is a collection handle, which the test only
    // reads and does not destroy.
    ASSERT_EQ(KiShaderPrototypeGetArg(p, "KVD:capabilities", nullptr, &out), 0u);
    auto *caps = static_cast<KtCollection>(out.value.ptr);
    KtNat32 count = 0;
    // Counted by the insertion index, the same index the loop below reads through, so that
    // positions 0 to count - 1 name the same elements in both calls. For "wrapped paint splat" the
    // count should be 2, and the loop reads positions 0 and 1.
    ASSERT_EQ(KiCollectionGetCount(caps, KI_INDEX_INSERTION, &count), 0u);
    // Gathers the ids before comparing, so that a failure prints both lists in full rather than a
    // single differing element. An empty collection leaves this vector empty and fails the
    // comparison, since no row expects an empty list.
    std::vector<KtNat32> got;
    for (KtNat32 i = 0; i < count; ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(caps, KI_INDEX_INSERTION, i, &e), 0u);
      // Elements come back as untyped pointers. Only the id held in their common KtCollectable
      // part is needed, so the cast goes to that type whatever else the element contains.
      got.push_back(static_cast<const KtCollectable *>(e)->id);
    }
    // Vector equality checks length, values and order together. With {0, 226} expected, a missing
    // 226, an additional id or the order {226, 0} would each fail.
    EXPECT_EQ(got, r.capabilities);
    // From here on the checks need an instance, because the counts and flag words are read from a
    // created shader. This instance belongs to the test and is given back by the destroy call at
    // the end of the loop body.
    KtShader s = KiShaderCreate(r.class_id, r.name);
    ASSERT_NE(s, nullptr);
    // Direct access to the instance's internal data, used to read the two counts. The pointer is
    // tied to the shader, so every use of it has to stay above the destroy call.
    const KtShaderData *d = KvShaderGetData(s);
    EXPECT_EQ(d->arg_count, r.params);
    EXPECT_EQ(d->uniform_count, r.uniforms);
    // Maps each position in the row's flags to the word number to ask for. It skips 4, so position
    // 4 asks for word 5. To check another word, extend this list, the array size in Row, the loop
    // bound and every row together.
    const KtNat32 words[5] = {0, 1, 2, 3, 5};
    for (int w = 0; w < 5; ++w) {
      // Starts at a value that no row expects. If the call reported success without writing the
      // word, 99 would remain and the comparison would fail, whereas a start value of 0 could pass
      // unnoticed for the many words expected to be 0.
      KtNat32 word = 99;
      ASSERT_EQ(KiShaderGetFlags(s, words[w], &word), 0u);
      // The message gives the real word number, not the loop position, so a mismatch in the last
      // column is reported as word 5 and not as 4.
      EXPECT_EQ(word, r.flags[w]) << "word " << words[w];
    }
    // Ends the instance's life within its own pass, so that the next row starts with a newly
    // created shader and the loop doesn't pile up one instance per row.
    KiShaderDestroy(s);
  }
}

// The shingles' edge profiles by name, as registered and as archived.
TEST_F(CobaltLibraryTest, RoofShinglesPatternNames) {
  // The names are attached to the definition of the argument, so the prototype is enough and no
  // shader instance is created. A null result stops the test before the prototype is handed to the
  // helper.
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
  ASSERT_NE(p, nullptr);
  // Fetches the strings attached to the "pattern" argument under the enum names key, in two
  // copies: one from the live registration and one from the archive form. Both come from one call,
  // so they describe the same prototype and argument.
  const velum_test::AttachedNames names = velum_test::DefinitionNames(p, "pattern", "KVD:enum names");
  // The order is part of the expectation, since the lists are compared position by position:
  // "Rectangular" must be at 0 and "Triple curved slot-tooth" at 3. Swapping two names fails the
  // test even though the same four strings are present.
  const std::vector<std::string> want = {"Rectangular", "Double castellated", "Triple saw-tooth",
                                         "Triple curved slot-tooth"};
  // Both comparisons use EXPECT, so the archived list is checked even when the registered one
  // differs. If only the second fails, the names were registered as expected and differ in the
  // archive form alone; if both fail in the same way, look at the registration first.
  EXPECT_EQ(names.registered, want);
  EXPECT_EQ(names.archived, want);
}

}  // namespace
