/*
** "vector": the render style that draws the scene as lines through the
** current image driver. It runs the wireframe renderer (every edge) or,
** when not every edge is wanted and the hidden-line renderer is there,
** the hidden-line renderer, whose four edge controls it brings into line
** with its arguments for the render and puts back afterwards. On request
** it also takes over the driver's edge-flag and edge-geometry operations,
** so that every edge comes out in the style's line colour.
**
** Uniform slots 0-7 and 10-12 are the save area between prerender and
** postrender; slot 8 keeps which of the controls prerender wrote, and
** postrender restores exactly those (an argument changed during the
** render cannot make it restore the wrong ones). The controls and the
** driver's operations are process-wide: one instance runs on one thread at
** a time (the interfaces module keeps one active style). The edge
** callbacks run on whichever thread the hidden-line renderer outputs from.
**
** Registration: main thread, start-up.
*/
#include <iterator>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/interfaces_calls.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/vector_ids.h"
#include "ki/version.h"
#include "ki/wireframe_ids.h"
#include "shaders/quartz/interface/render_style.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;

// The bits "visible edges" and "ignore edges" allow, and the wider ones of release 7.9.
constexpr KtNat32 kVisibleBits = KI_VECTOR_EDGE_HIDDEN | KI_VECTOR_EDGE_SILHOUETTE | KI_VECTOR_EDGE_VISIBLE;
constexpr KtNat32 kIgnoreBits = KI_VECTOR_EDGE_LINE | KI_VECTOR_EDGE_SILHOUETTE | KI_VECTOR_EDGE_SHARED |
                                KI_VECTOR_EDGE_FEATURE | KI_VECTOR_EDGE_CREASE | KI_VECTOR_EDGE_X_LIMIT |
                                KI_VECTOR_EDGE_Y_LIMIT | KI_VECTOR_EDGE_Z_LIMIT;
constexpr KtNat32 kVisibleWide[] = {kVisibleBits | KI_VECTOR_EDGE_BACK_FACING}, kVisible[] = {kVisibleBits};
constexpr KtNat32 kIgnoreWide[] = {kIgnoreBits | KI_VECTOR_EDGE_MARKED}, kIgnore[] = {kIgnoreBits};
static_assert(kVisibleWide[0] == 0x20000Du && kIgnoreWide[0] == 0x40F216u);
// By default the view-volume boundaries and the edges shared by two polygons are left out, and visible pieces drawn.
constexpr KtNat32 kIgnoredByDefault = KI_VECTOR_EDGE_SHARED | KI_VECTOR_EDGE_CREASE | KI_VECTOR_EDGE_X_LIMIT |
                                      KI_VECTOR_EDGE_Y_LIMIT | KI_VECTOR_EDGE_Z_LIMIT;
static_assert(kIgnoredByDefault == 0xF010u);
constexpr KtNat32 kEdgeFlagBits[] = {KI_VECTOR_STYLE_LINE_COLOUR_EDGES};
constexpr KtNat32 kMarkedEdges = KI_VECTOR_EDGE_MARKED;  // the hidden-line option: leave out marked edges
constexpr KtNat32 kLineColourEdges = KI_VECTOR_STYLE_LINE_COLOUR_EDGES;

constexpr ValueSpec Bits(KtNat32 v) { return {KI_TYPE_BITFIELD, {double(v), 0, 0}, nullptr}; }

