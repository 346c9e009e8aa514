// The four render styles run by KiRenderStyleExecute over stand-in
// renderers: modules 12, 32, 68, 82, 136 and 137 are fakes that serve
// their controls (with the types of the styles' control table, which the
// system's typed set enforces) and record, when one of their execute ids
// runs, which id it was, every control in force and the shading method.
// The shading, geometry and filter modules are the engine's own. Each case
// states its expectations from the choice tables; every case also checks
// the bracket: the controls after the render equal those before, bit for
// bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/filter.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry_ids.h"
#include "ki/ids.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "kishader/shading_private.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/fake_module_entry.h"

namespace quartz_render_styles {

// The controls the styles change, with their value types.
struct ControlType {
  // The pair serves as a lookup row: `id` names the control and `type` picks which union member
  // Typed fills when a case writes it.
  KtNat32 id, type;
};
// FakeRender, Snapshot, TypeOf and the LiveControls test all walk this table, so a control is
// recorded, compared for restoration and type-checked only if it has a row here. A case that
// expects a control without a row fails at its `during.count` check.
constexpr ControlType kControls[] = {
    {KI_CONTROL_CONTRACT_GEOMETRY, KI_TYPE_BOOLEAN},
    {KI_CONTROL_SHADING_TRANSPARENT_SHADOW, KI_TYPE_BITFIELD},
    {KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, KI_TYPE_BOOLEAN},
    {KI_CONTROL_SHADING_SCAN_SAMPLE_METHOD, KI_TYPE_ENUM},
    {KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_TYPE_ENUM},
    {KI_CONTROL_SHADING_WRAPPED_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD},
    {KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_TYPE_FLOAT},
    {KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32},
    {KI_CONTROL_RAY_CORE_DEPTH, KI_TYPE_NAT32},
    {KI_CONTROL_RAY_CORE_LEAF_LIMIT, KI_TYPE_NAT32},
    {KI_CONTROL_RAY_CORE_MEMORY_BUDGET, KI_TYPE_NAT32},
    {KI_CONTROL_FULL_TRACER_ALPHA_EDGES, KI_TYPE_BOOLEAN},
    {KI_CONTROL_FULL_TRACER_THRESHOLD, KI_TYPE_FLOAT},
    {KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_TYPE_NAT32},
    {KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_TYPE_NAT32},
    {KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, KI_TYPE_NAT32},
    {KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, KI_TYPE_NAT32},
    {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, KI_TYPE_NAT32},
    {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_TYPE_FLOAT},
    {KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, KI_TYPE_FLOAT},
    {KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_TYPE_FLOAT},
    {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, KI_TYPE_FLOAT},
};

// Values travel through the tests as double because it holds every 32-bit integer and every float
// exactly, so one parameter serves all the types. Booleans, enums and bitfields share the unsigned
// member with NAT32. The value must fit the chosen type: -2 is fine for INT32 but has no defined
// conversion to the unsigned one.
KtData Typed(KtNat32 type, double v) {
  KtData c{};
  c.type = type;
  if (type == KI_TYPE_FLOAT)
    c.value.f32 = KtFloat(v);
  else if (type == KI_TYPE_INT32)
    c.value.i32 = KtInt32(v);
  else
    c.value.n32 = KtNat32(v);
  return c;
}
// The inverse of Typed. A float is widened, not rounded, so a stored 0.05f comes back as the
// double nearest nothing else but that float, and equals a table entry written as 0.05f.
double Number(const KtData &c) {
  if (c.type == KI_TYPE_FLOAT) return c.value.f32;
  if (c.type == KI_TYPE_INT32) return c.value.i32;
  return c.value.n32;
}

// ---- the fakes ----

struct Fakes {
  // One map serves all six fakes; a key that is absent makes both callbacks answer
  // KI_STATUS_UNKNOWN_ID.
  std::map<KtNat32, KtData> controls;  // the fake modules' controls
  // An id in here keeps its old value when written, but the attempt still appears in `writes`.
  std::set<KtNat32> refused;           // writes refused
  std::vector<KtNat32> writes;         // fake controls written, in order
  // Zero means that no renderer has been reached since the last ResetFakes.
  KtNat32 ran = 0;                     // the execute id that ran
  // Controls that could not be read have no entry. A later render in the same engine overwrites
  // the entries without clearing the map first.
  std::map<KtNat32, double> during;    // every control while it ran
  // Holds ~0u if the shading module had no record at the time of the render, a value none of the
  // cases expects.
  KtNat32 method_during = 0;
  // Handles seen in force during the render. They are only borrowed: nothing here destroys them,
  // and they may be used afterwards only while their owner still exists.
  KtShader colour_filter = nullptr, reflectance_filter = nullptr, transparency_filter = nullptr;
  KtStatus answer = KI_STATUS_OK;  // what the renderer answers
};
// The module callbacks are plain function pointers with no user argument, so what they share with
// the tests has to be global. Each Engine resets it, so anything a test sets here must be set
// after its Engine is built.
Fakes g;  // the tests' main thread only

// The caller's cell is left untouched when the id is unknown.
KtStatus FakeGet(KtNat32 control, KtData *cell) noexcept {
  auto it = g.controls.find(control);
  if (it == g.controls.end()) return KI_STATUS_UNKNOWN_ID;
  *cell = it->second;
  return KI_STATUS_OK;
}
// The order of the steps matters: an unknown id is not logged, a refused write is logged but not
// stored, and an accepted one is both. The refusal test counts attempts and relies on the logging
// coming before the refusal.
KtStatus FakeSet(KtNat32 control, KtData *cell) noexcept {
  auto it = g.controls.find(control);
  if (it == g.controls.end()) return KI_STATUS_UNKNOWN_ID;
  g.writes.push_back(control);
  if (g.refused.count(control)) return KI_STATUS_BAD_ARGUMENT;
  it->second = *cell;
  return KI_STATUS_OK;
}
// Runs inside the style's bracket, so what it reads is what a real renderer would have seen. The
// same function stands behind every fake, and only the execute id tells which renderer was chosen.
KtStatus FakeRender(KtNat32 execute) noexcept {
  g.ran = execute;
  for (const ControlType &c : kControls) {
    KtData cell{};
    // The read goes through the system and not through `g.controls`, so the engine's own shading
    // and geometry controls are recorded along with the fakes'. One that cannot be read, such as
    // the thread count without the farm, is skipped.
    if (KvControlGetQuiet(c.id, &cell) == KI_STATUS_OK) g.during[c.id] = Number(cell);
  }
  // The method is taken from the module's private record, so this cast depends on the layout in
  // shading_private.h.
  auto *shading = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));  // the shading module's record
  g.method_during = shading ? shading->method_requested : ~0u;
  g.colour_filter = KiFilterGet(KI_SHADER_CLASS_COLOUR);
  g.reflectance_filter = KiFilterGet(KI_SHADER_CLASS_REFLECTANCE);
  g.transparency_filter = KiFilterGet(KI_SHADER_CLASS_TRANSPARENCY);
  // The recording is complete before the answer is given, so a test that makes the renderer fail
  // can still inspect what was in force.
  return g.answer;
}

