/*
** Percentage-closer filtering of shadow maps: the sampling set-up of a
** map (how many comparisons over how large a footprint), the filter
** rectangle of a point, the jittered grid of depth comparisons over it,
** and the nearest-blocker search that area lights take their penumbra
** from. At most 16 x 16 comparisons a face and point; rectangles far
** from any stored depth are answered from their area alone.
**
** Runs on every shading thread at once: maps are read only, and the one
** state that changes is the calling thread's jitter index. That index is
** seated from the pixel when a pixel's first lookup comes (read on
** cyclically within the pixel), so whichever thread shades a pixel reads
** the same values and a picture does not depend on the thread count.
*/
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kishader/shadows/shadows_private.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kMostSamples = 16;          // per axis
constexpr KtFloat kLargestSizeFactor = 1e4f;  // beyond, grid sizes leave the integers

// Cells are at most 8192 a side; beyond 2^30 every cell is off the map,
// and the conversion of a larger (or NaN) value would be undefined.
constexpr KtDouble kFarCell = 1073741824.0;
// Clamped without branches (NaN gives the low end).
inline KtInt32 whole(KtDouble x) noexcept {
  x = x > -kFarCell ? x : -kFarCell;
  return KtInt32(x < kFarCell ? x : kFarCell);
}

// Last cell of a footprint: trunc(high), one more when high passes it or
// it does not pass the first.
inline KtInt32 last_cell(KtDouble high, KtInt32 first) noexcept {
  KtInt32 last = whole(high);
  if (high > last || last <= first) ++last;
  return last;
}

bool empty_region(const KiShadowMapRegion *g) noexcept {
  return !g->first_column && !g->last_column && !g->first_row && !g->last_row;
}

KtInt32 area_total(const KvSiShadowRect &rect, const KtShadowMap *map) noexcept {
  const KtDouble cells = KtDouble(rect.y1 - rect.y0) * KtDouble(rect.x1 - rect.x0);
  const KtDouble area = 4.0 * map->filter_radius[0] * map->filter_radius[1];
  return area > 0 ? whole(KtDouble(map->sample_columns) * map->sample_rows * cells / area) : 0;
}

// Every sample of a grid whose cells all lie in the stored rectangle:
// nx columns of ny samples, sample s of the grid taking jitter[s]. The
// common grids are fixed sizes, so that their loops unroll and the cell
// arithmetic runs several samples an instruction; the sums are the same
// operations in the same order as a sample at a time.
template <KtInt32 NX, KtInt32 NY>
KtInt32 compare_grid(KtInt32 nx, KtInt32 ny, const KtFloat *jitter, KtDouble left, KtDouble top, KtDouble sx,
                     KtDouble sy, KtDouble hx, KtDouble hy, const KtFloat *depths, ptrdiff_t width, ptrdiff_t origin,
                     KtDouble depth) noexcept {
  if constexpr (NX > 0) {
    constexpr KtInt32 n = NX * NY;
    KtDouble px[n], py[n];
    for (KtInt32 s = 0; s < n; ++s) px[s] = left + (s / NY) * sx, py[s] = top + (s % NY) * sy;
    KtInt32 cx[n], cy[n];
    for (KtInt32 s = 0; s < n; ++s) {
      const KtDouble j = jitter[s];
      cx[s] = KtInt32(j * hx + px[s]), cy[s] = KtInt32(j * hy + py[s]);
    }
    KtInt32 hits = 0;
    for (KtInt32 s = 0; s < n; ++s) hits += depth > depths[cy[s] * width + cx[s] - origin];  // a NaN never occludes
    return hits;
  } else {
    KtDouble rows[kMostSamples];
    for (KtInt32 k = 0; k < ny; ++k) rows[k] = top + k * sy;
    KtInt32 hits = 0;
    for (KtInt32 i = 0; i < nx; ++i, jitter += ny) {
      const KtDouble px = left + i * sx;
      for (KtInt32 k = 0; k < ny; ++k) {
        const KtDouble j = jitter[k];
        const ptrdiff_t cx = KtInt32(j * hx + px), cy = KtInt32(j * hy + rows[k]);
        hits += depth > depths[cy * width + cx - origin];
      }
    }
    return hits;
  }
}

