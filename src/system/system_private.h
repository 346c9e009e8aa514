/*
** Private interface between the topics of the system-services module.
** Each topic declares here the functions other topics call; its own state
** lives in its file, created by its initialise step and freed by its
** terminate step, so the engine can start and stop many times per process.
*/
#ifndef KV_SS_SYSTEM_PRIVATE_H
#define KV_SS_SYSTEM_PRIVATE_H

#include <atomic>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "system/kit/control_table.h"
#include "system/kit/execute.h"
#include "system/kit/module_descriptor.h"

// ---- module registry (module_registry.cpp) ----
// True between KiSystemInitialise and KiSystemTerminate.
bool kv_ss_system_exists() noexcept;
// Route a request to the module that owns id >> 16; 2 when nobody serves it.
KtStatus kv_control_set(KtNat32 control, KtData *cell) noexcept;
KtStatus kv_control_get(KtNat32 control, KtData *cell) noexcept;
KtStatus kv_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept;
// Other modules' call-backs that module 1 refreshes at every system update
// (the geometry property enquiry, the archive module's element and schema
// services, the data dictionary's look-ups); null when absent or unlisted.
void *kv_ss_cached_call_back(KtNat32 callback) noexcept;

// ---- journal and marshalling (journal/journal.cpp, journal/marshal.cpp) ----
KtStatus kv_ss_init_journ() noexcept;   // module-initialise step "journal"; 6 when out of memory
KtStatus kv_ss_term_journ() noexcept;
KtStatus kv_ss_init_marsh() noexcept;   // start step "marshalling"; nothing when initialised
KtStatus kv_ss_term_marsh() noexcept;   // KI_STATUS_ERROR_BAD_ARGUMENT when not initialised
// Module 1's journal controls: file, flags and prefix.
extern const KvControlTable kv_ss_journal_controls;
// The built-in of KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT: the line to the journal file.
void kv_default_journal_text(const char *line) noexcept;

// ---- system call-back slots (callbacks.cpp) ----
// Raw access to module 1's call-back slots for the topics
// that own them (no update is run, no built-in is restored).
void *kv_ss_slot_get(KtNat32 callback) noexcept;
// The slots' current pointers from KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER
// on, null while the system is down: a block path reads a slot it knows to
// be one with a single load.
extern std::atomic<void *> *kv_ss_slot_current;
inline void *kv_ss_slot_at(KtNat32 slot) noexcept {
  std::atomic<void *> *current = kv_ss_slot_current;
  return current ? current[slot - KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER].load(std::memory_order_acquire) : nullptr;
}
void kv_ss_slot_set(KtNat32 callback, void *pointer) noexcept;
// A topic states its built-in for a slot (and makes it current) from its own
// initialise step; KvCallBackSet(id, null) restores it where that is the rule.
void kv_ss_slot_define(KtNat32 callback, void *builtin) noexcept;

// ---- controls, executes and progress (controls.cpp, progress.cpp) ----
// A renderer states the id that KiExecuteGet reports while it runs.
void kv_ss_execute_set(KtNat32 execute) noexcept;
// Module 1's "progress" service steps.
KtStatus kv_ss_init_progress() noexcept;
KtStatus kv_ss_term_progress() noexcept;

// ---- diagnostics (diagnostics.cpp) ----
KtStatus kv_ss_diagnostics_initialise() noexcept;   // from KiSystemInitialise
KtStatus kv_ss_diagnostics_terminate() noexcept;    // from KiSystemTerminate
void kv_ss_diagnostics_route_output() noexcept;     // at every system update
void kv_ss_diagnostic_default_handler(KtStatus status, KtInt32 number, KtNat32 module,
                                      KtInt32 count, const KtData *cells);
// Module 1's controls of the message file, output file and severity mask.
extern const KvControlTable kv_ss_diagnostics_controls;

// ---- clocks (clocks.cpp) ----
// KI_CONTROL_SYSTEM_SCENE_TIME hands out this address.
double *kv_ss_scene_time_address() noexcept;
KtStatus kv_ss_init_clock() noexcept;   // service step "clocks"
KtStatus kv_ss_term_clock() noexcept;
// Execute timing adds the wall, process user and process kernel clocks;
// thread timing the thread user and thread kernel clocks. Null timer: 0.
KtStatus kv_ss_timer_add_execute_clocks(struct _KtTimer *timer) noexcept;
KtStatus kv_ss_timer_add_thread_clocks(struct _KtTimer *timer) noexcept;
constexpr KtInt32 KV_SS_MSG_TIMER_REPORT = 852;  // name, kind, last, units, mean, deviation

