/*
** The irradiance cache's settings, store life and look-ups: interpolation
** over the neighbours the sphere store finds, a new hemisphere sample when
** they do not suffice (stored unless updates are disabled; one not stored
** draws its rays from its point and the image, not the thread), and the
** environment estimate for secondary glossy look-ups. Many render threads
** call GetIrradiance at once; see the header for what each lock guards.
*/
#include "render/irradiance/cache/irradiance_cache.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <new>

#include "ki/control.h"
#include "ki/final_gather_ids.h"
#include "ki/geometry.h"
#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "system/kit/mix64.h"

namespace {

constexpr float kDefaultError = 0.1f;
constexpr float kSmallestInfinity = 1e-5f;  // at or below: the error is the default
constexpr float kTinyScene = 0.001f;        // a diagonal at or below: fixed radii
constexpr KtNat32 kGatherComponents = 0x210u;
constexpr double kPi = 3.141592653589793;

// Bounds come as minimum and maximum pairs for each axis, so {0, 3, 0, 4, 0, 12} gives 13. The
// squares are summed in double, where large float extents cannot overflow.
float diagonal_of(const float b[6]) noexcept {
  const double dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// The store's accept test is the sample's validity.
int accept_valid(const float p[3], void *query, void *sphere) {
  return KcIrradianceSample::Valid(p, query, sphere) ? 1 : 0;
}

// A thread without type variables counts as having the default colour off.
bool default_colour_on(const kv_ic_type_vars *vars) noexcept { return vars && vars->default_colour; }

void copy3(float out[3], const float in[3]) noexcept { out[0] = in[0], out[1] = in[1], out[2] = in[2]; }

// The key of a sample drawn at P in an image: every bit of the point's
// coordinates and of the image's count mixed in.
uint64_t point_key(const float P[3], KtNat32 image) noexcept {
  // Adding 1 keeps image 0 from feeding a zero into the mix. Each coordinate is then folded into
  // the running hash, so the same three values in another order give another key.
  uint64_t h = kv_mix64((uint64_t(image) + 1) * KV_MIX64_GOLDEN);
  for (int k = 0; k < 3; ++k) h = kv_mix64(h ^ std::bit_cast<uint32_t>(P[k]));
  return h;
}

}  // namespace

// The tolerance is relative for large values and about 1e-5 near zero: 100 and 100.001 are the
// same, as 0.001 is below 201.001 * 1e-5. A NaN never equals anything here, so the setters treat
// it as a change.
bool kv_ic_same(float a, float b) noexcept {
  const double x = a, y = b;
  return std::fabs(x - y) < (std::fabs(x) + std::fabs(y) + 1) * 1e-5;
}

KcIrradianceCache::KcIrradianceCache(KtNat32 type, KvIcSampleFunc sample) noexcept
    : cache_type(type == 2 ? 2 : 1), sample_function(sample) {
  SetNormalTolerance(5);
  SetMinWeight(0);
  // The order matters: infinity copies the diagonal that GrabBounds has just found, and the
  // maximum error is derived from infinity.
  GrabBounds();
  infinity = scene_diagonal;
  RecalculateMaxError();
}

KcIrradianceCache::~KcIrradianceCache() { Terminate(); }

KtStatus KcIrradianceCache::Initialise() noexcept {
  // The "final gathering" interface configures the cache each image; where
  // its prototype is not registered the cache works with its own settings.
  if (!interface_shader)
    if (const auto create = KvInterfaceCalls::fetch().create) interface_shader = create("final gathering");
  if (interface_shader) {
    KtData d{};
    // The interface receives the cache's address. The argument has to be set before the reset,
    // because it is the reset that configures the cache through it.
    d.type = KI_TYPE_GENERIC_PTR;
    d.value.ptr = this;
    KiShaderSetArg(interface_shader, "interface data", &d);
    KiShaderReset(interface_shader);
  }
  // This refreshes the scene diagonal only; infinity keeps what the constructor or the interface
  // gave it. No store exists after Reset: the first caller of CreateStore makes one.
  KtStatus status = GrabBounds();
  status |= Reset();
  return KI_FAILED(status) ? status | Terminate() : KI_STATUS_OK;
}

// Each pointer is cleared once its object is released, so a second call finds nothing left to
// free. That happens when Initialise fails: it calls this itself, and the destructor then calls it
// again.
KtStatus KcIrradianceCache::Terminate() noexcept {
  KtStatus status = DestroyHemispheres();
  delete splat;
  splat = nullptr;
  status |= Reset();
  if (interface_shader) {
    // Let go of the interface first: its reset would configure this dying cache (a new splat curve, leaked).
    KtData none{};
    none.type = KI_TYPE_GENERIC_PTR;
    KiShaderSetArg(interface_shader, "interface data", &none);
    KiShaderReset(interface_shader);
    status |= KiShaderDestroy(interface_shader);
    interface_shader = nullptr;
  }
  if (pipeline) status |= KiShaderDestroy(pipeline);
  pipeline = nullptr;
  return status;
}

// The diagonal is zeroed first, so a scene without primitives or a failed bounds call leaves 0
// rather than an old value. Having no primitives is not an error.
KtStatus KcIrradianceCache::GrabBounds() noexcept {
  scene_diagonal = 0;
  if (!KiPrimitiveListGet()) return KI_STATUS_OK;
  float b[6] = {};
  const KtStatus status = KiBoundsGet(b);
  if (status != KI_STATUS_OK) return status;
  scene_diagonal = diagonal_of(b);
  return KI_STATUS_OK;
}

// The negated tests turn NaN as well as negative radii into 0. A real difference only marks the
// cache as changed; stored samples keep their old size until UpdateStore runs. The two radii are
// not put in order here, which is why the stores are built with the larger one.
void KcIrradianceCache::SetRadii(float min, float max) noexcept {
  if (!(min >= 0)) min = 0;
  if (!(max >= 0)) max = 0;
  if (!kv_ic_same(min, min_radius)) min_radius = min, changed = 1;
  if (!kv_ic_same(max, max_radius)) {
    max_radius = max;
    RecalculateMaxError();
    changed = 1;
  }
  if (splat) splat->SetOutRange(min_radius, max_radius);
}

// The error is the largest radius as a fraction of infinity: a radius of 5 with infinity 10 gives
// 0.5. An infinity too small to divide by selects the default instead.
KtStatus KcIrradianceCache::RecalculateMaxError() noexcept {
  const float e = infinity > kSmallestInfinity ? max_radius / infinity : kDefaultError;
  if (!kv_ic_same(e, max_error)) max_error = e, changed = 1;
  return KI_STATUS_OK;
}

// A distance that is zero, negative or NaN asks for values derived from the scene. A diagonal of
// 20 gives radii 0.2 and 10 and infinity 20, hence a maximum error of 0.5. With no usable bounds
// infinity becomes 0, which CreateStore takes as still to be settled.
void KcIrradianceCache::SetInfinity(float d) noexcept {
  if (!(d > 0)) {
    float b[6] = {};
    if (KiPrimitiveListGet() && KiBoundsGet(b) == KI_STATUS_OK) {
      const float D = diagonal_of(b);
      if (D > kTinyScene) SetRadii(0.01f * D, 0.5f * D), d = D;
      else SetRadii(1e-5f, 5e-4f), d = kTinyScene;
    } else {
      d = 0;
    }
  }
  // SetRadii above worked out the error against the old infinity, so it is derived again here.
  // Unlike a change of radii, a new infinity discards the stored samples at once. Look-ups use the
  // store without holding the lock, so none may be running.
  if (!kv_ic_same(d, infinity)) {
    infinity = d;
    RecalculateMaxError();
    Reset();
  }
  if (splat) splat->SetInRange(infinity);
}

void KcIrradianceCache::SetSplatAccuracy(float a) noexcept {
  const float clamped = a > 0 ? (a < 1 ? a : 1.0f) : 0.0f;
  if (!kv_ic_same(clamped, splat_accuracy)) splat_accuracy = clamped, changed = 1;
  if (splat) {
    splat->SetCurveFlatness(a);
    return;
  }
  // The curve is made on the first call and needs both ranges before HMD2splatRadius can use it.
  // If the allocation fails, splat stays null and that method answers with the largest radius.
  splat = new (std::nothrow) KcInterpolator(a);
  if (!splat) return;
  splat->SetInRange(infinity);
  splat->SetOutRange(min_radius, max_radius);
}

// Tolerances of 90 degrees or more, and NaN, are held at 90, whose cosine is practically 0. The
// default of 5 degrees gives about 0.9962. The cosine is handed over with each query and is not
// part of a sample's size, so the cache need not be marked as changed.
void KcIrradianceCache::SetNormalTolerance(float degrees) noexcept {
  if (!(degrees < 90)) {
    normal_tolerance = 90;
    normal_cosine = static_cast<float>(std::cos(kPi / 2));
    return;
  }
  normal_tolerance = degrees;
  normal_cosine = static_cast<float>(std::cos(degrees * kPi / 180));
}

// A non-zero mode makes GetIrradiance send glossy look-ups to the environment estimate. A negative
// or NaN scale becomes 0, which turns that estimate black.
void KcIrradianceCache::SetMode(KtInt32 m, KtEnvironment e, float scale) noexcept {
  mode = m;
  environment = e;
  environment_scale = scale > 0 ? scale : 0.0f;
}

// Unknown types are ignored. A real switch empties the cache, so that one store does not mix
// samples of both kinds.
void KcIrradianceCache::SetCacheType(KtNat32 type) noexcept {
  if (type != 1 && type != 2) return;
  if (type != cache_type) Reset();
  cache_type = type;
}

KtStatus KcIrradianceCache::SetHandleTranslucency(KtBoolean flag) noexcept {
  handle_translucency = flag;
  // The old pipeline is given up before the new one is made. If it cannot be destroyed it stays in
  // place; if the creation below fails, pipeline is left null.
  if (pipeline) {
    if (KtStatus status = KiShaderDestroy(pipeline)) return status;
    pipeline = nullptr;
  }
  KtShader made = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, flag ? "final gather translucency" : "final gather");
  KtData d{};
  d.type = KI_TYPE_BITFIELD;
  d.value.n32 = kGatherComponents;
  if (!made || KI_FAILED(KiShaderSetArg(made, "reflection components", &d))) {
    if (made) KiShaderDestroy(made);
    return KI_STATUS_NO_MEMORY;
  }
  pipeline = made;
  return KI_STATUS_OK;
}

