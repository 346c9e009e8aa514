// The session view's geometry and lists: edits of its geometry and
// selection with private ids distinct per edit, the kinds that clear or
// mark the geometry, slot 0 and the model bounds from the view's own
// geometry, the unit geometry or the session's, and region mode: only the
// image rectangle of the primitives that changed is rendered, clamped
// inside the image, and a region covering it all renders the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/views/update_fixture.h"

namespace {

using namespace update_test;

// One of these bits names the list to edit, and the operation is added in the low bits. Replace is
// 0, so kGeometry alone replaces the geometry.
constexpr KtNat32 kGeometry = 0x4u, kSelection = 0x8u;
constexpr KtNat32 kReplace = 0, kAdd = 1, kRemove = 2, kToggle = 3;
constexpr KtNat32 kChanged = 0x8000000u;

// A bare function is bound as the update, so its answers are kept at file scope. SetUp empties the
// set, and a test fills it just before the update it wants to measure.
std::set<KtPrim> g_changed;  // the primitives the fake primitive update reports changed
// Stands in for the primitive update and changes nothing itself: a primitive counts as changed
// exactly while it is in g_changed. Each call also checks that the mode passed is 5.
KtNat32 ReportChanged(KtPrim p, void *, KtNat32 mode, KtNat32) noexcept {
  EXPECT_EQ(mode, 5u);
  return g_changed.count(p) ? kChanged : 0u;
}

// Owns the primitives and lists that a test makes through Prim and List, and frees them after it.
// What is handed over to another owner has to be taken out of prims_ or lists_ first.
class SessionViewLists : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    const KtNat32 ids[] = {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_BOUNDS};  // each primitive its own box
    contents_ = KiContentsMatch(2, ids);
    ASSERT_NE(contents_, nullptr);
    g_changed.clear();
  }
  // The order matters. The bound function and the current list go first, so that neither outlives
  // what it refers to. The lists are then destroyed with 0, which leaves their primitives alone,
  // and only afterwards is each primitive destroyed, once, however many lists it was in.
  void TearDown() override {
    kv_sn_session_view_bind_primitive_update(nullptr);
    KiPrimitiveListSet(nullptr);
    for (KtPrimRef l : lists_) KiPrimitiveReferenceDestroy(l, 0);
    for (KtPrim p : prims_) {
      // Primitives are destroyed through a reference, so each is wrapped in a list of its own for
      // the call.
      KtPrimRef r = KiPrimitiveReferenceCreate(p);
      KiPrimitiveReferenceDestroy(r, 1);
    }
    UpdateTest::TearDown();
  }
  // A primitive whose bounds are the box given.
  KtPrim Prim(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat z0 = -0.1f, KtFloat z1 = 0.1f) {
    KtPrim p = KiPrimitiveCreate(contents_, KI_PRIM_KIND_MESH);
    const KtFloat b[6] = {x0, x1, y0, y1, z0, z1};
    EXPECT_EQ(KiPrimitiveSetBounds(p, b), KI_STATUS_OK);
    prims_.push_back(p);
    return p;
  }
  // Makes new references on every call, so the same primitive can stand in several lists at once.
  // An empty initialiser gives a null list.
  KtPrimRef List(std::initializer_list<KtPrim> ps) {
    KtPrimRef l = nullptr;
    for (KtPrim p : ps) l = l ? KiPrimitiveReferenceAppend(l, KiPrimitiveReferenceCreate(p)) : KiPrimitiveReferenceCreate(p);
    lists_.push_back(l);
    return l;
  }
  // The list is a ring: the last reference's next is the head, so the walk ends on coming back to
  // the head and not at null. The result is sorted by pointer, so comparisons ignore the order in
  // the list but still notice a primitive listed twice. A null list gives an empty vector.
  static std::vector<KtPrim> Members(void *list) {
    std::vector<KtPrim> out;
    auto l = static_cast<KtPrimRef>(list);
    if (!l) return out;
    KtPrimRef n = l;
    do {
      out.push_back(n->primitive);
      n = n->next;
    } while (n != l);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<KtPrim> Sorted(std::vector<KtPrim> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  KtContents contents_ = nullptr;
  std::vector<KtPrim> prims_;
  std::vector<KtPrimRef> lists_;
};

TEST_F(SessionViewLists, GeometryAndSelectionEditsWithPrivateIdsPerEdit) {
  KtPrim a = Prim(0, 1, 0, 1), b = Prim(1, 2, 0, 1), c = Prim(2, 3, 0, 1);
  struct Step {
    KtNat32 flags;
    std::vector<KtPrim> given, geometry;
    bool changes;
  };
  // Each step starts from the geometry the step before it left. The last toggles {a, b} on {a, c}:
  // a is there and goes, b is not and comes in, which leaves {b, c}. Adding a member already
  // present or removing an absent one changes nothing, and so must keep the id.
  const Step steps[] = {
      {kGeometry | kReplace, {a, b}, {a, b}, true},
      {kGeometry | kAdd, {c}, {a, b, c}, true},
      {kGeometry | kAdd, {a}, {a, b, c}, false},
      {kGeometry | kRemove, {b}, {a, c}, true},
      {kGeometry | kRemove, {b}, {a, c}, false},
      {kGeometry | kToggle, {a, b}, {b, c}, true},
  };
  std::set<KtNat32> ids;
  KtNat32 id = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(::testing::Message() << "flags " << s.flags << " from " << ids.size() << " ids");
    // List takes only an initialiser list, while a step holds a vector. This starts from a null
    // list, drops the entry List recorded for it, and builds the references in the loop below.
    KtPrimRef given = List({});
    lists_.pop_back();
    for (KtPrim p : s.given) given = given ? KiPrimitiveReferenceAppend(given, KiPrimitiveReferenceCreate(p)) : KiPrimitiveReferenceCreate(p);
    // The fixture still owns this list after the edit, so the view must not keep pointing into it.
    lists_.push_back(given);
    ASSERT_EQ(kv_sn_session_view_set_geometry(v_, s.flags, 0, given), KI_STATUS_OK);
    EXPECT_EQ(Members(v_->geometry), Sorted(s.geometry));
    EXPECT_EQ(Members(given), Sorted(s.given)) << "the caller's list is left as it was";
    // The top bit marks a private id and keeps it apart from the small numbers of the predefined
    // kinds, which are used as ids themselves.
    EXPECT_TRUE(v_->geom_id & 0x80000000u);
    EXPECT_EQ(v_->geom_id != id, s.changes);
    if (s.changes) {
      // Comparing with the previous id alone would miss an id that comes back after a few edits,
      // so every id given so far is kept in the set.
      EXPECT_TRUE(ids.insert(v_->geom_id).second) << "a new private id per changing edit";
    }
    id = v_->geom_id;
  }
  // The selection: a list, or the whole geometry added.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kSelection | kReplace, 0, List({c})), KI_STATUS_OK);
  EXPECT_EQ(Members(v_->selection), Sorted({c}));
  // A null list with add stands for the whole geometry, here {b, c}. As c is already selected, it
  // must not appear twice.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kSelection | kAdd, 0, nullptr), KI_STATUS_OK);
  EXPECT_EQ(Members(v_->selection), Sorted({b, c}));
  // The selection's id goes into the same set as the geometry's, so it has to differ from those as
  // well.
  EXPECT_TRUE(ids.insert(v_->selection_id).second);
  // Editing the geometry drops the selection.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry | kAdd, 0, List({a})), KI_STATUS_OK);
  EXPECT_EQ(v_->selection, nullptr);
}

