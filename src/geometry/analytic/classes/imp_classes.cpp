/*
** The seven analytic surface classes and the ellipse curve class: one
** family over the common record, each member a row of the class table
** (name, archive tag, type, free list, parameters, debug report) and a
** case of the closed-form evaluation. Evaluation only reads its record and
** may run on any number of threads; the count is changed atomically, so
** copies may be made and dropped anywhere. Registration runs on the
** thread that initialises the module.
*/
#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

#include "geometry/analytic/analytic_private.h"
#include "ki/diagnostics.h"
#include "ki/surfaces.h"

namespace {

constexpr KtDouble kPi = std::numbers::pi;
constexpr KtDouble kTwoPi = 2 * std::numbers::pi;
// Object kind passed to KiSurfaceWriteObject and KiSurfaceReadObject for each class parameter;
// write and read must keep using the same one or the parameters no longer match.
constexpr KtNat32 kDoubleObject = 5;

// Which slots a class fills: helix and paraboloid have no bounds, the
// helix no normal, the paraboloid no second derivatives.
constexpr KtNat32 kAllSlots = (1u << KI_SURF_SLOT_COUNT) - 1;
// Clears two bits of the full mask, one bit per call-back slot. initialise tests the same bits, so
// a cleared slot is never handed to the class, whatever Calls holds for it.
constexpr KtNat32 slots_without(KtNat32 a, KtNat32 b) { return kAllSlots & ~(1u << a) & ~(1u << b); }

// One constant row per kind, indexed directly by KvImKind. The params value drives the writing,
// reading and soundness loops together, so changing it changes the archive layout of that class as
// well as what is checked.
struct ClassInfo {
  const char *name;        // the surface class's name
  const char *debug_name;  // in the debug report
  KtNat32 tag;
  KtNat8 type;
  KtNat32 list_id;
  int params;
  KtInt32 message;  // the debug diagnostic of the parameters
  KtNat32 slots;
};

// Rows in the context's order; the ellipse's row only names its free list.
constexpr ClassInfo kInfo[kImKinds] = {
    {"kv:cone", "Cone", KI_KVA_TAG_IMP_CONE, KI_IMP_SURF_CONE, KI_FREE_LIST_IMP_CONE, 2, kKvImMsgCone, kAllSlots},
    {"kv:cylinder", "Cylinder", KI_KVA_TAG_IMP_CYLINDER, KI_IMP_SURF_CYLINDER, KI_FREE_LIST_IMP_CYLINDER, 1, kKvImMsgOne,
     kAllSlots},
    {"kv:disk", "Disk", KI_KVA_TAG_IMP_DISK, KI_IMP_SURF_DISK, KI_FREE_LIST_IMP_DISK, 2, kKvImMsgDisk, kAllSlots},
    {nullptr, "Ellipse", 0, KI_IMP_CURVE_ELLIPSE, KI_FREE_LIST_IMP_ELLIPSE, 0, kKvImMsgCurve, 0},
    {"kv:helix", "Helix", KI_KVA_TAG_IMP_HELIX, KI_IMP_SURF_HELIX, KI_FREE_LIST_IMP_HELIX, 3, kKvImMsgTwo,
     slots_without(KI_SURF_SLOT_NORMAL, KI_SURF_SLOT_BOUNDS)},
    {"kv:paraboloid", "Paraboloid", KI_KVA_TAG_IMP_PARABOLOID, KI_IMP_SURF_PARABOLOID, KI_FREE_LIST_IMP_PARABOLOID, 1,
     kKvImMsgParab, slots_without(KI_SURF_SLOT_DERIVS2, KI_SURF_SLOT_BOUNDS)},
    {"kv:sphere", "Sphere", KI_KVA_TAG_IMP_SPHERE, KI_IMP_SURF_SPHERE, KI_FREE_LIST_IMP_SPHERE, 1, kKvImMsgOne,
     kAllSlots},
    {"kv:torus", "Torus", KI_KVA_TAG_IMP_TORUS, KI_IMP_SURF_TORUS, KI_FREE_LIST_IMP_TORUS, 2, kKvImMsgTwo, kAllSlots},
};

// Null while the module has no context, so callers test the pair first and then its list: a pair
// exists before its class is initialised and after it is terminated, with a null list.
KvImClassPair *pair(KvImKind k) noexcept {
  KtImpVars *c = kv_im_context();
  return c ? &c->classes[k] : nullptr;
}

// The class call-backs receive the record as an untyped pointer. The same address serves as the
// KtImpSurf handed to callers and as the block of the free list, so surf has to stay the first
// member of KvImRecord.
KvImRecord *rec(void *data) noexcept { return static_cast<KvImRecord *>(data); }

// ---- evaluation ----

using V3 = KtDouble[3];

// The derivative of e by u is 2π·t and that of t is −2π·e, which is where the factors 2π and −4π²
// in evaluate come from.
struct Frame {
  KtDouble e[3], t[3];  // radial direction and its u tangent
};

// The cosine and sine of an angle, the last two angles of the thread kept:
// a point's derivatives and then its normal (the faceter's order) turn the
// same angles twice. Slot 0 holds the u turn, slot 1 the v turn.
struct Turn {
  // Starting from NaN makes the first comparison fail for every angle, including 0, so the zero
  // cosine and sine are never handed out as a result.
  KtDouble angle = std::numeric_limits<KtDouble>::quiet_NaN(), c = 0, s = 0;
};
// Per thread, so evaluation needs no lock. The initial-exec model reads it at a fixed offset from
// the thread pointer, without a lookup call on each access; in a shared library it takes room from
// the static thread-local block.
thread_local Turn t_turns[2] __attribute__((tls_model("initial-exec")));

// The comparison is exact, so a hit returns the very bits computed before and a point does not
// depend on whether the cache was warm. A NaN angle is recomputed on every call and yields NaN.
void turn(int slot, KtDouble angle, KtDouble *c, KtDouble *s) noexcept {
  Turn &t = t_turns[slot];
  if (t.angle != angle) t = {angle, std::cos(angle), std::sin(angle)};  // NaN never matches
  *c = t.c, *s = t.s;
}

// The parameter u counts whole turns: u = 0 gives e = u_axis and t = v_axis, u = 0.25 gives e =
// v_axis and t = −u_axis, up to rounding.
Frame frame_at(const KtImpSurf &s, KtDouble u) noexcept {
  KtDouble c, sn;
  turn(0, kTwoPi * u, &c, &sn);
  Frame f;
  for (int i = 0; i < 3; ++i) {
    f.e[i] = c * s.u_axis[i] + sn * s.v_axis[i];
    f.t[i] = -sn * s.u_axis[i] + c * s.v_axis[i];
  }
  return f;
}

// out = a·x + b·y + c·z (three vectors), skipped for a null out.
void comb(KtDouble *out, KtDouble a, const KtDouble *x, KtDouble b = 0, const KtDouble *y = nullptr, KtDouble c = 0,
          const KtDouble *z = nullptr) noexcept {
  // This test lets evaluate list every derivative unconditionally while each call-back asks only
  // for the outputs it needs. Each coordinate is read before it is written, so out may also be one
  // of the inputs, as in the negation at the end of normal_of.
  if (!out) return;
  for (int i = 0; i < 3; ++i) out[i] = a * x[i] + (y ? b * y[i] : 0) + (z ? c * z[i] : 0);
}

struct Derivs {
  KtDouble *p, *pu, *pv, *puu, *puv, *pvv;  // any may be null
};

// The closed forms of each class; P is relative to the origin until the end.
void evaluate(KvImKind k, const KvImRecord &r, const KtDouble uv[2], const Derivs &d) noexcept {
  // The parameters are used unchecked: the cone divides by param[0] and the paraboloid takes a
  // square root of param[0]·v, which needs a product that is not negative.
  const KtImpSurf &s = r.surf;
  const KtDouble *W = s.w_axis, u = uv[0], v = uv[1];
  const Frame f = frame_at(s, u);
  const KtDouble *e = f.e, *t = f.t;
  constexpr KtDouble pi2 = kPi * kPi;
  switch (k) {
    case kImCylinder: {
      const KtDouble radius = r.param[0];
      // The axis is a unit vector and v is not scaled, so v is a plain distance along the axis,
      // while u runs once round per unit.
      comb(d.p, radius, e, v, W);
      comb(d.pu, kTwoPi * radius, t);
      comb(d.pv, 1, W);
      comb(d.puu, -4 * pi2 * radius, e);
      comb(d.puv, 0, e);
      comb(d.pvv, 0, e);
      break;
    }
    case kImCone: {
      // The parameters are the cosine and sine of the half angle, so q is its tangent, the radius
      // gained per unit of height. With 0.8 and 0.6, q is 0.75 and the circle at v = 2 has radius
      // 1.5. At v = 0 the u derivative vanishes.
      const KtDouble q = r.param[1] / r.param[0];
      comb(d.p, v * q, e, v, W);
      comb(d.pu, kTwoPi * v * q, t);
      comb(d.pv, q, e, 1, W);
      comb(d.puu, -4 * pi2 * v * q, e);
      comb(d.puv, kTwoPi * q, t);
      comb(d.pvv, 0, e);
      break;
    }
    case kImDisk: {
      // The second parameter is the radius at v = 0 and the first the radius at v = 1.
      // KvDiskCreate passes inner then outer, so radii 1 and 3 give a step of −2 and v runs
      // inwards from 3 to 1. That direction also makes pu × pv point along W, in agreement with
      // normal_of.
      const KtDouble step = r.param[0] - r.param[1], rho = r.param[1] + step * v;
      comb(d.p, rho, e);
      comb(d.pu, kTwoPi * rho, t);
      comb(d.pv, step, e);
      comb(d.puu, -4 * pi2 * rho, e);
      comb(d.puv, kTwoPi * step, t);
      comb(d.pvv, 0, e);
      break;
    }
    case kImSphere: {
      const KtDouble R = r.param[0];
      KtDouble ca, sa;
      // Here v covers half a turn: v = 0 is the pole at −W, v = 0.5 the equator and v = 1 the pole
      // at +W. At the poles the sine, and with it the u derivative, goes to zero up to rounding.
      turn(1, kPi * v, &ca, &sa);
      comb(d.p, R * sa, e, -R * ca, W);
      comb(d.pu, kTwoPi * R * sa, t);
      comb(d.pv, kPi * R * ca, e, kPi * R * sa, W);
      comb(d.puu, -4 * pi2 * R * sa, e);
      comb(d.puv, 2 * pi2 * R * ca, t);
      comb(d.pvv, -pi2 * R * sa, e, pi2 * R * ca, W);
      break;
    }
    case kImTorus:
    case kImHelix: {
      // The torus is the helix with no rise: h is the distance climbed along W in one turn of u.
      // The climb is linear in u, so it shows up in p and pu but in none of the second
      // derivatives.
      const KtDouble rm = r.param[0], R = r.param[1], h = k == kImHelix ? r.param[2] : 0;
      KtDouble cb, sb;
      turn(1, kTwoPi * v, &cb, &sb);
      const KtDouble ring = R + rm * cb;
      comb(d.p, ring, e, rm * sb + h * u, W);
      comb(d.pu, kTwoPi * ring, t, h, W);
      comb(d.pv, -kTwoPi * rm * sb, e, kTwoPi * rm * cb, W);
      comb(d.puu, -4 * pi2 * ring, e);
      comb(d.puv, -4 * pi2 * rm * sb, t);
      comb(d.pvv, -4 * pi2 * rm * cb, e, -4 * pi2 * rm * sb, W);
      break;
    }
    case kImParaboloid: {
      // The radius squared equals a·v, so a = 4 and v = 1 give radius 2. The second derivatives
      // are not written here, which is why this class leaves that slot out.
      const KtDouble root = std::sqrt(r.param[0] * v);
      comb(d.p, root, e, v, W);
      comb(d.pu, kTwoPi * root, t);
      // The slope root/(2v) grows without limit towards the vertex, so at v = 0 the derivative is
      // reported as a zero vector instead of a division by zero. With a = 4 and v = 1 it is 1·e +
      // W.
      if (d.pv) {
        if (v != 0)
          comb(d.pv, root / (2 * v), e, 1, W);
        else
          comb(d.pv, 0, e);
      }
      break;
    }
    default:
      break;
  }
  // The origin is added once for all classes, and only to the point: derivatives do not change
  // when the surface is moved.
  if (d.p)
    for (int i = 0; i < 3; ++i) d.p[i] += s.origin[i];
}

// A zero vector is left as it is, so a kind without a normal form yields zeros and not NaN.
void unit(KtDouble n[3]) noexcept {
  const KtDouble l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > 0)
    for (int i = 0; i < 3; ++i) n[i] /= l;
}

