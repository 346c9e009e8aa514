/*
** The paving pattern (see paving.h): derived values, the jitter table and
** its texture, the cell search and the classification.
**
** The table: uniforms entries, outside rendering. The rest: any render
** thread, reading the table and the thread's own normal.
*/
#include "shaders/cobalt/pattern/paving.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ki/random.h"
#include "ki/shader_kit_tables.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"

namespace paving {

namespace {

// Far enough that no lattice loop near it leaves int64, near enough that
// every cell about it is still one of its own.
constexpr double kLatticeLimit = 4611686018427387904.0;  // 2^62

// Clamped before the cast, because converting a double outside the range of int64 is undefined.
// The caller must have ruled out values that are not numbers, which pass through the clamp;
// FindNearestCells does so first.
std::int64_t LatticeBase(KtFloat x) noexcept {
  const double t = std::trunc(static_cast<double>(x));
  return static_cast<std::int64_t>(std::clamp(t, -kLatticeLimit, kLatticeLimit));
}

// trunc(|v|) & 255 of a float without a conversion that can overflow: a
// float's remainder by 256 is exact.
int HashOf(KtFloat v) noexcept { return static_cast<int>(std::fmod(std::fabs(v), 256.0f)) & 255; }

void SetField(KtTextureInfo *info, KtNat32 field, KtNat32 type, KtNat32 value) noexcept {
  KtData cell{};
  cell.type = type;
  cell.value.n32 = value;
  KiTextureInfoSet(info, field, &cell);
}

}  // namespace

// Tests the magnitude but keeps the sign, so a negative scale gives a negative frequency. Cell
// 0.25 at scale 2 gives 2; a size near zero gives the cap.
KtFloat Frequency(KtFloat cell, KtFloat scale) noexcept {
  const KtFloat size = cell * scale;
  return std::fabs(size) >= 0.000001f ? 1 / size : 1000000.0f;
}

KtFloat MortarFraction(KtFloat cell, KtFloat mortar) noexcept {
  return cell >= 0.000001f ? mortar / cell : mortar / 0.000001f;
}

// Jitter moves a centre by up to half the variation, so the search must reach that far and one
// cell more: variation 0 gives 1 and variation 1 gives 2. A value that is not a number gives 1,
// and the cap is applied before the cast.
KtInt32 SearchRange(KtFloat shape_variation) noexcept {
  const double r = std::floor(0.5 * static_cast<double>(shape_variation) + 0.5) + 1;
  if (!(r >= 1)) return 1;
  return r >= kMaxSearchRange ? kMaxSearchRange : static_cast<KtInt32>(r);
}

KtFloat VariationFrequency(KtFloat cell, KtFloat variation_scale) noexcept {
  constexpr KtFloat kThird = 3.3333333f;
  return (variation_scale > 0.000001f ? cell / variation_scale : cell / 0.000001f) * kThird;
}

void BuildJitter(KtFloat shape_variation, KtFloat *table) noexcept {
  // A fresh generator with a fixed seed makes the table depend on shape_variation alone. Variation
  // 1 spreads the entries from -0.5 up to 0.5.
  Drand48 g(kSeed);
  for (int i = 0; i < kJitterCount; ++i) table[i] = (g.Float() - 0.5f) * shape_variation;
  KvRandomInitialiseAndSkip(kSeed, kJitterCount);  // where drawing the table from the shared one leaves it
}

void DestroyJitterTexture(void **info) noexcept {
  if (*info) KiTextureInfoDestroy(static_cast<KtTextureInfo *>(*info), 0);  // the texels stay the instance's
  *info = nullptr;
}

// Rebuilds table and texture only when the variation has changed. The caller keeps the returned
// value and passes it as built_for next time.
KtFloat RefreshJitter(KtFloat built_for, KtFloat shape_variation, KtFloat *table, KtFloat *texels,
                      void **info) noexcept {
  if (built_for == shape_variation) return built_for;  // false for either no number: rebuilt
  if (table) BuildJitter(shape_variation, table);
  // The old texture goes before the texels are rewritten, because it refers to that same block.
  DestroyJitterTexture(info);
  if (table && texels) {
    // Texel k holds entries k, k + 1 and k + 2, the same three that FindNearestCells reads for
    // hash k, so a texture lookup matches the table. The last texel reads entry 257.
    for (int k = 0; k < 256; ++k)
      for (int c = 0; c < 3; ++c) texels[3 * k + c] = table[k + c];
    if (KtTextureInfo *t = KiTextureInfoCreate()) {
      KtData block{};
      block.type = KI_TYPE_POINTER;
      // The texture is given the address of texels, so that block has to outlive it.
      block.value.ptr = texels;
      KiTextureInfoSet(t, KI_TEXTURE_INFO_DATA, &block);
      SetField(t, KI_TEXTURE_INFO_PIXEL_LAYOUT, KI_TYPE_NAT32, 0);  // RGB
      SetField(t, KI_TEXTURE_INFO_TEXTURE_TYPE, KI_TYPE_NAT32, 0);
      SetField(t, KI_TEXTURE_INFO_CHANNEL_TYPE, KI_TYPE_NAT32, 1);  // float
      SetField(t, KI_TEXTURE_INFO_WIDTH, KI_TYPE_NAT32, 256);
      SetField(t, KI_TEXTURE_INFO_HEIGHT, KI_TYPE_NAT32, 1);
      for (KtNat32 f : {KI_TEXTURE_INFO_MIN_FILTER, KI_TEXTURE_INFO_MAG_FILTER, KI_TEXTURE_INFO_WRAP_S,
                        KI_TEXTURE_INFO_WRAP_T})
        SetField(t, f, KI_TYPE_NAT32, 0);  // nearest
      SetField(t, KI_TEXTURE_INFO_MIP_MAPPED, KI_TYPE_BOOLEAN, 0);
      KtData flags{};
      // Read first, so that setting one bit keeps the flags already there.
      KiTextureInfoGet(t, KI_TEXTURE_INFO_FLAGS, &flags);
      SetField(t, KI_TEXTURE_INFO_FLAGS, KI_TYPE_BITFIELD, flags.value.n32 | 0x1);
      *info = t;
    }
  }
  return shape_variation;
}

// Searches the jittered centres around p for the three smallest distances and keeps the centres of
// the nearest two. False means p is not finite or there is no table, and the distances then stay
// at their huge starting value.
bool FindNearestCells(const KtFloat p[3], KtInt32 range, const KtFloat *table, Cells &out) noexcept {
  out = Cells{1e20f, 1e20f, 1e20f, {0, 0, 0}, {0, 0, 0}};
  if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) || !table) return false;
  const std::int64_t bx = LatticeBase(p[0]), by = LatticeBase(p[1]), bz = LatticeBase(p[2]);
  // A range of 1 visits 27 cells and a range of 2 visits 125, so the cost grows with the cube.
  const std::int64_t R = std::clamp<KtInt32>(range, 0, kMaxSearchRange);
  for (std::int64_t i = bx - R; i <= bx + R; ++i) {
    const auto fi = static_cast<KtFloat>(i);
    for (std::int64_t j = by - R; j <= by + R; ++j) {
      const auto fj = static_cast<KtFloat>(j);
      for (std::int64_t k = bz - R; k <= bz + R; ++k) {
        const auto fk = static_cast<KtFloat>(k);
        // Cell (1, 1, 1) gives 34.01, so hash 34 and entries 34 to 36. The grouping of the sum
        // matters: another order may round differently and pick other entries for the same cell.
        const int h = HashOf((21.23f * fj + 7.65f * fi) + 5.13f * fk);
        const KtFloat c[3] = {fi + table[h], fj + table[h + 1], fk + table[h + 2]};
        const KtFloat dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
        const KtFloat s = dx * dx + dy * dy + dz * dz;
        if (s < out.d1) {
          // Moves the old values down before the new one goes in. Squared distances 4, 2, 3 end as
          // 2, 3, 4. On a tie the cell visited first keeps its place.
          out.d3 = out.d2, out.d2 = out.d1;
          std::copy(out.nearest1, out.nearest1 + 3, out.nearest2);
          out.d1 = s;
          std::copy(c, c + 3, out.nearest1);
        } else if (s < out.d2) {
          out.d3 = out.d2, out.d2 = s;
          std::copy(c, c + 3, out.nearest2);
        } else if (s < out.d3) {
          out.d3 = s;
        }
      }
    }
  }
  // Squares are enough for comparing, so the roots are taken once, after the search.
  out.d1 = std::sqrt(out.d1), out.d2 = std::sqrt(out.d2), out.d3 = std::sqrt(out.d3);
  return true;
}

