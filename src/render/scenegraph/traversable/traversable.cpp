/*
** Traversables: one spatial graph over the primitives of a primitive list,
** one leaf per primitive, drawn each frame by the default prioritised
** traversal within the frame-rate budget. A frame the budget cut short is
** continued by the next one, into the front buffer, while nothing has
** changed. The renderer's primitive-list hook runs one frame of the
** current traversable, making one first when there is none.
**
** The current traversable, the ones made by the hook and the last target
** frame rate handed to a traversal are process-wide; all of it runs on the
** GL thread inside the renderer's render, without locks.
*/
#include <cmath>
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/scenegraph/traversable/gl_context.h"
#include "render/scenegraph/traversable/gl_globals.h"
#include "render/scenegraph/traversable/traversable_private.h"
#include "system/kit/vm_guest.h"


namespace {

// View quantities (KiViewParamGet).
constexpr KtNat32 kViewEye = 4, kViewProjection = 11, kViewResolution = 12, kViewTarget = 17, kViewUp = 18,
                  kViewNear = 20, kViewFar = 21, kViewAngle = 24;

// Traversal data items (RcSpatialTraversal::SetData).
constexpr int32_t kDataFrameRate = 0, kDataInfluence = 2;

// The last target rate handed to a traversal, shared by every traversable.
// A new traversal starts at its own default rate, so each creation forgets
// it: else a traversable made after another would never be handed a rate
// equal to the last one and would keep the default.
KtNat32 g_last_frame_rate = 0;

// Null stands for a quantity that could not be read. The caller casts the pointer to the type that
// belongs to the kind.
const void *view_quantity(KtNat32 kind) noexcept {
  KtData cell{};
  return KI_FAILED(KiViewParamGet(kind, &cell)) ? nullptr : cell.value.ptr;
}

// Carries the renderer's current view over to the traversal's view: evaluates it, reads its
// quantities, repairs the clip distances and converts the angle. When a quantity is missing it
// fails before touching the view, which keeps its former data.
KtStatus oo_setup_view_for_traversal(RcView *view) noexcept {
  const KtStatus status = KiViewEvaluate(KiViewGet());
  if (KI_FAILED(status)) return status;
  auto *near_at = static_cast<const KtFloat *>(view_quantity(kViewNear));
  auto *far_at = static_cast<const KtFloat *>(view_quantity(kViewFar));
  auto *resolution = static_cast<const KtNat32 *>(view_quantity(kViewResolution));
  auto *projection = static_cast<const KtInt32 *>(view_quantity(kViewProjection));
  auto *eye = static_cast<const KtFloat *>(view_quantity(kViewEye));
  auto *target = static_cast<const KtFloat *>(view_quantity(kViewTarget));
  auto *up = static_cast<const KtFloat *>(view_quantity(kViewUp));
  auto *angle_at = static_cast<const KtFloat *>(view_quantity(kViewAngle));
  if (!near_at || !far_at || !resolution || !projection || !eye || !target || !up || !angle_at)
    return KI_STATUS_FAIL;
  KtFloat near = *near_at, far = *far_at;
  // Far is repaired first because near is derived from it. Far 0 and near 0 become 10 and 0.01;
  // near 5 with far 2 becomes 0.2.
  if (far <= 0) far = 10;
  if (near <= 0) near = far * 0.001f;
  if (near >= far) near = far * 0.1f;
  const KtNat32 w = resolution[0], h = resolution[1];
  const KtFloat aspect = KtFloat(w) / KtFloat(h);
  double angle = *angle_at;
  RcView::ProjectionType type = RcView::kOrthographic;
  if (*projection == KtInt32(KI_VIEW_PROJECTION_PERSPECTIVE)) {
    // In a window narrower than it is tall, the angle across the width is turned into the one
    // across the height. At 90 degrees and aspect 0.5 the half-angle's tangent 1 becomes 2, which
    // gives about 126.9 degrees.
    if (aspect < 1) angle = 2 * std::atan(KtFloat(std::tan(angle / 2)) / aspect);
    // The trigonometry above works in radians, so the change to degrees must come after it.
    angle = angle * 180 / M_PI;
    type = RcView::kPerspective;
  } else if (aspect < 1 && aspect != 0) {
    // Without perspective the value is scaled as a length: 4 at aspect 0.5 becomes 8. The zero
    // test keeps a window of no width from dividing by zero.
    angle /= aspect;
  }
  const double e[3] = {eye[0], eye[1], eye[2]}, t[3] = {target[0], target[1], target[2]}, u[3] = {up[0], up[1], up[2]};
  view->SetViewData(e, t, u, angle, 0.1, int32_t(w), int32_t(h), far, near, type);
  return status;
}

// Each primitive of a circular list, first to last; stops at a failure.
template <class F>
KtStatus each_primitive(KtPrimRef list, F f) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // The handle is the last entry of the circle. Stepping before each visit therefore starts at the
  // first entry and ends after the handle itself.
  KtPrimRef r = list;
  do {
    r = r->next;
    status |= f(r->primitive);
  } while (r != list && !KI_FAILED(status));
  return status;
}

