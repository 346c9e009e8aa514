// The agent library's sends against OpenSSL's own SSL_write (TLS) and
// send (plain TCP) of the same bytes on loopback, in the same run: one
// message of 1, 16 and 64 MiB, timed until a server thread of this
// program has read all of it; and a result round trip (a result request
// answered by the server with a 1 KiB result reaching the session's
// monitor), whose median is printed. Certificates are made by the openssl
// command in a private temporary folder.
//
//   relay.tls x16MiB: library 0.71 GB/s, peer 0.73 GB/s, ratio 0.97 (target >= 0.8)
//   relay.tls round trip: median 0.043 ms (target < 1 ms)
//
// Then the load at full scale: 32 connections, 4 threads sending on each,
// every thread 20 sessions of 1 MiB with 50 tasks each (created and
// executed), against 32 connections of OpenSSL's own, one writer each,
// sending the same number of bytes (a TLS object takes one writer).
//
//   relay.tls load 32x4x20: library 4.09 GB/s, peer 5.74 GB/s, ratio 0.71 (2.52 GiB each)
//
// The ratio is the library's throughput over the peer's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relaynode/connection.h"
#include "relaynode/monitor.h"
#include "relaynode/session.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_dir;

void Sh(const std::string &cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void MakeCerts() {
  char t[] = "/tmp/relaybenchXXXXXX";
  g_dir = ::mkdtemp(t);
  std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes 2>/dev/null";
  Sh("cd " + g_dir + " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 1 -subj /CN=ca >/dev/null");
  for (std::string n : {"server", "agent"})
    Sh("cd " + g_dir + " && openssl req" + ec + " -keyout " + n + ".key -out " + n + ".csr -subj /CN=" + n +
       " >/dev/null && printf 'subjectAltName=DNS:localhost\\n' > " + n + ".ext && openssl x509 -req -in " + n +
       ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile " + n + ".ext -out " + n + ".pem 2>/dev/null");
  Sh("chmod 600 " + g_dir + "/*.key");
}

// One connection's server: answers the hello, counts session-data bytes,
// answers result requests, closes on the goodbye.
class Server {
public:
  explicit Server(bool tls) : tls_(tls) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    thread_.join();
    ::close(fd_);
  }
  // Waits until `bytes` more payload bytes have arrived.
  void WaitFor(uint64_t bytes) {
    std::unique_lock<std::mutex> g(m_);
    uint64_t target = seen_ + bytes;
    got_.wait(g, [&] { return received_ >= target; });
    seen_ = target;
  }
  // Every byte read so far, frames' headers too (raw: every byte).
  uint64_t Total() {
    std::lock_guard<std::mutex> g(m_);
    return total_;
  }
  void WaitForTotal(uint64_t bytes) {
    std::unique_lock<std::mutex> g(m_);
    got_.wait(g, [&] { return total_ >= bytes; });
  }
  unsigned short port = 0;
  bool raw = false;  // the peer's connection: no frames, bytes only

private:
  bool Read(void *p, std::size_t n) {
    char *c = static_cast<char *>(p);
    while (n) {
      int r = ssl_ ? SSL_read(ssl_, c, static_cast<int>(std::min<std::size_t>(n, 1 << 30)))
                   : static_cast<int>(::recv(conn_, c, n, 0));
      if (r <= 0) return false;
      c += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  void Write(const void *p, std::size_t n) {
    if (ssl_) SSL_write(ssl_, p, static_cast<int>(n));
    else ::send(conn_, p, n, MSG_NOSIGNAL);
  }
  void Count(uint64_t n, uint64_t all) {
    std::lock_guard<std::mutex> g(m_);
    received_ += n;
    total_ += all;
    got_.notify_all();
  }
  void Serve() {
    conn_ = ::accept(fd_, nullptr, nullptr);
    int one = 1;
    ::setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL_CTX *ctx = nullptr;
    if (tls_) {
      ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
      SSL_CTX_use_certificate_chain_file(ctx, (g_dir + "/server.pem").c_str());
      SSL_CTX_use_PrivateKey_file(ctx, (g_dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_load_verify_locations(ctx, (g_dir + "/ca.pem").c_str(), nullptr);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, conn_);
      if (SSL_accept(ssl_) != 1) ERR_print_errors_fp(stderr);
    }
    std::vector<char> buf(1 << 20);
    if (raw) {
      for (;;) {
        int r = ssl_ ? SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()))
                     : static_cast<int>(::recv(conn_, buf.data(), buf.size(), 0));
        if (r <= 0) break;
        Count(static_cast<uint64_t>(r), static_cast<uint64_t>(r));
      }
    } else {
      unsigned char h[48];
      while (Read(h, 48)) {
        uint32_t type, length;
        std::memcpy(&type, h + 4, 4);  // little-endian host, as the frames are
        std::memcpy(&length, h + 8, 4);
        uint64_t left = length;
        while (left) {
          std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(left, buf.size()));
          if (!Read(buf.data(), k)) break;
          left -= k;
        }
        Count(0, 48 + uint64_t(length));
        if (type == 1) {
          unsigned char reply[48] = {1, 0, 4, 1, 2};
          Write(reply, 48);
        } else if (type == 0x40000003) {
          Count(length, 0);
        } else if (type == 0x40000009) {  // a result of 1 KiB for the session's monitor
          unsigned char reply[48 + 1024] = {};
          std::memcpy(reply, h, 48);
          uint32_t t = 0x50000004, n = 1024;
          std::memcpy(reply + 4, &t, 4);
          std::memcpy(reply + 8, &n, 4);
          Write(reply, sizeof reply);
        } else if (type == 4) {
          unsigned char reply[48] = {1, 0, 4, 1, 5};
          Write(reply, 48);
          break;
        }
      }
    }
    if (ssl_) SSL_free(ssl_);
    if (ctx) SSL_CTX_free(ctx);
    ::close(conn_);
  }
  bool tls_;
  int fd_ = -1, conn_ = -1;
  SSL *ssl_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable got_;
  uint64_t received_ = 0, seen_ = 0, total_ = 0;
};

// The peer: a connection of OpenSSL's (or the socket's) own, same bytes.
struct Peer {
  int fd = -1;
  SSL_CTX *ctx = nullptr;
  SSL *ssl = nullptr;
  Peer(unsigned short port, bool tls) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (!tls) return;
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_load_verify_locations(ctx, (g_dir + "/ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_use_certificate_chain_file(ctx, (g_dir + "/agent.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, (g_dir + "/agent.key").c_str(), SSL_FILETYPE_PEM);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "localhost");
    SSL_connect(ssl);
  }
  void Send(const std::vector<unsigned char> &b) {
    std::size_t done = 0;
    while (done < b.size()) {
      int r = ssl ? SSL_write(ssl, b.data() + done, static_cast<int>(b.size() - done))
                  : static_cast<int>(::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL));
      if (r <= 0) return;
      done += static_cast<std::size_t>(r);
    }
  }
  ~Peer() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    ::close(fd);
  }
};

