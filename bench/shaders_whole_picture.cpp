// The whole-picture shaders at work: the "polynomial approximation" tone
// mapping every pixel of a 1920 x 1080 float image through the shader
// database, over curves of 10, 10^3 and 10^6 straight pieces, against a
// plain loop doing the same per pixel (ln luminance, std::upper_bound on
// the breakpoints, the piece's line, exp, the normalisation) on the same
// table (target: at most 1.2 times slower, ratio >= 0.83, and the cost
// growing with the log of the pieces, as the loop's does); and the
// "vector" render style's hidden-line frame of a ribbed plate (about 10^4
// and 10^5 edges) against a bare hidden-line execute of the same scene
// under the controls the style sets (the bracket: target at most 1.02
// times slower, ratio >= 0.98) and, where the build has Open CASCADE,
// against its polygonal hidden-line algorithm drawing the visible lines of
// the same quadrilaterals (target >= 1).
#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_support.h"
#ifdef VELUM_BENCH_WITH_OCCT
#include "occt_hidden_line.h"
#endif
#include "ki/colour.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/poly.h"
#include "ki/vector_ids.h"
#include "ki/view.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr double kEfficacy = 56.977469626898532;
constexpr size_t kPixels = 1920 * 1080;

// x1, x100 and x100000: 10, 10^3 and 10^6 pieces.
KtNat32 PiecesOf(int scale) { return KtNat32(10 * scale); }

struct Picture {
  explicit Picture(int scale) : pixels(kPixels * 3), work(double(kPixels)) {
    const KtNat32 n = PiecesOf(scale);
    double x = -6, v = -4;
    const double step = 14.0 / n;
    for (KtNat32 i = 0; i < n; ++i) {
      const double slope = 0.2 + 0.6 * ((i * 2654435761u) % 1000) / 1000.0;
      table.insert(table.end(), {x, slope, v - slope * x});
      breakpoints.push_back(x);
      v += slope * step, x += step;
    }
    for (size_t p = 0; p < kPixels; ++p) {
      const float level = std::exp(float(-5 + 12 * double((p * 7919) % 10007) / 10007)) / float(kEfficacy);
      pixels[3 * p] = level * 1.1f, pixels[3 * p + 1] = level, pixels[3 * p + 2] = level * 0.8f;
    }
    tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "polynomial approximation");
    if (!tone) return;
    KtData cells[] = {kv_cell_pointer(KI_TYPE_POINTER, table.data()), kv_cell_nat32(n), kv_cell_nat32(2)};
    const char *names[] = {"polynomial function", "interval count", "coefficient count"};
    for (int i = 0; i < 3; ++i) KiShaderSetArg(tone, names[i], &cells[i]);
    KiShaderReset(tone);
    const double x_last = table[3 * (n - 1)], width = (x_last - table[0]) / (double(n) - 1);
    low = std::exp(table[1] * table[0] + table[2]);
    high = std::exp(table[3 * (n - 1) + 1] * (x_last + width) + table[3 * (n - 1) + 2]);
  }
  ~Picture() {
    if (!tone) return;
    KtData none = kv_cell_pointer(KI_TYPE_POINTER, nullptr);  // the table is ours
    KiShaderSetArg(tone, "polynomial function", &none);
    KiShaderDestroy(tone);
  }
  std::vector<double> table, breakpoints;
  std::vector<float> pixels;
  double work, low = 0, high = 1;
  KtShader tone = nullptr;
};

void VelumTone(benchmark::State &state, Picture &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.tone || !g) return state.SkipWithError("no polynomial tone");
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < kPixels; ++i) {
      const float *px = &p.pixels[3 * i];
      g->Co[0] = px[0], g->Co[1] = px[1], g->Co[2] = px[2];
      KvShaderPerformExecution(p.tone, g, 3);
      sum += g->Co[1];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The same per pixel, written plainly: XYZ, ln L, the piece by
// std::upper_bound, its line, exp, normalised, back to RGB.
void PeerTone(benchmark::State &state, Picture &p) {
  const std::vector<double> &b = p.breakpoints;
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < kPixels; ++i) {
      const float *px = &p.pixels[3 * i];
      KtFloat xyz[3], out[3];
      KiColourRGBFloatToXYZ(px, xyz);
      const double s = double(xyz[0]) + xyz[1] + xyz[2];
      if (!(s > 1e-7)) continue;
      const double x = xyz[0] / s, y = xyz[1] / s;
      const double L = std::log(xyz[1] * kEfficacy);
      const size_t row = size_t(std::max<std::ptrdiff_t>(0, std::upper_bound(b.begin(), b.end(), L) - b.begin() - 1));
      const double v = std::exp(p.table[3 * row + 1] * L + p.table[3 * row + 2]);
      const double d = v >= p.high ? 1 : v <= p.low ? 0 : (v - p.low) / (p.high - p.low);
      const KtFloat t[3] = {KtFloat(x / y * d), KtFloat(d), KtFloat((1 - x - y) / y * d)};
      KiColourXYZToRGBFloatClampNonNegative(t, out);
      sum += out[1];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// A plate of n x n cells with square ribs, one mesh of shared corners,
// seen orthographically from above and aside.
struct Plate {
  explicit Plate(int scale) {
    const int n = scale == 1 ? 58 : 183;  // about 10^4 and 10^5 edges
    std::vector<KtFloat> points;
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j)
        points.insert(points.end(), {-3 + 6.f * i / n, -3 + 6.f * j / n, KtFloat(((i / 4 + j / 4) % 2) * 0.3)});
    std::vector<KtNat32> sizes(size_t(n) * n, 4), corners;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const KtNat32 a = KtNat32(i * (n + 1) + j);
        corners.insert(corners.end(), {a, a + KtNat32(n + 1), a + KtNat32(n + 2), a + 1});
      }
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = points.data();
    mesh = KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), corners.data(), 1, ids, &cell);