// Serves as both initialise and terminate, since the fakes' state belongs to ResetFakes and not to
// the module's life cycle.
KtStatus Nothing() { return KI_STATUS_OK; }
// The last parameter is called `short_name` because a parameter called `name` would also be
// substituted into the `.name` designator and break the initialiser.
#define FAKE(var, module, short_name)                                                                       \
  const KtModuleDescriptor var = {.id = module,           .name = short_name, .control_set = FakeSet,     \
                                  .control_get = FakeGet, .initialise = Nothing, .execute = FakeRender,   \
                                  .terminate = Nothing};
// These descriptors are namespace-scope constants because FakeModuleEntry takes them as template
// arguments, which must refer to objects with static storage.
FAKE(kStandard, KI_MODULE_STANDARD_RENDERER, "fakestd")
FAKE(kABuffer, KI_MODULE_ADVANCED_RENDERER, "fakeabuf")
FAKE(kPost, KI_MODULE_POSTPROCESS, "fakepost")
FAKE(kFarm, KI_MODULE_MULTI_THREAD, "fakefarm")
FAKE(kCore, KI_MODULE_RAY_CORE, "fakecore")
FAKE(kFull, KI_MODULE_FULL_TRACER, "fakefull")
#undef FAKE

// The fakes' controls before each case (the real modules' defaults).
void ResetFakes() {
  // Assigning a fresh value also clears the write log, the refusals, the recorded render and a
  // failing answer left by an earlier test.
  g = Fakes{};
  // Several start values differ from what the styles are expected to set, so a missing write
  // shows. The ray depth, for instance, starts at 4 and must be 6 during a default photorealistic
  // render, then 4 again.
  const std::pair<KtNat32, KtData> initial[] = {
      {KI_CONTROL_MULTI_THREAD_THREADS, Typed(KI_TYPE_INT32, -2)},
      {KI_CONTROL_RAY_CORE_DEPTH, Typed(KI_TYPE_NAT32, 8)},
      {KI_CONTROL_RAY_CORE_LEAF_LIMIT, Typed(KI_TYPE_NAT32, 8)},
      {KI_CONTROL_RAY_CORE_MEMORY_BUDGET, Typed(KI_TYPE_NAT32, 0x10000000)},
      {KI_CONTROL_FULL_TRACER_ALPHA_EDGES, Typed(KI_TYPE_BOOLEAN, 0)},
      {KI_CONTROL_FULL_TRACER_THRESHOLD, Typed(KI_TYPE_FLOAT, 0.125)},
      {KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, Typed(KI_TYPE_NAT32, 1)},
      {KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, Typed(KI_TYPE_NAT32, 4)},
      {KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, Typed(KI_TYPE_NAT32, 2)},
      {KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, Typed(KI_TYPE_NAT32, 2)},
      {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, Typed(KI_TYPE_NAT32, 2)},
      {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, Typed(KI_TYPE_FLOAT, 0.01)},
      {KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, Typed(KI_TYPE_FLOAT, 0.02)},
      {KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, Typed(KI_TYPE_FLOAT, 0.1)},
      {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, Typed(KI_TYPE_FLOAT, 0.003)},
  };
  // The ids are inserted here once, and FakeSet never adds any, so this list decides which
  // controls the fakes know.
  for (const auto &[id, cell] : initial) g.controls[id] = cell;
}

