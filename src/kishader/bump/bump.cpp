/*
** Bump normals: the shading normal perturbed by the finite-difference
** gradient of a height function, over texture coordinates (2D) or space
** (3D), with a native function or a bytecode one. Everything is read from
** the calling thread's globals block; the step sizes come from the
** current view (a step of 1 in texture units, and the smallest spatial
** step, without one).
**
** A bytecode height function is run through the bytecode machine's call
** service, bound late; without the machine the height is constant and N
** comes back. The program and function of the running call are saved and
** restored around each call, so a height function that bumps in turn does
** not overwrite its caller's.
*/
#include <algorithm>
#include <cmath>

#include "kishader/context/shade_context_private.h"
#include "kishader/context/space.h"
#include "ki/shading_bump.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki/vm.h"
#include "ki/vm_ids.h"

namespace {

using kv_si::V3;

constexpr double kFlat = 1e-20;
constexpr double kAgree = 1e-6;
constexpr double kClose = 0.85;
constexpr double kStepFraction = 0.02;
constexpr double kMinStep = 1e-4, kMaxStep = 0.01;

// The view's resolution; 0 by 0 without a view.
void resolution(double *width, double *height) noexcept {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  if (KiModuleIsInitialised(KI_MODULE_VIEW, 0) != KI_STATUS_OK || KI_FAILED(KiViewGetResolution(nullptr, &w, &h, &aspect)))
    w = h = 0;
  *width = w, *height = h;
}

// x, y and w of the point on the current view's screen; w = 0 without one.
void project(V3 p, double out[3]) noexcept {
  out[0] = out[1] = out[2] = 0.0;
  if (KiModuleIsInitialised(KI_MODULE_VIEW, 0) != KI_STATUS_OK) return;
  KtFloat world[3], screen[4];
  kv_si::store(p, world);
  if (KI_FAILED(KiViewProjectWorldToScreen(world, screen))) return;
  out[0] = screen[0], out[1] = screen[1], out[2] = screen[3];
}

// The texture step: one over the longer on-screen length, in pixels, of
// dPds ds and dPdt dt.
double texture_step(const KtShaderGlobals *g) noexcept {
  const V3 pw = kv_si::load(g->Pw);
  double p0[3], p1[3], p2[3], width, height;
  project(pw + kv_si::load(g->dPds) * (g->ds / 100.0), p1);
  if (p1[2] == 0.0) return 1.0;
  project(pw, p0);
  project(pw + kv_si::load(g->dPdt) * (g->dt / 100.0), p2);
  if (p2[2] == 0.0 || p0[2] == 0.0) return 1.0;
  resolution(&width, &height);
  const auto pixels = [&](const double *q) {
    return std::hypot((q[0] / q[2] - p0[0] / p0[2]) * width * 100.0, (q[1] / q[2] - p0[1] / p0[2]) * height * 100.0);
  };
  const double longest = std::max(pixels(p1), pixels(p2));
  return longest <= 1e-6 ? 1e6 : 1.0 / longest;
}

// n rotated by the rotation that takes unit a to unit b, about their
// common normal through p: the module's scratch transform, or the same
// rotation written out while the transform module is down.
constexpr double kDegreesPerRadian = 57.29577951308232;

V3 rotate_between(V3 n, V3 a, V3 b, double cosine, V3 p) noexcept {
  V3 axis = kv_si::cross(a, b);
  const double len = kv_si::length(axis);
  if (len == 0.0) return n;
  const double angle = std::acos(std::clamp(cosine, -1.0, 1.0));
  KtShadingModuleContext *c = kv_si_context();
  if (c && c->transform) {
    const KtDouble point[3] = {p.x, p.y, p.z}, direction[3] = {axis.x, axis.y, axis.z}, in[3] = {n.x, n.y, n.z};
    KtDouble out[3];
    KiTransformReset(c->transform);
    if (!KI_FAILED(KiTransformRotateAxis(c->transform, point, direction, angle * kDegreesPerRadian)) &&
        !KI_FAILED(KiTransformDoubleNormal(out, point, in, c->transform)))
      return {out[0], out[1], out[2]};
  }
  axis = axis * (1.0 / len);
  const double co = std::cos(angle), si = std::sin(angle);
  return n * co + kv_si::cross(axis, n) * si + axis * (kv_si::dot(axis, n) * (1.0 - co));
}

V3 unit(V3 v) noexcept { return v * (1.0 / kv_si::length(v)); }

// The bytecode height function of the running call.
struct Bytecode {
  KtByteCodeProgram *program;
  KtInt32 function;
};
thread_local Bytecode t_bytecode{nullptr, 0};

class Running {  // saves and restores the caller's pair
 public:
  Running(KtByteCodeProgram *program, KtInt32 function) noexcept : saved_(t_bytecode) {
    t_bytecode = {program, function};
  }
  ~Running() { t_bytecode = saved_; }

