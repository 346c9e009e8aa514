// System services' bytecode bindings, called as bytecode calls them:
// through the stand-in machine's guest with 28-byte guest cells. Each call
// is checked against the same function called natively.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "ki/clock.h"
#include "ki/collection.h"
#include "ki/containers.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/free_list.h"
#include "ki/journal.h"
#include "ki/matrix.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/random.h"
#include "ki/system_ids.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

// These come from the memory module, which is installed separately. They are kept out of the count
// of 340 and out of the comparison of the two lists.
const char *const kMemoryNames[] = {"KiReallocate", "KiDeallocate", "KiAllocate", "KiMemoryExhausted",
                                    "KiEntryMemory"};
// Element accessors: bound, but no function of that name exists.
const std::set<std::string> kRecordStubs = {
    "KiGenericReferenceGetNext",    "KiGenericReferenceSetNext",  "KiGenericReferenceGetItem",
    "KiGenericReferenceSetItem",    "KiCollectableIsValid",       "KiCollectableInitialise",
    "KiCollectableGetId",           "KiNamedCollectableIsValid",  "KiNamedCollectableInitialise",
    "KiNamedCollectableGetName",    "KiHistoryElementIsValid",    "KiHistoryElementInitialise",
    "KiHistoryElementGetVersion"};

// Names module 1 registered: everything but the memory module's.
std::vector<std::string> SystemNames() {
  // The names keep the order in which the stubs are stored, because the comparison after a new
  // initialise is by position and not just by content.
  std::vector<std::string> names;
  for (const auto &s : FakeMachine::stubs) {
    bool memory = false;
    for (const char *m : kMemoryNames) memory |= s.first == m;
    if (!memory) names.push_back(s.first);
  }
  return names;
}

// Tests take the length of the guest's fault list as a mark, make a call and then look for faults
// past the mark. This way one test can provoke several faults without clearing the list in
// between.
class SystemBindings : public WithFakeMachine<EngineTest> {
 protected:
  FakeGuest &guest = FakeMachine::guest;

  // The last fault the guest saw for `name`, 0 if none since the mark.
  KtNat32 FaultSince(size_t mark, const std::string &name) {
    // The test compares before it decrements, so i runs from the last fault down to the mark
    // itself. With no new faults the size equals the mark and the body is not entered.
    for (size_t i = guest.faults.size(); i-- > mark;)
      if (guest.faults[i].second == name) return guest.faults[i].first;
    return 0;
  }
  // A guest address whose 4-byte alignment is not an 8-byte one.
  KvGuestAddress Misaligned(const void *bytes, size_t n) {
    // The 4 bytes at an 8-byte boundary push the next block off it: with the padding at offset 16,
    // the block asked for at alignment 4 starts at 20. This needs the arena to hand out blocks
    // back to back.
    guest.Allocate(4, nullptr, 8);
    return guest.Allocate(n, bytes, 4);
  }
};

TEST_F(SystemBindings, EveryNameOnceAtTheFirstUpdateAndAgainAfterANewInitialise) {
  std::vector<std::string> names = SystemNames();
  EXPECT_EQ(names.size(), 340u);
  // A set drops repeats, so the sizes differ as soon as one name was registered twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "a name twice";
  for (const std::string &name : names)
    if (!kRecordStubs.count(name)) {
      // The lookup goes through the symbols the running process exports, so a function that is
      // linked in but hidden fails here too. The element accessors are skipped, as they have a
      // stub and no function.
      EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name << " is not exported";
    }

  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(SystemNames().size(), 340u) << "a second update registers nothing";

  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  // The recorded stubs outlive the terminate, so without this the second list would be appended to
  // the first and the comparison at the end would fail.
  FakeMachine::stubs.clear();
  ASSERT_EQ(KiSystemInitialise(), 0u);
  // The modules installed before the terminate have to be installed again between initialise and
  // start, so that the start finds the machine to register with.
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(SystemNames(), names) << "a new initialise registers the same list in the same order";
}

TEST_F(SystemBindings, AFailedPassIsRepeatedWhole) {
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  FakeMachine::stubs.clear();
  // The refusal is set before the start, so that the first registering pass runs into it.
  FakeMachine::answer = KI_STATUS_NO_MEMORY;  // the machine's table cannot grow
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
  KiSystemStart();
  // From here the machine accepts stubs again, and the next update has to make up for the pass
  // that failed.
  FakeMachine::answer = 0;
  ASSERT_EQ(KiSystemUpdate(), 0u);
  // One of the two is from the refused pass and one from the repeat, which shows that the repeat
  // starts over and does not resume behind the names already offered. The update after that adds
  // none, because the pass has now succeeded.
  EXPECT_EQ(FakeMachine::Count("KiCallBackGet"), 2u);
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::Count("KiCallBackGet"), 2u);
}