// The engine's shading, geometry, filter, shader-library and interface
// modules with the fakes, the full ray tracer and the farm only when asked.
class Engine {
 public:
  // The fakes are reset before the system starts, so that modules starting up find their controls
  // in place. Each later step runs only if the ones before it succeeded, and the tests read the
  // outcome through ok(), as a constructor cannot return a status.
  Engine(bool full_tracer, bool farm) {
    ResetFakes();
    ok_ = KiSystemInitialise() == KI_STATUS_OK;
    // Modules that keep the engine's own entry. One that is neither in this set nor named in the
    // switch below gets nullptr and stays out, which keeps the system to what the styles need.
    const std::set<KtNat32> real = {KI_MODULE_MEMORY,  KI_MODULE_VM,      KI_MODULE_SHADERDB,  KI_MODULE_GEOMETRY,
                                    KI_MODULE_INTERFACES, KI_MODULE_VIEW, KI_MODULE_TRANSFORM, KI_MODULE_POLYGONS,
                                    KI_MODULE_SHADING, KI_MODULE_COLOUR,  KI_MODULE_QUARTZ,    KI_MODULE_FILTER};
    ok_ = ok_ && !KI_FAILED(velum_test::InstallEngineModulesPicked(
                     [&](const KtEngineModule &m) -> KtModuleEntry {
                       // The fakes are matched before the default branch. For the farm and the
                       // full tracer, nullptr stands for an engine without that module, which is
                       // how the cases reach the styles' fallback choices.
                       switch (m.id) {
                         case KI_MODULE_STANDARD_RENDERER: return velum_test::FakeModuleEntry<kStandard>;
                         case KI_MODULE_ADVANCED_RENDERER: return velum_test::FakeModuleEntry<kABuffer>;
                         case KI_MODULE_POSTPROCESS: return velum_test::FakeModuleEntry<kPost>;
                         case KI_MODULE_RAY_CORE: return velum_test::FakeModuleEntry<kCore>;
                         case KI_MODULE_MULTI_THREAD: return farm ? velum_test::FakeModuleEntry<kFarm> : nullptr;
                         case KI_MODULE_FULL_TRACER: return full_tracer ? velum_test::FakeModuleEntry<kFull> : nullptr;
                         default: return real.count(m.id) ? m.entry : nullptr;
                       }
                     },
                     0));
    // Starting comes last because the modules have to be installed by then.
    ok_ = ok_ && !KI_FAILED(KiSystemStart());
  }
  // Runs even when the constructor stopped halfway. The tests destroy their shaders before the
  // Engine goes out of scope, while the system is still up.
  ~Engine() { KiSystemTerminate(); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// One shader argument: its name as the style spells it, and the type and value from which Typed
// builds the cell.
struct Arg {
  const char *name;
  KtNat32 type;
  double value;
};

// The caller owns the returned shader and destroys it with KiShaderDestroy.
KtShader MakeStyle(const char *name, std::initializer_list<Arg> args) {
  KtShader style = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
  if (!style) return nullptr;
  for (const Arg &a : args) {
    const KtData cell = Typed(a.type, a.value);
    // EXPECT is used because ASSERT returns without a value and so compiles only in a void
    // function. A rejected argument therefore fails the test but the style is still returned.
    EXPECT_EQ(KiShaderSetArg(style, a.name, &cell), KI_STATUS_OK) << a.name;
  }
  return style;
}

// Every control the styles touch, as a raw cell (absent: unreadable).
std::map<KtNat32, std::optional<KtData>> Snapshot() {
  // An unreadable control is kept as an empty optional instead of being left out, so both
  // snapshots have the same keys and a control that appears or vanishes during the render is
  // noticed.
  std::map<KtNat32, std::optional<KtData>> s;
  for (const ControlType &c : kControls) {
    KtData cell{};
    s[c.id] = KvControlGetQuiet(c.id, &cell) == KI_STATUS_OK ? std::optional<KtData>(cell) : std::nullopt;
  }
  return s;
}

// Both maps must come from Snapshot, since `at` throws if a key is missing from the second.
void ExpectSameControls(const std::map<KtNat32, std::optional<KtData>> &before,
                        const std::map<KtNat32, std::optional<KtData>> &after) {
  for (const auto &[id, cell] : before) {
    const auto &now = after.at(id);
    // A mismatch here leaves only this function, so the calling test goes on. The check also
    // guards the dereference of `now` below.
    ASSERT_EQ(cell.has_value(), now.has_value()) << std::hex << id;
    if (!cell) continue;
    EXPECT_EQ(cell->type, now->type) << std::hex << id;
    // Reading the unsigned member compares the raw 32 bits whatever the type, so a float that
    // comes back merely close to its old value fails.
    EXPECT_EQ(cell->value.n32, now->value.n32) << std::hex << "control 0x" << id << " not restored";
  }
}

// Short names keep each argument in the case table down to a name, a letter and a number.
constexpr KtNat32 B = KI_TYPE_BOOLEAN, N = KI_TYPE_NAT32, E = KI_TYPE_ENUM, F = KI_TYPE_FLOAT, I = KI_TYPE_INT32,
                  BF = KI_TYPE_BITFIELD;

// The rows are filled by position, so a field added in the middle shifts every row after it. The
// initializer_list members do not own their elements: the arrays behind them live as long as
// kCases only because the rows are initialised in place, so a Case must not be returned from a
// function or copied out of a temporary.
struct Case {
  const char *what;
  const char *style;
  std::initializer_list<Arg> args;
  bool full_tracer, farm;
  KtNat32 renderer;
  KtNat32 method;                                     // the shading method in force during the render
  // Only the controls listed are checked during the render, but all of kControls is still checked
  // for restoration afterwards.
  std::initializer_list<std::pair<KtNat32, double>> during;  // controls while it ran
  // Used to make a write, or its absence, visible. AA_MODE set to 0x123 and still 0x123 during the
  // render shows that the style left it alone; TRANSPARENT_SHADOW set to 5 and then 0 shows that
  // it was cleared.
  std::initializer_list<std::pair<KtNat32, double>> before = {};  // set before the render
};

// Some expectations are converted or limited values. A contribution of 20 becomes the threshold
// 0.2. 4096 MiB is 4294967296 bytes, one more than 32 bits hold, so the budget is 4294967295. A
// requested oversampling of 3 is 1 under the full tracer, while 2 stays 2 under the advanced
// renderer. With photorealistic reflections off, the depth is 1 for the advanced renderer but 0
// for the ray core.
const Case kCases[] = {
    // photorealistic
    {"photorealistic defaults", "photorealistic", {}, true, true, KI_EXECUTE_ADVANCED_INTERMEDIATE, 0,
     {{KI_CONTROL_SHADING_AA_MODE, 0x123}, {KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, 1},
      {KI_CONTROL_MULTI_THREAD_THREADS, -1}, {KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, 6},
      {KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 6}, {KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, 6},
      {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, 0.05f}, {KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, 0.05f},
      {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, 0.05f}},
     {{KI_CONTROL_SHADING_AA_MODE, 0x123}}},
    {"photorealistic, anti-aliasing on 4 threads", "photorealistic",
     {{"anti aliasing", B, 1}, {"number of threads", N, 4}, {"oversampling level", N, 3}}, true, true,
     KI_EXECUTE_FULL_TRACER, 0,
     {{KI_CONTROL_SHADING_AA_MODE, 0x123}, {KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, 1},
      {KI_CONTROL_MULTI_THREAD_THREADS, 4}},
     {{KI_CONTROL_SHADING_AA_MODE, 0x123}}},
    {"photorealistic, anti-aliased shadows", "photorealistic",
     {{"anti aliasing", B, 1}, {"number of threads", N, 1}, {"anti alias shadows", B, 1}, {"oversampling level", N, 3}},
     true, true, KI_EXECUTE_FULL_TRACER, 3,
     {{KI_CONTROL_SHADING_AA_MODE, 0x75F}, {KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, 1}}},
    {"photorealistic, anti-aliasing without the full tracer", "photorealistic",
     {{"anti aliasing", B, 1}, {"anti alias shadows", B, 1}, {"anti alias edges", B, 1}, {"number of threads", N, 4}},
     false, true, KI_EXECUTE_ADVANCED_INTERMEDIATE, 2, {{KI_CONTROL_SHADING_AA_MODE, 0x123}},
     {{KI_CONTROL_SHADING_AA_MODE, 0x123}}},
    {"photorealistic, anti-aliased edges and textures", "photorealistic",
     {{"anti aliasing", B, 1}, {"number of threads", N, 1}, {"texture quality", E, 1}, {"anti alias edges", B, 1},
      {"oversampling level", N, 2}},
     true, true, KI_EXECUTE_ADVANCED_FULL, 3,
     {{KI_CONTROL_SHADING_AA_MODE, 0xB}, {KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, 2}}},
    {"photorealistic, anti-aliasing, opaque, no features", "photorealistic",
     {{"anti aliasing", B, 1}, {"transparency", B, 0}}, true, true, KI_EXECUTE_ADVANCED_PREVIEW, 2,
     {{KI_CONTROL_SHADING_AA_MODE, 0}, {KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 0},
      {KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, 1}, {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, 1}},
     {{KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 5}}},
    {"photorealistic, reflections off with the A-buffer", "photorealistic", {{"reflections", B, 0}}, true, true,
     KI_EXECUTE_ADVANCED_INTERMEDIATE, 0, {{KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 1}}},
    {"photorealistic, reflections off with the ray tracer", "photorealistic",
     {{"reflections", B, 0}, {"number of threads", N, 2}}, true, true, KI_EXECUTE_RAY_CORE_PREVIEW, 0,
     {{KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 0}, {KI_CONTROL_MULTI_THREAD_THREADS, 2}}},
    {"photorealistic, several threads without the farm", "photorealistic", {{"number of threads", N, 3}}, true,
     false, KI_EXECUTE_RAY_CORE_PREVIEW, 0, {}},
    {"photorealistic, overridden bounces and contributions", "photorealistic",
     {{"override global bounces", B, 1}, {"max reflections", N, 1}, {"max refractions", N, 7},
      {"override global contribution", B, 1}, {"min reflection ray contribution", F, 20},
      {"min refraction ray contribution", F, 30}},
     true, true, KI_EXECUTE_ADVANCED_INTERMEDIATE, 0,
     {{KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 1}, {KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, 7},
      {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, 7}, {KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, 0.2f},
      {KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, 0.3f},
      {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, 0.3f}}},
    // ray traced
    {"ray traced defaults", "ray traced", {}, true, true, KI_EXECUTE_RAY_CORE_PREVIEW, 0,
     {{KI_CONTROL_MULTI_THREAD_THREADS, -2}, {KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 6},
      {KI_CONTROL_RAY_CORE_MEMORY_BUDGET, 268435456}, {KI_CONTROL_SHADING_AA_MODE, 0x123},
      {KI_CONTROL_FULL_TRACER_THRESHOLD, 0.1f}, {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, 0.05f}},
     {{KI_CONTROL_SHADING_AA_MODE, 0x123}}},
    {"ray traced, feature following", "ray traced",
     {{"anti aliasing", B, 1}, {"feature following anti aliasing", B, 1}, {"analytic anti aliasing", B, 1},
      {"analytic anti aliasing features", BF, 0x3}, {"wrapped image quality", E, 5}},
     true, true, KI_EXECUTE_POSTPROCESS_RAY_TRACED, 0,
     {{KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, 1}, {KI_CONTROL_SHADING_AA_MODE, 0x3},
      {KI_CONTROL_SHADING_WRAPPED_QUALITY, 5}},
     {{KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, 0}}},
    {"ray traced, anti-aliasing", "ray traced", {{"anti aliasing", B, 1}, {"shader quality", E, 2}}, true, true,
     KI_EXECUTE_FULL_TRACER, 3, {}},
    {"ray traced, anti-aliasing without the full tracer", "ray traced",
     {{"anti aliasing", B, 1}, {"feature following anti aliasing", B, 1}, {"anti alias alpha", B, 1}}, false, true,
     KI_EXECUTE_RAY_CORE_PREVIEW, 0, {}},
    {"ray traced, threads one per processor", "ray traced", {{"multi threading", B, 1}}, true, true,
     KI_EXECUTE_RAY_CORE_PREVIEW, 0, {{KI_CONTROL_MULTI_THREAD_THREADS, -1}}},
    {"ray traced, three threads", "ray traced", {{"multi threading", B, 1}, {"number of threads", N, 3}}, true, true,
     KI_EXECUTE_RAY_CORE_PREVIEW, 0, {{KI_CONTROL_MULTI_THREAD_THREADS, 3}}},
    {"ray traced, transparency off", "ray traced", {{"transparency", B, 0}, {"shader quality", E, 1}}, true, true,
     KI_EXECUTE_RAY_CORE_PREVIEW, 2,
     {{KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, 0}, {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, 0},
      {KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 0}},
     {{KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 3}}},
    {"ray traced, 4096 MiB of octree", "ray traced", {{"max octtree bytes", N, 4096}}, true, true,
     KI_EXECUTE_RAY_CORE_PREVIEW, 0, {{KI_CONTROL_RAY_CORE_MEMORY_BUDGET, 4294967295.0}}},
    // scan line
    {"scan line defaults", "scan line", {}, true, true, KI_EXECUTE_ADVANCED_INTERMEDIATE, 0,
     {{KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, 0}, {KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 6},
      {KI_CONTROL_SHADING_AA_MODE, 0x123}, {KI_CONTROL_RAY_CORE_MEMORY_BUDGET, 268435456}},
     {{KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, 1}, {KI_CONTROL_SHADING_AA_MODE, 0x123}}},
    {"scan line, anti-aliasing without the full tracer", "scan line",
     {{"anti aliasing", B, 1}, {"analytic anti aliasing features", BF, 0x5}, {"wrapped image quality", E, 4}}, false,
     true, KI_EXECUTE_ADVANCED_INTERMEDIATE, 0,
     {{KI_CONTROL_SHADING_AA_MODE, 0x5}, {KI_CONTROL_SHADING_WRAPPED_QUALITY, 4}}},
    {"scan line, opaque without the full tracer", "scan line", {{"anti aliasing", B, 1}, {"transparency", B, 0}},
     false, true, KI_EXECUTE_ADVANCED_PREVIEW, 0,
     {{KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, 1}, {KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH, 1},
      {KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 0}},
     {{KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 7}}},
    {"scan line, anti-aliasing with the full tracer", "scan line",
     {{"anti aliasing", B, 1}, {"shader quality", E, 2}, {"sample method", E, 0}}, true, true,
     KI_EXECUTE_ADVANCED_FULL, 3, {{KI_CONTROL_SHADING_SCAN_SAMPLE_METHOD, 0}}},
    {"scan line, reflections off", "scan line", {{"reflections", B, 0}}, true, true, KI_EXECUTE_ADVANCED_INTERMEDIATE,
     0, {{KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH, 1}}},
    // simple shaded
    {"simple shaded defaults", "simple shaded", {}, true, true, KI_EXECUTE_STANDARD_RENDERER_FLAT, 0, {}},
    {"simple shaded, smoothing effect ignored", "simple shaded", {{"smoothing effect", E, 1}}, true, true,
     KI_EXECUTE_STANDARD_RENDERER_FLAT, 0, {}},
    {"simple shaded, Gouraud", "simple shaded", {{"use smoothing", B, 1}}, true, true,
     KI_EXECUTE_STANDARD_RENDERER_GOURAUD, 0, {}},
    {"simple shaded, Phong", "simple shaded", {{"use smoothing", B, 1}, {"smoothing effect", E, 1}}, true, true,
     KI_EXECUTE_STANDARD_RENDERER_PHONG, 0, {}},
};

// Falls back to KI_TYPE_NULL for a control without a row in kControls, so ids in `before` have to
// be listed there for their cell to carry a proper type.
KtNat32 TypeOf(KtNat32 control) {
  for (const ControlType &c : kControls)
    if (c.id == control) return c.type;
  return KI_TYPE_NULL;
}

TEST(RenderStyles, EachCaseRunsItsRendererWithItsControlsAndPutsEveryControlBack) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // A new engine for every row, because the rows differ in which modules are present and must
    // not inherit controls from one another.
    Engine engine(c.full_tracer, c.farm);
    ASSERT_TRUE(engine.ok());
    for (const auto &[id, v] : c.before) {
      KtData cell = Typed(TypeOf(id), v);
      // Goes through the public typed set, so the starting values reach real and fake modules
      // alike.
      ASSERT_EQ(KiControlSet(id, &cell), KI_STATUS_OK);
    }
    KtShader style = MakeStyle(c.style, c.args);
    ASSERT_NE(style, nullptr);
    // Taken after the `before` values are set, so those are what the render has to put back, not
    // the defaults.
    const auto before = Snapshot();
    EXPECT_EQ(KiRenderStyleExecute(style), KI_STATUS_OK);
    EXPECT_EQ(g.ran, c.renderer) << std::hex << g.ran;
    EXPECT_EQ(g.method_during, c.method);
    for (const auto &[id, v] : c.during) {
      // Without this check the subscript below would insert a zero for a control that was never
      // recorded, and an expected 0 would pass wrongly.
      ASSERT_TRUE(g.during.count(id)) << std::hex << id;
      // Floats are compared with a small tolerance because the style may compute them, as in 30 to
      // 0.3; the other types must match exactly.
      if (TypeOf(id) == KI_TYPE_FLOAT)
        EXPECT_FLOAT_EQ(g.during[id], v) << std::hex << "control 0x" << id;
      else
        EXPECT_EQ(g.during[id], v) << std::hex << "control 0x" << id;
    }
    ExpectSameControls(before, Snapshot());
    EXPECT_EQ(KiShaderDestroy(style), KI_STATUS_OK);
  }
}

