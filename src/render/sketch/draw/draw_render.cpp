/*
** The draw-render styles (see draw_render.h): stipple dots, pen-and-ink
** hatching and oil-paint marks, each a "pen" post-process (the oil after
** "render depth") over the scene rendered without its background. The
** style's list lives for one Render: made, installed for the two passes,
** destroyed with its shaders after the list that was installed is back;
** the background is away for the scene and the post-processing and back
** before the composition. Runs inside a sketch render, on its thread.
*/
#include "render/sketch/draw/draw_render.h"

#include <cmath>
#include <new>

#include "ki/advanced_renderer_ids.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/shader.h"
#include "ki/sketch_ids.h"
#include "render/sketch/style_kit.h"
#include "system/kit/cells.h"

namespace {

using kv_sk::boolean;
using kv_sk::Finally;
using kv_sk::single;
using kv_sk::Size;
using kv_sk::view_size;

// A row's position is the index a setting is handed over by, and its slot is where the value is
// stored. Here both orders agree, and the stipple interface passes 0, 1, 2.
constexpr KvSkParam kStippleParams[] = {
    {KI_TYPE_COLOUR, KcStipple::dot_colour},
    {KI_TYPE_FLOAT, KcStipple::dot_count},
    {KI_TYPE_BOOLEAN, KcStipple::object_colours},
};
// Index and slot differ here: index 0 is line_width, stored in slot 4, and index 1 is line_colour,
// stored in slot 0. The hatch interface's index list depends on this order.
constexpr KvSkParam kPenInkParams[] = {
    {KI_TYPE_FLOAT, KcPenInk::line_width},  {KI_TYPE_COLOUR, KcPenInk::line_colour},
    {KI_TYPE_FLOAT, KcPenInk::wobbliness},  {KI_TYPE_FLOAT, KcPenInk::line_length},
    {KI_TYPE_FLOAT, KcPenInk::line_density}, {KI_TYPE_BOOLEAN, KcPenInk::object_colours},
};
constexpr KvSkParam kOilParams[] = {
    {KI_TYPE_FLOAT, KcOilPainting::mark_size},
    {KI_TYPE_FLOAT, KcOilPainting::mark_count},
    {KI_TYPE_FLOAT, KcOilPainting::mark_blend},
};

}  // namespace

// The negated test also sends NaN to 0. A count of 0.7 becomes 0, 12.9 becomes 12 and 3e9 becomes
// 2147483647.
KtInt32 kv_sk_count(double count) noexcept {
  if (!(count > 0)) return 0;
  return count >= 2147483647.0 ? 2147483647 : KtInt32(count);
}

KtStatus KcDrawRender::Render(KtNat32 flag) {
  InitialiseRender();
  KtShader background = KiBackgroundGet();
  if (background) KiShaderIncrementReferenceCount(background);  // kept alive while it is not current
  KiBackgroundSet(nullptr);
  // The background is put back explicitly on both paths below and again by the guard at scope
  // exit. This flag makes the later call do nothing, so the reference taken above is given up
  // once.
  bool background_back = false;
  auto put_background = [&]() noexcept {
    if (background_back) return;
    background_back = true;
    if (background) {
      KiBackgroundSet(background);
      KiShaderDestroy(background);
    }
  };
  // Declared before list_guard, so it runs after it: the previous post-process list is restored
  // first, then the background if that is still outstanding.
  Finally background_guard{put_background};
  KtShaderRef list = CreateShaders();
  if (!list) {
    put_background();
    TerminateRender();
    return KI_STATUS_FAIL;
  }
  KtShaderRef kept = KiPostprocessListGet();
  KiPostprocessListSet(list);
  // The kept list becomes current before this one is destroyed, so the current list is not a
  // destroyed one. It runs at scope exit, after TerminateRender.
  Finally list_guard{[&]() noexcept {
    KiPostprocessListSet(kept);
    KiShaderReferenceDestroy(list, 1);
  }};
  BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  // A nonzero flag selects the full passes, zero the intermediate scene pass and the plain
  // post-process. The post-process runs only over a scene that rendered without error.
  KtStatus s = KiExecute(flag ? KI_EXECUTE_ADVANCED_FULL : KI_EXECUTE_ADVANCED_INTERMEDIATE);
  EndPhase(KI_SKETCH_PHASE_PRIMARY);
  if (s == KI_STATUS_OK) {
    BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    s = KiExecute(flag ? KI_EXECUTE_POSTPROCESS_FULL : KI_EXECUTE_POSTPROCESS);
    EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  }
  ReportFailure(s);
  // The composition needs the background to be current again, so it is restored here and not left
  // to the guard. This happens after a failed pass as well.
  put_background();
  if (s == KI_STATUS_OK) {
    BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    s = CombineBackground();
    EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  }
  TerminateRender();
  return s;
}

