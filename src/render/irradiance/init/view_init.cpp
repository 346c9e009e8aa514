/*
** The view-dependent initialisation: jobs of 64 image points along the
** Halton sequence in bases 3 and 5 (every prefix covers the image evenly),
** run on the render farm's workers, each point's ray asking the cache at
** its first hit and, within the depth budget, behind mirrors and through
** transmission. The calling thread owns the farmer, the handler, the job
** free list and the jobs; workers run job bodies with their own module
** record, globals and ray-tracer state. Every setting the preparation
** changes is restored on every way out by one guard.
*/
#include "render/irradiance/init/view_init.h"

#include <cmath>
#include <new>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/final_gather_ids.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/ray_core.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_light_sources.h"
#include "ki/shading_material.h"
#include "ki/shading_rays.h"
#include "ki/shading_texture.h"
#include "ki/standard_renderer_ids.h"

namespace {

constexpr KtStatus kInterrupted = 0x40u;      // the global status word's bit, and the answer
constexpr double kHexagonal = 1.1547005;      // points per d^2 of a hexagonal packing: 2 / sqrt(3)
constexpr double kRestartStep = 1e-5;
constexpr int kSkipRetries = 64;              // then the ray counts as blocked
constexpr KtNat32 kInsideLightSource = 4;     // gather rays never re-enter the cache's sources
constexpr KtNat32 kViewDirection = 23, kViewNear = 40, kViewFar = 41, kViewProjection = 11, kViewPlane = 34;
constexpr KtEnum kPerspective = 2;

// Null when the thread has no module record or the record has no word; callers test for both
// through this one pointer.
KtStatus *status_word() noexcept {
  kv_ic_type_vars *vars = kv_ic_vars();
  return vars ? vars->status_word : nullptr;
}

// The driver's interrupt question (a driver without the operation is never interrupted).
bool driver_interrupted() noexcept {
  kv_ic_type_vars *vars = kv_ic_vars();
  return vars && vars->interrupt_check && vars->interrupt_check() == KI_DRIVER_INTERRUPTED;
}

void raise_interrupt() noexcept {
  // Sets one bit and leaves the others alone. Relaxed order is enough, since the word only carries
  // flags and no other data is published through it.
  if (KtStatus *word = status_word()) __atomic_fetch_or(word, kInterrupted, __ATOMIC_RELAXED);
}

// Run for each worker before it takes jobs. Failures are gathered rather than ending the sequence,
// so the ray tracer is initialised even when the driver setup went wrong; ic_term_thread_func can
// then undo both initialisations unconditionally.
unsigned ic_init_thread_func() {
  KtData format{};
  KtStatus status = KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &format);
  if (status == KI_STATUS_OK) status |= KiMultiThreadDriverSetup(format.value.n32);
  status |= KiShadingInitialiseThread();
  status |= KiRayTraceInitialise();
  return status;
}

// The bitwise | matters: both terminations run, where || would skip the second after a failure of
// the first.
unsigned ic_term_thread_func() { return KiShadingTerminateThread() | KiRayTraceTerminate(); }

