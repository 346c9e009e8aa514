/*
** The progressive ray tracer: one renderer per module record, initialised
** from an options record for each render, then driven pass by pass. Every
** farmed job calls Render on its worker; the first of a pass sets the
** pass up (camera, spill-row merge) under the renderer's lock, and each
** job finds the task of its window under the same lock, then renders the
** task's strips without it. Everything else (PostRender, HasFinished, the
** backing store, Terminate) runs on the controlling thread between passes.
** Lock order: the renderer's, then the buffer's (taken inside region
** look-up and the merge). The record blocks of the last render stay with
** the renderer for the next one (about 70 bytes a pixel at most); what
** the next leaves unused goes at its end.
*/
#include <algorithm>
#include <cassert>
#include <cmath>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/multi_thread.h"
#include "ki/multi_thread_ids.h"
#include "ki/progressive_ids.h"
#include "render/progressive/renderer/progressive_renderer.h"
#include "ki/status.h"
#include "render/progressive/module/progressive_private.h"
#include "system/kit/cells.h"

namespace {

// Initialise clamps the requested strip height to this range and lowers it again, though not below
// the minimum, when the image has too few rows for the threads.
constexpr unsigned kMinStripHeight = 4, kMaxStripHeight = 64;
constexpr unsigned kMaxSamples = 256;
constexpr float kMinFilterWidth = 0.7f, kMaxFilterWidth = 4.0f;

// The renderer lock held by this thread: the buffer's may be taken inside
// it, never the other way round.
thread_local int t_renderer_locks = 0;

}  // namespace

// The lock handle may be null. Lock and UnLock then do nothing and report success, so their
// callers need no test of their own.
KcRenderer::KcRenderer() : m_lock(KiThreadLockCreate()) {}

// Terminate needs to come before the lock goes: it restores the saved control settings and frees
// what the last render left.
KcRenderer::~KcRenderer() {
  Terminate();
  if (m_lock) KiThreadLockDestroy(m_lock);
}

// The per-thread count rises only when the lock was really taken, so a failed call must not be
// paired with UnLock. GetTask and InitOnce both return at once on failure.
KtStatus KcRenderer::Lock() {
  assert(!KcBuffer::HeldByThisThread() && "lock order: the renderer's lock, then the buffer's");
  if (!m_lock) return KI_STATUS_OK;
  KtStatus s = 0;
  KiThreadDebugLock(m_lock, &s);
  if (!s) ++t_renderer_locks;
  return s ? KI_STATUS_FAIL : KI_STATUS_OK;
}

KtStatus KcRenderer::UnLock() {
  if (!m_lock) return KI_STATUS_OK;
  assert(t_renderer_locks > 0 && "the renderer lock is released by the thread that holds it");
  --t_renderer_locks;
  KtStatus s = 0;
  KiThreadDebugUnlock(m_lock, &s);
  return s ? KI_STATUS_FAIL : KI_STATUS_OK;
}

// Gives a / (b * f), where f grows with the quality level and is 1 above level 10. Level 4 with a
// = 64 and b = 4 gives 64 / (4 * 4.4), about 3.64. A zero b yields infinity or, with a zero as
// well, NaN; Initialise deals with both.
float KcRenderer::GetProgressWeight(unsigned level, unsigned a, unsigned b) {
  static constexpr float kLevels[11] = {1.0f, 1.6f, 2.2f, 3.2f, 4.4f, 5.2f, 6.8f, 8.0f, 9.2f, 10.4f, 12.0f};
  const float f = level <= 10 ? kLevels[level] : 1.0f;
  return static_cast<float>(a) / (static_cast<float>(b) * f);
}

KtStatus KcRenderer::SetTaskData() {
  KtStatus s = KiControlGet(KI_CONTROL_MULTI_THREAD_METHOD, &m_saved_stripe_mode);
  s |= KiControlGet(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, &m_saved_stripe_height);
  if (KI_FAILED(s)) return s;
  // Set only once both old values have been read, so RestoreTaskData cannot write back a value
  // that was not fetched. If one of the sets below fails, the flag is already up and the caller
  // can still restore.
  m_saved = true;
  KtData mode = kv_cell_enum(0);  // horizontal stripes
  KtData height = kv_cell_nat32(m_strip_height);
  return KiControlSet(KI_CONTROL_MULTI_THREAD_METHOD, &mode) | KiControlSet(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, &height);
}

