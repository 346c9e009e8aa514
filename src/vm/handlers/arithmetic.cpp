/*
** Arithmetic and logic instructions. Integers wrap modulo 2^32 (computed
** on the unsigned words, so no signed overflow happens on the host); reals
** are single precision except the remainder, taken in double and rounded
** once; doubles are double precision. An integer division or remainder by
** zero, or of -2147483648 by -1, stops the run with an arithmetic fault
** instead of raising the host's division trap. Stack forms pop the top (b)
** and write a op b over a; immediate forms take b from the record.
*/
#include <cmath>

#include "vm/handlers/handlers.h"

#define KV_VM_NEXT() (++frame->pc)
#define KV_VM_IMM() (kv_vm_record(frame).op_a)
#define KV_VM_IMM_REAL() (kv_vm_op_float(kv_vm_record(frame)))
#define KV_VM_IMM_DOUBLE() (kv_vm_op_double(kv_vm_record(frame)))

// a b -> a op b
#define KV_VM_STACK_OP(name, field, expression)                                       \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot bs;                                                                      \
    KvVmSlot *as = kv_vm_pop_pair(vm, frame, &bs);                                    \
    const auto a = as->field;                                                         \
    const auto b = bs.field;                                                          \
    as->field = (expression);                                                         \
    KV_VM_NEXT();                                                                     \
  }
// a -> a op immediate (or a one-operand result)
#define KV_VM_UNARY_OP(name, field, expression)                                       \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot *as = kv_vm_top(vm, frame);                                              \
    const auto a = as->field;                                                         \
    as->field = (expression);                                                         \
    KV_VM_NEXT();                                                                     \
  }

// ---- addition, subtraction, multiplication ----

KV_VM_STACK_OP(kv_vm_add_i, u, a + b)
KV_VM_STACK_OP(kv_vm_add_u, u, a + b)
KV_VM_STACK_OP(kv_vm_add_r, f, a + b)
KV_VM_STACK_OP(kv_vm_add_d, d, a + b)
KV_VM_UNARY_OP(kv_vm_add_i4_1, u, a + 1u)
KV_VM_UNARY_OP(kv_vm_add_i4, u, a + KV_VM_IMM())
KV_VM_UNARY_OP(kv_vm_add_r8, f, a + KV_VM_IMM_REAL())
KV_VM_UNARY_OP(kv_vm_add_id, d, a + KV_VM_IMM_DOUBLE())

KV_VM_STACK_OP(kv_vm_sub_i, u, a - b)
KV_VM_STACK_OP(kv_vm_sub_u, u, a - b)
KV_VM_STACK_OP(kv_vm_sub_r, f, a - b)
KV_VM_STACK_OP(kv_vm_sub_d, d, a - b)
KV_VM_UNARY_OP(kv_vm_sub_i4_1, u, a - 1u)
KV_VM_UNARY_OP(kv_vm_sub_i4, u, a - KV_VM_IMM())
KV_VM_UNARY_OP(kv_vm_sub_r8, f, a - KV_VM_IMM_REAL())
KV_VM_UNARY_OP(kv_vm_sub_id, d, a - KV_VM_IMM_DOUBLE())

KV_VM_STACK_OP(kv_vm_mul_i, u, a * b)
KV_VM_STACK_OP(kv_vm_mul_u, u, a * b)
KV_VM_STACK_OP(kv_vm_mul_r, f, a * b)
KV_VM_STACK_OP(kv_vm_mul_d, d, a * b)
KV_VM_UNARY_OP(kv_vm_mul_i4, u, a * KV_VM_IMM())
KV_VM_UNARY_OP(kv_vm_mul_r8, f, a * KV_VM_IMM_REAL())
KV_VM_UNARY_OP(kv_vm_mul_id, d, a * KV_VM_IMM_DOUBLE())

// ---- division and remainder ----

// Signed quotient and remainder truncate towards zero; the two divisions
// the host cannot do stop the run and leave a unchanged.
static inline KtInt32 divide(local_vm_vars *vm, KtInt32 a, KtInt32 b, bool remainder) noexcept {
  if (b == 0 || (b == -1 && a == INT32_MIN)) {
    kv_vm_trap(vm, KV_VM_FAULT_ARITHMETIC);
    return a;
  }
  return remainder ? a % b : a / b;
}
static inline KtNat32 divide_unsigned(local_vm_vars *vm, KtNat32 a, KtNat32 b, bool remainder) noexcept {
  if (b == 0) {
    kv_vm_trap(vm, KV_VM_FAULT_ARITHMETIC);
    return a;
  }
  return remainder ? a % b : a / b;
}

KV_VM_STACK_OP(kv_vm_div_i, i, divide(vm, a, b, false))
KV_VM_STACK_OP(kv_vm_div_u, u, divide_unsigned(vm, a, b, false))
KV_VM_STACK_OP(kv_vm_div_r, f, a / b)
KV_VM_STACK_OP(kv_vm_div_d, d, a / b)
KV_VM_UNARY_OP(kv_vm_div_i4, i, divide(vm, a, kv_vm_op_signed(KV_VM_IMM()), false))
KV_VM_UNARY_OP(kv_vm_div_u4, u, divide_unsigned(vm, a, KV_VM_IMM(), false))
KV_VM_UNARY_OP(kv_vm_div_r8, f, a / KV_VM_IMM_REAL())
KV_VM_UNARY_OP(kv_vm_div_id, d, a / KV_VM_IMM_DOUBLE())

