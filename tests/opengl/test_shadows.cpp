// Shadow maps drawn on a headless GL context and read back at 256 x 256:
// a unit box floating over a plane under a distant light, seen straight
// from above, casts the box's projection along the light, whose outline is
// worked out here in closed form and drawn by POV-Ray 3.7, by the fixed
// path and by GPU programs; the framebuffer-object and drawable
// targets give the same shadow; a box that casts no shadow leaves the
// plane lit; a map is kept while its light moves less than 0.001 and made
// again past it; N shadowed lights draw N + 2 scene passes.
#include <EGL/egl.h>
#include <unistd.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/opengl_device_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/gl_image_engine.h"
#include "support/diagnostics_support.h"
#include "support/gl_support.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace gl_shadows {

constexpr KtNat32 kSize = 256;

// List renders seen (the depth pass of a map and every scene pass).
int g_list_renders = 0;
KtStatus (*g_list_render)(KtPrimRef) noexcept = nullptr;
KtStatus CountListRender(KtPrimRef list) noexcept {
  ++g_list_renders;
  return g_list_render(list);
}

class GLShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    KtDouble volume[6] = {};
    engine_.StartFacingZ(kSize, 10, 8.0, volume);
    if (HasFatalFailure()) return;
    l_ = volume[0], r_ = volume[1], b_ = volume[2], t_ = volume[3], n_ = volume[4], f_ = volume[5];
    Enum(KI_CONTROL_OPENGL_LIGHTING, 2);
    Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, 0);
    Enum(KI_CONTROL_OPENGL_SHADOWS, 2);
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    using Corner = std::array<KtFloat, 3>;
    plane_ = Mesh({{Corner{-4, -4, 0}, Corner{4, -4, 0}, Corner{4, 4, 0}, Corner{-4, 4, 0}}});
    // The box [-0.5, 0.5]^2 x [1, 2], faces wound counter-clockwise from outside.
    const std::array<KtFloat, 3> p[8] = {{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1},
                                         {-0.5f, -0.5f, 2}, {0.5f, -0.5f, 2}, {0.5f, 0.5f, 2}, {-0.5f, 0.5f, 2}};
    box_ = Mesh({{p[0], p[3], p[2], p[1]}, {p[4], p[5], p[6], p[7]}, {p[0], p[1], p[5], p[4]},
                 {p[1], p[2], p[6], p[5]}, {p[2], p[3], p[7], p[6]}, {p[3], p[0], p[4], p[7]}});
    list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(plane_), KiPrimitiveReferenceCreate(box_));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    KtShader ambient = Light("ambient");
    Triple(ambient, "colour", 0.25f, 0.25f, 0.25f);
    KtData one = kv_cell_float(1);
    ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &one), 0u);
  }
  void TearDown() override {
    if (!engine_.up) return;
    if (g_list_render) KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(g_list_render));
    g_list_render = nullptr;
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : {plane_, box_})
      if (p) KiPrimitiveDestroy(p);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    if (material_) KiMaterialDestroy(material_);
    engine_.Stop();
  }
  static void Enum(KtNat32 id, KtEnum value) {
    KtData cell = kv_cell_enum(value);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  static void Triple(KtShader s, const char *name, KtFloat x, KtFloat y, KtFloat z, KtNat32 type = KI_TYPE_COLOUR) {
    KtData d = kv_cell_triple(type, x, y, z);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  KtShader Light(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    EXPECT_EQ(KiLightListSet(lights_), 0u);
    return s;
  }
  // A distant light from `from` toward the origin, casting shadows with a map of the resolution.
  KtShader Distant(std::array<KtFloat, 3> from, KtFloat intensity = 1, KtInt32 resolution = 1024) {
    KtShader d = Light("distant");
    Triple(d, "location", from[0], from[1], from[2], KI_TYPE_POINT);
    Triple(d, "to", 0, 0, 0, KI_TYPE_POINT);
    KtData on = kv_cell_boolean(1), size = kv_cell_word(KI_TYPE_INT32, KtNat32(resolution)),
           bright = kv_cell_float(intensity);
    EXPECT_EQ(KiShaderSetArg(d, "shadows", &on), 0u);
    EXPECT_EQ(KiShaderSetArg(d, "shadow resolution", &size), 0u);
    EXPECT_EQ(KiShaderSetArg(d, "intensity", &bright), 0u);
    return d;
  }
  // A mesh of quads facing +z or outward, in the test's material.
  KtPrim Mesh(const std::vector<std::array<std::array<KtFloat, 3>, 4>> &faces) {
    return velum_test::FlatQuadMesh(faces, material_);
  }
  void Render() {
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_TRUE(velum_test::DiagnosticLog::Numbered(939).empty()) << "no GL error at image end";
  }
  double Grey(KtNat32 x, KtNat32 y) const {
    const auto *p = static_cast<const unsigned char *>(image_->Data) + size_t(y) * image_->RowOffset + 3 * x;
    return (p[0] + p[1] + p[2]) / 3.0;
  }
  // The pixel centre's point on the plane.
  std::array<double, 2> At(KtNat32 x, KtNat32 y) const {
    return {l_ + (x + 0.5) * (r_ - l_) / kSize, t_ - (y + 0.5) * (t_ - b_) / kSize};
  }
  static bool UnderBox(const std::array<double, 2> &p) { return std::fabs(p[0]) <= 0.52 && std::fabs(p[1]) <= 0.52; }
  // Plane pixels darker than the lit plane by more than 10/255 (the box's own footprint left out).
  std::vector<bool> ShadowMask() const {
    const double lit = Grey(kSize - 4, 4);
    std::vector<bool> mask(size_t(kSize) * kSize, false);
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x)
        mask[y * kSize + x] = !UnderBox(At(x, y)) && Grey(x, y) < lit - 10;
    return mask;
  }
  static double IoU(const std::vector<bool> &a, const std::vector<bool> &b) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < a.size(); ++i) both += a[i] && b[i], either += a[i] || b[i];
    return either ? double(both) / double(either) : 1.0;
  }
  static size_t Count(const std::vector<bool> &m) { return size_t(std::count(m.begin(), m.end(), true)); }
  // The closed form: the box's points (x, y, z) fall on (x - z a, y - z b) for a light from (a, b, 1).
  std::vector<bool> Projection(double a, double b) const {
    std::vector<bool> mask(size_t(kSize) * kSize, false);
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const auto p = At(x, y);
        bool in = false;
        // The box's shadow: its horizontal slices' squares swept from z = 1 to z = 2.
        for (int k = 0; k <= 64 && !in; ++k) {
          const double z = 1 + k / 64.0, cx = -z * a, cy = -z * b;
          in = std::fabs(p[0] - cx) <= 0.5 && std::fabs(p[1] - cy) <= 0.5;
        }
        mask[y * kSize + x] = in && !UnderBox(p);
      }
    return mask;
  }

  velum_test::GLImageEngine engine_;
  KtImage *&image_ = engine_.image;
  KtPrimRef list_ = nullptr;
  KtPrim plane_ = nullptr, box_ = nullptr;
  KtShaderRef lights_ = nullptr;
  KtMaterial material_ = nullptr;
  KtDouble l_ = 0, r_ = 0, b_ = 0, t_ = 0, n_ = 0, f_ = 0;
};

