/*
** The API journal's statement builder: growable buffers, fragments broken
** over lines of at most 197 characters, numbers and identifiers in the C
** locale, the hand-out of finished lines, set-up lines built aside, and
** the composite values (bracketed lists, typed arrays, typed values).
** Used by the journal's recorders; one thread at a time, like the journal.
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

#include "system/journal/journal_private.h"

namespace kv_ss_journal {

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
void put_pointer(const void *p, std::string_view head) noexcept {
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

}  // namespace kv_ss_journal
