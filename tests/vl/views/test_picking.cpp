// Picking and navigation of a session view on the build's first-image
// scene: the primitive and point under a pixel and the distance along a
// ray against Embree 3 shooting the same eye ray at the same triangles
// (same primitive, t within 1e-4 relative), sky pixels, the model-size
// hint's box against Embree's hits on the same 8 x 8 rays, fitting the view
// (the bounds' corners inside the image, the camera's eye 15 % closer to
// the target; the saved file drawn by velum_render shows the model inside
// the frame, in its middle), mouse steps moving the engine's view as its orbit does
// (the eye's distance to the target kept), and every operation of a view
// without an entity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/geometry.h"
#include "ki/kva_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "sesman/views/entity/session_view.h"
#include "support/model_records.h"
#include "support/triangle_soup.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "velum/vl_application.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_controller.h"
#include "velum/vl_export.h"
#include "velum/vl_material.h"
#include "velum/vl_session.h"

namespace velum_test {
namespace {

using namespace velum;

constexpr KtNat32 kMouseOrbit = 1;  // the engine's navigation table: orbit about the target

struct Ray {
  KtFloat o[3], d[3];
};

double Distance(const KtFloat a[3], const KtFloat b[3]) {
  return std::hypot(double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]);
}

class PickingTest : public SessionLayerSuite {
 protected:
  // The application that holds the camera pack stops the engine with it.
  static void TearDownTestSuite() {
    ASSERT_NE(Application::Instance(), nullptr);
    EXPECT_FALSE(KI_FAILED(Application::Terminate()));
  }
  void TearDown() override { SessionView::SetActiveSessionView(nullptr); }

#ifdef VELUM_SCENES_DIR
  // The scene, its view, and one Embree geometry per session primitive
  // (each polygon fanned into triangles of its world positions).
  void Open() {
    const std::string path = std::string(VELUM_SCENES_DIR) + "/first-image.kga";
    ASSERT_EQ(session_.RestoreKGA(const_cast<char *>(path.c_str()), 0), VL_OK);
    view_ = dynamic_cast<SessionViewImpl *>(session_.GetSessionView(0));
    ASSERT_NE(view_, nullptr);
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(session_.GetEntity(), KI_SESSION_VAR_PRIMITIVES, &cell), 0u);
    prims_ = Primitives(static_cast<KtPrimRef>(cell.value.ptr));
    ASSERT_EQ(prims_.size(), 3u);
    std::vector<Soup> soups;
    for (KtPrim p : prims_) {
      Soup s;
      for (void *v : RingOf(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT)) {
        const std::vector<float> w = World(p, v);
        s.vertices.push_back({w[0], w[1], w[2]});
      }
      for (const std::vector<int> &c : Corners(p))
        for (size_t k = 2; k < c.size(); ++k) s.indices.insert(s.indices.end(), {KtNat32(c[0]), KtNat32(c[k - 1]), KtNat32(c[k])});
      soups.push_back(s);
    }
    embree_ = std::make_unique<EmbreeScene>(soups);
    ASSERT_EQ(KiEntityGetVariable(view_->GetEntity(), KI_SESSION_VIEW_VAR_WIDTH, &cell), 0u);
    width_ = KtInt32(cell.value.n32);
    ASSERT_EQ(KiEntityGetVariable(view_->GetEntity(), KI_SESSION_VIEW_VAR_HEIGHT, &cell), 0u);
    height_ = KtInt32(cell.value.n32);
    // Picks run inside an update of the view, which wants its output set
    // up: a PNG file (never written: nothing renders).
    output_.f = std::tmpfile();
    ASSERT_NE(output_.f, nullptr);
    ASSERT_EQ(view_->SetupDevice(SessionView::kPNG, output_.f), VL_OK);
    // The engine's mouse works in the size the view's first render fixes;
    // the test gives it that size without rendering.
    KtSessionViewData *v = sn_session_view_get(view_->GetEntity());
    ASSERT_NE(v, nullptr);
    v->effective_width = KtNat32(width_), v->effective_height = KtNat32(height_);
  }

