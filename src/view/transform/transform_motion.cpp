/*
** Linear motion: a procedural class of the module's own, a translation by
** velocity times the scene time, re-evaluated at each update. Before its
** first update a motion maps as the identity.
*/
#include <cmath>
#include <cstring>

#include "ki/clock.h"
#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

KtStatus motion_destroy(void *user) noexcept {
  return KiFreeListDeallocate(kv_xf_variables()->motion_list, user);
}

// The matrices are the motion's own, not copies: the next update rewrites them in place, and they
// go when the motion is destroyed.
KtStatus motion_get_matrix(void *user, double **forward, double **inverse) noexcept {
  auto *m = static_cast<KvLinearMotion *>(user);
  if (forward) *forward = m->forward;
  if (inverse) *inverse = m->inverse;
  return KI_STATUS_OK;
}

KtStatus motion_update(void *user) noexcept {
  auto *m = static_cast<KvLinearMotion *>(user);
  const double t = KiTimeGet();
  // Several updates at one scene time do the work once. The result tells the caller whether the
  // matrices changed: 0 for no, 1 for yes.
  if (t == m->time) return 0;  // unchanged
  m->time = t;
  KiMatrixSetIdentity(m->forward);
  KiMatrixSetIdentity(m->inverse);
  for (int i = 0; i < 3; ++i) {
    // Elements 12 to 14 hold the translation for row vectors. Velocity (2, 0, 0) at time 3 puts 6
    // in forward[12] and -6 in inverse[12], so the inverse needs no general inversion.
    m->forward[12 + i] = t * m->velocity[i];
    m->inverse[12 + i] = -t * m->velocity[i];
  }
  return 1;  // changed
}

KtStatus motion_debug(void *) noexcept { return KI_STATUS_OK; }

// A stored motion is its velocity; it is evaluated afresh after reading.
constexpr KtNat32 kDouble = 5;  // the legacy stream's double

KtStatus motion_write(void *user, void *stream) noexcept {
  auto *m = static_cast<KvLinearMotion *>(user);
  KtStatus s = KI_STATUS_OK;
  // The three components are written in order, the order motion_read takes them back in.
  for (double &v : m->velocity) s |= kv_xf_stream_put(kDouble, &v, stream);
  return s;
}

KvLinearMotion *new_motion(const KtDouble velocity[3]) noexcept {
  auto *m = static_cast<KvLinearMotion *>(KiFreeListAllocate(kv_xf_variables()->motion_list));
  if (!m) return nullptr;
  std::memcpy(m->velocity, velocity, sizeof m->velocity);
  // NaN compares unequal even to itself, so the first update always evaluates, also at time 0.
  m->time = std::nan("");  // not yet evaluated: equal to no time
  KiMatrixSetIdentity(m->forward);
  KiMatrixSetIdentity(m->inverse);
  return m;
}

void *motion_read(void *stream) noexcept {
  KtDouble v[3] = {0, 0, 0};
  // A short stream or a component that is NaN or infinite yields null before anything is
  // allocated, so such values never reach the matrices.
  for (double &x : v)
    if (KI_FAILED(kv_xf_stream_get(kDouble, &x, stream)) || !std::isfinite(x)) return nullptr;
  return new_motion(v);
}

}  // namespace

KtStatus kv_xf_motion_init(KvTransformVariables *v) noexcept {
  v->motion_list = KiFreeListCreate(KI_FREE_LIST_TRANSFORM_MOTION, sizeof(KvLinearMotion));
  if (!v->motion_list) return KI_STATUS_NO_MEMORY;
  KtTransformClass *c = KiTransformClassCreate();
  if (!c) {
    // Clearing the list here makes the module's clean-up skip motion, which has nothing left to
    // undo.
    KiFreeListDestroy(v->motion_list);
    v->motion_list = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  // The cast relies on the base class record sitting at the start of KvProceduralClass.
  v->motion_class = reinterpret_cast<KvProceduralClass *>(c);
  KtStatus s = KiTransformClassSetName(c, "kv:linear-motion");
  s |= KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_DESTROY, reinterpret_cast<KtFunc>(motion_destroy));
  s |= KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_GET_MATRIX, reinterpret_cast<KtFunc>(motion_get_matrix));
  s |= KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_UPDATE, reinterpret_cast<KtFunc>(motion_update));
  s |= KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_DEBUG, reinterpret_cast<KtFunc>(motion_debug));
  v->motion_class->user_write = motion_write;  // the module's own class travels with its velocity
  v->motion_class->user_read = motion_read;
  // A failed name or call-back leaves the list and class in the record; xf_initialise then tears
  // them down through kv_xf_motion_terminate.
  return s;
}

KtStatus kv_xf_motion_terminate(KvTransformVariables *v) noexcept {
  if (!v->motion_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = KiFreeListDestroy(v->motion_list);
  v->motion_list = nullptr;
  if (v->motion_class) s |= KiTransformClassDestroy(&v->motion_class->base);
  v->motion_class = nullptr;
  return s;
}

extern "C" KtTransform KiTransformCreateLinearMotion(const KtDouble velocity[3]) noexcept {
  KvTransformVariables *v = kv_xf_variables();
  if (!v || !velocity || !v->motion_class) return nullptr;
  KvLinearMotion *m = new_motion(velocity);
  if (!m) return nullptr;
  KtTransform t = KiTransformCreateProcedural(&v->motion_class->base, m);
  // On success the transform holds the motion and motion_destroy returns it later; on failure it
  // is still ours to give back.
  if (!t) KiFreeListDeallocate(v->motion_list, m);
  return t;
}