 private:
  Bytecode saved_;
};

using InvokeById = KtStatus (*)(KtByteCodeProgram *, KtInt32, KtData *, KtNat32, KtData *);

KtFloat run_bytecode(KtData *args, KtNat32 count) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  auto invoke = reinterpret_cast<InvokeById>(c && c->vm_call ? c->vm_call : nullptr);
  if (!invoke && KiModuleIsInitialised(KI_MODULE_VM, 0) == KI_STATUS_OK)
    invoke = reinterpret_cast<InvokeById>(KiCallBackGet(KI_CALL_BACK_VM_PROGRAM_INVOKE_BY_ID));
  if (!invoke || !t_bytecode.program) return 0.0f;  // a constant height: N comes back
  KtData result{};
  if (KI_FAILED(invoke(t_bytecode.program, t_bytecode.function, args, count, &result))) return 0.0f;
  switch (result.type) {
    case KI_TYPE_FLOAT: return result.value.f[0];
    case KI_TYPE_DOUBLE: return static_cast<KtFloat>(result.value.f64);
    case KI_TYPE_INT32: return static_cast<KtFloat>(result.value.i32);
    default: return 0.0f;
  }
}

KtFloat bytecode_height_2d(KtDouble s, KtDouble t, void *user) noexcept {
  KtData args[3]{};
  args[0].type = args[1].type = KI_TYPE_DOUBLE;
  args[0].value.f64 = s;
  args[1].value.f64 = t;
  args[2].type = KI_TYPE_POINTER;
  args[2].value.ptr = user;
  return run_bytecode(args, 3);
}

KtFloat bytecode_height_3d(const KtFloat *p, void *user) noexcept {
  KtData args[2]{};
  args[0].type = KI_TYPE_POINT;
  for (int i = 0; i < 3; ++i) args[0].value.f[i] = p[i];
  args[1].type = KI_TYPE_POINTER;
  args[1].value.ptr = user;
  return run_bytecode(args, 2);
}

}  // namespace

extern "C" {

KtStatus KiCalculateNormal2D(KtFloat *out, KtDouble s, KtDouble t, KtHeight2D height, void *user) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!out || !height || !g || !g->N || !g->Pw || !g->dPds || !g->dPdt) return KI_STATUS_BAD_ARGUMENT;
  const V3 N = kv_si::load(g->N), Ng = kv_si::load(g->Ng);
  kv_si::copy3(out, g->N);
  const double c = texture_step(g);
  const KtFloat f0 = height(s, t, user);
  const KtFloat hs = height(s + c, t, user) - f0;
  const KtFloat ht = height(s, t + c, user) - f0;
  if (hs == 0.0f && ht == 0.0f) return KI_STATUS_OK;
  const bool flip = (g->texture_orientation != 0) != (g->reverse != 0);
  const bool own_frame = static_cast<KtInt32>(g->vertex_offsets[KV_SI_FIELD_TEXCOORDS]) < 0 ||
                         static_cast<KtInt32>(g->vertex_offsets[KV_SI_FIELD_NORMAL]) < 0 || g->texture_space_done;
  const V3 base = own_frame ? N : Ng;
  const V3 a = kv_si::load(g->dPds) * c + base * hs, b = kv_si::load(g->dPdt) * c + base * ht;
  V3 n = flip ? kv_si::cross(b, a) : kv_si::cross(a, b);
  if (kv_si::length(n) < kFlat) return KI_STATUS_OK;
  n = unit(n);
  if (!own_frame) {
    const double q = kv_si::dot(N, Ng);
    if (1.0 - q < kAgree) {
    } else if (q > kClose && kv_si::dot(n, Ng) > kClose) {
      n = n - Ng + N;
      if (kv_si::length(n) > 0.0) n = unit(n);
    } else {
      n = rotate_between(n, Ng, N, q, kv_si::load(g->Pw));
    }
  }
  if (kv_si::dot(n, N) < 0.0) n = -n;
  kv_si::store(n, out);
  return KI_STATUS_OK;
}

KtStatus KiCalculateNormal3D(KtFloat *out, const KtFloat *point, KtHeight3D height, void *user) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  KtShadingModuleContext *m = kv_si_context();
  if (!out || !point || !height || !g || !g->N) return KI_STATUS_BAD_ARGUMENT;
  const V3 n = kv_si::load(g->N);
  const V3 t1 = std::fabs(n.x) < 0.001 && std::fabs(n.y) < 0.001 ? V3{-n.z, 0, n.x} : V3{-n.y, n.x, 0};
  const V3 t2 = kv_si::cross(n, t1);
  double step = 0.0;
  if (m && m->pixel_ray_direction) {
    const auto *pixel = static_cast<const KtFloat *>(m->view[KV_SI_VIEW_PIXEL_TANGENT]);  // at unit distance
    step = (pixel ? *pixel : 0.0) * g->ray_length * kStepFraction;
  } else if (m) {
    double width, height;
    resolution(&width, &height);
    const auto *edge = static_cast<const KtDouble *>(m->view[KV_SI_VIEW_EDGES_DOUBLE]);  // the window's x edge
    if (edge && width > 0) step = std::sqrt(edge[0] * edge[0] + edge[1] * edge[1] + edge[2] * edge[2]) / width * kStepFraction;
  }
  double k;
  if (step < kMinStep) step = kMinStep, k = 1.0 / kMinStep;
  else if (step > kMaxStep) step = kMaxStep, k = 1.0 / kMaxStep;
  else k = 1.0 / step;
  const V3 d1 = unit(t1) * step, d2 = unit(t2) * step;
  const V3 p = kv_si::load(point);
  KtFloat q1[3], q2[3];
  kv_si::store(p + d1, q1);
  kv_si::store(p + d2, q2);
  const double f0 = height(point, user), f1 = height(q1, user), f2 = height(q2, user);
  const V3 a = (d1 + n * (f1 - f0)) * k, b = (d2 + n * (f2 - f0)) * k;
  const V3 c = kv_si::cross(a, b);
  const double len = kv_si::length(c);
  if (len == 0.0 || !std::isfinite(len))
    kv_si::copy3(out, g->N);  // a zero-length result keeps N
  else
    kv_si::store(c * (1.0 / len), out);
  return KI_STATUS_OK;
}

KtStatus KiCalculateNormal2DBytecode(KtFloat *out, KtDouble s, KtDouble t, KtByteCodeProgram *program,
                                     KtInt32 function, void *user) noexcept {
  Running running(program, function);
  return KiCalculateNormal2D(out, s, t, bytecode_height_2d, user);
}

KtStatus KiCalculateNormal3DBytecode(KtFloat *out, const KtFloat *point, KtByteCodeProgram *program,
                                     KtInt32 function, void *user) noexcept {
  Running running(program, function);
  return KiCalculateNormal3D(out, point, bytecode_height_3d, user);
}

}  // extern "C"