struct RoundTrip : pelorin::Monitor {
  std::mutex m;
  std::condition_variable cv;
  int results = 0;
  void TaskResult(pelorin::ServerSession &, pelorin::ServerTask &, unsigned, void *, unsigned) override {
    std::lock_guard<std::mutex> g(m);
    ++results;
    cv.notify_all();
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Run(bool tls) {
  const char *mode = tls ? "tls" : "plain";
  if (tls) {
    ::setenv("RELAYNODE_CA", (g_dir + "/ca.pem").c_str(), 1);
    ::setenv("RELAYNODE_CERT", (g_dir + "/agent.pem").c_str(), 1);
    ::setenv("RELAYNODE_KEY", (g_dir + "/agent.key").c_str(), 1);
    ::unsetenv("RELAYNODE_PLAINTEXT");
  } else {
    ::setenv("RELAYNODE_PLAINTEXT", "1", 1);
  }
  Server lib(tls), peerServer(tls);
  peerServer.raw = true;
  pelorin::Connection::ConnectionError err;
  pelorin::Connection *c =
      pelorin::Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), lib.port, &err, 5000);
  if (!c) {
    std::fprintf(stderr, "relay.%s: no connection (%d)\n", mode, static_cast<int>(err));
    std::exit(1);
  }
  Peer peer(peerServer.port, tls);
  pelorin::ServerSession *s = c->CreateSession(nullptr);
  for (unsigned mib : {1u, 16u, 64u}) {
    std::vector<unsigned char> data(std::size_t(mib) << 20, 0x5A);
    std::vector<double> ours, theirs;
    for (int round = 0; round < (mib == 64 ? 3 : 7); ++round) {
      auto a = Clock::now();
      s->SetSessionData(data.data(), static_cast<unsigned>(data.size()), const_cast<wchar_t *>(L"bench"));
      lib.WaitFor(data.size() + 4 + 6 * 4);
      ours.push_back(std::chrono::duration<double>(Clock::now() - a).count());
      a = Clock::now();
      peer.Send(data);
      peerServer.WaitFor(data.size());
      theirs.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    double o = data.size() / Median(ours) / 1e9, p = data.size() / Median(theirs) / 1e9;
    std::printf("relay.%s x%uMiB: library %.2f GB/s, peer %.2f GB/s, ratio %.2f (target >= 0.8)\n", mode, mib, o, p,
                o / p);
  }
  RoundTrip monitor;
  s->SetMonitor(&monitor);
  pelorin::ServerTask *t = s->CreateTask(nullptr);
  std::vector<double> trips;
  for (int i = 0; i < 200; ++i) {
    auto a = Clock::now();
    t->RequestResult(0);
    std::unique_lock<std::mutex> g(monitor.m);
    monitor.cv.wait(g, [&] { return monitor.results > i; });
    trips.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::printf("relay.%s round trip: median %.3f ms (target < 1 ms)\n", mode, Median(trips) * 1e3);
  s->SetMonitor(nullptr);
  delete t;
  delete s;
  delete c;
}

// The load at full scale (TLS): the library's connections, then the
// peer's carrying as many bytes each.
void Load() {
  constexpr int kConnections = 32, kThreads = 4, kSessions = 20, kTasks = 50;
  ::setenv("RELAYNODE_CA", (g_dir + "/ca.pem").c_str(), 1);
  ::setenv("RELAYNODE_CERT", (g_dir + "/agent.pem").c_str(), 1);
  ::setenv("RELAYNODE_KEY", (g_dir + "/agent.key").c_str(), 1);
  ::unsetenv("RELAYNODE_PLAINTEXT");
  std::vector<std::unique_ptr<Server>> ours, theirs;
  for (int i = 0; i < kConnections; ++i) {
    ours.push_back(std::make_unique<Server>(true));
    theirs.push_back(std::make_unique<Server>(true));
    theirs.back()->raw = true;
  }
  std::vector<pelorin::Connection *> conns;
  for (auto &s : ours) {
    pelorin::Connection::ConnectionError err;
    conns.push_back(pelorin::Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), s->port, &err, 5000));
    if (!conns.back()) {
      std::fprintf(stderr, "relay.load: no connection (%d)\n", static_cast<int>(err));
      std::exit(1);
    }
  }
  const std::vector<unsigned char> data(1u << 20, 0x3C);
  std::vector<uint64_t> before;
  for (auto &s : ours) before.push_back(s->Total());
  auto a = Clock::now();
  std::vector<std::thread> threads;
  for (pelorin::Connection *c : conns)
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([c, &data] {
        for (int k = 0; k < kSessions; ++k) {
          pelorin::ServerSession *s = c->CreateSession(const_cast<wchar_t *>(L"load"));
          s->SetSessionData(const_cast<unsigned char *>(data.data()), static_cast<unsigned>(data.size()),
                            const_cast<wchar_t *>(L"scene"));
          for (int j = 0; j < kTasks; ++j) {
            pelorin::ServerTask *task = s->CreateTask(const_cast<wchar_t *>(L"frame"));
            task->Execute();
            delete task;
          }
          s->DestroySession();
          delete s;
        }
      });
  // Each connection's bytes, from the frames' sizes: a session's creation
  // (4 characters), its data (6 units of type text), a task's creation and
  // execution (5 characters each) and the session's end.
  const uint64_t perSession = (48 + 16) + (48 + 4 + 24 + data.size()) + kTasks * 2 * (48 + 20) + 48;
  const uint64_t each = perSession * kThreads * kSessions;
  for (auto &t : threads) t.join();
  for (std::size_t i = 0; i < ours.size(); ++i) ours[i]->WaitForTotal(before[i] + each);
  const std::vector<uint64_t> bytes(ours.size(), each);
  const uint64_t all = each * ours.size();
  double library = std::chrono::duration<double>(Clock::now() - a).count();
  std::vector<std::unique_ptr<Peer>> peers;
  for (auto &s : theirs) peers.push_back(std::make_unique<Peer>(s->port, true));
  a = Clock::now();
  threads.clear();
  for (std::size_t i = 0; i < peers.size(); ++i)
    threads.emplace_back([&, i] {
      std::vector<unsigned char> chunk(data.size() + 4096, 0x3C);
      uint64_t left = bytes[i];
      while (left) {
        std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(left, chunk.size()));
        peers[i]->Send(std::vector<unsigned char>(chunk.begin(), chunk.begin() + static_cast<long>(k)));
        left -= k;
      }
      theirs[i]->WaitForTotal(bytes[i]);
    });
  for (auto &t : threads) t.join();
  double peer = std::chrono::duration<double>(Clock::now() - a).count();
  std::printf("relay.tls load %dx%dx%d: library %.2f GB/s, peer %.2f GB/s, ratio %.2f (%.2f GiB each)\n",
              kConnections, kThreads, kSessions, all / library / 1e9, all / peer / 1e9, peer / library,
              all / double(1u << 30));
  for (pelorin::Connection *c : conns) delete c;
  peers.clear();
}

}  // namespace

int main() {
  MakeCerts();
  Run(true);
  Run(false);
  Load();
  Sh("rm -rf " + g_dir);
  return 0;
}
