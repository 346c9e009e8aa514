// Shared by the archive-object tests: attribute lists as text, an event
// recorder standing in for a writer, a replay reader that turns its events
// back into objects through the read stack, and a module of scenes (nodes
// of a serializable class, shared materials) with its fixture. Test-only;
// included by the test files of the archive module.
#ifndef VELUM_TEST_KVA_OBJECT_EVENTS_H
#define VELUM_TEST_KVA_OBJECT_EVENTS_H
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

namespace kva_object_test {

// Turns objects into a list of events and events back into objects, so that a test can compare,
// edit or replay what an archive would hold. Writing runs the registered call-backs against
// Recorder, which stores each start, end and reference with a private copy of its attributes.
// Replay then pushes and pops one stack element per start and end, calls the read call-backs, and
// leaves the outermost object in its result. Both sides share the reference index: the writer
// numbers an object at its first appearance, and later references name that number. The fixture
// must have declared the elements before either direction runs.
constexpr KtNat32 kModule = 201;
// The module number fills the upper 16 bits and n the lower 16, so Tag(1) is 0xC90001. An n of
// 0x10000 or more would run into the module number.
constexpr KtNat32 Tag(KtNat32 n) { return (kModule << 16) | n; }
constexpr KtNat32 kScene = Tag(1), kNode = Tag(2), kMaterial = Tag(3), kExtra = Tag(4), kBag = Tag(5),
                  kItem = Tag(6), kCounted = Tag(7);

/* ---- Attribute lists as text, and deep copies of them ---- */

inline std::string Describe(const KtData &d) {
  // The longest text built here is three %g floats with their prefix and commas, about 40
  // characters, so 64 are enough. As %g keeps six significant digits, floats that differ only
  // beyond them give the same text.
  char text[64];
  switch (d.type) {
    case KI_TYPE_STRING: return std::string("s:") + (d.value.str ? d.value.str : "<null>");
    case KI_TYPE_NAT32: std::snprintf(text, sizeof text, "n:%u", d.value.n32); return text;
    case KI_TYPE_FLOAT: std::snprintf(text, sizeof text, "f:%g", d.value.f32); return text;
    case KI_TYPE_COLOUR:
      std::snprintf(text, sizeof text, "c:%g,%g,%g", d.value.f[0], d.value.f[1], d.value.f[2]);
      return text;
    // A comma follows each entry, the last one included: {1, 2, 3} gives "a:1,2,3," and an empty
    // array just "a:", without its data pointer being read.
    case KI_TYPE_NAT32_ARRAY: {
      std::string s = "a:";
      for (KtNat32 i = 0; i < d.value.array.count; ++i)
        s += std::to_string(static_cast<const KtNat32 *>(d.value.array.data)[i]) + ",";
      return s;
    }
    default: std::snprintf(text, sizeof text, "type %u", d.type); return text;
  }
}

// Keyed by id, so two lists with the same attributes in another order compare equal, and of two
// entries with one id the later one stays. The list itself holds the position of the walk, since
// GetNext takes no argument: do not start a second walk of the same list inside this one. A null
// list gives an empty map.
inline std::map<KtNat32, std::string> Describe(KcTagAttributes *list) {
  std::map<KtNat32, std::string> out;
  if (list)
    for (KcElement *e = list->GetFirst(); e; e = list->GetNext())
      out[e->GetId()] = Describe(*static_cast<KcTagAttrValue *>(e)->GetData());
  return out;
}

// A list whose values all own copies of their payloads.
inline KcTagAttributes *DeepCopy(KcTagAttributes *list) {
  KcTagAttributes *copy = new (std::nothrow) KcTagAttributes;
  // A null list yields an empty list rather than null, so the result can be handed straight to an
  // element.
  if (!list) return copy;
  for (KcElement *e = list->GetFirst(); e; e = list->GetNext()) {
    KcTagAttrValue *v = static_cast<KcTagAttrValue *>(e);
    KcTagAttrValue claim(v->GetId(), v->GetData(), 1);  // claims the payload only to copy it
    KcTagAttrValue *own = new (std::nothrow) KcTagAttrValue(claim);
    // Ownership was claimed only so that the copy constructor would duplicate the payload. Were it
    // still set when claim goes out of scope, at the end of each turn, the payload that belongs to
    // list would be released.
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

  // Leaves out list: each recording makes its own deep copy, so comparing the pointers would make
  // two identical recordings differ. The attributes are compared through their text instead.
  bool operator==(const Event &o) const {
    return kind == o.kind && tag == o.tag && group == o.group && value == o.value && index == o.index &&
           attributes == o.attributes;
  }
};

// Used when a test or an assertion prints an event. The tag is in hex without a prefix: a start of
// a scene named courtyard, in group 0 and without an index, reads "start c90001 g0 #0
// 1=s:courtyard".
inline std::ostream &operator<<(std::ostream &os, const Event &e) {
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
    // The base class keeps its own count of open elements. Start and end must both be passed on to
    // it, or GetElementId would not be back at -1 when the fixture's Write checks it.
    KcWriter::SAX2StartElement(word, attributes);
    // Text and deep copy are both made now because the attribute values may be lent for the length
    // of the call only, as AddString does with a string's bytes. pending_ holds the index given by
    // WriteReference just before, or 0 for an element not written as a reference.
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
    // Identity is the object's address, so the objects must stay alive and in place while one
    // recorder is in use.
    auto found = written_.find(object);
    if (found != written_.end()) {
      events.push_back(Event{Event::kReference, word & KI_KVA_TAG_MASK, GetSystemAttributes().group, 0, found->second});
      return 0;
    }
    // On first sight the number is parked in pending_ for the start event that follows, and the
    // warning tells the caller that the element must still be written in full. The first two
    // materials thus start with 2 and 3, and a second request for the first one records a
    // reference with index 2.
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
  // Elements still open when the events stop short are ended first, as they were built on source_.
  // The object in result is not destroyed here: it belongs to the caller.
  ~Replay() {
    while (!stack_.IsEmpty()) End();
    KvKVADestroyDataSource(source_);
  }

  KcTagStackElement *Top() const { return stack_.Top(); }
  // The returned status gathers what the ReadPush calls gave and nothing else. A failing ReadPop
  // shows up in failures, so a test has to look at both.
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
    // The parent is the current top, so this has to come before the Push below, after which the
    // top is the new element itself.
    KcTagStackElement *element = new (std::nothrow) KcTagStackElement(stack_.Top(), source_);
    ASSERT_NE(element, nullptr);
    element->SetInterpreter(interpreter);
    // A copy of its own, because the read call-backs may take payloads out of the element and free
    // them. The recorded events stay whole and can be replayed again.
    element->SetAttributes(DeepCopy(e.list.get()));
    element->SetGroup(e.group);
    stack_.Push(element);
    if (!dynamic_cast<KcTagIntUnknown *>(interpreter)) status_ |= interpreter->ReadPush(element);
  }

  void Reference(const Event &e) {
    uintptr_t object = 0;
    // The index is in the source's map only once the object written in full under that number has
    // been replayed, so a reference placed before its object fails here.
    ASSERT_EQ(source_->MapFind(0, e.index, &object), 0u) << e;
    KcTagIntBase *interpreter = KcTagManager::Find(e.tag);
    _KtKVAObject record{e.tag, reinterpret_cast<void *>(object)};
    ASSERT_EQ(stack_.Top()->AddChild(interpreter->RefGenerator(&record), e.tag, e.group, 1), 0u);
  }

  // Moves the element's unconsumed children into kept.
  static void KeepChildren(KcTagStackElement *element, KcUnknownElement *kept) {
    _gref *list = element->GetChildren();
    if (!list) return;
    // GetChildren gives the last link of a ring, whose next is the first. Stepping before looking
    // visits A, B, C when the list points at C, and a single link, which is its own next, exactly
    // once.
    _gref *node = list;
    do {
      node = node->next;
      KtKVAChild *child = static_cast<KtKVAChild *>(node->item);
      // A record without an object has already been consumed by the read call-back.
      if (!child->object) continue;
      KtKVAChild *moved = static_cast<KtKVAChild *>(KiAllocate(sizeof(KtKVAChild)));
      *moved = *child;
      ASSERT_EQ(kept->AddSubElem(moved), 0u);
      // The object now belongs to kept. Clearing the old record keeps DestructChildren in Finish
      // from destroying it a second time.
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
      // The sub-status carries the failures of the children, and the call-backs in this module
      // return a failed status at once without building anything. One bad material in a scene
      // therefore counts twice in failures, once for itself and once for the scene.
      KtStatus status = interpreter->ReadPop(element, element->GetSubStatus());
      if (parent) parent->AddSubStatus(status);
      if (KI_FAILED(status)) {
        failures++;
        // An object already returned sits with the parent if there is one and in the element's own
        // result otherwise, so it has to be destroyed in the matching place.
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
      // The kept element becomes an ordinary child of the parent, which will find it unconsumed
      // and keep it in turn.
      element->Return(kept);
    } else if (interpreter->HasUnknownAttributes() || element->GetUnusedChildrenCount()) {
      // The element is known but left something over: an undeclared attribute, or a child that its
      // read call-back did not take. These are gathered and offered to the object just built.
      KcUnknownElement *kept = KcUnknownElement::Create();
      kept->SetTag(element->GetTag());
      KcTagAttributes *attributes = new (std::nothrow) KcTagAttributes;
      attributes->MoveUnknown(interpreter, element->GetAttributes(), 3);
      kept->SetAttributes(attributes);
      KeepChildren(element, kept);
      // Return passes the object on to the parent when there is one, so it is found through the
      // last returned record. The outermost element still holds its own result.
      _KtKVAObject owner = parent && element->GetLastReturned()
                               ? _KtKVAObject{element->GetLastReturned()->tag, element->GetLastReturned()->object}
                               : _KtKVAObject{element->GetResultTag(), element->GetResultObject()};
      void *data = kept;
      // Zero from HandleUnknown means the object has taken kept over. Any other answer, or the
      // lack of an object to ask, leaves it here to be released.
      if (!owner.object || interpreter->HandleUnknown(&owner, KI_KVA_UNKNOWN_READ, &data) != 0) kept->DecRef();
    }
    Finish(element);
  }

  void Finish(KcTagStackElement *element) {
    // Destroys the children nobody took. Call-backs must therefore clear or mark the records they
    // consume, or their objects would be left pointing at freed memory.
    element->DestructChildren();
    stack_.Pop();
    if (stack_.IsEmpty()) {
      // Only the outermost element gives up its result here; the others returned theirs to a
      // parent. The element is read after the Pop, so its deletion has to stay last.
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

// Owns its children and kept, but has no destructor to release them: free a node with DeleteNode,
// not with a plain delete. The material is only borrowed.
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

inline void DeleteNode(Node *node) {
  for (Node *child : node->children) DeleteNode(child);
  if (node->kept) KvKVADestroyUnknownData(node->kept);
  delete node;
}

inline void DeleteScene(Scene *scene) {
  for (Node *node : scene->nodes) DeleteNode(node);
  for (Material *m : scene->materials) delete m;
  delete scene;
}

// Lends text's bytes to the list: text must outlive it.
inline KtStatus AddString(KcTagAttributes *list, KtNat32 id, const std::string &text) {
  KtData c = kv_cell(KI_TYPE_STRING);
  c.value.str = text.c_str();
  return list->AddAttribute(id, &c, 1);
}

inline std::string TakeString(KtData *cell) {
  // A missing attribute and a null string both become the empty string, with nothing to free.
  if (!cell || !cell->value.str) return "";
  std::string s = cell->value.str;
  KiDeallocate(const_cast<char *>(cell->value.str));  // taken: ours to free
  return s;
}

// Each child record of element in list order.
template <class F>
inline void ForEachChild(KcTagStackElement *element, F f) {
  // The same ring as in KeepChildren, first child first. The link is read again after f returns,
  // so f may clear a record but must not remove its link.
  _gref *list = element->GetChildren();
  if (!list) return;
  _gref *node = list;
  do {
    node = node->next;
    f(static_cast<KtKVAChild *>(node->item));
  } while (node != list);
}

// Materials: call-backs, written as references after their first time.
inline KtStatus MaterialWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const Material *m = static_cast<const Material *>(object);
  KtData colour = kv_cell(KI_TYPE_COLOUR);
  std::memcpy(colour.value.f, m->colour, sizeof m->colour);
  KtData shine = kv_cell(KI_TYPE_FLOAT);
  shine.value.f32 = m->shine;
  KtStatus status = attributes->AddAttribute(1, &colour, 1) | attributes->AddAttribute(2, &shine, 1);
  // The call-backs only open their element; the end is recorded after they return. What a
  // call-back writes after this call thus nests inside the element.
  return status | KvKVAWriteStartElement(writer, kMaterial, attributes);
}

inline KtStatus MaterialReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  const KtData *colour = KvKVAReadStackGetAttribute(element, 1, 1);
  const KtData *shine = KvKVAReadStackGetAttribute(element, 2, 1);
  // Both attributes are required. Failing before the allocation leaves nothing to clean up.
  if (!colour || !shine) return KI_STATUS_FAIL;
  Material *m = new Material;
  std::memcpy(m->colour, colour->value.f, sizeof m->colour);
  m->shine = shine->value.f32;
  return element->Return(m);
}

inline KtStatus MaterialDestroy(_KtKVAObject *record) {
  delete static_cast<Material *>(record->object);
  return 0;
}

// Scenes: call-backs; the materials first, then the nodes.
inline KtStatus SceneWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const Scene *scene = static_cast<const Scene *>(object);
  KtStatus status = AddString(attributes, 1, scene->name);
  status |= KvKVAWriteStartElement(writer, kScene, attributes);
  // Writing the materials before the nodes gives each its full element directly under the scene,
  // so the nodes that use it need only a reference, which NodeKind::ReadPop expects.
  for (Material *m : scene->materials) status |= KvKVAInterpreterWrite(kMaterial | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, m);
  for (Node *n : scene->nodes) status |= KvKVAInterpreterWrite(kNode, writer, 1, 0, n);
  return status;
}

inline KtStatus SceneReadPop(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  Scene *scene = new Scene;
  // The last argument is 0 here, where MaterialReadPop passes 1: the string is taken out of the
  // element so that TakeString may free it, while a material merely reads its cells.
  scene->name = TakeString(KvKVAReadStackGetAttribute(element, 1, 0));
  ForEachChild(element, [&](KtKVAChild *child) {
    // Only a material written in full joins the scene. A reference names one that is already
    // owned, and listing it twice would make DeleteScene delete it twice.
    if (child->tag == kMaterial && !(child->flags & KI_KVA_CHILD_REFERENCE)) {
      scene->materials.push_back(static_cast<Material *>(child->object));
    } else if (child->tag == kNode) {
      scene->nodes.push_back(static_cast<Node *>(child->object));
    } else {
      // Left unconsumed on purpose: the reader then offers it as unknown data or destroys it.
      return;
    }
    child->tag = KI_KVA_TAG_NONE;  // consumed
    child->object = nullptr;
  });
  return element->Return(scene);
}

inline KtStatus SceneDestroy(_KtKVAObject *record) {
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
    // Without this declaration the attribute counts as unknown on reading, which is how the
    // plainer program comes to keep it in kept.
    if (rich_) status |= AttributeDeclare(4, "secret", KI_TYPE_NAT32);
    return status;
  }
  KtStatus Atomise(void *object) noexcept override {
    Node *node = static_cast<Node *>(object);
    KtData data = kv_cell(KI_TYPE_NAT32_ARRAY);
    // The array is lent straight from the vector, which must not change until the element is
    // written.
    data.value.array.count = static_cast<KtNat32>(node->data.size());
    data.value.array.data = node->data.data();
    KtStatus status = AttributeAdd(0, &data, 1) | AttributeAdd(2, node->weight);
    status |= AddString(GetCurrentAttributes(), 1, node->label);
    if (rich_) status |= AttributeAdd(4, node->secret);
    // Each child node comes back into this same method on this same NodeKind, so nothing about the
    // current node may be stored in a member.
    for (Node *child : node->children) status |= WriteChildElement(kNode, child);
    if (node->material) status |= WriteChildElement(kMaterial | KI_KVA_TAG_AS_REFERENCE, node->material);
    // ExtraWrite casts the pointer back to std::string, so it must be the address of the string
    // itself and not of its characters. An empty note writes no element.
    if (rich_ && !node->note.empty()) status |= WriteChildElement(kExtra, &node->note);
    if (rich_ && !node->note2.empty()) status |= WriteChildElement(kExtra, &node->note2);
    return status;
  }
  KtStatus ReadPop(KtStatus status, void *, void **object) noexcept override {
    if (KI_FAILED(status)) return status;
    Node *node = new Node;
    // In AttributeGet a 1 takes the value over, as TakeString needs; the two calls below pass 0
    // and only read, so their payloads stay with the element.
    node->label = TakeString(AttributeGet(1, 1));
    if (KtData *weight = AttributeGet(2, 0)) node->weight = weight->value.f32;
    if (KtData *data = AttributeGet(0, 0)) {
      const KtNat32 *words = static_cast<const KtNat32 *>(data->value.array.data);
      node->data.assign(words, words + data->value.array.count);
    }
    // A null object alone does not end the walk, since the record may still carry a tag. It stops
    // when both are absent.
    for (void *child = FirstChild(); CurrentChildGetTag() || child; child = NextChild()) {
      if (CurrentChildGetTag() == kNode) {
        node->children.push_back(static_cast<Node *>(child));
        CurrentChildSetUsed();
      } else if (CurrentChildGetTag() == kMaterial) {
        EXPECT_TRUE(CurrentChildIsReference());
        node->material = static_cast<Material *>(child);
        // References are marked too, or they would count as unused children and end up in an
        // unknown element. An Extra child is left unmarked for just that purpose.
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
    // On writing, 1 means there is nothing to add, and otherwise the node lends its element and
    // goes on owning it. On reading, the node becomes the owner and has to release an earlier
    // element before replacing it.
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
inline KtStatus ExtraWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  return AddString(attributes, 1, *static_cast<std::string *>(object)) | KvKVAWriteStartElement(writer, kExtra, attributes);
}

class KvaObjectTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    velum_test::DiagnosticLog::Install();
  }
  void TearDown() override {
    // Drops the declared elements while the engine is still up, so that the next test can declare
    // the same tags again.
    KcTagManager::Terminate();
    velum_test::EngineTest::TearDown();
  }

  // Declares the module's elements; the rich program also knows "Extra"
  // and the nodes' "secret".
  void Declare(NodeKind &nodes, bool rich) {
    KcTagIntUser *scene = KvKVAInterpreterDeclare(kScene, "Scene", 0x8000000, nullptr, SceneReadPop, SceneWrite,
                                                  SceneDestroy, nullptr, nullptr, nullptr);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with the elements declared so far.
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->DeclareAttribute(1, "name", KI_TYPE_STRING), 0u);
    ASSERT_EQ(scene->AddChild(kNode) | scene->AddChild(kMaterial), 0u);
    KcTagIntUser *material = KvKVAInterpreterDeclare(kMaterial, "Material", 0x8000000, nullptr, MaterialReadPop,
                                                     MaterialWrite, MaterialDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->DeclareAttribute(1, "colour", KI_TYPE_COLOUR) | material->DeclareAttribute(2, "shine", KI_TYPE_FLOAT), 0u);
    ASSERT_EQ(nodes.Init(kNode, "Node", 0x8000000), 0u);
    // The plainer program leaves kExtra undeclared, so that its notes are read as unknown elements
    // and kept.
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
    // Five nodes cover an empty array, a node without a material and materials shared across
    // depths. Written from the scene down this makes 20 events: eight starts and eight ends for
    // the scene, two materials and five nodes, and four references, with index 2 for root and leaf
    // and 3 for left and lamp.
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
    // The sizes must agree before the loop below indexes both lists. The ASSERT ends the
    // comparison of this node alone; its siblings are still compared.
    ASSERT_EQ(a->children.size(), b->children.size());
    ASSERT_EQ(a->material == nullptr, b->material == nullptr);
    if (a->material) {
      // The same material of the scene: shared, not copied.
      size_t ia = 0, ib = 0;
      while (sa->materials[ia] != a->material) ++ia;
      while (ib < sb->materials.size() && sb->materials[ib] != b->material) ++ib;
      // The first search has no bound, so a's material must be one of sa's. The second stops at
      // the end of the list: with two materials, a node pointing at a copy gives 2 against 0 or 1
      // and fails.
      EXPECT_EQ(ia, ib);
    }
    for (size_t i = 0; i < a->children.size(); ++i) ExpectSameNode(a->children[i], b->children[i], sa, sb);
  }

  static void ExpectSameScene(const Scene *a, const Scene *b) {
    EXPECT_EQ(a->name, b->name);
    ASSERT_EQ(a->materials.size(), b->materials.size());
    for (size_t i = 0; i < a->materials.size(); ++i) {
      // Compares the bytes, so the floats have to come back bit for bit.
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
    // The events outlive the recorder because each shares ownership of its attribute copy.
    return recorder.events;
  }
};

// Destroys blocks that the read-stack and serializable cases return, counting them.
inline int g_destroyed = 0;

inline KtStatus CountedDestroy(_KtKVAObject *record) {
  // Nothing here sets the count back to zero, so a test should reset it or compare against its
  // earlier value. The object must be a block from KiAllocate.
  ++g_destroyed;
  KiDeallocate(record->object);
  return 0;
}

}  // namespace kva_object_test

#endif