// The normals come from their own closed forms and not from pu × pv, so they stay defined where pu
// vanishes, at a sphere's poles or a cone's apex. Each case may leave any positive length, since
// unit follows.
void normal_of(KvImKind k, const KvImRecord &r, const KtDouble uv[2], KtDouble n[3]) noexcept {
  const KtImpSurf &s = r.surf;
  const KtDouble *W = s.w_axis, v = uv[1];
  const Frame f = frame_at(s, uv[0]);
  switch (k) {
    case kImCylinder: comb(n, 1, f.e); break;
    // This is perpendicular to the ruling q·e + W, because q − q = 0, and it does not involve v,
    // so one normal serves a whole ruling.
    case kImCone: comb(n, 1, f.e, -r.param[1] / r.param[0], W); break;
    case kImDisk: comb(n, 1, W); break;
    case kImSphere: {
      KtDouble ca, sa;
      turn(1, kPi * v, &ca, &sa);
      comb(n, sa, f.e, -ca, W);
      break;
    }
    case kImTorus: {
      // The point's offset from the tube's centre is rm·(cos·e + sin·W). For a negative rm the
      // bracket points inwards, and the sign turns it back so that the normal leaves the tube.
      const KtDouble sigma = r.param[0] > 0 ? 1 : -1;
      KtDouble cb, sb;
      turn(1, kTwoPi * v, &cb, &sb);
      comb(n, sigma * cb, f.e, sigma * sb, W);
      break;
    }
    case kImParaboloid: {
      // Towards the outside for either sign of a (the surface lies where a·v >= 0).
      const KtDouble a = r.param[0], lean = 2 * std::sqrt(v / a);
      // This is the gradient of r² − a·v divided by |a|. For a = 4 and v = 1 the lean is 1 and the
      // normal lies along e − W, perpendicular to the v derivative e + W.
      comb(n, lean, f.e, a > 0 ? -1 : 1, W);
      break;
    }
    default: comb(n, 0, W); break;
  }
  unit(n);
  // The reversal comes after the case has settled the geometric direction, so it applies alike to
  // every class and does not touch points or derivatives.
  if (s.flags & KI_IMP_SURF_REVERSED) comb(n, -1, n);
}

