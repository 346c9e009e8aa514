/*
** The linear class: a 4x4 matrix with its inverse. The analysis classifies
** a matrix (identity, similarity, affine, projective, singular) and
** computes its inverse, which decides the mapping paths a transform may
** take. Each thread builds into its own scratch transform, so builders on
** different threads do not meet; a scratch is consumed at once (copied or
** concatenated) by its caller.
*/
#include <cmath>
#include <cstring>
#include <span>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

// Holds matrix transforms together with their inverses and works out what kind of mapping a matrix
// is. KvMatrixTransformation places a matrix in the thread's scratch and kv_xf_linear_data in a
// free-list block; both run KvAnalyseLinearTransform, which fills the inverse, the scale and the
// reflection sign. The call-backs installed by kv_xf_linear_class_init then work on that stored
// block. KiTransformDefine copies the scratch before returning, since the next build on the thread
// overwrites it.
constexpr double kSingular = 1e-20;  // fixed: not the module tolerance

struct Scratch {
  _KtTransform record;
  KvLinearData data;
};
thread_local Scratch t_scratch;

KvLinearData *linear(KtTransform t) noexcept { return static_cast<KvLinearData *>(t->data); }

// The block goes back to the list linear_copy and kv_xf_linear_data take it from. A scratch must
// not come here, as its data is thread storage. Clearing the pointer makes a second call harmless.
KtStatus linear_destroy(KtTransform t) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (t->data) s = KiFreeListDeallocate(kv_xf_variables()->linear_list, t->data);
  t->data = nullptr;
  return s;
}

void *linear_copy(KtTransform t) noexcept {
  auto *d = static_cast<KvLinearData *>(KiFreeListAllocate(kv_xf_variables()->linear_list));
  if (d) *d = *linear(t);
  return d;  // null fails the copy: no linear transform lives without data
}

// Hands out pointers into the block itself, not copies, so they last only as long as the
// transform's data. Either output may be null.
KtStatus linear_get_matrix(KtTransform t, double **forward, double **inverse) noexcept {
  if (forward) *forward = linear(t)->forward;
  if (inverse) *inverse = linear(t)->inverse;
  return KI_STATUS_OK;
}

KtStatus linear_invert(KtTransform t) noexcept {
  // For a singular matrix the inverse slot holds undivided cofactors, so swapping would install a
  // matrix that undoes nothing.
  if (t->flags & KV_XF_SINGULAR) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvLinearData *d = linear(t);
  KtMatrix swap;
  std::memcpy(swap, d->forward, sizeof swap);
  std::memcpy(d->forward, d->inverse, sizeof swap);
  std::memcpy(d->inverse, swap, sizeof swap);
  return KI_STATUS_OK;
}

KtStatus linear_update(KtTransform t, KtNat32 *version) noexcept {
  KvLinearData *d = linear(t);
  KtInt32 reflective = 0;
  const KtNat16 c = KvAnalyseLinearTransform(d->forward, d->inverse, &d->scale, &reflective);
  if (version) *version = 1;
  // A matrix that has become the identity needs no linear data, so the transform is turned into an
  // identity instead.
  if (c == 0) return KvIdentityTransformation(t);
  if (reflective) t->flags |= KV_XF_REFLECTIVE;
  return KI_STATUS_OK;
}

KtStatus linear_debug(KtTransform t) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_XF_MSG_LINEAR, KI_MODULE_TRANSFORM);
  KiDiagnosticDouble(linear(t)->scale);
  KiDiagnosticEnd();
  KvDebugTransformMatrix("Transformation matrix", linear(t)->forward);
  KvDebugTransformMatrix("Inverse transformation matrix", linear(t)->inverse);
  return KI_STATUS_OK;
}

// Signed cofactor inverse of a 4x4 matrix divided by det; never tests det.
void invert_matrix4(const KtMatrix m, double det, KtMatrix out) noexcept {
  // The output must not overlap m, because m is read until the last element is written. With det
  // passed as 1 the result is the adjugate, which exists for singular matrices too.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {  // out[i][j] = cofactor of m[j][i] / det
      // Row j and column i are left out, the reverse of the output position, which builds in the
      // transpose. For i = 0, j = 1 the minor uses rows 0, 2, 3 and columns 1, 2, 3, and its sign
      // is negative.
      int r[3], c[3];
      for (int k = 0, n = 0; k < 4; ++k)
        if (k != j) r[n++] = k;
      for (int k = 0, n = 0; k < 4; ++k)
        if (k != i) c[n++] = k;
      auto e = [&](int a, int b) { return m[4 * r[a] + c[b]]; };
      const double minor = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
      out[4 * i + j] = ((i + j) & 1 ? -minor : minor) / det;
    }
}

double determinant4(const KtMatrix m) noexcept {
  KtMatrix adj;
  invert_matrix4(m, 1.0, adj);  // det = sum over the first row of m times its cofactors
  // The first column of the adjugate holds the cofactors of m's first row, hence the steps of 4.
  return m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
}

