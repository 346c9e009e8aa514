/*
** The thirteen sketch render styles as interface shaders (class 0x8C0001,
** capabilities 117, 221 and 261 after the class's own 16), one prototype
** per sketch style. An instance owns one style object in uniform slot 0
** (made by its load entry through the style's factory, destroyed by its
** unload entry) and keeps the render flag in slot 1; its uniforms entry
** hands the user's settings to the style by index and sets flag word 6
** (bit value 4: the view's post-process list runs at full quality), and
** its shader entry renders the current view through the style, reporting
** a failure through the global status word and the interface global
** status, so that KiRenderStyleExecute answers it.
**
** Each shader is one row: its settings as a parameter table beside the
** style index each one goes to. An instance whose factory failed holds no
** style: a render with it draws nothing and answers out of memory with a
** diagnostic naming the style, rather than success.
**
** Registration: main thread, the sketch module's initialise. Entries: the
** thread that resets or executes the instance; no lock.
*/
#include <algorithm>
#include <cstring>
#include <iterator>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/interfaces_calls.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/sketch.h"
#include "ki/sketch_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "render/sketch/sketch_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtVersion kV6 = KI_SKETCH_VERSION_6_5, kV7 = KI_SKETCH_VERSION_7_5, kAaV = KI_SKETCH_VERSION_7_0,
                    kFillV = KI_SKETCH_VERSION_7_6;
// No style index can have this value. The uniforms entry tests for it before it uses an entry as
// an index.
constexpr KtNat32 kRenderFlag = ~0u;  // the argument that sets uniform slot 1
constexpr KtNat32 kFeatures[] = {117, 221, 261};

// The enumerators index kUniforms, so both must keep the same order. The assertion below compares
// only the counts and would not notice two swapped entries.
enum class Slot { style, render_flag, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_POINTER), Internal(KI_TYPE_EXECUTE)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The parameter forms of the tables.
constexpr LimitSpec kUnit = Limits(0, 1), kWidth = Limits(0.1, 20), kWidthHint = Limits(0.5, 10);
// The two flags mark the lower bound as present and the upper one as absent, so kUnbounded is only
// a placeholder.
constexpr LimitSpec AtLeast(double a) { return Limits(a, kUnbounded, true, false); }
// Components may exceed 1, since the range has only a lower bound of 0. The hint merely suggests 0
// to 1.
constexpr ParamSpec Col(const char *name, double r, double g, double b, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, Colour(r, g, b), v, uid)
      .with_range(Limits3(0, kUnbounded, true, false))
      .with_hint(Limits3(0, 1));
}
// Sets no range of its own; tables add one with with_range where the style needs it.
constexpr ParamSpec Flt(const char *name, double x, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, Float(x), v, uid);
}
constexpr ParamSpec Bln(const char *name, bool x, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, Bool(x), v, uid);
}
// Ties the version to kV6, so a 0 to 1 setting introduced at another version has to be written
// with Flt, as "stroke transparency" is.
constexpr ParamSpec Unit(const char *name, double x, KtNat32 uid) { return Flt(name, x, kV6, uid).with_range(kUnit); }
constexpr ParamSpec UnitHinted(const char *name, double x, KtNat32 uid) { return Unit(name, x, uid).with_hint(kUnit); }
// The range admits 0.1 to 20 while the hint proposes the narrower 0.5 to 10. Tables that want the
// range without the hint use Flt with kWidth.
constexpr ParamSpec Width(const char *name, double x, KtVersion v, KtNat32 uid) {
  return Flt(name, x, v, uid).with_range(kWidth).with_hint(kWidthHint);
}
// This argument is not a style setting. In each table it must stand at the position where the
// index list holds kRenderFlag, or its value would go to the style as a setting.
constexpr ParamSpec AntiAlias(KtNat32 uid, KtVersion v = kAaV) { return Bln("anti aliasing", false, v, uid); }
// Takes no uid here, and the two tables that use it leave a gap in their own numbers: stipple goes
// from 59 to 61 and hatch from 62 to 64. Contour instead builds its own variant with uid 61 and a
// default of true.
constexpr ParamSpec kObjectColours = Standard(KI_PARAM_SKETCH_OBJ_COL_ID, KI_STANDARD_PARAM_VERSION);

