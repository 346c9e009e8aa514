/*
** Private parts of the binary form of the tagged archive: its diagnostics
** and the archive flags. The reader base, the binary writer (element events
** to bytes in the data source's page stream) and the binary reader (bytes
** to element events for a handler) are classes of ki/kva_binary.h.
**
** Prologue: "KiKVA", the pager header, the tag-definition block (archive
** flags, first page, one entry per interpreter). Then one element record
** per element: tag word, group byte, optional reference index, optional
** value word, attribute list with its terminator, children, end marker
** 0xFFFFFFFF. An object met again is written as a 9-byte reference record.
** Reference maps and the index counter belong to the data source.
*/
#ifndef KV_LA_BINARY_ARCHIVE_H
#define KV_LA_BINARY_ARCHIVE_H

#include "ki/kva.h"
#include "ki/kva_binary.h"
#include "ki/kva_source.h"

// Diagnostics of module 150 raised by the binary reader.
constexpr KtInt32 KV_LA_MSG_PRIM_ENTITIES_ARGUMENT = 1449;  // information: attribute 4 of PrimEntities dropped

// Archive flags.
#define KV_LA_FLAG_SHORT_TYPES 0x02u
#define KV_LA_FLAG_SHORT_IDS 0x04u
#define KV_LA_FLAG_NAMES 0x10u
#define KV_LA_FLAG_COMPACT_TABLE 0x20u
#define KV_LA_FLAG_UNKNOWN_ONLY 0x40u
#define KV_LA_DEFAULT_ARCHIVE_FLAGS 0x2Eu
#define KV_LA_COMPACT_VERSION 0x07030300u  // interpreters up to this version are listed compactly

#endif
