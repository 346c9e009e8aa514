// The render-style entity type: its variables (capability, style flags,
// the preview and where it came from), the preview rendered once on
// demand, the "RenderStyleEntity" element writing the preview only under
// the image write mask, and the legacy streams from revision 10.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_xml.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/types/render_style/render_style.h"
#include "sesman/types/test_style_setup.h"
#include "sesman/types/types_fixture.h"
#include "support/archive_words.h"
#include "support/shader_support.h"

#include "sesman/views/views_private.h"

namespace {

constexpr KtNat32 kCapabilityOwn = 0x1100007u, kFlagsOwn = 0x1108005u;
using velum_test::kRevision9;
using velum_test::kRevision14;
using velum_test::kRevision19;

class RenderStyle : public velum_test::EntityTypesTest {
 protected:
  void SetUp() override {
    velum_test::AddTestStyleToTable();
    // The prototype is registered before the table loads, as a library's is.
    SesmanTest::SetUp();
    velum_test::RegisterTestShaders();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
  // The class's action callback, asked as the core asks it.
  static KtStatus ClassAction(KtEntity e, KtNat32 action, ...) {
    auto act = kv_sn_callback<KtEntityActionFunc>(e->item->entity_class, kAction);
    va_list args;
    va_start(args, action);
    const KtStatus s = act ? act(e, e->item->data, action, args) : KtStatus(KI_STATUS_FAIL);
    va_end(args);
    return s;
  }
  void TearDown() override {
    SetOnDemand(0);
    EntityTypesTest::TearDown();
  }
  static KtEntity Style(KtEntity parent = nullptr) {
    KtEntity e = velum_test::MakeTestStyle();
    if (e && parent) {
      EXPECT_EQ(kv_sn_entity_place(parent, e), 0u);
    }
    return e;
  }
  static KtRenderStyleData *Data(KtEntity e) { return EntityTypesTest::Data<KtRenderStyleData>(e); }
  static void SetOnDemand(KtBoolean on) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE, &cell), 0u);
  }
  static KtImage *Image(KtNat32 width) { return TestImage(width, 2); }
  static KtStatus Give(KtEntity e, KtImage *image) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    return KiEntitySetVariable(e, KI_ENTITY_VAR_IMAGE, &cell);
  }
};

TEST_F(RenderStyle, VariablesAnswerTheCapabilityAndKeepOnlyTheStyleFlags) {
  KtEntity e = Style();
  KtData cell{};
  for (KtNat32 id : {KtNat32(0x4F), kCapabilityOwn}) {
    ASSERT_EQ(KiEntityGetVariable(e, id, &cell), 0u) << std::hex << id;
    EXPECT_EQ(cell.type, KtNat32(KI_TYPE_BITFIELD));
    EXPECT_EQ(cell.value.n32, 117u);
  }
  KtData written = kv_cell_word(KI_TYPE_BITFIELD, 0xFF);
  ASSERT_EQ(KiEntitySetVariable(e, kFlagsOwn, &written), 0u);
  ASSERT_EQ(KiEntityGetVariable(e, kFlagsOwn, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x19u);
  KtData wrong = kv_cell_float(1.0f);
  EXPECT_EQ(KiEntitySetVariable(e, kFlagsOwn, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(KiEntitySetVariable(e, kCapabilityOwn, &written), KtStatus(KI_STATUS_BAD_ARGUMENT));
  ASSERT_EQ(KiEntityGetVariable(e, 0x1100004u, &cell), 0u) << "the descriptor's class under the own id";
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_BITFIELD));
  kv_sn_entity_discard(e);
}

TEST_F(RenderStyle, ThePreviewIsRenderedOnceOnDemandAndAGivenOneReplacesIt) {
  // The preview's render stands in for a renderer: it succeeds and draws nothing.
  kv_sn_session_view_bind_update([](KtSessionViewData *, KtNat32) noexcept -> KtStatus { return KI_STATUS_OK; });
  KtEntity e = Style();
  KtData first{}, second{};
  ASSERT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_IMAGE, &first), 0u);
  EXPECT_EQ(first.value.ptr, nullptr) << "no picture while images are not made on demand";
  // The public read holds the switch off around the class's read, so the
  // class's own callback is asked, as the core's image makers ask it.
  SetOnDemand(1);
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  ASSERT_NE(get, nullptr);
  ASSERT_EQ(get(e, e->item->data, KI_ENTITY_VAR_IMAGE, &first), 0u);
  ASSERT_NE(first.value.ptr, nullptr);
  EXPECT_EQ(Data(e)->image_origin, KV_SN_IMAGE_RENDERED);
  ASSERT_EQ(get(e, e->item->data, KI_ENTITY_VAR_IMAGE, &second), 0u);
  EXPECT_EQ(second.value.ptr, first.value.ptr) << "rendered once";
  ASSERT_EQ(Give(e, Image(5)), 0u);
  EXPECT_EQ(Data(e)->image_origin, KV_SN_IMAGE_GIVEN);
  EXPECT_EQ(Data(e)->base.image->Width, 5u);
  kv_sn_entity_discard(e);

  // The preview action: refused without write access, origin 1 while
  // images are not made on demand.
  SetOnDemand(0);
  e = Style();
  EXPECT_EQ(ClassAction(e, 0x8001u | KI_ENTITY_ID_OWNER), KtStatus(KI_STATUS_FAIL));
  EXPECT_EQ(ClassAction(e, 0x8001u | KI_ENTITY_ID_PROBE), 0u);
  EXPECT_EQ(Data(e)->base.image, nullptr);
  ASSERT_EQ(KiEntityAction(e, 0x8001u), 0u);
  ASSERT_NE(Data(e)->base.image, nullptr);
  EXPECT_EQ(Data(e)->image_origin, KV_SN_IMAGE_GIVEN);
  kv_sn_entity_discard(e);
}

