/*
** Stage 2 of a render: one visible (expanded) primitive becomes edges and
** polygons. Vertices are projected to homogeneous screen space; polygons
** facing away are culled, inside a back-face band (τ = |R|·control
** 0x190017, R the screen's depth row in world space) after marking their
** boundary edges hidden; every edge is classified (silhouette where one
** of its polygons was culled, wanted when its kinds are processed) and
** goes to the edges to segment or to those drawn directly. A primitive
** that crosses the view volume is cut by the six limits of the clip box:
** its edges homogeneously (ε 1e-6), its polygons to clipped outlines whose
** sides on a limit become view-boundary edges (0x2 | 0x2000/0x4000/
** 0x8000). A vertex is the primitive's own record: faces that share their
** vertices share a smooth edge (0x10), and faces that meet at a sharp edge
** with vertices of their own (a box's, or a mesh whose normals were split
** at its creases) each border it (0x2), so it is segmented whether or not
** it is a silhouette. Only reads the primitive.
*/
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "ki/matrix.h"
#include "ki/view.h"
#include "render/hiddenline/hl_scene.h"

namespace {

constexpr float kClipOffset = 1e-6f;  // the limits are widened by this much
constexpr double kOnLimit = 1e-5;     // a clipped vertex this near a limit lies on it
constexpr double kEdgeOn = 0.01;      // |c| of a screen plane below which a polygon hides nothing
constexpr KtNat32 kClassifyAlways = KV_HL_CLASSIFY_ALWAYS;

struct HP {
  double h[4];             // homogeneous screen point
  double w[3];             // world point
  double uv[2] = {0, 0};   // parametric coordinates, when asked for and present
  bool made = false;
};

struct Work {
  KtHLVars &v;
  KvHLScene &s;
  KtPrim prim;
  double s2w[16];
  double R[4];
  double tau;
  const KtFloat *box;
  bool line, open, two_sided, polygons, parametric;
  std::vector<HP> verts;
  std::vector<std::vector<int>> rings;
  std::vector<std::array<double, 4>> planes;  // world planes as stored (outward)
  std::vector<int> keep;                       // per ring: kept (1), not (0)
};

template <class T>
T load(const void *rec, KtInt32 offset) noexcept {
  T value;
  std::memcpy(&value, static_cast<const char *>(rec) + offset, sizeof value);
  return value;
}

// Signed distance of h inside limit k (x min, x max, y min, y max, z min, z max).
float inside(const double h[4], int k, const KtFloat *box) noexcept {
  const int axis = k / 2;
  const float e = (k & 1) ? float(box[k] * h[3] - h[axis]) : float(h[axis] - box[k] * h[3]);
  return e + kClipOffset;
}

HP mix(const HP &a, const HP &b, double t) noexcept {  // a + t (b − a)
  HP r;
  for (int i = 0; i < 4; ++i) r.h[i] = a.h[i] + t * (b.h[i] - a.h[i]);
  for (int i = 0; i < 3; ++i) r.w[i] = a.w[i] + t * (b.w[i] - a.w[i]);
  for (int i = 0; i < 2; ++i) r.uv[i] = a.uv[i] + t * (b.uv[i] - a.uv[i]);
  r.made = true;
  return r;
}

// The segment A–B against limit k: 1 when the limit rejects it, else 0
// with its end outside moved to the crossing.
int clip_limit(int k, HP &a, HP &b, const KtFloat *box) noexcept {
  const float ea = inside(a.h, k, box), eb = inside(b.h, k, box);
  if (ea < 0 && eb < 0) return 1;
  if (ea >= 0 && eb >= 0) return 0;
  if (ea < 0) a = mix(a, b, double(ea) / (double(ea) - double(eb)));
  else b = mix(a, b, double(ea) / (double(ea) - double(eb)));
  return 0;
}

// A lower limit (keep x ≥ L·w along its axis), an upper one (x ≤ L·w).
int hl_clip_hpt_in(int axis, HP &a, HP &b, const KtFloat *box) noexcept { return clip_limit(2 * axis, a, b, box); }
int hl_clip_hpt_out(int axis, HP &a, HP &b, const KtFloat *box) noexcept { return clip_limit(2 * axis + 1, a, b, box); }

// The segment A–B against the six limits in turn; false when a limit
// rejects it, else A and B are its part inside.
bool hl_clip_hpt(HP &a, HP &b, const KtFloat *box) noexcept {
  for (int axis = 0; axis < 3; ++axis)
    if (hl_clip_hpt_in(axis, a, b, box) || hl_clip_hpt_out(axis, a, b, box)) return false;
  return true;
}

// An outline cut by the six limits (the polygon's part inside the view volume).
std::vector<HP> clip_outline(std::vector<HP> pts, const KtFloat *box) {
  for (int k = 0; k < 6 && !pts.empty(); ++k) {
    std::vector<HP> out;
    for (size_t i = 0; i < pts.size(); ++i) {
      const HP &c = pts[i], &n = pts[(i + 1) % pts.size()];
      const float ec = inside(c.h, k, box), en = inside(n.h, k, box);
      if (ec >= 0) out.push_back(c);
      if ((ec >= 0) != (en >= 0)) out.push_back(mix(c, n, double(ec) / (double(ec) - double(en))));
    }
    pts.swap(out);
  }
  return pts;
}

void kv_hl_div_prim_vert(const HP &p, double out[4]) noexcept {
  const double f = p.h[3] != 0 ? 1 / p.h[3] : 0;
  out[0] = p.h[0] * f, out[1] = p.h[1] * f, out[2] = p.h[2] * f, out[3] = p.h[3];
}

bool near(double p, double q) noexcept { return std::fabs(p - q) < kOnLimit * (1 + std::fabs(p) + std::fabs(q)); }

KtNat32 hl_get_vert_clip_flag(const double p[4], const KtFloat *box) noexcept {
  KtNat32 f = 0;
  for (int axis = 0; axis < 3; ++axis) {
    if (near(p[axis], box[2 * axis])) f |= 1u << (2 * axis);
    else if (near(p[axis], box[2 * axis + 1])) f |= 2u << (2 * axis);
  }
  return f;
}

KtNat32 boundary_flags(KtNat32 common) noexcept {
  if (!common) return 0;
  KtNat32 f = KV_HL_BORDER;
  if (common & 0x3u) f |= KV_HL_ON_X_LIMIT;
  if (common & 0xCu) f |= KV_HL_ON_Y_LIMIT;
  if (common & 0x30u) f |= KV_HL_ON_Z_LIMIT;
  return f;
}

// Newell's plane of a world outline, unit normal.
std::array<double, 4> world_plane(const Work &w, const std::vector<int> &ring) noexcept {
  double n[3] = {0, 0, 0}, c[3] = {0, 0, 0};
  const size_t k = ring.size();
  for (size_t i = 0; i < k; ++i) {
    const double *a = w.verts[size_t(ring[i])].w, *b = w.verts[size_t(ring[(i + 1) % k])].w;
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    for (int j = 0; j < 3; ++j) c[j] += a[j] / double(k);
  }
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > 0) n[0] /= l, n[1] /= l, n[2] /= l;
  return {n[0], n[1], n[2], -(n[0] * c[0] + n[1] * c[1] + n[2] * c[2])};
}

