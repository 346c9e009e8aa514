/*
** The picks' kept accelerator scenes: an Embree 3 scene of its own for
** each large polygon or mesh primitive of the input list, through which a
** ray pick finds that primitive's nearest polygon instead of walking its
** whole ring. The answers stay the walk's: Embree only proposes polygons,
** and each is decided by the walk's own test on a copy of what that test
** reads (the plane, the corners' two projected coordinates in ring order,
** the refinement's double plane of the first three corners), with the
** same arithmetic. A triangle is proposed as an Embree triangle grown
** about its incentre past every point the test takes (the edge tolerance
** thrice), whose intersection filter runs the test; longer polygons and
** triangles too thin to grow are user primitives bounded by boxes grown
** the same way. Embree walks the boxes' own scene robustly (a grazed box
** is then entered), and the triangles' without: its rounding there lies
** inside the growth but for a ray within a small angle of a triangle's
** plane, near the angle the test counts as parallel.
**
** The walk takes polygons in ring order and keeps a later one when its t
** lies below the refined t of the one it holds, so ties within the
** refinement decide by ring order. A cast therefore gathers every taken
** polygon within a band above the nearest t (the far end of Embree's ray
** follows the band down: a grown triangle's hit is accepted with the far
** end set back to the band's, so the band's polygons beyond it are still
** proposed), and the ring-order choice is replayed on them;
** the choice is the walk's exactly when the band has a cut with every
** gathered polygon's t and refined t either well below it or above it
** (checked). A ray whose band has none is cast again in a wider band,
** then gathering every polygon taken along it; one that gathers too
** many, or is not finite, is walked.
**
** Scenes are kept from one pick to the next, for the input list they were
** made for. What decides "unchanged" is read at every pick, a few words a
** primitive: the list holds the same primitives in the same order, and
** each primitive with a scene still has the flags, contents, tag, bounds
** and first polygon it was copied with. Polygons written in place with all
** of these unchanged are not seen: the copy answers as they were.
** Primitives of other kinds, transformed ones and small ones are walked,
** and so is every pick under VELUM_RAY_CORE=octree (the reference path).
**
** Any thread: one lock guards the kept record while a pick checks it or
** makes scenes; a pick then holds its scenes (shared, read-only) without
** the lock, so a pick on another thread that makes new ones never frees
** them under it. The device is made at the first scene, with one thread.
*/
#include <embree3/rtcore.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "ki/geometry.h"
#include "ki/status.h"
#include "select/select_private.h"
#include "system/kit/embree_device.h"

namespace {

constexpr size_t kMinPolygons = 48;      // below this the walk is as quick
constexpr KtNat32 kMaxRing = 1u << 26;   // the walk's own ring limit
constexpr KtNat32 kMaxCorners = 1u << 16;  // a longer corner ring is walked
constexpr int kMaxGathered = 64;         // polygons taken within one band
constexpr double kNearer = 2 * KI_SELECT_FAR;  // the walk's first bound

// The refinement moves t by at most this (kv_gs_refined's clamp).
double reach(double t) noexcept { return 1e-3 * (std::fabs(t) + 1); }

// What a scene was copied from, read again at every pick.
struct Print {
  KtPrim primitive = nullptr;
  KtNat32 flags = 0;
  KtContents contents = nullptr;
  void *tag = nullptr;
  KtFloat bounds[6] = {0, 0, 0, 0, 0, 0};
  KtPoly first = nullptr;
  bool operator==(const Print &o) const noexcept {
    return primitive == o.primitive && flags == o.flags && contents == o.contents && tag == o.tag && first == o.first &&
           std::memcmp(bounds, o.bounds, sizeof bounds) == 0;
  }
};

// Only untransformed polygons and meshes are polygonal tests of their own.
bool polygonal(KtNat32 flags) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(flags);
  return !(flags & KI_PRIM_FLAG_TRANSFORMED) && (kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH);
}

