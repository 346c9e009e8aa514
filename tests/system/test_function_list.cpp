// The kit's one row dialect: a list of KV_LISTED_* rows makes the rows
// each binding kind promises (bound, dropped result, shell, record,
// refused, call-back only, unbuilt), its walks give the ids and names in
// list order, and the call-back answer serves each id from the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "ki/status.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

namespace velum_test {
namespace {

int g_calls = 0;  // calls that reached an engine function

KtInt32 ListedTwice(KtInt32 x) noexcept { return ++g_calls, 2 * x; }
KtStatus ListedNoted(KtInt32 x) noexcept { return ++g_calls, KtStatus(x); }
KtFloat ListedHalf(KtFloat x) noexcept { return ++g_calls, x / 2; }
KtInt32 ListedShelled(KtInt32 x) noexcept { return ++g_calls, x; }
KtStatus ListedRefused(KtInt32 x) noexcept { return ++g_calls, KtStatus(x); }
KtInt32 ListedHidden(KtInt32 x) noexcept { return ++g_calls, x; }

namespace shell {
KtInt32 ListedShelled(KtInt32 x) noexcept { return velum_test::ListedShelled(x + 1000); }  // the shell, not the function
}  // namespace shell
namespace record {
KtInt32 ListedRecordGet(KtInt32 x) noexcept { return ++g_calls, x + 1; }
}  // namespace record

#define KV_LISTED_SHELLS shell
#define KV_LISTED_RECORDS record
#define KV_TEST_FUNCTIONS(X)                  \
  X(11, ListedTwice, CALL, W, "w")            \
  X(12, ListedNoted, BIND, N, "w")            \
  X(13, ListedHalf, CALL, F, "w")             \
  X(14, ListedShelled, SHELL, W, "w")         \
  X(0, ListedRecordGet, RECORD, W, "w")       \
  X(15, ListedRefused, REFUSED, W, "w")       \
  X(16, ListedHidden, NONE, -, "-")           \
  X(17, ListedNotYetBuilt, UNBUILT, W, "w")
KV_TEST_FUNCTIONS(KV_LISTED_KINDS_CHECK)
#define KV_TEST_COUNTED(X) X(11, ListedTwice, CALL, 1) X(15, ListedRefused, REFUSED, 1) X(16, ListedHidden, NONE, -)
KV_TEST_COUNTED(KV_LISTED_CELLS_CHECK)

constexpr KtNat32 kIds[] = {KV_TEST_FUNCTIONS(KV_LISTED_ID_OF)};
static_assert(kv_call_back_ids_distinct(kIds));
constexpr KvListedName kNames[] = {KV_TEST_FUNCTIONS(KV_LISTED_NAME_OF)};
const KvFunctionRow kRows[] = {KV_TEST_FUNCTIONS(KV_LISTED_TYPED)};
const KvFunctionRow kCounted[] = {KV_TEST_COUNTED(KV_LISTED_COUNTED)};
static_assert(std::size(kRows) == std::size(kNames) && std::size(kIds) == std::size(kNames));

const KvFunctionRow *Row(const char *name) {
  for (const KvFunctionRow &row : kRows)
    if (std::string(row.name) == name) return &row;
  ADD_FAILURE() << name << " has no row";
  return nullptr;
}

TEST(FunctionList, TheWalksGiveTheIdsNamesAndBindingsInListOrder) {
  const KtNat32 ids[] = {11, 12, 13, 14, 0, 15, 16, 17};
  const char *const bindings[] = {"CALL", "BIND", "CALL", "SHELL", "RECORD", "REFUSED", "NONE", "UNBUILT"};
  ASSERT_EQ(std::size(kIds), std::size(ids));
  for (size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_EQ(kIds[i], ids[i]);
    EXPECT_STREQ(kNames[i].binding, bindings[i]);
    EXPECT_STREQ(kNames[i].name, kRows[i].name);
  }
}

TEST(FunctionList, EachKindBindsAsItsRowSays) {
  struct Case {
    const char *name;
    _data cell;
    int calls;           // engine calls the stub makes
    KtNat32 flag;        // what bytecode receives
    KtNat32 value;       // its word, when it receives one
    KtNat32 fault;       // the guest's fault, 0 for none
  };
  KtData half{};
  half.value.f32 = 10.5f;
  const Case cases[] = {
      {"ListedTwice", GuestInt(21), 1, KV_VM_RESULT_VALUE, 42, 0},
      {"ListedNoted", GuestInt(7), 1, KV_VM_RESULT_NONE, 0, 0},  // N: the status is dropped
      {"ListedHalf", GuestFloat(21), 1, KV_VM_RESULT_VALUE, half.value.n32, 0},
      {"ListedShelled", GuestInt(1), 1, KV_VM_RESULT_VALUE, 1001, 0},  // through the shell
      {"ListedRecordGet", GuestInt(1), 1, KV_VM_RESULT_VALUE, 2, 0},
      {"ListedRefused", GuestInt(1), 0, KV_VM_RESULT_VALUE, KI_STATUS_ACCESS_DENIED, KV_GUEST_FAULT_REFUSED},
  };
  for (const Case &c : cases) {
    const KvFunctionRow *row = Row(c.name);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->stub, nullptr) << c.name;
    FakeMachine::guest.Reset();
    g_calls = 0;
    const VmResult r = FakeMachine::Call(row->stub, {c.cell});
    EXPECT_EQ(g_calls, c.calls) << c.name;
    EXPECT_EQ(r.flag, c.flag) << c.name;
    if (c.flag == KV_VM_RESULT_VALUE) {
      EXPECT_EQ(r.value.n32, c.value) << c.name;
    }
    const KtNat32 fault = FakeMachine::guest.faults.empty() ? 0u : KtNat32(FakeMachine::guest.faults.back().first);
    EXPECT_EQ(fault, c.fault) << c.name;
  }
  EXPECT_TRUE(Row("ListedRefused")->refused);
  EXPECT_EQ(Row("ListedRecordGet")->id, 0u) << "a record accessor has no call-back";
  EXPECT_EQ(Row("ListedRecordGet")->function, reinterpret_cast<void *>(&record::ListedRecordGet));
  EXPECT_EQ(Row("ListedShelled")->function, reinterpret_cast<void *>(&ListedShelled)) << "the call-back is the function";
  EXPECT_EQ(Row("ListedHidden")->stub, nullptr) << "bytecode does not see a call-back only";
  EXPECT_EQ(Row("ListedNotYetBuilt")->stub, nullptr);
  EXPECT_EQ(Row("ListedNotYetBuilt")->function, nullptr);
  ASSERT_EQ(std::size(kCounted), 3u);
  EXPECT_NE(kCounted[0].stub, nullptr);
  EXPECT_TRUE(kCounted[1].refused);
  EXPECT_EQ(kCounted[2].stub, nullptr);
}

TEST(FunctionList, TheCallBackAnswerServesEachIdFromTheSameRows) {
  const KvCallBackTable table = {.functions = kRows};
  struct Case {
    KtNat32 id;
    void *function;
  };
  const Case cases[] = {
      {11, reinterpret_cast<void *>(&ListedTwice)}, {15, reinterpret_cast<void *>(&ListedRefused)},
      {16, reinterpret_cast<void *>(&ListedHidden)}, {17, nullptr},  // unbuilt: its id answers null
  };
  for (const Case &c : cases) {
    KtData cell = kv_cell(KI_TYPE_NULL);
    EXPECT_EQ(kv_call_back_answer(table, KI_CALL_BACK_GET, c.id, &cell), KI_STATUS_OK) << c.id;
    EXPECT_EQ(cell.value.ptr, c.function) << c.id;
  }
  KtData cell = kv_cell(KI_TYPE_NULL);
  EXPECT_EQ(kv_call_back_answer(table, KI_CALL_BACK_GET, 99, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_call_back_answer(table, KI_CALL_BACK_SET, 11, &cell), KI_STATUS_BAD_ARGUMENT) << "rows are get-only";
}


// Large tables are searched through an index made on their first search:
// ids close together straight by id, spread ones by a sorted copy of the
// ids. Either way the answer is the plain walk's: the first row of an id,
// nothing for an id not listed or 0. The tables are static, as the
// modules' are (the index is kept by their address).
template <size_t N>
std::array<KvFunctionRow, N> Rows(KtNat32 first, KtNat32 step) {
  std::array<KvFunctionRow, N> rows{};
  for (size_t i = 0; i < N; ++i) {
    const KtNat32 id = i % 7 == 3 ? 0 : first + KtNat32(i / 2) * step;  // pairs share an id; some have none
    rows[i] = KvFunctionRow{id, "row", nullptr, nullptr};
  }
  return rows;
}
const std::array<KvFunctionRow, 40> kClose = Rows<40>(0x1A0001u, 1);
const std::array<KvFunctionRow, 40> kSpread = Rows<40>(0x1A0001u, 0x800u);
const std::array<KvFunctionRow, 20> kReversed = [] {
  std::array<KvFunctionRow, 20> rows = Rows<20>(0x30000u, 3);
  for (size_t i = 0; i < rows.size() / 2; ++i) std::swap(rows[i].id, rows[rows.size() - 1 - i].id);
  return rows;
}();

TEST(FunctionList, AnIndexedTableAnswersAsTheWalk) {
  for (std::span<const KvFunctionRow> rows : {std::span<const KvFunctionRow>(kClose),
                                              std::span<const KvFunctionRow>(kSpread),
                                              std::span<const KvFunctionRow>(kReversed)}) {
    KtNat32 low = ~0u, high = 0;
    for (const KvFunctionRow &r : rows)
      if (r.id) low = std::min(low, r.id), high = std::max(high, r.id);
    int found = 0;
    for (KtNat32 id = low - 2; id <= high + 2; ++id) {
      const KvFunctionRow *walk = nullptr;
      for (const KvFunctionRow &r : rows)
        if (r.id == id) {
          walk = &r;
          break;
        }
      ASSERT_EQ(kv_function_find(rows, id), walk) << std::hex << id;
      found += walk != nullptr;
    }
    EXPECT_GE(found, 10);
    EXPECT_EQ(kv_function_find(rows, 0), nullptr);
  }
}

}  // namespace
}  // namespace velum_test
