/*
** The built-in reflectance terms: the term method of every built-in class,
** the public term functions that lend their parameters to the class's
** data word and evaluate it, the shadow, translucent, ambient and
** indirect-diffuse terms, the Schlick facet value, the solid-inside test
** and the module steps that make and free the eleven built-in classes.
**
** A term's parameter record lives in the term function's frame; the data
** word is put back as it was when the call ends, so it never points into a
** finished call. Runs on render threads on the thread's own globals and
** class records.
**
** Kept as callers expect: the one-shot specular_power and phong_power
** globals apply to the first contributing sample only, and the Schlick
** term scales the shared samples' colours in place.
*/
#include <cmath>

#include "kishader/context/space.h"
#include "kishader/reflectance/reflectance_private.h"
#include "ki/matrix.h"
#include "ki/light_kit.h"
#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/shading_optics.h"
#include "ki/status.h"

using kv_si::V3;

namespace {

constexpr KtFloat kPi = 3.1415927f;

using PowerRecord = KvSiPowerRecord;
using SolidRecord = KvSiSolidRecord;
using FresnelRecord = KvSiFresnelRecord;
using SchlickRecord = KvSiSchlickRecord;
using NormalRecord = KvSiNormalRecord;
using PowerNormalRecord = KvSiPowerNormalRecord;
using ShadowRecord = KvSiShadowRecord;

KtShaderGlobals *G(void *g) noexcept { return static_cast<KtShaderGlobals *>(g); }
// Nothing checks the record type here. Each public term function must lend exactly the type that
// its class's term method reads, and the reference is good only while that call runs.
template <class R>
const R &record(const KtReflectanceClass *cls) noexcept { return *static_cast<const R *>(cls->data); }

// Multiplies in double and narrows once per channel. It accumulates, so the caller must have
// cleared out, as evaluate does.
void add(KtFloat out[3], const KtLightSample *s, double value) noexcept {
  for (int i = 0; i < 3; ++i) out[i] += static_cast<KtFloat>(value * s->colour[i]);
}

// h = (V - Lin) normalised; false when degenerate.
bool reflection_normal(V3 lin, V3 v, V3 &h) noexcept {
  // lin runs towards the surface and v towards the viewer, so v - lin is the usual half vector.
  // With lin (0,0,-1) and v (0,0,1), d is (0,0,2) and h becomes (0,0,1).
  const V3 d = v - lin;
  const double n = kv_si::length(d);
  // The length is zero when v equals lin. h is then left unset, so callers must supply their own,
  // and they use the surface normal.
  if (n == 0) return false;
  h = d * (1.0 / n);
  return true;
}

enum class Half { ok, skip, degenerate };
Half refraction_normal(V3 lin, V3 v, double eta, V3 &h) noexcept {
  // Brings an index above one and its reciprocal to the same threshold: 1.5 gives about 0.667, and
  // 0.667 stays as it is.
  const double k = eta >= 1 || std::isnan(eta) ? 1 / eta : eta;
  // With eta 1.5, a dot of 0.5 is below 0.667, so the sample is dropped before h is written.
  if (kv_si::dot(lin, v) < k) return Half::skip;
  const V3 d = lin - v * eta;
  const double n = kv_si::length(d);
  // Reached when lin equals v * eta, for example equal unit vectors with eta 1. This is kept apart
  // from skip because the sample still counts, with the normal as its half vector.
  if (n == 0) return Half::degenerate;
  h = d * (1.0 / n);
  return Half::ok;
}

double micro_facet_blinn(V3 n, V3 h, double exponent) noexcept {
  const double c = kv_si::dot(n, h);
  // A negative base with a fractional exponent would make pow return NaN, so facets turned away
  // give zero. For c 0.9 and exponent 10 the result is about 0.35.
  return c < 0 ? 0.0 : std::pow(c, exponent);
}

// The half vector of the solid terms; false to skip the sample.
bool solid_half(const KtShaderGlobals *g, V3 n, V3 lin, V3 v, double eta, V3 &h) noexcept {
  // Inside a solid the half vector is the refraction one and a sample may be refused. Outside it
  // is the reflection one and the sample is always kept.
  if (g->inside_solid) {
    const Half r = refraction_normal(lin, v, eta, h);
    if (r == Half::skip) return false;
    if (r == Half::degenerate) h = n;
    return true;
  }
  if (!reflection_normal(lin, v, h)) h = n;
  return true;
}

V3 viewer(const KtShaderGlobals *g) noexcept { return -kv_si::load(g->unitI); }

// pow(c, power), or the one-shot integer power of the global, cleared at once.
double power_of(double c, double power, KtFloat &one_shot) noexcept {
  // Zero means that no one-shot power is set, so the term's own power applies.
  if (one_shot == 0.0f) return std::pow(c, power);
  // The cast drops the fraction, so a global of 20.7 is used as 20.
  const double v = KiIntPower(c, static_cast<KtNat32>(one_shot));
  one_shot = 0.0f;
  return v;
}

// The view direction is read through gc and the one-shot power is consumed through g; both callers
// here pass the same globals for the two. n must be unit length, since only h's length is divided
// out.
void specular(const KtShaderGlobals *gc, KtShaderGlobals *g, V3 n, double power, KtLightSample *list,
              KtFloat out[3]) noexcept {
  const V3 v = viewer(gc);
  kv_si_each_sample(list, [&](KtLightSample *s) {
    const V3 h = kv_si::load(s->direction) + v;
    const double a = kv_si::dot(h, n);
    // The sign can be tested before normalising because a length is never negative. Written this
    // way the test also turns away NaN and a zero h, so the division below never sees a zero
    // length. Returning here leaves the one-shot power for a later sample.
    if (!(a > 0)) return;
    // With n and v (0,0,1) and direction (0.6,0,0.8), h is (0.6,0,1.8), a is 1.8 and c is about
    // 0.949. A power of 10 then weighs the colour by about 0.59.
    const KtFloat c = static_cast<KtFloat>(a / kv_si::length(h));
    add(out, s, power_of(c, power, g->specular_power));
  });
}

// Uses the cosine already stored in each sample, so it needs no record and its public function
// lends a null one.
void si_diffuse_term(KtReflectanceClass *, void *, KtLightSample *list, KtFloat out[3]) noexcept {
  kv_si_each_sample(list, [&](KtLightSample *s) {
    for (int i = 0; i < 3; ++i) out[i] += s->cosine * s->colour[i];
  });
}

// The sum is the diffuse one. What differs is the samples: KiTranslucentTerm flips the normals and
// restarts the lights before this runs.
void si_translucent_term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  si_diffuse_term(cls, g, list, out);
}

