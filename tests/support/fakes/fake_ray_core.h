// A fake ray-trace core, a module of its own (136) behind the core's
// visibility and last-hit call-backs, for tests of the shaders that trace
// rays: each visibility query takes the next answer of a script (past its
// end the last answer repeats; an empty script hits nothing), records what
// it was asked, and makes its answer the last hit the intersect reports.
//
// Limits: one script for the process, not per thread; tests that use it
// run it from one thread.
#ifndef VELUM_TEST_FAKE_RAY_CORE_H
#define VELUM_TEST_FAKE_RAY_CORE_H

#include <vector>

#include "ki/ray_core.h"

namespace fake_ray_core {

// One answer: the polygon hit (null: the ray escapes), its primitive and
// the world-space hit point.
struct Hit {
  KtPoly polygon = nullptr;
  KtPrim primitive = nullptr;
  KtFloat point[3] = {0, 0, 0};
};

// One visibility query as it was asked.
struct Query {
  KtFloat origin[3], direction[3];
  KtDouble nearest, farthest;
  KtPoly skip;
};

extern std::vector<Hit> g_script;
extern std::vector<Query> g_queries;

// An empty script, no queries, no last hit.
void Reset();

// The core's visibility query and last hit, as its call-backs answer them
// (a test traces the caller's ray with Visibility).
KtPoly Visibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest, KtDouble farthest,
                  KtPoly skip) noexcept;
KtStatus Intersect(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) noexcept;

// The module's entry: install it in place of the real core.
KtStatus EntryRayCore(KtNat32 query, KtData *answer) noexcept;

}  // namespace fake_ray_core

#endif