TEST_F(SessionViewLists, AnUpdateThatSeesNewGeometryDropsTheSelection) {
  KtPrim a = Prim(0, 1, 0, 1), b = Prim(1, 2, 0, 1);
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 0, List({a, b})), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kSelection, 0, List({a})), KI_STATUS_OK);
  ASSERT_NE(v_->selection, nullptr);
  // The selection was made after the geometry, yet it goes: what counts is that the geometry is
  // new to this update. The second selection below is made once an update has seen the geometry,
  // and it survives the next one.
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(v_->selection, nullptr) << "the geometry changed since the last update";
  EXPECT_EQ(v_->selection_in_use, nullptr) << "nothing is left pointing at the dropped list";
  EXPECT_EQ(v_->selection_id, 0u);
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kSelection, 0, List({b})), KI_STATUS_OK);
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(Members(v_->selection), Sorted({b})) << "unchanged geometry keeps the selection";
}

TEST_F(SessionViewLists, RefusedKindsAndTheClearingKinds) {
  KtPrim a = Prim(0, 1, 0, 1);
  EXPECT_EQ(kv_sn_session_view_set_geometry(v_, 0, 0, List({a})), KI_STATUS_BAD_ARGUMENT) << "neither list";
  // These kinds apply to the geometry only. Most of them are accepted for kGeometry elsewhere in
  // these tests, so it is the pairing with the selection that is refused.
  for (KtNat32 kind : {1u, 20u, 252u, 253u, 254u})
    EXPECT_EQ(kv_sn_session_view_set_geometry(v_, kSelection, kind, nullptr), KI_STATUS_BAD_ARGUMENT) << kind;
  EXPECT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 255, nullptr), KI_STATUS_BAD_ARGUMENT) << "no entity";
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 0, List({a})), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kSelection, 0, List({a})), KI_STATUS_OK);
  // 254 marks the geometry cleared: the selection is what is shown.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 254, nullptr), KI_STATUS_OK);
  EXPECT_TRUE(v_->view_int_flags & KI_SESSION_VIEW_INT_GEOMETRY_254);
  // No session is passed, so slot 0 can only be filled from the view itself, here from its
  // selection.
  ASSERT_EQ(kv_sn_session_view_update_current_prim_list(v_, nullptr, nullptr, 0x1, nullptr), KI_STATUS_OK);
  EXPECT_EQ(Members(v_->prim_lists.slot0), Sorted({a}));
  EXPECT_NE(v_->prim_lists.slot0, v_->selection) << "slot 0 holds a copy";
  // 253 clears the geometry.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 253, nullptr), KI_STATUS_OK);
  // Kind 253 also takes back the mark that 254 left, so the view no longer shows its selection in
  // place of the geometry.
  EXPECT_FALSE(v_->view_int_flags & KI_SESSION_VIEW_INT_GEOMETRY_254);
  EXPECT_EQ(v_->geometry, nullptr);
}