// The cosine is worked out against the record's normal, not read from the sample. The normal is
// used at the length given, so one of length 2 doubles the result.
void si_diffuse_term_with_normal(KtReflectanceClass *cls, void *, KtLightSample *list, KtFloat out[3]) noexcept {
  const V3 n = kv_si::load(record<NormalRecord>(cls).normal);
  kv_si_each_sample(list, [&](KtLightSample *s) { add(out, s, kv_si::dot(n, kv_si::load(s->direction))); });
}

void si_specular_term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  specular(G(g), G(g), kv_si::load(G(g)->N), record<PowerRecord>(cls).power, list, out);
}

void si_specular_term_with_normal(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  const auto &r = record<PowerNormalRecord>(cls);
  specular(G(g), G(g), kv_si::load(r.normal), r.power, list, out);
}

void si_phong_term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  KtFloat R[3];
  // The mirrored view direction does not depend on the sample, so it is found once before the
  // loop.
  KiReflect(R, G(g)->unitI, G(g)->N);
  const V3 r = kv_si::load(R);
  const double length = kv_si::length(r), power = record<PowerRecord>(cls).power;
  kv_si_each_sample(list, [&](KtLightSample *s) {
    const double d = kv_si::dot(r, kv_si::load(s->direction));
    // If r has zero length then d is zero too, so this return also guards the division by length.
    // As in specular, a rejected sample does not use up the one-shot power.
    if (!(d > 0)) return;
    add(out, s, power_of(d / length, power, G(g)->phong_power));
  });
}

