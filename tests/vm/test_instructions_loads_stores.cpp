// Stack, constants, loads and stores: slot shuffles, decoded constants,
// element widths and sign extension through the guest translation, the
// stores' stack effects, and accesses outside the program's memory.
#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using LoadStoreTest = InstructionTest;

// 16 bytes of the dynamic area at ldlocal 0, filled with 0x80 0x81 … 0x8F.
const std::string kBytes =
    "localloc 16\nldlocal 0\nstvini_i4 0x83828180\nstvini_i4 0x87868584\nstvini_i4 0x8B8A8988\nstvinp_i4 0x8F8E8D8C\n";

TEST_F(LoadStoreTest, ConstantsAsDecoded) {
  EXPECT_EQ(RunRealBits("ldc_r8 0.1\nret 1\n"), 0x3DCCCCCDu);  // 0.1f, from Python's struct
  EXPECT_EQ(RunRealBits("#139\nret 1\n"), 0x3F800000u);       // 1.0f, from Python's struct
  EXPECT_EQ(RunRealBits("#141 8\nret 1\n"), 0x437F0000u);     // 255.0f, from Python's struct
  EXPECT_EQ(RunDoubleBits("ldc_d 0.1\nret 1\n"), 0x3FB999999999999Au);  // from Python's struct
  EXPECT_EQ(RunDoubleBits("#143\nret 1\n"), 0x3FF0000000000000u);
  EXPECT_EQ(RunDoubleBits("#145 0\nret 1\n"), 0u);
  struct Case {
    const char *code;
    int32_t expected;
  } cases[] = {
      {"#120", -1}, {"#121", 0}, {"#136", 15}, {"ldc_i4 -3", -3}, {"#119 -2", -2}, {"#137 10", 1024}, {"#137 -1", 0},
      {"ldc_u4 4294967295", -1}, {"ldc_p 65536", 65536}, {"ldsize_p", 4}, {"ldsize_f", 4}, {"ldsize_d", 8},
      {"ldsize_i", 4}, {"ldsize_r", 4}, {"ldnull_sp", 0}, {"ldnull_sf", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(RunInt(std::string(c.code) + "\nret 1\n"), c.expected) << c.code;
}

TEST_F(LoadStoreTest, StackShapes) {
  EXPECT_EQ(RunInt("ldc_i4 1\nldc_i4 2\nswap\nsub_i\nret 1\n"), 1);
  EXPECT_EQ(RunInt("ldc_i4 3\ndup\nmul_i\nret 1\n"), 9);
  EXPECT_EQ(RunDoubleBits("ldc_d 2.5\ndup\npop\nret 1\n"), Bits(2.5));  // whole slots
  EXPECT_EQ(RunInt("ldc_i4 5\nldc_i4 6\nldc_i4 7\npop_u2 2\nret 1\n"), 5);
  EXPECT_EQ(RunInt("ldc_i4 5\npop_u2 0\nret 1\n"), 5);
  EXPECT_EQ(RunInt("ldc_i4 5\nldc_i4 6\nldnull_p\nadd_i\nret 1\n"), 5);  // replaces, no push
  EXPECT_EQ(RunInt("ldc_i4 5\nldnull_sp\nadd_i\nret 1\n"), 5);
  ExpectStops("ldc_i4 5\npop_u2 2\nret 1\n", kUnderflow);
  ExpectStops("swap\nret 1\n", kUnderflow);
}

TEST_F(LoadStoreTest, LoadsWidenByElement) {
  // ldis_i4 with stride 3 and index 2 reads at b + 24: 24 bytes into a 32-byte block.
  EXPECT_EQ(RunInt("localloc 32\nldlocal 24\nstvinp_i4 -77\nldlocal 0\nldc_i4 2\nldis_i4 3\nswap\nldlocal 0\nsub_p\n"
                   "jmptr 2\nret 1\nldc_i4 99\nret 1\n"),
            -77);  // and leaves b under it
  struct Plain {
    const char *load;
    int32_t expected;
  } plain[] = {
      {"ldlocal 0\nldi_i1", -128},
      {"ldlocal 0\nldi_u1", 128},
      {"ldlocal 0\nldi_i2", int16_t(0x8180)},
      {"ldlocal 0\nldi_u2", 0x8180},
      {"ldlocal 0\nldi_i4", int32_t(0x83828180)},
      {"ldlocal 0\nldi_fun", int32_t(0x83828180)},
      {"ldlocal 0\nldio_i2 3", int16_t(0x8786)},      // a + 6
      {"ldlocal 0\n#170 2", int32_t(0x8B8A8988)},     // ldio_i4 with a w32 index
      {"ldlocal 8\nldio_u2 -1", 0x8786},              // a - 2
      {"ldlocal 0\nldc_i4 2\nldc_i4 1\nldiso_u1 4\nswap\npop\nswap\npop", 0x89},  // b + 9, b and i stay
  };
  for (const Plain &c : plain) EXPECT_EQ(RunInt(kBytes + c.load + "\nret 1\n"), c.expected) << c.load;
  EXPECT_EQ(RunDoubleBits(kBytes + "ldlocal 8\nldio_d -1\nret 1\n"), 0x8786858483828180u);  // a - 8
  EXPECT_EQ(RunRealBits(kBytes + "ldlocal 4\nldi_r8\nret 1\n"), 0x87868584u);
}

TEST_F(LoadStoreTest, StoresAndTheirStackEffects) {
  struct Case {
    const char *code;
    int32_t expected;
  } cases[] = {
      // stind leaves the value as stored; stindr leaves it as computed
      {"ldlocal 0\nldc_i4 300\nstind_i1", 44},
      {"ldlocal 0\nldc_i4 300\nstind_i1\npop\nldlocal 0\nldi_u1", 44},
      {"ldc_i4 300\nldlocal 0\nstindr_i1", 300},
      {"ldc_i4 300\nldlocal 0\nstindr_i1\npop\nldlocal 0\nldi_u1", 44},
      {"ldlocal 0\nldc_i4 0xFFFF\nstind_i2", -1},
      {"ldlocal 0\nldc_i4 -5\nstind_i4", -5},
      // stini advances by the element; three in a row leave the address 12 on
      {"ldlocal 0\nldc_i4 1\nstini_i4\nldc_i4 2\nstini_i4\nldc_i4 3\nstini_i4\nldlocal 0\nsub_p", 12},
      {"ldlocal 0\nldc_i4 1\nstini_i4\nldc_i4 2\nstini_i4\nldc_i4 3\nstini_i4\npop\nldlocal 0\nldio_i4 2", 3},
      {"ldlocal 0\nldc_d 1\nstini_d\nldlocal 0\nsub_p", 8},
      {"ldlocal 0\nldc_i4 9\nstinp_p\nldlocal 0\nldi_ptr", 9},
      {"ldlocal 0\nldc_i4 9\n#223\nldlocal 0\nldi_fun", 9},
      // immediates
      {"ldlocal 0\nstvinp_i2 -1\nldlocal 0\nldi_u2", 0xFFFF},
      {"ldlocal 0\nstvind_i1 0x1FF\nldi_i1", -1},
      {"ldlocal 0\nstvini_i2 7\nldlocal 0\nsub_p", 2},
      {"ldlocal 0\nstvini_d 2.5\nldlocal 0\nsub_p", 8},
      {"ldlocal 0\nstvinp_r8 0.1\nldlocal 0\nldi_i4", 0x3DCCCCCD},
  };
  for (const Case &c : cases) EXPECT_EQ(RunInt(std::string("localloc 16\n") + c.code + "\nret 1\n"), c.expected) << c.code;
  EXPECT_EQ(RunDoubleBits("localloc 16\nldlocal 0\nstvind_d 0.1\nldi_d\nret 1\n"), Bits(0.1));
  EXPECT_EQ(RunDoubleBits("localloc 16\nldlocal 0\nldc_d -2.5\nstind_d\nret 1\n"), Bits(-2.5));
  EXPECT_EQ(RunRealBits("localloc 16\nldlocal 0\nldc_r8 0.1\nstind_r8\nret 1\n"), 0x3DCCCCCDu);
}

TEST_F(LoadStoreTest, AccessOutsideTheProgramsMemoryStops) {
  for (const char *code : {"ldc_i4 0\nldi_i4", "ldc_i4 0\nldc_i4 1\nstind_i1", "ldc_i4 16\nldi_d",
                           "ldc_u4 0xFFFFFFFC\nldi_i4", "ldc_u4 0xFFFFFFFE\nldi_i4",  // wraps past the top
                           "ldc_i4 4096\nstvinp_d 1", "ldc_i4 0x7FFF0000\nldc_i4 3\nldis_u1 1",
                           "localloc 16\nldlocal 0\n#174 0x0C000000",
                           "ldlocal 0\nldc_i4 0x1000\nldc_i4 1\nldiso_d 0x7FFF"})
    ExpectStops(std::string(code) + "\nret 1\n", kAddressFault);
}

}  // namespace
}  // namespace velum_test