// A light from (1, 0, 1): the box's shadow is [-2.5, -0.5] x [-0.5, 0.5],
// area 2; the drawn shadow covers it with IoU 0.95 and its area within 3 %.
TEST_F(GLShadowTest, ADistantLightsShadowIsTheBoxsProjectionAlongIt) {
  KtShader light = Distant({1, 0, 1});
  Render();
  const auto drawn = ShadowMask(), closed = Projection(1, 0);
  const double pixel = (r_ - l_) / kSize * (t_ - b_) / kSize;
  EXPECT_GE(IoU(drawn, closed), 0.95);
  EXPECT_NEAR(Count(drawn) * pixel, 2.0, 0.06) << "the projected area";
  EXPECT_EQ(KiOpenGLShadowMapIsValid(light), 1);
  // In the shadow the plane has the colour of the ambient light alone, elsewhere of both.
  const double shadowed = Grey(64, 128), lit = Grey(kSize - 4, 4);
  EXPECT_GT(lit - shadowed, 100);
  Enum(KI_CONTROL_OPENGL_SHADOWS, 0);
  Render();
  EXPECT_EQ(Count(ShadowMask()), 0u) << "without shadows the plane is lit everywhere";
  EXPECT_NEAR(Grey(64, 128), lit, 2);
  KtData off = kv_cell_float(0);
  ASSERT_EQ(KiShaderSetArg(light, "intensity", &off), 0u);
  ASSERT_EQ(KiOpenGLShaderInvalidate(light, 0), 0u);
  Render();
  EXPECT_NEAR(Grey(64, 128), shadowed, 2) << "the ambient light alone";
}

