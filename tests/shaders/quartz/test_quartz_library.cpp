// Every shader the Quartz library registers, as the whole engine's start
// leaves it: registered, answering the entries its description gives and
// none other, with its arguments in their order and their defaults, and
// through its archive form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/kva_ids.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/kva_round_trip.h"
#include "support/shader_library.h"

namespace {

// Adds nothing to the whole-engine fixture; it exists so that the tests below share one suite
// name. The anonymous namespace is closed and opened again further down, but within one source
// file these blocks are the same namespace, so the later tests can still name this class.
class QuartzLibraryTest : public velum_test::WholeEngineTest {};

// The test is a table of expectations and a single call that checks it. Class and name together
// pick out a row, since a name alone is not unique: "plain" appears under colour, transparency and
// background, and "none" under background, displacement, foreground, tone, transparency and
// texture space. When a shader gains, loses or reorders an argument, its row has to change with
// it.
TEST_F(QuartzLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  // Short names for the two entries that open every row's entry list except those of the lights.
  // "point", "spot", "distant", "ambient" and "eye" expect neither, so adding these to a light's
  // row out of habit would state the wrong expectation.
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  // A row gives class, name, entries, a flag, argument names in order, and defaults. Members left
  // off the end are value-initialised or take their own initialisers, which is how the "none" rows
  // stop after their entries. Defaults carry their argument's name and may cover only some of
  // them: "wrapped image" lists twelve arguments but nine defaults, leaving out "image", "shader
  // image ptr" and "texture map ptr". Numbers go in the inner braces, one for a scalar and three
  // for a triple; a text default leaves those empty and follows them, as "tone diagnostic" does.
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_COLOUR,
       "plain",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"colour"},
       {{"colour", {1, 1, 1}}}},
      {KI_SHADER_CLASS_TRANSPARENCY, "plain", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"colour"},
       {{"colour", {1, 1, 1}}}},
      {KI_SHADER_CLASS_COLOUR,
       "wrapped image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"file name", "image", "scale", "aspect ratio", "width", "height", "softness", "wrapped x resolution",
        "wrapped y resolution", "shader image ptr", "shader image file", "texture map ptr"},
       {{"file name", {}, ""}, {"scale", {1.0}}, {"aspect ratio", {1.0}}, {"width", {1.0}}, {"height", {1.0}},
        {"softness", {1.0}}, {"wrapped x resolution", {0}}, {"wrapped y resolution", {0}},
        {"shader image file", {}, ""}}},
      {KI_SHADER_CLASS_COLOUR,
       "wrapped filtered image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"file name", "filter colour", "scale", "aspect ratio", "width", "height", "image", "softness",
        "wrapped x resolution", "wrapped y resolution", "shader image ptr", "shader image file", "texture map max s",
        "texture map max t", "texture map ptr"},
       {{"file name", {}, ""}, {"scale", {1.0}}, {"aspect ratio", {1.0}}, {"width", {1.0}}, {"height", {1.0}},
        {"softness", {1.0}}, {"wrapped x resolution", {0}}, {"wrapped y resolution", {0}},
        {"shader image file", {}, ""}}},
      {KI_SHADER_CLASS_BACKGROUND, "plain", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"colour"},
       {{"colour", {0, 0, 0}}}},
      {KI_SHADER_CLASS_BACKGROUND,
       "image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD},
       true,
       {"file name", "image", "tone method", "wrapped x resolution", "wrapped y resolution", "shader image ptr",
        "shader image file"},
       {{"file name", {}, ""}, {"tone method", {0}}, {"wrapped x resolution", {0}}, {"wrapped y resolution", {0}},
        {"shader image file", {}, ""}}},
      {KI_SHADER_CLASS_BACKGROUND, "graduated", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true,
       {"top colour", "bottom colour"},
       {{"top colour", {0, 0, 0}}, {"bottom colour", {1, 1, 1}}}},
      {KI_SHADER_CLASS_BACKGROUND, "graduated three colour", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true,
       {"top colour", "middle colour", "bottom colour"},
       {{"top colour", {1, 0, 0}}, {"middle colour", {0.5, 0.5, 0.5}}, {"bottom colour", {0, 1, 0}}}},
      {KI_SHADER_CLASS_BACKGROUND,
       "horizon",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"sky colour", "horizon sky colour", "horizon ground colour", "ground colour", "horizon blend", "horizon up"},
       {{"sky colour", {0, 0, 1}}, {"horizon sky colour", {0.8, 0.8, 1}}, {"horizon ground colour", {0.6, 1, 1}},
        {"ground colour", {0.2, 0.6, 0.6}}, {"horizon blend", {0}}, {"horizon up", {0, 0, 1}}}},
      // The shadow-casting lights: their current definitions (the older
      // versions of a name follow them in the data).
      {KI_SHADER_CLASS_LIGHT,
       "point",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"intensity", "colour", "location", "fall off", "shadows", "shadow type", "shadow transparency", "shadow acceleration", "shadow resolution",
        "shadow quality", "shadow softness", "shadow tolerance", "colour temperature", "intensity units", "scattering",
        "lighting components"},
       {{"intensity", {1}}, {"colour", {1, 1, 1}}, {"location", {0, 0, 0}}, {"fall off", {1}},
        {"shadows", {0}}, {"shadow type", {1}}, {"shadow transparency", {8}}, {"shadow acceleration", {0}},
        {"shadow resolution", {256}}, {"shadow quality", {4}}, {"shadow softness", {1}}, {"shadow tolerance", {0}},
        {"colour temperature", {0}}, {"intensity units", {0}}, {"scattering", {0}},
         {"lighting components", {0x10000}}}},
      {KI_SHADER_CLASS_LIGHT,
       "spot",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"intensity", "colour", "location", "to", "fall off", "cone angle", "cone delta angle", "beam distribution",
        "shadows", "shadow type", "shadow transparency", "shadow acceleration", "shadow resolution",
        "shadow quality", "shadow softness", "shadow tolerance", "colour temperature", "intensity units", "scattering", "lighting components"},
       {{"intensity", {1}}, {"colour", {1, 1, 1}}, {"location", {0, 0, 1}}, {"to", {0, 0, 0}}, {"fall off", {1}},
        {"cone angle", {60}}, {"cone delta angle", {5}}, {"beam distribution", {2}},
        {"shadows", {0}}, {"shadow type", {1}}, {"shadow transparency", {8}}, {"shadow acceleration", {0}},
        {"shadow resolution", {256}}, {"shadow quality", {4}}, {"shadow softness", {1}}, {"shadow tolerance", {0}},
        {"colour temperature", {0}}, {"intensity units", {0}}, {"scattering", {0}},
         {"lighting components", {0x10000}}}},
      {KI_SHADER_CLASS_LIGHT,
       "distant",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"intensity", "colour", "location", "to", "shadows", "shadow type", "shadow transparency", "shadow acceleration", "shadow resolution",
        "shadow quality", "shadow softness", "shadow tolerance", "intensity units", "colour temperature", "scattering",
        "lighting components"},
       {{"intensity", {1}}, {"colour", {1, 1, 1}}, {"location", {0, 0, 1}}, {"to", {0, 0, 0}},
        {"shadows", {0}}, {"shadow type", {1}}, {"shadow transparency", {8}}, {"shadow acceleration", {0}},
        {"shadow resolution", {256}}, {"shadow quality", {4}}, {"shadow softness", {1}}, {"shadow tolerance", {0}},
        {"colour temperature", {0}}, {"intensity units", {0}}, {"scattering", {0}},
         {"lighting components", {0x10000}}}},
      {KI_SHADER_CLASS_LIGHT, "ambient", {KI_SHADER_ENTRY_UNIFORMS}, true, {"colour", "intensity"},
       {{"colour", {1, 1, 1}}, {"intensity", {0.1}}}},
      {KI_SHADER_CLASS_LIGHT,
       "eye",
       {KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD},
       true,
       {"colour", "intensity"},
       {{"colour", {1, 1, 1}}, {"intensity", {1}}}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "matte",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER},
       true,
       {"ambient factor", "diffuse factor", "reflectance kd", "reflectance kt", "scatter data"},
       {{"ambient factor", {0.1}}, {"diffuse factor", {1}}, {"reflectance kd", {0}}, {"reflectance kt", {0}}}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "metal",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
        KI_SHADER_ENTRY_SCATTER_INTEGRAL},
       true,
       {"ambient factor", "specular factor", "roughness", "reflectance kd", "reflectance kt", "scatter data"},
       {{"ambient factor", {0.1}}, {"specular factor", {1}}, {"roughness", {0.25}}}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "constant",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"brightness", "reflectance kd", "reflectance kt"},
       {{"brightness", {1}}, {"reflectance kd", {0}}, {"reflectance kt", {0}}}},
      {KI_SHADER_CLASS_TRANSPARENCY,
       "plain coverage",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"coverage"},
       {{"coverage", {1}}}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "eye light plastic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour", "intensity", "colour",
        "reflectance kd", "reflectance kt"},
       {{"ambient factor", {1}}, {"diffuse factor", {0.75}}, {"specular factor", {0.25}}, {"roughness", {0.01}},
        {"specular colour", {1, 1, 1}}, {"intensity", {1}}, {"colour", {1, 1, 1}}}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "shadow catcher",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"catch", "shadow brightness", "shadow colour", "reflectance", "light types", "reflectance kd",
        "reflectance kt"},
       {{"catch", {1}}, {"shadow brightness", {0}}, {"shadow colour", {1, 1, 1}}, {"light types", {0x7e0}}}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "colour displacement",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"colour shader", "amplitude", "view dependent sampling"},
       {{"amplitude", {0.01}}, {"view dependent sampling", {1}}}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "link to colour",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"amplitude", "view dependent sampling"},
       {{"amplitude", {0.01}}, {"view dependent sampling", {1}}}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "phong",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "exponent", "specular colour", "reflectance kd",
        "reflectance kt"},
       {{"ambient factor", {0.1}}, {"diffuse factor", {0.75}}, {"specular factor", {0.5}}, {"exponent", {10}},
        {"specular colour", {1, 1, 1}}}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "plastic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
        KI_SHADER_ENTRY_SCATTER_INTEGRAL},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour", "reflectance kd",
        "reflectance kt", "scatter data"},
       {{"ambient factor", {0.1}}, {"diffuse factor", {0.75}}, {"specular factor", {0.5}}, {"roughness", {0.1}},
        {"specular colour", {1, 1, 1}}}},
      {KI_SHADER_CLASS_INTERFACE,
       "photorealistic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"transparency", "reflections", "anti aliasing", "max ray bounces", "min ray contribution", "anti alias edges",
        "texture quality", "anti alias reflections", "anti alias shadows", "override global bounces",
        "max reflections", "max refractions", "oversampling level", "override global contribution",
        "min reflection ray contribution", "min refraction ray contribution", "number of threads",
        "contract geometry", "blurred shader quality"},
       {{"transparency", {1}}, {"reflections", {1}}, {"anti aliasing", {0}}, {"max ray bounces", {6}},
        {"min ray contribution", {5}}, {"anti alias edges", {0}}, {"texture quality", {0}},
        {"anti alias reflections", {0}}, {"anti alias shadows", {0}}, {"override global bounces", {0}},
        {"max reflections", {3}}, {"max refractions", {3}}, {"oversampling level", {1}},
        {"override global contribution", {0}}, {"min reflection ray contribution", {5}},
        {"min refraction ray contribution", {0.05}}, {"number of threads", {0}}, {"contract geometry", {1}},
        {"blurred shader quality", {0}}}},
      {KI_SHADER_CLASS_INTERFACE,
       "ray traced",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"transparency", "reflections", "anti aliasing", "shader quality", "feature following anti aliasing",
        "analytic anti aliasing", "analytic anti aliasing features", "wrapped image quality", "anti alias alpha",
        "pixel threshold", "oversampling level", "max ray bounces", "max reflection bounces",
        "max transmission bounces", "max alpha bounces", "min ray contribution", "min reflection ray contribution",
        "min transmission ray contribution", "min alpha ray contribution", "multi threading", "number of threads",
        "max octtree bytes", "max octtree depth", "min octtree occupancy", "inside solid test", "contract geometry",
        "blurred shader quality"},
       {{"transparency", {1}}, {"reflections", {1}}, {"anti aliasing", {0}}, {"shader quality", {0}},
        {"feature following anti aliasing", {0}}, {"analytic anti aliasing", {0}},
        {"analytic anti aliasing features", {3967}}, {"wrapped image quality", {2}}, {"anti alias alpha", {0}},
        {"pixel threshold", {0.1}}, {"oversampling level", {1}}, {"max ray bounces", {6}},
        {"max reflection bounces", {6}}, {"max transmission bounces", {6}}, {"max alpha bounces", {6}},
        {"min ray contribution", {5}}, {"min reflection ray contribution", {5}},
        {"min transmission ray contribution", {5}}, {"min alpha ray contribution", {5}}, {"multi threading", {0}},
        {"number of threads", {0}}, {"max octtree bytes", {256}}, {"max octtree depth", {8}},
        {"min octtree occupancy", {8}}, {"inside solid test", {0}}, {"contract geometry", {1}},
        {"blurred shader quality", {0}}}},
      {KI_SHADER_CLASS_INTERFACE,
       "scan line",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER,
        KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"transparency", "reflections", "anti aliasing", "shader quality", "analytic anti aliasing",
        "analytic anti aliasing features", "wrapped image quality", "filtering", "filter material components",
        "filter pulse generator", "filter map", "filter reconstructor", "filter width", "filter height",
        "filter adaptive level", "filter adaptive threshold", "oversampling level", "max render depth",
        "max reflection render depth", "max transmission render depth", "max alpha render depth",
        "min render contribution", "min reflection render contribution", "min transmission render contribution",
        "min alpha render contribution", "max octtree bytes", "max octtree depth", "min octtree occupancy",
        "inside solid test", "contract geometry", "sample method", "blurred shader quality"},
       {{"transparency", {1}}, {"reflections", {1}}, {"anti aliasing", {0}}, {"shader quality", {0}},
        {"analytic anti aliasing", {0}}, {"analytic anti aliasing features", {3967}}, {"wrapped image quality", {2}},
        {"filtering", {0}}, {"filter material components", {15}}, {"filter pulse generator", {0}}, {"filter map", {1}},
        {"filter reconstructor", {16}}, {"filter width", {2}}, {"filter height", {2}}, {"filter adaptive level", {2}},
        {"filter adaptive threshold", {0.1}}, {"oversampling level", {1}}, {"max render depth", {6}},
        {"max reflection render depth", {6}}, {"max transmission render depth", {6}}, {"max alpha render depth", {6}},
        {"min render contribution", {5}}, {"min reflection render contribution", {5}},
        {"min transmission render contribution", {5}}, {"min alpha render contribution", {5}},
        {"max octtree bytes", {256}}, {"max octtree depth", {8}}, {"min octtree occupancy", {8}},
        {"inside solid test", {0}}, {"contract geometry", {1}}, {"sample method", {2}},
        {"blurred shader quality", {0}}}},
      {KI_SHADER_CLASS_INTERFACE,
       "simple shaded",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"use smoothing", "smoothing effect"},
       {{"use smoothing", {0}}, {"smoothing effect", {0}}}},
      {KI_SHADER_CLASS_INTERFACE,
       "vector",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"show all edges", "line colour", "visible edges", "show intersections", "ignore edges",
        "exclude marked edges", "edge rendering flags"},
       {{"show all edges", {1}}, {"line colour", {0, 0, 0}}, {"visible edges", {8}}, {"show intersections", {0}},
        {"ignore edges", {61456}}, {"exclude marked edges", {1}}, {"edge rendering flags", {1}}}},
      {KI_SHADER_CLASS_BACKGROUND, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_DISPLACEMENT, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_FOREGROUND, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TONE, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TONE,
       "white balance",
       {kPreview, kFull, KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"use chromaticities", "rendered white", "rendered white temperature", "target white",
        "target white temperature", "balance factor", "auto setup shader name", "auto setup shader"},
       {{"use chromaticities", {0}}, {"rendered white", {0.333333, 0.333333, 1.0}},
        {"rendered white temperature", {5500}}, {"target white", {0.333333, 0.333333, 1.0}},
        {"target white temperature", {5500}}, {"balance factor", {1.0}},
        {"auto setup shader name", {}, "tone diagnostic"}}},
      {KI_SHADER_CLASS_TONE,
       "scale",
       {kPreview, kFull, KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_UNIFORMS,
        KI_SHADER_ENTRY_LOAD},
       true,
       {"scale factor", "auto setup shader name", "auto setup shader"},
       {{"scale factor", {1}}, {"auto setup shader name", {}, "tone contrast scale"}}},
      {KI_SHADER_CLASS_TRANSPARENCY, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      // The texture spaces: their arguments named up to the first older definition.
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "arbitrary plane",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"scale", "aspect ratio", "origin", "normal vector", "up"},
       {{"scale", {1.0}}, {"aspect ratio", {1.0}}, {"origin", {0, 0, 0}}, {"normal vector", {0, 0, 1}}}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "auto axis", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"scale"},
       {{"scale", {1.0}}}},
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "auto plane",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"scale", "aspect ratio", "origin", "world up", "axis direction", "local coordinates",
        "texture orientation control", "x positive orientation", "y positive orientation", "z positive orientation",
        "x negative orientation", "y negative orientation", "z negative orientation", "x positive texture reverse",
        "y positive texture reverse", "z positive texture reverse", "x negative texture reverse",
        "y negative texture reverse", "z negative texture reverse"},
       {{"scale", {1.0}}, {"aspect ratio", {1.0}}, {"origin", {0, 0, 0}}, {"world up", {0, 0, 1}},
        {"axis direction", {0, 1, 0}}, {"local coordinates", {0}}, {"texture orientation control", {0}},
        {"x positive orientation", {0, 0, 1}}, {"y positive orientation", {1, 0, 0}},
        {"z positive orientation", {0, 1, 0}}, {"x negative orientation", {0, 0, -1}},
        {"y negative orientation", {-1, 0, 0}}, {"z negative orientation", {0, -1, 0}},
        {"x positive texture reverse", {0}}, {"y positive texture reverse", {0}}, {"z positive texture reverse", {0}},
        {"x negative texture reverse", {0}}, {"y negative texture reverse", {0}},
        {"z negative texture reverse", {0}}}},
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "cylindrical",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"scale around axis", "scale along axis", "centre point", "axis direction", "origin", "radius"},
       {{"scale around axis", {1.0}}, {"scale along axis", {1.0}}, {"centre point", {0, 0, 0}},
        {"axis direction", {0, 0, 1}}, {"origin", {1, 0, 0}}, {"radius", {0.0}}}},
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "spherical",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"latitude scale", "longitude scale", "centre point", "origin", "axis direction", "radius"},
       {{"latitude scale", {1}}, {"longitude scale", {1}}, {"centre point", {0, 0, 0}}, {"origin", {1, 0, 0}},
        {"axis direction", {0, 0, 1}}, {"radius", {0}}}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "local auto axis", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"scale"}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "x plane", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"scale"}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "y plane", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"scale"}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "z plane", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"scale"}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "uv", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true, {"u scale", "v scale"},
       {{"u scale", {1}}, {"v scale", {1}}}},
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "layout",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"rotation", "s scale", "t scale", "s offset", "t offset", "texture transformation 2d"},
       {{"rotation", {0}}, {"s scale", {1}}, {"t scale", {1}}, {"s offset", {0}}, {"t offset", {0}}}},
      {KI_SHADER_CLASS_TEXTURE_SPACE,
       "transformation",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"transformation", "texture transformation 2d"}},
  };
  // The rows are handed over as a whole, so a further shader needs only a further row and no new
  // checking code here. The first argument is the library's name as text.
  velum_test::ExpectShaderLibrary("QUARTZ", rows);
}

}  // namespace

