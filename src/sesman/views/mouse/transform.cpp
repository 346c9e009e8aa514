/*
** The manipulation actions of the mouse table: scale (14), translate (15),
** rotate (16) and move entity (21). A starting step resolves what is moved
** (for a selected entity, its point nearest the pointer) and the work
** surface and axis; motion steps apply a transform to the selected entity,
** the selected primitive or (context kind 6) every primitive of the view's
** current list, or move a point of the entity: snapped onto the geometry
** under the pointer, along the axis or over the work surface, as the view's
** default pick flags say. In context kind 1 the start places the selected
** entity under the pointer and into the session.
**
** The selected entity's variables are read and written with its session
** view as the current view context, so that points placed through a light
** studio's fit to the model are where the view shows them. Moved
** primitives are reported to the real-time renderer and the scene graph
** when those are bound.
**
** A start never destroys a scene entity: in context kinds 2 and 3 a
** temporary reference that a pick made is given back and the selection
** cleared.
**
** Runs inside an event of the mouse module.
*/
#include <algorithm>
#include <cmath>

#include "ki/control.h"
#include "ki/entity_core.h"
#include "ki/select.h"
#include "ki/sesman_utilities.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/opengl_ids.h"
#include "ki/traversable_ids.h"
#include "ki/transform_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/mouse/mouse_geometry.h"
#include "sesman/views/primitive_views.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kVarTransform = 0x804Bu;   // an entity's transform
constexpr KtNat32 kWholeList = 6;             // context kind: the view's current list
constexpr KtNat32 kPlaceNew = 1;              // context kind: place a new entity
constexpr KtNat32 kFreshPick = 4;             // context kind: a new pick at every start
constexpr KtNat32 kDestroyReference = 0x40000001u;
constexpr KtDouble kTiny = 1e-5;
constexpr KtNat32 kPlacePick = 0x810006u;        // the work surface and the geometry, with notification
constexpr KtDouble kDirectionLength = 0.4;       // model units of a placed entity's direction
constexpr KtNat32 kSessionStudio = 0xC08806u;    // the session's light studio
constexpr KtNat32 kStudioFlags = 0x60C001u, kStudioOpen = 0x40000010u;
constexpr KtNat32 kPlaceFlags = 0x30000u;
constexpr KtNat32 kControlFirst = 0x8080u, kControlLast = 0x8084u;  // an area light's control points
constexpr KtNat32 kAreaLightIndex = 122, kAreaArgument = 128, kAreaAttribute = 0x170002u;
constexpr KtDouble kAreaMost = 179;
constexpr KtNat32 kBeingUpdated = 0x1u;          // busy: the view's update is open
constexpr KtNat32 kProbeUpdate = 0x20000000u;    // a picking update
constexpr KtNat32 kEntityPick = 0x400006u;       // an entity under the pointer, with notification
constexpr KtNat32 kPickedEntity = 2, kGeometryHit = 1;
constexpr KtNat32 kTransformChanged = 4;         // what the renderer and the scene graph are told
// Move-entity modes in the view's default pick flags.
constexpr KtNat32 kSnap = 0x400000u, kOverSurface = 0x800000u, kOffset = 0x1000000u,
                  kMoveModes = kSnap | kOverSurface | kOffset, kProbePicks = 0x180000u, kSnapPick = 0x10006u;

bool selected(const KtMouseRecord *m) noexcept {
  return m->selected_entity || m->selected_primitive || m->context_kind == kWholeList;
}

// A point or vector variable of the selected entity, in doubles.
KtStatus entity_point(KtMouseRecord *m, KtNat32 variable, KtDouble out[3]) noexcept {
  KtData cell{};
  const KtStatus s = sn_mouse_get_entity_var(m, variable, &cell);
  if (!KI_FAILED(s)) kv_sn_mouse_cell_vector(cell, out);
  return s;
}

