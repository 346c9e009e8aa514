/*
** System services' bytecode bindings (see vm_stubs.h): one row per bound
** function in registration order, generated from each signature, except
** the element records' accessors, which have no function and work on the
** record's words here. Bytecode may not drive the engine's life cycle,
** replace call-backs, make or end threads and contexts, or open, close and
** create files: those rows are bound but refused. It sets only the
** controls whose row allows it (KiControlSet). Nor may it begin or end
** a diagnostic record: one it left open would hold the diagnostic lock for
** good, and nothing tells the machine a thread's depth to close it. Stubs
** run on the calling bytecode thread; registration runs in the system
** update.
*/
#include "system/bindings/vm_stubs.h"

#include "ki/clock.h"
#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/containers.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/free_list.h"
#include "ki/journal.h"
#include "ki/matrix.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/random.h"
#include "ki/thread.h"
#include "ki/version.h"
#include "system/kernel_private.h"

namespace {

// ---- element records ----

// An element record as bytecode lays it out in its own memory: 32-bit
// words, the name a guest address.
constexpr KtNat32 kCollectable = 0x1000, kCollectableMask = 0xF000;
// The tags nest, each wider mask ignoring what the longer record adds. 0x1100 & 0xF000 is 0x1000,
// so a named record also passes the collectable test, while a plain 0x1000 & 0xFF00 stays 0x1000
// and fails the named one.
constexpr KtNat32 kNamed = 0x1100, kNamedMask = 0xFF00;
// The low four bits are left out of the test: 0x1125 & 0xFFF0 is 0x1120 and passes. The same word
// passes the named and collectable tests as well, so a versioned record can stand wherever a
// shorter one is asked for.
constexpr KtNat32 kVersioned = 0x1120, kVersionedMask = 0xFFF0;

// Runs `body` on the record of argument 0, `words` words of it mapped with
// `access`; too few cells or an unmapped record: the failure value and a
// fault.
template <class R, class Body>
void on_record(const char *name, unsigned needed, size_t words, KtNat32 access, _data *cells, unsigned count,
               _KtVMReturnValue *result, Body body) noexcept {
  // Without a current guest there is no memory to map and nothing to raise a fault on, so this
  // path sets the failure value only. The later failures do both.
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest) return kv_bind_failure_value<R>(result, KI_STATUS_BAD_ARGUMENT);
  // The call gathers the fault of the checks below. They run in a fixed order, and each later one
  // is skipped once a fault is noted, so one place at the end can report it.
  KvVmCall call{guest, name, cells, 0};
  KvGuestAddress a = 0;
  KtNat32 *record = nullptr;
  // The count is tested first because reading the address takes cell 0. The mapping is tried only
  // when that cell gave an address, and it asks for whole words: a record of 4 words needs 16
  // mapped bytes. A null mapping is the access fault, as distinct from the arguments fault of a
  // missing cell.
  if (count < needed) call.fail(KV_GUEST_FAULT_ARGUMENTS);
  else if (call.address(0, &a) && !(record = static_cast<KtNat32 *>(guest->map(a, words * sizeof(KtNat32), access))))
    call.fail(KV_GUEST_FAULT_ACCESS);
  // The remaining arguments are checked before the body runs, so a bad last argument leaves the
  // guest's record untouched instead of half written. Too few cells has already set a fault by
  // now, which keeps this loop from reading past `count`. Addresses pass beside plain words
  // because a name is stored as a guest address. Cells beyond `needed` are not looked at.
  for (unsigned i = 1; i < needed && !call.fault; ++i)
    if (!kv_bind_code_is_word(cells[i].type) && !kv_bind_code_is_address(cells[i].type)) call.fail(KV_GUEST_FAULT_ARGUMENTS);
  // The failure value goes in before the fault is raised, so the result is filled in whatever the
  // fault does to the running bytecode. The body is never reached from here.
  if (call.fault) {
    kv_bind_failure_value<R>(result, KI_STATUS_BAD_ARGUMENT);
    return guest->fault(static_cast<KvGuestFault>(call.fault), name);
  }
  // The flag is settled here from the stub's result type, so a body fills in the value alone, and
  // one without a result ignores its second parameter.
  if constexpr (std::is_void_v<R>) result->flag = KV_VM_RESULT_NONE;
  else result->flag = KV_VM_RESULT_VALUE;
  body(record, result);
}

