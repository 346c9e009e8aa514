// Associations in files: a primitive entity's geometry carries its
// material association as the entity's path, in legacy streams (a mask
// word, then the path) and in archives (the "PrimEntities" element, well
// formed by xmllint); read back, the path is resolved against the session
// when the entity is asked for or updated, recorded then (a dying entity
// clears it), and left as it is while nothing is found there; a damaged
// mask fails the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ki/data_object.h"
#include "ki/entity.h"
#include "ki/geometry_ids.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/sesman_strings.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive/primitive.h"
#include "support/archive_words.h"
#include "swatch_entity.h"
#include "velum_xml_parser.h"

namespace velum_test {
namespace {


class AssociationFiles : public EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    swatch_class = SwatchClass();
    ASSERT_NE(swatch_class, nullptr);
    material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    session = KiEntityCreateSession("studio", nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(KiSessionSet(session), 0u);
    swatch = KiEntityCreate("red", swatch_class, material);
    ASSERT_NE(swatch, nullptr);
    ASSERT_EQ(kv_sn_entity_place(session, swatch), 0u);
    sphere = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(sphere, nullptr);
    ASSERT_EQ(KiPrimitiveSetEntity(sphere, 0, swatch), 0u);
    ASSERT_EQ(KiPrimitiveGetMaterial(sphere), material);
    holder = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PRIMITIVE, sphere);
    ASSERT_NE(holder, nullptr);
  }
  void TearDown() override {
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    if (holder) KiEntityDestroy(holder);
    KiSessionSet(nullptr);
    if (session) KiEntityDestroy(session);
    if (material) KiMaterialDecrementReferenceCount(material);
    EntityFilesTest::TearDown();
  }
  static KtPrim Content(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, KI_PRIMITIVE_VAR_CONTENT, &cell), 0u);
    return static_cast<KtPrim>(cell.value.ptr);
  }
  // The swatch's path starts with its session's name; below it come the
  // repository's message-id names, which each stored form encodes its own way.
  static std::string SwatchPath() { return "studio/"; }
  // The bytes of the primitive alone in a plain stream.
  static std::string PrimitiveBytes(KtPrim p) {
    return PlainBytes(
        [&](_KtStream *s) {
          void *object = p;
          return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &object, s);
        },
        kRevision23);
  }
  // A primitive read from bytes as PrimitiveBytes writes them, nested in a
  // top-level stream as the session file nests it.
  static KtStatus ReadPrimitive(std::string bytes, void **out) {
    std::string top;
    if (_KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE)) {
      top.assign(static_cast<const char *>(KvStreamMemoryStart(w)), KvStreamLength(w));
      KiStreamClose(w, KI_TRUE);
    }
    _KtStream *parent = KiStreamOpenMemory(top.data(), KtNat32(top.size()), KI_STREAM_READ);
    _KtStream *s = parent ? KvStreamCreateInternal(bytes.data(), KtNat32(bytes.size()), parent) : nullptr;
    EXPECT_NE(s, nullptr);
    if (!s) return KI_STATUS_FAIL;
    KvStreamSetCryptoScheme(s, KI_FALSE);
    const KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, out, s);
    KvStreamCloseInternal(s, KI_FALSE, parent);
    KiStreamClose(parent, KI_FALSE);
    return status;
  }
  // Words as a primitive's object holds them: in machine order (little-endian).
  static std::string Little(std::initializer_list<KtNat32> words) {
    std::string out;
    for (KtNat32 w : words)
      for (int shift = 0; shift <= 24; shift += 8) out.push_back(char(w >> shift & 0xFF));
    return out;
  }
  KtEntityClassRecord *swatch_class = nullptr;
  KtMaterial material = nullptr;
  KtEntity session = nullptr, swatch = nullptr, holder = nullptr;
  KtPrim sphere = nullptr;
};

// The stream holds the mask with bit 0 (material) set, then the path as a string object.
TEST_F(AssociationFiles, TheStreamStoresTheMaskThenTheEntitysPath) {
  const std::string bytes = PrimitiveBytes(sphere);
  const std::string mask = Little({KI_DATA_OBJECT_NAT32, 1, KI_DATA_OBJECT_STRING});
  const size_t path = bytes.find(SwatchPath());
  ASSERT_NE(path, std::string::npos);
  const size_t at = bytes.rfind(mask, path);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(path - (at + mask.size()), 8u) << "the path follows the string's type word and its length";
}

TEST_F(AssociationFiles, AStreamReadResolvesThePathAgainstTheSession) {
  KtEntity back = ThroughFile(holder, kRevision23);
  ASSERT_NE(back, nullptr);
  KtPrim read = Content(back);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, sphere);
  EXPECT_EQ(KiPrimitiveGetEntity(read, 3), swatch);
  // Found, the association is recorded: the entity's end clears it.
  ASSERT_EQ(KiPrimitiveSetEntity(sphere, 3, nullptr), 0u);
  ASSERT_EQ(KiEntityDestroy(swatch), 0u);
  swatch = nullptr;
  EXPECT_EQ(KiPrimitiveGetEntity(read, 3), nullptr);
  Discard(back);
}

