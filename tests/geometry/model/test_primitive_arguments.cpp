// A shader whose "primitive" argument holds a real primitive, in the whole
// engine: written as a "Shader" element in both archive forms and as a
// shader record of the legacy stream, it reads back with a primitive of
// its own carrying the same vertices and corner rings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/data_object.h"
#include "ki/geometry.h"
#include "ki/iomgr_ids.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/stream.h"
#include "support/engine_fixture.h"
#include "support/kva_memory.h"
#include "support/model_records.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace {

constexpr KtVersion kVersion = 0x8030300u;

// Geometry copied out as plain values, so two primitives can be compared without their record
// addresses entering into it.
struct Shape {
  std::vector<std::vector<float>> world;
  std::vector<std::vector<int>> corners;
  // Exact and ordered: floats are compared without tolerance, and the same ring started at another
  // vertex counts as different.
  bool operator==(const Shape &) const = default;
};

// Follows the vertex ring from the primitive's first vertex, so world[i] is the position of the
// i-th vertex reached.
Shape ShapeOf(KtPrim p) {
  Shape s;
  for (void *v : velum_test::RingOf(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT)) s.world.push_back(velum_test::World(p, v));
  s.corners = velum_test::Corners(p);
  return s;
}

// SetUp hangs a four-cornered polygon on a shader's argument; each test writes that shader, reads
// it into a second one and hands the result to ExpectSamePrimitive.
class PrimitiveArgumentTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    // The argument's declared default is a null pointer, so a default cannot pass for the polygon
    // that was set.
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "knit", {kVersion},
                                            {{"primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}}),
              0u);
    // Each value is exact in binary floating point, and the last corner lifts the polygon out of
    // the z = 0 plane, so a lost third component shows.
    const KtFloat world[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1.5f, 0.25f}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(&world[0][0]));
    primitive_ = KiPrimitiveCreatePolygon(4, 1, &id, &cell);
    ASSERT_NE(primitive_, nullptr);
    shader_ = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "knit");
    ASSERT_NE(shader_, nullptr);
    // The cell carries the primitive's handle itself, where the cell above carried the address of
    // the corner floats.
    const KtData held = kv_cell_pointer(KI_TYPE_GENERIC_PTR, primitive_);
    ASSERT_EQ(KiShaderSetArg(shader_, "primitive", &held), 0u);
  }
  // Runs even when an assertion ends SetUp early, hence the null checks; the shader goes before
  // the primitive its argument names.
  void TearDown() override {
    if (shader_) KiShaderDestroy(shader_);
    if (primitive_) KiPrimitiveDestroy(primitive_);
    WholeEngineTest::TearDown();
  }
  // The primitive a read shader's argument holds, checked against ours.
  void ExpectSamePrimitive(KtShader back) {
    ASSERT_NE(back, nullptr);
    KtData cell{};
    ASSERT_EQ(KiShaderGetArg(back, "primitive", &cell), 0u);
    auto p = static_cast<KtPrim>(cell.value.ptr);
    ASSERT_NE(p, nullptr);
    // If the read gave back the same pointer, the shape comparison below would compare the
    // primitive with itself and prove nothing.
    EXPECT_NE(p, primitive_) << "a primitive of its own";
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_POLYGON);
    EXPECT_TRUE(ShapeOf(p) == ShapeOf(primitive_));
    // Two empty shapes would also compare equal, so the vertex count is pinned.
    EXPECT_EQ(ShapeOf(p).world.size(), 4u);
  }
  KtPrim primitive_ = nullptr;
  KtShader shader_ = nullptr;
};

TEST_F(PrimitiveArgumentTest, BothArchiveFormsReadBackThePrimitive) {
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string bytes = velum_test::KvaWrite(KI_TAG_SHADER, shader_, xml);
    ASSERT_FALSE(bytes.empty());
    if (xml) {
      EXPECT_NE(bytes.find("<Prim"), std::string::npos) << bytes;
    }
    _KtKVAObject back{};
    ASSERT_EQ(velum_test::KvaRead(bytes, xml, &back), 0u);
    ASSERT_EQ(back.tag, KtNat32{KI_TAG_SHADER});
    ExpectSamePrimitive(static_cast<KtShader>(back.object));
    KiShaderDestroy(static_cast<KtShader>(back.object));
  }
}

TEST_F(PrimitiveArgumentTest, TheLegacyStreamReadsBackThePrimitive) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_SHADER, shader_, w), 0u);
  const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  // The bytes are copied while the stream is open, because start points into its memory.
  std::vector<unsigned char> bytes(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  KtShader back = nullptr;
  // A failed expectation does not return, so the stream is still closed.
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_SHADER, &back, r), 0u);
  KiStreamClose(r, KI_FALSE);
  ExpectSamePrimitive(back);
  if (back) KiShaderDestroy(back);
}

}  // namespace
