// Every number the session layer's scene objects pass to the engine names
// the entry they mean in the project's shader table (data/shaders/): the
// shader's class and user name, the argument's name, owner and type, and
// the enumeration values the objects compare read-backs with. The names
// and types here are the objects' contract, written out independently of
// the table text; the table is compiled as an engine start compiles it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/interfaces.h"
#include "ki/shader_table.h"
#include "support/vl_fixture.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum::st;

// Entry kinds of the table text's keywords.
enum : KtNat32 {
  // Enumerators declared in this namespace hide names of the same spelling that the using
  // directive brings in from velum::st. That is why the point type is kPointKind: kPoint must keep
  // meaning the point light in kEntries. kVector and kVectorKind are both 0x108, so a row written
  // with either one checks the same kind. kEnum (0x305) is an argument that takes an enumeration
  // value, while kEnumValue (0x285) is one of the values themselves.
  kShaderKind = 0x82,
  kEnumValue = 0x285,
  kInteger = 0x101,
  kNat32 = 0x102,
  kFloat = 0x103,
  kBoolean = 0x106,
  kColour = 0x107,
  kVectorKind = 0x108,
  kPointKind = 0x109,
  kPointer = 0x10b,
  kShaderArg = 0x134,
  kFileName = 0x18a,
  kEnum = 0x305,
  kDouble = 0x104,
  kInterfaceArg = 0x13e,
  kVector = 0x108,
  kBitfield = 0x327,
};
// Class entries.
enum : KtNat32 {
  // A shader's parent is its class entry and an argument's parent is its shader, so ownership runs
  // in two steps: kPlasticRoughness has the parent kPlastic, and kPlastic has the parent
  // kReflectance (2).
  kColourClass = 1, kReflectance = 2, kTransparency = 3, kDisplacement = 4, kTextureSpace = 5, kForeground = 6,
  kBackgroundClass = 7, kLight = 8, kInterfaceClass = 16
};
// The environment interfaces of the two argument sets, the angular map's own kind.
enum : KtNat32 { kAngularMap = 1605, kSphereMap = 1586 };
// The controllers the render styles hang from.
enum : KtNat32 { kRenderingController = 5400, kRenderController = 5410, kPostProcessController = 5450 };
// The GI chain's controllers.
enum : KtNat32 { kBounceAndGather = 4901, kFinalGatherController = 5540 };
// Depth of field hangs from this class, whereas the object movie and real time shaded rows belong
// to kInterfaceClass (16).
constexpr KtNat32 kPostprocessClass = 17;
// The texture-space shaders the creators make by name.
enum : KtNat32 { kArbitraryPlane = 2400, kAutoPlane = 2420, kCylindrical = 2440, kSpherical = 2450, kLocalAutoAxis = 2460 };

// Serves both as a hand-written expectation and as the result of Lookup, so the two can be
// compared field by field. The index is the key that is looked up and is not itself compared. The
// name is a borrowed pointer: it points at a literal or at the text the table returned, and
// nothing here frees it.
struct Entry {
  KtNat32 index;
  const char *name;
  KtNat32 kind, parent;
};