double facing(const Work &w, const std::array<double, 4> &p) noexcept {
  return p[0] * w.R[0] + p[1] * w.R[1] + p[2] * w.R[2] + p[3] * w.R[3];
}

bool kv_hl_hvector_visible(const Work &w, const std::array<double, 4> &p) noexcept { return facing(w, p) < 0; }

// out_i = Σ_j plane_j · m[i][j], rounded to single precision.
void kv_hl_transform_plane(double out[4], const std::array<double, 4> &plane, const double m[16]) noexcept {
  for (int i = 0; i < 4; ++i) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) sum += plane[size_t(j)] * m[4 * i + j];
    out[i] = double(float(sum));
  }
}

// 0, 1 keep (facing the viewer; 1 within the band); 2 in the band facing
// away; −1 away (also for a non-number).
int kv_hl_hvector_classify(double s, double tau) noexcept {
  if (s < -tau) return 0;
  if (s < 0) return 1;
  if (s < tau) return 2;
  return -1;
}

bool hl_chk_silhouette(const KtHLVars &v, const double n[3]) noexcept {
  if (!v.view_direction || (n[0] == 0 && n[1] == 0 && n[2] == 0)) return false;
  const float d = float(n[0]) * v.view_direction[0] + float(n[1]) * v.view_direction[1] + float(n[2]) * v.view_direction[2];
  return std::fabs(d) < float(v.silhouette_tolerance) * (1 + std::fabs(d));
}

bool wanted_kind(const KtHLVars &v, KtNat32 f) noexcept { return (f & v.edges) && !(f & v.excluded); }

