/*
** The single-shot hidden-line render (execute 0x190001): the primitive
** list is expanded to polygons and poly-lines, projected to the screen,
** every edge is cut where another edge crosses or overlaps it, and each
** piece's test point is tested analytically against the screen planes and
** outlines of the polygons in front of it; the pieces whose flags match
** the output kinds go to the image driver as two-point lines (kind 0x404
** with screen points), the edge flag announced on every change. The image
** and its primitives go through the driver module's calls, so its
** emulations (the in-memory rasteriser) serve drivers that draw no lines.
**
** This first layer pairs every edge with every other (no window
** subdivision yet) and leaves out polygons that reach behind the eye (no
** homogeneous clipping yet). One render at a time: a second execute while
** one runs is refused. The scene's own primitives are only read.
*/
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/view.h"
#include "render/hiddenline/hl_private.h"

namespace {

constexpr KtNat32 kExpandFlags =
    KI_EXPAND_RENDER | KI_EXPAND_RECURSE | KI_EXPAND_PARENT | KI_EXPAND_IN_PLACE | KI_EXPAND_NO_RIBBONS;
constexpr KtNat32 kExpandComposite = 0x8u;    // added for composite kinds
constexpr KtNat32 kLineKind = KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS;
constexpr KtNat32 kSmooth = 0x10u;            // an edge between coplanar polygons: not drawn by default

struct Poly {
  std::vector<double> xy;  // screen outline
  double plane[4];         // a·x + b·y + c·z + d = 0 in screen space
};
struct Edge {
  double p[3], q[3];  // screen end points after division by w
  int polys[2] = {-1, -1};
  KtNat32 flags = 0;
};
struct Scene {
  std::vector<Poly> polys;
  std::vector<Edge> edges;
  std::map<std::tuple<float, float, float, float, float, float>, int> by_ends;
};

template <class T>
T load(const void *rec, KtInt32 offset) noexcept {
  T value;
  std::memcpy(&value, static_cast<const char *>(rec) + offset, sizeof value);
  return value;
}
void *first_of(KtPrim prim, KtNat32 id) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(prim, id, &cell)) || !cell.value.ptr) return nullptr;
  return load<void *>(cell.value.ptr, 0);
}

// Newell's plane of the screen outline.
void plane_of(const std::vector<double> &pts, double out[4]) noexcept {
  double n[3] = {0, 0, 0}, c[3] = {0, 0, 0};
  const size_t k = pts.size() / 3;
  for (size_t i = 0; i < k; ++i) {
    const double *a = &pts[3 * i], *b = &pts[3 * ((i + 1) % k)];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    for (int j = 0; j < 3; ++j) c[j] += a[j] / double(k);
  }
  out[0] = n[0], out[1] = n[1], out[2] = n[2];
  out[3] = -(n[0] * c[0] + n[1] * c[1] + n[2] * c[2]);
}

bool coplanar(const Poly &a, const Poly &b) noexcept {
  const double la = std::sqrt(a.plane[0] * a.plane[0] + a.plane[1] * a.plane[1] + a.plane[2] * a.plane[2]);
  const double lb = std::sqrt(b.plane[0] * b.plane[0] + b.plane[1] * b.plane[1] + b.plane[2] * b.plane[2]);
  if (la == 0 || lb == 0) return false;
  const double dot = (a.plane[0] * b.plane[0] + a.plane[1] * b.plane[1] + a.plane[2] * b.plane[2]) / (la * lb);
  return dot > 1 - 1e-8;
}

void add_edge(Scene &s, const KtFloat *wa, const KtFloat *wb, const double *sa, const double *sb, int poly,
              KtNat32 flags) {
  auto key = std::make_tuple(wa[0], wa[1], wa[2], wb[0], wb[1], wb[2]);
  auto rev = std::make_tuple(wb[0], wb[1], wb[2], wa[0], wa[1], wa[2]);
  if (std::get<0>(rev) < std::get<0>(key) || (std::get<0>(rev) == std::get<0>(key) && rev < key)) std::swap(key, rev);
  if (poly >= 0) {
    auto it = s.by_ends.find(key);
    if (it != s.by_ends.end()) {
      Edge &e = s.edges[size_t(it->second)];
      if (e.polys[1] < 0) e.polys[1] = poly;
      return;
    }
    s.by_ends.emplace(key, int(s.edges.size()));
  }
  Edge e;
  std::memcpy(e.p, sa, sizeof e.p);
  std::memcpy(e.q, sb, sizeof e.q);
  e.polys[0] = poly;
  e.flags = flags;
  s.edges.push_back(e);
}