// Renders the style once in an engine with every fake; the result.
KtStatus Render(KtShader style) { return KiRenderStyleExecute(style); }

// Reads the value now in force, for use after a render. If the read fails the test is marked
// failed and the zeroed cell yields 0.
double Control(KtNat32 id) {
  KtData cell{};
  EXPECT_EQ(KvControlGetQuiet(id, &cell), KI_STATUS_OK) << std::hex << id;
  return Number(cell);
}

TEST(RenderStyles, AControlAlreadyRightIsNeitherWrittenNorRestoredAndARefusedOneIsRestored) {
  Engine engine(true, true);
  ASSERT_TRUE(engine.ok());
  KtData six = Typed(KI_TYPE_NAT32, 6);
  ASSERT_EQ(KiControlSet(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, &six), KI_STATUS_OK);
  // The write made just above would otherwise be counted as the style's own.
  g.writes.clear();
  // Set after the Engine is built, since its constructor empties the refusals.
  g.refused = {KI_CONTROL_RAY_CORE_DEPTH};
  // 5 differs from the fake's initial 8, so the style has a reason to write the control.
  KtShader style = MakeStyle("ray traced", {{"max octtree depth", N, 5}});
  // The refused write does not turn into the result of the render.
  EXPECT_EQ(Render(style), KI_STATUS_OK);
  auto count = [](KtNat32 id) { return std::count(g.writes.begin(), g.writes.end(), id); };
  EXPECT_EQ(count(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH), 0);  // 6 already
  // The first attempt carries 5 and the second puts back 8. Both are refused, and both are logged.
  EXPECT_EQ(count(KI_CONTROL_RAY_CORE_DEPTH), 2);  // refused, marked all the same, written back
  EXPECT_EQ(count(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING), 0);
  // Still 8 because FakeSet returns before storing a refused value.
  EXPECT_EQ(Control(KI_CONTROL_RAY_CORE_DEPTH), 8);
  KiShaderDestroy(style);
}