// GPU programs compare the same maps in their shadow samplers: the
// distant light's shadow is the box's projection, and follows the light
// when it moves (the map made again, the sampler and the light's matrix
// read again). A light whose map is not made yet (shadow mode 1) is drawn
// unshadowed, as the fixed path draws it, not in the dark of an empty
// sampler; so is every light where the maps are no depth textures, which
// a program cannot compare.
TEST_F(GLShadowTest, GpuProgramsDrawTheMapsShadowAndALightWithoutOneUnshadowed) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on), 0u);
  KtShader light = Distant({1, 0, 1});
  const auto frame = [&] {
    KiOpenGLRender();  // a context without depth textures warns of its programs' other limits
    std::vector<double> grey(size_t(kSize) * kSize);
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) grey[size_t(y) * kSize + x] = Grey(x, y);
    return grey;
  };
  Enum(KI_CONTROL_OPENGL_SHADOWS, 0);
  const std::vector<double> unshadowed = frame();
  ASSERT_GT(unshadowed[size_t(128) * kSize + 64], 150) << "the light reaches the plane";
  Enum(KI_CONTROL_OPENGL_SHADOWS, 1);
  EXPECT_EQ(frame(), unshadowed) << "no map yet: no shadow";
  Enum(KI_CONTROL_OPENGL_SHADOWS, 2);
  const std::vector<double> mapped = frame();
  const KtGLCachedLight *cached = kv_gl_get_cached_light(light);
  const auto *map = cached ? static_cast<const KtGLShadowMap *>(cached->shadow_map) : nullptr;
  ASSERT_TRUE(map && map->valid);
  if (map->depth_kind != kGLDepthTexture) {
    EXPECT_EQ(mapped, unshadowed) << "byte maps are the combiners': the programs draw no shadow from them";
    return;
  }
  const double pixel = (r_ - l_) / kSize * (t_ - b_) / kSize;
  EXPECT_GE(IoU(ShadowMask(), Projection(1, 0)), 0.95);
  EXPECT_NEAR(Count(ShadowMask()) * pixel, 2.0, 0.06) << "the projected area";
  EXPECT_LT(Grey(64, 128), unshadowed[size_t(128) * kSize + 64] - 100);
  Triple(light, "location", 1, 0.5f, 1, KI_TYPE_POINT);
  ASSERT_EQ(KiOpenGLShaderInvalidate(light, 0), 0u);
  Render();
  EXPECT_GE(IoU(ShadowMask(), Projection(1, 0.5)), 0.95) << "the moved light's shadow";
}

// POV-Ray 3.7 renders the same box, plane and distant light (parallel
// rays, hard shadows) through the same orthographic view: the shadow the
// fixed path's passes and the GPU programs draw from the map covers its
// shadow, by the overlap of the two masks.
TEST_F(GLShadowTest, TheMapsShadowIsPovRaysShadowOnBothPaths) {
  if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) GTEST_SKIP() << "povray (POV-Ray 3.7) is not installed";
  namespace pov = velum_test::povray;
  const std::array<KtFloat, 3> from = {1, 0.5f, 1};
  std::ostringstream scene;
  scene << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 ambient_light 1 }\n"
        << "camera { orthographic location <0,0,10> look_at <0,0,0> right -x*" << (r_ - l_) << " up y*" << (t_ - b_)
        << " }\nbackground { rgb 0 }\n"
        << "light_source { <" << 100 * from[0] << "," << 100 * from[1] << "," << 100 * from[2]
        << "> color rgb 1 parallel point_at <0,0,0> }\n";
  pov::Mesh plane;
  plane.point = {{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
  plane.normal.assign(4, {0, 0, 1});
  plane.face = {{0, 1, 2}, {0, 2, 3}};
  const float white[3] = {1, 1, 1}, low[3] = {-0.5f, -0.5f, 1}, high[3] = {0.5f, 0.5f, 2};
  const std::string finish = "finish { ambient 0.2 diffuse 0.8 }";
  pov::WriteMesh(scene, plane, white, finish);
  pov::WriteMesh(scene, pov::Box(low, high), white, finish);
  pov::Picture peer;
  std::string why;
  ASSERT_TRUE(pov::RenderPov(VELUM_POVRAY, scene.str(), kSize, kSize, &peer, &why)) << why;
  const auto grey = [&](KtNat32 x, KtNat32 y) {
    const unsigned char *p = &peer.rgb[3 * (size_t(y) * kSize + x)];
    return (p[0] + p[1] + p[2]) / 3.0;
  };
  std::vector<bool> theirs(size_t(kSize) * kSize);
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) theirs[y * kSize + x] = !UnderBox(At(x, y)) && grey(x, y) < grey(kSize - 4, 4) - 10;
  ASSERT_GT(Count(theirs), 1000u) << "POV-Ray's shadow";
  EXPECT_GE(IoU(theirs, Projection(1, 0.5)), 0.95) << "POV-Ray's shadow is the closed form's: one view";
  KtShader light = Distant(from);
  for (KtBoolean programs : {KtBoolean(0), KtBoolean(1)}) {
    SCOPED_TRACE(programs ? "GPU programs" : "the fixed path");
    KtData on = kv_cell_boolean(programs);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on), 0u);
    Render();
    EXPECT_GE(IoU(ShadowMask(), theirs), 0.9);
    const KtGLCachedLight *cached = kv_gl_get_cached_light(light);
    const auto *map = cached ? static_cast<const KtGLShadowMap *>(cached->shadow_map) : nullptr;
    ASSERT_TRUE(map && map->valid);
    if (map->depth_kind != kGLDepthTexture) break;  // byte maps: the programs draw none (the test above)
  }
}

