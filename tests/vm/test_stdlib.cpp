// The machine's standard-library bindings called with guest cells through
// the stand-in machine's guest, against the C library called directly:
// results and out values bit for bit, reach bounded by what the guest
// mapped, streams only as host handles, and the refused ones refused.
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/vm_fixture.h"
#include "vm/stdlib/vm_stdlib.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

class Stdlib : public WithFakeMachine<EngineTest> {
 protected:
  // The stubs list is a static that outlives a test, so it is emptied just before the library
  // registers into it. The order test depends on this: it expects exactly one registration, with
  // the first name at index 0.
  void SetUp() override {
    WithFakeMachine<EngineTest>::SetUp();
    FakeMachine::stubs.clear();
    ASSERT_EQ(kv_vm_default_stubs_register(&FakeMachine::Register), 0u);
  }
  // A reference to the machine's one guest, so memory a test allocates here is the memory the
  // called stubs see.
  FakeGuest &guest = FakeMachine::guest;

  // Searches from the newest fault to the oldest and gives the code of the first one under that
  // name, or 0 when there is none. Nothing is cleared between calls, so a fault from earlier in
  // the same test still answers.
  KtNat32 LastFault(const std::string &name) const {
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
    // an empty list never enters the loop.
    for (size_t i = guest.faults.size(); i-- > 0;)
      if (guest.faults[i].second == name) return guest.faults[i].first;
    return 0;
  }
  // Arena memory at the very end, so that one byte more maps nothing.
  KvGuestAddress AtEnd(size_t n) { return FakeGuest::kArenaBase + FakeGuest::kArenaSize - KvGuestAddress(n); }
  // Compares the bytes because == would treat 0.0 and -0.0 as equal and a NaN as different from
  // itself.
  bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

TEST_F(Stdlib, FortyFiveNamesInTheirFixedOrder) {
  const char *const order[] = {
      "strcoll", "strcspn", "strncmp", "strspn",  "strxfrm", "ceil",   "floor",   "frexp",  "ldexp",
      "modf",    "hypot",   "clearerr", "fclose", "feof",    "ferror", "fflush",  "fgetc",  "fgetpos",
      "fputc",   "fputs",   "fread",   "fsetpos", "fseek",   "ftell",  "fwrite",  "getc",   "getchar",
      "perror",  "putc",    "putchar", "puts",    "remove",  "rename", "rewind",  "setbuf", "setvbuf",
      "ungetc",  "memcpy",  "memcmp",  "memset",  "strcpy",  "strcat", "strcmp",  "strlen",
      "__dummy_kicomp_function__"};
  // The sizes must agree before the loop, which indexes the registered list by positions taken
  // from the expected one.
  ASSERT_EQ(FakeMachine::stubs.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(FakeMachine::stubs[i].first, order[i]);
    EXPECT_NE(FakeMachine::stubs[i].second, nullptr) << order[i];
  }
}

TEST_F(Stdlib, FrexpAndModfMatchTheCLibraryBitForBit) {
  const double inputs[] = {0.0,  -0.0, 1.0,  0.1,  -1024.5, 3.75, -3.75, DBL_MIN / 4, DBL_MAX, 1e300,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  // For 3.75, frexp gives 0.9375 with exponent 2, and modf gives 0.75 with 3.0 stored. The signed
  // zeros, the infinities, the NaN and the subnormal DBL_MIN / 4 cover results where a sign or a
  // bit pattern is easily lost.
  for (const double x : inputs) {
    // out values at a 4-byte boundary that is not an 8-byte one
    guest.Allocate(4, nullptr, 8);
    const KvGuestAddress exponent = guest.Allocate(4, nullptr, 4);
    const KvGuestAddress whole = guest.Allocate(8, nullptr, 4);
    VmResult r = FakeMachine::Call("frexp", {GuestDouble(x), GuestAddress(exponent)});
    int e = 0;
    const double m = std::frexp(x, &e);
    EXPECT_EQ(r.flag, 0u);
    EXPECT_TRUE(SameBits(r.value.f64, m)) << x;
    // C leaves the stored exponent unspecified for an infinity or a NaN, so only finite inputs
    // have one to compare.
    if (std::isfinite(x)) {
      EXPECT_EQ(*guest.At<int>(exponent), e) << x;
    }

    r = FakeMachine::Call("modf", {GuestDouble(x), GuestAddress(whole)});
    double integral = 0;
    const double fraction = std::modf(x, &integral);
    EXPECT_TRUE(SameBits(r.value.f64, fraction)) << x;
    double stored;
    // The guest address is only promised a 4-byte boundary, so the double is copied out instead of
    // being read through a double pointer.
    std::memcpy(&stored, guest.At(whole), sizeof stored);
    EXPECT_TRUE(SameBits(stored, integral)) << x;
  }
  EXPECT_TRUE(guest.faults.empty());
}

TEST_F(Stdlib, StringComparisonsMatchTheCLibrary) {
  // The "\xff" pair shows that bytes compare as unsigned: 255 is above 'a' (97), while a signed
  // char would make it -1 and turn the order round.
  const std::pair<const char *, const char *> pairs[] = {
      {"", ""}, {"a", "b"}, {"b", "a"}, {"abc", "abd"}, {"abc", "ab"}, {"ab", "abc"}, {"\xff", "a"}, {"same", "same"}};
  for (const auto &[a, b] : pairs) {
    const VmResult r = FakeMachine::Call("strcmp", {GuestAddress(guest.String(a)), GuestAddress(guest.String(b))});
    EXPECT_EQ(r.flag, 0u);
    EXPECT_EQ(r.value.i32, std::strcmp(a, b)) << a << " " << b;
    // A length of 0 compares nothing, 1 and 2 stop inside the longer texts, and 8 is past the end
    // of each. "abc" and "abd" are thus equal at 2 and differ at 8.
    for (KtNat32 n : {0u, 1u, 2u, 8u}) {
      const VmResult s = FakeMachine::Call(
          "strncmp", {GuestAddress(guest.String(a)), GuestAddress(guest.String(b)), GuestNat(n)});
      EXPECT_EQ(s.value.i32, std::strncmp(a, b, n)) << a << " " << b << " " << n;
    }
  }
  // strncmp reads n bytes of a text without NUL, and no further
  std::memcpy(guest.At(AtEnd(4)), "wxyz", 4);
  const KvGuestAddress other = guest.String("wxyq");
  EXPECT_EQ(FakeMachine::Call("strncmp", {GuestAddress(AtEnd(4)), GuestAddress(other), GuestNat(3)}).value.i32, 0);
  // The texts already differ at their fourth byte, z against q, yet a length of 5 must fault: the
  // reach is judged by the length asked for, not by where the comparison could stop.
  FakeMachine::Call("strncmp", {GuestAddress(AtEnd(4)), GuestAddress(other), GuestNat(5)});
  EXPECT_EQ(LastFault("strncmp"), KV_GUEST_FAULT_ACCESS);
  FakeMachine::Call("strcmp", {GuestAddress(AtEnd(4)), GuestAddress(other)});
  EXPECT_EQ(LastFault("strcmp"), KV_GUEST_FAULT_ACCESS) << "no NUL before the region ends";
}

TEST_F(Stdlib, CopiesReachOnlyAsFarAsTheGuestMapped) {
  // strcpy and strcat into room that fits, then into room one byte short
  const KvGuestAddress buffer = guest.Allocate(16);
  VmResult r = FakeMachine::Call("strcpy", {GuestAddress(buffer), GuestAddress(guest.String("head"))});
  // The result is the destination as a guest address, not the host pointer the C function returns.
  EXPECT_EQ(r.value.address, buffer);
  r = FakeMachine::Call("strcat", {GuestAddress(buffer), GuestAddress(guest.String("-tail"))});
  EXPECT_EQ(r.value.address, buffer);
  EXPECT_STREQ(guest.At<const char>(buffer), "head-tail");
  EXPECT_EQ(FakeMachine::Call("strlen", {GuestAddress(buffer)}).value.n32, 9u);

  std::memset(guest.At(AtEnd(4)), '.', 4);
  // "four" needs five bytes with its NUL and only four are mapped. The dots written beforehand
  // would reveal a partial copy.
  r = FakeMachine::Call("strcpy", {GuestAddress(AtEnd(4)), GuestAddress(guest.String("four"))});
  EXPECT_EQ(LastFault("strcpy"), KV_GUEST_FAULT_ACCESS);
  EXPECT_EQ(r.value.address, 0u);
  EXPECT_EQ(std::memcmp(guest.At(AtEnd(4)), "....", 4), 0) << "nothing written";

  // memmove semantics for overlapping blocks, and lengths past the region
  const KvGuestAddress block = guest.Allocate(8, "abcdefgh");
  // Five bytes, "abcde", move up by two over their own source. A plain forward byte copy would
  // reread what it had just written and leave "abababah".
  r = FakeMachine::Call("memcpy", {GuestAddress(block + 2), GuestAddress(block), GuestNat(5)});
  EXPECT_EQ(r.value.address, block + 2);
  EXPECT_EQ(std::memcmp(guest.At(block), "ababcdeh", 8), 0);
  EXPECT_EQ(FakeMachine::Call("memcmp", {GuestAddress(block), GuestAddress(guest.Allocate(3, "aba")), GuestNat(3)})
                .value.i32,
            0);
  FakeMachine::Call("memset", {GuestAddress(AtEnd(4)), GuestInt('x'), GuestNat(5)});
  EXPECT_EQ(LastFault("memset"), KV_GUEST_FAULT_ACCESS);
  EXPECT_EQ(std::memcmp(guest.At(AtEnd(4)), "....", 4), 0);
  // The destination has room for the four bytes, so the fault can only come from the source
  // address.
  FakeMachine::Call("memcpy", {GuestAddress(block), GuestAddress(FakeGuest::kExportBase - 16), GuestNat(4)});
  EXPECT_EQ(LastFault("memcpy"), KV_GUEST_FAULT_ACCESS);
}

TEST_F(Stdlib, StreamsAreHostHandlesOnly) {
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The guest never holds the FILE pointer itself, only the word that HandleOf gives for it.
  const KvGuestAddress stream = guest.HandleOf(file);
  EXPECT_GE(FakeMachine::Call("fputs", {GuestAddress(guest.String("bytecode")), GuestAddress(stream)}).value.i32, 0);
  EXPECT_EQ(FakeMachine::Call("fputc", {GuestInt('!'), GuestAddress(stream)}).value.i32, '!');
  // Eight bytes of "bytecode" and the '!' put the position at 9, which fgetpos then saves for the
  // fsetpos further down.
  EXPECT_EQ(FakeMachine::Call("ftell", {GuestAddress(stream)}).value.i32, 9);

  const KvGuestAddress position = guest.Allocate(sizeof(fpos_t));
  EXPECT_EQ(FakeMachine::Call("fgetpos", {GuestAddress(stream), GuestAddress(position)}).value.i32, 0);
  // C requires a repositioning between writing a stream and reading it, so the rewind is also what
  // permits the fgetc and fread that follow.
  VmResult r = FakeMachine::Call("rewind", {GuestAddress(stream)});
  EXPECT_EQ(r.flag, 1u);
  EXPECT_EQ(r.value.words[0], 0xA5A5A5A5u) << "a function without result leaves the value as it was";
  EXPECT_EQ(FakeMachine::Call("fgetc", {GuestAddress(stream)}).value.i32, 'b');
  const KvGuestAddress buffer = guest.Allocate(8);
  // fread answers the number of whole items, 3, not the six bytes. They start at 'y' because fgetc
  // has taken the 'b'.
  EXPECT_EQ(FakeMachine::Call("fread", {GuestAddress(buffer), GuestNat(2), GuestNat(3), GuestAddress(stream)})
                .value.n32,
            3u);
  EXPECT_EQ(std::memcmp(guest.At(buffer), "ytecod", 6), 0);
  EXPECT_EQ(FakeMachine::Call("fsetpos", {GuestAddress(stream), GuestAddress(position)}).value.i32, 0);
  EXPECT_EQ(std::ftell(file), 9);
  FakeMachine::Call("fread", {GuestAddress(AtEnd(4)), GuestNat(1), GuestNat(5), GuestAddress(stream)});
  EXPECT_EQ(LastFault("fread"), KV_GUEST_FAULT_ACCESS);

  // guest memory or a forged word is no stream
  FakeMachine::Call("fgetc", {GuestAddress(buffer)});
  EXPECT_EQ(LastFault("fgetc"), KV_GUEST_FAULT_HANDLE);
  // An offset from a valid handle is not itself a handle, so ftell reports its usual failure value
  // as well as the fault.
  EXPECT_EQ(FakeMachine::Call("ftell", {GuestAddress(stream + 16)}).value.i32, -1);
  EXPECT_EQ(LastFault("ftell"), KV_GUEST_FAULT_HANDLE);

  // refused: the host's stream stays open and its buffer its own
  const std::string path = velum_test::TempName("velum-vm-stdlib-") + std::to_string(getpid());
  // Creates a real file, so that remove and rename have something they could harm and the access
  // check below means something.
  FILE *kept = std::fopen(path.c_str(), "w");
  ASSERT_NE(kept, nullptr);
  const KvGuestAddress name = guest.String(path.c_str());
  struct Refusal {
    const char *stub;
    std::vector<_data> cells;
  };
  const Refusal refusals[] = {
      {"fclose", {GuestAddress(stream)}},
      {"remove", {GuestAddress(name)}},
      {"rename", {GuestAddress(name), GuestAddress(guest.String((path + ".moved").c_str()))}},
      {"setbuf", {GuestAddress(stream), GuestAddress(guest.Allocate(BUFSIZ))}},
      {"setvbuf", {GuestAddress(stream), GuestAddress(0), GuestInt(_IONBF), GuestNat(0)}},
  };
  for (const Refusal &c : refusals) {
    r = FakeMachine::Call(c.stub, c.cells);
    EXPECT_EQ(LastFault(c.stub), KV_GUEST_FAULT_REFUSED) << c.stub;
  }
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "removed or renamed";
  // Writing through the host's own pointer proves that the guest's fclose did not reach the
  // stream. The real closing and removal come only after these checks.
  EXPECT_EQ(std::fputc('.', file), '.') << "the stream was closed";
  std::fclose(kept);
  std::remove(path.c_str());
  std::fclose(file);
}

TEST_F(Stdlib, TheDummyAndTheVoidOnesPushNothing) {
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  for (const char *name : {"__dummy_kicomp_function__", "clearerr"}) {
    const VmResult r = FakeMachine::Call(name, {GuestAddress(guest.HandleOf(file))});
    EXPECT_EQ(r.flag, 1u) << name;
    // The marker word is still in place, so neither function wrote a value along with its
    // no-result flag.
    EXPECT_EQ(r.value.words[0], 0xA5A5A5A5u) << name;
  }
  // These results are exactly representable, so plain equality is enough: -2.5 rounds up to -2 and
  // down to -3, and 0.75 times 2 to the 4th is 12.
  EXPECT_EQ(FakeMachine::Call("ceil", {GuestDouble(-2.5)}).value.f64, -2.0);
  EXPECT_EQ(FakeMachine::Call("floor", {GuestDouble(-2.5)}).value.f64, -3.0);
  EXPECT_EQ(FakeMachine::Call("ldexp", {GuestDouble(0.75), GuestInt(4)}).value.f64, 12.0);
  EXPECT_EQ(FakeMachine::Call("hypot", {GuestDouble(3), GuestDouble(4)}).value.f64, 5.0);
  std::fclose(file);
}

}  // namespace
}  // namespace velum_test