// Everything the preparation switches, switched back when the guard goes,
// in the reverse order, whichever way the initialisation ends.
class SceneGuard {
 public:
  // Goes on past failures and returns them together. Each flag is raised without looking at its
  // step's status, so Restore undoes a step even if it reported an error.
  KtStatus Prepare(KcIrradianceCache *cache, KtView view) noexcept {
    float bounds[6];
    KtStatus status = KiBoundsGet(bounds);
    status |= KvBoundsLock(1);
    bounds_locked_ = true;
    status |= KvIrradianceCacheCreateStore(cache);
    status |= KiViewEvaluate(view);
    KtShaderRef tones = KiToneListGet();
    // The tone list is taken away only while the shading image is initialised, and put back
    // straight after.
    status |= KiToneListSet(nullptr);
    status |= KiShadingInitialiseImage(2);
    shading_ = true;
    status |= KiToneListSet(tones);
    KtData flags{};
    if (KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &flags) == KI_STATUS_OK) {
      // The untouched flags are saved before the expansion bits are or-ed in. If the read fails
      // nothing is set, and expansion_read_ keeps Restore from writing an empty value.
      expansion_ = flags;
      expansion_read_ = true;
      flags.value.n32 |= KI_IRRADIANCE_VIEW_EXPANSION_FLAGS;
      status |= KiControlSet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &flags);
    }
    status |= KiRayTraceInitialise();
    ray_tracer_ = true;
    status |= kv_ic_analyse_scene_materials();
    status |= KvTextureCachePurgingDisable(1);
    purging_off_ = true;
    return status;
  }
  void Running(bool on) noexcept {
    if (kv_ic_type_vars *vars = kv_ic_vars()) vars->initialisation_running = on;
    running_ = on;
  }
  // Each step clears its flag as it is undone, so a second call does nothing. The entry calls this
  // itself to collect the status; the destructor, which has to drop it, then finds nothing left.
  KtStatus Restore() noexcept {
    KtStatus status = KI_STATUS_OK;
    if (running_) Running(false);
    if (purging_off_) status |= KvTextureCachePurgingDisable(0), purging_off_ = false;
    if (bounds_locked_) status |= KvBoundsLock(0), bounds_locked_ = false;
    if (shading_) status |= KiShadingTerminateImage(), shading_ = false;
    if (ray_tracer_) status |= KiRayTraceTerminate(), ray_tracer_ = false;
    if (expansion_read_) status |= KiControlSet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &expansion_), expansion_read_ = false;
    return status;
  }
  ~SceneGuard() { Restore(); }

 private:
  bool bounds_locked_ = false, shading_ = false, ray_tracer_ = false, purging_off_ = false;
  bool expansion_read_ = false, running_ = false;
  KtData expansion_{};
};

// The vertex normal at H interpolated from the polygon's corners into the
// thread's scratch record, when the primitive's vertices carry one. The
// four corners are the two edges' pairs the point lies between, weighted
// along each edge and between the edges; a missing pair is the first
// corner with weight 0.
KtStatus vertex_normal(kv_ic_type_vars *vars, KtPrim primitive, KtPoly polygon, const float H[3], const float Ng[3],
                       float N[3]) noexcept {
  // N is left untouched on every early return, so the caller fills it with the facet normal first
  // and keeps that as the fallback.
  KtContents contents = KiPrimitiveGetContents(primitive);
  if (!contents || KiContentsFindOffset(contents, KI_PROP_VERT_NORMAL) < 0) return KI_STATUS_OK;
  const KtNat32 size = KiContentsGetEntitySize(contents, KI_CONTENTS_VERTEX_RECORD);
  // The scratch record only grows and stays with the thread's record for later hits. Pointer and
  // size change together, and only after the reallocation succeeded, so a refusal leaves the old
  // block in use.
  if (size > vars->scratch_size) {
    void *grown = KiReallocate(vars->scratch, size);
    if (!grown) return KI_STATUS_NO_MEMORY;
    vars->scratch = grown;
    vars->scratch_size = size;
  }
  KtVert refs[4] = {};
  KtFloat between[2] = {0, 0}, left[2] = {0, 0}, right[2] = {0, 0};
  KvPointWeightPolygon(H, primitive, polygon, Ng, refs, between, left, right);
  KtData first{};
  KiPolygonGetProperty(primitive, polygon, KI_PROP_POLY_VREFS, &first);
  const auto *ring = static_cast<const KtVref *>(first.value.ptr);
  const KtVert corner = ring && *ring ? (*ring)->vertex : nullptr;
  if (!corner) return KI_STATUS_OK;
  for (int pair = 0; pair < 2; ++pair)
    if (!refs[2 * pair]) refs[2 * pair] = refs[2 * pair + 1] = corner, between[pair] = 0;
  // Bilinear weights. With between {0.25, 0.75} and both edges split {0.5, 0.5} they are 0.125,
  // 0.125, 0.375 and 0.375, which sum to 1.
  const KtFloat weights[4] = {left[0] * between[0], left[1] * between[0], right[0] * between[1],
                              right[1] * between[1]};
  auto *out = static_cast<KtVert>(vars->scratch);
  if (KtStatus status = KiVertexInterpolate(primitive, nullptr, 4, refs, weights, out)) return status;
  // Records the layout the scratch vertex now has; set only once the interpolation has succeeded.
  vars->scratch_contents = contents;
  KtData normal{};
  if (KiVertexGetProperty(primitive, out, KI_PROP_VERT_NORMAL, &normal) == KI_STATUS_OK && normal.value.ptr)
    kv_ic_unit(static_cast<const KtFloat *>(normal.value.ptr), N);
  return KI_STATUS_OK;
}