TEST_F(SystemBindings, NumbersStringsRecordsAndCellsMatchTheNativeCalls) {
  // a matrix at a 4-byte boundary, as a guest may lay doubles out
  const KtMatrix m = {2, 1, 0, 0.5, 1, 3, 1, 0, 0, 1, 4, 1, 0.25, 0, 1, 5};
  VmResult r = FakeMachine::Call("KiMatrixDeterminant", {GuestAddress(Misaligned(m, sizeof m))});
  EXPECT_EQ(r.flag, 0u);
  // Exact equality is intended: both sides run the same function on the same sixteen numbers, so a
  // difference in the last bit would already mean that the matrix was passed on wrongly.
  EXPECT_EQ(r.value.f64, KiMatrixDeterminant(m));
  // Without this, a binding that passed zeros could agree with a native result that happened to be
  // zero.
  EXPECT_NE(r.value.f64, 0.0);

  ASSERT_EQ(KiRandomInitialise(11), 0u);
  r = FakeMachine::Call("KiRandomFloat", {});
  // Seeding again with the same number rewinds the generator, so the native draw is the first of
  // the same sequence and not the second.
  ASSERT_EQ(KiRandomInitialise(11), 0u);
  const KtFloat native = KiRandomFloat();
  EXPECT_EQ(r.flag, 0u);
  EXPECT_EQ(r.value.f32, native) << "a single float in the first word";

  // A double followed by a word checks that arguments of different width are each taken from their
  // own cell; the result is 1.5 cubed, 3.375.
  r = FakeMachine::Call("KiIntPower", {GuestDouble(1.5), GuestNat(3)});
  EXPECT_EQ(r.value.f64, KiIntPower(1.5, 3));

  r = FakeMachine::Call("KiTypeGetTypeName", {GuestNat(KI_TYPE_COLOUR)});
  ASSERT_NE(guest.Host<const char>(r.value.address), nullptr);
  EXPECT_STREQ(guest.Host<const char>(r.value.address), KiTypeGetTypeName(KI_TYPE_COLOUR));
  // The guest may step through a returned text, so an address inside it has to map as well as its
  // start.
  EXPECT_EQ(guest.Host<char>(r.value.address + 1, 1)[0], KiTypeGetTypeName(KI_TYPE_COLOUR)[1]);

  // a record the guest holds, written and read back through out words
  const KvGuestAddress date = guest.Allocate(sizeof(KtTimeDate));
  r = FakeMachine::Call("KiTimeDateSetDate", {GuestAddress(date), GuestInt(2024), GuestInt(2), GuestInt(29)});
  KtTimeDate host{};
  EXPECT_EQ(r.value.n32, KiTimeDateSetDate(&host, 2024, 2, 29));
  // The whole record is compared byte by byte: the guest's copy has the same layout as the host's
  // and is written directly, not translated field by field. The 29th of February is valid here
  // since 2024 is a leap year.
  EXPECT_EQ(std::memcmp(guest.At(date), &host, sizeof host), 0);
  const KvGuestAddress y = guest.Cell(), mo = guest.Cell(), d = guest.Cell();
  r = FakeMachine::Call("KiTimeDateGetDate", {GuestAddress(date), GuestAddress(y), GuestAddress(mo), GuestAddress(d)});
  EXPECT_EQ(r.value.n32, 0u);
  // Packing year, month and day into one number compares the three out words at once; swapped
  // words would give a different number.
  EXPECT_EQ(*guest.At<KtInt32>(y) * 10000 + *guest.At<KtInt32>(mo) * 100 + *guest.At<KtInt32>(d), 20240229);

  // cells both ways: a guest cell coerced in place, and a text handed out
  _data seven = kv_guest_cell(KI_TYPE_INT32);
  seven.value.i32 = 7;
  const KvGuestAddress cell = guest.Allocate(sizeof seven, &seven, 4);
  r = FakeMachine::Call("KiDataCoerce", {GuestAddress(cell), GuestNat(KI_TYPE_FLOAT)});
  // A native cell with the same contents goes through the same coercion, so the test holds
  // whatever status or value the coercion rules produce.
  KtData hosted = kv_cell_int32(7);
  EXPECT_EQ(r.value.n32, KiDataCoerce(&hosted, KI_TYPE_FLOAT));
  EXPECT_EQ(guest.CellAt(cell).type, hosted.type);
  EXPECT_EQ(guest.CellAt(cell).value.f32, hosted.value.f32);

  _data minus = kv_guest_cell(KI_TYPE_INT32);
  minus.value.i32 = -42;
  const KvGuestAddress text = guest.Cell();
  r = FakeMachine::Call("KiDataToString", {GuestAddress(guest.Allocate(sizeof minus, &minus, 4)), GuestAddress(text)});
  // Two steps lead to the text: the out word holds a guest address, and that address then has to
  // map to host characters.
  const char *guest_text = guest.Host<const char>(*guest.At<KvGuestAddress>(text));
  ASSERT_NE(guest_text, nullptr);
  const std::string from_bytecode = guest_text;  // the next call overwrites the buffer
  KtData native_minus = kv_cell_int32(-42);
  KtString native_text = nullptr;
  EXPECT_EQ(r.value.n32, KiDataToString(&native_minus, &native_text));
  EXPECT_EQ(from_bytecode, native_text);
  EXPECT_TRUE(guest.faults.empty());
}

TEST_F(SystemBindings, SixteenBitCellsPassTheirSign) {
  char *data = nullptr;
  size_t size = 0;
  // The stream writes into a growing buffer. The variables data and size are brought up to date by
  // a flush or a close, and the buffer may move when it grows.
  FILE *file = open_memstream(&data, &size);
  ASSERT_NE(file, nullptr);
  KtData c = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &c), 0u);
  c = kv_cell_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &c), 0u);
  // Returns just the text that one record adds to the journal. The first flush settles the size
  // before the mark is taken; the second makes the new bytes visible, and data is read after it
  // because the buffer may have moved.
  auto line = [&](const char *name, const auto &record) {
    std::fflush(file);
    const size_t mark = size;
    KvJournalFunction(name);
    record();
    KiJournalEnd();
    std::fflush(file);
    return std::string(data + mark, size - mark);
  };
  _data word = kv_guest_cell(KI_TYPE_INT16);
  // The same sixteen bits are sent twice, and the function called and the cell type decide the
  // meaning: 0xFFFF is -1 as a signed number and 65535 as an unsigned one. Widening it the wrong
  // way would print the other number.
  word.value.n16 = 0xFFFF;
  const std::string as_int = line("Probe", [&] { FakeMachine::Call("KiJournalInt16", {word}); });
  word.type = KI_TYPE_NAT16;
  const std::string as_nat = line("Probe", [&] { FakeMachine::Call("KiJournalNat16", {word}); });
  EXPECT_EQ(as_int, line("Probe", [] { KiJournalInt16(-1); }));
  EXPECT_EQ(as_nat, line("Probe", [] { KiJournalNat16(65535); }));
  // The comparison with the native line would also pass if both lines lacked the number, so the
  // digits are looked for as well.
  EXPECT_NE(as_int.find("-1"), std::string::npos) << as_int;
  EXPECT_NE(as_nat.find("65535"), std::string::npos) << as_nat;
  // The journal has to let go of the stream before it is closed, or a later record would write to
  // a closed file. The buffer is freed last, since closing the stream still updates it and leaves
  // it to the caller.
  c = kv_cell_word(KI_TYPE_BITFIELD, 0);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &c), 0u);
  c = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &c), 0u);
  std::fclose(file);
  std::free(data);
}

