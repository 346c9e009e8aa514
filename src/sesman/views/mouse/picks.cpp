/*
** Picking under the pointer of a session view: the selection context
** (kinds 0-6), the selected entity and its mouse entity, a pick (pixel,
** ray, entity points, work surface) with its flags completed from the
** view's default pick flags, the pick actions (9, 11), the light probe at
** a point and the current intersection of a mouse record.
**
** Entity points (a location, a target, control points) count within 5
** pixels of the pointer; they are searched in the light studios of the
** view's scene (lights) and in the session's repositories (other types
** whose class lets their points be picked).
**
** Every pick runs inside its own picking update of the session view, on
** the lists its flags name (pick_lists.cpp); the geometry-selection module
** is asked through its call-backs, so a pick without that module finds
** nothing. Runs inside an event of the mouse module, or in a session-view
** action on the application's thread.
*/
#include <algorithm>
#include <cmath>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/entity_reference.h"
#include "ki/entity_variables.h"
#include "ki/notify.h"
#include "ki/select.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/session/session.h"
#include "sesman/types/primitive_list/plist_sets.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/mouse/mouse_geometry.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

// Pick flags.
constexpr KtNat32 kPixel = 0x1u, kComplete = 0x2u, kNearest = 0x4u, kNoScene = 0x8u, kKeepDefaults = 0x100u,
                  kSameMaterial = 0x200u, kScenery = 0x20000u, kLights = 0x40000u, kDirect = KI_SELECT_PROBE_DIRECT,
                  kGather = KI_SELECT_PROBE_FINAL_GATHER, kEntity = 0x400000u, kSurface = 0x800000u,
                  kNotPixel = 0x1F90000u, kProbes = kDirect | kGather;
constexpr KtNat32 kProbeUpdate = 0x20000000u, kPickUpdate = 0x40000000u;
// Results of a pick (OR-ed).
constexpr KtNat32 kHit = 1, kPickedEntity = 2, kSurfaceHit = 4;
constexpr KtDouble kUnknown = KI_SELECT_FAR;
constexpr KtNat32 kTypeMaterial = 3, kTypeLight = 7, kTypeScenery = 9;
constexpr KtNat32 kVarReference = 0x8020u, kVarLocation = 0x8048u, kVarTarget = 0x8049u, kVarPrimitive = 78,
                  kVarControlCount = 83, kVarControlFirst = 0x8080u;
constexpr KtNat32 kSelectedSlot = KI_SESSION_VAR_SET_CURRENT;  // + n: the entity of slot n
constexpr KtNat32 kNoteSelected = 509, kNotePicked = 508;
constexpr KtNat32 kDestroyReference = 0x40000001u;
constexpr KtNat32 kEditOperation = 0x3u;  // the low bits of the pick flags: replace, add, remove, toggle
constexpr KtNat32 kSessionSelection = KI_ENTITY_VAR_SESSION_SELECTION;
constexpr uintptr_t kNoMask = 1;
constexpr KtNat32 kSearchDepth = 8;  // directory and studio levels searched for entity points
constexpr KtNat32 kPointPickable = 0x10u;  // class flag: its entities' points can be picked

using PickRay = KtStatus (*)(const KtDouble *, const KtDouble *, void *, _gref **) noexcept;
using Process = KtStatus (*)(const KtDouble *, const KtDouble *, _gref *, KtIntersectionHitFunc,
                             KtIntersectionDestroyFunc) noexcept;
using Destroy = KtStatus (*)(KtIntersection *) noexcept;
using ListDestroy = KtStatus (*)(_gref *, KtNat32) noexcept;
using Create = KtIntersection *(*)() noexcept;
using Single = _gref *(*)(KtIntersection *) noexcept;
using PixelPick = KtPrimRef (*)(KtNat32, KtNat32) noexcept;

// The pointer is null when no module has installed this call-back, so callers test it before the
// call. The cast checks nothing: F must have the signature that belongs to the id.
template <class F>
F select_call(KtNat32 id) noexcept {
  return reinterpret_cast<F>(KiCallBackGet(id));
}

// kNoMask is the number 1 kept in a pointer, a mark for "no mask set", so it must be ruled out
// before the pointer goes to the mask function. With it in place no type is held.
bool mask_holds(const KtMouseRecord *m, KtNat32 type) noexcept {
  return reinterpret_cast<uintptr_t>(m->context_mask) != kNoMask && kv_sn_mask_flag_in_mask(m->context_mask, type);
}

