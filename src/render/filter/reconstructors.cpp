/*
** Reconstructors: the box, triangle and gaussian kinds and the generic
** operations that call a kind through the operations its kind function
** handed out. A record comes from the reconstructor pool; its accumulator
** block is made once by the kind's create and cleared for every pixel, so
** accumulation allocates nothing. Weights are single precision but for
** the gaussian's exponential and the normal's length. One thread at a time
** per reconstructor; nothing is locked.
*/
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "render/filter/filter_private.h"

namespace {

using State = KtReconstructorState;
using CreateOp = KtStatus (*)(void **slot);
using StateOp = KtStatus (*)(void *state);
using ContextOp = KtStatus (*)(void *state, KtShadeContext context);

// 1 / integral of exp(-16 r^2) over the plane's unit square about the centre
// ((sqrt(pi)/4) erf 2 per axis); tests/render/filter/gaussian_constant.py.
constexpr double kGaussianScale = 2.2673644641825876;

KtStatus recon_create(void **slot) noexcept {
  auto *s = static_cast<State *>(KiAllocate(sizeof(State)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  *slot = s;
  return KI_STATUS_OK;
}
KtStatus recon_destroy(void *state) noexcept {
  KiDeallocate(state);
  return KI_STATUS_OK;
}
KtStatus recon_reset(void *state) noexcept {
  std::memset(state, 0, sizeof(State));
  return KI_STATUS_OK;
}

struct Sample {
  KtFloat Xo, Yo;
  KvFtSample v;
};
Sample read(KtShadeContext c) noexcept {
  Sample s;
  s.Xo = c->Xo, s.Yo = c->Yo;
  kv_ft_sample_get(c, KiShaderGetGlobals(), s.v);
  return s;
}
void add(State &st, const Sample &s, KtFloat w) noexcept {
  for (int i = 0; i < 3; ++i) {
    st.Co[i] += w * s.v.Co[i];
    st.To[i] += w * s.v.To[i];
    st.N[i] += w * s.v.N[i];
  }
  st.alpha += w * s.v.alpha;
}

KtStatus recon_box_accumulate(void *state, KtShadeContext c) noexcept {
  auto &st = *static_cast<State *>(state);
  ++st.weight.count;
  add(st, read(c), 1.0f);
  return KI_STATUS_OK;
}

KtFloat tent(KtFloat u) noexcept {
  if (u < -0.5f || u > 0.5f) return 0.0f;
  return u <= 0.0f ? 2.0f + 4.0f * u : 2.0f - 4.0f * u;
}
KtStatus recon_tri_accumulate(void *state, KtShadeContext c) noexcept {
  auto &st = *static_cast<State *>(state);
  const Sample s = read(c);
  const KtFloat wx = tent(s.Xo - 0.5f), wy = tent(s.Yo - 0.5f);
  const KtFloat w = wx < wy ? wx : wy;
  if (w > 0.0f) {
    st.weight.sum += w;
    add(st, s, w);
  }
  return KI_STATUS_OK;
}

KtStatus recon_gauss_accumulate(void *state, KtShadeContext c) noexcept {
  auto &st = *static_cast<State *>(state);
  const Sample s = read(c);
  const KtFloat dx = s.Xo - 0.5f, dy = s.Yo - 0.5f;
  const KtFloat r2 = dx * dx + dy * dy;
  if (r2 < -0.5f || r2 > 0.5f) return KI_STATUS_OK;
  const auto w = static_cast<KtFloat>(std::exp(-16.0 * double(r2)) * kGaussianScale);
  if (w > 0.0f) {
    st.weight.sum += w;
    add(st, s, w);
  }
  return KI_STATUS_OK;
}

// Means into the context; 2 and alpha 0 when nothing weighs. Opposite
// normals sum to zero and normalise to NaN, as callers have always seen.
KtStatus write_value(const State &st, KtFloat weight, KtShadeContext c) noexcept {
  if (!(weight > 0.0f)) {
    KiShadeContextSetAlpha(c, 0.0f);
    return KI_STATUS_FAIL;
  }
  const KtFloat f = 1.0f / weight;
  KvFtSample v;
  for (int i = 0; i < 3; ++i) {
    v.Co[i] = st.Co[i] * f;
    v.To[i] = st.To[i] * f;
    v.N[i] = st.N[i] * f;
  }
  const double len = std::sqrt(double(v.N[0]) * v.N[0] + double(v.N[1]) * v.N[1] + double(v.N[2]) * v.N[2]);
  for (KtFloat &n : v.N) n = static_cast<KtFloat>(n / len);
  v.alpha = st.alpha * f;
  kv_ft_sample_set(c, KiShaderGetGlobals(), v);
  return KI_STATUS_OK;
}
KtStatus recon_box_get(void *state, KtShadeContext c) noexcept {
  const auto &st = *static_cast<const State *>(state);
  return write_value(st, static_cast<KtFloat>(st.weight.count), c);
}
KtStatus recon_sum_get(void *state, KtShadeContext c) noexcept {
  const auto &st = *static_cast<const State *>(state);
  return write_value(st, st.weight.sum, c);
}

// The three kinds share create, destroy and reset; they differ in weight.
constexpr KvFtOpRow kBoxOps[] = {&kv_ft_op<&recon_create>, &kv_ft_op<&recon_destroy>, &kv_ft_op<&recon_reset>, &kv_ft_op<&recon_box_accumulate>,
                              &kv_ft_op<&recon_box_get>};
constexpr KvFtOpRow kTriangleOps[] = {&kv_ft_op<&recon_create>, &kv_ft_op<&recon_destroy>, &kv_ft_op<&recon_reset>,
                                   &kv_ft_op<&recon_tri_accumulate>, &kv_ft_op<&recon_sum_get>};
constexpr KvFtOpRow kGaussianOps[] = {&kv_ft_op<&recon_create>, &kv_ft_op<&recon_destroy>, &kv_ft_op<&recon_reset>,
                                   &kv_ft_op<&recon_gauss_accumulate>, &kv_ft_op<&recon_sum_get>};

KtStatus call_state(KvFtOp f, void *state) noexcept {
  return reinterpret_cast<StateOp>(f)(state);
}
KtStatus call_context(KvFtOp f, void *state, KtShadeContext c) noexcept {
  return reinterpret_cast<ContextOp>(f)(state, c);
}

}  // namespace

bool kv_ft_own_recon_kind(KtReconstructorKindFunc f) noexcept {
  return f == &KiReconstructorBox || f == &KiReconstructorTriangle || f == &KiReconstructorGaussian;
}

extern "C" KtStatus KiReconstructorBox(KtNat32 code, KtData *cell) noexcept { return kv_ft_answer(kBoxOps, code, cell); }
extern "C" KtStatus KiReconstructorTriangle(KtNat32 code, KtData *cell) noexcept {
  return kv_ft_answer(kTriangleOps, code, cell);
}
extern "C" KtStatus KiReconstructorGaussian(KtNat32 code, KtData *cell) noexcept {
  return kv_ft_answer(kGaussianOps, code, cell);
}

extern "C" KtReconstructor *KiReconstructorCreate(KtReconstructorKindFunc kind) noexcept {
  KvFtThread *t = kv_ft_thread();
  if (!t || !kind) return nullptr;
  auto *r = static_cast<KtReconstructor *>(KiFreeListAllocate(t->shared->reconstructors));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->kind = kind;
  KvFtOp *ops[] = {&r->create, &r->destroy, &r->reset, &r->accumulate, &r->value};
  for (KtNat32 code = 0; code < std::size(ops); ++code) {
    KtData cell{};
    if (kind(code, &cell) != KI_STATUS_OK) break;  // this and later operations stay empty
    *ops[code] = cell.value.func;
  }
  // A kind without create, or one whose state could not be made, gives no
  // reconstructor: its operations would run on no state.
  if (!r->create || reinterpret_cast<CreateOp>(r->create)(&r->state) != KI_STATUS_OK || !r->state) {
    KiFreeListDeallocate(t->shared->reconstructors, r);
    kv_ft_report_no_memory("KiReconstructorCreate");
    return nullptr;
  }
  return r;
}

extern "C" KtStatus KiReconstructorDestroy(KtReconstructor *r) noexcept {
  if (!r) return KI_STATUS_OK;
  const KtStatus status = r->destroy ? call_state(r->destroy, r->state) : KI_STATUS_OK;
  if (KvFtThread *t = kv_ft_thread()) KiFreeListDeallocate(t->shared->reconstructors, r);
  return status;
}

extern "C" KtStatus KiReconstructorReset(KtReconstructor *r) noexcept {
  if (!r || !r->reset) return KI_STATUS_BAD_ARGUMENT;
  return call_state(r->reset, r->state);
}
extern "C" KtStatus KiReconstructorAccumulate(KtReconstructor *r, KtShadeContext c) noexcept {
  if (!r || !r->accumulate || !c) return KI_STATUS_BAD_ARGUMENT;
  return call_context(r->accumulate, r->state, c);
}
extern "C" KtStatus KiReconstructorValue(KtReconstructor *r, KtShadeContext c) noexcept {
  if (!r || !r->value || !c) return KI_STATUS_BAD_ARGUMENT;
  return call_context(r->value, r->state, c);
}
