/*
** Private interface of the API journal (journal.cpp, journal_text.cpp,
** journal_recorders.cpp): the journal record, the statement builder that
** the recorders append fragments to, and the set-up lines of typed values.
** Included by those three files only; C++ only.
*/
#ifndef KV_SS_JOURNAL_PRIVATE_H
#define KV_SS_JOURNAL_PRIVATE_H

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "ki/journal.h"
#include "ki/system_ids.h"
#include "system/system_private.h"

namespace kv_ss_journal {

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

// The one journal record: made by kv_ss_init_journ, freed by kv_ss_term_journ.
extern Journal *journal;

inline bool on(const Journal *j) noexcept { return j && (j->flags & kOn) && !j->handing_out; }
inline bool line_open(const Journal *j) noexcept { return on(j) && !j->line_closed; }

// ---- the statement builder (journal_text.cpp) ----

// How a segment of a fragment is written: as it stands, as the inside of a
// string literal, or as free text (escaped, but a closing run of line feeds
// stays as it stands).
enum class Mode { raw, quoted, free };

struct Segment {
  std::string_view text;
  Mode mode;
};

bool buffer_make(Buffer &b) noexcept;
// Appends one fragment to the statement, on the current line when it fits.
void add_fragment(std::initializer_list<Segment> segments) noexcept;
void add_raw(std::string_view text) noexcept;
void add_word(std::string_view word) noexcept;  // the word and a space

std::string_view pointer_text(const void *p, char (&out)[24]) noexcept;
std::string_view result_variable(KtNat32 counter, char (&out)[16]) noexcept;
void put_int32(KtInt32 v) noexcept;
void put_int16(KtInt16 v) noexcept;
void put_nat32(KtNat32 v) noexcept;
void put_nat16(KtNat16 v) noexcept;
void put_nat8(KtNat8 v) noexcept;
void put_float(KtFloat v) noexcept;
void put_double(KtDouble v) noexcept;
void put_bitfield(KtBitfield v) noexcept;
void put_pointer(const void *p, std::string_view head = {}) noexcept;
void put_element_pointer(void *p) noexcept;
void put_function(KtFunc f) noexcept;

// Lines: the statement handed out, set-up lines built aside, results bound.
bool finish_line(Journal *j) noexcept;
bool setup_begin(Journal *j) noexcept;
void setup_end(Journal *j) noexcept;
void bind_result(Journal *j) noexcept;
bool bind_pending_output(Journal *j) noexcept;

// Composite values: a bracketed list, an array by data type, a typed value.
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
void put_typed_array(KtNat32 type, KtNat32 count, const void *values) noexcept;
const char *array_declaration(KtNat32 type) noexcept;
void put_setup_value(const KtData *d) noexcept;

}  // namespace kv_ss_journal

#endif
