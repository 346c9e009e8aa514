/*
** The render farm's module frame (82, "kimultit"): its entry, controls,
** call-back table, initialise and terminate, the per-thread context (the
** master registered as context 82, the copies each worker thread makes),
** the thread-count rule and the flag accessors.
**
** A copy takes the worker index its start trampoline gave the thread
** (farmer.cpp), so another thread copying its contexts meanwhile cannot
** shift the workers off their channels; a thread copied outside a farm
** start takes the master's counter. Copies are made one at a time under
** the system's context-copy lock and under the once-list lock, the only
** lock under which the master changes while workers run.
*/
#include <cstring>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "render/farm/farm_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Keeps the farm's one master record, gives each worker thread a copy of it, and lets the rest of
// the engine reach the module's settings, flags and functions. KiEntryMultiThread answers from
// kFarmModule, whose farm_initialise makes the record behind g_master and whose farm_terminate
// frees it. In between, context_copy and context_delete make and drop the per-thread copies.
// Controls and flag accessors work on the calling thread's record through kv_mt_context, so a
// change made on a worker stays with that worker, and one made on the master reaches only workers
// that copy it afterwards. While g_master is null that lookup answers null and each accessor falls
// back on a fixed answer.
KtMultiThreadContext *g_master = nullptr;

// A thread_setting of -1 asks for the processor count; KiMultiThreadThreads treats other negative
// values like 0, as no threads.
constexpr KtInt32 kThreadsPerProcessor = -1;

// ---- controls ----

void *context_record() noexcept { return kv_mt_context(); }

// A period or height of 0 would never advance: it is kept as 1.
KtStatus set_at_least_one(void *record, const KtData *cell, size_t offset) noexcept {
  *reinterpret_cast<KtNat32 *>(static_cast<char *>(record) + offset) = cell->value.n32 ? cell->value.n32 : 1;
  return KI_STATUS_OK;
}
// The setter passes a byte offset and set_at_least_one writes through it as a KtNat32, so a field
// handled this way must have that type.
KtStatus set_stripe_height(void *record, const KtData *cell) noexcept {
  return set_at_least_one(record, cell, offsetof(KtMultiThreadContext, stripe_height));
}
KtStatus set_check_period(void *record, const KtData *cell) noexcept {
  return set_at_least_one(record, cell, offsetof(KtMultiThreadContext, check_period));
}
KtStatus set_farm_interrupt_period(void *record, const KtData *cell) noexcept {
  return set_at_least_one(record, cell, offsetof(KtMultiThreadContext, farm_interrupt_period));
}

// Only the three rows with a setter of their own go through set_at_least_one; a 0 given for the
// minimum stripe height is not raised to 1 there. The thread setting is signed so that it can hold
// kThreadsPerProcessor.
const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, KtMultiThreadContext, thread_setting),
    KV_CONTROL_RULE_SET(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, KI_TYPE_NAT32, KtMultiThreadContext, stripe_height,
                        set_stripe_height),
    KV_CONTROL_FIELD(KI_CONTROL_MULTI_THREAD_MIN_STRIPE, KI_TYPE_NAT32, KtMultiThreadContext, min_stripe_height),
    KV_CONTROL_FIELD(KI_CONTROL_MULTI_THREAD_METHOD, KI_TYPE_ENUM, KtMultiThreadContext, method),
    KV_CONTROL_RULE_SET(KI_CONTROL_MULTI_THREAD_CHECK_PERIOD, KI_TYPE_NAT32, KtMultiThreadContext, check_period,
                        set_check_period),
    KV_CONTROL_FIELD(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, KI_TYPE_BOOLEAN, KtMultiThreadContext, channel_image),
    KV_CONTROL_FIELD(KI_CONTROL_MULTI_THREAD_PROGRESS_PER_MESSAGE, KI_TYPE_BOOLEAN, KtMultiThreadContext,
                     progress_per_message),
    KV_CONTROL_RULE_SET(KI_CONTROL_MULTI_THREAD_FARM_INTERRUPT_PERIOD, KI_TYPE_NAT32, KtMultiThreadContext,
                        farm_interrupt_period, set_farm_interrupt_period),
};

