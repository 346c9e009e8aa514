// Serializable classes: their declaration rules, and reading children
// through them, with interpreters that outlive their class falling back.
#include <gtest/gtest.h>

#include "archive/kva/object_events.h"

namespace {

using namespace kva_object_test;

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
      {KI_ID(0xFF, 1), 0x7000000, 0x7060300},
      {KI_ID(0xFF, 2), 0x8000000, 0x8000000},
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