constexpr ParamSpec kParams[] = {
    Local(kLocal, "show all edges", Bool(true), KI_VERSION_KERO70, 58),
    Local(kLocal, "line colour", Colour(0, 0, 0), KI_VERSION_KERO70, 59)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    Local(kLocal, "visible edges", Bits(KI_VECTOR_EDGE_VISIBLE), KI_VERSION_KERO79, 60).with_enum({kVisibleWide, {}}),
    Local(kLocal, "show intersections", Bool(false), KI_VERSION_KERO70, 61),
    Local(kLocal, "ignore edges", Bits(kIgnoredByDefault), KI_VERSION_KERO79, 62).with_enum({kIgnoreWide, {}}),
    Local(kLocal, "exclude marked edges", Bool(true), KI_VERSION_KERO70, 63),
    Local(kLocal, "edge rendering flags", Bits(0x1), KI_VERSION_KERO73, 64).with_enum({kEdgeFlagBits, {}}),
    Local(kLocal, "ignore edges", Bits(kIgnoredByDefault), KI_VERSION_KERO70, 66).with_enum({kIgnore, {}}),
    Local(kLocal, "visible edges", Bits(KI_VECTOR_EDGE_VISIBLE), KI_VERSION_KERO70, 65).with_enum({kVisible, {}}),
};
constexpr ParamIndices kArg{kParams};

constexpr KtNat32 kVisibleVersions[] = {kArg("visible edges"), kArg("visible edges", 1)};
constexpr KtNat32 kIgnoreVersions[] = {kArg("ignore edges"), kArg("ignore edges", 1)};
constexpr HistorySpec kHistories[] = {{kVisibleVersions}, {kIgnoreVersions}};

enum class Slot : KtNat32 {
  intersections,    // 0x190006 before the render
  ignored,          // the complement of 0x190001 before the render
  visible,          // 0x190002 before the render
  edge_options,     // 0x19001A before the render
  options_changed,  // prerender wrote 0x19001A
  saved,            // slots 0-3 hold saved controls
  no_hidden_line,   // module 25 is not initialised
  ops_replaced,     // the driver's edge operations are ours
  restore,          // which of 0x190006/0x190002/0x190001 prerender wrote
  unused,
  edge_flag_op,
  edge_geometry_op,
  line_colour,  // "line colour" after the global gamma
  count
};

constexpr ValueSpec kFalse = Bool(false);
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_BOOLEAN, kFalse),      Internal(KI_TYPE_BITFIELD, Bits(0)), Internal(KI_TYPE_BITFIELD, Bits(0)),
    Internal(KI_TYPE_BITFIELD, Bits(0)),    Internal(KI_TYPE_BOOLEAN, kFalse),   Internal(KI_TYPE_BOOLEAN, kFalse),
    Internal(KI_TYPE_BOOLEAN, kFalse),      Internal(KI_TYPE_BOOLEAN, kFalse),   Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_POINTER),          Internal(KI_TYPE_POINTER),       Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_COLOUR),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The restore bits of slot 8.
constexpr KtNat32 kRestoreIntersections = 0x1, kRestoreVisible = 0x2, kRestoreEdges = 0x4;

void SetWord(KtShaderData &d, Slot s, KtNat32 type, KtNat32 word) noexcept {
  kv_qz_style::SetSlot(d, DataIndex(s), type, word);
}
void SetPointer(KtShaderData &d, Slot s, KtFunc f) noexcept {
  KtData &cell = UniformCell(d, s);
  cell = KtData{};
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = reinterpret_cast<void *>(f);
}
KtFunc PointerOf(const KtShaderData &d, Slot s) noexcept {
  return reinterpret_cast<KtFunc>(d.uniforms[DataIndex(s)].value.ptr);
}
KtNat32 Word(const KtShaderData &d, Slot s) noexcept { return d.uniforms[DataIndex(s)].value.n32; }

KtData Cell(KtNat32 type, KtNat32 word) noexcept {
  KtData c{};
  c.type = type;
  c.value.n32 = word;
  return c;
}
KtNat32 ReadControl(KtNat32 id) noexcept {
  KtData c{};
  KiControlGet(id, &c);  // unchecked: a failed read saves 0
  return c.value.n32;
}
void WriteControl(KtNat32 id, KtNat32 type, KtNat32 word) noexcept {
  KtData c = Cell(type, word);
  KiControlSet(id, &c);  // a refused write is not ours to report
}

bool HiddenLinePath(const KtShaderData &d) noexcept {
  return !ArgBool(d, kArg("show all edges")) && !UniformBool(d, Slot::no_hidden_line);
}

