/*
** The hand drawn style (see pencil_styles.h): one tapering, wobbly NPR
** stroke per edge in the line colour. Its wobble follows the model size;
** the edge material keeps the style's colour after the render. Runs
** inside a sketch render, on its thread.
*/
#include <new>

#include "render/sketch/styles/pencil_styles.h"

namespace {

constexpr KvSkParam kParams[] = {
    {KI_TYPE_FLOAT, KcHandDrawn::line_width}, {KI_TYPE_COLOUR, KcHandDrawn::line_colour},
    {KI_TYPE_FLOAT, KcHandDrawn::wobbliness}, {KI_TYPE_FLOAT, KcHandDrawn::curliness},
    {KI_TYPE_FLOAT, KcHandDrawn::tapering},
};

}  // namespace

KcHandDrawn::KcHandDrawn() {
  Params(kParams, values_);
  SetTriple(line_colour, 0, 0, 0);
  SetFloat(line_width, 1.0f);
  SetFloat(curliness, 0.5f);
  SetFloat(wobbliness, 0.2f);
  SetFloat(tapering, 1.0f);
}

int KcHandDrawn::SetUpRender() noexcept {
  KtShader plain = kv_sk::coloured(KI_SHADER_CLASS_COLOUR, "plain", Triple(line_colour));
  if (!plain) return 2;
  if (KtMaterial m = kv_sk_edge_material()) KiMaterialSetShader(m, plain);
  KiShaderDestroy(plain);
  kv_sk_edge_size(PointsToPixels(Float(line_width)) / (2 * kv_sk_resolution_width()));
  kv_sk::control(KI_CONTROL_NPR_WOBBLE, kv_sk::boolean(true));
  const float D = GetModelSize(nullptr);
  kv_sk_wobble((1 - Float(curliness) + 0.05f) * 3 * D, Float(wobbliness) * (D / 50), (D / 50) * 0.15f);
  if (Float(tapering) > 0.999f) SetFloat(tapering, 0.999f);
  kv_sk::control(KI_CONTROL_NPR_SKETCHY, kv_sk::boolean(true));
  kv_sk::control(KI_CONTROL_NPR_SKETCHY_THIN, 1 - Float(tapering));
  return 0;
}

void KcHandDrawn::CleanUpRender() noexcept {
  kv_sk::control(KI_CONTROL_NPR_SKETCHY, kv_sk::boolean(false));
  kv_sk::control(KI_CONTROL_NPR_WOBBLE, kv_sk::boolean(false));
}

KtStatus KcHandDrawn::Render(KtNat32 flag) { return kv_sk_pencil_render(*this, flag); }

extern "C" KiSketchStyle *KiSketchStyleCreateHandDrawn(void) noexcept { return new (std::nothrow) KcHandDrawn; }
