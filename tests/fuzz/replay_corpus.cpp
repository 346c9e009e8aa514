// Replays the saved fuzz corpora: every file of corpus/<reader>/ goes
// through that reader's fuzz entry, which must answer 0 and not crash.
// Run under the sanitizer build, this checks the corpora for memory errors
// on every change; an empty or missing corpus directory is itself a fault.
// The readers come from the one list in CMakeLists.txt (fuzz_readers.inc).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#define VELUM_FUZZ_READER(name) extern "C" int fuzz_##name(const uint8_t *data, size_t size);
#include "fuzz_readers.inc"
#undef VELUM_FUZZ_READER

namespace {

using Entry = int (*)(const uint8_t *, size_t);

struct Reader {
  const char *name;
  Entry entry;
};

void PrintTo(const Reader &reader, std::ostream *out) { *out << reader.name; }

const Reader kReaders[] = {
#define VELUM_FUZZ_READER(name) {#name, fuzz_##name},
#include "fuzz_readers.inc"
#undef VELUM_FUZZ_READER
};

class FuzzCorpus : public ::testing::TestWithParam<Reader> {};

TEST_P(FuzzCorpus, EveryInputIsReadWithoutFault) {
  const Reader &reader = GetParam();
  const std::filesystem::path dir = std::filesystem::path(VELUM_FUZZ_CORPUS) / reader.name;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_FALSE(files.empty()) << "no corpus in " << dir;
  for (const auto &file : files) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.string());
    EXPECT_EQ(reader.entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
  }
  EXPECT_EQ(reader.entry(nullptr, 0), 0);  // the empty input too
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzCorpus, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader> &p) { return std::string(p.param.name); });

// A field of /proc/self/status in kB, or -1.
long StatusKb(const char *field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Inputs that name a frame past the image byte limit in a few hundred
// bytes (files named "*past_the_limit*"): each reader refuses them before
// any decoder takes the memory, so the process's peak grows by less than
// 300 MB over one replay (the decoder alone once took 1.5 GB for one).
TEST(FuzzCorpusLimits, FramesPastTheByteLimitAreRefusedWithinTheirMemory) {
  if (std::none_of(std::begin(kReaders), std::end(kReaders),
                   [](const Reader &r) { return std::string(r.name) == "image_jpeg"; }))
    GTEST_SKIP() << "no image readers in this replay";
  if (!std::ofstream("/proc/self/clear_refs").good()) GTEST_SKIP() << "the peak cannot be reset here";
  int replayed = 0;
  for (const Reader &reader : kReaders) {
    const std::filesystem::path dir = std::filesystem::path(VELUM_FUZZ_CORPUS) / reader.name;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().find("past_the_limit") == std::string::npos) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      reader.entry(nullptr, 0);  // the reader's engine up before the peak is taken
      { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak restarts from here
      const long before = StatusKb("VmRSS:");
      EXPECT_EQ(reader.entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0) << e.path();
      const long peak = StatusKb("VmHWM:");
      ASSERT_GT(before, 0);
      EXPECT_LT(peak - before, 300L * 1024) << e.path() << " took " << (peak - before) / 1024 << " MB";
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 3) << "the JPEG file, the same as a codec stream, and inside an XML archive";
}

}  // namespace