// ---- bounds ----

// Every parameter of [u0, u1] where some coordinate of the circle
// cos 2πu·a + sin 2πu·b turns (atan2(b_i, a_i)/2π and half a turn on),
// with the ends: the extremes of every coordinate, whatever the tilt.
// At most two per axis in any range, so eight with the ends.
int circle_turns(const KtDouble a[3], const KtDouble b[3], KtDouble u0, KtDouble u1, KtDouble out[8]) noexcept {
  // The list is not sorted and may repeat a value, which does no harm to a caller that only
  // gathers a box. With a coordinate of a = 0 and b = 1 over [0, 1], it adds 0.25 and 0.75.
  int n = 0;
  out[n++] = u0;
  for (int i = 0; i < 3; ++i) {
    if (a[i] == 0 && b[i] == 0) continue;  // this coordinate is constant on the circle
    const KtDouble c = std::atan2(b[i], a[i]) / kTwoPi;
    for (KtDouble turn : {c, c + 0.5}) {
      // For u0 = 0.5 and a turn at 0.25, ceil(0.25) = 1 moves it to 1.25, beyond a range ending at
      // 1. The other turn at 0.75 gets ceil(−0.25) = 0 and stays inside.
      const KtDouble x = turn + std::ceil(u0 - turn);  // the first repeat at or after u0
      if (x > u0 && x < u1) out[n++] = x;  // one turn holds every extreme: later repeats add nothing
    }
  }
  out[n++] = u1;
  return n;
}

