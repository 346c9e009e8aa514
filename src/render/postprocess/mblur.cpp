/*
** Frame averaging: a new frame in a source buffer blended into the current
** screen buffer, which holds the running mean of the frames so far, plainly
** ((n t + c) / (n + 1)) or weighted per pixel by an 8 x 8 dither table whose
** running weight the target keeps in alpha; and the post-process shader
** "average frames" that runs it as a whole-buffer method.
**
** "source buffer" is a pointer argument: transient (never archived, restored
** as null) and checked to be a screen buffer before it is read. The pass
** runs on the running thread only.
**
** Rows of float planes are worked in place; a row whose planes are stored
** otherwise, or whose target writes would not be plain stores (the buffer
** accumulates or stencil-tests), is worked pixel by pixel.
*/
#include <algorithm>
#include <memory>

#include "ki/diagnostics.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "render/postprocess/postprocess_private.h"
#include "system/kit/cells.h"

namespace {

// Fixed starting values of the dither sequence. Another value in either one changes the whole
// weight table, and so the pattern left in every dithered average.
constexpr KtNat32 kDitherSeed = 0xC033003u, kDitherKey = 0x8022002u;

KtStatus report(KtInt32 number) noexcept { return kv_sp_report(KI_STATUS_BAD_ARGUMENT, number); }

// Adds a failure to *s instead of returning it, so a caller can make several queries in a row and
// test the status once. The 0 returned on failure counts as an empty size.
KtNat32 size_of(KtScreenBuffer b, KtNat32 control, KtStatus *s) noexcept {
  KtData cell{};
  if (KiScreenBufferGetControl(b, control, &cell) != KI_STATUS_OK) {
    *s |= report(KV_SP_MSG_BUFFER_QUERY);
    return 0;
  }
  return cell.value.n32;
}

// The plane mask of b, diagnosed; 0 when the query failed.
KtNat32 planes_of(KtScreenBuffer b, KtStatus *s) noexcept {
  KtScreenBufferVal mask = 0;
  if (KiScreenBufferCheckContents(b, &mask) != KI_STATUS_OK) {
    *s |= report(KV_SP_MSG_BUFFER_QUERY);
    return 0;
  }
  // A missing colour plane marks the status but the mask still goes back whole, so average can
  // store it as a uniform and test its bits itself.
  if (!(mask & KI_SCREEN_BUFFER_RGB)) *s |= report(KV_SP_MSG_NO_COLOUR_PLANE);
  return mask;
}

using Line = KtStatus (*)(KtNat32 row, const KtNat8 *rgb);

// The whole target to the driver.
KtStatus show(KtDriver driver, Line line, KtScreenBuffer target, KtNat32 w, KtNat32 h, KtNat8 *bytes) noexcept {
  // The bounds are inclusive, hence w - 1 and h - 1; with w or h at 0 they would wrap, and the
  // caller has returned before that can happen.
  KtStatus s = KiDriverImageBegin(driver, 0, w - 1, 0, h - 1);
  for (KtNat32 y = 0; y < h; ++y) {
    // The buffer holds one row of w * 3 bytes and is refilled for each line.
    KtNat8 *at = bytes;
    if (const KtFloat *row = KvScreenBufferRowFloats(target, KI_SCREEN_BUFFER_RGB, y, 0)) {
      for (KtNat32 x = 0; x < w; ++x) at = pixel_to_KvNat8(at, row + size_t(x) * 3);
    } else {
      for (KtNat32 x = 0; x < w; ++x) {
        KtData cell{};
        KiScreenBufferGetPixel(target, KI_SCREEN_BUFFER_RGB, x, y, &cell);
        at = pixel_to_KvNat8(at, cell.value.f);
      }
    }
    s |= line(y, bytes);
  }
  return s | KiDriverImageEnd(driver);
}

template <class T>
using Owned = std::unique_ptr<T, void (*)(void *)>;
// The memory is raw: no constructor runs, so T must be a plain type. A failed allocation gives an
// empty owner, which the caller has to test.
template <class T>
Owned<T> take(size_t count) noexcept {
  return Owned<T>(static_cast<T *>(KiAllocate(count * sizeof(T))), [](void *p) { KiDeallocate(p); });
}

}  // namespace

