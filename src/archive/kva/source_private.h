/*
** Private declarations of the archive's data sources and text forms:
** their diagnostic numbers (module 150).
*/
#ifndef KV_LA_SOURCE_PRIVATE_H
#define KV_LA_SOURCE_PRIVATE_H

#include "ki/types.h"

enum : KtInt32 {
  KV_LA_MSG_TEXT_RANGE = 1470,     // (text, type name): a number does not fit its type
  KV_LA_MSG_STRING_LENGTH = 1471,  // (length): a stored string runs past the end of the data
};

#endif
