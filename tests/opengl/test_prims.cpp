// Primitives drawn by the renderer's own walk on a headless GL context:
// a polygon mesh (a convex quad as one polygon, a triangle) in an
// orthographic view covers exactly the pixels whose centres its polygons
// hold, worked out here from the view's own volume, in the material's
// colour; an instance draws its members through its matrix (moved,
// scaled, mirrored, turned), a group in place, and the instance's
// material beats the members' own only under expansion-flags bit 0x800;
// nesting past the context's model-view stack is refused with a status
// and a diagnostic and leaves GL without an error; an interrupt stops the
// list after the primitive that saw it; the polygon offset control
// brackets the list render (and pushes back the hidden-line render's
// depth pass); each invalidation rebuilds what it names and no more;
// queries answer llvmpipe's figures in an image of their own. Frames
// are 32 x 24.
#include <EGL/egl.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/shading_ids.h"
#include "ki/system_ids.h"
#include "ki/geometry_fields.h"
#include "ki/geometry_ids.h"
#include "ki/geomops_triangulate.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "opengl/gl_image_engine.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_install.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace {

using P2 = std::array<double, 2>;

GLint g_stack_depth = 0;
KtStatus ReadStackDepth(KtPrimRef) noexcept { return glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &g_stack_depth), 0; }
// The polygon offset in force while the list is drawn.
GLboolean g_fill = 0, g_line = 0;
GLfloat g_factor = 0, g_units = 0;
std::vector<GLboolean> g_fills;  // per list render
KtStatus ReadOffset(KtPrimRef) noexcept {
  g_fill = glIsEnabled(GL_POLYGON_OFFSET_FILL), g_line = glIsEnabled(GL_POLYGON_OFFSET_LINE);
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &g_factor), glGetFloatv(GL_POLYGON_OFFSET_UNITS, &g_units);
  g_fills.push_back(g_fill);
  return 0;
}
// The own list render with the engine's interrupt bit raised before it.
KtStatus (*g_list_render)(KtPrimRef) noexcept = nullptr;
KtStatus InterruptedListRender(KtPrimRef list) noexcept {
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) || !cell.value.ptr) return KI_STATUS_FAIL;
  *static_cast<KtNat32 *>(cell.value.ptr) |= 0x40u;
  return g_list_render(list);
}
using Polygon = std::vector<P2>;
// A procedural primitive's expansion: a temporary copy of one mesh, counted.
KtPrim g_expanded_from = nullptr;
int g_expansions = 0;
KtPrimRef ExpandToCopy(KtPrim, void *, KtContents contents, KtNat32) {
  ++g_expansions;
  KtPrim copy = KiPrimitiveCopy(g_expanded_from, contents);
  if (!copy) return nullptr;
  KiPrimitiveSetFlags(copy, KiPrimitiveGetFlags(copy) | KI_PRIM_FLAG_TEMPORARY);
  return KiPrimitiveReferenceCreate(copy);
}
// A GL procedural class that draws one quad of its own and says what it saw.
struct ClassSeen {
  int renders = 0, destroys = 0;
  KtNat32 flags = 0;
} g_class;
KtNat32 ClassFlags(KtPrim, void *) noexcept { return 0x1; }
KtStatus ClassRender(KtPrim, void *data, KtNat32 flags, void *context) noexcept {
  ++g_class.renders, g_class.flags = flags;
  if (!context) return KI_STATUS_FAIL;
  const auto *q = static_cast<const std::vector<P2> *>(data);
  glBegin(GL_POLYGON);
  for (const P2 &p : *q) glVertex3d(p[0], p[1], 0);
  glEnd();
  return KI_STATUS_OK;
}
KtStatus ClassDestroy(KtPrim, void *) noexcept { return ++g_class.destroys, KI_STATUS_OK; }
// The GL display lists that exist when the list render starts and after it.
std::vector<GLuint> g_lists_before, g_lists_after;
std::vector<GLuint> Lists() {
  std::vector<GLuint> names;
  for (GLuint n = 1; n < 256; ++n)
    if (glIsList(n)) names.push_back(n);
  return names;
}
KtStatus (*g_plain_render)(KtPrimRef) noexcept = nullptr;
KtStatus ListsAround(KtPrimRef list) noexcept {
  g_lists_before = Lists();
  const KtStatus s = g_plain_render(list);
  g_lists_after = Lists();
  return s;
}

class GLPrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    engine_.Start(kWidth, kHeight);
    if (HasFatalFailure()) return;
    const KtFloat from[3] = {0, 0, 5}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0), 0u);
    KtEnum kind = 0;
    ASSERT_EQ(KiViewGetOpenGLViewingVolume(KiViewGet(), &kind, &l_, &r_, &b_, &t_, &n_, &f_), 0u);
    KtData off = kv_cell_enum(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_LIGHTING, &off), 0u);
    KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_CLEAR_COLOUR, &black), 0u);
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
    const KtFloat red[3] = {0.8f, 0.2f, 0.2f};
    ASSERT_EQ(KiMaterialSetColour(material_, red), 0u);
  }
  void TearDown() override {
    if (!engine_.up) return;
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    // Instances and groups share their members, so every primitive the test
    // made goes here, the last made first (holders before their members).
    for (auto p = made_.rbegin(); p != made_.rend(); ++p) KiPrimitiveDestroy(*p);
    for (KtPrimRef r : members_) KiPrimitiveReferenceDestroy(r, 0);
    if (material_) KiMaterialDestroy(material_);  // the test's own use; meshes gave theirs back
    engine_.Stop();
  }
  // A mesh of the polygons at z = 0, in the test's material unless bare.
  KtPrim Mesh(const std::vector<Polygon> &polygons, bool bare = false) {
    std::vector<KtFloat> at;
    std::vector<KtNat32> corners, indices;
    for (const Polygon &q : polygons) {
      corners.push_back(KtNat32(q.size()));
      for (const P2 &p : q) indices.push_back(KtNat32(at.size() / 3)), at.insert(at.end(), {KtFloat(p[0]), KtFloat(p[1]), 0});
    }
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, at.data());
    KtPrim p = KiPrimitiveCreateMesh(KtNat32(polygons.size()), nullptr, corners.data(), indices.data(), 1, &id, &cell);
    EXPECT_NE(p, nullptr);
    if (p && !bare) {
      EXPECT_EQ(KiPrimitiveSetMaterial(p, material_), 0u);
    }
    return Keep(p);
  }
  KtPrim Keep(KtPrim p) {
    if (p) made_.push_back(p);
    return p;
  }
  // A mesh over shared vertices (polygons as index lists), with normals
  // (0, 0, 1) when asked, so that it is cut into strips.
  KtPrim SharedMesh(const std::vector<P2> &points, const std::vector<std::vector<KtNat32>> &polygons, bool normals) {
    std::vector<KtFloat> at, up;
    for (const P2 &p : points) at.insert(at.end(), {KtFloat(p[0]), KtFloat(p[1]), 0}), up.insert(up.end(), {0, 0, 1});
    std::vector<KtNat32> corners, indices;
    for (const auto &q : polygons) corners.push_back(KtNat32(q.size())), indices.insert(indices.end(), q.begin(), q.end());
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData cells[2] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, at.data()), kv_cell_pointer(KI_TYPE_FLOAT_PTR, up.data())};
    KtPrim p = KiPrimitiveCreateMesh(KtNat32(polygons.size()), nullptr, corners.data(), indices.data(), normals ? 2 : 1,
                                     ids, cells);
    EXPECT_NE(p, nullptr);
    if (p) {
      EXPECT_EQ(KiPrimitiveSetMaterial(p, material_), 0u);
    }
    return Keep(p);
  }
  // Every vertex of the primitive moved in the plane, behind the renderer's back.
  static void MoveVertices(KtPrim p, double dx, double dy) {
    const KtContents c = KiPrimitiveGetContents(p);
    const KvFieldRef next = KvContentsFieldRef(c, KI_PROP_VERT_NEXT), world = KvContentsFieldRef(c, KI_PROP_VERT_WORLD);
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell), 0u);
    const KtVert first = *static_cast<KtVert *>(cell.value.ptr);
    for (KtVert v = first; v;) {
      auto *at = const_cast<KtFloat *>(kv_field_array<KtFloat>(v, world, 3));
      at[0] += KtFloat(dx), at[1] += KtFloat(dy);
      v = kv_field_load<KtVert>(v, next);
      if (v == first) break;
    }
  }
  std::vector<unsigned char> Frame() const {
    const auto *d = static_cast<const unsigned char *>(image_->Data);
    return {d, d + size_t(image_->RowOffset) * kHeight};
  }
  void SetCache(KtEnum mode) {
    KtData cell = kv_cell_enum(mode);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_GEOMETRY_CACHE, &cell), 0u);
  }
  // A member list for a group or instance, which keeps its own references.
  KtPrimRef Members(KtPrim p) {
    KtPrimRef r = KiPrimitiveReferenceCreate(p);
    if (r) members_.push_back(r);
    return r;
  }
  KtPrim Instance(KtPrim member, const KtMatrix m) {
    KtPrim instance = Keep(KiPrimitiveCreateInstance(Members(member)));
    EXPECT_NE(instance, nullptr);
    EXPECT_EQ(KiPrimitiveSetTransform(instance, KiTransformDefine(m)), 0u);
    return instance;
  }
  KtPrim Translated(KtPrim member, double dx, double dy) {
    const KtMatrix m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, dx, dy, 0, 1};
    return Instance(member, m);
  }
  // The polygons through a matrix in the plane z = 0 (points as rows, p M),
  // corners reversed by a mirror so that they stay counter-clockwise.
  static std::vector<Polygon> Moved(std::vector<Polygon> polygons, const KtMatrix m) {
    for (Polygon &q : polygons) {
      for (P2 &p : q) p = {p[0] * m[0] + p[1] * m[4] + m[12], p[0] * m[1] + p[1] * m[5] + m[13]};
      if (m[0] * m[5] - m[1] * m[4] < 0) std::reverse(q.begin(), q.end());
    }
    return polygons;
  }
  void Scene(KtPrim top) {
    list_ = KiPrimitiveReferenceCreate(top);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  // The frame's mask of a colour (the test material's: 0.8, 0.2, 0.2 in
  // 8 bits); every other pixel black.
  std::vector<bool> Drawn(std::array<int, 3> colour = {204, 51, 51}) {
    std::vector<bool> mask;
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x) {
        const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(y) * image_->RowOffset + x * 3;
        const bool red = p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2], black = !p[0] && !p[1] && !p[2];
        EXPECT_TRUE(red || black) << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
        mask.push_back(red);
      }
    return mask;
  }
  // Per pixel: 1 when its centre lies inside one of the polygons (any
  // simple polygon, by its crossing number), 0 outside, 2 within kMargin
  // of an edge, where GL's snapping of the corners to its sub-pixel grid
  // may decide either way. Row 0 at the top.
  static constexpr double kMargin = 0.01;  // about 1/16 pixel
  std::vector<int> Covered(const std::vector<Polygon> &polygons, double dx = 0, double dy = 0) const {
    std::vector<int> mask;
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x) {
        const double px = l_ + (x + 0.5) * (r_ - l_) / kWidth - dx, py = t_ - (y + 0.5) * (t_ - b_) / kHeight - dy;
        int in = 0;
        for (const Polygon &q : polygons) {
          double nearest = 1e30;
          bool inside = false;
          for (size_t i = 0; i < q.size(); ++i) {
            const P2 &a = q[i], &b = q[(i + 1) % q.size()];
            const double ex = b[0] - a[0], ey = b[1] - a[1];
            const double t = std::clamp(((px - a[0]) * ex + (py - a[1]) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(px - a[0] - t * ex, py - a[1] - t * ey));
            if ((a[1] > py) != (b[1] > py) && px < a[0] + (py - a[1]) * ex / ey) inside = !inside;
          }
          if (nearest > kMargin && inside) in = 1;
          else if (nearest <= kMargin && !in) in = 2;
        }
        mask.push_back(in);
      }
    return mask;
  }
  // Pixels drawn against coverage, those near an edge aside.
  static int Wrong(const std::vector<bool> &drawn, const std::vector<int> &want) {
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i) wrong += want[i] != 2 && drawn[i] != (want[i] == 1);
    return wrong;
  }
  // Drawn against covered, pixels near an edge aside; the picture on failure.
  void ExpectCoverage(const std::vector<bool> &drawn, const std::vector<int> &want) const {
    std::string picture;
    int inside = 0;
    for (KtNat32 y = 0; y < kHeight; ++y, picture += '\n')
      for (KtNat32 x = 0; x < kWidth; ++x) {
        const KtNat32 i = y * kWidth + x;
        inside += want[i] == 1;
        picture += want[i] == 2 ? (drawn[i] ? '/' : '\\') : want[i] == 1 ? (drawn[i] ? '#' : '-') : (drawn[i] ? '+' : ' ');
      }
    EXPECT_EQ(Wrong(drawn, want), 0) << "(- missing, + extra)\n" << picture;
    EXPECT_GT(inside, 60);
  }
  static constexpr KtNat32 kWidth = 32, kHeight = 24;
  // Corners off the pixel-centre grid (pixels are 1/8 wide), counter-clockwise.
  const std::vector<Polygon> shapes_ = {{{-1.71, -1.13}, {-0.27, -1.38}, {-0.52, 0.61}, {-1.58, 0.33}},
                                        {{0.21, 0.14}, {1.63, -0.07}, {0.94, 1.19}}};
  velum_test::GLImageEngine engine_;
  KtImage *&image_ = engine_.image;
  KtMaterial material_ = nullptr;
  KtPrimRef list_ = nullptr;
  std::vector<KtPrim> made_;
  std::vector<KtPrimRef> members_;
  KtDouble l_ = 0, r_ = 0, b_ = 0, t_ = 0, n_ = 0, f_ = 0;
};

