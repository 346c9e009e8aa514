/*
** Shading utilities: the quadratic smooth step, the float-mapping curves,
** drop-off against an axis, gamma with the module's global gamma, the
** rectangular-wave integral, the perturbed index, the ray-path query,
** the interrupt check and the prototype queries.
**
** Called from shaders on render threads; each reads only the calling
** thread's module context and globals block, and nothing locks (the
** drop-off's camera axes and the knee's coefficients are remembered per
** thread, keyed by the values they come from). Float
** and double steps follow the shaders' expected rounding, so the order of
** the operations below matters.
*/
#include <cmath>
#include <cstring>

#include "kishader/context/space.h"
#include "kishader/shading_private.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

constexpr KtFloat kTiny = 0.000001f;
constexpr KtDouble kPi = 3.14159265358979323846;
constexpr KtFloat kTwoOverPi = 0.63661977236758f;
constexpr KtFloat kOneOverPi = 0.31830988618379f;

KtFloat clamp01(KtFloat v) noexcept { return std::isnan(v) ? 1.0f : v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// The knee curve of mode 4: a line to the knee (U, V), then a parabola to
// (1, 1) with the same slope; a negative r mirrors it about the diagonal.
// Its coefficients depend on p alone.
struct Knee {
  bool straight, rising;
  KtDouble U, V, S, A, B, Q;
};

Knee knee_of(KtFloat p) noexcept {
  KtFloat r = (p >= 1.0f || std::isnan(p)) ? 10.0f : p <= 0.0f ? -10.0f : 20.0f * p - 10.0f;
  r = r < -10.0f ? -10.0f : r > 10.0f ? 10.0f : r;
  if (r > -0.01f && r < 0.01f) return {true, false, 0, 0, 0, 0, 0, 0};
  const bool rising = r >= 0.01f;
  const KtDouble angle = (rising ? 1.0 - 0.1 * r : 1.0 + 0.1 * r) * kPi / 4.0;
  KtDouble U = 0.99 / (8.0 * (std::tan(angle) + 0.125)), V, S;
  if (U > 0.99) {
    U = 0.99;
    V = rising ? 0.0 : 0.00001;
    S = rising ? 0.0 : 0.99 / 0.00001;
  } else if (U >= 0.11 || std::isnan(U)) {
    V = 0.12375 - 0.125 * U;
    if (rising) {
      if (V < 0) V = S = 0;
      else S = V / U;
    } else {
      if (V < 0.00001) {
        V = 0.00001;
        S = U / 0.00001;
      } else {
        S = U / V;
      }
    }
  } else {
    U = V = 0.11;
    S = 1;
  }
  const KtDouble C = 1 - U, A = (U - V) / (U * C * C), B = (V * (U * U + 1) - 2 * U * U) / (U * C * C),
                 Q = U * (U - V) / (C * C);
  return {false, rising, U, V, S, A, B, Q};
}

// The last knee worked out on this thread, by p's bits: a shader asks with
// its one parameter at every point, and the tangent and quotients are
// most of the curve's cost. Keyed by value, so it is never stale.
struct KneeMemo {
  bool set;
  KtNat32 bits;
  Knee knee;
};
thread_local KneeMemo t_knee{};

KtDouble knee(KtDouble t, KtFloat p) noexcept {
  KtNat32 bits;
  std::memcpy(&bits, &p, sizeof bits);
  if (!t_knee.set || t_knee.bits != bits) t_knee = {true, bits, knee_of(p)};
  const Knee &k = t_knee.knee;
  if (k.straight) return t;
  if (k.rising) return t <= k.U ? k.S * t : k.A * t * t + k.B * t + k.Q;
  return t <= k.V ? k.S * t : (std::sqrt(k.B * k.B - 4 * k.A * (k.Q - t)) - k.B) / (2 * k.A);
}

// The spread of modes 1 and 3, from the end values; false when they are equal.
bool spread(KtFloat from, KtFloat to, KtFloat &K) noexcept {
  const KtFloat d = std::fabs(from - to);
  if (d < kTiny) return false;
  KtFloat ma = std::fabs(from), mb = std::fabs(to);
  if (!(ma > kTiny)) ma = kTiny;
  if (!(mb > kTiny)) mb = kTiny;
  K = d > 1.0f ? d : d / std::fmin(ma, mb);
  return true;
}

void normalise(KtFloat v[3]) noexcept {
  const KtDouble q = 1.0 / std::sqrt(static_cast<KtDouble>(v[0]) * v[0] + static_cast<KtDouble>(v[1]) * v[1] +
                                     static_cast<KtDouble>(v[2]) * v[2]);
  for (int i = 0; i < 3; ++i) v[i] = static_cast<KtFloat>(v[i] * q);
}

const KtFloat *view_floats(KtNat32 kind) noexcept {
  KtData cell{};
  if (KI_FAILED(KiViewParamGet(kind, &cell))) return nullptr;
  return static_cast<const KtFloat *>(cell.value.ptr);
}

// Camera axis 0 (right), 1 (up) or 2 (towards the eye), from the eye (kind
// 4), the target (17) and the up vector (18); 18 for another axis.
// The camera axes last worked out on this thread, by the eye, target and up
// they came from (a drop-off asks for one at every point of a view that
// stays put); keyed by the values' bits, so it is never stale.
struct AxesMemo {
  KtFloat from[9];
  KtFloat axis[3][3];
  bool have[3];
};
thread_local AxesMemo t_axes{};

KtStatus si_get_camera_axis(KtNat32 axis, KtFloat out[3]) noexcept {
  if (axis > 2) return KI_STATUS_UNKNOWN_ID;
  const KtFloat *eye = view_floats(4), *target = view_floats(17), *up = view_floats(18);
  if (!eye || !target || !up) return KI_STATUS_BAD_ARGUMENT;  // no current view
  AxesMemo &m = t_axes;
  if (std::memcmp(m.from, eye, 3 * sizeof(KtFloat)) || std::memcmp(m.from + 3, target, 3 * sizeof(KtFloat)) ||
      std::memcmp(m.from + 6, up, 3 * sizeof(KtFloat))) {
    std::memcpy(m.from, eye, 3 * sizeof(KtFloat));
    std::memcpy(m.from + 3, target, 3 * sizeof(KtFloat));
    std::memcpy(m.from + 6, up, 3 * sizeof(KtFloat));
    m.have[0] = m.have[1] = m.have[2] = false;
  } else if (m.have[axis]) {
    std::memcpy(out, m.axis[axis], 3 * sizeof(KtFloat));
    return KI_STATUS_OK;
  }
  const KtFloat back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  if (axis == 2) std::memcpy(out, back, sizeof back);
  else if (axis == 1) std::memcpy(out, up, 3 * sizeof(KtFloat));
  else {
    out[0] = back[1] * up[2] - back[2] * up[1];
    out[1] = back[2] * up[0] - back[0] * up[2];
    out[2] = back[0] * up[1] - back[1] * up[0];
  }
  normalise(out);
  std::memcpy(m.axis[axis], out, 3 * sizeof(KtFloat));
  m.have[axis] = true;
  return KI_STATUS_OK;
}

bool is_one(KtDouble g) noexcept { return std::fabs(g - 1.0) < (std::fabs(g) + 2.0) * 0.0001; }

// The gamma rules shared by the three gamma entries.
KtStatus apply_gamma(KtFloat *colour, KtDouble g, KtDouble lower) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!c->gamma_on || is_one(g)) return KI_STATUS_OK;
  if (!(g > lower)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KvShadeApplyGamma(colour, g);
}

