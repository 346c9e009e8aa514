/*
** Work surfaces and axes of a mouse record: their settings by point and
** direction kinds (or explicit values), their resolution from the view,
** the selection and the current intersection when a manipulation starts,
** and the geometry the manipulations share: the ray through a pixel, a
** ray against a plane or a sphere, a step over a sphere.
**
** Kinds are numbers (points 0-9, directions 0-12); explicit values come as
** separate arguments, so no number is ever taken as an address.
**
** Runs inside the session manager's guard.
*/
#include <algorithm>
#include <cmath>

#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/geometry.h"
#include "ki/select.h"
#include "ki/view.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/mouse/mouse_geometry.h"
#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kRadiusGiven = 255;  // work-surface parameter: the radius stands as given
constexpr KtNat32 kRadiusByEntity = 1; // the distance from location to target
enum : KtNat32 { kImagePlane = 34, kNear = 20, kProjection = 11, kUp = 18, kVpn = 23 };
constexpr KtNat32 kVarLocation = KI_ENTITY_VAR_POSITION, kVarTarget = KI_ENTITY_VAR_TARGET,
                  kVarAxis = KI_ENTITY_VAR_UNIT_DIRECTION, kVarBounds = KI_PRIMITIVE_VAR_BOUNDS_SHORT;
constexpr KtDouble kTiny = 1e-5;

// Point kind in the low byte, direction kind in the next: point 2 with direction 7 packs to
// 0x0702. A kind must fit in 8 bits.
KtNat32 kinds_word(KtNat32 point, KtNat32 direction) noexcept { return (point & 0xFFu) | (direction & 0xFFu) << 8; }
KtNat32 point_kind(KtNat32 kinds) noexcept { return kinds & 0xFFu; }
KtNat32 direction_kind(KtNat32 kinds) noexcept { return kinds >> 8 & 0xFFu; }

// A kind in range, or the explicit kind when a value is given; KI_STATUS_BAD_ARGUMENT otherwise.
KtStatus take_kinds(KtNat32 point, const KtDouble *p, KtNat32 direction, const KtDouble *d, KtMouseGeometry *g) noexcept {
  if ((!p && point >= KV_SN_MOUSE_POINT_KINDS) || (!d && direction >= KV_SN_MOUSE_DIRECTION_KINDS))
    return KI_STATUS_BAD_ARGUMENT;
  if (p) point = KV_SN_MOUSE_POINT_GIVEN;
  if (d) direction = KV_SN_MOUSE_DIRECTION_GIVEN;
  // Values that were not given are stored as zero. They are placeholders until the kind is
  // resolved, while given values are read back from here by sn_mouse_make_axis.
  for (int i = 0; i < 3; ++i) {
    g->point[i] = p ? KtFloat(p[i]) : 0.0f;
    g->direction[i] = d ? KtFloat(d[i]) : 0.0f;
  }
  g->kinds = kinds_word(point, direction);
  return KI_STATUS_OK;
}

// The view is evaluated first, so that derived parameters are current when they are read. A vector
// can be held as floats or doubles, and the cell's type tells which; reading it as the wrong one
// would give garbage.
KtStatus view_vector(KtView view, KtNat32 kind, KtDouble out[3]) noexcept {
  KtData cell{};
  KtStatus s = KiViewEvaluate(view);
  if (KI_FAILED(s) || KI_FAILED(s = KiViewGetParameter(view, kind, &cell))) return s;
  if (!cell.value.ptr) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < 3; ++i)
    out[i] = cell.type == KI_TYPE_DOUBLE_PTR ? static_cast<const KtDouble *>(cell.value.ptr)[i]
                                             : static_cast<const KtFloat *>(cell.value.ptr)[i];
  return KI_STATUS_OK;
}

KtStatus entity_vector(KtMouseRecord *m, KtNat32 variable, KtDouble out[3]) noexcept {
  KtData cell{};
  const KtStatus s = sn_mouse_get_entity_var(m, variable, &cell);
  if (KI_FAILED(s)) return s;
  kv_sn_mouse_cell_vector(cell, out);
  return KI_STATUS_OK;
}