TEST(RenderStyles, AFailingRendererStillRestoresAndItsStatusIsTheResult) {
  for (const char *name : {"photorealistic", "ray traced", "scan line"}) {
    SCOPED_TRACE(name);
    Engine engine(true, true);
    ASSERT_TRUE(engine.ok());
    g.answer = KI_STATUS_ERROR_INVALID;
    // Turning both features off moves depth controls away from their initial values, so the
    // failing render has something to restore.
    KtShader style = MakeStyle(name, {{"transparency", B, 0}, {"reflections", B, 0}});
    const auto before = Snapshot();
    EXPECT_EQ(Render(style), KI_STATUS_ERROR_INVALID);
    // Shows that the error came from the renderer and not from the style giving up before it got
    // there.
    EXPECT_NE(g.ran, 0u);
    ExpectSameControls(before, Snapshot());
    g.answer = KI_STATUS_OK;
    // The same style renders again, so an error kept from the first run would show up here.
    EXPECT_EQ(Render(style), KI_STATUS_OK);  // the status was cleared
    KiShaderDestroy(style);
  }
}

TEST(RenderStyles, PhotorealisticGivesBackTheTransparencyContributionOfItsOwn) {
  Engine engine(true, true);
  ASSERT_TRUE(engine.ok());
  KtShader style = MakeStyle("photorealistic", {});
  // The second pass starts from what the first one restored, so a value saved once and wrongly
  // reused would be caught.
  for (int render = 0; render < 2; ++render) {
    EXPECT_EQ(Render(style), KI_STATUS_OK);
    EXPECT_FLOAT_EQ(g.during[KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD], 0.05f);
    // The control goes from 0.003 to 0.05 and back. The refraction threshold starts at 0.1 and
    // takes the same 0.05 during the render, so the two are told apart only by what is restored.
    // The comparison is exact on purpose.
    EXPECT_EQ(KtFloat(Control(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD)), 0.003f);  // not 0.1
    EXPECT_EQ(KtFloat(Control(KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD)), 0.1f);
  }
  KiShaderDestroy(style);
}

