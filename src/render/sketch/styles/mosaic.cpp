/*
** The mosaic style (see mosaic.h): the scene rendered with its
** background, then "random grid" breaks the picture into irregular tiles
** separated by gaps. The one-shader list lives for one Render. Runs inside
** a sketch render, on its thread.
*/
#include <new>

#include "ki/advanced_renderer_ids.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/sketch_ids.h"
#include "render/sketch/style_kit.h"
#include "render/sketch/styles/mosaic.h"

namespace {

// Rows are in parameter index order, which is not the storage order: index 2 is the tile size,
// while slot 2 holds the gap transparency.
constexpr KvSkParam kParams[] = {
    {KI_TYPE_COLOUR, KcMosaic::gap_colour}, {KI_TYPE_FLOAT, KcMosaic::gap_width},
    {KI_TYPE_FLOAT, KcMosaic::tile_size},   {KI_TYPE_FLOAT, KcMosaic::tile_shape},
    {KI_TYPE_BOOLEAN, KcMosaic::tile_background}, {KI_TYPE_FLOAT, KcMosaic::gap_transparency},
};

}  // namespace

KcMosaic::KcMosaic() {
  Params(kParams, values_);
  SetTriple(gap_colour, 0, 0, 0);
  SetFloat(gap_width, 1.5f);
  SetFloat(gap_transparency, 0);
  SetFloat(tile_size, 0.25f);
  SetFloat(tile_shape, 0.5f);
  SetWord(tile_background, KI_FALSE);
}

// Returns null when the list cannot be made. The settings are read here once, so a later change to
// them needs a new list; the caller destroys the one returned.
KtShaderRef KcMosaic::CreateShaders() noexcept {
    KtShader grid = nullptr;
  KtShaderRef list = kv_sk::single("random grid", &grid);
  if (!list) return nullptr;
  const float white[3] = {1, 1, 1};
  // A tile size of 0 gives 5 points and 1 gives 25; the default 0.25 gives 0.25 * 20 + 5 = 10
  // points, then converted to pixels.
  kv_sk_arg(grid, "size", kv_cell_float(PointsToPixels(Float(tile_size) * 20 + 5)));
  kv_sk_arg(grid, "random amplitude", kv_cell_float(Float(tile_shape) * 0.5f));
  kv_sk_arg(grid, "random scale", kv_cell_float(0.3f));
  kv_sk_arg(grid, "edge width", kv_cell_float(PointsToPixels(Float(gap_width))));
  kv_sk_arg(grid, "smooth width", kv_cell_float(AntiAlias() ? 1.0f : 0.0f));
  kv_sk_arg(grid, "edge colour", kv_sk_colour(Triple(gap_colour)));
  // The setting is inverted: tile_background off, the default, turns "use alpha" on.
  kv_sk_arg(grid, "use alpha", kv_sk::boolean(!Word(tile_background)));
  kv_sk_arg(grid, "background", kv_sk_colour(white));
  kv_sk_arg(grid, "output alpha", kv_sk::boolean(true));
  kv_sk_arg(grid, "npr background", kv_cell_pointer(KI_TYPE_POINTER, nullptr));
  kv_sk_arg(grid, "edge transparency", kv_cell_float(Float(gap_transparency)));
  return list;
}

KtStatus KcMosaic::Render(KtNat32 flag) {
  InitialiseRender();
  // Stands as the result when CreateShaders returns null; that case also skips ReportFailure.
  KtStatus s = KI_STATUS_FAIL;
  if (KtShaderRef list = CreateShaders()) {
    KiPostprocessListSet(list);
    BeginPhase(KI_SKETCH_PHASE_PRIMARY);
    s = KiExecute(flag ? KI_EXECUTE_ADVANCED_FULL : KI_EXECUTE_ADVANCED_INTERMEDIATE);
    EndPhase(KI_SKETCH_PHASE_PRIMARY);
    // The tiles are cut from the finished picture, so a failed scene render skips the
    // post-processing and its own status is the one reported.
    if (s == KI_STATUS_OK) {
      BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      s = KiExecute(flag ? KI_EXECUTE_POSTPROCESS_FULL : KI_EXECUTE_POSTPROCESS);
      EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    }
    ReportFailure(s);
    // Uninstalled first, so that no freed list stays installed.
    KiPostprocessListSet(nullptr);
    KiShaderReferenceDestroy(list, 1);
  }
  TerminateRender();
  return s;
}

extern "C" KiSketchStyle *KiSketchStyleCreateMosaic(void) noexcept { return new (std::nothrow) KcMosaic; }
