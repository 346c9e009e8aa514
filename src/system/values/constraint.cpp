/*
** Value constraints: the operations every constraint answers through its
** type (create, modify, check, enquire, destroy), the use count by which
** parameter definitions share one, and the four built-in types: value
** range, string list, enumeration and bit field.
**
** Checks run for every argument a shader sets, so they copy nothing but
** the value cell and compare in place. The text form goes into a
** 1024-character buffer per thread; a longer form is cut and ends in
** "...". A constraint is not locked: it is built during registration and
** read afterwards.
*/
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "ki/constraint.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/values/params_private.h"
#include "system/system_private.h"

namespace {

// KiParamConstraintEnquire hands out a pointer into this buffer, so the next text enquiry on the
// same thread overwrites a text obtained earlier.
thread_local char constraint_text[KI_PARAM_CONSTRAINT_TEXT_SIZE];

// ---- text forms ----

// Appends into a caller's buffer; what does not fit is cut, and a cut
// text ends in "..." so that a reader sees it is incomplete.
class TextOut {
 public:
  // The text operations are public through their type: a buffer too small
  // to hold "..." takes nothing.
  static bool fits(const char *buffer, size_t size) { return buffer && size >= 4; }
  // end_ is the last byte of the buffer and is kept for the zero: a size of 8 leaves 7 characters
  // of text.
  TextOut(char *buffer, size_t size) : at_(buffer), end_(buffer + size - 1), start_(buffer) {
    assert(fits(buffer, size));
    *at_ = 0;
  }
  // The closing zero is written only here, so the text is complete once the object goes out of
  // scope. After a cut at_ equals end_, and the zero lands right behind the "...".
  ~TextOut() { *at_ = 0; }
  // A null string adds nothing, and after a cut the rest of the text is skipped.
  void text(const char *s) {
    for (; s && *s && !cut_; ++s) put(*s);
  }
  void int32(KtInt32 v) { chars(v); }
  void nat32(KtNat32 v) { chars(v); }
  void general(double v) {  // "%g" in the C locale
    char tmp[32];
    // Six significant digits, so a float 0.1 widened to double still reads "0.1". The longest
    // results, such as "-1.23457e-308", stay far below the 31 characters offered, which is why the
    // error code is not looked at.
    auto r = std::to_chars(tmp, tmp + sizeof tmp - 1, v, std::chars_format::general, 6);
    *r.ptr = 0;
    text(tmp);
  }

