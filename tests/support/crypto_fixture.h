// Test fixture for the crypto module: the engine with the crypto module
// installed, a diagnostic recorder, and small helpers for byte strings and
// the misuse diagnostic. Typed cells come from the kit (system/kit/cells.h).
#ifndef VELUM_TEST_CRYPTO_FIXTURE_H
#define VELUM_TEST_CRYPTO_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki/crypto.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "system/kit/cells.h"

namespace velum_test {

using Bytes = std::vector<KtNat8>;

// Bytes from pairs of hex digits, and back (lower case).
Bytes FromHex(const std::string &hex);
std::string ToHex(const KtNat8 *bytes, size_t n);
std::string ToHex(const Bytes &b);

// The misuse reports of module 152 seen so far, and whether one was text.
std::vector<std::string> MisuseTexts();
bool Reported(const std::string &text);

class CryptoTest : public EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryCrypto), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
  }

  // One pass of an encoder over bytes; the output, or a failure in status.
  Bytes Process(KtEncoder e, const Bytes &in, KtStatus *status = nullptr) {
    KtNat32 n = 0;
    void *out = nullptr;
    static const KtNat8 none = 0;  // a valid pointer for empty input
    KtStatus s = KvEncoderProcessMem(e, KtNat32(in.size()), in.empty() ? &none : in.data(), &n, &out);
    if (status) *status = s;
    else EXPECT_EQ(s, 0u);
    Bytes result;
    if (out) result.assign(static_cast<KtNat8 *>(out), static_cast<KtNat8 *>(out) + n);
    KiDeallocate(out);
    return result;
  }

  // A started encoder with a raw key (owned by the caller).
  KtEncoder Started(KtNat32 algorithm, KtNat32 direction, const Bytes &key) {
    KtEncoder e = KvEncoderCreate(algorithm);
    EXPECT_NE(e, nullptr);
    KtData d = kv_cell_array(KI_TYPE_NAT8_ARRAY, KtNat32(key.size()), const_cast<KtNat8 *>(key.data()));
    EXPECT_EQ(KvEncoderStart(e, direction, KI_CRYPTO_KEY_RAW, &d), 0u);
    return e;
  }
};

}  // namespace velum_test

#endif