  KtView ViewRecord() {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(view_->GetEntity(), KI_SESSION_VIEW_VAR_VIEW, &cell), 0u);
    return static_cast<KtView>(cell.value.ptr);
  }
  // The eye ray through the pixel's centre, as the view projects it.
  Ray EyeRay(KtInt32 x, KtInt32 y) {
    Ray r{};
    EXPECT_EQ(KiViewSet(ViewRecord()), 0u);
    const KtInt32 pixel[2] = {x, y};
    EXPECT_EQ(KiViewProjectImageToWorld(pixel, r.o, r.d), 0u);
    return r;
  }
  int PrimIndex(KtPrim p) const {
    const auto at = std::find(prims_.begin(), prims_.end(), p);
    return at == prims_.end() ? -1 : int(at - prims_.begin());
  }
#endif

  struct File {  // outlives the session and its view
    std::FILE *f = nullptr;
    ~File() {
      if (f) std::fclose(f);
    }
  } output_;
  Session session_;
  SessionViewImpl *view_ = nullptr;
  std::vector<KtPrim> prims_;
  std::unique_ptr<EmbreeScene> embree_;
  KtInt32 width_ = 0, height_ = 0;
};

// Operations of a view that has no engine entity.
TEST_F(PickingTest, WithoutAnEntityEveryOperationAnswersInvalid) {
  SessionViewImpl view(nullptr);
  unsigned status = 0;
  double point[3];
  float pt[3] = {1, 2, 3}, dir[3] = {0, 0, -1};
  struct Case {
    const char *name;
    KtStatus answer;
  } cases[] = {
      {"Pick", (view.Pick(1, 1, &status) == 0 ? status : 0u)},
      {"GetPickedPoint", (view.GetPickedPoint(1, 1, point, &status) == 0 ? status : 0u)},
      {"MouseDown", view.MouseDown(1, 1)},
      {"MouseMove", view.MouseMove(1, 1)},
      {"MouseUp", view.MouseUp(1, 1)},
      {"SetRotatePoint", view.SetRotatePoint(pt, 0)},
      {"FitView", view.FitView(0, 45, 0)},
      {"FitView with scenery", view.FitView(1, 45, 0)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.answer, VL_INVALID) << c.name;
  float size = -1;
  EXPECT_EQ(view._ModelHintSize(&size), VL_INVALID);
  EXPECT_EQ(view._AutoCalcModelHint(), VL_FAIL);  // no controller
  EXPECT_EQ(view.DistToFirstPrim(pt, dir), -1.0f);
  EXPECT_EQ(view.IsRotatePointSet(), 0);
  ASSERT_NE(view.GetPickInfo(), nullptr);
  EXPECT_EQ(view.GetPickInfo()->GetPickedPrim()->GetPrim(), nullptr);
}

#ifdef VELUM_SCENES_DIR

// A grid over the image: Pick names the primitive Embree's ray meets first,
// GetPickedPoint lies on that ray at Embree's t, DistToFirstPrim answers
// Embree's t; where Embree meets nothing (the sky) the pick is empty.
TEST_F(PickingTest, PickPointAndDistanceAgreeWithEmbreeOnTheEyeRays) {
  Open();
  int hits = 0, sky = 0;
  for (KtInt32 y = 7; y < height_; y += 40)
    for (KtInt32 x = 5; x < width_; x += 40) {
      const Ray r = EyeRay(x, y);
      const EmbreeScene::Answer theirs = embree_->Trace(r.o, r.d);
      SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
      unsigned status = 1;
      const int hit = view_->Pick(x, y, &status);
      EXPECT_EQ(status, VL_OK);
      PickInfo *info = view_->GetPickInfo();
      KtPrim picked = info->GetPickedPrim()->GetPrim();
      double point[3] = {0, 0, 0};
      unsigned point_status = 1;
      const int wrote = view_->GetPickedPoint(x, y, point, &point_status);
      float o[3] = {r.o[0], r.o[1], r.o[2]}, d[3] = {r.d[0], r.d[1], r.d[2]};
      const float dist = view_->DistToFirstPrim(o, d);
      if (theirs.soup < 0) {
        ++sky;
        EXPECT_EQ(hit, 0);
        EXPECT_EQ(picked, nullptr);
        EXPECT_EQ(info->GetPickedMaterial(), nullptr);
        EXPECT_EQ(wrote, 0);
        EXPECT_EQ(dist, -1.0f);
        continue;
      }
      ++hits;
      EXPECT_EQ(hit, 1);
      EXPECT_EQ(PrimIndex(picked), theirs.soup);
      Material *m = info->GetPickedMaterial();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->GetEntity(), KiPrimitiveGetEntity(picked, 3));
      const double tol = 1e-4 * theirs.t;
      EXPECT_NEAR(dist, theirs.t, tol);
      ASSERT_EQ(wrote, 1);
      EXPECT_EQ(point_status, VL_OK);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(point[a], r.o[a] + double(theirs.t) * r.d[a], tol) << a;
    }
  EXPECT_GT(hits, 50);  // the ground, both balls
  EXPECT_GT(sky, 10);
  // A miss leaves the session's primitives the current list.
  float up_from[3] = {0, 50, 0}, up[3] = {0, 1, 0};
  EXPECT_EQ(view_->DistToFirstPrim(up_from, up), -1.0f);
  KtData list{};
  ASSERT_EQ(KiEntityGetVariable(session_.GetEntity(), KI_SESSION_VAR_PRIMITIVES, &list), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), list.value.ptr);
  // Another list made current between two casts: the second casts at the
  // session's primitives again, and leaves them current.
  const Ray r = EyeRay(width_ / 2, height_ - 8);
  float o[3] = {r.o[0], r.o[1], r.o[2]}, d[3] = {r.d[0], r.d[1], r.d[2]};
  const float before = view_->DistToFirstPrim(o, d);
  ASSERT_GT(before, 0.0f);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  EXPECT_EQ(view_->DistToFirstPrim(o, d), before);
  EXPECT_EQ(KiPrimitiveListGet(), list.value.ptr);
}

