// Server events reach the session's monitor and the server monitor as
// the event table says; hostile frames drop the connection unread.
#include <condition_variable>
#include <sstream>

#include "relay_fixture.h"

using pelorin::Connection;
using pelorin::PelUID;

namespace {

// Null gives an empty string. Each unit is cast to a char, so only ASCII text survives, which is
// all the rows below use.
std::string Narrow(const wchar_t *w) {
  std::string s;
  for (; w && *w; ++w) s += static_cast<char>(*w);
  return s;
}

// Both monitors, writing one line per call.
struct Calls : pelorin::Monitor, Connection::ServerMonitor {
  // Guards lines and closed, which the monitor callbacks write while the test thread sits in
  // WaitClosed.
  std::mutex m;
  std::condition_variable done;
  bool closed = false;
  std::vector<std::string> lines;
  void Add(const std::string &l) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(l);
  }
  // Probes a fixed list of names, so the text comes out in this order whatever order the
  // parameters were set in. A name that is absent, or held as another type, adds nothing.
  static std::string Params(Parameters &p) {
    std::ostringstream o;
    PelUID id;
    float f;
    int i;
    void *t;
    unsigned u;
    for (const wchar_t *n : {L"Session", L"Task"})
      if (p.GetParameter(const_cast<wchar_t *>(n), id)) o << " " << Narrow(n) << "=" << id.data1;
    if (p.GetParameter(const_cast<wchar_t *>(L"Progress"), f)) o << " Progress=" << f;
    if (p.GetParameter(const_cast<wchar_t *>(L"Enabled"), i)) o << " Enabled=" << i;
    // x is asked for although no row expects it: in "#a@1#x#c@3" it has no value, and " x=" in the
    // output would show that it had been stored anyway.
    for (const wchar_t *n : {L"Agent", L"Description", L"Name", L"Type", L"a", L"c", L"x"})
      if (p.GetParameter(const_cast<wchar_t *>(n), t)) o << " " << Narrow(n) << "=" << Narrow(static_cast<wchar_t *>(t));
    // Session is an id. If it could also be read as an unsigned, the marker would end up in the
    // line and the comparison with the expected calls would fail.
    if (p.GetParameter(const_cast<wchar_t *>(L"Session"), u)) o << " unsigned!";
    return o.str();
  }
  // The session monitor.
  void TaskAssigned(pelorin::ServerSession &, pelorin::ServerTask &t, void *agent) override {
    Add("TaskAssigned " + std::to_string(t.GetUID().data1) + " " + Narrow(static_cast<wchar_t *>(agent)));
  }
  void TaskStarted(pelorin::ServerSession &, pelorin::ServerTask &t, unsigned n) override {
    Add("TaskStarted " + std::to_string(t.GetUID().data1) + " " + std::to_string(n));
  }
  void TaskProgress(pelorin::ServerSession &, pelorin::ServerTask &, float p) override {
    Add("TaskProgress " + std::to_string(p));
  }
  // The string is built from pointer and size because a result is raw bytes with no zero at the
  // end; payload 61626364 with size 4 gives "abcd".
  void TaskResult(pelorin::ServerSession &, pelorin::ServerTask &, unsigned n, void *d, unsigned size) override {
    Add("TaskResult " + std::to_string(n) + " " + std::string(static_cast<char *>(d), size));
  }
  void TaskCancelled(pelorin::ServerSession &, pelorin::ServerTask &) override { Add("TaskCancelled"); }
  void SetTaskResultFilename(const PelUID &t, const wchar_t *f) override {
    Add("SetTaskResultFilename " + std::to_string(t.data1) + " " + Narrow(f));
  }
  // The server monitor.
  void ServerReport(const void *) override { Add("ServerReport"); }
  // Sets the flag before notifying, so a close that comes before WaitClosed is not lost. Notifying
  // under the lock means the waiter cannot return until notify_all is done.
  void ConnectionClosed() override {
    std::lock_guard<std::mutex> g(m);
    closed = true;
    done.notify_all();
  }
  void AgentEvent(const wchar_t *a, int code, Parameters &p) override {
    Add("AgentEvent " + Narrow(a) + " " + std::to_string(code) + Params(p));
  }
  void DetailReport(const wchar_t *v, Parameters &p) override { Add("DetailReport " + Narrow(v) + Params(p)); }
  void TaskEvent(const PelUID &t, int code, Parameters &p) override {
    Add("TaskEvent " + std::to_string(t.data1) + " " + std::to_string(code) + Params(p));
  }
  void TaskDetails(const PelUID &t, Parameters &p) override { Add("TaskDetails " + std::to_string(t.data1) + Params(p)); }
  void ServerMessage(const wchar_t *t) override { Add("ServerMessage " + Narrow(t)); }
  // No row expects this call. It is recorded all the same, so that an unexpected one breaks the
  // comparison.
  void TaskResultReceived(const PelUID &, const PelUID &, unsigned, const void *, unsigned) override {
    Add("TaskResultReceived");
  }
  void SessionEvent(const PelUID &s, int code, Parameters &p) override {
    Add("SessionEvent " + std::to_string(s.data1) + " " + std::to_string(code) + Params(p));
  }
  void WaitClosed() {
    std::unique_lock<std::mutex> g(m);
    done.wait(g, [&] { return closed; });
  }
};

