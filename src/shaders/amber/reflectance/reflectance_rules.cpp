/*
** The rules and the glossy record the Amber reflectances share (see
** reflectance_private.h). Pure functions but for the record, whose
** rebuilds take its mutex; any thread.
*/
#include <cstdint>
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/matrix.h"
#include "ki/memory.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "shaders/amber/reflectance/reflectance_private.h"

// A list node that owns one replaced table. A shading call may still hold that table's pointer in
// its snapshot, so a swap parks the table here and leaves the freeing to a moment when nobody
// renders.
struct GlossyRetired {
  GlossyRetired *next;
  kt_si_glossy_data *table;
};

// The render-wide control is read only when the setting takes it: a
// control read costs more than the rest of a perfect reflection's set-up.
KtFloat kv_am_blur_quality(KtInt32 settings, KtFloat own, KtFloat blur, KtFloat previous) noexcept {
  // This test precedes the settings, so a tiny blur gives 0 even for a setting that would
  // otherwise keep the previous quality.
  if (blur < 0.000001f) return 0.0f;
  if (settings < 0 || settings > 2) return std::fmin(previous, 10.0f);
  KtFloat global = 0.0f;
  if (settings != 1) {
    KtData cell{};
    // A failed read or a cell of another type leaves the control at 0, which makes the quality 0
    // for settings 0 and 2.
    if (KvControlGetQuiet(KI_CONTROL_SHADING_GLOSSY_QUALITY, &cell) == KI_STATUS_OK && cell.type == KI_TYPE_FLOAT)
      global = cell.value.f32;
  }
  // With own 4, setting 0 and a control of 0.5 give 2; a control of 3 gives 12, which the cap
  // below lowers to 10.
  const KtFloat q = settings == 0 ? global * own : settings == 1 ? own : global;
  return std::fmin(q, 10.0f);
}

void kv_am_drop_off_code(KtNat32 type, KtFloat out[2]) noexcept {
  switch (type) {
    case 0: out[0] = 1, out[1] = 1; break;
    case 2: out[0] = 1, out[1] = 2; break;
    case 3: out[0] = 0, out[1] = 1; break;
    case 4: out[0] = 0, out[1] = 0; break;
    default: out[0] = 1, out[1] = 0; break;  // 1 and 5
  }
}

void kv_am_drop_off_uniform(KtData &cell, KtNat32 type, KtFloat curve) noexcept {
  kv_am_drop_off_code(type, cell.value.f);
  cell.value.f[2] = curve;
}

KtFloat kv_am_drop_off(KtInt32 type, KtInt32 direction, KtFloat curve) noexcept {
  KtFloat x = 1;
  // The preset 1 serves a call that succeeds without writing; this reset serves one that fails
  // after writing.
  if (KI_FAILED(KiDropOff(type, direction, curve, &x))) x = 1;
  return x;
}

void kv_am_lit(KtFloat out[3], KtFloat ambient, KtFloat diffuse, const KtFloat C[3]) noexcept {
  KtFloat term[3];
  out[0] = out[1] = out[2] = 0;
  // A factor of 0 or less skips the call altogether, and a failed term adds nothing while the
  // other still counts. With ambient 0.2 on a term of 1, diffuse 0.5 on a term of 0.8 and C 0.5, a
  // channel becomes (0.2 + 0.4) x 0.5 = 0.3.
  if (ambient > 0 && KiAmbientTerm(term) == KI_STATUS_OK) kv_am_add_scaled(out, ambient, term);
  if (diffuse > 0 && KiDiffuseTerm(term) == KI_STATUS_OK) kv_am_add_scaled(out, diffuse, term);
  for (int i = 0; i < 3; ++i) out[i] *= C[i];
}

KtFloat kv_am_shadow_transmission(KtFloat t, KtFloat c) noexcept {
  // At c = 1 the answer is t, at c = 0 it is 0, and at c = 0.5 it is t x (1 - 0.03125) = 0.96875
  // t.
  return static_cast<KtFloat>(t * (1.0 - KiIntPower(1.0 - c, 5)));
}

