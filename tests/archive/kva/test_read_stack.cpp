// The read stack as the object reader drives it: a failing child destroys
// exactly what it handed its parent, child records, results and markers, a
// pending key entering the next child in the source's reference map,
// the reserved root and encrypted-data elements, and an end that names
// another element than the one open.
#include <gtest/gtest.h>

#include "archive/kva/object_events.h"
#include "ki/kva_object_io.h"
#include "support/allocation_failure.h"

namespace {

using namespace kva_object_test;

/* ---- The read stack ---- */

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

// A child that cannot be recorded, or whose object cannot be entered in the
// reference map, is not kept: its object stays with the caller (every
// read-pop destroys what a failed Return did not take), so nothing of it
// remains for the parent to destroy a second time.
TEST_F(KvaObjectTest, AChildThatCannotBeRecordedLeavesItsObjectWithTheCaller) {
  ASSERT_NE(KvKVAInterpreterDeclare(kCounted, "Counted", 0, nullptr, nullptr, nullptr, CountedDestroy, nullptr, nullptr,
                                    nullptr),
            nullptr);
  int object = 0;
  EXPECT_GT(velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KcDataSource *source = KvKVACreateDataSourceMemory(0);
    ASSERT_NE(source, nullptr);
    {
      KcTagStackElement element(nullptr, source);
      element.AddResultToPointerMap(7, 0, source);
      run.Armed([&] { return element.AddChild(&object, kCounted, 0, 0); });
      const bool kept = !KI_FAILED(run.status());
      uintptr_t found = 0;
      EXPECT_EQ(element.GetChildrenCount(), kept ? 1u : 0u);
      EXPECT_EQ(source->MapFind(0, 7, &found) == 0 && found, kept);
      if (kept) static_cast<KtKVAChild *>(element.GetChildren()->item)->object = nullptr;  // not a heap block
    }
    KvKVADestroyDataSource(source);
  }), 0u);
}

// Its start keeps a block on the element; its end frees it, counting.
KtStatus HeldPush(KcTagStackElement *element) { return KvKVAReadStackSetData(element, KiAllocate(16)); }
KtStatus HeldPop(KcTagStackElement *element, KtStatus status) {
  KiDeallocate(KvKVAReadStackGetData(element));
  ++g_destroyed;
  return status;
}

// An end that names another element than the one open (a damaged archive)
// fails the element, and its call-back still frees what its start made
// (the leak checker watches).
TEST_F(KvaObjectTest, AnUnbalancedEndFailsTheElementAndStillEndsIt) {
  g_destroyed = 0;
  KcTagIntUser *held = KvKVAInterpreterDeclare(kBag, "Bag", 0, HeldPush, HeldPop, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
  ASSERT_NE(held, nullptr);
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_BINARY);
  ASSERT_NE(source, nullptr);
  {
    KcObjectReader reader;
    ASSERT_EQ(reader.Open(source), 0u);
    KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(reader.SAX2StartElement(kBag, list), 0u);  // the reader takes the list
    EXPECT_TRUE(KI_FAILED(reader.SAX2EndElement(kItem & KI_KVA_TAG_MASK)));
    EXPECT_EQ(g_destroyed, 1);
    reader.Close();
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

}  // namespace
