// The module's bindings through the real bytecode machine: what bytecode
// may hand the functions that take host functions, host objects or
// buffers. A forged word, a function of another operation or signature, a
// host object that is no image and a buffer shorter than its size are the
// machine's refusal; the legitimate forms go through.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/vm_guest.h"

namespace {

using velum_test::AsmUniform;
using velum_test::DiagnosticRecorder;

struct ProgramDeleter {
  void operator()(KtByteCodeProgram *p) const { KvByteCodeProgramDestroy(p); }
};
using Program = std::unique_ptr<KtByteCodeProgram, ProgramDeleter>;

using velum_test::kBindingRefused;

std::string N(KtNat32 v) { return std::to_string(v); }

class DriverBytecodeTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    recorder_ = std::make_unique<DiagnosticRecorder>();
  }
  void TearDown() override {
    recorder_.reset();
    EngineTest::TearDown();
  }

  static Program Load(std::vector<std::string> imports, const std::string &code, std::vector<AsmUniform> uniforms = {},
                      std::vector<std::string> constants = {}) {
    velum_test::AsmImage image;
    image.imports = std::move(imports);
    image.uniforms = std::move(uniforms);
    image.constants = std::move(constants);
    velum_test::AsmFunction f;
    f.name = "f";
    f.code = code;
    f.return_type = KI_TYPE_NAT32;
    image.functions = {f};
    const std::vector<uint8_t> bytes = velum_test::Assemble(image);
    KtByteCodeProgram *p = nullptr;
    EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p), 0u);
    return Program(p);
  }
  KtData Run(KtByteCodeProgram *p, KtStatus expected) {
    DiagnosticRecorder::Seen().clear();
    KtData r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(KvByteCodeProgramInvoke(p, "f", nullptr, 0, &r), expected);
    return r;
  }
  // The binding the one refusal since the run began names, or "".
  std::string Refused() const {
    const auto refused = recorder_->With(kBindingRefused);
    if (refused.size() != 1) return "refusals: " + std::to_string(refused.size());
    EXPECT_EQ(refused[0].Nat(0), KtNat32(KV_GUEST_FAULT_REFUSED));
    return refused[0].Text(1);
  }
  // A generic pointer cell the program holds; its value word is written
  // at run time (an image carries no addresses).
  static AsmUniform Pointer() {
    AsmUniform u{"cell", KI_TYPE_GENERIC_PTR, {}};
    velum_test::PutU32(u.value, 0);
    return u;
  }
  // Code that stores the handle word into that cell's value.
  static std::string Store(KtNat32 handle) {
    return "lduniform 0\nldc_i4 4\nadd_i\nldc_u4 " + std::to_string(handle) + "\nstind_i4\npop\n";
  }

  std::unique_ptr<DiagnosticRecorder> recorder_;
};

TEST_F(DriverBytecodeTest, ForgedAndMismatchedFunctionsAreRefused) {
  const std::string get = "prep_ncall\nncall 0\n";  // the current driver's handle
  struct Case {
    const char *what;
    std::vector<std::string> imports;
    std::string code;
  } cases[] = {
      {"a driver from a forged entry", {"KiDriverCreate"}, "prep_ncall\npushnarg_u4 4096\nncall 0\nret 1"},
      {"a forged operation function",
       {"KiDriverGet", "KiDriverSetCallBack"},
       get + "prep_ncall\npushnarg_sp\npushnarg_u4 " + N(KI_DRIVER_OP_CLEAR) + "\npushnarg_u4 4096\nncall 1\nret 1"},
      {"text output installed as a scan line",
       {"KiDriverGet", "KiDriverGetCallBack", "KiDriverSetCallBack"},
       get + "dup\nprep_ncall\npushnarg_sp\npushnarg_u4 " + N(KI_DRIVER_OP_TEXT_OUTPUT) +
           "\nncall 1\nswap\nprep_ncall\npushnarg_sp\npushnarg_u4 " + N(KI_DRIVER_OP_SCAN_RGB_NAT8) +
           "\npushnarg_sp\nncall 2\nret 1"},
      {"a forged codec", {"KiImageCodecSetCallBack"}, "prep_ncall\npushnarg_u4 99\npushnarg_u4 4096\npushnarg_u4 0\nncall 0\nret 1"},
  };
  const KtFunc scan = KiDriverGetCallBack(nullptr, KI_DRIVER_OP_SCAN_RGB_NAT8);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Program p = Load(c.imports, c.code);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Refused(), c.imports.back());
  }
  EXPECT_EQ(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_SCAN_RGB_NAT8), scan) << "nothing installed";
  EXPECT_EQ(KiImageCodecGetCallBack(99, nullptr, nullptr), KI_STATUS_DRIVER_NOT_DONE) << "no codec added";

  // A line read into a buffer shorter than the size it is given.
  Program read = Load({"KiDriverTextInput"}, "prep_ncall\npushnarg_u4 0\nlduniform 0\npushnarg_sp\npushnarg_u4 4096\nncall 0\nret 1",
                      {Pointer()});
  ASSERT_TRUE(read);
  Run(read.get(), KI_STATUS_VM_FAILED);
  EXPECT_EQ(Refused(), "KiDriverTextInput");

  // A function handed out for an operation goes back into the same one.
  Program same = Load({"KiDriverGet", "KiDriverGetCallBack", "KiDriverSetCallBack"},
                      get + "dup\nprep_ncall\npushnarg_sp\npushnarg_u4 " + N(KI_DRIVER_OP_TEXT_OUTPUT) +
                          "\nncall 1\nswap\nprep_ncall\npushnarg_sp\npushnarg_u4 " + N(KI_DRIVER_OP_TEXT_OUTPUT) +
                          "\npushnarg_sp\nncall 2\nret 1");
  ASSERT_TRUE(same);
  EXPECT_EQ(Run(same.get(), 0).value.n32, 0u);
}

