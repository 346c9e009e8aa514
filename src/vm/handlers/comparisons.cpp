/*
** Comparison instructions: two stacked values to the truth value 1 or 0,
** written into the low word of its slot. Consuming forms (a b -> r) write
** r over a; keeping forms (a b -> a b r) push it. Equality of reals and
** doubles is the tolerant one of the compare-and-jumps; the ordered
** relations are exact and false on NaN. Pointers order as unsigned words.
*/
#include "vm/handlers/handlers.h"

#define KV_VM_COMPARISON(consuming, keeping, relation)                                \
  KV_VM_HANDLER(consuming) {                                                          \
    KvVmSlot b;                                                                       \
    KvVmSlot *slot = kv_vm_pop_pair(vm, frame, &b);                                   \
    const KvVmSlot a = *slot;                                                         \
    slot->u = (relation) ? 1u : 0u;                                                   \
    ++frame->pc;                                                                      \
  }                                                                                   \
  KV_VM_HANDLER(keeping) {                                                            \
    const KvVmSlot a = *kv_vm_peek(vm, frame, 1);                                     \
    const KvVmSlot b = *kv_vm_peek(vm, frame, 0);                                     \
    kv_vm_push(vm, frame)->u = (relation) ? 1u : 0u;                                  \
    ++frame->pc;                                                                      \
  }

KV_VM_COMPARISON(kv_vm_ceq, kv_vm_ceqs, a.u == b.u)
KV_VM_COMPARISON(kv_vm_ceq_r, kv_vm_ceqs_r, kv_vm_real_equal(a.f, b.f))
KV_VM_COMPARISON(kv_vm_ceq_d, kv_vm_ceqs_d, kv_vm_double_equal(a.d, b.d))
KV_VM_COMPARISON(kv_vm_ceq_p, kv_vm_ceqs_p, a.u == b.u)
KV_VM_COMPARISON(kv_vm_ceq_f, kv_vm_ceqs_f, a.u == b.u)
KV_VM_COMPARISON(kv_vm_cneq, kv_vm_cneqs, a.u != b.u)
KV_VM_COMPARISON(kv_vm_cneq_r, kv_vm_cneqs_r, !kv_vm_real_equal(a.f, b.f))
KV_VM_COMPARISON(kv_vm_cneq_d, kv_vm_cneqs_d, !kv_vm_double_equal(a.d, b.d))
KV_VM_COMPARISON(kv_vm_cneq_p, kv_vm_cneqs_p, a.u != b.u)
KV_VM_COMPARISON(kv_vm_cneq_f, kv_vm_cneqs_f, a.u != b.u)
KV_VM_COMPARISON(kv_vm_cgt, kv_vm_cgts, a.i > b.i)
KV_VM_COMPARISON(kv_vm_cgt_r, kv_vm_cgts_r, a.f > b.f)
KV_VM_COMPARISON(kv_vm_cgt_d, kv_vm_cgts_d, a.d > b.d)
KV_VM_COMPARISON(kv_vm_cgt_p, kv_vm_cgts_p, a.u > b.u)
KV_VM_COMPARISON(kv_vm_cgtu, kv_vm_cgtus, a.u > b.u)
KV_VM_COMPARISON(kv_vm_clt, kv_vm_clts, a.i < b.i)
KV_VM_COMPARISON(kv_vm_clt_r, kv_vm_clts_r, a.f < b.f)
KV_VM_COMPARISON(kv_vm_clt_d, kv_vm_clts_d, a.d < b.d)
KV_VM_COMPARISON(kv_vm_clt_p, kv_vm_clts_p, a.u < b.u)
KV_VM_COMPARISON(kv_vm_cltu, kv_vm_cltus, a.u < b.u)
KV_VM_COMPARISON(kv_vm_cge, kv_vm_cges, a.i >= b.i)
KV_VM_COMPARISON(kv_vm_cge_r, kv_vm_cges_r, a.f >= b.f)
KV_VM_COMPARISON(kv_vm_cge_d, kv_vm_cges_d, a.d >= b.d)
KV_VM_COMPARISON(kv_vm_cge_p, kv_vm_cges_p, a.u >= b.u)
KV_VM_COMPARISON(kv_vm_cgeu, kv_vm_cgeus, a.u >= b.u)
KV_VM_COMPARISON(kv_vm_cle, kv_vm_cles, a.i <= b.i)
KV_VM_COMPARISON(kv_vm_cle_r, kv_vm_cles_r, a.f <= b.f)
KV_VM_COMPARISON(kv_vm_cle_d, kv_vm_cles_d, a.d <= b.d)
KV_VM_COMPARISON(kv_vm_cle_p, kv_vm_cles_p, a.u <= b.u)
KV_VM_COMPARISON(kv_vm_cleu, kv_vm_cleus, a.u <= b.u)
