/*
** The render-method record: execute ids and the interface shaders made
** for them with their arguments from the engine's controls, styles,
** usability, capabilities, comparison, moves, copies and the legacy
** object-stream form. A method owns
** the shader it made and borrows the one of its style; it owns its style
** entity only while its view has not handed the styles to its controllers
** (the caller says which).
**
** Runs inside the session manager's interface guard.
*/
#include "sesman/views/methods/render_method.h"

#include <cmath>
#include <span>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/object_stream_ids.h"
#include "ki/entity_variables.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry_ids.h"
#include "ki/incremental_ids.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/opengl_ids.h"
#include "ki/panorama_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shader_table_operations.h"
#include "ki/standard_renderer_ids.h"
#include "ki/traversable_ids.h"
#include "ki/vector_ids.h"
#include "ki/vrml_ids.h"
#include "ki/wireframe_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"

namespace {

// These ids go into the record's movie field and leave its execute id and shader alone.
constexpr KtNat32 kMovies[] = {KI_EXECUTE_PANORAMA_MOVIE, KI_EXECUTE_OBJECT_MOVIE};
// Ids that count as served although no interface shader is made for them.
constexpr KtNat32 kOnlyExecutes[] = {KI_EXECUTE_VRML_OUTPUT, 0x660001u};
constexpr KtNat32 kOutputRenderer = 0x840001u;
constexpr KtNat32 kStyleShaderVariable = 0x1100001u;  // a render style's interface shader
constexpr KtNat32 kStandsFor = 4;                     // common variable: the entity a reference stands for
constexpr KtNat32 kCopyAsOwner = 4;                   // copy flags of a style copy
constexpr KtNat32 kIIRCapability = 218;
constexpr KtNat32 kVectorRenderer = KI_EXECUTE_VECTOR;
constexpr KtNat32 kExcludeMarkedEdges = 0x400000u;
constexpr KtNat32 kStyleFlagsKind = 6;  // KiShaderGetFlags kind of a render style's flags

// One argument with a constant value; the type decides how the word is wrapped in a cell.
struct Fixed {
  const char *argument;
  KtNat32 type;  // KI_TYPE_BOOLEAN or KI_TYPE_ENUM
  KtNat32 value;
};

// Arguments a row takes from the engine's controls after its fixed ones.
using ControlArgs = KtStatus (*)(KtShader shader) noexcept;

// Joins a group of execute ids to one interface and its arguments. The fixed arguments are set
// first, so a control that writes the same argument has the last word. The spans only refer to the
// constant arrays above.
struct InterfaceRow {
  std::span<const KtNat32> ids;
  const char *interface;
  std::span<const Fixed> fixed;
  ControlArgs controls;  // null: none
};

// A null shader and a failed query both answer false.
bool has_capability(KtShader shader, KtNat32 capability) noexcept {
  KtBoolean flag = 0;
  return shader && !KI_FAILED(KiShaderHasCapability(shader, capability, &flag)) && flag;
}

bool contains(std::span<const KtNat32> ids, KtNat32 id) noexcept {
  for (KtNat32 i : ids)
    if (i == id) return true;
  return false;
}

KtStatus set_word(KtShader shader, const char *argument, KtNat32 type, KtNat32 value) noexcept {
  const KtData cell = kv_cell_word(type, value);
  return KiShaderSetArg(shader, argument, &cell);
}

// One argument taken from a control: written only when the control and the
// argument read, and the values differ.
struct FromControl {
  KtNat32 control;
  const char *argument;
  // A nonzero scale also selects how the values are compared: as floats, where zero compares them
  // as words.
  KtFloat scale;  // floats are scaled; 0 copies the word
};

// The oversampling entry has to stay first, because shaders with the IIR capability skip it by
// position. The scale of 100 turns a ray threshold of 0.25 into a minimum contribution of 25.
constexpr FromControl kPhotorealControls[] = {{KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, "oversampling level", 0},
                                              {KI_CONTROL_CONTRACT_GEOMETRY, "contract geometry", 0},
                                              {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, "min ray contribution", 100.0f},
                                              {KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, "max ray bounces", 0}};
constexpr FromControl kIIRControls[] = {{KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, "use geometry groups", 0},
                                        {KI_CONTROL_INCREMENTAL_REGENERATE, "regenerate flags", 0},
                                        {KI_CONTROL_INCREMENTAL_INITIAL_PROGRESS, "initial progress", 0},
                                        {KI_CONTROL_INCREMENTAL_PROGRESS_FREQUENCY, "progress frequency", 0},
                                        {KI_CONTROL_INCREMENTAL_INITIAL_INTERRUPT, "initial interrupt", 0},
                                        {KI_CONTROL_INCREMENTAL_INTERRUPT_FREQUENCY, "interrupt frequency", 0}};

// The steps stop at the first read or write that fails.
KtStatus from_controls(KtShader shader, std::span<const FromControl> steps) noexcept {
  // Entries before a failing one stay written, so an error can leave the shader partly updated.
  for (const FromControl &s : steps) {
    KtData control{}, held{};
    if (KtStatus st = KiControlGet(s.control, &control); KI_FAILED(st)) return st;
    if (KtStatus st = KiShaderGetArg(shader, s.argument, &held); KI_FAILED(st)) return st;
    KtData value = control;
    if (s.scale != 0) value = kv_cell_float(control.value.f[0] * s.scale);
    // Equal values are not written again, which spares the shader a needless change.
    const bool same = s.scale != 0 ? held.value.f[0] == value.value.f[0] : held.value.n32 == value.value.n32;
    if (same) continue;
    if (KtStatus st = KiShaderSetArg(shader, s.argument, &value); KI_FAILED(st)) return st;
  }
  return KI_STATUS_OK;
}

// An enumeration from a control word by a table of (values..., answer);
// values the table lacks pass as read.
struct EnumMap {
  KtNat32 from[2];
  // How many entries of `from` are valid. A row with one value leaves the second at zero, and
  // without the count that zero would match: a faceting quality of 0 would hit the first row and
  // give 0 instead of 2.
  KtNat32 count;
  KtNat32 to;
};
// Looks the control's word up in the table and writes the answer as an enumeration. With the
// colour table 4 becomes 1 and 5 becomes 3, while 7 is in no row and is passed on in the cell as
// read. A failed read leaves the argument untouched.
KtStatus mapped(KtShader shader, KtNat32 control, const char *argument, std::span<const EnumMap> map) noexcept {
  KtData cell{};
  KtStatus s = KiControlGet(control, &cell);
  if (KI_FAILED(s)) return s;
  for (const EnumMap &m : map)
    for (KtNat32 i = 0; i < m.count; ++i)
      if (cell.value.n32 == m.from[i]) return s | set_word(shader, argument, KI_TYPE_ENUM, m.to);
  return s | KiShaderSetArg(shader, argument, &cell);
}

// Hands the control's cell on unchanged, type included, and writes nothing when the read fails.
KtStatus as_read(KtShader shader, KtNat32 control, const char *argument) noexcept {
  KtData cell{};
  const KtStatus s = KiControlGet(control, &cell);
  return KI_FAILED(s) ? s : s | KiShaderSetArg(shader, argument, &cell);
}

constexpr EnumMap kColourQuality[] = {{{0}, 1, 0}, {{1, 4}, 2, 1}, {{2}, 1, 2}, {{3, 5}, 2, 3}};
constexpr EnumMap kBackgroundQuality[] = {{{0, 3}, 2, 0}, {{1}, 1, 1}, {{2, 4}, 2, 2}};
constexpr EnumMap kFacetingQuality[] = {{{1}, 1, 0}, {{2}, 1, 1}, {{0}, 1, 2}};

// The real-time arguments from the OpenGL renderer's controls; the OR of every read and write.
KtStatus real_time_args(KtShader shader, bool material_part) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtData cell{};
  // Textures, transparency and colour quality belong to the material part and are left alone when
  // it is not asked for; the arguments after this block are set in both cases.
  if (material_part) {
    status |= as_read(shader, KI_CONTROL_OPENGL_TEXTURE_COORDINATES, "textures");
    // A control value of 1 gives quality 0, and every other value gives 1.
    if (KtStatus s = KiControlGet(KI_CONTROL_OPENGL_TEXTURE_QUALITY, &cell); !KI_FAILED(s))
      status |= s | set_word(shader, "texture quality", KI_TYPE_ENUM, cell.value.n32 == 1 ? 0 : 1);
    else
      status |= s;
    if (KtStatus s = KiControlGet(KI_CONTROL_OPENGL_TRANSPARENCY, &cell); !KI_FAILED(s)) {
      const KtNat32 t = cell.value.n32;
      status |= s | set_word(shader, "transparency", KI_TYPE_BOOLEAN, t != 0);
      // The quality is written only while transparency is on: 1 and 4 give 0, 2 gives 1 and other
      // nonzero values give 2.
      if (t) status |= set_word(shader, "transparency quality", KI_TYPE_ENUM, t == 1 || t == 4 ? 0 : t == 2 ? 1 : 2);
    } else {
      status |= s;
    }
    status |= mapped(shader, KI_CONTROL_OPENGL_COLOUR_QUALITY, "colour quality", kColourQuality);
  }
  status |= mapped(shader, KI_CONTROL_OPENGL_BACKGROUND_QUALITY, "background quality", kBackgroundQuality);
  status |= mapped(shader, KI_CONTROL_OPENGL_FACETING_QUALITY, "faceting quality", kFacetingQuality);
  status |= as_read(shader, KI_CONTROL_OPENGL_FACET_REFINEMENTS, "use primitive facet refinements");
  // One control word feeds two booleans: 1 turns both on, 2 only the memory saving, 3 only the
  // precompiling, and other values turn both off.
  if (KtStatus s = KiControlGet(KI_CONTROL_OPENGL_GEOMETRY_CACHE, &cell); !KI_FAILED(s)) {
    const KtNat32 m = cell.value.n32;
    status |= s | set_word(shader, "precompile geometry", KI_TYPE_BOOLEAN, m == 1 || m == 3);
    status |= set_word(shader, "save model memory", KI_TYPE_BOOLEAN, m == 1 || m == 2);
  } else {
    status |= s;
  }
  return status;
}

