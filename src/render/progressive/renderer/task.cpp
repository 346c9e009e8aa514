/*
** Tasks and the task list of the progressive ray tracer. A task is the
** band of the image that one farmed window covers, cut into strips of the
** strip height; it persists from pass to pass, found again by its exact
** rectangle, and owns its strips. The list is touched only under the
** renderer's lock or between passes.
*/
#include <new>

#include "ki/memory.h"
#include "render/progressive/renderer/progressive_renderer.h"
#include "ki/status.h"

// Splits a window into strips and passes each request on to them in order, adding up their counts
// or stopping at the first that fails or is unfinished. Rounding up gives 100 rows at height 16
// seven strips, the last with 4 rows. Strip ids come from the caller's counter, which runs on from
// task to task. The list owns the tasks added to it and deletes them in Clear, and it takes no
// lock itself.
KcTask::KcTask(unsigned &stripCounter, const KcRect2d &window, const KcRendererData &data, unsigned stripHeight)
    : m_rect(window), m_image_rect(data.rect) {
  const unsigned h = stripHeight ? stripHeight : 1;
  const unsigned rows = window.Height() > 0 ? static_cast<unsigned>(window.Height()) : 0;
  const unsigned n = (rows + h - 1) / h;
  m_strips = new KcStrip *[n]();
  try {
    for (unsigned k = 0; k < n; ++k) {
      const int y0 = window.y0 + static_cast<int>(k * h);
      const KcRect2d r{window.x0, y0, window.x1, std::min(y0 + static_cast<int>(h) - 1, window.y1)};
      m_strips[k] = new KcStrip(stripCounter, r, data);
      ++stripCounter;
      // Counts only finished strips, so the handler below deletes just those. It has to clean up
      // itself, because no destructor runs for a constructor that throws.
      m_count = k + 1;
    }
  } catch (...) {
    for (unsigned k = 0; k < m_count; ++k) delete m_strips[k];
    delete[] m_strips;
    throw;
  }
}

KcTask::~KcTask() {
  for (unsigned k = 0; k < m_count; ++k) delete m_strips[k];
  delete[] m_strips;
}

unsigned KcTask::GetSampleCount() const {
  unsigned n = 0;
  for (unsigned k = 0; k < m_count; ++k) n += m_strips[k]->GetSampleCount();
  return n;
}
unsigned KcTask::GetTotalSampleCount() const {
  unsigned n = 0;
  for (unsigned k = 0; k < m_count; ++k) n += m_strips[k]->GetTotalSampleCount();
  return n;
}
// Counts the strips' own pixels, without the borders their regions may have.
unsigned KcTask::GetTotalPixelCount() const {
  unsigned n = 0;
  for (unsigned k = 0; k < m_count; ++k) n += m_strips[k]->GetPixelCount();
  return n;
}
void KcTask::SetWorkLoadRatio(float r) {
  for (unsigned k = 0; k < m_count; ++k) m_strips[k]->SetWorkLoadRatio(r);
}
void KcTask::Output(KtImage *image, unsigned pixelSkip) {
  for (unsigned k = 0; k < m_count; ++k) m_strips[k]->ProgressiveOutput(image, pixelSkip);
}
// Strips after the first non-zero status are not rendered in this pass.
KtStatus KcTask::Render(const KcRenderParams &params) {
  for (unsigned k = 0; k < m_count; ++k)
    if (const KtStatus s = m_strips[k]->Render(params)) return s;
  return KI_STATUS_OK;
}
int KcTask::HasFinished() const {
  for (unsigned k = 0; k < m_count; ++k)
    if (!m_strips[k]->HasFinished()) return 0;
  return 1;
}
void KcTask::SetCamera(KcCamera *camera) {
  for (unsigned k = 0; k < m_count; ++k) m_strips[k]->SetCamera(camera);
}

// The list owns the task only when this returns OK; otherwise it stays with the caller.
KtStatus KcTaskList::Add(KcTask *task) {
  if (!task) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (m_count >= m_capacity) Realloc();
  if (m_count >= m_capacity) return KI_STATUS_ERROR_INVALID;
  m_items[m_count++] = task;
  return KI_STATUS_OK;
}

void KcTaskList::Realloc() {
  const unsigned capacity = m_capacity ? 2 * m_capacity : 4;
  // Allocated before the old array is freed, so a throw leaves the list as it was. The tasks
  // themselves don't move, and pointers from Find stay valid.
  auto **items = new KcTask *[capacity]();
  for (unsigned i = 0; i < m_count; ++i) items[i] = m_items[i];
  delete[] m_items;
  m_items = items, m_capacity = capacity;
}

// Scans the whole list even after a match, since a task that overlaps the rectangle without
// equalling it voids the result and sets overlap. Two equal tasks also give null, with overlap 0.
// Edges are inclusive: rows 0 to 15 and 16 to 31 do not overlap.
KcTask *KcTaskList::Find(const KcRect2d &rect, int &overlap) const {
  overlap = 0;
  KcTask *found = nullptr;
  bool twice = false;
  for (unsigned i = 0; i < m_count; ++i) {
    const KcRect2d &t = m_items[i]->GetRect();
    if (t == rect) {
      twice = found != nullptr;
      found = m_items[i];
    } else if (t.y0 <= rect.y1 && t.x0 <= rect.x1 && t.y1 >= rect.y0 && t.x1 >= rect.x0) {
      overlap = 1;
      return nullptr;
    }
  }
  return twice ? nullptr : found;
}

void KcTaskList::Clear() {
  for (unsigned i = 0; i < m_count; ++i) delete m_items[i];
  delete[] m_items;
  // Leaves an empty list that can be filled again, starting from a capacity of 4.
  m_items = nullptr, m_count = 0, m_capacity = 0;
}
