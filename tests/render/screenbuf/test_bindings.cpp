// The module's functions called as bytecode calls them: scan lines and
// plane spans checked against the guest array they are given (one pixel
// short stops the program before anything is touched), the entry answering
// values only, image names kept under the image folders, destroyed buffers
// unreachable through their old handles, and the export left unbound.
#include <gtest/gtest.h>

#include <vector>

#include "ki/screen_buffer_plane.h"
#include "screenbuf_fixture.h"
#include "support/vm_fixture.h"

namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestInt;
using velum_test::GuestNat;

// Calls the module's functions by name through a fake machine, passing guest cells instead of host
// pointers. A buffer travels as a handle and an array as a guest address whose region ends exactly
// at its last element, so a binding that asks for too much raises a fault. Tests pair a call that
// fits with one that is slightly short, and then look at the returned status, the fault list and
// the memory on both sides. The fault list gathers across calls, so it is cleared where a count
// must start from zero.
class BindingTest : public velum_test::WithFakeMachine<screenbuf_test::BufferTest> {
 protected:
  static auto &Guest() { return FakeMachine::guest; }
  _data Buffer() { return GuestAddress(Guest().HandleOf(buffer_)); }
  // A guest array of n elements in a region of its own, so nothing lies
  // beyond its end.
  template <class T>
  KvGuestAddress Array(std::vector<T> &host) {
    return Guest().export_region(host.data(), host.size() * sizeof(T), KV_GUEST_READ_WRITE);
  }
};

// Columns 1 to 4 make four pixels, so RGB needs 12 floats and RGBA 16, whatever the buffer's full
// width of 5. The set and get calls must check that length against the guest region before
// copying.
TEST_F(BindingTest, ScanLinesNeedTheWholeSubImageWidthInGuestMemory) {
  Size(5, 2);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA), 0u);
  const KtNat32 sub[4] = {1, 4, 0, 1};  // four columns
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, sub), 0u);
  struct Case {
    const char *set, *get;
    size_t per_pixel;
  };
  const Case cases[] = {
      {"KiScreenBufferSetScanRGBFloat", "KiScreenBufferGetScanRGBFloat", 3},
      {"KiScreenBufferSetScanRGBAFloat", "KiScreenBufferGetScanRGBAFloat", 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.set);
    // The fill values -1 and 9 do not occur in the test pattern, so an element that was left
    // unwritten, or wrongly written, shows up.
    std::vector<KtFloat> whole(4 * k.per_pixel), out(4 * k.per_pixel, -1.0f), shorter(3 * k.per_pixel, 9.0f);
    // Multiples of 0.125 are exact in binary, which is why the vectors can be compared for
    // equality.
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = 0.125f * KtFloat(i % 8);
    Guest().faults.clear();
    EXPECT_EQ(FakeMachine::Call(k.set, {Buffer(), GuestNat(1), GuestAddress(Array(whole))}).value.n32, 0u);
    EXPECT_EQ(FakeMachine::Call(k.get, {Buffer(), GuestNat(1), GuestAddress(Array(out))}).value.n32, 0u);
    EXPECT_EQ(out, whole);
    EXPECT_TRUE(Guest().faults.empty());

    EXPECT_EQ(FakeMachine::Call(k.set, {Buffer(), GuestNat(1), GuestAddress(Array(shorter))}).value.n32,
              KI_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(Guest().faults.size(), 1u) << "a pixel short: the program stops";
    EXPECT_EQ(Guest().faults[0].first, KV_GUEST_FAULT_ACCESS);
    EXPECT_EQ(Guest().faults[0].second, k.set);
    EXPECT_EQ(FakeMachine::Call(k.get, {Buffer(), GuestNat(1), GuestAddress(Array(shorter))}).value.n32,
              KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(shorter, std::vector<KtFloat>(3 * k.per_pixel, 9.0f)) << "nothing written into it";
    // Read back by the host call directly, so the check does not depend on the bindings under
    // test.
    std::vector<KtFloat> again(4 * 4);
    ASSERT_EQ(KiScreenBufferGetScanRGBAFloat(buffer_, 1, again.data()), 0u);
    // The read-back is RGBA, so it matches whole element by element in the four-float case alone.
    if (k.per_pixel == 4) {
      EXPECT_EQ(again, whole) << "and nothing stored from it";
    }
  }
  std::vector<KtNat8> bytes(11);  // 12 wanted
  EXPECT_EQ(FakeMachine::Call("KiScreenBufferSetScanRGBNat8", {Buffer(), GuestNat(0), GuestAddress(Array(bytes))})
                .value.n32,
            KI_STATUS_BAD_ARGUMENT);
  // A sub-image takes four words, so three are one too few.
  std::vector<KtNat32> rect(3);
  EXPECT_EQ(FakeMachine::Call("KiScreenBufferGetSubImage", {Buffer(), GuestAddress(Array(rect))}).value.n32,
            KI_STATUS_BAD_ARGUMENT);
  std::vector<KtNat32> size = {7, 3};
  // The cell itself lies in guest memory and holds a further guest address, so two regions are
  // involved: the cell and the two words it points to.
  const _data cell = [&] {
    _data c = kv_guest_cell(KI_TYPE_NAT32_PTR);
    c.value.address = Array(size);
    return c;
  }();
  const KvGuestAddress at = Guest().Allocate(sizeof cell, &cell, 4);
  EXPECT_EQ(FakeMachine::Call("KiScreenBufferSetControl", {Buffer(), GuestNat(KI_CONTROL_SCREEN_BUFFER_SIZE),
                                                            GuestAddress(at)})
                .value.n32,
            0u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_WIDTH).value.n32, 7u);
  // The cell is whole this time and its target holds one word, so the fault comes from following
  // the inner address.
  std::vector<KtNat32> width_only = {9};
  _data short_cell = cell;
  short_cell.value.address = Array(width_only);
  const KvGuestAddress at_short = Guest().Allocate(sizeof short_cell, &short_cell, 4);
  Guest().faults.clear();
  EXPECT_EQ(FakeMachine::Call("KiScreenBufferSetControl", {Buffer(), GuestNat(KI_CONTROL_SCREEN_BUFFER_SIZE),
                                                            GuestAddress(at_short)})
                .value.n32,
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Guest().faults.size(), 1u) << "the height would lie past the guest's word";
}

