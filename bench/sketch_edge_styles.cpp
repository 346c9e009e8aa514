// The edge-render sketch styles on the main job's scene at 1024 x 1024:
//   each style's whole render (KiSketchStyleRender) against one A-buffer
//     "Full" render and one NPR edge render (0x600004) of the same scene
//     into the same buffer, the two passes a style is made of; the target
//     is at most 1.2 times that pair: velum/peer >= 0.83;
//   the cartoon reflectances ("3band mphong", "phong cartoon", "phong
//     cartoon 3") shading the scene in one A-buffer render against the
//     landed "matte" on every primitive (target at most 1.1 times:
//     velum/peer >= 0.91).
// Times are per pixel of the image.
#include <vector>

#include "bench_support.h"
#include "first_image_scene.h"
#include "sketch_scene.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/npr_ids.h"
#include "ki/screen_buffer.h"
#include "ki/shading.h"
#include "ki/sketch.h"
#include "ki/standard_renderer_ids.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Every primitive's reflectance made the named one.
bool Reflectance(KtPrimRef list, const char *name) {
  bool ok = list != nullptr;
  for (KtPrimRef r = list; r; r = r->next == list ? nullptr : r->next)
    ok = ok && KiMaterialSetShaderByPrototype(KiPrimitiveGetMaterial(r->primitive), KI_SHADER_CLASS_REFLECTANCE, name) == 0;
  return ok;
}

// The scene with an RGBA buffer, and one style object or none.
constexpr KtScreenBufferVal kRgba = KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA;
template <KiSketchStyle *(*Make)()>
using StyleScene = sketch_bench::StyleScene<Make, kRgba>;
// One scene, shaded by the named reflectance or by "matte".
template <const char *Name>
struct ShadedScene : sketch_bench::SketchScene {
  explicit ShadedScene(int size) : SketchScene(size, nullptr, kRgba) {}
  static constexpr const char *name = Name;
};
constexpr char kThreeBand[] = "3band mphong", kCartoon[] = "phong cartoon", kCartoon3[] = "phong cartoon 3";

// A scan-line output of float RGBA for the peers, as a sketch render sets.
struct FloatOutput {
  FloatOutput() {
    KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &saved);
    KtData q{};
    q.type = KI_TYPE_ENUM, q.value.n32 = KI_SCAN_LINE_PIXEL_RGBA_FLOAT;
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &q);
  }
  ~FloatOutput() { KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &saved); }
  KtData saved{};
};

using sketch_bench::VelumStyle;
// The two passes alone: the scene, then its edges (with the settings the
// style's last render left) into the same buffer.
template <class S>
void PeerPasses(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("no scene");
  FloatOutput output;
  KiScreenBufferSet(s.buffer);
  for (auto _ : state)
    if (KiExecute(KI_EXECUTE_ADVANCED_FULL) != 0 || KiExecute(KI_EXECUTE_NPR_FULL) != 0)
      state.SkipWithError("render failed");
  KiScreenBufferSet(nullptr);
}
// One A-buffer render in the named reflectance (velum) or in "matte" (peer).
template <class S, bool kMatte>
void OneRender(benchmark::State &state, S &s) {
  if (!s.ok || !Reflectance(s.scene.list, kMatte ? "matte" : S::name))
    return state.SkipWithError("no scene or no such reflectance");
  FloatOutput output;
  KiScreenBufferSet(s.buffer);
  for (auto _ : state)
    if (KiExecute(KI_EXECUTE_ADVANCED_FULL) != 0) state.SkipWithError("render failed");
  KiScreenBufferSet(nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  sketch_bench::NothingToDrivers();
  constexpr int kSize = 1024;
  using Cartoon = StyleScene<KiSketchStyleCreateCartoon>;
  using Ink = StyleScene<KiSketchStyleCreateInkPrint>;
  using Lines = StyleScene<KiSketchStyleCreateLinesShadows>;
  Compare(Measure{"sketch.cartoon_vs_render_and_edges", Unit::kItems, "pixel", ">= 0.83"}, MakeData<Cartoon>(kSize),
          kSize, VelumStyle<Cartoon>, PeerPasses<Cartoon>);
  Compare(Measure{"sketch.ink_print_vs_render_and_edges", Unit::kItems, "pixel", ">= 0.83"}, MakeData<Ink>(kSize),
          kSize, VelumStyle<Ink>, PeerPasses<Ink>);
  Compare(Measure{"sketch.lines_shadows_vs_render_and_edges", Unit::kItems, "pixel", ">= 0.83"},
          MakeData<Lines>(kSize), kSize, VelumStyle<Lines>, PeerPasses<Lines>);
  using ThreeBand = ShadedScene<kThreeBand>;
  using Phong = ShadedScene<kCartoon>;
  using Phong3 = ShadedScene<kCartoon3>;
  Compare(Measure{"sketch.3band_mphong_vs_matte", Unit::kItems, "pixel", ">= 0.91"}, MakeData<ThreeBand>(kSize), kSize,
          OneRender<ThreeBand, false>, OneRender<ThreeBand, true>);
  Compare(Measure{"sketch.phong_cartoon_vs_matte", Unit::kItems, "pixel", ">= 0.91"}, MakeData<Phong>(kSize), kSize,
          OneRender<Phong, false>, OneRender<Phong, true>);
  Compare(Measure{"sketch.phong_cartoon_3_vs_matte", Unit::kItems, "pixel", ">= 0.91"}, MakeData<Phong3>(kSize), kSize,
          OneRender<Phong3, false>, OneRender<Phong3, true>);
  return velum_bench::Run(argc, argv, "sketch_edge_styles");
}
