// The connection against the Python server: the bytes of each message as
// the wire tables lay them out, the hello's replies, and TLS refusals.
#include <ace/Init_ACE.h>
#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Record.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "relay_fixture.h"

using pelorin::Connection;
using pelorin::PelUID;
using rntest::Frame;
using rntest::U32;
using rntest::Utf32;

namespace {

// The calling thread's log lines (where the library's lines of an
// application thread go).
struct ThreadLog : ACE_Log_Msg_Callback {
  std::vector<std::string> lines;
  ThreadLog() {
    ACE::init();
    ACE_Log_Msg *m = ACE_Log_Msg::instance();
    m->msg_callback(this);
    m->set_flags(ACE_Log_Msg::MSG_CALLBACK);
    m->clr_flags(ACE_Log_Msg::STDERR);
  }
  ~ThreadLog() override {
    ACE_Log_Msg *m = ACE_Log_Msg::instance();
    m->clr_flags(ACE_Log_Msg::MSG_CALLBACK);
    m->msg_callback(nullptr);
    m->set_flags(ACE_Log_Msg::STDERR);
    ACE::fini();
  }
  void log(ACE_Log_Record &r) override { lines.push_back(r.msg_data()); }
};

Connection *Open(unsigned short port, Connection::ConnectionError &err, const wchar_t *host = L"localhost") {
  return Connection::GetConnection(const_cast<wchar_t *>(host), port, &err, 5000);
}

// A bare connection and close: the server waiting on a client that
// refused before connecting finishes at once.
void Knock(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::close(fd);
}

const char *kAcceptThenClose = R"([{"hello":"accept"},{"expect":4},{"send":{"type":5}}])";

}  // namespace

TEST(RelayConnection, MessagesAreTheTablesBytesInsideTls) {
  rntest::UseTls();
  rntest::FarmServer server;
  unsigned short port = server.Start(kAcceptThenClose);
  ASSERT_NE(port, 0);
  Connection::ConnectionError err = Connection::NotAccepted;
  Connection *c = Open(port, err);
  ASSERT_EQ(err, Connection::Connected);
  ASSERT_TRUE(c->IsConnected());
  EXPECT_EQ(Connection::DefaultPortNumber(), 49172);

  pelorin::ServerSession *s = c->CreateSession(nullptr);
  const PelUID sid = s->GetUID();
  c->EnableAgent(const_cast<wchar_t *>(L"node1"));
  std::vector<uint8_t> data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(s->SetSessionData(data.data(), 100, const_cast<wchar_t *>(L"scene")), 0u);
  pelorin::ServerTask *t = s->CreateTask(const_cast<wchar_t *>(L"abc"));
  const PelUID tid = t->GetUID();
  EXPECT_TRUE(t->Execute());
  pelorin::ServerTask *bare = s->CreateTask(nullptr);
  EXPECT_EQ(bare->GetDescription(), nullptr);
  EXPECT_TRUE(c->SetMonitor(nullptr));
  s->SetMonitor(nullptr);
  const std::string empty = rntest::Certs::Get().dir + "/nothing.bin";
  std::ofstream(empty).close();
  std::wstring wempty(empty.begin(), empty.end());
  EXPECT_EQ(s->SetSessionData(const_cast<wchar_t *>(wempty.c_str()), const_cast<wchar_t *>(L"scene")), 0x20000012u);
  const PelUID bid = bare->GetUID();
  delete bare;
  delete t;
  delete s;
  delete c;  // returns at once; the goodbye follows from the deleter's thread
  std::vector<rntest::Frame_> f = server.Finish();
  ASSERT_EQ(f.size(), 10u) << server.error;

  std::vector<uint8_t> counted;
  U32(counted, 6);  // "scene" and its zero unit
  auto scene = Utf32(U"scene", true);
  counted.insert(counted.end(), scene.begin(), scene.end());
  counted.insert(counted.end(), data.begin(), data.end());
  PelUID z;
  const std::vector<std::vector<uint8_t>> want = {
      Frame(1, z, z, 0, {}),
      Frame(0x40000001, sid, z, 0, {}),                                // null description: no payload
      Frame(0x42000000, z, z, 0, Utf32(U"EnableAgent node1", true)),   // (17 + 1) x 4 = 72
      Frame(0x40000003, sid, z, 0, counted),                           // 4 + 6 x 4 + 100 = 128
      Frame(0x40000005, sid, tid, 0, Utf32(U"abc", false)),
      Frame(0x40000008, sid, tid, 0, Utf32(U"abc", false)),            // 12 bytes
      Frame(0x40000005, sid, bid, 0, {}),
      Frame(0x60000002, z, z, 0, {6, 0, 0, 0}),
      Frame(0x60000002, z, z, 0, {1, 0, 0, 0}),
      Frame(4, z, z, 0, {}),
  };
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rntest::Hex(f[i].raw), rntest::Hex(want[i])) << "frame " << i;
  EXPECT_EQ(f[2].length, 72u);
  EXPECT_EQ(f[3].length, 128u);
}

