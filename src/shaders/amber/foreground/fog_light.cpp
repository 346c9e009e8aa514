/*
** "fog light" foreground: the scene's "point" and "spot" lights seen as
** glows in a thin uniform fog. Along the ray to a point each light adds
** its colour times the fog density times the integral of the inverse
** square distance to it, in closed form (two arc tangents); a spot only
** over the part of the ray inside its (double) cone. Only lights whose
** "scattering" is on take part. No extinction, no shadows.
**
** The lights are gathered once per render by the first prerender into
** two lists of the instance (under its lock, a real mutex); the shading
** entry reads them without locking. Every thread's prerender is counted
** and only the last postrender frees the lists, so no thread frees them
** while another still shades. The count belongs to the render whose image
** serial it was taken in: a render that ended without its postrenders
** leaves no stale lights to the next, whose first prerender starts the
** count again and gathers afresh.
**
** Registration: main thread, start-up. Load, unload outside rendering;
** prerender and postrender on every shading thread; shading on any.
*/
#include <cmath>
#include <cstring>
#include <iterator>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/thread.h"

struct KtFogPointLight {
  KtFloat colour[3];
  KtFloat position[3];
  KtFogPointLight *next;
};

struct KtFogSpotLight {
  KtFloat colour[3];
  KtFloat apex[3];
  KtFloat target[3];
  KtFloat axis[3];  // unit, target towards apex
  KtFloat tangent;  // of the half cone angle
  KtFloat radius;   // of the cone at the target
  KtFloat length;   // apex to target
  KtFogSpotLight *next;
};

namespace {

constexpr KtFloat kOpen = 1e20f;

constexpr ParamSpec kParams[] = {
    FloatParam(KI_PARAM_TYPE_LOCAL, "fog density", 0.01, KI_VERSION_KERO56, 58, Limits(0, kUnbounded, true, false),
               Limits(0, 100)),
};
constexpr ParamIndices kArg{kParams};

// The instance's lock and the count of threads between prerender and
// postrender in the render of that image serial.
struct FogGuard {
  KtLock lock;
  KtNat32 users;
  KtNat32 serial;
};

enum class Slot { points, spots, guard, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtFogPointLight *points_of(const KtShaderData &d) noexcept { return UniformPointer<KtFogPointLight>(d, Slot::points); }
KtFogSpotLight *spots_of(const KtShaderData &d) noexcept { return UniformPointer<KtFogSpotLight>(d, Slot::spots); }
void set_points(KtShaderData &d, KtFogPointLight *p) noexcept { UniformCell(d, Slot::points).value.ptr = p; }
void set_spots(KtShaderData &d, KtFogSpotLight *p) noexcept { UniformCell(d, Slot::spots).value.ptr = p; }
FogGuard *guard_of(const KtShaderData &d) noexcept { return UniformPointer<FogGuard>(d, Slot::guard); }

void lock(FogGuard *g) noexcept {
  KtStatus s = 0;
  KiThreadDebugLock(g->lock, &s);
}
void unlock(FogGuard *g) noexcept {
  KtStatus s = 0;
  KiThreadDebugUnlock(g->lock, &s);
}

float dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// 1 when the point lies on the plane through p of that normal or on its
// positive side (NaN counts as on it).
int PointInsidePlane(const KtFloat *point, const KtFloat *normal, const KtFloat *plane_point) noexcept {
  const double d = double(dot(normal, point)) - double(dot(normal, plane_point));
  return d >= 0 || d != d ? 1 : 0;
}

// The light's evaluated colour, scaled by its group's colour and intensity.
void ab_get_light_colour(const KtGenericLight &light, KtFloat colour[3]) noexcept {
  std::memcpy(colour, light.colour, 3 * sizeof(KtFloat));
  auto *group = static_cast<const KtLightGroup *>(light.group);
  if (!group) return;
  KtData c{}, k{};
  if (KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_COLOUR, &c) != KI_STATUS_OK) return;
  if (KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &k) != KI_STATUS_OK) return;
  for (int i = 0; i < 3; ++i) colour[i] = (c.value.f[i] * k.value.f32) * colour[i];
}

void read_triple(KtShader s, const char *name, KtFloat out[3]) noexcept {
  KtData cell{};
  KiShaderGetArg(s, name, &cell);
  std::memcpy(out, cell.value.f, 3 * sizeof(KtFloat));
}

