// The view's other requests and what the helper writes before a render:
// the packs' styles by name (a copy installed in the controller, the
// real-time one copied once), the style-name lists, the occlusion radius,
// depth of field and lighting accuracy at their closed forms, a panorama
// file name longer than any fixed buffer, the last image copied and sent
// to a file a tool reads, and the refusals without an entity.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/kva_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "support/shell_support.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_controller.h"
#include "velum/vl_image.h"
#include "vl/internal/find_named.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/render/first_image_view.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;
namespace st = velum::st;
using velum::RenderHelper;
using velum::SessionView;

std::string NameOf(_KtEntity *e) {
  KtData cell{};
  if (KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.ptr) return "";
  std::string out = static_cast<const char *>(cell.value.ptr);
  KiGStringDestroy(static_cast<char *>(cell.value.ptr));
  return out;
}

class ViewRenders : public FirstImageView {
 protected:
  std::string Temp(const std::string &name) {
    return (fs::temp_directory_path() / ("vl_renders_" + std::to_string(::getpid()) + "_" + name)).string();
  }
  // A pack of render styles: "Flat" and "Also" among the photo styles, one
  // style in each other folder; merged into the packs.
  void AddStylePack() {
    _KtEntity *top = KiEntityCreateDirectory("pack", 0);
    auto folder = [top](const char *name, std::initializer_list<const char *> styles) {
      _KtEntity *f = KiEntityCreateDirectory(name, 0);
      ASSERT_EQ(KiEntitySetEntity(top, f, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
      for (const char *s : styles) {
        _KtEntity *style = KiEntityCreateRenderStyle(s, KiInterfaceCreate(std::string(s) == "Live" ? "real time shaded" : "scan line"));
        ASSERT_NE(style, nullptr);
        ASSERT_EQ(KiEntitySetEntity(f, style, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
      }
    };
    folder("Photo Renders", {"Flat", "Also"});
    folder("Sketch Renders", {"Lines"});
    folder("Progressive Renders", {"Steps"});
    folder("RealTime Renders", {"Live"});
    const std::string pack = Temp("styles.kva");
    ASSERT_NO_FATAL_FAILURE(velum_test::AddPackOf(top, pack));
    fs::remove(pack);
  }
  // A controller with its render control, GI control and no post-process, given to the view.
  velum::Controller *GiveController() { return GiveController(view_); }
  velum::Controller *GiveController(SessionView *view) {
    _KtEntity *root = KiEntityCreateControlInterface("ctl", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller"));
    _KtEntity *styles = KiEntityCreateControlInterface("styles", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "render controller"));
    _KtEntity *gi = KiEntityCreateControlInterface("gi", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "bounce and gather"));
    EXPECT_EQ(st::Write(root, st::kControllerRender, kv_cell_pointer(KI_TYPE_SHADER, styles)), 0u);
    EXPECT_EQ(st::Write(root, st::kControllerGi, kv_cell_pointer(KI_TYPE_SHADER, gi)), 0u);
    auto *controller = new velum::ControllerImpl(root);
    EXPECT_EQ(view->AddController(controller), 0u);
    return controller;
  }
  _KtEntity *Held(velum::Controller *c, KtNat32 slot) {
    _KtEntity *post = nullptr, *held = nullptr;
    EXPECT_EQ(st::SubShader(c->GetEntity(), st::kControllerRender, &post), 0u);
    st::SubShader(post, slot, &held);
    return held;
  }
};

TEST_F(ViewRenders, TheStyleNameListsAreThePacksFolders) {
  EXPECT_EQ(SessionView::GetNumSketchRenders(), 0u) << "no pack yet";
  EXPECT_EQ(SessionView::GetNamePhotoRender(0), nullptr);
  AddStylePack();
  EXPECT_EQ(SessionView::GetNumPhotoRenders(), 2u);
  EXPECT_EQ(SessionView::GetNumSketchRenders(), 1u);
  EXPECT_EQ(SessionView::GetNumProgressiveRenders(), 1u);
  EXPECT_EQ(SessionView::GetNumRealTimeRenders(), 1u);
  const auto name = [](void *n) { return std::string(n ? static_cast<const char *>(n) : "(none)"); };
  const std::set<std::string> photo{name(SessionView::GetNamePhotoRender(0)), name(SessionView::GetNamePhotoRender(1))};
  EXPECT_EQ(photo, (std::set<std::string>{"Flat", "Also"}));
  EXPECT_EQ(name(SessionView::GetNameSketchRender(0)), "Lines");
  EXPECT_EQ(name(SessionView::GetNameProgressiveRender(0)), "Steps");
  EXPECT_EQ(name(SessionView::GetNameRealTimeRender(0)), "Live");
  EXPECT_EQ(SessionView::GetNameRealTimeRender(1), nullptr);
}

// A named style goes into the controller as a copy; an unknown name or
// none installs nothing, and each renders all the same.
TEST_F(ViewRenders, ARenderByNameInstallsACopyOfThePacksStyle) {
  AddStylePack();
  velum::Controller *controller = GiveController();
  RenderHelper::RenderInSeparateThread(0);
  struct Case {
    KtStatus (SessionView::*render)(void *);
    const char *name, *installed;
  } cases[] = {{&SessionView::PhotoRender, "Flat", "Flat"},
               {&SessionView::PhotoRender, "Nothing", "Flat"},
               {&SessionView::PhotoRender, nullptr, "Flat"},
               {&SessionView::SketchRender, "Lines", "Lines"},
               {&SessionView::ProgressiveRender, "Steps", "Steps"},
               {&SessionView::PhotoRender, "Also", "Also"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_FALSE(KI_FAILED((view_->*c.render)(const_cast<char *>(c.name))));
    EXPECT_EQ(SessionView::GetActiveSessionView(), view_);
    _KtEntity *held = Held(controller, st::kRenderStandard);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(NameOf(held), c.installed);
  }
  velum::ContentUtils *utils = velum::Application::Instance()->GetContentManager()->GetContentUtils();
  EXPECT_NE(Held(controller, st::kRenderStandard), velum::FindNamed(utils->mPhotoRenders, "Also", KI_ENTITY_TYPE_RENDER_STYLE, velum::Below::kAnyDepth))
      << "the pack's own style, not a copy";
}

// A photo render that is to build its drop scenery first and gets none
// (a session without a model has nothing to put it under) renders nothing
// and fails, on either thread.
TEST_F(ViewRenders, APhotoRenderWhoseDropSceneryIsNotMadeFailsAndDrawsNothing) {
  AddStylePack();
  velum::Session empty;
  ASSERT_EQ(empty.Create(const_cast<char *>("empty")), 0u);
  SessionView *view = empty.CreateSessionView(const_cast<char *>("bare"), nullptr);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->SetupDeviceSize(32, 24, 32, 24, 0, 0, nullptr, 1), 0u);
  GiveController(view);
  int window = 0;
  ASSERT_EQ(view->SetupDevice(SessionView::kWindow, &window), 0u);
  for (int separate : {0, 1}) {
    SCOPED_TRACE(separate);
    RenderHelper::RenderInSeparateThread(separate);
    ASSERT_EQ(view->CreateDropScenery(1, 2, 10, 0.5f, 1.0f, 0, 1, 0), nullptr) << "kept for the render";
    const KtStatus asked = view->PhotoRender(const_cast<char *>("Flat"));
    const KtStatus done = RenderHelper::WaitForRender();
    EXPECT_TRUE(KI_FAILED(separate ? done : asked)) << std::hex << asked << " " << done;
    EXPECT_EQ(view->ExportLastRender(SessionView::kPNG, nullptr, 1), VL_INVALID) << "nothing drawn";
  }
  EXPECT_FALSE(KI_FAILED(view->PhotoRender(const_cast<char *>("Flat")))) << "no drop scenery asked for";
  EXPECT_FALSE(KI_FAILED(RenderHelper::WaitForRender()));
}

// The same real-time style asked twice is copied once; its occlusion
// radius is 2.5 % of the model's largest extent.
TEST_F(ViewRenders, TheRealTimeStyleIsCopiedOnceAndSizedToTheModel) {
  AddStylePack();
  velum::Controller *controller = GiveController();
  float b[6];
  session_->GetBounds(b, 1);  // the model's bounds worked out and cached, as a fitted view has them
  const float m = std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]});
  ASSERT_GT(m, 0.0f);
  // The style reaches the view's method, whose real-time renderer this
  // process does not start: the render itself answers that (0x20000012);
  // the copy and the radius are made before it.
  constexpr KtStatus kNoRealTimeRenderer = 0x20000012u;
  for (KtStatus st : {view_->RealTimeRender(const_cast<char *>("Live"), 0)})
    ASSERT_TRUE(st == VL_OK || st == kNoRealTimeRenderer) << std::hex << st;
  _KtEntity *first = Held(controller, st::kRenderRealTime);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(NameOf(first), "Live");
  for (KtStatus st : {view_->RealTimeRender(const_cast<char *>("Live"), 0)})
    ASSERT_TRUE(st == VL_OK || st == kNoRealTimeRenderer) << std::hex << st;
  EXPECT_EQ(Held(controller, st::kRenderRealTime), first);
  KtData radius{};
  ASSERT_EQ(st::Read(first, st::kRealTimeOcclusionRadius, &radius), 0u);
  EXPECT_FLOAT_EQ(radius.value.f32, 0.025f * m);
  EXPECT_EQ(RenderHelper::IsRendering(), 0) << "on the caller's thread";
}