// The hello's reply: anything but a whole type-2 header refuses.
TEST(RelayConnection, HelloRepliesDecideAcceptance) {
  rntest::UseTls();
  ::setenv("RELAYNODE_HELLO_TIMEOUT_MS", "300", 1);
  struct Row {
    const char *hello;
    Connection::ConnectionError want;
    const char *line;
  } rows[] = {
      {"mismatch", Connection::NotAccepted, "Server is reporting version mis-match - connection aborted."},
      {"silence", Connection::NotAccepted, "Server is reporting version mis-match - connection aborted."},
      {"partial", Connection::NotAccepted, "before its reply to the hello was whole"},
  };
  for (const Row &r : rows) {
    ThreadLog log;
    rntest::FarmServer server;
    unsigned short port = server.Start(std::string(R"([{"hello":")") + r.hello + R"("}])");
    Connection::ConnectionError err = Connection::Connected;
    Connection *c = Open(port, err);
    EXPECT_EQ(c, nullptr) << r.hello;
    EXPECT_EQ(err, r.want) << r.hello;
    EXPECT_EQ(rntest::CountContaining(log.lines, r.line), 1u) << r.hello;
    EXPECT_EQ(rntest::Types(server.Finish()), std::vector<uint32_t>{1}) << r.hello;
  }
  ::unsetenv("RELAYNODE_HELLO_TIMEOUT_MS");

  // Nobody listening: error 1, and a null error pointer is not written.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  Connection::ConnectionError err = Connection::Connected;
  EXPECT_EQ(Open(ntohs(a.sin_port), err), nullptr);
  EXPECT_EQ(err, Connection::NoConnection);
  EXPECT_EQ(Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), ntohs(a.sin_port), nullptr, 1000), nullptr);
}

