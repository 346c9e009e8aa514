// Objects through whole binary archives: a small scene module (nodes that
// nest, materials shared by reference, an extra element kind only a richer
// program knows) is written with the object writer into memory and read
// back with the object reader, through KcKVADataSource, nested in an
// "EncryptedData" element, and through the object I/O interface's archive
// back end over a real file. Damaged archives must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/kva/binary/pager.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "velum_xml_parser.h"
#include "system/kit/cells.h"

namespace {

// A tag holds the module number in its upper half and a running number below. Tag(1) is (203 <<
// 16) | 1 = 0x00CB0001. The top byte stays clear, so a flag such as KI_KVA_TAG_AS_REFERENCE can be
// or-ed onto a tag and masked off again.
constexpr KtNat32 kModule = 203;
constexpr KtNat32 Tag(KtNat32 n) { return (kModule << 16) | n; }
// The first three tags belong to the scene module. The last three are for plain value cells and
// are declared only by ObjectInterfaceTest.
constexpr KtNat32 kNode = Tag(1), kMaterial = Tag(2), kExtra = Tag(3), kInt = Tag(11), kDouble = Tag(15),
                  kString = Tag(16);

/* ---- The scene module ---- */

struct Material {
  // Shared by nodes through a count: each node that points at a material holds one share and gives
  // it back with ReleaseMaterial.
  float shine;
  // Has to equal the number of holders. One too few frees the material under a node that still
  // uses it, one too many leaks it.
  int references;
};

struct Extra {
  KtNat32 code;
};

// A node owns its children, its extras and its kept data outright, but only one share of its
// material. DeleteNode is the counterpart that gives all of these back.
struct Node {
  std::string name;
  float weight = 0;
  Material *material = nullptr;
  std::vector<Node *> children;
  std::vector<Extra *> extras;
  void *kept = nullptr;  // unknown data of a richer program
};

Node *NewNode(const char *name, float weight) {
  Node *n = new Node;
  n->name = name;
  n->weight = weight;
  return n;
}

// Gives back one share and frees the material with the last one. Null is accepted, because most
// nodes of the scene carry no material.
void ReleaseMaterial(Material *m) {
  if (m && --m->references == 0) delete m;
}

// Frees the whole subtree by recursion. Every node drops its own share of the material, so for the
// test scene the count goes 2, 1, 0 and the second of the two parents frees it. A node must
// therefore be reachable from one parent only.
void DeleteNode(Node *n) {
  if (!n) return;
  for (Node *c : n->children) DeleteNode(c);
  for (Extra *e : n->extras) delete e;
  ReleaseMaterial(n->material);
  if (n->kept) KvKVADestroyUnknownData(n->kept);
  delete n;
}

// Writes the attributes and the start element first, then the contents, each through the
// interpreter for its tag, so children recurse back into this function. Statuses are or-ed
// together, so a failure in one part is still visible after the later parts have succeeded.
KtStatus NodeWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  Node *n = static_cast<Node *>(object);
  KtData name = kv_cell_string(n->name.c_str()), weight = kv_cell_float(n->weight);
  KtStatus status = attributes->AddAttribute(1, &name, 1) | attributes->AddAttribute(2, &weight, 1);
  status |= KvKVAWriteStartElement(writer, kNode, attributes);
  // The reference flag lets the writer recognise a pointer it has already written. In the test
  // scene "left" carries the material in full and "right" only a reference to it. Without the flag
  // the reader would build two separate materials.
  if (n->material) status |= KvKVAInterpreterWrite(kMaterial | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, n->material);
  for (Node *c : n->children) status |= KvKVAInterpreterWrite(kNode, writer, 0, 0, c);
  for (Extra *e : n->extras) status |= KvKVAInterpreterWrite(kExtra, writer, 0, 0, e);
  return status;
}

// Whether this program declared "Extra" (a richer program) or meets it as unknown data.
bool g_knows_extra = false;

// Builds the node once the element is complete, so its children exist as objects by now. A failed
// status returns before anything is allocated. A missing attribute leaves the default of Node, and
// a name with a null string becomes an empty one.
KtStatus NodeReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  Node *n = new Node;
  if (KtData *name = element->GetAttrValue(1, 0)) n->name = name->value.str ? name->value.str : "";
  if (KtData *weight = element->GetAttrValue(2, 0)) n->weight = weight->value.f32;
  // The list is circular and the returned pointer is its last entry. Stepping to next before each
  // use starts at the first child, and the loop ends after the entry it was given has been
  // handled, so the order of the archive is kept.
  if (_gref *list = element->GetChildren()) {
    _gref *node = list;
    do {
      node = node->next;
      KtKVAChild *child = static_cast<KtKVAChild *>(node->item);
      if (!child->object) continue;
      // A node takes one material. A second one would match no branch and stay in the list like
      // unknown data.
      if (child->tag == kMaterial && !n->material) {
        n->material = static_cast<Material *>(child->object);
        // A material read in full arrives with the count of 1 from MaterialReadPop, and the node
        // simply takes that share. A reference brings no share, so one is added: "left" takes the
        // 1, "right" raises it to 2.
        if (child->flags & KI_KVA_CHILD_REFERENCE) n->material->references++;  // shared, not handed over
      } else if (child->tag == kNode) {
        n->children.push_back(static_cast<Node *>(child->object));
      } else if (child->tag == kExtra && g_knows_extra) {
        n->extras.push_back(static_cast<Extra *>(child->object));
      } else {
        continue;  // not ours: the reader keeps it
      }
      // Emptying the entry marks the object as taken. Left filled, it would have two owners, the
      // node and the child list.
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
    } while (node != list);
  }
  // Hands the new node to the element, from where it passes to the parent's child list or to the
  // result of the read.
  return element->Return(n);
}

// A node named "refuse" is refused: its children are passed over.
KtStatus NodeReadPush(KcTagStackElement *element) {
  // The attributes can already be read here, before any child. The refusal concerns only the
  // contents: NodeReadPop still runs and builds the node with its name and weight, as the test on
  // refused elements checks.
  const KtData *name = element->GetAttrValue(1, 0);
  return name && name->value.str && std::strcmp(name->value.str, "refuse") == 0 ? KI_STATUS_FAIL : 0;
}