TEST_F(SystemBindings, ElementRecordsAreTheGuestsWordsAndReferencesHostLists) {
  const KvGuestAddress name = guest.String("lid");
  const KvGuestAddress element = guest.Allocate(16);
  VmResult r = FakeMachine::Call("KiHistoryElementInitialise",
                                 {GuestAddress(element), GuestNat(5), GuestAddress(name), GuestNat(0x01020304u)});
  // A flag of 1 is the answer of a function without a result, while 0 means that the value field
  // holds one.
  EXPECT_EQ(r.flag, 1u);
  struct Row {
    const char *stub;
    KtNat32 expected;
  };
  // One element passes as history element, named collectable and collectable, since each kind
  // extends the next. The name comes back as the very guest address that was stored, so no host
  // copy is involved.
  for (const Row &row : {Row{"KiHistoryElementIsValid", 1}, Row{"KiNamedCollectableIsValid", 1},
                         Row{"KiCollectableIsValid", 1}, Row{"KiCollectableGetId", 5},
                         Row{"KiNamedCollectableGetName", name}, Row{"KiHistoryElementGetVersion", 0x01020304u}}) {
    r = FakeMachine::Call(row.stub, {GuestAddress(element)});
    EXPECT_EQ(r.flag, 0u) << row.stub;
    EXPECT_EQ(r.value.n32, row.expected) << row.stub;
  }
  // Initialising the same memory as a plain collectable takes the named kind away again: the
  // record says what it is, and the guest's memory has no fixed type.
  FakeMachine::Call("KiCollectableInitialise", {GuestAddress(element), GuestNat(9)});
  EXPECT_EQ(FakeMachine::Call("KiNamedCollectableIsValid", {GuestAddress(element)}).value.n32, 0u);
  EXPECT_EQ(FakeMachine::Call("KiCollectableIsValid", {GuestAddress(element)}).value.n32, 1u);

  int items[2] = {};
  // The references hold host pointers, so the items have to be real host objects with handles.
  // Guest addresses would not do here.
  const KvGuestAddress first = guest.handle_of(&items[0], KV_GUEST_KIND_GENERIC);
  const KvGuestAddress second = guest.handle_of(&items[1], KV_GUEST_KIND_GENERIC);
  const KvGuestAddress a = FakeMachine::Call("KiGenericReferenceCreate", {GuestAddress(first)}).value.address;
  const KvGuestAddress b = FakeMachine::Call("KiGenericReferenceCreate", {GuestAddress(second)}).value.address;
  _gref *list = guest.ObjectOf<_gref>(a);
  ASSERT_NE(list, nullptr);
  // The node stores the host pointer behind the handle and not the handle, so native code can walk
  // the same list.
  EXPECT_EQ(list->item, &items[0]);
  EXPECT_EQ(FakeMachine::Call("KiGenericReferenceGetItem", {GuestAddress(a)}).value.address, first);
  EXPECT_EQ(FakeMachine::Call("KiGenericReferenceSetNext", {GuestAddress(a), GuestAddress(b)}).flag, 1u);
  EXPECT_EQ(list->next, guest.ObjectOf<_gref>(b));
  EXPECT_EQ(FakeMachine::Call("KiGenericReferenceGetNext", {GuestAddress(a)}).value.address, b);
  // The flag is 1 here as for the accepted link above, because the function has no result in which
  // to report a refusal. The unchanged next pointer is the evidence.
  EXPECT_EQ(FakeMachine::Call("KiGenericReferenceSetNext", {GuestAddress(a), GuestAddress(first)}).flag, 1u);
  EXPECT_EQ(list->next, guest.ObjectOf<_gref>(b)) << "an item handle is no reference";
  // The second node is linked behind the first, so this one call frees both; destroying the second
  // separately would free it twice.
  EXPECT_EQ(KiGenericReferenceDestroy(list, nullptr), 0u);
}

