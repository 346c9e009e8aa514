// C++ only.
/*
** The parameters "ray traced" and "scan line" share (same names, types,
** defaults and limits; each at its own position and version), and the
** shader-quality step both take. Included by those two files only.
*/
#ifndef KV_QZ_RENDER_STYLE_PARAMS_H
#define KV_QZ_RENDER_STYLE_PARAMS_H

#include "ki/parameter.h"
#include "ki/geometry_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shader_kit.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "shaders/quartz/interface/render_style.h"

namespace kv_qz_style {

// Values and names are matched by position in each of these pairs, so an entry added to one array
// needs its partner at the same index in the other.
inline constexpr KtNat32 kShaderQualities[] = {0, 1, 2};
inline constexpr const char *kShaderQualityNames[] = {"Auto", "Low", "High"};
// One mask rather than a list of choices: bits 0 to 6 and 8 to 11 are set, and bit 7 (0x80) is
// left out.
inline constexpr KtNat32 kAllowedFeatures[] = {0xF7F};
// The values skip 3, so a name's index is not its value: "Good" stands at index 2 and means 4.
inline constexpr KtNat32 kWrappedQualities[] = {1, 2, 4, 5};
inline constexpr const char *kWrappedQualityNames[] = {"Draft", "Fair", "Good", "Superb"};
inline constexpr KtNat32 kInsideTests[] = {0, 1};
inline constexpr const char *kInsideTestNames[] = {"Normal", "Intersect"};

constexpr ParamSpec ShaderQuality(KtVersion v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, "shader quality", Enum(0), v, uid).with_enum({kShaderQualities, kShaderQualityNames});
}
constexpr ParamSpec AnalyticFeatures(KtVersion v, KtNat32 uid) {
  // The default 0xF7F equals the allowed mask, so every permitted feature starts switched on. The
  // names belong to single bits, hence the empty name list beside the mask.
  return Local(KI_PARAM_TYPE_LOCAL, "analytic anti aliasing features", {KI_TYPE_BITFIELD, {0xF7F, 0, 0}, nullptr}, v,
               uid)
      .with_enum({kAllowedFeatures, {}})
      .with_bit_names(kKiShadingAAModeBitNames);
}
constexpr ParamSpec WrappedImageQuality(KtVersion v, KtNat32 uid) {
  // The default 2 is a value and not an index, so it selects "Fair".
  return Local(KI_PARAM_TYPE_LOCAL, "wrapped image quality", Enum(2), v, uid)
      .with_enum({kWrappedQualities, kWrappedQualityNames});
}
constexpr ParamSpec Oversampling(KtVersion v, KtNat32 uid) {
  // Values up to 16 are within the range; the hint of 1 to 4 is narrower and does not replace it.
  return Local(KI_PARAM_TYPE_LOCAL, "oversampling level", Nat(1), v, uid).with_range(Limits(1, 16)).with_hint(Limits(1, 4));
}
constexpr ParamSpec OctreeMebibytes(KtVersion v, KtNat32 uid) {
  // The argument counts mebibytes although its name says bytes. The top of the range, 4096, is one
  // byte more than 32 bits can hold once converted, so the value has to pass through OctreeBytes
  // before it reaches the control.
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
  // With the switch on and an argument of 6 the step wants 6 and writes only if the control
  // differs. With it off, `off` is written and marked even when the control already holds it, so
  // the step's after_write hook is reached whenever that write succeeds.
  return ArgBool(d, on) ? Value(ArgNat(d, arg)) : Always(off);
}