// The rectangle is ordered u0, u1, v0, v1. At a fixed v each coordinate is a multiple of the u
// circle plus a constant, so the extremes can only lie at the parameters in L; for each of these
// the v direction is then searched. At most 8 × 8 points are evaluated.
void bounds_of(KvImKind k, const KvImRecord &r, const KtDouble rect[4], KtBounds *out) noexcept {
  const KtImpSurf &s = r.surf;
  KtDouble L[8], M[8], p[3];
  const int nl = circle_turns(s.u_axis, s.v_axis, rect[0], rect[1], L);
  KvImBox box;
  auto at = [&](KtDouble u, KtDouble v) {
    const KtDouble uv[2] = {u, v};
    evaluate(k, r, uv, Derivs{p, nullptr, nullptr, nullptr, nullptr, nullptr});
    box.add(p);
  };
  for (int i = 0; i < nl; ++i) {
    if (k == kImSphere || k == kImTorus) {
      // The meridian (sphere: of parameter v/2) or tube circle through L[i] turns inside the v range.
      const Frame f = frame_at(s, L[i]);
      // The sphere's meridian starts at the −W pole, so as a circle it is cos·(−W) + sin·e.
      KtDouble minus_w[3];
      comb(minus_w, -1, s.w_axis);
      const bool sphere = k == kImSphere;
      // The sphere's angle is πv while circle_turns counts in 2π, so the range is halved going in
      // and the answers doubled coming out. The full range [0, 1] is searched as [0, 0.5], and a
      // turn found at 0.25 is evaluated at v = 0.5, the equator. The torus already counts v in
      // whole turns.
      const int nm = sphere ? circle_turns(minus_w, f.e, rect[2] / 2, rect[3] / 2, M)
                            : circle_turns(f.e, s.w_axis, rect[2], rect[3], M);
      for (int j = 0; j < nm; ++j) at(L[i], sphere ? 2 * M[j] : M[j]);
    } else {
      at(L[i], rect[2]);  // linear in v along each ruling: the ends hold the extremes
      at(L[i], rect[3]);
    }
  }
  box.store(out->v);
}

// ---- call-backs, one set per class ----

template <KvImKind K>
struct Calls {
  // Defined further down, as it needs release; read likewise waits for take and the soundness
  // checks.
  static KtStatus destroy(void *data) noexcept;
  static KtStatus point(void *data, const KtDouble uv[2], KtDouble p[3]) noexcept {
    evaluate(K, *rec(data), uv, Derivs{p, nullptr, nullptr, nullptr, nullptr, nullptr});
    return KI_STATUS_OK;
  }
  static KtStatus normal(void *data, const KtDouble uv[2], KtDouble n[3]) noexcept {
    normal_of(K, *rec(data), uv, n);
    return KI_STATUS_OK;
  }
  static KtStatus derivs(void *data, const KtDouble uv[2], KtDouble p[3], KtDouble pu[3], KtDouble pv[3]) noexcept {
    evaluate(K, *rec(data), uv, Derivs{p, pu, pv, nullptr, nullptr, nullptr});
    return KI_STATUS_OK;
  }
  static KtStatus derivs2(void *data, const KtDouble uv[2], KtDouble p[3], KtDouble pu[3], KtDouble pv[3],
                          KtDouble puu[3], KtDouble puv[3], KtDouble pvv[3]) noexcept {
    evaluate(K, *rec(data), uv, Derivs{p, pu, pv, puu, puv, pvv});
    return KI_STATUS_OK;
  }
  static KtStatus bounds(void *data, const KtDouble rect[4], KtBounds *out) noexcept {
    bounds_of(K, *rec(data), rect, out);
    return KI_STATUS_OK;
  }
  static KtStatus prop(void *, const KtDouble *, KtNat32, KtData *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }
  // A copy is the same record with one more reference, so anything that changes a record in place
  // changes it for every holder. kv_im_clone is the way to a separate one.
  static void *copy(void *data) noexcept {
    kv_im_count(rec(data)->surf.reference_count).fetch_add(1);
    return data;
  }
  // The common record goes first, then the parameters in index order; read consumes them in the
  // same sequence. Writing goes on after a failure and the statuses are or-ed together.
  static KtStatus write(void *data, void *stream) noexcept {
    KvImRecord *r = rec(data);
    KtStatus s = KvWriteImpSurf(&r->surf, stream);
    for (int i = 0; i < kInfo[K].params; ++i) s |= KiSurfaceWriteObject(kDoubleObject, &r->param[i], stream);
    return s;
  }
  static void *read(void *stream) noexcept;
  static KtStatus debug(void *data) noexcept {
    KvImRecord *r = rec(data);
    KvDebugImpSurf(kInfo[K].debug_name, &r->surf);
    KiDiagnosticBegin(KI_STATUS_DEBUG, kInfo[K].message, KI_MODULE_IMPLICIT);
    // The helix shares the torus's message, which takes two values, so its third parameter is not
    // reported.
    for (int i = 0; i < (K == kImHelix ? 2 : kInfo[K].params); ++i) KiDiagnosticDouble(r->param[i]);
    KiDiagnosticEnd();
    return KI_STATUS_OK;
  }
  // The position in this array is the slot number, so the entries must follow the KI_SURF_SLOT
  // order. The casts drop the signatures: a function placed in the wrong position would still
  // compile and be called with the wrong arguments.
  static KtFunc slot(KtNat32 n) noexcept {
    const KtFunc slots[KI_SURF_SLOT_COUNT] = {
      reinterpret_cast<KtFunc>(&destroy), reinterpret_cast<KtFunc>(&point),   reinterpret_cast<KtFunc>(&normal),
      reinterpret_cast<KtFunc>(&derivs),  reinterpret_cast<KtFunc>(&derivs2), reinterpret_cast<KtFunc>(&bounds),
      reinterpret_cast<KtFunc>(&prop),    reinterpret_cast<KtFunc>(&copy),    reinterpret_cast<KtFunc>(&write),
      reinterpret_cast<KtFunc>(&read),    reinterpret_cast<KtFunc>(&debug)};
    return slots[n];
  }
};

