// The incremental re-shader's frame and objects through the public calls:
// the entry's answers, the controls and call-backs, the executes with the
// worker count, the objects' controls, current object, memory and the
// refusal of null, destroyed and foreign objects, from the host and from
// bytecode; layer states and sets; progress and interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/iir.h"
#include "ki/incremental_ids.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/data.h"
#include "render/iir/deep/sample.h"
#include "render/iir/iir_private.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::FakeMachine;

// The three engine modules go in first and the module under test last, through its own entry
// function. An ASSERT returns from this void method at once, so KiEntryIIR is not installed when
// the modules before it failed.
class IIRTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_SHADERDB, KI_MODULE_SHADING}), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryIIR), 0u);
  }
};

class IIRBytecode : public velum_test::WithFakeMachine<IIRTest> {};

// Calls the entry function directly instead of going through the module system. The cell starts
// zeroed, so a query that leaves it alone cannot return stale data. EXPECT is used because ASSERT
// needs a void function; a failed query is recorded and the cell still comes back.
KtData Entry(KtNat32 query) {
  KtData d{};
  EXPECT_EQ(KiEntryIIR(query, &d), 0u);
  return d;
}

// The worker count as the multi-thread module's control reports it. The execute test reads it
// after each call to see that the count was put back.
KtInt32 Workers() {
  KtData d{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_MULTI_THREAD_THREADS, &d), 0u);
  return d.value.i32;
}

TEST_F(IIRTest, EntryAnswersTheModuleQueries) {
  EXPECT_EQ(Entry(3).type, KI_TYPE_INT32);
  EXPECT_EQ(Entry(3).value.n32, 4u);
  EXPECT_EQ(Entry(4).value.n32, 114u);
  EXPECT_STREQ(Entry(6).value.str, "kiiir");
  EXPECT_EQ(Entry(13).value.n32, 0x8038301u);
  EXPECT_STREQ(Entry(14).value.str, "qemb");
  EXPECT_EQ(Entry(15).value.n32, 0x4F26DBEDu);
  EXPECT_EQ(Entry(16).type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(Entry(16).value.n32, 1u);
  // Query 7 is answered with status 0, which Entry checks, but with a NULL cell.
  EXPECT_EQ(Entry(7).type, KI_TYPE_NULL);
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_INCREMENTAL, 1), "IIR - regeneration");
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_INCREMENTAL, 2), "IIR - cache rendering");
  using Names = const char *(*)(KtNat32);
  // Query 20 hands out the function that names the phases. It is called directly at both edges of
  // the named phases 1 and 2: phases 0 and 3 must answer null.
  const auto names = reinterpret_cast<Names>(Entry(20).value.func);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names(3), nullptr);
  EXPECT_EQ(names(0), nullptr);
}

