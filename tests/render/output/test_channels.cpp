// Buffers, channels and the module frame as a client sees them: the
// built-in channels after initialise, creation and registration rules,
// buffer bounds, operation and argument selectors, colour bytes, and the
// entry's answers.
#include <gtest/gtest.h>

#include <cstring>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/thread.h"
#include "ki/module.h"
#include "render/output/layered_fixture.h"
#include "support/allocation_failure.h"

namespace {

using output_test::LayeredTest;

// Exercises the output renderer's channel and buffer functions directly, checking returned
// statuses and the records behind them. Two structures matter throughout: the lookup by id, which
// knows a channel from its creation, and the registered list, headed in the record that
// kv_ou_vars() returns, which a channel joins only on registering. A client's channel goes from
// create, through its operations and element size, to register and then destroy. The later tests
// starve that path of memory, look at it from a second thread, and end and restart the module
// through its own entry.
class OutputChannelTest : public velum_test::WholeEngineTest {};

// The walk follows next and checks previous at each step, so both directions of the list are
// covered. Depth, material, RGB is the order that registering RGB first and depth last gives,
// since a new registration goes to the front.
TEST_F(OutputChannelTest, InitialiseMakesDepthMaterialColourFromTheFront) {
  KtOutputRendererVars *v = kv_ou_vars();
  ASSERT_NE(v, nullptr);
  std::vector<KtNat32> ids;
  for (KtOutputChannel *c = v->registered; c; c = c->next) {
    ids.push_back(c->id);
    EXPECT_EQ(c->status, KI_OUTPUT_CHANNEL_NEW);
    if (c->next) {
      EXPECT_EQ(c->next->previous, c);
    }
  }
  EXPECT_EQ(ids, (std::vector<KtNat32>{KI_OUTPUT_KIND_DEPTH, KI_OUTPUT_KIND_MATERIAL, KI_OUTPUT_KIND_RGB}));
  // The last column is the layer number under which the kind is offered to a driver: 0 colour, 1
  // depth, 2 material, the same three the recording driver takes by default.
  struct Row {
    KtNat32 id, element_size, listed;
  } rows[] = {{KI_OUTPUT_KIND_RGB, 3, 0}, {KI_OUTPUT_KIND_DEPTH, 4, 1}, {KI_OUTPUT_KIND_MATERIAL, 2, 2}};
  for (const Row &r : rows) {
    KtOutputChannel *c = nullptr;
    ASSERT_EQ(KiOutputChannelFindById(r.id, &c), 0u);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->element_size, r.element_size) << r.id;
    EXPECT_EQ(c->listed_channel, r.listed) << r.id;
    EXPECT_NE(c->pixel_data, nullptr);
  }
  // A non-null start value, never followed, so that the null check below proves the lookup cleared
  // the pointer on failure.
  KtOutputChannel *c = reinterpret_cast<KtOutputChannel *>(1);
  EXPECT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_RGBA, &c), KI_STATUS_FAIL) << "made on demand only";
  EXPECT_EQ(c, nullptr);
  c = reinterpret_cast<KtOutputChannel *>(1);
  // Id 0 succeeds yet gives no channel, so a caller has to test the pointer as well as the status.
  EXPECT_EQ(KiOutputChannelFindById(0, &c), 0u);
  EXPECT_EQ(c, nullptr);
}

