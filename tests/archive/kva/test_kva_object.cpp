// Archive objects and the generic element write, driven the way the
// archive's writers and object reader drive them (through the recorder and
// replay reader of object_events.h): a scene of nodes and shared materials
// survives the trip, unknown elements and attributes of a richer program
// are kept and written back unchanged, null objects become null elements,
// and objects written twice are references only where the tag word allows.
#include <gtest/gtest.h>

#include "archive/kva/object_events.h"
#include "support/kept_elements.h"

namespace {

using namespace kva_object_test;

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
  KcUnknownElement *sub = velum_test::KeptElementWithText(kExtra, 1, "kept note");
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(velum_test::AddKeptChild(node->kept, sub, 6), 0u);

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

}  // namespace
