// The message table and the codec of the render-farm wire format. The
// receive checks run on the reader thread before any payload is
// allocated or dispatched; a failed check drops the connection.
#include "wire/wire.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelorin::wire {
namespace {

// The wire's words are little-endian whatever the host's order.
template <class T>
void put_le(T v, unsigned char *out) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
template <class T>
T get_le(const unsigned char *in) {
  T v = 0;
  // The byte is widened to T before the shift; as a plain int, 0x80 shifted by 24 would run into
  // the sign bit. The outer cast brings 16-bit values back from int.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | T(in[i]) << (8 * i));
  return v;
}

using D = Direction;
using P = Payload;

// The payload column decides which checks a received message gets, so a wrong entry refuses good
// messages or lets bad ones reach Dispatch. Names are for log lines and can repeat, as
// "TaskResult" does; the type number is the key.
const std::vector<MessageInfo> kTable = {
    {Hello, "Hello", D::ToServer, P::Text},
    {HelloAccepted, "HelloAccepted", D::FromServer, P::Ignored},
    {VersionMismatch, "VersionMismatch", D::FromServer, P::Ignored},
    {Goodbye, "Goodbye", D::ToServer, P::None},
    {Closing, "Closing", D::FromServer, P::Ignored},
    {AgentRegistration, "AgentRegistration", D::ToServer, P::Text},
    {CreateSession, "CreateSession", D::ToServer, P::Text},
    {DestroySession, "DestroySession", D::ToServer, P::None},
    {SessionData, "SessionData", D::ToServer, P::Counted},
    {SessionResource, "SessionResource", D::ToServer, P::Counted},
    {CreateTask, "CreateTask", D::ToServer, P::Text},
    {DestroyTask, "DestroyTask", D::ToServer, P::None},
    {TaskData, "TaskData", D::ToServer, P::Counted},
    {ExecuteTask, "ExecuteTask", D::ToServer, P::Text},
    {RequestResult, "RequestResult", D::ToServer, P::None},
    {RequestResults, "RequestResults", D::ToServer, P::None},
    {RequestOutputFiles, "RequestOutputFiles", D::ToServer, P::None},
    {ListAgents, "ListAgents", D::ToServer, P::None},
    {ListTasks, "ListTasks", D::ToServer, P::None},
    {TextCommand, "TextCommand", D::ToServer, P::Text},
    {AddMonitorFlags, "AddMonitorFlags", D::ToServer, P::Flags},
    {RemoveMonitorFlags, "RemoveMonitorFlags", D::ToServer, P::Flags},
    {AgentReady, "AgentReady", D::ToServer, P::None},
    {TaskAccepted, "TaskAccepted", D::ToServer, P::None},
    {TaskStarting, "TaskStarting", D::ToServer, P::None},
    {TaskProgress, "TaskProgress", D::ToServer, P::Float},
    {TaskFinished, "TaskFinished", D::ToServer, P::None},
    {AgentFailure, "AgentFailure", D::ToServer, P::Failure},
    {TaskResult, "TaskResult", D::ToServer, P::Bytes},
    {ResourceRequest, "ResourceRequest", D::ToServer, P::Text},
    {StopAgent, "StopAgent", D::FromServer, P::Ignored},
    {SetSessionData, "SetSessionData", D::FromServer, P::Counted},
    {RunTask, "RunTask", D::FromServer, P::Counted},
    {SendResult, "SendResult", D::FromServer, P::None},
    {DiscardResults, "DiscardResults", D::FromServer, P::None},
    {ResourceData, "ResourceData", D::FromServer, P::Counted},
    {CancelTask, "CancelTask", D::FromServer, P::None},
    {EvTaskStarted, "TaskStarted", D::FromServer, P::None},
    {EvTaskCompleted, "TaskCompleted", D::FromServer, P::None},
    {EvTaskResultReady, "TaskResultReady", D::FromServer, P::None},
    {EvTaskResult, "TaskResult", D::FromServer, P::Bytes},
    {EvTaskProgress, "TaskProgress", D::FromServer, P::Float},
    {EvTaskAssigned, "TaskAssigned", D::FromServer, P::Text},
    {EvServerMessage, "ServerMessage", D::FromServer, P::Text},
    {EvServerReport, "ServerReport", D::FromServer, P::Bytes},
    {EvAgentAdded, "AgentAdded", D::FromServer, P::Text},
    {EvAgentRemoved, "AgentRemoved", D::FromServer, P::Text},
    {EvSessionCreated, "SessionCreated", D::FromServer, P::Text},
    {EvSessionDestroyed, "SessionDestroyed", D::FromServer, P::None},
    {EvTaskCreated, "TaskCreated", D::FromServer, P::Text},
    {EvTaskCancelled, "TaskCancelled", D::FromServer, P::None},
    {EvAgentEvent3, "AgentEvent", D::FromServer, P::Text},
    {EvAgentSession, "AgentSession", D::FromServer, P::Text},
    {EvAgentEnabled, "AgentEnabled", D::FromServer, P::Text},
    {EvAgentDisabled, "AgentDisabled", D::FromServer, P::Text},
    {EvTaskEvent5, "TaskEvent", D::FromServer, P::Text},
    {EvDetailReport, "DetailReport", D::FromServer, P::Text},
    {EvTaskDetails, "TaskDetails", D::FromServer, P::Text},
    {EvResultFilename, "ResultFilename", D::FromServer, P::Text},
};

// Accepts 0 to 0x10FFFF without the surrogates 0xD800 to 0xDFFF. Zero passes, so terminators are
// left for DecodeText to trim.
bool ScalarValue(uint32_t u) { return u < 0x110000u && (u < 0xD800u || u > 0xDFFFu); }

}  // namespace