// "frame rate" (and with the control form, "guarantee frame rate") from the scene graph while it runs.
void frame_rate_args(KtShader shader, bool guarantee_from_control) noexcept {
  // The scene graph's controls are read only while that module is initialised; otherwise the
  // shader keeps the frame rate arguments it has. Results of the reads and writes are dropped.
  if (KiModuleIsInitialised(KI_MODULE_SCENE_GRAPH, 0) != KI_STATUS_OK) return;
  if (guarantee_from_control) as_read(shader, KI_CONTROL_SCENE_GRAPH_RENDER, "guarantee frame rate");
  as_read(shader, KI_CONTROL_SCENE_GRAPH_FRAME_RATE, "frame rate");
}

// Passes false so that \"guarantee frame rate\" keeps the value of the row's fixed argument and is
// not overwritten from the control.
KtStatus real_time_free(KtShader shader) noexcept {
  const KtStatus s = real_time_args(shader, true);
  frame_rate_args(shader, false);
  return s;
}
// Shares the free form's code, since the two rows differ only in their fixed argument.
KtStatus real_time_guaranteed(KtShader shader) noexcept { return real_time_free(shader); }
// Its row has no fixed arguments, so the guarantee comes from the scene graph's control.
KtStatus real_time_renderer(KtShader shader) noexcept {
  const KtStatus s = real_time_args(shader, true);
  frame_rate_args(shader, true);
  return s;
}