bool print_of(KtPrim p, Print *out) noexcept {
  out->primitive = p;
  out->flags = KiPrimitiveGetFlags(p);
  if (!polygonal(out->flags)) return false;
  out->contents = KiPrimitiveGetContents(p);
  out->tag = KiPrimitiveGetTag(p);
  if (KiPrimitiveGetBounds(p, out->bounds) != KI_STATUS_OK) return false;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  out->first = *static_cast<KtPoly *>(cell.value.ptr);
  return out->first != nullptr;
}

constexpr KtNat32 kNear = 4;  // corner pairs kept in the polygon's own record

// One polygon as the test reads it: the corners' (s, r) pairs in ring
// order, the first again at the end when the ring closes; a triangle's or
// quad's in the record itself (a pick into a large mesh then misses the
// cache once a polygon, not twice), a longer ring's at points[first ..
// first + count).
struct alignas(64) PolyCopy {  // one cache line
  KtFloat plane[4];
  union {
    KtFloat held[2 * kNear];
    KtNat32 first;
  };
  KtPoly polygon;
  KtNat32 count;
  std::int8_t s, r;
};
static_assert(sizeof(PolyCopy) == 64, "a polygon's record fills one cache line");

const KtFloat *corners_of(const PolyCopy &c, const std::vector<KtFloat> &points) noexcept {
  return c.count <= kNear ? c.held : &points[2 * size_t(c.first)];
}

}  // namespace

struct KvGsPrimScene {
  Print print;
  KvGsFields fields;  // of the print's contents
  RTCScene triangles = nullptr, boxes_scene = nullptr;  // the second walked robustly
  std::vector<PolyCopy> polys;
  std::vector<KtFloat> points;
  std::vector<KvGsRefiner> refiners;  // by polygon, as polys: read for gathered polygons only
  // Embree's primitives: triangles grown past what the test takes, the
  // rest boxes. A triangle's number is its polygon's in polys (a box's
  // polygon has a triangle of no finite corner, which Embree leaves out),
  // so that a proposal reads no index first; a box's polygon is boxed's.
  size_t grown = 0;
  std::vector<KtNat32> boxed;
  std::vector<RTCBounds> boxes;   // by boxed primitive
  std::vector<KtFloat> corners;  // by polygon, nine a triangle; given to Embree, then dropped
  KvGsPrimScene() = default;
  KvGsPrimScene(const KvGsPrimScene &) = delete;
  KvGsPrimScene &operator=(const KvGsPrimScene &) = delete;
  ~KvGsPrimScene() {
    if (triangles) rtcReleaseScene(triangles);
    if (boxes_scene) rtcReleaseScene(boxes_scene);
  }
};

class KvGsPickScenes {
 public:
  KtPrimRef input = nullptr;
  std::vector<KtPrim> order;  // the list's primitives, by position
  std::vector<std::shared_ptr<const KvGsPrimScene>> at;  // null: walked
};

struct KvGsKept {
  std::mutex lock;
  RTCDevice device = nullptr;
  std::shared_ptr<const KvGsPickScenes> current;
};

