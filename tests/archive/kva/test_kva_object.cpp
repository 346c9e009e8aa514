// Archive objects, the generic element write and the read stack, driven the
// way the archive's writers and object reader drive them: an event recorder
// stands in for a writer, and a small replay reader turns its events back
// into objects through the read stack. A module declares a scene of nodes
// (a serializable class whose elements nest) and shared materials (written
// once, then as references); trees survive the trip, unknown elements and
// attributes of a richer program are kept and written back unchanged, and a
// failing child destroys exactly what it handed its parent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ki/kva.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kModule = 201;
constexpr KtNat32 Tag(KtNat32 n) { return (kModule << 16) | n; }
constexpr KtNat32 kScene = Tag(1), kNode = Tag(2), kMaterial = Tag(3), kExtra = Tag(4), kBag = Tag(5),
                  kItem = Tag(6), kCounted = Tag(7);

/* ---- Attribute lists as text, and deep copies of them ---- */

std::string Describe(const KtData &d) {
  char text[64];
  switch (d.type) {
    case KI_TYPE_STRING: return std::string("s:") + (d.value.str ? d.value.str : "<null>");
    case KI_TYPE_NAT32: std::snprintf(text, sizeof text, "n:%u", d.value.n32); return text;
    case KI_TYPE_FLOAT: std::snprintf(text, sizeof text, "f:%g", d.value.f32); return text;
    case KI_TYPE_COLOUR:
      std::snprintf(text, sizeof text, "c:%g,%g,%g", d.value.f[0], d.value.f[1], d.value.f[2]);
      return text;
    case KI_TYPE_NAT32_ARRAY: {
      std::string s = "a:";
      for (KtNat32 i = 0; i < d.value.array.count; ++i)
        s += std::to_string(static_cast<const KtNat32 *>(d.value.array.data)[i]) + ",";
      return s;
    }
    default: std::snprintf(text, sizeof text, "type %u", d.type); return text;
  }
}

std::map<KtNat32, std::string> Describe(KcTagAttributes *list) {
  std::map<KtNat32, std::string> out;
  if (list)
    for (KcElement *e = list->GetFirst(); e; e = list->GetNext())
      out[e->GetId()] = Describe(*static_cast<KcTagAttrValue *>(e)->GetData());
  return out;
}

// A list whose values all own copies of their payloads.
KcTagAttributes *DeepCopy(KcTagAttributes *list) {
  KcTagAttributes *copy = new (std::nothrow) KcTagAttributes;
  if (!list) return copy;
  for (KcElement *e = list->GetFirst(); e; e = list->GetNext()) {
    KcTagAttrValue *v = static_cast<KcTagAttrValue *>(e);
    KcTagAttrValue claim(v->GetId(), v->GetData(), 1);  // claims the payload only to copy it
    KcTagAttrValue *own = new (std::nothrow) KcTagAttrValue(claim);
    claim.SetOwned(0);
    EXPECT_EQ(copy->AddElement(own), 0u);
  }
  return copy;
}

/* ---- The event recorder: a writer that keeps what it is told ---- */

struct Event {
  enum Kind { kStart, kEnd, kReference } kind;
  KtNat32 tag;
  KtNat32 group = 0;
  KtNat32 value = 0;
  KtNat32 index = 0;  // the reference index of an element written in full, or of a reference
  std::map<KtNat32, std::string> attributes = {};
  std::shared_ptr<KcTagAttributes> list = {};

  bool operator==(const Event &o) const {
    return kind == o.kind && tag == o.tag && group == o.group && value == o.value && index == o.index &&
           attributes == o.attributes;
  }
};

std::ostream &operator<<(std::ostream &os, const Event &e) {
  os << (e.kind == Event::kStart ? "start " : e.kind == Event::kEnd ? "end " : "reference ") << std::hex << e.tag
     << std::dec << " g" << e.group << " #" << e.index;
  for (auto &[id, text] : e.attributes) os << " " << id << "=" << text;
  return os;
}

class Recorder : public KcWriter {
 public:
  Recorder() noexcept : KcWriter(nullptr) {}
  KtStatus InitWrite(KcDataSourceAddress *) noexcept override { return 0; }
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override {
    KcWriter::SAX2StartElement(word, attributes);
    Event e{Event::kStart, word & KI_KVA_TAG_MASK, GetSystemAttributes().group, GetSystemAttributes().value,
            pending_, Describe(attributes), std::shared_ptr<KcTagAttributes>(DeepCopy(attributes))};
    pending_ = 0;
    events.push_back(e);
    return 0;
  }
  KtStatus SAX2EndElement(KtNat32 word) noexcept override {
    KcWriter::SAX2EndElement(word);
    events.push_back(Event{Event::kEnd, word & KI_KVA_TAG_MASK});
    return 0;
  }
  // Indices as the binary writer hands them out: the first object gets 2.
  KtStatus WriteReference(KtNat32 word, void *object) noexcept override {
    auto found = written_.find(object);
    if (found != written_.end()) {
      events.push_back(Event{Event::kReference, word & KI_KVA_TAG_MASK, GetSystemAttributes().group, 0, found->second});
      return 0;
    }
    written_[object] = pending_ = ++last_index_;
    return KI_STATUS_WARNING;
  }
  std::vector<Event> events;

 private:
  std::map<void *, KtNat32> written_;
  KtNat32 last_index_ = 1;
  KtNat32 pending_ = 0;
};

/* ---- The replay reader: events back into objects through the read stack ---- */

class Replay {
 public:
  Replay() { source_ = KvKVACreateDataSourceMemory(0); }
  ~Replay() {
    while (!stack_.IsEmpty()) End();
    KvKVADestroyDataSource(source_);
  }

  KcTagStackElement *Top() const { return stack_.Top(); }
  KtStatus Run(const std::vector<Event> &events) {
    for (const Event &e : events) {
      if (e.kind == Event::kStart) Start(e);
      else if (e.kind == Event::kEnd) End();
      else Reference(e);
    }
    return status_;
  }
  _KtKVAObject result{KI_KVA_TAG_NONE, nullptr};

 private:
  void Start(const Event &e) {
    KcTagIntBase *interpreter = KcTagManager::Find(e.tag);
    ASSERT_NE(interpreter, nullptr) << e;
    // The writer numbered this object: the parent enters it when it arrives.
    if (e.index && stack_.Top()) stack_.Top()->AddResultToPointerMap(e.index, 0, source_);
    KcTagStackElement *element = new (std::nothrow) KcTagStackElement(stack_.Top(), source_);
    ASSERT_NE(element, nullptr);
    element->SetInterpreter(interpreter);
    element->SetAttributes(DeepCopy(e.list.get()));
    element->SetGroup(e.group);
    stack_.Push(element);
    if (!dynamic_cast<KcTagIntUnknown *>(interpreter)) status_ |= interpreter->ReadPush(element);
  }

