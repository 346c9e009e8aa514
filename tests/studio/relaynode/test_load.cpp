// Load on the library: several threads sending on one connection, many
// connections at once, a flood of commands, a server that goes away in
// the middle of a large result and one that reads slowly.
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "diagnostic_sink.h"
#include "relay_fixture.h"
#include "support/sanitizers.h"

using pelorin::Connection;

// Several threads sending on one connection at once: every message
// reaches the server whole (one send lock per message), its bytes intact.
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

namespace {

using pelorin::PelUID;

std::string Narrow(const std::wstring &w) { return std::string(w.begin(), w.end()); }

std::size_t CountSaid(const std::vector<rntest::Diagnostic> &said, const std::wstring &what, int code) {
  std::size_t n = 0;
  for (const auto &d : said) n += d.code == code && d.text.find(what) != std::wstring::npos;
  return n;
}

// Bytes whose first 32 are the SHA-256 of the rest (the test server
// checks them on the wire).
void Digested(unsigned char *d, std::size_t n, unsigned seed) {
  for (std::size_t i = SHA256_DIGEST_LENGTH; i < n; i += 8) {
    uint64_t w = (i + seed) * 0x9E3779B97F4A7C15ull;
    std::memcpy(d + i, &w, std::min<std::size_t>(8, n - i));
  }
  SHA256(d + SHA256_DIGEST_LENGTH, n - SHA256_DIGEST_LENGTH, d);
}

using rntest::Watch;

struct QuietAgent : pelorin::Agent {
  const wchar_t *GetAgentName() override { return L"load"; }
  int SetSessionData(const PelUID &, const void *, unsigned, const wchar_t *) override { return 0; }
  int SetResourceData(const PelUID &, const wchar_t *, const void *, unsigned) override { return 0; }
};

std::string Send(uint32_t type, const PelUID &first, const PelUID &second, const std::string &rest = "") {
  return R"({"send":{"type":)" + std::to_string(type) + R"(,"first":")" + rntest::IdHex(first) +
         R"(","second":")" + rntest::IdHex(second) + "\"" + rest + "}},";
}

}  // namespace

// 10^5 commands while the agent is busy: the reader stops at the queue's
// mark (TCP holds the rest back), so the queue's bytes, each command
// charged at least its block, never pass the mark by more than one
// command; every command still reaches the agent, in order.
TEST(RelayLoad, AFloodOfCommandsStopsAtTheQueuesMark) {
  rntest::UseTls();
  const PelUID S = rntest::TestId(0x91), T = rntest::TestId(0x92);
  constexpr unsigned kCommands = 100000;
  struct Flooded : QuietAgent {
    std::vector<unsigned> order;
    bool sawFull = false;
    int SetSessionData(const PelUID &, const void *d, unsigned n, const wchar_t *type) override {
      if (n == 4 && std::wstring(type) == L"n") order.push_back(Le32(static_cast<const unsigned char *>(d)));
      return 0;
    }
    int ExecuteTask(const PelUID &, const void *, unsigned, const wchar_t *) override {
      sawFull = rntest::WaitForDiagnostic(L"Agent command queue full");  // busy until the reader has stopped
      return 0;
    }
    static unsigned Le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24; }
  } agent;
  rntest::FarmServer server;
  unsigned short port = server.Start(R"([{"hello":"accept"},{"expect":6},)" +
                                     Send(0x20000004, S, T, R"(,"counted":["hold",""])") +
                                     R"({"flood":{"first":")" + rntest::IdHex(S) + R"(","count":)" +
                                     std::to_string(kCommands) + R"(}},{"send":{"type":536870914}},)"
                                     R"({"expect":4},{"send":{"type":5}}])");
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  rntest::TakeDiagnostics();
  EXPECT_EQ(c->RunAgent(agent, nullptr), 0);
  std::vector<rntest::Diagnostic> said = rntest::TakeDiagnostics();
  delete c;
  server.Finish();
  EXPECT_TRUE(agent.sawFull);
  ASSERT_EQ(agent.order.size(), kCommands);
  for (unsigned i = 0; i < kCommands; ++i) ASSERT_EQ(agent.order[i], i);
  EXPECT_EQ(CountSaid(said, L"Agent command queue full", 1), 1u);  // once a run
  std::smatch m;
  std::string peak;
  for (const auto &d : said)
    if (d.text.find(L"Agent command queue peak") != std::wstring::npos) peak = Narrow(d.text);
  ASSERT_TRUE(std::regex_search(peak, m, std::regex(R"(peak: ([0-9]+) commands, ([0-9]+) bytes \(limit ([0-9]+) bytes\))")))
      << peak;
  unsigned long count = std::stoul(m[1]), bytes = std::stoul(m[2]), limit = std::stoul(m[3]);
  EXPECT_GE(bytes, limit);         // the flood reached the mark
  EXPECT_LE(bytes, limit + 1024);  // and went one command past it at most
  EXPECT_LT(count, kCommands / 2);
}