// `n` counts words, not bytes: word 3 is bytes 12 to 15 of the record. Nothing is checked here, so
// the caller must have mapped at least n + 1 words.
KtNat32 word(const KtNat32 *record, size_t n) noexcept {
  KtNat32 w;
  std::memcpy(&w, record + n, sizeof w);  // guest records need not be aligned
  return w;
}
// The writing twin of `word`, copying bytes for the same reason. The record must have been mapped
// for writing, with at least n + 1 words.
void set_word(KtNat32 *record, size_t n, KtNat32 w) noexcept { std::memcpy(record + n, &w, sizeof w); }

// Only the tag word is mapped, so a record of any length can be tested. A word that does not match
// is an ordinary answer of 0, but an address that cannot be mapped is a fault and not a "no".
template <KtNat32 Tag, KtNat32 Mask>
void is_valid(const char *name, _data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  on_record<KtNat32>(name, 1, 1, KV_GUEST_READ, cells, count, result, [](KtNat32 *r, _KtVMReturnValue *out) {
    // With the versioned tag and mask, 0x112F gives 0x1120 and answers 1, whereas a named record's
    // 0x1100 stays 0x1100 and answers 0.
    out->value.n32 = (word(r, 0) & Mask) == Tag ? 1u : 0u;
  });
}

// Initialise: word 0 the tag, then `words` - 1 argument words.
template <KtNat32 Tag, size_t Words>
void initialise(const char *name, _data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  // `Words` is both the number of cells needed and the length of the record, because cell 0 holds
  // the record's address just where the record holds its tag. Cell i therefore lands in word i.
  // The versioned form takes 4 cells and maps 16 bytes: word 0 becomes 0x1120 and words 1 to 3
  // take cells 1 to 3.
  on_record<void>(name, Words, Words, KV_GUEST_WRITE, cells, count, result, [cells](KtNat32 *r, _KtVMReturnValue *) {
    // The whole word is replaced, so bits of an earlier tag, the low ones the masks ignore
    // included, do not survive a second initialisation.
    set_word(r, 0, Tag);
    // The cells have passed the type check in on_record by the time this runs. The lambda holds
    // just the pointer to them, which is enough because on_record calls it before returning.
    for (size_t i = 1; i < Words; ++i) set_word(r, i, cells[i].value.n32);
  });
}

// Maps the record from its start up to the wanted word and no further. The rows below use word 1
// for the identifier, 2 for the name and 3 for the version. Since the longer records keep the
// shorter layout at their front, reading the identifier from word 1 works on all three kinds. A
// name comes back as the guest address that was stored.
template <size_t Word>
void get_word(const char *name, _data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  on_record<KtNat32>(name, 1, Word + 1, KV_GUEST_READ, cells, count, result,
                     [](KtNat32 *r, _KtVMReturnValue *out) { out->value.n32 = word(r, Word); });
}

// Takes two cells, the record's address and the new word, and on_record checks the second before
// anything is written. The mapping covers the words in front of the wanted one, but those keep
// their contents. Its use here is for references in the guest's own memory, word 0 being the link
// and word 1 the item.
template <size_t Word>
void set_word_stub(const char *name, _data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  on_record<void>(name, 2, Word + 1, KV_GUEST_WRITE, cells, count, result,
                  [cells](KtNat32 *r, _KtVMReturnValue *) { set_word(r, Word, cells[1].value.n32); });
}