  void Reference(const Event &e) {
    uintptr_t object = 0;
    ASSERT_EQ(source_->MapFind(0, e.index, &object), 0u) << e;
    KcTagIntBase *interpreter = KcTagManager::Find(e.tag);
    _KtKVAObject record{e.tag, reinterpret_cast<void *>(object)};
    ASSERT_EQ(stack_.Top()->AddChild(interpreter->RefGenerator(&record), e.tag, e.group, 1), 0u);
  }

  // Moves the element's unconsumed children into kept.
  static void KeepChildren(KcTagStackElement *element, KcUnknownElement *kept) {
    _gref *list = element->GetChildren();
    if (!list) return;
    _gref *node = list;
    do {
      node = node->next;
      KtKVAChild *child = static_cast<KtKVAChild *>(node->item);
      if (!child->object) continue;
      KtKVAChild *moved = static_cast<KtKVAChild *>(KiAllocate(sizeof(KtKVAChild)));
      *moved = *child;
      ASSERT_EQ(kept->AddSubElem(moved), 0u);
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
    } while (node != list);
  }

  void End() {
    KcTagStackElement *element = stack_.Top();
    KcTagIntBase *interpreter = element->GetInterpreter();
    KcTagStackElement *parent = element->GetParent();
    const bool unknown_tag = dynamic_cast<KcTagIntUnknown *>(interpreter) != nullptr;
    if (!unknown_tag) {
      KtStatus status = interpreter->ReadPop(element, element->GetSubStatus());
      if (parent) parent->AddSubStatus(status);
      if (KI_FAILED(status)) {
        failures++;
        if (parent) parent->DestructAddedChildren();
        else element->DestructResult();
        return Finish(element);
      }
    }
    if (unknown_tag) {
      KcUnknownElement *kept = KcUnknownElement::Create();
      kept->SetTag(element->GetTag());
      KcTagAttributes *attributes = new (std::nothrow) KcTagAttributes;
      attributes->MoveUnknown(interpreter, element->GetAttributes(), 2);
      kept->SetAttributes(attributes);
      KeepChildren(element, kept);
      element->Return(kept);
    } else if (interpreter->HasUnknownAttributes() || element->GetUnusedChildrenCount()) {
      KcUnknownElement *kept = KcUnknownElement::Create();
      kept->SetTag(element->GetTag());
      KcTagAttributes *attributes = new (std::nothrow) KcTagAttributes;
      attributes->MoveUnknown(interpreter, element->GetAttributes(), 3);
      kept->SetAttributes(attributes);
      KeepChildren(element, kept);
      _KtKVAObject owner = parent && element->GetLastReturned()
                               ? _KtKVAObject{element->GetLastReturned()->tag, element->GetLastReturned()->object}
                               : _KtKVAObject{element->GetResultTag(), element->GetResultObject()};
      void *data = kept;
      if (!owner.object || interpreter->HandleUnknown(&owner, KI_KVA_UNKNOWN_READ, &data) != 0) kept->DecRef();
    }
    Finish(element);
  }

  void Finish(KcTagStackElement *element) {
    element->DestructChildren();
    stack_.Pop();
    if (stack_.IsEmpty()) {
      result = element->TakeResult();
      if (result.tag == KI_KVA_TAG_NONE && result.object) result.tag = element->GetTag();
    }
    delete element;
  }

 public:
  int failures = 0;

 private:
  KcTagStack stack_;
  KcDataSource *source_;
  KtStatus status_ = 0;
};

/* ---- The module: scenes of nodes with shared materials ---- */

struct Material {
  float colour[3];
  float shine;
};

struct Node {
  std::string label;
  float weight = 0;
  std::vector<KtNat32> data;
  std::vector<Node *> children;
  Material *material = nullptr;  // the scene's
  KtNat32 secret = 0;            // only the richer program knows these two
  std::string note, note2;
  KcUnknownElement *kept = nullptr;
};

struct Scene {
  std::string name;
  std::vector<Material *> materials;
  std::vector<Node *> nodes;
};

void DeleteNode(Node *node) {
  for (Node *child : node->children) DeleteNode(child);
  if (node->kept) KvKVADestroyUnknownData(node->kept);
  delete node;
}

void DeleteScene(Scene *scene) {
  for (Node *node : scene->nodes) DeleteNode(node);
  for (Material *m : scene->materials) delete m;
  delete scene;
}

// Lends text's bytes to the list: text must outlive it.
KtStatus AddString(KcTagAttributes *list, KtNat32 id, const std::string &text) {
  KtData c = kv_cell(KI_TYPE_STRING);
  c.value.str = text.c_str();
  return list->AddAttribute(id, &c, 1);
}

std::string TakeString(KtData *cell) {
  if (!cell || !cell->value.str) return "";
  std::string s = cell->value.str;
  KiDeallocate(const_cast<char *>(cell->value.str));  // taken: ours to free
  return s;
}

// Each child record of element in list order.
template <class F>
void ForEachChild(KcTagStackElement *element, F f) {
  _gref *list = element->GetChildren();
  if (!list) return;
  _gref *node = list;
  do {
    node = node->next;
    f(static_cast<KtKVAChild *>(node->item));
  } while (node != list);
}

// Materials: call-backs, written as references after their first time.
KtStatus MaterialWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const Material *m = static_cast<const Material *>(object);
  KtData colour = kv_cell(KI_TYPE_COLOUR);
  std::memcpy(colour.value.f, m->colour, sizeof m->colour);
  KtData shine = kv_cell(KI_TYPE_FLOAT);
  shine.value.f32 = m->shine;
  KtStatus status = attributes->AddAttribute(1, &colour, 1) | attributes->AddAttribute(2, &shine, 1);
  return status | KvKVAWriteStartElement(writer, kMaterial, attributes);
}

KtStatus MaterialReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  const KtData *colour = KvKVAReadStackGetAttribute(element, 1, 1);
  const KtData *shine = KvKVAReadStackGetAttribute(element, 2, 1);
  if (!colour || !shine) return KI_STATUS_FAIL;
  Material *m = new Material;
  std::memcpy(m->colour, colour->value.f, sizeof m->colour);
  m->shine = shine->value.f32;
  return element->Return(m);
}

KtStatus MaterialDestroy(_KtKVAObject *record) {
  delete static_cast<Material *>(record->object);
  return 0;
}