// ---- the glossy record ----

namespace {

// Callers must ensure that no snapshot of a retired table is still in use. The head moves on
// before its node is freed, so the list ends up empty and can be filled again.
void free_retired(GlossyRecord &r) noexcept {
  while (GlossyRetired *x = r.retired) {
    r.retired = x->next;
    KiDeallocate(x->table);
    KiDeallocate(x);
  }
}

// Under the lock: derives a new table for (blur, quality) and publishes it;
// the old one is retired. Without memory the old table stays.
void publish(GlossyRecord &r, KtFloat blur, KtFloat quality) noexcept {
  kt_si_glossy_data *old = r.data->state;
  auto *fresh = static_cast<kt_si_glossy_data *>(KiAllocate(sizeof(kt_si_glossy_data)));
  auto *note = static_cast<GlossyRetired *>(KiAllocate(sizeof(GlossyRetired)));
  // Both blocks are obtained before the record changes, so a failure leaves it as it was. The note
  // matters as much as the table: without it the old table could not be retired.
  if (!fresh || !note) {
    KiDeallocate(fresh);
    KiDeallocate(note);
    return;
  }
  std::memcpy(fresh, old, sizeof *fresh);
  // The update runs on a stack copy that points at the fresh table, so the published one stays
  // unchanged while other threads sample by it.
  KtGlossyData work = *r.data;
  work.roughness = blur;
  work.quality = quality;
  work.state = fresh;
  KvGlossyDataUpdate(&work);
  r.data->roughness = blur;
  r.data->quality = quality;
  r.data->state = fresh;
  // The release store pairs with the acquire load in the snapshot, so a reader that sees the new
  // pointer also sees its finished contents. The quality follows the table: a thread that finds
  // the new quality and skips its rebuild is then sure to load this table or a later one.
  r.table.store(fresh, std::memory_order_release);
  r.quality.store(quality, std::memory_order_release);
  *note = {r.retired, old};
  r.retired = note;
}

}  // namespace

GlossyRecord *kv_am_glossy_create(KtNat32 first, KtNat32 second) noexcept {
  void *block = KiAllocate(sizeof(GlossyRecord));
  KtGlossyData *data = KvGlossyDataCreate();
  if (!block || !data) {
    KiDeallocate(block);
    KvGlossyDataDestroy(data);
    return nullptr;
  }
  // The allocation is raw memory, so the mutex and atomics need constructing in place; the destroy
  // function runs the destructor by hand to match.
  auto *r = new (block) GlossyRecord;
  data->low_count = first;
  data->high_count = second;
  r->data = data;
  r->table.store(data->state, std::memory_order_release);
  r->quality.store(data->quality, std::memory_order_release);
  return r;
}

void kv_am_glossy_destroy(GlossyRecord *r) noexcept {
  if (!r) return;
  // This covers only the replaced tables; the current one is still the data's state and goes with
  // the data.
  free_retired(*r);
  KvGlossyDataDestroy(r->data);
  r->~GlossyRecord();
  KiDeallocate(r);
}

void kv_am_glossy_set(GlossyRecord *r, KtFloat blur, KtFloat quality) noexcept {
  if (!r) return;
  std::lock_guard<std::mutex> hold(r->lock);
  free_retired(*r);
  const kt_si_glossy_data *t = r->data->state;  // remembers -1 until the first derivation
  // The comparison is with the values the table was derived from. A first blur of 0 against the
  // remembered -1 differs by 1, far above the tolerance of 0.000002, so the first call derives a
  // table.
  if (!kv_am_moved(blur, t->roughness_used) && !kv_am_moved(quality, t->quality_used)) return;
  publish(*r, blur, quality);
  free_retired(*r);  // outside rendering nobody samples by the old table
}

