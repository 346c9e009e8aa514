/*
** "plain" background: one colour behind everything. Its uniforms put the
** colour under the global gamma into slot 0 and into "Cb" of the calling
** thread's globals, so a renderer that reads "Cb" before any sample sees
** it; shading copies slot 0 into "Cb". The argument itself never changes.
**
** Registration: main thread, start-up. UNIFORMS on the thread that resets
** the instance; shading on any render thread (read only).
*/
#include <cstring>

#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"
#include "shaders/quartz/background/background_frame.h"

namespace {

enum class Slot { colour, count };

constexpr ParamSpec kParams[] = {kv_quartz_background::Paint("colour", Colour(0, 0, 0), KI_VERSION_KERO56, 58)};

KtStatus plain_uniforms(KtShaderData &d) noexcept { return kv_quartz_background::CorrectedColours(d, 1); }

KtStatus plain_shade(ShadeContext &c) noexcept {
  std::memcpy(static_cast<KtShaderGlobals *>(c.globals)->Cb, UniformTriple(c.data, Slot::colour), 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

}  // namespace

namespace {

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));
constexpr const char *kGlobals[] = {"Cb"};

constexpr ShaderSpec kPlainBackground =
    ShaderRow("plain", KI_SHADER_CLASS_BACKGROUND, KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {},
              kUniforms, kGlobals, {.shade = ShadeEntry<plain_shade>, .uniforms = DataEntry<plain_uniforms>});

}  // namespace

KV_SHADER_ENTRIES(plain_background, kPlainBackground)
KtStatus kvs_plain_background() noexcept { return RegisterShader(KV_SHADER(plain_background)); }
