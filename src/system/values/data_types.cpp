/*
** The engine-wide data-type table: one constant row per data-type code
** 0-63, indexed by the code, and the enquiries that read its columns.
**
** Constant data, no state, safe from any thread. Codes above 63 are
** undefined: "KtUndefined" and 0 in every column. Sizes follow the host:
** a pointer-valued code has the size of a host pointer and a cell of cells
** the size of KtData, so byte comparisons see whole values.
*/
#include <cstddef>

#include "ki/data.h"
#include "system/values/values_private.h"

namespace {

// The rows below are filled by position, and base, transfer and size share one integer type, so
// exchanging two of these fields or their values still compiles.
struct TypeRow {
  const char *name;
  // One step down, not the final scalar: a pointer or array row names its element's code, so 18
  // gives 7, and asking again with 7 gives 3.
  KtNat32 base;
  // The array rows and code 22 hold 0 here, so 0 does not by itself mean an undefined code.
  KtNat32 transfer;
  // For array rows this is the size of one element; the length comes from the cell's own count.
  KtNat32 size;
  // kNone does not mean unprintable: resolve_form in data.cpp then tries the transfer type's form
  // and after that the base type's. Code 12 prints as a pointer through transfer 11; code 5 finds
  // kNone at transfer 5 as well and prints as a number through base 2. kNotSupported ends that
  // search at once.
  KvTextForm text;
  KtNat32 constraint;
  bool array;
};

using F = KvTextForm;
constexpr KtNat32 P = sizeof(void *);   // every pointer-valued code
constexpr KtNat32 FN = sizeof(KtFunc);  // code 22
constexpr KtNat32 C = sizeof(KtData);   // codes 28 and 30
constexpr KtNat32 R = KI_CONSTRAINT_TYPE_RANGE, E = KI_CONSTRAINT_TYPE_ENUMERATION,
                  S = KI_CONSTRAINT_TYPE_STRING_LIST, B = KI_CONSTRAINT_TYPE_BITFIELD,
                  K = KI_CONSTRAINT_TYPE_CAPABILITY, N = KI_CONSTRAINT_TYPE_NONE;

// Rows in code order; the static_asserts below keep index == code.
constexpr TypeRow kTypes[KI_TYPE_COUNT] = {
    /*  0 */ {"Null", 0, 0, 0, F::kNullType, N, false},
    /*  1 */ {"KtInt32", 1, 1, 4, F::kInt32, R, false},
    /*  2 */ {"KtNat32", 2, 2, 4, F::kNat32, R, false},
    /*  3 */ {"KtFloat", 3, 3, 4, F::kFloat, R, false},
    /*  4 */ {"KtDouble", 4, 3, 8, F::kDouble, R, false},
    /*  5 */ {"KtEnum", 2, 5, 4, F::kNone, E, false},
    /*  6 */ {"KtBoolean", 2, 6, 4, F::kBoolean, E, false},
    /*  7 */ {"KtColour", 3, 7, 12, F::kFloats3, R, false},
    /*  8 */ {"KtVector", 3, 8, 12, F::kFloats3, R, false},
    /*  9 */ {"KtPoint", 3, 9, 12, F::kFloats3, R, false},
    /* 10 */ {"KtString", 10, 10, P, F::kString, S, false},
    /* 11 */ {"KtGenericPtr", 11, 11, P, F::kPointer, N, false},
    /* 12 */ {"KtInt32 *", 1, 11, P, F::kNone, N, false},
    /* 13 */ {"KtNat32 *", 2, 11, P, F::kNone, N, false},
    /* 14 */ {"KtFloat *", 3, 11, P, F::kNone, N, false},
    /* 15 */ {"KtDouble *", 4, 11, P, F::kNone, N, false},
    /* 16 */ {"KtEnum *", 5, 11, P, F::kNone, N, false},
    /* 17 */ {"KtBoolean *", 6, 11, P, F::kNone, N, false},
    /* 18 */ {"KtColour *", 7, 11, P, F::kNone, N, false},
    /* 19 */ {"KtVector *", 8, 11, P, F::kNone, N, false},
    /* 20 */ {"KtPoint *", 9, 11, P, F::kNone, N, false},
    /* 21 */ {"KtStatus", 21, 39, 4, F::kNone, N, false},
    /* 22 */ {"KtFunc", 22, 0, FN, F::kFunction, N, false},
    /* 23 */ {"KtInt32 []", 1, 0, 4, F::kNotSupported, R, true},
    /* 24 */ {"KtNat32 []", 2, 0, 4, F::kNotSupported, R, true},
    /* 25 */ {"KtFloat []", 3, 0, 4, F::kNotSupported, R, true},
    /* 26 */ {"KtDouble []", 4, 0, 8, F::kNotSupported, R, true},
    /* 27 */ {"KtEnum []", 5, 0, 4, F::kNotSupported, N, true},
    /* 28 */ {"KtData", 28, 5, C, F::kNone, N, false},
    /* 29 */ {"KtData *", 28, 11, P, F::kNone, N, false},
    /* 30 */ {"KtData []", 28, 0, C, F::kNotSupported, N, true},
    /* 31 */ {"KtHPoint", 3, 11, 16, F::kFloats4, N, false},
    /* 32 */ {"KtGenericPtr []", 11, 0, P, F::kNotSupported, N, true},
    /* 33 */ {"KtInt16", 33, 1, 2, F::kInt16, R, false},
    /* 34 */ {"KtNat16", 34, 2, 2, F::kNat16, R, false},
    /* 35 */ {"KtInt16 *", 33, 11, P, F::kNone, N, false},
    /* 36 */ {"KtNat16 *", 34, 11, P, F::kNone, N, false},
    /* 37 */ {"KtInt16 []", 33, 0, 2, F::kNotSupported, R, true},
    /* 38 */ {"KtNat16 []", 34, 0, 2, F::kNotSupported, R, true},
    /* 39 */ {"KtBitfield", 2, 39, 4, F::kNat32, B, false},
    /* 40 */ {"KtBitfield *", 39, 11, P, F::kNone, N, false},
    /* 41 */ {"KtBitfield []", 39, 0, 4, F::kNotSupported, N, true},
    /* 42 */ {"KtDoublePoint", 4, 11, 24, F::kDoubles3, R, false},
    /* 43 */ {"KtDoubleVector", 4, 11, 24, F::kDoubles3, R, false},
    /* 44 */ {"KtBounds", 3, 44, 24, F::kFloats6, R, false},
    /* 45 */ {"KtNat8", 45, 2, 1, F::kChar, R, false},
    /* 46 */ {"KtNat8 *", 45, 11, P, F::kNone, N, false},
    /* 47 */ {"KtNat8 []", 45, 0, 1, F::kNotSupported, R, true},
    /* 48 */ {"KtComplex", 3, 48, 8, F::kFloats2, N, false},
    /* 49 */ {"KtColour4", 3, 49, 16, F::kFloats4, R, false},
    /* 50 */ {"KtComplex *", 48, 11, P, F::kNone, N, false},
    /* 51 */ {"KtColour4 *", 49, 11, P, F::kNone, R, false},
    /* 52 */ {"KtShader", 52, 52, P, F::kPointer, K, false},
    /* 53 */ {"KtExecute", 5, 5, 4, F::kNat32, E, false},
    /* 54 */ {"KtScreenBufferVal", 39, 39, 4, F::kNone, B, false},
    /* 55 */ {"KtScreenBuffer", 11, 11, P, F::kNone, B, false},
    /* 56 */ {"KtShadeContext", 11, 11, P, F::kNone, N, false},
    /* 57 */ {"KtSCref", 11, 11, P, F::kNone, N, false},
    /* 58 */ {"KtPrim", 11, 11, P, F::kNone, N, false},
    /* 59 */ {"KtVert", 11, 11, P, F::kNone, N, false},
    /* 60 */ {"KtContents", 11, 11, P, F::kNone, N, false},
    /* 61 */ {"KtPrimFlag", 39, 39, 4, F::kNone, B, false},
    /* 62 */ {"KtInterface", 52, 52, P, F::kPointer, K, false},
    /* 63 */ {"KtSingle", 63, 3, 4, F::kFloat, R, false},
};

// Every value fits the cell's value area except whole cells (28, 30 by element).
constexpr bool rows_fit() {
  // Arrays are exempt because their value holds a count and a pointer, while the size column
  // measures an element. The scalar branch of compare() in data.cpp reads this many bytes straight
  // from the value area, so a larger row would make it read past the end.
  for (KtNat32 c = 0; c < KI_TYPE_COUNT; ++c)
    if (!kTypes[c].array && c != KI_TYPE_DATA && kTypes[c].size > sizeof(KtDataValue)) return false;
  return true;
}
static_assert(rows_fit(), "a scalar row is larger than the value area");
// A row dropped from the middle shifts the later ones down and leaves the last entry zero-filled,
// so its base is 0 instead of its own code and the build stops.
static_assert(kTypes[KI_TYPE_SINGLE].base == KI_TYPE_SINGLE && kTypes[KI_TYPE_BOUNDS].size == 24,
              "rows are in code order");

// The one bounds check for all the enquiries below; null stands for an undefined code, and each
// caller supplies its own fallback.
constexpr const TypeRow *row(KtNat32 code) { return code < KI_TYPE_COUNT ? &kTypes[code] : nullptr; }

}  // namespace