// Scenes: call-backs; the materials first, then the nodes.
KtStatus SceneWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const Scene *scene = static_cast<const Scene *>(object);
  KtStatus status = AddString(attributes, 1, scene->name);
  status |= KvKVAWriteStartElement(writer, kScene, attributes);
  for (Material *m : scene->materials) status |= KvKVAInterpreterWrite(kMaterial | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, m);
  for (Node *n : scene->nodes) status |= KvKVAInterpreterWrite(kNode, writer, 1, 0, n);
  return status;
}

KtStatus SceneReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  Scene *scene = new Scene;
  scene->name = TakeString(KvKVAReadStackGetAttribute(element, 1, 0));
  ForEachChild(element, [&](KtKVAChild *child) {
    if (child->tag == kMaterial && !(child->flags & KI_KVA_CHILD_REFERENCE)) {
      scene->materials.push_back(static_cast<Material *>(child->object));
    } else if (child->tag == kNode) {
      scene->nodes.push_back(static_cast<Node *>(child->object));
    } else {
      return;
    }
    child->tag = KI_KVA_TAG_NONE;  // consumed
    child->object = nullptr;
  });
  return element->Return(scene);
}

KtStatus SceneDestroy(_KtKVAObject *record) {
  DeleteScene(static_cast<Scene *>(record->object));
  return 0;
}

// Nodes: a serializable class; nodes nest, so one object serves a whole tree.
class NodeKind : public KcKVASerializable {
 public:
  explicit NodeKind(bool rich) : rich_(rich) {}
  KtStatus InitAttributes() noexcept override {
    KtStatus status = AttributeDeclare(0, nullptr, KI_TYPE_NAT32_ARRAY) | AttributeDeclare(1, "label", KI_TYPE_STRING) |
                      AttributeDeclare(2, "weight", KI_TYPE_FLOAT);
    if (rich_) status |= AttributeDeclare(4, "secret", KI_TYPE_NAT32);
    return status;
  }
  KtStatus Atomise(void *object) noexcept override {
    Node *node = static_cast<Node *>(object);
    KtData data = kv_cell(KI_TYPE_NAT32_ARRAY);
    data.value.array.count = static_cast<KtNat32>(node->data.size());
    data.value.array.data = node->data.data();
    KtStatus status = AttributeAdd(0, &data, 1) | AttributeAdd(2, node->weight);
    status |= AddString(GetCurrentAttributes(), 1, node->label);
    if (rich_) status |= AttributeAdd(4, node->secret);
    for (Node *child : node->children) status |= WriteChildElement(kNode, child);
    if (node->material) status |= WriteChildElement(kMaterial | KI_KVA_TAG_AS_REFERENCE, node->material);
    if (rich_ && !node->note.empty()) status |= WriteChildElement(kExtra, &node->note);
    if (rich_ && !node->note2.empty()) status |= WriteChildElement(kExtra, &node->note2);
    return status;
  }
  KtStatus ReadPop(KtStatus status, void *, void **object) noexcept override {
    if (KI_FAILED(status)) return status;
    Node *node = new Node;
    node->label = TakeString(AttributeGet(1, 1));
    if (KtData *weight = AttributeGet(2, 0)) node->weight = weight->value.f32;
    if (KtData *data = AttributeGet(0, 0)) {
      const KtNat32 *words = static_cast<const KtNat32 *>(data->value.array.data);
      node->data.assign(words, words + data->value.array.count);
    }
    for (void *child = FirstChild(); CurrentChildGetTag() || child; child = NextChild()) {
      if (CurrentChildGetTag() == kNode) {
        node->children.push_back(static_cast<Node *>(child));
        CurrentChildSetUsed();
      } else if (CurrentChildGetTag() == kMaterial) {
        EXPECT_TRUE(CurrentChildIsReference());
        node->material = static_cast<Material *>(child);
        CurrentChildSetUsed();
      }
    }
    *object = node;
    return 0;
  }
  KtStatus Destroy(void *object) noexcept override {
    if (object) DeleteNode(static_cast<Node *>(object));
    return 0;
  }
  KtStatus HandleUnknown(void *object, KtInt32 mode, void **data) noexcept override {
    Node *node = static_cast<Node *>(object);
    if (mode == KI_KVA_UNKNOWN_WRITE) {
      if (!node->kept) return 1;
      *data = node->kept;
      return 0;
    }
    if (node->kept) KvKVADestroyUnknownData(node->kept);
    node->kept = static_cast<KcUnknownElement *>(*data);
    return 0;
  }

 private:
  bool rich_;
};

// The richer program's "Extra" element: a note.
KtStatus ExtraWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  return AddString(attributes, 1, *static_cast<std::string *>(object)) | KvKVAWriteStartElement(writer, kExtra, attributes);
}

class KvaObjectTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    velum_test::DiagnosticLog::Install();
  }
  void TearDown() override {
    KcTagManager::Terminate();
    velum_test::EngineTest::TearDown();
  }

  // Declares the module's elements; the rich program also knows "Extra"
  // and the nodes' "secret".
  void Declare(NodeKind &nodes, bool rich) {
    KcTagIntUser *scene = KvKVAInterpreterDeclare(kScene, "Scene", 0x8000000, nullptr, SceneReadPop, SceneWrite,
                                                  SceneDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->DeclareAttribute(1, "name", KI_TYPE_STRING), 0u);
    ASSERT_EQ(scene->AddChild(kNode) | scene->AddChild(kMaterial), 0u);
    KcTagIntUser *material = KvKVAInterpreterDeclare(kMaterial, "Material", 0x8000000, nullptr, MaterialReadPop,
                                                     MaterialWrite, MaterialDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->DeclareAttribute(1, "colour", KI_TYPE_COLOUR) | material->DeclareAttribute(2, "shine", KI_TYPE_FLOAT), 0u);
    ASSERT_EQ(nodes.Init(kNode, "Node", 0x8000000), 0u);
    if (rich) {
      KcTagIntUser *extra = KvKVAInterpreterDeclare(kExtra, "Extra", 0x8000000, nullptr, nullptr, ExtraWrite, nullptr,
                                                    nullptr, nullptr, nullptr);
      ASSERT_NE(extra, nullptr);
      ASSERT_EQ(extra->DeclareAttribute(1, "note", KI_TYPE_STRING), 0u);
    }
  }

  static Node *MakeNode(const char *label, float weight, std::vector<KtNat32> data, Material *m) {
    Node *n = new Node;
    n->label = label;
    n->weight = weight;
    n->data = std::move(data);
    n->material = m;
    return n;
  }

  // Two materials shared by a small tree.
  static Scene *MakeScene() {
    Scene *s = new Scene;
    s->name = "courtyard";
    s->materials = {new Material{{1, 0.5f, 0.25f}, 8}, new Material{{0, 0, 1}, 0.5f}};
    Node *root = MakeNode("root", 1.5f, {1, 2, 3}, s->materials[0]);
    Node *left = MakeNode("left", -2, {}, s->materials[1]);
    left->children.push_back(MakeNode("leaf", 0.25f, {42}, s->materials[0]));
    root->children = {left, MakeNode("right", 3, {7, 7}, nullptr)};
    s->nodes = {root, MakeNode("lamp", 9, {}, s->materials[1])};
    return s;
  }

  static void ExpectSameNode(const Node *a, const Node *b, const Scene *sa, const Scene *sb) {
    SCOPED_TRACE(a->label);
    EXPECT_EQ(a->label, b->label);
    EXPECT_EQ(a->weight, b->weight);
    EXPECT_EQ(a->data, b->data);
    ASSERT_EQ(a->children.size(), b->children.size());
    ASSERT_EQ(a->material == nullptr, b->material == nullptr);
    if (a->material) {
      // The same material of the scene: shared, not copied.
      size_t ia = 0, ib = 0;
      while (sa->materials[ia] != a->material) ++ia;
      while (ib < sb->materials.size() && sb->materials[ib] != b->material) ++ib;
      EXPECT_EQ(ia, ib);
    }
    for (size_t i = 0; i < a->children.size(); ++i) ExpectSameNode(a->children[i], b->children[i], sa, sb);
  }

  static void ExpectSameScene(const Scene *a, const Scene *b) {
    EXPECT_EQ(a->name, b->name);
    ASSERT_EQ(a->materials.size(), b->materials.size());
    for (size_t i = 0; i < a->materials.size(); ++i) {
      EXPECT_EQ(std::memcmp(a->materials[i]->colour, b->materials[i]->colour, sizeof(float) * 3), 0);
      EXPECT_EQ(a->materials[i]->shine, b->materials[i]->shine);
    }
    ASSERT_EQ(a->nodes.size(), b->nodes.size());
    for (size_t i = 0; i < a->nodes.size(); ++i) ExpectSameNode(a->nodes[i], b->nodes[i], a, b);
  }

  static std::vector<Event> Write(KtNat32 tag, void *object, KtStatus expect = 0) {
    Recorder recorder;
    EXPECT_EQ(KvKVAInterpreterWrite(tag, &recorder, 0, 0, object), expect);
    EXPECT_EQ(recorder.GetElementId(), -1);
    return recorder.events;
  }
};

/* ---- Trees through element events and back ---- */

TEST_F(KvaObjectTest, SceneTreeThroughElementEventsAndBackIsEqual) {
  NodeKind nodes(false);
  Declare(nodes, false);
  Scene *scene = MakeScene();
  const std::vector<Event> events = Write(kScene, scene);

  // The shape of the stream: materials in full with their indices, nodes
  // nested, every later use of a material a reference.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[0].kind, Event::kStart);
  EXPECT_EQ(events[0].tag, kScene);
  EXPECT_EQ(events[0].attributes.at(1), "s:courtyard");
  EXPECT_EQ(events[1].tag, kMaterial);
  EXPECT_EQ(events[1].index, 2u);
  EXPECT_EQ(events[1].attributes.at(1), "c:1,0.5,0.25");
  EXPECT_EQ(events[3].index, 3u);
  EXPECT_EQ(events[5].tag, kNode);
  EXPECT_EQ(events[5].group, 1u);
  EXPECT_EQ(events[5].attributes.at(0), "a:1,2,3,");
  int references = 0, starts = 0, ends = 0;
  for (const Event &e : events) {
    references += e.kind == Event::kReference;
    starts += e.kind == Event::kStart;
    ends += e.kind == Event::kEnd;
  }
  EXPECT_EQ(references, 4);
  EXPECT_EQ(starts, ends);
  EXPECT_EQ(starts, 1 + 2 + 5);

  Replay replay;
  EXPECT_EQ(replay.Run(events), 0u);
  ASSERT_EQ(replay.result.tag, kScene);
  Scene *back = static_cast<Scene *>(replay.result.object);
  ASSERT_NE(back, nullptr);
  ExpectSameScene(scene, back);
  EXPECT_EQ(Write(kScene, back), events);  // and the same events again
  EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(1362).empty());

  _KtKVAObject record{kScene, back};
  EXPECT_EQ(KiKVAObjectDestroy(&record), 0u);
  EXPECT_EQ(record.object, nullptr);
  EXPECT_EQ(record.tag, KI_KVA_TAG_NONE);
  DeleteScene(scene);
}

TEST_F(KvaObjectTest, UnknownElementsAndAttributesSurviveAndAreWrittenBackUnchanged) {
  // The richer program writes nodes with a "secret" attribute and "Extra"
  // children.
  std::vector<Event> rich_events;
  {
    NodeKind rich_nodes(true);
    Declare(rich_nodes, true);
    Scene *scene = MakeScene();
    scene->nodes[0]->secret = 77;
    scene->nodes[0]->note = "hand-made";
    scene->nodes[0]->note2 = "second";
    scene->nodes[0]->children[0]->children[0]->note = "deep";
    rich_events = Write(kScene, scene);
    DeleteScene(scene);
    KcTagManager::Terminate();
  }
  // This program knows neither; the archive's definition table adds what
  // it lacks, as the binary reader does: an unknown interpreter for the tag
  // and unknown declarations for the attribute.
  NodeKind nodes(false);
  Declare(nodes, false);
  KcTagIntUnknown *extra = new (std::nothrow) KcTagIntUnknown(kExtra, "Unknown-13172740", 0x8000000);
  ASSERT_NE(extra, nullptr);
  ASSERT_EQ(extra->DeclareAttribute(1, "UnknownArg-1", KI_TYPE_STRING, 1), 0u);
  ASSERT_EQ(KcTagManager::Instance()->AddInterpreter(extra), 0u);
  ASSERT_EQ(KcTagManager::Find(kNode)->DeclareAttribute(4, "UnknownArg-4", KI_TYPE_NAT32, 1), 0u);

  Replay replay;
  EXPECT_EQ(replay.Run(rich_events), 0u);
  Scene *scene = static_cast<Scene *>(replay.result.object);
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->nodes[0]->kept, nullptr);
  EXPECT_EQ(scene->nodes[0]->kept->GetSubElemsCount(), 2u);
  EXPECT_EQ(scene->nodes[0]->kept->GetAttributes()->GetValue(4, 0)->value.n32, 77u);
  EXPECT_NE(scene->nodes[0]->children[0]->children[0]->kept, nullptr);

  velum_test::DiagnosticLog::Clear();
  const std::vector<Event> written_back = Write(kScene, scene);
  ASSERT_EQ(written_back.size(), rich_events.size());
  for (size_t i = 0; i < rich_events.size(); ++i) EXPECT_EQ(written_back[i], rich_events[i]) << "event " << i;
  // Every node carried kept data (its secret at least): one report each.
  const auto reports = velum_test::DiagnosticLog::Numbered(1362);
  EXPECT_EQ(reports.size(), 5u);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].status, 0x8000000u);
  EXPECT_EQ(reports[0].module, 150u);
  EXPECT_EQ(reports[0].Text(0), "Node");

  _KtKVAObject record{kScene, scene};
  EXPECT_EQ(KiKVAObjectDestroy(&record), 0u);  // the kept elements go with the nodes
}

