/*
** Control-flow instructions: markers, jumps, truth jumps, compare-and-jump
** (both operands stay), the three loop counters of a frame, switch and
** halt. Displacements count records from the jumping record; the verifier
** has checked every target against the function's records when the
** program was loaded, so no handler here checks one.
*/
#include "vm/handlers/handlers.h"

#define KV_VM_NEXT() (++frame->pc)
#define KV_VM_BRANCH(cond) (frame->pc += (cond) ? kv_vm_record(frame).op_a : 1u)

KV_VM_HANDLER(kv_vm_nop) { (void)vm; KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_meta) { (void)vm; KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_debug) { (void)vm; KV_VM_NEXT(); }
KV_VM_HANDLER(kv_vm_break) { (void)vm; KV_VM_NEXT(); }

KV_VM_HANDLER(kv_vm_jmp) { (void)vm; frame->pc += kv_vm_record(frame).op_a; }
KV_VM_HANDLER(kv_vm_jmp_im) { (void)vm; frame->pc = kv_vm_record(frame).op_a; }

// ---- truth jumps: the value is popped ----

#define KV_VM_TRUTH_JUMPS(suffix, truth)                                              \
  KV_VM_HANDLER(kv_vm_jmptr##suffix) {                                                \
    const KvVmSlot x = *kv_vm_pop_slot(vm, frame);                                         \
    KV_VM_BRANCH(truth);                                                              \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_jmpf##suffix) {                                                 \
    const KvVmSlot x = *kv_vm_pop_slot(vm, frame);                                         \
    KV_VM_BRANCH(!(truth));                                                           \
  }

KV_VM_TRUTH_JUMPS(, x.u != 0)
KV_VM_TRUTH_JUMPS(_r8, kv_vm_real_true(x.f))
KV_VM_TRUTH_JUMPS(_d, kv_vm_double_true(x.d))
KV_VM_TRUTH_JUMPS(_p, x.u != 0)
KV_VM_TRUTH_JUMPS(_f, x.u != 0)

// ---- compare-and-jump: a is the second slot, b the top; neither is popped ----

#define KV_VM_COMPARE_JUMP(name, relation)                                            \
  KV_VM_HANDLER(name) {                                                               \
    const KvVmSlot &a = *kv_vm_peek(vm, frame, 1);                                    \
    const KvVmSlot &b = *kv_vm_peek(vm, frame, 0);                                    \
    KV_VM_BRANCH(relation);                                                           \
  }

KV_VM_COMPARE_JUMP(kv_vm_jmpeq, a.u == b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpeq_r8, kv_vm_real_equal(a.f, b.f))
KV_VM_COMPARE_JUMP(kv_vm_jmpeq_d, kv_vm_double_equal(a.d, b.d))
KV_VM_COMPARE_JUMP(kv_vm_jmpeq_p, a.u == b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpeq_f, a.u == b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpneq, a.u != b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpneq_r8, !kv_vm_real_equal(a.f, b.f))
KV_VM_COMPARE_JUMP(kv_vm_jmpneq_d, !kv_vm_double_equal(a.d, b.d))
KV_VM_COMPARE_JUMP(kv_vm_jmpneq_p, a.u != b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpneq_f, a.u != b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpge, a.i >= b.i)
KV_VM_COMPARE_JUMP(kv_vm_jmpge_r8, a.f >= b.f)
KV_VM_COMPARE_JUMP(kv_vm_jmpge_d, a.d >= b.d)
KV_VM_COMPARE_JUMP(kv_vm_jmpgeu, a.u >= b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpge_p, a.u >= b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpgt, a.i > b.i)
KV_VM_COMPARE_JUMP(kv_vm_jmpgt_r8, a.f > b.f)
KV_VM_COMPARE_JUMP(kv_vm_jmpgt_d, a.d > b.d)
KV_VM_COMPARE_JUMP(kv_vm_jmpgtu, a.u > b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpgt_p, a.u > b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmple, a.i <= b.i)
KV_VM_COMPARE_JUMP(kv_vm_jmple_r8, a.f <= b.f)
KV_VM_COMPARE_JUMP(kv_vm_jmple_d, a.d <= b.d)
KV_VM_COMPARE_JUMP(kv_vm_jmpleu, a.u <= b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmple_p, a.u <= b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpls, a.i < b.i)
KV_VM_COMPARE_JUMP(kv_vm_jmpls_r8, a.f < b.f)
KV_VM_COMPARE_JUMP(kv_vm_jmpls_d, a.d < b.d)
KV_VM_COMPARE_JUMP(kv_vm_jmplsu, a.u < b.u)
KV_VM_COMPARE_JUMP(kv_vm_jmpls_p, a.u < b.u)

