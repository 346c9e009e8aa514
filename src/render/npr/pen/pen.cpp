/*
** The "pen" post-process: the input picture redrawn as pen-and-ink
** strokes. A run builds a few random stroke templates (a gently S-bent
** cubic Bezier stamped with a round pen into a bitmap supersampled by
** "stroke quality", then box-filtered into a coverage mask), then visits
** random pixels; a pixel of intensity I starts a stroke with probability
** 1 - (I / threshold)^curve. Strokes may hide behind the model's depth or
** earlier strokes, and an intensity mask keeps faint strokes off strong
** ones. The canvas, flat background with alpha 0, replaces the output.
**
** Sizes: the arguments are the scene's, so every size is formed in 64 bits
** and a template bitmap's side is capped (kv_np_pen_max_side); a quality
** under 1 is refused (it divides the mask size) and the sample count is
** clamped to what an int32 argument can mean. Each run has its own random
** generator seeded with "seed", giving the shared generator's sequence,
** so equal arguments and input give an equal drawing whoever else draws.
** One run per call on the list run's thread; no state between runs.
*/
#include "render/npr/pen/pen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader_globals.h"
#include "ki/shading_utilities.h"
#include "ki/system_ids.h"
#include "render/npr/np_private.h"
#include "render/postprocess/shaders/postprocess_shader.h"

