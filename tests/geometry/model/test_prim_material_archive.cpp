// A primitive's material in the element form of "Prim", in the whole
// engine (the shading module owns the property, the object I/O manager the
// "Material" element): the archive texts are written here. A "Material"
// child gives the primitive that material; "Null" gives the default; a
// "Shader" where the material belongs is refused, the read failing with
// nothing handed out, instead of the shader being taken for a material.
#include <gtest/gtest.h>

#include <string>

#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "support/engine_fixture.h"
#include "support/kva_memory.h"
#include "velum_xml_parser.h"

namespace {

class PrimMaterialArchiveTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
};

// A polygonless mesh whose only stored property is its material (271), held by child.
std::string PrimWith(const std::string &child) {
  return "<?xml version='1.0'?>\n<Prim prim_flags=\"3\" props=\"271\">\n<PrimProps>\n" + child +
         "</PrimProps>\n</Prim>\n";
}

const char kPlainShader[] =
    "<Shader version=\"84280064\" class=\"327681\" type_name=\"plain\">"
    "<Arg name=\"colour\" KtColour_value=\"0.800000 0.100000 0.050000\"></Arg></Shader>";

TEST_F(PrimMaterialArchiveTest, TheMaterialChildIsTakenOnlyForAMaterial) {
  const struct {
    const char *what;
    std::string child;
    bool reads, default_material;
  } cases[] = {
      {"a material", std::string("<Material>") + kPlainShader + "</Material>", true, false},
      {"null", "<Null tag=\"65\"></Null>", true, true},
      {"a shader in the material's place", kPlainShader, false, false},
      {"a number in the material's place", "<KtNat32><![CDATA[\n7\n]]></KtNat32>", false, false},
  };
  KtPrim fresh = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  ASSERT_NE(fresh, nullptr);
  const KtMaterial fallback = KiPrimitiveGetMaterial(fresh);
  ASSERT_EQ(KiPrimitiveDestroy(fresh), 0u);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    _KtKVAObject back{};
    const KtStatus status = velum_test::KvaRead(PrimWith(k.child), true, &back);
    auto p = static_cast<KtPrim>(back.object);
    if (!k.reads) {
      EXPECT_TRUE(KI_FAILED(status));
      EXPECT_EQ(p, nullptr);
      if (p) KiPrimitiveDestroy(p);
      continue;
    }
    ASSERT_EQ(status, 0u);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(back.tag, KI_TAG_GEOMETRY_PRIMITIVE);
    KtMaterial m = KiPrimitiveGetMaterial(p);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m == fallback, k.default_material);
    if (!k.default_material) {
      KtData colour{};
      ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &colour), 0u);
      EXPECT_FLOAT_EQ(colour.value.f[0], 0.8f);
      EXPECT_FLOAT_EQ(colour.value.f[1], 0.1f);
      EXPECT_FLOAT_EQ(colour.value.f[2], 0.05f);
      // The primitive holds the one use left once the read is over.
      EXPECT_EQ(KiMaterialIncrementReferenceCount(m), 2u);
      KiMaterialDecrementReferenceCount(m);
    }
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
}

}  // namespace