// The framebuffer object (mask 4), the device's pixel buffer (masks 1 and
// 3: its depth copied, as no direct depth texture is offered) and the
// drawable's depth buffer (mask 0) give one shadow. A pixel buffer is kept
// while the map's size stays, and the map is as large as asked where the
// drawable would have cut it to the frame's size.
TEST_F(GLShadowTest, EveryTargetGivesTheSameShadow) {
  KtShader light = Distant({1, 0.5f, 1}, 1, 256);
  const auto map = [&] {
    const KtGLCachedLight *cached = kv_gl_get_cached_light(light);
    return cached ? static_cast<const KtGLShadowMap *>(cached->shadow_map) : nullptr;
  };
  std::vector<std::vector<bool>> masks;
  KtInt32 pixel_buffer = -1;
  for (KtNat32 target : {4u, 0u, 1u, 3u}) {
    SCOPED_TRACE(target);
    KtData mask = kv_cell_word(KI_TYPE_BITFIELD, target);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_SHADOW_TARGET_MASK, &mask), 0u);
    if (target == 3u) {  // a moved light's map is made again in the objects it has
      Triple(light, "location", 1.002f, 0.5f, 1, KI_TYPE_POINT);
      ASSERT_EQ(KiOpenGLShaderInvalidate(light, 0), 0u);
    } else {
      ASSERT_EQ(KiOpenGLShaderInvalidate(light, 0x4 | 0x80000000u), 0u);  // its map made anew
    }
    Render();
    masks.push_back(ShadowMask());
    EXPECT_GT(Count(masks.back()), 1000u);
    const KtGLShadowMap *m = map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->framebuffer != 0, target == 4u);
    EXPECT_EQ(m->pixel_buffer >= 0, target == 1u || target == 3u);
    if (target == 3u) {
      EXPECT_EQ(m->pixel_buffer, pixel_buffer) << "the same size keeps its pixel buffer";
    }
    pixel_buffer = m->pixel_buffer;
  }
  KtData size = kv_cell_word(KI_TYPE_INT32, 1000);
  ASSERT_EQ(KiShaderSetArg(light, "shadow resolution", &size), 0u);
  ASSERT_EQ(KiOpenGLShaderInvalidate(light, 0x4 | 0x80000000u), 0u);
  Render();
  ASSERT_NE(map(), nullptr);
  EXPECT_EQ(map()->size, 1024) << "a pixel buffer of the asked size, not the frame's " << kSize;
  EXPECT_GE(IoU(masks[0], ShadowMask()), 0.98);
  for (size_t i = 1; i < masks.size(); ++i) EXPECT_GE(IoU(masks[0], masks[i]), 0.98) << i;
  EXPECT_GE(IoU(masks[0], Projection(1, 0.5)), 0.95);
}