// An edge beside polygons (rings) p[0] and p[1] (−1: none) with kinds f:
// a silhouette (0x4 added to f) where exactly one of two distinct
// polygons is kept, or a border polygon's plane lies along the view;
// whether it is wanted. An edge of no kept polygon is left alone unless
// it is always classified or the primitive is two-sided.
bool kv_hl_classify_edge(const Work &w, const int p[2], KtNat32 &f) noexcept {
  const int p0 = p[0], p1 = p[1];
  const bool k0 = w.keep[size_t(p0)], k1 = p1 >= 0 && w.keep[size_t(p1)];
  if (!k0 && !k1 && !(f & kClassifyAlways) && !w.two_sided) return false;
  if (p1 >= 0 && p0 != p1) {
    if (k0 != k1) f |= KV_HL_SILHOUETTE;
  } else if (p1 < 0) {
    const double nrm[3] = {w.planes[size_t(p0)][0], w.planes[size_t(p0)][1], w.planes[size_t(p0)][2]};
    if (hl_chk_silhouette(w.v, nrm)) f |= KV_HL_SILHOUETTE;
  }
  return wanted_kind(w.v, f);
}

int add_edge_record(const Work &w, KvHLScene &s, KtPrim prim, const HP &a, const HP &b, KtNat32 flags, int poly) {
  KvHLEdge e;
  if (w.parametric) {
    e.parametric = true;
    for (int i = 0; i < 2; ++i) e.up[i] = a.uv[i], e.uq[i] = b.uv[i];
  }
  kv_hl_div_prim_vert(a, e.p);
  kv_hl_div_prim_vert(b, e.q);
  std::memcpy(e.wp, a.w, sizeof e.wp);
  std::memcpy(e.wq, b.w, sizeof e.wq);
  e.line = kv_hl_line(e.p, e.q);
  e.flags = flags;
  e.polys[0] = poly;
  e.primitive = prim;
  s.edges.push_back(std::move(e));
  return int(s.edges.size() - 1);
}

void segment_it(KvHLScene &s, int edge) {
  s.edges[size_t(edge)].segmented = true;
  s.edges[size_t(edge)].breaks = {0.0, 1.0};
  s.to_segment.push_back(edge);
}

// The screen plane of a kept polygon from its world plane (turned toward
// the viewer); false when it is seen edge-on.
bool hl_update_poly(const Work &w, int ring, KvHLPoly &p, bool strict) noexcept {
  std::array<double, 4> P = w.planes[size_t(ring)];
  std::memcpy(p.world, P.data(), sizeof p.world);
  if (!kv_hl_hvector_visible(w, P))
    for (double &x : P) x = -x;
  kv_hl_transform_plane(p.plane, P, w.s2w);
  const double l = std::sqrt(p.plane[0] * p.plane[0] + p.plane[1] * p.plane[1] + p.plane[2] * p.plane[2]);
  if (l > 0)
    for (double &x : p.plane) x /= l;
  const double c = std::fabs(p.plane[2]);
  return strict ? c > kEdgeOn : c >= kEdgeOn;
}

