/*
** Module 1's call-backs: the slots KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER
** .. _TERMINATE_HOOK through which system services reach replaceable
** functions (diagnostic handler, free-list and page operations, file hooks,
** progress, execute hooks, terminate hook), and the get-only function
** numbers (KI_CALL_BACK_SYSTEM_EXECUTE, _FIND_MODULE .. _RENDER_SET, and
** the system-services interface from KI_CALL_BACK_SYSTEM_FUNCTIONS up) by
** which bytecode and plug-ins find engine functions without linking to them.
**
** The function numbers are a table of names; a name is resolved in the
** engine library's own symbol table when asked, so a function not part of
** this build answers null like a number no function has. The slots live in
** a record made by KiSystemInitialise and freed by KiSystemTerminate; a
** topic that owns a slot states its built-in with kv_ss_slot_define from
** its own initialise step. Slots are meant to be set at start-up; reads
** and writes are atomic so that worker threads never see a torn pointer.
**
** A module update fetches its neighbours' call-backs anew at every system
** update (some 350 fetches an update, three updates a pick). A fetch that a
** module answered from a function row is kept in a small cache of the
** calling thread: a row is constant, and the answer changes only when the
** owning module stops or starts being served, or another module is
** installed under its id. Every such change moves one generation, and a
** kept answer of another generation is asked again. Slot answers, and
** whatever a module answers from its own state or thread, are never kept.
*/
#include <dlfcn.h>

#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "system/kernel_private.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