// Directions are vectors, everything else points; both in doubles.
KtStatus set_entity_point(KtMouseRecord *m, KtNat32 variable, const KtDouble p[3]) noexcept {
  const bool vector = variable == KI_ENTITY_VAR_DIRECTION || variable == KI_ENTITY_VAR_UNIT_DIRECTION;
  KtData cell = kv_cell(vector ? KI_TYPE_DOUBLE_VECTOR : KI_TYPE_DOUBLE_POINT);
  for (int i = 0; i < 3; ++i) cell.value.d[i] = p[i];
  return sn_mouse_set_entity_var(m, variable, &cell);
}

// The world movement of the pointer at the depth of the axis point, and m.
KtStatus pointer_movement(const KtMouseRecord *m, KtInt32 dx, KtInt32 dy, KtDouble w[3], KtDouble *len) noexcept {
  KtHPoint s;
  const KtPoint at = {m->axis.point[0], m->axis.point[1], m->axis.point[2]};
  KtStatus st = KvViewProjectWorldToScreen(m->view, at, s);
  if (KI_FAILED(st)) return st;
  KtDouble z = 0.5;
  if (s[3] >= kTiny && s[2] / s[3] >= 0 && s[2] / s[3] <= 1) z = s[2] / s[3];
  const KtDouble W = m->view_data->effective_width, H = m->view_data->effective_height;
  auto world = [&](KtDouble x, KtDouble y, KtDouble out[3]) noexcept {
    const KtHPoint h = {KtFloat(x / W), KtFloat(y / H), KtFloat(z), 1.0f};
    KtPoint p;
    const KtStatus r = KvViewProjectScreenToWorld(m->view, h, p);
    for (int i = 0; i < 3; ++i) out[i] = p[i];
    return r;
  };
  KtDouble a[3], b[3];
  if (KI_FAILED(st = world(m->current[0] - dx, m->current[1] - dy, a)) || KI_FAILED(st = world(m->current[0], m->current[1], b)))
    return st;
  for (int i = 0; i < 3; ++i) w[i] = b[i] - a[i];
  const KtDouble u = dx * m->pixel_scales[0], v = dy * m->pixel_scales[1];
  *len = std::sqrt(u * u + v * v);
  return KI_STATUS_OK;
}

// The axis offset of a step: the axis direction scaled by the model's size along it.
KtStatus axis_offset(const KtMouseRecord *m, KtInt32 dx, KtInt32 dy, KtDouble out[3]) noexcept {
  if (!(m->state_flags & KV_SN_MOUSE_AXIS_VALID)) return KI_STATUS_BAD_ARGUMENT;
  KtDouble w[3], len = 0;
  if (KtStatus s = pointer_movement(m, dx, dy, w, &len); KI_FAILED(s)) return s;
  const KtFloat *b = m->view_data->bounds;
  const KtDouble a[3] = {m->axis.direction[0], m->axis.direction[1], m->axis.direction[2]};
  const KtDouble e[3] = {KtDouble(b[1]) - b[0], KtDouble(b[3]) - b[2], KtDouble(b[5]) - b[4]};
  KtDouble k = std::fabs(kv_sn_mouse_dot(a, e)) * len;
  if (kv_sn_mouse_dot(a, w) < 0) k = -k;
  for (int i = 0; i < 3; ++i) out[i] = a[i] * k;
  return KI_STATUS_OK;
}

// A new transform made by build, then applied.
template <class Build>
KtStatus apply_built(KtMouseRecord *m, Build build) noexcept {
  KtTransform t = KiTransformCreate();
  if (!t) return KI_STATUS_NO_MEMORY;
  if (const KtStatus s = build(t); KI_FAILED(s)) {
    KiTransformDestroy(t);
    return s;
  }
  return sn_mouse_transform(m, t);
}

// The work surface is a sphere through the entity's location about its target.
bool sized_by_entity(const KtMouseRecord *m) noexcept {
  return m->work_surface.type_parameter == (KV_SN_SURFACE_SPHERE | 1u << 8);
}

