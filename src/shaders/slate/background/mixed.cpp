/*
** "mixed" background: the base and the mixed background shaders weighted
** by 1 - ratio and ratio. The first runs inside a pushed shading
** environment, so the second sees the same ray and state; a push that
** found no memory is not popped (that would restore an older save of the
** thread). The uniforms entry clamps the ratio in place, presents the
** dominant child's choice of tone bits in its own flag word 4 (none from
** an unset child) and resets the children it will run. No GPU text: the
** real-time renderer knows this background by its user name.
**
** Registration: main thread, start-up. UNIFORMS and PRERENDER run outside
** shading; shading on any render thread, the children on the same thread.
*/
#include "ki/shader.h"
#include "ki/shading.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr KtNat32 kBackgroundClass[] = {KI_SHADER_CAPABILITY_BACKGROUND};  // what a child must carry
constexpr ParamSpec kParams[] = {
    ShaderParam("base shader", KI_VERSION_KERO60, 58, kBackgroundClass),
    ShaderParam("mixed shader", KI_VERSION_KERO60, 59, kBackgroundClass),
    FloatParam(kLocal, "mixing ratio", 0.5, KI_VERSION_KERO56, 60, Limits(0, 1)),
    // Older versions.
    ShaderParam("mixed shader", KI_VERSION_KERO56, 62),
    ShaderParam("base shader", KI_VERSION_KERO56, 61),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kBase = kArg("base shader"), kMixedArg = kArg("mixed shader"), kRatio = kArg("mixing ratio");

constexpr KtNat32 kBaseHistory[] = {kBase, kArg("base shader", 1)};
constexpr KtNat32 kMixedHistory[] = {kMixedArg, kArg("mixed shader", 1)};
constexpr HistorySpec kHistories[] = {{kBaseHistory}, {kMixedHistory}};

enum class Uni { base_weight, mixed_weight, run_base, run_mixed, run_any, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_BOOLEAN),
                                     Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN)};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr KtNat32 kToneA = 0x2, kToneB = 0x4, kComposite = 0x10;  // flag word 4

KtShader child(const KtShaderData &d, KtNat32 a) noexcept { return ArgPointer<_KtShader>(d, a); }

KtStatus mixed_uniforms(KtShaderData &d) noexcept {
  KtFloat r = ArgFloat(d, kRatio);
  const KtNat32 dominant = r < 0.5f ? kBase : kMixedArg;  // a NaN: the mixed one
  if (r > 1 || r < 0) {
    r = r > 1 ? 1.0f : 0.0f;
    ArgCell(d, kRatio).value.f32 = r;
  }
  KtNat32 word = 0;  // an unset child answers nothing: no tone bit of its own
  KiShaderGetFlags(child(d, dominant), 4, &word);
  const KtNat32 set = (word & kToneA) ? kToneA : kToneB;
  d.flags[4] = (d.flags[4] & ~(kToneA | kToneB)) | set | kComposite;
  SetUniformFloat(d, Uni::base_weight, 1 - r);
  SetUniformFloat(d, Uni::mixed_weight, r);
  const KtShader base = child(d, kBase), mixed = child(d, kMixedArg);
  const bool run_base = base && static_cast<double>(1 - r) > 0.000001;
  const bool run_mixed = mixed && static_cast<double>(r) > 0.000001;
  if (run_base) KiShaderReset(base);
  if (run_mixed) KiShaderReset(mixed);
  SetBool(d, Uni::run_base, run_base);
  SetBool(d, Uni::run_mixed, run_mixed);
  SetBool(d, Uni::run_any, run_base || run_mixed);
  return KI_STATUS_OK;
}

KtStatus mixed_prerender(KtShaderData &d) noexcept {
  if (UniformBool(d, Uni::run_base)) KiShaderPrerender(child(d, kBase));
  if (UniformBool(d, Uni::run_mixed)) KiShaderPrerender(child(d, kMixedArg));
  return KI_STATUS_OK;
}

// The child's background colour on the current globals, weighted.
void weighted(KtShaderGlobals &g, KtShader s, KtFloat w, KtFloat out[3]) noexcept {
  KiShaderExecute(s);
  for (int i = 0; i < 3; ++i) out[i] = w * g.Cb[i];
}

KtStatus shade_mixed(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  KtFloat base[3] = {0, 0, 0}, mixed[3] = {0, 0, 0};
  if (!UniformBool(d, Uni::run_any)) {
    g.Cb[0] = g.Cb[1] = g.Cb[2] = 0;
    return KI_STATUS_OK;
  }
  const bool saved = KiShaderPushEnvironment() == KI_STATUS_OK;
  if (UniformBool(d, Uni::run_base)) weighted(g, child(d, kBase), UniformFloat(d, Uni::base_weight), base);
  if (saved) KiShaderPopEnvironment();
  if (UniformBool(d, Uni::run_mixed)) weighted(g, child(d, kMixedArg), UniformFloat(d, Uni::mixed_weight), mixed);
  for (int i = 0; i < 3; ++i) g.Cb[i] = base[i] + mixed[i];
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Cb", "unitI"};

constexpr ShaderSpec kMixed = SlateShader(
    "mixed", KI_SHADER_CLASS_BACKGROUND, {3, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
    {.shade = ShadeEntry<shade_mixed>, .uniforms = DataEntry<mixed_uniforms>, .prerender = DataEntry<mixed_prerender>},
    {});

}  // namespace

KV_SHADER_ENTRIES(mixed_background, kMixed)
KtStatus kvs_mixed_background() noexcept { return RegisterShader(KV_SHADER(mixed_background)); }