TEST(RenderStyles, AThreadCountPastTheControlIsBounded) {
  // With 8 processors the bound is 32.
  const double bound = 4.0 * KiThreadProcessors();
  for (const char *name : {"photorealistic", "ray traced"}) {
    SCOPED_TRACE(name);
    Engine engine(true, true);
    ASSERT_TRUE(engine.ok());
    const bool switch_on = std::string(name) == "ray traced";  // "multi threading" is its own
    // As a signed 32-bit value this count would read as -1, which the control uses for one thread
    // per processor.
    KtShader style = MakeStyle(name, {{"number of threads", N, 4294967295.0}});
    KtData on = Typed(KI_TYPE_BOOLEAN, 1);
    if (switch_on) {
      ASSERT_EQ(KiShaderSetArg(style, "multi threading", &on), KI_STATUS_OK);
    }
    EXPECT_EQ(Render(style), KI_STATUS_OK);
    EXPECT_EQ(g.during[KI_CONTROL_MULTI_THREAD_THREADS], bound);  // not -1: 0xFFFFFFFF is no "one per processor"
    // One past the largest signed 32-bit value, where a plain conversion would turn negative.
    KtShader big = MakeStyle(name, {{"number of threads", N, 2147483648.0}});
    if (switch_on) {
      ASSERT_EQ(KiShaderSetArg(big, "multi threading", &on), KI_STATUS_OK);
    }
    EXPECT_EQ(Render(big), KI_STATUS_OK);
    EXPECT_EQ(g.during[KI_CONTROL_MULTI_THREAD_THREADS], bound);  // not negative
    KiShaderDestroy(style);
    KiShaderDestroy(big);
  }
}

