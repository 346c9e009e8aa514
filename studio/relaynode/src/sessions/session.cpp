// Sessions and tasks: each operation one message of the wire table.
#include "sessions/session.h"

#include "connection/server_connection.h"

namespace pelorin {

ServerSession::~ServerSession() = default;
ServerTask::~ServerTask() = default;

namespace {

// Sends the text without a terminator, four bytes a character: "abc" makes a length of 12. A null
// text makes an empty payload.
bool SendText(ServerConnection *c, wire::Header h, const void *text) {
  std::vector<unsigned char> p = wire::EncodeText(static_cast<const wchar_t *>(text), false);
  h.length = static_cast<uint32_t>(p.size());
  return c->send_packet(h, p.data()) == 0;
}

// Null data counts as empty whatever `size` says. The length set here covers the data alone, as
// the text goes to send_packet as an argument of its own.
unsigned SendCounted(ServerConnection *c, wire::Header h, const void *data, unsigned size, const void *text) {
  h.length = data ? size : 0;
  return c->send_packet(h, static_cast<const wchar_t *>(text ? text : L""), data) == 0 ? 0u : static_cast<unsigned>(RN_SEND_FAILED);
}

// Reads the file whole and sends it with `send`; frees the bytes.
template <typename F> unsigned FromFile(const void *path, F send) {
  char *bytes = nullptr;
  unsigned size = LoadFileImage(static_cast<const wchar_t *>(path), &bytes);
  // A size of 0 stands for both a failed load and an empty file, and nothing is sent in either
  // case.
  if (size == 0) return RN_NO_DATA;
  // The bytes are freed right after this, so `send` must be finished with them when it returns.
  unsigned r = send(bytes, size);
  delete[] bytes;
  return r;
}

}  // namespace

// Registering comes last, when the id and the null monitor are in place, because the reader thread
// may look at the session from then on.
Session::Session(ServerConnection *connection, const PelUID &id) : connection_(connection), id_(id) {
  connection_->RegisterSession(this);
}

Session::~Session() { connection_->UnregisterSession(this); }

// Sends the message and leaves this object alive. If the send fails, the connection is closed
// instead.
void Session::DestroySession() {
  if (connection_->send_packet(wire::MakeHeader(wire::DestroySession, id_), nullptr) != 0) connection_->Disconnect();
}

// The pointer is stored before the flags are worked out, so that the update can see it. It is
// atomic because the reader thread loads it.
void Session::SetMonitor(Monitor *monitor) {
  monitor_ = monitor;
  connection_->UpdateMonitorFlags();
}

unsigned Session::SetSessionData(void *data, unsigned size, void *type) {
  return SendCounted(connection_, wire::MakeHeader(wire::SessionData, id_), data, size, type);
}

unsigned Session::SetSessionData(void *path, void *type) {
  // The call with three arguments picks the overload that takes data, so the file form ends in the
  // same sender and does not call itself.
  return FromFile(path, [&](char *d, unsigned n) { return SetSessionData(d, n, type); });
}

unsigned Session::SetResourceData(void *data, unsigned size, void *name) {
  return SendCounted(connection_, wire::MakeHeader(wire::SessionResource, id_), data, size, name);
}

unsigned Session::SetResourceData(void *path, void *name) {
  return FromFile(path, [&](char *d, unsigned n) { return SetResourceData(d, n, name); });
}

// Sends nothing and does not ask whether the task exists. The caller owns the returned object.
ServerTask *Session::GetTask(const PelUID &id) { return new Task(*this, id, nullptr); }

// The id is made here and sent to the server, so the task can be used without waiting for an
// answer. The object comes back whatever the send returned, and the caller owns it.
ServerTask *Session::CreateTask(void *description) {
  PelUID id = NewUID();
  SendText(connection_, wire::MakeHeader(wire::CreateTask, id_, id), description);
  return new Task(*this, id, static_cast<const wchar_t *>(description));
}

void Session::DestroyTask(const PelUID &id) { connection_->send_packet(wire::MakeHeader(wire::DestroyTask, id_, id), nullptr); }

bool Session::RequestOutputFilenames() {
  return connection_->send_packet(wire::MakeHeader(wire::RequestOutputFiles, id_), nullptr) == 0;
}

bool Session::RequestResults() { return connection_->send_packet(wire::MakeHeader(wire::RequestResults, id_), nullptr) == 0; }

// Copies the session's id and connection pointer, so the task may outlive the Session but not the
// connection.
Task::Task(const Session &session, const PelUID &id, const wchar_t *description)
    : id_(id), session_(session.GetUID()), connection_(session.connection_), description_(description ? description : L"") {}

// Used by the reader for the tasks it shows to monitors. It has no description, so Execute on such
// a task sends an empty text.
Task::Task(ServerConnection *connection, const PelUID &session, const PelUID &id)
    : id_(id), session_(session), connection_(connection) {}

unsigned Task::SetTaskData(void *data, unsigned size, void *type) {
  return SendCounted(connection_, wire::MakeHeader(wire::TaskData, session_, id_), data, size, type);
}

unsigned Task::SetTaskData(void *path, void *type) {
  return FromFile(path, [&](char *d, unsigned n) { return SetTaskData(d, n, type); });
}

// Sends the description again, from the copy kept in this object.
bool Task::Execute() { return SendText(connection_, wire::MakeHeader(wire::ExecuteTask, session_, id_), description_.c_str()); }

bool Task::RequestResult(unsigned n) {
  return connection_->send_packet(wire::MakeHeader(wire::RequestResult, session_, id_, n), nullptr) == 0;
}

// Sends the same message as Session::DestroyTask but tells the caller whether it went out. The
// object itself is not deleted.
bool Task::DestroyTaskOnServer() {
  return connection_->send_packet(wire::MakeHeader(wire::DestroyTask, session_, id_), nullptr) == 0;
}

}  // namespace pelorin
