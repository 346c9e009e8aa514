/*
** The tone post-processes of a screen buffer: "tone" runs a tone list over
** every pixel of the input buffer in place, row by row; "tone contrast
** scale" measures the log-average world luminance and stores the scale
** factor of the contrast-based operator; "tone diagnostic" stores the
** image's luminance and colour statistics. The last two leave the image
** as it is and hand their results to a tone shader's automatic set-up
** through the parameter functions their load entries store.
**
** "tone list" and the parameter functions are pointer arguments: native
** code sets them (a tone shader and these load entries), they are never
** archived and carry no meaning in a file. Each entry runs once per list
** run on the post-process thread, no lock.
*/
#include <cmath>
#include <cstring>
#include <iterator>

#include "ki/colour.h"
#include "ki/photo.h"
#include "ki/postprocess.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/quartz_param_ids.h"
#include "render/postprocess/postprocess_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "render/tonemap/tone_analysis.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion k56 = KI_VERSION_KERO56;
constexpr const char *kBuffer[] = {"Bi"};
constexpr double kInversePi = 0.3183098861837907;

// An exact, case-sensitive match; a null name matches nothing, so the parameter functions below
// can pass their argument straight in.
bool named(const char *name, const char *text) noexcept { return name && std::strcmp(name, text) == 0; }