TEST(RenderStyles, ScanLineInstallsItsFiltersOnTheChosenComponentsOnly) {
  Engine engine(true, true);
  ASSERT_TRUE(engine.ok());
  KtShader theirs = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
  ASSERT_NE(theirs, nullptr);
  // A filter set by the caller beforehand, on a component the style is not asked to filter, shows
  // whether the style leaves the others alone.
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_REFLECTANCE, theirs), KI_STATUS_OK);
  // The mask 0xA has two bits set, and the checks below expect filters on exactly two components,
  // colour and transparency, with one object for each.
  KtShader style =
      MakeStyle("scan line", {{"filtering", B, 1}, {"filter material components", BF, 0xA}, {"filter width", I, 4},
                              {"filter adaptive threshold", F, 0.25}, {"filter reconstructor", E, 18}});
  ASSERT_EQ(Render(style), KI_STATUS_OK);
  ASSERT_NE(g.colour_filter, nullptr);
  ASSERT_NE(g.transparency_filter, nullptr);
  EXPECT_NE(g.colour_filter, g.transparency_filter);
  EXPECT_EQ(g.reflectance_filter, theirs);  // kept
  // The handles recorded during the render are still usable here because the style owns its
  // filters and is still alive. Each must carry the style's settings: width 4, threshold 0.25 and
  // reconstructor 18.
  for (KtShader own : {g.colour_filter, g.transparency_filter}) {
    KtData v{};
    ASSERT_EQ(KiShaderGetArg(own, "width", &v), KI_STATUS_OK);
    EXPECT_EQ(v.value.i32, 4);
    ASSERT_EQ(KiShaderGetArg(own, "adaptive threshold", &v), KI_STATUS_OK);
    EXPECT_FLOAT_EQ(v.value.f32, 0.25f);
    ASSERT_EQ(KiShaderGetArg(own, "reconstruction filter", &v), KI_STATUS_OK);
    EXPECT_EQ(v.value.n32, 18u);
  }
  // Back to nullptr, as before the render, although the filter objects themselves still exist.
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_TRANSPARENCY), nullptr);
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_REFLECTANCE), theirs);
  // A copy makes filters of its own: each instance destroys only its own.
  const KtShader originals = g.colour_filter;
  KtShader copy = KiShaderCopy(style);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(Render(copy), KI_STATUS_OK);
  EXPECT_NE(g.colour_filter, nullptr);
  EXPECT_NE(g.colour_filter, originals);
  EXPECT_EQ(KiShaderDestroy(copy), KI_STATUS_OK);
  EXPECT_EQ(KiShaderDestroy(style), KI_STATUS_OK);  // its filters go with it
  // Uninstalled before it is destroyed, so that the filter module is not left holding a dead
  // handle.
  KiFilterSet(KI_SHADER_CLASS_REFLECTANCE, nullptr);
  KiShaderDestroy(theirs);
}