void free_lists(KtShaderData &d) noexcept {
  for (KtFogPointLight *p = points_of(d), *next; p; p = next) next = p->next, KiDeallocate(p);
  for (KtFogSpotLight *p = spots_of(d), *next; p; p = next) next = p->next, KiDeallocate(p);
  set_points(d, nullptr);
  set_spots(d, nullptr);
}

void gather(KtShaderData &d, KtShaderRef list) noexcept {
  KtShaderRef node = list;
  do {
    KtShader s = node->shader;
    node = node->next;
    if (!s) continue;
    const KtGenericLight *light = KiLightAliasGetLight(s);
    if (!light || !(light->flags & 1u)) continue;  // "scattering" off
    const char *name = nullptr;
    KtNat32 cls = 0, count = 0;
    KiShaderEnquire(s, &cls, &name, &count, nullptr);
    if (!name) continue;
    if (std::strcmp(name, "point") == 0) {
      auto *p = static_cast<KtFogPointLight *>(KiAllocate(sizeof(KtFogPointLight)));
      if (!p) continue;
      read_triple(s, "location", p->position);
      ab_get_light_colour(*light, p->colour);
      p->next = points_of(d);
      set_points(d, p);
    } else if (std::strcmp(name, "spot") == 0) {
      auto *p = static_cast<KtFogSpotLight *>(KiAllocate(sizeof(KtFogSpotLight)));
      if (!p) continue;
      ab_get_light_colour(*light, p->colour);
      read_triple(s, "location", p->apex);
      read_triple(s, "to", p->target);
      KtFloat dv[3];
      for (int i = 0; i < 3; ++i) dv[i] = p->apex[i] - p->target[i];
      const KtFloat dd = dot(dv, dv);
      p->length = std::sqrt(dd);
      const double k = 1 / std::sqrt(double(dd));
      for (int i = 0; i < 3; ++i) p->axis[i] = KtFloat(dv[i] * k);
      KtData angle{};
      KiShaderGetArg(s, "cone angle", &angle);
      const KtFloat half = 0.5f * angle.value.f32;
      p->tangent = KtFloat(std::tan(half * 0.017453292519943295));
      p->radius = p->tangent * p->length;
      p->next = spots_of(d);
      set_spots(d, p);
    }
  } while (node && node != list);
}

KtStatus fog_load(KtShaderData &d) noexcept {
  d.flags[4] = 6;
  auto *g = static_cast<FogGuard *>(KiAllocate(sizeof(FogGuard)));
  if (g) {
    g->lock = KiThreadLockCreate();
    g->users = g->serial = 0;
    if (!g->lock) KiDeallocate(g), g = nullptr;
  }
  UniformCell(d, Slot::guard).value.ptr = g;  // without a lock nothing is gathered
  set_points(d, nullptr);
  set_spots(d, nullptr);
  return KI_STATUS_OK;
}