// Argument names repeat between shaders ("roughness", "file name", "width"), so a name alone does
// not identify a row; the parent tells them apart. Where one argument exists under several
// environment interfaces, each number gets its own row: .primary belongs to kAutoEnvironment and
// .alternative to kAngularMap, and the three kEnvironmentFrames belong to kAutoEnvironment,
// kAngularMap and kSphereMap in that order. A few shaders, such as kSphereMap and
// kBounceAndGather, appear only as parents, so these rows check their numbers but not their names.
const Entry kEntries[] = {
    {kPlain, "plain", kShaderKind, kColourClass},
    {kPlainColour, "colour", kColour, kPlain},
    {kWrappedFilteredImage, "wrapped filtered image", kShaderKind, kColourClass},
    {kWrappedFilteredFileName, "file name", kFileName, kWrappedFilteredImage},
    {kWrappedFilteredColour, "filter colour", kColour, kWrappedFilteredImage},
    {kWrappedFilteredWidth, "width", kFloat, kWrappedFilteredImage},
    {kWrappedFilteredHeight, "height", kFloat, kWrappedFilteredImage},
    {kWrappedFilteredImageArg, "image", kPointer, kWrappedFilteredImage},
    {kWrappedImage, "wrapped image", kShaderKind, kColourClass},
    {kWrappedImageFileName, "file name", kFileName, kWrappedImage},
    {kWrappedImageWidth, "width", kFloat, kWrappedImage},
    {kWrappedImageHeight, "height", kFloat, kWrappedImage},
    {kOpaque, "none", kShaderKind, kTransparency},
    {kPlainCoverage, "plain coverage", kShaderKind, kTransparency},
    {kPlainCoverageCoverage, "coverage", kFloat, kPlainCoverage},
    {kWrappedMask, "wrapped mask", kShaderKind, kTransparency},
    {kWrappedMaskFileName, "file name", kFileName, kWrappedMask},
    {kWrappedMaskImage, "image", kPointer, kWrappedMask},
    {kWrappedMaskWidth, "width", kFloat, kWrappedMask},
    {kWrappedMaskHeight, "height", kFloat, kWrappedMask},
    {kWrappedMaskUseAlpha, "use alpha channel", kBoolean, kWrappedMask},
    {kWrappedMaskInvert, "invert mask", kBoolean, kWrappedMask},
    {kNoBump, "none", kShaderKind, kDisplacement},
    {kColourDisplacement, "colour displacement", kShaderKind, kDisplacement},
    {kColourDisplacementAmplitude, "amplitude", kFloat, kColourDisplacement},
    {kWrappedBumpMap, "wrapped bump map", kShaderKind, kDisplacement},
    {kWrappedBumpFileName, "file name", kFileName, kWrappedBumpMap},
    {kWrappedBumpAmplitude, "amplitude", kFloat, kWrappedBumpMap},
    {kWrappedBumpWidth, "width", kFloat, kWrappedBumpMap},
    {kWrappedBumpHeight, "height", kFloat, kWrappedBumpMap},
    {kWrappedBumpUseAlpha, "use alpha channel", kBoolean, kWrappedBumpMap},
    {kLinkToColour, "link to colour", kShaderKind, kDisplacement},
    {kLinkToColourAmplitude, "amplitude", kFloat, kLinkToColour},
    {kStLayout, "st layout", kShaderKind, kTextureSpace},
    {kStRotation, "rotation", kFloat, kStLayout},
    {kStSOffset, "s offset", kFloat, kStLayout},
    {kStTOffset, "t offset", kFloat, kStLayout},
    {kStSReflect, "s reflect", kBoolean, kStLayout},
    {kStTReflect, "t reflect", kBoolean, kStLayout},
    {kConstant, "constant", kShaderKind, kReflectance},
    {kMatte, "matte", kShaderKind, kReflectance},
    {kMatteDiffuse, "diffuse factor", kFloat, kMatte},
    {kMetal, "metal", kShaderKind, kReflectance},
    {kPhong, "phong", kShaderKind, kReflectance},
    {kPlastic, "plastic", kShaderKind, kReflectance},
    {kPlasticDiffuse, "diffuse factor", kFloat, kPlastic},
    {kPlasticSpecular, "specular factor", kFloat, kPlastic},
    {kPlasticRoughness, "roughness", kFloat, kPlastic},
    {kPlasticSpecularColour, "specular colour", kColour, kPlastic},
    {kEnvironment, "environment", kShaderKind, kReflectance},
    {kEnvironmentDiffuse, "diffuse factor", kFloat, kEnvironment},
    {kEnvironmentSpecular, "specular factor", kFloat, kEnvironment},
    {kEnvironmentFactor, "environment factor", kFloat, kEnvironment},
    {kEnvironmentRoughness, "roughness", kFloat, kEnvironment},
    {kEnvironmentAngleScale, "angle scale", kFloat, kEnvironment},
    {kGlass, "glass", kShaderKind, kReflectance},
    {kGlassSpecular, "specular factor", kFloat, kGlass},
    {kGlassTransmission, "transmission factor", kFloat, kGlass},
    {kGlassMirror, "mirror factor", kFloat, kGlass},
    {kGlassRoughness, "roughness", kFloat, kGlass},
    {kGlassRefraction, "refraction", kFloat, kGlass},
    {kMirror, "mirror", kShaderKind, kReflectance},
    {kMirrorDiffuse, "diffuse factor", kFloat, kMirror},
    {kMirrorSpecular, "specular factor", kFloat, kMirror},
    {kMirrorFactor, "mirror factor", kFloat, kMirror},
    {kMirrorRoughness, "roughness", kFloat, kMirror},
    {kBlurredGlass, "blurred glass", kShaderKind, kReflectance},
    {kBlurredGlassSpecular, "specular factor", kFloat, kBlurredGlass},
    {kBlurredGlassTransmission, "transmission factor", kFloat, kBlurredGlass},
    {kBlurredGlassMirror, "mirror factor", kFloat, kBlurredGlass},
    {kBlurredGlassRoughness, "roughness", kFloat, kBlurredGlass},
    {kBlurredGlassRefraction, "refraction", kFloat, kBlurredGlass},
    {kBlurredGlassQuality, "blur quality settings", kEnum, kBlurredGlass},
    {kBlurredGlassBlur, "blur factor", kFloat, kBlurredGlass},
    {kBlurredMirror, "blurred mirror", kShaderKind, kReflectance},
    {kBlurredMirrorDiffuse, "diffuse factor", kFloat, kBlurredMirror},
    {kBlurredMirrorSpecular, "specular factor", kFloat, kBlurredMirror},
    {kBlurredMirrorFactor, "mirror factor", kFloat, kBlurredMirror},
    {kBlurredMirrorRoughness, "roughness", kFloat, kBlurredMirror},
    {kBlurredMirrorQuality, "blur quality settings", kEnum, kBlurredMirror},
    {kBlurredMirrorBlur, "blur factor", kFloat, kBlurredMirror},
    {kLitAppearance, "lit appearance", kShaderKind, kReflectance},
    {kLitDiffuse, "diffuse factor", kFloat, kLitAppearance},
    {kLitSpecular, "specular factor", kFloat, kLitAppearance},
    {kLitTransmission, "transmission factor", kFloat, kLitAppearance},
    {kLitMirror, "mirror factor", kFloat, kLitAppearance},
    {kLitRoughness, "roughness", kFloat, kLitAppearance},
    {kLitRefraction, "refraction", kFloat, kLitAppearance},
    {kLitIntensity, "light intensity", kFloat, kLitAppearance},
    {kLitColour, "light colour", kColour, kLitAppearance},
    {kLitObjectArea, "object area", kFloat, kLitAppearance},
    {kLitObjectSize, "object size", kFloat, kLitAppearance},
    {kShadowCatcherCatch, "catch", kEnum, 2312},
    {kShadowCatcherBrightness, "shadow brightness", kFloat, 2312},
    {kShadowCatcherReflectance, "reflectance", kShaderArg, 2312},
    {kShadowCatcherShader, "shadow catcher", kShaderKind, kReflectance},
    {kShadowCatcherLightTypes, "light types", kBitfield, kShadowCatcherShader},
    {kBlurredMirrorAmbient, "ambient factor", kFloat, kBlurredMirror},
    {kBlurredMirrorSampling, "quality", kFloat, kBlurredMirror},
    {kBlurredMirrorEnvironment, "reflect environment", kBoolean, kBlurredMirror},
    {kAmbient, "ambient", kShaderKind, kLight},
    {kDistant, "distant", kShaderKind, kLight},
    {kEye, "eye", kShaderKind, kLight},
    {kPoint, "point", kShaderKind, kLight},
    {kSpot, "spot", kShaderKind, kLight},
    {kGoniometric, "goniometric", kShaderKind, kLight},
    {kSun, "sun", kShaderKind, kLight},
    {kImageBackground, "image", kShaderKind, kBackgroundClass},
    {kImageBackgroundFileName, "file name", kFileName, kImageBackground},
    {kImageBackgroundImage, "image", kPointer, kImageBackground},
    {kImageBackgroundRotation, "rotation", kEnum, kImageBackground},
    {kImageBackgroundAspect, "aspect mode", kEnum, kImageBackground},
    {kImageBackgroundXOffset, "x offset", kFloat, kImageBackground},
    {kImageBackgroundYOffset, "y offset", kFloat, kImageBackground},
    {kEnvironmentBackground, "environment", kShaderKind, kBackgroundClass},
    {kEnvironmentIntensity, "intensity", kFloat, kEnvironmentBackground},
    {kEnvironmentInterface, "environment", kInterfaceArg, kEnvironmentBackground},
    {kAutoEnvironment, "auto", kShaderKind, kInterfaceClass},
    {kAutoEnvironmentLayout, "layout", kEnum, kAutoEnvironment},
    {kEnvironmentImage.primary, "image", kPointer, kAutoEnvironment},
    {kEnvironmentFileName.primary, "file name", kFileName, kAutoEnvironment},
    {kEnvironmentKind.primary, "kind", kEnum, kAutoEnvironment},
    {kEnvironmentCentre.primary, "centre", kPointKind, kAutoEnvironment},
    {kEnvironmentSize.primary, "size", kDouble, kAutoEnvironment},
    {kEnvironmentHorizon.primary, "horizon position", kDouble, kAutoEnvironment},
    {kEnvironmentImage.alternative, "image", kPointer, kAngularMap},
    {kEnvironmentFileName.alternative, "file name", kFileName, kAngularMap},
    {kEnvironmentKind.alternative, "kind", kEnum, kAngularMap},
    {kEnvironmentCentre.alternative, "centre", kPointKind, kAngularMap},
    {kEnvironmentSize.alternative, "size", kDouble, kAngularMap},
    {kEnvironmentHorizon.alternative, "horizon position", kDouble, kAngularMap},
    {kLightStudio, "light studio", kShaderKind, kInterfaceClass},
    {kLightStudioFixedInWorld, "fixed in world", kBoolean, kLightStudio},
    {kLightStudioOverrideUsage, "override usage", kBoolean, kLightStudio},
    {kLightStudioUsage, "usage", kBitfield, kLightStudio},
    {kRenderingController, "rendering controller", kShaderKind, kInterfaceClass},
    {kControllerRender, "render control", kInterfaceArg, kRenderingController},
    {kRenderController, "render controller", kShaderKind, kInterfaceClass},
    {kRenderStandard, "standard render", kInterfaceArg, kRenderController},
    {kRenderRealTime, "active render", kInterfaceArg, kRenderController},
    {kControllerPostProcess, "post process control", kInterfaceArg, kRenderingController},
    {kPostProcessEffect, "primary effect", kShaderArg, kPostProcessController},
    {kGiFinalGather, "final gather controller", kInterfaceArg, kBounceAndGather},
    {kFinalGatherOcclusion, "ambient occlusion parameters", kInterfaceArg, kFinalGatherController},
    {kFinalGatherSettings, "final gather parameters", kInterfaceArg, kFinalGatherController},
    {kFinalGathering, "final gathering", kShaderKind, kInterfaceClass},
    {kGatherNearest, "minimum radius", kFloat, kFinalGathering},
    {kGatherFarthest, "maximum radius", kFloat, kFinalGathering},
    {kFinalGatherSwitches, "initialisation", kInterfaceArg, kFinalGathering},
    {kFinalGatherCacheUpdateOff, "disable cache update", kBoolean, kFinalGathering},
    {kCacheInitialisation, "view dependent ic initialisation", kShaderKind, kInterfaceClass},
    {kFinalGatherOn, "initialise cache", kBoolean, kCacheInitialisation},
    {kDepthOfField, "depth of field", kShaderKind, kPostprocessClass},
    {kDofFocalLength, "focal length", kFloat, kDepthOfField},
    {kDofAperture, "aperture", kFloat, kDepthOfField},
    {kDofFocusPlane, "focus plane", kFloat, kDepthOfField},
    {kDofUnits, "units", kFloat, kDepthOfField},
    {kObjectMovieStyle, "object movie", kShaderKind, kInterfaceClass},
    {kRealTimeShaded, "real time shaded", kShaderKind, kInterfaceClass},
    {kRealTimeOcclusionRadius, "ambient occlusion radius", kFloat, kRealTimeShaded},
    {kSimpleSky, "simple sky", kShaderKind, kLight},
    {kSimpleSkyIntensity, "intensity", kFloat, kSimpleSky},
    {kSimpleSkyUp, "up", kVector, kSimpleSky},
    {kEnvironmentFrames[0].up, "up", kVector, kAutoEnvironment},
    {kEnvironmentFrames[0].twist, "twist", kDouble, kAutoEnvironment},
    {kEnvironmentFrames[1].up, "up", kVector, kAngularMap},
    {kEnvironmentFrames[1].twist, "twist", kDouble, kAngularMap},
    {kEnvironmentFrames[2].up, "up", kVector, kSphereMap},
    {kEnvironmentFrames[2].twist, "twist", kDouble, kSphereMap},
    {kPinholeView, "pinhole view", kShaderKind, kInterfaceClass},
    {kScene, "scene", kShaderKind, kInterfaceClass},
    {kNoEnvironment, "none", kShaderKind, kInterfaceClass},
    {kViewProjection, "projection", kEnum, kPinholeView},
    {kSunAltitude, "altitude", kFloat, kSun},
    {kSunAzimuth, "azimuth", kFloat, kSun},
    {kSunNorth, "north", kVector, kSun},
    {kSunUp, "up", kVector, kSun},
    {kSunIntensity, "intensity", kFloat, kSun},
    {kSunPositionMode, "mode", kBitfield, kSun},
    {kSunLatitude, "latitude", kFloat, kSun},
    {kSunLongitude, "longitude", kFloat, kSun},
    {kSunDateTime, "time", kPointer, kSun},
    {kSunShadows, "shadows", kBoolean, kSun},
    {kSunIntensityUnits, "intensity units", kEnum, kSun},
    {kSunScattering, "scattering", kBoolean, kSun},
    {kSky, "sky", kShaderKind, kLight},
    {kSkyNorth, "north", kVector, kSky},
    {kSkyUp, "up", kVector, kSky},
    {kArbitraryPlane, "arbitrary plane", kShaderKind, kTextureSpace},
    {kArbitraryPlaneScale, "scale", kFloat, kArbitraryPlane},
    {kArbitraryPlaneAspect, "aspect ratio", kFloat, kArbitraryPlane},
    {kArbitraryPlaneOrigin, "origin", kPointKind, kArbitraryPlane},
    {kArbitraryPlaneNormal, "normal vector", kVectorKind, kArbitraryPlane},
    {kArbitraryPlaneUp, "up", kVectorKind, kArbitraryPlane},
    {kAutoPlane, "auto plane", kShaderKind, kTextureSpace},
    {kAutoPlaneScale, "scale", kFloat, kAutoPlane},
    {kAutoPlaneAspect, "aspect ratio", kFloat, kAutoPlane},
    {kAutoPlaneOrigin, "origin", kPointKind, kAutoPlane},
    {kAutoPlaneUp, "world up", kVectorKind, kAutoPlane},
    {kAutoPlaneLocal, "local coordinates", kBoolean, kAutoPlane},
    {kCylindrical, "cylindrical", kShaderKind, kTextureSpace},
    {kCylindricalAround, "scale around axis", kFloat, kCylindrical},
    {kCylindricalAlong, "scale along axis", kFloat, kCylindrical},
    {kCylindricalCentre, "centre point", kPointKind, kCylindrical},
    {kCylindricalAxis, "axis direction", kVectorKind, kCylindrical},
    {kCylindricalOrigin, "origin", kPointKind, kCylindrical},
    {kCylindricalRadius, "radius", kFloat, kCylindrical},
    {kSpherical, "spherical", kShaderKind, kTextureSpace},
    {kSphericalLatitude, "latitude scale", kFloat, kSpherical},
    {kSphericalLongitude, "longitude scale", kFloat, kSpherical},
    {kSphericalCentre, "centre point", kPointKind, kSpherical},
    {kSphericalOrigin, "origin", kPointKind, kSpherical},
    {kSphericalAxis, "axis direction", kVectorKind, kSpherical},
    {kSphericalRadius, "radius", kFloat, kSpherical},
    {kLocalAutoAxis, "local auto axis", kShaderKind, kTextureSpace},
    {kLocalAutoAxisScale, "scale", kFloat, kLocalAutoAxis},
    {kThreeGraduatedBackground, "graduated three colour", kShaderKind, kBackgroundClass},
    {kThreeGraduatedTop, "top colour", kColour, kThreeGraduatedBackground},
    {kThreeGraduatedMiddle, "middle colour", kColour, kThreeGraduatedBackground},
    {kThreeGraduatedBottom, "bottom colour", kColour, kThreeGraduatedBackground},
    {kDepthCue, "depth cue", kShaderKind, kForeground},
    {kDepthCueNear, "near", kFloat, kDepthCue},
    {kDepthCueFar, "far", kFloat, kDepthCue},
    {kDepthCueColour, "background colour", kColour, kDepthCue},
};