KcStipple::KcStipple() {
  Params(kStippleParams, values_);
  SetTriple(dot_colour, 0, 0, 0);
  SetFloat(dot_count, 0.8f);
  SetWord(object_colours, 0);
}

KtShaderRef KcStipple::CreateShaders() {
  KtShader pen = nullptr;
  KtShaderRef list = single("pen", &pen);
  if (!list) return nullptr;
  const Size z = view_size();
  // The added 0.05 keeps some dots at a dot count of 0. A 100 by 100 view gets 34000 at the
  // default 0.8 and 2000 at 0.
  kv_sk_arg(pen, "count", kv_cell_int32(kv_sk_count(z.W * 4 * z.H * (double(Float(dot_count)) + 0.05))));
  kv_sk_arg(pen, "stroke colour", kv_sk_colour(Triple(dot_colour)));
  // Length and width are equal, which makes each stroke a dot. They are fixed at 1 and do not go
  // through PointsToPixels as the pen-and-ink sizes do.
  kv_sk_arg(pen, "stroke length", kv_cell_float(1.0f));
  kv_sk_arg(pen, "stroke width", kv_cell_float(1.0f));
  kv_sk_arg(pen, "stroke quality", kv_cell_int32(Quality()));
  kv_sk_arg(pen, "threshold", kv_cell_float(0.9f));
  kv_sk_arg(pen, "curve", kv_cell_float(1.0f));
  const float black[3] = {0, 0, 0};
  kv_sk_arg(pen, "background colour", kv_sk_colour(black));
  kv_sk_arg(pen, "use object colours", boolean(Word(object_colours)));
  kv_sk_arg(pen, "ignore z", boolean(true));
  return list;
}

KcPenInk::KcPenInk() {
  Params(kPenInkParams, values_);
  SetTriple(line_colour, 0, 0, 0);
  SetFloat(line_density, 0.8f);
  // A style made directly starts without wobble, while the hatch interface hands over 0.2 unless
  // the user sets another value.
  SetFloat(wobbliness, 0);
  SetFloat(line_length, 0.2f);
  SetFloat(line_width, 1.0f);
  SetWord(object_colours, 0);
}

KtShaderRef KcPenInk::CreateShaders() {
  KtShader pen = nullptr;
  KtShaderRef list = single("pen", &pen);
  if (!list) return nullptr;
  const Size z = view_size();
  const float wobble = Float(wobbliness);
  const float black[3] = {0, 0, 0};
  kv_sk_arg(pen, "stroke count", kv_cell_int32(10));
  kv_sk_arg(pen, "stroke variance", kv_cell_float(wobble));
  // One setting drives three variances: a wobbliness of 0.2 gives 0.2 for the stroke, 18 for the
  // angle and 0.16 for the length.
  kv_sk_arg(pen, "stroke angle variance", kv_cell_float(wobble * 90));
  // A line length from 0 to 1 maps to 5 to 30 points before the conversion to pixels; the default
  // 0.2 gives 10.
  kv_sk_arg(pen, "stroke length", kv_cell_float(PointsToPixels(Float(line_length) * 25 + 5)));
  kv_sk_arg(pen, "stroke length variance", kv_cell_float(wobble * 0.8f));
  kv_sk_arg(pen, "stroke width", kv_cell_float(PointsToPixels(Float(line_width))));
  kv_sk_arg(pen, "stroke angle", kv_cell_float(-45));
  kv_sk_arg(pen, "stroke contrast", kv_cell_float(1.0f));
  kv_sk_arg(pen, "stroke transparency", kv_cell_float(0));
  kv_sk_arg(pen, "stroke colour", kv_sk_colour(Triple(line_colour)));
  kv_sk_arg(pen, "stroke quality", kv_cell_int32(Quality()));
  kv_sk_arg(pen, "mask modelz", boolean(false));
  // Far fewer strokes than the stipple has dots: a 100 by 100 view at density 0.8 gets 2430, and
  // the added 0.01 still gives 30 at density 0.
  kv_sk_arg(pen, "count", kv_cell_int32(kv_sk_count(z.W * 0.3 * z.H * (double(Float(line_density)) + 0.01))));
  kv_sk_arg(pen, "threshold", kv_cell_float(1.0f));
  kv_sk_arg(pen, "curve", kv_cell_float(1.0f));
  kv_sk_arg(pen, "background colour", kv_sk_colour(black));
  kv_sk_arg(pen, "mask intensity", boolean(true));
  kv_sk_arg(pen, "use object colours", boolean(Word(object_colours)));
  kv_sk_arg(pen, "constant colours", boolean(false));
  kv_sk_arg(pen, "ignore z", boolean(true));
  return list;
}

