// Every shader the Slate library registers, as the whole engine's start
// leaves it: the library's table (registered, the entries its description
// gives and none other, its current arguments in data order - the older
// versions after them are reached through the histories - through its
// archive form), then what each registers besides, against the tables the shaders
// are written from: its definitions, histories, uniform slots, default
// flags (word 7 as its load leaves it) and the code info after each GPU text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/parameter.h"
#include "ki/shader.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"

namespace {

using velum_test::DefinitionItem;
using velum_test::PrototypeCount;
using velum_test::PrototypeElement;

// Fixture shared by the three tests below. It adds no state or setup of its own: the base class
// brings up the engine, and the tests then look shaders up by class and name, so they depend on
// Slate having been registered by the time a test body runs. The first test hands its rows to a
// shared helper, the second walks a second, more detailed table shader by shader, and the third
// looks at one parameter's attached names.
class SlateLibraryTest : public velum_test::WholeEngineTest {};

// Short names for the entries that recur in the rows below, so that a shader's entry list fits on
// one line. The less frequent entries, such as prerender, bounds, scatter and adaptor, stay
// spelled out where they occur, which makes the unusual shaders stand out.
constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL, kUniforms = KI_SHADER_ENTRY_UNIFORMS,
                  kLoad = KI_SHADER_ENTRY_LOAD, kUnload = KI_SHADER_ENTRY_UNLOAD;

// Holds no assertion of its own: the rows are data, and the helper called at the end does the
// comparing. To cover a new shader or a changed argument list, edit the rows and leave the call
// alone.
TEST_F(SlateLibraryTest, EveryShaderRegistersAnswersItsEntriesAndRoundTrips) {
  // A row gives class, name, entry list, a flag and the argument names. Class and name together
  // are the key: "wrapped checker" stands here three times, as colour, transparency and
  // displacement. The names cover current arguments only, so "wrapped polka" lists 8 here while
  // its row in the later table holds 11 definitions, the last three being older versions. An empty
  // list, as for the "base" colour, says that the shader has no arguments. Entry lists differ by
  // shader too: "fog" has no load or unload, and "mixed" has a prerender without either.
  const velum_test::LibraryShader rows[] = {
      {KI_SHADER_CLASS_COLOUR, "wrapped s stripe", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "width", "background colour", "stripe colour", "fuzz"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped t stripe", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "width", "background colour", "stripe colour", "fuzz"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped polka", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "separation", "radius", "edge softness", "background colour", "spot colour", "texture map max s",
        "texture map max t"}},
      {KI_SHADER_CLASS_COLOUR, "solid polka", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "separation", "radius", "edge softness", "background colour", "spot colour"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped brick", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "brick width", "brick height", "mortar size", "brick colour", "mortar colour", "fuzz",
        "texture map max s", "texture map max t"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped checker", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "odd colour", "even colour", "fuzz"}},
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped checker", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "odd coverage", "even coverage", "fuzz"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped grid", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "width", "height", "grid size", "grid colour", "background colour", "fuzz", "texture map max s",
        "texture map max t"}},
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped grid", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "width", "height", "grid size", "transparency", "fuzz", "texture map max s", "texture map max t"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped diagonal", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "width", "background colour", "stripe colour", "fuzz"}},
      {KI_SHADER_CLASS_COLOUR, "cubes", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "odd colour", "even colour"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "separation", "radius", "centre depth", "blend"}},
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped square", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"s min", "s max", "t min", "t max", "s fuzz", "t fuzz", "inside coverage", "outside coverage", "scale"}},
      {KI_SHADER_CLASS_BACKGROUND, "mixed", {kPreview, kFull, kUniforms, KI_SHADER_ENTRY_PRERENDER}, true,
       {"base shader", "mixed shader", "mixing ratio"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"file name", "amplitude", "scale", "aspect ratio", "width", "height", "image", "softness",
        "use alpha channel", "shader image ptr", "shader image file"}},
      {KI_SHADER_CLASS_REFLECTANCE, "chrome 2D",
       {kPreview, kFull, kUniforms, kLoad, kUnload, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_SCATTER,
        KI_SHADER_ENTRY_SCATTER_INTEGRAL},
       true,
       {"ambient factor", "diffuse factor", "specular factor", "chrome factor", "roughness", "reflectance kd",
        "reflectance kt"}},
      {KI_SHADER_CLASS_COLOUR, "chrome", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"base colour", "vector", "mix"}},
      {KI_SHADER_CLASS_FOREGROUND, "depth cue", {kPreview, kFull, kUniforms}, true,
       {"near", "far", "background colour"}},
      {KI_SHADER_CLASS_FOREGROUND, "fog", {kPreview, kFull, kUniforms}, true,
       {"distance", "fog colour", "max density", "ignore background"}},
      {KI_SHADER_CLASS_COLOUR, "blue marble", {kPreview, kFull, kUniforms, kLoad, kUnload}, true, {"scale", "detail"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "casting", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "casting amplitude", "dented amplitude", "dented scale", "dented threshold", "detail"}},
      {KI_SHADER_CLASS_COLOUR, "solid clouds", {kPreview, kFull, kUniforms}, true,
       {"scale", "background colour", "clouds colour", "detail"}},
      {KI_SHADER_CLASS_BACKGROUND, "clouds", {kPreview, kFull, kUniforms}, true,
       {"scale", "background colour", "clouds colour", "detail"}},
      {KI_SHADER_CLASS_TRANSPARENCY, "eroded", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "coverage", "fuzz"}},
      {KI_SHADER_CLASS_INTERFACE, "grid", {kPreview, kFull, kUniforms, kLoad, KI_SHADER_ENTRY_BOUNDS, kUnload}, true,
       {"primitive", "x repetitions", "y repetitions", "z repetitions", "x scale", "y scale", "z scale", "location",
        "axis", "front", "scale", "rotation", "kigeometry", "kigeometrybounds", "kilocation", "kiaxis", "kifront",
        "kirotation", "kiscaling", "kitempgeometry"}},
      {KI_SHADER_CLASS_COLOUR, "base", {kPreview, kFull, kUniforms}, true, {}},
      {KI_SHADER_CLASS_REFLECTANCE, "base", {kPreview, kFull, kUniforms}, true, {"reflectance kd", "reflectance kt"}},
      {KI_SHADER_CLASS_TRANSPARENCY, "base", {kPreview, kFull, kUniforms}, true, {}},
      {KI_SHADER_CLASS_COLOUR, "simple wood", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "light wood colour", "dark wood colour", "point on axis", "axis direction", "noise"}},
      {KI_SHADER_CLASS_COLOUR, "marble", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "detail", "ground colour", "vein colour", "vein contrast", "grain", "grain scale",
        "shader private data"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped textured brick", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "brick width", "brick height", "mortar size", "brick colour 1", "brick colour 2", "mortar colour",
        "rough scale", "rough amplitude", "offset", "fuzz", "texture map max s", "texture map max t"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped brick bonds", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "brick width", "brick height", "brick depth", "mortar size", "brick side colour 1",
        "brick side colour 2", "brick end colour 1", "brick end colour 2", "mortar colour", "rough scale",
        "rough amplitude", "bond", "fuzz", "shader private data", "texture map max s", "texture map max t"}},
      {KI_SHADER_CLASS_COLOUR, "wrapped roof tiles", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "pattern", "tile length", "tile width", "tile thickness", "tile colour 1", "tile colour 2",
        "edge colour", "fuzz", "colour variation", "colour variation scale", "texture map max s",
        "texture map max t"}},
      {KI_SHADER_CLASS_BACKGROUND, "scaled image",
       {kPreview, kFull, kUniforms, KI_SHADER_ENTRY_PRERENDER, kLoad, kUnload, KI_SHADER_ENTRY_ADAPTOR}, true,
       {"tone method", "border colour", "aspect mode", "x offset", "y offset", "image brightness", "file name",
        "image", "rotation", "keep texture", "softness", "wrapped x resolution", "wrapped y resolution",
        "shader image ptr", "shader image file"}},
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped image", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"file name", "image", "scale", "aspect ratio", "width", "height", "softness", "wrapped x resolution",
        "wrapped y resolution", "shader image ptr", "shader image file"}},
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"file name", "image", "scale", "aspect ratio", "width", "height", "softness", "invert mask",
        "use alpha channel", "wrapped x resolution", "wrapped y resolution", "shader image ptr",
        "shader image file"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped height map", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"file name", "amplitude", "image", "softness", "scale", "shift axis", "shift", "depth scale", "aspect ratio",
        "width", "height", "shader image ptr", "shader image file"}},
      {KI_SHADER_CLASS_COLOUR, "fleck", {kPreview, kFull, kUniforms, KI_SHADER_ENTRY_PRERENDER, kLoad, kUnload}, true,
       {"scale", "coverage", "fuzz", "base colour", "fleck colour", "analytic anti aliasing",
        "analytic anti aliasing noise"}},
      {KI_SHADER_CLASS_FOREGROUND, "snow", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"near scale", "far scale", "flake size", "flake density", "noise amplitude", "noise scale", "flake colour",
        "random seed"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped knurl", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "blend", "amplitude"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "rough", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "amplitude", "detail", "sharpness"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "amplitude", "detail", "sharpness"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "radius", "amplitude", "blend"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "cubes", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "cubes displacement", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof tiles", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"scale", "pattern", "tile length", "tile width", "tile thickness", "height variation",
        "height variation scale"}},
      // The pattern reliefs, under their colours' names.
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped checker", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "checker displacement", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped diagonal", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "width", "stripe displacement", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped grid", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "width", "height", "grid size", "grid displacement", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped polka", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "separation", "radius", "edge softness", "spot displacement"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "solid polka", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "separation", "radius", "edge softness", "spot displacement"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "marble", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "detail", "vein displacement", "vein contrast", "grain", "grain scale"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped s stripe", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "width", "stripe displacement", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped t stripe", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "width", "stripe displacement", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "solid clouds", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "clouds displacement", "detail"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped textured brick", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "brick width", "brick height", "mortar size", "brick displacement", "rough scale", "rough amplitude", "offset", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "simple wood", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "ring displacement", "point on axis", "axis direction", "noise"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "blue marble", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "detail"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped brick", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "brick width", "brick height", "mortar size", "brick displacement", "fuzz"}},
      {KI_SHADER_CLASS_DISPLACEMENT, "wrapped brick bonds", {kPreview, kFull, kUniforms, kLoad, kUnload}, true,
       {"displacement amplitude", "scale", "brick width", "brick height", "brick depth", "mortar size", "brick displacement", "rough scale", "rough amplitude", "bond", "fuzz"}},
  };
  // The whole comparison happens in this call, against the library registered under this name. The
  // array goes in as it is, so a row added above is picked up without a count to adjust.
  velum_test::ExpectShaderLibrary("SLATE", rows);
}