KtStatus KcRenderer::RestoreTaskData() {
  if (!m_saved) return KI_STATUS_OK;
  // Cleared before the write-back, so a second call, such as Terminate after a failed Initialise,
  // leaves the settings alone.
  m_saved = false;
  return KiControlSet(KI_CONTROL_MULTI_THREAD_METHOD, &m_saved_stripe_mode) |
         KiControlSet(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, &m_saved_stripe_height);
}

// Prepares one render: the rectangle and strip height first, then the control settings, filter,
// sampling limits, controller, sampler and buffer, since each later object is built from earlier
// ones. A failure after the settings are changed puts them back. Tasks are not made here; GetTask
// adds them as windows arrive.
KtStatus KcRenderer::Initialise(const px_renderer_options &o, unsigned stripHeight) {
  if (m_data.buffer || m_tasks.GetTaskCount() || m_saved) Terminate();  // a render left unfinished
  KcRendererData &d = m_data;
  d.rect = {std::min(o.x_min, o.x_max), std::min(o.y_min, o.y_max), std::max(o.x_min, o.x_max),
            std::max(o.y_min, o.y_max)};
  m_strip_height = std::clamp(stripHeight, kMinStripHeight, kMaxStripHeight);
  const unsigned threads = KiMultiThreadThreads(), rows = static_cast<unsigned>(d.rect.Height());
  // With 8 threads, 100 rows and a height of 16, 100 is below 128, so the height becomes 100 / 8 =
  // 12. With 20 rows it would be 2, and the minimum of 4 holds.
  if (threads > 1 && rows < threads * m_strip_height) m_strip_height = std::max(kMinStripHeight, rows / threads);

  // Must follow the strip height's final value, which is passed on as the stripe height of the
  // farmed windows.
  const KtStatus task_status = SetTaskData();
  if (KI_FAILED(task_status)) {
    RestoreTaskData();
    return KI_STATUS_ERROR_INVALID;
  }

  unsigned kind = o.filter_kind;
  float width = o.filter_width;
  if (kind > 2) {
    kind = KC_FILTER_BOX, width = kMinFilterWidth;
  } else {
    width = width > kMaxFilterWidth ? kMaxFilterWidth : width < kMinFilterWidth ? kMinFilterWidth : width;
    // NaN fails both comparisons above and comes through unchanged, so it needs this test of its
    // own.
    if (std::isnan(width)) width = kMinFilterWidth;
  }
  d.filter = KcFilter::Create(kind, width);
  if (!d.filter) {
    Terminate();
    return KI_STATUS_ERROR_INVALID;
  }
  // The maximum is capped first because the other two are capped by it: requests of 1000, 300 and
  // 16 for maximum, minimum and pass become 256, 256 and 16.
  d.maxSamples = std::min(o.max_samples, kMaxSamples);
  d.minSamples = std::min(o.min_samples, d.maxSamples);
  d.passSamples = std::min(o.pass_samples, d.maxSamples);

  const KtProgressiveContext *c = kv_px_context();
  try {
    d.controller = new KcAdaptiveAAController(d.rect, o.aa_quality, d.filter->GetRadius(), o.importance_weight);
    d.sampler = KcSampler::CreateSampler(d.rect, o.sampler_kind, d.minSamples, d.maxSamples, d.filter,
                                         o.centre_first, o.sample_order);
    int border = 0;
    m_bordered = 0;
    // Bordered regions are used only if one pass can take all the samples. The border is the
    // number of whole pixels the filter reaches past a pixel's own half width: a radius of 2 gives
    // ceil(1.5) = 2, a radius of 0.5 gives 0.
    if (o.filtered && d.passSamples >= d.maxSamples && c && c->filter_border) {
      border = std::max(0, static_cast<int>(std::ceil(d.filter->GetRadius() - 0.5f)));
      m_bordered = 1;
    }
    d.buffer = new KcBuffer(d.rect, m_strip_height, d.filter, o.filtered, o.pixel_centres,
                            static_cast<unsigned short>(d.minSamples), static_cast<unsigned short>(d.maxSamples),
                            d.controller, o.adaptive, d.sampler, border, border);
    d.buffer->SetBlockCache(&m_blocks);
  } catch (...) {
    // Frees whatever was built before the throw and restores the control settings, so the renderer
    // can be initialised again.
    Terminate();
    throw;
  }
  m_strip_counter = 0;
  d.materialAA = o.material_aa, d.pixelCentres = o.pixel_centres;
  m_params.postProcess = 0, m_params.pixelSkip = 0, m_params.displayMode = o.display_mode;
  m_pass_count = 0;

  m_params.sceneHalfDiagonal = 0;
  KtFloat b[6];
  if (KiBoundsGet(b) == KI_STATUS_OK) {
    const double dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
    // Half the diagonal of the scene's bounding box: sides of 2, 3 and 6 give 0.5 * 7 = 3.5. It
    // stays 0 if the bounds can't be had, and the geometry term computed in KcStrip::Sample is
    // then 0 too.
    m_params.sceneHalfDiagonal = static_cast<float>(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  d.workFactor = 1.0;
  KtData level{};
  if (KiControlGet(KI_CONTROL_PROGRESSIVE_QUALITY, &level) == KI_STATUS_OK) {
    const float w = GetProgressWeight(level.value.n32, o.max_samples, o.min_samples);
    // NaN is tested first because std::max would hand it through. The result lies between 1 and
    // the capped sample maximum, which also tames an infinite weight.
    const double f = std::isnan(w) ? 1.0 : std::max(static_cast<double>(w), 1.0);
    d.workFactor = std::min(f, static_cast<double>(std::max(1u, d.maxSamples)));
  }
  m_debug = nullptr;
  return KI_STATUS_OK;
}

KtStatus KcRenderer::InitialisePass() { return KI_STATUS_OK; }  // a pass is set up by its first job

// Builds the pass's camera afresh. The old one is deleted first, so after a failure m_camera is
// null and KcStrip::Sample refuses to trace.
KtStatus KcRenderer::SetupCamera() {
  delete m_camera;
  m_camera = nullptr;
  const KtProgressiveContext *c = kv_px_context();
  KcCamera *camera = c && c->projection_kind && *c->projection_kind == 2 ? static_cast<KcCamera *>(new KcPerspectiveCamera)
                                                                         : new KcOrthographicCamera;
  const KtStatus s = camera->SetupCamera();
  if (KI_FAILED(s)) {
    delete camera;
    return s;
  }
  m_camera = camera;
  return s;
}

KtStatus KcRenderer::SetupPassOnce() {
  const KtStatus s = SetupCamera();
  // Bordered regions skip the merge. The status returned is the camera's alone.
  if (!m_bordered && m_data.buffer) m_data.buffer->Accumulate();
  return s;
}

KtStatus KcRenderer::InitOnce() {
  KtStatus s = Lock();
  if (KI_FAILED(s)) return s;
  try {
    if (!m_setup_once) s |= SetupOnce(), m_setup_once = 1;
    // The flag goes up whatever status came back, so a failed set-up is not repeated within the
    // pass; a throw leaves it down and the next job tries again. TerminatePass lowers it for the
    // next pass.
    if (!m_pass_setup) s |= SetupPassOnce(), m_pass_setup = 1;
  } catch (...) {
    UnLock();
    throw;
  }
  return s | UnLock();
}

// Maps the job's window, its corners in either order, to the task that has exactly that rectangle.
// The first pass creates tasks here and later passes find them again. The strip counter needs the
// lock too, since every new strip takes its id from it.
KcTask *KcRenderer::GetTask() {
  const KtProgressiveContext *c = kv_px_context();
  if (!c || !c->window_x_min || !c->window_x_max || !c->window_y_min || !c->window_y_max) return nullptr;
  const auto x0 = static_cast<int32_t>(*c->window_x_min), x1 = static_cast<int32_t>(*c->window_x_max);
  const auto y0 = static_cast<int32_t>(*c->window_y_min), y1 = static_cast<int32_t>(*c->window_y_max);
  const KcRect2d window{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  if (KI_FAILED(Lock())) return nullptr;
  KcTask *task = nullptr;
  try {
    int overlap = 0;
    task = m_tasks.Find(window, overlap);
    if (!task) {
      task = new KcTask(m_strip_counter, window, m_data, m_strip_height);
      // A non-zero result means the list did not take the task, so it is still ours to delete.
      // After success the list owns it.
      if (m_tasks.Add(task)) {
        delete task;
        task = nullptr;
      }
    }
    // Needed on every pass, for a found task as well: SetupCamera has deleted the camera its
    // strips were given before.
    if (task) task->SetCamera(m_camera);
  } catch (...) {
    UnLock();
    throw;
  }
  UnLock();
  return task;
}

KtStatus KcRenderer::Render() {
  const KtStatus s = InitOnce();
  if (KI_FAILED(s)) return s;
  KcTask *task = GetTask();
  if (!task) return s | KI_STATUS_PROGRESSIVE_NO_TASK;
  return s | task->Render(m_params);
}

// Sets how hard the next adaptive pass works. 1000 pixels with 250 samples give 0.8 * 4 = 3.2, and
// KcStrip::Update then plans more sweeps; 4000 samples give 0.2, which Update does not let lower
// its count. Coarse passes set a neutral 1.
void KcRenderer::PostRender() {
  float ratio = 1.0f;
  if (!m_params.pixelSkip) {
    unsigned pixels = 0;
    for (unsigned i = 0; i < m_tasks.GetTaskCount(); ++i) pixels += m_tasks.GetTask(i)->GetTotalPixelCount();
    const unsigned samples = GetSampleCount();
    ratio = 0.8f * (samples ? static_cast<float>(pixels) / static_cast<float>(samples) : 1.0f);
  }
  for (unsigned i = 0; i < m_tasks.GetTaskCount(); ++i) m_tasks.GetTask(i)->SetWorkLoadRatio(ratio);
  DebugPass();
  ++m_pass_count;
}

KtStatus KcRenderer::TerminatePass() {
  m_pass_setup = 0;
  return KI_STATUS_OK;
}

// An empty task list counts as finished.
int KcRenderer::HasFinished() const {
  for (unsigned i = 0; i < m_tasks.GetTaskCount(); ++i)
    if (!m_tasks.GetTask(i)->HasFinished()) return 0;
  return 1;
}

unsigned KcRenderer::GetSampleCount() const {
  unsigned n = 0;
  for (unsigned i = 0; i < m_tasks.GetTaskCount(); ++i) n += m_tasks.GetTask(i)->GetSampleCount();
  return n;
}

unsigned KcRenderer::GetTotalSampleCount() const {
  unsigned n = 0;
  for (unsigned i = 0; i < m_tasks.GetTaskCount(); ++i) n += m_tasks.GetTask(i)->GetTotalSampleCount();
  return n;
}

// The caller owns the image returned. It is null when there are no tasks yet or when the image
// can't be made.
KtImage *KcRenderer::GetBackingStoreImage() const {
  if (!m_tasks.GetTaskCount()) return nullptr;
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = static_cast<KtNat32>(m_data.rect.Width());
  image->Height = static_cast<KtNat32>(m_data.rect.Height());
  if (KiImageSetDepth(image, 24) != KI_STATUS_OK || KiImageAllocateData(image) != KI_STATUS_OK) {
    KiImageDestroy(image);
    return nullptr;
  }
  // The step of the current pass goes along, so after a coarse pass each traced pixel is spread
  // over its block.
  for (unsigned i = 0; i < m_tasks.GetTaskCount(); ++i) m_tasks.GetTask(i)->Output(image, m_params.pixelSkip);
  return image;
}

void KcRenderer::Release() {
  // Tasks go first, since their strips hold bare pointers to the camera, sampler, filter,
  // controller and the buffer's regions.
  m_tasks.Clear();
  delete m_camera, m_camera = nullptr;
  // Clearing after the buffer's deletion would throw away the blocks meant for the next render.
  // Without a buffer the cache is left alone, so a repeated Terminate keeps them.
  if (m_data.buffer) m_blocks.Clear();  // what this render left unused; its own blocks come next
  delete m_data.buffer, m_data.buffer = nullptr;
  delete m_data.filter, m_data.filter = nullptr;
  delete m_data.sampler, m_data.sampler = nullptr;
  delete m_data.controller, m_data.controller = nullptr;
}

KtStatus KcRenderer::Terminate() {
  TerminatePass();
  const KtStatus s = RestoreTaskData();
  Release();
  m_debug = nullptr;  // attached by the caller, closed by the caller
  m_setup_once = 0, m_pass_setup = 0;
  return s;
}

void KcRenderer::DebugPass() {
  if (!m_debug) return;
  // Widened to double before the product, so a large image cannot overflow an int, and held to at
  // least 1 for the divisions below.
  const double n = std::max(1.0, static_cast<double>(m_data.rect.Width()) * m_data.rect.Height());
  std::fprintf(m_debug, "Pass no. %i:\n", static_cast<int>(m_pass_count));
  std::fprintf(m_debug, "\tSamples taken: %i \n\tTotal no. samples: %i\n", static_cast<int>(GetSampleCount()),
               static_cast<int>(GetTotalSampleCount()));
  std::fprintf(m_debug, "\tAvg. spp in this pass: %.5f\n", GetSampleCount() / n);
  std::fprintf(m_debug, "\tAvg. spp in total: %.5f\n", GetTotalSampleCount() / n);
  std::fprintf(m_debug, "\n");
  std::fflush(m_debug);
}