TEST_F(GLPrimTest, AMeshCoversThePixelsItsPolygonsHoldInItsMaterialsColour) {
  Scene(Mesh(shapes_));
  velum_test::DiagnosticRecorder seen;
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered(shapes_));
  EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
}

TEST_F(GLPrimTest, InstancesMoveTheirMembersAndGroupsDrawThemInPlace) {
  // Two levels: a translated instance of a translated instance of the mesh.
  KtPrim mesh = Mesh(shapes_);
  KtPrim inner = Translated(mesh, 0.25, -0.375);
  KtPrim outer = Translated(inner, -0.125, 0.5);
  Scene(Keep(KiPrimitiveCreateGroup(Members(outer))));
  ASSERT_EQ(KiOpenGLRender(), 0u);
  const std::vector<bool> drawn = Drawn();
  ExpectCoverage(drawn, Covered(shapes_, 0.125, 0.125));
  EXPECT_GT(Wrong(drawn, Covered(shapes_)), 10) << "the members moved";
}

TEST_F(GLPrimTest, AScalingOrMirroringInstanceDrawsItsMembersThroughItsMatrix) {
  const KtMatrix rows[] = {{1.25, 0, 0, 0, 0, 1.25, 0, 0, 0, 0, 1.25, 0, 0.1, -0.2, 0, 1},  // GL_NORMALIZE
                           {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.3, 0, 0, 1},              // a mirror
                           {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};              // a quarter turn
  for (const KtMatrix &m : rows) {
    SCOPED_TRACE(m[0]);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);  // the primitives go at the end
    Scene(Instance(Mesh(shapes_), m));
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    ExpectCoverage(Drawn(), Covered(Moved(shapes_, m)));
    EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
  }
}