TEST_F(DriverBytecodeTest, PointerControlsTakeOnlyImagesTheModuleKnows) {
  KtDriver image_driver = KiDriverFindFromName("kidrvimg");
  ASSERT_EQ(KiDriverSet(image_driver), 0u);  // its display binding takes the image
  // Handles the program holds: an image it made, and a host function handed out untyped.
  Program make = Load({"KiImageCreate"}, "prep_ncall\nncall 0\nret 1");
  Program host = Load({"KiCallBackGet"}, "prep_ncall\npushnarg_u4 " + N(KI_CALL_BACK_FN_IMAGE_CREATE) + "\nncall 0\nret 1");
  ASSERT_TRUE(make && host);
  const KtNat32 image = Run(make.get(), 0).value.n32, function = Run(host.get(), 0).value.n32;
  ASSERT_NE(image, 0u);
  ASSERT_NE(function, 0u);
  auto set = [&](KtNat32 control, KtNat32 handle) {
    return Load({"KiDriverSetControl"},
                Store(handle) + "prep_ncall\npushnarg_u4 0\npushnarg_u4 " + N(control) +
                    "\nlduniform 0\npushnarg_sp\nncall 0\nret 1",
                {Pointer()});
  };
  auto bound = [&] {
    KtData cell{};
    EXPECT_EQ(KiDriverGetControl(image_driver, KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
    return static_cast<KtImage *>(cell.value.ptr);
  };
  struct Case {
    const char *what;
    KtNat32 control, handle;
  } refused[] = {
      {"a host function as the image", KI_CONTROL_DRIVER_IMAGE, function},
      {"an image as the output file", KI_CONTROL_DRIVER_FILE, image},
      {"a forged word as the window", KI_CONTROL_DRIVER_WINDOW, 4096},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    Program p = set(c.control, c.handle);
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Refused(), "KiDriverSetControl");
    EXPECT_EQ(bound(), nullptr);
  }
  Program good = set(KI_CONTROL_DRIVER_IMAGE, image);
  ASSERT_TRUE(good);
  EXPECT_EQ(Run(good.get(), 0).value.n32, 0u);
  KtImage *target = bound();
  EXPECT_NE(target, nullptr);
  EXPECT_TRUE(KvImageIsKnown(target));
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
}

}  // namespace

namespace {

// Pixel accessors from bytecode reach only the image's own pixel block.
TEST_F(DriverBytecodeTest, PixelAccessorsStayInsideTheImagesOwnBlock) {
  // Made from bytecode, sized and filled natively; the program's handle
  // names it in every later call.
  Program make = Load({"KiImageCreate"}, "prep_ncall\nncall 0\nret 1");
  ASSERT_TRUE(make);
  const KtNat32 handle = Run(make.get(), 0).value.n32;
  ASSERT_NE(handle, 0u);
  // Setters deliver no value: the program returns a word of its own.
  auto call = [&](const std::string &function, std::vector<KtInt32> words) {
    std::string code = "prep_ncall\npushnarg_u4 " + N(handle) + "\n";
    for (KtInt32 w : words) code += "pushnarg_u4 " + N(KtNat32(w)) + "\n";
    const bool value = function.find("Set") == std::string::npos || function == "KiImageSetDepth";
    return Load({function}, code + "ncall 0\n" + (value ? "" : "ldc_u4 0\n") + "ret 1");
  };
  Program width = call("KiImageSetWidth", {4}), height = call("KiImageSetHeight", {3});
  Program allocate = call("KiImageAllocateData", {});
  ASSERT_TRUE(width && height && allocate);
  Run(width.get(), 0);
  Run(height.get(), 0);
  ASSERT_EQ(Run(allocate.get(), 0).value.n32, 0u);

  struct Case {
    const char *function;
    KtInt32 x, y;
    bool allowed;
  } const cases[] = {
      {"KiImageGetPixel24", 3, 2, true},   {"KiImageGetPixel24", 4, 0, false}, {"KiImageGetPixel24", 0, 3, false},
      {"KiImageGetPixel24", -1, 0, false}, {"KiImageGetPixel32Fast", 3, 2, false},  // the last pixel's fourth byte lies past the block
      {"KiImageGetPixel8", 11, 2, false},  // a byte past the row is still past the width
      {"KiImageGetPixel", 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    Program p = call(c.function, {c.x, c.y});
    ASSERT_TRUE(p);
    Run(p.get(), c.allowed ? 0 : KI_STATUS_VM_FAILED);
    if (!c.allowed) {
      EXPECT_EQ(Refused(), c.function);
    }
  }
  Program set = call("KiImageSetPixel", {3, 2, 0x123456}), get = call("KiImageGetPixel24", {3, 2});
  ASSERT_TRUE(set && get);
  Run(set.get(), 0);
  EXPECT_EQ(Run(get.get(), 0).value.n32, 0x123456u) << "allowed calls reach the pixel";
  // Layout and pointer setters: refused while the image holds pixels, and
  // the pixel pointer always.
  for (const char *function : {"KiImageSetWidth", "KiImageSetRowOffset", "KiImageSetDepth", "KiImageSetData"}) {
    SCOPED_TRACE(function);
    Program p = call(function, {4096});
    ASSERT_TRUE(p);
    Run(p.get(), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Refused(), function);
  }
}

}  // namespace
