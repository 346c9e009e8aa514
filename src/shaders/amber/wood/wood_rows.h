// C++ only.
/*
** The wood species as data: one constexpr row per species of the solid
** wood colours ("birch" ... "pine", and "wood", the general wood of any
** colours), and one per plank floor below. A row holds the species' values (its
** oldest definitions' defaults, its clones' defaults and the uniforms'
** fall-backs) and, written out, each quirk: which current positions are
** clones with which uid, the order of the two older "trunk centre" and
** "pattern scale" definitions, the hints and the grain-scale comparison.
** Nothing here is derived from a rule; the tests hold the rows to the rule
** they follow (a position is a clone exactly when the species value differs
** from the dictionary's default).
**
** Included by the wood shaders and their tests.
*/
#ifndef KV_AM_WOOD_SPECIES_H
#define KV_AM_WOOD_SPECIES_H

#include <array>

#include "ki/types.h"

// A current position (3-12) taken as a clone with a local uid.
struct KvAmClone {
  KtNat32 position, uid;
};

struct KvAmWoodSpecies {
  const char *name;  // user name and collection prefix
  KtFloat pattern_scale;
  KtFloat wood_colour[3], ring_colour[3];
  KtFloat ring_fuzz_in, ring_fuzz_out;
  KtFloat ring_width;  // the oldest definition's and the fall-back; the current one is the dictionary's
  KtFloat gnarl, grain, ring_fuzz_grain;
  KtFloat grain_colour[3];
  KtFloat grain_scale;
  std::array<KvAmClone, 8> clones;  // in position order
  KtNat32 clone_count;
  bool scale_first;           // positions 14/15: the "pattern scale" clone before the standard "trunk centre"
  KtNat32 pattern_scale_uid;  // the older "pattern scale" clone's uid; 0: the dictionary's, shared
  KtFloat fuzz_hint[2];       // hint of the oldest "ring fuzz in" and "ring fuzz out"
  KtFloat fuzz_grain_hint[2];
  bool grain_scale_at_bound_fails;  // "at or below" the bound, not only "below"
};

inline constexpr KvAmWoodSpecies kKvAmBirch = {
    "birch", 0.005f, {0.67f, 0.44f, 0.28f}, {0.62f, 0.37f, 0.24f}, 0.3f, 0.3f, 0.2f, 0.07f, 0.4f, 0.1f,
    {0.1f, 0.06f, 0.03f}, 0.05f,
    {{{4, 62}, {6, 64}, {8, 66}, {10, 68}}}, 4,
    false, 72, {0, 0.9f}, {0, 0.5f}, false};
inline constexpr KvAmWoodSpecies kKvAmCherry = {
    "cherry", 0.01f, {0.5f, 0.12f, 0.08f}, {0.4f, 0.1f, 0.05f}, 0.35f, 0.2f, 0.4f, 0.03f, 0.4f, 0.2f,
    {0.1f, 0.06f, 0.03f}, 1.0f,
    {{{3, 61}, {4, 62}, {5, 63}, {6, 64}, {8, 66}, {12, 70}}}, 6,
    false, 72, {0.1f, 1}, {0, 0.5f}, true};
inline constexpr KvAmWoodSpecies kKvAmMaple = {
    "maple", 0.035f, {0.72f, 0.6f, 0.42f}, {0.6f, 0.5f, 0.32f}, 0.3f, 0.28f, 0.4f, 0.04f, 0.4f, 0.2f,
    {0.1f, 0.06f, 0.03f}, 0.1f,
    {{{3, 61}, {4, 62}, {6, 64}, {8, 66}, {12, 70}}}, 5,
    true, 71, {0.1f, 1}, {0, 0.5f}, true};
inline constexpr KvAmWoodSpecies kKvAmOak = {
    "oak", 0.03f, {0.57f, 0.29f, 0.12f}, {0.3f, 0.18f, 0.06f}, 0.15f, 0.4f, 0.4f, 0.3f, 0.3f, 0.5f,
    {0, 0, 0}, 0.2f,
    {{{3, 61}, {5, 63}, {6, 64}, {8, 66}, {9, 67}, {10, 68}, {11, 69}, {12, 70}}}, 8,
    false, 72, {0.1f, 1}, {0, 0.5f}, true};
inline constexpr KvAmWoodSpecies kKvAmPine = {
    "pine", 0.03f, {0.92f, 0.79f, 0.58f}, {0.82f, 0.55f, 0.3f}, 0.4f, 0.1f, 0.4f, 0.2f, 0.2f, 0.1f,
    {0.32f, 0.15f, 0.07f}, 0.2f,
    {{{3, 61}, {4, 62}, {5, 63}, {9, 67}, {10, 68}, {11, 69}, {12, 70}}}, 7,
    false, 72, {0.1f, 1}, {0, 1}, true};

// "wood": no species, its own defaults; eight clones, and the older
// "pattern scale" the dictionary's own.
inline constexpr KvAmWoodSpecies kKvAmWood = {
    "wood", 0.01f, {1, 0.96f, 0.8f}, {0.98f, 0.85f, 0.53f}, 0.3f, 0.1f, 0.5f, 0.5f, 0, 0.3f,
    {0.15f, 0.05f, 0.05f}, 0.4f,
    {{{3, 61}, {4, 62}, {7, 65}, {8, 66}, {9, 67}, {10, 68}, {11, 69}, {12, 70}}}, 8,
    false, 0, {0.1f, 0.9f}, {0, 0.5f}, false};

