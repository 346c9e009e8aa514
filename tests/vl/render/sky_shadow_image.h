// Reaching into built drop scenery: an entity by name at any depth, and
// the image the sky catcher's mask shows.
#ifndef VELUM_TEST_VL_RENDER_SKY_SHADOW_IMAGE_H
#define VELUM_TEST_VL_RENDER_SKY_SHADOW_IMAGE_H

#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/image.h"
#include "velum/vl_entity_find.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {

inline _KtEntity *Named(_KtEntity *root, const char *name, KtNat32 type) {
  velum::EntityFind find(root);
  _KtMask *mask = type ? nullptr : reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES);
  return find.BeginFind(const_cast<char *>(name), mask, type, nullptr, 0, 0, 1);  // at any depth
}

inline KtImage *SkyShadowImage(_KtEntity *scenery) {
  namespace st = velum::st;
  _KtEntity *material = Named(scenery, "SkyCatcher", KI_ENTITY_TYPE_MATERIAL);
  _KtEntity *mask = nullptr;
  if (!material || st::ReadEntity(material, st::kMaterialTransparency, &mask) != VL_OK) return nullptr;
  KtData cell{};
  if (st::Read(mask, st::kWrappedMaskImage, &cell) != VL_OK) return nullptr;
  return static_cast<KtImage *>(cell.value.ptr);
}

}  // namespace velum_test

#endif