// Tests the current pointer position against the size the view really renders at: in an image 800
// wide, x runs from 0 to 799. The signs are tested before the casts to unsigned.
bool inside_image(const KtMouseRecord *m) noexcept {
  const KtSessionViewData *v = m->view_data;
  return m->current[0] >= 0 && m->current[1] >= 0 && KtNat32(m->current[0]) < v->effective_width &&
         KtNat32(m->current[1]) < v->effective_height;
}

// Deselecting comes first because it also destroys the mouse entity and may notify the view.
// Afterwards the record is back at kind 0, with the no-mask mark instead of a mask pointer.
void clear_context(KtMouseRecord *m) noexcept {
  sn_mouse_set_entity_and_prim(m, nullptr, nullptr);
  m->context_kind = 0;
  m->context_mask = reinterpret_cast<_KtMask *>(kNoMask);
  m->handle = 0;
}

void destroy_primitives(KtPrimRef list) noexcept { KiPrimitiveReferenceDestroy(list, 0); }

// ---- entity points ----

// The scene the view takes its lights from: the one its updates use, else
// its own, else its session's.
KtEntity scene_source(KtSessionViewData *v) noexcept {
  if (v->scene_in_use) return v->scene_in_use;
  if (KtEntity own = kv_sn_entity_table_get_entity(&v->children, KI_SESSION_VIEW_KEY_SCENE)) return own;
  KtData cell{};
  if (v->session && !KI_FAILED(kv_sn_entity_get_variable(v->session, kSelectedSlot + KI_ENTITY_TYPE_SCENE, &cell)))
    return static_cast<KtEntity>(cell.value.ptr);
  return nullptr;
}

// Every entity of the type below root: directories (and, for lights,
// nested studios) are searched, other entities are not entered.
void test_below(KtMouseRecord *m, KvSnMousePointSearch &s, KtEntity root, KtNat32 type, KtNat32 depth) noexcept {
  if (!root || !depth) return;
  KtEntityRef list = nullptr;
  // A failed read may still have handed over part of a list, so the list is given back on this
  // path too.
  if (kv_sn_entity_get_children(root, 0, &list) < 0) {
    kv_sn_entity_ref_destroy(list);
    return;
  }
  for (KtEntityRef r = list; r; r = r->next) {
    // Types are compared before containers are considered, so the order decides that a match is
    // tested rather than entered. Entities that are neither a match nor a container to search are
    // passed over.
    if (kv_sn_entity_is_type(r->entity, type) > 0) sn_mouse_select_test_entity(m, &s, r->entity);
    else if (kv_sn_entity_is_type(r->entity, KI_ENTITY_TYPE_DIRECTORY) > 0 ||
             (type == kTypeLight && kv_sn_entity_is_type(r->entity, KI_ENTITY_TYPE_LIGHT_STUDIO) > 0))
      test_below(m, s, r->entity, type, depth - 1);
  }
  kv_sn_entity_ref_destroy(list);
}

// The points of every pickable entity of the context's types: lights in
// the studios of the view's scene, other types in the session's repository.
void search_entity_points(KtMouseRecord *m, KvSnMousePointSearch &s) noexcept {
  KtSessionViewData *v = m->view_data;
  const KtNat32 *types = nullptr;
  const KtInt32 n = kv_sn_entity_class_find(kPointPickable, &types);
  for (KtInt32 i = 0; i < n; ++i) {
    const KtNat32 type = types[i];
    if (!mask_holds(m, type)) continue;
    // Lights are reached through the scene alone: a view for which scene_source finds no scene, or
    // whose scene has no light studio, offers no light points.
    if (type == kTypeLight) {
      KtEntity scene = scene_source(v), studio = nullptr;
      if (scene && !KI_FAILED(kv_sn_scene_get_entity(scene, KV_SN_SCENE_LIGHT_STUDIO, &studio)))
        test_below(m, s, studio, type, kSearchDepth);
      continue;
    }
    KtEntityRef list = nullptr;
    if (KI_FAILED(kv_sn_session_get_repository_entities(kv_sn_session_from_entity(v->session), type, &list))) continue;
    for (KtEntityRef r = list; r; r = r->next) {
      // A repository can list containers beside the entities themselves. An entry that is not of
      // the type is taken as a root and searched below.
      if (kv_sn_entity_is_type(r->entity, type) > 0) sn_mouse_select_test_entity(m, &s, r->entity);
      else test_below(m, s, r->entity, type, kSearchDepth);
    }
    kv_sn_entity_ref_destroy(list);
  }
}

// ---- the pick's ray and current intersection ----