// Every peer that cannot be authenticated is refused before a frame is
// sent: error 1, one log line, nothing in the server's record.
TEST(RelayConnection, UnauthenticatedPeersAreRefused) {
  struct Row {
    const char *name, *serverCert, *clientCert, *clientKey;
    const wchar_t *host;
  } rows[] = {
      {"server of another CA", "stranger", "agent", "agent.key", L"localhost"},
      {"wrong host name", "ca", "agent", "agent.key", L"127.0.0.1"},
      {"expired server certificate", "expired", "agent", "agent.key", L"localhost"},
      {"agent without certificate", "ca", "", "agent.key", L"localhost"},
      {"key readable by others", "ca", "agent", "open.key", L"localhost"},
      {"plain server, TLS agent", "", "agent", "agent.key", L"localhost"},
  };
  ::setenv("RELAYNODE_HELLO_TIMEOUT_MS", "1000", 1);
  for (const Row &r : rows) {
    rntest::UseTls(r.clientCert, r.clientKey);
    ThreadLog log;
    rntest::FarmServer server;
    unsigned short port = server.Start(kAcceptThenClose, r.serverCert);
    Connection::ConnectionError err = Connection::Connected;
    EXPECT_EQ(Open(port, err, r.host), nullptr) << r.name;
    EXPECT_EQ(err, Connection::NoConnection) << r.name;
    EXPECT_EQ(log.lines.size(), 1u) << r.name;
    EXPECT_EQ(rntest::CountContaining(log.lines, "refused - "), 1u) << r.name;
    Knock(port);
    EXPECT_TRUE(server.Finish().empty()) << r.name;
  }
  ::unsetenv("RELAYNODE_HELLO_TIMEOUT_MS");

  // Plain TCP only when asked for, and then warned on every connection.
  ::setenv("RELAYNODE_PLAINTEXT", "1", 1);
  ThreadLog log;
  rntest::FarmServer server;
  unsigned short port = server.Start(kAcceptThenClose, "");
  Connection::ConnectionError err = Connection::NoConnection;
  Connection *c = Open(port, err);
  EXPECT_EQ(err, Connection::Connected);
  EXPECT_EQ(rntest::CountContaining(log.lines, "is plain TCP (RELAYNODE_PLAINTEXT=1)"), 1u);
  delete c;
  EXPECT_EQ(rntest::Types(server.Finish()), (std::vector<uint32_t>{1, 4}));
  ::unsetenv("RELAYNODE_PLAINTEXT");
}

extern char **environ;