void kv_am_glossy_refresh(GlossyRecord *r, KtFloat quality, KtFloat *slot) noexcept {
  // The usual case, an unchanged quality, returns here without touching the mutex.
  if (!r || !kv_am_moved(quality, r->quality.load(std::memory_order_acquire))) return;
  std::lock_guard<std::mutex> hold(r->lock);
  // Another thread may have rebuilt while this one waited for the lock; without the second test
  // each waiting thread would build the same table again. Relaxed order is enough because the
  // mutex already orders the access.
  if (!kv_am_moved(quality, r->quality.load(std::memory_order_relaxed))) return;
  publish(*r, r->data->roughness, quality);
  if (slot) *slot = quality;
}

bool kv_am_glossy_snapshot(const GlossyRecord *r, bool preview, GlossySnapshot &s) noexcept {
  // The pointer is loaded once and every field below comes from that table, so a swap in between
  // cannot mix two tables in one snapshot.
  kt_si_glossy_data *t = r ? r->table.load(std::memory_order_acquire) : nullptr;
  if (!t) return false;
  s.header = KtGlossyData{t->roughness_used, t->quality_used, t->low, t->high, preview ? 1u : 0u, t};
  s.handle = KtGlossyHandle{};
  s.handle.half_budget = preview ? 1u : 0u;
  // The handle points into the snapshot itself, so whoever copies a snapshot must aim the copy's
  // handle at its own header, as both term functions do.
  s.handle.data = &s.header;
  return true;
}

void kv_am_glossy_term(KtFloat out[3], KtGlossyCallbackRecord *record, const GlossySnapshot *s, KtFloat weight) noexcept {
  out[0] = out[1] = out[2] = 0;
  if (!s) return;
  GlossySnapshot copy = *s;  // the term may not write the caller's snapshot
  // Without this the copied handle would still lead to the caller's header.
  copy.handle.data = &copy.header;
  if (KI_FAILED(KvGlossyTerm(out, record, &copy.handle, weight))) out[0] = out[1] = out[2] = 0;
}

void kv_am_catcher_term(KtFloat out[3], KtGlossyCallbackRecord *record, const GlossySnapshot *s, KtFloat weight,
                        KtFloat *hits) noexcept {
  out[0] = out[1] = out[2] = 0;
  *hits = 0;
  if (!s) return;
  GlossySnapshot copy = *s;
  copy.handle.data = &copy.header;
  if (KI_FAILED(KvGlossyShadowCatcherTerm(out, record, &copy.handle, weight, hits))) {
    out[0] = out[1] = out[2] = 0;
    *hits = 0;
  }
}

// ---- callbacks ----

