/*
** The API journal: journalled interface calls written, as they are made,
** as a script an outside command interpreter can replay (ki/journal.h).
**
** One record, made by module 1's initialise step and freed by its
** terminate step, holds the journal file and flags, the identifier prefix,
** the statement being built and the state of the call in progress. Every
** recorder appends one fragment of text to the statement; KiJournalEnd ends
** it and hands its lines, one by one, to the journal text call-back (slot
** 0x10001), whose built-in writes them to the journal file.
**
** Limits and rules of the text:
**   - a physical line holds at most 197 characters before its line feed or
**     its continuation (a backslash and a line feed). A fragment that does not
**     fit on the current line starts the next; one longer than a line is
**     carried over several, broken only between whole characters or escapes;
**   - strings are double-quoted with backslash escapes, and free texts
**     (function names, module banners) are escaped the same way, so no text
**     ends a literal or a line early: the script only replays calls;
**   - the identifier prefix holds identifier characters only;
**   - set-up lines (typed values, property arrays) are built aside and
**     written before the call line they belong to, which stays open.
**
** The record has no lock: journalled calls come from one thread at a time,
** and call in progress only keeps nested calls out of the script.
*/
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

#include "ki/journal.h"
#include "ki/system_ids.h"
#include "system/system_private.h"

namespace {

constexpr KtNat32 kOn = 1u;              // journal flags: journalling on
constexpr size_t kLineMax = 197;         // characters of a line before its end
constexpr size_t kBufferStart = 200;
constexpr size_t kLongestUnit = 4;       // an octal escape

// Where a new-style call is; KiJournalEnd moves 3 -> 4 -> 5.
enum : KtNat32 {
  kPlain = 1,         // old-style call
  kNewStyle = 2,      // new-style call, name not yet written
  kResultOpen = 3,    // call line with its result variable being written
  kCallWritten = 4,   // a pointer recorded now is the call's result
  kResultWritten = 5, // the pending output value may be bound
};

// A growable text; text[length] is always '\0'.
struct Buffer {
  char *text;
  size_t length;
  size_t capacity;
};

// Fields in the documented order, then this build's own.
struct Journal {
  FILE *file;
  KtBitfield flags;
  char *prefix;                // identifier characters only; never null
  KtNat32 header_pending;
  Buffer line;                 // the statement being built: its lines so far
  size_t column;               // length of its last, unfinished line, 0..kLineMax
  Buffer saved;                // the statement put aside while a set-up line is built
  size_t saved_column;
  KtNat32 line_closed;
  KtNat32 result_seen;
  KtNat32 call_in_progress;
  KtData *pending_output;      // the caller's cell, read once the call has filled it
  KtNat32 line_state;
  KtNat32 result_counter;
  KtNat32 remote_depth;
  KtBitfield remote_flags;     // what the outermost remote-call lock found
  KtNat32 saved_closed;
  bool in_setup;               // saved holds the statement
  bool handing_out;            // the text call-back runs: recorders stay silent
};

Journal *journal;  // made by kv_ss_init_journ, freed by kv_ss_term_journ

bool on(const Journal *j) noexcept { return j && (j->flags & kOn) && !j->handing_out; }
bool line_open(const Journal *j) noexcept { return on(j) && !j->line_closed; }

// ---- buffers ----

bool buffer_make(Buffer &b) noexcept {
  b.text = static_cast<char *>(KiAllocate(kBufferStart));
  if (!b.text) return false;
  b.text[0] = '\0';
  b.length = 0;
  b.capacity = kBufferStart;
  return true;
}

// Room for extra more characters and the terminating zero.
bool buffer_reserve(Buffer &b, size_t extra) noexcept {
  size_t need = b.length + extra + 1;
  if (need <= b.capacity) return true;
  size_t capacity = b.capacity * 2 > need ? b.capacity * 2 : need;
  void *grown = KiReallocate(b.text, capacity);
  if (!grown) return false;
  b.text = static_cast<char *>(grown);
  b.capacity = capacity;
  return true;
}

void buffer_put(Buffer &b, const char *text, size_t n) noexcept {
  assert(b.length + n < b.capacity);
  std::memcpy(b.text + b.length, text, n);
  b.length += n;
  b.text[b.length] = '\0';
}

// ---- fragments ----

// How a segment of a fragment is written: as it stands, as the inside of a
// string literal, or as free text (escaped, but a closing run of line feeds
// stays as it stands).
enum class Mode { raw, quoted, free };

struct Segment {
  std::string_view text;
  Mode mode;
};

// The escaped form of c in out; its length.
size_t escape(char c, char out[kLongestUnit]) noexcept {
  static constexpr char kNamed[] = "\bb\tt\nn\vv\ff\rr\"\"\\\\";  // pairs: character, letter
  for (size_t i = 0; kNamed[i]; i += 2)
    if (kNamed[i] == c) {
      out[0] = '\\';
      out[1] = kNamed[i + 1];
      return 2;
    }
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) {  // other control characters: three octal digits
    out[0] = '\\';
    out[1] = static_cast<char>('0' + (u >> 6));
    out[2] = static_cast<char>('0' + ((u >> 3) & 7));
    out[3] = static_cast<char>('0' + (u & 7));
    return 4;
  }
  out[0] = c;
  return 1;
}