// One polygon (or poly-line) ring: projected, its edges gathered.
void gather_ring(Scene &s, KtVref ring, KtInt32 world_at, bool line, bool closed) {
  std::vector<const KtFloat *> world;
  std::vector<double> screen;
  KtVref r = ring;
  do {
    const KtFloat *w = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(r->vertex) + world_at);
    KtHPoint h;
    KiViewProjectWorldToScreen(w, h);
    if (!(h[3] > 0)) return;  // behind the eye: left out until clipping is built
    world.push_back(w);
    for (int j = 0; j < 3; ++j) screen.push_back(double(h[j]) / h[3]);
    r = r->next;
  } while (r && r != ring && world.size() < (1u << 20));
  const size_t k = world.size();
  if (k < 2) return;
  int poly = -1;
  if (!line && k >= 3) {
    Poly p;
    plane_of(screen, p.plane);
    for (size_t i = 0; i < k; ++i) p.xy.push_back(screen[3 * i]), p.xy.push_back(screen[3 * i + 1]);
    poly = int(s.polys.size());
    s.polys.push_back(std::move(p));
  }
  const size_t sides = closed ? k : k - 1;
  for (size_t i = 0; i < sides; ++i) {
    const size_t j = (i + 1) % k;
    add_edge(s, world[i], world[j], &screen[3 * i], &screen[3 * j], poly,
             line ? (KV_HL_LINE | KV_HL_SILHOUETTE) : KV_HL_SILHOUETTE);
  }
}

void gather_prim(Scene &s, KtPrim prim) {
  const KtNat32 flags = KiPrimitiveGetFlags(prim);
  const KtNat32 kind = KI_PRIM_KIND(flags);
  const KtContents c = KiPrimitiveGetContents(prim);
  const KtInt32 world_at = KiContentsFindOffset(c, KI_PROP_VERT_WORLD);
  const KtInt32 vrefs_at = KiContentsFindOffset(c, KI_PROP_POLY_VREFS);
  const KtInt32 next_at = KiContentsFindOffset(c, KI_PROP_POLY_NEXT);
  if (world_at < 0 || vrefs_at < 0) return;
  const bool line = kind == KI_PRIM_KIND_LINE || kind == KI_PRIM_KIND_LINE_SET;
  const bool closed = !(flags & KI_PRIM_FLAG_OPEN);
  void *first = first_of(prim, KI_PROP_PRIM_POLYS);
  for (void *poly = first; poly;) {
    if (KtVref ring = load<KtVref>(poly, vrefs_at)) gather_ring(s, ring, world_at, line, line ? closed : true);
    if (next_at < 0) break;
    poly = load<void *>(poly, next_at);
    if (poly == first) break;
  }
}

bool trivial(KtNat32 kind) noexcept {
  return kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH || kind == KI_PRIM_KIND_LINE ||
         kind == KI_PRIM_KIND_LINE_SET;
}

void gather_list(Scene &s, KtPrimRef list) {
  if (!list) return;
  KtPrimRef n = list;
  do {
    if (KtPrim prim = n->primitive) {
      const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(prim));
      KtPrimRef expanded = KiPrimitiveExpand(prim, nullptr, kExpandFlags | (trivial(kind) ? 0 : kExpandComposite));
      if (expanded) {
        KtPrimRef m = expanded;
        do {
          if (m->primitive) gather_prim(s, m->primitive);
          m = m->next;
        } while (m && m != expanded);
        KiPrimitiveReferenceContract(expanded);
      } else if (trivial(kind)) {
        gather_prim(s, prim);
      }
    }
    n = n->next;
  } while (n && n != list);
}

// Edges between coplanar polygons are smooth: not drawn by default.
void classify(Scene &s) noexcept {
  for (Edge &e : s.edges)
    if (e.polys[0] >= 0 && e.polys[1] >= 0 && coplanar(s.polys[size_t(e.polys[0])], s.polys[size_t(e.polys[1])]))
      e.flags = kSmooth;
}

