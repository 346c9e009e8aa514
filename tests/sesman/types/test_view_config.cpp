// The view-config entity type: view settings resolved to the view in use
// (the current view itself, a captured copy, a following private copy, a
// copy of the default view), the fit action's clipping, the near distance,
// the "ViewEntity" element and the legacy stream from revision 23.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/view.h"
#include "sesman/types/types_fixture.h"
#include "sesman/types/variable_rows_walk.h"
#include "sesman/types/view_config/view_config.h"
#include "support/archive_words.h"
#include "support/shader_prototypes.h"

namespace {

// Makes view-config entities on a registered test interface and drives them through the public
// variable and action calls. Each test compares what those calls answer with the fields of the
// type's own record, so a wrong resolution shows even where the public answer looks plausible.
// Settings go in through Set, and InUse asks for the view they resolve to. The last tests carry
// the same state through an XML archive and a binary stream, and walk the type's variable rows.
constexpr const char *kViewInterface = "test view";
// The first is the setting as written, the second the view it resolves to, so tests write one and
// mostly judge by the other.
constexpr KtNat32 kSetting = KI_SESSION_VIEW_CONFIG_VAR_VIEW, kInUse = KI_VIEW_CONFIG_VAR_VIEW_IN_USE;
using velum_test::kRevision23;

class ViewConfig : public velum_test::EntityTypesTest {
 protected:
  void SetUp() override {
    // The base must run first: it brings up the session manager and the test shaders before a
    // prototype is added.
    EntityTypesTest::SetUp();
    // A view interface is told its view through "interface data".
    KtData view{};
    view.type = KI_TYPE_GENERIC_PTR;
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kViewInterface, {0x8030300u},
                                            {{"interface data", view, KI_PARAM_TYPE_PREDEF}}),
              0u);
    KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, kViewInterface);
    ASSERT_NE(proto, nullptr);
    ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 100), 0u);
    // Of the two capabilities, 123 is the one the entity is later expected to answer, not 100.
    ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 123), 0u);
  }
  // Made from the test interface, then given a plain view of its own
  // (the test interface gives a view nothing to evaluate).
  static KtEntity Make(const char *name = "config") {
    KtEntity e = KiEntityCreateView(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, kViewInterface));
    EXPECT_NE(e, nullptr);
    KtView plain = KiViewCreate();
    EXPECT_EQ(Set(e, reinterpret_cast<uintptr_t>(plain)), 0u);
    return e;
  }
  static KtViewConfigData *Data(KtEntity e) { return EntityTypesTest::Data<KtViewConfigData>(e); }
  // One pointer cell carries both forms of the setting: a small selector such as 2 or 0x12, or the
  // address of a view. Hence the integer parameter and the cast.
  static KtStatus Set(KtEntity e, uintptr_t setting) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(setting));
    return KiEntitySetVariable(e, kSetting, &cell);
  }
  static uintptr_t Setting(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, kSetting, &cell), 0u);
    return reinterpret_cast<uintptr_t>(cell.value.ptr);
  }
  // Reading this variable can itself make a new private copy, so a test that must not trigger that
  // reads the record's in_use field instead.
  static KtView InUse(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, kInUse, &cell), 0u);
    return static_cast<KtView>(cell.value.ptr);
  }
  // The view is evaluated before its parameter is read. A failed assertion leaves only this
  // helper, with out not filled in.
  static void Vector(KtView v, KtNat32 kind, KtDouble out[3]) {
    KtData cell{};
    ASSERT_EQ(KiViewEvaluate(v), 0u);
    ASSERT_EQ(KiViewGetParameter(v, kind, &cell), 0u);
    for (int i = 0; i < 3; ++i) out[i] = static_cast<const KtDouble *>(cell.value.ptr)[i];
  }
  // A box a few units behind the eye of the view.
  static KtBounds BehindTheEye(KtView v) {
    KtDouble eye[3], direction[3];
    Vector(v, 36, eye);
    Vector(v, 39, direction);
    KtBounds b{};
    for (int i = 0; i < 3; ++i) {
      // With a unit direction the box lies wholly behind the eye whichever way the view points:
      // its centre is 3 away and its half diagonal is about 1.73. For an eye at z 10 looking down
      // -z, the centre is z 13 and the box spans z 12 to 14.
      const KtDouble centre = eye[i] - 3.0 * direction[i];
      // The bounds hold a low and high pair for each axis: v[0], v[1] for x, then v[2], v[3] for
      // y.
      b.v[2 * i] = KtFloat(centre - 1.0), b.v[2 * i + 1] = KtFloat(centre + 1.0);
    }
    return b;
  }
};