// A leaf for one primitive, recorded on it, with its priority.
RcLeaf *make_leaf(KtPrim p) noexcept {
  auto *geometry = new (std::nothrow) KcGLPrim(p);
  auto *leaf = geometry ? new (std::nothrow) RcLeaf : nullptr;
  // Covers both failures: geometry is null when its own allocation failed, and deleting null does
  // nothing.
  if (!leaf) {
    delete geometry;
    return nullptr;
  }
  leaf->SetGeometry(geometry);
  kv_oo_api_primitive_set_leaf(p, leaf);
  KtFloat priority = 1.0f;
  // A refused read leaves the preset 1.0, and the leaf then keeps the priority it was made with.
  if (!KI_FAILED(KiPrimitiveGetPriority(p, &priority)) && priority != 1.0f) leaf->SetUserPriority(priority);
  return leaf;
}

void oo_build_spatial_graph(_KtTraversable *t) noexcept {
  RcSpatialGraph *g = t->graph;
  g->BuildBegin();
  // The box starts inside out, so the first leaf normally replaces both corners: a leaf from -2 to
  // 3 gives exactly -2 and 3. std::fmin and std::fmax pass over a NaN when the other value is a
  // number.
  float min[3] = {1e6f, 1e6f, 1e6f}, max[3] = {-1e6f, -1e6f, -1e6f};
  for (RcLeaf *leaf : t->context->Leaves()) {
    if (!leaf->GetGeometry()) continue;
    for (int i = 0; i < 3; ++i) {
      min[i] = std::fmin(min[i], leaf->GetMin()[i]);
      max[i] = std::fmax(max[i], leaf->GetMax()[i]);
    }
  }
  // The bounds of all the leaves are set before the first one is placed. The leaves go in with
  // false and one UpdateGraph follows the loop, whereas KI_TRAVERSABLE_UPDATE_ADD passes true and
  // makes no such call.
  g->SetBounds(min, max);
  for (RcLeaf *leaf : t->context->Leaves()) g->AddLeaf(leaf, false);
  g->UpdateGraph();
}

// The graph rebuilt from the context's leaves; the new root.
RcSpatialTraversable *oo_rebuild(_KtTraversable *t) noexcept {
  oo_build_spatial_graph(t);
  t->traversal->SetFirstTraversal(true);
  // The root may be another node after a rebuild, so both the record's pointer and the traversal's
  // current node are renewed.
  t->root = t->graph->GetRoot();
  t->traversal->SetCurrentNode(t->root);
  t->context->m_statistics[2] = t->graph->GetNumLeaves();
  return t->root;
}