TEST_F(OutputChannelTest, CreationAndRegistrationRules) {
  EXPECT_EQ(KiOutputChannelCreate(KI_OUTPUT_KIND_DEPTH), nullptr) << "exists";
  EXPECT_EQ(KiOutputChannelCreate(0), nullptr) << "id 0 is always present";
  // Creating puts the channel under its id at once, which is why a second create with the same id
  // gives null even though this one is never registered.
  KtOutputChannel *rgba = KiOutputChannelCreate(KI_OUTPUT_KIND_RGBA);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->element_size, 4u);
  EXPECT_EQ(rgba->listed_channel, 4u);
  EXPECT_EQ(KiOutputChannelCreate(KI_OUTPUT_KIND_RGBA), nullptr);

  // 77 is not a built-in kind, so the channel starts with element size 0 and null operations, and
  // the client has to supply both before registering.
  KtOutputChannel *bare = KiOutputChannelCreate(77);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->element_size, 0u);
  EXPECT_EQ(bare->scan_line_begin, nullptr);
  EXPECT_EQ(KiOutputChannelRegister(bare), KI_STATUS_UNKNOWN_ID) << "no operations";
  // Borrow the colour kind's operations one by one: all three are needed.
  KtOutputChannel *rgb = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_RGB, &rgb), 0u);
  const KtNat32 needed[] = {KI_OUTPUT_CHANNEL_SCAN_LINE_BEGIN, KI_OUTPUT_CHANNEL_SCAN_LINE_END,
                            KI_OUTPUT_CHANNEL_PIXEL_DATA};
  // Registering is tried before each addition: with no operation, with the begin alone, then with
  // begin and end. The complete set is first tried after the handle is set below.
  for (KtNat32 which : needed) {
    EXPECT_EQ(KiOutputChannelRegister(bare), KI_STATUS_UNKNOWN_ID) << std::hex << which;
    KtFunc f = nullptr;
    ASSERT_EQ(KiOutputChannelCallBackGet(rgb, which, &f), 0u);
    ASSERT_EQ(KiOutputChannelCallBackSet(bare, which, f), 0u);
  }
  // A handle already and no element size: refused.
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &output_test::g_handles[0]);
  // All three operations are present by now, so the refusal that follows can only come from the
  // zero element size. The status is the same as before, and only the order of steps tells the two
  // causes apart.
  ASSERT_EQ(KiOutputChannelSetArg(bare, KI_OUTPUT_CHANNEL_ARG_IMAGE_HANDLE, &cell), 0u);
  EXPECT_EQ(KiOutputChannelRegister(bare), KI_STATUS_UNKNOWN_ID);
  KtData size = kv_cell_nat32(2);
  ASSERT_EQ(KiOutputChannelSetArg(bare, KI_OUTPUT_CHANNEL_ARG_ELEMENT_SIZE, &size), 0u);
  ASSERT_EQ(KiOutputChannelRegister(bare), 0u);
  EXPECT_EQ(kv_ou_vars()->registered, bare) << "at the front";
  ASSERT_EQ(KiOutputChannelRegister(bare), 0u) << "again: still once in the list";
  int count = 0;
  // Counts by address over the whole list, so a second link to the same channel would show as 2.
  for (KtOutputChannel *c = kv_ou_vars()->registered; c; c = c->next) count += c == bare;
  EXPECT_EQ(count, 1);

  EXPECT_EQ(KiOutputChannelUnRegister(rgba), 0u) << "not in the list: left alone";
  // The channel is destroyed while still registered. Destroy therefore has to unlink it as well as
  // drop its id, which the next checks show: depth is at the front again and 77 is no longer
  // found.
  EXPECT_EQ(KiOutputChannelDestroy(bare), 0u);
  EXPECT_EQ(kv_ou_vars()->registered->id, KI_OUTPUT_KIND_DEPTH);
  KtOutputChannel *gone = nullptr;
  EXPECT_EQ(KiOutputChannelFindById(77, &gone), KI_STATUS_FAIL);
  EXPECT_EQ(KiOutputChannelDestroy(nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiOutputChannelUnRegister(nullptr), KI_STATUS_UNKNOWN_ID);
  // rgba stays unregistered in the tree: terminate releases it.
}