// The light arguments' names and types, in LightArgument order.
const struct {
  // The position in this array is the link to kLightArguments: element a here describes row a
  // there. There are thirteen initialisers, so a new LightArgument needs its name and kind at the
  // matching position, or the later ones would be checked against the wrong name.
  const char *name;
  KtNat32 kind;
} kLightArgumentNames[kLightArgumentCount] = {
    {"intensity", kFloat},  {"colour", kColour},           {"location", kPointKind},
    {"to", kPointKind},         {"fall off", kEnum},           {"cone angle", kFloat},
    {"cone delta angle", kFloat}, {"shadows", kBoolean},   {"shadow resolution", kInteger},
    {"shadow quality", kInteger}, {"shadow type", kEnum},  {"intensity units", kEnum},
    {"scattering", kBoolean},
};

// The helpers are static and keep no state, so tests can use them in any order. Lookup never fails
// a test by itself; Expect turns differences into failures.
class ShaderTableIdsTest : public SessionLayerSuite {
 protected:
  // The entry's name, kind and parent; name "<none>" when there is no entry.
  static Entry Lookup(KtNat32 index) {
    KvShaderTableEntryInfo info{};
    // A non-zero result means there is no such entry. The placeholder has kind 0 and parent 0,
    // which match no expected row, so a wrong number shows up as ordinary mismatches and callers
    // that only want to filter, such as the finish property test, can test the kind without a
    // separate error path.
    if (kv_sn_shade_get_entry_info(index, &info) != 0) return {index, "<none>", 0, 0};
    const char *name = kv_sn_shade_get_name(index);
    return {index, name ? name : "", info.kind, info.parent};
  }
  // Uses EXPECT rather than ASSERT, so a loop over many rows reports every bad one in a single
  // run. The index is streamed into each message because all rows fail at the same source lines.
  static void Expect(const Entry &want) {
    const Entry got = Lookup(want.index);
    // The std::string makes this a comparison of text; EXPECT_EQ on two char pointers would
    // compare addresses.
    EXPECT_EQ(std::string(got.name), want.name) << want.index;
    EXPECT_EQ(got.kind, want.kind) << want.index << " " << want.name;
    EXPECT_EQ(got.parent, want.parent) << want.index << " " << want.name;
  }
};