// A spot light's shadow is the box's projection from the light's position
// inside the cone, and outside the cone its shadow passes leave the frame
// as the spot without shadows draws it: where the ray from the light to a
// plane point meets the box, the point is darker than its unshadowed self.
// GL lights at the vertices: the plane is a grid of 128 x 128 quads, so
// that the cone's edge falls within a quad.
TEST_F(GLShadowTest, ASpotLightsShadowStaysInsideItsCone) {
  using Corner = std::array<KtFloat, 3>;
  std::vector<std::array<Corner, 4>> cells;
  constexpr int kCells = 128;
  for (int j = 0; j < kCells; ++j)
    for (int i = 0; i < kCells; ++i) {
      const KtFloat x0 = -4 + 8.0f * i / kCells, x1 = -4 + 8.0f * (i + 1) / kCells, y0 = -4 + 8.0f * j / kCells,
                    y1 = -4 + 8.0f * (j + 1) / kCells;
      cells.push_back({Corner{x0, y0, 0}, Corner{x1, y0, 0}, Corner{x1, y1, 0}, Corner{x0, y1, 0}});
    }
  KtPrim grid = Mesh(cells);
  ASSERT_NE(grid, nullptr);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  KiPrimitiveDestroy(plane_);
  plane_ = grid;
  list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(plane_), KiPrimitiveReferenceCreate(box_));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  const std::array<double, 3> at = {1.5, 0, 5}, to = {0.5, 0, 0};
  const double half = 18;  // degrees
  KtShader spot = Light("spot");
  Triple(spot, "location", KtFloat(at[0]), KtFloat(at[1]), KtFloat(at[2]), KI_TYPE_POINT);
  Triple(spot, "to", KtFloat(to[0]), KtFloat(to[1]), KtFloat(to[2]), KI_TYPE_POINT);
  KtData off = kv_cell_boolean(0), on = kv_cell_boolean(1), size = kv_cell_word(KI_TYPE_INT32, 1024),
         cone = kv_cell_float(KtFloat(2 * half)), beam = kv_cell_float(0), delta = kv_cell_float(0),
         bright = kv_cell_float(1);
  for (auto [name, value] : {std::pair<const char *, KtData *>{"shadows", &off}, {"shadow resolution", &size},
                             {"cone angle", &cone}, {"beam distribution", &beam}, {"cone delta angle", &delta},
                             {"intensity", &bright}})
    ASSERT_EQ(KiShaderSetArg(spot, name, value), 0u) << name;
  Render();
  std::vector<double> unshadowed(size_t(kSize) * kSize);
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) unshadowed[size_t(y) * kSize + x] = Grey(x, y);
  ASSERT_EQ(KiShaderSetArg(spot, "shadows", &on), 0u);
  ASSERT_EQ(KiOpenGLShaderInvalidate(spot, 0), 0u);
  Render();
  const double axis[3] = {to[0] - at[0], to[1] - at[1], to[2] - at[2]};
  const double axis_length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  std::vector<bool> shadowed(unshadowed.size(), false), drawn(unshadowed.size(), false);
  size_t inside = 0, stray = 0;
  double spot_light = 0;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) {
      const auto p = At(x, y);
      if (UnderBox(p)) continue;
      const double d[3] = {p[0] - at[0], p[1] - at[1], -at[2]};
      const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double angle =
          std::acos((d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]) / (length * axis_length)) * 180 / M_PI;
      // The slab test of the segment from the light to the point against the box.
      double enter = 0, leave = 1;
      const double lo[3] = {-0.5, -0.5, 1}, hi[3] = {0.5, 0.5, 2};
      for (int k = 0; k < 3; ++k) {
        if (std::fabs(d[k]) < 1e-12) {
          if (at[k] < lo[k] || at[k] > hi[k]) enter = 2;
          continue;
        }
        double t0 = (lo[k] - at[k]) / d[k], t1 = (hi[k] - at[k]) / d[k];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0), leave = std::min(leave, t1);
      }
      const size_t i = size_t(y) * kSize + x;
      const double now = Grey(x, y), before = unshadowed[i];
      if (angle < half - 1.5) {  // inside the cone, away from its lit edge
        ++inside;
        shadowed[i] = enter <= leave;
        drawn[i] = now < before - 10;
        if (!shadowed[i]) spot_light = std::max(spot_light, before);
      } else if (angle > half + 1.5) {
        stray += std::fabs(now - before) > 1;
      }
    }
  ASSERT_GT(inside, 2000u);
  EXPECT_GT(spot_light, Grey(2, 2) + 100) << "the cone lights the plane";
  ASSERT_GT(Count(shadowed), 500u);
  EXPECT_GE(IoU(drawn, shadowed), 0.95);
  EXPECT_EQ(stray, 0u) << "outside the cone the shadow passes change nothing";
}