// Fills 64 weights from 128/256 = 0.5 to 383/256, about 1.496, or all 1 without dither. Only the
// low byte of accumulated enters, so the pattern repeats every 256 frames. For accumulated 0 the
// first e ends in 0x01, giving 129/256; the shift then brings in higher bits, e ends in 0x81, and
// the second weight is 257/256.
void kv_sp_mblur_dither_table(KtNat32 accumulated, KtBoolean dither, KtFloat table[64]) noexcept {
  KtNat32 b = kDitherSeed;
  const KtNat32 k = (accumulated & 0xFFu) ^ kDitherKey;
  for (int i = 0; i < 8; ++i) {
    KtNat32 e = (b & 0xFFu) ^ k;
    b ^= b >> 6;
    for (int j = 0; j < 8; ++j) {
      table[i * 8 + j] = dither ? KtFloat(((e & 0xFFu) + 128u) / 256.0) : 1.0f;
      e ^= e >> 6;
    }
  }
}

KtNat8 *pixel_to_KvNat8(KtNat8 *out, const KtFloat *colour) noexcept {
  for (int c = 0; c < 3; ++c) {
    // The negated test sends NaN to 0 along with negative values, and values from 1 up are caught
    // before the cast could overflow. In between it rounds to nearest: 0.5 gives 127.5 + 0.5 =
    // 128.
    const KtFloat v = colour[c];
    *out++ = !(v > 0) ? 0 : v >= 1 ? 255 : KtNat8(double(v) * 255.0 + 0.5);
  }
  return out;
}