 private:
  template <typename T>
  void chars(T v) {
    // The longest 32-bit number, "-2147483648", has 11 characters, so the conversion cannot run
    // out of room.
    char tmp[16];
    auto r = std::to_chars(tmp, tmp + sizeof tmp - 1, v);
    *r.ptr = 0;
    text(tmp);
  }
  // The mark overwrites the last three characters already stored. With a size of 8, "abcdefg" fits
  // whole and stays unmarked, while "abcdefgh" fills 7 places, finds none for the 'h' and becomes
  // "abcd...".
  void put(char c) {
    if (at_ < end_) {
      *at_++ = c;
      return;
    }
    cut_ = true;
    char *mark = end_ - 3 < start_ ? start_ : end_ - 3;
    std::memcpy(mark, "...", size_t(end_ - mark));
  }
  char *at_;
  char *end_;  // room for the zero
  char *start_;
  bool cut_ = false;
};

// ---- value range ----

size_t base_size(KtNat32 base) { return base == KI_TYPE_DOUBLE ? sizeof(KtDouble) : sizeof(KtNat32); }

// Decides which value types can be compared with limits of a base type. The integer bases take
// only their own type, with no conversion between signed and unsigned; the float and double bases
// also take their three-component types. The false for other bases lets range_check rely on one of
// these four.
bool value_suits_base(KtNat32 base, KtNat32 code) {
  switch (base) {
    case KI_TYPE_INT32: return code == KI_TYPE_INT32;
    case KI_TYPE_NAT32: return code == KI_TYPE_NAT32;
    case KI_TYPE_FLOAT:
      return code == KI_TYPE_FLOAT || code == KI_TYPE_COLOUR || code == KI_TYPE_VECTOR || code == KI_TYPE_POINT;
    case KI_TYPE_DOUBLE: return code == KI_TYPE_DOUBLE || code == KI_TYPE_DOUBLE_POINT || code == KI_TYPE_DOUBLE_VECTOR;
    default: return false;
  }
}

// A count of 0 means "not yet decided": a scalar type gets its count from the first successful
// range_modify. Three-component types are fixed at 3 from the start. Until limits are set,
// range_check refuses every value.
KtParamConstraint range_create(KtNat32 data_type) {
  KtNat32 count;
  switch (data_type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE: count = 0; break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT:
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: count = 3; break;
    default: return nullptr;
  }
  auto *r = static_cast<KtParamRangeConstraint *>(KiAllocate(sizeof(KtParamRangeConstraint)));
  if (!r) return nullptr;
  *r = KtParamRangeConstraint{};
  r->count = count;
  // Only the base type is kept, so a constraint made for a colour and one made for a point end up
  // the same.
  r->base_type = KiTypeGetBaseType(data_type);
  return &r->head;
}

// Valid only for constraints made by range_create, which returns the address of head; the cast
// back needs head to be the first member.
KtParamRangeConstraint *as_range(KtParamConstraint c) { return reinterpret_cast<KtParamRangeConstraint *>(c); }

// Frees the two arrays along with the constraint, because range_modify took them over from the
// caller.
KtStatus range_destroy(KtParamConstraint c) {
  KtParamRangeConstraint *r = as_range(c);
  KiDeallocate(r->finite);
  KiDeallocate(r->limits);
  KiDeallocate(r);
  return KI_STATUS_OK;
}

// Fails on a null cell too, so callers need no separate null test before reading the value.
bool cell_is(const KtData *cell, KtNat32 code) { return cell && cell->type == code; }

// [0] count (2), [1] limits (11), [2] finite flags (17). Refused whole.
KtStatus range_modify(KtParamConstraint c, KtData *const *args) {
  // On success the constraint owns both arrays, which must therefore come from KiAllocate and hold
  // 2 * count entries each, lower bound before upper. All tests come before the first change, so
  // after a refusal the old limits still stand and the caller keeps its arrays.
  KtParamRangeConstraint *r = as_range(c);
  if (!args || !cell_is(args[0], KI_TYPE_NAT32) || !cell_is(args[1], KI_TYPE_GENERIC_PTR) ||
      !cell_is(args[2], KI_TYPE_BOOLEAN_PTR))
    return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 count = args[0]->value.n32;
  void *limits = args[1]->value.ptr;
  auto *finite = static_cast<KtBoolean *>(args[2]->value.ptr);
  // Once a count is set it cannot change: after a modify with count 1, a later one with count 3 is
  // refused.
  if (!limits || !finite || count == 0 || (r->count != 0 && count != r->count)) return KI_STATUS_BAD_ARGUMENT;
  // A caller may pass back the array it got from an enquiry, edited in place; freeing it here
  // would leave the constraint pointing at released memory.
  if (r->limits != limits) KiDeallocate(r->limits);
  if (r->finite != finite) KiDeallocate(r->finite);
  r->count = count;
  r->limits = limits;
  r->finite = finite;
  return KI_STATUS_OK;
}

// Components of the value's code in units of the base type.
KtNat32 value_components(KtNat32 code, KtNat32 base) {
  // A 24-byte value with a double base, for example, gives 24 / 8 = 3 components.
  return KtNat32(KiTypeGetTypeSize(code) / base_size(base));
}

// Component i has its lower bound at 2 * i and its upper at 2 * i + 1, so component 1 uses entries
// 2 and 3. Both bounds are inclusive, and a side whose flag is false is open and its stored limit
// is not read.
template <typename T>
bool within(const T *limits, const KtBoolean *finite, KtNat32 i, T v) {
  // Written as "not inside" so that a NaN fails every finite bound.
  if (finite[2 * i] && !(v >= limits[2 * i])) return false;
  if (finite[2 * i + 1] && !(v <= limits[2 * i + 1])) return false;
  return true;
}

// T must be the type that base_type stands for, since it sets the step through both the limits and
// the cell. Only the first count components are compared, and one failure refuses the whole value.
template <typename T>
bool all_within(const KtParamRangeConstraint *r, const KtData *value) {
  const T *limits = static_cast<const T *>(r->limits);
  for (KtNat32 i = 0; i < r->count; ++i) {
    T v;
    // Component i is read at byte i * sizeof(T) of the cell: component 2 of a double vector starts
    // at byte 16.
    std::memcpy(&v, value->value.bytes + i * sizeof(T), sizeof v);
    if (!within(limits, r->finite, i, v)) return false;
  }
  return true;
}

// The status and *ok answer different questions. KI_STATUS_BAD_ARGUMENT means the value could not
// be compared with this constraint at all; KI_STATUS_OK with *ok false means it was compared and
// lies outside.
KtStatus range_check(KtParamConstraint c, const KtData *value, KtBoolean *ok) {
  const KtParamRangeConstraint *r = as_range(c);
  *ok = KI_FALSE;
  if (!value_suits_base(r->base_type, value->type)) return KI_STATUS_BAD_ARGUMENT;
  // A count of 0 must be refused here, because all_within would run no comparison and pass
  // everything.
  if (r->count == 0 || c->type->id != KI_CONSTRAINT_TYPE_RANGE) return KI_STATUS_BAD_ARGUMENT;
  // A value with fewer components than the constraint has nothing to
  // compare the rest with; reading on would leave the cell.
  if (r->count > value_components(value->type, r->base_type) || !r->limits || !r->finite)
    return KI_STATUS_BAD_ARGUMENT;
  // value_suits_base has already turned away every base type but these four, so one case always
  // sets the result.
  bool pass = false;
  switch (r->base_type) {
    case KI_TYPE_INT32: pass = all_within<KtInt32>(r, value); break;
    case KI_TYPE_NAT32: pass = all_within<KtNat32>(r, value); break;
    case KI_TYPE_FLOAT: pass = all_within<KtFloat>(r, value); break;
    case KI_TYPE_DOUBLE: pass = all_within<KtDouble>(r, value); break;
  }
  *ok = pass ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

// Limits and flags are handed out as the constraint's own arrays, not copies: they stay valid
// until a modify replaces them or the constraint is destroyed. An unknown item leaves *out zeroed.
KtStatus range_enquire(KtParamConstraint c, KtNat32 item, KtData *out) {
  const KtParamRangeConstraint *r = as_range(c);
  *out = KtData{};
  switch (item) {
    case KI_PARAM_CONSTRAINT_ITEM_COUNT: out->type = KI_TYPE_NAT32; out->value.n32 = r->count; break;
    case KI_PARAM_CONSTRAINT_ITEM_LIMITS: out->type = KI_TYPE_GENERIC_PTR; out->value.ptr = r->limits; break;
    case KI_PARAM_CONSTRAINT_ITEM_BASE_TYPE: out->type = KI_TYPE_ENUM; out->value.n32 = r->base_type; break;
    case KI_PARAM_CONSTRAINT_ITEM_FINITE: out->type = KI_TYPE_BOOLEAN_PTR; out->value.ptr = r->finite; break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

template <typename T>
void write_bound(TextOut &out, const KtParamRangeConstraint *r, KtNat32 at) {
  T v;
  // at counts single bounds, not components, so the upper bound of component 1 is at 3.
  std::memcpy(&v, static_cast<const char *>(r->limits) + at * sizeof(T), sizeof v);
  if constexpr (std::is_same_v<T, KtInt32>) out.int32(v);
  else if constexpr (std::is_same_v<T, KtNat32>) out.nat32(v);
  else out.general(double(v));
}

// An even index is a lower bound and an odd one an upper, which picks the sign of the infinity. A
// constraint with no arrays yet reads as open on both sides.
void write_limit(TextOut &out, const KtParamRangeConstraint *r, KtNat32 at) {
  if (!r->finite || !r->finite[at] || !r->limits) return out.text(at % 2 ? "inf" : "-inf");
  switch (r->base_type) {
    case KI_TYPE_INT32: return write_bound<KtInt32>(out, r, at);
    case KI_TYPE_NAT32: return write_bound<KtNat32>(out, r, at);
    case KI_TYPE_FLOAT: return write_bound<KtFloat>(out, r, at);
    case KI_TYPE_DOUBLE: return write_bound<KtDouble>(out, r, at);
  }
}

// One component from 0 to 1 gives "[ 0, 1 ]"; with several, the pairs are joined by commas inside
// "{ " and " }". A count of 0 gives an empty text.
KtStatus range_text(KtParamConstraint c, char *buffer, size_t size) {
  if (!TextOut::fits(buffer, size)) return KI_STATUS_BAD_ARGUMENT;
  const KtParamRangeConstraint *r = as_range(c);
  TextOut out(buffer, size);
  if (r->count > 1) out.text("{ ");
  for (KtNat32 i = 0; i < r->count; ++i) {
    if (i) out.text(", ");
    out.text("[ ");
    write_limit(out, r, 2 * i);
    out.text(", ");
    write_limit(out, r, 2 * i + 1);
    out.text(" ]");
  }
  if (r->count > 1) out.text(" }");
  return KI_STATUS_OK;
}

// Equal blocks; a null block equals only a null block or an empty one.
bool same_bytes(const void *a, const void *b, size_t n) {
  if (n == 0 || a == b) return true;
  if (!a || !b) return false;
  return std::memcmp(a, b, n) == 0;
}

// Limits are compared as raw bytes, including those stored for open sides, which the text form
// does not show. Two ranges that print alike can therefore compare as different.
KtStatus range_compare(KtParamConstraint a, KtParamConstraint b, KtBoolean *equal) {
  const KtParamRangeConstraint *x = as_range(a), *y = as_range(b);
  const bool same = x->count == y->count && x->base_type == y->base_type &&
                    same_bytes(x->finite, y->finite, size_t(x->count) * 2 * sizeof(KtBoolean)) &&
                    same_bytes(x->limits, y->limits, size_t(x->count) * 2 * base_size(x->base_type));
  *equal = same ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

// ---- enumeration and bit field ----

KtParamEnumConstraint *as_enum(KtParamConstraint c) { return reinterpret_cast<KtParamEnumConstraint *>(c); }

// The data type only decides whether a constraint is made and is not stored; the checks later go
// by the type of the value they are given.
KtParamConstraint enum_create(KtNat32 data_type) {
  switch (data_type) {
    case KI_TYPE_ENUM: case KI_TYPE_BOOLEAN: case KI_TYPE_BITFIELD: case KI_TYPE_SHADER: case KI_TYPE_INTERFACE: break;
    default: return nullptr;
  }
  auto *e = static_cast<KtParamEnumConstraint *>(KiAllocate(sizeof(KtParamEnumConstraint)));
  if (!e) return nullptr;
  *e = KtParamEnumConstraint{};
  return &e->head;
}

// count must be the one the array was stored with, so the modify functions call this before they
// overwrite the count.
void free_texts(char **texts, KtNat32 count) {
  if (!texts) return;
  for (KtNat32 i = 0; i < count; ++i) KiDeallocate(texts[i]);
  KiDeallocate(texts);
}

KtStatus enum_destroy(KtParamConstraint c) {
  KtParamEnumConstraint *e = as_enum(c);
  free_texts(e->names, e->count);
  KiDeallocate(e->values);
  KiDeallocate(e);
  return KI_STATUS_OK;
}

// [0] count (2, non-zero), [1] values (11), [2] null or names (11).
KtStatus enum_modify(KtParamConstraint c, KtData *const *args) {
  // Takes over the values array and the names, each text included, once every test has passed.
  // args[2] is always read, so the argument array needs three entries even when no names are
  // given.
  KtParamEnumConstraint *e = as_enum(c);
  if (!args || !cell_is(args[0], KI_TYPE_NAT32) || !cell_is(args[1], KI_TYPE_GENERIC_PTR)) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 count = args[0]->value.n32;
  auto *values = static_cast<KtNat32 *>(args[1]->value.ptr);
  if (count == 0 || !values) return KI_STATUS_BAD_ARGUMENT;
  // A null cell and a cell holding a null pointer differ: the first keeps the present names if the
  // count is unchanged, the second removes them.
  const KtData *names_cell = args[2];
  if (names_cell && names_cell->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_BAD_ARGUMENT;
  if (names_cell) {
    auto *names = static_cast<char **>(names_cell->value.ptr);
    // Runs while e->count is still the old count, which is the number of texts in the old array.
    if (names != e->names) free_texts(e->names, e->count);
    e->names = names;
  } else if (count != e->count) {
    // Kept names must have one text per value: names of another count go.
    free_texts(e->names, e->count);
    e->names = nullptr;
  }
  if (values != e->values) KiDeallocate(e->values);
  e->count = count;
  e->values = values;
  return KI_STATUS_OK;
}

// A boolean passes before the count is looked at, so it is accepted even by a constraint that has
// no values yet.
KtStatus enum_check(KtParamConstraint c, const KtData *value, KtBoolean *ok) {
  const KtParamEnumConstraint *e = as_enum(c);
  const KtNat32 id = c->type->id;
  *ok = KI_FALSE;
  if (value->type == KI_TYPE_BOOLEAN) {  // a boolean has only its two values
    *ok = KI_TRUE;
    return KI_STATUS_OK;
  }
  // Under any other type id the constraint is refused, even if its type points at this function.
  const bool listed = e->count != 0 && (id == KI_CONSTRAINT_TYPE_ENUMERATION || id == KI_CONSTRAINT_TYPE_CAPABILITY);
  if (!listed || value->type != KI_TYPE_ENUM) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 i = 0; i < e->count; ++i)
    if (e->values[i] == value->value.n32) {
      *ok = KI_TRUE;
      break;
    }
  return KI_STATUS_OK;
}

// Reads the constraint through the enumeration layout, so a bit field constraint has to be made by
// enum_create.
KtStatus bitfield_check(KtParamConstraint c, const KtData *value, KtBoolean *ok) {
  const KtParamEnumConstraint *e = as_enum(c);
  *ok = KI_FALSE;
  if (e->count == 0 || c->type->id != KI_CONSTRAINT_TYPE_BITFIELD || value->type != KI_TYPE_BITFIELD)
    return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 v = value->value.n32;
  // With the single value 6 (binary 110), the values 0, 2, 4 and 6 pass, while 1 and 7 set a bit
  // outside the mask and fail.
  if (e->count == 1) {  // one listed value is a mask
    *ok = (v & ~e->values[0]) == 0 ? KI_TRUE : KI_FALSE;
    return KI_STATUS_OK;
  }
  // With two or more values listed, the whole value must equal one of them: a list of 1 and 2
  // refuses 3, and 0 passes only if listed.
  for (KtNat32 i = 0; i < e->count; ++i)
    if (e->values[i] == v) {
      *ok = KI_TRUE;
      break;
    }
  return KI_STATUS_OK;
}

// Values and names are the constraint's own arrays, which the caller must not free; names is null
// when none were given.
KtStatus enum_enquire(KtParamConstraint c, KtNat32 item, KtData *out) {
  const KtParamEnumConstraint *e = as_enum(c);
  *out = KtData{};
  switch (item) {
    case KI_PARAM_CONSTRAINT_ITEM_COUNT: out->type = KI_TYPE_NAT32; out->value.n32 = e->count; break;
    case KI_PARAM_CONSTRAINT_ITEM_VALUES: out->type = KI_TYPE_GENERIC_PTR; out->value.ptr = e->values; break;
    case KI_PARAM_CONSTRAINT_ITEM_NAMES: out->type = KI_TYPE_GENERIC_PTR; out->value.ptr = e->names; break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

// Names take precedence over numbers: values 1 and 4 read "{ 1, 4 }" without names, and as the two
// names otherwise.
KtStatus enum_text(KtParamConstraint c, char *buffer, size_t size) {
  if (!TextOut::fits(buffer, size)) return KI_STATUS_BAD_ARGUMENT;
  const KtParamEnumConstraint *e = as_enum(c);
  TextOut out(buffer, size);
  out.text("{ ");
  for (KtNat32 i = 0; i < e->count; ++i) {
    if (i) out.text(", ");
    if (e->names) out.text(e->names[i]);
    else if (e->values) out.nat32(e->values[i]);
  }
  out.text(" }");
  return KI_STATUS_OK;
}

// Names play no part, but order does: the values 1, 2 and 2, 1 compare as different.
KtStatus enum_compare(KtParamConstraint a, KtParamConstraint b, KtBoolean *equal) {
  const KtParamEnumConstraint *x = as_enum(a), *y = as_enum(b);
  const bool same = x->count == y->count && same_bytes(x->values, y->values, size_t(x->count) * sizeof(KtNat32));
  *equal = same ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

// ---- string list ----

KtParamStringConstraint *as_strings(KtParamConstraint c) { return reinterpret_cast<KtParamStringConstraint *>(c); }

KtParamConstraint strings_create(KtNat32 data_type) {
  if (data_type != KI_TYPE_STRING) return nullptr;
  auto *s = static_cast<KtParamStringConstraint *>(KiAllocate(sizeof(KtParamStringConstraint)));
  if (!s) return nullptr;
  *s = KtParamStringConstraint{};
  return &s->head;
}

KtStatus strings_destroy(KtParamConstraint c) {
  KtParamStringConstraint *s = as_strings(c);
  free_texts(s->texts, s->count);
  KiDeallocate(s);
  return KI_STATUS_OK;
}

// [0] count (2, non-zero), [1] texts (11).
KtStatus strings_modify(KtParamConstraint c, KtData *const *args) {
  // Ownership works as in enum_modify: after success the array and each text in it belong to the
  // constraint, after a refusal they remain the caller's.
  KtParamStringConstraint *s = as_strings(c);
  if (!args || !cell_is(args[0], KI_TYPE_NAT32) || !cell_is(args[1], KI_TYPE_GENERIC_PTR)) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 count = args[0]->value.n32;
  auto *texts = static_cast<char **>(args[1]->value.ptr);
  if (count == 0 || !texts) return KI_STATUS_BAD_ARGUMENT;
  if (texts != s->texts) free_texts(s->texts, s->count);
  s->count = count;
  s->texts = texts;
  return KI_STATUS_OK;
}

// A null text equals only another null, not an empty one.
bool same_text(const char *a, const char *b) { return a && b ? std::strcmp(a, b) == 0 : a == b; }

// A list of one text offers no choice and is kept refusing every value.
KtStatus strings_check(KtParamConstraint c, const KtData *value, KtBoolean *ok) {
  const KtParamStringConstraint *s = as_strings(c);
  *ok = KI_FALSE;
  if (s->count < 2 || c->type->id != KI_CONSTRAINT_TYPE_STRING_LIST || value->type != KI_TYPE_STRING)
    return KI_STATUS_BAD_ARGUMENT;
  // A null string is a value that fails the check, not a bad argument, so the status is still
  // KI_STATUS_OK.
  if (!value->value.str) return KI_STATUS_OK;
  for (KtNat32 i = 0; i < s->count; ++i)
    if (s->texts[i] && std::strcmp(s->texts[i], value->value.str) == 0) {
      *ok = KI_TRUE;
      break;
    }
  return KI_STATUS_OK;
}

KtStatus strings_enquire(KtParamConstraint c, KtNat32 item, KtData *out) {
  const KtParamStringConstraint *s = as_strings(c);
  *out = KtData{};
  switch (item) {
    case KI_PARAM_CONSTRAINT_ITEM_COUNT: out->type = KI_TYPE_NAT32; out->value.n32 = s->count; break;
    case KI_PARAM_CONSTRAINT_ITEM_TEXTS: out->type = KI_TYPE_GENERIC_PTR; out->value.ptr = s->texts; break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

// Each text stands in single quotes, as in "{ 'a', 'b' }"; a null entry shows as ''.
KtStatus strings_text(KtParamConstraint c, char *buffer, size_t size) {
  if (!TextOut::fits(buffer, size)) return KI_STATUS_BAD_ARGUMENT;
  const KtParamStringConstraint *s = as_strings(c);
  TextOut out(buffer, size);
  out.text("{ ");
  for (KtNat32 i = 0; i < s->count && s->texts; ++i) {
    if (i) out.text(", ");
    out.text("'");
    out.text(s->texts[i]);
    out.text("'");
  }
  out.text(" }");
  return KI_STATUS_OK;
}

KtStatus strings_compare(KtParamConstraint a, KtParamConstraint b, KtBoolean *equal) {
  const KtParamStringConstraint *x = as_strings(a), *y = as_strings(b);
  bool same = x->count == y->count;
  // Texts are compared pairwise in list order, and the loop ends at the first difference.
  for (KtNat32 i = 0; same && i < x->count; ++i)
    same = x->texts && y->texts ? same_text(x->texts[i], y->texts[i]) : x->texts == y->texts;
  *equal = same ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

// Brings the differing signatures to the one pointer type the table holds. The compiler no longer
// checks them, so each function must sit in the slot of its operation and be cast back to its real
// type before a call.
template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

// Destroys a constraint through its type; a type without destroy made it
// with KiAllocate.
KtStatus destroy_now(KtParamConstraint c) {
  const KtParamConstraintDestroyFunc destroy = c->type ? c->type->destroy : nullptr;
  if (destroy) return destroy(c);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

}  // namespace

// By operation number: check, prepare, create, destroy, enquire, modify, text, compare.
const KvBuiltinConstraintType kv_ss_builtin_constraint_types[] = {
    {KI_CONSTRAINT_TYPE_RANGE, 0,
     {fn(range_check), nullptr, fn(range_create), fn(range_destroy), fn(range_enquire), fn(range_modify),
      fn(range_text), fn(range_compare)}},
    {KI_CONSTRAINT_TYPE_STRING_LIST, 0,
     {fn(strings_check), nullptr, fn(strings_create), fn(strings_destroy), fn(strings_enquire),
      fn(strings_modify), fn(strings_text), fn(strings_compare)}},
    {KI_CONSTRAINT_TYPE_ENUMERATION, 0,
     {fn(enum_check), nullptr, fn(enum_create), fn(enum_destroy), fn(enum_enquire), fn(enum_modify),
      fn(enum_text), fn(enum_compare)}},
    {KI_CONSTRAINT_TYPE_BITFIELD, KI_CONSTRAINT_TYPE_ENUMERATION, {fn(bitfield_check)}},
    {0, 0, {}},
};

// The new constraint has a use count of 0: it belongs to the caller, who ends it with
// KiParamConstraintDestroy unless a definition takes it.
KtParamConstraint KiParamConstraintCreate(KtNat32 data_type, KtNat32 type_id) noexcept {
  KtParamConstraintType type = kv_ss_const_type_get(type_id);
  if (!type) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_CONSTRAINT_TYPE_MISSING, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(type_id);
    KiDiagnosticEnd();
    return nullptr;
  }
  KtParamConstraint c = type->create(data_type);
  // The built-in types return null for an unsuitable data type or when memory runs out; unlike the
  // unknown type above, this raises no diagnostic here.
  if (!c) return nullptr;
  // The common fields are set after create returns, so a type's create function cannot rely on
  // them and need not fill them.
  c->type = type;
  c->use_count = 0;
  c->reserved = 0;
  return c;
}

// The use count is not consulted, so a change reaches every definition that shares the constraint.
KtStatus KiParamConstraintModify(KtParamConstraint c, KtData *const *arguments) noexcept {
  if (!c || !c->type || !c->type->modify || !arguments) return KI_STATUS_BAD_ARGUMENT;
  return c->type->modify(c, arguments);
}

KtStatus KiParamConstraintCheckValue(KtParamConstraint c, const KtData *value, KtBoolean *ok) noexcept {
  // Cleared before the other tests, so that a caller who looks only at the flag sees a refusal on
  // every early return.
  if (ok) *ok = KI_FALSE;
  if (!c || !value || !ok || !c->type || !c->type->check) return KI_STATUS_BAD_ARGUMENT;
  KtData work = *value;
  if (c->type->prepare) {
    // prepare reads the caller's value and fills a zeroed cell, so whatever it leaves unset is
    // zero, not a leftover of the original. If it fails, the check does not run.
    work = KtData{};
    KtStatus status = c->type->prepare(value, &work);
    if (KI_FAILED(status)) return status;
  }
  return c->type->check(c, &work, ok);
}

KtStatus KiParamConstraintEnquire(KtParamConstraint c, KtNat32 item, KtData *out) noexcept {
  if (!c || !out || !c->type) return KI_STATUS_BAD_ARGUMENT;
  if (item == KI_PARAM_CONSTRAINT_ITEM_TEXT) {
    KtStatus status = KI_STATUS_OK;
    if (c->type->text) {
      // Without this, a text function that fails before writing would leave the text of an earlier
      // enquiry to be returned.
      constraint_text[0] = 0;
      status = c->type->text(c, constraint_text, sizeof constraint_text);
      constraint_text[sizeof constraint_text - 1] = 0;  // whatever the type wrote
    } else {
      std::strcpy(constraint_text, "NOT AVAILABLE");
    }
    *out = KtData{};
    out->type = KI_TYPE_STRING;
    // The caller gets the thread's buffer itself and must copy the text to keep it past the next
    // text enquiry. It is set even when the status reports a failure.
    out->value.str = constraint_text;
    return status;
  }
  // Answered here for every type, as is the text item, so a type's own enquire function need not
  // handle either.
  if (item == KI_PARAM_CONSTRAINT_ITEM_TYPE) {
    *out = KtData{};
    out->type = KI_TYPE_ENUM;
    out->value.n32 = c->type->id;
    return KI_STATUS_OK;
  }
  if (!c->type->enquire) {
    *out = KtData{};
    return KI_STATUS_BAD_ARGUMENT;
  }
  return c->type->enquire(c, item, out);
}

// The creator's destroy frees only a constraint that no definition holds:
// once a definition has taken it, it goes with the last of them.
KtStatus KiParamConstraintDestroy(KtParamConstraint c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  // Reports success although the constraint lives on; the last kv_ss_param_const_release will free
  // it.
  if (c->use_count > 0) return KI_STATUS_OK;
  return destroy_now(c);
}

// Adds one holder and returns the same pointer, so taking and storing can be one expression; null
// passes through. The count is a plain increment, so callers must not race on it.
KtParamConstraint kv_ss_param_const_use(KtParamConstraint c) noexcept {
  if (c) ++c->use_count;
  return c;
}

KtStatus kv_ss_param_const_release(KtParamConstraint c) noexcept {
  if (!c) return KI_STATUS_OK;
  assert(c->use_count > 0 && "released more often than used");
  // With two holders the count drops to 1 and the constraint stays; with one, it is destroyed and
  // the pointer must not be used again.
  if (c->use_count > 1) {
    --c->use_count;
    return KI_STATUS_OK;
  }
  c->use_count = 0;
  return destroy_now(c);
}

KtStatus kv_ss_param_const_compare(KtParamConstraint a, KtParamConstraint b, KtBoolean *equal) noexcept {
  if (!equal) return KI_STATUS_BAD_ARGUMENT;
  *equal = a == b ? KI_TRUE : KI_FALSE;
  // These cases are settled without the type's compare: the same pointer, or two nulls, is equal,
  // while one null or two different type ids is unequal. All of them return KI_STATUS_OK.
  if (a == b || !a || !b || !a->type || !b->type || a->type->id != b->type->id) return KI_STATUS_OK;
  // Two distinct constraints of a type that cannot compare give an error, with *equal left false.
  if (!a->type->compare) return KI_STATUS_BAD_ARGUMENT;
  return a->type->compare(a, b, equal);
}
