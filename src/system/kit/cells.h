/*
** Typed-cell builders: a cell zeroed whole (so no stale bytes of another
** value kind survive in the value area), its type, and one value. Every
** module and test that makes a KtData builds it here, never by hand.
** C++ only; include from engine sources and tests alike.
*/
#ifndef KV_SS_CELLS_H
#define KV_SS_CELLS_H

#include <cstring>

#include "ki/types.h"

// A cell of `type` with no value.
inline KtData kv_cell(KtNat32 type) noexcept {
  KtData cell;
  std::memset(&cell, 0, sizeof cell);
  cell.type = type;
  return cell;
}

// A cell whose value is one 32-bit word: numbers, enumerations, booleans,
// statuses and bit fields.
inline KtData kv_cell_word(KtNat32 type, KtNat32 word) noexcept {
  KtData cell = kv_cell(type);
  cell.value.n32 = word;
  return cell;
}

inline KtData kv_cell_int32(KtInt32 value) noexcept {
  KtData cell = kv_cell(KI_TYPE_INT32);
  cell.value.i32 = value;
  return cell;
}

inline KtData kv_cell_nat32(KtNat32 value) noexcept { return kv_cell_word(KI_TYPE_NAT32, value); }
inline KtData kv_cell_enum(KtNat32 value) noexcept { return kv_cell_word(KI_TYPE_ENUM, value); }
inline KtData kv_cell_boolean(KtBoolean value) noexcept { return kv_cell_word(KI_TYPE_BOOLEAN, value); }

inline KtData kv_cell_float(KtFloat value) noexcept {
  KtData cell = kv_cell(KI_TYPE_FLOAT);
  cell.value.f32 = value;
  return cell;
}

inline KtData kv_cell_double(KtDouble value) noexcept {
  KtData cell = kv_cell(KI_TYPE_DOUBLE);
  cell.value.f64 = value;
  return cell;
}

// A cell of three floats: colours, points and vectors.
inline KtData kv_cell_triple(KtNat32 type, KtFloat x, KtFloat y, KtFloat z) noexcept {
  KtData cell = kv_cell(type);
  cell.value.f[0] = x;
  cell.value.f[1] = y;
  cell.value.f[2] = z;
  return cell;
}

// A cell holding a pointer of any pointer type (the cell does not own it).
inline KtData kv_cell_pointer(KtNat32 type, const void *pointer) noexcept {
  KtData cell = kv_cell(type);
  cell.value.ptr = const_cast<void *>(pointer);
  return cell;
}

inline KtData kv_cell_string(const char *text) noexcept {
  KtData cell = kv_cell(KI_TYPE_STRING);
  cell.value.str = text;
  return cell;
}

// A function cell; null is answered as a null cell.
inline KtData kv_cell_function(void *function) noexcept {
  return kv_cell_pointer(function ? KI_TYPE_FUNC : KI_TYPE_NULL, function);
}

// An array cell: its count in the first value word, its pointer at value
// offset 8.
inline KtData kv_cell_array(KtNat32 type, KtNat32 count, void *data) noexcept {
  KtData cell = kv_cell(type);
  cell.value.array.count = count;
  cell.value.array.data = data;
  return cell;
}

// Stores `value` in the caller's cell if there is one.
inline void kv_cell_answer(KtData *cell, const KtData &value) noexcept {
  if (cell) *cell = value;
}

// Gives what a cell points to back through its destroy function (a free
// of KiAllocate's block, a texture's destroy) and clears the pointer.
template <class T, class R>
inline void kv_cell_release(KtData &cell, R (*destroy)(T *)) noexcept {
  if (cell.value.ptr) destroy(static_cast<T *>(cell.value.ptr));
  cell.value.ptr = nullptr;
}

#endif