KtStatus release(KvImKind k, void *record, KtNat32 &count) noexcept {
  if (!record) return KI_STATUS_OK;
  // fetch_sub returns the count before the drop, so of two holders one sees 2 and the other 1, and
  // only the latter frees the record. Reading the count again afterwards could let both or neither
  // free it. Once terminate has cleared the pair there is no list to return the block to, and it
  // is left alone.
  if (kv_im_count(count).fetch_sub(1) == 1)
    if (KvImClassPair *p = pair(k); p && p->list) KiFreeListDeallocate(p->list, record);
  return KI_STATUS_OK;
}

template <KvImKind K>
KtStatus Calls<K>::destroy(void *data) noexcept {
  return release(K, data, rec(data)->surf.reference_count);
}

// The block is built as a KvImRecord, so this suits only lists created with that size. The
// ellipse's list holds the KtImpCurve size and is served by KvEllipseCreate.
KvImRecord *take(KvImKind k) noexcept {
  KvImClassPair *p = pair(k);
  void *block = p && p->list ? KiFreeListAllocate(p->list) : nullptr;
  return block ? new (block) KvImRecord{} : nullptr;
}

// Returns the block without looking at the count, so it is only for a record that nobody else has
// been given yet. No destructor runs, so a record must not come to own anything.
void give_back(KvImKind k, KvImRecord *r) noexcept {
  if (KvImClassPair *p = pair(k); p && p->list) KiFreeListDeallocate(p->list, r);
}

// The parameters a class may be evaluated with: finite, and radii that
// make a surface (a torus's minor radius keeps its sign).
bool params_sound(KvImKind k, const KvImRecord &r) noexcept {
  // The finiteness test comes first because an infinite radius would pass the comparisons below.
  for (int i = 0; i < kInfo[k].params; ++i)
    if (!std::isfinite(r.param[i])) return false;
  const KtDouble *q = r.param;
  switch (k) {
    case kImCylinder:
    case kImSphere: return q[0] > 0;
    // The pair must be a cosine and sine: 0.8 and 0.6 give 0.64 + 0.36 = 1. A positive cosine
    // keeps the half angle under a right angle and the division in evaluate away from zero.
    case kImCone: return q[0] > 0 && std::fabs(q[0] * q[0] + q[1] * q[1] - 1) <= kKvImReadTolerance;
    // Equal radii would make the step zero and collapse the disk to a circle. Either radius may be
    // the larger one, and one may be zero.
    case kImDisk: return q[0] >= 0 && q[1] >= 0 && q[0] != q[1];
    case kImTorus:
    case kImHelix: return q[0] != 0 && q[1] >= 0;
    case kImParaboloid: return q[0] != 0;
    default: return false;
  }
}

// A cylinder record may stand for an equal-radius cone or a flat
// paraboloid; every other class carries its own type.
bool type_fits(KvImKind k, KtNat8 type) noexcept {
  if (k == kImCylinder) return type == KI_IMP_SURF_CYLINDER || type == KI_IMP_SURF_CONE || type == KI_IMP_SURF_PARABOLOID;
  return type == kInfo[k].type;
}

// A stream is untrusted: a record comes back whole and sound, or not at all.
template <KvImKind K>
void *Calls<K>::read(void *stream) noexcept {
  KvImRecord *r = take(K);
  if (!r) return nullptr;
  KtStatus s = KvReadImpSurf(&r->surf, stream);
  // Reading stops at the first failure, so the soundness check runs only on a record whose fields
  // have all been read.
  for (int i = 0; !KI_FAILED(s) && i < kInfo[K].params; ++i) s |= KiSurfaceReadObject(kDoubleObject, &r->param[i], stream);
  if (KI_FAILED(s) || !kv_im_record_sound(K, *r)) {
    give_back(K, r);
    return nullptr;
  }
  return r;
}

// The frame is generated from the origin and axis before the parameters are stored; the new record
// belongs to the caller with a count of one. The longest parameter list is the helix's three, and
// a longer one would need more room in the record.
template <KvImKind K>
KvImRecord *make(const KtDouble origin[3], const KtDouble axis[3], std::initializer_list<KtDouble> params) noexcept {
  if (!origin || !axis) return nullptr;
  KvImRecord *r = take(K);
  if (!r) return nullptr;
  r->surf.reference_count = 1;
  r->surf.type = kInfo[K].type;
  for (int i = 0; i < 3; ++i) r->surf.origin[i] = origin[i], r->surf.w_axis[i] = axis[i];
  if (!KvGenerateImpSurfAxes(&r->surf)) {  // no axis, no frame
    give_back(K, r);
    return nullptr;
  }
  int i = 0;
  for (KtDouble q : params) r->param[i++] = q;
  return r;
}

// ---- registration ----