TEST_F(GLPrimTest, AnInstancesMaterialWinsOverItsMembersOwnOnlyWhenTheFlagsSaySo) {
  KtMaterial green = KiMaterialCreate();
  ASSERT_NE(green, nullptr);
  const KtFloat colour[3] = {0.2f, 0.8f, 0.2f};
  ASSERT_EQ(KiMaterialSetColour(green, colour), 0u);
  KtPrim instance = Keep(KiPrimitiveCreateInstance(Members(Mesh(shapes_))));
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(instance, green), 0u);
  Scene(instance);
  for (bool wins : {false, true}) {
    SCOPED_TRACE(wins);
    if (wins) {  // the expansion flags' bit 0x800
      KtData flags{};
      ASSERT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &flags), 0u);
      flags.value.n32 |= 0x800u;
      ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &flags), 0u);
    }
    ASSERT_EQ(KiOpenGLRender(), 0u);
    ExpectCoverage(wins ? Drawn({51, 204, 51}) : Drawn(), Covered(shapes_));
  }
  KiMaterialDecrementReferenceCount(green);
}

TEST_F(GLPrimTest, NestingPastTheModelViewStackIsRefusedWithoutAGLError) {
  void *list_render = KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&ReadStackDepth)), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, list_render), 0u);
  const int limit = std::min(64, g_stack_depth - 4);  // 28 on llvmpipe, whose stack is 32 deep
  ASSERT_GT(limit, 0);
  for (int levels : {limit, limit + 1}) {
    SCOPED_TRACE(levels);
    KtPrim top = Mesh(shapes_);
    for (int i = 0; i < levels; ++i) top = Translated(top, i % 2 ? 0.0625 : -0.0625, 0);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);  // the primitives go at the end
    Scene(top);
    velum_test::DiagnosticRecorder seen;
    const KtStatus s = KiOpenGLRender();
    EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
    if (levels == limit) {
      EXPECT_EQ(s, 0u);
      ExpectCoverage(Drawn(), Covered(shapes_, levels % 2 ? -0.0625 : 0));
      EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(1490).empty());
    } else {
      EXPECT_EQ(s, KtStatus(KI_STATUS_REFUSED));
      const std::vector<bool> drawn = Drawn();
      EXPECT_EQ(std::count(drawn.begin(), drawn.end(), true), 0);
      EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1490).size(), 1u);
    }
  }
}

TEST_F(GLPrimTest, AnInterruptStopsTheListAfterThePrimitiveThatSawIt) {
  // The quad alone, then the triangle: only the quad is drawn.
  list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(Mesh({shapes_[0]})),
                                     KiPrimitiveReferenceCreate(Mesh({shapes_[1]})));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  g_list_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&InterruptedListRender)), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0x40u);
  ExpectCoverage(Drawn(), Covered({shapes_[0]}));
  // The next image starts with the bit clear: both are drawn.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(g_list_render)), 0u);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered(shapes_));
}

