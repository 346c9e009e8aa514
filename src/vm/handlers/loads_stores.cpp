/*
** Stack, constant, load and store instructions. Every access goes through
** the guest translation at the element's width (kv_vm_load / kv_vm_store),
** so a null, foreign or short address stops the run instead of touching
** host memory; an access after such a trap reads 0 and writes nothing.
** 32-bit values take the low 4 bytes of a slot and leave the other 4.
*/
#include <type_traits>

#include "vm/handlers/handlers.h"

#define KV_VM_NEXT() (++frame->pc)

// ---- stack and constants ----

KV_VM_HANDLER(kv_vm_dup) {
  const KvVmSlot x = *kv_vm_top(vm, frame);
  *kv_vm_push(vm, frame) = x;
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_swap) {
  KvVmSlot *b = kv_vm_peek(vm, frame, 0);
  KvVmSlot *a = kv_vm_peek(vm, frame, 1);
  const KvVmSlot t = *a;
  *a = *b;
  *b = t;
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_pop) {
  kv_vm_drop(vm, frame, 1);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_pop_u2) {
  kv_vm_drop(vm, frame, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}

#define KV_VM_PUSH_WORD(name)                                                         \
  KV_VM_HANDLER(name) {                                                               \
    kv_vm_push(vm, frame)->u = kv_vm_record(frame).op_a;                              \
    KV_VM_NEXT();                                                                     \
  }
KV_VM_PUSH_WORD(kv_vm_ldc_i4)
KV_VM_PUSH_WORD(kv_vm_ldc_u4)
KV_VM_PUSH_WORD(kv_vm_ldc_r8)  // the real's bits, narrowed at decoding
KV_VM_PUSH_WORD(kv_vm_ldc_p)

KV_VM_HANDLER(kv_vm_ldc_d) {
  kv_vm_push(vm, frame)->d = kv_vm_op_double(kv_vm_record(frame));
  KV_VM_NEXT();
}

#define KV_VM_PUSH_CONSTANT(name, value)                                              \
  KV_VM_HANDLER(name) {                                                               \
    kv_vm_push(vm, frame)->u = (value);                                               \
    KV_VM_NEXT();                                                                     \
  }
// Programs see a 32-bit machine: a pointer is 4 bytes.
KV_VM_PUSH_CONSTANT(kv_vm_ldsize_i, 4)
KV_VM_PUSH_CONSTANT(kv_vm_ldsize_r, 4)
KV_VM_PUSH_CONSTANT(kv_vm_ldsize_p, 4)
KV_VM_PUSH_CONSTANT(kv_vm_ldsize_f, 4)
KV_VM_PUSH_CONSTANT(kv_vm_ldsize_d, 8)
KV_VM_PUSH_CONSTANT(kv_vm_ldnull_sp, 0)
KV_VM_PUSH_CONSTANT(kv_vm_ldnull_sf, 0)

KV_VM_HANDLER(kv_vm_ldnull_p) {
  kv_vm_top(vm, frame)->u = 0;
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_ldnull_f) {
  kv_vm_top(vm, frame)->u = 0;
  KV_VM_NEXT();
}

// ---- loads ----

// The element at `address`, widened into `slot` (32-bit kinds write only
// the low word).
template <class T>
static inline void load_into(local_vm_vars *vm, KvVmSlot *slot, KvGuestAddress address) noexcept {
  if constexpr (sizeof(T) == 8) {
    slot->d = kv_vm_load<KtDouble>(vm, address);
  } else if constexpr (sizeof(T) == 4) {
    slot->u = kv_vm_load<KtNat32>(vm, address);
  } else if constexpr (std::is_signed_v<T>) {
    slot->i = kv_vm_load<T>(vm, address);
  } else {
    slot->u = kv_vm_load<T>(vm, address);
  }
}

// One family member per element kind: ldi (a -> v), ldio (a -> v, element
// op_a), ldis (b i -> b v, element i x op_a), ldiso (b i o -> b i v,
// element i x op_a + o). Address arithmetic wraps at 32 bits.
#define KV_VM_LOADS(suffix, T)                                                        \
  KV_VM_HANDLER(kv_vm_ldi##suffix) {                                                  \
    KvVmSlot *a = kv_vm_top(vm, frame);                                               \
    load_into<T>(vm, a, a->u);                                                        \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_ldio##suffix) {                                                 \
    KvVmSlot *a = kv_vm_top(vm, frame);                                               \
    load_into<T>(vm, a, a->u + kv_vm_record(frame).op_a * KtNat32(sizeof(T)));        \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_ldis##suffix) {                                                 \
    KvVmSlot *i = kv_vm_peek(vm, frame, 0);                                           \
    const KvGuestAddress b = kv_vm_peek(vm, frame, 1)->u;                             \
    load_into<T>(vm, i, b + i->u * kv_vm_record(frame).op_a * KtNat32(sizeof(T)));    \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_ldiso##suffix) {                                                \
    KvVmSlot *o = kv_vm_peek(vm, frame, 0);                                           \
    const KtNat32 i = kv_vm_peek(vm, frame, 1)->u;                                    \
    const KvGuestAddress b = kv_vm_peek(vm, frame, 2)->u;                             \
    load_into<T>(vm, o, b + (i * kv_vm_record(frame).op_a + o->u) * KtNat32(sizeof(T))); \
    KV_VM_NEXT();                                                                     \
  }

KV_VM_LOADS(_i1, int8_t)
KV_VM_LOADS(_u1, uint8_t)
KV_VM_LOADS(_i2, int16_t)
KV_VM_LOADS(_u2, uint16_t)
KV_VM_LOADS(_i4, KtInt32)
KV_VM_LOADS(_u4, KtNat32)
KV_VM_LOADS(_r8, KtFloat)
KV_VM_LOADS(_ptr, KtNat32)
KV_VM_LOADS(_d, KtDouble)
KV_VM_LOADS(_fun, KtNat32)

// ---- stores ----

// Writes the low sizeof(T) bytes of `value` at `address` (a real's bits as they stand).
template <class T>
static inline void store_from(local_vm_vars *vm, KvGuestAddress address, const KvVmSlot &value) noexcept {
  if constexpr (sizeof(T) == 8) kv_vm_store<KtDouble>(vm, address, value.d);
  else if constexpr (sizeof(T) == 4) kv_vm_store<KtNat32>(vm, address, value.u);
  else kv_vm_store<std::make_unsigned_t<T>>(vm, address, static_cast<std::make_unsigned_t<T>>(value.u));
}

// `value` as a store of T leaves it in memory, widened back into a slot.
template <class T>
static inline void as_stored(KvVmSlot *slot, const KvVmSlot &value) noexcept {
  if constexpr (sizeof(T) == 8) slot->d = value.d;
  else if constexpr (sizeof(T) == 4) slot->u = value.u;
  else slot->i = static_cast<T>(value.u);  // signed: the narrow stores sign-extend
}

// stind (a v -> v', the value as stored), stindr (v a -> v), stini
// (a v -> a + size), stinp (a v ->).
#define KV_VM_STORES(suffix, T)                                                       \
  KV_VM_HANDLER(kv_vm_stind##suffix) {                                                \
    KvVmSlot v;                                                                       \
    KvVmSlot *a = kv_vm_pop_pair(vm, frame, &v);                                      \
    store_from<T>(vm, a->u, v);                                                       \
    as_stored<T>(a, v);                                                               \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_stindr##suffix) {                                               \
    KvVmSlot a;                                                                       \
    const KvVmSlot *v = kv_vm_pop_pair(vm, frame, &a);                                \
    store_from<T>(vm, a.u, *v);                                                       \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_stini##suffix) {                                                \
    KvVmSlot v;                                                                       \
    KvVmSlot *a = kv_vm_pop_pair(vm, frame, &v);                                      \
    store_from<T>(vm, a->u, v);                                                       \
    a->u += KtNat32(sizeof(T));                                                       \
    KV_VM_NEXT();                                                                     \
  }

#define KV_VM_STORE_AND_POP(suffix, T)                                                \
  KV_VM_HANDLER(kv_vm_stinp##suffix) {                                                \
    KvVmSlot v;                                                                       \
    const KvGuestAddress at = kv_vm_pop_pair(vm, frame, &v)->u;                       \
    kv_vm_drop(vm, frame, 1);                                                         \
    store_from<T>(vm, at, v);                                                         \
    KV_VM_NEXT();                                                                     \
  }

KV_VM_STORES(_i1, int8_t)
KV_VM_STORES(_i2, int16_t)
KV_VM_STORES(_i4, KtInt32)
KV_VM_STORES(_r8, KtFloat)
KV_VM_STORES(_p, KtNat32)
KV_VM_STORES(_d, KtDouble)
KV_VM_STORES(_f, KtNat32)
KV_VM_STORE_AND_POP(_i1, int8_t)
KV_VM_STORE_AND_POP(_i2, int16_t)
KV_VM_STORE_AND_POP(_i4, KtInt32)
KV_VM_STORE_AND_POP(_r8, KtFloat)
KV_VM_STORE_AND_POP(_p, KtNat32)  // also opcode 223, the function-pointer member
KV_VM_STORE_AND_POP(_d, KtDouble)

// The immediate of a store: op_a (widened at decoding), or op_a and op_b for a double.
template <class T>
static inline KvVmSlot immediate(const _kt_vm_instruction &r) noexcept {
  KvVmSlot s;
  if constexpr (sizeof(T) == 8) s.d = kv_vm_op_double(r);
  else s.u = r.op_a;
  return s;
}

// stvind (a -> a), stvini (a -> a + size), stvinp (a ->).
#define KV_VM_IMMEDIATE_STORES(suffix, T)                                             \
  KV_VM_HANDLER(kv_vm_stvind##suffix) {                                               \
    store_from<T>(vm, kv_vm_top(vm, frame)->u, immediate<T>(kv_vm_record(frame)));    \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_stvini##suffix) {                                               \
    KvVmSlot *a = kv_vm_top(vm, frame);                                               \
    store_from<T>(vm, a->u, immediate<T>(kv_vm_record(frame)));                       \
    a->u += KtNat32(sizeof(T));                                                       \
    KV_VM_NEXT();                                                                     \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_stvinp##suffix) {                                               \
    const KvGuestAddress at = kv_vm_pop_slot(vm, frame)->u;                                \
    store_from<T>(vm, at, immediate<T>(kv_vm_record(frame)));                         \
    KV_VM_NEXT();                                                                     \
  }

KV_VM_IMMEDIATE_STORES(_i1, int8_t)
KV_VM_IMMEDIATE_STORES(_i2, int16_t)
KV_VM_IMMEDIATE_STORES(_i4, KtInt32)
KV_VM_IMMEDIATE_STORES(_r8, KtFloat)
KV_VM_IMMEDIATE_STORES(_d, KtDouble)
