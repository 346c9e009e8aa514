// Every shader, argument and enumeration value the session layer names by
// its shader-table number (data/shaders/). The layer never looks a shader
// up by name except the "st layout" texture space it makes itself; every
// number it passes to the engine comes from here. Each constant says the
// shader's user name and, for an argument, the argument's name and cell type.
#ifndef VELUM_VL_INTERNAL_SHADER_TABLE_IDS_H
#define VELUM_VL_INTERNAL_SHADER_TABLE_IDS_H

#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "ki/shader_table_indices.h"
#include "ki/types.h"

namespace velum::st {

// ---- Component model ----------------------------------------------------
// Material variables holding the five component entities (KtGenericPtr):
// colour, reflectance (the finish), transparency, displacement (the bump),
// texture space. The shader-backed components' current index is
// KI_ENTITY_VAR_SHADER_INDEX; arguments are read with
// KI_ENTITY_ACTION_ARGUMENT_GET and KI_SHADER_ARG_QUERY_VALUE and written
// with KI_ENTITY_ACTION_ARGUMENT_SET.
inline constexpr KtNat32 kMaterialColour = (KI_ENTITY_TYPE_MATERIAL << KI_ENTITY_ID_TYPE_SHIFT) | 4u;
inline constexpr KtNat32 kMaterialReflectance = kMaterialColour + 1;
inline constexpr KtNat32 kMaterialTransparency = kMaterialColour + 2;
inline constexpr KtNat32 kMaterialDisplacement = kMaterialColour + 3;
inline constexpr KtNat32 kMaterialTextureSpace = kMaterialColour + 4;
// KiEntitySetEntity: take the entity out of where it is and add it below the parent.
inline constexpr KtNat32 kSetAsComponent = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;

// ---- Colour ---------------------------------------------------------------
inline constexpr KtNat32 kPlain = 20;                      // "plain"
inline constexpr KtNat32 kPlainColour = 21;                //   "colour" KtColour
inline constexpr KtNat32 kWrappedFilteredImage = 22;       // "wrapped filtered image"
inline constexpr KtNat32 kWrappedFilteredFileName = 23;    //   "file name" KtString
inline constexpr KtNat32 kWrappedFilteredColour = 24;      //   "filter colour" KtColour
inline constexpr KtNat32 kWrappedFilteredWidth = 4376;     //   "width" KtFloat
inline constexpr KtNat32 kWrappedFilteredHeight = 4377;    //   "height" KtFloat
inline constexpr KtNat32 kWrappedFilteredImageArg = 967;   //   "image" KtGenericPtr
inline constexpr KtNat32 kWrappedImage = 25;               // "wrapped image"
inline constexpr KtNat32 kWrappedImageFileName = 26;       //   "file name" KtString
inline constexpr KtNat32 kWrappedImageWidth = 4378;        //   "width" KtFloat
inline constexpr KtNat32 kWrappedImageHeight = 4379;       //   "height" KtFloat

// ---- Transparency ---------------------------------------------------------
inline constexpr KtNat32 kOpaque = 47;                     // "none"
inline constexpr KtNat32 kPlainCoverage = 888;             // "plain coverage"
inline constexpr KtNat32 kPlainCoverageCoverage = 889;     //   "coverage" KtFloat
inline constexpr KtNat32 kWrappedMask = 260;               // "wrapped mask"
inline constexpr KtNat32 kWrappedMaskFileName = 261;       //   "file name" KtString
inline constexpr KtNat32 kWrappedMaskImage = 961;          //   "image" KtGenericPtr
inline constexpr KtNat32 kWrappedMaskWidth = 4382;         //   "width" KtFloat
inline constexpr KtNat32 kWrappedMaskHeight = 4383;        //   "height" KtFloat
inline constexpr KtNat32 kWrappedMaskUseAlpha = 4735;      //   "use alpha channel" KtBoolean
inline constexpr KtNat32 kWrappedMaskInvert = 4739;        //   "invert mask" KtBoolean

// ---- Displacement ---------------------------------------------------------
inline constexpr KtNat32 kNoBump = 50;                     // "none"
inline constexpr KtNat32 kColourDisplacement = 279;        // "colour displacement"
inline constexpr KtNat32 kColourDisplacementAmplitude = 281;  // "amplitude" KtFloat
inline constexpr KtNat32 kWrappedBumpMap = 284;            // "wrapped bump map"
inline constexpr KtNat32 kWrappedBumpFileName = 285;       //   "file name" KtString
inline constexpr KtNat32 kWrappedBumpAmplitude = 286;      //   "amplitude" KtFloat
inline constexpr KtNat32 kWrappedBumpImage = 975;          //   "image" KtGenericPtr
inline constexpr KtNat32 kWrappedBumpWidth = 4384;         //   "width" KtFloat
inline constexpr KtNat32 kWrappedBumpHeight = 4385;        //   "height" KtFloat
inline constexpr KtNat32 kWrappedBumpUseAlpha = 4738;      //   "use alpha channel" KtBoolean
inline constexpr KtNat32 kLinkToColour = 4337;             // "link to colour"
inline constexpr KtNat32 kLinkToColourAmplitude = 4338;    //   "amplitude" KtFloat

// ---- Texture space --------------------------------------------------------
inline constexpr KtNat32 kStLayout = 1209;                 // "st layout"
inline constexpr KtNat32 kStRotation = 1210;               //   "rotation" KtFloat
inline constexpr KtNat32 kStSOffset = 1213;                //   "s offset" KtFloat
inline constexpr KtNat32 kStTOffset = 1214;                //   "t offset" KtFloat
inline constexpr KtNat32 kStSReflect = 1215;               //   "s reflect" KtBoolean
inline constexpr KtNat32 kStTReflect = 1216;               //   "t reflect" KtBoolean

// ---- Reflectances (finishes); arguments KtFloat unless marked -------------
inline constexpr KtNat32 kConstant = 27;                   // "constant"
inline constexpr KtNat32 kMatte = 28;                      // "matte"
inline constexpr KtNat32 kMatteDiffuse = 30;               //   "diffuse factor"
inline constexpr KtNat32 kMetal = 31;                      // "metal"
inline constexpr KtNat32 kPhong = 35;                      // "phong"
inline constexpr KtNat32 kPlastic = 41;                    // "plastic"
inline constexpr KtNat32 kPlasticDiffuse = 43;             //   "diffuse factor"
inline constexpr KtNat32 kPlasticSpecular = 44;            //   "specular factor"
inline constexpr KtNat32 kPlasticRoughness = 45;           //   "roughness"
inline constexpr KtNat32 kPlasticSpecularColour = 46;      //   "specular colour" KtColour
inline constexpr KtNat32 kEnvironment = 368;               // "environment"
inline constexpr KtNat32 kEnvironmentDiffuse = 370;        //   "diffuse factor"
inline constexpr KtNat32 kEnvironmentSpecular = 371;       //   "specular factor"
inline constexpr KtNat32 kEnvironmentFactor = 372;         //   "environment factor"
inline constexpr KtNat32 kEnvironmentRoughness = 373;      //   "roughness"
inline constexpr KtNat32 kEnvironmentAngleScale = 374;     //   "angle scale"
inline constexpr KtNat32 kGlass = 375;                     // "glass"
inline constexpr KtNat32 kGlassSpecular = 376;             //   "specular factor"
inline constexpr KtNat32 kGlassTransmission = 377;         //   "transmission factor"
inline constexpr KtNat32 kGlassMirror = 378;               //   "mirror factor"
inline constexpr KtNat32 kGlassRoughness = 379;            //   "roughness"
inline constexpr KtNat32 kGlassRefraction = 380;           //   "refraction"
inline constexpr KtNat32 kMirror = 381;                    // "mirror"
inline constexpr KtNat32 kMirrorDiffuse = 383;             //   "diffuse factor"
inline constexpr KtNat32 kMirrorSpecular = 384;            //   "specular factor"
inline constexpr KtNat32 kMirrorFactor = 385;              //   "mirror factor"
inline constexpr KtNat32 kMirrorRoughness = 386;           //   "roughness"
inline constexpr KtNat32 kBlurredGlass = 4499;             // "blurred glass"
inline constexpr KtNat32 kBlurredGlassSpecular = 4500;     //   "specular factor"
inline constexpr KtNat32 kBlurredGlassTransmission = 4501; //   "transmission factor"
inline constexpr KtNat32 kBlurredGlassMirror = 4502;       //   "mirror factor"
inline constexpr KtNat32 kBlurredGlassRoughness = 4503;    //   "roughness"
inline constexpr KtNat32 kBlurredGlassRefraction = 4504;   //   "refraction"
inline constexpr KtNat32 kBlurredGlassQuality = 4506;      //   "blur quality settings" KtEnum
inline constexpr KtNat32 kBlurredGlassBlur = 4507;         //   "blur factor"
inline constexpr KtNat32 kBlurredMirror = 4508;            // "blurred mirror"
inline constexpr KtNat32 kBlurredMirrorDiffuse = 4510;     //   "diffuse factor"
inline constexpr KtNat32 kBlurredMirrorSpecular = 4511;    //   "specular factor"
inline constexpr KtNat32 kBlurredMirrorFactor = 4512;      //   "mirror factor"
inline constexpr KtNat32 kBlurredMirrorRoughness = 4513;   //   "roughness"
inline constexpr KtNat32 kBlurredMirrorQuality = 4515;     //   "blur quality settings" KtEnum
inline constexpr KtNat32 kBlurredMirrorBlur = 4516;        //   "blur factor"
inline constexpr KtNat32 kLitAppearance = 4537;            // "lit appearance"
inline constexpr KtNat32 kLitDiffuse = 4539;               //   "diffuse factor"; 4540-4544 follow:
inline constexpr KtNat32 kLitSpecular = 4540;              //   "specular factor"
inline constexpr KtNat32 kLitTransmission = 4541;          //   "transmission factor"
inline constexpr KtNat32 kLitMirror = 4542;                //   "mirror factor"
inline constexpr KtNat32 kLitRoughness = 4543;             //   "roughness"
inline constexpr KtNat32 kLitRefraction = 4544;            //   "refraction"
inline constexpr KtNat32 kLitIntensity = 4545;             //   "light intensity"
inline constexpr KtNat32 kLitColour = 4547;                //   "light colour" KtColour
inline constexpr KtNat32 kLitObjectArea = 4548;            //   "object area"
inline constexpr KtNat32 kLitObjectSize = 4550;            //   "object size"
// A transmitting reflectance of a later library (with "glass" and "blurred glass", transparent).
inline constexpr KtNat32 kTransmittingReflectance = 4955;
// The value the blurred shaders' "blur quality settings" take.
inline constexpr KtNat32 kBlurQualityValue = 2;

// Generic finish properties: the argument(s) of each reflectance that carry
// one. A second argument of 0 means a single one; a pair's getter gives the mean.
// Some rows name numbers the table gives to other entries (4869 is the "auto"
// interface, whose number other parts know; 495, 498, 505, 513, 523 and 658 are
// arguments): a reflectance never has those indices, so those rows are never met.
struct FinishProperty {
  KtNat32 reflectance, first, second;
};
inline constexpr FinishProperty kDiffuseTable[] = {
    {28, 30, 0},     {41, 43, 0},     {348, 350, 0},   {360, 362, 0},   {368, 370, 0},
    {381, 383, 0},   {495, 1073, 0},  {498, 500, 0},   {4508, 4510, 0}, {4517, 4519, 0},
    {4528, 4530, 0}, {4892, 4894, 0}, {4911, 4913, 0}, {4955, 4994, 0},
};
inline constexpr FinishProperty kSpecularTable[] = {
    {31, 33, 0},       {35, 38, 0},     {41, 44, 0},     {237, 240, 0},   {348, 351, 0},
    {360, 363, 0},     {368, 371, 0},   {375, 376, 0},   {4499, 4500, 0}, {381, 384, 0},
    {387, 390, 0},     {498, 501, 0},   {505, 508, 0},   {513, 516, 0},   {523, 526, 0},
    {658, 659, 0},     {4340, 4343, 0}, {4508, 4511, 0}, {4517, 4520, 0}, {4528, 4531, 0},
    {4537, 4540, 0},   {4779, 1480, 0}, {4869, 4876, 4877}, {4892, 4895, 0}, {4911, 4914, 0},
    {4955, 4956, 0},
};
inline constexpr FinishProperty kTransmissionTable[] = {
    {360, 364, 0},   {375, 377, 0},   {658, 660, 0},         {4499, 4501, 0},
    {4517, 4521, 0}, {4537, 4541, 0}, {4911, 4915, 4916},    {4955, 4957, 4958},
};
inline constexpr FinishProperty kShininessTable[] = {
    {348, 352, 0},   {360, 365, 0},   {368, 372, 0},         {375, 378, 0},         {381, 385, 0},
    {4508, 4512, 0}, {4528, 4532, 0}, {4779, 4804, 4805},    {4892, 4896, 4897},    {4911, 4919, 4920},
    {4955, 4961, 4962},
};

// ---- Lights ---------------------------------------------------------------
inline constexpr KtNat32 kAmbient = 90;       // "ambient"
inline constexpr KtNat32 kDistant = 93;       // "distant"
inline constexpr KtNat32 kEye = 104;          // "eye"
inline constexpr KtNat32 kPoint = 107;        // "point"
inline constexpr KtNat32 kSpot = 122;         // "spot"
inline constexpr KtNat32 kGoniometric = 587;  // "goniometric"
inline constexpr KtNat32 kSun = 989;          // "sun"

// The "sun" light's arguments the daylight studio and the view's orientation
// write. The position mode is written as a list of one value index.
inline constexpr KtNat32 kSunAltitude = 990;        //   "altitude" KtFloat (degrees)
inline constexpr KtNat32 kSunAzimuth = 991;         //   "azimuth" KtFloat (degrees from north)
inline constexpr KtNat32 kSunNorth = 992;           //   "north" KtVector
inline constexpr KtNat32 kSunUp = 993;              //   "up" KtVector
inline constexpr KtNat32 kSunIntensity = 994;       //   "intensity" KtFloat
inline constexpr KtNat32 kSunPositionMode = 997;    //   "mode" bit field, written as value indices
inline constexpr KtNat32 kSunLatitude = 998;        //   "latitude" KtFloat
inline constexpr KtNat32 kSunLongitude = 999;       //   "longitude" KtFloat
inline constexpr KtNat32 kSunDateTime = 1000;       //   "time" KtGenericPtr to a KtTimeDate the light takes
inline constexpr KtNat32 kSunShadows = 1002;        //   "shadows" KtBoolean
inline constexpr KtNat32 kSunIntensityUnits = 1009; //   "intensity units" KtEnum
inline constexpr KtNat32 kSunScattering = 1010;     //   "scattering" KtBoolean
inline constexpr KtNat32 kSunByAltitudeAzimuth = 2141;  // "mode": placed by altitude and azimuth (no bit)
inline constexpr KtNat32 kSunByLocationTime = 2142;     // "mode": placed by latitude, longitude and time

// The "sky" light's horizon frame, which the view's orientation writes too.
inline constexpr KtNat32 kSky = 615;                // "sky"
inline constexpr KtNat32 kSkyNorth = 621;           //   "north" KtVector
inline constexpr KtNat32 kSkyUp = 622;              //   "up" KtVector

// One row per light argument the light objects touch; 0 where a light has none.
enum LightArgument : int {
  kLightIntensity,        // "intensity" KtFloat
  kLightColour,           // "colour" KtColour
  kLightLocation,         // "location" KtPoint
  kLightTo,               // "to" KtPoint
  kLightFallOff,          // "fall off" KtEnum
  kLightConeAngle,        // "cone angle" KtFloat
  kLightConeDeltaAngle,   // "cone delta angle" KtFloat
  kLightShadows,          // "shadows" KtBoolean
  kLightShadowResolution, // "shadow resolution" KtInt32
  kLightShadowQuality,    // "shadow quality" KtInt32
  kLightShadowType,       // "shadow type" KtEnum
  kLightIntensityUnits,   // "intensity units" KtEnum
  kLightScattering,       // "scattering" KtBoolean
  kLightArgumentCount
};
inline constexpr KtNat32 kLightShaders[] = {kAmbient, kDistant, kEye, kPoint, kSpot, kGoniometric, kSun};
// kLightArguments[argument][light], lights in kLightShaders' order.
inline constexpr KtNat32 kLightArguments[kLightArgumentCount][7] = {
    {91, 94, 105, 108, 123, 588, 0},   // intensity
    {92, 95, 106, 109, 124, 589, 0},   // colour
    {0, 96, 0, 110, 125, 607, 0},      // location
    {0, 97, 0, 0, 126, 592, 0},        // to
    {0, 0, 0, 111, 127, 594, 0},       // fall off
    {0, 0, 0, 0, 128, 0, 0},           // cone angle
    {0, 0, 0, 0, 129, 0, 0},           // cone delta angle
    {0, 98, 0, 112, 131, 595, 0},      // shadows
    {0, 99, 0, 113, 132, 596, 0},      // shadow resolution
    {0, 100, 0, 114, 133, 597, 0},     // shadow quality
    {0, 634, 0, 628, 631, 608, 0},     // shadow type
    {0, 102, 0, 117, 136, 605, 0},     // intensity units
    {0, 637, 0, 118, 137, 601, kSunScattering},  // scattering
};

// Enumeration values as they read back (the entries' own indices).
inline constexpr KtNat32 kFallOffFirst = 2001;        // "fall off" 1; values 2-5 at 2002-2005
inline constexpr KtNat32 kFallOffLinear = 2002;       // "fall off" 2
inline constexpr KtNat32 kFallOffSquare = 2003;       // "fall off" 3
inline constexpr KtNat32 kIntensityUnitsFirst = 2011; // "intensity units" 0; 1-6 at 2012-2017, 8 at 2018
inline constexpr KtNat32 kIntensityUnitsPhysical = 2014;  // "intensity units" 3
inline constexpr KtNat32 kShadowTypeSoft = 2101;      // "shadow type" 1
inline constexpr KtNat32 kShadowTypeHard = 2102;      // "shadow type" 2

// The drop scenery's sky light for its shadow pre-render.
inline constexpr KtNat32 kSimpleSky = 7591;            // "simple sky"
inline constexpr KtNat32 kSimpleSkyIntensity = 1568;   //   "intensity" KtFloat
inline constexpr KtNat32 kSimpleSkyUp = 1579;          //   "up" KtVector

// ---- Drop scenery catchers ------------------------------------------------
inline constexpr KtNat32 kShadowCatcherCatch = 1023;       // "shadow catcher" "catch" KtEnum (2 on, 0 off)
inline constexpr KtNat32 kShadowCatcherBrightness = 1024;  // "shadow catcher" "shadow brightness" KtFloat
inline constexpr KtNat32 kShadowCatcherReflectance = 1026; // "shadow catcher" "reflectance" sub-shader
inline constexpr KtNat32 kShadowCatcherShader = 2312;      // "shadow catcher"
inline constexpr KtNat32 kShadowCatcherLightTypes = 2314;  //   "light types" KtBitfield, written as its bits' entries
inline constexpr KtNat16 kCatchDistantLights = 3426, kCatchSpotLights = 3427;  // "light types" 0x40, 0x80
inline constexpr KtNat32 kBlurredMirrorAmbient = 4509;     // "blurred mirror" "ambient factor" KtFloat
inline constexpr KtNat32 kBlurredMirrorSampling = 4514;    //   "quality" KtFloat
inline constexpr KtNat32 kBlurredMirrorEnvironment = 7881; //   "reflect environment" KtBoolean
// The catchers' reflection sub-shader is a "blurred mirror": its mirror and blur factors.
inline constexpr KtNat32 kCatcherReflectionBrightness = kBlurredMirrorFactor;
inline constexpr KtNat32 kCatcherReflectionBlur = kBlurredMirrorBlur;

// ---- Controllers and backgrounds ------------------------------------------
// A background entity's shader slots, visited in this order.
inline constexpr KtNat32 kBackgroundSlots[4] = {
    407,   // "primary shader": seen directly (the main slot)
    1066,  // "reflected shader": seen in reflections
    408,   // "secondary shader"
    1067,  // "refracted shader"
};
inline constexpr KtNat32 kMainSlot = 407;
inline constexpr KtNat32 kReflectionSlot = 1066;
inline constexpr KtNat32 kFurtherImageSlot = 1067;

inline constexpr KtNat32 kImageBackground = 337;           // "image"
inline constexpr KtNat32 kImageBackgroundFileName = 338;   //   "file name" KtString
inline constexpr KtNat32 kImageBackgroundImage = 339;      //   "image" KtGenericPtr
inline constexpr KtNat32 kImageBackgroundRotation = 340;   //   "rotation" KtEnum (degrees)
inline constexpr KtNat32 kImageBackgroundAspect = 341;     //   "aspect mode" KtEnum
inline constexpr KtNat32 kImageBackgroundXOffset = 1447;   //   "x offset" KtFloat
inline constexpr KtNat32 kImageBackgroundYOffset = 1448;   //   "y offset" KtFloat
inline constexpr KtNat32 kGraduatedBackground = 81;        // "graduated"
inline constexpr KtNat32 kGraduatedTop = 82;               //   "top colour" KtColour
inline constexpr KtNat32 kGraduatedBottom = 83;            //   "bottom colour" KtColour
inline constexpr KtNat32 kPlainBackground = 88;            // "plain"
inline constexpr KtNat32 kPlainBackgroundColour = 89;      //   "colour" KtColour
inline constexpr KtNat32 kThreeGraduatedBackground = 4443; // "graduated three colour"
inline constexpr KtNat32 kHorizonBackground = 4447;        // "horizon"
inline constexpr KtNat32 kHorizonSky = 4448;               //   "sky colour" KtColour; 4449-4451 follow
inline constexpr KtNat32 kHorizonBlend = 4452;             //   "horizon blend" KtFloat
inline constexpr KtNat32 kHorizonUp = 4453;                //   "horizon up" KtVector
inline constexpr KtNat32 kEnvironmentBackground = 403;     // "environment"
inline constexpr KtNat32 kEnvironmentIntensity = 404;      //   "intensity" KtFloat
inline constexpr KtNat32 kEnvironmentInterface = 1629;     //   "environment" interface sub-shader

// The environment interface's two argument sets: the primary one first, the
// alternative one where the engine refuses the primary index.
struct EnvironmentArgument {
  KtNat32 primary, alternative;
};
inline constexpr EnvironmentArgument kEnvironmentFileName = {1688, 1607};  // KtString
inline constexpr EnvironmentArgument kEnvironmentImage = {1687, 1606};     // KtGenericPtr
inline constexpr EnvironmentArgument kEnvironmentKind = {1689, 4431};      // KtEnum
inline constexpr EnvironmentArgument kEnvironmentCentre = {1690, 4432};    // KtPoint
inline constexpr EnvironmentArgument kEnvironmentSize = {1691, 4433};      // KtDouble
inline constexpr EnvironmentArgument kEnvironmentHorizon = {5096, 5095};   // KtDouble
// The kinds written, and the entries the infinite and hemisphere kinds read back as.
inline constexpr KtNat32 kEnvironmentFixed = 0, kEnvironmentInfinite = 1, kEnvironmentHemisphere = 2;
// "auto", the owner of the primary set (its "layout" at 1686); the table's
// other "auto" row, 4869, holds the engine's own numbers for the same shader.
inline constexpr KtNat32 kAutoEnvironment = 1685;
inline constexpr KtNat32 kAutoEnvironmentLayout = 1686;  // KtEnum
// The horizon frame the view's orientation writes, by the environment's
// index: up (KtVector) and twist (KtDouble).
struct EnvironmentFrame {
  KtNat32 shader, up, twist;
};
inline constexpr EnvironmentFrame kEnvironmentFrames[] = {
    {kAutoEnvironment, 1692, 1693},  // "auto"
    {1605, 1768, 1769},              // "angular map"
    {1586, 1764, 1765},              // "sphere map"
};
inline constexpr KtNat32 kEnvironmentInfiniteEntry = 2506;
inline constexpr KtNat32 kEnvironmentHemisphereEntry = 2508;

// ---- Natural light studio ---------------------------------------------------
// The "sun" light's arguments it places it by: the lights' section above.
// Lights switched off in the real-time copy (the table holds no light there: none is).
inline constexpr KtNat32 kRealTimeOffLight = 1611;

// ---- Light studios ----------------------------------------------------------
inline constexpr KtNat32 kLightStudio = 1545;             // "light studio" (an interface)
inline constexpr KtNat32 kLightStudioFixedInWorld = 1552;  //   "fixed in world" KtBoolean
inline constexpr KtNat32 kLightStudioOverrideUsage = 1562;  //   "override usage" KtBoolean: the studio's usage rules its lights
inline constexpr KtNat32 kLightStudioUsage = 1563;         //   "usage" KtBitfield, written as a list of its bits' entries
// The "usage" bits' entries: GI 0x1, ACTIVE 0x2, STANDARD 0x4, AUTO 0x8.
inline constexpr KtNat32 kUsageGi = 2482, kUsageActive = 2483, kUsageStandard = 2484, kUsageAuto = 2485;

// ---- Controllers ----------------------------------------------------------
// Chains from the controller ("rendering controller") entity.
inline constexpr KtNat32 kControllerRender = KI_SHADER_INDEX_CONTROLLER_RENDER;  // "render control": the "render controller"
inline constexpr KtNat32 kControllerGi = KI_SHADER_INDEX_CONTROLLER_GI;  // "GI control": "bounce and gather"
inline constexpr KtNat32 kControllerTone = 1867;    // "tone map control": "auto and brighten up"
inline constexpr KtNat32 kRenderStandard = 1870;    //   "standard render": the accuracy (render) style
inline constexpr KtNat32 kRenderRealTime = 1872;    //   "active render": the real-time render style
inline constexpr KtNat32 kGiLightingAccuracy = 4466;  // "bounce and gather" "lighting accuracy" KtNat32
inline constexpr KtNat32 kGiModelSize = 4470;         //   "model size" KtFloat
inline constexpr KtNat32 kGiDetailSize = 4475;        //   "detail size" KtFloat
inline constexpr KtNat32 kToneBrightness = 4816;      // "auto and brighten up" "brightness" KtFloat
inline constexpr KtNat32 kToneContrast = 4817;        //   "contrast" KtFloat
inline constexpr KtNat32 kControllerPostProcess = 1868;  // "post process control": a "post process controller"
inline constexpr KtNat32 kPostProcessEffect = 1885;      // "post process controller" "primary effect" sub-shader
inline constexpr KtNat32 kGiFinalGather = KI_SHADER_INDEX_GI_FINAL_GATHER;         // "bounce and gather" "final gather controller"
inline constexpr KtNat32 kFinalGatherOcclusion = KI_SHADER_INDEX_FINAL_GATHER_OCCLUSION;  // "final gather controller" "ambient occlusion parameters"
// The drop shadow's contrast on the "ambient occlusion" interface, and the
// final gather's "final gathering" interface with the radii its cache
// interpolates between ("minimum radius", "maximum radius", KtFloat).
inline constexpr KtNat32 kOcclusionContrast = 4775;
inline constexpr KtNat32 kFinalGatherDistances = 1848;
inline constexpr KtNat32 kGatherNearest = 1839, kGatherFarthest = 1840;
// The ambient occlusion's "intensity" and "colour".
inline constexpr KtNat32 kOcclusionValue = 4767;   // KtFloat
inline constexpr KtNat32 kOcclusionColour = 4769;  // KtColour
// Not bound in the table (no engine shader holds them): the accuracy
// styles, so those operations answer 18 and 0.
inline constexpr KtNat32 kAccuracyStyle = 1930, kAccuracyStyleAccuracy = 4801;  // the accuracy as given
inline constexpr KtNat32 kQuarterAccuracyStyle = 5008, kQuarterAccuracy = 5047;  // a quarter of it
inline constexpr KtNat32 kLayeredStyle = 4988, kLayeredFirst = 4991, kLayeredSecond = 4992;

// The final-gather switches a photo render sets, down the chain from the
// GI control's "final gather controller" through the interfaces it owns.
inline constexpr KtNat32 kFinalGatherSettings = 1848;    // "final gather controller" "final gather parameters"
inline constexpr KtNat32 kFinalGathering = 5549;         //   "final gathering"
inline constexpr KtNat32 kFinalGatherSwitches = 1845;    //   "initialisation"
inline constexpr KtNat32 kFinalGatherCacheUpdateOff = 4986;  //   "disable cache update" KtBoolean
inline constexpr KtNat32 kCacheInitialisation = 5550;    //     "view dependent ic initialisation"
inline constexpr KtNat32 kFinalGatherOn = 1854;          //     "initialise cache" KtBoolean
// A style's own final-gather switch (capability 260): not bound. The styles
// answering 260, "progressive" and "progressive ray traced", take no such
// argument and 5013 is the line goniometric light's "noise factor", so the
// read fails on them and a photo render keeps final gather on.
inline constexpr KtNat32 kStyleFinalGather = 5013;

// The "depth of field" post-process a view's depth of field writes (KtFloat).
inline constexpr KtNat32 kDepthOfField = 1085;           // "depth of field"
inline constexpr KtNat32 kDofFocalLength = 1086;         //   "focal length"
inline constexpr KtNat32 kDofAperture = 1087;            //   "aperture"
inline constexpr KtNat32 kDofFocusPlane = 1088;          //   "focus plane"
inline constexpr KtNat32 kDofUnits = 1094;               //   "units": the engine's unit scale
// The real-time style's ambient-occlusion radius, sized from the model's bounds.
inline constexpr KtNat32 kRealTimeShaded = 7100;         // "real time shaded"
inline constexpr KtNat32 kRealTimeOcclusionRadius = 5020;  //   "ambient occlusion radius" KtFloat
// The panorama render's style (disabled until the panorama module registers it).
inline constexpr KtNat32 kObjectMovieStyle = 1376;       // "object movie"

// ---- Session views ----------------------------------------------------------
inline constexpr KtNat32 kScene = 1801;                  // "scene" (an interface): a view's "Default Scene"
inline constexpr KtNat32 kNoEnvironment = 1564;          // "none" (an interface): the scene's environment
// ---- Cameras --------------------------------------------------------------
inline constexpr KtNat32 kPinholeView = 5510;     // "pinhole view" (a camera's view shader)
inline constexpr KtNat32 kViewProjection = 1488;  //   "projection" KtEnum (1 orthographic, 2 perspective)
// ---- Texture-space creators and small wrappers ----------------------------
// The texture-space shaders the creators make by user name, and the
// arguments they write.
inline constexpr KtNat32 kArbitraryPlaneScale = 52;        // "arbitrary plane" "scale" KtFloat
inline constexpr KtNat32 kArbitraryPlaneAspect = 53;       //   "aspect ratio" KtFloat
inline constexpr KtNat32 kArbitraryPlaneOrigin = 54;       //   "origin" KtPoint
inline constexpr KtNat32 kArbitraryPlaneNormal = 55;       //   "normal vector" KtVector
inline constexpr KtNat32 kArbitraryPlaneUp = 56;           //   "up" KtVector
inline constexpr KtNat32 kCylindricalAround = 60;          // "cylindrical" "scale around axis" KtFloat
inline constexpr KtNat32 kCylindricalAlong = 61;           //   "scale along axis" KtFloat
inline constexpr KtNat32 kCylindricalCentre = 62;          //   "centre point" KtPoint
inline constexpr KtNat32 kCylindricalAxis = 63;            //   "axis direction" KtVector
inline constexpr KtNat32 kCylindricalOrigin = 64;          //   "origin" KtPoint
inline constexpr KtNat32 kCylindricalRadius = 1779;        //   "radius" KtFloat
inline constexpr KtNat32 kSphericalLatitude = 66;          // "spherical" "latitude scale" KtFloat
inline constexpr KtNat32 kSphericalLongitude = 67;         //   "longitude scale" KtFloat
inline constexpr KtNat32 kSphericalCentre = 68;            //   "centre point" KtPoint
inline constexpr KtNat32 kSphericalOrigin = 69;            //   "origin" KtPoint
inline constexpr KtNat32 kSphericalAxis = 70;              //   "axis direction" KtVector
inline constexpr KtNat32 kSphericalRadius = 1780;          //   "radius" KtFloat
inline constexpr KtNat32 kLocalAutoAxisScale = 1019;       // "local auto axis" "scale" KtFloat
inline constexpr KtNat32 kAutoPlaneScale = 4404;           // "auto plane" "scale" KtFloat
inline constexpr KtNat32 kAutoPlaneAspect = 4405;          //   "aspect ratio" KtFloat
inline constexpr KtNat32 kAutoPlaneOrigin = 4406;          //   "origin" KtPoint
inline constexpr KtNat32 kAutoPlaneUp = 4407;              //   "world up" KtVector
inline constexpr KtNat32 kAutoPlaneLocal = 4408;           //   "local coordinates" KtBoolean
// The three-colour graduated background's colours (shader kThreeGraduatedBackground).
inline constexpr KtNat32 kThreeGraduatedTop = 4444;        //   "top colour" KtColour
inline constexpr KtNat32 kThreeGraduatedMiddle = 4445;     //   "middle colour" KtColour
inline constexpr KtNat32 kThreeGraduatedBottom = 4446;     //   "bottom colour" KtColour
// The depth-cue foreground's arguments.
inline constexpr KtNat32 kDepthCue = 2900;                 // "depth cue"
inline constexpr KtNat32 kDepthCueNear = 312;              //   "near" KtFloat
inline constexpr KtNat32 kDepthCueFar = 313;               //   "far" KtFloat
inline constexpr KtNat32 kDepthCueColour = 314;            //   "background colour" KtColour

}  // namespace velum::st

#endif
