/*
** Transform lists: the chain a concatenation builds when either side is
** not linear, applied element by element in order. Mapping walks the
** chain with buffers on the stack (no allocation, no lock); reading a
** list's matrix multiplies into the calling thread's scratch products.
** Lists grow only by concatenation (or a reader) and hold copies, so later
** changes to the concatenated transforms do not reach them.
*/
#include <cmath>

#include "ki/status.h"
#include "view/transform/transform_map_paths.h"

namespace {

// Transformed normals shorter than this come back as the zero vector instead of being divided by a
// tiny length. The forward double path passes a smaller limit of its own, 1e-10.
constexpr double kShortestNormal = 1e-5;

struct Products {
  KtMatrix forward, inverse;
};
// The pointers list_get_matrix hands out lead here, so they hold only until the same thread reads
// another list's matrix. Copy the products to keep them.
thread_local Products t_products;

const KvListNode *first(KtTransform t) noexcept { return static_cast<const KvListNode *>(t->data); }

// Takes over the element only on success. When the result is null the caller still owns it and
// must release it. The null next lets a half-built chain be walked or destroyed at any point.
KvListNode *new_node(KtTransform element) noexcept {
  auto *n = static_cast<KvListNode *>(KiFreeListAllocate(kv_xf_variables()->node_list));
  if (n) n->element = element, n->next = nullptr;
  return n;
}

KtStatus list_destroy(KtTransform t) noexcept {
  const KtStatus s = kv_xf_list_destroy_chain(static_cast<KvListNode *>(t->data));
  t->data = nullptr;
  return s;
}

void *list_copy(KtTransform t) noexcept { return kv_xf_list_copy_chain(first(t)); }

KtStatus list_get_matrix(KtTransform t, double **forward, double **inverse) noexcept {
  // An element that was itself a list would reset these same products in the middle of the walk.
  // Concatenation splices the nodes of a list in rather than nesting the list, which keeps that
  // from arising.
  Products &p = t_products;
  KiMatrixSetIdentity(p.forward);
  KiMatrixSetIdentity(p.inverse);
  for (const KvListNode *n = first(t); n; n = n->next) {
    KtTransform e = n->element;
    if (e->klass->kind == KV_XF_KIND_IDENTITY) continue;
    double *f = nullptr, *i = nullptr;
    const KtStatus s = e->klass->get_matrix(e, &f, &i);
    if (KI_FAILED(s)) return s;
    if (!f) return KI_STATUS_ERROR_BAD_ARGUMENT;
    // Points are row vectors, so the first element stands leftmost: A then B gives A*B, and the
    // inverse builds up as B'*A'. Both products accumulate in place, so KiMatrixMultiply has to
    // accept its output as an input.
    KiMatrixMultiply(p.forward, p.forward, f);
    if (i) KiMatrixMultiply(p.inverse, i, p.inverse);  // inverses in reverse order
  }
  if (forward) *forward = p.forward;
  if (inverse) *inverse = p.inverse;
  return KI_STATUS_OK;
}

// A list is never inverted in place; the call fails and leaves the chain as it was. Inverse
// mapping walks the elements backwards instead.
KtStatus list_invert(KtTransform) noexcept { return KI_STATUS_FAIL; }

KtStatus list_initialise(KtTransform t) noexcept {
  KtStatus s = KI_STATUS_OK;
  // A failing element does not stop the walk: the rest are still initialised and the statuses are
  // combined.
  for (const KvListNode *n = first(t); n; n = n->next) s |= n->element->klass->initialise(n->element);
  return s;
}

KtStatus list_terminate(KtTransform t) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (const KvListNode *n = first(t); n; n = n->next) s |= n->element->klass->terminate(n->element);
  return s;
}

KtStatus list_update(KtTransform t, KtNat32 *version) noexcept {
  // The list's version is the largest among its elements and at least 1: elements at 3, 7 and 5
  // give 7. An element returning KI_STATUS_FAIL ends the walk at once, leaving *version unwritten
  // and later elements not updated.
  KtNat32 largest = 1;
  KtStatus worst = KI_STATUS_OK;
  for (const KvListNode *n = first(t); n; n = n->next) {
    KtNat32 v = 0;
    const KtStatus s = n->element->klass->update(n->element, &v);
    if (s == KI_STATUS_FAIL) return s;
    if (v > largest) largest = v;
    if (s > worst) worst = s;
  }
  *version = largest;
  return worst;
}

KtStatus list_debug(KtTransform t) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (const KvListNode *n = first(t); n; n = n->next)
    s |= KvDebugTransformHeader(n->element) | n->element->klass->debug(n->element);
  return s;
}

// The same public mapping of every element in order, each output the next input.
template <class T, int N, KtStatus (*Public)(T *, const T *, KtTransform) noexcept>
KtStatus chain(T *out, const T *in, KtTransform t) noexcept {
  // Two buffers keep an element's output apart from its input. The caller's out is written only
  // after the last element succeeds, so out may be the same array as in, and a refusal leaves it
  // untouched.
  T buffers[2][N];
  const T *from = in;
  int at = 0;
  for (const KvListNode *n = first(t); n; n = n->next, at ^= 1) {  // ping-pong between two buffers
    const KtStatus s = Public(buffers[at], from, n->element);
    if (KI_FAILED(s)) return s;
    from = buffers[at];
  }
  // With no elements, from still points at the input, so an empty list maps as the identity.
  for (int i = 0; i < N; ++i) out[i] = from[i];
  return KI_STATUS_OK;
}

// The same from the last element to the first: the rest of the chain
// first, then this node (depth = the list's length).
template <class T, KtStatus (*Public)(T *, const T *, KtTransform) noexcept>
KtStatus back(T *io, const KvListNode *n) noexcept {
  if (!n) return KI_STATUS_OK;
  // For a chain A, B, C the recursion reaches the end first, so io goes through the inverse of C,
  // then B, then A. Each level of the list takes a stack frame.
  KtStatus s = back<T, Public>(io, n->next);
  if (KI_FAILED(s)) return s;
  T r[3];
  if (KI_FAILED(s = Public(r, io, n->element))) return s;
  for (int i = 0; i < 3; ++i) io[i] = r[i];
  return KI_STATUS_OK;
}

template <class T, KtStatus (*Public)(T *, const T *, KtTransform) noexcept>
KtStatus chain_back(T *out, const T *in, KtTransform t) noexcept {
  // The walk changes its array in place, so it works on a copy; out stays as it was if any element
  // refuses.
  T a[3] = {in[0], in[1], in[2]};
  const KtStatus s = back<T, Public>(a, first(t));
  if (KI_FAILED(s)) return s;
  for (int i = 0; i < 3; ++i) out[i] = a[i];
  return KI_STATUS_OK;
}

template <class T>
KtStatus unit_normal(T *out, const T *r, double threshold) noexcept {
  // The length is taken in double even for single components. (3, 0, 4) has length 5 and gives
  // (0.6, 0, 0.8). A vector below the threshold gives zeros and still reports success.
  const double length = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2]);
  for (int i = 0; i < 3; ++i) out[i] = length < threshold ? T(0) : T(r[i] / length);
  return KI_STATUS_OK;
}

// Forward normals: the plane (n, -n.p) through every element, normalised.
template <class T, KtStatus (*Plane)(T *, const T *, KtTransform) noexcept>
KtStatus normal(T *out, const T *p, const T *nv, KtTransform t, double threshold) noexcept {
  // The fourth term fixes the plane at the point: normal (0, 0, 1) at (2, 3, 4) gives (0, 0, 1,
  // -4). An element moving z by 5 turns that into (0, 0, 1, -9). Carrying the plane means the
  // point need not be mapped alongside, and a projective element still gets the offset it needs.
  const T eq[4] = {nv[0], nv[1], nv[2], T(-(double(nv[0]) * p[0] + double(nv[1]) * p[1] + double(nv[2]) * p[2]))};
  T r[4];
  const KtStatus s = chain<T, 4, Plane>(r, eq, t);
  // Normalising happens once, after the whole chain; the plane's offset r[3] is dropped.
  return KI_FAILED(s) ? s : unit_normal(out, r, threshold);
}

// Inverse normals: the normal and its point through every element's
// inverse, last first.
template <class T, KtStatus (*Normal)(T *, const T *, const T *, KtTransform) noexcept,
          KtStatus (*Point)(T *, const T *, KtTransform) noexcept>
KtStatus back_normal(T *at, T *dir, const KvListNode *n) noexcept {
  if (!n) return KI_STATUS_OK;
  KtStatus s = back_normal<T, Normal, Point>(at, dir, n->next);
  if (KI_FAILED(s)) return s;
  T next_at[3], next_dir[3];
  // The normal goes first because it needs the point as it was before this element's inverse. Both
  // results wait in locals, so at and dir move on to the next element together.
  if (KI_FAILED(s = Normal(next_dir, at, dir, n->element))) return s;
  if (KI_FAILED(s = Point(next_at, at, n->element))) return s;
  for (int i = 0; i < 3; ++i) dir[i] = next_dir[i], at[i] = next_at[i];
  return KI_STATUS_OK;
}

template <class T, KtStatus (*Normal)(T *, const T *, const T *, KtTransform) noexcept,
          KtStatus (*Point)(T *, const T *, KtTransform) noexcept>
KtStatus inverse_normal(T *out, const T *p, const T *nv, KtTransform t, double threshold) noexcept {
  T at[3] = {p[0], p[1], p[2]}, dir[3] = {nv[0], nv[1], nv[2]};
  const KtStatus s = back_normal<T, Normal, Point>(at, dir, first(t));
  return KI_FAILED(s) ? s : unit_normal(out, dir, threshold);
}

using F = KtFloat;
using D = KtDouble;
using kv_xf::Form;

// One element's step of a walk: the mapping path itself, inlined, so a
// linear element costs no call.
template <Form Fm, class T, auto Op>
KtStatus step(T *out, const T *in, KtTransform e) noexcept {
  // The null second input is never read here, since only Form::normal uses it. Op must name the
  // mapping that matches the form and precision, because a non-linear element is answered through
  // it.
  return kv_xf::map<Fm, false, T, Op>(out, in, nullptr, e);
}
using kv_xf::M;

}  // namespace

KvListNode *kv_xf_list_copy_chain(const KvListNode *from) noexcept {
  // tail points at the link to fill next, so copies keep the order of the source without a special
  // case for the first node.
  KvListNode *head = nullptr, **tail = &head;
  for (; from; from = from->next) {
    KtTransform e = KvCopyTransform(from->element);
    KvListNode *n = e ? new_node(e) : nullptr;
    if (!n) {
      // This copy is not yet in the chain, so destroying the chain would miss it. The result is a
      // complete copy or null, never a partial chain.
      if (e) KvDeallocateTransform(e);
      kv_xf_list_destroy_chain(head);
      return nullptr;
    }
    *tail = n;
    tail = &n->next;
  }
  return head;
}

KtStatus kv_xf_list_destroy_chain(KvListNode *n) noexcept {
  KtStatus s = KI_STATUS_OK;
  while (n) {
    // The next link is read before the node goes back to the free list. A failed release does not
    // stop the walk, so the remaining elements are still released.
    KvListNode *next = n->next;
    s |= KvDeallocateTransform(n->element);
    s |= KiFreeListDeallocate(kv_xf_variables()->node_list, n);
    n = next;
  }
  return s;
}

