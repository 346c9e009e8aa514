/*
** Typed value cells: creation from the value free list, heap arrays of
** cells, comparison, coercion, scaling and the text form of a cell.
**
** Cells are small and created often (controls, diagnostics, defaults), so
** they come from free list KI_FREE_LIST_SYSTEM_DATA, created when system services start and
** destroyed at their end. A cell never owns what its value points to.
** An array of cells remembers its count in a head before the cells, so an
** element access past the end is refused, not performed.
** KiDataToString writes into a 1024-character buffer per thread. Numbers
** are formatted in the C locale whatever the process locale is.
*/
#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>

#include "ki/data.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/system_private.h"
#include "system/values/values_private.h"

namespace {

// The value layer's state: the cell free list, null while not started.
KtFreeList data_cells = nullptr;

thread_local char data_text[KI_DATA_TEXT_SIZE];

// Nesting through cell pointers (29) and cell arrays (30) is data-driven; a
// cell may point back at itself, so recursion is bounded.
constexpr int kMaxNesting = 32;

KtNat32 array_count(const KtData *c) { return c->value.array.count; }
const void *array_elements(const KtData *c) { return c->value.array.data; }

bool texts_equal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

KtStatus compare(const KtData *a, const KtData *b, KtBoolean *equal, int depth) {
  *equal = KI_FALSE;
  if (a == b) {
    *equal = KI_TRUE;
    return KI_STATUS_OK;
  }
  if (!a || !b || a->type != b->type) return KI_STATUS_FAIL;
  const KtNat32 code = a->type;
  if (code >= KI_TYPE_COUNT || code == KI_TYPE_DATA) return KI_STATUS_BAD_ARGUMENT;
  if (code == KI_TYPE_NULL) {
    *equal = KI_TRUE;
    return KI_STATUS_OK;
  }
  if (kv_ss_type_is_array(code)) {
    const KtNat32 n = array_count(a);
    if (n != array_count(b)) return KI_STATUS_OK;
    const void *ea = array_elements(a), *eb = array_elements(b);
    if (n == 0 || ea == eb) {
      *equal = KI_TRUE;
      return KI_STATUS_OK;
    }
    if (!ea || !eb) return KI_STATUS_FAIL;
    if (code == KI_TYPE_GENERIC_PTR_ARRAY) {  // arrays of texts compare by content
      const char *const *ta = static_cast<const char *const *>(ea);
      const char *const *tb = static_cast<const char *const *>(eb);
      for (KtNat32 i = 0; i < n; ++i)
        if (!texts_equal(ta[i], tb[i])) return KI_STATUS_OK;
      *equal = KI_TRUE;
      return KI_STATUS_OK;
    }
    if (code == KI_TYPE_DATA_ARRAY) {  // arrays of cells compare cell by cell
      if (depth >= kMaxNesting) return KI_STATUS_BAD_ARGUMENT;
      const KtData *ca = static_cast<const KtData *>(ea), *cb = static_cast<const KtData *>(eb);
      for (KtNat32 i = 0; i < n; ++i) {
        KtStatus s = compare(&ca[i], &cb[i], equal, depth + 1);
        if (s != KI_STATUS_OK || !*equal) return s;
      }
      return KI_STATUS_OK;
    }
    const size_t bytes = size_t(n) * KiTypeGetTypeSize(code);
    *equal = std::memcmp(ea, eb, bytes) == 0 ? KI_TRUE : KI_FALSE;
    return KI_STATUS_OK;
  }
  if (code == KI_TYPE_STRING) {
    *equal = texts_equal(a->value.str, b->value.str) ? KI_TRUE : KI_FALSE;
    return KI_STATUS_OK;
  }
  const size_t size = KiTypeGetTypeSize(code);
  assert(size <= sizeof(KtDataValue));
  *equal = std::memcmp(&a->value, &b->value, size) == 0 ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

// Appends to the text buffer; `ok` drops once something did not fit.
struct TextWriter {
  char *at;
  char *end;  // leaves room for the terminating zero
  bool ok = true;

  void text(const char *s) {
    const size_t n = std::strlen(s);
    if (!ok || size_t(end - at) < n) {
      ok = false;
      return;
    }
    std::memcpy(at, s, n);
    at += n;
  }
  template <typename T>
  void number(T v, int base = 10) {
    if (!ok) return;
    auto r = std::to_chars(at, end, v, base);
    if (r.ec != std::errc()) ok = false; else at = r.ptr;
  }
  void fixed(double v) {  // "%f" in the C locale
    if (!ok) return;
    auto r = std::to_chars(at, end, v, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) ok = false; else at = r.ptr;
  }
  void pointer(uintptr_t p) {  // "0x..." on every libc
    if (!p) return text("NULL");
    text("0x");
    number(p, 16);
  }
  template <typename T>
  void list(const T *v, int n) {
    text("[");
    for (int i = 0; i < n; ++i) {
      if (i) text(", ");
      fixed(double(v[i]));
    }
    text("]");
  }
};

KvTextForm resolve_form(KtNat32 code) {
  KvTextForm form = kv_ss_type_text_form(code);
  if (form == KvTextForm::kNone) form = kv_ss_type_text_form(KiTypeGetTransferType(code));
  if (form == KvTextForm::kNone) form = kv_ss_type_text_form(KiTypeGetBaseType(code));
  return form;
}

// Integer scaling keeps the result in the type's range instead of wrapping.
template <typename T>
T clamp_to(double v) {
  if (std::isnan(v)) return T(0);  // 0 times an infinite factor
  if (v <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return T(v);
}

KtStatus scale(KtData *cell, KtFloat factor, int depth) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (factor == 1.0f) return KI_STATUS_OK;
  if (cell->type >= 46) return KI_STATUS_BAD_ARGUMENT;
  KtDataValue &v = cell->value;
  // Integer codes multiply by the factor truncated first; a NaN has no integer.
  const bool integer = cell->type == KI_TYPE_INT32 || cell->type == KI_TYPE_NAT32 ||
                       cell->type == KI_TYPE_INT16 || cell->type == KI_TYPE_NAT16 ||
                       cell->type == KI_TYPE_NAT8;
  if (integer && std::isnan(factor)) return KI_STATUS_BAD_ARGUMENT;
  const double whole = std::trunc(double(factor));
  switch (cell->type) {
    case KI_TYPE_INT32: v.i32 = clamp_to<KtInt32>(double(v.i32) * whole); break;
    case KI_TYPE_INT16: {
      KtInt16 x;
      std::memcpy(&x, v.bytes, sizeof x);
      x = clamp_to<KtInt16>(double(x) * whole);
      std::memcpy(v.bytes, &x, sizeof x);
      break;
    }
    case KI_TYPE_NAT16: {
      KtNat16 x;
      std::memcpy(&x, v.bytes, sizeof x);
      x = clamp_to<KtNat16>(double(x) * whole);
      std::memcpy(v.bytes, &x, sizeof x);
      break;
    }
    case KI_TYPE_NAT8: v.bytes[0] = clamp_to<KtNat8>(double(v.bytes[0]) * whole); break;
    case KI_TYPE_NAT32: {
      const KtNat32 f = clamp_to<KtNat32>(whole);  // negative 0, 2^32 and above 0xFFFFFFFF
      v.n32 = clamp_to<KtNat32>(double(v.n32) * double(f));
      break;
    }
    case KI_TYPE_FLOAT: v.f32 *= factor; break;
    case KI_TYPE_DOUBLE: v.f64 *= double(factor); break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      for (int i = 0; i < 3; ++i) v.f[i] *= factor;
      break;
    case KI_TYPE_BOUNDS:
      for (int i = 0; i < 6; ++i) v.f[i] *= factor;
      break;
    case KI_TYPE_DATA_PTR:
      if (depth >= kMaxNesting) return KI_STATUS_BAD_ARGUMENT;
      return scale(static_cast<KtData *>(v.ptr), factor, depth + 1);
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_ss_init_data() noexcept {
  if (data_cells) return KI_STATUS_OK;
  data_cells = KiFreeListCreate(KI_FREE_LIST_SYSTEM_DATA, sizeof(KtData));
  return data_cells ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_ss_term_data() noexcept {
  if (!data_cells) return KI_STATUS_OK;
  KtStatus status = KiFreeListDestroy(data_cells);
  data_cells = nullptr;
  return status;
}

KtData *KiDataCreate(void) noexcept {
  if (!data_cells) return nullptr;
  void *block = KiFreeListAllocate(data_cells);
  if (!block) return nullptr;
  assert((reinterpret_cast<uintptr_t>(block) & (alignof(KtData) - 1)) == 0);
  std::memset(block, 0, sizeof(KtData));
  return static_cast<KtData *>(block);
}

KtData *KiDataDestroy(KtData *cell) noexcept {
  if (cell && data_cells) KiFreeListDeallocate(data_cells, cell);
  return nullptr;
}

namespace {

// An array block starts with its count, so an index is checked against
// what was created; the cells follow, KtData-aligned.
struct KvDataArrayHead {
  alignas(KtData) KtNat32 count;
};
static_assert(sizeof(KvDataArrayHead) % alignof(KtData) == 0, "cells after the head stay aligned");

KvDataArrayHead *array_head(const KtData *array) noexcept {
  return reinterpret_cast<KvDataArrayHead *>(const_cast<KtData *>(array)) - 1;
}

// A null pointer is refused; an index at or past the count is refused and
// reported.
bool array_index_refused(const KtData *array, KtNat32 index, const KtData *cell, const char *function) noexcept {
  if (!array || !cell) return true;
  if (index < array_head(array)->count) return false;
  kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, function);
  return true;
}

}  // namespace

KtData *KiDataArrayCreate(KtNat32 count) noexcept {
  if (count == 0) return nullptr;
  const size_t bytes = sizeof(KvDataArrayHead) + size_t(count) * sizeof(KtData);
  auto *head = static_cast<KvDataArrayHead *>(KiAllocate(bytes));
  if (!head) return nullptr;
  std::memset(static_cast<void *>(head), 0, bytes);
  head->count = count;
  return reinterpret_cast<KtData *>(head + 1);
}

KtData *KiDataArrayDestroy(KtData *array) noexcept {
  if (array) KiDeallocate(array_head(array));
  return nullptr;
}

KtStatus KiDataArrayGetElement(const KtData *array, KtNat32 index, KtData *cell) noexcept {
  if (array_index_refused(array, index, cell, "KiDataArrayGetElement")) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(cell, &array[index], sizeof(KtData));
  return KI_STATUS_OK;
}

KtStatus KiDataArraySetElement(KtData *array, KtNat32 index, const KtData *cell) noexcept {
  if (array_index_refused(array, index, cell, "KiDataArraySetElement")) return KI_STATUS_BAD_ARGUMENT;
  std::memmove(&array[index], cell, sizeof(KtData));
  return KI_STATUS_OK;
}

KtStatus KiDataCompare(const KtData *a, const KtData *b, KtBoolean *equal) noexcept {
  if (!equal) return KI_STATUS_BAD_ARGUMENT;
  return compare(a, b, equal, 0);
}

KtInt32 KiDataIsEquivalent(const KtData *cell, KtNat32 code) noexcept {
  if (!cell) return KI_DATA_NOT_EQUIVALENT;
  if (cell->type == code) return KI_DATA_EQUIVALENT;
  if (cell->type == KI_TYPE_GENERIC_PTR && code == KI_TYPE_SHADER) return KI_DATA_COERCIBLE;
  return KI_DATA_NOT_EQUIVALENT;
}

KtStatus KiDataCoerce(KtData *cell, KtNat32 code) noexcept {
  switch (KiDataIsEquivalent(cell, code)) {
    case KI_DATA_EQUIVALENT: return KI_STATUS_OK;
    case KI_DATA_COERCIBLE: cell->type = KI_TYPE_SHADER; return KI_STATUS_OK;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtStatus KiDataToString(const KtData *cell, KtString *text) noexcept {
  if (!text) return KI_STATUS_BAD_ARGUMENT;
  *text = nullptr;
  if (!cell || cell->type >= KI_TYPE_COUNT) return KI_STATUS_BAD_ARGUMENT;
  const KvTextForm form = resolve_form(cell->type);
  if (form == KvTextForm::kNone) return KI_STATUS_BAD_ARGUMENT;

  char *buffer = data_text;
  TextWriter out{buffer, buffer + KI_DATA_TEXT_SIZE - 1};
  const KtDataValue &v = cell->value;
  switch (form) {
    case KvTextForm::kNullType: out.text("Null type"); break;
    case KvTextForm::kInt32: out.number(v.i32); break;
    case KvTextForm::kNat32: out.number(v.n32); break;
    case KvTextForm::kInt16: {
      KtInt16 x;
      std::memcpy(&x, v.bytes, sizeof x);
      out.number(x);
      break;
    }
    case KvTextForm::kNat16: {
      KtNat16 x;
      std::memcpy(&x, v.bytes, sizeof x);
      out.number(x);
      break;
    }
    case KvTextForm::kChar: {
      const char c[2] = {char(v.bytes[0]), '\0'};
      out.text(c);
      break;
    }
    case KvTextForm::kFloat: out.fixed(v.f32); break;
    case KvTextForm::kDouble: out.fixed(v.f64); break;
    case KvTextForm::kBoolean: out.text(v.boolean ? "TRUE" : "FALSE"); break;
    case KvTextForm::kString:
      if (!v.str) {
        out.text("NULL");
      } else {
        // The quotes must fit with the text: a text of 1022 characters does not.
        if (std::strlen(v.str) + 2 >= KI_DATA_TEXT_SIZE) return KI_STATUS_BAD_ARGUMENT;
        out.text("'");
        out.text(v.str);
        out.text("'");
      }
      break;
    case KvTextForm::kPointer: out.pointer(reinterpret_cast<uintptr_t>(v.ptr)); break;
    case KvTextForm::kFunction: out.pointer(reinterpret_cast<uintptr_t>(v.func)); break;
    case KvTextForm::kFloats2: out.list(v.f, 2); break;
    case KvTextForm::kFloats3: out.list(v.f, 3); break;
    case KvTextForm::kFloats4: out.list(v.f, 4); break;
    case KvTextForm::kFloats6: out.list(v.f, 6); break;
    case KvTextForm::kDoubles3: out.list(v.d, 3); break;
    case KvTextForm::kNotSupported: out.text("Not supported"); break;
    case KvTextForm::kNone: return KI_STATUS_BAD_ARGUMENT;
  }
  if (!out.ok) return KI_STATUS_BAD_ARGUMENT;
  *out.at = '\0';
  *text = buffer;
  return KI_STATUS_OK;
}

KtStatus KvDataScale(KtData *cell, KtFloat factor) noexcept { return scale(cell, factor, 0); }