// The record is looked up through context_record, so the table addresses the calling thread's
// context and has none before farm_initialise has run.
const KvControlTable kControlTable = {
    .rows = kControls,
    .record = context_record,
    .unknown = KI_STATUS_UNKNOWN_ID,
    .read_only = KI_STATUS_UNKNOWN_ID,
};

// ---- call-backs: every function of the module under 0x520400 + n, in
// that order (n = 0x37 answers null), then the ids other modules fetch.
// None can be replaced and none is bound to bytecode. ----

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x00, KiMultiThreadWorkerOnce),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x01, KiMultiThreadOnceDestroy),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x02, KiMultiThreadOnce),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x03, KiMultiThreadOnceReset),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x04, KiMultiThreadOnceCreate),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x05, KiMultiThreadTaskViable),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x06, KiMultiThreadThreads),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x07, KiMultiThreadTaskGetSubimage),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x08, KiMultiThreadTaskFinished),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x09, KiMultiThreadTaskNext),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x0A, KiMultiThreadTaskReset),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x0B, KiMultiThreadTaskDestroy),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x0C, KiMultiThreadTaskPrimitiveList),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x0D, KiMultiThreadTaskImageHStripe),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x0E, KiMultiThreadTaskImageHSplit),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x0F, KiMultiThreadTaskCreate),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x10, KiMultiThreadIsFarming),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x11, KiMultiThreadFarmerOutput),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x12, KiMultiThreadFarmerInput),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x13, KiMultiThreadWorkerOutput),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x14, KiMultiThreadWorkerInput),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x15, KiMultiThreadIsMultiThreading),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x16, KiMultiThreadIsFarmer),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x17, KiMultiThreadChannelFlush),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x18, KiMultiThreadEnd),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x19, KiMultiThreadBegin),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x1A, KiMultiThreadWorkerActive),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x1B, KiMultiThreadWorkerFinished),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x1C, KiMultiThreadWorker),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x1D, KiMultiThreadWorkerEnd),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x1E, KiMultiThreadWorkerBegin),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x1F, KiMultiThreadIsWorkerTerminating),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x20, KiMultiThreadIsWorker),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x21, KiMultiThreadFarmer),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x22, KiMultiThreadFarmerEnd),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x23, KiMultiThreadFarmerBegin),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x24, KiMultiThreadDriverSetup),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x25, KiMultiThreadScanlineOutput),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x26, KiMultiThreadSetImageInfo),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x27, KiMultiThreadImageDestroy),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x28, KiMultiThreadImageRead),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x29, KiMultiThreadChannelPop),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x2A, KiMultiThreadChannelPush),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x2B, KiMultiThreadChannelDestroy),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x2C, KiMultiThreadChannelCreate),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x2D, KiMultiThreadStackLength),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x2E, KiMultiThreadStackPop),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x2F, KiMultiThreadStackPush),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x30, KiMultiThreadStackDestroy),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x31, KiMultiThreadStackCreate),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x32, KiMultiThreadQueueLength),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x33, KiMultiThreadQueuePop),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x34, KiMultiThreadQueuePush),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x35, KiMultiThreadQueueDestroy),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x36, KiMultiThreadQueueCreate),
    KV_CALL_BACK_AT(KI_CALL_BACK_MULTI_THREAD_TABLE, 0x38, KvMultiThreadWorkersRestarting),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_ONCE_CREATE, KiMultiThreadOnceCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_ONCE, KiMultiThreadOnce),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_ONCE_DESTROY, KiMultiThreadOnceDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_IMAGE_READ, KiMultiThreadImageRead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_FARMING, KiMultiThreadIsFarming),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_SCANLINE_OUTPUT, KiMultiThreadScanlineOutput),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_MULTITHREADING, KiMultiThreadIsMultiThreading),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MULTI_THREAD_IMAGE_DESTROY, KiMultiThreadImageDestroy),
};
// The rows run from 0x00 to 0x36 (55) plus 0x38, which makes 56, and the eight named ids bring
// them to 64; the table count must therefore be 57. Only the number of rows is checked: two rows
// with swapped functions would still pass.
static_assert(sizeof kFunctions / sizeof *kFunctions == KI_CALL_BACK_MULTI_THREAD_TABLE_COUNT - 1 + 8,
              "the table's rows but its gap, and the eight named ids");