void clear_selection(KtMouseRecord *m) noexcept {
  if (m->mouse_entity) kv_sn_entity_destroy(m->mouse_entity, kDestroyReference);
  m->mouse_entity = nullptr;
  m->selected_entity = nullptr;
  m->selected_primitive = nullptr;
  m->handle = 0;
}

// A new entity placed under the pointer: on what the pick hits, else half
// way along the pointer ray between the clipping planes, facing the model's
// centre; its direction from the hit's normal.
void place_new(KtMouseRecord *m) noexcept {
  KtDouble hit[3], normal[3];
  bool skip = false;
  if (kv_sn_mouse_pick_point(m, kPlacePick, hit) == KI_STATUS_OK && m->intersection) {
    set_entity_point(m, KI_ENTITY_VAR_POSITION, hit);
    for (int i = 0; i < 3; ++i) normal[i] = m->intersection->normal[i];
  } else {
    const KtDouble W = m->view_data->effective_width, H = m->view_data->effective_height;
    KtDouble ends[2][3];
    for (int k = 0; k < 2; ++k) {
      const KtHPoint h = {KtFloat((m->current[0] + 0.5) / W), KtFloat((m->current[1] + 0.5) / H), KtFloat(k), 1.0f};
      KtPoint w;
      if (KI_FAILED(KvViewProjectScreenToWorld(m->view, h, w))) return;
      for (int i = 0; i < 3; ++i) ends[k][i] = w[i];
    }
    const KtFloat *b = m->view_data->bounds;
    const KtDouble centre[3] = {(KtDouble(b[0]) + b[1]) / 2, (KtDouble(b[2]) + b[3]) / 2, (KtDouble(b[4]) + b[5]) / 2};
    KtDouble ray[3];
    for (int i = 0; i < 3; ++i) hit[i] = (ends[0][i] + ends[1][i]) / 2, ray[i] = ends[1][i] - ends[0][i];
    set_entity_point(m, KI_ENTITY_VAR_POSITION, hit);
    if ((m->work_surface.type_parameter & 0xFFu) == KV_SN_SURFACE_SPHERE)
      skip = !KI_FAILED(set_entity_point(m, KI_ENTITY_VAR_TARGET, centre));
    for (int i = 0; i < 3; ++i) normal[i] = centre[i] - hit[i];
    if (kv_sn_mouse_length(normal) < kTiny) std::copy(ray, ray + 3, normal);
    kv_sn_mouse_normalise(normal);
    kv_sn_mouse_release_intersection(m);
    if (auto create = reinterpret_cast<KtIntersection *(*)() noexcept>(KiCallBackGet(KI_CALL_BACK_SELECT_INTERSECTION_CREATE)))
      if ((m->intersection = create())) {
        for (int i = 0; i < 3; ++i) m->intersection->point[i] = hit[i], m->intersection->normal[i] = KtFloat(normal[i]);
        const KtDouble d[3] = {hit[0] - ends[0][0], hit[1] - ends[0][1], hit[2] - ends[0][2]};
        m->intersection->distance = kv_sn_mouse_length(d) / std::fmax(kv_sn_mouse_length(ray), kTiny);
      }
  }
  if (!skip) {
    KtDouble direction[3];
    const KtDouble length = kv_sn_utils_get_linear_scale(kDirectionLength, m->view_data->entity);
    for (int i = 0; i < 3; ++i) direction[i] = normal[i] * length;
    if (KI_FAILED(set_entity_point(m, KI_ENTITY_VAR_DIRECTION, direction))) {
      set_entity_point(m, KI_ENTITY_VAR_UNIT_DIRECTION, normal);
    } else if (!sized_by_entity(m)) {
      KtDouble target[3];
      if (!KI_FAILED(entity_point(m, KI_ENTITY_VAR_TARGET, target))) m->handle = KI_ENTITY_VAR_TARGET;
    }
  }
  // Into the session: a light into the session's light studio, for the time of the exchange open to it.
  KtEntity session = m->view_data->session;
  if (!session) return;
  KtData cell{};
  KtEntity parent = session;
  if (kv_sn_entity_is_type(m->selected_entity, KI_ENTITY_TYPE_LIGHT) &&
      !KI_FAILED(kv_sn_entity_get_variable(session, kSessionStudio, &cell)) && cell.value.ptr)
    parent = static_cast<KtEntity>(cell.value.ptr);
  KtData flags{};
  const bool studio = parent != session && !KI_FAILED(kv_sn_entity_get_variable(parent, kStudioFlags, &flags));
  if (studio) {
    KtData open = kv_cell_word(KI_TYPE_BITFIELD, kStudioOpen);
    kv_sn_entity_set_variable(parent, kStudioFlags, &open);
  }
  kv_sn_entity_exchange(m->selected_entity, parent, nullptr, kPlaceFlags);
  if (studio) kv_sn_entity_set_variable(parent, kStudioFlags, &flags);
}