KtStatus photoreal_args(KtShader shader) noexcept { return sn_interface_set_photoreal_args_from_controls(shader); }
// The photoreal arguments go first and their result is dropped, so a failure there does not keep
// the IIR arguments from being set.
KtStatus iir_args(KtShader shader) noexcept {
  sn_interface_set_photoreal_args_from_controls(shader);
  return sn_interface_set_IIR_args_from_controls(shader);
}

// The vector renderer's edge options from its controls; each step only while every one before succeeded.
KtStatus vector_args(KtShader shader) noexcept {
  KtData cell{};
  // The cell is reused from step to step, so each write must follow directly on its own read.
  KtStatus s = KiControlGet(KI_CONTROL_VECTOR_INTERSECTIONS, &cell);
  if (!KI_FAILED(s)) s |= KiShaderSetArg(shader, "show intersections", &cell);
  if (!KI_FAILED(s) && !KI_FAILED(s |= KiControlGet(KI_CONTROL_VECTOR_VISIBLE_EDGES, &cell)))
    s |= KiShaderSetArg(shader, "visible edges", &cell);
  if (!KI_FAILED(s) && !KI_FAILED(s |= KiControlGet(KI_CONTROL_VECTOR_EDGE_OPTIONS, &cell)))
    s |= set_word(shader, "exclude marked edges", KI_TYPE_BOOLEAN, (cell.value.n32 & kExcludeMarkedEdges) != 0);
  // The control's bits are inverted, as it names the edges to show and the argument those to
  // ignore: 0x3 becomes 0xFFFFFFFC.
  if (!KI_FAILED(s) && !KI_FAILED(s |= KiControlGet(KI_CONTROL_VECTOR_EDGES, &cell)))
    s |= set_word(shader, "ignore edges", KI_TYPE_BITFIELD, ~cell.value.n32);
  // This write is made even after an earlier step failed; its result is OR-ed into the status.
  return s | set_word(shader, "show all edges", KI_TYPE_BOOLEAN, 0);
}

