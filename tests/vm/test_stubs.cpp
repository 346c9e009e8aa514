// The stub registry and native calls: the table grows past its first 3000
// entries, the first registration of a name wins, enumeration and export
// list the names in order; a native call hands its stub cells typed as the
// pushes say, pushes what the stub reports, maps the program's memory
// through the thread's guest, and stops the run when a stub is handed a
// forged handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "system/kit/vm_guest.h"

namespace velum_test {
namespace {

// The tests register functions by name, load small assembled programs that import those names, and
// check the outcome through the returned cell or through what a stub stored. Expectations about
// the table are built on a listing taken beforehand, because it already holds entries such as
// strcmp.
class StubTest : public MachineTest {
 protected:
  std::vector<std::string> names_;  // registered names must outlive the table
};

void First(_data *, unsigned, _KtVMReturnValue *r) { r->flag = KV_VM_RESULT_VALUE, r->value.i32 = 1; }
void Second(_data *, unsigned, _KtVMReturnValue *r) { r->flag = KV_VM_RESULT_VALUE, r->value.i32 = 2; }

// Walks the table with one pointer that is both the position and the result, until the registry
// sets it to null. The names are copied, so a list taken earlier stays usable after entries are
// removed. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<std::string> Enumerated() {
  std::vector<std::string> out;
  const char *name = nullptr;
  EXPECT_EQ(KvVirtualMachineGetFirstStubName(&name), 0u);
  while (name) {
    out.emplace_back(name);
    EXPECT_EQ(KvVirtualMachineGetNextStubName(&name), 0u);
  }
  return out;
}

TEST_F(StubTest, TheTableGrowsTo4000AndTheFirstOfANameWins) {
  const std::vector<std::string> before = Enumerated();
  // All names are built before the first is registered. Growing the vector moves its strings, and
  // a string short enough to be stored inline would then change its c_str() address under the
  // table.
  for (int i = 0; i < 4000; ++i) names_.push_back("velum_test_stub_" + std::to_string(i));
  for (const std::string &n : names_) ASSERT_EQ(KvVirtualMachineRegisterStub(n.c_str(), &First), 0u) << n;
  // A repeated name is accepted with status 0, not refused. It becomes an entry of its own that
  // lookup does not reach while the earlier one stands.
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_stub_17", &Second), 0u) << "a second entry of a name";
  EXPECT_EQ(KvVirtualMachineFindStub("velum_test_stub_17"), &First);
  EXPECT_EQ(KvVirtualMachineFindStub("velum_test_stub_3999"), &First);
  EXPECT_EQ(KvVirtualMachineFindStub("velum_test_stub_4000"), nullptr);
  EXPECT_EQ(KvVirtualMachineFindStub("velum_test_stub_1"), &First) << "no prefix match";

  // Entries are listed in order of registration, duplicates included: the earlier ones, the 4000
  // names, then velum_test_stub_17 once more at the end, 4001 new entries in all.
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), names_.begin(), names_.end());
  expected.push_back("velum_test_stub_17");
  EXPECT_EQ(Enumerated(), expected);

  FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(KvVirtualMachineExportStubNames(out), 0u);
  // The stream was just written; C requires a repositioning before the same stream is read.
  std::rewind(out);
  std::vector<std::string> exported;
  // fgets keeps the line feed, which strcspn cuts off. A name longer than 254 characters would not
  // fit with its line feed and would show up as two entries.
  char line[256];
  while (std::fgets(line, sizeof line, out)) exported.emplace_back(line, std::strcspn(line, "\n"));
  std::fclose(out);
  EXPECT_EQ(exported, expected);

  // An image importing the name calls the first stub; once that entry goes,
  // the second answers.
  AsmImage image;
  image.imports = {"velum_test_stub_17"};
  image.functions = {Fn("f", "prep_ncall\nncall 0\nret 1")};
  KtData r{};
  {
    // The program lives in its own block so that it is destroyed before the entry it imports is
    // unregistered.
    Program p = Load(image);
    ASSERT_TRUE(p);
    ASSERT_EQ(Invoke(p.get(), "f", {}, &r), 0u);
    EXPECT_EQ(r.value.i32, 1);
  }
  // Unregistering removes one entry, the first of that name, not every entry that shares it.
  ASSERT_EQ(KvVirtualMachineUnregisterStub("velum_test_stub_17"), 0u);
  EXPECT_EQ(KvVirtualMachineFindStub("velum_test_stub_17"), &Second);
  Program p = Load(image);
  ASSERT_TRUE(p);
  ASSERT_EQ(Invoke(p.get(), "f", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 2);
  // velum_test_stub_17 is met again here and this time loses its second entry, so one removal
  // above and 4000 here undo the 4001 registrations.
  for (const std::string &n : names_) ASSERT_EQ(KvVirtualMachineUnregisterStub(n.c_str()), 0u) << n;
  EXPECT_EQ(Enumerated(), before);
}

