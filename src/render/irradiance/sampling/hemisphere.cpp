/*
** Hemisphere sampling: a stratified, cosine-distributed set of rays above
** one shading point (M polar strata uniform in cos^2 theta, N ~ pi M
** azimuth strata), what each ray brought back, and from the records the
** irradiance, the harmonic mean distance and the irradiance gradients.
** The caller's sample function follows each ray; this class casts none.
** Records, tables and frame are reused while the count stays. One thread
** uses an object at a time; the generator passed in is that thread's (or
** a key stands for it, see KvIcDraws).
*/
#include <cmath>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "render/irradiance/irradiance_private.h"
#include "system/kit/mix64.h"

namespace {

// Turns a requested ray count into a grid of strata, fills one record per stratum and reduces the
// records to a few numbers. SetSampleCount has to allocate the records before Populate can fill
// them, and Populate has to finish before a PostProcess overload accepts them; the populated flag
// enforces the second step. The overloads build on one another: the plain one averages, the next
// adds the gradient from Rotational, the last adds the translational gradient. They only read the
// records, so one population can be reduced more than once.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr float kSqrtPi = 1.7724539f;
constexpr KtStatus kBareBadArgument = 0x12u;  // bare reasons, as the cache tests them
constexpr KtStatus kBareInvalid = 0x22u;      // no records
constexpr KtStatus kInterrupted = 0x40u;      // the global status asked to stop
constexpr KtNat32 kComponentsFinalGather = 0x210u;
constexpr KtNat32 kPopulated = 0x1u, kRadiance = 0x2u;
// Floor for distances, and the distance stored for a ray that was not cast. Its reciprocal is the
// 100000 that PostProcess adds for a hit this close or closer.
constexpr float kNoHit = 1e-5f;

float scene_diagonal() noexcept {
  float b[6] = {};
  if (KiBoundsGet(b) != KI_STATUS_OK) return 0.0f;
  const float dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Whether the thread's status word asks to stop at ray `index`; an
// interval of 0 checks at every ray.
bool interrupted(const kv_ic_type_vars *vars, KtNat32 index) noexcept {
  if (!vars || !vars->status_word) return false;
  const KtNat32 interval = vars->interrupt_interval;
  // With an interval of 16, rays 0, 16, 32 and so on read the status word and the others skip the
  // load.
  if (interval && index % interval) return false;
  return __atomic_load_n(vars->status_word, __ATOMIC_RELAXED) != 0;
}

}  // namespace

// Picks the axis along which n is shortest, so that a cross product with n keeps a usable length,
// at least about 0.82 for a unit n. (0, 0, 1) gives the y axis; three equal components give z.
void kv_ic_auxiliary_axis(const float n[3], float out[3]) noexcept {
  const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  int axis;
  if (ay > ax) axis = az > ax ? 0 : 2;
  else axis = az > ay ? 1 : 2;
  out[0] = out[1] = out[2] = 0.0f;
  out[axis] = 1.0f;
}

KcHemisphereSampling::KcHemisphereSampling(unsigned count) noexcept {
  max_distance = scene_diagonal();
  SetSampleCount(count);
}

KcHemisphereSampling::~KcHemisphereSampling() { Clear(); }

void KcHemisphereSampling::Clear() noexcept {
  requested = M = N = 0;
  polar_width = azimuth_width = 1e20;
  KiDeallocate(records);
  KiDeallocate(cos_table);
  KiDeallocate(sin_table);
  records = nullptr;
  cos_table = sin_table = nullptr;
}

KtStatus KcHemisphereSampling::SetSampleCount(unsigned count) noexcept {
  // Cleared even when the storage is kept, so the last population cannot be read once a count has
  // been set.
  flags &= ~kPopulated;
  if (count == requested && (count == 0 || records)) return KI_STATUS_OK;
  Clear();
  if (count == 0) return KI_STATUS_OK;
  const float s = std::sqrt(static_cast<float>(count));
  // N / M is about pi and both round down, so the grid can hold fewer rays than asked for: 100
  // gives s = 10, N = 17, M = 5 and 85 records. The lower bound matters for M at counts of 1 to 3,
  // where s / sqrt(pi) is below 1.
  N = std::max(1u, static_cast<KtNat32>(s * kSqrtPi));
  M = std::max(1u, static_cast<KtNat32>(s / kSqrtPi));
  polar_width = 1.0 / M;
  azimuth_width = kTwoPi / N;
  if (KtStatus status = OffsetLookupTables()) return status;
  records = static_cast<KvIcRecord *>(KiAllocate(static_cast<KtNat32>(sizeof(KvIcRecord) * M * N)));
  if (!records) {
    M = N = 0;
    polar_width = azimuth_width = 1e20;
    return KI_STATUS_INVALID;
  }
  // Stored only after every allocation has succeeded. Until then it stays 0 from Clear, so a
  // repeated call with the same count tries again instead of returning early.
  requested = count;
  for (KtNat32 r = 0; r < M * N; ++r) records[r] = KvIcRecord{{0, 0, 0}, 0, 0};
  return KI_STATUS_OK;
}

KtStatus KcHemisphereSampling::OffsetLookupTables() noexcept {
  KiDeallocate(cos_table);
  KiDeallocate(sin_table);
  cos_table = static_cast<float *>(KiAllocate(static_cast<KtNat32>(sizeof(float) * N)));
  sin_table = static_cast<float *>(KiAllocate(static_cast<KtNat32>(sizeof(float) * N)));
  if (!cos_table || !sin_table) {
    KiDeallocate(cos_table);
    KiDeallocate(sin_table);
    cos_table = sin_table = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  for (KtNat32 i = 0; i < N; ++i) {
    // The centre of the azimuth stratum, so N and azimuth_width must be set before this runs. With
    // N = 4 the first centre is at 45 degrees and both entries are about 0.000707.
    const double phi = (i + 0.5) * azimuth_width;
    cos_table[i] = static_cast<float>(0.001 * std::cos(phi));
    sin_table[i] = static_cast<float>(0.001 * std::sin(phi));
  }
  return KI_STATUS_OK;
}

void KcHemisphereSampling::GetSamplingResolution(unsigned &m, unsigned &n, unsigned &count) const noexcept {
  m = M, n = N, count = requested;
}

void KcHemisphereSampling::SetNormal(const float n[3]) noexcept {
  // Kept at the length given, and GetNormal returns it that way; the unit copy that the rays use
  // is Nh.
  if (n) normal[0] = n[0], normal[1] = n[1], normal[2] = n[2];
}
void KcHemisphereSampling::GetNormal(float n[3]) const noexcept {
  if (n) n[0] = normal[0], n[1] = normal[1], n[2] = normal[2];
}
void KcHemisphereSampling::SetPosition(const float p[3]) noexcept {
  if (p) position[0] = p[0], position[1] = p[1], position[2] = p[2];
}
void KcHemisphereSampling::GetPosition(float p[3]) const noexcept {
  if (p) p[0] = position[0], p[1] = position[1], p[2] = position[2];
}

void KcHemisphereSampling::GenerateCoordinateSet(const float n[3]) noexcept {
  SetNormal(n);
  kv_ic_unit(n, Nh);
  float h[3], t[3];
  kv_ic_auxiliary_axis(Nh, h);
  kv_ic_cross(Nh, h, t);
  kv_ic_unit(t, T);
  kv_ic_cross(Nh, T, B);
}

KtStatus KcHemisphereSampling::Populate(const KvIcDraws &draws, const float p[3], const float facing[3],
                                        const float frame_normal[3], void *user, void *shader,
                                        KvIcSampleFunc sample) noexcept {
  const kv_ic_type_vars *vars = kv_ic_vars();
  // Cleared before any check, so a call that is refused, interrupted or stopped by the sample
  // function leaves nothing PostProcess accepts, even if some records were already overwritten.
  flags &= ~(kPopulated | kRadiance);
  if (!user || !sample || !(draws.random || draws.keyed) || !p || !facing || !frame_normal) return kBareBadArgument;
  const auto draw = [&draws](KtNat32 counter) noexcept {
    // With a key, a number depends on the key and the counter alone, so the same key repeats the
    // same rays. The generator's numbers depend on what was drawn from it before.
    return draws.keyed ? kv_mix64_unit(draws.key, counter) : KiRandomGeneratorDouble(draws.random);
  };
  GenerateCoordinateSet(frame_normal);
  SetPosition(p);
  if (!records) return kBareInvalid;
  for (KtNat32 i = 0; i < N; ++i) {
    float origin[3];
    // The ray starts 0.001 from the point on the side away from its stratum's azimuth. All M rays
    // of the stratum share this origin, though their own azimuths are jittered.
    for (int k = 0; k < 3; ++k) origin[k] = position[k] - cos_table[i] * B[k] - sin_table[i] * T[k];
    for (KtNat32 j = 0; j < M; ++j) {
      const KtNat32 index = i * M + j;
      if (interrupted(vars, index)) return kInterrupted;
      // Both numbers are drawn before the facing test, so a stratum uses two whether or not its
      // ray is cast.
      const double xi1 = draw(2 * index);
      const double xi2 = draw(2 * index + 1);
      // u is cos^2 theta, so j = 0 lies at the horizon and j = M - 1 around the normal. With M = 5
      // and xi1 = 0.5, j = 0 gives u = 0.1, about 72 degrees from the normal, and j = 4 gives u =
      // 0.9, about 18 degrees.
      const double u = (xi1 + j) / M, phi = (xi2 + i) * kTwoPi / N;
      const double r = std::sqrt(1 - u), c = std::sqrt(u);
      float d[3];
      for (int k = 0; k < 3; ++k) d[k] = static_cast<float>(std::cos(phi) * r * B[k] + std::sin(phi) * r * T[k] + c * Nh[k]);
      KvIcRecord &rec = records[index];
      // The frame normal may lean away from facing, which puts some directions below the facing
      // plane. Those are marked as not cast and left out of the means, not counted as black.
      if (kv_ic_dot(d, facing) > 0) {
        rec.cast = 1;
        // Preset to a black miss at full range, which is what gets recorded if the sample function
        // succeeds without writing its outputs.
        float distance = max_distance, colour[3] = {0, 0, 0};
        if (KtStatus status = sample(origin, d, max_distance, user, this, shader, kComponentsFinalGather,
                                     &distance, colour))
          return status;
        for (int k = 0; k < 3; ++k) rec.radiance[k] = colour[k];
        if (colour[0] > 0 || colour[1] > 0 || colour[2] > 0) flags |= kRadiance;
        rec.distance = std::min(distance, max_distance);
      } else {
        rec = KvIcRecord{{0, 0, 0}, kNoHit, 0};
      }
    }
  }
  flags |= kPopulated;
  return KI_STATUS_OK;
}

KtStatus KcHemisphereSampling::PostProcess(float irradiance[3], float &distance) const noexcept {
  if (!records || !(flags & kPopulated) || !irradiance) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 k = 0;
  double S = 0, sum[3] = {0, 0, 0};
  for (KtNat32 r = 0; r < M * N; ++r) {
    const KvIcRecord &rec = records[r];
    if (!rec.cast) continue;
    ++k;
    S += rec.distance > kNoHit ? 1.0 / rec.distance : 100000.0;
    if (flags & kRadiance)
      for (int c = 0; c < 3; ++c) sum[c] += rec.radiance[c];
  }
  // With no ray cast there is nothing to average: the answer is black at the smallest distance,
  // and still a success.
  if (k == 0) {
    irradiance[0] = irradiance[1] = irradiance[2] = 0.0f;
    distance = kNoHit;
    return KI_STATUS_OK;
  }
  // The rays' cosine density cancels the cosine in the integral, leaving pi times the mean
  // radiance of the cast rays; a radiance of 1 everywhere gives pi. The distance is a harmonic
  // mean, drawn toward near hits: rays at 1 and 3 give 2 / 1.333 = 1.5.
  for (int c = 0; c < 3; ++c) irradiance[c] = static_cast<float>(sum[c] * (kPi / k));
  distance = static_cast<float>(k / S);
  return KI_STATUS_OK;
}

// The change of irradiance as the normal turns: per azimuth stratum the
// tangent a quarter turn on, weighted by the polar strata's radiance.
void KcHemisphereSampling::Rotational(float g[3][3]) const noexcept {
  for (int c = 0; c < 3; ++c) g[c][0] = g[c][1] = g[c][2] = 0.0f;
  for (KtNat32 k = 0; k < N; ++k) {
    const float phi = static_cast<float>((k + 0.5) * kTwoPi / N);
    const float sp = std::sin(phi), cp = std::cos(phi);
    float v[3];
    for (int a = 0; a < 3; ++a) v[a] = -sp * B[a] + cp * T[a];
    float ac[3] = {0, 0, 0};
    for (KtNat32 j = 0; j < M; ++j) {
      const KvIcRecord &rec = records[GetIndex(int(k), int(j))];
      if (!rec.cast) continue;
      // Grows toward the normal: cot theta at the stratum's centre, which
      // gives half the rotational gradient of a linear field.
      const float w = static_cast<float>(std::sqrt((j + 0.5) / (M - j - 0.5)));
      for (int c = 0; c < 3; ++c) ac[c] -= w * rec.radiance[c];
    }
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 3; ++a) g[c][a] += v[a] * ac[c];
  }
  // Divides by all M * N strata, whereas the irradiance divides by the cast rays only.
  const float scale = static_cast<float>(kPi / (double(M) * N));
  for (int c = 0; c < 3; ++c)
    for (int a = 0; a < 3; ++a) g[c][a] *= scale;
}

KtStatus KcHemisphereSampling::PostProcess(float irradiance[3], float &distance, float rotational[3][3]) const noexcept {
  if (!records || !rotational || !(flags & kPopulated)) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus status = PostProcess(irradiance, distance)) return status;
  if (!(flags & kRadiance)) {
    for (int c = 0; c < 3; ++c) irradiance[c] = rotational[c][0] = rotational[c][1] = rotational[c][2] = 0.0f;
    return KI_STATUS_OK;
  }
  Rotational(rotational);
  return KI_STATUS_OK;
}

