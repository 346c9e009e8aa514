// Private side of the session manager's file contexts: the utilities
// record (behind the module record's utilities slot) that holds them with
// the driver slots, and the sub-module operations of utils. The calls are
// declared in ki/sesman_files.h and ki/sesman_utilities.h.
//
// C++ only; included by sesman_private.h. The found-path and split-name
// buffers are per thread; the engine file-context stack is switched under
// the utilities lock.
#ifndef KV_SN_FILES_H
#define KV_SN_FILES_H

#include "ki/sesman_files.h"
#include "sesman/core/sesman_utilities.h"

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
KtSnUtils *kv_sn_utils() noexcept;
// Re-reads the engine's file call-backs (each update of the utilities).
KtStatus kv_sn_utils_refresh_file_call_backs() noexcept;
// An empty list of path records, for a file context.
KtVarArray kv_sn_file_context_paths_make() noexcept;

// The thirteen initial driver slots of a new utilities record.
KtStatus kv_sn_utils_drivers_make(KtSnUtils *u) noexcept;
// The driver of slot 1 to 13 (or an appended one), null when it is not
// registered or its capabilities lack a required or hold an excluded bit.
void *sn_driver_spec_get_driver(KtNat32 slot, KtNat32 required, KtNat32 excluded) noexcept;

// Sub-module operations (KI_STATUS_BAD_ARGUMENT in the wrong state).
KtStatus kv_sn_utils_initialise() noexcept;
KtStatus kv_sn_utils_purge() noexcept;
KtStatus kv_sn_utils_terminate() noexcept;
KtStatus kv_sn_utils_update() noexcept;

#endif
