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

/* Data-type codes 0-63 index the engine-wide data-type table. */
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
  KI_TYPE_STATUS = 21,
  KI_TYPE_FUNC = 22,
  KI_TYPE_DATA = 28,
  KI_TYPE_BITFIELD = 39,
  KI_TYPE_SHADER = 52,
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
