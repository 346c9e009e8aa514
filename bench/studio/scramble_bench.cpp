// The studio's scrambler and options reader against their parts done by
// zlib and libcrypto on the same bytes:
//   scrambling a text (option lines, 1 KiB at x1, 1 MiB at x1024) against
//     compress2 at level 9 plus EVP_EncodeBlock of its output, and the
//     1 KiB text through pelorin::Encrypt, keyed by the key file; unscrambling
//     to bytes against EVP_DecodeBlock plus uncompress (target >= 0.8 of
//     their rate);
//   reading 10^4 enciphered option lines (kvconfig.lob) through the
//     foundation's reader against EVP_DecryptUpdate over the same cipher
//     bytes (target >= 0.5);
//   reading 10^4 plain option lines (kvconfig.dat) through the same reader
//     against a plain fgets of the same lines (target >= 0.5).
// Each data set is checked once first: the scrambled text reads back, and
// the reader takes the last line's units.
#include <openssl/evp.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "encrypt/options_cipher.h"
#include "encrypt/simple_crypt.h"
#include "foundation/pelorin_impl.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;

constexpr std::uint64_t kKey = 0x0c2ad4a4acb9f023ull;
constexpr char kKeyFile[] =
    "aes0 2b7e151628aed2a6abf7158809cf4f3c\naes1 00000000000000000000000000000001\n"
    "aes2 000102030405060708090a0b0c0d0e0f\naes3 ffeeddccbbaa99887766554433221100\nscrambler 0c2ad4a4acb9f023\n";
constexpr unsigned char kAesKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The benchmark's key file (kKeyFile), named by VELUM_STUDIO_KEYS for the
// run and removed at its end.
struct KeyFile {
  KeyFile() {
    char name[] = "/tmp/velum_bench_keys_XXXXXX";
    const int fd = mkstemp(name);
    ok = fd >= 0 && write(fd, kKeyFile, sizeof kKeyFile - 1) == ssize_t(sizeof kKeyFile - 1);
    if (fd >= 0) close(fd);
    path = name;
    setenv("VELUM_STUDIO_KEYS", name, 1);
  }
  ~KeyFile() { unlink(path.c_str()); }
  std::string path;
  bool ok = false;
};

bool KeyFileNamed() {
  static KeyFile file;
  return file.ok;
}

std::string OptionLines(size_t bytes) {
  std::string text;
  for (unsigned i = 0; text.size() < bytes; ++i)
    text += "--root /Volumes/Studio/peldata" + std::to_string(i * 7919u % 10007u) + " --units " +
            std::to_string(i % 40) + " --lang english_uk\n";
  text.resize(bytes);
  return text;
}

struct Text {
  explicit Text(int scale) : plain(OptionLines(size_t(1024) * scale)) {
    SimpleCrypt crypt(kKey);
    scrambled = crypt.encryptToString(QByteArray::fromStdString(plain));
    ok = crypt.decryptToByteArray(scrambled).toStdString() == plain;
    // The peer's own form of the same bytes: deflate then Base64.
    uLongf n = compressBound(plain.size());
    std::vector<unsigned char> packed(n);
    ok = ok && compress2(packed.data(), &n, reinterpret_cast<const Bytef *>(plain.data()), plain.size(), 9) == Z_OK;
    packed.resize(n);
    peerText.resize((packed.size() + 2) / 3 * 4 + 1);
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(peerText.data()), packed.data(), int(packed.size()));
    peerText.pop_back();
    packedSize = packed.size();
    work = double(plain.size());
  }
  std::string plain, peerText;
  QString scrambled;
  size_t packedSize = 0;
  bool ok = false;
  double work = 0;
};

void VelumScramble(benchmark::State &state, Text &data) {
  if (!data.ok) return state.SkipWithError("the scrambled text did not read back");
  const QByteArray in = QByteArray::fromStdString(data.plain);
  for (auto _ : state) {
    SimpleCrypt crypt(kKey);
    QString out = crypt.encryptToString(in);
    benchmark::DoNotOptimize(out);
  }
}

void PeerScramble(benchmark::State &state, Text &data) {
  if (!data.ok) return state.SkipWithError("the scrambled text did not read back");
  for (auto _ : state) {
    uLongf n = compressBound(data.plain.size());
    auto packed = std::make_unique<unsigned char[]>(n);
    compress2(packed.get(), &n, reinterpret_cast<const Bytef *>(data.plain.data()), data.plain.size(), 9);
    auto text = std::make_unique<unsigned char[]>((n + 2) / 3 * 4 + 1);
    EVP_EncodeBlock(text.get(), packed.get(), int(n));
    benchmark::DoNotOptimize(text.get());
  }
}

// The same through the protocol's free function, keyed by the key file as
// the bridge and the launcher are for every line.
void VelumScrambleKeyed(benchmark::State &state, Text &data) {
  if (!data.ok) return state.SkipWithError("the scrambled text did not read back");
  std::unique_ptr<char[]> first(pelorin::Encrypt(data.plain.c_str()));
  if (!KeyFileNamed() || !first || !first[0]) return state.SkipWithError("no key from the key file");
  for (auto _ : state) {
    std::unique_ptr<char[]> out(pelorin::Encrypt(data.plain.c_str()));
    benchmark::DoNotOptimize(out.get());
  }
}

