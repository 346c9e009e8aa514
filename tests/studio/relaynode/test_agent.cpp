// The agent against the Python server: the order of its reports, its
// results, resources, failures and the log file's escaped lines.
#include <condition_variable>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <stdexcept>

#include "relay_fixture.h"

using pelorin::Connection;
using pelorin::PelUID;

namespace {

// Keeps what each callback receives so the test can compare it after the run, and lets the task's
// text choose what ExecuteTask does: "throw", "fetch", or the full round of reports. The two
// resource results start at -1, so a request that was never made differs from the 0 and 2 the
// tests expect.
struct FlowAgent : pelorin::Agent {
  PelUID session;
  std::wstring sessionType, taskText, pushed;
  std::vector<uint8_t> sessionBytes;
  std::string resourceDir;
  int resourceOk = -1, resourceMissing = -1, calls = 0;
  const wchar_t *GetAgentName() override { return L"node-7"; }
  int SetSessionData(const PelUID &s, const void *d, unsigned n, const wchar_t *type) override {
    ++calls;
    session = s;
    sessionType = type;
    // Copies the bytes, so the later comparison does not depend on how long the library keeps its
    // buffer.
    sessionBytes.assign(static_cast<const uint8_t *>(d), static_cast<const uint8_t *>(d) + n);
    return 0;
  }
  int SetResourceData(const PelUID &, const wchar_t *name, const void *, unsigned) override {
    ++calls;
    pushed = name;
    // The non-zero answer must not end the run: the flow test goes on to execute a task and looks
    // for this 5 in a WARNING line.
    return 5;  // only logged
  }
  int ExecuteTask(const PelUID &task, const void *, unsigned, const wchar_t *text) override {
    ++calls;
    taskText = text;
    if (taskText == L"throw") throw std::runtime_error("agent fault");
    // Makes one request and nothing else, for the case where the server closes instead of
    // answering. The task itself still returns 0, so the failure shows only in resourceMissing.
    if (taskText == L"fetch") {
      // Widens byte by byte, which gives the right path only while the folder's name is ASCII.
      std::wstring p(resourceDir.begin(), resourceDir.end());
      p += L"/never.bin";
      resourceMissing = RequestResource(session, const_cast<wchar_t *>(L"tex"), const_cast<wchar_t *>(p.c_str()));
      return 0;
    }
    NotifyTaskStarting(session, task, 2);
    NotifyTaskProgress(session, task, 0.5f);
    // The heap arrays go in with a last argument of 1 and the static one below with 0. This agent
    // never deletes them itself, so keep allocation and flag paired.
    NotifyResultAvailable(session, task, 0, new char[5]{'f', 'i', 'r', 's', 't'}, 5, 1);
    NotifyResultAvailable(session, task, 1, new char[6]{'s', 'e', 'c', 'o', 'n', 'd'}, 6, 1);
    // Static, so that the pointer stays valid after ExecuteTask returns; the empty result is still
    // counted among those held.
    static char none[1];
    NotifyResultAvailable(session, task, 2, none, 0, 0);  // stored, not sent
    std::wstring dir(resourceDir.begin(), resourceDir.end());
    // Blocks until the server replies: the script sends "tex" only after it has seen the request.
    // The four bytes received are then in tex.bin and the call gives 0, while the empty reply to
    // "missing" gives 2.
    resourceOk = RequestResource(session, const_cast<wchar_t *>(L"tex"), const_cast<wchar_t *>((dir + L"/tex.bin").c_str()));
    resourceMissing = RequestResource(session, const_cast<wchar_t *>(L"missing"),
                                      const_cast<wchar_t *>((dir + L"/missing.bin").c_str()));
    NotifyTaskFinished(session, task);
    return 0;
  }
};

// Wraps the steps in what each plain run begins with: the accepted hello and the frame of type 6
// that carries the agent's name. The steps must be comma-separated JSON objects with no comma at
// either end.
std::string Script(const std::string &steps) { return R"([{"hello":"accept"},{"expect":6},)" + steps + "]"; }

}  // namespace

