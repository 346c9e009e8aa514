// Fuzz target for the shading module's bytecode bindings: the input picks
// one bound name and the cells a program passes it, in any number and of
// any kind (words, floats, doubles, texts), and a program assembled for
// that call runs on the real machine. Whatever the cells, the binding
// either calls its function with what the function expects or stops the
// program; nothing reaches the host through a forged address or handle.
//
// Input: two bytes (little-endian) choosing the binding among the bound
// names in list order (makers left out), one byte the cell count (at most 12), then per cell a kind byte
// (0 word, 1 float, 2 double, 3 text, else a negative integer) and its
// four or eight value bytes; missing bytes read as 0.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"
#include "support/shading_binding_names.h"
#include "system/kit/endian.h"

namespace {

struct Reader {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() {
    uint8_t b[4] = {byte(), byte(), byte(), byte()};
    return kv_ss_get_le32(b);
  }
  double number() {
    uint8_t b[8];
    for (uint8_t &x : b) x = byte();
    const uint64_t bits = kv_ss_get_le64(b);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
};

// A literal the assembler reads back as the same value.
std::string text_of(double d) {
  if (d != d || d - d != 0) return "0";  // NaN and infinities have no literal
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", d);
  return buffer;
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  static const std::vector<const char *> names = [] {
    std::vector<const char *> bound;
    // Makers are left out: an object a program makes and never ends stays
    // made, as in any caller, and the replay's leak check would report the
    // program instead of the binding.
    for (const auto &n : velum_test::ShadingBindingNames())
      if (n.bound && !std::strstr(n.name, "Create") && !std::strstr(n.name, "Copy")) bound.push_back(n.name);
    return bound;
  }();
  Reader in{data, size};
  const uint32_t pick = uint32_t(in.byte()) | (uint32_t(in.byte()) << 8);
  const char *name = names[pick % names.size()];
  const unsigned count = in.byte() % 13;

  velum_test::AsmImage image;
  image.imports = {name};
  std::string code = "prep_ncall\n";
  for (unsigned i = 0; i < count; ++i) {
    switch (in.byte() % 5) {
      case 0: code += "pushnarg_u4 " + std::to_string(in.word()) + "\n"; break;
      case 1: {
        float f;
        const uint32_t bits = in.word();
        std::memcpy(&f, &bits, sizeof f);
        code += "pushnarg_r " + text_of(f) + "\n";
        break;
      }
      case 2: code += "pushnarg_d " + text_of(in.number()) + "\n"; break;
      case 3:
        image.constants.push_back(std::to_string(in.word()));
        code += "ldstr " + std::to_string(image.constants.size() - 1) + "\npushnarg_sp\n";
        break;
      default: code += "ldc_i4 -" + std::to_string(in.word() % 1000 + 1) + "\npushnarg_sp\n"; break;
    }
  }
  velum_test::AsmFunction f;
  f.name = "f";
  f.code = code + "ncall 0\nldc_i4 0\nret 1";
  f.stack_depth = 32;
  image.functions = {f};

  const std::vector<uint8_t> bytes = velum_test::Assemble(image);
  KtByteCodeProgram *program = nullptr;
  if (KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &program) != 0) return 0;
  KtData result{};
  KvByteCodeProgramInvoke(program, "f", nullptr, 0, &result);
  KvByteCodeProgramDestroy(program);
  return 0;
}
