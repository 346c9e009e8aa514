// C++ only.
/*
** The plank-floor reliefs "wrapped wood floor" and the five species
** floors: each member's defaults and differing hints as one row, and the
** family's forward table (black grooves and grain, "wood height" and "ring
** height" as greys, no plank variation, so every plank of one instance lies
** at one height). "replication type" is a copy of the dictionary's with
** the enumeration 1-4 and its value names; three members keep the
** dictionary's default there. The members lie on wrapped coordinates.
** Included by the rows of the reliefs (relief/reliefs.cpp) and their tests.
*/
#ifndef KV_AM_FLOOR_RELIEFS_H
#define KV_AM_FLOOR_RELIEFS_H

#include <array>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "shaders/amber/relief/relief_driver.h"

struct KvAmFloorRelief {
  const char *name;     // the driver's and its colour child's user name
  KtNat32 replication;  // the default of "replication type"; 0: the dictionary's
  KtFloat pattern_scale, wood_height, ring_height;
  KtNat32 strips;
  KtFloat offset, groove_width, fuzz_in, fuzz_out, ring_width, gnarl, grain, fuzz_grain, grain_scale;
  KtFloat fuzz_hint_lo, gnarl_hint_hi, grain_hint_hi;
};

inline constexpr KvAmFloorRelief kKvAmWoodFloorRelief = {
    "wrapped wood floor", 1, 0.01f, 0.5f, 0.25f, 4, 0.5f, 0.02f, 0.3f, 0.1f, 0.5f, 0.5f, 0, 0.3f, 0.4f, 0, 2, 2};
inline constexpr KvAmFloorRelief kKvAmMapleFloorRelief = {
    "wrapped maple floor", 0, 0.035f, 0.5f, 0.25f, 1, 0.2f, 0.004f, 0.3f, 0.28f, 0.4f, 0.04f, 0.4f, 0.2f, 0.1f,
    0.1f, 0.2f, 1};
inline constexpr KvAmFloorRelief kKvAmBirchFloorRelief = {
    "wrapped birch floor", 0, 0.005f, 0.25f, 0.5f, 1, 0.2f, 0.004f, 0.3f, 0.3f, 0.2f, 0.07f, 0.4f, 0.1f, 0.05f,
    0.1f, 2, 2};
inline constexpr KvAmFloorRelief kKvAmCherryFloorRelief = {
    "wrapped cherry floor", 1, 0.01f, 0.5f, 0.25f, 4, 0, 0.005f, 0.35f, 0.2f, 0.4f, 0.03f, 0.4f, 0.2f, 1, 0, 2, 2};
// Oak's stored "ring fuzz out" hint, [1, 1], left out its own default 0.4:
// [0, 1], as the family's.
inline constexpr KvAmFloorRelief kKvAmOakFloorRelief = {
    "wrapped oak floor", 1, 0.03f, 0.5f, 0.25f, 4, 0, 0.012f, 0.15f, 0.4f, 0.4f, 0.3f, 0.3f, 0.5f, 0.2f, 0, 2, 2};
inline constexpr KvAmFloorRelief kKvAmPineFloorRelief = {
    "wrapped pine floor", 0, 0.03f, 0.5f, 0.25f, 1, 0.2f, 0.004f, 0.4f, 0.1f, 0.4f, 0.2f, 0.2f, 0.1f, 0.2f, 0, 2, 2};

inline constexpr KtNat32 kKvAmLayoutValues[] = {1, 2, 3, 4};
inline constexpr const char *kKvAmLayoutNames[] = {"Squares", "Herringbone", "Floorboards", "Ladder"};