TEST_F(GLPrimTest, ThePolygonOffsetControlBracketsTheListRender) {
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&ReadOffset)), 0u);
  struct Row {
    KtEnum offset, draw_mode;
    GLboolean fill, line;
    GLfloat f;
  } rows[] = {{1, 1, 1, 0, 1.0f}, {2, 1, 1, 0, -1.0f}, {1, 2, 0, 1, 1.0f}, {2, 4, 0, 1, -1.0f}, {3, 1, 1, 0, 0.0f}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.offset << " " << r.draw_mode);
    KtData offset = kv_cell_enum(r.offset), mode = kv_cell_enum(r.draw_mode);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_POLYGON_OFFSET, &offset), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_DRAW_MODE, &mode), 0u);
    g_factor = g_units = 99;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_EQ(g_fill, r.fill);
    EXPECT_EQ(g_line, r.line);
    EXPECT_EQ(g_factor, r.f);
    EXPECT_EQ(g_units, r.f);
    // Without the control the list is drawn unpushed.
    offset = kv_cell_enum(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_POLYGON_OFFSET, &offset), 0u);
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_FALSE(g_fill || g_line);
  }
  // The hidden-line render's depth pass is pushed back, its edge pass not.
  g_fills.clear();
  ASSERT_EQ(KiOpenGLRenderHiddenLine(), 0u);
  EXPECT_EQ(g_fills, (std::vector<GLboolean>{1, 0}));
  EXPECT_EQ(g_factor, 1.0f);
}

TEST_F(GLPrimTest, ANonConvexPolygonCoversExactlyItsPixels) {
  // An arrow head whose notch is not at the first corner, and an L: a fan
  // from the first corner would spill over the notch of each.
  const std::vector<Polygon> concave = {{{-1.83, -1.21}, {-0.12, -0.31}, {-1.79, 0.93}, {-1.07, -0.23}},
                                        {{0.13, -1.37}, {1.77, -1.29}, {1.71, -0.58}, {0.81, -0.61}, {0.86, 1.26}, {0.18, 1.19}}};
  Scene(Mesh(concave));
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered(concave));
}

TEST_F(GLPrimTest, StorageModesGiveOneFrameAndKeepWhatTheyStoredUntilInvalidated) {
  // A 3 x 2 grid of quads over shared vertices (with normals: cut into
  // strips) beside the test's loose polygons.
  std::vector<P2> points;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) points.push_back({0.19 + 0.43 * i, -1.41 + 0.37 * j});
  std::vector<std::vector<KtNat32>> quads;
  for (KtNat32 j = 0; j < 2; ++j)
    for (KtNat32 i = 0; i < 3; ++i) quads.push_back({4 * j + i, 4 * j + i + 1, 4 * j + i + 5, 4 * j + i + 4});
  const Polygon grid = {points[0], points[3], points[11], points[8]};
  velum_test::DiagnosticRecorder seen;
  for (bool normals : {false, true}) {
    SCOPED_TRACE(normals);
    std::vector<std::vector<unsigned char>> frames;
    for (KtEnum mode : {0u, 1u, 3u}) {
      SCOPED_TRACE(mode);
      SetCache(mode);
      KiPrimitiveListSet(nullptr);
      if (list_) KiPrimitiveReferenceDestroy(list_, 0);
      KtPrim loose = Mesh({shapes_[0]}), tiles = SharedMesh(points, quads, normals);
      list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(loose), KiPrimitiveReferenceCreate(tiles));
      ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
      const KtFloat red[3] = {0.8f, 0.2f, 0.2f}, blue[3] = {0.2f, 0.2f, 0.8f};
      ASSERT_EQ(KiMaterialSetColour(material_, red), 0u);
      ASSERT_EQ(KiOpenGLMaterialInvalidate(material_, 0x1), 0u);
      ASSERT_EQ(KiOpenGLRender(), 0u);
      ExpectCoverage(Drawn(), Covered({shapes_[0], grid}));
      frames.push_back(Frame());
      ASSERT_EQ(KiOpenGLRender(), 0u);  // from what was stored
      EXPECT_EQ(Frame(), frames.back());
      // A colour change the renderer is told of shows in every mode; untold,
      // the material's GL record keeps the colour it was converted with.
      ASSERT_EQ(KiMaterialSetColour(material_, blue), 0u);
      ASSERT_EQ(KiOpenGLRender(), 0u);
      EXPECT_EQ(Frame(), frames.back());
      ASSERT_EQ(KiOpenGLMaterialInvalidate(material_, 0x1), 0u);
      ASSERT_EQ(KiOpenGLRender(), 0u);
      ExpectCoverage(Drawn({51, 51, 204}), Covered({shapes_[0], grid}));
      // Moved vertices: drawn moved at once without storage, and by the
      // stored modes only once the primitive is invalidated.
      MoveVertices(tiles, 0.0, 0.5);
      const Polygon moved = {points[0], points[3], points[11], points[8]};
      Polygon up = moved;
      for (P2 &p : up) p[1] += 0.5;
      ASSERT_EQ(KiOpenGLRender(), 0u);
      ExpectCoverage(Drawn({51, 51, 204}), Covered({shapes_[0], mode ? grid : up}));
      ASSERT_EQ(KiOpenGLPrimitiveInvalidate(tiles, 0x1), 0u);
      ASSERT_EQ(KiOpenGLRender(), 0u);
      ExpectCoverage(Drawn({51, 51, 204}), Covered({shapes_[0], up}));
    }
    EXPECT_EQ(frames[1], frames[0]) << "a display list draws what client arrays draw";
    EXPECT_EQ(frames[2], frames[0]) << "a data cache draws what client arrays draw";
  }
  EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at any image end";
}

