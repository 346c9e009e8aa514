/*
** KcBuffer: the sample buffer of the progressive ray tracer, the image
** rectangle cut into regions of the strip height, one per strip.
**
** GetBufferRegion runs under the buffer's lock (its caller holds the
** renderer's lock first). Accumulate merges the spill rows of nearby
** regions in the pass set-up, before any strip of the pass samples, so
** the regions themselves need no lock. KcBlockCache, the record blocks a
** renderer keeps between renders, takes its own lock, never another.
*/
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "ki/memory.h"
#include "render/progressive/sampling/progressive_buffer.h"
#include "ki/status.h"

KcBuffer::KcBuffer(const KcRect2d &rect, unsigned stripHeight, KcFilter *filter, int filtered, int pixelCentres,
                   unsigned short minSamples, unsigned short maxSamples, KcAdaptiveAAController *controller,
                   int adaptive, KcSampler *sampler, int xBorder, int yBorder)
    : m_rect(rect),
      m_region_height(std::clamp(stripHeight, 4u, 64u)),
      m_filtered(filtered),
      m_filter_radius(filter ? filter->GetRadius() : 0.0f) {
  m_lock = KiThreadLockCreate();
  if (!m_lock) throw std::bad_alloc();
  const int rows = rect.Height();
  const unsigned count = rows > 0 ? (static_cast<unsigned>(rows) + m_region_height - 1) / m_region_height : 0;
  std::unique_ptr<KcBufferRegion *[]> regions(new KcBufferRegion *[count]());
  try {
    for (unsigned k = 0; k < count; ++k) {
      const int y0 = rect.y0 + static_cast<int>(k * m_region_height);
      const KcRect2d band{rect.x0, y0, rect.x1, std::min(y0 + static_cast<int>(m_region_height) - 1, rect.y1)};
      regions[k] = new KcBufferRegion(band, filter, filtered, pixelCentres, minSamples, maxSamples, controller,
                                      adaptive, sampler, xBorder, yBorder);
    }
  } catch (...) {
    for (unsigned k = 0; k < count; ++k) delete regions[k];
    KiThreadLockDestroy(m_lock);
    throw;
  }
  m_regions = regions.release();
  m_count = count;
}

KcBuffer::~KcBuffer() {
  for (unsigned k = 0; k < m_count; ++k) delete m_regions[k];
  delete[] m_regions;
  KiThreadLockDestroy(m_lock);
}

namespace {
thread_local int t_buffer_locks = 0;  // buffer locks the calling thread holds
}  // namespace

bool KcBuffer::HeldByThisThread() { return t_buffer_locks > 0; }

KtStatus KcBuffer::Lock() {
  KtStatus status = KI_STATUS_OK;
  KiThreadDebugLock(m_lock, &status);
  if (!status) ++t_buffer_locks;
  return status ? KI_STATUS_FAIL : KI_STATUS_OK;
}

KtStatus KcBuffer::UnLock() {
  KtStatus status = KI_STATUS_OK;
  --t_buffer_locks;
  KiThreadDebugUnlock(m_lock, &status);
  return status ? KI_STATUS_FAIL : KI_STATUS_OK;
}

KcBufferRegion *KcBuffer::GetBufferRegion(const KcRect2d &rect) {
  if (Lock()) return nullptr;
  KcBufferRegion *found = nullptr;
  const float at = std::max(0.0f, static_cast<float>(rect.y0 - m_rect.y0) / static_cast<float>(m_region_height));
  const unsigned k = static_cast<unsigned>(at);
  if (k < m_count && m_regions[k]->GetRect() == rect) found = m_regions[k];
  UnLock();
  return found;
}

void KcBuffer::Accumulate() {
  if (!m_filtered || m_count == 0) return;
  const float reach = std::ceil(2.0f * m_filter_radius);
  unsigned k = reach > 0.0f ? static_cast<unsigned>(std::ceil(static_cast<float>(m_region_height) / reach)) : 0u;
  // Short regions under a wide filter: the spill rows cross more regions
  // than that, and every region they cross must merge them.
  const unsigned spill = m_regions[0]->GetSpillRowCount();
  k = std::max(k, (spill + m_region_height - 1) / m_region_height);
  for (unsigned i = 0; i < m_count; ++i) {
    const unsigned first = i > k ? i - k : 0, last = std::min(i + k, m_count - 1);
    for (unsigned n = first; n <= last; ++n) m_regions[i]->Accumulate(*m_regions[n]);
  }
}

void *KcBlockCache::Take(size_t bytes, size_t *capacity) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    Kept **best = nullptr;
    for (Kept **at = &m_kept; *at; at = &(*at)->next)
      if ((*at)->bytes >= bytes && (*at)->bytes / 2 <= bytes && (!best || (*at)->bytes < (*best)->bytes)) best = at;
    if (best) {
      Kept *found = *best;
      *best = found->next;
      *capacity = found->bytes;
      return found;
    }
  }
  *capacity = bytes;
  return KiAllocate(bytes);
}

void KcBlockCache::Give(void *block, size_t bytes) {
  if (!block) return;
  if (bytes < sizeof(Kept)) {
    KiDeallocate(block);
    return;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  m_kept = new (block) Kept{m_kept, bytes};
}

void KcBlockCache::Clear() {
  Kept *kept = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    kept = m_kept;
    m_kept = nullptr;
  }
  while (kept) {
    Kept *next = kept->next;
    KiDeallocate(kept);
    kept = next;
  }
}