// The selection's bounds (x min, x max, y min, ...): the entity's, the
// primitive's, the union over the current list's (context kind 6).
KtStatus selection_bounds(KtMouseRecord *m, KtDouble box[6]) noexcept {
  KtFloat b[6]{};
  KtStatus s = KI_STATUS_BAD_ARGUMENT;
  if (m->selected_entity) {
    KtData cell{};
    s = sn_mouse_get_entity_var(m, kVarBounds, &cell);
    if (!KI_FAILED(s)) std::copy_n(cell.value.f, 6, b);  // bounds are held in the cell
  } else if (m->selected_primitive) {
    s = KiPrimitiveGetBounds(m->selected_primitive, b);
  } else if (m->context_kind == 6 && m->view_data && m->view_data->selection_in_use) {
    const auto list = static_cast<KtPrimRef>(m->view_data->selection_in_use);
    KtPrimRef n = list;
    bool first = true;
    // Ends at a null link as well as on coming back to the start, so a ring and an open chain both
    // work.
    do {
      KtFloat one[6];
      if (n->primitive && KiPrimitiveGetBounds(n->primitive, one) == KI_STATUS_OK) {
        // Even places are minima and odd ones maxima: x ranges of 0 to 2 and 1 to 5 join to 0 to
        // 5. The first box is copied whole, because the zeros in b would otherwise count as a box
        // at the origin.
        for (int i = 0; i < 6; ++i)
          b[i] = first ? one[i] : (i % 2 ? std::fmax(b[i], one[i]) : std::fmin(b[i], one[i]));
        first = false;
      }
      n = n->next;
    } while (n && n != list);
    s = first ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
  }
  if (KI_FAILED(s)) return s;
  for (int i = 0; i < 6; ++i) box[i] = b[i];
  return KI_STATUS_OK;
}

// Takes the middle of the image at the given screen depth back to the world. Point kinds 3 and 5
// use depths 0 and 1, and kind 4 the midpoint between the two world points.
KtStatus screen_point(KtView view, KtDouble z, KtDouble out[3]) noexcept {
  const KtHPoint screen = {0.5f, 0.5f, KtFloat(z), 1.0f};
  KtPoint world;
  const KtStatus s = KvViewProjectScreenToWorld(view, screen, world);
  for (int i = 0; i < 3; ++i) out[i] = world[i];
  return s;
}

// 2: the entity's axis runs along the line of sight; 1: across it; 3: no axis; 0: no view.
KtNat32 auto_test(KtMouseRecord *m, KtDouble axis[3], KtDouble vpn[3]) noexcept {
  if (KI_FAILED(view_vector(m->view, kVpn, vpn))) return 0;
  if (KI_FAILED(entity_vector(m, kVarAxis, axis))) return 3;
  kv_sn_mouse_normalise(axis);
  kv_sn_mouse_normalise(vpn);
  // The clamp keeps rounding from pushing the dot product past 1, where acos gives no number. An
  // axis at 30 or 150 degrees to the view normal gives 2, one at 90 degrees gives 1.
  const KtDouble a = std::acos(std::fmax(-1.0, std::fmin(1.0, kv_sn_mouse_dot(axis, vpn))));
  return a < M_PI / 4 || a > 3 * M_PI / 4 ? 2 : 1;
}

// Gives the direction across e that lies in the plane of e and v, turned against v: for e = (0, 0,
// 1) and v = (1, 0, 0) it is (-1, 0, 0). It has the length of e, and it fails when the two are
// nearly parallel, as no plane is defined then.
KtStatus view_aligned(const KtDouble e[3], const KtDouble v[3], KtDouble out[3]) noexcept {
  KtDouble n[3];
  kv_sn_mouse_cross(v, e, n);
  if (kv_sn_mouse_length(n) < kTiny) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_mouse_normalise(n);
  kv_sn_mouse_cross(n, e, out);
  return KI_STATUS_OK;
}

