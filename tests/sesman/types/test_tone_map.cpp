// The tone-map entity type: its four variables under the shared and the
// own ids, the "ToneProcessEntity" element with its image and descriptor,
// copies without the image, and the absence of a legacy stream form.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/types/tone_map/tone_map.h"
#include "sesman/types/types_fixture.h"
#include "support/archive_words.h"
#include "support/shader_support.h"

namespace {

// Checks the tone-map type mostly at its class callbacks, where a refusal by the type can be seen
// before the core handles it. The helpers make an entity from a tone shader, optionally under a
// directory, and pass single variable reads or writes to those callbacks. Later tests set an image
// straight into the record, write the tree as XML, edit that text and read it back. The descriptor
// decides the outcome there: its table index identifies the shader, and an element without one
// yields no tone map.
const char *const kTone = velum_test::kTestTones[0], *const kOtherTone = velum_test::kTestTones[1];
// 6997 is the index an entity made with kTone answers; 6998 is the one selected in its place by
// the write test.
constexpr KtNat32 kToneIndex = 6997, kOtherIndex = 6998;
using velum_test::kRevision19;

class ToneMap : public velum_test::EntityTypesTest {
 protected:
  void SetUp() override {
    velum_test::AddTestShadersToTable();
    SesmanTest::SetUp();
    velum_test::RegisterTestShaders();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
  // No update is made here, so the working shader stays null until a test asks for one. An entity
  // given a parent is discarded with it; one without must be discarded by its test.
  static KtEntity Make(KtEntity parent = nullptr, const char *shader = kTone) {
    KtEntity e = KiEntityCreateToneMap("tone", KiShaderCreate(KI_SHADER_CLASS_TONE, shader));
    EXPECT_NE(e, nullptr);
    if (e && parent) {
      EXPECT_EQ(kv_sn_entity_place(parent, e), 0u);
    }
    return e;
  }
  static KtToneMapData *Data(KtEntity e) { return EntityTypesTest::Data<KtToneMapData>(e); }
  // The class's own variable callbacks, as the core asks them.
  static KtStatus ClassGet(KtEntity e, KtNat32 id, KtData *out) {
    return kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar)(e, e->item->data, id, out);
  }
  // The value is taken by copy because the callback wants a writable cell, while the test's table
  // of cases is const.
  static KtStatus ClassSet(KtEntity e, KtNat32 id, KtData value) {
    return kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar)(e, e->item->data, id, &value);
  }
};

TEST_F(ToneMap, VariablesAnswerUnderTheSharedAndTheOwnIds) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KiEntityGetType(e, nullptr), KtNat32(KI_ENTITY_TYPE_TONE_MAP));
  struct Pair {
    KtNat32 shared, own, type;
  };
  // Both cells start out zeroed, since the comparison through the pointer member also covers bytes
  // that a 32-bit answer need not fill.
  KtData a{}, b{};
  // Each variable has two ids that must give the same type and value, for example the index under
  // 0x8045 and under 0x1B08003.
  for (const Pair &p : {Pair{0x41, 0x1B00002u, KI_TYPE_SHADER}, Pair{0x47, 0x1B00004u, KI_TYPE_BITFIELD},
                        Pair{0x8045, 0x1B08003u, KI_TYPE_NAT32}, Pair{0x8046, 0x1B08005u, KI_TYPE_BITFIELD}}) {
    SCOPED_TRACE(testing::Message() << std::hex << p.shared);
    ASSERT_EQ(ClassGet(e, p.shared, &a), 0u);
    ASSERT_EQ(ClassGet(e, p.own, &b), 0u);
    EXPECT_EQ(a.type, p.type);
    EXPECT_EQ(b.type, p.type);
    EXPECT_EQ(a.value.ptr, b.value.ptr);  // the widest word of either form
    EXPECT_EQ(ClassGet(e, p.own | KI_ENTITY_ID_PROBE, nullptr), 0u) << "a probe answers and writes nothing";
  }
  ASSERT_EQ(ClassGet(e, 0x41, &a), 0u);
  EXPECT_EQ(a.value.ptr, nullptr) << "no working shader before the first update";
  ASSERT_EQ(ClassGet(e, 0x47, &a), 0u);
  EXPECT_EQ(a.value.n32, KtNat32(KI_SHADER_CLASS_TONE));
  ASSERT_EQ(ClassGet(e, 0x8045, &a), 0u);
  EXPECT_EQ(a.value.n32, kToneIndex);
  ASSERT_EQ(ClassGet(e, 0x8046, &a), 0u);
  EXPECT_EQ(a.value.n32, 0u) << "no saved copy";
  // The image is written back with the entity but no variable shows it;
  // another type's id is not the tone map's either.
  EXPECT_EQ(ClassGet(e, KI_ENTITY_VAR_IMAGE, &a), KV_SN_NOT_SERVED);
  EXPECT_EQ(ClassGet(e, 0xD00002u, &a), KV_SN_NOT_SERVED);

  EXPECT_FALSE(KI_FAILED(KiEntityUpdate(e, 0)));
  // Read through the public call this time, which must reach the same variable as the class
  // callback.
  ASSERT_EQ(KiEntityGetVariable(e, 0x41, &a), 0u);
  EXPECT_NE(a.value.ptr, nullptr) << "the update made the working shader";
  EXPECT_NE(a.value.ptr, kv_sn_shader_desc_get_shader(Data(e)->descriptor)) << "a copy, not the definition";
  kv_sn_entity_discard(e);
}

