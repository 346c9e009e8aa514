// The test assembler: see bytecode_assembler.h. Mnemonics, opcode numbers
// and operand forms come from the machine's opcode table.
#include "support/bytecode_assembler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "vm/machine/vm_private.h"

namespace velum_test {
namespace {

// One row of the opcode table; several rows may share a mnemonic and differ only in operand form,
// which is why find needs the form to choose between them.
struct Op {
  uint32_t number;
  KvVmForm form;
  long long constant;  // what a K form fixes
};

// Built on the first call and kept. A multimap holds equal keys in insertion order, so the rows of
// one mnemonic stay in table order, and find relies on that order.
const std::multimap<std::string, Op> &ops() {
  static const std::multimap<std::string, Op> table = [] {
    std::multimap<std::string, Op> t;
// Each table row expands to one insertion: the mnemonic becomes the key as text, the form is
// pasted onto its enumerator's prefix and the handler is dropped.
#define KV_VM_OP(number, mnemonic, form, constant, handler) t.emplace(#mnemonic, Op{number, KV_VM_FORM_##form, constant});
#include "vm/machine/opcode_table.h"
#undef KV_VM_OP
    return t;
  }();
  return table;
}

// Base 0 takes decimal, 0x hexadecimal and leading-0 octal, so 010 is 8. The whole word must be a
// number within lo to hi; out is written only on success. errno is cleared first because strtoll
// sets it on overflow but never resets it.
bool integer(const std::string &w, long long lo, long long hi, long long *out = nullptr) {
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(w.c_str(), &end, 0);
  if (w.empty() || *end || errno || v < lo || v > hi) return false;
  if (out) *out = v;
  return true;
}
// Checks syntax only: a value too large for a double, such as 1e999, passes and is later encoded
// as infinity.
bool real(const std::string &w) {
  char *end = nullptr;
  std::strtod(w.c_str(), &end);
  return !w.empty() && !*end;
}

// The union of the signed and unsigned 32-bit ranges, so -1 and 4294967295 are both accepted and
// both encode as FF FF FF FF.
constexpr long long kW32Low = -2147483648LL, kW32High = 4294967295LL;

// Whether form can carry exactly these operands; a fixed constant may be
// written, and then must be the form's own.
bool fits(const Op &op, const std::vector<std::string> &w) {
  const size_t n = w.size();
  auto in = [&](size_t i, long long lo, long long hi) { return integer(w[i], lo, hi); };
  long long k = 0;
  switch (op.form) {
    case KV_VM_FORM_NONE: case KV_VM_FORM_K1F: case KV_VM_FORM_K1D: return n == 0;
    // The constants are compared as 64-bit values, so a written 4294967295 does not match a fixed
    // -1 although their low 32 bits agree.
    case KV_VM_FORM_K: return n == 0 || (n == 1 && integer(w[0], kW32Low, kW32High, &k) && k == op.constant);
    case KV_VM_FORM_S8: return n == 1 && in(0, -128, 127);
    case KV_VM_FORM_U8: return n == 1 && in(0, 0, 255);
    case KV_VM_FORM_S16: case KV_VM_FORM_P2I: case KV_VM_FORM_P2F: case KV_VM_FORM_P2F_M1: case KV_VM_FORM_P2D:
    case KV_VM_FORM_P2D_M1: return n == 1 && in(0, -32768, 32767);
    case KV_VM_FORM_U16: return n == 1 && in(0, 0, 65535);
    case KV_VM_FORM_W32: return n == 1 && in(0, kW32Low, kW32High);
    case KV_VM_FORM_DF: case KV_VM_FORM_D64: return n == 1 && real(w[0]);
    case KV_VM_FORM_K_S16: case KV_VM_FORM_K_W32: {
      const long long lo = op.form == KV_VM_FORM_K_S16 ? -32768 : kW32Low;
      const long long hi = op.form == KV_VM_FORM_K_S16 ? 32767 : kW32High;
      // A single word is the operand with the constant left out; with two words the constant comes
      // first and must match.
      if (n == 1) return in(0, lo, hi);
      return n == 2 && integer(w[0], kW32Low, kW32High, &k) && k == op.constant && in(1, lo, hi);
    }
    case KV_VM_FORM_U16_W32: return n == 2 && in(0, 0, 65535) && in(1, kW32Low, kW32High);
    case KV_VM_FORM_W32_W32: return n == 2 && in(0, kW32Low, kW32High) && in(1, kW32Low, kW32High);
    case KV_VM_FORM_W32_U16: return n == 2 && in(0, kW32Low, kW32High) && in(1, 0, 65535);
    case KV_VM_FORM_TABLE:
      // The first word counts the words after it: "3 10 20 30" fits, "2 10 20 30" does not.
      if (n == 0 || !integer(w[0], 0, kW32High, &k) || size_t(k) != n - 1) return false;
      for (size_t i = 1; i < n; ++i)
        if (!in(i, kW32Low, kW32High)) return false;
      return true;
    case KV_VM_FORM_DEBUG: case KV_VM_FORM_META:
      if (n == 0 || !in(0, 0, 255)) return false;
      for (size_t i = 1; i < n; ++i)
        if (!in(i, 0, 255)) return false;
      return true;
  }
  return false;
}

// The first row of the mnemonic (or the numbered opcode) whose form carries
// the written operands, so no operand is ever dropped.
Op find(const std::string &word, const std::vector<std::string> &operands, const std::string &line) {
  std::vector<Op> candidates;
  if (word[0] == '#') {
    // The number after # is read as decimal. Every row with that number becomes a candidate,
    // whatever its mnemonic.
    const uint32_t n = uint32_t(std::stoul(word.substr(1)));
    for (const auto &entry : ops())
      if (entry.second.number == n) candidates.push_back(entry.second);
    if (candidates.empty()) candidates.push_back(Op{n, KV_VM_FORM_NONE, 0});  // beyond the table: no operands
  } else {
    const auto [from, to] = ops().equal_range(word);
    if (from == to) throw std::runtime_error("unknown mnemonic " + word);
    for (auto it = from; it != to; ++it) candidates.push_back(it->second);  // in table order
  }
  // The first fit wins, so table order decides between overlapping forms. With an S8 row ahead of
  // a W32 row, 5 would take the S8 row and 300 would fall through to the W32 one.
  for (const Op &op : candidates)
    if (fits(op, operands)) return op;
  throw std::runtime_error("no form of " + word + " carries these operands: " + line);
}

}  // namespace

// Low byte first, with bits above 16 dropped: -2 arrives as 0xFFFFFFFE and leaves as FE FF.
void PutU16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// The bits are copied into an integer and written low word first, so the byte order does not
// depend on the host: 1.0 ends in F0 3F after six zero bytes.
void PutF64(std::vector<uint8_t> &out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  PutU32(out, uint32_t(bits));
  PutU32(out, uint32_t(bits >> 32));
}

// Turns each non-blank line into a 16-bit opcode number followed by its operands, then puts the
// record count and stack depth ahead of the stream. find throws on a line it cannot match, so no
// partial block is returned.
std::vector<uint8_t> AssembleCode(const AsmFunction &f) {
  std::vector<uint8_t> stream;
  uint32_t records = 0;
  std::istringstream lines(f.code);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    std::vector<std::string> w;
    for (std::string operand; words >> operand;) w.push_back(operand);
    const Op op = find(word, w, line);
    PutU16(stream, op.number);
    // Uses the same base 0 as integer, and find has already checked these words, so the conversion
    // does not throw here.
    auto num = [&](size_t i) { return std::stoll(w[i], nullptr, 0); };
    // With "7 12" last is 1 and with "12" it is 0, so both spellings emit 12 alone. The empty test
    // keeps size() - 1 from wrapping.
    const size_t last = w.empty() ? 0 : w.size() - 1;  // a K form's written constant comes first
    switch (op.form) {
      case KV_VM_FORM_S8: case KV_VM_FORM_U8: stream.push_back(uint8_t(num(0))); break;
      case KV_VM_FORM_S16: case KV_VM_FORM_U16: case KV_VM_FORM_P2I: case KV_VM_FORM_P2F:
      case KV_VM_FORM_P2F_M1: case KV_VM_FORM_P2D: case KV_VM_FORM_P2D_M1: PutU16(stream, uint32_t(num(0))); break;
      case KV_VM_FORM_K_S16: PutU16(stream, uint32_t(num(last))); break;
      case KV_VM_FORM_W32: PutU32(stream, uint32_t(num(0))); break;
      case KV_VM_FORM_K_W32: PutU32(stream, uint32_t(num(last))); break;
      case KV_VM_FORM_DF: case KV_VM_FORM_D64: PutF64(stream, std::strtod(w[0].c_str(), nullptr)); break;
      case KV_VM_FORM_U16_W32: PutU16(stream, uint32_t(num(0))); PutU32(stream, uint32_t(num(1))); break;
      case KV_VM_FORM_W32_W32: PutU32(stream, uint32_t(num(0))); PutU32(stream, uint32_t(num(1))); break;
      case KV_VM_FORM_W32_U16: PutU32(stream, uint32_t(num(0))); PutU16(stream, uint32_t(num(1))); break;
      case KV_VM_FORM_TABLE:
        for (size_t i = 0; i < w.size(); ++i) PutU32(stream, uint32_t(num(i)));  // the count, then its words
        break;
      case KV_VM_FORM_DEBUG: case KV_VM_FORM_META: {  // kind, then raw bytes as the rest of the line
        const auto kind = num(0);
        stream.push_back(uint8_t(kind));
        stream.push_back(0);  // length bits 16-23
        // For DEBUG the length counts the bytes after the kind; META writes zero here even when
        // bytes follow.
        PutU16(stream, op.form == KV_VM_FORM_DEBUG ? uint32_t(w.size() - 1) : 0);
        for (size_t i = 1; i < w.size(); ++i) stream.push_back(uint8_t(num(i)));
        // These are added to the one record every line counts, so a META line of kind 1 counts as
        // two records and one of kind 2 as three.
        records += op.form == KV_VM_FORM_META && kind == 1 ? 1 : op.form == KV_VM_FORM_META && kind == 2 ? 2 : 0;
        break;
      }
      // The remaining forms are fully told by the opcode number; a constant written for a K form
      // was checked by fits but is not emitted.
      default: break;
    }
    ++records;
  }
  std::vector<uint8_t> block;
  // A record_count of zero or more is written as given, even where it disagrees with the lines
  // assembled; a negative one selects the count made above.
  PutU32(block, f.record_count >= 0 ? uint32_t(f.record_count) : records);
  PutU32(block, f.stack_depth);
  block.insert(block.end(), stream.begin(), stream.end());
  return block;
}