// A replacement is refused; an id not served answers null with 0. Driver
// operations come from the output driver's own table.
KtStatus call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  // Only a lookup is accepted, and the cell is tested here because the answer is written through
  // it below.
  if (mode != KI_CALL_BACK_GET || !cell) return KI_STATUS_BAD_ARGUMENT;
  const KvFunctionRow *row = kv_call_back_row(kFunctions, id);
  // The module's own rows are searched first, and only an id without a row is passed on as a
  // driver operation. Since an unknown id still returns KI_STATUS_OK, a caller has to test the
  // pointer it gets, not the status.
  void *function = row ? row->function : reinterpret_cast<void *>(kv_mt_driver_operation(id));
  *cell = kv_cell_pointer(KI_TYPE_FUNC, function);
  return KI_STATUS_OK;
}

// Nothing can be executed here: the module's own id answers failure, and any other id is reported
// as a bad argument.
KtStatus execute(KtNat32 id) noexcept { return id == KI_EXECUTE_MULTI_THREAD ? KI_STATUS_FAIL : KI_STATUS_BAD_ARGUMENT; }

// A process id other than the general one has no name and answers null, so the result must be
// tested before it is used as text.
const char *process_name(KtNat32 process) noexcept {
  return process == KI_MULTI_THREAD_PROCESS_GENERAL ? "General" : nullptr;
}

// ---- the context ----

