/*
** File contexts and file access of the session manager: the five lists of
** search folders, the open with its existence checks and ".LCK" lock files,
** the dialog fallback, the stack of text files that the line readers parse,
** the engine file call-backs routed through the search, and the streams of
** entity reading and writing. Valid while the session manager is
** initialised.
**
** The search may run on any thread (render threads open textures through
** the engine's call-backs); the text-file stack belongs to its owner (the
** catalogue or the shader-table parser) and is not locked.
*/
#ifndef KI_SESMAN_FILES_H
#define KI_SESMAN_FILES_H

#include <stdio.h>

#include "ki/gstring.h"
#include "ki/sesman_utilities.h"
#include "ki/types.h"

KI_BEGIN_DECLS

#define KV_SN_FILE_LINE_BYTES 12288 /* a text-file line, and each path buffer */
#define KV_SN_FILE_STACK_MAX 10
#define KV_SN_FILE_CONTEXTS 5

/* Text-file stack owners. */
#define KV_SN_FILE_OWNER_MESSAGES 1u
#define KV_SN_FILE_OWNER_SHADER_TABLE 2u

/* Open flags of kv_sn_file_open. */
#define KV_SN_OPEN_MUST_EXIST 0x1u
#define KV_SN_OPEN_MUST_NOT_EXIST 0x2u
#define KV_SN_OPEN_READ 0x4u
#define KV_SN_OPEN_WRITE 0x8u
#define KV_SN_OPEN_APPEND 0x10u
#define KV_SN_OPEN_LOCK 0x20u
#define KV_SN_OPEN_NO_PLAIN 0x80u /* do not try the name unchanged before searching */
#define KV_SN_OPEN_REMEMBER 0x200u /* remember the folder found in the chosen context */
#define KV_SN_OPEN_NO_SPLIT 0x400u
#define KV_SN_OPEN_ASK 0x800u
#define KV_SN_OPEN_IMAGE_MASK 0x7000u /* image filter selection */
#define KV_SN_OPEN_ALL_IMAGES 0x1000u  /* the image filter opens with every format's pattern */
#define KV_SN_OPEN_FURTHER 0x2000u     /* formats of the drivers' further capabilities */
#define KV_SN_OPEN_PLAIN_ONLY 0x4000u  /* formats without them */
/* The filter the session manager's image-filter controls answer. */
#define KV_SN_OPEN_IMAGE_FILTER \
  (KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_READ | KV_SN_OPEN_WRITE | KV_SN_OPEN_ALL_IMAGES)
#define KV_SN_OPEN_CONTEXT(i) (0x10000u << (i))
#define KV_SN_OPEN_NO_CHOSEN 0x40000000u
#define KV_SN_OPEN_LAST_RESORT 0x80000000u

/* Out-flags of an open. */
#define KV_SN_FOUND_IN_CONTEXT 0x1u
#define KV_SN_FOUND_BY_DIALOG 0x3u
#define KV_SN_FOUND_MARKED 0x4u

/* Results of one attempt; 0 to 3 count as success. */
#define KV_SN_ATTEMPT_CHECKED 0
#define KV_SN_ATTEMPT_OPENED 1
#define KV_SN_ATTEMPT_LOCKED_OPEN 3
#define KV_SN_ATTEMPT_LOCKED 4
#define KV_SN_ATTEMPT_EXISTENCE 5
#define KV_SN_ATTEMPT_FAILED 6

/* Path-record flag: finds through it are reported with KV_SN_FOUND_MARKED. */
#define KV_SN_PATH_MARKED 0x10000u

/* File-mode bits (control of the utilities). */
#define KV_SN_FILE_MODE_SEARCH 0x2u /* search through the contexts */
#define KV_SN_FILE_MODE_ENGINE 0x8u /* the engine's file call-backs come here */

/* Dialog state. */
#define KV_SN_DIALOG_ASK 1u
#define KV_SN_DIALOG_NEVER 2u

