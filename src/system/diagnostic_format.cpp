/*
** Formatting of one diagnostic into a caller's buffer.
**
** With a usable message file the line is "NNNN: " and the file's text for
** the number with its placeholders filled from the argument cells; without
** one it is the generic form "SEVERITY:  Module m, diagnostic code n [ args ]".
** The text is built from segments that are appended only whole: the first
** segment that does not fit stops the text and the answer is 2.
**
** Formatting allocates nothing: the message file is read into the settings'
** line buffer and each placeholder goes through a stack scratch buffer. The
** file is searched from the top for every diagnostic, so a message file is
** meant to be small. Numbers are written in the C locale.
*/
#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "system/diagnostics_private.h"
#include "system/system_private.h"

namespace {

// Invariant: len <= cap, buf[len] == 0, and nothing is appended once
// overflow is set (except the closing line end the message form allows).
struct Text {
  char *buf;
  size_t cap;  // size - 1
  size_t len = 0;
  bool overflow = false;

  Text(char *b, size_t size) : buf(b), cap(size - 1) { buf[0] = 0; }

  void put(const char *s, size_t n) {
    if (overflow) return;
    if (n > cap - len) {
      overflow = true;
      return;
    }
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
    assert(len <= cap);
  }
  void put(const char *s) { put(s, strlen(s)); }
  void put(char c) { put(&c, 1); }
  // The one segment allowed after an overflow.
  void close_line() {
    if (overflow && len < cap) {
      buf[len++] = '\n';
      buf[len] = 0;
    }
  }
};

// snprintf's answer clamped to what it wrote.
size_t written(int r, size_t size) {
  if (r < 0) return 0;
  return static_cast<size_t>(r) < size ? static_cast<size_t>(r) : size - 1;
}

// Pointers print as 0x... on every libc (glibc writes "(nil)" for %p).
size_t format_pointer(char *dst, size_t size, const void *p) {
  return written(snprintf(dst, size, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p)), size);
}

// %.<precision>g in the C locale whatever the process locale is.
size_t format_real(char *dst, size_t size, double v, int precision) {
  auto r = std::to_chars(dst, dst + size - 1, v, std::chars_format::general, precision);
  if (r.ec != std::errc()) return written(snprintf(dst, size, "?"), size);
  *r.ptr = 0;
  return static_cast<size_t>(r.ptr - dst);
}

