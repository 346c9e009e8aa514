// The session view's archive element: binary and XML round trips of every
// attribute, drivers by name, unknown elements shared by copies, and
// crafted files (a mouse action past the table, claimed
// driver kinds, an unknown driver, missing flags) read safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <new>
#include <string>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/ids.h"
#include "ki/kva.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_utilities.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/view_files_fixture.h"
#include "support/kept_elements.h"

namespace velum_test {
namespace {

// The record read back from the view's archive in one form.
struct Form {
  const char *name;
  bool text;
};
class SessionViewArchiveForms : public SessionViewArchiveTest, public ::testing::WithParamInterface<Form> {};

TEST_P(SessionViewArchiveForms, EveryArchivedWordComesBack) {
  Configure();
  ASSERT_EQ(kv_sn_render_method_assign_execute(&record->active_method, 0x200001u) & KI_STATUS_FAIL, 0u);
  SetForm(GetParam().text ? KI_KVA_ARCHIVE_FORM_TEXT : KI_KVA_ARCHIVE_FORM_BINARY);
  const std::string bytes = WriteBytes(view);
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  if (GetParam().text) {
    EXPECT_EQ(XmlLint(bytes), "");
    // Flags travel by name.
    EXPECT_NE(bytes.find("view_flags=\"&KI_SESSION_VIEW_DISABLE_SCENERY; | &KI_SESSION_VIEW_ORTHOGRAPHIC;\""),
              std::string::npos);
    EXPECT_NE(bytes.find("view_aux_flags=\"&KI_SESSION_VIEW_DISABLE_SCENE_MERGE;\""), std::string::npos);
  }
  KtEntity back = ReadArchive(bytes, GetParam().text);
  ASSERT_NE(back, nullptr);
  KtSessionViewData *r = Record(back);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->entity, back);
  EXPECT_EQ(r->view_flags, record->view_flags);
  EXPECT_EQ(r->view_aux_flags, 0x1u);
  EXPECT_EQ(r->view_int_flags & (KI_SESSION_VIEW_INT_DRIVER_KINDS | KI_SESSION_VIEW_INT_APPLICATION),
            record->view_int_flags & (KI_SESSION_VIEW_INT_DRIVER_KINDS | KI_SESSION_VIEW_INT_APPLICATION));
  ExpectConfiguredWords(r);
  EXPECT_EQ(r->def_update, 0x8440005u);
  EXPECT_EQ(r->radiosity.radio_flags, 0x31u);
  EXPECT_EQ(r->std_method.execute, record->std_method.execute);
  EXPECT_EQ(r->active_method.execute, 0x200001u);
  EXPECT_EQ(r->auto_method.execute, 0u);
  // Attached to the application, as it was written.
  const auto &appl = kv_sn_session_view_state()->application_views;
  EXPECT_NE(std::find(appl.begin(), appl.end(), back), appl.end());
  EXPECT_EQ(KiEntityDestroy(back), KI_STATUS_OK);
  EXPECT_EQ(std::find(appl.begin(), appl.end(), back), appl.end());
}

INSTANTIATE_TEST_SUITE_P(Forms, SessionViewArchiveForms,
                         ::testing::Values(Form{"binary", false}, Form{"xml", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Styles travel as "Entity" children after the style marks of their
// methods, and inside the view's control interface, whose render
// controller gives them back to the same methods in both forms. The
// reader files the group-1 "Entity" as the interface, keeps the methods'
// own "Entity" children as parentless extra entities and marks the view
// migrated.
TEST_F(SessionViewArchiveTest, MethodStylesTravelAsEntityChildrenAndInTheControllers) {
  GiveStyles();
  const std::string xml = Xml(view);
  EXPECT_EQ(XmlLint(xml), "");
  const std::string mark = "\"" + std::to_string(KI_SESSION_VIEW_METHOD_FROM_STYLE) + "\"";
  EXPECT_NE(xml.find("std_method=" + mark), std::string::npos);
  EXPECT_NE(xml.find("active_method=" + mark), std::string::npos);
  EXPECT_EQ(xml.find("auto_method=" + mark), std::string::npos);
  for (bool text : {false, true}) {
    SCOPED_TRACE(text);
    KtEntity back = ReadArchive(text ? xml : WriteBytes(view), text);
    ASSERT_NE(back, nullptr);
    KtSessionViewData *r = Record(back);
    ASSERT_NE(r, nullptr);
    KtEntity filed = kv_sn_entity_table_get_entity(&r->children, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE);
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(kv_sn_entity_get_type(filed, nullptr), KtNat32(KI_ENTITY_TYPE_CONTROL_INTERFACE));
    EXPECT_NE(r->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED, 0u);
    ExpectStyles(r);
    int extras = 0;
    for (KtEntityRef e = r->extra; e; e = e->next) {
      EXPECT_EQ(e->entity->parent, nullptr);
      EXPECT_EQ(kv_sn_entity_get_type(e->entity, nullptr), KtNat32(KI_ENTITY_TYPE_RENDER_STYLE));
      ++extras;
    }
    EXPECT_EQ(extras, 2) << "the methods' own copies are kept as extra entities";
    EXPECT_EQ(KiEntityDestroy(back), KI_STATUS_OK);
  }
}

// A view holding an element of a tag this engine lacks (as a reader keeps
// one: under an unknown interpreter) writes it into a binary archive,
// reads it back into its list of unknown elements and writes it again.
TEST_F(SessionViewArchiveTest, UnknownElementsAreWrittenBack) {
  constexpr KtNat32 kForeign = KI_ID(KI_MODULE_SESMAN, 0x7F1);  // no module declares it
  if (!KcTagManager::Find(kForeign)) {
    KcTagIntUnknown *foreign = new (std::nothrow) KcTagIntUnknown(kForeign, "Unknown-1509361", 0);
    ASSERT_NE(foreign, nullptr);
    ASSERT_EQ(foreign->DeclareAttribute(1, "UnknownArg-1", KI_TYPE_STRING, 1), 0u);
    ASSERT_EQ(KcTagManager::Instance()->AddInterpreter(foreign), 0u);
  }
  KcUnknownElement *kept = KcUnknownElement::Create();
  KcUnknownElement *sub = KeptElementWithText(kForeign, 1, "kept note");
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(AddKeptChild(kept, sub, 0), 0u);
  record->unknown = kept;
  // What a view read back keeps: the one foreign element with its note.
  auto foreign_note = [](KtEntity e) -> std::string {
    KtSessionViewData *r = e ? Record(e) : nullptr;
    auto *list = r ? static_cast<KcUnknownElement *>(r->unknown) : nullptr;
    KtKVAChild *c = list && list->GetSubElemsCount() == 1 ? list->GetSubElem(0) : nullptr;
    if (!c || (c->tag & KI_KVA_TAG_MASK) != kForeign || !c->object) return "";
    KtData *value = static_cast<KcUnknownElement *>(c->object)->GetAttributes()->GetValue(1, 0);
    return value && value->value.str ? value->value.str : "";
  };
  KtEntity back = ReadArchive(WriteBytes(view), false);
  EXPECT_EQ(foreign_note(back), "kept note");
  KtEntity twice = ReadArchive(WriteBytes(back), false);
  EXPECT_EQ(foreign_note(twice), "kept note");
  EXPECT_NE(Xml(twice).find("kept note"), std::string::npos);
  for (KtEntity e : {back, twice}) {
    if (e) {
      EXPECT_EQ(KiEntityDestroy(e), KI_STATUS_OK);
    }
  }
}

// A geometry id outside 1-252 is the view's own and is not written.
TEST_F(SessionViewArchiveTest, PrivateGeometryIdsAreNotWritten) {
  record->geom_id = 0x80000005u;
  const std::string xml = Xml(view);
  EXPECT_NE(xml.find("geom_id=\"0\""), std::string::npos);
}

// Crafted files: the SessionViewEntity of a written view with its words
// replaced by hand.
class SessionViewCraftedTest : public SessionViewArchiveTest {
 protected:
  // The view's XML with attribute name set to value (added when absent).
  std::string With(const std::string &xml, const std::string &name, const std::string &value) {
    const std::regex attribute("\\s" + name + "=\"[^\"]*\"");
    const std::string replaced = " " + name + "=\"" + value + "\"";
    if (std::regex_search(xml, attribute)) return std::regex_replace(xml, attribute, replaced);
    return std::regex_replace(xml, std::regex("<SessionViewEntity"), "<SessionViewEntity" + replaced);
  }
  std::string Without(const std::string &xml, const std::string &name) {
    return std::regex_replace(xml, std::regex("\\s" + name + "=\"[^\"]*\""), "");
  }
};

TEST_F(SessionViewCraftedTest, MouseActionPastTheTableIsIgnored) {
  record->mouse.action = 5;
  const std::string xml = Xml(view);
  for (const char *action : {"24", "99", "4294967295"}) {
    SCOPED_TRACE(action);
    KtEntity back = ReadArchive(With(xml, "mouse_action", action), true);
    ASSERT_NE(back, nullptr);
    KtSessionViewData *r = Record(back);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mouse.action, std::string(action) == "24" ? 24u : 0u);
    EXPECT_EQ(KiEntityDestroy(back), KI_STATUS_OK);
  }
}

// Driver kinds come from the driver read, never from the file; of the
// internal bits only "attached to the application" is taken.
TEST_F(SessionViewCraftedTest, ClaimedDriverKindsAndInternalBitsAreDropped) {
  const KtNat32 kinds = record->view_int_flags & KI_SESSION_VIEW_INT_DRIVER_KINDS;
  const std::string xml = Xml(view);
  const KtNat32 claimed = KI_SESSION_VIEW_INT_FILE_DRIVER | KI_SESSION_VIEW_INT_EXTRA_DRIVER |
                          KI_SESSION_VIEW_INT_OWN_DEVICE | KI_SESSION_VIEW_INT_GL_DEVICE | KI_SESSION_VIEW_INT_MIGRATED;
  std::string crafted = With(xml, "view_int_flags", std::to_string(claimed));
  crafted = With(crafted, "driver_name", "kidrvnul");
  KtEntity back = ReadArchive(crafted, true);
  ASSERT_NE(back, nullptr);
  KtSessionViewData *r = Record(back);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view_int_flags & KI_SESSION_VIEW_INT_DRIVER_KINDS, kinds);
  EXPECT_EQ(r->view_int_flags & (KI_SESSION_VIEW_INT_OWN_DEVICE | KI_SESSION_VIEW_INT_GL_DEVICE |
                                 KI_SESSION_VIEW_INT_MIGRATED | KI_SESSION_VIEW_INT_APPLICATION),
            0u);
  EXPECT_EQ(r->image_driver, KiDriverFindFromName("kidrvnul"));
  EXPECT_EQ(KiEntityDestroy(back), KI_STATUS_OK);
}

TEST_F(SessionViewCraftedTest, UnknownDriversGiveTheNullDriver) {
  const std::string xml = Xml(view);
  const std::string crafted = With(With(With(xml, "view_int_flags", std::to_string(KI_SESSION_VIEW_INT_FILE_DRIVER)),
                                        "driver_name", "no such driver"),
                                   "img_driver_name", "nor this one");
  KtEntity back = ReadArchive(crafted, true);
  ASSERT_NE(back, nullptr);
  KtSessionViewData *r = Record(back);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->image_driver, KiDriverFindFromName("kidrvnul"));
  EXPECT_EQ(r->view_int_flags & KI_SESSION_VIEW_INT_FILE_DRIVER, 0u);
  EXPECT_EQ(r->output_driver, record->output_driver);  // the record's own stays
  EXPECT_EQ(KiEntityDestroy(back), KI_STATUS_OK);
}

TEST_F(SessionViewCraftedTest, MissingFlagsLeaveNoView) {
  const std::string xml = Xml(view);
  for (const char *name : {"view_flags", "view_int_flags"}) {
    SCOPED_TRACE(name);
    KtEntity back = ReadArchive(Without(xml, name), true);
    EXPECT_EQ(Record(back), nullptr);
    if (back) kv_sn_entity_discard(back);
  }
}

// Elements of a newer form read with a view are shared by its copies and
// released once by each (copy and source destroyed in either order).
TEST_F(SessionViewArchiveTest, CopiesShareUnknownElementsAndReleaseThemOnce) {
  for (bool source_first : {true, false}) {
    SCOPED_TRACE(source_first);
    KtEntity source = MakeApplicationView("source");
    ASSERT_NE(source, nullptr);
    KcUnknownElement *kept = KcUnknownElement::Create();
    ASSERT_NE(kept, nullptr);
    sn_session_view_get(source)->unknown = kept;
    KtEntity copy = KiEntityCopy(source, "copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(sn_session_view_get(copy)->unknown, kept);
    EXPECT_EQ(KiEntityDestroy(source_first ? source : copy), KI_STATUS_OK);
    EXPECT_EQ(KiEntityDestroy(source_first ? copy : source), KI_STATUS_OK);
  }
}

}  // namespace
}  // namespace velum_test
