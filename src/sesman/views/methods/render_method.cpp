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

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/object_stream_ids.h"
#include "ki/entity_variables.h"
#include "ki/interfaces.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kMovies[] = {0x500001u, 0x500002u};
constexpr KtNat32 kOnlyExecutes[] = {0x430001u, 0x660001u};
constexpr KtNat32 kOutputRenderer = 0x840001u;
constexpr KtNat32 kStyleShaderVariable = 0x1100001u;  // a render style's interface shader
constexpr KtNat32 kStandsFor = 4;                     // common variable: the entity a reference stands for
constexpr KtNat32 kCopyAsOwner = 4;                   // copy flags of a style copy
constexpr KtNat32 kIIRCapability = 218;

enum class ControlArgs { kNone, kPhotoreal, kIIR };

struct Fixed {
  const char *argument;
  KtNat32 type;  // KI_TYPE_BOOLEAN or KI_TYPE_ENUM
  KtNat32 value;
};

struct InterfaceRow {
  std::span<const KtNat32> ids;
  const char *interface;
  std::span<const Fixed> fixed;
  ControlArgs controls;
};

constexpr KtNat32 kVector[] = {0xA0001u};
constexpr KtNat32 kFlat[] = {0xC0001u};
constexpr KtNat32 kSmooth0[] = {0xC0002u};
constexpr KtNat32 kSmooth1[] = {0xC0003u};
constexpr KtNat32 kPhotoQuick[] = {0x170001u, 0x200004u, 0x880001u};
constexpr KtNat32 kPhotoFull[] = {0x170002u, 0x200002u};
constexpr KtNat32 kPhotoBest[] = {0x170003u, 0x890001u};
constexpr KtNat32 kPhotoOpaque[] = {0x200001u};
constexpr KtNat32 kIIROpaque[] = {0x720001u};
constexpr KtNat32 kIIRClear[] = {0x720005u, 0x720006u};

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
constexpr Fixed kIIRNoTransparency[] = {{"transparency", KI_TYPE_BOOLEAN, 0}, {"reflections", KI_TYPE_BOOLEAN, 1}};
constexpr Fixed kIIRTransparency[] = {{"transparency", KI_TYPE_BOOLEAN, 1}, {"reflections", KI_TYPE_BOOLEAN, 1}};

const InterfaceRow kInterfaces[] = {
    {kVector, "vector", kAllEdges, ControlArgs::kNone},
    {kFlat, "simple shaded", kNoSmoothing, ControlArgs::kNone},
    {kSmooth0, "simple shaded", kSmoothing0, ControlArgs::kNone},
    {kSmooth1, "simple shaded", kSmoothing1, ControlArgs::kNone},
    {kPhotoQuick, "photorealistic", kQuick, ControlArgs::kPhotoreal},
    {kPhotoFull, "photorealistic", kFull, ControlArgs::kPhotoreal},
    {kPhotoBest, "photorealistic", kBest, ControlArgs::kNone},
    {kPhotoOpaque, "photorealistic", kOpaque, ControlArgs::kPhotoreal},
    {kIIROpaque, "IIR", kIIRNoTransparency, ControlArgs::kIIR},
    {kIIRClear, "IIR", kIIRTransparency, ControlArgs::kIIR},
};

// One argument taken from a control: written only when the control and the
// argument read, and the values differ.
struct FromControl {
  KtNat32 control;
  const char *argument;
  KtFloat scale;  // floats are scaled; 0 copies the word
};

constexpr FromControl kPhotorealControls[] = {{0xC000Eu, "oversampling level", 0},
                                              {0x2000Bu, "contract geometry", 0},
                                              {0xC0014u, "min ray contribution", 100.0f},
                                              {0xC0013u, "max ray bounces", 0}};
constexpr FromControl kIIRControls[] = {{0x2000Au, "use geometry groups", 0}, {0x720064u, "regenerate flags", 0},
                                        {0x720003u, "initial progress", 0},   {0x720004u, "progress frequency", 0},
                                        {0x720001u, "initial interrupt", 0},  {0x720002u, "interrupt frequency", 0}};