// Without a curve, or for a distance at or beyond infinity, the largest radius applies. A NaN
// distance fails the comparison and ends there too.
float KcIrradianceCache::HMD2splatRadius(float h) const noexcept {
  return splat && h < infinity ? splat->LookUp(h) : max_radius;
}

// Double-checked creation: the first test avoids the lock once a store exists, and the second,
// under the lock, stops two threads that both saw null from each making one.
KtStatus KcIrradianceCache::CreateStore() noexcept {
  if (store.load(std::memory_order_acquire)) return KI_STATUS_OK;
  std::lock_guard<std::mutex> hold(lock);
  if (store.load(std::memory_order_relaxed)) return KI_STATUS_OK;
  // Zero means that no infinity has been settled, for instance because the cache was made before
  // the scene had primitives. The error is written directly, without marking the cache as changed:
  // the store about to be made is empty, so nothing needs a new size.
  if (infinity == 0) {
    GrabBounds();
    infinity = scene_diagonal;
    if (splat) splat->SetInRange(infinity);
    max_error = infinity > kSmallestInfinity ? max_radius / infinity : kDefaultError;
  }
  auto *made = new (std::nothrow) KcSphereStore(std::max(min_radius, max_radius));
  if (!made) return KI_STATUS_NO_MEMORY;
  // This must be set before the release store below, so that a thread which acquires the pointer
  // also sees the finished object.
  made->write_waited = &store_waited;
  store.store(made, std::memory_order_release);
  return KI_STATUS_OK;
}

