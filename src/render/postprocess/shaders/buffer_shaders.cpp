/*
** The whole-buffer post-process shaders: "add grounds" (the scene's
** foreground, and its background where the depth plane is empty, shaded
** into the buffer), "archive" (the buffer written as 8-bit RGB through a
** named file driver), "execute" (a renderer run into the output),
** "render depth" (the depth plane rendered), "linear scale" (intensities
** mapped linearly onto 0 to 1) and "none".
**
** "archive" takes its file name from a scene argument, which bytecode and
** plug-ins can set: the name resolves only inside the output folder the
** application gives (control KI_CONTROL_POSTPROCESS_ARCHIVE_FOLDER; none
** refuses), as one plain file name, opened without following a link and,
** unless overwriting is on, only when new. "execute" runs only renderers:
** anything else, this module's own executes above all (they would recurse),
** is refused. Each runs on the running thread of a list run.
*/
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/filedrv_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "render/postprocess/postprocess_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

// Depth that marks a pixel where nothing was hit. "add grounds" compares the depth plane with it,
// and puts it into modI when the buffer has no depth plane.
constexpr float kEmptyDepth = 1e20f;

// Makes the diagnostic and hands back a status to be or-ed into the caller's own, so a query can
// fail without ending the caller at once.
KtStatus bad(KtInt32 number, const char *text = nullptr) noexcept {
  return kv_sp_report(KI_STATUS_BAD_ARGUMENT, number, text);
}

// Adds bits to the thread's execute status and clears none, so a failure recorded earlier in the
// same shader survives a later success. kv_sp_set_exec_status alone replaces the status.
void exec_or(KtStatus s) noexcept { kv_sp_set_exec_status(kv_sp_get_exec_status() | s); }

KtShaderGlobals *globals_of(void *g) noexcept { return static_cast<KtShaderGlobals *>(g); }

// A size word of b, diagnosed (753) and 0 when the read fails.
KtNat32 size_word(KtScreenBuffer b, KtNat32 control, KtStatus *s) noexcept {
  // Callers cannot tell a failed read from a size of 0 by the result. They must look at s, or
  // treat 0 as nothing to do, as grounds and kv_sp_write_image do.
  KtData cell{};
  if (KiScreenBufferGetControl(b, control, &cell) != KI_STATUS_OK) {
    *s |= bad(KV_SP_MSG_BUFFER_QUERY);
    return 0;
  }
  return cell.value.n32;
}

// The plane mask of b: 753 when the query fails, 695 without colour.
KtNat32 plane_mask(KtScreenBuffer b, KtStatus *s) noexcept {
  KtScreenBufferVal mask = 0;
  if (!b || KiScreenBufferCheckContents(b, &mask) != KI_STATUS_OK) {
    *s |= bad(KV_SP_MSG_BUFFER_QUERY);
    return 0;
  }
  // A missing colour plane only marks the status: the mask is still returned with its other bits,
  // so archive can store it.
  if (!(mask & KI_SCREEN_BUFFER_RGB)) *s |= bad(KV_SP_MSG_NO_COLOUR_PLANE);
  return mask;
}

// Copies the bits and does not convert the number: 1.0f is stored as 0x3F800000, not as the
// integer 1.
void put_float(KtNat32 &word, float v) noexcept { std::memcpy(&word, &v, sizeof v); }  // float globals in word slots

// ---- "add grounds" ----