constexpr KtNat32 kVector[] = {KI_EXECUTE_WIREFRAME};
constexpr KtNat32 kVectorFromControls[] = {kVectorRenderer};
constexpr KtNat32 kFlat[] = {KI_EXECUTE_STANDARD_RENDERER_FLAT};
constexpr KtNat32 kSmooth0[] = {KI_EXECUTE_STANDARD_RENDERER_GOURAUD};
constexpr KtNat32 kSmooth1[] = {KI_EXECUTE_STANDARD_RENDERER_PHONG};
constexpr KtNat32 kPhotoQuick[] = {KI_EXECUTE_SESMAN_RENDER, KI_EXECUTE_ADVANCED_INTERMEDIATE, KI_EXECUTE_RAY_CORE_PREVIEW};
constexpr KtNat32 kPhotoFull[] = {KI_EXECUTE_SESMAN_PREVIEW, KI_EXECUTE_ADVANCED_FULL};
constexpr KtNat32 kPhotoBest[] = {KI_EXECUTE_SESMAN_FULL_RENDER, KI_EXECUTE_FULL_TRACER};
constexpr KtNat32 kPhotoOpaque[] = {KI_EXECUTE_ADVANCED_PREVIEW};
constexpr KtNat32 kRealTimeFree[] = {0x170004u};
constexpr KtNat32 kRealTimeGuaranteed[] = {0x170005u};
constexpr KtNat32 kRealTimeRenderer[] = {0x6F0001u};
constexpr KtNat32 kIIROpaque[] = {KI_EXECUTE_INCREMENTAL_1};
constexpr KtNat32 kIIRClear[] = {KI_EXECUTE_INCREMENTAL_5, KI_EXECUTE_INCREMENTAL_6};

constexpr Fixed kAllEdges[] = {{"show all edges", KI_TYPE_BOOLEAN, 1}};
constexpr Fixed kNoSmoothing[] = {{"use smoothing", KI_TYPE_BOOLEAN, 0}};
constexpr Fixed kSmoothing0[] = {{"use smoothing", KI_TYPE_BOOLEAN, 1}, {"smoothing effect", KI_TYPE_ENUM, 0}};
constexpr Fixed kSmoothing1[] = {{"use smoothing", KI_TYPE_BOOLEAN, 1}, {"smoothing effect", KI_TYPE_ENUM, 1}};
constexpr Fixed kQuick[] = {{"anti aliasing", KI_TYPE_BOOLEAN, 0},
                            {"transparency", KI_TYPE_BOOLEAN, 1},
                            {"reflections", KI_TYPE_BOOLEAN, 1}};
constexpr Fixed kFull[] = {{"transparency", KI_TYPE_BOOLEAN, 1},     {"reflections", KI_TYPE_BOOLEAN, 1},
                           {"anti aliasing", KI_TYPE_BOOLEAN, 1},    {"anti alias edges", KI_TYPE_BOOLEAN, 1},
                           {"texture quality", KI_TYPE_ENUM, 1}};
constexpr Fixed kBest[] = {{"transparency", KI_TYPE_BOOLEAN, 1},
                           {"reflections", KI_TYPE_BOOLEAN, 1},
                           {"anti aliasing", KI_TYPE_BOOLEAN, 1},
                           {"anti alias edges", KI_TYPE_BOOLEAN, 1},
                           {"anti alias shadows", KI_TYPE_BOOLEAN, 1}};
