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
#include "ki/radiosity_ids.h"
#include "ki/shaderdb_ids.h"
#include "sesman/radiosity/types/refinement_criteria.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace fake_solver {

using Solver = fake_modules::FakeModule<KI_MODULE_RADIOSITY>;

// The solver's refinements: a cell per criterion (type 0 unset).
struct Refinement {
  KtData cells[KV_SN_RADIOSITY_CRITERIA] = {};
};
inline std::vector<Refinement *> g_refinements;  // live ones
inline int g_destroyed = 0;
inline void *RefinementCreate() {
  g_refinements.push_back(new Refinement);
  return g_refinements.back();
}
inline void *RefinementCopy(void *r) {
  g_refinements.push_back(new Refinement(*static_cast<Refinement *>(r)));
  return g_refinements.back();
}
inline KtStatus RefinementDestroy(void *r) {
  auto at = std::find(g_refinements.begin(), g_refinements.end(), r);
  if (at == g_refinements.end()) return 0x20000012u;
  g_refinements.erase(at);
  delete static_cast<Refinement *>(r);
  ++g_destroyed;
  return 0;
}
inline KtStatus RefinementSet(void *r, KtNat32 n, KtData *cell) {
  if (n >= KV_SN_RADIOSITY_CRITERIA) return 0x20000012u;
  static_cast<Refinement *>(r)->cells[n] = *cell;
  return 0;
}
inline KtStatus RefinementGet(void *r, KtNat32 n, KtData *cell) {
  *cell = static_cast<Refinement *>(r)->cells[n];
  return 0;
}
inline KtNat32 RefinementState(void *r, KtNat32 n) { return static_cast<Refinement *>(r)->cells[n].type ? 1 : 0; }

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
