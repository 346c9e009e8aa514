/*
** Address, memory-block and environment instructions: 32-bit wrapping
** pointer arithmetic on guest addresses, addresses inside the current
** frame's argument and dynamic blocks, the program's heap with fill, copy
** and move, and the guest addresses of what the program and the renderer
** provide. Frame offsets are checked against the frame's blocks and every
** block operation maps both of its whole ranges first, so an operation
** that would reach outside stops the run and touches nothing.
*/
#include <cstring>

#include "ki/types.h"
#include "vm/handlers/handlers.h"

#define KV_VM_NEXT() (++frame->pc)

// ---- pointer arithmetic and indexing (the result replaces the left operand) ----

#define KV_VM_POINTER_PAIR(name, expression)                                          \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot b;                                                                       \
    KvVmSlot *a = kv_vm_pop_pair(vm, frame, &b);                                      \
    a->u = (expression);                                                              \
    KV_VM_NEXT();                                                                     \
  }
KV_VM_POINTER_PAIR(kv_vm_ixa, a->u + b.u * kv_vm_record(frame).op_a)
KV_VM_POINTER_PAIR(kv_vm_ixa_si, a->u + 4u * b.u)
KV_VM_POINTER_PAIR(kv_vm_ixa_sr, a->u + 4u * b.u)
KV_VM_POINTER_PAIR(kv_vm_ixa_sp, a->u + 4u * b.u)
KV_VM_POINTER_PAIR(kv_vm_ixa_sf, a->u + 4u * b.u)
KV_VM_POINTER_PAIR(kv_vm_ixa_sd, a->u + 8u * b.u)
KV_VM_POINTER_PAIR(kv_vm_add_p2i, a->u + b.u)
KV_VM_POINTER_PAIR(kv_vm_add_i2p, a->u + b.u)
KV_VM_POINTER_PAIR(kv_vm_sub_pi, a->u - b.u)
KV_VM_POINTER_PAIR(kv_vm_sub_p, a->u - b.u)  // bytes, not elements

#define KV_VM_POINTER_STEP(name, expression)                                          \
  KV_VM_HANDLER(name) {                                                               \
    KvVmSlot *p = kv_vm_top(vm, frame);                                               \
    p->u = (expression);                                                              \
    KV_VM_NEXT();                                                                     \
  }
KV_VM_POINTER_STEP(kv_vm_ixa_i, p->u + 4u * kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_ixa_r, p->u + 4u * kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_ixa_p, p->u + 4u * kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_ixa_f, p->u + 4u * kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_ixa_d, p->u + 8u * kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_add_p_i, p->u + kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_inc_p, p->u + kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_sub_p_i, p->u - kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_dec_p, p->u - kv_vm_record(frame).op_a)
KV_VM_POINTER_STEP(kv_vm_inc_pi, p->u + 4u)
KV_VM_POINTER_STEP(kv_vm_inc_pr, p->u + 4u)
KV_VM_POINTER_STEP(kv_vm_inc_pp, p->u + 4u)
KV_VM_POINTER_STEP(kv_vm_add_p_ltd, p->u + 4u)
KV_VM_POINTER_STEP(kv_vm_inc_pd, p->u + 8u)
KV_VM_POINTER_STEP(kv_vm_dec_pi, p->u - 4u)
KV_VM_POINTER_STEP(kv_vm_dec_pr, p->u - 4u)
KV_VM_POINTER_STEP(kv_vm_dec_pp, p->u - 4u)
KV_VM_POINTER_STEP(kv_vm_dec_pd, p->u - 8u)

// ---- frame blocks ----

// An address inside [base, end]: the end itself is allowed, as a pointer past the last byte.
static inline KvGuestAddress inside(local_vm_vars *vm, KvGuestAddress base, KvGuestAddress end, KtNat32 offset) noexcept {
  if (offset <= end - base) return base + offset;
  kv_vm_trap(vm, KV_VM_FAULT_ADDRESS);
  return 0;
}

