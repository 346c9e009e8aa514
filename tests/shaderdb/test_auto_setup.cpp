// Automatic set-up as a client sees it, over fake screen buffers served
// behind the screen-buffer module's call-back numbers: the set-up buffer's size and
// sub-image at a scale of the view, the view given back its resolution and
// sub-image, a borrowed buffer kept, the context settings and their
// refusals, and the AUTOSETUP entry run under the given, current or
// default context.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "support/fakes/fake_modules.h"
#include "support/shader_support.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shader_setup.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "system/kit/cells.h"

// ---- fake screen buffers ----
namespace {

// Holds the last values the fakes were given, for the tests to read back. The sub-image order is x
// min, x max, y min, y max, as in 0, 319, 0, 239 for a buffer of 320 by 240.
struct FakeBuffer {
  KtNat32 width = 0, height = 0;
  std::array<KtNat32, 4> sub{};
  KtNat32 planes = 0;
};
std::set<FakeBuffer *> g_buffers;  // live
// Not an owner. Tests point it at buffers on their own stack and set it back to null before those
// go out of scope.
FakeBuffer *g_current = nullptr;
std::vector<std::string> g_exports;
// A handle is the address of a FakeBuffer under another type, so Of and Handle convert without a
// lookup and null stays null.
FakeBuffer *Of(KtScreenBuffer b) { return reinterpret_cast<FakeBuffer *>(b); }
KtScreenBuffer Handle(FakeBuffer *b) { return reinterpret_cast<KtScreenBuffer>(b); }

}  // namespace

namespace {
KtScreenBuffer FakeCreate(void) noexcept {
  auto *b = new FakeBuffer;
  g_buffers.insert(b);
  return Handle(b);
}
// Erasing from the live set comes first and decides the result. An unknown buffer, one on a test's
// stack or one already destroyed is refused and never reaches delete.
KtStatus FakeDestroy(KtScreenBuffer b) noexcept {
  if (!g_buffers.erase(Of(b))) return KI_STATUS_BAD_ARGUMENT;
  delete Of(b);
  return 0;
}
KtScreenBuffer FakeGet(void) noexcept { return Handle(g_current); }
// Takes null or a buffer outside the live set, which lets the tests install a stack buffer as the
// one to be restored.
KtStatus FakeSet(KtScreenBuffer b) noexcept {
  g_current = Of(b);
  return 0;
}
// The size arrives as a pointer to two words, width and then height. Other controls, or a size
// under another type, are refused, so a wrongly typed request shows up as a failure.
KtStatus FakeSetControl(KtScreenBuffer b, KtNat32 control, const KtData *value) noexcept {
  if (control != KI_CONTROL_SCREEN_BUFFER_SIZE || value->type != KI_TYPE_NAT32_PTR) return KI_STATUS_BAD_ARGUMENT;
  const auto *size = static_cast<const KtNat32 *>(value->value.ptr);
  Of(b)->width = size[0];
  Of(b)->height = size[1];
  return 0;
}
KtStatus FakeSetSubImage(KtScreenBuffer b, const KtNat32 r[4]) noexcept {
  std::copy(r, r + 4, Of(b)->sub.begin());
  return 0;
}
// Notes the number of planes and allocates no pixels, as the tests never look at any.
KtStatus FakeAllocateData(KtScreenBuffer b, KtNat32 planes) noexcept {
  Of(b)->planes = planes;
  return 0;
}
// Keeps the file name and writes nothing to disk, so the tests can count exports and check their
// names.
KtStatus FakeExportHDR(KtScreenBuffer, const char *file) noexcept {
  g_exports.emplace_back(file);
  return 0;
}

using Buffers = fake_modules::FakeModule<KI_MODULE_SCREEN_BUFFER>;
// The casts drop the signatures, so the compiler can't tell whether a fake matches its number;
// each one has to be kept in step by hand. SetUp calls this before it installs the fake module.
void InstallFakeBuffers() {
  Buffers::Reset();
  auto &cb = Buffers::Record().call_backs;
  cb[KI_CALL_BACK_SCREEN_BUFFER_CREATE] = reinterpret_cast<void *>(&FakeCreate);
  cb[KI_CALL_BACK_SCREEN_BUFFER_DESTROY] = reinterpret_cast<void *>(&FakeDestroy);
  cb[KI_CALL_BACK_SCREEN_BUFFER_GET] = reinterpret_cast<void *>(&FakeGet);
  cb[KI_CALL_BACK_SCREEN_BUFFER_SET] = reinterpret_cast<void *>(&FakeSet);
  cb[KI_CALL_BACK_SCREEN_BUFFER_SET_CONTROL] = reinterpret_cast<void *>(&FakeSetControl);
  cb[KI_CALL_BACK_SCREEN_BUFFER_SET_SUB_IMAGE] = reinterpret_cast<void *>(&FakeSetSubImage);
  cb[KI_CALL_BACK_SCREEN_BUFFER_ALLOCATE_DATA] = reinterpret_cast<void *>(&FakeAllocateData);
  cb[KI_CALL_BACK_SCREEN_BUFFER_EXPORT_HDR] = reinterpret_cast<void *>(&FakeExportHDR);
}
}  // namespace

