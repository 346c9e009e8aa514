/*
** The edge-render styles (see edge_render.h): the shaded pass between the
** material swap and its undoing, the edge pass into a buffer of its own
** with the background away and the edge buffer current, the NPR settings
** and edge material each edge pass starts from, and the three ways the
** edge picture goes over the shaded one. Every pixel step works on
** premultiplied RGBA rows of the view rectangle; a buffer whose sub-image
** is not that rectangle is refused, so no row read can outgrow the rows.
** Runs inside a sketch render, on its thread.
*/
#include "render/sketch/styles/edge_render.h"

#include <new>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/npr_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/sketch_ids.h"
#include "ki/view.h"
#include "render/sketch/style_kit.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

// A "plain" colour shader of the given colour, or null.
KtShader plain(const float *c) noexcept { return kv_sk::coloured(KI_SHADER_CLASS_COLOUR, "plain", c); }
using kv_sk::control;

// Rows of RGBA (or RGB) floats for one pass, freed on every return.
struct Row {
  // Null when the allocation failed, so users test it before touching a row.
  KtFloat *p = nullptr;
  Row(size_t width, size_t channels) noexcept
      : p(static_cast<KtFloat *>(KiAllocate(width * channels * sizeof(KtFloat)))) {}
  // A copy would free the same block a second time.
  Row(const Row &) = delete;
  ~Row() { KiDeallocate(p); }
};

constexpr KvSkParam kCartoonParams[] = {
    {KI_TYPE_COLOUR, KcCartoon::line_colour},
    {KI_TYPE_FLOAT, KcCartoon::line_width},
};
constexpr KvSkParam kInkPrintParams[] = {
    {KI_TYPE_COLOUR, KcInkPrint::ink_colour},
    {KI_TYPE_FLOAT, KcInkPrint::gap_width},
};
constexpr KvSkParam kLinesShadowsParams[] = {
    {KI_TYPE_COLOUR, KcLinesShadows::line_colour},  {KI_TYPE_FLOAT, KcLinesShadows::line_width},
    {KI_TYPE_COLOUR, KcLinesShadows::shadow_colour}, {KI_TYPE_COLOUR, KcLinesShadows::fill_colour},
    {KI_TYPE_BOOLEAN, KcLinesShadows::use_background},
};

}  // namespace

// Null counts as success, so the result of a creation that failed or made nothing can be passed
// straight in.
KtStatus KcEdgeRender::Drop(KtShader s) noexcept { return s ? KiShaderDestroy(s) : KtStatus(KI_STATUS_OK); }

KtStatus KcEdgeRender::Render(KtNat32 flag) {
  InitialiseRender();
  KtStatus s = RenderShaded(flag);
  // The edges are laid over the shaded picture, so a failed shaded pass skips them.
  // TerminateRender follows either way to match InitialiseRender.
  if (s == KI_STATUS_OK) s = RenderEdges(flag);
  TerminateRender();
  return s;
}

KtStatus KcEdgeRender::RenderShaded(KtNat32 flag) {
  const KtStatus dressed = SaveShaders();
  // Returns without calling RestoreShaders, so a SaveShaders override that fails has to release
  // what it made itself.
  if (dressed != KI_STATUS_OK) return dressed;
  BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  // Only a flag of exactly 1 asks for the full render; other values give the preview.
  const KtStatus s = KiExecute(flag == 1 ? KI_EXECUTE_ADVANCED_FULL : KI_EXECUTE_ADVANCED_PREVIEW);
  EndPhase(KI_SKETCH_PHASE_PRIMARY);
  ReportFailure(s);
  // Runs whether or not the execute succeeded, so the swapped materials do not stay on the scene
  // or reach the edge pass.
  RestoreShaders();
  return s;
}

KtStatus KcEdgeRender::RenderEdges(KtNat32 flag) {
  KtNat32 xr = 0, yr = 0;
  KtDouble aspect = 1;
  // The status is kept and joined to the execute's below. Should the call leave xr at 0, the base
  // SetEdgeParams refuses that width.
  const KtStatus s0 = KiViewGetResolution(KiViewGet(), &xr, &yr, &aspect);
  if (!SetEdgeParams(xr, yr)) return KI_STATUS_FAIL;
  KtNat32 rect[4];
  if (!ViewRectangle(rect)) return KI_STATUS_FAIL;
  // The buffer reaches from the origin to the rectangle's far corner: {100, 299, 50, 149} makes it
  // 300 x 150, with a 200 x 100 sub-image. The returns up to here come before the background and
  // the current buffer are changed, so they have nothing to put back.
  KtScreenBuffer edges = CreateEdgeBuffer(rect[1] + 1, rect[3] + 1);
  if (!edges) return KI_STATUS_FAIL;
  KtShader background = KiBackgroundGet();
  KiBackgroundSet(nullptr);
  KtScreenBuffer picture = KiScreenBufferGet();
  const KtStatus s1 = KiScreenBufferSet(edges);
  BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  // The | operator does not short-circuit, so the execute runs whatever s0 and s1 hold. A failure
  // in any of the three keeps the edge picture from being combined.
  KtStatus s = s1 | s0 | KiExecute(flag == 1 ? KI_EXECUTE_NPR_FULL : KI_EXECUTE_NPR_PREVIEW);
  // Both must be back before CombineBuffers, since Combine finds the picture through
  // KiScreenBufferGet and the ground through KiBackgroundGet.
  KiBackgroundSet(background);
  KiScreenBufferSet(picture);
  if (s != KI_STATUS_OK) ReportFailure(s);
  else if (!CombineBuffers(edges)) s = KI_STATUS_FAIL;
  EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  DestroyEdgeBuffer(edges);
  return s;
}

