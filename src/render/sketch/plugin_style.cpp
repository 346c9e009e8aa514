/*
** The machinery every sketch style shares (see plugin_style.h): progress
** reports, the material swap over the render list, the background pass
** and its composition under the picture, and the shared rules. Runs on
** the thread of the sketch render that the style belongs to.
*/
#include "render/sketch/plugin_style.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "ki/advanced_renderer_ids.h"
#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/postprocess.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "ki/sketch_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/system_ids.h"
#include "ki/driver_ids.h"
#include "ki/view.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

// Sizes the saved arrays in ReplaceMaterialsEach. It walks the ring with the same helper as the
// swap and the restore, so the count matches the indices those walks hand out. A null list counts
// as 0.
size_t count_elements(KtPrimRef list) noexcept {
  size_t n = 0;
  kv_sk_each_element(list, [&](KtPrimRef, size_t) { ++n; });
  return n;
}

void give_back_none(KtPrim prim, KtMaterial current) noexcept {
  // A primitive that had no material: the property leaves its layout,
  // which drops the value without giving back the primitive's use.
  const KtNat32 id = KI_PROP_PRIM_MATERIAL;
  KtContents without = KiContentsSubtract(KiPrimitiveGetContents(prim), 1, &id);
  // The use is dropped only once the primitive has accepted the reduced layout. If either step
  // fails, the primitive still holds the material, and its count must stay as it is.
  if (without && KiPrimitiveSetContents(prim, without) == KI_STATUS_OK) KiMaterialDecrementReferenceCount(current);
}

}  // namespace

// A primitive whose colour is a wrapped image with a region set keeps its
// own shaders unless the style dresses everything.
bool KcPluginStyle::KeepsOwnShaders(KtShader colour) noexcept {
  if (!colour) return false;
  const char *name = nullptr;
  // Any doubt answers false: no shader, a failed enquiry, no name or another name. The style then
  // dresses the primitive as usual.
  if (KiShaderEnquire(colour, nullptr, &name, nullptr, nullptr) != KI_STATUS_OK || !name ||
      std::strcmp(name, "ocarina wrapped image") != 0)
    return false;
  KtData region{};
  // The cell starts zeroed, and a non-zero first word of the argument's value counts as a region
  // being set.
  return KiShaderGetArg(colour, "image region", &region) == KI_STATUS_OK && region.value.words[0] != 0;
}

// After a normal RestoreMaterials the pointers are already null and nothing more happens here. A
// swap still in force is undone first, so the primitives do not keep the style's materials once
// the style is gone.
KcPluginStyle::~KcPluginStyle() {
  RestoreMaterials();
  KiDeallocate(saved_materials_);
  KiDeallocate(saved_sidedness_);
  if (render_list_) KiRenderPrimitiveListRelease();
}

void KcPluginStyle::ReportFailure(KtStatus s) noexcept {
  if (s == KI_STATUS_OK) return;
  // The setter is looked up at each call, and without one the failure goes unreported here.
  // RenderBackground therefore also returns its status.
  if (auto set = KvInterfaceCalls::fetch().set_global_status) set(s);
}

void KcPluginStyle::SetBGColour(const float *rgb) {
  if (rgb) std::memcpy(bg_colour_, rgb, sizeof bg_colour_);
}

KtStatus KcPluginStyle::ParamSetData(KtNat32 index, KtData *cell) {
  // The index picks a row of the class's table and the row names the slot, so index and slot may
  // differ. Until Params has been called the table is empty and every index fails before values_
  // is touched.
  if (!cell || index >= table_.size()) return KI_STATUS_FAIL;
  values_[table_[index].slot] = cell->value;  // the value words whatever the cell's type
  return KI_STATUS_OK;
}

KtStatus KcPluginStyle::ParamGetData(KtNat32 index, KtData *cell) {
  if (!cell || index >= table_.size()) return KI_STATUS_FAIL;
  cell->type = table_[index].type;
  cell->value = values_[table_[index].slot];
  return KI_STATUS_OK;
}

void KcPluginStyle::SetTriple(KtNat32 slot, float r, float g, float b) noexcept {
  // The whole value is cleared first, so no bits of an earlier, differently typed setting remain
  // beside the three floats.
  values_[slot] = KtDataValue{};
  values_[slot].f[0] = r, values_[slot].f[1] = g, values_[slot].f[2] = b;
}

// ---- progress ----

void KcPluginStyle::InitialiseRender() noexcept {
  // Both call-backs are looked up once and kept. Until this has run, or if the lookup gives null,
  // the progress reports do nothing and CheckInterrupt answers 0.
  interrupt_ = reinterpret_cast<KtStatus (*)() noexcept>(KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT));
  progress_ = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS));
}