void si_specular_solid_term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  const auto &r = record<SolidRecord>(cls);
  const V3 n = kv_si::load(G(g)->N), v = viewer(G(g));
  kv_si_each_sample(list, [&](KtLightSample *s) {
    V3 h;
    if (solid_half(G(g), n, -kv_si::load(s->direction), v, r.index, h)) add(out, s, micro_facet_blinn(n, h, r.exponent));
  });
}

void si_specular_solid_fresnel_term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  const auto &r = record<SolidRecord>(cls);
  const V3 n = kv_si::load(G(g)->N), v = viewer(G(g));
  kv_si_each_sample(list, [&](KtLightSample *s) {
    const V3 lin = -kv_si::load(s->direction);
    V3 h;
    if (!solid_half(G(g), n, lin, v, r.index, h)) return;
    KtFloat L[3], H[3], F = 0.0f;
    kv_si::store(lin, L);
    kv_si::store(h, H);
    if (!kv_si_fresnel_dielectric_refl(&F, nullptr, nullptr, r.index, L, H)) return;  // total internal reflection
    const double b = micro_facet_blinn(n, h, r.exponent);
    // Inside the solid the light seen is the transmitted share, outside the reflected one. With F
    // 0.04 and b 0.5 the weight is 0.48 inside and 0.02 outside.
    add(out, s, G(g)->inside_solid ? (1 - F) * b : F * b);
  });
}

void si_specular_fresnel_term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  const auto &r = record<FresnelRecord>(cls);
  const V3 n = kv_si::load(G(g)->N), v = viewer(G(g));
  kv_si_each_sample(list, [&](KtLightSample *s) {
    const V3 lin = -kv_si::load(s->direction);
    V3 h;
    if (!reflection_normal(lin, v, h)) h = n;
    KtFloat L[3], H[3], F[3];
    kv_si::store(lin, L);
    kv_si::store(h, H);
    kv_si_fresnel_conductor_reflect(F, nullptr, r.n, r.k, L, H);
    const double b = micro_facet_blinn(n, h, r.exponent);
    // F differs per channel for a conductor, so add, which takes a single weight, does not fit
    // here.
    for (int i = 0; i < 3; ++i) out[i] += static_cast<KtFloat>(b * F[i] * s->colour[i]);
  });
}

void si_specular_diffuse_schlick_term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  const auto &r = record<SchlickRecord>(cls);
  KtFloat V[3];
  kv_si::store(viewer(G(g)), V);
  kv_si_each_sample(list, [&](KtLightSample *s) {
    KtFloat F = 0.0f, lin[3];
    kv_si_fresnel_correct_reflect(&F, nullptr, nullptr, r.index, r.impedance, r.word, r.cell);
    kv_si::store(-kv_si::load(s->direction), lin);
    const KtFloat scale = KiMicroFacetSchlick(G(g)->N, V, lin, r.roughness) * F;
    for (KtFloat &c : s->colour) c *= scale;  // later terms on these samples see the scaled colour
    // The colour already carries the scale, so the weight is 1; passing scale again would apply it
    // twice.
    add(out, s, 1.0);
  });
}

// Sum of the colours of a sample list.
void sum_colours(KtLightSample *list, KtFloat sum[3]) noexcept {
  kv_si_each_sample(list, [&](KtLightSample *s) {
    for (int i = 0; i < 3; ++i) sum[i] += s->colour[i];
  });
}

