/*
** Irradiance samples: a cached measurement of the light reaching a surface
** point (position, normal, irradiance, harmonic mean distance, splat radius
** and plane tolerance), the weight with which it stands in for a nearby
** point, the test that accepts it for a query, and its export. The bump-
** map kind also keeps the rotational gradient, so that its estimate follows
** the normal of the point shaded. Samples live in the module's two sample
** free lists; one thread writes a sample before it is stored, then every
** thread only reads it.
*/
#include <algorithm>
#include <cmath>
#include <new>

#include "render/irradiance/irradiance_private.h"

bool KcPointObject::Near(const float p[3], float r, float *out) const noexcept {
  *out = 1e20f;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(p[k] - position[k]) > r) return false;
  const float d2 = SqDistance(p);
  if (d2 > r * r) return false;
  *out = d2;
  return true;
}

KcIrradianceSample *kv_ic_sample_create(kv_ic_type_vars *vars, bool bump) noexcept {
  if (!vars) return nullptr;
  void *block = KiFreeListAllocate(bump ? vars->bump_samples : vars->samples);
  if (!block) return nullptr;
  if (bump) return new (block) KcIrradianceBumpMapSample;
  return new (block) KcIrradianceSample;
}

void KcIrradianceSample::Destroy() noexcept {
  kv_ic_type_vars *vars = kv_ic_vars();
  this->~KcIrradianceSample();
  if (vars) KiFreeListDeallocate(vars->samples, this);
}
void KcIrradianceBumpMapSample::Destroy() noexcept {
  kv_ic_type_vars *vars = kv_ic_vars();
  this->~KcIrradianceBumpMapSample();
  if (vars) KiFreeListDeallocate(vars->bump_samples, this);
}

KcIrradianceSample *KcIrradianceSample::PlaneTolerance(float min_radius, float infinity) noexcept {
  tolerance = std::min(std::max(0.001f, min_radius * 0.33333334f), 0.01f * infinity);
  return this;
}
KcIrradianceSample *KcIrradianceSample::PlaneTolerance(float t) noexcept {
  tolerance = std::max(t, 0.001f);
  return this;
}

void KcIrradianceSample::SetIrradiance(const float e[3]) noexcept {
  if (e) irradiance[0] = e[0], irradiance[1] = e[1], irradiance[2] = e[2];
}
void KcIrradianceSample::SetNormal(const float n[3]) noexcept {
  if (n) kv_ic_unit(n, normal);
}
void KcIrradianceSample::GetIrradiance(float e[3]) const noexcept {
  e[0] = irradiance[0], e[1] = irradiance[1], e[2] = irradiance[2];
}
void KcIrradianceSample::GetNormal(float n[3]) const noexcept {
  if (n) n[0] = normal[0], n[1] = normal[1], n[2] = normal[2];
}

KtStatus KcIrradianceSample::Populate(const KcHemisphereSampling *h, float max_distance) noexcept {
  if (!h) return KI_STATUS_BAD_ARGUMENT;
  float e[3], d;
  if (KtStatus status = h->PostProcess(e, d)) return status;
  h->GetPosition(position);
  float n[3];
  h->GetNormal(n);
  SetNormal(n);
  SetIrradiance(e);
  harmonic = std::min(d, max_distance);
  return KI_STATUS_OK;
}

KtStatus KcIrradianceBumpMapSample::Populate(const KcHemisphereSampling *h, float max_distance) noexcept {
  if (!h) return KI_STATUS_BAD_ARGUMENT;
  float e[3], d, g[3][3];
  if (KtStatus status = h->PostProcess(e, d, g)) return status;
  h->GetPosition(position);
  float n[3];
  h->GetNormal(n);
  SetNormal(n);
  SetIrradiance(e);
  harmonic = std::min(d, max_distance);
  for (unsigned c = 0; c < 3; ++c) SetRotationalGradient(c, g[c]);
  return KI_STATUS_OK;
}