KtStatus grounds_uniforms(KtShaderData *) noexcept {
  // Both ground shaders are reset here, before grounds runs their prerender entries and shades
  // with them. A scene may have either, both or neither.
  if (KtShader fg = KiForegroundGet()) KiShaderReset(fg);
  if (KtShader bg = KiBackgroundGet()) KiShaderReset(bg);
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

// Walks the input buffer's sub-image row by row, loads each pixel's colour, position and depth
// into the shader globals, has KiEmptyPixelShade run on them, and writes the row back into the
// same buffer. The return value is always OK; the outcome goes out through the execute status.
KtStatus grounds(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  KtShaderGlobals *g = globals_of(globals);
  KtShader bg = KiBackgroundGet(), fg = KiForegroundGet();
  if ((!bg && !fg) || !g || !g->Bi) {
    kv_sp_set_exec_status(KI_STATUS_OK);
    return KI_STATUS_OK;
  }
  // Kept in locals because the globals are reset further down, which would lose the only pointers
  // to the run's buffers.
  KtScreenBuffer bi = g->Bi, bo = g->Bo;
  KtScreenBufferVal mask = 0;
  KiScreenBufferCheckContents(bi, &mask);
  // The depth plane is what tells empty pixels from covered ones. Without it the background cannot
  // be placed, so only the foreground is shaded.
  const bool with_depth = mask & KI_SCREEN_BUFFER_DEPTH;
  bool background_on = true;
  if (!with_depth) {
    if (!fg) {
      kv_sp_set_exec_status(KI_STATUS_OK);
      return KI_STATUS_OK;
    }
    // Unset for the whole walk, since no pixel can be called empty. It is put back at the end,
    // where background_on is still false.
    if (bg) KiBackgroundSet(nullptr);
    background_on = false;
  }
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KiViewGetPinhole(nullptr, from, to, up, &projection, &dimension);
  const bool perspective = projection == 2;
  KtStatus ignored = KI_STATUS_OK;
  const KtNat32 W = size_word(bi, KI_CONTROL_SCREEN_BUFFER_WIDTH, &ignored);
  const KtNat32 H = size_word(bi, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &ignored);
  KtNat32 sub[4] = {0, 0, 0, 0};
  KiScreenBufferGetSubImage(bi, sub);
  // Sub-image bounds are inclusive: 10 to 19 is 10 columns. The test comes first because the
  // subtraction is unsigned and would wrap for an inverted range.
  const size_t cols = sub[1] >= sub[0] ? size_t(sub[1] - sub[0]) + 1 : 0;
  // Floats per pixel: colour and depth together, or colour alone. It must match the scan call
  // chosen for reading and writing the rows.
  const size_t stride = with_depth ? 4 : 3;
  std::vector<KtFloat> row;
  // An empty row vector stands for nothing to shade from here on: it skips the walk and the
  // prerender and postrender entries, and also keeps 1/W and 1/H from dividing by zero.
  if (cols && W && H) row.resize(cols * stride);
  KtStatus s = KI_STATUS_OK;
  if (!row.empty()) {
    // The globals are fetched again after the reset, and Bi and Bo written back before any shader
    // entry runs, so the ground shaders see the buffers of this run.
    s = KiShaderGlobalsReset();
    g = KiShaderGetGlobals();
    g->Bi = bi, g->Bo = bo;  // the run's buffers outlive the reset
    if (fg) KiShaderExecuteEntry(fg, KI_SHADER_ENTRY_PRERENDER, nullptr);
    if (bg) KiShaderExecuteEntry(bg, KI_SHADER_ENTRY_PRERENDER, nullptr);
    bool first = true;
    // Positions are pixel centres as a fraction of the full height, not of the sub-image. With H
    // 100 and a sub-image from row 20, yi starts at 0.205 and grows by 0.01 a row.
    float yi = (float(sub[2]) + 0.5f) / float(H);
    // r counts from the sub-image's top, which is how the scan calls number rows; yp gets the
    // absolute row. Since yi advances in the loop header, a row skipped for a failed read does not
    // shift the rows below it. An inverted sub-image gives no rows.
    for (KtNat32 r = 0; r + sub[2] <= sub[3]; ++r, yi += 1.0f / float(H)) {
      put_float(g->yi, yi);
      g->yp = KtInt32(sub[2] + r);
      const KtStatus read = with_depth ? KiScreenBufferGetScanRGBZFloat(bi, r, row.data())
                                       : KiScreenBufferGetScanRGBFloat(bi, r, row.data());
      if (read != KI_STATUS_OK) continue;
      float xi = (float(sub[0]) + 0.5f) / float(W);
      for (size_t x = 0; x < cols; ++x, xi += 1.0f / float(W)) {
        put_float(g->xi, xi);
        g->xp = KtInt32(sub[0] + x);
        KtFloat *p = &row[x * stride];
        std::memcpy(g->Co, p, sizeof g->Co);
        // The two values differ only in bit 8, which the code below also adds whenever it switches
        // the background. So the first pixel shaded and each pixel after a switch carry that bit,
        // and the others do not.
        KtNat32 flags = first ? 0x3Eu : 0x36u;
        first = false;
        if (with_depth) {
          const float z = p[3];
          // Only modI is converted. A plane value of 25 under projection 2 gives 5, while the
          // tests below go on using the raw plane value.
          g->modI = perspective ? std::sqrt(z) : z;
          // The background is set or unset only when the need changes, not for each pixel. For
          // depths 5, 5, 1e20, 1e20 it is taken off at the first pixel and set again at the third;
          // the second and fourth touch nothing. background_on must follow each switch, as the
          // restore after the walk relies on it.
          if (z < kEmptyDepth && bg && background_on) {
            KiBackgroundSet(nullptr);
            background_on = false;
            flags |= 8;
          } else if (bg && std::fabs(kEmptyDepth - z) < (std::fabs(z) + kEmptyDepth) * 0.01f && !background_on) {
            KiBackgroundSet(bg);
            background_on = true;
            flags |= 8;
          }
        } else {
          g->modI = kEmptyDepth;
        }
        s = KiEmptyPixelShade(flags);
        // The shaded colour replaces the one read. In the form with depth, the fourth float of the
        // pixel is what the next test reads, so stride and the colour's place at the start must
        // agree.
        std::memcpy(p, g->Co, sizeof g->Co);
      }
      with_depth ? KiScreenBufferSetScanRGBZFloat(bi, r, row.data()) : KiScreenBufferSetScanRGBFloat(bi, r, row.data());
    }
    if (fg) KiShaderExecuteEntry(fg, KI_SHADER_ENTRY_POSTRENDER, nullptr);
  }
  if (bg) {
    // The last pixel may have left the background unset, and the form without depth always does.
    // The scene's own background must be back before the run goes on.
    if (!background_on) KiBackgroundSet(bg);
    if (!row.empty()) KiShaderExecuteEntry(bg, KI_SHADER_ENTRY_POSTRENDER, nullptr);
  }
  // With no pixels to shade, the status is plainly OK.
  kv_sp_set_exec_status(row.empty() ? KtStatus(KI_STATUS_OK) : s);
  return KI_STATUS_OK;
}

// The globals the shader touches by name. They should be kept in step with what grounds fills in
// for each pixel.
constexpr const char *kGroundsGlobals[] = {"Co", "xi", "yi", "xp", "yp", "modI", "Bi"};
const ShaderSpec kGrounds = PostprocessShader({.name = "add grounds", .globals = kGroundsGlobals, .flag_word_0 = 3,
                                               .shade = grounds, .uniforms_entry = grounds_uniforms});

// ---- "archive" ----

enum class ArchiveUniform { width, height, planes, count };

// Neither string has a default, so both may arrive null: a null driver name means the current
// driver, and a null file name is refused when the file is opened.
constexpr ParamSpec kArchiveParams[] = {
    Local(1, "drivername", NoValue(), KI_VERSION_KERO56, 58, KI_TYPE_STRING),
    Local(1, "filename", NoValue(), KI_VERSION_KERO56, 59, KI_TYPE_STRING),
};
// Looks a parameter's index up by its name, so the bodies below need not know the order of the
// table.
constexpr ParamIndices kArchiveArg{kArchiveParams};
const UniformSpec kArchiveUniforms[] = {Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32)};
// Ties the enum to the table: adding a uniform to one and not the other stops the build.
static_assert(ArgCount<ArchiveUniform>() == std::size(kArchiveUniforms));

