// The session view's variables through the public variable calls, the
// completion of a render request's update flags, and the choice of the
// render method with its indirections and fall-backs.
#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/views/session_view_fixture.h"
#include "sesman/views/view_files_fixture.h"
#include "system/kit/cells.h"

namespace {

class SessionViewVariables : public velum_test::SessionViewTest {
 protected:
  KtStatus Set(KtNat32 id, KtData cell) { return KiEntitySetVariable(view, id, &cell); }
  KtData Get(KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(view, id, &cell), KI_STATUS_OK) << std::hex << id;
    return cell;
  }
  bool Modified() { return kv_sn_entity_is_modified(view, KI_ENTITY_MODIFIED) != 0; }
  void ClearModified() { view->item->flags &= ~KI_ENTITY_MODIFIED; }
};

// Each plain variable: its type code, start value, and that writing the held value changes nothing.
TEST_F(SessionViewVariables, WordsReadTheirStartValuesAndSameWritesLeaveTheViewUnmodified) {
  struct Case {
    KtNat32 id, type, start, other;
  };
  const Case cases[] = {
      {KI_SESSION_VIEW_VAR_WIDTH, KI_TYPE_NAT32, 0, 640},
      {KI_SESSION_VIEW_VAR_HEIGHT, KI_TYPE_NAT32, 0, 480},
      {KI_SESSION_VIEW_VAR_X_OFFSET, KI_TYPE_NAT32, 0, 3},
      {KI_SESSION_VIEW_VAR_DEV_HEIGHT, KI_TYPE_NAT32, 0, 9},
      {KI_SESSION_VIEW_VAR_STD_EXECUTE, KI_TYPE_ENUM, 0xA0001, 0xC0002},
      {KI_SESSION_VIEW_VAR_ACTIVE_EXECUTE, KI_TYPE_ENUM, 0, 0xC0002},
      {KI_SESSION_VIEW_VAR_AUX_FLAGS, KI_TYPE_BITFIELD, 0, KI_SESSION_VIEW_DISABLE_SCENE_MERGE},
  };
  for (const Case &c : cases) {
    const KtData start = Get(c.id);
    EXPECT_EQ(start.type, c.type) << std::hex << c.id;
    EXPECT_EQ(start.value.n32, c.start) << std::hex << c.id;
    ClearModified();
    EXPECT_EQ(Set(c.id, kv_cell_word(c.type, c.other)), KI_STATUS_OK);
    EXPECT_TRUE(Modified()) << std::hex << c.id;
    EXPECT_EQ(Get(c.id).value.n32, c.other);
    ClearModified();
    EXPECT_EQ(Set(c.id, kv_cell_word(c.type, c.other)), KI_STATUS_OK);
    EXPECT_FALSE(Modified()) << "an unchanged write of " << std::hex << c.id;
  }
}

TEST_F(SessionViewVariables, WrongTypeIsRefusedAndNothingStored) {
  EXPECT_EQ(Set(KI_SESSION_VIEW_VAR_STD_EXECUTE, kv_cell_boolean(1)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(record->std_method.execute, 0xA0001u);
  EXPECT_EQ(Set(KI_SESSION_VIEW_VAR_WIDTH, kv_cell_float(2.0f)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(record->width, 0u);
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(view, 0xB00077u, &cell), 2u) << "an id the view does not serve";
}

TEST_F(SessionViewVariables, ViewFlagsFollowTheFlagOperation) {
  // Replacing with orthographic on a perspective view marks the switch.
  EXPECT_EQ(Set(KI_SESSION_VIEW_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, KI_SESSION_VIEW_ORTHOGRAPHIC)), KI_STATUS_OK);
  EXPECT_EQ(record->view_flags, KI_SESSION_VIEW_ORTHOGRAPHIC);
  EXPECT_EQ(record->view_int_flags & 0x3u, 0x1u);
  // Setting auto-fit asks for a fit; clearing orthographic switches back.
  EXPECT_EQ(Set(KI_SESSION_VIEW_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 0x40000000u | KI_SESSION_VIEW_AUTO_FIT_VIEW)),
            KI_STATUS_OK);
  EXPECT_TRUE(record->view_int_flags & KI_SESSION_VIEW_INT_FIT_PENDING);
  EXPECT_EQ(Set(KI_SESSION_VIEW_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 0x80000000u | KI_SESSION_VIEW_ORTHOGRAPHIC)),
            KI_STATUS_OK);
  EXPECT_EQ(record->view_int_flags & 0x3u, 0x2u);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_FLAGS).value.n32, KI_SESSION_VIEW_AUTO_FIT_VIEW);
}

