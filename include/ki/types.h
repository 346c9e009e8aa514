/*
** Scalar types and the typed value cell shared by the whole engine.
**
** KtData is the cell in which controls, module entry answers, diagnostic
** arguments, shader arguments and archive attributes travel. On this 64-bit
** host it is 32 bytes: the type code, a reserved word, and a 24-byte,
** 8-aligned value area. Array cells keep their count in the first value word
** and their pointer at value offset 8. Code that reads a cell by words uses
** value.words[]; code that reads a pointer uses value.ptr.
*/
#ifndef KI_TYPES_H
#define KI_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include "ki/api.h"

typedef int32_t KtInt32;
typedef uint32_t KtNat32;
typedef int16_t KtInt16;
typedef uint16_t KtNat16;
typedef uint8_t KtNat8;
typedef float KtFloat;
typedef double KtDouble;
typedef uint32_t KtEnum;
typedef uint32_t KtBoolean;
typedef uint32_t KtBitfield;
typedef uint32_t KtStatus;
typedef char *KtString;
typedef void *KtGenericPtr;
typedef void (*KtFunc)(void); /* a function of any signature, cast on use */

/* Data-type codes 0-63 index the engine-wide data-type table (ki/data.h). */
enum {
  KI_TYPE_NULL = 0,
  KI_TYPE_INT32 = 1,
  KI_TYPE_NAT32 = 2,
  KI_TYPE_FLOAT = 3,
  KI_TYPE_DOUBLE = 4,
  KI_TYPE_ENUM = 5,
  KI_TYPE_BOOLEAN = 6,
  KI_TYPE_COLOUR = 7,
  KI_TYPE_VECTOR = 8,
  KI_TYPE_POINT = 9,
  KI_TYPE_STRING = 10,
  KI_TYPE_GENERIC_PTR = 11,
  KI_TYPE_POINTER = 11,
  KI_TYPE_INT32_PTR = 12,
  KI_TYPE_NAT32_PTR = 13,
  KI_TYPE_FLOAT_PTR = 14,
  KI_TYPE_DOUBLE_PTR = 15,
  KI_TYPE_ENUM_PTR = 16,
  KI_TYPE_BOOLEAN_PTR = 17,
  KI_TYPE_COLOUR_PTR = 18,
  KI_TYPE_VECTOR_PTR = 19,
  KI_TYPE_POINT_PTR = 20,
  KI_TYPE_STATUS = 21,
  KI_TYPE_FUNC = 22,
  KI_TYPE_INT32_ARRAY = 23,
  KI_TYPE_NAT32_ARRAY = 24,
  KI_TYPE_FLOAT_ARRAY = 25,
  KI_TYPE_DOUBLE_ARRAY = 26,
  KI_TYPE_ENUM_ARRAY = 27,
  KI_TYPE_DATA = 28,
  KI_TYPE_DATA_PTR = 29,
  KI_TYPE_DATA_ARRAY = 30,
  KI_TYPE_HPOINT = 31,
  KI_TYPE_GENERIC_PTR_ARRAY = 32, /* arrays of texts */
  KI_TYPE_INT16 = 33,
  KI_TYPE_NAT16 = 34,
  KI_TYPE_INT16_PTR = 35,
  KI_TYPE_NAT16_PTR = 36,
  KI_TYPE_INT16_ARRAY = 37,
  KI_TYPE_NAT16_ARRAY = 38,
  KI_TYPE_BITFIELD = 39,
  KI_TYPE_BITFIELD_PTR = 40,
  KI_TYPE_BITFIELD_ARRAY = 41,
  KI_TYPE_DOUBLE_POINT = 42,
  KI_TYPE_DOUBLE_VECTOR = 43,
  KI_TYPE_BOUNDS = 44,
  KI_TYPE_NAT8 = 45,
  KI_TYPE_NAT8_PTR = 46,
  KI_TYPE_NAT8_ARRAY = 47,
  KI_TYPE_COMPLEX = 48,
  KI_TYPE_COLOUR4 = 49,
  KI_TYPE_COMPLEX_PTR = 50,
  KI_TYPE_COLOUR4_PTR = 51,
  KI_TYPE_SHADER = 52,
  KI_TYPE_EXECUTE = 53,
  KI_TYPE_SCREEN_BUFFER_VAL = 54,
  KI_TYPE_SCREEN_BUFFER = 55,
  KI_TYPE_SHADE_CONTEXT = 56,
  KI_TYPE_SC_REF = 57,
  KI_TYPE_PRIM = 58,
  KI_TYPE_VERT = 59,
  KI_TYPE_CONTENTS = 60,
  KI_TYPE_PRIM_FLAG = 61,
  KI_TYPE_INTERFACE = 62,
  KI_TYPE_SINGLE = 63,
  KI_TYPE_COUNT = 64
};

typedef struct _KtDataArray {
  KtNat32 count;
  KtNat32 reserved;
  void *data;
} KtDataArray;

typedef union _KtDataValue {
  KtInt32 i32;
  KtNat32 n32;
  KtFloat f32;
  KtDouble f64;
  KtBoolean boolean;
  const char *str;
  void *ptr;
  KtFunc func;
  KtFloat f[6];
  KtDouble d[3];
  KtNat32 words[6];
  unsigned char bytes[24];
  KtDataArray array;
} KtDataValue;

typedef struct _KtData {
  KtNat32 type;
  KtNat32 reserved;
  KtDataValue value;
} KtData;

#ifdef __cplusplus
static_assert(sizeof(KtData) == 32, "KtData is 32 bytes on a 64-bit host");
static_assert(offsetof(KtData, value) == 8, "KtData value area is 8-aligned");
static_assert(offsetof(KtDataArray, data) == 8, "array pointer at value offset 8");
#endif

/* KtBoolean values. */
#define KI_FALSE 0u
#define KI_TRUE 1u

#endif
