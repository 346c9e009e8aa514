/*
** The transforms module (15, "kixform"): transform records, the identity
** and linear classes, the analysis that classifies a matrix and computes
** its inverse, concatenation, and the module entry with its variables
** record (free lists, classes, the shared identity and the scratch
** transform).
**
** Only identity and linear transforms exist here: concatenation is always
** a matrix product. The variables record is process-wide; building and
** concatenating transforms is confined to one thread at a time.
*/
#include <cmath>
#include <cstring>

#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/module_descriptor.h"
#include "view/transform/transform_private.h"

namespace {

constexpr KtNat32 kVersion = 0x08038301u;
constexpr KtNat32 kBuildTime = 0x4F26DF39u;

KvTransformVariables *g_vars = nullptr;

KvLinearData *linear(KtTransform t) noexcept { return static_cast<KvLinearData *>(t->data); }

bool small(double x) noexcept { return std::fabs(x) < g_vars->tolerance; }
bool near(double a, double b) noexcept {
  return std::fabs(a - b) < g_vars->tolerance * (std::fabs(a) + std::fabs(b) + 1.0);
}

// ---- identity class ----

KtStatus identity_nothing(KtTransform) { return KI_STATUS_OK; }
void *identity_copy(KtTransform t) { return t->data; }
KtStatus identity_get_matrix(KtTransform, double **, double **) { return KI_STATUS_ERROR_BAD_ARGUMENT; }
KtStatus identity_update(KtTransform, KtNat32 *version) {
  if (version) *version = 1;
  return KI_STATUS_OK;
}

// ---- linear class ----

KtStatus linear_destroy(KtTransform t) {
  if (t->data) KiFreeListDeallocate(g_vars->linear_list, t->data);
  t->data = nullptr;
  return KI_STATUS_OK;
}

void *linear_copy(KtTransform t) {
  auto *d = static_cast<KvLinearData *>(KiFreeListAllocate(g_vars->linear_list));
  if (d) *d = *linear(t);
  return d;  // null fails the copy: no linear transform lives without data
}

KtStatus linear_get_matrix(KtTransform t, double **forward, double **inverse) {
  if (forward) *forward = linear(t)->forward;
  if (inverse) *inverse = linear(t)->inverse;
  return KI_STATUS_OK;
}

KtStatus linear_invert(KtTransform t) {
  if (t->flags & KV_XF_SINGULAR) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvLinearData *d = linear(t);
  KtMatrix swap;
  KiMatrixAssign(swap, d->forward);
  KiMatrixAssign(d->forward, d->inverse);
  KiMatrixAssign(d->inverse, swap);
  return KI_STATUS_OK;
}

KtStatus linear_update(KtTransform t, KtNat32 *version) {
  KvLinearData *d = linear(t);
  KtInt32 reflective = 0;
  const KtNat16 c = kv_xf_analyse(d->forward, d->inverse, &d->scale, &reflective);
  if (version) *version = 1;
  if (c == 0) return kv_xf_identity_transformation(t);
  if (reflective) t->flags |= KV_XF_REFLECTIVE;
  return KI_STATUS_OK;
}

void init_class(KtTransformClass &c, const char *name, KtInt32 kind) noexcept {
  std::memset(&c, 0, sizeof c);
  std::strncpy(c.name, name, sizeof c.name - 1);
  c.initialise = c.terminate = c.debug = identity_nothing;
  c.kind = kind;
  c.archive_tag = -1;
}

// ---- analysis ----

// The 3x3 part of m: classification, determinant, inverse and scale.
KtNat16 orthogonalish(const KtMatrix m, double &det, double inverse[9], double &scale) noexcept {
  const double *r[3] = {m, m + 4, m + 8};
  double c12[3] = {r[1][1] * r[2][2] - r[1][2] * r[2][1], r[1][2] * r[2][0] - r[1][0] * r[2][2],
                   r[1][0] * r[2][1] - r[1][1] * r[2][0]};
  det = r[0][0] * c12[0] + r[0][1] * c12[1] + r[0][2] * c12[2];
  scale = 0.0;
  if (std::fabs(det) < 1e-20) return KV_XF_SINGULAR;
  double p[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[i][j] = r[i][0] * r[j][0] + r[i][1] * r[j][1] + r[i][2] * r[j][2];
  if (!small(p[0][1]) || !small(p[0][2]) || !small(p[1][0]) || !small(p[1][2]) || !small(p[2][0]) ||
      !small(p[2][1])) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {  // cofactor of element (j, i) over det
        const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
        inverse[3 * i + j] = (r[a][c] * r[b][d] - r[a][d] * r[b][c]) / det;
      }
    return KV_XF_AFFINE;
  }
  if (near(p[0][0], p[1][1]) && near(p[0][0], p[2][2])) {
    scale = std::sqrt(p[0][0]);
    if (det < 0) scale = -scale;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) inverse[3 * i + j] = r[j][i] / p[0][0];
    const bool off_small = small(r[0][1]) && small(r[0][2]) && small(r[1][0]) && small(r[1][2]) &&
                           small(r[2][0]) && small(r[2][1]);
    if (near(scale, 1.0) && off_small && near(r[0][0], 1.0) && near(r[1][1], 1.0)) return 0;
    if (near(scale, 1.0) || scale > 0) return KV_XF_SIMILARITY;
    scale = 0.0;
    return KV_XF_AFFINE;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse[3 * i + j] = r[j][i] / p[j][j];
  return KV_XF_AFFINE;
}

void border(KtMatrix out, const double a[9], double corner) noexcept {
  KiMatrixSetZero(out);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[4 * i + j] = a[3 * i + j];
  out[15] = corner;
}

KtTransform allocate_record() noexcept {
  auto *t = static_cast<KtTransform>(KiFreeListAllocate(g_vars->transform_list));
  if (!t) return nullptr;
  t->klass = &g_vars->identity_class;
  t->data = nullptr;
  t->use_count = 1;
  t->flags = 0;
  t->unknown_data = nullptr;
  return t;
}

// A new record of the same class and value; null when none can be had.
KtTransform copy_transform(KtTransform t) noexcept {
  KtTransform c = allocate_record();
  if (!c) return nullptr;
  c->klass = t->klass;
  c->flags = static_cast<KtNat16>(t->flags & ~KV_XF_RELEASED);
  c->data = t->klass->copy(t);
  if (t->data && !c->data) {
    KiFreeListDeallocate(g_vars->transform_list, c);
    return nullptr;
  }
  return c;
}

// The scratch (or the shared identity) holding m, analysed.
KtTransform matrix_transformation(const KtMatrix m) noexcept {
  KtTransform s = g_vars->scratch;
  KvLinearData *d = linear(s);
  KiMatrixAssign(d->forward, m);
  KtInt32 reflective = 0;
  const KtNat16 c = kv_xf_analyse(d->forward, d->inverse, &d->scale, &reflective);
  if (c == 0) return g_vars->shared_identity;
  s->flags = static_cast<KtNat16>(c | (reflective ? KV_XF_REFLECTIVE : 0));
  return s;
}

KtStatus deallocate_transform(KtTransform t) noexcept {
  if (--t->use_count > 0) return KI_STATUS_OK;
  t->unknown_data = nullptr;  // no archive interpreter keeps data in this layer
  KtStatus s = t->klass->destroy(t);
  KiFreeListDeallocate(g_vars->transform_list, t);
  return s;
}

KtNat16 concatenate_flags(KtNat16 a, KtNat16 b) noexcept {
  const KtNat16 kept = (a | b) & 0xA000u;
  const KtNat16 reflect = (a ^ b) & KV_XF_REFLECTIVE;
  const KtNat16 ca = a & 0xFF0u, cb = b & 0xFF0u;
  return static_cast<KtNat16>(kept | reflect | (ca > cb ? ca : cb));
}

}  // namespace