TEST_F(SessionViewVariables, PrivateGeometryIdsDifferAndKeepTheTopBit) {
  KtNat32 seen[3] = {};
  for (KtNat32 &id : seen) {
    ASSERT_EQ(Set(KI_SESSION_VIEW_VAR_GEOMETRY_ID, kv_cell_nat32(0)), KI_STATUS_OK);
    id = Get(KI_SESSION_VIEW_VAR_GEOMETRY_ID).value.n32;
    EXPECT_GT(id, 0x80000000u);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  // The counter wraps within the top-bit range and never gives the bare top bit.
  kv_sn_session_view_state()->geometry_ids = 0x7FFFFFFFu;
  ASSERT_EQ(Set(KI_SESSION_VIEW_VAR_GEOMETRY_ID, kv_cell_nat32(0)), KI_STATUS_OK);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_GEOMETRY_ID).value.n32, 0x80000001u);
}

TEST_F(SessionViewVariables, SubImageRegionAndChildren) {
  KtNat32 region[4] = {1, 10, 2, 20};
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_SUB_IMAGE).value.ptr, nullptr);
  EXPECT_EQ(Set(KI_SESSION_VIEW_VAR_SUB_IMAGE, kv_cell_pointer(KI_TYPE_NAT32_PTR, region)), KI_STATUS_OK);
  const auto *held = static_cast<const KtNat32 *>(Get(KI_SESSION_VIEW_VAR_SUB_IMAGE).value.ptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held[3], 20u);
  EXPECT_EQ(Set(KI_SESSION_VIEW_VAR_SUB_IMAGE, kv_cell_boolean(0)), KI_STATUS_OK);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_SUB_IMAGE).value.ptr, nullptr);
  // Child variables: not a child type refuses; type 12 is the session (none while attached to the application).
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(view, (11u << 20) | (1024u + 4u), &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Get((11u << 20) | (1024u + 12u)).value.ptr, nullptr);
  // A view is made with its view configuration, "$View".
  auto *config = static_cast<KtEntity>(Get((11u << 20) | (1024u + 23u)).value.ptr);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(kv_sn_entity_get_type(config, nullptr), KtNat32(KI_ENTITY_TYPE_VIEW_CONFIG));
  EXPECT_STREQ(config->name, "$View");
}

TEST_F(SessionViewVariables, UpdateFlagsCompleteByGroup) {
  struct Case {
    KtNat32 given, def_update, completed;
  };
  const Case cases[] = {
      {0, 5, 0x8440005},           // kind from def_update, placement and queue from the constant
      {0x1, 5, 0x8440001},         // the kind given stays
      {0x100, 5, 0x8440105},       // options given: the rest filled
      {0x10000, 5, 0x8410005},     // placement given
      {0x800000, 5, 0x840005},     // queue bits given are kept as they are
      {0, 0x100, 0x40105},         // all three first groups filled from sources: the queue group is not
      {0x1 | 0x100 | 0x10000, 5, 0x8410101},  // all three given: the queue group comes from the type
  };
  for (const Case &c : cases) {
    record->def_update = c.def_update;
    EXPECT_EQ(sn_session_view_get_update_flags(record, c.given), c.completed) << std::hex << c.given;
  }
}

TEST_F(SessionViewVariables, MethodChoiceFollowsIndirectionsAndFallsBack) {
  KtRenderMethod *fallback = &kv_sn_session_view_state()->default_method;
  // Active and automatic empty: an active update falls to the standard method.
  record->std_method.execute = 0x430001;
  EXPECT_EQ(sn_session_view_get_update_method(record, KI_SESSION_VIEW_UPDATE_ACTIVE), &record->std_method);
  // Execute id 0x430001 runs without an interface shader, so it is usable wherever shaders are missing.
  record->auto_method.execute = 0x430001;
  EXPECT_EQ(sn_session_view_get_update_method(record, KI_SESSION_VIEW_UPDATE_ACTIVE), &record->auto_method);
  // An active slot that names the automatic method uses it.
  record->active_method.execute = KI_SESSION_VIEW_METHOD_IS_AUTO;
  record->auto_method.execute = 0x660001;
  EXPECT_EQ(sn_session_view_get_update_method(record, KI_SESSION_VIEW_UPDATE_ACTIVE), &record->auto_method);
  // Nothing usable anywhere: the type's default method.
  record->auto_method.execute = 0;
  kv_sn_render_method_terminate(&record->std_method, 0);
  EXPECT_EQ(sn_session_view_get_update_method(record, KI_SESSION_VIEW_UPDATE_ACTIVE), fallback);
  // Two slots naming each other end in the default method too.
  record->auto_method.execute = KI_SESSION_VIEW_METHOD_IS_ACTIVE;
  EXPECT_EQ(sn_session_view_get_update_method(record, KI_SESSION_VIEW_UPDATE_ACTIVE), fallback);
  // Without a kind and without refresh there is no method; refresh without a source uses def_update's kind.
  EXPECT_EQ(sn_session_view_get_update_method(record, KI_SESSION_VIEW_UPDATE_REPAINT), nullptr);
  record->std_method.execute = 0x430001;
  EXPECT_EQ(sn_session_view_get_update_method(record, KI_SESSION_VIEW_UPDATE_REFRESH), &record->std_method);
}

}  // namespace