// The uniforms entry shared by the two measuring shaders: they have nothing to prepare before the
// shade entry, so it just records success.
KtStatus ok(KtShaderData *) noexcept {
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

// The caller's globals win; only a null pointer falls back to the shader system's own, and that
// result may still be null, which is why the shade entries test it.
KtShaderGlobals *globals_of(void *g) noexcept { return g ? static_cast<KtShaderGlobals *>(g) : KiShaderGetGlobals(); }

// ---- "tone" ----

constexpr ParamSpec kToneParams[] = {Local(1, "tone list", NoValue(), k56, 58, KI_TYPE_GENERIC_PTR)};
constexpr ParamIndices kToneArg{kToneParams};
// Each global that tone() reads or writes is named here; one added to its pixel loop belongs in
// this list too.
constexpr const char *kToneGlobals[] = {"Co", "xi", "yi", "xp", "yp", "Bi"};

// Resets every shader on the list before a run. The walk starts at the handle itself, whereas
// tone() starts at the node after it; both stop when they are back at the handle, or at a null
// link if the list is not a ring.
KtStatus tone_reset(KtShaderData *d) noexcept {
  if (auto *handle = d ? ArgPointer<_KtShaderRef>(*d, kToneArg("tone list")) : nullptr) {
    KtShaderRef node = handle;
    do {
      KiShaderReset(node->shader);
      node = node->next;
    } while (node && node != handle);
  }
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

// Copies the bits of a float into an integer word without converting the value, so 1.0f becomes
// 0x3F800000 and not 1. The screen coordinates in the globals are assigned as such words, and a
// plain assignment would truncate them to whole numbers.
KtNat32 float_word(float f) noexcept {
  KtNat32 w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

KtStatus tone(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *handle = d ? ArgPointer<_KtShaderRef>(*d, kToneArg("tone list")) : nullptr;
  KtShaderGlobals *g = globals_of(globals);
  // Inclusive bounds in the order first column, last column, first row, last row. Columns 100 to
  // 199 therefore give a width of 100, and the check below for reversed bounds keeps the unsigned
  // subtractions from wrapping.
  KtNat32 rect[4] = {0, 0, 0, 0};
  KtScreenBuffer b = g ? g->Bi : nullptr;
  // A sub-image that cannot be read is left alone, as an empty list is.
  if (!handle || !b || KiScreenBufferGetSubImage(b, rect) != KI_STATUS_OK || rect[1] < rect[0] || rect[3] < rect[2]) {
    kv_sp_set_exec_status(KI_STATUS_OK);
    return KI_STATUS_OK;
  }
  KtStatus ignored = KI_STATUS_OK;
  const KtNat32 wb = kv_sp_buffer_word(b, KI_CONTROL_SCREEN_BUFFER_WIDTH, &ignored);
  const KtNat32 hb = kv_sp_buffer_word(b, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &ignored);
  const KtNat32 w = rect[1] - rect[0] + 1;
  // One row of three floats per pixel, reused for every scan line. The only way out after a
  // successful allocation is through the end of the loop, where it is freed; a new early return
  // has to free it as well.
  float *row = kv_sp_tone_array<float>(size_t(w) * 3);
  if (!row) {
    kv_sp_set_exec_status(KI_STATUS_OK);
    return KI_STATUS_OK;
  }
  // Step between neighbouring pixels in normalised coordinates. A zero dimension gives a step of 0
  // instead of a division by zero.
  const float dx = wb ? 1.0f / float(wb) : 0.0f, dy = hb ? 1.0f / float(hb) : 0.0f;
  // Half a pixel is added to sample at the centre, and the whole buffer's size is the scale even
  // for a sub-image: with a width of 200, column 100 gives 100.5 / 200 = 0.5025.
  float yi = (float(rect[2]) + 0.5f) * dy;
  KtInt32 yp = KtInt32(rect[2]);
  // The scan index r counts from 0 within the sub-image, while yp and yi stay relative to the full
  // buffer. The bound is inclusive because the last row belongs to the rectangle.
  for (KtNat32 r = 0; r <= rect[3] - rect[2]; ++r, yi += dy, ++yp) {
    float xi = (float(rect[0]) + 0.5f) * dx;
    KtInt32 xp = KtInt32(rect[0]);
    g->yi = float_word(yi), g->yp = yp;
    KiScreenBufferGetScanRGBFloat(b, r, row);
    for (KtNat32 c = 0; c < w; ++c, xi += dx, ++xp) {
      float *px = row + size_t(c) * 3;
      g->xi = float_word(xi), g->xp = xp;
      // The globals carry the colour through the list: each tone shader finds what the one before
      // it left, and the final value goes back into the row after the loop.
      g->Co[0] = px[0], g->Co[1] = px[1], g->Co[2] = px[2];
      KtShaderRef node = handle;
      do {
        // The handle is the last node of a ring, so stepping before executing runs the list in
        // order. With the handle at C and links C to A to B to C, the shaders run as A, B, C.
        node = node->next;
        if (!node) break;
        KiShaderExecute(node->shader);
      } while (node != handle);
      px[0] = g->Co[0], px[1] = g->Co[1], px[2] = g->Co[2];
    }
    KiScreenBufferSetScanRGBFloat(b, r, row);
  }
  KiDeallocate(row);
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

const ShaderSpec kTone{
    .user_name = "tone",
    .class_id = KI_SHADER_CLASS_POSTPROCESS,
    .version = k56,
    .params = kToneParams,
    .globals = kToneGlobals,
    .default_flags = {1, 0, 3, 19, 0, 0, 0, 0, 0, 0},
    .mode = 19,
    .entries = {.shade = tone, .uniforms = tone_reset},
};

// ---- "tone contrast scale" ----

constexpr ParamSpec kScaleParams[] = {
    Standard(KI_PARAM_MAX_DISPLAY_LUM_ID, KI_VERSION_KERO60),
    Local(1, "scale factor", Float(0.0), k56, 59),
    Local(5, "tone parameter get", Null(KI_TYPE_GENERIC_PTR), k56, 7),
    Local(5, "tone parameter set", Null(KI_TYPE_GENERIC_PTR), k56, 8),
    Local(1, "max display luminance", Float(100.0), k56, 60),
};
constexpr ParamIndices kScaleArg{kScaleParams};
// The history runs from the older parameter to the newer one: the local row dates from k56, the
// standard one from KI_VERSION_KERO60.
constexpr KtNat32 kScaleHistory[] = {kScaleArg("max display luminance"), kScaleArg(KI_PARAM_MAX_DISPLAY_LUM_ID)};
const HistorySpec kScaleHistories[] = {{kScaleHistory}};
constexpr KtNat32 kScaleFeatures[] = {15, 239};

namespace contrast {
// The two functions are deliberately one-way: the scale factor can only be read and the display
// luminance only set. Any other name, null included, returns a warning and leaves the instance
// alone.
KtStatus kv_param_get(KtShader shader, const char *name, KtData *value) {
  return named(name, "scale factor") ? KiShaderGetArg(shader, "scale factor", value) : KI_STATUS_WARNING;
}
KtStatus kv_param_set(KtShader shader, const char *name, KtData *value) {
  return named(name, "max display luminance") ? KiShaderSetArg(shader, "max display luminance", value)
                                              : KI_STATUS_WARNING;
}
}  // namespace contrast

// The parameter functions into the instance's pointer arguments.
template <class E>
void store_functions(KtShaderData &d, E get, E set, KtToneParameterFunc g, KtToneParameterFunc s) noexcept {
  // The function pointer is held as an untyped pointer, so whoever reads the cell must cast it
  // back to KtToneParameterFunc before calling it. A null function is stored as a null pointer.
  ArgCell(d, get) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<const void *>(g));
  ArgCell(d, set) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<const void *>(s));
}

KtStatus scale_load(KtShaderData *d) noexcept {
  if (d)
    store_functions(*d, kScaleArg("tone parameter get"), kScaleArg("tone parameter set"), contrast::kv_param_get,
                    contrast::kv_param_set);
  return KI_STATUS_OK;
}

KtStatus contrast_scale(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  KtShaderGlobals *g = globals_of(globals);
  if (!d || !g) return KI_STATUS_OK;
  double sum = 0;
  KtNat32 counted = 0;
  const KtStatus s = kv_sp_tone_each_pixel(g->Bi, [&](const float *rgb) {
    const double l = double(KiPhotoConvertToPhoto(rgb)) * kInversePi;
    // Pixels at or below the threshold are neither summed nor counted, so black areas do not drag
    // the logarithmic mean down. The comma keeps both updates under the one condition.
    if (l > 2.3e-5) sum += std::log10(l + 2.3e-5), ++counted;
  });
  // A failed read is reported through the execution status, not the return value, and the previous
  // scale factor stays in place.
  if (s) {
    kv_sp_set_exec_status(s);
    return KI_STATUS_OK;
  }
  // The geometric mean: luminances of 1 and 100 have logarithms 0 and 2, mean 1, and so give about
  // 10. With no pixel counted the exponent is 0 and the result is 1.
  const double lwa = std::pow(10.0, counted ? sum / counted : 0.0);
  const double ldmax = ArgFloat(*d, kScaleArg(KI_PARAM_MAX_DISPLAY_LUM_ID));
  // Ward's contrast-based factor; its published form has (L_dmax/2)^0.4
  // where this one takes L_dmax/√35.
  const double ratio = (1.219 + std::pow(ldmax * 0.1690308509457033, 0.4)) / (1.219 + std::pow(lwa, 0.4));
  // With a display maximum of 100 and a world average of 1, the ratio is (1.219 + 3.099) / 2.219,
  // about 1.946; raised to 2.5 and divided by 100 that gives a factor near 0.053.
  ArgCell(*d, kScaleArg("scale factor")) = kv_cell_float(float(1 / ldmax * std::pow(ratio, 2.5)));
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

const ShaderSpec kContrastScale = PostprocessShader({.name = "tone contrast scale", .version = k56,
                                                     .params = kScaleParams, .histories = kScaleHistories,
                                                     .globals = kBuffer, .shade = contrast_scale, .uniforms_entry = ok,
                                                     .load = scale_load, .features = kScaleFeatures});

// ---- "tone diagnostic" ----

constexpr ParamSpec kDiagParams[] = {
    Local(1, "max world luminance", Float(-1.0), k56, 58),
    Local(1, "min world luminance", Float(-1.0), k56, 59),
    Local(1, "average luminance", Float(-1.0), k56, 60),
    Local(1, "average colour", Colour(1, 1, 1), k56, 61),
    Local(1, "brightest colour", Colour(0, 0, 0), k56, 62),
    Local(1, "darkest colour", Colour(1, 1, 1), k56, 63),
    Local(5, "tone parameter get", Null(KI_TYPE_GENERIC_PTR), k56, 7),
    Local(5, "tone parameter set", Null(KI_TYPE_GENERIC_PTR), k56, 8),
    Local(9, "median luminance", Float(-1.0), KI_VERSION_KERO76, 8),
    Local(1, "median luminance", Float(-1.0), k56, 64),
};
constexpr ParamIndices kDiagArg{kDiagParams};
// Two rows share this name, so the occurrence index tells them apart.
constexpr KtNat32 kDiagHistory[] = {kDiagArg("median luminance", 1), kDiagArg("median luminance")};
const HistorySpec kDiagHistories[] = {{kDiagHistory}};
constexpr KtNat32 kDiagFeatures[] = {240, 258};

namespace diagnostics {
// Looks the name up in a fixed list and passes on the matching literal; a name outside the list
// gets a warning.
KtStatus kv_param_get(KtShader shader, const char *name, KtData *value) {
  for (const char *readable : {"max world luminance", "min world luminance", "average luminance", "average colour",
                               "brightest colour", "darkest colour"})
    if (named(name, readable)) return KiShaderGetArg(shader, readable, value);
  return KI_STATUS_WARNING;
}
}  // namespace diagnostics

// Only a getter is stored. The setter cell is written as null, since these statistics are results
// and take no input from a tone shader.
KtStatus diagnostic_load(KtShaderData *d) noexcept {
  if (d)
    store_functions(*d, kDiagArg("tone parameter get"), kDiagArg("tone parameter set"), diagnostics::kv_param_get,
                    nullptr);
  return KI_STATUS_OK;
}

KtStatus diagnostic(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  KtShaderGlobals *g = globals_of(globals);
  if (!d || !g) return KI_STATUS_OK;
  // The maxima start at 0 and the minima at 1e20, so the first ordinary pixel replaces them. Sums
  // are kept in double so that small contributions survive over a large image.
  double top = 0, bottom = 1e20, sum = 0, rgb_sum[3] = {0, 0, 0}, bright_sum = 0, dark_sum = 1e20;
  float bright[3] = {0, 0, 0}, dark[3] = {0, 0, 0};
  bool bright_seen = false, dark_seen = false;
  double pixels = 0;
  bool empty = false;
  const KtStatus s = kv_sp_tone_each_pixel(g->Bi, [&](const float *c) {
    float xyz[3];
    KiColourRGBFloatToXYZ(c, xyz);
    const double y = xyz[1];
    top = std::max(top, y);
    // Negative luminance is kept out of the minimum but still enters the sum, and so the average.
    if (y >= 0) bottom = std::min(bottom, y);
    sum += y;
    for (int i = 0; i < 3; ++i) rgb_sum[i] += c[i];
    // Brightest and darkest are ranked by the plain sum of components, not by luminance: (0.6, 0,
    // 0.6) with 1.2 beats (0, 1, 0) with 1.
    const double total = double(c[0]) + double(c[1]) + double(c[2]);
    // The strict comparison keeps the first of equal pixels, and an entirely black image never
    // sets the flag.
    if (total > bright_sum) bright_sum = total, std::memcpy(bright, c, sizeof bright), bright_seen = true;
    // A black pixel, total 0, qualifies as darkest; a negative total does not.
    if (total >= 0 && total < dark_sum) dark_sum = total, std::memcpy(dark, c, sizeof dark), dark_seen = true;
    ++pixels;
  }, &empty);
  // A buffer that cannot be read gives no statistics and keeps the old ones.
  if (s == KI_STATUS_OK && !empty && pixels > 0) {
    // All cells are written only after the full pass, so the statistics stored together come from
    // the same image.
    ArgCell(*d, kDiagArg("max world luminance")) = kv_cell_float(float(top));
    ArgCell(*d, kDiagArg("min world luminance")) = kv_cell_float(float(bottom));
    ArgCell(*d, kDiagArg("average luminance")) = kv_cell_float(float(sum / pixels));
    ArgCell(*d, kDiagArg("average colour")) = kv_cell_triple(KI_TYPE_COLOUR, float(rgb_sum[0] / pixels),
                                                             float(rgb_sum[1] / pixels), float(rgb_sum[2] / pixels));
    // No qualifying pixel leaves a colour as it was.
    if (bright_seen)
      ArgCell(*d, kDiagArg("brightest colour")) = kv_cell_triple(KI_TYPE_COLOUR, bright[0], bright[1], bright[2]);
    if (dark_seen) ArgCell(*d, kDiagArg("darkest colour")) = kv_cell_triple(KI_TYPE_COLOUR, dark[0], dark[1], dark[2]);
  }
  // Success is recorded even when the buffer could not be read, unlike the contrast scale shader,
  // which passes that status on.
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

const ShaderSpec kDiagnostic = PostprocessShader({.name = "tone diagnostic", .version = k56, .params = kDiagParams,
                                                  .histories = kDiagHistories, .globals = kBuffer, .shade = diagnostic,
                                                  .uniforms_entry = ok, .load = diagnostic_load,
                                                  .features = kDiagFeatures});

}  // namespace

KV_SHADER_ENTRIES(tone_postprocess, kTone)
KV_SHADER_ENTRIES(tone_contrast_scale_postprocess, kContrastScale)
KV_SHADER_ENTRIES(tone_diagnostic_postprocess, kDiagnostic)
KtStatus kvs_tone_postprocess() noexcept { return RegisterShader(KV_SHADER(tone_postprocess)); }
// The function name ends in "postpro" while the entry it registers is spelt in full; callers need
// the short form.
KtStatus kvs_tone_contrast_scale_postpro() noexcept { return RegisterShader(KV_SHADER(tone_contrast_scale_postprocess)); }
KtStatus kvs_tone_diagnostic_postprocess() noexcept { return RegisterShader(KV_SHADER(tone_diagnostic_postprocess)); }
