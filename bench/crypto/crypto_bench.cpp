// The crypto module's coders against OpenSSL's libcrypto on the same bytes:
//   the AES-128 encoder (electronic code book, whole blocks, so no tail is
//     padded) against EVP aes-128-ecb with padding off, same key and blocks,
//     each way; 64 Ki blocks (1 MB) at x1;
//   Base64 decode against EVP_DecodeBlock, both on one text without line
//     breaks (the engine's lenient decoder takes it as it is; EVP's takes no
//     line breaks); 1 MB of bytes at x1.
// Both sides hand out a new output buffer per iteration, as the engine's
// interface does. Each data set is checked once first: both ciphers give the
// same blocks, both decoders the same bytes.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/crypto.h"
#include "ki/memory.h"

namespace {

using Bytes = std::vector<unsigned char>;
using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;

constexpr unsigned char kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (unsigned char &c : b) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<unsigned char>(seed >> 24);
  }
  return b;
}

KtEncoder StartedEncoder(KtNat32 direction) {
  KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_AES128);
  KtData key{};
  key.type = KI_TYPE_NAT8_ARRAY;
  key.value.array.count = sizeof kKey;
  key.value.array.data = const_cast<unsigned char *>(kKey);
  if (e && KvEncoderStart(e, direction, KI_CRYPTO_KEY_RAW, &key) != 0) {
    KvEncoderDestroy(e);
    return nullptr;
  }
  return e;
}

// One pass of an encoder; empty on failure.
Bytes Velum(KtEncoder e, const Bytes &in) {
  KtNat32 n = 0;
  void *out = nullptr;
  if (!e || KvEncoderProcessMem(e, KtNat32(in.size()), in.data(), &n, &out) != 0) return {};
  Bytes result(static_cast<unsigned char *>(out), static_cast<unsigned char *>(out) + n);
  KiDeallocate(out);
  return result;
}

// One EVP pass into a new buffer (the caller frees it); null on failure.
unsigned char *Evp(EVP_CIPHER_CTX *ctx, bool encrypt, const Bytes &in) {
  auto *out = static_cast<unsigned char *>(std::malloc(in.size()));
  int n = 0;
  const int ok = out && (encrypt ? EVP_EncryptUpdate(ctx, out, &n, in.data(), int(in.size()))
                                 : EVP_DecryptUpdate(ctx, out, &n, in.data(), int(in.size())));
  if (ok != 1 || size_t(n) != in.size()) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Plain and cipher blocks, and an engine encoder and an EVP context for
// each direction. work: bytes.
struct Blocks {
  explicit Blocks(int scale)
      : plain(Noise(size_t(65536) * 16 * scale, 7)),
        velum{StartedEncoder(KI_CRYPTO_ENCRYPT), StartedEncoder(KI_CRYPTO_DECRYPT)},
        evp{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_new()} {
    ok = velum[0] && velum[1] && evp[0] && evp[1] &&
         EVP_EncryptInit_ex(evp[0], EVP_aes_128_ecb(), nullptr, kKey, nullptr) == 1 &&
         EVP_DecryptInit_ex(evp[1], EVP_aes_128_ecb(), nullptr, kKey, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(evp[0], 0) == 1 && EVP_CIPHER_CTX_set_padding(evp[1], 0) == 1;
    if (ok) {
      cipher = Velum(velum[0], plain);
      unsigned char *peer = Evp(evp[0], true, plain);
      ok = peer && cipher.size() == plain.size() && std::memcmp(peer, cipher.data(), cipher.size()) == 0 &&
           Velum(velum[1], cipher) == plain;
      std::free(peer);
    }
    work = double(plain.size());
  }
  ~Blocks() {
    for (KtEncoder e : velum) KvEncoderDestroy(e);
    for (EVP_CIPHER_CTX *c : evp) EVP_CIPHER_CTX_free(c);
  }
  Bytes plain, cipher;
  KtEncoder velum[2];
  EVP_CIPHER_CTX *evp[2];
  bool ok = false;
  double work = 0;
};

// kDirection 0 enciphers the plain blocks, 1 deciphers the cipher blocks.
template <int kDirection>
void VelumAes(benchmark::State &state, Blocks &data) {
  if (!data.ok) return state.SkipWithError("the ciphers disagree or did not start");
  const Bytes &in = kDirection == 0 ? data.plain : data.cipher;
  for (auto _ : state) {
    KtNat32 n = 0;
    void *out = nullptr;
    if (KvEncoderProcessMem(data.velum[kDirection], KtNat32(in.size()), in.data(), &n, &out) != 0)
      return state.SkipWithError("encoder failed");
    benchmark::DoNotOptimize(out);
    KiDeallocate(out);
  }
}

template <int kDirection>
void PeerAes(benchmark::State &state, Blocks &data) {
  if (!data.ok) return state.SkipWithError("the ciphers disagree or did not start");
  const Bytes &in = kDirection == 0 ? data.plain : data.cipher;
  for (auto _ : state) {
    unsigned char *out = Evp(data.evp[kDirection], kDirection == 0, in);
    if (!out) return state.SkipWithError("EVP failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
}

// Random bytes (a multiple of 3, so no '=' tail) and their Base64 text. work: decoded bytes.
struct Base64Text {
  explicit Base64Text(int scale) : bytes(Noise((size_t(1) << 20) / 3 * 3 * scale, 11)) {
    text.resize(bytes.size() / 3 * 4 + 1);
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes.data(), int(bytes.size()));
    text.pop_back();
    KtNat32 n = 0;
    KtNat8 *back = nullptr;
    ok = KiBase64Decode(text.c_str(), &n, &back) == 0 && n == bytes.size() &&
         std::memcmp(back, bytes.data(), n) == 0;
    KiDeallocate(back);
    work = double(bytes.size());
  }
  Bytes bytes;
  std::string text;
  bool ok = false;
  double work = 0;
};

void VelumBase64(benchmark::State &state, Base64Text &data) {
  if (!data.ok) return state.SkipWithError("the decoder gave other bytes");
  for (auto _ : state) {
    KtNat32 n = 0;
    KtNat8 *out = nullptr;
    if (KiBase64Decode(data.text.c_str(), &n, &out) != 0) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    KiDeallocate(out);
  }
}

void PeerBase64(benchmark::State &state, Base64Text &data) {
  if (!data.ok) return state.SkipWithError("the decoder gave other bytes");
  for (auto _ : state) {
    auto *out = static_cast<unsigned char *>(std::malloc(data.text.size() / 4 * 3));
    if (EVP_DecodeBlock(out, reinterpret_cast<const unsigned char *>(data.text.data()), int(data.text.size())) < 0)
      return state.SkipWithError("EVP_DecodeBlock failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_CRYPTO);
  if (!engine.ok()) return 1;
  const Measure encrypt{"crypto.aes128.encrypt"}, decrypt{"crypto.aes128.decrypt"}, base64{"crypto.base64.decode"};
  std::shared_ptr<velum_bench::Data<Blocks>> blocks[3];
  for (int i = 0; i < 3; ++i) blocks[i] = MakeData<Blocks>(velum_bench::kScales[i]);
  for (int i = 0; i < 3; ++i) Compare(encrypt, blocks[i], velum_bench::kScales[i], VelumAes<0>, PeerAes<0>);
  for (int i = 0; i < 3; ++i) Compare(decrypt, blocks[i], velum_bench::kScales[i], VelumAes<1>, PeerAes<1>);
  for (int scale : velum_bench::kScales) Compare(base64, MakeData<Base64Text>(scale), scale, VelumBase64, PeerBase64);
  return velum_bench::Run(argc, argv, "crypto");
}