// The 3x3 part of m: classification, determinant, inverse and scale.
KtNat16 orthogonalish(const KtMatrix m, double &det, double inverse[9], double &scale) noexcept {
  const double *r[3] = {m, m + 4, m + 8};
  const double c12[3] = {r[1][1] * r[2][2] - r[1][2] * r[2][1], r[1][2] * r[2][0] - r[1][0] * r[2][2],
                         r[1][0] * r[2][1] - r[1][1] * r[2][0]};
  det = r[0][0] * c12[0] + r[0][1] * c12[1] + r[0][2] * c12[2];
  scale = 0.0;
  // inverse is left unfilled on this path, so the caller must not read it. diag(1e-7, 1e-7, 1e-7)
  // has determinant 1e-21 and counts as singular.
  if (std::fabs(det) < kSingular) return KV_XF_SINGULAR;
  double p[3][3];
  // p holds the dot products of the rows: squared lengths on the diagonal, and values near 0
  // elsewhere when the rows are perpendicular.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[i][j] = r[i][0] * r[j][0] + r[i][1] * r[j][1] + r[i][2] * r[j][2];
  if (!kv_xf_small(p[0][1]) || !kv_xf_small(p[0][2]) || !kv_xf_small(p[1][0]) || !kv_xf_small(p[1][2]) ||
      !kv_xf_small(p[2][0]) || !kv_xf_small(p[2][1])) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {  // cofactor of element (j, i) over det
        // Taking the indices cyclically gives each cofactor its sign without a separate test.
        const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
        inverse[3 * i + j] = (r[a][c] * r[b][d] - r[a][d] * r[b][c]) / det;
      }
    return KV_XF_AFFINE;
  }
  // Perpendicular rows of equal length are a rotation times a uniform scale, so the inverse is the
  // transpose over the squared length: 2 x identity has p = 4, and 2 / 4 gives 0.5.
  if (kv_xf_near(p[0][0], p[1][1]) && kv_xf_near(p[0][0], p[2][2])) {
    scale = std::sqrt(p[0][0]);
    if (det < 0) scale = -scale;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) inverse[3 * i + j] = r[j][i] / p[0][0];
    const bool off_small = kv_xf_small(r[0][1]) && kv_xf_small(r[0][2]) && kv_xf_small(r[1][0]) &&
                           kv_xf_small(r[1][2]) && kv_xf_small(r[2][0]) && kv_xf_small(r[2][1]);
    // r[2][2] needs no test. A scale near 1 means a positive determinant, so with the other
    // elements matching the identity it must be near +1; diag(1, 1, -1) has scale -1 and does not
    // pass.
    if (kv_xf_near(scale, 1.0) && off_small && kv_xf_near(r[0][0], 1.0) && kv_xf_near(r[1][1], 1.0)) return 0;
    if (kv_xf_near(scale, 1.0) || scale > 0) return KV_XF_SIMILARITY;
    scale = 0.0;
    return KV_XF_AFFINE;
  }
  // Perpendicular rows of unequal length: each row is divided by its own squared length as it
  // becomes a column. diag(2, 3, 4) gives 2/4, 3/9 and 4/16.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse[3 * i + j] = r[j][i] / p[j][j];
  return KV_XF_AFFINE;
}

void border(KtMatrix out, const double a[9], double corner) noexcept {
  for (double &e : std::span<double>(out, 16)) e = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[4 * i + j] = a[3 * i + j];
  out[15] = corner;
}

}  // namespace