TEST_F(ShaderTableIdsTest, ShadersAndArgumentsNameTheirEntries) {
  // The order of kEntries does not matter, since each row is looked up independently, so a new row
  // can go next to its relatives.
  for (const Entry &e : kEntries) Expect(e);
}

TEST_F(ShaderTableIdsTest, EveryLightArgumentBelongsToItsLight) {
  // The table is indexed by argument first and by light second, and the second index runs in the
  // order of kLightShaders. For a = 0, each light with a number there must own a float argument
  // called "intensity" at that number.
  for (int a = 0; a < kLightArgumentCount; ++a)
    for (unsigned l = 0; l < sizeof kLightShaders / sizeof kLightShaders[0]; ++l) {
      const KtNat32 id = kLightArguments[a][l];
      // Zero marks an argument that this light does not have, so there is no row to check.
      if (!id) continue;
      // Taking the parent from kLightShaders[l] catches a number that has the right name and type
      // but belongs to another light, which the name and kind alone would let through.
      Expect({id, kLightArgumentNames[a].name, kLightArgumentNames[a].kind, kLightShaders[l]});
    }
}

TEST_F(ShaderTableIdsTest, EnumerationValuesReadBackAtTheirNumbers) {
  // One enumeration value: its entry, the name of the enumeration that owns it, and the number
  // stored in it. The owner is checked by name because its own entry number is not among the
  // constants used here.
  struct Value {
    KtNat32 index;
    const char *enumeration;
    KtNat32 value;
  };
  // The enumeration's name can differ from that of the argument using it: the argument "kind"
  // takes values of "environment kind", and the sun's "mode" takes values of "position mode".
  // Fall-off values start at 1, so kFallOffFirst + 4 holds 5. Intensity units start at 0 and skip
  // 7: kIntensityUnitsFirst + 6 holds 6 but + 7 holds 8, so an offset from the first entry is not
  // a value in general. The usage and light type values are single bits, because their arguments
  // are bitfields that combine them.
  const Value values[] = {
      {kFallOffFirst, "fall off", 1},          {kFallOffFirst + 4, "fall off", 5},
      {kFallOffLinear, "fall off", 2},         {kFallOffSquare, "fall off", 3},
      {kIntensityUnitsFirst, "intensity units", 0}, {kIntensityUnitsPhysical, "intensity units", 3},
      {kIntensityUnitsFirst + 6, "intensity units", 6}, {kIntensityUnitsFirst + 7, "intensity units", 8},
      {kShadowTypeSoft, "shadow type", 1},     {kShadowTypeHard, "shadow type", 2},
      {kEnvironmentInfiniteEntry, "environment kind", kEnvironmentInfinite},
      {kEnvironmentHemisphereEntry, "environment kind", kEnvironmentHemisphere},
      {kSunByAltitudeAzimuth, "position mode", 0}, {kSunByLocationTime, "position mode", 1},
      {kUsageGi, "usage", 0x1},                {kUsageActive, "usage", 0x2},
      {kUsageStandard, "usage", 0x4},          {kUsageAuto, "usage", 0x8},
      {kCatchDistantLights, "light types", 0x40}, {kCatchSpotLights, "light types", 0x80},
  };
  for (const Value &v : values) {
    KvShaderTableEntryInfo info{};
    // Stops at a missing entry, since the checks below would otherwise compare the zeros that info
    // was initialised with.
    ASSERT_EQ(kv_sn_shade_get_entry_info(v.index, &info), 0u) << v.index;
    // Makes sure that the number names a value and not the enumeration or an argument, whose value
    // field would mean something else.
    EXPECT_EQ(info.kind, kEnumValue) << v.index;
    EXPECT_EQ(info.value, v.value) << v.index;
    // Goes one step up, from the value to the entry that owns it, and takes that entry's name. A
    // null name is turned into "" so that it shows as a plain mismatch.
    const char *parent = kv_sn_shade_get_name(info.parent);
    EXPECT_STREQ(parent ? parent : "", v.enumeration) << v.index;
  }
}

