/*
** The session manager's string service: every name and text of the session
** manager is a generic string in the current encoding (ki/gstring.h) and
** goes through the function table this service keeps; interned constants;
** the special strings; temporary buffers; conversions; and a printf whose
** conversions may name the argument they print (":n" after the conversion,
** n from 1 to 32), so that translated messages can reorder arguments.
**
** Limits: formatted output never passes the size the caller gives, and is
** cut there; formats come from message files, so a "%n" conversion is
** refused (KI_STATUS_FAIL) like any malformed one. Temporary buffers come
** from a ring of ten per thread. Valid while the session manager is
** initialised. For the session manager's sub-modules and their tests.
** The archive calls are C++ only, as the archive's own interface is.
*/
#ifndef KI_SESMAN_STRINGS_H
#define KI_SESMAN_STRINGS_H

#include <stdarg.h>
#include <stddef.h>

#include "ki/gstring.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Special strings (kv_sn_string_get_special). */
#define KI_SESMAN_SPECIAL_FOLDER_SEPARATOR 0u    /* "/" */
#define KI_SESMAN_SPECIAL_PATH_SEPARATOR 1u      /* "/" between entity path components */
#define KI_SESMAN_SPECIAL_DOUBLE_QUOTE 2u
#define KI_SESMAN_SPECIAL_PATH_QUOTE 3u          /* "'" around a component holding the separator */
#define KI_SESMAN_SPECIAL_FOLDER_SEPARATOR_2 4u  /* "/" */
#define KI_SESMAN_SPECIAL_NAME_ID_MARKER 5u      /* the character of code 1 */
#define KI_SESMAN_SPECIAL_NULL 6u                /* "<Null>" */
#define KI_SESMAN_SPECIAL_DIGITS 7u
#define KI_SESMAN_SPECIAL_PRINTF_FLAGS 8u        /* "-0+ #" */
#define KI_SESMAN_SPECIAL_PRINTF_LENGTHS 9u      /* "lLhjzt" */
#define KI_SESMAN_SPECIAL_PRINTF_CONVERSIONS 10u /* "aAcdeEfgGinopsuxX" */
#define KI_SESMAN_SPECIAL_COUNT 11u

/* Highest argument number of a ":n" conversion. */
#define KI_SESMAN_PRINTF_ARGUMENTS 32u

/* The interned copy of an ASCII text, in the current encoding; the same text
   gives the same copy until the encoding changes. The text must outlive it
   (pass literals). Null for null or when memory runs out. */
KI_API KtConstGString kv_sn_string_get_constant(const char *text) KI_NOEXCEPT;
/* The interned special string of the index; null for another index. */
KI_API KtConstGString kv_sn_string_get_special(KtNat32 index) KI_NOEXCEPT;
/* A buffer of at least size bytes from the calling thread's ring of ten; it
   stays valid until that thread has made ten further requests. */
KI_API void *kv_sn_string_get_temp(size_t size) KI_NOEXCEPT;
/* The ELF hash of the text's bytes (as signed characters), by which
   constants are kept. */
KI_API KtNat32 kv_sn_string_hash(const char *text) KI_NOEXCEPT;

/* Conversions into the caller's buffer of size bytes (cut to fit):
   KI_STATUS_BAD_ARGUMENT for a null buffer or text, KI_STATUS_INVALID when
   the text cannot be converted. to and from may be KI_GSTRING_CURRENT. */
KI_API KtStatus kv_sn_string_ascii_convert(KtGString out, size_t size, const char *text) KI_NOEXCEPT;
KI_API KtStatus kv_sn_string_convert(KtGString out, size_t size, KtNat32 to, KtConstGString text,
                                     KtNat32 from) KI_NOEXCEPT;
/* The ASCII text in the current encoding; a temporary string of module 1. */
KI_API KtGString kv_sn_ascii_convert(const char *text) KI_NOEXCEPT;

/* printf into the caller's buffer of size bytes (cut to fit). */
KI_API KtStatus kv_sn_string_sprintf(KtGString out, size_t size, const char *format, ...) KI_NOEXCEPT;
/* The same with ":n" conversions: KI_STATUS_FAIL for a malformed conversion
   or "%n", KI_STATUS_BAD_ARGUMENT for n above 32, more than 32 unnumbered
   conversions or a number no conversion fills up to. */
KI_API KtStatus kv_sn_string_ext_vsprintf(KtGString out, size_t size, const char *format,
                                          va_list args) KI_NOEXCEPT;
KI_API KtStatus kv_sn_string_ext_sprintf(KtGString out, size_t size, const char *format, ...) KI_NOEXCEPT;

/* The decimal digits at the start of text into *value; *end after them. */
KI_API void kv_sn_string_get_nat32(KtConstGString text, KtConstGString *end, KtNat32 *value) KI_NOEXCEPT;
/* 1 when text starts with prefix, else 0 (also for null). */
KI_API KtInt32 kv_sn_string_has_prefix(KtConstGString text, KtConstGString prefix) KI_NOEXCEPT;

/* Makes the encoding the current one; the service follows at once while
   the session manager is not in service, else at its next update. */
KI_API KtStatus kv_sn_string_set_type(KtNat32 encoding) KI_NOEXCEPT;
/* Heap blocks of the service. */
KI_API void *kv_sn_string_allocate(size_t size) KI_NOEXCEPT;
KI_API void kv_sn_string_deallocate(void *block) KI_NOEXCEPT;