// Section bodies are built first, since the directory needs their sizes; offsets are then laid
// out, and header, directory, sections and code blocks are written in that order. All offsets
// count from the start of the returned bytes.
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
  // A function with empty code gets no block at all, whereas code of blank lines alone still
  // yields the 8-byte count and depth.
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
  // The names carry no count of their own; like the return types and block sizes below, they
  // follow the function order of section 3.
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
    // The value goes out without a length, so its size has to agree with the type written before
    // it.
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
  // One count byte, then 9 bytes an entry: id, offset and length. Five sections and no extra
  // entries give 46, so the first section starts at 14 + 46 = 60.
  const uint32_t directory = 1 + 9 * uint32_t(sections.size()) + uint32_t(image.extra_directory.size());
  uint32_t at = part + directory;
  std::vector<uint32_t> offsets;
  for (const auto &sec : sections) {
    offsets.push_back(at);
    // Section 3 holds only its 2-byte count so far; the 8 bytes per function written later must be
    // included here and in the directory length, or every later offset would be short.
    at += uint32_t(sec.second.size() + (sec.first == 3 ? 8 * image.functions.size() : 0));
  }
  std::vector<uint8_t> out;
  PutU32(out, 0);  // total length, patched
  out.push_back(1);
  out.push_back(1);
  PutU32(out, part);
  PutU32(out, directory);
  // Extra directory bytes count as entries in whole groups of 9, while the directory length above
  // includes every one of them.
  out.push_back(uint8_t(sections.size() + image.extra_directory.size() / 9));
  for (size_t i = 0; i < sections.size(); ++i) {
    out.push_back(sections[i].first);
    PutU32(out, offsets[i]);
    PutU32(out, uint32_t(sections[i].second.size() + (sections[i].first == 3 ? 8 * image.functions.size() : 0)));
  }
  out.insert(out.end(), image.extra_directory.begin(), image.extra_directory.end());
  // After the layout loop, at is the end of the last section, where the first code block begins.
  uint32_t code_at = at;
  for (size_t i = 0; i < sections.size(); ++i) {
    out.insert(out.end(), sections[i].second.begin(), sections[i].second.end());
    if (sections[i].first == 3)
      for (const auto &c : codes) {
        // With code starting at 200, blocks of 20 and 12 bytes get (200, 20) and (220, 12); a
        // function without code gets (0, 0) and does not advance code_at.
        PutU32(out, c.empty() ? 0 : code_at);
        PutU32(out, uint32_t(c.size()));
        code_at += uint32_t(c.size());
      }
  }
  // The blocks must follow in function order with no padding, because the offsets were summed that
  // way.
  for (const auto &c : codes) out.insert(out.end(), c.begin(), c.end());
  // The total includes its own four bytes and is known only now, so it replaces the zero written
  // first.
  const uint32_t total = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(total >> (8 * i));
  return out;
}

}  // namespace velum_test