TEST_F(ViewConfig, SettingsResolveToTheirSourceACapturedCopyOrAFollowingCopy) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  KtData capability{};
  ASSERT_EQ(KiEntityGetVariable(e, 0x4Fu, &capability), 0u);
  EXPECT_EQ(capability.value.n32, 123u);
  ASSERT_EQ(KiEntityGetVariable(e, 0x1700006u, &capability), 0u);
  EXPECT_EQ(capability.value.n32, 123u);
  // Selectors end at KV_SN_VIEW_STORED, so a larger value can only be a view's address.
  EXPECT_GT(Setting(e), KV_SN_VIEW_STORED) << "made with a view of its own";
  EXPECT_EQ(InUse(e), reinterpret_cast<KtView>(Setting(e)));
  KtView current = KiViewGet();
  ASSERT_NE(current, nullptr);

  // 0: the session has no use view, so a copy of the default view is stored and used.
  ASSERT_EQ(Set(e, 0), 0u);
  EXPECT_NE(Data(e)->stored, nullptr);
  EXPECT_EQ(InUse(e), Data(e)->stored);

  // 2: the current view itself, no copy; the same setting again changes nothing.
  ASSERT_EQ(Set(e, 2), 0u);
  // Settings 2, 0x12 (0x10 + 2) and 0xA (8 + 2) all start from the current view and differ in
  // whether and when it is copied.
  EXPECT_EQ(InUse(e), current);
  EXPECT_EQ(Data(e)->internal_flags & KV_SN_VIEW_PRIVATE, 0u);
  KtView stored = Data(e)->stored;
  EXPECT_EQ(Set(e, 2), 0u);
  // The fields are read directly here, so that no resolving read can hide a change made by the
  // repeated set.
  EXPECT_EQ(Data(e)->in_use, current);
  EXPECT_EQ(Data(e)->stored, stored);

  // 0x12: a captured copy of the current view; the setting becomes 24.
  ASSERT_EQ(Set(e, 0x12), 0u);
  EXPECT_EQ(Setting(e), uintptr_t{KV_SN_VIEW_STORED});
  EXPECT_NE(Data(e)->stored, current);
  EXPECT_EQ(InUse(e), Data(e)->stored);

  // 0xA: a private copy, made again only after the current view changed.
  ASSERT_EQ(Set(e, 0xA), 0u);
  KtView copy = Data(e)->in_use;
  EXPECT_NE(copy, current);
  EXPECT_NE(Data(e)->internal_flags & KV_SN_VIEW_PRIVATE, 0u);
  // The source has not changed since the set, so this read must hand back the same copy.
  EXPECT_EQ(InUse(e), copy);
  KtDouble near_distance = 0, far_distance = 0;
  ASSERT_EQ(KiViewGetClipping(current, &near_distance, &far_distance), 0u);
  ASSERT_EQ(KiViewSetClipping(current, near_distance + 0.5, far_distance + 10.0), 0u);
  ASSERT_EQ(KiViewEvaluate(current), 0u);
  // The read is what replaces the copy; changing the current view alone does not touch the
  // entity's record.
  EXPECT_NE(InUse(e), copy);
  KtDouble copied_near = 0, copied_far = 0;
  ASSERT_EQ(KiViewGetClipping(Data(e)->in_use, &copied_near, &copied_far), 0u);
  EXPECT_DOUBLE_EQ(copied_far, far_distance + 10.0);
  // The current view does not belong to the entity, so its clipping is put back for whatever uses
  // it next.
  ASSERT_EQ(KiViewSetClipping(current, near_distance, far_distance), 0u);
  // Unlike 0x12, which turns into the stored selector once captured, a following setting reads
  // back as written.
  EXPECT_EQ(Setting(e), uintptr_t{0xA});
  Discard(e);
}