// The view's controller member, reached as a derived class may.
struct ControllerOf : SessionViewImpl {
  static constexpr auto kMember = &ControllerOf::mController;
};

// The hint's size: over 10 of the 64 rays hit, so the box of Embree's hit
// points on the same rays decides (its largest extent across the mostly
// -z viewing direction); a view into the sky hits nothing and takes the
// model's largest extent. The hint goes to the view's controller.
TEST_F(PickingTest, TheModelHintIsTheHitBoxOrWithFewHitsTheModelAndReachesTheController) {
  Open();
  float box[6] = {1e6f, -1e6f, 1e6f, -1e6f, 1e6f, -1e6f};
  int hits = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const Ray r = EyeRay((i + 1) * (width_ / 10), (j + 1) * (height_ / 10));
      const EmbreeScene::Answer a = embree_->Trace(r.o, r.d);
      if (a.soup < 0) continue;
      ++hits;
      for (int k = 0; k < 3; ++k) {
        const float p = r.o[k] + a.t * r.d[k];
        box[2 * k] = std::min(box[2 * k], p), box[2 * k + 1] = std::max(box[2 * k + 1], p);
      }
    }
  ASSERT_GT(hits, 10);
  KtPoint from, to;
  KtVector up;
  KtEnum projection;
  KtDouble dimension;
  ASSERT_EQ(KiViewGetPinhole(ViewRecord(), from, to, up, &projection, &dimension), 0u);
  ASSERT_GT(std::fabs(to[2] - from[2]), std::max(std::fabs(to[0] - from[0]), std::fabs(to[1] - from[1])));
  float size = 0;
  ASSERT_EQ(view_->_ModelHintSize(&size), VL_OK);
  EXPECT_NEAR(size, std::max(box[1] - box[0], box[3] - box[2]), 1e-3f);

  // The hint goes to the view's controller as hint 1 with that size (its
  // detail 1 % of it); before the view has a controller, nothing is set.
  EXPECT_EQ(view_->_AutoCalcModelHint(), VL_FAIL);
  _KtEntity *root = KiEntityCreateControlInterface("rendering controller",
                                                   KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "rendering controller"));
  _KtEntity *gi = KiEntityCreateControlInterface("bounce and gather",
                                                 KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "bounce and gather"));
  ASSERT_NE(root, nullptr);
  ASSERT_NE(gi, nullptr);
  ASSERT_EQ(velum::st::Write(root, velum::st::kControllerGi, kv_cell_pointer(KI_TYPE_SHADER, gi)), 0u);
  auto *controller = new ControllerImpl(root);
  ASSERT_NE(controller, nullptr);
  view_->*ControllerOf::kMember = controller;  // the view owns it from here
  EXPECT_EQ(view_->_AutoCalcModelHint(), VL_OK);
  float model = 0, detail = 0;
  ASSERT_EQ(controller->GetModelHint(&model, &detail, 0), VL_OK);
  EXPECT_FLOAT_EQ(model, size);
  EXPECT_FLOAT_EQ(detail, 0.01f * size);

  // Looking straight up from above the model: no ray meets anything.
  const KtPoint eye = {0, 30, 0}, sky = {0, 40, 0};
  const KtVector north = {0, 0, -1};
  ASSERT_EQ(KiViewSetPinhole(ViewRecord(), eye, sky, north, projection, dimension), 0u);
  float bounds[6];
  session_.GetBounds(bounds, 1);
  ASSERT_EQ(view_->_ModelHintSize(&size), VL_OK);
  EXPECT_FLOAT_EQ(size, std::max({bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4]}));
  EXPECT_FLOAT_EQ(size, 20.0f);  // the ground is 20 wide
}