// Records the input's size and the output's planes in the uniforms, then writes the image.
// kv_sp_write_image takes the thread's current screen buffer, not the Bi or Bo read here.
KtStatus archive(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  KtShaderGlobals *g = globals_of(globals);
  KtStatus s = KI_STATUS_OK;
  KtScreenBuffer bi = g ? g->Bi : nullptr, bo = g ? g->Bo : nullptr;
  UniformCell(*d, ArchiveUniform::width) = kv_cell_int32(KtInt32(size_word(bi, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s)));
  UniformCell(*d, ArchiveUniform::height) = kv_cell_int32(KtInt32(size_word(bi, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s)));
  UniformCell(*d, ArchiveUniform::planes) = kv_cell_int32(KtInt32(plane_mask(bo, &s)));
  // The query results are recorded before the write starts. A failed query does not stop the
  // write, which makes its own checks.
  exec_or(s);
  const KtStatus w = kv_sp_write_image(ArgCell(*d, kArchiveArg("drivername")).value.str,
                                       ArgCell(*d, kArchiveArg("filename")).value.str);
  // A failed write adds the buffer diagnostic to the one the writer has made, and keeps the
  // writer's status bits as well.
  if (w != KI_STATUS_OK) s |= bad(KV_SP_MSG_BUFFER_QUERY) | w;
  exec_or(s);
  return KI_STATUS_OK;
}