// One task taken through every report. The server's script paces it, and the agent's fields, the
// recorded frames and the log file are then checked against each other.
TEST(RelayAgent, CommandsReportsResultsAndResourcesInOrder) {
  // Sets the environment the library takes its TLS files from, so it comes before the connection
  // is made.
  rntest::UseTls();
  const PelUID S = rntest::TestId(0xA1), T = rntest::TestId(0xB2);
  const std::string s = rntest::IdHex(S), t = rntest::IdHex(T);
  auto send = [&](const std::string &body) { return R"({"send":{)" + body + "}}"; };
  // The types are decimal because JSON has no hex: 536870916 is 0x20000004, the task, and
  // 268435464 is 0x10000008, a resource request. An expect reads on past other frames, since five
  // reports precede the first 0x10000008. The last two sends ask for result 1, which exists, and
  // result 7, which does not.
  std::string steps =
      send(R"("type":536870915,"first":")" + s + R"(","counted":["scene","00010203"])") + "," +
      send(R"("type":536870919,"first":")" + s + R"(","counted":["pushed","ff"])") + "," +
      send(R"("type":536870916,"first":")" + s + R"(","second":")" + t + R"(","counted":["line\n\"quoted\"","0a0b"])") +
      R"(,{"expect":268435464},)" + send(R"("type":536870919,"first":")" + s + R"(","counted":["tex","cafebabe"])") +
      R"(,{"expect":268435464},)" + send(R"("type":536870919,"first":")" + s + R"(","counted":["missing",""])") +
      R"(,{"expect":268435457},)" + send(R"("type":536870921,"second":")" + t + R"(")") + "," +
      send(R"("type":536870917,"first":")" + s + R"(","second":")" + t + R"(","arg":1)") +
      R"(,{"expect":268435463},)" + send(R"("type":536870917,"first":")" + s + R"(","second":")" + t + R"(","arg":7)") +
      R"(,{"expect":268435462})";
  rntest::FarmServer server;
  unsigned short port = server.Start(Script(steps));
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  FlowAgent agent;
  agent.resourceDir = rntest::Certs::Get().dir;
  const std::string logPath = agent.resourceDir + "/flow.log";
  // Starts without a log, so that the first line and the counts checked below belong to this run.
  std::remove(logPath.c_str());
  std::wstring wlog(logPath.begin(), logPath.end());
  // The missing result's failure drops the connection, which ends the run.
  EXPECT_EQ(c->RunAgent(agent, const_cast<wchar_t *>(wlog.c_str())), -1);
  // Goes before Finish, which blocks until the server closes its output and only then reads the
  // record.
  delete c;
  std::vector<rntest::Frame_> f = server.Finish();

  EXPECT_EQ(agent.sessionType, L"scene");
  EXPECT_EQ(agent.sessionBytes, (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_TRUE(agent.session == S);
  // The replies to the two requests have the same type as the pushed resource, yet do not reach
  // SetResourceData: otherwise this would hold "missing" or "tex".
  EXPECT_EQ(agent.pushed, L"pushed");
  EXPECT_EQ(agent.taskText, L"line\n\"quoted\"");
  EXPECT_EQ(agent.resourceOk, 0);
  EXPECT_EQ(agent.resourceMissing, 2);
  std::ifstream tex(agent.resourceDir + "/tex.bin", std::ios::binary);
  std::string texBytes((std::istreambuf_iterator<char>(tex)), std::istreambuf_iterator<char>());
  EXPECT_EQ(texBytes, "\xca\xfe\xba\xbe");

  // 0x10000002 goes out before ExecuteTask reports anything, and NotifyTaskStarting sends
  // 0x10000003. At the end NotifyTaskFinished sends 0x10000005, while 0x10000001 marks the return
  // from ExecuteTask: the agents below that never call NotifyTaskFinished still produce it.
  const std::vector<uint32_t> order = {1, 6, 0x10000002, 0x10000003, 0x10000004, 0x10000007, 0x10000007,
                                       0x10000008, 0x10000008, 0x10000005, 0x10000001, 0x10000007, 0x10000006};
  // Fatal on a mismatch, because the checks below index the frames by their place in this order.
  ASSERT_EQ(rntest::Types(f), order);
  EXPECT_EQ(rntest::Hex(f[1].payload), rntest::Hex(rntest::Utf32(U"node-7", false)));
  EXPECT_EQ(f[3].arg, 2u);
  EXPECT_EQ(rntest::Hex(f[4].payload), "0000003f");  // 0.5f
  EXPECT_EQ(f[5].arg, 0u);
  EXPECT_EQ(std::string(f[5].payload.begin(), f[5].payload.end()), "first");
  EXPECT_EQ(f[6].arg, 1u);
  EXPECT_EQ(rntest::Hex(f[7].payload), rntest::Hex(rntest::Utf32(U"tex", false)));
  EXPECT_EQ(f[7].first, s);
  EXPECT_EQ(f[9].arg, 3u);  // three results held, the empty one too
  EXPECT_EQ(f[10].second, t);
  EXPECT_EQ(f[11].arg, 1u);
  EXPECT_EQ(std::string(f[11].payload.begin(), f[11].payload.end()), "second");
  // The failure names the command it answers: its type in four little-endian bytes, then the code
  // 0x0402 as 02 04, then two zero bytes.
  EXPECT_EQ(rntest::Hex(f[12].payload), "050000200204" "0000");  // 0x20000005, 0x402

  std::vector<std::string> log = rntest::ReadLines(logPath);
  ASSERT_FALSE(log.empty());
  std::string whole;
  for (const auto &l : log) whole += l + "\n";
  SCOPED_TRACE(whole);
  // The stamp: weekday, month, blank-padded day, year, time and microseconds,
  // the date as the date command writes it; the file the user's alone.
  EXPECT_TRUE(std::regex_match(log.front(), std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} )"
                                                       R"([0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6},agent,STARTUP,"Open log")")))
      << log.front();
  std::string today = rntest::Run("date +'%a %b %e %Y'");
  // Fifteen characters cover weekday, month, padded day and year, as in "Sat Jan  2 2027", and
  // leave out the time and the newline from date.
  EXPECT_EQ(log.front().substr(0, 15), today.substr(0, 15));
  struct stat st {};
  ASSERT_EQ(::stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The task text's newline and quotes stay inside one escaped line.
  EXPECT_EQ(rntest::CountContaining(log, "data = 'line\\x0a\\\"quoted\\\"', "), 1u);
  EXPECT_EQ(rntest::CountContaining(log, ",WARNING,\"Agent::SetResourceData (pushed) returned error : 5\""), 1u);
  EXPECT_EQ(rntest::CountContaining(log, ",TRACE,\"Cancel task "), 1u);
  // Two resources were requested, but only the one that came back empty is logged this way.
  EXPECT_EQ(rntest::CountContaining(log, "Server reports resource "), 1u);
}

