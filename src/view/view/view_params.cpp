/*
** A view's evaluated quantities by kind number, its comparison item by
** item, and the door through which an interface shader hands its results
** to evaluation.
**
** KiViewGetParameter answers pointers into the view's live records; for
** the current view (KiViewParamGet) they point into the context's working
** record, which is embedded in the context, so a pointer stays valid for
** the thread's life and shows whichever view is current. KiViewParamGet
** evaluates a modified current view first, except while an evaluation
** runs on the thread (the shading module reads its pointers from inside
** shaders). Renderers call it per ray: one thread-local load, a flag test
** and a table row. KiViewSetParameter is accepted only while the view's
** evaluation is collecting. Per thread, no lock.
*/
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "ki/status.h"
#include "view/view/view_private.h"

namespace {

enum class From : KtNat8 { none, matrices, floats, doubles, record };

struct Kind {
  KtNat32 type;
  From from;
  KtNat32 at;     // byte offset in the matrices record, or screen-vector element
  KtNat32 count;  // elements the pointer reaches; 0 for the whole record
};

constexpr KtNat32 F = KI_TYPE_FLOAT_PTR, D = KI_TYPE_DOUBLE_PTR, N = KI_TYPE_NAT32_PTR, E = KI_TYPE_ENUM_PTR;
#define KV_VC_M(member) From::matrices, static_cast<KtNat32>(offsetof(_view_matrices, member))

// By kind number, 0 .. 48; a row of type 0 is an unknown kind.
constexpr Kind kKinds[] = {
    /* 0 */ {},
    {F, KV_VC_M(image_window), 6},
    {},
    {F, From::floats, KV_SV_ASPECT, 1},
    {F, From::floats, KV_SV_EYE, 3},
    /* 5 */ {},
    {D, KV_VC_M(world_to_screen), 16},
    {},
    {},
    {N, KV_VC_M(pixel_window), 4},
    /* 10 */ {},
    {E, KV_VC_M(projection), 1},
    {N, KV_VC_M(x_resolution), 2},
    {},
    {F, From::floats, KV_SV_X_EDGE, 3},
    /* 15 */ {F, From::floats, KV_SV_WINDOW_ORIGIN, 3},
    {F, From::floats, KV_SV_SCREEN_X, 3},
    {F, From::floats, KV_SV_TARGET, 3},
    {F, From::floats, KV_SV_UP, 3},
    {F, From::floats, KV_SV_DIRECTION, 3},
    /* 20 */ {F, From::floats, KV_SV_NEAR, 1},
    {F, From::floats, KV_SV_FAR, 1},
    {N, From::record, 0, 0},
    {F, From::floats, KV_SV_VPN, 3},
    {F, From::floats, KV_SV_FOV, 1},
    /* 25 */ {F, From::floats, KV_SV_PIXEL_ANGLE, 1},
    {F, From::floats, KV_SV_PIXEL_TANGENT, 1},
    {D, From::doubles, KV_SV_WINDOW_ORIGIN, 3},
    {D, From::doubles, KV_SV_X_EDGE, 3},
    {D, From::doubles, KV_SV_SCREEN_X, 3},
    /* 30 */ {D, KV_VC_M(shutter_interval), 1},
    {D, KV_VC_M(world_to_screen), 16},
    {D, KV_VC_M(screen_to_world), 16},
    {F, From::floats, KV_SV_SCREEN_SIZE, 1},
    {F, From::floats, KV_SV_PLANE_DISTANCE, 1},
    /* 35 */ {D, From::doubles, KV_SV_ASPECT, 1},
    {D, From::doubles, KV_SV_EYE, 3},
    {D, From::doubles, KV_SV_TARGET, 3},
    {D, From::doubles, KV_SV_UP, 3},
    {D, From::doubles, KV_SV_DIRECTION, 3},
    /* 40 */ {D, From::doubles, KV_SV_NEAR, 1},
    {D, From::doubles, KV_SV_FAR, 1},
    {D, From::doubles, KV_SV_VPN, 3},
    {D, From::doubles, KV_SV_FOV, 1},
    {D, From::doubles, KV_SV_PIXEL_ANGLE, 1},
    /* 45 */ {D, From::doubles, KV_SV_PIXEL_TANGENT, 1},
    {},
    {D, From::doubles, KV_SV_SCREEN_SIZE, 1},
    {D, From::doubles, KV_SV_PLANE_DISTANCE, 1},
};
#undef KV_VC_M
static_assert(std::size(kKinds) == 49);

// Fills the cell from the record; false for an unknown kind.
inline bool point_into(_view_config *v, KtNat32 kind, KtData *cell) noexcept {
  if (kind >= std::size(kKinds) || kKinds[kind].from == From::none) return false;
  const Kind &k = kKinds[kind];
  void *at = nullptr;
  switch (k.from) {
    case From::matrices: at = reinterpret_cast<char *>(v->matrices) + k.at; break;
    case From::floats: at = v->float_vectors->v + k.at; break;
    case From::doubles: at = v->vectors->v + k.at; break;
    case From::record: at = v; break;
    case From::none: break;
  }
  cell->type = k.type;
  cell->value.ptr = at;
  return true;
}

// The payload of a set: what each kind stores and the flag it sets.
enum class Slot : KtNat8 { none, aspect, eye, projection, target, up, direction, near, far, vpn, fov, w2s, s2w, size };

Slot slot_of(KtNat32 kind) noexcept {
  switch (kind) {
    case 3: case 35: return Slot::aspect;
    case 4: case 36: return Slot::eye;
    case 11: return Slot::projection;
    case 17: case 37: return Slot::target;
    case 18: case 38: return Slot::up;
    case 19: case 39: return Slot::direction;
    case 20: case 40: return Slot::near;
    case 21: case 41: return Slot::far;
    case 23: case 42: return Slot::vpn;
    case 24: case 43: return Slot::fov;
    case 31: return Slot::w2s;
    case 32: return Slot::s2w;
    case 33: case 47: return Slot::size;
    default: return Slot::none;
  }
}

// Both matrices stored agree with a given determinant; the one of
// world-to-screen as it now stands is kept.
bool determinant_ok(_view_eval &e) noexcept {
  const double det = KiMatrixDeterminant(e.world_to_screen);
  if (!(std::fabs(det) >= 1e-20)) return false;
  if (e.determinant != 0.0 && !kv_vc::nearly_equal(det, e.determinant)) return false;
  e.determinant = det;
  return true;
}

// ---- comparison ----

constexpr KtNat32 kAll = 0x80000000u;
constexpr int kItems = 26;

bool same_bytes(const void *a, const void *b, size_t n) noexcept { return std::memcmp(a, b, n) == 0; }

bool same_item(int item, const _view_config *a, const _view_config *b) noexcept {
  const _view_matrices &ma = *a->matrices, &mb = *b->matrices;
  const KtFloat *fa = a->float_vectors->v, *fb = b->float_vectors->v;
  auto vec = [&](int at) { return same_bytes(fa + at, fb + at, 3 * sizeof(KtFloat)); };
  auto num = [&](int at) { return fa[at] == fb[at]; };
  switch (item) {
    case 0: return same_bytes(ma.image_window, mb.image_window, sizeof ma.image_window + sizeof ma.depth_range);
    case 1: return num(KV_SV_ASPECT);
    case 2: return vec(KV_SV_EYE);
    case 3: return same_bytes(ma.world_to_screen, mb.world_to_screen, 2 * sizeof(KtMatrix));
    case 4: return ma.pixel_window[0] == mb.pixel_window[0];
    case 5: return ma.projection == mb.projection;
    case 6: return ma.x_resolution == mb.x_resolution;
    case 7: return vec(KV_SV_X_EDGE);
    case 8: return vec(KV_SV_WINDOW_ORIGIN);
    case 9: return vec(KV_SV_SCREEN_X);
    case 10: return vec(KV_SV_TARGET);
    case 11: return vec(KV_SV_UP);
    case 12: return vec(KV_SV_DIRECTION);
    case 13: return num(KV_SV_NEAR);
    case 14: return num(KV_SV_FAR);
    case 15: return a->serial == b->serial;
    case 16: return vec(KV_SV_VPN);
    case 17: return num(KV_SV_FOV);
    case 18: case 19: return num(KV_SV_PIXEL_ANGLE);  // 19 stands for the tangent
    case 20: return ma.shutter_interval == mb.shutter_interval;
    case 21: case 22: return same_bytes(ma.world_to_screen, mb.world_to_screen, sizeof(KtMatrix));  // 22: its inverse
    case 23: return num(KV_SV_SCREEN_SIZE);
    case 24: return num(KV_SV_PLANE_DISTANCE);
    case 25: return a->sub_image_set == b->sub_image_set && a->x_resolution == b->x_resolution &&
                    a->y_resolution == b->y_resolution && a->sub_x_min == b->sub_x_min &&
                    a->sub_x_max == b->sub_x_max && a->sub_y_min == b->sub_y_min && a->sub_y_max == b->sub_y_max &&
                    a->pixel_aspect == b->pixel_aspect;
  }
  return true;
}

}  // namespace

