/*
** A session view's geometry and selection: setting them (a list edited
** by replace, add, remove or toggle, a primitive entity, or the kinds
** that clear or mark the geometry), and the view's primitive-list set
** brought up to date from them before a render: slot 0 the current
** geometry with its identity and the model bounds, slots 1 to 4 the
** scene's scenery, light and environment geometry and the extra list.
**
** The view owns the nodes of its geometry, its selection and slot 0 (the
** primitives are the model's); the scene's lists are the scene's. Runs
** inside the session manager's interface guard or in the begin step.
*/
#include <algorithm>
#include <cstring>

#include "ki/entity_variables.h"
#include "ki/geometry_ids.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_session_ids.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"

namespace {

// Edits come in through kv_sn_session_view_set_geometry, which turns its argument into a node list
// of its own, hands that to edit() and gives the result an id.
// kv_sn_session_view_update_current_prim_list later compares that id with the one slot 0 was
// filled under and copies the list and recomputes the bounds only where they differ; the session's
// list is copied on each such call. sn_session_view_render_list then joins slot 0 with the scenery
// for drawing. Changing a list without changing its id therefore leaves slot 0 stale. The lists
// are rings of reference nodes, and the helpers here walk, split and free them on that assumption.
constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT, kNoMemory = KI_STATUS_NO_MEMORY;
// The mode is the low two bits of the flags and the target is a bit above them: 0x7 is 0x4 + 3, a
// toggle on the geometry, and 0x9 is 0x8 + 1, an add to the selection.
constexpr KtNat32 kEditModes = 0x3u, kReplace = 0, kAdd = 1, kRemove = 2, kToggle = 3;
constexpr KtNat32 kEditGeometry = 0x4u, kEditSelection = 0x8u, kEditCopy = 0x10u;
constexpr KtNat32 kLastPredefined = 252, kClear = 253, kMarkCleared = 254, kEntity = 255;
constexpr KtNat32 kUnitGeometry = 1;
constexpr KtNat32 kPredefinedMade = 0x4u;  // preview flags: the view made its predefined primitive
constexpr KtNat32 kSessionGeometry = 0x8000u;  // view_int_flags
// Variables of other entity types.
constexpr KtNat32 kPrimitiveOfEntity = KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, kGeometryIdOfEntity = KI_PRIMITIVE_VAR_GEOM_ID;
constexpr KtNat32 kSessionPrimitives = KI_SESSION_VAR_PRIMITIVES, kSessionSelection = KI_ENTITY_VAR_SESSION_SELECTION,
                  kSessionBounds = KI_SESSION_VAR_MODEL_BOUNDS;
constexpr KtNat32 kSceneScenery = 0x800004u, kSceneLightGeometry = 0x800003u, kSceneEnvGeometry = 0x800008u;
constexpr KtNat32 kSessionExtra = 0xC0880Du;
constexpr KtFloat kUnitCube[6] = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};

// Views the untyped slot as a typed list by reference, so an assignment through the result lands
// in the view's own field.
KtPrimRef &list_of(void *&slot) noexcept { return reinterpret_cast<KtPrimRef &>(slot); }

// The engine may still have this very list as its current one, so it is unset there before the
// nodes go. The slot is nulled afterwards, which makes a second release do nothing.
void release(void *&slot) noexcept {
  KtPrimRef l = list_of(slot);
  if (!l) return;
  if (KiPrimitiveListGet() == l) KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(l, 0);
  slot = nullptr;
}

KtPrimRef copy(KtPrimRef l) noexcept { return l ? KiPrimitiveReferenceCopy(l, 0) : nullptr; }

template <class F>
void each(KtPrimRef l, F f) noexcept {
  if (!l) return;
  KtPrimRef n = l;
  do {
    // The successor is read before f runs, so f may relink or destroy the node it is given. After
    // that only the address of the head is compared, to see that the ring has closed.
    KtPrimRef next = n->next;
    f(n);
    n = next;
  } while (n != l);
}

