// A fresh session view's first image, end to end: a session holding a
// unit cube, a view on a window device with a pinhole camera, and one
// render request, run at once and through the enabled render queue's
// thread. The view's default method draws the wireframe; the in-memory
// image driver beside the window captures it as the view's backing image.
// The picture is checked against GLU's projection of the cube's corners
// through the same camera (built with GLM from the camera's settings),
// which none of the engine's code takes part in: every drawn pixel lies
// along one of the 12 projected edges, and every edge is drawn; through
// the hidden-line renderer the outline is drawn and the hidden edges are
// not; with the standard renderer the covered pixels are the hull of the
// corners.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <thread>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/vector_ids.h"
#include "ki/view.h"
#include "ki/standard_renderer_ids.h"
#include "ki/wireframe_ids.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/types/scene/scene.h"
#include "sesman/views/update_fixture.h"
#include "support/shader_prototypes.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kWidth = 64, kHeight = 48;
constexpr double kDegrees = 45.0;
const glm::dvec3 kFrom(1.6, 1.2, 2.4), kTo(0, 0, 0), kUp(0, 1, 0);

using Pixel = std::array<double, 2>;  // column, row (rows from the top), in pixel units

// The cube's corners, (+-0.5)^3, corner i having bit 0 x, bit 1 y, bit 2 z.
std::array<float, 3> Corner(int i) { return {i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f}; }

// A point as GLU projects it through the camera (the smaller side spans the field of view).
Pixel Project(double px, double py, double pz) {
  const double aspect = double(kWidth) / kHeight;
  const glm::dmat4 model = glm::lookAt(kFrom, kTo, kUp);
  const glm::dmat4 projection = glm::perspective(glm::radians(kDegrees), aspect, 0.1, 100.0);
  const GLint viewport[4] = {0, 0, GLint(kWidth), GLint(kHeight)};
  GLdouble x = 0, y = 0, z = 0;
  EXPECT_EQ(gluProject(px, py, pz, glm::value_ptr(model), glm::value_ptr(projection), viewport, &x, &y, &z), GL_TRUE);
  return {x, kHeight - y};
}

// The cube's corners so projected.
std::array<Pixel, 8> Projected() {
  std::array<Pixel, 8> out{};
  for (int i = 0; i < 8; ++i) {
    const auto c = Corner(i);
    out[i] = Project(c[0], c[1], c[2]);
  }
  return out;
}

// The distance from p to the segment a-b.
double ToSegment(Pixel p, Pixel a, Pixel b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
}



// The signed distance of p from the line a-b, positive on the side of inner.
double Inside(Pixel p, Pixel a, Pixel b, Pixel inner) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const auto side = [&](Pixel q) { return ((q[0] - a[0]) * dy - (q[1] - a[1]) * dx) / std::hypot(dx, dy); };
  return side(inner) >= 0 ? side(p) : -side(p);
}

// The convex hull of the points, counter-clockwise in pixel coordinates (rows down).
std::vector<Pixel> Hull(std::vector<Pixel> p) {
  std::sort(p.begin(), p.end());
  auto cross = [](Pixel o, Pixel a, Pixel b) { return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]); };
  std::vector<Pixel> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  h.resize(k - 1);
  return h;
}