// The nearest hit of the ray alone, probed when asked: true when it became the current intersection.
bool ray_pick(KtMouseRecord *m, KtNat32 flags, const KtDouble origin[3], const KtDouble direction[3]) noexcept {
  const auto pick = select_call<PickRay>(KI_CALL_BACK_SELECT_INTERSECTION_PICK_RAY);
  const auto process = select_call<Process>(KI_CALL_BACK_SELECT_INTERSECTION_PROCESS);
  const auto destroy = select_call<ListDestroy>(KI_CALL_BACK_SELECT_REFERENCE_DESTROY);
  const auto create = select_call<Create>(KI_CALL_BACK_SELECT_INTERSECTION_CREATE);
  if (!pick || !destroy || !create) return false;
  _gref *list = nullptr;
  KtStatus s = pick(origin, direction, nullptr, &list);
  if (KI_FAILED(s) || !list) {
    if (list) destroy(list, 1);
    return false;
  }
  // The nearest record's copy alone lives on; the others go with the list.
  KtIntersection *own = KI_FAILED(s) ? nullptr : create();
  if (own) {
    *own = *static_cast<const KtIntersection *>(list->item);
    // The copy is shallow. Its call-backs and user data are dropped so that it shares nothing of
    // that kind with the original, which is destroyed with the list just below.
    own->hit = nullptr;
    own->destroy = nullptr;
    own->user = KtData{};
  }
  destroy(list, 1);
  if (own && (flags & kProbes)) {
    // Probed alone; the probe's flags travel in its user data.
    const auto single = select_call<Single>(KI_CALL_BACK_SELECT_REFERENCE_CREATE);
    // Stays null when the module lacks either call-back, and the probe then counts as failed. The
    // one-element list exists only because the processing call takes a list.
    _gref *one = process && single ? single(own) : nullptr;
    own->user = kv_cell_nat32(flags);
    s = one ? process(origin, direction, one,
                      flags & kGather ? KvIntersectionProbeHitFinalGather : KvIntersectionProbeHitDirect, nullptr)
            : KI_STATUS_FAIL;
    // The 0 frees the list but leaves the record in it, since that record is still needed as the
    // result. The hit list above was destroyed with 1, records included.
    if (one) destroy(one, 0);
    // The flags went in as a number and a finished probe replaces them with a colour. If the type
    // is still something else, no light value was computed, and the hit is dropped rather than
    // passed on with flags where a colour is expected.
    if (KI_FAILED(s) || own->user.type != KI_TYPE_COLOUR) {
      if (const auto drop = select_call<Destroy>(KI_CALL_BACK_SELECT_INTERSECTION_DESTROY)) drop(own);
      own = nullptr;
    }
  }
  m->intersection = own;
  return own != nullptr;
}

}  // namespace

// ---- exported steps ----

KtStatus sn_mouse_init_ray(KtMouseRecord *m, bool check, KtDouble origin[3], KtDouble direction[3]) noexcept {
  if (!m || !m->view_data || !m->view) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_mouse_release_intersection(m);  // each new ray ends the current intersection
  if (check && !inside_image(m)) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = sn_mouse_pixel_ray(m->view, m->current[0], m->current[1], origin, direction);
  if (KI_FAILED(s)) return s;
  for (int i = 0; i < 3; ++i) m->ray_origin[i] = KtFloat(origin[i]), m->ray_direction[i] = KtFloat(direction[i]);
  return KI_STATUS_OK;
}

// Projects one point variable of the entity to the image and keeps it if it beats the best so far.
// A failed status means that the variable or its projection was not to be had; a point that merely
// lies too far away gives OK.
KtStatus sn_mouse_select_test_entity_var(KtMouseRecord *m, KvSnMousePointSearch *s, KtEntity e,
                                         KtNat32 variable) noexcept {
  if (!m || !s || !m->view_data) return KI_STATUS_BAD_ARGUMENT;
  if (s->best < KV_SN_MOUSE_TOLERANCE && m->handle == kVarReference) return KI_STATUS_OK;  // a reference point won
  KtData cell{};
  if (const KtStatus st = kv_sn_entity_get_variable(e, variable, &cell); KI_FAILED(st)) return st;
  KtDouble p[3];
  kv_sn_mouse_cell_vector(cell, p);
  const KtPoint world = {KtFloat(p[0]), KtFloat(p[1]), KtFloat(p[2])};
  KtHPoint h;
  if (const KtStatus st = KvViewProjectWorldToScreen(m->view, world, h); KI_FAILED(st)) return st;
  if (h[3] == 0) return KI_STATUS_OK;  // at the eye: on no pixel
  // After the division by h[3] the coordinate is a fraction of the image. With h[0] = 1, h[3] = 2
  // and a width of 800 the point falls at pixel 400, and the pointer's x is then taken off.
  const KtDouble x = KtDouble(h[0]) / h[3] * m->view_data->effective_width - m->current[0];
  const KtDouble y = KtDouble(h[1]) / h[3] * m->view_data->effective_height - m->current[1];
  const KtDouble d2 = x * x + y * y;
  // Distances are squared pixels: offsets of 1 and 2 give 5, and a later point with offsets 0 and
  // 2 gives 4 and takes over. A reference point needs only to be within the tolerance and then
  // displaces even a closer location or target.
  if (d2 < s->best || (d2 < KV_SN_MOUSE_TOLERANCE && variable == kVarReference)) {
    m->selected_entity = e;
    s->best = d2;
    m->handle = variable;
    std::copy(p, p + 3, s->point);
  }
  return KI_STATUS_OK;
}