// The controls both styles bracket, with the same restore bits; each
// style's Slot enumeration places their saved values.
template <typename Slot>
struct TracerControls {
  // The initialisers give id, type, slot and restore bit in that order. The bits here, with
  // kMethodBit, use up 0x1 to 0x40000 without a gap, so a style's own restores must start above
  // them; a shared bit would restore a control that was never saved.
  static constexpr Control kAnalyticC{KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, KI_TYPE_BOOLEAN, Slot::kAnalytic,
                                      0x1};
  static constexpr Control kFeaturesC{KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD, Slot::kFeatures, 0x2};
  static constexpr Control kWrappedC{KI_CONTROL_SHADING_WRAPPED_QUALITY, KI_TYPE_ENUM, Slot::kWrapped, 0x4};
  static constexpr Control kOversamplingC{KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32, Slot::kOversampling,
                                          0x10};
  static constexpr Control kContractC{KI_CONTROL_CONTRACT_GEOMETRY, KI_TYPE_BOOLEAN, Slot::kContract, 0x20};
  static constexpr Control kInsideC{KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_TYPE_ENUM, Slot::kInside, 0x40};
  // The final true marks a percentage: a control at 0.05 is saved and compared as 5. Without it
  // the argument's 5 would be written as a fraction of 5.
  static constexpr Control kRayContributionC{KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_TYPE_FLOAT,
                                             Slot::kRayContribution, 0x80, true};
  static constexpr Control kReflectContributionC{KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, KI_TYPE_FLOAT,
                                                 Slot::kReflectContribution, 0x100, true};
  static constexpr Control kRefractContributionC{KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_TYPE_FLOAT,
                                                 Slot::kRefractContribution, 0x200, true};
  // Takes bytes, so the wanted value must already be converted; the saved slot holds bytes too.
  static constexpr Control kOctreeBytesC{KI_CONTROL_RAY_CORE_MEMORY_BUDGET, KI_TYPE_NAT32, Slot::kOctreeBytes, 0x400};
  static constexpr Control kOctreeOccupancyC{KI_CONTROL_RAY_CORE_LEAF_LIMIT, KI_TYPE_NAT32, Slot::kOctreeOccupancy,
                                             0x800};
  static constexpr Control kOctreeDepthC{KI_CONTROL_RAY_CORE_DEPTH, KI_TYPE_NAT32, Slot::kOctreeDepth, 0x1000};
  static constexpr Control kRayDepthC{KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_TYPE_NAT32, Slot::kRayDepth, 0x2000};
  static constexpr Control kReflectDepthC{KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, KI_TYPE_NAT32,
                                          Slot::kReflectDepth, 0x4000};
  static constexpr Control kRefractDepthC{KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, KI_TYPE_NAT32,
                                          Slot::kRefractDepth, 0x8000};
  // Meant for ProbeTransparentShadows, which saves the whole bit field here and writes 0.
  // Postrender puts the field back only if the probe found it nonzero.
  static constexpr Control kShadowsC{KI_CONTROL_SHADING_TRANSPARENT_SHADOW, KI_TYPE_BITFIELD, Slot::kTransparentShadows,
                                     0x10000};
  static constexpr Control kAlphaContributionC{KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, KI_TYPE_FLOAT,
                                               Slot::kAlphaContribution, 0x20000, true};
  static constexpr Control kAlphaDepthC{KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, KI_TYPE_NAT32,
                                        Slot::kAlphaDepth, 0x40000};
  // Fills the gap between 0x4 and 0x10. The method has no Control and no saved slot, so its row
  // carries the bit itself.
  static constexpr KtNat32 kMethodBit = 0x8;  // the shading method's restore

  // The restores both styles begin with, and the ray tracer's run of them
  // both take in this order.
  static constexpr Restore kFirstRestores[] = {
      {kAnalyticC}, {kFeaturesC}, {kWrappedC}, {{}, RestoreShadingMethod, nullptr, kMethodBit}};
  // Rows that name only a control take their bit from it. A row whose bit was not marked is passed
  // over, so a style may list controls that a given render left alone.
  static constexpr Restore kTracerRestores[] = {
      {kInsideC},         {kRayContributionC}, {kReflectContributionC}, {kRefractContributionC},
      {kAlphaContributionC}, {kOctreeBytesC},  {kOctreeDepthC},         {kOctreeOccupancyC},
      {kRayDepthC},       {kReflectDepthC},    {kRefractDepthC},        {kAlphaDepthC},
      {kShadowsC}};
};

}  // namespace kv_qz_style

#endif