TEST_F(ToneMap, WritesTakeTheIndexAndStateOnlyWithTheirTypes) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  struct Case {
    KtNat32 id;
    KtData value;
    KtStatus expected;
  };
  // Every row leaves the index as it was, including the two that do not fail: writing the present
  // index answers an informational status, and a probe answers 0 without looking at the float it
  // is given.
  const Case cases[] = {
      {0x8045, kv_cell_nat32(kToneIndex), KI_STATUS_INFO},              // the same index changes nothing
      {0x1B08003u, kv_cell_float(1.0f), KI_STATUS_BAD_ARGUMENT},      // "Bad type"
      {0x8046, kv_cell_nat32(0x100), KI_STATUS_BAD_ARGUMENT},         // a state is a bit field
      {0x41, kv_cell_pointer(KI_TYPE_SHADER, nullptr), KV_SN_NOT_SERVED},  // read only
      {0x1B00004u, kv_cell_word(KI_TYPE_BITFIELD, 1), KV_SN_NOT_SERVED},
      {0x8045 | KI_ENTITY_ID_PROBE, kv_cell_float(1.0f), 0},            // a probe checks no type
      {KI_ENTITY_VAR_IMAGE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), KV_SN_NOT_SERVED},
  };
  for (const Case &c : cases) EXPECT_EQ(ClassSet(e, c.id, c.value), c.expected) << std::hex << c.id;
  KtData index{};
  ASSERT_EQ(KiEntityGetVariable(e, 0x8045, &index), 0u);
  EXPECT_EQ(index.value.n32, kToneIndex) << "refusals changed nothing";

  // Keeping a copy, then selecting another tone shader from the table.
  EXPECT_FALSE(KI_FAILED(ClassSet(e, 0x1B08005u, kv_cell_word(KI_TYPE_BITFIELD, 0x100))));
  // 0x10000 | 6998 is 72534; dropping everything above bit 15 leaves 6998, the index read back
  // below.
  EXPECT_EQ(ClassSet(e, 0x1B08003u, kv_cell_nat32(0x10000 | kOtherIndex)), 0u) << "the low 16 bits";
  ASSERT_EQ(KiEntityGetVariable(e, 0x8045, &index), 0u);
  EXPECT_EQ(index.value.n32, kOtherIndex);
  KtData state{};
  ASSERT_EQ(KiEntityGetVariable(e, 0x8046, &state), 0u);
  // The order of the two writes counts: the copy is kept first, then the index changes, and the
  // state that reads 0 on a fresh entity now reads 6.
  EXPECT_EQ(state.value.n32, 6u) << "saved copy, modified";
  kv_sn_entity_discard(e);
}