TEST(RenderStyles, PhotorealisticFlagsTheFullPostProcessOnlyForTheFullTracer) {
  for (bool full : {false, true}) {
    Engine engine(full, true);
    ASSERT_TRUE(engine.ok());
    for (bool aa : {false, true}) {
      KtShader style = MakeStyle("photorealistic", {{"anti aliasing", B, double(aa)}});
      // A reset is enough to settle the flags, so no render is needed here.
      ASSERT_EQ(KiShaderReset(style), KI_STATUS_OK);
      KtNat32 flags = 0;
      ASSERT_EQ(KiShaderGetFlags(style, 6, &flags), KI_STATUS_OK);
      // Of the four combinations only full tracer with anti-aliasing gives 4, and the other three
      // give 2. On failure the message prints the two switches as digits, such as 10 for full
      // tracer without anti-aliasing.
      EXPECT_EQ(flags, full && aa ? 4u : 2u) << full << aa;
      KiShaderDestroy(style);
    }
  }
}

TEST(RenderStyles, TheChoiceStandsUntilAnArgumentChanges) {
  Engine engine(true, true);
  ASSERT_TRUE(engine.ok());
  KtShader style = MakeStyle("ray traced", {{"anti aliasing", B, 1}});
  ASSERT_EQ(Render(style), KI_STATUS_OK);
  EXPECT_EQ(g.ran, KI_EXECUTE_FULL_TRACER);
  KtData off = Typed(KI_TYPE_BOOLEAN, 0);
  // The same style object is changed between renders with no explicit reset, so the second render
  // must notice the change by itself and choose again.
  ASSERT_EQ(KiShaderSetArg(style, "anti aliasing", &off), KI_STATUS_OK);
  ASSERT_EQ(Render(style), KI_STATUS_OK);
  EXPECT_EQ(g.ran, KI_EXECUTE_RAY_CORE_PREVIEW);
  KiShaderDestroy(style);
}

// The styles write each control in its table's type, which the system's
// typed set requires of the control's own: every pair must be what the
// engine's own modules (2, 5, 12, 82, 136, 137) serve.
class LiveControls : public velum_test::WholeEngineTest {};

// The cases above cannot catch a wrong type in kControls for a faked control, because the fakes
// are given their types by hand in ResetFakes. Here the real modules answer.
TEST_F(LiveControls, EveryControlTheStylesTouchTakesTheTypeTheyWrite) {
  for (const ControlType &c : kControls) {
    SCOPED_TRACE(::testing::Message() << std::hex << "control 0x" << c.id);
    KtData cell{};
    ASSERT_EQ(KvControlGetQuiet(c.id, &cell), KI_STATUS_OK);
    // Keeps the value just read and swaps only the type, so an accepted write leaves the control
    // as it was and a refusal can be put down to the type.
    KtData write = cell;
    write.type = c.type;
    EXPECT_EQ(KiControlSet(c.id, &write), KI_STATUS_OK) << "served as type " << std::dec << cell.type;
  }
}

}  // namespace quartz_render_styles