KtStatus NodeDestroy(_KtKVAObject *record) {
  DeleteNode(static_cast<Node *>(record->object));
  return 0;
}

// One callback for both directions: in read mode it receives the unknown data, otherwise it offers
// what an earlier read left behind. This is how elements without an interpreter travel through a
// program that cannot decode them.
KtStatus NodeUnknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  Node *n = static_cast<Node *>(record->object);
  if (mode == KI_KVA_UNKNOWN_READ) {
    // Data from an earlier call is given back first, because overwriting the pointer would lose
    // it.
    if (n->kept) KvKVADestroyUnknownData(n->kept);
    n->kept = *data;  // the reader's reference is ours now
    return 0;
  }
  *data = n->kept;
  // The node keeps its pointer after handing it out, and DeleteNode still gives it back later. A
  // node without kept data answers "not handled" rather than success with a null pointer.
  return n->kept ? 0 : KI_KVA_NOT_HANDLED;
}

KtStatus MaterialWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  KtData shine = kv_cell_float(static_cast<Material *>(object)->shine);
  return attributes->AddAttribute(1, &shine, 1) | KvKVAWriteStartElement(writer, kMaterial, attributes);
}

// The count starts at 1, which is the share of whoever receives the object first. NodeReadPop
// relies on this when it takes a material without raising the count. A missing attribute gives a
// shine of 0.
KtStatus MaterialReadPop(KcTagStackElement *element, KtStatus) {
  KtData *shine = element->GetAttrValue(1, 0);
  return element->Return(new Material{shine ? shine->value.f32 : 0.0f, 1});
}

// Drops one share instead of deleting, since nodes may still hold the same material.
KtStatus MaterialDestroy(_KtKVAObject *record) {
  ReleaseMaterial(static_cast<Material *>(record->object));
  return 0;
}

KtStatus ExtraWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  KtData code = kv_cell_nat32(static_cast<Extra *>(object)->code);
  return attributes->AddAttribute(1, &code, 1) | KvKVAWriteStartElement(writer, kExtra, attributes);
}

KtStatus ExtraReadPop(KcTagStackElement *element, KtStatus) {
  KtData *code = element->GetAttrValue(1, 0);
  return element->Return(new Extra{code ? code->value.n32 : 0});
}

KtStatus ExtraDestroy(_KtKVAObject *record) {
  delete static_cast<Extra *>(record->object);
  return 0;
}

// Typed value cells, as the object interface hands them over: the contents.
KtStatus CellWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  // The three cell tags share this function, so the tag to write cannot be a constant. It is taken
  // from the writer's attributes for the current element.
  const KtNat32 tag = static_cast<KtNat32>(writer->GetSystemAttributes().tag);
  return attributes->AddAttribute(KI_KVA_CONTENTS, static_cast<KtData *>(object), 1) |
         KvKVAWriteStartElement(writer, tag, attributes);
}

KtStatus CellReadPop(KcTagStackElement *element, KtStatus) {
  // An element without contents fails instead of yielding an empty cell, so a cell that was read
  // always has a value.
  KtData *contents = element->GetAttrValue(KI_KVA_CONTENTS, 1);
  if (!contents) return KI_STATUS_FAIL;
  // The cell is copied as a plain structure, so for a string only the pointer moves. Whoever
  // receives the cell has to free that string as well, with KiDeallocate.
  KtData *cell = KiDataCreate();
  *cell = *contents;
  return element->Return(cell);
}

// The string behind a string cell is a separate allocation and goes first, while the cell that
// holds its pointer still exists.
KtStatus CellDestroy(_KtKVAObject *record) {
  KtData *cell = static_cast<KtData *>(record->object);
  if (cell->type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell->value.str));
  KiDataDestroy(cell);
  return 0;
}

// Registers the interpreters with the running engine, so it has to be called after SetUp and again
// after each Restart. The attribute numbers and types must match those used in the write and pop
// functions: 1 is the name and 2 the weight of a node.
void DeclareScene(bool with_extra) {
  KcTagIntUser *node = KvKVAInterpreterDeclare(kNode, "Node", 0x08000000u, NodeReadPush, NodeReadPop, NodeWrite,
                                               NodeDestroy, nullptr, NodeUnknown, nullptr);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(node, 1, "name", KI_TYPE_STRING), 0u);
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(node, 2, "weight", KI_TYPE_FLOAT), 0u);
  KcTagIntUser *material = KvKVAInterpreterDeclare(kMaterial, "Material", 0x08000000u, nullptr, MaterialReadPop,
                                                   MaterialWrite, MaterialDestroy, nullptr, nullptr, nullptr);
  ASSERT_NE(material, nullptr);
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(material, 1, "shine", KI_TYPE_FLOAT), 0u);
  // Kept in step with the declaration below. If it were true without the declaration, NodeReadPop
  // would cast whatever the reader supplies for an unknown element to Extra.
  g_knows_extra = with_extra;
  if (!with_extra) return;
  KcTagIntUser *extra = KvKVAInterpreterDeclare(kExtra, "Extra", 0x08000000u, nullptr, ExtraReadPop, ExtraWrite,
                                                ExtraDestroy, nullptr, nullptr, nullptr);
  ASSERT_NE(extra, nullptr);
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(extra, 1, "code", KI_TYPE_NAT32), 0u);
}

// A cell has no named attributes, just its contents with the given type. The tag and the type are
// what tell the three kinds of cell apart.
void DeclareCell(KtNat32 tag, const char *name, KtNat32 type) {
  KcTagIntUser *cell =
      KvKVAInterpreterDeclare(tag, name, 0x08000000u, nullptr, CellReadPop, CellWrite, CellDestroy, nullptr, nullptr, nullptr);
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(KvKVAInterpreterDeclareAttribute(cell, KI_KVA_CONTENTS, nullptr, type), 0u);
}

using NodePtr = std::unique_ptr<Node, void (*)(Node *)>;
// Wraps a raw node so that it is also freed when an ASSERT leaves the test early. The tests wrap
// the nodes they read as soon as they have the pointer.
NodePtr Own(Node *n) { return NodePtr(n, DeleteNode); }

