// The reader thread: reads every frame the server sends, checks it
// against the wire table before allocating or dispatching it, queues
// agent commands, completes pending resource requests and calls the
// monitors. Any violation drops the connection with one log line and
// dispatches nothing: the session is closed before another frame is read
// or written. Lock order: sessions, then server monitor.
#include <bit>
#include <map>
#include <memory>

#include <QtEndian>

#include "connection/server_connection.h"
#include "sessions/session.h"

namespace pelorin {
namespace {

// The named values that go with one event. Each value type has its own map, so a name can hold a
// text and an id side by side, and the type of the caller's output argument picks the map.
// Dispatch keeps the object on its stack, so nothing in it outlives the callback.
class ParametersImpl : public Connection::ServerMonitor::Parameters {
public:
  // Hands out a pointer into the stored string, not a copy: it holds until the same name is set
  // again or the object goes away. When the name is missing, `text` is left as it was.
  bool GetParameter(void *name, void *&text) override {
    auto it = texts_.find(Key(name));
    if (it == texts_.end()) return false;
    text = const_cast<wchar_t *>(it->second.c_str());
    return true;
  }
  bool GetParameter(void *, unsigned &) override { return false; }  // never stored
  bool GetParameter(void *name, float &v) override { return Get(floats_, name, v); }
  bool GetParameter(void *name, PelUID &v) override { return Get(ids_, name, v); }
  bool GetParameter(void *name, int &v) override { return Get(ints_, name, v); }

