// The session view in legacy object streams (class slots 12 and 13): the
// record of an old and of the current revision against streams written
// here field by field from the record's table, old streams that name an
// unknown driver and keep their render style in the entity table, a
// stream from after the view left the record, and a view with styles
// through a session file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ki/data_object.h"
#include "ki/entity_disk.h"
#include "ki/io_manager.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_ids.h"
#include "ki/stream.h"
#include "sesman/core/tree.h"
#include "sesman/views/view_files_fixture.h"
#include "support/archive_words.h"
#include "support/stream_image.h"

namespace velum_test {
namespace {

using velum_test::kRevision5;
using velum_test::kRevision14;
using velum_test::kRevision23;
constexpr KtNat32 kPredefined = 3;

// Fields written by hand, with the object types the record's table names.
struct Hand {
  _KtStream *s;
  void Put(KtNat32 type, const void *value) const {
    EXPECT_EQ(KvDataObjectWrite(nullptr, type, const_cast<void *>(value), s), 0u) << std::hex << type;
  }
  void Word(KtNat32 w) const { Put(KI_DATA_OBJECT_NAT32, &w); }
  void Execute(KtNat32 w) const { Put(KI_DATA_OBJECT_CODEC_ID, &w); }
  void Float(KtFloat f) const { Put(KI_DATA_OBJECT_FLOAT, &f); }
  void Text(const char *t) const { Put(KI_DATA_OBJECT_STRING, &t); }
  void Colour(const KtFloat *c) const { Put(KI_DATA_OBJECT_COLOUR, c); }
  void Bounds(const KtFloat *b) const { Put(KI_DATA_OBJECT_BOUNDS, b); }
  void NullView() const {
    KtView none = nullptr;
    Put(KI_DATA_OBJECT_VIEW | KI_DATA_OBJECT_BY_REFERENCE, &none);
  }
  void Sizes(const KtSessionViewData *r) const {
    for (KtNat32 w : {r->width, r->height, r->dev_width, r->dev_height, r->x_offset, r->y_offset}) Word(w);
  }
};

class SessionViewStreamTest : public SessionViewArchiveTest {
 protected:
  void SetUp() override {
    SessionViewArchiveTest::SetUp();
    Configure();
    record->own_view = kPredefined;
    ASSERT_EQ(kv_sn_render_method_assign_execute(&record->active_method, 0x200001u) & KI_STATUS_FAIL, 0u);
  }
  void TearDown() override {
    KvEntityWriteSetVersion(kRevision23);  // the object versions of today's records
    KvEntityWriteSetVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    SessionViewArchiveTest::TearDown();
  }
  // A memory stream written for an engine version, taken apart (its stored
  // bytes and its plain words); a revision other than 0 replaces the
  // version's entity-item revision.
  static StreamImage Stream(KtNat32 engine, KtNat32 revision, const std::function<void(_KtStream *)> &write) {
    EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(engine)));
    if (revision) {
      EXPECT_EQ(KiObjectSetVersion(KI_OBJECT_SESMAN_ENTITY_ITEM, revision), 0u);
    }
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    EXPECT_NE(w, nullptr);
    if (!w) return {};
    write(w);
    StreamImage image = StreamImage::Of(w);
    KiStreamClose(w, KI_TRUE);
    return image;
  }
  static KtEntityClassRecord *ViewClass() { return kv_sn_entity_type_get_class(KI_ENTITY_TYPE_VIEW); }
  KtStatus Save(_KtStream *w) { return kv_sn_callback<KtEntitySaveFunc>(ViewClass(), kSave)(view, record, w); }
  // The record restored from bytes, or null; its status in *status.
  static KtSessionViewData *Restore(const std::vector<unsigned char> &bytes, KtStatus *status) {
    auto *copy = static_cast<char *>(KiAllocate(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    _KtStream *r = KiStreamOpenMemory(copy, KtNat32(bytes.size()), KI_STREAM_READ);
    void *out = nullptr;
    *status = kv_sn_callback<KtEntityRestoreFunc>(ViewClass(), kRestore)(nullptr, nullptr, r, &out);
    KiStreamClose(r, KI_TRUE);
    return static_cast<KtSessionViewData *>(out);
  }
  static void Drop(KtSessionViewData *r) {
    if (r) kv_sn_callback<KtEntityDestroyFunc>(ViewClass(), kDestroy)(nullptr, r, KV_SN_DESTROY_DISCARD);
  }
  // Fields 1 to 3 and 7 to 12 of the configured view, with the fields
  // between them from between.
  void Head(const Hand &h, KtNat32 revision, const std::function<void()> &between) const {
    h.Word(record->view_flags);
    if (revision >= 3) h.Word(record->view_int_flags);
    if (!(record->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER)) h.Text("kidrvnul");
    between();
    h.Text("none");
    h.Colour(record->fill_colour);
    if (revision >= 4) h.Colour(record->highlight_colour);
    h.Bounds(record->bounds);
    h.Sizes(record);
    h.Word(record->geom_id);
  }
};

// The writer lays out exactly the fields of the table for the revision,
// and the reader takes every one back from the hand-written stream.
TEST_F(SessionViewStreamTest, OldAndCurrentRecordsHoldTheTablesFields) {
  struct Case {
    KtNat32 engine, revision;
  };
  for (const Case c : {Case{kRevision5, 5}, Case{kRevision23, 23}}) {
    SCOPED_TRACE(c.revision);
    const StreamImage hand = Stream(c.engine, 0, [&](_KtStream *s) {
      const Hand h{s};
      if (c.revision == 5) {
        Head(h, 5, [&] { h.NullView(); });     // a predefined view has no record before revision 9
        for (int k = 0; k < 3; ++k) h.Execute(0x200001u);
        h.Word(3);                             // mouse action; def_update comes with revision 6
      } else {
        Head(h, 23, [&] {
          h.Word(kPredefined);                 // field 4: no record follows
          h.NullView();                        // field 6
        });
        h.Word(0x8440005u);
        h.Word(3);
        h.Word(0x31u);
        h.Word(0);                             // the empty entity table ends at once
        h.Word(0);
        for (KtNat32 execute : {KtNat32(KI_SESSION_VIEW_DEFAULT_EXECUTE), 0u, 0x200001u}) h.Execute(execute);
      }
    });
    const StreamImage saved = Stream(c.engine, 0, [&](_KtStream *s) { EXPECT_EQ(Save(s), 0u); });
    EXPECT_EQ(saved.Words(), hand.Words());

    KtStatus status = 0;
    KtSessionViewData *r = Restore(hand.stored, &status);
    ASSERT_NE(r, nullptr) << std::hex << status;
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(r->view_flags, record->view_flags);
    ExpectConfiguredWords(r);
    EXPECT_EQ(r->own_view, c.revision == 23 ? kPredefined : 0u);
    EXPECT_EQ(r->def_update, c.revision == 23 ? 0x8440005u : KtNat32(KI_SESSION_VIEW_DEF_UPDATE));
    EXPECT_EQ(r->radiosity.radio_flags, c.revision == 23 ? 0x31u : 0u);
    EXPECT_EQ(r->std_method.execute, c.revision == 23 ? KtNat32(KI_SESSION_VIEW_DEFAULT_EXECUTE) : 0x200001u);
    EXPECT_EQ(r->auto_method.execute, c.revision == 23 ? 0u : 0x200001u);
    EXPECT_EQ(r->active_method.execute, 0x200001u);
    Drop(r);
  }
}

// Revision 16: a view record after 0xFFFFFFFF, the radiosity value, an
// unknown file driver (the null driver without the file-driver bit), a
// private geometry id and a mouse action past the table.
TEST_F(SessionViewStreamTest, ARevision16StreamIsReadSafely) {
  const StreamImage hand = Stream(kRevision14, 16, [&](_KtStream *s) {
    const Hand h{s};
    h.Word(record->view_flags);
    h.Word(KI_SESSION_VIEW_INT_FILE_DRIVER | KI_SESSION_VIEW_INT_OWN_DEVICE);
    h.Text("no such driver");
    h.Word(0xFFFFFFFFu);
    h.NullView();
    h.NullView();
    h.Text("none");
    h.Colour(record->fill_colour);
    h.Colour(record->highlight_colour);
    h.Bounds(record->bounds);
    h.Sizes(record);
    h.Word(300);
    for (KtNat32 execute : {0x200001u, 0u, 0x200001u}) h.Execute(execute);
    h.Word(0x8440005u);
    h.Word(99);
    h.Word(0x5u);
    h.Float(0.5f);
    h.Word(0);
  });
  KtStatus status = 0;
  KtSessionViewData *r = Restore(hand.stored, &status);
  ASSERT_NE(r, nullptr) << std::hex << status;
  EXPECT_EQ(r->image_driver, KiDriverFindFromName("kidrvnul"));
  EXPECT_EQ(r->view_int_flags & (KI_SESSION_VIEW_INT_FILE_DRIVER | KI_SESSION_VIEW_INT_OWN_DEVICE), 0u);
  EXPECT_EQ(r->own_view, 0u);
  EXPECT_EQ(r->geom_id, 0u);
  EXPECT_EQ(r->mouse.action, 0u);
  EXPECT_EQ(r->radiosity.radio_flags, 0x5u);
  EXPECT_EQ(r->std_method.execute, 0x200001u);
  EXPECT_EQ(r->auto_method.execute, 0u);
  EXPECT_EQ(r->active_method.execute, 0x200001u);
  Drop(r);
}

// Before revision 17 a view kept its render style in its entity table: a
// session file of revision 14 gives it to the standard method.
TEST_F(SessionViewStreamTest, AnOldFilesTableStyleBecomesTheStandardMethods) {
  KtEntity style = MakeTestStyle("old style");
  ASSERT_NE(style, nullptr);
  kv_sn_entity_table_set_entity(&record->children, KI_SESSION_VIEW_KEY_RENDER_STYLE, style);
  KtStatus written = 0;
  KtEntity back = ThroughFile(view, kRevision14, &written);
  kv_sn_entity_table_set_entity(&record->children, KI_SESSION_VIEW_KEY_RENDER_STYLE, nullptr);
  kv_sn_entity_discard(style);
  ASSERT_NE(back, nullptr) << std::hex << written;
  KtSessionViewData *r = sn_session_view_get(back);
  ASSERT_NE(r, nullptr);
  KtEntity taken = kv_sn_render_method_get_style(&r->std_method);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(kv_sn_entity_get_type(taken, nullptr), KtNat32(KI_ENTITY_TYPE_RENDER_STYLE));
  EXPECT_EQ(kv_sn_entity_table_get_entity(&r->children, KI_SESSION_VIEW_KEY_RENDER_STYLE), nullptr);
  EXPECT_EQ(r->std_method.execute, 0u) << "the style replaces the stored execute id";
  EXPECT_EQ(KiEntityDestroy(back), KI_STATUS_OK);
}

// From revision 24 on the record holds no view; a stream cut short in the
// middle of the record leaves no record behind.
TEST_F(SessionViewStreamTest, Revision24HoldsNoViewAndACutRecordIsRefused) {
  const StreamImage hand = Stream(kRevision23, 24, [&](_KtStream *s) {
    const Hand h{s};
    Head(h, 24, [] {});
    h.Word(0x8440005u);
    h.Word(24);
    h.Word(0);
    h.Word(0);
    h.Word(0);
    for (KtNat32 execute : {0x200001u, 0u, 0u}) h.Execute(execute);
  });
  KtStatus status = 0;
  KtSessionViewData *r = Restore(hand.stored, &status);
  ASSERT_NE(r, nullptr) << std::hex << status;
  EXPECT_EQ(r->own_view, 0u);
  EXPECT_EQ(r->mouse.action, 24u);
  EXPECT_EQ(r->std_method.execute, 0x200001u);
  Drop(r);
  // Every cut inside the body; the sanitizers see what a failed read leaves.
  const StreamImage saved = Stream(kRevision23, 0, [&](_KtStream *s) { EXPECT_EQ(Save(s), 0u); });
  const size_t end = saved.stored.size();
  for (size_t cut = end - 4; cut > saved.body; cut -= 4) {
    const std::vector<unsigned char> part_bytes(saved.stored.begin(), saved.stored.begin() + long(cut));
    KtSessionViewData *part = Restore(part_bytes, &status);
    EXPECT_EQ(part, nullptr) << cut;
    EXPECT_TRUE(KI_FAILED(status)) << cut;
    Drop(part);
  }
}

// Styles of the standard and active methods survive a session file, each
// back on its own method.
TEST_F(SessionViewStreamTest, AViewsStylesSurviveASessionFile) {
  GiveStyles();
  KtStatus written = 0;
  KtEntity back = ThroughFile(view, kRevision23, &written);
  ASSERT_NE(back, nullptr) << std::hex << written;
  KtSessionViewData *r = sn_session_view_get(back);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->entity, back);
  ExpectStyles(r);
  EXPECT_EQ(KiEntityDestroy(back), KI_STATUS_OK);
}

}  // namespace
}  // namespace velum_test
