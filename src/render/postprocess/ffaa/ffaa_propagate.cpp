/*
** Feature-following propagation: the image is scanned row by row in the
** farm's stripes; from every seed the pixels of the feature are re-traced
** with Halton-placed sub-pixel rays and the feature is followed with a
** span fill. Where a fill leaves its stripe, the pixels across the border
** get the re-seed mark and the farm runs the stripes again.
**
** Every worker has its own working record (view geometry, sample table,
** span stack) on its stack, made once; the farmer's run record is shared
** and read only. Stencil cells are shared by neighbouring stripes: every
** read-modify-write is one atomic operation on the cell, which makes a
** separate write-back flag needless. "stencil_lock" serialises the colour
** writes. The span fill keeps its pending spans on an explicit stack (the
** recursive form's visit order), so a serpentine feature costs heap, not
** the worker's stack. Unfarmed, the stripes run on the calling thread and
** the run repeats itself while a stripe wrote back. Outside batch mode a
** worker's display rows reach the driver through the farmer's thread.
*/
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/matrix.h"
#include "ki/multi_thread.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core.h"
#include "ki/shading.h"
#include "ki/view.h"
#include "render/postprocess/ffaa/ffaa_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

KtMultiThreadTask kv_sp_exec_task_init(const KtInt32 rect[4]) noexcept;

// What one propagation job hands its workers (read only but for the flags).
struct KvFfaaRun {
  KtInt32 sample_count, early_out;
  KtDouble sensitivity;
  KtInt32 y_radix, x_radix, keep_seed, batch_mode, dump_each_stage, feedback_rate;
  KtNat32 sub[4];  // the whole sub-image
  KvSpScanLine scan_line;
  const KtNat8 *palette;
  KtMultiThreadTask task;
  std::mutex begin_lock;              // workers evaluate the view one at a time
  std::atomic<KtNat32> wrote_back{0};  // some stripe of this pass wrote back
};

