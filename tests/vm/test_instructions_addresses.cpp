// Addresses, memory blocks and environment values: 32-bit wrapping pointer
// arithmetic, the frame's blocks, the program's heap with fill, copy and
// move, constants, uniforms, the program handle and the renderer values;
// offsets and ranges outside what the program was given stop the run.
#include "vm/test_instructions_fixture.h"

namespace velum_test {
namespace {

using AddressTest = InstructionTest;

TEST_F(AddressTest, PointerArithmetic) {
  struct Case {
    const char *code;
    int32_t expected;
  } cases[] = {
      {"ldc_i4 100\nldc_i4 3\nixa 12", 136},  // the index is popped
      {"ldc_i4 100\nldc_i4 3\nixa_si", 112},
      {"ldc_i4 100\nldc_i4 3\nixa_sr", 112},
      {"ldc_i4 100\nldc_i4 3\nixa_sp", 112},
      {"ldc_i4 100\nldc_i4 3\nixa_sf", 112},
      {"ldc_i4 100\nldc_i4 3\nixa_sd", 124},
      {"ldc_i4 100\nixa_i 3", 112},
      {"ldc_i4 100\nixa_p -1", 96},
      {"ldc_i4 100\nixa_d 3", 124},
      {"ldc_i4 100\nldc_i4 5\nadd_p2i", 105},
      {"ldc_i4 5\nldc_i4 100\nadd_i2p", 105},
      {"ldc_i4 100\nldc_i4 5\nsub_pi", 95},
      {"ldc_i4 140\nldc_i4 100\nsub_p", 40},  // bytes, not doubles
      {"ldc_i4 7\nldc_i4 100\nsub_p_i 8\nadd_i", 7 + 92},  // nothing popped
      {"ldc_i4 100\nadd_p_i 8", 108},
      {"ldc_i4 100\ninc_p 8", 108},
      {"ldc_i4 100\ndec_p 8", 92},
      {"ldc_i4 100\ninc_pi", 104},
      {"ldc_i4 100\ninc_pr", 104},
      {"ldc_i4 100\ninc_pp", 104},
      {"ldc_i4 100\nadd_p_ltd", 104},
      {"ldc_i4 100\ninc_pd", 108},
      {"ldc_i4 100\ndec_pi", 96},
      {"ldc_i4 100\ndec_pr", 96},
      {"ldc_i4 100\ndec_pp", 96},
      {"ldc_i4 100\ndec_pd", 92},
      {"ldc_u4 0xFFFFFFFC\ninc_pd", 4},  // wraps at 32 bits
      {"ldc_i4 4\nldc_i4 8\nsub_pi", -4},
  };
  for (const Case &c : cases) EXPECT_EQ(RunInt(std::string(c.code) + "\nret 1\n"), c.expected) << c.code;
}

TEST_F(AddressTest, FrameBlocks) {
  // localloc 16: ldlocal 0 and 12 are its start and last word
  EXPECT_EQ(RunInt("localloc 16\nldlocal 12\nldlocal 0\nsub_p\nret 1\n"), 12);
  EXPECT_EQ(RunInt("localloc 16\nldlocal 12\nstvinp_i4 42\nldlocal 0\nldio_i4 3\nret 1\n"), 42);
  EXPECT_EQ(RunInt("ldargs 0\nstvinp_i4 5\nldargs 0\nldi_i4\nret 1\n"), 5);
  // a callee's dynamic block starts behind the caller's reserved bytes and goes with its return
  AsmImage image;
  AsmFunction main, callee;
  main.name = "main";
  main.code = "localloc 8\nldlocal 0\nstvinp_i4 77\npreplocall 64 1\nlocall\npop\nlocalloc 8\nldlocal 0\nldi_i4\n"
              "ldlocal 8\nldi_i4\nadd_i\nret 1\n";
  callee.name = "callee";
  callee.code = "localloc 4\nldlocal 0\nstvinp_i4 1000\nldc_i4 0\nret 1\n";
  image.functions = {main, callee};
  const VmRun r = RunImage(image);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.result.value.i32, 77 + 1000);  // the caller's bytes kept; the callee's at the caller's new end
  for (const char *code : {"localloc 16\nldlocal 17", "ldlocal 4", "ldargs 1048576"})
    ExpectStops(std::string(code) + "\nldc_i4 0\nret 1\n", kAddressFault);
  ExpectStops("localloc 2000000\nldc_i4 0\nret 1\n", kOverflow);  // beyond the dynamic area
}

TEST_F(AddressTest, HeapBlocks) {
  EXPECT_EQ(RunInt("alloc_i4 16\ndup\nstvinp_i4 -9\ndup\nldi_i4\nswap\nfree\nret 1\n"), -9);
  EXPECT_EQ(RunInt("ldc_i4 8\nalloc\nldi_i4\nret 1\n"), 0);  // blocks come zeroed
  EXPECT_EQ(RunInt("alloc_i4 0xFFFFFFF0\nret 1\n"), 0);      // no room: 0, and the run goes on
  EXPECT_EQ(RunInt("ldc_i4 0\nfree\nldc_i4 3\nret 1\n"), 3);  // null is let go
  ExpectStops("alloc_i4 16\ndup\nfree\nfree\nldc_i4 0\nret 1\n", kAddressFault);  // a second free
  ExpectStops("localloc 16\nldlocal 0\nfree\nldc_i4 0\nret 1\n", kAddressFault);  // not a heap block
  ExpectStops("alloc_i4 16\nldio_i4 4\nret 1\n", kAddressFault);                   // past the block's end
}

TEST_F(AddressTest, FillCopyAndMove) {
  const std::string block = "localloc 16\nldlocal 0\nstvini_i4 0x03020100\nstvini_i4 0x07060504\npop\n";
  struct Case {
    std::string code;
    int32_t expected;
  } cases[] = {
      {"localloc 16\nldlocal 0\nldc_i4 0x1AB\nldc_i4 16\nmemset_i1\npop_u2 3\nldlocal 12\nldi_u4", int32_t(0xABABABABu)},
      {"localloc 16\nldlocal 0\nldc_i4 0x1AB\nldc_i4 16\nmemset_i1\nadd_i\nswap\npop", 0x1AB + 16},  // d v n stay
      {"localloc 16\nldlocal 4\nldc_i4 4\nmemset_vi1 0x1CD\npop_u2 2\nldlocal 0\nldio_u4 1", int32_t(0xCDCDCDCDu)},
      {"localloc 16\nldlocal 0\nstvind_i4 0\nmemset_t1 0x7F 3\npop\nldlocal 0\nldi_u4", 0x007F7F7F},
      // overlapping memcpy moves as memmove: bytes 0..6 to 1..7
      {block + "ldlocal 1\nldlocal 0\nldc_i4 7\nmemcpy\npop_u2 3\nldlocal 4\nldi_u4", 0x06050403},
      {block + "ldlocal 0\nldlocal 1\nldc_i4 7\nmemmove\npop_u2 3\nldlocal 0\nldi_u4", 0x04030201},
      {block + "ldlocal 8\nldlocal 0\nmemcpy_i4 8\nldlocal 0\nsub_p", 8},    // the source popped
      {block + "ldlocal 8\nldlocal 0\nmemmove_i4 8\nldlocal 0\nsub_p", 0},  // nothing popped: s on top
      {block + "ldlocal 8\nldlocal 0\nmemmove_i4 8\npop_u2 2\nldlocal 12\nldi_u4", 0x07060504},
      {block + "ldlocal 0\nldlocal 4\nldc_i4 0\nmemcpy\npop_u2 3\nldlocal 0\nldi_u4", 0x03020100},  // n = 0
  };
  for (const Case &c : cases) EXPECT_EQ(RunInt(c.code + "\nret 1\n"), c.expected) << c.code;
  // Either range outside what the program was given stops the run.
  for (const char *code : {"localloc 16\nldlocal 0\nldc_i4 0x7FFFFFFF\nmemset_vi1 0",
                           "ldc_i4 16\nldc_i4 1\nldc_i4 4\nmemset_i1",
                           "localloc 16\nldlocal 0\nldc_i4 16\nldc_i4 4\nmemcpy",
                           "localloc 16\nldc_i4 16\nldlocal 0\nldc_i4 4\nmemmove",
                           "localloc 16\nldlocal 0\nldlocal 0\nmemcpy_i4 0x7FFFFFFF",
                           "alloc_i4 8\nldlocal 0\nmemmove_i4 9"})
    ExpectStops(std::string(code) + "\nldc_i4 0\nret 1\n", kAddressFault);
}

TEST_F(AddressTest, ProgramAndRendererValues) {
  AsmImage image;
  AsmFunction f;
  f.name = "f";
  image.constants = {std::string("hello", 6)};
  AsmUniform colour{"tint", KI_TYPE_COLOUR, {}};
  for (double c : {0.25, 0.5, 0.75}) PutF64(colour.value, c);
  AsmUniform reals{"weights", KI_TYPE_FLOAT_ARRAY, {}};
  PutU32(reals.value, 4);
  for (double w : {1.5, 2.5, 3.5, 4.5}) PutF64(reals.value, w);
  image.uniforms = {colour, reals};
  auto run = [&](const std::string &code, uint32_t type = KI_TYPE_INT32) {
    f.code = code + "\nret 1\n";
    f.return_type = type;
    image.functions = {f};
    return RunImage(image);
  };
  EXPECT_EQ(run("ldstr 0\nldio_u1 1").result.value.i32, 'e');
  EXPECT_EQ(run("lduniform 0\nldi_i4").result.value.i32, KI_TYPE_COLOUR);  // the cell starts with its type
  EXPECT_EQ(run("lduniform_v 0 4\nldi_r8", KI_TYPE_FLOAT).result.value.f32, 0.5f);  // its second component
  EXPECT_EQ(run("lduniform_v 0 4\nlduniform 0\nsub_p").result.value.i32, 8);  // inside the cell's value area
  // an array uniform: the elements its cell points to, here the third real
  EXPECT_EQ(run("lduniform_v 1 8\nldi_r8", KI_TYPE_FLOAT).result.value.f32, 3.5f);
  EXPECT_EQ(run("lduniform 1\nldio_i4 1").result.value.i32, 4);  // the count in the value area's first word
  // The program's handle is an address that maps nothing.
  EXPECT_NE(run("ldself").result.value.i32, 0);
  EXPECT_EQ(run("ldself\nldi_i4").status, KI_STATUS_VM_FAILED);
  // Environment values the machine has nothing for are 0.
  for (const char *zero : {"ldglob 5", "ldparam_ip 1", "ldparam_ipv 1", "ldparam_cnt", "ldflags", "ldc_i4 9\nldparam_p",
                           "ldc_i4 9\nldparam_pv", "ldvert"})
    EXPECT_EQ(RunInt(std::string(zero) + "\nret 1\n"), 0) << zero;
  // Global 0 lies at offset 40 of the block; numbers above 51 give the block itself.
  EXPECT_EQ(RunInt("ldshadglob 0\nldshadglob 52\nsub_p\nret 1\n"), 40);
  EXPECT_EQ(RunInt("ldshadglob 51\nldshadglob 1000\nsub_p\nret 1\n") > 40, true);
}

}  // namespace
}  // namespace velum_test