TEST_F(KvaObjectTest, NullObjectsBecomeNullElementsAndReadBackUnderTheirTag) {
  NodeKind nodes(false);
  Declare(nodes, false);
  const std::vector<Event> events = Write(kMaterial, nullptr);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tag, KI_KVA_TAG_NULL);
  EXPECT_EQ(events[0].attributes, (std::map<KtNat32, std::string>{{1, "n:" + std::to_string(kMaterial)}}));
  EXPECT_EQ(events[1].kind, Event::kEnd);

  // Inside a scene, the null reads back as a child record of the right tag.
  KcTagStackElement scene;
  scene.SetInterpreter(KcTagManager::Find(kScene));
  KcTagStackElement null_element(&scene);
  null_element.SetInterpreter(KcTagManager::Find(KI_KVA_TAG_NULL));
  null_element.SetAttributes(DeepCopy(events[0].list.get()));
  null_element.SetGroup(3);
  EXPECT_EQ(null_element.GetInterpreter()->ReadPop(&null_element, 0), 0u);
  ASSERT_EQ(scene.GetChildrenCount(), 1u);
  KtKVAChild *child = static_cast<KtKVAChild *>(scene.GetChildren()->item);
  EXPECT_EQ(child->tag, kMaterial);
  EXPECT_EQ(child->object, nullptr);
  EXPECT_EQ(child->group, 3u);
  EXPECT_EQ(scene.GetUnusedChildrenCount(), 0u);
  KcTagStackElement bare(&scene);
  EXPECT_EQ(KcTagManager::Find(KI_KVA_TAG_NULL)->ReadPop(&bare, 0), KI_STATUS_FAIL);

  // With the write-null bit the write call-back sees the null itself.
  static int calls;
  calls = 0;
  ASSERT_NE(KvKVAInterpreterDeclare(kBag, "Bag", 0, nullptr, nullptr,
                                    [](KcWriter *w, void *object, KcTagAttributes *a) -> KtStatus {
                                      calls += object == nullptr;
                                      return KvKVAWriteStartElement(w, kBag, a);
                                    },
                                    nullptr, nullptr, nullptr, nullptr),
            nullptr);
  const std::vector<Event> forced = Write(kBag | KI_KVA_TAG_WRITE_NULL, nullptr);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_EQ(forced[0].tag, kBag);
}

TEST_F(KvaObjectTest, ObjectsWrittenTwiceAreReferencesOnlyWhenTheTagWordAllowsIt) {
  NodeKind nodes(false);
  Declare(nodes, false);
  Material m{{1, 1, 1}, 1};
  Recorder recorder;
  EXPECT_EQ(KvKVAInterpreterWrite(kMaterial | KI_KVA_TAG_AS_REFERENCE, &recorder, 4, 9, &m), 0u);
  EXPECT_EQ(KvKVAInterpreterWrite(kMaterial | KI_KVA_TAG_AS_REFERENCE, &recorder, 4, 9, &m), 0u);
  EXPECT_EQ(KvKVAInterpreterWrite(kMaterial, &recorder, 4, 9, &m), 0u);
  ASSERT_EQ(recorder.events.size(), 5u);
  EXPECT_EQ(recorder.events[0].index, 2u);
  EXPECT_EQ(recorder.events[0].group, 4u);
  EXPECT_EQ(recorder.events[0].value, 9u);
  EXPECT_EQ(recorder.events[2].kind, Event::kReference);
  EXPECT_EQ(recorder.events[2].index, 2u);
  EXPECT_EQ(recorder.events[3].kind, Event::kStart);  // no reference bit: in full again
  EXPECT_EQ(recorder.events[3].index, 0u);

  EXPECT_EQ(KvKVAInterpreterWrite(kMaterial, nullptr, 0, 0, &m), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAInterpreterWrite(Tag(99), &recorder, 0, 0, &m), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAInterpreterObjWrite(nullptr, &recorder, 0, 0, &m), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAInterpreterObjWrite(KcTagManager::Find(kMaterial), &recorder, 0, 0, &m), 0u);
  EXPECT_EQ(KvKVAWriteStartElement(nullptr, kMaterial, nullptr), KI_STATUS_FAIL);
  // An interpreter without a write call-back cannot write.
  ASSERT_NE(KvKVAInterpreterDeclare(kItem, "Item", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(KvKVAInterpreterWrite(kItem, &recorder, 0, 0, &m), KI_STATUS_FAIL);
  EXPECT_EQ(recorder.GetElementId(), -1);
}

TEST_F(KvaObjectTest, KeptUnknownDataIsMergedAfterTheElementsOwnChildren) {
  NodeKind nodes(false);
  Declare(nodes, false);
  KcTagIntUnknown *extra = new (std::nothrow) KcTagIntUnknown(kExtra, "Unknown", 0);
  ASSERT_EQ(extra->DeclareAttribute(1, "UnknownArg-1", KI_TYPE_STRING, 1), 0u);
  ASSERT_EQ(KcTagManager::Instance()->AddInterpreter(extra), 0u);
  ASSERT_EQ(KcTagManager::Find(kNode)->DeclareAttribute(9, "UnknownArg-9", KI_TYPE_NAT32, 1), 0u);

  // Kept: attribute 9 and one "Extra" element with its own attribute.
  Node *node = MakeNode("n", 1, {}, nullptr);
  node->children.push_back(MakeNode("child", 2, {}, nullptr));
  node->kept = KcUnknownElement::Create();
  KcTagAttributes *attributes = new (std::nothrow) KcTagAttributes;
  KtData nine = kv_cell(KI_TYPE_NAT32);
  nine.value.n32 = 99;
  attributes->AddAttribute(9, &nine, 1);
  node->kept->SetAttributes(attributes);
  KcUnknownElement *sub = KcUnknownElement::Create();
  sub->SetTag(kExtra);
  KcTagAttributes *sub_attributes = new (std::nothrow) KcTagAttributes;
  char *note = static_cast<char *>(KiAllocate(sizeof "kept note"));
  std::memcpy(note, "kept note", sizeof "kept note");
  KtData note_cell = kv_cell(KI_TYPE_STRING);
  note_cell.value.str = note;
  sub_attributes->AddAttribute(1, &note_cell, 0);  // owned by the kept element
  sub->SetAttributes(sub_attributes);
  KtKVAChild *record = static_cast<KtKVAChild *>(KiAllocate(sizeof(KtKVAChild)));
  *record = KtKVAChild{kExtra, sub, 6, 0};
  ASSERT_EQ(node->kept->AddSubElem(record), 0u);

  const std::vector<Event> events = Write(kNode, node);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].tag, kNode);
  EXPECT_EQ(events[0].attributes.at(9), "n:99");  // merged with the node's own
  EXPECT_EQ(events[0].attributes.at(1), "s:n");
  EXPECT_EQ(events[1].attributes.at(1), "s:child");  // its own child first
  EXPECT_EQ(events[3].tag, kExtra);                  // then the kept element, whole
  EXPECT_EQ(events[3].group, 6u);
  EXPECT_EQ(events[3].attributes.at(1), "s:kept note");
  EXPECT_EQ(events[5].kind, Event::kEnd);
  EXPECT_EQ(events[5].tag, kNode);
  ASSERT_EQ(velum_test::DiagnosticLog::Numbered(1362).size(), 1u);
  EXPECT_EQ(node->kept->GetAttributes()->GetCount(), 1u);  // copied, not taken

  // The unknown interpreter writes a kept element on its own too, with its
  // own list rather than the one it is handed.
  Recorder direct;
  EXPECT_EQ(KvKVAInterpreterObjWrite(extra, &direct, 0, 0, sub), 0u);
  ASSERT_EQ(direct.events.size(), 2u);
  EXPECT_EQ(direct.events[0].attributes.at(1), "s:kept note");
  DeleteNode(node);
}

