// Session views: a view made by its session without a template (its
// defaults and where its entities sit), each output kind's driver found by
// its name and a small render of the first-image scene into a file of that
// kind read back by a tool nobody here wrote, the navigation modes and sizes
// read back from the engine's own variables, clipping against the engine's
// view, the plain settings' edge cases and the refusals without an entity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/kva_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_kga.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/sesman.h"
#include "ki/control.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/view.h"
#include "support/shell_support.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_session.h"
#include "vl/objects/artificial_light_studio.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/vl_text.h"

namespace velum_test {
namespace {

namespace fs = std::filesystem;
using velum::Session;
using velum::SessionView;
using velum::SessionViewImpl;

KtData Variable(_KtEntity *e, KtNat32 variable) {
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(e, variable, &cell), 0u) << std::hex << variable;
  return cell;
}

_KtEntity *Parent(_KtEntity *e) { return static_cast<_KtEntity *>(Variable(e, KI_ENTITY_VAR_PARENT).value.ptr); }

// The entity's name (the engine's copy freed).
std::string NameOf(_KtEntity *e) {
  char *name = static_cast<char *>(Variable(e, KI_ENTITY_VAR_NAME).value.ptr);
  const std::string out = name ? name : "";
  if (name) KiGStringDestroy(name);
  return out;
}

class SessionViewTest : public SessionLayerSuite {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vl_views_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(session_.Create(const_cast<char *>("views")), 0u);
  }
  void TearDown() override {
    SessionView::SetActiveSessionView(nullptr);
    std::error_code e;
    fs::remove_all(dir_, e);
  }
  SessionViewImpl *NewView() {
    return static_cast<SessionViewImpl *>(session_.CreateSessionView(const_cast<char *>("fresh"), nullptr));
  }
  fs::path dir_;
  Session session_;
};

