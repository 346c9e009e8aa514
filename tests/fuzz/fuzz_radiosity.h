// A stand-in radiosity solver for the targets whose inputs hold radiosity
// references and controls: the radiosity tests' fake module with its
// refinements, the refinement as an object of older streams (the set
// criteria as index, type and word), and the two radiosity interfaces the
// entity types are made of, registered before the session manager reads
// its shader table. The seed maker writes its seeds through the same one.
#ifndef VELUM_FUZZ_RADIOSITY_H
#define VELUM_FUZZ_RADIOSITY_H

#include "fuzz_engine.h"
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
  auto *r = static_cast<fake_solver::Refinement *>(fake_solver::RefinementCreate());
  for (KtNat32 k = 0; k < set && !KI_FAILED(status); ++k) {
    KtNat32 n = 0, type = 0, word = 0;
    for (KtNat32 *w : {&n, &type, &word})
      if (!KI_FAILED(status)) status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, w, stream);
    if (KI_FAILED(status)) break;
    if (n >= KV_SN_RADIOSITY_CRITERIA) status = KI_STATUS_BAD_ARGUMENT;
    else r->cells[n].type = type, r->cells[n].value.n32 = word;
  }
  if (KI_FAILED(status)) {
    fake_solver::RefinementDestroy(r);
    return status;
  }
  *static_cast<void **>(destination) = r;
  return status;
}

// An interface made from a stored refinement keeps its defaults.
inline KtStatus RefinementToInterface(void *, void *) { return 0; }

inline void InstallSolver() {
  using fake_solver::Solver;
  Solver::Reset();
  fake_solver::InstallRefinements(Solver::Record());
  Solver::Record().controls[KI_CONTROL_RADIOSITY_GLOBAL_REFINEMENT] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  Solver::Record().call_backs[KI_CALL_BACK_RADIOSITY_TO_INTERFACE] = reinterpret_cast<void *>(&RefinementToInterface);
  if (KiInstallModule(Solver::Entry) != 0) std::abort();
}

inline void SolverBeforeSessions() {
  constexpr KtNat32 object = KI_OBJECT_RADIOSITY_REFINEMENT & KI_DATA_OBJECT_ID_MASK;
  if (!KiDataObjectGet(object) && (KiDataObjectCreateAtom(object, 0, EncodeRefinement, DecodeRefinement) != 0 ||
                                   KiObjectSetFlags(object, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES) != 0))
    std::abort();
  if (fake_solver::RegisterInterfaces() != 0) std::abort();
}

inline constexpr StandIn kSolver{InstallSolver, SolverBeforeSessions};

}  // namespace velum_fuzz

#endif