// Integer part of a float, 0 beyond the 32-bit range.
KtFloat whole(KtFloat v) noexcept {
  const KtFloat f = std::floor(v);
  return (f >= 2147483648.0f || f < -2147483648.0f) ? 0.0f : f;
}

KtData enquire(KtShaderPrototype prototype, KtNat32 query) noexcept {
  KtData cell{};
  if (prototype) KiShaderPrototypeEnquire(prototype, query, nullptr, &cell);  // the status is not used
  return cell;
}

}  // namespace

extern "C" {

KtFloat KiSmoothStep(KtDouble lower, KtDouble upper, KtDouble x) noexcept {
  if (lower >= x) return 0.0f;
  if (x >= upper) return 1.0f;
  const KtFloat b = static_cast<KtFloat>((x - lower) / (upper - lower));
  return b <= 0.5f ? 2.0f * b * b : 1.0f - 2.0f * (1.0f - b) * (1.0f - b);
}

KtInt32 KvShadeIntegerExponent(KtFloat e) noexcept {
  const double whole = std::trunc(static_cast<double>(e));
  if (!(std::fabs(whole) < 2147483647.0)) return 0;  // no integer power that large (or a NaN): the float one
  const double f = static_cast<double>(e) - whole;
  if (f < 0.01) return static_cast<KtInt32>(whole);
  if (1.0 - f < 0.01) return static_cast<KtInt32>(whole) + 1;
  return 0;
}

KtStatus KiMapFloat(KtNat32 mode, KtFloat v, KtFloat from, KtFloat to, KtFloat p, KtFloat *out) noexcept {
  if (!out || mode > 5) return KI_STATUS_FAIL;
  const KtFloat t = clamp01(v);
  KtFloat w = 0.0f, K = 0.0f;
  switch (mode) {
    case 0: w = t; break;
    case 2: w = t * t * (3.0f - 2.0f * t); break;
    case 5: w = static_cast<KtFloat>(0.5 * (std::sin(kPi * (t - 0.5)) + 1.0)); break;
    case 1:
    case 3:
      if (!spread(from, to, K)) {
        *out = from;
        return KI_STATUS_OK;
      }
      if (mode == 1) {
        const KtDouble G = K < 1.0f ? 3.7182818284 : 2.7182818284 + K, D = K < 1.0f ? 1.0 : K;
        const KtFloat e = static_cast<KtFloat>(1.0 + t * (std::log(G) - 1.0));
        w = static_cast<KtFloat>((std::exp(static_cast<KtDouble>(e)) - 2.7182818284) / D);
      } else {
        const KtFloat s = clamp01(p), E = K < 1.0f ? 0.0f : K - 1.0f;
        w = std::pow(t, 1.0f + s * E);
      }
      break;
    case 4: {
      const KtDouble W = knee(t, p);
      w = W > 1 ? 1.0f : W < 0 ? 0.0f : static_cast<KtFloat>(W);
      break;
    }
  }
  *out = (1.0f - w) * from + w * to;
  return KI_STATUS_OK;
}

KtStatus kv_si_get_drop_off_dir(KtNat32 direction, KtFloat out[3]) noexcept {
  if (direction > 8) return KI_STATUS_FAIL;
  if (direction <= 2) return si_get_camera_axis(direction, out);
  const KtFloat unit[3] = {direction % 3 == 0 ? 1.0f : 0.0f, direction % 3 == 1 ? 1.0f : 0.0f,
                           direction % 3 == 2 ? 1.0f : 0.0f};
  std::memcpy(out, unit, sizeof unit);
  if (direction >= 6) return KI_STATUS_OK;
  KtShaderGlobals *g = kv_si_thread_block();
  if (g && g->transform) kv_si::store(kv_si::forward_vector(g->transform, kv_si::load(unit)), out);  // not normalised
  return KI_STATUS_OK;
}

KtStatus kv_si_drop_off(KtNat32 kind, const KtFloat *axis, KtFloat p, KtFloat *out) noexcept {
  if (!out) return KI_STATUS_FAIL;
  KtShaderGlobals *g = kv_si_thread_block();
  const KtFloat *N = g ? g->N : nullptr;
  const KtFloat length = N ? std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]) : 0.0f;
  if (length < kTiny || !axis) {
    *out = 0.5f;
    return KI_STATUS_OK;
  }
  KtFloat c = (N[0] / length) * axis[0] + (N[1] / length) * axis[1] + (N[2] / length) * axis[2];
  c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
  const KtFloat across = std::acos(std::fabs(c)) * kTwoOverPi;
  switch (kind) {
    case 0: *out = across; break;
    case 1: *out = std::acos(c) * kOneOverPi; break;
    case 2: return KiMapFloat(4, across, 0.0f, 1.0f, p, out);
    case 3: *out = 1.0f; break;
    case 4: *out = 0.0f; break;
    case 5: {
      const KtFloat m = 1.0f - clamp01(std::isnan(p) ? 1.0f : p);
      if (across >= m) *out = 1.0f;
      else {
        const KtFloat q = across / m;
        *out = q * q * (3.0f - 2.0f * q);
      }
      break;
    }
    default: break;
  }
  return KI_STATUS_OK;
}

KtStatus KiDropOff(KtInt32 kind, KtInt32 direction, KtFloat p, KtFloat *out) noexcept {
  KtFloat axis[3] = {};
  const KtStatus status = kv_si_get_drop_off_dir(static_cast<KtNat32>(direction), axis);
  if (KI_FAILED(status)) return status;
  return kv_si_drop_off(static_cast<KtNat32>(kind), axis, p, out);
}

KtStatus KvShadeApplyGamma(KtFloat *colour, KtDouble power) noexcept {
  for (int i = 0; i < 3; ++i) colour[i] = static_cast<KtFloat>(std::pow(static_cast<KtDouble>(colour[i]), power));
  return KI_STATUS_OK;
}

KtStatus KiShadeApplyGamma(KtFloat *colour, KtDouble gamma) noexcept { return apply_gamma(colour, gamma, 0.0001); }

KtStatus KiShadeApplyGlobalGamma(KtFloat *colour) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? apply_gamma(colour, c->gamma, 0.001) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus KvShadeApplyGlobalInverseGamma(KtFloat *colour) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? apply_gamma(colour, c->gamma_reciprocal, 0.001) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtFloat KiRectWaveIntegration(KtFloat a, KtFloat b, KtFloat w) noexcept {
  const KtFloat ia = whole(a), ib = whole(b), fa = a - ia, fb = b - ib;
  if (ia == ib) return fa > w ? 0.0f : std::fmin(fb, w) - fa;
  return (ib - ia - 1.0f) * w + std::fmax(w - fa, 0.0f) + std::fmin(fb, w);
}