namespace {

constexpr KtVersion kVersion = 0x8030300u;
using Rect = std::array<KtNat32, 4>;

// What the recording render style saw while it ran.
struct Seen {
  KtNat32 width = 0, height = 0;
  Rect sub{};
  FakeBuffer *buffer = nullptr;
};
std::vector<Seen> g_renders;
// Reads the view's state from inside the render, because the set-up puts the view back before it
// returns and the test could no longer see the scaled values.
KtStatus RecordRender(KtShaderPrototype, void *, KtShaderData *, void *) {
  Seen s;
  KtDouble aspect = 0;
  KiViewGetResolution(nullptr, &s.width, &s.height, &aspect);
  KiViewGetSubImage(nullptr, s.sub.data());
  s.buffer = g_current;
  g_renders.push_back(s);
  return 0;
}

// The AUTOSETUP entry records the context current while it runs.
std::vector<KtAutoSetupContext> g_setups;
// Reading the current context here shows which one the entry ran under; after the call the former
// one is back in place.
KtStatus RecordSetup(KtShaderData *) {
  g_setups.push_back(KiShaderAutoSetupGet());
  return 0;
}

class AutoSetupTest : public ::testing::Test {
 protected:
  // The recording globals outlive a single test, so they are cleared first. The modules, with the
  // fake screen buffers among them, are installed before the system starts, and the prototype is
  // registered after it.
  void SetUp() override {
    g_buffers.clear();
    g_current = nullptr;
    g_exports.clear();
    g_renders.clear();
    g_setups.clear();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_FULL_TRACER), 0u);
    InstallFakeBuffers();
    ASSERT_EQ(KiInstallModule(Buffers::Entry), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "recording style", {kVersion}, {},
                                            &RecordRender),
              0u);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "recording style");
    // Both capabilities go on before the interface is created. The second marks it as a render
    // style, which the context checks: the settings test has an interface without it refused.
    ASSERT_EQ(KvShaderPrototypeAddCapability(p, KI_CAPABILITY_INTERFACE), 0u);
    ASSERT_EQ(KvShaderPrototypeAddCapability(p, KI_INTERFACE_CLASS_RENDER_STYLE), 0u);
    style_ = KiInterfaceCreate("recording style");
    ASSERT_NE(style_, nullptr);
    context_ = KiShaderAutoSetupCreate();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    // Context_ may be null here, since one test destroys it itself; destroying null is expected to
    // succeed.
    EXPECT_EQ(KiShaderAutoSetupDestroy(context_), 0u);
    KiShaderDestroy(style_);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    // Buffers still in the set are deleted after the engine has gone down, so it can't be using
    // them any more. That covers a borrowed buffer, which the engine must not destroy.
    for (FakeBuffer *b : g_buffers) delete b;
    g_buffers.clear();
  }
  void Set(KtNat32 kind, KtData value) { ASSERT_EQ(KiShaderAutoSetupSetArg(context_, kind, &value), 0u) << kind; }
  static Rect SubImage() {
    Rect r{};
    EXPECT_EQ(KiViewGetSubImage(nullptr, r.data()), 0u);
    return r;
  }
  KtShader style_ = nullptr;
  KtAutoSetupContext context_ = nullptr;
};

