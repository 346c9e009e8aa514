// C++ only.
/*
** What the instruction handlers of src/vm/handlers/ share: the record being
** run, the operand-stack shapes most handlers take (one operand in place,
** two operands of which the top is popped), the truth and tolerance rules
** of reals and doubles, rounding, and unsigned to real. Included by the handler files (and
** by any other file of the machine that converts the same way); nothing
** here touches guest memory except through vm_private.h.
*/
#ifndef KV_VM_HANDLERS_H
#define KV_VM_HANDLERS_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "vm/machine/vm_private.h"

// The record being run.
inline const _kt_vm_instruction &kv_vm_record(const _kt_vm_function_frame *f, KtNat32 pc) noexcept { return f->code[pc]; }

// The top slot, which a one-operand instruction rewrites in place.
inline KvVmSlot *kv_vm_top(local_vm_vars *vm, _kt_vm_function_frame *f) noexcept { return kv_vm_peek(vm, f, 0); }

// Pops b (the top) and answers a (the new top) for `a b -> r`; *b gets b's value.
inline KvVmSlot *kv_vm_pop_pair(local_vm_vars *vm, _kt_vm_function_frame *f, KvVmSlot *b) noexcept {
  if (f->sp >= 2) {
    *b = f->stack[--f->sp];
    return &f->stack[f->sp - 1];
  }
  kv_vm_trap(vm, KV_VM_FAULT_STACK_UNDERFLOW);
  b->d = 0;
  vm->scratch.d = 0;
  return &vm->scratch;
}

// Pops `n` slots at once.
inline void kv_vm_drop(local_vm_vars *vm, _kt_vm_function_frame *f, KtNat32 n) noexcept {
  if (n <= f->sp) f->sp -= n;
  else kv_vm_trap(vm, KV_VM_FAULT_STACK_UNDERFLOW);
}

inline KtFloat kv_vm_bits_float(KtNat32 w) noexcept {
  KtFloat x;
  std::memcpy(&x, &w, sizeof x);
  return x;
}

// ---- truth and tolerance of reals and doubles ----

// The real threshold is the single nearest to 1e-5, widened: against the
// double 1e-5 the real 1e-5 itself (9.99999974737875e-6) would be false.
constexpr double KV_VM_REAL_TRUTH = static_cast<double>(1e-5f);
constexpr double KV_VM_DOUBLE_TRUTH = 1e-6;

inline bool kv_vm_real_true(KtFloat x) noexcept {
  return !(std::fabs(static_cast<double>(x)) < KV_VM_REAL_TRUTH);  // NaN is true
}
inline bool kv_vm_double_true(KtDouble x) noexcept { return !(x < KV_VM_DOUBLE_TRUTH && x > -KV_VM_DOUBLE_TRUTH); }

// Equal within (|a| + 1 + |b|) x 1e-5, the difference taken in single
// precision; NaN is never equal.
inline bool kv_vm_real_equal(KtFloat a, KtFloat b) noexcept {
  const double d = static_cast<double>(std::fabs(a - b));
  const double t = (static_cast<double>(std::fabs(a)) + 1.0 + static_cast<double>(std::fabs(b))) * 1e-5;
  return t > d;
}
inline bool kv_vm_double_equal(KtDouble a, KtDouble b) noexcept {
  return (std::fabs(a) + 1.0 + std::fabs(b)) * 1e-6 > std::fabs(a - b);
}

// ---- conversions ----

// The one conversion to a signed 32-bit integer is kv_vm_to_int32 (vm_private.h).

// Rounding to nearest with halves away from zero (fractions and integral
// part both with the sign of x).
inline double kv_vm_round_half_away(double x) noexcept {
  double i;
  const double f = std::modf(x, &i);
  if (x > 0 && f >= 0.5) return i + 1.0;
  if (x < 0 && f <= -0.5) return i - 1.0;
  return i;
}

// Unsigned to real: below 2^31 as a signed integer; above, halved keeping
// the lowest bit (so the rounding still sees it), converted and doubled.
inline KtFloat kv_vm_nat_to_real(KtNat32 v) noexcept {
  if (v < 0x80000000u) return static_cast<KtFloat>(static_cast<KtInt32>(v));
  const KtFloat half = static_cast<KtFloat>(static_cast<KtInt32>((v >> 1) | (v & 1u)));
  return half + half;
}

#endif
