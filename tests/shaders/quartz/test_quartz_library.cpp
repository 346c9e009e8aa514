// Every shader the Quartz library registers, as the whole engine's start
// leaves it: registered, answering the entries its description gives and
// none other, and through its archive form.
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

class QuartzLibraryTest : public velum_test::WholeEngineTest {};

TEST_F(QuartzLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_COLOUR,
       "plain",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_TRANSPARENCY, "plain", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_COLOUR,
       "wrapped image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"file name", "image", "scale", "aspect ratio", "width", "height", "softness", "wrapped x resolution",
        "wrapped y resolution", "shader image ptr", "shader image file", "texture map ptr"}},
      {KI_SHADER_CLASS_COLOUR,
       "wrapped filtered image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD},
       true,
       {"file name", "filter colour", "scale", "aspect ratio", "width", "height", "image", "softness",
        "wrapped x resolution", "wrapped y resolution", "shader image ptr", "shader image file", "texture map max s",
        "texture map max t", "texture map ptr"}},
      {KI_SHADER_CLASS_BACKGROUND, "plain", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_BACKGROUND,
       "image",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_LOAD,
        KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_BACKGROUND, "graduated", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true,
       {"top colour", "bottom colour"}},
      {KI_SHADER_CLASS_BACKGROUND, "graduated three colour", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}, true,
       {"top colour", "middle colour", "bottom colour"}},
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
      {KI_SHADER_CLASS_REFLECTANCE,
       "constant",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_TRANSPARENCY,
       "plain coverage",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "eye light plastic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "shadow catcher",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "colour displacement",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_DISPLACEMENT,
       "link to colour",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "phong",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}},
      {KI_SHADER_CLASS_REFLECTANCE,
       "plastic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD,
        KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_POSTSCATTER,
        KI_SHADER_ENTRY_SCATTER_INTEGRAL}},
      {KI_SHADER_CLASS_INTERFACE,
       "photorealistic",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"transparency", "reflections", "anti aliasing", "max ray bounces", "min ray contribution", "anti alias edges",
        "texture quality", "anti alias reflections", "anti alias shadows", "override global bounces",
        "max reflections", "max refractions", "oversampling level", "override global contribution",
        "min reflection ray contribution", "min refraction ray contribution", "number of threads",
        "contract geometry", "blurred shader quality"}},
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
        "blurred shader quality"}},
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
        "inside solid test", "contract geometry", "sample method", "blurred shader quality"}},
      {KI_SHADER_CLASS_INTERFACE,
       "simple shaded",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"use smoothing", "smoothing effect"}},
      {KI_SHADER_CLASS_INTERFACE,
       "vector",
       {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER},
       true,
       {"show all edges", "line colour", "visible edges", "show intersections", "ignore edges",
        "exclude marked edges", "edge rendering flags"}},
      {KI_SHADER_CLASS_BACKGROUND, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_DISPLACEMENT, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_FOREGROUND, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TONE, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TONE,
       "white balance",
       {kPreview, kFull, KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_UNIFORMS},
       true,
       {"use chromaticities", "rendered white", "rendered white temperature", "target white",
        "target white temperature", "balance factor", "auto setup shader name", "auto setup shader"}},
      {KI_SHADER_CLASS_TONE,
       "scale",
       {kPreview, kFull, KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_ENTRY_UNIFORMS,
        KI_SHADER_ENTRY_LOAD}},
      {KI_SHADER_CLASS_TRANSPARENCY, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
      {KI_SHADER_CLASS_TEXTURE_SPACE, "none", {kPreview, kFull, KI_SHADER_ENTRY_UNIFORMS}},
  };
  velum_test::ExpectShaderLibrary(rows);
}

}  // namespace

namespace {

// What the four render styles carry beside their entries: default flags
// and capabilities, as the engine registered them.
TEST_F(QuartzLibraryTest, TheRenderStylesCarryTheirVersionsFlagsAndCapabilities) {
  struct Style {
    const char *name;
    KtNat32 flag_word_4;
    bool tone_mapping_skipped;
  };
  const Style styles[] = {{"photorealistic", 0, false}, {"ray traced", 0, false}, {"scan line", 16, false}, {"simple shaded", 0, true}};
  for (const Style &s : styles) {
    SCOPED_TRACE(s.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, s.name);
    ASSERT_NE(p, nullptr);
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, s.name);
    ASSERT_NE(shader, nullptr);
    const KtNat32 flags[] = {0, 0, 4, 35, s.flag_word_4, 0, 0, 0, 0, 0};
    for (KtNat32 w = 0; w < 10; ++w) {
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(shader, w, &word), KI_STATUS_OK);
      if (w == 6) continue;  // the uniforms write word 6
      EXPECT_EQ(word, flags[w]) << "word " << w;
    }
    for (KtNat32 capability : {16u, 117u, 217u, 261u}) {
      KtBoolean has = 0;
      ASSERT_EQ(KiShaderHasCapability(shader, capability, &has), KI_STATUS_OK);
      EXPECT_EQ(has != 0, capability != 217 || s.tone_mapping_skipped) << capability;
    }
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
  const std::vector<std::string> components = {"Displacement", "Colour", "Reflectance", "Transparency"};
  const struct {
    const char *style, *arg;
    const std::vector<std::string> &names;
  } rows[] = {
      {"ray traced", "analytic anti aliasing features", features},
      {"scan line", "analytic anti aliasing features", features},
      {"scan line", "filter material components", components},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.style) + ": " + row.arg);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, row.style);
    ASSERT_NE(p, nullptr);
    const velum_test::AttachedNames names = velum_test::DefinitionNames(p, row.arg, "KVD:bitfield names");
    EXPECT_EQ(names.registered, row.names);
    EXPECT_EQ(names.archived, row.names);
  }
  // An argument that is no bitfield has no bit names.
  KtParameterDef plain = KiShaderArgFindFromName(
      KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "ray traced"), "transparency");
  ASSERT_NE(plain, nullptr);
  KtData out{};
  EXPECT_EQ(KiParameterGetArg(plain, "KVD:bitfield names", nullptr, &out), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