template <KvImKind K>
KtStatus initialise() noexcept {
  KvImClassPair *p = pair(K);
  // A list that already exists marks the class as initialised, so a second call is refused and
  // leaves the first registration untouched.
  if (!p || p->list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  p->list = KiFreeListCreate(kInfo[K].list_id, sizeof(KvImRecord));
  if (!p->list) return KI_STATUS_NO_MEMORY;
  KtSurfaceClass *cls = KiSurfaceClassCreate();
  KtStatus s = cls ? KiSurfaceClassSetName(cls, kInfo[K].name) : KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtNat32 slot = 0; !KI_FAILED(s) && slot < KI_SURF_SLOT_COUNT; ++slot)
    if (kInfo[K].slots & 1u << slot) s |= KiSurfaceClassSetCallBack(cls, slot, Calls<K>::slot(slot));
  if (!KI_FAILED(s)) s |= KvSurfaceClassSetKVATag(cls, KtInt32(kInfo[K].tag));
  if (KI_FAILED(s)) {  // a half-built class takes its free list with it
    if (cls) s |= KiSurfaceClassDestroy(cls);
    KiFreeListDestroy(p->list);
    *p = KvImClassPair{};
    return s;
  }
  // The handle is stored last, so class_of and kv_im_kind_of never report a class whose call-backs
  // or tag failed to register.
  p->handle = cls;
  return KI_STATUS_OK;
}

template <KvImKind K>
KtStatus terminate() noexcept {
  KvImClassPair *p = pair(K);
  if (!p || !p->list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The list goes together with its class, and the pair is cleared whatever the statuses say. A
  // second call therefore gets a bad-argument answer, and initialise may run again.
  KtStatus s = KiFreeListDestroy(p->list);
  if (p->handle)
    s |= K == kImEllipse ? KiSurfaceCurveClassDestroy(static_cast<KtSurfaceCurveClass *>(p->handle))
                         : KiSurfaceClassDestroy(static_cast<KtSurfaceClass *>(p->handle));
  *p = KvImClassPair{};
  return s;
}

template <KvImKind K>
KtStatus purge() noexcept {
  KvImClassPair *p = pair(K);
  return p && p->list ? KiFreeListPurge(p->list) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

template <KvImKind K>
KtSurfaceClass *class_of() noexcept {
  KvImClassPair *p = pair(K);
  return p ? static_cast<KtSurfaceClass *>(p->handle) : nullptr;
}

// ---- the ellipse ----

KtImpCurve *curve(void *data) noexcept { return static_cast<KtImpCurve *>(data); }

// The curve lies in the surface's parameter plane, and its axes are used at their stored length,
// so they carry the half-widths. At t = 0 the point is centre + u_axis and the derivative
// 2π·v_axis. Either output may be null, which is how ellipse_uv_point shares this code.
KtStatus ellipse_uv_deriv(void *data, KtDouble t, KtDouble uv[2], KtDouble duv[2]) noexcept {
  const KtImpCurve *e = curve(data);
  const KtDouble c = std::cos(kTwoPi * t), s = std::sin(kTwoPi * t);
  for (int i = 0; i < 2; ++i) {
    if (uv) uv[i] = e->centre[i] + c * e->u_axis[i] + s * e->v_axis[i];
    if (duv) duv[i] = kTwoPi * (-s * e->u_axis[i] + c * e->v_axis[i]);
  }
  return KI_STATUS_OK;
}
KtStatus ellipse_uv_point(void *data, KtDouble t, KtDouble uv[2]) noexcept {
  return ellipse_uv_deriv(data, t, uv, nullptr);
}
KtStatus ellipse_destroy(void *data) noexcept { return KvEllipseDestroy(curve(data)); }
KtStatus ellipse_debug(void *data) noexcept { return KvDebugImpCurve("Ellipse", curve(data)); }

}  // namespace

KtInt32 KvCircleParametersAtBounds(const KtDouble a[3], const KtDouble b[3], KtDouble u0, KtDouble u1, KtInt32 *count,
                                   KtDouble params[6]) noexcept {
  if (!a || !b || !count || !params) return 0;
  // Takes the parameter where the z coordinate turns, or x when z is constant on the circle. The
  // loops below then bring it into the first quarter turn, so the four candidates are spaced a
  // quarter apart within one turn from zero.
  KtDouble c = (a[2] == 0 && b[2] == 0) ? std::atan2(b[0], a[0]) / kTwoPi : std::atan2(b[2], a[2]) / kTwoPi;
  if (c >= 0) {
    while (c >= 0.25) c -= 0.25;
  } else {
    while (c < 0) c += 0.25;
  }
  int n = 0;
  bool ends = false;
  for (int i = 0; i < 4; ++i) {
    const KtDouble x = c + 0.25 * i;
    // Candidates strictly inside the range are kept. The first one outside is replaced by u0, and
    // u1 is added at the end, so at most five values are written. For c = 0 over [0, 0.5] the
    // result is 0, 0.25, 0.5 with an answer of 1. The values need not be in ascending order.
    if (u0 < x && x < u1) {
      params[n++] = x;
    } else if (!ends) {
      params[n++] = u0;
      ends = true;
    }
  }
  if (ends) params[n++] = u1;
  *count = n;
  // The answer is 0 when all four candidates lay inside and no ends were added. Null arguments
  // also give 0, but then count is not written.
  return ends ? 1 : 0;
}

KtImpSurf *KvConeCreate(const KtDouble apex[3], const KtDouble axis[3], KtDouble semi_angle) noexcept {
  // The angle is in radians and is kept only as its cosine and sine; 45 degrees gives a q of 1 in
  // evaluate.
  KvImRecord *r = make<kImCone>(apex, axis, {std::cos(semi_angle), std::sin(semi_angle)});
  return r ? &r->surf : nullptr;
}
KtImpSurf *KvCylinderCreate(const KtDouble base[3], const KtDouble axis[3], KtDouble radius) noexcept {
  KvImRecord *r = make<kImCylinder>(base, axis, {radius});
  return r ? &r->surf : nullptr;
}
KtImpSurf *KvDiskCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble inner, KtDouble outer) noexcept {
  KvImRecord *r = make<kImDisk>(centre, axis, {inner, outer});
  return r ? &r->surf : nullptr;
}
KtImpSurf *KvHelixCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble minor, KtDouble major,
                         KtDouble axis_scale) noexcept {
  KvImRecord *r = make<kImHelix>(centre, axis, {minor, major, axis_scale});
  return r ? &r->surf : nullptr;
}
KtImpSurf *KvParaboloidCreate(const KtDouble vertex[3], const KtDouble axis[3], KtDouble a) noexcept {
  KvImRecord *r = make<kImParaboloid>(vertex, axis, {a});
  return r ? &r->surf : nullptr;
}
KtImpSurf *KvSphereCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble radius) noexcept {
  KvImRecord *r = make<kImSphere>(centre, axis, {radius});
  return r ? &r->surf : nullptr;
}
// Opposite signs of the radii flip the stored axis: the flag is set exactly
// when they differ, and the major radius is kept positive.
KtImpSurf *KvTorusCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble minor, KtDouble major) noexcept {
  KvImRecord *r = make<kImTorus>(centre, axis, {minor, std::fabs(major)});
  if (!r) return nullptr;
  // A minor of −1 with a major of 3 flips the axis, while −1 with −3 does not. A major of zero
  // counts as positive. The flip follows the generation of the frame, so u_axis and v_axis remain
  // those of the axis passed in.
  if ((major < 0 && minor > 0) || (major >= 0 && minor < 0)) {
    r->surf.flags ^= KI_IMP_SURF_FLIPPED_AXIS;
    for (KtDouble &w : r->surf.w_axis) w = -w;
  }
  return &r->surf;
}