// The location goes first, so on an exact tie it keeps its place against the target, because a
// later point must be strictly nearer. The reference point is asked for only if the target could
// be read and projected.
void sn_mouse_select_test_entity(KtMouseRecord *m, KvSnMousePointSearch *s, KtEntity e) noexcept {
  sn_mouse_select_test_entity_var(m, s, e, kVarLocation);
  if (m->work_surface.type_parameter == (KV_SN_SURFACE_SPHERE | 1u << 8)) return;  // the sphere is the entity's own
  if (!KI_FAILED(sn_mouse_select_test_entity_var(m, s, e, kVarTarget)))
    sn_mouse_select_test_entity_var(m, s, e, kVarReference);
  KtData count{};
  if (KI_FAILED(kv_sn_entity_get_variable(e, kVarControlCount, &count))) return;
  for (KtNat32 i = 0; i < count.value.n32; ++i) sn_mouse_select_test_entity_var(m, s, e, kVarControlFirst + i);
}

// The mouse entity may have been given another target since the last pick, so its target is taken
// as the truth and the record follows it. A null target clears the selection, which also destroys
// the mouse entity.
KtEntity kv_sn_mouse_update_entity(KtMouseRecord *m) noexcept {
  if (!m) return nullptr;
  KtData cell{};
  if (m->mouse_entity && !KI_FAILED(kv_sn_entity_get_variable(m->mouse_entity, KI_REFERENCE_VAR_TARGET, &cell)) &&
      cell.value.ptr != m->selected_entity)
    sn_mouse_set_entity_and_prim(m, static_cast<KtEntity>(cell.value.ptr), nullptr);
  return m->selected_entity;
}

// Creates the record's intersection if there is none, else rewrites it in place. Pass a point, a
// real distance or both: with neither, the point would be computed from the kUnknown distance. A
// missing normal becomes zero.
KtStatus sn_mouse_update_intersection(KtMouseRecord *m, const KtDouble *point, const KtFloat *normal,
                                      KtDouble distance) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (!m->intersection) {
    const auto create = select_call<Create>(KI_CALL_BACK_SELECT_INTERSECTION_CREATE);
    if (!create || !(m->intersection = create())) return KI_STATUS_NO_MEMORY;
  }
  KtIntersection *r = m->intersection;
  const KtDouble o[3] = {m->ray_origin[0], m->ray_origin[1], m->ray_origin[2]};
  const KtDouble d[3] = {m->ray_direction[0], m->ray_direction[1], m->ray_direction[2]};
  // An unknown distance is derived by projecting the point on the stored ray. With origin (0, 0,
  // 0) and direction (0, 0, -1), the point (1, 0, -4) gives 4, while the point itself is kept as
  // passed, beside the ray.
  if (std::fabs(distance - kUnknown) <= 1e-5 * kUnknown && point) {
    const KtDouble p[3] = {point[0] - o[0], point[1] - o[1], point[2] - o[2]};
    distance = kv_sn_mouse_dot(p, d);
  }
  r->distance = distance;
  for (int i = 0; i < 3; ++i) {
    r->point[i] = point ? point[i] : o[i] + distance * d[i];
    r->normal[i] = normal ? normal[i] : 0.0f;
  }
  // The values now describe a free point or a work surface, so a primitive left from an earlier
  // hit must not stay attached to them.
  r->primitive = nullptr;
  return KI_STATUS_OK;
}