KtStatus build(Work &w) {
  KvHLScene &s = w.s;
  const KtHLVars &v = w.v;
  // Classify the polygons; the primitive is wholly inside when no vertex is out.
  bool all_in = true;
  for (const HP &p : w.verts)
    for (int k = 0; k < 6 && all_in; ++k) all_in = inside(p.h, k, w.box) >= 0;
  const size_t n = w.rings.size();
  w.keep.assign(n, 0);
  std::vector<char> band(n, 0);
  w.planes.resize(n);
  if (w.polygons)
    for (size_t r = 0; r < n; ++r) {
      w.planes[r] = world_plane(w, w.rings[r]);
      const double sv = facing(w, w.planes[r]);
      const int c = all_in ? kv_hl_hvector_classify(sv, w.tau) : (sv < 0 ? 0 : -1);
      w.keep[r] = w.two_sided || c == 0 || c == 1;
      band[r] = !w.two_sided && c == 2;
    }
  // The edges: one per side, shared by the two polygons that traverse it.
  struct Side {
    int a, b, polys[2];
  };
  std::vector<Side> sides;
  std::map<std::pair<int, int>, int> by_ends;
  std::vector<std::vector<int>> ring_sides(n);
  for (size_t r = 0; r < n; ++r) {
    const std::vector<int> &ring = w.rings[r];
    const size_t k = ring.size();
    const size_t count = (w.line && w.open) ? k - 1 : k;
    for (size_t i = 0; i < count; ++i) {
      const int a = ring[i], b = ring[(i + 1) % k];
      if (a == b) continue;
      const auto key = std::minmax(a, b);
      if (!w.line) {
        if (auto it = by_ends.find(key); it != by_ends.end()) {
          Side &e = sides[size_t(it->second)];
          if (e.polys[1] < 0) e.polys[1] = int(r);
          ring_sides[r].push_back(it->second);
          continue;
        }
        by_ends.emplace(key, int(sides.size()));
      }
      ring_sides[r].push_back(int(sides.size()));
      sides.push_back({a, b, {w.line ? -1 : int(r), -1}});
    }
  }
  // Polygons kept become scene polygons (their index known before the edges).
  std::vector<int> scene_poly(n, -1);
  for (size_t r = 0; r < n; ++r)
    if (w.keep[r]) {
      scene_poly[r] = int(s.polys.size());
      s.polys.emplace_back();
    }
  std::vector<int> side_edge(sides.size(), -1);
  for (size_t i = 0; i < sides.size(); ++i) {
    const Side &e = sides[i];
    KtNat32 f;
    bool wanted;
    if (w.line) {
      f = KV_HL_LINE | KV_HL_SILHOUETTE;
      wanted = true;
    } else {
      const int p0 = e.polys[0], p1 = e.polys[1];
      f = p1 < 0 ? KV_HL_BORDER : p0 == p1 ? KV_HL_RING_SKIP : KV_HL_SHARED;
      if (p1 >= 0 && p0 != p1) {
        const auto &a = w.planes[size_t(p0)], &b = w.planes[size_t(p1)];
        if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < 1 - 1e-6) f = KV_HL_CREASE;
      }
      if (p1 < 0 && band[size_t(p0)]) f |= KV_HL_HIDDEN;  // the band's mark, this render only
      wanted = kv_hl_classify_edge(w, e.polys, f);
    }
    HP a = w.verts[size_t(e.a)], b = w.verts[size_t(e.b)];
    if (!all_in && !hl_clip_hpt(a, b, w.box)) continue;  // wholly outside: no clipped ends
    const int id = add_edge_record(w, s, w.prim, a, b, f, -1);
    KvHLEdge &edge = s.edges[size_t(id)];
    for (int j = 0; j < 2; ++j) edge.polys[j] = (!w.line && e.polys[j] >= 0) ? scene_poly[size_t(e.polys[j])] : -1;
    if (!w.line && e.polys[0] >= 0 && edge.polys[0] < 0) std::swap(edge.polys[0], edge.polys[1]);
    side_edge[i] = id;
    if (wanted) segment_it(s, id);
    else if ((f & KV_HL_HIDDEN) || ((v.output_kinds & KV_HL_HIDDEN) && wanted_kind(v, f))) s.direct.push_back(id);
  }
  // The kept polygons: outline, ring and screen plane; cut by the view
  // volume when a vertex lies outside it.
  for (size_t r = 0; r < n; ++r) {
    if (scene_poly[r] < 0) continue;
    const int pi = scene_poly[r];
    const std::vector<int> &ring = w.rings[r];
    bool out = false;
    for (int i : ring)
      for (int k = 0; k < 6 && !out; ++k) out = inside(w.verts[size_t(i)].h, k, w.box) < 0;
    KvHLPoly &p = s.polys[size_t(pi)];
    const bool usable = hl_update_poly(w, int(r), p, out);
    if (!out) {
      for (int i : ring) {
        double d[4];
        kv_hl_div_prim_vert(w.verts[size_t(i)], d);
        p.xy.push_back(d[0]), p.xy.push_back(d[1]);
      }
      for (int side : ring_sides[r])
        if (side_edge[size_t(side)] >= 0) p.ring.push_back(side_edge[size_t(side)]);
    } else {
      std::vector<HP> pts;
      for (int i : ring) pts.push_back(w.verts[size_t(i)]);
      pts = clip_outline(std::move(pts), w.box);
      if (pts.size() < 3) continue;
      std::vector<KtNat32> clip(pts.size());
      for (size_t i = 0; i < pts.size(); ++i) {
        double d[4];
        kv_hl_div_prim_vert(pts[i], d);
        p.xy.push_back(d[0]), p.xy.push_back(d[1]);
        clip[i] = pts[i].made ? hl_get_vert_clip_flag(d, w.box) : 0;
      }
      for (size_t i = 0; i < pts.size(); ++i) {
        const size_t j = (i + 1) % pts.size();
        const KtNat32 f = boundary_flags(clip[i] & clip[j]);
        const int id = add_edge_record(w, s, w.prim, pts[i], pts[j], f, pi);
        p.ring.push_back(id);
        if (f) segment_it(s, id);
      }
    }
    if (usable && !p.ring.empty()) s.visible_polys.push_back(pi);
  }
  return 0;
}

}  // namespace