namespace {

constexpr KtNat32 kSlotCount = KI_CALL_BACK_SYSTEM_SLOT_COUNT;

struct CallBackSlots {
  std::atomic<void *> current[kSlotCount];
  void *builtin[kSlotCount];  // what a null set restores (file hooks)
  void *library;              // the engine's own handle, for name look-ups
};

CallBackSlots *slots;  // created by KiSystemInitialise, freed by KiSystemTerminate

// The get-only numbers of the slot range and just above it.
const char *const kSlotFunctions[] = {
    "KiModuleFindIdByName", "KiModuleRegister", "KiModuleInterfaceGet", "KiModuleGetList",  // 0x10018
    "KiFileRead", "KiFileWrite", "KiFileSeek", "KiFileTell", "KiFileRewind",                // 0x1001C
    "KiThreadRenderInitialise", "KiThreadRenderTerminate", "KiThreadRenderSet",             // 0x10021
};
static_assert(sizeof kSlotFunctions / sizeof *kSlotFunctions == KI_CALL_BACK_SYSTEM_RENDER_SET - KI_CALL_BACK_SYSTEM_FIND_MODULE + 1);

// The system-services interface by number from 0x10400; null: no function.
const char *const kInterfaceFunctions[] = {
    // 0x10400
    "KiSystemDumpModuleInfo", "KiByteOrderConvert", "KiByteOrderEnquire",
    "KiParamConstraintTypeSetFunc", "KiParamConstraintTypeCommit", "KiParamConstraintTypeClone",
    "KiParamConstraintTypeCreate", "KiParamConstraintModify", "KiParamConstraintCheckValue",
    "KiParamConstraintEnquire", "KiParamConstraintDestroy", "KiParamConstraintCreate",
    "KiParameterClone", "KiParameterCreate", "KiParameterEnquire", "KiParameterDestroy",
    "KiParameterOverride", "KiParameterHistoryChangeInVersion", "KiParameterHistoryGetLatestDef",
    "KiParameterHistoryGetEarliestDef", "KiParameterHistoryGetLatestVersion",
    "KiParameterHistoryGetEarliestVersion", "KiParameterHistorySetLatestVersion",
    "KiParameterHistorySetEarliestVersion", "KiParameterHistoryGetDefAtVersion",
    "KiParameterHistoryAddVersion", "KiParameterHistoryDestroy", "KiParameterHistoryCreate",
    "KiHistoryGetElementAtVersion", "KiHistoryGetLatestElement", "KiHistoryGetEarliestElement",
    "KiHistoryAddList", "KiHistoryAddElement", "KiHistoryDestroy", "KiHistoryCreate",
    "KiCollectionDump", "KiCollectionAddList", "KiCollectionCreateIndex", "KiCollectionCreate",
    "KiCollectionAddElement", "KiCollectionGetPosition", "KiCollectionRemoveFromIndex",
    "KiCollectionAddToIndex", "KiCollectionGetCount", "KiCollectionDestroy",
    "KiCollectionRemoveElement", "KiCollectionSearchBy", "KiCollectionGetElement",
    "KiContextThreadSpecificData", "KiContext", "KiThreadDebugTSDGet", "KiThreadDebugTSDSet",
    "KiThreadDebugWait", "KiThreadDebugUnlock", "KiThreadDebugLock", "KiThreadUnlockRecursive",
    "KiThreadLockRecursive", "KiThreadLockRecursiveDestroy", "KiThreadLockRecursiveCreate",
    "KiThreadLockNameSet", "KiThreadEnd", "KiThreadBegin", "KiClock", "KiRemoteProcedureCallUnlock",
    "KiRemoteProcedureCallLock", "KiMarshalReset", "KiMarshalForwards", "KiTimeDateGetTime",
    "KiTimeDateGetDate", "KiTimeDateSetTime", "KiTimeDateSetDate", "KiTimeDateSetDefault",
    "KiTimeDateDestroy", "KiTimeDateCreate", "KiTimeGet", "KiTimeSet", "KiHashTableGetNext",
    "KiHashTableGetFirst", "KiHashTableStoreRecord", "KiHashTableExtractRecord", "KiHashTableReset",
    "KiHashTableDestroy", "KiHashTableCreate", "KiBinaryTreeGetLastNode", "KiBinaryTreeGetNextNode",
    "KiBinaryTreeGetFirstNode", "KiBinaryTreeGetData", "KiBinaryTreeRemove", "KiBinaryTreeInsert",
    "KiBinaryTreeDestroy", "KiBinaryTreeCreate", "KiDataCoerce", "KiDataIsEquivalent",
    "KiDataGetTypeName", "KiTypeGetDefaultConstraintType", "KiTypeGetTypeSize", "KiTypeGetTypeName",
    "KiTypeGetRangeBaseType", "KiTypeGetBaseType", "KiTypeGetTransferType", "KiDataToString",
    "KiDataCompare", "KiDataArraySetElement", "KiDataArrayGetElement", "KiDataArrayDestroy",
    "KiDataArrayCreate", "KiDataDestroy", "KiDataCreate", "KiDiagnosticEnd",
    "KiDiagnosticGenericPtr", "KiDiagnosticString", "KiDiagnosticDouble", "KiDiagnosticNat32",
    "KiDiagnosticInt32", "KiDiagnosticBegin", "KiSqrtFast", "KiIntPower", "KiRandomGeneratorDouble",
    "KiRandomGeneratorFloat", "KiRandomGeneratorCopy", "KiRandomGeneratorDestroy",
    "KiRandomGeneratorInitialise", "KiRandomGeneratorCreate", "KiSimpleRandomFloat",
    "KiSimpleRandomFloatReset", "KiSimpleRandomFloatTerminate", "KiSimpleRandomFloatInitialise",
    "KiRandomDouble", "KiRandomFloat", "KiRandomInt32", "KiRandomPop", "KiRandomPush",
    "KiRandomInitialise", "KiFileGetContext", "KiFileSetContext", "KiFileOpenExtended",
    nullptr,  // 0x10488
    // 0x10489
    "KiDirectoryCreate", "KiFileFlush",
    nullptr,  // 0x1048B
    nullptr,  // 0x1048C
    // 0x1048D
    "KiGenericReferenceGeneratorCopy", "KiGenericGeneratorListCreate",
    "KiGenericReferenceGetFreeList", "KiGenericReferenceGeneratorDeallocate",
    "KiGenericReferenceGeneratorAllocate", "KiGenericReferenceGeneratorDestroy",
    "KiGenericReferenceGeneratorDebugCreate", "KiGenericReferenceGeneratorCreate",
    "KiGenericListCreate", "KiGenericReferenceDebug", "KiGenericReferenceRemove",
    "KiGenericReferenceAppend", "KiGenericReferenceDestroy", "KiGenericReferenceCopy",
    "KiGenericReferenceCreate", "KiMemoryDiagnostic", "KiFreeListChildDestroy",
    "KiFreeListChildCreateDebug", "KiFreeListChildCreate", "KiFreeListGarbageCollect",
    "KiFreeListAppend", "KiFreeListThreadSafetyGet", "KiFreeListThreadSafetySet",
    nullptr,  // 0x104A4
    nullptr,  // 0x104A5
    nullptr,  // 0x104A6
    nullptr,  // 0x104A7
    // 0x104A8
    "KiFreeListCreateVariableDebug",
    nullptr,  // 0x104A9
    // 0x104AA
    "KiFreeListCreateDebug",
    nullptr,  // 0x104AB
    // 0x104AC
    "KiMatrixMultiplyDoubleHPoint", "KiMatrixCreateMirror", "KiMatrixCreateShear",
    "KiMatrixCreateAxisRotation", "KiMatrixCreateTranslation", "KiMatrixCreateScale",
    "KiMatrixTranspose", "KiMatrixInverse", "KiMatrixDeterminant", "KiMatrixMultiply",
    "KiMatrixAssign", "KiMatrixSetIdentity", "KiMatrixSetZero", "KiProgressGetProcessString",
    "KiProgressControlGet", "KiProgressControlSet",
    nullptr,  // 0x104BC
    nullptr,  // 0x104BD
    // 0x104BE
    "KiExecuteGet", "KiControlGet", "KiControlSet", "KiCallBackGet", "KiCallBackSet",
    "KiAlignmentGet", "KiAssert", "KiSprintf", "KiVersionCurrent", "KiVersionConvert",
    "KiVersionString", "KiStringToVersion", "KiVersionToString", "KiModuleString",
    nullptr,  // 0x104CC
    // 0x104CD
    "KiModuleVersionDiagnostic", "KiModuleGetVersion",
    nullptr,  // 0x104CF
    // 0x104D0
    "KiModuleIsInitialised", "KiInstallModule", "KiSystemUpdate", "KiSystemGarbageCollect",
    "KiSystemPurge", "KiSystemTerminate", "KiSystemStart", "KiSystemInitialise",
    "KiParameterSetArg", "KvGStringGetType", "KvGStringConvert", "KiModuleIsMultithreaded",
    "KiModuleAltInterfaceGet", "KiMemoryPoolPurge", "KiMemoryPoolReallocate", "KiMemoryPoolReserve",
    "KiMemoryPoolMemoryAllocated", "KiMemoryPoolFreeAll", "KiMemoryPoolAllocate",
    "KiMemoryPoolDestroy", "KiMemoryPoolCreate", "KvSystemSetGlobalStatus",
    "KvSystemGetGlobalStatus",

};
static_assert(sizeof kInterfaceFunctions / sizeof *kInterfaceFunctions ==
              KI_CALL_BACK_SYSTEM_FUNCTIONS_END - KI_CALL_BACK_SYSTEM_FUNCTIONS);

KtStatus default_progress(KtNat32, KtData *) { return 0; }

bool is_slot(KtNat32 id) noexcept {
  return id >= KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER && id <= KI_CALL_BACK_SYSTEM_TERMINATE_HOOK &&
         id != KI_CALL_BACK_SYSTEM_EXECUTE && id != KI_CALL_BACK_SYSTEM_NO_SLOT;
}

bool restores_builtin(KtNat32 id) noexcept {
  return id >= KI_CALL_BACK_SYSTEM_FILE_OPEN && id <= KI_CALL_BACK_SYSTEM_FILE_SEARCH;
}

// The handle of the library this file is linked into (the program itself
// when the engine is linked statically).
void *open_own_library() noexcept {
  Dl_info info;
  if (dladdr(reinterpret_cast<void *>(&KiCallBackGet), &info) && info.dli_fname)
    if (void *h = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY)) return h;
  return dlopen(nullptr, RTLD_LAZY);
}