const std::vector<MessageInfo> &Table() { return kTable; }

// Returns a pointer into the constant table, or null for an unknown type, which callers must test
// for.
const MessageInfo *Find(uint32_t type) {
  for (const MessageInfo &m : kTable)
    if (m.type == type) return &m;
  return nullptr;
}

// Fills 16 bytes. The first three fields are numbers and go low byte first, so a data1 of
// 0x11223344 becomes 44 33 22 11; the last eight are plain bytes and keep their order.
void PutUID(const PelUID &id, unsigned char *out) {
  put_le<std::uint32_t>(id.data1, out);
  put_le<std::uint16_t>(id.data2, out + 4);
  put_le<std::uint16_t>(id.data3, out + 6);
  std::memcpy(out + 8, id.data4, 8);
}

PelUID GetUID(const unsigned char *in) {
  PelUID id;
  id.data1 = get_le<std::uint32_t>(in);
  id.data2 = get_le<std::uint16_t>(in + 4);
  id.data3 = get_le<std::uint16_t>(in + 6);
  std::memcpy(id.data4, in + 8, 8);
  return id;
}

// Leaves the magic and the length at the Header's own defaults; a sender with a payload sets the
// length afterwards.
Header MakeHeader(uint32_t type, const PelUID &first, const PelUID &second, uint32_t argument) {
  Header h;
  h.type = type;
  h.first = first;
  h.second = second;
  h.argument = argument;
  return h;
}

// Writes field by field at fixed offsets, so neither padding in the struct nor the host's byte
// order reaches the wire. The two ids take 16 bytes each, from 12 and from 28, and the last word
// ends at byte 48. GetHeader must use the same offsets.
void PutHeader(const Header &h, unsigned char out[kHeaderSize]) {
  put_le<std::uint32_t>(h.magic, out);
  put_le<std::uint32_t>(h.type, out + 4);
  put_le<std::uint32_t>(h.length, out + 8);
  PutUID(h.first, out + 12);
  PutUID(h.second, out + 28);
  put_le<std::uint32_t>(h.argument, out + 44);
}