KtImpCurve *KvEllipseCreate(const KtDouble centre[2], const KtDouble u_axis[2], const KtDouble v_axis[2]) noexcept {
  // The list must exist first, so an ellipse cannot be made before KvInitialiseEllipses has
  // succeeded.
  KvImClassPair *p = pair(kImEllipse);
  if (!centre || !u_axis || !v_axis || !p || !p->list) return nullptr;
  void *block = KiFreeListAllocate(p->list);
  if (!block) return nullptr;
  auto *e = new (block) KtImpCurve{};
  for (int i = 0; i < 2; ++i) e->centre[i] = centre[i], e->u_axis[i] = u_axis[i], e->v_axis[i] = v_axis[i];
  e->reference_count = 1;
  e->curve_type = KI_IMP_CURVE_ELLIPSE;
  return e;
}

// Each of these drops one reference and must match the kind that made the record, as that picks
// the free list. The record's type byte cannot stand in for it: a cylinder record may carry the
// cone's or paraboloid's type.
KtStatus KvConeDestroy(KtImpSurf *r) noexcept { return r ? release(kImCone, r, r->reference_count) : 0; }
KtStatus KvCylinderDestroy(KtImpSurf *r) noexcept { return r ? release(kImCylinder, r, r->reference_count) : 0; }
KtStatus KvDiskDestroy(KtImpSurf *r) noexcept { return r ? release(kImDisk, r, r->reference_count) : 0; }
KtStatus KvHelixDestroy(KtImpSurf *r) noexcept { return r ? release(kImHelix, r, r->reference_count) : 0; }
KtStatus KvParaboloidDestroy(KtImpSurf *r) noexcept { return r ? release(kImParaboloid, r, r->reference_count) : 0; }
KtStatus KvSphereDestroy(KtImpSurf *r) noexcept { return r ? release(kImSphere, r, r->reference_count) : 0; }
KtStatus KvTorusDestroy(KtImpSurf *r) noexcept { return r ? release(kImTorus, r, r->reference_count) : 0; }
KtStatus KvEllipseDestroy(KtImpCurve *r) noexcept { return r ? release(kImEllipse, r, r->reference_count) : 0; }

KtSurfaceClass *KvConeClass() noexcept { return class_of<kImCone>(); }
KtSurfaceClass *KvCylinderClass() noexcept { return class_of<kImCylinder>(); }
KtSurfaceClass *KvDiskClass() noexcept { return class_of<kImDisk>(); }
KtSurfaceClass *KvHelixClass() noexcept { return class_of<kImHelix>(); }
KtSurfaceClass *KvParaboloidClass() noexcept { return class_of<kImParaboloid>(); }
KtSurfaceClass *KvSphereClass() noexcept { return class_of<kImSphere>(); }
KtSurfaceClass *KvTorusClass() noexcept { return class_of<kImTorus>(); }
KtSurfaceCurveClass *KvEllipseClass() noexcept {
  KvImClassPair *p = pair(kImEllipse);
  return p ? static_cast<KtSurfaceCurveClass *>(p->handle) : nullptr;
}