TEST_F(SessionViewLists, PredefinedKindsMakeTheirPrimitiveUntilTheNextEdit) {
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 5, nullptr), KI_STATUS_OK);
  // A predefined kind is its own id, without the private bit. The add further down brings the
  // private bit back.
  EXPECT_EQ(v_->geom_id, 5u);
  EXPECT_TRUE(v_->preview_flags & 0x4u);
  ASSERT_NE(v_->preview_primitive, nullptr);
  EXPECT_EQ(Members(v_->geometry), (std::vector<KtPrim>{static_cast<KtPrim>(v_->preview_primitive)}));
  // This puts the kind's primitive into slot 0, so that the later check for a null slot 0 has a
  // list to see dropped when the primitive goes.
  ASSERT_EQ(kv_sn_session_view_update_current_prim_list(v_, session_, nullptr, 0x1, nullptr), KI_STATUS_OK);
  EXPECT_EQ(v_->prim_lists.slot0_id, 5u);
  // Another kind replaces it; an edit after a predefined kind starts afresh.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 7, nullptr), KI_STATUS_OK);
  EXPECT_EQ(Members(v_->geometry).size(), 1u);
  KtPrim a = Prim(0, 1, 0, 1);
  // Although the flag says add, the result is {a} alone: the primitive made for kind 7 belongs to
  // the kind and is not kept as a member of an edited geometry.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry | kAdd, 0, List({a})), KI_STATUS_OK);
  EXPECT_EQ(Members(v_->geometry), Sorted({a}));
  EXPECT_FALSE(v_->preview_flags & 0x4u);
  EXPECT_EQ(v_->preview_primitive, nullptr);
  EXPECT_EQ(v_->prim_lists.slot0, nullptr) << "no list keeps the primitive that went";
  EXPECT_TRUE(v_->geom_id & 0x80000000u);
  // The previews' kinds stand for the thumbnail scenes' objects.
  for (KtNat32 preview : {20u, 21u, 22u}) {
    ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, preview, nullptr), KI_STATUS_OK) << preview;
    EXPECT_EQ(v_->geom_id, preview);
    EXPECT_EQ(Members(v_->geometry), (std::vector<KtPrim>{static_cast<KtPrim>(v_->preview_primitive)}));
    EXPECT_NE(kv_sn_prim_cached(preview), nullptr) << "the scene's list is the kind's";
  }
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 9, nullptr), KI_STATUS_OK);  // the view's destroy frees it
}