TEST(RelayAgent, FailuresAndLostConnections) {
  rntest::UseTls();
  FlowAgent idle;
  // Outside RunAgent the agent has no connection to ask through, and the request returns 34 at
  // once.
  EXPECT_EQ(idle.RequestResource(PelUID(), const_cast<wchar_t *>(L"x"), const_cast<wchar_t *>(L"/nowhere")), 34);

  const PelUID S = rntest::TestId(0xC3), T = rntest::TestId(0xD4);
  const std::string s = rntest::IdHex(S), t = rntest::IdHex(T);
  // A throwing agent: failure 0x202, the run ends.
  {
    rntest::FarmServer server;
    unsigned short port = server.Start(Script(R"({"send":{"type":536870916,"first":")" + s + R"(","second":")" + t +
                                              R"(","counted":["throw",""]}},{"expect":268435462})"));
    Connection::ConnectionError err;
    Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
    ASSERT_EQ(err, Connection::Connected);
    FlowAgent agent;
    EXPECT_EQ(c->RunAgent(agent, nullptr), -1);
    delete c;
    std::vector<rntest::Frame_> f = server.Finish();
    // No 0x10000001 follows the start of the task, because ExecuteTask never returned.
    ASSERT_EQ(rntest::Types(f), (std::vector<uint32_t>{1, 6, 0x10000002, 0x10000006}));
    EXPECT_EQ(rntest::Hex(f[3].payload), "040000200202" "0000");  // 0x20000004, 0x202
  }
  // The server goes away while a resource request waits: it ends with 2,
  // the run ends and the server monitor hears of it.
  {
    rntest::Watch monitor;
    rntest::FarmServer server;
    // Written out in full instead of through Script, because setting a monitor sends 1610612737
    // (0x60000001) ahead of the agent's name.
    unsigned short port = server.Start(R"([{"hello":"accept"},{"expect":1610612737},{"expect":6},)"
                                       R"({"send":{"type":536870916,"first":")" + s + R"(","second":")" + t +
                                       R"(","counted":["fetch",""]}},{"expect":268435464},{"close":true}])");
    Connection::ConnectionError err;
    Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
    ASSERT_EQ(err, Connection::Connected);
    c->SetMonitor(&monitor);
    FlowAgent agent;
    agent.resourceDir = rntest::Certs::Get().dir;
    // Set by hand, since this script sends no session data that would fill it in.
    agent.session = S;
    EXPECT_EQ(c->RunAgent(agent, nullptr), -1);
    EXPECT_EQ(agent.resourceMissing, 2);
    c->SetMonitor(nullptr);
    delete c;
    server.Finish();
    // Exactly one: the lost connection is reported once, and neither the end of the run nor the
    // delete adds another.
    EXPECT_EQ(monitor.Closings(), 1);
  }
}

