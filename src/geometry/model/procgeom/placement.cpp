/*
** Where a geometry shader's primitives go: a complete local transform, or
** a placement built from a location, an up axis, a front direction, a
** uniform scale and a rotation about the axis, then an extra transform
** after it. Every argument is optional; what is missing keeps its
** default. The transforms module is reached through the call-backs
** fetched at update; while it is absent no placement is made.
** No locks: each call builds a transform of its own.
*/
#include <cmath>

#include "geometry/model/procgeom/procgeom_private.h"

namespace {

constexpr double kTiny = 0.00001;  // below this a length, a scale change or an angle counts as none

using Create = KtTransform (*)();
using Copy = KtTransform (*)(KtTransform);
using Concatenate = KtStatus (*)(KtTransform, KtTransform);
using Scale = KtStatus (*)(KtTransform, KtDouble, KtDouble, KtDouble);
using RotateAxis = KtStatus (*)(KtTransform, const KtDouble *, const KtDouble *, KtDouble);
using RotateMatrix = KtStatus (*)(KtTransform, const KtDouble *, const KtDouble *, const KtDouble *);
using Translate = KtStatus (*)(KtTransform, const KtDouble *);

double length(const double v[3]) noexcept { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void cross(const double a[3], const double b[3], double out[3]) noexcept {
  const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  for (int k = 0; k < 3; ++k) out[k] = r[k];
}

// A direction argument, normalised; false when absent or too short.
bool direction(KtShader shader, const char *name, double out[3]) noexcept {
  KtData cell{};
  bool found = false;
  if (KI_FAILED(kv_pg_shader_predefined(shader, name, &cell, &found)) || !found) return false;
  const double v[3] = {cell.value.f[0], cell.value.f[1], cell.value.f[2]};
  const double n = length(v);
  if (n < kTiny) return false;
  for (int k = 0; k < 3; ++k) out[k] = v[k] / n;
  return true;
}

// A float argument; false when absent.
bool number(KtShader shader, const char *name, double *out) noexcept {
  KtData cell{};
  bool found = false;
  if (KI_FAILED(kv_pg_shader_predefined(shader, name, &cell, &found)) || !found) return false;
  *out = cell.value.f32;
  return true;
}

// A transform argument; *out is null when absent or unset.
KtStatus transform_arg(KtShader shader, const char *name, KtTransform *out) noexcept {
  KtData cell{};
  bool found = false;
  const KtStatus status = kv_pg_shader_predefined(shader, name, &cell, &found);
  *out = !KI_FAILED(status) && found ? static_cast<KtTransform>(cell.value.ptr) : nullptr;
  return status;
}

// Steps 2-6: scale, rotation about the axis, basis rotation, translation.
KtStatus build(KtShader shader, KtTransform t, int *scaled) noexcept {
  double location[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, front[3] = {1, 0, 0}, side[3] = {0, 1, 0};
  KtData cell{};
  bool found = false;
  if (!KI_FAILED(kv_pg_shader_predefined(shader, "kilocation", &cell, &found)) && found)
    for (int k = 0; k < 3; ++k) location[k] = cell.value.f[k];
  const bool axis_given = direction(shader, "kiaxis", axis);
  const bool front_given = direction(shader, "kifront", front);
  const bool basis = axis_given || front_given;
  if (basis) {
    cross(axis, front, side);
    const double n = length(side);
    if (n < kTiny) {  // axis and front parallel: one of them is made up
      if (axis_given) {
        pg_vector_perp(axis, front);
        cross(axis, front, side);
      } else {
        pg_vector_perp(front, side);
        cross(front, side, axis);
      }
    } else {
      for (int k = 0; k < 3; ++k) side[k] /= n;
      cross(side, axis, front);
    }
  }
  KtStatus status = KI_STATUS_OK;
  double scale = 1;
  if (number(shader, "kiscaling", &scale) && std::fabs(scale - 1) >= kTiny) {
    auto apply = kv_pg_fetched<Scale>(&KvPgFetched::transform_scale);
    status |= apply ? apply(t, scale, scale, scale) : KtStatus(KI_STATUS_NOT_SUPPORTED);
    if (scaled) *scaled = 1;
  }
  double angle = 0;
  if (number(shader, "kirotation", &angle) && std::fabs(angle) >= kTiny) {
    auto rotate = kv_pg_fetched<RotateAxis>(&KvPgFetched::transform_rotate_axis);
    const double origin[3] = {0, 0, 0};
    const KtStatus s = rotate ? rotate(t, origin, axis, angle) : KtStatus(KI_STATUS_NOT_SUPPORTED);
    if (KI_FAILED(s)) return s;
  }
  if (basis) {
    auto rotate = kv_pg_fetched<RotateMatrix>(&KvPgFetched::transform_rotate_matrix);
    const KtStatus s = rotate ? rotate(t, front, side, axis) : KtStatus(KI_STATUS_NOT_SUPPORTED);
    if (KI_FAILED(s)) return s;
  }
  auto translate = kv_pg_fetched<Translate>(&KvPgFetched::transform_translate);
  const KtStatus s = translate ? translate(t, location) : KtStatus(KI_STATUS_NOT_SUPPORTED);
  if (KI_FAILED(s)) return s;
  return status;
}

}  // namespace

KtStatus pg_calculate_transform(KtShader shader, KtTransform *out, int *scaled) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (scaled) *scaled = 0;
  KtTransform local = nullptr;
  transform_arg(shader, "kilocaltransform", &local);
  KtStatus status = KI_STATUS_OK;
  if (local) {
    auto copy = kv_pg_fetched<Copy>(&KvPgFetched::transform_copy);
    *out = copy ? copy(local) : nullptr;
    if (!*out) return KI_STATUS_NO_MEMORY;
  } else {
    auto create = kv_pg_fetched<Create>(&KvPgFetched::transform_create);
    *out = create ? create() : nullptr;
    if (!*out) return KI_STATUS_NO_MEMORY;
    status = build(shader, *out, scaled);
    if (KI_FAILED(status)) return status;
  }
  KtTransform after = nullptr;
  const KtStatus read = transform_arg(shader, "kitransform", &after);
  if (!after) return status | read;
  auto concatenate = kv_pg_fetched<Concatenate>(&KvPgFetched::transform_concatenate);
  return status | (concatenate ? concatenate(*out, after) : KtStatus(KI_STATUS_NOT_SUPPORTED));
}

void pg_vector_perp(const double v[3], double out[3]) noexcept {
  const double x = v[0], y = v[1], z = v[2];
  double r[3];
  if (std::fabs(y) > std::fabs(x)) {
    if (std::fabs(z) > std::fabs(x)) r[0] = 0, r[1] = z, r[2] = -y;
    else r[0] = -y, r[1] = x, r[2] = 0;
  } else if (std::fabs(y) < std::fabs(z)) {
    r[0] = z, r[1] = 0, r[2] = -x;
  } else {
    r[0] = y, r[1] = -x, r[2] = 0;
  }
  const double n = length(r);
  for (int k = 0; k < 3; ++k) out[k] = n > 0 ? r[k] / n : r[k];
}