void *resolve(const char *name) noexcept {
  if (!name || !slots || !slots->library) return nullptr;
  return dlsym(slots->library, name);
}

// The one number that answers a variable's address rather than a
// function's: the context key, which this function hands out.
constexpr const char *kContextKey = "KiContextThreadSpecificData";

void *function_number(KtNat32 id) noexcept {
  if (id == KI_CALL_BACK_SYSTEM_EXECUTE) return resolve("KiExecute");
  if (id >= KI_CALL_BACK_SYSTEM_FIND_MODULE && id <= KI_CALL_BACK_SYSTEM_RENDER_SET)
    return resolve(kSlotFunctions[id - KI_CALL_BACK_SYSTEM_FIND_MODULE]);
  if (id < KI_CALL_BACK_SYSTEM_FUNCTIONS || id >= KI_CALL_BACK_SYSTEM_FUNCTIONS_END) return nullptr;
  const char *name = kInterfaceFunctions[id - KI_CALL_BACK_SYSTEM_FUNCTIONS];
  void *fn = resolve(name);
  if (fn && std::strcmp(name, kContextKey) == 0) return reinterpret_cast<KtThreadKey *(*)() noexcept>(fn)();
  return fn;
}

}  // namespace

// A line of its own: every free-list block reads it.
alignas(64) std::atomic<void *> *kv_ss_slot_current = nullptr;