// The rows of the "sky" (615) and "goniometric" (587) lights and the
// shadow-type and scattering rows of the point, spot and distant lights,
// typed here from the lights' published parameter lists and the light
// table: the current rows where the light table fixes them, and one
// history row (disabled) for each older version of an argument.
TEST_F(ShaderTableIdsTest, LightRowsSitWhereTheLightTableAndTheHistoriesPutThem) {
  // Two flag bits mark a history row, and they are tested together as 0x102. The shader numbers
  // are typed as literals so that the rows below do not depend on the constants under test.
  constexpr KtNat32 kGonio = 587, kSkyShader = 615, kHistory = 0x100, kDisabledRow = 0x02;
  // The same argument name may occur several times under one shader, once as the current row and
  // again for its history: the goniometric light has "intensity" at 588 and again at 6569. The
  // type may differ as well: the sky's "type" is an enumeration at 6850 and a string at 6561. Only
  // the index and the flags tell such rows apart.
  const struct {
    Entry entry;
    bool history;
  } rows[] = {
      {{588, "intensity", kFloat, kGonio}, false},
      {{589, "colour", kColour, kGonio}, false},
      {{607, "location", kPointKind, kGonio}, false},
      {{592, "to", kPointKind, kGonio}, false},
      {{594, "fall off", kEnum, kGonio}, false},
      {{595, "shadows", kBoolean, kGonio}, false},
      {{596, "shadow resolution", kInteger, kGonio}, false},
      {{597, "shadow quality", kInteger, kGonio}, false},
      {{601, "scattering", kBoolean, kGonio}, false},
      {{605, "intensity units", kEnum, kGonio}, false},
      {{608, "shadow type", kEnum, kGonio}, false},
      {{628, "shadow type", kEnum, 107}, false},
      {{631, "shadow type", kEnum, 122}, false},
      {{634, "shadow type", kEnum, 93}, false},
      {{637, "scattering", kBoolean, 93}, false},
      {{6850, "type", kEnum, kSkyShader}, false},
      {{6851, "lighting components", kBitfield, kSkyShader}, false},
      {{6556, "shadows", kBoolean, kSkyShader}, true},
      {{6557, "lighting components", kBitfield, kSkyShader}, true},
      {{6558, "lighting components", kBitfield, kSkyShader}, true},
      {{6559, "intensity", kFloat, kSkyShader}, true},
      {{6560, "min lod", kFloat, kSkyShader}, true},
      {{6561, "type", 0x10a, kSkyShader}, true},  // a string
      {{6562, "up", kVectorKind, kSkyShader}, true},
      {{6563, "shadow acceleration", kBitfield, kGonio}, true},
      {{6564, "forwards", kBoolean, kGonio}, true},
      {{6565, "power from file", kFloat, kGonio}, true},
      {{6566, "location", kPointKind, kGonio}, true},
      {{6567, "to", kPointKind, kGonio}, true},
      {{6568, "equator zero", kPointKind, kGonio}, true},
      {{6569, "intensity", kFloat, kGonio}, true},
      {{6570, "shadows", kBoolean, kGonio}, true},
      {{6571, "shadow quality", kInteger, kGonio}, true},
      {{6572, "shadow tolerance", kFloat, kGonio}, true},
  };
  for (const auto &r : rows) {
    Expect(r.entry);
    // Expect compares name, kind and parent only, so the entry is fetched again for its flags.
    KvShaderTableEntryInfo info{};
    ASSERT_EQ(kv_sn_shade_get_entry_info(r.entry.index, &info), 0u) << r.entry.index;
    // A history row must have both bits set and a current row must have neither; a row with just
    // one of them fails either way. Other flag bits are masked out and may have any value.
    EXPECT_EQ(info.flags & (kHistory | kDisabledRow), r.history ? kHistory | kDisabledRow : 0u) << r.entry.index;
  }
  // The sky models by their codes and names.
  const char *models[] = {"CIE overcast", "CIE intermediate", "CIE clear",
                          "IESNA overcast", "IESNA intermediate", "IESNA clear"};
  // The value field of an enumeration argument leads to its set of named values, and it is what
  // the name lookup below searches.
  KvShaderTableEntryInfo type{};
  ASSERT_EQ(kv_sn_shade_get_entry_info(6850, &type), 0u);
  // Codes start at 1 while the array starts at 0, hence code - 1: code 4 must be the number stored
  // for models[3], "IESNA overcast". Reordering the names would break the check.
  for (KtNat32 code = 1; code <= 6; ++code) {
    // Goes from a name to an entry number within this one argument, the opposite direction to
    // Lookup. The checks after it confirm that the entry found is an enumeration value and carries
    // the expected code.
    const KtNat32 value = kv_sn_string_index_get_sub_index(type.value, models[code - 1]);
    KvShaderTableEntryInfo info{};
    ASSERT_EQ(kv_sn_shade_get_entry_info(value, &info), 0u) << models[code - 1];
    EXPECT_EQ(info.kind, kEnumValue);
    EXPECT_EQ(info.value, code) << models[code - 1];
  }
}