// The common head of the four actions: 1 when the step goes on.
KtStatus head(KtMouseRecord **out, KtNat32 flags, bool *go) noexcept {
  *go = false;
  KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  *out = m;
  if (flags & KV_SN_MOUSE_BEGIN) {
    const KtStatus s = sn_mouse_init_selection(m);
    return selected(m) ? s : KI_STATUS_BAD_ARGUMENT;
  }
  if (!selected(m)) return KI_STATUS_BAD_ARGUMENT;
  *go = (flags & KV_SN_MOUSE_MOTION) != 0;
  return KI_STATUS_OK;
}

bool is_area_light(const KtMouseRecord *m) noexcept {
  KtData index{};
  return !KI_FAILED(kv_sn_entity_get_variable(m->selected_entity, KI_ENTITY_VAR_SHADER_INDEX, &index)) &&
         (index.value.n32 & 0xFFFFu) == kAreaLightIndex;
}

// A control point of an area light: its argument 128 follows the pointer's
// hit on the work surface, measured along the point's offset from the target.
KtStatus area_light_step(KtMouseRecord *m) noexcept {
  KtMouseModuleData *md = kv_sn_mouse_module();
  auto &a = md->area_light;
  KtDouble target[3], point[3];
  KtStatus s = entity_point(m, KI_ENTITY_VAR_TARGET, target);
  if (KI_FAILED(s)) return s;
  if (a.first_move) {
    if (KI_FAILED(s = entity_point(m, m->handle, point))) return s;
    for (int i = 0; i < 3; ++i) a.offset[i] = KtFloat(point[i] - target[i]);
    KtData factor{};
    if (KI_FAILED(s = kv_sn_entity_action_call(m->selected_entity, KI_ENTITY_ACTION_ARGUMENT_GET, kAreaArgument,
                                                kAreaAttribute, &factor)))
      return s;
    a.factor = factor.type == KI_TYPE_DOUBLE ? KtFloat(factor.value.f64) : factor.value.f32;
    a.first_move = 0;
  }
  KtDouble o[3], d[3], t = 0;
  if (KI_FAILED(s = sn_mouse_pixel_ray(m->view, m->current[0], m->current[1], o, d))) return s;
  const auto &w = m->work_surface;
  s = (w.type_parameter & 0xFFu) == KV_SN_SURFACE_SPHERE
          ? sn_mouse_ray_sphere(o, d, w.geometry.point, w.radius, &t)
          : sn_mouse_ray_plane(o, d, w.geometry.point, w.geometry.direction, &t);
  if (KI_FAILED(s)) return s;
  const KtDouble hit[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
  KtData value = kv_cell_float(KtFloat(sn_mouse_area_light_value(hit, target, a.offset, a.factor)));
  return kv_sn_entity_action_call(m->selected_entity, KI_ENTITY_ACTION_ARGUMENT_SET, kAreaArgument, &value);
}

}  // namespace

