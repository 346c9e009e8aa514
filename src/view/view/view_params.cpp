/*
** The evaluated quantities of the current view by kind number, for the
** shading module, which keeps pointers to them: screen-vector elements as
** floats (4 eye, 14 window x and y edges, 15 window origin, 17 target, 18
** up, 19 view direction, 23 view-plane normal, 24 field of view, 26 tangent
** of the pixel angle) and as doubles (27 window origin, 28 window x and y
** edges, 43 field of view), and from the matrices record 6
** world-to-screen, 9 pixel window, 11 projection and 12 resolution; 22 is
** the view's change stamp.
**
** The values are copied into the calling thread's own record at each
** call, each at its element's place, so a pointer handed out stays valid
** for the thread's life, reaches the elements after it (the y edge after
** the x edge, the height after the width) and shows the view as of the
** thread's last enquiry (the shading module enquires at its update, for
** each context copy and at image set-up). An unknown kind answers type 0,
** KI_STATUS_BAD_ARGUMENT and diagnostic 1098; a current view that cannot
** be evaluated answers KI_STATUS_BAD_ARGUMENT.
*/
#include <algorithm>
#include <cstring>

#include "ki/status.h"
#include "ki/view.h"
#include "view/view/view_private.h"

namespace {

constexpr KtInt32 kMsgUnknownKind = 1098;

struct Params {
  KtFloat floats[KV_SV_COUNT];
  KtDouble doubles[KV_SV_COUNT];
  KtMatrix world_to_screen;
  KtNat32 pixel_window[4];
  KtNat32 projection;
  KtNat32 resolution[2];
  KtNat32 stamp;
};

thread_local Params t_params;

// Kinds that are screen-vector elements: where they start and how many
// elements the copy takes.
struct VectorKind {
  KtNat32 kind;
  bool doubles;
  KvViewVector first;
  int count;
};

constexpr VectorKind kVectorKinds[] = {
    {4, false, KV_SV_EYE, 3},          {14, false, KV_SV_X_EDGE, 6},        {15, false, KV_SV_WINDOW_ORIGIN, 3},
    {17, false, KV_SV_TARGET, 3},      {18, false, KV_SV_UP, 3},            {19, false, KV_SV_DIRECTION, 3},
    {24, false, KV_SV_FOV, 1},         {26, false, KV_SV_PIXEL_TANGENT, 1}, {27, true, KV_SV_WINDOW_ORIGIN, 3},
    {28, true, KV_SV_X_EDGE, 6},       {23, false, KV_SV_VPN, 3},           {43, true, KV_SV_FOV, 1},
};

void *vector_kind(const _view_config &v, const VectorKind &k, Params &p, KtNat32 *type) noexcept {
  if (k.doubles) {
    std::copy_n(v.vectors->v + k.first, k.count, p.doubles + k.first);
    *type = KI_TYPE_DOUBLE_PTR;
    return p.doubles + k.first;
  }
  std::copy_n(v.float_vectors->v + k.first, k.count, p.floats + k.first);
  *type = KI_TYPE_FLOAT_PTR;
  return p.floats + k.first;
}

}  // namespace

extern "C" KtStatus KiViewParamGet(KtNat32 kind, KtData *cell) noexcept {
  _view_context *c = kv_vc_context();
  if (!cell || !c || !c->current) return KI_STATUS_BAD_ARGUMENT;
  _view_config *v = c->current;
  if (KI_FAILED(kv_vc_view_eval(v, c)) || !v->eval || !v->matrices) return KI_STATUS_BAD_ARGUMENT;
  const _view_matrices &m = *v->matrices;
  Params &p = t_params;
  void *at = nullptr;
  KtNat32 type = KI_TYPE_NAT32_PTR;
  switch (kind) {
    case 6:
      std::memcpy(p.world_to_screen, m.world_to_screen, sizeof p.world_to_screen);
      at = p.world_to_screen;
      type = KI_TYPE_DOUBLE_PTR;
      break;
    case 9: std::copy_n(m.pixel_window, 4, p.pixel_window), at = p.pixel_window; break;
    case 11: p.projection = m.projection, at = &p.projection, type = KI_TYPE_ENUM_PTR; break;
    case 12: p.resolution[0] = m.x_resolution, p.resolution[1] = m.y_resolution, at = p.resolution; break;
    case 22: p.stamp = v->serial, at = &p.stamp; break;
    default:
      for (const VectorKind &k : kVectorKinds)
        if (k.kind == kind) at = vector_kind(*v, k, p, &type);
      if (!at) {
        cell->type = 0;
        return kv_vc_view_diag(kMsgUnknownKind, v);
      }
  }
  cell->type = type;
  cell->value.ptr = at;
  return KI_STATUS_OK;
}
