// Flat, unlit surfaces for the renders: each primitive its own colour,
// found through the advanced renderer's call-back for the primitive being
// shaded, or else the shading globals' primitive.
#ifndef VELUM_TEST_ADVANCED_UNLIT_PROBE_H
#define VELUM_TEST_ADVANCED_UNLIT_PROBE_H

#include <array>
#include <map>

#include "ki/shading_material.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "render/scanline/scene_fixture.h"

namespace advanced_test {

inline std::map<KtPrim, std::array<float, 3>> g_colours;

inline KtStatus Unlit(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  auto primitive = reinterpret_cast<KtPrim (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE));
  KtPrim p = primitive ? primitive() : nullptr;
  if (!p) p = static_cast<KtPrim>(g->prim);
  const auto found = g_colours.find(p);
  for (int i = 0; i < 3; ++i) g->Co[i] = found == g_colours.end() ? 0.0f : found->second[size_t(i)];
  g->To[0] = g->To[1] = g->To[2] = 0;
  g->alpha = 1;
  return 0;
}

// The mesh made and appended to list with the material (an unlit one of
// colour, given over), facing both ways unless sidedness says otherwise;
// null when it cannot be made.
inline KtPrim AddUnlit(KtPrimRef &list, const scanline_test::Mesh &mesh, KtMaterial material, std::array<float, 3> colour,
                       KtNat32 sidedness = 1) {
  KtPrim prim = mesh.Make();
  if (prim && (KiPrimitiveSetSidedness(prim, sidedness) || KiPrimitiveSetMaterial(prim, material))) {
    KiPrimitiveDestroy(prim);
    prim = nullptr;
  }
  KiMaterialDestroy(material);
  if (!prim) return nullptr;
  g_colours[prim] = colour;
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prim));
  return prim;
}

}  // namespace advanced_test

#endif