TEST_F(ViewConfig, AFitToBoundsBehindTheEyeClipsFromZeroToAThousand) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  KtView view = InUse(e);
  ASSERT_NE(view, nullptr);
  KtViewFitArgs args{KV_SN_VIEW_FIT_CLIP, BehindTheEye(view)};
  KtDouble near_distance = 0, far_distance = 0;
  ASSERT_EQ(KiViewGetBoundsClipping(view, &args.bounds, &near_distance, &far_distance), 0u);
  // Both distances must be negative for the test to mean anything: they show that the 0 and 1000
  // found after the fit are not simply the measured values.
  ASSERT_LT(near_distance, 0.0);
  ASSERT_LT(far_distance, 0.0);
  const size_t before = Count(1, KI_NOTIFY_SESMAN_ARG_CHANGED);
  EXPECT_EQ(KiEntityAction(e, KI_VIEW_CONFIG_ACTION_FIT, &args), 0u);
  ASSERT_EQ(KiViewGetClipping(view, &near_distance, &far_distance), 0u);
  EXPECT_DOUBLE_EQ(near_distance, 0.0);
  EXPECT_DOUBLE_EQ(far_distance, 1000.0);
  // The fit announces its change exactly once.
  EXPECT_EQ(Count(1, KI_NOTIFY_SESMAN_ARG_CHANGED), before + 1);

  // A set near distance replaces the near value; KtBoolean 0 stops it and keeps it.
  KtData near_cell = kv_cell_double(2.5);
  ASSERT_EQ(KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_NEAR, &near_cell), 0u);
  // Setting a double does two things: it stores the distance and raises the flag that makes later
  // fits use it.
  EXPECT_NE(Data(e)->view_flags & KV_SN_VIEW_NEAR_SET, 0u);
  EXPECT_EQ(KiEntityAction(e, KI_VIEW_CONFIG_ACTION_FIT, &args), 0u);
  ASSERT_EQ(KiViewGetClipping(view, &near_distance, &far_distance), 0u);
  EXPECT_DOUBLE_EQ(near_distance, 2.5);
  // The cell's type selects the operation: a boolean 0 drops only the flag, so the 2.5 is still
  // there to read while the next fit goes back to 0.
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_NEAR, &off), 0u);
  EXPECT_EQ(Data(e)->view_flags & KV_SN_VIEW_NEAR_SET, 0u);
  ASSERT_EQ(KiEntityGetVariable(e, KI_VIEW_CONFIG_VAR_NEAR, &near_cell), 0u);
  EXPECT_DOUBLE_EQ(near_cell.value.f64, 2.5);
  EXPECT_EQ(KiEntityAction(e, KI_VIEW_CONFIG_ACTION_FIT, &args), 0u);
  ASSERT_EQ(KiViewGetClipping(view, &near_distance, &far_distance), 0u);
  EXPECT_DOUBLE_EQ(near_distance, 0.0);
  // A probe changes nothing.
  ASSERT_EQ(KiViewSetClipping(view, 1.0, 2.0), 0u);
  // The range 1 to 2 is one that a real fit would overwrite with a far distance of 1000, so a far
  // distance still at 2 proves nothing ran.
  EXPECT_EQ(KiEntityAction(e, KI_VIEW_CONFIG_ACTION_FIT | KI_ENTITY_ID_PROBE, &args), 0u);
  ASSERT_EQ(KiViewGetClipping(view, &near_distance, &far_distance), 0u);
  EXPECT_DOUBLE_EQ(far_distance, 2.0);
  // A wrong type is refused.
  KtData word = kv_cell_nat32(1);
  EXPECT_TRUE(KI_FAILED(KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_NEAR, &word)));
  Discard(e);
}