void KcPluginStyle::BeginPhase(KtNat32 phase) noexcept {
  KtData none{};
  // The phase sits above the low eight bits, which carry the kind of report: phase 2 gives 0x200
  // combined with the begin code.
  if (progress_) progress_(phase << 8 | KI_PROGRESS_SKETCH_BEGIN, &none);
}
void KcPluginStyle::EndPhase(KtNat32 phase) noexcept {
  KtData none{};
  if (progress_) progress_(phase << 8 | KI_PROGRESS_SKETCH_END, &none);
}
void KcPluginStyle::ProgressPercent(KtNat32 phase, double percent) noexcept {
  KtData value = kv_cell_double(percent);
  if (progress_) progress_(phase << 8 | KI_PROGRESS_SKETCH_PERCENT, &value);
}
void KcPluginStyle::Progress(float percent, KtNat32 phase) noexcept {
  // Exactly 0 sends only the begin report. Exactly 100 sends the percentage and then the end, and
  // any other value sends the percentage alone. A phase reported this way must therefore pass
  // through both 0 and 100 to be opened and closed.
  if (percent == 0) return BeginPhase(phase);
  ProgressPercent(phase, percent);
  if (percent == 100) EndPhase(phase);
}
int KcPluginStyle::CheckInterrupt() noexcept { return interrupt_ ? int(interrupt_()) : 0; }

// ---- shared rules ----

float KcPluginStyle::PixelSizeInches() const noexcept {
  // With no pixel size set, a pixel counts as one point, so PointsToPixels returns its input.
  // Otherwise the mean of width and height is turned from millimetres into inches: 0.254 by 0.254
  // gives 0.01 inch, and 72 points then come to 100 pixels.
  if (pixel_width_ == 0 && pixel_height_ == 0) return KtFloat(1.0 / 72.0);
  const float sum = pixel_width_ + pixel_height_;
  return KtFloat(double(sum) * 0.5 / 25.4);
}

float KcPluginStyle::PointsToPixels(float points) const noexcept {
  return KtFloat(double(points) / 72.0 / double(PixelSizeInches()));
}

