// C++ only.
/*
** The mosaic style: the rendered scene broken by "random grid" into
** irregular tiles separated by gaps; no post-process list is left
** installed. Included by src/render/sketch/ and its tests.
*/
#ifndef KV_SK_MOSAIC_H
#define KV_SK_MOSAIC_H

#include "ki/shading.h"
#include "render/sketch/plugin_style.h"

class KI_API KcMosaic : public KcPluginStyle {
 public:
  KcMosaic();
  KtStatus Render(KtNat32 render_flag) override;
  int RequireShadows() override { return 0; }
  int NumberOfRenders() override { return 2; }
  KtShaderRef CreateShaders() noexcept;
  enum Slot : KtNat32 { gap_colour, gap_width, gap_transparency, tile_size, tile_shape, tile_background, slots };

 private:
  KtDataValue values_[slots];
};

#endif