TEST_F(GLPrimTest, ADisplayListIsDeletedInItsContextWhenItsPrimitiveNeedsNoneOrGoes) {
  SetCache(1);
  KtPrim mesh = Mesh(shapes_);
  Scene(mesh);
  g_plain_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&ListsAround)), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_TRUE(g_lists_before.empty());
  ASSERT_EQ(g_lists_after.size(), 1u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_lists_before, g_lists_after) << "the list is kept and called";
  // Invalidated between images: deleted then (in its context), made again.
  ASSERT_EQ(KiOpenGLPrimitiveInvalidate(mesh, 0x1), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_TRUE(g_lists_before.empty());
  EXPECT_EQ(g_lists_after.size(), 1u);
  // The primitive destroyed between images takes its list with it.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  made_.erase(std::find(made_.begin(), made_.end(), mesh));
  ASSERT_EQ(KiPrimitiveDestroy(mesh), 0u);
  Scene(Mesh({shapes_[1]}));
  SetCache(0);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_TRUE(g_lists_before.empty());
  EXPECT_TRUE(g_lists_after.empty());
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(g_plain_render)), 0u);
}

TEST_F(GLPrimTest, ACopiedPrimitiveStartsWithoutTheRecordOfItsSource) {
  KtPrim mesh = Mesh(shapes_);
  Scene(mesh);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  auto record = [](KtPrim p) -> void * {
    KtData cell{};
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_GL_PROPS, &cell) || !cell.value.ptr) return nullptr;
    return *static_cast<void **>(cell.value.ptr);
  };
  void *own = record(mesh);
  ASSERT_NE(own, nullptr);
  KtPrim copy = Keep(KiPrimitiveCopy(mesh, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(record(copy), nullptr);
  EXPECT_EQ(record(mesh), own);
  // The copy, moved, gets a record of its own at its first conversion.
  MoveVertices(copy, 0.25, 0.0);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(mesh), KiPrimitiveReferenceCreate(copy));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_NE(record(copy), nullptr);
  EXPECT_NE(record(copy), own);
  std::vector<Polygon> both = shapes_;
  for (Polygon q : shapes_) {
    for (P2 &p : q) p[0] += 0.25;
    both.push_back(q);
  }
  const std::vector<bool> drawn = Drawn();
  // Where the copies overlap either may win; every pixel of their union is drawn.
  std::vector<int> want = Covered(both);
  EXPECT_EQ(Wrong(drawn, want), 0);
}

// Every allocation of a frame's conversion and drawing refused in turn,
// in each storage mode: a failure status, nothing left behind once the
// primitive goes, and the next frame drawn whole.
TEST_F(GLPrimTest, RefusedAllocationsOverConversionAndDrawingLeaveNothing) {
  for (KtEnum mode : {0u, 1u, 3u}) {
    SCOPED_TRACE(mode);
    SetCache(mode);
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      KtPrim mesh = Mesh(shapes_);
      made_.pop_back();  // given back here
      // Cut into triangles unarmed: a triangulation refused an allocation
      // answers success having lost a polygon (the geometric operations' fault).
      ASSERT_EQ(KiPrimitiveTriangulate(mesh, KI_TRIANGULATE_ONLY), 0u);
      Scene(mesh);
      run.Armed([] { return KiOpenGLRender(); });
      EXPECT_EQ(KiOpenGLRender(), 0u);
      ExpectCoverage(Drawn(), Covered(shapes_));
      KiPrimitiveListSet(nullptr);
      KiPrimitiveReferenceDestroy(list_, 0);
      list_ = nullptr;
      EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
    });
    EXPECT_GT(points, 3u) << "the record, its layout, the GL primitive, the arrays";
  }
}