// Adds the outcome to the caller's status, so several reads can be made in a row and tested once.
// The pointer is handed out only on a plain OK, not on a lesser warning.
const void *view_quantity(KtNat32 kind, KtStatus &status) noexcept {
  KtData cell{};
  const KtStatus s = KiViewParamGet(kind, &cell);
  status |= s;
  return s == KI_STATUS_OK ? cell.value.ptr : nullptr;
}

}  // namespace

KtStatus kv_ic_analyse_scene_materials() noexcept {
  kv_ic_type_vars *vars = kv_ic_vars();
  KtPrimRef list = KiRenderPrimitiveListGet();
  if (!vars || !list) return KI_STATUS_OK;
  KtPrimRef node = list;
  // The list is a ring: the walk starts behind the head and ends with it, so each primitive is
  // visited once, even when there is just one.
  do {
    node = node->next;
    int diffuse = 1, transmits = 0, mirrors = 0;  // a failure here is the hit's own again, in its job
    if (KtMaterial m = KiPrimitiveGetMaterial(node->primitive))
      kv_ic_analyse_material(vars, m, &diffuse, &transmits, &mirrors);
  } while (node != list);
  return KiRenderPrimitiveListRelease();
}

// Points wanted for a spacing in pixels, 0 for a spacing or area that is not positive or is NaN. A
// million pixels at spacing 10 give 1000000 * 1.1547005 / 100, so 11547. At spacing 0.1 the
// formula gives over 115 million and the cap brings it to 4 million.
KtNat32 kv_ic_init_point_count(double pixels, float min_distance) noexcept {
  if (!(min_distance > 0) || !(pixels > 0)) return 0;
  double n = pixels * kHexagonal / (double(min_distance) * min_distance);
  n = std::min(n, 4 * pixels);  // a tiny spacing cannot ask for more than four points a pixel
  return n >= 4294967295.0 ? 4294967295u : static_cast<KtNat32>(n);
}

// Factor by which glossy look-ups widen the samples' reach. Quality 1 or more gives 1, below 0
// gives 4, and between them it falls linearly: 0.5 gives 0.5 * 4 + 0.5 = 2.5. Without globals, or
// when the look-up is not glossy, it is 1.
float kv_ic_radius_scale(const KtShaderGlobals *g, KtInt32 *glossy) noexcept {
  *glossy = g ? KtInt32(g->global55) : 0;
  if (!*glossy) return 1;
  const float q = g->transmission;  // the final-gather look-up quality
  if (q > 1) return 1;
  if (q < 0) return 4;
  return (1 - q) * 4 + q;
}

// ---- the job ----

KcICInitJob::KcICInitJob(KtView view, KcIrradianceCache *cache, KtNat32 first, KtNat32 count, KtInt32 depth,
                         KtBoolean follow_reflection, KtBoolean follow_transmission, KvIcPointFunc function,
                         void *data) noexcept
    : view(view), cache(cache), first_index(first), count(count), depth(depth ? depth : 1),
      follow_reflection(follow_reflection), follow_transmission(follow_transmission), function(function),
      data(data) {}

KcICInitJob::~KcICInitJob() {
  view = nullptr;
  cache = nullptr;
  function = nullptr;
  data = nullptr;
}

