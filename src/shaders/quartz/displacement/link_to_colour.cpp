/*
** "link to colour": the bump of the colour shader of the material being
** shaded, so the relief follows the material's own pattern or image. What
** the colour shader tells of itself (its scale, whether it is a wrapped
** texture colour, its texel steps) is asked once and kept per thread,
** keyed by the shader, its prototype, its change stamp and its last
** reset, so the answers follow its arguments as asking at every point
** would, and no render thread writes what another reads.
**
** Registration: main thread, start-up. Uniforms on the thread that
** changes the instance; shading on any render thread.
*/
#include <iterator>

#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "shaders/quartz/displacement/colour_bump.h"
#include "system/kit/cells.h"

namespace qz_bump {

namespace {

struct Known {
  KtShader shader = nullptr;
  KtShaderPrototype prototype = nullptr;
  KtNat32 change = 0, reset = 0;
  bool usable = false;
  ColourFacts facts;
};
constexpr unsigned kKept = 8;  // colour shaders a thread keeps answers for
thread_local Known t_known[kKept];
thread_local unsigned t_next = 0;

}  // namespace

bool LinkedColourFacts(KtShader colour, ColourFacts *out) noexcept {
  const KtShaderData *d = KvShaderGetData(colour);
  const KtShaderPrototype prototype = KiShaderGetShaderPrototype(colour);
  const KtNat32 change = KvShaderGetLastChangeTime(colour), reset = d ? d->last_reset : 0;
  for (const Known &k : t_known)
    if (k.shader == colour && k.prototype == prototype && k.change == change && k.reset == reset) {
      *out = k.facts;
      return k.usable;
    }
  Known &k = t_known[t_next++ % kKept];
  k = Known{colour, prototype, change, reset, false, {}};
  k.usable = Inspect(colour, ScaleRule::kAskFirst, &k.facts);
  *out = k.facts;
  return k.usable;
}

}  // namespace qz_bump

namespace {

using namespace qz_bump;

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "amplitude", Float(0.01), KI_VERSION_KERO76, 58)
        .with_range(Limits(-kUnbounded, kUnbounded, false, false)),
    Local(KI_PARAM_TYPE_LOCAL, "view dependent sampling", Bool(true), KI_VERSION_KERO76, 59),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { offset, footprint, orthographic, view_known, count };

KtStatus load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::offset) = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0);
  return KI_STATUS_OK;
}

KtStatus uniforms(KtShaderData &d) noexcept {
  const Footprint view = ViewFootprint();
  UniformCell(d, Slot::footprint) = kv_cell_float(view.factor);
  UniformCell(d, Slot::orthographic) = kv_cell_enum(view.known && view.orthographic ? 1 : 0);
  UniformCell(d, Slot::view_known) = kv_cell_boolean(view.known);
  return KvShaderDataMarkInvalid(&d);
}

KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtShader colour = g.material ? KiMaterialGetShader(g.material, KI_SHADER_CLASS_COLOUR) : nullptr;
  BumpInputs in{};
  if (!colour || !LinkedColourFacts(colour, &in.facts)) return KI_STATUS_OK;
  const bool dependent = ArgBool(d, kArg("view dependent sampling"));
  const bool view_known = UniformBool(d, Slot::view_known);
  const Footprint view{.factor = UniformFloat(d, Slot::footprint),
                       .orthographic = d.uniforms[DataIndex(Slot::orthographic)].value.n32 == 1,
                       .known = view_known};
  in.amplitude = ArgFloat(d, kArg("amplitude")) * in.facts.scale;
  in.step = Step(view, dependent, g.modI);
  in.view_dependent = dependent;
  in.transform_adjust = dependent && view_known;
  Bump(colour, in, g);
  return KI_STATUS_OK;
}

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_ENUM),
                                     Internal(KI_TYPE_BOOLEAN)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));
constexpr const char *kGlobals[] = {"Co", "P", "N", "s", "t", "dPds", "dPdt", "modI", "ds", "dt"};

constexpr ShaderSpec kLinkToColour = ShaderRow(
    "link to colour", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO76, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {},
    kUniforms, kGlobals,
    {.shade = ShadeEntry<shade>, .uniforms = DataEntry<uniforms>, .load = DataEntry<load>, .unload = NothingToDo});

}  // namespace

KV_SHADER_ENTRIES(link_to_colour, kLinkToColour)
KtStatus kvs_link_to_colour_displacement() noexcept { return RegisterShader(KV_SHADER(link_to_colour)); }