// Either argument can be left null and is filled in from the other, where that is possible; with
// both null the selection is cleared. The handle is not touched, so callers that change it do so
// themselves.
KtStatus sn_mouse_set_entity_and_prim(KtMouseRecord *m, KtEntity entity, KtPrim primitive) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (entity && !primitive) {
    KtData cell{};
    if (!KI_FAILED(kv_sn_entity_get_variable(entity, kVarPrimitive, &cell))) primitive = static_cast<KtPrim>(cell.value.ptr);
  } else if (primitive && !entity) {
    entity = kv_sn_primitive_get_entity(primitive, 0);
  }
  const bool changed = entity != m->selected_entity;
  m->selected_entity = entity;
  m->selected_primitive = primitive;
  KtStatus s = KI_STATUS_OK;
  if (!entity) {
    if (m->mouse_entity) kv_sn_entity_destroy(m->mouse_entity, kDestroyReference);
    m->mouse_entity = nullptr;
  } else {
    KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, entity);
    // An existing mouse entity is aimed at the new selection instead of being replaced. Only if
    // that fails is it destroyed, and the null pointer then leads to the creation below.
    if (m->mouse_entity && KI_FAILED(kv_sn_entity_set_variable(m->mouse_entity, KI_REFERENCE_VAR_TARGET, &target))) {
      kv_sn_entity_destroy(m->mouse_entity, kDestroyReference);
      m->mouse_entity = nullptr;
    }
    if (!m->mouse_entity) m->mouse_entity = kv_sn_reference_create("$ Mouse Entity", KI_REFERENCE_TRACK, entity);
    if (!m->mouse_entity) s = KI_STATUS_NO_MEMORY;
  }
  // Sent last, when the record's fields agree with each other, since a receiver may look at them.
  // It goes out even if the mouse entity could not be created, because the selection itself has
  // changed.
  if (changed && m->view_data)
    sn_sview_notify(m->view_data->entity, KI_NOTIFY_EVENT, kNoteSelected, nullptr, m->view_data->entity, entity);
  return s;
}

// The value's meaning depends on the kind: an entity for 0 and 1, a mask for 2, 4 and 5, an entity
// type number for 3, and unused for 6. Kind 0 accepts null, which leaves nothing selected; kind 1
// refuses it.
KtStatus kv_sn_mouse_set_context(KtMouseRecord *m, KtNat32 kind, uintptr_t value) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 previous = m->context_kind;
  // A mask of kind 4 set after kind 0 or 3 keeps the entity already selected and only replaces the
  // mask. After the other kinds the old context is cleared first.
  const bool keep = kind == 4 && (previous == 0 || previous == 3);
  if (!keep) clear_context(m);
  KtStatus s = KI_STATUS_OK;
  switch (kind) {
    case 0: s = sn_mouse_set_entity_and_prim(m, reinterpret_cast<KtEntity>(value), nullptr); break;
    case 1:
      s = value ? sn_mouse_set_entity_and_prim(m, reinterpret_cast<KtEntity>(value), nullptr) : KI_STATUS_BAD_ARGUMENT;
      break;
    case 2: case 4: case 5: m->context_mask = reinterpret_cast<_KtMask *>(value); break;
    case 3: {
      KtData cell{};
      KtEntity session = m->view_data ? m->view_data->session : nullptr;
      // The type number picks the session's slot for the selected entity of that type. Type 0 and
      // an empty slot are both errors, so a context of kind 3 starts with an entity selected.
      if (!value || !session || KI_FAILED(kv_sn_entity_get_variable(session, kSelectedSlot + KtNat32(value), &cell)) ||
          !cell.value.ptr)
        s = KI_STATUS_BAD_ARGUMENT;
      else
        s = sn_mouse_set_entity_and_prim(m, static_cast<KtEntity>(cell.value.ptr), nullptr);
      break;
    }
    case 6: break;
    default: s = KI_STATUS_BAD_ARGUMENT;
  }
  // A failure clears whatever the switch had set up, and with it what a kept context still held.
  // The record is then at kind 0 with no entity.
  if (KI_FAILED(s)) {
    clear_context(m);
    return s;
  }
  m->context_kind = kind;
  return s;
}

// Without kComplete, the record's upper 16 flag bits are added: 0x5 with defaults of 0x400001
// becomes 0x400005, an entity pick. The low bits of the defaults are left out, since they hold the
// edit operation.
KtNat32 sn_mouse_complete_flags(const KtMouseRecord *m, KtNat32 flags) noexcept {
  if (!(flags & kComplete)) flags |= m->pick_flags & 0xFFFF0000u;
  else if (flags & kEntity) {
    // With complete flags the context mask alone decides about lights and scenery: both bits are
    // dropped here and come back below only for types the mask holds.
    flags &= ~(kLights | kScenery);
    if (!mask_holds(m, 0)) flags |= kNoScene;
  }
  if (flags & kEntity) {
    if (mask_holds(m, kTypeLight)) flags |= kLights;
    if (mask_holds(m, kTypeScenery)) flags |= kScenery;
  }
  return flags;
}