// Gives the row's own form, without the fallback. Callers that go on to the transfer type must
// reject undefined codes first: code 64 has transfer 0, and row 0 would print it as "Null type".
KvTextForm kv_ss_type_text_form(KtNat32 code) noexcept {
  const TypeRow *r = row(code);
  return r ? r->text : KvTextForm::kNone;
}

// Decides how compare() reads a value: true means a count and a pointer to elements, false means
// the value itself.
bool kv_ss_type_is_array(KtNat32 code) noexcept {
  const TypeRow *r = row(code);
  return r && r->array;
}

// The result is a string literal, never null, and must not be freed.
const char *KiTypeGetTypeName(KtNat32 code) noexcept {
  const TypeRow *r = row(code);
  return r ? r->name : "KtUndefined";
}

KtNat32 KiTypeGetBaseType(KtNat32 code) noexcept {
  const TypeRow *r = row(code);
  return r ? r->base : 0;
}

KtNat32 KiTypeGetTransferType(KtNat32 code) noexcept {
  const TypeRow *r = row(code);
  return r ? r->transfer : 0;
}

// Callers multiply by the count for arrays: three elements of code 26 take 3 * 8 = 24 bytes. A
// size of 0 would make a byte comparison find any two values equal, so compare() deals with
// undefined codes and the null type before it asks.
KtNat32 KiTypeGetTypeSize(KtNat32 code) noexcept {
  const TypeRow *r = row(code);
  return r ? r->size : 0;
}

// Arrays do not simply follow their element: code 5 has the enumeration constraint, but its array,
// code 27, has none.
KtNat32 KiTypeGetDefaultConstraintType(KtNat32 code) noexcept {
  const TypeRow *r = row(code);
  return r ? r->constraint : 0;
}

// Codes 52 and 62 both have base 52, a pointer-sized type, so they take the base of KtEnum
// instead, which is 2. Other codes get their plain one-step base, so 53 gives 5.
KtNat32 KiTypeGetRangeBaseType(KtNat32 code) noexcept {
  // Constraints on shaders and interfaces list 32-bit capability numbers.
  if (code == KI_TYPE_SHADER || code == KI_TYPE_INTERFACE) return KiTypeGetBaseType(KI_TYPE_ENUM);
  return KiTypeGetBaseType(code);
}

// A null cell is looked up as the first code without a row and reads "KtUndefined", which keeps it
// distinct from a cell of type 0, "Null".
const char *KiDataGetTypeName(const KtData *cell) noexcept {
  return KiTypeGetTypeName(cell ? cell->type : KtNat32(KI_TYPE_COUNT));
}