// Returns 0, 1 or 2 for x, y or z. For extents of 4, 1 and 4 the smallest is y and the largest x,
// since on a tie the lower axis stays.
KtNat32 extreme_axis(const KtDouble box[6], bool largest) noexcept {
  KtNat32 best = 0;
  for (KtNat32 i = 1; i < 3; ++i) {
    const KtDouble e = box[2 * i + 1] - box[2 * i], b = box[2 * best + 1] - box[2 * best];
    if (largest ? e > b : e < b) best = i;
  }
  return best;
}

}  // namespace

// A value of zero or more is the radius itself. A negative one carries a parameter instead: -1
// becomes kRadiusByEntity, and the radius is worked out when the surface is created.
KtStatus kv_sn_mouse_set_work_surface(KtMouseRecord *m, KtNat32 type, KtNat32 point, const KtDouble *p,
                                      KtNat32 direction, const KtDouble *d, KtDouble value) noexcept {
  if (!m || type > KV_SN_SURFACE_SPHERE) return KI_STATUS_BAD_ARGUMENT;
  KtMouseGeometry g{};
  if (KtStatus s = take_kinds(point, p, direction, d, &g); KI_FAILED(s)) return s;
  KtNat32 parameter = kRadiusGiven;
  KtFloat radius = KtFloat(value);
  if (value < 0) {
    parameter = KtNat32(-value) & 0xFFu;
    if (parameter != kRadiusGiven) radius = 0;
  }
  m->work_surface.geometry = g;
  m->work_surface.type_parameter = type | parameter << 8;
  m->work_surface.radius = radius;
  m->state_flags &= ~KV_SN_MOUSE_SURFACE_VALID;
  // Only a surface with point, direction and radius all given is usable at once. One that relies
  // on a kind becomes valid in sn_mouse_create_work_surface.
  if (p && d && value >= 0) m->state_flags |= KV_SN_MOUSE_SURFACE_VALID;
  return KI_STATUS_OK;
}

KtStatus kv_sn_mouse_set_axis(KtMouseRecord *m, KtNat32 point, const KtDouble *p, KtNat32 direction,
                              const KtDouble *d) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  KtMouseGeometry g{};
  if (KtStatus s = take_kinds(point, p, direction, d, &g); KI_FAILED(s)) return s;
  m->axis = g;
  m->state_flags &= ~KV_SN_MOUSE_AXIS_VALID;
  if (p && d) m->state_flags |= KV_SN_MOUSE_AXIS_VALID;
  return KI_STATUS_OK;
}