// A property row's reflectance, where the table has it, is a reflectance
// shader whose listed arguments are its float arguments.
TEST_F(ShaderTableIdsTest, FinishPropertyRowsNameFloatArgumentsOfTheirReflectance) {
  // The four tables are separate arrays whose lengths may differ, so each is held as a pointer
  // with its own count.
  const struct {
    const FinishProperty *rows;
    size_t count;
  } tables[] = {{kDiffuseTable, std::size(kDiffuseTable)},
                {kSpecularTable, std::size(kSpecularTable)},
                {kTransmissionTable, std::size(kTransmissionTable)},
                {kShininessTable, std::size(kShininessTable)}};
  int checked = 0;
  for (const auto &t : tables)
    for (size_t i = 0; i < t.count; ++i) {
      const FinishProperty &row = t.rows[i];
      const Entry shader = Lookup(row.reflectance);
      // Rows whose shader is absent or is not a reflectance are passed over, not failed. An absent
      // one arrives here with kind 0 from Lookup.
      if (shader.kind != kShaderKind || shader.parent != kReflectance) continue;
      // Counts table rows, not distinct shaders: a reflectance listed in all four tables adds
      // four.
      ++checked;
      for (KtNat32 arg : {row.first, row.second}) {
        // A row can name one or two arguments; zero fills an unused place.
        if (!arg) continue;
        const Entry a = Lookup(arg);
        EXPECT_EQ(a.kind, kFloat) << row.reflectance << " " << arg;
        // The argument has to belong to this very reflectance. Names such as "roughness" exist
        // under many shaders, so a number copied from a neighbouring row would still be a float
        // and only the parent gives it away.
        EXPECT_EQ(a.parent, row.reflectance) << row.reflectance << " " << arg;
      }
    }
  // The shaders of the built-in finishes are all in the table.
  EXPECT_GE(checked, 20);
}