Header GetHeader(const unsigned char in[kHeaderSize]) {
  Header h;
  h.magic = get_le<std::uint32_t>(in);  // never checked: any magic is processed
  h.type = get_le<std::uint32_t>(in + 4);
  h.length = get_le<std::uint32_t>(in + 8);
  h.first = GetUID(in + 12);
  h.second = GetUID(in + 28);
  h.argument = get_le<std::uint32_t>(in + 44);
  return h;
}

// Null counts as empty text, and the encoders below depend on that.
std::size_t TextLength(const wchar_t *text) { return text ? std::wcslen(text) : 0; }

// With `n` 0 the text is not touched, so it may be null.
static void PutUnits(const wchar_t *text, std::size_t n, unsigned char *out) {
  for (std::size_t i = 0; i < n; ++i) put_le<std::uint32_t>(static_cast<uint32_t>(text[i]), out + 4 * i);
}

std::vector<unsigned char> EncodeText(const wchar_t *text, bool terminated) {
  std::size_t n = TextLength(text);
  // The buffer starts zeroed, so the terminator needs no write of its own. "ab" takes 8 bytes, or
  // 12 with the terminator.
  std::vector<unsigned char> out(4 * (n + (terminated ? 1 : 0)), 0);
  PutUnits(text, n, out.data());
  return out;
}

std::vector<unsigned char> EncodeCounted(const wchar_t *text, const void *data, uint32_t size) {
  // The count includes the terminator, so null or empty text has a count of 1. For "ab" with 5
  // data bytes the count is 3, the data starts at byte 16 and the whole is 21 bytes.
  std::size_t n = TextLength(text) + 1;
  std::vector<unsigned char> out(4 + 4 * n + size, 0);
  put_le<std::uint32_t>(static_cast<uint32_t>(n), out.data());
  PutUnits(text, n - 1, out.data() + 4);
  // With no data the pointer may be null, so memcpy is skipped.
  if (size) std::memcpy(out.data() + 4 + 4 * n, data, size);
  return out;
}

std::vector<unsigned char> EncodeU32(uint32_t v) {
  std::vector<unsigned char> out(4);
  put_le<std::uint32_t>(v, out.data());
  return out;
}

std::vector<unsigned char> EncodeFloat(float v) { return EncodeU32(std::bit_cast<std::uint32_t>(v)); }

// The fallback is used for an unset or empty variable, for 0 and for trailing characters, as in
// "10s". A number too large for strtoul comes back as the largest unsigned long, which the caller
// then caps.
static unsigned long EnvNumber(const char *name, unsigned long fallback) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  char *end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  return (*end || n == 0) ? fallback : n;
}

Limits LimitsFromEnvironment() {
  Limits l;
  // The cap leaves room for the header, so header plus payload still fits in 32 bits.
  l.maxLength = static_cast<uint32_t>(std::min<unsigned long>(EnvNumber("RELAYNODE_MAX_MESSAGE", l.maxLength),
                                                              0xFFFFFFFFul - kHeaderSize));
  // One day is 86400000 ms, which fits the int that the reader turns this limit into.
  l.readTimeoutMs = static_cast<unsigned>(std::min<unsigned long>(
      EnvNumber("RELAYNODE_READ_TIMEOUT_MS", l.readTimeoutMs), 24ul * 3600 * 1000));
  l.helloTimeoutMs = static_cast<unsigned>(std::min<unsigned long>(
      EnvNumber("RELAYNODE_HELLO_TIMEOUT_MS", l.helloTimeoutMs), 24ul * 3600 * 1000));
  return l;
}

// False means the text must not be used: `out` may hold the part before the bad unit. No bytes at
// all give an empty text and true.
bool DecodeText(const unsigned char *p, std::size_t bytes, std::wstring &out) {
  out.clear();
  if (bytes % 4) return false;
  std::size_t n = bytes / 4;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Reads through get_le because the payload has no promised alignment or byte order.
    uint32_t u = get_le<std::uint32_t>(p + 4 * i);
    if (!ScalarValue(u)) return false;
    out.push_back(static_cast<wchar_t>(u));
  }
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  // Only zeros at the end have been cut, so text sent with or without a terminator decodes alike.
  // The units a, 0, b, 0, 0 give a, 0, b.
  return true;
}