// The uid of position p's clone in species s, or 0 when s takes the standard definition there.
constexpr KtNat32 kv_am_clone_uid(const KvAmWoodSpecies &s, KtNat32 p) {
  for (KtNat32 i = 0; i < s.clone_count; ++i)
    if (s.clones[i].position == p) return s.clones[i].uid;
  return 0;
}

// The plank floors ("wrapped birch floor" ...): each species' values, and
// the two quirks written out: cherry and oak take "replication type" as a
// template (default 1, uid 58) where the others use the dictionary's, and
// the hints that differ by species.
struct KvAmFloorSpecies {
  const char *name;  // user name and collection prefix
  bool replication_template;
  KtNat32 replication;  // the default of the older "replication type"
  KtNat32 strips;
  KtFloat offset, groove_width, groove_colour[3], plank_variation, variation_hint_hi, pattern_scale;
  KtFloat wood_colour[3], ring_colour[3];
  KtFloat ring_fuzz_in, ring_fuzz_out, fuzz_hint_lo;  // both fuzz hints: [lo, 1]
  KtFloat ring_width, gnarl, gnarl_hint_hi, grain, grain_hint_hi, ring_fuzz_grain, grain_colour[3], grain_scale;
  KtFloat old_length, old_length_hint_lo, old_width, old_width_hint_lo;  // the oldest plank sizes
  bool maple_flag_word;  // default-flags word 0 is set by the uniforms, not by load
};

// The oldest "plank length" of birch, maple and pine defaulted to 4, above
// its own range's top 1: it takes that top.
inline constexpr KvAmFloorSpecies kKvAmBirchFloor = {
    "wrapped birch floor", false, 3, 1, 0.2f, 0.004f, {0.05f, 0.05f, 0}, 0, 0.5f, 0.005f,
    {0.67f, 0.44f, 0.28f}, {0.62f, 0.37f, 0.24f}, 0.3f, 0.3f, 0.1f, 0.2f, 0.07f, 2, 0.4f, 2, 0.1f,
    {0.1f, 0.06f, 0.03f}, 0.05f, 1, 0.3f, 0.3f, 0.1f, false};
inline constexpr KvAmFloorSpecies kKvAmCherryFloor = {
    "wrapped cherry floor", true, 1, 4, 0, 0.005f, {0.05f, 0.05f, 0}, 0, 0.5f, 0.01f,
    {0.5f, 0.12f, 0.08f}, {0.4f, 0.1f, 0.05f}, 0.35f, 0.2f, 0, 0.4f, 0.03f, 2, 0.4f, 2, 0.2f,
    {0.1f, 0.06f, 0.03f}, 1, 0.8f, 0.0001f, 0.2f, 0.0001f, false};
inline constexpr KvAmFloorSpecies kKvAmMapleFloor = {
    "wrapped maple floor", false, 3, 1, 0.2f, 0.004f, {0.05f, 0.05f, 0}, 0, 0.5f, 0.035f,
    {0.72f, 0.6f, 0.42f}, {0.6f, 0.5f, 0.32f}, 0.3f, 0.28f, 0.1f, 0.4f, 0.04f, 0.2f, 0.4f, 1, 0.2f,
    {0.1f, 0.06f, 0.03f}, 0.1f, 1, 0.0001f, 0.3f, 0.0001f, true};
// Oak's stored "ring fuzz out" hint, [1, 1], left out its own default 0.4: [0, 1], as its "ring fuzz in".
inline constexpr KvAmFloorSpecies kKvAmOakFloor = {
    "wrapped oak floor", true, 1, 4, 0, 0.012f, {0.1f, 0.05f, 0.02f}, 0.5f, 0.5f, 0.03f,
    {0.57f, 0.29f, 0.12f}, {0.3f, 0.18f, 0.06f}, 0.15f, 0.4f, 0, 0.4f, 0.3f, 2, 0.3f, 2, 0.5f,
    {0, 0, 0}, 0.2f, 1, 0.0001f, 0.25f, 0.0001f, false};
inline constexpr KvAmFloorSpecies kKvAmPineFloor = {
    "wrapped pine floor", false, 3, 1, 0.2f, 0.004f, {0.05f, 0.05f, 0}, 0, 0.75f, 0.03f,
    {0.92f, 0.79f, 0.58f}, {0.82f, 0.55f, 0.3f}, 0.4f, 0.1f, 0, 0.4f, 0.2f, 2, 0.2f, 2, 0.1f,
    {0.32f, 0.15f, 0.07f}, 0.2f, 1, 0.0001f, 0.3f, 0.0001f, false};
// "wrapped wood floor": the general floor, its own defaults; "replication
// type" as a template defaulting to squares, as cherry's and oak's.
inline constexpr KvAmFloorSpecies kKvAmWoodFloor = {
    "wrapped wood floor", true, 1, 4, 0.5f, 0.02f, {0.05f, 0.05f, 0}, 0.1f, 0.5f, 0.01f,
    {1, 0.96f, 0.8f}, {0.98f, 0.85f, 0.53f}, 0.3f, 0.1f, 0, 0.5f, 0.5f, 2, 0, 2, 0.3f,
    {0.15f, 0.05f, 0.05f}, 0.4f, 0.4f, 0.0001f, 0.1f, 0.0001f, false};

#endif