TEST_F(ViewConfig, TheFlagsTellWhenAFitIsPending) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  // The operation bit travels in the same word as the flags, and the named flags are added to
  // those already set.
  KtData op = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KV_SN_VIEW_FIT_ON_SET | KV_SN_VIEW_FIT_BOUNDS);
  EXPECT_EQ(KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_FLAGS, &op), 0u);
  EXPECT_NE(Data(e)->internal_flags & KV_SN_VIEW_FIT_PENDING, 0u);
  op = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KV_SN_VIEW_FIT_BOUNDS);
  EXPECT_EQ(KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_FLAGS, &op), 0u);
  // Adding a flag that is already set leaves the pending fit alone.
  EXPECT_NE(Data(e)->internal_flags & KV_SN_VIEW_FIT_PENDING, 0u);
  op = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KV_SN_VIEW_FIT_ON_SET);
  EXPECT_EQ(KiEntitySetVariable(e, KI_VIEW_CONFIG_VAR_FLAGS, &op), 0u);
  // Fit-on-set is what keeps the fit pending: once it is removed the pending mark goes, although
  // the bounds flag stays.
  EXPECT_EQ(Data(e)->internal_flags & KV_SN_VIEW_FIT_PENDING, 0u);
  // The parallel flag is masked out because this test makes no demand on it.
  EXPECT_EQ(Data(e)->view_flags & ~KV_SN_VIEW_PARALLEL, KV_SN_VIEW_FIT_BOUNDS);
  Discard(e);
}

TEST_F(ViewConfig, ArchivesAndStreamsKeepTheSettingAndTheStoredCopy) {
  KtEntity top = Dir("top", nullptr);
  KtEntity own = Make("own");
  KtEntity captured = Make("captured");
  ASSERT_EQ(kv_sn_entity_place(top, own), 0u);
  // The order matters: check expects the entity with its own view first and the captured one
  // second.
  ASSERT_EQ(kv_sn_entity_place(top, captured), 0u);
  ASSERT_EQ(Set(captured, 0x12), 0u);
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KV_SN_VIEW_FIT_BOUNDS);
  ASSERT_EQ(KiEntitySetVariable(own, KI_VIEW_CONFIG_VAR_FLAGS, &flags), 0u);
  KtData near_cell = kv_cell_double(0.25);
  ASSERT_EQ(KiEntitySetVariable(own, KI_VIEW_CONFIG_VAR_NEAR, &near_cell), 0u);
  // Reading back makes new views, so addresses cannot be compared with the originals. What must
  // survive is the relation: the first entity uses the view it owns, the second uses its stored
  // copy and owns none.
  auto check = [&](KtEntity back) {
    ASSERT_NE(back, nullptr);
    const std::vector<KtEntity> kids = Children(back);
    ASSERT_EQ(kids.size(), 2u);
    KtViewConfigData *a = Data(kids[0]), *b = Data(kids[1]);
    ASSERT_NE(a->setting.owned, nullptr);
    EXPECT_EQ(a->in_use, a->setting.owned);
    EXPECT_EQ(b->setting.owned, nullptr);
    EXPECT_EQ(b->setting.selector, KV_SN_VIEW_STORED);
    ASSERT_NE(b->stored, nullptr);
    EXPECT_EQ(b->in_use, b->stored);
  };
  const std::string xml = Xml(top);
  EXPECT_NE(xml.find("<ViewEntity"), std::string::npos) << xml;
  EXPECT_NE(xml.find("view_type"), std::string::npos) << xml;
  EXPECT_EQ(SchemaLint(xml), "");
  KtEntity from_xml = ReadArchive(xml, true);
  check(from_xml);
  // A fatal assertion inside the lambda returns only from the lambda, so a failed read still
  // arrives here as null.
  if (from_xml) {
    KtViewConfigData *a = Data(Children(from_xml)[0]);
    // The near flag was never written as a flag: it came from setting the near distance, and must
    // be archived along with the value.
    EXPECT_EQ(a->view_flags & ~KV_SN_VIEW_PARALLEL, KV_SN_VIEW_FIT_BOUNDS | KV_SN_VIEW_NEAR_SET);
    // The record keeps the distance as a float; 0.25 is a power of two and so loses nothing on the
    // way from double.
    EXPECT_FLOAT_EQ(a->near_distance, 0.25f);
  }
  KtStatus written = 0;
  KtEntity from_stream = ThroughFile(top, kRevision23, &written);
  // Only a failure code stops the test; a nonzero status that is not a failure is accepted.
  ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
  check(from_stream);
  Discard(from_stream);
  Discard(from_xml);
  Discard(top);
}

TEST_F(ViewConfig, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  KtEntity e = Make();
  // For this type a set of a read-only row is refused with the same status as a set of a wrong
  // type, and no row is listed as unserved.
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_VIEW_CONFIG, KI_STATUS_BAD_ARGUMENT);
  KiEntityDestroy(e);
}

}  // namespace
