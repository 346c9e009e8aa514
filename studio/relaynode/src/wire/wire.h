// The render-farm wire format: the 48-byte header, the payload encodings
// and the one table of message types from which the encoder, the receive
// checks and the log names all come. Every number goes through Qt's
// little-endian helpers; no struct is sent whole. Pure functions, no
// locks; included by the connection, the reader and the agent only.
#ifndef RN_WIRE_WIRE_H
#define RN_WIRE_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "relaynode/pel_uid.h"

namespace pelorin::wire {

constexpr uint32_t kMagic = 0x01040001u;
constexpr std::size_t kHeaderSize = 48;

enum Type : uint32_t {
  Hello = 1, HelloAccepted = 2, VersionMismatch = 3, Goodbye = 4, Closing = 5, AgentRegistration = 6,
  CreateSession = 0x40000001, DestroySession = 0x40000002, SessionData = 0x40000003,
  SessionResource = 0x40000004, CreateTask = 0x40000005, DestroyTask = 0x40000006, TaskData = 0x40000007,
  ExecuteTask = 0x40000008, RequestResult = 0x40000009, RequestResults = 0x4000000A,
  RequestOutputFiles = 0x4000000B, ListAgents = 0x41000000, ListTasks = 0x41000001,
  TextCommand = 0x42000000, AddMonitorFlags = 0x60000001, RemoveMonitorFlags = 0x60000002,
  AgentReady = 0x10000001, TaskAccepted = 0x10000002, TaskStarting = 0x10000003,
  TaskProgress = 0x10000004, TaskFinished = 0x10000005, AgentFailure = 0x10000006,
  TaskResult = 0x10000007, ResourceRequest = 0x10000008,
  StopAgent = 0x20000002, SetSessionData = 0x20000003, RunTask = 0x20000004, SendResult = 0x20000005,
  DiscardResults = 0x20000006, ResourceData = 0x20000007, CancelTask = 0x20000009,
  EvTaskStarted = 0x50000001, EvTaskCompleted = 0x50000002, EvTaskResultReady = 0x50000003,
  EvTaskResult = 0x50000004, EvTaskProgress = 0x50000005, EvTaskAssigned = 0x50000007,
  EvServerMessage = 0x50000008, EvServerReport = 0x51000000, EvAgentAdded = 0x51000001,
  EvAgentRemoved = 0x51000002, EvSessionCreated = 0x51000003, EvSessionDestroyed = 0x51000004,
  EvTaskCreated = 0x51000005, EvTaskCancelled = 0x51000006, EvAgentEvent3 = 0x51000007,
  EvAgentSession = 0x51000008, EvAgentEnabled = 0x5100000A, EvAgentDisabled = 0x5100000B,
  EvTaskEvent5 = 0x5100000C, EvDetailReport = 0x52000000, EvTaskDetails = 0x52000002,
  EvResultFilename = 0x52000003,
};

// How a payload is laid out, and so how a received one is checked.
enum class Payload : uint8_t {
  None,     // length 0
  Ignored,  // any length, read and dropped (closing, stop)
  Text,     // UTF-32 units, no terminator (one may be present on receipt)
  Counted,  // u32 N, N units, then data
  Float,    // 4 bytes
  Flags,    // u32
  Failure,  // u32 type, u32 code
  Bytes,    // opaque
};

enum class Direction : uint8_t { ToServer, FromServer };

struct MessageInfo {
  uint32_t type;
  const char *name;
  Direction direction;
  Payload payload;
};

// The row of a type, or null for a type the table does not hold.
const MessageInfo *Find(uint32_t type);
const std::vector<MessageInfo> &Table();

struct Header {
  uint32_t magic = kMagic;
  uint32_t type = 0;
  uint32_t length = 0;
  PelUID first;
  PelUID second;
  uint32_t argument = 0;
};

// A header of `type` with its ids and argument; length 0.
Header MakeHeader(uint32_t type, const PelUID &first = PelUID(), const PelUID &second = PelUID(),
                  uint32_t argument = 0);
void PutHeader(const Header &h, unsigned char out[kHeaderSize]);
Header GetHeader(const unsigned char in[kHeaderSize]);
void PutUID(const PelUID &id, unsigned char *out);
PelUID GetUID(const unsigned char *in);

// A wide text's length in characters; null counts 0.
std::size_t TextLength(const wchar_t *text);
// Plain text bytes (no terminator); terminated adds one zero unit.
std::vector<unsigned char> EncodeText(const wchar_t *text, bool terminated);
// Counted text: u32 N (characters + 1), the units with their zero, the data.
std::vector<unsigned char> EncodeCounted(const wchar_t *text, const void *data, uint32_t size);
std::vector<unsigned char> EncodeU32(uint32_t v);
std::vector<unsigned char> EncodeFloat(float v);

// Limits applied to every received frame before anything is allocated.
struct Limits {
  uint32_t maxLength = 256u << 20;
  unsigned readTimeoutMs = 60000;
  unsigned helloTimeoutMs = 15000;  // the hello's reply (and the TLS handshake)
};
// From RELAYNODE_MAX_MESSAGE, RELAYNODE_READ_TIMEOUT_MS and
// RELAYNODE_HELLO_TIMEOUT_MS where set.
Limits LimitsFromEnvironment();

// A received text: every unit a Unicode scalar value; a trailing zero
// unit dropped, the string's own terminator ends it.
bool DecodeText(const unsigned char *p, std::size_t bytes, std::wstring &out);
struct Counted {
  std::wstring text;
  const unsigned char *data = nullptr;
  uint32_t size = 0;
};
bool DecodeCounted(const unsigned char *p, std::size_t bytes, Counted &out);

// Empty when a header may be followed by its payload, else why not: the
// length cap and the exact sizes of fixed payloads.
const char *CheckHeader(const Header &h, const Limits &limits);
// Empty when a whole received payload follows its type's rule.
const char *CheckPayload(const Header &h, const unsigned char *payload);

// Log texts: control characters and quotes escaped, so a hostile text is
// one line.
std::string Escape(const std::wstring &text);

}  // namespace pelorin::wire

#endif