// ---- files (files.cpp, time_date.cpp) ----
#include "ki/file.h"
KtStatus kv_ss_init_files() noexcept;   // service step "files"; runs kv_ss_init_osutl
KtStatus kv_ss_term_files() noexcept;
KtStatus kv_ss_init_osutl() noexcept;   // computes the time base
KtStatus kv_ss_term_osutl() noexcept;
constexpr KtInt32 KV_SS_MSG_OPEN_READ_FAILED = 362;    // path
constexpr KtInt32 KV_SS_MSG_OPEN_WRITE_FAILED = 363;   // path
constexpr KtInt32 KV_SS_MSG_OPEN_APPEND_FAILED = 364;  // path
constexpr KtInt32 KV_SS_MSG_OPEN_BAD_MODE = 365;       // flags
constexpr KtInt32 KV_SS_MSG_CLOSE_NULL_FILE = 917;
// KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT (its default before module 1 is up).
KtNat32 kv_ss_seek_growth_limit() noexcept;
// The built-in hooks of the file open, close and search call-backs.
FILE *kv_ss_file_open(const char *path, KtNat32 flags, KtNat32 context) noexcept;
KtStatus kv_ss_file_close(FILE *file) noexcept;
KtStatus kv_ss_file_search(const char *name, const char *search_path, const char **found,
                           KtNat32 flags) noexcept;
// Heap copies for KiDeallocate; null when nothing changes or memory runs out.
char *ss_get_modified_path(const char *path, char from, char to) noexcept;
char *kv_ss_get_unix_path(const char *path) noexcept;      // backslashes to slashes
char *kv_ss_get_platform_path(const char *path) noexcept;  // always null here
// Seek with growth: whence is SEEK_SET, SEEK_END or SEEK_CUR; 0 or -1 as fseek.
// Past the end, a file open for writing is extended with zero bytes, up to
// the growth limit; any other stream, or a farther seek, fails and keeps
// its position.
int ki_fseek(FILE *file, int64_t offset, int whence) noexcept;

// ---- free lists (free_list.cpp, pages.cpp) ----
KtStatus kv_ss_init_free_list() noexcept;   // start step "free lists"; once per engine life
KtStatus kv_ss_term_free_list() noexcept;   // terminate step: every list, page and chunk goes
KtStatus kv_ss_free_lists_purge_all() noexcept;             // KiSystemPurge
KtStatus kv_ss_free_lists_garbage_collect_all() noexcept;   // KiSystemGarbageCollect
// The calling thread's cached free-list blocks back to their lists: a
// thread that stops, and the thread left when the last one is joined.
void kv_ss_free_list_caches_give_back() noexcept;
// Module 1's free-list controls: pages to heap, page size, garbage
// collection, large page size, collection threshold, internal heaps.
extern const KvControlTable kv_ss_free_list_controls;
// Suspends (true) or resumes (false) garbage collection of every list
// without touching KI_CONTROL_SYSTEM_GARBAGE_COLLECT; calls nest and may come from any thread.
void kv_ss_free_list_gc_suspend(bool suspend) noexcept;

// ---- containers and numerics (hash_table.cpp, binary_tree.cpp,
// generic_reference.cpp, alignment.cpp, matrix.cpp, random.cpp, numeric.cpp) ----
// Diagnostics of module 1 raised by these topics.
enum : KtInt32 {
  KV_SS_MSG_ASSERT = 100,                 // KiAssert (text, number)
  KV_SS_MSG_INVALID_ARGUMENT = 1206,      // (function name)
};
// Report 1206 naming the function whose argument was refused.
void kv_ss_report_invalid_argument(KtStatus status, const char *function) noexcept;
// Service steps (service_steps.cpp).
KtStatus kv_ss_init_generic_list() noexcept;   // 2 when the list cannot be made
KtStatus kv_ss_term_generic_list() noexcept;
KtStatus kv_ss_init_hasht() noexcept;
KtStatus kv_ss_term_hasht() noexcept;          // KI_STATUS_REFUSED when not initialised
KtStatus kv_ss_init_btree() noexcept;
KtStatus kv_ss_term_btree() noexcept;          // KI_STATUS_REFUSED when not initialised
KtStatus kv_ss_init_random() noexcept;
KtStatus kv_ss_term_random() noexcept;
KtStatus kv_ss_init_fast_root(KtNat32 index_bits) noexcept;   // 12 at start
KtStatus kv_ss_term_fast_root() noexcept;
KtStatus kv_ss_init_sort() noexcept;
KtStatus kv_ss_term_sort() noexcept;

// ---- typed values, versions, collections (data.cpp, collection.cpp, history.cpp) ----
// The value free list (KI_FREE_LIST_SYSTEM_DATA): made at the second KiSystemStart, freed at terminate.
KtStatus kv_ss_init_data() noexcept;   // KI_STATUS_NO_MEMORY when the list cannot be made
KtStatus kv_ss_term_data() noexcept;
// Makes caller-owned storage of at least sizeof(struct _KtCollection) an empty
// history (KI_KIND_HISTORY, indices 0, 1 and 3), for records that begin with one
// (parameter histories); KiHistoryDestroy frees it with KiDeallocate.
struct _KtCollection;
KtStatus kv_ss_history_init(struct _KtCollection *history) noexcept;