// A drag in the orbit mode: the first press puts the rotation point at the
// model's centre; the engine moves the eye around the target, keeping its
// distance, and the release ends the drag.
TEST_F(PickingTest, MouseStepsOrbitTheEngineViewAboutItsTarget) {
  Open();
  KtData orbit = kv_cell_word(KI_TYPE_FUNC, kMouseOrbit);
  ASSERT_EQ(KiEntitySetVariable(view_->GetEntity(), KI_SESSION_VIEW_VAR_MOUSE_DRAG, &orbit), 0u);
  KtPoint from0, to0, from1, to1;
  KtVector up;
  KtEnum projection;
  KtDouble dimension;
  ASSERT_EQ(KiViewGetPinhole(ViewRecord(), from0, to0, up, &projection, &dimension), 0u);
  ASSERT_EQ(view_->IsRotatePointSet(), 0);
  EXPECT_EQ(view_->MouseDown(320, 240), VL_OK);
  float bounds[6];
  session_.GetBounds(bounds, 1);
  EXPECT_EQ(view_->IsRotatePointSet(), 1);
  for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(view_->GetRotatePoint()[a], 0.5f * (bounds[2 * a] + bounds[2 * a + 1]));
  EXPECT_EQ(view_->MouseMove(400, 240), VL_OK);
  EXPECT_EQ(view_->MouseUp(400, 240), VL_OK);
  ASSERT_EQ(KiViewGetPinhole(ViewRecord(), from1, to1, up, &projection, &dimension), 0u);
  EXPECT_GT(Distance(from0, from1), 1e-3);
  EXPECT_NEAR(Distance(from1, to1), Distance(from0, to0), 1e-4 * Distance(from0, to0));
  EXPECT_LT(Distance(to0, to1), 1e-5);
  // A later press leaves a point the caller set.
  float mine[3] = {1, 2, 3};
  EXPECT_EQ(view_->SetRotatePoint(mine, 0), VL_OK);
  EXPECT_EQ(view_->MouseDown(320, 240), VL_OK);
  EXPECT_EQ(view_->MouseUp(320, 240), VL_OK);
  EXPECT_FLOAT_EQ(view_->GetRotatePoint()[2], 3.0f);
}