KtStatus kv_xf_concatenate(KtTransform a, KtTransform b) noexcept {
  if (!b || b->klass->kind == KV_XF_KIND_IDENTITY) return KI_STATUS_OK;
  const KtNat16 released = a->flags & KV_XF_RELEASED;
  if (a->klass->kind == KV_XF_KIND_IDENTITY) {
    void *data = b->klass->copy(b);
    if (b->data && !data) return KI_STATUS_NO_MEMORY;
    a->klass->destroy(a);
    a->klass = b->klass;
    a->data = data;
    a->flags = static_cast<KtNat16>((b->flags & ~KV_XF_RELEASED) | released);
    return KI_STATUS_OK;
  }
  const KtNat16 f = static_cast<KtNat16>(concatenate_flags(a->flags, b->flags) | released);
  KvLinearData *da = linear(a), *db = linear(b);
  da->scale *= db->scale;
  KiMatrixMultiply(da->forward, da->forward, db->forward);
  KiMatrixMultiply(da->inverse, db->inverse, da->inverse);
  a->flags = f;
  return KI_STATUS_OK;
}

KvTransformVariables *kv_xf_variables() noexcept { return g_vars; }

bool kv_xf_small(double x) noexcept { return small(x); }
bool kv_xf_near(double a, double b) noexcept { return near(a, b); }

