// C++ only. The 128-bit id of render-farm sessions and tasks, its braced
// text form, its conversion to and from QUuid, and the library's small
// text and file helpers. Included by applications of the render agent
// library; holds no Qt, ACE or OpenSSL header (QUuid is declared only).
#ifndef RELAYNODE_PEL_UID_H
#define RELAYNODE_PEL_UID_H

#include <cstddef>
#include <cstring>
#include <string>

#define RN_API __attribute__((visibility("default")))

class QUuid;

namespace pelorin {

static_assert(sizeof(wchar_t) == 4, "texts cross the interface as 4-byte characters");

// QUuid's layout; the order in which an id travels in a message header.
struct RN_API PelUID {
  unsigned data1 = 0;
  unsigned short data2 = 0;
  unsigned short data3 = 0;
  unsigned char data4[8] = {};

  PelUID() = default;
  PelUID(unsigned d1, unsigned short d2, unsigned short d3, unsigned char *d4);
  PelUID(const PelUID &) = default;
  PelUID &operator=(const PelUID &) = default;
  // Parses the braced form toWString writes; anything else gives the zero id.
  explicit PelUID(wchar_t *text);

  // data1 alone, compared as unsigned numbers (kept as callers know it;
  // the library's own maps order by all 16 bytes, see PelUIDFullLess).
  bool operator<(const PelUID &other) const { return data1 < other.data1; }
  bool operator==(const PelUID &other) const;

  // The 38-character braced form and a terminator: buffers hold 39.
  void toString(char *buffer) const;
  void toWString(wchar_t *buffer) const;
};
static_assert(sizeof(PelUID) == 16);

// All 16 bytes, data1 first: the order of every id-keyed map here, so that
// ids sharing data1 stay distinct.
struct RN_API PelUIDFullLess {
  bool operator()(const PelUID &a, const PelUID &b) const;
};

RN_API void AssignUID(QUuid &to, const PelUID &from);
RN_API void AssignUID(PelUID &to, const QUuid &from);
// A fresh random id (QUuid::createUuid).
RN_API PelUID NewUID();
// The braced form as a wide string (log lines, pending-resource keys).
RN_API std::wstring UIDToWString(const PelUID &id);

// The whole text in the process's multibyte encoding (UTF-8 under a UTF-8
// locale, else each unconvertible character as '?').
RN_API std::string WStringToString(const std::wstring &text);
// Reads a whole file into a new[] buffer the caller frees with delete[];
// 0 (and *data untouched) when it is missing, unreadable or empty; a null
// or empty path sets *data to null.
RN_API unsigned LoadFileImage(const char *path, char **data);
RN_API unsigned LoadFileImage(const wchar_t *path, char **data);

class ServerSession;
// One process-wide 4096-byte text buffer, empty, that nothing fills.
RN_API const char *pel_get_codec(ServerSession *session);

}  // namespace pelorin

#endif