namespace {

struct KtFfaaSample {
  KtFloat colour[3];
  KtFloat row_offset, column_offset;
  KtDouble number;
  KtDouble threshold;
  KtDouble direction_offset[3];
};

struct KtFfaaSpan {
  KtNat32 row, left, right;
};

// A span of the fill waiting for its neighbour rows.
struct Frame {
  KtFfaaSpan S, P;
  KtStatus result;
  KtInt32 dirs[2];
  KtInt32 count, next;
  bool looping;
  KtNat32 child_left;
};

// One worker's state.
struct Worker {
  KtPostprocessContext *c;
  KvFfaaRun *run;
  KtShaderGlobals *g;
  KtScreenBuffer buffer;
  KtFloat base_threshold;
  KtDouble U[3], V[3], window_origin[3];
  KtFloat eye[3], inverse[2];
  bool perspective;
  KtFloat parallel[3];
  KtDouble view_direction[3];
  KtNat32 width, height;
  KtDouble view_near, view_far;
  KtDouble tau;
  KtDouble O[3], Vx[3], Vy[3];
  std::vector<KtFfaaSample> samples;
  std::vector<KtNat8> display_line;
  std::vector<Frame> stack;
  KtNat32 stripe[4];  // x min, x max, y min, y max
  KtNat32 scan_row;
  bool did_write_back;
};

bool is_seed(KtNat32 s) noexcept {
  return (s & KI_FFAA_RESEED) || (s & (KI_FFAA_ANTIALIASED | KI_FFAA_FEATURE)) == (KI_FFAA_ANTIALIASED | KI_FFAA_FEATURE);
}

// n values of a view parameter as doubles, whatever its element type.
bool view_param(KtNat32 kind, KtDouble *out, int n) noexcept {
  KtData cell{};
  if (KiViewParamGet(kind, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  for (int i = 0; i < n; ++i) switch (cell.type) {
      case KI_TYPE_FLOAT_PTR: out[i] = static_cast<const KtFloat *>(cell.value.ptr)[i]; break;
      case KI_TYPE_DOUBLE_PTR: out[i] = static_cast<const KtDouble *>(cell.value.ptr)[i]; break;
      case KI_TYPE_NAT32_PTR:
      case KI_TYPE_ENUM_PTR: out[i] = static_cast<const KtNat32 *>(cell.value.ptr)[i]; break;
      default: return false;
    }
  return true;
}

void put_float(KtNat32 &word, KtFloat v) noexcept { std::memcpy(&word, &v, sizeof v); }

KtNat32 stencil_of(const Worker &w, KtNat32 row, KtNat32 column) noexcept {
  KtNat8 *cell = kv_sp_ffaa_cell(w.buffer, column, row);
  return cell ? std::atomic_ref<KtNat8>(*cell).load(std::memory_order_relaxed) : 0;
}

void stencil_or(const Worker &w, KtNat32 row, KtNat32 column, KtNat32 bits) noexcept {
  if (KtNat8 *cell = kv_sp_ffaa_cell(w.buffer, column, row))
    std::atomic_ref<KtNat8>(*cell).fetch_or(KtNat8(bits), std::memory_order_relaxed);
}

void set_colour(Worker &w, KtNat32 row, KtNat32 column, const KtFloat colour[3]) noexcept {
  KtStatus ignored = KI_STATUS_OK;
  const KtData cell = kv_cell_triple(KI_TYPE_COLOUR, colour[0], colour[1], colour[2]);
  KtLock lock = w.c->shared ? w.c->shared->stencil_lock : nullptr;
  if (lock) KiThreadDebugLock(lock, &ignored);
  if (KiScreenBufferSetPixel(w.buffer, KI_SCREEN_BUFFER_RGB, column, row, &cell) != KI_STATUS_OK)
    kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_PIXEL_WRITE);
  if (lock) KiThreadDebugUnlock(lock, &ignored);
}

}  // namespace

KtDouble incremental_radical_inverse(KtInt32 base, KtDouble x) noexcept {
  if (base < 2) base = 2;  // no sequence below 2: the loop below would never end
  const KtDouble inverse = 1.0 / base, r = 1.0 - x - 1e-10;
  KtDouble h = inverse;
  if (r > h) return x + h;
  KtDouble hh = h * inverse;
  while (hh >= r) {
    h = hh;
    hh *= inverse;
  }
  return x + h + hh - 1.0;
}

// The distance from point to (a, b, 1, 1) under matrix; 1e20 when w is about 0.
KtDouble sp_hpoint_to_distance(const KtDouble point[3], const KtMatrix matrix, KtDouble a, KtDouble b) noexcept {
  const KtDouble h[4] = {a, b, 1, 1};
  KtDouble r[4] = {0, 0, 0, 0};
  if (KiMatrixMultiplyDoubleHPoint(r, h, matrix) != KI_STATUS_OK || (r[3] > -1e-6 && r[3] < 1e-6)) return 1e20;
  const KtDouble d[3] = {r[0] / r[3] - point[0], r[1] / r[3] - point[1], r[2] / r[3] - point[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

namespace {

// Re-traces one pixel unless visited; answers its stencil without the visited bit just set.
KtNat32 propagate_pixel(KtNat32 row, KtNat32 column, Worker &w) noexcept {
  KtNat32 s = stencil_of(w, row, column);
  if (s & KI_FFAA_VISITED) return s;
  const KvFfaaRun &run = *w.run;
  if (!(run.keep_seed && (s & KI_FFAA_ANTIALIASED))) {
    KtShaderGlobals *g = w.g;
    g->xp = KtInt32(column), g->yp = KtInt32(row);
    const KtFloat centre_y = (KtFloat(row) + 0.5f) / KtFloat(w.height), centre_x = (KtFloat(column) + 0.5f) / KtFloat(w.width);
    KtDouble B[3];
    for (int i = 0; i < 3; ++i) B[i] = w.O[i] + row * w.Vy[i] + column * w.Vx[i];
    KtInt32 remaining = run.sample_count;
    bool flagged = false;
    KtFloat sum[3] = {0, 0, 0};
    KtDouble Q = 0, k = 1;
    for (size_t i = 0; remaining > run.early_out || (remaining > 0 && flagged); ++i) {
      KtFfaaSample &smp = w.samples[i];
      put_float(g->yi, centre_y + smp.row_offset);
      put_float(g->xi, centre_x + smp.column_offset);
      KtDouble d[3];
      for (int j = 0; j < 3; ++j) d[j] = B[j] + smp.direction_offset[j];
      KtFloat origin[3], direction[3];
      KtDouble nearest = w.view_near, farthest = w.view_far;
      if (w.perspective) {
        const KtDouble len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const KtDouble len = len2 > 0 ? std::sqrt(len2) : 1.0;
        for (int j = 0; j < 3; ++j) direction[j] = KtFloat(d[j] / len), origin[j] = w.eye[j];
        const KtDouble cosine = direction[0] * w.view_direction[0] + direction[1] * w.view_direction[1] +
                                direction[2] * w.view_direction[2];
        const KtDouble t = cosine > 0.001 ? 1.0 / cosine : 1000.0;
        nearest = std::fmax(t * w.view_near, 0.001);
        farthest = std::fmax(t * w.view_far, nearest);
      } else {
        for (int j = 0; j < 3; ++j) origin[j] = KtFloat(d[j]), direction[j] = w.parallel[j];
      }
      std::memcpy(g->unitI, direction, sizeof direction);
      void *poly = g->poly;
      g->poly = nullptr;
      static const KtRayTraceEyeSample kEye{1, 1, {KtDouble(0.65f), KtDouble(0.65f)}};
      smp.colour[0] = smp.colour[1] = smp.colour[2] = 0;
      KvRayTrace(smp.colour, origin, direction, nearest, farthest, nullptr, nullptr, 1.0, &kEye);
      g->poly = poly;
      for (int j = 0; j < 3; ++j) sum[j] += smp.colour[j];
      Q += KtDouble(kv_sp_weighted_square(smp.colour));
      --remaining;
      k = smp.number;
      const KtDouble spread = k * Q - (KtDouble(kFfaaWeightR) * sum[0] * sum[0] + KtDouble(kFfaaWeightG) * sum[1] * sum[1] +
                                       KtDouble(kFfaaWeightB) * sum[2] * sum[2]);
      flagged = flagged || spread >= smp.threshold;
    }
    const KtFloat inv = KtFloat(1.0 / k);
    const KtFloat mean[3] = {sum[0] * inv, sum[1] * inv, sum[2] * inv};
    set_colour(w, row, column, mean);
    if (flagged && !(s & KI_FFAA_FEATURE)) {
      stencil_or(w, row, column, KI_FFAA_FEATURE);
      s |= KI_FFAA_FEATURE;
    }
  }
  stencil_or(w, row, column, KI_FFAA_VISITED);
  return s;
}

// Marks the span's pixels in a row the fill does not follow as re-seeds.
KtStatus write_back_loop(const KtFfaaSpan &S, long long row, Worker &w) noexcept {
  if (row <= w.run->sub[2] || row >= w.run->sub[3]) return KI_STATUS_OK;
  for (KtNat32 x = S.left; x <= S.right; ++x) {
    KtNat8 *cell = kv_sp_ffaa_cell(w.buffer, x, KtNat32(row));
    if (!cell) continue;
    std::atomic_ref<KtNat8> a(*cell);
    KtNat8 s = a.load(std::memory_order_relaxed);
    while (!(s & 0xE0) && !a.compare_exchange_weak(s, KtNat8(KI_FFAA_RESEED), std::memory_order_relaxed)) {
    }
    if (!(s & 0xE0)) w.did_write_back = true;
  }
  return KI_STATUS_OK;
}

// Traces and extends the span; true when its neighbour rows are to follow.
bool span_enter(Frame &f, KtStatus *status, Worker &w) noexcept {
  KtFfaaSpan &S = f.S;
  const KtNat32 x_min = w.stripe[0], x_max = w.stripe[1];
  const KtNat32 r = propagate_pixel(S.row, S.right, w);
  KtNat32 acc = r;
  if (r & KI_FFAA_FEATURE)
    while (S.right + 1 < x_max) {  // the stripe's last column is never reached this way
      ++S.right;
      const KtNat32 v = propagate_pixel(S.row, S.right, w);
      if (!(v & KI_FFAA_FEATURE)) break;
      acc &= v;
    }
  for (;;) {
    const KtNat32 v = propagate_pixel(S.row, S.left, w);
    if (!(v & KI_FFAA_FEATURE)) break;
    acc &= v;
    if (S.left <= x_min) break;
    --S.left;
  }
  *status = KI_STATUS_OK;
  const bool fresh = !(acc & KI_FFAA_VISITED);
  if (fresh && (kv_sp_check_interrupt() || (kv_sp_global_status(w.c) & KI_DRIVER_INTERRUPTED))) {
    *status = KI_DRIVER_INTERRUPTED;
    return false;
  }
  if (!(acc & KI_FFAA_FEATURE)) return false;
  bool widened = true;
  if (S.row != w.scan_row) {
    if (!fresh || S.row > w.scan_row) return false;  // below the scan row: traced, not continued
    widened = S.left < f.P.left || S.right > f.P.right;
  }
  f.count = 0;
  if (f.P.row >= S.row) {
    if (widened) f.dirs[f.count++] = 1;
    f.dirs[f.count++] = -1;
  } else {
    if (widened) f.dirs[f.count++] = -1;
    f.dirs[f.count++] = 1;
  }
  f.next = 0, f.looping = false, f.result = KI_STATUS_OK;
  return true;
}

// The fill from span (its parent itself); span is left extended.
KtStatus propagate_feature(KtFfaaSpan &span, Worker &w) noexcept {
  std::vector<Frame> &stack = w.stack;
  stack.clear();
  Frame root{span, span, 0, {0, 0}, 0, 0, false, 0};
  KtStatus status = KI_STATUS_OK;
  if (!span_enter(root, &status, w)) {
    span = root.S;
    return status;
  }
  try {
    stack.push_back(root);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  bool returned = false;  // a child span just ended with `status`, extended to `child`
  KtFfaaSpan child{};
  const KtNat32 y_min = w.stripe[2], y_max = w.stripe[3];
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (returned) {
      returned = false;
      f.child_left = child.right + 1;
      if (status) f.result |= status, f.looping = false, ++f.next;
    }
    if (f.looping && f.child_left > f.S.right) f.looping = false, ++f.next;
    if (!f.looping) {
      if (f.next == f.count) {
        status = f.result;
        child = f.S;
        stack.pop_back();
        if (stack.empty()) {
          span = child;
          return status;
        }
        returned = true;
        continue;
      }
      const KtInt32 d = f.dirs[f.next];
      const bool follow = d > 0 ? f.S.row + 1 < y_max : f.S.row > y_min;
      if (!follow) {
        f.result |= write_back_loop(f.S, (long long)f.S.row + d, w);
        ++f.next;
        continue;
      }
      f.looping = true;
      f.child_left = f.S.left;
    }
    Frame c{{KtNat32(KtInt32(f.S.row) + f.dirs[f.next]), f.child_left, f.child_left}, f.S, 0, {0, 0}, 0, 0, false, 0};
    if (span_enter(c, &status, w)) {
      try {
        stack.push_back(c);
      } catch (...) {
        return KI_STATUS_NO_MEMORY;
      }
      continue;
    }
    child = c.S;
    returned = true;
  }
  return status;
}

// The stripe to the display: its stencil in false colour, then its colours.
void propagate_image_flush(Worker &w) noexcept {
  if (w.run->batch_mode || !w.run->scan_line || w.display_line.empty()) return;
  const KtNat32 x0 = w.stripe[0], n = w.stripe[1] - w.stripe[0] + 1;
  for (int sweep = 0; sweep < 2; ++sweep)
    for (KtNat32 y = w.stripe[2]; y <= w.stripe[3]; ++y) {
      KtNat8 *at = w.display_line.data();
      for (KtNat32 x = 0; x < n; ++x) {
        if (sweep == 0) {
          std::memcpy(at, w.run->palette + 3 * (stencil_of(w, y, x0 + x) & 0xFF), 3);
          at += 3;
        } else {
          KtData cell = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
          KiScreenBufferGetPixel(w.buffer, KI_SCREEN_BUFFER_RGB, x0 + x, y, &cell);
          at = pixel_to_KvNat8(at, cell.value.f);
        }
      }
      // A driver serves one thread: a worker's rows go through the farmer.
      if (KiMultiThreadIsMultiThreading()) KiMultiThreadWorkerOutput(KtInt32(y), w.display_line.data(), n * 3);
      else w.run->scan_line(y, w.display_line.data());
    }
}

KtStatus worker_message_handler(KtInt32, void *packet, void *data) noexcept {
  Worker &w = *static_cast<Worker *>(data);
  KtMultiThreadStripe r;
  std::memcpy(&r, packet, sizeof r);
  w.stripe[0] = KtNat32(r.x_min), w.stripe[1] = KtNat32(r.x_max), w.stripe[2] = KtNat32(r.y_first),
  w.stripe[3] = KtNat32(r.y_last);
  w.did_write_back = false;
  const bool farmed = KiMultiThreadIsMultiThreading();
  if (!farmed) kv_sp_progress(0);
  propagate_image_flush(w);
  KtStatus result = KI_STATUS_OK;
  const KvFfaaRun &run = *w.run;
  const KtNat32 feedback = run.feedback_rate > 0 ? KtNat32(run.feedback_rate) : 1;
  const double step = w.stripe[3] ? 100.0 / w.stripe[3] : 100.0;
  double progress = 0;
  for (KtNat32 R = w.stripe[2]; R <= w.stripe[3]; ++R) {
    w.scan_row = R;
    for (KtNat32 x = w.stripe[0]; x <= w.stripe[1]; ++x) {
      if (!is_seed(stencil_of(w, R, x))) continue;
      KtFfaaSpan span{R, x, x};
      result |= propagate_feature(span, w);
      x = span.right;
      if (run.dump_each_stage) propagate_image_flush(w);
    }
    if (!run.dump_each_stage && R % feedback == 0) propagate_image_flush(w);
    if (farmed) KvMultiThreadPostProcessProgress();
    else kv_sp_progress(progress += step);
    if (result) break;
  }
  propagate_image_flush(w);
  if (w.did_write_back) w.run->wrote_back.store(1, std::memory_order_relaxed);
  if (farmed) result |= w.did_write_back ? KiMultiThreadWorkerActive() : KiMultiThreadWorkerFinished();
  return result;
}

KtStatus init_thread(void *) noexcept { return KiShadingInitialiseThread(); }
KtStatus term_thread(void *) noexcept { return KiShadingTerminateThread(); }

// The view's geometry and the sample table; false when something is missing.
bool worker_setup(Worker &w) noexcept {
  KtData cell{};
  w.base_threshold = KiControlGet(KI_CONTROL_FULL_TRACER_THRESHOLD, &cell) == KI_STATUS_OK ? cell.value.f32 : 0.125f;
  KtDouble eye[3], projection = 0, parallel[3], resolution[2], UV[6];
  {
    std::lock_guard<std::mutex> lock(w.run->begin_lock);
    if (KI_FAILED(KiViewEvaluate(nullptr))) return false;
    if (!view_param(4, eye, 3) || !view_param(27, w.window_origin, 3) || !view_param(28, UV, 6) ||
        !view_param(11, &projection, 1) || !view_param(19, parallel, 3) || !view_param(12, resolution, 2) ||
        !view_param(42, w.view_direction, 3) || !view_param(40, &w.view_near, 1) || !view_param(41, &w.view_far, 1))
      return false;
  }
  for (int i = 0; i < 3; ++i)
    w.eye[i] = KtFloat(eye[i]), w.parallel[i] = KtFloat(parallel[i]), w.U[i] = UV[i], w.V[i] = UV[3 + i];
  w.width = KtNat32(resolution[0]), w.height = KtNat32(resolution[1]);
  if (!w.width || !w.height) return false;
  w.inverse[0] = 1.0f / KtFloat(w.width), w.inverse[1] = 1.0f / KtFloat(w.height);
  w.perspective = projection == 2;
  const KvFfaaRun &run = *w.run;
  try {
    w.display_line.resize(size_t(run.sub[1] - run.sub[0] + 1) * 3);
    w.samples.resize(size_t(run.sample_count));
    w.stack.reserve(64);
  } catch (...) {
    return false;
  }
  KiMultiThreadSetImageInfo(3, run.sub[1] - run.sub[0] + 1, run.sub[3] - run.sub[2] + 1);
  w.tau = run.sensitivity > 0 ? w.base_threshold / run.sensitivity : w.base_threshold;
  for (int i = 0; i < 3; ++i) w.Vx[i] = w.U[i] / w.width, w.Vy[i] = w.V[i] / w.height;
  // The fixed half of every ray: the eye (perspective) or the direction.
  for (int i = 0; i < 3; ++i) w.O[i] = w.window_origin[i] - (w.perspective ? KtDouble(w.eye[i]) : KtDouble(w.parallel[i]));
  KtDouble rx = 0, ry = 0, cumulative = 0;
  for (KtInt32 i = 0; i < run.sample_count; ++i) {
    KtFfaaSample &s = w.samples[size_t(i)];
    for (int j = 0; j < 3; ++j) s.direction_offset[j] = rx * w.Vx[j] + ry * w.Vy[j];
    s.column_offset = w.inverse[0] * KtFloat(rx);
    s.row_offset = w.inverse[1] * KtFloat(ry);
    s.number = i + 1;
    cumulative += w.tau;
    s.threshold = cumulative * cumulative;
    rx = incremental_radical_inverse(run.x_radix, rx);
    ry = incremental_radical_inverse(run.y_radix, ry);
  }
  return true;
}

KtStatus sp_worker(void *) noexcept {
  // The copy of the farmer's context, which names the job, exists only after this.
  KtStatus s = KiMultiThreadWorkerBegin(init_thread, nullptr);
  Worker w{};
  w.c = kv_sp_context();
  KvFfaaRun *run = w.c ? w.c->ffaa_run : nullptr;
  if (!run) return KiMultiThreadWorkerEnd(term_thread, nullptr, s | KI_STATUS_BAD_ARGUMENT);
  w.run = run;
  // A worker's ray tracing borrows the octree the list's thread prepared.
  const bool farmed = KiMultiThreadIsMultiThreading();
  if (farmed) s |= KiRayTraceInitialise() & ~KI_STATUS_FAIL;
  w.buffer = KiScreenBufferGet();
  KtScreenBufferVal planes = 0;
  w.g = KiShaderGetGlobals();
  if (!KI_FAILED(s) && w.c && w.buffer && w.g && KiScreenBufferCheckContents(w.buffer, &planes) == KI_STATUS_OK &&
      (planes & KI_SCREEN_BUFFER_COUNTER) && worker_setup(w)) {
    if (farmed) {
      s |= KiMultiThreadWorker(worker_message_handler, &w);
    } else {
      // Unfarmed the stripes run once a pass: pass again while one wrote back.
      do {
        run->wrote_back = 0;
        s |= KiMultiThreadWorker(worker_message_handler, &w);
      } while (run->wrote_back && !KI_FAILED(s) && KiMultiThreadTaskReset(run->task) == KI_STATUS_OK);
    }
  }
  if (farmed) s |= KiRayTraceTerminate() & ~KI_STATUS_FAIL;
  return KiMultiThreadWorkerEnd(term_thread, nullptr, s);
}

// The farmer shows the rows its workers send (none in batch mode).
KtStatus sp_farmer_message_handler(KtInt32 row, void *line, void *data) noexcept {
  const KvFfaaRun *run = static_cast<const KvFfaaRun *>(data);
  if (run && run->scan_line && row >= 0 && line) run->scan_line(KtNat32(row), static_cast<const KtNat8 *>(line));
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_sp_propagate_image(KtInt32 sample_count, KtInt32 early_out, KtDouble relative_sensitivity, KtInt32 y_radix,
                               KtInt32 x_radix, KtInt32 keep_seed, KtInt32 batch_mode, KtInt32 dump_each_stage,
                               KtInt32 feedback_rate) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  KvFfaaRun run;
  KtScreenBuffer buffer = KiScreenBufferGet();
  if (!buffer || KiScreenBufferGetSubImage(buffer, run.sub) != KI_STATUS_OK) {
    const KtNat32 empty[4] = {1, 0, 1, 0};
    std::memcpy(run.sub, empty, sizeof empty);
    s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_FFAA_SUB_IMAGE);
  }
  kv::ControlGuard forwarding(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, kv_cell_boolean(0));
  const KtInt32 rect[4] = {KtInt32(run.sub[0]), KtInt32(run.sub[1]), KtInt32(run.sub[2]), KtInt32(run.sub[3])};
  KtMultiThreadTask task = kv_sp_exec_task_init(rect);
  if (!task) return KI_STATUS_NO_MEMORY;
  run.task = task;
  run.sample_count = sample_count > 0 ? sample_count : 1;
  run.early_out = early_out < 0 ? 0 : early_out < run.sample_count ? early_out : run.sample_count - 1;
  run.sensitivity = relative_sensitivity;
  run.y_radix = y_radix < 2 ? 3 : y_radix;  // 0 and 1 take the defaults: base 1 has no sequence
  run.x_radix = x_radix < 2 ? 2 : x_radix;
  run.keep_seed = keep_seed, run.batch_mode = batch_mode, run.dump_each_stage = dump_each_stage;
  run.feedback_rate = feedback_rate;
  run.scan_line = reinterpret_cast<KvSpScanLine>(KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_RGB_NAT8));
  s |= KiShadingInitialiseImage(2);
  if (!KI_FAILED(s)) s |= KiMultiThreadBegin(task);
  std::vector<KtNat8> palette;
  if (!KI_FAILED(s) && run.sub[0] <= run.sub[1] && run.sub[2] <= run.sub[3]) {
    try {
      palette.resize(768);
    } catch (...) {
      s |= KI_STATUS_NO_MEMORY;
    }
  }
  if (!palette.empty()) {
    kv_sp_ffaa_palette(palette.data());
    run.palette = palette.data();
    KiMultiThreadSetImageInfo(3, run.sub[1] - run.sub[0] + 1, run.sub[3] - run.sub[2] + 1);
    c->ffaa_run = &run;
    const KtStatus begun = KiMultiThreadFarmerBegin(sp_worker);
    if (begun != KI_STATUS_OK) s |= begun | KI_STATUS_BAD_ARGUMENT;
    else s |= KiMultiThreadFarmer(sp_farmer_message_handler, &run);
    s |= KiMultiThreadFarmerEnd();
    c->ffaa_run = nullptr;
  }
  s |= KiMultiThreadEnd();
  s |= KiShadingTerminateImage();
  s |= KiMultiThreadTaskDestroy(task);
  return s | forwarding.restore();
}