TEST_F(IIRTest, ControlsHaveTheirDefaultsTypesAndStoreTheValueWord) {
  struct Row {
    KtNat32 id, type, word;
  };
  // One word is enough to compare these types through the value union. The float and pointer
  // controls are checked apart, one because it needs a floating comparison, the other because a
  // pointer can be wider than n32.
  for (const Row r : {Row{0x720001u, KI_TYPE_NAT32, 1}, Row{0x720002u, KI_TYPE_NAT32, 5},
                      Row{0x720003u, KI_TYPE_NAT32, 1}, Row{0x720004u, KI_TYPE_NAT32, 20},
                      Row{0x720005u, KI_TYPE_ENUM, 1}, Row{0x720006u, KI_TYPE_ENUM, 0},
                      Row{0x720064u, KI_TYPE_BITFIELD, 0}}) {
    KtData d{};
    ASSERT_EQ(KiControlGet(r.id, &d), 0u) << std::hex << r.id;
    EXPECT_EQ(d.type, r.type) << std::hex << r.id;
    EXPECT_EQ(d.value.n32, r.word) << std::hex << r.id;
  }
  KtData d{};
  ASSERT_EQ(KiControlGet(0x720008u, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_FLOAT);
  EXPECT_FLOAT_EQ(d.value.f32, 0.05f);
  ASSERT_EQ(KiControlGet(0x720007u, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_POINTER);
  EXPECT_EQ(d.value.ptr, nullptr);
  // Queries 1 and 2 give the module's own set and get functions. Calling them directly goes past
  // KiControlSet, so the results below are the module's own handling of types and ids.
  const auto set = reinterpret_cast<KtControlFunc>(Entry(1).value.func);
  const auto get = reinterpret_cast<KtControlFunc>(Entry(2).value.func);
  // The module's own set stores a NAT32 word into the float control as it
  // is; it reads back as FLOAT.
  KtData n = kv_cell_nat32(0x3F800000u);
  ASSERT_EQ(set(0x720008u, &n), 0u);
  ASSERT_EQ(KiControlGet(0x720008u, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_FLOAT);
  // 0x3F800000 is the IEEE 754 bit pattern of 1.0f, so exact equality holds only if the word was
  // stored unchanged. Converting the number to float would give 1065353216 instead.
  EXPECT_EQ(d.value.f32, 1.0f);
  // A number is never taken as the edited material's address.
  KtData forged = kv_cell_nat32(0x1234u);
  EXPECT_NE(set(0x720007u, &forged), 0u);
  ASSERT_EQ(KiControlGet(0x720007u, &d), 0u);
  EXPECT_EQ(d.value.ptr, nullptr);
  // The cell passed here was accepted for 0x720008, so it is the id that is refused. Both ids
  // tried lie just past ids that exist: 0x720008 and 0x720064.
  EXPECT_EQ(set(0x720009u, &n), 0x20000012u);
  EXPECT_EQ(get(0x720065u, &d), 0x20000012u);
}

TEST_F(IIRTest, CallBacksAnswerTheTableAndOnlyTheTwoSlotsAreSettable) {
  struct Row {
    KtNat32 id;
    void *function;
  };
  // Two ids, 0x720006 and 0x720400, answer with the same function. 0x720001 holds the default of a
  // settable slot, and the other settable slot, 0x72000E, is checked below only for being non-null
  // because its default has no name here.
  for (const Row r : {Row{0x720002u, reinterpret_cast<void *>(&KiIIRObjectCreate)},
                      Row{0x720003u, reinterpret_cast<void *>(&KiIIRObjectDestroy)},
                      Row{0x720004u, reinterpret_cast<void *>(&KiIIRObjectSetControl)},
                      Row{0x720005u, reinterpret_cast<void *>(&KiIIRObjectGetControl)},
                      Row{0x720006u, reinterpret_cast<void *>(&KiPrimitiveSetIIRObject)},
                      Row{0x720007u, reinterpret_cast<void *>(&KiIIRObjectSet)},
                      Row{0x720008u, reinterpret_cast<void *>(&KiIIRObjectGet)},
                      Row{0x720009u, reinterpret_cast<void *>(&KiIIRObjectDiskCache)},
                      Row{0x72000Au, reinterpret_cast<void *>(&KiIIRObjectQuery)},
                      Row{0x72000Bu, reinterpret_cast<void *>(&KiIIRObjectRegenerate)},
                      Row{0x72000Cu, reinterpret_cast<void *>(&KiIIRObjectSave)},
                      Row{0x72000Du, reinterpret_cast<void *>(&KiIIRObjectLoad)},
                      Row{0x720400u, reinterpret_cast<void *>(&KiPrimitiveSetIIRObject)},
                      Row{0x720001u, reinterpret_cast<void *>(&kv_ir_standard_priority_fun)}})
    EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  EXPECT_NE(KiCallBackGet(0x72000Eu), nullptr);
  // Null is refused and the standard function stays.
  EXPECT_EQ(KiCallBackSet(0x720001u, nullptr), 0x12u);
  EXPECT_EQ(KiCallBackGet(0x720001u), reinterpret_cast<void *>(&kv_ir_standard_priority_fun));
  // A slot that holds a public function cannot be replaced, even by another valid function. The
  // lookup afterwards shows that the refused set left the table as it was.
  EXPECT_EQ(KiCallBackSet(0x720002u, reinterpret_cast<void *>(&KiIIRObjectGet)), 0x12u);
  EXPECT_EQ(KiCallBackGet(0x720002u), reinterpret_cast<void *>(&KiIIRObjectCreate));
  using Limit = KtStatus (*)(void *, KtNat32 *, KtNat32 *);
  const auto limit = reinterpret_cast<Limit>(KiCallBackGet(0x72000Eu));
  // The state starts at 7 so that a default function that writes nothing is noticed; the default
  // has to store 1 through its third argument.
  KtNat32 state = 7, bytes = 0;
  EXPECT_EQ(limit(nullptr, &bytes, &state), 0u);
  EXPECT_EQ(state, 1u);
  struct Mine {
    // The comma expression stores 3 and then returns 0 as the status. A static member has a plain
    // function address, which is what the slot holds.
    static KtStatus limit(void *, KtNat32 *, KtNat32 *state) noexcept { return *state = 3, 0; }
  };
  ASSERT_EQ(KiCallBackSet(0x72000Eu, reinterpret_cast<void *>(&Mine::limit)), 0u);
  EXPECT_EQ(KiCallBackGet(0x72000Eu), reinterpret_cast<void *>(&Mine::limit));
}

// Bands of the standard priority, by the flags the scene manager sets.
TEST_F(IIRTest, StandardPriorityOrdersByEditedMaterialBandAndShare) {
  // The two ints only lend their addresses. The priority function is expected to compare material
  // pointers, so any distinct objects will do.
  int material = 0, edited = 0;
  KtNat32 p = 0;
  struct Row {
    KtNat32 flags;
    double share;
    KtNat32 priority;
  };
  // The bands start 24750 apart, at 1000, 25750, 50500 and 75250. With both share arguments equal,
  // a share adds 247.5 per unit, cut to a whole number: 50.3 gives 12449.25, so 12449. A negative
  // share counts as 0. When 0x10000 and 0x20000 are both set, the lower band of 0x20000 wins.
  for (const Row r : {Row{0x28000u, 0, 1000}, Row{0x20000u, 0, 25750}, Row{0x10000u, 0, 50500},
                      Row{0, 0, 75250}, Row{0, 100, 75250 + 24750}, Row{0, 50.3, 75250 + 12449},
                      Row{0x30000u, -5, 25750}}) {
    ASSERT_EQ(kv_ir_standard_priority_fun(&material, r.share, r.share, r.flags, &p), 0u);
    EXPECT_EQ(p, r.priority) << std::hex << r.flags << " " << r.share;
  }
  // The edited material is still null at this point, and a null material must not count as equal
  // to it. The result is therefore 75250 + 24750 = 100000, not the 100001 that a match gives.
  ASSERT_EQ(kv_ir_standard_priority_fun(nullptr, 100, 100, 0, &p), 0u);
  EXPECT_EQ(p, 100000u);
  KtData d = kv_cell_pointer(KI_TYPE_POINTER, &edited);
  ASSERT_EQ(KiControlSet(0x720007u, &d), 0u);
  // The edited material gets 100001 even with a share of 0 and no flags, one more than the 100000
  // that another material reaches at a share of 100.
  ASSERT_EQ(kv_ir_standard_priority_fun(&edited, 0, 0, 0, &p), 0u);
  EXPECT_EQ(p, 100001u);
  // The top band saturates instead of wrapping below the others.
  ASSERT_EQ(kv_ir_standard_priority_fun(&material, 1e12, 1e12, 0, &p), 0u);
  // A share is cut off below at 0 but not above at 100: 247.5 times 1e12 is far beyond 32 bits, so
  // the result has to stop at the largest value.
  EXPECT_EQ(p, 0xFFFFFFFFu);
}

TEST_F(IIRTest, ExecutesRunWithoutWorkersAndRestoreTheCount) {
  // Four workers give the executes a known count to restore. It is read again after refused and
  // failed executes alike, since an early return must not leave the engine with a changed count.
  KtData four = kv_cell_int32(4);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &four), 0u);
  // Nothing current: the regeneration and the cache render are refused.
  EXPECT_EQ(KiExecute(0x720004u), 0x12u);
  EXPECT_EQ(Workers(), 4);
  EXPECT_EQ(KiExecute(0x720001u), 0x12u);
  EXPECT_EQ(Workers(), 4);
  EXPECT_EQ(KiExecute(0x720007u), 0x12u);
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(KiIIRObjectSet(o), 0u);
  // A cache that was never rendered cannot be regenerated.
  EXPECT_EQ(KiExecute(0x720004u), 0x12u);
  // Without a view the recording renders fail, restore the count and leave no cache.
  for (KtNat32 id : {0x720001u, 0x720005u, 0x720006u}) {
    // Just failure is required here, not one particular status. The cache must also stay marked
    // invalid, or a later regeneration would accept what a failed recording left behind.
    EXPECT_TRUE(KI_FAILED(KiExecute(id))) << std::hex << id;
    EXPECT_EQ(Workers(), 4);
    EXPECT_EQ(o->cache_valid, 0u);
  }
  EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
}

TEST_F(IIRTest, ANewObjectHasTheDefaultControlsAndRefusesOtherTypes) {
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  struct Row {
    KtNat32 type, word;
  };
  // The index in this table is the control id, so the rows must stay in the order of ids 0 to 5.
  // Id 6 is the first one that get and set refuse.
  const Row defaults[] = {{KI_TYPE_ENUM, 2}, {KI_TYPE_BOOLEAN, 0}, {KI_TYPE_NAT32, 5},
                          {KI_TYPE_BOOLEAN, 1}, {KI_TYPE_BITFIELD, 0xFFFF}, {KI_TYPE_NAT32, 0}};
  for (KtNat32 id = 0; id < 6; ++id) {
    KtData d{};
    ASSERT_EQ(KiIIRObjectGetControl(o, id, &d), 0u);
    EXPECT_EQ(d.type, defaults[id].type) << id;
    EXPECT_EQ(d.value.n32, defaults[id].word) << id;
  }
  KtData d{};
  EXPECT_EQ(KiIIRObjectGetControl(o, 6, &d), 0x12u);
  KtData wrong = kv_cell_boolean(1);
  EXPECT_EQ(KiIIRObjectSetControl(o, 2, &wrong), 0x12u);
  KtData eight = kv_cell_nat32(8);
  EXPECT_EQ(KiIIRObjectSetControl(o, 2, &eight), 0u);
  // The refused calls come after the successful set on purpose: reading 8 back below shows that
  // neither the null cell nor the unknown id changed control 2.
  EXPECT_EQ(KiIIRObjectSetControl(o, 2, nullptr), 0x12u);
  EXPECT_EQ(KiIIRObjectSetControl(o, 6, &eight), 0x12u);
  ASSERT_EQ(KiIIRObjectGetControl(o, 2, &d), 0u);
  EXPECT_EQ(d.value.n32, 8u);
  ASSERT_EQ(KiIIRObjectQuery(o, 0, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_NAT32);
  EXPECT_EQ(d.value.n32, o->bytes_in_use);
  // The object counts its own size from the start, so the figure is never below
  // sizeof(KtIIRObject). The other tests therefore measure changes against a starting value and
  // not against zero.
  EXPECT_GE(d.value.n32, sizeof(KtIIRObject));
  EXPECT_EQ(KiIIRObjectQuery(o, 1, &d), 0x12u);  // no cached scene state
  EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
}

TEST_F(IIRTest, DiskCachePathKeepsTheSecondCopyAndCountsItsLength) {
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  const std::uint64_t start = o->bytes_in_use;
  // The count includes the terminating null: "/tmp/first" has 10 characters and adds 11, "/a" adds
  // 3. Both sums are taken from the same start, so the second call must give back the first 11
  // bytes; otherwise the total would be start + 14.
  ASSERT_EQ(KiIIRObjectDiskCache(o, "/tmp/first"), 0u);
  EXPECT_EQ(o->bytes_in_use, start + 11);
  ASSERT_EQ(KiIIRObjectDiskCache(o, "/a"), 0u);
  EXPECT_EQ(o->bytes_in_use, start + 3);
  EXPECT_STREQ(o->disk_cache_path, "/a");
  // A null path does not clear the setting. It is refused and the earlier path stays.
  EXPECT_EQ(KiIIRObjectDiskCache(o, nullptr), 0x12u);
  EXPECT_STREQ(o->disk_cache_path, "/a");
  EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
}

// Every call that takes an object, with null, destroyed and foreign ones.
TEST_F(IIRTest, NullDestroyedAndForeignObjectsAreRefused) {
  KtIIRObject *gone = KiIIRObjectCreate();
  ASSERT_NE(gone, nullptr);
  ASSERT_EQ(KiIIRObjectDestroy(gone), 0u);
  // The zeroed buffer has the full size and a generous alignment, so even a call that did look
  // into it would stay within bounds. Its contents are compared with zeros at the end.
  alignas(16) unsigned char foreign_bytes[sizeof(KtIIRObject)] = {};
  auto *foreign = reinterpret_cast<KtIIRObject *>(foreign_bytes);
  KtData d = kv_cell_nat32(1);
  // The cast gives the null the same type as the other two; without it the braced list has no
  // single element type and does not compile.
  for (KtIIRObject *bad : {static_cast<KtIIRObject *>(nullptr), gone, foreign}) {
    EXPECT_EQ(KiIIRObjectSetControl(bad, 2, &d), 0x12u);
    EXPECT_EQ(KiIIRObjectGetControl(bad, 2, &d), 0x12u);
    EXPECT_EQ(KiIIRObjectQuery(bad, 0, &d), 0x12u);
    EXPECT_EQ(KiIIRObjectDiskCache(bad, "x"), 0x12u);
    EXPECT_EQ(KiIIRObjectRegenerate(bad), 0x12u);
    // Save and the primitive setter answer that they are not supported instead of 0x12, whichever
    // of the three pointers they get.
    EXPECT_EQ(KiIIRObjectSave(bad, nullptr), KI_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(KiPrimitiveSetIIRObject(nullptr, bad), KI_STATUS_NOT_SUPPORTED);
  }
  // Set and destroy are tested outside the loop because null is a valid argument for both: setting
  // null clears the current object, and destroying null succeeds without effect.
  EXPECT_EQ(KiIIRObjectSet(gone), 0x12u);
  EXPECT_EQ(KiIIRObjectSet(foreign), 0x12u);
  EXPECT_EQ(KiIIRObjectDestroy(gone), 0x12u);  // a second destroy
  EXPECT_EQ(KiIIRObjectDestroy(foreign), 0x12u);
  EXPECT_EQ(KiIIRObjectDestroy(nullptr), 0u);
  EXPECT_EQ(KiIIRObjectLoad(nullptr), KI_STATUS_NOT_SUPPORTED);  // loads nothing: not a success
  EXPECT_EQ(std::vector<unsigned char>(foreign_bytes, foreign_bytes + sizeof foreign_bytes),
            std::vector<unsigned char>(sizeof foreign_bytes, 0));  // never written through
}

TEST_F(IIRTest, CurrentObjectIsClearedByDestroyAndNotMistakenForANewOne) {
  KtIIRObject *a = KiIIRObjectCreate();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(KiIIRObjectSet(a), 0u);
  EXPECT_EQ(KiIIRObjectGet(), a);
  ASSERT_EQ(KiIIRObjectDestroy(a), 0u);
  EXPECT_EQ(KiIIRObjectGet(), nullptr);
  // A stale current pointer with an object now at its address: the generation tells them apart.
  KtIIRObject *b = KiIIRObjectCreate();
  ASSERT_NE(b, nullptr);
  // Whether the allocator reuses an address cannot be forced from here, so the stale state is
  // written straight into the module's variables: the right address with a generation one too low.
  // KiIIRObjectSet then records the matching generation, and the same address is accepted.
  kv_ir_vars()->current = b;
  kv_ir_vars()->current_generation = b->generation - 1;
  EXPECT_EQ(KiIIRObjectGet(), nullptr);
  ASSERT_EQ(KiIIRObjectSet(b), 0u);
  EXPECT_EQ(KiIIRObjectGet(), b);
  EXPECT_EQ(KiIIRObjectSet(nullptr), 0u);
  EXPECT_EQ(KiIIRObjectGet(), nullptr);
  EXPECT_EQ(KiIIRObjectDestroy(b), 0u);
}

TEST_F(IIRTest, RegenerateRestoresThePreviousCurrentObjectWhenItFails) {
  KtIIRObject *previous = KiIIRObjectCreate(), *other = KiIIRObjectCreate();
  ASSERT_NE(previous, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(KiIIRObjectSet(previous), 0u);
  // The call names its own object, which is not the current one. Even on this early refusal the
  // current object must be the one set before, or the caller's next execute would work on the
  // wrong object.
  EXPECT_EQ(KiIIRObjectRegenerate(other), 0x12u);  // no valid cache
  EXPECT_EQ(KiIIRObjectGet(), previous);
  EXPECT_EQ(KiIIRObjectDestroy(other), 0u);
  EXPECT_EQ(KiIIRObjectDestroy(previous), 0u);
}

// Objects left at the module's end are released with it (the sweep finds no leak).
TEST_F(IIRTest, CreateUnderEveryAllocationFailureLeavesNothingBehind) {
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    KtIIRObject *o = nullptr;
    run.Armed([&] {
      // A null result is turned into a no-memory status so that the sweep can judge it. If an
      // object does come back, no allocation may have been refused in that pass: creation must not
      // hide a failure. The destroy runs outside the armed part.
      o = KiIIRObjectCreate();
      return o ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (o) {
      EXPECT_FALSE(run.refused());
      EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
    }
  });
}

// ---- layer states and sets ----

TEST_F(IIRTest, LayersOfOneTagShareAStateThatGoesWithTheLast) {
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  const std::uint64_t start = o->bytes_in_use;
  // Keys above the 13-bit material field and above 32 bits stay apart.
  const std::uint64_t a = 5, b = 5 + (1u << 13), c = (std::uint64_t{1} << 40) | 5;
  // Tag a is 5 and b is 8197, equal to a in the low 13 bits, while c equals a in the low 32 bits.
  // A shortened key would merge them. KV_IR_NO_TAG gets a state of its own, so five calls make
  // four states.
  KtIIRLayerState *sa = kv_ir_lstat_layer_state_create(o, a);
  KtIIRLayerState *sa2 = kv_ir_lstat_layer_state_create(o, a);
  KtIIRLayerState *sb = kv_ir_lstat_layer_state_create(o, b);
  KtIIRLayerState *sc = kv_ir_lstat_layer_state_create(o, c);
  KtIIRLayerState *none = kv_ir_lstat_layer_state_create(o, KV_IR_NO_TAG);
  ASSERT_TRUE(sa && sb && sc && none);
  EXPECT_EQ(sa, sa2);
  EXPECT_EQ(sa->use_count, 2u);
  EXPECT_NE(sa, sb);
  EXPECT_NE(sa, sc);
  EXPECT_NE(sb, sc);
  for (KtNat32 link : sb->links) EXPECT_EQ(link, 4u);
  EXPECT_EQ(o->bytes_in_use, start + 4 * sizeof(KtIIRLayerState));
  // Ring: head first, each new state just after it.
  EXPECT_EQ(o->state_ring, sa);
  // Traced through the creates: sb goes in after sa, then sc after sa, then none after sa. This
  // gives sa, none, sc, sb and back to sa. The second create for tag a inserts nothing.
  EXPECT_EQ(sa->next, none);
  EXPECT_EQ(none->next, sc);
  EXPECT_EQ(sc->next, sb);
  EXPECT_EQ(sb->next, sa);
  EXPECT_EQ(kv_ir_lstat_layer_state_destroy(o, sa), 0u);
  EXPECT_EQ(o->state_ring, sa);  // one layer still uses it
  EXPECT_EQ(kv_ir_lstat_layer_state_destroy(o, sa), 0u);
  // The second destroy brings the use count from 2 to 0 and unlinks the state. As it was the head,
  // the ring's head moves on to none, and sb, the last node, must now close the ring there.
  EXPECT_EQ(o->state_ring, none);
  EXPECT_EQ(sb->next, none);
  EXPECT_EQ(kv_ir_lstat_layer_state_create(o, a)->use_count, 1u);  // made anew
  // One state was released and one made, so the total is again four. The memory of the first state
  // for tag a must have been taken off the count.
  EXPECT_EQ(o->bytes_in_use, start + 4 * sizeof(KtIIRLayerState));
  EXPECT_EQ(kv_ir_lstat_image_begin(), 0u);
  EXPECT_EQ(KiIIRObjectDestroy(o), 0u);  // states still held go with the object
}

TEST_F(IIRTest, ALayerSetFindsByTagAndAnEmptySetAnswersTwo) {
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  KtIIRLayerSet *set = kv_ir_lset_create(o);
  ASSERT_NE(set, nullptr);
  // The start value is a bogus non-null pointer, so the check for null proves that a failed find
  // writes its output.
  KtIIRLayer *found = reinterpret_cast<KtIIRLayer *>(1);
  EXPECT_EQ(kv_ir_lset_find_layer_by_id(set, 3, &found), 2u);
  EXPECT_EQ(found, nullptr);
  // The layers live on the stack, so the set can only link them. Destroying it while l3 and l1 are
  // still in it must not free them.
  KtIIRLayer l1{}, l2{}, l3{};
  l1.tag = 3, l2.tag = 3 + (std::uint64_t{1} << 13), l3.tag = KV_IR_NO_TAG;
  // Each layer is put at the front, so the order is the reverse of adding: l3, l2, l1. The tag of
  // l2 is 8195, which equals that of l1 in its low 13 bits, so the finds below need the whole tag.
  for (KtIIRLayer *l : {&l1, &l2, &l3}) ASSERT_EQ(kv_ir_lset_add_layer(set, l), 0u);
  EXPECT_EQ(set->first, &l3);
  EXPECT_EQ(l3.next, &l2);
  EXPECT_EQ(l2.next, &l1);
  for (KtIIRLayer *l : {&l1, &l2, &l3}) {
    ASSERT_EQ(kv_ir_lset_find_layer_by_id(set, l->tag, &found), 0u);
    EXPECT_EQ(found, l);
  }
  ASSERT_EQ(kv_ir_lset_remove_layer(set, &l2), 0u);
  EXPECT_EQ(l3.next, &l1);
  // Removal clears the layer's own link as well as joining its neighbours. Removing it again then
  // fails, because it is no longer found in the set.
  EXPECT_EQ(l2.next, nullptr);
  EXPECT_EQ(kv_ir_lset_find_layer_by_id(set, l2.tag, &found), 2u);
  EXPECT_NE(kv_ir_lset_remove_layer(set, &l2), 0u);
  EXPECT_EQ(kv_ir_lset_find_layer_by_id(nullptr, 3, &found), 2u);
  EXPECT_EQ(kv_ir_lset_destroy(o, set), 0u);
  EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
}

// A list is a ring named by its last node: the head is its next.
TEST_F(IIRTest, LayerListsKeepTheirOrderThroughAppendCopyAndRemove) {
  KtIIRLayer a{}, b{}, c{};
  _gref *list = nullptr;
  for (KtIIRLayer *l : {&a, &b, &c}) {
    _gref *node = kv_ir_layer_list_create(l);
    ASSERT_NE(node, nullptr);
    // Appending to a null list starts a new one. The result must be kept each time, since the list
    // is named by its last node and that changes with every append.
    list = kv_ir_layer_list_append(list, node);
  }
  // The copy is made before the original is taken apart and destroyed, so its later checks show
  // that it has nodes of its own.
  _gref *copy = kv_ir_layer_list_copy(list);
  ASSERT_NE(copy, nullptr);
  std::vector<void *> order;
  _gref *head = nullptr;
  while (list) {
    // Removal takes off the head and returns what is left, null after the last node, which ends
    // the loop. The removed node belongs to the caller, who destroys it; the layer it points to is
    // untouched.
    list = kv_ir_layer_list_remove(list, &head);
    ASSERT_NE(head, nullptr);
    order.push_back(head->item);
    EXPECT_EQ(kv_ir_layer_list_destroy(head), 0u);
  }
  EXPECT_EQ(order, (std::vector<void *>{&a, &b, &c}));
  EXPECT_EQ(copy->next->item, &a);
  EXPECT_EQ(copy->item, &c);
  EXPECT_EQ(kv_ir_layer_list_destroy(copy), 0u);
  EXPECT_EQ(kv_ir_layer_list_copy(nullptr), nullptr);
}

// ---- progress and interrupts ----

struct Reports {
  // The call-backs are plain functions without a user pointer, so what they record has to be
  // static. It outlives a test, which is why each test clears what it reads.
  static inline std::vector<std::pair<KtNat32, double>> seen;
  static inline int interrupts_asked = 0;
  static inline bool interrupt = false;
  static KtStatus progress(KtNat32 id, KtData *value) {
    // A report without a double value is recorded as -1, which cannot be taken for a percentage.
    seen.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.f64 : -1.0);
    return 0;
  }
  static KtStatus check() {
    ++interrupts_asked;
    return interrupt ? 64u : 0u;
  }
};

TEST_F(IIRTest, ProgressAndInterruptsFallDueAtTheirCounts) {
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&Reports::progress)), 0u);
  KtIIRModuleState *v = kv_ir_vars();
  ASSERT_NE(v, nullptr);
  v->check_interrupt = &Reports::check;
  KtNat32 cell = 0;
  v->status_cell = &cell;
  Reports::seen.clear();
  Reports::interrupts_asked = 0;
  // Phase 1 begins with a scale of 1 and a total of 40 units. The begin itself makes two reports,
  // the start of the phase and then 0 percent, so the loop compares against counts taken before
  // each line.
  ASSERT_EQ(kv_ir_pint_image_begin(v, 1, 1, 40), 0u);
  ASSERT_EQ(Reports::seen.size(), 2u);
  EXPECT_EQ(Reports::seen[0].first, 0x720103u);
  EXPECT_EQ(Reports::seen[1], std::make_pair(0x720105u, 0.0));
  std::vector<int> checks, reports;
  for (int line = 1; line <= 40; ++line) {
    const int asked = Reports::interrupts_asked;
    const size_t told = Reports::seen.size();
    EXPECT_EQ(kv_ir_pint_notify(v, 1, 0), 0u);
    if (Reports::interrupts_asked > asked) checks.push_back(line);
    if (Reports::seen.size() > told) reports.push_back(line);
  }
  EXPECT_EQ(checks, (std::vector<int>{1, 6, 11, 16, 21, 26, 31, 36}));
  EXPECT_EQ(reports, (std::vector<int>{1, 21}));
  EXPECT_DOUBLE_EQ(Reports::seen.back().second, 100.0 * 21 / 40);
  Reports::interrupt = true;
  // Line 41 is due for both: the report's status is returned, the
  // interrupt stays in the status cell.
  EXPECT_EQ(kv_ir_pint_notify(v, 1, 0), 0u);
  EXPECT_EQ(cell & 0x40u, 0x40u);
  for (int line = 42; line < 46; ++line) EXPECT_EQ(kv_ir_pint_notify(v, 1, 0), 0u);
  EXPECT_EQ(kv_ir_pint_notify(v, 1, 0), 64u);
  Reports::interrupt = false;
  ASSERT_EQ(kv_ir_pint_image_end(v), 0u);
  EXPECT_EQ(Reports::seen.back().first, 0x720109u);
  // The end of the image reports 100 percent before its closing message, although 46 lines were
  // counted against a total of 40.
  EXPECT_EQ(Reports::seen[Reports::seen.size() - 2], std::make_pair(0x720105u, 100.0));
}