// Seats the index from the pixel the calling thread's globals name, when
// it is another than the one the index was seated for.
inline void seat_jitter(KtShadingModuleContext *c) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !g) return;
  const KtNat32 pixel[4] = {KtNat32(g->xp), KtNat32(g->yp), g->xs, g->ys};
  if (std::memcmp(pixel, c->shadow_jitter_pixel, sizeof pixel) == 0) return;
  std::memcpy(c->shadow_jitter_pixel, pixel, sizeof pixel);
  uint64_t h = (uint64_t(pixel[0]) << 32 | pixel[1]) * 0x9E3779B97F4A7C15ull ^ (uint64_t(pixel[2]) << 32 | pixel[3]);
  h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
  c->shadow_jitter = KtNat32((h ^ (h >> 29)) % KV_SI_JITTER_VALUES);
}

// What a lookup reads once of the map, the region and the thread.
struct Grid {
  KtInt32 r, nx, ny, width;
  KtDouble hx, hy, sx, sy;
  bool on_map_only;
  const KtFloat *table;
  KtNat32 next;
};
inline Grid grid_of(const KtShadingModuleContext *c, const KtShadowMap *map, const KiShadowMapRegion *region) noexcept {
  return {map->resolution, map->sample_columns, map->sample_rows, region->last_column - region->first_column + 1,
          map->half_step[0], map->half_step[1], map->step[0], map->step[1],
          (map->sampling_flags & KI_SHADOW_SAMPLE_ON_MAP_ONLY) != 0, c ? c->random_table : nullptr,
          c ? c->shadow_jitter : 0};
}

// A sample at a time, each cell classed: grids that reach past the
// rectangle, the stored cells or the map.
[[gnu::noinline]] KtStatus sample_each(KtShadingModuleContext *c, const Grid &g, const KvSiShadowRect &rect,
                                       KtDouble left, KtDouble top, KtDouble depth,
                                       const KiShadowMapRegion *region, KtInt32 *occluded, KtInt32 *total) noexcept {
  const auto [r, nx, ny, width, hx, hy, sx, sy, on_map_only, table, first] = g;
  KtNat32 next = first;
  KtInt32 hits = 0, counted = 0;
  KtStatus status = 1;
  for (KtInt32 i = 0; i < nx; ++i) {
    const KtDouble px = left + i * sx;
    for (KtInt32 k = 0; k < ny; ++k) {
      const KtDouble j = table ? table[next] : 0.5;
      next = (next + 1) % KV_SI_JITTER_VALUES;
      const KtInt32 cx = KtInt32(j * hx + px), cy = KtInt32(j * hy + (top + k * sy));
      if (cx < rect.x0 || cx > rect.x1 || cy < rect.y0 || cy > rect.y1) continue;
      if (cx >= region->first_column && cx <= region->last_column && cy >= region->first_row &&
          cy <= region->last_row) {
        ++counted;
        const KtFloat d =
            region->depths[size_t(cy - region->first_row) * size_t(width) + size_t(cx - region->first_column)];
        hits += depth > d;  // a NaN never occludes
      } else if (cx < 0 || cy < 0 || cx >= r || cy >= r) {
        status = 3;
        if (!on_map_only) ++counted;
      } else {
        ++counted;  // on the map where nothing was seen
      }
    }
  }
  if (c) c->shadow_jitter = next;
  *occluded = hits;
  *total = on_map_only ? counted : nx * ny;
  return status;
}