namespace {

// The box of every point the test takes on the polygon: its scan
// coordinate within the corners', its crossing coordinate within the
// edge tolerance of theirs, on the plane; grown for rounding.
bool box_of(const PolyCopy &c, const KtFloat *pts, int drop, RTCBounds *out) noexcept {
  double lo[3], hi[3];
  lo[c.s] = hi[c.s] = pts[0], lo[c.r] = hi[c.r] = pts[1];
  for (KtNat32 k = 1; k < c.count; ++k) {
    lo[c.s] = std::min<double>(lo[c.s], pts[2 * k]), hi[c.s] = std::max<double>(hi[c.s], pts[2 * k]);
    lo[c.r] = std::min<double>(lo[c.r], pts[2 * k + 1]), hi[c.r] = std::max<double>(hi[c.r], pts[2 * k + 1]);
  }
  for (int a : {c.s, c.r}) {
    const double m = std::max(std::fabs(lo[a]), std::fabs(hi[a]));
    const double grow = 3 * kKvGsOnEdge * (2 * m + 1);  // the edge tolerance reaches (|c| + 1 + |H.r|) * 1e-5
    lo[a] -= grow, hi[a] += grow;
  }
  const double n = c.plane[drop];
  if (!(std::fabs(n) > 0)) return false;
  lo[drop] = HUGE_VAL, hi[drop] = -HUGE_VAL;
  for (int i = 0; i < 4; ++i) {
    const double u = i & 1 ? hi[c.s] : lo[c.s], v = i & 2 ? hi[c.r] : lo[c.r];
    const double z = -(c.plane[c.s] * u + c.plane[c.r] * v + c.plane[3]) / n;
    lo[drop] = std::min(lo[drop], z), hi[drop] = std::max(hi[drop], z);
  }
  const double grow = kKvGsOnEdge * (std::max(std::fabs(lo[drop]), std::fabs(hi[drop])) + 1);
  lo[drop] -= grow, hi[drop] += grow;
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(lo[a]) || !std::isfinite(hi[a])) return false;
  out->lower_x = KvEmbreeFloatDown(lo[0]), out->lower_y = KvEmbreeFloatDown(lo[1]);
  out->lower_z = KvEmbreeFloatDown(lo[2]);
  out->upper_x = KvEmbreeFloatUp(hi[0]), out->upper_y = KvEmbreeFloatUp(hi[1]), out->upper_z = KvEmbreeFloatUp(hi[2]);
  out->align0 = out->align1 = 0;
  return true;
}

// How far beyond its triangle a point the test takes may lie, in space:
// the edge tolerance (thrice, as the boxes), lengthened by the projection
// (by up to sqrt(3)), and a rounding margin.
double triangle_growth(const KtFloat (*q)[3]) noexcept {
  double m = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m = std::max(m, double(std::fabs(q[i][k])));
  return 1.7320508075688772 * 3 * kKvGsOnEdge * (2 * m + 1) + 1e-6 * (1 + m);
}

