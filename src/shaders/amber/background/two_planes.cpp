/*
** "two planes" background: two background sub-shaders shown as if painted
** on two planes square to the viewing direction, one ahead of the eye and
** one behind it, both as far away as the far clipping distance (or
** "distance" when larger). A ray that leaves the scene meets the plane it
** heads for; the meeting point projected through the current view sets
** the image-position globals for the plane's sub-shader, so a picture
** background as front shader shows undistorted behind the scene, and
** reflected rays see the matching part of the front or (mirrored) back
** picture. Outside the unit square a plane's coordinates are tiled,
** clamped ("smear") or left as they are ("none").
**
** The view each thread projects through is the thread's own (its Amber
** context record), taken by the prerender in that thread, or at the first
** shading in a thread that never prerendered one; distance and
** extrapolation are read from the instance at shading, so instances never
** share state and no thread writes what another reads.
**
** Registration: main thread, start-up. Uniforms and the adaptor outside
** rendering; prerender once per shading thread; shading on any render
** thread.
*/
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "shaders/amber/background/background_private.h"
#include "shaders/amber/module/amber_private.h"

namespace {

constexpr KtNat32 kBackgroundCapability[] = {6}, kModes[] = {0, 1, 2};
enum Mode : KtNat32 { kTile = 0, kSmear = 1, kNone = 2 };
// Items of the view read here.
constexpr KtNat32 kViewEye = 4, kViewProjection = 11, kViewTarget = 17;
constexpr KtInt32 kOrthographic = 1, kPerspective = 2;
constexpr KtFloat kDisplace = 0.06f;  // pixels added to each image position
constexpr KtFloat kTilt = 0.017455f;  // towards the viewing direction, for rays along the planes

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "back extrapolation", Enum(kTile), KI_VERSION_KERO70, 58).with_enum({kModes, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "front extrapolation", Enum(kTile), KI_VERSION_KERO70, 59).with_enum({kModes, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "back shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO66, 60)
        .with_enum({kBackgroundCapability, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "front shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO66, 61)
        .with_enum({kBackgroundCapability, {}}),
    Local(KI_PARAM_TYPE_LOCAL, "distance", NoValue(), KI_VERSION_KERO56, 62, KI_TYPE_FLOAT)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, kUnbounded, true, false)),
    // Older versions, reached through the histories.
    Local(KI_PARAM_TYPE_LOCAL, "front shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO56, 66),
    Local(KI_PARAM_TYPE_LOCAL, "back extrapolation", Text("tile"), KI_VERSION_KERO56, 63),
    Local(KI_PARAM_TYPE_LOCAL, "front extrapolation", Text("tile"), KI_VERSION_KERO56, 64),
    Local(KI_PARAM_TYPE_LOCAL, "back shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO56, 65),
};
constexpr ParamIndices kArg{kParams};

KtShader shader_at(const KtShaderData &d, KtNat32 i) noexcept { return static_cast<KtShader>(d.args[i].value.ptr); }

float dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v normalised: the sum of squares in single precision, root and reciprocal in double.
void normalise(KtFloat v[3]) noexcept {
  const KtFloat sum = dot(v, v);
  const double k = 1.0 / std::sqrt(double(sum));
  for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] * k);
}

void view_point(KtNat32 kind, KtFloat out[3]) noexcept {
  KtData cell{};
  out[0] = out[1] = out[2] = 0;
  if (KiViewParamGet(kind, &cell) == KI_STATUS_OK && cell.value.ptr)
    std::memcpy(out, cell.value.ptr, 3 * sizeof(KtFloat));
}

// The current view as this thread's planes see it.
void take_view(KvAbPlaneView &v) noexcept {
  v.x_res = v.y_res = 0;
  KtDouble aspect = 0;
  KiViewGetResolution(nullptr, &v.x_res, &v.y_res, &aspect);
  KtFloat eye[3], target[3];
  view_point(kViewEye, eye);
  view_point(kViewTarget, target);
  KtData cell{};
  v.projection = kPerspective;
  if (KiViewParamGet(kViewProjection, &cell) == KI_STATUS_OK && cell.value.ptr)
    v.projection = KtInt32(*static_cast<const KtEnum *>(cell.value.ptr));
  KtDouble near_distance = 0, far_distance = 0;
  KiViewGetClipping(nullptr, &near_distance, &far_distance);
  v.far_distance = KtFloat(far_distance);
  for (int i = 0; i < 3; ++i) v.n[i] = target[i] - eye[i], v.m[i] = eye[i] - target[i];
  normalise(v.n);
  normalise(v.m);
  v.eye_n = dot(v.n, eye);
  v.ready = 1;
}

// The pixel of an image position: truncated towards zero, NaN and values
// past the 32-bit range held to 0 and its limits.
KtInt32 pixel_of(double p) noexcept {
  if (!(p == p)) return 0;
  if (p >= double(std::numeric_limits<KtInt32>::max())) return std::numeric_limits<KtInt32>::max();
  if (p <= double(std::numeric_limits<KtInt32>::min())) return std::numeric_limits<KtInt32>::min();
  return KtInt32(p);
}

KtFloat extrapolate(KtFloat x, KtNat32 mode) noexcept {
  if (mode == kSmear) return x < 0 ? 0 : x > 1 ? 1 : x;
  if (mode == kNone) return x;
  return x - std::floor(x);
}

KtStatus planes_prerender(KtShaderData &d) noexcept {
  if (KtAmberShadersContext *c = kv_ab_vars()) take_view(c->plane_view);
  if (KtShader front = shader_at(d, kArg("front shader"))) KiShaderPrerender(front);
  KtShader back = shader_at(d, kArg("back shader"));
  return back ? KiShaderPrerender(back) : KI_STATUS_OK;
}

KtStatus planes_uniforms(KtShaderData &d) noexcept {
  kv_ab_follow_tone_bits(d, shader_at(d, kArg("front shader")));
  return KI_STATUS_OK;
}

KtStatus planes_shade(ShadeContext &sc) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(sc.globals);
  const KtShaderData &d = sc.data;
  KtAmberShadersContext *c = kv_ab_vars();
  if (!c) return KI_STATUS_OK;
  KvAbPlaneView &v = c->plane_view;
  if (!v.ready) take_view(v);
  const KtFloat distance = ArgFloat(d, kArg("distance"));
  const KtFloat D = v.far_distance > distance ? v.far_distance : distance;  // NaN distance: the far distance
  const KtFloat front_offset = v.eye_n + D, back_offset = D - v.eye_n;
  const KtFloat *O = g.E;
  KtFloat dir[3] = {g.unitI[0], g.unitI[1], g.unitI[2]};
  const KtFloat gn = dot(dir, v.n);
  KtFloat t;
  KtShader shader;
  KtNat32 mode;
  bool mirror_x = false, mirror_y = false;
  if (double(gn) < -0.0001) {  // heading backwards
    t = -(dot(v.n, O) + back_offset) / gn;
    shader = shader_at(d, kArg("back shader"));
    mode = ArgNat(d, kArg("back extrapolation"));
    (v.projection == kOrthographic ? mirror_x : mirror_y) = true;
  } else {
    if (!(double(gn) > 0.0001)) {  // along the planes (or NaN): tilted forwards
      for (int i = 0; i < 3; ++i) dir[i] -= kTilt * v.m[i];
      normalise(dir);
    }
    t = -(dot(v.m, O) + front_offset) / dot(v.m, dir);
    shader = shader_at(d, kArg("front shader"));
    mode = ArgNat(d, kArg("front extrapolation"));
  }
  if (!shader) {
    g.Cb[0] = g.Cb[1] = g.Cb[2] = 0;
    return KI_STATUS_OK;
  }
  KiShaderPushEnvironment();
  const KtPoint P = {O[0] + t * dir[0], O[1] + t * dir[1], O[2] + t * dir[2]};
  KtHPoint s = {0, 0, 0, 1};
  KiViewProjectWorldToScreen(P, s);
  const KtFloat q = 1 / s[3];
  KtFloat x = q * s[0], y = q * s[1];
  if (mirror_x) x = 1 - x;
  if (mirror_y) y = 1 - y;
  x = extrapolate(x + (v.x_res ? kDisplace / KtFloat(v.x_res) : 0), mode);
  y = extrapolate(y + (v.y_res ? kDisplace / KtFloat(v.y_res) : 0), mode);
  g.xi = std::bit_cast<KtNat32>(x), g.yi = std::bit_cast<KtNat32>(y);  // float globals in word slots
  g.xp = pixel_of(double(x * KtFloat(v.x_res)));
  g.yp = pixel_of(double(y * KtFloat(v.y_res)));
  kv_ab_run_background(shader, g.Cb);
  const KtFloat Cb[3] = {g.Cb[0], g.Cb[1], g.Cb[2]};
  KiShaderPopEnvironment();
  std::memcpy(g.Cb, Cb, sizeof Cb);
  return KI_STATUS_OK;
}

// Arguments of the first release named the modes as strings.
KtNat32 mode_of(const char *text) noexcept {
  if (!text) return kTile;
  if (std::strcmp(text, "smear") == 0) return kSmear;
  if (std::strcmp(text, "none") == 0) return kNone;
  return kTile;
}

KtStatus planes_adaptor(KtShaderData &d) noexcept {
  ArgCell(d, kArg("back extrapolation")).value.n32 = mode_of(d.args[kArg("back extrapolation", 1)].value.str);
  ArgCell(d, kArg("front extrapolation")).value.n32 = mode_of(d.args[kArg("front extrapolation", 1)].value.str);
  return KI_STATUS_OK;
}

}  // namespace

