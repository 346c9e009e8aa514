// The session-view entity: a record's start values, naming, the image
// driver and device answers, the primitive entity mask from the view
// flags, copies and their destruction in either order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_masks.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/views/session_view_fixture.h"

namespace {

// Each test makes its own view and destroys it before ending, checking the status. An ASSERT that
// fails part way returns at once and skips that destroy.
class SessionViewEntity : public velum_test::SesmanTest {
 protected:
  KtEntity MakeView(const char *name) { return velum_test::MakeApplicationView(name); }
  // Static, and it returns the name by value, so the result doesn't depend on the local buffer.
  // The buffer starts zeroed, so if the core fails without writing, the test records the failure
  // and gets an empty string instead of stray bytes.
  static std::string NameOf(KtEntity e) {
    char name[256] = {};
    EXPECT_EQ(kv_sn_entity_get_raw_name(e, name, sizeof name), KI_STATUS_OK);
    return name;
  }
};

TEST_F(SessionViewEntity, ApplicationViewStartsFromItsDefaults) {
  KtEntity e = MakeView("");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(NameOf(e), "ApplSessionView");
  EXPECT_EQ(kv_sn_entity_get_type(e, nullptr), KtNat32(KI_ENTITY_TYPE_VIEW));
  KtSessionViewData *v = sn_session_view_get(e);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->entity, e);
  // The driver-kind bits are masked out before comparing, so the test doesn't depend on which
  // kinds the driver sets. The remaining bits are compared as a whole, so an extra bit fails as
  // surely as a missing one.
  EXPECT_EQ(v->view_int_flags & ~KI_SESSION_VIEW_INT_DRIVER_KINDS, 0xF0000u | KI_SESSION_VIEW_INT_APPLICATION);
  EXPECT_EQ(v->def_update, 5u);
  EXPECT_EQ(v->std_method.execute, 0xA0001u);
  // Comparing bit patterns pins the exact float. 0x3EF0F0F1 is about 0.470588, and a value one
  // step away, such as 0x3EF0F0F0, fails here although EXPECT_FLOAT_EQ below would accept it.
  EXPECT_EQ(std::bit_cast<KtNat32>(v->fill_colour[1]), 0x3EF0F0F1u);
  EXPECT_EQ(std::bit_cast<KtNat32>(v->fill_colour[2]), 0x3F20A0A1u);
  // 120/255 and 160/255 rounded to the nearest float.
  EXPECT_FLOAT_EQ(v->fill_colour[1], 120.0f / 255.0f);
  EXPECT_FLOAT_EQ(v->fill_colour[2], 160.0f / 255.0f);
  EXPECT_EQ(v->highlight_colour[0], 1.0f);
  EXPECT_EQ(v->prim_lists.count, 10u);
  EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
}

TEST_F(SessionViewEntity, NamedViewKeepsItsName) {
  KtEntity e = MakeView("front");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(NameOf(e), "front");
  EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
}

TEST_F(SessionViewEntity, SameDriverOrDeviceAnswersUnchanged) {
  KtEntity e = MakeView("v");
  KtSessionViewData *v = sn_session_view_get(e);
  ASSERT_NE(v, nullptr);
  // 0x8000000 is the answer for a setter that had nothing to do, distinct from KI_STATUS_OK, which
  // the calls below return when the value really changes.
  EXPECT_EQ(sn_session_view_set_driver(v, v->image_driver), 0x8000000u);
  // A new view holds no device, so passing null already matches its state.
  EXPECT_EQ(kv_sn_session_view_set_device(v, nullptr), 0x8000000u);
  // The variable merely supplies a distinct address to hold as the device; its value plays no part
  // in the checks.
  int token = 0;
  EXPECT_EQ(kv_sn_session_view_set_device(v, &token), KI_STATUS_OK);
  EXPECT_EQ(v->device, &token);
  EXPECT_EQ(kv_sn_session_view_set_device(v, &token), 0x8000000u);
  // 1 asks for a device made on demand: none is held meanwhile.
  EXPECT_EQ(kv_sn_session_view_set_device(v, reinterpret_cast<void *>(1)), KI_STATUS_OK);
  EXPECT_EQ(v->device, nullptr);
  EXPECT_TRUE(v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_ON_DEMAND);
  // The device field is null here, as it was at the start, so the on-demand bit is what shows that
  // this request was already made.
  EXPECT_EQ(kv_sn_session_view_set_device(v, reinterpret_cast<void *>(1)), 0x8000000u);
  // A new driver drops the device and clears the driver kind it had.
  v->view_int_flags |= KI_SESSION_VIEW_INT_DRIVER_KINDS;
  EXPECT_EQ(sn_session_view_set_driver(v, nullptr), KI_STATUS_OK);
  EXPECT_EQ(v->view_int_flags & KI_SESSION_VIEW_INT_DRIVER_KINDS, 0u);
  EXPECT_EQ(v->output_driver, nullptr);
  EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
}

