/*
** Strips: the progressive ray tracer's unit of work, a band of at most 64
** rows across a task's window. Each render call is one pass: a coarse
** pass over every s-th pixel, or adaptive sweeps asking the sampler until
** the pixels need no more, then the rows go out through the thread's
** scan-line output. A strip is rendered by one worker at a time and holds
** no lock while it traces; only the shared progress counter is locked.
** The interrupt and memory checks run every 100 samples, the driver is
** polled only when the countdown runs out.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/multi_thread.h"
#include "render/progressive/renderer/progressive_renderer.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "render/progressive/module/progressive_private.h"
#include "system/kit/cells.h"

namespace {

constexpr unsigned kCheckEvery = 100;  // samples between interrupt and memory checks

// These helpers accept a null pointer, for a global that is absent, and copy bytes so that the
// untyped pointer needs no particular alignment.
void put_float(void *global, float v) noexcept {
  if (global) std::memcpy(global, &v, sizeof v);
}
void put_int(void *global, KtInt32 v) noexcept {
  if (global) std::memcpy(global, &v, sizeof v);
}
void put_vector(void *global, const float *v) noexcept {
  if (global) std::memcpy(global, v, 3 * sizeof *v);
}
// An absent global reads as 0. In Sample that means an alpha of 0, or a geometry term left at 0
// when it is the ray length that is absent.
float get_float(const void *global) noexcept {
  float v = 0;
  if (global) std::memcpy(&v, global, sizeof v);
  return v;
}

// One walk over the strip's rows for output: source pixels of the coarse
// grid of step s (s < 2: every pixel its own source). pixel(x, y, sx, sy)
// per pixel, row(y) after each row; a non-zero row result ends the walk.
template <class Pixel, class Row>
KtStatus walk(const KcRect2d &r, unsigned step, Pixel pixel, Row row) {
  const int s = step < 2 ? 1 : static_cast<int>(step);
  int sy = r.y0, row_phase = 0;
  for (int y = r.y0; y <= r.y1; ++y) {
    // Columns start half a step in, so a source sits amid its block, while rows start at phase 0.
    // With s = 4 from 0, columns 0 and 1 show source 0, columns 2 to 5 source 4 and columns 6 to 9
    // source 8, but rows 0 to 3 show row 0.
    int sx = r.x0, phase = s / 2;
    for (int x = r.x0; x <= r.x1; ++x) {
      pixel(x, y, s == 1 ? x : sx, s == 1 ? y : sy);
      // The source moves on only while it stays inside the strip; the last one serves whatever
      // columns remain.
      if (++phase >= s && sx + s <= r.x1) sx += s, phase = 0;
    }
    if (const KtStatus status = row(y)) return status;
    if (++row_phase >= s && sy + s <= r.y1) sy += s, row_phase = 0;
  }
  return KI_STATUS_OK;
}

KtNat8 channel_byte(float c) noexcept {
  // Written as a negated test because NaN fails every comparison. In-range values are truncated:
  // 0.5 gives 127.
  if (!(c > 0)) return 0;  // NaN too
  if (c >= 1) return 255;
  return static_cast<KtNat8>(c * 255.0f);
}

}  // namespace

// Copies the render's settings and borrows its objects; the strip owns none of them. The sample
// limits are capped again, so minimum and pass never exceed the maximum here, and the work factor
// is at least 1.
KcStrip::KcStrip(unsigned id, const KcRect2d &rect, const KcRendererData &data)
    : m_rect(rect), m_image_rect(data.rect), m_filter(data.filter), m_sampler(data.sampler),
      m_work_factor(std::max(1.0, data.workFactor)), m_min_samples(std::min(data.minSamples, data.maxSamples)),
      m_max_samples(data.maxSamples), m_pass_samples(std::min(data.passSamples, data.maxSamples)), m_id(id),
      m_pixel_count(static_cast<unsigned>(rect.Width()) * static_cast<unsigned>(rect.Height())),
      m_controller(data.controller), m_pixel_centres(data.pixelCentres) {
  // May be left null if the buffer has no region for this rectangle. AllocateRegion then fails the
  // render instead of this constructor.
  if (data.buffer) m_region = data.buffer->GetBufferRegion(rect);
  if (const KtProgressiveContext *c = kv_px_context()) m_inv_x = c->inv_x_resolution, m_inv_y = c->inv_y_resolution;
  m_single_pass = m_pass_samples >= m_max_samples;
  if (m_region) m_x_border = m_region->GetXBorder(), m_y_border = m_region->GetYBorder();
  // Only a bordered strip that can finish in a single pass may drop its data by itself, which
  // Render does after the output.
  m_free_when_finished = m_single_pass && m_y_border > 0;
}

KcStrip::~KcStrip() {
  m_context = nullptr, m_sampler = nullptr, m_filter = nullptr, m_region = nullptr;  // none of them ours
}

// Runs at each Render, because the next pass may put the strip on another worker and the context,
// pixel writer and scan-line output are asked for anew. The memory callback is fetched only off
// the child threads; elsewhere it is null and the check is skipped.
void KcStrip::SetupRender() {
  m_context = kv_px_context();
  m_pixel = KvRayTraceGetPixelWriter();
  m_scanline = KvRayTraceGetImageScanline();
  m_memory = KiThreadIsChild() ? nullptr
                               : reinterpret_cast<int (*)(void)>(
                                     KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE));
  if (m_context) {
    m_countdown = static_cast<int>(m_context->interrupt_countdown);
    m_interval = static_cast<int>(m_context->interrupt_reload);
  }
  m_image_buffer = KvRayTraceGetImageBuffer();
}

// One pass over the strip: trace, output, then release if finished. A trace or output that returns
// non-zero leaves early, so an interrupted first pass still counts as the first when the strip is
// rendered again.
KtStatus KcStrip::Render(const KcRenderParams &params) {
  SetupRender();
  if (!m_context) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  if (params.postProcess) {
    status = PostProcess(params.displayMode);
  } else {
    const float y_start = m_context->screen_y0;
    put_float(m_context->global_yi, y_start);
    if (params.pixelSkip >= 2) {
      status = ProgressiveUpdate(params.pixelSkip, params.sceneHalfDiagonal);
    } else if (params.pixelSkip == 1) {
      status = ProgressiveUpdate(1, params.sceneHalfDiagonal);
      if (!status && m_single_pass && m_context->pixel_skip_final && m_pass_samples > 1) {
        // With 16 samples a pass, the skip-1 pass has given one and Update plans on 15. The count
        // is put back whatever Update returns, since no return lies between.
        --m_pass_samples;  // the skip-1 pass already gave every pixel one sample
        status = Update(params.sceneHalfDiagonal);
        ++m_pass_samples;
      }
    } else {
      status = Update(params.sceneHalfDiagonal);
    }
    if (status) return status;
    // Set again because Sample overwrote this global for each ray.
    put_float(m_context->global_yi, y_start);
    status = params.pixelSkip < 2 ? Output(params.displayMode) : ProgressiveOutput(params.pixelSkip, params.displayMode);
    if (status) return status;
  }
  // Must come after the output, which reads the pixel data freed here.
  if (m_free_when_finished && m_finished && m_region) {
    m_region->FreeAntiAliasingData();
    m_region->FreePixelData();
  }
  m_first_pass = 0;
  ++m_render_count;
  return status;
}

// Storage is taken when the strip is first traced, not when it is built. Data already present is
// kept, so later passes add to it.
KtStatus KcStrip::AllocateRegion(bool statistics) {
  if (!m_region) return KI_STATUS_FAIL;  // the window is not one of the buffer's regions
  if (!m_region->HasPixelData())
    if (const KtStatus s = m_region->AllocatePixelData()) return s;
  if (statistics && !m_region->HasAntiAliasingData())
    if (const KtStatus s = m_region->AllocateAntiAliasingData()) return s;
  return KI_STATUS_OK;
}

// Traces one ray and adds the result to the region. The globals for position and ray are written
// before the trace, while the normal, ray length and alpha are read back after it. An adaptive
// call gives the sample's own position as xs and ys, a coarse one the bare pixel numbers.
KtStatus KcStrip::Sample(int x, int y, const float *sample, bool adaptive, float sceneHalfDiagonal) {
  KtProgressiveContext &c = *m_context;
  put_int(c.global_xp, x);
  put_int(c.global_yp, y);
  put_float(c.global_xs, adaptive ? sample[0] : static_cast<float>(x));
  put_float(c.global_ys, adaptive ? sample[1] : static_cast<float>(y));
  // With pixel centres on, pixel 10 at a resolution of 100 gives 10.5 * 0.01 = 0.105, wherever in
  // the pixel the ray itself goes.
  float xi = m_pixel_centres ? (static_cast<float>(x) + 0.5f) * m_inv_x : sample[0] * m_inv_x;
  float yi = m_pixel_centres ? (static_cast<float>(y) + 0.5f) * m_inv_y : sample[1] * m_inv_y;
  // Adaptive sweeps also visit border pixels, which can lie outside the image and would give
  // values below 0 or above 1.
  if (adaptive) xi = std::clamp(xi, 0.0f, 1.0f), yi = std::clamp(yi, 0.0f, 1.0f);
  put_float(c.global_xi, xi);
  put_float(c.global_yi, yi);
  KcRay ray{};
  if (!m_camera) return KI_STATUS_FAIL;
  m_camera->GenerateRay(sample[0], sample[1], ray);
  put_vector(c.global_E, ray.origin);
  put_vector(c.global_unitI, ray.direction);
  float colour[3] = {0, 0, 0};
  const KtInt32 hit = KvRayTrace(colour, ray.origin, ray.direction, ray.nearDistance, ray.farDistance, nullptr,
                                 nullptr, 1.0, &m_eye_sample);
  // Tested before AddSample, so the colour of an aborted trace does not enter the buffer.
  if (c.abort_status) return c.abort_status;
  float g = 0, sx = sample[0], sy = sample[1];
  if (hit) {
    float ng[3] = {0, 0, 0}, unit[3] = {0, 0, 0};
    if (c.global_Ng) std::memcpy(ng, c.global_Ng, sizeof ng);
    if (c.global_unitI) std::memcpy(unit, c.global_unitI, sizeof unit);
    const float mod = get_float(c.global_modI);
    // Normal dot ray direction, scaled by the scene's half diagonal over the ray length: -0.5 *
    // 3.5 / 7 = -0.25. The test keeps a zero length out of the division, and a miss leaves g at 0.
    if (mod > 0) g = (ng[0] * unit[0] + ng[1] * unit[1] + ng[2] * unit[2]) * sceneHalfDiagonal / mod;
  } else if (m_pixel_centres) {
    sx = static_cast<float>(x) + 0.5f, sy = static_cast<float>(y) + 0.5f;
  }
  m_region->AddSample(static_cast<unsigned>(x), static_cast<unsigned>(y), sx, sy, colour, sample[3],
                      get_float(c.global_alpha), g);
  ++m_samples_pass;
  return KI_STATUS_OK;
}

int KcStrip::PollMemoryAndInterrupt(unsigned count, unsigned *status) {
  if (HandleInterrupt(count, status)) return 1;
  // Freeing memory is not allowed to fail the render, so the FAIL bit is masked out. Other bits
  // are gathered in the status while tracing goes on; only an interrupt makes this return 1.
  if (m_memory && m_memory()) *status |= KvRayTraceReleaseMemory() & ~KI_STATUS_FAIL;
  return 0;
}

KtStatus KcStrip::Update(float sceneHalfDiagonal) {
  // The share of its planned samples that the previous pass took, or 0 before the first. It has to
  // be read before the pass counter is reset below, which happens even for a finished strip, so
  // that one reports no samples for this pass.
  const float fill = m_expected ? std::min(1.0f, static_cast<float>(m_samples_pass) / static_cast<float>(m_expected))
                                : 0.0f;
  m_samples_pass = 0;
  if (m_finished) return KI_STATUS_OK;
  const float P = static_cast<float>(m_pass_samples);
  // The emptier the previous pass, the more sweeps this one plans. With P = 4, a ratio of 3 and a
  // fill of 0.25 it is 12 * 0.75 + 0.25 * 4 = 10; a full pass gives back P. The next line keeps
  // the total within the sample maximum.
  unsigned R = static_cast<unsigned>(std::max(0.0f, std::max(P, P * m_ratio) * (1 - fill) + fill * P));
  R = std::min(R, m_max_samples > m_sweeps_done ? m_max_samples - m_sweeps_done : 0u);
  if (m_debug) std::fprintf(m_debug, "\tPasses: %i\n", static_cast<int>(R));
  // Comes after the test for a finished strip, whose region may have been freed and must not be
  // allocated again.
  if (const KtStatus s = AllocateRegion()) return s;

  KtStatus status = KI_STATUS_OK;
  unsigned run = 0;
  bool stopped_early = false;
  float sample[4];
  while (run < R) {
    bool took = false;
    // The border rows and columns are sampled too, so that a bordered region gathers by itself the
    // samples its filter reaches.
    for (int y = m_rect.y0 - m_y_border; y <= m_rect.y1 + m_y_border; ++y)
      for (int x = m_rect.x0 - m_x_border; x <= m_rect.x1 + m_x_border; ++x) {
        const int got = m_sampler->GetSample(m_region, x, y, sample);
        // Tested before the skip below, so a long run of pixels needing no sample is still
        // interruptible while the count stands at a multiple of 100. An early return leaves the
        // totals and the sweep count as they were.
        if (m_samples_pass % kCheckEvery == 0 && PollMemoryAndInterrupt(1, &status)) return status;
        if (!got) continue;
        if (const KtStatus s = Sample(x, y, sample, true, sceneHalfDiagonal)) return s;
        took = true;
      }
    // A whole sweep in which the sampler asked for nothing means that all the strip's pixels are
    // done.
    if (!took) {
      stopped_early = true;
      break;
    }
    ++run;
  }

  m_finished = stopped_early || m_samples_pass == 0;
  m_samples_total += m_samples_pass;
  const unsigned before = m_sweeps_done;
  m_sweeps_done += run;
  m_expected = run * m_pixel_count;

  const double w = m_work_factor, M = m_max_samples;
  // Progress is kept in samples per pixel, out of M. Sweeps below the minimum weigh w, later ones
  // less: M = 64, w = 2 and a minimum of 4 give (64 - 0.75 * 2 * 7) / 64, about 0.84. A large w
  // can make this negative, and the test below then reports nothing.
  const double weight = before < m_min_samples ? w : (M - 0.75 * w * (2.0 * m_min_samples - 1.0)) / M;
  double k = run;
  if (weight > 0) {
    if (k * weight + m_progress_done > M) k = 0.5 * (M - 0.75 * m_progress_done) / weight;
    if (k > 0) {
      m_progress_done += static_cast<float>(k * weight);
      ReportProgress(static_cast<unsigned>(m_pixel_count * k * weight));
    }
  }
  // A strip that converges early hands in the rest of its share: 20 of 64 done over 100 pixels
  // reports 4400 more. It happens once, as the next Update returns at its test for a finished
  // strip.
  if (m_finished && m_sweeps_done <= m_max_samples && m_progress_done < M)
    ReportProgress(static_cast<unsigned>((M - m_progress_done) * m_pixel_count));
  if (m_sweeps_done >= m_max_samples) m_finished = 1;
  DebugPass();
  return status;
}

// One sample for each grid pixel of step s that earlier passes left out, given that every pass
// halves the step. The first pass takes the whole grid. Later ones alternate: at s = 4 after s =
// 8, row 0 takes columns 4, 12 and 20, since 0, 8 and 16 are done, and row 4 takes 0, 4, 8 and so
// on.
KtStatus KcStrip::ProgressiveUpdate(unsigned step, float sceneHalfDiagonal) {
  const int s = static_cast<int>(std::max(1u, step));
  int offset = m_first_pass ? 0 : s;
  m_samples_pass = 0;
  // One sample a pixel, unfiltered: a pixel's statistics are read only
  // before its one sample (as zeros) and dropped after the pass.
  const bool statistics = m_max_samples != 1 || m_region == nullptr || m_region->IsFiltered();
  if (const KtStatus st = AllocateRegion(statistics)) return st;
  KtStatus status = KI_STATUS_OK;
  float sample[4];
  for (int y = m_rect.y0; y <= m_rect.y1; y += s) {
    if (HandleInterrupt(static_cast<unsigned>(s), &status)) return status;
    put_int(m_context->global_yp, y);
    if (m_memory && m_memory()) status |= KvRayTraceReleaseMemory() & ~KI_STATUS_FAIL;
    for (int x = m_rect.x0 + offset; x <= m_rect.x1; x += s + offset) {
      if (!m_sampler->GetSample(m_region, x, y, sample)) continue;
      if (const KtStatus st = Sample(x, y, sample, false, sceneHalfDiagonal)) return st;
    }
    m_context->rows_done += s;
    if (!m_first_pass) offset = offset ? 0 : s;
  }
  m_samples_total += m_samples_pass;
  double work = WorkDone(static_cast<unsigned>(s));
  // WorkDone is cumulative, so the part counted by the pass of twice the step comes off: step 4
  // after step 8 adds 0.5 - 0.25 = 0.25. Down to step 1 the parts add up to 1.
  if (!m_first_pass) work -= WorkDone(2u * static_cast<unsigned>(s));
  const double share = work * m_work_factor * m_min_samples;
  m_progress_done += static_cast<float>(share);
  // Clamped because converting a double outside the unsigned range is undefined.
  ReportProgress(static_cast<unsigned>(std::clamp(m_pixel_count * share, 0.0, 4294967295.0)));
  if (m_max_samples == 1) m_finished = 1;
  // Only the statistics go here; Render still needs the pixel data for its output.
  if (m_finished) m_region->FreeAntiAliasingData();
  DebugPass();
  return status;
}

float KcStrip::WorkDone(unsigned step) {
  switch (step) {
    case 1: return 1.0f;
    case 2: return 0.6666667f;
    case 4: return 0.5f;
    case 8: return 0.25f;
    case 16: return 0.125f;
    case 32: return 0.0625f;
    default: return 0.0f;
  }
}

// Returns 1 when tracing must stop, with the reason added to status. Flags already raised are
// looked at first, as they cost no call to the driver. The shared status is read atomically
// because other threads may set it, and relaxed order is enough for a bare flag.
int KcStrip::HandleInterrupt(unsigned count, unsigned *status) {
  KtStatus global = 0;
  if (m_context && m_context->global_status)
    global = std::atomic_ref<KtStatus>(*m_context->global_status).load(std::memory_order_relaxed);
  if (m_context && m_context->renderer_state && *static_cast<const KtInt32 *>(m_context->renderer_state) < 0)
    global &= KV_PX_INTERRUPTED;  // only an interrupt stops a render that must finish
  const KtStatus flags = global | (m_context ? m_context->abort_status : 0);
  if (flags) {
    *status |= flags;
    return 1;
  }
  // Update counts 1 for each check, a coarse pass its step for each row. From 10, a step of 4 goes
  // to 6, 2 and -2, so the driver is asked at the third row and the interval is then loaded again.
  m_countdown -= static_cast<int>(count);
  if (m_countdown <= 0) {
    if (KvRayTraceCheckInterrupt()) {
      *status |= KV_PX_INTERRUPTED;
      return 1;
    }
    m_countdown = m_interval;
  }
  return 0;
}

// The percentage is worked out and sent under the same lock as the addition, so reports from
// several workers go out in the order of the counter. A total of 0 reports 100.
void KcStrip::ReportProgress(unsigned amount) {
  KtProgressiveContext *c = m_context;
  if (!c || !c->samples_done_counter) return;
  KtStatus lock = 0;
  if (c->progress_lock) KiThreadDebugLock(c->progress_lock, &lock);
  *c->samples_done_counter += amount;
  const float percent = c->samples_total ? std::min(100.0f, static_cast<float>(*c->samples_done_counter) * 100.0f /
                                                              static_cast<float>(c->samples_total))
                                         : 100.0f;
  const KtNat32 flags = (static_cast<KtNat32>(c->progress_process) << 8) | 0xAA0005u;
  if (KiMultiThreadIsMultiThreading()) {
    KvMultiThreadProgressiveRenderingProgress(flags, percent);
  } else {
    KtData value = kv_cell_double(percent);
    KiProgress(flags, &value);
  }
  if (c->progress_lock) KiThreadDebugUnlock(c->progress_lock, &lock);
}

int KcStrip::HasFinished() {
  if (m_finished) return 1;
  if (m_sweeps_done >= m_max_samples) return m_finished = 1;
  // A later pass that took no sample also ends the strip, though the flag is not set. Otherwise
  // the controller, which the strips share, decides.
  if (!m_first_pass && m_samples_pass == 0 && m_render_count > 0) return 1;
  return m_controller ? m_controller->HasConverged() : 0;
}

KtStatus KcStrip::Output(unsigned displayMode) { return ProgressiveOutput(1, displayMode); }

namespace {

// What the output walk needs of the strip's columns: each column's xp, xs
// and xi and the source pixel it shows at a step, made once for all the
// strips of a width the thread outputs in a row.
struct Column {
  KtInt32 x;
  float xs, xi;
  unsigned source;  // index of the column's source among the row's sources
};

struct Columns {
  int x0 = 0, x1 = -1, step = 0;
  float inv_x = 0;
  std::vector<Column> columns;

  // Rebuilds the table only when the columns, step or scale change. The phase rule must match
  // walk's, or scan-line and image output would show different sources. The pointer returned holds
  // until the next call, which may resize the vector.
  const Column *Make(int first, int last, int s, float inverse) {
    if (first == x0 && last == x1 && s == step && inverse == inv_x) return columns.data();
    columns.resize(static_cast<size_t>(last - first + 1));
    int phase = s / 2, sx = first;
    unsigned k = 0;
    for (int x = first; x <= last; ++x) {
      const float xs = static_cast<float>(x) + 0.5f;
      columns[static_cast<size_t>(x - first)] = Column{x, xs, xs * inverse, k};
      if (++phase >= s && sx + s <= last) sx += s, phase = 0, ++k;
    }
    x0 = first, x1 = last, step = s, inv_x = inverse;
    return columns.data();
  }
};

}  // namespace

KtStatus KcStrip::ProgressiveOutput(unsigned step, unsigned displayMode) {
  if (!m_context || !m_region) return KI_STATUS_FAIL;
  // A missing writer, scan-line function or image buffer is not an error: the samples stay in the
  // region.
  if (!m_pixel || !m_scanline || !m_image_buffer) return KI_STATUS_OK;  // no output on this thread
  const KtProgressiveContext &c = *m_context;
  void *const xp = c.global_xp, *const yp = c.global_yp, *const xs = c.global_xs, *const ys = c.global_ys;
  void *const xi = c.global_xi, *const yi = c.global_yi, *const alpha = c.global_alpha;
  // What each source pixel of a row shows, looked up once for all the
  // pixels and rows that replicate it; kept by the thread from strip to strip.
  thread_local std::vector<float> row_values;
  thread_local Columns columns;
  const unsigned width = static_cast<unsigned>(m_rect.Width());
  if (row_values.size() < 4u * width) row_values.resize(4u * width);
  const int s = step < 2 ? 1 : static_cast<int>(step);
  const Column *const column = columns.Make(m_rect.x0, m_rect.x1, s, m_inv_x);
  const Column *const end = column + width;
  float *const values = row_values.data();
  const KtRayTracePixelWriter writer = m_pixel;
  // Starting one row above the strip forces the look-up for the first row. After that, rows that
  // repeat a source reuse its values.
  int sy = m_rect.y0, row_phase = 0, looked_up = m_rect.y0 - 1;
  for (int y = m_rect.y0; y <= m_rect.y1; ++y) {
    if (sy != looked_up) m_region->GetOutputRow(sy, s, displayMode, values), looked_up = sy;
    put_int(yp, y);
    void *cursor = KvRayTraceGetImageBuffer();
    // The row's ys and yi hold for all its pixels; the writer only reads them.
    const float fy = static_cast<float>(y) + 0.5f;
    put_float(ys, fy);
    put_float(yi, fy * m_inv_y);
    for (const Column *k = column; k != end; ++k) {
      const float *v = values + 4 * size_t(k->source);
      // The globals must be set before the writer is called for the pixel. They hold the pixel's
      // own position even where its colour comes from a coarse source.
      put_int(xp, k->x);
      put_float(xs, k->xs);
      put_float(xi, k->xi);
      put_float(alpha, v[3]);
      cursor = writer(cursor, v);
    }
    // A non-zero result ends the strip's output and goes back through Render to the caller.
    if (const KtStatus status = m_scanline(y, m_image_buffer)) return status;
    if (++row_phase >= s && sy + s <= m_rect.y1) sy += s, row_phase = 0;
  }
  return KI_STATUS_OK;
}

void KcStrip::Output(KtImage *image) { ProgressiveOutput(image, 1); }

void KcStrip::ProgressiveOutput(KtImage *image, unsigned step) {
  // A strip not yet traced, or one that freed its data on finishing, leaves its part of the image
  // untouched.
  if (!image || !m_region || !m_region->HasPixelData()) return;
  KiImageDataDecode(image);
  auto *data = static_cast<KtNat8 *>(image->Data);
  const unsigned bytes = image->Depth == 24 ? 3 : image->Depth == 32 ? 4 : image->Depth == 8 ? 1 : 0;
  if (!data || !bytes) return;
  auto pixel = [&](int x, int y, int sx, int sy) {
    const long i = static_cast<long>(x) - m_image_rect.x0, j = static_cast<long>(y) - m_image_rect.y0;
    // Strip pixels outside the image are dropped, so the write below stays within its rows and
    // columns.
    if (i < 0 || j < 0 || i >= static_cast<long>(image->Width) || j >= static_cast<long>(image->Height)) return;
    float rgb[3] = {0, 0, 0};
    m_region->GetColour(sx, sy, rgb);
    // Rows lie RowOffset bytes apart: pixel 3 of row 2 with an offset of 600 and 3 bytes a pixel
    // starts at 2 * 600 + 9 = 1209.
    KtNat8 *p = data + j * static_cast<long>(image->RowOffset) + i * bytes;
    p[0] = channel_byte(rgb[0]);
    if (bytes >= 3) p[1] = channel_byte(rgb[1]), p[2] = channel_byte(rgb[2]);
    if (bytes == 4) p[3] = 0;
  };
  walk(m_rect, step, pixel, [](int) -> KtStatus { return KI_STATUS_OK; });
}

void KcStrip::DebugPass() {
  if (!m_debug) return;
  const double n = m_pixel_count ? m_pixel_count : 1;
  // Render raises the count only at its end, so a skip-1 pass followed by Update writes two blocks
  // with the same number.
  std::fprintf(m_debug, "Pass no. %i\n", static_cast<int>(m_render_count));
  std::fprintf(m_debug, "\tSamples taken: %i \n\tTotal no. samples: %i\n", static_cast<int>(m_samples_pass),
               static_cast<int>(m_samples_total));
  std::fprintf(m_debug, "\tAvg. spp in this pass: %.5f\n", m_samples_pass / n);
  std::fprintf(m_debug, "\tAvg. spp in total: %.5f\n", m_samples_total / n);
  std::fprintf(m_debug, "\tWork load ratio: %.5f\n", static_cast<double>(m_ratio));
  std::fprintf(m_debug, "\n");
  std::fflush(m_debug);
}
