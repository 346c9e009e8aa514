// File contexts and file access of the session manager: the five lists of
// search folders, the open with its existence checks and ".LCK" lock files,
// the dialog fallback, the stack of text files that the line readers parse,
// the engine file call-backs routed through the search, and the streams of
// entity reading and writing.
//
// Private to src/sesman/; C++ only. The state lives in the utilities record
// (sesman_utilities.h). The found-path and split-name buffers are per thread,
// since render threads open textures through the engine's call-backs; the
// engine file-context stack is switched under the utilities lock; the text
// stack belongs to its owner (the catalogue or the shader-table parser).
#ifndef KV_SN_FILES_H
#define KV_SN_FILES_H

#include <cstdio>

#include "ki/gstring.h"
#include "ki/api.h"
#include "ki/types.h"
#include "sesman/core/sesman_utilities.h"

extern "C" {

#define KV_SN_FILE_LINE_BYTES 12288  // a text-file line, and each path buffer
#define KV_SN_FILE_STACK_MAX 10
#define KV_SN_FILE_CONTEXTS 5

// Text-file stack owners.
#define KV_SN_FILE_OWNER_MESSAGES 1u
#define KV_SN_FILE_OWNER_SHADER_TABLE 2u

// Open flags of kv_sn_file_open.
#define KV_SN_OPEN_MUST_EXIST 0x1u
#define KV_SN_OPEN_MUST_NOT_EXIST 0x2u
#define KV_SN_OPEN_READ 0x4u
#define KV_SN_OPEN_WRITE 0x8u
#define KV_SN_OPEN_APPEND 0x10u
#define KV_SN_OPEN_LOCK 0x20u
#define KV_SN_OPEN_NO_PLAIN 0x80u      // do not try the name unchanged before searching
#define KV_SN_OPEN_REMEMBER 0x200u     // remember the folder found in the chosen context
#define KV_SN_OPEN_NO_SPLIT 0x400u
#define KV_SN_OPEN_ASK 0x800u
#define KV_SN_OPEN_IMAGE_MASK 0x7000u  // image filter selection
#define KV_SN_OPEN_CONTEXT(i) (0x10000u << (i))
#define KV_SN_OPEN_NO_CHOSEN 0x40000000u
#define KV_SN_OPEN_LAST_RESORT 0x80000000u

// Out-flags of an open.
#define KV_SN_FOUND_IN_CONTEXT 0x1u
#define KV_SN_FOUND_BY_DIALOG 0x3u
#define KV_SN_FOUND_MARKED 0x4u

// Results of one attempt; 0 to 3 count as success.
#define KV_SN_ATTEMPT_CHECKED 0
#define KV_SN_ATTEMPT_OPENED 1
#define KV_SN_ATTEMPT_LOCKED_OPEN 3
#define KV_SN_ATTEMPT_LOCKED 4
#define KV_SN_ATTEMPT_EXISTENCE 5
#define KV_SN_ATTEMPT_FAILED 6

// Path-record flag: finds through it are reported with KV_SN_FOUND_MARKED.
#define KV_SN_PATH_MARKED 0x10000u

// File-mode bits (control of the utilities).
#define KV_SN_FILE_MODE_SEARCH 0x2u  // search through the contexts
#define KV_SN_FILE_MODE_ENGINE 0x8u  // the engine's file call-backs come here

// Dialog state.
#define KV_SN_DIALOG_ASK 1u
#define KV_SN_DIALOG_NEVER 2u

typedef struct _KtTextFile {
  FILE *file;
  char *line;         // KV_SN_FILE_LINE_BYTES
  char *word;         // start of the last word of this line, or null
  char *cursor;       // next word, null when the line is used up
  KtInt32 offset;     // file offset of the current line
  KtInt32 line_number;
} KtTextFile;

typedef struct _KtPathRecord {
  KtGString path;
  KtGString second;  // null
  KtNat32 flags;
} KtPathRecord;

typedef struct _KtFileContext {
  KtNat32 current;   // current path index
  KtGString filter;  // dialog filter text, or null
  KtNat32 title;     // message id of the dialog title
  KtVarArray paths;  // KtPathRecord, granularity 10
} KtFileContext;

// Called after each successful open with (pointer to the file, path).
typedef void (*KtFileOpenHandler)(FILE **file, const char *path);

// Search and open.
KI_API KtStatus kv_sn_file_open(const char *name, KtNat32 flags, KtNat32 *out_flags, FILE **out_file,
                         const char **out_path) noexcept;
KI_API KtStatus kv_sn_file_close(const char *name, FILE *file) noexcept;
KI_API KtStatus kv_sn_file_context_modify_path(KtNat32 context, const char *path, KtNat32 operation,
                                        KtNat32 *out_index) noexcept;
// Path i of a context, or null (for the archive code and tests).
KI_API const char *kv_sn_file_context_get_path(KtNat32 context, KtNat32 index) noexcept;
KI_API KtNat32 kv_sn_file_context_count(KtNat32 context) noexcept;
KI_API KtStatus kv_sn_file_set_mode(KtNat32 operation) noexcept;
KI_API KtNat32 kv_sn_file_get_mode(void) noexcept;
KI_API KtNat32 kv_sn_file_get_dialog_state(void) noexcept;
KI_API KtStatus kv_sn_kero_file_push(KtNat32 value) noexcept;
KI_API KtStatus kv_sn_kero_file_pop(void) noexcept;
KI_API void kv_sn_file_open_set_handler(KtFileOpenHandler handler) noexcept;
KI_API KtFileOpenHandler kv_sn_file_open_get_handler(void) noexcept;

// Text files.
KI_API KtStatus kv_sn_file_push(KtNat32 owner, FILE *file) noexcept;
KI_API FILE *kv_sn_file_pop(KtNat32 owner) noexcept;
KI_API char *kv_sn_file_get_line(void) noexcept;
KI_API char *kv_sn_file_get_word(void) noexcept;
KI_API KtInt32 kv_sn_file_get_bom(void) noexcept;
KI_API KtInt32 kv_sn_file_get_line_number(void) noexcept;
KI_API KtInt32 kv_sn_file_get_line_offset(void) noexcept;

// Streams of entity reading and writing.
KI_API FILE *kv_sn_stream_open_file(const char *name) noexcept;
KI_API KtStatus kv_sn_stream_from_file(void *buffer, KtNat32 length, FILE *file) noexcept;
KI_API KtStatus kv_sn_stream_to_file(const void *buffer, KtNat32 length, FILE *file) noexcept;
KI_API KtStatus kv_sn_stream_seek_file(KtInt32 offset, FILE *file) noexcept;
KI_API KtStatus kv_sn_stream_close_file(FILE *file) noexcept;

// Engine call-backs installed while file-mode bit 0x8 is set.
KI_API FILE *sn_utils_kero_file_open(const char *name, KtNat32 mode, KtNat32 kind) noexcept;
KI_API KtStatus sn_utils_kero_file_close(FILE *file) noexcept;
KI_API KtStatus sn_utils_kero_file_search(const char *name, const char *kind, const char **out_name,
                                   KtNat32 flags) noexcept;


// ---- the utilities record (behind the module record's utilities slot) ----

struct _KtSesmanLock;

// An image-driver slot.
typedef struct _KtDriverSlot {
  char name[32];
  void *driver;          // found on first use, or null
  KtNat32 capabilities;  // driver control 0x1A001F, read on first use
  KtNat32 format_name;   // message id, 0 for none
  KtNat32 looked_up;     // 1 once the driver was searched for
} KtDriverSlot;

typedef struct _KtSnUtils {
  KtTextFile *current;                      // the stdin record when the stack is empty
  KtTextFile standard_input;
  KtNat32 stack_count;
  KtTextFile stack[KV_SN_FILE_STACK_MAX];
  KtNat32 stack_owner;                      // 0 when the stack is empty
  KtFileContext contexts[KV_SN_FILE_CONTEXTS];
  KtNat32 file_mode;
  KtNat32 dialog_state;
  KtVarArray engine_stack;                  // KtNat32 values, granularity 4
  KtNat32 *engine_top;                      // last element, or null
  void *saved_search, *saved_open, *saved_close;
  char *image_filter;                       // KV_SN_FILE_LINE_BYTES
  KtNat32 image_filter_required, image_filter_excluded, image_filter_built;
  KtVarArray drivers;                       // KtDriverSlot, granularity 6
  KtFileOpenHandler open_handler;
  struct _KtSesmanLock *lock;
  KtNat32 filters_made;                     // the contexts' dialog filters were filled
} KtSnUtils;

// The utilities record of the running module, or null.
KI_API KtSnUtils *kv_sn_utils(void) noexcept;
// Re-reads the engine's file call-backs (each update of the utilities).
KI_API KtStatus kv_sn_utils_refresh_file_call_backs(void) noexcept;

}  // extern "C"

// Sub-module operations (0x20000012 in the wrong state).
KtStatus kv_sn_utils_initialise() noexcept;
KtStatus kv_sn_utils_purge() noexcept;
KtStatus kv_sn_utils_terminate() noexcept;
KtStatus kv_sn_utils_update() noexcept;

extern "C" {

}  // extern "C"

#endif
