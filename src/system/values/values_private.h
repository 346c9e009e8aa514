/*
** Private declarations shared by the typed-value, version and collection
** topics of system services (data_types.cpp, data.cpp, version.cpp,
** collection.cpp, history.cpp): their diagnostic numbers and the few
** helpers one of them lends another.
*/
#ifndef KV_SS_VALUES_PRIVATE_H
#define KV_SS_VALUES_PRIVATE_H

#include "ki/types.h"

// Diagnostics of module 1 raised by version words.
enum : KtInt32 {
  KV_SS_MSG_VERSION_NULL_WORD = 1211,     // KiStringToVersion without a result
  KV_SS_MSG_VERSION_NO_TEXT = 1212,       // null or empty text
  KV_SS_MSG_VERSION_SYNTAX = 1213,        // (text, rest)
  KV_SS_MSG_VERSION_FIELD_RANGE = 1214,   // (text, field number 1-4)
  KV_SS_MSG_VERSION_TOO_MANY = 1215,      // (text, rest)
  KV_SS_MSG_VERSION_TRAILING = 1216,      // (text, rest)
  KV_SS_MSG_VERSION_INVALID_WORD = 1217,  // (word)
  KV_SS_MSG_VERSION_NULL_TEXT = 1218,     // KiVersionToString without a result
};

// Diagnostics of module 1 raised by collections and histories.
enum : KtInt32 {
  KV_SS_MSG_COLLECTION_NO_INDEX = 1252,        // (operation, index id)
  KV_SS_MSG_COLLECTION_POSITION = 1253,        // (position, index id, count)
  KV_SS_MSG_COLLECTION_REMOVE_FAILED = 1256,   // (status)
  KV_SS_MSG_COLLECTION_NO_OPERATIONS = 1258,   // sorted index without both operations
  KV_SS_MSG_COLLECTION_BAD_INDEX_ID = 1259,    // (index id)
  KV_SS_MSG_COLLECTION_INDEX_EXISTS = 1260,    // (index id)
  KV_SS_MSG_COLLECTION_INDEX_CREATE = 1261,    // (index id)
  KV_SS_MSG_COLLECTION_BAD_ELEMENT = 1262,     // ("KiCollectionCreateIndex")
};

// Own text form of a row of the data-type table (kNone: falls back).
enum class KvTextForm : unsigned char {
  kNone,
  kNullType,      // "Null type"
  kInt32,         // "%d"
  kNat32,         // "%u"
  kInt16,         // "%d" of the first two bytes
  kNat16,         // "%u" of the first two bytes
  kChar,          // "%c" of the first byte
  kFloat,         // "%f"
  kDouble,        // "%f" of a double
  kBoolean,       // "TRUE" / "FALSE"
  kString,        // "'%s'" or "NULL"
  kPointer,       // "0x..." or "NULL"
  kFunction,      // "0x..." or "NULL" of a function pointer
  kFloats2,       // "[%f, %f]"
  kFloats3,       // "[%f, %f, %f]"
  kFloats4,       // "[%f, %f, %f, %f]"
  kFloats6,       // "[%f, %f, %f, %f, %f, %f]"
  kDoubles3,      // "[%f, %f, %f]" of doubles
  kNotSupported,  // arrays
};

// Table columns not in the public enquiries; undefined codes give kNone/false.
KvTextForm kv_ss_type_text_form(KtNat32 code) noexcept;
bool kv_ss_type_is_array(KtNat32 code) noexcept;

// Collections (collection.cpp) lent to histories (history.cpp).
struct _KtCollection;
bool kv_ss_collection_is_valid(const struct _KtCollection *c) noexcept;  // tag 0x111x
// Fills caller storage as an empty collection with indices 0 and 1 and the
// next id; on failure nothing is left allocated.
KtStatus kv_ss_collection_init(struct _KtCollection *c, KtNat32 tag, const char *name) noexcept;
// Frees every index of c, not c itself.
void kv_ss_collection_release(struct _KtCollection *c) noexcept;

#endif
