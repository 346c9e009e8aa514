// C++ only.
/*
** The draw-render styles: the scene rendered without its background, a
** post-process list of the style's own run over the buffer to replace the
** picture by strokes or dots, and the background put back under them.
** KcDrawRender holds that sequence; KcStipple, KcPenInk and KcOilPainting
** build their lists from their settings. Included by src/render/sketch/
** and its tests.
*/
#ifndef KV_SK_DRAW_RENDER_H
#define KV_SK_DRAW_RENDER_H

#include "ki/shading.h"
#include "render/sketch/plugin_style.h"

class KI_API KcDrawRender : public KcPluginStyle {
 public:
  KtStatus Render(KtNat32 render_flag) override;
  int RequireShadows() override { return 1; }
  int NumberOfRenders() override { return 2; }
  // The style's post-process list, or null when it cannot be built.
  virtual KtShaderRef CreateShaders() = 0;
  KtStatus CombineBackground() noexcept { return ComposeBackgroundUnder(); }
};

class KI_API KcStipple : public KcDrawRender {
 public:
  KcStipple();
  KtShaderRef CreateShaders() override;
  enum Slot : KtNat32 { dot_colour, dot_count, object_colours, slots };

 private:
  KtDataValue values_[slots];
};

class KI_API KcPenInk : public KcDrawRender {
 public:
  KcPenInk();
  KtShaderRef CreateShaders() override;
  // Stored in this order; the indices are another order (the table).
  enum Slot : KtNat32 { line_colour, line_density, wobbliness, line_length, line_width, object_colours, slots };

 private:
  KtDataValue values_[slots];
};

class KI_API KcOilPainting : public KcDrawRender {
 public:
  KcOilPainting();
  int NumberOfRenders() override { return 3; }
  KtShaderRef CreateShaders() override;
  enum Slot : KtNat32 { mark_count, mark_size, mark_blend, slots };

 private:
  KtDataValue values_[slots];
};

// A sample count formed in double precision, as an int32 argument takes it:
// truncated toward zero and clamped to [0, 2^31 - 1] (a large view would
// otherwise overflow the conversion).
KI_API KtInt32 kv_sk_count(double count) noexcept;

#endif
