/*
** The painterly post-processes: "line integral convolution" (the picture
** smeared along a vector field), "lowpass filter" (a round jinc kernel
** for the post-process module's filter mode), "painting" (random round
** dabs of the picture's colours), "random grid" (a mosaic of jittered
** cells with drawn borders) and "random stipple" (dots where the picture
** is dark over a highlight or background).
**
** Pointer arguments are transient: the caller keeps what they point at
** alive while the shader holds them. A "vector field" is a sized
** KtNPRVectorField read only when its size is the sub-image's, and a
** background is used only while KiNPRBackgroundCreate's record lives.
** "painting" and "random stipple" draw from a generator of their own
** seeded as the shared one, so others drawing meanwhile change nothing.
** Each entry runs on the thread running the post-process list.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "ki/postprocess.h"
#include "ki/random.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "render/npr/np_private.h"
#include "render/npr/painterly/painterly.h"
#include "render/postprocess/shaders/postprocess_shader.h"
#include "system/kit/cells.h"

namespace {

// Five post-process shaders, each a parameter table, a shade function and a spec that ties them
// together, registered one by one at the end. Four of them take a whole picture in one shade call:
// `begin` collects the two buffers and the pixel bounds, the function loops over the pixels itself
// and stores its result in the output buffer. The lowpass filter instead returns one kernel value
// per call, from a table that its uniforms step must have built beforehand. The shade functions
// return KI_STATUS_OK even after an error; errors travel through reports and through the global or
// execution status.
constexpr KtVersion kVersion = KI_VERSION_KERO56;
constexpr const char *kBuffers[] = {"Bi", "Bo"};

// Bounds are inclusive, hence the + 1 in W and H: columns 10 to 19 make a width of 10. `in` and
// `out` are the plane bits of the two buffers, tested later for an alpha plane.
struct Run {
  KtScreenBuffer bi = nullptr, bo = nullptr;
  KtNat32 x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  KtScreenBufferVal in = 0, out = 0;
  KtNat32 W() const { return x1 - x0 + 1; }
  KtNat32 H() const { return y1 - y0 + 1; }
};

// The buffers and the sub-image of sub_of; false when either buffer or the sub-image is missing.
bool begin(void *globals, Run &r, bool sub_of_output) noexcept {
  const auto *g = static_cast<const KtShaderGlobals *>(globals);
  if (!g || !g->Bi || !g->Bo) return false;
  r.bi = g->Bi, r.bo = g->Bo;
  KtNat32 sub[4] = {0, 0, 0, 0};
  // Inverted bounds are refused here because W() and H() are unsigned and would wrap to huge
  // sizes, which the callers then allocate.
  if (KiScreenBufferGetSubImage(sub_of_output ? r.bo : r.bi, sub) != KI_STATUS_OK || sub[1] < sub[0] || sub[3] < sub[2])
    return false;
  r.x0 = sub[0], r.x1 = sub[1], r.y0 = sub[2], r.y1 = sub[3];
  KiScreenBufferCheckContents(r.bi, &r.in);
  KiScreenBufferCheckContents(r.bo, &r.out);
  return true;
}

// x and y are positions in the buffer, so callers add x0 and y0 first. The cell starts black,
// which is the result if the read stores nothing.
void colour_at(KtScreenBuffer b, KtNat32 x, KtNat32 y, KtFloat c[3]) noexcept {
  KtData cell = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
  KiScreenBufferGetPixel(b, KI_SCREEN_BUFFER_RGB, x, y, &cell);
  std::memcpy(c, cell.value.f, 3 * sizeof(KtFloat));
}
// As colour_at for a plane of one float; a read that stores nothing gives 0.
KtFloat plane_at(KtScreenBuffer b, KtScreenBufferVal plane, KtNat32 x, KtNat32 y) noexcept {
  KtData cell = kv_cell_float(0);
  KiScreenBufferGetPixel(b, plane, x, y, &cell);
  return cell.value.f32;
}
void put_colour(KtScreenBuffer b, KtNat32 x, KtNat32 y, const KtFloat c[3]) noexcept {
  const KtData cell = kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]);
  KiScreenBufferSetPixel(b, KI_SCREEN_BUFFER_RGB, x, y, &cell);
}

// The caller tests the result for null and releases it with KiDeallocate.
KtFloat *floats(size_t n) noexcept { return static_cast<KtFloat *>(KiAllocate(n * sizeof(KtFloat))); }

// Rows y0 .. y0 + h - 1 of b's colour plane as one w x h array of RGB
// floats, where the plane stores them so (whole rows of w pixels, one
// after another); null otherwise.
const KtFloat *in_place(KtScreenBuffer b, KtNat32 y0, KtNat32 w, KtNat32 h) noexcept {
  // A buffer wider than w would have other pixels between one row's end and the next row's start,
  // so its rows could not be indexed as y * w.
  KtData width = kv_cell(KI_TYPE_NAT32);
  if (KiScreenBufferGetControl(b, KI_CONTROL_SCREEN_BUFFER_WIDTH, &width) != KI_STATUS_OK || width.value.n32 != w)
    return nullptr;
  // The first and last rows must lie exactly (h - 1) * w * 3 floats apart: for w = 4 and h = 3
  // that is 24. Rows stored with padding or in reverse order fail this and send the caller to its
  // copying path.
  const KtFloat *first = KvScreenBufferRowFloats(b, KI_SCREEN_BUFFER_RGB, y0, 0);
  const KtFloat *last = KvScreenBufferRowFloats(b, KI_SCREEN_BUFFER_RGB, y0 + h - 1, 0);
  return first && last == first + size_t(h - 1) * w * 3 ? first : nullptr;
}

// A background argument, when it is one that lives.
const KtNPRBackground *background_of(const KtData &cell) noexcept {
  // A null argument means no background and is silent. An unknown pointer is reported and then
  // treated as none, so the effect still runs with its plain colour.
  const auto *b = static_cast<const KtNPRBackground *>(cell.value.ptr);
  if (!b) return nullptr;
  if (kv_np_background_known(b)) return b;
  kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_UNKNOWN_BACKGROUND, 0, 0);
  kv_np_status_or(kv_np_global_status(), KI_STATUS_BAD_ARGUMENT);
  return nullptr;
}

// Owns the generator and releases it on every way out of the shade function, early returns
// included. Creation can fail, so users test g before drawing.
struct Generator {
  KtRandomGenerator g = KiRandomGeneratorCreate();
  ~Generator() { KiRandomGeneratorDestroy(g); }
};

// floor(n x r) for a draw r in [0, 1): negative products count as 0, and a
// product rounded up to n as the last place.
KtNat32 place(KtNat32 n, KtFloat r) noexcept {
  // For n = 640 and r = 0.37 the product 236.8 gives 236. n must be at least 1, or n - 1 wraps;
  // the callers pass W or H, which `begin` keeps at 1 or more.
  const KtFloat v = std::floor(KtFloat(n) * r);
  return v > 0 ? std::min(KtNat32(v), n - 1) : 0;
}

// ---- "line integral convolution" ----

constexpr ParamSpec kLicParams[] = {
    Local(1, "vector field", NoValue(), kVersion, 58, KI_TYPE_GENERIC_PTR),
    Local(1, "object array", NoValue(), kVersion, 59, KI_TYPE_GENERIC_PTR),
    Local(1, "integral length", Float(0.0), kVersion, 60),
    Local(1, "iterations", Int(100), kVersion, 61),
};
// Finds an argument's position by its name, so the strings used in the shade function must be
// spelled as in the table above.
constexpr ParamIndices kLicArg{kLicParams};

// Gathers the picture as one RGB array indexed from the sub-image's corner, as the field is, then
// has kv_np_lic_row smear it row by row into the output. Without a field it leaves the output
// untouched.
KtStatus lic_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  const auto *field = d ? ArgPointer<const KtNPRVectorField>(*d, kLicArg("vector field")) : nullptr;
  Run r;
  if (!field || !begin(globals, r, false)) return KI_STATUS_OK;
  const KtNat32 W = r.W(), H = r.H();
  KtStatus *word = kv_np_global_status();
  // The field is read over the sub-image: it must be that size.
  if (!field->data || field->width == 0 || field->height == 0 || field->width != W ||
      KtNat32(field->height) != H) {
    // The walks index the field with the picture's width, so another size would read wrong vectors
    // or run past the end. The effect stops before it has written anything.
    kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_FIELD_SIZE, field->width, field->height);
    kv_np_status_or(word, KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_OK;
  }
  const bool alpha = r.in & KI_SCREEN_BUFFER_ALPHA;
  // Widened before the multiplication: 70000 x 70000 pixels exceed 32 bits.
  const size_t n = size_t(W) * H;
  // A separate output leaves "Bi" as it is while the rows go out: a colour
  // plane of floats over whole rows is the image already, read in place.
  const KtFloat *plane = r.bi != r.bo && !alpha ? in_place(r.bi, r.y0, W, H) : nullptr;
  // When both buffers are the same, the copy is essential: a walk crosses neighbouring rows and
  // must see their original colours, not smeared ones. `row` has four floats per pixel because it
  // first receives RGBA scans and later serves as the RGB result row.
  KtFloat *image = plane ? nullptr : floats(n * 3), *row = floats(size_t(W) * 4), *alphas = alpha ? floats(n) : nullptr;
  if ((!plane && !image) || !row || (alpha && !alphas)) {
    KiDeallocate(image), KiDeallocate(row), KiDeallocate(alphas);
    kv_np_report(KI_STATUS_NO_MEMORY, KV_NP_MSG_NO_MEMORY, W, H);
    kv_np_status_or(word, KI_STATUS_NO_MEMORY);
    return KI_STATUS_OK;
  }
  // Scan calls count rows from the sub-image's first one, so they take y alone, while pixel and
  // row-pointer calls take r.y0 + y. A row that cannot be read becomes black.
  for (KtNat32 y = 0; !plane && y < H; ++y) {
    KtFloat *to = image + size_t(y) * W * 3;
    if (!alpha) {
      if (KiScreenBufferGetScanRGBFloat(r.bi, y, to) != KI_STATUS_OK) std::fill_n(to, size_t(W) * 3, 0.0f);
      continue;
    }
    // A failed read also zeroes the alphas, and a pixel with alpha 0 is not walked but keeps its
    // colour, here black.
    if (KiScreenBufferGetScanRGBAFloat(r.bi, y, row) != KI_STATUS_OK) std::fill_n(row, size_t(W) * 4, 0.0f);
    for (KtNat32 x = 0; x < W; ++x) std::memcpy(to + 3 * x, row + 4 * x, 3 * sizeof(KtFloat)), alphas[size_t(y) * W + x] = row[4 * x + 3];
  }
  // Rows go out whole when the output's sub-image is the input's.
  KtNat32 out_sub[4] = {0, 0, 0, 0};
  const bool rows = KiScreenBufferGetSubImage(r.bo, out_sub) == KI_STATUS_OK && out_sub[0] == r.x0 &&
                    out_sub[1] == r.x1 && out_sub[2] == r.y0 && out_sub[3] == r.y1;
  // A length of 0 still allows one iteration, which stays in the pixel's own cell and so returns
  // its own colour. A negative length makes kv_np_lic_row copy the row.
  const double length = ArgFloat(*d, kLicArg("integral length"));
  // Clamped before the conversion, since -1 would turn into about four billion iterations. With 0
  // the pixels keep their colours.
  const KtNat32 steps = KtNat32(std::max(ArgInt(*d, kLicArg("iterations")), 0));
  for (KtNat32 y = 0; y < H; ++y) {
    // Leaves the loop rather than the function, so the arrays are still released; rows already
    // written stay in the output.
    if (kv_sp_check_interrupt()) break;
    kv_sp_progress(100.0 * y / H);
    // A row of the output's float plane is written where it lies (the
    // walks read the image, never the output).
    KtFloat *target = rows ? KvScreenBufferRowFloats(r.bo, KI_SCREEN_BUFFER_RGB, r.y0 + y, 1) : nullptr;
    // The pointer is to the buffer row's first pixel, while the result starts at column x0: x0 =
    // 10 skips 30 floats.
    if (target) target += size_t(r.x0) * 3;
    kv_np_lic_row(field->data, plane ? plane : image, KtInt32(W), KtInt32(H), KtInt32(y), length, steps,
                  alpha ? alphas + size_t(y) * W : nullptr, target ? target : row);
    // With differing sub-images a scan row would land at the wrong place, so pixels are stored
    // singly at the input's coordinates.
    for (KtNat32 x = 0; !rows && x < W; ++x) put_colour(r.bo, r.x0 + x, r.y0 + y, row + 3 * x);
    if (rows && !target) KiScreenBufferSetScanRGBFloat(r.bo, y, row);
  }
  // `image` is null when the plane was read in place, so the buffer's own memory is not released
  // here.
  KiDeallocate(image), KiDeallocate(row), KiDeallocate(alphas);
  return KI_STATUS_OK;
}

const ShaderSpec kLic = PostprocessShader({.name = "line integral convolution", .version = kVersion,
                                           .params = kLicParams, .globals = kBuffers, .flag_word_3 = 35,
                                           .mode = 35, .shade = lic_shade});

// ---- "lowpass filter" ----

enum class LowUniform { kernel, count };
constexpr ParamSpec kLowParams[] = {
    Local(1, "cutoff frequency", Float(0.5), kVersion, 58),
    Local(1, "filter size", Int(5), kVersion, 59),
};
constexpr ParamIndices kLowArg{kLowParams};
// One hidden slot that carries the kernel's pointer from low_uniforms to the later low_shade
// calls.
const UniformSpec kLowUniforms[] = {Internal(KI_TYPE_GENERIC_PTR)};
// Stops the build when the enum and the slot table no longer have the same length.
static_assert(ArgCount<LowUniform>() == std::size(kLowUniforms));

// The kernel with its side, so a window the globals claim is never read past it.
struct Kernel {
  KtNat32 n;
  // Really n * n weights, row by row, in memory allocated past the declared single element; side 5
  // has 25. Copying a Kernel by value would lose all but the first.
  KtFloat w[1];
};

// Clearing the slot after the release lets this run again, from low_uniforms or at unload, without
// releasing the same kernel twice. d must not be null.
void drop_kernel(KtShaderData *d) noexcept {
  KiDeallocate(UniformPointer<Kernel>(*d, LowUniform::kernel));
  UniformCell(*d, LowUniform::kernel) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
}

// Builds the table of weights for the current parameters, scaled to sum to 1, and publishes its
// size in the globals.
KtStatus low_uniforms(KtShaderData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  // Comes before the checks so that a rejected size leaves no kernel at all, rather than one built
  // from older parameters; low_shade then writes nothing.
  drop_kernel(d);
  const KtInt32 N = ArgInt(*d, kLowArg("filter size"));
  const double f = ArgFloat(*d, kLowArg("cutoff frequency"));
  if (N < 1 || N > kv_np_lowpass_max) {
    kv_sp_set_exec_status(kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_LOWPASS_SIZE, N, kv_np_lowpass_max));
    return KI_STATUS_OK;
  }
  auto *k = static_cast<Kernel *>(KiAllocate(offsetof(Kernel, w) + size_t(N) * N * sizeof(KtFloat)));
  if (!k) {
    kv_sp_set_exec_status(kv_np_report(KI_STATUS_NO_MEMORY, KV_NP_MSG_NO_MEMORY, N, N));
    return KI_STATUS_OK;
  }
  k->n = KtNat32(N);
  const KtInt32 h = N / 2;
  // `shift` centres the taps for even sides. N = 5 gives offsets 2, 1, 0, -1, -2 and rmax 2; N = 4
  // gives 1.5, 0.5, -0.5, -1.5 and rmax 1.5.
  const double shift = N % 2 == 0 ? 0.5 : 0.0, rmax = (N - 1) * 0.5, pi = 3.14159265358979323846;
  double sum = 0;
  for (KtInt32 i = 0; i < N; ++i)
    for (KtInt32 j = 0; j < N; ++j) {
      const double oy = h - i - shift, ox = h - j - shift, r = std::sqrt(ox * ox + oy * oy);
      // The centre tap, which just odd sides have, needs its own expression because f / r has no
      // value at r = 0. Taps beyond rmax are 0, which makes the kernel round: for N = 5 the tap at
      // (2, 0) counts, while the corner at (2, 2), with r about 2.83, does not.
      const KtFloat w = r == 0 ? KtFloat(pi * f * f / 4) : r <= rmax ? KtFloat(f / r * kv_np_j1(2 * pi * f * r)) : 0.0f;
      k->w[size_t(i) * N + j] = w;
      sum += w;
    }
  // Stored before the sum is judged, so the slot owns the kernel on the error path too and
  // drop_kernel can release it later.
  UniformCell(*d, LowUniform::kernel) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, k);
  KtStatus s = KI_STATUS_OK;
  if (sum == 0 || !std::isfinite(sum)) {  // a cutoff of 0: no weight to share out
    s = kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_LOWPASS_ZERO_SUM, f, N);
  } else {
    // With a sum of 1 a flat area keeps its brightness. For N = 1 the single weight becomes
    // exactly 1, whatever valid cutoff was given.
    const KtFloat total = KtFloat(sum);
    for (size_t i = 0; i < size_t(N) * N; ++i) k->w[i] /= total;
  }
  // low_shade finds the kernel's centre from these two, so they have to agree with n.
  if (KtShaderGlobals *g = KiShaderGetGlobals()) g->Fwidth = g->Fheight = KtNat32(N);
  kv_sp_set_exec_status(s);
  return KI_STATUS_OK;
}

// Returns the weight at the offset (xf, yf) from the window's centre, as a grey colour. Without a
// kernel Co stays as it was.
KtStatus low_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const Kernel *k = d ? UniformPointer<const Kernel>(*d, LowUniform::kernel) : nullptr;
  if (!g || !k) return KI_STATUS_OK;
  // With Fwidth = 5 an xf of -2 gives column 0 and 2 gives column 4. Signed 64-bit arithmetic lets
  // an offset left of the window come out negative instead of wrapping.
  const int64_t row = int64_t(g->Fheight / 2) + KtInt32(g->yf), col = int64_t(g->Fwidth / 2) + KtInt32(g->xf);
  // Checked against the kernel's own side, not the globals' width and height, which can differ
  // from it.
  const bool inside = row >= 0 && col >= 0 && row < int64_t(k->n) && col < int64_t(k->n);
  g->Co[0] = g->Co[1] = g->Co[2] = inside ? k->w[size_t(row) * k->n + size_t(col)] : 0.0f;
  return KI_STATUS_OK;
}

// Clears the slot without releasing anything: low_uniforms begins by handing the slot's pointer to
// KiDeallocate, so it must hold null before the first run.
KtStatus low_load(KtShaderData *d) noexcept {
  if (d) UniformCell(*d, LowUniform::kernel) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  return KI_STATUS_OK;
}
// Releases the kernel that the last low_uniforms run left in the slot.
KtStatus low_unload(KtShaderData *d) noexcept {
  if (d) drop_kernel(d);
  return KI_STATUS_OK;
}

constexpr const char *kLowGlobals[] = {"Co", "xf", "yf", "Fwidth", "Fheight"};
const ShaderSpec kLow = PostprocessShader({.name = "lowpass filter", .version = kVersion, .params = kLowParams,
                                           .uniforms = kLowUniforms, .globals = kLowGlobals, .flag_word_3 = 33,
                                           .mode = 33, .shade = low_shade, .uniforms_entry = low_uniforms,
                                           .load = low_load, .unload = low_unload});

// ---- "painting" ----

constexpr ParamSpec kPaintParams[] = {
    Local(1, "mark size", Float(4.0), kVersion, 58),
    Local(1, "mark variation", Float(0.0), kVersion, 59),
    Local(1, "mark count", Int(1000), kVersion, 60),
    Local(1, "mark seed", Int(0), kVersion, 61),
    Local(1, "mark transparency", Float(0.0), kVersion, 62),
    Local(1, "background", Colour(1, 1, 1), kVersion, 63),
    Local(1, "use z", Bool(true), kVersion, 64),
};
constexpr ParamIndices kPaintArg{kPaintParams};

// What the two plot functions need for one mark: the arrays, which paint_shade owns, and the
// mark's colour and depth. The size is signed so that columns and rows left of or above the canvas
// compare correctly.
struct Canvas {
  KtFloat *colour, *depth;
  long long w, h;
  const KtFloat *c;
  KtFloat z;
  bool use_z;
};

}  // namespace

// Clips here, so marks may hang over any edge. The smaller depth wins: over a stored 5 a mark at 7
// is skipped, one at 3 is painted. Equal depths paint, so of marks at the same depth the later one
// covers, and repeated plots within a mark do no harm.
void plot_pixel(Canvas &k, long long column, long long row) noexcept {
  if (column < 0 || row < 0 || column >= k.w || row >= k.h) return;
  const size_t p = size_t(row) * size_t(k.w) + size_t(column);
  if (k.use_z) {
    if (k.depth[p] < k.z) return;
    k.depth[p] = k.z;
  }
  std::memcpy(k.colour + 3 * p, k.c, 3 * sizeof(KtFloat));
}

// Fills the disc's rows by symmetry: rows n above and below the centre reach i to each side, rows
// i above and below reach n. When i equals n both pairs are the same, so the second is left out.
void plot_points(Canvas &k, long long i, long long n, long long column, long long row) noexcept {
  for (long long x = column - i; x <= column + i; ++x) plot_pixel(k, x, row - n), plot_pixel(k, x, row + n);
  if (i == n) return;
  for (long long x = column - n; x <= column + n; ++x) plot_pixel(k, x, row - i), plot_pixel(k, x, row + i);
}

namespace {

// Paints into a canvas in memory and stores it once at the end, so marks take their colours from
// the untouched picture even when input and output are one buffer.
KtStatus paint_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  Run r;
  if (!d || !begin(globals, r, true)) return KI_STATUS_OK;
  KtFloat ground[3];
  std::memcpy(ground, ArgTriple(*d, kPaintArg("background")), sizeof ground);
  KiShadeApplyGlobalGamma(ground);
  const KtNat32 W = r.W(), H = r.H();
  const size_t n = size_t(W) * H;
  KtFloat *canvas = floats(n * 3), *depth = floats(n);
  Generator random;
  if (!canvas || !depth || !random.g) {
    KiDeallocate(canvas), KiDeallocate(depth);
    kv_np_report(KI_STATUS_NO_MEMORY, KV_NP_MSG_NO_MEMORY, W, H);
    kv_np_status_or(kv_np_global_status(), KI_STATUS_NO_MEMORY);
    return KI_STATUS_OK;
  }
  for (size_t i = 0; i < n; ++i) std::memcpy(canvas + 3 * i, ground, sizeof ground);
  // Farther than ordinary scene depths, so the first mark on a pixel passes the depth test.
  std::fill_n(depth, n, 1e20f);
  const KtFloat size = ArgFloat(*d, kPaintArg("mark size"));
  // Radii run from rmin up to size: size 4 with variation 0.25 gives 3 to 4. A variation above 1
  // makes rmin negative, and radii that are not positive become single pixels.
  const KtFloat rmin = KtFloat(double(size) * (1.0 - double(ArgFloat(*d, kPaintArg("mark variation")))));
  const KtFloat rrange = size - rmin, t = ArgFloat(*d, kPaintArg("mark transparency"));
  const bool use_z = ArgBool(*d, kPaintArg("use z"));
  // A mark's radius is held to the canvas: a larger disc paints it all anyway.
  const long long rcap = std::max<long long>(W, H);
  // Seeding once before the loop makes a seed give the same marks on each run.
  KiRandomGeneratorInitialise(ArgInt(*d, kPaintArg("mark seed")), random.g);
  for (KtInt32 m = 0; m < ArgInt(*d, kPaintArg("mark count")); ++m) {
    // Ends the painting but not the function: the marks made so far still reach the output.
    if (kv_sp_check_interrupt()) break;
    // A mark takes three draws in a fixed order: x, y, then the radius. No option adds or skips
    // one, so changing the transparency or depth use leaves positions and radii alone.
    const KtNat32 x = place(W, KiRandomGeneratorFloat(random.g)), y = place(H, KiRandomGeneratorFloat(random.g));
    KtFloat c[3];
    colour_at(r.bi, r.x0 + x, r.y0 + y, c);
    // Blends once, with the canvas under the mark's centre, so the whole mark has one flat colour.
    // With t = 0.25, white canvas and a picture value of 0.2 the result is 0.25 + 0.15 = 0.4.
    if (t > 0)
      for (int j = 0; j < 3; ++j) c[j] = t * canvas[3 * (size_t(y) * W + x) + j] + (1 - t) * c[j];
    const KtFloat z = use_z ? plane_at(r.bi, KI_SCREEN_BUFFER_DEPTH, r.x0 + x, r.y0 + y) : 0.0f;
    const KtFloat radius = KiRandomGeneratorFloat(random.g) * rrange + rmin;
    // Limited while still a float, so a huge radius cannot overflow the conversion. The fraction
    // is dropped: 4.7 paints as 4.
    long long nr = radius > 0 ? (long long)std::min<KtFloat>(radius, KtFloat(rcap)) : 0;
    Canvas k{canvas, depth, W, H, c, z, use_z};
    plot_points(k, 0, nr, x, y);
    // Midpoint circle: e tells whether the next point lies inside the circle (keep nr) or outside
    // (shrink it). For nr = 3, e goes -1.75, 1.25, 2.25 and the calls are (0, 3), (1, 3), (2, 2):
    // half-widths 3, 3, 2, 1 for rows 0 to 3 from the centre.
    double e = 1.25 - double(nr);
    for (long long i = 0; nr > i;) {
      if (e < 0) e += 2.0 * double(i) + 3;
      else e += 2.0 * double(i - nr) + 5, --nr;
      ++i;
      plot_points(k, i, nr, x, y);
    }
  }
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) put_colour(r.bo, r.x0 + x, r.y0 + y, canvas + 3 * (size_t(y) * W + x));
  KiDeallocate(canvas), KiDeallocate(depth);
  return KI_STATUS_OK;
}

const ShaderSpec kPaint = PostprocessShader({.name = "painting", .version = kVersion, .params = kPaintParams,
                                             .globals = kBuffers, .flag_word_3 = 35, .mode = 35,
                                             .shade = paint_shade});

// ---- "random grid" ----

constexpr ParamSpec kGridParams[] = {
    Local(1, "size", Float(10.0), kVersion, 58),
    Local(1, "random amplitude", Float(0.4), kVersion, 59),
    Local(1, "random scale", Float(0.1), kVersion, 60),
    Local(1, "edge width", Float(4.0), kVersion, 61),
    Local(1, "smooth width", Float(1.0), kVersion, 62),
    Local(1, "edge colour", Colour(0, 0, 0), kVersion, 63),
    Local(1, "edge transparency", Float(0.0), kVersion, 64),
    Local(1, "use alpha", Bool(false), kVersion, 65),
    Local(1, "npr background", NoValue(), kVersion, 66, KI_TYPE_GENERIC_PTR),
    Local(1, "background", Colour(1, 1, 1), kVersion, 67),
    Local(1, "output alpha", Bool(false), kVersion, 68),
};
constexpr ParamIndices kGridArg{kGridParams};

// The cell under the current pixel and its eight neighbours, indexed [row][column] with the cell
// itself at [1][1]. Valid until the pixel moves into another cell.
struct GridCells {
  KtFloat points[3][3][2];
  KtFloat colours[3][3][3];
  KtFloat alphas[3][3];
};

}  // namespace

// Each point sits on a circle of radius `amplitude` around its cell's integer position; a noise
// value of 0.25 puts it straight along +y. Only the cell's own coordinates enter, so adjacent
// cells compute the same shared points and borders meet without seams.
void calc_cell_points(KtInt32 X, KtInt32 Y, KtFloat points[3][3][2], KtFloat scale, KtFloat amplitude) noexcept {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const KtInt32 cx = X + i - 1, cy = Y + j - 1;
      const KtFloat phi = KtFloat(2 * 3.14159265358979323846 * KiNoise2(KtFloat(cx) * scale, KtFloat(cy) * scale));
      points[j][i][0] = KtFloat(cx) + amplitude * std::cos(phi);
      points[j][i][1] = KtFloat(cy) + amplitude * std::sin(phi);
    }
}

namespace {

// Takes one colour per cell, at the cell's unjittered centre, by undoing grid_shade's mapping:
// cell 3 of size 10 in a buffer 640 wide is read at column 350.
void calc_cell_colours(const Run &r, KtInt32 X, KtInt32 Y, KtFloat s, KtNat32 Wb, KtNat32 Hb, bool use_alpha,
                  GridCells &g) noexcept {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const double px = std::trunc(double(KtFloat(X + i - 1) * s + KtFloat(Wb) / 2));
      const double py = std::trunc(double(KtFloat(Y + j - 1) * s + KtFloat(Hb) / 2));
      // Cells reaching past the sub-image take its nearest edge pixel. Clamping happens in double,
      // before the conversion, because a negative value has no valid unsigned result.
      const KtNat32 x = KtNat32(std::clamp(px, double(r.x0), double(r.x1)));
      const KtNat32 y = KtNat32(std::clamp(py, double(r.y0), double(r.y1)));
      colour_at(r.bi, x, y, g.colours[j][i]);
      g.alphas[j][i] = use_alpha ? plane_at(r.bi, KI_SCREEN_BUFFER_ALPHA, x, y) : 1.0f;
    }
}

// Colours each pixel after the nearest of the nine jittered points and draws a border where the
// second nearest is almost as close.
KtStatus grid_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  Run r;
  if (!d || !begin(globals, r, true)) return KI_STATUS_OK;
  KtFloat E0[3], K[3];
  std::memcpy(E0, ArgTriple(*d, kGridArg("edge colour")), sizeof E0);
  std::memcpy(K, ArgTriple(*d, kGridArg("background")), sizeof K);
  KiShadeApplyGlobalGamma(E0);
  KiShadeApplyGlobalGamma(K);
  // Needs both the option and an alpha plane; otherwise the cells' alphas are 1 and count as
  // opaque.
  const bool use_alpha = ArgBool(*d, kGridArg("use alpha")) && (r.in & KI_SCREEN_BUFFER_ALPHA);
  const bool put_alpha = ArgBool(*d, kGridArg("output alpha")) && (r.out & KI_SCREEN_BUFFER_ALPHA);
  KtData cell{};
  // Sizes of the whole buffer, not the sub-image: the grid hangs from the buffer's centre, so a
  // part rendered alone lines up with the full picture.
  const KtNat32 Wb = KiScreenBufferGetControl(r.bo, KI_CONTROL_SCREEN_BUFFER_WIDTH, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
  const KtNat32 Hb = KiScreenBufferGetControl(r.bo, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
  const KtFloat s = ArgFloat(*d, kGridArg("size"));
  // Written as a negation so that NaN is refused too, ahead of the divisions by s.
  if (!(s > 0) || !std::isfinite(s)) {  // cells of no size
    kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_GRID_SIZE, s, 0);
    kv_np_status_or(kv_np_global_status(), KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_OK;
  }
  const KtNPRBackground *bg = background_of(ArgCell(*d, kGridArg("npr background")));
  // The border's inner and outer limits in cell units. The defaults, size 10, edge 4 and smooth 1,
  // give e0 = 0.3 and e1 = 0.5.
  const KtFloat u = 1 / s, e0 = ArgFloat(*d, kGridArg("edge width")) / s - ArgFloat(*d, kGridArg("smooth width")) / s;
  const KtFloat e1 = ArgFloat(*d, kGridArg("edge width")) / s + ArgFloat(*d, kGridArg("smooth width")) / s;
  const KtFloat t = ArgFloat(*d, kGridArg("edge transparency")), sc = ArgFloat(*d, kGridArg("random scale"));
  const KtFloat A = ArgFloat(*d, kGridArg("random amplitude"));
  KtFloat E[3];
  GridCells g;
  // Pixel row to grid coordinate, with 0 at the buffer's centre: for a height of 480 and size 10,
  // row 0 is -24. Each further row adds 1 / s.
  KtFloat gy = KtFloat(r.y0) * u - (0.5f * KtFloat(Hb) / s);
  const KtNat32 rows = r.y1 - r.y0;
  for (KtNat32 y = r.y0; y <= r.y1; ++y, gy += u) {
    if (kv_sp_check_interrupt()) break;
    kv_sp_progress(rows ? 100.0 * (y - r.y0) / rows : 0.0);  // one row: no division by 0
    KtFloat gx = KtFloat(r.x0) * u - (0.5f * KtFloat(Wb) / s);
    // Cells are centred on whole numbers, so this rounds to the nearest: -0.3 belongs to cell 0,
    // -0.7 to cell -1. floor is needed because a plain conversion would round negatives toward 0.
    const KtInt32 cy = KtInt32(std::floor(gy + 0.5f));
    KtInt32 cx = KtInt32(std::floor(gx + 0.5f));
    calc_cell_points(cx, cy, g.points, sc, A);
    calc_cell_colours(r, cx, cy, s, Wb, Hb, use_alpha, g);
    for (KtNat32 x = r.x0; x <= r.x1; ++x, gx += u) {
      // Neighbourhoods are recomputed just when the pixel enters another cell, about every tenth
      // pixel for size 10.
      if (KtInt32(std::floor(gx + 0.5f)) != cx) {
        cx = KtInt32(std::floor(gx + 0.5f));
        calc_cell_points(cx, cy, g.points, sc, A);
        calc_cell_colours(r, cx, cy, s, Wb, Hb, use_alpha, g);
      }
      KtFloat B[3];
      if (bg) KiNPRBackgroundSample(bg, KtInt32(x), KtInt32(y), B);  // its default colour outside
      else std::memcpy(B, K, sizeof B);
      KtFloat d1 = 1e30f, d2 = 1e30f;
      int n1 = 0, n2 = 0;
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          const KtFloat dx = gx - g.points[j][i][0], dy = gy - g.points[j][i][1], q = dx * dx + dy * dy;
          // The old nearest point becomes the second before it is overwritten. d1 and d2 are
          // squared distances.
          if (q < d1) d2 = d1, n2 = n1, d1 = q, n1 = 3 * j + i;
          else if (q < d2) d2 = q, n2 = 3 * j + i;
        }
      const KtFloat *p1 = g.points[n1 / 3][n1 % 3], *p2 = g.points[n2 / 3][n2 % 3];
      // e works out as (d2 - d1) / L, twice the distance to the line midway between the two points
      // and 0 on it. With points at 0 and 1 and a pixel at 0.3 it is 0.49 - 0.09 = 0.4. w then
      // rises from 0 in the border to 1 inside the cell.
      const KtFloat L = std::hypot(p1[0] - p2[0], p1[1] - p2[1]);
      // Coincident points leave no border between them: inside the cell.
      const KtFloat e = L > 1e-12f ? L - (d1 - d2 + L * L) / L : e1;
      const KtFloat w = KiSmoothStep(e0, e1, e);
      // Mixed per pixel, as a background picture may change from one pixel to the next.
      for (int k = 0; k < 3; ++k) E[k] = (1 - t) * E0[k] + t * B[k];
      const KtFloat a1 = g.alphas[n1 / 3][n1 % 3], a2 = g.alphas[n2 / 3][n2 % 3];
      const KtFloat *C = g.colours[n1 / 3][n1 % 3];
      KtFloat out[3], alpha;
      // Three cases: both cells transparent shows just the background; a transparent cell beside a
      // visible one still draws its side of the border; a visible cell shows its colour. The alpha
      // follows, being 1 - t in the middle of a visible cell's border and 1 in its interior.
      if (a1 < 0.001f) {
        if (a2 < 0.001f) {
          std::memcpy(out, B, sizeof out);
          alpha = 0;
        } else {
          for (int k = 0; k < 3; ++k) out[k] = B[k] * w + E[k] * (1 - w);
          alpha = (1 - w) * (1 - t);
        }
      } else {
        for (int k = 0; k < 3; ++k) out[k] = C[k] * w + E[k] * (1 - w);
        alpha = 1 - (1 - w) * t;
      }
      put_colour(r.bo, x, y, out);
      if (put_alpha) {
        const KtData a = kv_cell_float(alpha);
        KiScreenBufferSetPixel(r.bo, KI_SCREEN_BUFFER_ALPHA, x, y, &a);
      }
    }
  }
  return KI_STATUS_OK;
}

// Starts without a background, so background_of sees null until an argument is set.
KtStatus grid_load(KtShaderData *d) noexcept {
  if (d) ArgCell(*d, kGridArg("npr background")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

const ShaderSpec kGrid = PostprocessShader({.name = "random grid", .version = kVersion, .params = kGridParams,
                                            .globals = kBuffers, .flag_word_3 = 35, .mode = 35,
                                            .shade = grid_shade, .load = grid_load, .unload = NothingToDo});

// ---- "random stipple" ----

constexpr ParamSpec kStippleParams[] = {
    Local(1, "dot count", Int(1000), kVersion, 58),
    Local(1, "dot colour", Colour(0, 0, 0), kVersion, 59),
    Local(1, "dot seed", Int(0), kVersion, 60),
    Local(1, "threshold", Float(0.8), kVersion, 61),
    Local(1, "curve", Float(1.0), kVersion, 62),
    Local(1, "highlight", Colour(1, 1, 1), kVersion, 63),
    Local(1, "object colours", Bool(false), kVersion, 64),
    Local(1, "background", NoValue(), kVersion, 65, KI_TYPE_GENERIC_PTR),
};
constexpr ParamIndices kStippleArg{kStippleParams};

// Two passes: the first fills the output with the background or highlight, the second scatters
// dots, reading the picture's brightness at each random place.
KtStatus stipple_shade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  Run r;
  if (!d || !begin(globals, r, true)) return KI_STATUS_OK;
  KtFloat dot[3], high[3];
  std::memcpy(dot, ArgTriple(*d, kStippleArg("dot colour")), sizeof dot);
  std::memcpy(high, ArgTriple(*d, kStippleArg("highlight")), sizeof high);
  KiShadeApplyGlobalGamma(dot);
  KiShadeApplyGlobalGamma(high);
  const KtNat32 W = r.W(), H = r.H();
  KtFloat *row = floats(size_t(W) * 4);
  Generator random;
  if (!row || !random.g) {
    KiDeallocate(row);
    return KI_STATUS_OK;
  }
  const KtNPRBackground *bg = background_of(ArgCell(*d, kStippleArg("background")));
  // A picture without an alpha plane is opaque everywhere.
  const bool alpha = r.in & KI_SCREEN_BUFFER_ALPHA;
  for (KtNat32 y = 0; y < H; ++y) {
    if (!alpha) {
      if (KiScreenBufferGetScanRGBFloat(r.bi, y, row) != KI_STATUS_OK) std::fill_n(row, size_t(W) * 3, 0.0f);
      // Spreads packed RGB to RGBA within the same row, from the last pixel down, since going up
      // would overwrite pixels not yet moved. For W = 3, pixel 2 moves from floats 6..8 to 8..10;
      // the ranges overlap, hence memmove.
      for (KtNat32 x = W; x-- > 0;) std::memmove(row + 4 * x, row + 3 * x, 3 * sizeof(KtFloat)), row[4 * x + 3] = 1;
    } else if (KiScreenBufferGetScanRGBAFloat(r.bi, y, row) != KI_STATUS_OK) {
      std::fill_n(row, size_t(W) * 4, 0.0f);
    }
    for (KtNat32 x = 0; x < W; ++x) {
      KtFloat *p = row + 4 * size_t(x);
      // The highlight is scaled by the picture's alpha, which stays in p[3] and is written out
      // with the row.
      if (bg) KiNPRBackgroundSample(bg, KtInt32(x), KtInt32(y), p);
      else
        for (int k = 0; k < 3; ++k) p[k] = high[k] * p[3];
    }
    KiScreenBufferSetScanRGBAFloat(r.bo, y, row);
  }
  KiDeallocate(row);
  KiRandomGeneratorInitialise(ArgInt(*d, kStippleArg("dot seed")), random.g);
  const KtFloat threshold = ArgFloat(*d, kStippleArg("threshold")), curve = ArgFloat(*d, kStippleArg("curve"));
  const bool object_colours = ArgBool(*d, kStippleArg("object colours"));
  const KtNat32 count = KtNat32(std::max(ArgInt(*d, kStippleArg("dot count")), 0));  // a count: negative is none
  for (KtNat32 n = count; n >= 1; --n) {
    if (n % 16 == 0) kv_sp_progress((1.0 - double(n) / count) * 100.0);
    // Asked every 50 dots but acted on after the current dot, so that dot is completed.
    const bool stop = n % 50 == 0 && kv_sp_check_interrupt();
    // A place takes two draws, and a third follows just for those passing the alpha and threshold
    // tests. Later positions therefore depend on the picture as well as the seed.
    const KtNat32 x = r.x0 + place(W, KiRandomGeneratorFloat(random.g));
    const KtNat32 y = r.y0 + place(H, KiRandomGeneratorFloat(random.g));
    // A lambda so that its returns skip one dot and still reach the stop test below.
    [&] {
      if (alpha && !(plane_at(r.bi, KI_SCREEN_BUFFER_ALPHA, x, y) > 0.001f)) return;
      KtFloat c[3];
      colour_at(r.bi, x, y, c);
      // Brightness is the largest channel. At or above the threshold there are no dots; below it a
      // dot is dropped with chance (I / threshold) ^ curve. With I = 0.4, threshold 0.8 and curve
      // 1 half of them stay, with curve 2 three quarters.
      const KtFloat I = std::min(std::max({c[0], c[1], c[2]}), 0.99f);
      if (!(threshold > I)) return;
      const KtFloat N = KtFloat(std::pow(I / threshold, curve));
      if (KiRandomGeneratorFloat(random.g) < N) return;
      put_colour(r.bo, x, y, object_colours ? c : dot);
    }();
    if (stop) break;
  }
  return KI_STATUS_OK;
}

// As grid_load: no background until an argument is set.
KtStatus stipple_load(KtShaderData *d) noexcept {
  if (d) ArgCell(*d, kStippleArg("background")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

const ShaderSpec kStipple = PostprocessShader({.name = "random stipple", .version = kVersion,
                                               .params = kStippleParams, .globals = kBuffers, .flag_word_3 = 35,
                                               .mode = 35, .shade = stipple_shade, .load = stipple_load,
                                               .unload = NothingToDo});

}  // namespace

// The names given here must match those passed to KV_SHADER in the registration functions below.
KV_SHADER_ENTRIES(line_integral_convolution_postprocess, kLic)
KV_SHADER_ENTRIES(lowpass_filter_postprocess, kLow)
KV_SHADER_ENTRIES(painting_postprocess, kPaint)
KV_SHADER_ENTRIES(random_grid_postprocess, kGrid)
KV_SHADER_ENTRIES(random_stipple_postprocess, kStipple)

KtStatus kvs_line_integral_convolution_p() noexcept { return RegisterShader(KV_SHADER(line_integral_convolution_postprocess)); }
KtStatus kvs_lowpass_filter_postprocess() noexcept { return RegisterShader(KV_SHADER(lowpass_filter_postprocess)); }
KtStatus kvs_painting_postprocess() noexcept { return RegisterShader(KV_SHADER(painting_postprocess)); }
KtStatus kvs_random_grid_postprocess() noexcept { return RegisterShader(KV_SHADER(random_grid_postprocess)); }
KtStatus kvs_random_stipple_postprocess() noexcept { return RegisterShader(KV_SHADER(random_stipple_postprocess)); }
