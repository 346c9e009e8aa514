// C++ only.
/*
** The wood species as data: one constexpr row per species of the solid
** wood colours ("birch" ... "pine"). A row holds the species' values (its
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
  KtNat32 pattern_scale_uid;  // the older "pattern scale" clone's uid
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

// The uid of position p's clone in species s, or 0 when s takes the standard definition there.
constexpr KtNat32 kv_am_clone_uid(const KvAmWoodSpecies &s, KtNat32 p) {
  for (KtNat32 i = 0; i < s.clone_count; ++i)
    if (s.clones[i].position == p) return s.clones[i].uid;
  return 0;
}

#endif