KcOilPainting::KcOilPainting() {
  Params(kOilParams, values_);
  SetFloat(mark_count, 0.5f);
  SetFloat(mark_size, 0.5f);
  SetFloat(mark_blend, 0.3f);
}

KtShaderRef KcOilPainting::CreateShaders() {
  KtShader pen = nullptr, depth = nullptr;
  KtShaderRef pens = single("pen", &pen);
  if (!pens) return nullptr;
  KtShaderRef list = single("render depth", &depth);
  if (!list) {
    // The pen list has not been joined to anything yet, so it must be freed here. After the
    // append, Render destroys the joined list as one.
    KiShaderReferenceDestroy(pens, 1);
    return nullptr;
  }
  list = KiShaderReferenceAppend(list, pens);  // the depth plane before the marks
  const Size z = view_size();
  const float size = Float(mark_size), black[3] = {0, 0, 0};
  // At the default mark count of 0.5 a 100 by 100 view gets 2550 marks.
  kv_sk_arg(pen, "count", kv_cell_int32(kv_sk_count((double(Float(mark_count)) + 0.01) * 0.5 * z.W * z.H)));
  kv_sk_arg(pen, "stroke count", kv_cell_int32(10));
  kv_sk_arg(pen, "stroke angle", kv_cell_float(-45));
  kv_sk_arg(pen, "stroke angle variance", kv_cell_float(45));
  kv_sk_arg(pen, "stroke variance", kv_cell_float(0.5f));
  // The default size of 0.5 gives a length of 10 and a width of 6. At size 0 they are 5 and 1, so
  // marks do not shrink to nothing.
  kv_sk_arg(pen, "stroke length", kv_cell_float(size * 10 + 5));
  kv_sk_arg(pen, "stroke length variance", kv_cell_float(0.5f));
  kv_sk_arg(pen, "stroke width", kv_cell_float(size * 10 + 1));
  kv_sk_arg(pen, "stroke contrast", kv_cell_float(1.0f));
  // The factor keeps marks from becoming fully transparent: a blend of 1 gives 0.95.
  kv_sk_arg(pen, "stroke transparency", kv_cell_float(Float(mark_blend) * 0.95f));
  kv_sk_arg(pen, "background colour", kv_sk_colour(black));
  kv_sk_arg(pen, "stroke quality", kv_cell_int32(Quality()));
  kv_sk_arg(pen, "mask modelz", boolean(false));
  kv_sk_arg(pen, "mask intensity", boolean(false));
  kv_sk_arg(pen, "use object colours", boolean(true));
  kv_sk_arg(pen, "constant colours", boolean(false));
  kv_sk_arg(pen, "curve", kv_cell_float(1000));
  kv_sk_arg(pen, "threshold", kv_cell_float(1.001f));
  kv_sk_arg(pen, "ignore alpha", boolean(true));
  return list;
}

extern "C" {
// Running out of memory gives null instead of an exception. The interface's load entry stores that
// null and its shader entry reports it.
KiSketchStyle *KiSketchStyleCreateStipple(void) noexcept { return new (std::nothrow) KcStipple; }
KiSketchStyle *KiSketchStyleCreatePenInk(void) noexcept { return new (std::nothrow) KcPenInk; }
KiSketchStyle *KiSketchStyleCreateOilPainting(void) noexcept { return new (std::nothrow) KcOilPainting; }
}