// The polygons of the primitive copied as the test reads them; false
// when it is better walked (small, a ring too long, a number not finite).
bool copy_polygons(KtPrim p, const Print &print, KvGsPrimScene *out) noexcept {
  KvGsFields &f = out->fields;
  kv_gs_bind(f, print.contents);
  if (f.corners.offset < 0 || f.world.offset < 0) return false;
  KtPoly poly = print.first;
  for (KtNat32 k = 0; poly && k < kMaxRing; ++k) {
    PolyCopy c{};
    c.polygon = poly;
    const KtVref first = kv_gs_plane_of(f, p, poly, c.plane) ? kv_field_load<KtVref>(poly, f.corners) : nullptr;
    if (first) {  // else the test never takes it
      int drop, axis_s, axis_r;
      kv_gs_axes(c.plane, &drop, &axis_s, &axis_r);
      c.s = std::int8_t(axis_s), c.r = std::int8_t(axis_r);
      const KtNat32 at = KtNat32(out->points.size() / 2);
      KtVref a = first;
      const KtFloat *P = kv_gs_world(f, a->vertex);
      KtFloat corner[3][3];  // a triangle's, in space
      std::memcpy(corner[0], P, sizeof corner[0]);
      bool closes = false;
      out->points.push_back(P[c.s]), out->points.push_back(P[c.r]);
      for (KtNat32 n = 0;; ++n) {
        if (n >= kMaxCorners) return false;
        const KtVref b = a->next;
        if (!b) break;
        const KtFloat *Q = kv_gs_world(f, b->vertex);
        if (n < 2) std::memcpy(corner[n + 1], Q, sizeof corner[0]);
        out->points.push_back(Q[c.s]), out->points.push_back(Q[c.r]);
        if (b == first) {
          closes = true;
          break;
        }
        a = b;
      }
      c.count = KtNat32(out->points.size() / 2) - at;
      bool finite = std::isfinite(c.plane[0]) && std::isfinite(c.plane[1]) && std::isfinite(c.plane[2]) &&
                    std::isfinite(c.plane[3]);
      for (size_t i = 2 * size_t(at); finite && i < out->points.size(); ++i) finite = std::isfinite(out->points[i]);
      if (!finite) return false;
      RTCBounds box;
      KtFloat triangle[3][3];
      const bool as_triangle = closes && c.count == 4 && KvEmbreeGrownTriangle(corner, triangle_growth(corner), triangle);
      if (c.count >= 2 && (as_triangle || box_of(c, &out->points[2 * size_t(at)], drop, &box))) {
        if (c.count <= kNear) {
          std::copy_n(&out->points[2 * size_t(at)], 2 * c.count, c.held);
          out->points.resize(2 * size_t(at));
        } else {
          c.first = at;
        }
        const KtNat32 number = KtNat32(out->polys.size());
        out->polys.push_back(c);
        if (as_triangle) {
          ++out->grown;
          out->corners.insert(out->corners.end(), &triangle[0][0], &triangle[0][0] + 9);
        } else {
          out->boxed.push_back(number);
          out->boxes.push_back(box);
          out->corners.insert(out->corners.end(), 9, std::numeric_limits<KtFloat>::quiet_NaN());
        }
        out->refiners.push_back(kv_gs_refiner(f, poly));
      } else if (c.count >= 2 && (c.plane[0] != 0 || c.plane[1] != 0 || c.plane[2] != 0)) {
        return false;  // a box that cannot be had: walked
      }
    }
    if (f.next.offset < 0) break;
    poly = kv_field_load<KtPoly>(poly, f.next);
    if (poly == print.first) break;
  }
  return out->polys.size() >= kMinPolygons;
}

// The query Embree hands to the call-backs: its context first.
struct Query {
  RTCIntersectContext base;
  const KvGsPrimScene *scene;
  double o[3], d[3];
  double near_limit, far_limit;
  double back;     // Embree's origin lies this far back along the ray (its t is the test's plus back)
  KtFloat far_end; // Embree's far at the start
  bool two_sided;
  double width;    // of the band, in refinements; 0: every polygon taken is gathered
  double nearest;  // the nearest t taken
  double band;     // polygons beyond this are not gathered
  int count;
  bool overflow;
  struct {
    KtNat32 index;
    double t;
  } taken[kMaxGathered];
};

// Embree's far for the band as it stands, with a refinement to spare for
// the difference between Embree's t and the test's.
KtFloat ray_far(const Query &q) noexcept {
  return q.band < HUGE_VAL ? std::min(q.far_end, KvEmbreeFloatUp(q.band + q.back + reach(q.band))) : q.far_end;
}

// The walk's test on polygon `number`, gathering it when it is taken
// within the band (the band follows the nearest down).
bool gather(Query &q, KtNat32 number) noexcept {
  // Nearly every polygon met is taken and then refined: its refiner, in a
  // large mesh a miss of its own, is fetched beside the record's.
  const KvGsRefiner *refiner = &q.scene->refiners[number];
  __builtin_prefetch(refiner);
  __builtin_prefetch(reinterpret_cast<const char *>(refiner + 1) - 1);  // it may cross a line
  const PolyCopy &c = q.scene->polys[number];
  double t, H[3];
  if (!kv_gs_plane_hit(c.plane, q.two_sided, q.o, q.d, q.near_limit, q.far_limit, kNearer, &t, H) || t > q.band)
    return false;
  const KtFloat *P = corners_of(c, q.scene->points);
  bool in = false, edge = false;
  for (KtNat32 k = 0; k + 1 < c.count && !edge; ++k)
    edge = kv_gs_edge(H[c.s], H[c.r], P[2 * k], P[2 * k + 1], P[2 * k + 2], P[2 * k + 3], &in);
  if (!edge && !in) return false;
  if (q.count == kMaxGathered && q.width > 0)  // Embree's order is not t's: those the band has passed go
    q.count = int(std::remove_if(q.taken, q.taken + q.count, [&](const auto &e) { return e.t > q.band; }) - q.taken);
  if (q.count == kMaxGathered) {
    q.overflow = true;
    return false;
  }
  q.taken[q.count++] = {number, t};
  if (t < q.nearest && q.width > 0) q.nearest = t, q.band = t + (q.width + 1) * reach(t);
  return true;
}