// Being noexcept, a null return makes the new-expression skip the constructor and yield null,
// which is what the submitting loop tests for.
void *KcICInitJob::operator new(size_t size, KtFreeList list) noexcept {
  return size <= sizeof(KcICInitJob) ? KiFreeListAllocate(list) : nullptr;
}
// The placement partner of the new above; the language calls it by itself only if a constructor
// throws. Finished jobs go back with their whole list.
void KcICInitJob::operator delete(void *block, KtFreeList list) noexcept { KiFreeListDeallocate(list, block); }

// Mirrors the digits of index in the given base about the point. Index 5 in base 3 is written 12,
// so the sum is 2/3 + 1/9 = 0.778. Bases below 3, index 0 and indices beyond the signed range give
// 0.
float KcICInitJob::Halton(KtNat32 base, KtNat32 index) noexcept {
  if (base < 3 || KtInt32(index) <= 0) return 0;
  double d = 1.0 / base, sum = 0;
  for (KtNat32 k = index; k; k /= base, d /= base) sum += (k % base) * d;
  return static_cast<float>(sum);
}

// Answers 1 for a job that ran clean or was interrupted, 0 for any other status. The view is
// evaluated again here because this runs on a worker thread.
unsigned KcICInitJob::Process(KcThreadFarmer *farmer) {
  KtNat32 rect[4];
  if (!view || !cache || KiViewGetSubImage(view, rect) != KI_STATUS_OK) return 0;
  KtStatus status = KiViewEvaluate(view);
  const auto *vpn = static_cast<const KtFloat *>(view_quantity(kViewDirection, status));
  const auto *near = static_cast<const KtDouble *>(view_quantity(kViewNear, status));
  const auto *far = static_cast<const KtDouble *>(view_quantity(kViewFar, status));
  const auto *projection = static_cast<const KtEnum *>(view_quantity(kViewProjection, status));
  const auto *plane = static_cast<const KtFloat *>(view_quantity(kViewPlane, status));
  if (KI_FAILED(status) || !vpn || !near || !far || !projection || !plane) return 0;
  // Drops warnings from reading the view: the last line accepts only OK or the interrupt, so a
  // leftover bit would turn a good job into a failed one.
  status = KI_STATUS_OK;
  float direction[3];
  kv_ic_unit(vpn, direction);
  // The bounds are converted before subtracting, so the difference is not taken in unsigned
  // arithmetic.
  const float width = float(rect[1]) - float(rect[0]), height = float(rect[3]) - float(rect[2]);
  if (count == 0 || farmer->m_halt.load()) return 1;
  kv_ic_type_vars *vars = kv_ic_vars();
  // The halt flag is read before each point, so a stop takes effect after at most the ray in hand.
  for (KtNat32 i = 0; i < count && !farmer->m_halt.load(); ++i) {
    const KtNat32 k = first_index + i;
    KvIcPointRecord point{float(rect[0]) + Halton(3, k) * width, float(rect[2]) + Halton(5, k) * height, {0, 0, 0}, 0};
    const KtFloat image[2] = {point.x, point.y};
    KtPoint O;
    KtVector D;
    // A point that cannot be projected is skipped and the rest still run, but its status stays and
    // makes the job answer 0.
    if (KtStatus s = KvViewProjectImageToWorld(view, image, O, D)) {
      status |= s;
      continue;
    }
    double from, to;
    if (*projection == kPerspective) {
      // Near and far are depths along the view direction, while the tracer wants distances along
      // the ray. Where the two directions have a dot product of 0.5, c is 2 and a near depth of 1
      // becomes a distance of 2. A negative start is cut to 0.
      const double c = 1.0 / (D[0] * direction[0] + D[1] * direction[1] + D[2] * direction[2]);
      from = *near * c > 0 ? *near * c : 0;
      to = *far * c;
    } else {
      // Here the origin itself moves along the ray to the near depth, so the range starts at 0.
      // With near 2, far 100 and plane[0] 5 it moves back by 3 and the range ends at 98.
      const double shift = *near - plane[0];
      for (int a = 0; a < 3; ++a) O[a] = static_cast<KtFloat>(O[a] + D[a] * shift);
      from = 0;
      to = *far - *near;
    }
    KtInt32 glossy = 0;
    const float scale = kv_ic_radius_scale(KiShaderGetGlobals(), &glossy);
    status |= ic_init_ray_process(vars, O, D, from, to, scale, depth, follow_reflection, follow_transmission, nullptr,
                                  cache, 0, &point, 1, glossy);
    // Only points that led to a new sample are reported, not those answered by interpolation. The
    // function is called on the worker thread, possibly by several workers at once.
    if (point.sampled && function) status |= function(point.x, point.y, point.irradiance, 1, data);
  }
  return status == KI_STATUS_OK || status == kInterrupted ? 1 : 0;
}