const char *severity_word(KtStatus status) {
  if (status & KI_SEVERITY_ERROR) return "ERROR: ";
  if (status & KI_SEVERITY_WARNING) return "WARNING: ";
  if (status & KI_SEVERITY_INFO) return "INFO: ";  // information is tested before debug
  if (status & KI_SEVERITY_DEBUG) return "DEBUG: ";
  return "<UNKNOWN>: ";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Segments of a generic string argument: a blank and the quoted text.
constexpr size_t kQuotedSegment = 508;

void generic_form(Text &out, KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count,
                  const KtData *cells) {
  char scratch[64];
  out.put(severity_word(status));
  out.put(" Module ");
  out.put(scratch, written(snprintf(scratch, sizeof scratch, "%" PRId32, static_cast<KtInt32>(module)), sizeof scratch));
  out.put(", diagnostic code ");
  out.put(scratch, written(snprintf(scratch, sizeof scratch, "%" PRId32, number), sizeof scratch));
  if (count <= 0) {
    out.put('\n');
    return;
  }
  out.put(" [");
  char segment[kQuotedSegment + 4];
  for (KtInt32 i = 0; i < count; ++i) {
    const KtData &c = cells[i];
    size_t n;
    switch (c.type) {
      case KI_TYPE_INT32:
        n = written(snprintf(scratch, sizeof scratch, " %" PRId32, c.value.i32), sizeof scratch);
        out.put(scratch, n);
        break;
      case KI_TYPE_NAT32:
        n = written(snprintf(scratch, sizeof scratch, " %" PRIu32, c.value.n32), sizeof scratch);
        out.put(scratch, n);
        break;
      case KI_TYPE_DOUBLE:
        scratch[0] = ' ';
        out.put(scratch, 1 + format_real(scratch + 1, sizeof scratch - 1, c.value.f64, 15));
        break;
      case KI_TYPE_GENERIC_PTR:
        scratch[0] = ' ';
        out.put(scratch, 1 + format_pointer(scratch + 1, sizeof scratch - 1, c.value.ptr));
        break;
      case KI_TYPE_STRING: {
        const char *s = c.value.str ? c.value.str : "<null string>";
        size_t left = strlen(s);
        do {  // an empty text is still one quoted segment
          size_t take = left < kQuotedSegment ? left : kQuotedSegment;
          segment[0] = ' ';
          segment[1] = '"';
          memcpy(segment + 2, s, take);
          segment[2 + take] = '"';
          out.put(segment, take + 3);
          s += take;
          left -= take;
        } while (left > 0 && !out.overflow);
        break;
      }
      default:
        out.put(" ?");
    }
    if (out.overflow) return;
  }
  out.put(" ]");
  out.put('\n');
}

// Finds message `number` in the message file. A line matches when its
// leading digits, less leading zeros, are exactly the number's digits: a
// longer number that starts with the same digits is another message. The
// answer points into the line buffer at the text after the blanks, line end
// included, or is null.
const char *find_message(KvDiagnosticSettings &s, KtInt32 number) {
  char digits[16];
  size_t nd = written(snprintf(digits, sizeof digits, "%" PRId32, number), sizeof digits);
  FILE *f = s.message_file;
  rewind(f);
  bool rest_of_long_line = false;
  while (fgets(s.line, KV_SS_DIAGNOSTIC_LINE_SIZE, f)) {
    size_t len = strlen(s.line);
    bool cut = len == KV_SS_DIAGNOSTIC_LINE_SIZE - 1 && s.line[len - 1] != '\n';
    bool skip = rest_of_long_line;  // the tail of an over-long line is not a line
    rest_of_long_line = cut;
    if (skip) continue;
    const char *p = s.line;
    while (p[0] == '0' && is_digit(p[1])) ++p;
    size_t run = 0;
    while (is_digit(p[run])) ++run;
    if (run != nd || memcmp(p, digits, nd) != 0) continue;
    p += run;
    while (*p == ' ' || *p == '\t') ++p;
    return p;
  }
  clearerr(f);
  return nullptr;
}

char escaped(char c) {
  switch (c) {
    case '"': case '\'': case '?': case '\\': return c;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return 0;  // dropped with its backslash
  }
}

// One placeholder into scratch; the answer is its length.
size_t placeholder(char *scratch, char conversion, bool zero, int width, const KtData &c) {
  const size_t size = KV_SS_DIAGNOSTIC_SCRATCH_SIZE;
  switch (conversion) {
    case 'd':
      return written(snprintf(scratch, size, zero ? "%0*" PRId32 : "%*" PRId32, width,
                              static_cast<KtInt32>(c.value.words[0])), size);
    case 'u':
      return written(snprintf(scratch, size, zero ? "%0*" PRIu32 : "%*" PRIu32, width, c.value.words[0]), size);
    case 'x':
      return written(snprintf(scratch, size, zero ? "%0*" PRIx32 : "%*" PRIx32, width, c.value.words[0]), size);
    case 'f': {
      KtFloat f;
      memcpy(&f, &c.value.words[0], sizeof f);
      return format_real(scratch, size, f, 6);
    }
    case 'g':
      return format_real(scratch, size, c.value.f64, 15);
    case 'p': {
      // A pointer cell holds a whole pointer; any other cell its first word.
      bool pointer = c.type == KI_TYPE_GENERIC_PTR || c.type == KI_TYPE_STRING;
      const void *p = pointer ? c.value.ptr : reinterpret_cast<const void *>(uintptr_t{c.value.words[0]});
      return format_pointer(scratch, size, p);
    }
    case 's': {
      const char *s = c.type != KI_TYPE_STRING ? "?" : c.value.str ? c.value.str : "<null string>";
      return written(snprintf(scratch, size, "%-*.*s", width, static_cast<int>(size - 1), s), size);
    }
  }
  return 0;
}

constexpr int kMaxWidth = KV_SS_DIAGNOSTIC_SCRATCH_SIZE - 1;

bool is_conversion(char c) { return strchr("duxfgps", c) != nullptr; }

// Copies a message text, filling the placeholders from the cells in order.
void expand(Text &out, const char *t, KtInt32 count, const KtData *cells) {
  char scratch[KV_SS_DIAGNOSTIC_SCRATCH_SIZE];
  KtInt32 used = 0;
  while (*t && !out.overflow) {
    if (*t == '\\') {
      if (!t[1]) break;
      if (char e = escaped(t[1])) out.put(e);
      t += 2;
    } else if (*t == '%') {
      ++t;
      if (used >= count) {  // out of arguments: "?" and the next character goes
        out.put('?');
        if (*t) ++t;
        continue;
      }
      bool zero = *t == '0';
      if (zero) ++t;
      int width = 0;
      for (; is_digit(*t); ++t) {
        width = width * 10 + (*t - '0');
        if (width > kMaxWidth) width = kMaxWidth;  // the scratch always holds the field
      }
      char conversion = *t;
      if (!conversion) break;
      ++t;
      if (!is_conversion(conversion)) continue;  // writes nothing, uses nothing
      out.put(scratch, placeholder(scratch, conversion, zero, width, cells[used++]));
    } else {
      out.put(*t++);
    }
  }
}

}  // namespace

KtStatus KvDiagnosticFormat(char *buffer, size_t size, KtStatus status, KtInt32 number, KtNat32 module,
                            KtInt32 count, const KtData *cells) noexcept {
  if (!buffer || size == 0) return KI_STATUS_BAD_ARGUMENT;
  if (!cells) count = 0;
  Text out(buffer, size);
  KvDiagnosticLockGuard guard;
  KvDiagnosticSettings *s = kv_ss_diagnostic_settings();
  if ((status & (s ? s->severity_mask : 0xFFFFFFFFu)) == 0) return 0;

  if (s && s->message_file_changed) {
    s->message_file_usable = s->message_file && find_message(*s, 1) && find_message(*s, 2) &&
                             find_message(*s, 3) && find_message(*s, 5);
    s->message_file_changed = false;
  }
  if (s && s->message_file && s->message_file_usable) {
    if (const char *text = find_message(*s, number)) {
      char head[24];
      // Four digits; the engine's numbers stay below 10000.
      out.put(head, written(snprintf(head, sizeof head, "%04" PRId32, number), sizeof head));
      out.put(": ");
      expand(out, text, count, cells);
      out.close_line();
      return out.overflow ? KI_STATUS_FAIL : 0;
    }
    char head[40];
    out.put(head, written(snprintf(head, sizeof head, "<UNKNOWN CODE[%" PRId32 "]> ", number), sizeof head));
  }
  generic_form(out, status, number, module, count, cells);
  return out.overflow ? KI_STATUS_FAIL : 0;
}