KV_VM_HANDLER(kv_vm_ldargs) {
  kv_vm_push(vm, frame)->u = inside(vm, frame->args_base, frame->args_end, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_ldlocal) {
  kv_vm_push(vm, frame)->u = inside(vm, frame->dyn_base, frame->dyn_top, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}
// Past the dynamic area it traps (kv_vm_dyn_reserve).
KV_VM_HANDLER(kv_vm_localloc) {
  kv_vm_dyn_reserve(vm, frame, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}

// ---- heap blocks ----

KV_VM_HANDLER(kv_vm_alloc_i4) {
  kv_vm_push(vm, frame)->u = kv_vm_heap_allocate(vm, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_alloc) {
  KvVmSlot *n = kv_vm_top(vm, frame);
  n->u = kv_vm_heap_allocate(vm, n->u);
  KV_VM_NEXT();
}
// A null pointer is let go as KiDeallocate lets it go; any other address
// the heap did not give (a second free included) traps.
KV_VM_HANDLER(kv_vm_free) {
  const KvGuestAddress p = kv_vm_pop_slot(vm, frame)->u;
  if (p) kv_vm_heap_free(vm, p);
  KV_VM_NEXT();
}

static inline void fill(local_vm_vars *vm, KvGuestAddress d, KtNat32 value, KtNat32 n) noexcept {
  if (n == 0) return;
  if (void *host = kv_vm_map(vm, d, n, KV_GUEST_WRITE)) std::memset(host, static_cast<unsigned char>(value), n);
}
// Both whole ranges are mapped before a byte moves; overlapping ranges
// move as memmove does, for memcpy too.
static inline void move(local_vm_vars *vm, KvGuestAddress d, KvGuestAddress s, KtNat32 n) noexcept {
  if (n == 0) return;
  const void *from = kv_vm_map(vm, s, n, KV_GUEST_READ);
  if (!from) return;
  if (void *to = kv_vm_map(vm, d, n, KV_GUEST_WRITE)) std::memmove(to, from, n);
}

KV_VM_HANDLER(kv_vm_memset_i1) {
  const KtNat32 n = kv_vm_peek(vm, frame, 0)->u;
  const KtNat32 v = kv_vm_peek(vm, frame, 1)->u;
  fill(vm, kv_vm_peek(vm, frame, 2)->u, v, n);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_memset_vi1) {
  const KtNat32 n = kv_vm_peek(vm, frame, 0)->u;
  fill(vm, kv_vm_peek(vm, frame, 1)->u, kv_vm_record(frame).op_a, n);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_memset_t1) {
  const _kt_vm_instruction &r = kv_vm_record(frame);
  fill(vm, kv_vm_top(vm, frame)->u, r.op_a, r.op_b);
  KV_VM_NEXT();
}
// d s n -> d s n
static inline void move_stacked(local_vm_vars *vm, _kt_vm_function_frame *frame) noexcept {
  const KtNat32 n = kv_vm_peek(vm, frame, 0)->u;
  const KvGuestAddress s = kv_vm_peek(vm, frame, 1)->u;
  move(vm, kv_vm_peek(vm, frame, 2)->u, s, n);
}
KV_VM_HANDLER(kv_vm_memcpy) {
  move_stacked(vm, frame);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_memmove) {
  move_stacked(vm, frame);
  KV_VM_NEXT();
}
// d s -> d: the source is popped.
KV_VM_HANDLER(kv_vm_memcpy_i4) {
  KvVmSlot s;
  const KvVmSlot *d = kv_vm_pop_pair(vm, frame, &s);
  move(vm, d->u, s.u, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}
// d s -> d s: nothing is popped.
KV_VM_HANDLER(kv_vm_memmove_i4) {
  const KvGuestAddress s = kv_vm_peek(vm, frame, 0)->u;
  move(vm, kv_vm_peek(vm, frame, 1)->u, s, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}

// ---- program and renderer values ----

// The data types whose cell holds an element count and the elements' address.
static inline bool is_array_type(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY:
    case KI_TYPE_ENUM_ARRAY: case KI_TYPE_DATA_ARRAY: case KI_TYPE_GENERIC_PTR_ARRAY: case KI_TYPE_INT16_ARRAY:
    case KI_TYPE_NAT16_ARRAY: case KI_TYPE_BITFIELD_ARRAY: case KI_TYPE_NAT8_ARRAY: return true;
    default: return false;
  }
}

KV_VM_HANDLER(kv_vm_ldstr) {
  kv_vm_push(vm, frame)->u = kv_vm_constant_address(vm, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_lduniform) {
  kv_vm_push(vm, frame)->u = kv_vm_uniform_address(vm, kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}
// The elements of an array uniform, else its value area; plus op_b.
KV_VM_HANDLER(kv_vm_lduniform_v) {
  const _kt_vm_instruction &r = kv_vm_record(frame);
  const KvGuestAddress cell = kv_vm_uniform_address(vm, r.op_a);
  constexpr KtNat32 value_area = offsetof(_data, value);
  KvGuestAddress data = cell + value_area;
  if (cell && is_array_type(kv_vm_load<KtNat32>(vm, cell)))
    data = kv_vm_load<KtNat32>(vm, cell + value_area + 4u * KV_GUEST_ARRAY_DATA_WORD);
  kv_vm_push(vm, frame)->u = data + r.op_b;
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_ldself) {
  kv_vm_push(vm, frame)->u = kv_vm_program_handle(vm);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_ldshadglob) {
  kv_vm_push(vm, frame)->u = kv_vm_shader_globals_address(vm) + kv_vm_shader_globals_get_offset(kv_vm_record(frame).op_a);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_ldvert) {
  kv_vm_push(vm, frame)->u = kv_vm_vertex_value(vm);
  KV_VM_NEXT();
}

// Environment loads the machine has nothing for: always 0.
#define KV_VM_PUSH_ZERO(name)                                                         \
  KV_VM_HANDLER(name) {                                                               \
    kv_vm_push(vm, frame)->u = 0;                                                     \
    KV_VM_NEXT();                                                                     \
  }
KV_VM_PUSH_ZERO(kv_vm_ldglob)
KV_VM_PUSH_ZERO(kv_vm_ldparam_ip)
KV_VM_PUSH_ZERO(kv_vm_ldparam_ipv)
KV_VM_PUSH_ZERO(kv_vm_ldparam_cnt)
KV_VM_PUSH_ZERO(kv_vm_ldflags)
KV_VM_HANDLER(kv_vm_ldparam_p) {
  kv_vm_top(vm, frame)->u = 0;
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_ldparam_pv) {
  kv_vm_top(vm, frame)->u = 0;
  KV_VM_NEXT();
}