KtStatus fog_unload(KtShaderData &d) noexcept {
  free_lists(d);
  if (FogGuard *g = guard_of(d)) {
    KiThreadLockDestroy(g->lock);
    KiDeallocate(g);
  }
  UniformCell(d, Slot::guard).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus fog_prerender(KtShaderData &d) noexcept {
  FogGuard *g = guard_of(d);
  if (!g) return KI_STATUS_OK;
  KtShaderRef list = KiLightListGet();
  const KtNat32 serial = KvShadingImageSerial();
  lock(g);
  if (g->serial != serial) g->users = 0;  // counted in a render that is over
  g->serial = serial;
  if (g->users++ == 0) {  // the first of a render: this render's lights
    free_lists(d);
    if (list) gather(d, list);
  }
  unlock(g);
  return KI_STATUS_OK;
}

KtStatus fog_postrender(KtShaderData &d) noexcept {
  FogGuard *g = guard_of(d);
  if (!g) return KI_STATUS_OK;
  lock(g);
  if (g->users > 0 && --g->users == 0) free_lists(d);
  unlock(g);
  return KI_STATUS_OK;
}

// rho times the integral of 1 / |E + s u - S|^2 over [lo, hi]; 0 for a
// line through S (h below 1e-6 (1 + |t0|)), which would divide by zero.
KtFloat glow(const KtFloat E[3], const KtFloat u[3], const KtFloat S[3], KtFloat lo, KtFloat hi, KtFloat rho) noexcept {
  KtFloat ES[3];
  for (int i = 0; i < 3; ++i) ES[i] = E[i] - S[i];
  const KtFloat t0 = -dot(ES, u);
  KtFloat c[3];
  for (int i = 0; i < 3; ++i) c[i] = ES[i] + t0 * u[i];
  const KtFloat h = std::sqrt(dot(c, c));
  if (!(h >= 1e-6f * (1 + std::fabs(t0)))) return 0;
  const KtFloat inv_h = 1 / h;
  return (std::atan((hi - t0) * inv_h) - std::atan((lo - t0) * inv_h)) * rho * inv_h;
}

// The lit interval of the ray in a spot's cone; false when none.
bool lit_interval(const KtFogSpotLight &L, const KtFloat E[3], const KtFloat u[3], KtFloat &start, KtFloat &end) noexcept {
  const KtFloat *a = L.axis;
  const KtFloat c = L.radius / L.length;
  KtFloat ET[3];
  for (int i = 0; i < 3; ++i) ET[i] = E[i] - L.target[i];
  const KtFloat p = dot(ET, a), q = dot(u, a);
  KtFloat dv[3], v[3];
  for (int i = 0; i < 3; ++i) dv[i] = u[i] - q * a[i], v[i] = ET[i] - p * a[i];
  const KtFloat g = -q * c, r = L.radius - p * c;
  const KtFloat alpha = dot(dv, dv) - g * g, beta = 2 * (dot(dv, v) - g * r), gamma = dot(v, v) - r * r;
  const KtFloat D = beta * beta + (-4) * alpha * gamma;
  if (D < 0 || alpha == 0) return false;
  const KtFloat root = std::sqrt(D), inv = 1 / (alpha + alpha);
  const KtFloat s1 = (-beta - root) * inv, s2 = (root - beta) * inv;
  const KtFloat near = s1 < s2 ? s1 : s2, far = s1 < s2 ? s2 : s1;
  KtFloat Xn[3], Xf[3];
  for (int i = 0; i < 3; ++i) Xn[i] = E[i] + near * u[i], Xf[i] = E[i] + far * u[i];
  const int bn = PointInsidePlane(Xn, a, L.apex), bf = PointInsidePlane(Xf, a, L.apex);
  if (bn && bf) return false;
  if (bn || bf) {  // one-sided
    const KtFloat cut = bn ? far : near;
    const float e = [&] {
      KtFloat EA[3];
      for (int i = 0; i < 3; ++i) EA[i] = E[i] - L.apex[i];
      return dot(EA, a);
    }();
    KtFloat o[3];
    for (int i = 0; i < 3; ++i) o[i] = E[i] - (L.apex[i] + e * a[i]);
    const bool inside = !PointInsidePlane(E, a, L.apex) && (e * L.tangent) * (e * L.tangent) > dot(o, o);
    if (inside) {
      start = 0, end = cut > 0 ? cut : kOpen;
    } else {
      if (cut < 0) return false;
      start = cut, end = kOpen;
    }
  } else {
    if (far < 0) return false;
    start = near > 0 ? near : 0, end = far;
  }
  return true;
}

KtStatus fog_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtShaderData &d = c.data;
  const KtFloat rho = ArgFloat(d, kArg("fog density")), m = g.modI;
  for (const KtFogPointLight *p = points_of(d); p; p = p->next) {
    const KtFloat w = glow(g.E, g.unitI, p->position, 0, m, rho);
    for (int i = 0; i < 3; ++i) g.Co[i] += w * p->colour[i];
  }
  for (const KtFogSpotLight *p = spots_of(d); p; p = p->next) {
    KtFloat start, end;
    if (!lit_interval(*p, g.E, g.unitI, start, end)) continue;
    if (end > m) end = m;
    if (double(start) > double(m)) continue;
    const KtFloat w = glow(g.E, g.unitI, p->apex, start, end, rho);
    for (int i = 0; i < 3; ++i) g.Co[i] += w * p->colour[i];
  }
  return KI_STATUS_OK;
}

KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

constexpr const char *kGlobals[] = {"Co", "E", "unitI", "modI"};

const ShaderSpec kFogLight = ShaderRow("fog light", KI_SHADER_CLASS_FOREGROUND, KI_VERSION_KERO56,
                                       {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                       {.shade = ShadeEntry<fog_shade>,
                                        .uniforms = DataEntry<nothing>,
                                        .prerender = DataEntry<fog_prerender>,
                                        .postrender = DataEntry<fog_postrender>,
                                        .load = DataEntry<fog_load>,
                                        .unload = DataEntry<fog_unload>});

}  // namespace

KV_SHADER_ENTRIES(fog_light_foreground, kFogLight)
KtStatus kvs_fog_light_foreground() noexcept { return RegisterShader(KV_SHADER(fog_light_foreground)); }
