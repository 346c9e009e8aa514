// C++ only.
/*
** The contour style: a first render records a surface direction per
** pixel into a vector field ("pencil seed"); a second renders the scene
** over white, sprinkles dots and smears them along the field ("random
** stipple", "line integral convolution"), and the background goes under
** the result. The field lives from the set-up to the end of the render;
** no post-process list is left installed. Included by src/render/sketch/
** and its tests.
*/
#ifndef KV_SK_CONTOUR_H
#define KV_SK_CONTOUR_H

#include "ki/npr.h"
#include "ki/shading.h"
#include "render/sketch/plugin_style.h"

class KI_API KcContour : public KcPluginStyle {
 public:
  KcContour();
  ~KcContour() override;
  KtStatus Render(KtNat32 render_flag) override;
  int RequireShadows() override { return 1; }
  int NumberOfRenders() override { return 4; }
  int RequireBase() noexcept { return 1; }
  KtStatus CreateScreenBuffer() noexcept;
  int SaveShaders() noexcept;
  int RestoreShaders() noexcept;
  KtStatus SetUpRender() noexcept;
  int CleanUpRender() noexcept;
  KtShaderRef SetUpPostProcess() noexcept;
  KtStatus CombineBackground() noexcept { return ComposeBackgroundUnder(); }
  // The field while a render runs: w x h (x, y) pairs of the view rectangle.
  const KtNPRVectorField &VectorField() const noexcept { return field_; }
  void FreeVectorField() noexcept;
  enum Slot : KtNat32 { line_colour, line_density, line_length, object_colours, slots };

 private:
  KtNPRVectorField field_{};
  KtDataValue values_[slots];
};

#endif