constexpr Fixed kOpaque[] = {{"transparency", KI_TYPE_BOOLEAN, 0},
                             {"anti aliasing", KI_TYPE_BOOLEAN, 0},
                             {"reflections", KI_TYPE_BOOLEAN, 1}};
constexpr Fixed kFreeFrameRate[] = {{"guarantee frame rate", KI_TYPE_BOOLEAN, 0}};
constexpr Fixed kGuaranteedFrameRate[] = {{"guarantee frame rate", KI_TYPE_BOOLEAN, 1}};
constexpr Fixed kIIRNoTransparency[] = {{"transparency", KI_TYPE_BOOLEAN, 0}, {"reflections", KI_TYPE_BOOLEAN, 1}};
constexpr Fixed kIIRTransparency[] = {{"transparency", KI_TYPE_BOOLEAN, 1}, {"reflections", KI_TYPE_BOOLEAN, 1}};

// Searched from the top, and the first row that lists the id wins, so an id should stand in one
// row only. A row without a controls function depends on its fixed arguments alone.
const InterfaceRow kInterfaces[] = {
    {kVector, "vector", kAllEdges, nullptr},
    {kVectorFromControls, "vector", {}, vector_args},
    {kFlat, "simple shaded", kNoSmoothing, nullptr},
    {kSmooth0, "simple shaded", kSmoothing0, nullptr},
    {kSmooth1, "simple shaded", kSmoothing1, nullptr},
    {kPhotoQuick, "photorealistic", kQuick, photoreal_args},
    {kPhotoFull, "photorealistic", kFull, photoreal_args},
    {kPhotoBest, "photorealistic", kBest, nullptr},
    {kPhotoOpaque, "photorealistic", kOpaque, photoreal_args},
    {kRealTimeFree, "real time shaded", kFreeFrameRate, real_time_free},
    {kRealTimeGuaranteed, "real time shaded", kGuaranteedFrameRate, real_time_guaranteed},
    {kRealTimeRenderer, "real time shaded", {}, real_time_renderer},
    {kIIROpaque, "IIR", kIIRNoTransparency, iir_args},
    {kIIRClear, "IIR", kIIRTransparency, iir_args},
};

// Returns a new shader that the caller owns, or null when no row lists the id or the interface
// cannot be created. Failures to set arguments are not reported, so a shader may come back with
// some arguments at their defaults.
KtShader make_interface(KtNat32 execute) noexcept {
  for (const InterfaceRow &row : kInterfaces) {
    if (!contains(row.ids, execute)) continue;
    KtShader shader = KiInterfaceCreate(row.interface);
    if (!shader) return nullptr;
    for (const Fixed &f : row.fixed) set_word(shader, f.argument, f.type, f.value);  // not reported
    // Runs after the fixed arguments so that the engine's controls can override them.
    if (row.controls) row.controls(shader);
    return shader;
  }
  return nullptr;
}

}  // namespace

KtStatus sn_interface_set_photoreal_args_from_controls(KtShader shader) noexcept {
  std::span<const FromControl> steps = kPhotorealControls;
  // Works by position: the first entry of the table is the oversampling one.
  if (has_capability(shader, kIIRCapability)) steps = steps.subspan(1);  // IIR shaders set no oversampling
  return from_controls(shader, steps);
}

KtStatus sn_interface_set_IIR_args_from_controls(KtShader shader) noexcept { return from_controls(shader, kIIRControls); }

KtStatus sn_interface_set_real_time_args_from_controls(KtShader shader, KtBoolean material_part) noexcept {
  return real_time_args(shader, material_part);
}

// Overwrites the record without releasing anything, so it suits a record that holds nothing yet;
// one in use goes through terminate.
KtStatus kv_sn_render_method_initialise(KtRenderMethod *method) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  *method = KtRenderMethod{};
  return KI_STATUS_OK;
}

// Releases what the record owns and empties it, movie id included. The record is emptied even when
// a destroy fails, and that failure is returned.
KtStatus kv_sn_render_method_terminate(KtRenderMethod *method, KtBoolean destroy_style) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // With a style set, the shader is borrowed from the style and must not be destroyed here. The
  // style entity itself goes only if the caller says so; otherwise the record just forgets it.
  if (method->style) {
    if (destroy_style) status = kv_sn_entity_destroy(method->style, 1);
  } else if (method->shader) {
    status = KiShaderDestroy(method->shader);
  }
  *method = KtRenderMethod{};
  return status;
}