// The server goes away while a task runs: the agent's next report
// connects again (to the server's second connection), the report and the
// rest of the task travel there, and the agent runs on until told to stop.
TEST(RelayAgent, ReportsReconnectAfterTheServerWentAway) {
  rntest::UseTls();
  const PelUID S = rntest::TestId(0xE5), T = rntest::TestId(0xF6);
  // Both the connection's monitor and the gate the task waits on. Declared before the agent and
  // the connection because both point to it.
  rntest::Watch gone;
  struct Patient : pelorin::Agent {
    rntest::Watch *gone = nullptr;
    PelUID session;
    const wchar_t *GetAgentName() override { return L"patient"; }
    int SetSessionData(const PelUID &, const void *, unsigned, const wchar_t *) override { return 0; }
    int SetResourceData(const PelUID &, const wchar_t *, const void *, unsigned) override { return 0; }
    int ExecuteTask(const PelUID &task, const void *, unsigned, const wchar_t *) override {
      // Holds the report back until the loss has been noticed; without the wait the result could
      // still leave on the first connection.
      gone->WaitClosed();
      NotifyResultAvailable(session, task, 0, new char[3]{'r', 'e', 's'}, 3, 1);
      return 0;
    }
  } agent;
  agent.gone = &gone;
  agent.session = S;
  const std::string s = rntest::IdHex(S), t = rntest::IdHex(T);
  rntest::FarmServer server;
  // The first script closes as soon as the task is acknowledged. The second waits for the task's
  // end, sends 536870914 (0x20000002) to stop the agent, and answers its 4 with a 5.
  unsigned short port = server.Start(
      R"([{"hello":"accept"},{"expect":1610612737},{"expect":6},{"send":{"type":536870916,"first":")" + s +
          R"(","second":")" + t + R"(","counted":["render",""]}},{"expect":268435458},{"close":true}])",
      "ca", R"([{"hello":"accept"},{"expect":268435457},{"send":{"type":536870914}},{"expect":4},{"send":{"type":5}}])");
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  c->SetMonitor(&gone);
  EXPECT_EQ(c->RunAgent(agent, nullptr), 0);  // stopped by the server, still connected
  c->SetMonitor(nullptr);
  delete c;
  std::vector<rntest::Frame_> f = server.Finish();
  // Pairs each type with its connection's number, so the check also proves where a frame
  // travelled. After the hello on connection 1 the result comes directly: neither the name (6) nor
  // 0x60000001 is sent again.
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (const auto &m : f) seen.push_back({m.conn, m.type});
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {0, 1}, {0, 0x60000001}, {0, 6}, {0, 0x10000002}, {1, 1}, {1, 0x10000007}, {1, 0x10000001}, {1, 0x60000002}, {1, 4}};
  EXPECT_EQ(seen, want);
}