// The line colour as stored, into the current driver's drawing colour.
KtStatus LineColourEdge() noexcept {
  KtDriver driver = KiDriverGet();
  KtFloat colour[3] = {0, 0, 0};
  const auto active = KvInterfaceCalls::fetch().get_active_style;
  if (KtShader style = active ? active() : nullptr) {
    KtData cell{};
    if (const KtStatus s = KiShaderGetArg(style, "line colour", &cell); s != KI_STATUS_OK) return s;
    for (int i = 0; i < 3; ++i) colour[i] = cell.value.f[i];
  }
  return driver ? KiDriverColourRGBFloat(driver, colour) : KI_STATUS_OK;
}

// The driver's operations, in their exact types: both ignore their arguments.
KtStatus prim_edge_cb(const void *, KtNat32) { return LineColourEdge(); }
KtStatus edge_flag_cb(KtNat32) { return prim_edge_cb(nullptr, 0); }

KtStatus vector_uniforms(KtShaderData &d) noexcept {
  SetWord(d, Slot::no_hidden_line, KI_TYPE_BOOLEAN, KiModuleIsInitialised(KI_MODULE_VECTOR, 0) != KI_STATUS_OK);
  KtData &colour = UniformCell(d, Slot::line_colour);
  colour = ArgCell(d, kArg("line colour"));
  colour.type = KI_TYPE_COLOUR;
  return KiShadeApplyGlobalGamma(colour.value.f);
}

KtStatus vector_prerender(KtShaderData &d) noexcept {
  KtDriver driver = KiDriverGet();
  if (!HiddenLinePath(d)) {
    if (driver) KiDriverColourRGBFloat(driver, UniformTriple(d, Slot::line_colour));
    return KI_STATUS_OK;
  }
  if (driver && (ArgNat(d, kArg("edge rendering flags")) & kLineColourEdges)) {
    SetPointer(d, Slot::edge_flag_op, KiDriverGetCallBack(driver, KI_DRIVER_OP_EDGE_FLAG));
    KiDriverSetCallBack(driver, KI_DRIVER_OP_EDGE_FLAG, reinterpret_cast<KtFunc>(&edge_flag_cb));
    SetPointer(d, Slot::edge_geometry_op, KiDriverGetCallBack(driver, KI_DRIVER_OP_EDGE_GEOMETRY));
    KiDriverSetCallBack(driver, KI_DRIVER_OP_EDGE_GEOMETRY, reinterpret_cast<KtFunc>(&prim_edge_cb));
    SetWord(d, Slot::ops_replaced, KI_TYPE_BOOLEAN, 1);
  } else {
    SetPointer(d, Slot::edge_flag_op, nullptr);
  }
  SetWord(d, Slot::saved, KI_TYPE_BOOLEAN, 1);
  KtNat32 restore = 0;

  const KtNat32 intersections = ReadControl(KI_CONTROL_VECTOR_INTERSECTIONS) != 0;
  SetWord(d, Slot::intersections, KI_TYPE_BOOLEAN, intersections);
  const KtNat32 want_intersections = ArgBool(d, kArg("show intersections"));
  if (intersections != want_intersections) {
    WriteControl(KI_CONTROL_VECTOR_INTERSECTIONS, KI_TYPE_BOOLEAN, want_intersections);
    restore |= kRestoreIntersections;
  }

  const KtNat32 visible = ReadControl(KI_CONTROL_VECTOR_VISIBLE_EDGES);
  SetWord(d, Slot::visible, KI_TYPE_BITFIELD, visible);
  const KtNat32 want_visible = ArgNat(d, kArg("visible edges"));
  if (visible != want_visible) {
    WriteControl(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, want_visible);
    restore |= kRestoreVisible;
  }

  // The control names the edge kinds worked on, the argument those left out.
  const KtNat32 ignored = ~ReadControl(KI_CONTROL_VECTOR_EDGES);
  SetWord(d, Slot::ignored, KI_TYPE_BITFIELD, ignored);
  const KtNat32 want_ignored = ArgNat(d, kArg("ignore edges"));
  if (ignored != want_ignored) {
    WriteControl(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, ~want_ignored);
    restore |= kRestoreEdges;
  }
  SetWord(d, Slot::restore, KI_TYPE_BITFIELD, restore);

  // Only the exact marked-edges value is switched; a FALSE argument leaves
  // any other value (0x400001, say) as it is.
  const KtNat32 options = ReadControl(KI_CONTROL_VECTOR_EDGE_OPTIONS);
  SetWord(d, Slot::edge_options, KI_TYPE_BITFIELD, options);
  const bool exclude = ArgBool(d, kArg("exclude marked edges"));
  if (exclude ? options != kMarkedEdges : options == kMarkedEdges) {
    WriteControl(KI_CONTROL_VECTOR_EDGE_OPTIONS, KI_TYPE_BITFIELD, exclude ? kMarkedEdges : 0);
    SetWord(d, Slot::options_changed, KI_TYPE_BOOLEAN, 1);
  }
  return KI_STATUS_OK;  // the database ignores it
}