// Plane factor x normal factor x radial falloff. A splat of no size, or a
// tolerance of none, stands in only for its own position: the factors
// would divide by zero.
float KcIrradianceSample::CalculateWeight(const float p[3], const float n[3], float, float threshold, float scale,
                                          int &exact) const noexcept {
  exact = 0;
  const float d[3] = {p[0] - position[0], p[1] - position[1], p[2] - position[2]};
  const float length = std::sqrt(kv_ic_dot(d, d)), reach = scale * radius;
  const float h = (1 + (scale - 1) * 0.25f) * kv_ic_dot(n, normal);
  const float o = h <= threshold ? 0.0f : h >= 1 ? 1.0f : (h - threshold) / (1 - threshold);
  if (!(reach > 0) || !(tolerance > 0)) return length == 0 ? o : 0.0f;
  const float dist = std::min(length, reach);
  const float e = kv_ic_dot(d, n) / tolerance;
  const float q = dist / reach;
  const float weight = (1 - e * e) * (o * (1 - q * q));
  return std::max(0.0f, weight);
}

float KcIrradianceSample::WardWeight(const float p[3], const float n[3], int &exact) const noexcept {
  exact = 0;
  if (!p || !n) return 0.0f;
  float nh[3];
  kv_ic_unit(n, nh);
  const float a = 1 - kv_ic_dot(nh, normal);
  const float inverse = std::sqrt(SqDistance(p)) / harmonic + (a > 0 ? std::sqrt(a) : 0.0f);
  if (inverse < 1e-7f) {
    exact = 1;
    return 1e7f;
  }
  return 1.0f / inverse;
}

bool KcIrradianceSample::Valid(const float p[3], void *query, void *sample) noexcept {
  if (!p || !query || !sample) return false;
  const auto *q = static_cast<const KvIcQuery *>(query);
  const auto *s = static_cast<const KcIrradianceSample *>(sample);
  const float d[3] = {p[0] - s->position[0], p[1] - s->position[1], p[2] - s->position[2]};
  const float e = kv_ic_dot(d, q->normal);
  return -s->tolerance < e && e < s->tolerance && kv_ic_dot(q->normal, s->normal) > q->threshold;
}

void KcIrradianceSample::CalculateIrradiance(const float *, const float *, float out[3]) const noexcept {
  GetIrradiance(out);
}

// The irradiance turned from the sample's normal to n: minus (n x normal)
// . gradient per channel, never below 0.
void KcIrradianceBumpMapSample::CalculateIrradiance(const float *, const float n[3], float out[3]) const noexcept {
  float c[3];
  kv_ic_cross(n, normal, c);
  for (int k = 0; k < 3; ++k) out[k] = std::max(0.0f, irradiance[k] - kv_ic_dot(c, gradient[k]));
}

void KcIrradianceBumpMapSample::SetRotationalGradient(unsigned channel, const float g[3]) noexcept {
  if (channel < 3 && g) gradient[channel][0] = g[0], gradient[channel][1] = g[1], gradient[channel][2] = g[2];
}
void KcIrradianceBumpMapSample::GetRotationalGradient(unsigned channel, float g[3]) const noexcept {
  if (channel < 3 && g) g[0] = gradient[channel][0], g[1] = gradient[channel][1], g[2] = gradient[channel][2];
}

KtStatus KcIrradianceSample::Export(KvIcExportFunc callback, void *user) const noexcept {
  if (!callback) return KI_STATUS_BAD_ARGUMENT;
  const float p[3] = {position[0], position[1], position[2]};
  return callback(user, p, normal, harmonic, irradiance, nullptr);
}
KtStatus KcIrradianceBumpMapSample::Export(KvIcExportFunc callback, void *user) const noexcept {
  if (!callback) return KI_STATUS_BAD_ARGUMENT;
  const float p[3] = {position[0], position[1], position[2]};
  return callback(user, p, normal, harmonic, irradiance, &gradient[0][0]);
}