bool holds(KtPrimRef l, KtPrim p) noexcept {
  bool found = false;
  each(l, [&](KtPrimRef n) { found |= n->primitive == p; });
  return found;
}

// The list without the nodes of primitive p (freed).
KtPrimRef without(KtPrimRef l, KtPrim p) noexcept {
  KtPrimRef kept = nullptr;
  each(l, [&](KtPrimRef n) {
    // Each node is first made a ring of one. Otherwise destroying or appending it would drag along
    // the neighbours that the walk has still to reach.
    n->next = n;
    if (n->primitive == p) KiPrimitiveReferenceDestroy(n, 0);
    else kept = kept ? KiPrimitiveReferenceAppend(kept, n) : n;
  });
  return kept;
}

// Edits target by the given nodes (taken over); whether it changed.
bool edit(KtPrimRef &target, KtPrimRef given, KtNat32 mode) noexcept {
  // Only a replace uses this. It reports a change unless both old and new lists are empty, so
  // putting the same primitives in again still counts as one.
  const KtPrimRef before = target;
  bool changed = false;
  if (mode == kReplace) {
    if (target) KiPrimitiveReferenceDestroy(target, 0);
    target = given;
    return before || given;
  }
  // With target {A, B} and given {B, C}, add yields {A, B, C}, remove yields {A} and toggle yields
  // {A, C}. Membership is tested against the target as it grows, so a primitive given twice is
  // added once by add, but added and taken out again by toggle.
  each(given, [&](KtPrimRef n) {
    n->next = n;
    const bool in = holds(target, n->primitive);
    if ((mode == kAdd && !in) || (mode == kToggle && !in)) {
      target = target ? KiPrimitiveReferenceAppend(target, n) : n;
      changed = true;
      return;
    }
    if ((mode == kRemove || mode == kToggle) && in) {
      target = without(target, n->primitive);
      changed = true;
    }
    // Reached by nodes that were not linked into the target; as this function owns the given
    // nodes, they end here.
    KiPrimitiveReferenceDestroy(n, 0);
  });
  return changed;
}

KtStatus read(KtEntity e, KtNat32 variable, KtData *cell) noexcept {
  *cell = {};
  return e ? kv_sn_entity_get_variable(e, variable, cell) : kBad;
}

void *pointer_of(KtEntity e, KtNat32 variable) noexcept {
  KtData cell{};
  return read(e, variable, &cell) == KI_STATUS_OK ? cell.value.ptr : nullptr;
}

// Joins the boxes axis by axis as minimum and maximum pairs: x ranges -1 to 2 and 0 to 5 give -1
// to 5. Primitives whose bounds cannot be had are skipped. If none has bounds the result is false
// and out is not written, so callers must supply a fallback.
bool bounds_of(KtPrimRef l, KtFloat out[6]) noexcept {
  auto get = reinterpret_cast<KtStatus (*)(KtPrim, KtFloat *)>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_BOUNDS));
  bool any = false;
  each(l, [&](KtPrimRef n) {
    KtFloat b[6];
    if (!get || get(n->primitive, b) != KI_STATUS_OK) return;
    for (int i = 0; i < 6; i += 2) {
      out[i] = any ? std::min(out[i], b[i]) : b[i];
      out[i + 1] = any ? std::max(out[i + 1], b[i + 1]) : b[i + 1];
    }
    any = true;
  });
  return any;
}

// Takes ownership of l, so callers pass a copy or null. List and id are set together, because the
// id is what later tells whether the list is current.
void set_slot0(KtSessionViewData *v, KtPrimRef l, KtNat32 id) noexcept {
  release(v->prim_lists.slot0);
  v->prim_lists.slot0 = l;
  v->prim_lists.slot0_id = id;
}

