/* C++ only: the progressive ray tracer of module 170: its cameras, its
** strips, the tasks that hold them and the renderer that owns it all.
**
** One KcRenderer serves every render: Initialise builds the buffer,
** filter, sampler and controller from a px_renderer_options record, each
** farmed job of a pass calls Render on its worker thread, which finds (or
** makes) the task of the job's window under the renderer's lock and
** renders that task's strips without it. A strip is rendered only by the
** thread that got its task, so its region needs no lock. Lock order: the
** renderer's, then the buffer's.
**
** Allocation failures of the objects raise std::bad_alloc; pixel and
** statistics arrays answer KI_STATUS_NO_MEMORY.
*/
#ifndef KI_PROGRESSIVE_RENDERER_H
#define KI_PROGRESSIVE_RENDERER_H

#include <cstdio>

#include "ki/image.h"
#include "render/progressive/sampling/progressive_buffer.h"
#include "render/progressive/sampling/progressive_filter.h"
#include "render/progressive/sampling/progressive_sampler.h"
#include "render/progressive/sampling/progressive_types.h"
#include "ki/ray_core.h"
#include "ki/ray_trace_frame.h"
#include "ki/thread.h"
#include "ki/types.h"

struct KtProgressiveContext;

// An eye ray; distances along it.
struct KcRay {
  float origin[3];
  float direction[3];  // unit
  double farDistance;
  double nearDistance;
};

class KI_API KcCamera {
 public:
  virtual ~KcCamera();
  // Reads the calling thread's view quantities.
  virtual KtStatus SetupCamera() = 0;
  // The ray through absolute sample position (x, y) in pixels.
  virtual KtStatus GenerateRay(float x, float y, KcRay &ray) const = 0;
};

class KI_API KcPerspectiveCamera : public KcCamera {
 public:
  KtStatus SetupCamera() override;
  KtStatus GenerateRay(float x, float y, KcRay &ray) const override;

 private:
  double m_corner[3] = {};  // image-plane origin minus eye, rounded to single precision
  float m_eye[3] = {};
  double m_row_step[3] = {};
  double m_column_step[3] = {};
  double m_axis[3] = {};  // clipping distances are measured along it
  double m_near = 0, m_far = 0;
};

class KI_API KcOrthographicCamera : public KcCamera {
 public:
  KtStatus SetupCamera() override;
  KtStatus GenerateRay(float x, float y, KcRay &ray) const override;

 private:
  double m_direction[3] = {};
  double m_start[3] = {};
  double m_near = 0, m_far = 0;
  double m_row_step[3] = {};
  double m_column_step[3] = {};
};

// The options of one render, nineteen 32-bit words in this order.
struct px_renderer_options {
  KtInt32 x_min, x_max, y_min, y_max;
  KtNat32 sampler_kind;
  KtNat32 filter_kind;
  KtFloat filter_width;
  KtNat32 min_samples, max_samples, pass_samples;
  KtFloat aa_quality;
  KtInt32 centre_first;
  KtInt32 filtered;
  KtNat32 sample_order;
  KtInt32 material_aa;
  KtInt32 pixel_centres;
  KtNat32 display_mode;
  KtInt32 adaptive;
  KtFloat importance_weight;
};
static_assert(sizeof(px_renderer_options) == 19 * 4, "nineteen words");

// What every task and strip of one render shares, by reference.
struct KcRendererData {
  KcRect2d rect{0, 0, 0, 0};
  unsigned minSamples = 1, maxSamples = 1, passSamples = 1;
  int materialAA = 0, pixelCentres = 0;
  KcBuffer *buffer = nullptr;
  KcFilter *filter = nullptr;
  KcSampler *sampler = nullptr;
  KcAdaptiveAAController *controller = nullptr;
  double workFactor = 1.0;
};

// What every strip receives for one render call.
struct KcRenderParams {
  unsigned pixelSkip = 0;  // 0 adaptive, 1 every pixel once, s >= 2 every s-th pixel
  int postProcess = 0;     // only output
  unsigned displayMode = 0;
  float sceneHalfDiagonal = 0;
};

