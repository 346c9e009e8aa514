// Ids, text conversion, file loading and the results store, against
// QUuid, the C library's own conversions and SHA-256 digests.
#include <openssl/sha.h>

#include <QUuid>
#include <algorithm>
#include <clocale>
#include <random>

#include "relay_fixture.h"
#include "relaynode/results_store.h"

using pelorin::PelUID;

TEST(RelayIds, BracedFormOrderingAndQUuid) {
  wchar_t buf[39];
  PelUID().toWString(buf);
  EXPECT_EQ(std::wstring(buf), L"{00000000-0000-0000-0000-000000000000}");

  QUuid q = QUuid::createUuid();
  PelUID id;
  pelorin::AssignUID(id, q);
  id.toWString(buf);
  // Qt writes the same braced form, lower case.
  EXPECT_EQ(std::wstring(buf), q.toString().toStdWString());
  PelUID parsed(buf);  // the text constructor reads the braced form back
  EXPECT_TRUE(parsed == id);
  QUuid back;
  pelorin::AssignUID(back, parsed);
  EXPECT_EQ(back, q);
  wchar_t junk[] = L"{not-an-id}";
  EXPECT_TRUE(PelUID(junk) == PelUID());

  // operator< keeps its data1-only meaning; the library's maps use all 16 bytes.
  unsigned char d4[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  PelUID a(7, 1, 0, d4), b(7, 2, 0, d4);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(pelorin::PelUIDFullLess()(a, b));
}

TEST(RelayIds, TextConversionAndFileImages) {
  std::string old = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // Multibyte characters are whole (the fixed-size buffer cut them off).
  EXPECT_EQ(pelorin::WStringToString(L"gr\u00fc\u00dfe \u6e32\U0001F600"), "gr\xc3\xbc\xc3\x9f" "e \xe6\xb8\xb2\xf0\x9f\x98\x80");
  std::setlocale(LC_CTYPE, old.c_str());

  const std::string dir = rntest::Certs::Get().dir;
  std::ofstream(dir + "/empty.bin").close();
  std::ofstream(dir + "/five.bin") << "12345";
  char marker = 0;
  char *data = &marker;
  EXPECT_EQ(pelorin::LoadFileImage((dir + "/empty.bin").c_str(), &data), 0u);
  EXPECT_EQ(data, &marker);  // left as the caller set it
  EXPECT_EQ(pelorin::LoadFileImage((dir + "/missing.bin").c_str(), &data), 0u);
  EXPECT_EQ(data, &marker);
  std::wstring wide(dir.begin(), dir.end());
  ASSERT_EQ(pelorin::LoadFileImage((wide + L"/five.bin").c_str(), &data), 5u);
  EXPECT_EQ(std::string(data, 5), "12345");
  delete[] data;
  EXPECT_EQ(pelorin::LoadFileImage(static_cast<const char *>(nullptr), &data), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(pelorin::pel_get_codec(nullptr)[0], '\0');
}

// 1,000 tasks, 16 of them sharing data1 with another: each result comes
// back to its own task only, whatever order they were stored in.
TEST(RelayStore, ResultsBelongToTheirOwnTaskOnly) {
  std::mt19937 rng(227);
  std::vector<PelUID> ids;
  for (int i = 0; i < 1000; ++i) {
    PelUID id;
    pelorin::AssignUID(id, QUuid::createUuid());
    if (i % 62 == 61) id.data1 = ids[static_cast<std::size_t>(i - 1)].data1;  // forced collisions
    ids.push_back(id);
  }
  std::vector<std::size_t> order(ids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  pelorin::ResultsStore store;
  for (std::size_t i : order) {
    // Each result carries the SHA-256 of its task's 16 bytes.
    char *bytes = new char[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(&ids[i]), sizeof(PelUID), reinterpret_cast<unsigned char *>(bytes));
    EXPECT_EQ(store.AddResult(ids[i], bytes, SHA256_DIGEST_LENGTH, true), 0u);
  }
  for (const PelUID &id : ids) {
    unsigned char want[SHA256_DIGEST_LENGTH], got[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(&id), sizeof id, want);
    ASSERT_EQ(store.GetResultCount(id), 1u);
    ASSERT_EQ(store.GetResult(id, 0, reinterpret_cast<char *>(got), sizeof got), sizeof got);
    ASSERT_EQ(std::memcmp(want, got, sizeof got), 0);
  }
  // Capacity below the size delivers only the capacity; past the end nothing.
  char small[4];
  EXPECT_EQ(store.GetResult(ids[0], 0, small, 4), 4u);
  EXPECT_EQ(store.GetResultSize(ids[0], 1), 0u);
  store.DestroyResults(ids[61]);  // owned new[] data freed with delete[] (ASan checks the pair)
  EXPECT_EQ(store.GetResultCount(ids[61]), 0u);
  EXPECT_EQ(store.GetResultCount(ids[60]), 1u);  // its data1 twin keeps its result

  const std::string file = rntest::Certs::Get().dir + "/result.bin";
  std::ofstream(file) << "file result";
  std::wstring wfile(file.begin(), file.end());
  EXPECT_EQ(store.AddResult(ids[1], wfile.c_str(), false), 1u);
  EXPECT_EQ(store.GetResultSize(ids[1], 1), 11u);
  char back[16];
  EXPECT_EQ(store.GetResult(ids[1], 1, back, sizeof back), 11u);
  EXPECT_EQ(std::string(back, 11), "file result");
}