KtStatus KcEdgeRender::SaveShaders() {
  KtShader c = CreateColourShader(), r = CreateReflectanceShader();
  KtShader t = CreateTransparencyShader(), d = CreateDisplacementShader();
  // The shaders made here are released right after the swap, whether it worked or not; dressed
  // materials keep their own use of them.
  const int ok = ReplaceMaterials(c, r, t, d, 0, 0);
  DestroyColourShader(c), DestroyReflectanceShader(r);
  DestroyTransparencyShader(t), DestroyDisplacementShader(d);
  return ok ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus KcEdgeRender::RestoreShaders() {
  RestoreMaterials();
  return KI_STATUS_OK;
}

KtScreenBuffer KcEdgeRender::CreateEdgeBuffer(KtNat32 width, KtNat32 height) {
  KtScreenBuffer b = KiScreenBufferCreate();
  if (!b) return nullptr;
  KtNat32 size[2] = {width, height}, rect[4];
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  KtStatus s = KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
  s |= ViewRectangle(rect) ? KiScreenBufferSetSubImage(b, rect) : KtStatus(KI_STATUS_FAIL);
  if (s == KI_STATUS_OK) s = KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
  // With alpha 0, a pixel that no edge covers gives the shaded picture its full weight of 1 in
  // Combine.
  const KtData clear = kv_cell_float(0);
  if (s == KI_STATUS_OK) s = KiScreenBufferClear(b, KI_SCREEN_BUFFER_ALPHA, &clear);
  // A half-made buffer is destroyed here, so the caller gets either one with its data allocated or
  // null.
  if (s != KI_STATUS_OK) {
    KiScreenBufferDestroy(b);
    return nullptr;
  }
  return b;
}

KtStatus KcEdgeRender::DestroyEdgeBuffer(KtScreenBuffer buffer) {
  return buffer ? KiScreenBufferDestroy(buffer) : KtStatus(KI_STATUS_OK);
}

// The size is half the line width as a fraction of the image width: 2 pixels on a width of 1000
// give 2 / 2000 = 0.001. The same value goes to near and far, so lines do not thin with distance.
// A width of 0 is refused before the division.
int KcEdgeRender::SetEdgeParams(KtNat32 width, KtNat32) {
  if (width == 0) return 0;
  const KtFloat v = KtFloat(double(PointsToPixels(GetLineWidth())) / (2.0 * double(width)));
  control(KI_CONTROL_NPR_NEAR_SIZE, kv_cell_float(v));
  control(KI_CONTROL_NPR_FAR_SIZE, kv_cell_float(v));
  control(KI_CONTROL_NPR_MIN_WIDTH, kv_cell_double(0.5));
  KtShader e = CreateEdgeColourShader(), f = CreateEdgeReflectanceShader(), g = CreateEdgeTransparencyShader();
  KtData cell{};
  // Without the NPR module there is no edge material to put them in.
  KtMaterial m = KiControlGet(KI_CONTROL_NPR_MATERIAL, &cell) == KI_STATUS_OK ? static_cast<KtMaterial>(cell.value.ptr)
                                                                               : nullptr;
  if (m) {
    if (e) {
      KiMaterialSetShader(m, e);
    } else if (KtShader z = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "z colour")) {
      const float white[3] = {1, 1, 1};
      kv_sk_arg(z, "near z", kv_cell_float(0));
      kv_sk_arg(z, "far z", kv_cell_float(0));
      kv_sk_arg(z, "near colour", kv_sk_colour(white));
      kv_sk_arg(z, "far colour", kv_sk_colour(white));
      KiMaterialSetShader(m, z);
      KiShaderDecrementReferenceCount(z);  // the material holds its own use
    }
    if (f) KiMaterialSetShader(m, f);
    else KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
    if (g) KiMaterialSetShader(m, g);
    else KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
  }
  // Done before the test of m, so the three shaders are released even when there is no edge
  // material to wear them.
  DestroyEdgeColourShader(e), DestroyEdgeReflectanceShader(f), DestroyEdgeTransparencyShader(g);
  if (!m) return 0;
  // Each edge pass starts with these off. A style that wants them calls this method first and
  // switches them on afterwards, as an earlier setting would be overwritten.
  control(KI_CONTROL_NPR_SKETCHY, kv_cell_boolean(KI_FALSE));
  control(KI_CONTROL_NPR_WOBBLE, kv_cell_boolean(KI_FALSE));
  return 1;
}