TEST_F(ViewRenders, TheHelpersSettingsAreTheirClosedForms) {
  std::unique_ptr<RenderHelper> helper(RenderHelper::Create());
  _KtEntity *style = KiEntityCreateRenderStyle("live", KiInterfaceCreate("real time shaded"));
  ASSERT_NE(style, nullptr);
  float flat[6] = {1, 1, 2, 2, 3, 3}, box[6] = {0, 2, -4, 4, 1, 5};
  KtData before{};
  ASSERT_EQ(st::Read(style, st::kRealTimeOcclusionRadius, &before), 0u);
  EXPECT_EQ(helper->SetupSSAO(style, flat), 0u);
  KtData after{};
  ASSERT_EQ(st::Read(style, st::kRealTimeOcclusionRadius, &after), 0u);
  EXPECT_EQ(after.value.f32, before.value.f32) << "nothing written for a flat model";
  EXPECT_EQ(helper->SetupSSAO(style, box), 0u);
  ASSERT_EQ(st::Read(style, st::kRealTimeOcclusionRadius, &after), 0u);
  EXPECT_FLOAT_EQ(after.value.f32, 0.2f);
  KiEntityDestroy(style);

  velum::Controller *controller = GiveController();
  EXPECT_EQ(helper->ApplyDepthOfField(view_, 1, 0.5f, 1.0f), 0u);
  double nearDistance = 0, farDistance = 0;
  ASSERT_EQ(view_->GetClipping(&nearDistance, &farDistance), 0u);
  _KtEntity *dof = st::Follow(controller->GetEntity(), {st::kControllerPostProcess, st::kPostProcessEffect});
  ASSERT_NE(dof, nullptr) << "made on first use";
  KtData cell{};
  ASSERT_EQ(st::Read(dof, st::kDofAperture, &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f32, 1.0f);
  ASSERT_EQ(st::Read(dof, st::kDofFocusPlane, &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f32, static_cast<float>(0.5 * (nearDistance + farDistance)));
  ASSERT_EQ(st::Read(dof, st::kDofFocalLength, &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f32, 50.0f);
  EXPECT_EQ(helper->ApplyDepthOfField(view_, 1, 0.0f, 0.5f), 0u);
  EXPECT_EQ(st::Follow(controller->GetEntity(), {st::kControllerPostProcess, st::kPostProcessEffect}), dof) << "kept";
  ASSERT_EQ(st::Read(dof, st::kDofAperture, &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f32, 5.5f);
  ASSERT_EQ(st::Read(dof, st::kDofFocusPlane, &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f32, static_cast<float>(nearDistance));

  EXPECT_EQ(helper->ApplyQuality(view_, 10, 50, 1), 0u);
  ASSERT_EQ(st::Read(st::Follow(controller->GetEntity(), {st::kControllerGi}), st::kGiLightingAccuracy, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 10u);
  EXPECT_EQ(helper->SetupFG(view_), 0u) << "no final-gather chain: nothing to switch";

  // The scene's environment takes the up and twist at its own numbers: an
  // angular map, and "auto" made by name and at its index (each in turn,
  // in the place of the one before).
  const struct {
    KtShader shader;
    const st::EnvironmentFrame &frame;
  } environments[] = {
      {KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "angular map"), st::kEnvironmentFrames[1]},
      {KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "auto"), st::kEnvironmentFrames[0]},
      {KiShaderCreateByIndex(KI_SHADER_CLASS_INTERFACE, st::kAutoEnvironment), st::kEnvironmentFrames[0]},
  };
  float tilted[3] = {0, 0.6f, 0.8f}, east[3] = {1, 0, 0}, ahead[3] = {0, 0, 1};
  for (const auto &env : environments) {
    const size_t i = &env - environments;
    _KtEntity *environment = KiEntityCreateEnvironment("env", env.shader);
    ASSERT_NE(environment, nullptr) << i;
    KtNat32 index = 0;
    ASSERT_EQ(st::ReadIndex(environment, &index), 0u) << i;
    EXPECT_EQ(index, env.frame.shader) << i;
    ASSERT_EQ(KiEntitySetEntity(view_->_GetScene(), environment, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
    EXPECT_EQ(helper->ApplyOrientation(view_, 1, tilted, east, 0.25f + i, ahead), 0u) << i;
    ASSERT_EQ(st::Read(environment, env.frame.up, &cell), 0u) << i;
    EXPECT_EQ(std::vector<float>(cell.value.f, cell.value.f + 3), std::vector<float>(tilted, tilted + 3)) << i;
    ASSERT_EQ(st::Read(environment, env.frame.twist, &cell), 0u) << i;
    EXPECT_DOUBLE_EQ(cell.value.f64, 0.25 + i) << i;
  }

  // The model's up as given (its front comes from the packs' camera: none here).
  float up[3] = {0, 1, 0}, north[3] = {0, 0, 1}, front[3] = {1, 0, 0};
  EXPECT_FALSE(KI_FAILED(helper->ApplyOrientation(view_, 0, up, north, 0.5f, front)));
  ASSERT_EQ(KiEntityGetVariable(session_->GetEntity(), KI_SESSION_VAR_MODEL_UP, &cell), 0u);
  EXPECT_EQ(cell.value.d[0], 0.0);
  EXPECT_EQ(cell.value.d[1], 1.0);
  EXPECT_EQ(cell.value.d[2], 0.0);
}

// The name is longer than any fixed buffer of 2000 bytes: the movie's file
// is opened where the whole name says.
TEST_F(ViewRenders, APanoramaFileNameIsUsedWhole) {
  fs::path dir = fs::temp_directory_path() / ("vl_pano_" + std::to_string(::getpid()));
  const fs::path top = dir;
  while (dir.string().size() < 2100) dir /= std::string(200, 'd');
  fs::create_directories(dir);
  const fs::path file = dir / "movie.mov";
  const std::string narrow = file.string();
  const std::wstring wide(narrow.begin(), narrow.end());
  view_->QTVRRender(const_cast<wchar_t *>(wide.c_str()));
  EXPECT_TRUE(fs::exists(file)) << file.string().size() << " characters";
  fs::remove_all(top);
  EXPECT_EQ(SessionView::RenderCancel(), 0u);
}

TEST_F(ViewRenders, TheLastImageIsCopiedAndSentToAFileAtTheDriversOwnGamma) {
  int window = 0;
  EXPECT_EQ(view_->GetLastRenderAsImage(), nullptr);
  ASSERT_EQ(view_->SetupDevice(SessionView::kWindow, &window), 0u);
  RenderHelper::RenderInSeparateThread(0);
  ASSERT_FALSE(KI_FAILED(view_->PhotoRender(nullptr)));
  std::unique_ptr<velum::Image> image(view_->GetLastRenderAsImage());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetImageWidth(), 32u);
  EXPECT_EQ(image->GetImageHeight(), 24u);
  std::unique_ptr<velum::Image> again(view_->GetLastRenderAsImage());
  EXPECT_NE(again->GetImage(), image->GetImage()) << "each a copy of its own";

  KtDriver png = KiDriverFindFromName("kidrvpng");
  KtData odd = kv_cell_float(1.8f);
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_GAMMA, &odd), 0u);
  const std::string path = Temp("sent.png");
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(view_->SendToDevice(image.get(), SessionView::kPNG, f), 0u);
  std::fclose(f);
  EXPECT_EQ(Shell("pngcheck -q " + path), "");
  EXPECT_EQ(PilDecode(path).width, 32u);
  KtData gamma{};
  ASSERT_EQ(KiDriverGetControl(png, KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
  EXPECT_FLOAT_EQ(gamma.value.f32, 1.8f);
  fs::remove(path);
  velum::Image empty;
  EXPECT_EQ(view_->SendToDevice(&empty, SessionView::kPNG, out_), VL_INVALID);
  EXPECT_EQ(view_->SendToDevice(image.get(), static_cast<SessionView::FileExportType>(9), out_), VL_INVALID);
}

TEST_F(ViewRenders, EveryRequestWithoutAnEntityIsRefused) {
  std::unique_ptr<SessionView> bare(new velum::SessionViewImpl(nullptr));
  void *name = const_cast<char *>("Flat");
  for (KtStatus s : {bare->PhotoRender(name), bare->SketchRender(name), bare->ProgressiveRender(name),
                     bare->PostRender(), bare->RealTimeRender(name, 0), bare->Repaint(), bare->QTVRRender(nullptr),
                     bare->ExportLastRender(SessionView::kPNG, out_, 1)})
    EXPECT_EQ(s, VL_INVALID);
  EXPECT_EQ(bare->GetLastRenderAsImage(), nullptr);
  EXPECT_EQ(bare->OptixRender(1, 2, 3), 0u);
}

}  // namespace
}  // namespace velum_test
