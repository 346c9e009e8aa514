// Where the Quartz scene (quartz-shaders.kga) puts its shapes, spot light
// and camera: velum_make_scenes builds the scene from these figures and its
// tests build POV-Ray's twin of the shapes, ground and light from the same.
// The spot's cone holds every shape. Header only; y is up.
#ifndef VELUM_EXAMPLES_QUARTZ_SCENE_H
#define VELUM_EXAMPLES_QUARTZ_SCENE_H

#include <array>

namespace quartz_scene {

using Point = std::array<float, 3>;

inline constexpr Point kSpotFrom = {3.2f, 7, 1.2f}, kSpotTo = {0.9f, 0, -0.1f};
inline constexpr float kSpotCone = 110, kSpotDelta = 10;  // degrees: the whole cone, and its soft edge
// Boxes standing on the ground: half sizes and the centre of their base.
inline constexpr Point kBoxHalf[2] = {{0.5f, 0.5f, 0.5f}, {0.4f, 0.7f, 0.4f}};
inline constexpr Point kBoxAt[2] = {{0.3f, 0, 0.6f}, {1.5f, 0, -0.9f}};
// Balls: centre and radius, in the order the scene makes them.
struct Ball {
  Point centre;
  float radius;
};
inline constexpr Ball kBalls[5] = {{{-1.6f, 0.6f, 0.9f}, 0.6f},  // "eye light plastic"
                                   {{-0.4f, 0.5f, 2.2f}, 0.5f},  // "metal"
                                   {{-1.2f, 0.7f, -2.0f}, 0.7f}, // the checker through the "spherical" space
                                   {{1.0f, 0.45f, 2.6f}, 0.45f}, // its "colour displacement" bump
                                   {{3.4f, 0.5f, 1.2f}, 0.5f}};  // half covered ("plain coverage")
inline constexpr int kHalfCovered = 4;
inline constexpr float kCoverage = 0.5f;
// The cylinder of the checker through the "cylindrical" space: its axis at
// (x, z), its radius and height.
inline constexpr float kPost[4] = {-2.6f, -0.8f, 0.5f, 1.6f};
inline constexpr Point kEye = {0, 3.2f, 8}, kLookAt = {0.2f, 0.7f, 0};
inline constexpr float kFieldOfView = 45;  // degrees, bottom to top
inline constexpr char kStyles[4][15] = {"photorealistic", "ray traced", "scan line", "simple shaded"};

}  // namespace quartz_scene

#endif
