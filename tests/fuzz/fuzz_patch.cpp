// Fuzz target for the stored B-spline and bicubic patches, piece-wise
// lines and 2-D B-spline curves: the first byte chooses the form (bit 1: a
// tagged archive, text when bit 2 is set as well; else the object stream,
// bit 0 the number order, bit 3 bicubic patches, bit 4 piece-wise lines,
// bit 5 B-spline curves, bit 6 patch meshes), the rest is read as up to eight patches or curves
// (the archive: its first element); a curve read is evaluated before, at
// and past its ends and filtered at its inner breakpoints or knots. Each patch read is evaluated with second derivatives at
// the ends and middle of its parameter ranges, bounded over its whole box,
// written back and destroyed. Inputs past 64 KiB are skipped.
#include "fuzz_model.h"
#include "fuzz_objects.h"
#include "fuzz_engine.h"
#include "ki/patches.h"
#include "ki/stream.h"

namespace {

constexpr size_t kMostBytes = 64 * 1024;
constexpr int kMostPatches = 8;

void Exercise(KtBSplinePatch *p) {
  const KtPatchFuncs *f = KvBSplinePatchFuncs();
  const KtDouble *uk = p->u_knots, *vk = p->v_knots;
  const KtDouble u0 = uk[0], u1 = uk[p->patch.nu + p->u_order - 1];
  const KtDouble v0 = vk[0], v1 = vk[p->patch.nv + p->v_order - 1];
  KtDouble o[6][3];
  for (KtDouble u : {u0, 0.5 * (u0 + u1), u1})
    for (KtDouble v : {v0, 0.5 * (v0 + v1), v1}) {
      const KtDouble uv[2] = {u, v};
      f->derivs2(p, uv, o[0], o[1], o[2], o[3], o[4], o[5]);
    }
  const KtDouble box[4] = {u0, u1, v0, v1};
  KtBounds bounds{};
  f->bounds(p, box, &bounds);
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  if (out) {
    f->write(p, out);
    KiStreamClose(out, KI_TRUE);
  }
}

void Exercise(KtBiCubicPatch *p) {
  const KtPatchFuncs *f = KvBiCubicPatchFuncs();
  KtDouble o[6][3];
  for (KtDouble u : {0.0, 0.5, 1.0})
    for (KtDouble v : {0.0, 0.5, 1.0}) {
      const KtDouble uv[2] = {u, v};
      f->derivs2(p, uv, o[0], o[1], o[2], o[3], o[4], o[5]);
    }
  const KtDouble box[4] = {0, 1, 0, 1};
  KtBounds bounds{};
  KvBiCubicPatchBoundsViaBSpline(p, box, &bounds);
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  if (out) {
    f->write(p, out);
    KiStreamClose(out, KI_TRUE);
  }
}

// A curve before, at, between and past its ends, and its inner values through the tangent filter.
void ExerciseCurve(void *c, const KtCurve2dFuncs *f, KtDouble t0, KtDouble t1, const KtDouble *inner, KtNat32 n) {
  KtDouble uv[2], duv[2];
  for (KtDouble t : {t0 - 1, t0, 0.5 * (t0 + t1), t1, t1 + 1}) f->deriv(c, t, uv, duv);
  KtDouble values[6];
  KtNat32 count = 0;
  for (KtNat32 k = 0; k < n && count < 6; ++k)
    if (count == 0 || inner[k] > values[count - 1]) values[count++] = inner[k];
  KvCheckCurve2dDiscontinuities(c, f, t0, t1, &count, values);
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  if (out) {
    f->write(c, out);
    KiStreamClose(out, KI_TRUE);
  }
}

void Exercise(KtPieceWiseLine2d *c) {
  ExerciseCurve(c, KvPieceWiseLine2dFuncs(), c->params[0], c->params[c->npoints - 1], c->params + 1,
                KtNat32(c->npoints - 2));
}

void Exercise(KtBSplineCurve2d *c) {
  const KtNat32 last = KtNat32{c->n} + c->order - 1;
  ExerciseCurve(c, KvBSplineCurve2dFuncs(), c->knots[0], c->knots[last], c->knots + 1, last - 1);
}

// A mesh at its corners, middle and outside, with second derivatives, then written back.
void Exercise(KtPatchMesh *m) {
  const KtPatchFuncs *f = KvPatchMeshFuncs();
  KtDouble o[6][3];
  for (KtDouble u : {m->u_min - 1, m->u_min, 0.5 * (m->u_min + m->u_max), m->u_max, m->u_max + 1})
    for (KtDouble v : {m->v_min, 0.5 * (m->v_min + m->v_max), m->v_max}) {
      const KtDouble uv[2] = {u, v};
      f->derivs2(m, uv, o[0], o[1], o[2], o[3], o[4], o[5]);
    }
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  if (out) {
    f->write(m, out);
    KiStreamClose(out, KI_TRUE);
  }
}

// The archive's first object; a patch is exercised, then given back as every archive read is.
void FromArchive(const uint8_t *data, size_t size, bool text) {
  KcDataSource *source = velum_fuzz::ArchiveInput(data, size, text ? KI_KVA_FORM_TEXT : KI_KVA_FORM_BINARY);
  if (!source) return;
  _KtKVAObject back{};
  KvKVARead(source, &back);
  if (back.tag == KI_KVA_TAG_BSPLINE_PATCH && back.object) Exercise(static_cast<KtBSplinePatch *>(back.object));
  if (back.tag == KI_KVA_TAG_BICUBIC_PATCH && back.object) Exercise(static_cast<KtBiCubicPatch *>(back.object));
  if (back.tag == KI_KVA_TAG_BSPLINE_CURVE2D && back.object) Exercise(static_cast<KtBSplineCurve2d *>(back.object));
  if (back.tag == KI_KVA_TAG_PIECEWISE_LINE2D && back.object) Exercise(static_cast<KtPieceWiseLine2d *>(back.object));
  if (back.tag == KI_KVA_TAG_PATCH_MESH && back.object) Exercise(static_cast<KtPatchMesh *>(back.object));
  velum_fuzz::ReleaseArchiveRead(&back);  // a primitive's members too
  KvKVADataSourceRelease(source);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::ModelUp();
  if (size < 1 || size > kMostBytes) return 0;
  if (data[0] & 2u) {
    FromArchive(data + 1, size - 1, data[0] & 4u);
    return 0;
  }
  _KtStream *stream = velum_fuzz::OpenInput(data + 1, size - 1, (data[0] & 1u) ? KI_STREAM_NETWORK_ORDER : 0);
  if (!stream) return 0;
  for (int i = 0; i < kMostPatches && (data[0] & 16u); ++i) {
    auto *c = static_cast<KtPieceWiseLine2d *>(KvPieceWiseLine2dFuncs()->read(stream));
    if (!c) break;
    Exercise(c);
    KvPieceWiseLine2dDestroy(c);
  }
  for (int i = 0; i < kMostPatches && (data[0] & 32u) && !(data[0] & 24u); ++i) {
    auto *c = static_cast<KtBSplineCurve2d *>(KvBSplineCurve2dFuncs()->read(stream));
    if (!c) break;
    Exercise(c);
    KvBSplineCurve2dDestroy(c);
  }
  for (int i = 0; i < kMostPatches && (data[0] & 64u) && !(data[0] & 56u); ++i) {
    auto *m = static_cast<KtPatchMesh *>(KvPatchMeshFuncs()->read(stream));
    if (!m) break;
    Exercise(m);
    KvPatchMeshDestroy(m);
  }
  for (int i = 0; i < kMostPatches && (data[0] & 8u) && !(data[0] & 16u); ++i) {
    auto *p = static_cast<KtBiCubicPatch *>(KvBiCubicPatchFuncs()->read(stream));
    if (!p) break;
    Exercise(p);
    KvBiCubicPatchDestroy(p);
  }
  for (int i = 0; i < kMostPatches && !(data[0] & 120u); ++i) {
    auto *p = static_cast<KtBSplinePatch *>(KvBSplinePatchFuncs()->read(stream));
    if (!p) break;
    Exercise(p);
    KvBSplinePatchDestroy(p);
  }
  KiStreamClose(stream, KI_TRUE);
  return 0;
}