namespace {

// Row answers kept by the calling thread, by id, each valid in the
// generation it was kept in (0 is never one: an empty entry never answers).
// Four ways to a set, a set to a cache line: an update's few hundred ids
// would collide in a table of single entries, and a collision asks the
// owning module again at every update.
struct KeptFetch {
  KtNat32 id;
  KtNat32 generation;
  void *function;
};
constexpr size_t kWays = 4, kSetBits = 9;
struct alignas(64) KeptSet {
  KeptFetch way[kWays];
};
static_assert(sizeof(KeptSet) == 64);
// On the heap, made at a thread's first fetch: a thread's static storage
// comes out of its stack, and threads with small stacks read deep nests.
// A thread whose table cannot be made keeps nothing. A fetch reads the
// table's address in place (initial-exec: one load from the thread
// pointer); its owner, whose end frees it, is touched only when it is made.
KeptSet *const kTableGone = reinterpret_cast<KeptSet *>(alignof(KeptSet));  // the thread's table was freed
constinit thread_local KeptSet *t_kept __attribute__((tls_model("initial-exec"))) = nullptr;
struct KeptTable {
  std::unique_ptr<KeptSet[]> sets;
  ~KeptTable() { t_kept = kTableGone; }  // a fetch from a later thread-exit destructor keeps nothing
};
thread_local KeptTable t_table;
std::atomic<KtNat32> g_generation{1};  // process-wide, as every thread's kept answers are

KeptSet *make_table() noexcept {
  KeptTable &table = t_table;
  if (!table.sets) table.sets.reset(new (std::nothrow) KeptSet[size_t(1) << kSetBits]());
  return t_kept = table.sets.get();
}

constexpr KtNat32 kSpread = 2654435761u;  // 2^32 over the golden ratio: close ids land apart
KeptSet *kept_of(KtNat32 id) noexcept {
  KeptSet *sets = t_kept;
  if (__builtin_expect(sets == nullptr, 0)) sets = make_table();
  if (!sets || sets == kTableGone) return nullptr;
  return &sets[(id * kSpread) >> (32 - kSetBits)];
}

void *kept_answer(const KeptSet &set, KtNat32 id, KtNat32 generation, bool *found) noexcept {
  for (const KeptFetch &k : set.way)
    if (k.id == id && k.generation == generation) return *found = true, k.function;
  return *found = false, nullptr;
}

// The id's own entry, else one of another generation, else the way the
// id's next bits choose.
void keep(KeptSet &set, KtNat32 id, KtNat32 generation, void *function) noexcept {
  KeptFetch *slot = &set.way[(id * kSpread) >> (32 - kSetBits - 2) & (kWays - 1)];
  for (KeptFetch &k : set.way)
    if (k.id == id) {
      slot = &k;
      break;
    } else if (k.generation != generation) {
      slot = &k;
    }
  *slot = KeptFetch{id, generation, function};
}

}  // namespace

