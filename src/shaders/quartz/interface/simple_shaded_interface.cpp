/*
** "simple shaded": the render style that runs the standard scan-line
** renderer flat, Gouraud or Phong, derived from its two arguments each
** time it runs. It changes no control and keeps no working memory; its
** uniforms, prerender and postrender entries are there and do nothing.
** It carries capability 217: the tone-mapping phase skips its preparation
** for it.
**
** Registration: main thread, start-up. Shading on the thread that
** executes the style.
*/
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shaderdb_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "shaders/quartz/interface/render_style.h"

namespace {

constexpr KtNat32 kSmoothingEffects[] = {0, 1};

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "use smoothing", Bool(false), KI_VERSION_KERO70, 58),
    Local(KI_PARAM_TYPE_LOCAL, "smoothing effect", Enum(0), KI_VERSION_KERO70, 59).with_enum({kSmoothingEffects, {}}),
};
constexpr ParamIndices kArg{kParams};

KtStatus simple_shaded_shade(ShadeContext &c) noexcept {
  const KtShaderData &d = c.data;
  KtNat32 execute = KI_EXECUTE_STANDARD_RENDERER_FLAT;
  if (ArgBool(d, kArg("use smoothing")))
    execute = ArgNat(d, kArg("smoothing effect")) != 0 ? KI_EXECUTE_STANDARD_RENDERER_PHONG
                                                                 : KI_EXECUTE_STANDARD_RENDERER_GOURAUD;
  return kv_qz_style::ExecuteChoice(execute);
}

constexpr KtNat32 kFeatures[] = {117, 217, 261};

const ShaderSpec kSimpleShaded = ShaderRow("simple shaded", KI_SHADER_CLASS_INTERFACE, KI_VERSION_KERO70,
                                           {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, {}, {},
                                           {.shade = ShadeEntry<simple_shaded_shade>,
                                            .uniforms = NothingToDo,
                                            .prerender = NothingToDo,
                                            .postrender = NothingToDo},
                                           {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(simple_shaded_interface, kSimpleShaded)
KtStatus kvs_simple_shaded_interface() noexcept { return RegisterShader(KV_SHADER(simple_shaded_interface)); }