TEST_F(OutputChannelTest, SelectorsOutsideTheirRangeAreRefused) {
  KtOutputChannel *c = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_DEPTH, &c), 0u);
  KtFunc f = nullptr;
  KtData cell{};
  for (KtNat32 which : {0x840000u, 0x840006u, 5u}) {
    EXPECT_EQ(KiOutputChannelCallBackGet(c, which, &f), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(KiOutputChannelCallBackSet(c, which, f), KI_STATUS_UNKNOWN_ID);
  }
  for (KtNat32 which : {0x840000u, 0x840004u}) {
    EXPECT_EQ(KiOutputChannelGetArg(c, which, &cell), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(KiOutputChannelSetArg(c, which, &cell), KI_STATUS_UNKNOWN_ID);
  }
  // A null channel and a null place for the answer are both refused with the status used for a bad
  // selector, not followed.
  KtNat32 status = 0;
  EXPECT_EQ(KiOutputChannelStatusGet(nullptr, &status), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiOutputChannelStatusGet(c, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiOutputChannelDataGet(c, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiOutputChannelBufferGet(nullptr, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiOutputChannelStatusSet(nullptr, 1), KI_STATUS_UNKNOWN_ID);
}

// Pointers travel whole: all eight bytes of the cell's pointer member.
TEST_F(OutputChannelTest, PointerArgumentsKeepEveryByte) {
  KtOutputChannel *c = KiOutputChannelCreate(90);
  ASSERT_NE(c, nullptr);
  // Eight different bytes, so any loss shows: cut to 32 bits the value would come back as
  // 0x55667788. It is only stored and compared, never followed.
  void *far_pointer = reinterpret_cast<void *>(uintptr_t{0x1122334455667788u});
  for (KtNat32 which : {KI_OUTPUT_CHANNEL_ARG_IMAGE_HANDLE, KI_OUTPUT_CHANNEL_ARG_DATA}) {
    // The answer cell is new and zeroed in each round, so a getter that wrote nothing would fail
    // on the pointer instead of passing on the round before.
    KtData in = kv_cell_pointer(KI_TYPE_GENERIC_PTR, far_pointer), out{};
    ASSERT_EQ(KiOutputChannelSetArg(c, which, &in), 0u);
    ASSERT_EQ(KiOutputChannelGetArg(c, which, &out), 0u);
    EXPECT_EQ(out.type, KtNat32(KI_TYPE_GENERIC_PTR));
    EXPECT_EQ(out.value.ptr, far_pointer);
  }
  // The loop set the data argument last, and this getter must read the same field.
  void *data = nullptr;
  ASSERT_EQ(KiOutputChannelDataGet(c, &data), 0u);
  EXPECT_EQ(data, far_pointer);
  KtData size{};
  ASSERT_EQ(KiOutputChannelGetArg(c, KI_OUTPUT_CHANNEL_ARG_ELEMENT_SIZE, &size), 0u);
  EXPECT_EQ(size.type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(size.value.n32, 0u);
  // The made-up address is no real memory, so both fields are cleared before destroy can see them.
  c->image_handle = nullptr, c->data = nullptr;
  EXPECT_EQ(KiOutputChannelDestroy(c), 0u);
}

TEST_F(OutputChannelTest, BufferInsertsWithinTheCapacityOnly) {
  KtOutputChannel *c = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_DEPTH, &c), 0u);
  KtOutputBuffer *b = nullptr;
  ASSERT_EQ(KiOutputChannelBufferGet(c, &b), 0u);
  ASSERT_NE(b, nullptr);
  // Starts at 99 so that the 0 read back is known to have been written by the call.
  KtNat32 size = 99;
  ASSERT_EQ(KiOutputBufferGetSize(b, &size), 0u);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(KiOutputBufferSetSize(b, 10), 0u);
  // The two words have no byte in common, so the comparisons show which element lies at which
  // offset.
  const KtNat32 a = 0x01020304u, d = 0x0A0B0C0Du;
  ASSERT_EQ(KiOutputBufferInsert(b, &a, 4), 0u);
  ASSERT_EQ(KiOutputBufferInsert(b, &d, 4), 0u);
  // Two elements fill bytes 0 to 7. The third does not fit in the 2 bytes left and is refused
  // whole, with no partial copy. The count is in elements, hence 2 and not 8.
  EXPECT_EQ(KiOutputBufferInsert(b, &a, 4), KI_STATUS_UNKNOWN_ID) << "would end at 12 of 10";
  EXPECT_EQ(b->count, 2u) << "nothing changed";
  void *data = nullptr;
  ASSERT_EQ(KiOutputBufferGetDataPtr(b, &data), 0u);
  EXPECT_EQ(std::memcmp(data, &a, 4), 0);
  EXPECT_EQ(std::memcmp(static_cast<KtNat8 *>(data) + 4, &d, 4), 0);
  ASSERT_EQ(KiOutputBufferSetSize(b, 4), 0u);
  ASSERT_EQ(KiOutputBufferGetSize(b, &size), 0u);
  EXPECT_EQ(size, 10u) << "never shrinks";
  ASSERT_EQ(KiOutputBufferReset(b), 0u);
  EXPECT_EQ(KiOutputBufferInsert(b, &d, 4), 0u);
  // Reads through the pointer fetched before the smaller size request and the reset, so it also
  // relies on neither of them moving the block.
  EXPECT_EQ(std::memcmp(data, &d, 4), 0) << "the first element again at 0";
}

// The colour kind's bytes: above 1 is 255, else truncated, negative 0.
TEST_F(OutputChannelTest, ColourBytesFromTheOutputColour) {
  KtOutputChannel *c = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_RGB, &c), 0u);
  ASSERT_EQ(c->scan_line_begin(c, 0, 0, 1, 1), 0u);
  KtShaderGlobals g{};
  // Scaled by 255, 0.5 is 127.5 and gives 127, 0.999 is 254.7 and gives 254, and 0.0039 is 0.99
  // and gives 0. Rounding to nearest would give 128, 255 and 1, so these values tell the two
  // apart.
  const KtFloat cases[2][3] = {{1.5f, 0.5f, -0.2f}, {1.0f, 0.999f, 0.0039f}};
  for (const auto &co : cases) {
    std::memcpy(g.Co, co, sizeof g.Co);
    ASSERT_EQ(c->pixel_data(c, &g), 0u);
  }
  // Both pixels lie end to end, three bytes each, because each pixel_data call appends to the
  // channel's buffer.
  const KtNat8 want[6] = {255, 127, 0, 255, 254, 0};
  EXPECT_EQ(std::memcmp(c->buffer->data, want, 6), 0);
  KtOutputChannelImage image{};
  ASSERT_EQ(c->constant_info(c, &image), 0u);
  EXPECT_EQ(image.flags, 0u);
  EXPECT_EQ(image.channel, KI_OUTPUT_LAYER_COLOUR);
  // Colour hands the driver no constant data, unlike depth with its camera and material with its
  // list of entries.
  EXPECT_EQ(image.constant, nullptr);
}

TEST_F(OutputChannelTest, EntryAnswersAndCallBacks) {
  KtData a{};
  ASSERT_EQ(KiEntryOutputRenderer(KI_QUERY_PROTOCOL, &a), 0u);
  EXPECT_EQ(a.value.i32, 4);
  ASSERT_EQ(KiEntryOutputRenderer(KI_QUERY_ID, &a), 0u);
  EXPECT_EQ(a.value.n32, 132u);
  ASSERT_EQ(KiEntryOutputRenderer(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "kirenout");
  ASSERT_EQ(KiEntryOutputRenderer(KI_QUERY_MULTITHREADED, &a), 0u);
  EXPECT_EQ(a.value.n32, 1u);
  ASSERT_EQ(KiEntryOutputRenderer(KI_QUERY_CONTROL_GET, &a), 0u);
  // Functions come back in the cell's pointer member and must be cast to their exact type before
  // the call.
  auto get = reinterpret_cast<KtControlFunc>(a.value.ptr);
  KtData cell{};
  for (KtNat32 id : {0x840001u, 0x840000u, 0x12345u}) EXPECT_EQ(get(id, &cell), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiEntryOutputRenderer(KI_QUERY_CONTROL_SET, &a), 0u);
  EXPECT_EQ(reinterpret_cast<KtControlFunc>(a.value.ptr)(0x840001u, &cell), KI_STATUS_UNKNOWN_ID);

  // These five pin down which function an id gives. The loop after them asks only that each id
  // between the first and the last has one, and it depends on the ids being consecutive, with
  // buffer reset lowest and channel create highest.
  struct {
    KtNat32 id;
    void *function;
  } listed[] = {{KI_CALL_BACK_OUTPUT_BUFFER_RESET, reinterpret_cast<void *>(&KiOutputBufferReset)},
                {KI_CALL_BACK_OUTPUT_BUFFER_SET_SIZE, reinterpret_cast<void *>(&KiOutputBufferSetSize)},
                {KI_CALL_BACK_OUTPUT_CHANNEL_STATUS_GET, reinterpret_cast<void *>(&KiOutputChannelStatusGet)},
                {KI_CALL_BACK_OUTPUT_CHANNEL_FIND_BY_ID, reinterpret_cast<void *>(&KiOutputChannelFindById)},
                {KI_CALL_BACK_OUTPUT_CHANNEL_CREATE, reinterpret_cast<void *>(&KiOutputChannelCreate)}};
  for (const auto &l : listed) EXPECT_EQ(KiCallBackGet(l.id), l.function) << std::hex << l.id;
  for (KtNat32 id = KI_CALL_BACK_OUTPUT_BUFFER_RESET; id <= KI_CALL_BACK_OUTPUT_CHANNEL_CREATE; ++id)
    EXPECT_NE(KiCallBackGet(id), nullptr) << std::hex << id;
  ASSERT_EQ(KiEntryOutputRenderer(KI_QUERY_CALL_BACK, &a), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(a.value.ptr);
  cell = KtData{};
  // An id with no function answers with a bad argument, where the controls above answer with an
  // unknown id, and the cell's pointer is null.
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, 0x840413u, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(cell.value.ptr, nullptr);
  // Offers the very function already listed, so the set is refused as such and not because of its
  // value.
  cell = kv_cell_function(reinterpret_cast<void *>(&KiOutputBufferReset));
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_OUTPUT_BUFFER_RESET, &cell), KI_STATUS_BAD_ARGUMENT);
}

// Out of memory at any point of making a channel (block, buffer, tree
// node): null, nothing kept, and the id free for the next try.
TEST_F(OutputChannelTest, EveryAllocationOfAChannelMayFail) {
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    KtOutputChannel *c = nullptr;
    // Only the create runs with failures armed; the lookup and the clean-up stay outside. Each run
    // uses id 60 again, so anything left by a failed run would make the next create refuse the id
    // as taken.
    run.Armed([&] { return (c = KiOutputChannelCreate(60)) ? KI_STATUS_OK : KI_STATUS_NO_MEMORY; });
    KtOutputChannel *found = nullptr;
    // The lookup must agree with the create: found if it succeeded, absent if it failed, never a
    // half-made channel under the id.
    EXPECT_EQ(KiOutputChannelFindById(60, &found), c ? 0u : KI_STATUS_FAIL);
    if (c) {
      EXPECT_EQ(KiOutputBufferSetSize(c->buffer, 64), 0u);
      EXPECT_EQ(KiOutputChannelDestroy(c), 0u);
    }
  });
  // Growing a buffer that cannot grow leaves it as it was.
  KtOutputChannel *c = KiOutputChannelCreate(61);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(KiOutputBufferSetSize(c->buffer, 8), 0u);
  velum_test::AllocationSweepRun refuse(1);
  // The old block must survive a failed growth, so capacity stays 8 and the data pointer stays
  // set, and the channel can still be destroyed normally.
  EXPECT_EQ(refuse.Armed([&] { return KiOutputBufferSetSize(c->buffer, 4096); }), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(c->buffer->capacity, 8u);
  EXPECT_NE(c->buffer->data, nullptr);
  EXPECT_EQ(KiOutputChannelDestroy(c), 0u);
}

