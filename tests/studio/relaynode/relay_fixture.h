// The agent library's test fixture: certificates made by the openssl
// command in a private temporary folder, the Python farm server (started
// per test, scripted, recording every frame the library sends), frames
// built here byte by byte from the wire tables, and a recording agent.
#ifndef PEL_RELAY_FIXTURE_H
#define PEL_RELAY_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "relaynode/agent.h"
#include "relaynode/connection.h"
#include "relaynode/monitor.h"
#include "relaynode/session.h"

namespace rntest {

inline std::string Hex(const std::vector<uint8_t> &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline std::vector<uint8_t> Unhex(const std::string &s) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Little-endian bytes, written out here from the header table.
inline void U32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline std::vector<uint8_t> IdBytes(const pelorin::PelUID &id) {
  std::vector<uint8_t> b;
  U32(b, id.data1);
  b.push_back(id.data2 & 0xFF);
  b.push_back(id.data2 >> 8);
  b.push_back(id.data3 & 0xFF);
  b.push_back(id.data3 >> 8);
  b.insert(b.end(), id.data4, id.data4 + 8);
  return b;
}
// An id whose data1 (and last byte) is `d1`, the rest fixed.
inline pelorin::PelUID TestId(unsigned d1) {
  unsigned char d4[8] = {9, 8, 7, 6, 5, 4, 3, static_cast<unsigned char>(d1)};
  return pelorin::PelUID(d1, 0xABCD, 0x0102, d4);
}
inline std::string IdHex(const pelorin::PelUID &id) { return Hex(IdBytes(id)); }
inline std::vector<uint8_t> Frame(uint32_t type, const pelorin::PelUID &a, const pelorin::PelUID &b, uint32_t arg,
                                  const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> f;
  U32(f, 0x01040001);
  U32(f, type);
  U32(f, static_cast<uint32_t>(payload.size()));
  auto ia = IdBytes(a), ib = IdBytes(b);
  f.insert(f.end(), ia.begin(), ia.end());
  f.insert(f.end(), ib.begin(), ib.end());
  U32(f, arg);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}
inline std::vector<uint8_t> Utf32(const std::u32string &t, bool zero) {
  std::vector<uint8_t> b;
  for (char32_t c : t) U32(b, c);
  if (zero) U32(b, 0);
  return b;
}

inline std::string Run(const std::string &cmd) {
  std::string out;
  FILE *p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = p ? ::pclose(p) : -1;
  if (rc != 0) ADD_FAILURE() << cmd << " failed:\n" << out;
  return out;
}

// Certificates of one test run: a CA, the server's (localhost only), the
// agent's, a server certificate of another CA and an expired one.
struct Certs {
  std::string dir;
  std::string Path(const std::string &n) const { return dir + "/" + n; }
  static const Certs &Get() {
    static Certs c = Make();
    return c;
  }
  static Certs Make() {
    Certs c;
    // The program's folder: the certificates outlive each test's own.
    const char *tmp = std::getenv("VELUM_TEST_PROGRAM_TMPDIR");
    if (!tmp || !*tmp) tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/relaycertsXXXXXX";
    std::vector<char> t(tmpl.begin(), tmpl.end());
    t.push_back(0);
    c.dir = ::mkdtemp(t.data());  // 0700: the keys inside are this run's only
    std::string d = c.dir;
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    ec += " 2>/dev/null";
    auto ca = [&](const std::string &n) {
      Run("cd " + d + " && openssl req -x509" + ec + " -keyout " + n + ".key -out " + n + ".pem -days 2 -subj /CN=" + n);
    };
    auto leaf = [&](const std::string &n, const std::string &signer, const std::string &san) {
      Run("cd " + d + " && openssl req" + ec + " -keyout " + n + ".key -out " + n + ".csr -subj /CN=" + n +
          " && printf 'subjectAltName=" + san + "\\n' > " + n + ".ext && openssl x509 -req -in " + n + ".csr -CA " +
          signer + ".pem -CAkey " + signer + ".key -CAcreateserial -days 2 -extfile " + n + ".ext -out " + n + ".pem");
    };
    ca("ca");
    ca("otherca");
    leaf("server", "ca", "DNS:localhost");
    leaf("agent", "ca", "DNS:agent");
    leaf("stranger", "otherca", "DNS:localhost");
    // Expired: signed with the CA through `openssl ca`, valid in 2001 only.
    Run("cd " + d + " && mkdir -p db && : > db/index && printf '1000\\n' > db/serial && printf '"
        "[ca]\\ndefault_ca=d\\n[d]\\ndatabase=db/index\\nserial=db/serial\\nnew_certs_dir=db\\ndefault_md=sha256\\n"
        "policy=p\\ncopy_extensions=copy\\n[p]\\ncommonName=supplied\\n' > ca.cnf && openssl req" + ec +
        " -keyout expired.key -out expired.csr -subj /CN=localhost -addext subjectAltName=DNS:localhost && "
        "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -startdate 20010101000000Z "
        "-enddate 20010102000000Z -in expired.csr -out expired.pem -notext");
    Run("cd " + d + " && chmod 600 *.key && cp agent.key open.key && chmod 644 open.key");
    return c;
  }
};

struct Frame_ {
  uint32_t type = 0, length = 0, arg = 0, magic = 0, conn = 0;
  std::string first, second;
  std::vector<uint8_t> payload, raw;  // empty past 64 KiB: then sha256 only
  std::string sha256;
  int shaOk = -1;  // data carrying its own digest: 1 when it matched, 0 when not
};

// The Python server (one connection, a reconnection after it, or many at
// once): Start prints its port, Finish waits for its record.
class FarmServer {
public:
  ~FarmServer() {
    if (pipe_) ::pclose(pipe_);
  }
  // tls: "ca" (server certificate of our CA), "stranger", "expired", or
  // "" for plain TCP.
  // again: the script of a second connection (the client's reconnection).
  // options: more of the server's arguments ("conns=8 rcvbuf=4096").
  unsigned short Start(const std::string &script, const std::string &tls = "ca", const std::string &again = "",
                       const std::string &options = "") {
    const Certs &c = Certs::Get();
    static int n = 0;
    std::string base = c.dir + "/run" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    { std::ofstream(base + ".json") << script; }
    record_ = base + ".rec";
    std::string cmd = "python3 " RN_TEST_SERVER " script=" + base + ".json record=" + record_;
    if (!again.empty()) {
      std::ofstream(base + ".again.json") << again;
      cmd += " again=" + base + ".again.json";
    }
    if (!options.empty()) cmd += " " + options;
    if (!tls.empty()) {
      std::string name = tls == "ca" ? "server" : tls;
      cmd += " cert=" + c.Path(name + ".pem") + " key=" + c.Path(name + ".key") + " ca=" + c.Path("ca.pem");
    }
    pipe_ = ::popen(cmd.c_str(), "r");
    char line[64] = {};
    if (!pipe_ || !std::fgets(line, sizeof line, pipe_)) return 0;
    return static_cast<unsigned short>(std::atoi(line));
  }
  std::vector<Frame_> Finish() {
    char line[64];
    while (pipe_ && std::fgets(line, sizeof line, pipe_)) {
    }
    if (pipe_) ::pclose(pipe_);
    pipe_ = nullptr;
    std::vector<Frame_> out;
    std::ifstream in(record_);
    std::string l;
    while (std::getline(in, l)) {
      QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(l)).object();
      if (o.contains("error")) {
        error = o["error"].toString().toStdString();
        continue;
      }
      if (o.contains("eof")) {
        eof = o["eof"].toString().toStdString();
        eofMs = o["ms"].toInt();
        eofFrames = o["frames"].toInt();
        continue;
      }
      Frame_ f;
      f.type = static_cast<uint32_t>(o["type"].toDouble());
      f.length = static_cast<uint32_t>(o["length"].toDouble());
      f.arg = static_cast<uint32_t>(o["arg"].toDouble());
      f.magic = static_cast<uint32_t>(o["magic"].toDouble());
      f.conn = static_cast<uint32_t>(o["conn"].toDouble());
      f.first = o["first"].toString().toStdString();
      f.second = o["second"].toString().toStdString();
      f.payload = Unhex(o["payload"].toString().toStdString());
      f.raw = Unhex(o["raw"].toString().toStdString());
      f.sha256 = o["sha256"].toString().toStdString();
      if (o.contains("sha_ok")) f.shaOk = o["sha_ok"].toBool() ? 1 : 0;
      out.push_back(f);
    }
    return out;
  }
  // Waits for the server's line `word` (its "eof" step prints EOF).
  bool WaitFor(const std::string &word) {
    char line[64];
    while (pipe_ && std::fgets(line, sizeof line, pipe_))
      if (std::string(line) == word + "\n") return true;
    return false;
  }
  std::string error;
  // The "eof" step's findings: how the client ended the stream, after how
  // long, and how many frames came first.
  std::string eof;
  int eofMs = -1, eofFrames = -1;

private:
  FILE *pipe_ = nullptr;
  std::string record_;
};

// TLS settings of the library for this process.
inline void UseTls(const std::string &cert = "agent", const std::string &key = "agent.key") {
  const Certs &c = Certs::Get();
  ::setenv("RELAYNODE_CA", c.Path("ca.pem").c_str(), 1);
  if (cert.empty()) ::unsetenv("RELAYNODE_CERT");
  else ::setenv("RELAYNODE_CERT", c.Path(cert + ".pem").c_str(), 1);
  ::setenv("RELAYNODE_KEY", c.Path(key).c_str(), 1);
  ::unsetenv("RELAYNODE_PLAINTEXT");
}

inline std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

inline std::size_t CountContaining(const std::vector<std::string> &lines, const std::string &what) {
  std::size_t n = 0;
  for (const auto &l : lines) n += l.find(what) != std::string::npos;
  return n;
}

// A server monitor that notes the connection's ends and the server's
// messages, and lets a test wait for either; every other event is ignored.
struct Watch : pelorin::Connection::ServerMonitor {
  std::mutex m;
  std::condition_variable cv;
  int closed = 0;
  std::vector<std::string> messages;
  void ServerReport(const void *) override {}
  void ConnectionClosed() override {
    std::lock_guard<std::mutex> g(m);
    ++closed;
    cv.notify_all();
  }
  void AgentEvent(const wchar_t *, int, Parameters &) override {}
  void DetailReport(const wchar_t *, Parameters &) override {}
  void TaskEvent(const pelorin::PelUID &, int, Parameters &) override {}
  void TaskDetails(const pelorin::PelUID &, Parameters &) override {}
  void ServerMessage(const wchar_t *t) override {
    std::string text;
    for (; t && *t; ++t) text += static_cast<char>(*t);
    std::lock_guard<std::mutex> g(m);
    messages.push_back(text);
    cv.notify_all();
  }
  void TaskResultReceived(const pelorin::PelUID &, const pelorin::PelUID &, unsigned, const void *, unsigned) override {}
  void SessionEvent(const pelorin::PelUID &, int, Parameters &) override {}
  void WaitMessage(const std::string &text) {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return std::find(messages.begin(), messages.end(), text) != messages.end(); });
  }
  void WaitClosed() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return closed > 0; });
  }
  int Closings() {
    std::lock_guard<std::mutex> g(m);
    return closed;
  }
};

inline std::vector<uint32_t> Types(const std::vector<Frame_> &frames) {
  std::vector<uint32_t> t;
  for (const auto &f : frames) t.push_back(f.type);
  return t;
}

}  // namespace rntest

#endif