// The real remainder: fmod of the widened reals, rounded to single once.
static inline KtFloat real_remainder(KtFloat a, KtFloat b) noexcept {
  return static_cast<KtFloat>(std::fmod(static_cast<double>(a), static_cast<double>(b)));
}

KV_VM_STACK_OP(kv_vm_rem_i, i, divide(vm, a, b, true))
KV_VM_STACK_OP(kv_vm_rem_u, u, divide_unsigned(vm, a, b, true))
KV_VM_STACK_OP(kv_vm_rem_r, f, real_remainder(a, b))
KV_VM_STACK_OP(kv_vm_rem_d, d, std::fmod(a, b))
KV_VM_UNARY_OP(kv_vm_rem_i4, i, divide(vm, a, kv_vm_op_signed(KV_VM_IMM()), true))
KV_VM_UNARY_OP(kv_vm_rem_u4, u, divide_unsigned(vm, a, KV_VM_IMM(), true))
KV_VM_UNARY_OP(kv_vm_rem_r8, f, real_remainder(a, KV_VM_IMM_REAL()))
KV_VM_UNARY_OP(kv_vm_rem_id, d, std::fmod(a, KV_VM_IMM_DOUBLE()))

// ---- negation: integers wrap, reals and doubles only flip the sign bit ----

KV_VM_UNARY_OP(kv_vm_neg, u, 0u - a)
KV_VM_UNARY_OP(kv_vm_neg_u, u, 0u - a)
KV_VM_UNARY_OP(kv_vm_neg_r, u, a ^ 0x80000000u)
KV_VM_HANDLER(kv_vm_neg_d) {
  kv_vm_top(vm, frame)->w[1] ^= 0x80000000u;  // the sign bit of a little-endian double
  KV_VM_NEXT();
}

// ---- logic ----

KV_VM_STACK_OP(kv_vm_and, u, a & b)
KV_VM_STACK_OP(kv_vm_or, u, a | b)
KV_VM_STACK_OP(kv_vm_xor, u, a ^ b)
KV_VM_UNARY_OP(kv_vm_and_i, u, a & KV_VM_IMM())
KV_VM_UNARY_OP(kv_vm_or_i, u, a | KV_VM_IMM())
KV_VM_UNARY_OP(kv_vm_xor_i, u, a ^ KV_VM_IMM())
KV_VM_UNARY_OP(kv_vm_comp, u, ~a)

KV_VM_UNARY_OP(kv_vm_not_i, u, a == 0u ? 1u : 0u)
KV_VM_UNARY_OP(kv_vm_not_u, u, a == 0u ? 1u : 0u)
KV_VM_UNARY_OP(kv_vm_not_p, u, a == 0u ? 1u : 0u)
KV_VM_UNARY_OP(kv_vm_not_f, u, a == 0u ? 1u : 0u)
// Exact comparison with zero (-0.0 included, NaN not), unlike the truth of the jumps.
KV_VM_HANDLER(kv_vm_not_r) {
  KvVmSlot *a = kv_vm_top(vm, frame);
  a->u = a->f == 0.0f ? 1u : 0u;
  KV_VM_NEXT();
}
// The truth value takes the low word; the high word keeps the double's bits.
KV_VM_HANDLER(kv_vm_not_d) {
  KvVmSlot *a = kv_vm_top(vm, frame);
  a->u = a->d == 0.0 ? 1u : 0u;
  KV_VM_NEXT();
}

// ---- shifts: shr copies the sign bit in, ashr shifts zeros in; counts mod 32 ----

KV_VM_STACK_OP(kv_vm_shl, u, a << (b & 31u))
KV_VM_STACK_OP(kv_vm_shr, i, a >> (b & 31))
KV_VM_STACK_OP(kv_vm_ashr, u, a >> (b & 31u))
KV_VM_UNARY_OP(kv_vm_shl_i, u, a << (KV_VM_IMM() & 31u))
KV_VM_UNARY_OP(kv_vm_shr_i, i, a >> (KV_VM_IMM() & 31u))
KV_VM_UNARY_OP(kv_vm_ashr_i, u, a >> (KV_VM_IMM() & 31u))

// ---- increments ----

KV_VM_UNARY_OP(kv_vm_inc_i4, u, a + 1u)
KV_VM_UNARY_OP(kv_vm_inc_u4, u, a + 1u)
KV_VM_UNARY_OP(kv_vm_inc_r8, f, a + 1.0f)
KV_VM_UNARY_OP(kv_vm_inc_d, d, a + 1.0)
KV_VM_UNARY_OP(kv_vm_dec_i4, u, a - 1u)
KV_VM_UNARY_OP(kv_vm_dec_u4, u, a - 1u)
KV_VM_UNARY_OP(kv_vm_dec_r8, f, a - 1.0f)
KV_VM_UNARY_OP(kv_vm_dec_d, d, a - 1.0)