// Shared by several specs: "archive" names both, "execute" only the second (Bo), and "render
// depth" and "linear scale" only the first (Bi). Changing the order would change what those slices
// pick.
constexpr const char *kBuffers[] = {"Bi", "Bo"};
const ShaderSpec kArchive = PostprocessShader({.name = "archive", .params = kArchiveParams,
                                               .uniforms = kArchiveUniforms, .globals = kBuffers, .shade = archive});

// ---- "execute" ----

constexpr ParamSpec kExecuteParams[] = {
    Local(1, "method", Enum(KI_EXECUTE_FULL_TRACER), KI_VERSION_KERO56, 58, KI_TYPE_EXECUTE),
};
constexpr ParamIndices kExecuteArg{kExecuteParams};

KtStatus execute(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  KtShaderGlobals *g = globals_of(globals);
  const KtNat32 method = ArgNat(*d, kExecuteArg("method"));
  // Checked before anything is touched, so a refused id leaves the output buffer and its size as
  // they were. The diagnostic carries the id.
  if (!kv_sp_renderer_allowed(method)) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_EXECUTE_REFUSED, KI_MODULE_POSTPROCESS);
    KiDiagnosticNat32(method);
    KiDiagnosticEnd();
    exec_or(KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_OK;
  }
  KtNat32 W = 0, H = 0;
  KtDouble aspect = 1;
  // A failed query may have filled in part of the size, so both words go back to 0.
  if (KiViewGetResolution(nullptr, &W, &H, &aspect) != KI_STATUS_OK) W = H = 0;
  KtScreenBuffer bo = g ? g->Bo : nullptr;
  KtStatus s = KI_STATUS_OK;
  // The output takes the current view's resolution, since the renderer draws at that size.
  KtData cell = kv_cell_nat32(W);
  s |= KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_WIDTH, &cell);
  cell = kv_cell_nat32(H);
  s |= KiScreenBufferSetControl(bo, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &cell);
  KtScreenBufferVal mask = 0;
  s |= KiScreenBufferCheckContents(bo, &mask);
  exec_or(s);
  // The renderer draws into the thread's current buffer, so the output is made current just for
  // this call and the former one, possibly none, is put back whatever the result.
  KtScreenBuffer previous = KiScreenBufferGet();
  KiScreenBufferSet(bo);
  const KtStatus r = KiExecute(method);
  KiScreenBufferSet(previous);
  // Or-ing s in again is harmless, as bits already set stay set, and it brings them back should
  // the run have replaced the status.
  exec_or(r | s);
  return KI_STATUS_OK;
}

const ShaderSpec kExecute = PostprocessShader({.name = "execute", .params = kExecuteParams, .globals = std::span(kBuffers).subspan(1),
                                               .flag_word_3 = 35, .mode = 0x23, .shade = execute});

// ---- "render depth" ----