template <const KvAmFloorRelief &M>
consteval std::array<ParamSpec, 18> KvAmFloorReliefParams() {
  constexpr KtVersion v = KI_VERSION_KERO76;
  constexpr KtNat32 L = KI_PARAM_TYPE_LOCAL;
  const auto own = [&](const char *name, ValueSpec x, KtNat32 row, LimitSpec range, LimitSpec hint = {}) {
    ParamSpec p = RangedParam(L, name, x, v, 58 + row, range);
    return hint.count ? p.with_hint(hint) : p;
  };
  std::array<ParamSpec, 18> p{};
  p[0] = own("displacement amplitude", Float(0.01), 0, KvAmFrom0(0));
  p[1] = StandardTemplate(KI_PARAM_REPLICATION_TYPE_ID, 59, M.replication ? Enum(M.replication) : NoValue(), v)
             .with_enum({kKvAmLayoutValues, kKvAmLayoutNames});
  p[2] = own("pattern scale", Float(M.pattern_scale), 2, KvAmFrom0(1e-6), Limits(0.001, 1));
  p[3] = Standard(KI_PARAM_SCALE_ID, 0);  // shared whatever its version
  p[4] = own("wood height", Float(M.wood_height), 4, Limits(0, 1));
  p[5] = own("ring height", Float(M.ring_height), 5, Limits(0, 1));
  p[6] = Standard(KI_PARAM_PLANK_LENGTH_DIM_ID, 0);
  p[7] = Standard(KI_PARAM_PLANK_WIDTH_DIM_ID, 0);
  p[8] = own("strips", Nat(M.strips), 8, Limits(1, 10), Limits(1, 4));
  p[9] = own("offset", Float(M.offset), 9, Limits(0, 1), Limits(0, 0.5));
  p[10] = own("groove width", Float(M.groove_width), 10, Limits(0, 0.5), Limits(0, 0.02));
  p[11] = own("ring fuzz in", Float(M.fuzz_in), 11, Limits(0, 1), Limits(M.fuzz_hint_lo, 1));
  p[12] = own("ring fuzz out", Float(M.fuzz_out), 12, Limits(0, 1), Limits(M.fuzz_hint_lo, 1));
  p[13] = own("ring width", Float(M.ring_width), 13, Limits(0, 1), Limits(0.1, 0.6));
  p[14] = own("gnarl", Float(M.gnarl), 14, KvAmFrom0(0), Limits(0, M.gnarl_hint_hi));
  p[15] = own("grain", Float(M.grain), 15, KvAmFrom0(0), Limits(0, M.grain_hint_hi));
  p[16] = own("ring fuzz grain", Float(M.fuzz_grain), 16, KvAmFrom0(0), Limits(0, 0.5));
  p[17] = own("grain scale", Float(M.grain_scale), 17, KvAmFrom0(1e-6));
  return p;
}

inline constexpr KvAmForward kKvAmFloorForward[] = {
    {"replication type", KI_TYPE_ENUM, KvAmFrom::kArg, 1},
    {"plank length", KI_TYPE_FLOAT, KvAmFrom::kArg, 6},
    {"plank width", KI_TYPE_FLOAT, KvAmFrom::kArg, 7},
    {"strips", KI_TYPE_NAT32, KvAmFrom::kArg, 8},
    {"offset", KI_TYPE_FLOAT, KvAmFrom::kArg, 9},
    {"groove width", KI_TYPE_FLOAT, KvAmFrom::kArg, 10},
    {"groove colour", KI_TYPE_COLOUR, KvAmFrom::kConstant, 0, 0},
    {"plank variation", KI_TYPE_FLOAT, KvAmFrom::kConstant, 0, 0},
    {"pattern scale", KI_TYPE_FLOAT, KvAmFrom::kArg, 2},
    {"scale", KI_TYPE_FLOAT, KvAmFrom::kArg, 3},
    {"wood colour", KI_TYPE_COLOUR, KvAmFrom::kGrey, 4},
    {"ring colour", KI_TYPE_COLOUR, KvAmFrom::kGrey, 5},
    {"ring fuzz in", KI_TYPE_FLOAT, KvAmFrom::kArg, 11},
    {"ring fuzz out", KI_TYPE_FLOAT, KvAmFrom::kArg, 12},
    {"ring width", KI_TYPE_FLOAT, KvAmFrom::kArg, 13},
    {"gnarl", KI_TYPE_FLOAT, KvAmFrom::kArg, 14},
    {"grain", KI_TYPE_FLOAT, KvAmFrom::kArg, 15},
    {"ring fuzz grain", KI_TYPE_FLOAT, KvAmFrom::kArg, 16},
    {"grain colour", KI_TYPE_COLOUR, KvAmFrom::kConstant, 0, 0},
    {"grain scale", KI_TYPE_FLOAT, KvAmFrom::kArg, 17},
};

template <const KvAmFloorRelief &M>
struct KvAmFloorReliefMember {
  static constexpr auto params = KvAmFloorReliefParams<M>();
  static constexpr KvAmRelief relief = {M.name, true, 0, kKvAmFloorForward};
  static constexpr ShaderSpec Describe() { return KvAmDescribeRelief<relief>(M.name, params); }
};

#endif
