// The test assembler: see bytecode_assembler.h. Mnemonics, opcode numbers
// and operand forms come from the machine's opcode table.
#include "support/bytecode_assembler.h"

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "vm/vm_private.h"

namespace velum_test {
namespace {

struct Op {
  uint32_t number;
  KvVmForm form;
};

const std::multimap<std::string, Op> &ops() {
  static const std::multimap<std::string, Op> table = [] {
    std::multimap<std::string, Op> t;
#define KV_VM_OP(number, mnemonic, form, constant, handler) t.emplace(#mnemonic, Op{number, KV_VM_FORM_##form});
#include "vm/opcode_table.h"
#undef KV_VM_OP
    return t;
  }();
  return table;
}

Op find(const std::string &word) {
  if (word[0] == '#') {
    const uint32_t n = uint32_t(std::stoul(word.substr(1)));
    for (const auto &[name, op] : ops())
      if (op.number == n) return op;
    return Op{n, KV_VM_FORM_NONE};  // an opcode beyond the table: no operands
  }
  auto it = ops().find(word);
  if (it == ops().end()) throw std::runtime_error("unknown mnemonic " + word);
  return it->second;
}

}  // namespace

void PutU16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutF64(std::vector<uint8_t> &out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  PutU32(out, uint32_t(bits));
  PutU32(out, uint32_t(bits >> 32));
}

std::vector<uint8_t> AssembleCode(const AsmFunction &f) {
  std::vector<uint8_t> stream;
  uint32_t records = 0;
  std::istringstream lines(f.code);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    const Op op = find(word);
    PutU16(stream, op.number);
    auto num = [&]() {
      std::string w;
      if (!(words >> w)) throw std::runtime_error("missing operand: " + line);
      return std::stoll(w, nullptr, 0);
    };
    switch (op.form) {
      case KV_VM_FORM_S8: case KV_VM_FORM_U8: stream.push_back(uint8_t(num())); break;
      case KV_VM_FORM_S16: case KV_VM_FORM_U16: case KV_VM_FORM_K_S16: case KV_VM_FORM_P2I: case KV_VM_FORM_P2F:
      case KV_VM_FORM_P2F_M1: case KV_VM_FORM_P2D: case KV_VM_FORM_P2D_M1: PutU16(stream, uint32_t(num())); break;
      case KV_VM_FORM_W32: case KV_VM_FORM_K_W32: PutU32(stream, uint32_t(num())); break;
      case KV_VM_FORM_DF: case KV_VM_FORM_D64: {
        double d;
        words >> d;
        PutF64(stream, d);
        break;
      }
      case KV_VM_FORM_U16_W32: { const auto a = num(); PutU16(stream, uint32_t(a)); PutU32(stream, uint32_t(num())); break; }
      case KV_VM_FORM_W32_W32: { const auto a = num(); PutU32(stream, uint32_t(a)); PutU32(stream, uint32_t(num())); break; }
      case KV_VM_FORM_W32_U16: { const auto a = num(); PutU32(stream, uint32_t(a)); PutU16(stream, uint32_t(num())); break; }
      case KV_VM_FORM_TABLE: {
        const auto c = num();
        PutU32(stream, uint32_t(c));
        for (long long k = 0; k < c; ++k) PutU32(stream, uint32_t(num()));
        break;
      }
      case KV_VM_FORM_DEBUG: case KV_VM_FORM_META: {  // kind, then raw bytes as the rest of the line
        const auto kind = num();
        std::vector<uint8_t> rest;
        std::string w;
        while (words >> w) rest.push_back(uint8_t(std::stoul(w, nullptr, 0)));
        stream.push_back(uint8_t(kind));
        stream.push_back(0);  // length bits 16-23
        PutU16(stream, op.form == KV_VM_FORM_DEBUG ? uint32_t(rest.size()) : 0);
        stream.insert(stream.end(), rest.begin(), rest.end());
        records += op.form == KV_VM_FORM_META && kind == 1 ? 1 : op.form == KV_VM_FORM_META && kind == 2 ? 2 : 0;
        break;
      }
      default: break;
    }
    ++records;
  }
  std::vector<uint8_t> block;
  PutU32(block, f.record_count >= 0 ? uint32_t(f.record_count) : records);
  PutU32(block, f.stack_depth);
  block.insert(block.end(), stream.begin(), stream.end());
  return block;
}