// The lock keeps this apart from CreateStore, but not from look-ups, which read the pointer
// without it. No thread may still be using the store or a sample from it.
KtStatus KcIrradianceCache::Reset() noexcept {
  std::lock_guard<std::mutex> hold(lock);
  delete store.exchange(nullptr);  // the store's voxels destroy the samples they hold
  return KI_STATUS_OK;
}

// A sample's radius and plane tolerance follow from the cache's settings, so they must be worked
// out again when those change. A plane tolerance below 0.001 counts as unset, and the sample
// derives its own from the smallest radius and infinity.
void KcIrradianceCache::Size(KcIrradianceSample *sample) const noexcept {
  sample->SplatSize(HMD2splatRadius(sample->harmonic));
  if (plane_tolerance >= 0.001f) sample->PlaneTolerance(plane_tolerance);
  else sample->PlaneTolerance(min_radius, infinity);
}

// Applies changed settings without losing samples: they are taken out of the old store, sized
// again and put into a new one. Without thread variables nothing happens and the changed mark
// stays, so a later call can still do the work. No look-up may run meanwhile, since the old store
// is deleted.
KtStatus KcIrradianceCache::UpdateStore() noexcept {
  KcSphereStore *old = store.load();
  if (!changed || !old) return KI_STATUS_OK;
  kv_ic_type_vars *vars = kv_ic_vars();
  if (!vars) return KI_STATUS_OK;
  changed = 0;
  _gref *list = nullptr;
  // Flatten must come before the old store is deleted, as a store destroys the samples it still
  // holds.
  KtStatus status = old->Flatten(vars, &list);
  auto *made = new (std::nothrow) KcSphereStore(std::max(min_radius, max_radius));
  if (made) made->write_waited = &store_waited;
  {
    std::lock_guard<std::mutex> hold(lock);
    store.store(made);
  }
  delete old;
  if (list) {
    // The list is circular. Stepping before the work and stopping on the starting node visits each
    // node once, with the one that list points to last.
    _gref *node = list;
    do {
      node = node->next;
      auto *sample = static_cast<KcIrradianceSample *>(node->item);
      Size(sample);
      if (made) status |= made->AddSphere(vars, sample);
      else sample->Destroy();  // no store to keep it: the samples go as with Reset
    } while (node != list);
    // Only the list nodes are given back here; the samples now belong to the new store or are
    // gone.
    KiGenericReferenceGeneratorDeallocate(list, nullptr, vars->references);
  }
  return made ? status : status | KI_STATUS_NO_MEMORY;
}

