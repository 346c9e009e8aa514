// Trees through the tagged archive ("Tree" inside the primitive's
// "ProcClass") and the legacy object stream: two trees of one type and a
// copy of the first come back where they stood, the trees sharing one
// material and the copy sharing its original's texture spaces, as they
// did when written. A "Tree" without its type, or naming a type that is
// not there, reads as failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ki/shading_material.h"
#include "ki/data_object.h"
#include "ki/geometry_ids.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "support/kva_memory.h"
#include "tree_fixture.h"
#include "velum_xml_parser.h"

namespace {

constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;

// What a tree shows of itself: its bounds, and per quad its corners,
// material and texture space.
struct Look {
  std::vector<float> bounds;
  velum_test::Corners corners[2];
  KtMaterial material[2];
  KtShader space[2];
};

class TreeStorageTest : public velum_test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    trees_[0] = Tree("birch", 2, 30, 10, 5, 1);
    trees_[1] = Tree("birch", 1.5, -20, -4, 2, 0);
    trees_[2] = KiPrimitiveCopy(trees_[0], nullptr);
    for (KtPrim t : trees_) ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    for (KtPrim t : trees_) EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
    TreeTest::TearDown();
  }

  static Look LookOf(KtPrim t) {
    Look l;
    l.bounds.assign(6, 0);
    EXPECT_EQ(KiPrimitiveGetBounds(t, l.bounds.data()), 0u);
    KtPrimRef list = KiPrimitiveExpand(t, nullptr, 0);
    const std::vector<KtPrim> quads = Members(list);
    EXPECT_EQ(quads.size(), 2u);
    for (size_t q = 0; q < 2 && q < quads.size(); ++q) {
      l.corners[q] = CornersOf(quads[q]);
      l.material[q] = KiPrimitiveGetMaterial(quads[q]);
      l.space[q] = KiPrimitiveGetTextureSpace(quads[q]);
    }
    KiPrimitiveReferenceContract(list);
    return l;
  }

  // Read trees stand where the written ones stood and share as they did.
  void ExpectSameScene(const std::vector<KtPrim> &read) {
    ASSERT_EQ(read.size(), 3u);
    Look was[3], now[3];
    for (int i = 0; i < 3; ++i) {
      was[i] = LookOf(trees_[i]);
      now[i] = LookOf(read[i]);
      EXPECT_STREQ(KiProceduralClassGetName(ClassOf(read[i])), KI_SIMPLE_TREE_CLASS_NAME);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(now[i].bounds[k], was[i].bounds[k], 1e-5) << i << " " << k;
      for (int q = 0; q < 2; ++q) {
        ASSERT_EQ(now[i].corners[q].size(), 4u);
        for (int c = 0; c < 4; ++c)
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(now[i].corners[q][c][k], was[i].corners[q][c][k], 1e-5);
        ASSERT_NE(now[i].space[q], nullptr);
        EXPECT_NE(now[i].space[q], was[i].space[q]);  // read, not the written one
      }
      EXPECT_NE(now[i].material[0], nullptr);
    }
    EXPECT_EQ(now[0].material[0], now[1].material[0]);  // one material, as written
    EXPECT_EQ(now[0].material[0], now[2].material[1]);
    EXPECT_EQ(now[0].space[0], now[2].space[0]);  // the copy's record was the original's
    EXPECT_EQ(now[0].space[1], now[2].space[1]);
    EXPECT_NE(now[0].space[0], now[1].space[0]);
  }

  static KtProceduralClass *ClassOf(KtPrim p) {
    KtData c{};
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PROCCLASS, &c) != 0 || !c.value.ptr) return nullptr;
    return *static_cast<KtProceduralClass **>(c.value.ptr);
  }

  KtPrim trees_[3] = {};
};

TEST_F(TreeStorageTest, TheArchiveKeepsPlacesAndSharedObjects) {
  KtPrimRef scene = KiPrimitiveListCreate(3, trees_);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, scene, xml);
    if (xml) {
      EXPECT_NE(bytes.find("<Tree"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("type=\"birch\""), std::string::npos);
      EXPECT_NE(bytes.find("<KtBounds"), std::string::npos);
    }
    _KtKVAObject back{};
    ASSERT_EQ(velum_test::KvaRead(bytes, xml, &back), 0u);
    ASSERT_EQ(back.tag, KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE);
    auto *list = static_cast<KtPrimRef>(back.object);
    const std::vector<KtPrim> read = Members(list);
    ExpectSameScene(read);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  KiPrimitiveReferenceDestroy(scene, 0);
}

TEST_F(TreeStorageTest, ATreeWithoutAKnownTypeDoesNotRead) {
  // A record given back first: the reads below take its block again.
  ASSERT_EQ(KiPrimitiveDestroy(Tree("birch", 1, 0, 0, 0, 0)), 0u);
  const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, trees_[1], true);
  const size_t at = bytes.find(" type=\"birch\"");
  ASSERT_NE(at, std::string::npos) << bytes;
  for (const std::string &edited : {bytes.substr(0, at) + bytes.substr(at + 13),  // no "type"
                                    bytes.substr(0, at) + " type=\"baobab\"" + bytes.substr(at + 13)}) {
    _KtKVAObject back{};
    EXPECT_TRUE(KI_FAILED(velum_test::KvaRead(edited, true, &back))) << edited;
    if (back.object) KiPrimitiveDestroy(static_cast<KtPrim>(back.object));
  }
}

