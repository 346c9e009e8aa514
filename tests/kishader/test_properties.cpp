// A primitive's material and texture-space properties on the geometry
// model, which runs their call-backs: create and default when a primitive
// is made or lacks the property, copy and destroy with the primitive, and
// the stream and archive forms when whole primitives are written and read
// (xmllint reads the XML form). Uses are counted on what was set and read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/crypto.h"
#include "ki/data_object.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_xml.h"
#include "ki/shading_material.h"
#include "ki/object_stream.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "velum_xml_parser.h"

namespace kishader_test {
namespace {

KtNat32 Count(KtMaterial m) {  // the reference count, left unchanged
  KtNat32 n = KiMaterialIncrementReferenceCount(m);
  KiMaterialDecrementReferenceCount(m);
  return n - 1;
}

class PropertiesTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    const KtNat32 ids[] = {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE};
    contents_ = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), 2, ids);
    ASSERT_NE(contents_, nullptr);
  }
  void TearDown() override {
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    made_.clear();
    ShadingTest::TearDown();
  }
  // A primitive holding both properties; the model runs their create call-backs.
  KtPrim Make() { return Keep(KiPrimitiveCreate(contents_, KI_PRIM_KIND_MESH)); }
  KtPrim Keep(KtPrim p) {
    EXPECT_NE(p, nullptr);
    if (p) made_.push_back(p);
    return p;
  }
  // Destroyed here, not at the end.
  void Destroy(KtPrim p) {
    made_.erase(std::remove(made_.begin(), made_.end(), p), made_.end());
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
  KtMaterial Default() { return KiPrimitiveGetMaterial(Make()); }

  KtContents contents_ = nullptr;
  std::vector<KtPrim> made_;
};

TEST_F(PropertiesTest, BothPropertiesAreDeclared) {
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_PRIM_TEXTURE_SPACE, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kishader:texspace");
  EXPECT_EQ(type, KtNat32{KI_TYPE_GENERIC_PTR});
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_PRIM_MATERIAL, &name, &type, &count, &size), 0u);
  EXPECT_EQ(type, KtNat32{KI_TYPE_GENERIC_PTR});
  EXPECT_EQ(count, 1u);
}

TEST_F(PropertiesTest, ANewPrimitiveReadsTheDefaultUntilAMaterialIsSet) {
  KtPrim p = Make();
  const KtMaterial fallback = KiPrimitiveGetMaterial(p);
  ASSERT_NE(fallback, nullptr);
  // A primitive without the property reads the default call-back's cell.
  KtPrim bare = Keep(KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH));
  ASSERT_LT(KiContentsFindOffset(KiPrimitiveGetContents(bare), KI_PROP_PRIM_MATERIAL), 0);
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(bare, KI_PROP_PRIM_MATERIAL, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_GENERIC_PTR});
  ASSERT_NE(cell.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<KtMaterial *>(cell.value.ptr), fallback);

  KtMaterial m = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(p), m);
  EXPECT_EQ(Count(m), 2u);  // ours and the property's
  KiMaterialDestroy(m);
  EXPECT_EQ(Count(m), 1u);
  EXPECT_EQ(KiPrimitiveGetTextureSpace(p), nullptr);
}

// The default cell a primitive without the properties answers is its own
// copy: writing through it leaves what every other primitive reads.
TEST_F(PropertiesTest, WritingThroughADefaultCellChangesNoOtherPrimitive) {
  KtPrim a = Keep(KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH)), b = Keep(KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH));
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  ASSERT_NE(space, nullptr);
  for (KtNat32 id : {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE}) {
    SCOPED_TRACE(id);
    KtData cell{}, other{};
    ASSERT_EQ(KiPrimitiveGetProperty(b, id, &other), 0u);
    ASSERT_NE(other.value.ptr, nullptr);
    void *const before = *static_cast<void **>(other.value.ptr);
    ASSERT_EQ(KiPrimitiveGetProperty(a, id, &cell), 0u);
    ASSERT_NE(cell.value.ptr, nullptr);
    *static_cast<void **>(cell.value.ptr) = space;
    ASSERT_EQ(KiPrimitiveGetProperty(b, id, &other), 0u);
    EXPECT_EQ(*static_cast<void **>(other.value.ptr), before);
  }
  EXPECT_EQ(KiPrimitiveGetTextureSpace(b), nullptr);
  KiShaderDestroy(space);
}