// The jittered grid of the module's region sampler over a rectangle.
// Set up once a lookup; the samples run in compare_grid when every one
// compares, else in sample_each.
[[gnu::always_inline]] inline KtStatus sample_grid(KtShadingModuleContext *c, const KvSiShadowRect &rect,
                                                  KtDouble x, KtDouble y, KtDouble depth, const KtShadowMap *map,
                                                  const KiShadowMapRegion *region, KtInt32 *occluded,
                                                  KtInt32 *total) noexcept {
  seat_jitter(c);
  const Grid g = grid_of(c, map, region);
  const auto [r, nx, ny, width, hx, hy, sx, sy, on_map_only, table, next] = g;
  const KtDouble left = x - map->filter_radius[0] + hx, top = y - map->filter_radius[1] + hy;
  if (!(std::fabs(left) + std::fabs(top) + nx * sx + ny * sy < kFarCell)) {
    // Every sample far off the map.
    *occluded = 0;
    *total = on_map_only ? 0 : nx * ny;
    return 3;
  }
  assert(nx >= 1 && ny >= 1 && nx <= kMostSamples && ny <= kMostSamples);
  // The cells a sample can take: from the first sample's without jitter to
  // the last one's with the most (jitter lies in [0, 1), and rounding and
  // truncation keep that order). When they all lie in the rectangle and
  // in the stored cells, every sample compares.
  const KtInt32 x0 = whole(left), x1 = whole(hx + (left + (nx - 1) * sx));
  const KtInt32 y0 = whole(top), y1 = whole(hy + (top + (ny - 1) * sy));
  if (table && x0 >= rect.x0 && x0 >= region->first_column && x0 >= 0 && x1 <= rect.x1 &&
      x1 <= region->last_column && x1 < r && y0 >= rect.y0 && y0 >= region->first_row && y0 >= 0 &&
      y1 <= rect.y1 && y1 <= region->last_row && y1 < r) {
    const KtFloat *jitter = table + next;  // the tail copy saves the wrap
    const ptrdiff_t origin = ptrdiff_t(region->first_row) * width + region->first_column;
    const KtInt32 hits =
        nx == 4 && ny == 4   ? compare_grid<4, 4>(nx, ny, jitter, left, top, sx, sy, hx, hy, region->depths, width,
                                                  origin, depth)
        : nx == 1 && ny == 1 ? compare_grid<1, 1>(nx, ny, jitter, left, top, sx, sy, hx, hy, region->depths, width,
                                                  origin, depth)
                             : compare_grid<0, 0>(nx, ny, jitter, left, top, sx, sy, hx, hy, region->depths, width,
                                                  origin, depth);
    if (c) c->shadow_jitter = (next + KtNat32(nx * ny)) % KV_SI_JITTER_VALUES;
    *occluded = hits;
    *total = nx * ny;
    return 1;
  }
  return sample_each(c, g, rect, left, top, depth, region, occluded, total);
}

// The cells of a footprint; whether it stays inside the face is left
// false (only cube maps ask, through si_get_shadow_region).
[[gnu::always_inline]] inline KvSiShadowRect filter_rect(KtDouble u, KtDouble w, const KtShadowMap *map) noexcept {
  const KtDouble r = map->resolution, x = u * r, y = w * r;
  const KtDouble rx = map->filter_radius[0], ry = map->filter_radius[1];
  KvSiShadowRect rect{};
  rect.x0 = whole(x - rx), rect.x1 = last_cell(x + rx, rect.x0);
  rect.y0 = whole(y - ry), rect.y1 = last_cell(y + ry, rect.y0);
  return rect;
}