TEST_F(TreeStorageTest, TheObjectStreamKeepsPlacesAndSharedObjects) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  for (KtPrim &t : trees_) ASSERT_EQ(KiDataObjectWrite(kPrimRef, &t, w), 0u);
  const auto *stored = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> image(stored, stored + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  _KtStream *r = KiStreamOpenMemory(image.data(), KtNat32(image.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(r, nullptr);
  std::vector<KtPrim> read(3, nullptr);
  for (KtPrim &p : read) EXPECT_EQ(KiDataObjectRead(kPrimRef, &p, r), 0u);
  KiStreamClose(r, KI_FALSE);
  for (KtPrim p : read) ASSERT_NE(p, nullptr);
  ExpectSameScene(read);
  for (KtPrim p : read) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// A "Tree" with one "Shader" child gives it to quad 1 and leaves quad 2 none.
TEST_F(TreeStorageTest, OneShaderChildGoesToTheFirstQuad) {
  std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, trees_[1], true);
  const size_t end = bytes.find("</Tree>");
  const size_t last = bytes.rfind("<Shader", end);
  const size_t close = bytes.find("</Shader>", last);
  ASSERT_TRUE(end != std::string::npos && last != std::string::npos && close < end) << bytes;
  bytes.erase(last, close + std::strlen("</Shader>") - last);
  _KtKVAObject back{};
  ASSERT_EQ(velum_test::KvaRead(bytes, true, &back), 0u) << bytes;
  auto p = static_cast<KtPrim>(back.object);
  ASSERT_NE(p, nullptr);
  const Look l = LookOf(p);
  EXPECT_NE(l.space[0], nullptr);
  EXPECT_EQ(l.space[1], nullptr);
  EXPECT_EQ(l.corners[1].size(), 4u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// The class element reads its record from a "Tree" only: with the tree's
// children standing in its place (a bounds cell first), the class took
// the cell as its record and freed it as one. The read fails and frees
// each child once (the sanitizers hold the test to it).
TEST_F(TreeStorageTest, AClassElementWithoutATreeDoesNotRead) {
  std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, trees_[1], true);
  const size_t open = bytes.find("<Tree");
  const size_t opened = bytes.find('>', open);
  const size_t close = bytes.find("</Tree>");
  ASSERT_TRUE(open != std::string::npos && opened < close && close != std::string::npos) << bytes;
  bytes.erase(close, std::strlen("</Tree>"));
  bytes.erase(open, opened + 1 - open);
  ASSERT_LT(bytes.find("<KtBounds"), bytes.find("</ProcClass>")) << bytes;
  _KtKVAObject back{};
  EXPECT_TRUE(KI_FAILED(velum_test::KvaRead(bytes, true, &back))) << bytes;
  EXPECT_EQ(back.object, nullptr);
  if (back.object) KiPrimitiveDestroy(static_cast<KtPrim>(back.object));
}

// A "Tree" named again by reference is the first one's record shared, as a
// copy shares it: each primitive holds a use, so the first one's destroy
// leaves the second whole, and the second frees it.
TEST_F(TreeStorageTest, ATreeNamedByReferenceIsShared) {
  KtPrim two[2] = {trees_[0], trees_[1]};
  KtPrimRef scene = KiPrimitiveListCreate(2, two);
  std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, scene, true);
  KiPrimitiveReferenceDestroy(scene, 0);
  const size_t first = bytes.find("<Tree");
  const size_t second = bytes.find("<Tree", first + 1);
  const size_t end = bytes.find("</Tree>", second);
  ASSERT_TRUE(first != std::string::npos && second != std::string::npos && end != std::string::npos) << bytes;
  bytes.replace(second, end + std::strlen("</Tree>") - second, "<Tree _ref=\"90\"/>");
  bytes.insert(first + std::strlen("<Tree"), " _ref=\"90\"");
  _KtKVAObject back{};
  ASSERT_EQ(velum_test::KvaRead(bytes, true, &back), 0u) << bytes;
  auto *list = static_cast<KtPrimRef>(back.object);
  std::vector<KtPrim> read = Members(list);
  KiPrimitiveReferenceDestroy(list, 0);
  ASSERT_EQ(read.size(), 2u);
  const Look was = LookOf(read[0]);
  EXPECT_EQ(KiPrimitiveDestroy(read[0]), 0u);
  const Look now = LookOf(read[1]);
  ASSERT_EQ(now.corners[0].size(), 4u);
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(now.corners[0][c][k], was.corners[0][c][k], 1e-6);
  EXPECT_EQ(now.space[0], was.space[0]);
  EXPECT_EQ(KiPrimitiveDestroy(read[1]), 0u);
}

// The fault: a record taken from the free list kept what its block held
// before, and a read that stopped part way freed it. Every cut of a stream
// frees only what was read (the sanitizers hold the test to it).
TEST_F(TreeStorageTest, ACutStreamFreesOnlyWhatWasRead) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(KiDataObjectWrite(kPrimRef, &trees_[0], w), 0u);
  const auto *stored = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> image(stored, stored + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  int failed = 0;
  // From 4 bytes on: an empty part has no bytes of its own, and a stream
  // over no buffer makes one that its closer keeps.
  for (size_t cut = 4; cut < image.size(); cut += 4) {
    ASSERT_EQ(KiPrimitiveDestroy(Tree("birch", 1, 0, 0, 0, 0)), 0u);  // a used block on the free list
    std::vector<unsigned char> part(image.begin(), image.begin() + long(cut));
    _KtStream *r = KiStreamOpenMemory(part.data(), KtNat32(part.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    if (!r) continue;
    KtPrim back = nullptr;
    if (KI_FAILED(KiDataObjectRead(kPrimRef, &back, r))) ++failed;
    KiStreamClose(r, KI_FALSE);
    if (back) {
      EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
    }
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