namespace {

// ---- module ----

KtStatus xf_initialise() noexcept {
  if (g_vars) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *v = static_cast<KvTransformVariables *>(KiAllocate(sizeof(KvTransformVariables)));
  if (!v) return KI_STATUS_NO_MEMORY;
  std::memset(v, 0, sizeof *v);
  v->tolerance = 1e-10;
  v->transform_list = KiFreeListCreate(KI_FREE_LIST_TRANSFORM, sizeof(_KtTransform));
  v->linear_list = KiFreeListCreate(KI_FREE_LIST_TRANSFORM_LINEAR, sizeof(KvLinearData));
  if (!v->transform_list || !v->linear_list) {
    if (v->linear_list) KiFreeListDestroy(v->linear_list);
    if (v->transform_list) KiFreeListDestroy(v->transform_list);
    KiDeallocate(v);
    return KI_STATUS_NO_MEMORY;
  }
  init_class(v->identity_class, "kv:identity-transform", KV_XF_KIND_IDENTITY);
  v->identity_class.destroy = identity_nothing;
  v->identity_class.copy = identity_copy;
  v->identity_class.get_matrix = identity_get_matrix;
  v->identity_class.invert = identity_nothing;
  v->identity_class.update = identity_update;
  init_class(v->linear_class, "kv:linear-transform", KV_XF_KIND_LINEAR);
  v->linear_class.destroy = linear_destroy;
  v->linear_class.copy = linear_copy;
  v->linear_class.get_matrix = linear_get_matrix;
  v->linear_class.invert = linear_invert;
  v->linear_class.update = linear_update;
  g_vars = v;
  v->shared_identity = allocate_record();
  v->scratch = allocate_record();
  void *scratch_data = KiFreeListAllocate(v->linear_list);
  if (!v->shared_identity || !v->scratch || !scratch_data) {
    KiFreeListDestroy(v->linear_list);
    KiFreeListDestroy(v->transform_list);
    KiDeallocate(v);
    g_vars = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  v->shared_identity->use_count = 0;  // held by the module, never released
  std::memset(scratch_data, 0, sizeof(KvLinearData));
  v->scratch->klass = &v->linear_class;
  v->scratch->data = scratch_data;
  return KI_STATUS_OK;
}

KtStatus xf_terminate() noexcept {
  if (!g_vars) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiFreeListDestroy(g_vars->linear_list);
  KiFreeListDestroy(g_vars->transform_list);
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

const KtModuleDescriptor kTransformModule = {
    .id = KI_MODULE_TRANSFORM, .name = "kixform", .version = kVersion, .build_time = kBuildTime,
    .initialise = xf_initialise, .terminate = xf_terminate,
};

}  // namespace

KtNat16 kv_xf_analyse(const KtMatrix m, KtMatrix inverse, KtDouble *scale, KtInt32 *reflective) noexcept {
  *reflective = 0;
  *scale = 0.0;
  if (!small(m[3]) || !small(m[7]) || !small(m[11])) {
    const double d = KiMatrixDeterminant(m);
    if (std::fabs(d) < 1e-20) {
      KiMatrixInverse(m, 1.0, inverse);
      return KV_XF_SINGULAR;
    }
    *reflective = d < 0;
    KiMatrixInverse(m, d, inverse);
    return KV_XF_PROJECTIVE;
  }
  const bool translated = !small(m[12]) || !small(m[13]) || !small(m[14]);
  double det, a_inverse[9], s;
  const KtNat16 c = orthogonalish(m, det, a_inverse, s);
  *scale = s;
  if (c == KV_XF_SINGULAR) {
    KiMatrixInverse(m, 1.0, inverse);
    return c;
  }
  const double w = m[15];
  if (near(w, 1.0)) {
    if (c != 0) {
      *reflective = det < 0;
      if (!translated) {
        border(inverse, a_inverse, 1.0);
      } else {
        *scale = 0.0;
        KiMatrixInverse(m, det, inverse);
      }
      return c;
    }
    KiMatrixSetIdentity(inverse);
    if (!translated) return 0;
    for (int i = 0; i < 3; ++i) inverse[12 + i] = -m[12 + i];
    return KV_XF_SIMILARITY;
  }
  if (small(w)) {
    *scale = 0.0;
    KiMatrixInverse(m, 1.0, inverse);
    return KV_XF_SINGULAR;
  }
  if (w * det < 0) {
    *scale = 0.0;
    *reflective = 1;
  } else {
    *scale = c == 0 ? 1.0 / w : 1.0;
  }
  if (!translated) border(inverse, a_inverse, 1.0 / w);
  else KiMatrixInverse(m, det * w, inverse);
  return KV_XF_PROJECTIVE;
}

KtStatus kv_xf_identity_transformation(KtTransform t) noexcept {
  KtStatus s = t->klass->destroy(t);
  if (KI_FAILED(s)) return s;
  t->klass = &g_vars->identity_class;
  t->data = nullptr;
  t->flags &= KV_XF_RELEASED;
  return s;
}

extern "C" KtStatus KiEntryTransforms(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kTransformModule, query, answer);
}

extern "C" KtTransform KiTransformCreate(void) noexcept { return g_vars ? allocate_record() : nullptr; }

extern "C" KtTransform KiTransformDefine(const KtMatrix matrix) noexcept {
  if (!g_vars || !matrix) return nullptr;
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(matrix[i])) return nullptr;  // no inverse can be trusted
  KtTransform t = matrix_transformation(matrix);
  if (t->flags & KV_XF_SINGULAR) return nullptr;
  return copy_transform(t);
}

