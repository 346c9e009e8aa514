/*
** Reflectance classes 9 (anisotropic diffuse) and 10 (anisotropic
** specular): their term methods over a point's light samples, the deep
** copy, destroy and compare of their data for the shading core, the public
** term functions, and the module steps that make and destroy the classes.
**
** A term's data lives in the term function's frame and the class's data
** word is put back as it was when the call ends. The direction the caller
** gives is copied first, so the model's rewrite of it never reaches the
** caller's vector (a shader passes its "dPds" global). The class data word
** is the calling thread's own; the handles are written only by the module's
** start and stop, before render threads exist or after they end.
*/
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ki/light_kit.h"
#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/status.h"
#include "shaders/cobalt/support/aniso/aniso_private.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

using Data = KtAnisotropicTermData;

// One sample's model inputs, as the diffuse pass of a pair met them, with
// the specular value and rewritten direction the model gave for them.
struct PairEntry {
  KtFloat L[3], N[3], I[3], direction[3], h, d, n;
  const KtAnisotropicCoefficients *coefficients;
  KtFloat specular, rewritten[3];
};
constexpr int kPairEntries = 8;  // samples kept; one beyond is worked out again
struct PairMemo {
  int count = 0;
  PairEntry entries[kPairEntries];
};
// The pair under way on this thread (kv_co_aniso_both_terms), else null.
thread_local PairMemo *t_pair = nullptr;

PairEntry key(const KtAnisotropicCoefficients *c, KtFloat h, KtFloat d, KtFloat n, const KtFloat *L,
              const KtFloat *N, const KtFloat *I, const KtFloat *direction) noexcept {
  PairEntry e{};
  std::memcpy(e.L, L, sizeof e.L);
  std::memcpy(e.N, N, sizeof e.N);
  std::memcpy(e.I, I, sizeof e.I);
  std::memcpy(e.direction, direction, sizeof e.direction);
  e.h = h, e.d = d, e.n = n, e.coefficients = c;
  return e;
}
bool same_key(const PairEntry &a, const PairEntry &b) noexcept {
  return a.coefficients == b.coefficients && std::memcmp(&a, &b, offsetof(PairEntry, n) + sizeof a.n) == 0;
}

// The model for one sample; in a pair, the diffuse pass keeps the specular
// value and the specular pass takes it back for the same inputs.
KtFloat model(bool specular, const KtAnisotropicCoefficients *c, KtFloat h, KtFloat d, KtFloat n, const KtFloat *L,
              const KtFloat *N, const KtFloat *I, KtFloat *direction) noexcept {
  KtFloat v = 0;
  PairMemo *pair = t_pair;
  if (!pair) {
    ki_co_aniso_get_diffuse_and_specular(c, specular ? nullptr : &v, specular ? &v : nullptr, h, d, n, L, N, I,
                                         direction);
    return v;
  }
  PairEntry e = key(c, h, d, n, L, N, I, direction);
  if (specular) {
    for (int k = 0; k < pair->count; ++k)
      if (same_key(pair->entries[k], e)) {
        std::memcpy(direction, pair->entries[k].rewritten, sizeof e.rewritten);
        return pair->entries[k].specular;
      }
    ki_co_aniso_get_diffuse_and_specular(c, nullptr, &v, h, d, n, L, N, I, direction);
    return v;
  }
  ki_co_aniso_get_diffuse_and_specular(c, &v, &e.specular, h, d, n, L, N, I, direction);
  if (pair->count < kPairEntries) {
    std::memcpy(e.rewritten, direction, sizeof e.rewritten);
    pair->entries[pair->count++] = e;
  }
  return v;
}

// Method 0 of both classes (Algorithm: sum over the circular sample list).
template <bool kSpecular>
void anisotropic_term(KtReflectanceClass *cls, void *globals, KtLightSample *samples, KtFloat colour[3]) noexcept {
  auto *data = static_cast<Data *>(KiReflectanceClassGetData(cls));
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!data || !g || !g->N || !colour) return;
  const KtFloat *N = g->N, *I = g->unitI;
  const double EN = -(I[0] * N[0] + I[1] * N[1] + I[2] * N[2]);
  const auto h = static_cast<KtFloat>(data->floor_height), d = static_cast<KtFloat>(data->cylinder_distance);
  const auto n = static_cast<KtFloat>(data->exponent);
  kv_si_each_sample(samples, [&](KtLightSample *s) {
    const KtFloat *L = s->direction;
    double value;
    if (EN < 0.001) {  // seen edge-on or from behind: the plain terms
      if (!kSpecular) {
        value = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
      } else {
        double hn = 0;
        for (int i = 0; i < 3; ++i) hn += 0.5 * (L[i] - I[i]) * N[i];
        value = hn > 0 ? std::pow(hn, data->exponent) : 0.0;
      }
    } else {
      value = model(kSpecular, data->coefficients, h, d, n, L, N, I, data->direction);
    }
    for (int i = 0; i < 3; ++i) colour[i] += static_cast<KtFloat>(value * s->colour[i]);
  });
  if (KtFloat *result = kSpecular ? data->specular_result : data->diffuse_result)
    std::memcpy(result, colour, 3 * sizeof(KtFloat));
}