// One-letter type names keep the definition and slot tables narrow. Two of them are easy to
// confuse: P is the generic pointer constant and R the plain pointer one, and the rows use both,
// sometimes for similar looking slots, so copy the letter with care. Some rows write the full
// constant instead, for instance KI_TYPE_POINT for Pt or KI_TYPE_STRING for T; the value is the
// same.
constexpr KtNat32 I = KI_TYPE_INT32, N = KI_TYPE_NAT32, Pt = KI_TYPE_POINT, F = KI_TYPE_FLOAT, C = KI_TYPE_COLOUR, V = KI_TYPE_VECTOR, H = KI_TYPE_HPOINT, S = KI_TYPE_SHADER, B = KI_TYPE_BOOLEAN,
                  P = KI_TYPE_GENERIC_PTR, R = KI_TYPE_POINTER, E = KI_TYPE_ENUM, T = KI_TYPE_STRING;
// 18 is 16 + 2. The local clones of "scale" carry 0x11 instead, which is 16 + 1: the scale kind
// stays and the standard bit gives way to the 1 seen on the shaders' own definitions. The standard
// "grid size" is 130, or 128 + 2, with the dimension kind in place of the scale kind.
constexpr KtNat32 kStd = 18;  // the standard "scale": standard and scale kind, taken as it is
// Flag words of the uniform slots. The slots named "Unnamed" have kU (0x100), and most named ones
// have kG (0x700), which contains the 0x100 bit. The remaining named slots, written out in the
// rows as 0xB00, 0xD00, 3840 (0xF00), 5888 (0x1700) and 0x2700, contain it as well. The test
// compares the whole word, so a slot listed with the wrong one of these fails even where the bits
// overlap.
constexpr KtNat32 kU = 256, kG = 1792;

// Expected values for one parameter definition of a shader. The members share one integer type, so
// two values swapped in a row still compile and show up only as a failed comparison; keep the
// order uid, flags, type, version.
struct Def {
  // Example: {10001, kStd, F, 0x6000300} is the standard "scale", a float. The top byte of a
  // version is the major number and the next byte the minor one, so 0x7010300 is 7.1 and 0x6000300
  // is 6.0; this is why the comments in the table call the dictionary's "scale" older than 7.1.
  // Uids need not rise along a row, because rows follow data order: in "wrapped polka" 27 and 28
  // come after 64.
  KtNat32 uid, flags, type, version;
};
// Expected values for one uniform slot. The slot's uid has no member here because the test takes
// it to be the slot's position in the list.
struct Slot {
  // Compared by content. Many slots share the literal name "Unnamed", so a name alone does not
  // identify a slot; its position does.
  const char *name;
  // Both values are compared exactly. The type tells apart slots that agree in name and flags,
  // such as the two float and two colour slots that open the "wrapped s stripe" list.
  KtNat32 flags, type;
};
// What one shader registers beyond its row in the first test. Rows are filled by position, so a
// new member belongs at the end with a default value; put in the middle, it would shift the values
// of the rows already written. A row may stop after the gpu value and take the defaults for the
// rest, but one that names libraries has to spell out the utility value first, as "blue marble"
// does with true, false.
struct Registered {
  // Half of the lookup key. The same name is registered in several classes, so a wrong class here
  // can find a different shader and fail on its definitions rather than on the lookup.
  KtNat32 class_id;
  // The other half of the key, and also the label printed with a failure in this shader's checks.
  const char *name;
  // Current arguments come first, older versions after them. "wrapped s stripe" has 6 entries: the
  // first five match the five names in the first test, "scale" to "fuzz", and {63, 1, F,
  // 0x5060300} is the older version left over.
  std::vector<Def> defs;  // in data order; the name is the table test's
  // Number of histories, which is not always the number of older versions. For "wrapped brick
  // bonds" the 29 definitions less the 17 current arguments leave 12 older versions, yet there are
  // 8 histories. For "wrapped polka" the two agree, with 11 less 8 giving 3.
  KtNat32 histories;
  // In registration order, which matters twice: entry i is compared with slot i, and i is also the
  // uid that slot must have. Inserting a slot in the middle therefore renumbers the ones after it.
  // An empty list means that the shader has no uniforms.
  std::vector<Slot> slots;
  // Ten words, matching the bound written out in the loop that reads them. In "wrapped s stripe"
  // words 0, 2, 3 and 7 are 1, 3, 35 and 0x620 and the others 0. The words belong to an instance
  // and not to the prototype, so they include what creating one has set: for "fleck" that gives 1
  // in word 4 and 0x24 in word 7.
  std::array<KtNat32, 10> flags;  // of a new instance
  // One value for both languages: the Cg and the OpenGL 2 form must either both be there or both
  // be absent. When it is false, the two members after this one are not compared at all, since
  // there is no code info to read them from.
  bool gpu;
  // Only the presence of the second text is recorded, not what it contains, and again one value
  // stands for both languages.
  bool utility = false;  // a utility text beside each GPU text
  // Two lists, because a shader may call different libraries in its two texts: "casting" names
  // "KVD snoise" for Cg and "KVD noise" for OpenGL 2. Order counts, since the lists are compared
  // element by element. An empty list also demands that the shader has no library array whatever.
  std::vector<std::string> cg_libraries{}, glsl_libraries{};  // the GPU libraries each text calls
};

