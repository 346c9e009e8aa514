// The default session monitor's texts, as the studio's diagnostic sink
// receives them (information, one text an event, every line ended), and
// the log writer's warnings there with their stamp and severity.
#include <regex>

#include "diagnostic_sink.h"
#include "relay_fixture.h"

using pelorin::Connection;
using pelorin::PelUID;

namespace {

struct Plain : pelorin::Monitor {};  // every operation the library's own

// An id's braced form is 32 hex digits, 4 hyphens and 2 braces, so 38 characters; the 39th element
// holds the terminator.
std::wstring Braced(const PelUID &id) {
  wchar_t b[39];
  id.toWString(b);
  return b;
}

}  // namespace

TEST(RelayMonitor, DefaultTextsReachTheDiagnosticSink) {
  rntest::UseTls();
  const PelUID S = rntest::TestId(0x5E), T = rntest::TestId(0x7A);
  const std::string s = rntest::IdHex(S), t = rntest::IdHex(T);
  const std::wstring ws = Braced(S), wt = Braced(T);
  // Each label as it stands, with the length the text is laid out to.
  struct Line {
    std::wstring label, value;
    // Counted separately from the label, so a space lost or added while editing the table fails on
    // its own, before any text is compared.
    std::size_t width;
  };
  struct Row {
    // Spliced into the JSON after "first" and "second", so it starts with a key and carries no
    // braces of its own.
    std::string frame;  // the event's fields after its ids
    std::vector<Line> lines;
  };
  // Rows are sent in this order and their texts are expected in the same order. Payloads are hex:
  // "0102030405" is 5 bytes, hence the value "5" for the data size.
  const std::vector<Row> rows = {
      {R"("type":1342177287,"text":"node-7","z":true)",
       {{L" TaskAssigned : session     = ", ws, 30},
        {L"                               task         = ", wt, 46},
        {L"                               agent        = ", L"node-7", 46}}},
      {R"("type":1342177287)",  // no agent text: the server assigned it
       {{L" TaskAssigned : session     = ", ws, 30},
        {L"                               task         = ", wt, 46},
        {L"                               agent        = ", L"Server", 46}}},
      {R"("type":1342177281,"arg":3)",
       {{L" TaskStarted : session      = ", ws, 30},
        {L"                               task         = ", wt, 46},
        {L"                               resultCount  = ", L"3", 46}}},
      {R"("type":1342177285,"float":0.5)", {}},  // progress: nothing
      {R"("type":1342177283,"arg":12)",
       {{L" TaskResultReady : session      = ", ws, 34},
        {L"                                   task         = ", wt, 50},
        {L"                                   resultNumber = ", L"12", 50}}},
      {R"("type":1342177284,"arg":1,"payload":"0102030405")",
       {{L" TaskResult : session         = ", ws, 32},
        {L"                              task            = ", wt, 48},
        {L"                              resultNumber    = ", L"1", 48},
        {L"                              result dataSize = ", L"5", 48}}},
      {R"("type":1342177282)",
       {{L" TaskCompleted : session         = ", ws, 35},
        {L"                                 task            = ", wt, 51}}},
      {R"("type":1358954502)",
       {{L" TaskCancelled : session         = ", ws, 35},
        {L"                                 task            = ", wt, 51}}},
      {R"("type":1375731715,"text":"out.exr","z":true)",
       {{L" TaskResultFilenane : task         = ", wt, 37},
        {L"                      filename     = ", L"out.exr", 37}}},
  };
  // 1610612737 is 0x60000001, the frame that setting a monitor sends. It is expected twice, once
  // for the connection's monitor and once for the session's, so no event goes out before both are
  // in place.
  std::string script = R"([{"hello":"accept"},{"expect":1610612737},{"expect":1610612737},)";
  std::vector<std::wstring> want;
  for (const Row &r : rows) {
    script += R"({"send":{"first":")" + s + R"(","second":")" + t + R"(",)" + r.frame + "}},";
    // The frame is still sent; with no expected text, anything printed for it would make the final
    // comparison fail.
    if (r.lines.empty()) continue;
    std::wstring text;
    for (const Line &l : r.lines) {
      ASSERT_EQ(l.label.size(), l.width) << std::string(l.label.begin(), l.label.end());
      // An event's lines form one string, because the sink must receive them as a single text and
      // not one per line.
      text += l.label + l.value + L"\n";
    }
    want.push_back(text);
  }
  // An unknown type: the reader's warning goes to the sink as well.
  script += R"({"send":{"type":805306368,"payload":"000102030405060708090a0b"}},{"send":{"type":5}}])";

  rntest::FarmServer server;
  unsigned short port = server.Start(script);
  Connection::ConnectionError err;
  Connection *c = Connection::GetConnection(const_cast<wchar_t *>(L"localhost"), port, &err, 5000);
  ASSERT_EQ(err, Connection::Connected);
  rntest::Watch closed;
  Plain plain;
  c->SetMonitor(&closed);
  pelorin::ServerSession *session = c->GetSession(S);
  // Drops what was said while connecting. It has to come before the session's monitor is set,
  // since that lets the server start sending.
  rntest::TakeDiagnostics();
  session->SetMonitor(&plain);
  // Waits for the connection's end, which follows the script's last frame, so the texts are not
  // collected too early.
  closed.WaitClosed();
  std::vector<rntest::Diagnostic> said = rntest::TakeDiagnostics();
  c->SetMonitor(nullptr);
  delete session;
  delete c;
  server.Finish();

  std::vector<std::wstring> texts;
  std::vector<std::wstring> warnings;
  for (const rntest::Diagnostic &d : said) {
    // Each label starts with a space, which separates the monitor's texts from other information
    // lines.
    if (d.code == 0 && !d.text.empty() && d.text[0] == L' ') texts.push_back(d.text);
    if (d.code == 1) warnings.push_back(d.text);
  }
  // Compares whole vectors, so a missing, extra or reordered text fails too.
  EXPECT_EQ(texts, want);
  // Must stop the test here if it fails, as warnings[0] is read next.
  ASSERT_EQ(warnings.size(), 1u);
  std::string w(warnings[0].begin(), warnings[0].end());
  // "[" the 31-character stamp "] " the line.
  EXPECT_TRUE(std::regex_match(w, std::regex(R"(\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} )"
                                             R"([0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}\] )"
                                             R"(Unknown message received \(30000000\) - skipping 12 bytes of data)")))
      << w;
}