// The sample is sized before the insert, so that it enters the store with its radius set. From
// AddSphere on it belongs to the store.
KtStatus KcIrradianceCache::Augment(kv_ic_type_vars *vars, KcIrradianceSample *sample) noexcept {
  if (!sample) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus status = CreateStore(); KI_FAILED(status)) return status;
  Size(sample);
  KcSphereStore *s = store.load(std::memory_order_acquire);
  return s ? s->AddSphere(vars, sample) : KI_STATUS_NO_MEMORY;
}

KcIrradianceSample *KcIrradianceCache::CreateIrradianceSample() const noexcept {
  if (cache_type != 1 && cache_type != 2) return nullptr;
  return kv_ic_sample_create(kv_ic_vars(), cache_type == 2);
}

// Every hemisphere out of the pool owns a spare list node, taken when it is
// made, so that giving it back never needs memory.
KcHemisphereSampling *KcIrradianceCache::CreateHemisphere() noexcept {
  KcHemisphereSampling *h = nullptr;
  {
    // The lock covers only the list handling; setting the sample count, which can fail, happens
    // after it is released. The emptied node moves to the spare list, ready for FreeHemisphere.
    KvIcTimedGuard hold(lock, lock_waited);
    if (hemispheres) {
      _gref *first = nullptr;
      hemispheres = KiGenericReferenceRemove(hemispheres, &first);
      h = static_cast<KcHemisphereSampling *>(first->item);
      first->item = nullptr;
      spare_nodes = KiGenericReferenceAppend(spare_nodes, first);
    }
  }
  if (h) {
    // A pooled hemisphere may date from another sample count, so it is set on each reuse. If that
    // fails, the hemisphere returns to the pool.
    if (KI_FAILED(h->SetSampleCount(fg_samples))) {
      FreeHemisphere(h);
      return nullptr;
    }
  } else {
    // The node is obtained first, so no hemisphere goes out without one. Null records mean that
    // the hemisphere's own allocation failed although the object exists.
    _gref *node = KiGenericReferenceCreate(nullptr);
    h = node ? new (std::nothrow) KcHemisphereSampling(fg_samples) : nullptr;
    if (!h || !h->records) {
      delete h;
      KiGenericReferenceDestroy(node, nullptr);
      return nullptr;
    }
    std::lock_guard<std::mutex> hold(lock);
    spare_nodes = KiGenericReferenceAppend(spare_nodes, node);
  }
  // Set on every hand-out, because infinity may have changed while the hemisphere lay in the pool.
  h->max_distance = infinity > 0 ? infinity : 0.0f;
  return h;
}

