/*
** The rough pencil style (see pencil_styles.h): n + 1 passes of wobbly
** NPR strokes over each edge, each with its own noise offset, laid one
** over the other into an accumulation buffer and at last over the
** background (or white) into the current screen buffer. The collected
** edge list is kept as a master copy; each pass hands the NPR module a
** fresh deep copy, which it destroys with the next. The passes render over
** a black background so that the strokes alone carry alpha. Runs inside a
** sketch render, on its thread; holds the accumulation buffer and two rows
** only within RenderEdges.
*/
#include <cmath>
#include <new>

#include "ki/memory.h"
#include "ki/control.h"
#include "ki/npr.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/view.h"
#include "render/sketch/styles/pencil_styles.h"

namespace {

constexpr KvSkParam kParams[] = {
    {KI_TYPE_FLOAT, KcRoughSketch::line_width}, {KI_TYPE_COLOUR, KcRoughSketch::line_colour},
    {KI_TYPE_FLOAT, KcRoughSketch::line_count}, {KI_TYPE_FLOAT, KcRoughSketch::wobbliness},
    {KI_TYPE_FLOAT, KcRoughSketch::curliness},
};

float *rgba_row(unsigned w) noexcept { return static_cast<float *>(KiAllocate(size_t(w) * 4 * sizeof(float))); }

// The NPR module's edge-list copy and destroy, by call-back: the sketch
// module reaches NPR only through its ids.
struct EdgeLists {
  _gref *(*copy)(_gref *, KtNat32) noexcept = nullptr;
  KtStatus (*destroy)(_gref *, KtNat32) noexcept = nullptr;
  static EdgeLists fetch() noexcept {
    EdgeLists e;
    KvCallBackInto(e.copy, KI_CALL_BACK_NPR_EDGE_REFERENCE_COPY);
    KvCallBackInto(e.destroy, KI_CALL_BACK_NPR_EDGE_REFERENCE_DESTROY);
    return e;
  }
};

_gref *edge_list() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_NPR_EDGE_LIST, &cell) == KI_STATUS_OK ? static_cast<_gref *>(cell.value.ptr) : nullptr;
}

}  // namespace

KcRoughSketch::KcRoughSketch() {
  Params(kParams, values_);
  SetTriple(line_colour, 0, 0, 0);
  SetFloat(line_width, 0.3f);
  SetFloat(line_count, 0.5f);
  SetFloat(curliness, 0.5f);
  SetFloat(wobbliness, 0.5f);
}

KtNat32 KcRoughSketch::Passes() const noexcept {
  const float n = 5 * Float(line_count);
  if (!(n > 0)) return 0;                       // negative and NaN counts as 0
  return n >= 1e6f ? 1000000u : KtNat32(n);     // the passes a render can hold; also keeps n + 2 an int
}

int KcRoughSketch::SetUpRender() noexcept {
  const float grey[3] = {0.4f, 0.4f, 0.4f};
  if (!saved_.Dress(KI_SHADER_CLASS_COLOUR, kv_sk::coloured(KI_SHADER_CLASS_COLOUR, "plain", Triple(line_colour))) ||
      !saved_.Dress(KI_SHADER_CLASS_TRANSPARENCY, kv_sk::coloured(KI_SHADER_CLASS_TRANSPARENCY, "plain", grey))) {
    saved_.Restore();  // nothing drawn: the material as it was, no copies held
    return 2;
  }
  kv_sk_edge_size(PointsToPixels(Float(line_width)) / (2 * kv_sk_resolution_width()));
  kv_sk::control(KI_CONTROL_NPR_WOBBLE, kv_sk::boolean(true));
  const float D = GetModelSize(nullptr);
  kv_sk_wobble((1 - Float(curliness) + 0.05f) * 3 * D, Float(wobbliness) * (D / 40), 0.5f * (D / 50));
  pass_offset_step_ = D * 0.5f;
  return 0;
}

void KcRoughSketch::CleanUpRender() noexcept {
  saved_.Restore();
  kv_sk::control(KI_CONTROL_NPR_WOBBLE, kv_sk::boolean(false));
  kv_sk::control(KI_CONTROL_NPR_SKETCHY, kv_sk::boolean(false));
}

KtScreenBuffer KcRoughSketch::CreateScreenBuffer() noexcept {
  KtScreenBuffer b = KiScreenBufferCreate();
  if (!b) return nullptr;
  KtNat32 size[2] = {0, 0}, rect[4];
  KtDouble aspect = 0;
  KtStatus s = KiViewGetResolution(KiViewGet(), &size[0], &size[1], &aspect);
  if (s == KI_STATUS_OK) {
    KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    s = KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
  }
  if (s == KI_STATUS_OK) s = ViewRectangle(rect) ? KiScreenBufferSetSubImage(b, rect) : KtStatus(KI_STATUS_FAIL);
  if (s == KI_STATUS_OK) s = KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
  if (s != KI_STATUS_OK) {
    KiScreenBufferDestroy(b);
    return nullptr;
  }
  return b;
}

KtStatus KcRoughSketch::AccumulateRender(KtScreenBuffer current, float *A, KtScreenBuffer accumulation, float *B,
                                         unsigned w, unsigned h, int first) noexcept {
  if (first) return KiScreenBufferCopyContents(accumulation, current);
  KtStatus s = KI_STATUS_OK;
  for (unsigned y = 0; y < h; ++y) {
    KtStatus r = KiScreenBufferGetScanRGBAFloat(current, y, A) | KiScreenBufferGetScanRGBAFloat(accumulation, y, B);
    if (r != KI_STATUS_OK) {
      s |= r;
      continue;
    }
    for (unsigned x = 0; x < w; ++x) {
      const float *a = A + 4 * size_t(x);
      float *b = B + 4 * size_t(x);
      for (int c = 0; c < 4; ++c) b[c] = (1 - a[3]) * b[c] + a[c];  // the newest pass over the earlier ones
    }
    s |= KiScreenBufferSetScanRGBAFloat(accumulation, y, B);
  }
  return s;
}