extern "C" KtStatus KiTransformGetMatrix(KtTransform transform, KtMatrix matrix) noexcept {
  if (!matrix) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!transform || transform->klass->kind == KV_XF_KIND_IDENTITY) return KiMatrixSetIdentity(matrix);
  double *forward = nullptr;
  KtStatus s = transform->klass->get_matrix(transform, &forward, nullptr);
  if (KI_FAILED(s)) return s;
  return KiMatrixAssign(matrix, forward);
}

extern "C" KtStatus KiTransformConcatenate(KtTransform transform, KtTransform second) noexcept {
  if (!second) return KI_STATUS_OK;
  if (!transform || !g_vars) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = kv_xf_concatenate(transform, second);
  if (!KI_FAILED(s) && transform->klass->kind == KV_XF_KIND_LINEAR) {
    KtNat32 version;
    transform->klass->update(transform, &version);
  }
  return s;
}

extern "C" KtStatus KiTransformInvert(KtTransform transform) noexcept {
  if (!transform) return KI_STATUS_OK;
  if (!g_vars) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return transform->klass->invert(transform);
}

extern "C" KtStatus KiTransformDestroy(KtTransform transform) noexcept {
  if (!transform || !g_vars || (transform->flags & KV_XF_RELEASED)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  transform->flags |= KV_XF_RELEASED;
  return deallocate_transform(transform);
}
