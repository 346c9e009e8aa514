/*
** The session manager's message catalogue: message files read into sparse
** tables of line positions, texts read and decoded on demand, named
** catalogues made on first use, the standard messages built in, and the
** message-id names that stand for a message instead of holding a text.
** Valid while the session manager is initialised. Loading runs on the
** thread that starts the session manager; reading a text takes the
** messages lock, since all readers share the open files.
*/
#ifndef KI_SESMAN_MESSAGES_H
#define KI_SESMAN_MESSAGES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ki/gstring.h"
#include "ki/types.h"

#define KV_SN_MESSAGE_BYTES 12288 /* one message text */
#define KV_SN_CATALOGUE_FILES 32

/* Catalogue selectors of kv_sn_message_lookup besides a catalogue's name. */
#define KV_SN_CATALOGUE_NONE ((uintptr_t)0)
#define KV_SN_CATALOGUE_MAIN ((uintptr_t)1)

/* Catalogue flags. */
#define KV_SN_CATALOGUE_LOCALE 0x1u /* its files are in the locale folder */
#define KV_SN_CATALOGUE_EITHER 0x2u /* the other form is tried when the first fails */
#define KV_SN_CATALOGUE_LOADED 0x4u
#define KV_SN_CATALOGUE_FAILED 0x8u

/* Encodings of a catalogue's texts. */
#define KV_SN_CATALOGUE_SBCS 0u
#define KV_SN_CATALOGUE_UTF8 3u
#define KV_SN_CATALOGUE_UNSET 4u

/* Offsets of the named contexts of a message file. */
#define KV_SN_MESSAGE_NAMES 0x8000u
#define KV_SN_MESSAGE_USER 0xE000u

/* Messages this part sends. */
#define KV_SN_MSG_UNKNOWN 0u
#define KV_SN_MSG_OPEN_MESSAGES 1u
#define KV_SN_MSG_DEBUG 2u
#define KV_SN_MSG_LOADED 53u
#define KV_SN_MSG_SYNTAX 55u
#define KV_SN_MSG_LOAD_FAILED 56u

typedef struct _KtMessageRecord {
  KtInt32 offset; /* -1: not defined */
  KtNat32 info; /* 0-7 continuation lines, 8-15 file, 16 no line end, 17 blank join */
} KtMessageRecord;

typedef struct _KtMessageCatalogue {
  KtNat32 file_count;
  FILE *files[KV_SN_CATALOGUE_FILES];
  KtNat32 encoding;
  KtGString name;
  KtGString path;
  const char *file_name; /* points at the name */
  KtNat32 flags;
  KtNat32 records_per_block, block_mask, pages_per_top, shift_a, mask_ab, top_entries, shift_ab, highest;
  KtMessageRecord ***top;
  struct _KtMessageCatalogue *next;
} KtMessageCatalogue;

KI_BEGIN_DECLS

/* The text of a message into the caller's buffer (cut at size bytes): 0
   when found; KI_STATUS_FAIL for catalogue 0, KI_STATUS_BAD_ARGUMENT for an
   id without text. A catalogue is KV_SN_CATALOGUE_MAIN or a name. */
KI_API KtStatus kv_sn_message_lookup(uintptr_t catalogue, KtNat32 id, char *out, size_t size) KI_NOEXCEPT;
/* The main catalogue's text, else the standard message. */
KI_API KtStatus kv_sn_message_lookup_ascii(KtNat32 id, char *out, size_t size) KI_NOEXCEPT;
KI_API KtMessageCatalogue *kv_sn_messages_create(KtInt32 a, KtInt32 b, KtInt32 c, const char *name,
                                                 KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_messages_load(KtMessageCatalogue *catalogue, const char *folder) KI_NOEXCEPT;
/* The catalogue of that name, or null. */
KI_API KtMessageCatalogue *kv_sn_messages_find(const char *name) KI_NOEXCEPT;
KI_API KtStatus kv_sn_messages_make_name(uintptr_t catalogue, KtNat32 id, char *out, size_t size) KI_NOEXCEPT;
KI_API const char *kv_sn_messages_get_std_name(KtNat32 id) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_messages_get_name_id(const char *name, uintptr_t *catalogue, const char **rest) KI_NOEXCEPT;
KI_API KtStatus kv_sn_messages_set_string_type(const char *name) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_msg_strings_are_equal(const char *a, const char *b) KI_NOEXCEPT;

/* The standard message of an id, or null. */
KI_API const char *kv_sn_messages_standard(KtNat32 id) KI_NOEXCEPT;

KI_END_DECLS

#endif