TEST_F(GLPrimTest, AMaterialIsConvertedOnceAndAgainForProgramsWhenTheyAreOn) {
  Scene(Mesh(shapes_));
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered(shapes_));
  // Converted once: a change the renderer is not told of does not show.
  const KtFloat blue[3] = {0.2f, 0.2f, 0.8f};
  ASSERT_EQ(KiMaterialSetColour(material_, blue), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered(shapes_));
  // With programmable shading the material is converted again for its
  // programs (their own cache) and drawn by them, in its new colour: blue
  // where the shapes are, lit per pixel.
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  int blues = 0, other = 0;
  for (KtNat32 i = 0; i < kWidth * kHeight; ++i) {
    const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(i / kWidth) * image_->RowOffset + i % kWidth * 3;
    if (p[2] > 150 && p[0] < 80 && p[0] == p[1]) ++blues;
    else if (p[0] || p[1] || p[2]) ++other;
  }
  EXPECT_GT(blues, 0);
  EXPECT_EQ(other, 0);
  // Outside an image the first standalone record fails: the context record
  // of id 0 is left half made (it cannot be probed there) and serves the next.
  KiOpenGLMaterialDestroy(KiOpenGLMaterialCreate(material_));
  // Without programs the fixed path converts it afresh, in its new colour.
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &off), 0u);
  ASSERT_EQ(KiOpenGLMaterialInvalidate(material_, 0x1), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn({51, 51, 204}), Covered(shapes_));
  KtOpenGLMaterial *own = KiOpenGLMaterialCreate(material_);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(KiOpenGLMaterialGetNumPasses(own), 1u);
  KtData kind{};
  EXPECT_EQ(KiOpenGLMaterialGet(own, 0, &kind), 0u);
  EXPECT_EQ(kind.value.n32, 0u) << "a fixed-function record";
  EXPECT_EQ(KiOpenGLMaterialGet(own, 1, &kind), KI_SEVERITY_ERROR | 0x102u);
  EXPECT_EQ(KiOpenGLMaterialIsBlend(own), 0);
  EXPECT_EQ(KiOpenGLMaterialDestroy(own), 0u);
}

// A record knows its material by the material's shaders too: a material
// whose colour shader is a new one (as a new material where a destroyed one
// stood has) is converted again, in the new shader's colour.
TEST_F(GLPrimTest, AMaterialOfNewShadersIsConvertedAgain) {
  Scene(Mesh(shapes_));
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered(shapes_));
  KtShader blue = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(blue, nullptr);
  const KtFloat colour[3] = {0.2f, 0.2f, 0.8f};
  ASSERT_EQ(KiShaderSetColour(blue, colour), 0u);
  ASSERT_EQ(KiMaterialSetShader(material_, blue), 0u);
  KiShaderDestroy(blue);  // the material holds its own use
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn({51, 51, 204}), Covered(shapes_));
}

TEST_F(GLPrimTest, AProceduralPrimitiveIsExpandedOnceAndKeptUntilInvalidated) {
  g_expanded_from = Mesh(shapes_);
  g_expansions = 0;
  KtProceduralClass *klass = KiProceduralClassCreate();
  ASSERT_NE(klass, nullptr);
  ASSERT_EQ(KiProceduralClassSetCallBack(klass, KI_PROCEDURAL_SLOT_EXPAND, reinterpret_cast<void *>(&ExpandToCopy)), 0u);
  KtPrim procedural = KiPrimitiveCreateProcedural(klass, nullptr);
  ASSERT_NE(procedural, nullptr);
  Scene(procedural);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(KiOpenGLRender(), 0u);
    ExpectCoverage(Drawn(), Covered(shapes_));
  }
  EXPECT_EQ(g_expansions, 1) << "the expansion is kept between frames";
  ASSERT_EQ(KiOpenGLPrimitiveInvalidate(procedural, 0x1), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered(shapes_));
  EXPECT_EQ(g_expansions, 2);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  EXPECT_EQ(KiPrimitiveDestroy(procedural), 0u);  // its expansion goes with its record
  KiProceduralClassDestroy(klass);
}

TEST_F(GLPrimTest, AGLProceduralClassDrawsItsPrimitiveAndIsToldOfItsEnd) {
  KtPrim mesh = Mesh(shapes_);
  Scene(mesh);
  KtOpenGLProceduralClass *klass = KiOpenGLProceduralClassCreate();
  ASSERT_NE(klass, nullptr);
  EXPECT_EQ(KiOpenGLProceduralClassSetCallback(klass, 4, reinterpret_cast<KtFunc>(&ClassRender)), 2u);
  EXPECT_EQ(KiOpenGLProceduralClassSetCallback(nullptr, 0, reinterpret_cast<KtFunc>(&ClassRender)), 2u);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(klass, 0, reinterpret_cast<KtFunc>(&ClassRender)), 0u);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(klass, 2, reinterpret_cast<KtFunc>(&ClassDestroy)), 0u);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(klass, 3, reinterpret_cast<KtFunc>(&ClassFlags)), 0u);
  EXPECT_EQ(KiOpenGLPrimitiveSetProceduralClass(nullptr, klass, nullptr), 2u);
  std::vector<P2> own = {{-0.53, -0.71}, {0.87, -0.71}, {0.87, 0.66}, {-0.53, 0.66}};
  g_class = {};
  ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(mesh, klass, &own), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ExpectCoverage(Drawn(), Covered({own}));  // the class's quad, not the mesh's polygons
  EXPECT_EQ(g_class.renders, 1);
  EXPECT_EQ(g_class.flags & 0x1u, 0x1u);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  made_.erase(std::find(made_.begin(), made_.end(), mesh));
  EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
  EXPECT_EQ(g_class.destroys, 1) << "the class lets go of its data with the primitive";
  EXPECT_EQ(KiOpenGLProceduralClassDestroy(klass), 0u);
}