KtFloat kv_si_perturbed_index(KtFloat base, KtFloat s, KtFloat t, KtFloat scale, KtFloat amount) noexcept {
  const KtFloat n = KiNoise2(static_cast<KtDouble>(s * scale), static_cast<KtDouble>(t * scale));
  const KtFloat v = base + (n - 0.5f) * amount;
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

KtInt32 KvRayPathGetContext(void) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  KtShadingModuleContext *c = kv_si_context();
  if (!g) return 0;
  const KtInt32 type = g->sample_type;
  using Depth = KtInt32 (*)(KtInt32);
  if (c && c->ray_path_option == 1 && (type == 2 || type == 3) && c->rt_core_0409)
    if (reinterpret_cast<Depth>(c->rt_core_0409)(1) != 0) return 1;
  return type;
}

KtInt32 KvShaderCheckInterrupt(void) noexcept { return kv_si_check_interrupt() == 64 ? 1 : 0; }

const char *kv_si_proto_get_name(KtShaderPrototype prototype) noexcept {
  return enquire(prototype, KI_SHADER_PROTO_NAME).value.str;
}
KtNat32 kv_si_proto_get_class(KtShaderPrototype prototype) noexcept {
  return enquire(prototype, KI_SHADER_PROTO_CLASS).value.n32;
}
KtVersion kv_si_proto_get_current_version(KtShaderPrototype prototype) noexcept {
  return enquire(prototype, KI_SHADER_PROTO_VERSION).value.n32;
}
const char *kv_si_shader_get_name(KtShader shader) noexcept {
  return shader ? kv_si_proto_get_name(KvShaderPrototypeFromShader(shader)) : nullptr;
}
KtNat32 kv_si_shader_get_arg_count(KtShader shader) noexcept {
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  return shader && !KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names)) ? count : 0;
}
KtNat32 default_transform_get_type(void) noexcept { return 0; }

}  // extern "C"