// ---- the handler, on the farmer's thread ----

unsigned KcICInitHandler::Process(KcThreadJob *job) {
  // A job counts in full once it comes back, even if a halt cut it short. With a total of 640, one
  // job of 64 moves the progress to 10 percent.
  if (done && job) *done += static_cast<KcICInitJob *>(job)->count;
  double p = total && done ? double(*done) / total : 1.0;  // nothing to do counts as done
  p = std::min(std::max(p, 0.0), 1.0);
  KtData value{};
  value.type = KI_TYPE_FLOAT;
  value.value.f32 = static_cast<float>(p * 100);
  KiProgress(KI_PROGRESS_IRRADIANCE_VIEW_VALUE, &value);
  if (!driver_interrupted()) return 0;
  raise_interrupt();
  return kInterrupted;
}

// Besides the driver's answer this honours an interrupt already noted in the status word, and
// notes it again so that both ways leave the same trace.
unsigned KcICInitHandler::InterruptCheck() {
  const KtStatus *word = status_word();
  const bool asked = word && __atomic_load_n(word, __ATOMIC_RELAXED) == kInterrupted;
  if (!driver_interrupted() && !asked) return 0;
  raise_interrupt();
  return kInterrupted;
}

// ---- one ray ----

KtStatus ic_init_ray_process(kv_ic_type_vars *vars, const float origin[3], const float direction[3], double near,
                             double far, float radius_scale, KtInt32 depth, KtBoolean follow_reflection,
                             KtBoolean follow_transmission, KtPoly skip, KcIrradianceCache *cache,
                             KtInt32 sample_only, KvIcPointRecord *record, KtInt32 filter, KtInt32 glossy) noexcept {
  if (!vars || !cache) return KI_STATUS_BAD_ARGUMENT;
  KtPoly hit = nullptr;
  double t = 0;
  // Steps the start along the ray while the tracer keeps reporting the skipped polygon. A camera
  // ray skips null, so its first hit always ends the loop. At most 65 rays are traced, the last
  // one starting 64 * 1e-5 = 0.00064 from the origin.
  for (int retry = 0;; ++retry) {
    const KtFloat start[3] = {static_cast<KtFloat>(origin[0] + t * direction[0]),
                              static_cast<KtFloat>(origin[1] + t * direction[1]),
                              static_cast<KtFloat>(origin[2] + t * direction[2])};
    hit = KvRayTraceVisibility(start, direction, near, far, skip, filter);
    t += kRestartStep;
    if (!hit) return KI_STATUS_OK;
    if (hit != skip) break;
    if (retry == kSkipRetries) return KI_STATUS_OK;  // grazing along the skipped polygon: blocked
  }
  KtPrim primitive = nullptr;
  KtPoly polygon = nullptr;
  float H[3];
  // Takes no ray, so it answers for the one just traced on this thread: no other ray may be traced
  // between the loop and this call.
  if (KtStatus status = KiRayTraceIntersect(&primitive, &polygon, H)) return status;
  if (!primitive || !polygon) return KI_STATUS_BAD_ARGUMENT;
  int diffuse = 1, transmits = 0, mirrors = 0;
  // A null pointer stands for a question not asked: transmits or mirrors then stays 0 and its
  // branch below is never taken.
  KtStatus status = kv_ic_analyse_material(vars, KiPrimitiveGetMaterial(primitive), &diffuse,
                                           follow_transmission ? &transmits : nullptr,
                                           follow_reflection ? &mirrors : nullptr);
  KtData plane{};
  status |= KiPolygonGetProperty(primitive, polygon, KI_PROP_POLY_PLANE, &plane);
  const auto *abcd = static_cast<const KtFloat *>(plane.value.ptr);
  if (!abcd) return status | KI_STATUS_BAD_ARGUMENT;
  // Both normals start as the facet's; vertex_normal replaces N when the vertices carry one.
  float N[3] = {abcd[0], abcd[1], abcd[2]}, Ng[3] = {abcd[0], abcd[1], abcd[2]};
  status |= vertex_normal(vars, primitive, polygon, H, Ng, N);
  // The order counts. Ng is first brought to N's side, then both are turned together against the
  // ray, so they still agree when handed to the cache.
  if (kv_ic_dot(Ng, N) < 0)
    for (float &x : Ng) x = -x;
  if (kv_ic_dot(N, direction) > 0)
    for (int a = 0; a < 3; ++a) N[a] = -N[a], Ng[a] = -Ng[a];
  if (status == KI_STATUS_OK && diffuse) {
    // The push and pop enclose the cache call, and the pop is made only after a push that
    // succeeded. A failed cache call is returned after the pop, not before it.
    status = KvLightSourceContextPush(kInsideLightSource);
    if (status == KI_STATUS_OK) {
      float E[3] = {0, 0, 0};
      KtInt32 sampled = 0;
      // Normally the cache may interpolate and says in sampled whether it had to gather. With
      // sample_only it always samples, except for glossy look-ups in a cache with a mode set.
      if (!sample_only || (glossy && cache->mode))
        status = cache->GetIrradiance(vars, H, Ng, N, N, polygon, nullptr, nullptr, E, sampled, radius_scale, glossy);
      else
        status = cache->SampleAndStore(vars, H, Ng, N, N, polygon, nullptr, nullptr, E), sampled = 1;
      // The record follows the path until a hit is newly sampled, then the local pointer is
      // dropped so that deeper rays cannot overwrite it. An interpolated result is written too,
      // but a later hit may replace it.
      if (record) {
        for (int a = 0; a < 3; ++a) record->irradiance[a] = E[a];
        record->sampled = sampled;
        if (sampled) record = nullptr;
      }
      KvLightSourceContextPop();
    }
    if (status) return status;
  }
  // Tested after the cache was asked, so a ray whose budget is spent still serves its own hit.
  // Transmission costs 1 and reflection 2: a budget of 2 allows two transmissions or one mirror.
  if (depth <= 0) return status;
  if (transmits && status == KI_STATUS_OK) {
    // Goes straight on from the hit, skipping the polygon it leaves. The callee drops only its own
    // copy of the record pointer, hence the check of sampled afterwards, before the mirror ray
    // gets the record.
    status = ic_init_ray_process(vars, H, direction, 0, far, radius_scale, depth - 1, follow_reflection, 1, polygon,
                                 cache, sample_only, record, 0, glossy);
    if (record && record->sampled) record = nullptr;
  }
  if (mirrors && status == KI_STATUS_OK) {
    // Reflection is D - 2(N.D)N. For D = (0.6, -0.8, 0) and N = (0, 1, 0), k is -1.6 and R is
    // (0.6, 0.8, 0).
    const float k = 2 * kv_ic_dot(N, direction);
    const float R[3] = {direction[0] - k * N[0], direction[1] - k * N[1], direction[2] - k * N[2]};
    status |= ic_init_ray_process(vars, H, R, 0, far, radius_scale, depth - 2, 1, follow_transmission, polygon, cache,
                                  sample_only, record, 0, glossy);
  }
  return status;
}