// Version 7.6 in the packed form used in the rows. The pattern reliefs give it to the definitions
// they declare themselves, while the standard ones among them keep the dictionary's 0x6000300.
// Some other rows write the same number out, as the "cubes" displacement does.
constexpr KtNat32 kV76 = 0x7060300u;

// A shader gets the detailed checks of the next test through a row here; the rows of the first
// test do not feed them. The two tables must agree where they overlap, because the leading
// definitions of a row stand for the argument names listed there, in the same order. Adding an
// argument to a shader thus means a name above, a definition here at the same position and, where
// the shader reads it through a slot, a slot entry as well.
const Registered kRegistered[] = {
    {KI_SHADER_CLASS_COLOUR, "wrapped s stripe",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x5060300}, {60, 1, C, 0x5060300}, {61, 1, C, 0x5060300},
      {62, 1, F, 0x5060300}, {63, 1, F, 0x5060300}},
     1,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"BackColour", kG, C},
      {"StripeColour", kG, C}, {"Params", kG, H}},
     {1, 0, 3, 35, 0, 0, 0, 0x620, 0, 0}, true},
    {KI_SHADER_CLASS_COLOUR, "wrapped polka",
     {{10001, kStd, F, 0x6000300}, {60, 129, F, 0x7020000}, {61, 129, F, 0x7020000}, {62, 1, F, 0x5060300},
      {63, 1, C, 0x5060300}, {64, 1, C, 0x5060300}, {27, 5, F, 0x5060300}, {28, 5, F, 0x5060300},
      {59, 1, F, 0x5060300}, {65, 1, F, 0x5060300}, {66, 1, F, 0x5060300}},
     3,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C},
      {"Unnamed", kU, C}, {"BackColour", kG, C}, {"SpotColour", kG, C}, {"Params", kG, H}},
     {1, 0, 3, 35, 0, 0, 0, 0x620, 0, 0}, true},
    {KI_SHADER_CLASS_COLOUR, "solid polka",
     {{10001, kStd, F, 0x6000300}, {59, 129, F, 0x7020000}, {60, 129, F, 0x7020000}, {61, 1, F, 0x5060300},
      {62, 1, C, 0x5060300}, {63, 1, C, 0x5060300}, {66, 1, F, 0x5060300}, {64, 1, F, 0x5060300},
      {65, 1, F, 0x5060300}},
     3,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C},
      {"Unnamed", kU, C}, {"BackColour", kG, C}, {"SpotColour", kG, C}, {"Params", kG, H}},
     {2, 0, 4, 35, 0, 0, 0, 0x24, 0, 0}, true},
    {KI_SHADER_CLASS_COLOUR, "wrapped brick",
     {{10001, kStd, F, 0x6000300}, {60, 129, F, 0x7020300}, {61, 129, F, 0x7020300}, {62, 129, F, 0x7020300},
      {63, 1, C, 0x5060300}, {64, 1, C, 0x5060300}, {65, 1, F, 0x7060300}, {27, 5, F, 0x5060300},
      {28, 5, F, 0x5060300}, {59, 1, F, 0x5060300}, {66, 1, F, 0x5060300}, {67, 1, F, 0x5060300},
      {68, 1, F, 0x5060300}, {69, 1, F, 0x5060300}},
     5,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"BrickColour", kG, C}, {"MortarColour", kG, C},
      {"Param0", kG, H}, {"Param1", kG, H}, {"Param2", kG, H}},
     {1, 0, 3, 35, 0, 0, 0, 0x620, 0, 0}, true},
    {KI_SHADER_CLASS_COLOUR, "wrapped checker",
     {{10001, kStd, F, 0x6000300}, {59, 1, C, 0x5060300}, {60, 1, C, 0x5060300}, {61, 1, F, 0x5060300},
      {62, 1, F, 0x5060300}},
     1,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"OddColour", kG, C}, {"EvenColour", kG, C},
      {"Params", kG, H}},
     {1, 0, 3, 35, 0, 0, 0, 0x620, 0, 0}, true},
    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped checker",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x5060300}, {60, 1, F, 0x5060300}, {61, 1, F, 0x5060300},
      {62, 1, F, 0x5060300}},
     1,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Params", kG, H}},
     {1, 1, 3, 35, 0, 0, 0, 0x640, 0, 0}, true},
    {KI_SHADER_CLASS_COLOUR, "wrapped diagonal",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x5060300}, {60, 1, C, 0x5060300}, {61, 1, C, 0x5060300},
      {62, 1, F, 0x5060300}, {63, 1, F, 0x5060300}},
     1,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"BackColour", kG, C},
      {"StripeColour", kG, C}, {"Params", kG, H}},
     {1, 0, 3, 35, 0, 0, 0, 0x620, 0, 0}, true},
    {KI_SHADER_CLASS_COLOUR, "cubes",
     {{10001, kStd, F, 0x6000300}, {59, 1, C, 0x5060300}, {60, 1, C, 0x5060300}, {61, 1, F, 0x5060300}},
     1,
     {{"Unnamed", kU, F}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"OddColour", kG, C}, {"EvenColour", kG, C},
      {"Params", kG, H}},
     {2, 0, 4, 35, 0, 0, 0, 0x24, 0, 0}, true},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple",
     {{10001, kStd, F, 0x6000300}, {59, 129, F, 0x5060300}, {60, 129, F, 0x7050300}, {61, 129, F, 0x7050300},
      {62, 1, F, 0x5060300}, {65, 129, F, 0x5060300}, {63, 1, F, 0x5060300}, {64, 129, F, 0x5060300}},
     3,
     {{"Unnamed", kU, R}, {"Param0", kG, H}, {"Param1", kG, H}, {"Param2", kG, H}},
     {3, 0, 4, 35, 0, 0, 0, 0x6602, 0, 0}, true, true},
    // Both grids: the dictionary's "scale" is older than 7.1, so a local clone at 7.1; its
    // "grid size" (standard and dimension) is taken as it is.
    {KI_SHADER_CLASS_COLOUR, "wrapped grid",
     {{10001, 0x11, F, 0x7010300}, {59, 129, F, 0x7020300}, {60, 129, F, 0x7020300}, {10004, 130, F, 0x6000300},
      {62, 1, C, 0x5060300}, {63, 1, C, 0x5060300}, {64, 1, F, 0x5060300}, {27, 5, F, 0x5060300},
      {28, 5, F, 0x5060300}, {65, 1, F, 0x5060300}, {66, 1, F, 0x5060300}, {67, 1, F, 0x6000300},
      {68, 1, F, 0x5060300}, {69, 1, F, 0x5060300}},
     4,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C},
      {"Unnamed", kU, C}, {"BackColour", kG, C}, {"GridColour", kG, C}, {"Params0", kG, H}, {"Params1", kG, H},
      {"Params2", kG, H}},
     {1, 0, 3, 35, 0, 0, 0, 0x620, 0, 0}, true},
    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped grid",
     {{10001, 0x11, F, 0x7010300}, {60, 129, F, 0x5060300}, {61, 129, F, 0x5060300}, {10004, 130, F, 0x6000300},
      {63, 1, F, 0x5060300}, {64, 1, F, 0x5060300}, {27, 5, F, 0x5060300}, {28, 5, F, 0x5060300},
      {59, 1, F, 0x5060300}, {65, 1, F, 0x5060300}},
     2,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Params0", kG, H},
      {"Params1", kG, H}, {"Params2", kG, H}},
     {1, 3, 3, 35, 0, 0, 0, 0x640, 0, 0}, true},
    // The dictionary's "scale" is older than 7.1: a local clone at 7.1.
    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped square",
     {{58, 1, F, 0x6000300}, {59, 1, F, 0x6000300}, {60, 1, F, 0x6000300}, {61, 1, F, 0x6000300},
      {62, 1, F, 0x5060300}, {63, 1, F, 0x5060300}, {64, 1, F, 0x5060300}, {65, 1, F, 0x5060300},
      {10001, 0x11, F, 0x7010300}, {70, 1, F, 0x5060300}, {67, 1, F, 0x5060300}, {68, 1, F, 0x5060300},
      {69, 1, F, 0x5060300}},
     4,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, P},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"SData", kG, H}, {"TData", kG, H}, {"AlphaData", kG, H}},
     {1, 1, 3, 35, 0, 0, 0, 0x640, 0, 0}, true},
    {KI_SHADER_CLASS_BACKGROUND, "mixed",
     {{58, 1, S, 0x6000300}, {59, 1, S, 0x6000300}, {60, 1, F, 0x5060300}, {62, 1, S, 0x5060300},
      {61, 1, S, 0x5060300}},
     2, {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, B}, {"Unnamed", kU, B}, {"Unnamed", kU, B}},
     {3, 0, 4, 35, 16, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map",
     {{58, 1, KI_TYPE_STRING, 0x7010300}, {60, 1, F, 0x5060300}, {10001, 0x11, F, 0x7010300},
      {10071, 1, F, 0x7010300}, {10076, 129, F, 0x7060300}, {10077, 129, F, 0x7060300},
      {10062, 1, KI_TYPE_POINTER, 0x7010300}, {67, 1, F, 0x5060300}, {68, 1, B, 0x7080300},
      {3, 5, KI_TYPE_POINTER, 0x5060300}, {4, 5, KI_TYPE_STRING, 0x5060300}, {59, 1, KI_TYPE_STRING, 0x5060300},
      {66, 1, KI_TYPE_POINTER, 0x5060300}},
     2,
     {{"Unnamed", kU, KI_TYPE_POINTER}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, KI_TYPE_POINTER},
      {"Params", kG, H}, {"BumpMap", 3840, KI_TYPE_POINTER}},
     {3, 0, 4, 35, 0, 0, 0, 0x6602, 0, 0}, true},
    {KI_SHADER_CLASS_REFLECTANCE, "chrome 2D",
     {{10006, 2, F, 0x6000300}, {10007, 2, F, 0x6000300}, {10008, 2, F, 0x6000300}, {10065, 2, F, 0x6000300},
      {10005, 2, F, 0x6000300}, {5, 5, F, 0x5060300}, {6, 5, F, 0x5060300}, {63, 1, F, 0x5060300},
      {64, 1, F, 0x5060300}, {65, 1, F, 0x5060300}, {66, 1, F, 0x5060300}, {67, 1, F, 0x5060300}},
     5,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, KI_TYPE_POINT}, {"Unnamed", kU, B},
      {"Param1", kG, H}, {"LookUpTable", 2816, KI_TYPE_POINTER}, {"glsl_LookUpTable", 3328, KI_TYPE_POINTER},
      {"SpecExp", 5888, F}},
     {3, 0, 4, 35, 0, 1, 0, 0xF0022, 0, 0}, true},
    {KI_SHADER_CLASS_COLOUR, "chrome",
     {{58, 1, C, 0x5060300}, {59, 1, V, 0x6000300}, {60, 1, F, 0x5060300}, {61, 1, V, 0x5060300}},
     1,
     {{"Unnamed", kU, V}, {"Unnamed", kU, C}, {"BaseColour", kG, C}, {"ChromeVec", kG, V}, {"Mix", kG, F},
      {"LookUpTable", 2816, KI_TYPE_POINTER}, {"GLSLLookUpTable", 3328, KI_TYPE_POINTER}},
     {3, 0, 4, 35, 0, 0, 0, 0x10022, 0, 0}, true},
    {KI_SHADER_CLASS_FOREGROUND, "depth cue",
     {{58, 1, F, 0x5060300}, {59, 1, F, 0x5060300}, {60, 1, C, 0x5060300}},
     0, {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C}},
     {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_FOREGROUND, "fog",
     {{58, 1, F, 0x5060300}, {59, 1, C, 0x5060300}, {60, 1, F, 0x5060300}, {61, 1, B, 0x5060300}},
     0, {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C}},
     {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_COLOUR, "blue marble",
     {{10001, kStd, F, 0x6000300}, {60, 1, I, 0x5060300}, {59, 1, F, 0x5060300}},
     1, {{"Unnamed", kU, F}, {"Param0", kG, H}, {"Param1", kG, H}, {"marble_SPLINE", 3840, R}},
     {2, 0, 4, 35, 0, 0, 0, 0x24, 0, 0}, true, false, {"KVD turbulence", "KVD noise"},
     {"KVD turbulence", "KVD noise"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "casting",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x5060300}, {60, 1, F, 0x5060300}, {61, 1, F, 0x5060300},
      {62, 1, F, 0x5060300}, {63, 1, I, 0x5060300}, {64, 1, F, 0x5060300}},
     1, {{"Unnamed", kU, F}, {"Unnamed", kU, R}, {"Param0", kG, H}, {"Param1", kG, H}},
     {3, 0, 4, 35, 0, 0, 0, 6, 0, 0}, true, true, {"KVD snoise"}, {"KVD noise"}},
    // Word 7 takes its P bit at the first uniforms, not at load.
    {KI_SHADER_CLASS_COLOUR, "solid clouds",
     {{10001, kStd, F, 0x6000300}, {59, 1, C, 0x5060300}, {60, 1, C, 0x5060300}, {61, 1, I, 0x7010300},
      {63, 1, F, 0x5060300}, {62, 1, I, 0x5060300}},
     2,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Params", kG, H},
      {"BackgroundColour", kG, C}, {"CloudColour", kG, C}},
     {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, true, false, {"KVD noise"}, {"KVD noise"}},
    {KI_SHADER_CLASS_BACKGROUND, "clouds",
     {{58, 1, F, 0x5060300}, {59, 1, C, 0x5060300}, {60, 1, C, 0x5060300}, {61, 1, I, 0x6000300},
      {62, 1, I, 0x5060300}},
     1, {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, I}, {"Unnamed", kU, C}, {"Unnamed", kU, C}},
     {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_TRANSPARENCY, "eroded",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x5060300}, {60, 1, F, 0x5060300}, {61, 1, F, 0x5060300}},
     1, {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Param", kG, H}},
     {2, 1, 4, 35, 0, 0, 0, 0x44, 0, 0}, true, false, {"KVD noise"}, {"KVD noise"}},
    {KI_SHADER_CLASS_INTERFACE, "grid",
     {{58, 1, R, 0x7050300}, {59, 1, N, 0x7050300}, {60, 1, N, 0x7050300}, {61, 1, N, 0x7050300},
      {62, 1, F, 0x7050300}, {63, 1, F, 0x7050300}, {64, 1, F, 0x7050300}, {65, 1, Pt, 0x7050300},
      {66, 1, V, 0x7050300}, {67, 1, V, 0x7050300}, {68, 0x11, F, 0x7050300}, {69, 1, F, 0x7050300},
      {32, 5, R, 0x7050300}, {33, 5, KI_TYPE_BOUNDS, 0x7050300}, {34, 5, Pt, 0x7050300}, {37, 5, V, 0x7050300},
      {38, 5, V, 0x7050300}, {39, 5, F, 0x7050300}, {40, 5, F, 0x7050300}, {45, 5, B, 0x7050300}},
     0,
     {{"Unnamed", kU, R}, {"Unnamed", kU, KI_TYPE_BOUNDS}, {"Unnamed", kU, V}, {"Unnamed", kU, V},
      {"Unnamed", kU, R}},
     {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, false},
    // The pass-through shaders: no collections but the reflectance's two predefined arguments.
    {KI_SHADER_CLASS_COLOUR, "base", {}, 0, {}, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, true},
    {KI_SHADER_CLASS_REFLECTANCE, "base", {{5, 5, F, 0x5060300}, {6, 5, F, 0x5060300}}, 0, {},
     {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_TRANSPARENCY, "base", {}, 0, {}, {0, 2, 4, 35, 0, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_COLOUR, "simple wood",
     {{10001, kStd, F, 0x6000300}, {60, 1, C, 0x5060300}, {61, 1, C, 0x5060300}, {62, 1, KI_TYPE_POINT, 0x5060300},
      {63, 1, V, 0x6000300}, {64, 1, F, 0x5060300}, {65, 1, V, 0x5060300}, {59, 1, F, 0x5060300}},
     2,
     {{"Unnamed", kU, F}, {"Unnamed", kU, V}, {"Unnamed", kU, C}, {"Unnamed", kU, C},
      {"cg_axis_point", kG, KI_TYPE_POINT}, {"cg_actual_axis", kG, KI_TYPE_POINT}, {"Param", kG, KI_TYPE_POINT},
      {"cg_lightwood", kG, C}, {"cg_darkwood", kG, C}},
     {2, 0, 4, 35, 0, 0, 0, 0x24, 0, 0}, true, false, {"KVD noise"}, {"KVD noise"}},
    {KI_SHADER_CLASS_COLOUR, "marble",
     {{10001, kStd, F, 0x6000300}, {60, 1, KI_TYPE_INT32, 0x5060300}, {61, 1, C, 0x5060300}, {62, 1, C, 0x5060300},
      {63, 1, F, 0x5060300}, {64, 1, F, 0x5060300}, {65, 1, F, 0x5060300}, {10, 5, P, 0x5060300},
      {59, 1, F, 0x5060300}},
     1,
     {{"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Param0", kG, H}, {"Param1", kG, H}, {"marble_SPLINE", 0xB00, P},
      {"glsl_marble_SPLINE", 0xD00, P}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, P}},
     {2, 0, 4, 35, 0, 0, 0, 0x24, 0, 0}, true, false, {"KVD turbulence", "KVD noise"}, {"KVD turbulence", "KVD noise"}},
    {KI_SHADER_CLASS_COLOUR, "wrapped textured brick",
     {{10001, kStd, F, 0x6000300}, {59, 129, F, 0x7020300}, {60, 129, F, 0x7020300}, {61, 129, F, 0x7020300},
      {62, 1, C, 0x5060300}, {63, 1, C, 0x5060300}, {64, 1, C, 0x5060300}, {65, 1, F, 0x5060300},
      {66, 1, F, 0x5060300}, {67, 1, F, 0x5060300}, {68, 1, F, 0x7060300}, {27, 5, F, 0x5060300},
      {28, 5, F, 0x5060300}, {69, 1, F, 0x5060300}, {70, 1, F, 0x5060300}, {71, 1, F, 0x5060300},
      {72, 1, F, 0x5060300}, {73, 1, F, 0x5060300}},
     5,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, P}, {"Unnamed", kU, C},
      {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"indices_LUT", 0xB00, P}, {"glsl_indices_LUT", 0xD00, P},
      {"data_set1", kG, H}, {"data_lr", kG, H}, {"data_bt", kG, H}, {"data_offset", kG, F},
      {"data_mortar_colour", kG, C}, {"data_brick_colour_1", kG, C}, {"data_brick_colour_2", kG, C}},
     {1, 0, 3, 35, 0, 0, 0, 0x620, 0, 0}, true, true, {"KVD simple noise2"}, {"KVD simple noise2"}},
    // The pattern-object colours: the load makes words 0, 4 and 7 of an instance.
    {KI_SHADER_CLASS_COLOUR, "wrapped brick bonds",
     {{10001, kStd, F, 0x6000300}, {59, 129, F, 0x7020300}, {60, 129, F, 0x7020300}, {61, 129, F, 0x7020300},
      {62, 129, F, 0x7020300}, {63, 1, C, 0x5060300}, {64, 1, C, 0x5060300}, {65, 1, C, 0x5060300},
      {66, 1, C, 0x5060300}, {67, 1, C, 0x5060300}, {68, 1, F, 0x7010300}, {69, 1, F, 0x7010300},
      {70, 1, KI_TYPE_ENUM, 0x5060300}, {71, 1, F, 0x7010300}, {10, 5, P, 0x5060300}, {27, 5, F, 0x5060300},
      {28, 5, F, 0x5060300}, {72, 1, F, 0x7010300}, {73, 1, F, 0x7010300}, {74, 1, F, 0x7010300},
      {75, 1, F, 0x7010300}, {76, 1, F, 0x5060300}, {77, 1, F, 0x5060300}, {78, 1, F, 0x5060300},
      {79, 1, F, 0x5060300}, {80, 1, F, 0x5060300}, {81, 1, F, 0x5060300}, {82, 1, F, 0x5060300},
      {83, 1, F, 0x5060300}},
     8,
     {{"Unnamed", kU, P}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Unnamed", kU, C},
      {"Unnamed", kU, C}, {"Param0", kG, H}, {"Param1", kG, H}, {"Param2", kG, H}, {"Param3", kG, H},
      {"Param4", kG, H}, {"Param5", kG, H}, {"mortar_colour", kG, C}, {"colour1", kG, C}, {"colour2", kG, C},
      {"end_colour1", kG, C}, {"end_colour2", kG, C}, {"GLBrickBond", 0x2700, F}, {"random_LUT", 0xB00, P},
      {"glsl_random_LUT", 0xD00, P}},
     {1, 0, 4, 35, 1, 0, 0, 0x620, 0, 0}, true, true, {"KVD simple noise2"}, {"KVD simple noise2"}},
    {KI_SHADER_CLASS_COLOUR, "wrapped roof tiles",
     {{10001, kStd, F, 0x6000300}, {59, 1, KI_TYPE_ENUM, 0x6050300}, {60, 129, F, 0x7020300},
      {61, 129, F, 0x7020300}, {62, 129, F, 0x7020300}, {63, 1, C, 0x6050300}, {64, 1, C, 0x6050300},
      {65, 1, C, 0x6050300}, {66, 1, F, 0x6050300}, {67, 1, F, 0x6050300}, {68, 1, F, 0x6050300},
      {27, 5, F, 0x6050300}, {28, 5, F, 0x6050300}, {69, 1, F, 0x6050300}, {70, 1, F, 0x6050300},
      {71, 1, F, 0x6050300}},
     3,
     {{"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Param1", kG, H}, {"Param2", kG, H},
      {"Param3", kG, H}, {"Param4", kG, H}, {"Colour1", kG, C}, {"Colour2", kG, C}, {"Colour3", kG, C},
      {"GLReplType", 0x2700, F}, {"random_variation_LUT", 0xB00, P}, {"glsl_random_variation_LUT", 0xD00, P},
      {"Unnamed", kU, P}},
     {1, 0, 4, 35, 1, 0, 0, 0x620, 0, 0}, true, true, {"KVD simple noise2"}, {"KVD simple noise2"}},
    // Definition 17 ("keep aspect", obsolete at 7.2) is dropped: the cells after it are one lower.
    {KI_SHADER_CLASS_BACKGROUND, "scaled image",
     {{58, 1, E, 0x7080300}, {59, 1, C, 0x7060300}, {60, 1, E, 0x7080300}, {61, 1, F, 0x7020300},
      {62, 1, F, 0x7020300}, {63, 1, F, 0x7020300}, {64, 1, T, 0x5060300}, {65, 1, P, 0x5060300},
      {66, 1, E, 0x6000300}, {67, 1, B, 0x5060300}, {68, 1, F, 0x5060300}, {1, 5, I, 0x5060300},
      {2, 5, I, 0x5060300}, {3, 5, P, 0x5060300}, {4, 5, T, 0x5060300}, {69, 1, E, 0x7050300},
      {70, 1, E, 0x7020300}, {71, 1, B, 0x5060300}, {73, 1, F, 0x5060300}},
     3,
     {{"Unnamed", kU, F}, {"Unnamed", kU, R}, {"Unnamed", kU, R}, {"Unnamed", kU, E}, {"Unnamed", kU, V},
      {"Unnamed", kU, V}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, V}, {"Unnamed", kU, Pt}, {"Unnamed", kU, F},
      {"Unnamed", kU, E}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, B}, {"Unnamed", kU, C}},
     {1, 0, 4, 35, 0, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped image",
     {{58, 1, T, 0x7010300}, {10062, 1, P, 0x7010300}, {10001, 0x11, F, 0x7010300}, {10071, 1, F, 0x7010300},
      {10076, 129, F, 0x7060300}, {10077, 129, F, 0x7060300}, {66, 1, F, 0x5060300}, {1, 5, I, 0x5060300},
      {2, 5, I, 0x5060300}, {3, 5, P, 0x5060300}, {4, 5, T, 0x5060300}, {60, 1, T, 0x5060300},
      {61, 1, P, 0x5060300}},
     2,
     {{"Unnamed", kU, R}, {"Unnamed", kU, F}, {"Unnamed", kU, R}, {"Params", kG, H}, {"Filter", 3840, R}},
     {1, 2, 3, 35, 0, 0, 0, 0x740, 0, 0}, true},
    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask",
     {{58, 1, T, 0x7010300}, {10062, 1, P, 0x7010300}, {10001, 0x11, F, 0x7010300}, {10071, 1, F, 0x7010300},
      {10076, 129, F, 0x7060300}, {10077, 129, F, 0x7060300}, {66, 1, F, 0x5060300}, {67, 1, B, 0x7080300},
      {68, 1, B, 0x7080300}, {1, 5, I, 0x5060300}, {2, 5, I, 0x5060300}, {3, 5, P, 0x5060300},
      {4, 5, T, 0x5060300}, {60, 1, T, 0x5060300}, {61, 1, P, 0x5060300}},
     2,
     {{"Unnamed", kU, R}, {"Unnamed", kU, F}, {"Unnamed", kU, R}, {"Unnamed", kU, N}, {"Unnamed", kU, B},
      {"Params", kG, H}, {"TextureMap", 3840, R}},
     {1, 1, 3, 35, 0, 0, 0, 0x740, 0, 0}, true},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped height map",
     {{58, 1, T, 0x7010300}, {60, 1, F, 0x7010300}, {10062, 1, P, 0x7010300}, {64, 1, F, 0x7000300},
      {10001, 0x11, F, 0x7010300}, {67, 1, E, 0x7000300}, {68, 1, F, 0x7000300}, {69, 1, F, 0x7000300},
      {10071, 1, F, 0x7050300}, {10076, 129, F, 0x7060300}, {10077, 129, F, 0x7060300}, {3, 5, P, 0x7000300},
      {4, 5, T, 0x7000300}, {59, 1, T, 0x7000300}, {61, 1, F, 0x7000300}, {63, 1, P, 0x7000300},
      {66, 1, F, 0x7000300}},
     4,
     {{"Unnamed", kU, R}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, R}, {"Params", kG, H},
      {"BumpMap", 3840, R}},
     {3, 0, 4, 35, 0, 0, 0, 0x6602, 0, 0}, true},
    // The standard "scale" as the dictionary has it; load ORs 0x24 into word 7 and sets word 4.
    {KI_SHADER_CLASS_COLOUR, "fleck",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x7080300}, {60, 1, F, 0x7080300}, {61, 1, C, 0x7080300},
      {62, 1, C, 0x7080300}, {63, 1, B, 0x7080300}, {64, 1, F, 0x7080300}},
     0,
     {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F},
      {"Unnamed", kU, F}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Unnamed", kU, C}, {"Unnamed", kU, C},
      {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Param", kG, H}, {"rt_base_colour", kG, C},
      {"rt_speckle_colour", kG, C}},
     {3, 0, 4, 35, 1, 0, 0, 0x24, 0, 0}, true, false, {"KVD noise"}, {"KVD noise"}},
    {KI_SHADER_CLASS_FOREGROUND, "snow",
     {{58, 1, F, 0x5060300}, {59, 1, F, 0x5060300}, {60, 1, F, 0x5060300}, {61, 1, F, 0x5060300},
      {62, 1, F, 0x5060300}, {63, 1, F, 0x5060300}, {64, 1, C, 0x5060300}, {65, 1, I, 0x6000300},
      {66, 1, I, 0x5060300}},
     1, {{"Unnamed", kU, F}, {"Unnamed", kU, F}, {"Unnamed", kU, R}},
     {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, false},
    // The relief displacements: a record in a pointer slot, word 7 set by load.
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped knurl",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x5060300}, {60, 1, F, 0x5060300}, {61, 1, F, 0x5060300}},
     1, {{"Unnamed", kU, R}, {"Param0", kG, H}, {"Param1", kG, F}},
     {3, 0, 4, 35, 0, 0, 0, 0x6602, 0, 0}, true, true},
    {KI_SHADER_CLASS_DISPLACEMENT, "rough",
     {{10001, kStd, F, 0x6000300}, {59, 1, F, 0x5060300}, {60, 1, I, 0x5060300}, {61, 1, I, 0x5060300},
      {62, 1, F, 0x5060300}},
     1, {{"Unnamed", kU, F}, {"Unnamed", kU, R}, {"Params", kG, C}},
     {3, 0, 4, 35, 0, 0, 0, 6, 0, 0}, true, false, {"KVD noise"}, {"KVD noise"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough",
     {{10001, 0x11, F, 0x7010300}, {60, 1, F, 0x5060300}, {61, 1, I, 0x5060300}, {62, 1, I, 0x5060300},
      {59, 1, F, 0x5060300}},
     1,
     {{"Unnamed", kU, R}, {"Param0", kG, H}, {"Param1", kG, H}, {"texture_LUT", 0xB00, R},
      {"glsl_texture_LUT", 0xD00, R}},
     {3, 0, 4, 35, 0, 0, 0, 0x6602, 0, 0}, true, true},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate",
     {{10001, 0x11, F, 0x7010300}, {60, 1, F, 0x5060300}, {61, 1, F, 0x5060300}, {62, 1, F, 0x5060300},
      {59, 1, F, 0x5060300}},
     1, {{"Unnamed", kU, R}, {"Params1", kG, H}, {"Params2", kG, H}, {"Params3", kG, F}},
     {3, 0, 4, 35, 0, 0, 0, 0x6602, 0, 0}, true, true},
    {KI_SHADER_CLASS_DISPLACEMENT, "cubes",
     {{58, 1, F, 0x7060300}, {10001, kStd, F, 0x6000300}, {60, 1, F, 0x7060300}, {61, 1, F, 0x7060300}},
     0, {{"Unnamed", kU, F}, {"Unnamed", kU, R}, {"Params", kG, H}},
     {3, 0, 4, 35, 0, 0, 0, 6, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof tiles",
     {{10001, kStd, F, 0x6000300}, {59, 1, KI_TYPE_ENUM, 0x7060300}, {60, 129, F, 0x7060300},
      {61, 129, F, 0x7060300}, {62, 129, F, 0x7060300}, {63, 1, F, 0x7060300}, {64, 1, F, 0x7060300}},
     0,
     {{"Unnamed", kU, R}, {"Params0", kG, H}, {"Params1", kG, H}, {"Params2", kG, H}, {"Params3", kG, H},
      {"Params4", kG, H}, {"GLReplType", 0x2700, F}},
     {3, 0, 4, 35, 0, 0, 0, 0x6602, 0, 0}, true, true, {"KVD simple noise2"}, {"KVD simple noise2"}},
    // The pattern reliefs: the dictionary's "scale" (and the grid's "grid size") as it is; word 4
    // marks an instance with children; the load makes words 0 and 7.
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped checker",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, F, kV76}, {61, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params", kG, H}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped diagonal",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, F, kV76}, {61, 1, F, kV76}, {62, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params", kG, H}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped grid",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 129, F, kV76}, {61, 129, F, kV76}, {10004, 130, F, 0x6000300}, {63, 1, F, kV76}, {64, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params0", kG, H}, {"Params1", kG, H}, {"Params2", kG, H}, {"Params3", kG, F}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped polka",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 129, F, kV76}, {61, 129, F, kV76}, {62, 1, F, kV76}, {63, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params", kG, H}, {"Amplitude", kG, F}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "solid polka",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 129, F, kV76}, {61, 129, F, kV76}, {62, 1, F, kV76}, {63, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params0", kG, H}, {"Params1", kG, Pt}},
     {0, 0, 4, 35, 16, 0, 0, 6, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "marble",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, I, kV76}, {61, 1, F, kV76}, {62, 1, F, kV76}, {63, 1, F, kV76}, {64, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}},
     {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped s stripe",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, F, kV76}, {61, 1, F, kV76}, {62, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params", kG, H}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped t stripe",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, F, kV76}, {61, 1, F, kV76}, {62, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params", kG, H}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "solid clouds",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, F, kV76}, {61, 1, I, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Params", kG, H}, {"Amplitude", kG, F}},
     {0, 0, 4, 35, 16, 0, 0, 6, 0, 0}, true, true, {"KVD noise", "KVD displacement"}, {"KVD noise", "KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped textured brick",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 129, F, kV76}, {61, 129, F, kV76}, {62, 129, F, kV76}, {63, 1, F, kV76}, {64, 1, F, kV76}, {65, 1, F, kV76}, {66, 1, F, kV76}, {67, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Param0", kG, H}, {"Param1", kG, H}, {"Param2", kG, H}, {"Param3", kG, H}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement", "KVD simple noise2"}, {"KVD displacement", "KVD simple noise2"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "simple wood",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, F, kV76}, {61, 1, Pt, kV76}, {62, 1, V, kV76}, {63, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"cg_axis_point", kG, Pt}, {"cg_actual_axis", kG, Pt}, {"Param", kG, Pt}, {"cg_colour", kG, Pt}},
     {0, 0, 4, 35, 16, 0, 0, 6, 0, 0}, true, true, {"KVD noise", "KVD displacement"}, {"KVD noise", "KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "blue marble",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 1, I, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}},
     {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, false},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped brick",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 129, F, kV76}, {61, 129, F, kV76}, {62, 129, F, kV76}, {63, 1, F, kV76}, {64, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Param0", kG, H}, {"Param1", kG, H}, {"Param2", kG, H}, {"Param3", kG, H}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD displacement"}, {"KVD displacement"}},
    {KI_SHADER_CLASS_DISPLACEMENT, "wrapped brick bonds",
     {{58, 1, F, kV76}, {10001, kStd, F, 0x6000300}, {60, 129, F, kV76}, {61, 129, F, kV76}, {62, 129, F, kV76}, {63, 129, F, kV76}, {64, 1, F, kV76}, {65, 1, F, kV76}, {66, 1, F, kV76}, {67, 1, E, kV76}, {68, 1, F, kV76}},
     0,
     {{"Unnamed", kU, S}, {"Unnamed", kU, S}, {"Unnamed", kU, P}, {"Param0", kG, H}, {"Param1", kG, H}, {"Param2", kG, H}, {"Param3", kG, H}, {"Param4", kG, H}, {"Param5", kG, H}, {"GLBrickBond", 9984, F}},
     {1, 0, 4, 35, 16, 0, 0, 0x6602, 0, 0}, true, true, {"KVD simple noise2", "KVD displacement"}, {"KVD simple noise2", "KVD displacement"}},
};

