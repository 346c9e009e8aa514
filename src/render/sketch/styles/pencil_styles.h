// C++ only.
/*
** The pencil styles: hand drawn, soft pencil and rough pencil. Each draws
** only the scene's edges as wobbly NPR strokes: it sets the NPR module's
** edge material and its default edge and wobble controls from its own
** settings, lets the NPR module collect, process and render the edges,
** and switches the wobble (and the sketchy edges) off again. The soft and
** rough pencils keep copies of the edge material's colour and
** transparency for the render and put them back after it, also when
** their set-up fails part-way. Included by src/render/sketch/ and its
** tests.
*/
#ifndef KV_SK_PENCIL_STYLES_H
#define KV_SK_PENCIL_STYLES_H

#include "ki/npr_ids.h"
#include "ki/shading.h"
#include "ki/sketch_ids.h"
#include "render/sketch/plugin_style.h"
#include "render/sketch/style_kit.h"

// The edge material's colour and transparency shaders as they were before
// a pencil dressed it: copies, put back and destroyed by Restore, destroyed
// unused by the destructor. A class the material had no shader of keeps
// the pencil's (a material slot cannot be emptied).
class KI_API KvSkSavedEdgeShaders {
 public:
  KvSkSavedEdgeShaders() = default;
  KvSkSavedEdgeShaders(const KvSkSavedEdgeShaders &) = delete;
  KvSkSavedEdgeShaders &operator=(const KvSkSavedEdgeShaders &) = delete;
  ~KvSkSavedEdgeShaders() { Drop(); }
  // Keeps a copy of the material's shader of the class, then puts made into
  // it and drops the creator's use; false when made is null.
  bool Dress(KtNat32 class_id, KtShader made) noexcept;
  void Restore() noexcept;
  void Drop() noexcept;
  KtShader colour = nullptr, transparency = nullptr;
};

// The NPR module's edge material, or null.
KtMaterial kv_sk_edge_material() noexcept;
// The current view's resolution width Xr (1 without a view, so that a
// width over it stays finite).
float kv_sk_resolution_width() noexcept;
// Near and far edge size v and the least stroke width 0.5 pixels.
void kv_sk_edge_size(float v) noexcept;
// The first noise's scale and amplitude and the wobble interval; the
// second noise and the randomness off.
void kv_sk_wobble(float scale, float amplitude, float interval) noexcept;

// The hand drawn and soft pencil render: the set-up, the NPR module's
// edges over a full or preview render, the clean-up, and phase 2 reported
// done (it has nothing of its own).
template <class Style>
KtStatus kv_sk_pencil_render(Style &style, KtNat32 flag) noexcept {
  style.InitialiseRender();
  KtStatus s = KI_STATUS_FAIL;
  if (style.SetUpRender() == 0) {
    style.BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    s = KiExecute(flag ? KI_EXECUTE_NPR_FULL : KI_EXECUTE_NPR_PREVIEW);
    style.EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    KcPluginStyle::ReportFailure(s);
    style.CleanUpRender();
  }
  style.TerminateRender();
  style.BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  style.ProgressPercent(KI_SKETCH_PHASE_PRIMARY, 100);
  style.EndPhase(KI_SKETCH_PHASE_PRIMARY);
  return s;
}

class KI_API KcHandDrawn : public KcPluginStyle {
 public:
  KcHandDrawn();
  KtStatus Render(KtNat32 render_flag) override;
  int RequireShadows() override { return 0; }
  int NumberOfRenders() override { return 2; }
  int SetUpRender() noexcept;
  void CleanUpRender() noexcept;
  enum Slot : KtNat32 { line_colour, line_width, curliness, wobbliness, tapering, slots };

 private:
  KtDataValue values_[slots];
};

class KI_API KcSoftPencil : public KcPluginStyle {
 public:
  KcSoftPencil();
  KtStatus Render(KtNat32 render_flag) override;
  int RequireShadows() override { return 0; }
  int NumberOfRenders() override { return 2; }
  int SetUpRender() noexcept;
  void CleanUpRender() noexcept;
  const KvSkSavedEdgeShaders &Saved() const noexcept { return saved_; }
  enum Slot : KtNat32 { line_colour, line_width, bluriness, coverage, scale, slots };

 private:
  KvSkSavedEdgeShaders saved_;
  KtDataValue values_[slots];
};

class KI_API KcRoughSketch : public KcPluginStyle {
 public:
  KcRoughSketch();
  KtStatus Render(KtNat32 render_flag) override;
  int RequireShadows() override { return 0; }
  int NumberOfRenders() override { return int(Passes()) + 2; }
  int SetUpRender() noexcept;
  void CleanUpRender() noexcept;
  KtScreenBuffer CreateScreenBuffer() noexcept;
  KtStatus RenderEdges() noexcept;
  KtStatus AccumulateRender(KtScreenBuffer current, float *row_a, KtScreenBuffer accumulation, float *row_b,
                            unsigned w, unsigned h, int first) noexcept;
  KtStatus AddInBackground(KtScreenBuffer accumulation, float *row_a, KtScreenBuffer current, float *row_b,
                           unsigned w, unsigned h) noexcept;
  // n: five times the line count truncated toward zero, negative as 0.
  KtNat32 Passes() const noexcept;
  float PassOffsetStep() const noexcept { return pass_offset_step_; }
  const KvSkSavedEdgeShaders &Saved() const noexcept { return saved_; }
  enum Slot : KtNat32 { line_colour, line_width, line_count, curliness, wobbliness, slots };

 private:
  KvSkSavedEdgeShaders saved_;
  float pass_offset_step_ = 1.0f;
  KtDataValue values_[slots];
};

#endif
