// The test assembler picks, among an opcode's forms, one that carries every
// operand written: a value beside a form with a fixed constant reaches the
// program (run and compared with the sum it must give), and an operand no
// form can carry is an assembly error rather than dropped.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "machine_fixture.h"

namespace velum_test {
namespace {

class AssemblerTest : public MachineTest {};

TEST_F(AssemblerTest, AWrittenOperandReachesTheProgram) {
  struct Case {
    const char *code;
    KtInt32 expected;
  };
  const Case cases[] = {
      {"ldc_i4 1\nadd_i4 16\nret 1", 17},        // not the form that adds a fixed 2
      {"ldc_i4 1\nadd_i4 2\nret 1", 3},          // the fixed form, its constant written
      {"ldc_i4 1\nadd_i4 100000\nret 1", 100001}, // past 16 bits
      {"ldc_i4 1\nadd_i4 -32768\nret 1", -32767},
      {"ldc_i4 50\nsub_i4 16\nret 1", 34},
      {"ldc_i4 50\nsub_i4 4\nret 1", 46},
  };
  for (const Case &c : cases) {
    AsmImage image;
    image.functions = {Fn("f", c.code)};
    Program p = Load(image);
    ASSERT_TRUE(p) << c.code;
    KtData r{};
    EXPECT_EQ(Invoke(p.get(), "f", {}, &r), 0u) << c.code;
    EXPECT_EQ(r.value.i32, c.expected) << c.code;
  }
}

TEST_F(AssemblerTest, AnOperandNoFormCarriesIsAnError) {
  const char *const lines[] = {
      "pushnarg_si4 5",   // takes its value from the stack
      "add_i 3",          // no operand at all
      "ldc_i4 1 2",       // one operand too many
      "ldcnts 7",         // counters 0 to 2 only
      "pop_u2 65536",     // past 16 bits
      "ldc_i4 x",         // not a number
      "switch 3 0 5",     // a table shorter than its count
  };
  for (const char *line : lines) {
    AsmFunction f = Fn("f", std::string(line) + "\nret 1");
    EXPECT_THROW(AssembleCode(f), std::runtime_error) << line;
  }
}

}  // namespace
}  // namespace velum_test
