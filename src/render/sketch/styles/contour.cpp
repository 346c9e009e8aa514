/*
** The contour style (see contour.h). The vector field is one block from
** the engine heap, w x h (x, y) pairs of the view rectangle, sized in its
** record so that a shader reads it only over a sub-image of that size.
** The style changes the post-process controls 0x440002 and 0x440003 for
** its second render and leaves them so. Runs inside a sketch render, on
** its thread.
*/
#include <new>

#include "ki/advanced_renderer_ids.h"
#include "ki/memory.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ids.h"
#include "ki/sketch_ids.h"
#include "render/sketch/draw/draw_render.h"
#include "render/sketch/style_kit.h"
#include "render/sketch/styles/contour.h"

namespace {

// Each row pairs a value type with a Slot. The row order differs from the Slot order: row 0 is
// line_length, whose slot is 2.
constexpr KvSkParam kParams[] = {
    {KI_TYPE_FLOAT, KcContour::line_length},
    {KI_TYPE_FLOAT, KcContour::line_density},
    {KI_TYPE_COLOUR, KcContour::line_colour},
    {KI_TYPE_BOOLEAN, KcContour::object_colours},
};

// Carries the address of the record itself, so the record must stay in place while a shader that
// was given the cell can still run.
KtData field_cell(KtNPRVectorField *field) noexcept { return kv_cell_pointer(KI_TYPE_POINTER, field); }

}  // namespace

KcContour::KcContour() {
  Params(kParams, values_);
  SetTriple(line_colour, 0, 0, 0);
  SetFloat(line_density, 0.5f);
  SetFloat(line_length, 0.5f);
  SetWord(object_colours, KI_TRUE);
}

KcContour::~KcContour() { FreeVectorField(); }

void KcContour::FreeVectorField() noexcept {
  KiDeallocate(field_.data);
  // Clearing the record with the block keeps later calls, from the next set-up or the destructor,
  // from freeing the same block twice.
  field_ = KtNPRVectorField{};
}

KtStatus KcContour::CreateScreenBuffer() noexcept {
  FreeVectorField();
  KtNat32 r[4];
  if (!ViewRectangle(r)) return KI_STATUS_BAD_ARGUMENT;
  // The rectangle's bounds are inclusive: {0, 639, 0, 479} gives 640 x 480, so 614400 floats.
  // Widening before the + 1 keeps a full 32-bit span from wrapping to 0.
  const size_t w = size_t(r[1] - r[0]) + 1, h = size_t(r[3] - r[2]) + 1;
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF || w * h > (SIZE_MAX / 2 / sizeof(KtFloat))) return KI_STATUS_NO_MEMORY;
  auto *v = static_cast<KtFloat *>(KiAllocate(w * h * 2 * sizeof(KtFloat)));
  if (!v) return KI_STATUS_NO_MEMORY;
  // A pixel the seed shader never writes still holds the direction (0.1, 0.1) rather than
  // uninitialised memory.
  for (size_t i = 0; i < w * h * 2; ++i) v[i] = 0.1f;
  field_ = KtNPRVectorField{KtNat32(w), KtNat32(h), v};
  return KI_STATUS_OK;
}

// Answers 0 or 2 as an int; SetUpRender casts it to a status, so 2 ends the render.
int KcContour::SaveShaders() noexcept {
  KtShader seed = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "pencil seed");
  if (!seed) return 2;
  kv_sk_arg(seed, "vector field", field_cell(&field_));
  const int dressed = ReplaceMaterials(seed, nullptr, nullptr, nullptr, 1, 0);
  KiShaderDestroy(seed);  // the materials hold it now
  return dressed ? 0 : 2;
}

int KcContour::RestoreShaders() noexcept {
  RestoreMaterials();
  return 0;
}

int KcContour::CleanUpRender() noexcept { return RestoreShaders(); }

KtStatus KcContour::SetUpRender() noexcept {
  const KtStatus s = CreateScreenBuffer();
  return s != KI_STATUS_OK ? s : KtStatus(SaveShaders());
}