// Whether any polygon other than the edge's own lies in front of T.
bool hidden(const Scene &s, const Edge &e, const double t[3], double tolerance) noexcept {
  for (size_t i = 0; i < s.polys.size(); ++i) {
    if (int(i) == e.polys[0] || int(i) == e.polys[1]) continue;
    const Poly &p = s.polys[i];
    if (p.plane[2] == 0) continue;  // seen edge-on: covers nothing
    const double z = -(p.plane[0] * t[0] + p.plane[1] * t[1] + p.plane[3]) / p.plane[2];
    if (z >= t[2] - tolerance) continue;  // not in front
    if (kv_hl_point_in_outline(t[0], t[1], p.xy.data(), int(p.xy.size() / 2))) return true;
  }
  return false;
}

struct Out {
  KtHLVars &v;
  KtNat32 flag = ~0u;
  KtStatus line(KtNat32 flags, const double a[3], const double b[3]) noexcept {
    if (flags != flag) {
      flag = flags;
      KiDriverEdgeFlag(nullptr, flags);
    }
    KtFloat pa[4] = {KtFloat(a[0]), KtFloat(a[1]), KtFloat(a[2]), 1}, pb[4] = {KtFloat(b[0]), KtFloat(b[1]), KtFloat(b[2]), 1};
    const KtFloat *pts[2] = {pa, pb};
    const KtImagePrimitiveData data = {nullptr, pts};
    if (auto f = reinterpret_cast<KtDriverOpWord>(v.op_primitive_begin)) f(0);
    KtStatus s = 0;
    s = KiDriverImagePrimitive(nullptr, kLineKind, 2, &data);
    if (auto f = reinterpret_cast<KtDriverOpVoid>(v.op_primitive_end)) f();
    return s;
  }
};

KtStatus draw(KtHLVars &v, Scene &s) {
  Out out{v};
  std::vector<double> t;
  for (size_t i = 0; i < s.edges.size(); ++i) {
    const Edge &e = s.edges[i];
    if (!(e.flags & v.edges) || (e.flags & v.excluded)) continue;
    t.assign({0.0, 1.0});
    for (size_t j = 0; j < s.edges.size(); ++j) {
      if (j == i) continue;
      double cut[2];
      const int n = kv_hl_breakpoints(e.p, e.q, s.edges[j].p, s.edges[j].q, cut);
      t.insert(t.end(), cut, cut + n);
    }
    t.resize(size_t(kv_hl_merge_breakpoints(t.data(), int(t.size()))));
    const double tol = (e.flags & KV_HL_LINE) ? v.line_depth_tolerance : v.depth_tolerance;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
      double a[3], b[3], m[3];
      for (int j = 0; j < 3; ++j) {
        a[j] = e.p[j] + (e.q[j] - e.p[j]) * t[k];
        b[j] = e.p[j] + (e.q[j] - e.p[j]) * t[k + 1];
        m[j] = 0.5 * (a[j] + b[j]);
      }
      const KtNat32 flags = (e.flags & ~(KV_HL_HIDDEN | KV_HL_VISIBLE)) | (hidden(s, e, m, tol) ? KV_HL_HIDDEN : KV_HL_VISIBLE);
      if (!(flags & v.output_kinds)) continue;
      if (v.output && !v.output(nullptr, nullptr)) continue;
      if (const KtStatus st = out.line(flags, a, b); KI_FAILED(st)) return st;
    }
    if (const KtStatus st = kv_hl_check_interrupt()) return st;
  }
  return 0;
}

struct Running {
  std::atomic<bool> &flag;
  ~Running() { flag.store(false); }
};

}  // namespace

KtStatus kv_hl_execute(KtNat32 id) noexcept {
  if (id != KI_EXECUTE_VECTOR) return KV_HL_UNKNOWN;
  KtHLVars *vp = kv_hl_vars();
  if (!vp) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtHLVars &v = *vp;
  if (v.rendering.exchange(true)) return KI_STATUS_REFUSED;
  Running running{v.rendering};
  kv_hl_update_vars();  // the driver's operations as they are now
  const KtStatus evaluated = KiViewEvaluate(KiViewGet());
  if (KI_FAILED(evaluated)) return evaluated;
  KiDriverImageType(nullptr, 1);
  if (v.image_rect)
    KiDriverImageBegin(nullptr, KtNat32(v.image_rect[0]), KtNat32(v.image_rect[1]), KtNat32(v.image_rect[2]),
                       KtNat32(v.image_rect[3]));
  KtStatus status = 0;
  try {
    Scene scene;
    gather_list(scene, KiPrimitiveListGet());
    classify(scene);
    status = draw(v, scene);
  } catch (const std::bad_alloc &) {
    status = KI_STATUS_NO_MEMORY;
  }
  KiDriverImageEnd(nullptr);
  return status;
}