// The predefined primitive goes after every list that names it.
void drop_predefined(KtSessionViewData *v) noexcept {
  release(v->prim_lists.slot0);
  release(v->geometry);
  // A zero id makes the next update fill slot 0 again.
  v->prim_lists.slot0_id = 0;
  // The flag is tested because an entity's geometry id is stored in the same field and may lie in
  // the predefined range; that primitive is not the view's to destroy.
  if (v->preview_flags & kPredefinedMade) KiPrimitiveDestroy(static_cast<KtPrim>(v->preview_primitive));
  v->preview_primitive = nullptr;
  v->preview_flags &= ~kPredefinedMade;
}

}  // namespace

void sn_session_view_release_selection(KtSessionViewData *v) noexcept {
  if (v->selection_in_use == v->selection) v->selection_in_use = nullptr;  // the highlight reads it
  release(v->selection);
  v->selection_id = 0;
}

// The result is borrowed: either slot 0 itself or a joined list kept in render_list, which the
// next call frees. Both sources are copied before joining, since appending relinks nodes and would
// otherwise tie the scene's ring to the view's. If a copy fails, slot 0 is returned alone.
KtPrimRef sn_session_view_render_list(KtSessionViewData *v) noexcept {
  release(v->render_list);
  auto *scene = list_of(v->prim_lists.slot0);
  auto *scenery = v->prim_lists.slots ? static_cast<KtPrimRef>(v->prim_lists.slots[0]) : nullptr;
  if (!scenery) return scene;
  KtPrimRef both = copy(scenery);
  if (both && scene) {
    if (KtPrimRef first = copy(scene)) {
      both = KiPrimitiveReferenceAppend(first, both);
    } else {
      KiPrimitiveReferenceDestroy(both, 0);
      both = nullptr;
    }
  }
  if (!both) return scene;
  v->render_list = both;
  return both;
}

void sn_session_view_release_lists(KtSessionViewData *v) noexcept {
  drop_predefined(v);
  release(v->render_list);
  release(v->selection);
  release(v->highlight);
  v->geom_id = v->selection_id = 0;
}