KtStatus KcIrradianceCache::FreeHemisphere(KcHemisphereSampling *hemisphere) noexcept {
  if (!hemisphere) return KI_STATUS_OK;
  KvIcTimedGuard hold(lock, lock_waited);
  _gref *node = nullptr;
  // Any spare node will do, not just the one this hemisphere came with: two hemispheres in use
  // mean two spares waiting.
  if (spare_nodes) spare_nodes = KiGenericReferenceRemove(spare_nodes, &node);
  if (!node) node = KiGenericReferenceCreate(nullptr);
  if (!node) {
    delete hemisphere;  // not pooled: the next sample makes another
    return KI_STATUS_OK;
  }
  node->item = hemisphere;
  hemispheres = KiGenericReferenceAppend(hemispheres, node);
  return KI_STATUS_OK;
}

// Only pooled hemispheres are reached, so those in use must have been given back first. Spare
// nodes carry no item and need no delete function.
KtStatus KcIrradianceCache::DestroyHemispheres() noexcept {
  std::lock_guard<std::mutex> hold(lock);
  KtStatus status = KiGenericReferenceDestroy(
      hemispheres, [](void *item) { delete static_cast<KcHemisphereSampling *>(item); });
  status |= KiGenericReferenceDestroy(spare_nodes, nullptr);
  hemispheres = spare_nodes = nullptr;
  return status;
}

KtStatus KcIrradianceCache::GetIrradiance(kv_ic_type_vars *vars, const float P[3], const float Ng[3], const float N[3],
                                          const float Ns[3], KtPoly polygon, aoColourHandler *handler, float *colour,
                                          float out[3], KtInt32 &sampled, float radius_scale,
                                          KtInt32 glossy) noexcept {
  // The cheapest answer comes first: the environment for glossy look-ups when a mode is set, then
  // stored neighbours, and only then a new hemisphere. A glossy look-up with mode 0 takes the
  // ordinary path.
  sampled = 0;
  if (glossy && mode) return ApproximateIrradiance(vars, P, Ng, N, Ns, polygon, handler, colour, out);
  if (GetInterpolatedIrradiance(vars, P, Ng, N, Ns, handler, colour, out, radius_scale)) return KI_STATUS_OK;
  const KtStatus status = SampleAndStore(vars, P, Ng, N, Ns, polygon, handler, colour, out);
  sampled = status == KI_STATUS_OK ? 1 : 0;
  return status;
}

// Returns 1 when out holds an answer and 0 when the caller has to sample. Until a store exists it
// returns 0, even with the default colour on.
KtInt32 KcIrradianceCache::GetInterpolatedIrradiance(kv_ic_type_vars *vars, const float P[3], const float *,
                                                     const float N[3], const float Ns[3], aoColourHandler *handler,
                                                     float *colour, float out[3], float radius_scale) noexcept {
  out[0] = out[1] = out[2] = 0;
  KcSphereStore *s = store.load(std::memory_order_acquire);
  if (!s || !vars) return 0;
  // The query carries the inverse of the error so that it is divided once per look-up; an error of
  // 0 gives 0 instead of a division by zero.
  KvIcQuery query{{N[0], N[1], N[2]}, max_error, max_error > 0 ? 1 / max_error : 0.0f, normal_cosine};
  KcNeighbours *neighbours = &vars->neighbours;
  // The neighbour list belongs to the thread and is reused; -1 marks it empty, and its count is
  // last + 1.
  neighbours->last = -1;
  const KtStatus status =
      s->LookUp(vars, P, accept_valid, &query, radius_scale * radius_scale, neighbours, updates_disabled ? 0 : 1);
  // With updates disabled and a default colour on, a look-up in an existing store always ends with
  // an answer, so no hemisphere is drawn.
  const bool fallback = updates_disabled && default_colour_on(vars);
  if (status == KI_STATUS_OK) {
    if (!fallback) {
      if (static_cast<KtNat32>(neighbours->last + 1) < i_samples) return 0;  // unsigned: any count asked holds
      return Interpolate(P, N, Ns, neighbours, handler, colour, out, radius_scale);
    }
    // The minimum count is waived here: a single neighbour is enough if its weight passes, and the
    // default colour is used otherwise.
    if (neighbours->last >= 0 && Interpolate(P, N, Ns, neighbours, handler, colour, out, radius_scale)) return 1;
    copy3(out, default_colour);
    return 1;
  }
  if (fallback) {
    copy3(out, default_colour);
    return 1;
  }
  return 0;
}