size_t kv_vc_param_bytes(KtNat32 kind) noexcept {
  if (kind >= std::size(kKinds)) return 0;
  const Kind &k = kKinds[kind];
  return size_t(k.count) * (k.type == D ? sizeof(KtDouble) : sizeof(KtNat32));  // floats, enums and words are 4 bytes
}

extern "C" KtStatus KiViewGetParameter(KtView view, KtNat32 kind, KtData *cell) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !cell) return KI_STATUS_BAD_ARGUMENT;
  if (point_into(v, kind, cell)) return KI_STATUS_OK;
  cell->type = KI_TYPE_NULL;
  return kv_vc_view_diag(KV_VC_MSG_UNKNOWN_KIND, kv_vc_handle(c, view));
}

extern "C" KtStatus KiViewParamGet(KtNat32 kind, KtData *cell) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  _view_config *v = &c->working;
  if ((v->flags & KV_VC_FLAG_MODIFIED) && !c->evaluating) kv_vc_view_eval(v, c);  // a failure keeps the last values
  if (point_into(v, kind, cell)) return KI_STATUS_OK;
  cell->type = KI_TYPE_NULL;
  return kv_vc_view_diag(KV_VC_MSG_UNKNOWN_KIND, c->current);
}

extern "C" KtStatus KiViewSetParameter(KtView view, KtNat32 kind, const KtData *value) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  _view_config *handle = kv_vc_handle(c, view);
  _view_eval *e = v->eval;
  if (!e || !(e->flags & KV_VE_COLLECTING)) return kv_vc_view_diag(KV_VC_MSG_SET_OUTSIDE, handle);
  const Slot slot = value ? slot_of(kind) : Slot::none;
  if (slot == Slot::none) return kv_vc_view_diag(KV_VC_MSG_BAD_PARAMETER, handle);
  const KtDataValue &p = value->value;
  switch (slot) {
    case Slot::aspect: e->aspect = p.f64, e->flags |= KV_VE_ASPECT; break;
    case Slot::eye: kv_vc::copy3(e->eye, p.d), e->flags |= KV_VE_EYE; break;
    case Slot::projection: e->perspective = p.i32 == 2, e->flags |= KV_VE_PROJECTION; break;
    case Slot::target: kv_vc::copy3(e->target, p.d), e->flags |= KV_VE_TARGET; break;
    case Slot::up: kv_vc::copy3(e->up, p.d), e->flags |= KV_VE_UP; break;
    case Slot::direction: kv_vc::copy3(e->direction, p.d), e->flags |= KV_VE_DIRECTION; break;
    case Slot::near: e->near_distance = p.f64, e->flags |= KV_VE_NEAR; break;
    case Slot::far: e->far_distance = p.f64, e->flags |= KV_VE_FAR; break;
    case Slot::vpn: kv_vc::copy3(e->vpn, p.d), e->flags |= KV_VE_VPN; break;
    case Slot::fov: e->field_of_view = p.f64, e->flags |= KV_VE_FOV; break;
    case Slot::size: e->screen_size = p.f64, e->flags |= KV_VE_SCREEN_SIZE; break;
    case Slot::w2s:
    case Slot::s2w: {
      if (!p.ptr) return kv_vc_view_diag(KV_VC_MSG_BAD_PARAMETER, handle);
      KtMatrix kept;
      double *into = slot == Slot::w2s ? e->world_to_screen : e->screen_to_world;
      std::memcpy(kept, into, sizeof kept);
      std::memcpy(into, p.ptr, sizeof(KtMatrix));
      if (!determinant_ok(*e)) {
        std::memcpy(into, kept, sizeof kept);
        return kv_vc_view_diag(KV_VC_MSG_BAD_PARAMETER, handle);
      }
      e->flags |= slot == Slot::w2s ? KV_VE_WORLD_TO_SCREEN : KV_VE_SCREEN_TO_WORLD;
      break;
    }
    case Slot::none: break;
  }
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewCompare(KtView a, KtView b, KtNat32 mask, KtNat32 *differences) noexcept {
  _view_context *c = kv_vc_context();
  const _view_config *x = kv_vc_resolve(c, a), *y = kv_vc_resolve(c, b);
  if (!x || !y || !differences) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 result = 0;
  for (int i = 0; i < kItems; ++i) {
    if (mask != kAll && !(mask & (1u << i))) continue;
    if (same_item(i, x, y)) continue;
    if (mask == kAll) {
      *differences = kAll;
      return KI_STATUS_OK;
    }
    result |= 1u << i;
  }
  *differences = result;
  return KI_STATUS_OK;
}