TEST_F(StubTest, TheStandardLibraryIsRegisteredFirstAndAProgramImportsIt) {
  const std::vector<std::string> names = Enumerated();
  ASSERT_FALSE(names.empty());
  EXPECT_NE(KvVirtualMachineFindStub("strcmp"), nullptr);
  EXPECT_NE(std::find(names.begin(), names.end(), "strcmp"), names.end());
  AsmImage image;
  image.imports = {"strcmp", "memcpy", "frexp"};
  // The image has no functions; that it loads with these three imports is the whole check.
  Program p = Load(image);
  ASSERT_TRUE(p);
}

// Holds a copy of the cells for checking after the run. Being thread-local, it relies on Invoke
// running the stub on the calling thread.
thread_local std::vector<_data> t_cells;

void Record(_data *args, unsigned count, _KtVMReturnValue *r) {
  t_cells.assign(args, args + count);
  r->flag = KV_VM_RESULT_NONE;
}

// One push and the cell it must fill: type code and the first 8 value bytes.
struct PushCase {
  const char *code;
  KtNat32 type;
  // The value bytes read as a little-endian integer, with zeros above the width of the type.
  uint64_t bits;
};

uint64_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
uint64_t DoubleBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST_F(StubTest, PushesFillCellsOfTheirType) {
  // The signed and unsigned one-byte pushes share one type code, so -1 is expected as 0xFF. A push
  // from the stack keeps only the low byte: 300 is 0x12C and arrives as 0x2C, 44.
  const PushCase cases[] = {
      {"pushnarg_i1 -1", KI_TYPE_NAT8, 0xFF},
      {"pushnarg_u1 200", KI_TYPE_NAT8, 200},
      {"pushnarg_i2 -2", KI_TYPE_INT16, 0xFFFE},
      {"pushnarg_u2 65535", KI_TYPE_NAT16, 0xFFFF},
      {"pushnarg_i4 -3", KI_TYPE_INT32, 0xFFFFFFFDu},
      {"pushnarg_u4 4000000000", KI_TYPE_NAT32, 4000000000u},
      {"pushnarg_r 1.5", KI_TYPE_FLOAT, FloatBits(1.5f)},
      {"pushnarg_d 2.25", KI_TYPE_DOUBLE, DoubleBits(2.25)},
      {"ldc_i4 300\npushnarg_si1", KI_TYPE_NAT8, 300 & 0xFF},
      {"ldc_i4 -4\npushnarg_si4", KI_TYPE_INT32, 0xFFFFFFFCu},
      {"ldc_d 0.5\npushnarg_sd", KI_TYPE_DOUBLE, DoubleBits(0.5)},
      {"ldc_i4 77\npushnarg_sp", KI_TYPE_GENERIC_PTR, 77},
      {"ldc_i4 78\npushnarg_sf", KI_TYPE_FUNC, 78},
  };
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_record", &Record), 0u);
  for (const PushCase &c : cases) {
    SCOPED_TRACE(c.code);
    AsmImage image;
    image.imports = {"velum_test_record"};
    // The leading 9 shows that cells are in push order and that the tested push fills cell 1.
    // Record reports no value, so ldc_i4 0 supplies the one that ret 1 returns.
    image.functions = {Fn("f", std::string("prep_ncall\npushnarg_i4 9\n") + c.code + "\nncall 0\nldc_i4 0\nret 1")};
    Program p = Load(image);
    ASSERT_TRUE(p);
    // Without this, the cells of the previous case could pass for this one if the stub were not
    // called.
    t_cells.clear();
    ASSERT_EQ(Invoke(p.get(), "f"), 0u);
    ASSERT_EQ(t_cells.size(), 2u);
    EXPECT_EQ(t_cells[0].value.i32, 9);
    EXPECT_EQ(t_cells[1].type, c.type);
    // Pointers and function references fall under the default of 4 bytes, since program addresses
    // are 32 bits wide.
    const size_t width = c.type == KI_TYPE_DOUBLE ? 8 : c.type == KI_TYPE_NAT8 ? 1 : (c.type == KI_TYPE_INT16 || c.type == KI_TYPE_NAT16) ? 2 : 4;
    uint64_t bits = 0;
    std::memcpy(&bits, t_cells[1].value.bytes, width);
    EXPECT_EQ(bits, c.bits);
    // The bytes past the width must be zero: for a one-byte push, every value byte from index 1
    // on.
    for (size_t k = width; k < sizeof t_cells[1].value.bytes; ++k) EXPECT_EQ(t_cells[1].value.bytes[k], 0) << k;
  }
}

void NoValue(_data *, unsigned, _KtVMReturnValue *r) { r->flag = KV_VM_RESULT_NONE; }
void TwoAndAHalf(_data *, unsigned, _KtVMReturnValue *r) {
  r->flag = KV_VM_RESULT_VALUE;
  r->value.f64 = 2.5;
}
// The length of the guest string in cell 0, mapped through the guest.
void Length(_data *args, unsigned count, _KtVMReturnValue *r) {
  KvGuest *guest = kv_ss_vm_guest_current();
  // The cell holds an address of the program, not a host pointer, so it must be mapped before use.
  // A failed mapping yields -1, which an empty string, with length 0, cannot be confused with.
  const char *s = count && guest ? guest->map_string(args[0].value.address, KV_GUEST_STRING_LIMIT) : nullptr;
  r->flag = KV_VM_RESULT_VALUE;
  r->value.i32 = s ? KtInt32(std::strlen(s)) : -1;
}

