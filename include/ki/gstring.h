/*
** Generic strings: text in the process-wide current encoding (ASCII, wide,
** the locale's multibyte encoding or UTF-8). Each encoding supplies a table
** of functions; the KvGString operations forward to the current table, so
** callers handle text without knowing its encoding.
**
** A KtGString points at the first byte of the text whatever the encoding;
** wide text is an array of 32-bit elements ended by a 0 element. Strings
** from alloc and new are KiAllocate blocks freed with dealloc. Conversion
** results are temporary strings from a ring of ten: each stays valid until
** ten further temporary strings have been taken. The encoding and the ring
** are process-wide and unlocked.
*/
#ifndef KI_GSTRING_H
#define KI_GSTRING_H

#include <stdarg.h>
#include <wchar.h>
#include "ki/types.h"

KI_BEGIN_DECLS

typedef char *KtGString;
typedef const char *KtConstGString; /* a generic string only read */
typedef wchar_t KtWChar; /* one element of a wide string: 32 bits */

#ifdef __cplusplus
static_assert(sizeof(KtWChar) == 4, "wide strings have 32-bit elements");
#endif

/* Encoding codes; KI_GSTRING_CURRENT stands for the current encoding in
   conversion requests. */
#define KI_GSTRING_ASCII 0u
#define KI_GSTRING_WIDE 1u
#define KI_GSTRING_MULTIBYTE 2u
#define KI_GSTRING_UTF8 3u
#define KI_GSTRING_CURRENT 4u

/* Longest UTF-8 character (RFC 2279: up to 0x7FFFFFFF in six bytes). */
#define KI_UTF8_MAX_BYTES 6

/* One encoding's functions, in this order. Counts n are in characters. */
typedef struct _KtGStringFuncs {
  KtGString (*alloc)(KtInt32 n);                        /* room for n characters, zeroed */
  KtStatus (*dealloc)(KtGString p);
  KtGString (*new_string)(KtConstGString s);           /* heap copy */
  KtStatus (*copy)(KtGString d, KtConstGString s);
  KtStatus (*ncopy)(KtGString d, KtConstGString s, KtInt32 n);
  KtStatus (*concat)(KtGString d, KtConstGString s);
  KtInt32 (*is_null)(KtConstGString p);                /* 1 for null or empty */
  KtInt32 (*size)(KtConstGString p, KtInt32 *bytes);   /* characters; -1 null/invalid */
  KtInt32 (*compare)(KtConstGString a, KtConstGString b, KtInt32 n); /* n < 0: all */
  KtInt32 (*are_equal)(KtConstGString a, KtConstGString b);
  KtInt32 (*contains_char)(KtConstGString p, KtInt32 c, KtGString *where); /* index or -1 */
  KtGString (*ascii_convert)(const char *s);            /* ASCII text into this encoding */
  KtGString (*convert)(KtConstGString s, KtNat32 to);  /* this encoding into another */
  KtStatus (*set_char)(KtGString p, KtInt32 c);
  KtStatus (*replace_char)(KtGString p, KtInt32 c);
  KtGString (*set_prev_char)(KtGString p, KtInt32 c);
  KtInt32 (*get_char)(KtConstGString p);
  KtGString (*offset)(KtConstGString p, KtInt32 n);    /* n characters on or back */
  KtGString (*set_pos)(KtConstGString p, KtInt32 n);   /* n fixed-width units on */
  KtStatus (*vsprintf)(KtGString buffer, const char *format, va_list args);
  KtInt32 (*char_size)(void);                           /* null when unit_size is fixed */
  KtNat32 encoding;
  KtNat32 unit_size; /* bytes per character; 0: char_size answers */
} KtGStringFuncs;

/* Encoding selection. */
KI_API KtStatus KvGStringSetType(KtNat32 encoding) KI_NOEXCEPT;
KI_API KtNat32 KvGStringGetType(const KtGStringFuncs **table) KI_NOEXCEPT;
KI_API const KtGStringFuncs *KvGStringGetFuncs(KtNat32 encoding) KI_NOEXCEPT;