// root "scene" with children "left" and "right" that share one material;
// "right" has a child "leaf" with an extra element.
NodePtr MakeScene() {
  // The count starts at 0 because nobody holds the material yet, and is set to 2 once both parents
  // point at it.
  Material *m = new Material{0.25f, 0};
  auto *scene = NewNode("scene", 1.0f);
  auto *left = NewNode("left", 2.0f);
  auto *right = NewNode("right", 3.5f);
  auto *leaf = NewNode("leaf", -4.0f);
  left->material = m;
  right->material = m;
  m->references = 2;
  leaf->extras.push_back(new Extra{0xC0FFEE});
  right->children.push_back(leaf);
  scene->children = {left, right};
  return Own(scene);
}

// Renders a tree as text so that two trees can be compared as strings. The test scene gives
// scene(1.000000 left(2.000000 m0.250000) right(3.500000 m0.250000 leaf(-4.000000 x12648430))).
// Equal text does not prove that the material is shared, nor does it show kept data, so the tests
// check those on their own.
std::string Describe(const Node *n) {
  std::string s = n->name + "(" + std::to_string(n->weight);
  if (n->material) s += " m" + std::to_string(n->material->shine);
  for (const Extra *e : n->extras) s += " x" + std::to_string(e->code);
  for (const Node *c : n->children) s += " " + Describe(c);
  return s + ")";
}

class ObjectIoTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryKVAIO), 0u);
  }
  // Ends the engine and sets it up anew, which gives a test the chance to declare a different set
  // of elements, as another program would. Objects made with plain new outlive this, but data that
  // came from the engine must be given back before.
  void Restart() {
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
    SetUp();
  }

  // An archive of the objects under one root, as bytes.
  static std::vector<unsigned char> WriteArchive(const std::vector<std::pair<KtNat32, void *>> &objects) {
    // The order is fixed: open, root start, objects, root end, close, and only then fetch the
    // buffer. The checks are EXPECT because ASSERT returns without a value and so cannot be used
    // in a function that returns one.
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
    EXPECT_NE(source, nullptr);
    KcObjectWriter writer;
    EXPECT_EQ(writer.Open(source), 0u);
    EXPECT_FALSE(KI_FAILED(writer.WriteRootStart()));
    for (const auto &[tag, object] : objects) EXPECT_FALSE(KI_FAILED(writer.Write(object, tag, 0, nullptr)));
    EXPECT_FALSE(KI_FAILED(writer.WriteRootEnd()));
    EXPECT_FALSE(KI_FAILED(writer.Close()));
    void *bytes = nullptr;
    // The buffer belongs to the source, so its bytes are copied out before the source is released.
    KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    std::vector<unsigned char> out(static_cast<unsigned char *>(bytes), static_cast<unsigned char *>(bytes) + n);
    KvKVADataSourceRelease(source);
    return out;
  }

  // Reads the archive with the object reader: the root's children, or the
  // status of a failure.
  static KtStatus ReadArchive(const std::vector<unsigned char> &bytes, std::vector<KtKVAChild> *children,
                              KtNat32 form = KI_KVA_FORM_BINARY) {
    // The source is handed a buffer from KiAllocate, which is not freed here. The caller's vector
    // could not be passed directly, since its memory belongs to the vector.
    auto *copy = static_cast<unsigned char *>(KiAllocate(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    KcDataSource *source = KvKVACreateDataSourceMemory(form);
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, static_cast<KtNat32>(bytes.size())), 0u);
    KcObjectReader reader;
    KtStatus status = reader.Open(source);
    if (status == 0) {
      // Close runs even when the read failed, and both statuses are combined, so an error that
      // shows up only at the end of the archive counts too.
      status = reader.Read(nullptr, 1);
      status |= reader.Close();
      _KtKVAObject result = reader.TakeResult();
      // A failed read may still have produced part of a tree. It is destroyed here, so a caller
      // that sees a failure has nothing to free and finds its list empty.
      if (KI_FAILED(status)) {
        KiKVAObjectDestroy(&result);
      } else if (result.tag == KI_KVA_TAG_ROOT) {
        // The objects move out of the root one at a time. The child record is copied into the list
        // and then freed, while the object it points to now belongs to the caller. The root is
        // deleted last, when it no longer holds any of them.
        auto *root = static_cast<KcRootElement *>(result.object);
        while (KtKVAChild *child = root->ExtractNextChild()) {
          children->push_back(*child);
          KiDeallocate(child);
        }
        delete root;
      } else {
        // A result without a root element is a single object, presented in the same form as a root
        // with one child.
        children->push_back(KtKVAChild{result.tag, result.object, 0, 0});
      }
    }
    KvKVADataSourceRelease(source);
    return status;
  }
};

TEST_F(ObjectIoTest, TreeWithSharedMaterialRoundTripsThroughBinaryArchive) {
  DeclareScene(true);
  NodePtr scene = MakeScene();
  NodePtr lone = Own(NewNode("lone", 9.0f));
  // Two objects under one root check that siblings at the top level stay separate and keep their
  // order.
  const std::vector<unsigned char> bytes = WriteArchive({{kNode, scene.get()}, {kNode, lone.get()}});
  ASSERT_GT(bytes.size(), 5u);
  EXPECT_EQ(std::memcmp(bytes.data(), "KiKVA", 5), 0);

  std::vector<KtKVAChild> children;
  ASSERT_EQ(ReadArchive(bytes, &children), 0u);
  ASSERT_EQ(children.size(), 2u);
  ASSERT_EQ(children[0].tag, kNode);
  NodePtr back = Own(static_cast<Node *>(children[0].object));
  NodePtr lone_back = Own(static_cast<Node *>(children[1].object));
  EXPECT_EQ(Describe(back.get()), Describe(scene.get()));
  EXPECT_EQ(Describe(lone_back.get()), "lone(9.000000)");
  // One material, shared by both parents, not two copies.
  ASSERT_EQ(back->children.size(), 2u);
  ASSERT_NE(back->children[0]->material, nullptr);
  EXPECT_EQ(back->children[0]->material, back->children[1]->material);
  // One share from the material read in full under "left" and one from the reference under
  // "right".
  EXPECT_EQ(back->children[0]->material->references, 2);
}