// Switches the record to an execute id and makes its interface shader. An id without a row still
// succeeds with a null shader; the update then reports it as not served unless it is one that only
// executes.
KtStatus kv_sn_render_method_assign_execute(KtRenderMethod *method, KtNat32 execute) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  // A movie id is stored beside the current method, so the shader or style stays in effect.
  if (contains(kMovies, execute)) {
    method->movie = execute;
    return KI_STATUS_OK;
  }
  // The same id again keeps the present shader and any arguments changed on it since. A record
  // with a style is always switched.
  if (execute == method->execute && !method->style) return KI_ENTITY_UNCHANGED;
  // Empties the whole record, so a movie id set earlier is lost. A style entity held until now is
  // not destroyed and remains the caller's concern.
  kv_sn_render_method_terminate(method, 0);
  method->execute = execute;
  method->shader = make_interface(execute);
  return KI_STATUS_OK;
}

// Replaces the method by a style and leaves the shader null until the next update fetches it.
// Assigning the style already held changes nothing, and neither does assigning null to a record
// without a style.
KtStatus kv_sn_render_method_assign_style(KtRenderMethod *method, KtEntity style) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  if (style != method->style) {
    kv_sn_render_method_terminate(method, 0);
    method->style = style;
  }
  return KI_STATUS_OK;
}

// The record's style is a reference entity; this follows it to the entity it stands for. Null
// comes back for a record without a style and when the variable cannot be read.
KtEntity kv_sn_render_method_get_style(const KtRenderMethod *method) noexcept {
  KtData cell{};
  if (!method || !method->style || kv_sn_entity_get_variable(method->style, kStandsFor, &cell) != KI_STATUS_OK)
    return nullptr;
  return static_cast<KtEntity>(cell.value.ptr);
}

// Fetches the shader afresh from the style on each call, so a style that got a new shader is
// followed. Without a style it only tells whether the method can be served.
KtStatus kv_sn_render_method_update(KtRenderMethod *method) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  if (method->style) {
    KtEntity style = kv_sn_render_method_get_style(method);
    KtData cell{};
    const KtStatus s = style ? kv_sn_entity_get_variable(style, kStyleShaderVariable, &cell) : KI_STATUS_BAD_ARGUMENT;
    // The variable must be read with a plain OK; a status that is neither OK nor a failure is
    // turned into KI_STATUS_BAD_ARGUMENT. On this path the shader field keeps its former value.
    if (s != KI_STATUS_OK) return KI_FAILED(s) ? s : KI_STATUS_BAD_ARGUMENT;
    method->shader = static_cast<KtShader>(cell.value.ptr);
    return KI_STATUS_OK;
  }
  return method->shader || contains(kOnlyExecutes, method->execute) ? KI_STATUS_OK : KV_SN_NOT_SERVED;
}

// Updates the method first, so a style's current shader is the one asked. A null, unserved or
// unreadable method has no capability, which includes the movie one: a record with nothing but a
// movie id answers 0.
KtInt32 kv_sn_render_method_has_capability(KtRenderMethod *method, KtNat32 capability) noexcept {
  if (kv_sn_render_method_update(method) != KI_STATUS_OK) return 0;
  // The first three cases are answered from the record itself; any other number is passed to the
  // shader.
  switch (capability) {
    case KV_SN_METHOD_CAN_OUTPUT: return method->execute == kOutputRenderer;
    case KV_SN_METHOD_CAN_MOVIE: return method->movie != 0;
    case KV_SN_METHOD_ONLY_EXECUTES: return !method->shader && contains(kOnlyExecutes, method->execute);
    default: return has_capability(method->shader, capability);
  }
}

// Does not update the method, so for a style it sees the shader of the last update and answers 0
// before the first. The shader is reset before its flags are read; one matching bit of the mask is
// enough.
KtInt32 kv_sn_render_method_style_has_flags(KtRenderMethod *method, KtNat32 mask) noexcept {
  if (!method || !method->shader) return 0;
  KiShaderReset(method->shader);
  KtNat32 flags = 0;
  return KiShaderGetFlags(method->shader, kStyleFlagsKind, &flags) == KI_STATUS_OK && (flags & mask) ? 1 : 0;
}