KtStatus kv_sn_session_view_set_geometry(KtSessionViewData *v, KtNat32 flags, KtNat32 kind, void *argument) noexcept {
  if (!v) return kBad;
  KtNat32 mode = flags & kEditModes;
  void **edited = nullptr;
  KtNat32 *edited_id = nullptr;
  bool had_geometry = false;
  if (flags & kEditGeometry) {
    if (v->geom_id >= 1 && v->geom_id <= kLastPredefined) {
      // Leaving a predefined kind: it goes whole, and the next edit starts afresh.
      drop_predefined(v);
      v->geom_id = 0;
      mode = kReplace;
    }
    if (kind == kMarkCleared) {
      v->view_int_flags |= KI_SESSION_VIEW_INT_GEOMETRY_254;
      return KI_STATUS_OK;
    }
    v->view_int_flags &= ~KI_SESSION_VIEW_INT_GEOMETRY_254;
    if (kind == kClear) {
      // The view's traversable comes with the spatial scene graph; a clear is a replace by nothing.
      mode = kReplace;
      argument = nullptr;
    }
    // Sampled before the edit, so that clearing a list, which leaves v->geometry null, still drops
    // the selection further down.
    had_geometry = v->geom_id || v->geometry;
    edited = &v->geometry;
    edited_id = &v->geom_id;
  } else if (flags & kEditSelection) {
    // With these kinds refused, a selection is emptied by kind 0 in replace mode with a null list.
    if (kind >= 1 && kind <= kMarkCleared) return kBad;
    edited = &v->selection;
    edited_id = &v->selection_id;
  } else {
    return kBad;
  }
  KtPrimRef given = nullptr;
  KtNat32 id = kind == kClear ? 0 : kind;
  if (kind >= 1 && kind <= kLastPredefined) {
    auto *p = static_cast<KtPrim>(kv_sn_primitive_create_predefined(kind));
    if (!p) return kNoMemory;
    given = KiPrimitiveReferenceCreate(p);
    if (!given) {
      // No list names the new primitive yet, so it has to be destroyed here or it would be lost.
      KiPrimitiveDestroy(p);
      return kNoMemory;
    }
    v->preview_primitive = p;
    v->preview_flags |= kPredefinedMade;
    mode = kReplace;
  } else if (kind == kEntity) {
    auto *p = static_cast<KtPrim>(pointer_of(static_cast<KtEntity>(argument), kPrimitiveOfEntity));
    if (!p) return kBad;
    given = KiPrimitiveReferenceCreate(p);
    if (!given) return kNoMemory;
    KtData cell{};
    id = read(static_cast<KtEntity>(argument), kGeometryIdOfEntity, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
  } else if (kind != kClear) {
    auto *list = static_cast<KtPrimRef>(argument);
    // With geometry {A, B} and selection {A}, a toggle without a list leaves {B}. The view's own
    // geometry comes before the session's.
    if (!list && (flags & kEditSelection) && (mode == kAdd || mode == kToggle)) {
      // The whole geometry goes into (or toggles in) the selection.
      list = list_of(v->geometry) ? list_of(v->geometry)
                                  : static_cast<KtPrimRef>(pointer_of(v->session, kSessionPrimitives));
      if (!list) return KI_STATUS_OK;
      flags |= kEditCopy;
    }
    // The caller's nodes are never taken: the view keeps its own.
    given = copy(list);
    if (list && !given) return kNoMemory;
  }
  const bool changed = edit(list_of(*edited), given, mode);
  // A predefined kind or an entity brings its own id. Other edits get a new one only if something
  // changed, so an add of primitives already present keeps the id and slot 0 is not rebuilt.
  if (id) *edited_id = id;
  else if (changed) *edited_id = sn_session_view_next_geometry_id();
  if ((flags & kEditGeometry) && (had_geometry || v->geometry)) sn_session_view_release_selection(v);
  release(v->highlight);
  return KI_STATUS_OK;
}

// A view with geometry of its own uses its own selection even when that is empty; it does not fall
// back to the session's. The list returned is borrowed.
void *sn_session_view_selection_in_use(const KtSessionViewData *v, KtEntity session) noexcept {
  const bool own = v->geom_id || v->geometry;
  return own || !session ? v->selection : pointer_of(session, kSessionSelection);
}

KtStatus kv_sn_session_view_update_current_prim_list(KtSessionViewData *v, KtEntity session, KtEntity scene,
                                                     KtNat32 parts, KtNat32 *stamp) noexcept {
  if (!v) return kBad;
  if (parts & 0x1u) {
    v->view_int_flags &= ~kSessionGeometry;
    const bool own = v->geom_id || v->geometry;
    v->selection_in_use = sn_session_view_selection_in_use(v, session);
    // The cases are tried in order: kind 1, the 254 mark, the view's own geometry, no session, the
    // session's geometry. Kind 1 leaves slot 0 empty and is told by its id alone.
    if (v->geom_id == kUnitGeometry) {
      if (v->prim_lists.slot0_id != kUnitGeometry) {
        set_slot0(v, nullptr, kUnitGeometry);
        std::memcpy(v->bounds, kUnitCube, sizeof kUnitCube);
      }
    } else if (v->view_int_flags & KI_SESSION_VIEW_INT_GEOMETRY_254) {
      set_slot0(v, copy(static_cast<KtPrimRef>(v->selection_in_use)), v->selection_id);
    } else if (own) {
      // A zero id never counts as current, so geometry without an id is copied each time.
      if (!v->prim_lists.slot0_id || v->prim_lists.slot0_id != v->geom_id) {
        KtPrimRef c = copy(list_of(v->geometry));
        // Returning before set_slot0 keeps the old list with its old id, so the next update tries
        // again.
        if (v->geometry && !c) return kNoMemory;
        set_slot0(v, c, v->geom_id);
        if (!bounds_of(c, v->bounds)) std::memcpy(v->bounds, kUnitCube, sizeof kUnitCube);
      }
    } else if (!session) {
      set_slot0(v, nullptr, 0);
      std::memcpy(v->bounds, kUnitCube, sizeof kUnitCube);
    } else {
      // The session's geometry; its repositories by entity type come with the primitive entities.
      v->view_int_flags |= kSessionGeometry;
      auto *l = static_cast<KtPrimRef>(pointer_of(session, kSessionPrimitives));
      if (l) {
        KtPrimRef c = copy(l);
        if (!c) return kNoMemory;
        set_slot0(v, c, v->prim_lists.slot0_id ? v->prim_lists.slot0_id : sn_session_view_next_geometry_id());
        if (!bounds_of(c, v->bounds)) std::memcpy(v->bounds, kUnitCube, sizeof kUnitCube);
      } else {
        set_slot0(v, nullptr, 0);
        std::memcpy(v->bounds, kUnitCube, sizeof kUnitCube);
      }
    }
    if (stamp) *stamp = v->geometry_stamp;
  }
  // These slots borrow the lists of other entities and are overwritten without a release. The part
  // bits do not follow slot order: 0x4 fills slots[2] and 0x8 fills slots[1].
  void **slots = v->prim_lists.slots;
  if (!slots) return KI_STATUS_OK;
  if (parts & 0x2u)
    slots[0] = v->view_flags & KI_SESSION_VIEW_DISABLE_SCENERY ? nullptr : pointer_of(scene, kSceneScenery);
  if (parts & 0x4u)
    slots[2] = v->view_flags & KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY ? pointer_of(scene, kSceneEnvGeometry) : nullptr;
  if (parts & 0x8u)
    slots[1] = v->view_flags & KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY ? pointer_of(scene, kSceneLightGeometry) : nullptr;
  if ((parts & 0x10u) && session) {
    // The view's own child entity wins over the session's. If neither exists the slot becomes
    // null.
    KtEntity extra = kv_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_TEXTURE_SPACE);
    if (!extra) extra = static_cast<KtEntity>(pointer_of(session, kSessionExtra));
    slots[3] = pointer_of(extra, 0);
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_sview_get_bounds(KtEntity view, KtFloat bounds[6]) noexcept {
  if (!bounds) return kBad;
  KvSnViewUpdate *u = kv_sn_view_update_current();
  if (!view && u) view = u->entity;
  // Both bounds variables hold a KtBounds value in the cell.
  KtData cell{};
  // Bounds travel in the cell itself (six floats).
  KtStatus s = read(view, KI_SESSION_VIEW_VAR_MODEL_BOUNDS, &cell);
  if (s == KI_STATUS_OK && cell.type == KI_TYPE_BOUNDS) {
    std::memcpy(bounds, cell.value.f, 6 * sizeof(KtFloat));
    return s;
  }
  KtEntity session = u ? u->session : nullptr;
  s = read(session, kSessionBounds, &cell);
  if (s == KI_STATUS_OK && cell.type == KI_TYPE_BOUNDS) {
    std::memcpy(bounds, cell.value.f, 6 * sizeof(KtFloat));
    return s;
  }
  // The caller gets usable bounds even on failure, and the status tells that they are a stand-by.
  // A variable that reads well but is not of bounds type ends as kBad.
  std::memcpy(bounds, kUnitCube, sizeof kUnitCube);
  return KI_FAILED(s) ? s : kBad;
}

// Unlike pointer_of, this lets the caller tell a failed read from a null value. out must not be
// null, as it is written in both cases.
KtStatus sn_sview_get_pointer(KtEntity entity, KtNat32 variable, void **out) noexcept {
  KtData cell{};
  const KtStatus s = read(entity, variable, &cell);
  *out = s == KI_STATUS_OK ? cell.value.ptr : nullptr;
  return s;
}