[[gnu::always_inline]] inline KtStatus sample_rect(const KvSiShadowRect &rect, KtDouble u, KtDouble w,
                                                  KtDouble depth, const KtShadowMap *map,
                                                  const KiShadowMapRegion *region, KtInt32 *occluded,
                                                  KtInt32 *total) noexcept {
  *occluded = 0;
  if (empty_region(region)) {
    *total = area_total(rect, map);
    return 2;
  }
  const KtInt32 r = map->resolution;
  const KtInt32 wx = whole(map->half_step[0]), wy = whole(map->half_step[1]);
  if (rect.x1 < region->first_column - wx || rect.x0 > region->last_column + wx ||
      rect.y1 < region->first_row - wy || rect.y0 > region->last_row + wy) {
    *total = area_total(rect, map);
    if (rect.x0 >= r || rect.x1 <= 0 || rect.y0 >= r || rect.y1 <= 0) return 2;
    if (rect.x0 < 0 || rect.x1 >= r || rect.y0 < 0 || rect.y1 >= r) return 3;
    return 1;
  }
  KtShadingModuleContext *c = kv_si_context();
  if (c && c->shadow_region_sampler && c->shadow_region_sampler != reinterpret_cast<KtFunc>(&kv_si_sample_shadow_region))
    return reinterpret_cast<KvSiRegionSampler>(c->shadow_region_sampler)(&rect, u * r, w * r, depth, map, region,
                                                                         occluded, total);
  return sample_grid(c, rect, u * r, w * r, depth, map, region, occluded, total);
}

}  // namespace

KvSiShadowRect si_get_shadow_region(KtDouble u, KtDouble w, const KtShadowMap *map) noexcept {
  KvSiShadowRect rect = filter_rect(u, w, map);
  const KtDouble r = map->resolution, x = u * r, y = w * r;
  const KtDouble rx = map->filter_radius[0], ry = map->filter_radius[1];
  const KtDouble hx = map->half_step[0], hy = map->half_step[1];
  rect.inside = x - (hx + rx) > 0 && r > x + (hx + rx) && y - (hy + ry) > 0 && r > y + (hy + ry);
  return rect;
}

KtStatus si_sample_shadow_region(const KvSiShadowRect &rect, KtDouble u, KtDouble w, KtDouble depth,
                                 const KtShadowMap *map, const KiShadowMapRegion *region, KtInt32 *occluded,
                                 KtInt32 *total) noexcept {
  return sample_rect(rect, u, w, depth, map, region, occluded, total);
}

// The sampler reads the table in line, in the same cyclic order.
KtFloat kv_si_next_jitter(KtShadingModuleContext *c) noexcept {
  if (!c) c = kv_si_context();
  if (!c || !c->random_table) return 0.5f;
  seat_jitter(c);
  const KtFloat j = c->random_table[c->shadow_jitter];
  c->shadow_jitter = (c->shadow_jitter + 1) % KV_SI_JITTER_VALUES;
  return j;
}

void kv_si_unseat_jitter(KtShadingModuleContext *c) noexcept {
  if (c) std::memset(c->shadow_jitter_pixel, 0xFF, sizeof c->shadow_jitter_pixel);  // no pixel's words
}

