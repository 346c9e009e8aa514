// The binary archive end to end: a small object tree written through the
// tag model into a memory data source and read back; the prologue checked
// byte for byte; pages checked with zlib's own uncompress; encipherment in
// both key modes; shared objects and an out-of-order reference; and a table
// of damaged archives that must each fail with a diagnostic.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/kva/binary/binary_archive.h"
#include "archive/kva/binary/pager.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/kva.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;
using velum_test::FakeModule;
using Bytes = std::vector<unsigned char>;

// With module 201 (0xC9) in the upper half and 1 in the lower, kNodeTag becomes 0x00C90001.
// PrologueIsLaidOutAsStored expects exactly those bytes in page 0, so a new module number must be
// changed there too.
constexpr KtNat32 kBinaryModule = 201;
constexpr KtNat32 kNodeTag = (kBinaryModule << 16) | 1;
constexpr KtNat32 kOptionsControl = KI_CONTROL_KVA_PAGE_OPTIONS, kExponentControl = KI_CONTROL_KVA_PAGE_EXPONENT,
                  kVersionControl = KV_LA_CONTROL_WRITE_VERSION;

// The test module's object: a named node with children, possibly shared.
struct BinaryNode {
  KtNat32 id = 0;
  std::string name;
  std::vector<BinaryNode *> children;
};

// Registered in SetUp as the write callback of kNodeTag, so KvKVAInterpreterWrite comes back here
// for each node written in full. It writes no end element itself; Write checks that the depth is
// back at 0 after closing only the root element. Attribute ids 1 and 2 must match the declarations
// in SetUp and the lookups in TreeHandler.
KtStatus WriteNode(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  BinaryNode *node = static_cast<BinaryNode *>(object);
  KtData id = kv_cell_nat32(node->id);
  KtData name = kv_cell_string(node->name.c_str());
  attributes->AddAttribute(1, &id, 1);
  attributes->AddAttribute(2, &name, 1);
  KtStatus status = KvKVAWriteStartElement(writer, kNodeTag, attributes);
  // Children go out with the reference flag, so the first use of a child is written in full with
  // an index and a later use as a short reference. Statuses are or-ed, so a failure in one child
  // survives the success of the next.
  for (BinaryNode *child : node->children)
    status |= KvKVAInterpreterWrite(kNodeTag | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, child);
  return status;
}

// Builds Node trees from element events, as an object reader would.
class TreeHandler : public KcElementHandler {
 public:
  explicit TreeHandler(KcDataSource *source) : m_source(source) {}
  // Frees through the flat list m_made and not by walking the tree, because a shared node hangs
  // under two parents and would be deleted twice.
  ~TreeHandler() override {
    for (BinaryNode *n : m_made) delete n;
    delete children_at;
  }
  KcReader *reader = nullptr;
  std::string skip_children_of;  // a node whose children the handler skips
  std::string mark_children_of;  // a node whose children's address is kept in children_at
  KcDataSourceAddress *children_at = nullptr;
  std::vector<KtNat32> values;   // the value word of every element, in order
  bool reading_children = false; // a read of one element's children: its end comes too
  std::vector<BinaryNode *> roots;