TEST_F(ToneMap, TheElementHoldsTheImageAndOneDescriptor) {
  KtEntity top = Dir("top", nullptr);
  KtEntity e = Make(top);
  ASSERT_NE(e, nullptr);
  // Set in the record itself, as no variable serves the image, and before the XML is written so
  // that the element includes it.
  Data(e)->image = TestImage(3, 1);
  const std::string xml = Xml(top);
  EXPECT_EQ(SchemaLint(xml), "");
  // Both searches start at the element, so a match earlier in the text cannot count.
  const size_t element = xml.find("<ToneProcessEntity"), image = xml.find("KtImage", element);
  const size_t desc = xml.find("<ShaderDesc", element);
  ASSERT_NE(element, std::string::npos) << xml;
  // A missing image gives npos, the largest size_t, so this comparison fails in that case as well.
  EXPECT_LT(image, desc) << "the image before the descriptor";
  ASSERT_NE(desc, std::string::npos);

  // A copy carries neither the image nor the working shader.
  KiEntityUpdate(e, 0);
  // The update just before gives the original a working shader, so the null found in the copy
  // shows that it was left behind.
  KtEntity copy = KiEntityCopy(e, "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Data(copy)->image, nullptr);
  EXPECT_EQ(Data(copy)->working, nullptr);
  EXPECT_EQ(kv_sn_shader_desc_get_index(Data(copy)->descriptor), kToneIndex);
  kv_sn_entity_discard(copy);
  // The original tree goes before the archive is read, which leaves the XML text as the only
  // source for what follows.
  Discard(top);

  KtStatus read = 0;
  KtEntity back = ReadArchive(xml, true, &read);
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(KI_FAILED(read));
  KtEntity tone = OnlyChild(back);
  ASSERT_NE(tone, nullptr);
  ASSERT_NE(Data(tone)->image, nullptr);
  EXPECT_EQ(Data(tone)->image->Width, 3u);
  EXPECT_EQ(kv_sn_shader_desc_get_index(Data(tone)->descriptor), kToneIndex);
  Discard(back);
}

TEST_F(ToneMap, ASecondDescriptorIsDroppedAndNoneRefusesTheElement) {
  KtEntity top = Dir("top", nullptr);
  // This first tree exists only to supply a descriptor of another shader, cut from its XML further
  // down.
  ASSERT_NE(Make(top, kOtherTone), nullptr);
  const std::string other = Xml(top);
  Discard(top);
  top = Dir("top", nullptr);
  KtEntity e = Make(top);
  ASSERT_NE(e, nullptr);
  Data(e)->image = TestImage(2, 1);
  const std::string xml = Xml(top);
  Discard(top);
  // Cuts out the first descriptor with both its tags; 13 is the length of "</ShaderDesc>", so the
  // closing tag is included.
  auto descriptor = [](const std::string &text) {
    const size_t from = text.find("<ShaderDesc"), to = text.find("</ShaderDesc>", from);
    return text.substr(from, to + 13 - from);
  };
  // Just inside the closing tag is the place where an added descriptor comes after the one already
  // there.
  const size_t end = xml.find("</ToneProcessEntity>");
  ASSERT_NE(end, std::string::npos) << xml;

  std::string two = xml;
  // The insertion is made in a copy, because the untouched text is needed again for the case
  // without a descriptor.
  two.insert(end, descriptor(other));
  KtStatus read = 0;
  KtEntity back = ReadArchive(two, true, &read);
  ASSERT_NE(back, nullptr) << two;
  EXPECT_FALSE(KI_FAILED(read)) << "a warning, not a failure: " << std::hex << read;
  ASSERT_NE(OnlyChild(back), nullptr);
  EXPECT_EQ(kv_sn_shader_desc_get_index(Data(OnlyChild(back))->descriptor), kToneIndex) << "the first is used";
  Discard(back);

  // Without a descriptor the tone map is not made (and its image not kept).
  std::string none = xml;
  // The descriptor is measured in the original text, which still equals this copy when the erase
  // is made.
  none.erase(none.find("<ShaderDesc"), descriptor(xml).size());
  back = ReadArchive(none, true, &read);
  KtEntity tone = back ? OnlyChild(back) : nullptr;
  // Several outcomes pass: no child, a child of another type, or a tone map without data. The type
  // is tested before Data, which reads the record as a tone map's.
  EXPECT_EQ(tone && kv_sn_entity_is_type(tone, KI_ENTITY_TYPE_TONE_MAP) && Data(tone), false) << none;
  Discard(back);
}

TEST_F(ToneMap, LegacyStreamsHoldNoToneMapData) {
  KtEntity top = Dir("top", nullptr);
  KtEntity e = Make(top);
  ASSERT_NE(e, nullptr);
  auto save = kv_sn_callback<KtEntitySaveFunc>(e->item->entity_class, kSave);
  auto restore = kv_sn_callback<KtEntityRestoreFunc>(e->item->entity_class, kRestore);
  ASSERT_TRUE(save && restore);
  void *data = reinterpret_cast<void *>(1);
  // The save callback is given no stream and still answers 0, and the restore below does the same.
  EXPECT_EQ(save(e, e->item->data, nullptr), 0u);
  EXPECT_EQ(restore(e, nullptr, nullptr, &data), 0u);
  KtStatus written = 0;
  // The whole tree then goes through a real stream, where a type without data of its own must not
  // make the write fail.
  KtEntity back = ThroughFile(top, kRevision19, &written);
  EXPECT_FALSE(KI_FAILED(written)) << std::hex << written;
  Discard(top);
  Discard(back);
}

}  // namespace
