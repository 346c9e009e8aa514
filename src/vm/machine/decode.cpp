/*
** Decoding of code blocks into instruction records, driven by the opcode
** table (opcode_table.h), and the verifier that runs before anything
** executes. Every read is bounded by the code block, which the image
** decoder has bounded by the image, and the record count alone ends it:
** bytes behind the last record are never read. A malformed block (an
** unknown opcode, a stream ending inside an instruction, a meta instruction
** with another inner opcode, an even or empty switch table) refuses the
** image. The verifier then holds every operand that names a record, a
** function, an import, a constant, a uniform or a native cell to the
** program's tables, so handlers may index them without checks. Last, the
** first record of each sequence the loop runs as one (fused_table.h) gets
** its sequence's opcode; it runs exactly what its records run. Runs on the
** thread that creates the program.
*/
#include <cassert>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "vm/machine/vm_machine.h"

// Every handler the table names (the pending one included).
#define KV_VM_OP(number, mnemonic, form, constant, handler) KV_VM_HANDLER(handler);
#include "vm/machine/opcode_table.h"
#undef KV_VM_OP

namespace {

struct OpcodeRow {
  KvVmForm form;
  KtInt32 constant;
  KvVmHandler handler;
  const char *name;
};

#define KV_VM_OP(number, mnemonic, form, constant, handler) \
  OpcodeRow{KV_VM_FORM_##form, constant, &handler, "kv_vm_" #mnemonic},
constexpr OpcodeRow kOpcodes[] = {
#include "vm/machine/opcode_table.h"
};
#undef KV_VM_OP
static_assert(sizeof kOpcodes / sizeof kOpcodes[0] == KV_VM_OPCODE_COUNT, "one row per opcode, 0 to 588");

// Rows are in opcode order (checked once, cheaply, at the first decode).
constexpr bool rows_in_order() {
  KtNat32 n = 0;
#define KV_VM_OP(number, mnemonic, form, constant, handler) \
  if (number != n++) return false;
#include "vm/machine/opcode_table.h"
#undef KV_VM_OP
  return true;
}
static_assert(rows_in_order(), "the opcode table lists every opcode once, in order");

KV_VM_HANDLER(kv_vm_fell_off) { kv_vm_trap(vm, KV_VM_FAULT_RECORD); }

// The sequences of fused_table.h, by index.
struct Sequence {
  KtNat32 length;
  KtNat32 opcodes[3];
};
template <KtNat32 index, KtNat32... opcodes>
constexpr Sequence sequence() {
  static_assert(sizeof...(opcodes) >= 2 && sizeof...(opcodes) <= 3, "a sequence of two or three records");
  static_assert(((opcodes < KV_VM_OPCODE_COUNT) && ...), "instructions' opcodes");
  return Sequence{sizeof...(opcodes), {opcodes...}};
}
constexpr Sequence kSequences[] = {
#define KV_VM_FUSED(index, ...) sequence<index, __VA_ARGS__>(),
#include "vm/machine/fused_table.h"
#undef KV_VM_FUSED
};
static_assert(sizeof kSequences / sizeof kSequences[0] == KV_VM_FUSED_COUNT, "one row per sequence");
constexpr bool sequences_in_order() {
  KtNat32 n = 0;
#define KV_VM_FUSED(index, ...) \
  if (index != n++) return false;
#include "vm/machine/fused_table.h"
#undef KV_VM_FUSED
  return true;
}
static_assert(sequences_in_order(), "the sequences are listed by index, from 0");

// A bounded little-endian reader over one code block.
struct Reader {
  const unsigned char *p;
  size_t size;
  size_t at = 0;
  bool has(size_t n) const noexcept { return n <= size - at; }
  KtNat32 u8() noexcept { return p[at++]; }
  KtNat32 u16() noexcept {
    const KtNat32 v = KtNat32(p[at]) | KtNat32(p[at + 1]) << 8;
    at += 2;
    return v;
  }
  KtNat32 u32() noexcept {
    const KtNat32 v = KtNat32(p[at]) | KtNat32(p[at + 1]) << 8 | KtNat32(p[at + 2]) << 16 | KtNat32(p[at + 3]) << 24;
    at += 4;
    return v;
  }
  KtNat32 u24() noexcept {  // a byte of bits 16-23, then a 16-bit word of bits 0-15
    const KtNat32 high = u8();
    return high << 16 | u16();
  }
};

KtNat32 float_bits(double d) noexcept {
  const KtFloat f = static_cast<KtFloat>(d);
  KtNat32 bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

void set_double(_kt_vm_instruction &r, double d) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  r.op_a = KtNat32(bits);
  r.op_b = KtNat32(bits >> 32);
}

double read_double(Reader &in) noexcept {
  const uint64_t low = in.u32();
  const uint64_t bits = low | uint64_t(in.u32()) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Operand bytes each fixed form reads after the opcode.
size_t operand_bytes(KvVmForm form) noexcept {
  switch (form) {
    case KV_VM_FORM_S8: case KV_VM_FORM_U8: return 1;
    case KV_VM_FORM_S16: case KV_VM_FORM_U16: case KV_VM_FORM_K_S16: return 2;
    case KV_VM_FORM_P2I: case KV_VM_FORM_P2F: case KV_VM_FORM_P2F_M1: case KV_VM_FORM_P2D: case KV_VM_FORM_P2D_M1: return 2;
    case KV_VM_FORM_W32: case KV_VM_FORM_K_W32: return 4;
    case KV_VM_FORM_DF: case KV_VM_FORM_D64: case KV_VM_FORM_W32_W32: return 8;
    case KV_VM_FORM_U16_W32: case KV_VM_FORM_W32_U16: return 6;
    default: return 0;
  }
}

// 2 raised to s in double precision, truncated as every conversion to a
// signed integer is: 0 below 1, 0x80000000 once it no longer fits (s > 30).
KtNat32 power_of_two_int(KtInt32 s) noexcept { return KtNat32(kv_vm_to_int32(std::ldexp(1.0, s))); }

// The operands of a fixed form; the reader holds operand_bytes(form) bytes.
void decode_fixed(const OpcodeRow &row, Reader &in, _kt_vm_instruction &r) noexcept {
  switch (row.form) {
    case KV_VM_FORM_NONE: break;
    case KV_VM_FORM_S8: r.op_a = KtNat32(KtInt32(int8_t(in.u8()))); break;
    case KV_VM_FORM_U8: r.op_a = in.u8(); break;
    case KV_VM_FORM_S16: r.op_a = KtNat32(KtInt32(int16_t(in.u16()))); break;
    case KV_VM_FORM_U16: r.op_a = in.u16(); break;
    case KV_VM_FORM_W32: r.op_a = in.u32(); break;
    case KV_VM_FORM_DF: r.op_a = float_bits(read_double(in)); break;
    case KV_VM_FORM_D64: set_double(r, read_double(in)); break;
    case KV_VM_FORM_U16_W32: r.op_a = in.u16(); r.op_b = in.u32(); break;
    case KV_VM_FORM_W32_W32: r.op_a = in.u32(); r.op_b = in.u32(); break;
    case KV_VM_FORM_W32_U16: r.op_a = in.u32(); r.op_b = in.u16(); break;
    case KV_VM_FORM_K: r.op_a = KtNat32(row.constant); break;
    case KV_VM_FORM_K_S16: r.op_a = KtNat32(row.constant); r.op_b = KtNat32(KtInt32(int16_t(in.u16()))); break;
    case KV_VM_FORM_K_W32: r.op_a = KtNat32(row.constant); r.op_b = in.u32(); break;
    case KV_VM_FORM_K1F: r.op_a = float_bits(1.0); break;
    case KV_VM_FORM_K1D: set_double(r, 1.0); break;
    case KV_VM_FORM_P2I: r.op_a = power_of_two_int(int16_t(in.u16())); break;
    case KV_VM_FORM_P2F: r.op_a = float_bits(std::ldexp(1.0, int16_t(in.u16()))); break;
    case KV_VM_FORM_P2F_M1: r.op_a = float_bits(std::ldexp(1.0, int16_t(in.u16())) - 1.0); break;
    case KV_VM_FORM_P2D: set_double(r, std::ldexp(1.0, int16_t(in.u16()))); break;
    case KV_VM_FORM_P2D_M1: set_double(r, std::ldexp(1.0, int16_t(in.u16())) - 1.0); break;
    default: assert(!"variable forms are decoded by the caller");
  }
}

bool refuse(KvVmRefusal *why, const char *what, KtNat32 function, int64_t where) noexcept {
  why->what = what;
  why->function = KtInt32(function);
  why->where = where;
  return false;
}

bool add_switch_table(KtByteCodeProgram *program, KtNat32 count, Reader &in, KtNat32 *index) noexcept {
  auto *words = static_cast<KtInt32 *>(KiAllocate(sizeof(KtInt32) * count));
  if (!words) return false;
  auto *tables = static_cast<_kt_vm_switch_table *>(
      KiReallocate(program->switch_tables, sizeof(_kt_vm_switch_table) * (program->switch_count + 1)));
  if (!tables) {
    KiDeallocate(words);
    return false;
  }
  for (KtNat32 w = 0; w < count; ++w) words[w] = KtInt32(in.u32());
  program->switch_tables = tables;
  tables[program->switch_count] = _kt_vm_switch_table{count, words};
  *index = program->switch_count++;
  return true;
}

}  // namespace

KV_VM_HANDLER(kv_vm_pending) { kv_vm_trap(vm, KV_VM_FAULT_RECORD); }

const char *kv_vm_handler_name(KtNat32 opcode) noexcept {
  if (opcode > KV_VM_OPCODE_SENTINEL && opcode - KV_VM_OPCODE_SENTINEL - 1 < KV_VM_FUSED_COUNT)
    opcode = kSequences[opcode - KV_VM_OPCODE_SENTINEL - 1].opcodes[0];  // a fused record is its first instruction
  return opcode < KV_VM_OPCODE_COUNT ? kOpcodes[opcode].name : "(end of function)";
}

void kv_vm_fuse(KtByteCodeProgram *program) noexcept {
  for (KtNat32 f = 0; f < program->function_count; ++f) {
    const _kt_vm_function_code &code = program->functions[f];
    if (!code.records) continue;
    // Going forward, only records already passed have changed: a sequence
    // is matched against the decoded opcodes of the records after it.
    for (KtNat32 i = 0; i < code.record_count; ++i) {
      for (KtNat32 k = 0; k < KV_VM_FUSED_COUNT; ++k) {
        const Sequence &q = kSequences[k];
        bool match = q.length <= code.record_count - i;
        for (KtNat32 j = 0; j < q.length && match; ++j) match = code.records[i + j].opcode == q.opcodes[j];
        if (!match) continue;
        code.records[i].opcode = KV_VM_OPCODE_SENTINEL + 1 + k;
        break;
      }
    }
  }
}

bool vm_bytecode_create_instr(KtByteCodeProgram *program, KtNat32 index, const unsigned char *block, size_t size,
                              _kt_vm_function_code *code, KvVmRefusal *why) noexcept {
  *code = _kt_vm_function_code{0, 0, nullptr};
  Reader in{block, size};
  if (!in.has(8)) return refuse(why, "code block shorter than its header", index, 0);
  const KtNat32 n = in.u32();
  const KtNat32 depth = in.u32();
  if (n == 0) return true;
  // Every record takes at least two bytes of stream but those a meta
  // expansion adds, which take more: n beyond the stream's bytes is a lie.
  if (n > size - 8) return refuse(why, "record count beyond the code block", index, 0);
  if (depth > KV_VM_SLOT_CAPACITY) return refuse(why, "operand stack deeper than the machine's", index, 0);
  auto *records = static_cast<_kt_vm_instruction *>(KiAllocate(sizeof(_kt_vm_instruction) * (size_t(n) + 1)));
  if (!records) return refuse(why, "no memory for the records", index, 0);
  std::memset(records, 0, sizeof(_kt_vm_instruction) * (size_t(n) + 1));
  KtNat32 i = 0;
  const char *fault = nullptr;
  while (i < n && !fault) {
    if (!in.has(2)) { fault = "code ends inside an instruction"; break; }
    const KtNat32 opcode = in.u16();
    if (opcode >= KV_VM_OPCODE_COUNT) { fault = "No such opcode"; break; }
    const OpcodeRow &row = kOpcodes[opcode];
    _kt_vm_instruction &r = records[i];
    r.opcode = opcode;
    r.handler = row.handler;
    switch (row.form) {
      case KV_VM_FORM_DEBUG: {
        if (!in.has(4)) { fault = "code ends inside an instruction"; break; }
        r.op_a = in.u8();
        r.op_b = in.u24();
        if (!in.has(r.op_b)) { fault = "code ends inside an instruction"; break; }
        in.at += r.op_b;
        ++i;
        break;
      }
      case KV_VM_FORM_META: {
        if (!in.has(4)) { fault = "code ends inside an instruction"; break; }
        const KtNat32 kind = in.u8();
        const KtNat32 length = in.u24();
        r.op_a = kind;
        r.op_b = length;
        if (kind != 1 && kind != 2) {
          if (!in.has(length)) { fault = "code ends inside an instruction"; break; }
          in.at += length;
          ++i;
          break;
        }
        const KtNat32 records_made = kind == 1 ? 2 : 3;
        if (records_made > n - i) { fault = "record count too small for a meta expansion"; break; }
        if (!in.has(2)) { fault = "code ends inside an instruction"; break; }
        const KtNat32 inner = in.u16();
        const bool fits = kind == 1 ? inner == 583 || inner == 584 : inner == 585 || inner == 586;
        if (!fits) { fault = "meta instruction with another inner opcode"; break; }
        const OpcodeRow &inner_row = kOpcodes[inner];
        if (!in.has(operand_bytes(inner_row.form) + 4)) { fault = "code ends inside an instruction"; break; }
        _kt_vm_instruction &r1 = records[i + 1];
        r1.opcode = inner;
        r1.handler = inner_row.handler;
        decode_fixed(inner_row, in, r1);
        const KtNat32 skipped = in.u32();
        if (!in.has(skipped)) { fault = "code ends inside an instruction"; break; }
        in.at += skipped;
        if (kind == 2) {
          records[i + 2].opcode = 0;
          records[i + 2].handler = kOpcodes[0].handler;
        }
        i += records_made;
        break;
      }
      case KV_VM_FORM_TABLE: {
        if (!in.has(4)) { fault = "code ends inside an instruction"; break; }
        const KtNat32 count = in.u32();
        if (count % 2 == 0) { fault = "switch table without a default or with half a case"; break; }
        if (!in.has(size_t(count) * 4)) { fault = "code ends inside an instruction"; break; }
        if (!add_switch_table(program, count, in, &r.op_a)) { fault = "no memory for a switch table"; break; }
        ++i;
        break;
      }
      default:
        if (!in.has(operand_bytes(row.form))) { fault = "code ends inside an instruction"; break; }
        decode_fixed(row, in, r);
        ++i;
        break;
    }
  }
  if (fault) {
    KiDeallocate(records);  // switch tables already made stay with the program, which is then freed whole
    return refuse(why, fault, index, i);
  }
  records[n].opcode = KV_VM_OPCODE_SENTINEL;  // running off the end traps
  records[n].handler = &kv_vm_fell_off;
  *code = _kt_vm_function_code{n, depth, records};
  return true;
}

bool kv_vm_verify(const KtByteCodeProgram *program, KvVmRefusal *why) noexcept {
  for (KtNat32 f = 0; f < program->function_count; ++f) {
    const _kt_vm_function_code &code = program->functions[f];
    const KtNat32 n = code.record_count;
    if (!code.records) continue;
    // Without block sizes the program loads; only calls that need one are refused.
    if (program->block_sizes && program->block_sizes[f] > KV_VM_DATA_STACK_SIZE - 8)
      return refuse(why, "block larger than the data stack", f, -1);
    auto inside = [n](KtNat32 i, KtInt32 displacement) { return int64_t(i) + displacement >= 0 && int64_t(i) + displacement < n; };
    for (KtNat32 i = 0; i < n; ++i) {
      const _kt_vm_instruction &r = code.records[i];
      const KtNat32 op = r.opcode;
      bool ok = true;
      const char *what = nullptr;
      if (op >= 4 && op <= 86 && op != 6) ok = inside(i, KtInt32(r.op_a)), what = "jump outside the function";
      else if (op == 6) ok = r.op_a < n, what = "jump outside the function";
      else if (op >= 99 && op <= 110) ok = inside(i, KtInt32(r.op_b)), what = "loop exit outside the function";
      else if (op == KV_VM_OPCODE_SWITCH) {
        const _kt_vm_switch_table &t = program->switch_tables[r.op_a];
        what = "switch target outside the function";
        for (KtNat32 w = 0; w < t.count && ok; w += 2) ok = inside(i, t.words[w]);  // the default, then each case's displacement
      } else if (op == 453) ok = r.op_b < program->function_count, what = "call of a function the program lacks";
      else if (op == 475) ok = r.op_a < program->import_count, what = "native call of an import the program lacks";
      else if (op == 452) ok = r.op_a < program->constant_count, what = "constant the program lacks";
      else if (op == 583 || op == 584) ok = r.op_a < program->uniform_count, what = "uniform the program lacks";
      else if (op == 495) ok = r.op_a < KV_VM_NATIVE_CELLS, what = "native cell beyond the 512";
      if (!ok) return refuse(why, what, f, i);
    }
  }
  return true;
}
