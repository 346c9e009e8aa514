// The Cobalt library's bytecode bindings: the bound names in their order,
// once across updates and after a refused pass; results as bytecode gets
// them; programs' calls reaching the native answers; and what a program
// may not hand over (forged or wrong handles, short memory, host
// functions, untyped owners, files outside the output folder).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ki/cobalt_aniso.h"
#include "ki/cobalt_calls.h"
#include "ki/cobalt_gonio.h"
#include "ki/cobalt_ids.h"
#include "ki/cobalt_portal.h"
#include "ki/cobalt_sky.h"
#include "ki/control.h"
#include "ki/emission_set.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/vm_ids.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/fake_module_entry.h"
#include "support/program_run.h"
#include "support/temp_folder.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace cobalt_bindings_test {
namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestDouble;
using velum_test::GuestNat;

// The library's bound names in registration order.
const std::vector<std::string> kBound = {
    "KiLightPortalDestroyShadowMap", "KiLightPortalCreateShadowMap", "KiLightPortalCreateContext",
    "KiLightPortalPopulate", "KiLightPortalSetArg", "KiLightPortalDestroy", "KiLightPortalCopy", "KiLightPortalCreate",
    "KiLightSkyAppearance", "KiFinalGatherClassGetCallBack", "KiFinalGatherClassSetCallBack",
    "KiFinalGatherClassDestroy", "KiFinalGatherClassCreate", "KiFinalGatherDataGetArg", "KiFinalGatherDataSetArg",
    "KiFinalGatherIrradiance", "KiFinalGatherSamples", "KiFinalGatherEnd", "KiFinalGatherBegin",
    "KiDefaultGonioFreeFunc", "KiDefaultGonioEmissionFunc", "KiDefaultGonioNormaliseFunc", "KiEmissionSetFromImage",
    "KiEmissionSetToImage", "KiEmissionSetWrite", "KiEmissionSetRead", "KiEmissionSetDebug", "KiEmissionSetCopy",
    "KiEmissionSetEnquire", "KiEmissionSetDestroy", "KiEmissionSetPreProcess", "KiEmissionSetCreate",
    "KiGonioLightFree", "KiGonioLightPower", "KiGonioLightCreate", "KiGonioLightGetData", "KiGonioRadiantIntensity",
    "KiGonioLightOrient", "KiGonioLightLoadFromImage", "KiGonioLightLoad", "KiLightLineGonioRefineSolution",
    "KiLightLineGonioSamplesInitialise", "KiLightLineGonioRenderDataPrerender", "KiLightLineGonioShadowMapCreate",
    "KiLightLineGonioRenderDataDestroy", "KiLineGonioValidatePrimitive", "KiLightLineGonioRenderDataSetArg",
    "KiLightLineGonioRenderDataCreate", "KiLightSkyRefineSolution", "KiLightSkySamplesInitialise", "KiSkyRadiance",
    "KiLightSkyEvaluatePower", "KiLightSkyRenderDataDestroy", "KiLightSkyRenderDataCreate",
    "KiLightSkyRenderDataPrerender", "KiLightSkyRenderDataSetArg", "KiLightAreaSkySamplesInitialise",
    "KiLightAreaSkyEvaluatePower", "KiLightAreaSkyDestroyShadow", "KiLightAreaSkyCreateShadow",
    "KiLightAreaSkyTypeDataDestroy", "KiLightAreaSkyTypeDataCreate", "KiLightAreaSkyGetPrimitive",
    "KiLightAreaGonioSamplesInitialise", "KiLightAreaGonioDestroyShadow", "KiLightAreaGonioCreateShadow",
    "KiLightAreaGonioTypeDataDestroy", "KiLightAreaGonioTypeDataCreate", "KiLightAreaGonioGetPrimitive",
    "KiLightAreaGonioBindParameters", "KiLightAreaGonioRenderDataPrerender", "KiLightAreaSamplesInitialise",
    "KiLightAreaEvaluatePower", "KiLightAreaRefineSolution", "KiLightAreaRenderDataGetArg",
    "KiLightAreaRenderDataSetArg", "KiLightAreaRenderDataPrerender", "KiLightAreaRenderDataDestroy",
    "KiLightAreaRenderDataCreate", "KiLightAreaTypeDataDestroy", "KiLightAreaTypeDataCreate",
    "KiAnisotropicTermUniforms", "KiAnisotropicSpecularTerm", "KiAnisotropicDiffuseTerm",
    "KiInitialiseCobaltShaders", "KiEntryCobaltShaders"};

// A machine, absent until a test makes it present, that can be asked
// which stub a name holds and refuses the first registration of one name.
struct AskingMachine {
  // While this is false CallBack refuses every request, so the module is installed but offers no
  // way to register a stub.
  static inline bool present = false;
  // Accepted stubs in order of arrival. Register appends without looking for duplicates, so a name
  // bound twice would appear twice.
  static inline std::vector<std::pair<std::string, KvVmStub>> held;
  // Every name offered, the refused one included; comparing it with held tells an attempt from a
  // success.
  static inline std::vector<std::string> calls;
  // The name to refuse. Register empties it on the refusal, so the next attempt at the same name
  // is accepted.
  static inline std::string refuse_once;
  static KtStatus Register(const char *name, KvVmStub stub) {
    // Recorded before the refusal is decided, so that a refused attempt still counts as a call.
    calls.emplace_back(name);
    if (refuse_once == name) {
      refuse_once.clear();
      return KI_STATUS_FAIL;
    }
    held.emplace_back(name, stub);
    return 0;
  }
  // Null means that the name is not held yet. A later registration pass can ask this to pass over
  // the names accepted earlier.
  static KvVmStub Find(const char *name) {
    for (const auto &[n, s] : held)
      if (n == name) return s;
    return nullptr;
  }
  // Hands out the two entry points as function cells, the way a machine module is asked for them.
  // A mode other than GET, an unknown id or an absent machine gets a bad-argument status.
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET || !present) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    if (id == KI_CALL_BACK_VM_REGISTER_STUB) cell->value.ptr = reinterpret_cast<void *>(&Register);
    else if (id == KI_CALL_BACK_VM_FIND_STUB) cell->value.ptr = reinterpret_cast<void *>(&Find);
    else return KI_STATUS_BAD_ARGUMENT;
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_VM, .name = "askvm", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

