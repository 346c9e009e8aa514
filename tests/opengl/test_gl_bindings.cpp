// The renderer's functions as bytecode calls them. Through the stand-in
// machine: registered once the machine is there and not before, a
// material made from a material handle comes back as a handle, and a
// forged or destroyed one stops the call. Through the real machine, an
// assembled program renders a frame and sets a control, and a guest
// address given as an annotation function answers 0x20000012 with the
// machine's fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/opengl.h"
#include "ki/opengl_cgfx.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/gl_image_engine.h"
#include "support/diagnostics_support.h"
#include "support/gl_support.h"
#include "support/late_machine.h"
#include "support/opengl_binding_names.h"
#include "support/program_run.h"

namespace gl_bindings {

using namespace velum_test;

constexpr KtInt32 kBindingFault = 1371;  // the machine's: a bound function refused its cells

std::vector<std::string> Names() { return BoundNames(OpenGLBindingNames()); }

// The image engine with the stand-in machine in place of the real one.
class GLBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    FakeMachine::Reset();
    LateMachine::present = false;
    ASSERT_EQ(KiInstallModule(LateMachine::Entry), 0u);
    ASSERT_EQ(InstallEngineModulesExcept({KI_MODULE_SCENE_GRAPH, KI_MODULE_VM}), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // Set by hand because this fixture starts the system itself instead of through engine_.Start.
    // It is set ahead of the remaining asserts, so the flag already tells the truth if one of them
    // ends SetUp early.
    engine_.up = true;
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
    engine_.image = KiImageCreate();
    ASSERT_NE(engine_.image, nullptr);
    // The same 16 by 16 as the view resolution set below. The size has to be there before the
    // pixel data is allocated from it.
    engine_.image->Width = engine_.image->Height = 16;
    ASSERT_EQ(KiImageAllocateData(engine_.image), 0u);
    KtData into = kv_cell_pointer(KI_TYPE_GENERIC_PTR, engine_.image);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &into), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 16, 16, 1.0), 0u);
  }
  void TearDown() override { engine_.Stop(); }
  GLImageEngine engine_;
};

TEST_F(GLBindingsTest, TheListIsRegisteredOnceTheMachineIsThere) {
  EXPECT_EQ(Names().size(), 80u) << "81 functions, the entry not bound";
  ExpectRegistrationLife(Names());
  EXPECT_EQ(FakeMachine::Count("KiEntryOpenGL"), 0u);
}

TEST_F(GLBindingsTest, ALightIsBoundByNameFromBytecode) {
  // SetUp left the machine absent. The flag and the system update together let the bindings
  // register, so both come before the first call by name.
  LateMachine::present = true;
  ASSERT_EQ(KiSystemUpdate(), 0u);
  FakeGuest &guest = FakeMachine::guest;
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  ASSERT_NE(light, nullptr);
  const VmResult bound =
      FakeMachine::Call("KiOpenGLBindCgFXLight", {GuestAddress(guest.HandleOf(light)), GuestAddress(guest.String("Key"))});
  EXPECT_EQ(bound.value.n32, 0u);
  EXPECT_TRUE(guest.faults.empty());
  EXPECT_EQ(find_light_from_object_name("Key"), light) << "the name copied from the guest";
  // 4096 never came from HandleOf, so the call faults before it binds anything, and the lookup of
  // "Other" finds no light.
  FakeMachine::Call("KiOpenGLBindCgFXLight", {GuestAddress(4096), GuestAddress(guest.String("Other"))});
  ASSERT_EQ(guest.faults.size(), 1u) << "a guest address is no light";
  EXPECT_EQ(find_light_from_object_name("Other"), nullptr);
  EXPECT_EQ(KiOpenGLBindCgFXLight(light, nullptr), 0u);
  KiShaderDestroy(light);
}

