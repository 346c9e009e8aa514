// Running out of memory in the key store and the encoders: importing an
// export text, starting an encoder from one, exporting, deriving a key and
// coding texts, each with every allocation refused in turn. Each refusal
// must end in a status with the failure bit (the Base64 coder's own
// no-memory answer lacks it, so its callers add it), with every heap block
// given back, no key left behind by the failed call, and the keys stored
// before still working.
#include <string>

#include "support/allocation_failure.h"
#include "support/crypto_fixture.h"

namespace velum_test {
namespace {

const Bytes kKey = FromHex("102132435465768798a9bacbdcedfe0f");

class CryptoAllocationFailures : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    KtNat32 kind = 0;
    KtData key{};
    ASSERT_EQ(KvCryptoGenerateKey(KI_CRYPTO_ALG_AES128, 1, KtNat32(kKey.size()), kKey.data(), &kind, &key), 0u);
    stored_ = key.value.n32;
    KtData cells[3];
    ASSERT_EQ(KvCryptoGetKey(stored_, cells), 0u);
    export_text_ = cells[2].value.str;
    reference_ = WithStored(stored_);
  }
  // A fixed block enciphered with the stored key of that id; empty when it cannot be.
  Bytes WithStored(KtNat32 id) {
    KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_AES128);
    KtData d = kv_cell_nat32(id);
    KtStatus status = KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ID, &d);
    const Bytes out = status ? Bytes() : Process(e, Bytes(16, 0xC3), &status);
    KvEncoderDestroy(e);
    return status ? Bytes() : out;
  }
  // After every run: the key stored before still enciphers as it did.
  void ExpectStoredKeyWhole() { EXPECT_EQ(WithStored(stored_), reference_); }

  KtNat32 stored_ = KI_KEY_ID_NONE;
  std::string export_text_;
  Bytes reference_;
};

TEST_F(CryptoAllocationFailures, ImportLeavesNoKeyWhenItFails) {
  constexpr KtNat32 kImported = 500;
  EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
    const KtData text = kv_cell_string(export_text_.c_str());
    run.Armed([&] { return KvCryptoAddKey(KI_CRYPTO_ALG_AES128, "imported", kImported, KI_CRYPTO_KEY_ENCRYPTED, &text); });
    const bool held = KvCryptoGetKeyId("imported") == kImported;
    EXPECT_EQ(held, !KI_FAILED(run.status()));
    if (held) {
      EXPECT_EQ(WithStored(kImported), reference_) << "the import is the exported key";
      EXPECT_EQ(KvCryptoDeleteKey(kImported), 0u);
    }
    ExpectStoredKeyWhole();
  }), 0u);
}

TEST_F(CryptoAllocationFailures, EncoderStartedFromAnExportTextKeepsNoKeyWhenItFails) {
  EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_AES128);
    ASSERT_NE(e, nullptr);
    const KtData record[3] = {kv_cell_string("page key"), kv_cell_string(KvCryptoGetAlgName(KI_CRYPTO_ALG_AES128)),
                              kv_cell_string(export_text_.c_str())};
    run.Armed([&] { return KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ENCRYPTED, record); });
    const KtNat32 id = KvCryptoGetKeyId("page key");
    EXPECT_EQ(id != KI_KEY_ID_NONE, !KI_FAILED(run.status()));
    if (!KI_FAILED(run.status())) {
      EXPECT_EQ(Process(e, Bytes(16, 0xC3)), reference_);
    }
    if (id != KI_KEY_ID_NONE) {
      EXPECT_EQ(KvCryptoDeleteKey(id), 0u);
    }
    KvEncoderDestroy(e);
    ExpectStoredKeyWhole();
  }), 0u);
}

TEST_F(CryptoAllocationFailures, ExportAndDerivationFailWhole) {
  EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtData cells[3];
    run.Armed([&] { return KvCryptoGetKey(stored_, cells); });
    if (!KI_FAILED(run.status())) {
      EXPECT_EQ(cells[2].value.str, export_text_);
    }
    ExpectStoredKeyWhole();
  }), 0u);
  EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtNat32 kind = 0;
    KtData key{};
    run.Armed([&] { return KvCryptoGenerateKey(KI_CRYPTO_ALG_AES128, 2, KtNat32(kKey.size()), kKey.data(), &kind, &key); });
    if (!KI_FAILED(run.status())) {
      EXPECT_EQ(KvCryptoDeleteKey(key.value.n32), 0u);
    }
    ExpectStoredKeyWhole();
  }), 0u);
}

TEST_F(CryptoAllocationFailures, TextCodingFailsWithTheFailureBit) {
  const std::string plain = "a text long enough for two cipher blocks";
  KtEncoder encipher = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_ENCRYPT, kKey);
  KtEncoder decipher = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_DECRYPT, kKey);
  std::string enciphered;
  for (KtEncoder e : {encipher, decipher}) {
    const bool enciphering = e == encipher;
    SCOPED_TRACE(enciphering ? "enciphering" : "deciphering");
    EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
      KtString out = nullptr;
      run.Armed([&] { return KvEncoderProcessText(e, enciphering ? plain.c_str() : enciphered.c_str(), &out); });
      EXPECT_EQ(out != nullptr, !KI_FAILED(run.status()));
      if (out && enciphering) enciphered = out;
      if (out && !enciphering) {
        EXPECT_EQ(std::string(out), plain);
      }
      KiDeallocate(out);
    }), 0u);
  }
  KvEncoderDestroy(encipher);
  KvEncoderDestroy(decipher);
}

}  // namespace
}  // namespace velum_test