namespace velum_test {
namespace {

// The methods' styles through the variables: each style variable reads and
// takes its method's style (anything but a render style refused), and a
// style written to child slot 17 goes to the methods its update mode names.
class SessionViewStyleVariables : public SessionViewArchiveTest {
 protected:
  KtStatus Set(KtNat32 id, KtEntity e) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e);
    return KiEntitySetVariable(view, id, &cell);
  }
  KtEntity Get(KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(view, id, &cell), KI_STATUS_OK) << std::hex << id;
    return static_cast<KtEntity>(cell.value.ptr);
  }
};

TEST_F(SessionViewStyleVariables, StyleVariablesReadAndSetTheirMethodsStyles) {
  struct Case {
    KtNat32 id;
    KtRenderMethod KtSessionViewData::*method;
  };
  for (const Case c : {Case{KI_SESSION_VIEW_VAR_STD_STYLE, &KtSessionViewData::std_method},
                       Case{KI_SESSION_VIEW_VAR_ACTIVE_STYLE, &KtSessionViewData::active_method},
                       Case{KI_SESSION_VIEW_VAR_AUTO_STYLE, &KtSessionViewData::auto_method}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Get(c.id), nullptr);
    KtEntity style = MakeTestStyle();
    ASSERT_EQ(Set(c.id, style), 0u);
    EXPECT_EQ(Get(c.id), style);
    EXPECT_EQ(kv_sn_render_method_get_style(&(record->*c.method)), style);
    EXPECT_EQ(Set(c.id, style), 0u) << "the style it holds";
    KtEntity directory = KiEntityCreateDirectory("not a style", 0);
    EXPECT_EQ(Set(c.id, directory), KtStatus(KI_STATUS_BAD_ARGUMENT));
    KiEntityDestroy(directory);
    // A second style replaces the first, which the method owned.
    ASSERT_EQ(Set(c.id, MakeTestStyle("second")), 0u);
    EXPECT_NE(Get(c.id), style);
    ASSERT_EQ(Set(c.id, nullptr), 0u);
    EXPECT_EQ(Get(c.id), nullptr);
  }
}

TEST_F(SessionViewStyleVariables, AStyleInSlot17GoesToTheMethodsItsUpdateModeNames) {
  constexpr KtNat32 kStyleSlot = (KI_ENTITY_TYPE_VIEW << 20) | 0x8000u | (KI_SESSION_VIEW_VAR_CHILD + 17);
  EXPECT_EQ(Set(kStyleSlot, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
  KtEntity automatic = MakeTestStyle("automatic");
  KtData mode = kv_cell_word(KI_TYPE_BITFIELD, KI_SESSION_VIEW_UPDATE_AUTO);
  ASSERT_EQ(KiEntitySetVariable(automatic, KI_SESSION_VIEW_STYLE_VAR_UPDATE_MODE, &mode), 0u);
  ASSERT_EQ(Set(kStyleSlot, automatic), 0u);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_AUTO_STYLE), automatic);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_STD_STYLE), nullptr);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_ACTIVE_STYLE), nullptr);
  KtEntity standard = MakeTestStyle("standard");  // update mode 0 reads as standard
  ASSERT_EQ(Set(kStyleSlot, standard), 0u);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_STD_STYLE), standard);
  EXPECT_EQ(Get(KI_SESSION_VIEW_VAR_AUTO_STYLE), automatic);
}

}  // namespace
}  // namespace velum_test