void VelumUnscramble(benchmark::State &state, Text &data) {
  if (!data.ok) return state.SkipWithError("the scrambled text did not read back");
  for (auto _ : state) {
    SimpleCrypt crypt(kKey);
    QByteArray out = crypt.decryptToByteArray(data.scrambled);
    benchmark::DoNotOptimize(out);
  }
}

void PeerUnscramble(benchmark::State &state, Text &data) {
  if (!data.ok) return state.SkipWithError("the scrambled text did not read back");
  for (auto _ : state) {
    auto packed = std::make_unique<unsigned char[]>(data.peerText.size() / 4 * 3);
    EVP_DecodeBlock(packed.get(), reinterpret_cast<const unsigned char *>(data.peerText.data()), int(data.peerText.size()));
    uLongf n = data.plain.size();
    auto plain = std::make_unique<unsigned char[]>(n);
    uncompress(plain.get(), &n, packed.get(), data.packedSize);
    benchmark::DoNotOptimize(plain.get());
  }
}

// The units the foundation's reader takes from an options file's bytes; 0
// when it refuses them.
int ReadOptions(std::string &bytes, bool enciphered) {
  PelorinImpl reader;
  FILE *file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (!file) return 0;
  const unsigned status = reader.LoadOptionsFile(file, enciphered);
  std::fclose(file);
  return status == 0 ? reader.GetUnits() : 0;
}

// 10^4 enciphered option lines, in the file's hexadecimal form and as the
// cipher bytes they hold. work: cipher bytes.
struct Lines {
  explicit Lines(int) {
    ok = KeyFileNamed();
    pelorin::Encryptor cipher(pelorin::KeySlot2);
    for (int i = 0; i < 10000 && ok; ++i) {
      const std::string line = "--units " + std::to_string(i % 40 + 1);
      unsigned n = 0;
      std::unique_ptr<unsigned char[]> data(cipher.EncryptString(reinterpret_cast<const unsigned char *>(line.c_str()), n));
      ok = data != nullptr;
      if (!ok) break;
      lob += pelorin::Encryptor::ToHexString(data.get(), n).toStdString() + "\n";
      bytes.insert(bytes.end(), data.get(), data.get() + n);
    }
    ok = ok && ReadOptions(lob, true) == 9999 % 40 + 1;
    work = double(bytes.size());
  }
  std::string lob;
  std::vector<unsigned char> bytes;
  bool ok = false;
  double work = 0;
};

void VelumOptions(benchmark::State &state, Lines &data) {
  if (!data.ok) return state.SkipWithError("the reader did not take the lines");
  for (auto _ : state) benchmark::DoNotOptimize(ReadOptions(data.lob, true));
}

void PeerOptions(benchmark::State &state, Lines &data) {
  if (!data.ok) return state.SkipWithError("the reader did not take the lines");
  for (auto _ : state) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kAesKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    auto out = std::make_unique<unsigned char[]>(data.bytes.size());
    int n = 0;
    EVP_DecryptUpdate(ctx, out.get(), &n, data.bytes.data(), int(data.bytes.size()));
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.get());
  }
}

// 10^4 plain option lines, as kvconfig.dat holds them. work: lines.
struct PlainLines {
  explicit PlainLines(int) {
    for (int i = 0; i < 10000; ++i) dat += "--units " + std::to_string(i % 40 + 1) + "\n";
    ok = ReadOptions(dat, false) == 9999 % 40 + 1;
    work = 10000;
  }
  std::string dat;
  bool ok = false;
  double work = 0;
};

void VelumPlainOptions(benchmark::State &state, PlainLines &data) {
  if (!data.ok) return state.SkipWithError("the reader did not take the lines");
  for (auto _ : state) benchmark::DoNotOptimize(ReadOptions(data.dat, false));
}

// The lines read as the reader reads them (2048-byte lines), nothing parsed.
void PeerPlainOptions(benchmark::State &state, PlainLines &data) {
  if (!data.ok) return state.SkipWithError("the reader did not take the lines");
  for (auto _ : state) {
    FILE *file = fmemopen(data.dat.data(), data.dat.size(), "rb");
    char line[2048];
    size_t lines = 0;
    while (std::fgets(line, sizeof line, file)) ++lines;
    std::fclose(file);
    benchmark::DoNotOptimize(lines);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const Measure scramble{"studio.scramble", velum_bench::Unit::kBytes, "item", "0.8"},
      keyed{"studio.scramble.keyfile", velum_bench::Unit::kBytes, "item", "0.8"},
      unscramble{"studio.unscramble", velum_bench::Unit::kBytes, "item", "0.8"},
      options{"studio.options.lob", velum_bench::Unit::kBytes, "item", "0.5"},
      plain{"studio.options.dat", velum_bench::Unit::kItems, "line", "0.5"};
  auto lines = MakeData<Lines>(1);  // names the key file too
  for (int scale : {1, 1024}) {
    auto text = MakeData<Text>(scale);
    Compare(scramble, text, scale, VelumScramble, PeerScramble);
    if (scale == 1) Compare(keyed, text, scale, VelumScrambleKeyed, PeerScramble);
    Compare(unscramble, text, scale, VelumUnscramble, PeerUnscramble);
  }
  Compare(options, lines, 1, VelumOptions, PeerOptions);
  Compare(plain, MakeData<PlainLines>(1), 1, VelumPlainOptions, PeerPlainOptions);
  return velum_bench::Run(argc, argv, "studio");
}