KtStatus kv_hl_add_visible_prim(KvHLScene &s, KtPrim prim) {
  KtHLVars &v = *kv_hl_vars();
  const KtNat32 flags = KiPrimitiveGetFlags(prim);
  const KtNat32 kind = KI_PRIM_KIND(flags);
  const KtContents c = KiPrimitiveGetContents(prim);
  const KtInt32 world_at = KiContentsFindOffset(c, KI_PROP_VERT_WORLD);
  const KtInt32 vrefs_at = KiContentsFindOffset(c, KI_PROP_POLY_VREFS);
  const KtInt32 next_at = KiContentsFindOffset(c, KI_PROP_POLY_NEXT);
  const KtInt32 uv_at = v.parametric ? KiContentsFindOffset(c, KI_PROP_VERT_PARAMETRIC) : -1;
  if (world_at < 0 || vrefs_at < 0 || !v.clip_box) return KI_STATUS_BAD_ARGUMENT;
  Work w{v, s, prim, {}, {}, 0, v.clip_box, false, false, false, false, uv_at >= 0, {}, {}, {}, {}};
  w.line = kind == KI_PRIM_KIND_LINE || kind == KI_PRIM_KIND_LINE_SET;
  w.polygons = kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH;
  if (!w.line && !w.polygons) return 0;
  w.open = flags & KI_PRIM_FLAG_OPEN;
  w.two_sided = flags & KI_PRIM_FLAG_SIDEDNESS;
  KtMatrix w2s, s2w;
  if (KI_FAILED(KiViewGetMatrices(nullptr, w2s, s2w))) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(w.s2w, s2w, sizeof w.s2w);
  double r2 = 0;
  for (int i = 0; i < 4; ++i) w.R[i] = double(float(s2w[8 + i])), r2 += w.R[i] * w.R[i];
  w.tau = std::sqrt(r2) * v.back_face_factor;
  // The vertices by record; one ring of indices per polygon.
  std::map<const void *, int> index_of;
  KtData cell{};
  void *first = nullptr;
  if (!KI_FAILED(KiPrimitiveGetProperty(prim, KI_PROP_PRIM_POLYS, &cell)) && cell.value.ptr)
    first = load<void *>(cell.value.ptr, 0);
  size_t steps = 0;
  for (void *poly = first; poly;) {
    if (KtVref ring = load<KtVref>(poly, vrefs_at)) {
      std::vector<int> idx;
      KtVref r = ring;
      do {
        const KtFloat *p = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(r->vertex) + world_at);
        auto [it, fresh] = index_of.emplace(r->vertex, int(w.verts.size()));
        if (fresh) {
          HP h;
          KtHPoint sp;
          KiViewProjectWorldToScreen(p, sp);
          for (int j = 0; j < 4; ++j) h.h[j] = sp[j];
          for (int j = 0; j < 3; ++j) h.w[j] = p[j];
          if (uv_at >= 0) {
            const KtFloat *uv = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(r->vertex) + uv_at);
            h.uv[0] = uv[0], h.uv[1] = uv[1];
          }
          w.verts.push_back(h);
        }
        idx.push_back(it->second);
        r = r->next;
        if (++steps > (1u << 26)) return KI_STATUS_ERROR_INVALID;  // a broken vertex ring
      } while (r && r != ring);
      if (idx.size() >= (w.line ? 2u : 3u)) w.rings.push_back(std::move(idx));
    }
    if (next_at < 0) break;
    poly = load<void *>(poly, next_at);
    if (poly == first) break;
  }
  if (w.verts.empty()) return KI_STATUS_BAD_ARGUMENT;
  // Wholly outside one limit: nothing to do.
  for (int k = 0; k < 6; ++k) {
    bool all_out = true;
    for (const HP &p : w.verts) all_out = all_out && inside(p.h, k, w.box) < 0;
    if (all_out) return 0;
  }
  return build(w);
}
