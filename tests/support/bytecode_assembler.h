// C++ only.
/*
** A test-only assembler of whole bytecode images: header, one bytecode
** part, its section directory and the sections, from a readable
** description. Instructions are written one a line as "mnemonic operands"
** (the machine's own opcode table names the mnemonics and their operand
** forms; "#n" picks opcode n where a mnemonic has several). The first form
** that carries every written operand is chosen (a fixed constant may be
** written, and must match); a line no form carries is an error. Used by every
** test of the machine; knows nothing the machine does not publish.
*/
#ifndef VELUM_TEST_BYTECODE_ASSEMBLER_H
#define VELUM_TEST_BYTECODE_ASSEMBLER_H

#include <cstdint>
#include <string>
#include <vector>

namespace velum_test {

struct AsmFunction {
  std::string name;
  uint32_t return_type = 1;
  uint32_t block_size = 64;
  uint32_t stack_depth = 8;
  std::string code;           // one instruction a line; empty: no code (code size 0)
  int64_t record_count = -1;  // -1: as many as the code makes
};

struct AsmUniform {
  std::string name;
  uint32_t type;
  std::vector<uint8_t> value;  // the bytes the image holds for it
};

struct AsmImage {
  std::vector<std::string> imports;
  std::vector<AsmFunction> functions;
  std::vector<std::string> constants;
  std::vector<AsmUniform> uniforms;
  bool imports_listed = true;
  bool block_sizes = true;
  std::vector<uint8_t> extra_directory;  // raw 9-byte entries appended to the directory
};

// The image's bytes; throws std::runtime_error on a line it cannot read.
std::vector<uint8_t> Assemble(const AsmImage &image);
// Encodes one code block (record count, stack depth, stream).
std::vector<uint8_t> AssembleCode(const AsmFunction &function);

void PutU16(std::vector<uint8_t> &out, uint32_t v);
void PutU32(std::vector<uint8_t> &out, uint32_t v);
void PutF64(std::vector<uint8_t> &out, double v);

}  // namespace velum_test

#endif
