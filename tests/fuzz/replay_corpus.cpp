// Replays the saved fuzz corpora: every file of corpus/<reader>/ goes
// through that reader's fuzz entry, which must answer 0 and not crash.
// Run under the sanitizer build, this checks the corpora for memory errors
// on every change; an empty or missing corpus directory is itself a fault.
// The readers come from the one list in CMakeLists.txt (fuzz_readers.inc).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace
