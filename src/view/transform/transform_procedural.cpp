/*
** Procedural transforms: classes defined at run time by the user's
** functions, and transforms of them with their own user data. A class
** that supplies a matrix function keeps, per transform, a linear matrix
** transform rebuilt at every change and maps through it; point and normal
** functions map on their own. Each mapping operation of a class is in one
** of three forms (refusing, matrix, user), rewired whenever a function is
** installed. Classes are made and destroyed by one thread at a time.
*/
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "view/transform/transform_map_paths.h"

namespace {

using kv_xf::kRefused;

// The cast is valid because base sits at offset 0 of KvProceduralClass, which the header asserts.
// The class kind isn't checked, so t must already be of a procedural class.
KvProceduralClass *procedural(KtTransform t) noexcept { return reinterpret_cast<KvProceduralClass *>(t->klass); }
KvProceduralData *record(KtTransform t) noexcept { return static_cast<KvProceduralData *>(t->data); }

// ---- the three mapping forms ----

template <class... A>
KtStatus refuse(A..., KtTransform) noexcept {
  // Nothing is written to the output. The argument types are given explicitly at each use, because
  // the function has to match its table slot's exact signature.
  return kRefused;
}

// Public is a template argument, so each instantiation is a plain function whose address fits the
// mapping table. The record's matrix transform takes the place of t, and the status comes back
// unchanged.
template <auto Public, class... A>
KtStatus through(A... args, KtTransform t) noexcept {
  return Public(args..., record(t)->matrix);
}

// The matrix form of the point-like and plain forms: the mapping path
// itself on the record's matrix transform, inlined.
template <kv_xf::Form Fm, bool Inverse, class T, auto Op>
KtStatus matrix(T *out, const T *in, KtTransform t) noexcept {
  return kv_xf::map<Fm, Inverse, T, Op>(out, in, nullptr, record(t)->matrix);
}

// User names the class member that holds the function, so one template serves both the forward and
// the inverse point. The user's functions work in double only: the double form hands over the
// caller's pointers directly, while the float form converts through local arrays.
template <auto User, class T>
KtStatus user_point(T *out, const T *p, KtTransform t) noexcept {
  // No null check is made here: wire_point and wire_inverse_point choose this form only while the
  // member is set, and run again whenever it changes.
  const auto f = procedural(t)->*User;
  if constexpr (sizeof(T) == sizeof(double)) {
    return f(out, p, record(t)->user_data);
  } else {
    const double in[3] = {p[0], p[1], p[2]};
    double r[3];
    const KtStatus s = f(r, in, record(t)->user_data);
    // A status other than KI_STATUS_OK, even one that is not a failure, leaves the float output as
    // it was. In the double form the user's function writes to out itself, so there this rests
    // with that function.
    if (s == KI_STATUS_OK)
      for (int i = 0; i < 3; ++i) out[i] = T(r[i]);
    return s;
  }
}

// Same scheme as user_point with one more input: p is the point at which the normal n is taken,
// and both are widened for the float form.
template <auto User, class T>
KtStatus user_normal(T *out, const T *p, const T *n, KtTransform t) noexcept {
  const auto f = procedural(t)->*User;
  if constexpr (sizeof(T) == sizeof(double)) {
    return f(out, p, n, record(t)->user_data);
  } else {
    const double at[3] = {p[0], p[1], p[2]}, in[3] = {n[0], n[1], n[2]};
    double r[3];
    const KtStatus s = f(r, at, in, record(t)->user_data);
    if (s == KI_STATUS_OK)
      for (int i = 0; i < 3; ++i) out[i] = T(r[i]);
    return s;
  }
}

using F = KtFloat;
using D = KtDouble;
using P = KvProceduralClass;
using kv_xf::Form;
using kv_xf::M;

// Point-like pairs (single, double) by their user function: point, normal,
// inverse point, inverse normal.
void wire_point(P &c) noexcept {
  // The user's own function comes first, then the matrix, then refusal. Clearing the point
  // function of a class that has a matrix function therefore falls back to the matrix. A class
  // with only a point function maps points but still refuses normals, vectors and bounds.
  KvTransformMappings &m = c.base.mapping;
  if (c.user_point) {
    m.point = user_point<&P::user_point, F>, m.double_point = user_point<&P::user_point, D>;
  } else if (c.user_get_matrix) {
    m.point = matrix<Form::point, false, F, &M::point>;
    m.double_point = matrix<Form::point, false, D, &M::double_point>;
  } else {
    m.point = refuse<F *, const F *>, m.double_point = refuse<D *, const D *>;
  }
}
void wire_normal(P &c) noexcept {
  KvTransformMappings &m = c.base.mapping;
  if (c.user_normal) {
    m.normal = user_normal<&P::user_normal, F>, m.double_normal = user_normal<&P::user_normal, D>;
  } else if (c.user_get_matrix) {
    // Normals take a point as well as a normal, which the single-input matrix form has no
    // parameter for, so they go through the public functions.
    m.normal = through<KiTransformNormal, F *, const F *, const F *>;
    m.double_normal = through<KiTransformDoubleNormal, D *, const D *, const D *>;
  } else {
    m.normal = refuse<F *, const F *, const F *>, m.double_normal = refuse<D *, const D *, const D *>;
  }
}
void wire_inverse_point(P &c) noexcept {
  KvTransformMappings &m = c.base.mapping;
  if (c.user_inverse_point) {
    m.inverse_point = user_point<&P::user_inverse_point, F>;
    m.inverse_double_point = user_point<&P::user_inverse_point, D>;
  } else if (c.user_get_matrix) {
    m.inverse_point = matrix<Form::point, true, F, &M::inverse_point>;
    m.inverse_double_point = matrix<Form::point, true, D, &M::inverse_double_point>;
  } else {
    m.inverse_point = refuse<F *, const F *>, m.inverse_double_point = refuse<D *, const D *>;
  }
}
void wire_inverse_normal(P &c) noexcept {
  KvTransformMappings &m = c.base.mapping;
  if (c.user_inverse_normal) {
    m.inverse_normal = user_normal<&P::user_inverse_normal, F>;
    m.inverse_double_normal = user_normal<&P::user_inverse_normal, D>;
  } else if (c.user_get_matrix) {
    m.inverse_normal = through<KiTransformInverseNormal, F *, const F *, const F *>;
    m.inverse_double_normal = through<KiTransformInverseDoubleNormal, D *, const D *, const D *>;
  } else {
    m.inverse_normal = refuse<F *, const F *, const F *>;
    m.inverse_double_normal = refuse<D *, const D *, const D *>;
  }
}
// Vectors, plane equations, homogeneous points and bounds have no user function, so a matrix is
// their only source. The four calls at the end decide again for the other operations, so a point
// or normal function installed earlier keeps its precedence. user_get_matrix must be set before
// this runs, since those calls test it.
void wire_matrix_forms(P &c) noexcept {
  KvTransformMappings &m = c.base.mapping;
  m.vector = matrix<Form::vector, false, F, &M::vector>;
  m.double_vector = matrix<Form::vector, false, D, &M::double_vector>;
  m.plane_equation = matrix<Form::plane, false, F, &M::plane_equation>;
  m.double_plane_equation = matrix<Form::plane, false, D, &M::double_plane_equation>;
  m.hpoint = matrix<Form::hpoint, false, F, &M::hpoint>;
  m.double_hpoint = matrix<Form::hpoint, false, D, &M::double_hpoint>;
  m.bounds = through<KiTransformBounds, F *, const F *>;
  wire_point(c), wire_normal(c), wire_inverse_point(c), wire_inverse_normal(c);
}
// Replaces the identity mappings left by kv_xf_class_init; without this, a class with no functions
// would silently map everything to itself. The user members are null at this stage, so the last
// four calls choose refusal too.
void wire_refusing(P &c) noexcept {
  KvTransformMappings &m = c.base.mapping;
  m.vector = refuse<F *, const F *>, m.double_vector = refuse<D *, const D *>;
  m.plane_equation = refuse<F *, const F *>, m.double_plane_equation = refuse<D *, const D *>;
  m.hpoint = refuse<F *, const F *>, m.double_hpoint = refuse<D *, const D *>;
  m.bounds = refuse<F *, const F *>;
  wire_point(c), wire_normal(c), wire_inverse_point(c), wire_inverse_normal(c);
}

// ---- common operations ----

KtStatus procedural_destroy(KtTransform t) noexcept {
  // Copies may share one record, and only the last holder frees it: with a share count of 3, two
  // calls just lower it to 2 and 1, and the third releases the matrix, the user data and the
  // record. Clearing t->data first makes a repeated call harmless. The user's destroy function is
  // looked up through t's class, so the class must outlive its transforms.
  KvProceduralData *r = record(t);
  t->data = nullptr;
  if (!r || --r->share_count > 0) return KI_STATUS_OK;
  KtStatus s = KvDeallocateTransform(r->matrix);
  if (procedural(t)->user_destroy) s |= procedural(t)->user_destroy(r->user_data);
  return s | KiFreeListDeallocate(kv_xf_variables()->procedural_list, r);
}

void *procedural_copy(KtTransform t) noexcept {
  KvProceduralData *r = record(t);
  if (!r) return nullptr;
  const KvUserCopy user_copy = procedural(t)->user_copy;
  // Without a copy function the user data can't be duplicated, so the copy shares the whole
  // record: user data, matrix and version. A later update through either transform is then seen by
  // both.
  if (!user_copy) {
    ++r->share_count;
    return r;
  }
  auto *c = static_cast<KvProceduralData *>(KiFreeListAllocate(kv_xf_variables()->procedural_list));
  if (!c) return nullptr;
  c->matrix = KvCopyTransform(r->matrix);
  // The user's copy runs only once the matrix copy exists, so a failure never leaves copied user
  // data behind with no owner. A null result counts as failure, so a copy function must return
  // non-null even when the data it is given is null.
  c->user_data = c->matrix ? user_copy(r->user_data) : nullptr;
  if (!c->user_data) {
    KvDeallocateTransform(c->matrix);
    KiFreeListDeallocate(kv_xf_variables()->procedural_list, c);
    return nullptr;
  }
  c->version = 1;
  c->share_count = 1;
  return c;
}

KtStatus procedural_get_matrix(KtTransform t, double **forward, double **inverse) noexcept {
  // Asks the user's function directly, so the answer can be newer than the record's matrix, which
  // mapping uses and which changes only in procedural_update.
  const KvUserGetMatrix f = procedural(t)->user_get_matrix;
  return f ? f(record(t)->user_data, forward, inverse) : kRefused;
}

// No user function supplies an inverted transform, so inverting in place fails for every
// procedural class, even one with inverse point and normal functions.
KtStatus procedural_invert(KtTransform) noexcept { return KI_STATUS_FAIL; }

// The user's update function answers KI_STATUS_OK for no change or 1 for a change; another status
// is passed on with *version unset. Sharers of a record compare versions: if one copy's update
// raises the version from 1 to 2, another copy's update may report no change yet still delivers 2.
// Versions are 16 bits wide and wrap from 65535 to 0, so compare them for equality, not order.
KtStatus procedural_update(KtTransform t, KtNat32 *version) noexcept {
  KvProceduralData *r = record(t);
  const KvProceduralClass *c = procedural(t);
  if (!c->user_update) {
    *version = r->version;
    return KI_STATUS_OK;
  }
  const KtStatus s = c->user_update(r->user_data);
  if (s == KI_STATUS_OK) {
    *version = r->version;
    return KI_STATUS_OK;
  }
  if (s != 1) return s;
  // The record's matrix starts as the identity and is rebuilt only here, so a matrix function
  // takes effect in mapping once the update function has answered 1.
  if (c->user_get_matrix) {
    double *forward = nullptr;
    // The inverse is not requested, so the user's function must accept a null there. If it fails
    // or gives no forward matrix, the record keeps its previous matrix and version.
    if (KI_FAILED(c->user_get_matrix(r->user_data, &forward, nullptr)) || !forward) return KI_STATUS_FAIL;
    // m is the thread's scratch or the shared identity, not a transform to keep or release. Its
    // value is taken over by resetting the record's matrix to the identity and concatenating m,
    // which leaves the r->matrix pointer unchanged.
    KtTransform m = KvMatrixTransformation(forward);
    KvIdentityTransformation(r->matrix);
    if (KI_FAILED(KvConcatenateTransforms(r->matrix, m))) return KI_STATUS_FAIL;
  }
  *version = ++r->version;
  return 1;
}

KtStatus procedural_debug(KtTransform t) noexcept {
  const KvProceduralClass *c = procedural(t);
  const KvProceduralData *r = record(t);
  // The order must match the letters of text below. A class with only matrix and update functions
  // prints "--gu-----"; the first d stands for destroy, the second for debug.
  const bool present[9] = {c->user_destroy != nullptr, c->user_copy != nullptr,  c->user_get_matrix != nullptr,
                           c->user_update != nullptr,  c->user_debug != nullptr, c->user_point != nullptr,
                           c->user_normal != nullptr,  c->user_inverse_point != nullptr,
                           c->user_inverse_normal != nullptr};
  char text[10] = "dcgudpnPN";
  for (int i = 0; i < 9; ++i)
    if (!present[i]) text[i] = '-';
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_XF_MSG_PROCEDURAL, KI_MODULE_TRANSFORM);
  KiDiagnosticString(text);
  KiDiagnosticGenericPtr(r ? r->user_data : nullptr);
  KiDiagnosticInt32(r ? r->version : 0);
  KiDiagnosticInt32(r ? r->share_count : 0);
  KiDiagnosticEnd();
  return c->user_debug && r ? c->user_debug(r->user_data) : KI_STATUS_OK;
}

}  // namespace

void kv_xf_procedural_class_init(KvProceduralClass &c, const char *name) noexcept {
  // Clearing comes first because the wiring at the end reads the user members. It also wipes next,
  // so a class must be linked into the chain after this call, as KiTransformClassCreate does.
  std::memset(&c, 0, sizeof c);
  kv_xf_class_init(c.base, name, KV_XF_KIND_PROCEDURAL);
  c.base.destroy = procedural_destroy;
  c.base.copy = procedural_copy;
  c.base.get_matrix = procedural_get_matrix;
  c.base.invert = procedural_invert;
  c.base.update = procedural_update;
  c.base.debug = procedural_debug;
  wire_refusing(c);
}

// The module must be up, since v is not checked. The pointer is stored as it is; from then on the
// class's destroy function receives it when the last share goes. On a null return it still belongs
// to the caller.
KvProceduralData *kv_xf_procedural_record(void *user) noexcept {
  KvTransformVariables *v = kv_xf_variables();
  auto *r = static_cast<KvProceduralData *>(KiFreeListAllocate(v->procedural_list));
  if (!r) return nullptr;
  r->matrix = KvAllocateTransform();
  if (!r->matrix) {
    KiFreeListDeallocate(v->procedural_list, r);
    return nullptr;
  }
  r->user_data = user;
  r->version = 1;
  r->share_count = 1;
  return r;
}

// The chain is newest first, so of several classes with the same name the latest one made is
// found. Stored names hold at most 31 characters, so searching for a longer name does not match
// its shortened form.
KvProceduralClass *kv_xf_find_class(const char *name) noexcept {
  for (KvProceduralClass *c = kv_xf_variables()->classes; c; c = c->next)
    if (std::strncmp(c->base.name, name, sizeof c->base.name) == 0) return c;
  return nullptr;
}

extern "C" KtTransformClass *KiTransformClassCreate(void) noexcept {
  KvTransformVariables *v = kv_xf_variables();
  if (!v) return nullptr;
  auto *c = static_cast<KvProceduralClass *>(KiFreeListAllocate(v->class_list));
  if (!c) return nullptr;
  // Until functions are installed the new class refuses every mapping. The module's chain holds
  // the record, which goes back to the free list through KiTransformClassDestroy.
  kv_xf_procedural_class_init(*c, "kv:unnamed-transform");
  c->next = v->classes;
  v->classes = c;
  return &c->base;
}

extern "C" KtStatus KiTransformClassSetName(KtTransformClass *klass, const char *name) noexcept {
  if (!klass || !name || !*name || klass->kind != KV_XF_KIND_PROCEDURAL) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Zeroing the field and copying at most 31 characters keeps the name terminated; a 40-character
  // name is cut to its first 31. The name must not point into this same field, which is cleared
  // before the copy.
  std::memset(klass->name, 0, sizeof klass->name);
  std::strncpy(klass->name, name, sizeof klass->name - 1);
  return KI_STATUS_OK;
}

// The mapping table belongs to the class, so a change applies at once to its existing transforms
// as well. A null function clears the slot. The function must really have the slot's signature,
// because the casts hide any mismatch from the compiler.
extern "C" KtStatus KiTransformClassSetCallBack(KtTransformClass *klass, KtNat32 id, KtFunc function) noexcept {
  if (!klass || klass->kind != KV_XF_KIND_PROCEDURAL) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto &c = *reinterpret_cast<KvProceduralClass *>(klass);
  switch (id) {
    case KI_TRANSFORM_CB_DESTROY: c.user_destroy = reinterpret_cast<KvUserDestroy>(function); break;
    case KI_TRANSFORM_CB_COPY: c.user_copy = reinterpret_cast<KvUserCopy>(function); break;
    case KI_TRANSFORM_CB_GET_MATRIX:
      c.user_get_matrix = reinterpret_cast<KvUserGetMatrix>(function);
      if (function) wire_matrix_forms(c);  // clearing keeps the forms wired
      break;
    case KI_TRANSFORM_CB_UPDATE: c.user_update = reinterpret_cast<KvUserStatus>(function); break;
    case KI_TRANSFORM_CB_DEBUG: c.user_debug = reinterpret_cast<KvUserStatus>(function); break;
    case KI_TRANSFORM_CB_POINT:
      c.user_point = reinterpret_cast<KvUserPoint>(function);
      wire_point(c);
      break;
    case KI_TRANSFORM_CB_NORMAL:
      c.user_normal = reinterpret_cast<KvUserNormal>(function);
      wire_normal(c);
      break;
    case KI_TRANSFORM_CB_INVERSE_POINT:
      c.user_inverse_point = reinterpret_cast<KvUserPoint>(function);
      wire_inverse_point(c);
      break;
    case KI_TRANSFORM_CB_INVERSE_NORMAL:
      c.user_inverse_normal = reinterpret_cast<KvUserNormal>(function);
      wire_inverse_normal(c);
      break;
    default: return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

extern "C" KtStatus KiTransformClassDestroy(KtTransformClass *klass) noexcept {
  KvTransformVariables *v = kv_xf_variables();
  if (!klass || !v || klass->kind != KV_XF_KIND_PROCEDURAL) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Walking the links rather than the nodes lets the head and a later class be unlinked in the
  // same way. Transforms of the class are not looked for, so they must be gone beforehand.
  for (KvProceduralClass **at = &v->classes; *at; at = &(*at)->next)
    if (&(*at)->base == klass) {
      KvProceduralClass *c = *at;
      *at = c->next;
      return KiFreeListDeallocate(v->class_list, c);
    }
  return KI_STATUS_ERROR_BAD_ARGUMENT;  // not one of the chain's: the placeholder or a stranger
}

extern "C" KtTransform KiTransformCreateProcedural(KtTransformClass *klass, void *user_data) noexcept {
  if (!klass || !kv_xf_variables() || klass->kind != KV_XF_KIND_PROCEDURAL) return nullptr;
  KtTransform t = KvAllocateTransform();
  if (!t) return nullptr;
  KvProceduralData *r = kv_xf_procedural_record(user_data);
  if (!r) {
    // Class and data are set only after the record exists, so here t is still as
    // KvAllocateTransform made it and is released without reaching the user's functions. The user
    // data stays with the caller.
    KvDeallocateTransform(t);
    return nullptr;
  }
  t->klass = klass;
  t->data = r;
  return t;
}

bool kv_xf_call_back_held(KtNat32 id, KtFunc function) noexcept {
  const KvTransformVariables *v = kv_xf_variables();
  if (!v || !function) return false;
  // Slots have different function types, so both sides are compared as KtFunc.
  auto same = [function](auto slot) { return slot && reinterpret_cast<KtFunc>(slot) == function; };
  for (const KvProceduralClass *c = v->classes; c; c = c->next) {
    // Only the slot named by id counts: a function installed for points is not reported as held
    // for inverse points. Each break leaves just the switch, so the search goes on to the next
    // class.
    switch (id) {
      case KI_TRANSFORM_CB_DESTROY: if (same(c->user_destroy)) return true; break;
      case KI_TRANSFORM_CB_COPY: if (same(c->user_copy)) return true; break;
      case KI_TRANSFORM_CB_GET_MATRIX: if (same(c->user_get_matrix)) return true; break;
      case KI_TRANSFORM_CB_UPDATE: if (same(c->user_update)) return true; break;
      case KI_TRANSFORM_CB_DEBUG: if (same(c->user_debug)) return true; break;
      case KI_TRANSFORM_CB_POINT: if (same(c->user_point)) return true; break;
      case KI_TRANSFORM_CB_NORMAL: if (same(c->user_normal)) return true; break;
      case KI_TRANSFORM_CB_INVERSE_POINT: if (same(c->user_inverse_point)) return true; break;
      case KI_TRANSFORM_CB_INVERSE_NORMAL: if (same(c->user_inverse_normal)) return true; break;
      default: return false;
    }
  }
  return false;
}