// ---- the selected entity's variables ----

namespace {
// The session view as the current view context for one access; nothing
// when the view is being updated already (its update is the context).
template <class Access>
KtStatus in_view_context(KtMouseRecord *m, Access access) noexcept {
  if (!m || !m->selected_entity) return KI_STATUS_BAD_ARGUMENT;
  KtSessionViewData *v = m->view_data;
  if (!v || (v->busy & kBeingUpdated)) return access(m->selected_entity);
  KvSnViewUpdate context(v, 0);
  const KtStatus s = access(m->selected_entity);
  context.restore();
  return s;
}
}  // namespace

KtStatus sn_mouse_get_entity_var(KtMouseRecord *m, KtNat32 variable, KtData *value) noexcept {
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  return in_view_context(m, [&](KtEntity e) noexcept { return kv_sn_entity_get_variable(e, variable, value); });
}

KtStatus sn_mouse_set_entity_var(KtMouseRecord *m, KtNat32 variable, const KtData *value) noexcept {
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  KtData copy = *value;  // the setter may rewrite its cell
  return in_view_context(m, [&](KtEntity e) noexcept { return kv_sn_entity_set_variable(e, variable, &copy); });
}

// ---- applying transforms ----

KtStatus sn_mouse_transform_prim(KtMouseRecord *m, KtPrim p, KtTransform t) noexcept {
  if (!p || !t) return KI_STATUS_BAD_ARGUMENT;
  // A group holds a transform of its own only while the transforms module lets it.
  KtData allowed{};
  const bool lift = KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_GROUP &&
                    KiControlGet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &allowed) == KI_STATUS_OK && !allowed.value.boolean;
  if (lift) {
    KtData on = kv_cell_boolean(1);
    KiControlSet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &on);
  }
  KtStatus s;
  if (KtTransform old = KiPrimitiveGetTransform(p)) {
    KtTransform copy = KiTransformCopy(old);
    s = copy ? KiTransformConcatenate(copy, t) : KtStatus(KI_STATUS_NO_MEMORY);  // the old one first, then t
    if (!KI_FAILED(s)) s = KiPrimitiveSetTransform(p, copy);
    if (copy) KiTransformDestroy(copy);
  } else {
    s = KiPrimitiveSetTransform(p, t);
  }
  if (lift) {
    KtData off = kv_cell_boolean(0);
    KiControlSet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &off);
  }
  if (KI_FAILED(s)) return s;
  // The real-time renderer and the scene graph keep their own copies of the primitive.
  using Invalidate = KtStatus (*)(KtPrim, KtNat32) noexcept;
  if (KiCallBackGet(KI_CALL_BACK_OPENGL_INITIALISE))
    if (auto invalidate = reinterpret_cast<Invalidate>(KiCallBackGet(KI_CALL_BACK_OPENGL_PRIMITIVE_INVALIDATE)))
      s |= invalidate(p, kTransformChanged);
  if (m && m->view_data && m->view_data->entity && KiCallBackGet(KI_CALL_BACK_TRAVERSABLE_CREATE)) {
    KtPrimRef one = KiPrimitiveReferenceCreate(p);
    if (!one) return KI_STATUS_NO_MEMORY;
    s |= kv_sn_session_view_update_traversable(m->view_data->entity, kTransformChanged, one);
    KiPrimitiveReferenceDestroy(one, 0);
  }
  return s;
}