// Keeps the names that are in kBound, since other libraries may register stubs with the same
// machine. Order and repeats are preserved, so both a wrong order and a double registration still
// show in a comparison.
std::vector<std::string> Ours(const std::vector<std::string> &seen) {
  std::vector<std::string> ours;
  for (const std::string &n : seen)
    if (std::find(kBound.begin(), kBound.end(), n) != kBound.end()) ours.push_back(n);
  return ours;
}

class CobaltRegistrationTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    // These members are static and outlive a test, so they are cleared before anything is
    // installed. The machine has to be absent at that point, or the engine's start could bind the
    // names before the test makes its first pass.
    AskingMachine::present = false;
    AskingMachine::held.clear();
    AskingMachine::calls.clear();
    AskingMachine::refuse_once.clear();
    ASSERT_EQ(KiInstallModule(AskingMachine::Entry), 0u);
    ASSERT_EQ(velum_test::InstallEngineModulesExcept({KI_MODULE_VM, KI_MODULE_MEMORY}), 0u);
  }
};

TEST_F(CobaltRegistrationTest, EveryNameOnceInOrderAfterARefusedPass) {
  // Having no machine to register with gives status 0 but leaves the bound flag clear, so a later
  // pass tries again.
  EXPECT_EQ(kv_co_register_vm_stubs(), 0u) << "no machine is no fault";
  EXPECT_EQ(kv_co_shared()->bound, 0u);
  // The machine arrives and refuses one name: everything else goes in order.
  AskingMachine::present = true;
  AskingMachine::refuse_once = "KiGonioLightLoad";
  EXPECT_NE(kv_co_register_vm_stubs(), 0u) << "the refusal is reported";
  // The expected list is the full one with a single name taken out of the middle. The names after
  // it must still be there, which shows that the pass goes on past a refusal.
  std::vector<std::string> first = kBound;
  first.erase(std::find(first.begin(), first.end(), "KiGonioLightLoad"));
  std::vector<std::string> held;
  for (const auto &p : AskingMachine::held) held.push_back(p.first);
  EXPECT_EQ(Ours(held), first);
  EXPECT_EQ(kv_co_shared()->bound, 0u) << "a refused pass leaves the flag clear";
  // The record of attempts is emptied but held is kept, so the second pass can find the accepted
  // names and offers just the one still lacking.
  AskingMachine::calls.clear();
  EXPECT_EQ(kv_co_register_vm_stubs(), 0u);
  EXPECT_EQ(Ours(AskingMachine::calls), std::vector<std::string>{"KiGonioLightLoad"}) << "only the missing name";
  EXPECT_EQ(kv_co_shared()->bound, 1u);
  AskingMachine::calls.clear();
  // The flag is now set, so an engine update makes no further attempt at these names.
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_TRUE(Ours(AskingMachine::calls).empty()) << "a second update registers nothing";
}

// The whole engine but the machine, whose stand-in calls the stubs.
class CobaltBindingTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    FakeMachine::Reset();
    ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
    ASSERT_EQ(velum_test::InstallEngineModulesExcept({KI_MODULE_VM, KI_MODULE_MEMORY}), 0u);
  }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    // One name stands for the whole library here: if its stub is not registered once the engine
    // has started, a single update is run to bind the names.
    if (!FakeMachine::Find("KiSkyRadiance")) {
      ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    }
    // Faults raised while starting up are dropped, so each test counts its own.
    guest().faults.clear();
  }
  static velum_test::FakeGuest &guest() { return FakeMachine::guest; }
  // The faults the calls so far raised, as their kinds.
  static std::vector<KvGuestFault> Faults() {
    // Reading also empties the record. Each call therefore reports the faults since the one
    // before, and a check that it is empty doubles as a fresh start for the next step.
    std::vector<KvGuestFault> kinds;
    for (const auto &f : guest().faults) kinds.push_back(f.first);
    guest().faults.clear();
    return kinds;
  }
  // A set of two planes by three angles: values 1 .. 6.
  static KtEmissionSet TwoByThree() {
    // The set needs one value for each pair of plane and angle, hence 2 x 3 = 6.
    const KtFloat h[2] = {0, 90}, v[3] = {0, 45, 90}, values[6] = {1, 2, 3, 4, 5, 6};
    return KiEmissionSetCreate(2, h, 3, v, values, KI_EMISSION_TYPE_C);
  }
  // Floats come back from the machine as a 32-bit word, so they are compared bit for bit. The copy
  // through memcpy avoids reading a float through a pointer to another type.
  static KtNat32 Bits(KtFloat f) {
    KtNat32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }
};

TEST_F(CobaltBindingTest, ResultsAsBytecodeGetsThem) {
  // A light's power: the float's bits in the value word.
  KtGonioLight *light = KiGonioLightCreate();
  ASSERT_NE(light, nullptr);
  // A program names a host object by a 32-bit handle, so the light gets one before it can be
  // passed as an argument.
  const KvGuestAddress handle = guest().HandleOf(light);
  const auto power = FakeMachine::Call("KiGonioLightPower", {GuestAddress(handle)});
  EXPECT_EQ(power.flag, KV_VM_RESULT_VALUE);
  EXPECT_EQ(power.value.n32, Bits(KiGonioLightPower(light)));
  // The area light's power: flag 1 and no value, though it fills the colour.
  const KvGuestAddress colour = guest().Allocate(12);
  // Three floats of four bytes make up the 12 bytes allocated for the colour.
  const auto area = FakeMachine::Call("KiLightAreaEvaluatePower", {GuestAddress(0), GuestAddress(colour)});
  EXPECT_EQ(area.flag, KV_VM_RESULT_NONE);
  EXPECT_EQ(area.value.n32, 0xA5A5A5A5u) << "the value word is left alone";
  // Freed through its handle, which then names nothing.
  EXPECT_EQ(FakeMachine::Call("KiGonioLightFree", {GuestAddress(handle)}).value.n32, 0u);
  EXPECT_TRUE(Faults().empty());
  // The handle died with the light, so this call must raise a handle fault; its return value does
  // not matter.
  FakeMachine::Call("KiGonioLightPower", {GuestAddress(handle)});
  EXPECT_EQ(Faults(), std::vector<KvGuestFault>{KV_GUEST_FAULT_HANDLE});
}