KtStatus KcHemisphereSampling::PostProcess(float irradiance[3], float &distance, float translational[3][3],
                                           float rotational[3][3]) const noexcept {
  if (!records || !rotational || !translational || !(flags & kPopulated)) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus status = PostProcess(irradiance, distance, rotational)) return status;
  // Zeroed before the radiance test, so a black population still hands back a defined gradient.
  for (int c = 0; c < 3; ++c) translational[c][0] = translational[c][1] = translational[c][2] = 0.0f;
  if (!(flags & kRadiance)) return KI_STATUS_OK;
  // The floor keeps the divisions by distance below from dividing by zero.
  const auto R = [&](KtNat32 k, KtNat32 j) { return std::max(records[GetIndex(int(k), int(j))].distance, kNoHit); };
  const auto L = [&](KtNat32 k, KtNat32 j, int c) { return records[GetIndex(int(k), int(j))].radiance[c]; };
  const auto cast = [&](KtNat32 k, KtNat32 j) { return records[GetIndex(int(k), int(j))].cast != 0; };
  for (KtNat32 k = 0; k < N; ++k) {
    const float phi = static_cast<float>((k + 0.5) * kTwoPi / N);
    // The quarter turn starts from the border shared with the neighbour kn, not from the stratum's
    // centre as phi does. For N = 17 and k = 0, phi is about 10.6 degrees and psi is 90.
    const float psi = static_cast<float>(k * kTwoPi / N + kPi / 2);
    float u[3], w[3];
    for (int a = 0; a < 3; ++a) {
      u[a] = std::cos(phi) * B[a] + std::sin(phi) * T[a];
      w[a] = std::cos(psi) * B[a] + std::sin(psi) * T[a];
    }
    // Stratum 0 wraps round to the last one, since k - 1 would overflow the unsigned index. With N
    // = 1 the neighbour is the stratum itself and its difference is 0.
    const KtNat32 kn = k == 0 ? N - 1 : k - 1;  // the azimuth neighbour
    for (int c = 0; c < 3; ++c) {
      double A = 0, D = 0;
      for (KtNat32 j = 0; j < M; ++j) {
        if (!cast(k, j)) continue;
        const double pj = std::sqrt(double(j) / M) * (M - j) / M;
        const double qj = std::sqrt(double(j + 1) / M) - std::sqrt(double(j) / M);
        double g = 0;
        if (j > 0) {
          if (!cast(k, j - 1)) continue;
          // The nearer of the two hits sets the scale, because a close surface shifts most in view
          // as the point moves.
          g = (L(k, j, c) - L(k, j - 1, c)) * pj / std::min(R(k, j), R(k, j - 1));
        }
        if (!cast(kn, j)) continue;
        // Added only after both neighbour tests, so a stratum that lacks a cast neighbour
        // contributes to neither A nor D. For j = 0 there is no polar neighbour and g stays 0.
        A += g;
        D += (L(k, j, c) - L(kn, j, c)) * qj / std::min(R(k, j), R(kn, j));
      }
      for (int a = 0; a < 3; ++a)
        translational[c][a] += static_cast<float>(u[a] * A * (kTwoPi / N) + w[a] * D);
    }
  }
  return KI_STATUS_OK;
}