/* ---- The read stack ---- */

int g_destroyed = 0;

KtStatus CountedDestroy(_KtKVAObject *record) {
  ++g_destroyed;
  KiDeallocate(record->object);
  return 0;
}

// Returns a new block; fails after returning it when attribute 1 is set.
KtStatus ItemReadPop(KcTagStackElement *element, KtStatus) {
  const KtData *fail = KvKVAReadStackGetAttribute(element, 1, 1);
  KtStatus status = element->Return(KiAllocate(16));
  return fail && fail->value.n32 ? KI_STATUS_FAIL : status;
}

TEST_F(KvaObjectTest, AFailedChildDestroysWhatItHandedItsParentAndNothingElse) {
  g_destroyed = 0;
  KcTagIntUser *bag = KvKVAInterpreterDeclare(kBag, "Bag", 0, nullptr, nullptr, nullptr, CountedDestroy, nullptr,
                                              nullptr, nullptr);
  KcTagIntUser *item = KvKVAInterpreterDeclare(kItem, "Item", 0, nullptr, ItemReadPop, nullptr, CountedDestroy,
                                                nullptr, nullptr, nullptr);
  ASSERT_TRUE(bag && item);
  ASSERT_EQ(item->DeclareAttribute(1, "fail", KI_TYPE_NAT32), 0u);
  auto item_event = [](KtNat32 fail) {
    KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
    KtData cell = kv_cell(KI_TYPE_NAT32);
    cell.value.n32 = fail;
    list->AddAttribute(1, &cell, 1);
    return Event{Event::kStart, kItem, 0, 0, 0, {}, std::shared_ptr<KcTagAttributes>(list)};
  };
  const Event end{Event::kEnd, 0};
  {
    // bag { item, item(fails), item }
    Replay replay;
    replay.Run({Event{Event::kStart, kBag}, item_event(0), end, item_event(1), end});
    EXPECT_EQ(replay.failures, 1);
    EXPECT_EQ(g_destroyed, 1);  // only what the failing item returned
    ASSERT_NE(replay.Top(), nullptr);
    EXPECT_EQ(replay.Top()->GetChildrenCount(), 2u);
    EXPECT_EQ(replay.Top()->GetUnusedChildrenCount(), 1u);  // the first item lives on
    replay.Run({item_event(0), end, end});
    EXPECT_EQ(replay.failures, 1);
    // The bag reads nothing: its items end with it.
    EXPECT_EQ(g_destroyed, 3);
  }
  // A failing element at the top destroys its own result.
  g_destroyed = 0;
  {
    Replay replay;
    replay.Run({item_event(1), end});
    EXPECT_EQ(replay.failures, 1);
    EXPECT_EQ(replay.result.object, nullptr);
    EXPECT_EQ(g_destroyed, 1);
  }
}