// Index from which a segment's characters stand as they are.
size_t raw_from(const Segment &s) noexcept {
  if (s.mode == Mode::raw) return 0;
  if (s.mode == Mode::quoted) return s.text.size();
  size_t last = s.text.find_last_not_of('\n');
  return last == std::string_view::npos ? 0 : last + 1;
}

size_t unit(const Segment &s, size_t i, size_t raw, char out[kLongestUnit]) noexcept {
  if (i >= raw) {
    out[0] = s.text[i];
    return 1;
  }
  return escape(s.text[i], out);
}

bool is_line_feed(const char *u, size_t n) noexcept { return n == 1 && u[0] == '\n'; }

void continue_line(Journal *j) noexcept {
  buffer_put(j->line, "\\\n", 2);
  j->column = 0;
}

// Append one fragment. Nothing happens unless journalling is on. The fragment is
// placed whole or not at all: its room, continuations included, is taken
// first, so a failed allocation never leaves half a literal.
void add_fragment(std::initializer_list<Segment> segments) noexcept {
  Journal *j = journal;
  if (!on(j)) return;
  size_t total = 0, width = 0;  // width: up to its first line feed
  bool broken = false;
  char u[kLongestUnit];
  for (const Segment &s : segments) {
    const size_t raw = raw_from(s);
    for (size_t i = 0; i < s.text.size(); ++i) {
      size_t n = unit(s, i, raw, u);
      total += n;
      if (is_line_feed(u, n)) broken = true;
      else if (!broken) width += n;
    }
  }
  if (total == 0) return;
  // A continuation follows at least kLineMax - kLongestUnit + 1 characters.
  if (!buffer_reserve(j->line, total + 2 * (total / (kLineMax - kLongestUnit) + 2))) return;
  if (width <= kLineMax && j->column > 0 && j->column + width > kLineMax) continue_line(j);
  for (const Segment &s : segments) {
    const size_t raw = raw_from(s);
    for (size_t i = 0; i < s.text.size(); ++i) {
      size_t n = unit(s, i, raw, u);
      if (is_line_feed(u, n)) {
        buffer_put(j->line, u, 1);
        j->column = 0;
        continue;
      }
      if (j->column + n > kLineMax) continue_line(j);
      buffer_put(j->line, u, n);
      j->column += n;
    }
  }
  assert(j->column <= kLineMax);
}

void add_raw(std::string_view text) noexcept { add_fragment({{text, Mode::raw}}); }

// A word of the journal's own and its blank.
void add_word(std::string_view word) noexcept { add_fragment({{word, Mode::raw}, {" ", Mode::raw}}); }

// ---- numbers and identifiers ----

// "0x" and the lower-case hexadecimal digits of the whole address.
std::string_view pointer_text(const void *p, char (&out)[24]) noexcept {
  out[0] = '0';
  out[1] = 'x';
  auto r = std::to_chars(out + 2, out + sizeof out, reinterpret_cast<uintptr_t>(p), 16);
  return {out, static_cast<size_t>(r.ptr - out)};
}

// The address as " 0x...P" read backwards: P, the digits reversed, x0.
std::string_view pointer_identifier(const void *p, char (&out)[24]) noexcept {
  char digits[20];
  auto r = std::to_chars(digits, digits + sizeof digits, reinterpret_cast<uintptr_t>(p), 16);
  size_t n = static_cast<size_t>(r.ptr - digits);
  out[0] = 'P';
  for (size_t i = 0; i < n; ++i) out[1 + i] = digits[n - 1 - i];
  out[n + 1] = 'x';
  out[n + 2] = '0';
  return {out, n + 3};
}

// "Z" and the counter's decimal digits in reverse order.
std::string_view result_variable(KtNat32 counter, char (&out)[16]) noexcept {
  char digits[12];
  auto r = std::to_chars(digits, digits + sizeof digits, counter);
  size_t n = static_cast<size_t>(r.ptr - digits);
  out[0] = 'Z';
  for (size_t i = 0; i < n; ++i) out[1 + i] = digits[n - 1 - i];
  return {out, n + 1};
}

template <class T>
void put_integer(T value) noexcept {
  char text[24];
  auto r = std::to_chars(text, text + sizeof text, value);
  add_word({text, static_cast<size_t>(r.ptr - text)});
}

// "%.*g" in the C locale whatever the process locale is.
void put_real(double value, int precision) noexcept {
  char text[40];
  auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
  add_word({text, static_cast<size_t>(r.ptr - text)});
}