// For each row this looks up the prototype, compares definitions, history count and slots, then
// the code info for both languages, and finally creates an instance to read its flag words. The
// ASSERT lines return from the test body, so one failing there also ends the checks for the rows
// after it; the EXPECT lines record the failure and go on to the next value.
TEST_F(SlateLibraryTest, DefinitionsSlotsFlagsAndCodeInfoFollowTheirTables) {
  // Taken by reference, as a row owns several vectors that a copy would duplicate for nothing.
  for (const Registered &r : kRegistered) {
    // Adds the shader's name to failures reported until the end of this loop pass. Names repeat
    // across classes, so read it together with the expected values to tell, say, one "wrapped
    // grid" from another.
    SCOPED_TRACE(r.name);
    // This is the registered prototype itself, not something made for the test, so the loop does
    // not release it. The instance created further down is the one object it has to destroy.
    KtShaderPrototype p = KiShaderPrototypeFindFromName(r.class_id, r.name);
    // Must stop here on null, as the lines below hand the pointer on to the helpers and to the
    // engine.
    ASSERT_NE(p, nullptr);
    // Has to come before the loop and has to be an ASSERT. The loop runs to the table's size, so
    // with 7 registered definitions against 6 in the row the extra one would go unseen, and with 5
    // the last pass would ask for an element that is not there.
    ASSERT_EQ(PrototypeCount(p, "KVD:parameters"), r.defs.size());
    // An empty row, such as the "base" colour, makes no pass, and the count comparison above is
    // then the whole check. The index goes into the failure message, where it gives the position
    // in the row.
    for (KtNat32 i = 0; i < r.defs.size(); ++i) {
      // Element i in data order. A definition inserted early in the list therefore produces a run
      // of mismatches from that point on; look at the lowest reported index first.
      KtParameterDef d = PrototypeElement(p, "KVD:parameters", i);
      // The uid is the best sign of which definition stands at this position, because names are
      // left out of this table. The items read here are numbers, hence n32; the slot loop reads a
      // name through the string member instead.
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_UID).value.n32, r.defs[i].uid) << i;
      // The complete word is compared, so a missing or an additional bit fails alike: 129 and 1
      // differ just by 128, and 0x11 and 18 by which of the two lowest bits is set.
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_FLAGS).value.n32, r.defs[i].flags) << i;
      // Compared with the constant behind the one-letter name in the row. A definition with the
      // right uid and a changed type fails here and nowhere else in the loop.
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.defs[i].type) << i;
      // The lower half counts too, not just major and minor: "wrapped polka" has definitions at
      // 0x7020000, while "wrapped brick" has them at 0x7020300, and the one is not accepted for
      // the other.
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_VERSION).value.n32, r.defs[i].version) << i;
    }
    // An EXPECT is enough here because nothing below indexes the histories. Just their number is
    // compared; which older version belongs to which history is not looked at.
    EXPECT_EQ(PrototypeCount(p, "KVD:histories"), r.histories);
    // Guards the indexing in the next loop in the same way as the definition count does above.
    ASSERT_EQ(PrototypeCount(p, "KVD:uniforms"), r.slots.size());
    // Walks the slots by position, which is the only thing that separates one "Unnamed" float from
    // the next.
    for (KtNat32 i = 0; i < r.slots.size(); ++i) {
      // Slots are read through the same definition type and the same item helper as the
      // parameters, from a different collection of the prototype.
      KtParameterDef d = PrototypeElement(p, "KVD:uniforms", i);
      // Compares the characters, where EXPECT_EQ would compare the two addresses. A null name is
      // reported as a mismatch and not dereferenced.
      EXPECT_STREQ(DefinitionItem(d, KI_PARAM_ITEM_NAME).value.str, r.slots[i].name) << i;
      // An exact match again: 0xB00 and 0xD00, the pair used for look-up tables such as
      // "LookUpTable" and "glsl_LookUpTable" in "chrome 2D", share bits but are not
      // interchangeable.
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_FLAGS).value.n32, r.slots[i].flags) << i;
      // Several slots in a row may agree in name and flags, and then the type is what shows that
      // two of them have changed places, for example a float and a colour.
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.slots[i].type) << i;
      // A slot's uid is its index from zero. "wrapped s stripe" has 7 slots, so their uids run
      // from 0 to 6, with "BackColour" at 4. Code that removes or reorders slots has to keep this
      // numbering without gaps.
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_UID).value.n32, i) << i;
    }
    // Runs the same checks for the Cg and the OpenGL 2 form. Messages show the kind as its number.
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      // Declared inside the loop and cleared, so the pointers start as null on each pass. If a
      // lookup leaves its output untouched, the checks below see null and not the pointer found
      // for the other language.
      KtData text{}, info{};
      // The GPU text sits under the full entry, the same entry that the first test expects of the
      // shaders, and the code kind picks the language.
      KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, kind, &text);
      // The code info that goes with the text is stored under the type-specific entry with the
      // same kind. The pointer obtained is what the checks judge, not a status from the call.
      KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &info);
      // Works in both directions: a shader marked as having GPU code must have the text, and one
      // marked false, such as "fog" or the "marble" displacement, must not have gained one.
      EXPECT_EQ(text.value.ptr != nullptr, r.gpu) << kind;
      // Text and code info have to come and go together. A text registered without its info fails
      // here although the line above passes.
      EXPECT_EQ(info.value.ptr != nullptr, r.gpu) << kind;
      // A null pointer skips the block, so a shader without GPU code needs no case of its own. If
      // the info is absent where the row expects it, the line above has already recorded that and
      // the test goes on with the instance checks.
      if (const auto *ci = static_cast<const KtShaderCodeInfo *>(info.value.ptr)) {
        // Comparing the null test with the row's value also catches a utility text that turns up
        // where none is expected, not just one that is absent.
        EXPECT_EQ(ci->extra != nullptr, r.utility) << "utility text";
        // Binds to the row's list for the language of this pass, without copying it. Both choices
        // are members of the same row and have the same type, which is what lets the conditional
        // yield a reference.
        const auto &want = kind == KI_SHADER_CODE_CG_SHADER ? r.cg_libraries : r.glsl_libraries;
        // Collected as strings so that the comparison goes by content; the raw array holds
        // pointers, whose addresses say nothing about equal names.
        std::vector<std::string> libraries;
        // The array ends with a null pointer and may itself be null. The first half of the
        // condition covers a shader without libraries, the second half the end of the list.
        for (char **n = ci->libraries; n && *n; ++n) libraries.emplace_back(*n);
        // Order is part of the match. The "wrapped brick bonds" relief expects "KVD simple noise2"
        // before "KVD displacement", whereas the "wrapped textured brick" relief expects them the
        // other way round.
        EXPECT_EQ(libraries, want) << "GPU libraries";
        // The loop above gives an empty vector both for a null array and for one that holds
        // nothing but its terminator. This extra check tells them apart and accepts just the null
        // array.
        if (want.empty()) {
          EXPECT_EQ(ci->libraries, nullptr);
        }
        // The whole flag word must equal this one value, so an info that has been converted fails,
        // and so does one with a further flag set. It is read before this pass creates its
        // instance, and thus describes the info as the prototype holds it at that point.
        EXPECT_EQ(ci->flags, KI_SHADER_CODE_INFO_HEX) << "still in its hexadecimal form";
      }
    }
    // The flag words in the row are those of an instance, so one is created now that the prototype
    // itself has been compared. This is also the step that lets a shader's load contribute its
    // part of the words.
    KtShader s = KiShaderCreate(r.class_id, r.name);
    // Without an instance there is nothing to read the flags from or to destroy, so the test ends
    // here on null.
    ASSERT_NE(s, nullptr);
    // The bound equals the size of the array in the row; change both together if the number of
    // words changes.
    for (KtNat32 w = 0; w < 10; ++w) {
      // Starts from a value that no row expects. Many expected words are 0, so starting from 0
      // would let a read that writes nothing pass as correct.
      KtNat32 word = 0xDEADu;
      // No status is examined here; a failed read shows through the preset value still being in
      // place.
      KiShaderGetFlags(s, w, &word);
      // The word's index is in the message, since the values alone seldom tell which word is
      // meant. For a relief such as "wrapped checker" word 4 must be 16 and word 7 must be 0x6602.
      EXPECT_EQ(word, r.flags[w]) << "word " << w;
    }
    // Nothing between the creation and this line can return early, as the flag checks are EXPECTs,
    // so the instance is destroyed even when a word is wrong. Keep it that way when adding checks:
    // an ASSERT in between would leave the instance behind. The call must report 0.
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
  // The square's one text serves both languages.
  KtShaderPrototype square = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  // Both start as null, so equal pointers at the end are not proof of a text by themselves. That
  // part comes from the row for this shader in the loop above, whose gpu value is true and which
  // therefore expects a text in both languages.
  KtData cg{}, glsl{};
  // The prototype is not tested for null again: had it not been found, the same lookup in the loop
  // would have ended the test at its ASSERT.
  KiShaderPrototypeGetEntryCode(square, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_CG_SHADER, &cg);
  // Same prototype and entry as the line before; the code kind is the one difference between the
  // two calls.
  KiShaderPrototypeGetEntryCode(square, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, &glsl);
  // Compares addresses, not characters. Two separate copies with identical wording would fail,
  // because the point is that a single text is registered under both kinds.
  EXPECT_EQ(cg.value.ptr, glsl.value.ptr);
}

