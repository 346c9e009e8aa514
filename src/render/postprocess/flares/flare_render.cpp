/*
** Drawing the lens flare of one "lens flares" instance: the sources are
** the image's pixels brighter than "min intensity" (or the lights a light
** render left), and every pixel of the image adds, per source, the ghosts,
** halo, glow and rays of the instance's model scaled by the source colour.
**
** The image is farmed out in rectangles. Shared and read only during the
** farm: the state, the pixel buffer, the globals and the job record the
** running thread's context points at. Per worker: its sources, its row and
** its random generator, which is reseeded from the angle and the source's
** cluster for every ray evaluation, so a pixel's value is the same on any
** thread and in any rectangle: 1 and N workers give the same picture.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/multi_thread.h"
#include "ki/multi_thread_ids.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/view.h"
#include "render/postprocess/flares/flare_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

constexpr double kPi = 3.141592653589793;

// One source as a job draws it.
struct Source {
  // Points into the job's pixel buffer and is not owned, so that buffer must outlive every
  // worker's source list; flare_process destroys it only after drawing has ended.
  const KtFlarePixelInfo *v;
  KtNat32 seed;
  // Reciprocal halo and glow sizes for this source. Multiplying an offset by hs puts the middle of
  // the halo ring at distance 1; gs does the same scaling for the glow and the rays.
  double hs, gs;
  float factor[3];
  // Stays empty when the model has no ghosts, which flare_at tests before it indexes. Otherwise
  // ghost j has its offset at 2 * j and 2 * j + 1.
  std::vector<float> offsets;  // per ghost (x, y)
};

// A circle's distance needs no angle: the fast path of the shape sample.
inline double distance_of(KtInt32 kind, const KtFlareShape *shape, double x, double y) noexcept {
  if (kind == KV_SP_SHAPE_CIRCLE) return std::sqrt(x * x + y * y);
  KtFlareShapeSample sm;
  process_shape(kind, shape, &sm, x, y);
  return sm.d;
}

// Truncation gives neighbouring angles the same seed, so a ray keeps one random sequence along its
// length. With sm.seed 5, angle 0 gives 1 * 23 * 5 = 115 and a quarter turn gives 172.5, cut to
// 172. The clamp comes before the conversion because converting an out-of-range double to an
// unsigned integer is undefined.
void reseed(KtRandomGenerator rng, const KtFlareShapeSample &sm) noexcept {
  double v = (sm.angle / kPi + 1) * 23 * sm.seed;
  v = v < 0 ? 0 : v > 4294967295.0 ? 4294967295.0 : v;
  KiRandomGeneratorInitialise(KtInt32(KtNat32(v)), rng);
}

// fmod(x, 2) without the library call: x / 2 and its truncation are exact,
// and so is the difference, for any finite x.
inline double fmod2(double x) noexcept { return x - 2.0 * std::trunc(x * 0.5); }

// Without a generator each draw is 0, which makes the amplitude in random_streak 0, so random rays
// vanish instead of failing.
double draw(KtRandomGenerator rng) noexcept { return rng ? KiRandomGeneratorDouble(rng) : 0.0; }

}  // namespace

float regular_streak(const KtFlareRays *rays, KtFlareShapeSample *sm) noexcept {
  // Folds the lower half turn onto the upper one and leaves the folded angle in the caller's
  // sample. Whatever reads the angle after this call sees the new value.
  if (sm->angle < 0) sm->angle += kPi;
  const double a = fmod2(2 * sm->angle / kPi * rays->count);
  double c = a <= 1 ? a : 2 - a;
  if (c <= 0.0001) return 0;
  c *= c;
  for (KtNat32 i = 0; i < rays->sharpening; ++i) {
    // Squaring a value this small can only shrink it, so the remaining steps are skipped.
    if (c <= 0.0001) return 0;
    c *= c;
  }
  return float(c);
}

// Uses three draws per call, in a fixed order: the shift of the wave, then two for the height.
// Changing the number or order of draws changes the picture for a given seed. Unlike
// regular_streak there is no squaring before the loop, so sharpening 0 leaves a plain triangle
// wave.
float random_streak(const KtFlareRays *rays, const KtFlareShapeSample *sm, KtPostprocessContext *context) noexcept {
  KtRandomGenerator rng = context ? context->random : nullptr;
  const double b = fmod2((sm->angle / kPi + 1) * 51 + rays->random_weight * draw(rng));
  double c = b <= 1 ? b : 2 - b;
  for (KtNat32 i = 0; i < rays->sharpening; ++i) {
    if (c <= 0.0001) {
      c = 0;
      // Leaves the loop rather than the function, so the two height draws still happen and a later
      // call on the same sequence starts from the same place.
      break;
    }
    c *= c;
  }
  const double u1 = draw(rng), u2 = draw(rng);
  // The mean of two draws favours middling heights over extreme ones.
  const double h = rays->random_amplitude * (u1 + u2) * 0.5;
  return float(c * h);
}

// Adds to R and never clears it, so the caller can accumulate several samples. A strength below
// the cut-off returns with R unchanged.
void process_rays(const KtFlareRays *rays, KtFlareShapeSample *sm, float R[3], KtPostprocessContext *context) noexcept {
  const double s = sm->s, r = rays->range;
  KtRandomGenerator rng = context ? context->random : nullptr;
  // Regular rays draw nothing and need no seed. This must come before the switch, because
  // regular_streak may alter the angle that the seed is made from.
  if (rng && (rays->type == KV_SP_RAYS_RANDOM || rays->type == KV_SP_RAYS_MIXED || rays->type == KV_SP_RAYS_SEMI))
    reseed(rng, *sm);
  double a = 0;
  switch (rays->type) {
    case KV_SP_RAYS_RANDOM:
      a = random_streak(rays, sm, context) * double(rays->strength);
      if (a < 0.001) return;
      // Fades the ray with s: full strength at s = 0, half where r * s = 1. Regular rays use 0.6 *
      // r and so reach further.
      a /= r * s + 1;
      break;
    case KV_SP_RAYS_REGULAR:
      a = regular_streak(rays, sm) * double(rays->strength);
      if (a < 0.001) return;
      a /= 0.6 * r * s + 1;
      break;
    case KV_SP_RAYS_MIXED: {
      // Goes first because it folds the angle that both random_streak calls then read; swapping
      // them would move the random rays. The second random_streak call continues the same seeded
      // sequence.
      const double g = regular_streak(rays, sm);
      const double e = random_streak(rays, sm, context);
      if (e + g < 0.0001) return;
      a = rays->strength * (random_streak(rays, sm, context) / (r * s + 1) + g / (0.6 * r * s + 1));
      break;
    }
    case KV_SP_RAYS_SEMI:
      a = regular_streak(rays, sm) * double(rays->strength);
      if (a < 0.001) return;
      // The draw is repeatable for an angle because of the reseed above, so each ray gets its own
      // rate of fading, spread exponentially by semi_exponent.
      a = a / (1 + r * std::exp((2 - draw(rng)) * rays->semi_exponent) * s);
      break;
    default:
      return;
  }
  for (int c = 0; c < 3; ++c) R[c] += float(rays->colour[c] * a);
}

namespace {

// What one thread holds while it serves jobs.
struct Worker {
  // Filled once by prepare and then reused for each rectangle the thread is given.
  std::vector<Source> sources;
  // Four floats for each pixel of the scan width, enough for either layout draw_job reads: three
  // floats without depth or four with it.
  std::vector<float> row;
};

// Equality passes here, while scan keeps only strictly brighter pixels, so nothing scan stored is
// dropped. The test matters for records that were already in the buffer when flare_process
// started.
bool bright(const KtFlarePixelInfo *v, double m) noexcept { return v->red >= m || v->green >= m || v->blue >= m; }

// The thread's sources of the job, in cursor order, with their per-source terms.
KtStatus prepare(const KvSpFlareJob &job, Worker &w) noexcept {
  const KtFlareState *S = job.state;
  const KtFlareParams &P = S->params;
  try {
    w.row.assign(size_t(job.scan_width) * 4, 0.0f);
    KtFlarePixelCursor *cursor = kv_sp_pixbuf_cursor_create(job.pixels);
    if (!cursor) return KI_STATUS_NO_MEMORY;
    KtInt32 x = 0, y = 0;
    KtFlarePixelInfo *v = nullptr;
    KtNat32 cluster = 0;
    const double p = job.pixel_angle, ya = job.y_aspect;
    const double cx = job.centre_x, cy = job.centre_y;
    while (kv_sp_pixbuf_next_pixel(cursor, &x, &y, &v, &cluster) == KI_STATUS_OK) {
      if (!bright(v, P.min_intensity)) continue;
      Source src{};
      src.v = v;
      // The + 1 keeps the seed of cluster 0 from being 0, which would make reseed return the same
      // value at every angle. Cluster 0 gives 5, cluster 3 gives 20.
      src.seed = (cluster + 1) * 5;
      // The flare's size is linear in the source's intensity. With slope 0.5, offset 1 and
      // intensity 2, Z is 2; a halo radius of 0.1 then gives hs = 5, so an offset of 0.2 lies on
      // the ring.
      const double Z = double(S->shape_a.size_slope) * v->intensity + S->shape_a.size_offset;
      src.hs = 1 / (double(S->halo.radius) * Z);
      src.gs = 1 / (double(S->glow.radius) * Z);
      const double k = double(P.intensity) / P.max_intensity;
      src.factor[0] = float(v->red * k), src.factor[1] = float(v->green * k), src.factor[2] = float(v->blue * k);
      if (S->ghosts.shape != KV_SP_SHAPE_NONE && S->ghosts.count && S->ghosts.ghosts) {
        src.offsets.assign(size_t(S->ghosts.count) * 2, 0.0f);
        // Vertical distances are multiplied by the y aspect, here and in uy, so that L is a true
        // length in units of pixel width even when pixels are not square.
        const KtNat32 cp = KtNat32(ya * cy);
        double ux = cx - v->x, uy = cp - ya * v->y;
        const double L = std::sqrt(ux * ux + uy * uy);
        // A source at the image centre has no direction to its ghosts. Its offsets stay 0, and
        // flare_at skips ghosts with zero offset.
        if (std::fabs(L) >= 0.000001) {
          ux /= L, uy /= L;
          // The squares in 64 bits: no image is wide enough to wrap them.
          const uint64_t sq = uint64_t(cp) * cp + uint64_t(KtNat32(job.centre_x)) * KtNat32(job.centre_x);
          // Ghosts lie on the line from the source through the centre. For an 800 x 600 image with
          // square pixels the half diagonal is 500, so a source 100 pixels from the centre has far
          // = about 650 * p. Position 0.5 then falls 325 pixels from the source, 225 past the
          // centre, while position -0.5 uses near and falls 50 pixels outward.
          const double far = (std::sqrt(double(sq)) * 1.100000023841858 + L) * p, near = L * p;
          for (KtNat32 j = 0; j < S->ghosts.count; ++j) {
            const double pos = S->ghosts.ghosts[j].position;
            const double scale = pos * (pos > 0 ? far : near);
            src.offsets[2 * j] = float(scale * ux);
            src.offsets[2 * j + 1] = float(scale * uy);
          }
        }
      }
      w.sources.push_back(std::move(src));
    }
    kv_sp_pixbuf_cursor_destroy(cursor);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

// The flare of one source at offset (dx, dy) from it, into A.
void flare_at(const KvSpFlareJob &job, const Source &src, double dx, double dy, float A[3],
              KtPostprocessContext *context) noexcept {
  const KtFlareState *S = job.state;
  const KtFlareGhosts &G = S->ghosts;
  if (G.shape != KV_SP_SHAPE_NONE && G.count && !src.offsets.empty())
    for (KtNat32 j = 0; j < G.count; ++j) {
      const float ox = src.offsets[2 * j], oy = src.offsets[2 * j + 1];
      // Drops ghosts that would sit on the source itself: those with position 0, and all ghosts of
      // a source at the image centre.
      if (std::fabs(ox) < 0.0001f && std::fabs(oy) < 0.0001f) continue;
      const KtFlareGhost &g = G.ghosts[j];
      const double u = (dx - ox) / g.size, w = (dy - oy) / g.size;
      double l;
      if (G.shape == KV_SP_SHAPE_CIRCLE) {
        // The squared distance, which saves a root for every ghost and pixel. The limits outer,
        // inner and rim are therefore compared with squares, as is sm.d2 for other shapes.
        l = u * u + w * w;
      } else {
        KtFlareShapeSample sm;
        process_shape(G.shape, &S->shape_a, &sm, u, w);
        l = sm.d2;
      }
      if (l > g.outer) continue;
      double h;
      // Brightness across a ghost: 1.6 in the middle falling to 0.6 at inner, then rising again by
      // half of l up to rim, then a fourth-power tail. With inner 0.5 and l = 0.25 the first
      // branch gives 0.25 + 0.6 = 0.85.
      if (l < g.inner) h = (1 - l / g.inner) * (1 - l / g.inner) + double(0.6f);
      else if (l < g.rim) h = 0.5 * l + double(0.6f);
      else h = g.tail * std::pow(2 * double(g.rim) - l, 4);
      A[0] += float(g.red * h), A[1] += float(g.green * h), A[2] += float(g.blue * h);
    }
  const KtFlareHalo &H = S->halo;
  if (H.shape != KV_SP_SHAPE_NONE) {
    const double d = distance_of(H.shape, &S->shape_a, dx * src.hs, dy * src.hs);
    const double e = std::fabs(d - 1);
    // The ring is cut off at width on either side of distance 1. Inside it the colour follows a
    // bell curve: e = 0.1 with sharpness 100 gives exp(-1), about 0.37.
    if (H.width > e) {
      const double k = std::exp(-e * e * H.sharpness);
      for (int c = 0; c < 3; ++c) A[c] += float(H.colour[c] * k);
    }
  }
  const double gx = dx * src.gs, gy = dy * src.gs;
  const KtFlareGlow &L = S->glow;
  if (L.shape != KV_SP_SHAPE_NONE && L.table) {
    const double d = distance_of(L.shape, &S->shape_a, gx, gy);
    if (d < L.reach) {
      const double t = d * L.inverse_step;
      const KtNat32 i = KtNat32(std::floor(t));
      // Linear interpolation reads entry i and the one after it, so the last entry can only be an
      // upper neighbour. For t = 2.25, i is 2 and f is 0.25, and floats 6 to 11 of the table are
      // read.
      if (i < L.entries - 1) {
        const float f = float(t - i);
        const float *e = L.table + 3 * i;
        for (int c = 0; c < 3; ++c) A[c] += e[c] + (e[c + 3] - e[c]) * f;
      }
    }
  }
  const KtFlareRays &Y = S->rays;
  if (Y.shape != KV_SP_SHAPE_NONE) {
    float R[3] = {0, 0, 0};
    KtFlareShapeSample sm;
    // The rays have their own shape, shape_b, but share the glow's scale.
    process_shape(Y.shape, &S->shape_b, &sm, gx, gy);
    // The sample starts uninitialised and process_rays reads the seed, so it must be set before
    // that call.
    sm.seed = src.seed;
    process_rays(&Y, &sm, R, context);
    // Extra samples are taken only where the centre sample shows a visible ray, which keeps dark
    // areas cheap. The four corner calls add to the same R, and the factor 0.2 turns the five
    // samples into their mean.
    if (job.globals && job.globals->full_quality && (R[0] > 0.01f || R[1] > 0.01f || R[2] > 0.01f)) {
      const double q = 0.25 * job.pixel_angle;
      const double corners[4][2] = {{q, q}, {q, -q}, {-q, q}, {-q, -q}};
      for (const auto &k : corners) {
        process_shape(Y.shape, &S->shape_b, &sm, gx + k[0], gy + k[1]);
        sm.seed = src.seed;
        process_rays(&Y, &sm, R, context);
      }
      for (float &r : R) r *= 0.2f;
    }
    // Contrast blends the plain sum with the product of rays and the rest. For A = 0.4, R = 0.2
    // and c = 0.5 the result is 0.3 + 0.04 = 0.34 instead of 0.6; at c = 1 light remains only
    // where both are present.
    const float c = Y.contrast;
    if (c > 0)
      for (int i = 0; i < 3; ++i) A[i] = (A[i] + R[i]) * (1 - c) + R[i] * c * A[i];
    else
      for (int i = 0; i < 3; ++i) A[i] += R[i];
  }
}

// One job: the rectangle (x0, x1, y0, y1) of buffer b, each row read once
// and every source added to it in cursor order.
KtStatus draw_job(const KvSpFlareJob &job, Worker &w, KtScreenBuffer b, const KtInt32 J[4]) noexcept {
  // With no sources the rectangle is neither read nor written.
  if (w.sources.empty()) return KI_STATUS_OK;
  KtNat32 saved[4] = {};
  KtStatus s = KiScreenBufferGetSubImage(b, saved);
  const KtNat32 rect[4] = {KtNat32(J[0]), KtNat32(J[1]), KtNat32(J[2]), KtNat32(J[3])};
  // With the sub-image set to the rectangle, scan rows count from 0 at J[2] and the first pixel of
  // a row is J[0]. The caller's sub-image is put back at the end.
  s |= KiScreenBufferSetSubImage(b, rect);
  if (KI_FAILED(s)) return s;
  KtPostprocessContext *context = kv_sp_context();
  const KtFlareParams &P = job.state->params;
  const bool depth = job.depth_test;
  const size_t stride = depth ? 4 : 3;
  const double p = job.pixel_angle, ya = job.y_aspect;
  // Scaled so that a whole rectangle adds up to 100: 50 rows and 4 sources give a step of 0.5,
  // thus 2 for each row.
  const double step = 100.0 / ((double(J[3]) - J[2] + 1) * double(w.sources.size()));
  double progress = 0;
  for (KtInt32 y = J[2]; y <= J[3]; ++y) {
    // An interrupt ends the loop but not the function, so the sub-image is still restored; rows
    // already written keep their flare.
    if (kv_sp_check_interrupt()) break;
    kv_sp_progress(progress);
    progress += step * double(w.sources.size());
    const KtNat32 r = KtNat32(y - J[2]);
    float *row = w.row.data();
    s |= depth ? KiScreenBufferGetScanRGBZFloat(b, r, row) : KiScreenBufferGetScanRGBFloat(b, r, row);
    for (const Source &src : w.sources) {
      const KtFlarePixelInfo *v = src.v;
      const double dy = (y - double(v->y)) * p * ya;
      for (KtInt32 x = J[0]; x <= J[1]; ++x) {
        float *px = row + size_t(x - J[0]) * stride;
        // Pixels with a smaller depth than the source take no light from it.
        if (depth && px[3] < v->depth) continue;
        const double dx = (x - double(v->x)) * p;
        float A[3] = {0, 0, 0};
        flare_at(job, src, dx, dy, A, context);
        for (int c = 0; c < 3; ++c) {
          px[c] += src.factor[c] * A[c];
          // The row starts with the image's own colours, so clamping also lowers pixels that were
          // above 1 before any flare was added.
          if (P.clamp_colour && px[c] > 1) px[c] = 1;
        }
      }
    }
    s |= depth ? KiScreenBufferSetScanRGBZFloat(b, r, row) : KiScreenBufferSetScanRGBFloat(b, r, row);
  }
  s |= KiScreenBufferSetSubImage(b, saved);
  return s;
}

// Runs once for each rectangle handed to a worker. data is the Worker that flare_process_worker
// prepared, and the job is found through the thread's context, without which the call is refused.
KtStatus flare_message_handler(KtInt32, void *packet, void *data) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  if (!c || !c->flare_job) return KI_STATUS_BAD_ARGUMENT;
  KtMultiThreadStripe stripe;
  // The packet is untyped memory, so it is copied rather than cast, which avoids relying on its
  // alignment.
  std::memcpy(&stripe, packet, sizeof stripe);
  const KtInt32 J[4] = {stripe.x_min, stripe.x_max, stripe.y_first, stripe.y_last};
  // A worker writes through its own record of the current buffer.
  KtScreenBuffer b = KiThreadIsChild() ? KiScreenBufferGet() : c->flare_job->buffer;
  return draw_job(*c->flare_job, *static_cast<Worker *>(data), b, J);
}

// The sources are prepared before the first rectangle is served and live until the worker ends.
// KiMultiThreadWorkerEnd runs even after a failure, to close the begin and carry the status back.
KtStatus flare_process_worker(void *) noexcept {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  const KtPostprocessContext *c = kv_sp_context();
  Worker w;
  if (!KI_FAILED(s)) s |= c && c->flare_job ? prepare(*c->flare_job, w) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  if (!KI_FAILED(s)) s |= KiMultiThreadWorker(flare_message_handler, &w);
  return KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}

// Workers write their pixels straight into the buffer, so the farmer has nothing to do with a
// message.
KtStatus farmer_message_handler(KtInt32, void *, void *) noexcept { return KI_STATUS_OK; }

// The sources of the image: pixels brighter than m, at absolute positions.
KtStatus scan(KtScreenBuffer B, const KtNat32 sub[4], bool in_force, bool with_depth, double m,
              KtFlarePixelBuffer *pixels) noexcept {
  // When no smaller sub-image is in force, a zero rectangle is set and the bounds are read back,
  // so the loops follow what the buffer reports. Both exits then restore the caller's rectangle.
  const KtNat32 zero[4] = {0, 0, 0, 0};
  KtNat32 rect[4];
  std::memcpy(rect, sub, sizeof rect);
  if (!in_force) KiScreenBufferSetSubImage(B, zero);
  KiScreenBufferGetSubImage(B, rect);
  const size_t stride = with_depth ? 4 : 3, cols = size_t(rect[1] - rect[0]) + 1;
  std::vector<float> row;
  try {
    row.resize(cols * stride);
  } catch (...) {
    if (!in_force) KiScreenBufferSetSubImage(B, sub);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 r = 0; r + rect[2] <= rect[3] && !s; ++r) {
    // A row that cannot be read is skipped without touching s; failures to allocate are what end
    // the scan early.
    if ((with_depth ? KiScreenBufferGetScanRGBZFloat(B, r, row.data()) : KiScreenBufferGetScanRGBFloat(B, r, row.data())))
      continue;
    for (size_t x = 0; x < cols && !s; ++x) {
      const float *px = &row[x * stride];
      if (!(px[0] > m || px[1] > m || px[2] > m)) continue;
      KtFlarePixelInfo *v = kv_sp_pixbuf_create_info(pixels);
      if (!v) {
        s = KI_STATUS_NO_MEMORY;
        break;
      }
      v->red = px[0], v->green = px[1], v->blue = px[2];
      v->intensity = (double(px[0]) + px[1] + px[2]) * 0.3333333333;
      v->depth = with_depth ? px[3] : 0.0;
      // The record holds the position in the whole image, while the store below is given the
      // position within the scanned rectangle. With a rectangle starting at column 100, x = 5 is
      // recorded as 105 and stored under 5.
      v->x = float(x + (in_force ? rect[0] : 0));
      v->y = float(r + (in_force ? rect[2] : 0));
      if (kv_sp_pixbuf_store(pixels, KtInt32(x), KtInt32(r), v)) {
        // A record the store did not take still belongs to this function and has to be released
        // here.
        kv_sp_pixbuf_destroy_info(pixels, v);
        s = KI_STATUS_NO_MEMORY;
      }
    }
  }
  if (!in_force) KiScreenBufferSetSubImage(B, sub);
  return s;
}

}  // namespace

// Collects the sources, fills in the job record, then draws through the worker threads or on this
// one. Past the creation of the task there is no early return: errors gather in s, so that each
// begin meets its end and the control is restored.
KtStatus flare_process(KtScreenBuffer B, KtFlareState *S) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  KvSpFlares *flares = kv_sp_flares();
  if (!c || !flares || !flares->globals) return KI_STATUS_BAD_ARGUMENT;
  KtFlareGlobals *globals = flares->globals;
  KtData was{};
  if (KiControlGet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &was) == KI_STATUS_OK) globals->saved_forwarding = was.value.boolean;
  // Workers write straight into the buffer: no scan lines forwarded meanwhile.
  kv::ControlGuard forwarding(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, kv_cell_boolean(0));
  KtScreenBuffer current = KiScreenBufferGet();
  KtNat32 csub[4] = {};
  if (current) KiScreenBufferGetSubImage(current, csub);
  const KtInt32 crect[4] = {KtInt32(csub[0]), KtInt32(csub[1]), KtInt32(csub[2]), KtInt32(csub[3])};
  KtMultiThreadTask task = kv_sp_exec_task_init(crect);
  if (!task) return KI_STATUS_NO_MEMORY | forwarding.restore();
  KtNat32 light_flags = 0;
  KtStatus s = KiLightShadingBegin(7, &light_flags);
  s |= KiMultiThreadBegin(task);
  KvSpFlareJob job{};
  bool farm = false;
  if (!B || !S) {
    s |= KI_STATUS_BAD_ARGUMENT;
  } else {
    KtNat32 sub[4] = {};
    s |= KiScreenBufferGetSubImage(B, sub);
    KtStatus ignored = KI_STATUS_OK;
    const KtNat32 W = kv_sp_buffer_word(B, KI_CONTROL_SCREEN_BUFFER_WIDTH, &ignored);
    const KtNat32 H = kv_sp_buffer_word(B, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &ignored);
    // True only for a real part of the image: for 640 x 480, the rectangle 0, 639, 0, 479 counts
    // as none.
    const bool in_force = W && H && !(sub[0] == 0 && sub[2] == 0 && sub[1] == W - 1 && sub[3] == H - 1);
    KtScreenBufferVal planes = 0;
    KiScreenBufferCheckContents(B, &planes);
    const bool with_depth = planes & KI_SCREEN_BUFFER_DEPTH;
    job.buffer = B;
    job.state = S;
    job.globals = globals;
    job.centre_x = KtInt32(W / 2), job.centre_y = KtInt32(H / 2);
    job.scan_width = sub[1] >= sub[0] ? sub[1] - sub[0] + 1 : 0;
    // A pixel buffer already in the context is added to and left alive; one made here is marked in
    // owns_buffer and destroyed below.
    if (!c->flare_pixels) {
      c->flare_pixels = kv_sp_pixbuf_create();
      if (!c->flare_pixels) s |= KI_STATUS_NO_MEMORY;
      S->owns_buffer = 1;
    } else {
      S->owns_buffer = 0;
    }
    // With lights_only set, the records already in the buffer are the only sources.
    if (c->flare_pixels && !globals->lights_only)
      s |= scan(B, sub, in_force, with_depth, S->params.min_intensity, c->flare_pixels);
    job.pixels = c->flare_pixels;
    KtNat32 vw = W, vh = H;
    KtDouble aspect = 1;
    if (KiViewGetResolution(nullptr, &vw, &vh, &aspect) != KI_STATUS_OK || !(aspect > 0)) aspect = 1;
    const double scan_h = double(sub[3]) - sub[2] + 1;
    // The angle one pixel covers, taken from the height for a wide rectangle and from the width
    // otherwise. A fov of 0.9 over 600 rows of square pixels gives 0.0015. With W or H zero the
    // value goes unused, since farm is then false.
    job.pixel_angle = job.scan_width > scan_h ? S->params.fov * aspect / H : S->params.fov / (W * aspect);
    job.y_aspect = 1 / aspect;
    job.depth_test = with_depth && S->params.check_depth;
    farm = !KI_FAILED(s) && job.pixels && job.scan_width && W && H;
  }
  if (farm) {
    // The job lives on this stack frame, so the context may point at it only while drawing runs;
    // it is cleared right after.
    c->flare_job = &job;
    // Workers draw through their own record of the current buffer; another
    // buffer, or no worker threads, is drawn here.
    if (KiMultiThreadIsMultiThreading() && B == current) {
      s |= KiMultiThreadFarmerBegin(flare_process_worker);
      if (!KI_FAILED(s)) s |= KiMultiThreadFarmer(farmer_message_handler, c);
      s |= KiMultiThreadFarmerEnd();
    } else {
      Worker w;
      s |= prepare(job, w);
      KtNat32 sub[4] = {};
      KiScreenBufferGetSubImage(B, sub);
      const KtInt32 J[4] = {KtInt32(sub[0]), KtInt32(sub[1]), KtInt32(sub[2]), KtInt32(sub[3])};
      if (!KI_FAILED(s)) s |= draw_job(job, w, B, J);
    }
    c->flare_job = nullptr;
  }
  // Must follow the drawing, because each Source points at a record in this buffer.
  if (S && S->owns_buffer) {
    kv_sp_pixbuf_destroy(c->flare_pixels);
    c->flare_pixels = nullptr;
    S->owns_buffer = 0;
  }
  s |= KiMultiThreadEnd();
  s |= KiLightShadingEnd();
  s |= KiMultiThreadTaskDestroy(task);
  return s | forwarding.restore();
}

// Turns on the extra ray samples in flare_at. Without shader globals the buffer is null, which
// flare_process reports as a bad argument.
KtStatus kv_sp_flare_full(KtFlareState *S) noexcept {
  KvSpFlares *f = kv_sp_flares();
  if (f && f->globals) f->globals->full_quality = 1;
  KtShaderGlobals *g = KiShaderGetGlobals();
  return flare_process(g ? g->Bi : nullptr, S);
}

KtStatus kv_sp_flare_preview(KtFlareState *S) noexcept {
  KvSpFlares *f = kv_sp_flares();
  // One ray sample for each pixel and source, instead of up to five.
  if (f && f->globals) f->globals->full_quality = 0;
  KtShaderGlobals *g = KiShaderGetGlobals();
  return flare_process(g ? g->Bi : nullptr, S);
}

KtStatus kv_sp_flares_module_init(KtPostprocessContext *c) noexcept {
  if (!c || !c->shared) return KI_STATUS_BAD_ARGUMENT;
  // The record is published in the shared context first, because the init steps below work on what
  // it holds.
  c->shared->flares = new (std::nothrow) KvSpFlares;
  if (!c->shared->flares) return KI_STATUS_NO_MEMORY;
  KtStatus s = kv_sp_cam_init();
  // Without the "lens flares" shader neither the model nor the presets are set up, but the light
  // render still is.
  if (KvShaderExists(KI_SHADER_CLASS_POSTPROCESS, "lens flares")) {
    s |= kv_sp_flare_init(c);
    c->shared->flares->presets_pending = true;  // made at their first use
  }
  return s | kv_sp_light_init();
}

KtStatus kv_sp_flares_module_term(KtPostprocessContext *c) noexcept {
  if (!c || !c->shared || !c->shared->flares) return KI_STATUS_OK;
  KtStatus s = kv_sp_light_term();
  s |= kv_sp_cman_term();
  s |= kv_sp_flare_term(c);
  s |= kv_sp_cam_term();
  // Frees a pixel buffer that flare_process found in the context and so did not own.
  kv_sp_pixbuf_destroy(c->flare_pixels);
  c->flare_pixels = nullptr;
  // States of instances still alive outlive the module: free them now.
  c->shared->flares->states.Drain([](KtFlareState *state) { kv_sp_flare_free_state(state); });
  // Has to come after the term steps and the drain, since the handle table is a member of this
  // record.
  delete c->shared->flares;
  c->shared->flares = nullptr;
  return s;
}