KtStatus render_depth(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  KtShaderGlobals *g = globals_of(globals);
  KtScreenBuffer bi = g ? g->Bi : nullptr;
  KtScreenBufferVal mask = 0;
  KtStatus s = bi ? KiScreenBufferCheckContents(bi, &mask) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  // The renderer needs a plane to write into, so a missing one is allocated first; an existing one
  // is used as it is.
  if (s == KI_STATUS_OK && !(mask & KI_SCREEN_BUFFER_DEPTH)) s = KiScreenBufferAllocateData(bi, KI_SCREEN_BUFFER_DEPTH);
  if (s != KI_STATUS_OK) {
    kv_sp_set_exec_status(s);
    return KI_STATUS_OK;
  }
  KtData old{};
  // If the shadow map mode cannot be read it could not be put back either, so the depth run goes
  // ahead without changing it.
  if (KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_MODE, &old) != KI_STATUS_OK) {
    kv_sp_set_exec_status(KiExecute(KI_EXECUTE_SCRBUF_RENDER_DEPTH));
    return KI_STATUS_OK;
  }
  KtData one = kv_cell_word(KI_TYPE_BITFIELD, 1);
  const KtStatus set = KiControlSet(KI_CONTROL_SHADING_SHADOW_MAP_MODE, &one);
  s = KiExecute(KI_EXECUTE_SCRBUF_RENDER_DEPTH);
  // Restored only when this function really changed it: if the mode was already 1, or setting it
  // failed, there is nothing to undo. The restore's own failure counts in the status.
  if (old.value.n32 != 1 && set == KI_STATUS_OK) s |= KiControlSet(KI_CONTROL_SHADING_SHADOW_MAP_MODE, &old);
  kv_sp_set_exec_status(s);
  return KI_STATUS_OK;
}

constexpr KtNat32 kDepthFeatures[] = {251};
const ShaderSpec kRenderDepth = PostprocessShader({.name = "render depth", .globals = std::span(kBuffers).first(1),
                                                   .shade = render_depth, .features = kDepthFeatures});

// ---- "linear scale" ----

enum class ScaleUniform { factor, count };
constexpr ParamSpec kScaleParams[] = {
    Local(1, "min intensity", Float(0.0), KI_VERSION_KERO56, 58)
        .with_range(Limits(-kUnbounded, kUnbounded, false, false))
        .with_hint(Limits(0, 1)),
    Local(1, "max intensity", Float(0.0), KI_VERSION_KERO56, 59)
        .with_range(Limits(-kUnbounded, kUnbounded, false, false))
        .with_hint(Limits(0, 1)),
};
constexpr ParamIndices kScaleArg{kScaleParams};
const UniformSpec kScaleUniforms[] = {Internal(KI_TYPE_FLOAT, Float(1.0))};
static_assert(ArgCount<ScaleUniform>() == std::size(kScaleUniforms));