KtStatus oo_build_graph_from_plist(_KtTraversable *t, KtPrimRef list) noexcept {
  // The leaves of an earlier list go first: no node keeps one about to be
  // freed, and each clears its primitive's leaf before a new one is put.
  std::vector<RcLeaf *> old;
  t->context->GetLeafList(old);
  // The context deletes every listed leaf in its destructor, so the list is emptied before the
  // leaves are deleted here.
  t->context->SetLeafList({});
  t->graph->Clear();
  t->root = nullptr;
  for (RcLeaf *leaf : old) delete leaf;
  std::vector<RcLeaf *> made;
  const KtStatus status = each_primitive(list, [&](KtPrim p) noexcept -> KtStatus {
    if (!p) return KI_STATUS_OK;
    RcLeaf *leaf = make_leaf(p);
    if (!leaf) return KI_STATUS_NO_MEMORY;
    made.push_back(leaf);
    return KI_STATUS_OK;
  });
  // The new leaves are not on the context's list yet, so they must be freed here. The old ones are
  // already gone, which leaves the traversable with no leaves and a null root.
  if (KI_FAILED(status)) {
    for (RcLeaf *leaf : made) delete leaf;
    return status;
  }
  t->context->SetLeafList(made);
  return oo_rebuild(t) ? KI_STATUS_OK : KI_STATUS_INVALID;
}

// Binds a primitive list to the traversable. The list is set in a geometry state of the
// traversable's own, where the renderer's derived list is fetched; the graph is then built from
// one of the two.
KtStatus set_list(_KtTraversable *t, KtPrimRef list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  const KtGeometryState previous = KiGeometryStateGet();
  const bool existed = t->state != nullptr;
  if (!existed && !(t->state = KiGeometryStateCreate())) return KI_STATUS_NO_MEMORY;
  KtStatus status = KiGeometryStateSet(t->state);
  // Only a state from an earlier call can hold a render list to release.
  if (existed) status |= KiRenderPrimitiveListRelease();
  status |= KiPrimitiveListSet(list);
  t->render_list = KiRenderPrimitiveListGet();
  // The caller's state is put back before the status is tested, so a failure does not leave the
  // traversable's state current.
  status |= KiGeometryStateSet(previous);
  if (KI_FAILED(status)) return status;

  KtData source{};
  const KtStatus read = KiControlGet(KI_CONTROL_SCENE_GRAPH_LIST_SOURCE, &source);
  t->list_source = KI_FAILED(read) ? 0 : source.value.i32;
  // Source 1 builds from the renderer's derived list; any other value, or a control that cannot be
  // read, builds from the caller's list.
  KtPrimRef used = t->list_source == 1 ? t->render_list : list;
  if (!used) return KI_STATUS_BAD_ARGUMENT;
  t->traversal->SetFirstTraversal(true);
  status = oo_build_graph_from_plist(t, used);
  if (KI_FAILED(status)) return status == KI_STATUS_INVALID ? status : status | KI_STATUS_INVALID;
  if (!t->root) return KI_STATUS_INVALID;
  // Recorded only after the build succeeded, so a failed call leaves the former list in this
  // field.
  t->list = list;
  // A control that could not be read is not an error here, as source 0 stood in for it.
  return KI_FAILED(read) ? KI_STATUS_OK : read;
}

// Step 3 of the prerender: whether this frame continues refining.
void oo_traversable_update_flags(_KtTraversable *t) noexcept {
  const uint32_t r = t->context->m_redraw;
  t->flags &= ~KI_TRAVERSABLE_REFINING;
  // Refining needs bits 4 and 8 both set and bits 1 and 2 both clear: 12 qualifies, 4 and 13 do
  // not. An interaction under way or a frame number that has moved on since this traversable's
  // last new frame also rules it out.
  if ((r & 12u) == 12u && !(r & 3u) && !t->context->IsInteractionPending() &&
      t->context->m_frameNumber == t->frame) {
    t->traversal->SetFrameType(RcSpatialTraversal::kContinuationFrame);
    t->flags |= KI_TRAVERSABLE_REFINING;
  }
}