TEST_F(SessionViewLists, SlotZeroAndBoundsFromTheViewTheUnitOrTheSession) {
  KtPrim a = Prim(0, 1, 0, 2, 0, 3), b = Prim(-1, 0.5f, 1, 4, -2, 1);
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 0, List({a, b})), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_session_view_update_current_prim_list(v_, session_, nullptr, 0x1, nullptr), KI_STATUS_OK);
  EXPECT_EQ(Members(v_->prim_lists.slot0), Sorted({a, b}));
  EXPECT_EQ(v_->prim_lists.slot0_id, v_->geom_id);
  // The merged box takes the smaller minimum and the larger maximum on each axis: x from 0..1 and
  // -1..0.5 gives -1..1, y from 0..2 and 1..4 gives 0..4, and z from 0..3 and -2..1 gives -2..3.
  const std::vector<KtFloat> merged = {-1, 1, 0, 4, -2, 3};
  EXPECT_EQ(std::vector<KtFloat>(v_->bounds, v_->bounds + 6), merged);
  EXPECT_EQ(v_->selection_in_use, v_->selection) << "a view with geometry of its own selects in it";
  // Geometry 1: nothing listed, the unit cube.
  v_->geom_id = 1;
  ASSERT_EQ(kv_sn_session_view_update_current_prim_list(v_, session_, nullptr, 0x1, nullptr), KI_STATUS_OK);
  EXPECT_EQ(v_->prim_lists.slot0, nullptr);
  const std::vector<KtFloat> unit = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  EXPECT_EQ(std::vector<KtFloat>(v_->bounds, v_->bounds + 6), unit);
  // No geometry of its own: the session's primitives.
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 253, nullptr), KI_STATUS_OK);
  // The id is zeroed by hand as well, so that neither a list nor an id of the view's own stands in
  // the way of the session's primitives.
  v_->geom_id = 0;
  KtPrimRef session_list = KiPrimitiveReferenceCreate(Prim(5, 6, 5, 6, 5, 6));
  ASSERT_EQ(KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, KtNat32{4}, KtNat32{0}, session_list),
            KI_STATUS_OK);
  // Prim recorded the primitive for TearDown, which would destroy it a second time after the
  // session. The list was made without List, so lists_ has no entry to remove.
  prims_.pop_back();  // the session owns it now
  ASSERT_EQ(kv_sn_session_view_update_current_prim_list(v_, session_, nullptr, 0x1, nullptr), KI_STATUS_OK);
  EXPECT_TRUE(v_->view_int_flags & 0x8000u) << "the geometry comes from the session";
  ASSERT_EQ(Members(v_->prim_lists.slot0).size(), 1u);
  EXPECT_EQ(v_->bounds[0], 5.0f);
}

// SetUp does not empty this one, so the test clears it before each update it measures. The length
// then tells how many primitives were visited.
std::vector<KtNat32> g_flags_seen;  // the class-change flags each primitive update got
// Returning 0 reports every primitive as unchanged, so the flags recorded come from the class
// change and not from an earlier answer.
KtNat32 RecordFlags(KtPrim, void *, KtNat32, KtNat32 flags) noexcept {
  g_flags_seen.push_back(flags);
  return 0;
}