void put_float(KtFloat v) noexcept { put_real(v, 8); }
void put_double(KtDouble v) noexcept { put_real(v, 17); }

void put_bitfield(KtBitfield v) noexcept {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  add_word(text);
}

// head, the prefix and the identifier; "NULL" for null.
void put_pointer(const void *p, std::string_view head = {}) noexcept {
  if (!p) {
    add_fragment({{head, Mode::raw}, {"NULL ", Mode::raw}});
    return;
  }
  char id[24];
  add_fragment({{head, Mode::raw}, {journal->prefix, Mode::raw}, {pointer_identifier(p, id), Mode::raw},
             {" ", Mode::raw}});
}

void put_function(KtFunc f) noexcept {
  if (!f) {
    add_raw("NULL ");
    return;
  }
  char text[24];
  add_fragment({{"P", Mode::raw}, {pointer_text(reinterpret_cast<const void *>(f), text), Mode::raw},
             {" ", Mode::raw}});
}

// ---- lines ----

// Hand each line of the statement to the text call-back while journalling
// is on and a file is set; the statement is emptied in every case.
void hand_out(Journal *j) noexcept {
  Buffer &b = j->line;
  auto write = reinterpret_cast<KtJournalTextFunc>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT));
  if (on(j) && j->file && write && b.length) {
    j->handing_out = true;
    char *at = b.text, *end = b.text + b.length;
    while (at < end) {
      char *feed = static_cast<char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      char *stop = feed ? feed + 1 : end;
      char kept = *stop;
      *stop = '\0';
      write(at);
      *stop = kept;
      at = stop;
    }
    j->handing_out = false;
  }
  b.length = 0;
  b.text[0] = '\0';
  j->column = 0;
}

// End the unfinished line and hand the statement out; whether there was one.
bool finish_line(Journal *j) noexcept {
  if (j->handing_out) return false;  // a text call-back that journals: its lines are lost
  if (j->column > 0 && buffer_reserve(j->line, 1)) buffer_put(j->line, "\n", 1);
  j->column = 0;
  if (j->line.length == 0) return false;
  hand_out(j);
  return true;
}

// A set-up line is built with the statement put aside and the line open; it
// is handed out before the statement, whose line state does not move.
bool setup_begin(Journal *j) noexcept {
  if (j->in_setup || j->handing_out) return false;
  assert(j->saved.length == 0);
  std::swap(j->line, j->saved);
  j->saved_column = j->column;
  j->saved_closed = j->line_closed;
  j->column = 0;
  j->line_closed = 0;
  j->in_setup = true;
  return true;
}

void setup_end(Journal *j) noexcept {
  assert(j->in_setup);
  finish_line(j);
  std::swap(j->line, j->saved);
  j->column = j->saved_column;
  j->line_closed = j->saved_closed;
  j->in_setup = false;
}

// In line state 4 a recorded pointer is the call's result: bind it.
void bind_result(Journal *j) noexcept {
  if (j->line_state != kCallWritten) return;
  char z[16];
  add_fragment({{"= ", Mode::raw}, {result_variable(j->result_counter, z), Mode::raw}});
  KiJournalEnd();
}

// After the call: the output value's pointer taken from ADV; whether a
// line was started.
bool bind_pending_output(Journal *j) noexcept {
  KtData *d = j->pending_output;
  j->pending_output = nullptr;
  if (!d) return false;
  const KtNat32 t = d->type;
  if (((t >= KI_TYPE_GENERIC_PTR && t <= KI_TYPE_POINT_PTR) || t == KI_TYPE_DATA_PTR) && d->value.ptr) {
    put_pointer(d->value.ptr);
    add_word("= KiDataGetGenericPtr ADV");
    return true;
  }
  if (t == KI_TYPE_FUNC && d->value.func) {
    put_function(d->value.func);
    add_word("= KiDataGetFunc ADV");
    return true;
  }
  return false;
}

// ---- composite values ----

template <class T, class Put>
void put_bracketed(const T *values, KtNat32 count, Put put, std::string_view null_text) noexcept {
  if (!line_open(journal)) return;
  if (!values) {
    add_word(null_text);
    return;
  }
  add_word("[");
  for (KtNat32 i = 0; i < count; ++i) put(values[i]);
  add_word("]");
}

void put_int32(KtInt32 v) noexcept { put_integer(v); }
void put_int16(KtInt16 v) noexcept { put_integer(static_cast<KtInt32>(v)); }
void put_nat32(KtNat32 v) noexcept { put_integer(v); }
void put_nat16(KtNat16 v) noexcept { put_integer(static_cast<KtNat32>(v)); }
void put_nat8(KtNat8 v) noexcept { put_integer(static_cast<KtNat32>(v)); }
void put_element_pointer(void *p) noexcept { put_pointer(p); }