void bounds(const RTCBoundsFunctionArguments *args) noexcept {
  const auto *s = static_cast<const KvGsPrimScene *>(args->geometryUserPtr);
  *args->bounds_o = s->boxes[args->primID];
}

// A boxed polygon Embree's ray enters.
void intersect(const RTCIntersectFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  auto &q = *reinterpret_cast<Query *>(args->context);
  auto *rh = reinterpret_cast<RTCRayHit *>(args->rayhit);
  if (!KvEmbreeSegmentMeetsBox(rh->ray, q.scene->boxes[args->primID]) || !gather(q, q.scene->boxed[args->primID])) return;
  rh->ray.tfar = std::min(rh->ray.tfar, ray_far(q));
  rh->hit.geomID = args->geomID;
  rh->hit.primID = args->primID;
}

// A grown triangle Embree meets: taken, the hit is accepted and Embree's
// far set back to the band's (beyond the hit: the band's polygons behind
// it are still met); else rejected.
void filter(const RTCFilterFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  auto &q = *reinterpret_cast<Query *>(const_cast<RTCIntersectContext *>(args->context));
  if (!gather(q, RTCHitN_primID(args->hit, 1, 0))) {
    args->valid[0] = 0;
    return;
  }
  RTCRayN_tfar(args->ray, 1, 0) = ray_far(q);
}

bool attach_triangles(RTCDevice device, KvGsPrimScene *s) noexcept {
  const size_t count = s->polys.size();
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  if (!g) return false;
  auto *vertices = static_cast<KtFloat *>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(KtFloat), 3 * count));
  auto *corners = static_cast<unsigned *>(
      rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), count));
  if (vertices && corners) {
    std::copy(s->corners.begin(), s->corners.end(), vertices);
    for (size_t i = 0; i < 3 * count; ++i) corners[i] = unsigned(i);
    rtcSetGeometryUserData(g, s);
    rtcSetGeometryIntersectFilterFunction(g, filter);
    rtcCommitGeometry(g);
    rtcAttachGeometry(s->triangles, g);
  }
  rtcReleaseGeometry(g);
  std::vector<KtFloat>().swap(s->corners);
  return vertices && corners;
}