TEST_F(KvaObjectTest, ChildRecordsResultsAndMarkers) {
  g_destroyed = 0;
  ASSERT_NE(KvKVAInterpreterDeclare(kCounted, "Counted", 0, nullptr, nullptr, nullptr, CountedDestroy, nullptr, nullptr,
                                    nullptr),
            nullptr);
  KcTagIntBase *counted = KcTagManager::Find(kCounted);

  // Without a parent, Return keeps the result in the element.
  KcTagStackElement *top = new (std::nothrow) KcTagStackElement;
  top->SetInterpreter(counted);
  void *block = KiAllocate(8);
  EXPECT_EQ(top->Return(block), 0u);
  EXPECT_EQ(top->GetResultTag(), kCounted);
  EXPECT_EQ(top->GetResultObject(), block);
  EXPECT_EQ(top->GetChildrenCount(), 0u);
  EXPECT_EQ(top->DestructResult(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(top->GetResultTag(), KI_KVA_TAG_NONE);

  // Children: a reference does not own its object; a consumed record owns
  // nothing; the others are destroyed with the element.
  top->SetFlag(KI_KVA_STACK_SKIP);
  KcTagStackElement *child = new (std::nothrow) KcTagStackElement(top);
  EXPECT_EQ(child->GetFlags(), KI_KVA_STACK_SKIP);  // copied from the parent
  child->SetInterpreter(counted);
  child->SetGroup(5);
  void *shared = KiAllocate(8);
  ASSERT_EQ(child->ReturnSpecial(shared, kCounted), 0u);
  ASSERT_NE(child->GetLastReturned(), nullptr);
  EXPECT_EQ(child->GetLastReturned()->group, 5u);
  EXPECT_EQ(top->AddChild(shared, kCounted, 0, 1), 0u);   // a reference to it
  EXPECT_EQ(top->AddChild(KiAllocate(8), kCounted, 0, 0), 0u);
  void *consumed = KiAllocate(8);
  EXPECT_EQ(top->AddChild(consumed, kCounted, 0, 0), 0u);
  static_cast<KtKVAChild *>(top->GetChildren()->item)->object = nullptr;  // the last one consumed
  static_cast<KtKVAChild *>(top->GetChildren()->item)->tag = KI_KVA_TAG_NONE;
  EXPECT_EQ(top->GetChildrenCount(), 4u);
  EXPECT_EQ(top->GetUnusedChildrenCount(), 3u);
  const KtKVAChild *reference = static_cast<KtKVAChild *>(top->GetChildren()->next->next->item);
  EXPECT_EQ(reference->flags, KI_KVA_CHILD_REFERENCE | KI_KVA_CHILD_SHARED);
  delete child;
  g_destroyed = 0;
  delete top;
  EXPECT_EQ(g_destroyed, 2);  // shared once, the plain one; not the reference, not the consumed one
  KiDeallocate(consumed);

  // Depths.
  KcTagStack stack;
  KcTagStackElement *a = new (std::nothrow) KcTagStackElement;
  KcTagStackElement *b = new (std::nothrow) KcTagStackElement;
  KcTagStackElement *c = new (std::nothrow) KcTagStackElement;
  stack.Push(a);
  stack.Push(b);
  stack.Push(c);
  EXPECT_EQ(stack.GetDepth(), 3u);
  EXPECT_EQ(c->GetDepth(), 2u);
  EXPECT_EQ(c->GetParent(), b);
  delete stack.Pop();
  delete stack.Pop();
  EXPECT_EQ(stack.GetDepth(), 1u);
  EXPECT_EQ(stack.Top(), a);
  EXPECT_EQ(stack.Top()->GetDepth(), 0u);
  EXPECT_FALSE(stack.IsEmpty());

  // The flat interface on null elements.
  EXPECT_EQ(KvKVAReadStackGetData(nullptr), nullptr);
  EXPECT_EQ(KvKVAReadStackSetData(nullptr, a), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvKVAReadStackSetFlag(nullptr, 1), KI_STATUS_FAIL);
  EXPECT_EQ(KvKVAReadStackGetAttribute(nullptr, 1, 1), nullptr);
  EXPECT_EQ(KvKVAReadStackSetData(a, &stack), 0u);
  EXPECT_EQ(KvKVAReadStackGetData(a), &stack);
  EXPECT_EQ(KvKVAReadStackSetFlag(a, KI_KVA_STACK_STOP), 0u);
  EXPECT_EQ(a->GetFlags(), KI_KVA_STACK_STOP);
}

TEST_F(KvaObjectTest, APendingKeyEntersTheNextChildInTheSourcesReferenceMap) {
  KcDataSource *source = KvKVACreateDataSourceMemory(0);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(KvKVAInterpreterDeclare(kCounted, "Counted", 0, nullptr, nullptr, nullptr, CountedDestroy, nullptr, nullptr,
                                    nullptr),
            nullptr);
  KcTagStackElement element(nullptr, source);
  int object = 0;
  const KtNat32 index_before = source->GetNextIndex();
  element.AddResultToPointerMap(7, 0, source);
  EXPECT_EQ(element.AddChild(&object, kCounted, 0, 0), 0u);
  uintptr_t found = 0;
  EXPECT_EQ(source->MapFind(0, 7, &found), 0u);
  EXPECT_EQ(found, reinterpret_cast<uintptr_t>(&object));
  EXPECT_EQ(source->GetNextIndex(), index_before + 1);
  EXPECT_EQ(static_cast<KtKVAChild *>(element.GetChildren()->item)->flags, KI_KVA_CHILD_SHARED);
  // The key is used once; a key of -1 marks the record without entering it.
  EXPECT_EQ(element.AddChild(&object, kCounted, 0, 0), 0u);
  EXPECT_EQ(static_cast<KtKVAChild *>(element.GetChildren()->item)->flags, 0u);
  element.AddResultToPointerMap(0xFFFFFFFF, 0, source);
  EXPECT_EQ(element.AddChild(&object, kCounted, 0, 0), 0u);
  EXPECT_EQ(static_cast<KtKVAChild *>(element.GetChildren()->item)->flags, KI_KVA_CHILD_SHARED);
  EXPECT_EQ(source->GetNextIndex(), index_before + 1);
  // The objects are not heap blocks: consume them before the element goes.
  for (_gref *n = element.GetChildren()->next;; n = n->next) {
    static_cast<KtKVAChild *>(n->item)->object = nullptr;
    if (n == element.GetChildren()) break;
  }
  KvKVADestroyDataSource(source);
}

TEST_F(KvaObjectTest, RootAndEncryptedDataReadPops) {
  g_destroyed = 0;
  ASSERT_NE(KvKVAInterpreterDeclare(kCounted, "Counted", 0, nullptr, nullptr, nullptr, CountedDestroy, nullptr, nullptr,
                                    nullptr),
            nullptr);
  KcTagStackElement collector;
  KcTagStackElement *root = new (std::nothrow) KcTagStackElement(&collector);
  root->SetInterpreter(KcTagManager::Find(KI_KVA_TAG_ROOT));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(root->AddChild(KiAllocate(4), kCounted, KtNat32(i), 0), 0u);
  EXPECT_EQ(root->GetInterpreter()->ReadPop(root, 0), 0u);
  EXPECT_EQ(root->GetChildrenCount(), 0u);  // handed over whole
  delete root;
  EXPECT_EQ(g_destroyed, 0);
  ASSERT_EQ(collector.GetChildrenCount(), 1u);
  KtKVAChild *record = static_cast<KtKVAChild *>(collector.GetChildren()->item);
  EXPECT_EQ(record->tag, KI_KVA_TAG_ROOT);
  KcRootElement *result = static_cast<KcRootElement *>(record->object);
  EXPECT_EQ(result->GetChildrenCount(), 3u);
  KtKVAChild *first = result->ExtractNextChild();
  EXPECT_EQ(first->group, 0u);
  _KtKVAObject object{first->tag, first->object};
  EXPECT_EQ(KiKVAObjectDestroy(&object), 0u);
  KiDeallocate(first);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(collector.DestructChildren(), 0u);  // the root element and the two left in it
  EXPECT_EQ(g_destroyed, 3);
  EXPECT_EQ(KcTagManager::Find(KI_KVA_TAG_ROOT)->Atomise(nullptr, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);

  // "EncryptedData" without its bytes reads as nothing.
  KcTagStackElement parent;
  KcTagStackElement nested(&parent);
  nested.SetInterpreter(KcTagManager::Find(KI_KVA_TAG_ENCRYPTED_DATA));
  nested.SetAttributes(new (std::nothrow) KcTagAttributes);
  EXPECT_EQ(nested.GetInterpreter()->ReadPop(&nested, 0), 0u);
  EXPECT_EQ(parent.GetChildrenCount(), 0u);
  EXPECT_EQ(nested.GetInterpreter()->ReadPop(&nested, KI_STATUS_FAIL), KI_STATUS_FAIL);
}

/* ---- Serializable classes ---- */

class Probe : public KcKVASerializable {
 public:
  KtStatus InitAttributes() noexcept override {
    return declare_ok ? AttributeDeclare(1, "label", KI_TYPE_STRING) : KI_STATUS_FAIL;
  }
  KtStatus ReadPush(void **data) noexcept override {
    *data = this;
    return 0;
  }
  KtStatus ReadPop(KtStatus, void *data, void **object) noexcept override {
    seen_data = data;
    visited.clear();
    for (void *child = FirstChild(); child; child = NextChild()) visited.push_back(child);
    if (FirstChild()) {
      used = CurrentChildGetObject();
      CurrentChildSetUsed();
    }
    *object = nullptr;
    return 0;
  }
  bool declare_ok = true;
  void *seen_data = nullptr;
  void *used = nullptr;  // the child taken over
  std::vector<void *> visited;
};

TEST_F(KvaObjectTest, SerializableDeclarationRules) {
  Probe late;
  EXPECT_EQ(late.AttributeDeclare(1, "x", KI_TYPE_NAT32), KI_STATUS_BAD_ARGUMENT);  // before Init: no interpreter
  struct Case {
    KtNat32 word;
    KtVersion version, expect;
  } cases[] = {
      {0xFF0001, 0x7000000, 0x7060300},
      {0xFF0002, 0x8000000, 0x8000000},
      {Tag(40), 0x7000000, 0x7000000},
  };
  for (const Case &c : cases) {
    Probe probe;
    ASSERT_EQ(probe.Init(c.word, "Probe", c.version), 0u);
    EXPECT_EQ(KcTagManager::Find(c.word)->GetVersion(), c.expect) << std::hex << c.word;
    EXPECT_EQ(probe.AttributeDeclare(2, "late", KI_TYPE_NAT32), KI_STATUS_BAD_ARGUMENT);  // after Init
  }
  // A declared tag is refused; the first declaration stays.
  Probe first, second;
  ASSERT_EQ(first.Init(Tag(41), "First", 0), 0u);
  EXPECT_EQ(second.Init(Tag(41), "Second", 0), KI_STATUS_FAIL);
  EXPECT_EQ(second.GetInterpreter(), nullptr);
  EXPECT_STREQ(KcTagManager::Find(Tag(41))->GetName(), "First");
  // A failing InitAttributes registers nothing.
  Probe failing;
  failing.declare_ok = false;
  EXPECT_EQ(failing.Init(Tag(42), "Failing", 0), KI_STATUS_FAIL);
  EXPECT_EQ(KcTagManager::Find(Tag(42)), nullptr);
  // An unknown serializable gets an unknown interpreter and declarations.
  Probe unknown;
  ASSERT_EQ(unknown.Init(Tag(43), "Odd", 0, 1), 0u);
  KcTagIntBase *odd = KcTagManager::Find(Tag(43));
  EXPECT_NE(dynamic_cast<KcTagIntUnknown *>(odd), nullptr);
  EXPECT_EQ(odd->GetAttribute(1)->IsUnknown(), 1u);
  EXPECT_EQ(odd->HasUnknownAttributes(), 1u);
}

TEST_F(KvaObjectTest, SerializableReadsChildrenAndOutlivedInterpretersFallBack) {
  g_destroyed = 0;
  ASSERT_NE(KvKVAInterpreterDeclare(kCounted, "Counted", 0, nullptr, nullptr, nullptr, CountedDestroy, nullptr, nullptr,
                                    nullptr),
            nullptr);
  KcTagIntBase *interpreter = nullptr;
  {
    Probe probe;
    ASSERT_EQ(probe.Init(Tag(50), "Probe", 0), 0u);
    interpreter = KcTagManager::Find(Tag(50));
    KcTagStackElement element;
    element.SetInterpreter(interpreter);
    EXPECT_EQ(interpreter->ReadPush(&element), 0u);
    EXPECT_EQ(element.GetUserData(), &probe);
    void *blocks[3] = {KiAllocate(4), KiAllocate(4), KiAllocate(4)};
    for (void *b : blocks) ASSERT_EQ(element.AddChild(b, kCounted, 0, 0), 0u);
    EXPECT_EQ(interpreter->ReadPop(&element, 0), 0u);
    EXPECT_EQ(probe.seen_data, &probe);
    EXPECT_EQ(probe.visited, (std::vector<void *>(blocks, blocks + 3)));
    EXPECT_EQ(probe.GetCurrentElement(), nullptr);  // no call under way
    // The first child was marked used: it outlives the element.
    g_destroyed = 0;
    element.DestructChildren();
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(probe.used, blocks[0]);
    KiDeallocate(blocks[0]);

    KcTagStackElement one;
    one.SetInterpreter(interpreter);
    ASSERT_EQ(one.AddChild(KiAllocate(4), kCounted, 0, 0), 0u);
    EXPECT_EQ(interpreter->ReadPop(&one, 0), 0u);
    EXPECT_EQ(probe.visited.size(), 1u);  // NextChild gave 0 at once
    KiDeallocate(probe.used);
  }
  // The serializable is gone; its interpreter stays with the defaults.
  ASSERT_EQ(KcTagManager::Find(Tag(50)), interpreter);
  KcTagStackElement element;
  element.SetInterpreter(interpreter);
  EXPECT_EQ(interpreter->ReadPush(&element), 0u);
  EXPECT_EQ(element.GetUserData(), nullptr);
  Recorder recorder;
  EXPECT_EQ(interpreter->Write(Tag(50), &recorder, &element, 0, 0), KI_STATUS_FAIL);
  _KtKVAObject record{Tag(50), KiAllocate(32)};
  EXPECT_EQ(interpreter->Destroy(&record), 0u);  // KiDeallocate: a leak report otherwise
  // And a serializable that outlives the manager does not touch it.
  Probe survivor;
  ASSERT_EQ(survivor.Init(Tag(51), "Survivor", 0), 0u);
  KcTagManager::Terminate();
}

}  // namespace