class FirstImage : public velum_test::SesmanTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
    update_test::g_driver = update_test::Driver{};
    update_test::g_driver.capability = 0x1u;  // a window device
    driver_ = KiDriverCreate(update_test::window::Entry);
    ASSERT_NE(driver_, nullptr);
    KtData maker = kv_cell_function(reinterpret_cast<void *>(&update_test::MakeDevice));
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &maker), KI_STATUS_OK);
    camera_ = KiViewCreate();
    ASSERT_NE(camera_, nullptr);
    const KtPoint from = {float(kFrom.x), float(kFrom.y), float(kFrom.z)}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(camera_, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, kDegrees), 0u);
    ASSERT_EQ(KiViewSetResolution(camera_, kWidth, kHeight, 1.0), 0u);
    session_ = KiEntityCreateSession("s", nullptr);
    ASSERT_NE(session_, nullptr);
    KtPrimRef cube = CubeList();
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, KtNat32{4}, KtNat32{0}, cube), 0u);
    view_ = KiEntityCreateSessionView("v", session_, reinterpret_cast<uintptr_t>(driver_), nullptr, camera_);
    ASSERT_NE(view_, nullptr);
    for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, kWidth}, {KI_SESSION_VIEW_VAR_HEIGHT, kHeight}}) {
      KtData cell = kv_cell_nat32(value);
      ASSERT_EQ(KiEntitySetVariable(view_, variable, &cell), 0u);
    }
  }
  void TearDown() override {
    if (view_) {
      EXPECT_EQ(KiEntityDestroy(view_), 0u);
    }
    if (session_) {
      EXPECT_EQ(KiEntityDestroy(session_), 0u);
    }
    if (camera_) KiViewDestroy(camera_);
    KtData none = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
    KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &none);
    if (driver_) {
      EXPECT_EQ(KiDriverDestroy(driver_), 0u);
    }
    SesmanTest::TearDown();
  }
  // The cube as six quads of one mesh, counter-clockwise seen from outside.
  static KtPrimRef CubeList() {
    std::vector<KtFloat> points;
    for (int i = 0; i < 8; ++i) {
      const auto c = Corner(i);
      points.insert(points.end(), c.begin(), c.end());
    }
    const KtNat32 sizes[6] = {4, 4, 4, 4, 4, 4};
    const KtNat32 faces[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = points.data();
    KtPrim mesh = KiPrimitiveCreateMesh(6, nullptr, sizes, faces, 1, ids, &cell);
    return mesh ? KiPrimitiveReferenceCreate(mesh) : nullptr;
  }
  bool Drawn(KtNat32 x, KtNat32 y) const {
    const auto *p = static_cast<const KtNat8 *>(image_->Data) + size_t(y) * image_->RowOffset + 3 * size_t(x);
    return p[0] != background_[0] || p[1] != background_[1] || p[2] != background_[2];
  }
  // One render request: at once, or on the render thread of the enabled queue.
  void Render(bool queued) {
    if (queued) {
      ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_ENABLE, nullptr), 0u);
    }
    ASSERT_EQ(KiEntityAction(view_, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0}), 0u);
    if (queued) {
      ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_WAIT, nullptr), 0u);
      ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_DISABLE, nullptr), 0u);
    }
    // The in-memory driver beside the window's captured the picture as the view's backing image.
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(view_, KI_SESSION_VIEW_VAR_BACKING_IMAGE, &cell), 0u);
    image_ = static_cast<KtImage *>(cell.value.ptr);
    ASSERT_NE(image_, nullptr);
    ASSERT_EQ(image_->Width, kWidth);
    ASSERT_EQ(image_->Height, kHeight);
    ASSERT_EQ(image_->Depth, 24u);
    // The corner pixel is far from the cube: the background.
    const auto *p = static_cast<const KtNat8 *>(image_->Data);
    background_ = {p[0], p[1], p[2]};
  }
  KtImage *image_ = nullptr;  // the view's
  // The view on the standard renderer's Gouraud id and a scene with a white
  // backdrop (so that what is drawn shows however it is lit), not yet the
  // view's.
  void GouraudOverWhite(KtEntity *scene) {
    KtData gouraud = kv_cell_enum(KI_EXECUTE_STANDARD_RENDERER_GOURAUD);
    ASSERT_EQ(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_STD_EXECUTE, &gouraud), 0u);
    KtShader white = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(white, nullptr);
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
    ASSERT_EQ(KiShaderSetArg(white, "colour", &colour), 0u);
    KtEntity backdrop = KiEntityCreateBackground("backdrop", white);
    ASSERT_NE(backdrop, nullptr);
    ASSERT_EQ(KvShaderSetEntity(white, backdrop), 0u);  // the scene's shader names its parts
    *scene = kv_sn_scene_create("scene", nullptr);
    ASSERT_NE(*scene, nullptr);
    ASSERT_EQ(KiEntitySetEntity(*scene, backdrop, nullptr, 0x40030000u), 0u);
  }
  KtDriver driver_ = nullptr;
  KtView camera_ = nullptr;
  KtEntity session_ = nullptr, view_ = nullptr;
  std::array<KtNat8, 3> background_{};
};