// ---- loop counters: op_a is the counter (0 to 2, fixed by the opcode) ----

KV_VM_HANDLER(kv_vm_ldcnt) {
  (void)vm;
  const _kt_vm_instruction &r = kv_vm_record(frame);
  frame->counter[r.op_a] = kv_vm_op_signed(r.op_b);
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_ldcnts) {
  frame->counter[kv_vm_record(frame).op_a] = kv_vm_top(vm, frame)->i;
  KV_VM_NEXT();
}
KV_VM_HANDLER(kv_vm_stcnts) {
  kv_vm_push(vm, frame)->i = frame->counter[kv_vm_record(frame).op_a];
  KV_VM_NEXT();
}

// Counts down by `step` (wrapping) and falls through while the counter stays positive.
static inline void loop_down(_kt_vm_function_frame *frame, KtNat32 k, KtNat32 step, KtNat32 exit) noexcept {
  const KtInt32 c = static_cast<KtInt32>(static_cast<KtNat32>(frame->counter[k]) - step);
  frame->counter[k] = c;
  frame->pc += c > 0 ? 1u : exit;
}
static inline void loop_up(_kt_vm_function_frame *frame, KtNat32 k, KtNat32 limit, KtNat32 exit) noexcept {
  const KtInt32 c = static_cast<KtInt32>(static_cast<KtNat32>(frame->counter[k]) + 1u);
  frame->counter[k] = c;
  frame->pc += c < kv_vm_op_signed(limit) ? 1u : exit;
}

KV_VM_HANDLER(kv_vm_loop) {
  (void)vm;
  const _kt_vm_instruction &r = kv_vm_record(frame);
  loop_down(frame, r.op_a, 1, r.op_b);
}
#define KV_VM_COUNTER_LOOPS(k)                                                        \
  KV_VM_HANDLER(kv_vm_loop_v##k) {                                                    \
    (void)vm;                                                                         \
    const _kt_vm_instruction &r = kv_vm_record(frame);                                \
    loop_down(frame, k, r.op_a, r.op_b);                                              \
  }                                                                                   \
  KV_VM_HANDLER(kv_vm_loopi_v##k) {                                                   \
    (void)vm;                                                                         \
    const _kt_vm_instruction &r = kv_vm_record(frame);                                \
    loop_up(frame, k, r.op_a, r.op_b);                                                \
  }
KV_VM_COUNTER_LOOPS(0)
KV_VM_COUNTER_LOOPS(1)
KV_VM_COUNTER_LOOPS(2)

// ---- switch and halt ----

// Cases are searched in table order; the selector stays on the stack.
KV_VM_HANDLER(kv_vm_switch) {
  const _kt_vm_switch_table &t = kv_vm_switch_table(vm, kv_vm_record(frame));
  const KtInt32 s = kv_vm_top(vm, frame)->i;
  KtInt32 step = t.words[0];
  for (KtNat32 j = 1; j + 1 < t.count; j += 2) {
    if (t.words[j] == s) {
      step = t.words[j + 1];
      break;
    }
  }
  frame->pc += static_cast<KtNat32>(step);
}

// Every frame of the thread goes, nested runs included; the machine keeps
// its outer runs from touching them.
KV_VM_HANDLER(kv_vm_halt) {
  (void)frame;
  kv_vm_halt_machine(vm);
}