// A style's own final-gather switch has no entry: the progressive styles,
// the only ones answering capability 260, take no such argument, and the
// table's 5013 is the line goniometric light's "noise factor". So the read
// fails on both styles and the photo render keeps final gather on.
TEST_F(ShaderTableIdsTest, TheStylesFinalGatherNumberIsAnotherEntrysAndReadsAsNone) {
  // Pins down who does own the number: a float argument of shader 920. If the table ever gave this
  // number to a render style, this line would fail first and the reasoning above would have to be
  // revisited.
  Expect({kStyleFinalGather, "noise factor", kFloat, 920});
  constexpr KtNat32 kProgressiveCapability = 260;
  // The same name is used for the interface and for the entity made from it.
  for (const char *name : {"progressive", "progressive ray traced"}) {
    _KtEntity *style = KiEntityCreateRenderStyle(name, KiInterfaceCreate(name));
    ASSERT_NE(style, nullptr) << name;
    // Starts at 0 so that an action which succeeds without writing an answer is caught by the
    // check that follows, and not mistaken for a yes.
    KtBoolean progressive = 0;
    ASSERT_EQ(KiEntityAction(style, KI_ENTITY_ACTION_HAS_CAPABILITY, kProgressiveCapability, &progressive), 0u) << name;
    // Confirms the premise of the test, that these styles do answer the capability; otherwise the
    // failed read below would say nothing about progressive styles.
    EXPECT_NE(progressive, 0) << name;
    KtData cell{};
    // Failure is the expected result here. A successful read would mean that the style had
    // accepted a number belonging to another shader's argument.
    EXPECT_TRUE(KI_FAILED(velum::st::Read(style, kStyleFinalGather, &cell))) << name;
    KiEntityDestroy(style);
  }
}

