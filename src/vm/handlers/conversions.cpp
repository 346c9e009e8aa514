/*
** Conversion and mathematical-function instructions, all on the top slot in
** place except pow and atan2 (a b -> r). Real forms call the single-
** precision library functions; pow and atan2 widen, work in double and
** round once. Conversions to signed integers of NaN or of values out of
** range go through kv_vm_to_int32 (0x80000000); conversions to unsigned
** integers saturate (NaN gives 0). rand draws from the engine's generator;
** rand of 0 stops the run with an arithmetic fault.
*/
#include <cmath>

#include "ki/random.h"
#include "vm/handlers/handlers.h"

#define KV_VM_NEXT() (++frame->pc)

#define KV_VM_IN_PLACE(name, field, expression)                                       \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot *slot = kv_vm_top(vm, frame);                                            \
    const auto x = slot->field;                                                       \
    slot->field = (expression);                                                       \
    KV_VM_NEXT();                                                                     \
  }
// a real and a double member of one function
#define KV_VM_MATH(name, real_function, double_function)                              \
  KV_VM_IN_PLACE(kv_vm_##name, f, real_function(x))                                   \
  KV_VM_IN_PLACE(kv_vm_##name##_d, d, double_function(x))

KV_VM_MATH(sin, sinf, std::sin)
KV_VM_MATH(cos, cosf, std::cos)
KV_VM_MATH(tan, tanf, std::tan)
KV_VM_MATH(asin, asinf, std::asin)
KV_VM_MATH(acos, acosf, std::acos)
KV_VM_MATH(atan, atanf, std::atan)
KV_VM_MATH(sinh, sinhf, std::sinh)
KV_VM_MATH(cosh, coshf, std::cosh)
KV_VM_MATH(tanh, tanhf, std::tanh)
KV_VM_MATH(exp, expf, std::exp)
KV_VM_MATH(log, logf, std::log)
KV_VM_MATH(log10, log10f, std::log10)
KV_VM_MATH(sqrt, sqrtf, std::sqrt)
KV_VM_MATH(floor, floorf, std::floor)
KV_VM_MATH(ceil, ceilf, std::ceil)

static inline KtFloat round_real(KtFloat x) noexcept { return static_cast<KtFloat>(kv_vm_round_half_away(x)); }
KV_VM_MATH(round, round_real, kv_vm_round_half_away)

KV_VM_IN_PLACE(kv_vm_abs, u, x & 0x7FFFFFFFu)  // the sign bit cleared, -0.0 and NaN included
KV_VM_HANDLER(kv_vm_abs_d) {
  kv_vm_top(vm, frame)->w[1] &= 0x7FFFFFFFu;
  KV_VM_NEXT();
}

// a b -> f(a, b): reals widened, the double result rounded once.
#define KV_VM_BINARY_MATH(name, function)                                             \
  KV_VM_HANDLER(kv_vm_##name) {                                                       \
    KvVmSlot b;                                                                       \
    KvVmSlot *a = kv_vm_pop_pair(vm, frame, &b);                                      \
    a->f = static_cast<KtFloat>(function(static_cast<double>(a->f), static_cast<double>(b.f))); \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_##name##_d) {                                                   \
    KvVmSlot b;                                                                       \
    KvVmSlot *a = kv_vm_pop_pair(vm, frame, &b);                                      \
    a->d = function(a->d, b.d);                                                       \
    KV_VM_NEXT();                                                                     \
  }
KV_VM_BINARY_MATH(pow, std::pow)
KV_VM_BINARY_MATH(atan2, std::atan2)

// n -> the engine's next 31-bit draw modulo n (sign of the draw, so 0 to |n| - 1).
KV_VM_HANDLER(kv_vm_rand) {
  KvVmSlot *n = kv_vm_top(vm, frame);
  if (n->i == 0) {
    kv_vm_trap(vm, KV_VM_FAULT_ARITHMETIC);
  } else {
    n->i = KiRandomInt32() % n->i;  // the draw is never negative, so never -2147483648 % -1
  }
  KV_VM_NEXT();
}

// ---- conversions between kinds ----

// from one field of the top slot to another; 32-bit results take the low word only
#define KV_VM_CONVERT(name, from, to, expression)                                     \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot *slot = kv_vm_top(vm, frame);                                            \
    const auto x = slot->from;                                                        \
    slot->to = (expression);                                                          \
    KV_VM_NEXT();                                                                     \
  }

KV_VM_CONVERT(kv_vm_toreal_i, i, f, static_cast<KtFloat>(x))
KV_VM_CONVERT(kv_vm_toreal_u, u, f, kv_vm_nat_to_real(x))
KV_VM_CONVERT(kv_vm_toreal_d, d, f, static_cast<KtFloat>(x))
KV_VM_CONVERT(kv_vm_todouble_i, i, d, static_cast<KtDouble>(x))
KV_VM_CONVERT(kv_vm_todouble_u, u, d, static_cast<KtDouble>(x))
KV_VM_CONVERT(kv_vm_todouble_r, f, d, static_cast<KtDouble>(x))

// Signed: round, floor, ceiling or truncate in double (exact for reals), then the one conversion.
KV_VM_CONVERT(kv_vm_toint_r, f, i, kv_vm_to_int32(kv_vm_round_half_away(x)))
KV_VM_CONVERT(kv_vm_toint_f, f, i, kv_vm_to_int32(std::floor(static_cast<double>(x))))
KV_VM_CONVERT(kv_vm_toint_c, f, i, kv_vm_to_int32(std::ceil(static_cast<double>(x))))
KV_VM_CONVERT(kv_vm_toint_s, f, i, kv_vm_to_int32(x))
KV_VM_CONVERT(kv_vm_toint_rd, d, i, kv_vm_to_int32(kv_vm_round_half_away(x)))
KV_VM_CONVERT(kv_vm_toint_fd, d, i, kv_vm_to_int32(std::floor(x)))
KV_VM_CONVERT(kv_vm_toint_cd, d, i, kv_vm_to_int32(std::ceil(x)))
KV_VM_CONVERT(kv_vm_toint_sd, d, i, kv_vm_to_int32(x))

// Unsigned, saturating: below 0 (and NaN) 0, at or above 2^32 4294967295;
// the integral values between convert exactly.
static inline KtNat32 saturate(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<KtNat32>(v);
}
// Nearest: the clamped integral part, plus 1 for a fraction of at least a
// half, held at 4294967295 where the carry would leave the range.
static inline KtNat32 saturate_nearest(double x) noexcept {
  double i;
  const double f = std::modf(x, &i);
  const KtNat32 n = saturate(i);
  return f >= 0.5 && n != 4294967295u ? n + 1u : n;
}

KV_VM_CONVERT(kv_vm_touint_r, f, u, saturate_nearest(x))
KV_VM_CONVERT(kv_vm_touint_f, f, u, saturate(std::floor(static_cast<double>(x))))
KV_VM_CONVERT(kv_vm_touint_c, f, u, saturate(std::ceil(static_cast<double>(x))))
KV_VM_CONVERT(kv_vm_touint_s, f, u, saturate(std::trunc(static_cast<double>(x))))
KV_VM_CONVERT(kv_vm_touint_rd, d, u, saturate_nearest(x))
KV_VM_CONVERT(kv_vm_touint_fd, d, u, saturate(std::floor(x)))
KV_VM_CONVERT(kv_vm_touint_cd, d, u, saturate(std::ceil(x)))
KV_VM_CONVERT(kv_vm_touint_sd, d, u, saturate(std::trunc(x)))

// Pointers and function pointers keep their 32-bit word.
#define KV_VM_KEEP_WORD(name)                                                         \
  KV_VM_HANDLER(name) {                                                               \
    (void)kv_vm_top(vm, frame);                                                       \
    KV_VM_NEXT();                                                                     \
  }
KV_VM_KEEP_WORD(kv_vm_toptr_i)
KV_VM_KEEP_WORD(kv_vm_toptr_u)
KV_VM_KEEP_WORD(kv_vm_toptr_f)
KV_VM_KEEP_WORD(kv_vm_tofun_p)
