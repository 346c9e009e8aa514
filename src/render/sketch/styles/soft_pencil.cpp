/*
** The soft pencil style (see pencil_styles.h): one wide, wobbly NPR
** stroke per edge with an "eroded", blurred transparency. The edge
** material's own colour and transparency are copied before the style
** dresses it and put back after the render; a set-up that fails part-way
** puts back at once what it had saved. Runs inside a sketch render, on
** its thread.
*/
#include <new>

#include "ki/slate_ids.h"
#include "render/sketch/styles/pencil_styles.h"

namespace {

constexpr KvSkParam kParams[] = {
    {KI_TYPE_FLOAT, KcSoftPencil::line_width}, {KI_TYPE_COLOUR, KcSoftPencil::line_colour},
    {KI_TYPE_FLOAT, KcSoftPencil::bluriness},  {KI_TYPE_FLOAT, KcSoftPencil::coverage},
    {KI_TYPE_FLOAT, KcSoftPencil::scale},
};

}  // namespace

KcSoftPencil::KcSoftPencil() {
  Params(kParams, values_);
  SetTriple(line_colour, 0.4f, 0.4f, 0.4f);
  SetFloat(line_width, 3.0f);
  SetFloat(bluriness, 0.5f);
  SetFloat(coverage, 0.5f);
  SetFloat(scale, 0.5f);
}

int KcSoftPencil::SetUpRender() noexcept {
  const float D = GetModelSize(nullptr);
  KtShader eroded = nullptr;
  if (saved_.Dress(KI_SHADER_CLASS_COLOUR, kv_sk::coloured(KI_SHADER_CLASS_COLOUR, "plain", Triple(line_colour)))) {
    eroded = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, KI_SLATE_ERODED);
    if (eroded) {
      kv_sk_arg(eroded, KI_SLATE_ARG_FUZZ, kv_cell_float(Float(bluriness)));
      kv_sk_arg(eroded, KI_SLATE_ARG_COVERAGE, kv_cell_float(Float(coverage) * 0.9f + 0.1f));
      kv_sk_arg(eroded, KI_SLATE_ARG_SCALE, kv_cell_float((Float(scale) + 0.05f) * D / 30));
    }
  }
  if (!saved_.Dress(KI_SHADER_CLASS_TRANSPARENCY, eroded)) {
    saved_.Restore();  // nothing drawn: the material as it was, no copies held
    return 2;
  }
  KtNat32 r[4] = {0, 0, 0, 0};
  ViewRectangle(r);
  kv_sk_edge_size(PointsToPixels(Float(line_width)) / (2 * float(r[1] - r[0] + 1)));
  kv_sk::control(KI_CONTROL_NPR_WOBBLE, kv_sk::boolean(true));
  kv_sk::control(KI_CONTROL_NPR_SKETCHY, kv_sk::boolean(false));
  kv_sk_wobble(D * 1.5f, D / 80, D / 100);
  return 0;
}

void KcSoftPencil::CleanUpRender() noexcept {
  saved_.Restore();
  kv_sk::control(KI_CONTROL_NPR_WOBBLE, kv_sk::boolean(false));
}

KtStatus KcSoftPencil::Render(KtNat32 flag) { return kv_sk_pencil_render(*this, flag); }

extern "C" KiSketchStyle *KiSketchStyleCreateSoftPencil(void) noexcept { return new (std::nothrow) KcSoftPencil; }
