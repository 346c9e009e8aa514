// Running out of memory in the archive writer and reader: a small tree of
// nodes (a test module's element with a name, a weight and child nodes) is
// written to a memory source in the binary and the XML form with every
// allocation refused in turn, and a stored archive of each form is read
// back with every allocation of the read refused in turn. Each refusal must
// end in a failure status with every heap block given back; the tree
// written and the stored bytes must stay as they were, and what a read
// that succeeds builds must be the tree. The page key of an enciphered
// archive leaves the key store with its source, so the blocks balance; a
// node whose Return fails stays the read-pop's to delete.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki/crypto.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "velum_xml_parser.h"

namespace {

using velum_test::AllocationSweepRun;
using velum_test::ForEachAllocationFailure;

constexpr KtNat32 kFailuresModule = 203;
constexpr KtNat32 kFailuresNode = (kFailuresModule << 16) | 1;
constexpr KtNat32 kName = 1, kWeight = 2;

struct TreeNode {
  std::string name;
  float weight = 0;
  std::vector<TreeNode *> children;
  ~TreeNode() {
    for (TreeNode *c : children) delete c;
  }
  std::string Text() const {
    std::string s = name + ":" + std::to_string(weight) + "(";
    for (const TreeNode *c : children) s += c->Text();
    return s + ")";
  }
};

KtStatus NodeWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const TreeNode *n = static_cast<const TreeNode *>(object);
  KtData name{}, weight{};
  name.type = KI_TYPE_STRING;
  name.value.str = n->name.c_str();
  weight.type = KI_TYPE_FLOAT;
  weight.value.f32 = n->weight;
  KtStatus status = attributes->AddAttribute(kName, &name, 1) | attributes->AddAttribute(kWeight, &weight, 1);
  if (KI_FAILED(status)) return status;
  status |= KvKVAWriteStartElement(writer, kFailuresNode, attributes);
  for (TreeNode *c : n->children)
    if (!KI_FAILED(status)) status |= KvKVAInterpreterWrite(kFailuresNode, writer, 0, 0, c);
  return status;
}

// Takes over the child nodes the reader built.
KtStatus NodeReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  TreeNode *n = new TreeNode;
  if (KtData *name = element->GetAttrValue(kName, 0)) n->name = name->value.str ? name->value.str : "";
  if (KtData *weight = element->GetAttrValue(kWeight, 0)) n->weight = weight->value.f32;
  if (_gref *list = element->GetChildren()) {
    _gref *link = list;
    do {
      link = link->next;
      auto *child = static_cast<KtKVAChild *>(link->item);
      if (!child->object || child->tag != kFailuresNode) continue;
      n->children.push_back(static_cast<TreeNode *>(child->object));
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
    } while (link != list);
  }
  const KtStatus returned = element->Return(n);
  if (returned) delete n;  // a failed Return leaves the node with its maker
  return returned;
}

KtStatus NodeDestroy(_KtKVAObject *record) {
  delete static_cast<TreeNode *>(record->object);
  return 0;
}

class ArchiveAllocationFailures : public ::testing::TestWithParam<KtBoolean> {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryKVAIO), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u);  // the binary form enciphers its pages
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    KcTagIntUser *node = KvKVAInterpreterDeclare(kFailuresNode, "Node", 0x08000000u, nullptr, NodeReadPop, NodeWrite,
                                                 NodeDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(KvKVAInterpreterDeclareAttribute(node, kName, "name", KI_TYPE_STRING), 0u);
    ASSERT_EQ(KvKVAInterpreterDeclareAttribute(node, kWeight, "weight", KI_TYPE_FLOAT), 0u);
    tree_.name = "root";
    tree_.weight = 1.5f;
    for (const char *name : {"left", "right"}) {
      TreeNode *c = new TreeNode;
      c->name = name;
      c->weight = 0.25f;
      c->children.push_back(new TreeNode{"leaf", 2.0f, {}});
      tree_.children.push_back(c);
    }
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }

  KtBoolean text() const { return GetParam(); }
  // Writes the tree into a fresh memory source; its bytes on success.
  KtStatus Write(std::string *bytes) {
    KcDataSource *source = KvKVACreateDataSourceMemory(text());
    if (!source) return KI_STATUS_NO_MEMORY;
    _KtKVAObject record{kFailuresNode, &tree_};
    const KtStatus status = KvKVAWrite(source, &record, 0);
    void *data = nullptr;
    const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
    if (!KI_FAILED(status)) bytes->assign(static_cast<const char *>(data), length);
    KvKVADestroyDataSource(source);
    return status;
  }
  // Reads stored bytes from a source of their own; the tree's text, if any.
  KtStatus Read(const std::string &bytes, std::string *tree) {
    KcDataSource *source = KvKVACreateDataSourceMemory(text());
    if (!source) return KI_STATUS_NO_MEMORY;
    auto *copy = static_cast<char *>(KiAllocate(bytes.size()));
    if (!copy) {
      KvKVADestroyDataSource(source);
      return KI_STATUS_NO_MEMORY;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    KtStatus status = KvKVADataSourceMemorySetBuffer(source, copy, static_cast<KtNat32>(bytes.size()));
    if (status) KiDeallocate(copy);
    _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
    if (!status) status = KvKVARead(source, &back);
    if (back.object && back.tag == kFailuresNode) *tree = static_cast<TreeNode *>(back.object)->Text();
    if (back.object) KiKVAObjectDestroy(&back);
    KvKVADestroyDataSource(source);
    return status;
  }
  TreeNode tree_;
};

TEST_P(ArchiveAllocationFailures, EveryRefusedWriteFailsAndLeavesTheTreeWhole) {
  const std::string before = tree_.Text();
  std::string bytes;
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    bytes.clear();
    run.Armed([&] { return Write(&bytes); });
    EXPECT_EQ(tree_.Text(), before);
  });
  EXPECT_GT(points, 0u);
  std::string back;  // the last, unrefused write
  EXPECT_EQ(Read(bytes, &back), 0u);
  EXPECT_EQ(back, before);
}

TEST_P(ArchiveAllocationFailures, EveryRefusedReadFailsAndLeavesTheBytesAsTheyWere) {
  std::string bytes;
  ASSERT_EQ(Write(&bytes), 0u);
  const std::string stored = bytes;
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    std::string back;
    run.Armed([&] { return Read(bytes, &back); });
    if (!run.refused()) {
      EXPECT_EQ(back, tree_.Text());
    }
    EXPECT_EQ(bytes, stored);
  });
  EXPECT_GT(points, 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, ArchiveAllocationFailures, ::testing::Values(KI_FALSE, KI_TRUE),
                         [](const ::testing::TestParamInfo<KtBoolean> &p) { return p.param ? "Xml" : "Binary"; });

}  // namespace
