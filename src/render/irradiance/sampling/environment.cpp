/*
** Environment sampling: the light reaching a point from the environment
** map alone, looked up in 85 fixed directions around the normal (5 polar
** by 17 azimuth, footprints widening to the horizon) and averaged with
** cosine weights that add up to 34. No rays are traced. The direction
** table is built once, on first use, and only read after.
*/
#include <cmath>

#include "ki/shading_environment.h"
#include "render/irradiance/irradiance_private.h"

namespace {

// Gathers the environment's light over the hemisphere of a normal, as seen from one side of a
// reference direction. Gather makes both vectors unit length, has SetupCoordinateSystem build the
// frame and express the reference in it, then walks the direction table. Entries that do not face
// the reference are dropped while still in local coordinates; the others are turned to world space
// and looked up by Sample. Frame, reference and sum live in the object, so an object serves one
// Gather at a time, while the table is shared.
constexpr double kPi = 3.141592653589793;

struct Table {
  KvIcDirection entries[85];
  Table() noexcept {
    for (int k = 0; k < 17; ++k)
      for (int j = 0; j < 5; ++j) {
        const double theta = (j + 0.5) * kPi / 10, phi = (k + 0.5) * 2 * kPi / 17;
        KvIcDirection &e = entries[5 * k + j];
        e.direction[0] = static_cast<float>(std::sin(theta) * std::cos(phi));
        e.direction[1] = static_cast<float>(std::sin(theta) * std::sin(phi));
        e.direction[2] = static_cast<float>(std::cos(theta));
        // Twice the integral of sin 2 theta over the ring's 18 degrees. The five rings weigh about
        // 0.19, 0.5, 0.62, 0.5 and 0.19, so each azimuth adds up to 2 and the 17 of them to 34.
        e.weight = static_cast<float>(2 * std::sin(kPi / 10) * std::sin(2 * theta));
        e.footprint = static_cast<float>(std::sin(theta));
      }
  }
};

}  // namespace

const KvIcDirection *kv_ic_environment_directions() noexcept {
  static const Table table;  // constant data, made once
  return table.entries;
}

void KcEnvironmentSampling::SetupCoordinateSystem(const float n[3], const float r[3]) noexcept {
  N[0] = n[0], N[1] = n[1], N[2] = n[2];
  const double nr = double(n[0]) * r[0] + double(n[1]) * r[1] + double(n[2]) * r[2];
  float a[3];
  // With the reference along the normal, n x r is too short to give a direction. The negated test
  // sends a NaN to the fallback axis as well.
  if (!(nr < 0.9999)) kv_ic_auxiliary_axis(n, a);
  else kv_ic_cross(n, r, a);
  float t[3], f[3];
  kv_ic_cross(N, a, t);
  kv_ic_unit(t, T);
  kv_ic_cross(T, N, f);
  kv_ic_unit(f, F);
  for (int k = 0; k < 3; ++k) matrix[0][k] = F[k], matrix[1][k] = T[k], matrix[2][k] = N[k];
  reference[0] = kv_ic_dot(r, F), reference[1] = kv_ic_dot(r, T), reference[2] = kv_ic_dot(r, N);
}

void KcEnvironmentSampling::Sample(const float p[3], const float direction[3], KtEnvironment environment,
                                   const float *default_colour, float footprint, float out[3]) const noexcept {
  if (!environment) environment = KiEnvironmentGet();
  if (!environment) {
    for (int k = 0; k < 3; ++k) out[k] = default_colour ? default_colour[k] : 1.0f;
    return;
  }
  KiEnvironmentSample(out, environment, p, direction, footprint);
}

KtStatus KcEnvironmentSampling::Gather(const float p[3], const float n[3], const float r[3], KtEnvironment environment,
                                       const float *default_colour) noexcept {
  float nu[3], ru[3];
  kv_ic_unit(n, nu);
  kv_ic_unit(r, ru);
  SetupCoordinateSystem(nu, ru);
  result[0] = result[1] = result[2] = 0.0f;
  int used = 0;
  const KvIcDirection *table = kv_ic_environment_directions();
  for (int e = 0; e < direction_count; ++e) {
    const float *l = table[e].direction;
    if (!(kv_ic_dot(l, reference) > 0)) continue;
    float w[3], colour[3];
    for (int k = 0; k < 3; ++k) w[k] = l[0] * matrix[0][k] + l[1] * matrix[1][k] + l[2] * matrix[2][k];
    Sample(p, w, environment, default_colour, spread * table[e].footprint, colour);
    for (int k = 0; k < 3; ++k) result[k] += table[e].weight * colour[k];
    ++used;
  }
  // The scale does not depend on how many directions were used, so a rejected direction counts as
  // black instead of raising the share of the others.
  if (used > 0)
    for (int k = 0; k < 3; ++k) result[k] = result[k] * normalisation * 0.31830987f;
  return KI_STATUS_OK;
}