// The XML form carries the same tree, shared material included, through
// the installed parser back into objects.
TEST_F(ObjectIoTest, TreeWithSharedMaterialRoundTripsThroughXmlArchive) {
  // Needed for reading the text form back.
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  DeclareScene(true);
  NodePtr scene = MakeScene();
  KcKVADataSourceMemory text(KI_KVA_FORM_TEXT);
  // The wrapper only points at the scene, which is still owned by the NodePtr and compared against
  // later.
  KcKVAObject object(kNode, scene.get());
  ASSERT_FALSE(KI_FAILED(text.Write(object, 0)));
  void *buffer = nullptr;
  const KtNat32 n = text.GetBuffer(&buffer);
  const std::vector<unsigned char> bytes(static_cast<unsigned char *>(buffer), static_cast<unsigned char *>(buffer) + n);

  std::vector<KtKVAChild> children;
  ASSERT_EQ(ReadArchive(bytes, &children, KI_KVA_FORM_TEXT), 0u);
  ASSERT_EQ(children.size(), 1u);
  ASSERT_EQ(children[0].tag, kNode);
  NodePtr back = Own(static_cast<Node *>(children[0].object));
  EXPECT_EQ(Describe(back.get()), Describe(scene.get()));
  ASSERT_EQ(back->children.size(), 2u);
  ASSERT_NE(back->children[0]->material, nullptr);
  EXPECT_EQ(back->children[0]->material, back->children[1]->material);
  EXPECT_EQ(back->children[0]->material->references, 2);
}

TEST_F(ObjectIoTest, UnknownElementOfARicherProgramSurvivesAReadAndAWrite) {
  DeclareScene(true);
  NodePtr scene = MakeScene();
  const std::vector<unsigned char> original = WriteArchive({{kNode, scene.get()}});

  // A program that does not know "Extra" reads the archive and writes it back.
  Restart();
  DeclareScene(false);
  std::vector<unsigned char> rewritten;
  {
    // This block ends before the next Restart on purpose. The node read here holds unknown data
    // from the engine, which has to be given back while that engine still runs.
    std::vector<KtKVAChild> children;
    ASSERT_EQ(ReadArchive(original, &children), 0u);
    ASSERT_EQ(children.size(), 1u);
    NodePtr back = Own(static_cast<Node *>(children[0].object));
    // The way to the extra element is scene, "right", "leaf". The at calls throw if the tree came
    // back too small, where plain indexing would read past the end.
    Node *leaf = back->children.at(1)->children.at(0);
    EXPECT_TRUE(leaf->extras.empty());
    ASSERT_NE(leaf->kept, nullptr);  // the reader kept what it could not interpret
    EXPECT_EQ(KvKVAUnknownDataGetSubElemsCount(leaf->kept), 1u);
    // Writing happens while "Extra" is still undeclared, so the element can reach the new archive
    // only through NodeUnknown.
    rewritten = WriteArchive({{kNode, back.get()}});
  }

  // The richer program finds its element again, unchanged.
  Restart();
  DeclareScene(true);
  std::vector<KtKVAChild> children;
  ASSERT_EQ(ReadArchive(rewritten, &children), 0u);
  ASSERT_EQ(children.size(), 1u);
  NodePtr again = Own(static_cast<Node *>(children[0].object));
  // The scene made before the two restarts serves as the reference, as it consists of ordinary C++
  // objects.
  EXPECT_EQ(Describe(again.get()), Describe(scene.get()));
}

TEST_F(ObjectIoTest, RefusedElementIsReportedAndItsChildrenPassedOver) {
  DeclareScene(true);
  NodePtr scene = MakeScene();
  // Renames "right", so its "leaf" child and the extra inside are lost in the read along with the
  // material reference.
  scene->children[1]->name = "refuse";  // its children include a reference to the shared material
  const std::vector<unsigned char> bytes = WriteArchive({{kNode, scene.get()}});
  // Has to exist before the read, or the message about the refusal would go unrecorded.
  velum_test::DiagnosticRecorder recorder;
  std::vector<KtKVAChild> children;
  // A refusal does not fail the archive: the read succeeds and the rest of the tree is whole.
  ASSERT_EQ(ReadArchive(bytes, &children), 0u);
  ASSERT_EQ(children.size(), 1u);
  NodePtr back = Own(static_cast<Node *>(children[0].object));
  EXPECT_EQ(Describe(back.get()), "scene(1.000000 left(2.000000 m0.250000) refuse(3.500000))");
  // The reference passed over in the refused node took no share.
  ASSERT_NE(back->children[0]->material, nullptr);
  // Only "left" holds the material. A count of 2 would mean a share that no node ever gives back.
  EXPECT_EQ(back->children[0]->material->references, 1);
  const auto refused = recorder.With(1360);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].module, KI_MODULE_KVAIO);
  EXPECT_EQ(refused[0].Text(0), "Node");
  EXPECT_EQ(refused[0].Nat(1), kNode);
}