namespace {

// What the four render styles carry beside their entries: default flags
// and capabilities, as the engine registered them.
TEST_F(QuartzLibraryTest, TheRenderStylesCarryTheirVersionsFlagsAndCapabilities) {
  // Holds only what differs between the styles. The other flag words and capabilities that the
  // test compares are the same for all four, so they are written once in the loop; a new
  // difference between styles would need a new field here.
  struct Style {
    // Name within the interface class. It serves the prototype lookup, the creation of the
    // instance and the failure trace, so it must match the registered name exactly.
    const char *name;
    // Expected value of flag word 4, placed at index 4 of the expected words below. It is 16 for
    // "scan line" and 0 for the other three.
    KtNat32 flag_word_4;
    // Decides whether capability 217 is expected. It is true for "simple shaded" alone.
    bool tone_mapping_skipped;
  };
  // Values are in field order: name, word 4, then the capability switch. The library table above
  // also has a fifth interface shader, "vector", which is not part of this check.
  const Style styles[] = {{"photorealistic", 0, false}, {"ray traced", 0, false}, {"scan line", 16, false}, {"simple shaded", 0, true}};
  for (const Style &s : styles) {
    // The assertions in the loop body are the same source lines for every style, so a failure
    // message alone would not tell which style broke. The trace adds the name to each message and
    // ends with the iteration.
    SCOPED_TRACE(s.name);
    // Only the existence of the prototype is checked here; the flags and capabilities are then
    // read from an instance. Looking it up first separates a style that is not registered from one
    // that is registered but cannot be instantiated.
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, s.name);
    // A failed ASSERT returns from the whole test, so the styles after the failing one are not
    // examined in that run. The EXPECT checks further down let the loop go on.
    ASSERT_NE(p, nullptr);
    // No argument is set on the instance before it is queried, so the words and capabilities read
    // below are those of a style in its initial state. It is created anew for each style and given
    // back at the end of the iteration.
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, s.name);
    ASSERT_NE(shader, nullptr);
    // The index is the flag word number. For "scan line" this gives 0, 0, 4, 35, 16 and then
    // zeros; for the other styles word 4 is 0 as well. The zero at index 6 only keeps the later
    // words in their places and is not compared.
    const KtNat32 flags[] = {0, 0, 4, 35, s.flag_word_4, 0, 0, 0, 0, 0};
    // The bound must stay equal to the number of values in the array above: a larger one would
    // read past its end, a smaller one would leave the last words unchecked.
    for (KtNat32 w = 0; w < 10; ++w) {
      // All bits are set beforehand because most expected words are 0. If the query reported
      // success without writing anything, the word would still read 0xFFFFFFFF and the comparison
      // would fail, whereas a start value of 0 would let that pass unnoticed.
      KtNat32 word = ~0u;
      // This comes before the skip of word 6, so that word must still be readable with an OK
      // status even though its value is left open.
      ASSERT_EQ(KiShaderGetFlags(shader, w, &word), KI_STATUS_OK);
      // The value of this word is not settled by registration alone, so comparing it with a
      // constant would tie the test to what the uniforms happen to compute.
      if (w == 6) continue;  // the uniforms write word 6
      // The word number goes into the message because the ten comparisons share this one line.
      // Being an EXPECT, it reports every differing word of a style in one run instead of only the
      // first.
      EXPECT_EQ(word, flags[w]) << "word " << w;
    }
    // Capabilities 16, 117 and 261 are expected of all four styles. 217 is in the list so that its
    // absence is checked too, not just its presence.
    for (KtNat32 capability : {16u, 117u, 217u, 261u}) {
      // Declared inside the loop, so an answer cannot carry over from the previous capability.
      // Starting at 0 means that a query which writes nothing reads as "does not have it", which
      // fails for the three capabilities that every style must have.
      KtBoolean has = 0;
      // The status and the answer are separate: a style that lacks the capability must still
      // return OK and say so through the boolean.
      ASSERT_EQ(KiShaderHasCapability(shader, capability, &has), KI_STATUS_OK);
      // The right side is true for anything but 217, and for 217 it is the style's own switch. For
      // "scan line", 16 gives true and 217 gives false; for "simple shaded" both give true.
      // Comparing with 0 first turns the engine's boolean into a C++ bool, so any non-zero answer
      // counts as yes.
      EXPECT_EQ(has != 0, capability != 217 || s.tone_mapping_skipped) << capability;
    }
    // Ends the instance created at the top of this iteration, before the next style makes its own.
    // Nothing read from it is used after this point.
    KiShaderDestroy(shader);
  }
}

}  // namespace

