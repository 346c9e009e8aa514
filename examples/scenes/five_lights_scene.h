// Where the five-lights scenes (five-lights.kga, drop-scenery.kga) put their
// box, sun and camera: velum_make_scenes builds them from these figures and
// the drop-scenery picture test writes POV-Ray's twin from the same. Header
// only; y is up.
#ifndef VELUM_EXAMPLES_FIVE_LIGHTS_SCENE_H
#define VELUM_EXAMPLES_FIVE_LIGHTS_SCENE_H

#include <array>

namespace five_lights_scene {

using Point = std::array<float, 3>;

// The box's half sizes: it stands on y = 0, centred over the origin.
inline constexpr Point kBoxHalf = {0.6f, 0.6f, 0.6f};
// The distant light "sun" shines from here towards the origin.
inline constexpr Point kSunFrom = {-3, 4, 2};
inline constexpr Point kSky = {0.15f, 0.15f, 0.2f}, kEye = {1.5f, 4.5f, 9}, kTarget = {0.3f, 0.4f, 0};
inline constexpr unsigned kWidth = 640, kHeight = 480;
inline constexpr float kFieldOfView = 45;  // degrees, bottom to top
// drop-scenery.kga's scenery: its shadow and resolution qualities.
inline constexpr unsigned kShadowQuality = 30, kResolutionQuality = 8;

}  // namespace five_lights_scene

#endif