bool KcPluginStyle::ViewRectangle(KtNat32 rect[4]) noexcept {
  KiViewEvaluate(nullptr);
  KtData cell{};
  if (KiViewParamGet(9, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  std::memcpy(rect, cell.value.ptr, 4 * sizeof(KtNat32));
  // Both ends are inclusive, so equal ends describe a single row or column and still pass. An
  // inverted rectangle answers false, although rect has already been written by then.
  return rect[1] >= rect[0] && rect[3] >= rect[2];
}

float KcPluginStyle::GetModelSize(KtPrimRef) noexcept {
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  if (KiBoundsGet(b) != KI_STATUS_OK) return 0;
  const KtFloat dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  // The length of the bounding box's diagonal: extents of 3, 4 and 12 give 13. The result is 0
  // when no bounds can be had, so a caller that divides by it must check.
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// ---- materials ----

int KcPluginStyle::ReplaceMaterials(KtShader colour, KtShader reflectance, KtShader transparency,
                                    KtShader displacement, int replace_all, int make_two_sided) noexcept {
  struct Given {
    KtShader shaders[4];
    int replace_all;
  } given{{colour, reflectance, transparency, displacement}, replace_all};
  // The lambda captures nothing, so it converts to a plain Dresser pointer and gets its shaders
  // through context. That points at a local, which is enough because ReplaceMaterialsEach calls it
  // only before returning.
  auto dress = [](void *context, KtMaterial fresh, KtMaterial own, KtPrim) noexcept {
    const Given &g = *static_cast<const Given *>(context);
    constexpr KtNat32 kClasses[4] = {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY,
                                     KI_SHADER_CLASS_DISPLACEMENT};
    KtShader mine[4];
    for (int k = 0; k < 4; ++k) mine[k] = own ? KiMaterialGetShader(own, kClasses[k]) : nullptr;
    const bool dressed = g.replace_all || !KeepsOwnShaders(mine[0]);
    for (int k = 0; k < 4; ++k) {
      // The choice is made class by class. With a colour shader given and displacement null, the
      // primitive takes the new colour and keeps its own displacement. A primitive that keeps its
      // own shaders keeps all four.
      KtShader s = g.shaders[k] && dressed ? g.shaders[k] : mine[k];
      if (s) KiMaterialSetShader(fresh, s);
    }
  };
  return ReplaceMaterialsEach(dress, &given, make_two_sided);
}

int KcPluginStyle::ReplaceMaterialsEach(Dresser dress, void *context, int make_two_sided) noexcept {
  if (render_list_) RestoreMaterials();  // a second swap would lose the first one's saved materials
  render_list_ = KiRenderPrimitiveListGet();
  // No render list means nothing to dress and counts as success. A result of 0 is kept for a swap
  // that failed, after which no materials are held.
  if (!render_list_) return 1;
  const size_t n = count_elements(render_list_);
  saved_materials_ = static_cast<KtMaterial *>(KiAllocate(n * sizeof(KtMaterial)));
  if (saved_materials_ && make_two_sided) {
    saved_sidedness_ = static_cast<KtInt32 *>(KiAllocate(n * sizeof(KtInt32)));
    if (!saved_sidedness_) KiDeallocate(saved_materials_), saved_materials_ = nullptr;
  }
  if (!saved_materials_) {
    KiRenderPrimitiveListRelease();
    render_list_ = nullptr;
    return 0;
  }
  std::memset(saved_materials_, 0, n * sizeof(KtMaterial));
  bool dressed_all = true;
  kv_sk_each_element(render_list_, [&](KtPrimRef node, size_t i) {
    KtPrim prim = node->primitive;
    KtMaterial M = KiPrimitiveGetMaterial(prim);
    KtMaterial N = M ? KiMaterialCopy(M) : KiMaterialCreate();
    // Saved by position in the ring. A null entry records that the primitive had no material,
    // which the restore must tell apart from one to put back.
    saved_materials_[i] = M;
    if (saved_sidedness_) saved_sidedness_[i] = KiPrimitiveGetSidedness(prim);
    KiMaterialIncrementReferenceCount(M);  // the restore gives it back
    if (!N) {  // out of memory: this one keeps its own, and the swap is undone below
      dressed_all = false;
      return;
    }
    dress(context, N, M, prim);
    const KtStatus set = KiPrimitiveSetMaterial(prim, N);
    KiMaterialDestroy(N);  // the primitive holds it now
    if (set != KI_STATUS_OK) dressed_all = false;
    // The sidedness array exists only when make_two_sided was asked for, so its pointer also
    // serves as that flag, here and in the restore.
    if (saved_sidedness_) KiPrimitiveSetSidedness(prim, 1);
  });
  // A material that could not be copied leaves the picture half dressed:
  // every primitive gets its own back and the swap reports the failure.
  if (!dressed_all) {
    RestoreMaterials();
    return 0;
  }
  return 1;
}

void KcPluginStyle::RestoreMaterials() noexcept {
  // Calling this with no swap in force does nothing, so a repeated call cannot give back a use
  // twice.
  if (!saved_materials_ || !render_list_) return;
  // Entries are matched by position alone, so the ring must keep its elements and their order
  // between swap and restore.
  kv_sk_each_element(render_list_, [&](KtPrimRef node, size_t i) {
    KtPrim prim = node->primitive;
    KtMaterial C = KiPrimitiveGetMaterial(prim), M = saved_materials_[i];
    // The two are equal where the swap never took hold, for instance after a failed copy. Only the
    // extra use is then given back.
    if (C != M) {
      if (M) KiPrimitiveSetMaterial(prim, M);
      else if (C) give_back_none(prim, C);
    }
    if (M) KiMaterialDecrementReferenceCount(M);
    if (saved_sidedness_) KiPrimitiveSetSidedness(prim, saved_sidedness_[i]);
  });
  KiDeallocate(saved_materials_);
  KiDeallocate(saved_sidedness_);
  saved_materials_ = nullptr, saved_sidedness_ = nullptr;
  KiRenderPrimitiveListRelease();
  render_list_ = nullptr;
}

// ---- the background ----

KtScreenBuffer KcPluginStyle::CreateBackgroundBuffer(KtNat32, KtNat32) noexcept {
  KtNat32 rect[4];
  KtScreenBuffer b = KiScreenBufferCreate();
  if (!b) return nullptr;
  if (!ViewRectangle(rect)) {
    KiScreenBufferDestroy(b);
    return nullptr;
  }
  // The size reaches from the origin to the maximum corner, so the view's own coordinates stay
  // valid in the buffer. A view of x 10 to 19 and y 5 to 9 gives 20 by 10, with a sub-image of 10
  // by 5.
  KtNat32 size[2] = {rect[1] + 1, rect[3] + 1};
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  KtStatus s = KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
  s |= KiScreenBufferSetSubImage(b, rect);
  s |= KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB);
  if (s != KI_STATUS_OK) {
    KiScreenBufferDestroy(b);
    return nullptr;
  }
  return b;
}

KtStatus KcPluginStyle::DestroyBackgroundBuffer(KtScreenBuffer buffer) noexcept {
  return buffer ? KiScreenBufferDestroy(buffer) : KtStatus(KI_STATUS_FAIL);
}

// The shader argument is not used: the pass draws whatever background is current. The primitives,
// lights, foreground and postprocess list are emptied for the pass so that nothing else reaches
// the buffer.
KtStatus KcPluginStyle::RenderBackground(KtShader, KtScreenBuffer buffer) noexcept {
  KtGeometryState fresh = KiGeometryStateCreate();
  if (!fresh) return KI_REASON_NO_MEMORY;
  KtGeometryState kept = KiGeometryStateGet();
  KtStatus s = KiGeometryStateSet(fresh);
  if (s != KI_STATUS_OK) {
    s |= KiGeometryStateSet(kept);
    return s | KiGeometryStateDestroy(fresh);
  }
  KiPrimitiveListSet(nullptr);
  KtShaderRef lights = KiLightListGet();
  KiLightListSet(nullptr);
  KtShader foreground = KiForegroundGet();
  KiForegroundSet(nullptr);
  KtShaderRef post = KiPostprocessListGet();
  KiPostprocessListSet(nullptr);
  KtStatus render;
  {
    // The guard lives to the closing brace, so it covers the pass and the putting back of the
    // buffer and lists. These are put back whether or not the pass succeeded.
    kv::ControlGuard quantisation(KI_CONTROL_SCAN_LINE_OUTPUT, kv_cell_enum(KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED));
    KtScreenBuffer current = KiScreenBufferGet();
    KiScreenBufferSet(buffer);
    render = KiExecute(KI_EXECUTE_ADVANCED_FULL);
    ReportFailure(render);
    KiScreenBufferSet(current);
    KiPostprocessListSet(post);
    KiForegroundSet(foreground);
    KiLightListSet(lights);
  }
  KtStatus back = KiGeometryStateSet(kept);
  back |= KiGeometryStateDestroy(fresh);
  return render | back;
}

KtStatus KcPluginStyle::ComposeBackgroundUnder() noexcept {
  if (!KiBackgroundGet()) return KI_STATUS_OK;
  KtScreenBuffer ground = CreateBackgroundBuffer(0, 0);
  if (!ground) return KI_STATUS_FAIL;
  const KtStatus r = RenderBackground(KiBackgroundGet(), ground);
  if (r != KI_STATUS_OK) {
    DestroyBackgroundBuffer(ground);
    return r;
  }
  KtNat32 rect[4];
  KtScreenBuffer picture = KiScreenBufferGet();
  const bool rect_ok = ViewRectangle(rect);
  // The picture gets the same sub-image as the ground buffer, so row r means the same line of the
  // view in both.
  if (rect_ok && picture) KiScreenBufferSetSubImage(picture, rect);
  const size_t width = rect_ok ? size_t(rect[1] - rect[0]) + 1 : 0;
  auto *rgba = static_cast<KtFloat *>(width ? KiAllocate(width * 4 * sizeof(KtFloat)) : nullptr);
  // Each allocation depends on the one before, so a bad rectangle leaves both rows null and the
  // single test below catches every case.
  auto *rgb = static_cast<KtFloat *>(rgba ? KiAllocate(width * 3 * sizeof(KtFloat)) : nullptr);
  if (!rgba || !rgb || !picture) {
    KiDeallocate(rgba), KiDeallocate(rgb);
    DestroyBackgroundBuffer(ground);
    return KI_STATUS_FAIL;
  }
  // Rows count from 0 within the sub-image: y from 5 to 9 gives r from 0 to 4.
  for (KtNat32 r = 0; r + rect[2] <= rect[3]; ++r) {
    if (KiScreenBufferGetScanRGBAFloat(picture, r, rgba) != KI_STATUS_OK ||
        KiScreenBufferGetScanRGBFloat(ground, r, rgb) != KI_STATUS_OK)
      continue;
    for (size_t x = 0; x < width; ++x) {
      KtFloat *p = rgba + 4 * x;
      const KtFloat rest = 1 - p[3];
      // The picture's colour is already multiplied by its alpha, so only the ground is weighted.
      // Alpha 0.25 with red 0.2 over a ground of 0.8 gives 0.2 + 0.75 * 0.8 = 0.8. Alpha itself is
      // left unchanged.
      for (int k = 0; k < 3; ++k) p[k] = p[k] + rest * rgb[3 * x + size_t(k)];
    }
    KiScreenBufferSetScanRGBAFloat(picture, r, rgba);
  }
  KiDeallocate(rgba), KiDeallocate(rgb);
  DestroyBackgroundBuffer(ground);
  return KI_STATUS_OK;
}
