/*
** KcBufferRegion: the per-pixel state of one strip's rows: weighted colour
** sums, weights, running means, count, rotation and pattern, the running
** statistics of the anti-aliasing controller, and the spill rows in which
** filtered contributions to the neighbouring regions' rows wait.
**
** Workload: AddSample runs once per traced sample and splats it into up
** to (2r + 1)^2 neighbours. Arrays are allocated at the strip's first
** sampling pass and survive across passes; their rows are set up (zeroed,
** rotations and patterns drawn in record order) when first reached, so a
** coarse first pass pays only for the rows it samples. A region is
** written only by its own strip's thread and read by the pass set-up;
** nothing here locks.
**
** Records are indexed region-relative, (i, j) = (x - x0, y - y0), with
** i in [-x border, width + x border) and j in [-y border, rows + y border).
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "render/progressive/sampling/progressive_buffer.h"
#include "render/progressive/sampling/progressive_sampler.h"
#include "ki/status.h"

namespace {

// Weight totals this close to zero count as none. Tests against it take the absolute value,
// because the Mitchell filter has negative lobes and weights can cancel or sum below zero.
constexpr float kTinyWeight = 1e-4f;

// Rows of spill kept on each side. A radius of 2.83 gives ceil(5.16) = 6; without a filter the
// radius is 0, the result is not positive and no rows are kept.
unsigned SpillRows(float radius) {
  const float rows = std::ceil(2.0f * radius - 0.5f);
  return rows > 0.0f ? static_cast<unsigned>(rows) : 0u;
}

}  // namespace

// Allocates nothing. Negative borders count as zero, and the stride includes both side borders: a
// width of 32 with an x border of 2 gives 36 records per row.
KcBufferRegion::KcBufferRegion(const KcRect2d &rect, KcFilter *filter, int filtered, int, unsigned short minSamples,
                               unsigned short maxSamples, KcAdaptiveAAController *controller, int, KcSampler *sampler,
                               int xBorder, int yBorder)
    : m_rect(rect),
      m_width(rect.Width()),
      m_rows(rect.Height()),
      m_filtered(filtered),
      m_filter(filter),
      m_spill_rows(SpillRows(filter ? filter->GetRadius() : 0.0f)),
      m_filter_radius(filter ? filter->GetRadius() : 0.0f),
      m_min_samples(minSamples),
      m_max_samples(maxSamples),
      m_controller(controller),
      m_bordered(xBorder > 0 || yBorder > 0),
      m_x_border(std::max(xBorder, 0)),
      m_y_border(std::max(yBorder, 0)),
      m_row_stride(rect.Width() + 2 * std::max(xBorder, 0)),
      m_sampler(sampler) {}

size_t KcBufferRegion::Records() const {
  return static_cast<size_t>(m_row_stride) * static_cast<size_t>(m_rows + 2 * m_y_border);
}

size_t KcBufferRegion::SpillRecords() const { return static_cast<size_t>(m_spill_rows) * static_cast<size_t>(m_width); }

// Through the cache, the block may be larger than asked for and still hold old contents. The
// capacity goes back through bytes and must be kept, since Free hands it to Give; only the
// requested part is zeroed.
template <typename T>
T *KcBufferRegion::Allocate(size_t count, bool zeroed, size_t *bytes) {
  const size_t need = count * sizeof(T);
  *bytes = need;
  auto *block = static_cast<T *>(m_cache ? m_cache->Take(need, bytes) : KiAllocate(need));
  if (block && zeroed) std::memset(static_cast<void *>(block), 0, need);
  return block;
}

// Clearing the pointer and size makes a second call harmless, so the destructor can run after an
// earlier explicit free.
template <typename T>
void KcBufferRegion::Free(T *&block, size_t *bytes) {
  if (block && m_cache) m_cache->Give(block, *bytes);
  else if (block) KiDeallocate(block);
  block = nullptr;
  *bytes = 0;
}

KcBufferRegion::~KcBufferRegion() {
  FreeAntiAliasingData();
  FreePixelData();
}

// Spill rows have no side borders, so their stride is the plain width. A position outside them
// yields null, which callers take as nothing to read or write.
KcSpillRecord *KcBufferRegion::Spill(KcSpillRecord *rows, int row, int i) const {
  if (!rows || row < 0 || row >= static_cast<int>(m_spill_rows) || i < 0 || i >= m_rect.Width()) return nullptr;
  return rows + static_cast<long>(row) * m_rect.Width() + i;
}

// Sets up every row up to the given one, counted from the top border row. Rows are never skipped,
// even if only a later one is wanted, because the random draws run on from row to row.
void KcBufferRegion::Prepare(int row) const {
  const int last = std::min(row, m_rows + 2 * m_y_border - 1);
  if (m_pixels) {
    // The same rectangle gets the same rotations and patterns in every render.
    for (; m_pixels_ready <= last; ++m_pixels_ready) {
      KcPixelRecord *p = m_pixels + static_cast<long>(m_pixels_ready) * m_row_stride;
      const int y = m_rect.y0 + m_pixels_ready - m_y_border;
      for (int i = -m_x_border; i < m_width + m_x_border; ++i, ++p) {
        // The draw order is part of the result: rotation first, then the sampler receives the same
        // generator. Border records draw too, so another border width changes the values of the
        // inner pixels.
        const KtNat32 rotation = static_cast<KtNat32>(m_pattern_rng.u24() * 65535.0f);
        const KtNat32 pattern = m_sampler ? m_sampler->GetPatternIndex(m_rect.x0 + i, y, m_pattern_rng) : 0u;
        *p = KcPixelRecord{};
        // Must follow the reset of the record, which would otherwise wipe the rotation and
        // pattern.
        p->packed = (rotation << KC_PIXEL_ROTATION_SHIFT) | ((pattern & KC_PIXEL_PATTERN_MASK) << KC_PIXEL_PATTERN_SHIFT);
      }
    }
  }
  // These records need only zeroes, so all missing rows are cleared in one go: with 4 ready and
  // last = 9, six rows.
  if (m_aa && m_aa_ready <= last) {
    std::memset(static_cast<void *>(m_aa + static_cast<long>(m_aa_ready) * m_row_stride), 0,
                static_cast<size_t>(last + 1 - m_aa_ready) * m_row_stride * sizeof(KcAntiAliasingRecord));
    m_aa_ready = last + 1;
  }
  // The first row that either array still lacks. An array that is not allocated stands at kNone
  // and so does not hold the minimum down.
  m_pending = std::min(m_pixels_ready, m_aa_ready);
}

// Can be called again at any time: existing arrays are kept. After a failure the blocks already
// obtained stay with the region, and a later call asks only for the missing ones.
KtStatus KcBufferRegion::AllocatePixelData() {
  if (!m_pixels) {
    // Left unzeroed because Prepare writes every record before use. The spill rows below have no
    // such step and must start at zero, as contributions are added straight into them.
    m_pixels = Allocate<KcPixelRecord>(Records(), false, &m_pixels_bytes);
    if (!m_pixels) return KI_STATUS_NO_MEMORY;
    // Reseeding from the rectangle goes together with restarting at row 0; one without the other
    // would give the pixels different patterns after a reallocation.
    m_pattern_rng = KcRng(m_rect, 0);
    m_pixels_ready = 0;
    m_pending = std::min(m_pixels_ready, m_aa_ready);
  }
  // A bordered region keeps its outside contributions in its own border records, so it needs no
  // spill rows.
  if (m_filtered && !m_bordered && m_spill_rows > 0) {
    if (!m_spill_above && !(m_spill_above = Allocate<KcSpillRecord>(SpillRecords(), true, &m_spill_above_bytes)))
      return KI_STATUS_NO_MEMORY;
    if (!m_spill_below && !(m_spill_below = Allocate<KcSpillRecord>(SpillRecords(), true, &m_spill_below_bytes)))
      return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus KcBufferRegion::AllocateAntiAliasingData() {
  if (m_aa) return KI_STATUS_OK;
  m_aa = Allocate<KcAntiAliasingRecord>(Records(), false, &m_aa_bytes);
  if (!m_aa) return KI_STATUS_NO_MEMORY;
  // Starts at row 0 even when the pixel rows are further on. With 10 pixel rows ready, Prepare(3)
  // then clears statistics rows 0 to 3 and leaves the pixels alone.
  m_aa_ready = 0;
  m_pending = std::min(m_pixels_ready, m_aa_ready);
  return KI_STATUS_OK;
}

// Spill not yet merged by the neighbours is lost here.
void KcBufferRegion::FreePixelData() {
  Free(m_pixels, &m_pixels_bytes);
  Free(m_spill_above, &m_spill_above_bytes);
  Free(m_spill_below, &m_spill_below_bytes);
  m_pixels_ready = kNone;
  m_pending = m_aa_ready;
}

void KcBufferRegion::FreeAntiAliasingData() {
  Free(m_aa, &m_aa_bytes);
  m_aa_ready = kNone;
  m_pending = m_pixels_ready;
}

// Spreads a sample at region-relative (sx, sy) over the square around it, leaving out its own
// pixel (i, j). With r = 1.5 and sx = 10.2 the columns are 8 to 11; corners beyond the radius get
// weight 0 from the filter.
void KcBufferRegion::UpdateFiltered(int i, int j, float sx, float sy, float *colour, float alpha, float g, float w) {
  const float r = m_filter_radius;
  // Columns are always cut at the side borders, since no spill exists sideways. Rows are cut only
  // in a bordered region; otherwise UpdatePixel sends them to the spill rows.
  const int c0 = std::max(static_cast<int>(std::floor(sx - r)), -m_x_border);
  const int c1 = std::min(static_cast<int>(std::floor(sx + r)), m_x_border + m_rect.x1 - m_rect.x0);
  int r0 = static_cast<int>(std::floor(sy - r)), r1 = static_cast<int>(std::floor(sy + r));
  if (m_bordered) {
    r0 = std::max(r0, -m_y_border);
    r1 = std::min(r1, m_y_border + m_rect.y1 - m_rect.y0);
  }
  for (int tj = r0; tj <= r1; ++tj)
    for (int ti = c0; ti <= c1; ++ti)
      if (ti != i || tj != j) UpdatePixel(i, j, ti, tj, sx, sy, colour, alpha, g, w);
}

void KcBufferRegion::UpdatePixel(int, int, int ti, int tj, float sx, float sy, float *colour, float alpha, float g,
                                 float w) {
  if (!m_filter || !m_pixels) return;
  // The weight is measured from the target pixel's centre, hence the half.
  const float v = m_filter->Eval(static_cast<float>(ti) + 0.5f, static_cast<float>(tj) + 0.5f, sx, sy, w);
  const int rows = m_rect.Height();
  KcSpillRecord *spill = nullptr;
  if (tj < -m_y_border) {
    // Row 0 is the farthest from the region: with 6 spill rows, tj = -1 lands in row 5 and tj = -6
    // in row 0. Below the region the order is reversed, row 0 being the nearest.
    spill = Spill(m_spill_above, tj + static_cast<int>(m_spill_rows), ti);
  } else if (tj < rows + m_y_border) {
    const long k = Index(ti, tj);
    if (k < 0) return;
    // The row must be set up before it is written; a later set-up would erase the contribution.
    Touch(tj);
    KcPixelRecord &p = m_pixels[k];
    UpdateStatistics(p, m_aa ? m_aa + k : nullptr, colour, v, alpha, g);
    p.w1 += v;
    return;
  } else {
    spill = Spill(m_spill_below, tj - rows, ti);
  }
  if (!spill) return;  // farther than the spill rows reach
  // Spill carries only sums and weight, so contributions that cross regions never enter the
  // receiving pixel's running statistics.
  for (int c = 0; c < 3; ++c) spill->sum[c] += v * colour[c];
  spill->weight += v;
}

// Moves the other region's spill for these rows into this one and zeroes it, so the next pass
// cannot add it twice. Without pixel data here, the spill stays where it is.
void KcBufferRegion::Accumulate(KcBufferRegion &other) {
  if (&other == this || !m_filtered || !m_pixels) return;
  const int s = static_cast<int>(other.m_spill_rows);
  const int width = std::min(m_rect.Width(), other.m_rect.Width());
  auto merge = [&](KcSpillRecord *rows, int y, int row) {
    Touch(y - m_rect.y0);
    KcPixelRecord *line = m_pixels + Index(0, y - m_rect.y0);
    for (int x = 0; x < width; ++x) {
      KcSpillRecord *from = other.Spill(rows, row, x);
      if (!from) return;
      for (int c = 0; c < 3; ++c) line[x].sum[c] += from->sum[c];
      line[x].w1 += from->weight;
      *from = KcSpillRecord{};
    }
  };
  if (other.m_rect.y0 > m_rect.y0 && other.m_spill_above) {
    // The other region lies below. With its y0 = 32 and s = 6, first is 26: a region of rows 28 to
    // 31 takes spill rows 2 to 5, and one of rows 24 to 27 takes rows 0 and 1.
    const int first = other.m_rect.y0 - s;
    for (int y = std::max(m_rect.y0, first); y <= m_rect.y1; ++y) merge(other.m_spill_above, y, y - first);
  } else if (other.m_rect.y1 < m_rect.y0 && other.m_spill_below) {
    // The other region lies above. With its y1 = 15 and s = 6, image rows 16 to 21 take spill rows
    // 0 to 5.
    for (int y = m_rect.y0; y <= std::min(m_rect.y1, other.m_rect.y1 + s); ++y)
      merge(other.m_spill_below, y, y - other.m_rect.y1 - 1);
  }
}

namespace {

// A pixel's mean colour, never negative.
void MeanColour(const KcPixelRecord &p, float *rgb) {
  const float w = p.w0 + p.w1;
  const float inv = std::fabs(w) > kTinyWeight ? 1.0f / w : 0.0f;
  for (int c = 0; c < 3; ++c) rgb[c] = std::max(0.0f, inv * p.sum[c]);
}

}  // namespace

void KcBufferRegion::GetColour(int x, int y, float *rgb) const {
  const KcPixelRecord *p = Pixel(x, y);
  if (!p) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    return;
  }
  MeanColour(*p, rgb);
}

// Leaves rgba alone when there is no record, and some kinds write no colour, so the caller must
// fill it beforehand, as GetOutputRow does.
void KcBufferRegion::GetOutputData(int x, int y, unsigned kind, float *rgba) const {
  const KcPixelRecord *p = Pixel(x, y);
  if (!p) return;
  rgba[3] = std::max(0.0f, p->alpha_mean);
  if (kind == 0) MeanColour(*p, rgba);  // the usual case: no second look-up
  else GetDisplayData(x, y, kind, rgba);
}

// Writes four floats per visited pixel, packed without gaps: a width of 10 with step 4 visits
// offsets 0, 4 and 8 and fills 12 floats. A step below 1 counts as 1.
void KcBufferRegion::GetOutputRow(int y, int step, unsigned kind, float *rgba) const {
  const int s = std::max(step, 1);
  const KcPixelRecord *row = kind == 0 ? Row(y) : nullptr;
  for (int x = m_rect.x0; x <= m_rect.x1; x += s, rgba += 4) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
    if (!row) {
      GetOutputData(x, y, kind, rgba);
      continue;
    }
    const KcPixelRecord &p = row[x - m_rect.x0];
    rgba[3] = std::max(0.0f, p.alpha_mean);
    MeanColour(p, rgba);
  }
}

// Returns the undivided sums with their weight, so that a caller can pool several pixels and
// divide once, as the controller's pattern term does.
void KcBufferRegion::GetColour(int x, int y, float *rgb, float &weight) const {
  rgb[0] = rgb[1] = rgb[2] = weight = 0.0f;
  const bool inside = x >= m_rect.x0 && x <= m_rect.x1 && y >= m_rect.y0 && y <= m_rect.y1;
  const KcPixelRecord *p = (inside || m_bordered) ? Pixel(x, y) : nullptr;
  if (p) {
    for (int c = 0; c < 3; ++c) rgb[c] = p->sum[c];
    weight = p->w0 + p->w1;
    return;
  }
  if (inside || !m_filtered || m_bordered) return;
  // Spill has no columns beyond the region, so a position off the side reads the nearest edge
  // column.
  const int i = std::clamp(x - m_rect.x0, 0, m_rect.Width() - 1);
  const KcSpillRecord *s = nullptr;
  if (y < m_rect.y0)
    s = Spill(m_spill_above, y - m_rect.y0 + static_cast<int>(m_spill_rows), i);
  else if (y > m_rect.y1)
    s = Spill(m_spill_below, y - m_rect.y1 - 1, i);
  if (!s) return;
  for (int c = 0; c < 3; ++c) rgb[c] = s->sum[c];
  weight = s->weight;
}

// Needs a controller. Missing statistics are passed as zeroes, which the sub-pixel terms read as
// perfect agreement. In m2, slots 0 to 2 are colour, 3 geometric and 4 alpha.
int KcBufferRegion::NeedsMore(int x, int y, const KcPixelRecord &p, unsigned short count) const {
  const KcAntiAliasingRecord none = {};
  const KcAntiAliasingRecord *s = Statistics(x, y);
  if (!s) s = &none;
  return m_controller->NeedsMoreSamples(this, x - m_rect.x0, y - m_rect.y0, count, p.w0, p.w1, p.sum, s->m2,
                                        p.alpha_mean, s->m2[4], p.geometric_mean, s->m2[3]);
}

namespace {

// sqrt(|M2 / (W0 n)|) / |mean|: a running deviation relative to its mean.
float RelativeError(float m2, float w0, unsigned count, float mean) {
  // For m2 = 0.08, w0 = 1, count = 8 and mean = 0.5: sqrt(0.01) / 0.5 = 0.2. A vanishing weight or
  // mean gives 0 instead of a division by almost nothing.
  const float n = w0 * static_cast<float>(count);
  const float s = std::fabs(n) < kTinyWeight ? 0.0f : 1.0f / n;
  return std::fabs(mean) < 1e-6f ? 0.0f : std::sqrt(std::fabs(s * m2)) / std::fabs(mean);
}

}  // namespace

void KcBufferRegion::GetDisplayData(int x, int y, unsigned kind, float *rgb) const {
  const KcPixelRecord *p = Pixel(x, y);
  if (!p) return;
  const KcAntiAliasingRecord *s = Statistics(x, y);
  const unsigned count = p->packed & KC_PIXEL_COUNT_MASK;
  switch (kind) {
    case 0: GetColour(x, y, rgb); break;
    case 1: {
      // With limits 4 and 19, a count of 12 shows as 8 / 16 = 0.5. The added 1 keeps the divisor
      // from being zero when both limits are equal.
      const float v = count > m_min_samples ? static_cast<float>(count - m_min_samples) : 0.0f;
      rgb[0] = rgb[1] = rgb[2] = v / static_cast<float>(m_max_samples + 1 - m_min_samples);
      break;
    }
    case 2:
    case 3: {
      if (!s) break;
      const float w = p->w0 + p->w1;
      for (int c = 0; c < 3; ++c) {
        const float mean = std::fabs(w) < kTinyWeight ? 0.0f : p->sum[c] / w;
        rgb[c] = RelativeError(s->m2[c], p->w0, count, mean);
      }
      if (kind == 3) rgb[0] = rgb[1] = rgb[2] = std::max({rgb[0], rgb[1], rgb[2]});
      break;
    }
    case 4: rgb[0] = rgb[1] = rgb[2] = std::max(0.0f, p->alpha_mean); break;
    case 6:
      if (s) rgb[0] = rgb[1] = rgb[2] = RelativeError(s->m2[3], p->w0, count, p->geometric_mean);
      break;
    case 7:
      if (s && m_controller)
        m_controller->GetPixelQuality(this, x - m_rect.x0, y - m_rect.y0, static_cast<unsigned short>(count), p->w0,
                                      p->w1, p->sum, s->m2, p->alpha_mean, s->m2[4], p->geometric_mean, s->m2[3], rgb);
      break;
    case 8:
      // Takes image coordinates, unlike the quality call above, which takes region-relative ones.
      if (m_controller) rgb[0] = rgb[1] = rgb[2] = m_controller->GetImportance(x, y);
      break;
    default: break;  // 5 and unknown kinds write nothing
  }
}