// ---- the entry ----

extern "C" KtStatus KvIrradianceCacheInitialiseFromView(KcIrradianceCache *cache, KtView view, KtFloat min_distance,
                                                        KtInt32 specular_scatters, KtBoolean follow_reflection,
                                                        KtBoolean follow_transmission, KtIrradiancePointFunc function,
                                                        void *data) noexcept {
  // A spacing that is not positive would divide by zero and ask for unbounded points.
  if (!cache || !view || !(min_distance > 0)) return KI_STATUS_BAD_ARGUMENT;
  if (specular_scatters == 0) follow_reflection = follow_transmission = 0;
  // An interrupt left over from earlier work would otherwise end this run at its first check.
  if (KtStatus *word = status_word()) __atomic_fetch_and(word, ~kInterrupted, __ATOMIC_RELAXED);
  SceneGuard guard;
  KtStatus status = guard.Prepare(cache, view);
  if (KI_FAILED(status)) return status | guard.Restore();
  // A status that is neither OK nor a failure skips the whole run, but still passes through the
  // restoring below.
  if (status == KI_STATUS_OK) {
    KtNat32 rect[4] = {};
    status = KiViewGetSubImage(view, rect);
    KtFreeList jobs = status ? nullptr : KiFreeListCreate(KI_FREE_LIST_IRRADIANCE_INIT_JOBS, sizeof(KcICInitJob));
    if (!status && !jobs) status = KI_STATUS_NO_MEMORY;
    if (jobs) {
      const double pixels = (double(rect[1]) - rect[0] + 1) * (double(rect[3]) - rect[2] + 1);
      const KtNat32 n = kv_ic_init_point_count(pixels, min_distance);
      // Adding 1 guarantees a job even for n = 0 and rounds the total up: 11547 points make 181
      // jobs, or 11584 points.
      const KtNat32 J = n / KV_IC_INIT_JOB_POINTS + 1;
      KiProgress(KI_PROGRESS_IRRADIANCE_VIEW_BEGIN, nullptr);
      auto *farmer = new KcThreadFarmer(ic_init_thread_func, ic_term_thread_func);
      KtNat32 done = 0;
      auto *handler = new KcICInitHandler(J * KV_IC_INIT_JOB_POINTS, &done);
      if (!farmer || !handler) {
        status |= KI_STATUS_NO_MEMORY;
      } else {
        // Starting at the number of samples already held lets a further pass move on along the
        // sequence instead of tracing its first points again.
        const KtNat32 first = KiIrradianceCacheGetNumIrradianceSamples(cache);
        guard.Running(true);
        // Only this thread allocates from the list, so its locking is switched off; if that fails
        // the jobs are not run.
        const KtStatus safety = KiFreeListThreadSafetySet(jobs, 0);
        const KtInt32 depth = 2 * specular_scatters;
        for (KtNat32 k = 0; k < J; ++k) {
          auto *job = new (jobs) KcICInitJob(view, cache, first + KV_IC_INIT_JOB_POINTS * k, KV_IC_INIT_JOB_POINTS,
                                             depth, follow_reflection, follow_transmission, function, data);
          if (job) farmer->SubmitNewJob(job);  // a job refused memory is skipped
        }
        if (!safety) {
          farmer->SetOutputHandler(handler);
          const KtNat32 threads = KiMultiThreadThreads();
          const KtStatus run = farmer->Process(threads ? threads : 1);
          if (run || safety) farmer->ClearJobs();
          // Asks once more after the run, to catch an interrupt that came after the last job was
          // reported.
          status |= run | handler->InterruptCheck();
        }
        status |= safety;
      }
      delete handler;
      KiProgress(KI_PROGRESS_IRRADIANCE_VIEW_END, nullptr);
      // The farmer goes before the free list, because the jobs it was given live in the list's
      // blocks.
      delete farmer;
      // The jobs' destructors only clear fields: the list's end releases their blocks.
      status |= KiFreeListDestroy(jobs);
    }
  }
  // Restored before the status is judged, so an error in restoring is returned and not hidden
  // behind an interrupt.
  status |= guard.Restore();
  // Only a pure interrupt is handled here; together with any other bit the combined status is
  // returned as it is. If the module is told to continue, the interrupt is swallowed, and the
  // samples gathered so far stay in the cache.
  if (status == kInterrupted) {
    kv_ic_type_vars *vars = kv_ic_vars();
    if (!vars || vars->continue_after_interrupt) return KI_STATUS_OK;
    KvSystemSetGlobalStatus(kInterrupted);
    return kInterrupted;
  }
  return status;
}