// One interface: its style's factory (null when the style is not built in
// this engine) and, per argument, the style index it is handed to.
struct Interface {
  const char *name;
  KiSketchStyle *(*factory)() noexcept;
  // Entry i belongs to argument i of the parameter table. The span refers to a constant array at
  // namespace scope, so it stays valid for the whole run.
  std::span<const KtNat32> indices;
  bool post_quality;  // the uniforms entry keeps flag word 6
};

// ---- the tables ----

constexpr ParamSpec kContourParams[] = {
    Unit("line length", 0.5, 58),
    Unit("line density", 0.5, 59),
    Col("line colour", 0, 0, 0, kV6, 60),
    StandardTemplate(KI_PARAM_SKETCH_OBJ_COL_ID, 61, Bool(true), kV6),
    AntiAlias(62),
};
// Argument order and style order agree here, so the list simply counts up.
constexpr KtNat32 kContourIndices[] = {0, 1, 2, 3, kRenderFlag};

constexpr ParamSpec kHandDrawnParams[] = {
    Col("line colour", 0, 0, 0, kV6, 58),
    Width("line width", 1, kV6, 59),
    UnitHinted("wobbliness", 0.2, 60),
    UnitHinted("curliness", 0.5, 61),
    UnitHinted("tapering", 1, 62),
    AntiAlias(63),
};
// Colour comes first for the user but is index 1 of the style, and width is index 0. Exchanging
// the two would hand a colour to a float setting.
constexpr KtNat32 kHandDrawnIndices[] = {1, 0, 2, 3, 4, kRenderFlag};

constexpr ParamSpec kStippleParams[] = {
    Col("dot colour", 0, 0, 0, kV6, 58),
    UnitHinted("dot count", 0.8, 59),
    kObjectColours,
    AntiAlias(61),
};
// Matches the order of the rows in KcStipple's own parameter table: colour, count, object colours.
constexpr KtNat32 kStippleIndices[] = {0, 1, 2, kRenderFlag};

constexpr ParamSpec kHatchParams[] = {
    Col("line colour", 0, 0, 0, kV6, 58),
    Width("line width", 1, kV6, 59),
    UnitHinted("wobbliness", 0.2, 60),
    UnitHinted("line length", 0.2, 61),
    UnitHinted("line density", 0.8, 62),
    kObjectColours,
    AntiAlias(64),
};
// Follows KcPenInk's parameter table, where width is index 0 and colour index 1. Changing the row
// order there requires the same change here.
constexpr KtNat32 kHatchIndices[] = {1, 0, 2, 3, 4, 5, kRenderFlag};

constexpr ParamSpec kRoughPencilParams[] = {
    Col("line colour", 0, 0, 0, kV6, 58),
    Width("line width", 0.3, kV6, 59),
    UnitHinted("line count", 0.5, 60),
    UnitHinted("wobbliness", 0.2, 61),
    UnitHinted("curliness", 0.2, 62),
    AntiAlias(63),
};
// Line count takes index 2, so wobbliness and curliness are 3 and 4 here, against 2 and 3 in the
// hand-drawn style. The lists cannot be shared.
constexpr KtNat32 kRoughPencilIndices[] = {1, 0, 2, 3, 4, kRenderFlag};

constexpr ParamSpec kOilPaintingParams[] = {
    UnitHinted("mark size", 0.5, 58),
    UnitHinted("mark count", 0.5, 59),
    UnitHinted("mark blend", 0.3, 60),
    AntiAlias(61),
};
// Size, count and blend follow the rows of KcOilPainting's table, not its slot order, in which the
// count comes first.
constexpr KtNat32 kOilPaintingIndices[] = {0, 1, 2, kRenderFlag};

constexpr ParamSpec kLinesShadowParams[] = {
    Col("fill colour", 1, 1, 1, kFillV, 58),
    Bln("use background", true, kFillV, 59),
    Col("line colour", 0, 0, 0, kV6, 60),
    Width("line width", 0.5, kV6, 61),
    Col("shadow colour", 0, 0, 0, kV6, 62),
    AntiAlias(63),
};
// The fill colour and the background switch lead the argument list but are the style's indices 3
// and 4; line colour, line width and shadow colour are 0, 1 and 2.
constexpr KtNat32 kLinesShadowIndices[] = {3, 4, 0, 1, 2, kRenderFlag};

