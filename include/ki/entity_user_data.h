/*
** User data of entities: the application's own named, typed values on an
** entity's item (shared by linked handles), looked up along the entity's
** ancestors, listed, resized and deleted through KiEntityGetUserData and
** KiEntitySetUserData, and the list operations underneath them, which
** also save a list to object streams and archives.
**
** A key is a pointer: the small values below ask for the list's size, its
** count of leading named entries or its names; any other key is the name
** of an entry (a NUL-terminated text). Names returned by a listing live in
** one table of the session manager, each cut to 31 characters, and stay
** valid until the next listing. For the session manager and its tests;
** calls run inside the interface guard on the caller's thread.
*/
#ifndef KI_ENTITY_USER_DATA_H
#define KI_ENTITY_USER_DATA_H

#include <stdint.h>

#include "ki/stream.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Keys that are not names. */
#define KI_USER_DATA_SIZE 0u    /* number of entries (KtNat32) */
#define KI_USER_DATA_NAMED 1u   /* lookup: entries before the first unnamed one; change: the size */
#define KI_USER_DATA_NAMES 2u   /* lookup: the names, a KtGenericPtr array of texts */
#define KI_USER_DATA_KEY(key) ((const void *)(uintptr_t)(key))

/* Flags of a lookup or change. */
#define KI_USER_DATA_INHERIT 0x1u   /* an entry descendants see; a lookup that asks the ancestors */
#define KI_USER_DATA_OWN_ITEM 0x2u  /* the handle's own item: a reference is not followed */
#define KI_USER_DATA_MARKED 0x4u    /* the application's mark; held inverted, so entries of files
                                       older than the flags read unmarked */

/* Longest name a listing returns, without its terminator. */
#define KI_USER_DATA_LISTED_NAME 31u

/* ---- lists ----
   A list is the block an item owns; null is the empty list. Flags here are
   the stored ones (bit 0x4 inverted). */

/* Lookup: 0, 2 when the named entry does not exist, else a failure. */
KI_API KtStatus kv_sn_user_data_get_value(const void *list, const void *key, KtNat32 flags,
                                          KtData *value) KI_NOEXCEPT;
/* Change (null value: delete); *list may be replaced or freed. */
KI_API KtStatus kv_sn_user_data_set_value(void **list, const void *key, KtNat32 flags,
                                          const KtData *value) KI_NOEXCEPT;
/* A deep copy (names, texts and owned values) into *copy. */
KI_API KtStatus kv_sn_user_data_copy(const void *list, void **copy) KI_NOEXCEPT;
/* Frees a list with what its entries own; null is allowed. */
KI_API void kv_sn_user_data_destroy(void *list) KI_NOEXCEPT;
/* The object-stream form at the stream's item version (type 0x170002);
   saving needs version 15 or later. */
KI_API KtStatus kv_sn_user_data_save(const void *list, _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_user_data_restore(void **list, _KtStream *stream) KI_NOEXCEPT;
/* The same at an explicit item version (an item's codec knows it). */
KI_API KtStatus kv_sn_user_data_encode(const void *list, _KtStream *stream, KtNat32 version) KI_NOEXCEPT;
KI_API KtStatus kv_sn_user_data_decode(void **list, _KtStream *stream, KtNat32 version) KI_NOEXCEPT;
/* The size and each entry's name and value to the session output. */
KI_API KtStatus kv_sn_user_data_debug(const void *list, KtNat32 flags) KI_NOEXCEPT;

KI_END_DECLS

#endif
