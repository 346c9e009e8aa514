// Fuzz target for the legacy stream form of surface curves: the first byte
// chooses the number order (bit 0: network), the rest is read as up to
// eight curves of the target's curve class one after another. Each curve
// read is asked its range, discontinuities, parameter-plane points and
// arc lengths (with no surface bound: none), written back and destroyed.
// Inputs past 64 KiB are skipped.
#include "fuzz_model.h"
#include "fuzz_objects.h"
#include "ki/stream.h"

namespace {

constexpr size_t kMostBytes = 64 * 1024;
constexpr int kMostCurves = 8;

void Exercise(KtSurfaceCurve *c) {
  auto *k = reinterpret_cast<KtCurve *>(c);
  KtDouble lo = 0, hi = 0, uv[2], duv[2], t = 0, s = 0.5;
  k->curve_class->range(k, &lo, &hi);
  const KtDouble *discs = nullptr;
  const KtNat32 n = k->curve_class->discs(k, &discs);
  for (KtNat32 i = 0; i < n; ++i) k->curve_class->uv_deriv(k, discs[i], uv, duv);
  k->curve_class->uv_point(k, lo, uv);
  k->curve_class->arc_length(k, lo, hi, 1e-10);
  t = lo;
  k->curve_class->arc_length_parameter(k, &t, &s, 1e-10);
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  if (out) {
    KvSurfCurveWrite(c, out);
    KiStreamClose(out, KI_TRUE);
  }
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::ModelUp();
  if (size < 1 || size > kMostBytes) return 0;
  _KtStream *stream = velum_fuzz::OpenInput(data + 1, size - 1, (data[0] & 1u) ? KI_STREAM_NETWORK_ORDER : 0);
  if (!stream) return 0;
  for (int i = 0; i < kMostCurves; ++i) {
    KtSurfaceCurve *c = KvSurfCurveRead(stream);
    if (!c) break;
    Exercise(c);
    KvSurfCurveDestroy(c);
  }
  KiStreamClose(stream, KI_TRUE);
  return 0;
}