int KcEdgeRender::CombineBuffers(KtScreenBuffer edges) { return Combine(edges, Lay::over); }

// Works on the current screen buffer in place, row by row. Answers 0 only before any pixel has
// changed; once the loop starts it answers 1, even if some rows were skipped.
int KcEdgeRender::Combine(KtScreenBuffer edges, Lay lay) noexcept {
  KtScreenBuffer picture = KiScreenBufferGet();
  KtNat32 rect[4], a[4], b[4];
  if (!picture || !edges || !ViewRectangle(rect) || KiScreenBufferGetSubImage(picture, a) != KI_STATUS_OK ||
      KiScreenBufferGetSubImage(edges, b) != KI_STATUS_OK)
    return 0;
  const KtNat32 w = rect[1] - rect[0] + 1, h = rect[3] - rect[2] + 1;
  // Compares sizes, not origins. The order of the bounds is tested first because the subtraction
  // is unsigned and would wrap.
  auto spans = [&](const KtNat32 r[4]) { return r[1] >= r[0] && r[3] >= r[2] && r[1] - r[0] + 1 == w && r[3] - r[2] + 1 == h; };
  if (!spans(a) || !spans(b)) return 0;  // rows of another width would outgrow the rows below
  Row s(w, 4), e(w, 4);
  if (!s.p || !e.p) return 0;
  // The background path: a current background rendered into its own buffer.
  KtScreenBuffer ground = nullptr;
  // Lay::over never reads the ground, so its row is asked for with width 0 and its pointer is not
  // tested.
  Row g(lay == Lay::over ? 0 : w, 3);
  if (lay != Lay::over && KiBackgroundGet()) {
    ground = CreateBackgroundBuffer(w, h);
    // If the background cannot be rendered or its row could not be allocated, the work goes on as
    // if there were no background.
    if (ground && (RenderBackground(KiBackgroundGet(), ground) != KI_STATUS_OK || !g.p)) {
      DestroyBackgroundBuffer(ground);
      ground = nullptr;
    }
  }
  for (KtNat32 y = 0; y < h; ++y) {
    if (KiScreenBufferGetScanRGBAFloat(picture, y, s.p) != KI_STATUS_OK ||
        KiScreenBufferGetScanRGBAFloat(edges, y, e.p) != KI_STATUS_OK ||
        (ground && KiScreenBufferGetScanRGBFloat(ground, y, g.p) != KI_STATUS_OK))
      continue;
    // The counter is size_t so that the offsets 4 * x and 3 * x are not worked out in 32 bits.
    for (size_t x = 0; x < w; ++x) {
      KtFloat *p = s.p + 4 * x;
      const KtFloat *q = e.p + 4 * x;
      const KtFloat ea = q[3], keep = 1 - ea;
      if (lay == Lay::gaps) {  // the edges cut gaps showing the background, or transparent black
        // With edge alpha 0.25, picture 0.8 and ground 0.4 this gives 0.75 * 0.8 + 0.25 * 0.4 =
        // 0.7; without a ground, 0.6. The edge's own colour is not used, only its alpha.
        for (int k = 0; k < 3; ++k) p[k] = ground ? keep * p[k] + ea * g.p[3 * x + size_t(k)] : keep * p[k];
        p[3] = keep * p[3];
        continue;
      }
      if (ground) {
        const KtFloat pa = p[3];
        for (int k = 0; k < 3; ++k) p[k] = (1 - pa) * g.p[3 * x + size_t(k)] + pa * p[k];
      }
      // The edge colour is already multiplied by its alpha, so it is added as it stands: alpha
      // 0.25, edge 0.1 and picture 0.8 give 0.75 * 0.8 + 0.1 = 0.7. The fourth step does the same
      // for alpha, and an opaque pixel stays at 0.75 + 0.25 = 1.
      for (int k = 0; k < 4; ++k) p[k] = keep * p[k] + q[k];
    }
    KiScreenBufferSetScanRGBAFloat(picture, y, s.p);
  }
  if (ground) DestroyBackgroundBuffer(ground);
  return 1;
}