TEST_F(SessionViewTest, AViewWithoutATemplateHasItsDefaultsAndSitsBelowItsSession) {
  SessionViewImpl *view = NewView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(SessionView::GetActiveSessionView(), view);
  EXPECT_EQ(session_.GetSessionView(0), view);
  EXPECT_EQ(view->GetSession(), &session_);
  _KtEntity *e = view->GetEntity();
  ASSERT_NE(e, nullptr);
  // In the session's folder of views, where a session file's reader finds it.
  const KtData folder = Variable(session_.GetEntity(), KI_SESSION_VAR_USER_REPOSITORY | KI_ENTITY_TYPE_VIEW);
  EXPECT_EQ(Parent(e), folder.value.ptr);

  EXPECT_EQ(view->GetLightingQuality(), 10u);
  EXPECT_EQ(view->GetMaterialQuality(), 1u);
  int use = -1;
  float focus = 0, blur = 0;
  view->GetDepthOfFieldInfo(&use, &focus, &blur);
  EXPECT_EQ(use, 0);
  EXPECT_FLOAT_EQ(focus, 0.2f);
  EXPECT_FLOAT_EQ(blur, 0.1f);
  float up[3], north[3], front[3];
  view->GetOrientationInfo(up, north, front);
  EXPECT_EQ(std::vector<float>(up, up + 3), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(std::vector<float>(north, north + 3), (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(std::vector<float>(front, front + 3), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(view->GetRealTimeShadowsEnabled(), 1);
  EXPECT_EQ(view->GetExportType(), SessionView::kWindow);
  EXPECT_EQ(view->GetAlternateRenderMode(), 1);

  // What Create told the engine: default lights on, grey fill, clear screen
  // and highlight off, mouse mode 3 (the engine's navigation mode 1).
  const KtNat32 flags = Variable(e, KI_SESSION_VIEW_VAR_FLAGS).value.n32;
  EXPECT_EQ(flags & KI_SESSION_VIEW_NO_DEFAULT_LIGHTS, 0u);
  EXPECT_EQ(flags & KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT, 0u);
  EXPECT_EQ(flags & KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN, 0u);
  const KtData fill = Variable(e, KI_SESSION_VIEW_VAR_FILL_COLOUR);
  EXPECT_EQ(std::vector<float>(fill.value.f, fill.value.f + 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  const KtData mode = Variable(e, KI_SESSION_VIEW_VAR_MOUSE_DRAG);
  EXPECT_EQ(mode.type, KtNat32{KI_TYPE_FUNC});
  EXPECT_EQ(velum::st::PointerInteger(mode.value.ptr), 1u);

  // The artificial light studio below "Main" below "Default Scene" below the view.
  _KtEntity *main = view->_GetLightStudio();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(NameOf(main), "Main");
  _KtEntity *scene = Parent(main);
  EXPECT_EQ(NameOf(scene), "Default Scene");
  EXPECT_EQ(Parent(scene), e);
  KtEntityRef children = nullptr;
  KiEntityGetChildren(main, reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES), 0, &children);
  std::vector<std::string> names;
  for (KtEntityRef n = children; n; n = n->next) names.push_back(NameOf(n->entity));
  if (children) KiEntityRefDestroy(children);
  EXPECT_EQ(names, std::vector<std::string>{"Artificial Light Studio"});
  // The scene holds a plain background, a "none" foreground, the "none"
  // environment and the main studio, in the order made.
  EXPECT_EQ(Variable(scene, KI_ENTITY_VAR_SHADER_INDEX).value.n32, 1801u);
  KtEntityRef parts = nullptr;
  KiEntityGetChildren(scene, reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES), 0, &parts);
  std::vector<KtNat32> types;
  for (KtEntityRef n = parts; n; n = n->next) {
    types.push_back(Variable(n->entity, KI_ENTITY_VAR_TYPE).value.n32);
    if (types.back() == KI_ENTITY_TYPE_ENVIRONMENT) {
      EXPECT_EQ(Variable(n->entity, KI_ENTITY_VAR_SHADER_INDEX).value.n32, 1564u);
    }
  }
  if (parts) KiEntityRefDestroy(parts);
  EXPECT_EQ(types, (std::vector<KtNat32>{KI_ENTITY_TYPE_BACKGROUND, KI_ENTITY_TYPE_FOREGROUND,
                                          KI_ENTITY_TYPE_ENVIRONMENT, KI_ENTITY_TYPE_LIGHT_STUDIO}));
  // Made once: the second call finds the same scene and studio.
  EXPECT_EQ(view->_GetScene(), scene);
  EXPECT_EQ(view->_GetLightStudio(), main);
  // Create again answers 0 and keeps the entity.
  EXPECT_EQ(view->Create(const_cast<char *>("again"), &session_), 0u);
  EXPECT_EQ(view->GetEntity(), e);

  EXPECT_EQ(session_.DestroySessionView(view), 0u);
  EXPECT_EQ(SessionView::GetActiveSessionView(), nullptr);  // the active view went with it
}

// A light studio of the table's "light studio" with the given usage bits
// (written as the list of their entries, found from a new studio's list).
_KtEntity *Studio(const char *name, bool realTime) {
  _KtEntity *studio = KiEntityCreateLightStudio(name, static_cast<KtShader>(velum::st::IntegerPointer(1545)));
  EXPECT_NE(studio, nullptr);
  KtData all{};
  EXPECT_EQ(velum::st::Read(studio, 1563, &all), 0u);
  std::vector<KtNat16> entries;
  for (KtNat32 i = 0; i < all.value.array.count; ++i) {
    const KtNat16 entry = static_cast<const KtNat16 *>(all.value.array.data)[i];
    if ((velum::st::EnumValue(kv_cell_enum(entry)) == 0x2) == realTime) entries.push_back(entry);  // 0x2: ACTIVE
  }
  EXPECT_EQ(entries.size(), realTime ? 1u : 3u);
  EXPECT_EQ(velum::st::Write(studio, 1563, kv_cell_array(KI_TYPE_NAT16_ARRAY, KtNat32(entries.size()), entries.data())), 0u);
  return studio;
}

_KtEntity *Below(_KtEntity *parent, _KtEntity *child) {
  EXPECT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  return child;
}

// A view read from a session file finds its artificial light studio (none
// made anew, its fixed light listed) and its natural one: the studio of a
// "Sun" not marked for real-time renders, though a real-time copy with its
// own "Sun" follows it and a fixed light is named "Sun" too.
TEST_F(SessionViewTest, ARestoredViewFindsItsLightStudiosBelowIt) {
  for (bool copyFirst : {false, true}) {
    SCOPED_TRACE(copyFirst);
    SessionViewImpl *view = NewView();
    ASSERT_NE(view, nullptr);
    _KtEntity *main = view->_GetLightStudio();
    ASSERT_NE(main, nullptr);
    for (bool realTime : {!copyFirst, copyFirst}) {
      _KtEntity *studio = Below(main, Studio(realTime ? "daylight copy" : "daylight", realTime));
      Below(studio, KiEntityCreateLight("Sun", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun")));
    }
    // A user's fixed light of that name leaves the artificial studio's part
    // its own, though the studio moves to the end of the list (as a new
    // scheme moves it).
    ASSERT_NE(view->GetArtificialLightStudio(), nullptr);
    Below(main, view->GetArtificialLightStudio()->GetEntity());
    ASSERT_EQ(view->GetArtificialLightStudio()->AddFixedLight(
                  velum::ArtificialLightStudioImpl::CreateLight(
                      KiEntityCreateLight("Sun", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun")))),
              0u);
    const std::string path = (dir_ / "studios.kga").string();
    ASSERT_EQ(KiSessionSaveToKGA(session_.GetEntity(), path.c_str()), 0u);
    session_.DestroySessionView(view);

    Session restored;
    ASSERT_EQ(restored.RestoreKGA(const_cast<char *>(path.c_str()), 0), 0u);
    SessionView *again = restored.GetSessionView(0);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->GetNaturalLightStudio(), nullptr);
    EXPECT_EQ(NameOf(again->GetNaturalLightStudio()->GetEntity()), "daylight");
    velum::EntityFind find(again->GetEntity());
    find.BeginFind(const_cast<char *>("Artificial Light Studio"), nullptr, KI_ENTITY_TYPE_LIGHT_STUDIO, nullptr, 0, 0, 0);
    EXPECT_EQ(find.NumResults(), 1);
    ASSERT_NE(again->GetArtificialLightStudio(), nullptr);
    EXPECT_NE(again->GetArtificialLightStudio()->GetFixedLight(0), nullptr);
  }
}

// The image-based lighting name is the file name of the first of the
// scene's environments that has one (the scene's own "none" has none); the name written goes to its image argument, which takes no
// text, so nothing changes and the answer is VL_FAIL.
TEST_F(SessionViewTest, TheLightingNameIsTheEnvironmentsFileName) {
  SessionViewImpl *view = NewView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetIBLName(), nullptr);  // the "none" environment alone
  _KtEntity *environment =
      Below(view->_GetScene(), KiEntityCreateEnvironment(nullptr, static_cast<KtShader>(velum::st::IntegerPointer(velum::st::kAutoEnvironment))));
  ASSERT_EQ(velum::st::Write(environment, 1688, kv_cell_string("studio.hdr")), 0u);
  const char *name = static_cast<const char *>(view->GetIBLName());
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "studio.hdr");
  EXPECT_EQ(view->SetIBLName(const_cast<char *>("sky.hdr")), 2u);
  KtData image{};
  ASSERT_EQ(velum::st::Read(environment, 1687, &image), 0u);
  EXPECT_EQ(image.value.ptr, nullptr);  // never the text's address
  EXPECT_STREQ(static_cast<const char *>(view->GetIBLName()), "studio.hdr");
}

// The output kinds' drivers by the names the session manager's slots hold.
struct Kind {
  SessionView::FileExportType type;
  const char *driver, *suffix;
};
const Kind kKinds[] = {
    {SessionView::kBMP, "kidrvbmp", "bmp"},  {SessionView::kTIFF, "kidrvtif", "tif"},
    {SessionView::kJPEG, "kidrvjpg", "jpg"}, {SessionView::kTarga, "kidrvtga", "tga"},
    {SessionView::kPNG, "kidrvpng", "png"},  {SessionView::kOwnImage, "kidrvkvi", "kvi"},
};

TEST_F(SessionViewTest, EachOutputKindPicksItsDriverAndOthersTheDisplay) {
  SessionViewImpl *view = NewView();
  ASSERT_NE(view, nullptr);
  _KtEntity *e = view->GetEntity();
  int device = 0;
  for (const Kind &k : kKinds) {
    ASSERT_EQ(view->SetupDevice(k.type, &device), 0u) << k.driver;
    EXPECT_EQ(Variable(e, KI_SESSION_VIEW_VAR_DRIVER).value.ptr, KiDriverFindFromName(k.driver)) << k.driver;
    EXPECT_EQ(view->GetExportType(), k.type);
  }
  for (int other : {0, 7}) {
    view->SetupDevice(static_cast<SessionView::FileExportType>(other), &device);
    EXPECT_EQ(Variable(e, KI_SESSION_VIEW_VAR_DRIVER).value.ptr, KiDriverFindFromName("kidrvcca")) << other;
    EXPECT_EQ(view->GetExportType(), other);
  }
  // No device: refused, nothing changed.
  EXPECT_EQ(view->SetupDevice(SessionView::kBMP, nullptr), 18u);
  EXPECT_EQ(Variable(e, KI_SESSION_VIEW_VAR_DRIVER).value.ptr, KiDriverFindFromName("kidrvcca"));
  EXPECT_EQ(view->GetExportType(), 7);
}

#ifdef VELUM_SCENES_DIR
// first-image.kga rendered at 64 x 48 (flat scan-line shading: cheap) into a
// file of each kind: pngcheck, djpeg, tiffinfo and OpenImageIO's iinfo
// accept theirs, PIL reads the four lossless kinds to the same pixels, and
// the engine's reader reads its own format back at that size.
TEST_F(SessionViewTest, AFirstImageRenderGoesIntoAFileOfEachKind) {
  Session s;
  const std::string scene = std::string(VELUM_SCENES_DIR) + "/first-image.kga";
  ASSERT_EQ(s.RestoreKGA(const_cast<char *>(scene.c_str()), 0), 0u);
  SessionView *view = s.GetSessionView(0);
  ASSERT_NE(view, nullptr);
  KtData flat = kv_cell_enum(KI_EXECUTE_STANDARD_RENDERER_FLAT);
  ASSERT_EQ(KiEntitySetVariable(view->GetEntity(), KI_SESSION_VIEW_VAR_STD_EXECUTE, &flat), 0u);
  ASSERT_EQ(view->SetupDeviceSize(64, 48, 64, 48, 0, 0, nullptr, 1), 0u);
  const std::string checks[] = {"iinfo ", "tiffinfo ", "djpeg -outfile /dev/null ", "iinfo ", "pngcheck -q ", ""};
  std::string pixels;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const Kind &k = kKinds[i];
    const std::string path = (dir_ / (std::string("first.") + k.suffix)).string();
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(view->SetupDevice(k.type, file), 0u) << k.driver;
    const KtStatus rendered = KiEntityAction(view->GetEntity(), KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0});
    std::fclose(file);
    ASSERT_FALSE(KI_FAILED(rendered)) << k.driver << " " << std::hex << rendered;
    ASSERT_GT(fs::file_size(path), 0u) << k.driver;
    if (k.type == SessionView::kOwnImage) {
      KtImage *image = KiImageRead(path.c_str());
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->Width, 64u);
      EXPECT_EQ(image->Height, 48u);
      KiImageDestroy(image);
      continue;
    }
    EXPECT_EQ(Shell(checks[i] + path), "") << k.driver;
    const PilDecoded d = PilDecode(path);
    EXPECT_EQ(d.width, 64u) << k.driver << d.hex;
    EXPECT_EQ(d.height, 48u) << k.driver;
    if (k.type == SessionView::kJPEG) continue;  // lossy
    if (pixels.empty()) pixels = d.hex;
    EXPECT_EQ(d.hex, pixels) << k.driver << ": not the BMP's pixels";
  }
  EXPECT_NE(pixels.find_first_not_of('0'), std::string::npos);  // a picture, not a blank
}
#endif

TEST_F(SessionViewTest, CameraModesAndSizesReadBackFromTheEngine) {
  SessionViewImpl *view = NewView();
  ASSERT_NE(view, nullptr);
  _KtEntity *e = view->GetEntity();
  const uintptr_t navigation[] = {3, 2, 12, 1, 4, 6, 7};
  for (int mode = 0; mode < 7; ++mode) {
    ASSERT_EQ(view->SetCameraMode(static_cast<SessionView::CameraMode>(mode)), 0u) << mode;
    const KtData cell = Variable(e, KI_SESSION_VIEW_VAR_MOUSE_DRAG);
    EXPECT_EQ(cell.type, KtNat32{KI_TYPE_FUNC});
    EXPECT_EQ(velum::st::PointerInteger(cell.value.ptr), navigation[mode]) << mode;  // the number, not an address
  }
  EXPECT_TRUE(KI_FAILED(view->SetCameraMode(static_cast<SessionView::CameraMode>(7))));
  EXPECT_EQ(velum::st::PointerInteger(Variable(e, KI_SESSION_VIEW_VAR_MOUSE_DRAG).value.ptr), 7u);

  float fill[3] = {0.25f, 0.5f, 1.0f};
  ASSERT_EQ(view->SetupDeviceSize(320, 240, 400, 300, 7, 9, fill, 1), 0u);
  const std::pair<KtNat32, KtNat32> words[] = {{KI_SESSION_VIEW_VAR_WIDTH, 320},    {KI_SESSION_VIEW_VAR_HEIGHT, 240},
                                               {KI_SESSION_VIEW_VAR_DEV_WIDTH, 400}, {KI_SESSION_VIEW_VAR_DEV_HEIGHT, 300},
                                               {KI_SESSION_VIEW_VAR_X_OFFSET, 7},    {KI_SESSION_VIEW_VAR_Y_OFFSET, 9}};
  for (auto [variable, value] : words) EXPECT_EQ(Variable(e, variable).value.n32, value) << std::hex << variable;
  EXPECT_EQ(Variable(e, KI_SESSION_VIEW_VAR_FLAGS).value.n32 & KI_SESSION_VIEW_CENTRE_IMAGE, 0u);
  // No fill colour and centreImage 0: the colour stays, the centring flag is set.
  ASSERT_EQ(view->SetupDeviceSize(64, 48, 64, 48, 0, 0, nullptr, 0), 0u);
  const KtData kept = Variable(e, KI_SESSION_VIEW_VAR_FILL_COLOUR);
  EXPECT_EQ(std::vector<float>(kept.value.f, kept.value.f + 3), std::vector<float>(fill, fill + 3));
  EXPECT_NE(Variable(e, KI_SESSION_VIEW_VAR_FLAGS).value.n32 & KI_SESSION_VIEW_CENTRE_IMAGE, 0u);

  // The sub-image's bounds go in order and are the engine's copy.
  ASSERT_EQ(view->SetSubImage(1, 30, 2, 20), 0u);
  const auto *sub = static_cast<const KtNat32 *>(Variable(e, KI_SESSION_VIEW_VAR_SUB_IMAGE).value.ptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(std::vector<KtNat32>(sub, sub + 4), (std::vector<KtNat32>{1, 30, 2, 20}));
  ASSERT_EQ(view->ClearSubImage(), 0u);
  EXPECT_EQ(Variable(e, KI_SESSION_VIEW_VAR_SUB_IMAGE).value.ptr, nullptr);
  // Highlight and clear screen: the flags' senses.
  view->EnableHighlight(1);
  view->EnableClearScreen(1);
  const KtNat32 flags = Variable(e, KI_SESSION_VIEW_VAR_FLAGS).value.n32;
  EXPECT_NE(flags & KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT, 0u);
  EXPECT_NE(flags & KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN, 0u);
}

// Clipping through the engine's own view: the distances set are the view's,
// and GetClipping gives what the engine computes for the session's bounds.
TEST_F(SessionViewTest, ClippingIsTheEnginesViewsAndASuccessAnswersZero) {
  SessionViewImpl *view = NewView();
  ASSERT_NE(view, nullptr);
  _KtEntity *e = view->GetEntity();
  KtView record = static_cast<KtView>(Variable(e, KI_SESSION_VIEW_VAR_VIEW).value.ptr);
  ASSERT_NE(record, nullptr);
  KtData autoClip = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(e, KI_SESSION_VIEW_VAR_FLAGS, &autoClip)));
  ASSERT_EQ(view->SetClipping(0.5f, 40.0f), 0u);
  double n = 0, f = 0;
  ASSERT_EQ(KiViewGetClipping(record, &n, &f), 0u);
  EXPECT_DOUBLE_EQ(n, 0.5);
  EXPECT_DOUBLE_EQ(f, 40.0);
  // Kept: the automatic clipping no longer replaces it.
  EXPECT_NE(Variable(e, KI_SESSION_VIEW_VAR_FLAGS).value.n32 & KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING, 0u);

  float bounds[6];
  session_.GetBounds(bounds, 1);
  KtBounds box{};
  std::copy(bounds, bounds + 6, box.v);
  double wantNear = 0, wantFar = 0;
  ASSERT_EQ(KiViewGetBoundsClipping(record, &box, &wantNear, &wantFar), 0u);
  double gotNear = -1, gotFar = -1;
  EXPECT_EQ(view->GetClipping(&gotNear, &gotFar), 0u);
  EXPECT_EQ(gotNear, wantNear);
  EXPECT_EQ(gotFar, wantFar);
  EXPECT_FALSE(KI_FAILED(view->ResetCaches()));
}

// The camera comes from the application's content packs: a copy of their
// "Camera" (a pack written here) holding a copy of the view's view, owned by
// the caller; GetCameraDirect gives the view one once and keeps it.
TEST_F(SessionViewTest, GetCameraCopiesThePacksCameraWithTheViewsView) {
  KtData root = kv_cell_string(dir_.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &root), 0u);
  KtEntity top = KiEntityCreateDirectory("pack", 0);
  KtEntity cameras = KiEntityCreateDirectory("Cameras", 0);
  Below(top, cameras);
  Below(cameras, KiEntityCreateView("Camera", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "pinhole view")));
  ASSERT_NO_FATAL_FAILURE(velum_test::AddPackOf(top, (dir_ / "pack.kva").string()));

  SessionViewImpl *view = NewView();
  ASSERT_NE(view, nullptr);
  KtView record = static_cast<KtView>(Variable(view->GetEntity(), KI_SESSION_VIEW_VAR_VIEW).value.ptr);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(KiViewSetClipping(record, 0.25, 75.0), 0u);
  velum::Camera *camera = view->GetCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(NameOf(camera->GetEntity()), "Camera");
  KtView held = static_cast<KtView>(Variable(camera->GetEntity(), KI_SESSION_VIEW_CONFIG_VAR_VIEW).value.ptr);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, record);  // a copy
  double n = 0, f = 0;
  ASSERT_EQ(KiViewGetClipping(held, &n, &f), 0u);
  EXPECT_EQ(n, 0.25);
  EXPECT_EQ(f, 75.0);
  delete camera;  // the caller's

  velum::Camera *direct = view->GetCameraDirect();
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(Parent(direct->GetEntity()), view->GetEntity());
  EXPECT_EQ(view->GetCameraDirect(), direct);
  EXPECT_EQ(view->AddCamera(direct), 18u);  // the one it holds: refused, kept
  EXPECT_EQ(view->GetCameraDirect(), direct);
  // The packs are searched, and the copy named, in the layer's character type.
  velum::vl_text::SetCharType(velum::vl_text::kWide);
  velum::Camera *wide = view->GetCamera();
  velum::vl_text::SetCharType(velum::vl_text::kNarrow);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(NameOf(wide->GetEntity()), "Camera");
  delete wide;
  EXPECT_FALSE(KI_FAILED(velum::Application::Instance()->GetContentManager()->Terminate()));
}