  void SetParameter(const wchar_t *name, const PelUID &v) { ids_[name] = v; }
  void SetParameter(const wchar_t *name, int v) { ints_[name] = v; }
  // A null text is stored as an empty one, so the name is still found. Setting a name twice keeps
  // the later value.
  void SetParameter(const wchar_t *name, const wchar_t *text) { texts_[name] = text ? text : L""; }
  void SetFloat(const wchar_t *name, float v) { floats_[name] = v; }

private:
  // A null name is looked up as the empty name and does not fail by itself.
  static std::wstring Key(void *name) { return name ? static_cast<const wchar_t *>(name) : L""; }
  // Leaves `v` untouched when the name is missing, so a caller can preset a default.
  template <typename M, typename V> static bool Get(const M &m, void *name, V &v) {
    auto it = m.find(Key(name));
    if (it == m.end()) return false;
    v = it->second;
    return true;
  }
  std::map<std::wstring, std::wstring> texts_;
  std::map<std::wstring, float> floats_;
  std::map<std::wstring, int> ints_;
  std::map<std::wstring, PelUID> ids_;
};

// Reads four bytes without a check of its own: CheckHeader has already refused a Float payload of
// another length. Bytes 00 00 00 3F make 0x3F000000, which is 0.5.
float FloatOf(const unsigned char *p) { return std::bit_cast<float>(qFromLittleEndian<quint32>(p)); }

}  // namespace

// Runs on the stack of ServerConnection::svc and holds a reference to the connection, which must
// outlive it.
class Reader {
public:
  explicit Reader(ServerConnection &c) : c_(c) {}
  void Run();

private:
  bool Drop(const std::string &why, const wire::Header &h);
  void QueueForAgent(const wire::Header &h, const unsigned char *raw, const unsigned char *payload);
  void Dispatch(const wire::Header &h, const unsigned char *payload, const std::wstring &text);
  Connection::ServerMonitor *Monitor() { return c_.monitor_; }
  ServerConnection &c_;
};

// Writes the log line and nothing more; the caller has to leave its loop for the connection to be
// dropped. A type that is not in the table is named "type", which can happen when its length is
// over the limit.
bool Reader::Drop(const std::string &why, const wire::Header &h) {
  const wire::MessageInfo *m = wire::Find(h.type);
  char b[96];
  std::snprintf(b, sizeof b, " (%s %08lx, %lu bytes) - connection dropped", m ? m->name : "type",
                static_cast<unsigned long>(h.type), static_cast<unsigned long>(h.length));
  rn_log(LM_ERROR, "Message refused: " + why + b);
  return false;
}

void Reader::Run() {
  // The shared pointer keeps the transport alive for this loop even if the connection lets go of
  // its own reference meanwhile.
  std::shared_ptr<Transport> t = c_.CurrentTransport();
  const wire::Limits &lim = c_.Limits();
  int stall = static_cast<int>(lim.readTimeoutMs);
  while (t) {
    unsigned char raw[wire::kHeaderSize];
    // The first limit is -1 here because the server may be quiet between frames; the payload read
    // below passes `stall` for both, as a frame has begun by then.
    Transport::Result r = t->Read(raw, sizeof raw, -1, stall);
    // An orderly close ends the loop without a log line; the other failures write one.
    if (r == Transport::Closed) break;
    if (r != Transport::Ok) {
      rn_log(LM_ERROR, r == Transport::TimedOut ? "Connection to server lost - a message stalled past the read timeout"
                                                : "Connection to server lost");
      break;
    }
    wire::Header h = wire::GetHeader(raw);
    // The length comes from the other side, so it must pass here before it sizes the allocation
    // below.
    if (const char *why = wire::CheckHeader(h, lim)) {
      Drop(why, h);
      break;
    }
    // The cap is checked: the payload may be allocated now.
    std::unique_ptr<unsigned char[]> payload(new unsigned char[h.length ? h.length : 1]);
    if (h.length) {
      r = t->Read(payload.get(), h.length, stall, stall);
      if (r != Transport::Ok) {
        rn_log(LM_ERROR, r == Transport::TimedOut ? "Connection to server lost - a message stalled past the read timeout"
                                                  : "Connection to server lost");
        break;
      }
    }
    // After this check Text and Counted payloads are known to decode, which is why the later
    // decode calls ignore their results.
    if (const char *why = wire::CheckPayload(h, payload.get())) {
      Drop(why, h);
      break;
    }
    // Must come before the range test below, which includes StopAgent and would queue it as an
    // ordinary command.
    if (h.type == wire::StopAgent) {  // its payload, if any, was read and is dropped
      c_.handler_.QueueHangUp();
      continue;
    }
    // Relies on the numeric order of the message types: a new agent command has to be numbered
    // inside this range to reach the agent.
    if (h.type >= wire::StopAgent && h.type <= wire::CancelTask) {
      QueueForAgent(h, raw, payload.get());
      continue;
    }
    // Text is decoded for Text payloads only; the other types reach Dispatch with an empty string.
    const wire::MessageInfo *m = wire::Find(h.type);
    std::wstring text;
    if (m && m->payload == wire::Payload::Text) wire::DecodeText(payload.get(), h.length, text);
    // Ends the loop like a closed connection, with no log line and no dispatch.
    if (h.type == wire::Closing) break;
    Dispatch(h, payload.get(), text);
  }
  // By the time ReaderEnded tells others, the connection no longer offers this transport. If there
  // was no transport at the start, ReaderEnded is the only step that runs.
  if (t) c_.DropTransport(t);  // before anyone hears of the end
  t.reset();
  c_.ReaderEnded();
}

// Resource data is first matched with a waiting request. Everything else, and resource data nobody
// waits for, becomes a command for the agent.
void Reader::QueueForAgent(const wire::Header &h, const unsigned char *raw, const unsigned char *payload) {
  if (h.type == wire::ResourceData) {
    wire::Counted ct;
    wire::DecodeCounted(payload, h.length, ct);  // checked already
    // The key is the first id, a bar and the resource name, and has to be built the same way where
    // requests are entered. DecodeText has cut the trailing zeros, so a terminator never gets into
    // it.
    std::wstring key = UIDToWString(h.first) + L"|" + ct.text;
    ResourceHandler *waiting = nullptr;
    {
      // The lock covers the lookup and the erase, not the handler calls below. Erasing here means
      // one reply completes one request; a second reply with the same key goes to the agent queue.
      std::lock_guard<std::mutex> g(c_.pending_lock_);
      auto it = c_.pending_.find(key);
      if (it != c_.pending_.end()) {
        waiting = it->second;
        c_.pending_.erase(it);
      }
    }
    if (waiting) {
      // Starts as NotAvailable, so both an empty resource and a SetResource that returns false end
      // there. SetStatus is called in each case, and after SetResource, so the data is in place
      // when the status changes.
      ResourceHandler::ResourceStatus s = ResourceHandler::NotAvailable;
      if (ct.size == 0)
        rn_log(LM_WARNING, "Server reports resource " + wire::Escape(key) + " is not available");
      else if (waiting->SetResource(ct.size, ct.data))
        s = ResourceHandler::Available;
      waiting->SetStatus(s);
      return;
    }
  }
  // The block is sized for the header and payload exactly and holds them back to back. It needs
  // its own copy because Run frees the payload at the end of the loop turn.
  ACE_Message_Block *b = AgentCommandHandler::NewCommandBlock(wire::kHeaderSize + h.length);
  b->copy(reinterpret_cast<const char *>(raw), wire::kHeaderSize);
  if (h.length) b->copy(reinterpret_cast<const char *>(payload), h.length);
  c_.handler_.QueueCommand(b);
}

// Runs on the reader thread after both checks, so a slow monitor delays the next frame. Pointers
// given to monitors, to the payload, the text or the parameters, are good only during the call.
void Reader::Dispatch(const wire::Header &h, const unsigned char *payload, const std::wstring &text) {
  using namespace wire;
  ParametersImpl params;
  const wchar_t *txt = text.c_str();
  switch (h.type) {
    case EvTaskStarted:
    case EvTaskCompleted:
    case EvTaskResultReady:
    case EvTaskProgress:
    case EvTaskAssigned:
    case EvTaskCancelled:
    case EvResultFilename: {
      // Held through the session monitor's callback and the server monitor's call further down. A
      // std::mutex cannot be locked twice by one thread, so neither callback may do anything that
      // takes this lock.
      std::lock_guard<std::mutex> g(c_.sessions_lock_);
      Session *s = nullptr;
      for (Session *x : c_.sessions_)
        if (x->GetUID() == h.first) {
          s = x;
          break;
        }
      // Without a matching session or a session monitor this part is skipped, but the server
      // monitor below still hears of the event.
      if (s && s->GetMonitor()) {
        pelorin::Monitor *m = s->GetMonitor();
        // A temporary with ids and no description; a monitor that wants the task later must keep
        // the id, not the reference.
        Task task(&c_, h.first, h.second);
        switch (h.type) {
          case EvTaskStarted: m->TaskStarted(*s, task, h.argument); break;
          case EvTaskCompleted: m->TaskCompleted(*s, task); break;
          case EvTaskResultReady: m->TaskResultReady(*s, task, h.argument); break;
          case EvTaskProgress: m->TaskProgress(*s, task, FloatOf(payload)); break;
          case EvTaskAssigned:  // no agent text: null, the server's own assignment
            m->TaskAssigned(*s, task, h.length ? const_cast<wchar_t *>(txt) : nullptr);
            break;
          case EvTaskCancelled: m->TaskCancelled(*s, task); break;
          // Only EvResultFilename is left here, since the outer case list admits no other type.
          default: m->SetTaskResultFilename(h.second, txt); break;
        }
      }
      // The server monitor's event number. Started, result ready and result filename have none:
      // they give -1 and stop at the next line.
      int code = h.type == EvTaskCompleted ? 4 : h.type == EvTaskProgress ? 3 : h.type == EvTaskAssigned ? 2
               : h.type == EvTaskCancelled ? 1 : -1;
      if (code < 0) return;
      std::lock_guard<std::mutex> g2(c_.monitor_lock_);
      if (!Monitor()) return;
      params.SetParameter(L"Session", h.first);
      if (h.type == EvTaskProgress) params.SetFloat(L"Progress", FloatOf(payload));
      // With no agent text this stores an empty string, where the session monitor above got null.
      if (h.type == EvTaskAssigned) params.SetParameter(L"Agent", txt);
      Monitor()->TaskEvent(h.second, code, params);
      return;
    }
    case EvTaskResult: {
      std::lock_guard<std::mutex> g(c_.sessions_lock_);
      // The server monitor gets result bytes only while no session is registered. Once there is
      // one, a result whose session id matches none is dropped.
      if (c_.sessions_.empty()) {
        std::lock_guard<std::mutex> g2(c_.monitor_lock_);
        if (Monitor()) Monitor()->TaskResultReceived(h.first, h.second, h.argument, payload, h.length);
        return;
      }
      for (Session *s : c_.sessions_)
        if (s->GetUID() == h.first) {
          if (s->GetMonitor()) {
            Task task(&c_, h.first, h.second);
            s->GetMonitor()->TaskResult(*s, task, h.argument, const_cast<unsigned char *>(payload), h.length);
          }
          return;
        }
      return;
    }
    case EvServerMessage: {
      // The lock covers just the copying of the pointer, and the callback runs without it, unlike
      // the agent, session and task events below.
      Connection::ServerMonitor *m;
      {
        std::lock_guard<std::mutex> g(c_.monitor_lock_);
        m = Monitor();
      }
      if (m) m->ServerMessage(txt);
      return;
    }
    case EvServerReport:
    case EvAgentAdded:
    case EvAgentRemoved:
    case EvAgentEvent3:
    case EvAgentSession:
    case EvAgentEnabled:
    case EvAgentDisabled:
    case EvSessionCreated:
    case EvSessionDestroyed:
    case EvTaskCreated:
    case EvTaskEvent5: {
      // Held during the callback, so these monitor methods must not do anything that takes
      // monitor_lock_ again.
      std::lock_guard<std::mutex> g(c_.monitor_lock_);
      Connection::ServerMonitor *m = Monitor();
      if (!m) return;
      switch (h.type) {
        case EvServerReport: m->ServerReport(payload); break;
        case EvAgentAdded: m->AgentEvent(txt, 0, params); break;
        case EvAgentRemoved: m->AgentEvent(txt, 1, params); break;
        case EvAgentEvent3: m->AgentEvent(txt, 3, params); break;
        case EvAgentSession:
          params.SetParameter(L"Session", h.first);
          m->AgentEvent(txt, 2, params);
          break;
        case EvAgentEnabled:
        // Both types share event number 4; the integer "Enabled" tells them apart.
        case EvAgentDisabled:
          params.SetParameter(L"Enabled", h.type == EvAgentEnabled ? 1 : 0);
          m->AgentEvent(txt, 4, params);
          break;
        case EvSessionCreated:
          params.SetParameter(L"Description", txt);
          m->SessionEvent(h.first, 0, params);
          break;
        case EvSessionDestroyed: m->SessionEvent(h.first, 1, params); break;
        // Covers EvTaskCreated, sent as 0, and EvTaskEvent5, sent as 5.
        default:
          params.SetParameter(L"Description", txt);
          params.SetParameter(L"Session", h.first);
          m->TaskEvent(h.second, h.type == EvTaskCreated ? 0 : 5, params);
          break;
      }
      return;
    }
    case EvDetailReport: {
      Connection::ServerMonitor *m;
      {
        std::lock_guard<std::mutex> g(c_.monitor_lock_);
        m = Monitor();
      }
      // The text has the form type@name@value, split at the first two signs. "File@out@a@b" gives
      // Type "File", Name "out" and the value "a@b". With fewer than two signs the report is
      // dropped without a log line.
      std::size_t a = text.find(L'@');
      if (!m || a == std::wstring::npos) return;
      std::size_t b = text.find(L'@', a + 1);
      if (b == std::wstring::npos) return;
      params.SetParameter(L"Type", text.substr(0, a).c_str());
      params.SetParameter(L"Name", text.substr(a + 1, b - a - 1).c_str());
      params.SetParameter(L"Session", h.first);
      params.SetParameter(L"Task", h.second);
      // Only an argument of exactly 1 counts as enabled; 2 gives 0.
      params.SetParameter(L"Enabled", h.argument == 1 ? 1 : 0);
      std::wstring value = text.substr(b + 1);
      m->DetailReport(value.c_str(), params);
      return;
    }
    case EvTaskDetails: {
      Connection::ServerMonitor *m;
      {
        std::lock_guard<std::mutex> g(c_.monitor_lock_);
        m = Monitor();
      }
      if (!m) return;
      params.SetParameter(L"Session", h.first);
      params.SetParameter(L"Task", h.second);
      // Items have the form #name@value. In "x#State@Done#Note#Host@h1" the leading "x" and the
      // item "Note", which has no @, are skipped, leaving State "Done" and Host "h1". An item
      // named "Session" goes to the text map and does not replace the id set above.
      std::size_t at = text.find(L'#');
      while (at != std::wstring::npos) {
        std::size_t next = text.find(L'#', at + 1);
        // For "#a@1#b@2" the first turn has `at` 0 and `next` 4, so three characters are taken:
        // "a@1". The last item runs to the end of the text.
        std::wstring item = text.substr(at + 1, next == std::wstring::npos ? std::wstring::npos : next - at - 1);
        std::size_t k = item.find(L'@');
        if (k != std::wstring::npos) params.SetParameter(item.substr(0, k).c_str(), item.substr(k + 1).c_str());
        at = next;
      }
      m->TaskDetails(h.second, params);
      return;
    }
    // Types the table lists but that have no case here also end up in this branch. The payload has
    // been read whole already, so the next read starts at a frame boundary.
    default: {
      char b[96];
      std::snprintf(b, sizeof b, "Unknown message received (%08lx) - skipping %d bytes of data",
                    static_cast<unsigned long>(h.type), static_cast<int>(h.length));
      rn_log(LM_WARNING, b);
      return;
    }
  }
}

int ServerConnection::svc() {
  // The writer is set per thread, so it has to be installed here, on the reader's own thread. It
  // stays through ReaderEnded, which Run calls last, and is taken out before the thread ends.
  rn_install_log_writer(log_writer_.get());
  Reader(*this).Run();
  rn_install_log_writer(nullptr);
  return 0;
}

}  // namespace pelorin
