// The fake ray-trace core: scripted visibility answers and the last hit
// (see fake_ray_core.h).
#include "support/fakes/fake_ray_core.h"

#include <cstring>
#include <type_traits>

#include "ki/ids.h"
#include "ki/ray_core_ids.h"
#include "ki/status.h"
#include "support/fake_module_entry.h"
#include "system/kit/function_table.h"

namespace fake_ray_core {

// A test fills the script, then Visibility picks an answer, logs the query and stores the answer
// in g_last, from which Intersect reports. Intersect therefore describes the latest Visibility
// call, whoever made it.
std::vector<Hit> g_script;
std::vector<Query> g_queries;

namespace {

Hit g_last;

// The signatures the shading module calls them by.
static_assert(std::is_same_v<decltype(&Visibility), decltype(&KiRayTraceVisibility)>);
static_assert(std::is_same_v<decltype(&Intersect), decltype(&KiRayTraceIntersect)>);

// The casts to void * drop the function types, so the assertions above are what stops a signature
// mismatch from compiling.
const KvFunctionRow kRays[] = {
    {KI_CALL_BACK_RAY_CORE_VISIBILITY, "KiRayTraceVisibility", reinterpret_cast<void *>(&Visibility), nullptr},
    {KI_CALL_BACK_RAY_CORE_INTERSECT, "KiRayTraceIntersect", reinterpret_cast<void *>(&Intersect), nullptr},
};
constexpr KvCallBackTable kCallBacks{.functions = kRays};

KtStatus NothingToDo() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kRayCore{.id = KI_MODULE_RAY_CORE,
                                  .name = "kiraycor",
                                  .initialise = &NothingToDo,
                                  .call_back = kv_call_back_from<kCallBacks>};

}  // namespace

// Clearing the queries also rewinds the script, because the number of queries logged is the index
// of the next answer.
void Reset() {
  g_script.clear();
  g_queries.clear();
  g_last = Hit{};
}

// The range and the skipped polygon are only recorded; they do not filter the scripted answer.
KtPoly Visibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest, KtDouble farthest,
                  KtPoly skip) noexcept {
  Query q{};
  std::memcpy(q.origin, origin, sizeof q.origin);
  std::memcpy(q.direction, direction, sizeof q.direction);
  q.nearest = nearest, q.farthest = farthest, q.skip = skip;
  const std::size_t n = g_queries.size();
  g_queries.push_back(q);
  // n was taken before the push, so the first query reads entry 0. With two answers, queries 0, 1,
  // 2 and 3 get entries 0, 1, 1 and 1. The empty test comes first because size() - 1 would wrap
  // round at zero.
  g_last = g_script.empty() ? Hit{} : g_script[n < g_script.size() ? n : g_script.size() - 1];
  return g_last.polygon;
}

// Each output may be null and is then skipped. The status is OK even with no hit: after Reset it
// gives null handles and a zero point, so the polygon tells the cases apart.
KtStatus Intersect(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) noexcept {
  if (primitive) *primitive = g_last.primitive;
  if (polygon) *polygon = g_last.polygon;
  if (point) std::memcpy(point, g_last.point, sizeof g_last.point);
  return KI_STATUS_OK;
}

KtStatus EntryRayCore(KtNat32 query, KtData *answer) noexcept {
  return velum_test::FakeModuleEntry<kRayCore>(query, answer);
}

}  // namespace fake_ray_core