// The adaptor of the first release's arguments, under the name the database journals.
inline KtStatus ki_adaptor_function_two_planes_background_56r(KtShaderData *d) noexcept {
  return DataEntry<planes_adaptor>(d);
}

namespace {

constexpr KtNat32 kBackModes[] = {0, 6}, kFrontModes[] = {1, 7}, kBack[] = {2, 8}, kFront[] = {3, 5};
constexpr HistorySpec kHistories[] = {{kBackModes}, {kFrontModes}, {kBack}, {kFront}};
constexpr const char *kGlobals[] = {"Cb", "E", "xi", "yi", "xp", "yp", "unitI"};
constexpr AdaptorSpec kAdaptors[] = {{ki_adaptor_function_two_planes_background_56r, KI_VERSION_KERO56}};

const ShaderSpec kTwoPlanes = {
    .user_name = "two planes",
    .class_id = KI_SHADER_CLASS_BACKGROUND,
    .version = KI_VERSION_KERO56,
    .params = kParams,
    .histories = kHistories,
    .globals = kGlobals,
    .default_flags = {3, 0, 4, 35, 16, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<planes_shade>,
                .uniforms = DataEntry<planes_uniforms>,
                .prerender = DataEntry<planes_prerender>},
    .adaptors = kAdaptors,
};

}  // namespace

KV_SHADER_ENTRIES(two_planes_background, kTwoPlanes)
KtStatus kvs_two_planes_background() noexcept { return RegisterShader(KV_SHADER(two_planes_background)); }
