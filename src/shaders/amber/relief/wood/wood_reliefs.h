// C++ only.
/*
** The wood reliefs "wood", "maple", "birch", "cherry", "oak" and "pine":
** each member's defaults as one row, and the family's forward table (the
** wood colour mid grey, the ring grey 0.5 + 0.5 x "ring displacement", the
** grain black). A position of rows 5-11 either shares the dictionary's
** definition or takes a copy with the member's default and uid 58 + row.
** Included by the rows of the reliefs (relief/reliefs.cpp) and their tests.
*/
#ifndef KV_AM_WOOD_RELIEFS_H
#define KV_AM_WOOD_RELIEFS_H

#include <array>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "shaders/amber/relief/relief_driver.h"

struct KvAmWoodRelief {
  const char *name;  // the driver's and its colour child's user name
  KtFloat amplitude, scale, ring_displacement;
  KtFloat value[7];  // rows 5-11: "ring fuzz in" ... "grain scale"
  bool shared[7];    // the dictionary's definition at that row
};

inline constexpr KvAmWoodRelief kKvAmWoodRelief = {
    "wood", 0.2f, 0.01f, 0.5f, {0.3f, 0.1f, 0.5f, 0.5f, 0, 0.3f, 0.4f}, {true, false, false, false, false, false, false}};
inline constexpr KvAmWoodRelief kKvAmMapleRelief = {
    "maple", 0.2f, 0.035f, -0.5f, {0, 0.28f, 0, 0.04f, 0, 0.2f, 0.1f}, {true, false, true, false, true, false, false}};
inline constexpr KvAmWoodRelief kKvAmBirchRelief = {
    "birch", 0.3f, 0.005f, -0.5f, {0, 0.3f, 0, 0.07f, 0, 0.1f, 0}, {true, false, true, false, true, false, true}};
inline constexpr KvAmWoodRelief kKvAmCherryRelief = {
    "cherry", 0.3f, 0.01f, -0.5f, {0.35f, 0.2f, 0, 0.03f, 0, 0, 1}, {false, false, true, false, true, true, false}};
inline constexpr KvAmWoodRelief kKvAmOakRelief = {
    "oak", 0.2f, 0.03f, -0.5f, {0.15f, 0.4f, 0, 0.3f, 0.3f, 0.5f, 0.2f}, {false, false, true, false, false, false, false}};
inline constexpr KvAmWoodRelief kKvAmPineRelief = {
    "pine", 0.2f, 0.03f, 0.5f, {0.4f, 0, 0, 0.2f, 0.2f, 0.1f, 0.2f}, {false, true, true, false, false, false, false}};

// The standard uids of rows 5-11.
inline constexpr KtNat32 kKvAmWoodReliefStd[7] = {KI_PARAM_RING_FUZZ_IN_ID, KI_PARAM_RING_FUZZ_OUT_ID,
                                                  KI_PARAM_RING_WIDTH_ID,   KI_PARAM_GNARL_ID,
                                                  KI_PARAM_GRAIN_ID,        KI_PARAM_RING_FUZZ_GRAIN_ID,
                                                  KI_PARAM_GRAIN_SCALE_ID};

template <const KvAmWoodRelief &M>
consteval std::array<ParamSpec, 12> KvAmWoodReliefParams() {
  constexpr KtVersion v = KI_VERSION_KERO76;
  std::array<ParamSpec, 12> p{};
  p[0] = FloatParam(KI_PARAM_TYPE_LOCAL, "displacement amplitude", M.amplitude, v, 58, KvAmFrom0(0));
  p[1] = Standard(KI_PARAM_TRUNK_DIRECTION_ID, 0);  // shared whatever its version
  p[2] = Standard(KI_PARAM_TRUNK_CENTRE_DIM_ID, 0);
  p[3] = StandardTemplate(KI_PARAM_SCALE_ID, 61, Float(M.scale), v);
  p[4] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring displacement", M.ring_displacement, v, 62, Limits(-1, 1));
  for (KtNat32 i = 0; i < 7; ++i)
    p[5 + i] = M.shared[i] ? Standard(kKvAmWoodReliefStd[i], 0)
                           : StandardTemplate(kKvAmWoodReliefStd[i], 63 + i, Float(M.value[i]), v);
  return p;
}

inline constexpr KvAmForward kKvAmWoodForward[] = {
    {"trunk direction", KI_TYPE_VECTOR, KvAmFrom::kArg, 1},
    {"trunk centre", KI_TYPE_POINT, KvAmFrom::kArg, 2},
    {"scale", KI_TYPE_FLOAT, KvAmFrom::kArg, 3},
    {"wood colour", KI_TYPE_COLOUR, KvAmFrom::kConstant, 0, 0.5f},
    {"ring colour", KI_TYPE_COLOUR, KvAmFrom::kHalfUp, 4},
    {"ring fuzz in", KI_TYPE_FLOAT, KvAmFrom::kArg, 5},
    {"ring fuzz out", KI_TYPE_FLOAT, KvAmFrom::kArg, 6},
    {"ring width", KI_TYPE_FLOAT, KvAmFrom::kArg, 7},
    {"gnarl", KI_TYPE_FLOAT, KvAmFrom::kArg, 8},
    {"grain", KI_TYPE_FLOAT, KvAmFrom::kArg, 9},
    {"ring fuzz grain", KI_TYPE_FLOAT, KvAmFrom::kArg, 10},
    {"grain colour", KI_TYPE_COLOUR, KvAmFrom::kConstant, 0, 0},
    {"grain scale", KI_TYPE_FLOAT, KvAmFrom::kArg, 11},
};

template <const KvAmWoodRelief &M>
struct KvAmWoodReliefMember {
  static constexpr auto params = KvAmWoodReliefParams<M>();
  static constexpr KvAmRelief relief = {M.name, false, 0, kKvAmWoodForward};
  static constexpr ShaderSpec Describe() { return KvAmDescribeRelief<relief>(M.name, params); }
};

#endif