// An initial count above the interval never wraps, and a phase of no units reports 100.
TEST_F(IIRTest, ProgressWithInitialAboveIntervalAndNoTotal) {
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&Reports::progress)), 0u);
  KtData d = kv_cell_nat32(30);
  ASSERT_EQ(KiControlSet(0x720003u, &d), 0u);
  KtIIRModuleState *v = kv_ir_vars();
  v->check_interrupt = nullptr;
  ASSERT_EQ(kv_ir_pint_image_begin(v, 1, 2, 0), 0u);
  // Cleared after the begin, whose own reports would otherwise be taken for the first one from a
  // line.
  Reports::seen.clear();
  int first = 0;
  for (int line = 1; line <= 100 && !first; ++line) {
    kv_ir_pint_notify(v, 1, 0);
    if (!Reports::seen.empty()) first = line;
  }
  EXPECT_EQ(first, 60);  // scale 2 × initial 30
  // With a total of 0 there is nothing to divide by, so the percentage must be a plain 100.
  EXPECT_DOUBLE_EQ(Reports::seen.back().second, 100.0);
}

// After the filters and texture baking, before the OpenGL device.
TEST(IIREngine, InstalledInTheEngineOrder) {
  KtNat32 count = 0;
  const KtEngineModule *m = KvEngineModules(&count);
  std::vector<KtNat32> order;
  for (KtNat32 i = 0; i < count; ++i) order.push_back(m[i].id);
  // An id that is not in the table gives the table's size. The ASSERT_LT therefore proves that the
  // incremental module is present before the places of its neighbours are compared.
  const auto at = [&](KtNat32 id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  ASSERT_LT(at(KI_MODULE_INCREMENTAL), static_cast<std::ptrdiff_t>(order.size()));
  EXPECT_EQ(at(KI_MODULE_TEXGEN), at(KI_MODULE_FILTER) + 1);
  EXPECT_EQ(at(KI_MODULE_INCREMENTAL), at(KI_MODULE_TEXGEN) + 1);
  EXPECT_EQ(at(KI_MODULE_INTERACTIVE), at(KI_MODULE_INCREMENTAL) + 1);
}

// ---- the sample record and its planes ----

// Each plane's element, sized by the engine's type table, holds exactly the
// words it carries, and the planes together carry every word of a sample.
TEST_F(IIRTest, SamplePlanesCarryEveryWordOfTheRecordOnce) {
  // 36 words of 4 bytes make the 144 bytes of a sample. A plane can gather two separate runs of
  // words, so both are marked.
  bool carried[36] = {};
  for (const KvIrPlane &p : kKvIrPlanes) {
    const KtNat32 bytes = KiTypeGetTypeSize(p.type) * p.count;
    const bool byte_plane = p.type == KI_TYPE_NAT8;
    // The NAT8 plane is the exception to the size rule: its element is a single byte, while the
    // other planes take 4 bytes for each word they carry.
    EXPECT_EQ(bytes, byte_plane ? 1u : 4 * (p.words + p.words2)) << "plane " << p.name;
    for (KtNat32 w = 0; w < p.words; ++w) carried[p.first + w] = true;
    for (KtNat32 w = 0; w < p.words2; ++w) carried[p.first2 + w] = true;
  }
  for (int w = 0; w < 36; ++w) EXPECT_TRUE(carried[w]) << "word " << w;
  EXPECT_EQ(kKvIrPlanes[8].mask, KV_IR_MASK_ALWAYS);
  // Word numbers in the plane table are offsets into the record, so moving a field means changing
  // the table too: kgauss must stay at byte 100 and modI at byte 132.
  EXPECT_EQ(offsetof(KvIrSample, kgauss), 25 * 4u);
  EXPECT_EQ(offsetof(KvIrSample, modI), 33 * 4u);
}

// The module's single samples: 144 bytes counted per sample, 128 to a page,
// a purge that gives pages back only once no sample is out.
#if VELUM_FREELIST_HEAP_BLOCKS
constexpr KtNat32 kSamplePages = 0;  // each block a heap block of its own: no pages
#else
constexpr KtNat32 kSamplePages = 2;  // the 129th sample needs a second page
#endif
TEST_F(IIRTest, SingleSamplesAreCountedPagedAndPurged) {
  KtIIRModuleState *v = kv_ir_vars();
  ASSERT_NE(v, nullptr);
  KtFreeList list = v->sample_free_list;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->id, 0x720008u);
  EXPECT_EQ(list->block_size, 144u);
  EXPECT_EQ(list->blocks_per_page, 128u);
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  const std::uint64_t start = o->bytes_in_use;
  std::vector<KvIrSample *> samples;
  // One more than the 128 blocks of a page, so that the last create has to go beyond the first
  // page.
  for (int i = 0; i < 129; ++i) {
    samples.push_back(kv_ir_sample_create(v, o));
    ASSERT_NE(samples.back(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(samples.back()) % 8, 0u);
  }
  EXPECT_EQ(o->bytes_in_use, start + 129 * 144);
  EXPECT_EQ(list->blocks_in_use, 129u);
  EXPECT_EQ(list->pages_held, kSamplePages);
  // Without an object the sample still comes from the same list but is charged to nobody. It must
  // be destroyed with a null object as well, or 144 bytes would be taken off an object that never
  // had them added.
  KvIrSample *uncounted = kv_ir_sample_create(v, nullptr);
  ASSERT_NE(uncounted, nullptr);
  EXPECT_EQ(o->bytes_in_use, start + 129 * 144);
  for (KvIrSample *s : samples) EXPECT_EQ(kv_ir_sample_destroy(v, o, s), 0u);
  EXPECT_EQ(o->bytes_in_use, start);
  EXPECT_EQ(kv_ir_sample_purge(v), 0u);
  EXPECT_EQ(list->pages_held, kSamplePages);  // one sample is still out
  EXPECT_EQ(kv_ir_sample_destroy(v, nullptr, uncounted), 0u);
  EXPECT_EQ(kv_ir_sample_destroy(v, o, nullptr), 0u);
  EXPECT_EQ(list->blocks_in_use, 0u);
  EXPECT_EQ(kv_ir_sample_purge(v), 0u);
  EXPECT_EQ(list->pages_held, 0u);
  EXPECT_EQ(kv_ir_sample_create(nullptr, o), nullptr);
  EXPECT_EQ(kv_ir_sample_purge(nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(o->bytes_in_use, start);
  EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
}

// A create whose page is refused answers null and counts nothing.
TEST_F(IIRTest, SingleSampleCreateUnderARefusedAllocation) {
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  KtIIRModuleState *v = kv_ir_vars();
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const std::uint64_t before = o->bytes_in_use;
    KvIrSample *s = nullptr;
    run.Armed([&] {
      s = kv_ir_sample_create(v, o);
      return s ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    // The 144 bytes may be added only once the sample exists. Adding them before a refused
    // allocation would leave the object's count too high for good.
    EXPECT_EQ(o->bytes_in_use, before + (s ? 144u : 0u));
    if (!s) {
      EXPECT_TRUE(run.refused());
    }
    // A null sample is accepted, so a refused and a successful create share the same cleanup.
    EXPECT_EQ(kv_ir_sample_destroy(v, o, s), 0u);
    EXPECT_EQ(o->bytes_in_use, before);
    // The purge gives the page back after each pass. If it were kept, the next create would be
    // served from it and there would be no allocation left to refuse.
    EXPECT_EQ(kv_ir_sample_purge(v), 0u);
  });
  EXPECT_GE(points, 1u);  // the page
  EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
}

// ---- bytecode ----

TEST_F(IIRBytecode, NamesAreBoundInOrderAndObjectsTravelAsHandles) {
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  std::vector<std::string> names;
  // Only names that contain IIR are kept, in the order the machine recorded them, so functions
  // bound by other modules do not disturb the comparison. The expected list is exact: a new
  // function or a changed order must be entered here.
  for (const auto &s : FakeMachine::stubs)
    if (s.first.find("IIR") != std::string::npos) names.push_back(s.first);
  EXPECT_EQ(names, (std::vector<std::string>{"KiIIRObjectLoad", "KiIIRObjectSave", "KiIIRObjectRegenerate",
                                              "KiIIRObjectQuery", "KiIIRObjectDiskCache", "KiIIRObjectGet",
                                              "KiIIRObjectSet", "KiPrimitiveSetIIRObject",
                                              "KiIIRObjectGetControl", "KiIIRObjectSetControl",
                                              "KiIIRObjectDestroy", "KiIIRObjectCreate", "KiEntryIIR",
                                              "KvIIRCheckBasicPreConditions"}));
  const KvGuestAddress h = FakeMachine::Make("KiIIRObjectCreate", {});
  EXPECT_GE(h, velum_test::FakeGuest::kHandleBase);  // a handle, not an address
  // The handle is turned back into the host's pointer so that the object can be followed from the
  // host side. After the destroy this pointer serves only as an address to ask about and is not
  // read through.
  auto *o = FakeMachine::guest.ObjectOf<KtIIRObject>(h);
  ASSERT_TRUE(kv_ir_object_live(o));
  _data handle = kv_guest_cell(KI_TYPE_POINTER);
  handle.value.address = h;
  const velum_test::VmResult destroyed = FakeMachine::Call("KiIIRObjectDestroy", {handle});
  EXPECT_EQ(destroyed.flag, KV_VM_RESULT_NONE);
  EXPECT_FALSE(kv_ir_object_live(o));
  // The handle died with the object: a second destroy is refused, nothing freed twice.
  FakeMachine::guest.faults.clear();
  // The fault list was emptied just before, so an entry in it can only come from this call. The
  // same is done for the forged number below.
  FakeMachine::Call("KiIIRObjectDestroy", {handle});
  EXPECT_FALSE(FakeMachine::guest.faults.empty());
  // A forged number never reaches the function as an address.
  _data forged = kv_guest_cell(KI_TYPE_POINTER);
  forged.value.address = 0x12340;
  FakeMachine::guest.faults.clear();
  FakeMachine::Call("KiIIRObjectSet", {forged});
  EXPECT_FALSE(FakeMachine::guest.faults.empty());
  EXPECT_EQ(KiIIRObjectGet(), nullptr);
}

}  // namespace