// ---- constraint types and parameter definitions (constraint_type.cpp,
// constraint.cpp, parameter.cpp, parameter_history.cpp) ----
// Module 1's "constraint types" steps: the registry with the built-in
// types (KI_STATUS_BAD_ARGUMENT when it exists already), and its end. The topics'
// other contracts are in params_private.h.
KtStatus kv_ss_init_const_type() noexcept;
KtStatus kv_ss_term_const_type() noexcept;

// ---- threads (threads.cpp, thread_platform.cpp) ----
#include "ki/thread.h"
// True from the first KiThreadCreate until the last of its threads is
// joined, and while any thread of the platform layer runs (KiThreadStarting
// announces one); locks of system services are taken only then. One load:
// the free lists ask on every block.
// 1 while threads of KiThreadCreate live, plus the layer's running threads.
extern std::atomic<KtNat32> kv_ss_thread_activity;
inline bool kv_ss_threads_active() noexcept { return kv_ss_thread_activity.load(std::memory_order_acquire) != 0; }
// Lock helpers for system services' own locks: they lock only while threads
// are active and answer whether they did. Hand that answer to the unlock, so
// a switch of mode between the two never leaves a lock held or releases one
// that was not taken.
bool kv_ss_lock(KtLock lock, KtStatus *status) noexcept;
void kv_ss_unlock(KtLock lock, bool locked, KtStatus *status) noexcept;
bool kv_ss_lock_recursive(KtRecursiveLock lock, KtStatus *status) noexcept;
void kv_ss_unlock_recursive(KtRecursiveLock lock, bool locked, KtStatus *status) noexcept;
// The same as a scope: the status is OR-ed into *status when given.
class KvSsLockScope {
 public:
  explicit KvSsLockScope(KtLock lock, KtStatus *status = nullptr) noexcept
      : lock_(lock), status_(status), locked_(kv_ss_lock(lock, status)) {}
  ~KvSsLockScope() { kv_ss_unlock(lock_, locked_, status_); }
  KvSsLockScope(const KvSsLockScope &) = delete;
  KvSsLockScope &operator=(const KvSsLockScope &) = delete;

 private:
  KtLock lock_;
  KtStatus *status_;
  bool locked_;
};
KtStatus kv_ss_init_threads() noexcept;   // service step "threads"
KtStatus kv_ss_term_threads() noexcept;
// The platform layer (thread_platform.cpp): running threads of the layer,
// and its share of module 1's start-up and shut-down.
KtNat32 kv_ss_thread_layer_running() noexcept;
void kv_ss_thread_layer_initialise() noexcept;
void kv_ss_thread_layer_terminate() noexcept;   // deletes every POSIX key
// Calls made out of place (joining an unknown thread, a context table for a
// thread that has one) are refused with KI_STATUS_BAD_ARGUMENT and reported through
// kv_ss_report_invalid_argument (diagnostic 1206 naming the function).

// ---- contexts (contexts.cpp) ----
KtStatus kv_ss_init_contexts() noexcept;   // service step "contexts"
KtStatus kv_ss_term_contexts() noexcept;
// The render thread's table: the main records of every registration with a
// copy call-back, shared, not copied. Refused (KI_STATUS_BAD_ARGUMENT) for a thread that
// already has a table, which includes the main thread.
KtStatus kv_ss_context_render_share() noexcept;
// Drops that table without destroying the shared records.
KtStatus kv_ss_context_render_release() noexcept;
constexpr KtInt32 KV_SS_MSG_CONTEXT_NO_MEMORY = 1461;  // no table for a thread
constexpr KtInt32 KV_SS_MSG_CONTEXT_COPY_FAILED = 1462; // (module id)

// ---- generic strings (gstring.cpp) ----
// The generic-string group of the system-variables record. Its owner makes
// it with encoding KI_GSTRING_CURRENT (4: not initialised, the default
// member value), calls kv_ss_gstrg_initialise once the record exists and
// kv_ss_gstrg_terminate before freeing it.
#include "ki/gstring.h"
struct KvGStringState {
  const KtGStringFuncs *current = nullptr;
  KtNat32 encoding = KI_GSTRING_CURRENT;
  KtGStringFuncs tables[4] = {};  // in encoding order
  char *temp[10] = {};             // the temporary-string ring
  size_t temp_size[10] = {};
  KtNat32 temp_next = 0;
};
// KI_STATUS_BAD_ARGUMENT unless state's encoding is 4; fills the tables, selects ASCII.
KtStatus kv_ss_gstrg_initialise(KvGStringState *state) noexcept;
// KI_STATUS_BAD_ARGUMENT when already terminated; frees the ring, sets encoding 4.
KtStatus kv_ss_gstrg_terminate(KvGStringState *state) noexcept;

#endif
