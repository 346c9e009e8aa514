// The project's shader table (data/shaders/shaders.dat and its includes),
// compiled as the session manager compiles it at start, with the check
// against the registered prototypes on: every fixed index of
// ki/shader_table_indices.h names the entry that its callers expect (name,
// kind, parent), a shader whose prototype the engine does not register
// comes out uninitialised (disabled, with its warning), every prototype it
// registers for the table's classes has an enabled entry, and the compiled
// file loads back with the same entries. The text files are copied into a scratch folder first: a
// compile never overwrites its compiled file.
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_indices.h"
#include "ki/status.h"
#include "support/shader_table_start.h"

namespace {

namespace fs = std::filesystem;

// Record keeps only messages with this id, so the text checks below see nothing from other parts
// of the engine.
constexpr KtNat32 kTableDiagMessage = 54;  // the table's diagnostics

// Entry kinds of the table text's type keywords.
enum : KtNat32 {
  // The tests compare an entry's whole kind field with one of these values for equality; none of
  // them is used as a mask.
  kClass = 0x281,
  kShader = 0x82,
  kNat32 = 0x102,
  kFloat = 0x103,
  kDouble = 0x104,
  kBoolean = 0x106,
  kColour = 0x107,
  kVector = 0x108,
  kPoint = 0x109,
  kPointer = 0x10b,
  kDVector = 0x12b,
  kBounds = 0x12c,
  kEnum = 0x305,
  kBitField = 0x327,
  // The kind of an argument that takes another shader, such as the scene's background and
  // foreground or the shadow catcher's reflectance. Arguments that take an interface, such as the
  // scene's scenery, have the kind below instead.
  kShaderArg = 0x134,
  kInterfaceArg = 0x13e,
};
// A bit of an entry's flags, tested with a mask so that other flags may be set beside it. Set
// means that the shader is uninitialised.
constexpr KtNat32 kDisabled = 0x02;
// These two are plain numbers here, so the last two rows of kCases check them as entries of their
// own: a number that pointed at the wrong shader would fail there by name, as well as in the rows
// that use it as parent.
constexpr KtNat32 kRefinement = 1304, kControl = 1431;  // the radiosity interfaces, parents of fixed arguments

// One expected row of the table. The index is what gets looked up; name, kind and parent are what
// the entry found there must hold.
struct Case {
  KtNat32 index;
  // Names are not unique, which is why the lookup goes by index: "none" stands under transparency,
  // displacement and interface, and "minimum area" appears twice under the radiosity refinement
  // with two different indices.
  const char *name;
  // The parent is the index of the enclosing entry: the shader for an argument, the class for a
  // shader, and 0 for a class, which stands at the top level.
  KtNat32 kind, parent;
};
// The parent links form chains that end at 0. For example the matte shader's "diffuse factor" has
// the matte shader as parent, that has the reflectance class, and the class has 0. The order of
// the rows does not matter to the checks, but an index is covered only if it has a row here, so a
// new fixed index needs one. Rows of kind kShader are also compared with the engine's registered
// prototypes.
const Case kCases[] = {
      {KI_SHADER_INDEX_CLASS_COLOUR, "colour", kClass, 0},
      {KI_SHADER_INDEX_CLASS_REFLECTANCE, "reflectance", kClass, 0},
      {KI_SHADER_INDEX_CLASS_TRANSPARENCY, "transparency", kClass, 0},
      {KI_SHADER_INDEX_CLASS_DISPLACEMENT, "displacement", kClass, 0},
      {KI_SHADER_INDEX_CLASS_TEXTURE_SPACE, "texture space", kClass, 0},
      {KI_SHADER_INDEX_CLASS_FOREGROUND, "foreground", kClass, 0},
      {KI_SHADER_INDEX_CLASS_BACKGROUND, "background", kClass, 0},
      {KI_SHADER_INDEX_CLASS_LIGHT, "light", kClass, 0},
      {KI_SHADER_INDEX_CLASS_TONE, "tone", kClass, 0},
      {KI_SHADER_INDEX_CLASS_INTERFACE, "interface", kClass, 0},
      {KI_SHADER_INDEX_CLASS_POSTPROCESS, "postprocess", kClass, 0},
      {KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE, "wrapped filtered image", kShader, KI_SHADER_INDEX_CLASS_COLOUR},
      {KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE_FILTER_COLOUR, "filter colour", kColour,
       KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE},
      {KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE_IMAGE, "image", kPointer, KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE},
      {KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE_WIDTH, "width", kFloat, KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE},
      {KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE_HEIGHT, "height", kFloat, KI_SHADER_INDEX_WRAPPED_FILTERED_IMAGE},
      {KI_SHADER_INDEX_WRAPPED_IMAGE, "wrapped image", kShader, KI_SHADER_INDEX_CLASS_COLOUR},
      {KI_SHADER_INDEX_WRAPPED_IMAGE_WIDTH, "width", kFloat, KI_SHADER_INDEX_WRAPPED_IMAGE},
      {KI_SHADER_INDEX_WRAPPED_IMAGE_HEIGHT, "height", kFloat, KI_SHADER_INDEX_WRAPPED_IMAGE},
      {KI_SHADER_INDEX_NONE_TRANSPARENCY, "none", kShader, KI_SHADER_INDEX_CLASS_TRANSPARENCY},
      {KI_SHADER_INDEX_NONE_DISPLACEMENT, "none", kShader, KI_SHADER_INDEX_CLASS_DISPLACEMENT},
      {KI_SHADER_INDEX_CONSTANT, "constant", kShader, KI_SHADER_INDEX_CLASS_REFLECTANCE},
      {KI_SHADER_INDEX_MATTE, "matte", kShader, KI_SHADER_INDEX_CLASS_REFLECTANCE},
      {KI_SHADER_INDEX_MATTE_DIFFUSE, "diffuse factor", kFloat, KI_SHADER_INDEX_MATTE},
      {KI_SHADER_INDEX_METAL, "metal", kShader, KI_SHADER_INDEX_CLASS_REFLECTANCE},
      {KI_SHADER_INDEX_METAL_SPECULAR, "specular factor", kFloat, KI_SHADER_INDEX_METAL},
      {KI_SHADER_INDEX_PHONG, "phong", kShader, KI_SHADER_INDEX_CLASS_REFLECTANCE},
      {KI_SHADER_INDEX_PHONG_SPECULAR, "specular factor", kFloat, KI_SHADER_INDEX_PHONG},
      {KI_SHADER_INDEX_PLASTIC, "plastic", kShader, KI_SHADER_INDEX_CLASS_REFLECTANCE},
      {KI_SHADER_INDEX_PLASTIC_DIFFUSE, "diffuse factor", kFloat, KI_SHADER_INDEX_PLASTIC},
      {KI_SHADER_INDEX_PLASTIC_SPECULAR, "specular factor", kFloat, KI_SHADER_INDEX_PLASTIC},
      {KI_SHADER_INDEX_PLASTIC_ROUGHNESS, "roughness", kFloat, KI_SHADER_INDEX_PLASTIC},
      {KI_SHADER_INDEX_PLASTIC_SPECULAR_COLOUR, "specular colour", kColour, KI_SHADER_INDEX_PLASTIC},
      {KI_SHADER_INDEX_PLAIN_COVERAGE, "plain coverage", kShader, KI_SHADER_INDEX_CLASS_TRANSPARENCY},
      {KI_SHADER_INDEX_PLAIN_COVERAGE_COVERAGE, "coverage", kFloat, KI_SHADER_INDEX_PLAIN_COVERAGE},
      {KI_SHADER_INDEX_SHADOW_CATCHER, "shadow catcher", kShader, KI_SHADER_INDEX_CLASS_REFLECTANCE},
      {KI_SHADER_INDEX_SHADOW_CATCHER_CATCH, "catch", kEnum, KI_SHADER_INDEX_SHADOW_CATCHER},
      {KI_SHADER_INDEX_SHADOW_CATCHER_BRIGHTNESS, "shadow brightness", kFloat, KI_SHADER_INDEX_SHADOW_CATCHER},
      {KI_SHADER_INDEX_SHADOW_CATCHER_REFLECTANCE, "reflectance", kShaderArg, KI_SHADER_INDEX_SHADOW_CATCHER},
      {KI_SHADER_INDEX_UV, "uv", kShader, KI_SHADER_INDEX_CLASS_TEXTURE_SPACE},
      {KI_SHADER_INDEX_X_PLANE, "x plane", kShader, KI_SHADER_INDEX_CLASS_TEXTURE_SPACE},
      {KI_SHADER_INDEX_LAYOUT, "layout", kShader, KI_SHADER_INDEX_CLASS_TEXTURE_SPACE},
      {KI_SHADER_INDEX_TRANSFORMATION, "transformation", kShader, KI_SHADER_INDEX_CLASS_TEXTURE_SPACE},
      {KI_SHADER_INDEX_ST_LAYOUT, "st layout", kShader, KI_SHADER_INDEX_CLASS_TEXTURE_SPACE},
      {KI_SHADER_INDEX_ST_ROTATION, "rotation", kFloat, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_S_SCALE, "s scale", kFloat, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_T_SCALE, "t scale", kFloat, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_S_OFFSET, "s offset", kFloat, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_T_OFFSET, "t offset", kFloat, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_S_REFLECT, "s reflect", kBoolean, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_T_REFLECT, "t reflect", kBoolean, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_OFFSET_CENTRE, "offset centre", kBoolean, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_ST_DECAL_MODE, "decal mode", kEnum, KI_SHADER_INDEX_ST_LAYOUT},
      {KI_SHADER_INDEX_DISTANT, "distant", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_DISTANT_COLOUR, "colour", kColour, KI_SHADER_INDEX_DISTANT},
      {KI_SHADER_INDEX_DISTANT_LOCATION, "location", kPoint, KI_SHADER_INDEX_DISTANT},
      {KI_SHADER_INDEX_DISTANT_TO, "to", kPoint, KI_SHADER_INDEX_DISTANT},
      {KI_SHADER_INDEX_POINT, "point", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_POINT_COLOUR, "colour", kColour, KI_SHADER_INDEX_POINT},
      {KI_SHADER_INDEX_POINT_LOCATION, "location", kPoint, KI_SHADER_INDEX_POINT},
      {KI_SHADER_INDEX_SPOT, "spot", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_SPOT_COLOUR, "colour", kColour, KI_SHADER_INDEX_SPOT},
      {KI_SHADER_INDEX_SPOT_LOCATION, "location", kPoint, KI_SHADER_INDEX_SPOT},
      {KI_SHADER_INDEX_SPOT_TO, "to", kPoint, KI_SHADER_INDEX_SPOT},
      {KI_SHADER_INDEX_SPOT_CONE_ANGLE, "cone angle", kFloat, KI_SHADER_INDEX_SPOT},
      {KI_SHADER_INDEX_PROJECTOR, "projector", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_PROJECTOR_LOCATION, "location", kPoint, KI_SHADER_INDEX_PROJECTOR},
      {KI_SHADER_INDEX_PROJECTOR_TO, "to", kPoint, KI_SHADER_INDEX_PROJECTOR},
      {KI_SHADER_INDEX_AREA, "area", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_GONIOMETRIC, "goniometric", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_GONIOMETRIC_TO, "to", kPoint, KI_SHADER_INDEX_GONIOMETRIC},
      {KI_SHADER_INDEX_GONIOMETRIC_LOCATION, "location", kPoint, KI_SHADER_INDEX_GONIOMETRIC},
      {KI_SHADER_INDEX_SKY, "sky", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_LINE_GONIOMETRIC, "line goniometric", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_AREA_GONIOMETRIC, "area goniometric", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_AREA_SKY, "area sky", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_SUN, "sun", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_ENVIRONMENT_LIGHT, "environment", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_SIMPLE_ENVIRONMENT_LIGHT, "simple environment", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_PORTAL, "portal", kShader, KI_SHADER_INDEX_CLASS_LIGHT},
      {KI_SHADER_INDEX_RADIOSITY_QUALITY, "mode", kEnum, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MESH_LEVEL, "quality", kNat32, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_ELEMENT_LEVEL, "accuracy", kNat32, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_SET_CRITERIA, "set criteria", kBitField, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_ADAPTIVE_MESHING, "adaptive meshing", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_KEEP_EDGES, "keep edges", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MESH_ACCURACY, "mesh accuracy", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_OLD_MINIMUM_AREA, "minimum area", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_OLD_MAXIMUM_AREA, "maximum area", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_RECEIVE, "receive radiosity", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_INITIAL_ELEMENTS, "initial elements", kNat32, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_NUM_PATCHES, "num patches", kNat32, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_OLD_MAXIMUM_ELEMENT_AREA, "maximum element area", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MAXIMUM_ELEMENTS, "maximum elements", kNat32, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MINIMUM_SAMPLES, "minimum samples", kNat32, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MAXIMUM_SAMPLES, "maximum samples", kNat32, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_FF_ACCURACY, "FF accuracy", kEnum, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_BOUNCE, "bounce radiosity", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_DOUBLE_SIDED, "double sided", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_REMOVE_AREA_DIRECT, "remove area direct", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MESH_BITS, "mesh bits", kBitField, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES, "absolute size settings", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MINIMUM_AREA, "minimum area", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MAXIMUM_AREA, "maximum area", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MAXIMUM_ELEMENT_AREA, "maximum element area", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA, "minimum patch area", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_SIZE, "minimum patch size", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_DIRECT_OCCLUDER, "direct occluder", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_INDIRECT_OCCLUDER, "indirect occluder", kBoolean, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_MINIMUM_BOUNDS_SIZE, "minimum bounds size", kFloat, kRefinement},
      {KI_SHADER_INDEX_RADIOSITY_CONTROL_ENABLED, "enabled", kBoolean, kControl},
      {KI_SHADER_INDEX_RADIOSITY_CONTROL_BOUNDS, "bounds", kBounds, kControl},
      {KI_SHADER_INDEX_RPC_OBJECT, "rpc object", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_FIXED_CUBE_MAP, "fixed cube map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_FIXED_CUBE_FACES, "negative x image", kPointer, KI_SHADER_INDEX_FIXED_CUBE_MAP},
      {KI_SHADER_INDEX_FIXED_CUBE_CENTRE, "centre", kPoint, KI_SHADER_INDEX_FIXED_CUBE_MAP},
      {KI_SHADER_INDEX_FIXED_CUBE_SIZE, "size", kDouble, KI_SHADER_INDEX_FIXED_CUBE_MAP},
      {KI_SHADER_INDEX_CUBE_UP, "up", kVector, KI_SHADER_INDEX_FIXED_CUBE_MAP},
      {KI_SHADER_INDEX_CUBE_TWIST, "twist", kDouble, KI_SHADER_INDEX_FIXED_CUBE_MAP},
      {KI_SHADER_INDEX_INFINITE_CUBE_MAP, "infinite cube map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_INFINITE_CUBE_FACES, "negative x image", kPointer, KI_SHADER_INDEX_INFINITE_CUBE_MAP},
      {KI_SHADER_INDEX_INFINITE_CROSS_MAP, "infinite cross map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_NONE_ENVIRONMENT, "none", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_GRADUATED, "graduated", kShader, KI_SHADER_INDEX_CLASS_BACKGROUND},
      {KI_SHADER_INDEX_PLAIN_BACKGROUND, "plain", kShader, KI_SHADER_INDEX_CLASS_BACKGROUND},
      {KI_SHADER_INDEX_GRADUATED_THREE_COLOUR, "graduated three colour", kShader, KI_SHADER_INDEX_CLASS_BACKGROUND},
      {KI_SHADER_INDEX_GRADUATED_THREE_MIDDLE, "middle colour", kColour, KI_SHADER_INDEX_GRADUATED_THREE_COLOUR},
      {KI_SHADER_INDEX_HORIZON, "horizon", kShader, KI_SHADER_INDEX_CLASS_BACKGROUND},
      {KI_SHADER_INDEX_HORIZON_UP, "horizon up", kVector, KI_SHADER_INDEX_HORIZON},
      {KI_SHADER_INDEX_FIXED_CROSS_MAP, "fixed cross map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_SPHERE_MAP, "sphere map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_ANGULAR_MAP, "angular map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_LATITUDE_LONGITUDE_MAP, "latitude longitude map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_CUBE_MAP, "cube map", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_AUTO_ENVIRONMENT, "auto", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_LIGHT_STUDIO, "light studio", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_STUDIO_SHADOWS, "shadows", kEnum, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_SHADOW_TYPE, "shadow type", kEnum, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_INTENSITY_TYPE, "intensity type", kEnum, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_INTENSITY, "intensity", kDouble, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_OVERRIDE_RESOLUTION, "override shadow resolution", kBoolean, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_SHADOW_RESOLUTION, "shadow resolution", kNat32, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_FIXED_IN_WORLD, "fixed in world", kBoolean, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_LIGHT_GEOMETRY, "show light geometry", kEnum, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_ACTIVE_LIGHTS_ONLY, "active lights only", kBoolean, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_ORIENTATION, "orientation", kEnum, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_SCALE_TYPE, "scale type", kEnum, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_SCALE, "scale", kDVector, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_ROTATION, "rotation", kDVector, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_OFFSET, "offset", kDVector, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_REAL_TIME_SHADOWS, "real-time shadows", kBoolean, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_BOUNDS, "bounds", kBounds, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_OVERRIDE_USAGE, "override usage", kBoolean, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_STUDIO_USAGE, "usage", kBitField, KI_SHADER_INDEX_LIGHT_STUDIO},
      {KI_SHADER_INDEX_SCENE, "scene", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_SCENE_LIGHT_STUDIO, "light studio", kInterfaceArg, KI_SHADER_INDEX_SCENE},
      {KI_SHADER_INDEX_SCENE_SCENERY, "scenery", kInterfaceArg, KI_SHADER_INDEX_SCENE},
      {KI_SHADER_INDEX_SCENE_BACKGROUND, "background", kShaderArg, KI_SHADER_INDEX_SCENE},
      {KI_SHADER_INDEX_SCENE_FOREGROUND, "foreground", kShaderArg, KI_SHADER_INDEX_SCENE},
      {KI_SHADER_INDEX_SCENE_ENVIRONMENT, "environment", kInterfaceArg, KI_SHADER_INDEX_SCENE},
      {KI_SHADER_INDEX_SCENE_RADIOSITY_REFINEMENT, "radiosity refinement", kInterfaceArg, KI_SHADER_INDEX_SCENE},
      {KI_SHADER_INDEX_SCENE_FLAGS, "flags", kBitField, KI_SHADER_INDEX_SCENE},
      {KI_SHADER_INDEX_SCENERY, "scenery", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {KI_SHADER_INDEX_SCENERY_TYPE, "type", kEnum, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_ORIENTATION, "orientation", kEnum, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_SCALE_TYPE, "scale type", kEnum, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_SCALE, "scale", kDVector, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_ROTATION, "rotation", kDVector, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_OFFSET, "offset", kDVector, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_FIX_BASE, "fix base", kBoolean, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_FIXED_IN_WORLD, "fixed in world", kBoolean, KI_SHADER_INDEX_SCENERY},
      {KI_SHADER_INDEX_SCENERY_CAST_SHADOWS, "cast shadows", kBoolean, KI_SHADER_INDEX_SCENERY},
      {kRefinement, "radiosity refinement", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
      {kControl, "radiosity control", kShader, KI_SHADER_INDEX_CLASS_INTERFACE},
};

// The list is a function's static because the handler is registered with a null context and has no
// other way to reach it. It outlives each test of the process, so whoever wants the messages of
// one step must clear it first.
std::vector<std::string> &Diagnostics() {
  static std::vector<std::string> seen;
  return seen;
}

// The notify handler that SetUp installs. It stores the table's messages as kind and text in one
// string, so kind 3 with the text "abc" becomes "3: abc". The checks search for parts of the text
// and do not depend on the number.
KtNat32 Record(void *, KtNat32 kind, KtNat32 id, const char *, KtData *, va_list args) {
  // The id has to be tested before the arguments are read: taking the first one as a string is
  // right only for this message, and other ids may carry other types.
  if (id == kTableDiagMessage) {
    va_list copy;
    // Reading from a copy leaves the caller's argument list where it was, so the caller can still
    // go through it after the handler returns.
    va_copy(copy, args);
    const char *text = va_arg(copy, const char *);
    va_end(copy);
    // A null text is stored as an empty string, since appending a null pointer to a std::string is
    // undefined.
    Diagnostics().push_back(std::to_string(kind) + ": " + (text ? text : ""));
  }
  // The answer is the same for messages that were not stored.
  return KI_NOTIFY_NOTED;
}

// True if one stored message contains the text. The match is case-sensitive and does not run
// across two messages. With nothing stored the result is false, so a check that a text is absent
// passes on an empty list.
bool Seen(const std::string &text) {
  for (const std::string &d : Diagnostics())
    if (d.find(text) != std::string::npos) return true;
  return false;
}

// Joins all stored messages without a separator. It serves only as failure text, and GoogleTest
// evaluates what is streamed into an assertion only when that assertion fails, so a passing check
// does not pay for it.
std::string All() {
  std::string s;
  for (const std::string &d : Diagnostics()) s += d;
  return s;
}

// Gives each test a fresh scratch folder with the text files, a started system with the engine's
// modules installed, and an empty message list. A test may restart the system itself, but must
// leave it started, because TearDown terminates it.
class ShaderTableDataTest : public ::testing::Test {
 protected:
  // Modules are installed between initialising and starting the system, and the third test repeats
  // the same three steps when it restarts. A fatal failure here skips the test's body, but
  // GoogleTest still runs TearDown.
  void SetUp() override {
    // Clears what a crashed run with the same process id may have left. An old shaders.lob would
    // otherwise survive, and the test would no longer show that this compile wrote the file.
    // Removing a folder that does not exist is not an error.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Only .dat files directly in the source folder are taken, since the iterator does not
    // descend. A compiled file lying beside them is left behind, so each test begins without one.
    for (const auto &file : fs::directory_iterator(VELUM_SHADER_TABLE_SOURCE))
      if (file.path().extension() == ".dat") fs::copy_file(file.path(), folder / file.path().filename());
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // The list may still hold messages of an earlier test. Clearing it and installing the handler
    // after the start means that a test sees only what its own calls report.
    Diagnostics().clear();
    kv_sn_notify_set_handler(nullptr, &Record);
  }
  void TearDown() override {
    // An EXPECT rather than an ASSERT, so that the folder is removed even if terminating fails.
    // The system goes down first, while its files are still there.
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    fs::remove_all(folder);
  }
  // Every case's name, kind and parent; the entry's flags by index.
  void ExpectCases() {
    // An ASSERT in a helper leaves only the helper: after a failed lookup the remaining rows are
    // skipped, but the calling test carries on with its next statement.
    for (const Case &c : kCases) {
      KvShaderTableEntryInfo info{};
      ASSERT_EQ(kv_sn_shade_get_entry_info(c.index, &info), 0u) << c.index;
      const char *name = kv_sn_shade_get_name(c.index);
      // A null name is compared as an empty string, which matches no row because every row has a
      // name. The index in the failure text tells apart rows that share a name.
      EXPECT_STREQ(name ? name : "", c.name) << c.index;
      EXPECT_EQ(info.kind, c.kind) << c.index << " " << c.name;
      EXPECT_EQ(info.parent, c.parent) << c.index << " " << c.name;
    }
  }
  // The process id keeps test programs that run at the same time out of each other's folder:
  // process 4711 uses "velum_table_data_4711" under the temporary directory. Tests within one
  // process share the name, so they depend on the removal in SetUp and TearDown.
  const fs::path folder = fs::path(::testing::TempDir()) / ("velum_table_data_" + std::to_string(::getpid()));
};

// Runs in two halves. The first compiles the text and compares the entries with kCases and with
// the registered prototypes in both directions; the second loads the file that the first half
// wrote and compares the entries again.
TEST_F(ShaderTableDataTest, FixedIndicesNameTheirEntriesCompiledAndLoaded) {
  ASSERT_EQ(kv_sn_shade_set_shader_file((folder / "shaders.dat").c_str()), 0u);
  // The argument 1 goes with the text file and leaves a shaders.lob beside it; the compiled file
  // is loaded with 0 further down.
  ASSERT_EQ(kv_sn_shade_load_tables(1), 0u) << All();
  // A zero status alone is not enough: a stored message that contains "Error" fails the test as
  // well.
  EXPECT_FALSE(Seen("Error")) << All();
  // Fatal, because the second half of the test loads this file.
  ASSERT_TRUE(fs::exists(folder / "shaders.lob"));
  ExpectCases();
  // A shader is uninitialised exactly when the engine registers no
  // prototype of its class and name.
  for (const Case &c : kCases) {
    // Classes and arguments are passed over, as prototypes are looked up by class and shader name.
    if (c.kind != kShader) continue;
    KvShaderTableEntryInfo shader{}, cls{};
    ASSERT_EQ(kv_sn_shade_get_entry_info(c.index, &shader), 0u);
    // The shader's parent is its class entry, and that entry's value is what KvShaderExists takes
    // as the class. So "none" is asked for separately as a transparency, a displacement and an
    // interface.
    ASSERT_EQ(kv_sn_shade_get_entry_info(shader.parent, &cls), 0u);
    const bool registered = KvShaderExists(cls.value, c.name) != 0;
    // Both sides are truth values, so this fails in either direction: for an enabled entry without
    // a prototype, and for a disabled entry whose prototype is registered.
    EXPECT_EQ((shader.flags & kDisabled) == 0, registered) << c.name;
    // The warning names the shader only, and shaders of other classes share
    // names ("none"): it must be there for an unregistered one.
    if (!registered) {
      // The closing quote is part of the searched text, so a warning about "plain coverage" does
      // not count as one about "plain".
      EXPECT_TRUE(Seen("Shader \"" + std::string(c.name) + "\" is uninitialised")) << c.name;
    }
  }
  // Every prototype the engine registers for the table's classes has its
  // entry (the built-in pipelines among them), enabled; but the trees'
  // two shaders, which only the trees' own materials use, and the ambient
  // and eye lights, the "add displacement" pipeline, the post-processes
  // (a class the table's rows do not hold), the "advanced geometry grid", the radiosity
  // module's own "radiosity" reflectance, the irradiance cache's own
  // interfaces and post-processes, point storage's interface, the OpenGL
  // renderer's GPU libraries and GPU-only shaders, and its two vector render
  // styles and the tone post-processes that tone shaders run for their own
  // set-up, the incremental re-shader's render style and vertex shader, and
  // the NPR module's shaders, which the table's rows do not name.
  for (const std::string &d : Diagnostics()) {
    // These messages report a registered prototype without an entry, the opposite direction from
    // the loop above. Other messages, such as the uninitialised warnings, are skipped.
    if (d.find("-> Undefined") == std::string::npos) continue;
    bool named = false;
    // The names that may lack an entry. Each is matched with its quotes, so "tone" does not excuse
    // "tone diagnostic" and "radiosity" does not excuse "radiosity control". The two that begin
    // with Class excuse every message that mentions that class. A newly registered prototype
    // without a row in the table fails here until it gets a row or is added to this list.
    for (const char *n : {"\"treemask\"", "\"treemasktrans\"", "\"ambient\"", "\"eye\"", "\"add displacement\"",
                          "Class \"postprocess\"", "\"advanced geometry grid\"", "\"radiosity\"",
                          "\"final gathering\"", "\"view dependent ic initialisation\"", "\"final gather specular\"",
                          "\"ambient occlusion\"", "Class \"realtime libs\"", "\"gl wrapped image\"",
                          "\"gl wrapped mask\"", "\"real time ambient occlusion\"", "\"cgfx\"",
                          "\"real time vector\"", "\"real time shaded and vector\"", "\"final gather\"",
                          "\"final gather controller\"", "\"debug final gather\"", "\"show irradiance cache\"",
                          "\"point oct tree\"", "\"tone\"", "\"tone contrast scale\"", "\"tone diagnostic\"",
                          "\"tone linear ceiling\"", "\"IIR\"",
                          "\"z colour\"", "\"npr blue marble\"", "\"npr simple wood\"", "\"pencil seed\"",
                          "\"3band mphong\"", "\"phong cartoon\"", "\"phong cartoon 3\"", "\"shadow\"",
                          "\"technical\"", "\"buffered image\"", "\"npr image\"", "\"edge\"", "\"two shaders\"",
                          "\"npr atmospheric\""})
      named |= d.find(n) != std::string::npos;
    EXPECT_TRUE(named) << d;
  }
  // These two pipelines have no row in kCases, so they are found by path, class name first and
  // shader name second.
  for (const char *name : {"default", "shadow map"}) {
    const char *path[] = {"pipeline", name};
    KvShaderTableEntryInfo info{};
    ASSERT_EQ(kv_sn_shade_get_entry_info(kv_sn_shade_get_index(2, path), &info), 0u) << name;
    EXPECT_EQ(info.flags & kDisabled, 0u) << name;
  }
  // The compiled file holds the same entries.
  ASSERT_EQ(kv_sn_shade_set_shader_file((folder / "shaders.lob").c_str()), 0u);
  // This load happens in the same running system, straight after the compile. The message list is
  // not cleared in between, so a failure text here also shows the messages of the compile.
  ASSERT_EQ(kv_sn_shade_load_tables(0), 0u) << All();
  // Only name, kind and parent are compared again; the flags are not looked at a second time.
  ExpectCases();
}

// The "vector" style's bit-field arguments name their bits through bit
// definitions whose values make up exactly the masks the style allows
// (its release 7.9 masks), and each argument names its own definition.
TEST_F(ShaderTableDataTest, TheVectorStyleNamesEveryBitItsArgumentsAllow) {
  // SetUp has made the folder anew, so this compile does not depend on the previous test.
  ASSERT_EQ(kv_sn_shade_set_shader_file((folder / "shaders.dat").c_str()), 0u);
  ASSERT_EQ(kv_sn_shade_load_tables(1), 0u) << All();
  const char *path[] = {"interface", "vector"};
  // The style has no fixed index in kCases and is looked up by class and name.
  const KtNat32 shader = kv_sn_shade_get_index(2, path);
  KvShaderTableEntryInfo info{};
  ASSERT_EQ(kv_sn_shade_get_entry_info(shader, &info), 0u);
  // Fatal, since the walk below takes this entry's children to be a shader's arguments.
  ASSERT_EQ(info.kind, kShader);
  EXPECT_EQ(info.flags & kDisabled, 0u) << "the style is registered";
  // Each mask is the union of the bits that the argument's definition must name. 0x20000D has four
  // bits (0x200000, 0x8, 0x4, 0x1), 0x40F216 has nine and 0x1 has one.
  const struct {
    const char *argument;
    KtNat32 mask;
  } fields[] = {{"visible edges", 0x20000Du}, {"ignore edges", 0x40F216u}, {"edge rendering flags", 0x1u}};
  for (const auto &f : fields) {
    SCOPED_TRACE(f.argument);
    // Zero stands for "not found", which works because index 0 also ends the lists of children and
    // so is no entry's index there.
    KtNat32 definition = 0;
    // Children form a linked list: first_child gives the first, each entry's next the following
    // one, and 0 ends it. The loop header has no step because next is known only after the entry
    // has been read in the body.
    for (KtNat32 child = info.first_child; child;) {
      KvShaderTableEntryInfo arg{};
      ASSERT_EQ(kv_sn_shade_get_entry_info(child, &arg), 0u);
      const char *name = kv_sn_shade_get_name(child);
      // The null test must come first, as building a std::string from a null pointer is undefined.
      if (name && std::string(name) == f.argument) {
        EXPECT_EQ(arg.kind, kBitField);
        // For a bit-field argument the value is the index of its bit definition, an entry whose
        // children are the single bits.
        definition = arg.value;
      }
      child = arg.next;
    }
    // Stops here if the walk found nothing, so that the lookups below are not made for index 0.
    ASSERT_NE(definition, 0u) << "no argument of that name";
    KvShaderTableEntryInfo def{};
    ASSERT_EQ(kv_sn_shade_get_entry_info(definition, &def), 0u);
    // The definition carries the same name as its argument, which shows that the argument is not
    // tied to another argument's definition.
    EXPECT_STREQ(kv_sn_shade_get_name(definition), f.argument);
    // bits gathers the values seen so far and count the number of names. For "visible edges" they
    // must end at 0x20000D and 4, in whatever order the children come.
    KtNat32 bits = 0, count = 0;
    for (KtNat32 child = def.first_child; child; ++count) {
      KvShaderTableEntryInfo bit{};
      ASSERT_EQ(kv_sn_shade_get_entry_info(child, &bit), 0u);
      // Compared before the value is merged in: if bits is 0x5 and the next value is 0x4, the
      // result is 0x4 and the repeat is reported.
      EXPECT_EQ(bits & bit.value, 0u) << "a bit named twice: " << kv_sn_shade_get_name(child);
      // Clearing the lowest set bit must leave nothing: 0x8 & 0x7 is 0, while 0xC & 0xB is 0x8 and
      // fails. A value of 0 would pass this line, but it raises count without adding a bit and so
      // fails the count check after the loop.
      EXPECT_EQ(bit.value & (bit.value - 1), 0u) << "one bit a name";
      bits |= bit.value;
      child = bit.next;
    }
    EXPECT_EQ(bits, f.mask);
    // With single, distinct bits the number of names equals the number of bits in the mask. A
    // surplus name is caught here even if the union is still right.
    EXPECT_EQ(count, KtNat32(__builtin_popcount(f.mask)));
  }
}

// The session manager's start loads the table; without one it stops,
// out of service, and a later start with the project's table serves.
TEST_F(ShaderTableDataTest, TheSessionManagerStartsOnlyWithItsTable) {
  // One start that has to fail. The rows run in order within the same system, without a restart
  // between them.
  struct Attempt {
    // A null file leaves the control alone. That row has to stay first, because the loop sets the
    // control and does not clear it again: placed later, it would run with the path of the row
    // before it.
    const char *file;
    KtNat32 flags;
    // With a null report the message text is not checked; the failed status and the state are
    // checked for every attempt that runs.
    const char *report;  // nullptr: none expected
  } const attempts[] = {
      {nullptr, 0x40, nullptr},                // none set, and no shaders.lob to be found
      {"missing.lob", 0x40, nullptr},          // compiled file absent: the open's status
      {"missing.dat", 0x44, "Could not find"},  // text absent with compile on
  };
  velum_test::MessageFilesStart();  // the start gets as far as the table
  // An earlier test of this process may have compiled the table into the
  // folder the start searches; then a start with none set finds it.
  const bool compiled_earlier =
      access((velum_test::shader_table_detail::Folder().path() + "/shaders.lob").c_str(), R_OK) == 0;
  for (const Attempt &a : attempts) {
    SCOPED_TRACE(a.file ? a.file : "no table file");
    // Only the row without a file depends on the searched folder. The other two name files in this
    // test's own scratch folder, which SetUp has just filled with .dat files alone, so they run in
    // any case.
    if (!a.file && compiled_earlier) continue;
    if (a.file) {
      // The cell holds only a pointer into this string, so the string needs a name: the buffer of
      // a temporary would be gone before the control is set.
      const std::string path = (folder / a.file).string();
      KtData cell{};
      // The type tells which member of the cell's value is in use, so it is set together with the
      // string pointer.
      cell.type = KI_TYPE_STRING;
      cell.value.str = path.c_str();
      ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_CUSTOM_SHADERS, &cell), 0u);
    }
    // Cleared for each attempt, so that a report found below comes from this start and not from
    // the one before.
    Diagnostics().clear();
    EXPECT_TRUE(KI_FAILED(KiSessionManagerInitialise(a.flags)));
    // The failed status is not the only sign: the state must not show the session manager in
    // service either.
    EXPECT_EQ(KvSesmanGetState() & KI_SESMAN_STATE_IN_SERVICE, 0u);
    if (a.report) {
      EXPECT_TRUE(Seen(a.report)) << All();
    }
  }
  // The tests' own start, twice: each compiles the table afresh.
  for (int start = 0; start < 2; ++start) {
    // The flags come from the helper, which is given the same 0x40 that the failing attempts used.
    // Success here after those attempts shows that a failed start does not block a later one.
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u) << All();
    EXPECT_NE(KvSesmanGetState() & KI_SESMAN_STATE_IN_SERVICE, 0u);
    // One fixed index stands for the whole table here; the first test goes through all the rows.
    EXPECT_STREQ(kv_sn_shade_get_name(KI_SHADER_INDEX_WRAPPED_IMAGE), "wrapped image");
    // Terminating and then repeating SetUp's three steps gives the second pass a new system. After
    // the last pass it also leaves a started one for TearDown to terminate.
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
}

}  // namespace
