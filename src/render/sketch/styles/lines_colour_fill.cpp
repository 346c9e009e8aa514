/*
** The lines-and-colour-fill style (see wash_fill.h): the scene rendered
** in copies of its own materials, repainted by "pen" strokes run with the
** full post-processing whatever the render flag, the background put back
** where the shaded picture left it uncovered, and the edges drawn before
** the strokes (post process lines) or over them. The background buffer
** lives from PrepareBackground to CombineBackground or the end of the
** render; the stroke list only around its run. Every row step works on
** the view rectangle's rows. Runs inside a sketch render, on its thread.
*/
#include <new>

#include "ki/memory.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shading_ids.h"
#include "ki/slate_ids.h"
#include "ki/sketch_ids.h"
#include "render/sketch/draw/draw_render.h"
#include "render/sketch/style_kit.h"
#include "render/sketch/styles/wash_fill.h"

namespace {

using S = KcLinesColourFill;
// Index 0 is no setting; 15 and 19 are both the line width.
constexpr KvSkParam kParams[] = {
    {KI_TYPE_NULL, 0},
    {KI_TYPE_FLOAT, S::stroke_density},        {KI_TYPE_FLOAT, S::stroke_width},
    {KI_TYPE_FLOAT, S::stroke_length},         {KI_TYPE_FLOAT, S::stroke_angle},
    {KI_TYPE_BOOLEAN, S::use_object_colours},  {KI_TYPE_FLOAT, S::stroke_variance},
    {KI_TYPE_FLOAT, S::stroke_angle_variance}, {KI_TYPE_FLOAT, S::stroke_length_variance},
    {KI_TYPE_BOOLEAN, S::stroke_use_intensity}, {KI_TYPE_BOOLEAN, S::stroke_constant_colours},
    {KI_TYPE_FLOAT, S::stroke_curve},          {KI_TYPE_FLOAT, S::stroke_threshold},
    {KI_TYPE_FLOAT, S::stroke_transparency},   {KI_TYPE_FLOAT, S::stroke_contrast},
    {KI_TYPE_FLOAT, S::line_width},            {KI_TYPE_BOOLEAN, S::solid_lines},
    {KI_TYPE_BOOLEAN, S::post_process_lines},  {KI_TYPE_FLOAT, S::line_erosion_scale},
    {KI_TYPE_FLOAT, S::line_width},            {KI_TYPE_COLOUR, S::line_colour},
};
// The highest parameter index, which both parameter methods check against; the assertion stops the
// build when kParams gains or loses a row without this changing too.
constexpr KtNat32 kLastIndex = 20;
static_assert(sizeof kParams / sizeof kParams[0] == kLastIndex + 1);

// Two rows of RGBA floats, freed on every return.
struct Rows {
  float *a, *b;
  // b is requested only once a exists, so callers test b alone: a null b covers the failure of
  // either row.
  explicit Rows(size_t w) noexcept
      : a(static_cast<float *>(KiAllocate(w * 4 * sizeof(float)))),
        b(a ? static_cast<float *>(KiAllocate(w * 4 * sizeof(float))) : nullptr) {}
  Rows(const Rows &) = delete;
  ~Rows() { KiDeallocate(a), KiDeallocate(b); }
};

}  // namespace

KcLinesColourFill::KcLinesColourFill() {
  Params(kParams, values_);
  SetFloat(stroke_density, 10);
  SetFloat(stroke_width, 1.2f);
  SetFloat(stroke_length, 8);
  SetFloat(stroke_angle, -45);
  SetWord(use_object_colours, KI_TRUE);
  SetFloat(stroke_variance, 0.2f);
  SetFloat(stroke_angle_variance, 18);
  SetFloat(stroke_length_variance, 0.8f);
  SetWord(stroke_use_intensity, KI_TRUE);
  SetWord(stroke_constant_colours, KI_FALSE);
  SetFloat(stroke_curve, 1);
  SetFloat(stroke_threshold, 1);
  SetFloat(stroke_transparency, 0.4f);
  SetFloat(stroke_contrast, 1);
  SetFloat(line_width, 1);
  SetWord(solid_lines, KI_TRUE);
  SetWord(post_process_lines, KI_FALSE);
  SetFloat(line_erosion_scale, 1);
  SetTriple(line_colour, 0, 0, 0);
}