// Many connections at once, four threads sending on each: sessions with
// their data and tasks with theirs. The server (one thread a connection)
// parses every frame and checks each data's own SHA-256; every message
// is on the connection that sent it, after the session or task it names.
TEST(RelayLoad, ManyConnectionsManyThreads) {
  rntest::UseTls();
  // Fewer connections under the thread sanitizer, every one still at once.
  constexpr int kConnections = VELUM_TEST_TSAN ? 4 : 8, kThreads = 4, kSessions = 2, kTasks = 5;
  constexpr unsigned kSessionBytes = (64 << 10) + 1, kTaskBytes = 100;  // odd: records end mid-message
  rntest::FarmServer server;
  unsigned short port = server.Start(R"([{"hello":"accept"},{"expect":4},{"send":{"type":5}}])", "ca", "",
                                     "conns=" + std::to_string(kConnections));
  std::vector<std::thread> connections;
  for (int ci = 0; ci < kConnections; ++ci)
    connections.emplace_back([&, ci] {
      Connection::ConnectionError err;
      Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
      ASSERT_EQ(err, Connection::Connected);
      std::vector<std::thread> senders;
      for (int ti = 0; ti < kThreads; ++ti)
        senders.emplace_back([&, c, ti] {
          std::vector<unsigned char> data(kSessionBytes), task(kTaskBytes);
          for (int si = 0; si < kSessions; ++si) {
            pelorin::ServerSession *s = c->CreateSession(const_cast<wchar_t *>(L"load"));
            Digested(data.data(), data.size(), static_cast<unsigned>((ci * 16 + ti) * 16 + si));
            EXPECT_EQ(s->SetSessionData(data.data(), kSessionBytes, const_cast<wchar_t *>(L"scene")), 0u);
            for (int k = 0; k < kTasks; ++k) {
              pelorin::ServerTask *t = s->CreateTask(const_cast<wchar_t *>(L"frame"));
              Digested(task.data(), task.size(), static_cast<unsigned>(k + 1000 * si + 7));
              EXPECT_EQ(t->SetTaskData(task.data(), kTaskBytes, const_cast<wchar_t *>(L"t")), 0u);
              EXPECT_TRUE(t->Execute());
              delete t;
            }
            s->DestroySession();
            delete s;
          }
        });
      for (auto &t : senders) t.join();
      delete c;
    });
  for (auto &t : connections) t.join();
  std::vector<rntest::Frame_> frames = server.Finish();
  EXPECT_EQ(server.error, "");
  std::map<uint32_t, int> count;
  std::map<uint32_t, std::set<std::string>> sessions;                  // by connection
  std::map<uint32_t, std::map<std::string, std::string>> tasks;        // task -> its session
  for (const rntest::Frame_ &f : frames) {
    ++count[f.type];
    switch (f.type) {
      case 0x40000001: sessions[f.conn].insert(f.first); break;
      case 0x40000003:
        EXPECT_EQ(f.shaOk, 1);
        EXPECT_EQ(f.length, 4 + 6 * 4 + kSessionBytes);
        EXPECT_TRUE(sessions[f.conn].count(f.first)) << "data before its session, or on another connection";
        break;
      case 0x40000005:
        EXPECT_TRUE(sessions[f.conn].count(f.first));
        tasks[f.conn][f.second] = f.first;
        break;
      case 0x40000007:
      case 0x40000008:
        if (f.type == 0x40000007) {
          EXPECT_EQ(f.shaOk, 1);
        }
        EXPECT_EQ(tasks[f.conn].count(f.second), 1u);
        EXPECT_EQ(tasks[f.conn][f.second], f.first);
        break;
      default: break;
    }
  }
  const int perConnection = kThreads * kSessions;
  EXPECT_EQ(count[1], kConnections);
  EXPECT_EQ(count[0x40000001], kConnections * perConnection);
  EXPECT_EQ(count[0x40000003], kConnections * perConnection);
  EXPECT_EQ(count[0x40000002], kConnections * perConnection);
  EXPECT_EQ(count[0x40000005], kConnections * perConnection * kTasks);
  EXPECT_EQ(count[0x40000007], kConnections * perConnection * kTasks);
  EXPECT_EQ(count[0x40000008], kConnections * perConnection * kTasks);
  EXPECT_EQ(count[4], kConnections);
  EXPECT_EQ(sessions.size(), static_cast<std::size_t>(kConnections));
}

