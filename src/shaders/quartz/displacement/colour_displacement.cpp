/*
** "colour displacement": the bump of the colour shader it is given. Its
** uniforms entry learns the colour's scale, whether it is a wrapped
** texture colour and its texel steps, and the view's pixel footprint; it
** marks the instance out of date every time, so they follow the view and
** the colour's arguments.
**
** Registration: main thread, start-up. Uniforms on the thread that
** changes the instance; shading on any render thread, on its own globals
** (the eye-path length is the point's: uniform slot 9 is left empty,
** since a reference to one thread's globals would be read by all).
*/
#include <iterator>

#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "shaders/quartz/displacement/colour_bump.h"
#include "system/kit/cells.h"

namespace {

using namespace qz_bump;

constexpr KtNat32 kColourCapability[] = {0};

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "colour shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO76, 58)
        .with_enum({kColourCapability, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "amplitude", Float(0.01), KI_VERSION_KERO76, 59)
        .with_range(Limits(-kUnbounded, kUnbounded, false, false)),
    Local(KI_PARAM_TYPE_LOCAL, "view dependent sampling", Bool(true), KI_VERSION_KERO76, 60),
};
constexpr ParamIndices kArg{kParams};

enum class Slot {
  offset,
  wrapped,
  texel_known,
  amplitude,  // "amplitude" times the colour's scale
  texel_s,
  texel_t,
  footprint,
  orthographic,
  view_known,
  eye_path,  // kept empty: see the head of the file
  count
};

KtShader colour_of(const KtShaderData &d) noexcept { return static_cast<KtShader>(d.args[kArg("colour shader")].value.ptr); }

KtStatus load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::offset) = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0);
  return KI_STATUS_OK;
}

KtStatus uniforms(KtShaderData &d) noexcept {
  const Footprint view = ViewFootprint();
  UniformCell(d, Slot::footprint) = kv_cell_float(view.factor);
  UniformCell(d, Slot::view_known) = kv_cell_boolean(view.known);
  UniformCell(d, Slot::orthographic) = kv_cell_enum(view.known && view.orthographic ? 1 : 0);
  if (KtShader colour = colour_of(d)) {
    ColourFacts f;
    Inspect(colour, ScaleRule::kReadOrOne, &f);
    UniformCell(d, Slot::amplitude) = kv_cell_float(f.scale * ArgFloat(d, kArg("amplitude")));
    UniformCell(d, Slot::wrapped) = kv_cell_boolean(f.wrapped);
    if (f.wrapped) {
      UniformCell(d, Slot::texel_known) = kv_cell_boolean(f.texel_known);
      if (f.texel_known) {
        UniformCell(d, Slot::texel_s) = kv_cell_float(f.texel_s);
        UniformCell(d, Slot::texel_t) = kv_cell_float(f.texel_t);
      }
    }
  }
  return KvShaderDataMarkInvalid(&d);
}

KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtShader colour = colour_of(d);
  if (!colour) return KI_STATUS_OK;
  const bool dependent = ArgBool(d, kArg("view dependent sampling"));
  const bool view_known = UniformBool(d, Slot::view_known);
  Footprint view{.factor = UniformFloat(d, Slot::footprint),
                 .orthographic = d.uniforms[DataIndex(Slot::orthographic)].value.n32 == 1,
                 .known = view_known};
  BumpInputs in{};
  in.facts = {.scale = 1.0f,
              .wrapped = UniformBool(d, Slot::wrapped),
              .texel_known = UniformBool(d, Slot::texel_known),
              .texel_s = UniformFloat(d, Slot::texel_s),
              .texel_t = UniformFloat(d, Slot::texel_t)};
  in.amplitude = UniformFloat(d, Slot::amplitude);
  in.step = Step(view, dependent && g.ray_length < 1e20f, g.ray_length);
  in.view_dependent = dependent;
  in.transform_adjust = dependent && view_known;
  Bump(colour, in, g);
  return KI_STATUS_OK;
}

constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_VECTOR),  Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_ENUM),
    Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));
constexpr const char *kGlobals[] = {"Co", "P", "N", "s", "t", "dPds", "dPdt", "ds", "dt"};

constexpr ShaderSpec kColourDisplacement = ShaderRow(
    "colour displacement", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO76, {3, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams,
    {}, kUniforms, kGlobals,
    {.shade = ShadeEntry<shade>, .uniforms = DataEntry<uniforms>, .load = DataEntry<load>, .unload = NothingToDo});

}  // namespace

KV_SHADER_ENTRIES(colour_displacement, kColourDisplacement)
KtStatus kvs_colour_displacement_displac() noexcept { return RegisterShader(KV_SHADER(colour_displacement)); }