void co_anisotropic_term(KtReflectanceClass *cls, void *g, KtLightSample *s, KtFloat colour[3]) noexcept {
  anisotropic_term<false>(cls, g, s, colour);
}
void co_anisotropic_specular_term(KtReflectanceClass *cls, void *g, KtLightSample *s, KtFloat colour[3]) noexcept {
  anisotropic_term<true>(cls, g, s, colour);
}

KtFloat *copy3(const KtFloat *v, bool &ok) noexcept {
  auto *c = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
  if (!c) {
    ok = false;
    return nullptr;
  }
  if (v) std::memcpy(c, v, 3 * sizeof(KtFloat));
  else c[0] = c[1] = c[2] = 0;
  return c;
}

bool same3(const KtFloat *a, const KtFloat *b) noexcept {
  if (!a || !b) return a == b;
  return std::memcmp(a, b, 3 * sizeof(KtFloat)) == 0;
}

bool same_coefficients(const KtAnisotropicCoefficients *a, const KtAnisotropicCoefficients *b) noexcept {
  if (!a || !b) return a == b;
  if (a->count != b->count) return false;
  const KtInt32 n = a->count < 0 ? 0 : a->count > 100 ? 100 : a->count;
  for (KtInt32 i = 0; i < n; ++i)
    if (a->coefficients[i] != b->coefficients[i]) return false;
  return true;
}

KtStatus run_term(bool specular, KtAnisotropicCoefficients *coefficients, KtFloat out[3], KtDouble exponent,
                  const KtFloat direction[3], KtDouble d, KtDouble h) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  out[0] = out[1] = out[2] = 0;
  KtReflectanceClass *cls = kv_co_aniso_class(specular);
  KtFloat diffuse[3] = {}, spec[3] = {}, own[3] = {};
  if (direction) std::memcpy(own, direction, sizeof own);
  Data data{coefficients, diffuse, spec, exponent, own, std::fmax(d, 0.01), std::fmin(std::fmax(h, 0.0), 0.99)};
  if (std::isnan(d)) data.cylinder_distance = 0.01;
  if (std::isnan(h)) data.floor_height = 0;
  void *const saved = cls ? KiReflectanceClassGetData(cls) : nullptr;
  if (cls) KiReflectanceClassSetData(cls, &data);
  const KtStatus status = KiGenericReflectanceTerm(cls, out);
  if (cls) KiReflectanceClassSetData(cls, saved);
  return status;
}

KtStatus make_class(KtNat32 id, KtReflectanceTermFunc term, KtReflectanceClass *&handle) noexcept {
  handle = KiReflectanceClassCreate(id);
  if (!handle) {
    // Without the shading module's classes, or with the id taken, the
    // start goes on without it as before; anything else is the memory.
    KtNat32 next = 0;
    const bool no_room = KiReflectanceClassGetNextId(&next) == KI_STATUS_OK && !KiReflectanceClassFindById(id);
    return no_room ? KtStatus(KI_STATUS_FATAL_NO_MEMORY) : KtStatus(KI_STATUS_OK);
  }
  KiReflectanceClassSetMethod(handle, KI_REFLECTANCE_METHOD_TERM, reinterpret_cast<KtFunc>(term));
  KiReflectanceClassSetMethod(handle, KI_REFLECTANCE_METHOD_DATA_COPY,
                              reinterpret_cast<KtFunc>(&co_anisotropic_data_copy_create));
  KiReflectanceClassSetMethod(handle, KI_REFLECTANCE_METHOD_DATA_DESTROY,
                              reinterpret_cast<KtFunc>(&co_anisotropic_data_copy_destroy));
  KiReflectanceClassSetMethod(handle, KI_REFLECTANCE_METHOD_DATA_COMPARE,
                              reinterpret_cast<KtFunc>(&co_anisotropic_data_compare));
  return KI_STATUS_OK;
}

}  // namespace

KtReflectanceClass *kv_co_aniso_class(bool specular) noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s ? (specular ? s->aniso_specular_class : s->aniso_diffuse_class) : nullptr;
}