KtStatus sn_mouse_transform(KtMouseRecord *m, KtTransform t) noexcept {
  if (!t) return KI_STATUS_NO_MEMORY;
  if (!m) {
    KiTransformDestroy(t);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus s = KI_STATUS_OK;
  if (m->selected_entity) {
    // t first, then the entity's own transform.
    KtData cell{};
    s = sn_mouse_get_entity_var(m, kVarTransform, &cell);
    if (!KI_FAILED(s)) s = KiTransformConcatenate(t, static_cast<KtTransform>(cell.value.ptr));
    if (!KI_FAILED(s)) {
      cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t);
      s = sn_mouse_set_entity_var(m, kVarTransform, &cell);
    }
  } else {
    if (m->selected_primitive) {
      s = sn_mouse_transform_prim(m, m->selected_primitive, t);
    } else {
      const auto list = static_cast<KtPrimRef>(m->view_data->selection_in_use);
      if (!list) s = KI_STATUS_BAD_ARGUMENT;
      for (KtPrimRef n = list; n && !KI_FAILED(s);) {
        if (n->primitive) s = sn_mouse_transform_prim(m, n->primitive, t);
        if ((n = n->next) == list) break;
      }
    }
    // The session's geometry changed: a new private geometry id.
    if (!KI_FAILED(s) && m->view_data->session) {
      KtData id = kv_cell_nat32(sn_session_view_next_geometry_id());
      kv_sn_entity_set_variable(m->view_data->session, KI_SESSION_VAR_LIST_ID, &id);
    }
  }
  KiTransformDestroy(t);
  return s;
}

// ---- the start ----

KtStatus sn_mouse_init_selection(KtMouseRecord *m) noexcept {
  if (!m || !m->view_data) return KI_STATUS_BAD_ARGUMENT;
  if (KtMouseModuleData *md = kv_sn_mouse_module()) md->area_light.first_move = 1;
  if (m->context_kind == kFreshPick) clear_selection(m);
  if (m->selected_entity && m->context_kind == kPlaceNew) {
    place_new(m);
    m->context_kind = 0;
  } else if (m->selected_entity) {
    if (!m->handle || !sized_by_entity(m)) {
      // The entity's point nearest the pointer is dragged; its location when none is near.
      KtDouble o[3], d[3];
      if (const KtStatus s = sn_mouse_init_ray(m, true, o, d); KI_FAILED(s)) return s;
      KtStatus s = kv_sn_session_view_begin_update(m->view_data, kProbeUpdate);
      if (KI_FAILED(s)) return s;
      KvSnMousePointSearch search{KV_SN_MOUSE_TOLERANCE, {0, 0, 0}};
      const KtEntity entity = m->selected_entity;
      m->handle = 0;
      sn_mouse_select_test_entity(m, &search, entity);
      m->selected_entity = entity;
      kv_sn_session_view_end_update(m->view_data);
      if (!m->handle) {
        m->handle = KI_ENTITY_VAR_POSITION;
        if (KI_FAILED(s = entity_point(m, m->handle, search.point))) return s;
      }
      if (KI_FAILED(s = sn_mouse_update_intersection(m, search.point, nullptr, KI_SELECT_FAR))) return s;
    }
  } else if (!selected(m)) {
    if ((sn_mouse_pick(m, kEntityPick, true, nullptr) & kPickedEntity) && (m->context_kind & 0x2u)) {
      // Only the pick's own reference goes; the scene keeps what was picked.
      clear_selection(m);
    }
  }
  if (!(m->state_flags & KV_SN_MOUSE_SURFACE_VALID)) sn_mouse_create_work_surface(m);
  if (!(m->state_flags & KV_SN_MOUSE_AXIS_VALID)) sn_mouse_resolve_axis(m);
  return KI_STATUS_OK;
}

KtDouble sn_mouse_area_light_value(const KtDouble h[3], const KtDouble t[3], const KtFloat offset[3],
                                   KtDouble factor) noexcept {
  const KtDouble off[3] = {offset[0], offset[1], offset[2]}, ht[3] = {h[0] - t[0], h[1] - t[1], h[2] - t[2]};
  const KtDouble length2 = kv_sn_mouse_dot(off, off);
  if (!(length2 > 0)) return 0;
  return std::fmin(std::fabs(kv_sn_mouse_dot(ht, off) * factor) / length2, kAreaMost);
}