// The wall between two cells stands across the line joining their centres. Returns one over the
// sine between that line and the surface normal n, which must be unit: cosine 0 gives 1, cosine
// 0.8 gives 1.67. Without n the scale is 1, but wall_normal is still written.
KtFloat WallScale(const Cells &c, const KtFloat *n, KtFloat wall_normal[3]) noexcept {
  const double w[3] = {static_cast<double>(c.nearest2[0]) - c.nearest1[0],
                       static_cast<double>(c.nearest2[1]) - c.nearest1[1],
                       static_cast<double>(c.nearest2[2]) - c.nearest1[2]};
  const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  // Two centres at the same place give a zero normal instead of a division by zero, and the scale
  // then comes out as 1.
  const double inverse = length > 0 ? 1 / length : 0;
  for (int i = 0; i < 3; ++i) wall_normal[i] = static_cast<KtFloat>(w[i] * inverse);
  if (!n) return 1;
  const KtFloat cosine = wall_normal[0] * n[0] + wall_normal[1] * n[1] + wall_normal[2] * n[2];
  const KtFloat sine = std::sqrt(std::max(0.0f, 1 - cosine * cosine));
  return sine < 0.000001f ? 1.0f : 1 / sine;
}

// A noise of 0.5 leaves the fraction alone, 0 adds the whole half_irregularity and 1 takes it
// away. The result stays above zero, so Classify can divide by it.
KtFloat MortarDistortedSize(const KtFloat p[3], KtFloat fraction, KtFloat half_irregularity) noexcept {
  const KtFloat q[3] = {5 * p[0], 5 * p[1], 5 * p[2]};
  const double factor = 1 - 2 * static_cast<double>(KiNoise3(q));
  const KtFloat m = fraction + static_cast<KtFloat>(half_irregularity * factor);
  return m > 0.000001f ? m : 0.000001f;
}