TEST_F(CobaltBindingTest, CallsReachTheNativeAnswers) {
  // The sky's radiance at an altitude and azimuth, doubles in cells 1 and 2,
  // from a clear sky prepared over a ground square.
  static constexpr KtFloat kGround[4][3] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  KtPrimRef scene = velum_test::QuadScene(kGround);
  ASSERT_NE(scene, nullptr);
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
  ASSERT_NE(sky, nullptr);
  KtData type = kv_cell_enum(KI_SKY_CIE_CLEAR), altitude = kv_cell_float(30);
  // The arguments are set before the reset. After that the order matters too: the light is
  // initialised and prerendered over the scene before anyone asks for a radiance, and postrendered
  // before the shader is destroyed.
  ASSERT_EQ(KiShaderSetArg(sky, "type", &type), 0u);
  ASSERT_EQ(KiShaderSetArg(sky, "sun altitude", &altitude), 0u);
  ASSERT_EQ(KiShaderReset(sky), 0u);
  KtGenericLight *l = KiLightAliasGetLight(sky);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  ASSERT_EQ(KiShaderAliasPrerender(sky, l), 0u);
  KtFloat native[3] = {};
  // The native call comes first as the reference, with the same altitude and azimuth. The colours
  // are then compared byte by byte, since both routes should run the same computation.
  const KtStatus native_status = KiSkyRadiance(sky, 0.6, 1.2, native);
  const KvGuestAddress colour = guest().Allocate(12);
  const auto r = FakeMachine::Call("KiSkyRadiance", {GuestAddress(guest().HandleOf(sky)), GuestDouble(0.6),
                                                     GuestDouble(1.2), GuestAddress(colour)});
  EXPECT_EQ(r.value.n32, native_status);
  // Without this, two black results would agree and prove nothing.
  EXPECT_GT(native[0], 0.0f);
  EXPECT_EQ(std::memcmp(guest().At<KtFloat>(colour), native, sizeof native), 0);
  KiShaderAliasPostrender(sky, l);
  KiShaderDestroy(sky);
  // The current primitive list is cleared before the scene is destroyed, so it does not go on
  // pointing at freed primitives.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(scene, 1);

  // A photometric file found along the texture path, read as a set and
  // loaded into a light; the light's intensity toward a point.
  const std::string folder = velum_test::TempFolder();
  // In the first row of numbers the multiplier is 1, followed by 3 vertical angles and 1
  // horizontal one. The set should therefore have a single plane, and its three values should be
  // those of the last line unchanged.
  std::ofstream(folder + "/lamp.ies", std::ios::binary)
      << "IESNA:LM-63-1995\n[TEST] three angles\nTILT=NONE\n1 -1 1 3 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n100 300 500\n";
  KtData path = kv_cell_string(folder.c_str());
  // The program passes a bare file name, so the temporary folder must be on the search path for
  // the read to succeed.
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  const KvGuestAddress set_word = guest().Allocate(4), file = guest().String("lamp.ies");
  ASSERT_EQ(FakeMachine::Call("KiEmissionSetRead", {GuestAddress(file), GuestAddress(set_word)}).value.n32, 0u);
  // The output word holds a handle and not a pointer; ObjectOf turns it back into the host's set,
  // so the test can look inside and later destroy it.
  const KtEmissionSet read = guest().ObjectOf<_KtEmissionSet>(*guest().At<KtNat32>(set_word));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->v_count, 3u);
  EXPECT_EQ(std::vector<KtFloat>(read->values, read->values + 3), (std::vector<KtFloat>{100, 300, 500}));
  KtGonioLight *light = KiGonioLightCreate();
  ASSERT_NE(light, nullptr);
  const KvGuestAddress handle = guest().HandleOf(light), power = guest().Allocate(4);
  const KvGuestAddress white = guest().Value(std::array<KtFloat, 3>{1, 1, 1});
  // The function and data arguments are null, so the distribution has to come from the named file.
  // The last argument receives the power.
  EXPECT_EQ(FakeMachine::Call("KiGonioLightLoad", {GuestAddress(handle), GuestAddress(white), GuestAddress(0),
                                                   GuestAddress(0), GuestAddress(0), GuestAddress(file),
                                                   velum_test::GuestInt(0), GuestAddress(0), GuestAddress(0),
                                                   GuestAddress(power)})
                .value.n32,
            0u);
  EXPECT_GT(*guest().At<KtFloat>(power), 0.0f) << "the file's power";
  // The name lies in the program's memory, which the light may outlive, so no pointer to it may
  // stay in the record.
  EXPECT_EQ(light->file_name, nullptr) << "the program's name is not kept";
  const KtFloat at[3] = {0.3f, -0.2f, -2.0f};
  KtFloat rgb[3] = {};
  // The native result is taken after the load made through the machine, so both calls ask the same
  // light about the same point.
  const KtInt32 seen = KiGonioRadiantIntensity(light, at, rgb);
  EXPECT_GT(rgb[0], 0.0f);
  const KvGuestAddress point = guest().Value(std::array<KtFloat, 3>{at[0], at[1], at[2]}), out = guest().Allocate(12);
  EXPECT_EQ(FakeMachine::Call("KiGonioRadiantIntensity", {GuestAddress(handle), GuestAddress(point), GuestAddress(out)})
                .value.i32,
            seen);
  EXPECT_EQ(std::memcmp(guest().At<KtFloat>(out), rgb, sizeof rgb), 0);
  KiGonioLightFree(light);
  // The program's read created this set and nothing else here releases it, so the test destroys it
  // natively.
  KiEmissionSetDestroy(read);

  // An emission set made by the program, enquired: its counts and arrays as the host holds them.
  const KvGuestAddress h = guest().Value(std::array<KtFloat, 2>{0, 90});
  const KvGuestAddress v = guest().Value(std::array<KtFloat, 3>{0, 45, 90});
  const KvGuestAddress values = guest().Value(std::array<KtFloat, 6>{1, 2, 3, 4, 5, 6});
  const KvGuestAddress set = FakeMachine::Make(
      "KiEmissionSetCreate", {GuestNat(2), GuestAddress(h), GuestNat(3), GuestAddress(v), GuestAddress(values),
                              GuestNat(KI_EMISSION_TYPE_C)});
  KtEmissionSet host = guest().ObjectOf<_KtEmissionSet>(set);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->values[5], 6.0f);
  const KvGuestAddress words = guest().Allocate(7 * 4);
  // Gives the address of the i-th four-byte word. The six output arguments of the enquiry each
  // need a place of their own.
  const auto word = [&](int i) { return GuestAddress(words + KvGuestAddress(4 * i)); };
  ASSERT_EQ(FakeMachine::Call("KiEmissionSetEnquire", {GuestAddress(set), word(0), word(1), word(2), word(3), word(4),
                                                       word(5)})
                .value.n32,
            0u);
  // Words 0 and 2 are the counts and word 5 the flags. Word 4 is the address at which the program
  // can read the values.
  const KtNat32 *w = guest().At<KtNat32>(words);
  EXPECT_EQ(w[0], 2u);
  EXPECT_EQ(w[2], 3u);
  EXPECT_EQ(w[5], host->flags);
  // Host answers null unless the whole span is mapped, so asking for all six floats checks the
  // size of the exported region as well as its address.
  const KtFloat *guest_values = guest().Host<KtFloat>(w[4], 6 * sizeof(KtFloat));
  ASSERT_NE(guest_values, nullptr) << "rows by columns exported";
  EXPECT_EQ(guest_values[5], 6.0f);
  // Destroyed: its handle and the arrays the program was shown both end.
  EXPECT_EQ(FakeMachine::Call("KiEmissionSetDestroy", {GuestAddress(set)}).value.n32, 0u);
  EXPECT_EQ(guest().Host<KtFloat>(w[4], 6 * sizeof(KtFloat)), nullptr) << "a kept address reaches no freed array";
  EXPECT_TRUE(Faults().empty());
  // Any call that takes a set would serve here; a copy must not be made from a handle whose set is
  // gone.
  FakeMachine::Call("KiEmissionSetCopy", {GuestAddress(set)});
  EXPECT_EQ(Faults(), std::vector<KvGuestFault>{KV_GUEST_FAULT_HANDLE});

  // The anisotropic terms over a coefficient record the program holds.
  const KvGuestAddress record = FakeMachine::Make("KiAnisotropicTermUniforms", {GuestDouble(20.0)});
  KtAnisotropicCoefficients *native_record = KiAnisotropicTermUniforms(20.0);
  ASSERT_NE(native_record, nullptr);
  const auto *held = guest().Host<KtAnisotropicCoefficients>(record);
  ASSERT_NE(held, nullptr) << "the program's own memory for the run";
  EXPECT_EQ(std::memcmp(held, native_record, sizeof *native_record), 0);
  // The native call allocated its record for the caller, so the test has to release it.
  KiDeallocate(native_record);
}