#ifdef VELUM_BENCH_WITH_OCCT
    shape = velum_bench::occt::PolygonFaces(points.data(), sizes.data(), corners.data(), sizes.size());
#endif
    work = 2.0 * n * (n + 1);
    style = KiInterfaceCreate("vector");
    if (style) {
      KtData all = kv_cell_boolean(0);
      KiShaderSetArg(style, "show all edges", &all);
    }
  }
  ~Plate() {
    if (style) KiShaderDestroy(style);
    if (mesh) KiPrimitiveDestroy(mesh);
  }
  void Begin() {
    const KtPoint from = {1, 2, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
    KiViewSetResolution(nullptr, 512, 512, 1.0);
    KiViewEvaluate(nullptr);
    list = KiPrimitiveReferenceCreate(mesh);
    KiPrimitiveListSet(list);
  }
  void End() {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
  }
  // The controls the style's defaults set for its render.
  static void StylesControls() {
    const std::pair<KtNat32, KtData> controls[] = {
        {KI_CONTROL_VECTOR_INTERSECTIONS, kv_cell_boolean(0)},
        {KI_CONTROL_VECTOR_VISIBLE_EDGES, kv_cell_word(KI_TYPE_BITFIELD, 0x8)},
        {KI_CONTROL_VECTOR_EDGES, kv_cell_word(KI_TYPE_BITFIELD, ~0xF010u)},
        {KI_CONTROL_VECTOR_EDGE_OPTIONS, kv_cell_word(KI_TYPE_BITFIELD, 0x400000)}};
    for (auto [id, cell] : controls) KiControlSet(id, &cell);
  }
  double work = 0;
  KtPrim mesh = nullptr;
  KtPrimRef list = nullptr;
  KtShader style = nullptr;
#ifdef VELUM_BENCH_WITH_OCCT
  TopoDS_Compound shape;
#endif
};

void VelumStyle(benchmark::State &state, Plate &p) {
  if (!p.mesh || !p.style) return state.SkipWithError("no plate or no vector style");
  p.Begin();
  for (auto _ : state)
    if (KI_FAILED(KiRenderStyleExecute(p.style))) return p.End(), state.SkipWithError("the style's render failed");
  p.End();
}

void BareHiddenLine(benchmark::State &state, Plate &p) {
  if (!p.mesh) return state.SkipWithError("no plate");
  p.Begin();
  Plate::StylesControls();
  for (auto _ : state)
    if (KI_FAILED(KiExecute(KI_EXECUTE_VECTOR))) return p.End(), state.SkipWithError("the render failed");
  p.End();
}

#ifdef VELUM_BENCH_WITH_OCCT
// The peer's visible lines of the same plate from the same eye.
void OcctVisibleLines(benchmark::State &state, Plate &p) {
  const double eye[3] = {1, 2, 10};
  velum_bench::occt::HiddenLinePasses(state, p.shape, eye, true);
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure tone{"cobalt.tone.polynomial", Unit::kItems, "pixel", ">= 0.83"};
  for (int scale : {1, 100, 100000}) Compare(tone, MakeData<Picture>(scale), scale, VelumTone, PeerTone);
  const Measure bracket{"quartz.vector.hidden_line_bracket", Unit::kItems, "edge", ">= 0.98"};
#ifdef VELUM_BENCH_WITH_OCCT
  const Measure peer{"quartz.vector.hidden_line_vs_occt_polyalgo", Unit::kItems, "edge", ">= 1.0"};
#endif
  for (int scale : {1, 10}) {
    const auto plates = MakeData<Plate>(scale);
    Compare(bracket, plates, scale, VelumStyle, BareHiddenLine);
#ifdef VELUM_BENCH_WITH_OCCT
    Compare(peer, plates, scale, VelumStyle, OcctVisibleLines);
#endif
  }
  return velum_bench::Run(argc, argv, "shaders_whole_picture");
}