// Answers 1 for a difference, and a missing record counts as one.
KtInt32 kv_sn_render_method_changed(const KtRenderMethod *a, const KtRenderMethod *b) noexcept {
  if (!a || !b) return 1;
  // Where shaders exist they decide and the ids are not compared: two ids of the same row with
  // equal arguments count as unchanged. A shader on one side only is a change.
  if (a->shader || b->shader) return a->shader && b->shader && kv_sn_shaders_are_equal(a->shader, b->shader) ? 0 : 1;
  return a->execute != b->execute;
}

// Moves the record, so ownership of the shader passes to `to` and `from` ends up empty. What `to`
// held before is overwritten without being released.
KtStatus kv_sn_render_method_store_method(KtRenderMethod *from, KtRenderMethod *to) noexcept {
  if (!from || !to) return KI_STATUS_BAD_ARGUMENT;
  *to = *from;
  *from = KtRenderMethod{};
  return KI_STATUS_OK;
}

// The move back, with the destination as the first parameter, unlike the store. Here the
// destination is terminated first, which destroys a shader it made but leaves its style entity
// alone.
KtStatus kv_sn_render_method_restore_method(KtRenderMethod *to, KtRenderMethod *from) noexcept {
  if (!from || !to) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_render_method_terminate(to, 0);
  *to = *from;
  *from = KtRenderMethod{};
  return KI_STATUS_OK;
}

// Builds the target anew instead of sharing pointers, since two records owning one shader would
// destroy it twice. The target's former contents are not released, and the movie id is not copied.
KtStatus kv_sn_render_method_copy(KtRenderMethod *to, const KtRenderMethod *from, KtBoolean copy_style) noexcept {
  if (!to || !from) return KI_STATUS_BAD_ARGUMENT;
  *to = KtRenderMethod{};
  if (!from->style) {
    // The new shader is made from the id and the controls as they are now, so arguments changed on
    // the source's shader are not carried over.
    const KtStatus s = kv_sn_render_method_assign_execute(to, from->execute);
    return s == KI_ENTITY_UNCHANGED ? KI_STATUS_OK : s;  // an empty source: nothing to assign
  }
  // When the caller does not want the style copied, a styled source leaves the target empty and
  // the call still succeeds.
  if (copy_style) {
    to->style = kv_sn_entity_copy(from->style, nullptr, kCopyAsOwner);
    if (!to->style) return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

// Writes one word, then the encoded style entity if there is one. The shader's arguments and the
// movie id are not written.
KtStatus kv_sn_render_method_save(const KtRenderMethod *method, _KtStream *stream) noexcept {
  if (!method || !stream) return KI_STATUS_BAD_ARGUMENT;
  // The marker in place of an execute id tells the restore that a style entity follows in the
  // stream.
  KtNat32 word = method->style ? KI_SESSION_VIEW_METHOD_FROM_STYLE : method->execute;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_CODEC_ID, &word, stream);
  if (method->style) status |= kv_sn_entity_encode(method->style, stream);
  return status;
}

// Reads back what the save wrote, in the same order. Any word but the style marker is taken as an
// execute id, and its shader is made again from the current controls.
KtStatus kv_sn_render_method_restore(KtRenderMethod *method, _KtStream *stream) noexcept {
  if (!method || !stream) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 word = 0;
  const KtStatus read = KvDataObjectRead(nullptr, KI_DATA_OBJECT_CODEC_ID, &word, stream);
  if (KI_FAILED(read)) return read;
  if (word != KI_SESSION_VIEW_METHOD_FROM_STYLE) {
    const KtStatus s = kv_sn_render_method_assign_execute(method, word);
    // An id the record held already made nothing: the method read still
    // renders through its interface shader.
    if (s == KI_ENTITY_UNCHANGED && !method->shader) method->shader = make_interface(word);
    // A success passes on the status of the read, so a warning from the stream is not lost.
    return KI_FAILED(s) ? s : read;
  }
  KtEntity style = nullptr;
  // A decoding failure returns before the record is touched, so it keeps its former method.
  if (KtStatus s = kv_sn_entity_decode(&style, stream); KI_FAILED(s)) return s;
  // A null entity after a successful decode also leaves the record as it was. The shader of a
  // restored style is fetched by the next update.
  if (style) kv_sn_render_method_assign_style(method, style);
  return KI_STATUS_OK;
}