TEST_P(FirstImage, TheDefaultMethodDrawsTheCubesTwelveEdges) {
  Render(GetParam());  // a fresh view renders with the default method
  ASSERT_GT(update_test::window::g_images, 0);
  EXPECT_EQ(update_test::window::g_image_thread != std::this_thread::get_id(), GetParam())
      << "the queue renders on its own thread";
  const auto corners = Projected();
  std::vector<std::pair<int, int>> edges;
  for (int i = 0; i < 8; ++i)
    for (int bit : {1, 2, 4})
      if (!(i & bit)) edges.push_back({i, i | bit});
  ASSERT_EQ(edges.size(), 12u);
  int drawn = 0;
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) {
      if (!Drawn(x, y)) continue;
      ++drawn;
      const Pixel centre = {x + 0.5, y + 0.5};
      double nearest = 1e9;
      for (auto [a, b] : edges) nearest = std::min(nearest, ToSegment(centre, corners[a], corners[b]));
      EXPECT_LT(nearest, 1.5) << "a drawn pixel off every edge at " << x << "," << y;
    }
  EXPECT_GT(drawn, 60) << "the edges span tens of pixels each";
  // Every edge is drawn: each point along it has a drawn pixel within a pixel.
  for (auto [a, b] : edges)
    for (double t = 0.1; t < 0.95; t += 0.1) {
      const Pixel q = {corners[a][0] + t * (corners[b][0] - corners[a][0]),
                       corners[a][1] + t * (corners[b][1] - corners[a][1])};
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int x = int(std::floor(q[0])) + dx, y = int(std::floor(q[1])) + dy;
          found = x >= 0 && y >= 0 && x < int(kWidth) && y < int(kHeight) && Drawn(KtNat32(x), KtNat32(y));
        }
      EXPECT_TRUE(found) << "edge " << a << "-" << b << " at " << t;
    }
}

// A method of the hidden-line renderer: its "vector" style takes the
// hidden-line path with the renderer's own edge kinds. The six edges of
// the cube's outline are drawn; the three at the far corner (0, the one
// away from the eye on every axis) are hidden and not. (Which inner edges
// show, the three at the near corner 7, is the renderer's kinds' matter.)
TEST_P(FirstImage, TheHiddenLineMethodDrawsTheOutlineButNotTheHiddenEdges) {
  KtData hidden = kv_cell_enum(KI_EXECUTE_VECTOR);
  ASSERT_EQ(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_STD_EXECUTE, &hidden), 0u);
  Render(GetParam());
  const auto corners = Projected();
  std::vector<std::pair<int, int>> outline, near_corner, hidden_edges;
  for (int i = 0; i < 8; ++i)
    for (int bit : {1, 2, 4})
      if (!(i & bit)) (i == 0 ? hidden_edges : (i | bit) == 7 ? near_corner : outline).push_back({i, i | bit});
  ASSERT_EQ(outline.size(), 6u);
  const auto near_drawn = [&](Pixel q) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = int(std::floor(q[0])) + dx, y = int(std::floor(q[1])) + dy;
        if (x >= 0 && y >= 0 && x < int(kWidth) && y < int(kHeight) && Drawn(KtNat32(x), KtNat32(y))) return true;
      }
    return false;
  };
  const auto along = [&](std::pair<int, int> e, double t) {
    return Pixel{corners[e.first][0] + t * (corners[e.second][0] - corners[e.first][0]),
                 corners[e.first][1] + t * (corners[e.second][1] - corners[e.first][1])};
  };
  for (auto e : outline)
    for (double t = 0.1; t < 0.95; t += 0.1) EXPECT_TRUE(near_drawn(along(e, t))) << e.first << "-" << e.second << " at " << t;
  int checked = 0;
  for (auto e : hidden_edges)
    for (double t = 0.2; t < 0.85; t += 0.1) {
      const Pixel q = along(e, t);
      double nearest = 1e9;  // points close to an edge that may show tell nothing
      for (const auto *set : {&outline, &near_corner})
        for (auto v : *set) nearest = std::min(nearest, ToSegment(q, corners[v.first], corners[v.second]));
      if (nearest < 3) continue;
      ++checked;
      EXPECT_FALSE(near_drawn(q)) << "hidden edge " << e.first << "-" << e.second << " drawn at " << t;
    }
  EXPECT_GT(checked, 6) << "the hidden edges lie well inside the silhouette";
}

