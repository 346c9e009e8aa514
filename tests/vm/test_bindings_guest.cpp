// Bindings of other modules called through the stand-in machine's guest, as
// bytecode calls them: an array a function hands back through an out
// pointer reaches the guest whole, as long as its count says, here against
// the published base64 vectors.
#include <cstring>
#include <string>

#include "ki/crypto.h"
#include "ki/memory.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"

namespace velum_test {
namespace {

class GuestBindings : public WithFakeMachine<EngineTest> {
 protected:
  void InstallModules() override {
    WithFakeMachine<EngineTest>::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u);
  }
  FakeGuest &guest = FakeMachine::guest;
};

TEST_F(GuestBindings, ADecodedBufferIsMappedForItsWholeLength) {
  // RFC 4648, section 10
  const std::pair<const char *, const char *> vectors[] = {
      {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
  };
  for (const auto &[text, bytes] : vectors) {
    const KvGuestAddress length = guest.Allocate(4), out = guest.Allocate(4);
    const VmResult r = FakeMachine::Call(
        "KiBase64Decode", {GuestAddress(guest.String(text)), GuestAddress(length), GuestAddress(out)});
    ASSERT_EQ(r.value.n32, 0u) << text;
    const size_t n = std::strlen(bytes);
    ASSERT_EQ(*guest.At<KtNat32>(length), n) << text;
    const KvGuestAddress buffer = *guest.At<KvGuestAddress>(out);
    const unsigned char *seen = guest.Host(buffer, n);
    ASSERT_NE(seen, nullptr) << text << ": the guest sees less than the count";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(seen), n), bytes);
    EXPECT_EQ(guest.Host(buffer, n + 1), nullptr) << text << ": the guest sees past the buffer";
    KiDeallocate(const_cast<unsigned char *>(seen));  // the caller's block; bytecode cannot free it
  }
  EXPECT_TRUE(guest.faults.empty());
}

}  // namespace
}  // namespace velum_test