  // Takes over the attribute list and deletes it once the values are copied. A missing list or
  // attribute leaves the defaults, so the root element becomes a node with id 0 and an empty name.
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *list) noexcept override {
    BinaryNode *node = new BinaryNode;
    m_made.push_back(node);
    if (list) {
      if (KtData *id = list->GetValue(1, 0)) node->id = id->value.n32;
      if (KtData *name = list->GetValue(2, 0)) node->name = name->value.str ? name->value.str : "";
      delete list;
    }
    // The index announced by AddIdxToPointerMap belongs to the element that starts next. It moves
    // onto the stack and is cleared, otherwise the first child would inherit it. The map number
    // can stay, since it is read only beside a nonzero index.
    m_stack.push_back({node, m_pending_index, m_pending_map});
    m_pending_index = 0;
    // Skipping has to be requested while the start event is being handled, before the reader goes
    // on to the children.
    if (reader && !skip_children_of.empty() && node->name == skip_children_of) reader->SetState(KcReader::kSkipChildren);
    if (!mark_children_of.empty() && node->name == mark_children_of && !children_at)
      children_at = m_source->GetCurrentAddress();
    (void)word;
    return 0;
  }
  // Ends are matched to starts through m_stack. The node is popped before Attach runs, so the new
  // top is its parent: when beta ends with root and alpha still open, beta lands in alpha's
  // children.
  KtStatus SAX2EndElement(KtNat32) noexcept override {
    if (m_stack.empty() && reading_children) {
      reading_children = false;  // the end of the element whose children were read
      return 0;
    }
    // An end with nothing open, outside a read of children, means unbalanced events and fails the
    // read.
    if (m_stack.empty()) return KI_STATUS_FAIL;
    Open open = m_stack.back();
    m_stack.pop_back();
    // Entering the node under its stored index lets a later reference to that index resolve to
    // this same object. Index 0 stands for an element that carried none.
    if (open.index) m_source->MapEnterObject(open.map, open.index, open.node, kNodeTag);
    Attach(open.node);
    return 0;
  }
  KtStatus SAX2SystemAttributes(KvSystemAttributes &system) noexcept override {
    values.push_back(system.value);
    return 0;
  }
  // Receives an object that was read earlier. It is attached but not added to m_made, so ownership
  // stays where the node was first recorded.
  KtStatus AddChild(void *object, KtNat32, KvSystemAttributes &) noexcept override {
    Attach(static_cast<BinaryNode *>(object));
    return 0;
  }
  KtStatus AddIdxToPointerMap(void *, KtNat32 index, KtNat32 map, KcDataSource *) noexcept override {
    m_pending_index = index;
    m_pending_map = map;
    return 0;
  }
  // Nodes outlive the handler that made them when a nested read hands them on.
  void Release() { m_made.clear(); }
  // Nodes this handler still owns. Code that wants them to outlive it copies the pointers
  // elsewhere and then calls Release, in that order.
  std::vector<BinaryNode *> m_made;

 private:
  struct Open {
    BinaryNode *node;
    KtNat32 index, map;
  };
  // With no element open the node becomes a root. That covers the root element of a full read, the
  // single element of a nested read and every direct child when only children are read.
  void Attach(BinaryNode *node) {
    if (m_stack.empty()) roots.push_back(node);
    else m_stack.back().node->children.push_back(node);
  }
  // Borrowed: the source must outlive the handler.
  KcDataSource *m_source;
  std::vector<Open> m_stack;
  KtNat32 m_pending_index = 0, m_pending_map = 0;
};

// What the object reader does for an out-of-order reference: a second
// reader on the same source reads the one element at the address.
struct NestedContext {
  // Receives ownership of the nodes made by nested reads; in these tests it is the fixture's
  // m_kept.
  std::vector<BinaryNode *> *keep;
  int calls = 0;
};

KtStatus NestedRead(KcDataSource *source, const KcDataSourceAddress *address, void *context, _KtKVAObject *object) {
  NestedContext *c = static_cast<NestedContext *>(context);
  ++c->calls;
  TreeHandler handler(source);
  KcBinReader reader(&handler, source);
  handler.reader = &reader;
  // Starts at the element's address instead of the prologue. The 1 passed to Read limits it to
  // that one element, where the full reads pass 0.
  KtStatus status = reader.InitRead(address);
  if (!KI_FAILED(status)) status |= reader.Read(nullptr, 1);
  *object = {kNodeTag, handler.roots.empty() ? nullptr : handler.roots.front()};
  // The outer tree will point at these nodes after this handler is gone, so they are handed to the
  // keeper first and released next; without Release the handler's destructor would free them.
  for (BinaryNode *n : handler.m_made) c->keep->push_back(n);
  handler.Release();
  return status;
}

// Gives each node as name, id and children, for example "shared2#106(beta#102() )". A shared node
// is spelled out under each parent, so equal texts prove equal shape but not sharing; that takes a
// pointer comparison. The recursion needs a graph without cycles.
std::string DescribeNode(const BinaryNode *n) {
  std::string s = n->name + "#" + std::to_string(n->id) + "(";
  for (const BinaryNode *c : n->children) s += DescribeNode(c) + " ";
  return s + ")";
}

