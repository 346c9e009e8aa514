// C++ only.
/*
** The edge-render styles: a shaded pass over the scene in materials the
** style dresses it in, an edge pass in which the NPR module draws the
** scene's edges as strokes into an edge buffer of their own, and the edge
** picture laid over the shaded one. KcEdgeRender holds the passes and the
** hooks through which a subclass picks the shaders of both; KcCartoon,
** KcInkPrint and KcLinesShadows fill the hooks from their settings. A
** Create hook answers a new shader the caller owns and hands back to the
** matching Destroy hook; null means the style has none of its own. The
** edge material is the NPR module's and keeps the shaders the last edge
** pass gave it. Runs inside a sketch render, on its thread. Included by
** src/render/sketch/ and its tests.
*/
#ifndef KV_SK_EDGE_RENDER_H
#define KV_SK_EDGE_RENDER_H

#include "render/sketch/plugin_style.h"

class KI_API KcEdgeRender : public KcPluginStyle {
 public:
  KtStatus Render(KtNat32 render_flag) override;
  int RequireShadows() override { return 1; }
  int NumberOfRenders() override { return 3; }

  virtual float GetLineWidth() = 0;  // points
  virtual KtShader CreateColourShader() { return nullptr; }
  virtual KtStatus DestroyColourShader(KtShader s) { return Drop(s); }
  virtual KtShader CreateReflectanceShader() { return nullptr; }
  virtual KtStatus DestroyReflectanceShader(KtShader s) { return Drop(s); }
  virtual KtShader CreateTransparencyShader() { return nullptr; }
  virtual KtStatus DestroyTransparencyShader(KtShader s) { return Drop(s); }
  virtual KtShader CreateDisplacementShader() { return nullptr; }
  virtual KtStatus DestroyDisplacementShader(KtShader s) { return Drop(s); }
  virtual KtShader CreateEdgeColourShader() { return nullptr; }
  virtual KtStatus DestroyEdgeColourShader(KtShader s) { return Drop(s); }
  virtual KtShader CreateEdgeReflectanceShader() { return nullptr; }
  virtual KtStatus DestroyEdgeReflectanceShader(KtShader s) { return Drop(s); }
  virtual KtShader CreateEdgeTransparencyShader() { return nullptr; }
  virtual KtStatus DestroyEdgeTransparencyShader(KtShader s) { return Drop(s); }
  virtual KtStatus RenderShaded(KtNat32 render_flag);
  virtual KtStatus RenderEdges(KtNat32 render_flag);
  virtual int CombineBuffers(KtScreenBuffer edges);  // 1 success, 0 failure
  virtual KtStatus SaveShaders();                    // 0, or 2 when the dressing failed
  virtual KtStatus RestoreShaders();
  virtual KtScreenBuffer CreateEdgeBuffer(KtNat32 width, KtNat32 height);
  virtual KtStatus DestroyEdgeBuffer(KtScreenBuffer buffer);
  virtual int SetEdgeParams(KtNat32 width, KtNat32 height);  // 1 success

 protected:
  static KtStatus Drop(KtShader s) noexcept;
  // The edges over the picture, with the background first put under the
  // shaded pass's coverage (lines and shadow) or into the gaps (ink print).
  enum class Lay { over, gaps, over_ground };
  int Combine(KtScreenBuffer edges, Lay lay) noexcept;
};

class KI_API KcCartoon : public KcEdgeRender {
 public:
  KcCartoon();
  KtStatus ParamGetData(KtNat32 index, KtData *cell) override;
  KtStatus ParamSetData(KtNat32 index, KtData *cell) override;
  float GetLineWidth() override { return Float(line_width); }
  KtShader CreateReflectanceShader() override;
  KtShader CreateEdgeColourShader() override;
  enum Slot : KtNat32 { line_colour, line_width, slots };

 private:
  KtDataValue values_[slots];
};

class KI_API KcInkPrint : public KcEdgeRender {
 public:
  KcInkPrint();
  int RequireShadows() override { return 0; }
  float GetLineWidth() override { return Float(gap_width); }
  KtShader CreateColourShader() override;
  KtShader CreateReflectanceShader() override;
  int CombineBuffers(KtScreenBuffer edges) override { return Combine(edges, Lay::gaps); }
  enum Slot : KtNat32 { ink_colour, gap_width, slots };

 private:
  KtDataValue values_[slots];
};

class KI_API KcLinesShadows : public KcEdgeRender {
 public:
  KcLinesShadows();
  KtStatus Render(KtNat32 render_flag) override;
  float GetLineWidth() override { return Float(line_width); }
  KtShader CreateColourShader() override;
  KtShader CreateReflectanceShader() override;
  KtShader CreateEdgeColourShader() override;
  int CombineBuffers(KtScreenBuffer edges) override { return Combine(edges, Lay::over_ground); }
  KtStatus SaveShaders() override;
  // Stored in this order; the indices are another order (the table).
  enum Slot : KtNat32 { line_colour, shadow_colour, fill_colour, line_width, use_background, slots };

 private:
  KtDataValue values_[slots];
};

#endif
