/*
** The fragment list of a pixel (or a run of whole pixels): a growable
** array sorted by depth, linked with the fragments of one smooth surface
** merged and coplanar overlaps settled, then resolved under a mask in one
** descent that removes hidden surfaces, composes transparency, blends
** interpenetrating surfaces and anti-aliases. The descent is bounded by
** the render depths and the contribution limit; what lies beyond them is
** the ray ambient colour.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "render/advanced/advanced_private.h"

KtInt32 kv_ar_dynarray_inc(KtInt32 n, KtInt32 s) noexcept {
  const KtInt32 q = n / 50;
  if (q < s) return s;
  return s * std::min(q / s + 1, 50);
}

void init_fragment_list() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  if (v.fragments && v.fragment_count) std::memset(v.fragments, 0, sizeof(*v.fragments) * size_t(v.fragment_count));
  v.fragment_count = 0;
  v.head = nullptr;
}

void insert_fragment(KtABufferPolygon *f) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  if (v.fragment_count == v.fragment_capacity) {
    const KtInt32 capacity = v.fragment_capacity + kv_ar_dynarray_inc(v.fragment_capacity, 32);
    auto *grown = static_cast<KtABufferPolygon **>(KiAllocate(sizeof(KtABufferPolygon *) * size_t(capacity)));
    if (!grown) return;  // left out of this pixel
    std::memset(grown, 0, sizeof(*grown) * size_t(capacity));
    if (v.fragments) std::memcpy(grown, v.fragments, sizeof(*grown) * size_t(v.fragment_count));
    KiDeallocate(v.fragments);
    v.fragments = grown;
    v.fragment_capacity = capacity;
  }
  if (!v.fragment_count) v.head = f;
  v.fragments[v.fragment_count++] = f;
}

namespace {
// Nearest first, by the nearest then the farthest depth.
bool ar_sort_frag_criteria(const KtABufferPolygon *a, const KtABufferPolygon *b) noexcept {
  if (a->min_depth != b->min_depth) return a->min_depth < b->min_depth;
  return a->max_depth < b->max_depth;
}
}  // namespace

void ar_sort_fragments() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  // Equal depths keep the creation order, so the result never hangs on the
  // sort. A pixel's list is short and, across a run, nearly in order from
  // the column before: insertion, stable as a merge sort is and without its
  // buffer from the heap at every pixel.
  KtABufferPolygon **list = v.fragments, **end = list + v.fragment_count;
  for (KtABufferPolygon **i = list + (list != end); i < end; ++i) {
    KtABufferPolygon *f = *i, **j = i;
    for (; j > list && ar_sort_frag_criteria(f, j[-1]); --j) *j = j[-1];
    *j = f;
  }
  v.head = v.fragment_count ? v.fragments[0] : nullptr;
}

const KtFloat *kv_ar_plane(const KtABufferPolygon *p) noexcept {
  static const KtFloat none[4] = {0, 0, 0, 0};
  // Fragments of one pixel may come from primitives of different layouts:
  // each reads its plane where its own layout keeps it.
  if (p->plane < 0 || !p->common.polygon) return none;
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(p->common.polygon) + p->plane);
}

bool kv_ar_coplanar(const KtABufferPolygon *a, const KtABufferPolygon *b, KtFloat *dot_out) noexcept {
  const KtFloat *pa = kv_ar_plane(a), *pb = kv_ar_plane(b);
  const KtFloat dot = pa[0] * pb[0] + pa[1] * pb[1] + pa[2] * pb[2];
  if (dot_out) *dot_out = dot;
  const KtFloat tolerance = (std::fabs(pa[3]) + 1 + std::fabs(pb[3])) * 1e-6f;
  return (dot >= 0.99f && std::fabs(pa[3] - pb[3]) < tolerance) ||
         (dot <= -0.99f && std::fabs(pa[3] + pb[3]) < tolerance);
}

namespace {
// A MERGEABLE fragment whose edge-on test waits is tested now, once.
bool mergeable(KtABufferPolygon *f) noexcept {
  if (!(f->flags & KI_AR_FRAG_MERGEABLE)) return false;
  if (f->edge_on_pending) {
    f->edge_on_pending = 0;
    if (!kv_ar_edge_on_ok(f, f->edge_on_at[0], f->edge_on_at[1])) f->flags &= ~KI_AR_FRAG_MERGEABLE;
  }
  return (f->flags & KI_AR_FRAG_MERGEABLE) != 0;
}
}  // namespace

void ar_link_fragment_list(bool merge) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  if (!v.fragment_count) return;
  KtABufferPolygon *head = v.fragments[0], *P = head;
  head->next_fragment = nullptr;
  KtInt32 count = 1;
  // Unlinks K from the kept list.
  auto unlink = [&](KtABufferPolygon *K) {
    KtABufferPolygon **at = &head;
    while (*at && *at != K) at = &(*at)->next_fragment;
    if (*at) *at = K->next_fragment;
    if (P == K) {
      P = head;
      while (P && P->next_fragment) P = P->next_fragment;
    }
    --count;
  };
  for (KtInt32 k = 1; k < v.fragment_count; ++k) {
    KtABufferPolygon *N = v.fragments[k];
    N->next_fragment = nullptr;
    if (!P) {  // every kept fragment lost its samples
      head = P = N, count = 1;
      continue;
    }
    const KtFloat *pp = kv_ar_plane(P), *pn = kv_ar_plane(N);
    const KtFloat dot = pp[0] * pn[0] + pp[1] * pn[1] + pp[2] * pn[2];
    if (merge && v.merge_threshold >= 0 && P->common.primitive == N->common.primitive &&
        (P->flags & N->flags & KI_AR_FRAG_MERGEABLE) && P->max_depth > N->min_depth && dot >= v.merge_threshold &&
        mergeable(P) && mergeable(N)) {
      KtABufferPolygon *keep = N->area <= P->area ? P : N, *lose = keep == P ? N : P;
      keep->mask |= lose->mask;
      kv_ar_areaof(&keep->area, keep->mask);
      keep->min_depth = std::min(keep->min_depth, lose->min_depth);
      keep->max_depth = std::max(keep->max_depth, lose->max_depth);
      if (keep == N) {  // N takes P's place
        KtABufferPolygon **at = &head;
        while (*at != P) at = &(*at)->next_fragment;
        *at = N;
        P = N;
      }
      continue;
    }
    // Coplanar overlaps against every kept fragment, not only the last: the
    // earlier made keeps the shared samples, so three or more coplanar
    // fragments in a pixel settle as two do.
    bool dropped = false;
    for (KtABufferPolygon *K = head; K && !dropped;) {
      KtABufferPolygon *after = K->next_fragment;
      if ((K->mask & N->mask) && K->max_depth >= N->min_depth && kv_ar_coplanar(K, N, nullptr)) {
        if (N->serial <= K->serial) {
          K->mask &= ~N->mask;
          if (!K->mask) unlink(K);
          else kv_ar_areaof(&K->area, K->mask);
        } else {
          N->mask &= ~K->mask;
          if (!N->mask) dropped = true;
          else kv_ar_areaof(&N->area, N->mask);
        }
      }
      K = after;
    }
    if (dropped) continue;
    if (P) P->next_fragment = N;
    else head = N;
    P = N, ++count;
  }
  if (P) P->next_fragment = nullptr;
  v.head = head;
  v.fragment_count = count;
}

namespace {

struct Layer {
  KtFloat c[3];
  KtFloat k, o;
};

inline KtFloat max3(const KtFloat *t) noexcept { return std::max(t[0], std::max(t[1], t[2])); }
inline KtFloat area_of(KtCoverageMask m) noexcept {
  KtFloat a;
  kv_ar_areaof(&a, m);
  return a;
}
// f over b, per channel.
inline void over(const KtABufferPolygon *f, const KtFloat *b, KtFloat *out) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = f->colour[i] + b[i] * (f->transparency[i] + 1 - f->opacity);
}

Layer pack(KtABufferPolygon *f, KtCoverageMask M, KtFloat A, KtInt32 d, KtDouble w) noexcept;

// One fragment's share: done with the whole answer, or not done with its
// covered part (A.C2, K2, O2) and the uncovered rest for the next fragment.
Layer pack_one(KtABufferPolygon *f, KtCoverageMask M, KtFloat A, KtInt32 d, KtDouble w, KtCoverageMask *rest,
               KtFloat *rest_area, bool *done) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  Layer r{};
  *done = true;
  if (v.hook && v.hook()) {
    r.k = A, std::memcpy(r.c, f->colour, sizeof r.c);
    r.o = (1 - max3(f->transparency)) * f->opacity * A;
    return r;
  }
  KtStatus s = 0;
  if (!(f->flags & KI_AR_FRAG_SHADED)) {
    // Failed shading leaves colour and opacity 0: the fragment covers nothing.
    s = v.shade ? v.shade(f, d) : KtStatus(2);
    if (s) {
      std::memset(f->colour, 0, sizeof f->colour);
      std::memset(f->transparency, 0, sizeof f->transparency);
      f->opacity = 0;
    }
    f->flags |= KI_AR_FRAG_SHADED;
  }
  const KtFloat tf = max3(f->transparency), o = (1 - tf) * f->opacity;
  const bool opaque = o >= 0.99f;
  KtABufferPolygon *n = f->next_fragment;
  const KtDouble w2 = w * (tf * f->opacity + 1 - f->opacity);
  const bool faint = w2 <= v.contribution[3];
  if (KtNat32(d) >= KtNat32(v.depth[0]) || KtNat32(d) >= KtNat32(v.depth[3]) || (faint && !opaque)) {
    KtFloat ambient[3] = {0, 0, 0};
    if (v.ray_ambient) v.ray_ambient(3, d, w2, ambient);
    r.o = A * o;
    const KtCoverageMask outside = M & ~f->mask;
    r.k = A + (outside ? area_of(outside) : 0);
    const bool by_faintness = KtNat32(d) < KtNat32(v.depth[0]) && KtNat32(d) < KtNat32(v.depth[3]);
    if (by_faintness) over(f, ambient, r.c);
    else std::memcpy(r.c, ambient, sizeof r.c);
    return r;
  }
  if (!n) {
    r.k = A, r.o = A * o, std::memcpy(r.c, f->colour, sizeof r.c);
    return r;
  }
  const KtCoverageMask Mout = s ? M : M & ~f->mask, Min = s ? 0 : M & f->mask;
  *rest = Mout;
  *rest_area = Mout ? area_of(n->mask & Mout) : 0;
  *done = false;
  // Covered part.
  Layer c2{};
  if (Min) {
    const KtInt32 d1 = d + 1;
    v.current_depth[0] = v.current_depth[3] = d1;
    v.weight = w;
    // n is not wholly behind f when their depth ranges overlap: in a list
    // sorted by nearest depth, comparing the two nearest (or the two
    // farthest) depths alone would blend only a range nested in f's.
    if (n->min_depth < f->max_depth) {
      const KtCoverageMask M1 = Min & ~n->mask, M2 = Min & n->mask;
      const KtFloat a1 = area_of(M1);
      KtFloat c1[3];
      KtFloat o1 = o * a1;
      if (!opaque && M1) {
        const Layer b = pack(n, M1, 0, d1, w2);
        KtFloat scaled[3];
        for (int i = 0; i < 3; ++i) scaled[i] = b.c[i] * b.k / a1;
        over(f, scaled, c1);
        o1 += (1 - o) * b.o;
      } else {
        std::memcpy(c1, f->colour, sizeof c1);
      }
      KtFloat cc2[3] = {0, 0, 0}, a2 = 0, o2 = 0;
      if (M2) {
        a2 = area_of(M2);
        KtABufferPolygon *after = n->next_fragment;
        if (f->common.primitive == n->common.primitive) {
          f->next_fragment = after;
          const Layer g = pack(f, M2, a2, d1, w);
          f->next_fragment = n;
          for (int i = 0; i < 3; ++i) cc2[i] = g.c[i] * g.k / a2;
          o2 = (a2 - g.o) * o + g.o;
        } else {  // interpenetrating: a blend by the share of depth in front
          const Layer nn = pack(n, M2, a2, d1, w);
          KtFloat cn[3];
          for (int i = 0; i < 3; ++i) cn[i] = nn.c[i] * nn.k / a2;
          f->next_fragment = after;
          const Layer g = pack(f, M2, a2, d1, w);
          f->next_fragment = n;
          const KtDouble span = (KtDouble(n->max_depth) - n->min_depth) + (KtDouble(f->max_depth) - f->min_depth);
          const KtFloat tau = span != 0 ? KtFloat((KtDouble(n->max_depth) - f->min_depth) / span) : 0.5f;
          KtFloat X[3], Y[3], cg[3];
          for (int i = 0; i < 3; ++i) cg[i] = g.c[i] * g.k / a2;
          over(f, cn, X);
          over(n, cg, Y);
          for (int i = 0; i < 3; ++i) cc2[i] = Y[i] + (X[i] - Y[i]) * tau;
          const KtFloat tn = max3(n->transparency);
          o2 = tau * (g.o + (a2 - g.o) * (1 - tn) * n->opacity) + (1 - tau) * ((a2 - nn.o) * o + nn.o);
        }
      }
      for (int i = 0; i < 3; ++i) c2.c[i] = a1 + a2 > 0 ? (c1[i] * a1 + cc2[i] * a2) / (a1 + a2) : 0;
      c2.k = a1 + a2;
      c2.o = o1 + o2;
    } else if (!opaque) {
      const Layer b = pack(n, Min, area_of(n->mask & Min), d1, w2);
      KtFloat scaled[3];
      const KtFloat am = area_of(Min);
      for (int i = 0; i < 3; ++i) scaled[i] = b.c[i] * b.k / am;
      over(f, scaled, c2.c);
      c2.o = (A - b.o) * o + b.o;
      c2.k = A;
    } else {
      std::memcpy(c2.c, f->colour, sizeof c2.c);
      c2.o = A * o;
      c2.k = A;
    }
  } else {
    std::memcpy(c2.c, f->colour, sizeof c2.c);
  }
  // A.C2; the caller joins the uncovered part.
  for (int i = 0; i < 3; ++i) r.c[i] = A * c2.c[i];
  r.k = c2.k, r.o = c2.o;
  return r;
}

// Step 9: the covered part (A.C2, K2, O2) joined with what the uncovered
// part gave (inner, seen over aout).
Layer join(const Layer &covered, KtFloat aout, const Layer *inner) noexcept {
  Layer r{};
  const KtFloat k1 = inner ? inner->k : 0, o1 = inner ? inner->o : 0;
  r.k = covered.k + k1;
  r.o = covered.o + o1;
  if (r.k < 1e-5f) return Layer{{0, 0, 0}, 0, r.o};
  for (int i = 0; i < 3; ++i) {
    const KtFloat c1 = inner && aout > 0 ? inner->c[i] * inner->k / aout : 0;
    r.c[i] = covered.c[i] + aout * c1;
    if (r.k < 1) r.c[i] /= r.k;
  }
  return r;
}

Layer pack(KtABufferPolygon *f, KtCoverageMask M, KtFloat A, KtInt32 d, KtDouble w) noexcept {
  // The uncovered parts form a chain at one depth: walked forward in a
  // loop, then joined back from its end, so many thin fragments in one
  // pixel cost heap, not stack.
  struct Link {
    Layer covered;
    KtFloat aout;
  };
  constexpr int kInline = 16;
  Link inline_links[kInline];
  Link *links = inline_links;
  int count = 0, capacity = kInline;
  Layer inner{};
  bool have_inner = false;
  KtABufferPolygon *at = f;
  for (;;) {
    KtCoverageMask rest = 0;
    KtFloat rest_area = 0;
    bool done = true;
    const Layer step = pack_one(at, M, A, d, w, &rest, &rest_area, &done);
    if (done) {
      inner = step, have_inner = true;
      break;
    }
    if (!rest) {
      inner = join(step, 0, nullptr), have_inner = true;
      break;
    }
    if (count == capacity) {
      auto *more = static_cast<Link *>(KiAllocate(sizeof(Link) * size_t(capacity) * 2));
      if (!more) {  // no memory: the rest counts as uncovered
        inner = join(step, 0, nullptr), have_inner = true;
        break;
      }
      std::memcpy(more, links, sizeof(Link) * size_t(count));
      if (links != inline_links) KiDeallocate(links);
      links = more, capacity *= 2;
    }
    KtFloat aout;
    kv_ar_areaof(&aout, rest);
    links[count++] = {step, aout};
    at = at->next_fragment, M = rest, A = rest_area;
  }
  for (int i = count - 1; i >= 0; --i) inner = join(links[i].covered, links[i].aout, have_inner ? &inner : nullptr);
  if (links != inline_links) KiDeallocate(links);
  return inner;
}

}  // namespace

void kv_ar_pack_under_mask(KtABufferPolygon *f, KtCoverageMask mask, KtFloat colour[3], KtFloat *coverage, KtFloat area,
                           KtFloat *opacity, KtInt32 depth, KtDouble weight) noexcept {
  const Layer r = pack(f, mask, area, depth, weight);
  std::memcpy(colour, r.c, sizeof r.c);
  *coverage = r.k;
  *opacity = r.o;
}