TEST_F(GLBindingsTest, AMaterialComesBackAsAHandleAndAStaleOneStops) {
  LateMachine::present = true;
  ASSERT_EQ(KiSystemUpdate(), 0u);
  FakeGuest &guest = FakeMachine::guest;
  KtMaterial material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  // The image is opened by hand and stays open until KiOpenGLImageEnd near the end, so the GL
  // material is made, queried and destroyed inside one image, and the view is loaded there too.
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  const VmResult made = FakeMachine::Call("KiOpenGLMaterialCreate", {GuestAddress(guest.HandleOf(material))});
  KtOpenGLMaterial *record = guest.ObjectOf<KtOpenGLMaterial>(made.value.address);
  ASSERT_NE(record, nullptr) << "the GL material goes out as a handle";
  // The address given to the guest must not be the host pointer in guest form; only the handle
  // lookup leads back to the record.
  EXPECT_NE(made.value.address, KvGuestAddress(reinterpret_cast<uintptr_t>(record)));
  EXPECT_TRUE(guest.faults.empty());
  const VmResult passes = FakeMachine::Call("KiOpenGLMaterialGetNumPasses", {GuestAddress(made.value.address)});
  EXPECT_EQ(passes.value.n32, KiOpenGLMaterialGetNumPasses(record));
  EXPECT_GE(passes.value.n32, 1u);

  // Four past a good handle is an address the machine never gave out. Faults pile up in
  // guest.faults through the whole test, so each step asserts the new count before it reads the
  // newest entry: count 1 is index 0, count 5 is index 4.
  FakeMachine::Call("KiOpenGLMaterialIsBlend", {GuestAddress(made.value.address + 4)});
  ASSERT_EQ(guest.faults.size(), 1u) << "a forged handle";
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
  // Destroying through the binding must also retire the handle: the same address, good a moment
  // ago, faults in the next call.
  EXPECT_EQ(FakeMachine::Call("KiOpenGLMaterialDestroy", {GuestAddress(made.value.address)}).value.n32, 0u);
  FakeMachine::Call("KiOpenGLMaterialIsBlend", {GuestAddress(made.value.address)});
  ASSERT_EQ(guest.faults.size(), 2u) << "a handle whose material is gone";
  EXPECT_EQ(guest.faults[1].first, KV_GUEST_FAULT_HANDLE);
  FakeMachine::Call("KiOpenGLInitialise", {});
  ASSERT_EQ(guest.faults.size(), 3u) << "the life cycle is the host's";
  EXPECT_EQ(guest.faults[2].first, KV_GUEST_FAULT_REFUSED);
  const VmResult set = FakeMachine::Call("KiOpenGLSetAnnotationFunction", {GuestAddress(4096), GuestAddress(0), GuestNat(0)});
  EXPECT_EQ(set.value.n32, 0x20000012u) << "a guest address is no host function";
  ASSERT_EQ(guest.faults.size(), 4u);
  EXPECT_EQ(guest.faults[3].first, KV_GUEST_FAULT_REFUSED);
  FakeMachine::Call("KiOpenGLSetCallBack", {GuestAddress(0), GuestAddress(0), GuestAddress(0)});
  ASSERT_EQ(guest.faults.size(), 5u) << "the mirror call-back slot is the host's, even to clear it";
  EXPECT_EQ(guest.faults[4].first, KV_GUEST_FAULT_REFUSED);
  // Null loads the engine's own view, which is why KiOpenGLViewGet is then compared with
  // KiViewGet().
  ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
  const VmResult view = FakeMachine::Call("KiOpenGLViewGet", {});
  EXPECT_EQ(guest.ObjectOf<struct _view_config>(view.value.address), KiViewGet()) << "the loaded view, as a handle";
  EXPECT_NE(view.value.address, KvGuestAddress(reinterpret_cast<uintptr_t>(KiViewGet())));
  EXPECT_EQ(KiOpenGLImageEnd(), 0u);
  KiMaterialDestroy(material);
}

// The real machine with the engine's own modules.
class GLBytecodeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    engine_.Start(16, 16);
  }
  void TearDown() override { engine_.Stop(); }
  GLImageEngine engine_;
};

TEST_F(GLBytecodeProgramTest, AProgramRendersAndSetsALineStipple) {
  // The number after ncall indexes the name list: 0 is the render, 1 the stipple. The pop drops
  // the render's status, so ret 1 returns the stipple call's status alone. The arguments are
  // pushed in parameter order, factor 3 and then 61680, which is 0xF0F0.
  OwnedProgram p = OneFunctionProgram({"KiOpenGLRender", "KiOpenGLLineStippleSet"},
                                      "prep_ncall\nncall 0\npop\nprep_ncall\npushnarg_i4 3\npushnarg_u2 61680\nncall 1\n"
                                      "ret 1",
                                      KI_TYPE_NAT32);
  ASSERT_TRUE(p);
  KtData result;
  // Two results are checked: RunProgram's status says the program ran to its end, and the cell
  // holds what the program returned.
  ASSERT_EQ(RunProgram(p.get(), &result), 0u);
  EXPECT_EQ(result.value.n32, 0u);
  KtInt32 factor = 0;
  KtNat16 pattern = 0;
  ASSERT_EQ(KiOpenGLLineStippleGet(&factor, &pattern), 0u);
  EXPECT_EQ(factor, 3);
  EXPECT_EQ(pattern, 0xF0F0u) << "as the program set it";
}

TEST_F(GLBytecodeProgramTest, AGuestAddressIsNoAnnotationFunction) {
  // The three pushes are function 4096, data 0 and append 0. The refused call stops the program,
  // so its ret is not reached.
  OwnedProgram p = OneFunctionProgram({"KiOpenGLSetAnnotationFunction"},
                                      "prep_ncall\npushnarg_u4 4096\npushnarg_u4 0\npushnarg_u4 0\nncall 0\nret 1",
                                      KI_TYPE_NAT32);
  ASSERT_TRUE(p);
  DiagnosticRecorder seen;
  KtData result;
  EXPECT_NE(RunProgram(p.get(), &result), 0u) << "the program stops";
  EXPECT_FALSE(DiagnosticLog::Numbered(kBindingFault).empty());
}

}  // namespace gl_bindings