TEST_F(SystemBindings, UnfitCellsForgedHandlesAndRefusedBindingsCallNothing) {
  // A live object of another kind: its handle is genuine, so a refusal by the free list functions
  // must come from comparing kinds and not from an unknown handle.
  KtHashTable table = KiHashTableCreate(8);
  ASSERT_NE(table, nullptr);
  const KvGuestAddress table_handle = guest.HandleOf(table);
  const KtMatrix m = {};
  // The last 8 bytes of the arena serve two cases: a matrix of sixteen doubles needs 128 bytes and
  // runs past the end, and a string read from here finds no terminator before the end.
  const KvGuestAddress tail = FakeGuest::kArenaBase + FakeGuest::kArenaSize - 8;  // only 8 bytes left
  std::memset(guest.At(tail), 'x', 8);                                          // and no NUL
  // The process number keeps runs that go on at the same time from seeing each other's directory.
  const std::string dir = velum_test::TempName("velum-vm-binding-") + std::to_string(getpid());
  // The failure value each kind of result gets.
  auto nan = [](const VmResult &r) { return std::isnan(r.value.f64); };
  // The form of the failure follows the result type: NaN for a double, a failing status, a null
  // address, or just the flag for a function without result. A refused binding with a status
  // result answers access denied in particular.
  auto failed = [](const VmResult &r) { return KI_FAILED(r.value.n32); };
  auto denied = [](const VmResult &r) { return r.value.n32 == KI_STATUS_ACCESS_DENIED; };
  auto null = [](const VmResult &r) { return r.value.address == 0; };
  auto none = [](const VmResult &r) { return r.flag == 1; };
  struct Case {
    const char *stub;
    std::vector<_data> cells;
    KtNat32 fault;
    std::function<bool(const VmResult &)> failure;
  };
  const Case cases[] = {
      {"KiMatrixDeterminant", {}, KV_GUEST_FAULT_ARGUMENTS, nan},
      {"KiMatrixDeterminant", {GuestDouble(1)}, KV_GUEST_FAULT_ARGUMENTS, nan},
      {"KiMatrixDeterminant", {GuestAddress(tail)}, KV_GUEST_FAULT_ACCESS, nan},
      {"KiMatrixDeterminant", {GuestAddress(FakeGuest::kExportBase - 64)}, KV_GUEST_FAULT_ACCESS, nan},
      {"KiTypeGetTypeSize", {GuestFloat(1)}, KV_GUEST_FAULT_ARGUMENTS, failed},
      {"KiIntPower", {GuestFloat(2), GuestNat(2)}, KV_GUEST_FAULT_ARGUMENTS, nan},
      {"KiModuleFindIdByName", {GuestAddress(tail)}, KV_GUEST_FAULT_ACCESS, failed},
      {"KiFreeListDestroy", {GuestAddress(FakeGuest::kHandleBase + 0x100)}, KV_GUEST_FAULT_HANDLE, failed},
      {"KiFreeListDestroy", {GuestAddress(table_handle)}, KV_GUEST_FAULT_HANDLE, failed},
      {"KiFreeListDestroy", {GuestAddress(guest.Value(m))}, KV_GUEST_FAULT_HANDLE, failed},
      {"KiDirectoryCreate", {GuestAddress(guest.String(dir.c_str()))}, KV_GUEST_FAULT_REFUSED, denied},
      {"KiSystemTerminate", {}, KV_GUEST_FAULT_REFUSED, denied},
      {"KiFileOpen", {GuestAddress(guest.String("/etc/hostname")), GuestNat(0)}, KV_GUEST_FAULT_REFUSED, null},
      {"KiCallBackSet", {GuestNat(KI_CALL_BACK_SYSTEM_MODULE_LIST), GuestAddress(0)}, KV_GUEST_FAULT_REFUSED, denied},
      {"KiThreadExit", {GuestNat(0)}, KV_GUEST_FAULT_REFUSED, none},
  };
  // Both halves matter: the fault tells the guest what went wrong, and the failure value keeps
  // bytecode that ignores faults from taking the answer for a real result.
  for (const Case &c : cases) {
    const size_t mark = guest.faults.size();
    const VmResult r = FakeMachine::Call(c.stub, c.cells);
    EXPECT_EQ(FaultSince(mark, c.stub), c.fault) << c.stub;
    EXPECT_TRUE(c.failure(r)) << c.stub << " answered no failure value";
  }
  struct stat st;
  // The remaining checks look for side effects, because a binding could report a fault and still
  // have made the call.
  EXPECT_NE(stat(dir.c_str(), &st), 0) << "a refused binding made the directory";
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_SYSTEM, 0), 0u) << "a refused terminate ended the system";
  // Destroying the table natively succeeds just if it is still alive, which proves that
  // KiFreeListDestroy was not run on it.
  EXPECT_EQ(KiHashTableDestroy(table), 0u) << "the mismatched handle reached the function";
}

TEST_F(SystemBindings, AFreedObjectsHandleFindsNothingAfterwards) {
  // make an object, free it, then use the handle again: the last use must
  // fault with no call (a double free or use after free under ASan else)
  struct Case {
    const char *make;
    std::vector<_data> make_cells;
    const char *free;
    // For KiReallocate this is the new size, 64; for the other functions it is 0, a null call-back
    // where one is taken.
    KtNat32 free_word;  // the free's second argument
    const char *again;
    size_t again_cells;  // the handle, then zero words
  };
  const Case cases[] = {
      {"KiAllocate", {GuestNat(24)}, "KiDeallocate", 0, "KiDeallocate", 1},
      {"KiAllocate", {GuestNat(24)}, "KiReallocate", 64, "KiDeallocate", 1},
      {"KiDataCreate", {}, "KiDataDestroy", 0, "KiDataDestroy", 1},
      {"KiDataArrayCreate", {GuestNat(3)}, "KiDataArrayDestroy", 0, "KiDataArrayDestroy", 1},
      {"KiTimeDateCreate", {}, "KiTimeDateDestroy", 0, "KiTimeDateSetDefault", 1},
      {"KiCollectionCreate", {GuestAddress(guest.String("bag"))}, "KiCollectionDestroy", 0, "KiCollectionGetCount", 3},
      {"KiHashTableCreate", {GuestNat(8)}, "KiHashTableDestroy", 0, "KiHashTableDestroy", 1},
      {"KiRandomGeneratorCreate", {}, "KiRandomGeneratorDestroy", 0, "KiRandomGeneratorFloat", 1},
      {"KiThreadLockCreate", {}, "KiThreadLockDestroy", 0, "KiThreadLockDestroy", 1},
      {"KiFreeListCreate", {GuestNat(0), GuestNat(32)}, "KiFreeListDestroy", 0, "KiFreeListAllocate", 1},
  };
  for (const Case &c : cases) {
    const size_t mark = guest.faults.size();
    const KvGuestAddress handle = FakeMachine::Call(c.make, c.make_cells).value.address;
    ASSERT_NE(handle, 0u) << c.make;
    // The freeing call gets four cells whatever it needs, the spare ones zero. The check for
    // faults below therefore also shows that extra cells are tolerated.
    std::vector<_data> cells(4, GuestNat(0));
    cells[0] = GuestAddress(handle);
    cells[1] = GuestNat(c.free_word);
    const VmResult freed = FakeMachine::Call(c.free, cells);
    EXPECT_EQ(guest.faults.size(), mark) << c.free << " faulted on a live object";
    // A reallocation counts as freeing the old block even if the new one lands at the same place.
    // The new handle is released here, so that the final step meets the old handle alone.
    if (std::string(c.free) == "KiReallocate") {  // the block moved on: only the new handle frees it
      ASSERT_NE(freed.value.address, 0u);
      EXPECT_EQ(FakeMachine::Call("KiDeallocate", {GuestAddress(freed.value.address)}).flag, 1u);
    }
    cells[1] = GuestNat(0);
    // Too few cells would give an argument fault and hide the one expected, so the count is given
    // per case: KiCollectionGetCount gets the dead handle and two zero words.
    cells.resize(c.again_cells);
    const VmResult r = FakeMachine::Call(c.again, cells);
    // a dead handle of a record the guest may also hold is an address that maps nothing
    EXPECT_EQ(FaultSince(mark, c.again), KtNat32(std::string(c.make) == "KiTimeDateCreate" ? KV_GUEST_FAULT_ACCESS
                                                                                         : KV_GUEST_FAULT_HANDLE))
        << c.make << " then " << c.again;
    // Functions with different results share this loop, so one of several failure values is
    // enough; the NaN is for the single float of KiRandomGeneratorFloat.
    EXPECT_TRUE(r.flag == 1 || r.value.address == 0 || KI_FAILED(r.value.n32) || std::isnan(r.value.f32))
        << c.again << " answered no failure value";
  }
}