KtStatus vector_shade(ShadeContext &c) noexcept {
  return kv_qz_style::ExecuteChoice(HiddenLinePath(c.data) ? KI_EXECUTE_VECTOR : KI_EXECUTE_WIREFRAME);
}

KtStatus vector_postrender(KtShaderData &d) noexcept {
  KtDriver driver = KiDriverGet();
  if (UniformBool(d, Slot::saved)) {
    const KtNat32 restore = Word(d, Slot::restore);
    if (restore & kRestoreIntersections)
      WriteControl(KI_CONTROL_VECTOR_INTERSECTIONS, KI_TYPE_BOOLEAN, Word(d, Slot::intersections));
    if (restore & kRestoreEdges) WriteControl(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, ~Word(d, Slot::ignored));
    if (restore & kRestoreVisible) WriteControl(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, Word(d, Slot::visible));
    if (UniformBool(d, Slot::options_changed)) {
      WriteControl(KI_CONTROL_VECTOR_EDGE_OPTIONS, KI_TYPE_BITFIELD, Word(d, Slot::edge_options));
      SetWord(d, Slot::options_changed, KI_TYPE_BOOLEAN, 0);
    }
    SetWord(d, Slot::restore, KI_TYPE_BITFIELD, 0);
    SetWord(d, Slot::saved, KI_TYPE_BOOLEAN, 0);
  }
  if (driver && UniformBool(d, Slot::ops_replaced)) {
    KiDriverSetCallBack(driver, KI_DRIVER_OP_EDGE_FLAG, PointerOf(d, Slot::edge_flag_op));
    KiDriverSetCallBack(driver, KI_DRIVER_OP_EDGE_GEOMETRY, PointerOf(d, Slot::edge_geometry_op));
    SetWord(d, Slot::ops_replaced, KI_TYPE_BOOLEAN, 0);
    const KtFloat black[3] = {0, 0, 0};
    KiDriverColourRGBFloat(driver, black);
  }
  return KI_STATUS_OK;
}

// The interface class's ordinal, a render style, and vector output (the
// views leave out post-processing and final gather for it).
constexpr KtNat32 kFeatures[] = {117, 216};

const ShaderSpec kVector = ShaderRow("vector", KI_SHADER_CLASS_INTERFACE, KI_VERSION_KERO70,
                                     {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, {},
                                     {.shade = ShadeEntry<vector_shade>,
                                      .uniforms = DataEntry<vector_uniforms>,
                                      .prerender = DataEntry<vector_prerender>,
                                      .postrender = DataEntry<vector_postrender>},
                                     {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(vector_interface, kVector)
KtStatus kvs_vector_interface() noexcept { return RegisterShader(KV_SHADER(vector_interface)); }
