/*
** What the pencil styles share (see pencil_styles.h): the edge material's
** shaders kept and put back, and the NPR edge size and wobble controls.
** Runs inside a sketch render, on its thread.
*/
#include "render/sketch/styles/pencil_styles.h"

#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/view.h"

KtMaterial kv_sk_edge_material() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_NPR_MATERIAL, &cell) == KI_STATUS_OK ? static_cast<KtMaterial>(cell.value.ptr)
                                                                        : nullptr;
}

float kv_sk_resolution_width() noexcept {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  return KiViewGetResolution(KiViewGet(), &w, &h, &aspect) == KI_STATUS_OK && w ? float(w) : 1.0f;
}

void kv_sk_edge_size(float v) noexcept {
  kv_sk::control(KI_CONTROL_NPR_NEAR_SIZE, v);
  kv_sk::control(KI_CONTROL_NPR_FAR_SIZE, v);
  kv_sk::control(KI_CONTROL_NPR_MIN_WIDTH, kv_cell_double(0.5));
}

void kv_sk_wobble(float scale, float amplitude, float interval) noexcept {
  kv_sk::control(KI_CONTROL_NPR_NOISE1_SCALE, scale);
  kv_sk::control(KI_CONTROL_NPR_NOISE1_AMPLITUDE, amplitude);
  kv_sk::control(KI_CONTROL_NPR_WOBBLE_INTERVAL, interval);
  kv_sk::control(KI_CONTROL_NPR_NOISE2_SCALE, 1.0f);
  kv_sk::control(KI_CONTROL_NPR_NOISE2_AMPLITUDE, 0.0f);
  kv_sk::control(KI_CONTROL_NPR_WOBBLE_RANDOM, 0.0f);
}

bool KvSkSavedEdgeShaders::Dress(KtNat32 class_id, KtShader made) noexcept {
  KtMaterial m = kv_sk_edge_material();
  KtShader &slot = class_id == KI_SHADER_CLASS_COLOUR ? colour : transparency;
  if (!m) {
    if (made) KiShaderDestroy(made);
    return false;
  }
  if (!slot)
    if (KtShader own = KiMaterialGetShader(m, class_id)) slot = KiShaderCopy(own);
  if (!made) return false;
  KiMaterialSetShader(m, made);
  KiShaderDestroy(made);  // the material holds it now
  return true;
}

void KvSkSavedEdgeShaders::Restore() noexcept {
  KtMaterial m = kv_sk_edge_material();
  for (KtShader *saved : {&colour, &transparency})
    if (*saved) {
      if (m) KiMaterialSetShader(m, *saved);  // the material takes its own use
      KiShaderDestroy(*saved);
      *saved = nullptr;
    }
}

void KvSkSavedEdgeShaders::Drop() noexcept {
  for (KtShader *saved : {&colour, &transparency})
    if (*saved) KiShaderDestroy(*saved), *saved = nullptr;
}