// The server goes away 8 MiB into a 64 MiB result: the send fails with
// its line, the reader's end tells the server monitor and releases the
// resource request that waited (2); the agent's next report connects
// again, and the new connection's request for the result is answered
// from the agent's store, whole.
TEST(RelayLoad, ServerGoneMidwayThroughA64MiBResult) {
  rntest::UseTls();
  const PelUID S = rntest::TestId(0xA7), T = rntest::TestId(0xA8);
  constexpr unsigned kBytes = 64u << 20;
  Watch watch;
  struct Big : QuietAgent {
    Watch *watch = nullptr;
    PelUID session;
    std::string dir;
    int resource = -1;
    int ExecuteTask(const PelUID &task, const void *, unsigned, const wchar_t *) override {
      std::wstring path(dir.begin(), dir.end());
      path += L"/gone.bin";
      std::thread asking([&] {
        resource = RequestResource(session, const_cast<wchar_t *>(L"tex"), const_cast<wchar_t *>(path.c_str()));
      });
      watch->WaitMessage("asked");  // the request is on the wire first
      char *data = new char[kBytes];
      Digested(reinterpret_cast<unsigned char *>(data), kBytes, 64);
      NotifyResultAvailable(session, task, 0, data, kBytes, 1);
      watch->WaitClosed();
      asking.join();
      NotifyTaskFinished(session, task);  // connects again
      return 0;
    }
  } agent;
  agent.watch = &watch;
  agent.session = S;
  agent.dir = rntest::Certs::Get().dir;
  rntest::FarmServer server;
  unsigned short port = server.Start(
      R"([{"hello":"accept"},{"expect":1610612737},{"expect":6},)" + Send(0x20000004, S, T, R"(,"counted":["big",""])") +
          R"({"expect":268435464},{"send":{"type":1342177288,"text":"asked","z":true}},)"
          R"({"cut":{"type":268435463,"after":8388608}}])",
      "ca",
      R"([{"hello":"accept"},{"expect":268435461},{"expect":268435457},)" + Send(0x20000005, S, T, R"(,"arg":0)") +
          R"({"expect":268435463},{"send":{"type":536870914}},{"expect":4},{"send":{"type":5}}])");
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  c->SetMonitor(&watch);
  rntest::TakeDiagnostics();
  EXPECT_EQ(c->RunAgent(agent, nullptr), 0);
  std::vector<rntest::Diagnostic> said = rntest::TakeDiagnostics();
  c->SetMonitor(nullptr);
  delete c;
  std::vector<rntest::Frame_> f = server.Finish();
  EXPECT_EQ(agent.resource, 2);
  EXPECT_GE(watch.Closings(), 1);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (const auto &m : f) seen.push_back({m.conn, m.type});
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0, 1}, {0, 0x60000001}, {0, 6}, {0, 0x10000002}, {0, 0x10000008},
      {1, 1}, {1, 0x10000005}, {1, 0x10000001}, {1, 0x10000007}, {1, 0x60000002}, {1, 4}};
  ASSERT_EQ(seen, want);
  EXPECT_EQ(f[6].arg, 1u);  // one result held
  EXPECT_EQ(f[8].length, kBytes);
  EXPECT_EQ(f[8].second, rntest::IdHex(T));
  EXPECT_EQ(f[8].shaOk, 1);
  EXPECT_EQ(CountSaid(said, L"ServerConnection::send_packet data failed", 2), 1u);
  EXPECT_EQ(CountSaid(said, L"Connection to HubServer lost - attempting to reconnect", 2), 1u);
}