// Returns the OR-ed result bits. A pixel pick returns 0 whatever it finds and answers through
// picked, whose list then belongs to the caller; without picked the list is destroyed here.
KtNat32 sn_mouse_pick(KtMouseRecord *m, KtNat32 flags, bool notify, KtPrimRef *picked) noexcept {
  if (picked) *picked = nullptr;
  if (!m || !m->view_data || !m->view) return 0;
  KtSessionViewData *v = m->view_data;
  flags = sn_mouse_complete_flags(m, flags);
  if (KI_FAILED(kv_sn_session_view_begin_update(v, flags & kProbes ? kProbeUpdate : kPickUpdate))) return 0;
  KvSnPickLists lists;
  // The steps nest: update begun, lists begun, lists ended, update ended. A failure here must
  // still end the update already begun.
  if (KI_FAILED(sn_mouse_pick_lists_begin(m, flags, &lists))) {
    kv_sn_session_view_end_update(v);
    return 0;
  }
  // Resolved before the new ray, which releases the current intersection: a surface placed at the
  // intersection takes its point or normal from the one still held. If it cannot be resolved, only
  // the surface part of the pick is given up.
  if ((flags & kSurface) && KI_FAILED(sn_mouse_create_work_surface(m))) flags &= ~kSurface;
  KtNat32 result = 0;
  KtDouble origin[3], direction[3];
  // A pixel pick needs kPixel and none of the kNotPixel bits. The bits for lights and scenery are
  // not among those, so they can accompany a pixel pick; kEntity or kSurface turns it into a ray
  // pick.
  if ((flags & (kNotPixel | kPixel)) == kPixel) {
    const auto pick = select_call<PixelPick>(KI_CALL_BACK_SELECT_PRIMITIVE_PICK);
    KtPrimRef list = pick && inside_image(m) ? pick(KtNat32(m->press[0]), KtNat32(m->press[1])) : nullptr;
    if (list && (flags & kNearest)) {
      KtPrimRef nearest = KiPrimitiveReferenceCreate(list->next->primitive);  // the ring's first
      destroy_primitives(list);
      list = nearest;
    }
    if (picked) *picked = list;
    else destroy_primitives(list);
  } else if (sn_mouse_init_ray(m, true, origin, direction) == KI_STATUS_OK) {
    if (ray_pick(m, flags, origin, direction)) result |= kHit;
    if (flags & kEntity) {
      // With the old entity forgotten here, a found entity counts as a change in
      // sn_mouse_set_entity_and_prim, so the selection is notified even when the same entity is
      // picked again.
      m->selected_entity = nullptr, m->selected_primitive = nullptr, m->handle = 0;
      KtEntity found = nullptr;
      if (m->intersection && m->intersection->primitive) {
        found = kv_sn_primitive_get_entity(m->intersection->primitive, 0);
        if (found) m->handle = kVarLocation;
      } else {
        // Entity points are searched only when the ray met no primitive, so visible geometry wins
        // over a point near the pointer. Starting the best value at the tolerance means that a
        // point must lie strictly inside it.
        KvSnMousePointSearch s{KV_SN_MOUSE_TOLERANCE, {0, 0, 0}};
        search_entity_points(m, s);
        found = m->selected_entity;
        // The search used this field for its candidate. It is cleared again so that the proper
        // selection below sees a change and sets the primitive and mouse entity as well.
        m->selected_entity = nullptr;
        if (found) sn_mouse_update_intersection(m, s.point, nullptr, kUnknown);
      }
      const KtNat32 handle = m->handle;
      if (found && !KI_FAILED(sn_mouse_set_entity_and_prim(m, found, nullptr))) {
        m->handle = handle;
        KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, found);
        if (v->session) kv_sn_entity_set_variable(v->session, kSelectedSlot, &cell);
        result |= kPickedEntity;
      }
    }
    if (flags & kSurface) {
      const auto &w = m->work_surface;
      KtDouble t = 0;
      const KtStatus s = (w.type_parameter & 0xFFu) == KV_SN_SURFACE_SPHERE
                             ? sn_mouse_ray_sphere(origin, direction, w.geometry.point, w.radius, &t)
                             : sn_mouse_ray_plane(origin, direction, w.geometry.point, w.geometry.direction, &t);
      // A negative t lies behind the ray's origin and is no hit.
      if (s == KI_STATUS_OK && t >= 0) {
        // The surface replaces the intersection only when it is nearer: t = 3 against a hit at 5
        // takes over, t = 7 leaves the hit. kSurfaceHit is reported in both cases, so it does not
        // tell which of the two the intersection describes.
        if (!m->intersection || t < m->intersection->distance) {
          const KtDouble p[3] = {origin[0] + t * direction[0], origin[1] + t * direction[1], origin[2] + t * direction[2]};
          sn_mouse_update_intersection(m, p, w.geometry.direction, t);
        }
        result |= kSurfaceHit;
      }
    }
  }
  sn_mouse_pick_lists_end(m, &lists);
  kv_sn_session_view_end_update(v);
  // Sent after the update has ended, so a receiver runs outside it. The intersection is passed as
  // the record's own pointer and can be null.
  if (notify)
    sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kNotePicked, nullptr, v->entity, m->press[0], m->press[1],
                    m->pick_flags & 0xFFFF0000u, m->intersection);
  return result;
}