class BinaryArchiveTest : public velum_test::EngineTest {
 protected:
  // Modules 150 and 149 are fakes because the tests steer the writer through their control maps:
  // page options and exponent in the first, the write version in the second. The crypto module is
  // the real one.
  void InstallModules() override {
    velum_test::FakeConfig archive;
    archive.id = 150;
    archive.name = "kikvaio";
    FakeModule<1>::Reset(archive);
    velum_test::FakeConfig manager;
    manager.id = 149;
    manager.name = "kiiomgr";
    FakeModule<2>::Reset(manager);
    ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u);
    ASSERT_EQ(KiInstallModule(FakeModule<1>::Entry), 0u);
    ASSERT_EQ(KiInstallModule(FakeModule<2>::Entry), 0u);
  }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    DiagnosticLog::Install();
    KcTagIntUser *node = KvKVAInterpreterDeclare(kNodeTag, "Node", 0x08030000u, nullptr, nullptr, WriteNode,
                                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->DeclareAttribute(1, "id", KI_TYPE_NAT32), 0u);
    ASSERT_EQ(node->DeclareAttribute(2, "name", KI_TYPE_STRING), 0u);
    BuildTree();
  }
  // Nodes from all reads of a test stay alive until here, so trees returned by Read can be
  // compared freely. The tag manager is shut down before the engine, and SetUp declares the node
  // tag anew for the next test.
  void TearDown() override {
    for (BinaryNode *n : m_kept) delete n;
    KcTagManager::Terminate();
    velum_test::EngineTest::TearDown();
  }

  static void SetControl(std::map<KtNat32, KtData> &controls, KtNat32 id, KtNat32 value) {
    controls[id] = kv_cell_nat32(value);
  }
  // In options, 2 asks for compressed pages and 1 for enciphered ones; 3 asks for both. The page
  // size is two to the power of exponent, so 8 gives 256 bytes.
  void Options(KtNat32 options, KtNat32 exponent) {
    SetControl(FakeModule<1>::controls, kOptionsControl, options);
    SetControl(FakeModule<1>::controls, kExponentControl, exponent);
  }
  // An older write version makes the writer use the older header layout with key mode 0. The
  // setting stays until the control is erased.
  void KeyModeZero() { SetControl(FakeModule<2>::controls, kVersionControl, 0x07030300u); }

  // root: a(b, shared, c(shared)), skip-me(shared2), d(shared2)
  void BuildTree() {
    // The vector gets its final size before any address is taken, because the children lists point
    // into it and a later resize would leave them dangling.
    m_nodes.resize(8);
    const char *names[] = {"root", "alpha", "beta", "shared", "gamma", "skip-me", "shared2", "delta"};
    for (int i = 0; i < 8; ++i) m_nodes[i] = {KtNat32(100 + i), names[i], {}};
    m_nodes[1].children = {&m_nodes[2], &m_nodes[3], &m_nodes[4]};
    m_nodes[4].children = {&m_nodes[3]};
    // Beta is also a child of alpha, so shared2 holds a reference of its own. When skip-me is
    // skipped, beta has already been read under alpha and only shared2 is missing.
    m_nodes[6].children = {&m_nodes[2]};
    m_nodes[5].children = {&m_nodes[6]};
    m_nodes[7].children = {&m_nodes[6]};
    m_nodes[0].children = {&m_nodes[1], &m_nodes[5], &m_nodes[7]};
  }

  Bytes Write() { return Write(&m_nodes[0]); }
  // Wraps top in a root element, which is what Read expects to unwrap. Top goes out without the
  // reference flag and therefore carries no index, a fact the byte checks of page 0 rely on.
  Bytes Write(BinaryNode *top) {
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
    EXPECT_NE(source, nullptr);
    KcBinWriter *writer = new (std::nothrow) KcBinWriter(source);
    KtStatus status = writer->InitWrite(nullptr);
    EXPECT_FALSE(KI_FAILED(status)) << std::hex << status;
    status = writer->SAX2StartElement(KI_KVA_TAG_ROOT, nullptr);
    status |= KvKVAInterpreterWrite(kNodeTag, writer, 0, 0, top);
    status |= writer->SAX2EndElement(KI_KVA_TAG_ROOT);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(writer->GetDepth(), 0u);
    // Must come before the buffer is fetched, so that the last page is in it.
    EXPECT_EQ(writer->FinalizeWrite(), 0u);
    delete writer;
    void *bytes = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    // The buffer belongs to the source, so its bytes are copied before the release.
    Bytes out(static_cast<unsigned char *>(bytes), static_cast<unsigned char *>(bytes) + n);
    KvKVADataSourceRelease(source);
    return out;
  }

  // The copy comes from KiAllocate because the source adopts the block; nothing here frees it. The
  // extra byte keeps the request above zero for an empty archive.
  static KcDataSource *SourceOver(const Bytes &bytes) {
    void *copy = KiAllocate(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size())), 0u);
    return source;
  }

  // Reads bytes back; the tree under the root element, or null.
  KtStatus Read(const Bytes &bytes, const BinaryNode **tree, const std::string &skip = "", int *nested = nullptr,
                std::string *key_name = nullptr) {
    KcDataSource *source = SourceOver(bytes);
    KtStatus status;
    {
      // Handler and reader live in an inner scope because both use the source, which is released
      // only after they are gone.
      TreeHandler handler(source);
      KcBinReader reader(&handler, source);
      handler.reader = &reader;
      handler.skip_children_of = skip;
      NestedContext context{&m_kept};
      reader.SetNestedReader(NestedRead, &context);
      status = reader.InitRead(nullptr);
      // A warning from InitRead still lets the read go on; only a failure stops it.
      if (!KI_FAILED(status)) status |= reader.Read(nullptr, 0);
      if (key_name && source->GetPager()->GetKeyName()) *key_name = source->GetPager()->GetKeyName();
      if (nested) *nested = context.calls;
      *tree = nullptr;
      // Set only for exactly one root element with exactly one child, so a read that broke off
      // early normally leaves the tree null.
      if (handler.roots.size() == 1 && handler.roots[0]->children.size() == 1) *tree = handler.roots[0]->children[0];
      // Done for failed reads too, so partly built trees are also freed in TearDown.
      for (BinaryNode *n : handler.m_made) m_kept.push_back(n);
      handler.Release();
    }
    KvKVADataSourceRelease(source);
    return status;
  }

  // The tree to be written, owned by value; m_kept below owns the nodes that reads created.
  std::vector<BinaryNode> m_nodes;
  std::vector<BinaryNode *> m_kept;
};