// Two tasks whose ids share their first 32 bits: the server's request for
// each task's result is answered with that task's own bytes (the SHA-256
// of its id), whichever was stored first.
TEST(RelayAgent, ResultsOfTasksSharingData1StayApart) {
  rntest::UseTls();
  const PelUID S = rntest::TestId(0x51);
  PelUID A = rntest::TestId(0x77), B = A;
  B.data2 = 0x4242;  // same data1, another task
  // Derives each result from the task's own id, so an answer taken from the wrong task cannot
  // match.
  struct Hashing : pelorin::Agent {
    PelUID session;
    const wchar_t *GetAgentName() override { return L"hashing"; }
    int SetSessionData(const PelUID &, const void *, unsigned, const wchar_t *) override { return 0; }
    int SetResourceData(const PelUID &, const wchar_t *, const void *, unsigned) override { return 0; }
    int ExecuteTask(const PelUID &task, const void *, unsigned, const wchar_t *) override {
      char *digest = new char[SHA256_DIGEST_LENGTH];
      auto id = rntest::IdBytes(task);
      SHA256(id.data(), id.size(), reinterpret_cast<unsigned char *>(digest));
      NotifyResultAvailable(session, task, 0, digest, SHA256_DIGEST_LENGTH, 1);
      return 0;
    }
  } agent;
  agent.session = S;
  const std::string s = rntest::IdHex(S), a = rntest::IdHex(A), b = rntest::IdHex(B);
  // Waits for 0x10000001 after each task, so its result is produced and stored before the next
  // task or request. That also puts the produced 0x10000007 frames behind the expects in ask.
  auto run = [&](const std::string &t) {
    return R"({"send":{"type":536870916,"first":")" + s + R"(","second":")" + t +
           R"(","counted":["hash",""]}},{"expect":268435457},)";
  };
  auto ask = [&](const std::string &t) {
    return R"({"send":{"type":536870917,"first":")" + s + R"(","second":")" + t + R"(","arg":0}},{"expect":268435463},)";
  };
  rntest::FarmServer server;
  // Asks for B before A, the reverse of the order they were stored in. A look-up by data1 alone
  // would find the same entry twice and fail for one of them.
  unsigned short port = server.Start(R"([{"hello":"accept"},{"expect":6},)" + run(a) + run(b) + ask(b) + ask(a) +
                                     R"({"send":{"type":536870914}},{"expect":4},{"send":{"type":5}}])");
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  EXPECT_EQ(c->RunAgent(agent, nullptr), 0);
  delete c;
  std::vector<rntest::Frame_> answers;
  for (const auto &f : server.Finish())
    if (f.type == 0x10000007) answers.push_back(f);
  ASSERT_EQ(answers.size(), 4u);  // two as produced, two as asked for
  // Skips the two frames sent as the results were produced: answer 2 must be B's and answer 3 A's,
  // in the order asked.
  for (std::size_t i = 2; i < 4; ++i) {
    const PelUID &want = i == 2 ? B : A;
    EXPECT_EQ(answers[i].second, rntest::IdHex(want));
    auto id = rntest::IdBytes(want);
    std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(id.data(), id.size(), digest.data());
    EXPECT_EQ(rntest::Hex(answers[i].payload), rntest::Hex(digest)) << "answer " << i;
  }
}
