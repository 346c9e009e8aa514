/*
** Sphere and cone surface primitives (kind 12), the least the pipes need
** of the implicit-geometry module: the primitive carries its shape in one
** declared property of nine doubles and its bounds, so a faceter or a
** reader can find centres and radii. Faceting them is the surfaces'
** business. Called from any thread once the geometry module is up; the
** property is declared on first use in each run of the engine and found
** by its name after.
*/
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "ki/analytic.h"
#include "ki/status.h"

namespace {

std::mutex g_declaring;  // one declaration however many threads make the first shape

// The shape property's id in this run of the engine: found by its name
// among the primitive properties, declared when none has it.
KtNat32 shape_id() noexcept {
  std::lock_guard<std::mutex> hold(g_declaring);
  for (KtNat32 id = KI_PROP_KIND_PRIMITIVE << 8; id < (KI_PROP_KIND_PRIMITIVE + 1) << 8; ++id) {
    const char *name = nullptr;
    if (KiPropertyEnquire(id, &name, nullptr, nullptr, nullptr) == KI_STATUS_OK && name &&
        std::strcmp(name, KI_ANALYTIC_SHAPE_PROPERTY) == 0)
      return id;
  }
  return KiPrimitiveDeclareProperty(KI_ANALYTIC_SHAPE_PROPERTY, KI_TYPE_DOUBLE, KI_ANALYTIC_SHAPE_DOUBLES);
}

bool finite(std::initializer_list<KtDouble> values) noexcept {
  for (KtDouble v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The box of a disc of radius r about c facing along the unit axis n: r × √(1 − n_i²) on each axis.
void widen(KtFloat box[6], const KtDouble c[3], const KtDouble n[3], KtDouble r) noexcept {
  for (int i = 0; i < 3; ++i) {
    const KtDouble reach = r * std::sqrt(std::fmax(0.0, 1.0 - n[i] * n[i]));
    box[2 * i] = std::fmin(box[2 * i], KtFloat(c[i] - reach));
    box[2 * i + 1] = std::fmax(box[2 * i + 1], KtFloat(c[i] + reach));
  }
}

KtPrim make(const KtDouble shape[KI_ANALYTIC_SHAPE_DOUBLES], const KtFloat box[6]) noexcept {
  const KtNat32 id = shape_id();
  KtContents base = KiPrimTypeGetDefaultContents(KI_PRIM_KIND_SURFACE);
  KtContents contents = id && base ? KiContentsUnion(base, 1, &id) : nullptr;
  KtPrim p = contents ? KiPrimitiveCreate(contents, KI_PRIM_KIND_SURFACE) : nullptr;
  if (!p) return nullptr;
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE_PTR;
  cell.value.ptr = const_cast<KtDouble *>(shape);
  if (KI_FAILED(KiPrimitiveSetProperty(p, id, &cell)) || KI_FAILED(KiPrimitiveSetBounds(p, box))) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  return p;
}

}  // namespace

KtPrim KiPrimitiveCreateSphere(const KtDouble centre[3], KtDouble radius) noexcept {
  if (!centre || !finite({centre[0], centre[1], centre[2], radius}) || !(radius >= KI_ANALYTIC_EPSILON))
    return nullptr;
  const KtDouble shape[KI_ANALYTIC_SHAPE_DOUBLES] = {
      KI_ANALYTIC_SPHERE, centre[0], centre[1], centre[2], centre[0], centre[1], centre[2], radius, radius};
  KtFloat box[6];
  for (int i = 0; i < 3; ++i) {
    box[2 * i] = KtFloat(centre[i] - radius);
    box[2 * i + 1] = KtFloat(centre[i] + radius);
  }
  return make(shape, box);
}

KtPrim KiPrimitiveCreateCone(const KtDouble first[3], const KtDouble second[3], KtDouble first_radius,
                             KtDouble second_radius) noexcept {
  if (!first || !second ||
      !finite({first[0], first[1], first[2], second[0], second[1], second[2], first_radius, second_radius}))
    return nullptr;
  if (first_radius < 0 || second_radius < 0 || (first_radius == 0 && second_radius == 0)) return nullptr;
  KtDouble axis[3] = {second[0] - first[0], second[1] - first[1], second[2] - first[2]};
  const KtDouble length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!(length > 0)) return nullptr;  // no axis: neither a cone nor a cylinder
  for (KtDouble &a : axis) a /= length;
  const bool cylinder = std::fabs(first_radius - second_radius) <= KI_ANALYTIC_EPSILON;
  if (cylinder) second_radius = first_radius;
  const KtDouble shape[KI_ANALYTIC_SHAPE_DOUBLES] = {
      KtDouble(cylinder ? KI_ANALYTIC_CYLINDER : KI_ANALYTIC_CONE),
      first[0], first[1], first[2], second[0], second[1], second[2], first_radius, second_radius};
  KtFloat box[6] = {INFINITY, -INFINITY, INFINITY, -INFINITY, INFINITY, -INFINITY};
  widen(box, first, axis, first_radius);
  widen(box, second, axis, second_radius);
  return make(shape, box);
}