void kv_sn_mouse_release_intersection(KtMouseRecord *m) noexcept {
  if (!m || !m->intersection) return;
  if (auto destroy = select_call<Destroy>(KI_CALL_BACK_SELECT_INTERSECTION_DESTROY)) destroy(m->intersection);
  m->intersection = nullptr;
}

KtStatus kv_sn_mouse_pick_point(KtMouseRecord *m, KtNat32 flags, KtDouble hit[3]) noexcept {
  if (!m || !m->view) return KI_STATUS_BAD_ARGUMENT;
  // The added bit is one of kNotPixel, so this is a ray pick whatever the caller's flags say.
  // Success is judged by the intersection, which may come from geometry, an entity point or the
  // work surface.
  sn_mouse_pick(m, flags | 0x10000u, false, nullptr);
  if (!m->intersection) return KI_STATUS_FAIL;
  for (int i = 0; i < 3; ++i) hit[i] = m->intersection->point[i];
  return KI_STATUS_OK;
}

// Gathers light at a given point instead of under the pointer, so it needs no mouse record. On
// failure out keeps its old content.
KtStatus kv_sn_mouse_get_irradiance(KtSessionViewData *v, const KtDouble point[3], const KtDouble normal[3],
                                    KtNat32 flags, KtData *out) noexcept {
  if (!v || !point || !normal || !out) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_session_view_begin_update(v, kProbeUpdate);
  if (KI_FAILED(s)) return s;
  KtFloat colour[3] = {0, 0, 0};
  s = KvIntersectionProbeFinalGather(point, normal, flags, colour);
  // The update is ended whether or not the gather succeeded, and the two statuses are merged so
  // that a failure of either one is reported.
  s |= kv_sn_session_view_end_update(v);
  if (KI_FAILED(s)) return s;
  *out = KtData{};
  out->type = KI_TYPE_COLOUR;
  for (int i = 0; i < 3; ++i) out->value.f[i] = colour[i];
  return s;
}

// Plays a click at the given pixel: it puts a pick action in the click slot, sends a press and a
// release at the same place, then restores the slot and the default flags. The pick therefore
// takes the same path as a real click.
KtStatus kv_sn_mouse_pick_action(KtSessionViewData *v, KtInt32 x, KtInt32 y, KtNat32 flags) noexcept {
  KtMouseRecord *m = kv_sn_mouse_of(v);
  if (!m) return KI_STATUS_NO_MEMORY;
  KvSnMouseAction saved = nullptr;
  const KtNat32 number = kv_sn_mouse_get_action(m, KV_SN_MOUSE_SLOT_CLICK, &saved);
  const KtNat32 defaults = m->pick_flags;
  kv_sn_mouse_set_action(m, KV_SN_MOUSE_SLOT_CLICK,
                         flags & kNotPixel ? KV_SN_MOUSE_PICK_POINT : KV_SN_MOUSE_PICK_PRIMITIVES);
  // The pick action reads its upper flags from these defaults, which is how the caller's flags
  // reach it. With kKeepDefaults the flags still choose the action, but the record's own defaults
  // steer the pick.
  if (!(flags & kKeepDefaults)) m->pick_flags = flags;
  // One install of the driver hook serves the press and the release.
  kv_sn_mouse_hook_hold();
  KtStatus s = kv_sn_mouse_set_state(m, x, y, KV_SN_MOUSE_BUTTON | KV_SN_MOUSE_BEGIN);
  if (!KI_FAILED(s)) s = kv_sn_mouse_set_state(m, x, y, 0);
  kv_sn_mouse_hook_release();
  // An action is held either as a number or as a function. A number outside the range of built-in
  // actions means that the slot held a function, so that is what goes back.
  if (number < KV_SN_MOUSE_ACTIONS) kv_sn_mouse_set_action(m, KV_SN_MOUSE_SLOT_CLICK, number);
  else kv_sn_mouse_set_action_function(m, KV_SN_MOUSE_SLOT_CLICK, saved);
  m->pick_flags = defaults;
  return s;
}

// ---- the pick actions ----