std::shared_ptr<const KvGsPrimScene> make_scene(RTCDevice device, KtPrim p, const Print &print) noexcept {
  try {
    std::shared_ptr<KvGsPrimScene> s(new KvGsPrimScene);  // not make_shared: its tag would be exported
    s->print = print;
    if (!copy_polygons(p, print, s.get())) return nullptr;
    // Boxes are entered when grazed only if Embree walks robustly, which
    // slows its triangles (the grown triangles' margin covers its
    // rounding): each has a scene of its own.
    if (s->grown) {
      if (!(s->triangles = rtcNewScene(device)) || !attach_triangles(device, s.get())) return nullptr;
      rtcCommitScene(s->triangles);
    }
    if (!s->boxed.empty()) {
      if (!(s->boxes_scene = rtcNewScene(device))) return nullptr;
      rtcSetSceneFlags(s->boxes_scene, RTC_SCENE_FLAG_ROBUST);
      if (!KvEmbreeAttachUser(device, s->boxes_scene, unsigned(s->boxed.size()), s.get(), bounds, intersect))
        return nullptr;
      rtcCommitScene(s->boxes_scene);
    }
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) return nullptr;
    return s;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// Whether the kept scenes were made for this list as it stands.
bool current(const KvGsPickScenes &k, KtPrimRef input) noexcept {
  if (k.input != input) return false;
  size_t at = 0;
  KtPrimRef n = input->next;
  do {
    if (at >= k.order.size() || k.order[at] != n->primitive) return false;
    if (const KvGsPrimScene *s = k.at[at].get()) {
      Print now;
      if (!print_of(n->primitive, &now) || !(now == s->print)) return false;
    }
    ++at;
    if (n == input) break;
    n = n->next;
  } while (n);
  return at == k.order.size();
}

// Scenes for the list, taking over the kept ones still current.
std::shared_ptr<const KvGsPickScenes> make_scenes(KvGsKept &kept, KtPrimRef input) noexcept {
  try {
    std::unordered_map<KtPrim, std::shared_ptr<const KvGsPrimScene>> old;
    if (kept.current)
      for (const auto &s : kept.current->at)
        if (s) old.emplace(s->print.primitive, s);
    std::shared_ptr<KvGsPickScenes> k(new KvGsPickScenes);
    k->input = input;
    KtPrimRef n = input->next;
    do {
      KtPrim p = n->primitive;
      std::shared_ptr<const KvGsPrimScene> s;
      Print print;
      if (p && print_of(p, &print)) {
        const auto found = old.find(p);
        if (found != old.end() && found->second->print == print) s = found->second;
        else s = make_scene(kept.device, p, print);
      }
      k->order.push_back(p);
      k->at.push_back(std::move(s));
      if (n == input) break;
      n = n->next;
    } while (n);
    return k;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace

KvGsKept *kv_gs_kept_create() noexcept {
  const char *asked = std::getenv("VELUM_RAY_CORE");  // the ray core's reference paths: picks walk
  if (asked && std::strcmp(asked, "octree") == 0) return nullptr;
  return new (std::nothrow) KvGsKept;
}

void kv_gs_kept_destroy(KvGsKept *kept) noexcept {
  if (!kept) return;
  kept->current.reset();
  if (kept->device) rtcReleaseDevice(kept->device);
  delete kept;
}

std::shared_ptr<const KvGsPickScenes> kv_gs_kept_scenes(KvGsKept *kept, KtPrimRef input) noexcept {
  if (!kept || !input) return nullptr;
  std::lock_guard<std::mutex> hold(kept->lock);
  if (kept->current && current(*kept->current, input)) return kept->current;
  if (!kept->device) kept->device = rtcNewDevice(KvEmbreeConfig(1).text);
  if (!kept->device) return nullptr;
  kept->current = make_scenes(*kept, input);
  return kept->current;
}

bool kv_gs_kept_test(const KvGsPickScenes &scenes, size_t position, KvGsRay &ray, KtPrim p, KvGsHit *out) noexcept {
  if (position >= scenes.at.size() || scenes.order[position] != p || !scenes.at[position]) return false;
  const KvGsPrimScene &s = *scenes.at[position];
  Query q;
  rtcInitIntersectContext(&q.base);
  q.scene = &s;
  bool moving = false, finite = true;
  double size_o = 1, size_d = 0;
  for (int i = 0; i < 3; ++i) {
    q.o[i] = ray.origin[i], q.d[i] = ray.direction[i];
    moving = moving || ray.direction[i] != 0;
    finite = finite && std::isfinite(ray.origin[i]) && std::isfinite(ray.direction[i]);
    size_o = std::max(size_o, std::fabs(q.o[i])), size_d = std::max(size_d, std::fabs(q.d[i]));
  }
  // Embree's segment starts at the origin: a near limit behind it is walked.
  if (!moving || !finite || !std::isfinite(ray.far_limit) || !(ray.near_limit >= 0)) return false;
  q.near_limit = ray.near_limit, q.far_limit = ray.far_limit;
  q.two_sided = s.print.flags & KI_PRIM_FLAG_SIDEDNESS;
  if (ray.fields.contents != s.fields.contents) ray.fields = s.fields;
  // Embree's ray starts a little behind the origin, so that a triangle
  // met at the origin is not lost to the rounding of Embree's t.
  q.back = 1e-3 * size_o / size_d;
  q.far_end = KvEmbreeFloatUp((double(ray.far_limit) + q.back) * (1 + 1e-6) + 1e-6);
  // A cast gathers within a band; one the band cannot decide is cast
  // again in a wider one, and at last gathering every polygon taken along
  // the ray (in a dense mesh more polygons lie within a narrow band).
  for (const double width : {2.0, 16.0, 0.0}) {
    q.width = width;
    q.nearest = HUGE_VAL, q.band = HUGE_VAL;
    q.count = 0, q.overflow = false;
    RTCRayHit rh;
    rh.ray.org_x = KtFloat(q.o[0] - q.back * q.d[0]);
    rh.ray.org_y = KtFloat(q.o[1] - q.back * q.d[1]);
    rh.ray.org_z = KtFloat(q.o[2] - q.back * q.d[2]);
    rh.ray.dir_x = ray.direction[0], rh.ray.dir_y = ray.direction[1], rh.ray.dir_z = ray.direction[2];
    rh.ray.tnear = 0;  // the test applies the near limit
    rh.ray.tfar = q.far_end;
    rh.ray.time = 0;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = rh.hit.primID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    // The band carries from one scene to the other (each gathers within it).
    if (s.triangles) rtcIntersect1(s.triangles, &q.base, &rh);
    if (s.boxes_scene) {
      rh.ray.tfar = ray_far(q);
      rtcIntersect1(s.boxes_scene, &q.base, &rh);
    }
    if (q.overflow) return false;
    if (!q.count) {
      *out = kv_gs_polygon_finish(ray, p, nullptr, nullptr, nullptr, 0);
      return true;
    }
    auto *begin = q.taken, *end = q.taken + q.count;
    // Everything at or below `cut` was gathered (the band keeps one
    // refinement to spare); the walk's choice among those is its choice
    // among all when no refined t rises above the cut and none lies within
    // one refinement below it. A polygon there moves the cut past it.
    // (t is never below the near limit, 0 or more.)
    double cut = HUGE_VAL;
    if (width > 0) {
      const double limit = q.band - reach(q.nearest);
      cut = q.nearest + 2 * reach(q.nearest);
      for (bool moved = true; moved && cut <= limit;) {
        moved = false;
        const double low = cut - reach(cut) - 1e-9 * (std::fabs(cut) + 1);
        for (auto *c = begin; c != end; ++c) {
          if (c->t > cut || c->t <= low) continue;  // below low, t + refinement stays below the cut
          cut = std::max(cut, c->t + 2 * reach(c->t) + 2e-9 * (std::fabs(c->t) + 1));
          moved = true;
        }
      }
      if (cut > limit) continue;
    }
    end = std::remove_if(begin, end, [&](const auto &c) { return c.t > cut; });
    std::sort(begin, end, [](const auto &a, const auto &b) { return a.index < b.index; });
    double t_best = kNearer, t_win = 0;
    const PolyCopy *win = nullptr;
    for (auto *c = begin; c != end; ++c) {
      const double r = kv_gs_refine(s.refiners[c->index], q.o, q.d, c->t);
      if (c->t < t_best) t_best = r, win = &s.polys[c->index], t_win = c->t;
    }
    double H[3];
    for (int i = 0; i < 3; ++i) H[i] = q.o[i] + t_win * q.d[i];
    *out = kv_gs_polygon_finish(ray, p, win->polygon, win->plane, H, t_best);
    return true;
  }
  assert(!"the last cast, without a band, always decides");
  return false;
}