KtStatus scale_uniforms(KtShaderData *d) noexcept {
  const KtFloat lo = ArgFloat(*d, kScaleArg("min intensity")), hi = ArgFloat(*d, kScaleArg("max intensity"));
  if (!(lo < hi)) {  // also a NaN bound: the defaults (both 0) end here
    kv_sp_set_exec_status(bad(KV_SP_MSG_SCALE_RANGE));
    return KI_STATUS_OK;
  }
  // hi - lo is above zero here, as equal and reversed bounds have been turned away.
  UniformCell(*d, ScaleUniform::factor) = kv_cell_float(1.0f / (hi - lo));
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

KtStatus scale(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  KtShaderGlobals *g = globals_of(globals);
  KtScreenBuffer bi = g ? g->Bi : nullptr;
  KtNat32 sub[4] = {0, 0, 0, 0};
  // A missing buffer, an unreadable sub-image or an inverted column range leaves nothing to map
  // and counts as success. The column test also guards the unsigned subtraction in the allocation
  // below.
  if (!bi || KiScreenBufferGetSubImage(bi, sub) != KI_STATUS_OK || sub[1] < sub[0]) {
    kv_sp_set_exec_status(KI_STATUS_OK);
    return KI_STATUS_OK;
  }
  const KtFloat lo = ArgFloat(*d, kScaleArg("min intensity")), hi = ArgFloat(*d, kScaleArg("max intensity"));
  const KtFloat k = UniformFloat(*d, ScaleUniform::factor);
  // One row of three floats per pixel, for rows that cannot be mapped in place. The non-throwing
  // form turns a lack of memory into a status, as the function is noexcept.
  std::unique_ptr<KtFloat[]> row(new (std::nothrow) KtFloat[(size_t(sub[1] - sub[0]) + 1) * 3]);
  if (!row) {
    kv_sp_set_exec_status(KI_STATUS_NO_MEMORY);
    return KI_STATUS_OK;
  }
  const size_t n = (size_t(sub[1] - sub[0]) + 1) * 3;
  // Maps count floats in place. Channels are treated alike, so groups of four may run across pixel
  // borders.
  const auto map = [lo, hi, k](KtFloat *p, size_t count) {
    size_t i = 0;
    // Four at a time by masks (the compiler keeps the branches of the
    // scalar form, as a float compare may trap); the same value per lane.
    const __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi), vk = _mm_set1_ps(k), one = _mm_set1_ps(1.0f);
    // Takes whole groups of four and leaves the rest to the scalar loop: of 30 floats, 28 go here
    // and 2 there.
    for (; i + 4 <= count; i += 4) {
      const __m128 c = _mm_loadu_ps(p + i), v = _mm_mul_ps(_mm_sub_ps(c, vlo), vk);
      // Full-lane masks: lanes above hi take 1 in place of the scaled value, and lanes below lo
      // are cleared to 0 at the store. A NaN fails both compares and stays NaN, as in the scalar
      // form.
      const __m128 above = _mm_cmpgt_ps(c, vhi), below = _mm_cmplt_ps(c, vlo);
      const __m128 r = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, v));
      _mm_storeu_ps(p + i, _mm_andnot_ps(below, r));
    }
    for (; i < count; ++i) {
      const KtFloat c = p[i];
      // With bounds 0.2 and 0.7, 0.9 gives 1, 0.1 gives 0 and 0.3 gives 0.2. It must stay equal to
      // the vector form, or the last floats of a row would differ from the others.
      p[i] = c > hi ? 1.0f : c < lo ? 0.0f : (c - lo) * k;
    }
  };
  for (KtNat32 r = 0; r + sub[2] <= sub[3]; ++r) {
    // A float colour row is mapped where it lies; any other through a copy.
    if (KtFloat *in_place = KvScreenBufferRowFloats(bi, KI_SCREEN_BUFFER_RGB, sub[2] + r, 1)) {
      // The pointer is to the start of the full row, so the sub-image's first column is added here
      // and the row index above is absolute. The scan calls below count both from the sub-image
      // instead.
      map(in_place + size_t(sub[0]) * 3, n);
      continue;
    }
    // A row that cannot be read is left as it is, and the walk goes on with the next.
    if (KiScreenBufferGetScanRGBFloat(bi, r, row.get()) != KI_STATUS_OK) continue;
    map(row.get(), n);
    KiScreenBufferSetScanRGBFloat(bi, r, row.get());
  }
  kv_sp_set_exec_status(KI_STATUS_OK);
  return KI_STATUS_OK;
}

constexpr KtNat32 kScaleFeatures[] = {254};
const ShaderSpec kLinearScale = PostprocessShader({.name = "linear scale", .params = kScaleParams,
                                                   .uniforms = kScaleUniforms, .globals = std::span(kBuffers).first(1),
                                                   .shade = scale, .uniforms_entry = scale_uniforms,
                                                   .features = kScaleFeatures});

// ---- "none" ----

const ShaderSpec kNone = PostprocessShader({.name = "none", .flag_word_3 = 35, .mode = 0x23, .shade = NothingToShade});

// ---- writing the buffer ----