// In device mode 2 the renderer draws in the caller's context; one whose
// configuration has no stencil buffer gives its record no stencil bits,
// and a shadowed frame runs on it as on any other (the shadow multipass
// takes no stencil bit it does not have).
TEST_F(GLShadowTest, AContextWithoutAStencilBufferDrawsShadowsInTheCallersContext) {
  EGLDisplay d = velum_test::GlTestDisplay();
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                           EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 0, EGL_NONE};
  EGLConfig configs[64];
  EGLint found = 0;
  ASSERT_TRUE(eglChooseConfig(d, wanted, configs, 64, &found));
  EGLConfig config = nullptr;
  for (EGLint i = 0; i < found && !config; ++i) {
    EGLint stencil = -1;
    eglGetConfigAttrib(d, configs[i], EGL_STENCIL_SIZE, &stencil);
    if (stencil == 0) config = configs[i];
  }
  ASSERT_NE(config, nullptr) << "Mesa offers configurations without a stencil buffer";
  const EGLint size[] = {EGL_WIDTH, EGLint(kSize), EGL_HEIGHT, EGLint(kSize), EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(d, config, size);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
  EGLContext own = eglCreateContext(d, config, EGL_NO_CONTEXT, nullptr);
  ASSERT_NE(own, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(d, surface, surface, own));
  KtData mode = kv_cell_enum(KI_OGLDRV_MODE_EXTERNAL);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OGLDRV_MODE, &mode), 0u);
  KtShader light = Distant({1, 0, 1});
  Render();
  KtGLModule *g = kv_gl();
  const KtGLContextInfo *c = nullptr;
  for (KtInt32 i = 0; i < g->context_capacity && !c; ++i) c = g->contexts[i];
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stencil_bits, 0);
  EXPECT_EQ(c->shadow_bits & 0x2, 0u) << "no 16-bit kind without a stencil buffer";
  EXPECT_EQ(KiOpenGLShadowMapIsValid(light), 1);
  // The frame is in the caller's surface: the shadow beside the box.
  std::vector<GLubyte> rgb(size_t(kSize) * kSize * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(kSize), GLsizei(kSize), GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  const auto grey = [&](KtNat32 x, KtNat32 y) {  // top row first, as the image's
    const GLubyte *p = &rgb[(size_t(kSize - 1 - y) * kSize + x) * 3];
    return (p[0] + p[1] + p[2]) / 3.0;
  };
  const std::vector<bool> closed = Projection(1, 0);
  size_t shadowed = 0, under = 0;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x)
      if (closed[size_t(y) * kSize + x]) ++under, shadowed += grey(x, y) < grey(kSize - 4, 4) - 10;
  ASSERT_GT(under, 1000u);
  EXPECT_GE(double(shadowed) / double(under), 0.95);
  mode = kv_cell_enum(KI_OGLDRV_MODE_BY_DRIVER);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OGLDRV_MODE, &mode), 0u);
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(d, own);
  eglDestroySurface(d, surface);
}

// A box that casts no shadow leaves the plane lit; it is drawn still.
TEST_F(GLShadowTest, APrimitiveThatCastsNoShadowLeavesThePlaneLit) {
  Distant({1, 0, 1});
  ASSERT_EQ(KiPrimitiveSetShadowCast(box_, 0), 0u);
  Render();
  EXPECT_EQ(Count(ShadowMask()), 0u);
  EXPECT_GT(Grey(kSize / 2, kSize / 2), 10) << "the box's top";
}

// A map is made once and kept while its light moves less than 0.001;
// each frame draws 1 + N + 1 scene passes (N = 2 shadowed lights here).
TEST_F(GLShadowTest, MapsAreKeptUntilTheirLightMovesAndEachLightHasItsPass) {
  g_list_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_NE(g_list_render, nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&CountListRender)), 0u);
  KtShader one = Distant({1, 0, 1}, 0.5f, 256);
  Distant({-1, 0, 1}, 0.5f, 256);
  g_list_renders = 0;
  Render();
  EXPECT_EQ(g_list_renders, 2 + 4) << "two maps, then ambient, two light passes and the material pass";
  const auto both = ShadowMask();
  EXPECT_GE(IoU(both, [&] {
              auto m = Projection(1, 0), other = Projection(-1, 0);
              for (size_t i = 0; i < m.size(); ++i) m[i] = m[i] || other[i];
              return m;
            }()),
            0.95);
  struct Row {
    KtFloat dx;
    int renders;
  };
  for (const Row &row : {Row{0.0005f, 4}, Row{0.002f, 5}}) {
    SCOPED_TRACE(row.dx);
    Triple(one, "location", 1 + row.dx, 0, 1, KI_TYPE_POINT);
    ASSERT_EQ(KiOpenGLShaderInvalidate(one, 0), 0u);
    g_list_renders = 0;
    Render();
    EXPECT_EQ(g_list_renders, row.renders);
  }
}

// ---- the 16-bit kind ----