// Reads four bytes, most significant first, without a bounds check: at + 3 must lie inside b.
KtNat32 Be32(const Bytes &b, size_t at) {
  return (KtNat32(b[at]) << 24) | (KtNat32(b[at + 1]) << 16) | (KtNat32(b[at + 2]) << 8) | b[at + 3];
}

void PutBe32(Bytes &b, size_t at, KtNat32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

bool Contains(const Bytes &b, const std::string &text) {
  return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// Offset of page 0: after the magic, the pager header and the definition block.
size_t BaseOffset(const Bytes &b) {
  // The 13 is 5 bytes of magic plus two 4-byte lengths, one for the header and one for the
  // definition block. With an 18-byte header, the second length lies at 27 and page 0 starts at 31
  // plus its value.
  const size_t h = Be32(b, 5);
  return 13 + h + Be32(b, 9 + h);
}

TEST_F(BinaryArchiveTest, TreeRoundTripsInEveryPageForm) {
  const std::string expected = DescribeNode(&m_nodes[0]);
  struct Case {
    KtNat32 options, exponent;
    bool key_mode_zero;
  } cases[] = {{0, 8, false}, {2, 8, false}, {1, 8, false}, {3, 16, false}, {3, 9, true}, {1, 7, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << c.options << " exponent " << c.exponent);
    Options(c.options, c.exponent);
    // The fake's controls persist from one case to the next, so the older version has to be taken
    // out again explicitly.
    if (c.key_mode_zero) KeyModeZero();
    else FakeModule<2>::controls.erase(kVersionControl);
    const Bytes bytes = Write();
    const BinaryNode *tree = nullptr;
    EXPECT_EQ(Read(bytes, &tree), 0u);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(DescribeNode(tree), expected);
    EXPECT_EQ(Contains(bytes, "skip-me"), c.options == 0) << "names show only in plain pages";
  }
  // Each page key left the key store with its source: the crypto settings,
  // refused once keys beyond the built-in ones exist, still take.
  KtData seed = kv_cell_nat32(12345);
  EXPECT_EQ(KiControlSet(KI_CONTROL_CRYPTO_SEED, &seed), 0u);
}

TEST_F(BinaryArchiveTest, PrologueIsLaidOutAsStored) {
  Options(0, 8);
  const Bytes b = Write();
  ASSERT_GT(b.size(), 64u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 5), "KiKVA");
  // Key mode 1 header: 0, version, key mode, exponent, options, reserved.
  ASSERT_EQ(Be32(b, 5), 18u);
  // The 18 header bytes run from 9 to 26, which puts the length of the definition block at 27 and
  // its content at 31.
  EXPECT_EQ(Be32(b, 9), 0u);
  EXPECT_EQ(Be32(b, 13), 0x08030000u);
  EXPECT_EQ(Be32(b, 17), 1u);
  EXPECT_EQ(b[21], 8);
  EXPECT_EQ(b[22], 0);
  EXPECT_EQ(Be32(b, 23), 0xFFFFFFFFu);
  // Definition block: flags 0x2E, first page 0, ..., end of table.
  const KtNat32 d = Be32(b, 27);
  EXPECT_EQ(Be32(b, 31), 0x2Eu);
  EXPECT_EQ(Be32(b, 35), 0u);
  EXPECT_EQ(Be32(b, 31 + d - 4), 0xFFFFFFFFu);
  // Page records of 8 + 256 bytes; the root element opens page 0.
  const size_t base = BaseOffset(b);
  ASSERT_EQ(base, 31u + d);
  // Each record is an 8-byte head, next-page index and fill, followed by the whole page. The last
  // page is stored at full size too, so the division leaves no remainder.
  ASSERT_EQ((b.size() - base) % 264, 0u);
  const size_t pages = (b.size() - base) / 264;
  ASSERT_GE(pages, 2u) << "the tree spans pages";
  for (size_t p = 0; p < pages; ++p)
    EXPECT_EQ(Be32(b, base + p * 264), p + 1 == pages ? 0xFFFFFFFFu : KtNat32(p + 1));
  EXPECT_EQ(Be32(b, base + 4), 256u);  // page 0 is full
  const Bytes root(b.begin() + base + 8, b.begin() + base + 14);
  // The root's record is its 4-byte tag word, a group byte, and 0xFF where an attribute id would
  // stand, since the root has no attributes.
  EXPECT_EQ(root, (Bytes{0x00, 0xFF, 0xFF, 0xFC, 0x00, 0xFF}));
  // The node: word with the reference bit, group, index 2, then id attribute 1.
  // The top node: word, group, then attribute 1 (declared type, no code) and 2.
  const Bytes node(b.begin() + base + 14, b.begin() + base + 25);
  // The 100 is the id of the top node. Its value follows attribute id 1 directly, and the closing
  // 0x02 opens the name.
  EXPECT_EQ(node, (Bytes{0x00, 0xC9, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 100, 0x02}));
}

TEST_F(BinaryArchiveTest, CompressedPagesAreZlibStreams) {
  Options(2, 8);
  const Bytes b = Write();
  // Four bytes more than the plain header's 18, for the compression marker at offset 23.
  EXPECT_EQ(Be32(b, 5), 22u);
  EXPECT_EQ(b[22], 2);
  EXPECT_EQ(Be32(b, 23), 1u);  // compression marker
  const size_t base = BaseOffset(b);
  size_t at = base, pages = 0;
  std::string text;
  while (at < b.size()) {
    const KtNat32 length = Be32(b, at);
    // The stored length counts the record's own 12-byte head. This check keeps the subtraction
    // below from wrapping, and the next one keeps the stream inside the archive.
    ASSERT_GE(length, 12u);
    ASSERT_LE(at + length, b.size());
    Bytes page(256);
    // In and out for uncompress: the room in page on entry, the size produced on return.
    uLongf n = page.size();
    ASSERT_EQ(uncompress(page.data(), &n, b.data() + at + 12, length - 12), Z_OK);
    EXPECT_EQ(n, 256u);
    // A page always inflates to 256 bytes, but only the filled part holds elements. Joining those
    // parts lets the search find a name that straddles two pages.
    text.append(page.begin(), page.begin() + Be32(b, at + 8));
    at += length;
    ++pages;
  }
  EXPECT_EQ(at, b.size());
  EXPECT_GE(pages, 2u);
  EXPECT_NE(text.find("skip-me"), std::string::npos);
}

TEST_F(BinaryArchiveTest, EncipheredHeadersCarryTheirKeys) {
  Options(3, 16);
  KeyModeZero();
  Bytes b = Write();
  // Older layout: version first, AES-128, 16 key bytes and 16 vector bytes.
  EXPECT_EQ(Be32(b, 9), 0x08030000u);
  EXPECT_EQ(b[13], 16);
  EXPECT_EQ(b[14], 3);
  EXPECT_EQ(Be32(b, 15), 1u);
  EXPECT_EQ(Be32(b, 19), 32u);
  EXPECT_EQ(Be32(b, 23), 1u);
  // The sum is version, exponent with options, compression marker, byte count with algorithm, the
  // key and vector bytes, and a last word: 54 in all.
  EXPECT_EQ(Be32(b, 5), 4 + 2 + 4 + 8 + 32 + 4u);

  FakeModule<2>::controls.erase(kVersionControl);
  b = Write();
  EXPECT_EQ(Be32(b, 9), 0u);
  EXPECT_EQ(Be32(b, 17), 1u);
  const KtNat32 algorithm = Be32(b, 31);
  EXPECT_TRUE(algorithm == 1 || algorithm == 4);
  // Key mode 1 stores 16 bytes here, where the older layout stored 32.
  EXPECT_EQ(Be32(b, 27), 16u);
  // Two reads name their keys with consecutive numbers.
  std::string first, second;
  const BinaryNode *tree = nullptr;
  EXPECT_EQ(Read(b, &tree, "", nullptr, &first), 0u);
  EXPECT_EQ(Read(b, &tree, "", nullptr, &second), 0u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // 7 below is the length of that prefix, leaving just the number.
  ASSERT_EQ(first.rfind("KcPager", 0), 0u);
  ASSERT_EQ(second.rfind("KcPager", 0), 0u);
  EXPECT_EQ(std::stoul(second.substr(7)), std::stoul(first.substr(7)) + 1);
}

TEST_F(BinaryArchiveTest, SharedObjectsAreWrittenOnceAndReadShared) {
  // Pages of 4096 bytes keep page heads from falling inside a name, which would hide it from the
  // raw byte search.
  Options(0, 12);
  const Bytes b = Write();
  // "shared" is written in full once; its second use is a 9-byte record.
  size_t count = 0;
  // The end of the literal is reduced by one to leave out its terminating null, so "shared" also
  // matches the start of "shared2"; hence two hits. Advancing by one after a hit keeps the search
  // from finding it again.
  for (auto it = b.begin(); (it = std::search(it, b.end(), std::begin("shared"), std::end("shared") - 1)) != b.end(); ++it)
    ++count;
  EXPECT_EQ(count, 2u) << "shared and shared2";
  const BinaryNode *tree = nullptr;
  ASSERT_EQ(Read(b, &tree), 0u);
  ASSERT_NE(tree, nullptr);
  const BinaryNode *alpha = tree->children[0];
  ASSERT_EQ(alpha->children.size(), 3u);
  EXPECT_EQ(alpha->children[1], alpha->children[2]->children[0]) << "one object, two parents";
  EXPECT_EQ(tree->children[1]->children[0], tree->children[2]->children[0]);
}

TEST_F(BinaryArchiveTest, ReferenceToASkippedElementIsReadOutOfOrder) {
  // Both page forms are tried because an element's address must lead back to it in compressed
  // pages as well as in plain ones.
  for (KtNat32 options : {0u, 2u}) {
    Options(options, 8);
    const Bytes b = Write();
    const BinaryNode *tree = nullptr;
    int nested = 0;
    ASSERT_EQ(Read(b, &tree, "skip-me", &nested), 0u);
    ASSERT_NE(tree, nullptr);
    // Only delta's reference to shared2 lacks its object, since the full element sat among the
    // skipped children.
    EXPECT_EQ(nested, 1);
    ASSERT_EQ(tree->children.size(), 3u);
    EXPECT_TRUE(tree->children[1]->children.empty()) << "skipped children";
    ASSERT_EQ(tree->children[2]->children.size(), 1u);
    EXPECT_EQ(DescribeNode(tree->children[2]), DescribeNode(&m_nodes[7])) << "read from its earlier place";
  }
}

// Once an element was read out of order, meeting its full element again
// passes over that element only: the siblings after it keep their children.
TEST_F(BinaryArchiveTest, ChildrenReadAgainAfterAnOutOfOrderReadAllComeBack) {
  Options(0, 8);
  // top: skip-me(shared2, epsilon(zeta)), delta(shared2)
  BinaryNode zeta{7, "zeta", {}}, epsilon{6, "epsilon", {&zeta}}, shared2{5, "shared2", {}};
  // Epsilon follows shared2 inside skip-me and has a child, so passing over too much after shared2
  // would show as a lost zeta.
  BinaryNode skip{4, "skip-me", {&shared2, &epsilon}}, delta{3, "delta", {&shared2}};
  BinaryNode top{1, "top", {&skip, &delta}};
  const Bytes b = Write(&top);
  KcDataSource *source = SourceOver(b);
  NestedContext context{&m_kept};
  {
    TreeHandler first(source);
    KcBinReader reader(&first, source);
    first.reader = &reader;
    first.skip_children_of = "skip-me";
    first.mark_children_of = "skip-me";
    reader.SetNestedReader(NestedRead, &context);
    ASSERT_EQ(reader.InitRead(nullptr), 0u);
    ASSERT_EQ(reader.Read(nullptr, 0), 0u);
    ASSERT_EQ(context.calls, 1) << "shared2 was read out of order for delta";
    ASSERT_NE(first.children_at, nullptr);
    for (BinaryNode *n : first.m_made) m_kept.push_back(n);
    first.Release();

    // The second read uses the same source on purpose: its reference maps still know shared2 from
    // the nested read. A fresh source would not reproduce the situation.
    TreeHandler again(source);
    KcBinReader second(&again, source);
    again.reader = &second;
    // Reading starts inside skip-me, so its end event arrives without a start; this lets the
    // handler accept that one end.
    again.reading_children = true;
    second.SetNestedReader(NestedRead, &context);
    // The address is owned by the first handler, which therefore has to stay alive up to this
    // point.
    ASSERT_EQ(second.InitRead(first.children_at), 0u);
    EXPECT_EQ(second.Read(nullptr, 0), 0u);
    ASSERT_EQ(again.roots.size(), 2u);
    EXPECT_EQ(again.roots[0]->name, "shared2");
    EXPECT_EQ(DescribeNode(again.roots[1]), DescribeNode(&epsilon)) << "epsilon keeps its child";
    for (BinaryNode *n : again.m_made) m_kept.push_back(n);
    again.Release();
  }
  KvKVADataSourceRelease(source);
}

// A full element whose tag word carries both a reference index and a
// value word: the index comes first, as the writer puts it.
TEST_F(BinaryArchiveTest, ReferenceIndexPrecedesTheValueWord) {
  Options(0, 8);
  BinaryNode node{42, "valued", {}};
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_NE(source, nullptr);
  {
    KcBinWriter writer(source);
    ASSERT_FALSE(KI_FAILED(writer.InitWrite(nullptr)));
    KtStatus status = writer.SAX2StartElement(KI_KVA_TAG_ROOT, nullptr);
    // The warning is the expected answer for a new object, so it is checked alone and kept out of
    // status, which must end at 0.
    EXPECT_EQ(writer.WriteReference(kNodeTag, &node), KI_STATUS_WARNING) << "new object: written in full";
    KvSystemAttributes system{0, 0xA1B2C3D4u, 0, kNodeTag};
    status |= writer.SAX2SystemAttributes(system);
    KcTagAttributes list;
    KtData id = kv_cell_nat32(node.id), name = kv_cell_string(node.name.c_str());
    list.AddAttribute(1, &id, 1);
    list.AddAttribute(2, &name, 1);
    // Only the value bit is passed. The writer adds the reference bit itself because of the
    // WriteReference call before, as the check of the stored word confirms.
    status |= writer.SAX2StartElement(kNodeTag | KI_KVA_TAG_VALUE_WORD, &list);
    status |= writer.SAX2EndElement(kNodeTag);
    status |= writer.SAX2EndElement(KI_KVA_TAG_ROOT);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(writer.FinalizeWrite(), 0u);
  }
  void *bytes = nullptr;
  const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
  const Bytes b(static_cast<unsigned char *>(bytes), static_cast<unsigned char *>(bytes) + n);
  KvKVADataSourceRelease(source);
  // Record after the root's: word with both bits, group, index, then the
  // value word as it lies in memory.
  const size_t at = BaseOffset(b) + 8 + 6;
  EXPECT_EQ(Be32(b, at), kNodeTag | KI_KVA_TAG_AS_REFERENCE | KI_KVA_TAG_VALUE_WORD);
  // Indices for objects start at 2, because 1 belongs to the null object.
  EXPECT_GE(Be32(b, at + 5), 2u);
  // Offset 9 is past the 4-byte word, the group byte and the 4-byte index. The value lies lowest
  // byte first, unlike the big-endian word and index.
  EXPECT_EQ(Bytes(b.begin() + at + 9, b.begin() + at + 13), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));

  source = SourceOver(b);
  {
    TreeHandler handler(source);
    KcBinReader reader(&handler, source);
    handler.reader = &reader;
    ASSERT_EQ(reader.InitRead(nullptr), 0u);
    EXPECT_EQ(reader.Read(nullptr, 0), 0u);
    ASSERT_EQ(handler.roots.size(), 1u);
    ASSERT_EQ(handler.roots[0]->children.size(), 1u);
    EXPECT_EQ(DescribeNode(handler.roots[0]->children[0]), DescribeNode(&node));
    // One value is recorded per element, so the root's comes first and the node's second.
    ASSERT_EQ(handler.values.size(), 2u);
    EXPECT_EQ(handler.values[1], 0xA1B2C3D4u);
  }
  KvKVADataSourceRelease(source);
}

TEST_F(BinaryArchiveTest, DamagedArchivesFailWithADiagnostic) {
  Options(0, 8);
  const Bytes plain = Write();
  Options(2, 8);
  const Bytes packed = Write();
  // The lambdas aim at fields through these offsets. For example, base + 4 is page 0's fill, where
  // 257 is one more than the page holds, and base + 15 is the second byte of the top node's tag
  // word, turning 0x00C90001 into 0x00770001.
  const size_t h = Be32(plain, 5), base = BaseOffset(plain), packed_base = BaseOffset(packed);
  // The name's 4-byte count lies directly before its letters, which is why the string case writes
  // at name_at - 4.
  const size_t name_at = std::search(plain.begin(), plain.end(), std::begin("alpha"), std::end("alpha") - 1) - plain.begin();
  struct Case {
    const char *what;
    const Bytes *from;
    std::function<void(Bytes &)> damage;
  } cases[] = {
      {"cut in the header", &plain, [](Bytes &b) { b.resize(12); }},
      {"cut in the definitions", &plain, [&](Bytes &b) { b.resize(9 + h + 10); }},
      {"cut in page 0", &plain, [&](Bytes &b) { b.resize(base + 100); }},
      {"cut in the last page", &plain, [](Bytes &b) { b.resize(b.size() - 3); }},
      {"cut in a packed page", &packed, [](Bytes &b) { b.resize(b.size() - 5); }},
      {"header length", &plain, [](Bytes &b) { PutBe32(b, 5, 0x7FFFFFF0u); }},
      {"short header length", &plain, [](Bytes &b) { PutBe32(b, 5, 12); }},
      {"page-size exponent", &plain, [](Bytes &b) { b[21] = 40; }},
      {"definition length", &plain, [&](Bytes &b) { PutBe32(b, 9 + h, 0xFFFFFF00u); }},
      {"first page", &plain, [&](Bytes &b) { PutBe32(b, 9 + h + 8, 5000); }},
      {"next-page index", &plain, [&](Bytes &b) { PutBe32(b, base, 7); }},
      {"fill", &plain, [&](Bytes &b) { PutBe32(b, base + 4, 257); }},
      {"record length", &packed, [&](Bytes &b) { PutBe32(b, packed_base, 0xFFFFFFF0u); }},
      {"zlib stream", &packed, [&](Bytes &b) { b[packed_base + 14] ^= 0x55; }},
      {"huge string count", &plain, [&](Bytes &b) { PutBe32(b, name_at - 4, 0x7FFFFFFFu); }},
      {"undefined tag", &plain, [&](Bytes &b) { b[base + 15] = 0x77; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = *c.from;
    c.damage(b);
    // Cleared for each case, so a diagnostic left by an earlier one cannot satisfy the check.
    DiagnosticLog::Clear();
    const BinaryNode *tree = nullptr;
    const KtStatus status = Read(b, &tree);
    EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
    bool reported = false;
    for (const auto &d : DiagnosticLog::Entries())
      reported |= d.module == KI_MODULE_KVAIO && (d.status & KI_SEVERITY_ERROR);
    EXPECT_TRUE(reported);
  }
}

TEST_F(BinaryArchiveTest, UnknownDefinitionsBecomeUnknownInterpreters) {
  Options(0, 8);
  Bytes b = Write();
  const size_t h = Be32(b, 5);
  // Rename the test tag in the definition table to one nobody declared.
  const KtNat32 foreign = 0x123456u;
  // Entries vary in length, so the tag is looked for at each byte offset of the definition block.
  // The pages keep the original tag, which is still declared, so the tree itself can be read.
  for (size_t i = 13 + h; i + 4 <= BaseOffset(b); ++i)
    if (Be32(b, i) == kNodeTag) PutBe32(b, i, foreign);
  const BinaryNode *tree = nullptr;
  EXPECT_FALSE(KI_FAILED(Read(b, &tree)));
  KcTagIntBase *unknown = KcTagManager::Find(foreign);
  ASSERT_NE(unknown, nullptr);
  // The name is built from the tag in decimal: 0x123456 is 1193046. Attributes are named the same
  // way from their ids.
  EXPECT_STREQ(unknown->GetName(), "Unknown-1193046");
  ASSERT_NE(unknown->GetAttribute(2), nullptr);
  EXPECT_STREQ(unknown->GetAttribute(2)->GetName(), "UnknownArg-2");
  EXPECT_TRUE(unknown->GetAttribute(2)->IsUnknown());
}

// A definition table damaged after an entry for a tag nobody declared
// fails its read and adds nothing to the process's tags: later files are
// read as before.
TEST_F(BinaryArchiveTest, ADamagedDefinitionTableAddsNoTags) {
  Options(0, 8);
  Bytes b = Write();
  const size_t h = Be32(b, 5);
  const KtNat32 foreign = 0x123457u;
  size_t at = 0;
  // Stops at the first match, since the damage below is placed relative to that entry. An offset
  // of 0 can mean "not found" because the block starts after the prologue.
  for (size_t i = 13 + h; i + 4 <= BaseOffset(b) && !at; ++i)
    if (Be32(b, i) == kNodeTag) PutBe32(b, at = i, foreign);
  ASSERT_NE(at, 0u);
  PutBe32(b, at + 8, 0x7FFFFFF0u);  // its first attribute id, past every id there is
  const BinaryNode *tree = nullptr;
  EXPECT_TRUE(KI_FAILED(Read(b, &tree)));
  // The foreign entry comes before the damage, so it must not be left registered when the table
  // fails further on.
  EXPECT_EQ(KcTagManager::Find(foreign), nullptr);
}

}  // namespace