void oo_prerender(_KtTraversable *t) noexcept {
  KcGLContext *c = t->context;
  c->m_rendering = 1;
  KtData cell{};
  // A changed source setting rebuilds from the renderer's current list, which need not be the one
  // stored in t->list.
  if (!KI_FAILED(KiControlGet(KI_CONTROL_SCENE_GRAPH_LIST_SOURCE, &cell)) && cell.value.i32 != t->list_source)
    set_list(t, KiPrimitiveListGet());
  const bool from_render_list = t->list_source != 0;
  // Must run before m_redraw is cleared below, because it decides from the bits the last frame
  // left there.
  oo_traversable_update_flags(t);

  KtNat32 rate = 5;
  if (!KI_FAILED(KiControlGet(KI_CONTROL_SCENE_GRAPH_FRAME_RATE, &cell)))
    rate = cell.value.f32 > 0 ? KtNat32(cell.value.f32) : 0;
  // The subtraction is unsigned: from 20, a new rate of 21 gives 1 and is passed over, 22 gives 2
  // and is handed on, and 19 wraps to 4294967295 and is handed on too.
  if (KtNat32(rate - g_last_frame_rate) > 1) {  // any fall, or a rise by 2 or more
    t->traversal->SetData(kDataFrameRate, rate);
    g_last_frame_rate = rate;
  }
  if (!KI_FAILED(KiControlGet(KI_CONTROL_SCENE_GRAPH_INFLUENCE, &cell))) t->traversal->SetData(kDataInfluence, cell.value.n32);

  if (t->flags & KI_TRAVERSABLE_REFINING) {
    // Frame number and view stay as they are, and the drawing adds to the image already in the
    // front buffer.
    c->m_redraw = 0;
    KiOpenGLSetDrawBuffer(KI_OPENGL_DRAW_FRONT);  // the traversal goes on where it stopped
  } else {
    // Both numbers are made equal here; the next frame may continue this one only while they still
    // match.
    t->frame = ++c->m_frameNumber;
    t->traversal->SetFrameType(RcSpatialTraversal::kNewFrame);
    oo_setup_view_for_traversal(c->GetView());
    KcGLGlobalVars::m_cb_gl_tone_list_autosetup(KiToneListGet(), KiViewGet(), from_render_list ? t->render_list : t->list);
    // Cleared before the traversal, so the bits oo_postrender finds were posted after this point.
    c->m_redraw = 0;
  }
  c->Prerender();
}

void oo_postrender(_KtTraversable *t) noexcept {
  KcGLContext *c = t->context;
  c->m_rendering = 0;
  // Set after each frame, so a refining frame does not leave later drawing aimed at the front
  // buffer.
  KiOpenGLSetDrawBuffer(KI_OPENGL_DRAW_BACK);
  // Pending asks less than refining: bit 4 without bits 1 and 2 is enough, so 4 gives pending but
  // no refinement. m_redraw is left uncleared because the next frame decides from it.
  if ((c->m_redraw & 4u) && !(c->m_redraw & 3u)) t->flags |= KI_TRAVERSABLE_PENDING;
  else t->flags &= ~KI_TRAVERSABLE_PENDING;
  c->Postrender();
}

// Taken out of its node and the context's list, then freed.
bool remove_leaf(_KtTraversable *t, RcLeaf *leaf) noexcept {
  RcSpatialTraversable *parent = leaf->GetSpatialParent();
  // A leaf without a node, or one its node will not give up, is neither unlisted nor freed.
  if (!parent || !parent->RemoveLeafChild(leaf)) return false;
  t->context->RemoveLeaf(leaf);
  delete leaf;
  return true;
}

KtPrimRef list_of(const KtData *cell) noexcept { return cell ? static_cast<KtPrimRef>(cell->value.ptr) : nullptr; }

// Number of entries of a circular list; -1 when one holds no primitive.
long list_length(KtPrimRef list) noexcept {
  long n = 0;
  if (!list) return 0;
  KtPrimRef r = list;
  do {
    r = r->next;
    // Returned at once, so one empty entry makes the whole list unusable for a replacement,
    // however many entries came before.
    if (!r->primitive) return -1;
    ++n;
  } while (r != list);
  return n;
}

}  // namespace