// Mesa offers no NV_register_combiners: the context's table is given
// recorders for its four entry points, and the kind is forced on by the
// capability bits, as a context with the extension and a stencil buffer
// would set them. Each pass of the list is seen through the list render:
// the combiner calls since the pass before and the stencil state.
struct CombinerCall {
  std::string name;
  std::vector<GLenum> words;
  bool operator==(const CombinerCall &) const = default;
};
struct PassSeen {
  std::vector<CombinerCall> calls;
  GLboolean stencil_test = GL_FALSE;
  GLint func = 0, ref = 0, value_mask = 0, write_mask = 0, pass_op = 0;
};
std::vector<CombinerCall> g_calls;
std::vector<PassSeen> g_passes;
std::vector<GLubyte> g_ramp;
void APIENTRY RecordParameteri(GLenum pname, GLint param) { g_calls.push_back({"Parameteri", {pname, GLenum(param)}}); }
void APIENTRY RecordInput(GLenum stage, GLenum portion, GLenum variable, GLenum input, GLenum mapping, GLenum usage) {
  g_calls.push_back({"Input", {stage, portion, variable, input, mapping, usage}});
}
void APIENTRY RecordOutput(GLenum stage, GLenum portion, GLenum ab, GLenum cd, GLenum sum, GLenum scale, GLenum bias,
                           GLboolean ab_dot, GLboolean cd_dot, GLboolean mux) {
  g_calls.push_back({"Output", {stage, portion, ab, cd, sum, scale, bias, ab_dot, cd_dot, mux}});
}
void APIENTRY RecordFinal(GLenum variable, GLenum input, GLenum mapping, GLenum usage) {
  g_calls.push_back({"Final", {variable, input, mapping, usage}});
}
KtStatus SeePass(KtPrimRef list) noexcept {
  PassSeen p;
  p.calls.swap(g_calls);
  p.stencil_test = glIsEnabled(GL_STENCIL_TEST);
  glGetIntegerv(GL_STENCIL_FUNC, &p.func), glGetIntegerv(GL_STENCIL_REF, &p.ref);
  glGetIntegerv(GL_STENCIL_VALUE_MASK, &p.value_mask), glGetIntegerv(GL_STENCIL_WRITEMASK, &p.write_mask);
  glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &p.pass_op);
  g_passes.push_back(p);
  if (g_ramp.empty()) {
    const KtGLShadowData *d = kv_gl_shadow_data(kv_gl());
    if (d && d->ramp_texture && d->ramp_kind == 4) {  // the 16-bit ramp, made once the maps are
      g_ramp.resize(256 * 256 * 2);
      glBindTexture(GL_TEXTURE_2D, d->ramp_texture);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, g_ramp.data());
    }
  }
  return g_list_render(list);
}