KtShaderRef KcContour::SetUpPostProcess() noexcept {
    KtShader lic = nullptr, stipple = nullptr;
  KtShaderRef smear = kv_sk::single("line integral convolution", &lic);
  if (!smear) return nullptr;
  KtShaderRef list = kv_sk::single("random stipple", &stipple);
  if (!list) {
    KiShaderReferenceDestroy(smear, 1);
    return nullptr;
  }
  // From here the one list covers both effects, so the caller destroys only what is returned.
  list = KiShaderReferenceAppend(list, smear);  // the dots, then their smearing
  const kv_sk::Size z = kv_sk::view_size();
  const bool own = Word(object_colours) != 0;
  kv_sk_arg(lic, "vector field", field_cell(&field_));
  kv_sk_arg(lic, "integral length", kv_cell_float(Float(line_length) * 30));
  // The density maps 0..1 to 5%..100% of four dots per pixel: a 640 x 480 view at 0.5 gives 640 *
  // 4 * 480 * 0.525 = 645120 dots, and at 0 still 61440.
  kv_sk_arg(stipple, "dot count", kv_cell_int32(kv_sk_count(z.W * 4 * z.H * (double(Float(line_density)) * 0.95 + 0.05))));
  kv_sk_arg(stipple, "dot colour", kv_sk_colour(Triple(line_colour)));
  kv_sk_arg(stipple, "threshold", kv_cell_float(1.01f));
  kv_sk_arg(stipple, "curve", kv_cell_float(own ? 4.0f : 1.0f));
  kv_sk_arg(stipple, "object colours", kv_sk::boolean(own));
  return list;
}

KtStatus KcContour::Render(KtNat32 flag) {
  InitialiseRender();
  KtStatus s = SetUpRender();
  if (s != KI_STATUS_OK) {
    RestoreShaders();
    FreeVectorField();
    TerminateRender();
    return s;
  }
  KtShader kept = KiBackgroundGet();
  if (kept) KiShaderIncrementReferenceCount(kept);  // alive while it is not current
  KiBackgroundSet(nullptr);
  // Reinstalls the background before dropping the extra hold, so the shader is never left without
  // a use in between. A null background is put back as null.
  auto put_back = [&]() noexcept {
    KiBackgroundSet(kept);
    if (kept) KiShaderDestroy(kept);
  };
  BeginPhase(KI_SKETCH_PHASE_PRIMARY);
  s = KiExecute(flag ? KI_EXECUTE_ADVANCED_FULL : KI_EXECUTE_ADVANCED_INTERMEDIATE);
  EndPhase(KI_SKETCH_PHASE_PRIMARY);
  if (s != KI_STATUS_OK) {
    ReportFailure(s);
    CleanUpRender();
    FreeVectorField();
    put_back();
    TerminateRender();
    return s;
  }
  // The scene's own materials return before the second render, which needs only the field the
  // first one recorded.
  CleanUpRender();
  // A null list does not stop the render: the second pass then runs without the dots and the
  // smearing.
  KtShaderRef list = SetUpPostProcess();
  KiPostprocessListSet(list);
  const float white[3] = {1, 1, 1};
  KtShader paper = kv_sk::coloured(KI_SHADER_CLASS_BACKGROUND, "plain", white);
  if (paper) KiBackgroundSet(paper);
  kv_sk::control(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE,
                 kv_cell_enum(flag ? KI_EXECUTE_ADVANCED_FULL : KI_EXECUTE_ADVANCED_INTERMEDIATE));
  kv_sk::control(KI_CONTROL_POSTPROCESS_POST_EXECUTE,
                 kv_cell_enum(flag ? KI_EXECUTE_POSTPROCESS_FULL : KI_EXECUTE_POSTPROCESS));
  BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  s = KiExecute(KI_EXECUTE_POSTPROCESS_RENDER);
  EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  ReportFailure(s);
  if (paper) {
    KiBackgroundSet(nullptr);
    KiShaderDestroy(paper);
  }
  // The list goes before the field, because its convolution shader points at the field.
  KiPostprocessListSet(nullptr);
  if (list) KiShaderReferenceDestroy(list, 1);
  FreeVectorField();
  // The original background must be current again before CombineBackground lays it under the
  // result.
  put_back();
  if (s == KI_STATUS_OK) {
    BeginPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
    s = CombineBackground();
    EndPhase(KI_SKETCH_PHASE_SUPPLEMENTARY);
  }
  TerminateRender();
  return s;
}

extern "C" KiSketchStyle *KiSketchStyleCreateContour(void) noexcept { return new (std::nothrow) KcContour; }