TEST_F(ObjectIoTest, KVADataSourceHandsOutObjectsInOrderThenNull) {
  DeclareScene(true);
  NodePtr scene = MakeScene();
  NodePtr lone = Own(NewNode("lone", 9.0f));
  std::vector<unsigned char> bytes;
  {
    // Each Write call adds one more object to the same archive. The bytes are copied out before
    // the block ends and takes the source with it.
    KcKVADataSourceMemory out(KI_KVA_FORM_BINARY);
    KcKVAObject a(kNode, scene.get()), b(kNode, lone.get());
    EXPECT_FALSE(KI_FAILED(out.Write(a, 0)));
    EXPECT_FALSE(KI_FAILED(out.Write(b, 0)));
    void *storage = nullptr;
    const KtNat32 n = out.GetBuffer(&storage);
    ASSERT_GT(n, 5u);
    bytes.assign(static_cast<unsigned char *>(storage), static_cast<unsigned char *>(storage) + n);
  }
  KcKVADataSourceMemory in(KI_KVA_FORM_BINARY);
  auto *copy = static_cast<unsigned char *>(KiAllocate(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  ASSERT_EQ(in.SetBuffer(copy, static_cast<KtNat32>(bytes.size())), 0u);
  std::vector<std::string> seen;
  for (;;) {
    KcKVAObject *object = nullptr;
    ASSERT_EQ(in.Read(&object), 0u);
    // The end of the archive is a success with a null object, so the loop has to test the pointer
    // and not the status.
    if (!object) break;
    EXPECT_EQ(object->GetTag(), kNode);
    // The wrapper and the node inside are freed separately: the NodePtr takes the node, and the
    // delete below removes just the wrapper.
    NodePtr node = Own(static_cast<Node *>(object->GetObject()));
    seen.push_back(Describe(node.get()));
    delete object;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{Describe(scene.get()), "lone(9.000000)"}));
  EXPECT_EQ(in.Read(nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ObjectIoTest, EncryptedDataNestsAWholeArchiveAndReadsBackInPlace) {
  DeclareScene(true);
  NodePtr scene = MakeScene();
  scene->name = "a-name-that-must-not-show-in-plain-text";
  // The object of an encrypted element is itself an object record, with its own tag and pointer.
  // Passing the scene directly would make the writer take a Node for such a record.
  _KtKVAObject nested{kNode, scene.get()};
  const std::vector<unsigned char> bytes = WriteArchive({{KI_KVA_TAG_ENCRYPTED_DATA, &nested}});
  const std::string text(bytes.begin(), bytes.end());
  // The distinctive name is searched for in the raw bytes. A short one could turn up in the
  // encrypted bytes by chance.
  EXPECT_EQ(text.find(scene->name), std::string::npos);

  std::vector<KtKVAChild> children;
  ASSERT_EQ(ReadArchive(bytes, &children), 0u);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].tag, kNode);  // the parent receives the node as if written in place
  NodePtr back = Own(static_cast<Node *>(children[0].object));
  EXPECT_EQ(Describe(back.get()), Describe(scene.get()));
}

TEST_F(ObjectIoTest, DamagedArchivesFailCleanly) {
  DeclareScene(true);
  NodePtr scene = MakeScene();
  const std::vector<unsigned char> good = WriteArchive({{kNode, scene.get()}});
  // Guarantees that the cut at 12 bytes and the flips near both ends stay inside the archive.
  ASSERT_GT(good.size(), 64u);

  std::vector<std::vector<unsigned char>> damaged;
  damaged.push_back({'K', 'i', 'K', 'V', 'B', 0, 0, 0});            // wrong magic
  damaged.push_back(std::vector<unsigned char>(good.begin(), good.begin() + 12));  // truncated prologue
  damaged.push_back(std::vector<unsigned char>(good.begin(), good.end() - good.size() / 3));  // truncated body
  // Three more cases, each with four bytes changed: near the start, in the middle and close to the
  // end. XOR with 0xA5 changes every byte it meets, so no flip can leave the data as it was.
  for (size_t at : {size_t(9), good.size() / 2, good.size() - 8}) {
    std::vector<unsigned char> flipped = good;
    for (size_t i = at; i < at + 4 && i < flipped.size(); ++i) flipped[i] ^= 0xA5;
    damaged.push_back(flipped);
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    std::vector<KtKVAChild> children;
    const KtStatus status = ReadArchive(damaged[i], &children);
    // Either the read fails, or what it gives is whole (a flip may hit a
    // spare byte); it never crashes or leaks (the sanitizer build checks).
    if (KI_FAILED(status)) {
      EXPECT_TRUE(children.empty()) << "case " << i;
    }
    // After a successful read the test owns the objects and destroys them through their
    // interpreters, as their tags may vary.
    for (KtKVAChild &child : children) {
      _KtKVAObject record{child.tag, child.object};
      KiKVAObjectDestroy(&record);
    }
    // Only the first three cases, the wrong magic and the two truncations, are certain to be
    // noticed.
    if (i < 3) {
      EXPECT_TRUE(KI_FAILED(status)) << "case " << i;
    }
  }

  // A reader over a damaged source fails the same way through every entry.
  KcKVADataSourceMemory in(KI_KVA_FORM_BINARY);
  auto *copy = static_cast<unsigned char *>(KiAllocate(12));
  std::memcpy(copy, good.data(), 12);
  ASSERT_EQ(in.SetBuffer(copy, 12), 0u);
  // Starts as a pointer that is neither null nor valid, so the check below proves that Read itself
  // stored the null.
  KcKVAObject *object = reinterpret_cast<KcKVAObject *>(1);
  EXPECT_TRUE(KI_FAILED(in.Read(&object)));
  EXPECT_EQ(object, nullptr);
}

// Whether xmllint accepts the bytes as a well-formed document.
bool WellFormedXml(const std::string &text, const char *name) {
  // The folder object has to live until xmllint has finished, because the file is inside it.
  const velum_test::ScratchFolder folder;
  const std::string path = folder / (std::string(name) + ".xml");
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  // Closing writes out what is still buffered. Without it xmllint could see a file that is cut
  // short.
  std::fclose(f);
  // xmllint exits with 0 for a well-formed document. A machine without the tool also yields a
  // nonzero result, so the tests that use this function need it installed.
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

// Returns a copy that stays valid after the source is released. The length comes from the source,
// so the text need not end in a zero byte.
std::string MemoryText(KcDataSource *source) {
  void *bytes = nullptr;
  const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
  return std::string(static_cast<const char *>(bytes), n);
}

// Text is only written here, never read back, so no XML parser has to be installed.
TEST_F(ObjectIoTest, TextArchivesAndConversionsAreReadableByRealTools) {
  DeclareScene(true);
  NodePtr scene = MakeScene();
  {
    KcKVADataSourceMemory text(KI_KVA_FORM_TEXT);
    KcKVAObject object(kNode, scene.get());
    ASSERT_FALSE(KI_FAILED(text.Write(object, 0)));
    void *bytes = nullptr;
    const KtNat32 n = text.GetBuffer(&bytes);
    const std::string xml(static_cast<const char *>(bytes), n);
    EXPECT_TRUE(WellFormedXml(xml, "text")) << xml;
    EXPECT_NE(xml.find("http://www.w3.org/2001/XMLSchema-instance"), std::string::npos) << xml;
    EXPECT_NE(xml.find("KVARoot"), std::string::npos);
  }

  // A binary archive converted to the XML form and to another binary one.
  const std::vector<unsigned char> bytes = WriteArchive({{kNode, scene.get()}});
  auto *copy = static_cast<unsigned char *>(KiAllocate(bytes.size()));
  std::memcpy(copy, bytes.data(), bytes.size());
  KcDataSource *from = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_EQ(KvKVADataSourceMemorySetBuffer(from, copy, static_cast<KtNat32>(bytes.size())), 0u);
  KcDataSource *text = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  EXPECT_FALSE(KI_FAILED(KvKVAConvert(from, text)));
  const std::string xml = MemoryText(text);
  EXPECT_TRUE(WellFormedXml(xml, "converted")) << xml;
  EXPECT_NE(xml.find("right"), std::string::npos) << xml;
  KvKVADataSourceRelease(text);

  KvKVADataSourceRelease(from);

  // Binary to binary: the shared material must stay one object.
  const std::vector<unsigned char> plain = WriteArchive({{kNode, scene.get()}});
  // The second conversion starts from a fresh source with its own copy, as the first one has been
  // read through and released.
  copy = static_cast<unsigned char *>(KiAllocate(plain.size()));
  std::memcpy(copy, plain.data(), plain.size());
  from = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_EQ(KvKVADataSourceMemorySetBuffer(from, copy, static_cast<KtNat32>(plain.size())), 0u);
  KcDataSource *binary = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  EXPECT_FALSE(KI_FAILED(KvKVAConvert(from, binary)));
  void *converted = nullptr;
  const KtNat32 n = KvKVADataSourceMemoryGetBuffer(binary, &converted);
  const std::vector<unsigned char> again(static_cast<unsigned char *>(converted),
                                         static_cast<unsigned char *>(converted) + n);
  KvKVADataSourceRelease(binary);
  KvKVADataSourceRelease(from);
  std::vector<KtKVAChild> children;
  ASSERT_EQ(ReadArchive(again, &children), 0u);
  ASSERT_EQ(children.size(), 1u);
  NodePtr back = Own(static_cast<Node *>(children[0].object));
  EXPECT_EQ(Describe(back.get()), Describe(scene.get()));
  ASSERT_EQ(back->children.size(), 2u);
  ASSERT_NE(back->children[1]->material, nullptr);
  // Comparing the descriptions would also pass with two equal materials, so the pointers are
  // compared as well.
  EXPECT_EQ(back->children[0]->material, back->children[1]->material);
  EXPECT_EQ(back->children[0]->material->references, 2);
}

// XML to binary: the converted archive reads back as the scene, its shared
// material still one object.
TEST_F(ObjectIoTest, TextArchiveConvertsToBinary) {
  // The conversion has to read its XML input, which takes an installed parser.
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  DeclareScene(true);
  NodePtr scene = MakeScene();
  KcDataSource *text = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  _KtKVAObject record{kNode, scene.get()};
  ASSERT_FALSE(KI_FAILED(KvKVAWrite(text, &record, 0)));
  // Copied out here because the source is released on the next line.
  const std::string xml = MemoryText(text);
  KvKVADataSourceRelease(text);
  auto *copy = static_cast<unsigned char *>(KiAllocate(xml.size()));
  std::memcpy(copy, xml.data(), xml.size());
  KcDataSource *from = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  ASSERT_EQ(KvKVADataSourceMemorySetBuffer(from, copy, static_cast<KtNat32>(xml.size())), 0u);
  KcDataSource *binary = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  EXPECT_EQ(KvKVAConvert(from, binary), 0u) << xml;
  void *converted = nullptr;
  const KtNat32 n = KvKVADataSourceMemoryGetBuffer(binary, &converted);
  const std::vector<unsigned char> bytes(static_cast<unsigned char *>(converted),
                                         static_cast<unsigned char *>(converted) + n);
  KvKVADataSourceRelease(binary);
  KvKVADataSourceRelease(from);
  std::vector<KtKVAChild> children;
  ASSERT_EQ(ReadArchive(bytes, &children), 0u);
  ASSERT_EQ(children.size(), 1u);
  NodePtr back = Own(static_cast<Node *>(children[0].object));
  EXPECT_EQ(Describe(back.get()), Describe(scene.get()));
  ASSERT_EQ(back->children.size(), 2u);
  ASSERT_NE(back->children[1]->material, nullptr);
  EXPECT_EQ(back->children[0]->material, back->children[1]->material);
}

TEST_F(ObjectIoTest, ReaderAndWriterRefuseMisuse) {
  // A reader that was never opened rejects a read as a bad argument, but closing it is only a
  // warning. The writer below behaves the same way.
  KcObjectReader reader;
  EXPECT_EQ(reader.Open(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(reader.Read(nullptr, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(reader.Close(), KI_STATUS_WARNING);
  KcObjectWriter writer;
  EXPECT_EQ(writer.Open(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(writer.WriteRootStart(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(writer.Close(), KI_STATUS_WARNING);
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_EQ(writer.Open(source), 0u);
  // A second open is refused while the first is in force, and the writer goes on with the source
  // it already has.
  EXPECT_EQ(writer.Open(source), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(writer.WriteRootEnd(), KI_STATUS_BAD_ARGUMENT);  // not started
  // Just a valid address to pass. With no interpreter for the tag, nothing can look at what it
  // points to.
  int object = 0;
  EXPECT_EQ(writer.Write(&object, Tag(99), 0, nullptr), KI_STATUS_BAD_ARGUMENT);  // no interpreter
  // The refused calls left the writer in order, so it still closes with a clean status.
  EXPECT_EQ(writer.Close(), 0u);
  KvKVADataSourceRelease(source);
}

/* ---- The object interface's archive back end ---- */

class ObjectInterfaceTest : public ObjectIoTest {
 protected:
  // The base set-up comes first, since declarations and tag mappings need a running engine. A type
  // must be both declared, for its contents, and mapped, for its number in the object interface.
  // Nodes get the number 40, and 41 stays unmapped for the failure tests.
  void SetUp() override {
    ObjectIoTest::SetUp();
    DeclareScene(true);
    DeclareCell(kInt, "Int", KI_TYPE_INT32);
    DeclareCell(kDouble, "Double", KI_TYPE_DOUBLE);
    DeclareCell(kString, "String", KI_TYPE_STRING);
    ASSERT_EQ(KvKVAMapTAG2LOB(kInt, KI_LOB_INT32), 0u);
    ASSERT_EQ(KvKVAMapTAG2LOB(kDouble, KI_LOB_DOUBLE), 0u);
    ASSERT_EQ(KvKVAMapTAG2LOB(kString, KI_LOB_STRING), 0u);
    ASSERT_EQ(KvKVAMapTAG2LOB(kNode, 40), 0u);
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    // The file may be null if an ASSERT ended SetUp before it was made.
    if (file_) std::fclose(file_);
    ObjectIoTest::TearDown();
  }
  FILE *file_ = nullptr;
};

TEST_F(ObjectInterfaceTest, TagMapLooksUpTheFirstEntryOnLow24Bits) {
  // Two types are mapped to the same tag. From tag to type the first entry wins and gives 4, while
  // from type to tag each entry is found by its own number, so 8 leads back to the tag too.
  ASSERT_EQ(KvKVAMapTAG2LOB(Tag(50), 4), 0u);
  ASSERT_EQ(KvKVAMapTAG2LOB(Tag(50), 8), 0u);
  EXPECT_EQ(kv_la_get_lob_from_tag(Tag(50)), 4u);
  EXPECT_EQ(kv_la_get_lob_from_tag(Tag(50) | KI_KVA_TAG_AS_REFERENCE), 4u);
  EXPECT_EQ(KvKVAGetTagFromLOB(8), Tag(50));
  EXPECT_EQ(KvKVAGetTagFromLOB(8 | KI_LOB_AS_REFERENCE), Tag(50));
  EXPECT_EQ(KvKVAGetTagFromLOB(77), KI_KVA_TAG_NONE);
  EXPECT_EQ(kv_la_get_lob_from_tag(Tag(77)), 0u);
  // Types 100 to 124 are added, and looking up the last one shows that the earlier entries did not
  // limit the table.
  for (KtNat32 i = 0; i < 25; ++i) ASSERT_EQ(KvKVAMapTAG2LOB(Tag(100 + i), 100 + i), 0u);  // grows past 10s
  EXPECT_EQ(KvKVAGetTagFromLOB(124), Tag(124));
}

TEST_F(ObjectInterfaceTest, ValuesAndObjectsRoundTripThroughAFile) {
  // The FILE pointer is the key under which the open archive is found, so each later call passes
  // the same stream.
  ASSERT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_WRITE), 0u);
  EXPECT_EQ(KvStreamGetKVADataSource(file_) != nullptr, true);
  _lob_struct record{};
  record.type = KI_LOB_INT32;
  record.payload.words[0] = 7;
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);
  // Cleared before each use, so that nothing of the previous value remains in the record.
  record = _lob_struct{};
  record.type = KI_LOB_DOUBLE;
  record.payload.doubles[0] = 2.5;
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);
  char hello[] = "hello";
  record = _lob_struct{};
  record.type = KI_LOB_STRING;
  record.payload.string = hello;
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);
  NodePtr scene = MakeScene();
  record = _lob_struct{};
  record.type = 40;
  record.payload.pointer = scene.get();
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);
  record.type = 41;  // no tag for it
  // The failed write adds nothing, which the count of 4 confirms after reopening.
  EXPECT_EQ(kv_la_object_write(file_, &record), KI_STATUS_FAIL);
  EXPECT_EQ(kv_la_object_read(file_, &record), KI_STATUS_BAD_ARGUMENT);  // open for writing
  ASSERT_EQ(kv_la_object_close(file_), 0u);
  EXPECT_EQ(KvStreamGetKVADataSource(file_), nullptr);

  // Closing the archive leaves the file itself open with its position at the end of what was
  // written, so reading has to go back to the start.
  std::rewind(file_);
  ASSERT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_READ), 0u);
  KtNat32 count = 0, type = 0;
  // Counts the objects still to be read, not the total: 4 here and 1 after three reads.
  ASSERT_EQ(kv_la_object_get_stored_objects_count(file_, &count), 0u);
  EXPECT_EQ(count, 4u);
  // Looks ahead without consuming the object, as the read below still returns it.
  ASSERT_EQ(kv_la_object_get_next_object_type(file_, &type), 0u);
  EXPECT_EQ(type, KI_LOB_INT32);
  EXPECT_EQ(kv_la_object_read_specific(file_, KI_LOB_NAT32, &record), KI_STATUS_FAIL);  // left in place
  ASSERT_EQ(kv_la_object_read(file_, &record), 0u);
  EXPECT_EQ(record.type, KI_LOB_INT32);
  EXPECT_EQ(static_cast<KtInt32>(record.payload.words[0]), 7);
  EXPECT_EQ(record.by_reference, 1u);
  ASSERT_EQ(kv_la_object_read_specific(file_, KI_LOB_DOUBLE, &record), 0u);
  EXPECT_EQ(record.payload.doubles[0], 2.5);
  ASSERT_EQ(kv_la_object_read(file_, &record), 0u);
  ASSERT_EQ(record.type, KI_LOB_STRING);
  EXPECT_STREQ(record.payload.string, "hello");
  // The string belongs to the caller after the read.
  KiDeallocate(const_cast<char *>(record.payload.string));
  ASSERT_EQ(kv_la_object_get_stored_objects_count(file_, &count), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(kv_la_object_read(file_, &record), 0u);
  ASSERT_EQ(record.type, 40u);
  NodePtr back = Own(static_cast<Node *>(record.payload.pointer));
  EXPECT_EQ(Describe(back.get()), Describe(scene.get()));
  // At the end both the look ahead and the read succeed with the type "none", so a caller has to
  // check the type rather than the status.
  ASSERT_EQ(kv_la_object_get_next_object_type(file_, &type), 0u);
  EXPECT_EQ(type, KI_LOB_NONE);
  ASSERT_EQ(kv_la_object_read(file_, &record), 0u);
  EXPECT_EQ(record.type, KI_LOB_NONE);
  EXPECT_EQ(kv_la_object_write(file_, &record), KI_STATUS_FAIL);  // open for reading
  EXPECT_EQ(kv_la_object_close(file_), 0u);
}

TEST_F(ObjectInterfaceTest, VersionOfTheArchiveReadsBackAsWritten) {
  EXPECT_EQ(kv_la_object_get_version(file_, 0), 0u);  // no record yet
  ASSERT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_WRITE), 0u);
  _lob_struct record{};
  record.type = KI_LOB_INT32;
  record.payload.words[0] = 3;
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);
  const KtNat32 written = kv_la_object_get_version(file_, 0);
  EXPECT_EQ(written, KcPager::kVersion);
  ASSERT_EQ(kv_la_object_close(file_), 0u);
  EXPECT_EQ(kv_la_object_get_version(file_, 0), 0u);  // closed: no record

  std::rewind(file_);
  ASSERT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_READ), 0u);
  EXPECT_EQ(kv_la_object_get_version(file_, 0), written);
  ASSERT_EQ(kv_la_object_read(file_, &record), 0u);  // the version query left the object in place
  EXPECT_EQ(record.type, KI_LOB_INT32);
  EXPECT_EQ(record.payload.words[0], 3u);
  EXPECT_EQ(kv_la_object_close(file_), 0u);

  // The answer comes from the file: another version word in the header
  // (big-endian, after the magic) reads back as that word.
  std::rewind(file_);
  std::vector<unsigned char> bytes;
  // The value is kept as an int until it has been compared, because EOF could not be told from a
  // byte otherwise.
  for (int c; (c = std::fgetc(file_)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
  const unsigned char version[4] = {0x08, 0x03, 0x00, 0x00};
  // The search begins after the five bytes of the magic. Changing the third byte turns 08 03 00 00
  // into 08 03 02 00, which read with the high byte first is 0x08030200.
  auto at = std::search(bytes.begin() + 5, bytes.end(), version, version + 4);
  ASSERT_NE(at, bytes.end());
  at[2] = 0x02;
  // Besides going to the start, this is the positioning call that C requires when a stream changes
  // from reading to writing. The same holds for the rewind after the write.
  std::rewind(file_);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file_), bytes.size());
  std::rewind(file_);
  ASSERT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_READ), 0u);
  EXPECT_EQ(kv_la_object_get_version(file_, 0), 0x08030200u);
  EXPECT_EQ(kv_la_object_close(file_), 0u);
}

