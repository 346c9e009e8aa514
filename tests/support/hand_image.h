// C++ only.
/*
** Bytecode images written byte for byte from the image format's own tables
** (a header with one bytecode part, its section directory, the import,
** function, name, return-type and block-size sections, then the code
** blocks), for tests whose images must not come from the assembler, which
** shares the machine's opcode table. A test writes each code block itself:
** record count, stack depth, then every instruction as its opcode number
** and operand bytes. Knows nothing of the machine's code.
*/
#ifndef VELUM_TEST_HAND_IMAGE_H
#define VELUM_TEST_HAND_IMAGE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velum_test {

// Little-endian, unaligned, as every field of an image is.
class HandBytes {
 public:
  HandBytes &u8(uint32_t v) {
    bytes_.push_back(uint8_t(v));
    return *this;
  }
  HandBytes &u16(uint32_t v) { return u8(v).u8(v >> 8); }
  HandBytes &u32(uint32_t v) { return u16(v).u16(v >> 16); }
  HandBytes &f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return u32(uint32_t(bits)).u32(uint32_t(bits >> 32));
  }
  HandBytes &text(const std::string &s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  HandBytes &append(const std::vector<uint8_t> &b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // An instruction's opcode; its operand bytes follow with u8/u16/u32/f64.
  HandBytes &op(uint32_t opcode) { return u16(opcode); }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A code block: its record count and stack depth, the instructions to follow.
inline HandBytes HandCode(uint32_t records, uint32_t stack_depth) {
  HandBytes b;
  b.u32(records).u32(stack_depth);
  return b;
}

struct HandFunction {
  std::string name;
  uint32_t return_type = 1;
  uint32_t block_size = 64;
  std::vector<uint8_t> code;  // the whole code block; empty: code size 0
};

struct HandImage {
  std::vector<std::string> imports;
  std::vector<HandFunction> functions;
  bool block_sizes = true;  // list section 10
};

// The image: sections 1, 3, 7, 8 (and 10) in that order, then the code.
inline std::vector<uint8_t> HandImageBytes(const HandImage &image) {
  const uint32_t f = uint32_t(image.functions.size());
  HandBytes imports, names, types, sizes, code;
  imports.u16(uint32_t(image.imports.size()));
  for (const std::string &name : image.imports) imports.u16(uint32_t(name.size())).text(name);
  for (const HandFunction &fn : image.functions) {
    names.u32(uint32_t(fn.name.size())).text(fn.name);
    types.u32(fn.return_type);
    sizes.u32(fn.block_size);
  }
  const uint32_t sections = image.block_sizes ? 5 : 4;
  const uint32_t directory = 5 + 9;  // the header with its one part entry
  const uint32_t at_imports = directory + 1 + 9 * sections;
  const uint32_t at_functions = at_imports + uint32_t(imports.size());
  const uint32_t at_names = at_functions + 2 + 8 * f;
  const uint32_t at_types = at_names + uint32_t(names.size());
  const uint32_t at_sizes = at_types + uint32_t(types.size());
  const uint32_t at_code = at_sizes + (image.block_sizes ? uint32_t(sizes.size()) : 0);

  HandBytes table;
  table.u16(f);
  uint32_t next = at_code;
  for (const HandFunction &fn : image.functions) {
    table.u32(fn.code.empty() ? 0 : next).u32(uint32_t(fn.code.size()));
    next += uint32_t(fn.code.size());
    code.append(fn.code);
  }

  HandBytes out;
  out.u32(next).u8(1).u8(1).u32(directory).u32(next - directory);  // one part, of kind 1
  out.u8(sections);
  out.u8(1).u32(at_imports).u32(uint32_t(imports.size()));
  out.u8(3).u32(at_functions).u32(uint32_t(table.size()));
  out.u8(7).u32(at_names).u32(uint32_t(names.size()));
  out.u8(8).u32(at_types).u32(uint32_t(types.size()));
  if (image.block_sizes) out.u8(10).u32(at_sizes).u32(uint32_t(sizes.size()));
  out.append(imports.bytes()).append(table.bytes()).append(names.bytes()).append(types.bytes());
  if (image.block_sizes) out.append(sizes.bytes());
  out.append(code.bytes());
  return out.bytes();
}

}  // namespace velum_test

#endif