// Generic references: a host list (a handle from KiGenericReferenceCreate
// and its kin) has its fields read and set through the handle, so links
// and items stay host pointers the guest cannot forge; a node reached or
// linked that way is held by the node before it, so destroying the list
// releases its handle. A reference the guest laid out in its own memory is
// two words.
template <bool Set, size_t Field>
void reference_stub(const char *name, _data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  // This stub has to tell two kinds of reference apart before it may touch either, so it looks up
  // the guest itself and does not start with on_record.
  KvGuest *guest = kv_ss_vm_guest_current();
  KvGuestAddress a = 0;
  // The cell is read only if it exists and holds an address. Otherwise `a` stays 0 and the missing
  // or ill-typed argument is left to the word stubs, which check it again.
  if (guest && count >= 1 && kv_bind_code_is_address(cells[0].type)) a = cells[0].value.address;
  // The kind is part of the lookup, so a handle is used as a list node only when the guest holds
  // it as one. The result is a host pointer, and its fields can then be used directly without
  // mapping guest memory.
  _gref *host = guest ? static_cast<_gref *>(guest->object_of(a, kv_guest_kind<_gref>())) : nullptr;
  // Everything that is not a known list handle goes on to the word stubs: a record in guest
  // memory, but also a call with no guest or no usable argument. Those stubs raise the faults,
  // which is why none is raised here. `Field` serves as the word index there, 0 for the link and 1
  // for the item, matching the host members chosen below.
  if (!host) {
    if constexpr (Set) return set_word_stub<Field>(name, cells, count, result);
    else return get_word<Field>(name, cells, count, result);
  }
  // From here argument 0 is known to be good. The call is needed for the second argument and for
  // turning pointers into guest addresses and back, and it collects their faults.
  KvVmCall call{guest, name, cells, 0};
  if constexpr (Set) {
    // Set ahead of the checks, so a setter that fails still reports having no value.
    result->flag = KV_VM_RESULT_NONE;
    KvGuestAddress v;
    // `v` has no initial value and is read only in the branch where `address` succeeded. The count
    // test in front keeps that call from reading a second cell that was not passed.
    if (count < 2) call.fail(KV_GUEST_FAULT_ARGUMENTS);
    else if (call.address(1, &v)) {
      if constexpr (Field == 0) {
        // A null pointer has two meanings that must be kept apart. With `v` equal to 0 the guest
        // asked for the end of the list, and null is stored. With any other `v` the address did
        // not convert, and the old link stays. Dropping the test on `v` would either make it
        // impossible to cut a list or let a bad address cut it.
        if (_gref *next = kv_bind_pointer_from_guest<_gref *>(call, v, 1); next || v == 0) {
          // The host node receives the converted host pointer, never the guest's number. Storing
          // `v` itself would have the engine follow a guest address as if it were its own.
          host->next = next;
          guest->adopt(next, host);  // the list's destroy frees it now
        }
      } else {
        // Follows the same rule for null as the link: 0 clears the item, and an address that does
        // not convert leaves the old one. Nothing is adopted here, so an item is not tied to the
        // node that refers to it, unlike the next node.
        if (void *item = kv_bind_pointer_from_guest<void *>(call, v, 1); item || v == 0) host->item = item;
      }
    }
  } else {
    // The getter also sets its flag first. Either field comes back as a guest address and not as a
    // host pointer, so that the guest can pass it to later calls.
    result->flag = KV_VM_RESULT_VALUE;
    if constexpr (Field == 0) {
      // Walking a list makes the next node known to the guest under an address of its own, which a
      // later call can hand back as argument 0 and have found by the lookup above.
      result->value.address = kv_bind_pointer_to_guest<_gref *>(call, host->next);
      // Adoption is skipped for address 0, where there is no next node or it could not be given an
      // address. Otherwise each step of a walk ties one more node to the one before it: after A
      // gives B and B gives C, C hangs on B and B on A, so both go when A does.
      if (result->value.address) guest->adopt(host->next, host);  // a node of the list goes with it
    } else result->value.address = kv_bind_pointer_to_guest<void *>(call, host->item);
  }
  // Both branches end here, so a fault from either is raised once, after the result's flag has
  // been set and the host node has been left in a whole state.
  if (call.fault) guest->fault(static_cast<KvGuestFault>(call.fault), name);
}

// ---- the rows ----