class KI_API KcStrip {
 public:
  KcStrip(unsigned id, const KcRect2d &rect, const KcRendererData &data);
  ~KcStrip();
  KcStrip(const KcStrip &) = delete;
  KcStrip &operator=(const KcStrip &) = delete;

  void SetCamera(KcCamera *camera) { m_camera = camera; }
  KtStatus Render(const KcRenderParams &params);
  KtStatus Update(float sceneHalfDiagonal);
  KtStatus ProgressiveUpdate(unsigned step, float sceneHalfDiagonal);
  KtStatus Output(unsigned displayMode);
  KtStatus ProgressiveOutput(unsigned step, unsigned displayMode);
  KtStatus PostProcess(unsigned displayMode) { return Output(displayMode); }
  void Output(KtImage *image);
  void ProgressiveOutput(KtImage *image, unsigned step);

  int HasFinished();
  void SetupRender();
  int HandleInterrupt(unsigned count, unsigned *status);
  void ReportProgress(unsigned amount);
  static float WorkDone(unsigned step);
  void DebugPass();
  // The file the pass reports go to; the strip does not own it.
  void AttachDebugFile(FILE *file) { m_debug = file; }

  const KcRect2d &GetRect() const { return m_rect; }
  unsigned GetSampleCount() const { return m_samples_pass; }
  unsigned GetTotalSampleCount() const { return m_samples_total; }
  unsigned GetPixelCount() const { return m_pixel_count; }
  unsigned GetId() const { return m_id; }
  unsigned GetSweepsDone() const { return m_sweeps_done; }
  float GetProgressDone() const { return m_progress_done; }
  void SetWorkLoadRatio(float r) { m_ratio = r; }
  float GetWorkLoadRatio() const { return m_ratio; }
  unsigned GetPassSamples() const { return m_pass_samples; }

 private:
  // The shared body of both sampling passes; abort_status or 0.
  KtStatus Sample(int x, int y, const float *sample, bool adaptive, float sceneHalfDiagonal);
  int PollMemoryAndInterrupt(unsigned count, unsigned *status);
  KtStatus AllocateRegion(bool statistics = true);

  KcRect2d m_rect;
  KcRect2d m_image_rect;
  KcCamera *m_camera = nullptr;
  KcBufferRegion *m_region = nullptr;
  KcFilter *m_filter;
  KcSampler *m_sampler;
  int m_countdown = 0;
  int m_interval = 0;
  double m_work_factor;
  float m_progress_done = 0;
  KtRayTracePixelWriter m_pixel = nullptr;
  KtMultiThreadLineFunc m_scanline = nullptr;
  int (*m_memory)(void) = nullptr;
  KtProgressiveContext *m_context = nullptr;
  void *m_image_buffer = nullptr;
  KtRayTraceEyeSample m_eye_sample{1, 1, {0.65, 0.65}};
  float m_inv_x = 0, m_inv_y = 0;
  int m_first_pass = 1;
  unsigned m_min_samples, m_max_samples;
  unsigned m_sweeps_done = 1;
  unsigned m_pass_samples;
  unsigned m_id;
  unsigned m_pixel_count;
  unsigned m_samples_pass = 0, m_samples_total = 0;
  KcAdaptiveAAController *m_controller;
  int m_pixel_centres;
  FILE *m_debug = nullptr;
  unsigned m_render_count = 0;
  int m_finished = 0;
  float m_ratio = 1.0f;
  unsigned m_expected = 0;
  int m_single_pass;
  int m_free_when_finished;
  int m_x_border = 0, m_y_border = 0;
};

class KI_API KcTask {
 public:
  KcTask(unsigned &stripCounter, const KcRect2d &window, const KcRendererData &data, unsigned stripHeight);
  ~KcTask();
  KcTask(const KcTask &) = delete;
  KcTask &operator=(const KcTask &) = delete;