// Ignores the lists: the shadowed share of the current light list's light,
// written (not added), so a second call gives the same.
void si_shadow_term(KtReflectanceClass *cls, void *g, KtLightSample *, KtFloat out[3]) noexcept {
  const auto &r = record<ShadowRecord>(cls);
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *gl = G(g);
  // Both sums run over all the lights, so the result is a ratio of totals and not a mean of each
  // light's ratio.
  KtFloat U[3] = {}, S[3] = {};
  bool found = false, seen = false;
  KtShaderRef list = KiLightListGet();
  if (list) {
    KtShaderRef node = list;
    do {
      // The list is circular and the step comes first, so the walk starts after list and ends on
      // it, visiting each node once. It also lets continue go straight to the loop test without
      // staying on the same light.
      node = node->next;
      KtGenericLight *light = KiLightAliasGetLight(node->shader);
      if (!light || !(light->type_bit & r.mask) || light->kind == KI_LIGHT_KIND_AMBIENT) continue;
      if (c && c->reflectance_shadow_option && !light->shadows_on) continue;
      KtLightSample *plain = nullptr, *shadowed = nullptr;
      KiLightIlluminatePoint(node->shader, 0, gl->prim, gl->poly, gl->Pw, gl->N, 0.5f, 1.0f, 0.0f, &plain);
      // A light that gives no samples here enters neither sum and does not count as found.
      if (!plain) continue;
      sum_colours(plain, U);
      KiLightIlluminatePoint(node->shader, 1, gl->prim, gl->poly, gl->Pw, gl->N, 0.5f, 1.0f, 0.0f, &shadowed);
      found = true;
      // No shadowed samples means the light is fully blocked: it stays in U and adds nothing to S,
      // which darkens the ratio.
      if (shadowed) {
        sum_colours(shadowed, S);
        seen = true;
      }
    } while (node != list);
  }
  // Equal sums must answer white before the division. A pure red unshadowed light has U and S
  // (1,0,0), and dividing would give (1,0,0), tinting the surface. When no light is found, only
  // mode 2 answers white; other modes go on with zero sums.
  if (!list || (!found && r.mode == 2) || (seen && S[0] == U[0] && S[1] == U[1] && S[2] == U[2])) {
    kv_si::set3(out, 1.0f, 1.0f, 1.0f);
    return;
  }
  // U (2,1,0) and S (1,0.25,0) give (0.5,0.25,0); a channel without light is set to zero to avoid
  // dividing by it.
  for (int i = 0; i < 3; ++i) out[i] = U[i] != 0.0f ? S[i] / U[i] : 0.0f;
  // The floor applies to the brightest channel and keeps the hue: (0.2,0.1,0) with minimum 0.4
  // becomes (0.4,0.2,0). Black has no hue to scale, so it becomes an even grey.
  if (r.minimum != 0.0f) {
    const KtFloat m = std::fmax(out[0], std::fmax(out[1], out[2]));
    if (m == 0.0f) kv_si::set3(out, r.minimum, r.minimum, r.minimum);
    else if (r.minimum > m)
      for (int i = 0; i < 3; ++i) out[i] *= r.minimum / m;
  }
}

// Evaluates the thread's class of an id with a parameter record lent
// through its data word for the call.
template <class R>
KtStatus evaluate(KtNat32 id, KtFloat out[3], const R *params) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  // Most term methods add to out, so it must start at zero. A thread without the class therefore
  // answers black with an OK status.
  out[0] = out[1] = out[2] = 0.0f;
  KtShadingModuleContext *c = kv_si_block_context();  // no registry look-up: a term runs per light per point
  KtReflectanceClass *cls = kv_si_class_of(c, id);
  if (!cls) return KI_STATUS_OK;
  // Saving the old word, not just clearing it, lets a nested evaluation of the same class hand the
  // outer call its record back.
  void *const saved = cls->data;
  cls->data = const_cast<R *>(params);
  // The status is held so that the data word is restored on failure as well.
  const KtStatus status = kv_si_generic_reflectance_term(c, cls, out);
  cls->data = saved;
  return status;
}