// Three allocators take part: the heap, a free list and the guest's own arena. A block returned to
// the wrong one would corrupt it, so the handle has to record where the block came from.
TEST_F(SystemBindings, FreeingTakesOnlyHandlesOfTheFreeingAllocator) {
  const KvGuestAddress block = FakeMachine::Call("KiAllocate", {GuestNat(32)}).value.address;
  const KvGuestAddress list = FakeMachine::Call("KiFreeListCreate", {GuestNat(0), GuestNat(32)}).value.address;
  const KvGuestAddress cell = FakeMachine::Call("KiFreeListAllocate", {GuestAddress(list)}).value.address;
  ASSERT_NE(block, 0u);
  ASSERT_NE(list, 0u);
  ASSERT_NE(cell, 0u);
  // a guest-held record: freeing it would free the guest's own memory
  const KvGuestAddress date = guest.Allocate(sizeof(KtTimeDate));
  // The fill pattern makes a write visible: had the destroy cleared the record or put it on a
  // list, the first byte would probably no longer be 0x3C.
  std::memset(guest.At(date), 0x3C, sizeof(KtTimeDate));
  struct Case {
    const char *stub;
    std::vector<_data> cells;
  };
  const Case cases[] = {
      {"KiFreeListDeallocate", {GuestAddress(list), GuestAddress(block)}},
      {"KiDeallocate", {GuestAddress(cell)}},
      {"KiDeallocate", {GuestAddress(list)}},
      {"KiTimeDateDestroy", {GuestAddress(date)}},
      {"KiDataDestroy", {GuestAddress(guest.Cell(KI_TYPE_INT32))}},
  };
  // A block from the heap goes to a free list, a free list's block and the list itself go to the
  // heap, and two pieces of guest memory go to destroy functions. Each has to end in a handle
  // fault.
  for (const Case &c : cases) {
    const size_t mark = guest.faults.size();
    FakeMachine::Call(c.stub, c.cells);
    EXPECT_EQ(FaultSince(mark, c.stub), KtNat32(KV_GUEST_FAULT_HANDLE)) << c.stub;
  }
  EXPECT_EQ(guest.At(date)[0], 0x3C) << "the guest's record was touched";
  // each block still frees through its own allocator, once
  EXPECT_EQ(FakeMachine::Call("KiFreeListDeallocate", {GuestAddress(list), GuestAddress(cell)}).value.n32, 0u);
  EXPECT_EQ(FakeMachine::Call("KiDeallocate", {GuestAddress(block)}).flag, 1u);
  // The list goes last, since destroying it would take its block along and leave nothing for the
  // calls above to free.
  EXPECT_EQ(FakeMachine::Call("KiFreeListDestroy", {GuestAddress(list)}).value.n32, 0u);
  const size_t mark = guest.faults.size();
  // a date the host made is a handle the record functions take as well
  const KvGuestAddress made = FakeMachine::Call("KiTimeDateCreate", {}).value.address;
  EXPECT_EQ(FakeMachine::Call("KiTimeDateSetDate", {GuestAddress(made), GuestInt(2000), GuestInt(1), GuestInt(2)})
                .value.n32,
            0u);
  // Reading the date through the host pointer shows that the binding changed the host's object
  // itself and not a copy in guest memory.
  const KtTimeDate *host = guest.ObjectOf<KtTimeDate>(made);
  ASSERT_NE(host, nullptr);
  KtInt32 y = 0, m = 0, d = 0;
  EXPECT_EQ(KiTimeDateGetDate(host, &y, &m, &d), 0u);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000102);
  FakeMachine::Call("KiTimeDateDestroy", {GuestAddress(made)});
  EXPECT_EQ(guest.faults.size(), mark);
  // After the destroy the handle maps to nothing on the host side as well.
  EXPECT_EQ(guest.ObjectOf<KtTimeDate>(made), nullptr);
}