constexpr ParamSpec kSoftPencilParams[] = {
    Flt("line width", 3, kV6, 58).with_range(kWidth),
    Col("line colour", 0.4, 0.4, 0.4, kV6, 59),
    Unit("bluriness", 0.5, 60),
    Unit("coverage", 0.5, 61),
    Unit("scale", 0.5, 62),
    AntiAlias(63),
};
// Width precedes colour in both the arguments and the style, so nothing is swapped, unlike in the
// hand-drawn table.
constexpr KtNat32 kSoftPencilIndices[] = {0, 1, 2, 3, 4, kRenderFlag};

constexpr ParamSpec kCartoonParams[] = {
    Col("line colour", 0, 0, 0, kV6, 58),
    Width("line width", 1, kV6, 59),
    AntiAlias(60),
};
constexpr KtNat32 kCartoonIndices[] = {0, 1, kRenderFlag};

constexpr ParamSpec kInkPrintParams[] = {
    Col("ink colour", 0, 0, 0, kV6, 58),
    Width("gap width", 1, kV6, 59),
    AntiAlias(60),
};
constexpr KtNat32 kInkPrintIndices[] = {0, 1, kRenderFlag};

constexpr ParamSpec kMosaicParams[] = {
    Flt("gap width", 1.5, kV6, 58).with_range(Limits(0.1, 5)),
    Col("gap colour", 0, 0, 0, kV6, 59),
    Unit("tile size", 0.25, 60),
    Unit("tile shape", 0.5, 61),
    Unit("gap transparency", 0, 62),
    Bln("tile background", false, kV6, 63),
    AntiAlias(64),
};
// Two pairs are crossed: gap width goes to 1 and gap colour to 0, while gap transparency goes to 5
// and tile background to 4.
constexpr KtNat32 kMosaicIndices[] = {1, 0, 2, 3, 5, 4, kRenderFlag};

constexpr ParamSpec kColourWashParams[] = {
    Flt("line width", 1, kV6, 58).with_range(kWidth),
    Col("line colour", 0, 0, 0, kV6, 59),
    Unit("mottling", 0.4, 60),
    Unit("wash", 0.5, 61),
    AntiAlias(62),
};
constexpr KtNat32 kColourWashIndices[] = {0, 1, 2, 3, kRenderFlag};

// The arguments are far from the style's order, so count positions with care when adding one. Line
// colour goes to index 20, line width to 15, and the stroke settings are spread over 1 to 14:
// "stroke density" is the seventh argument and goes to 1, "stroke contrast" is the last and goes
// to 14.
constexpr ParamSpec kLinesFillParams[] = {
    Col("line colour", 0, 0, 0, kV7, 58),
    Width("line width", 1, kV7, 59),
    AntiAlias(60, kV7),
    Bln("solid lines", true, kV7, 61),
    Flt("line erosion scale", 1, kV7, 62).with_range(AtLeast(0)),
    Bln("post process lines", false, kV7, 63),
    Flt("stroke density", 10, kV7, 64).with_range(AtLeast(0)).with_hint(Limits(1, 20)),
    Flt("stroke width", 1.2, kV7, 65).with_range(AtLeast(0.01)).with_hint(Limits(0.5, 20)),
    Flt("stroke variance", 0.2, kV7, 66).with_range(AtLeast(0)),
    Bln("use object colours", true, kV7, 67),
    Flt("stroke length", 8, kV7, 68).with_range(AtLeast(0.01)).with_hint(Limits(0.5, 20)),
    Flt("stroke length variance", 0.8, kV7, 69).with_range(AtLeast(0)),
    Flt("stroke angle", -45, kV7, 70).with_range(Limits(-360, 360)),
    Flt("stroke angle variance", 18, kV7, 71).with_range(Limits(0, 360)),
    Flt("stroke transparency", 0.4, kV7, 72).with_range(kUnit),
    Bln("stroke use intensity", true, kV7, 73),
    Bln("stroke constant colours", false, kV7, 74),
    Flt("stroke curve", 1, kV7, 75).with_range(AtLeast(0)),
    Flt("stroke threshold", 1, kV7, 76).with_range(AtLeast(0)),
    Flt("stroke contrast", 1, kV7, 77).with_range(AtLeast(0)),
};
// Indices 0 and 19 of its style take nothing from the shader.
constexpr KtNat32 kLinesFillIndices[] = {20, 15, kRenderFlag, 16, 18, 17, 1, 2, 6, 5, 3, 8, 4, 7, 13, 9, 10, 11, 12, 14};