// ---- cartoon ----

KcCartoon::KcCartoon() {
  Params(kCartoonParams, values_);
  SetTriple(line_colour, 0, 0, 0);
  SetFloat(line_width, 1.0f);
}

KtStatus KcCartoon::ParamGetData(KtNat32 index, KtData *cell) {
  // Tested before the index, so a null cell answers KI_STATUS_BAD_ARGUMENT even for an index past
  // the last slot.
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return index < slots ? KcEdgeRender::ParamGetData(index, cell) : KtStatus(KI_STATUS_NOT_SUPPORTED);
}

KtStatus KcCartoon::ParamSetData(KtNat32 index, KtData *cell) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return index < slots ? KcEdgeRender::ParamSetData(index, cell) : KtStatus(KI_STATUS_NOT_SUPPORTED);
}

KtShader KcCartoon::CreateReflectanceShader() {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon");
  // Zero intensity leaves the cartoon shading without highlights.
  if (s) kv_sk_arg(s, "highlight intensity", kv_cell_float(0));
  return s;
}

KtShader KcCartoon::CreateEdgeColourShader() { return plain(Triple(line_colour)); }

// ---- ink print ----

KcInkPrint::KcInkPrint() {
  Params(kInkPrintParams, values_);
  SetTriple(ink_colour, 0, 0, 0);
  SetFloat(gap_width, 1.0f);
  const float white[3] = {1, 1, 1};
  SetBGColour(white);
}

// Together with the constant reflectance below, this makes the shaded pass paint surfaces in flat
// ink, whatever the light.
KtShader KcInkPrint::CreateColourShader() { return plain(Triple(ink_colour)); }
KtShader KcInkPrint::CreateReflectanceShader() { return KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant"); }

// ---- lines and shadow ----

KcLinesShadows::KcLinesShadows() {
  Params(kLinesShadowsParams, values_);
  SetTriple(line_colour, 0, 0, 0);
  SetFloat(line_width, 0.5f);
  SetTriple(shadow_colour, 0, 0, 0);
  SetTriple(fill_colour, 1, 1, 1);
  SetWord(use_background, KI_TRUE);
}

KtStatus KcLinesShadows::Render(KtNat32 flag) {
  // Every shadow opaque for the whole render, the field as it was after.
  kv::ControlGuard opaque(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, kv_cell_word(KI_TYPE_BITFIELD, 0));
  // Covers both the shaded and the edge pass, so the control is put back only after the two are
  // done.
  const KtStatus s = KcEdgeRender::Render(flag);
  opaque.restore();
  return s;
}

// Plain white replaces the materials' own colours, leaving the picture's colours to the shadow and
// fill arguments of the reflectance shader.
KtShader KcLinesShadows::CreateColourShader() {
  const float white[3] = {1, 1, 1};
  return plain(white);
}

KtShader KcLinesShadows::CreateReflectanceShader() {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  if (!s) return nullptr;
  kv_sk_arg(s, "shadow colour", kv_sk_colour(Triple(shadow_colour)));
  // The light list and the background are read when the shader is made, which happens afresh in
  // each SaveShaders. That runs ahead of RenderEdges, so the background has not yet been taken
  // away.
  kv_sk_arg(s, "light list", kv_cell_pointer(KI_TYPE_POINTER, KiLightListGet()));
  kv_sk_arg(s, "fill colour", kv_sk_colour(Triple(fill_colour)));
  if (Word(use_background)) kv_sk_arg(s, "bg shader", kv_cell_pointer(KI_TYPE_SHADER, KiBackgroundGet()));
  return s;
}

KtShader KcLinesShadows::CreateEdgeColourShader() { return plain(Triple(line_colour)); }

KtStatus KcLinesShadows::SaveShaders() {
  KtShader c = CreateColourShader(), r = CreateReflectanceShader(), t = CreateTransparencyShader();
  // Unlike the base method, this makes no displacement shader and passes null in its place.
  const int ok = ReplaceMaterials(c, r, t, nullptr, 1, 0);
  DestroyColourShader(c), DestroyReflectanceShader(r), DestroyTransparencyShader(t);
  return ok ? KI_STATUS_OK : KI_STATUS_FAIL;
}

extern "C" {
// This and the two creators below answer null when there is no memory for the style, since the
// allocation does not throw.
KiSketchStyle *KiSketchStyleCreateCartoon(void) noexcept { return new (std::nothrow) KcCartoon; }
KiSketchStyle *KiSketchStyleCreateInkPrint(void) noexcept { return new (std::nothrow) KcInkPrint; }
KiSketchStyle *KiSketchStyleCreateLinesShadows(void) noexcept { return new (std::nothrow) KcLinesShadows; }
}