KtStatus KvTransformListConcatenate(KtTransform target, KtTransform second) noexcept {
  KvTransformVariables *v = kv_xf_variables();
  KvListNode *part;
  if (second->klass->kind == KV_XF_KIND_LIST) {
    // Copying before the target is touched lets a list be concatenated with itself: A, B becomes
    // A, B, A, B. Linking first would make the copy chase its own tail.
    part = kv_xf_list_copy_chain(first(second));
  } else {
    KtTransform e = KvCopyTransform(second);
    part = e ? new_node(e) : nullptr;
    if (!part && e) KvDeallocateTransform(e);
  }
  if (!part) return KI_STATUS_NO_MEMORY;
  if (target->klass->kind == KV_XF_KIND_LIST) {
    // The search for the end relies on the target list having at least one node; a list made below
    // starts with two or more.
    KvListNode *last = static_cast<KvListNode *>(target->data);
    while (last->next) last = last->next;
    last->next = part;
    return KI_STATUS_OK;
  }
  // The target's handle has to stay valid for its holders, so its contents move into a new
  // transform that becomes the first element, and the target itself turns into the list. Both
  // allocations come before the first change to the target, so running out of memory leaves it as
  // it was.
  KtTransform moved = KvAllocateTransform();
  KvListNode *head = moved ? new_node(moved) : nullptr;
  if (!head) {
    // The new transform has not taken over the target's class or data yet, so it goes straight
    // back to the free list without running any class destroy.
    if (moved) KiFreeListDeallocate(v->transform_list, moved);
    kv_xf_list_destroy_chain(part);
    return KI_STATUS_NO_MEMORY;
  }
  moved->klass = target->klass;
  moved->data = target->data;
  // The first element is a live transform of its own, so a released mark on the target must not
  // travel with it.
  moved->flags = static_cast<KtNat16>(target->flags & ~KV_XF_RELEASED);
  head->next = part;
  target->klass = &v->list_class;
  target->data = head;
  return KI_STATUS_OK;
}

void kv_xf_list_class_init(KtTransformClass &c) noexcept {
  kv_xf_class_init(c, "kv:transform-list", KV_XF_KIND_LIST);
  c.destroy = list_destroy;
  c.copy = list_copy;
  c.get_matrix = list_get_matrix;
  c.invert = list_invert;
  c.initialise = list_initialise;
  c.terminate = list_terminate;
  c.update = list_update;
  c.debug = list_debug;
  KvTransformMappings &m = c.mapping;
  m.point = chain<F, 3, step<Form::point, F, &M::point>>;
  m.vector = chain<F, 3, step<Form::vector, F, &M::vector>>;
  m.hpoint = chain<F, 4, step<Form::hpoint, F, &M::hpoint>>;
  m.plane_equation = chain<F, 4, step<Form::plane, F, &M::plane_equation>>;
  // Each element boxes the previous box, so the result can be larger than the tight one. A square
  // of half-width 1 turned twice by 45 degrees grows to about 1.41 and then 2, though the combined
  // quarter turn needs only 1.
  m.bounds = chain<F, 6, KiTransformBounds>;
  m.double_point = chain<D, 3, step<Form::point, D, &M::double_point>>;
  m.double_vector = chain<D, 3, step<Form::vector, D, &M::double_vector>>;
  m.double_hpoint = chain<D, 4, step<Form::hpoint, D, &M::double_hpoint>>;
  m.double_plane_equation = chain<D, 4, step<Form::plane, D, &M::double_plane_equation>>;
  m.inverse_point = chain_back<F, KiTransformInversePoint>;
  m.inverse_double_point = chain_back<D, KiTransformInverseDoublePoint>;
  m.normal = [](F *o, const F *p, const F *n, KtTransform t) noexcept {
    return normal<F, KiTransformPlaneEquation>(o, p, n, t, kShortestNormal);
  };
  m.double_normal = [](D *o, const D *p, const D *n, KtTransform t) noexcept {
    return normal<D, KiTransformDoublePlaneEquation>(o, p, n, t, 1e-10);
  };
  m.inverse_normal = [](F *o, const F *p, const F *n, KtTransform t) noexcept {
    return inverse_normal<F, KiTransformInverseNormal, KiTransformInversePoint>(o, p, n, t, kShortestNormal);
  };
  // The limit here is 1e-5 despite the double precision, matching what
  // KiTransformInverseDoubleNormal passes for a linear transform.
  m.inverse_double_normal = [](D *o, const D *p, const D *n, KtTransform t) noexcept {
    return inverse_normal<D, KiTransformInverseDoubleNormal, KiTransformInverseDoublePoint>(o, p, n, t,
                                                                                            kShortestNormal);
  };
}