// The array recorder of a property's data type (Enum as Nat32).
void put_typed_array(KtNat32 type, KtNat32 count, const void *values) noexcept {
  switch (type) {
    case KI_TYPE_INT32: KiJournalInt32Array(count, static_cast<const KtInt32 *>(values)); return;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM: KiJournalNat32Array(count, static_cast<const KtNat32 *>(values)); return;
    case KI_TYPE_FLOAT: KiJournalFloatArray(count, static_cast<const KtFloat *>(values)); return;
    case KI_TYPE_DOUBLE: KiJournalDoubleArray(count, static_cast<const KtDouble *>(values)); return;
    case KI_TYPE_INT16: KiJournalInt16Array(count, static_cast<const KtInt16 *>(values)); return;
    case KI_TYPE_NAT16: KiJournalNat16Array(count, static_cast<const KtNat16 *>(values)); return;
    case KI_TYPE_BITFIELD: KiJournalBitfieldArray(count, static_cast<const KtBitfield *>(values)); return;
    default: return;
  }
}

// The declaration of a property value array of the type, or null.
const char *array_declaration(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_INT32: return "KtInt32";
    case KI_TYPE_NAT32: return "KtNat32";
    case KI_TYPE_FLOAT: return "KtFloat";
    case KI_TYPE_DOUBLE: return "KtDouble";
    case KI_TYPE_ENUM: return "KtEnum";
    case KI_TYPE_INT16: return "KtInt16";
    case KI_TYPE_NAT16: return "KtNat16";
    case KI_TYPE_BITFIELD: return "KtBitfield";
    default: return nullptr;
  }
}

// The set-up line of a typed value: the KiDataSet... call that fills ADV.
void put_setup_value(const KtData *d) noexcept {
  const KtDataValue &v = d->value;
  const KtDataArray &a = v.array;
  switch (d->type) {
    case KI_TYPE_INT32: add_word("KiDataSetInt32 ADV"); put_int32(v.i32); return;
    case KI_TYPE_NAT32: add_word("KiDataSetNat32 ADV"); put_nat32(v.n32); return;
    case KI_TYPE_FLOAT: add_word("KiDataSetFloat ADV"); put_float(v.f32); return;
    case KI_TYPE_DOUBLE: add_word("KiDataSetDouble ADV"); put_double(v.f64); return;
    case KI_TYPE_ENUM: add_word("KiDataSetEnum ADV"); put_nat32(v.n32); return;
    case KI_TYPE_BOOLEAN: add_word("KiDataSetBoolean ADV"); KiJournalBoolean(v.boolean); return;
    case KI_TYPE_COLOUR: add_word("KiDataSetColour ADV"); KiJournalColour(v.f); return;
    case KI_TYPE_VECTOR: add_word("KiDataSetVector ADV"); KiJournalVector(v.f); return;
    case KI_TYPE_POINT: add_word("KiDataSetPoint ADV"); KiJournalPoint(v.f); return;
    case KI_TYPE_STRING: add_word("KiDataSetString ADV"); KiJournalString(v.str); return;
    case KI_TYPE_STATUS: add_word("KiDataSetStatus ADV"); put_nat32(v.n32); return;
    case KI_TYPE_FUNC:
      add_word("# KiDataSetFunc ADV");
      put_pointer(reinterpret_cast<const void *>(v.func));
      return;
    case KI_TYPE_INT32_ARRAY:
      add_word("KiDataSetInt32Array ADV");
      KiJournalInt32Array(a.count, static_cast<const KtInt32 *>(a.data));
      return;
    case KI_TYPE_NAT32_ARRAY:
      add_word("KiDataSetNat32Array ADV");
      KiJournalNat32Array(a.count, static_cast<const KtNat32 *>(a.data));
      return;
    case KI_TYPE_FLOAT_ARRAY:
      add_word("KiDataSetFloatArray ADV");
      KiJournalFloatArray(a.count, static_cast<const KtFloat *>(a.data));
      return;
    case KI_TYPE_DOUBLE_ARRAY:
      add_word("KiDataSetDoubleArray ADV");
      KiJournalDoubleArray(a.count, static_cast<const KtDouble *>(a.data));
      return;
    case KI_TYPE_ENUM_ARRAY:
      add_word("KiDataSetEnumArray ADV");
      KiJournalNat32Array(a.count, static_cast<const KtNat32 *>(a.data));
      return;
    case KI_TYPE_HPOINT: add_word("KiDataSetHPoint ADV"); KiJournalHPoint(v.f); return;
    case KI_TYPE_INT16_ARRAY:
      add_word("KiDataSetInt16Array ADV");
      KiJournalInt16Array(a.count, static_cast<const KtInt16 *>(a.data));
      return;
    case KI_TYPE_NAT16_ARRAY:
      add_word("KiDataSetNat16Array ADV");
      KiJournalNat16Array(a.count, static_cast<const KtNat16 *>(a.data));
      return;
    case KI_TYPE_BITFIELD: add_word("KiDataSetBitfield ADV"); put_bitfield(v.n32); return;
    case KI_TYPE_BITFIELD_ARRAY:
      add_word("KiDataSetBitfieldArray ADV");
      KiJournalBitfieldArray(a.count, static_cast<const KtBitfield *>(a.data));
      return;
    case KI_TYPE_DOUBLE_POINT: add_word("KiDataSetDoublePoint ADV"); KiJournalDoublePoint(v.d); return;
    case KI_TYPE_DOUBLE_VECTOR: add_word("KiDataSetDoubleVector ADV"); KiJournalDoubleVector(v.d); return;
    case KI_TYPE_BOUNDS: add_word("KiDataSetBounds ADV"); KiJournalBounds(v.f); return;
    case KI_TYPE_SHADER: add_word("KiDataSetShader ADV"); put_pointer(v.ptr); return;
    default:
      if ((d->type >= KI_TYPE_GENERIC_PTR && d->type <= KI_TYPE_POINT_PTR) || d->type == KI_TYPE_DATA_PTR) {
        add_word("KiDataSetGenericPtr ADV");
        put_pointer(v.ptr);
      } else {
        put_int32(v.i32);  // no label: the first payload word
      }
      return;
  }
}