TEST_F(AssociationFiles, AnUnresolvedPathWaitsAndTheUpdateAppliesTheFoundMaterial) {
  KtEntity back = ThroughFile(holder, kRevision23);
  ASSERT_NE(back, nullptr);
  KtPrim read = Content(back);
  ASSERT_NE(read, nullptr);
  // Renamed, the path finds nothing: no entity, no material change.
  ASSERT_EQ(kv_sn_entity_assign_name(swatch, "blue"), 0u);
  const KtMaterial before = KiPrimitiveGetMaterial(read);
  EXPECT_EQ(kv_sn_primitive_update(read, session, 5, 0xFF), 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(read, 3), nullptr);
  EXPECT_EQ(KiPrimitiveGetMaterial(read), before);
  // Named again, the update finds it and takes its material over.
  ASSERT_EQ(kv_sn_entity_assign_name(swatch, "red"), 0u);
  EXPECT_EQ(kv_sn_primitive_update(read, session, 5, 0xFF), 0x8000000u);
  EXPECT_EQ(KiPrimitiveGetEntity(read, 3), swatch);
  EXPECT_EQ(KiPrimitiveGetMaterial(read), material);
  Discard(back);
}

TEST_F(AssociationFiles, TheArchiveElementNamesThePathAndReadsBackInBothForms) {
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(holder);
  EXPECT_EQ(XmlLint(xml), "");
  const size_t at = xml.find("<PrimEntities");
  ASSERT_NE(at, std::string::npos) << xml;
  const std::string element = xml.substr(at, xml.find('>', at) - at);
  const size_t material = element.find("material=\"" + SwatchPath());
  ASSERT_NE(material, std::string::npos) << element;
  EXPECT_EQ(element.substr(element.find('"', material + 11) - 4, 4), "/red") << element;
  EXPECT_EQ(element.find("tex_space"), std::string::npos) << element;
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  const std::string binary = WriteBytes(holder);
  for (const auto &[bytes, text] : {std::pair{xml, true}, std::pair{binary, false}}) {
    SCOPED_TRACE(text ? "text" : "binary");
    KtEntity back = ReadArchive(bytes, text);
    ASSERT_NE(back, nullptr);
    KtPrim read = Content(back);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(KiPrimitiveGetEntity(read, 3), swatch);
    Discard(back);
  }
}

// A mask naming a slot the form does not have fails the primitive's read;
// the same bytes with the mask as written read back.
TEST_F(AssociationFiles, AStreamMaskWithAnUnknownSlotFailsTheRead) {
  const std::string written = PrimitiveBytes(sphere);
  const size_t path = written.find(SwatchPath());
  ASSERT_NE(path, std::string::npos);
  const std::string mask = Little({KI_DATA_OBJECT_NAT32, 1, KI_DATA_OBJECT_STRING});
  const size_t at = written.rfind(mask, path);
  ASSERT_NE(at, std::string::npos);
  std::string damaged = written;
  damaged[at + 4] = 0x09;  // material and a fourth slot
  for (const auto &[bytes, sound] : {std::pair{written, true}, std::pair{damaged, false}}) {
    SCOPED_TRACE(sound ? "as written" : "damaged");
    void *read = nullptr;
    const KtStatus s = ReadPrimitive(bytes, &read);
    EXPECT_EQ(!KI_FAILED(s) && read, sound) << std::hex << s;
    if (read && sound) {
      EXPECT_EQ(KiPrimitiveGetEntity(static_cast<KtPrim>(read), 3), swatch);
    }
    if (read) KiPrimitiveDestroy(static_cast<KtPrim>(read));
  }
}

// A record whose slots were all cleared is stored as no record at all.
TEST_F(AssociationFiles, AClearedRecordIsStoredEmptyAndReadsBackAsNone) {
  ASSERT_EQ(KiPrimitiveSetEntity(sphere, 3, nullptr), 0u);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(holder);
  const size_t at = xml.find("<PrimEntities");
  ASSERT_NE(at, std::string::npos) << xml;
  EXPECT_EQ(xml.substr(at, xml.find('>', at) + 1 - at), "<PrimEntities>");  // no attributes
  const std::string bytes = PrimitiveBytes(sphere);
  EXPECT_EQ(bytes.find(Little({KI_DATA_OBJECT_NAT32, 1, KI_DATA_OBJECT_STRING})), std::string::npos);
  EXPECT_EQ(bytes.find(SwatchPath()), std::string::npos);
  for (KtEntity back : {ReadArchive(xml, true), ThroughFile(holder, kRevision23)}) {
    ASSERT_NE(back, nullptr);
    KtPrim read = Content(back);
    ASSERT_NE(read, nullptr);
    KtData cell{};
    if (KiContentsFindOffset(KiPrimitiveGetContents(read), KI_PROP_PRIM_ENTITIES) >= 0) {
      ASSERT_EQ(KiPrimitiveGetProperty(read, KI_PROP_PRIM_ENTITIES, &cell), 0u);
      EXPECT_EQ(*static_cast<void **>(cell.value.ptr), nullptr);
    }
    EXPECT_EQ(KiPrimitiveGetEntity(read, 3), nullptr);
    Discard(back);
  }
}

}  // namespace
}  // namespace velum_test