// The final gather's calls through a class the host registered.
struct Gathered {
  // The call-backs are plain functions with no link to the fixture, so what they receive is left
  // here for the test to read.
  static inline std::vector<KtFloat> point, direction;
  static inline int ends = 0;
};
KtStatus GatherIrradiance(KtFinalGatherData *, const KtFloat *p, const KtFloat *d, KtFloat *colour, KtNat32 *word) {
  Gathered::point.assign(p, p + 3);
  Gathered::direction.assign(d, d + 3);
  // Fixed answers the test can recognise after they have passed through the program's memory; the
  // three channels differ so that a swapped one would show.
  colour[0] = 0.25f, colour[1] = 0.5f, colour[2] = 0.75f;
  *word = 9;
  return 0;
}
// The comma expression counts the call and then returns 0, the success status.
KtStatus GatherEnd(KtFinalGatherData *) { return ++Gathered::ends, 0; }

TEST_F(CobaltBindingTest, AProgramGathersThroughAHostClass) {
  constexpr KtNat32 kClass = 31;
  ASSERT_EQ(KiFinalGatherClassCreate(kClass), 0u);
  // The class must exist before call-backs are attached, and they are attached before the run
  // begins.
  ASSERT_EQ(KiFinalGatherClassSetCallBack(kClass, KI_FINAL_GATHER_CB_IRRADIANCE, reinterpret_cast<KtFunc>(&GatherIrradiance)), 0u);
  ASSERT_EQ(KiFinalGatherClassSetCallBack(kClass, KI_FINAL_GATHER_CB_END, reinterpret_cast<KtFunc>(&GatherEnd)), 0u);
  const KvGuestAddress run_word = guest().Allocate(4);
  ASSERT_EQ(FakeMachine::Call("KiFinalGatherBegin", {GuestAddress(0), GuestNat(kClass), GuestAddress(run_word)}).value.n32, 0u);
  // Begin writes the run's handle to the output word; the later calls name the run by it.
  const KvGuestAddress run = *guest().At<KtNat32>(run_word);
  ASSERT_NE(run, 0u);
  const KvGuestAddress p = guest().Value(std::array<KtFloat, 3>{1, 2, 3});
  // The direction has length 2 on purpose: the call-back should see (0, 0, 2) / 2 = (0, 0, 1).
  const KvGuestAddress d = guest().Value(std::array<KtFloat, 3>{0, 0, 2});
  const KvGuestAddress colour = guest().Allocate(12), word = guest().Allocate(4);
  EXPECT_EQ(FakeMachine::Call("KiFinalGatherIrradiance",
                              {GuestAddress(run), GuestAddress(p), GuestAddress(d), GuestAddress(colour), GuestAddress(word)})
                .value.n32,
            0u);
  EXPECT_EQ(Gathered::point, (std::vector<KtFloat>{1, 2, 3}));
  EXPECT_EQ(Gathered::direction, (std::vector<KtFloat>{0, 0, 1})) << "made unit";
  EXPECT_EQ(guest().At<KtFloat>(colour)[2], 0.75f);
  EXPECT_EQ(*guest().At<KtNat32>(word), 9u);
  // The class's call-back read back is a function handle, never a host address.
  const KvGuestAddress back = guest().Allocate(4);
  EXPECT_EQ(FakeMachine::Call("KiFinalGatherClassGetCallBack", {GuestNat(kClass), GuestNat(KI_FINAL_GATHER_CB_END), GuestAddress(back)})
                .value.n32,
            0u);
  // The program's words are 32 bits wide, so the handle is compared with the low half of the
  // function's address, the part that could have leaked into it.
  EXPECT_NE(*guest().At<KtNat32>(back), KtNat32(reinterpret_cast<uintptr_t>(&GatherEnd)));
  EXPECT_EQ(FakeMachine::Call("KiFinalGatherEnd", {GuestAddress(run)}).value.n32, 0u);
  EXPECT_EQ(Gathered::ends, 1);
  EXPECT_TRUE(Faults().empty());
  // The first end retired the handle, so a second one faults before reaching the host's call-back,
  // and the count stays at 1.
  FakeMachine::Call("KiFinalGatherEnd", {GuestAddress(run)});
  EXPECT_EQ(Faults(), std::vector<KvGuestFault>{KV_GUEST_FAULT_HANDLE}) << "a run ends once";
  EXPECT_EQ(Gathered::ends, 1);
  EXPECT_EQ(KiFinalGatherClassDestroy(kClass), 0u);
}