// Builds one send step of the server's JSON script. rest is pasted in raw, so it is either empty
// or starts with its own comma, and the step ends in a comma so that steps can be strung together.
// The type is written in decimal, as JSON has no hex: 0x50000002 becomes 1342177282.
std::string Send(uint32_t type, const std::string &first, const std::string &second, const std::string &rest) {
  return R"({"send":{"type":)" + std::to_string(type) + R"(,"first":")" + first + R"(","second":")" + second + "\"" +
         rest + "}},";
}

}  // namespace

TEST(RelayEvents, EachEventReachesItsMonitorCalls) {
  rntest::UseTls();
  const PelUID S = rntest::TestId(11), T = rntest::TestId(22), X = rntest::TestId(33);
  const std::string s = rntest::IdHex(S), t = rntest::IdHex(T), x = rntest::IdHex(X), z = rntest::IdHex(PelUID());
  struct Row {
    uint32_t type;
    std::string first, rest;
    std::vector<std::string> calls;
  };
  // Events in the order they are sent, each with the exact calls it must cause; an empty list
  // means no call at all. Progress shows up in two formats, 0.250000 from std::to_string and 0.25
  // from the stream in Params. The last row proves that the two skipped payloads before it were
  // consumed whole: a reader left inside one of them would not find this message's header.
  const std::vector<Row> rows = {
      {0x50000001, s, R"(,"arg":3)", {"TaskStarted 22 3"}},
      {0x50000007, s, R"(,"text":"node-7","z":true)", {"TaskAssigned 22 node-7", "TaskEvent 22 2 Session=11 Agent=node-7"}},
      {0x50000005, s, R"(,"float":0.25)", {"TaskProgress 0.250000", "TaskEvent 22 3 Session=11 Progress=0.25"}},
      {0x50000002, x, "", {"TaskEvent 22 4 Session=33"}},  // no session of that id: the server monitor only
      {0x50000004, s, R"(,"arg":2,"payload":"61626364")", {"TaskResult 2 abcd"}},
      {0x52000003, s, R"(,"text":"out.png")", {"SetTaskResultFilename 22 out.png"}},
      {0x51000006, s, "", {"TaskCancelled", "TaskEvent 22 1 Session=11"}},
      {0x51000001, z, R"(,"text":"agentA")", {"AgentEvent agentA 0"}},
      {0x51000008, s, R"(,"text":"agentS")", {"AgentEvent agentS 2 Session=11"}},
      {0x5100000B, z, R"(,"text":"agentB")", {"AgentEvent agentB 4 Enabled=0"}},
      {0x51000003, s, R"(,"text":"desc")", {"SessionEvent 11 0 Description=desc"}},
      {0x5100000C, s, R"(,"text":"late")", {"TaskEvent 22 5 Session=11 Description=late"}},
      {0x52000000, s, R"(,"arg":1,"text":"float@gamma@2.2")",
       {"DetailReport 2.2 Session=11 Task=22 Enabled=1 Name=gamma Type=float"}},
      {0x52000000, s, R"(,"text":"only@one")", {}},
      {0x52000002, s, R"(,"text":"#a@1#x#c@3")", {"TaskDetails 22 Session=11 Task=22 a=1 c=3"}},
      {0x30000000, z, R"(,"payload":"000102030405060708090a0b")", {}},  // unknown: skipped with its 12 bytes
      {0x20000002, z, R"(,"payload":"0102030405060708")", {}},          // stop: its payload is skipped too
      {0x50000008, z, R"(,"text":"in step")", {"ServerMessage in step"}},
  };
  // 1610612737 is 0x60000001, the message that carries monitor flags. Waiting for two of them
  // holds the events back until both the server monitor and the session monitor are set; an event
  // sent earlier could miss its monitor.
  std::string script = R"([{"hello":"accept"},{"expect":1610612737},{"expect":1610612737},)";
  std::vector<std::string> want;
  // The second id is T in every row, which is why the task calls all name 22. The expected calls
  // are joined into one list, so order across rows is checked as well as content.
  for (const Row &r : rows) {
    script += Send(r.type, r.first, t, r.rest);
    want.insert(want.end(), r.calls.begin(), r.calls.end());
  }
  // The closing step has no trailing comma, since it ends the list.
  script += R"({"send":{"type":5}}])";
  rntest::FarmServer server;
  unsigned short port = server.Start(script);
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  Calls calls;
  c->SetMonitor(&calls);
  // The session must carry the id S: events whose first id is S are routed to its monitor, while X
  // belongs to no session here.
  pelorin::ServerSession *session = c->GetSession(S);
  session->SetMonitor(&calls);
  calls.WaitClosed();  // type 5 ends the reader
  // Read without the lock: the wait has seen closed under the mutex, so the lines added before the
  // close are visible here.
  EXPECT_EQ(calls.lines, want);
  // Cleared before the delete, because the connection's goodbye can still be in progress after
  // delete returns and calls lives on this stack.
  c->SetMonitor(nullptr);
  delete session;
  delete c;
  std::vector<rntest::Frame_> f = server.Finish();
  // Frame 0 is the hello; the two flag messages follow in the order of the SetMonitor calls above.
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(rntest::Hex(f[1].payload), "06000000");  // a server monitor: flags 6
  EXPECT_EQ(rntest::Hex(f[2].payload), "01000000");  // a session monitor: flags 1
}

// A hostile frame drops the connection: one log line, nothing reaches
// the agent or a monitor, and nothing past the frame's bounds is read.
TEST(RelayEvents, HostileFramesDropTheConnection) {
  rntest::UseTls();
  ::setenv("RELAYNODE_MAX_MESSAGE", "4096", 1);
  ::setenv("RELAYNODE_READ_TIMEOUT_MS", "300", 1);
  // Makes a header whose length field, four little-endian bytes at offset 8, need not match what
  // follows: 8192 is written as 00 20 00 00.
  auto header = [](uint32_t type, uint32_t length) {
    std::vector<uint8_t> f = rntest::Frame(type, PelUID(), PelUID(), 0, {});
    for (int i = 0; i < 4; ++i) f[8 + i] = static_cast<uint8_t>(length >> (8 * i));  // the length field
    return f;
  };
  auto with = [](std::vector<uint8_t> f, const std::vector<uint8_t> &p) {
    f.insert(f.end(), p.begin(), p.end());
    return f;
  };
  struct Row {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *line;
  };
  // The first row sends no payload, so the refusal must come from the header alone; waiting for
  // the 8192 bytes would log the stall instead. In the third row the count 5 asks for 20 bytes of
  // text where 4 are left. Text units are 4 bytes, so 6 bytes are one and a half, and 00 D8 00 00
  // is the unit 0xD800.
  const std::vector<Row> rows = {
      {"longer than the limit", header(0x50000004, 8192), "message longer than the limit"},
      {"3-byte progress", with(header(0x50000005, 3), {0, 0, 0}), "payload of the wrong size"},
      {"count past the payload", with(header(0x20000003, 8), {5, 0, 0, 0, 65, 0, 0, 0}), "counted text longer"},
      {"text of 6 bytes", with(header(0x50000007, 6), {65, 0, 0, 0, 66, 0}), "not a whole number of units"},
      {"a surrogate", with(header(0x50000007, 4), {0, 0xD8, 0, 0}), "no Unicode character"},
      {"payload on a send-result command", with(header(0x20000005, 4), {1, 2, 3, 4}), "payload on a message"},
      {"half a frame, stalled", std::vector<uint8_t>(30, 1), "stalled past the read timeout"},
  };
  for (const Row &r : rows) {
    rntest::FarmServer server;
    unsigned short port =
        server.Start(R"([{"hello":"accept"},{"expect":6},{"raw":")" + rntest::Hex(r.bytes) + R"("}])");
    Connection::ConnectionError err;
    Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
    ASSERT_EQ(err, Connection::Connected) << r.name;
    // Counts the calls that would hand it data or work. It is declared inside the loop, so every
    // row starts from zero.
    struct Idle : pelorin::Agent {
      int calls = 0;
      const wchar_t *GetAgentName() override { return L"idle"; }
      int SetSessionData(const PelUID &, const void *, unsigned, const wchar_t *) override { return ++calls, 0; }
      int SetResourceData(const PelUID &, const wchar_t *, const void *, unsigned) override { return ++calls, 0; }
      int ExecuteTask(const PelUID &, const void *, unsigned, const wchar_t *) override { return ++calls, 0; }
    } agent;
    const std::string logPath = rntest::Certs::Get().dir + "/hostile.log";
    // Removed for each row, so that the counts below see only this run's lines.
    std::remove(logPath.c_str());
    std::wstring wlog(logPath.begin(), logPath.end());
    // Blocks until the connection is dropped, so the log can be read afterwards. The bad bytes go
    // out only once the server has received the type 6 message it expects.
    EXPECT_EQ(c->RunAgent(agent, const_cast<wchar_t *>(wlog.c_str())), -1) << r.name;
    delete c;
    server.Finish();
    EXPECT_EQ(agent.calls, 0) << r.name;
    std::vector<std::string> log = rntest::ReadLines(logPath);
    EXPECT_EQ(rntest::CountContaining(log, ",ERROR,"), 1u) << r.name;
    EXPECT_EQ(rntest::CountContaining(log, r.line), 1u) << r.name << "\n" << (log.empty() ? "" : log.back());
  }
  ::unsetenv("RELAYNODE_MAX_MESSAGE");
  ::unsetenv("RELAYNODE_READ_TIMEOUT_MS");
}

// The first violation ends the TLS session at once, as the Python peer
// sees it: the client's close_notify and end of stream within a second,
// no frame after the bad one, and every later request fails.
TEST(RelayEvents, AViolationClosesTheSessionAtOnce) {
  rntest::UseTls();
  ::setenv("RELAYNODE_MAX_MESSAGE", "4096", 1);
  ::setenv("RELAYNODE_READ_TIMEOUT_MS", "300", 1);
  // Length and payload are given separately, so that the header can claim something the payload
  // does not hold.
  auto frame = [](uint32_t type, uint32_t length, const std::vector<uint8_t> &p) {
    std::vector<uint8_t> f = rntest::Frame(type, PelUID(), PelUID(), 0, p);
    for (int i = 0; i < 4; ++i) f[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    return f;
  };
  // 0xFFFFFFF8 is -8 when read as signed, which a signed comparison with the limit of 4096 would
  // let through. The wrapping count would seem to need just the 4 bytes that are left after it, so
  // the check has to hold without 32-bit overflow.
  const struct Row {
    const char *name;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"length past the limit", frame(0x50000004, 8192, {})},
      {"negative length", frame(0x50000004, 0xFFFFFFF8u, {})},
      {"count that wraps", frame(0x20000003, 8, {1, 0, 0, 0x40, 65, 0, 0, 0})},  // 4 x 0x40000001 = 4 mod 2^32
      {"stalled frame", std::vector<uint8_t>(30, 1)},
      {"malformed progress", frame(0x50000005, 3, {0, 0, 0})},
  };
  for (const Row &r : rows) {
    rntest::FarmServer server;
    unsigned short port = server.Start(R"([{"hello":"accept"},{"expect":1610612737},{"raw":")" + rntest::Hex(r.bytes) +
                                       R"("},{"eof":1000}])");
    Connection::ConnectionError err;
    Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
    ASSERT_EQ(err, Connection::Connected) << r.name;
    rntest::Watch watch;
    c->SetMonitor(&watch);  // its flags (0x60000001) let the server send the bad frame
    watch.WaitClosed();
    EXPECT_FALSE(c->IsConnected()) << r.name;
    // Requests made after the close must fail locally. Any frame they still got out would be
    // counted in eofFrames below.
    pelorin::ServerSession *s = c->GetSession(rntest::TestId(5));
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(s->SetSessionData(data, 4, const_cast<wchar_t *>(L"scene")), pelorin::RN_SEND_FAILED) << r.name;
    c->GetAgents();
    // Waits for the end of stream while the connection object still exists, so it is the violation
    // that closes the session and not the delete below.
    EXPECT_TRUE(server.WaitFor("EOF")) << r.name;
    delete s;
    c->SetMonitor(nullptr);
    delete c;
    server.Finish();
    // The stream must end with a TLS close_notify, not with a bare TCP close.
    EXPECT_EQ(server.eof, "close_notify") << r.name;
    EXPECT_GE(server.eofMs, 0) << r.name;
    EXPECT_LT(server.eofMs, 1000) << r.name;
    EXPECT_EQ(server.eofFrames, 0) << r.name;
  }
  ::unsetenv("RELAYNODE_MAX_MESSAGE");
  ::unsetenv("RELAYNODE_READ_TIMEOUT_MS");
}