KtNat16 KvAnalyseLinearTransform(const KtMatrix m, KtMatrix inverse, KtDouble *scale, KtInt32 *reflective) noexcept {
  *reflective = 0;
  *scale = 0.0;
  // A non-zero entry in the last column makes the mapped w depend on the point, so the 3x3
  // shortcuts below do not apply and the full determinant is needed.
  if (!kv_xf_small(m[3]) || !kv_xf_small(m[7]) || !kv_xf_small(m[11])) {
    const double d = determinant4(m);
    if (std::fabs(d) < kSingular) {
      invert_matrix4(m, 1.0, inverse);
      return KV_XF_SINGULAR;
    }
    *reflective = d < 0;
    invert_matrix4(m, d, inverse);
    return KV_XF_PROJECTIVE;
  }
  const bool translated = !kv_xf_small(m[12]) || !kv_xf_small(m[13]) || !kv_xf_small(m[14]);
  double det, a_inverse[9], s;
  const KtNat16 c = orthogonalish(m, det, a_inverse, s);
  *scale = s;
  if (c == KV_XF_SINGULAR) {
    invert_matrix4(m, 1.0, inverse);
    return c;
  }
  const double w = m[15];
  if (kv_xf_near(w, 1.0)) {
    if (c != 0) {
      *reflective = det < 0;
      if (!translated) {
        border(inverse, a_inverse, 1.0);
      } else {
        *scale = 0.0;
        // With the last column at (0, 0, 0, 1) the 4x4 determinant equals that of the 3x3 part, so
        // det can be reused.
        invert_matrix4(m, det, inverse);
      }
      return c;
    }
    KiMatrixSetIdentity(inverse);
    if (!translated) return 0;
    // With an identity 3x3 part, undoing the translation is just its negation: a shift of (5, 0,
    // 0) has -5 in inverse[12].
    for (int i = 0; i < 3; ++i) inverse[12 + i] = -m[12 + i];
    return KV_XF_SIMILARITY;
  }
  // The rest of the last column is already near zero here, so a small corner leaves the whole
  // column empty and the matrix has no inverse.
  if (kv_xf_small(w)) {
    *scale = 0.0;
    invert_matrix4(m, 1.0, inverse);
    return KV_XF_SINGULAR;
  }
  // The full determinant is w times det, so its sign settles the reflection: w = -1 with det = 1
  // is reflective.
  if (w * det < 0) {
    *scale = 0.0;
    *reflective = 1;
  } else {
    *scale = c == 0 ? 1.0 / w : 1.0;
  }
  if (!translated) border(inverse, a_inverse, 1.0 / w);
  else invert_matrix4(m, det * w, inverse);
  return KV_XF_PROJECTIVE;
}

KtStatus KvLinearTransformConcatenate(KvLinearData *a, const KvLinearData *b) noexcept {
  a->scale *= b->scale;
  KiMatrixMultiply(a->forward, a->forward, b->forward);
  // The inverse of a product is the product of the inverses in reverse order, so b's inverse goes
  // on the left. Flags are not merged here; that is left to the caller.
  KiMatrixMultiply(a->inverse, b->inverse, a->inverse);
  return KI_STATUS_OK;
}

// The fields are set anew on each call because an earlier user may have changed them. The matrices
// are not cleared. The result is valid until the next call on the same thread.
KtTransform kv_xf_scratch() noexcept {
  KvTransformVariables *v = kv_xf_variables();
  if (!v) return nullptr;
  KtTransform s = &t_scratch.record;
  s->klass = &v->linear_class;
  s->data = &t_scratch.data;
  s->use_count = 1;
  s->flags = 0;
  s->unknown_data = nullptr;
  t_scratch.data.scale = 0.0;
  return s;
}

// The answer is the scratch or the shared identity, neither owned by the caller. A singular matrix
// is still returned, marked by its flag, so callers that need an inverse must check.
KtTransform KvMatrixTransformation(const KtMatrix m) noexcept {
  KtTransform s = kv_xf_scratch();
  if (!s) return nullptr;
  KvLinearData *d = linear(s);
  std::memcpy(d->forward, m, sizeof d->forward);
  KtInt32 reflective = 0;
  const KtNat16 c = KvAnalyseLinearTransform(d->forward, d->inverse, &d->scale, &reflective);
  if (c == 0) return kv_xf_variables()->shared_identity;
  s->flags = static_cast<KtNat16>(c | (reflective ? KV_XF_REFLECTIVE : 0));
  return s;
}

// The caller owns the block and must return it to linear_list if it goes unused, as linear_read
// does when the flags show an identity. The module variables must exist, since they are not
// checked here.
KvLinearData *kv_xf_linear_data(const KtMatrix m, KtNat16 *flags) noexcept {
  auto *d = static_cast<KvLinearData *>(KiFreeListAllocate(kv_xf_variables()->linear_list));
  if (!d) return nullptr;
  std::memcpy(d->forward, m, sizeof d->forward);
  KtInt32 reflective = 0;
  const KtNat16 c = KvAnalyseLinearTransform(d->forward, d->inverse, &d->scale, &reflective);
  *flags = static_cast<KtNat16>(c | (reflective ? KV_XF_REFLECTIVE : 0));
  return d;
}

void kv_xf_linear_class_init(KtTransformClass &c) noexcept {
  kv_xf_class_init(c, "kv:linear-transform", KV_XF_KIND_LINEAR);
  c.destroy = linear_destroy;
  c.copy = linear_copy;
  c.get_matrix = linear_get_matrix;
  c.invert = linear_invert;
  c.update = linear_update;
  c.debug = linear_debug;
}

extern "C" KtTransform KiTransformDefine(const KtMatrix matrix) noexcept {
  if (!kv_xf_variables() || !matrix) return nullptr;
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(matrix[i])) return nullptr;  // no inverse can be trusted
  // This cannot be null: the module variables were checked above, and their absence is the one
  // case in which no scratch is given.
  KtTransform t = KvMatrixTransformation(matrix);
  if (t->flags & KV_XF_SINGULAR) return nullptr;
  return KvCopyTransform(t);
}