struct BuiltIn {
  KtNat32 id;
  KtReflectanceTermFunc term;
  bool always;
};
// In the order they are made.
constexpr BuiltIn kBuiltIns[] = {
    {KI_REFLECTANCE_DIFFUSE, si_diffuse_term, false},
    {KI_REFLECTANCE_SPECULAR, si_specular_term, false},
    {KI_REFLECTANCE_PHONG, si_phong_term, false},
    {KI_REFLECTANCE_SPECULAR_DIFFUSE_SCHLICK, si_specular_diffuse_schlick_term, false},
    {KI_REFLECTANCE_SPECULAR_FRESNEL, si_specular_fresnel_term, false},
    {KI_REFLECTANCE_SPECULAR_SOLID_FRESNEL, si_specular_solid_fresnel_term, false},
    {KI_REFLECTANCE_SPECULAR_SOLID, si_specular_solid_term, false},
    {KI_REFLECTANCE_DIFFUSE_WITH_NORMAL, si_diffuse_term_with_normal, false},
    {KI_REFLECTANCE_SPECULAR_WITH_NORMAL, si_specular_term_with_normal, false},
    {KI_REFLECTANCE_SHADOW, si_shadow_term, true},
    {KI_REFLECTANCE_TRANSLUCENT, si_translucent_term, true},
};

// Flipping a sign is exact, so calling this twice gives back the same normals bit for bit.
void negate_normals(KtShaderGlobals *g) noexcept {
  for (int i = 0; i < 3; ++i) {
    g->N[i] = -g->N[i];
    g->Ng[i] = -g->Ng[i];
  }
}

}  // namespace

// The mask can be read only while a record is lent; at other times the answer is 0.
KtNat32 kv_si_shadow_term_components(const KtReflectanceClass *cls) noexcept {
  return cls->data ? record<ShadowRecord>(cls).mask : 0;
}

KtStatus kv_si_init_reflection_terms() noexcept {
  // Starts as nulls so that the clean-up can tell which classes were made.
  KtReflectanceClass *made[std::size(kBuiltIns)] = {};
  bool failed = false;
  for (size_t i = 0; i < std::size(kBuiltIns); ++i) {
    made[i] = KiReflectanceClassCreate(kBuiltIns[i].id);
    if (!made[i]) {
      failed = true;
      continue;
    }
    // The table holds one general function type, so a caller must cast back to the term type
    // before calling.
    made[i]->methods[KI_REFLECTANCE_METHOD_TERM] = reinterpret_cast<KtFunc>(kBuiltIns[i].term);
    if (kBuiltIns[i].always)
      made[i]->methods[KI_REFLECTANCE_METHOD_GROUP] = reinterpret_cast<KtFunc>(&si_always_gen_ref_group_contribution);
  }
  if (!failed) return KI_STATUS_OK;
  for (KtReflectanceClass *cls : made)
    if (cls) KiReflectanceClassDestroy(cls);
  return KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_si_term_reflection_terms() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  // Looks each class up by id and passes over those not found.
  for (const BuiltIn &b : kBuiltIns)
    if (KtReflectanceClass *cls = kv_si_class_of(c, b.id)) KiReflectanceClassDestroy(cls);
  return KI_STATUS_OK;
}

