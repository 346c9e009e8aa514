/*
** The colour wash style (see wash_fill.h). While the shaded pass runs,
** every primitive of the render list wears a copy of its material with a
** "solid clouds" colour worked from its own average colour and the one
** shared "constant" reflectance; a primitive whose colour is a wrapped
** image with a region keeps that colour. The material swap itself is the
** base style's, so the originals come back however the pass ends. Until
** the shader library with "solid clouds" is installed, a render answers
** KI_STATUS_BAD_ARGUMENT with a diagnostic naming it and draws nothing.
** Runs inside a sketch render, on its thread.
*/
#include <cmath>
#include <new>

#include "ki/colour.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/npr_ids.h"
#include "ki/shading_ids.h"
#include "ki/slate_ids.h"
#include "render/sketch/sketch_private.h"
#include "render/sketch/style_kit.h"
#include "render/sketch/styles/wash_fill.h"

namespace {

constexpr const char *kClouds = KI_SLATE_SOLID_CLOUDS;

constexpr KvSkParam kParams[] = {
    {KI_TYPE_FLOAT, KcColourWash::line_width},
    {KI_TYPE_COLOUR, KcColourWash::line_colour},
    {KI_TYPE_FLOAT, KcColourWash::mottling},
    {KI_TYPE_FLOAT, KcColourWash::wash},
};

struct Wash {
  KtShader reflectance;
  float wash, mottling;
};

// One primitive's washed material: fresh is a copy of own (or a default).
void dress(void *context, KtMaterial fresh, KtMaterial own, KtPrim prim) noexcept {
  const Wash &w = *static_cast<const Wash *>(context);
  KtShader C = own ? KiMaterialGetShader(own, KI_SHADER_CLASS_COLOUR) : nullptr;
  if (KcPluginStyle::KeepsOwnShaders(C)) {
    KiMaterialSetShader(fresh, C);
  } else if (KtShader clouds = KiShaderCreate(KI_SHADER_CLASS_COLOUR, kClouds)) {
    float A[3] = {0, 0, 0}, ground[3], puffs[3];
    KiMaterialGetAverageColour(own ? own : fresh, A);
    KcColourWash::WashColours(A, w.wash, ground, puffs);
    KtFloat b[6] = {0, 0, 0, 0, 0, 0};
    KiPrimitiveGetBounds(prim, b);
    const float dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
    kv_sk_arg(clouds, KI_SLATE_ARG_BACKGROUND_COLOUR, kv_sk_colour(ground));
    kv_sk_arg(clouds, KI_SLATE_ARG_CLOUDS_COLOUR, kv_sk_colour(puffs));
    kv_sk_arg(clouds, KI_SLATE_ARG_SCALE, kv_cell_float(std::sqrt(dx * dx + dy * dy + dz * dz) * 50 * ((1 - w.mottling) + 0.01f)));
    KiMaterialSetShader(fresh, clouds);
    KiShaderDestroy(clouds);  // the material holds it now
  }  // without the shader the copy keeps its own colour
  KiMaterialSetShader(fresh, w.reflectance);
}

}  // namespace

KcColourWash::KcColourWash() {
  Params(kParams, values_);
  SetFloat(line_width, 1.0f);
  SetTriple(line_colour, 0.4f, 0.4f, 0.4f);
  SetFloat(wash, 0.5f);
  SetFloat(mottling, 0.4f);
}

KcColourWash::~KcColourWash() {
  RestoreMaterials();
  if (wash_reflectance_) KiShaderDestroy(wash_reflectance_);
}

void KcColourWash::WashColours(const float a[3], float wash, float background[3], float clouds[3]) noexcept {
  float hsv[3] = {-1, 0, 0};
  KiColourRGBFloatToHSV(a, hsv);
  if (hsv[0] >= 0) {
    hsv[2] = 0.95f;
    hsv[1] = 1 - 0.9f * wash;
    KiColourHSVToRGBFloat(hsv, background);
    hsv[1] = 0.2f * hsv[1];
    KiColourHSVToRGBFloat(hsv, clouds);
    return;
  }
  const float g = 0.5f * wash + 0.5f, g2 = g + (1 - g) * 0.2f;
  for (int k = 0; k < 3; ++k) background[k] = g, clouds[k] = g2;
}

KtStatus KcColourWash::Render(KtNat32 flag) {
  KtShader probe = KiShaderCreate(KI_SHADER_CLASS_COLOUR, kClouds);
  if (!probe) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SK_MSG_NO_SHADER, KI_MODULE_SKETCH);
    KiDiagnosticString(kClouds);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  KiShaderDestroy(probe);
  return KcEdgeRender::Render(flag);
}

KtShader KcColourWash::CreateEdgeColourShader() {
  return kv_sk::coloured(KI_SHADER_CLASS_COLOUR, "plain", Triple(line_colour));
}

KtStatus KcColourWash::SaveShaders() {
  if (!wash_reflectance_) wash_reflectance_ = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant");
  if (!wash_reflectance_) return KI_STATUS_FAIL;
  Wash w{wash_reflectance_, Float(wash), Float(mottling)};
  if (ReplaceMaterialsEach(dress, &w, 0)) return KI_STATUS_OK;
  KiShaderDestroy(wash_reflectance_);
  wash_reflectance_ = nullptr;
  return KI_STATUS_FAIL;
}

KtStatus KcColourWash::RestoreShaders() {
  RestoreMaterials();
  if (wash_reflectance_) KiShaderDestroy(wash_reflectance_);
  wash_reflectance_ = nullptr;
  return KI_STATUS_OK;
}

int KcColourWash::SetEdgeParams(KtNat32 width, KtNat32 height) {
  if (!KcEdgeRender::SetEdgeParams(width, height)) return 0;
  kv_sk::control(KI_CONTROL_NPR_SKETCHY, kv_sk::boolean(true));
  kv_sk::control(KI_CONTROL_NPR_SKETCHY_THIN, 0.05f);
  return 1;
}

extern "C" KiSketchStyle *KiSketchStyleCreateColourWash(void) noexcept { return new (std::nothrow) KcColourWash; }
