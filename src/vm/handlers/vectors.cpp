/*
** Vector and colour instructions: triples of reals reached through a guest
** pointer, changed in place. Each triple is mapped whole (12 bytes, read
** and write as the operation needs) before any component changes, so a
** pointer to fewer than 12 bytes of the program's memory stops the run.
** Components go one after the other, 0 to 2, so overlapping triples
** behave as the component order says. Scale factors are narrowed to the
** nearest single once, then every product is taken in single precision.
*/
#include <cstring>

#include "vm/handlers/handlers.h"

#define KV_VM_NEXT() (++frame->pc)

namespace {

constexpr KtNat32 kTriple = 3 * sizeof(KtFloat);

inline KtFloat component(const unsigned char *p, int k) noexcept {
  KtFloat x;
  std::memcpy(&x, p + k * sizeof x, sizeof x);
  return x;
}
inline void set_component(unsigned char *p, int k, KtFloat x) noexcept { std::memcpy(p + k * sizeof x, &x, sizeof x); }

void scale(local_vm_vars *vm, KvGuestAddress at, KtFloat s) noexcept {
  auto *p = static_cast<unsigned char *>(kv_vm_map(vm, at, kTriple, KV_GUEST_READ_WRITE));
  if (!p) return;
  for (int k = 0; k < 3; ++k) set_component(p, k, component(p, k) * s);
}

// d s -> d; sign 0 copies, +1 adds, -1 subtracts.
void combine(local_vm_vars *vm, _kt_vm_function_frame *frame, int sign) noexcept {
  KvVmSlot s;
  const KvGuestAddress d = kv_vm_pop_pair(vm, frame, &s)->u;
  const auto *from = static_cast<const unsigned char *>(kv_vm_map(vm, s.u, kTriple, KV_GUEST_READ));
  if (!from) return;
  auto *to = static_cast<unsigned char *>(kv_vm_map(vm, d, kTriple, sign ? KV_GUEST_READ_WRITE : KV_GUEST_WRITE));
  if (!to) return;
  for (int k = 0; k < 3; ++k) {
    const KtFloat x = component(from, k);
    set_component(to, k, sign == 0 ? x : sign > 0 ? component(to, k) + x : component(to, k) - x);
  }
}

// The factor of each kind, narrowed to the nearest single.
inline KtFloat factor_i(const KvVmSlot &k) noexcept { return static_cast<KtFloat>(k.i); }
inline KtFloat factor_u(const KvVmSlot &k) noexcept { return kv_vm_nat_to_real(k.u); }
inline KtFloat factor_r(const KvVmSlot &k) noexcept { return k.f; }
inline KtFloat factor_d(const KvVmSlot &k) noexcept { return static_cast<KtFloat>(k.d); }

inline KvVmSlot immediate(const _kt_vm_instruction &r, bool is_double) noexcept {
  KvVmSlot k;
  if (is_double) k.d = kv_vm_op_double(r);
  else k.u = r.op_a;
  return k;
}

}  // namespace

KV_VM_HANDLER(kv_vm_copy_vect) { combine(vm, frame, 0); KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_copy_clr) { combine(vm, frame, 0); KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_vect_add) { combine(vm, frame, 1); KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_clr_add) { combine(vm, frame, 1); KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_vect_sub) { combine(vm, frame, -1); KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_clr_sub) { combine(vm, frame, -1); KV_VM_NEXT(); }

// p k -> p, or p k -> when `pop_pointer`
#define KV_VM_SCALE(name, kind, pop_pointer)                                          \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot k;                                                                       \
    const KvGuestAddress p = kv_vm_pop_pair(vm, frame, &k)->u;                        \
    if (pop_pointer) kv_vm_drop(vm, frame, 1);                                        \
    scale(vm, p, factor_##kind(k));                                                   \
    KV_VM_NEXT();                                                                     \
  }
// p -> p, or p -> when `pop_pointer`; the factor is the record's
#define KV_VM_SCALE_IMMEDIATE(name, kind, pop_pointer)                                \
  KV_VM_HANDLER(name) {                                                               \
    const KvGuestAddress p = kv_vm_top(vm, frame)->u;                                 \
    if (pop_pointer) kv_vm_drop(vm, frame, 1);                                        \
    scale(vm, p, factor_##kind(immediate(kv_vm_record(frame), #kind[0] == 'd')));     \
    KV_VM_NEXT();                                                                     \
  }
// k p -> (both popped)
#define KV_VM_RSCALE(name, kind)                                                      \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot p;                                                                       \
    const KvVmSlot k = *kv_vm_pop_pair(vm, frame, &p);                                \
    kv_vm_drop(vm, frame, 1);                                                         \
    scale(vm, p.u, factor_##kind(k));                                                 \
    KV_VM_NEXT();                                                                     \
  }

KV_VM_SCALE(kv_vm_vect_scale_i, i, false)
KV_VM_SCALE(kv_vm_vect_scale_u, u, false)
KV_VM_SCALE(kv_vm_vect_scale_r, r, false)
KV_VM_SCALE(kv_vm_vect_scale_d, d, false)
KV_VM_SCALE_IMMEDIATE(kv_vm_vect_scale_ii, i, false)
KV_VM_SCALE_IMMEDIATE(kv_vm_vect_scale_iu, u, false)
KV_VM_SCALE_IMMEDIATE(kv_vm_vect_scale_ir, r, false)
KV_VM_SCALE_IMMEDIATE(kv_vm_vect_scale_id, d, false)
KV_VM_RSCALE(kv_vm_vect_rscale_i, i)
KV_VM_RSCALE(kv_vm_vect_rscale_u, u)
KV_VM_RSCALE(kv_vm_vect_rscale_r, r)
KV_VM_RSCALE(kv_vm_vect_rscale_d, d)

// The colour forms 564, 567 and 568 pop their pointer; the others keep it as the vector forms do.
KV_VM_SCALE(kv_vm_clr_scale_i, i, false)
KV_VM_SCALE(kv_vm_clr_scale_u, u, false)
KV_VM_SCALE(kv_vm_clr_scale_r, r, false)
KV_VM_SCALE(kv_vm_clr_scale_d, d, true)
KV_VM_SCALE_IMMEDIATE(kv_vm_clr_scale_ii, i, false)
KV_VM_SCALE_IMMEDIATE(kv_vm_clr_scale_iu, u, false)
KV_VM_SCALE_IMMEDIATE(kv_vm_clr_scale_ir, r, true)
KV_VM_SCALE_IMMEDIATE(kv_vm_clr_scale_id, d, true)
KV_VM_RSCALE(kv_vm_clr_rscale_i, i)
KV_VM_RSCALE(kv_vm_clr_rscale_u, u)
KV_VM_RSCALE(kv_vm_clr_rscale_r, r)
KV_VM_RSCALE(kv_vm_clr_rscale_d, d)