  const KcRect2d &GetRect() const { return m_rect; }
  unsigned GetSampleCount() const;
  unsigned GetTotalSampleCount() const;
  unsigned GetTotalPixelCount() const;
  void SetWorkLoadRatio(float r);
  void Output(KtImage *image, unsigned pixelSkip);
  KtStatus Render(const KcRenderParams &params);
  int HasFinished() const;
  void SetCamera(KcCamera *camera);
  unsigned GetStripCount() const { return m_count; }
  KcStrip *GetStrip(unsigned k) const { return k < m_count ? m_strips[k] : nullptr; }

 private:
  unsigned m_count = 0;
  KcStrip **m_strips = nullptr;
  KcRect2d m_rect;
  KcRect2d m_image_rect;
};

class KI_API KcTaskList {
 public:
  KcTaskList() = default;
  ~KcTaskList() { Clear(); }
  KcTaskList(const KcTaskList &) = delete;
  KcTaskList &operator=(const KcTaskList &) = delete;

  unsigned GetTaskCount() const { return m_count; }
  KcTask *GetTask(unsigned i) const { return m_items && i < m_count ? m_items[i] : nullptr; }
  KtStatus Add(KcTask *task);
  void Realloc();
  // The one task of exactly that rectangle; null when none, when two, or
  // when another task overlaps it (overlap then 1).
  KcTask *Find(const KcRect2d &rect, int &overlap) const;
  void Clear();

 private:
  KcTask **m_items = nullptr;
  unsigned m_count = 0, m_capacity = 0;
};

class KI_API KcRenderer {
 public:
  KcRenderer();
  virtual ~KcRenderer();
  // Whether its lock could be made: without it the renderer is not to be used.
  bool Whole() const noexcept { return m_lock != nullptr; }
  KcRenderer(const KcRenderer &) = delete;
  KcRenderer &operator=(const KcRenderer &) = delete;

  KtStatus Initialise(const px_renderer_options &options, unsigned stripHeight);
  KtStatus InitialisePass();
  void SetPixelSkip(unsigned skip) { m_params.pixelSkip = skip; }
  void SetPostProcess(int flag) { m_params.postProcess = flag; }
  KtStatus Render();
  void PostRender();
  KtStatus TerminatePass();
  int HasFinished() const;
  unsigned GetSampleCount() const;
  unsigned GetTotalSampleCount() const;
  KtImage *GetBackingStoreImage() const;
  KtStatus Terminate();
  static float GetProgressWeight(unsigned level, unsigned a, unsigned b);

  unsigned GetStripHeight() const { return m_strip_height; }
  const KcRendererData &GetData() const { return m_data; }
  const KcRenderParams &GetParams() const { return m_params; }
  const KcTaskList &GetTasks() const { return m_tasks; }
  unsigned GetPassCount() const { return m_pass_count; }
  int IsBordered() const { return m_bordered; }
  void AttachDebugFile(FILE *file) { m_debug = file; }

 protected:
  KtStatus Lock();
  KtStatus UnLock();
  KtStatus InitOnce();
  KtStatus SetupOnce() { return 0; }
  KtStatus SetupPassOnce();
  KtStatus SetupCamera();
  KtStatus SetTaskData();
  KtStatus RestoreTaskData();
  KcTask *GetTask();
  void DebugPass();
  void Release();

 private:
  int m_setup_once = 0;
  int m_pass_setup = 0;
  KtLock m_lock = nullptr;
  KcTaskList m_tasks;
  KcCamera *m_camera = nullptr;
  KtData m_saved_stripe_mode{};
  KtData m_saved_stripe_height{};
  bool m_saved = false;  // the two controls above hold values to put back
  unsigned m_strip_height = 8;
  unsigned m_strip_counter = 0;
  KcRendererData m_data;
  KcRenderParams m_params;
  FILE *m_debug = nullptr;
  unsigned m_pass_count = 0;
  int m_bordered = 0;
  KcBlockCache m_blocks;  // the last render's record blocks, for the next
};

#endif
