// The fake ray-trace core: scripted visibility answers and the last hit
// (see fake_ray_core.h).
#include "support/fakes/fake_ray_core.h"

#include <cstring>

#include "ki/status.h"

namespace fake_ray_core {

std::vector<Hit> g_script;
std::vector<Query> g_queries;

namespace {
Hit g_last;
}

void Reset() {
  g_script.clear();
  g_queries.clear();
  g_last = Hit{};
}

}  // namespace fake_ray_core

using namespace fake_ray_core;

KI_API KtPoly KiRayTraceVisibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                   KtDouble farthest, KtPoly skip) noexcept {
  Query q{};
  std::memcpy(q.origin, origin, sizeof q.origin);
  std::memcpy(q.direction, direction, sizeof q.direction);
  q.nearest = nearest, q.farthest = farthest, q.skip = skip;
  const std::size_t n = g_queries.size();
  g_queries.push_back(q);
  g_last = g_script.empty() ? Hit{} : g_script[n < g_script.size() ? n : g_script.size() - 1];
  return g_last.polygon;
}

KI_API KtStatus KiRayTraceIntersect(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) noexcept {
  if (primitive) *primitive = g_last.primitive;
  if (polygon) *polygon = g_last.polygon;
  if (point) std::memcpy(point, g_last.point, sizeof g_last.point);
  return KI_STATUS_OK;
}