KtStatus KvInitialiseCones() noexcept { return initialise<kImCone>(); }
KtStatus KvInitialiseCylinders() noexcept { return initialise<kImCylinder>(); }
KtStatus KvInitialiseDisks() noexcept { return initialise<kImDisk>(); }
KtStatus KvInitialiseHelii() noexcept { return initialise<kImHelix>(); }
KtStatus KvInitialiseParaboloids() noexcept { return initialise<kImParaboloid>(); }
KtStatus KvInitialiseSpheres() noexcept { return initialise<kImSphere>(); }
KtStatus KvInitialiseTorii() noexcept { return initialise<kImTorus>(); }
// The curve class's registration statuses are not the module's concern: it answers 0 once the list exists.
KtStatus KvInitialiseEllipses() noexcept {
  KvImClassPair *p = pair(kImEllipse);
  if (!p || p->list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  p->list = KiFreeListCreate(KI_FREE_LIST_IMP_ELLIPSE, sizeof(KtImpCurve));
  if (!p->list) return KI_STATUS_NO_MEMORY;
  KtSurfaceCurveClass *cls = KiSurfaceCurveClassCreate();
  if (!cls) {
    // Undoing the list and clearing the pair lets a later call start afresh, where a list left
    // behind would have it refused.
    KiFreeListDestroy(p->list);
    *p = KvImClassPair{};
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  KiSurfaceCurveClassSetCallBack(cls, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(&ellipse_destroy));
  KiSurfaceCurveClassSetCallBack(cls, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(&ellipse_uv_point));
  KiSurfaceCurveClassSetCallBack(cls, KI_SURF_CURVE_SLOT_UV_DERIV, reinterpret_cast<KtFunc>(&ellipse_uv_deriv));
  KiSurfaceCurveClassSetCallBack(cls, KI_SURF_CURVE_SLOT_DEBUG, reinterpret_cast<KtFunc>(&ellipse_debug));
  p->handle = cls;
  return KI_STATUS_OK;
}

KtStatus KvTerminateCones() noexcept { return terminate<kImCone>(); }
KtStatus KvTerminateCylinders() noexcept { return terminate<kImCylinder>(); }
KtStatus KvTerminateDisks() noexcept { return terminate<kImDisk>(); }
KtStatus KvTerminateHelii() noexcept { return terminate<kImHelix>(); }
KtStatus KvTerminateParaboloids() noexcept { return terminate<kImParaboloid>(); }
KtStatus KvTerminateSpheres() noexcept { return terminate<kImSphere>(); }
KtStatus KvTerminateTorii() noexcept { return terminate<kImTorus>(); }
KtStatus KvTerminateEllipses() noexcept { return terminate<kImEllipse>(); }

KtStatus KvPurgeCones() noexcept { return purge<kImCone>(); }
KtStatus KvPurgeCylinders() noexcept { return purge<kImCylinder>(); }
KtStatus KvPurgeDisks() noexcept { return purge<kImDisk>(); }
KtStatus KvPurgeHelii() noexcept { return purge<kImHelix>(); }
KtStatus KvPurgeParaboloids() noexcept { return purge<kImParaboloid>(); }
KtStatus KvPurgeSpheres() noexcept { return purge<kImSphere>(); }
KtStatus KvPurgeTorii() noexcept { return purge<kImTorus>(); }
KtStatus KvPurgeEllipses() noexcept { return purge<kImEllipse>(); }

KvImKind kv_im_kind_of(const void *surface_class) noexcept {
  KtImpVars *c = kv_im_context();
  // kImKinds stands for no kind. Refusing a null class here matters because an unregistered kind
  // has a null handle and would otherwise match it.
  if (!c || !surface_class) return kImKinds;
  for (int k = 0; k < kImKinds; ++k)
    if (k != kImEllipse && c->classes[k].handle == surface_class) return KvImKind(k);
  return kImKinds;
}

KtSurfaceClass *kv_im_class(KvImKind k) noexcept {
  // The range is tested before pair is called, so the kImKinds answer of kv_im_kind_of can be
  // passed straight in and yields null.
  KvImClassPair *p = k < kImKinds && k != kImEllipse ? pair(k) : nullptr;
  return p ? static_cast<KtSurfaceClass *>(p->handle) : nullptr;
}

KtImpSurf *kv_im_clone(KvImKind k, const KtImpSurf *record) noexcept {
  KvImRecord *r = record ? take(k) : nullptr;
  if (!r) return nullptr;
  // Field by field: the count may be changing on another thread.
  const KvImRecord &from = *reinterpret_cast<const KvImRecord *>(record);
  // The frame is copied and not generated again, which preserves a torus's flipped axis along with
  // its flag. All three parameters are copied for every kind, used or not.
  for (int i = 0; i < 3; ++i) {
    r->surf.origin[i] = from.surf.origin[i], r->surf.u_axis[i] = from.surf.u_axis[i];
    r->surf.v_axis[i] = from.surf.v_axis[i], r->surf.w_axis[i] = from.surf.w_axis[i];
    r->param[i] = from.param[i];
  }
  // The clone starts with its own single reference, however many holders the source has.
  r->surf.reference_count = 1;
  r->surf.flags = from.surf.flags;
  r->surf.type = from.surf.type;
  return &r->surf;
}

KtStatus kv_im_release(KvImKind k, KtImpSurf *record) noexcept {
  return record ? release(k, record, record->reference_count) : KI_STATUS_OK;
}

// The ellipse is excluded because its blocks are sized for a curve, not for a KvImRecord.
KvImRecord *kv_im_take(KvImKind k) noexcept { return k < kImKinds && k != kImEllipse ? take(k) : nullptr; }
void kv_im_give_back(KvImKind k, KvImRecord *r) noexcept {
  if (r) give_back(k, r);
}
int kv_im_param_count(KvImKind k) noexcept { return k < kImKinds ? kInfo[k].params : 0; }
bool kv_im_record_sound(KvImKind k, const KvImRecord &r) noexcept {
  // The kind must be a real one, since it indexes the class table. The ellipse never passes,
  // because params_sound has no case for it.
  return kv_im_frame_sound(r.surf) && type_fits(k, r.surf.type) && params_sound(k, r);
}