// The final-gather controller's own interfaces have their rows, so its
// entity is made with its children (an interface without a row makes no
// entity, and its holder none either); the ambient occlusion's value,
// colour and contrast sit at the numbers the controllers write.
TEST_F(ShaderTableIdsTest, TheFinalGatherControllerIsMadeWithItsInterfaces) {
  // These two have no named constants, so their numbers are typed out; 5552 then serves as the
  // parent for the three occlusion arguments below.
  Expect({5551, "final gather specular", kShaderKind, kInterfaceClass});
  Expect({5552, "ambient occlusion", kShaderKind, kInterfaceClass});
  Expect({kOcclusionValue, "intensity", kFloat, 5552});
  Expect({kOcclusionColour, "colour", kColour, 5552});
  Expect({kOcclusionContrast, "contrast", kFloat, 5552});
  // The two smaller interfaces come before the controller, so a missing row is reported under its
  // own name first and not merely as a controller that could not be made.
  for (const char *name : {"ambient occlusion", "final gather specular", "final gather controller"}) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
    ASSERT_NE(s, nullptr) << name;
    _KtEntity *e = KiEntityCreateControlInterface(name, s);
    ASSERT_NE(e, nullptr) << name;
    KiEntityDestroy(e);
  }
  // The occlusion under a controller is reached through its number and takes its contrast.
  KtShader fg = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "final gather controller");
  _KtEntity *controller = KiEntityCreateControlInterface("controller", fg);
  ASSERT_NE(controller, nullptr);
  _KtEntity *occlusion = KiEntityCreateControlInterface("occlusion", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "ambient occlusion"));
  ASSERT_NE(occlusion, nullptr);
  // An interface argument takes a pointer cell of shader type, and the pointer in it is the
  // entity, not the KtShader that the entity was made from.
  ASSERT_EQ(velum::st::Write(controller, kFinalGatherOcclusion, kv_cell_pointer(KI_TYPE_SHADER, occlusion)), VL_OK);
  _KtEntity *held = nullptr;
  // The remaining steps use the entity that the controller hands back, not the local occlusion
  // pointer, so they also prove that the number leads to something usable from the controller's
  // side.
  ASSERT_EQ(velum::st::SubShader(controller, kFinalGatherOcclusion, &held), VL_OK);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(velum::st::Write(held, kOcclusionContrast, kv_cell_float(0.3f)), VL_OK);
  KtData cell{};
  // Reading through the same number that was written shows that held accepts the contrast and
  // keeps it.
  ASSERT_EQ(velum::st::Read(held, kOcclusionContrast, &cell), VL_OK);
  EXPECT_FLOAT_EQ(cell.value.f32, 0.3f);
  KiEntityDestroy(controller);
}

// Every argument of "wrapped roof shingles" has its row, the two chamfers
// among them: a value written through a row's number reads back under the
// argument's name.
TEST_F(ShaderTableIdsTest, EveryRoofShinglesArgumentIsReachedByItsNumber) {
  // The range is inclusive and covers fifteen rows, 7987 to 8001, with the two chamfers as the
  // last two.
  constexpr KtNat32 kShingles = 7986, kFirst = 7987, kLast = 8001;
  Expect({kShingles, "wrapped roof shingles", kShaderKind, kDisplacement});
  Expect({8000, "side chamfer", kFloat, kShingles});
  Expect({8001, "bottom chamfer", kFloat, kShingles});
  // The shader is created from its number, so the row itself is exercised as well as its
  // arguments.
  KtShader s = KiShaderCreateByIndex(0, kShingles);
  ASSERT_NE(s, nullptr);
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  ASSERT_EQ(KiShaderEnquire(s, &class_id, &name, &count, &names), 0u);
  // Copies the shader's own argument names into a list that can shrink. Each row strikes out its
  // name, so whatever remains at the end is an argument that no row in the range describes.
  std::vector<std::string> untouched(names, names + count);
  for (KtNat32 index = kFirst; index <= kLast; ++index) {
    const Entry row = Lookup(index);
    // Adds the index and name to every failure inside the loop body, including those from
    // assertions that carry no message of their own.
    SCOPED_TRACE(testing::Message() << index << " " << row.name);
    EXPECT_EQ(row.parent, kShingles);
    // Done before the type check, so arguments that are not floats are struck out too.
    untouched.erase(std::remove(untouched.begin(), untouched.end(), row.name), untouched.end());
    // Only floats go through the write and read below; other types are checked for their parent
    // and their name alone.
    if (row.kind != kFloat) continue;
    KtData value{};
    ASSERT_EQ(KiShaderGetArg(s, row.name, &value), 0u);
    // Starts from a copy of the current cell so that everything except the number, such as its
    // type, stays as the shader supplied it.
    KtData moved = value;
    // Halving moves a value towards zero and the added term moves a zero as well: 0.5 becomes
    // 0.251 and 0 becomes 0.001. Only a start of 0.002 would stay where it is, and then the
    // read-back could not tell a write from no write.
    moved.value.f32 = value.value.f32 * 0.5f + 0.001f;  // inside every range here
    // Writes by number and reads back by name on purpose. If the number led to a different
    // argument, the one called row.name would still hold its old value and the comparison would
    // fail.
    EXPECT_EQ(KiShaderSetArgByIndex(s, index, &moved), 0u);
    KtData back{};
    ASSERT_EQ(KiShaderGetArg(s, row.name, &back), 0u);
    // Exact equality is intended: the value is only stored and fetched, with no arithmetic in
    // between that could round it.
    EXPECT_EQ(back.value.f32, moved.value.f32);
  }
  // The streamed text is evaluated only when the expectation fails, so untouched[0] is not reached
  // while the list is empty.
  EXPECT_TRUE(untouched.empty()) << untouched.size() << " arguments without a row, the first \"" << untouched[0] << "\"";
  // This shader was never wrapped in an entity, so it is destroyed directly, unlike in the tests
  // above, which destroy entities.
  KiShaderDestroy(s);
}

}  // namespace
}  // namespace velum_test