constexpr Interface kContour = {"contour", KiSketchStyleCreateContour, kContourIndices, true};
constexpr Interface kHandDrawn = {"hand drawn", KiSketchStyleCreateHandDrawn, kHandDrawnIndices, true};
constexpr Interface kStipple = {"stipple", KiSketchStyleCreateStipple, kStippleIndices, true};
// The user-visible name is "hatch", but the style behind it is the pen-and-ink one.
constexpr Interface kHatch = {"hatch", KiSketchStyleCreatePenInk, kHatchIndices, true};
constexpr Interface kRoughPencil = {"rough pencil", KiSketchStyleCreateRoughPencil, kRoughPencilIndices, true};
constexpr Interface kOilPainting = {"oil painting", KiSketchStyleCreateOilPainting, kOilPaintingIndices, true};
constexpr Interface kLinesShadow = {"lines and shadow", KiSketchStyleCreateLinesShadows, kLinesShadowIndices, true};
constexpr Interface kSoftPencil = {"soft pencil", KiSketchStyleCreateSoftPencil, kSoftPencilIndices, true};
constexpr Interface kCartoon = {"cartoon", KiSketchStyleCreateCartoon, kCartoonIndices, true};
// The only row with post_quality false: anti aliasing still reaches the style as its render flag,
// but flag word 6 is left as it was.
constexpr Interface kLinesFill = {"lines and colour fill", KiSketchStyleCreateLinesColourFill, kLinesFillIndices, false};
constexpr Interface kInkPrint = {"ink print", KiSketchStyleCreateInkPrint, kInkPrintIndices, true};
constexpr Interface kMosaic = {"mosaic", KiSketchStyleCreateMosaic, kMosaicIndices, true};
constexpr Interface kColourWash = {"colour wash", KiSketchStyleCreateColourWash, kColourWashIndices, true};

// ---- the entries ----

template <const Interface &I>
KtStatus load(KtShaderData &d) noexcept {
  // A null from the factory is stored as it is and the load still succeeds. The failure surfaces
  // at the first render, where shade finds the slot empty.
  UniformCell(d, Slot::style).value.ptr = I.factory();
  return KI_STATUS_OK;
}

// Needs nothing from the Interface row, so one function serves all the shaders. Clearing the slot
// keeps a later entry from reaching the destroyed style.
KtStatus unload(KtShaderData &d) noexcept {
  if (auto *style = UniformPointer<KiSketchStyle>(d, Slot::style)) KiSketchStyleDestroy(style);
  UniformCell(d, Slot::style).value.ptr = nullptr;
  return KI_STATUS_OK;
}

template <const Interface &I>
KtStatus uniforms(KtShaderData &d) noexcept {
  auto *style = UniformPointer<KiSketchStyle>(d, Slot::style);
  // Without a style there is nothing to set, and slot 1 and flag word 6 keep their values. The
  // error is left for shade to report.
  if (!style) return KI_STATUS_OK;
  bool anti_alias = false;
  // Bounded by both lengths, so neither the instance's arguments nor the index list is read past
  // its end.
  const KtNat32 n = std::min<KtNat32>(d.arg_count, KtNat32(I.indices.size()));
  for (KtNat32 i = 0; i < n; ++i) {
    const KtData &arg = d.args[i];
    if (I.indices[i] == kRenderFlag) {
      anti_alias = arg.value.n32 != 0;
      continue;
    }
    KtData cell = kv_cell(arg.type);  // the value words only: three for a colour, else one
    // For a float or a boolean the 32-bit word is copied unconverted: 0.8 travels as its bit
    // pattern and is read back as a float through the cell's type.
    if (arg.type == KI_TYPE_COLOUR) std::memcpy(cell.value.f, arg.value.f, 3 * sizeof(KtFloat));
    else cell.value.n32 = arg.value.n32;
    KiSketchStyleSetArg(style, I.indices[i], &cell);  // a refused setting changes nothing else
  }
  // The style receives this as its render flag; in the draw-render styles 1 selects the full
  // passes and 0 the intermediate ones.
  UniformCell(d, Slot::render_flag).value.n32 = anti_alias ? 1 : 0;
  if (I.post_quality) {
    KtNat32 &word = d.flags[6];
    // Exactly one of the bits 4 and 2 is set afterwards, and the other bits are kept. A word of 0
    // or 6 becomes 4 with anti aliasing and 2 without it.
    word = anti_alias ? (word | 4u) & ~2u : (word | 2u) & ~4u;
  }
  return KI_STATUS_OK;
}