TEST_F(PropertiesTest, CopyTakesAReferenceAndDestroyDropsIt) {
  KtPrim p = Make();
  KtMaterial m = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  KiMaterialDestroy(m);  // the property holds the only one
  KtPrim copy = Keep(KiPrimitiveCopy(p, nullptr));
  EXPECT_EQ(KiPrimitiveGetMaterial(copy), m);
  EXPECT_EQ(Count(m), 2u);
  Destroy(copy);
  EXPECT_EQ(Count(m), 1u);
  // The last use goes with the last holder; the default outlives them.
  const KtMaterial fallback = Default();
  Destroy(p);
  EXPECT_EQ(Default(), fallback);
  EXPECT_NE(KiMaterialGetShader(fallback, KI_SHADER_CLASS_COLOUR), nullptr);
}

TEST_F(PropertiesTest, TextureSpaceIsSetCopiedAndDestroyed) {
  KtPrim p = Make();
  EXPECT_EQ(KiPrimitiveSetTextureSpace(nullptr, nullptr), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiPrimitiveSetTextureSpace(nullptr, s), 0u);
  EXPECT_EQ(Uses(s), 1u);  // refused without a primitive: nothing taken
  ASSERT_EQ(KiPrimitiveSetTextureSpace(p, s), 0u);
  EXPECT_EQ(KiPrimitiveGetTextureSpace(p), s);
  KtPrim copy = Keep(KiPrimitiveCopy(p, nullptr));
  EXPECT_EQ(KiPrimitiveGetTextureSpace(copy), s);
  EXPECT_EQ(Uses(s), 3u);
  Destroy(copy);
  EXPECT_EQ(Uses(s), 2u);
  Destroy(p);
  EXPECT_EQ(Uses(s), 1u);
  KiShaderDestroy(s);
}

TEST_F(PropertiesTest, SetMaterialRefusesNullsWithItsDiagnostics) {
  velum_test::DiagnosticRecorder recorder;
  KtPrim p = Make();
  KtMaterial m = KiMaterialCreate();
  struct Row {
    KtPrim primitive;
    KtMaterial material;
    KtInt32 number;
  };
  for (const Row &row : {Row{nullptr, m, 908}, Row{p, nullptr, 909}}) {
    recorder.Seen().clear();
    EXPECT_EQ(KiPrimitiveSetMaterial(row.primitive, row.material), KI_STATUS_BAD_ARGUMENT);
    auto seen = recorder.With(row.number);
    ASSERT_EQ(seen.size(), 1u) << row.number;
    EXPECT_EQ(seen[0].status, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(seen[0].module, KI_MODULE_SHADING);
    EXPECT_TRUE(seen[0].cells.empty());
  }
  EXPECT_EQ(KiPrimitiveGetMaterial(p), Default());
  EXPECT_EQ(Count(m), 1u);
  KiMaterialDestroy(m);
}

// ---- through the real object stream and both archive forms ----

class PropertiesFileTest : public PropertiesTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_SHADERDB, KI_MODULE_GEOMETRY, KI_MODULE_INTERFACES, KI_MODULE_SHADING, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    PropertiesTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    // Two primitives share a red material and a texture space.
    material_ = KiMaterialCreate();
    KtShader red = Red();
    ASSERT_EQ(KiMaterialSetShader(material_, red), 0u);
    KiShaderDestroy(red);
    space_ = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    first_ = Make(), second_ = Make();
    for (KtPrim p : {first_, second_}) {
      ASSERT_EQ(KiPrimitiveSetMaterial(p, material_), 0u);
      ASSERT_EQ(KiPrimitiveSetTextureSpace(p, space_), 0u);
    }
    KiMaterialDestroy(material_);  // the two properties hold it
    KiShaderDestroy(space_);
  }
  // Materials in use, the default included.
  static KtNat32 MaterialsInUse() {
    return static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING))->shared->materials->blocks_in_use;
  }
  // The two primitives read back: a red material and a planar texture
  // space of their own, each shared by both and held by the two
  // properties alone.
  void ExpectReadBack(KtPrim first, KtPrim second) {
    KtMaterial back = KiPrimitiveGetMaterial(first);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, material_);
    EXPECT_NE(back, Default());
    EXPECT_EQ(KiPrimitiveGetMaterial(second), back) << "one material for both";
    EXPECT_EQ(Count(back), 2u) << "one use for each property";
    KtShader colour = KiMaterialGetShader(back, kColour);
    EXPECT_STREQ(NameOf(colour), "plain");
    KtData c = ArgOf(static_cast<KtShaderData *>(KiShaderGetData(colour)), "colour");
    EXPECT_EQ(std::vector<KtFloat>(c.value.f, c.value.f + 3), (std::vector<KtFloat>{1, 0, 0}));
    KtShader space = KiPrimitiveGetTextureSpace(first);
    ASSERT_NE(space, nullptr);
    EXPECT_NE(space, space_);
    EXPECT_STREQ(NameOf(space), "planar");
    EXPECT_EQ(KiPrimitiveGetTextureSpace(second), space);
    EXPECT_EQ(Uses(space), 2u);
  }

  KtMaterial material_ = nullptr;
  KtShader space_ = nullptr;
  KtPrim first_ = nullptr, second_ = nullptr;
};