KtStatus KcRoughSketch::AddInBackground(KtScreenBuffer accumulation, float *A, KtScreenBuffer current, float *B,
                                        unsigned w, unsigned h) noexcept {
  KtShader background = KiBackgroundGet();
  KtScreenBuffer ground = background ? CreateBackgroundBuffer(w, h) : nullptr;
  float *G = nullptr;
  if (ground && RenderBackground(background, ground) == KI_STATUS_OK)
    G = static_cast<float *>(KiAllocate(size_t(w) * 3 * sizeof(float)));
  KtStatus s = KI_STATUS_OK;
  for (unsigned y = 0; y < h; ++y) {
    KtStatus r = KiScreenBufferGetScanRGBAFloat(accumulation, y, A);
    if (G) r |= KiScreenBufferGetScanRGBFloat(ground, y, G);
    if (r != KI_STATUS_OK) {
      s |= r;
      continue;
    }
    for (unsigned x = 0; x < w; ++x) {
      const float *a = A + 4 * size_t(x);
      float *b = B + 4 * size_t(x);
      for (int c = 0; c < 3; ++c) b[c] = (1 - a[3]) * (G ? G[3 * size_t(x) + size_t(c)] : 1.0f) + a[c];
      b[3] = a[3];
    }
    s |= KiScreenBufferSetScanRGBAFloat(current, y, B);
  }
  KiDeallocate(G);
  if (ground) DestroyBackgroundBuffer(ground);
  return s;
}

KtStatus KcRoughSketch::RenderEdges() noexcept {
  KtScreenBuffer accumulation = CreateScreenBuffer();
  if (!accumulation) return KI_STATUS_FAIL;
  KtNat32 rect[4] = {0, 0, 0, 0};
  ViewRectangle(rect);
  const unsigned w = rect[1] - rect[0] + 1, h = rect[3] - rect[2] + 1;
  float *A = rgba_row(w), *B = A ? rgba_row(w) : nullptr;
  if (!B) {
    KiDeallocate(A);
    KiScreenBufferDestroy(accumulation);
    return KI_STATUS_OK;  // nothing is drawn
  }
  KtShader kept = KiBackgroundGet();
  const float black[3] = {0, 0, 0};
  KtShader dark = kv_sk::coloured(KI_SHADER_CLASS_BACKGROUND, "plain", black);
  if (!dark) {
    KiDeallocate(A), KiDeallocate(B);
    KiScreenBufferDestroy(accumulation);
    return KI_STATUS_FAIL;
  }
  if (kept) KiShaderIncrementReferenceCount(kept);  // alive while it is not current
  KiBackgroundSet(dark);
  KtScreenBuffer current = KiScreenBufferGet();
  KiScreenBufferSetSubImage(current, rect);
  BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  KtStatus s = KiExecute(KI_EXECUTE_NPR_COLLECT);
  EndPhase(KI_SKETCH_PHASE_PRIMARY);
  ReportFailure(s);
  const EdgeLists lists = EdgeLists::fetch();
  if (s == KI_STATUS_OK && (!lists.copy || !lists.destroy)) s = KI_STATUS_FAIL;
  if (s == KI_STATUS_OK) {
    _gref *master = lists.copy(edge_list(), 1);
    const KtNat32 n = Passes();
    float offset = 0;
    int first = 1;
    for (KtNat32 k = n;; --k) {
      kv_sk::control(KI_CONTROL_NPR_EDGE_LIST, kv_cell_pointer(KI_TYPE_GENERIC_PTR, lists.copy(master, 1)));
      kv_sk::control(KI_CONTROL_NPR_NOISE_OFFSET, offset);
      BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      s = KiExecute(KI_EXECUTE_NPR_PROCESS);
      if (s == KI_STATUS_OK) s = KiExecute(KI_EXECUTE_NPR_RENDER);
      EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
      ReportFailure(s);
      AccumulateRender(current, A, accumulation, B, w, h, first);
      if (s != KI_STATUS_OK || k == 0) break;
      offset += pass_offset_step_;
      first = 0;
    }
    kv_sk::control(KI_CONTROL_NPR_NOISE_OFFSET, 0.0f);
    lists.destroy(master, 1);
    kv_sk::control(KI_CONTROL_NPR_EDGE_LIST, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  }
  KiBackgroundSet(kept);
  if (kept) KiShaderDestroy(kept);
  KiShaderDestroy(dark);
  BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  AddInBackground(accumulation, A, current, B, w, h);
  EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  KiScreenBufferDestroy(accumulation);
  KiDeallocate(A), KiDeallocate(B);
  return s;
}

KtStatus KcRoughSketch::Render(KtNat32) {
  InitialiseRender();  // the flag is not used: the edge renders are always full
  if (SetUpRender() != 0) {
    TerminateRender();
    return KI_STATUS_FAIL;
  }
  const KtStatus s = RenderEdges();
  CleanUpRender();
  TerminateRender();
  return s;
}

extern "C" KiSketchStyle *KiSketchStyleCreateRoughPencil(void) noexcept { return new (std::nothrow) KcRoughSketch; }