// Checks driver, buffers and sizes first, then blends row by row, with optional display on the
// way. Without dither, accumulated is the number of frames the target already holds; with dither
// it only picks the weight pattern, and the count so far is the target's alpha.
KtStatus kv_sp_mblur_image(KtScreenBuffer source, KtNat32 accumulated, KtBoolean dither, KtBoolean update_rgb,
                           KtBoolean batch, KtNat32 feedback_rate) noexcept {
  KtFloat table[64];
  kv_sp_mblur_dither_table(accumulated, dither, table);
  // The 1 is added in double, so the largest accumulated count does not wrap to 0 before the
  // division.
  const KtFloat n = KtFloat(accumulated), k = KtFloat(1.0 / (double(accumulated) + 1.0));
  KtDriver driver = KiDriverGet();
  if (!driver) return report(KV_SP_MSG_NO_DRIVER);
  KtStatus s = KI_STATUS_OK;
  auto line = reinterpret_cast<Line>(KiDriverGetCallBack(driver, KI_DRIVER_OP_SCAN_RGB_NAT8));
  if (!line) s |= report(KV_SP_MSG_NO_SCAN_LINES);
  KtScreenBuffer target = KiScreenBufferGet();
  planes_of(target, &s);
  planes_of(source, &s);
  const KtNat32 tw = size_of(target, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s);
  const KtNat32 th = size_of(target, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s);
  const KtNat32 sw = size_of(source, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s);
  const KtNat32 sh = size_of(source, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s);
  // Only the overlap is blended: a 640 x 480 target and a 320 x 500 source work on 320 x 480, and
  // target pixels outside it keep their values.
  const KtNat32 cw = std::min(tw, sw), ch = std::min(th, sh);
  Owned<KtNat8> bytes(nullptr, [](void *p) { KiDeallocate(p); });
  if (!cw) s |= report(KV_SP_MSG_NO_COLUMNS);
  else if (!ch) s |= report(KV_SP_MSG_NO_ROWS);
  else if (bytes = take<KtNat8>(size_t(tw) * 3); !bytes) s |= report(KV_SP_MSG_ROW_MEMORY);
  // The checks above pile up in s, so one call reports several problems, and it returns before any
  // target pixel has changed.
  if (s) return s;
  const double step = 100.0 / ch;
  double progress = 0;
  const bool showing = update_rgb && !batch && line;
  const KtNat32 rate = std::max<KtNat32>(feedback_rate, 1);
  kv_sp_progress(0);
  for (KtNat32 y = 0; y < ch && s == KI_STATUS_OK; ++y) {
    // The last argument is 1 for planes written here and 0 for those only read. The choice between
    // row and pixel path is made afresh for each row.
    KtFloat *tr = KvScreenBufferRowFloats(target, KI_SCREEN_BUFFER_RGB, y, 1);
    KtFloat *ar = dither ? KvScreenBufferRowFloats(target, KI_SCREEN_BUFFER_ALPHA, y, 1) : nullptr;
    const KtFloat *cr = KvScreenBufferRowFloats(source, KI_SCREEN_BUFFER_RGB, y, 0);
    if (tr && cr && dither == (ar != nullptr)) {
      // The same sums as the pixel path below, on the rows themselves.
      if (dither) {
        // The table tiles the picture: x = 10, y = 9 uses row 1, column 2, which is table[10].
        const KtFloat *wr = table + (y & 7) * 8;
        for (KtNat32 x = 0; x < cw; ++x, tr += 3, cr += 3) {
          const KtFloat w = wr[x & 7], old = ar[x], sum = old + w;
          // With old 1, w 0.5, target 0.3 and source 0.9, sum is 1.5 and the result 0.2 + 0.3 =
          // 0.5. An alpha of 0 makes the pixel the source colour, so cleared alpha starts a new
          // average.
          for (int i = 0; i < 3; ++i) tr[i] = (old / sum) * tr[i] + (w / sum) * cr[i];
          ar[x] = sum;
        }
      } else {
        // With n = 3, k is 0.25: target 0.4 and source 0.8 give (1.2 + 0.8) * 0.25 = 0.5. With n =
        // 0 the source replaces the target.
        for (size_t i = 0; i < size_t(cw) * 3; ++i) tr[i] = (n * tr[i] + cr[i]) * k;
      }
    } else {
      for (KtNat32 x = 0; x < cw; ++x) {
        KtData t = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0), c = t;
        // Pixel failures are reported but not added to s, so they do not end the pass.
        if (KiScreenBufferGetPixel(target, KI_SCREEN_BUFFER_RGB, x, y, &t) != KI_STATUS_OK ||
            KiScreenBufferGetPixel(source, KI_SCREEN_BUFFER_RGB, x, y, &c) != KI_STATUS_OK)
          report(KV_SP_MSG_PIXEL_READ);
        KtData out = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
        if (dither) {
          const KtFloat w = table[(y & 7) * 8 + (x & 7)];
          KtData a = kv_cell_float(0);
          if (KiScreenBufferGetPixel(target, KI_SCREEN_BUFFER_ALPHA, x, y, &a) != KI_STATUS_OK) {
            report(KV_SP_MSG_PIXEL_READ);
            // Weight 0 lets the source colour through alone.
            a.value.f32 = 0;
          }
          const KtFloat sum = a.value.f32 + w;
          for (int i = 0; i < 3; ++i) out.value.f[i] = (a.value.f32 / sum) * t.value.f[i] + (w / sum) * c.value.f[i];
          const KtData alpha = kv_cell_float(sum);
          if (KiScreenBufferSetPixel(target, KI_SCREEN_BUFFER_ALPHA, x, y, &alpha) != KI_STATUS_OK)
            report(KV_SP_MSG_PIXEL_WRITE);
        } else {
          for (int i = 0; i < 3; ++i) out.value.f[i] = (n * t.value.f[i] + c.value.f[i]) * k;
        }
        if (KiScreenBufferSetPixel(target, KI_SCREEN_BUFFER_RGB, x, y, &out) != KI_STATUS_OK)
          report(KV_SP_MSG_PIXEL_WRITE);
      }
    }
    // Each showing sends the whole target, not just the new rows. With rate 16 and 40 rows that is
    // after rows 0, 16 and 32.
    if (showing && y % rate == 0) s |= show(driver, line, target, tw, th, bytes.get());
    progress += step;
    kv_sp_progress(progress);
    // The loop condition ends the pass on this status; rows blended so far stay in the target.
    if (kv_sp_check_interrupt() == KI_DRIVER_INTERRUPTED) s |= KI_DRIVER_INTERRUPTED;
  }
  // Sends the rows blended since the last periodic showing, also after an interrupt.
  if (showing) s |= show(driver, line, target, tw, th, bytes.get());
  return s;
}

// ---- "average frames" ----