typedef struct _KtTextFile {
  FILE *file;
  char *line; /* KV_SN_FILE_LINE_BYTES */
  char *word; /* start of the last word of this line, or null */
  char *cursor; /* next word, null when the line is used up */
  KtInt32 offset; /* file offset of the current line */
  KtInt32 line_number;
  KtInt32 next_offset; /* where the next line starts once a line is read; -1: ask the file */
} KtTextFile;

typedef struct _KtPathRecord {
  KtGString path;
  KtGString second; /* null */
  KtNat32 flags;
} KtPathRecord;

typedef struct _KtFileContext {
  KtNat32 current; /* current path index */
  KtGString filter; /* dialog filter text, or null */
  KtNat32 title; /* message id of the dialog title */
  KtVarArray paths; /* KtPathRecord, granularity 10 */
} KtFileContext;

/* Called after each successful open with (pointer to the file, path). */
typedef void (*KtFileOpenHandler)(FILE **file, const char *path);

/* Search and open. */
KI_API KtStatus kv_sn_file_open(const char *name, KtNat32 flags, KtNat32 *out_flags, FILE **out_file,
                         const char **out_path) KI_NOEXCEPT;
KI_API KtStatus kv_sn_file_close(const char *name, FILE *file) KI_NOEXCEPT;
KI_API KtStatus kv_sn_file_context_modify_path(KtNat32 context, const char *path, KtNat32 operation,
                                        KtNat32 *out_index) KI_NOEXCEPT;
/* Path i of a context, or null (for the archive code and tests). */
KI_API const char *kv_sn_file_context_get_path(KtNat32 context, KtNat32 index) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_file_context_count(KtNat32 context) KI_NOEXCEPT;
KI_API KtStatus kv_sn_file_set_mode(KtNat32 operation) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_file_get_mode(void) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_file_get_dialog_state(void) KI_NOEXCEPT;
KI_API KtStatus kv_sn_kero_file_push(KtNat32 value) KI_NOEXCEPT;
KI_API KtStatus kv_sn_kero_file_pop(void) KI_NOEXCEPT;
KI_API void kv_sn_file_open_set_handler(KtFileOpenHandler handler) KI_NOEXCEPT;
KI_API KtFileOpenHandler kv_sn_file_open_get_handler(void) KI_NOEXCEPT;

/* Text files. */
KI_API KtStatus kv_sn_file_push(KtNat32 owner, FILE *file) KI_NOEXCEPT;
KI_API FILE *kv_sn_file_pop(KtNat32 owner) KI_NOEXCEPT;
KI_API char *kv_sn_file_get_line(void) KI_NOEXCEPT;
KI_API char *kv_sn_file_get_word(void) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_file_get_bom(void) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_file_get_line_number(void) KI_NOEXCEPT;
KI_API KtInt32 kv_sn_file_get_line_offset(void) KI_NOEXCEPT;

/* Streams of entity reading and writing. */
KI_API FILE *kv_sn_stream_open_file(const char *name) KI_NOEXCEPT;
KI_API KtStatus kv_sn_stream_from_file(void *buffer, KtNat32 length, FILE *file) KI_NOEXCEPT;
KI_API KtStatus kv_sn_stream_to_file(const void *buffer, KtNat32 length, FILE *file) KI_NOEXCEPT;
KI_API KtStatus kv_sn_stream_seek_file(KtInt32 offset, FILE *file) KI_NOEXCEPT;
KI_API KtStatus kv_sn_stream_close_file(FILE *file) KI_NOEXCEPT;

/* Engine call-backs installed while file-mode bit 0x8 is set. */
KI_API FILE *sn_utils_kero_file_open(const char *name, KtNat32 mode, KtNat32 kind) KI_NOEXCEPT;
KI_API KtStatus sn_utils_kero_file_close(FILE *file) KI_NOEXCEPT;
KI_API KtStatus sn_utils_kero_file_search(const char *name, const char *kind, const char **out_name,
                                   KtNat32 flags) KI_NOEXCEPT;

KI_END_DECLS

#endif