const KvFunctionRow kSystemBindings[] = {
    KV_BYTECODE_STUB(KiGenericReferenceGetNext, (reference_stub<false, 0>)),
    KV_BYTECODE_STUB(KiGenericReferenceSetNext, (reference_stub<true, 0>)),
    KV_BYTECODE_STUB(KiGenericReferenceGetItem, (reference_stub<false, 1>)),
    KV_BYTECODE_STUB(KiGenericReferenceSetItem, (reference_stub<true, 1>)),
    KV_BYTECODE_STUB(KiHistoryElementIsValid, (is_valid<kVersioned, kVersionedMask>)),
    KV_BYTECODE_STUB(KiHistoryElementInitialise, (initialise<kVersioned, 4>)),
    KV_BYTECODE_STUB(KiHistoryElementGetVersion, (get_word<3>)),
    KV_BYTECODE_STUB(KiNamedCollectableIsValid, (is_valid<kNamed, kNamedMask>)),
    KV_BYTECODE_STUB(KiNamedCollectableInitialise, (initialise<kNamed, 3>)),
    KV_BYTECODE_STUB(KiNamedCollectableGetName, (get_word<2>)),
    KV_BYTECODE_STUB(KiCollectableIsValid, (is_valid<kCollectable, kCollectableMask>)),
    KV_BYTECODE_STUB(KiCollectableInitialise, (initialise<kCollectable, 2>)),
    KV_BYTECODE_STUB(KiCollectableGetId, (get_word<1>)),
    KV_FUNCTION(0, KiCallBackGet),
    KV_FUNCTION_REFUSED(0, KiSystemInitialise),
    KV_FUNCTION_REFUSED(0, KiSystemStart),
    KV_FUNCTION_REFUSED(0, KiSystemTerminate),
    KV_FUNCTION_REFUSED(0, KiSystemPurge),
    KV_FUNCTION(0, KiSystemGarbageCollect),
    KV_FUNCTION_REFUSED(0, KiSystemUpdate),
    KV_FUNCTION_REFUSED(0, KiInstallModule),
    KV_FUNCTION(0, KiModuleIsInitialised),
    KV_FUNCTION(0, KiModuleIsMultithreaded),
    KV_FUNCTION(0, KiModuleGetVersion),
    KV_FUNCTION(0, KiModuleVersionDiagnostic),
    KV_FUNCTION_REFUSED(0, KiModuleRegister),
    KV_FUNCTION(0, KiModuleFindIdByName),
    KV_FUNCTION(0, KiModuleGetList),
    KV_FUNCTION(0, KiModuleInterfaceGet),
    KV_FUNCTION(0, KiModuleAltInterfaceGet),
    KV_FUNCTION(0, KiModuleString),
    KV_FUNCTION(0, KiVersionToString),
    KV_FUNCTION(0, KiStringToVersion),
    KV_FUNCTION(0, KiVersionString),
    KV_FUNCTION(0, KiVersionConvert),
    KV_FUNCTION(0, KiVersionCurrent),
    KV_FUNCTION(0, KiAssert),
    KV_FUNCTION(0, KiAlignmentGet),
    KV_FUNCTION_REFUSED(0, KiCallBackSet),
    // bound under its own name, held to the rows that let bytecode set a control
    KvFunctionRow{0, "KiControlSet", reinterpret_cast<void *>(&kv_ss_control_set_for_bytecode),
                  &KvVmStubFor<&kv_ss_control_set_for_bytecode, "KiControlSet">::call},
    KV_FUNCTION(0, KiControlGet),
    KV_FUNCTION(0, KiExecuteGet),
    KV_FUNCTION(0, KiExecute),
    KV_FUNCTION(0, KiProgress),
    KV_FUNCTION(0, KiProgressControlSet),
    KV_FUNCTION(0, KiProgressControlGet),
    KV_FUNCTION(0, KiProgressGetProcessString),
    KV_FUNCTION(0, KiMatrixSetZero),
    KV_FUNCTION(0, KiMatrixSetIdentity),
    KV_FUNCTION(0, KiMatrixAssign),
    KV_FUNCTION(0, KiMatrixMultiply),
    KV_FUNCTION(0, KiMatrixDeterminant),
    KV_FUNCTION(0, KiMatrixInverse),
    KV_FUNCTION(0, KiMatrixTranspose),
    KV_FUNCTION(0, KiMatrixCreateScale),
    KV_FUNCTION(0, KiMatrixCreateTranslation),
    KV_FUNCTION(0, KiMatrixCreateAxisRotation),
    KV_FUNCTION(0, KiMatrixCreateShear),
    KV_FUNCTION(0, KiMatrixCreateMirror),
    KV_FUNCTION(0, KiMatrixMultiplyDoubleHPoint),
    KV_FUNCTION(0, KiFreeListCreate),
    KV_FUNCTION(0, KiFreeListCreateDebug),
    KV_FUNCTION(0, KiFreeListCreateVariable),
    KV_FUNCTION(0, KiFreeListCreateVariableDebug),
    KV_FUNCTION(0, KiFreeListDestroy),
    KV_FUNCTION(0, KiFreeListAllocate),
    KV_FUNCTION(0, KiFreeListDeallocate),
    KV_FUNCTION(0, KiFreeListPurge),
    KV_FUNCTION(0, KiFreeListThreadSafetySet),
    KV_FUNCTION(0, KiFreeListThreadSafetyGet),
    KV_FUNCTION(0, KiFreeListAppend),
    KV_FUNCTION(0, KiFreeListGarbageCollect),
    KV_FUNCTION(0, KiFreeListChildCreate),
    KV_FUNCTION(0, KiFreeListChildCreateDebug),
    KV_FUNCTION(0, KiFreeListChildDestroy),
    KV_FUNCTION(0, KiMemoryDiagnostic),
    KV_FUNCTION(0, KiGenericReferenceCreate),
    KV_FUNCTION(0, KiGenericReferenceCopy),
    KV_FUNCTION(0, KiGenericReferenceDestroy),
    KV_FUNCTION(0, KiGenericReferenceAppend),
    KV_FUNCTION(0, KiGenericReferenceRemove),
    KV_FUNCTION(0, KiGenericReferenceDebug),
    KV_FUNCTION(0, KiGenericListCreate),
    KV_FUNCTION(0, KiGenericReferenceGeneratorCreate),
    KV_FUNCTION(0, KiGenericReferenceGeneratorDebugCreate),
    KV_FUNCTION(0, KiGenericReferenceGeneratorDestroy),
    KV_FUNCTION(0, KiGenericReferenceGeneratorAllocate),
    KV_FUNCTION(0, KiGenericReferenceGeneratorDeallocate),
    KV_FUNCTION(0, KiGenericReferenceGetFreeList),
    KV_FUNCTION(0, KiGenericGeneratorListCreate),
    KV_FUNCTION(0, KiGenericReferenceGeneratorCopy),
    KV_FUNCTION_REFUSED(0, KiFileOpen),
    KV_FUNCTION_REFUSED(0, KiFileClose),
    KV_FUNCTION(0, KiFileRead),
    KV_FUNCTION(0, KiFileWrite),
    KV_FUNCTION(0, KiFileSeek),
    KV_FUNCTION(0, KiFileTell),
    KV_FUNCTION_NO_RESULT(0, KiFileRewind),
    KV_FUNCTION(0, KiFileFlush),
    KV_FUNCTION_REFUSED(0, KiDirectoryCreate),
    KV_FUNCTION(0, KiFileSearch),
    KV_FUNCTION_REFUSED(0, KiFileOpenExtended),
    KV_FUNCTION_NO_RESULT(0, KiFileSetContext),
    KV_FUNCTION(0, KiFileGetContext),
    KV_FUNCTION(0, KiRandomInitialise),
    KV_FUNCTION(0, KiRandomPush),
    KV_FUNCTION(0, KiRandomPop),
    KV_FUNCTION(0, KiRandomInt32),
    KV_FUNCTION(0, KiRandomFloat),
    KV_FUNCTION(0, KiRandomDouble),
    KV_FUNCTION(0, KiSimpleRandomFloatInitialise),
    KV_FUNCTION(0, KiSimpleRandomFloatTerminate),
    KV_FUNCTION(0, KiSimpleRandomFloatReset),
    KV_FUNCTION(0, KiSimpleRandomFloat),
    KV_FUNCTION(0, KiRandomGeneratorCreate),
    KV_FUNCTION(0, KiRandomGeneratorInitialise),
    KV_FUNCTION(0, KiRandomGeneratorDestroy),
    KV_FUNCTION(0, KiRandomGeneratorCopy),
    KV_FUNCTION(0, KiRandomGeneratorFloat),
    KV_FUNCTION(0, KiRandomGeneratorDouble),
    KV_FUNCTION(0, KiIntPower),
    KV_FUNCTION(0, KiSqrtFast),
    KV_FUNCTION_REFUSED(0, KiDiagnosticBegin),  // the pair: see the head
    KV_FUNCTION(0, KiDiagnosticInt32),
    KV_FUNCTION(0, KiDiagnosticNat32),
    KV_FUNCTION(0, KiDiagnosticDouble),
    KV_FUNCTION(0, KiDiagnosticString),
    KV_FUNCTION(0, KiDiagnosticGenericPtr),
    KV_FUNCTION_REFUSED(0, KiDiagnosticEnd),
    KV_FUNCTION(0, KiDataCreate),
    KV_FUNCTION(0, KiDataDestroy),
    KV_FUNCTION(0, KiDataArrayCreate),
    KV_FUNCTION(0, KiDataArrayDestroy),
    KV_FUNCTION(0, KiDataArrayGetElement),
    KV_FUNCTION(0, KiDataArraySetElement),
    KV_FUNCTION(0, KiDataCompare),
    KV_FUNCTION(0, KiDataToString),
    KV_FUNCTION(0, KiTypeGetTransferType),
    KV_FUNCTION(0, KiTypeGetBaseType),
    KV_FUNCTION(0, KiTypeGetRangeBaseType),
    KV_FUNCTION(0, KiTypeGetTypeName),
    KV_FUNCTION(0, KiTypeGetTypeSize),
    KV_FUNCTION(0, KiTypeGetDefaultConstraintType),
    KV_FUNCTION(0, KiDataGetTypeName),
    KV_FUNCTION(0, KiDataIsEquivalent),
    KV_FUNCTION(0, KiDataCoerce),
    KV_FUNCTION(0, KiBinaryTreeCreate),
    KV_FUNCTION(0, KiBinaryTreeDestroy),
    KV_FUNCTION(0, KiBinaryTreeInsert),
    KV_FUNCTION(0, KiBinaryTreeRemove),
    KV_FUNCTION(0, KiBinaryTreeGetData),
    KV_FUNCTION(0, KiBinaryTreeGetFirstNode),
    KV_FUNCTION(0, KiBinaryTreeGetNextNode),
    KV_FUNCTION(0, KiBinaryTreeGetLastNode),
    KV_FUNCTION(0, KiHashTableCreate),
    KV_FUNCTION(0, KiHashTableDestroy),
    KV_FUNCTION(0, KiHashTableReset),
    KV_FUNCTION(0, KiHashTableExtractRecord),
    KV_FUNCTION(0, KiHashTableStoreRecord),
    KV_FUNCTION(0, KiHashTableGetFirst),
    KV_FUNCTION(0, KiHashTableGetNext),
    KV_FUNCTION(0, KiTimeSet),
    KV_FUNCTION(0, KiTimeGet),
    KV_FUNCTION(0, KiTimeConvertDate),
    KV_FUNCTION(0, KiTimeGetString),
    KV_FUNCTION(0, KiTimeDateCreate),
    KV_FUNCTION(0, KiTimeDateCopy),
    KV_FUNCTION_NO_RESULT(0, KiTimeDateDestroy),
    KV_FUNCTION(0, KiTimeDateSetDefault),
    KV_FUNCTION(0, KiTimeDateSetDate),
    KV_FUNCTION(0, KiTimeDateSetTime),
    KV_FUNCTION(0, KiTimeDateGetDate),
    KV_FUNCTION(0, KiTimeDateGetTime),
    KV_FUNCTION(0, KiMarshalForwards),
    KV_FUNCTION(0, KiMarshalReset),
    KV_FUNCTION_NO_RESULT(0, KiRemoteProcedureCallLock),
    KV_FUNCTION_NO_RESULT(0, KiRemoteProcedureCallUnlock),
    KV_FUNCTION(0, KiJournalLock),
    KV_FUNCTION(0, KiJournalLockNewStyle),
    KV_FUNCTION_NO_RESULT(0, KiJournalUnlock),
    KV_FUNCTION_NO_RESULT(0, KiJournalEnd),
    KV_FUNCTION_NO_RESULT(0, KiJournalBeforeFunction),
    KV_FUNCTION(0, KiJournalVariableDeclaration),
    KV_FUNCTION(0, KiJournalAddress),
    KV_FUNCTION(0, KiJournalBitfield),
    KV_FUNCTION(0, KiJournalBitfieldPtr),
    KV_FUNCTION(0, KiJournalBitfieldArray),
    KV_FUNCTION(0, KiJournalBoolean),
    KV_FUNCTION(0, KiJournalBooleanPtr),
    KV_FUNCTION(0, KiJournalBounds),
    KV_FUNCTION(0, KiJournalColour),
    KV_FUNCTION(0, KiJournalDataPtr),
    KV_FUNCTION(0, KiJournalDataPtrForOutput),
    KV_FUNCTION(0, KiJournalDouble),
    KV_FUNCTION(0, KiJournalDoublePtr),
    KV_FUNCTION(0, KiJournalDoubleArray),
    KV_FUNCTION(0, KiJournalDoubleArrayPtr),
    KV_FUNCTION(0, KiJournalDoubleHPoint),
    KV_FUNCTION(0, KiJournalDoublePoint),
    KV_FUNCTION(0, KiJournalDoubleVector),
    KV_FUNCTION(0, KiJournalEnum),
    KV_FUNCTION(0, KiJournalEnumPtr),
    KV_FUNCTION(0, KiJournalFloat),
    KV_FUNCTION(0, KiJournalFloatPtr),
    KV_FUNCTION(0, KiJournalFloatArray),
    KV_FUNCTION(0, KiJournalFuncPtr),
    KV_FUNCTION(0, KiJournalGenericPtr),
    KV_FUNCTION(0, KiJournalAddressOfGenericPtr),
    KV_FUNCTION(0, KiJournalGenericPtrArray),
    KV_FUNCTION(0, KiJournalHPoint),
    KV_FUNCTION(0, KiJournalInt16),
    KV_FUNCTION(0, KiJournalInt16Ptr),
    KV_FUNCTION(0, KiJournalInt16Array),
    KV_FUNCTION(0, KiJournalInt32),
    KV_FUNCTION(0, KiJournalIntAddr),
    KV_FUNCTION(0, KiJournalInt32Ptr),
    KV_FUNCTION(0, KiJournalInt32Array),
    KV_FUNCTION(0, KiJournalMatrix),
    KV_FUNCTION(0, KiJournalMatrixPtr),
    KV_FUNCTION(0, KiJournalNat8),
    KV_FUNCTION(0, KiJournalNat8Ptr),
    KV_FUNCTION(0, KiJournalNat8Array),
    KV_FUNCTION(0, KiJournalNat16),
    KV_FUNCTION(0, KiJournalNat16Ptr),
    KV_FUNCTION(0, KiJournalNat16Array),
    KV_FUNCTION(0, KiJournalNat32),
    KV_FUNCTION(0, KiJournalNat32Ptr),
    KV_FUNCTION(0, KiJournalNat32Array),
    KV_FUNCTION(0, KiJournalPoint),
    KV_FUNCTION(0, KiJournalShader),
    KV_FUNCTION(0, KiJournalStatus),
    KV_FUNCTION(0, KiJournalString),
    KV_FUNCTION(0, KiJournalStringPtr),
    KV_FUNCTION(0, KiJournalText),
    KV_FUNCTION(0, KiJournalVector),
    KvFunctionRow{0, "KiJournalFunction", reinterpret_cast<void *>(&KiJournalFunction),
                  &KvVmStubFor<&KvJournalFunction, "KiJournalFunction">::call_without_result},
    KV_FUNCTION(0, KiJournalPropertyData),
    KV_FUNCTION(0, KiJournalPropValues),
    KV_FUNCTION(0, KiJournalPropValuesArray),
    KV_FUNCTION(0, KiClock),
    KV_FUNCTION_REFUSED(0, KiThreadBegin),
    KV_FUNCTION_REFUSED(0, KiThreadEnd),
    KV_FUNCTION_REFUSED(0, KiThreadCreate),
    KV_FUNCTION_REFUSED(0, KiThreadExit),
    KV_FUNCTION(0, KiThreadJoin),
    KV_FUNCTION(0, KiThreadSelf),
    KV_FUNCTION(0, KiThreadMain),
    KV_FUNCTION(0, KiThreadProcessors),
    KV_FUNCTION(0, KiThreadLockCreate),
    KV_FUNCTION(0, KiThreadLockDestroy),
    KV_FUNCTION(0, KiThreadLockNameSet),
    KV_FUNCTION(0, KiThreadLockRecursiveCreate),
    KV_FUNCTION(0, KiThreadLockRecursiveDestroy),
    KV_FUNCTION(0, KiThreadLockRecursive),
    KV_FUNCTION(0, KiThreadUnlockRecursive),
    KV_FUNCTION(0, KiThreadLockReadWriteCreate),
    KV_FUNCTION(0, KiThreadLockReadWriteDestroy),
    KV_FUNCTION_NO_RESULT(0, KiThreadLockReadWrite),
    KV_FUNCTION_NO_RESULT(0, KiThreadUnlockReadWrite),
    KV_FUNCTION(0, KiThreadDebugLock),
    KV_FUNCTION(0, KiThreadDebugUnlock),
    KV_FUNCTION(0, KiThreadSignalCreate),
    KV_FUNCTION(0, KiThreadSignalDestroy),
    KV_FUNCTION(0, KiThreadDebugWait),
    KV_FUNCTION(0, KiThreadDebugTimedWait),
    KV_FUNCTION(0, KiThreadSignal),
    KV_FUNCTION(0, KiThreadSignalBroadcast),
    KV_FUNCTION(0, KiThreadSemaphoreCreate),
    KV_FUNCTION(0, KiThreadSemaphoreDestroy),
    KV_FUNCTION(0, KiThreadSemaphoreClaim),
    KV_FUNCTION(0, KiThreadSemaphoreRelease),
    KV_FUNCTION(0, KiThreadSpecificDataCreate),
    KV_FUNCTION(0, KiThreadSpecificDataDestroy),
    KV_FUNCTION_NO_RESULT(0, KiThreadDebugTSDSet),
    KV_FUNCTION(0, KiThreadDebugTSDGet),
    KV_FUNCTION(0, KiContext),
    KV_FUNCTION_REFUSED(0, KiContextRegister),
    KV_FUNCTION_REFUSED(0, KiContextUnregister),
    KV_FUNCTION_REFUSED(0, KiContextCopy),
    KV_FUNCTION_REFUSED(0, KiContextDestroy),
    KV_FUNCTION(0, KiCollectionGetElement),
    KV_FUNCTION(0, KiCollectionSearchBy),
    KV_FUNCTION(0, KiCollectionRemoveElement),
    KV_FUNCTION(0, KiCollectionDestroy),
    KV_FUNCTION(0, KiCollectionGetCount),
    KV_FUNCTION(0, KiCollectionAddToIndex),
    KV_FUNCTION(0, KiCollectionRemoveFromIndex),
    KV_FUNCTION(0, KiCollectionGetPosition),
    KV_FUNCTION(0, KiCollectionAddElement),
    KV_FUNCTION(0, KiCollectionCreate),
    KV_FUNCTION(0, KiCollectionCreateIndex),
    KV_FUNCTION(0, KiCollectionAddList),
    KV_FUNCTION(0, KiCollectionDump),
    KV_FUNCTION(0, KiHistoryCreate),
    KV_FUNCTION(0, KiHistoryDestroy),
    KV_FUNCTION(0, KiHistoryAddElement),
    KV_FUNCTION(0, KiHistoryAddList),
    KV_FUNCTION(0, KiHistoryGetEarliestElement),
    KV_FUNCTION(0, KiHistoryGetLatestElement),
    KV_FUNCTION(0, KiHistoryGetElementAtVersion),
    KV_FUNCTION(0, KiParameterHistoryCreate),
    KV_FUNCTION(0, KiParameterHistoryDestroy),
    KV_FUNCTION(0, KiParameterHistoryAddVersion),
    KV_FUNCTION(0, KiParameterHistoryGetDefAtVersion),
    KV_FUNCTION(0, KiParameterHistorySetEarliestVersion),
    KV_FUNCTION(0, KiParameterHistorySetLatestVersion),
    KV_FUNCTION(0, KiParameterHistoryGetEarliestVersion),
    KV_FUNCTION(0, KiParameterHistoryGetLatestVersion),
    KV_FUNCTION(0, KiParameterHistoryGetEarliestDef),
    KV_FUNCTION(0, KiParameterHistoryGetLatestDef),
    KV_FUNCTION(0, KiParameterHistoryChangeInVersion),
    KV_FUNCTION(0, KiParameterOverride),
    KV_FUNCTION(0, KiParameterDestroy),
    KV_FUNCTION(0, KiParameterEnquire),
    KV_FUNCTION(0, KiParameterSetArg),
    KV_FUNCTION(0, KiParameterGetArg),
    KV_FUNCTION(0, KiParameterCreate),
    KV_FUNCTION(0, KiParameterClone),
    KV_FUNCTION(0, KiParamConstraintCreate),
    KV_FUNCTION_NO_RESULT(0, KiParamConstraintDestroy),
    KV_FUNCTION(0, KiParamConstraintEnquire),
    KV_FUNCTION(0, KiParamConstraintCheckValue),
    KV_FUNCTION(0, KiParamConstraintModify),
    KV_FUNCTION(0, KiParamConstraintTypeCreate),
    KV_FUNCTION(0, KiParamConstraintTypeClone),
    KV_FUNCTION(0, KiParamConstraintTypeCommit),
    KV_FUNCTION_REFUSED(0, KiParamConstraintTypeSetFunc),  // a slot of the type made: bytecode has no function for it
    KV_FUNCTION(0, KiByteOrderEnquire),
    KV_FUNCTION(0, KiByteOrderConvert),
    KV_FUNCTION(0, KiSystemDumpModuleInfo),
    KV_FUNCTION(0, KiSystemGetStarting),
    KV_FUNCTION(0, KiSystemSetStarting),
    KV_FUNCTION(0, KiMemoryPoolCreate),
    KV_FUNCTION(0, KiMemoryPoolDestroy),
    KV_FUNCTION(0, KiMemoryPoolAllocate),
    KV_FUNCTION(0, KiMemoryPoolFreeAll),
    KV_FUNCTION(0, KiMemoryPoolMemoryAllocated),
    KV_FUNCTION(0, KiMemoryPoolReserve),
    KV_FUNCTION(0, KiMemoryPoolReallocate),
    KV_FUNCTION(0, KiMemoryPoolPurge),
};

}  // namespace

// The span points at the constant table itself, which lasts as long as the program, so a caller
// may keep it. Registration below uses the same table, so the two agree on the rows and their
// order.
std::span<const KvFunctionRow> kv_ss_vm_stub_rows() noexcept { return kSystemBindings; }

// Called from the system update, possibly more than once. The guard word is kept elsewhere and
// handed on by reference, so the registration can mark it and later calls can see that mark.
KtStatus kv_ss_register_vm_stubs() noexcept {
  KtNat32 *guard = kv_ss_vm_stubs_guard();
  // No guard word is not treated as an error: nothing is registered and the update goes on as if
  // all were well. A caller therefore cannot take the OK status alone as proof that the rows are
  // bound.
  if (!guard) return KI_STATUS_OK;
  // The status of the registration goes back unchanged. A new function needs just its row in the
  // table above, placed with care because the rows are registered in table order.
  return kv_functions_register_once(*guard, std::span<const KvFunctionRow>(kSystemBindings));
}