// Each case sets the view, lets the context make its buffer, and checks the buffer, the view as
// the render saw it and the view afterwards. It then installs a second time and resets.
TEST_F(AutoSetupTest, TheBufferIsTheScaledViewAndTheViewComesBackWhole) {
  // Scaled values lose their fraction: x max 539 at 0.5 is 269.5 and becomes 269. In the odd-sized
  // case 641 becomes a width of 320, and x max 640 would become 320, one past the last column, so
  // it is held at 319. In the same way y max 480 gives 240 and is held at 239.
  struct Case {
    const char *what;
    KtNat32 width, height;
    Rect sub;  // of the view; all zero: the whole image
    double scale;
    KtNat32 buffer_width, buffer_height;
    Rect buffer_sub;
  } cases[] = {
      {"half of 640 x 480", 640, 480, {}, 0.5, 320, 240, {0, 319, 0, 239}},
      {"a sub-image scales with it", 640, 480, {100, 539, 40, 439}, 0.5, 320, 240, {50, 269, 20, 219}},
      {"x max and y max clamped inside the scaled image", 641, 481, {}, 0.5, 320, 240, {0, 319, 0, 239}},
      {"scale 1", 64, 48, {8, 15, 4, 9}, 1.0, 64, 48, {8, 15, 4, 9}},
  };
  Set(KI_AUTO_SETUP_RENDER_STYLE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, style_));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_renders.clear();
    // The resolution goes in before the sub-image. A case without a sub-image relies on this call
    // to bring back the whole image, since the case before it may have set a smaller one.
    ASSERT_EQ(KiViewSetResolution(nullptr, c.width, c.height, 1.0), 0u);
    // Index 1 is x max, which is zero just for the rows that mean the whole image.
    if (c.sub[1]) {
      ASSERT_EQ(KiViewSetSubImage(nullptr, c.sub.data()), 0u);
    }
    const Rect before = SubImage();
    Set(KI_AUTO_SETUP_SCALE, kv_cell_double(c.scale));
    // Stands for the buffer the client had installed, so the reset has something definite to
    // restore.
    FakeBuffer saved;
    g_current = &saved;

    EXPECT_EQ(KiShaderAutoSetupSetBuffer(context_), 0u);
    KtData held{};
    ASSERT_EQ(KiShaderAutoSetupGetArg(context_, KI_AUTO_SETUP_BUFFER, &held), 0u);
    FakeBuffer *b = Of(static_cast<KtScreenBuffer>(held.value.ptr));
    // The live set is checked before any field of b is read, so a null or stale pointer stops the
    // test here.
    ASSERT_TRUE(g_buffers.count(b));
    EXPECT_EQ(g_current, b);
    EXPECT_EQ(b->width, c.buffer_width);
    EXPECT_EQ(b->height, c.buffer_height);
    EXPECT_EQ(b->sub, c.buffer_sub);
    EXPECT_EQ(b->planes, KI_SCREEN_BUFFER_PLANES_SETUP);
    ASSERT_EQ(g_renders.size(), 1u);  // mode 1 renders, with the style, into the buffer at its size
    EXPECT_EQ(g_renders[0].buffer, b);
    EXPECT_EQ(g_renders[0].width, c.buffer_width);
    EXPECT_EQ(g_renders[0].height, c.buffer_height);
    EXPECT_EQ(g_renders[0].sub, c.buffer_sub);

    KtNat32 w = 0, h = 0;
    KtDouble aspect = 0;
    ASSERT_EQ(KiViewGetResolution(nullptr, &w, &h, &aspect), 0u);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(SubImage(), before);  // not left at the scaled one

    EXPECT_EQ(KiShaderAutoSetupSetBuffer(context_), 0u);  // a second call only reinstalls it
    EXPECT_EQ(g_renders.size(), 1u);
    EXPECT_EQ(KiShaderAutoSetupResetBuffer(context_), 0u);
    // The context made this buffer itself, so the reset destroys it as well as restoring the saved
    // one.
    EXPECT_FALSE(g_buffers.count(b));
    EXPECT_EQ(g_current, &saved);
    // The saved buffer ends with this round of the loop, so the pointer to it must not stay
    // behind.
    g_current = nullptr;
  }
}

TEST_F(AutoSetupTest, TheExportFileIsWrittenOnceAndMode0DoesNotRender) {
  KtData path = kv_cell_string("setup.hdr");
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &path), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 40, 30, 1.0), 0u);
  // Mode 0 still sets up and exports a buffer, but no style runs. No render style is set in this
  // test either.
  Set(KI_AUTO_SETUP_MODE, kv_cell_enum(0));
  EXPECT_EQ(KiShaderAutoSetupSetBuffer(context_), 0u);
  EXPECT_TRUE(g_renders.empty());
  EXPECT_EQ(g_exports, std::vector<std::string>{"setup.hdr"});
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH, &after), 0u);
  // The path is used up by the export and reads back as null, so a later set-up would not write
  // the file again.
  EXPECT_EQ(after.value.str, nullptr);
  EXPECT_EQ(KiShaderAutoSetupResetBuffer(context_), 0u);
}