// A portal record a program makes over a window and a distant light
// mirrors the light as one the host makes does; its render copy owns a
// copy of the emitter, and both count as portal users until destroyed.
TEST_F(CobaltBindingTest, AProgramsPortalMirrorsItsEmitterAsTheHostsDoes) {
  static constexpr KtFloat kWindow[4][3] = {{-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}};
  KtPrimRef scene = velum_test::QuadScene(kWindow);
  ASSERT_NE(scene, nullptr);
  // The window belongs to the scene, so it is released with the scene at the end and not on its
  // own.
  KtPrim window = scene->primitive;
  KtShader distant = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  ASSERT_NE(distant, nullptr);
  KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.25f), intensity = kv_cell_float(3);
  ASSERT_EQ(KiShaderSetArg(distant, "colour", &colour), 0u);
  ASSERT_EQ(KiShaderSetArg(distant, "intensity", &intensity), 0u);
  // Portals are counted from this starting value, as others may exist already. The native record
  // and the program's make it +2, the copy +3; destroying the copy and its source leaves +1, and
  // the native one takes it back to the start.
  const KtInt32 users = kv_co_portal_users();

  // Each record gets a zeroed light of its own, because populating a portal may also change its
  // owner; the shadow and flag fields of both are compared afterwards.
  KtGenericLight native_owner{}, owner{};
  KtLightPortal *native = KiLightPortalCreate();
  ASSERT_NE(native, nullptr);
  const KtData window_cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, window);
  const KtData emitter_cell = kv_cell_pointer(KI_TYPE_SHADER, distant);
  // Argument 1 is the window and argument 2 the emitter. Both are set before the record is
  // populated, since that step derives the portal's fields from them.
  ASSERT_EQ(KiLightPortalSetArg(&native_owner, native, 1, &window_cell), 0u);
  ASSERT_EQ(KiLightPortalSetArg(&native_owner, native, 2, &emitter_cell), 0u);
  const KtStatus native_status = KiLightPortalPopulate(&native_owner, native);
  ASSERT_EQ(native_status, 0u);

  // The program holds the light as a shader; cells name objects by untyped handles.
  guest().HandleOf(distant);
  // Cells in the program's memory have their own layout, with a 32-bit address where the host's
  // cells hold a pointer, so they are built separately from those used natively.
  _data w = kv_guest_cell(KI_TYPE_GENERIC_PTR), e = kv_guest_cell(KI_TYPE_SHADER);
  w.value.address = guest().handle_of(window, KV_GUEST_KIND_GENERIC);
  // The cell's handle is untyped even for the shader. It is accepted because the program also
  // holds a typed handle to the same light; an object not held as a shader is refused, as a later
  // test checks.
  e.value.address = guest().handle_of(distant, KV_GUEST_KIND_GENERIC);
  const KvGuestAddress light = guest().HandleOf(&owner), record = FakeMachine::Make("KiLightPortalCreate", {});
  KtLightPortal *made = guest().ObjectOf<KtLightPortal>(record);
  ASSERT_NE(made, nullptr);
  // The cell is copied into the program's memory first, because the call takes its address there
  // and not a host pointer.
  EXPECT_EQ(FakeMachine::Call("KiLightPortalSetArg", {GuestAddress(light), GuestAddress(record), GuestNat(1),
                                                      GuestAddress(guest().Allocate(sizeof w, &w, 4))})
                .value.n32,
            0u);
  EXPECT_EQ(FakeMachine::Call("KiLightPortalSetArg", {GuestAddress(light), GuestAddress(record), GuestNat(2),
                                                      GuestAddress(guest().Allocate(sizeof e, &e, 4))})
                .value.n32,
            0u);
  EXPECT_EQ(FakeMachine::Call("KiLightPortalPopulate", {GuestAddress(light), GuestAddress(record)}).value.n32,
            native_status);
  EXPECT_TRUE(Faults().empty());
  EXPECT_EQ(made->portal, window);
  EXPECT_EQ(made->emitter, distant);
  EXPECT_EQ(made->emitter_kind, KtNat16(KI_PORTAL_EMITTER_DISTANT));
  // Direction and colour must match to the last bit, which holds if both records are filled by the
  // same native code.
  EXPECT_EQ(std::memcmp(made->to, native->to, sizeof made->to), 0);
  EXPECT_EQ(std::memcmp(made->colour, native->colour, sizeof made->colour), 0);
  EXPECT_EQ(made->colour[1], 0.5f);
  EXPECT_EQ(made->intensity, 3.0f);
  EXPECT_EQ(made->create_context, native->create_context);
  EXPECT_EQ(owner.shadows_on, native_owner.shadows_on);
  EXPECT_EQ(owner.flags, native_owner.flags);
  EXPECT_EQ(kv_co_portal_users(), users + 2);

  const KvGuestAddress copy = FakeMachine::Make("KiLightPortalCopy", {GuestAddress(record)});
  KtLightPortal *copied = guest().ObjectOf<KtLightPortal>(copy);
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(copied->owns_emitter);
  EXPECT_NE(copied->emitter, distant) << "a copy of its own";
  EXPECT_EQ(kv_co_portal_users(), users + 3);
  // The copy destroys its own emitter with it. The original's emitter is the test's light, so that
  // has to survive both calls and is destroyed further down, after the last record that points at
  // it.
  for (KvGuestAddress r : {copy, record})
    EXPECT_EQ(FakeMachine::Call("KiLightPortalDestroy", {GuestAddress(r)}).value.n32, 0u);
  EXPECT_EQ(kv_co_portal_users(), users + 1);
  EXPECT_TRUE(Faults().empty());
  // The light's handle is still good, so the fault can come just from the record's.
  FakeMachine::Call("KiLightPortalPopulate", {GuestAddress(light), GuestAddress(record)});
  EXPECT_EQ(Faults(), std::vector<KvGuestFault>{KV_GUEST_FAULT_HANDLE}) << "a destroyed record";
  EXPECT_EQ(KiLightPortalDestroy(native), 0u);
  EXPECT_EQ(kv_co_portal_users(), users);
  KiShaderDestroy(distant);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(scene, 1);
}