// Turns the kinds in g into a world point and direction. Both are built in locals and written at
// the end, so a failure leaves g as it was. The direction is not normalised here, so its length
// depends on the source.
KtStatus sn_mouse_make_axis(KtMouseRecord *m, KtMouseGeometry *g) noexcept {
  const KtNat32 pk = point_kind(g->kinds), dk = direction_kind(g->kinds);
  // Point kind 9 and direction kind 12 read the current intersection. This check is what lets
  // those cases below use the pointer without a test.
  if (!m->intersection && (pk == 9 || dk == 12)) return KI_STATUS_FAIL;
  KtDouble box[6]{}, point[3]{}, dir[3]{}, a[3], b[3];
  bool have_box = false;
  // Point kind 2 and direction kinds 5 and 6 share one bounds query: the result is kept after the
  // first success, as a current list may hold many primitives to go through.
  auto bounds = [&]() noexcept -> KtStatus {
    if (have_box) return KI_STATUS_OK;
    const KtStatus s = selection_bounds(m, box);
    have_box = !KI_FAILED(s);
    return s;
  };
  KtStatus s = KI_STATUS_OK;
  switch (pk) {
    case 1: break;
    case 2:
      if (KI_FAILED(s = bounds())) return s;
      for (int i = 0; i < 3; ++i) point[i] = (box[2 * i] + box[2 * i + 1]) / 2;
      break;
    case 3: s = screen_point(m->view, 0, point); break;
    case 5: s = screen_point(m->view, 1, point); break;
    case 4:
      if (KI_FAILED(s = screen_point(m->view, 0, a)) || KI_FAILED(s = screen_point(m->view, 1, b))) return s;
      for (int i = 0; i < 3; ++i) point[i] = (a[i] + b[i]) / 2;
      break;
    case 6: s = entity_vector(m, kVarLocation, point); break;
    case 7: s = entity_vector(m, kVarTarget, point); break;
    // The axis and view normal from the test are not needed here. The target is chosen only when
    // the axis runs along the line of sight; otherwise, and also without an axis or a view, the
    // location is.
    case 8: s = entity_vector(m, auto_test(m, a, b) == 2 ? kVarTarget : kVarLocation, point); break;
    case 9:
      for (int i = 0; i < 3; ++i) point[i] = m->intersection->point[i];
      break;
    case KV_SN_MOUSE_POINT_GIVEN:
      for (int i = 0; i < 3; ++i) point[i] = g->point[i];
      break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  if (KI_FAILED(s)) return s;
  switch (dk) {
    case 1: case 2: case 3: dir[dk - 1] = 1; break;
    case 4:
      if (KI_FAILED(s = view_vector(m->view, kVpn, dir))) return s;
      // At point kind 5, the far screen depth, the view normal is turned round, so that surfaces
      // placed at the two depths face opposite ways.
      if (pk == 5) kv_sn_mouse_scale(dir, -1);
      break;
    case 5: case 6:
      if (KI_FAILED(s = bounds())) return s;
      dir[extreme_axis(box, dk == 6)] = 1;
      break;
    case 7: s = view_vector(m->view, kUp, dir); break;
    case 8: s = entity_vector(m, kVarAxis, dir); break;
    case 9:
      if (KI_FAILED(s = entity_vector(m, kVarAxis, a)) || KI_FAILED(s = view_vector(m->view, kVpn, b))) return s;
      s = view_aligned(a, b, dir);
      break;
    case 10:
      // The test leaves a and b normalised, and the cases depend on its answer: a is filled only
      // for 1 and 2. With no axis the view normal serves instead, and without a view there is
      // nothing to go by.
      switch (auto_test(m, a, b)) {
        case 1: s = view_aligned(a, b, dir); break;
        case 2: for (int i = 0; i < 3; ++i) dir[i] = a[i]; break;
        case 3: s = view_vector(m->view, kVpn, dir); break;
        default: return KI_STATUS_BAD_ARGUMENT;
      }
      break;
    case 11: {
      KtDouble up[3];
      if (KI_FAILED(s = view_vector(m->view, kUp, up))) return s;
      const int order[3] = {1, 0, 2};
      int best = 1;
      // Finds the world axis with the greatest component of the up vector. Only a strictly greater
      // one displaces y, the starting choice, so y wins ties: (0.7, 0.7, 0) gives y and (0, 0, 1)
      // gives z.
      for (int i : order) if (up[i] > up[best]) best = i;
      dir[best] = 1;
      break;
    }
    case 12:
      for (int i = 0; i < 3; ++i) dir[i] = m->intersection->normal[i];
      break;
    case KV_SN_MOUSE_DIRECTION_GIVEN:
      for (int i = 0; i < 3; ++i) dir[i] = g->direction[i];
      break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  if (KI_FAILED(s)) return s;
  for (int i = 0; i < 3; ++i) g->point[i] = KtFloat(point[i]), g->direction[i] = KtFloat(dir[i]);
  return KI_STATUS_OK;
}

// The valid flag is lowered before anything can fail, so a surface that cannot be resolved this
// time is not taken for the one from the last start.
KtStatus sn_mouse_create_work_surface(KtMouseRecord *m) noexcept {
  auto &w = m->work_surface;
  m->state_flags &= ~KV_SN_MOUSE_SURFACE_VALID;
  if (!w.type_parameter) return KI_STATUS_BAD_ARGUMENT;
  KtMouseGeometry g = w.geometry;
  if (KtStatus s = sn_mouse_make_axis(m, &g); KI_FAILED(s)) return s;
  if ((w.type_parameter & 0xFFu) == KV_SN_SURFACE_SPHERE) {
    const KtNat32 parameter = w.type_parameter >> 8 & 0xFFu;
    if (parameter == kRadiusByEntity) {
      KtDouble l[3], t[3];
      if (KtStatus s = entity_vector(m, kVarLocation, l); KI_FAILED(s)) return s;
      if (KtStatus s = entity_vector(m, kVarTarget, t); KI_FAILED(s)) return s;
      const KtDouble d[3] = {l[0] - t[0], l[1] - t[1], l[2] - t[2]};
      // With the location at (0, 3, 0) and the target at (0, 0, 4) the radius is 5. When the two
      // nearly coincide there is no sphere to move on, and the call fails.
      const KtDouble r = kv_sn_mouse_length(d);
      if (r < kTiny) return KI_STATUS_BAD_ARGUMENT;
      w.radius = KtFloat(r);
    } else if (parameter != kRadiusGiven) {
      return KI_STATUS_BAD_ARGUMENT;
    }
  }
  // The resolved values stand until the next start; the kinds stay as set.
  const KtNat32 kinds = w.geometry.kinds;
  // Keeping the kinds lets the next call resolve them afresh. For given values this changes
  // nothing, since they resolve to themselves.
  w.geometry = g;
  w.geometry.kinds = kinds;
  m->state_flags |= KV_SN_MOUSE_SURFACE_VALID;
  return KI_STATUS_OK;
}

// Works on a copy and takes over only the two vectors, so the axis keeps its kinds and can be
// resolved again. On failure the record, its valid flag included, stays as it was.
KtStatus sn_mouse_resolve_axis(KtMouseRecord *m) noexcept {
  KtMouseGeometry g = m->axis;
  if (KtStatus s = sn_mouse_make_axis(m, &g); KI_FAILED(s)) return s;
  std::copy(g.point, g.point + 3, m->axis.point);
  std::copy(g.direction, g.direction + 3, m->axis.direction);
  m->state_flags |= KV_SN_MOUSE_AXIS_VALID;
  return KI_STATUS_OK;
}

// ---- shared geometry ----

KtStatus sn_mouse_pixel_ray(KtView view, KtDouble x, KtDouble y, KtDouble origin[3], KtDouble direction[3]) noexcept {
  // The half moves the position from the pixel's corner to its centre: pixel 10 is sampled at
  // 10.5.
  const KtFloat position[2] = {KtFloat(x + 0.5), KtFloat(y + 0.5)};
  KtPoint o;
  KtVector d;
  KtStatus s = KvViewProjectImageToWorld(view, position, o, d);
  if (KI_FAILED(s)) return s;
  KtDouble n[3], distance = 0;
  KtData cell{};
  if (KI_FAILED(s = view_vector(view, kVpn, n)) || KI_FAILED(s = KiViewGetParameter(view, kProjection, &cell)))
    return s;
  // The near distance applies to a perspective view and the image plane's distance to the others.
  // The projection is compared only after its pointer is known not to be null.
  const bool perspective = cell.value.ptr && *static_cast<const KtInt32 *>(cell.value.ptr) == 2;
  if (KI_FAILED(s = KiViewGetParameter(view, perspective ? kNear : kImagePlane, &cell)) || !cell.value.ptr)
    return KI_FAILED(s) ? s : KI_STATUS_BAD_ARGUMENT;
  distance = cell.type == KI_TYPE_DOUBLE_PTR ? *static_cast<const KtDouble *>(cell.value.ptr)
                                             : *static_cast<const KtFloat *>(cell.value.ptr);
  for (int i = 0; i < 3; ++i) origin[i] = o[i], direction[i] = d[i];
  kv_sn_mouse_normalise(n);
  const KtDouble dn = kv_sn_mouse_dot(direction, n);
  // Moves the origin along the ray until its offset measured along the view normal equals
  // distance: with a distance of 2 and dn = 0.5 it moves by 4 times the direction. A ray almost
  // across the normal would divide by nearly zero and keeps its origin.
  if (std::fabs(dn) > 1e-12)
    for (int i = 0; i < 3; ++i) origin[i] += direction[i] * (distance / dn);
  return KI_STATUS_OK;
}

// The result t counts in lengths of d and is negative for a plane behind the origin, which the
// caller has to sort out. From (0, 0, 5) along (0, 0, -1) to the plane z = 0 it is 5. A ray
// parallel to the plane fails.
KtStatus sn_mouse_ray_plane(const KtDouble o[3], const KtDouble d[3], const KtFloat p0[3], const KtFloat n[3],
                            KtDouble *t) noexcept {
  const KtDouble nd[3] = {n[0], n[1], n[2]}, dn = kv_sn_mouse_dot(d, nd);
  if (std::fabs(dn) <= kTiny) return KI_STATUS_FAIL;
  const KtDouble w[3] = {p0[0] - o[0], p0[1] - o[1], p0[2] - o[2]};
  *t = kv_sn_mouse_dot(w, nd) / dn;
  return KI_STATUS_OK;
}

KtStatus sn_mouse_ray_sphere(const KtDouble o[3], const KtDouble d[3], const KtFloat c[3], KtDouble r,
                             KtDouble *t) noexcept {
  const KtDouble oc[3] = {o[0] - c[0], o[1] - c[1], o[2] - c[2]};
  const KtDouble b = -kv_sn_mouse_dot(oc, d), cc = kv_sn_mouse_dot(oc, oc) - r * r, dd = kv_sn_mouse_dot(d, d);
  if (dd == 0.0) return KI_STATUS_FAIL;
  // From (0, 0, 5) along (0, 0, -1) to a unit sphere at the origin, b = 5 and cc = 24, so disc = 1
  // and t = 4. A ray starting at the centre has b = 0 and cc = -1, and takes the far root, t = 1.
  const KtDouble disc = b * b - dd * cc;
  // Near zero the ray counts as touching, and a slightly negative value from rounding must not
  // reach the square root. This is why the test stands before the one for a miss.
  if (std::fabs(disc) < kTiny) *t = b / dd;
  else if (disc < 0) return KI_STATUS_FAIL;
  else *t = (cc > 0 ? b - std::sqrt(disc) : b + std::sqrt(disc)) / dd;
  return KI_STATUS_OK;
}

// Turns the point about the centre by du round the north axis and by dv towards or away from it.
// North has to be a unit vector, as its dot product with the offset is divided by r alone to get a
// cosine.
void sn_mouse_sphere_move(const KtFloat centre[3], const KtFloat north[3], KtDouble r, const KtDouble point[3],
                          KtDouble du, KtDouble dv, KtDouble out[3]) noexcept {
  const KtDouble n[3] = {north[0], north[1], north[2]};
  const KtDouble d[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const KtDouble c = r > 0 ? std::fmax(-1.0, std::fmin(1.0, kv_sn_mouse_dot(n, d) / r)) : 1.0;
  // One unit of dv is a quarter turn: from the equator, dv = 1 brings theta from a right angle to
  // 0, the north pole. The limits stop the point at a pole instead of letting it run over to the
  // other side.
  const KtDouble theta = std::fmax(0.0, std::fmin(M_PI, std::acos(c) + dv * (-M_PI / 2)));
  const KtDouble phi = -du * M_PI;
  KtDouble e1[3], e2[3];
  kv_sn_mouse_cross(n, d, e1);
  if (kv_sn_mouse_length(e1) < kTiny) {
    // On the north axis: any direction across it serves.
    if (n[1] < n[2]) e1[0] = n[2], e1[1] = 0, e1[2] = -n[0];
    else e1[0] = 0, e1[1] = -n[2], e1[2] = n[1];
  }
  kv_sn_mouse_normalise(e1);
  // e2 is the part of the offset that lies across north, so phi = 0 keeps the point on its own
  // meridian, and a step with du and dv both zero gives the same point back.
  kv_sn_mouse_cross(e1, n, e2);
  for (int i = 0; i < 3; ++i)
    out[i] = centre[i] + r * std::sin(theta) * (std::cos(phi) * e2[i] + std::sin(phi) * e1[i]) + r * std::cos(theta) * n[i];
}