TEST_F(AutoSetupTest, ABorrowedBufferIsKept) {
  // Made through the fake's own create call, so it is in the live set and a wrongful destroy would
  // be noticed.
  FakeBuffer *mine = Of(FakeCreate()), saved;
  g_current = &saved;
  Set(KI_AUTO_SETUP_BUFFER, kv_cell_pointer(KI_TYPE_GENERIC_PTR, mine));
  Set(KI_AUTO_SETUP_BORROWED, kv_cell_boolean(KI_TRUE));
  EXPECT_EQ(KiShaderAutoSetupSetBuffer(context_), 0u);  // installed as it is
  EXPECT_EQ(g_current, mine);
  // A width of 0 shows that the borrowed buffer was installed without being resized.
  EXPECT_EQ(mine->width, 0u);
  EXPECT_EQ(KiShaderAutoSetupResetBuffer(context_), 0u);
  EXPECT_TRUE(g_buffers.count(mine));
  EXPECT_EQ(g_current, &saved);
  EXPECT_EQ(KiShaderAutoSetupDestroy(context_), 0u);
  // The context is gone already, so the member is cleared to keep TearDown from destroying it a
  // second time.
  context_ = nullptr;
  EXPECT_TRUE(g_buffers.count(mine));
  g_current = nullptr;
}

TEST_F(AutoSetupTest, SettingsTakeTheirTypeAndARenderStyleOnly) {
  // An interface of the wrong class: it has the interface capability but is marked as a view, so
  // the refusal below is about the class and not about being an interface.
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "a view", {kVersion}), 0u);
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "a view");
  ASSERT_EQ(KvShaderPrototypeAddCapability(p, KI_CAPABILITY_INTERFACE), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(p, KI_INTERFACE_CLASS_VIEW), 0u);
  KtShader view = KiInterfaceCreate("a view");
  // Three kinds of refusal are kept apart: a value of the wrong type, an interface that is no
  // render style, and a setting number that does not exist, such as 0 or 7. The rows run in order
  // on one context, so an accepted value comes before the refused one that must not disturb it.
  struct Case {
    KtNat32 kind;
    KtData value;
    KtStatus status;
  } cases[] = {
      {KI_AUTO_SETUP_SCALE, kv_cell_double(0.25), 0},
      {KI_AUTO_SETUP_SCALE, kv_cell_float(0.5f), KI_STATUS_BAD_ARGUMENT},
      {KI_AUTO_SETUP_MODE, kv_cell_enum(0), 0},
      {KI_AUTO_SETUP_MODE, kv_cell_nat32(1), KI_STATUS_BAD_ARGUMENT},
      {KI_AUTO_SETUP_BORROWED, kv_cell_boolean(KI_TRUE), 0},
      {KI_AUTO_SETUP_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, 6), 0},
      {KI_AUTO_SETUP_FLAGS, kv_cell_int32(6), KI_STATUS_BAD_ARGUMENT},
      {KI_AUTO_SETUP_RENDER_STYLE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, style_), 0},
      {KI_AUTO_SETUP_RENDER_STYLE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, view), KI_STATUS_ERROR_BAD_ARGUMENT},
      {0, kv_cell_int32(0), KI_STATUS_FAIL},
      {7, kv_cell_int32(0), KI_STATUS_FAIL},
  };
  for (const Case &c : cases) EXPECT_EQ(KiShaderAutoSetupSetArg(context_, c.kind, &c.value), c.status) << c.kind;
  KtData out{};
  struct Read {
    KtNat32 kind, type;
  } reads[] = {{KI_AUTO_SETUP_BUFFER, KI_TYPE_GENERIC_PTR}, {KI_AUTO_SETUP_MODE, KI_TYPE_ENUM},
               {KI_AUTO_SETUP_SCALE, KI_TYPE_DOUBLE},       {KI_AUTO_SETUP_BORROWED, KI_TYPE_BOOLEAN},
               {KI_AUTO_SETUP_RENDER_STYLE, KI_TYPE_GENERIC_PTR}, {KI_AUTO_SETUP_FLAGS, KI_TYPE_BITFIELD}};
  for (const Read &r : reads) {
    ASSERT_EQ(KiShaderAutoSetupGetArg(context_, r.kind, &out), 0u) << r.kind;
    EXPECT_EQ(out.type, r.type) << r.kind;
  }
  ASSERT_EQ(KiShaderAutoSetupGetArg(context_, KI_AUTO_SETUP_SCALE, &out), 0u);
  EXPECT_EQ(out.value.f64, 0.25);  // the refused float left it
  ASSERT_EQ(KiShaderAutoSetupGetArg(context_, KI_AUTO_SETUP_RENDER_STYLE, &out), 0u);
  EXPECT_EQ(out.value.ptr, style_);
  ASSERT_EQ(KiShaderAutoSetupGetArg(context_, KI_AUTO_SETUP_FLAGS, &out), 0u);
  EXPECT_EQ(out.value.n32, 6u);
  EXPECT_EQ(KiShaderAutoSetupGetArg(nullptr, KI_AUTO_SETUP_MODE, &out), KI_STATUS_FAIL);
  EXPECT_EQ(KiShaderAutoSetupGetArg(context_, 9, &out), KI_STATUS_FAIL);
  // The value is the valid mode from the third row, so the refusal can come from the null context
  // alone.
  EXPECT_EQ(KiShaderAutoSetupSetArg(nullptr, KI_AUTO_SETUP_MODE, &cases[2].value), KI_STATUS_FAIL);
  // The two calls answer a null context with different status constants, so they can't share one
  // check.
  EXPECT_EQ(KiShaderAutoSetupSetBuffer(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiShaderAutoSetupResetBuffer(nullptr), KI_STATUS_BAD_ARGUMENT);
  KiShaderDestroy(view);
}