// A server that reads a byte a millisecond, then stops reading altogether
// in the middle of the agent's result, larger than the sockets can hold
// (the most the kernel lets a send buffer grow, and 4 MiB more), so the
// agent's send is held up; the server's message "stalled" must reach the
// monitor while the send still waits (the reader is never held up by a
// send waiting for the socket), and only then does the server read on.
// The result arrives whole. Over TLS and over plain TCP.
TEST(RelayLoad, SlowAndStalledReader) {
  const PelUID S = rntest::TestId(0xB7), T = rntest::TestId(0xB8);
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0, initial = 0, most = 4u << 20;
  wmem >> least >> initial >> most;
  const unsigned bytes = static_cast<unsigned>(most + (4u << 20));
  const std::string gate = rntest::Certs::Get().dir + "/gate";
  for (const char *mode : {"ca", ""}) {
    SCOPED_TRACE(*mode ? "TLS" : "plain TCP");
    if (*mode) rntest::UseTls();
    else ::setenv("RELAYNODE_PLAINTEXT", "1", 1);
    std::remove(gate.c_str());
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    struct Gate : Watch {
      std::string path;
      std::atomic<bool> sending{false};
      int stalledWhileSending = -1;
      void ServerMessage(const wchar_t *t) override {
        if (std::wstring(t) == L"stalled") {
          stalledWhileSending = sending;
          // The server waits on the other end (unless it gave up waiting).
          int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
          EXPECT_GE(fd, 0) << "the server stopped waiting for the message";
          if (fd >= 0) {
            EXPECT_EQ(::write(fd, "g", 1), 1);
            ::close(fd);
          }
        }
        Watch::ServerMessage(t);
      }
    } watch;
    watch.path = gate;
    struct Sending : QuietAgent {
      Gate *watch = nullptr;
      PelUID session;
      unsigned bytes = 0;
      int ExecuteTask(const PelUID &task, const void *, unsigned, const wchar_t *) override {
        char *data = new char[bytes];
        Digested(reinterpret_cast<unsigned char *>(data), bytes, 9);
        watch->sending = true;
        NotifyResultAvailable(session, task, 0, data, bytes, 1);
        watch->sending = false;
        return 0;
      }
    } agent;
    agent.watch = &watch;
    agent.session = S;
    agent.bytes = bytes;
    rntest::FarmServer server;
    unsigned short port = server.Start(
        R"([{"hello":"accept"},{"expect":1610612737},{"expect":6},)" + Send(0x20000004, S, T, R"(,"counted":["r",""])") +
            R"({"slow":{"type":268435463,"chunk":1,"pause_ms":1,"until":200,"gate":")" + gate + R"("}},)"
            R"({"expect":268435457},{"send":{"type":536870914}},{"expect":4},{"send":{"type":5}}])",
        mode, "", "rcvbuf=4096");
    Connection::ConnectionError err;
    Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
    ASSERT_EQ(err, Connection::Connected);
    c->SetMonitor(&watch);
    EXPECT_EQ(c->RunAgent(agent, nullptr), 0);
    c->SetMonitor(nullptr);
    delete c;
    std::vector<rntest::Frame_> f = server.Finish();
    ::unsetenv("RELAYNODE_PLAINTEXT");
    std::remove(gate.c_str());
    EXPECT_EQ(watch.stalledWhileSending, 1);
    ASSERT_EQ(rntest::Types(f), (std::vector<uint32_t>{1, 0x60000001, 6, 0x10000002, 0x10000007, 0x10000001,
                                                       0x60000002, 4}));
    EXPECT_EQ(f[4].length, bytes);
    EXPECT_EQ(f[4].shaOk, 1);
  }
}