TEST_F(CobaltBindingTest, WhatAProgramMayNotHandOver) {
  KtEmissionSet set = TwoByThree();
  KtGonioLight *light = KiGonioLightCreate();
  ASSERT_NE(set, nullptr);
  ASSERT_NE(light, nullptr);
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
  const KvGuestAddress set_handle = guest().HandleOf(set), light_handle = guest().HandleOf(light);
  // The same set named by an untyped handle. Cases below use it to show that pointing at a real
  // host object is not enough where a typed one is required.
  const KvGuestAddress host_block = guest().handle_of(set, KV_GUEST_KIND_GENERIC);
  const KvGuestAddress function = guest().handle_of(reinterpret_cast<void *>(&KiEmissionSetDestroy), KV_GUEST_KIND_FUNCTION);
  // Regions of exactly two floats, with nothing mapped after them.
  KtFloat two[2] = {0, 90}, two_more[2] = {0, 90};
  // This region is writable so that it can stand in for an output colour, and the write then fails
  // on its length alone. The angles are exported for reading, as they serve purely as inputs.
  const KvGuestAddress short_floats = guest().export_region(two, sizeof two, KV_GUEST_READ_WRITE);
  const KvGuestAddress angles = guest().export_region(two_more, sizeof two_more, KV_GUEST_READ);
  const KvGuestAddress word = guest().Allocate(4), name = guest().String("x.ies");
  const KvGuestAddress white = guest().Value(std::array<KtFloat, 3>{1, 1, 1});
  // Some arguments are the address of a word that holds a function or an owner, others take the
  // handle directly. These words provide the indirect form.
  const KvGuestAddress function_word = guest().Value(KtNat32(function)), owner_word = guest().Value(KtNat32(host_block));
  _data owner_cell = kv_guest_cell(KI_TYPE_GENERIC_PTR);
  owner_cell.value.address = host_block;
  const KvGuestAddress owner = guest().Allocate(sizeof owner_cell, &owner_cell, 4);
  _data floats_cell = kv_guest_cell(KI_TYPE_FLOAT_PTR);
  // The address itself is valid memory of the program. What must be refused is a host record
  // keeping a pointer to it after the call.
  floats_cell.value.address = white;
  const KvGuestAddress float_cell = guest().Allocate(sizeof floats_cell, &floats_cell, 4);
  KtLightAreaRenderData *area_render = KiLightAreaRenderDataCreate();
  KtLightSkyRenderData *sky_render = KiLightSkyRenderDataCreate();
  ASSERT_NE(area_render, nullptr);
  ASSERT_NE(sky_render, nullptr);
  const KvGuestAddress area_data = guest().HandleOf(area_render), sky_data = guest().HandleOf(sky_render);
  // A portal record and its owner; the emitter named only by an untyped
  // handle, as a cell resolves one, of an object the program does not hold
  // as a shader.
  KtGenericLight portal_owner{};
  KtLightPortal *portal = KiLightPortalCreate();
  ASSERT_NE(portal, nullptr);
  KtLightContext context{};
  const KvGuestAddress owner_handle = guest().HandleOf(&portal_owner), portal_handle = guest().HandleOf(portal);
  _data not_a_shader = kv_guest_cell(KI_TYPE_SHADER);
  // The cell claims to hold a shader, but its handle leads to the emission set, so the type
  // written in a cell cannot be taken at its word.
  not_a_shader.value.address = host_block;
  const KvGuestAddress emitter_cell = guest().Allocate(sizeof not_a_shader, &not_a_shader, 4);
  // Each case names the call, its arguments and the first fault expected; the others in a call are
  // not compared.
  struct Case {
    const char *what, *function;
    std::vector<_data> cells;
    KvGuestFault fault;
  };
  // The short inputs have 8 bytes. Three angles need 12 and a colour or a point 12 as well, while
  // two planes by two angles need four values, or 16. The inside-shadow word starts at byte 8, the
  // first one past the region.
  const Case cases[] = {
      {"a forged handle", "KiGonioLightPower", {GuestAddress(0x1234)}, KV_GUEST_FAULT_HANDLE},
      {"a handle of another type", "KiEmissionSetPreProcess", {GuestAddress(light_handle)}, KV_GUEST_FAULT_HANDLE},
      {"an untyped host pointer for a set", "KiDefaultGonioFreeFunc", {GuestAddress(host_block)}, KV_GUEST_FAULT_HANDLE},
      {"a colour of two floats", "KiSkyRadiance",
       {GuestAddress(guest().HandleOf(sky)), GuestDouble(0.5), GuestDouble(1), GuestAddress(short_floats)},
       KV_GUEST_FAULT_ACCESS},
      {"more angles counted than given", "KiEmissionSetCreate",
       {GuestNat(3), GuestAddress(angles), GuestNat(2), GuestAddress(angles), GuestAddress(angles), GuestNat(0)},
       KV_GUEST_FAULT_ACCESS},
      {"values short of planes by angles", "KiEmissionSetCreate",
       {GuestNat(2), GuestAddress(angles), GuestNat(2), GuestAddress(angles), GuestAddress(angles), GuestNat(0)},
       KV_GUEST_FAULT_ACCESS},
      {"a point of two floats", "KiGonioRadiantIntensity",
       {GuestAddress(light_handle), GuestAddress(short_floats), GuestAddress(guest().Allocate(12))},
       KV_GUEST_FAULT_ACCESS},
      {"a host function as a gathering call-back", "KiFinalGatherClassSetCallBack",
       {GuestNat(5), GuestNat(KI_FINAL_GATHER_CB_END), GuestAddress(function)}, KV_GUEST_FAULT_REFUSED},
      {"a host function as an emission function", "KiGonioLightLoad",
       {GuestAddress(light_handle), GuestAddress(white), GuestAddress(function_word), GuestAddress(0), GuestAddress(0),
        GuestAddress(0), GuestNat(0), GuestAddress(0), GuestAddress(0), GuestAddress(0)},
       KV_GUEST_FAULT_HANDLE},
      {"a host function handle as a normalise function", "KiGonioLightLoad",
       {GuestAddress(light_handle), GuestAddress(white), GuestAddress(0), GuestAddress(function), GuestAddress(0),
        GuestAddress(0), GuestNat(0), GuestAddress(0), GuestAddress(0), GuestAddress(0)},
       KV_GUEST_FAULT_HANDLE},
      {"a host record as a free function", "KiGonioLightLoadFromImage",
       {GuestAddress(light_handle), GuestAddress(white), GuestAddress(0), GuestAddress(0), GuestAddress(host_block),
        GuestAddress(0), GuestNat(0), GuestAddress(white), GuestAddress(word)},
       KV_GUEST_FAULT_REFUSED},
      {"a host record as a light's distribution", "KiGonioLightLoad",
       {GuestAddress(light_handle), GuestAddress(white), GuestAddress(0), GuestAddress(0), GuestAddress(0), GuestAddress(0),
        GuestNat(0), GuestAddress(0), GuestAddress(owner_word), GuestAddress(0)},
       KV_GUEST_FAULT_REFUSED},
      {"an owner for a gathering run", "KiFinalGatherBegin", {GuestAddress(host_block), GuestNat(5), GuestAddress(word)},
       KV_GUEST_FAULT_REFUSED},
      {"an owner cell for a gathering run", "KiFinalGatherDataSetArg",
       {GuestAddress(0x1234), GuestNat(KI_FINAL_GATHER_ARG_OWNER), GuestAddress(owner)}, KV_GUEST_FAULT_HANDLE},
      {"an untyped pointer as an area's primitive", "KiLightAreaRenderDataSetArg",
       {GuestAddress(area_data), GuestNat(3), GuestAddress(owner)}, KV_GUEST_FAULT_REFUSED},
      {"the program's memory kept by render data", "KiLightSkyRenderDataSetArg",
       {GuestAddress(sky_data), GuestNat(3), GuestAddress(float_cell)}, KV_GUEST_FAULT_ARGUMENTS},
      {"an object not held as a shader as a portal's emitter", "KiLightPortalSetArg",
       {GuestAddress(owner_handle), GuestAddress(portal_handle), GuestNat(2), GuestAddress(emitter_cell)},
       KV_GUEST_FAULT_REFUSED},
      {"the program's memory kept as a portal", "KiLightPortalSetArg",
       {GuestAddress(owner_handle), GuestAddress(portal_handle), GuestNat(1), GuestAddress(float_cell)},
       KV_GUEST_FAULT_ARGUMENTS},
      {"a forged portal record", "KiLightPortalPopulate", {GuestAddress(owner_handle), GuestAddress(0x1234)},
       KV_GUEST_FAULT_HANDLE},
      {"a light record as a portal record", "KiLightPortalCopy", {GuestAddress(owner_handle)}, KV_GUEST_FAULT_HANDLE},
      {"an inside-shadow word past the program's memory", "KiLightPortalCreateContext",
       {GuestAddress(guest().HandleOf(&context)), GuestAddress(word), GuestAddress(portal_handle), velum_test::GuestInt(0),
        GuestAddress(short_floats + 8)},
       KV_GUEST_FAULT_ACCESS},
      {"the life cycle", "KiInitialiseCobaltShaders", {}, KV_GUEST_FAULT_REFUSED},
      {"a shadow map the program could not free", "KiLightLineGonioShadowMapCreate",
       {GuestAddress(0), GuestAddress(0), GuestAddress(0), GuestAddress(word)}, KV_GUEST_FAULT_REFUSED},
      {"an unbuildable gathering call", "KiFinalGatherSamples",
       {GuestAddress(0), GuestAddress(0), GuestAddress(0), GuestAddress(0)}, KV_GUEST_FAULT_REFUSED},
      {"a write with no output folder", "KiEmissionSetWrite", {GuestAddress(set_handle), GuestAddress(name), GuestNat(0)},
       KV_GUEST_FAULT_REFUSED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Drains what the previous case left, so that the first fault read after the call belongs to
    // this one.
    Faults();
    FakeMachine::Call(c.function, c.cells);
    const std::vector<KvGuestFault> seen = Faults();
    // A call that raises nothing is compared as fault 0, which makes a missing refusal fail the
    // case without reading an empty list.
    EXPECT_EQ(seen.empty() ? KvGuestFault(0) : seen.front(), c.fault);
  }
  // Raising a fault is not enough: a refused call must also leave the host's records as they were,
  // so the fields the cases aimed at are read directly.
  EXPECT_EQ(light->emission_func, &KiDefaultGonioEmissionFunc) << "no call-back went in";
  EXPECT_EQ(light->emission_data, nullptr);
  EXPECT_EQ(set->values[0], 1.0f) << "the set stands";
  EXPECT_EQ(area_render->primitive, nullptr) << "no primitive went in";
  EXPECT_EQ(portal->emitter, nullptr) << "no emitter went in";
  EXPECT_EQ(portal->portal, nullptr);
  EXPECT_EQ(KiLightPortalDestroy(portal), 0u);
  KiLightAreaRenderDataDestroy(area_render);
  KiLightSkyRenderDataDestroy(sky_render);
  KiShaderDestroy(sky);
  KiGonioLightFree(light);
  KiEmissionSetDestroy(set);
}

// Bytecode writes only under the folder the application set: relative
// names, no "..", no link followed, no file replaced unless allowed.
TEST_F(CobaltBindingTest, WritesStayInTheOutputFolder) {
  // The output folder is a subfolder of the temporary one, so a write that climbs out of it lands
  // where the test can look for it.
  const std::string root = velum_test::TempFolder();
  ASSERT_EQ(mkdir((root + "/out").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/tmp", (root + "/out/link").c_str()), 0);
  // The target of this link does not exist. Opening the link for creation in the usual way would
  // make a file outside the folder, which is what the check with lstat looks for later.
  ASSERT_EQ(symlink((root + "/elsewhere.ies").c_str(), (root + "/out/leaf.ies").c_str()), 0);
  ASSERT_EQ(KiEmissionSetWriteFolder((root + "/out").c_str(), KI_FALSE), 0u);
  KtEmissionSet set = TwoByThree();
  ASSERT_NE(set, nullptr);
  const KvGuestAddress handle = guest().HandleOf(set);
  // Reports success only when the call raised no fault and returned 0. Earlier faults are drained
  // first, or one refusal would make every later write look refused.
  const auto write = [&](const char *name) {
    Faults();
    const auto r = FakeMachine::Call("KiEmissionSetWrite", {GuestAddress(handle), GuestAddress(guest().String(name)), GuestNat(0)});
    return Faults().empty() && r.value.n32 == 0;
  };
  EXPECT_TRUE(write("a.ies"));
  // Read back through the host's path, which shows that the relative name was resolved against the
  // output folder.
  std::ifstream written(root + "/out/a.ies");
  std::string first;
  std::getline(written, first);
  EXPECT_EQ(first, "IESNA:LM-63-1995");
  EXPECT_FALSE(write("a.ies")) << "never over a file";
  // In turn: an absolute path, a step to the parent, a linked folder, a linked file, and a
  // subfolder that does not exist and is not created.
  for (const char *refused : {"/tmp/b.ies", "../b.ies", "link/b.ies", "leaf.ies", "missing/b.ies"}) {
    EXPECT_FALSE(write(refused)) << refused;
  }
  struct stat st {};
  // A failing lstat means that nothing has that name; unlike stat, it would also report a link
  // left there.
  EXPECT_NE(lstat((root + "/elsewhere.ies").c_str(), &st), 0) << "nothing made through the link";
  EXPECT_NE(lstat((root + "/b.ies").c_str(), &st), 0);
  // Setting the same folder again with KI_TRUE changes just the permission to replace files; the
  // rule on links still holds, as the second write shows.
  ASSERT_EQ(KiEmissionSetWriteFolder((root + "/out").c_str(), KI_TRUE), 0u);
  EXPECT_TRUE(write("a.ies")) << "replaced when the application allows it";
  EXPECT_FALSE(write("leaf.ies")) << "still never through a link";
  // The host's own writes are not confined.
  EXPECT_EQ(KiEmissionSetWrite(set, (root + "/host.ies").c_str(), 0), 0u);
  // A null folder withdraws the permission to write altogether, and leaves no setting behind that
  // names this test's temporary folder.
  ASSERT_EQ(KiEmissionSetWriteFolder(nullptr, KI_FALSE), 0u);
  EXPECT_FALSE(write("c.ies")) << "no folder: nothing written";
  KiEmissionSetDestroy(set);
}

// A real program: the machine's own calls make a goniometric light, read
// its power and free it.
class CobaltProgramTest : public velum_test::EngineTest {
 protected:
  // The real machine is installed here, so the bindings are exercised by running bytecode and not
  // by direct calls to the stubs.
  void InstallModules() override { ASSERT_EQ(velum_test::InstallEngineModulesExcept({KI_MODULE_MEMORY}), 0u); }
};

TEST_F(CobaltProgramTest, AProgramMakesReadsAndFreesALight) {
  KtGonioLight *light = KiGonioLightCreate();
  ASSERT_NE(light, nullptr);
  // The reference is the power of a newly made light. The program makes another one with the same
  // starting state, so the two must agree bit for bit.
  KtFloat native = KiGonioLightPower(light);
  KiGonioLightFree(light);
  KtNat32 bits;
  std::memcpy(&bits, &native, sizeof bits);
  // Each ncall number indexes the list of names. The handle is duplicated, one copy being used up
  // by the power call. The swap then brings the other above the power so that it can be freed, and
  // the pop drops the free's status, leaving the power to be returned.
  velum_test::OwnedProgram p = velum_test::OneFunctionProgram(
      {"KiGonioLightCreate", "KiGonioLightPower", "KiGonioLightFree"},
      "prep_ncall\nncall 0\ndup\nprep_ncall\npushnarg_sp\nncall 1\nswap\nprep_ncall\npushnarg_sp\nncall 2\npop\nret 1",
      KI_TYPE_NAT32);
  ASSERT_TRUE(p);
  KtData r{};
  // The function is declared to return a natural word, so the float's bits arrive unconverted and
  // can be compared as they are.
  ASSERT_EQ(velum_test::RunProgram(p.get(), &r), 0u);
  EXPECT_EQ(r.value.n32, bits);
}

// A real program reads a photometric file along the texture path,
// resamples it, asks its distribution for one intensity and frees the set.
TEST_F(CobaltProgramTest, AProgramReadsAnEmissionSet) {
  const std::string folder = velum_test::TempFolder();
  std::ofstream(folder + "/lamp.ies", std::ios::binary)
      << "IESNA:LM-63-1995\n[TEST] three angles\nTILT=NONE\n1 -1 1 3 1 1 2 0 0 0\n1 1 0\n0 45 90\n0\n100 300 500\n";
  KtData path = kv_cell_string(folder.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  KtEmissionSet set = nullptr;
  // The same steps are first run natively to get the reference: read, preprocess, evaluate,
  // destroy. The program follows that order too.
  ASSERT_EQ(KiEmissionSetRead("lamp.ies", &set), 0u);
  ASSERT_EQ(KiEmissionSetPreProcess(set), 0u);
  const KtFloat native = KiDefaultGonioEmissionFunc(set, 0, 0.5);  // radians, between 100 at 0 and 300 at 45 degrees
  KiEmissionSetDestroy(set);
  // The angle is about 28.6 degrees, between two entries of the file. A result strictly between
  // their values shows that the reference was interpolated and is not just one of the entries.
  EXPECT_GT(native, 100.0f);
  EXPECT_LT(native, 300.0f);
  KtNat32 bits;
  std::memcpy(&bits, &native, sizeof bits);
  // Local 0 receives the set's handle from the read, and each later call loads it again with
  // ldi_u4. The two doubles are immediate arguments. The intensity stays on the stack while the
  // set is destroyed; the pop removes that call's status, so the intensity is what ret hands back.
  velum_test::OwnedProgram p = velum_test::OneFunctionProgram(
      {"KiEmissionSetRead", "KiEmissionSetPreProcess", "KiDefaultGonioEmissionFunc", "KiEmissionSetDestroy"},
      "localloc 8\nprep_ncall\nldstr 0\npushnarg_sp\nldlocal 0\npushnarg_sp\nncall 0\npop\n"
      "prep_ncall\nldlocal 0\nldi_u4\npushnarg_sp\nncall 1\npop\n"
      "prep_ncall\nldlocal 0\nldi_u4\npushnarg_sp\npushnarg_d 0\npushnarg_d 0.5\nncall 2\n"
      "prep_ncall\nldlocal 0\nldi_u4\npushnarg_sp\nncall 3\npop\nret 1",
      KI_TYPE_NAT32, {}, {"lamp.ies"});
  ASSERT_TRUE(p);
  KtData r{};
  ASSERT_EQ(velum_test::RunProgram(p.get(), &r), 0u);
  EXPECT_EQ(r.value.n32, bits);
}

}  // namespace
}  // namespace cobalt_bindings_test
