// The engine started with the OpenGL renderer drawing through "kidrvimg"
// into an image of the view's resolution: what the renderer's fixtures
// start from and give back. Start's assertions end the caller's SetUp
// through HasFatalFailure().
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "support/engine_install.h"
#include "system/kit/cells.h"

namespace velum_test {

struct GLImageEngine {
  KtImage *image = nullptr;
  bool up = false;

  void Start(KtNat32 width, KtNat32 height, const std::vector<KtNat32> &skipped = {KI_MODULE_SCENE_GRAPH}) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(InstallEngineModulesExcept(skipped), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    up = true;
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
    image = KiImageCreate();
    ASSERT_NE(image, nullptr);
    image->Width = width, image->Height = height;
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    KtData into = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &into), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), width, height, 1.0), 0u);
  }
  // Started square, looking down -z from (0, 0, distance) at an
  // orthographic field `width` across, onto black, colour quality 2; the
  // GL viewing volume (left, right, bottom, top, near, far) into volume.
  void StartFacingZ(KtNat32 size, KtFloat distance, KtFloat width, KtDouble volume[6]) {
    Start(size, size);
    if (::testing::Test::HasFatalFailure()) return;
    const KtFloat from[3] = {0, 0, distance}, to[3] = {0, 0, 0}, up_axis[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up_axis, KI_VIEW_PROJECTION_ORTHOGRAPHIC, width), 0u);
    KtEnum kind = 0;
    ASSERT_EQ(KiViewGetOpenGLViewingVolume(KiViewGet(), &kind, &volume[0], &volume[1], &volume[2], &volume[3],
                                           &volume[4], &volume[5]),
              0u);
    KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_CLEAR_COLOUR, &black), 0u);
    KtData quality = kv_cell_word(KI_TYPE_ENUM, 2);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_COLOUR_QUALITY, &quality), 0u);
  }
  void Stop() {
    if (!up) return;
    KiImageDestroy(image);
    image = nullptr;
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    up = false;
  }
};

// A quad facing +z at height z over [x0, x1] x [y0, y1], with texture
// coordinates 0..1 when asked and the corners' colours (RGB, counter-
// clockwise from (x0, y0)) when given, in `material`; null when it cannot
// be made.
inline KtPrim FacingQuad(KtMaterial material, double x0, double y0, double x1, double y1, double z = 0,
                         bool uv = false, const KtFloat *colours = nullptr) {
  const KtFloat at[12] = {KtFloat(x0), KtFloat(y0), KtFloat(z), KtFloat(x1), KtFloat(y0), KtFloat(z),
                          KtFloat(x1), KtFloat(y1), KtFloat(z), KtFloat(x0), KtFloat(y1), KtFloat(z)};
  const KtFloat up[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, st[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const KtNat32 corners = 4, indices[4] = {0, 1, 2, 3};
  KtNat32 ids[4] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL}, count = 2;
  KtData cells[4] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(at)),
                     kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(up))};
  if (uv) ids[count] = KI_PROP_VERT_TEXTURE, cells[count++] = kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(st));
  if (colours)
    ids[count] = KI_PROP_VERT_COLOUR, cells[count++] = kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(colours));
  KtPrim p = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, count, ids, cells);
  EXPECT_NE(p, nullptr);
  if (p) {
    EXPECT_EQ(KiPrimitiveSetMaterial(p, material), 0u);
  }
  return p;
}

// A mesh of flat quads, each with its own plane's normal at its corners,
// in `material`.
inline KtPrim FlatQuadMesh(const std::vector<std::array<std::array<KtFloat, 3>, 4>> &faces, KtMaterial material) {
  std::vector<KtFloat> at, normals;
  std::vector<KtNat32> corners, indices;
  for (const auto &f : faces) {
    const double u[3] = {f[1][0] - f[0][0], f[1][1] - f[0][1], f[1][2] - f[0][2]},
                 v[3] = {f[2][0] - f[0][0], f[2][1] - f[0][1], f[2][2] - f[0][2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (const auto &p : f) {
      at.insert(at.end(), p.begin(), p.end()), indices.push_back(KtNat32(indices.size()));
      for (double c : n) normals.push_back(KtFloat(c / l));
    }
    corners.push_back(4);
  }
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, at.data()), kv_cell_pointer(KI_TYPE_FLOAT_PTR, normals.data())};
  KtPrim p = KiPrimitiveCreateMesh(KtNat32(faces.size()), nullptr, corners.data(), indices.data(), 2, ids, cells);
  EXPECT_NE(p, nullptr);
  if (p) {
    EXPECT_EQ(KiPrimitiveSetMaterial(p, material), 0u);
  }
  return p;
}

}  // namespace velum_test