// Multiplies colour by f and by a bump term that blends from 1 towards the cosine between the two
// normals. A bump factor of 0.5 and a cosine of 0.6 give 0.6 * 0.5 + 1 - 0.5 = 0.8; a cosine of 0
// or less gives 0.5. A null colour is left alone.
void KcIrradianceCache::Shade(const float N[3], const float Ns[3], aoColourHandler *handler, float f,
                              float *colour) const noexcept {
  float b = 0;
  KvColourHandlerGetBumpFactor(handler, &b);
  const float d = kv_ic_dot(N, Ns);
  if (std::fabs(b) >= 1e-6f && d < 1) f *= d > 0 ? d * b + 1 - b : 1 - b;
  if (colour)
    for (int k = 0; k < 3; ++k) colour[k] *= f;
}

// The result is the weighted mean of the neighbours' irradiances: weights 1 and 0.5 with values 2
// and 5 give 4.5 / 1.5 = 3. Weights are judged with N, while each irradiance is evaluated for Ns.
KtInt32 KcIrradianceCache::Interpolate(const float P[3], const float N[3], const float Ns[3],
                                       KcNeighbours *neighbours, aoColourHandler *handler, float *colour, float out[3],
                                       float radius_scale) const noexcept {
  // Rewinds the list so that NextSample starts from the first neighbour.
  neighbours->cursor = -1;
  double W = 0, E[3] = {0, 0, 0}, C[3] = {0, 0, 0};
  while (KcIrradianceSample *s = neighbours->NextSample()) {
    int inside = 0;
    float w = s->CalculateWeight(P, N, max_error, normal_cosine, radius_scale, inside);
    if (inside) w = 1;
    float e[3];
    s->CalculateIrradiance(P, Ns, e);
    if (handler && colour) {
      // The handler is given the sample's distance as a fraction of infinity, or 1 when there is
      // no infinity. The caller's colour is read for every neighbour, so it must not be
      // overwritten before the loop ends.
      const float f = KvColourHandlerScaleFactor(handler, infinity > 0 ? s->harmonic / infinity : 1.0f);
      for (int k = 0; k < 3; ++k) C[k] += double(f) * w * colour[k];
    }
    W += w;
    for (int k = 0; k < 3; ++k) E[k] += double(w) * e[k];
  }
  // The negated test also rejects NaN, and with a minimum of 0 it keeps an empty or weightless
  // list from reaching the division. Colour is still untouched then, so the caller can go on to
  // sample with it.
  if (!(W > min_weight)) return 0;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(E[k] / W);
  if (handler && colour) {
    for (int k = 0; k < 3; ++k) colour[k] = static_cast<float>(C[k]);
    // C is a plain sum, so 1 / W goes in as the factor and Shade does the averaging together with
    // the bump term.
    Shade(N, Ns, handler, static_cast<float>(1 / W), colour);
  }
  return 1;
}

KtStatus KcIrradianceCache::SampleAndStore(kv_ic_type_vars *vars, const float P[3], const float Ng[3],
                                           const float N[3], const float Ns[3], KtPoly polygon,
                                           aoColourHandler *handler, float *colour, float out[3]) noexcept {
  out[0] = out[1] = out[2] = 0;
  // Needed even for a sample that will not be stored: it settles an infinity of 0, which the
  // hemisphere, the sample and its size all depend on.
  CreateStore();
  if (!store.load(std::memory_order_acquire)) return KI_STATUS_OK;
  if (!vars) return KI_STATUS_BAD_ARGUMENT;
  KcHemisphereSampling *h = CreateHemisphere();
  if (!h) return KI_STATUS_NO_MEMORY;
  // A sample the cache will not keep is drawn from its point and the
  // image alone, not from the thread's generator: whichever thread meets
  // the point draws the same rays, so with updates disabled a picture is
  // the same however its pixels fall to the threads.
  const KvIcDraws draws = updates_disabled ? KvIcDraws::Keyed(point_key(P, images)) : KvIcDraws(vars->random);
  KtStatus status = h->Populate(draws, P, Ng, N, polygon, pipeline, sample_function);
  KcIrradianceSample *s = nullptr;
  if (status == KI_STATUS_OK) {
    s = CreateIrradianceSample();
    status = s ? s->Populate(h, infinity) : KI_STATUS_NO_MEMORY;
  }
  // Failures in drawing the rays and in building the sample both end here, before the store could
  // own anything, so the sample is destroyed and the hemisphere returned.
  if (status != KI_STATUS_OK) {
    if (s) s->Destroy();
    FreeHemisphere(h);
    return status;
  }
  Size(s);
  bool stored = false;
  if (!updates_disabled) {
    // A store that refuses the sample has destroyed it.
    if (KtStatus added = Augment(vars, s)) {
      FreeHemisphere(h);
      return added;
    }
    stored = true;
  }
  // Evaluated for Ns as in Interpolate, so fresh and interpolated answers are formed alike. A
  // stored sample is read here after the store took it over, another reason why no reset may run
  // during rendering.
  s->CalculateIrradiance(P, Ns, out);
  if (handler) Shade(N, Ns, handler, KvColourHandlerScaleFactor(handler, infinity > 0 ? s->harmonic / infinity : 1.0f), colour);
  // A sample that was not stored has no other owner.
  if (!stored) s->Destroy();
  FreeHemisphere(h);
  return KI_STATUS_OK;
}

