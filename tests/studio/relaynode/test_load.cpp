// Several threads sending on one connection at once: every message
// reaches the server whole (one send lock per message), its bytes intact.
#include <openssl/sha.h>

#include <thread>

#include "relay_fixture.h"

using pelorin::Connection;

TEST(RelayLoad, MessagesOfManyThreadsNeverInterleave) {
  rntest::UseTls();
  rntest::FarmServer server;
  unsigned short port = server.Start(R"([{"hello":"accept"},{"expect":4},{"send":{"type":5}}])");
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  constexpr int kThreads = 4, kEach = 12;
  constexpr unsigned kSize = 48 << 10;  // larger than a TLS record: each message is several writes
  std::vector<std::thread> senders;
  for (int i = 0; i < kThreads; ++i)
    senders.emplace_back([c, i] {
      pelorin::ServerSession *s = c->CreateSession(nullptr);
      std::vector<unsigned char> data(kSize);
      for (int k = 0; k < kEach; ++k) {
        // The data's first 32 bytes are the SHA-256 of the rest.
        for (unsigned b = SHA256_DIGEST_LENGTH; b < kSize; ++b) data[b] = static_cast<unsigned char>(b * 31 + k * 7 + i);
        SHA256(data.data() + SHA256_DIGEST_LENGTH, kSize - SHA256_DIGEST_LENGTH, data.data());
        EXPECT_EQ(s->SetSessionData(data.data(), kSize, const_cast<wchar_t *>(L"load")), 0u);
      }
      delete s;
    });
  for (auto &t : senders) t.join();
  delete c;
  std::vector<rntest::Frame_> f = server.Finish();
  int checked = 0;
  for (const rntest::Frame_ &m : f) {
    if (m.type != 0x40000003) continue;
    ASSERT_EQ(m.payload.size(), 4 + 5 * 4 + kSize);
    ASSERT_EQ(rntest::Hex(std::vector<uint8_t>(m.payload.begin(), m.payload.begin() + 24)),
              rntest::Hex(rntest::Utf32(U"\5load", true)));
    const unsigned char *d = m.payload.data() + 24;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(d + SHA256_DIGEST_LENGTH, kSize - SHA256_DIGEST_LENGTH, digest);
    ASSERT_EQ(std::memcmp(digest, d, SHA256_DIGEST_LENGTH), 0) << "message " << checked;
    ++checked;
  }
  EXPECT_EQ(checked, kThreads * kEach);
  EXPECT_EQ(f.back().type, 4u);  // the goodbye last
}
