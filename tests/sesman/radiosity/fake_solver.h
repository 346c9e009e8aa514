// A stand-in radiosity solver (module 6) for the session manager's
// radiosity tests: its refinements as cells per criterion, installed as the
// solver's refinement call-backs. The tests add controls and executes of
// their own to the record; the radiosity interfaces' code for the
// shader table.
#ifndef VELUM_TESTS_SESMAN_RADIOSITY_FAKE_SOLVER_H
#define VELUM_TESTS_SESMAN_RADIOSITY_FAKE_SOLVER_H

#include <algorithm>
#include <vector>

#include "support/fakes/fake_modules.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/radiosity_ids.h"
#include "ki/shaderdb_ids.h"
#include "sesman/radiosity/types/refinement_criteria.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace fake_solver {

using Solver = fake_modules::FakeModule<KI_MODULE_RADIOSITY>;

// The solver's refinements: a cell per criterion (type 0 unset). The
// call-backs have the module's own types: the session manager calls them
// through pointers of those types.
struct Refinement {
  KtData cells[KV_SN_RADIOSITY_CRITERIA] = {};
};
inline std::vector<Refinement *> g_refinements;  // live ones
inline int g_destroyed = 0;
inline Refinement *Of(KtRadiosityRefinement *r) { return reinterpret_cast<Refinement *>(r); }
inline KtRadiosityRefinement *Handle(Refinement *r) { return reinterpret_cast<KtRadiosityRefinement *>(r); }
inline KtRadiosityRefinement *RefinementCreate() noexcept {
  g_refinements.push_back(new Refinement);
  return Handle(g_refinements.back());
}
inline KtRadiosityRefinement *RefinementCopy(KtRadiosityRefinement *r) noexcept {
  g_refinements.push_back(new Refinement(*Of(r)));
  return Handle(g_refinements.back());
}
inline KtStatus RefinementDestroy(KtRadiosityRefinement *r) noexcept {
  auto at = std::find(g_refinements.begin(), g_refinements.end(), Of(r));
  if (at == g_refinements.end()) return 0x20000012u;
  g_refinements.erase(at);
  delete Of(r);
  ++g_destroyed;
  return 0;
}
inline KtStatus RefinementSet(KtRadiosityRefinement *r, KtNat32 n, KtData *cell) noexcept {
  if (n >= KV_SN_RADIOSITY_CRITERIA) return 0x20000012u;
  Of(r)->cells[n] = *cell;
  return 0;
}
inline KtStatus RefinementGet(KtRadiosityRefinement *r, KtNat32 n, KtData *cell) noexcept {
  *cell = Of(r)->cells[n];
  return 0;
}
inline KtNat32 RefinementState(KtRadiosityRefinement *r, KtNat32 n) noexcept { return Of(r)->cells[n].type ? 1 : 0; }

// The refinement call-backs into the solver's record; counts start again.
inline void InstallRefinements(fake_modules::FakeModuleRecord &r) {
  r.call_backs[KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE] = reinterpret_cast<void *>(&RefinementCreate);
  r.call_backs[KI_CALL_BACK_RADIOSITY_REFINEMENT_COPY] = reinterpret_cast<void *>(&RefinementCopy);
  r.call_backs[KI_CALL_BACK_RADIOSITY_REFINEMENT_DESTROY] = reinterpret_cast<void *>(&RefinementDestroy);
  r.call_backs[KI_CALL_BACK_RADIOSITY_REFINEMENT_SET] = reinterpret_cast<void *>(&RefinementSet);
  r.call_backs[KI_CALL_BACK_RADIOSITY_REFINEMENT_GET] = reinterpret_cast<void *>(&RefinementGet);
  r.call_backs[KI_CALL_BACK_RADIOSITY_REFINEMENT_STATE] = reinterpret_cast<void *>(&RefinementState);
  g_destroyed = 0;
}

// The code of the two radiosity interfaces with the arguments the entity
// types use. Registered after the engine starts and before the session
// manager reads its shader table, by every fixture here, so the table
// finds them whichever fixture runs first. Known since the oldest engine
// so that older streams hold them too. The fuzz targets' stand-in solver
// registers them too, so this stays free of the test framework: 0 when
// both are registered.
inline KtStatus RegisterInterfaces() {
  constexpr KtVersion kOldest = 0x5060300u, kVersion = 0x8030300u;
  KtData box{};
  box.type = KI_TYPE_BOUNDS;
  return velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "radiosity refinement", {kOldest, kVersion},
                                       {{"mode", kv_cell_enum(0)},
                                        {"quality", kv_cell_nat32(0)},
                                        {"accuracy", kv_cell_nat32(0)},
                                        {"set criteria", kv_cell_word(KI_TYPE_BITFIELD, 0)},
                                        {"mesh accuracy", kv_cell_float(0)},
                                        {"maximum area", kv_cell_float(0)}}) |
         velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "radiosity control", {kOldest, kVersion},
                                       {{"enabled", kv_cell_boolean(KI_TRUE)}, {"bounds", box}});
}

}  // namespace fake_solver

#endif