KtStatus KcIrradianceCache::ApproximateIrradiance(kv_ic_type_vars *, const float P[3], const float Ng[3],
                                                  const float N[3], const float Ns[3], KtPoly,
                                                  aoColourHandler *handler, float *colour, float out[3]) noexcept {
  KcEnvironmentSampling sampling;
  const KtStatus status = sampling.Gather(P, N, Ng, environment, colour);
  // The result is written whatever the status. There is no sample distance to relate to infinity,
  // so the handler is given a fixed 0.5.
  for (int k = 0; k < 3; ++k) out[k] = sampling.result[k] * environment_scale;
  if (handler) Shade(N, Ns, handler, KvColourHandlerScaleFactor(handler, 0.5f), colour);
  return status;
}

// Flattening takes the samples out of the store and the loop puts them back, so look-ups running
// meanwhile would miss some.
KtStatus KcIrradianceCache::ExportSamples(KvIcExportFunc function, void *user) noexcept {
  KcSphereStore *s = store.load(std::memory_order_acquire);
  kv_ic_type_vars *vars = kv_ic_vars();
  if (!s || !vars) return KI_STATUS_OK;
  _gref *list = nullptr;
  KtStatus status = s->Flatten(vars, &list);
  if (KI_FAILED(status)) return status;
  if (!list) return status;
  _gref *node = list;
  do {
    node = node->next;
    auto *sample = static_cast<KcIrradianceSample *>(node->item);
    status |= sample->Export(function, user);
    // The sample goes back even if its export failed, and the loop carries on after errors;
    // otherwise the remaining samples would be lost to the cache.
    status |= s->AddSphere(vars, sample);
  } while (node != list);
  KiGenericReferenceGeneratorDeallocate(list, nullptr, vars->references);
  return status;
}

KtNat32 KcIrradianceCache::GetNumIrradianceSamples() const noexcept {
  const KcSphereStore *s = store.load(std::memory_order_acquire);
  return s ? s->count : 0;
}

// ---- the module-internal wrappers ----