/* Names. A name starting with the character of code 1 names a message
   (a message-id name); others are plain text. Texts are resolved into
   buffers of KI_SESMAN_NAME_BUFFER bytes and paths built in an area of
   KI_SESMAN_PATH_CHARACTERS characters; longer ones are cut. */
#define KI_SESMAN_NAME_BUFFER 3072u
#define KI_SESMAN_PATH_CHARACTERS 2047u
/* Matching flags. */
#define KI_SESMAN_MATCH_EXACT 0x2u      /* equal strings, no wildcards */
#define KI_SESMAN_MATCH_AS_STORED 0x40u /* message-id names are not resolved */

/* The text of a name into out (size bytes): "<Null>" for null, the text of
   a plain name, the message's text (or its fallback) for a message-id name. */
KI_API KtStatus kv_sn_name_resolve(KtConstGString name, KtGString out, size_t size) KI_NOEXCEPT;
/* 1 when name matches pattern: "*" any run, "?" one character, "\" makes
   the next character literal. A star takes the first occurrence of the
   character after it and never goes back. */
KI_API KtInt32 kv_sn_entity_name_matches(KtConstGString name, KtConstGString pattern,
                                         KtNat32 flags) KI_NOEXCEPT;
/* Copies name into out (size bytes) without a trailing " (N)" and answers N
   (0 without digits); a name without that ending is copied whole, answer 0. */
KI_API KtNat32 kv_sn_name_base_version(KtConstGString name, KtGString out, size_t size) KI_NOEXCEPT;
/* A printable copy of the name's text from the calling thread's ring of ten
   ("<null>" for null, "<unknown>" when it cannot be resolved). */
KI_API KtConstGString kv_sn_name_for_output(KtConstGString name) KI_NOEXCEPT;
/* The resolved name of an entity into out (size bytes);
   KI_STATUS_BAD_ARGUMENT for null or an entity being destroyed. */
KI_API KtStatus kv_sn_entity_get_name(KtEntity entity, KtGString out, size_t size) KI_NOEXCEPT;
/* A printable name from the calling thread's ring: "<null>" for null,
   "<unknown>" for an entity without a name or whose name cannot be resolved. */
KI_API KtConstGString kv_sn_entity_get_name_for_output(KtEntity entity) KI_NOEXCEPT;
/* Stores a copy of name; without memory the old name stays (KI_STATUS_NO_MEMORY). */
KI_API KtStatus kv_sn_entity_assign_name(KtEntity entity, KtConstGString name) KI_NOEXCEPT;
/* A message-id name becomes its text; a plain name stays (0). */
KI_API KtStatus kv_sn_entity_zero_name_id(KtEntity entity) KI_NOEXCEPT;
/* 0: the stored name equals name, or its text does; 1: the texts of both
   are equal; 2: they differ, or a name cannot be resolved. */
KI_API KtNat32 kv_sn_entity_compare_name(KtEntity entity, KtConstGString name) KI_NOEXCEPT;
/* 1 when a's text sorts before b's; an unresolvable a sorts first, an
   unresolvable b never after. */
KI_API KtInt32 kv_sn_entity_name_before(KtEntity a, KtEntity b) KI_NOEXCEPT;
/* The path from the topmost ancestor down into out (size bytes, cut to
   fit; "/" for null), stored names when raw is not 0; without a leading
   separator unless the top is an archive root. KI_STATUS_INVALID (out
   empty) for a path past KI_SESMAN_PATH_CHARACTERS. */
KI_API KtStatus kv_sn_entity_get_path(KtEntity entity, KtNat32 raw, char *out, size_t size) KI_NOEXCEPT;
/* Puts component in front of the path in area (a path built from its end):
   "/" and the component, quoted with "'" when it holds "/". *start is the
   index of the path's first character in an area of size characters, and
   moves back; KI_STATUS_INVALID when it does not fit (nothing changes). */
KI_API KtStatus kv_sn_path_prepend(char *area, size_t size, size_t *start, KtConstGString component) KI_NOEXCEPT;

KI_END_DECLS

/* Texts in files, always stored as UTF-8. The readers give a new string of
   the current table, or null and 0 for a missing or null text;
   KI_STATUS_BAD_ARGUMENT when the text cannot be converted,
   KI_STATUS_NO_MEMORY when no copy can be made. */
#include "ki/stream.h"
KI_BEGIN_DECLS
/* Writes text (null: a null string) as a string object of the stream. */
KI_API KtStatus kv_sn_string_encode(KtConstGString text, _KtStream *stream) KI_NOEXCEPT;
KI_API KtStatus kv_sn_string_decode(KtGString *out, _KtStream *stream) KI_NOEXCEPT;
KI_END_DECLS

#ifdef __cplusplus
#include "ki/kva.h"
KI_BEGIN_DECLS
/* The string attribute of an archive element being read. */
KI_API KtStatus kv_sn_string_kva_read(KtGString *out, KcTagStackElement *element, KtNat32 attribute) KI_NOEXCEPT;
/* Adds text as a string attribute; a null text adds nothing (0). */
KI_API KtStatus kv_sn_string_kva_write(KtConstGString text, KcTagAttributes *attributes,
                                       KtNat32 attribute) KI_NOEXCEPT;
KI_END_DECLS
#endif

#endif