namespace {

// tcpdump capturing the loopback traffic of one TCP port into a file,
// each packet as it comes (--immediate-mode, -U). The constructor returns
// once tcpdump listens; Stop sends a UDP datagram to a marker port and
// waits until tcpdump has printed it: every packet before it is written.
class Capture {
public:
  Capture(unsigned short port, const std::string &file) {
    int out[2];
    if (::pipe(out) != 0) return;
    marker_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(marker_, reinterpret_cast<sockaddr *>(&a), sizeof a);  // a port of our own: nobody else's datagrams
    socklen_t len = sizeof a;
    ::getsockname(marker_, reinterpret_cast<sockaddr *>(&a), &len);
    markerPort_ = ntohs(a.sin_port);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string filter = "tcp port " + std::to_string(port) + " or udp dst port " + std::to_string(markerPort_);
    const char *argv[] = {"tcpdump", "-i", "lo", "-n", "-l", "-U", "--immediate-mode", "--print",
                          "-w", file.c_str(), filter.c_str(), nullptr};
    if (posix_spawnp(&pid_, "tcpdump", &fa, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
    listening_ = Until("listening on");
  }
  bool Stop() {
    if (pid_ <= 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(markerPort_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(marker_, "end", 3, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    bool marked = listening_ && Until("." + std::to_string(markerPort_) + ": UDP");
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_) ::fclose(out_);
    out_ = nullptr;
    ::close(marker_);
    return marked;
  }
  ~Capture() { Stop(); }
  std::string said;

private:
  bool Until(const std::string &what) {
    char line[1024];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      said += line;
      if (std::strstr(line, what.c_str())) return true;
    }
    return false;
  }
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
  int marker_ = -1;
  unsigned short markerPort_ = 0;
  bool listening_ = false;
};

bool Contains(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

// tshark (an opt-in peer: VELUM_PEERS names "tshark"; tcpdump captures,
// which needs root or the capture right) reads a capture of the loopback
// traffic. In plain TCP the client's bytes it reassembles are
// exactly the frames the test server decoded, texts readable; inside TLS
// it sees a TLS 1.3 handshake and application-data records, and none of
// the texts the frames carry.
TEST(RelayConnection, OnTheWireAsTsharkReadsIt) {
  const char *peers = std::getenv("VELUM_PEERS");
  if (!peers || !std::strstr(peers, "tshark")) GTEST_SKIP() << "tshark is an opt-in peer: VELUM_PEERS=tshark";
  ASSERT_EQ(std::system("tshark -v > /dev/null 2>&1 && tcpdump --version > /dev/null 2>&1"), 0)
      << "VELUM_PEERS names tshark: it and tcpdump must be installed";
  const std::vector<uint8_t> description = Utf32(U"capture me", false), agent = Utf32(U"node-7", false);
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain TCP");
    if (tls) rntest::UseTls();
    else ::setenv("RELAYNODE_PLAINTEXT", "1", 1);
    rntest::FarmServer server;
    unsigned short port = server.Start(kAcceptThenClose, tls ? "ca" : "");
    const std::string file = rntest::Certs::Get().dir + "/wire" + std::to_string(tls) + ".pcapng";
    std::remove(file.c_str());
    Capture capture(port, file);
    Connection::ConnectionError err;
    Connection *c = Open(port, err);
    ASSERT_EQ(err, Connection::Connected);
    pelorin::ServerSession *s = c->CreateSession(const_cast<wchar_t *>(L"capture me"));
    c->EnableAgent(const_cast<wchar_t *>(L"node-7"));
    delete s;
    delete c;
    std::vector<rntest::Frame_> frames = server.Finish();
    ::unsetenv("RELAYNODE_PLAINTEXT");
    ASSERT_TRUE(capture.Stop()) << capture.said;
    // Each TCP segment's source port and payload, as tshark reads them.
    std::istringstream seg(rntest::Run("(tshark -r " + file + " -Y 'tcp.len > 0' -T fields -e tcp.srcport -e tcp.payload 2>/dev/null)"));
    std::vector<uint8_t> fromClient, fromServer;
    std::string line;
    while (std::getline(seg, line)) {
      std::size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      std::string hex = line.substr(tab + 1);
      hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
      std::vector<uint8_t> b = rntest::Unhex(hex);
      std::vector<uint8_t> &to = std::stoi(line.substr(0, tab)) == port ? fromServer : fromClient;
      to.insert(to.end(), b.begin(), b.end());
    }
    ASSERT_FALSE(fromClient.empty());
    if (!tls) {
      std::vector<uint8_t> decoded;
      for (const rntest::Frame_ &f : frames) decoded.insert(decoded.end(), f.raw.begin(), f.raw.end());
      EXPECT_EQ(rntest::Hex(fromClient), rntest::Hex(decoded));
      EXPECT_TRUE(Contains(fromClient, description));
      EXPECT_TRUE(Contains(fromClient, agent));
      continue;
    }
    EXPECT_FALSE(Contains(fromClient, description));
    EXPECT_FALSE(Contains(fromClient, agent));
    // Per segment: its source port, the plain record types (handshake 22,
    // change cipher spec 20), the types of encrypted records (23) and the
    // versions a hello names.
    std::istringstream rec(rntest::Run("(tshark -r " + file + " -Y tls -T fields -e tcp.srcport "
                                       "-e tls.record.content_type -e tls.record.opaque_type "
                                       "-e tls.handshake.extensions.supported_version 2>/dev/null)"));
    bool serverChose13 = false;
    int encrypted = 0;
    while (std::getline(rec, line)) {
      std::vector<std::string> col;
      std::istringstream cols(line);
      for (std::string c; std::getline(cols, c, '\t');) col.push_back(c);
      col.resize(4);
      std::istringstream plainTypes(col[1]), opaqueTypes(col[2]);
      if (std::stoi(col[0]) == port) {
        serverChose13 = serverChose13 || col[3] == "0x0304";  // the server hello's one version
        continue;
      }
      for (std::string t; std::getline(plainTypes, t, ',');) EXPECT_TRUE(t == "22" || t == "20") << line;
      for (std::string t; std::getline(opaqueTypes, t, ',');) {
        EXPECT_EQ(t, "23") << line;
        ++encrypted;
      }
    }
    EXPECT_TRUE(serverChose13);
    EXPECT_GE(encrypted, 4);  // hello, session, command, goodbye at least
  }
}