/* Operations of the current encoding. */
KI_API KtGString KvGStringAlloc(KtInt32 n) KI_NOEXCEPT;
KI_API KtStatus KvGStringDealloc(KtGString p) KI_NOEXCEPT;
KI_API KtGString KvGStringNew(KtConstGString s) KI_NOEXCEPT;
KI_API KtStatus KvGStringCopy(KtGString d, KtConstGString s) KI_NOEXCEPT;
KI_API KtStatus KvGStringNCopy(KtGString d, KtConstGString s, KtInt32 n) KI_NOEXCEPT;
KI_API KtStatus KvGStringConcat(KtGString d, KtConstGString s) KI_NOEXCEPT;
KI_API KtInt32 KvGStringIsNull(KtConstGString p) KI_NOEXCEPT;
KI_API KtInt32 KvGStringSize(KtConstGString p, KtInt32 *bytes) KI_NOEXCEPT;
KI_API KtInt32 KvGStringCompare(KtConstGString a, KtConstGString b, KtInt32 n) KI_NOEXCEPT;
KI_API KtInt32 KvGStringsAreEqual(KtConstGString a, KtConstGString b) KI_NOEXCEPT;
KI_API KtInt32 KvGStringContainsChar(KtConstGString p, KtInt32 c, KtGString *where) KI_NOEXCEPT;
KI_API KtGString KvGStringASCIIConvert(const char *s) KI_NOEXCEPT;
KI_API KtStatus KvGStringSetChar(KtGString p, KtInt32 c) KI_NOEXCEPT;
KI_API KtStatus KvGStringReplaceChar(KtGString p, KtInt32 c) KI_NOEXCEPT;
KI_API KtGString KvGStringSetPrevChar(KtGString p, KtInt32 c) KI_NOEXCEPT;
KI_API KtInt32 KvGStringGetChar(KtConstGString p) KI_NOEXCEPT;
KI_API KtGString KvGStringOffset(KtConstGString p, KtInt32 n) KI_NOEXCEPT;
KI_API KtGString KvGStringSetPos(KtConstGString p, KtInt32 n) KI_NOEXCEPT;
KI_API KtStatus KvGStringVSPrintF(KtGString buffer, const char *format, va_list args) KI_NOEXCEPT;
KI_API KtStatus KvGStringSPrintF(KtGString buffer, const char *format, ...) KI_NOEXCEPT;
/* Bytes per character of the current encoding. */
KI_API KtInt32 KvGStringCharSize(void) KI_NOEXCEPT;

/* Conversion; results are temporary strings (or s itself), null on failure. */
KI_API KtGString KvGStringConvert(KtConstGString s, KtNat32 from, KtNat32 to) KI_NOEXCEPT;
/* A text in the locale's multibyte encoding, in the current encoding. */
KI_API KtGString KvStringToGString(const char *text) KI_NOEXCEPT;
/* A heap copy of an ASCII text. */
KI_API KtGString KvStringNew(const char *text) KI_NOEXCEPT;

/* Plain text helpers. */
KI_API KtInt32 KvStringsAreEqualIgnoreCase(const char *a, const char *b) KI_NOEXCEPT;
/* Upper-cases the first letter of each word; in place when destination is null. */
KI_API KtStatus KvStringCapitalise(char *source, char *destination) KI_NOEXCEPT;

/* Wide primitives over 32-bit elements. */
KI_API size_t __ki_wcslen(const KtWChar *s) KI_NOEXCEPT;
KI_API KtWChar *__ki_wcscat(KtWChar *d, const KtWChar *s) KI_NOEXCEPT;
KI_API KtWChar *__ki_wcscpy(KtWChar *d, const KtWChar *s) KI_NOEXCEPT;
/* Copies up to n elements, then fills the rest of the n with 0 elements. */
KI_API KtWChar *__ki_wcsncpy(KtWChar *d, const KtWChar *s, size_t n) KI_NOEXCEPT;
KI_API KtInt32 __ki_wcscmp(const KtWChar *a, const KtWChar *b) KI_NOEXCEPT;
KI_API KtInt32 __ki_wcsncmp(const KtWChar *a, const KtWChar *b, size_t n) KI_NOEXCEPT;
/* The first element equal to c (all 32 bits); the terminator for c 0. */
KI_API KtWChar *__ki_wcschr(const KtWChar *s, KtWChar c) KI_NOEXCEPT;

KI_END_DECLS

#endif