template <const Interface &I>
KtStatus shade(ShadeContext &c) noexcept {
  auto *style = UniformPointer<KiSketchStyle>(c.data, Slot::style);
  KtStatus status = KI_STATUS_OK;
  if (style) {
    // Uses the flag the uniforms entry stored, so that entry has to run after a setting changes
    // and before the render.
    status = KiSketchStyleRender(style, UniformCell(c.data, Slot::render_flag).value.n32);
  } else {
    status = KI_STATUS_NO_MEMORY;  // its factory failed
    KiDiagnosticBegin(status, KV_SK_MSG_NO_STYLE, KI_MODULE_SKETCH);
    KiDiagnosticString(I.name);
    KiDiagnosticEnd();
  }
  KtData cell{};
  // If the engine offers no global status word, the style's status is returned alone and the
  // interface is not told either.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) != KI_STATUS_OK || !cell.value.ptr) return status;
  *static_cast<KtStatus *>(cell.value.ptr) |= status;
  // The word above is combined with OR, so errors already in it stay, and a success adds nothing.
  // The interface call is made only for a failure, and only if that function is available.
  if (status != KI_STATUS_OK)
    if (auto set = KvInterfaceCalls::fetch().set_global_status) set(status);
  return status;
}

// The row is a template argument, so each shader gets its own load, uniforms and shade with the
// row built in; unload is shared. The table length N is deduced from the array. Flag word 6 starts
// at 0 and gets one of its bits when the uniforms entry first runs for a row with post_quality.
template <const Interface &I, std::size_t N>
constexpr ShaderSpec Spec(const ParamSpec (&params)[N], KtVersion version) {
  return {
      .user_name = I.name,
      .class_id = KI_SHADER_CLASS_INTERFACE,
      .version = version,
      .params = params,
      .uniforms = kUniforms,
      .default_flags = {0, 0, 4, 19, 0, 0, 0, 0, 0, 0},
      .entries = {.shade = ShadeEntry<shade<I>>, .uniforms = DataEntry<uniforms<I>>, .load = DataEntry<load<I>>,
                  .unload = DataEntry<unload>},
      .features = kFeatures,
  };
}

// These compare lengths only. A table and a list of equal length but different order still compile
// and would hand values to the wrong settings.
static_assert(std::size(kContourParams) == std::size(kContourIndices));
static_assert(std::size(kHandDrawnParams) == std::size(kHandDrawnIndices));
static_assert(std::size(kStippleParams) == std::size(kStippleIndices));
static_assert(std::size(kHatchParams) == std::size(kHatchIndices));
static_assert(std::size(kRoughPencilParams) == std::size(kRoughPencilIndices));
static_assert(std::size(kOilPaintingParams) == std::size(kOilPaintingIndices));
static_assert(std::size(kLinesShadowParams) == std::size(kLinesShadowIndices));
static_assert(std::size(kSoftPencilParams) == std::size(kSoftPencilIndices));
static_assert(std::size(kCartoonParams) == std::size(kCartoonIndices));
static_assert(std::size(kInkPrintParams) == std::size(kInkPrintIndices));
static_assert(std::size(kMosaicParams) == std::size(kMosaicIndices));
static_assert(std::size(kColourWashParams) == std::size(kColourWashIndices));
static_assert(std::size(kLinesFillParams) == std::size(kLinesFillIndices));

const ShaderSpec kContourSpec = Spec<kContour>(kContourParams, kV6);
const ShaderSpec kHandDrawnSpec = Spec<kHandDrawn>(kHandDrawnParams, kV6);
const ShaderSpec kStippleSpec = Spec<kStipple>(kStippleParams, kV6);
const ShaderSpec kHatchSpec = Spec<kHatch>(kHatchParams, kV6);
const ShaderSpec kRoughPencilSpec = Spec<kRoughPencil>(kRoughPencilParams, kV6);
const ShaderSpec kOilPaintingSpec = Spec<kOilPainting>(kOilPaintingParams, kV6);
const ShaderSpec kLinesShadowSpec = Spec<kLinesShadow>(kLinesShadowParams, kV6);
const ShaderSpec kSoftPencilSpec = Spec<kSoftPencil>(kSoftPencilParams, kV6);
const ShaderSpec kCartoonSpec = Spec<kCartoon>(kCartoonParams, kV6);
// Carries kV7 like every parameter in its table; the other twelve specs are registered with kV6.
const ShaderSpec kLinesFillSpec = Spec<kLinesFill>(kLinesFillParams, kV7);
const ShaderSpec kInkPrintSpec = Spec<kInkPrint>(kInkPrintParams, kV6);
const ShaderSpec kMosaicSpec = Spec<kMosaic>(kMosaicParams, kV6);
const ShaderSpec kColourWashSpec = Spec<kColourWash>(kColourWashParams, kV6);

}  // namespace

