// A stand-in radiosity solver for the targets whose inputs hold radiosity
// references and controls: the radiosity tests' fake module with its
// refinements, the refinement as an object of older streams (the set
// criteria as index, type and word), and the two radiosity interfaces the
// entity types are made of, registered before the session manager reads
// its shader table. The solver keeps a solution number: saved and restored
// through the mesh-file call-backs, and written as its own solution
// element. Until the session element carries a session's radiosity data,
// a stand-in session element (a "RadiositySession" holding the
// "RadiosityState") does, over one data record of the bring-up. The seed
// maker writes its seeds through the same one.
#ifndef VELUM_FUZZ_RADIOSITY_H
#define VELUM_FUZZ_RADIOSITY_H

#include "fuzz_engine.h"
#include "ki/kva_module.h"
#include "ki/mesh.h"
#include "ki/mesh_ids.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "ki/data_object.h"
#include "sesman/radiosity/fake_solver.h"

namespace velum_fuzz {

inline KtStatus EncodeRefinement(KtNat32, KtNat32, void *object, _KtStream *stream) {
  auto *r = static_cast<fake_solver::Refinement *>(object);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  std::vector<KtNat32> words;
  for (KtNat32 n = 0; n < KV_SN_RADIOSITY_CRITERIA; ++n)
    if (r->cells[n].type) words.insert(words.end(), {n, r->cells[n].type, r->cells[n].value.n32});
  KtNat32 set = KtNat32(words.size() / 3);
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &set, stream);
  for (KtNat32 &w : words) status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &w, stream);
  return status;
}

// A stored criterion outside the table, or more of them than it has,
// fails the object; what was made goes again.
inline KtStatus DecodeRefinement(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) {
  *static_cast<void **>(destination) = nullptr;
  KtNat32 set = 0;
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &set, stream);
  if (KI_FAILED(status)) return status;
  if (set > KV_SN_RADIOSITY_CRITERIA) return KI_STATUS_BAD_ARGUMENT;
  auto *r = fake_solver::Of(fake_solver::RefinementCreate());
  for (KtNat32 k = 0; k < set && !KI_FAILED(status); ++k) {
    KtNat32 n = 0, type = 0, word = 0;
    for (KtNat32 *w : {&n, &type, &word})
      if (!KI_FAILED(status)) status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, w, stream);
    if (KI_FAILED(status)) break;
    if (n >= KV_SN_RADIOSITY_CRITERIA) status = KI_STATUS_BAD_ARGUMENT;
    else r->cells[n].type = type, r->cells[n].value.n32 = word;
  }
  if (KI_FAILED(status)) {
    fake_solver::RefinementDestroy(fake_solver::Handle(r));
    return status;
  }
  *static_cast<void **>(destination) = r;
  return status;
}

// The stream gives a refinement it made back through its type (a read
// that fails after the body, such as on its checksum), as a reader frees
// one it was handed: the solver's own destroy, since the decoder made it.
inline void ReleaseRefinement(void *r) { fake_solver::RefinementDestroy(static_cast<KtRadiosityRefinement *>(r)); }

// An interface made from a stored refinement keeps its defaults.
inline KtStatus RefinementToInterface(KtRadiosityRefinement *, KtShader) noexcept { return 0; }

// The solver's solution: its number, 0 for none.
inline KtNat32 &Solution() {
  static KtNat32 number = 0;
  return number;
}

inline KtPrimRef SolutionList() {
  static _pref ring{};  // stands for the solution's primitives
  ring.next = &ring;
  return Solution() ? &ring : nullptr;
}
inline KtBoolean HasSolution() { return Solution() != 0; }
inline KtStatus SaveSolution() {
  auto write = reinterpret_cast<KtMeshWriteFunc>(KiCallBackGet(KI_CALL_BACK_MESH_WRITER));
  return write ? write(sizeof Solution(), &Solution()) : KtStatus(KI_STATUS_FAIL);
}
inline KtStatus RestoreSolution() {
  auto read = reinterpret_cast<KtMeshReadFunc>(KiCallBackGet(KI_CALL_BACK_MESH_READER));
  KtNat32 count = sizeof Solution();
  return read ? read(&count, &Solution()) : KtStatus(KI_STATUS_FAIL);
}