TEST_F(SessionViewLists, ClassChangesReachEveryListedPrimitiveAndTheExpansionHook) {
  KtPrim a = Prim(0, 1, 0, 1), b = Prim(1, 2, 0, 1);
  ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 0, List({a, b})), KI_STATUS_OK);
  kv_sn_session_view_bind_primitive_update(RecordFlags);
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);  // the stamps settle
  KtEntityClassRecord *materials = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_MATERIAL);
  ASSERT_NE(materials, nullptr);
  KtData before{}, after{};
  // The class's stamp is read before and after the edit, because the updates below can only notice
  // the material through a stamp that has really moved.
  ASSERT_EQ(KiEntityClassGetAttribute(materials, KI_ENTITY_CLASS_ATTR_MODIFIED_STAMP, &before), KI_STATUS_OK);
  KtEntity m = KiEntityCreateMaterial("m", nullptr);
  ASSERT_NE(m, nullptr);
  kv_sn_entity_update_state(m, 0, nullptr);  // the tree's update counter moves on
  ASSERT_EQ(kv_sn_entity_set_modified(m), KI_STATUS_OK);
  ASSERT_EQ(KiEntityClassGetAttribute(materials, KI_ENTITY_CLASS_ATTR_MODIFIED_STAMP, &after), KI_STATUS_OK);
  ASSERT_GT(after.value.n32, before.value.n32) << "a modified material modifies its class";
  // Read before the update, so that the same value serves twice: it must differ from the hook seen
  // during the run and equal the one found afterwards.
  const void *hook = KiCallBackGet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK);
  g_flags_seen.clear();
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  // One entry for a and one for b, with the same flags.
  EXPECT_EQ(g_flags_seen, (std::vector<KtNat32>{0x20001u, 0x20001u})) << "materials changed: every listed primitive";
  EXPECT_NE(g_seen.during.expansion_hook, hook) << "expanded primitives are brought up to date too";
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK), hook) << "and the hook goes back";
  g_flags_seen.clear();
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_TRUE(g_flags_seen.empty()) << "nothing changed since";
  EXPECT_EQ(KiEntityDestroy(m), KI_STATUS_OK);
}

// Region mode: a camera looking down -z at the origin, and primitives whose boxes project where the view says.
class SessionViewRegion : public SessionViewLists {
 protected:
  // The first update has to come before the camera is set, because it makes the record that
  // current_view names. The reporting function is bound only after it. With an image of 100 x 80
  // the last column is 99 and the last row 79, the limits used in the tests below.
  void SetUp() override {
    SessionViewLists::SetUp();
    v_->width = 100, v_->height = 80;
    ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);  // makes the view record
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(v_->current_view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60), KI_STATUS_OK);
    kv_sn_session_view_bind_primitive_update(ReportChanged);
    v_->view_flags |= KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER;
    v_->view_int_flags &= ~0xF0003u;  // nothing changed since that update
  }
  // The rectangle the view projects a primitive's box to, clamped inside the image.
  std::vector<KtNat32> Expected(std::initializer_list<KtPrim> ps) {
    // Projection works on the current view, so the view's record is made current for the loop and
    // the former one is put back before returning.
    KtView before = KiViewGet();
    EXPECT_EQ(KiViewSet(v_->current_view), KI_STATUS_OK);
    std::vector<KtNat32> r;
    for (KtPrim p : ps) {
      KtBounds b;
      KiPrimitiveGetBounds(p, b.v);
      KtInt32 q[4];
      KiViewProjectBoundsToImage(&b, q);
      // The rectangle is ordered x first, x last, y first, y last, with both ends inside it.
      // Negative values are raised to 0 before the change to unsigned: -5 would otherwise become a
      // huge number and be clamped to 99 instead of 0.
      const std::vector<KtNat32> one = {KtNat32(std::max(q[0], 0)), std::min(KtNat32(std::max(q[1], 0)), 99u),
                                        KtNat32(std::max(q[2], 0)), std::min(KtNat32(std::max(q[3], 0)), 79u)};
      // The first rectangle is taken as it is. Later ones widen it to the smallest rectangle that
      // spans them all, including any gap in between.
      if (r.empty()) r = one;
      else r = {std::min(r[0], one[0]), std::max(r[1], one[1]), std::min(r[2], one[2]), std::max(r[3], one[3])};
    }
    KiViewSet(before);
    return r;
  }
  // Prepares a measured update. The update in here lists the new geometry, and then the notes, the
  // record of the run and the change bits are cleared, so that the next update has only g_changed
  // to go by. Tests therefore fill g_changed after this call.
  void Render(KtPrimRef shown) {
    ASSERT_EQ(kv_sn_session_view_set_geometry(v_, kGeometry, 0, shown), KI_STATUS_OK);
    ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);  // lists it
    g_notes = Notes{};
    g_seen = Seen{};
    v_->view_int_flags &= ~0xF0003u;
  }
  std::vector<KtNat32> SubImageSeen() const { return {g_seen.sub_image, g_seen.sub_image + 4}; }
};