extern "C" {

KtStatus kv_si_sample_shadow_region(const KvSiShadowRect *rect, KtDouble x, KtDouble y, KtDouble depth,
                                    const KtShadowMap *map, const KiShadowMapRegion *region, KtInt32 *occluded,
                                    KtInt32 *total) noexcept {
  return sample_grid(kv_si_context(), *rect, x, y, depth, map, region, occluded, total);
}

KtStatus KiLightShadowMapSetSampling(KtShadowMap *map, KtFloat bias, KtInt32 samples, KtFloat size_factor,
                                     KtFloat tolerance) noexcept {
  if (!map) return KI_STATUS_OK;
  map->size_factor = size_factor;
  map->samples = samples;
  map->bias = bias;
  const KtDouble s = 1.0 - KtDouble(tolerance);
  const KtFloat t = !(s > 0) ? 0.0f : s < 1 ? KtFloat(s) : 1.0f;
  map->tolerance_factor = t;
  map->squared_tolerance_factor = t * t;
  // Footprint scale: below 1 (or NaN) is 1, and a finite ceiling keeps
  // the grid sizes integers.
  const KtFloat k = !(size_factor >= 1) ? 1.0f : std::min(size_factor, kLargestSizeFactor);
  KtInt32 least = 1, most = 1;
  if (KtNat32(samples) > 1) least = KtInt32(std::min<KtNat32>(KtNat32(samples), kMostSamples)), most = kMostSamples;
  const KtFloat radius = KtFloat(map->resolution) * (1.0f / 256.0f) * k;
  map->filter_radius[0] = map->filter_radius[1] = radius;
  KtInt32 nx, ny;
  if (KtDouble(most) > std::trunc(4.0 * KtDouble(radius) * radius)) {
    nx = ny = KtInt32(std::clamp<KtDouble>(std::trunc(2.0 * radius + 0.5), least, most));
  } else {
    ny = KtInt32(std::clamp<KtDouble>(std::trunc(std::sqrt(KtDouble(most)) + 0.5), least, most));
    nx = KtInt32(std::clamp<KtDouble>(std::trunc(KtDouble(most) / ny + 0.5), least, most));
  }
  map->sample_columns = nx, map->sample_rows = ny;
  map->step[0] = KtFloat(2.0 * radius / nx), map->step[1] = KtFloat(2.0 * radius / ny);
  map->half_step[0] = map->step[0] * 0.5f, map->half_step[1] = map->step[1] * 0.5f;
  return KI_STATUS_OK;
}

KtFloat KiLightSampleShadow(KtDouble u, KtDouble w, KtDouble depth, const KtShadowMap *map,
                            const KiShadowMapRegion *region) noexcept {
  if (!map || !region) return 1.0f;
  const KvSiShadowRect rect = filter_rect(u, w, map);
  KtInt32 occluded = 0, total = 0;
  sample_rect(rect, u, w, depth, map, region, &occluded, &total);
  return total > 0 ? KtFloat(1.0 - KtDouble(occluded) / total) : 1.0f;
}

KtInt32 KiLightGetShadowDistance(KtDouble u, KtDouble w, KtDouble radius, const KtShadowMap *map,
                                 const KiShadowMapRegion *region, KtDouble depth, KtDouble *found) noexcept {
  if (!map || !region || !found) return 0;
  if (region->first_column == region->last_column || region->first_row == region->last_row) return 0;
  const KtDouble r = map->resolution, x = u * r, y = w * r, n = radius * r;
  const KtInt32 x0 = whole(x - n), x1 = last_cell(x + n, x0), y0 = whole(y - n), y1 = last_cell(y + n, y0);
  if (x1 < region->first_column || x0 > region->last_column || y1 < region->first_row || y0 > region->last_row)
    return 0;
  const KtInt32 width = region->last_column - region->first_column + 1;
  auto stored = [&](KtInt32 cx, KtInt32 cy, KtDouble *d) {
    if (cx < region->first_column || cx > region->last_column || cy < region->first_row || cy > region->last_row)
      return false;
    *d = region->depths[size_t(cy - region->first_row) * size_t(width) + size_t(cx - region->first_column)];
    return true;
  };
  const KtInt32 cx = whole(x), cy = whole(y);
  KtDouble d = KI_SHADOW_MAP_EMPTY_DEPTH;
  stored(cx, cy, &d);
  *found = d;
  if (d < depth) return 1;
  auto visit = [&](KtInt32 px, KtInt32 py) {
    KtDouble v;
    if (!stored(px, py, &v) || !(v < depth)) return false;
    *found = v;
    return true;
  };
  const KtInt32 rings = whole(n) - 1;
  for (KtInt32 j = 1; j <= rings; ++j) {
    for (KtInt32 px = cx - j; px <= cx + j; ++px)
      if (visit(px, cy - j)) return 1;
    for (KtInt32 py = cy - j; py <= cy + j; ++py)
      if (visit(cx + j + 1, py)) return 1;
    for (KtInt32 px = cx + j + 1; px >= cx - j + 1; --px)
      if (visit(px, cy + j + 1)) return 1;
    for (KtInt32 py = cy + j + 1; py >= cy - j + 1; --py)
      if (visit(cx - j, py)) return 1;
  }
  return 0;
}

}  // extern "C"