KtStatus sn_mouse_pick_point(KtEntity, KtNat32 flags, KtInt32, KtInt32) noexcept {
  KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (flags & (KV_SN_MOUSE_CLICK | KV_SN_MOUSE_DOUBLE_CLICK)) sn_mouse_pick(m, 0x10004u, true, nullptr);
  return KI_STATUS_OK;
}

// A click picks at the pixel, the end of a drag picks in the rectangle, and the result then edits
// a selection. An aborted drag and other events change nothing.
KtStatus sn_mouse_pick_primitives(KtEntity, KtNat32 flags, KtInt32, KtInt32) noexcept {
  KtMouseRecord *m = sn_mouse_current();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  KtSessionViewData *v = m->view_data;
  KtPrimRef picked = nullptr;
  if (flags & (KV_SN_MOUSE_CLICK | KV_SN_MOUSE_DOUBLE_CLICK)) {
    // Result bits without a list mean that the default flags turned this into a ray pick, so the
    // selection is left alone. A pixel pick that found nothing gives 0 and goes on, so that a
    // replace can empty the selection.
    if (const KtNat32 code = sn_mouse_pick(m, kPixel | kNearest, true, &picked); code && !picked) return KtStatus(code);
  } else if ((flags & KV_SN_MOUSE_END) && !(flags & KV_SN_MOUSE_ABORT)) {
    KtInt32 rectangle[4];
    sn_mouse_drag_rectangle(m, false, rectangle);
    if (KI_FAILED(kv_sn_session_view_begin_update(v, kPickUpdate))) return KI_STATUS_OK;
    KvSnPickLists lists;
    KtStatus s = sn_mouse_pick_lists_begin(m, sn_mouse_complete_flags(m, kPixel), &lists);
    if (!KI_FAILED(s)) {
      s = KvPrimitivePickInRegion(rectangle, 0, -1, 0, &picked);
      // The lists are ended even after a failed pick. A failure in either step makes the status
      // fail, and the primitives picked so far are then destroyed below.
      s |= sn_mouse_pick_lists_end(m, &lists);
    }
    kv_sn_session_view_end_update(v);
    if (KI_FAILED(s)) {
      destroy_primitives(picked);
      return s;
    }
  } else {
    return KI_STATUS_OK;
  }
  // The session's selection when the view has no geometry of its own, else
  // the view's: the selection in use, which the view reads and highlights.
  KtPrimRef *cell = reinterpret_cast<KtPrimRef *>(&v->selection);
  const bool own = v->geom_id || v->geometry || !v->session;
  KtPrimRef edited = *cell;
  if (!own) {
    KtData c{};
    edited = KI_FAILED(kv_sn_entity_get_variable(v->session, kSessionSelection, &c)) ? nullptr
                                                                                     : static_cast<KtPrimRef>(c.value.ptr);
  }
  // The picked primitives serve only as samples of materials: the result is those primitives of
  // the edited selection that share a material with one of them. If the selection holds three red
  // and two blue primitives, picking a red one yields the three. Primitives without a material
  // never match.
  if (m->pick_flags & kSameMaterial) {
    KtPrimRef same = nullptr;
    kv_sn_prim_each(edited, [&](KtPrimRef candidate) {
      const KtEntity material = kv_sn_primitive_get_entity(candidate->primitive, kTypeMaterial);
      bool match = false;
      kv_sn_prim_each(picked, [&](KtPrimRef p) {
        match |= material && kv_sn_primitive_get_entity(p->primitive, kTypeMaterial) == material;
      });
      if (match)
        if (KtPrimRef n = KiPrimitiveReferenceCreate(candidate->primitive)) same = KiPrimitiveReferenceAppend(same, n);
    });
    // The new list has references of its own, so the samples can go before it takes their place.
    destroy_primitives(picked);
    picked = same;
  }
  if (!own) {
    // Nothing picked changes the selection only by a replace (an add of nothing would take every primitive).
    const KtNat32 operation = m->pick_flags & kEditOperation;
    if (!picked && operation != KV_SN_EDIT_REPLACE) return KI_STATUS_OK;
    return KiEntityAction(v->session, KI_SESSION_ACTION_TAKE_PRIMITIVES, operation | KI_SESSION_EDIT_SELECTION, 0u,
                          static_cast<void *>(picked));  // takes picked
  }
  KtInt32 changed = 0;
  const KtStatus s = kv_sn_prim_list_edit_list(cell, m->pick_flags & 0xFFFFu, picked, nullptr, &changed);  // takes picked
  // The id changes only when the list did, so an edit without effect leaves the selection's id as
  // it was.
  if (changed) v->selection_id = sn_session_view_next_geometry_id();
  return s;
}
