// C++ only.
/*
** The parameters "ray traced" and "scan line" share (same names, types,
** defaults and limits; each at its own position and version), and the
** shader-quality step both take. Included by those two files only.
*/
#ifndef KV_QZ_RENDER_STYLE_PARAMS_H
#define KV_QZ_RENDER_STYLE_PARAMS_H

#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "shaders/quartz/interface/render_style.h"

namespace kv_qz_style {

inline constexpr KtNat32 kShaderQualities[] = {0, 1, 2};
inline constexpr const char *kShaderQualityNames[] = {"Auto", "Low", "High"};
inline constexpr KtNat32 kAllowedFeatures[] = {0xF7F};
inline constexpr KtNat32 kWrappedQualities[] = {1, 2, 4, 5};
inline constexpr const char *kWrappedQualityNames[] = {"Draft", "Fair", "Good", "Superb"};
inline constexpr KtNat32 kInsideTests[] = {0, 1};
inline constexpr const char *kInsideTestNames[] = {"Normal", "Intersect"};

constexpr ParamSpec ShaderQuality(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "shader quality", Enum(0), v, uid).with_enum({kShaderQualities, kShaderQualityNames});
}
constexpr ParamSpec AnalyticFeatures(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "analytic anti aliasing features", {KI_TYPE_BITFIELD, {0xF7F, 0, 0}, nullptr}, v,
               uid)
      .with_enum({kAllowedFeatures, {}});
}
constexpr ParamSpec WrappedImageQuality(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "wrapped image quality", Enum(2), v, uid)
      .with_enum({kWrappedQualities, kWrappedQualityNames});
}
constexpr ParamSpec Oversampling(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "oversampling level", Nat(1), v, uid).with_range(Limits(1, 16)).with_hint(Limits(1, 4));
}
constexpr ParamSpec OctreeMebibytes(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "max octtree bytes", Nat(256), v, uid).with_range(Limits(1, 4096));
}
constexpr ParamSpec InsideSolidTest(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "inside solid test", Enum(0), v, uid).with_enum({kInsideTests, kInsideTestNames});
}

// "shader quality" 1 asks the preview shading method, 2 the full one, each
// marking `bit`; 0 ("Auto") leaves the method alone.
void SetShaderQuality(Bracket &b, KtNat32 quality, KtNat32 bit) noexcept;
// The shading method's restore.
void RestoreShadingMethod(Bracket &b) noexcept;

// A depth limit, `off` (written always) while its kind of ray is off.
inline Wanted Limit(const KtShaderData &d, KtNat32 on, KtNat32 arg, KtNat32 off) {
  return ArgBool(d, on) ? Value(ArgNat(d, arg)) : Always(off);
}

}  // namespace kv_qz_style

#endif
