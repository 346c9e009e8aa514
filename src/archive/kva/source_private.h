/*
** Private declarations of the archive's data sources and text forms:
** their diagnostic numbers (module 150) and the text form's full answer.
*/
#ifndef KV_LA_SOURCE_PRIVATE_H
#define KV_LA_SOURCE_PRIVATE_H

#include "ki/types.h"

enum : KtInt32 {
  KV_LA_MSG_TEXT_RANGE = 1470,     // (text, type name): a number does not fit its type
  KV_LA_MSG_STRING_LENGTH = 1471,  // (length): a stored string runs past the end of the data
};

// The text of a value as kv_la_write_data makes it, with the reason when
// there is none: 0 with *text null for an empty text (empty string or
// array), KI_STATUS_NOT_SUPPORTED for a kind without text form,
// KI_STATUS_NO_MEMORY when memory runs out.
KtStatus kv_la_value_text(const KtData *value, char **text) noexcept;

#endif