KtStatus context_copy(void *source, void **slot) noexcept {
  auto *master = static_cast<KtMultiThreadContext *>(source);
  // Allocating before the lock is taken lets the out-of-memory return leave without anything to
  // unlock.
  auto *c = static_cast<KtMultiThreadContext *>(KiAllocate(sizeof(KtMultiThreadContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  kv_mt_lock(master->once_lock, &status);
  // The whole record is copied, so pointers such as once_cell, the channels and the task still
  // lead to the master's shared objects. The copied once_head is only a snapshot; the live list is
  // reached through once_cell.
  std::memcpy(c, master, sizeof *c);
  const KtInt32 slot_given = kv_mt_starting_slot();
  // A worker started with slot 2 gets index 2 whatever the counter says. A thread without a slot
  // (-1) gets the counter, for instance 5.
  c->worker_index = slot_given >= 0 ? slot_given : static_cast<KtInt32>(master->next_worker_index);
  // The counter moves on even when a slot was given, so it counts the copies made since it was
  // last set to 0, not the highest index in use.
  ++master->next_worker_index;
  kv_mt_unlock(master->once_lock, &status);
  c->master = false;
  // The copy still holds the master's pointers here. They are cleared because context_delete frees
  // receive_buffer and destroys own_once, which would otherwise take them away from the farmer.
  c->receive_buffer = nullptr;  // the farmer's own
  c->receive_capacity = 0;
  c->threads = nullptr;
  c->own_once = nullptr;
  *slot = c;
  c->own_once = kv_mt_once_create(master);  // the thread's own table is not in place yet
  // The copy is already in the slot at this point, so this failure returns a record as well as
  // KI_STATUS_NO_MEMORY.
  if (!c->own_once) status |= KI_STATUS_NO_MEMORY;
  return status;
}

// Frees what belongs to this thread alone: its once-object, its receive buffer and the record.
// Channels, task, message list and locks are shared with the master and must not be released here.
KtStatus context_delete(void *record) noexcept {
  auto *c = static_cast<KtMultiThreadContext *>(record);
  if (!c) return 0;
  KtStatus status = KiMultiThreadOnceDestroy(c->own_once);
  KiDeallocate(c->receive_buffer);
  KiDeallocate(c);
  return status;
}

// Copies are not refreshed through this call-back: a setting changed in the master after a worker
// has copied it does not arrive this way.
KtStatus context_update(void *) noexcept { return 0; }

// Declared ahead because farm_initialise calls it to undo a start that failed half-way.
KtStatus farm_terminate() noexcept;

KtStatus farm_initialise() noexcept {
  // A repeated initialise keeps the existing master and its settings and reports success.
  if (g_master) return KI_STATUS_OK;
  auto *c = static_cast<KtMultiThreadContext *>(KiAllocate(sizeof(KtMultiThreadContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  // Zeroing leaves every pointer null and every flag off, so farm_terminate can tell which parts
  // were made if a later step fails.
  std::memset(c, 0, sizeof *c);
  // Registration comes before g_master is set, so a refusal leaves only the record to free and the
  // module still counts as not initialised.
  if (KtStatus s = KiContextRegister(KI_MODULE_MULTI_THREAD, c, context_copy, context_delete, context_update)) {
    KiDeallocate(c);
    return s;
  }
  // Set before the remaining parts are made, because farm_terminate finds the record through
  // g_master and would otherwise do nothing after a failed start.
  g_master = c;
  c->master = true;
  KtStatus status = 0;
  KtData word{};
  // If the control cannot be read, status_word stays null; kv_mt_status_load then answers 0 and
  // kv_mt_status_or does nothing.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) c->status_word = static_cast<KtStatus *>(word.value.ptr);
  // This points into the master itself, and the copies inherit the address. The master must
  // therefore neither move nor be freed while a copy is in use.
  c->once_cell = &c->once_head;
  c->once_lock = KiThreadLockCreate();
  c->request_lock = KiThreadLockCreate();
  c->setup_lock = KiThreadLockCreate();
  // Failures are gathered rather than returned at once, so that one clean-up at the end covers any
  // mix of missing parts.
  if (!c->once_lock || !c->request_lock || !c->setup_lock) status |= KI_STATUS_NO_MEMORY;
  // The farmer's messages carry -1 as sender, while workers count from 0.
  c->worker_index = -1;
  c->remaining_share = 100.0;
  c->progress_per_message = KI_TRUE;
  c->farm_interrupt_period = 10;
  c->thread_setting = kThreadsPerProcessor;
  c->stripe_height = 16;
  c->min_stripe_height = 4;
  c->method = KI_MULTI_THREAD_METHOD_STRIPES;
  // KiMultiThreadBegin loads check_countdown from this period at the start of each job.
  c->check_period = 16;
  c->channel_image = KI_TRUE;
  c->messages = KiFreeListCreate(KI_FREE_LIST_MULTI_THREAD_MESSAGES, sizeof(KtMultiThreadChannelMessage));
  if (!c->messages) status |= KI_STATUS_NO_MEMORY;
  // A module that fails its start is never terminated: give back what it made.
  if (status) farm_terminate();
  // After a failed start the record has already been freed, so only the local status may be read
  // here.
  return status;
}

// Serves both the normal end and a failed start, so parts may be missing; without a master it has
// nothing to do and reports success.
KtStatus farm_terminate() noexcept {
  KtMultiThreadContext *c = g_master;
  if (!c) return KI_STATUS_OK;
  KtStatus status = c->messages ? KiFreeListDestroy(c->messages) : 0;
  // The image-driver module, installed after this one, has gone first and freed it with its drivers.
  if (c->driver && KiModuleIsInitialised(KI_MODULE_DRIVER, 0) == 0) status |= KiDriverDestroy(c->driver);
  c->driver = nullptr;
  while (c->once_head) status |= KiMultiThreadOnceDestroy(c->once_head);  // the callers' left-overs too
  // The locks go after the once list has been emptied, since once_lock guards that list.
  status |= KiThreadLockDestroy(c->once_lock) | KiThreadLockDestroy(c->request_lock) |
            KiThreadLockDestroy(c->setup_lock);
  KiDeallocate(c->receive_buffer);
  KiDeallocate(c);
  // From here on kv_mt_context answers null without asking KiContext, so no later call is handed
  // the freed record.
  g_master = nullptr;
  status |= KiContextUnregister(KI_MODULE_MULTI_THREAD);
  return status;
}

const KtModuleDescriptor kFarmModule = {
    .id = KI_MODULE_MULTI_THREAD, .name = "kimultit",
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = farm_initialise, .execute = execute, .terminate = farm_terminate,
    .call_back = call_back, .process_name = process_name,
};

}  // namespace

// A worker gets its own copy here and the farming thread gets the master, so the same accessor can
// answer differently on two threads.
KtMultiThreadContext *kv_mt_context() noexcept {
  return g_master ? static_cast<KtMultiThreadContext *>(KiContext(KI_MODULE_MULTI_THREAD)) : nullptr;
}

// For code that may run before a thread has a copy: the trampoline in farmer.cpp reads the job's
// thread function through it, before that function copies the contexts.
KtMultiThreadContext *kv_mt_master() noexcept { return g_master; }

// The cell lives on this call's stack, so the pointer given to KiProgress is good only for the
// duration of the call. A null value sends an empty cell, as the begin and end reports of a job
// do.
KtStatus kv_mt_progress(KtNat32 id, const KtDouble *value) noexcept {
  KtData cell = value ? kv_cell_double(*value) : kv_cell(KI_TYPE_NULL);
  return KiProgress(id, &cell);
}

extern "C" KtStatus KiEntryMultiThread(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kFarmModule, query, answer);
}

// ---- thread count and flags ----

KtNat32 KiMultiThreadThreads(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return 0;
  if (c->thread_setting == kThreadsPerProcessor) {
    // A non-zero override wins over the system's count and goes through the same rule, so an
    // override of 1 also turns farming off.
    const KtNat32 n = c->processors ? c->processors : KiThreadProcessors();
    return n == 1 ? 0 : n;
  }
  if (c->thread_setting > 0) return kv_mt_threads_usable() ? static_cast<KtNat32>(c->thread_setting) : 0;
  return 0;
}

// Changes only the calling thread's context, so it has to be called on the thread that will begin
// the job; 0 returns to the system's count.
KtStatus KvMultiThreadSetProcessors(KtNat32 processors) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  c->processors = processors;
  return 0;
}

// Without a context this answers false, whereas the farmer, worker and terminating queries below
// answer true.
KtBoolean KiMultiThreadIsMultiThreading(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return c && c->multithreading ? KI_TRUE : KI_FALSE;
}
KtBoolean KiMultiThreadIsFarming(void) noexcept { return KiMultiThreadIsMultiThreading(); }
// Without a context both this and KiMultiThreadIsWorker answer true, so the two must not be taken
// as opposites. KiMultiThreadFarmerBegin sets farmer before it starts the workers, so a fresh
// worker copy also begins with the flag at 1.
KtBoolean KiMultiThreadIsFarmer(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return !c || c->farmer ? KI_TRUE : KI_FALSE;
}
KtBoolean KiMultiThreadIsWorker(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return !c || c->worker ? KI_TRUE : KI_FALSE;
}
KtBoolean KiMultiThreadIsWorkerTerminating(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return !c || c->worker_terminating ? KI_TRUE : KI_FALSE;
}
// KvMultiThreadWorkersRestart holds this at 1 while it starts workers. A worker that copies the
// context in that time keeps the 1 in its own record after the master's has gone back to 0.
KtNat32 KvMultiThreadWorkersRestarting(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return c ? c->restarting : 0;
}

// Farming code tests this flag before it acts. If it is cleared on the farming thread in mid-job,
// KiMultiThreadFarmerEnd returns at once without ending or joining the workers.
KtStatus KvMultiThreadSetMultiThreading(KtNat32 flag) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  c->multithreading = flag;
  return 0;
}
// Sets the worker flag alone and leaves farmer as it was, so a caller changing a thread's role has
// to deal with both.
KtStatus KvMultiThreadSetWorker(KtNat32 flag) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  c->worker = flag;
  return 0;
}
// Stored in the calling thread's record only; neither the farmer nor the global status word sees
// it through this call.
KtStatus KvMultiThreadSetWorkerInterrupt(KtNat32 value) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  c->worker_interrupt = value;
  return 0;
}
