// Fixture of the session-view file tests: the entity-file fixture with
// the XML parser, render styles of the test shader, records read at once,
// and one application view ("v") whose record differs from a new one in
// every archived word once Configure() has run.
#ifndef VELUM_TEST_VIEW_FILES_FIXTURE_H
#define VELUM_TEST_VIEW_FILES_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/sesman_utilities.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/core/note_class.h"
#include "sesman/types/test_style_setup.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/session_view_fixture.h"
#include "velum_xml_parser.h"

namespace velum_test {

class SessionViewArchiveTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    // Render styles of the test shader: its table entry and prototype come first.
    AddTestStyleToTable();
    SesmanTest::SetUp();
    RegisterTestStyle();
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
    recorder.Install();
    NoteClass::Install();  // a user class this engine may lack
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    KtData whole = kv_cell_boolean(0);  // items read at once, not when first used
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_DEFERRED_READ, &whole), 0u);
    view = MakeApplicationView("v");
    ASSERT_NE(view, nullptr);
    record = sn_session_view_get(view);
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override {
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    if (view) {
      EXPECT_EQ(KiEntityDestroy(view), KI_STATUS_OK);
    }
    EntityFilesTest::TearDown();
  }
  // A record that differs from a new one in every archived word.
  void Configure() {
    record->view_flags = KI_SESSION_VIEW_ORTHOGRAPHIC | KI_SESSION_VIEW_DISABLE_SCENERY;
    record->view_aux_flags = 0x1u;
    record->width = 640, record->height = 480, record->dev_width = 320, record->dev_height = 240;
    record->x_offset = 7, record->y_offset = 9;
    record->geom_id = 17;
    record->def_update = 0x8440005u;
    record->mouse.action = 3;
    record->radiosity.radio_flags = 0x31u;
    const KtFloat fill[3] = {0.25f, 0.5f, 0.75f}, high[3] = {0.0f, 1.0f, 0.125f};
    const KtFloat bounds[6] = {-1, -2, -3, 4, 5, 6};
    std::memcpy(record->fill_colour, fill, sizeof fill);
    std::memcpy(record->highlight_colour, high, sizeof high);
    std::memcpy(record->bounds, bounds, sizeof bounds);
  }
  // A record read back holds the configured view's driver, colours, bounds, sizes, geometry id and mouse action.
  void ExpectConfiguredWords(const KtSessionViewData *r) const {
    // A device driver is not named: the reader takes the application's (driver slot 1).
    EXPECT_EQ(r->image_driver, (record->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER)
                                   ? static_cast<KtDriver>(kv_sn_driver_lookup(1))
                                   : record->image_driver);
    EXPECT_EQ(std::memcmp(r->fill_colour, record->fill_colour, sizeof r->fill_colour), 0);
    EXPECT_EQ(std::memcmp(r->highlight_colour, record->highlight_colour, sizeof r->highlight_colour), 0);
    EXPECT_EQ(std::memcmp(r->bounds, record->bounds, sizeof r->bounds), 0);
    EXPECT_EQ(r->width, 640u);
    EXPECT_EQ(r->height, 480u);
    EXPECT_EQ(r->dev_width, 320u);
    EXPECT_EQ(r->dev_height, 240u);
    EXPECT_EQ(r->x_offset, 7u);
    EXPECT_EQ(r->y_offset, 9u);
    EXPECT_EQ(r->geom_id, 17u);
    EXPECT_EQ(r->mouse.action, 3u);
  }
  // Styles of the test shader on the standard and active methods, placed
  // under the view as an application places them (the update mode picks the
  // method): the view's render controller keeps them, the core links nothing (2).
  void GiveStyles() {
    KtEntity standard = MakeTestStyle("standard"), active = MakeTestStyle("active");
    ASSERT_NE(active, nullptr);
    KtData mode = kv_cell_word(KI_TYPE_BITFIELD, KI_SESSION_VIEW_UPDATE_ACTIVE);
    ASSERT_EQ(KiEntitySetVariable(active, KI_SESSION_VIEW_STYLE_VAR_UPDATE_MODE, &mode), 0u);
    ASSERT_EQ(KiEntitySetEntity(view, standard, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
    ASSERT_EQ(KiEntitySetEntity(view, active, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_OK);
    ASSERT_EQ(kv_sn_render_method_get_style(&record->std_method), standard);
    ASSERT_EQ(kv_sn_render_method_get_style(&record->active_method), active);
  }
  // The record read back holds the two styles on their own methods (as
  // its controllers give them), and none on the automatic one.
  static void ExpectStyles(KtSessionViewData *r) {
    ASSERT_EQ(sn_session_view_update_from_controller(r), KI_STATUS_OK);
    for (auto [method, update_mode] : {std::pair{&r->std_method, 0u}, std::pair{&r->active_method, 0x8u}}) {
      KtEntity style = kv_sn_render_method_get_style(method);
      ASSERT_NE(style, nullptr);
      KtData cell{};
      ASSERT_EQ(KiEntityGetVariable(style, KI_SESSION_VIEW_STYLE_VAR_UPDATE_MODE, &cell), 0u);
      EXPECT_EQ(cell.value.n32, update_mode);
    }
    EXPECT_EQ(kv_sn_render_method_get_style(&r->auto_method), nullptr);
  }
  static std::string Xml(KtEntity e) {
    SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
    std::string xml = WriteBytes(e);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    return xml;
  }
  static KtSessionViewData *Record(KtEntity e) { return sn_session_view_get(e); }
  KtEntity view = nullptr;
  KtSessionViewData *record = nullptr;
};

}  // namespace velum_test

#endif
