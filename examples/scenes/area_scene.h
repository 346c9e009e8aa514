// Where the area-light scenes (area-light.kga, window-tube.kga) put their
// emitters, sphere and camera, and the panel scene's content:
// velum_make_scenes builds the scenes from these figures, and their tests
// build the panel scene in-process, POV-Ray's twin of its sphere, ground
// and panel, and find the floor's pixels, from the same. Header only; y is
// up; the builder runs on the application's thread.
#ifndef VELUM_EXAMPLES_AREA_SCENE_H
#define VELUM_EXAMPLES_AREA_SCENE_H

#include <array>
#include <cmath>
#include <vector>

#include "first_image_scene.h"
#include "session_builder.h"

namespace area_scene {

using Point = std::array<float, 3>;

// The first picture's sphere on its ground, and its camera.
inline constexpr Point kSphere = {0, 1, 0};
inline constexpr float kRadius = 1, kGroundHalf = 10;
inline constexpr Point kEye = {0, 2, 7}, kLookAt = {0, 0.8f, 0};
inline constexpr unsigned kWidth = 640, kHeight = 480;
inline constexpr float kFieldOfView = 45;  // degrees, bottom to top
inline constexpr Point kSky = {0.2f, 0.3f, 0.5f};

// The panel: a square facing down, up and left of the sphere, so the
// umbra and its penumbra ring fall on the ground right of it.
inline constexpr Point kPanelCentre = {-2.5f, 4, 0};
inline constexpr float kPanelSide = 1.5f;
inline constexpr float kPanelIntensity = 30;
// The "lighting components" of the scenes' area, area-sky and sky lights:
// their direct light sampled at every point (0x200 without 0x10, specular
// 0x60) and cast on the points gather rays reach (0x8), so a final gather
// adds the bounce to the direct light the ray tracer draws. Taking the
// global components instead, such a light would reach a final gather only
// through gather rays hitting its emitter, which is no scene geometry.
inline constexpr KtNat32 kSampledComponents = 0x268;

// The room of window-tube.kga: x and z in [-kRoomHalf, kRoomHalf], open
// towards the camera, its ceiling at kRoomHeight with a window (a square
// opening) left of the sphere, the tube along x over the sphere.
inline constexpr float kRoomHalf = 4, kRoomHeight = 4;
inline constexpr float kWindowX0 = -3.5f, kWindowX1 = -1.5f, kWindowZ0 = -0.5f, kWindowZ1 = 1.5f;
inline constexpr Point kTubeFrom = {-2, 3, 0}, kTubeTo = {2, 3, 0};

// The panel scene: the sphere (when asked) and the ground under the panel's
// "area" light, with ray-traced shadows refined finely enough to draw the
// penumbra; without an emitter the light has no "primitive". Then the
// plain sky and the camera (SessionBuilder::Finish); the light's shader
// into *light when asked.
inline KtStatus AreaLightContent(velum_example::SessionBuilder &b, bool sphere, bool emitter,
                                 velum_example::Failure &f, KtShader *light = nullptr) {
  using B = velum_example::SessionBuilder;
  using first_image_scene::Cell;
  if (sphere) b.Add(first_image_scene::UvSphere(kSphere, kRadius, 64, 32), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
  b.Add(first_image_scene::Ground(kGroundHalf), b.Material("floor", "matte", 0.7f, 0.7f, 0.7f));
  KtData traced = Cell(KI_TYPE_ENUM);
  traced.value.n32 = 2;
  std::vector<velum_example::Arg> args = {B::Float("intensity", kPanelIntensity), B::Shadows(true), {"shadow type", traced},
                                          B::Float("min lod", 0.5f), B::Float("max lod", 2), B::Float("error bound", 0.01f),
                                          B::Bits("lighting components", kSampledComponents)};
  if (emitter) {
    const float h = kPanelSide / 2;
    KtData panel = Cell(KI_TYPE_GENERIC_PTR);  // facing down
    panel.value.ptr = first_image_scene::GridQuad({kPanelCentre[0] - h, kPanelCentre[1], kPanelCentre[2] - h},
                                                  {kPanelSide, 0, 0}, {0, 0, kPanelSide}, 1).Make();
    if (!f.Null("the panel", panel.value.ptr)) return f.status;
    args.push_back({"primitive", panel});
  }
  KtShader made = b.Light("panel", "area", args);
  if (light) *light = made;
  return b.Finish(kSky, kEye, kLookAt, kWidth, kHeight);
}

// The pixel (column, row from the top) of a width x height picture through
// a pinhole at eye looking at a point, its field of view in degrees from
// bottom to top, that a world point falls in; false outside it or behind the eye.
inline bool PixelThrough(Point p, Point eye, Point lookAt, float fieldOfView, unsigned width, unsigned height,
                         unsigned *column, unsigned *row) {
  const auto sub = [](Point a, Point b) { return Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  const auto dot = [](Point a, Point b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const auto unit = [&](Point a) {
    const float l = std::sqrt(dot(a, a));
    return Point{a[0] / l, a[1] / l, a[2] / l};
  };
  const auto cross = [](Point a, Point b) {
    return Point{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const Point forward = unit(sub(lookAt, eye)), right = unit(cross(forward, {0, 1, 0})), up = cross(right, forward);
  const Point d = sub(p, eye);
  const float depth = dot(d, forward), t = std::tan(fieldOfView * 3.14159265f / 360);
  if (depth <= 0) return false;
  const float x = dot(d, right) / depth / t * float(height) / float(width), y = dot(d, up) / depth / t;
  const float c = (x + 1) / 2 * float(width), r = (1 - y) / 2 * float(height);
  if (c < 0 || r < 0 || c >= float(width) || r >= float(height)) return false;
  *column = unsigned(c), *row = unsigned(r);
  return true;
}

// The same through the area scenes' camera.
inline bool PixelOf(Point p, unsigned width, unsigned height, unsigned *column, unsigned *row) {
  return PixelThrough(p, kEye, kLookAt, kFieldOfView, width, height, column, row);
}

}  // namespace area_scene

#endif