TEST_F(ObjectInterfaceTest, ResetPointerTableWritesTheNextObjectInFull) {
  constexpr KtNat32 kMaterialType = 42;
  ASSERT_EQ(KvKVAMapTAG2LOB(kMaterial, kMaterialType), 0u);
  ASSERT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_WRITE), 0u);
  Material material{0.75f, 1};
  _lob_struct record{};
  // The flag makes the writer look the pointer up among those already written. Without it every
  // write would be in full and a reset would make no difference.
  record.type = kMaterialType | KI_LOB_AS_REFERENCE;
  record.payload.pointer = &material;
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);  // in full
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);  // a reference to the first
  // The table is forgotten for this type, so the same address counts as new. That matters when
  // memory is reused for a different object between two writes.
  EXPECT_EQ(kv_la_object_reset_pointer_table(file_, kMaterialType, 0), 0u);
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);  // in full again
  ASSERT_EQ(kv_la_object_write(file_, &record), 0u);  // a reference to the third
  EXPECT_EQ(kv_la_object_reset_pointer_table(file_, 41, 0), KI_STATUS_FAIL);  // unmapped type
  EXPECT_EQ(kv_la_object_reset_pointer_table(nullptr, kMaterialType, 0), KI_STATUS_FAIL);
  // A mapping alone is not enough, the tag must have been declared too.
  ASSERT_EQ(KvKVAMapTAG2LOB(Tag(60), 43), 0u);
  EXPECT_EQ(kv_la_object_reset_pointer_table(file_, 43, 0), KI_STATUS_FAIL);  // tag without interpreter
  ASSERT_EQ(kv_la_object_close(file_), 0u);
  EXPECT_EQ(kv_la_object_reset_pointer_table(file_, kMaterialType, 0), KI_STATUS_FAIL);  // closed: no source

  std::rewind(file_);
  ASSERT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_READ), 0u);
  KtNat32 count = 0;
  ASSERT_EQ(kv_la_object_get_stored_objects_count(file_, &count), 0u);
  ASSERT_EQ(count, 4u);
  // The four writes give two objects: entries 0 and 1 are the same pointer, and so are 2 and 3.
  Material *read[4] = {};
  for (Material *&m : read) {
    record = _lob_struct{};
    ASSERT_EQ(kv_la_object_read(file_, &record), 0u);
    // The type comes back without the reference flag, even for entries that were written as
    // references.
    ASSERT_EQ(record.type, kMaterialType);
    m = static_cast<Material *>(record.payload.pointer);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shine, 0.75f);
  }
  EXPECT_EQ(kv_la_object_close(file_), 0u);
  // A reference reads back as the object read before it; the object written
  // after the reset is a separate one of its own.
  EXPECT_EQ(read[1], read[0]);
  EXPECT_NE(read[2], read[0]);
  EXPECT_EQ(read[3], read[2]);
  // Each distinct object is deleted once. The comparison avoids a double delete when the check
  // above has failed and all four pointers are equal.
  delete read[0];
  if (read[2] != read[0]) delete read[2];
}

