/*
** The base environment light record: its arguments and change bits, the
** population common to every kind (the module generator reseeded, the
** jitter cone, photometric normalisation over thirteen receivers), copy and
** destruction, and what a render does with it: the per-point context from
** every sub-light, shadow maps, power and appearance.
**
** Population and arguments run in the owning shader's uniforms entry. A
** render copy is made for every light record prepared for a render, so
** one per render thread: the render copies made from one population share
** one copy of the sub-light shaders (made by the first, under this file's
** lock, and freed with the last), which every thread only reads; a render
** copy owns one light context per sub-light, which the per-point context
** fills, the sub-lights' methods writing only the context they are
** handed. Jitter draws from the calling thread's generator.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ki/cobalt_environment.h"
#include "ki/cobalt_ids.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "shaders/cobalt/support/environment/environment_private.h"
#include "system/kit/cells.h"

// One render's sub-lights: a copy of the record (its ring, extension and
// per-sample array) that the render copies borrow, with its sub-light
// records in ring order.
struct _KtBaseEnvironmentShared {
  // Made by KvLightBaseEnvironmentCopy, so the ring, extension and array belong to it, but its
  // sub-lights' shadow maps are still the original's and have to be detached before it is
  // destroyed.
  KtLightBaseEnvironment *copy;
  KtLightBaseEnvironment *origin;  // the record it was made from; null once that is gone or repopulated
  KtNat32 generation;              // the origin's when it was made
  KtNat32 users;                   // render copies holding it
  // Counts ring nodes, including any whose shader yields no record, so it is also the length of
  // each render copy's context array.
  KtNat32 count;
  // Index k matches contexts[k] in each render copy. An entry can be null, and the array itself is
  // null when count is 0.
  KtGenericLight **records;
};

namespace {

// Guards every record's shared set and the sets' user counts.
std::mutex g_shared_lock;

// One direction from each opposite pair among the 26 neighbours of a cube: 3 axes, 6 edges and 4
// corners. The opposite side is covered by the second total kept for each receiver. They are not
// unit length here; KvLightBaseEnvironmentCreate normalises them, so {1, 0, -1} becomes about
// {0.707, 0, -0.707}. The first entry doubles as the up direction in kv_co_benv_sample_map.
constexpr KtFloat kReceivers[KI_BASE_ENVIRONMENT_RECEIVERS][3] = {
    {0, 0, 1},  {1, 0, 0},  {0, 1, 0},  {1, 0, -1}, {1, 0, 1},  {0, 1, 1},  {0, 1, -1},
    {1, 1, 0},  {1, -1, 0}, {1, 1, 1},  {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}};

// The sub-light records of a ring in ring order (the list is named by its last node).
template <typename F>
KtStatus for_each_sub_light(KtShaderRef ring, F &&f) noexcept {
  // An empty ring counts as success. Any non-zero status from f ends the walk and is returned, not
  // just a failure. The next link is read after f has run, so f must not free or unlink its node.
  if (!ring) return KI_STATUS_OK;
  KtShaderRef node = ring->next;
  do {
    if (KtStatus s = f(node->shader)) return s;
    node = node->next;
  } while (node != ring->next);
  return KI_STATUS_OK;
}

KtGenericLight *record_of(KtShader shader) noexcept {
  return shader ? static_cast<KtGenericLight *>(KvShaderGetShaderData(shader)) : nullptr;
}

KtLightBaseEnvironment *render_copy(const KtGenericLight *light) noexcept {
  return light ? static_cast<KtLightBaseEnvironment *>(light->render_data) : nullptr;
}

// Each receiver has two totals, the even one for light arriving from its front and the odd one for
// light from behind. kv_co_benv_set_light_intensity only adds to them, so each population has to
// start from zero.
void co_clear_total_illuminances(KtLightBaseEnvironment *r) noexcept {
  for (KtDouble &t : r->totals) t = 0;
}

// Null when the calling thread has no context. Callers then go without: population skips the
// reseeding and the per-point context skips jitter.
KtRandomGenerator generator() noexcept {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  return c ? c->generator : nullptr;
}

// Whether a copied ring has a shader for every sub-light of its original
// (a reference copy passes over a shader it could not copy).
bool same_ring(KtShaderRef original, KtShaderRef copy) noexcept {
  // Neither ring may be null. Both walks must come round at the same step: with three nodes
  // against two, the copy wraps after two steps while the original has not, and the answer is
  // false.
  KtShaderRef from = original->next, to = copy->next;
  do {
    if (!to->shader) return false;
    from = from->next, to = to->next;
  } while (from != original->next && to != copy->next);
  return from == original->next && to == copy->next;
}

// Render copies made after a population or a change of the ring must not
// share the sub-lights copied before it.
void next_generation(KtLightBaseEnvironment &r) noexcept {
  // KvLightBaseEnvironmentRenderCopy compares this number with the shared set's under the same
  // lock, so a set made before the change is replaced at the next render copy.
  const std::lock_guard<std::mutex> hold(g_shared_lock);
  ++r.generation;
}

void destroy_shared(KtBaseEnvironmentShared *set) noexcept {
  // Accepts a half-built set, since make_shared zeroes it first. It can run with g_shared_lock
  // held, when make_shared fails: the copy has neither shared nor render_copy set, so destroying
  // it does not take the lock a second time, which std::mutex does not allow.
  if (!set) return;
  if (set->copy) {
    KvLightBaseEnvironmentDetachShadowData(set->copy);  // the maps are the record's
    KvLightBaseEnvironmentDestroy(set->copy);
  }
  KiDeallocate(set->records);
  KiDeallocate(set);
}

// A copy of the record's sub-lights for render copies to share, with its
// records in ring order; null without memory. The records name no thread's
// globals: each reader falls back to its own.
KtBaseEnvironmentShared *make_shared(const KtLightBaseEnvironment &r) noexcept {
  auto *set = static_cast<KtBaseEnvironmentShared *>(KiAllocate(sizeof(KtBaseEnvironmentShared)));
  if (!set) return nullptr;
  std::memset(set, 0, sizeof *set);
  set->copy = KvLightBaseEnvironmentCopy(&r);
  if (!set->copy) return destroy_shared(set), nullptr;
  // The nodes are counted first so that the records fit one allocation; the second walk fills them
  // in the same order.
  for_each_sub_light(set->copy->sub_lights, [&](KtShader) noexcept { return ++set->count, KI_STATUS_OK; });
  if (set->count) {
    set->records = static_cast<KtGenericLight **>(KiAllocate(size_t(set->count) * sizeof(KtGenericLight *)));
    if (!set->records) return destroy_shared(set), nullptr;
    KtNat32 k = 0;
    for_each_sub_light(set->copy->sub_lights, [&](KtShader shader) noexcept {
      KtGenericLight *sub = record_of(shader);
      if (sub) sub->globals = nullptr;
      // A null record is stored as well, to keep the indices in step with the contexts.
      // KvLightBaseEnvironmentCreateContext answers an error when it meets one.
      set->records[k++] = sub;
      return KI_STATUS_OK;
    });
  }
  set->generation = r.generation;
  return set;
}

// One render copy fewer on the set; the last frees it.
void release_shared(KtBaseEnvironmentShared *set) noexcept {
  {
    // The count and the origin's pointer change under one lock, so no new render copy can pick up
    // the set between its last release and its removal from the record. After that nobody else can
    // reach it, and it is destroyed outside the lock.
    const std::lock_guard<std::mutex> hold(g_shared_lock);
    if (--set->users) return;
    // A repopulated record may already hold a newer set, which must stay in place.
    if (set->origin && set->origin->shared == set) set->origin->shared = nullptr;
  }
  destroy_shared(set);
}

template <typename T>
bool changed(const T &old, const T &now) noexcept {
  return !(old == now);  // floats exactly; NaN counts as changed
}

// A direction inside the jitter cone around d.
void jittered(const KtLightBaseEnvironment &r, const KtFloat d[3], KtRandomGenerator g, KtFloat out[3]) noexcept {
  // Builds two perpendicular vectors u and w of length cone_sine around a unit d, then adds a
  // random turn of them to cone_cosine * d, which keeps the result at unit length. Only the turn
  // is random; the tilt from d is fixed by the cone. For d = (0, 0, 1) the axis is y, u points
  // along x and w along y, giving (sine * sa, sine * ca, cosine).
  KtFloat axis[3], u[3], w[3];
  kv_co_benv_least_axis(d, axis);
  kv_co_benv_cross(axis, d, u);
  const double l = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]);
  // A zero d gives a zero cross product; the test avoids dividing by it.
  for (KtFloat &c : u) c = l > 0 ? KtFloat(c / l * r.cone_sine) : 0.0f;
  kv_co_benv_cross(d, u, w);
  const double angle = 2 * M_PI * KiRandomGeneratorDouble(g);
  const KtFloat ca = KtFloat(std::cos(angle)), sa = KtFloat(std::sin(angle));
  for (int i = 0; i < 3; ++i) out[i] = r.cone_cosine * d[i] + ca * w[i] + sa * u[i];
}

}  // namespace

// Picks the axis on which d has its smallest component, so the cross product of the two stays well
// away from zero. For (0.1, 0.9, 0.4) that is x; a tie such as (1, 1, 1) falls through to z.
void kv_co_benv_least_axis(const KtFloat d[3], KtFloat axis[3]) noexcept {
  const KtFloat ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  axis[0] = axis[1] = axis[2] = 0;
  if (ay > ax && az > ax)
    axis[0] = 1;
  else if (ay <= ax && az > ay)
    axis[1] = 1;
  else
    axis[2] = 1;
}

void kv_co_benv_cross(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept {
  // All three components are computed before any is stored, so out may be the same array as a or
  // b.
  const KtFloat x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}

// The units are the caller's choice and need not be the record's own intensity_units; everything
// else comes from the record.
KtStatus kv_co_benv_set_shadow_arguments(const KtLightBaseEnvironment &r, KtShader s, KtNat32 units) noexcept {
  const struct {
    const char *name;
    KtData cell;
  } rows[] = {{"intensity units", kv_cell_enum(units)},
              {"shadows", kv_cell_boolean(r.shadows)},
              {"shadow type", kv_cell_enum(r.shadow_type)},
              {"shadow transparency", kv_cell_word(KI_TYPE_BITFIELD, r.shadow_transparency)},
              {"shadow acceleration", kv_cell_word(KI_TYPE_BITFIELD, r.shadow_acceleration)},
              {"shadow resolution", kv_cell_int32(r.shadow_resolution)},
              {"shadow quality", kv_cell_int32(r.shadow_quality)},
              {"shadow softness", kv_cell_float(r.shadow_softness)},
              {"shadow tolerance", kv_cell_float(r.shadow_tolerance)}};
  KtStatus status = KI_STATUS_OK;
  // Every argument is tried even after one fails. The statuses are combined bit by bit, so the
  // result shows that something failed but not which argument.
  for (const auto &row : rows) status |= KiShaderSetArg(s, row.name, &row.cell);
  return status;
}

// The light's shadow_map is only another pointer to the first sub-light's map, as
// KvLightBaseEnvironmentCreateShadowMap sets it, so it is cleared once the map is destroyed. If
// that fails, it is kept.
KtStatus kv_co_benv_drop_shadow_map(KtShader s, KtGenericLight *light) noexcept {
  const KtGenericLight *sub = record_of(s);
  if (!sub || !sub->shadow_map) return KI_STATUS_OK;
  const KtStatus status = KiLightDestroyShadow(s);
  if (!KI_FAILED(status) && light) light->shadow_map = nullptr;
  return status;
}

// Compares the time stamp as well as the pointer, since an environment edited in place keeps its
// address. last and stamp are the caller's storage and must persist between calls.
void kv_co_benv_watch_global(KtLightBaseEnvironment &r, KtEnvironment &last, KtNat32 &stamp) noexcept {
  KtEnvironment global = KiEnvironmentGet();
  const KtNat32 now = KiEnvironmentTimestampGet(global);
  if (global == last && now == stamp) return;
  r.dirty |= 0x4000u;
  last = global, stamp = now;
}

void kv_co_benv_set_map(KtLightBaseEnvironment &r, KtEnvironment &map, KtNat32 &stamp, void *value,
                        KtNat32 bit) noexcept {
  auto *now = static_cast<KtEnvironment>(value);
  const KtNat32 s = KiEnvironmentTimestampGet(now);
  // Without sub-lights there is nothing to bring up to date, so no bit is set, but the map and its
  // stamp are still recorded for the next comparison.
  if (r.sub_lights && (now != map || s != stamp)) r.dirty |= bit;
  map = now, stamp = s;
}

void kv_co_benv_set_flag(KtLightBaseEnvironment &r, KtBoolean &flag, KtBoolean value, KtNat32 bit) noexcept {
  if (value == flag) return;
  r.dirty |= bit;
  flag = value;
}

// With upper_only, a direction below the horizon gives black and false without sampling; one
// exactly on the horizon is sampled. The horizon comes from the first reoriented receiver, so
// kv_co_benv_reorient_receivers has to run first for a map that has a transform.
bool kv_co_benv_sample_map(const KtLightBaseEnvironment &r, KtEnvironment map, KtBoolean upper_only,
                           const KtFloat *d, KtFloat *colour) noexcept {
  colour[0] = colour[1] = colour[2] = 0;
  const KtFloat *up = r.reoriented[0];
  if (upper_only && d[0] * up[0] + d[1] * up[1] + d[2] * up[2] < 0) return false;
  static constexpr KtFloat kOrigin[3] = {0, 0, 0};
  KiEnvironmentSample(colour, map, kOrigin, d, 0.0);
  return true;
}

// Has to come before KvLightBaseEnvironmentCreateExtension, which calls the hook installed here,
// and before the sample count is set, which consults the state bits. State bits are added to those
// already present, not replaced.
KtStatus kv_co_benv_install_kind(KtLightBaseEnvironment *r, const KvCoBenvKind &k) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  r->state |= k.state;
  r->skip_point = k.skip_point;
  r->point_outside = k.point_outside;
  r->create_extension = k.create_extension;
  r->copy_extension = k.copy_extension;
  r->delete_extension = &kv_co_benv_delete_extension;
  r->populate = k.populate;
  r->appearance = k.appearance;
  return KI_STATUS_OK;
}

// True means that the number is one of the kind's own arguments with a value of the right type,
// and the caller should store it; on false the caller has only *answer to go by. The kind's
// arguments follow the twelve common ones, so types[0] describes number 13 and a count of 3 covers
// 13 to 15.
bool kv_co_benv_kind_argument(KtGenericLight *light, KtLightBaseEnvironment *r, const void *extension, KtNat32 number,
                              const KtData *value, const KtNat32 *types, KtNat32 count, KtStatus *answer) noexcept {
  *answer = KI_STATUS_OK;
  if (!light || !r || !value || !extension || r->render_copy) {  // a render copy's extension is shared
    *answer = KI_STATUS_ERROR_BAD_ARGUMENT;
    return false;
  }
  // The common handler goes first and stores the arguments it knows.
  if (!(KvLightBaseEnvironmentSetArg(light, r, number, value) & 0x100u)) return false;  // a base argument
  if (number < 13 || number >= 13 + count) {
    *answer = KI_STATUS_ERROR_NOT_SUPPORTED;
    return false;
  }
  if (value->type != types[number - 13]) {
    *answer = KI_STATUS_ERROR_BAD_ARGUMENT;
    return false;
  }
  return true;
}

// Writes only to the context handed in, never to sub or from, which is what lets threads share the
// sub-light records. The embedded sample is linked back to this context each time, because an
// earlier point may have left the sample pointer elsewhere.
KtLightContext *kv_co_benv_prepare_context(KtGenericLight *sub, KtLightContext *into, const KtLightContext *from,
                                           KtNat32 shadow_type, KtNat32 acceleration, KtNat32 transparency) noexcept {
  KtLightContext &c = *into;
  c.light = sub;
  c.refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  c.shadow_type = KtInt32(shadow_type);
  c.shadow_flags = acceleration;
  c.transparent_mode = transparency;
  c.shadows_wanted = from->shadows_wanted;
  c.primitive = from->primitive;
  c.polygon = from->polygon;
  std::memcpy(c.point, from->point, sizeof c.point);
  std::memcpy(c.normal, from->normal, sizeof c.normal);
  c.light_pass = from->light_pass;
  c.no_normal = 0;
  c.per_point = 0;
  c.shadow_cache = 0;
  c.sample = &c.embedded;
  c.embedded.context = &c;
  return &c;
}

// The approximate method is tried first, and the plain one runs unless the first reports the
// sample as handled. With neither method present, seen stays 0 and the caller drops the sample.
KtStatus kv_co_benv_shadow_test(KtGenericLight *sub, KtLightContext *made, KtLightSample *sample,
                                KtInt32 *seen) noexcept {
  *seen = 0;
  sample->visibility = 0.0f;
  KtStatus s = KI_STATUS_OK;
  KtInt32 handled = 0;
  if (auto combined = reinterpret_cast<KtLightApproximateShadowFunc>(sub->approximate_shadow))
    s |= combined(sub, made, sample, seen, &handled);
  if (handled != 1)
    if (auto plain = reinterpret_cast<KtLightSampleShadowFunc>(sub->shadow_method)) s |= plain(sub, made, sample, seen);
  // Bit 0x1 of the transparency mode leaves the colour unscaled, with the visibility kept only in
  // the sample.
  if (!(made->transparent_mode & 0x1) && *seen)
    for (KtFloat &ch : sample->colour) ch *= sample->visibility;
  return s;
}

// Returns the length before normalising: (3, 4, 0) becomes (0.6, 0.8, 0) and 5 is returned. Below
// 1e-6 the colour becomes black, though the small length is still returned. dst may be src.
KtFloat kv_co_benv_normalise_colour(KtFloat *dst, const KtFloat *src) noexcept {
  const KtFloat c[3] = {src[0], src[1], src[2]};
  const KtFloat l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  for (int i = 0; i < 3; ++i) dst[i] = l >= 1e-6f ? c[i] / l : 0.0f;
  return l;
}

KtLightBaseEnvironment *KvLightBaseEnvironmentCreate() noexcept {
  auto *r = static_cast<KtLightBaseEnvironment *>(KiAllocate(sizeof(KtLightBaseEnvironment)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  // With every change bit set, a new record starts out as wholly changed.
  r->dirty = KI_BASE_ENVIRONMENT_DIRTY_ALL;
  // Together with the zero cone_sine this is a cone of no width, so jitter returns the direction
  // unchanged until population sets the real one.
  r->cone_cosine = 1.0f;
  for (KtNat32 j = 0; j < KI_BASE_ENVIRONMENT_RECEIVERS; ++j) {
    const KtFloat *v = kReceivers[j];
    const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    // The unit receivers are kept apart from the reoriented ones, so each reorientation starts
    // from the originals and rotations do not pile up.
    for (int i = 0; i < 3; ++i) r->receivers[j][i] = r->reoriented[j][i] = KtFloat(v[i] / l);
  }
  // The distant light's methods, taken once from a passing instance.
  if (KtShader distant = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant")) {
    if (const KtGenericLight *l = record_of(distant)) {
      r->distant_create_context =
          reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
      r->distant_create_shadow_map =
          reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
      r->distant_destroy_shadow_map =
          reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
      r->distant_evaluate_power =
          reinterpret_cast<KtLightPowerFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_EVALUATE_POWER));
    }
    KiShaderDestroy(distant);
  }
  return r;
}

// The pointer is overwritten without being freed, so the record must not hold an extension on
// entry. A kind without a create hook succeeds with a null extension.
KtStatus KvLightBaseEnvironmentCreateExtension(KtLightBaseEnvironment *r) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  r->extension = nullptr;
  if (!r->create_extension) return KI_STATUS_OK;
  void *e = nullptr;
  if (KI_FAILED(r->create_extension(&e)) || !e) {
    // A hook may fail after handing back a partly built extension, which is then released here.
    if (e && r->delete_extension) r->delete_extension(e);
    return KI_STATUS_NO_MEMORY;
  }
  r->extension = e;
  return KI_STATUS_OK;
}

KtStatus KvLightBaseEnvironmentSetArg(KtGenericLight *light, KtLightBaseEnvironment *r, KtNat32 number,
                                      const KtData *value) noexcept {
  static constexpr KtNat32 kTypes[13] = {0,
                                         KI_TYPE_FLOAT,    KI_TYPE_ENUM,     KI_TYPE_BOOLEAN, KI_TYPE_ENUM,
                                         KI_TYPE_BITFIELD, KI_TYPE_BITFIELD, KI_TYPE_INT32,   KI_TYPE_INT32,
                                         KI_TYPE_FLOAT,    KI_TYPE_FLOAT,    KI_TYPE_FLOAT,   KI_TYPE_NAT32};
  // The number is checked before the record or the value, so a number outside 1 to 12 is answered
  // as not supported whatever else is passed. kv_co_benv_kind_argument depends on telling that
  // case apart.
  if (number < 1 || number > 12) return KI_STATUS_ERROR_NOT_SUPPORTED;
  if (!r || !value || value->type != kTypes[number] || r->render_copy) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDataValue &v = value->value;
  bool differs = false;
  // The comparison has to come before the assignment, which overwrites the old value.
  auto store = [&](auto &field, auto now) noexcept {
    differs = changed(field, now);
    field = now;
  };
  switch (number) {
    case 1: store(r->intensity, v.f32); break;
    case 2: store(r->intensity_units, v.n32); break;
    case 3: store(r->shadows, v.boolean); break;
    case 4: store(r->shadow_type, v.n32); break;
    case 5: store(r->shadow_transparency, v.n32); break;
    case 6: store(r->shadow_acceleration, v.n32); break;
    case 7: store(r->shadow_resolution, v.i32); break;
    case 8: store(r->shadow_quality, v.i32); break;
    case 9: store(r->shadow_softness, v.f32); break;
    case 10: store(r->shadow_tolerance, v.f32); break;
    case 11: store(r->noise_factor, v.f32); break;
    case 12: {
      KtStatus status = KI_STATUS_OK;
      const KtNat32 count = std::min(v.n32, KI_BASE_ENVIRONMENT_MOST_SAMPLES);  // a stored count past the range
      // A new count makes the existing ring useless, so it is dropped together with its array. The
      // generation moves on first, so later render copies do not borrow the old sub-lights, and
      // the light's shadow_map goes too because it points to a map of that ring.
      if (r->sub_lights && r->samples != count) {
        next_generation(*r);
        status = KiShaderReferenceDestroy(r->sub_lights, 1);
        r->sub_lights = nullptr;
        r->dirty |= KI_BASE_ENVIRONMENT_DIRTY_COUNT;
        if (light) light->shadow_map = nullptr;
        KiDeallocate(r->sample_intensities);
        r->sample_intensities = nullptr;
      }
      if (r->samples != count) {  // the array follows the count
        KiDeallocate(r->sample_intensities);
        r->sample_intensities = nullptr;
      }
      r->samples = count;
      // Only kinds with the per-sample state bit get this array, so kv_co_benv_install_kind has to
      // run earlier. It starts zeroed, one float for each sample.
      if ((r->state & KI_BASE_ENVIRONMENT_PER_SAMPLE) && !r->sample_intensities && r->samples) {
        r->sample_intensities = static_cast<KtFloat *>(KiAllocate(size_t(r->samples) * sizeof(KtFloat)));
        if (r->sample_intensities) std::memset(r->sample_intensities, 0, size_t(r->samples) * sizeof(KtFloat));
      }
      return status;
    }
  }
  // Argument n sets bit n - 1, so a change of the shadows argument, number 3, sets 0x4. The sample
  // count returned earlier and uses its own bit.
  if (differs && r->sub_lights) r->dirty |= 1u << (number - 1);
  return KI_STATUS_OK;
}

KtStatus kv_co_benv_set_light_intensity(KtLightBaseEnvironment *r, KtShader sub, KtFloat value, KtFloat factor,
                                        KtNat32 mask) noexcept {
  if (!r || !sub) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Without photometric units the intensity is simply value * factor and the totals are untouched;
  // factor is used only in this case.
  if (!r->intensity_units) {
    const KtData cell = kv_cell_float(value * factor);
    return KiShaderSetArg(sub, "intensity", &cell);
  }
  // The direction and colour are read back from the sub-light, so they must be set before this
  // call.
  KtData colour{}, location{}, to{};
  KtStatus status = KiShaderGetArg(sub, "colour", &colour) | KiShaderGetArg(sub, "location", &location) |
                    KiShaderGetArg(sub, "to", &to);
  double d[3], l = 0;
  // d points from the target towards the light. If the two coincide it stays zero and adds nothing
  // to any total.
  for (int i = 0; i < 3; ++i) d[i] = double(location.value.f[i]) - to.value.f[i], l += d[i] * d[i];
  l = std::sqrt(l);
  for (double &c : d) c = l > 0 ? c / l : 0;
  const KtFloat c[3] = {colour.value.f[0] * value, colour.value.f[1] * value, colour.value.f[2] * value};
  const KtFloat P = KiPhotoConvertToPhoto(c);
  KtNat32 k = 0;
  for (KtNat32 j = 0; j < KI_BASE_ENVIRONMENT_RECEIVERS; ++j) {
    if (!(mask & (1u << j))) continue;
    const double h = d[0] * r->reoriented[j][0] + d[1] * r->reoriented[j][1] + d[2] * r->reoriented[j][2];
    // Light facing the receiver adds to the even total, light from behind to the odd one. With P =
    // 100 straight along a receiver, the first gains 100 and the second 0.
    r->totals[2 * k] += std::fmax(0.0, P * h);
    r->totals[2 * k + 1] += std::fmax(0.0, -P * h);
    // Totals are packed by selected receiver, not by receiver number: with mask 0b101, receivers 0
    // and 2 use totals 0 to 1 and 2 to 3. All sub-lights of one population therefore need the same
    // mask, or sums for different receivers would mix.
    ++k;
  }
  r->state |= KI_BASE_ENVIRONMENT_PHOTOMETRIC;
  const KtData cell = kv_cell_float(P);
  return status | KiShaderSetArg(sub, "intensity", &cell);
}

// A null environment stands for the global one. The receivers are turned by the inverse of the
// environment's transform, or copied as they are when it has none. This has to precede the
// intensity calls of a population, which measure against the reoriented receivers.
KtStatus kv_co_benv_reorient_receivers(KtLightBaseEnvironment *r, KtEnvironment environment) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!environment) environment = KiEnvironmentGet();
  if (!environment) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtTransform t = nullptr;
  KtStatus status = KvEnvironmentTransformGet(environment, &t);
  if (KI_FAILED(status)) return status;
  if (!t) {
    std::memcpy(r->reoriented, r->receivers, sizeof r->receivers);
    return status;
  }
  for (KtNat32 j = 0; j < KI_BASE_ENVIRONMENT_RECEIVERS; ++j)
    status |= KiTransformInverseVector(r->reoriented[j], r->receivers[j], t);
  status |= KiTransformDestroy(t);
  return status;
}

KtStatus KvLightBaseEnvironmentPopulate(KtLightBaseEnvironment *r, KtGenericLight *light) noexcept {
  if (!r || r->render_copy) return KI_STATUS_ERROR_BAD_ARGUMENT;
  next_generation(*r);  // render copies made from here on see this population
  // Reseeding with a fixed value makes each population draw the same random sequence, so unchanged
  // arguments do not shift the samples.
  if (KtRandomGenerator g = generator()) KiRandomGeneratorInitialise(KI_BASE_ENVIRONMENT_SEED, g);
  if (r->shadows && !(r->noise_factor == 0.0f) && r->shadow_type == 2) {
    const KtNat32 n = r->samples;
    // The sine is sqrt(2 / n) with n held between 100 and 1000: 200 samples give 0.1, and the two
    // constants are the values at the ends. More samples therefore mean a narrower cone.
    r->cone_sine = n < 100 ? 0.14142136f : n <= 1000 ? KtFloat(std::sqrt(2.0 / n)) : 0.04472136f;
    r->cone_cosine = KtFloat(std::cos(std::asin(r->cone_sine)));
  }
  // Both the bit and the totals are cleared before the kind's hook, whose intensity calls set and
  // add to them again.
  r->state &= ~KI_BASE_ENVIRONMENT_PHOTOMETRIC;
  co_clear_total_illuminances(r);
  const KtStatus status = r->populate ? r->populate(r, light) : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!r->intensity_units) {
    r->effective_intensity = r->intensity;
    return status;
  }
  if (!(r->state & KI_BASE_ENVIRONMENT_PHOTOMETRIC) || !r->sub_lights) return status;
  KtDouble m = 0;
  for (KtDouble t : r->totals) m = std::fmax(m, t);
  // Scales so that the best-lit receiver gets the requested intensity: for 500 asked and a largest
  // total of 250 the factor is 2, and each sub-light's intensity is doubled. A total below 1e-6 is
  // not divided by; the requested intensity is then the factor.
  r->effective_intensity = m >= 1e-6 ? KtFloat(r->intensity / m) : r->intensity;
  for_each_sub_light(r->sub_lights, [&](KtShader s) noexcept {
    KtData cell{};
    KiShaderGetArg(s, "intensity", &cell);
    const KtData scaled = kv_cell_float(cell.value.f32 * r->effective_intensity);
    KiShaderSetArg(s, "intensity", &scaled);
    KiShaderReset(s);
    return KI_STATUS_OK;
  });
  return status;
}

KtLightBaseEnvironment *KvLightBaseEnvironmentCopy(const KtLightBaseEnvironment *source) noexcept {
  if (!source) return nullptr;
  auto *r = static_cast<KtLightBaseEnvironment *>(KiAllocate(sizeof(KtLightBaseEnvironment)));
  if (!r) return nullptr;
  std::memcpy(r, source, sizeof *r);
  // Every pointer the copy must own is cleared before anything can fail, because the error path
  // destroys the copy and would otherwise free the source's data.
  r->sample_intensities = nullptr;
  r->sub_lights = nullptr;
  r->extension = nullptr;
  r->shared = nullptr;  // a copy of its own, sharing nothing
  r->contexts = nullptr;
  r->render_copy = 0;
  bool ok = true;
  if (source->sample_intensities) {
    const size_t bytes = size_t(source->samples) * sizeof(KtFloat);
    if ((r->sample_intensities = static_cast<KtFloat *>(KiAllocate(bytes))))
      std::memcpy(r->sample_intensities, source->sample_intensities, bytes);
    else
      ok = false;
  }
  if (ok && source->sub_lights && !(r->sub_lights = KiShaderReferenceCopy(source->sub_lights, 1))) ok = false;
  if (ok && r->sub_lights && !same_ring(source->sub_lights, r->sub_lights)) ok = false;
  if (ok && r->create_extension) {
    ok = KvLightBaseEnvironmentCreateExtension(r) == KI_STATUS_OK;
    if (ok && r->copy_extension && KI_FAILED(r->copy_extension(source->extension, r->extension))) ok = false;
  }
  if (!ok) {
    KvLightBaseEnvironmentDestroy(r);
    return nullptr;
  }
  // The copies share their originals' shadow maps.
  if (r->sub_lights) {
    // The two rings can be walked in step because same_ring has already shown equal length and a
    // shader at each node of the copy.
    KtShaderRef from = source->sub_lights->next, to = r->sub_lights->next;
    do {
      if (KI_FAILED(KiShaderReset(to->shader))) ok = false;
      KtGenericLight *a = record_of(from->shader), *b = record_of(to->shader);
      if (a && b) b->shadow_map = a->shadow_map;
      from = from->next, to = to->next;
    } while (to != r->sub_lights->next);
  }
  if (!ok) {  // a sub-light not brought up to date
    KvLightBaseEnvironmentDetachShadowData(r);
    KvLightBaseEnvironmentDestroy(r);
    return nullptr;
  }
  return r;
}

KtLightBaseEnvironment *KvLightBaseEnvironmentRenderCopy(KtLightBaseEnvironment *record) noexcept {
  if (!record) return nullptr;
  KtBaseEnvironmentShared *set = nullptr;
  {
    // The lock is held while the set is built, so threads preparing together wait for one copy
    // instead of each making their own.
    const std::lock_guard<std::mutex> hold(g_shared_lock);
    set = record->shared;
    // A render copy can itself be copied: it never makes a set, but passes on the one it already
    // holds.
    if (!record->render_copy && (!set || set->generation != record->generation)) {
      if (!(set = make_shared(*record))) return nullptr;
      // The outdated set loses its way back to the record, so its last release will not touch the
      // record's new one.
      if (record->shared) record->shared->origin = nullptr;  // kept by its render copies alone
      record->shared = set;
      set->origin = record;
    }
    if (!set) return nullptr;
    // Counted before the lock is let go, so the set cannot be freed by another thread during the
    // allocations below; if those fail, the count is given back through release_shared.
    ++set->users;
  }
  auto *r = static_cast<KtLightBaseEnvironment *>(KiAllocate(sizeof(KtLightBaseEnvironment)));
  const size_t bytes = size_t(set->count) * sizeof(KtLightContext);
  KtLightContext *contexts = bytes ? static_cast<KtLightContext *>(KiAllocate(bytes)) : nullptr;
  if (!r || (bytes && !contexts)) {
    KiDeallocate(r);
    KiDeallocate(contexts);
    release_shared(set);
    return nullptr;
  }
  // Copied from the set's record, so the ring and extension pointers are borrowed. The render_copy
  // mark below is what keeps KvLightBaseEnvironmentDestroy from freeing them.
  std::memcpy(r, set->copy, sizeof *r);
  r->sample_intensities = nullptr;  // population's, not a render's
  r->shared = set;
  r->render_copy = 1;
  r->contexts = contexts;
  // Each context starts as its sub-light's own, pointing into itself.
  for (KtNat32 k = 0; k < set->count; ++k) {
    // The copied context still holds pointers into the sub-light's record, so they are redirected
    // to this one; otherwise threads would write to the shared sample.
    KtLightContext &c = contexts[k];
    if (set->records[k]) std::memcpy(static_cast<void *>(&c), &set->records[k]->context, sizeof c);
    else std::memset(static_cast<void *>(&c), 0, sizeof c);
    c.light = set->records[k];
    c.sample = &c.embedded;
    c.embedded.next = nullptr;
    c.embedded.context = &c;
  }
  return r;
}

KtStatus KvLightBaseEnvironmentDestroy(KtLightBaseEnvironment *r) noexcept {
  if (!r) return KI_STATUS_OK;
  if (r->render_copy) {  // the ring and the extension are the shared set's
    KiDeallocate(r->contexts);
    // Read before the record is freed, since release_shared needs it afterwards.
    KtBaseEnvironmentShared *set = r->shared;
    KiDeallocate(r);
    if (set) release_shared(set);
    return KI_STATUS_OK;
  }
  // The test outside the lock spares records without a set from locking, including copies
  // destroyed while make_shared runs under that lock. It is repeated inside because a render copy
  // released on another thread may have cleared the pointer meanwhile.
  if (r->shared) {  // its render copies keep it (a record is not destroyed while one is made from it)
    const std::lock_guard<std::mutex> hold(g_shared_lock);
    if (r->shared) r->shared->origin = nullptr;
  }
  const KtStatus status = r->sub_lights ? KiShaderReferenceDestroy(r->sub_lights, 1) : KI_STATUS_OK;
  KiDeallocate(r->sample_intensities);
  if (r->extension && r->delete_extension) r->delete_extension(r->extension);
  KiDeallocate(r);
  return status;
}

KtStatus KvLightBaseEnvironmentCreateContext(KtLightContext *context, KtLightContext **out,
                                             KtLightBaseEnvironment *r, KtInt32 sample_type,
                                             KtInt32 *inside_shadow) noexcept {
  // Success with a null *out means that no light reaches the point. Otherwise the context heads a
  // list of samples living in the sub-lights' contexts, so the next point evaluated with the same
  // record overwrites them.
  if (!context || !out || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (r->skip_point && r->skip_point(r, context)) {
    *out = nullptr;
    return KI_STATUS_OK;
  }
  context->refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  context->light_pass = sample_type == 5 ? 1 : 0;
  if (!r->distant_create_context) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The same conditions, apart from the shadows argument, under which population sizes the cone.
  const bool jitter = !(r->noise_factor == 0.0f) && r->shadow_type == 2;
  KtRandomGenerator g = jitter ? generator() : nullptr;
  KtLightSample *visible = nullptr;
  // One sub-light's sample at the point, in the context given for it.
  const auto one = [&](KtGenericLight *sub, KtLightContext *into) noexcept -> KtStatus {
    if (!sub) return 34;  // a sub-light without its record
    KtLightContext *made = kv_co_benv_prepare_context(sub, into, context, r->shadow_type, r->shadow_acceleration,
                                                      r->shadow_transparency);
    // The context goes by address because the method may clear it to show that this sub-light
    // gives nothing here.
    if (KtStatus s = r->distant_create_context(sub, &made)) return s;
    if (!made || !made->sample) return KI_STATUS_OK;  // facing away
    KtLightSample *sample = made->sample;
    sample->visibility = 1.0f;  // what an untested sample passes on
    KtInt32 seen = 1;
    if (made->shadows_wanted) {
      // Raised only while the shadow test runs, and lowered again before its status is looked at,
      // so a failed test does not leave it set.
      if (inside_shadow) *inside_shadow = 1;
      KtFloat saved[3];
      bool moved = false;
      // The noise factor is the share of shadow tests that are jittered: at 0.25, about one in
      // four.
      if (g && KiRandomGeneratorFloat(g) < r->noise_factor) {
        KtFloat d[3];
        jittered(*r, sample->direction, g, d);
        // A jittered direction that the kind rejects is not drawn again; the test then uses the
        // original one.
        if (!(r->point_outside && r->point_outside(d, r))) {
          std::memcpy(saved, sample->direction, sizeof saved);
          std::memcpy(sample->direction, d, sizeof d);
          moved = true;
        }
      }
      const KtStatus s = kv_co_benv_shadow_test(sub, made, sample, &seen);
      // Jitter affects only the shadow test. The shading that follows must see the sub-light's
      // true direction.
      if (moved) std::memcpy(sample->direction, saved, sizeof saved);
      if (inside_shadow) *inside_shadow = 0;
      if (s) return s;
    }
    if (seen) {
      // A sample linked to itself is a ring of one, the form in which it is handed to the append
      // call.
      sample->next = sample;
      visible = KiLightSampleVisibleAppend(visible, sample);
    }
    return KI_STATUS_OK;
  };
  KtStatus status = KI_STATUS_OK;
  if (r->render_copy) {  // the shared records, this copy's own contexts
    const KtBaseEnvironmentShared &set = *r->shared;
    // The records are only read here and everything written goes to this copy's contexts, so
    // threads need no lock. The other branch writes to the contexts inside the sub-light records,
    // so such a record must not be used by two threads at once.
    for (KtNat32 k = 0; k < set.count && !status; ++k) status = one(set.records[k], &r->contexts[k]);
  } else {
    status = for_each_sub_light(r->sub_lights, [&](KtShader shader) noexcept {
      KtGenericLight *sub = record_of(shader);
      return one(sub, sub ? &sub->context : nullptr);
    });
  }
  if (status) return status;
  if (!visible) {
    *out = nullptr;
    return KI_STATUS_OK;
  }
  context->sample = visible;
  *out = context;
  return KI_STATUS_OK;
}

KtStatus KvLightBaseEnvironmentCreateShadowMap(KtGenericLight *light, KtLightBaseEnvironment *r) noexcept {
  if (!r) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtStatus status = KI_STATUS_OK;
  void *first = nullptr;
  // Stops at the first failure, leaving the light's shadow_map as it was, while lesser statuses
  // are gathered and returned at the end.
  const KtStatus failed = for_each_sub_light(r->sub_lights, [&](KtShader shader) noexcept -> KtStatus {
    KtGenericLight *sub = record_of(shader);
    if (!sub || !r->distant_create_shadow_map) return KI_STATUS_OK;
    const KtStatus s = r->distant_create_shadow_map(sub);
    status |= s;
    if (KI_FAILED(s)) return s;
    // The light borrows the first map found among its sub-lights, which continue to own their
    // maps.
    if (!first) first = sub->shadow_map;
    return KI_STATUS_OK;
  });
  if (failed) return failed;
  if (light) light->shadow_map = first;
  return status;
}

KtStatus KvLightBaseEnvironmentDestroyShadowMap(KtGenericLight *light) noexcept {
  KtLightBaseEnvironment *r = render_copy(light);
  if (!r || !r->sub_lights) return KI_STATUS_OK;
  KtStatus last = KI_STATUS_OK;
  for_each_sub_light(r->sub_lights, [&](KtShader shader) noexcept -> KtStatus {
    KtGenericLight *sub = record_of(shader);
    if (!sub || !r->distant_destroy_shadow_map) return KI_STATUS_OK;
    last = r->distant_destroy_shadow_map(sub);
    return KI_FAILED(last) ? last : KI_STATUS_OK;
  });
  light->shadow_map = nullptr;
  return last;
}

// Forgets the map pointers without freeing anything, so that destroying a copy cannot take the
// original's maps with it.
void KvLightBaseEnvironmentDetachShadowData(KtLightBaseEnvironment *r) noexcept {
  if (!r || r->render_copy) return;  // the shared set detaches when its last render copy goes
  for_each_sub_light(r->sub_lights, [](KtShader shader) noexcept {
    if (KtGenericLight *sub = record_of(shader)) sub->shadow_map = nullptr;
    return KI_STATUS_OK;
  });
}

KtStatus KvLightBaseEnvironmentEvaluatePower(KtGenericLight *light, KtFloat *colour) noexcept {
  KtLightBaseEnvironment *r = render_copy(light);
  if (!r) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  if (!colour) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Cleared first because the sub-lights' powers are summed into it. If one of them answers a
  // non-zero status, the sum so far stays in colour.
  colour[0] = colour[1] = colour[2] = 0;
  return for_each_sub_light(r->sub_lights, [&](KtShader shader) noexcept -> KtStatus {
    KtGenericLight *sub = record_of(shader);
    if (!sub || !r->distant_evaluate_power) return KI_STATUS_OK;
    KtFloat c[3] = {0, 0, 0};
    KtNat32 flag = 0;
    const KtStatus s = r->distant_evaluate_power(sub, c, &flag);
    if (s) return s;
    for (int i = 0; i < 3; ++i) colour[i] += c[i];
    return KI_STATUS_OK;
  });
}

KtStatus KvLightBaseEnvironmentReset(KtGenericLight *light) noexcept {
  KtLightBaseEnvironment *r = render_copy(light);
  if (!r) return KI_STATUS_OK;
  return for_each_sub_light(r->sub_lights, [](KtShader shader) noexcept { return KiShaderReset(shader); });
}

KtStatus KvLightBaseEnvironmentAppearance(KtLightBaseEnvironment *r, const KtFloat *direction,
                                          KtFloat *colour) noexcept {
  if (!colour) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Black is stored before the remaining checks, so a caller that ignores the status still reads a
  // defined colour.
  colour[0] = colour[1] = colour[2] = 0;
  if (!r || !direction || !r->appearance) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return r->appearance(r, direction, colour);
}