using Bytes = std::vector<unsigned char>;
constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;

TEST_F(PropertiesFileTest, RoundTripThroughTheObjectStream) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  for (KtPrim p : {first_, second_}) EXPECT_EQ(KiDataObjectWrite(kPrimRef, &p, w), 0u);
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  Bytes bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);

  const KtNat32 in_use = MaterialsInUse();
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  KtPrim back[2] = {};
  for (KtPrim &p : back) EXPECT_EQ(KiDataObjectRead(kPrimRef, &p, r), 0u);
  KiStreamClose(r, KI_FALSE);
  ASSERT_TRUE(back[0] && back[1]);
  ExpectReadBack(back[0], back[1]);
  for (KtPrim p : back) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(MaterialsInUse(), in_use) << "nothing read is left behind";
}

// xmllint's verdict on an XML archive, read with the archive module's
// exported document type (which defines the class entities): "" when it
// is well formed.
std::string Lint(const std::string &xml) {
  velum_test::ScratchFolder folder;
  if (KvKVADTDExport(folder.path().c_str()) != 0) return "no document type";
  const std::string path = folder / "archive.xml";
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
  }
  std::string output;
  FILE *pipe = popen(("cd '" + folder.path() + "' && xmllint --noout --nonet --loaddtd --noent archive.xml 2>&1").c_str(), "r");
  if (!pipe) return "cannot run xmllint";
  char chunk[512];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  if (pclose(pipe) != 0) output += " (failed)";
  return output;
}

// A group of the two primitives in one archive: the second material and
// texture space are references to the first.
TEST_F(PropertiesFileTest, RoundTripThroughBothArchiveForms) {
  KtPrim both[] = {first_, second_};
  KtPrim group = Keep(KiPrimitiveCreateGroup(KiPrimitiveListCreate(2, both)));
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string archive = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, group, xml);
    ASSERT_FALSE(archive.empty());
    if (xml) {
      EXPECT_EQ(Lint(archive), "") << archive;
      EXPECT_NE(archive.find("<Material"), std::string::npos) << archive;
    }
    const KtNat32 in_use = MaterialsInUse();
    _KtKVAObject back{};
    ASSERT_EQ(velum_test::KvaRead(archive, xml, &back), 0u);
    auto read = static_cast<KtPrim>(back.object);
    ASSERT_NE(read, nullptr);
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(read, KI_PROP_PRIM_PREFS, &cell), 0u);
    KtPrimRef members = *static_cast<KtPrimRef *>(cell.value.ptr);
    ASSERT_TRUE(members && members->next != members);
    ExpectReadBack(members->primitive, members->next->primitive);
    KtPrim held[2] = {members->primitive, members->next->primitive};
    EXPECT_EQ(KiPrimitiveDestroy(read), 0u);  // a group does not own its members
    for (KtPrim p : held) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    EXPECT_EQ(MaterialsInUse(), in_use) << "nothing read is left behind";
  }
}

}  // namespace
}  // namespace kishader_test