// The register-combiner settings of the two light passes, and the stencil
// bit each light marks in the first and tests in the second.
TEST_F(GLShadowTest, SixteenBitMapsLightInTwoCombinerPassesThroughAStencilBit) {
  KtShader light = Distant({1, 0.5f, 1}, 0.5f, 256), other = Distant({-1, 0.5f, 1}, 0.5f, 256);
  Render();  // the context record and its table
  KtGLModule *g = kv_gl();
  ASSERT_NE(g, nullptr);
  KtGLContextInfo *c = nullptr;  // the record of the context the frame drew in
  for (KtInt32 i = 0; i < g->context_capacity && !c; ++i) c = g->contexts[i];
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->extensions, nullptr);
  ASSERT_GT(c->stencil_bits, 0) << "the device's configurations carry a stencil buffer";
  c->shadow_bits = 0x2;
  c->extensions->stateNVRegisterCombiners = 1;
  c->extensions->glCombinerParameteriNV = RecordParameteri;
  c->extensions->glCombinerInputNV = RecordInput;
  c->extensions->glCombinerOutputNV = RecordOutput;
  c->extensions->glFinalCombinerInputNV = RecordFinal;
  Enum(KI_CONTROL_OPENGL_SHADOW_DEPTH, 2);
  for (KtShader s : {light, other}) ASSERT_EQ(KiOpenGLShaderInvalidate(s, 0x4 | 0x80000000u), 0u);
  g_list_render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(&SeePass)), 0u);
  g_calls.clear(), g_passes.clear(), g_ramp.clear();
  {
    velum_test::DiagnosticRecorder seen;  // GL refuses GL_REGISTER_COMBINERS_NV: 939 at image end
    EXPECT_FALSE(KI_FAILED(KiOpenGLRender()));
  }
  const KtGLShadowMap *m = static_cast<const KtGLShadowMap *>(kv_gl_get_cached_light(light)->shadow_map);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->depth_kind, 4);
  ASSERT_EQ(g_passes.size(), 8u) << "two maps, ambient, each light's two passes, material";
  constexpr GLenum C0 = GL_COMBINER0_NV, C1 = GL_COMBINER1_NV, A = GL_VARIABLE_A_NV, B = GL_VARIABLE_B_NV,
                   C = GL_VARIABLE_C_NV, D = GL_VARIABLE_D_NV, T0 = GL_TEXTURE0_ARB, T1 = GL_TEXTURE1_ARB,
                   S0 = GL_SPARE0_NV, X = GL_DISCARD_NV, Z = GL_ZERO, INV = GL_UNSIGNED_INVERT_NV,
                   ID = GL_UNSIGNED_IDENTITY_NV, SID = GL_SIGNED_IDENTITY_NV, NEG = GL_SIGNED_NEGATE_NV;
  const std::vector<CombinerCall> final_stage = {
      {"Final", {A, Z, INV, GL_RGB}},
      {"Final", {B, GL_PRIMARY_COLOR_NV, ID, GL_RGB}},
      {"Final", {C, Z, ID, GL_RGB}},
      {"Final", {D, Z, ID, GL_RGB}},
      {"Final", {GL_VARIABLE_G_NV, S0, ID, GL_ALPHA}}};
  std::vector<CombinerCall> first = {
      {"Parameteri", {GL_NUM_GENERAL_COMBINERS_NV, 1}},
      {"Output", {C0, GL_RGB, X, X, X, GL_NONE, GL_NONE, 0, 0, 0}},
      {"Input", {C0, GL_ALPHA, A, Z, INV, GL_ALPHA}},
      {"Input", {C0, GL_ALPHA, B, T0, SID, GL_ALPHA}},
      {"Input", {C0, GL_ALPHA, C, Z, INV, GL_ALPHA}},
      {"Input", {C0, GL_ALPHA, D, T1, NEG, GL_ALPHA}},
      {"Output", {C0, GL_ALPHA, X, X, S0, GL_NONE, GL_NONE, 0, 0, 0}}};
  std::vector<CombinerCall> second = {
      {"Parameteri", {GL_NUM_GENERAL_COMBINERS_NV, 2}},
      {"Input", {C0, GL_RGB, A, Z, INV, GL_RGB}},
      {"Input", {C0, GL_RGB, B, T0, SID, GL_RGB}},
      {"Input", {C0, GL_RGB, C, Z, INV, GL_RGB}},
      {"Input", {C0, GL_RGB, D, T1, NEG, GL_RGB}},
      {"Output", {C0, GL_RGB, X, X, S0, GL_NONE, GL_NONE, 0, 0, 0}},
      {"Input", {C0, GL_ALPHA, A, Z, INV, GL_ALPHA}},
      {"Input", {C0, GL_ALPHA, B, T1, ID, GL_ALPHA}},
      {"Input", {C0, GL_ALPHA, C, Z, INV, GL_ALPHA}},
      {"Input", {C0, GL_ALPHA, D, T0, INV, GL_ALPHA}},
      {"Output", {C0, GL_ALPHA, X, X, S0, GL_NONE, GL_BIAS_BY_NEGATIVE_ONE_HALF_NV, 0, 0, 0}},
      {"Output", {C1, GL_RGB, X, X, X, GL_NONE, GL_NONE, 0, 0, 0}},
      {"Input", {C1, GL_ALPHA, A, Z, INV, GL_ALPHA}},
      {"Input", {C1, GL_ALPHA, B, S0, SID, GL_BLUE}},
      {"Input", {C1, GL_ALPHA, C, Z, ID, GL_ALPHA}},
      {"Input", {C1, GL_ALPHA, D, Z, ID, GL_ALPHA}},
      {"Output", {C1, GL_ALPHA, X, X, S0, GL_NONE, GL_NONE, 0, 0, 1}}};
  first.insert(first.end(), final_stage.begin(), final_stage.end());
  second.insert(second.end(), final_stage.begin(), final_stage.end());
  EXPECT_TRUE(g_passes[2].calls.empty()) << "the ambient pass sets no combiner";
  EXPECT_TRUE(g_passes[7].calls.empty());
  EXPECT_FALSE(g_passes[7].stencil_test) << "the material pass draws everywhere";
  // Each light marks its own stencil bit, the top one first.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const PassSeen &high = g_passes[3 + 2 * k], &low = g_passes[4 + 2 * k];
    const GLint bit = 1 << (c->stencil_bits - 1 - k);
    EXPECT_EQ(high.calls, first);
    EXPECT_EQ(low.calls, second);
    EXPECT_TRUE(high.stencil_test);
    EXPECT_EQ(high.func, GLint(GL_ALWAYS));
    EXPECT_EQ(high.ref, bit);
    EXPECT_EQ(high.value_mask & 0xFF, bit);
    EXPECT_EQ(high.write_mask & 0xFF, bit);
    EXPECT_EQ(high.pass_op, GLint(GL_REPLACE));
    EXPECT_TRUE(low.stencil_test);
    EXPECT_EQ(low.func, GLint(GL_EQUAL));
    EXPECT_EQ(low.ref, 0);
    EXPECT_EQ(low.value_mask & 0xFF, bit);
    EXPECT_EQ(low.pass_op, GLint(GL_KEEP));
  }
  // The ramp: row i, column j is (luminance i, alpha j).
  ASSERT_EQ(g_ramp.size(), 256u * 256u * 2u);
  for (int i : {0, 1, 128, 255})
    for (int j : {0, 7, 200, 255}) {
      EXPECT_EQ(g_ramp[2 * (256 * i + j)], i);
      EXPECT_EQ(g_ramp[2 * (256 * i + j) + 1], j);
    }
}

}  // namespace gl_shadows