TEST_F(SessionViewTest, PlainSettingsClampAndEveryEntityOperationRefusesWithoutOne) {
  SessionViewImpl view(nullptr);
  EXPECT_EQ(view.SetLightingQuality(250), 0u);
  EXPECT_EQ(view.GetLightingQuality(), 100u);
  view.SetMaterialQuality(100);
  EXPECT_EQ(view.GetMaterialQuality(), 100u);
  view.SetDepthOfFieldInfo(1, 1.5f, -0.2f);
  int use = 0;
  float focus = -1, blur = -1;
  view.GetDepthOfFieldInfo(&use, &focus, &blur);
  EXPECT_EQ(use, 1);
  EXPECT_EQ(focus, 1.0f);
  EXPECT_EQ(blur, 0.0f);
  view.SetDepthOfFieldInfo(0, NAN, 0.5f);
  view.GetDepthOfFieldInfo(nullptr, &focus, &blur);
  EXPECT_TRUE(std::isnan(focus));
  EXPECT_EQ(blur, 0.5f);

  int device = 0;
  double n = 0, f = 0;
  const KtStatus refusals[] = {
      view.SetupDevice(SessionView::kPNG, &device),
      view.SetupDeviceSize(1, 1, 1, 1, 0, 0, nullptr, 0),
      view.EnableHighlight(1),
      view.EnableClearScreen(1),
      view.SetSubImage(0, 1, 0, 1),
      view.ClearSubImage(),
      view.SetCameraMode(SessionView::kCameraMode0),
      view.SetClipping(1, 2),
      view.GetClipping(&n, &f),
      view.ResetCaches(),
      view.AddCamera(nullptr),
  };
  for (size_t i = 0; i < std::size(refusals); ++i) EXPECT_EQ(refusals[i], 18u) << i;
  EXPECT_EQ(view.SetIBLName(const_cast<char *>("sky")), 2u);
  EXPECT_EQ(view.GetIBLName(), nullptr);
  EXPECT_EQ(view.GetCamera(), nullptr);
  EXPECT_EQ(view._GetScene(), nullptr);
  EXPECT_EQ(view.GetExportType(), SessionView::kWindow);
  // A view that never had an entity makes none, and a failed Create leaves none.
  EXPECT_EQ(view.Create(const_cast<char *>("x"), nullptr), 18u);
  EXPECT_EQ(view.GetEntity(), nullptr);
}

}  // namespace
}  // namespace velum_test