// Render leaves background_ null when it returns, so this frees only a buffer still held outside a
// finished render.
KcLinesColourFill::~KcLinesColourFill() {
  if (background_) KiScreenBufferDestroy(background_);
}

// The index is judged before the cell, so an index outside 1 to 20 is not supported even with a
// null cell, and the base class sees only indices that name a real setting.
KtStatus KcLinesColourFill::ParamGetData(KtNat32 index, KtData *cell) {
  if (index == 0 || index > kLastIndex) return KI_STATUS_NOT_SUPPORTED;
  return cell ? KcEdgeRender::ParamGetData(index, cell) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtStatus KcLinesColourFill::ParamSetData(KtNat32 index, KtData *cell) {
  if (index == 0 || index > kLastIndex) return KI_STATUS_NOT_SUPPORTED;
  return cell ? KcEdgeRender::ParamSetData(index, cell) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtShader KcLinesColourFill::CreateEdgeColourShader() {
  return kv_sk::coloured(KI_SHADER_CLASS_COLOUR, "plain", Triple(line_colour));
}

// Null stands for solid lines, the default, and equally for a shader that could not be created; in
// both cases no erosion comes from here.
KtShader KcLinesColourFill::CreateEdgeTransparencyShader() {
  if (Word(solid_lines)) return nullptr;
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, KI_SLATE_ERODED);
  if (s) kv_sk_arg(s, KI_SLATE_ARG_SCALE, kv_cell_float(Float(line_erosion_scale)));
  return s;
}

// Makes a buffer with the background's colours and the current picture's alpha, from which
// CombineBackground later tells where the scene lies. Without a background shader *out stays null
// and the status is OK. If copying a row fails, *out still receives the buffer along with the
// failing status, so the caller has to destroy it whatever the status.
KtStatus KcLinesColourFill::PrepareBackground(KtScreenBuffer *out) noexcept {
  *out = nullptr;
  KtShader background = KiBackgroundGet();
  if (!background) return KI_STATUS_OK;
  KtScreenBuffer S = KiScreenBufferGet();
  KtNat32 rect[4];
  if (!S || !ViewRectangle(rect)) return KI_STATUS_FAIL;
  KtData width{};
  KtStatus s = KiScreenBufferGetControl(S, KiScreenBufferControl(KI_CONTROL_SCREEN_BUFFER_WIDTH), &width);
  KtScreenBuffer B = KiScreenBufferCreate();
  if (!B) return KI_STATUS_NO_MEMORY;
  // The buffer reaches from the origin to the far corner of the view rectangle, so the rectangle's
  // own coordinates fit as its sub-image. A rectangle of {100, 739, 50, 529} gives a size of 740
  // by 530, while w is 640 and the loop copies 480 rows, y from 0 to 479.
  KtNat32 size[2] = {rect[1] + 1, rect[3] + 1};
  const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  s |= KiScreenBufferSetControl(B, KiScreenBufferControl(KI_CONTROL_SCREEN_BUFFER_SIZE), &cell);
  s |= KiScreenBufferSetSubImage(B, rect);
  // Both buffers get the same sub-image so that scan line y names the same picture row in each.
  s |= KiScreenBufferSetSubImage(S, rect);
  if (s == KI_STATUS_OK) s = KiScreenBufferAllocateData(B, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
  if (s == KI_STATUS_OK) s = RenderBackground(background, B);
  const size_t w = size_t(rect[1] - rect[0]) + 1;
  if (s == KI_STATUS_OK && width.value.n32 < w) s = KI_STATUS_BAD_ARGUMENT;  // rows of S would outgrow its width
  if (s != KI_STATUS_OK) {
    KiScreenBufferDestroy(B);
    return s;
  }
  Rows rows(width.value.n32);
  if (!rows.b) {
    KiScreenBufferDestroy(B);
    return KI_STATUS_NO_MEMORY;
  }
  for (KtNat32 y = 0; s == KI_STATUS_OK && y + rect[2] <= rect[3]; ++y) {
    s = KiScreenBufferGetScanRGBAFloat(S, y, rows.a) | KiScreenBufferGetScanRGBAFloat(B, y, rows.b);
    if (s != KI_STATUS_OK) break;
    for (size_t x = 0; x < w; ++x) rows.b[4 * x + 3] = rows.a[4 * x + 3];  // the shaded picture's coverage
    s = KiScreenBufferSetScanRGBAFloat(B, y, rows.b);
  }
  *out = B;
  return s;
}

KtShaderRef KcLinesColourFill::SetUpPostProcess() noexcept {
  KtShader pen = nullptr;
  // pen is borrowed from the list just to set its arguments; Render releases it by destroying the
  // list.
  KtShaderRef list = kv_sk::single("pen", &pen);
  if (!list) return nullptr;
  const kv_sk::Size z = kv_sk::view_size();
  const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
  // Single precision, as the count is formed; pixels, not points.
  const float count = float(z.W * z.H) * (Float(stroke_density) / (Float(stroke_width) * Float(stroke_length)));
  // A fixed 10 whatever the settings; the number worked out from the view size goes into "count"
  // below.
  kv_sk_arg(pen, "stroke count", kv_cell_int32(10));
  kv_sk_arg(pen, "stroke angle", kv_cell_float(Float(stroke_angle)));
  kv_sk_arg(pen, "stroke length", kv_cell_float(Float(stroke_length)));
  kv_sk_arg(pen, "stroke width", kv_cell_float(Float(stroke_width)));
  kv_sk_arg(pen, "stroke variance", kv_cell_float(Float(stroke_variance)));
  kv_sk_arg(pen, "stroke angle variance", kv_cell_float(Float(stroke_angle_variance)));
  kv_sk_arg(pen, "stroke length variance", kv_cell_float(Float(stroke_length_variance)));
  kv_sk_arg(pen, "stroke contrast", kv_cell_float(Float(stroke_contrast)));
  kv_sk_arg(pen, "stroke transparency", kv_cell_float(Float(stroke_transparency)));
  kv_sk_arg(pen, "stroke colour", kv_sk_colour(black));
  kv_sk_arg(pen, "stroke quality", kv_cell_int32(Quality()));
  kv_sk_arg(pen, "mask modelz", kv_sk::boolean(false));
  // The count times a stroke's width and length equals the view's area times the density, so
  // longer or wider strokes mean fewer of them. With the defaults, 10 / (1.2 * 8) is about 1.04
  // strokes per pixel, and a 640 by 480 view asks for about 320000.
  kv_sk_arg(pen, "count", kv_cell_int32(kv_sk_count(double(count))));
  kv_sk_arg(pen, "threshold", kv_cell_float(Float(stroke_threshold)));
  kv_sk_arg(pen, "curve", kv_cell_float(Float(stroke_curve)));
  // White is neutral in CombineBackground's multiplication: where the picture is white and wholly
  // uncovered, the product is the background colour itself.
  kv_sk_arg(pen, "background colour", kv_sk_colour(white));
  kv_sk_arg(pen, "mask intensity", kv_sk::boolean(Word(stroke_use_intensity)));
  kv_sk_arg(pen, "use object colours", kv_sk::boolean(Word(use_object_colours)));
  kv_sk_arg(pen, "constant colours", kv_sk::boolean(Word(stroke_constant_colours)));
  kv_sk_arg(pen, "ignore alpha", kv_sk::boolean(true));
  kv_sk_arg(pen, "ignore z", kv_sk::boolean(true));
  return list;
}

// Takes over the buffer and destroys it on every path, failures included, which is why Render
// clears background_ before the call. A null buffer means there was no background and leaves the
// picture as it is.
KtStatus KcLinesColourFill::CombineBackground(KtScreenBuffer background) noexcept {
  if (!background) return KI_STATUS_OK;
  KtScreenBuffer P = KiScreenBufferGet();
  KtNat32 rect[4];
  if (!P || !ViewRectangle(rect)) {
    KiScreenBufferDestroy(background);
    return KI_STATUS_FAIL;
  }
  KiScreenBufferSetSubImage(P, rect);
  const size_t w = size_t(rect[1] - rect[0]) + 1;
  Rows rows(w);
  if (!rows.b) {
    KiScreenBufferDestroy(background);
    return KI_STATUS_NO_MEMORY;
  }
  for (KtNat32 y = 0; y + rect[2] <= rect[3]; ++y) {
    // A row that cannot be read from either buffer is left unchanged and the loop goes on with the
    // next.
    if ((KiScreenBufferGetScanRGBAFloat(P, y, rows.a) | KiScreenBufferGetScanRGBAFloat(background, y, rows.b)) !=
        KI_STATUS_OK)
      continue;
    for (size_t x = 0; x < w; ++x) {
      float *p = rows.a + 4 * x;
      const float *g = rows.b + 4 * x;
      if (g[3] >= 0.5f) continue;  // covered by the scene: strokes and edges stay
      // With coverage 0 the background is multiplied by the picture, so dark strokes and edges
      // stay dark on it. Coverage below a half dims the result: coverage 0.25, background 0.8 and
      // picture 0.5 give 0.75 * 0.8 * 0.5 = 0.3. The picture's alpha is not touched.
      for (int k = 0; k < 3; ++k) p[k] = (1 - g[3]) * g[k] * p[k];
    }
    KiScreenBufferSetScanRGBAFloat(P, y, rows.a);
  }
  KiScreenBufferDestroy(background);
  return KI_STATUS_OK;
}

KtStatus KcLinesColourFill::Render(KtNat32 flag) {
  InitialiseRender();
  const bool lines_first = Word(post_process_lines) != 0;
  KtStatus s = RenderShaded(flag);
  if (lines_first && s == KI_STATUS_OK) s = RenderEdges(flag);  // the strokes paint over the edges
  BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  // Has to run before the strokes, since it reads the coverage from the current buffer that they
  // repaint. The status is ORed in, so an earlier failure survives even if the background
  // succeeds.
  s |= PrepareBackground(&background_);
  EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  if (s == KI_STATUS_OK) {
    KtShaderRef list = SetUpPostProcess();
    if (!list) {
      s = KI_STATUS_NO_MEMORY;
    } else {
      KiPostprocessListSet(list);
      BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      s = KiExecute(KI_EXECUTE_POSTPROCESS_FULL);  // the full strokes also for a preview
      EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      // The list is uninstalled before it is destroyed, so the post-processing is not left with a
      // freed list.
      KiPostprocessListSet(nullptr);
      KiShaderReferenceDestroy(list, 1);
    }
  }
  if (!lines_first && s == KI_STATUS_OK) s = RenderEdges(flag);  // the edges over the strokes
  if (s == KI_STATUS_OK) {
    // Ownership moves to CombineBackground; clearing the member first keeps the clean-up below
    // from destroying the buffer a second time.
    KtScreenBuffer consumed = background_;
    background_ = nullptr;
    s = CombineBackground(consumed);
  }
  // Still set only when a step above failed, since that skips the combining.
  if (background_) KiScreenBufferDestroy(background_), background_ = nullptr;
  TerminateRender();
  return s;
}

extern "C" KiSketchStyle *KiSketchStyleCreateLinesColourFill(void) noexcept {
  return new (std::nothrow) KcLinesColourFill;
}