namespace {

constexpr KtVersion kPenVersion = KI_VERSION_KERO56;
constexpr LimitSpec kCounts = Limits(0, 2147483647.0, true, true);
// pen() finds its arguments by these names through kPenArg, so a name changed here has to change
// there too.
constexpr ParamSpec kPenParams[] = {
    Local(1, "stroke count", Int(1), kPenVersion, 58).with_range(kCounts),
    Local(1, "stroke variance", Float(1.0), kPenVersion, 59),
    Local(1, "stroke angle variance", Float(20.0), kPenVersion, 60),
    Local(1, "stroke length", Float(10.0), kPenVersion, 61),
    Local(1, "stroke length variance", Float(0.2), kPenVersion, 62),
    Local(1, "stroke width", Float(1.0), kPenVersion, 63),
    Local(1, "stroke angle", Float(45.0), kPenVersion, 64),
    // The mask size divides by the quality: at least 1.
    Local(1, "stroke quality", Int(4), kPenVersion, 65).with_range(Limits(1, 2147483647.0, true, true)),
    Local(1, "stroke subdivision", Int(20), kPenVersion, 66).with_range(kCounts),
    Local(1, "stroke contrast", Float(1.0), kPenVersion, 67),
    Local(1, "stroke transparency", Float(0.0), kPenVersion, 68),
    Local(1, "stroke colour", Colour(0, 0, 0), kPenVersion, 69),
    Local(1, "mask modelz", Bool(true), kPenVersion, 70),
    Local(1, "count", Int(1000), kPenVersion, 71).with_range(kCounts),
    Local(1, "threshold", Float(1.0), kPenVersion, 72),
    Local(1, "curve", Float(1.0), kPenVersion, 73),
    Local(1, "seed", Int(1), kPenVersion, 74),
    Local(1, "background colour", Colour(1, 1, 1), kPenVersion, 75),
    Local(1, "mask intensity", Bool(true), kPenVersion, 76),
    Local(1, "use object colours", Bool(true), kPenVersion, 77),
    Local(1, "constant colours", Bool(true), kPenVersion, 78),
    Local(1, "constant intensity", Float(0.5), kPenVersion, 79),
    Local(1, "ignore alpha", Bool(false), kPenVersion, 80),
    Local(1, "ignore z", Bool(false), kPenVersion, 81),
};
constexpr ParamIndices kPenArg{kPenParams};

KtStatus *global_status() noexcept { return kv_np_global_status(); }
void status_or(KtStatus *word, KtStatus bits) noexcept { kv_np_status_or(word, bits); }

// Frees whatever of a run's images it holds when the run ends.
struct Images {
  // Null from the start, so an early return from pen() can run the destructor whichever images
  // have been allocated by then.
  KtFloat *depth = nullptr, *stroke_depth = nullptr, *canvas = nullptr, *intensity = nullptr, *source = nullptr,
          *row = nullptr;
  ~Images() {
    // A new image has to join this list as well as the members above, or it leaks at the end of
    // each run.
    for (KtFloat *p : {depth, stroke_depth, canvas, intensity, source, row}) KiDeallocate(p);
  }
};
// The memory comes back unset and may be null; pen() tests the pointer and fills the image before
// it is read.
KtFloat *floats(size_t pixels, size_t per) noexcept {
  return static_cast<KtFloat *>(KiAllocate(pixels * per * sizeof(KtFloat)));
}

// Owns the generator of one run. g is null when creation fails, which pen() tests along with the
// images it cannot do without.
struct Generator {
  KtRandomGenerator g = KiRandomGeneratorCreate();
  ~Generator() { KiRandomGeneratorDestroy(g); }
};

// Checks the arguments, copies the input picture into float images, builds the templates, lets
// pen_and_ink draw on the canvas and writes the canvas to Bo. Bo is untouched until the drawing is
// complete, so a refused or interrupted run leaves it as it was.
KtStatus pen(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  KtStatus *word = global_status();
  if (word) {
    // An error already recorded ends the run before any work, and that status is passed on.
    const KtStatus already = std::atomic_ref<KtStatus>(*word).load();
    if (already) return already;
  }
  const auto *g = static_cast<const KtShaderGlobals *>(globals);
  KtScreenBuffer bi = g ? g->Bi : nullptr, bo = g ? g->Bo : nullptr;
  if (!d || !bi || !bo) {
    status_or(word, KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtShaderData &a = *d;
  if (ArgInt(a, kPenArg("stroke quality")) < 1) {  // the range refuses it; a record set another way still may not
    status_or(word, KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // Copies, because the gamma call works in place and the arguments must keep their values.
  KtFloat ink[3], ground[3];
  std::memcpy(ink, ArgTriple(a, kPenArg("stroke colour")), sizeof ink);
  std::memcpy(ground, ArgTriple(a, kPenArg("background colour")), sizeof ground);
  KiShadeApplyGlobalGamma(ink);
  KiShadeApplyGlobalGamma(ground);

  KtNat32 sub[4] = {0, 0, 0, 0};
  KtScreenBufferVal planes = 0;
  // The bounds are inclusive, first and last column, then first and last row. Refusing a last
  // below its first keeps the unsigned sizes below from wrapping; 0, 639, 0, 479 gives W = 640 and
  // H = 480.
  if (KiScreenBufferGetSubImage(bi, sub) != KI_STATUS_OK || sub[1] < sub[0] || sub[3] < sub[2] ||
      KiScreenBufferCheckContents(bi, &planes) != KI_STATUS_OK || !(planes & KI_SCREEN_BUFFER_RGB)) {
    status_or(word, KI_STATUS_BAD_ARGUMENT);
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtNat32 W = sub[1] - sub[0] + 1, H = sub[3] - sub[2] + 1;
  const size_t n = size_t(W) * H;
  const bool has_alpha = planes & KI_SCREEN_BUFFER_ALPHA;
  // "ignore z" only stops the depth from being used. The plane is still read with each row further
  // down, because the choice of reader follows the planes the buffer holds.
  const bool has_depth = (planes & KI_SCREEN_BUFFER_DEPTH) && !ArgBool(a, kPenArg("ignore z"));
  Images im;
  if (has_depth) {
    im.depth = floats(n, 1);
    // With "mask modelz" off, strokes are tested against a buffer of their own that starts at
    // 1e20, so only earlier strokes can hide them. A failed allocation is recorded and the run
    // falls back to the model's depth.
    if (im.depth && !ArgBool(a, kPenArg("mask modelz"))) {
      im.stroke_depth = floats(n, 1);
      if (!im.stroke_depth) status_or(word, KI_STATUS_NO_MEMORY);
      else std::fill_n(im.stroke_depth, n, 1e20f);
    }
  }
  im.canvas = floats(n, 4);
  // Holds the strongest ink laid on each pixel so far. Zero lets any positive ink through at
  // first, the same test that applies when there is no mask.
  if (ArgBool(a, kPenArg("mask intensity"))) {
    im.intensity = floats(n, 1);
    if (!im.intensity) status_or(word, KI_STATUS_NO_MEMORY);
    else std::fill_n(im.intensity, n, 0.0f);
  }
  im.source = floats(n, 4);  // the colour image with the alpha image beside it
  // Five floats a pixel is the widest layout read below: three colours, alpha and depth.
  im.row = floats(W, 5);
  Generator random;
  // Only what the run cannot do without is tested here; depth and the intensity mask may stay
  // null.
  if (!im.canvas || !im.source || !im.row || !random.g) {
    status_or(word, KI_STATUS_NO_MEMORY);
    return KI_STATUS_NO_MEMORY;
  }
  for (size_t i = 0; i < n; ++i) {
    KtFloat *c = im.canvas + 4 * i;
    c[0] = ground[0], c[1] = ground[1], c[2] = ground[2], c[3] = 0;
  }
  // Must come before the templates are built, since they take the first draws of the sequence.
  KiRandomGeneratorInitialise(ArgInt(a, kPenArg("seed")), random.g);

  const bool alpha_plane = planes & KI_SCREEN_BUFFER_ALPHA, depth_plane = planes & KI_SCREEN_BUFFER_DEPTH;
  // Floats per pixel in a row: 3 for RGB, 4 with either alpha or depth, 5 with both. The reader
  // chosen below must fill exactly this layout.
  const size_t per = 3 + alpha_plane + depth_plane;
  for (KtNat32 r = 0; r < H; ++r) {
    KtStatus s = alpha_plane ? (depth_plane ? KiScreenBufferGetScanRGBAZFloat(bi, r, im.row)
                                            : KiScreenBufferGetScanRGBAFloat(bi, r, im.row))
                             : (depth_plane ? KiScreenBufferGetScanRGBZFloat(bi, r, im.row)
                                            : KiScreenBufferGetScanRGBFloat(bi, r, im.row));
    // An unreadable row counts as zeros. With an alpha plane its alpha is then 0 and no stroke
    // starts there; without one it is taken as opaque black.
    if (s != KI_STATUS_OK) std::fill_n(im.row, size_t(W) * per, 0.0f);
    for (KtNat32 x = 0; x < W; ++x) {
      const KtFloat *p = im.row + x * per;
      const size_t i = size_t(r) * W + x;
      std::memcpy(im.source + 4 * i, p, 3 * sizeof(KtFloat));
      im.source[4 * i + 3] = has_alpha ? p[3] : 1.0f;
      // Depth follows alpha when there is one, so it sits at index 4, otherwise at index 3.
      if (im.depth) im.depth[i] = p[3 + alpha_plane];
    }
  }

  const KtInt32 stroke_count = std::max(ArgInt(a, kPenArg("stroke count")), 0);
  auto *templates = static_cast<KtPenStroke *>(KiAllocate(size_t(stroke_count) * sizeof(KtPenStroke)));
  // Stays true when no stroke is asked for, so the flat background is still written out.
  bool write = true;
  if (templates && stroke_count > 0) {
    const KvPenShape shape = {
        ArgFloat(a, kPenArg("stroke variance")), ArgFloat(a, kPenArg("stroke angle variance")),
        ArgFloat(a, kPenArg("stroke length")),   ArgFloat(a, kPenArg("stroke length variance")),
        ArgFloat(a, kPenArg("stroke width")),    ArgFloat(a, kPenArg("stroke angle")),
        ArgInt(a, kPenArg("stroke quality")),    KtNat32(std::max(ArgInt(a, kPenArg("stroke subdivision")), 0))};
    // Each template takes four draws from the generator that pen_and_ink goes on with, so a
    // different "stroke count" also moves every sample that follows.
    kv_np_pen_templates(shape, templates, KtNat32(stroke_count), random.g);
    // Without a stroke_depth of its own the run gets im.depth under both names. Strokes then write
    // into the buffer the sample depths are read from, and a later sample on an inked pixel starts
    // from the depth that stroke left.
    const KvPenInk run = {
        .source = im.source,
        .depth = im.depth,
        .threshold = ArgFloat(a, kPenArg("threshold")),
        .curve = ArgFloat(a, kPenArg("curve")),
        .contrast = ArgFloat(a, kPenArg("stroke contrast")),
        .transparency = ArgFloat(a, kPenArg("stroke transparency")),
        .stroke_depth = im.stroke_depth ? im.stroke_depth : im.depth,
        .intensity = im.intensity,
        .canvas = im.canvas,
        .W = W,
        .H = H,
        .templates = templates,
        .template_count = KtNat32(stroke_count),
        .samples = KtNat32(std::max(ArgInt(a, kPenArg("count")), 0)),
        .stroke_colour = ink,
        .object_colours = ArgBool(a, kPenArg("use object colours")),
        .constant_colours = ArgBool(a, kPenArg("constant colours")),
        .constant_intensity = ArgFloat(a, kPenArg("constant intensity")),
    };
    write = pen_and_ink(run, random.g) != 0;
    // The masks belong to the templates and must go before the array that points to them.
    kv_np_pen_free_templates(templates, KtNat32(stroke_count));
  }
  KiDeallocate(templates);
  if (!write) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  // A failed row does not stop the others; the status bits of all rows are gathered in s.
  for (KtNat32 r = 0; r < H; ++r) s |= KiScreenBufferSetScanRGBAFloat(bo, r, im.canvas + size_t(r) * W * 4);
  if (s != KI_STATUS_OK) status_or(word, s);
  return s;
}

constexpr const char *kPenGlobals[] = {"Bi", "Bo"};
const ShaderSpec kPen = PostprocessShader({.name = "pen", .params = kPenParams, .globals = kPenGlobals,
                                           .flag_word_0 = 0, .flag_word_3 = 35, .mode = 35, .shade = pen});

// ---- templates ----

long long round_half(KtFloat v) noexcept { return (long long)(v + 0.5f); }

// One segment with round ends, stepped along its major axis.
void segment(const KtFloat a[3], const KtFloat b[3], long long r, long long w, long long h,
             unsigned char *bm) noexcept {
  long long x0 = round_half(a[0]), y0 = round_half(a[1]), x1 = round_half(b[0]), y1 = round_half(b[1]);
  // Ordering the ends by x leaves y as the only coordinate that may run backwards, which ystep
  // handles.
  if (x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
  const long long dx = x1 - x0, dy = std::llabs(y1 - y0), ystep = y1 < y0 ? -1 : 1;
  long long x = x0, y = y0;
  if (dy < dx) {
    // Bresenham's error term: positive means the minor axis steps too. For dx = 4, dy = 1 it
    // starts at -2 and runs 0, 2, -4, -2, so y steps once, between the third and fourth circle.
    long long e = 2 * dy - dx;
    for (;;) {
      draw_circle(x, y, r, w, h, bm);
      if (x >= x1) break;
      if (e <= 0) e += 2 * dy;
      else e += 2 * (dy - dx), y += ystep;
      ++x;
    }
  } else {
    // Steep lines step along y. A segment of zero length also comes here, stamps one circle and
    // stops.
    long long e = 2 * dx - dy;
    for (;;) {
      draw_circle(x, y, r, w, h, bm);
      if (ystep > 0 ? y >= y1 : y <= y1) break;
      if (e <= 0) e += 2 * dx;
      else e += 2 * (dx - dy), ++x;
      y += ystep;
    }
  }
}

// Converting a float outside the integer's range is undefined, so NaN and negatives become 0. The
// float literal is really 2^32, and every float below it fits.
KtNat32 clamp_nat(KtFloat v) noexcept {
  if (!(v > 0)) return 0;
  return v >= 4294967295.0f ? 4294967295u : KtNat32(v);
}

// Builds one template: picks an angle and length, lays out the curve, stamps it into an enlarged
// bitmap and averages that down into t.mask. If memory runs out the mask stays null, and
// pen_and_ink passes over such a template.
void make_template(const KvPenShape &s, KtPenStroke &t, KtRandomGenerator random) noexcept {
  // All four draws come before anything can fail, so a lost template does not shift the numbers
  // the next ones get.
  const KtFloat r1 = KiRandomGeneratorFloat(random), r2 = KiRandomGeneratorFloat(random);
  const KtFloat r3 = KiRandomGeneratorFloat(random), r4 = KiRandomGeneratorFloat(random);
  t = KtPenStroke{};
  KtFloat angle = r1 * s.angle_variance + s.angle;
  if (!std::isfinite(angle)) angle = 0;  // the loops below would never end
  if (std::fabs(angle) > 1e6f) angle = std::fmod(angle, 180.0f);  // where a step of 180 no longer moves a float
  while (angle > 180) angle -= 180;
  while (angle < 0) angle += 180;
  // Maps r2 from 0..1 to a factor around 1. Length 10 with variance 0.2 gives 8 at r2 = 0 and 10
  // at r2 = 0.5.
  KtFloat L = ((2 * r2 - 1) * s.length_variance + 1) * s.length;
  // Written as a negation so that NaN also becomes 1.
  if (!(L >= 1)) L = 1;
  // Keeps the length, once multiplied by the quality, within the largest bitmap side.
  L = std::min(L, KtFloat(kv_np_pen_max_side) / KtFloat(s.quality));
  const KtFloat theta = KtFloat(angle * 3.14159265358979323846 / 180.0);
  const KtFloat dx = std::cos(theta) * L, dy = std::sin(theta) * L, M = std::max(dx, dy);
  // The ends lie half the stroke either side of (M/2, M/2). Length 10 at angle 0 runs from (0, 5)
  // to (10, 5).
  KtFloat P[4][3] = {{(M - dx) / 2, (M - dy) / 2, 0}, {0, 0, 0}, {0, 0, 0}, {(M + dx) / 2, (M + dy) / 2, 0}};
  const KtFloat s1 = r3 * s.variance, s2 = r4 * s.variance;
  // The inner points leave the middle at right angles to the stroke, in opposite directions, which
  // makes the S. In the case above, s1 = s2 = 1 puts them at (5, 0) and (5, 10); with both 0 the
  // stroke is straight.
  P[1][0] = (M + dy * s1) / 2, P[1][1] = (M - dx * s1) / 2;
  P[2][0] = (M - dy * s2) / 2, P[2][1] = (M + dx * s2) / 2;
  const long long q = s.quality;
  const double pen_width = std::max(0.0, double(s.width) * double(q));
  // The width is floored before it is halved: width 1 at quality 4 gives radius 2, and so does
  // 1.25. An infinite width gives radius 0.
  const long long R = std::isfinite(pen_width) ? (long long)std::min(std::floor(pen_width), 2.0 * kv_np_pen_max_radius) / 2 : 0;
  long long X[4], Y[4];
  for (int i = 0; i < 4; ++i) {
    // Coordinates past the cap land outside the bitmap either way.
    const double cx = std::clamp(double(q) * P[i][0] + 0.5, -1e15, 1e15), cy = std::clamp(double(q) * P[i][1] + 0.5, -1e15, 1e15);
    X[i] = (long long)KtFloat(cx), Y[i] = (long long)KtFloat(cy);
  }
  // A Bezier curve stays inside the hull of its control points, so their box, widened by the pen
  // radius, bounds the stroke without walking the curve.
  const long long x0 = *std::min_element(X, X + 4), x1 = *std::max_element(X, X + 4);
  const long long y0 = *std::min_element(Y, Y + 4), y1 = *std::max_element(Y, Y + 4);
  const long long ox = x0 - R, oy = y0 - R;
  const long long Wb = std::min(x1 - x0 + 2 * R, kv_np_pen_max_side), Hb = std::min(y1 - y0 + 2 * R, kv_np_pen_max_side);
  // A thin upright stroke with radius 0 can have no columns at all; one byte is still allocated,
  // and draw_span writes nothing at width 0.
  auto *bm = static_cast<unsigned char *>(KiAllocate(size_t(std::max(Wb * Hb, 1LL))));
  if (!bm) return;
  std::memset(bm, 0, size_t(std::max(Wb * Hb, 1LL)));
  KtFloat B[4][3];
  // Half a pixel is taken off here because segment() adds it back when rounding: 7 becomes 6.5 and
  // rounds to 7.
  for (int i = 0; i < 4; ++i) B[i][0] = KtFloat(X[i] - ox) - 0.5f, B[i][1] = KtFloat(Y[i] - oy) - 0.5f, B[i][2] = 0;
  KtFloat cur[3], next[3];
  eval_bezier(B[0], B[1], B[2], 0, B[3], cur);
  // Each piece starts where the last one ended, so the stroke has no gaps. With no subdivisions
  // the bitmap stays empty and the mask is all zeros.
  for (KtNat32 k = 1; s.subdivision && k <= s.subdivision; ++k) {
    eval_bezier(B[0], B[1], B[2], KtFloat(k) / KtFloat(s.subdivision), B[3], next);
    segment(cur, next, R, Wb, Hb, bm);
    std::memcpy(cur, next, sizeof cur);
  }
  // The extra cell takes the remainder. At quality 4, 42 bitmap columns give 11 cells, the last
  // covering two columns; 40 also give 11, the last one empty.
  const long long w = Wb / q + 1, h = Hb / q + 1;
  t.mask = static_cast<KtFloat *>(KiAllocate(size_t(w * h) * sizeof(KtFloat)));
  if (t.mask) {
    t.width = KtInt32(w), t.height = KtInt32(h);
    // Cells cut off by the bitmap's edge are divided by the full area too, so the missing samples
    // count as empty. At quality 4, 6 set of 16 gives 0.375.
    const double area = double(q) * double(q);
    for (long long j = 0; j < h; ++j)
      for (long long i = 0; i < w; ++i) {
        long long set = 0;
        for (long long v = j * q; v < std::min((j + 1) * q, Hb); ++v)
          for (long long u = i * q; u < std::min((i + 1) * q, Wb); ++u) set += bm[v * Wb + u];
        t.mask[j * w + i] = KtFloat(double(set) / area);
      }
    KtFloat c[3];
    // The curve's midpoint, in mask cells, is the point pen_and_ink places on the sampled pixel.
    eval_bezier(B[0], B[1], B[2], 0.5f, B[3], c);
    t.centre_column = clamp_nat((c[0] + 0.5f) / KtFloat(q));
    t.centre_row = clamp_nat((c[1] + 0.5f) / KtFloat(q));
  }
  KiDeallocate(bm);
}

}  // namespace

// Cubic Bezier by its Bernstein weights; t = 0 gives P0 and t = 1 gives P3. Note that t stands
// before P3 in the argument list.
void eval_bezier(const KtFloat P0[3], const KtFloat P1[3], const KtFloat P2[3], KtFloat t, const KtFloat P3[3],
                 KtFloat out[3]) noexcept {
  const KtFloat u = 1 - t;
  for (int k = 0; k < 3; ++k)
    out[k] = u * u * u * P0[k] + 3 * t * u * u * P1[k] + 3 * t * t * u * P2[k] + t * t * t * P3[k];
}

// Sets a run of pixels with both ends included, clipped to the bitmap. Callers rely on the
// clipping and pass circles that reach over the edge. Setting 1 rather than adding keeps
// overlapping circles from counting twice.
void draw_span(long long first, long long last, long long row, long long width, long long height,
               unsigned char *bitmap) noexcept {
  if (row < 0 || row >= height || width <= 0) return;
  first = std::max(first, 0LL), last = std::min(last, width - 1);
  for (long long x = first; x <= last; ++x) bitmap[row * width + x] = 1;
}

// A filled midpoint circle drawn as horizontal spans, mirrored above and below the centre row.
// Radius 0 is a single pixel; radius 2 gives rows of 3, 5, 5, 5 and 3.
void draw_circle(long long cx, long long cy, long long r, long long width, long long height,
                 unsigned char *bitmap) noexcept {
  draw_span(cx - r, cx + r, cy, width, height, bitmap);
  if (r <= 0) return;
  // x is the half-width of the row at distance y. A negative d keeps x, otherwise x shrinks by
  // one; e and f - 2 are the amounts added to d, themselves updated by addition.
  long long x = r, y = 1, d = 1 - r, e = 5 - 2 * r, f = 5;
  for (;;) {
    if (d >= 0) {
      // x is about to shrink, so the rows at distance x have reached their full width and are
      // drawn now.
      draw_span(cx - y + 1, cx + y - 1, cy - x, width, height, bitmap);
      draw_span(cx - y + 1, cx + y - 1, cy + x, width, height, bitmap);
      d += e, e += 4, --x;
    } else {
      d += f - 2, e += 2;
    }
    draw_span(cx - x, cx + x, cy - y, width, height, bitmap);
    draw_span(cx - x, cx + x, cy + y, width, height, bitmap);
    f += 2;
    const long long was = y++;
    // Past the diagonal the remaining rows have been covered by the spans at distance x.
    if (was >= x) break;
  }
}

void kv_np_pen_templates(const KvPenShape &shape, KtPenStroke *templates, KtNat32 count,
                         KtRandomGenerator random) noexcept {
  for (KtNat32 i = 0; i < count; ++i) make_template(shape, templates[i], random);
}

// Frees the masks only; the array stays with the caller. Nulling each pointer keeps a freed mask
// from being used again.
void kv_np_pen_free_templates(KtPenStroke *templates, KtNat32 count) noexcept {
  for (KtNat32 i = 0; templates && i < count; ++i) KiDeallocate(templates[i].mask), templates[i].mask = nullptr;
}

// Returns 1 when all samples are done and 0 when interrupted, with the canvas then partly drawn.
int pen_and_ink(const KvPenInk &k, KtRandomGenerator random) noexcept {
  const KtNat32 W = k.W, H = k.H;
  for (KtNat32 left = k.samples; left >= 1; --left) {
    if (left % 50 == 0 && kv_sp_check_interrupt()) return 0;
    if (left % 16 == 0) kv_sp_progress((1.0 - double(left) / k.samples) * 100.0);
    // A sample takes two draws, a third if alpha and threshold let it through, and a fourth to
    // pick the template. Moving a test across a draw changes the whole drawing for a given seed.
    const KtFloat rx = KiRandomGeneratorFloat(random), ry = KiRandomGeneratorFloat(random);
    // The products round up to W or H for a draw just under 1: the last pixel.
    const KtNat32 x = std::min(KtNat32(std::max(KtFloat(W) * rx, 0.0f)), W - 1);
    const KtNat32 y = std::min(KtNat32(std::max(KtFloat(H) * ry, 0.0f)), H - 1);
    const size_t i = size_t(y) * W + x;
    __builtin_prefetch(k.canvas + 4 * i, 1);  // a stroke starts here when the sample passes
    const KtFloat *pc = k.source + 4 * i;
    // The 1.0 is never compared: without depth, stroke_depth is null as well.
    const KtFloat A = pc[3], G = k.depth ? k.depth[i] : 1.0f;
    if (!(A > 0.001f)) continue;
    const KtFloat I = std::max({pc[0], pc[1], pc[2]});
    if (!(k.threshold > I)) continue;
    // With threshold 1, I = 0.25 gives N = 0.25 at curve 1, so a stroke starts three times in
    // four; curve 2 gives N = 0.0625 and more strokes.
    const KtFloat N = KtFloat(std::pow(I / k.threshold, k.curve));
    if (KiRandomGeneratorFloat(random) < N) continue;
    KtFloat c[3];
    if (k.object_colours) {
      std::memcpy(c, pc, sizeof c);
      // Scales the colour so its largest channel equals constant_intensity: (0.2, 0.4, 0.1) at 0.5
      // becomes (0.25, 0.5, 0.125). The test on N keeps a black pixel from dividing by zero.
      if (k.constant_colours && N > 0.001f)
        for (KtFloat &v : c) v = v * k.constant_intensity / I;
    } else {
      std::memcpy(c, k.stroke_colour, sizeof c);
    }
    const KtNat32 pick = KtNat32(KiRandomGeneratorFloat(random) * 0.999f * KtFloat(k.template_count));
    const KtPenStroke &t = k.templates[std::min(pick, k.template_count - 1)];
    if (!t.mask) continue;
    const long long D = (long long)x - t.centre_column, E = (long long)y - t.centre_row;
    if (D + t.width < 0 || E + t.height < 0) continue;
    // Brighter pixels get weaker ink. N = 0.25 with contrast 1 and transparency 0.2 gives 0.75 *
    // 0.8 = 0.6.
    const KtFloat first_factor = 1 - k.contrast * N;
    const KtFloat o = KtFloat(double(first_factor) * (1.0 - double(k.transparency)));
    const long long c0 = std::max(D, 0LL), c1 = std::min<long long>(W, D + t.width);
    const long long r0 = std::max(E, 0LL), r1 = std::min<long long>(H, E + t.height);
    // The tests and blending match span() in blit_stroke.cpp without its alpha buffer; a change to
    // one parts the two.
    for (long long r = r0; r < r1; ++r)
      for (long long col = c0; col < c1; ++col) {
        const KtFloat m = t.mask[(r - E) * t.width + (col - D)];
        if (!(m > 0.001f)) continue;
        const size_t p = size_t(r) * W + size_t(col);
        if (k.stroke_depth && !(k.stroke_depth[p] > G)) continue;
        const KtFloat av = o * m;
        // Both tests come before both writes, so a rejected pixel keeps its depth and its mask
        // value.
        if (!(av > (k.intensity ? k.intensity[p] : 0.0f))) continue;
        // The small factor lets another stroke from the same depth pass the strict test: G = 10 at
        // full coverage stores 10.01. Thin coverage stores a farther depth, 20.02 at m = 0.5, so
        // soft edges hide less.
        if (k.stroke_depth) k.stroke_depth[p] = G / m * 1.001f;
        if (k.intensity) k.intensity[p] = av;
        KtFloat *q = k.canvas + 4 * p;
        const double w = av, rest = 1.0 - w;
        for (int j = 0; j < 3; ++j) q[j] = KtFloat(c[j] * w + q[j] * rest);
        // Alpha moves from the background's 0 toward the alpha of the sampled pixel, not of the
        // pixel being covered.
        q[3] = KtFloat(av * A + rest * q[3]);
      }
  }
  return 1;
}

KV_SHADER_ENTRIES(pen_postprocess, kPen)
KtStatus kvs_pen_postprocess() noexcept { return RegisterShader(KV_SHADER(pen_postprocess)); }