KtStatus sn_mouse_rotate(KtEntity, KtNat32 flags, KtInt32 dx, KtInt32 dy) noexcept {
  KtMouseRecord *m = nullptr;
  bool go = false;
  KtStatus s = head(&m, flags, &go);
  if (!go) return s;
  if (!(m->state_flags & KV_SN_MOUSE_AXIS_VALID)) return KI_STATUS_BAD_ARGUMENT;
  KtDouble w[3], len = 0, wa[3], vpn[3];
  if (KI_FAILED(s = pointer_movement(m, dx, dy, w, &len))) return s;
  const KtDouble a[3] = {m->axis.direction[0], m->axis.direction[1], m->axis.direction[2]};
  const KtDouble p[3] = {m->axis.point[0], m->axis.point[1], m->axis.point[2]};
  KtData cell{};
  if (KI_FAILED(s = KiViewGetParameter(m->view, 23, &cell)) || !cell.value.ptr) return KI_FAILED(s) ? s : KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < 3; ++i) vpn[i] = static_cast<const KtFloat *>(cell.value.ptr)[i];
  kv_sn_mouse_cross(w, a, wa);
  KtDouble angle = len * 180.0;
  if (kv_sn_mouse_dot(wa, vpn) >= 0) angle = -angle;
  return apply_built(m, [&](KtTransform t) noexcept { return KiTransformRotateAxis(t, p, a, angle); });
}

KtStatus sn_mouse_scale(KtEntity, KtNat32 flags, KtInt32 dx, KtInt32 dy) noexcept {
  KtMouseRecord *m = nullptr;
  bool go = false;
  KtStatus s = head(&m, flags, &go);
  if (!go) return s;
  if (!(m->state_flags & KV_SN_MOUSE_AXIS_VALID)) return KI_STATUS_BAD_ARGUMENT;
  const KtDouble u = dx * m->pixel_scales[0], v = dy * m->pixel_scales[1], len = std::sqrt(u * u + v * v);
  const KtDouble f = v > 0 ? 1 - len : 1 + len;
  const KtDouble c[3] = {m->axis.point[0], m->axis.point[1], m->axis.point[2]};
  KtMatrix mat, inverse;
  if (KI_FAILED(s = KiMatrixCreateScale(mat, inverse, c, f, f, f))) return s;
  KtTransform t = KiTransformDefine(mat);
  return t ? sn_mouse_transform(m, t) : KI_STATUS_NO_MEMORY;
}

KtStatus sn_mouse_translate(KtEntity, KtNat32 flags, KtInt32 dx, KtInt32 dy) noexcept {
  KtMouseRecord *m = nullptr;
  bool go = false;
  KtStatus s = head(&m, flags, &go);
  if (!go) return s;
  KtDouble offset[3];
  if (KI_FAILED(s = axis_offset(m, dx, dy, offset))) return s;
  return apply_built(m, [&](KtTransform t) noexcept { return KiTransformTranslate(t, offset); });
}