namespace {

KtInt32 perfect_reflection(void *, KtFloat *unitI, KtFloat *N, KtFloat *Pw, KtFloat, KtFloat weight,
                           KtFloat out[3]) {
  KtFloat R[3];
  KiReflect(R, unitI, N);
  out[0] = out[1] = out[2] = 0;
  // The weight handed to the ray is capped at 1, and the traced colour is returned without it. The
  // result is 1 for a hit and 0 for a miss or a failure.
  return kv_am_traced(KiRayTraceReflected(out, R, Pw, std::fmin(weight, 1.0f))) ? 1 : 0;
}

KtInt32 glossy_reflection(void *, KtFloat *unitI, KtFloat *N, KtFloat *Pw, KtFloat exponent, KtFloat weight,
                          KtFloat out[3]) {
  KtFloat R[3];
  KiSpecularScatter(N, exponent, unitI, R, nullptr);
  out[0] = out[1] = out[2] = 0;
  return kv_am_traced(KiRayTraceReflected(out, R, Pw, std::fmin(weight, 1.0f))) ? 1 : 0;
}

KtInt32 perfect_refraction(void *record, KtFloat *, KtFloat *, KtFloat *Pw, KtFloat, KtFloat weight,
                           KtFloat out[3]) {
  // The cast relies on the base being the record's first member, since callers pass the address of
  // that base.
  auto *r = static_cast<RefractionRecord *>(record);
  out[0] = out[1] = out[2] = 0;
  return kv_am_traced(KiRayTraceRefracted(out, r->T, Pw, std::fmin(weight, 1.0f))) ? 1 : 0;
}

KtInt32 glossy_refraction(void *record, KtFloat *, KtFloat *N, KtFloat *Pw, KtFloat exponent, KtFloat weight,
                          KtFloat out[3]) {
  auto *r = static_cast<RefractionRecord *>(record);
  KtFloat T[3];
  // The stored pseudo-incident direction replaces the incident one, so the scatter's mirror
  // direction is T.
  KiSpecularScatter(N, exponent, r->pseudo, T, nullptr);
  out[0] = out[1] = out[2] = 0;
  return kv_am_traced(KiRayTraceRefracted(out, T, Pw, std::fmin(weight, 1.0f))) ? 1 : 0;
}

KtInt32 conductor_trace(ConductorRecord &r, const KtFloat F[3], const KtFloat R[3], KtFloat *Pw, KtFloat weight,
                        KtFloat out[3]) noexcept {
  KtFloat w[3];
  for (int i = 0; i < 3; ++i) w[i] = F[i] * weight;
  out[0] = out[1] = out[2] = 0;
  // One ray serves three channels, so it carries the largest of their weights; the colour is
  // scaled per channel afterwards.
  const KtInt32 hit = kv_am_traced(KiRayTraceReflected(out, R, Pw, std::fmin(kv_am_max3(w), 1.0f))) ? 1 : 0;
  // With weight 1, F 0.5 and d 0.4, the factor is 0.5 without the drop-off and 0.5 + 0.5 x 0.4 =
  // 0.7 with it.
  for (int i = 0; i < 3; ++i) out[i] *= r.colour_drop ? w[i] : w[i] + (weight - w[i]) * r.d;
  return hit;
}

KtInt32 conductor_perfect(void *record, KtFloat *unitI, KtFloat *N, KtFloat *Pw, KtFloat, KtFloat weight,
                          KtFloat out[3]) {
  auto &r = *static_cast<ConductorRecord *>(record);
  KtFloat F[3], R[3];
  kv_si_fresnel_conductor_reflect(F, R, r.n, r.k, unitI, N);
  return conductor_trace(r, F, R, Pw, weight, out);
}

KtInt32 conductor_glossy(void *record, KtFloat *unitI, KtFloat *N, KtFloat *Pw, KtFloat exponent, KtFloat weight,
                         KtFloat out[3]) {
  auto &r = *static_cast<ConductorRecord *>(record);
  KtFloat F[3] = {0, 0, 0}, R[3];
  KiSpecularFresnelScatter(N, r.n, r.k, exponent, unitI, R, F);
  return conductor_trace(r, F, R, Pw, weight, out);
}

}  // namespace

ConductorRecord kv_am_conductor_record(const KtFloat n[3], const KtFloat k[3], bool colour_drop,
                                       bool first_word) noexcept {
  // The drop-off d starts at 0, where both weightings agree; a caller with colour_drop off sets it
  // before running a term.
  ConductorRecord r{{first_word ? reinterpret_cast<void *>(std::uintptr_t{1}) : nullptr, conductor_glossy,
                     conductor_perfect},
                    {n[0], n[1], n[2]}, {k[0], k[1], k[2]}, 0, colour_drop ? 1u : 0u};
  return r;
}

ReflectionRecord kv_am_reflection_record() noexcept { return {{nullptr, glossy_reflection, perfect_reflection}}; }

RefractionRecord kv_am_refraction_record() noexcept {
  return {{nullptr, glossy_refraction, perfect_refraction}, {0, 0, 0}, {0, 0, 0}};
}

void kv_am_aim_refraction(RefractionRecord &r, const KtFloat T[3], const KtFloat N[3]) noexcept {
  // For N = (0, 0, 1) and T = (0.6, 0, -0.8) the pseudo direction is (0.6, 0, 0.8), and mirroring
  // that about N gives T back.
  KiReflect(r.pseudo, T, N);
  const KtFloat length = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
  // A zero T is copied as it is, which avoids a division by zero.
  for (int i = 0; i < 3; ++i) r.T[i] = length > 0 ? T[i] / length : T[i];
}