TEST_F(SessionViewRegion, OneChangedPrimitiveRendersOnlyItsRectangle) {
  KtPrim small = Prim(-1, 1, -1, 1), other = Prim(2, 3, 2, 3);
  Render(List({small, other}));
  g_changed = {small};
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  ASSERT_EQ(g_seen.runs, 1);
  // The expected rectangle is projected with the view's own camera rather than written as numbers,
  // so the test holds the update to the view's projection and not to one set of pixels.
  const std::vector<KtNat32> want = Expected({small});
  // These two checks guard the test itself: an empty rectangle, or one clamped at the left edge,
  // would say little about where the region was placed.
  ASSERT_LT(want[0], want[1]);
  ASSERT_GT(want[0], 0u) << "the box lies inside the image";
  EXPECT_EQ(SubImageSeen(), want);
  EXPECT_TRUE(g_notes.Wrote("Using sub-image\n"));
  EXPECT_TRUE(g_notes.Wrote("Prim (0x"));
  EXPECT_FALSE(g_notes.Wrote("0x0x")) << "pointers print with one prefix";
}

TEST_F(SessionViewRegion, TwoChangedPrimitivesSpanBothAndAnEdgeClampsInside) {
  KtPrim left = Prim(-2, -1, -1, 1), wide = Prim(-3, 30, 0, 0.5f);  // wide runs past the right edge
  Render(List({left, wide}));
  g_changed = {left, wide};
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  const std::vector<KtNat32> want = Expected({left, wide});
  // The right edge must come from wide alone being cut off, since left lies wholly on the negative
  // x side.
  EXPECT_EQ(want[1], 99u) << "clamped at width - 1";
  EXPECT_EQ(SubImageSeen(), want);
  // The last column belongs to the region, so it has to stay strictly below the width: 99 with a
  // width of 100.
  EXPECT_TRUE(v_->sub_image[1] < v_->effective_width);
}

TEST_F(SessionViewRegion, NothingChangedOrEverythingChangedRendersTheWholeImage) {
  KtPrim small = Prim(-1, 1, -1, 1), huge = Prim(-100, 100, -100, 100);
  Render(List({small, huge}));
  // g_changed is still empty here, and the geometry was already listed by Render, so this update
  // finds no primitive to build a region from.
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_FALSE(g_notes.Wrote("Using sub-image")) << "no changed primitive: no region";
  g_notes = Notes{};
  g_changed = {small, huge};
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  // Confirms what the case relies on: huge alone already projects over the full image once
  // clamped, so adding small cannot widen the region.
  EXPECT_EQ(Expected({huge}), (std::vector<KtNat32>{0, 99, 0, 79}));
  EXPECT_FALSE(g_notes.Wrote("Using sub-image")) << "a region over the whole image renders it whole";
  const std::vector<KtNat32> whole = {0, 99, 0, 79};
  // The renderer still sees a rectangle when the image is rendered whole, and it is the full one,
  // not one left from an earlier region.
  EXPECT_EQ(SubImageSeen(), whole);
}

}  // namespace