// The roof tiles relief's style names reach readers under "KVD:enum names"
// and come back from the prototype's archive form.
TEST_F(SlateLibraryTest, RoofTileReliefNamesItsStyles) {
  // The order is part of the expectation, as both comparisons below go element by element: the
  // same eight names with two exchanged would fail, and so would a ninth.
  const std::vector<std::string> styles = {"Flat", "Scalloped", "Diamond", "Hexagonal",
                                           "Classic", "Espana", "Spanish", "Roma"};
  // The class matters here: a colour shader goes by the same name and also has a "pattern"
  // argument, so looking in the colour class would examine a different definition.
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof tiles");
  // Ends the test before the helper is given a null prototype.
  ASSERT_NE(p, nullptr);
  // Fetches the names attached to the "pattern" definition under the given key and returns two
  // lists: those on the registered prototype and those found after its archive form has been read
  // back. The definition is found by its argument name, so renaming the argument has to be
  // followed here as well as in the first test's rows.
  const velum_test::AttachedNames names = velum_test::DefinitionNames(p, "pattern", "KVD:enum names");
  // The registered list comes first. If it is wrong, a failure on the next line probably has the
  // same cause and needs no separate search.
  EXPECT_EQ(names.registered, styles);
  // Checked on its own, so that a failure here with the line above passing points to the names
  // being lost or reordered on the way through the archive and not at registration.
  EXPECT_EQ(names.archived, styles);
}

}  // namespace