void kv_oo_leaf_take_priority(void *leaf, KtFloat priority) noexcept {
  if (leaf) static_cast<RcLeaf *>(leaf)->SetUserPriority(priority);
}

extern "C" _KtTraversable *KiTraversableCreate(void) noexcept {
  auto *t = static_cast<_KtTraversable *>(KiAllocate(sizeof(_KtTraversable)));
  if (!t) return nullptr;
  g_last_frame_rate = 0;
  // Later code relies on the zeros: a null state means no list was ever set, and a null list means
  // there is nothing to draw.
  std::memset(t, 0, sizeof *t);
  auto *context = new (std::nothrow) KcGLContext;
  RcStatusType made{};
  RcSpatialGraph *graph = RiSpatialGraphCreate(&made);
  RcSpatialTraversal *traversal = graph ? graph->CreateTraversal(kRcTravDefPrioritize) : nullptr;
  auto *resolution = static_cast<const KtNat32 *>(view_quantity(kViewResolution));
  // The view is made only when the context, traversal and resolution are all there, so a null view
  // stands for any earlier failure.
  RcView *view = context && traversal && resolution ? new (std::nothrow) RcView(int32_t(resolution[0]), int32_t(resolution[1])) : nullptr;
  // The timer is asked for only when the view exists, which implies a context. Deleting those that
  // were never made does nothing.
  if (!view || !context->GetTimer()) {
    delete view;
    delete traversal;
    delete graph;
    delete context;
    KiDeallocate(t);
    return nullptr;
  }
  context->SetOwnView(std::unique_ptr<RcView>(view));
  oo_setup_view_for_traversal(view);
  t->context = context;
  t->graph = graph;
  // The cast holds because the traversal was asked for as kRcTravDefPrioritize above.
  t->traversal = static_cast<RcSpatialTraversalDefPrioritize *>(traversal);
  t->flags = KI_TRAVERSABLE_CREATED;
  return t;
}

extern "C" KtStatus KiTraversableDestroy(_KtTraversable *t) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  if (KcGLGlobalVars::m_current_traversable == t) KcGLGlobalVars::m_current_traversable = nullptr;
  KcGLGlobalVars::RemoveTraversable(t);  // a made one is destroyed once, here
  // The traversal goes first, while the graph it walks still exists. Deleting the context then
  // frees the leaves and the view, and the emptied graph goes last.
  delete t->traversal;
  t->graph->Clear();  // the nodes go before the leaves they hold
  delete t->context;
  delete t->graph;
  KtStatus status = KI_STATUS_OK;
  if (t->state) {
    const KtGeometryState previous = KiGeometryStateGet();
    // The render list belongs to the traversable's own geometry state, so that state must be
    // current for the release and is destroyed only after the previous one is back.
    status |= KiGeometryStateSet(t->state);
    status |= KiRenderPrimitiveListRelease();
    status |= KiGeometryStateSet(previous);
    status |= KiGeometryStateDestroy(t->state);
  }
  KiDeallocate(t);
  return status;
}

extern "C" KtStatus KiTraversableSet(_KtTraversable *t) noexcept {
  // The pointer is kept without taking ownership. Null is accepted and makes the render hook
  // create a traversable at its next call.
  KcGLGlobalVars::m_current_traversable = t;
  return KI_STATUS_OK;
}

extern "C" _KtTraversable *KiTraversableGet(void) noexcept { return KcGLGlobalVars::m_current_traversable; }

