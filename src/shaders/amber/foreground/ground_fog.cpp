/*
** "ground fog" foreground: a fog densest on a ground plane and thinning
** exponentially with height above it, density (1 / "fog distance")
** e^(-h / "fog height"). The density is integrated in closed form along
** the ray from its origin to the point (or into the ground, or up to a
** ceiling fourteen fog heights up), and the point's colour blends towards
** the fog colour by the transmittance: Co = fog + (Co - fog) T. With no
** fog height the fog is uniform. "max density" caps what the fog hides;
** "ignore background" leaves points past the far distance alone.
**
** A ground normal of zero length has no direction: (0, 0, 1) stands in.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading on any render thread (it writes only the thread's "Co").
*/
#include <cmath>
#include <iterator>

#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/view.h"

namespace {

constexpr double kNoSurface = 1e20;
constexpr KtFloat kFarFloor = 100000;
constexpr LimitSpec kOpen = Limits(0, kUnbounded, true, false), kFree = Limits(-kUnbounded, kUnbounded, false, false);

constexpr ParamSpec kParams[] = {
    FloatParam(KI_PARAM_TYPE_LOCAL, "fog distance", 1000, KI_VERSION_KERO56, 58, kOpen, kOpen),
    FloatParam(KI_PARAM_TYPE_LOCAL, "fog height", 0, KI_VERSION_KERO56, 59, kFree, kFree),
    ColourParam("fog colour", Colour(1, 1, 1), KI_VERSION_KERO56, 60),
    RangedParam(KI_PARAM_TYPE_LOCAL, "ground point", Point(0, 0, 0), KI_VERSION_KERO56, 61,
                Limits3(-kUnbounded, kUnbounded, false, false)),
    RangedParam(KI_PARAM_TYPE_LOCAL, "ground normal", Vector(0, 0, 1), KI_VERSION_KERO60, 62,
                Limits3(-kUnbounded, kUnbounded, false, false), Limits3(-1, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "max density", 1, KI_VERSION_KERO56, 63, Limits(0, 1)),
    Local(KI_PARAM_TYPE_LOCAL, "ignore background", Bool(true), KI_VERSION_KERO56, 64),
    // The first release's normal, for the history only.
    RangedParam(KI_PARAM_TYPE_LOCAL, "ground normal", Vector(0, 0, 1), KI_VERSION_KERO56, 65, Limits3(-1, 1)),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { inv_distance, inv_height, normal, offset, ceiling, reserved, min_t, far_distance, colour, floor, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_FLOAT),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtFloat dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

KtStatus fog_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = 2;
  const KtFloat distance = ArgFloat(d, kArg("fog distance")), height = ArgFloat(d, kArg("fog height"));
  UniformCell(d, Slot::inv_distance).value.f32 = distance > 0 ? 1 / distance : 1;
  UniformCell(d, Slot::inv_height).value.f32 = height > 0 ? 1 / height : 1;
  KtFloat *n = UniformCell(d, Slot::normal).value.f;
  const KtFloat *given = ArgTriple(d, kArg("ground normal"));
  const KtFloat sum = dot(given, given);
  if (sum > 0) {
    const double k = 1 / std::sqrt(double(sum));
    for (int i = 0; i < 3; ++i) n[i] = KtFloat(given[i] * k);
  } else {  // no direction: straight up
    n[0] = n[1] = 0, n[2] = 1;
  }
  UniformCell(d, Slot::offset).value.f32 = -dot(n, ArgTriple(d, kArg("ground point")));
  UniformCell(d, Slot::ceiling).value.f32 = 14 * height;
  UniformCell(d, Slot::floor).value.f32 = KtFloat(std::exp(-60.0));
  const KtFloat M = ArgFloat(d, kArg("max density"));
  UniformCell(d, Slot::min_t).value.f32 = M < 0 ? 1 : M > 1 ? 0 : 1 - M;
  KtDouble near_distance = 0, far_distance = 0;
  KtFloat far_limit = kFarFloor;
  if (KiViewGetClipping(nullptr, &near_distance, &far_distance) == KI_STATUS_OK && KtFloat(far_distance) > kFarFloor)
    far_limit = KtFloat(far_distance);
  UniformCell(d, Slot::far_distance).value.f32 = far_limit;
  KtFloat *colour = UniformCell(d, Slot::colour).value.f;
  for (int i = 0; i < 3; ++i) colour[i] = ArgTriple(d, kArg("fog colour"))[i];
  KiShadeApplyGlobalGamma(colour);
  return KI_STATUS_OK;
}

// The transmittance of the fog along a ray from origin O (unit direction
// u, length L to the point P; L >= 1e20 for none), or a negative value
// when the ray stays below the ground and the colour is left alone.
double transmittance(const KtShaderData &d, const KtFloat O[3], const KtFloat u[3],
                                             const KtFloat P[3], double L) noexcept {
  const KtFloat H = ArgFloat(d, kArg("fog height"));
  const double inv_d = UniformFloat(d, Slot::inv_distance);
  if (!(H > 0)) return KtFloat(std::exp(-L * inv_d));
  const KtFloat *n = UniformTriple(d, Slot::normal);
  const KtFloat offset = UniformFloat(d, Slot::offset);
  double h0 = double(dot(n, O)) + offset;
  const bool above = h0 > 0 || h0 != h0;
  if (!above) h0 = 0;
  const double ceiling14 = UniformFloat(d, Slot::ceiling);
  const double top = above && 2 * h0 > ceiling14 ? 2 * h0 : ceiling14;
  double v = dot(n, u);
  if (v > -1e-6 && v < 0) v = -1e-6;
  else if (v >= 0 && v < 1e-6) v = 1e-6;
  const bool shallow = above && std::fabs(v) < 0.1;
  const double reach = (top - h0) / 0.1;
  double t, he;
  const auto climb = [&] {
    t = (top - h0) / v;
    he = shallow && t > reach ? top * v / 0.1 : top;
  };
  const auto through = [&](double h1) {
    t = L;
    he = shallow && L > reach ? h1 * ((top - h0) / L) / 0.1 : h1;
  };
  if (!(L < kNoSurface)) {
    if (v < 0) {
      if (!above) return -1;
      t = -h0 / v, he = 0;
    } else {
      climb();
    }
  } else {
    const double h1 = KtFloat(dot(n, P) + offset);
    if (v < 0) {
      if (!above) return -1;
      if (h1 < 0) t = -h0 / v, he = 0;
      else through(h1);
    } else if (h1 <= 0) {
      return -1;
    } else if (h1 > top) {
      climb();
    } else if (!above) {
      t = h1 / v, he = h1;
    } else {
      through(h1);
    }
  }
  const double inv_h = UniformFloat(d, Slot::inv_height), floor = UniformFloat(d, Slot::floor);
  const double a = h0 * inv_h, b = he * inv_h;
  const double ea = a < 60 ? std::exp(-a) : floor, eb = b < 60 ? std::exp(-b) : floor;
  const double mean = std::fabs(ea - eb) >= 1e-6 ? (ea - eb) / (b - a) : (ea + eb) * 0.5;
  const double tau = inv_d * t * mean;
  return tau <= 14 ? KtFloat(std::exp(-tau)) : 0.0;
}

KtStatus fog_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat m = g.modI;
  const double L = g.ray_length_book > m ? g.ray_length_book : m;  // global 262: the path from the ray's origin
  const KtFloat origin_point[3] = {g.ray_origin[0], g.ray_origin[1], g.ray_origin[2]};  // global 261
  const KtFloat none[3] = {0, 0, 0};
  const double T = transmittance(d, origin_point, g.unitI, g.Pw ? g.Pw : none, L);
  if (T < 0) return KI_STATUS_OK;  // below the ground
  const KtFloat Tc = std::fmax(UniformFloat(d, Slot::min_t), KtFloat(T));
  if (ArgBool(d, kArg("ignore background")) && m > UniformFloat(d, Slot::far_distance)) return KI_STATUS_OK;
  const KtFloat *fog = UniformTriple(d, Slot::colour);
  for (int i = 0; i < 3; ++i) g.Co[i] = Tc > 0.001f ? fog[i] + (g.Co[i] - fog[i]) * Tc : fog[i];
  return KI_STATUS_OK;
}

constexpr KtNat32 kNormals[] = {4, 7};
constexpr HistorySpec kHistories[] = {{kNormals}};
constexpr const char *kGlobals[] = {"Co", "Pw", "unitI", "modI"};

const ShaderSpec kGroundFog =
    ShaderRow("ground fog", KI_SHADER_CLASS_FOREGROUND, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0}, kParams,
              kHistories, kUniforms, kGlobals, {.shade = ShadeEntry<fog_shade>, .uniforms = DataEntry<fog_uniforms>});

}  // namespace

KV_SHADER_ENTRIES(ground_fog_foreground, kGroundFog)
KtStatus kvs_ground_fog_foreground() noexcept { return RegisterShader(KV_SHADER(ground_fog_foreground)); }