void kv_ss_callbacks_changed() noexcept {
  if (g_generation.fetch_add(1, std::memory_order_acq_rel) + 1 == 0) g_generation.fetch_add(1, std::memory_order_acq_rel);
}

KtStatus kv_ss_callbacks_initialise() noexcept {
  assert(!slots);
  void *block = KiAllocate(sizeof(CallBackSlots));
  if (!block) return KI_STATUS_NO_MEMORY;
  slots = new (block) CallBackSlots{};
  kv_ss_slot_current = slots->current;
  kv_ss_callbacks_changed();  // answers kept by an earlier system are of its modules
  slots->library = open_own_library();
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(default_progress));
  return 0;
}

void kv_ss_callbacks_terminate() noexcept {
  kv_ss_callbacks_changed();
  if (!slots) return;
  if (slots->library) dlclose(slots->library);
  static_assert(std::is_trivially_destructible_v<CallBackSlots>);
  kv_ss_slot_current = nullptr;
  KiDeallocate(slots);
  slots = nullptr;
}

void *kv_ss_slot_get(KtNat32 callback) noexcept {
  if (!slots || !is_slot(callback)) return nullptr;
  return slots->current[callback - KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER].load(std::memory_order_acquire);
}

void kv_ss_slot_set(KtNat32 callback, void *pointer) noexcept {
  if (!slots || !is_slot(callback)) return;
  slots->current[callback - KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER].store(pointer, std::memory_order_release);
}

void kv_ss_slot_define(KtNat32 callback, void *builtin) noexcept {
  if (!slots || !is_slot(callback)) return;
  slots->builtin[callback - KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER] = builtin;
  kv_ss_slot_set(callback, builtin);
}

void *KiCallBackGet(KtNat32 callback) noexcept {
  if (!kv_ss_system_exists()) return nullptr;
  if (KI_ID_MODULE(callback) == KI_MODULE_SYSTEM) {
    if (callback == KI_CALL_BACK_SYSTEM_PAGE_PURGE) return nullptr;  // set only
    if (is_slot(callback)) return kv_ss_slot_get(callback);
    return function_number(callback);
  }
  const KtNat32 generation = g_generation.load(std::memory_order_acquire);
  KeptSet *kept = kept_of(callback);
  bool found = false;
  if (kept)
    if (void *function = kept_answer(*kept, callback, generation, &found); found) return function;
  KvRowAnswer &row = kv_call_back_row_answer();
  row = KvRowAnswer{};
  KtData cell = kv_cell(KI_TYPE_NULL);
  const KtStatus status = kv_call_back(KI_CALL_BACK_GET, callback, &cell);
  // Kept only when the answer handed back is the row's own.
  if (kept && status == KI_STATUS_OK && row.id == callback && cell.type == KI_TYPE_FUNC && cell.value.ptr == row.function)
    keep(*kept, callback, generation, row.function);
  return cell.value.ptr;
}

KtStatus KvCallBackSet(KtNat32 callback, void *pointer) noexcept {
  if (!kv_ss_system_exists()) return KI_STATUS_BAD_ARGUMENT;
  if (KI_ID_MODULE(callback) == KI_MODULE_SYSTEM) {
    if (!slots || !is_slot(callback)) return KI_STATUS_BAD_ARGUMENT;
    if (!pointer && restores_builtin(callback))
      pointer = slots->builtin[callback - KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER];
    kv_ss_slot_set(callback, pointer);
    return 0;
  }
  // A module may answer a get from what a set changed, before its rows.
  kv_ss_callbacks_changed();
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, pointer);
  return kv_call_back(KI_CALL_BACK_SET, callback, &cell);
}

KtStatus KiCallBackSet(KtNat32 callback, void *pointer) noexcept {
  KtStatus status = KvCallBackSet(callback, pointer);
  if (status == 0) KiSystemUpdate();  // modules refresh what they cached
  return status;
}