// Three records of 12 bytes need 36 bytes: the first array has exactly that and the second has 35.
// The single fault counted at the end belongs to the second call, because the list was still empty
// after the first.
TEST_F(BindingTest, PlaneSpansNeedTheirRecordsInGuestMemory) {
  const KtNat32 d = KiScreenBufferDataDescCreateFromName(7);  // a colour: 12 bytes
  ASSERT_EQ(KiScreenBufferPlaneCreate(buffer_, 0, 5, d), 0u);
  std::vector<KtNat8> records(3 * 12, 0x42), shorter(3 * 12 - 1);
  const std::vector<_data> head = {Buffer(), GuestAddress(0), GuestNat(5), GuestNat(d), GuestInt(0), GuestInt(4),
                                   GuestInt(2)};
  // Copies the shared leading arguments, so that the two calls differ in nothing but the array
  // address.
  auto with = [&](KvGuestAddress a) {
    std::vector<_data> cells = head;
    cells.push_back(GuestAddress(a));
    return cells;
  };
  EXPECT_EQ(FakeMachine::Call("KiScreenBufferPlaneSetSpan", with(Array(records))).value.n32, 0u);
  EXPECT_TRUE(Guest().faults.empty());
  EXPECT_EQ(FakeMachine::Call("KiScreenBufferPlaneSetSpan", with(Array(shorter))).value.n32, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Guest().faults.size(), 1u);
}

TEST_F(BindingTest, TheEntryAnswersValuesAndNamesStayUnderTheImageFolders) {
  const KvGuestAddress answer = Guest().Cell();
  EXPECT_EQ(FakeMachine::Call("KiEntryScreenBuffer", {GuestNat(KI_QUERY_ID), GuestAddress(answer)}).value.n32, 0u);
  EXPECT_EQ(Guest().CellAt(answer).value.n32, KI_MODULE_SCREEN_BUFFER);
  // These queries would answer with a function address, which guest code must not receive. The
  // answer cell held the module id just before, so a null type shows that the refusal also
  // replaced the old content.
  for (KtNat32 query : {KtNat32(KI_QUERY_INITIALISE), KtNat32(KI_QUERY_CALL_BACK), KtNat32(KI_QUERY_CONTROL_SET)}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(FakeMachine::Call("KiEntryScreenBuffer", {GuestNat(query), GuestAddress(answer)}).value.n32,
              KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(Guest().CellAt(answer).type, KtNat32(KI_TYPE_NULL)) << "no function leaves";
  }
  // The names cover an absolute path, steps up at the start, in the middle and at the end, and a
  // drive prefix. Each must give a null buffer and one diagnostic.
  for (const char *name : {"/etc/passwd", "../up.png", "a/../../b.png", "sub/..", "c:x.png", ""}) {
    SCOPED_TRACE(name);
    log_.Seen().clear();
    EXPECT_EQ(FakeMachine::Call("KiScreenBufferReadImage", {GuestAddress(Guest().String(name))}).value.address, 0u);
    EXPECT_EQ(log_.With(751).size(), 1u);
  }
  EXPECT_EQ(FakeMachine::Count("KvScreenBufferExportHDR"), 0u) << "files and drivers stay the host's";
}

TEST_F(BindingTest, ADestroyedBufferIsUnreachableThroughItsHandle) {
  // A second buffer is used because TearDown still has to destroy buffer_ itself.
  KtScreenBuffer other = KiScreenBufferCreate();
  const _data handle = GuestAddress(Guest().HandleOf(other));
  EXPECT_EQ(FakeMachine::Call("KiScreenBufferDestroy", {handle}).value.n32, 0u);
  Guest().faults.clear();
  // The handle was taken while the buffer lived. Using it again must fail in the handle lookup, as
  // the fault kind shows, before the freed record could be reached.
  EXPECT_NE(FakeMachine::Call("KiScreenBufferDestroy", {handle}).value.n32, 0u);
  ASSERT_EQ(Guest().faults.size(), 1u);
  EXPECT_EQ(Guest().faults[0].first, KV_GUEST_FAULT_HANDLE);
}

}  // namespace