inline void InstallSolver() {
  using fake_solver::Solver;
  Solver::Reset();
  Solution() = 0;
  fake_modules::FakeModuleRecord &r = Solver::Record();
  fake_solver::InstallRefinements(r);
  r.controls[KI_CONTROL_RADIOS_GLOBAL_REFINEMENT] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  r.call_backs[KI_CALL_BACK_RADIOSITY_TO_INTERFACE] = reinterpret_cast<void *>(&RefinementToInterface);
  r.call_backs[KI_CALL_BACK_RADIOSITY_GET_SOLUTION] = reinterpret_cast<void *>(&SolutionList);
  r.call_backs[KI_CALL_BACK_RADIOSITY_HAS_SOLUTION] = reinterpret_cast<void *>(&HasSolution);
  r.call_backs[KI_CALL_BACK_RADIOSITY_SAVE] = reinterpret_cast<void *>(&SaveSolution);
  r.call_backs[KI_CALL_BACK_RADIOSITY_RESTORE] = reinterpret_cast<void *>(&RestoreSolution);
  r.executes[KI_EXECUTE_RADIOSITY_RESET] = [] {
    Solution() = 0;
    return KtStatus(0);
  };
  if (KiInstallModule(Solver::Entry) != 0) std::abort();
}

// ---- the solution element and the stand-in session element ----

inline constexpr KtNat32 kRadiositySession = (kModule << 16) | 2;
inline constexpr KtNat32 kSolutionNumber = 1;

inline KtStatus SolutionWrite(KcWriter *writer, void *, KcTagAttributes *attributes) {
  const KtData number = kv_cell_nat32(Solution());
  KtStatus status = KvKVAAttributeAdd(attributes, kSolutionNumber, &number, 0);
  return status | KvKVAWriteStartElement(writer, KI_INTERPRETER_RADIOSITY_SOLUTION & KI_DATA_OBJECT_ID_MASK, attributes);
}
inline KtStatus SolutionRead(KcTagStackElement *element, KtStatus status) {
  const KtData *number = KvKVAReadStackGetAttribute(element, kSolutionNumber, 1);
  if (!KI_FAILED(status) && number) Solution() = number->value.n32;
  return status;
}

// The data record every stand-in session element holds.
inline KtRadiosityData &SessionRadiosity() {
  static KtRadiosityData data{};
  return data;
}
inline KtRadiosityData *SessionLookup(void *record) noexcept { return static_cast<KtRadiosityData *>(record); }

inline KtStatus SessionWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const KtStatus status = KvKVAWriteStartElement(writer, kRadiositySession, attributes);
  return KI_FAILED(status) ? status : KvKVAInterpreterWrite(KI_TAG_SESMAN_RADIOSITY_STATE, writer, 0, 0, object);
}
// The record is the bring-up's: the element hands nothing on.
inline KtStatus SessionPush(KcTagStackElement *element) {
  return KvKVAReadStackSetData(element, &SessionRadiosity());
}
inline KtStatus SessionPop(KcTagStackElement *, KtStatus status) { return status; }

inline void SolverAfterSessions() {
  constexpr KtNat32 solution = KI_INTERPRETER_RADIOSITY_SOLUTION & KI_DATA_OBJECT_ID_MASK;
  if (!KvKVAInterpreterGet(KI_INTERPRETER_RADIOSITY_SOLUTION)) {
    KcTagIntUser *e = KvKVAInterpreterDeclare(KI_INTERPRETER_RADIOSITY_SOLUTION, "RadiositySolution", 0x1000000u,
                                              nullptr, SolutionRead, SolutionWrite, nullptr, nullptr, nullptr, nullptr);
    if (!e || KvKVAInterpreterDeclareAttribute(e, kSolutionNumber, "number", KI_TYPE_NAT32) != 0) std::abort();
  }
  if (!KvKVAInterpreterGet(kRadiositySession) &&
      !KvKVAInterpreterDeclare(kRadiositySession, "RadiositySession", 0x1000000u, SessionPush, SessionPop,
                               SessionWrite, nullptr, nullptr, nullptr, nullptr))
    std::abort();
  KvKVAInterpreterAssignChild(kRadiositySession, KI_TAG_SESMAN_RADIOSITY_STATE);
  KvKVAInterpreterAssignChild(KI_TAG_SESMAN_RADIOSITY_STATE, solution);
  if (kv_sn_radiosity_data_initialise(&SessionRadiosity()) != 0 || kv_sn_radio_set_session_lookup(SessionLookup) != 0)
    std::abort();
}

inline void SolverBeforeSessions() {
  constexpr KtNat32 object = KI_OBJECT_RADIOSITY_REFINEMENT & KI_DATA_OBJECT_ID_MASK;
  if (!KiDataObjectGet(object) && (KiDataObjectCreateAtom(object, 0, EncodeRefinement, DecodeRefinement) != 0 ||
                                   KiObjectSetFlags(object, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES) != 0 ||
                                   KiDataObjectSetDeallocator(object, ReleaseRefinement) != 0))
    std::abort();
  if (fake_solver::RegisterInterfaces() != 0) std::abort();
}

inline void SolverBeforeDown() { kv_sn_radiosity_data_terminate(&SessionRadiosity()); }

inline constexpr StandIn kSolver{InstallSolver, SolverBeforeSessions, SolverAfterSessions, SolverBeforeDown,
                                 KI_MODULE_RADIOSITY};

}  // namespace velum_fuzz

#endif