// Move entity: the handle (the location when none) snapped onto the
// geometry under the pointer, moved along the axis, or over the work surface,
// as the view's default pick flags say.
KtStatus sn_mouse_move_entity(KtEntity, KtNat32 flags, KtInt32 dx, KtInt32 dy) noexcept {
  KtMouseRecord *m = nullptr;
  bool go = false;
  KtStatus s = head(&m, flags, &go);
  if (!go) return s;
  if (!m->selected_entity) return KI_STATUS_BAD_ARGUMENT;
  KtDouble o[3], d[3];
  if (KI_FAILED(s = sn_mouse_init_ray(m, false, o, d))) return s;
  const KtNat32 mode = m->pick_flags & kMoveModes;
  if (mode & kSnap) {
    const KtNat32 pick = (m->pick_flags & 0xFFFF0000u & ~(kProbePicks | kMoveModes)) | kSnapPick;
    if ((sn_mouse_pick(m, pick, true, nullptr) & kGeometryHit) && m->intersection) {
      const bool direction = m->handle == KI_ENTITY_VAR_DIRECTION || m->handle == KI_ENTITY_VAR_UNIT_DIRECTION;
      if (!m->handle) m->handle = KI_ENTITY_VAR_POSITION;
      const KtNat32 variable = direction ? KtNat32(KI_ENTITY_VAR_POSITION) : m->handle;
      const KtDouble *hit = m->intersection->point;
      if (KI_FAILED(s = set_entity_point(m, variable, hit))) return s;
      KtDouble axis[3];
      if (direction && !KI_FAILED(entity_point(m, KI_ENTITY_VAR_UNIT_DIRECTION, axis))) {
        const KtDouble normal[3] = {m->intersection->normal[0], m->intersection->normal[1], m->intersection->normal[2]};
        s = set_entity_point(m, KI_ENTITY_VAR_UNIT_DIRECTION, normal);
      }
      return s;
    }
    if (!(mode & (kOffset | kOverSurface))) return KI_STATUS_OK;  // a miss moves nothing
  }
  if (!m->handle) m->handle = KI_ENTITY_VAR_POSITION;
  KtDouble point[3], moved[3];
  if (mode & kOffset) {
    KtDouble offset[3];
    if (KI_FAILED(s = axis_offset(m, dx, dy, offset)) || KI_FAILED(s = entity_point(m, m->handle, point))) return s;
    for (int i = 0; i < 3; ++i) moved[i] = point[i] + offset[i];
    if (KI_FAILED(s = set_entity_point(m, m->handle, moved)) || !(mode & kOverSurface)) return s;
  }
  if (m->handle >= kControlFirst && m->handle <= kControlLast && is_area_light(m)) return area_light_step(m);
  if (!(m->state_flags & KV_SN_MOUSE_SURFACE_VALID)) return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(s = entity_point(m, m->handle, point))) return s;
  const auto &w = m->work_surface;
  const KtNat32 type = w.type_parameter & 0xFFu;
  if (type == KV_SN_SURFACE_SPHERE) {
    sn_mouse_sphere_move(w.geometry.point, w.geometry.direction, w.radius, point, dx * m->pixel_scales[0],
                         dy * m->pixel_scales[1], moved);
    KtDouble normal[3];
    for (int i = 0; i < 3; ++i) normal[i] = (moved[i] - w.geometry.point[i]) / (w.radius > 0 ? w.radius : 1.0f);
    const KtFloat n[3] = {KtFloat(normal[0]), KtFloat(normal[1]), KtFloat(normal[2])};
    if (KI_FAILED(s = sn_mouse_update_intersection(m, moved, n, KI_SELECT_FAR))) return s;
  } else if (type == KV_SN_SURFACE_PLANE) {
    // The ray through the handle's pixel moved by the step, on the plane.
    KtHPoint h;
    const KtPoint at = {KtFloat(point[0]), KtFloat(point[1]), KtFloat(point[2])};
    if (KI_FAILED(s = KvViewProjectWorldToScreen(m->view, at, h))) return s;
    KtDouble px = dx, py = dy;
    if (h[3] >= kTiny) {
      px += h[0] / h[3] * m->view_data->effective_width - 0.5;
      py += h[1] / h[3] * m->view_data->effective_height - 0.5;
    }
    KtDouble t = 0;
    if (KI_FAILED(s = sn_mouse_pixel_ray(m->view, px, py, o, d))) return s;
    if (KI_FAILED(s = sn_mouse_ray_plane(o, d, w.geometry.point, w.geometry.direction, &t))) return s;
    for (int i = 0; i < 3; ++i) moved[i] = o[i] + t * d[i];
  } else {
    return KI_STATUS_BAD_ARGUMENT;  // no surface to move over
  }
  return set_entity_point(m, m->handle, moved);
}
