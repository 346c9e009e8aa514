// Fuzz target for the render-farm frame checks: the input as a stream of
// frames, each header checked against the limits and the message table,
// each payload against its rule, then decoded as the reader decodes it.
// A payload the checks pass must decode, and within its own bounds.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wire/wire.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  using namespace pelorin::wire;
  Limits limits;
  limits.maxLength = 1 << 16;
  while (size >= kHeaderSize) {
    Header h = GetHeader(data);
    data += kHeaderSize;
    size -= kHeaderSize;
    if (CheckHeader(h, limits) || h.length > size) return 0;
    // The payload in a block of its own, so a read past it is caught.
    std::vector<unsigned char> payload(data, data + h.length);
    data += h.length;
    size -= h.length;
    if (CheckPayload(h, payload.data())) return 0;
    const MessageInfo *m = Find(h.type);
    if (!m) continue;
    if (m->payload == Payload::Counted) {
      Counted c;
      if (!DecodeCounted(payload.data(), h.length, c)) std::abort();
      if (c.data + c.size != payload.data() + h.length) std::abort();
      if (!Escape(c.text).size() && !c.text.empty()) std::abort();
    } else if (m->payload == Payload::Text) {
      std::wstring t;
      if (!DecodeText(payload.data(), h.length, t)) std::abort();
      if (t.size() > h.length / 4) std::abort();
    }
  }
  return 0;
}