int g_object;
constexpr KtNat32 kKind = 0x7E57;
void MakeHandle(_data *, unsigned, _KtVMReturnValue *r) {
  r->flag = KV_VM_RESULT_VALUE;
  // The program receives a handle for the object, never its host address. TakeHandle must ask with
  // the same kind to get the object back.
  r->value.address = kv_ss_vm_guest_current()->handle_of(&g_object, kKind);
}
void TakeHandle(_data *args, unsigned count, _KtVMReturnValue *r) {
  KvGuest *guest = kv_ss_vm_guest_current();
  r->flag = KV_VM_RESULT_VALUE;
  r->value.i32 = 0;
  if (count == 1 && guest->object_of(args[0].value.address, kKind) == &g_object) r->value.i32 = 1;
  else guest->fault(KV_GUEST_FAULT_HANDLE, "velum_test_take");
}

TEST_F(StubTest, NativeCallsPushWhatTheStubReportsAndMapThroughTheGuest) {
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_none", &NoValue), 0u);
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_two_and_a_half", &TwoAndAHalf), 0u);
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_length", &Length), 0u);
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_make", &MakeHandle), 0u);
  ASSERT_EQ(KvVirtualMachineRegisterStub("velum_test_take", &TakeHandle), 0u);
  AsmImage image;
  // The operand of ncall is an index into this list, so the order matters: ncall 2 is the length
  // stub, ncall 4 the taking one.
  image.imports = {"velum_test_none", "velum_test_two_and_a_half", "velum_test_length", "velum_test_make",
                   "velum_test_take"};
  image.constants = {"seven c"};
  // In "none" the 5 is loaded before the call and must still be on top afterwards. In "round_trip"
  // the handle pushed by the first call stays on the stack until pushnarg_sp moves it into a cell.
  // "forged" shifts a real handle by 16, while "address_as_handle" passes an address that maps but
  // is no handle.
  image.functions = {
      Fn("none", "ldc_i4 5\nprep_ncall\nncall 0\nret 1"),
      Fn("double", "prep_ncall\nncall 1\nret 1", KI_TYPE_DOUBLE),
      Fn("constant", "prep_ncall\nldstr 0\npushnarg_sp\nncall 2\nret 1"),
      Fn("unmapped", "prep_ncall\nldc_u4 4026531840\npushnarg_sp\nncall 2\nret 1"),
      Fn("round_trip", "prep_ncall\nncall 3\nprep_ncall\npushnarg_sp\nncall 4\nret 1"),
      Fn("forged", "prep_ncall\nncall 3\nldc_i4 16\nadd_i\nprep_ncall\npushnarg_sp\nncall 4\nret 1"),
      Fn("address_as_handle", "prep_ncall\nldstr 0\npushnarg_sp\nncall 4\nret 1"),
  };
  Program p = Load(image);
  ASSERT_TRUE(p);
  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "none", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 5) << "flag 1 pushes nothing";
  ASSERT_EQ(Invoke(p.get(), "double", {}, &r), 0u);
  EXPECT_EQ(r.value.f64, 2.5);
  ASSERT_EQ(Invoke(p.get(), "constant", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 7) << "the constant maps, NUL-terminated";
  ASSERT_EQ(Invoke(p.get(), "unmapped", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, -1);
  ASSERT_EQ(Invoke(p.get(), "round_trip", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 1) << "a handle comes back as its object";

  for (const char *forged : {"forged", "address_as_handle"}) {
    SCOPED_TRACE(forged);
    // Emptied on each pass so that the count of one refusal below covers this run alone.
    DiagnosticRecorder::Seen().clear();
    // The result cell starts with a recognisable filling, which shows that a failed run leaves the
    // caller's cell as it was.
    KtData f = Untouched();
    EXPECT_EQ(Invoke(p.get(), forged, {}, &f), KI_STATUS_VM_FAILED);
    EXPECT_TRUE(IsUntouched(f));
    EXPECT_EQ(Fault(), "a bound function refused its cells");
    const auto refusals = recorder_->With(1371);
    ASSERT_EQ(refusals.size(), 1u);
    // The diagnostic carries the two arguments the stub gave to fault: the code first, then the
    // name.
    EXPECT_EQ(refusals[0].Nat(0), KtNat32(KV_GUEST_FAULT_HANDLE));
    EXPECT_EQ(refusals[0].Text(1), "velum_test_take");
  }
  // Checked after the two failed runs, so the guest must also be taken down when a stub stops the
  // program.
  EXPECT_EQ(kv_ss_vm_guest_current(), nullptr) << "the guest is installed only around a native call";
}

}  // namespace
}  // namespace velum_test
