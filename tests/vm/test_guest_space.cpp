// Guest memory over a program's life: loading and destroying programs for
// ever, refused loads among them, leaves the guest space's range map, its
// handle table and the host heap as they were; a program's heap, loaded
// uniform arrays included, is held to its limit and maps only the bytes of
// live blocks; and a string a bound
// function maps must end inside the region it starts in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "system/kit/vm_guest.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "vm/machine/vm_census.h"
#include "vm/machine/vm_machine.h"
#include "support/sanitizers.h"

namespace velum_test {
namespace {

class GuestSpaceTest : public MachineTest {};

AsmImage OneFunctionImage(std::string code) {
  AsmImage image;
  image.functions = {Fn("f", std::move(code))};
  return image;
}

std::vector<uint8_t> Count(uint32_t n) {
  std::vector<uint8_t> out;
  PutU32(out, n);
  return out;
}

// The mended fault: a program's regions, heap blocks and handles outlived
// it (and grew the process without bound under the fuzzer).
TEST_F(GuestSpaceTest, LoadingAndDestroyingProgramsLeavesTheSpaceAsItWas) {
  AsmImage image;
  image.functions = {Fn("run", "ldself\npop\nalloc_i4 64\npop\nldc_i4 1\nret 1")};  // a handle and a block left behind
  image.constants = {"k"};
  image.uniforms = {{"p", KI_TYPE_GENERIC_PTR, {}}, {"cells", KI_TYPE_DATA_ARRAY, Count(4)}};
  const std::vector<uint8_t> good = Assemble(image);
  image.imports = {"velum_test_nobody_registered_this"};  // refused after its memory was made
  const std::vector<uint8_t> unresolved = Assemble(image);

  auto cycle = [&](uintptr_t i) {
    KtByteCodeProgram *p = nullptr;
    ASSERT_EQ(KvByteCodeProgramCreateFromBuffer(good.data(), good.size(), &p), 0u);
    KtByteCodeVariable *ptr = nullptr, *cells = nullptr;
    ASSERT_EQ(KvByteCodeProgramGetUniform(p, "p", &ptr), 0u);
    ASSERT_EQ(KvByteCodeProgramGetUniform(p, "cells", &cells), 0u);
    KtData object{};
    object.type = KI_TYPE_GENERIC_PTR;
    object.value.ptr = reinterpret_cast<void *>(0x100000 + 16 * i);  // a new object each time: a new handle
    ASSERT_EQ(KvByteCodeVariableSetValue(ptr, &object), 0u);
    KtData text{};
    text.type = KI_TYPE_STRING;
    text.value.str = "element";
    KtData array{};
    array.type = KI_TYPE_DATA_ARRAY;
    array.value.array.count = 1;
    array.value.array.data = &text;
    ASSERT_EQ(KvByteCodeVariableSetValue(cells, &array), 0u);
    KtData got{};
    ASSERT_EQ(KvByteCodeVariableGetValue(cells, &got), 0u);  // a host view to free
    KtData result{};
    ASSERT_EQ(KvByteCodeProgramInvoke(p, "run", nullptr, 0, &result), 0u);
    ASSERT_EQ(KvByteCodeProgramDestroy(p), 0u);
    ASSERT_EQ(KvByteCodeProgramCreateFromBuffer(unresolved.data(), unresolved.size(), &p), KI_STATUS_VM_FAILED);
    for (size_t size : {good.size() - 1, size_t(40)})  // cut inside the uniforms and inside the directory
      ASSERT_EQ(KvByteCodeProgramCreateFromBuffer(good.data(), size, &p), KI_STATUS_VM_FAILED);
  };
  for (uintptr_t i = 0; i < 100; ++i) cycle(i);  // tables that are made once settle
  const KvVmSpaceCensus before = kv_vm_space_census();
  const int64_t blocks = kv_mm_heap_blocks_live();
  // Under the sanitizers each program's heap chunk costs a mapping and its
  // shadow, some two milliseconds: fewer cycles show the same balance (a
  // leak of one block or handle a cycle shows after the first).
#if VELUM_TEST_ASAN || VELUM_TEST_TSAN
  constexpr uintptr_t kCycles = 2000;
#else
  constexpr uintptr_t kCycles = 100000;
#endif
  for (uintptr_t i = 100; i < 100 + kCycles; ++i) {
    cycle(i);
    if (HasFatalFailure()) return;
    if (i % 1000 == 0) DiagnosticRecorder::Seen().clear();
  }
  DiagnosticRecorder::Seen().clear();
  const KvVmSpaceCensus after = kv_vm_space_census();
  EXPECT_EQ(after.free_ranges, before.free_ranges);
  EXPECT_EQ(after.free_bytes, before.free_bytes);
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_EQ(after.handle_index, before.handle_index);
  EXPECT_EQ(kv_mm_heap_blocks_live(), blocks);
}

// A handle two programs took lives until the second goes; a handle in a
// destroyed program's uniform no longer names its object.
TEST_F(GuestSpaceTest, AHandleGoesWithTheLastProgramThatTookIt) {
  AsmImage image = {};
  image.functions = {Fn("f", "ldc_i4 1\nret 1")};
  image.uniforms = {{"p", KI_TYPE_GENERIC_PTR, {}}};
  int object = 0;
  KtData value{};
  value.type = KI_TYPE_GENERIC_PTR;
  value.value.ptr = &object;
  const size_t live = kv_vm_space_census().handles;
  Program a = Load(image), b = Load(image);
  ASSERT_TRUE(a && b);
  for (KtByteCodeProgram *p : {a.get(), b.get()}) {
    KtByteCodeVariable *v = nullptr;
    ASSERT_EQ(KvByteCodeProgramGetUniform(p, "p", &v), 0u);
    ASSERT_EQ(KvByteCodeVariableSetValue(v, &value), 0u);
  }
  EXPECT_EQ(kv_vm_space_census().handles, live + 1) << "one handle per object";
  a.reset();
  KtByteCodeVariable *v = nullptr;
  ASSERT_EQ(KvByteCodeProgramGetUniform(b.get(), "p", &v), 0u);
  KtData got{};
  ASSERT_EQ(KvByteCodeVariableGetValue(v, &got), 0u);
  EXPECT_EQ(got.value.ptr, &object) << "the other program still holds it";
  b.reset();
  EXPECT_EQ(kv_vm_space_census().handles, live);
}

TEST_F(GuestSpaceTest, AProgramsHeapIsHeldToItsLimit) {
  constexpr KtNat32 kLimit = KV_VM_PROGRAM_HEAP_LIMIT;
  struct Case {
    const char *what;
    std::string code;
    KtInt32 nonzero;  // 1 when the last block is had
  } cases[] = {
      {"the whole heap at once", "alloc_i4 " + std::to_string(kLimit) + "\nret 1", 1},
      {"a byte more", "alloc_i4 " + std::to_string(kLimit + 1) + "\nret 1", 0},
      {"a block past a full heap", "alloc_i4 " + std::to_string(kLimit / 2) + "\npop\nalloc_i4 " +
                                       std::to_string(kLimit / 2) + "\npop\nalloc_i4 16\nret 1", 0},
      {"a freed block gives room", "alloc_i4 " + std::to_string(kLimit) + "\nfree\nalloc_i4 16\nret 1", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program p = Load(OneFunctionImage(c.code));
    ASSERT_TRUE(p);
    KtData r{};
    ASSERT_EQ(Invoke(p.get(), "f", {}, &r), 0u);
    EXPECT_EQ(r.value.n32 != 0, c.nonzero != 0);
  }
}

// Heap blocks are checked without a lock: every address of a live block
// maps for exactly its bytes, and a freed, never-given or padding address
// stops the run, while the blocks around it stay whole.
TEST_F(GuestSpaceTest, AHeapAccessReachesOnlyBytesOfALiveBlock) {
  struct Case {
    const char *what;
    const char *code;
    bool runs;
  } cases[] = {
      {"a block's last word", "alloc_i4 20\nldc_i4 16\nadd_i\nldi_i4\nret 1", true},
      {"one byte too many", "alloc_i4 20\nldc_i4 17\nadd_i\nldi_i4\nret 1", false},
      {"the padding behind a block", "alloc_i4 20\nldc_i4 20\nadd_i\nldi_i1\nret 1", false},
      {"a freed block", "alloc_i4 16\ndup\nfree\nldi_i1\nret 1", false},
      {"a block beside a freed one", "alloc_i4 4\nalloc_i4 100\nswap\nfree\nldc_i4 96\nadd_i\nldi_i4\nret 1", true},
      {"a free range of the heap", "alloc_i4 16\nldc_i4 4096\nadd_i\nldi_i1\nret 1", false},
      {"a block of a further reserve", "alloc_i4 16\npop\nalloc_i4 3145728\nldc_i4 3145724\nadd_i\nldi_i4\nret 1", true},
      {"just before it", "alloc_i4 16\npop\nalloc_i4 3145728\nsub_i4_1\nldi_i1\nret 1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program p = Load(OneFunctionImage(c.code));
    ASSERT_TRUE(p);
    EXPECT_EQ(Invoke(p.get(), "f", {}, nullptr), c.runs ? 0u : KI_STATUS_VM_FAILED);
  }
  // A freed block's bytes come back zeroed.
  Program p = Load(OneFunctionImage("alloc_i4 100\ndup\nldc_i4 -1\nstind_i4\npop\nfree\nalloc_i4 40\nldi_i4\nret 1"));
  ASSERT_TRUE(p);
  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "f", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 0);
}

TEST_F(GuestSpaceTest, LoadedArraysOfCellsOrPointersAreHeldToTheHeapsLimit) {
  constexpr KtNat32 kLimit = KV_VM_PROGRAM_HEAP_LIMIT;
  struct Case {
    KtNat32 type;
    uint32_t count;
    bool loads;
  } cases[] = {
      {KI_TYPE_DATA_ARRAY, 1000, true},
      {KI_TYPE_DATA_ARRAY, kLimit / 28 + 1, false},
      {KI_TYPE_DATA_ARRAY, 0x04000003, false},  // asked 1.8 GB of the host from a 325-byte image
      {KI_TYPE_GENERIC_PTR_ARRAY, 1000, true},
      {KI_TYPE_GENERIC_PTR_ARRAY, kLimit / 4 + 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    AsmImage image = OneFunctionImage("ldc_i4 1\nret 1");
    image.uniforms = {{"a", c.type, Count(c.count)}};
    const std::vector<uint8_t> bytes = Assemble(image);
    if (c.loads) {
      Program p = Load(bytes);
      KtByteCodeVariable *v = nullptr;
      ASSERT_EQ(KvByteCodeProgramGetUniform(p.get(), "a", &v), 0u);
      KtData got{};
      ASSERT_EQ(KvByteCodeVariableGetValue(v, &got), 0u);
      EXPECT_EQ(got.value.array.count, c.count);
    } else {
      ExpectRefused(bytes, bytes.size(), "too large");
      EXPECT_EQ(Refusal(), "a uniform array larger than a program's heap");
    }
  }
}

// The length of the guest string at cell 0, at most cell 1's value bytes
// long with its NUL; -1 when the guest maps none.
void BoundedLength(_data *args, unsigned count, _KtVMReturnValue *r) {
  KvGuest *guest = kv_ss_vm_guest_current();
  const char *s = count == 2 && guest ? guest->map_string(args[0].value.address, args[1].value.n32) : nullptr;
  r->flag = KV_VM_RESULT_VALUE;
  r->value.i32 = s ? KtInt32(std::strlen(s)) : -1;
}

TEST_F(GuestSpaceTest, AMappedStringEndsInsideTheRegionItStartsIn) {
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_bounded_length", &BoundedLength), 0u);
  // Heap blocks of exactly the uniform's bytes: a string's block ends with
  // its NUL, a byte array's with its last byte.
  std::vector<uint8_t> text = Count(5);
  text.insert(text.end(), {'h', 'e', 'l', 'l', 'o'});
  std::vector<uint8_t> unterminated = Count(4);
  unterminated.insert(unterminated.end(), {'a', 'b', 'c', 'd'});
  std::vector<uint8_t> inside = Count(4);
  inside.insert(inside.end(), {'a', 'b', 0, 'd'});
  const std::string long_text(200000, 'x');
  std::vector<uint8_t> long_one = Count(KtNat32(long_text.size()));
  long_one.insert(long_one.end(), long_text.begin(), long_text.end());
  AsmImage image;
  image.imports = {"velum_test_bounded_length"};
  image.uniforms = {{"text", KI_TYPE_STRING, text},
                    {"unterminated", KI_TYPE_NAT8_ARRAY, unterminated},
                    {"inside", KI_TYPE_NAT8_ARRAY, inside},
                    {"long", KI_TYPE_STRING, long_one}};
  struct Case {
    const char *what;
    const char *address;  // code that pushes the string's guest address
    KtNat32 limit;
    KtInt32 length;
  } cases[] = {
      {"its NUL is the region's last byte", "lduniform_v 0 0\nldi_ptr", 100, 5},
      {"the limit just holds the NUL", "lduniform_v 0 0\nldi_ptr", 6, 5},
      {"the limit stops before the NUL", "lduniform_v 0 0\nldi_ptr", 5, -1},
      {"from inside the region", "lduniform_v 0 0\nldi_ptr\nldc_i4 3\nadd_i", 100, 2},
      {"it runs past the region's end", "lduniform_v 1 0", 100, -1},
      {"its last byte only, no NUL", "lduniform_v 1 3", 100, -1},
      {"a NUL inside a byte array", "lduniform_v 2 0", 100, 2},
      {"a long string in one pass", "lduniform_v 3 0\nldi_ptr", KtNat32(long_text.size() + 1), KtInt32(long_text.size())},
      {"an address nothing maps", "ldc_u4 4026531840", 100, -1},
  };
  for (const Case &c : cases) {
    AsmFunction f = Fn(c.what, std::string("prep_ncall\n") + c.address + "\npushnarg_sp\npushnarg_i4 " +
                                   std::to_string(c.limit) + "\nncall 0\nret 1");
    image.functions.push_back(f);
  }
  Program p = Load(image);
  ASSERT_TRUE(p);
  for (const Case &c : cases) {
    KtData r{};
    ASSERT_EQ(Invoke(p.get(), c.what, {}, &r), 0u) << c.what;
    EXPECT_EQ(r.value.i32, c.length) << c.what;
  }
}

}  // namespace
}  // namespace velum_test