bool DecodeCounted(const unsigned char *p, std::size_t bytes, Counted &out) {
  if (bytes < 4) return false;
  // Held in 64 bits so the product below cannot wrap. A count of 0x40000000 times 4 would be 0 in
  // 32 bits and pass; here it is compared as 4 GiB and refused.
  uint64_t n = get_le<std::uint32_t>(p);
  if (4 + 4 * n > bytes) return false;
  if (!DecodeText(p + 4, static_cast<std::size_t>(4 * n), out.text)) return false;
  // Points into the caller's buffer, so `out` must not outlive the payload. With 21 bytes and a
  // count of 3 the data starts at 16 and has size 5; if the text fills the message, the size is 0.
  out.data = p + 4 + 4 * n;
  out.size = static_cast<uint32_t>(bytes - 4 - 4 * n);
  return true;
}

// Returns null when the header passes, otherwise a constant text for the log. The limit is tested
// before the type is looked up, because the payload of an unknown type is read as well.
const char *CheckHeader(const Header &h, const Limits &limits) {
  if (h.length > limits.maxLength) return "message longer than the limit";
  const MessageInfo *m = Find(h.type);
  if (!m) return nullptr;  // unknown types are skipped with their payload
  switch (m->payload) {
    case Payload::None: return h.length == 0 ? nullptr : "payload on a message that has none";
    case Payload::Float:
    case Payload::Flags: return h.length == 4 ? nullptr : "payload of the wrong size";
    case Payload::Failure: return h.length == 8 ? nullptr : "payload of the wrong size";
    case Payload::Text: return h.length % 4 == 0 ? nullptr : "text not a whole number of units";
    // The count alone takes four bytes. Whether the text it announces fits is seen only in
    // CheckPayload.
    case Payload::Counted: return h.length >= 4 ? nullptr : "counted text shorter than its count";
    // These two have no fixed form, so the length limit above is their only check.
    case Payload::Ignored:
    case Payload::Bytes: return nullptr;
  }
  return nullptr;
}

// Expects h.length bytes at `payload` and a header that passed CheckHeader. It decodes into a
// temporary just to learn whether that works; the reader decodes again for the result.
const char *CheckPayload(const Header &h, const unsigned char *payload) {
  const MessageInfo *m = Find(h.type);
  if (!m) return nullptr;
  if (m->payload == Payload::Text) {
    std::wstring t;
    return DecodeText(payload, h.length, t) ? nullptr : "text holds a unit that is no Unicode character";
  }
  if (m->payload == Payload::Counted) {
    Counted c;
    return DecodeCounted(payload, h.length, c) ? nullptr : "counted text longer than its message";
  }
  return nullptr;
}

// Makes text fit for one quoted log line: controls become visible escapes and the rest goes out as
// UTF-8. A line feed becomes \x0a, so a name from the server cannot start a new line.
std::string Escape(const std::wstring &text) {
  std::string out;
  for (wchar_t c : text) {
    uint32_t u = static_cast<uint32_t>(c);
    // The backslash is escaped too, so that a literal \x0a in the text can be told from an escaped
    // line feed.
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
      char buf[8];
      // Values here are below 0xA0, so two digits are enough: four characters and a terminator fit
      // the buffer.
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else {  // UTF-8, whatever the locale
      // Two bytes up to 0x7FF, three up to 0xFFFF, four above. U+00E9 gives C3 A9, U+20AC gives E2
      // 82 AC and U+1F600 gives F0 9F 98 80.
      if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
      } else {
        if (u < 0x10000) {
          out += static_cast<char>(0xE0 | (u >> 12));
        } else {
          out += static_cast<char>(0xF0 | (u >> 18));
          out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        }
        // Shared by the three-byte and four-byte forms, so it must follow both lead branches.
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      }
      // The low six bits close all the multi-byte forms.
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace pelorin::wire