TEST_F(ObjectInterfaceTest, OpenRefusesBadStreamsAndForeignFiles) {
  EXPECT_EQ(kv_la_object_open(nullptr, KI_LOB_OPEN_READ), KI_STATUS_BAD_ARGUMENT);
  // The file holds readable bytes without the magic, so the open fails on the contents and not on
  // the stream.
  std::fputs("not an archive at all", file_);
  std::rewind(file_);
  EXPECT_EQ(kv_la_object_open(file_, KI_LOB_OPEN_READ), KI_STATUS_FAIL);
  // A failed open must leave no source registered for the stream, or later calls would find a
  // half-open archive.
  EXPECT_EQ(KvStreamGetKVADataSource(file_), nullptr);
  _lob_struct record{};
  EXPECT_EQ(kv_la_object_read(file_, &record), KI_STATUS_FAIL);  // no record
  EXPECT_EQ(record.type, KI_LOB_NONE);
  // The XML form reads a file by name, and without an XML parser installed
  // no text reader can be made.
  KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_TEXT);
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form), 0u);
  // In this form the stream argument is a path and not a FILE pointer, and it serves as the key
  // for the lookup below as well.
  char path[] = "/tmp/objrw_no_parser.kva";
  EXPECT_EQ(kv_la_object_open(path, KI_LOB_OPEN_READ), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(KvStreamGetKVADataSource(path), nullptr);
}

}  // namespace