TEST_F(SystemBindings, ACellArrayIsReachedOnlyWithinItsCount) {
  const KvGuestAddress array = FakeMachine::Call("KiDataArrayCreate", {GuestNat(3)}).value.address;
  ASSERT_NE(array, 0u);
  const KvGuestAddress in = guest.Cell(KI_TYPE_INT32), out = guest.Cell(KI_TYPE_NAT32);
  // The two cells differ in type, INT32 against NAT32, so a copy into the out cell is visible by
  // its type alone.
  reinterpret_cast<_data *>(guest.At(in))->value.i32 = -5;
  // past the end: the function's own refusal, the guest's cell untouched
  for (KtNat32 index : {3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(FakeMachine::Call("KiDataArraySetElement", {GuestAddress(array), GuestNat(index), GuestAddress(in)})
                  .value.n32,
              KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(FakeMachine::Call("KiDataArrayGetElement", {GuestAddress(array), GuestNat(index), GuestAddress(out)})
                  .value.n32,
              KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(guest.CellAt(out).type, KtNat32(KI_TYPE_NAT32));
  }
  // The indexes 3 and 0xFFFFFFFF were passed on and turned down by the function's own range check,
  // so no fault may appear. A fault would mean that the binding had refused them first.
  EXPECT_TRUE(guest.faults.empty());
  // With three elements, 2 is the last valid index. The cell goes guest to host and back, and
  // arrives with its type and its negative value intact.
  EXPECT_EQ(FakeMachine::Call("KiDataArraySetElement", {GuestAddress(array), GuestNat(2), GuestAddress(in)}).value.n32, 0u);
  EXPECT_EQ(FakeMachine::Call("KiDataArrayGetElement", {GuestAddress(array), GuestNat(2), GuestAddress(out)}).value.n32, 0u);
  EXPECT_EQ(guest.CellAt(out).type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(guest.CellAt(out).value.i32, -5);
  // what is no array of cells never gets there: the guest's own cell, a
  // lone cell of the free list
  const KvGuestAddress lone = FakeMachine::Call("KiDataCreate", {}).value.address;
  // One candidate is guest memory and the other a live host cell. Neither has a count to check an
  // index against, so index 1 would reach past a single cell.
  for (KvGuestAddress not_array : {in, lone}) {
    const size_t mark = guest.faults.size();
    const VmResult r =
        FakeMachine::Call("KiDataArrayGetElement", {GuestAddress(not_array), GuestNat(1), GuestAddress(out)});
    EXPECT_EQ(FaultSince(mark, "KiDataArrayGetElement"), KtNat32(KV_GUEST_FAULT_HANDLE));
    EXPECT_TRUE(KI_FAILED(r.value.n32));
  }
  FakeMachine::Call("KiDataDestroy", {GuestAddress(lone)});
  const size_t mark = guest.faults.size();
  FakeMachine::Call("KiDataArrayDestroy", {GuestAddress(lone)});
  EXPECT_EQ(FaultSince(mark, "KiDataArrayDestroy"), KtNat32(KV_GUEST_FAULT_HANDLE)) << "a lone cell went to the heap";
  EXPECT_EQ(FakeMachine::Call("KiDataArrayDestroy", {GuestAddress(array)}).value.address, 0u);
}

// Bytecode may not open or close a diagnostic (that pair is refused to it),
// but a program run inside a native one may add its texts to it.
TEST_F(SystemBindings, ADiagnosticTextIsTakenWhenPassed) {
  DiagnosticRecorder recorder;
  const KvGuestAddress text = guest.String("first");
  // The diagnostic is opened natively, and the bytecode call falls between begin and end, as it
  // would for a program run inside a native function.
  KiDiagnosticBegin(0x20000000u, 4321, 1);
  FakeMachine::Call("KiDiagnosticString", {GuestAddress(text)});
  // Six bytes cover the five letters and the terminator, so the old text is gone completely. A
  // diagnostic that had kept the guest's address would now report "later".
  std::memcpy(guest.At(text), "later", 6);  // the guest reuses its string before the end
  KiDiagnosticEnd();
  const auto seen = recorder.With(4321);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text(0), "first");
  EXPECT_TRUE(guest.faults.empty());
}

TEST_F(SystemBindings, WhatAContainerHoldsDiesWithIt) {
  // A container hands out an inner object, then goes (or is emptied); the
  // inner object's handle must find nothing after, or the host frees or
  // reads freed memory (AddressSanitizer reports it).
  struct Arg {
    // Arguments are given by step number because the handles do not exist yet when the table is
    // written; they are filled in while the steps run.
    int kept;  // the handle an earlier step answered (its index), or -1
    KtNat32 word;
  };
  struct Step {
    const char *stub;
    std::vector<Arg> from;
  };
  auto word = [](KtNat32 v) { return Arg{-1, v}; };
  auto kept_by = [](int step) { return Arg{step, 0}; };
  int items[2] = {};
  const KvGuestAddress item0 = guest.handle_of(&items[0], KV_GUEST_KIND_GENERIC);
  const KvGuestAddress item1 = guest.handle_of(&items[1], KV_GUEST_KIND_GENERIC);
  // The guest's array for KiGenericListCreate: two handles of 4 bytes each, side by side.
  const KvGuestAddress pair = guest.Allocate(8);
  std::memcpy(guest.At(pair), &item0, 4);
  std::memcpy(guest.At(pair) + 4, &item1, 4);
  // Where a pool or list was destroyed, the steps make a second one for the last call. Its handle
  // is live, so the fault there can come from the old block alone, even if the new container
  // reuses the old address.
  struct Case {
    const char *what;
    std::vector<Step> steps;  // the last one meets a dead handle
    std::vector<Step> after = {};  // what is left to free
  };
  // In the moved block's case step 1 answers an 8-byte block, step 2 moves it to 4000 bytes and
  // answers a new handle, and step 3 destroys the pool. The last step then uses the handle from
  // step 2, so a moved block has to stay tied to its pool.
  const Case cases[] = {
      {"a destroyed pool's block",
       {{"KiMemoryPoolCreate", {word(512)}}, {"KiMemoryPoolAllocate", {kept_by(0), word(8)}}, {"KiMemoryPoolDestroy", {kept_by(0)}},
        {"KiMemoryPoolCreate", {word(512)}}, {"KiMemoryPoolReallocate", {kept_by(3), kept_by(1), word(8), word(64)}}},
       {{"KiMemoryPoolDestroy", {kept_by(3)}}}},
      {"an emptied pool's block",
       {{"KiMemoryPoolCreate", {word(512)}}, {"KiMemoryPoolAllocate", {kept_by(0), word(8)}}, {"KiMemoryPoolFreeAll", {kept_by(0)}},
        {"KiMemoryPoolAllocate", {kept_by(0), word(8)}}, {"KiMemoryPoolReallocate", {kept_by(0), kept_by(1), word(8), word(64)}}},
       {{"KiMemoryPoolDestroy", {kept_by(0)}}}},
      {"a moved pool block's holder",
       {{"KiMemoryPoolCreate", {word(512)}}, {"KiMemoryPoolAllocate", {kept_by(0), word(8)}},
        {"KiMemoryPoolReallocate", {kept_by(0), kept_by(1), word(8), word(4000)}}, {"KiMemoryPoolDestroy", {kept_by(0)}},
        {"KiMemoryPoolCreate", {word(512)}}, {"KiMemoryPoolReallocate", {kept_by(4), kept_by(2), word(8), word(64)}}},
       {{"KiMemoryPoolDestroy", {kept_by(4)}}}},
      {"a destroyed free list's block",
       {{"KiFreeListCreate", {word(0), word(32)}}, {"KiFreeListAllocate", {kept_by(0)}}, {"KiFreeListDestroy", {kept_by(0)}},
        {"KiFreeListCreate", {word(0), word(32)}}, {"KiFreeListDeallocate", {kept_by(3), kept_by(1)}}},
       {{"KiFreeListDestroy", {kept_by(3)}}}},
      {"a node linked into a destroyed list",
       {{"KiGenericReferenceCreate", {word(item0)}}, {"KiGenericReferenceCreate", {word(item1)}},
        {"KiGenericReferenceSetNext", {kept_by(0), kept_by(1)}}, {"KiGenericReferenceDestroy", {kept_by(0), word(0)}},
        {"KiGenericReferenceDestroy", {kept_by(1), word(0)}}}},
      {"a node reached in a destroyed list",
       {{"KiGenericListCreate", {word(2), word(pair)}}, {"KiGenericReferenceGetNext", {kept_by(0)}},
        {"KiGenericReferenceDestroy", {kept_by(0), word(0)}}, {"KiGenericReferenceDestroy", {kept_by(1), word(0)}}}},
      {"a list appended to a destroyed one",
       {{"KiGenericReferenceCreate", {word(item0)}}, {"KiGenericReferenceCreate", {word(item1)}},
        {"KiGenericReferenceAppend", {kept_by(0), kept_by(1)}}, {"KiGenericReferenceDestroy", {kept_by(0), word(0)}},
        {"KiGenericReferenceDestroy", {kept_by(1), word(0)}}}},
  };
  for (const Case &c : cases) {
    const size_t mark = guest.faults.size();
    std::vector<KvGuestAddress> kept;
    auto call = [&](const Step &step) {
      std::vector<_data> cells;
      for (const Arg &a : step.from) cells.push_back(a.kept >= 0 ? GuestAddress(kept.at(a.kept)) : GuestNat(a.word));
      return FakeMachine::Call(step.stub, cells);
    };
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const VmResult r = call(c.steps[i]);
      // A step without result still stores a 0, so that the index in kept stays equal to the step
      // number that later arguments refer to.
      kept.push_back(r.flag == 0 ? r.value.address : 0);
      // The mark is taken once per case, so this check covers the steps so far: up to the last
      // one, no fault at all is allowed.
      if (i + 1 < c.steps.size()) {
        EXPECT_EQ(guest.faults.size(), mark) << c.what << ": " << c.steps[i].stub << " faulted on a live object";
      } else {
        EXPECT_EQ(FaultSince(mark, c.steps[i].stub), KtNat32(KV_GUEST_FAULT_HANDLE)) << c.what;
        EXPECT_TRUE(r.flag == 1 || r.value.address == 0 || KI_FAILED(r.value.n32)) << c.what;
      }
    }
    // What is still alive must be released without error, which also shows that the refused call
    // did no damage to it.
    for (const Step &step : c.after) EXPECT_EQ(call(step).value.n32, 0u) << c.what << ": " << step.stub;
  }
  // the emptied pool itself lives on
  const KvGuestAddress pool = FakeMachine::Call("KiMemoryPoolCreate", {GuestNat(512)}).value.address;
  // Emptying ends the blocks but not the pool, so its own handle must still serve to allocate and
  // to destroy.
  EXPECT_EQ(FakeMachine::Call("KiMemoryPoolFreeAll", {GuestAddress(pool)}).value.n32, 0u);
  EXPECT_NE(FakeMachine::Call("KiMemoryPoolAllocate", {GuestAddress(pool), GuestNat(8)}).value.address, 0u);
  EXPECT_EQ(FakeMachine::Call("KiMemoryPoolDestroy", {GuestAddress(pool)}).value.n32, 0u);
}

TEST_F(SystemBindings, ContainersFreeNothingThroughCallBacksFromBytecode) {
  // A lambda without captures converts to a plain function pointer, which is what a handle can
  // stand for.
  KtCollectionElementDestroy destroy = [](void *, KtNat32) -> KtStatus { return 0; };
  // The handle has the right kind for this argument, so the call is refused for passing a
  // call-back at all and not for a bad handle.
  const KvGuestAddress function = guest.handle_of(reinterpret_cast<const void *>(destroy),
                                                  kv_guest_kind<KtCollectionElementDestroy>());
  const KvGuestAddress bag = FakeMachine::Call("KiCollectionCreate", {GuestAddress(guest.String("bag"))}).value.address;
  size_t mark = guest.faults.size();
  EXPECT_TRUE(KI_FAILED(FakeMachine::Call("KiCollectionDestroy", {GuestAddress(bag), GuestAddress(function)}).value.n32));
  EXPECT_EQ(FaultSince(mark, "KiCollectionDestroy"), KtNat32(KV_GUEST_FAULT_REFUSED));
  mark = guest.faults.size();
  // Without a call-back the same collection is destroyed normally, which it could not be if the
  // refused call had already done so.
  EXPECT_EQ(FakeMachine::Call("KiCollectionDestroy", {GuestAddress(bag), GuestAddress(0)}).value.n32, 0u);
  EXPECT_EQ(guest.faults.size(), mark) << "the collection was destroyed before";
}

TEST_F(SystemBindings, AFailedReallocationKeepsTheBlock) {
  // the heap refuses: the old block lives, and so does its handle
  const KvGuestAddress block = FakeMachine::Call("KiAllocate", {GuestNat(16)}).value.address;
  ASSERT_NE(block, 0u);
  // The failure is armed around this one call, so that the calls that set up and check the test
  // are not hit by it.
  kv_mm_allocation_failure_arm(1);
  const VmResult moved = FakeMachine::Call("KiReallocate", {GuestAddress(block), GuestNat(64)});
  // Whether the failure took place is read before it is disarmed. If it had not, the null checked
  // below would have another cause, hence the assertion.
  const bool refused = kv_mm_allocation_failure_fired() != 0;
  kv_mm_allocation_failure_arm(0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(moved.value.address, 0u);
  // a pool refuses an old size the block does not have
  const KvGuestAddress pool = FakeMachine::Call("KiMemoryPoolCreate", {GuestNat(512)}).value.address;
  const KvGuestAddress inner = FakeMachine::Call("KiMemoryPoolAllocate", {GuestAddress(pool), GuestNat(16)}).value.address;
  EXPECT_EQ(
      FakeMachine::Call("KiMemoryPoolReallocate", {GuestAddress(pool), GuestAddress(inner), GuestNat(4096), GuestNat(1024)})
          .value.address,
      0u);
  EXPECT_TRUE(guest.faults.empty());
  // With the true old size of 16 the same handle is accepted, so the refusal above has left the
  // pool block registered.
  EXPECT_NE(
      FakeMachine::Call("KiMemoryPoolReallocate", {GuestAddress(pool), GuestAddress(inner), GuestNat(16), GuestNat(24)})
          .value.address,
      0u);
  // The heap block is freed through its original handle, which a binding that drops the old handle
  // before knowing the outcome would have lost.
  EXPECT_EQ(FakeMachine::Call("KiDeallocate", {GuestAddress(block)}).flag, 1u);
  EXPECT_TRUE(guest.faults.empty()) << "a live block lost its handle";
  // to size 0 the block is freed: its handle goes
  const KvGuestAddress other = FakeMachine::Call("KiAllocate", {GuestNat(16)}).value.address;
  // The null result looks the same as that of a failure, but here the block is gone. The binding
  // has to tell the two apart by the size asked for.
  FakeMachine::Call("KiReallocate", {GuestAddress(other), GuestNat(0)});
  const size_t mark = guest.faults.size();
  FakeMachine::Call("KiDeallocate", {GuestAddress(other)});
  EXPECT_EQ(FaultSince(mark, "KiDeallocate"), KtNat32(KV_GUEST_FAULT_HANDLE));
  FakeMachine::Call("KiMemoryPoolDestroy", {GuestAddress(pool)});
}

TEST_F(SystemBindings, ACellKeptBeyondTheCallHoldsNoGuestMemory) {
  const KvGuestAddress text = guest.String("soft");
  _data string = kv_guest_cell(KI_TYPE_STRING);
  // The cell holds a guest address in place of a host pointer; it has to be translated before
  // native code can read the text.
  string.value.address = text;
  const KvGuestAddress string_cell = guest.Allocate(sizeof string, &string, 4);
  // an array keeps the cell as it is: a guest text would dangle in it
  const KvGuestAddress array = FakeMachine::Call("KiDataArrayCreate", {GuestNat(1)}).value.address;
  size_t mark = guest.faults.size();
  const VmResult set =
      FakeMachine::Call("KiDataArraySetElement", {GuestAddress(array), GuestNat(0), GuestAddress(string_cell)});
  // The cell itself is well formed and the array is live: what is refused is storing a text that
  // the guest can overwrite or reuse at will.
  EXPECT_EQ(FaultSince(mark, "KiDataArraySetElement"), KtNat32(KV_GUEST_FAULT_ARGUMENTS));
  EXPECT_TRUE(KI_FAILED(set.value.n32));
  const KtData *host_array = guest.ObjectOf<KtData>(array);
  EXPECT_EQ(host_array, nullptr) << "an array is no lone cell";
  // a definition copies its default's text: taken, and the copy is its own
  const KvGuestAddress name = guest.String("p"), out = guest.Allocate(4);
  mark = guest.faults.size();
  EXPECT_EQ(FakeMachine::Call("KiParameterCreate", {GuestNat(KI_PARAM_TYPE_LOCAL), GuestNat(KI_TYPE_STRING), GuestNat(0),
                                                    GuestAddress(name), GuestAddress(string_cell), GuestNat(0x5060300u),
                                                    GuestNat(1), GuestAddress(out)})
                .value.n32,
            0u);
  EXPECT_EQ(guest.faults.size(), mark);
  // The out word receives a handle. The definition's type is a pointer already, so the pointer is
  // taken off to name the object behind it.
  KtParameterDef made = guest.ObjectOf<std::remove_pointer_t<KtParameterDef>>(*guest.At<KvGuestAddress>(out));
  ASSERT_NE(made, nullptr);
  // The guest's text changes after the create; the enquiry below must still find the old one.
  std::memcpy(guest.At(text), "hard", 5);
  KtData d{};
  ASSERT_EQ(KiParameterEnquire(made, KI_PARAM_ITEM_DEFAULT, &d), 0u);
  ASSERT_NE(d.value.str, nullptr);
  EXPECT_STREQ(d.value.str, "soft");
  // but not the elements of an array default: refused
  const float values[2] = {1, 2};
  _data floats = kv_guest_cell(KI_TYPE_FLOAT_ARRAY);
  // A guest array cell describes its data by two words, the count and the address of the elements,
  // here two floats in the arena.
  floats.value.words[KV_GUEST_ARRAY_COUNT_WORD] = 2;
  floats.value.words[KV_GUEST_ARRAY_DATA_WORD] = guest.Value(values);
  // The override gets a live definition and a well-formed array cell, so the argument fault can
  // only concern keeping the elements.
  mark = guest.faults.size();
  FakeMachine::Call("KiParameterOverride", {GuestAddress(guest.HandleOf(made)), GuestNat(KI_PARAM_ITEM_DEFAULT),
                                            GuestAddress(guest.Allocate(sizeof floats, &floats, 4))});
  EXPECT_EQ(FaultSince(mark, "KiParameterOverride"), KtNat32(KV_GUEST_FAULT_ARGUMENTS));
  EXPECT_EQ(KiParameterDestroy(made), 0u);
  FakeMachine::Call("KiDataArrayDestroy", {GuestAddress(array)});
}

TEST_F(SystemBindings, ACollectionKeepsAHostCopyOfItsName) {
  const KvGuestAddress name = guest.String("bag");
  const KvGuestAddress made = FakeMachine::Call("KiCollectionCreate", {GuestAddress(name)}).value.address;
  // The collection is examined from the host side, because the name it keeps is a plain pointer
  // that the guest does not see.
  const KtCollection collection = guest.ObjectOf<_KtCollection>(made);
  ASSERT_NE(collection, nullptr);
  ASSERT_NE(collection->name, nullptr);
  // Asking for the guest address of the name's first byte answers 0 when that byte lies outside
  // the memory the guest can reach.
  EXPECT_EQ(guest.address_of(collection->name, 1), 0u) << "the collection holds guest memory";
  // Four bytes replace the three letters and the terminator, so a collection that still pointed at
  // the guest's string would now be called "cap".
  std::memcpy(guest.At(name), "cap", 4);  // the guest reuses its string
  EXPECT_STREQ(collection->name, "bag");
  // the copy goes with the collection (ASan sees a leak or a second free)
  EXPECT_EQ(FakeMachine::Call("KiCollectionDestroy", {GuestAddress(made), GuestNat(0)}).value.n32, 0u);
  EXPECT_TRUE(guest.faults.empty());
}

}  // namespace
}  // namespace velum_test
