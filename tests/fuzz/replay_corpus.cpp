// Replays the saved fuzz corpora: every file of corpus/<reader>/ goes
// through that reader's fuzz entry, which must answer 0 and not crash.
// Run under the sanitizer build, this checks the corpora for memory errors
// on every change; an empty or missing corpus directory is itself a fault.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int fuzz_binary(const uint8_t *data, size_t size);
extern "C" int fuzz_xml(const uint8_t *data, size_t size);
extern "C" int fuzz_stream(const uint8_t *data, size_t size);
extern "C" int fuzz_mesh(const uint8_t *data, size_t size);

namespace {

using Entry = int (*)(const uint8_t *, size_t);

void Replay(const char *reader, Entry entry) {
  const std::filesystem::path dir = std::filesystem::path(VELUM_FUZZ_CORPUS) / reader;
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
    EXPECT_EQ(entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
  }
  EXPECT_EQ(entry(nullptr, 0), 0);  // the empty input too
}

TEST(FuzzCorpus, BinaryArchive) { Replay("binary", fuzz_binary); }
TEST(FuzzCorpus, XmlArchive) { Replay("xml", fuzz_xml); }
TEST(FuzzCorpus, ObjectStream) { Replay("stream", fuzz_stream); }
TEST(FuzzCorpus, MeshFile) { Replay("mesh", fuzz_mesh); }

}  // namespace