namespace {

// The order must match kUniforms. The assertion below compares counts only, and all four cells
// have one type, so a swap would compile.
enum class Uniform { width, height, bi_planes, bo_planes, count };

constexpr KtVersion kVersion = KI_VERSION_KERO56;
// The default accumulated of 1 treats the target as one frame, so the new frame gets half the
// weight.
constexpr ParamSpec kParams[] = {
    Local(1, "source buffer", Null(KI_TYPE_SCREEN_BUFFER), KI_VERSION_KERO60, 58),
    Local(1, "accumulated", Int(1), kVersion, 59).with_range(Limits(0, 1000000)),
    Local(1, "dither", Bool(false), kVersion, 60),
    Local(1, "update rgb", Bool(false), kVersion, 61),
    Local(1, "feedback rate", Int(16), kVersion, 62).with_range(Limits(1, 1000000)),
    Local(1, "source_buffer", Null(KI_TYPE_SCREEN_BUFFER), kVersion, 63),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kNames[] = {kArg("source_buffer"), kArg("source buffer")};  // oldest first
const HistorySpec kHistories[] = {{kNames}};
const UniformSpec kUniforms[] = {Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32), Internal(KI_TYPE_INT32),
                                 Internal(KI_TYPE_INT32)};
static_assert(ArgCount<Uniform>() == std::size(kUniforms));
constexpr const char *kGlobals[] = {"Bi", "Bo"};

// Does no work because average fills the uniform cells itself.
KtStatus nothing(KtShaderData *) noexcept { return KI_STATUS_OK; }

// Stores the size and planes of the bound buffers, then blends if the planes allow. Numbers are
// clamped before the unsigned cast, where -1 would become a huge count. The blend fetches its
// target with KiScreenBufferGet, the buffer a list run binds to Bi.
KtStatus average(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtStatus s = KI_STATUS_OK;
  KtNat32 masks[2] = {0, 0};
  KtScreenBuffer bi = g ? g->Bi : nullptr, bo = g ? g->Bo : nullptr;
  UniformCell(*d, Uniform::width) = kv_cell_int32(KtInt32(size_of(bi, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s)));
  UniformCell(*d, Uniform::height) = kv_cell_int32(KtInt32(size_of(bi, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s)));
  masks[0] = planes_of(bi, &s);
  masks[1] = planes_of(bo, &s);
  UniformCell(*d, Uniform::bi_planes) = kv_cell_int32(KtInt32(masks[0]));
  UniformCell(*d, Uniform::bo_planes) = kv_cell_int32(KtInt32(masks[1]));
  kv_sp_set_exec_status(kv_sp_get_exec_status() | s);
  const bool dither = ArgBool(*d, kArg("dither"));
  KtStatus run;
  // Dither also needs alpha in Bo, where the running weight is kept. A failed plane query left its
  // mask at 0 and ends in the else branch too.
  if ((masks[0] & masks[1] & KI_SCREEN_BUFFER_RGB) && (!dither || (masks[1] & KI_SCREEN_BUFFER_ALPHA))) {
    // A pointer argument reaches here only as a live screen buffer.
    auto *source = ArgPointer<_KtScreenBuffer>(*d, kArg("source buffer"));
    KtScreenBufferVal probe = 0;
    if (!source || KiScreenBufferCheckContents(source, &probe) != KI_STATUS_OK)
      run = report(KV_SP_MSG_BUFFER_QUERY);
    else
      run = kv_sp_mblur_image(source, KtNat32(std::max(ArgInt(*d, kArg("accumulated")), 0)), dither,
                              ArgBool(*d, kArg("update rgb")), kv_sp_is_batch_mode(),
                              KtNat32(std::max(ArgInt(*d, kArg("feedback rate")), 1)));
  } else {
    run = report(KV_SP_MSG_NO_COLOUR_PLANE);
  }
  s |= run;
  // Or-ed onto the stored status so that an earlier failure or interrupt is not overwritten.
  kv_sp_set_exec_status(kv_sp_get_exec_status() | s);
  return s;
}

const ShaderSpec kSpec{
    .user_name = "average frames",
    .class_id = KI_SHADER_CLASS_POSTPROCESS,
    .version = kVersion,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {0, 0, 4, 19, 0, 0, 0, 0, 0, 0},
    .mode = 0x13,
    .entries = {.shade = average, .uniforms = nothing},
};

}  // namespace

KV_SHADER_ENTRIES(average_frames, kSpec)
KtStatus kvs_average_frames_postprocess() noexcept { return RegisterShader(KV_SHADER(average_frames)); }