extern "C" {

KtStatus kv_si_set_solid_inside_test(KtNat32 value) noexcept {
  // The flag is stored inverted: a value of 1 stores 0. A context whose field is zero thus reads
  // as having the test on.
  if (KtShadingModuleContext *c = kv_si_context()) c->solid_inside_negated = value ? 0u : 1u;
  return KI_STATUS_OK;
}

KtNat32 kv_si_get_solid_inside_test(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c && c->solid_inside_negated == 0 ? 1u : 0u;
}

// The type is spelled out because R cannot be deduced from nullptr; int is only a placeholder.
KtStatus KiDiffuseTerm(KtFloat out[3]) noexcept { return evaluate<int>(KI_REFLECTANCE_DIFFUSE, out, nullptr); }

KtStatus KiDiffuseTermWithNormal(KtFloat out[3], const KtFloat normal[3]) noexcept {
  // The record keeps the caller's pointer, not a copy, so the array must stay valid until the call
  // returns.
  const NormalRecord r{normal};
  return evaluate(KI_REFLECTANCE_DIFFUSE_WITH_NORMAL, out, &r);
}

KtStatus KiSpecularTerm(KtFloat out[3], KtDouble power) noexcept {
  const PowerRecord r{power};
  return evaluate(KI_REFLECTANCE_SPECULAR, out, &r);
}

KtStatus KiSpecularTermWithNormal(KtFloat out[3], KtDouble power, const KtFloat normal[3]) noexcept {
  const PowerNormalRecord r{power, normal};
  return evaluate(KI_REFLECTANCE_SPECULAR_WITH_NORMAL, out, &r);
}

KtStatus KiPhongTerm(KtFloat out[3], KtDouble power) noexcept {
  const PowerRecord r{power};
  return evaluate(KI_REFLECTANCE_PHONG, out, &r);
}

KtStatus KiSpecularSolidTerm(KtFloat out[3], KtDouble index, KtDouble exponent) noexcept {
  // Both members are doubles, so swapping index and exponent would compile without complaint; keep
  // the order of the record.
  const SolidRecord r{index, exponent};
  return evaluate(KI_REFLECTANCE_SPECULAR_SOLID, out, &r);
}

KtStatus KiSpecularSolidFresnelTerm(KtFloat out[3], KtDouble index, KtDouble exponent) noexcept {
  const SolidRecord r{index, exponent};
  return evaluate(KI_REFLECTANCE_SPECULAR_SOLID_FRESNEL, out, &r);
}

KtStatus KiSpecularFresnelTerm(KtFloat out[3], const KtFloat n[3], const KtFloat k[3], KtDouble exponent) noexcept {
  const FresnelRecord r{n, k, exponent};
  return evaluate(KI_REFLECTANCE_SPECULAR_FRESNEL, out, &r);
}

KtStatus KiSpecularDiffuseSchlickTerm(KtFloat out[3], KtDouble index, KtDouble impedance, KtDouble roughness,
                                      KtNat32 *word, KtFloat *cell) noexcept {
  const SchlickRecord r{index, impedance, roughness, word, cell};
  return evaluate(KI_REFLECTANCE_SPECULAR_DIFFUSE_SCHLICK, out, &r);
}

KtStatus KiShadowTerm(KtFloat out[3], KtInt32 mode, KtFloat minimum, KtNat32 light_types) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  // Mode 0 answers unshadowed without visiting a light. It writes out before evaluate could check
  // it, hence the null test above.
  if (mode == 0) {
    kv_si::set3(out, 1.0f, 1.0f, 1.0f);
    return KI_STATUS_OK;
  }
  const ShadowRecord r{mode, minimum, light_types};
  return evaluate(KI_REFLECTANCE_SHADOW, out, &r);
}

KtStatus KiTranslucentTerm(KtFloat out[3]) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!out || !l || !g) return KI_STATUS_BAD_ARGUMENT;
  // The normals must be flipped before the lights restart, so that the new samples are taken for
  // the far side of the surface.
  negate_normals(g);
  kv_si_shading_terminate_lights(c);
  const KtNat32 saved = l->current_class;
  l->current_class = KI_REFLECTANCE_TRANSLUCENT;
  KiShadingInitialiseLights();
  evaluate<int>(KI_REFLECTANCE_TRANSLUCENT, out, nullptr);
  // Undone in the same order: normals, lights ended, class put back, lights started. Terms that
  // follow then find the lights set up for the near side again.
  negate_normals(g);
  kv_si_shading_terminate_lights(c);
  l->current_class = saved;
  return KiShadingInitialiseLights();
}