// Each change the engine makes, the notice it sends through the module's
// invalidation and what the next frame rebuilds: display lists missing
// when the list render starts were made again for that frame. The frame
// after shows the change and the one after that rebuilds nothing.
TEST_F(GLPrimTest, EachInvalidationRebuildsWhatItNamesAndTheNextFrameShowsTheChange) {
  SetCache(1);
  KtPrim loose = Mesh({shapes_[0]}), member = Mesh({shapes_[1]});
  KtPrim group = Keep(KiPrimitiveCreateGroup(Members(member)));
  list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(loose), KiPrimitiveReferenceCreate(group));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  KtPrimRef group_only = Members(group);
  g_plain_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&ListsAround)), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ASSERT_EQ(g_lists_after.size(), 2u) << "one list per mesh";
  Polygon first = shapes_[0], second = shapes_[1];
  std::array<int, 3> colour = {204, 51, 51};
  const KtFloat red[3] = {0.8f, 0.2f, 0.2f}, blue[3] = {0.2f, 0.2f, 0.8f};
  struct Row {
    const char *change;
    std::function<KtStatus()> make;  // the change and its notice
    size_t rebuilt;                  // display lists made again
  };
  const Row rows[] = {
      {"a vertex moved", [&] {
         MoveVertices(loose, 0.0, 0.25);
         for (P2 &p : first) p[1] += 0.25;
         return KiOpenGLInvalidate(loose, 6, 0x1);
       }, 1},
      {"a group member's vertex moved", [&] {
         MoveVertices(member, -0.25, 0.0);
         for (P2 &p : second) p[0] -= 0.25;
         return KiOpenGLInvalidate(group_only, 5, 0x1);
       }, 1},
      {"a colour changed", [&] {
         KiMaterialSetColour(material_, blue);
         colour = {51, 51, 204};
         return KiOpenGLInvalidate(material_, 10, 0x1);
       }, 0},
      {"a decal layer", [&] {
         KiMaterialSetColour(material_, red);
         colour = {204, 51, 51};
         return KiOpenGLDecalInvalidate(material_, nullptr, 0x1);
       }, 0},
      {"the tone list", [&] { return KiOpenGLInvalidate(nullptr, 4, 0x1); }, 0},
      {"a general change", [&] { return KiOpenGLGeneralInvalidate(list_, 7, 0x10); }, 0},
      {"a whole list", [&] { return KiOpenGLPrimitiveListInvalidate(nullptr, 0xFF); }, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.change);
    ASSERT_EQ(row.make(), 0u);
    ASSERT_EQ(KiOpenGLRender(), 0u);
    ExpectCoverage(Drawn(colour), Covered({first, second}));
    ASSERT_EQ(g_lists_after.size(), 2u);
    EXPECT_EQ(g_lists_after.size() - g_lists_before.size(), row.rebuilt);
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_EQ(g_lists_before, g_lists_after) << "nothing else is rebuilt";
  }
  // Notices the module cannot route.
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 12, 0), KI_SEVERITY_WARNING | 0x100u);
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 0, 0), KI_SEVERITY_WARNING | 0x100u);
  EXPECT_EQ(KiOpenGLShaderInvalidate(nullptr, 0x1), KtStatus(KI_STATUS_FAIL));
  KtShader plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(KiOpenGLShaderInvalidate(plain, 0x1), KtStatus(KI_STATUS_FAIL)) << "a colour shader";
  KiShaderDestroy(plain);
  KtShader point = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(KiOpenGLShaderInvalidate(point, 0x1), 0u);
  KiShaderDestroy(point);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(g_plain_render)), 0u);
}

// On llvmpipe, outside any image: each query opens a device image of its
// own and leaves no context current after it.
TEST_F(GLPrimTest, QueriesAnswerLlvmpipesFiguresAndLeaveNoContextCurrent) {
  const struct {
    KtNat32 kind, answer;
  } figures[] = {{5, 20}, {6, 10}, {7, 0x5}, {9, 6}, {10, 1}};
  for (const auto &f : figures) {
    KtData out{};
    EXPECT_EQ(KiOpenGLQuery(f.kind, nullptr, &out), 0u) << f.kind;
    EXPECT_EQ(out.value.n32, f.answer) << f.kind;
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << f.kind;
  }
  for (const auto &[name, shadows] : {std::pair{"spot", 1u}, std::pair{"point", 0u}}) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    ASSERT_NE(light, nullptr);
    KtData out{};
    EXPECT_EQ(KiOpenGLQuery(8, light, &out), 0u);
    EXPECT_EQ(out.value.n32, shadows) << name;
    KiShaderDestroy(light);
  }
}

}  // namespace