KtNat32 kv_ic_cache_get_type(KcIrradianceCache *c) noexcept { return c ? c->cache_type : 0; }
// Zero is raised to 1, so interpolation always asks for at least one neighbour. The value in force
// is returned.
KtNat32 kv_ic_cache_set_num_i_samples(KcIrradianceCache *c, KtNat32 n) noexcept {
  if (n == 0) n = 1;
  if (c) c->i_samples = n;
  return n;
}
KtNat32 kv_ic_cache_get_num_fg_samples(KcIrradianceCache *c) noexcept { return c ? c->fg_samples : 0; }
// Takes effect when a hemisphere is next handed out, pooled ones included.
KtNat32 kv_ic_cache_set_num_fg_samples(KcIrradianceCache *c, KtNat32 n) noexcept {
  if (n == 0) n = 1;
  if (c) c->fg_samples = n;
  return n;
}
// True as soon as a store exists, even one without samples.
bool kv_ic_cache_has_data(KcIrradianceCache *c) noexcept { return c && c->store.load() != nullptr; }
void kv_ic_cache_disable_updates(KcIrradianceCache *c, KtBoolean flag) noexcept {
  if (c) c->updates_disabled = flag;
}
// The image count is part of the key for samples that are not kept, so their rays differ from one
// image to the next.
void kv_ic_cache_begin_image(KcIrradianceCache *c) noexcept {
  if (c) ++c->images;
}
void kv_ic_cache_set_default_colour(KcIrradianceCache *c, const float colour[3]) noexcept {
  if (c && colour) copy3(c->default_colour, colour);
}
void kv_ic_cache_set_mode(KcIrradianceCache *c, KtInt32 mode, KtEnvironment e, float scale) noexcept {
  if (c) c->SetMode(mode, e, scale);
}
// During rendering the request is ignored with a good status, because the change would destroy the
// pipeline that the render threads are using.
KtStatus kv_ic_cache_set_handle_translucency(KcIrradianceCache *c, KtBoolean flag) noexcept {
  if (!c) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  return kv_ic_is_rendering() ? KI_STATUS_OK : c->SetHandleTranslucency(flag);
}
void kv_ic_cache_set_min_weight(KcIrradianceCache *c, float w) noexcept {
  if (c) c->SetMinWeight(w);
}
void kv_ic_cache_set_plane_tolerance(KcIrradianceCache *c, float t) noexcept {
  if (c) c->SetPlaneTolerance(t);
}
void kv_ic_cache_set_infinity(KcIrradianceCache *c, float d) noexcept {
  if (c) c->SetInfinity(d);
}
void kv_ic_cache_set_splat_accuracy(KcIrradianceCache *c, float a) noexcept {
  if (c) c->SetSplatAccuracy(a);
}
void kv_ic_cache_set_radii(KcIrradianceCache *c, float min, float max) noexcept {
  if (c) c->SetRadii(min, max);
}
void kv_ic_cache_set_normal_tolerance(KcIrradianceCache *c, float degrees) noexcept {
  if (c) c->SetNormalTolerance(degrees);
}
void kv_ic_cache_set_type(KcIrradianceCache *c, KtNat32 type) noexcept {
  if (c) c->SetCacheType(type);
}
KtStatus kv_ic_cache_update_store(KcIrradianceCache *c) noexcept {
  return c ? c->UpdateStore() : KI_STATUS_BAD_ARGUMENT;
}
KtStatus kv_ic_cache_reset(KcIrradianceCache *c) noexcept { return c ? c->Reset() : KI_STATUS_BAD_ARGUMENT; }

// ---- the public interface ----

extern "C" {

KcIrradianceCache *KiIrradianceCacheCreate(KtNat32 type, KtIrradianceSampleFunc sample) noexcept {
  if (type != 1 && type != 2) return nullptr;
  // The cache is built in place in a block from KiAllocate, so it must be ended by an explicit
  // destructor call and KiDeallocate, not by delete.
  void *block = KiAllocate(sizeof(KcIrradianceCache));
  if (!block) return nullptr;
  auto *cache = new (block) KcIrradianceCache(type, sample);
  if (cache->Initialise() != KI_STATUS_OK) {
    cache->~KcIrradianceCache();
    KiDeallocate(block);
    return nullptr;
  }
  return cache;
}

KtStatus KiIrradianceCacheDestroy(KcIrradianceCache *cache) noexcept {
  if (!cache) return KI_STATUS_UNKNOWN_ID;
  cache->~KcIrradianceCache();
  KiDeallocate(cache);
  return KI_STATUS_OK;
}

KtNat32 KiIrradianceCacheGetType(KcIrradianceCache *cache) noexcept { return kv_ic_cache_get_type(cache); }

KtNat32 KiIrradianceCacheGetNumIrradianceSamples(KcIrradianceCache *cache) noexcept {
  return cache ? cache->GetNumIrradianceSamples() : 0;
}

KtStatus KiIrradianceCacheExportSamples(KcIrradianceCache *cache, KtIrradianceExportFunc function,
                                        void *user) noexcept {
  // A missing function is refused before the store is taken apart.
  if (!cache || !function) return KI_STATUS_BAD_ARGUMENT;
  return cache->ExportSamples(function, user);
}

KtStatus KvIrradianceCacheCreateStore(KcIrradianceCache *cache) noexcept {
  return cache ? cache->CreateStore() : KI_STATUS_BAD_ARGUMENT;
}

}  // extern "C"