// With the standard renderer's Gouraud id the cube's covered pixels are the
// convex hull of its eight projected corners, but for pixels along its edges.
TEST_P(FirstImage, TheStandardRendererCoversTheHullOfTheProjectedCorners) {
  KtEntity scene = nullptr;
  ASSERT_NO_FATAL_FAILURE(GouraudOverWhite(&scene));
  ASSERT_EQ(KiEntitySetEntity(view_, scene, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  Render(GetParam());
  const auto corners = Projected();
  const std::vector<Pixel> hull = Hull({corners.begin(), corners.end()});
  ASSERT_GE(hull.size(), 4u);
  Pixel middle = {0, 0};
  for (const Pixel &h : hull) middle = {middle[0] + h[0] / hull.size(), middle[1] + h[1] / hull.size()};
  int inside = 0;
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) {
      const Pixel centre = {x + 0.5, y + 0.5};
      double nearest = 1e9;  // the distance inside the hull's nearest side (negative outside)
      for (size_t i = 0; i < hull.size(); ++i)
        nearest = std::min(nearest, Inside(centre, hull[i], hull[(i + 1) % hull.size()], middle));
      if (std::fabs(nearest) < 1.0) continue;  // an edge pixel
      inside += nearest > 0;
      EXPECT_EQ(Drawn(x, y), nearest > 0) << "at " << x << "," << y;
    }
  EXPECT_GT(inside, 200) << "the cube covers hundreds of pixels";
}

// A scenery in the view's scene is drawn with the model: a quad kept where
// it was made (the scenery fixed in world) beside the cube covers the
// pixel GLU projects its centre to once the scenery holds it, and not
// before.
TEST_P(FirstImage, ASceneryOfTheViewsSceneIsDrawnWithTheModel) {
  KtEntity scene = nullptr;
  ASSERT_NO_FATAL_FAILURE(GouraudOverWhite(&scene));
  KtEntity scenery = KiEntityCreateScenery("scenery", 0);
  ASSERT_NE(scenery, nullptr);
  KtData fixed = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_SCENERY_FIXED_IN_WORLD);
  ASSERT_EQ(KiEntitySetVariable(scenery, KI_SCENERY_VAR_FLAGS, &fixed), 0u);
  ASSERT_EQ(KiEntitySetEntity(scene, scenery, nullptr, 0x40030000u), 0u);
  ASSERT_EQ(KiEntitySetEntity(view_, scene, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  // The quad faces the eye, to the cube's left: x -1.6 .. -1.0, y -0.3 .. 0.3, z 0.
  const KtFloat corners[12] = {-1.6f, -0.3f, 0, -1.0f, -0.3f, 0, -1.0f, 0.3f, 0, -1.6f, 0.3f, 0};
  const Pixel centre = Project(-1.3, 0, 0);
  const KtNat32 x = KtNat32(centre[0]), y = KtNat32(centre[1]);
  ASSERT_LT(x, kWidth);
  ASSERT_LT(y, kHeight);
  Render(GetParam());
  EXPECT_FALSE(Drawn(x, y)) << "nothing there yet";
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(corners);
  KtPrim quad = KiPrimitiveCreatePolygon(4, 1, ids, &cell);
  ASSERT_NE(quad, nullptr);
  KiPrimitiveSetSidedness(quad, 0);
  KtPrimRef reference = KiPrimitiveReferenceCreate(quad);
  ASSERT_NE(reference, nullptr);
  KtEntity part = KiEntityCreatePrimitive("quad", KI_PRIMITIVE_ENTITY_LIST, reference);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(KiEntitySetEntity(scenery, part, nullptr, 0x30000u), 0u);
  Render(GetParam());
  EXPECT_TRUE(Drawn(x, y)) << "the scenery's quad at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Road, FirstImage, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Queued" : "AtOnce"; });

}  // namespace