namespace {

// The bits of the styles' bitfield arguments carry their names for the
// default locale, bit 0 first, as a user interface reads them: by the
// "KVD:bitfield names" key, and from the prototype read back from its
// archive form.
TEST_F(QuartzLibraryTest, TheRenderStylesNameTheBitsOfTheirBitfields) {
  // The position in the list is the bit number, so these eleven names stand for bits 0 to 10 and
  // their order matters as much as their spelling. Read against the default of 3967 in the library
  // table, which is 0xF7F, bit 7 is the only one of them that starts off: "ST area image shadow".
  // A name inserted in the middle would shift the meaning of every bit after it.
  const std::vector<std::string> features = {"Use SAT",
                                             "ST area image eye",
                                             "ST area image secondary",
                                             "ST area analytic eye",
                                             "ST area analytic secondary",
                                             "PP analytic eye",
                                             "PP analytic secondary",
                                             "ST area image shadow",
                                             "ST area analytic shadow",
                                             "PP analytic shadow",
                                             "Off render"};
  // Bits 0 to 3 in the same manner. The default of 15 for "filter material components" in the
  // library table is 1 + 2 + 4 + 8, so all four components start switched on.
  const std::vector<std::string> components = {"Displacement", "Colour", "Reflectance", "Transparency"};
  // One row for each bitfield argument checked. "ray traced" and "scan line" each define their own
  // "analytic anti aliasing features", so the same list is expected twice, and a change to just
  // one of the two definitions is noticed.
  const struct {
    // The interface shader and the argument looked up in it. Both are plain text that must match
    // the registered names, and both go into the failure trace.
    const char *style, *arg;
    // A reference, so the two rows with the same features share one list without copying it. The
    // lists are locals declared before the table and live until the test ends, which keeps the
    // reference valid throughout the loop.
    const std::vector<std::string> &names;
  } rows[] = {
      {"ray traced", "analytic anti aliasing features", features},
      {"scan line", "analytic anti aliasing features", features},
      {"scan line", "filter material components", components},
  };
  // Taken by reference, so walking the table copies no row.
  for (const auto &row : rows) {
    // The first operand has to be made a std::string, because two C strings cannot be joined with
    // +. The argument is needed beside the style, since "scan line" has two rows; its second one
    // reads "scan line: filter material components".
    SCOPED_TRACE(std::string(row.style) + ": " + row.arg);
    // No instance is created in this test: the names belong to the argument's definition, which is
    // reached through the prototype.
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, row.style);
    // The prototype is passed on to the helper below, so a missing style has to stop the test
    // here.
    ASSERT_NE(p, nullptr);
    // One call gathers the names by both routes, as two lists: those of the registered definition
    // and those of the definition that has been through the archive.
    const velum_test::AttachedNames names = velum_test::DefinitionNames(p, row.arg, "KVD:bitfield names");
    // Comparing vectors checks length, order and spelling together, so a missing last name, an
    // extra one or two swapped bits would each fail.
    EXPECT_EQ(names.registered, row.names);
    // This compares with the expected list, not with the registered names, so the two results are
    // independent. If only this line fails, the definition is right and the names were changed or
    // lost on the way through the archive form.
    EXPECT_EQ(names.archived, row.names);
  }
  // An argument that is no bitfield has no bit names.
  KtParameterDef plain = KiShaderArgFindFromName(
      KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "ray traced"), "transparency");
  // "transparency" is among the arguments of "ray traced" in the library table, so the lookup
  // should succeed. It has to be confirmed first: without a definition in hand, a refusal below
  // would say nothing about arguments that are not bitfields.
  ASSERT_NE(plain, nullptr);
  // Only a place for the answer that the call requires. Its content is not looked at afterwards;
  // the status alone decides the check.
  KtData out{};
  // The key is the same one that yields names for the three rows above, so the refusal comes from
  // the kind of argument and not from a key that nobody knows. The exact status is compared, so an
  // OK with an empty answer would fail as well.
  EXPECT_EQ(KiParameterGetArg(plain, "KVD:bitfield names", nullptr, &out), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