extern "C" KtStatus KiTraversableSetArg(_KtTraversable *t, KtNat32 kind, const KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  switch (kind) {
    case KI_TRAVERSABLE_ARG_LIST:
      return value->value.ptr ? set_list(t, static_cast<KtPrimRef>(value->value.ptr)) : KI_STATUS_BAD_ARGUMENT;
    case KI_TRAVERSABLE_ARG_WINDOW:
      t->context->m_window = value->value.ptr;
      return KI_STATUS_OK;
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
}

extern "C" KtStatus KiTraversableGetArg(_KtTraversable *t, KtNat32 kind, KtData *value) noexcept {
  if (!t || !value) return KI_STATUS_BAD_ARGUMENT;
  *value = KtData{};
  switch (kind) {
    case KI_TRAVERSABLE_ARG_LIST:
      value->type = KI_TYPE_GENERIC_PTR;
      // This is the list as the caller gave it, even when the graph was built from the renderer's
      // derived list.
      value->value.ptr = t->list;
      return KI_STATUS_OK;
    case KI_TRAVERSABLE_ARG_WINDOW:
      value->type = KI_TYPE_GENERIC_PTR;
      value->value.ptr = t->context->m_window;
      return KI_STATUS_OK;
    case KI_TRAVERSABLE_ARG_FLAGS:
      // The refining flag is worked out anew for the query. When it comes out set, this also
      // switches the traversal to a continuation frame.
      oo_traversable_update_flags(t);
      value->type = KI_TYPE_BITFIELD;
      value->value.n32 = t->flags;
      return KI_STATUS_OK;
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
}

// Changes the graph by kind. Adding, removing, replacing and invalidating need the live control,
// since they find or record leaves through the primitives' leaf property. Replacing and
// invalidating put the rebuild off to the next frame through a flag, so several updates cost one
// rebuild.
extern "C" KtStatus KiTraversableUpdate(_KtTraversable *t, KtNat32 kind, KtData *a, KtData *b) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const kv_oo_gv_vars *v = kv_oo_module();
  const bool live = v && v->live;
  KtPrimRef list = list_of(a);
  switch (kind) {
    case KI_TRAVERSABLE_UPDATE_ADD: {
      if (!live || !list) return KI_STATUS_BAD_ARGUMENT;
      return each_primitive(list, [&](KtPrim p) noexcept -> KtStatus {
        if (!p) return KI_STATUS_OK;
        RcLeaf *leaf = make_leaf(p);
        if (!leaf) return KI_STATUS_NO_MEMORY;
        t->context->AddLeaf(leaf);
        // The leaf is already on the context's list, so when the graph cannot place it the next
        // frame's rebuild takes it in.
        if (!t->graph->AddLeaf(leaf, true)) t->flags |= KI_TRAVERSABLE_REBUILD;
        return KI_STATUS_OK;
      });
    }
    case KI_TRAVERSABLE_UPDATE_REMOVE: {
      if (!live || !list) return KI_STATUS_BAD_ARGUMENT;
      KtStatus status = KI_STATUS_OK;
      // The function answers success for each entry, so the walk covers the whole list; failed
      // property reads gather in the outer status. Primitives without a leaf are passed over.
      each_primitive(list, [&](KtPrim p) noexcept -> KtStatus {
        KtData cell{};
        status |= KiPrimitiveGetProperty(p, KI_PROP_TRAVERSABLE_LEAF, &cell);
        if (auto *leaf = static_cast<RcLeaf *>(kv_oo_primitive_leaf(p))) remove_leaf(t, leaf);
        return KI_STATUS_OK;
      });
      return status;
    }
    case KI_TRAVERSABLE_UPDATE_REPLACE: {
      KtPrimRef fresh = list_of(b);
      if (!live || !list || !fresh) return KI_STATUS_BAD_ARGUMENT;
      const long n = list_length(list);
      // Checked before anything changes: both lists must be non-empty, equally long and without
      // empty entries, so a refused call has no effect.
      if (n <= 0 || n != list_length(fresh)) return KI_STATUS_BAD_ARGUMENT;
      KtPrimRef o = list, f = fresh;
      for (long i = 0; i < n; ++i) {
        // The lists are walked in step, so the third old primitive hands its leaf to the third new
        // one.
        o = o->next, f = f->next;
        auto *leaf = static_cast<RcLeaf *>(kv_oo_primitive_leaf(o->primitive));
        if (!leaf) continue;
        kv_oo_api_primitive_set_leaf(f->primitive, leaf);
        auto *geometry = static_cast<KcGLPrim *>(leaf->GetGeometry());
        // The leaf and its geometry are reused; only the primitive behind them changes, and its
        // bounds are read anew.
        geometry->SetPrimitive(f->primitive);
        leaf->SetGeometry(geometry);  // the new primitive's box
        kv_oo_api_primitive_set_leaf(o->primitive, nullptr);
      }
      t->flags |= KI_TRAVERSABLE_REBUILD;
      return KI_STATUS_OK;
    }
    case KI_TRAVERSABLE_UPDATE_INVALIDATE: {
      if (!live || !list) return KI_STATUS_BAD_ARGUMENT;
      each_primitive(list, [&](KtPrim p) noexcept -> KtStatus {
        if (auto *leaf = static_cast<RcLeaf *>(kv_oo_primitive_leaf(p)))
          static_cast<KcGLPrim *>(leaf->GetGeometry())->Invalidate();
        return KI_STATUS_OK;
      });
      // The boxes may have changed, so the leaves may no longer fit the nodes they are in.
      t->flags |= KI_TRAVERSABLE_REBUILD;
      return KI_STATUS_OK;
    }
    case KI_TRAVERSABLE_UPDATE_SET_PRIORITY: {
      if (!list || !b) return KI_STATUS_BAD_ARGUMENT;
      KtStatus status = KI_STATUS_OK;
      KtPrimRef r = list;
      do {
        r = r->next;
        // Stops at the first empty entry; the priorities set before it stay.
        if (!r->primitive) return status | KI_STATUS_BAD_ARGUMENT;
        status |= KiPrimitiveSetPriority(r->primitive, b->value.f32);
      } while (r != list);
      return status;
    }
    case KI_TRAVERSABLE_UPDATE_GET_PRIORITY: {
      // Here the first cell holds a single primitive, not a list.
      if (!a || !a->value.ptr || !b) return KI_STATUS_BAD_ARGUMENT;
      KtFloat priority = 0;
      const KtStatus status = KiPrimitiveGetPriority(static_cast<KtPrim>(a->value.ptr), &priority);
      *b = KtData{};
      b->type = KI_TYPE_FLOAT;
      b->value.f32 = priority;
      return status;
    }
    case KI_TRAVERSABLE_UPDATE_STORE_LIST:
      if (!list) return KI_STATUS_BAD_ARGUMENT;
      // Only the pointer changes: the leaves and the graph stay those of the list they were built
      // from.
      t->list = list;
      return KI_STATUS_OK;
    default:
      // Other kinds set a list anew. A cell that holds a null list is refused; only a missing cell
      // falls back to the stored list.
      if (a) return list ? set_list(t, list) : KI_STATUS_BAD_ARGUMENT;
      return t->list ? set_list(t, t->list) : KI_STATUS_BAD_ARGUMENT;
  }
}

// Draws one frame. A missing traversable is first created, put on the made list, given a list and
// made current, in that order, so a failure up to there leaves none current. The frame then runs
// prerender, traversal and postrender.
KtStatus kv_oo_plist_render_cb(KtPrimRef list) noexcept {
  _KtTraversable *t = KcGLGlobalVars::m_current_traversable;
  if (!t) {
    t = KiTraversableCreate();
    if (!t) return KI_STATUS_INVALID;
    if (KI_FAILED(KcGLGlobalVars::AppendTraversable(t))) {
      KiTraversableDestroy(t);
      return KI_STATUS_INVALID;
    }
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = list ? list : KiPrimitiveListGet();
    if (!cell.value.ptr || KI_FAILED(KiTraversableSetArg(t, KI_TRAVERSABLE_ARG_LIST, &cell))) {
      KiTraversableDestroy(t);  // takes it off the made list too
      return KI_STATUS_INVALID;
    }
    KiTraversableSet(t);
    KtData window{};
    // A driver without a window is no failure; the frame hooks then receive a null window.
    if (!KI_FAILED(KiDriverGetControl(KiDriverGet(), KI_CONTROL_DRIVER_WINDOW, &window)) && window.value.ptr) {
      window.type = KI_TYPE_GENERIC_PTR;
      if (KI_FAILED(KiTraversableSetArg(t, KI_TRAVERSABLE_ARG_WINDOW, &window))) return KI_STATUS_INVALID;
    }
  }
  KcGLContext *c = t->context;
  c->m_frameStart = c->GetTimer()->GetMiliseconds();
  // Graph changes left by updates are settled before the frame starts, and their time counts
  // towards the frame's duration.
  if ((t->flags & KI_TRAVERSABLE_REBUILD) && t->graph) {
    oo_rebuild(t);
    t->flags &= ~KI_TRAVERSABLE_REBUILD;
  }
  if (t->list) {
    oo_prerender(t);
    // The root is read only now because oo_prerender may have rebuilt the graph.
    t->traversal->Traverse(c, t->root);
    oo_postrender(t);
  }
  c->m_lastFrameDuration = c->GetTimer()->GetMiliseconds() - c->m_frameStart;
  return KI_STATUS_OK;
}

KtStatus kv_oo_traversable_view(const _KtTraversable *t, double *near, double *far, double *y_scale) noexcept {
  const RcView *v = t && t->context ? t->context->GetView() : nullptr;
  if (!v || !near || !far || !y_scale) return KI_STATUS_BAD_ARGUMENT;
  *near = v->GetNear(), *far = v->GetFar(), *y_scale = v->GetProjection().At(1, 1);
  return KI_STATUS_OK;
}

// Asks the traversal itself, so a rate that oo_prerender passed over does not show here.
KtNat32 kv_oo_traversable_rate(const _KtTraversable *t) noexcept { return t ? t->traversal->GetData(kDataFrameRate) : 0; }

KtNat32 kv_oo_traversable_leaves(const _KtTraversable *t, KtInt32 *placed) noexcept {
  if (!t) return 0;
  // Counted from the graph's root, while the result counts the context's list; the two can differ
  // while a leaf waits for a rebuild.
  if (placed) *placed = t->graph->GetRoot() ? t->graph->GetRoot()->GetLeafCount() : 0;
  return KtNat32(t->context->Leaves().size());
}

// Bytecode's forms: a pointer kept beyond the call must be a host handle
// (an untyped pointer the guest was given), never guest memory.
namespace kv_oo_vm {
namespace {

bool host_handle(const KtData *cell) noexcept {
  // Null is let through, as it names no memory; the host function decides whether it is
  // acceptable.
  if (!cell || !cell->value.ptr) return true;
  if (cell->type != KI_TYPE_GENERIC_PTR) return false;
  KvGuest *g = kv_ss_vm_guest_current();
  // An address that resolves to even one byte of the current guest's memory is refused. With no
  // guest running there is no such memory to compare with.
  return !g || !g->address_of(cell->value.ptr, 1);
}

}  // namespace

KtStatus KiTraversableSetArg(_KtTraversable *traversable, KtNat32 kind, const KtData *value) noexcept {
  if (!host_handle(value)) return KI_STATUS_BAD_ARGUMENT;
  // The leading colons matter: without them the name would find this function again and recurse.
  return ::KiTraversableSetArg(traversable, kind, value);
}

KtStatus KiTraversableUpdate(_KtTraversable *traversable, KtNat32 kind, KtData *a, KtData *b) noexcept {
  // The second cell is a list only when replacing. In the priority kinds it carries a float or
  // receives one, and testing it as a handle would refuse valid calls.
  const bool b_is_list = kind == KI_TRAVERSABLE_UPDATE_REPLACE;
  if (!host_handle(a) || (b_is_list && !host_handle(b))) return KI_STATUS_BAD_ARGUMENT;
  return ::KiTraversableUpdate(traversable, kind, a, b);
}

}  // namespace kv_oo_vm