std::vector<uint8_t> Assemble(const AsmImage &image) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sections;
  std::vector<uint8_t> s;
  if (image.imports_listed) {
    PutU16(s, uint32_t(image.imports.size()));
    for (const auto &name : image.imports) {
      PutU16(s, uint32_t(name.size()));
      s.insert(s.end(), name.begin(), name.end());
    }
    sections.emplace_back(1, s);
  }
  std::vector<std::vector<uint8_t>> codes;
  for (const auto &f : image.functions) codes.push_back(f.code.empty() ? std::vector<uint8_t>{} : AssembleCode(f));
  s.clear();
  PutU16(s, uint32_t(image.functions.size()));
  sections.emplace_back(3, s);  // code offsets patched below
  s.clear();
  PutU32(s, uint32_t(image.constants.size()));
  for (const auto &c : image.constants) {
    PutU32(s, uint32_t(c.size()));
    s.insert(s.end(), c.begin(), c.end());
  }
  sections.emplace_back(5, s);
  s.clear();
  for (const auto &f : image.functions) {
    PutU32(s, uint32_t(f.name.size()));
    s.insert(s.end(), f.name.begin(), f.name.end());
  }
  sections.emplace_back(7, s);
  s.clear();
  for (const auto &f : image.functions) PutU32(s, f.return_type);
  sections.emplace_back(8, s);
  s.clear();
  PutU32(s, uint32_t(image.uniforms.size()));
  for (const auto &u : image.uniforms) {
    PutU32(s, uint32_t(u.name.size()));
    s.insert(s.end(), u.name.begin(), u.name.end());
    PutU32(s, u.type);
    s.insert(s.end(), u.value.begin(), u.value.end());
  }
  sections.emplace_back(9, s);
  if (image.block_sizes) {
    s.clear();
    for (const auto &f : image.functions) PutU32(s, f.block_size);
    sections.emplace_back(10, s);
  }
  // Layout: header (one part), directory, sections, code blocks.
  const uint32_t part = 4 + 1 + 9;
  const uint32_t directory = 1 + 9 * uint32_t(sections.size()) + uint32_t(image.extra_directory.size());
  uint32_t at = part + directory;
  std::vector<uint32_t> offsets;
  for (const auto &sec : sections) {
    offsets.push_back(at);
    at += uint32_t(sec.second.size() + (sec.first == 3 ? 8 * image.functions.size() : 0));
  }
  std::vector<uint8_t> out;
  PutU32(out, 0);  // total length, patched
  out.push_back(1);
  out.push_back(1);
  PutU32(out, part);
  PutU32(out, directory);
  out.push_back(uint8_t(sections.size() + image.extra_directory.size() / 9));
  for (size_t i = 0; i < sections.size(); ++i) {
    out.push_back(sections[i].first);
    PutU32(out, offsets[i]);
    PutU32(out, uint32_t(sections[i].second.size() + (sections[i].first == 3 ? 8 * image.functions.size() : 0)));
  }
  out.insert(out.end(), image.extra_directory.begin(), image.extra_directory.end());
  uint32_t code_at = at;
  for (size_t i = 0; i < sections.size(); ++i) {
    out.insert(out.end(), sections[i].second.begin(), sections[i].second.end());
    if (sections[i].first == 3)
      for (const auto &c : codes) {
        PutU32(out, c.empty() ? 0 : code_at);
        PutU32(out, uint32_t(c.size()));
        code_at += uint32_t(c.size());
      }
  }
  for (const auto &c : codes) out.insert(out.end(), c.begin(), c.end());
  const uint32_t total = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(total >> (8 * i));
  return out;
}

}  // namespace velum_test
