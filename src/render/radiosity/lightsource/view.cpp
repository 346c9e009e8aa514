/*
** View dependence: the record of the current view's eye and the six
** planes of its view volume, which meshing and the visibility estimates
** read when view-dependent meshing is on. Built on the thread that drives
** the module; a new record replaces the one before, which is freed first.
*/
#include <cmath>
#include <new>

#include "ki/memory.h"
#include "ki/radiosity.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

// Screen corners (x, y, depth) of each plane, in the record's plane order.
constexpr KtFloat kCorners[6][3][3] = {
    {{1, 1, 0}, {1, 0, 0}, {0, 0, 0}},  // near
    {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}},  // far
    {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // x = 0
    {{1, 0, 1}, {1, 0, 0}, {1, 1, 0}},  // x = 1
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}},  // y = 0
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}},  // y = 1
};
constexpr KtNat32 kEyeParameter = 4;

void free_view(KtRadiosityModuleState &s) noexcept {
  if (s.view_planes) KiDeallocate(s.view_planes);
  s.view_planes = nullptr;
}

}  // namespace

extern "C" KI_API KtStatus plane_from_3points(const KtFloat A[3], const KtFloat B[3], const KtFloat C[3],
                                              KtFloat plane[4]) noexcept {
  const KtFloat u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
  KtFloat n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (!(length > 1e-15)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtFloat &c : n) c = static_cast<KtFloat>(c / length);
  const auto off = [&](const KtFloat p[3]) { return n[0] * p[0] + n[1] * p[1] + n[2] * p[2]; };
  plane[0] = n[0], plane[1] = n[1], plane[2] = n[2];
  plane[3] = -(off(A) + off(B) + off(C)) * 0.33333334f;
  return KI_STATUS_OK;
}

extern "C" KI_API KtRadiosityView *kv_rp_view_create(KtView view) noexcept {
  if (!view || KI_FAILED(KiViewEvaluate(view))) return nullptr;
  void *block = KiAllocate(sizeof(KtRadiosityView));
  if (!block) return nullptr;
  auto *r = new (block) KtRadiosityView{};
  bool ok = true;
  for (int k = 0; k < 6 && ok; ++k) {
    KtFloat w[3][3];
    for (int j = 0; j < 3 && ok; ++j) {
      const KtFloat screen[4] = {kCorners[k][j][0], kCorners[k][j][1], kCorners[k][j][2], 1.0f};
      ok = KvViewProjectScreenToWorld(view, screen, w[j]) == KI_STATUS_OK;
    }
    ok = ok && plane_from_3points(w[0], w[1], w[2], r->planes[k]) == KI_STATUS_OK;
  }
  KtData eye{};
  ok = ok && KiViewGetParameter(view, kEyeParameter, &eye) == KI_STATUS_OK && eye.value.ptr;
  if (ok) {
    for (int i = 0; i < 3; ++i)
      r->eye[i] = eye.type == KI_TYPE_DOUBLE_PTR ? static_cast<KtFloat>(static_cast<const KtDouble *>(eye.value.ptr)[i])
                                                 : static_cast<const KtFloat *>(eye.value.ptr)[i];
    return r;
  }
  KiDeallocate(r);
  return nullptr;
}

// The record before is freed first: one a meshing run, none leaked.
extern "C" KI_API KtStatus kv_rp_view_dependence() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityView *made = kv_rp_view_create(KiViewGet());
  if (!made) return KI_STATUS_ERROR_BAD_ARGUMENT;
  free_view(*s);
  s->view_planes = made;
  return KI_STATUS_OK;
}

KtStatus kv_rp_init_view() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || s->view_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->view_planes = nullptr;
  s->view_initialised = 1;
  return KI_STATUS_OK;
}

KtStatus kv_rp_reset_view(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->view_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (kind != KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) free_view(*s);
  return KI_STATUS_OK;
}

KtStatus kv_rp_term_view() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->view_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  free_view(*s);
  s->view_initialised = 0;
  return KI_STATUS_OK;
}
