// C++ only.
/*
** Two edge-render styles that do more than pick the passes' shaders. The
** colour wash dresses every primitive in a mottled, pale "solid clouds"
** of its own average colour over one shared "constant" reflectance and
** draws thin sketchy edges. The lines-and-colour-fill style renders the
** scene unchanged, repaints it with "pen" strokes, multiplies the strokes
** over empty parts into the background (the shaded picture's coverage
** decides where) and draws the edges under or over the strokes. Included
** by src/render/sketch/ and its tests.
*/
#ifndef KV_SK_WASH_FILL_H
#define KV_SK_WASH_FILL_H

#include "render/sketch/styles/edge_render.h"

class KI_API KcColourWash : public KcEdgeRender {
 public:
  KcColourWash();
  ~KcColourWash() override;
  KtStatus Render(KtNat32 render_flag) override;
  float GetLineWidth() override { return Float(line_width); }
  KtShader CreateEdgeColourShader() override;
  KtStatus SaveShaders() override;
  KtStatus RestoreShaders() override;
  int SetEdgeParams(KtNat32 width, KtNat32 height) override;
  // The two colours of a wash over average colour a (wash 0 strong, 1 pale).
  static void WashColours(const float a[3], float wash, float background[3], float clouds[3]) noexcept;
  enum Slot : KtNat32 { line_width, line_colour, wash, mottling, slots };

 private:
  KtShader wash_reflectance_ = nullptr;  // shared by the washed materials while the wash is on
  KtDataValue values_[slots];
};

class KI_API KcLinesColourFill : public KcEdgeRender {
 public:
  KcLinesColourFill();
  ~KcLinesColourFill() override;
  KtStatus Render(KtNat32 render_flag) override;
  KtStatus ParamGetData(KtNat32 index, KtData *cell) override;
  KtStatus ParamSetData(KtNat32 index, KtData *cell) override;
  float GetLineWidth() override { return Float(line_width); }
  KtShader CreateEdgeColourShader() override;
  KtShader CreateEdgeTransparencyShader() override;
  // The background rendered alone into *out with the shaded picture's
  // alpha copied into it; null and 0 without a background.
  KtStatus PrepareBackground(KtScreenBuffer *out) noexcept;
  KtShaderRef SetUpPostProcess() noexcept;
  // Strokes over pixels of coverage below 0.5 multiplied into the
  // background; consumes the buffer.
  KtStatus CombineBackground(KtScreenBuffer background) noexcept;
  // Stored in this order; the indices are another order (the table).
  enum Slot : KtNat32 {
    stroke_length, stroke_width, stroke_angle, stroke_density, stroke_transparency, use_object_colours,
    stroke_variance, stroke_angle_variance, stroke_length_variance, stroke_use_intensity, stroke_constant_colours,
    stroke_curve, stroke_threshold, stroke_contrast, line_colour, line_width, solid_lines, line_erosion_scale,
    post_process_lines, slots
  };

 private:
  KtScreenBuffer background_ = nullptr;  // from PrepareBackground to CombineBackground
  KtDataValue values_[slots];
};

#endif