TEST_F(SessionViewEntity, PrimitiveEntityMaskFollowsViewFlags) {
  KtEntity e = MakeView("v");
  KtSessionViewData *v = sn_session_view_get(e);
  ASSERT_NE(v, nullptr);
  struct Case {
    KtNat32 flags;
    bool scenery, lights, environments;
  };
  // Each row starts from the mask of all entities. Disabling scenery takes out that type alone:
  // the last row keeps lights without the light-geometry flag, because the starting mask already
  // has them.
  const Case cases[] = {
      {0, true, true, true},  // all entities
      {KI_SESSION_VIEW_DISABLE_SCENERY | KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY, false, true, true},
      {KI_SESSION_VIEW_DISABLE_SCENERY, false, true, true},
  };
  const KtNat32 seven = KI_ENTITY_TYPE_LIGHT;
  // The constant for all entities is passed cast to a mask pointer. Removing one type from it,
  // given as an array of length one, yields a starting mask in which only the view flag can
  // account for lights.
  _KtMask *without_lights = kv_sn_mask_operation(reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES), KI_MASK_REMOVE, 1, &seven);
  for (const Case &c : cases) {
    v->view_flags = c.flags;
    sn_session_view_update_prim_entity_mask(v, reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES));
    EXPECT_EQ(kv_sn_mask_flag_in_mask(v->prim_entity_mask, KI_ENTITY_TYPE_SCENERY) != 0, c.scenery) << c.flags;
    EXPECT_EQ(kv_sn_mask_flag_in_mask(v->prim_entity_mask, KI_ENTITY_TYPE_LIGHT) != 0, c.lights) << c.flags;
  }
  // Starting without lights, the light-geometry flag puts them back.
  v->view_flags = KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY;
  sn_session_view_update_prim_entity_mask(v, without_lights);
  EXPECT_NE(kv_sn_mask_flag_in_mask(v->prim_entity_mask, KI_ENTITY_TYPE_LIGHT), 0);
  v->view_flags = 0;
  // The same starting mask is passed again with the flag cleared. Lights must disappear, which
  // shows that the result is worked out from the flags and the given mask, not added to the view's
  // previous mask.
  sn_session_view_update_prim_entity_mask(v, without_lights);
  EXPECT_EQ(kv_sn_mask_flag_in_mask(v->prim_entity_mask, KI_ENTITY_TYPE_LIGHT), 0);
  EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
}

TEST_F(SessionViewEntity, CopyKeepsPredefinedViewAndFreshState) {
  // Both destroy orders run, because a table shared between copy and source might show up only
  // when the second of them is freed.
  for (bool source_first : {true, false}) {
    KtEntity e = MakeView("v");
    KtSessionViewData *v = sn_session_view_get(e);
    ASSERT_NE(v, nullptr);
    v->own_view = 7;  // a predefined view number
    // Set by hand on the source so that its absence from the copy below means the copy dropped it,
    // not that it was never there.
    v->view_int_flags |= KI_SESSION_VIEW_INT_GL_DEVICE;
    v->busy = 0;
    v->radiosity.radio_flags = 0x5;
    KtEntity c = KiEntityCreateCopy("copy", e, 0);
    ASSERT_NE(c, nullptr);
    KtSessionViewData *w = sn_session_view_get(c);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w, v);
    EXPECT_EQ(w->entity, c);
    EXPECT_EQ(w->own_view, 7u);
    EXPECT_EQ(w->view_int_flags & KI_SESSION_VIEW_INT_GL_DEVICE, 0u);
    // Masking and comparing with the whole constant requires every bit in it, where a test for
    // nonzero would accept just some.
    EXPECT_EQ(w->view_int_flags & KI_SESSION_VIEW_INT_CHANGED, KI_SESSION_VIEW_INT_CHANGED);
    EXPECT_EQ(w->radiosity.radio_flags, 0x5u);
    EXPECT_EQ(w->std_method.execute, 0xA0001u);
    EXPECT_NE(w->prim_lists.slots, v->prim_lists.slots);  // each frees its own
    EXPECT_NE(w->children.entries, v->children.entries);
    EXPECT_EQ(KiEntityDestroy(source_first ? e : c), KI_STATUS_OK);
    EXPECT_EQ(KiEntityDestroy(source_first ? c : e), KI_STATUS_OK);
  }
}

}  // namespace

namespace {

// Sessions need the table's "scene" interface for their default scene.
class SessionViewPlacement : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // initialisation would run on a half-prepared fixture.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
  }
};

TEST_F(SessionViewPlacement, SessionViewsAreNotNamedForTheApplicationAndMoveToIt) {
  KtEntity session = KiEntityCreateSession("s", nullptr);
  ASSERT_NE(session, nullptr);
  // The view gets a null name and a real session as its parent; the driver travels as an integer,
  // hence the cast.
  KtEntity e = KiEntityCreateSessionView(nullptr, session,
                                         reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")), nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  char name[64] = "x";
  ASSERT_EQ(kv_sn_entity_get_raw_name(e, name, sizeof name), KI_STATUS_OK);
  EXPECT_STRNE(name, "ApplSessionView") << "only the application's views take that name";
  KtSessionViewData *v = sn_session_view_get(e);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->session, session);
  EXPECT_EQ(v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION, 0u);
  // To the application: the attachment flag and the directory follow, once however often asked.
  ASSERT_EQ(KiSessionViewSetSession(e, reinterpret_cast<KtEntity>(uintptr_t{1})), KI_STATUS_OK);
  EXPECT_TRUE(v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION);
  // Held by reference, so the counts below see the live directory as the view joins and leaves it.
  const auto &listed = kv_sn_session_view_state()->application_views;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), e), 1);
  ASSERT_EQ(KiSessionViewSetSession(e, reinterpret_cast<KtEntity>(uintptr_t{1})), KI_STATUS_OK);
  // Counting, where a find would stop at the first match, catches a second entry added by the
  // repeated call.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), e), 1);
  EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
  // The view is gone by now; its pointer is only compared with the entries, never followed.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), e), 0) << "a destroyed view leaves the directory";
  EXPECT_EQ(KiEntityDestroy(session), KI_STATUS_OK);
}

}  // namespace
