// Ids, their text forms and the small text and file helpers. No state
// but the codec buffer; safe from any thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QUuid>
#include <climits>
#include <cstdio>
#include <cwchar>

#include "relaynode/pel_uid.h"

namespace pelorin {

// Converts ids between their four fields, the braced text form and QUuid, and gives the library
// its wide-to-multibyte conversion and whole-file loading. Text is parsed through QUuid but
// printed straight from the fields, and the wide forms are built on the narrow ones. The wide file
// loader likewise converts its path and hands over to the narrow one.
PelUID::PelUID(unsigned d1, unsigned short d2, unsigned short d3, unsigned char *d4)
    : data1(d1), data2(d2), data3(d3) {
  if (d4) std::memcpy(data4, d4, 8);
}

// The accepted length is 32 hex digits, 4 hyphens and 2 braces: 38. Text that is refused, or that
// parses to the null id, assigns nothing.
PelUID::PelUID(wchar_t *text) {
  if (!text) return;
  std::wstring w(text);
  // Exactly the braced form; QUuid would also take other spellings.
  if (w.size() != 38 || w.front() != L'{' || w.back() != L'}') return;
  for (wchar_t c : w)
    if (c > 0x7F) return;
  QUuid q(QString::fromStdWString(w));
  if (!q.isNull()) AssignUID(*this, q);
}

bool PelUID::operator==(const PelUID &o) const {
  return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

// Compares field by field, the later ones only on a tie, so two ids are equivalent here exactly
// when operator== holds. That makes it usable as an ordering for keyed containers.
bool PelUIDFullLess::operator()(const PelUID &a, const PelUID &b) const {
  if (a.data1 != b.data1) return a.data1 < b.data1;
  if (a.data2 != b.data2) return a.data2 < b.data2;
  if (a.data3 != b.data3) return a.data3 < b.data3;
  return std::memcmp(a.data4, b.data4, 8) < 0;
}

// The buffer must hold 39 characters, 38 of text and the terminator. Fields are zero-padded
// lower-case hex: a data1 of 0x1A prints as 0000001a.
void PelUID::toString(char *buffer) const {
  std::snprintf(buffer, 39, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", data1, data2, data3, data4[0],
                data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
}

void PelUID::toWString(wchar_t *buffer) const {
  char narrow[39];
  toString(narrow);
  // Copying all 39 characters includes the terminator.
  for (int i = 0; i < 39; ++i) buffer[i] = static_cast<wchar_t>(narrow[i]);
}

void AssignUID(QUuid &to, const PelUID &from) {
  to.data1 = from.data1;
  to.data2 = from.data2;
  to.data3 = from.data3;
  std::memcpy(to.data4, from.data4, 8);
}

void AssignUID(PelUID &to, const QUuid &from) {
  to.data1 = from.data1;
  to.data2 = from.data2;
  to.data3 = from.data3;
  std::memcpy(to.data4, from.data4, 8);
}

PelUID NewUID() {
  PelUID id;
  AssignUID(id, QUuid::createUuid());
  return id;
}

std::wstring UIDToWString(const PelUID &id) {
  wchar_t buffer[39];
  id.toWString(buffer);
  return buffer;
}

std::string WStringToString(const std::wstring &text) {
  // Sized by the conversion itself: a character may need several bytes.
  std::string out;
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (wchar_t c : text) {
    std::size_t n = std::wcrtomb(buf, c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      // After a failed conversion the shift state is unspecified, so it is reset before the next
      // character; the failed one becomes a single '?'.
      state = std::mbstate_t{};
      out += '?';
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

// Returns the size and hands over a new[] buffer that the caller must delete[]. A result of 0
// means nothing was loaded, which includes an empty file and anything that is not a regular file.
unsigned LoadFileImage(const char *path, char **data) {
  if (!path || !*path) {
    *data = nullptr;
    return 0;
  }
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > UINT_MAX) {
    ::close(fd);
    return 0;
  }
  unsigned size = static_cast<unsigned>(st.st_size);
  char *buf = new char[size];
  std::size_t got = 0;
  // read() may deliver less than asked, so the loop continues until the size is reached. A file of
  // 10 bytes cut to 6 meanwhile ends with got at 6, and the partial buffer is discarded.
  while (got < size) {
    ssize_t r = ::read(fd, buf + got, size - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  if (got != size) {
    delete[] buf;
    return 0;
  }
  *data = buf;
  return size;
}

unsigned LoadFileImage(const wchar_t *path, char **data) {
  if (!path || !*path) {
    *data = nullptr;
    return 0;
  }
  std::string narrow = WStringToString(path);
  return LoadFileImage(narrow.c_str(), data);
}

const char *pel_get_codec(ServerSession *) {
  // Static storage: the pointer stays valid for the life of the process and must not be freed.
  static const char codec[4096] = {};
  return codec;
}

}  // namespace pelorin