TEST_F(RenderStyle, AnArchivedGivenPreviewKeepsItsOriginAndIsWrittenBack) {
  KtEntity top = Dir("top", nullptr);
  KtEntity e = Style(top);
  ASSERT_EQ(Give(e, Image(3)), 0u);
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x8);
  ASSERT_EQ(KiEntitySetVariable(e, kFlagsOwn, &flags), 0u);
  const std::string xml = Xml(top);
  EXPECT_EQ(XmlLint(xml), "");
  EXPECT_NE(xml.find("<RenderStyleEntity"), std::string::npos) << xml;
  EXPECT_NE(xml.find("user_image"), std::string::npos) << xml;
  Discard(top);

  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  KtEntity style = OnlyChild(back);
  ASSERT_NE(style, nullptr);
  KtRenderStyleData *t = Data(style);
  ASSERT_NE(t->base.image, nullptr);
  EXPECT_EQ(t->base.image->Width, 3u);
  EXPECT_EQ(t->image_origin, KV_SN_IMAGE_GIVEN);
  EXPECT_EQ(t->style_flags, 0x8u);
  // A preview rendered on demand is not an archive's under the mask 3.
  KtImage *given = t->base.image;
  t->image_origin = KV_SN_IMAGE_RENDERED;
  const std::string rendered = Xml(back);
  EXPECT_EQ(rendered.find("KtImage"), std::string::npos) << rendered;
  t->image_origin = KV_SN_IMAGE_GIVEN;
  EXPECT_NE(Xml(back).find("KtImage"), std::string::npos);
  EXPECT_EQ(t->base.image, given);
  Discard(back);

  // Without "user_image" an archived picture's origin is the archive.
  std::string plain = xml;
  const size_t at = plain.find("user_image");
  plain.erase(plain.rfind(' ', at), plain.find('"', plain.find('"', at) + 1) + 1 - plain.rfind(' ', at));
  back = ReadArchive(plain, true);
  ASSERT_NE(back, nullptr) << plain;
  style = OnlyChild(back);
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(Data(style)->image_origin, KV_SN_IMAGE_ARCHIVED);
  Discard(back);
}

TEST_F(RenderStyle, LegacyStreamsHoldItFromRevision10AndItsFlagsFrom17) {
  struct Case {
    KtNat32 version;
    KtNat32 flags_back;
  };
  for (const Case &c : {Case{kRevision19, 0x11u}, Case{kRevision14, 0u}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    KtEntity top = Dir("top", nullptr);
    KtEntity e = Style(top);
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x11);
    ASSERT_EQ(KiEntitySetVariable(e, kFlagsOwn, &flags), 0u);
    ASSERT_EQ(Give(e, Image(4)), 0u);
    KtStatus written = 0;
    KtEntity back = ThroughFile(top, c.version, &written);
    Discard(top);
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    ASSERT_NE(back, nullptr);
    KtEntity style = OnlyChild(back);
    ASSERT_NE(style, nullptr);
    KtData type{};
    ASSERT_EQ(KiEntityGetVariable(style, KI_ENTITY_VAR_TYPE, &type), 0u);
    EXPECT_EQ(KiEntityGetType(style, nullptr), KtNat32(KI_ENTITY_TYPE_RENDER_STYLE));
    EXPECT_EQ(Data(style)->style_flags, c.flags_back);
    ASSERT_NE(Data(style)->base.image, nullptr);
    EXPECT_EQ(Data(style)->base.image->Width, 4u);
    Discard(back);
  }
  // Revision 9 has no render styles: a directory leaves it out, and the
  // style itself refuses to be written.
  KtEntity style = Style();
  KtStatus written = 0;
  LegacyBytes(style, kRevision9, &written);
  EXPECT_TRUE(KI_FAILED(written)) << std::hex << written;
  Discard(style);
}

}  // namespace

namespace {

// Render styles, schemes and texture spaces in an XML archive validate against the schema
// and DTD the archive module exports (xmllint, skipped without it).
TEST_F(RenderStyle, ArchivesOfTheTypesValidateAgainstTheExportedSchema) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  KtEntity top = Dir("top", nullptr);
  KtEntity style = Style(top);
  ASSERT_EQ(Give(style, Image(2)), 0u);
  KtEntity source = Dir("source", nullptr);
  Dir("inner", source);
  KtEntity scheme = KiEntityCreateScheme("scheme", source, nullptr);
  ASSERT_NE(scheme, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, scheme), 0u);
  KtEntity space = KiEntityCreateTextureSpace("space", KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout"));
  ASSERT_NE(space, nullptr);
  KtData offset = kv_cell_float(0.5f);
  ASSERT_EQ(KiEntitySetVariable(space, 0xD0800Au, &offset), 0u);  // with its st layout
  ASSERT_EQ(kv_sn_entity_place(top, space), 0u);
  EXPECT_EQ(SchemaLint(Xml(top)), "");
  Discard(top);
  Discard(source);
}

}  // namespace