KtFloat RoundCorners(const Cells &c, KtFloat distance, KtFloat smoothness, KtFloat width) noexcept {
  // Small where the three nearest centres are about equally far, which is at the corners. With
  // smoothness 0.2, x 0.1 and width 0.1 the distance becomes 0.05, which is below the width and so
  // no longer stone.
  const KtFloat x = (c.d2 - c.d1) + (c.d3 - c.d1);
  if (static_cast<double>(smoothness) >= 0.000001 && smoothness > x) return (x / smoothness) * width;
  return distance;
}

namespace {
// Exists only to give Derive its row numbers, so the patterns that call it must start their own
// tables with these rows in this order.
constexpr ParamSpec kRows[] = {kScale, kShapeVariation, kSmoothness, kSlabSize, kMortarSize};
constexpr ParamIndices kArg{kRows};
}  // namespace

// Slab 0.9 and mortar 0.1 make a cell of 1 and a mortar fraction of 0.1; scale 0.5 then gives
// frequency 2.
Derived Derive(const KtShaderData &d) noexcept {
  Derived r{};
  const KtFloat mortar = ArgFloat(d, kArg("mortar size"));
  r.cell = ArgFloat(d, kArg("slab size")) + mortar;
  r.frequency = Frequency(r.cell, ArgFloat(d, kArg(KI_PARAM_SCALE_ID)));
  r.mortar_fraction = MortarFraction(r.cell, mortar);
  r.range = SearchRange(ArgFloat(d, kArg("shape variation")));
  r.half_irregularity = 0.5f * d.args[15].value.f32;  // "mortar irregularity" is row 15 of both
  return r;
}

// With width 0.1, distances up to 0.08 are mortar, 0.1 and above are stone, and 0.09 lies in the
// transition with a relative distance of 0.9. The last value blends from mortar at 0 to stone at
// 1.
Classified Classify(KtFloat distance, KtFloat width) noexcept {
  const double lower = 0.8 * static_cast<double>(width);
  if (distance >= width) return {Part::kStone, 1, 1};
  const KtFloat rel = distance / width;
  if (distance <= lower) return {Part::kMortar, rel, 0};
  return {Part::kTransition, rel, KiSmoothStep(lower, width, distance)};
}

Sample SamplePoint(const KtFloat p[3], KtInt32 range, const KtFloat *table, const KtFloat *n, KtFloat fraction,
                   KtFloat half_irregularity, KtFloat smoothness, bool round_with_width) noexcept {
  Sample s{};
  s.finite = FindNearestCells(p, range, table, s.cells);
  if (!s.finite) {
    // Equal distance and width make Classify answer stone.
    s.distance = s.width = 1;  // stone
    return s;
  }
  const KtFloat scale = WallScale(s.cells, n, s.wall_normal);
  // Zero where the two nearest centres are equally far, and growing towards the nearest one. The
  // scale makes up for walls that meet the surface at a slant.
  s.distance = scale * (s.cells.d2 - s.cells.d1);
  s.width = MortarDistortedSize(p, fraction, half_irregularity);
  // Comes after the width is known, since the caller may ask for corners rounded to the distorted
  // width instead of the plain fraction.
  s.distance = RoundCorners(s.cells, s.distance, smoothness, round_with_width ? s.width : fraction);
  return s;
}

}  // namespace paving
