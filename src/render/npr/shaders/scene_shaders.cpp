/*
** The NPR shaders that dress the scene around the strokes: two
** backgrounds ("buffered image" shows a screen buffer's colours, "npr
** image" an NPR background), a transparency ("edge", soft ribbon borders
** from the second texture coordinate), a foreground that chains two others
** ("two shaders") and one that adds fog and falling snow ("npr
** atmospheric").
**
** "npr atmospheric" shares one table of 128 jitter values between its
** instances; the NPR module's record holds it with its count of users, from
** the first load to the last unload. Each instance owns its snow record
** (uniform slot 2), whose cell flags are drawn again at every reset.
**
** "buffer" and "background" are host handles in generic-pointer
** arguments: transient, never archived. A "two shaders" chain that leads
** back into a running instance skips that link rather than recurse.
**
** Registration: main thread, start-up. Load, unload, uniforms and
** prerender on the thread that owns the instance; shading on any render
** thread, reading only the instance's cells and the shared table.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/npr.h"
#include "ki/npr_ids.h"
#include "ki/parameter.h"
#include "ki/random.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/npr/np_private.h"

namespace {

constexpr KtVersion kV = KI_VERSION_KERO56;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;

KtShaderGlobals &G(ShadeContext &c) noexcept { return *static_cast<KtShaderGlobals *>(c.globals); }

// ---- "buffered image" ----

constexpr ParamSpec kBufferedParams[] = {Local(kLocal, "buffer", Null(KI_TYPE_GENERIC_PTR), kV, 58)};
constexpr ParamIndices kBufArg{kBufferedParams};

KtStatus buffered_image_shade(ShadeContext &c) noexcept {
  // The signs are tested before the casts to KtNat32 below, where -1 would wrap to 4294967295.
  // Without a buffer, or at a negative position, "Cb" keeps the colour it came with and the status
  // is still OK.
  auto buffer = ArgPointer<_KtScreenBuffer>(c.data, kBufArg("buffer"));
  KtShaderGlobals &g = G(c);
  if (!buffer || g.xp < 0 || g.yp < 0) return KI_STATUS_OK;
  KtData pixel{};
  // A failed read is not passed on. "Cb" is written only after a status of OK, so the zeros pixel
  // starts with do not turn up in the picture as black.
  if (KiScreenBufferGetPixel(buffer, KI_SCREEN_BUFFER_RGB, KtNat32(g.xp), KtNat32(g.yp), &pixel) == KI_STATUS_OK)
    std::memcpy(g.Cb, pixel.value.f, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

// Shared by both backgrounds of this file, so a global added for one of them is declared for the
// other too.
constexpr const char *kBackgroundGlobals[] = {"Cb", "xp", "yp"};

constexpr ShaderSpec kBufferedImage = {
    .user_name = "buffered image",
    .class_id = KI_SHADER_CLASS_BACKGROUND,
    .version = kV,
    .params = kBufferedParams,
    .globals = kBackgroundGlobals,
    .default_flags = {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<buffered_image_shade>, .uniforms = NothingToDo},
};

// ---- "edge" ----

constexpr ParamSpec kEdgeParams[] = {
    Local(kLocal, "step size", Float(0.2), kV, 58),
    Local(kLocal, "edge level", Float(0.0), kV, 59),
    Local(kLocal, "centre level", Float(1.0), kV, 60),
};
constexpr ParamIndices kEdgeArg{kEdgeParams};

KtStatus edge_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = G(c);
  const KtFloat step = ArgFloat(c.data, kEdgeArg("step size"));
  const KtFloat edge = ArgFloat(c.data, kEdgeArg("edge level")), centre = ArgFloat(c.data, kEdgeArg("centre level"));
  KtFloat a = g.t;
  if (a >= 0.5f) a = 1 - a;  // distance from the nearer border of the ribbon
  // For t from 0 to 1 a step of 0 or less ends here too, so KiSmoothStep is not asked for a ramp
  // of no width.
  if (a >= step) {
    g.alpha = centre;
    return KI_STATUS_OK;
  }
  const KtFloat s = KiSmoothStep(0, step, a);
  g.alpha = edge * (1 - s) + s * centre;
  return KI_STATUS_OK;
}

constexpr const char *kEdgeGlobals[] = {"t", "alpha"};

constexpr ShaderSpec kEdge = {
    .user_name = "edge",
    .class_id = KI_SHADER_CLASS_TRANSPARENCY,
    .version = kV,
    .params = kEdgeParams,
    .globals = kEdgeGlobals,
    .default_flags = {1, 1, 3, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<edge_shade>, .uniforms = NothingToDo},
};

// ---- "npr image" ----

constexpr ParamSpec kImageParams[] = {Local(kLocal, "background", Null(KI_TYPE_GENERIC_PTR), kV, 58)};
constexpr ParamIndices kImgArg{kImageParams};

// Drops whatever handle came in with the argument cells, so the host has to set "background" after
// the load, not before.
KtStatus npr_image_load(KtShaderData &d) noexcept {
  ArgCell(d, kImgArg("background")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus npr_image_shade(ShadeContext &c) noexcept {
  const auto *background = ArgPointer<const KtNPRBackground>(c.data, kImgArg("background"));
  if (!kv_np_background_known(background)) return KI_STATUS_OK;  // none, or not one of ours: "Cb" stays
  KtShaderGlobals &g = G(c);
  // Sampled into a copy that starts as "Cb": if the call writes nothing, the copy back changes
  // nothing.
  KtFloat colour[3] = {g.Cb[0], g.Cb[1], g.Cb[2]};
  KiNPRBackgroundSample(background, g.xp, g.yp, colour);  // the default colour outside it
  std::memcpy(g.Cb, colour, sizeof colour);
  return KI_STATUS_OK;
}

constexpr ShaderSpec kNprImage = {
    .user_name = "npr image",
    .class_id = KI_SHADER_CLASS_BACKGROUND,
    .version = kV,
    .params = kImageParams,
    .globals = kBackgroundGlobals,
    .default_flags = {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<npr_image_shade>, .uniforms = NothingToDo, .load = DataEntry<npr_image_load>,
                .unload = NothingToDo},
};

// ---- "two shaders" ----

// The instances this thread is running, innermost first: a chain that
// comes back to one of them would recurse without end.
struct Running {
  const KtShaderData *data;
  // The frame that was running when this one began; null for the outermost.
  const Running *outer;
};
// Kept per thread because several render threads may run one instance at once, which is no loop;
// only a return on the same thread is.
thread_local const Running *t_running = nullptr;

bool running(const KtShaderData *d) noexcept {
  for (const Running *r = t_running; r; r = r->outer)
    if (r->data == d) return true;
  return false;
}

constexpr ParamSpec kTwoParams[] = {
    Local(kLocal, "shader 1", Null(KI_TYPE_SHADER), kV, 58),
    Local(kLocal, "shader 2", Null(KI_TYPE_SHADER), kV, 59),
};
constexpr ParamIndices kTwoArg{kTwoParams};

KtStatus two_shaders_load(KtShaderData &d) noexcept {
  ArgCell(d, kTwoArg("shader 1")).value.ptr = nullptr;
  ArgCell(d, kTwoArg("shader 2")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Runs f on each shader argument that is set, unless this instance is
// already running on the thread (a chain that came back to it).
template <class F>
KtStatus each_shader(const KtShaderData &d, F f) noexcept {
  // With A naming B and B naming A, A runs B, B calls A, and A finds its own frame and returns OK
  // at once. B then goes on to its second shader, so the loop is cut without an error.
  if (running(&d)) return KI_STATUS_OK;
  const Running frame{&d, t_running};
  t_running = &frame;
  KtStatus status = KI_STATUS_OK;
  // Shader 1 runs before shader 2, and shader 2 runs even when shader 1 fails; their statuses are
  // or-ed together. A link straight to the instance's own shader is dropped by the owner test,
  // before any call.
  for (KtNat32 a : {kTwoArg("shader 1"), kTwoArg("shader 2")})
    if (auto s = ArgPointer<_KtShader>(d, a); s && s != d.owner) status |= f(s);
  // The frame lives on this call's stack, so it must be unlinked before the return, or running()
  // would later walk into dead memory.
  t_running = frame.outer;
  return status;
}

// Resets the chained shaders along with this one, so that their uniforms are made before shade
// executes them. Their statuses are dropped: a failing link does not fail this reset.
KtStatus two_shaders_uniforms(KtShaderData &d) noexcept {
  each_shader(d, KiShaderReset);
  return KI_STATUS_OK;
}

KtStatus two_shaders_shade(ShadeContext &c) noexcept { return each_shader(c.data, KiShaderExecute); }

constexpr ShaderSpec kTwoShaders = {
    .user_name = "two shaders",
    .class_id = KI_SHADER_CLASS_FOREGROUND,
    .version = kV,
    .params = kTwoParams,
    .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<two_shaders_shade>, .uniforms = DataEntry<two_shaders_uniforms>,
                .load = DataEntry<two_shaders_load>, .unload = NothingToDo},
};

// ---- "npr atmospheric" ----

enum class AtSlot { near_scale, far_scale, snow, view_direction, up, horizontal, fog_colour, count };

// One less than the jitter table's 128 values, because snow_layer reads entries k and k + 1. At
// the last cell, k = 126, the second read takes entry 127, the table's last. More cells need a
// longer table.
constexpr KtNat32 kSnowCells = 127;

// An instance's snow, made by its load entry.
struct Snow {
  KtFloat radius2;       // flake radius squared
  KtFloat jitter;        // jitter scale
  KtFloat noise_amp2;    // noise amplitude squared
  KtFloat inv_noise;     // inverse noise scale
  KtFloat colour[3];     // flake colour
  KtNat8 cells[kSnowCells];
};

// Keeps the factor finite: 0.02 gives 50, while 0 or anything smaller in size than 0.0001 gives 1.
KtFloat inverse_or_one(KtFloat x) noexcept { return std::fabs(x) < 0.0001f ? 1.0f : 1.0f / x; }

// A zero vector comes out as zeros, not NaN. The prerender entry relies on this when the camera
// looks straight along its up vector.
void unit(const double in[3], KtFloat out[3]) noexcept {
  const double n = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(n > 0 ? in[i] / n : 0);
}
void cross(const double a[3], const double b[3], double out[3]) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1], out[1] = a[2] * b[0] - a[0] * b[2], out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const KtFloat a[3], const KtFloat b[3]) noexcept {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

KtStatus atmospheric_load(KtShaderData &d) noexcept {
  if (kv_np_vars_t *v = kv_np_vars()) {
    if (v->ncopies == 0) {
      v->indices = static_cast<KtFloat *>(KiAllocate(kv_np_jitter_count * sizeof(KtFloat)));
      if (v->indices) {
        for (KtNat32 i = 0; i < kv_np_jitter_count; ++i) v->indices[i] = KiRandomFloat() - 0.5f;
        v->ncopies = 1;
      }
    } else {
      ++v->ncopies;
    }
  }
  void *snow = KiAllocate(sizeof(Snow));
  // Zeroed so that an instance shaded before its first uniforms call has no cell set and shows no
  // snow. After a failed allocation the slot holds null, which the uniforms and shade entries test
  // for.
  if (snow) std::memset(snow, 0, sizeof(Snow));
  UniformCell(d, AtSlot::snow).value.ptr = snow;
  return KI_STATUS_OK;
}

KtStatus atmospheric_unload(KtShaderData &d) noexcept {
  if (kv_np_vars_t *v = kv_np_vars(); v && v->ncopies > 0 && --v->ncopies == 0) {
    KiDeallocate(v->indices);
    v->indices = nullptr;
  }
  // The snow record belongs to this instance alone, so it goes at each unload, whatever the
  // table's count says.
  KiDeallocate(UniformCell(d, AtSlot::snow).value.ptr);
  UniformCell(d, AtSlot::snow).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Stores the camera's frame for the fog: the unit up vector, and h, the part of the view direction
// at right angles to it, found as (U x view) x U. With up (0, 1, 0) and view (0, -0.6, -0.8), side
// is (-0.8, 0, 0), made unit (-1, 0, 0), and h is (0, 0, -1).
KtStatus atmospheric_prerender(KtShaderData &d) noexcept {
  KtPoint eye{}, target{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  const KtStatus s = KiViewGetPinhole(nullptr, eye, target, up, &projection, &dimension);
  // On failure the direction cells keep what they held and the caller gets the status.
  if (s != KI_STATUS_OK) return s;
  const double dir[3] = {double(target[0]) - eye[0], double(target[1]) - eye[1], double(target[2]) - eye[2]};
  const double u[3] = {up[0], up[1], up[2]};
  KtFloat *view = UniformCell(d, AtSlot::view_direction).value.f, *U = UniformCell(d, AtSlot::up).value.f;
  unit(dir, view);
  unit(u, U);
  const double v3[3] = {view[0], view[1], view[2]}, U3[3] = {U[0], U[1], U[2]};
  double side[3], h[3];
  cross(U3, v3, side);
  KtFloat side_unit[3];
  // Made unit before the second cross product so that h has length 1; the fog later reads a sine
  // from it.
  unit(side, side_unit);
  const double s3[3] = {side_unit[0], side_unit[1], side_unit[2]};
  cross(s3, U3, h);
  for (int i = 0; i < 3; ++i) UniformCell(d, AtSlot::horizontal).value.f[i] = KtFloat(h[i]);
  return KI_STATUS_OK;
}

// The two noise scales work in opposite senses. The fog's multiplies the coordinates and the
// snow's divides them, so a larger value makes the fog noise finer and the snow noise coarser.
constexpr ParamSpec kAtmosphericParams[] = {
    Local(kLocal, "fog half distance", Float(1000.0), kV, 58),
    Local(kLocal, "fog min half distance", Float(100.0), kV, 59),
    Local(kLocal, "fog max distance", Float(10000.0), kV, 60),
    Local(kLocal, "fog vertical variation", Float(0.5), kV, 61),
    Local(kLocal, "fog noise", Float(0.1), kV, 62),
    Local(kLocal, "fog noise scale", Float(1.0), kV, 63),
    Local(kLocal, "fog colour", Colour(1.0, 1.0, 1.0), kV, 64),
    Local(kLocal, "fog amount", Float(1.0), kV, 65),
    Local(kLocal, "snow near scale", Float(0.1), kV, 66),
    Local(kLocal, "snow far scale", Float(0.02), kV, 67),
    Local(kLocal, "snow flake size", Float(0.4), kV, 68),
    Local(kLocal, "snow flake density", Float(0.4), kV, 69),
    Local(kLocal, "snow noise amplitude", Float(0.2), kV, 70),
    Local(kLocal, "snow noise scale", Float(0.03), kV, 71),
    Local(kLocal, "snow flake colour", Colour(1.0, 1.0, 1.0), kV, 72),
    Local(kLocal, "snow amount", Float(1.0), kV, 73),
};
constexpr ParamIndices kAtArg{kAtmosphericParams};

// Only the snow's shape and the two colours are worked out here. The fog distances, the noise and
// both amounts are not copied; shade reads those arguments directly.
KtStatus atmospheric_uniforms(KtShaderData &d) noexcept {
  auto *snow = UniformPointer<Snow>(d, AtSlot::snow);
  if (!snow) return KI_STATUS_OK;
  const KtFloat size = ArgFloat(d, kAtArg("snow flake size"));
  // The size is a flake's diameter measured in cells, hence the quarter: 0.4 gives 0.04, a radius
  // of 0.2.
  snow->radius2 = size * size * 0.25f;
  // The room a flake has to move in its cell. At size 0.4 this is 0.6, so a table value between
  // -0.5 and 0.5 shifts the flake by at most 0.3; with its radius of 0.2 it just stays inside the
  // cell.
  snow->jitter = 1 - size;
  // Stored as cells per unit of xi and yi: 0.1 gives 10 cells, and the far layer's 0.02 gives 50,
  // so far flakes come out smaller.
  UniformCell(d, AtSlot::near_scale).value.f32 = inverse_or_one(ArgFloat(d, kAtArg("snow near scale")));
  UniformCell(d, AtSlot::far_scale).value.f32 = inverse_or_one(ArgFloat(d, kAtArg("snow far scale")));
  const KtFloat density = ArgFloat(d, kAtArg("snow flake density"));
  // The density is the chance that a cell holds a flake: at 0.4 about 51 of the 127 are set. Both
  // layers read the same flags.
  for (KtNat8 &cell : snow->cells) cell = density > KiRandomFloat() ? 1 : 0;
  std::memcpy(snow->colour, ArgTriple(d, kAtArg("snow flake colour")), sizeof snow->colour);
  // Gamma is applied to the copy, so the argument stays as the caller set it and a second reset
  // does not apply it twice.
  KiShadeApplyGlobalGamma(snow->colour);
  KtFloat *fog = UniformCell(d, AtSlot::fog_colour).value.f;
  std::memcpy(fog, ArgTriple(d, kAtArg("fog colour")), 3 * sizeof(KtFloat));
  KiShadeApplyGlobalGamma(fog);
  const KtFloat amp = ArgFloat(d, kAtArg("snow noise amplitude"));
  snow->noise_amp2 = amp * amp;
  snow->inv_noise = inverse_or_one(ArgFloat(d, kAtArg("snow noise scale")));
  return KI_STATUS_OK;
}

// k is the share of the old colour that stays: 1 leaves co alone and 0 gives to. With co 0, to 1
// and k 0.25 the result is 0.75.
void blend_towards(KtFloat co[3], const KtFloat to[3], KtFloat k) noexcept {
  for (int i = 0; i < 3; ++i) co[i] = to[i] + (co[i] - to[i]) * k;
}

// The cell a coordinate falls in: truncated, less one below zero; kept
// within a range whose products below cannot overflow.
long long cell_of(KtFloat x) noexcept {
  // A NaN comes out of fmin as 1e12, so it does not reach the integer cast, where it would be
  // undefined.
  const double t = std::trunc(std::fmax(-1e12, std::fmin(1e12, double(x))));
  // Without the step down, cell 0 would cover both sides of the axis: 0.5 gives 0 and -0.5 gives
  // -1.
  return static_cast<long long>(t) - (x < 0 ? 1 : 0);
}

// Draws one layer of flakes over "Co". The point is placed in a grid of q cells to the unit; if
// its cell is flagged, the point is shifted by that cell's jitter and its distance from the cell's
// centre is tested. Where no flake covers the point, "Co" is untouched.
void snow_layer(const Snow &snow, const KtFloat *indices, KtFloat q, KtShaderGlobals &g, KtFloat amount) noexcept {
  const KtFloat X = KtFloat(g.xi) * q, Y = KtFloat(g.yi) * q;
  // Folds the endless grid onto the 127 flags, moving each row on by 230. X = 6.5 and Y = 1.5 lie
  // in cells 6 and 1, and (6 + 230) % 127 is 109.
  long long k = (cell_of(X) + 230 * cell_of(Y)) % KtInt32(kSnowCells);
  // In C++ the remainder takes the sign of the left side, so cell -1 of row 0 gives -1 and is
  // moved to 126 here.
  if (k < 0) k += kSnowCells;
  if (!snow.cells[k]) return;
  const KtFloat Xj = X + snow.jitter * indices[k], Yj = Y + snow.jitter * indices[k + 1];
  const KtFloat fx = Xj - std::floor(Xj), fy = Yj - std::floor(Yj);
  const KtFloat d2 = (0.5f - fx) * (0.5f - fx) + (0.5f - fy) * (0.5f - fy);
  // Written as a negated test so that a NaN distance leaves as well. A radius of 0 also ends here,
  // which keeps the division by radius2 below from being by zero.
  if (!(d2 < snow.radius2)) return;
  // Points outside the radius have already left, so the noise can only eat into a flake's outline,
  // not push it outward.
  const KtFloat v = d2 + snow.noise_amp2 * KiNoise2(double(g.xi) * snow.inv_noise, double(g.yi) * snow.inv_noise);
  // The share of the old colour that is kept. At amount 1 it rises from 0.4 at v = 0 to 1 at the
  // rim, so a flake fades outward; v at half of radius2 gives 0.7.
  KtFloat blend;
  if (v < 0) blend = 0.4f;
  else if (v < snow.radius2) blend = 1 - (1 - (0.4f + 0.6f * v / snow.radius2)) * amount;
  else return;
  blend_towards(g.Co, snow.colour, blend);
}

KtStatus atmospheric_shade(ShadeContext &c) noexcept {
  const KtShaderData &d = c.data;
  KtShaderGlobals &g = G(c);
  const KtFloat amount = ArgFloat(d, kAtArg("fog amount"));
  if (amount > 0) {
    double e = 1;
    const KtFloat variation = ArgFloat(d, kAtArg("fog vertical variation"));
    if (variation > 0.001f) {
      const KtFloat *h = UniformTriple(d, AtSlot::horizontal), *U = UniformTriple(d, AtSlot::up);
      const double hi = dot(h, g.unitI), ui = dot(U, g.unitI);
      // The ray without its sideways part. With a level camera, the rays along one row of the
      // picture therefore get the same fog factor.
      const double j[3] = {h[0] * hi + U[0] * ui, h[1] * hi + U[1] * ui, h[2] * hi + U[2] * ui};
      KtFloat J[3];
      unit(j, J);
      const double h3[3] = {h[0], h[1], h[2]}, J3[3] = {J[0], J[1], J[2]};
      double hJ[3];
      cross(h3, J3, hJ);
      // h and J are unit vectors, so this length is the sine of the angle between them: 0 at the
      // horizon, 1 straight up or down.
      double s = std::sqrt(hJ[0] * hJ[0] + hJ[1] * hJ[1] + hJ[2] * hJ[2]);
      if (dot(U, J) < 0) s = -s;  // below the horizon
      // At a variation of 0.5 the factor is 1.5 straight up and 0.5 straight down. The floor keeps
      // it above zero for variations of 1 and more.
      e = std::fmax(0.001, 1 + variation * s);
    }
    double n = 1;
    const KtFloat noise = ArgFloat(d, kAtArg("fog noise"));
    if (noise > 0.001f) {
      const double scale = ArgFloat(d, kAtArg("fog noise scale"));
      n = std::fmax(0.001, 1 + noise * KiNoise2(scale * g.xi, scale * g.yi));
    }
    // With the defaults and no noise this is 1500 straight up and 500 straight down. The minimum,
    // 100, bounds what variation and noise can do together.
    const KtFloat half = KtFloat(std::fmax(double(ArgFloat(d, kAtArg("fog min half distance"))),
                                           ArgFloat(d, kAtArg("fog half distance")) * e * n));
    // At a distance equal to half, about 37% of the colour is left. Beyond the max distance the
    // fog gets no thicker.
    const KtFloat T = std::exp(-std::fmin(g.modI, ArgFloat(d, kAtArg("fog max distance"))) / half);
    // The amount scales what the fog takes away: T = 0.37 at amount 0.5 gives k = 0.685.
    const KtFloat k = 1 - (1 - T) * amount;
    const KtFloat *fog = UniformTriple(d, AtSlot::fog_colour);
    if (k > 0.001f) blend_towards(g.Co, fog, k);
    else std::memcpy(g.Co, fog, 3 * sizeof(KtFloat));
  }
  const KtFloat snow_amount = ArgFloat(d, kAtArg("snow amount"));
  const auto *snow = UniformPointer<const Snow>(d, AtSlot::snow);
  const kv_np_vars_t *v = kv_np_vars();
  if (snow_amount > 0 && snow && v && v->indices) {
    // Far before near, so that near flakes lie over far ones. Both come after the fog, which
    // therefore does not veil them.
    snow_layer(*snow, v->indices, UniformFloat(d, AtSlot::far_scale), g, snow_amount);
    snow_layer(*snow, v->indices, UniformFloat(d, AtSlot::near_scale), g, snow_amount);
  }
  return KI_STATUS_OK;
}

// Rows stand in the order of AtSlot. The assert below compares only the counts, so two rows
// swapped would still compile.
constexpr UniformSpec kAtmosphericUniforms[] = {
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_COLOUR),
};
static_assert(ArgCount<AtSlot>() == std::size(kAtmosphericUniforms));
constexpr const char *kAtmosphericGlobals[] = {"Co", "xi", "yi", "unitI", "modI"};

// The slots are filled by different entries: the snow pointer by load, the three direction cells
// by prerender, the scales and the fog colour by uniforms.
constexpr ShaderSpec kNprAtmospheric = {
    .user_name = "npr atmospheric",
    .class_id = KI_SHADER_CLASS_FOREGROUND,
    .version = kV,
    .params = kAtmosphericParams,
    .uniforms = kAtmosphericUniforms,
    .globals = kAtmosphericGlobals,
    .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<atmospheric_shade>, .uniforms = DataEntry<atmospheric_uniforms>,
                .prerender = DataEntry<atmospheric_prerender>, .load = DataEntry<atmospheric_load>,
                .unload = DataEntry<atmospheric_unload>},
};

}  // namespace

// The registration functions below reach these entries by the same names, so a name has to change
// in both places.
KV_SHADER_ENTRIES(buffered_image, kBufferedImage)
KV_SHADER_ENTRIES(edge, kEdge)
KV_SHADER_ENTRIES(npr_image, kNprImage)
KV_SHADER_ENTRIES(two_shaders, kTwoShaders)
KV_SHADER_ENTRIES(npr_atmospheric, kNprAtmospheric)

KtStatus kvs_buffered_image() noexcept { return RegisterShader(KV_SHADER(buffered_image)); }
KtStatus kvs_edge() noexcept { return RegisterShader(KV_SHADER(edge)); }
KtStatus kvs_npr_image() noexcept { return RegisterShader(KV_SHADER(npr_image)); }
KtStatus kvs_two_shaders() noexcept { return RegisterShader(KV_SHADER(two_shaders)); }
KtStatus kvs_npr_atmospheric() noexcept { return RegisterShader(KV_SHADER(npr_atmospheric)); }
