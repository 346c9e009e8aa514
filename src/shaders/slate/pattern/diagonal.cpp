/*
** "wrapped diagonal": in every cell of the scaled (s, t) one stripe runs
** just below the diagonal fs = ft, so the cells' stripes join into bands
** at 45 degrees. disp, the offset below the diagonal in (0, 1], rises over
** [0, fuzz] and falls over [width, width + fuzz]. One entry serves preview
** and full quality (no footprint filter). "size" is the older "scale",
** kept for stored data and never read.
**
** Registration: main thread, start-up. UNIFORMS and LOAD run where the
** instance changes; shading on any render thread (reads the instance only).
*/
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/colour/stripe_band.h"
#include "shaders/slate/pattern/closed_form.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "width", 0.2, KI_VERSION_KERO56, 59, Limits(0, 1)),
    ColourParam("background colour", Colour(1, 1, 1), KI_VERSION_KERO56, 60),
    ColourParam("stripe colour", Colour(1, 0, 0), KI_VERSION_KERO56, 61),
    FloatParam(kLocal, "fuzz", 0.1, KI_VERSION_KERO56, 62, Limits(0, 1)),
    FloatParam(kLocal, "size", 1, KI_VERSION_KERO56, 63, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("size")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

KtStatus shade_diagonal(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat q = UniformFloat(d, BandUni::inverse_scale);
  // A negative whole number wraps to 1, not 0.
  const auto fs = static_cast<KtFloat>(Frac(q * g.s)), ft = static_cast<KtFloat>(Frac(q * g.t));
  const KtFloat disp = fs > ft ? fs - ft : 1 + fs - ft;
  BandColour<kArg>(g, d, disp);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "s", "t"};

constexpr ShaderSpec kDiagonal = PatternShader<kUsesCo | kUsesST>(
    "wrapped diagonal", KI_SHADER_CLASS_COLOUR, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kBandUniforms,
    kGlobals, Shading<shade_diagonal, BandUniforms<kArg>>(), KV_GPU(wrapped_diagonal_colour));

}  // namespace

KV_SHADER_ENTRIES(wrapped_diagonal_colour, kDiagonal)
KtStatus kvs_wrapped_diagonal_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_diagonal_colour)); }