TEST_F(AutoSetupTest, TheEntryRunsUnderTheGivenCurrentOrDefaultContext) {
  velum_test::Register(KI_SHADER_CLASS_TONE, "measuring", {kVersion});
  velum_test::Register(KI_SHADER_CLASS_TONE, "fixed", {kVersion});
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "measuring");
  KtData entry = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&RecordSetup));
  // Only "measuring" gets an entry; "fixed" stays without one, to show that automatic set-up then
  // does nothing and leaves the change time alone.
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_AUTOSETUP, KI_SHADER_CODE_NATIVE, &entry), 0u);
  KtShader measuring = KiShaderCreate(KI_SHADER_CLASS_TONE, "measuring");
  KtShader fixed = KiShaderCreate(KI_SHADER_CLASS_TONE, "fixed");
  KtAutoSetupContext other = KiShaderAutoSetupCreate();

  const KtNat32 stamp = KvShaderGetLastChangeTime(fixed);
  EXPECT_EQ(KiShaderAutoSetup(fixed, context_), 0u);  // no entry: nothing happens
  EXPECT_EQ(KvShaderGetLastChangeTime(fixed), stamp);

  // The order of choice is the given context, then the current one, then the default. In the last
  // row both are present and the given one wins.
  struct Case {
    KtAutoSetupContext current, given, during;
  } cases[] = {
      {nullptr, nullptr, KvShaderAutoSetupDefaultGet()},
      {nullptr, context_, context_},
      {other, nullptr, other},
      {other, context_, context_},
  };
  for (const Case &c : cases) {
    g_setups.clear();
    // The current context is set afresh for each row, so that the check after the call can tell
    // whether the set-up put it back.
    ASSERT_EQ(KiShaderAutoSetupSet(c.current), 0u);
    const KtNat32 before = KvShaderGetLastChangeTime(measuring);
    EXPECT_EQ(KiShaderAutoSetup(measuring, c.given), 0u);
    // Comparing the whole vector also proves that the entry ran exactly once.
    EXPECT_EQ(g_setups, std::vector<KtAutoSetupContext>{c.during});
    EXPECT_EQ(KiShaderAutoSetupGet(), c.current);  // put back
    EXPECT_GT(KvShaderGetLastChangeTime(measuring), before);
  }
  // The last case left this context current, so destroying it must clear the current one too, or
  // the next read would return a dead handle.
  EXPECT_EQ(KiShaderAutoSetupDestroy(other), 0u);  // current: it stops being so
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr);
  EXPECT_EQ(KiShaderAutoSetup(nullptr, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiShaderAutoSetupPostProcess(measuring), KI_STATUS_FAIL);  // no post-process module
  // A null shader is accepted here with status 0, although KiShaderAutoSetup refuses one.
  EXPECT_EQ(KiShaderAutoSetupPostProcess(nullptr), 0u);
  KiShaderDestroy(measuring);
  KiShaderDestroy(fixed);
}

}  // namespace