// Opens name inside the output folder as a new file (or, with overwriting
// on, an existing plain one); null with the diagnostic made.
FILE *open_in_folder(const char *name, KtStatus *s) noexcept {
  // The folder and the overwrite switch are read at each open, so a change of the controls applies
  // from the next file on.
  std::string folder, path;
  bool overwrite = false;
  kv_sp_archive_settings(&folder, &overwrite);
  try {
    // This path is for the diagnostics only; the file itself is opened by its name relative to the
    // folder. The strings may throw, which must not leave a noexcept function.
    path = folder + "/" + (name ? name : "");
  } catch (...) {
    *s |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  // Refused before the name is looked at, so the diagnostic tells of the missing setting and not
  // of a bad name.
  if (folder.empty()) {
    *s |= bad(KV_SP_MSG_ARCHIVE_OPEN, "no output folder is set");
    return nullptr;
  }
  // One plain name: no separator, so no absolute path and no "..".
  if (!name || !*name || std::strchr(name, '/') || !std::strcmp(name, ".") || !std::strcmp(name, "..")) {
    *s |= bad(KV_SP_MSG_ARCHIVE_OPEN, path.c_str());
    return nullptr;
  }
  // The folder is opened first and the name resolved against that descriptor, so both steps
  // concern the same directory even if its path is renamed between them.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // With overwriting off, O_EXCL together with O_CREAT makes the open fail if the name exists in
  // any form; with it on, O_TRUNC empties the old file. O_NOFOLLOW refuses a name that is itself a
  // symbolic link.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  const int fd = dir < 0 ? -1 : ::openat(dir, name, flags, 0644);
  // The file's descriptor does not depend on the directory's, which can be closed at once.
  if (dir >= 0) ::close(dir);
  FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!file) {
    // fdopen takes over the descriptor only when it succeeds; after a failure it is still ours to
    // close.
    if (fd >= 0) ::close(fd);
    *s |= bad(KV_SP_MSG_ARCHIVE_OPEN, path.c_str());
  }
  return file;
}

}  // namespace

// A list of what may run, so a new execute id is refused until it is added here.
bool kv_sp_renderer_allowed(KtNat32 id) noexcept {
  switch (id) {
    case KI_EXECUTE_FULL_TRACER:
    case KI_EXECUTE_ADVANCED_PREVIEW:
    case KI_EXECUTE_ADVANCED_FULL:
    case KI_EXECUTE_ADVANCED_INTERMEDIATE:
    case KI_EXECUTE_SCRBUF_RENDER_DEPTH:
      return true;
    default:
      return false;
  }
}