// ---- the header ----

const char *system_text(KtNat32 query) noexcept {
  KtData a{};
  KiEntrySystem(query, &a);
  return a.type == KI_TYPE_STRING && a.value.str ? a.value.str : nullptr;
}

void write_header(Journal *j) noexcept {
  j->header_pending = 0;
  j->line_closed = 0;
  char when[64];
  time_t now = std::time(nullptr);
  add_raw("# Journal file generated: ");
  if (ctime_r(&now, when)) add_raw(when);  // ends in a line feed
  else add_raw("\n");
  add_raw("# Kavrin version: ");
  if (const char *banner = system_text(KI_QUERY_BANNER)) add_fragment({{banner, Mode::free}});
  add_raw("\n");
  add_raw("# KI_CODE = ");
  if (const char *tag = system_text(KI_QUERY_BUILD_TAG)) add_fragment({{tag, Mode::free}});
  add_raw("\n");
  KvSystemJournalModuleInfo();
  add_raw("ADV = KiDataCreate\n\n");
  KiJournalEnd();
  j->line_closed = 1;
  j->result_counter = 0;
}

bool is_identifier_text(const char *text) noexcept {
  for (const char *c = text; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_'))
      return false;
  return true;
}

KtStatus set_prefix(Journal *j, const char *text) noexcept {
  if (!text) text = "";
  if (!is_identifier_text(text)) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiControlSet");
    return KI_STATUS_BAD_ARGUMENT;
  }
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(KiAllocate(n));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, text, n);
  KiDeallocate(j->prefix);
  j->prefix = copy;
  return 0;
}

void journal_free(Journal *j) noexcept {
  KiDeallocate(j->line.text);
  KiDeallocate(j->saved.text);
  KiDeallocate(j->prefix);
  KiDeallocate(j);
}

}  // namespace

// ---- life cycle and controls ----

KtStatus kv_ss_init_journ() noexcept {
  if (journal) return 0;
  void *block = KiAllocate(sizeof(Journal));
  if (!block) return KI_REASON_NO_MEMORY;
  Journal *j = new (block) Journal{};
  bool made = buffer_make(j->line);
  made = buffer_make(j->saved) && made;
  j->prefix = static_cast<char *>(KiAllocate(1));
  if (!made || !j->prefix) {
    journal_free(j);
    return KI_REASON_NO_MEMORY;
  }
  j->prefix[0] = '\0';
  j->line_state = kPlain;
  j->line_closed = 1;
  journal = j;
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT, reinterpret_cast<void *>(&kv_default_journal_text));
  return 0;
}

KtStatus kv_ss_term_journ() noexcept {
  if (!journal) return 0;
  journal_free(journal);
  journal = nullptr;
  return 0;
}

void kv_default_journal_text(const char *line) noexcept {
  if (!journal || !journal->file || !line) return;
  std::fputs(line, journal->file);
  std::fflush(journal->file);
}

KtStatus kv_get_journal_control(KtNat32 control, KtData *cell) noexcept {
  Journal *j = journal;
  if (!j) return KI_STATUS_FAIL;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  switch (control) {
    case KI_CONTROL_SYSTEM_JOURNAL_FILE:
      cell->type = KI_TYPE_GENERIC_PTR;
      cell->value.ptr = j->file;
      return 0;
    case KI_CONTROL_SYSTEM_JOURNAL_FLAGS:
      cell->type = KI_TYPE_BITFIELD;
      cell->value.n32 = j->flags;
      return 0;
    case KI_CONTROL_SYSTEM_JOURNAL_PREFIX:
      cell->type = KI_TYPE_STRING;
      cell->value.str = j->prefix;
      return 0;
    default:
      return KI_STATUS_UNKNOWN_ID;
  }
}