// A content pack whose "Cameras" hold the "Camera" that FitView copies.
void AddCameraPack(const std::string &path) {
  KtEntity top = KiEntityCreateDirectory("pack", 0), folder = KiEntityCreateDirectory("Cameras", 0);
  KtEntity camera = KiEntityCreateView("Camera", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "pinhole view"));
  ASSERT_NE(camera, nullptr);
  constexpr KtNat32 kMove = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  ASSERT_EQ(KiEntitySetEntity(folder, camera, nullptr, kMove), 0u);
  ASSERT_EQ(KiEntitySetEntity(top, folder, nullptr, kMove), 0u);
  KtData form = kv_cell_enum(KI_KVA_ARCHIVE_FORM_BINARY);
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form), 0u);
  ASSERT_EQ(KiEntitySave(top, path.c_str()), 0u);
  KiEntityDestroy(top);
  ContentManager *content = Application::Instance()->GetContentManager();
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->AddPack(const_cast<char *>(path.c_str())), 0u);
  ASSERT_EQ(content->Initialise(), 0u);
}

// A fit with the clamp moves the eye back along the viewing direction to
// r / sin(fov / 2) from the bounds' centre (r half their diagonal), where
// the bounding sphere fills the field of view: a copy of the view fitted
// so shows every corner of the bounds. The view's camera is then that one
// with its eye 15 % of the way to the centre: 0.85 of the fit distance.
// With scenery, FitView asks the view to fit itself at its next render.
TEST_F(PickingTest, FitViewFramesTheModelAndMovesTheCamerasEyeCloser) {
  Open();
  const std::string pack = testing::TempDir() + "vl_picking_" + std::to_string(::getpid()) + ".kva";
  AddCameraPack(pack);
  std::remove(pack.c_str());
  float b[6];
  ASSERT_EQ(session_.GetBounds(b, 1), VL_OK);
  KtPoint from, to;
  KtVector up;
  KtEnum projection;
  KtDouble dimension;
  ASSERT_EQ(KiViewGetPinhole(ViewRecord(), from, to, up, &projection, &dimension), 0u);
  // With scenery the view is told to fit itself to all it shows at its
  // next render: the camera stays until then.
  KtData fit_off = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_SESSION_VIEW_AUTO_FIT_VIEW);
  ASSERT_EQ(KiEntitySetVariable(view_->GetEntity(), KI_SESSION_VIEW_VAR_FLAGS, &fit_off), 0u);
  EXPECT_EQ(view_->FitView(1, 45, 1), VL_OK);
  KtPoint still;
  ASSERT_EQ(KiViewGetPinhole(ViewRecord(), still, to, up, &projection, &dimension), 0u);
  EXPECT_EQ(Distance(from, still), 0.0);
  KtData flags{};
  ASSERT_EQ(KiEntityGetVariable(view_->GetEntity(), KI_SESSION_VIEW_VAR_FLAGS, &flags), 0u);
  EXPECT_NE(flags.value.n32 & KI_SESSION_VIEW_AUTO_FIT_VIEW, 0u);

  const KtView fitted = KiViewCopy(ViewRecord());
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(view_->FitView(0, 45, 1), VL_OK);

  const double pi = std::acos(-1.0);
  const double r = 0.5 * std::hypot(b[1] - b[0], b[3] - b[2], b[5] - b[4]);
  const double fit = r / std::sin(45.0 / 2 * pi / 180), back = Distance(from, to);
  const double centre[3] = {0.5 * (b[0] + b[1]), 0.5 * (b[2] + b[3]), 0.5 * (b[4] + b[5])};
  double dir[3];
  for (int a = 0; a < 3; ++a) dir[a] = (double(from[a]) - to[a]) / back;

  KtBounds bounds;
  std::copy(b, b + 6, bounds.v);
  ASSERT_EQ(KiViewFit(fitted, &bounds), 0u);  // under the controls FitView set
  KtPoint eye, target;
  ASSERT_EQ(KiViewGetPinhole(fitted, eye, target, up, &projection, &dimension), 0u);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(eye[a], centre[a] + fit * dir[a], 1e-5 * fit) << a;
  for (int c = 0; c < 8; ++c) {
    const KtPoint corner = {b[c & 1], b[2 + (c >> 1 & 1)], b[4 + (c >> 2)]};
    KtHPoint h;
    ASSERT_EQ(KvViewProjectWorldToScreen(fitted, corner, h), 0u);
    ASSERT_GT(h[3], 0) << c;
    const double sx = h[0] / h[3], sy = h[1] / h[3];
    EXPECT_TRUE(sx >= 0 && sx <= 1 && sy >= 0 && sy <= 1) << "corner " << c << " at " << sx << ", " << sy;
  }
  KiViewDestroy(fitted);

  Camera *camera = view_->GetCameraDirect();
  ASSERT_NE(camera, nullptr);
  float ceye[3], ctarget[3], cup[3];
  int orthographic = 1;
  double size = 0;
  ASSERT_EQ(camera->GetPinhole(ceye, ctarget, cup, &orthographic, &size), VL_OK);
  EXPECT_EQ(orthographic, 0);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(ctarget[a], centre[a], 1e-5 * fit) << a;
    EXPECT_NEAR(ceye[a], centre[a] + 0.85 * fit * dir[a], 1e-5 * fit) << a;
  }
