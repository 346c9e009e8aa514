/*
** World-space access to a light's arguments: the placement transform its
** studio's orientation gives (none for a fixed light or a fixed studio),
** the location, to and direction selectors, the moving of a whole light's
** point and vector arguments when a studio is fixed or freed, the four
** control points of a spot light's cone, and looking through or aiming a
** light from a session view.
**
** Runs inside the session manager's guard, on the thread that owns it.
*/
#include <cmath>

#include "ki/shader.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_indices.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/orientation/orientation.h"
#include "system/kit/cells.h"

namespace {

// Lengths below kNear count as zero: a location and to point closer than this give no direction,
// and a cross product this short gives no frame. It also scales a relative tolerance in the cone
// code. kTiny is the smaller limit under which a transformed vector is left undivided.
constexpr KtDouble kNear = 1e-5, kTiny = 1e-10;
constexpr KtNat32 kValue = KI_SHADER_ARG_QUERY_VALUE;
constexpr KtNat32 kPinholeRights = 7;
constexpr KtNat32 kViewEye = 4, kViewProjection = 11, kViewUp = 18, kViewDirection = 19;
constexpr KtNat32 kPerspective = 2, kParallel = 1;
// Given to a view made from a light without a cone angle of its own, that is a point or distant
// light, or a spot light whose angle is 0.
constexpr KtDouble kDefaultAngle = 60;
constexpr KtNat32 kSessionViewFlags = KI_SESSION_VIEW_VAR_FLAGS, kRenderRequest = KI_SESSION_VIEW_ACTION_RENDER;
constexpr KtNat32 kAddAutoFit = 0x4000000Cu, kRemoveAutoFit = 0x8000000Cu;
constexpr KtNat32 kSubEntries = 0;  // every sub-entry of the table entry
constexpr KtNat32 kEveryLight = 0x1000001u;

// Arguments are stored as floats, but the geometry here is worked out in doubles and narrowed only
// when a float cell or angle is written back.
struct V3 {
  KtDouble x[3];
  KtDouble &operator[](int i) noexcept { return x[i]; }
  KtDouble operator[](int i) const noexcept { return x[i]; }
};
V3 operator-(V3 a, V3 b) noexcept { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
V3 operator+(V3 a, V3 b) noexcept { return {{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
V3 operator*(V3 a, KtDouble s) noexcept { return {{a[0] * s, a[1] * s, a[2] * s}}; }
KtDouble dot(V3 a, V3 b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length(V3 a) noexcept { return std::sqrt(dot(a, a)); }
V3 cross(V3 a, V3 b) noexcept {
  return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
V3 of_floats(const KtFloat *f) noexcept { return {{f[0], f[1], f[2]}}; }
// Narrows the triple to single precision, the form in which map_cell and the argument writers here
// handle points and vectors. point_cell is the double-precision counterpart, used for control
// points.
KtData float_cell(KtNat32 type, V3 v) noexcept {
  KtData c = kv_cell(type);
  for (int i = 0; i < 3; ++i) c.value.f[i] = static_cast<KtFloat>(v[i]);
  return c;
}

// A fixed light keeps its arguments in world space already, so the code here skips the placement
// transform for it. Mapping such a light would move it a second time.
bool is_fixed(const KtLightEntityData *t) noexcept { return (t->flags & KI_LIGHT_FIXED) != 0; }

// Maps a float point or vector cell through the transform (inverse: its inverse).
void map_cell(KtData *cell, KtTransform transform) noexcept {
  // A null transform means that stored and world space coincide, so callers may pass the result of
  // sn_light_get_transform without testing it.
  if (!transform) return;
  KtFloat out[3];
  if (cell->type == KI_TYPE_POINT) {
    // The result goes through a separate array, so a failed transform leaves the cell as it was.
    if (KiTransformPoint(out, cell->value.f, transform) == KI_STATUS_OK) std::copy(out, out + 3, cell->value.f);
  } else if (cell->type == KI_TYPE_VECTOR) {
    if (KiTransformVector(out, cell->value.f, transform) != KI_STATUS_OK) return;
    const KtDouble n = std::sqrt(KtDouble(out[0]) * out[0] + KtDouble(out[1]) * out[1] + KtDouble(out[2]) * out[2]);
    // A transform that scales would change the length of a direction, so the mapped vector is
    // brought back to unit length: (0, 0, 2) under the identity becomes (0, 0, 1). A vector
    // shorter than kTiny is copied undivided, which avoids dividing by zero.
    for (int i = 0; i < 3; ++i) cell->value.f[i] = n < kTiny ? out[i] : static_cast<KtFloat>(out[i] / n);
  }
}

// Point and vector values in single or double precision moved by the transform.
void move_value(KtData *cell, KtTransform transform) noexcept {
  // Single-precision values share map_cell, and the double branches below follow the same rules,
  // including the unit length of vectors. A cell of another type is left untouched.
  if (cell->type == KI_TYPE_POINT || cell->type == KI_TYPE_VECTOR) return map_cell(cell, transform);
  KtDouble out[3];
  if (cell->type == KI_TYPE_DOUBLE_POINT) {
    if (KiTransformDoublePoint(out, cell->value.d, transform) == KI_STATUS_OK) std::copy(out, out + 3, cell->value.d);
  } else if (cell->type == KI_TYPE_DOUBLE_VECTOR) {
    if (KiTransformDoubleVector(out, cell->value.d, transform) != KI_STATUS_OK) return;
    const KtDouble n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int i = 0; i < 3; ++i) cell->value.d[i] = n < kTiny ? out[i] : out[i] / n;
  }
}

// Reads the stored argument first and moves it to world space afterwards, if that was asked for.
// The type test matters because the same path serves numbers, colours and queries of other kinds,
// which must come back unchanged.
KtStatus sn_light_query_arg(KtEntity e, KtLightEntityData *t, KtNat32 index, KtNat32 kind, KtNat32 flags,
                            KtEntity view, KtData *out) noexcept {
  const KtStatus s = kv_sn_shader_entity_get_attrib(e, t->descriptor, index, kind, 0, out);
  if (KI_FAILED(s) || !(flags & KI_LIGHT_ARG_WORLD) || is_fixed(t)) return s;
  if (out->type != KI_TYPE_POINT && out->type != KI_TYPE_VECTOR) return s;
  KtTransform transform = sn_light_get_transform(e, t, view);
  map_cell(out, transform);
  if (transform) KiTransformDestroy(transform);
  return s;
}

KtStatus sn_light_set_arg(KtEntity e, KtLightEntityData *t, KtNat32 index, KtNat32 flags, KtEntity view,
                          KtData *value) noexcept {
  // The mapping works on a copy, so the caller's value keeps its world-space coordinates.
  KtData cell = *value;
  if ((flags & KI_LIGHT_ARG_WORLD) && !is_fixed(t)) {
    KtData current{};
    // The argument's present type decides whether the value is a position or direction that needs
    // mapping. This costs one extra read, and a failure there ends the write before anything has
    // changed.
    const KtStatus s = kv_sn_shader_entity_get_attrib(e, t->descriptor, index, kValue, 0, &current);
    if (KI_FAILED(s)) return s;
    if (current.type == KI_TYPE_POINT || current.type == KI_TYPE_VECTOR) {
      KtTransform transform = sn_light_get_transform(e, t, view);
      // Stored = inverse placement applied to world, the reverse of the read in
      // sn_light_query_arg. With a studio that only shifts by (0, 0, 5), a world point (1, 0, 7)
      // is stored as (1, 0, 2). The transform belongs to this call, so it can be inverted in
      // place.
      if (transform && KiTransformInvert(transform) == KI_STATUS_OK) map_cell(&cell, transform);
      if (transform) KiTransformDestroy(transform);
    }
  }
  return kv_sn_shader_entity_set_attrib(e, t->descriptor, index, kValue, 0, &cell);
}

// The index a selector names: the kind's location or to argument.
KtStatus selected_index(const KtLightEntityData *t, KtNat32 flags, KtNat32 *index) noexcept {
  const bool location = flags & KI_LIGHT_ARG_LOCATION, to = flags & KI_LIGHT_ARG_TO;
  // Without a selector the caller's own index stands, so *index must be set beforehand.
  if (!location && !to) return KI_STATUS_OK;
  const KvSnLightKind *k = kv_sn_light_kind(kv_sn_light_get_index(t));
  // The location wins when both bits are set, but the two public functions handle that pair as a
  // direction before they get here. A kind whose table entry is 0 has no such argument, and the
  // selector is refused.
  const KtNat32 chosen = !k ? 0 : location ? k->location : k->to;
  if (!chosen) return KI_STATUS_BAD_ARGUMENT;
  *index = chosen;
  return KI_STATUS_OK;
}

// Location and to point read in world space (flags as given).
KtStatus location_and_to(KtEntity e, KtLightEntityData *t, KtNat32 flags, KtEntity view, V3 *l, V3 *to) noexcept {
  // Only the world bit is passed on. The calls below go back into the query action with one
  // selector each; if both bits got through, the action would take its direction branch and call
  // this function again without end.
  const KtNat32 world = flags & KI_LIGHT_ARG_WORLD;
  KtData a{}, b{};
  KtStatus s = kv_sn_light_action_query_arg(e, t, 0, kValue, world | KI_LIGHT_ARG_LOCATION, view, &a);
  if (KI_FAILED(s)) return s;
  // The index 0 is a placeholder that the selector replaces. The statuses are or-ed so that
  // non-failing bits of the first read reach the caller too.
  s |= kv_sn_light_action_query_arg(e, t, 0, kValue, world | KI_LIGHT_ARG_TO, view, &b);
  if (KI_FAILED(s)) return s;
  *l = of_floats(a.value.f);
  *to = of_floats(b.value.f);
  return s;
}

// A float or double triple of the view's as doubles.
bool view_triple(KtView view, KtNat32 kind, V3 *out) noexcept {
  KtData cell{};
  // A null view reads the current view parameters instead of those of a given view;
  // view_projection does the same.
  const KtStatus s = view ? KiViewGetParameter(view, kind, &cell) : KiViewParamGet(kind, &cell);
  if (s != KI_STATUS_OK || !cell.value.ptr) return false;
  // The parameter may be held in either precision, and the cell's type tells which. Reading
  // doubles through a float pointer would give meaningless coordinates.
  if (cell.type == KI_TYPE_DOUBLE_PTR) {
    const auto *d = static_cast<const KtDouble *>(cell.value.ptr);
    *out = {{d[0], d[1], d[2]}};
  } else {
    *out = of_floats(static_cast<const KtFloat *>(cell.value.ptr));
  }
  return true;
}

KtNat32 view_projection(KtView view) noexcept {
  KtData cell{};
  const KtStatus s = view ? KiViewGetParameter(view, kViewProjection, &cell) : KiViewParamGet(kViewProjection, &cell);
  // Zero stands for an unknown projection. It differs from kPerspective, so sn_light_get_control
  // then works from the view direction, as for a parallel view.
  if (s != KI_STATUS_OK || !cell.value.ptr) return 0;
  return *static_cast<const KtNat32 *>(cell.value.ptr);
}

// The spot light's frame: L, T, its axis, distance and cone angle.
struct Cone {
  V3 l, t, axis;
  // After a successful cone_of the axis is a unit vector from l to t, the distance is at least
  // kNear, and the angle is the full opening in degrees, not the half angle.
  KtDouble distance, angle;
};
KtStatus cone_of(KtEntity e, KtLightEntityData *t, Cone *c) noexcept {
  // The frame is in world space, because the control points are compared with the eye and
  // direction of the current view and are handed out in that space.
  KtStatus s = location_and_to(e, t, KI_LIGHT_ARG_WORLD, kv_sn_light_reference_view(), &c->l, &c->t);
  if (KI_FAILED(s)) return s;
  KtData angle{};
  s = kv_sn_shader_entity_get_attrib(e, t->descriptor, KI_SHADER_INDEX_SPOT_CONE_ANGLE, kValue, 0, &angle);
  if (KI_FAILED(s)) return s;
  c->angle = angle.value.f32;
  const V3 d = c->t - c->l;
  c->distance = length(d);
  // Coinciding points give no axis, and the division below needs a distance that is not zero.
  if (c->distance < kNear) return KI_STATUS_BAD_ARGUMENT;
  c->axis = d * (1.0 / c->distance);
  return KI_STATUS_OK;
}

KtData point_cell(KtNat32 type, V3 p) noexcept {
  KtData c = kv_cell(type);
  for (int i = 0; i < 3; ++i) c.value.d[i] = p[i];
  return c;
}

// On failure *out is null, so a caller never sees a stale pointer.
KtStatus read_pointer(KtEntity e, KtNat32 variable, void **out) noexcept {
  KtData cell{};
  const KtStatus s = kv_sn_entity_get_variable(e, variable, &cell);
  *out = KI_FAILED(s) ? nullptr : cell.value.ptr;
  return s;
}

}  // namespace

KtTransform sn_light_get_transform(KtEntity e, KtLightEntityData *t, KtEntity view) noexcept {
  if (!t || is_fixed(t)) return nullptr;
  // The placement comes from the parent, so a light whose parent has no studio data gets null, and
  // its arguments are then used as stored.
  KtLightStudioEntityData *studio = kv_sn_light_studio_data(kv_sn_entity_get_parent(e));
  if (!studio || studio->fix_transform) return nullptr;
  KtTransform transform = kv_sn_orient_get_transform(&studio->orientation, nullptr, view);
  // The light primitive can carry a transform of its own, which is combined with the studio's
  // orientation. Before the first update there is no primitive, and the orientation stands alone.
  if (transform && t->primitive) KiTransformConcatenate(transform, KiPrimitiveGetTransform(t->primitive));
  return transform;
}

KtStatus sn_light_action_query_arg(KtEntity e, KtLightEntityData *t, KtNat32 index, KtNat32 kind, KtNat32 flags,
                                   KtEntity view, KtData *out) noexcept {
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 both = KI_LIGHT_ARG_LOCATION | KI_LIGHT_ARG_TO;
  // Both selectors together ask for the direction, to minus location, as a float vector; index and
  // kind play no part then. For a location (0, 0, 10) and a to point at the origin the result is
  // (0, 0, -10), or (0, 0, -1) with KI_LIGHT_ARG_UNIT. A direction shorter than kNear is returned
  // without scaling.
  if ((flags & both) == both) {
    V3 l{}, to{};
    const KtStatus s = location_and_to(e, t, flags, view, &l, &to);
    if (KI_FAILED(s)) return s;
    V3 d = to - l;
    const KtDouble n = length(d);
    if ((flags & KI_LIGHT_ARG_UNIT) && n >= kNear) d = d * (1.0 / n);
    *out = float_cell(KI_TYPE_VECTOR, d);
    return s;
  }
  const KtStatus s = selected_index(t, flags, &index);
  if (KI_FAILED(s)) return s;
  return sn_light_query_arg(e, t, index, kind, flags, view, out);
}

KtStatus kv_sn_light_action_query_arg(KtEntity e, KtLightEntityData *t, KtNat32 index, KtNat32 kind, KtNat32 flags,
                                      KtEntity view, KtData *out) noexcept {
  return sn_light_action_query_arg(e, t, index, kind, flags, view, out);
}

// With both selectors the value is a direction: the location stays and the to point moves to
// location plus vector. Otherwise a single argument is written. For a light at the origin aimed at
// (0, 0, 10), writing (2, 0, 0) moves the to point to (2, 0, 0); with KI_LIGHT_ARG_UNIT the vector
// is scaled by 10 / 2 and the to point becomes (10, 0, 0).
KtStatus sn_light_action_set_arg(KtEntity e, KtLightEntityData *t, KtNat32 index, KtNat32 flags, KtEntity view,
                                 KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 both = KI_LIGHT_ARG_LOCATION | KI_LIGHT_ARG_TO;
  if ((flags & both) != both) {
    const KtStatus s = selected_index(t, flags, &index);
    if (KI_FAILED(s)) return s;
    return sn_light_set_arg(e, t, index, flags, view, value);
  }
  V3 vector = of_floats(value->value.f);
  const KtDouble n = length(vector);
  // A zero direction would put the to point on the location and leave the light without an aim.
  if (n < kNear) return KI_STATUS_BAD_ARGUMENT;
  V3 l{}, to{};
  KtStatus s = location_and_to(e, t, flags, view, &l, &to);
  if (KI_FAILED(s)) return s;
  if (flags & KI_LIGHT_ARG_UNIT) {
    const KtDouble distance = length(to - l);
    if (distance >= kNear) vector = vector * (distance / n);  // a direction write keeps the distance
  }
  KtData point = float_cell(KI_TYPE_POINT, l + vector);
  KtNat32 to_index = 0;
  s = selected_index(t, KI_LIGHT_ARG_TO, &to_index);
  // The point was computed in the space that the flags name, so the same flags go along and a
  // world-space point is mapped back on writing. sn_light_set_arg looks at the world bit alone, so
  // the selectors still set in flags do no harm.
  return KI_FAILED(s) ? s : sn_light_set_arg(e, t, to_index, flags, view, &point);
}

// The points lie on the circle where the cone meets the plane through the to point. Points 0 and 1
// are where the cone's outline, as seen in the current view, meets that circle; 2 and 3 are the
// ends of the diameter at right angles to both axis and view.
KtStatus sn_light_get_control(KtEntity e, KtLightEntityData *t, KtNat32 n, KtData *out) noexcept {
  if (!t || !out || n >= 4) return KI_STATUS_BAD_ARGUMENT;
  Cone c{};
  KtStatus s = cone_of(e, t, &c);
  if (KI_FAILED(s)) return s;
  V3 v{};
  if (view_projection(nullptr) == kPerspective) {
    V3 eye{};
    if (!view_triple(nullptr, kViewEye, &eye)) return KI_STATUS_BAD_ARGUMENT;
    // In a perspective view the line of sight to the cone depends on the eye, so v runs from the
    // apex to the eye. In a parallel view one direction serves everywhere.
    v = eye - c.l;
  } else if (!view_triple(nullptr, kViewDirection, &v)) {
    return KI_STATUS_BAD_ARGUMENT;
  }
  KvSnLightState *state = kv_sn_light_state();
  V3 cx = cross(c.axis, v);
  // The view runs along the axis, so it fixes no sideways direction. The outline points do not
  // exist then, while points 2 and 3 reuse the last view vector that worked, which keeps them from
  // failing as the view passes through the axis.
  if (length(cx) < kNear) {
    if (n < 2 || !state) return KI_STATUS_BAD_ARGUMENT;
    cx = cross(c.axis, of_floats(state->last_view));
    if (length(cx) < kNear) return KI_STATUS_BAD_ARGUMENT;
  } else if (state) {
    for (int i = 0; i < 3; ++i) state->last_view[i] = static_cast<KtFloat>(v[i]);
  }
  // cu and su are unit vectors across the axis: cu at right angles to the view, su towards it.
  // Together with the axis they form the frame in which the circle is walked.
  const V3 cu = cx * (1.0 / length(cx)), su = cross(cu, c.axis);
  const KtDouble half = std::tan(c.angle * M_PI / 180.0 * 0.5);
  const KtDouble r = half * c.distance;
  KtDouble theta = M_PI / 2;
  if (n < 2) {
    const KtDouble f = dot(su, v);
    if (std::fabs(f) < kNear) return KI_STATUS_BAD_ARGUMENT;
    // An outline line is one whose surface normal is at right angles to v. The normal at theta is
    // su cos(theta) + cu sin(theta) - axis * half, and cu has no part along v, so cos(theta) = g /
    // f. With a cone angle of 90, axis (0, 0, 1) and v = (3, 0, 1.5): half is 1, f is 3, g is 1.5
    // and theta is 60 degrees.
    const KtDouble g = dot(c.axis, v) * half;
    // When |g| exceeds |f| the view vector lies inside the cone or its mirror image, there is no
    // outline, and acos would have no answer. The first test also refuses the case where g and f
    // nearly meet, with a tolerance that grows with their size.
    if ((std::fabs(g) + 1 + std::fabs(f)) * kNear > std::fabs(g - f) || std::fabs(g) > std::fabs(f))
      return KI_STATUS_BAD_ARGUMENT;
    theta = std::acos(g / f);
  }
  // Even points take the positive cu side and odd points the negative one. For points 2 and 3
  // theta is still 90 degrees, so the su term vanishes and they sit at plus and minus r along cu.
  const KtDouble side = (n == 0 || n == 2) ? 1.0 : -1.0;
  *out = point_cell(KI_TYPE_DOUBLE_POINT, c.t + su * (std::cos(theta) * r) + cu * (side * std::sin(theta) * r));
  return KI_STATUS_OK;
}

// Only the cone angle changes; location and to point stay. The number n is checked for range but
// does not affect the result, since a point on any side of the cone opens it equally. The point
// must be in double precision and world space, as sn_light_get_control returns it.
KtStatus sn_light_set_control(KtEntity e, KtLightEntityData *t, KtNat32 n, const KtData *point) noexcept {
  if (!t || !point || n >= 4) return KI_STATUS_BAD_ARGUMENT;
  Cone c{};
  const KtStatus s = cone_of(e, t, &c);
  if (KI_FAILED(s)) return s;
  const V3 q = V3{{point->value.d[0], point->value.d[1], point->value.d[2]}} - c.l;
  const KtDouble ql = length(q);
  if (ql < kNear) return KI_STATUS_BAD_ARGUMENT;
  const KtDouble x = dot(c.axis, q * (1.0 / ql));
  // A point beside or behind the apex would need a full angle of 180 degrees or more, which this
  // cone cannot have.
  if (x < kNear) return KI_STATUS_BAD_ARGUMENT;
  // Twice the angle between the axis and the line from apex to point. With the apex at the origin,
  // axis (0, 0, 1) and point (1, 0, 1), x is 0.7071 and the angle 90. The min keeps rounding just
  // above 1 from turning acos into NaN.
  KtData angle = kv_cell_float(static_cast<KtFloat>(2.0 * std::acos(std::min(x, 1.0)) * 180.0 / M_PI));
  return kv_sn_shader_entity_set_attrib(e, t->descriptor, KI_SHADER_INDEX_SPOT_CONE_ANGLE, kValue, 0, &angle);
}

KtStatus sn_light_transform_shader(KtShader shader, KtNat32 index, KtTransform transform) noexcept {
  if (!shader || !transform) return KI_STATUS_BAD_ARGUMENT;
  KtInt32 count = 0;
  uint16_t *entries = nullptr;
  // A table entry without sub-entries has nothing to move, which counts as success.
  if (kv_sn_string_index_get_sub_indices(index, &count, &entries, kSubEntries) != KI_STATUS_OK) return KI_STATUS_OK;
  for (KtInt32 i = 0; i < count; ++i) {  // every entry: a light may have more than 32
    KtData value{};
    // An argument that cannot be read is passed over, so it does not keep the others from being
    // moved.
    if (KI_FAILED(kv_sn_shader_query_arg(shader, entries[i], kValue, 15, &value))) continue;
    const KtNat32 type = value.type;
    if (type != KI_TYPE_POINT && type != KI_TYPE_VECTOR && type != KI_TYPE_DOUBLE_POINT &&
        type != KI_TYPE_DOUBLE_VECTOR)
      continue;
    move_value(&value, transform);
    kv_sn_shader_set_arg(shader, entries[i], 7, &value);
  }
  return KI_STATUS_OK;
}

KtStatus sn_light_transform(KtEntity e, KtTransform transform) noexcept {
  KtLightEntityData *t = kv_sn_light_data(e);
  // A fixed light is already in world space and must not follow the studio. The test comes before
  // the expansion, so the lights held by a fixed light are not visited either.
  if (t && is_fixed(t)) return KI_STATUS_OK;
  KtShader shader = t ? kv_sn_shader_desc_get_shader(t->descriptor) : nullptr;
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  sn_light_transform_shader(shader, kv_sn_light_get_index(t), transform);
  KvSnLightState *state = kv_sn_light_state();
  KtEntityRef held = nullptr;
  // A light's shader can refer to further lights. Each one found goes through this same function,
  // so its own fixed flag is respected and its own table index is used.
  if (state && kv_sn_shader_desc_expand(t->descriptor, state->light_mask, kEveryLight, &held) > 0)
    for (KtEntityRef r = held; r; r = r->next) sn_light_transform(r->entity, transform);
  // The list made by the expansion is released here; the entities in it stay.
  if (held) kv_sn_entity_ref_destroy(held);
  return KI_STATUS_OK;
}

KtStatus sn_light_look_through(KtEntity e, KtLightEntityData *t, KtEntity view, KtEntity target,
                               KtNat32 update_flags) noexcept {
  // The z axis is the up vector unless the current session has a view to use that supplies one.
  KtFloat up[3] = {0, 0, 1};
  void *default_view = nullptr;
  if (kv_sn_session_get_current() &&
      read_pointer(kv_sn_session_get_current(), KI_SESSION_VAR_USE_VIEW, &default_view) == KI_STATUS_OK &&
      default_view) {
    V3 u{};
    if (view_triple(static_cast<KtView>(default_view), kViewUp, &u))
      for (int i = 0; i < 3; ++i) up[i] = static_cast<KtFloat>(u[i]);
  }
  const KtNat32 index = kv_sn_light_get_index(t);
  const KvSnLightKind *k = kv_sn_light_kind(index);
  if (!k || (index != KI_SHADER_INDEX_POINT && index != KI_SHADER_INDEX_SPOT && index != KI_SHADER_INDEX_DISTANT))
    return KI_STATUS_BAD_ARGUMENT;
  KtData l{}, to{};
  KtStatus s = kv_sn_light_action_query_arg(e, t, 0, kValue, KI_LIGHT_ARG_WORLD | KI_LIGHT_ARG_LOCATION, view, &l);
  if (KI_FAILED(s)) return s;
  V3 eye = of_floats(l.value.f), aim{};
  KtDouble angle = 0;
  KtNat32 projection = kPerspective;
  // Kinds without a to argument skip this read, because the selector would be refused and the
  // whole call would fail.
  if (k->to) {
    s = kv_sn_light_action_query_arg(e, t, 0, kValue, KI_LIGHT_ARG_WORLD | KI_LIGHT_ARG_TO, view, &to);
    if (KI_FAILED(s)) return s;
  }
  V3 centre{};
  if (index != KI_SHADER_INDEX_SPOT) {
    KtData bounds{};  // six floats in the cell
    if (view && kv_sn_entity_get_variable(view, KI_SESSION_VIEW_VAR_MODEL_BOUNDS, &bounds) == KI_STATUS_OK &&
        bounds.type == KI_TYPE_BOUNDS) {
      const KtFloat *b = bounds.value.f;  // x min, x max, y min, ...
      // The middle of the model's bounds, which point and distant lights look at. When the view
      // gives no bounds, the centre stays at the origin.
      centre = {{(b[0] + b[1]) * 0.5, (b[2] + b[3]) * 0.5, (b[4] + b[5]) * 0.5}};
    }
  }
  if (index == KI_SHADER_INDEX_POINT) {
    aim = centre;
  } else if (index == KI_SHADER_INDEX_SPOT) {
    aim = of_floats(to.value.f);
    KtData cone{};
    s = kv_sn_shader_entity_get_attrib(e, t->descriptor, KI_SHADER_INDEX_SPOT_CONE_ANGLE, kValue, 0, &cone);
    if (KI_FAILED(s)) return s;
    angle = cone.value.f32;
  } else {
    aim = centre;
    // A distant light matters by its direction, so the eye is shifted until the view passes
    // through the model's centre, and aim - eye still equals to - location. With location (0, 0,
    // 10), to at the origin and centre (5, 0, 0), the eye becomes (5, 0, 10).
    eye = eye + (centre - of_floats(to.value.f));
    projection = kParallel;
  }
  KtView made = KiViewCreate();
  if (!made) return KI_STATUS_NO_MEMORY;
  const KtData from = float_cell(KI_TYPE_POINT, eye), at = float_cell(KI_TYPE_POINT, aim);
  KiViewSetPinhole(made, from.value.f, at.value.f, up, projection, angle == 0 ? kDefaultAngle : angle);
  KtData record = kv_cell_pointer(KI_TYPE_GENERIC_PTR, made);
  // Once the variable is set the view belongs to the target; it is destroyed here only if the
  // target did not take it.
  if (KI_FAILED(kv_sn_entity_set_variable(target, KI_SESSION_VIEW_VAR_OWN_VIEW, &record))) KiViewDestroy(made);
  // A cone angle must be kept so that the picture shows what the spot light covers, so automatic
  // fitting is taken away. Without an angle the default is only a starting point, and fitting is
  // turned on.
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, angle == 0 ? kAddAutoFit : kRemoveAutoFit);
  kv_sn_entity_set_variable(target, kSessionViewFlags, &flags);
  // With no update flags the target is changed but not rendered, so the caller can request that
  // later.
  return update_flags ? KiEntityAction(target, kRenderRequest, update_flags) : KtStatus(KI_STATUS_OK);
}

// The reverse of sn_light_look_through: the eye and target of session_view's own view become the
// light's location and to point. The separate view argument serves only as the reference for the
// studio's orientation.
KtStatus sn_light_aim(KtEntity e, KtLightEntityData *t, KtEntity view, KtEntity session_view) noexcept {
  void *record = nullptr;
  const KtStatus s = read_pointer(session_view, KI_SESSION_VIEW_VAR_OWN_VIEW, &record);
  if (KI_FAILED(s)) return s;
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble angle = 0;
  const KtStatus pinhole = KiViewGetPinhole(static_cast<KtView>(record), from, to, up, &projection, &angle);
  if (KI_FAILED(pinhole)) return pinhole;
  // The pinhole is in world space and the arguments are in the light's own space, hence the
  // inverse. For a fixed light there is no transform, and map_cell leaves both points as they are.
  KtTransform inverse = sn_light_get_transform(e, t, view);
  if (inverse && KiTransformInvert(inverse) != KI_STATUS_OK) {
    KiTransformDestroy(inverse);
    inverse = nullptr;
  }
  KtData eye = kv_cell(KI_TYPE_POINT), target = kv_cell(KI_TYPE_POINT);
  std::copy(from, from + 3, eye.value.f);
  std::copy(to, to + 3, target.value.f);
  map_cell(&eye, inverse);
  map_cell(&target, inverse);
  if (inverse) KiTransformDestroy(inverse);
  auto put = [&](KtNat32 index, KtData value) {
    kv_sn_shader_entity_set_attrib(e, t->descriptor, index, kValue, kPinholeRights, &value);
  };
  switch (kv_sn_light_get_index(t)) {
    // A point light shines in every direction, so it takes the eye and ignores the target.
    case KI_SHADER_INDEX_POINT: put(KI_SHADER_INDEX_POINT_LOCATION, eye); break;
    case KI_SHADER_INDEX_SPOT:
      put(KI_SHADER_INDEX_SPOT_LOCATION, eye);
      put(KI_SHADER_INDEX_SPOT_TO, target);
      // The view's angle becomes the cone angle, so the light covers what the view showed.
      put(KI_SHADER_INDEX_SPOT_CONE_ANGLE, kv_cell_float(static_cast<KtFloat>(angle)));
      break;
    case KI_SHADER_INDEX_DISTANT:
      put(KI_SHADER_INDEX_DISTANT_LOCATION, eye);
      put(KI_SHADER_INDEX_DISTANT_TO, target);
      break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}