KtStatus kv_set_journal_control(KtNat32 control, const KtData *cell) noexcept {
  Journal *j = journal;
  if (!j) return KI_STATUS_FAIL;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  switch (control) {
    case KI_CONTROL_SYSTEM_JOURNAL_FILE:
      if (cell->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_BAD_ARGUMENT;
      j->file = static_cast<FILE *>(cell->value.ptr);
      j->header_pending = 1;
      break;
    case KI_CONTROL_SYSTEM_JOURNAL_FLAGS:
      if (cell->type != KI_TYPE_BITFIELD) return KI_STATUS_BAD_ARGUMENT;
      j->flags = cell->value.n32;
      break;
    case KI_CONTROL_SYSTEM_JOURNAL_PREFIX: {
      if (cell->type != KI_TYPE_STRING) return KI_STATUS_BAD_ARGUMENT;
      KtStatus status = set_prefix(j, cell->value.str);
      if (status) return status;
      break;
    }
    default:
      return KI_STATUS_UNKNOWN_ID;
  }
  if (j->header_pending && j->file && (j->flags & kOn)) write_header(j);
  return 0;
}

// ---- control of a call ----

KtNat32 KiJournalLock(void) noexcept {
  Journal *j = journal;
  if (!j) return 1;
  if (!(j->flags & kOn) || j->call_in_progress) return 0;
  j->call_in_progress = 1;
  j->line_closed = 1;
  j->result_seen = 0;
  j->line_state = kPlain;
  j->pending_output = nullptr;
  return 1;
}

KtNat32 KiJournalLockNewStyle(void) noexcept {
  KtNat32 locked = KiJournalLock();
  if (locked && journal) journal->line_state = kNewStyle;
  return locked;
}

KtNat32 KiJournalUnlock(void) noexcept {
  if (Journal *j = journal) {
    j->call_in_progress = 0;
    j->pending_output = nullptr;  // the caller's cell does not outlive its call
  }
  return 0;
}

KtStatus KvJournalFunction(const char *name) noexcept {
  Journal *j = journal;
  if (!name || !on(j) || !j->line_closed) return 0;  // a second name on an open line is ignored
  if (name[0] == '#') {
    KiJournalText("# ");
    ++name;
    if (*name == ' ') ++name;
  }
  j->line_closed = 0;
  if (j->line_state == kNewStyle) {
    ++j->result_counter;
    char z[16];
    add_fragment({{result_variable(j->result_counter, z), Mode::raw}, {" = ", Mode::raw}});
    j->line_state = kResultOpen;
  } else if (j->result_seen) {
    KiJournalText("=");
  }
  KiJournalText(name);
  return 0;
}

KtStatus KiJournalFunction(const char *name) noexcept { return KvJournalFunction(name); }

KtNat32 KiJournalEnd(void) noexcept {
  Journal *j = journal;
  if (!j) return 0;
  for (;;) {
    if (finish_line(j)) j->line_closed = 1;
    switch (j->line_state) {
      case kResultOpen: j->line_state = kCallWritten; return 0;
      case kCallWritten: j->line_state = kResultWritten; return 0;
      case kResultWritten:
        if (!bind_pending_output(j)) return 0;
        break;  // again: that binding is a line of its own
      default: return 0;
    }
  }
}

KtNat32 KiJournalBeforeFunction(KtNat32 flag) noexcept {
  if (journal) journal->line_closed = flag;
  return flag;
}

KtStatus KiRemoteProcedureCallLock(void) noexcept {
  Journal *j = journal;
  if (!j) return 0;
  if (j->remote_depth == UINT32_MAX) return KI_STATUS_BAD_ARGUMENT;
  if (j->remote_depth++ == 0) j->remote_flags = j->flags;
  j->flags = 0;
  return 0;
}

KtStatus KiRemoteProcedureCallUnlock(void) noexcept {
  Journal *j = journal;
  if (!j) return 0;
  if (j->remote_depth == 0) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiRemoteProcedureCallUnlock");
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (--j->remote_depth == 0) j->flags = j->remote_flags;
  return 0;
}

// ---- scalar recorders ----

void KiJournalInt32(KtInt32 value) noexcept { if (line_open(journal)) put_int32(value); }
void KiJournalInt16(KtInt16 value) noexcept { if (line_open(journal)) put_int16(value); }
void KiJournalNat32(KtNat32 value) noexcept { if (line_open(journal)) put_nat32(value); }
void KiJournalStatus(KtStatus value) noexcept { if (line_open(journal)) put_nat32(value); }
void KiJournalEnum(KtEnum value) noexcept { if (line_open(journal)) put_nat32(value); }
void KiJournalNat16(KtNat16 value) noexcept { if (line_open(journal)) put_nat16(value); }
void KiJournalNat8(KtNat8 value) noexcept { if (line_open(journal)) put_nat8(value); }
void KiJournalFloat(KtFloat value) noexcept { if (line_open(journal)) put_float(value); }
void KiJournalDouble(KtDouble value) noexcept { if (line_open(journal)) put_double(value); }
void KiJournalBoolean(KtBoolean value) noexcept { if (line_open(journal)) add_word(value ? "TRUE" : "FALSE"); }
void KiJournalBitfield(KtBitfield value) noexcept { if (line_open(journal)) put_bitfield(value); }

void KiJournalIntAddr(const void *address) noexcept {
  if (!line_open(journal)) return;
  char text[24];
  add_word(pointer_text(address, text));
}

void KiJournalString(const char *text) noexcept {
  if (!line_open(journal)) return;
  if (!text) {
    add_raw("\"NULL\" ");
    return;
  }
  add_fragment({{"\"", Mode::raw}, {text, Mode::quoted}, {"\" ", Mode::raw}});
}

// ---- pointer recorders ----

void KiJournalGenericPtr(const void *pointer) noexcept {
  Journal *j = journal;
  if (!on(j)) return;
  if (j->line_closed) j->result_seen = 1;
  if (!pointer) {
    add_raw(j->line_state == kCallWritten ? "# NULL " : "NULL ");
    return;
  }
  put_pointer(pointer);
  bind_result(j);
}

void KiJournalShader(const void *shader) noexcept { KiJournalGenericPtr(shader); }

void KiJournalFuncPtr(KtFunc function) noexcept {
  Journal *j = journal;
  if (!on(j)) return;
  if (j->line_closed) j->result_seen = 1;
  put_function(function);
  if (function) bind_result(j);
}

void KiJournalAddress(const void *address) noexcept {
  Journal *j = journal;
  if (!on(j)) return;
  if (j->line_closed) j->result_seen = 1;
  if (!address) {
    add_raw("NULL ");
    return;
  }
  char text[24];
  add_fragment({{j->prefix, Mode::raw}, {pointer_text(address, text), Mode::raw}, {" ", Mode::raw}});
}

void KiJournalAddressOfGenericPtr(const void *pointer) noexcept {
  Journal *j = journal;
  if (!on(j)) return;
  if (j->line_closed) j->result_seen = 1;
  if (!pointer) {  // & belongs to what follows: one fragment, never split
    add_raw(j->line_state == kCallWritten ? "&# NULL " : "&NULL ");
    return;
  }
  put_pointer(pointer, "&");
  bind_result(j);
}

// ---- composite recorders ----

void KiJournalVector(const KtFloat *vector) noexcept { put_bracketed(vector, 3, put_float, "NULL"); }
void KiJournalPoint(const KtFloat *point) noexcept { put_bracketed(point, 3, put_float, "NULL"); }
void KiJournalColour(const KtFloat *colour) noexcept { put_bracketed(colour, 3, put_float, "NULL"); }
void KiJournalHPoint(const KtFloat *point) noexcept { put_bracketed(point, 4, put_float, "[]"); }
void KiJournalDoubleVector(const KtDouble *vector) noexcept { put_bracketed(vector, 3, put_double, "NULL"); }
void KiJournalDoublePoint(const KtDouble *point) noexcept { put_bracketed(point, 3, put_double, "NULL"); }
void KiJournalDoubleHPoint(const KtDouble *point) noexcept { put_bracketed(point, 4, put_double, "NULL"); }
void KiJournalMatrix(const KtDouble *matrix) noexcept { put_bracketed(matrix, 16, put_double, "NULL"); }

void KiJournalInt32Array(KtNat32 count, const KtInt32 *values) noexcept {
  put_bracketed(values, count, put_int32, "[]");
}
void KiJournalInt16Array(KtNat32 count, const KtInt16 *values) noexcept {
  put_bracketed(values, count, put_int16, "[]");
}
void KiJournalNat32Array(KtNat32 count, const KtNat32 *values) noexcept {
  put_bracketed(values, count, put_nat32, "[]");
}
void KiJournalNat16Array(KtNat32 count, const KtNat16 *values) noexcept {
  put_bracketed(values, count, put_nat16, "[]");
}
void KiJournalNat8Array(KtNat32 count, const KtNat8 *values) noexcept {
  put_bracketed(values, count, put_nat8, "[]");
}
void KiJournalFloatArray(KtNat32 count, const KtFloat *values) noexcept {
  put_bracketed(values, count, put_float, "[]");
}
void KiJournalDoubleArray(KtNat32 count, const KtDouble *values) noexcept {
  put_bracketed(values, count, put_double, "[]");
}
void KiJournalBitfieldArray(KtNat32 count, const KtBitfield *values) noexcept {
  put_bracketed(values, count, put_bitfield, "[]");
}
// Elements are identifiers only: none of them is a call's result.
void KiJournalGenericPtrArray(KtNat32 count, void *const *values) noexcept {
  put_bracketed(values, count, put_element_pointer, "[]");
}

void KiJournalBounds(const KtFloat *bounds) noexcept { KiJournalFloatArray(6, bounds); }

void KiJournalPropValues(KtNat32 count, KtNat32 kind, const KtData *data) noexcept {
  if (!line_open(journal)) return;
  const void *values = data ? data->value.ptr : nullptr;
  if (!values) {
    add_word("NULL");
    return;
  }
  if (kind == 1026 || kind == 1029) {  // references to other records
    auto pointers = static_cast<void *const *>(values);
    for (KtNat32 i = 0; i < count; ++i) put_pointer(pointers[i]);
    return;
  }
  size_t per = kind == 1027 ? 4 : kind == 1031 || kind == 1032 || kind == 1034 ? 2 : kind == 1036 ? 0 : 3;
  auto floats = static_cast<const KtFloat *>(values);
  for (size_t i = 0; i < count * per; ++i) put_float(floats[i]);
}

void KiJournalPropValuesArray(KtNat32 count, KtNat32 per, const KtNat32 *kinds, const KtData *data) noexcept {
  if (!line_open(journal)) return;
  if (!kinds || !data) {
    add_word("NULL");
    return;
  }
  for (KtNat32 i = 0; i < count; ++i) {
    add_word("[");
    KiJournalPropValues(per, kinds[i], &data[i]);
    add_word("]");
  }
}

// ---- output placeholders ----

void KiJournalBitfieldPtr(const KtBitfield *) noexcept {}
void KiJournalBooleanPtr(const KtBoolean *) noexcept {}
void KiJournalDoublePtr(const KtDouble *) noexcept {}
void KiJournalDoubleArrayPtr(const KtDouble *) noexcept {}
void KiJournalEnumPtr(const KtEnum *) noexcept {}
void KiJournalFloatPtr(const KtFloat *) noexcept {}
void KiJournalInt16Ptr(const KtInt16 *) noexcept {}
void KiJournalInt32Ptr(const KtInt32 *) noexcept {}
void KiJournalMatrixPtr(const KtDouble *) noexcept {}
void KiJournalNat8Ptr(const KtNat8 *) noexcept {}
void KiJournalNat16Ptr(const KtNat16 *) noexcept {}
void KiJournalNat32Ptr(const KtNat32 *) noexcept {}
void KiJournalStringPtr(const KtString *) noexcept {}

// ---- free text, declarations and typed values ----

void KiJournalText(const char *text) noexcept {
  if (!text) return;
  std::string_view t(text);
  if (!t.empty() && t.back() == '\n') add_fragment({{t, Mode::free}});
  else add_fragment({{t, Mode::free}, {" ", Mode::raw}});
}

void KiJournalVariableDeclaration(const char *text, const void *pointer) noexcept {
  if (!on(journal)) return;
  KiJournalEnd();
  KiJournalText(text);
  KiJournalGenericPtr(pointer);
  KiJournalEnd();
}

void KiJournalDataPtr(const KtData *data) noexcept {
  Journal *j = journal;
  if (!line_open(j)) return;
  if (!data) {
    add_word("NULL");
    return;
  }
  if (!setup_begin(j)) return;
  put_setup_value(data);
  setup_end(j);
  add_word("ADV");
}

void KiJournalDataPtrForOutput(KtData *data) noexcept {
  Journal *j = journal;
  if (!line_open(j)) return;
  if (!data) {
    add_word("NULL");
    return;
  }
  j->pending_output = data;
  add_word("ADV");
  KiJournalEnd();
}

void KiJournalPropertyData(KtNat32 property, const KtData *data) noexcept {
  Journal *j = journal;
  if (!on(j) || j->in_setup) return;
  j->line_closed = 0;
  const char *name = "";
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  auto enquire = reinterpret_cast<KtPropertyEnquireFunc>(
      kv_ss_cached_call_back(KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE));
  if (!enquire || enquire(property, &name, &type, &count, &size) != 0) type = count = 0;
  const void *values = data ? data->value.ptr : nullptr;
  [[maybe_unused]] bool aside = setup_begin(j);  // cannot fail: not in a set-up, not handing out
  assert(aside);
  if (const char *declaration = array_declaration(type)) {
    char text[32];
    std::snprintf(text, sizeof text, "%s[%u]", declaration, count);
    add_word(text);
    put_pointer(data);
    finish_line(j);
    put_pointer(data);
    add_word("=");
    put_typed_array(type, count, values);  // the line stays open for the values
  } else if (type == KI_TYPE_GENERIC_PTR) {
    add_raw("# WARNING --- The following may point to application data\n");
    add_raw("# which cannot be resolved by the command interpreter.\n");
    add_word("KtGenericPtr");
    put_pointer(data);
    finish_line(j);
    put_pointer(data);
    add_word("=");
    put_pointer(values);
  }
  finish_line(j);
  add_word("KiDataSetGenericPtr ADV 0\nKiDataSetGenericPtr ADV");
  put_pointer(data);
  setup_end(j);
  add_word("ADV");
}