#ifdef VELUM_RENDER
  // Given a size, saved and drawn by velum_render at the view's own size
  // (another process; PIL reads the picture): the model lies inside the frame with sky all round it (the
  // fit frames its bounding sphere), in the middle, across most of the width.
  const std::string saved = testing::TempDir() + "vl_fitted.kga", png = testing::TempDir() + "vl_fitted.png";
  ASSERT_EQ(view_->SetupDeviceSize(64, 48, 64, 48, 0, 0, nullptr, 0), VL_OK);  // the size the file keeps
  ASSERT_EQ(session_.ExportKGA(const_cast<char *>(saved.c_str()), 0), VL_OK);
  const std::string command = std::string(VELUM_RENDER) + " -q -j 1 -o '" + png + "' '" + saved + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::unique_ptr<FILE, int (*)(FILE *)> pil(
      ::popen(("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png +
               "').convert('RGB'); w, h = im.size; px = im.load(); sky = px[0, 0]; "
               "m = [(x, y) for x in range(w) for y in range(h) if px[x, y] != sky]; "
               "print(w, h, min(x for x, y in m), max(x for x, y in m), min(y for x, y in m), "
               "max(y for x, y in m), sum(x for x, y in m) / len(m))\"")
                  .c_str(),
              "r"),
      ::pclose);
  ASSERT_NE(pil, nullptr);
  unsigned w = 0, h = 0, left = 0, right = 0, top = 0, bottom = 0;
  double mean = 0;
  ASSERT_EQ(std::fscanf(pil.get(), "%u %u %u %u %u %u %lf", &w, &h, &left, &right, &top, &bottom, &mean), 7);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 48u);
  EXPECT_GT(left, 0u);
  EXPECT_LT(right, w - 1);
  EXPECT_GT(top, 0u);
  EXPECT_LT(bottom, h - 1);
  EXPECT_GT(right - left, w / 2);
  EXPECT_NEAR(mean, (w - 1) / 2.0, 0.1 * w);
  std::remove(saved.c_str());
  std::remove(png.c_str());
#endif
}

#endif

}  // namespace
}  // namespace velum_test