KtStatus kv_co_init_reflection_terms() noexcept {
  KtCobaltShared *s = kv_co_shared();
  if (!s) return KI_STATUS_OK;
  // A start without either class fails; the module's stop steps take back the other.
  return make_class(KI_REFLECTANCE_ANISOTROPIC_DIFFUSE, co_anisotropic_term, s->aniso_diffuse_class) |
         make_class(KI_REFLECTANCE_ANISOTROPIC_SPECULAR, co_anisotropic_specular_term, s->aniso_specular_class);
}

KtStatus kv_co_term_reflection_terms() noexcept {
  KtCobaltShared *s = kv_co_shared();
  if (!s) return KI_STATUS_OK;
  for (KtReflectanceClass **h : {&s->aniso_diffuse_class, &s->aniso_specular_class}) {
    if (*h) KiReflectanceClassDestroy(*h);
    *h = nullptr;
  }
  return KI_STATUS_OK;
}

extern "C" {

KtStatus co_anisotropic_data_copy_create(KtReflectanceClass *cls, void **copy) noexcept {
  if (!copy) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *copy = nullptr;
  auto *out = static_cast<Data *>(KiAllocate(sizeof(Data)));
  if (!out) return KI_STATUS_FATAL_NO_MEMORY;
  std::memset(out, 0, sizeof *out);
  const auto *data = cls ? static_cast<const Data *>(KiReflectanceClassGetData(cls)) : nullptr;
  if (!data) {
    *copy = out;
    return KI_STATUS_OK;
  }
  bool ok = true;
  if (data->coefficients) {
    out->coefficients = static_cast<KtAnisotropicCoefficients *>(KiAllocate(sizeof(KtAnisotropicCoefficients)));
    if (out->coefficients) std::memcpy(out->coefficients, data->coefficients, sizeof(KtAnisotropicCoefficients));
    else ok = false;
  }
  if (ok) out->diffuse_result = copy3(data->diffuse_result, ok);
  if (ok) out->specular_result = copy3(data->specular_result, ok);
  if (ok) out->direction = copy3(data->direction, ok);
  out->exponent = data->exponent;
  out->cylinder_distance = data->cylinder_distance;
  out->floor_height = data->floor_height;
  if (!ok) {
    co_anisotropic_data_copy_destroy(cls, out);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *copy = out;
  return KI_STATUS_OK;
}

KtStatus co_anisotropic_data_copy_destroy(KtReflectanceClass *, void *copy) noexcept {
  auto *data = static_cast<Data *>(copy);
  if (!data) return KI_STATUS_OK;
  KiDeallocate(data->coefficients);
  KiDeallocate(data->diffuse_result);
  KiDeallocate(data->specular_result);
  KiDeallocate(data->direction);
  KiDeallocate(data);
  return KI_STATUS_OK;
}

KtStatus co_anisotropic_data_compare(KtReflectanceClass *, void *a, void *b, KtInt32 *differs) noexcept {
  if (!differs) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *differs = 0;
  const auto *x = static_cast<const Data *>(a), *y = static_cast<const Data *>(b);
  if (!x || !y) return KI_STATUS_OK;
  const bool same = std::fabs(x->exponent - y->exponent) < 1e-4 &&
                    std::fabs(x->cylinder_distance - y->cylinder_distance) < 1e-4 &&
                    std::fabs(x->floor_height - y->floor_height) < 1e-4 && same3(x->direction, y->direction) &&
                    same3(x->diffuse_result, y->diffuse_result) && same3(x->specular_result, y->specular_result) &&
                    same_coefficients(x->coefficients, y->coefficients);
  *differs = same ? 0 : 1;
  return KI_STATUS_OK;
}

}  // extern "C"

KtStatus kv_co_aniso_both_terms(KtAnisotropicCoefficients *coefficients, KtFloat diffuse[3], KtFloat specular[3],
                                KtDouble exponent, const KtFloat direction[3], KtDouble d, KtDouble h) noexcept {
  PairMemo memo;
  PairMemo *const outer = t_pair;  // a pair nested in a light's shading keeps its own
  t_pair = &memo;
  const KtStatus a = run_term(false, coefficients, diffuse, exponent, direction, d, h);
  const KtStatus b = run_term(true, coefficients, specular, exponent, direction, d, h);
  t_pair = outer;
  return a | b;
}

extern "C" {

KtStatus KiAnisotropicDiffuseTerm(KtAnisotropicCoefficients *coefficients, KtFloat out[3], KtDouble exponent,
                                  const KtFloat direction[3], KtDouble d, KtDouble h) noexcept {
  return run_term(false, coefficients, out, exponent, direction, d, h);
}

KtStatus KiAnisotropicSpecularTerm(KtAnisotropicCoefficients *coefficients, KtFloat out[3], KtDouble exponent,
                                   const KtFloat direction[3], KtDouble d, KtDouble h) noexcept {
  return run_term(true, coefficients, out, exponent, direction, d, h);
}

}  // extern "C"
