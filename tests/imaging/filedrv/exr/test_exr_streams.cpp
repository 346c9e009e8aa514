// The OpenEXR streams and header tests as classes: their exception texts,
// positions and answers.
#include <gtest/gtest.h>

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>

#include "imaging/filedrv/exr/exr_streams.h"
#include "ki/memory.h"
#include "support/engine_fixture.h"

namespace velum_test {
namespace {

class ExrStreamTest : public EngineTest {};

template <class F>
std::string Thrown(F f) {
  try {
    f();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

TEST_F(ExrStreamTest, MemoryAndStringStreamsKeepTheirPositionsAndTexts) {
  const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  kv_ex::StdIMStream in(data, 8);
  char got[10];
  in.read(got, 4);
  EXPECT_EQ(in.tellg(), 4u);
  EXPECT_EQ(Thrown([&] { in.read(got, 10); }), "Unexpected end of file.");
  in.seekg(100);  // clamped to the end
  EXPECT_EQ(in.tellg(), 8u);
  EXPECT_STREQ(in.fileName(), "(membuf)");

  {
    KvFdMemory memory(16, 16);
    kv_ex::StdOMStream out(&memory);
    const std::string hundred(100, 'x');
    out.write(hundred.data(), 100);
    out.seekp(20);
    out.write("12345678", 8);
    EXPECT_EQ(out.tellp(), 28u);
    size_t length = 0;
    void *bytes = memory.detach(&length);
    EXPECT_EQ(length, 100u);  // the rest stays: the library comes back to the end
    EXPECT_EQ(std::string(static_cast<char *>(bytes) + 18, 12), "xx12345678xx");
    KiDeallocate(bytes);
  }

  kv_ex::StdOSStream s;
  s.write("abc", 3);
  EXPECT_EQ(s.str(), "abc");
  EXPECT_STREQ(s.fileName(), "(string)");
  EXPECT_EQ(Thrown([&] { s.tellp(); }), "Functionality not supported for string streams.");
  EXPECT_EQ(Thrown([&] { s.seekp(0); }), "Functionality not supported for string streams.");
  EXPECT_EQ(Thrown([] { kv_ex::StdIFStream f("/nonexistent/x.exr"); }), "Cannot open file.");
}

TEST_F(ExrStreamTest, HeaderTestsAnswerWithoutThrowing) {
  // magic, version 2, then an attribute list of one "dataWindow" of type
  // box2f: a type clash with the default header's box2i.
  std::string bytes = std::string("\x76\x2f\x31\x01\x02\x00\x00\x00", 8) + std::string("dataWindow\0box2f\0", 17) +
                      std::string("\x10\0\0\0", 4) + std::string(16, '\0') + std::string(1, '\0');
  Imf::Header header(64, 64);
  int version = 0;
  {
    kv_ex::StdIMStream in(bytes.data(), KtNat32(bytes.size()));
    EXPECT_EQ(kv_ex::ImfHeader::TestReadFrom(header, in, version), 0);
  }
  bytes[4] = 3;  // version low byte 3
  {
    kv_ex::StdIMStream in(bytes.data(), KtNat32(bytes.size()));
    EXPECT_EQ(kv_ex::ImfHeader::TestReadFrom(header, in, version), 0);
  }
  const std::string truncated = bytes.substr(0, 14);
  {
    kv_ex::StdIMStream in(truncated.data(), KtNat32(truncated.size()));
    EXPECT_EQ(kv_ex::ImfHeader::TestReadFrom(header, in, version), 0);
  }
  Imf::Header random_y(64, 64, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::RANDOM_Y);
  EXPECT_EQ(kv_ex::ImfHeader::TestSanityCheck(random_y, false), 0);
  Imf::Header flat(64, 64);
  flat.pixelAspectRatio() = 0.0f;
  EXPECT_EQ(kv_ex::ImfHeader::TestSanityCheck(flat, false), 0);
  Imf::Header b44(64, 64);
  b44.compression() = Imf::B44_COMPRESSION;
  EXPECT_EQ(kv_ex::ImfHeader::TestSanityCheck(b44, false), 0);
  Imf::Header good(64, 64);
  good.channels().insert("R", Imf::Channel(Imf::HALF));
  EXPECT_EQ(kv_ex::ImfHeader::TestSanityCheck(good, false), 1);
}

// One attribute as the file lays it out: name, type name, declared size, value.
std::string Attribute(const std::string &name, const std::string &type, const std::string &value, size_t size) {
  const char declared[4] = {char(size), char(size >> 8), char(size >> 16), char(size >> 24)};
  return name + '\0' + type + '\0' + std::string(declared, 4) + value;
}
std::string Attribute(const std::string &name, const std::string &type, const std::string &value) {
  return Attribute(name, type, value, value.size());
}
std::string Word(uint32_t w) { return std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)}; }

int ReadHeader(const std::string &attributes, Imf::Header &header) {
  const std::string bytes = std::string("\x76\x2f\x31\x01\x02\x00\x00\x00", 8) + attributes + '\0';
  kv_ex::StdIMStream in(bytes.data(), KtNat32(bytes.size()));
  int version = 0;
  return kv_ex::ImfHeader::TestReadFrom(header, in, version, bytes.size());
}

// The library reads a value in its own form and goes on from where that
// form ends: a declared size that differs from it would have the rest of
// the header parsed at other offsets than the ones the sizes were checked
// at (a string size from the middle of a value reaches an allocation).
TEST_F(ExrStreamTest, HeaderAttributesAreReadInTheirDeclaredSizesOnly) {
  const std::string channel = std::string("R\0", 2) + Word(1) + std::string(4, '\0') + Word(1) + Word(1);
  const std::string hidden = Attribute("hidden", "int", Word(7));
  const struct {
    const char *what;
    std::string attributes;
  } refused[] = {
      {"a fixed-size value declared longer, another attribute in its tail",
       Attribute("compression", "compression", std::string(1, '\3') + hidden)},
      {"a fixed-size value declared shorter", Attribute("pixelAspectRatio", "float", Word(0x3f800000), 2)},
      {"channel records running past the declared size",
       Attribute("channels", "chlist", channel + '\0', 1) + hidden},
      {"channel records ending before the declared size", Attribute("channels", "chlist", channel + '\0' + hidden)},
      {"a string of a string vector longer than the value",
       Attribute("names", "stringvector", Word(0x76000000) + "abc")},
      {"a preview whose pixels are not the rest of the value",
       Attribute("preview", "preview", Word(0x10000) + Word(0x10000) + "rgba")},
  };
  for (const auto &c : refused) {
    Imf::Header header(64, 64);
    EXPECT_EQ(ReadHeader(c.attributes, header), 0) << c.what;
    EXPECT_EQ(header.find("hidden"), header.end()) << c.what;
  }
  Imf::Header header(64, 64);
  ASSERT_EQ(ReadHeader(Attribute("channels", "chlist", channel + '\0') + Attribute("compression", "compression", "\3") +
                           Attribute("names", "stringvector", Word(2) + "ab" + Word(0)) +
                           Attribute("preview", "preview", Word(1) + Word(1) + "rgba") +
                           Attribute("note", "string", "free text") + Attribute("own", "ownType", "xyz") + hidden,
                       header),
            1);
  EXPECT_NE(header.channels().findChannel("R"), nullptr);
  EXPECT_EQ(header.compression(), Imf::ZIP_COMPRESSION);
  EXPECT_NE(header.find("hidden"), header.end());
  EXPECT_NE(header.find("own"), header.end());
}

}  // namespace
}  // namespace velum_test