bool contains(std::span<const KtNat32> ids, KtNat32 id) noexcept {
  for (KtNat32 i : ids)
    if (i == id) return true;
  return false;
}

bool has_capability(KtShader shader, KtNat32 capability) noexcept {
  KtBoolean flag = 0;
  return shader && !KI_FAILED(KiShaderHasCapability(shader, capability, &flag)) && flag;
}

// The steps stop at the first read or write that fails.
void args_from_controls(KtShader shader, std::span<const FromControl> steps) noexcept {
  for (const FromControl &s : steps) {
    KtData control{}, held{};
    if (KI_FAILED(KiControlGet(s.control, &control))) return;
    if (KI_FAILED(KiShaderGetArg(shader, s.argument, &held))) return;
    KtData value = control;
    if (s.scale != 0) value = kv_cell_float(control.value.f[0] * s.scale);
    const bool same = s.scale != 0 ? held.value.f[0] == value.value.f[0] : held.value.n32 == value.value.n32;
    if (same) continue;
    if (KI_FAILED(KiShaderSetArg(shader, s.argument, &value))) return;
  }
}

KtShader make_interface(KtNat32 execute) noexcept {
  for (const InterfaceRow &row : kInterfaces) {
    if (!contains(row.ids, execute)) continue;
    KtShader shader = KiInterfaceCreate(row.interface);
    if (!shader) return nullptr;
    for (const Fixed &f : row.fixed) {
      const KtData cell = kv_cell_word(f.type, f.value);
      KiShaderSetArg(shader, f.argument, &cell);  // argument writes are not reported
    }
    if (row.controls == ControlArgs::kPhotoreal || row.controls == ControlArgs::kIIR) {
      std::span<const FromControl> steps = kPhotorealControls;
      if (has_capability(shader, kIIRCapability)) steps = steps.subspan(1);  // IIR shaders set no oversampling
      args_from_controls(shader, steps);
    }
    if (row.controls == ControlArgs::kIIR) args_from_controls(shader, kIIRControls);
    return shader;
  }
  return nullptr;
}

}  // namespace

KtStatus kv_sn_render_method_initialise(KtRenderMethod *method) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  *method = KtRenderMethod{};
  return KI_STATUS_OK;
}

KtStatus kv_sn_render_method_terminate(KtRenderMethod *method, KtBoolean destroy_style) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (method->style) {
    if (destroy_style) status = kv_sn_entity_destroy(method->style, 1);
  } else if (method->shader) {
    status = KiShaderDestroy(method->shader);
  }
  *method = KtRenderMethod{};
  return status;
}

KtStatus kv_sn_render_method_assign_execute(KtRenderMethod *method, KtNat32 execute) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  if (contains(kMovies, execute)) {
    method->movie = execute;
    return KI_STATUS_OK;
  }
  if (execute == method->execute && !method->style) return 0x8000000u;  // nothing changes
  kv_sn_render_method_terminate(method, 0);
  method->execute = execute;
  method->shader = make_interface(execute);
  return KI_STATUS_OK;
}

KtStatus kv_sn_render_method_assign_style(KtRenderMethod *method, KtEntity style) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  if (style != method->style) {
    kv_sn_render_method_terminate(method, 0);
    method->style = style;
  }
  return KI_STATUS_OK;
}

KtEntity kv_sn_render_method_get_style(const KtRenderMethod *method) noexcept {
  KtData cell{};
  if (!method || !method->style || kv_sn_entity_get_variable(method->style, kStandsFor, &cell) != KI_STATUS_OK)
    return nullptr;
  return static_cast<KtEntity>(cell.value.ptr);
}

KtStatus kv_sn_render_method_update(KtRenderMethod *method) noexcept {
  if (!method) return KI_STATUS_BAD_ARGUMENT;
  if (method->style) {
    KtEntity style = kv_sn_render_method_get_style(method);
    KtData cell{};
    const KtStatus s = style ? kv_sn_entity_get_variable(style, kStyleShaderVariable, &cell) : KI_STATUS_BAD_ARGUMENT;
    if (s != KI_STATUS_OK) return KI_FAILED(s) ? s : KI_STATUS_BAD_ARGUMENT;
    method->shader = static_cast<KtShader>(cell.value.ptr);
    return KI_STATUS_OK;
  }
  return method->shader || contains(kOnlyExecutes, method->execute) ? KI_STATUS_OK : KV_SN_NOT_SERVED;
}

KtInt32 kv_sn_render_method_has_capability(KtRenderMethod *method, KtNat32 capability) noexcept {
  if (kv_sn_render_method_update(method) != KI_STATUS_OK) return 0;
  switch (capability) {
    case KV_SN_METHOD_CAN_OUTPUT: return method->execute == kOutputRenderer;
    case KV_SN_METHOD_CAN_MOVIE: return method->movie != 0;
    case KV_SN_METHOD_ONLY_EXECUTES: return !method->shader && contains(kOnlyExecutes, method->execute);
    default: return has_capability(method->shader, capability);
  }
}

KtInt32 kv_sn_render_method_changed(const KtRenderMethod *a, const KtRenderMethod *b) noexcept {
  if (!a || !b) return 1;
  if (a->shader || b->shader) return a->shader && b->shader && kv_sn_shaders_are_equal(a->shader, b->shader) ? 0 : 1;
  return a->execute != b->execute;
}

KtStatus kv_sn_render_method_store_method(KtRenderMethod *from, KtRenderMethod *to) noexcept {
  if (!from || !to) return KI_STATUS_BAD_ARGUMENT;
  *to = *from;
  *from = KtRenderMethod{};
  return KI_STATUS_OK;
}

KtStatus kv_sn_render_method_restore_method(KtRenderMethod *to, KtRenderMethod *from) noexcept {
  if (!from || !to) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_render_method_terminate(to, 0);
  *to = *from;
  *from = KtRenderMethod{};
  return KI_STATUS_OK;
}

KtStatus kv_sn_render_method_copy(KtRenderMethod *to, const KtRenderMethod *from, KtBoolean copy_style) noexcept {
  if (!to || !from) return KI_STATUS_BAD_ARGUMENT;
  *to = KtRenderMethod{};
  if (!from->style) {
    const KtStatus s = kv_sn_render_method_assign_execute(to, from->execute);
    return s == 0x8000000u ? KI_STATUS_OK : s;  // an empty source: nothing to assign
  }
  if (copy_style) {
    to->style = kv_sn_entity_copy(from->style, nullptr, kCopyAsOwner);
    if (!to->style) return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_render_method_save(const KtRenderMethod *method, _KtStream *stream) noexcept {
  if (!method || !stream) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 word = method->style ? KI_SESSION_VIEW_METHOD_FROM_STYLE : method->execute;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_CODEC_ID, &word, stream);
  if (method->style) status |= kv_sn_entity_encode(method->style, stream);
  return status;
}

KtStatus kv_sn_render_method_restore(KtRenderMethod *method, _KtStream *stream) noexcept {
  if (!method || !stream) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 word = 0;
  const KtStatus read = KvDataObjectRead(nullptr, KI_DATA_OBJECT_CODEC_ID, &word, stream);
  if (KI_FAILED(read)) return read;
  if (word != KI_SESSION_VIEW_METHOD_FROM_STYLE) {
    const KtStatus s = kv_sn_render_method_assign_execute(method, word);
    return KI_FAILED(s) ? s : read;
  }
  KtEntity style = nullptr;
  if (KtStatus s = kv_sn_entity_decode(&style, stream); KI_FAILED(s)) return s;
  if (style) kv_sn_render_method_assign_style(method, style);
  return KI_STATUS_OK;
}