// Writes the current screen buffer through the named driver into a file in the output folder.
// After the first check nothing returns early: failures gather in s, later steps are skipped by
// it, and the clean-up at the end always runs.
KtStatus kv_sp_write_image(const char *driver_name, const char *file_name) noexcept {
  KtDriver remembered = KiDriverGet();
  KtScreenBuffer buffer = KiScreenBufferGet();
  // Nothing has been changed yet, so this return needs no clean-up.
  if (!buffer) return bad(KV_SP_MSG_NOTHING_TO_ARCHIVE);
  // While a buffer is current its module takes the drivers' rows (and in
  // batch mode keeps them): the file would get none. None is current here.
  KiScreenBufferSet(nullptr);
  // A null or unknown driver name falls back to the driver that was current.
  KtDriver drv = driver_name ? KiDriverFindFromName(driver_name) : nullptr;
  if (drv) KiDriverSet(drv);
  else drv = remembered;
  KtStatus s = KI_STATUS_OK;
  // Only a driver that writes image files to its stream is written through.
  KtData cap{};
  // Both bits are required, so the test below compares with the whole mask; a driver with only one
  // of them is refused.
  const KtNat32 file_driver = KI_FILEDRV_CAPABILITY_FILE | KI_FILEDRV_CAPABILITY_WRITES;
  auto line = reinterpret_cast<KvSpScanLine>(KiDriverGetCallBack(drv, KI_DRIVER_OP_SCAN_RGB_NAT8));
  if (!line || KiDriverGetControl(drv, KI_CONTROL_DRIVER_CAPABILITY, &cap) != KI_STATUS_OK ||
      (cap.value.n32 & file_driver) != file_driver)
    s |= bad(KV_SP_MSG_NO_SCAN_LINES);
  // Opened only once the driver has been accepted, so a refused driver neither creates a file nor
  // empties an existing one.
  FILE *file = s ? nullptr : open_in_folder(file_name, &s);
  KtData saved_file{};
  // Tells whether the driver's former stream could be read, and so whether it can be put back
  // later.
  bool file_set = false;
  if (file) {
    // The driver's stream is put back before the file closes, so no later
    // write reaches a closed stream.
    file_set = KiDriverGetControl(drv, KI_CONTROL_DRIVER_FILE, &saved_file) == KI_STATUS_OK;
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
    s |= KiDriverSetControl(drv, KI_CONTROL_DRIVER_FILE, &cell);
  }
  // Only the status matters here: a buffer without a colour plane stops the write before the image
  // begins.
  plane_mask(buffer, &s);
  const KtNat32 W = size_word(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s);
  const KtNat32 H = size_word(buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s);
  std::vector<KtNat8> bytes;
  bool begun = false;
  if (W && H && s == KI_STATUS_OK) {
    bytes.resize(size_t(W) * 3);
    // Set before the call, so the image is ended even when its beginning reports a failure.
    begun = true;
    // Corners are inclusive: a buffer of 640 by 480 is 0 to 639 by 0 to 479, and its row takes
    // 1920 bytes.
    s |= KiDriverImageBegin(drv, 0, W - 1, 0, H - 1);
  }
  if (s == KI_STATUS_OK && begun) {
    // Percent per row: 200 rows make steps of 0.5. H is not 0 here, as begun is set only when it
    // is not.
    const double step = 100.0 / H;
    double progress = 0;
    kv_sp_progress(0);
    // The first row the driver fails to take ends the loop; the image is still ended and the file
    // closed.
    for (KtNat32 y = 0; y < H && s == KI_STATUS_OK; ++y) {
      KtNat8 *at = bytes.data();
      // Rows held as floats are converted straight from the buffer. For others no pointer comes
      // back, and each pixel is fetched through a colour cell, which is slower but works without a
      // float row.
      if (const KtFloat *row = KvScreenBufferRowFloats(buffer, KI_SCREEN_BUFFER_RGB, y, 0)) {
        // The conversion returns the place for the next pixel, so at moves along the byte row by
        // itself.
        for (KtNat32 x = 0; x < W; ++x) at = pixel_to_KvNat8(at, row + size_t(x) * 3);
      } else {
        for (KtNat32 x = 0; x < W; ++x) {
          KtData cell = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
          KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_RGB, x, y, &cell);
          at = pixel_to_KvNat8(at, cell.value.f);
        }
      }
      s |= line(y, bytes.data());
      progress += step;
      kv_sp_progress(progress);
    }
  }
  // Ended while the driver still holds the file's stream, so anything it writes last lands in the
  // file.
  if (begun) s |= KiDriverImageEnd(drv);
  if (file) {
    // If the former stream could not be read, the driver is given null rather than left with a
    // pointer to the stream about to be closed.
    KtData cell = file_set ? saved_file : kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    KiDriverSetControl(drv, KI_CONTROL_DRIVER_FILE, &cell);
    // Closing flushes what is still buffered, so a full disk may show only here; the failure must
    // count in the result.
    if (std::fclose(file) != 0) s |= bad(KV_SP_MSG_ARCHIVE_OPEN, file_name);
  }
  // Driver and buffer go back to what the caller had, also after a failure.
  if (KiDriverGet() != remembered) KiDriverSet(remembered);
  KiScreenBufferSet(buffer);
  return s;
}

// The first argument is the tag by which KV_SHADER finds these entries in the registration
// functions below. It is apart from the shader's own name, which is in the spec: add_grounds here,
// "add grounds" there.
KV_SHADER_ENTRIES(add_grounds, kGrounds)
KV_SHADER_ENTRIES(archive, kArchive)
KV_SHADER_ENTRIES(execute, kExecute)
KV_SHADER_ENTRIES(render_depth, kRenderDepth)
KV_SHADER_ENTRIES(linear_scale, kLinearScale)
KV_SHADER_ENTRIES(none, kNone)
KtStatus kvs_add_grounds_postprocess() noexcept { return RegisterShader(KV_SHADER(add_grounds)); }
// Returns the registration's status unchanged, so it is for the caller to act on a failure.
KtStatus kvs_archive_postprocess() noexcept { return RegisterShader(KV_SHADER(archive)); }
KtStatus kvs_execute_postprocess() noexcept { return RegisterShader(KV_SHADER(execute)); }
KtStatus kvs_render_depth_postprocess() noexcept { return RegisterShader(KV_SHADER(render_depth)); }
KtStatus kvs_linear_scale_postprocess() noexcept { return RegisterShader(KV_SHADER(linear_scale)); }
KtStatus kvs_none_postprocess() noexcept { return RegisterShader(KV_SHADER(none)); }
