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

inline Bytes FromHex(const std::string &hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(KtNat8(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const KtNat8 *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }

// The misuse reports of module 152 seen so far.
inline std::vector<std::string> MisuseTexts() {
  std::vector<std::string> texts;
  for (const Diagnostic &d : DiagnosticLog::Numbered(KI_CRYPTO_MSG_MISUSE))
    if (d.module == KI_MODULE_CRYPTO && d.status == KI_SEVERITY_DEBUG) texts.push_back(d.Text(0));
  return texts;
}
inline bool Reported(const std::string &text) {
  for (const std::string &t : MisuseTexts())
    if (t == text) return true;
  return false;
}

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
