/*
** The shaders that shade from explicit light sets: the reflectance
** "shadow" (fill colour where the chosen lights reach, shadow colour where
** they are blocked or turned away), the transparency "shadow" (a shadow
** matte: clear where lit, opaque in shadow) and "technical" (warm-to-cool
** shading by the lights' directions, plus a Phong highlight).
**
** The "light list" arguments are transient pointers to a caller's shader
** reference ring: the shader archive writes them as null. Each uniforms
** entry turns its lights into records owned by the instance through
** uniform slot 0, freed by the next uniforms call or the unload entry.
** Weights are each light's "intensity" over the kept lights' sum; a sum of
** 0 gives every light weight 0, so such a set leaves the point unlit.
**
** Registration: main thread, the module's start. Load, uniforms and
** unload on the thread that makes, resets or frees the instance; shading
** on any render thread (reads the records only).
*/
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"
#include "render/npr/shaders/npr_shaders.h"

using namespace kv_np_shader;

namespace {

// A ring longer than this is taken as broken, not walked for ever.
constexpr KtNat32 kMaxLights = 1u << 16;
// Counted per thread over all instances of the reflectance "shadow", not for each one. In a plain
// chain of such shaders, without any loop, the fifth also uses its own fill colour.
constexpr int kMaxBackgroundDepth = 4;

// ---- reading a light's arguments ----

bool ReadArg(KtShader light, const char *name, KtData &cell) noexcept {
  // Cleared first, so that bytes the call does not write read as zero, for instance when Scalar
  // takes a narrow value through n32.
  cell = KtData{};
  return !KI_FAILED(KiShaderGetArg(light, name, &cell));
}
KtFloat Scalar(const KtData &c) noexcept {
  switch (c.type) {
    case KI_TYPE_FLOAT: return c.value.f32;
    case KI_TYPE_DOUBLE: return static_cast<KtFloat>(c.value.f64);
    case KI_TYPE_INT32: return static_cast<KtFloat>(c.value.i32);
    default: return static_cast<KtFloat>(c.value.n32);
  }
}
// Brings single and double precision points to floats. When the read fails, out is left as it was;
// tech_uniforms relies on this to keep the zeros it put there.
bool ReadPoint(KtShader light, const char *name, KtFloat out[3]) noexcept {
  KtData c{};
  if (!ReadArg(light, name, c)) return false;
  for (int i = 0; i < 3; ++i)
    out[i] = (c.type == KI_TYPE_DOUBLE_POINT || c.type == KI_TYPE_DOUBLE_VECTOR) ? static_cast<KtFloat>(c.value.d[i])
                                                                                   : c.value.f[i];
  return true;
}
// "shadows" on; false when it cannot be read.
bool CastsShadows(KtShader light) noexcept {
  KtData c{};
  return ReadArg(light, "shadows", c) && Scalar(c) != 0.0f;
}
// A light whose intensity cannot be read counts as 0: it keeps its place in the ring but carries
// no weight.
KtFloat Intensity(KtShader light) noexcept {
  KtData c{};
  return ReadArg(light, "intensity", c) ? Scalar(c) : 0.0f;
}

KtFloat Dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// to - from, made unit; false for a zero difference.
bool UnitBetween(const KtFloat from[3], const KtFloat to[3], KtFloat out[3]) noexcept {
  KtFloat d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const KtFloat l = std::sqrt(Dot(d, d));
  // Coincident points give zeros, not NaN, so callers that ignore the result still get 0 from a
  // later Dot.
  for (int i = 0; i < 3; ++i) out[i] = l > 0.0f ? d[i] / l : 0.0f;
  return l > 0.0f;
}

// A directional light aimed along "normal" while "use normal" is on: skipped.
bool AimedAlong(KtShader light, bool use_normal, const KtFloat normal[3]) noexcept {
  if (!use_normal) return false;
  KtFloat from[3], to[3], aim[3];
  // A light that lacks either argument is kept, which lets the matte ask this of a light without
  // first checking its kind.
  if (!ReadPoint(light, "location", from) || !ReadPoint(light, "to", to)) return false;
  UnitBetween(from, to, aim);
  // A light at (0, 0, 5) aimed at the origin has the aim (0, 0, -1); against the normal (0, 0, 1)
  // that gives -1 and the light is kept. From (0, 0, -5) it gives 1 and the light is skipped.
  // Exactly sideways gives 0, which is kept.
  return Dot(aim, normal) > 0.0f;
}

// Each light of a reference ring once, from its first node.
template <class F>
void EachLight(const _KtShaderRef *ring, F f) noexcept {
  if (!ring) return;
  // The ring is named by its last node, so next is the first. The walk stops once the named node
  // itself has been visited; a lone node, which points to itself, is thus visited once. A null
  // link ends the walk as well.
  const _KtShaderRef *n = ring->next;
  for (KtNat32 i = 0; n && i < kMaxLights; ++i, n = n->next) {
    if (n->shader) f(n->shader);
    if (n == ring) break;
  }
}

// Frees a ring of records (either "shadow").
template <class R>
void destroy_light_list(R *ring) noexcept {
  if (!ring) return;
  R *n = ring->next;
  // Cutting the ring behind its last record makes it a null-terminated list. The loop then frees
  // each record once, the named one last, and does not follow a link into memory already freed.
  ring->next = nullptr;
  while (n) {
    R *next = n->next;
    KiDeallocate(n);
    n = next;
  }
}

// Appends to a ring named by its last record.
template <class R>
R *Append(R *ring, R *r) noexcept {
  if (!ring) {
    r->next = r;
  } else {
    // ring->next is the first record, so the new one goes in between the last and the first.
    // Adding a, b and c in turn reads a, b, c from ring->next on. The caller must keep the
    // returned pointer, since that is now the ring's name.
    r->next = ring->next;
    ring->next = r;
  }
  return r;
}

// Weights over their sum; a zero or unusable sum gives weight 0.
template <class R>
void Normalise(R *ring, KtFloat sum) noexcept {
  if (!ring) return;
  // Intensities 1 and 3 become 0.25 and 0.75. Without this test a sum of 0 would give 0 / 0, and
  // the NaN would spread into the shaded colour.
  const bool usable = sum != 0.0f && std::isfinite(sum);
  R *n = ring;
  do {
    n->weight = usable ? n->weight / sum : 0.0f;
    n = n->next;
  } while (n != ring);
}

// The first sample's shadow factor, or nothing when the light gives none.
bool ShadowFactor(KtShader light, const KtShaderGlobals &g, const KtFloat *N, KtFloat &factor) noexcept {
  KtLightSample *samples = nullptr;
  const KtInt32 receive = KiPrimitiveGetShadowReceive(static_cast<KtPrim>(g.prim));
  KiLightIlluminatePoint(light, receive, g.prim, g.poly, g.Pw, N, 0.0f, 1.0f, 0.1f, &samples);
  // Without a sample the callers add nothing, yet the light's weight still counts in the total, so
  // the point is treated as blocked from that light.
  if (!samples || !samples->next) return false;
  factor = samples->next->visibility;
  return true;
}

const KtFloat kZero[3] = {0, 0, 0};
// A missing normal becomes the zero vector, so dot products with it give 0 instead of reading
// through null.
const KtFloat *Normal(const KtShaderGlobals &g) noexcept { return g.N ? g.N : kZero; }

// ---- reflectance "shadow" ----

constexpr KtVersion kFillVersion = KI_VERSION_KERO76;
// "normal" and "use normal" only choose which lights the uniforms entry keeps. The facing test in
// shade uses the normal from the globals.
constexpr ParamSpec kShadowParams[] = {
    Local(kLocal, "fill colour", Colour(1, 1, 1), kFillVersion, 58)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    Local(kLocal, "bg shader", Null(KI_TYPE_SHADER), kFillVersion, 59),
    Own("shadow colour", Colour(0, 0, 0), 60),
    Own("shadow blend", Float(0.1), 61),
    Own("shadow clamp", Float(0.0), 62),
    Own("background", Null(KI_TYPE_GENERIC_PTR), 63),
    Own("light list", Null(KI_TYPE_GENERIC_PTR), 64),
    Own("normal", Vector(0, 0, 1), 65),
    Own("use normal", Bool(false), 66),
    Kd(),
    Kt(),
};
constexpr ParamIndices kShadowArg{kShadowParams};
enum class ShadowSlot { lights, fill, shadow, count };

// The slot must be a null pointer before the first uniforms call, because that call begins by
// freeing what the slot holds. The two caller pointers are cleared as well, so they have to be set
// after the load.
KtStatus shadow_load(KtShaderData &d) noexcept {
  UniformCell(d, ShadowSlot::lights) = KtData{KI_TYPE_POINTER, 0, {}};
  ArgCell(d, kShadowArg("background")).value.ptr = nullptr;
  ArgCell(d, kShadowArg("light list")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Also the first step of shadow_uniforms. Nulling the slot means that a second call finds nothing
// to free.
KtStatus shadow_unload(KtShaderData &d) noexcept {
  destroy_light_list(UniformPointer<KtShadowLight>(d, ShadowSlot::lights));
  UniformCell(d, ShadowSlot::lights).value.ptr = nullptr;
  return KI_STATUS_OK;
}

bool Named(const char *name, std::initializer_list<const char *> names) noexcept {
  for (const char *n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}
// Lights the reflectance never takes its shadows from.
bool Ignored(const char *name) noexcept {
  return Named(name, {"ambient", "eye", "area goniometric", "area sky", "line goniometric"});
}

// Rebuilds the instance's ring from the "light list": frees the old records, filters the lights by
// name, "shadows" and aim, copies what shade needs, and turns the intensities into weights. The
// two colours are written even if some records could not be made.
KtStatus shadow_uniforms(KtShaderData &d) noexcept {
  shadow_unload(d);
  UniformCell(d, ShadowSlot::lights).type = KI_TYPE_POINTER;
  KtShadowLight *ring = nullptr;
  KtFloat sum = 0.0f;
  KtStatus status = KI_STATUS_OK;
  const bool use_normal = ArgBool(d, kShadowArg("use normal"));
  const KtFloat *normal = ArgTriple(d, kShadowArg("normal"));
  EachLight(ArgPointer<const _KtShaderRef>(d, kShadowArg("light list")), [&](KtShader light) {
    const char *name = nullptr;
    if (KI_FAILED(KiShaderEnquire(light, nullptr, &name, nullptr, nullptr)) || !name || Ignored(name)) return;
    if (!CastsShadows(light)) return;
    // A light in neither of these two lists gets no location and no direction. Shade then uses its
    // shadow factor alone, with no facing test.
    const bool directional = Named(name, {"spot", "projector", "distant", "goniometric"});
    const bool positional = Named(name, {"point"});
    if (directional && AimedAlong(light, use_normal, normal)) return;
    auto *r = static_cast<KtShadowLight *>(KiAllocate(sizeof(KtShadowLight)));
    // Only this light is lost: the walk goes on, the ring made from the others is still stored,
    // and the caller gets KI_STATUS_NO_MEMORY.
    if (!r) {
      status = KI_STATUS_NO_MEMORY;
      return;
    }
    *r = KtShadowLight{};
    // Just the handle is kept, and shade hands it to KiLightIlluminatePoint, so the light must
    // outlive this record. Intensity, location and direction are copies; a change to them takes
    // effect at the next uniforms call.
    r->light = light;
    r->weight = Intensity(light);
    if (directional || positional) r->has_location = ReadPoint(light, "location", r->location);
    KtFloat to[3];
    if (directional && r->has_location && ReadPoint(light, "to", to))
      r->has_direction = UnitBetween(to, r->location, r->direction);
    sum += r->weight;
    ring = Append(ring, r);
  });
  // Has to wait until the walk is over: up to here the weights are raw intensities and the sum is
  // not complete.
  Normalise(ring, sum);
  UniformCell(d, ShadowSlot::lights).value.ptr = ring;
  PutGammaColour(UniformCell(d, ShadowSlot::fill), ArgTriple(d, kShadowArg("fill colour")));
  PutGammaColour(UniformCell(d, ShadowSlot::shadow), ArgTriple(d, kShadowArg("shadow colour")));
  return status;
}

// Adds up weight times visibility times facing over the ring to get lit, then mixes the fill and
// shadow colours by it. With weights 0.25 and 0.75, the first light blocked and the second clear
// and head-on, lit is 0.75 and "Co" is three quarters fill and one quarter shadow.
KtStatus shadow_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtShadowLight *ring = UniformPointer<const KtShadowLight>(d, ShadowSlot::lights);
  // These values stand when there are no records: the point counts as fully lit and takes the fill
  // colour.
  KtFloat lit = 1.0f, unlit = 0.0f;
  if (ring) {
    lit = 0.0f;
    const KtFloat *N = Normal(g), blend = ArgFloat(d, kShadowArg("shadow blend")),
                  clamp = ArgFloat(d, kShadowArg("shadow clamp"));
    const KtFloat *Pw = g.Pw ? g.Pw : kZero;
    const KtShadowLight *r = ring;
    do {
      KtFloat f = 0.0f;
      if (ShadowFactor(r->light, g, N, f)) {
        KtFloat toward[3];
        // A stored direction serves for every point, so a spot is handled like a distant light
        // here; for a point light the direction is worked out from "Pw". The facing factor climbs
        // from 0 at a right angle to 1 where the cosine reaches "shadow blend": 0.1 is about 84
        // degrees from the normal.
        if (r->has_direction)
          f *= KiSmoothStep(0.0, blend, Dot(r->direction, N));
        else if (r->has_location && UnitBetween(Pw, r->location, toward))
          f *= KiSmoothStep(0.0, blend, Dot(toward, N));
        // The clamp acts on a light's own factor, before its weight. At a clamp of 0.2 a factor of
        // 0.15 counts as 0, while 0.2 stays 0.2.
        lit += (f < clamp ? 0.0f : f) * r->weight;
      }
      r = r->next;
    } while (r != ring);
    // Weights that should add up to 1 can pass it by rounding, and unlit must not turn negative
    // then.
    if (lit > 1.0f)
      lit = 1.0f, unlit = 0.0f;
    else
      unlit = 1.0f - lit;
  }
  const KtFloat *shadow = UniformTriple(d, ShadowSlot::shadow);
  const KtFloat *fill = UniformTriple(d, ShadowSlot::fill);
  KtStatus status = KI_STATUS_OK;
  // A "bg shader" that leads back here (itself, or a ring of them) would
  // recurse without end: past a few levels the fill colour stands in.
  static thread_local int bg_depth = 0;
  KtShader bg = ArgPointer<_KtShader>(d, kShadowArg("bg shader"));
  if (bg && bg_depth < kMaxBackgroundDepth) {
    // Raised around the call alone and lowered whatever its status, so that the count is back at
    // its old value for the next point on this thread.
    ++bg_depth;
    status = KiShaderExecute(bg);
    --bg_depth;
    // The background's colour replaces the fill even when its shader failed; the status is
    // returned after "Co" has been written.
    fill = g.Cb;
  }
  for (int i = 0; i < 3; ++i) g.Co[i] = lit * fill[i] + unlit * shadow[i];
  return status;
}

// ---- transparency "shadow" ----

constexpr ParamSpec kMatteParams[] = {
    Own("light list", Null(KI_TYPE_GENERIC_PTR), 58),
    Own("normal", Vector(0, 0, 1), 59),
    Own("use normal", Bool(false), 60),
};
constexpr ParamIndices kMatteArg{kMatteParams};
enum class MatteSlot { lights, count };

KtStatus matte_load(KtShaderData &d) noexcept {
  ArgCell(d, kMatteArg("light list")).value.ptr = nullptr;
  UniformCell(d, MatteSlot::lights) = KtData{KI_TYPE_POINTER, 0, {}};
  return KI_STATUS_OK;
}

KtStatus matte_unload(KtShaderData &d) noexcept {
  destroy_light_list(UniformPointer<KtShadowMatteLight>(d, MatteSlot::lights));
  UniformCell(d, MatteSlot::lights).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Unlike the reflectance, this keeps lights by "shadows" and aim alone and does not look at their
// names. An "ambient" light with "shadows" on takes part here, though the reflectance ignores it.
KtStatus matte_uniforms(KtShaderData &d) noexcept {
  matte_unload(d);
  UniformCell(d, MatteSlot::lights).type = KI_TYPE_POINTER;
  KtShadowMatteLight *ring = nullptr;
  KtFloat sum = 0.0f;
  KtStatus status = KI_STATUS_OK;
  const bool use_normal = ArgBool(d, kMatteArg("use normal"));
  const KtFloat *normal = ArgTriple(d, kMatteArg("normal"));
  EachLight(ArgPointer<const _KtShaderRef>(d, kMatteArg("light list")), [&](KtShader light) {
    if (!CastsShadows(light) || AimedAlong(light, use_normal, normal)) return;
    auto *r = static_cast<KtShadowMatteLight *>(KiAllocate(sizeof(KtShadowMatteLight)));
    if (!r) {
      status = KI_STATUS_NO_MEMORY;
      return;
    }
    *r = KtShadowMatteLight{light, Intensity(light), nullptr};
    sum += r->weight;
    ring = Append(ring, r);
  });
  Normalise(ring, sum);
  UniformCell(d, MatteSlot::lights).value.ptr = ring;
  return status;
}

// Alpha is the weighted share of the lights that is blocked: with two equal lights, one visible
// and one hidden, x is 0.5 and so is alpha. There is no facing factor of its own here, only the
// visibility the light reports.
KtStatus matte_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShadowMatteLight *ring = UniformPointer<const KtShadowMatteLight>(c.data, MatteSlot::lights);
  // An empty set makes the matte fully clear. A set whose weights are all 0 does the opposite: x
  // stays 0 and alpha is 1.
  if (!ring) return g.alpha = 0.0f, KI_STATUS_OK;
  KtFloat x = 0.0f;
  const KtShadowMatteLight *r = ring;
  do {
    KtFloat f = 0.0f;
    if (ShadowFactor(r->light, g, Normal(g), f)) x += r->weight * f;
    r = r->next;
  } while (r != ring);
  g.alpha = x > 1.0f ? 0.0f : 1.0f - x;
  return KI_STATUS_OK;
}

// ---- "technical" ----

constexpr ParamSpec kTechParams[] = {
    Own("cool colour", Colour(0, 0, 0.45), 58), Own("warm colour", Colour(0.35, 0.35, 0), 59),
    Own("cool factor", Float(0.25), 60),        Own("warm factor", Float(0.5), 61),
    Own("diffuse factor", Float(0.75), 62),     Own("specular factor", Float(0.5), 63),
    Own("exponent", Float(10.0), 64),           Kd(),
    Kt(),
};
constexpr ParamIndices kTechArg{kTechParams};
enum class TechSlot { lights, cool, warm, count };

// For the null-terminated list of "technical". The two kinds of list must not be mixed up:
// destroy_light_list expects a ring and would leave this list's first record behind.
void clean_up_lights(KtTechnicalLight *list) noexcept {
  while (list) {
    KtTechnicalLight *next = list->next;
    KiDeallocate(list);
    list = next;
  }
}

KtStatus tech_load(KtShaderData &d) noexcept {
  UniformCell(d, TechSlot::lights) = KtData{KI_TYPE_POINTER, 0, {}};
  return KI_STATUS_OK;
}

KtStatus tech_unload(KtShaderData &d) noexcept {
  clean_up_lights(UniformPointer<KtTechnicalLight>(d, TechSlot::lights));
  UniformCell(d, TechSlot::lights).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus tech_uniforms(KtShaderData &d) noexcept {
  // Keeps the hidden row in step with "diffuse factor" at each reset. tech_shade reads the
  // argument itself, not this copy.
  PutFloat(ArgCell(d, kTechArg("reflectance kd")), ArgFloat(d, kTechArg("diffuse factor")));
  tech_unload(d);
  UniformCell(d, TechSlot::lights).type = KI_TYPE_POINTER;
  KtTechnicalLight *list = nullptr;
  KtStatus status = KI_STATUS_OK;
  // Walks the renderer's own light list, not an argument, and copies the positions. A light moved
  // or added later does not change the warm-to-cool tone until the next uniforms call.
  EachLight(KiLightListGet(), [&](KtShader light) {
    const char *name = nullptr;
    if (KI_FAILED(KiShaderEnquire(light, nullptr, &name, nullptr, nullptr)) || !name) return;
    // Lights of other kinds have no part in the tone. "shadows" is not asked for either, so a
    // light that is blocked from a point still tones it.
    const bool point = Named(name, {"point"}), aimed = Named(name, {"spot", "distant"});
    if (!point && !aimed) return;
    auto *r = static_cast<KtTechnicalLight *>(KiAllocate(sizeof(KtTechnicalLight)));
    if (!r) {
      status = KI_STATUS_NO_MEMORY;
      return;
    }
    *r = KtTechnicalLight{};
    if (point) {
      ReadPoint(light, "location", r->position);
    } else {
      KtFloat from[3] = {0, 0, 0};
      ReadPoint(light, "location", from);
      ReadPoint(light, "to", r->position);  // an aimed light stands at its "to" point
      UnitBetween(from, r->position, r->direction);
    }
    // Added at the front, so the list runs in reverse. Shade only sums over it, so the order does
    // not matter.
    r->next = list;
    list = r;
  });
  UniformCell(d, TechSlot::lights).value.ptr = list;
  PutGammaColour(UniformCell(d, TechSlot::cool), ArgTriple(d, kTechArg("cool colour")));
  PutGammaColour(UniformCell(d, TechSlot::warm), ArgTriple(d, kTechArg("warm colour")));
  return status;
}

KtStatus tech_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat P[3] = {};
  KiPhongTerm(P, ArgFloat(d, kTechArg("exponent")));
  const KtFloat kd = ArgFloat(d, kTechArg("diffuse factor"));
  const KtFloat *N = Normal(g), *Pw = g.Pw ? g.Pw : kZero;
  KtFloat s = 0.0f;
  for (const KtTechnicalLight *r = UniformPointer<const KtTechnicalLight>(d, TechSlot::lights); r; r = r->next) {
    KtFloat L[3];
    UnitBetween(Pw, r->position, L);
    KtFloat e = Dot(N, L);
    // A stored direction is either unit or zero, so this length simply tells an aimed light from a
    // point light, which keeps the plain cosine between N and L.
    if (std::sqrt(Dot(r->direction, r->direction)) >= 1e-5f) e *= -Dot(L, r->direction);
    s += e;
  }
  KtFloat kc = 0.5f, kw = 0.5f;
  // s is a sum over the lights, not an average, so several lights together can pass 1 and give
  // pure warm. Between the limits, s = 0.5 gives kc = 0.25 and kw = 0.75. With no lights s is 0,
  // and the two tones mix in equal parts.
  if (s < -1.0f)
    kc = 1.0f, kw = 0.0f;
  else if (s > 1.0f)
    kc = 0.0f, kw = 1.0f;
  else
    kc = static_cast<KtFloat>((1.0f - s) * 0.5), kw = 1.0f - kc;
  const KtFloat *cool = UniformTriple(d, TechSlot::cool), *warm = UniformTriple(d, TechSlot::warm);
  const KtFloat fc = ArgFloat(d, kTechArg("cool factor")), fw = ArgFloat(d, kTechArg("warm factor"));
  const KtFloat fs = ArgFloat(d, kTechArg("specular factor"));
  for (int i = 0; i < 3; ++i) {
    // Takes the incoming "Co" before the next statement overwrites it. With the defaults, no gamma
    // change, s = 0.5 and a blue of 1, D is 0.75; the cool part is (0.1875 + 0.45) * 0.25 = 0.159
    // and the warm part 0.375 * 0.75 = 0.281, together 0.44 before the highlight.
    const KtFloat D = kd * g.Co[i];
    g.Co[i] = (D * fc + cool[i]) * kc + (D * fw + warm[i]) * kw + fs * P[i];
  }
  return KI_STATUS_OK;
}

// ---- descriptions ----

constexpr UniformSpec kShadowUniforms[] = {Internal(KI_TYPE_POINTER), Internal(KI_TYPE_COLOUR),
                                           Internal(KI_TYPE_COLOUR)};
// Checks the number of rows only. Their order must follow ShadowSlot by hand, since the slots are
// used as positions in this table.
static_assert(ArgCount<ShadowSlot>() == std::size(kShadowUniforms));

constexpr UniformSpec kMatteUniforms[] = {Internal(KI_TYPE_POINTER)};
static_assert(ArgCount<MatteSlot>() == std::size(kMatteUniforms));

constexpr UniformSpec kTechUniforms[] = {Internal(KI_TYPE_POINTER), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<TechSlot>() == std::size(kTechUniforms));

// "Cb" is listed for the "bg shader" case, where shade reads the background's result from it.
constexpr const char *kShadowGlobals[] = {"Co", "Cb", "Pw", "N"};
constexpr const char *kMatteGlobals[] = {"Pw", "N", "alpha"};
constexpr const char *kTechGlobals[] = {"Co", "Pw", "N"};

constexpr ShaderSpec kShadow = {
    .user_name = "shadow", .class_id = KI_SHADER_CLASS_REFLECTANCE, .version = kVersion, .params = kShadowParams,
    .uniforms = kShadowUniforms, .globals = kShadowGlobals, .default_flags = {3, 0, 4, 35, 16, 1, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<shadow_shade>, .uniforms = DataEntry<shadow_uniforms>,
                .load = DataEntry<shadow_load>, .unload = DataEntry<shadow_unload>},
};
// Has the same user name as kShadow; the class is what tells the two apart.
constexpr ShaderSpec kMatte = {
    .user_name = "shadow", .class_id = KI_SHADER_CLASS_TRANSPARENCY, .version = kVersion, .params = kMatteParams,
    .uniforms = kMatteUniforms, .globals = kMatteGlobals, .default_flags = {3, 1, 4, 35, 0, 1, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<matte_shade>, .uniforms = DataEntry<matte_uniforms>,
                .load = DataEntry<matte_load>, .unload = DataEntry<matte_unload>},
};
constexpr ShaderSpec kTechnical = {
    .user_name = "technical", .class_id = KI_SHADER_CLASS_REFLECTANCE, .version = kVersion, .params = kTechParams,
    .uniforms = kTechUniforms, .globals = kTechGlobals, .default_flags = {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<tech_shade>, .uniforms = DataEntry<tech_uniforms>,
                .load = DataEntry<tech_load>, .unload = DataEntry<tech_unload>},
};

}  // namespace

// Makes ki_shader_function_shadow_reflectance, ki_uniforms_function_shadow_reflectance,
// ki_load_function_shadow_reflectance, ki_unload_function_shadow_reflectance.
KV_SHADER_ENTRIES(shadow_reflectance, kShadow)
KtStatus kvs_shadow_reflectance() noexcept { return RegisterShader(KV_SHADER(shadow_reflectance)); }
// Makes ki_shader_function_shadow_transparency, ki_uniforms_function_shadow_transparency,
// ki_load_function_shadow_transparency, ki_unload_function_shadow_transparency.
KV_SHADER_ENTRIES(shadow_transparency, kMatte)
KtStatus kvs_shadow_transparency() noexcept { return RegisterShader(KV_SHADER(shadow_transparency)); }
// Makes ki_shader_function_technical_reflectance, ki_uniforms_function_technical_reflectance,
// ki_load_function_technical_reflectance, ki_unload_function_technical_reflectance.
KV_SHADER_ENTRIES(technical_reflectance, kTechnical)
KtStatus kvs_technical_reflectance() noexcept { return RegisterShader(KV_SHADER(technical_reflectance)); }
