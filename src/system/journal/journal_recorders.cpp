/*
** The API journal's recorders: each appends the text of one argument or
** value to the statement of the call in progress (ki/journal.h), and only
** while journalling is on and a call line is open. Scalars, pointers,
** arrays, typed values, output placeholders and free text.
*/
#include <cassert>
#include <cstdint>
#include <cstring>

#include "system/journal/journal_private.h"

using namespace kv_ss_journal;

// ---- scalar recorders ----

void KiJournalInt32(KtInt32 value) noexcept { if (line_open(journal)) put_int32(value); }
// Like the other scalar recorders, this one writes only between KvJournalFunction, which clears
// line_closed, and KiJournalEnd. Outside that span, or with no record, the value is dropped
// silently, because line_open also tests the record for null.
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

// The bare pointer text, without the identifier prefix that KiJournalAddress puts in front, and
// never bound as a result.
void KiJournalIntAddr(const void *address) noexcept {
  if (!line_open(journal)) return;
  char text[24];
  add_word(pointer_text(address, text));
}

void KiJournalString(const char *text) noexcept {
  if (!line_open(journal)) return;
  if (!text) {
    // A null string becomes the literal "NULL", quotes included, which reads the same as a string
    // holding those four letters.
    add_raw("\"NULL\" ");
    return;
  }
  // Only the inside is escaped, so a"b is written as "a\"b". Quotes, text and closing space form
  // one fragment, so a literal that fits on a line is not split.
  add_fragment({{"\"", Mode::raw}, {text, Mode::quoted}, {"\" ", Mode::raw}});
}

// ---- pointer recorders ----

void KiJournalGenericPtr(const void *pointer) noexcept {
  // Tests on() and not line_open(), since a pointer may also be recorded before the call's name or
  // after its line has ended.
  Journal *j = journal;
  if (!on(j)) return;
  // A pointer recorded while no line is open stands left of the call: result_seen makes
  // KvJournalFunction write "=" before an old-style name.
  if (j->line_closed) j->result_seen = 1;
  if (!pointer) {
    // After the call line of a new-style call a null result is written as a script comment, since
    // there is nothing to bind. Elsewhere NULL is an ordinary argument.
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
  // A null function is still written, but it is never bound to a result variable.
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
  // Prefix and address must stay in one fragment, as together they form one identifier. Unlike the
  // generic pointer recorder, this one does not call bind_result.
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
// A null pointer gives an empty list here, where the other fixed-size recorders around it write
// NULL.
void KiJournalHPoint(const KtFloat *point) noexcept { put_bracketed(point, 4, put_float, "[]"); }
void KiJournalDoubleVector(const KtDouble *vector) noexcept { put_bracketed(vector, 3, put_double, "NULL"); }
void KiJournalDoublePoint(const KtDouble *point) noexcept { put_bracketed(point, 3, put_double, "NULL"); }
void KiJournalDoubleHPoint(const KtDouble *point) noexcept { put_bracketed(point, 4, put_double, "NULL"); }
// Sixteen values in memory order as one flat list, with no grouping into rows.
void KiJournalMatrix(const KtDouble *matrix) noexcept { put_bracketed(matrix, 16, put_double, "NULL"); }

// For the counted arrays a null pointer writes "[] " whatever the count, while a count of 0 with a
// valid pointer writes "[ ] ".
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

// Writes the values without brackets; KiJournalPropValuesArray adds them around each group. A null
// cell and a cell holding a null pointer both give NULL.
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
  // Floats read per item, by kind. With count 5, kind 1027 reads 20 floats, kind 1031 reads 10,
  // kind 1036 none and an unlisted kind 15. The caller's array must hold that many.
  size_t per = kind == 1027 ? 4 : kind == 1031 || kind == 1032 || kind == 1034 ? 2 : kind == 1036 ? 0 : 3;
  auto floats = static_cast<const KtFloat *>(values);
  for (size_t i = 0; i < count * per; ++i) put_float(floats[i]);
}

// Here per is the number of items in each group, not floats per item. With count 2, per 3 and
// kinds 1027 and 1031, the groups hold 12 and 6 floats. Both kinds and data need count entries.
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
// The placeholders write nothing and never read their pointer, so it may be null or point to
// memory the call has not filled yet.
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
  // A text that ends in a line feed gets no trailing space, so the next line does not start with a
  // blank. The empty test must come first, since back() on an empty view is undefined.
  if (!t.empty() && t.back() == '\n') add_fragment({{t, Mode::free}});
  else add_fragment({{t, Mode::free}, {" ", Mode::raw}});
}

void KiJournalVariableDeclaration(const char *text, const void *pointer) noexcept {
  if (!on(journal)) return;
  // Ends whatever statement is being built, so that the declaration gets a line of its own; the
  // second KiJournalEnd hands that line out.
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
  // When no set-up can begin, the argument is left out altogether, ADV included.
  if (!setup_begin(j)) return;
  put_setup_value(data);
  setup_end(j);
  // Must follow setup_end: only then is the call line current again, and the set-up lines that
  // fill ADV come before it in the script.
  add_word("ADV");
}

void KiJournalDataPtrForOutput(KtData *data) noexcept {
  Journal *j = journal;
  if (!line_open(j)) return;
  if (!data) {
    add_word("NULL");
    return;
  }
  // Keeps the caller's cell, not its value, so the cell must live until KiJournalUnlock drops it.
  // A second output cell in the same call replaces the first.
  j->pending_output = data;
  add_word("ADV");
  // Ends the call line, so this must be the last argument. In a new-style call this end moves
  // line_state from 3 to 4, the next from 4 to 5, and the one after that tries to bind the cell.
  KiJournalEnd();
}

void KiJournalPropertyData(KtNat32 property, const KtData *data) noexcept {
  Journal *j = journal;
  if (!on(j) || j->in_setup) return;
  // Opens the line itself, since no call name need come first and recorders that test line_open
  // would otherwise stay silent.
  j->line_closed = 0;
  const char *name = "";
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  auto enquire = reinterpret_cast<KtPropertyEnquireFunc>(
      kv_ss_cached_call_back(KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE));
  // A failed enquiry may have filled some of its outputs, so type and count are both reset.
  if (!enquire || enquire(property, &name, &type, &count, &size) != 0) type = count = 0;
  const void *values = data ? data->value.ptr : nullptr;
  // The call stands outside the assert because a build with NDEBUG drops the assert's expression,
  // and the set-up must still begin.
  [[maybe_unused]] bool aside = setup_begin(j);  // cannot fail: not in a set-up, not handing out
  assert(aside);
  // The cell's address serves as the script variable's name: declared on one line, assigned on the
  // next and handed to ADV below. A count of 3 puts "[3]" after the declaration.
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
    // Writes the pointer held in the cell, not the data it points to.
    put_pointer(values);
  }
  finish_line(j);
  // One fragment carrying two script lines; the second stays open for the variable name that
  // follows.
  add_word("KiDataSetGenericPtr ADV 0\nKiDataSetGenericPtr ADV");
  put_pointer(data);
  setup_end(j);
  add_word("ADV");
}