// A thread's context is its own record sharing the pools, the tree and
// the registered list; its end frees the copy only.
TEST_F(OutputChannelTest, ThreadCopiesShareTheChannels) {
  // Filled by the worker and read only after the join, so it needs no lock.
  struct Seen {
    KtOutputRendererVars *copy = nullptr;
    KtBinaryTree tree = nullptr;
    KtFreeList buffers = nullptr;
    KtOutputChannel *registered = nullptr, *found = nullptr;
  } seen;
  auto worker = [](void *a) -> void * {
    auto *s = static_cast<Seen *>(a);
    // The copy has to exist before kv_ou_vars() is asked for it, and its fields are saved before
    // KiContextDestroy ends it. Afterwards seen.copy serves only as an address to compare.
    KiContextCopy();
    s->copy = kv_ou_vars();
    if (s->copy) s->tree = s->copy->tree, s->buffers = s->copy->buffers, s->registered = s->copy->registered;
    KiOutputChannelFindById(KI_OUTPUT_KIND_MATERIAL, &s->found);
    KiContextDestroy();
    return nullptr;
  };
  KtThread t = KiThreadCreate(worker, &seen, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus out = 0;
  ASSERT_EQ(KiThreadJoin(t, &out), 0u);
  KtOutputRendererVars *main = kv_ou_vars();
  ASSERT_NE(seen.copy, nullptr);
  EXPECT_NE(seen.copy, main);
  EXPECT_EQ(seen.tree, main->tree);
  EXPECT_EQ(seen.buffers, main->buffers);
  EXPECT_EQ(seen.registered, main->registered);
  KtOutputChannel *c = nullptr;
  ASSERT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_MATERIAL, &c), 0u);
  // The thread found the same object, not a duplicate, so a change made to a channel on one thread
  // is a change for the others.
  EXPECT_EQ(seen.found, c);
  EXPECT_EQ(kv_ou_vars(), main) << "the main record outlives the thread's copy";
}

// Terminate and initialise again: the tree and the pools are the new
// record's, the built-in channels are back, an unregistered one is gone.
TEST_F(OutputChannelTest, TerminateReleasesUnregisteredChannelsToo) {
  // Never registered, so a clean-up that walked only the registered list would miss it.
  ASSERT_NE(KiOutputChannelCreate(55), nullptr);
  KtData a{};
  KiEntryOutputRenderer(KI_QUERY_TERMINATE, &a);
  ASSERT_EQ(reinterpret_cast<KtModuleFunc>(a.value.ptr)(), 0u);
  EXPECT_EQ(kv_ou_vars(), nullptr);
  EXPECT_EQ(KiOutputChannelCreate(56), nullptr) << "no module";
  // The entry still answers after terminate, and its initialise builds a new record, in which 55
  // must be unknown and the built-in kinds present.
  KiEntryOutputRenderer(KI_QUERY_INITIALISE, &a);
  ASSERT_EQ(reinterpret_cast<KtModuleFunc>(a.value.ptr)(), 0u);
  KtOutputChannel *c = nullptr;
  EXPECT_EQ(KiOutputChannelFindById(55, &c), KI_STATUS_FAIL);
  EXPECT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_MATERIAL, &c), 0u);
}

}  // namespace
