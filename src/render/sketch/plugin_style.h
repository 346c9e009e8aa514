// C++ only.
/*
** KcPluginStyle, the root of the sketch style classes: the virtual
** operations the module and the interface shaders drive a style through
** (render, settings by index, pixel size, anti-aliasing, background
** colour) and what every style shares: progress reports per phase,
** swapping the render list's materials for the style's shaders and back,
** the background rendered alone into a buffer of its own and composed
** under the picture, the points-to-pixels rule and the model size.
**
** A style is reached from C as an opaque KiSketchStyle handle. Settings
** live as typed value cells in a table the class lists (index, type,
** slot), so a set copies the cell's value whole and a get gives the type
** back; a class adds only its table. Every style's Render runs between
** the module's preparation and restoration on one thread, and restores
** the materials before it returns, also after a failed pass.
** Included by src/render/sketch/ and its tests.
*/
#ifndef KV_SK_PLUGIN_STYLE_H
#define KV_SK_PLUGIN_STYLE_H

#include <cstddef>
#include <span>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/sketch.h"
#include "ki/status.h"
#include "system/kit/cells.h"

struct KiSketchStyle {};  // what the C handle points at: the base of every style

// One setting of a style: its index, the type a get answers, its slot.
struct KvSkParam {
  KtNat32 type;
  KtNat32 slot;
};

class KI_API KcPluginStyle : public KiSketchStyle {
 public:
  KcPluginStyle() = default;
  KcPluginStyle(const KcPluginStyle &) = delete;
  KcPluginStyle &operator=(const KcPluginStyle &) = delete;
  virtual ~KcPluginStyle();

  virtual int Initialise() { return 0; }
  virtual int Terminate() { return 0; }
  virtual KtStatus Render(KtNat32 render_flag) = 0;
  virtual void SetPixelSize(float width, float height) { pixel_width_ = width, pixel_height_ = height; }
  virtual void SetAntiAlias(int on) { anti_alias_ = on; }
  virtual void SetBGColour(const float *rgb);
  virtual int RequireShadows() = 0;
  virtual int NumberOfRenders() = 0;
  virtual KtStatus ParamGetData(KtNat32 index, KtData *cell);
  virtual KtStatus ParamSetData(KtNat32 index, KtData *cell);

  void InitialiseRender() noexcept;
  void TerminateRender() noexcept {}
  void BeginPhase(KtNat32 phase) noexcept;
  void EndPhase(KtNat32 phase) noexcept;
  void ProgressPercent(KtNat32 phase, double percent) noexcept;
  void Progress(float percent, KtNat32 phase) noexcept;
  int CheckInterrupt() noexcept;
  void ResetParams() noexcept {}

  KtScreenBuffer CreateBackgroundBuffer(KtNat32 width, KtNat32 height) noexcept;
  KtStatus DestroyBackgroundBuffer(KtScreenBuffer buffer) noexcept;
  KtStatus RenderBackground(KtShader background, KtScreenBuffer buffer) noexcept;
  float GetModelSize(KtPrimRef unused) noexcept;
  int ReplaceMaterials(KtShader colour, KtShader reflectance, KtShader transparency, KtShader displacement,
                       int replace_all, int make_two_sided) noexcept;
  // As ReplaceMaterials, each new material (a copy of the primitive's own,
  // or a default one) filled by dress(context, fresh, own, primitive).
  using Dresser = void (*)(void *context, KtMaterial fresh, KtMaterial own, KtPrim primitive) noexcept;
  int ReplaceMaterialsEach(Dresser dress, void *context, int make_two_sided) noexcept;
  void RestoreMaterials() noexcept;
  // A wrapped image with a region set: the primitive keeps its own shaders
  // unless the style dresses everything.
  static bool KeepsOwnShaders(KtShader colour) noexcept;

  // Shared rules.
  float PointsToPixels(float points) const noexcept;  // (L / 72) / p
  float PixelSizeInches() const noexcept;             // p
  static bool ViewRectangle(KtNat32 rect[4]) noexcept;  // x min, x max, y min, y max
  KtInt32 Quality() const noexcept { return anti_alias_ ? 4 : 1; }
  // The background rendered alone and put under the premultiplied picture.
  KtStatus ComposeBackgroundUnder() noexcept;
  // A failed pass handed to the interface's global status word.
  static void ReportFailure(KtStatus s) noexcept;

  int AntiAlias() const noexcept { return anti_alias_; }
  const float *BGColour() const noexcept { return bg_colour_; }
  KtPrimRef HeldRenderList() const noexcept { return render_list_; }

 protected:
  // The class's settings: table[index] over values (a value union per slot).
  void Params(std::span<const KvSkParam> table, KtDataValue *values) noexcept { table_ = table, values_ = values; }
  // Sets through the same rule as ParamSetData; for defaults.
  void SetFloat(KtNat32 slot, float v) noexcept { values_[slot] = KtDataValue{}, values_[slot].f32 = v; }
  void SetWord(KtNat32 slot, KtNat32 v) noexcept { values_[slot] = KtDataValue{}, values_[slot].n32 = v; }
  void SetTriple(KtNat32 slot, float r, float g, float b) noexcept;
  float Float(KtNat32 slot) const noexcept { return values_[slot].f32; }
  KtNat32 Word(KtNat32 slot) const noexcept { return values_[slot].n32; }
  const float *Triple(KtNat32 slot) const noexcept { return values_[slot].f; }

 private:
  float pixel_width_ = 0, pixel_height_ = 0;
  int anti_alias_ = 1;
  float bg_colour_[3] = {0, 0, 0};
  KtMaterial *saved_materials_ = nullptr;
  KtInt32 *saved_sidedness_ = nullptr;
  KtPrimRef render_list_ = nullptr;
  KtProgressFunc progress_ = nullptr;
  KtStatus (*interrupt_)() noexcept = nullptr;
  std::span<const KvSkParam> table_{};
  KtDataValue *values_ = nullptr;
};

// One argument of a shader a style builds; a refusal is diagnosed by the set.
inline void kv_sk_arg(KtShader s, const char *name, KtData cell) noexcept { KiShaderSetArg(s, name, &cell); }
inline KtData kv_sk_colour(const float *c) noexcept { return kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]); }

// The elements of a render list ring, starting with the one it designates.
template <class F>
void kv_sk_each_element(KtPrimRef list, F f) noexcept {
  if (!list) return;
  KtPrimRef n = list;
  size_t i = 0;
  do {
    f(n, i++);
    n = n->next;
  } while (n && n != list);
}

inline KcPluginStyle *kv_sk_style(KiSketchStyle *handle) noexcept { return static_cast<KcPluginStyle *>(handle); }

#endif
