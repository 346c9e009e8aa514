// Vertex records of the fake geometry model (fake_geometry.h) as the
// shading module interpolates them: record sizes by kind and the vertex
// interpolation, which sums every float field of the primitive's vertex
// layout with the weights (links and other pointer fields stay null); and
// the current primitive list the module reads.
//
// Limits: no renormalisation of normals; only the vertex kind.
#include <cstring>
#include <map>
#include <vector>

#include "ki/data.h"
#include "support/fakes/fake_geometry.h"

using namespace fake_geometry;

namespace {

constexpr KtNat32 kVertexKind = 4;

// The float fields of a layout's vertex records: offset and float count.
struct FloatField {
  KtInt32 offset;
  KtNat32 count;
};

// Read afresh at every interpolation: tests change declarations between
// layouts, and a layout interned once outlives them.
std::vector<FloatField> FloatFields(FakeLayout *l) {
  std::vector<FloatField> out;
  for (auto [id, offset] : l->offsets) {
    const auto d = g_declared.find(id);
    if (KI_PROP_KIND(id) == kVertexKind && d != g_declared.end() && d->second.type == KI_TYPE_FLOAT)
      out.push_back({offset, d->second.count});
  }
  return out;
}

KtStatus Interpolate(KtPrim primitive, KtNat32 count, const KtVert *sources, const KtFloat *weights, KtVert out) {
  if (!primitive || !sources || !weights || !out) return 0x20000012u;
  FakeLayout *l = Of(primitive)->layout;
  for (KtNat32 i = 0; i < count; ++i)
    if (!sources[i]) return 0x20000012u;
  std::memset(out, 0, l->size[kVertexKind]);
  for (const FloatField &f : FloatFields(l)) {
    auto *to = &At<KtFloat>(out, f.offset);
    for (KtNat32 i = 0; i < count; ++i) {
      const auto *from = &At<KtFloat>(sources[i], f.offset);
      for (KtNat32 k = 0; k < f.count; ++k) to[k] += weights[i] * from[k];
    }
  }
  return 0;
}

KtStatus InterpolateFunc(KtPrim primitive, void *, KtNat32 count, const KtFloat *weights, const KtVert *sources,
                         KtVert out) {
  return Interpolate(primitive, count, sources, weights, out);
}

}  // namespace

extern "C" {

KI_API KtPrimRef KiPrimitiveListGet(void) noexcept { return CurrentList(); }

KI_API KtNat32 KiContentsGetEntitySize(KtContents contents, KtNat32 kind) noexcept {
  if (!contents || kind != KI_CONTENTS_VERTEX_RECORD) return 0;
  return reinterpret_cast<FakeLayout *>(contents)->size[kVertexKind];
}

KI_API KtVertexInterpolateFunc KiContentsGetVertexInterpolateFunc(KtContents contents) noexcept {
  return contents ? &InterpolateFunc : nullptr;
}

KI_API KtStatus KiVertexInterpolate(KtPrim primitive, KtVert, KtNat32 count, const KtVert *sources,
                                    const KtFloat *weights, KtVert out) noexcept {
  return Interpolate(primitive, count, sources, weights, out);
}

}  // extern "C"