KtStatus KiAmbientTerm(KtFloat out[3]) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  const KvSiLights *l = g ? kv_si_lights(kv_si_block_context(g)) : nullptr;
  // Without globals, or in the context that excludes ambient light, the answer is black and still
  // OK.
  if (!g || (l && l->sources.current == KI_LIGHT_SOURCE_CONTEXT_NO_AMBIENT)) kv_si::set3(out, 0.0f, 0.0f, 0.0f);
  else kv_si_ambient_colour(g, out);
  return KI_STATUS_OK;
}

// The final-gather sources (type 2) registered in the current light-source
// context, then their share for every group.
void KvIndirectDiffuseTerm(KtFloat out[3]) noexcept {
  if (!out) return;
  kv_si::set3(out, 0.0f, 0.0f, 0.0f);
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!l || !g) return;
  // The modulo keeps the index within the register array whatever the current context holds.
  KvSiSourceRegister &level = l->sources.registers[l->sources.current % KI_LIGHT_SOURCE_CONTEXTS];
  KtReflectanceClass *diffuse = kv_si_class_of(c, KI_REFLECTANCE_DIFFUSE);
  KtContribution r{};
  KtStatus failure = 0;
  const auto takes_part = [](const KtLightSource *s) {
    return (s->flags & KI_LIGHT_SOURCE_ENABLED) && s->type == KI_LIGHT_SOURCE_TYPE_GATHER;
  };
  for (KtNat32 i = 0; i < level.source_count; ++i) {
    KtLightSource *s = level.sources[i];
    if (!takes_part(s) || !s->point) continue;
    // The failure bits stick: after one failure the remaining sources are still called, but none
    // of them adds to out.
    failure |= reinterpret_cast<KtLightSourcePointFunc>(s->point)(s, g, diffuse, &r);
    if (failure == 0)
      for (int k = 0; k < 3; ++k) out[k] += r.colour[k];
  }
  // When the point calls have covered every component, the groups have nothing left to give.
  if (!l->groups_in_use || !l->ring || r.covered == KI_LIGHT_COMPONENTS_ALL) return;
  KtLightGroupRef node = l->ring;
  do {
    node = node->next;
    KtLightGroup *group = node->group;
    // Cleared for each group so that one group's share is not counted again in the next.
    kv_si::set3(r.colour, 0.0f, 0.0f, 0.0f);
    for (KtNat32 i = 0; i < level.source_count; ++i) {
      KtLightSource *s = level.sources[i];
      if (takes_part(s) && s->group) reinterpret_cast<KtLightSourceGroupFunc>(s->group)(s, g, group, diffuse, &r);
    }
    // Also catches a failure left by the point calls, so in that case the walk ends after the
    // first group and adds nothing.
    if (failure) return;
    for (int k = 0; k < 3; ++k) out[k] += group->scaled ? r.colour[k] * group->colour[k] : r.colour[k];
  } while (node != l->ring);
}

// V points to the viewer and Lin towards the surface, as in the terms above. The result is c * r^4
// / (pi * d^2), which at c = 1 is 1/pi for any roughness of 0.01 or more.
KtFloat KiMicroFacetSchlick(const KtFloat normal[3], const KtFloat V[3], const KtFloat Lin[3],
                            KtDouble roughness) noexcept {
  const V3 n = kv_si::load(normal);
  V3 h;
  if (!reflection_normal(kv_si::load(Lin), kv_si::load(V), h)) h = n;
  const double c = kv_si::dot(n, h), r = roughness;
  // Near-zero roughness is treated as a mirror: full strength within about 8 degrees of the normal
  // and nothing beyond. This also keeps d from reaching zero at r = 0 and c = 1.
  if (r < 0.01f) return c > 0.99 ? 1.0f : 0.0f;
  // For r 0.5 and c 1, d is 0.25, and the line below gives about 0.318.
  const double d = (r * r - 1) * c * c + 1;
  return static_cast<KtFloat>(c * r / (kPi * d * d) * r * r * r);
}

}  // extern "C"