// The first name is the one KV_SHADER takes in the registration functions below, and the second is
// the spec it stands for. A mismatched pair would register one style under another's function.
KV_SHADER_ENTRIES(contour_interface, kContourSpec)
KV_SHADER_ENTRIES(hand_drawn_interface, kHandDrawnSpec)
KV_SHADER_ENTRIES(stipple_interface, kStippleSpec)
KV_SHADER_ENTRIES(hatch_interface, kHatchSpec)
KV_SHADER_ENTRIES(rough_pencil_interface, kRoughPencilSpec)
KV_SHADER_ENTRIES(oil_painting_interface, kOilPaintingSpec)
KV_SHADER_ENTRIES(lines_and_shadow_interface, kLinesShadowSpec)
KV_SHADER_ENTRIES(soft_pencil_interface, kSoftPencilSpec)
KV_SHADER_ENTRIES(cartoon_interface, kCartoonSpec)
KV_SHADER_ENTRIES(lines_and_colour_fill_interface, kLinesFillSpec)
KV_SHADER_ENTRIES(ink_print_interface, kInkPrintSpec)
KV_SHADER_ENTRIES(mosaic_interface, kMosaicSpec)
KV_SHADER_ENTRIES(colour_wash_interface, kColourWashSpec)

KtStatus kvs_contour_interface() noexcept { return RegisterShader(KV_SHADER(contour_interface)); }
// Nothing here calls these functions. The module reaches them through kv_sk_interfaces, and each
// passes on the status of its own registration.
KtStatus kvs_hand_drawn_interface() noexcept { return RegisterShader(KV_SHADER(hand_drawn_interface)); }
KtStatus kvs_stipple_interface() noexcept { return RegisterShader(KV_SHADER(stipple_interface)); }
KtStatus kvs_hatch_interface() noexcept { return RegisterShader(KV_SHADER(hatch_interface)); }
KtStatus kvs_rough_pencil_interface() noexcept { return RegisterShader(KV_SHADER(rough_pencil_interface)); }
KtStatus kvs_oil_painting_interface() noexcept { return RegisterShader(KV_SHADER(oil_painting_interface)); }
KtStatus kvs_lines_and_shadow_interface() noexcept { return RegisterShader(KV_SHADER(lines_and_shadow_interface)); }
KtStatus kvs_soft_pencil_interface() noexcept { return RegisterShader(KV_SHADER(soft_pencil_interface)); }
KtStatus kvs_cartoon_interface() noexcept { return RegisterShader(KV_SHADER(cartoon_interface)); }
// The function name ends in "inter", while the shader's entry name is written in full; the
// registration table uses the short form.
KtStatus kvs_lines_and_colour_fill_inter() noexcept { return RegisterShader(KV_SHADER(lines_and_colour_fill_interface)); }
KtStatus kvs_ink_print_interface() noexcept { return RegisterShader(KV_SHADER(ink_print_interface)); }
KtStatus kvs_mosaic_interface() noexcept { return RegisterShader(KV_SHADER(mosaic_interface)); }
// A further interface also needs a row in the table below. Its length is fixed by
// kv_sk_interface_count: too many rows do not compile, while too few leave empty entries at the
// end.
KtStatus kvs_colour_wash_interface() noexcept { return RegisterShader(KV_SHADER(colour_wash_interface)); }

// The module's registration order.
const kv_sk_interface_registration kv_sk_interfaces[kv_sk_interface_count] = {
    {"hand drawn", kvs_hand_drawn_interface},
    {"stipple", kvs_stipple_interface},
    {"hatch", kvs_hatch_interface},
    {"rough pencil", kvs_rough_pencil_interface},
    {"oil painting", kvs_oil_painting_interface},
    {"lines and shadow", kvs_lines_and_shadow_interface},
    {"contour", kvs_contour_interface},
    {"soft pencil", kvs_soft_pencil_interface},
    {"ink print", kvs_ink_print_interface},
    {"cartoon", kvs_cartoon_interface},
    {"mosaic", kvs_mosaic_interface},
    {"colour wash", kvs_colour_wash_interface},
    {"lines and colour fill", kvs_lines_and_colour_fill_inter},
};
