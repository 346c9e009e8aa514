/*
** The XML schema of entity archives: which elements may appear inside
** which, and the names under which the bit-field and enumerated
** attributes of the entity elements are written. Declared once, at the end
** of the session manager's start, after every entity type has declared its
** element; a declaration on an element not declared (its type's layer is
** not built yet) answers KI_STATUS_BAD_ARGUMENT and does no harm, and the
** start does not act on the combined status.
**
** The archive keeps references to the tables, so they are constant data
** of this file. Runs on the thread that starts the engine.
*/
#include "ki/kva_module.h"
#include "ki/plugin_ids.h"
#include "ki/geometry_services.h"
#include "ki/sesman_ids.h"
#include "ki/version.h"
#include "sesman/core/schema/xml_schema.h"

namespace {

// Feeds two kinds of constant tables to the archive interpreter: parent and child tags, and names
// for attribute values. kv_sn_define_xml_schema walks them in a fixed order, Entity first, then
// EntityItem, then the other parents, and last the enumerations. Each call's status is OR-ed into
// one result, so a refused declaration does not stop the later ones. No state is kept here; the
// tables only have to outlive the archive's references to them. In kEntityFlags, the low nine bits
// are the three triplets that kv_sn_entity_get_access shifts apart: 0x40 >> 6 gives 1, read for
// everybody.
const KtEnumerationValue kEntityFlags[] = {
    {"KI_ENTITY_FLAGS_READ_ONLY", 0x30FDE400u},
    {"KI_ENTITY_USER_READ", 0x1u},
    {"KI_ENTITY_USER_WRITE", 0x2u},
    {"KI_ENTITY_USER_EXPANDABLE", 0x4u},
    {"KI_ENTITY_GROUP_READ", 0x8u},
    {"KI_ENTITY_GROUP_WRITE", 0x10u},
    {"KI_ENTITY_GROUP_EXPANDABLE", 0x20u},
    {"KI_ENTITY_ALL_READ", 0x40u},
    {"KI_ENTITY_ALL_WRITE", 0x80u},
    {"KI_ENTITY_ALL_EXPANDABLE", 0x100u},
    {"KI_ENTITY_PROTECTED", 0x200u},
    {"KI_ENTITY_MODIFIED", 0x400u},
    {"KI_ENTITY_HIDDEN", 0x800u},
    {"KI_ENTITY_MARKED", 0x1000u},
    {"KI_ENTITY_INTERNAL_13", 0x2000u},
    {"KI_ENTITY_INTERNAL_14", 0x4000u},
    {"KI_ENTITY_HEADER", 0x8000u},
    {"KI_ENTITY_CHILD_MODIFIED", 0x10000u},
    {"KI_ENTITY_SIGNIFICANT", 0x20000u},
    {"KI_ENTITY_INHERITED", 0x80000u},
    {"KI_ENTITY_DISABLED", 0x100000u},
    {"KI_ENTITY_INTERNAL_21", 0x200000u},
    {"KI_ENTITY_RESERVED_22", 0x400000u},
    {"KI_ENTITY_RESERVED_23", 0x800000u},
    {"KI_ENTITY_USER_1", 0x1000000u},
    {"KI_ENTITY_USER_2", 0x2000000u},
    {"KI_ENTITY_USER_3", 0x4000000u},
    {"KI_ENTITY_USER_4", 0x8000000u},
    {"KI_ENTITY_RESERVED_28", 0x10000000u},
    {"KI_ENTITY_RESERVED_29", 0x20000000u},
    {"KI_ENTITY_ADD_FLAGS", 0x40000000u},
    {"KI_ENTITY_REMOVE_FLAGS", 0x80000000u},
    {nullptr, 0}};
// Independent bits, so one attribute can carry several names at once: 0x5 is KI_LIGHT_OFF together
// with KI_LIGHT_FIXED.
const KtEnumerationValue kLightFlags[] = {
    {"KI_LIGHT_OFF", 0x1u},
    {"KI_LIGHT_ACTIVE", 0x2u},
    {"KI_LIGHT_FIXED", 0x4u},
    {"KI_LIGHT_FIXED_INTENSITY", 0x8u},
    {"KI_LIGHT_GEOM_OFF", 0x10u},
    {nullptr, 0}};
// The first entry is a real name with value 0, so a table's end can be told only by the null name,
// never by a zero value. Keep the closing row last in each table: entries placed after it would
// not be reached.
const KtEnumerationValue kLightUsage[] = {
    {"KI_LIGHT_USAGE_NONE", 0x0u},
    {"KI_LIGHT_USAGE_GI", 0x1u},
    {"KI_LIGHT_USAGE_ACTIVE", 0x2u},
    {"KI_LIGHT_USAGE_STANDARD", 0x4u},
    {"KI_LIGHT_USAGE_AUTO", 0x8u},
    {nullptr, 0}};
// Shadows have separate bits for on and off, 0x2 and 0x1, and light geometry likewise has 0x20 and
// 0x40000. A word with neither bit of a pair is therefore a third state, distinct from both, and
// clearing the "on" bit does not set the "off" one. Values jump from 0x80 to 0x10000; the bits
// between have no name here.
const KtEnumerationValue kLightStudioFlags[] = {
    {"KI_LIGHT_STUDIO_SHADOWS_OFF", 0x1u},
    {"KI_LIGHT_STUDIO_SHADOWS_ON", 0x2u},
    {"KI_LIGHT_STUDIO_OVERRIDE_SHADOW_RES", 0x4u},
    {"KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS", 0x8u},
    {"KI_LIGHT_STUDIO_FIXED", 0x10u},
    {"KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON", 0x20u},
    {"KI_LIGHT_STUDIO_SOFT_SHADOWS", 0x40u},
    {"KI_LIGHT_STUDIO_HARD_SHADOWS", 0x80u},
    {"KI_LIGHT_STUDIO_CLAMP_INTENSITY", 0x10000u},
    {"KI_LIGHT_STUDIO_OPENGL_SHADOWS", 0x20000u},
    {"KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF", 0x40000u},
    {"KI_LIGHT_STUDIO_OVERRIDE_USE", 0x80000u},
    {nullptr, 0}};
// The values match kLightUsage one for one, but the names differ. Since the table supplies the
// names for its attribute, the two cannot be merged without changing the names used for one of the
// elements.
const KtEnumerationValue kLightStudioUsage[] = {
    {"KI_LIGHT_STUDIO_USAGE_NONE", 0x0u},
    {"KI_LIGHT_STUDIO_USAGE_GI", 0x1u},
    {"KI_LIGHT_STUDIO_USAGE_ACTIVE", 0x2u},
    {"KI_LIGHT_STUDIO_USAGE_STANDARD", 0x4u},
    {"KI_LIGHT_STUDIO_USAGE_AUTO", 0x8u},
    {nullptr, 0}};
// Names bits 4 to 31 without a gap; the low four bits have no entry. The last value, 0x80000000,
// fills the top bit of a 32-bit word, so the values have to stay unsigned.
const KtEnumerationValue kPrimFlags[] = {
    {"KI_PRIM_FLAG_CONVEX", 0x10u},
    {"KI_PRIM_FLAG_HOLES", 0x20u},
    {"KI_PRIM_FLAG_SIDEDNESS", 0x40u},
    {"KI_PRIM_FLAG_TRIANGULATED", 0x80u},
    {"KI_PRIM_FLAG_EDGES", 0x100u},
    {"KI_PRIM_FLAG_TRANSFORMED", 0x200u},
    {"KI_PRIM_FLAG_TEMPORARY", 0x400u},
    {"KI_PRIM_FLAG_OPEN", 0x800u},
    {"KI_PRIM_FLAG_PROTECTED", 0x1000u},
    {"KI_PRIM_FLAG_RETAINED", 0x2000u},
    {"KI_PRIM_FLAG_NO_SHADOW_CAST", 0x4000u},
    {"KI_PRIM_FLAG_NO_SHADOW_RECEIVE", 0x8000u},
    {"KI_PRIM_FLAG_BACKDROP", 0x10000u},
    {"KI_PRIM_FLAG_BOUNDS_VALID", 0x20000u},
    {"KI_PRIM_FLAG_MARKED", 0x40000u},
    {"KI_PRIM_FLAG_RP_GENERATED", 0x80000u},
    {"KI_PRIM_FLAG_DIRECT_REMOVED", 0x100000u},
    {"KI_PRIM_FLAG_AREA_DIRECT_REMOVED", 0x200000u},
    {"KI_PRIM_FLAG_VISITED", 0x400000u},
    {"KI_PRIM_FLAG_EXPANDED_ANCESTORS", 0x800000u},
    {"KI_PRIM_FLAG_CONSISTENT", 0x1000000u},
    {"KI_PRIM_FLAG_COPIED", 0x2000000u},
    {"KI_PRIM_FLAG_COPIED_INTERNAL", 0x4000000u},
    {"KI_PRIM_FLAG_FLATTENED", 0x8000000u},
    {"KI_PRIM_FLAG_COMPLEX_PROCEDURAL", 0x10000000u},
    {"KI_PRIM_FLAG_NO_LOCAL_TRANSFORM", 0x20000000u},
    {"KI_PRIM_FLAG_SUPPORT_PLANE", 0x40000000u},
    {"KI_PRIM_FLAG_EMPIRICAL", 0x80000000u},
    {nullptr, 0}};
// The first entry is a mask and not a flag of its own: 0x101 is
// KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER (0x1) plus
// KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER (0x100). A word holding both of those bits
// equals the mask, so it can be described in two ways.
const KtEnumerationValue kRadiosityViewFlags[] = {
    {"KI_SESSION_VIEW_RADIOSITY_HYBRID_MASK", 0x101u},
    {"KI_SESSION_VIEW_RADIOSITY_DEFAULT", 0x0u},
    {"KI_SESSION_VIEW_RADIOSITY_NO_HYBRID_RENDER", 0x1u},
    {"KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_PRIMARIES", 0x2u},
    {"KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_SECONDARIES", 0x4u},
    {"KI_SESSION_VIEW_RADIOSITY_NO_UPDATE_ON_INTERRUPT", 0x8u},
    {"KI_SESSION_VIEW_RADIOSITY_ENABLED", 0x10u},
    {"KI_SESSION_VIEW_RADIOSITY_COMPLETE", 0x20u},
    {"KI_SESSION_VIEW_RADIOSITY_RESET", 0x40u},
    {"KI_SESSION_VIEW_RADIOSITY_RENDER_ONLY", 0x80u},
    {"KI_SESSION_VIEW_RADIOSITY_EXTENDED_HYBRID_RENDER", 0x100u},
    {nullptr, 0}};
// The third flag sits in the upper half of the word, at 0x10000; bits 2 to 15 have no name here.
const KtEnumerationValue kReferenceFlags[] = {
    {"KI_REFERENCE_TRACKS_ENTITY", 0x1u},
    {"KI_REFERENCE_VOLATILE", 0x2u},
    {"KI_REFERENCE_LOCAL", 0x10000u},
    {nullptr, 0}};
const KtEnumerationValue kSceneFlags[] = {
    {"KI_SCENE_DISABLE_BACKGROUND", 0x1u},
    {"KI_SCENE_DISABLE_FOREGROUND", 0x2u},
    {"KI_SCENE_DISABLE_SCENERY", 0x4u},
    {"KI_SCENE_DISABLE_ENVIRONMENT", 0x8u},
    {"KI_SCENE_DISABLE_ENV_GEOMETRY", 0x10u},
    {"KI_SCENE_RADIOSITY_PREVIEW", 0x20u},
    {nullptr, 0}};
const KtEnumerationValue kSceneryFlags[] = {
    {"KI_SCENERY_FIX_BASE", 0x1000u},
    {"KI_SCENERY_FIXED", 0x2000u},
    {"KI_SCENERY_HIDE_SHIFT", 0x10u},
    {"KI_SCENERY_HIDE_BASE", 0x10000u},
    {"KI_SCENERY_HIDE_SIDES", 0x20000u},
    {"KI_SCENERY_HIDE_TOP", 0x40000u},
    {nullptr, 0}};
// A single named bit, 0x100; the session element's tone mode is a separate attribute with its own
// table, kToneModes.
const KtEnumerationValue kSessionFlags[] = {
    {"KI_SESSION_SAVE_RADIOSITY_SOLUTION", 0x100u},
    {nullptr, 0}};
// Plain choices numbered from 0, not bits: exactly one of them applies at a time.
const KtEnumerationValue kToneModes[] = {
    {"KI_SESSION_TONE_MODE_USER", 0x0u},
    {"KI_SESSION_TONE_MODE_LINEAR", 0x1u},
    {"KI_SESSION_TONE_MODE_PIECEWISE_LINEAR", 0x2u},
    {nullptr, 0}};
// These are whole control codes, not flags, and must be compared as complete numbers. OR-ing two
// of them yields another valid entry: 0x170001 | 0x170002 is 0x170003, the notify handler. The
// numbering is not dense: after 0x17000B come 0x170010 and 0x170032, so the table cannot be
// indexed by code.
const KtEnumerationValue kSesmanControls[] = {
    {"KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS", 0x170001u},
    {"KI_CONTROL_SESMAN_ARCHIVE_PATH", 0x170002u},
    {"KI_CONTROL_SESMAN_NOTIFY_HANDLER", 0x170003u},
    {"KI_CONTROL_SESMAN_VERSION", 0x170004u},
    {"KI_CONTROL_SESMAN_CUSTOMISE", 0x170005u},
    {"KI_CONTROL_SESMAN_LOCALE", 0x170006u},
    {"KI_CONTROL_SESMAN_ROOT", 0x170007u},
    {"KI_CONTROL_SESMAN_FLAGS", 0x170008u},
    {"KI_CONTROL_SESMAN_CREATE_DEVICE", 0x170009u},
    {"KI_CONTROL_SESMAN_DESTROY_DEVICE", 0x17000Au},
    {"KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC", 0x17000Bu},
    {"KI_CONTROL_SESMAN_CUSTOM_SHADERS", 0x170010u},
    {"KI_CONTROL_SESMAN_CAMERA_SENSE", 0x170032u},
    {nullptr, 0}};
// Two names share the value 0x400000, KI_SESSION_VIEW_UPDATE_REQUEUE and
// KI_SESSION_VIEW_UPDATE_RESTART. Either name leads to the same bit, but from the bit alone nobody
// can tell which name was meant. This table serves the "style_flags" attribute of the render style
// element.
const KtEnumerationValue kUpdateFlags[] = {
    {"KI_SESSION_VIEW_UPDATE_DEFAULT", 0x0u},
    {"KI_SESSION_VIEW_UPDATE_STANDARD", 0x1u},
    {"KI_SESSION_VIEW_UPDATE_REFRESH", 0x2u},
    {"KI_SESSION_VIEW_UPDATE_REPAINT", 0x4u},
    {"KI_SESSION_VIEW_UPDATE_ACTIVE", 0x8u},
    {"KI_SESSION_VIEW_UPDATE_AUTO", 0x10u},
    {"KI_SESSION_VIEW_UPDATE_FIT", 0x100u},
    {"KI_SESSION_VIEW_UPDATE_QUEUE", 0x10000u},
    {"KI_SESSION_VIEW_UPDATE_FIRST", 0x20000u},
    {"KI_SESSION_VIEW_UPDATE_FORCE", 0x40000u},
    {"KI_SESSION_VIEW_UPDATE_CLEAN", 0x80000u},
    {"KI_SESSION_VIEW_UPDATE_WAIT", 0x100000u},
    {"KI_SESSION_VIEW_UPDATE_NO_STOP", 0x200000u},
    {"KI_SESSION_VIEW_UPDATE_REQUEUE", 0x400000u},
    {"KI_SESSION_VIEW_UPDATE_RESTART", 0x400000u},
    {"KI_SESSION_VIEW_UPDATE_RESUME", 0x800000u},
    {"KI_SESSION_VIEW_UPDATE_MAIN", 0x1000000u},
    {nullptr, 0}};
const KtEnumerationValue kTextureSpaceFlags[] = {
    {"KI_TEXTURE_SPACE_S_REFLECT", 0x1u},
    {"KI_TEXTURE_SPACE_T_REFLECT", 0x2u},
    {"KI_TEXTURE_SPACE_OFFSET_CENTRE", 0x4u},
    {nullptr, 0}};
// KI_SESSION_VIEW_AUTO_FIT_GEOMETRY is 0xC, which is 0x8 plus the 0x4 of
// KI_SESSION_VIEW_AUTO_FIT_VIEW, so fitting the geometry includes fitting the view. A test for 0x4
// alone is true for both; only 0x8 tells them apart, and it has no name of its own.
const KtEnumerationValue kSessionViewFlags[] = {
    {"KI_SESSION_VIEW_DISABLED", 0x1u},
    {"KI_SESSION_VIEW_DISABLE_MOUSE", 0x2u},
    {"KI_SESSION_VIEW_AUTO_FIT_VIEW", 0x4u},
    {"KI_SESSION_VIEW_AUTO_FIT_GEOMETRY", 0xCu},
    {"KI_SESSION_VIEW_DISABLE_SCENE", 0x10u},
    {"KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS", 0x20u},
    {"KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY", 0x40u},
    {"KI_SESSION_VIEW_DISABLE_SCENERY", 0x80u},
    {"KI_SESSION_VIEW_DISABLE_BACKGROUND", 0x100u},
    {"KI_SESSION_VIEW_DISABLE_FOREGROUND", 0x200u},
    {"KI_SESSION_VIEW_NO_DEFAULT_LIGHTS", 0x400u},
    {"KI_SESSION_VIEW_CENTRE_IMAGE", 0x800u},
    {"KI_SESSION_VIEW_ORTHOGRAPHIC", 0x1000u},
    {"KI_SESSION_VIEW_NO_SELECTION_HIGHLIGHT", 0x2000u},
    {"KI_SESSION_VIEW_DISABLE_ENVIRONMENT", 0x4000u},
    {"KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY", 0x8000u},
    {"KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER", 0x10000u},
    {"KI_SESSION_VIEW_OVERLAY_SUB_IMAGE", 0x20000u},
    {"KI_SESSION_VIEW_PROGRESSIVE_UPDATE", 0x40000u},
    {"KI_SESSION_VIEW_AUTO_MOUSE_UPDATE", 0x80000u},
    {"KI_SESSION_VIEW_DISABLE_RTPLUS", 0x200000u},
    {"KI_SESSION_VIEW_RTPLUS_CONVERT_FIRST", 0x400000u},
    {"KI_SESSION_VIEW_ANNOTATE", 0x800000u},
    {"KI_SESSION_VIEW_AUTO_PURGE_IIR_CACHE", 0x1000000u},
    {"KI_SESSION_VIEW_ANNOTATE_SURFACE", 0x2000000u},
    {"KI_SESSION_VIEW_DISABLE_CLEAR_SCREEN", 0x4000000u},
    {"KI_SESSION_VIEW_DISABLE_ORTHO_CLIPPING", 0x8000000u},
    {"KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING", 0x10000000u},
    {nullptr, 0}};
// Belongs to a second flag word with its own attribute, 23. Its 0x1 is unrelated to the 0x1 in
// kSessionViewFlags, which is KI_SESSION_VIEW_DISABLED, so the two words must not be mixed.
const KtEnumerationValue kSessionViewAuxFlags[] = {
    {"KI_SESSION_VIEW_DISABLE_SCENE_MERGE", 0x1u},
    {nullptr, 0}};
// Consecutive numbers, not bits: 3 is KI_VIEW_TYPE_OPENGL, not pinhole and matrix combined.
const KtEnumerationValue kViewTypes[] = {
    {"KI_VIEW_TYPE_UNKNOWN", 0x0u},
    {"KI_VIEW_TYPE_PINHOLE", 0x1u},
    {"KI_VIEW_TYPE_MATRIX", 0x2u},
    {"KI_VIEW_TYPE_OPENGL", 0x3u},
    {"KI_VIEW_TYPE_GENERAL", 0x4u},
    {nullptr, 0}};
// Also one choice out of a numbered list: 3 is the virtual world mode, not typical plus quality.
const KtEnumerationValue kRadiosityRefModes[] = {
    {"KI_RADIOSITY_REF_MODE_NONE", 0x0u},
    {"KI_RADIOSITY_REF_MODE_TYPICAL", 0x1u},
    {"KI_RADIOSITY_REF_MODE_QUALITY", 0x2u},
    {"KI_RADIOSITY_REF_MODE_VIRTUAL_WORLD", 0x3u},
    {"KI_RADIOSITY_REF_MODE_LIGHTING_DESIGN", 0x4u},
    {"KI_RADIOSITY_REF_MODE_FAST", 0x5u},
    {nullptr, 0}};

// Allowed children, in the order of declaration: a parent, then its children.
struct Children {
  // An element can be a parent in one row and a child in another, which is how nesting of
  // unlimited depth arises: Entity allows EntityItem, that allows the directory entity, that
  // allows Directory, and Directory allows Entity again.
  KtNat32 parent;
  // Places not filled by an initializer are set to zero by the language, so a short list needs no
  // written end mark. It follows that 0 cannot be used as a child tag.
  KtNat32 children[10];  // 0 ends a shorter list
};

// Row 0 has to stay the Entity element: kv_sn_define_xml_schema takes it by index ahead of
// EntityItem and starts its loop over the rest at row 1. The other rows are found by position
// only, so a new parent needs just a new row.
const Children kChildren[] = {
    {KI_TAG_SESMAN_ENTITY, {KI_TAG_SESMAN_ENTITY_ITEM, KI_TAG_SESMAN_ANY_CHILD}},
    // "EntityItem" is declared below, around the range of entity elements.
    {KI_TAG_SESMAN_LIGHT_ENTITY, {KI_TAG_SESMAN_SHADER_DESC, KI_TAG_SESMAN_TRANSFORM, KI_TAG_GEOMETRY_PRIMITIVE}},
    {KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY,
     {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_TRANSFORM, KI_TAG_SESMAN_DIRECTORY, KI_TAG_SESMAN_ORIENTATION}},
    {KI_TAG_SESMAN_PRIMITIVE_ENTITY,
     {KI_TAG_GEOMETRY_PRIMITIVE, KI_TAG_SESMAN_PRIMITIVE_REFERENCE, KI_TAG_SESMAN_DIRECTORY, KI_TAG_SESMAN_TRANSFORM,
      KI_TAG_SESMAN_ENTITY}},
    {KI_TAG_SESMAN_RADIOSITY_CONTROL_ENTITY, {KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_SCENE_ENTITY,
     {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC, KI_TAG_SESMAN_ENTITY, KI_TAG_SESMAN_BACKGROUND_ENTITY, KI_TAG_SESMAN_FOREGROUND_ENTITY,
      KI_TAG_SESMAN_ENVIRONMENT_ENTITY, KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY, KI_TAG_SESMAN_SCENERY_ENTITY,
      KI_TAG_SESMAN_RADIOSITY_REF_ENTITY}},
    {KI_TAG_SESMAN_SCENERY_ENTITY,
     {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_TRANSFORM, KI_TAG_SESMAN_DIRECTORY, KI_TAG_SESMAN_ORIENTATION}},
    {KI_TAG_SESMAN_SESSION_ENTITY,
     {KI_TAG_SESMAN_VIEW, KI_TAG_SESMAN_ENTITY_TABLE, KI_TAG_SESMAN_RADIOSITY_STATE, KI_TAG_SESMAN_CONTROL_VARIABLE}},
    {KI_TAG_SESMAN_RENDER_STYLE_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_TEXTURE_SPACE_ENTITY, {KI_TAG_SESMAN_SHADER_DESC, KI_TAG_SESMAN_SHADER, KI_TAG_SESMAN_IMAGE}},
    {KI_TAG_SESMAN_SESSION_VIEW_ENTITY, {KI_TAG_SESMAN_ENTITY_TABLE, KI_TAG_SESMAN_ENTITY}},
    {KI_TAG_SESMAN_CONTROL_INTERFACE_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_DECAL_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_ENTITY}},
    {KI_TAG_SESMAN_DIRECTORY_ENTITY, {KI_TAG_SESMAN_DIRECTORY}},
    {KI_TAG_SESMAN_DIRECTORY, {KI_TAG_SESMAN_ENTITY}},
    {KI_TAG_SESMAN_ENVIRONMENT_ENTITY, {KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_ENVIRONMENT_MAP, {KI_TAG_SESMAN_IMAGE}},
    {KI_TAG_SESMAN_ENTITY_TABLE, {KI_TAG_SESMAN_ENTITY_TABLE_ENTRY}},
    {KI_TAG_SESMAN_ENTITY_TABLE_ENTRY, {KI_TAG_SESMAN_ENTITY}},
    {KI_TAG_SESMAN_FOREGROUND_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_BACKGROUND_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_MATERIAL_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_ENTITY, KI_TAG_SESMAN_SHADER}},
    {KI_TAG_SESMAN_SHADER_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_PROCEDURAL_GEOMETRY_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_PLUGIN_ENTITY, {KI_TAG_PLUGIN}},
    {KI_TAG_SESMAN_POSTPROCESS_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_RADIOSITY_REF_ENTITY, {KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_RADIOSITY_STATE, {KI_TAG_SESMAN_RADIOSITY_SOLUTION}},
    {KI_TAG_SESMAN_RPC_OBJECT_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_SCHEME_ENTITY, {KI_TAG_SESMAN_DIRECTORY}},
    {KI_TAG_SESMAN_SHADER_DESC, {KI_TAG_SESMAN_SHADER, KI_TAG_SESMAN_SHADER_ENTITY_ARG}},
    {KI_TAG_SESMAN_SHADER_ENTITY_ARG, {KI_TAG_SESMAN_ENTITY}},
    {KI_TAG_SESMAN_TONE_PROCESS_ENTITY, {KI_TAG_SESMAN_IMAGE, KI_TAG_SESMAN_SHADER_DESC}},
    {KI_TAG_SESMAN_USER_DATA, {KI_TAG_SESMAN_IMAGE}},
    {KI_TAG_SESMAN_USER_DATA_IMAGE, {KI_TAG_SESMAN_IMAGE}},
};

// Enumerated attributes: element, attribute id, table.
struct Enumeration {
  // Attribute ids are local to their element, so the pair is the key: id 1 is "light_flags" on the
  // light entity but "prim_flags" on the primitive entity.
  KtNat32 element;
  KtNat32 attribute;
  // Only the pointer is handed over, without a length, so the table must carry its own closing row
  // and have static lifetime. Several rows may point to one table.
  const KtEnumerationValue *table;
};

// The numbers are what is passed on; the attribute names beside them are for the reader. An id has
// to agree with the one under which the element's own declaration lists that attribute, so
// renumbering there means changing the row here.
const Enumeration kEnumerations[] = {
    {KI_TAG_SESMAN_ENTITY_ITEM, 2, kEntityFlags},                  // "flags"
    {KI_TAG_SESMAN_LIGHT_ENTITY, 1, kLightFlags},                  // "light_flags"
    {KI_TAG_SESMAN_LIGHT_ENTITY, 2, kLightUsage},                  // "light_usage"
    {KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY, 1, kLightStudioFlags},     // "light_studio_flags"
    {KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY, 4, kLightStudioUsage},     // "light_studio_usage"
    {KI_TAG_SESMAN_PRIMITIVE_ENTITY, 1, kPrimFlags},               // "prim_flags"
    {KI_TAG_SESMAN_RADIOSITY_CONTROL_ENTITY, 1, kRadiosityViewFlags},  // "radio_flags"
    {KI_TAG_SESMAN_REFERENCE_ENTITY, 1, kReferenceFlags},          // "ref_flags"
    {KI_TAG_SESMAN_SCENE_ENTITY, 1, kSceneFlags},                  // "scene_flags"
    {KI_TAG_SESMAN_SCENERY_ENTITY, 1, kSceneryFlags},              // "scenery_flags"
    {KI_TAG_SESMAN_SESSION_ENTITY, 1, kSessionFlags},              // "sess_flags"
    {KI_TAG_SESMAN_SESSION_ENTITY, 3, kToneModes},                 // "tone_mode"
    {KI_TAG_SESMAN_CONTROL_VARIABLE, 1, kSesmanControls},          // "var"
    {KI_TAG_SESMAN_RENDER_STYLE_ENTITY, 1, kUpdateFlags},          // "style_flags"
    {KI_TAG_SESMAN_TEXTURE_SPACE_ENTITY, 1, kTextureSpaceFlags},   // "tex_space_flags"
    {KI_TAG_SESMAN_SESSION_VIEW_ENTITY, 1, kSessionViewFlags},     // "view_flags"
    {KI_TAG_SESMAN_SESSION_VIEW_ENTITY, 23, kSessionViewAuxFlags}, // "view_aux_flags"
    // "std_method", "auto_method" and "active_method" share one table.
    {KI_TAG_SESMAN_SESSION_VIEW_ENTITY, 20, kViewTypes},
    {KI_TAG_SESMAN_SESSION_VIEW_ENTITY, 21, kViewTypes},
    {KI_TAG_SESMAN_SESSION_VIEW_ENTITY, 22, kViewTypes},
    {KI_TAG_SESMAN_RADIOSITY_STATE, 2, kRadiosityRefModes},        // "mode"
};

// Collecting with |= relies on KI_STATUS_OK adding no bits. The result tells whether something was
// refused, but two different error codes merge into one value, so it should not be matched against
// a particular code.
KtStatus assign(KtNat32 parent, const KtNat32 *children, size_t count) noexcept {
  KtStatus status = KI_STATUS_OK;
  // The count is tested before the element is read, which matters for an array without a closing
  // zero: with item_tail and a count of 4, the loop ends at k = 4 without touching item_tail[4].
  for (size_t k = 0; k < count && children[k]; ++k) status |= KvKVAInterpreterAssignChild(parent, children[k]);
  return status;
}

}  // namespace

// The EntityItem loop below runs over tag values, both ends included, so it depends on the entity
// tags being consecutive. A new entity element becomes allowed inside EntityItem only if its tag
// lies between KI_TAG_SESMAN_ARCHIVE_ENTITY and KI_TAG_SESMAN_UNKNOWN_ENTITY, or if it gets a call
// of its own, as the directory entity does.
KtStatus kv_sn_define_xml_schema() noexcept {
  // Row 0 holds two children, so this makes two calls and stops at the first zero. Doing it apart
  // from the loop puts Entity before EntityItem in the order of declaration.
  KtStatus status = assign(kChildren[0].parent, kChildren[0].children, 8);
  // "EntityItem": the directory entity, every entity element, user data, "Directory" and "Prim".
  status |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_ENTITY_ITEM, KI_TAG_SESMAN_DIRECTORY_ENTITY);
  // The entity elements run from "ArchiveEntity" to the items of unknown classes.
  for (KtNat32 tag = KI_TAG_SESMAN_ARCHIVE_ENTITY; tag <= KI_TAG_SESMAN_UNKNOWN_ENTITY; ++tag)
    status |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_ENTITY_ITEM, tag);
  // This array can be local, unlike the enumeration tables, because assign passes each tag on by
  // value and no pointer to the array leaves the function.
  const KtNat32 item_tail[] = {KI_TAG_SESMAN_USER_DATA, KI_TAG_SESMAN_USER_DATA_IMAGE, KI_TAG_SESMAN_DIRECTORY,
                               KI_TAG_GEOMETRY_PRIMITIVE};
  // The array has no closing zero, so the count must equal its length; a tag added above also
  // needs the 4 raised.
  status |= assign(KI_TAG_SESMAN_ENTITY_ITEM, item_tail, 4);
  // Starts at 1 because row 0 was declared above. The bound is worked out from the array's size,
  // so added rows are picked up without a change here.
  for (size_t k = 1; k < sizeof kChildren / sizeof kChildren[0]; ++k)
    status |= assign(kChildren[k].parent, kChildren[k].children, 8);
  // Runs after the parent and child declarations. The three view type attributes, 20 to 22, make
  // three calls with the same table pointer.
  for (const Enumeration &e : kEnumerations)
    status |= KvKVAInterpreterDefineEnumeration(e.element, e.attribute, e.table);
  // KI_STATUS_OK here means that none of the calls made above reported an error; any other value
  // does not say which element was refused.
  return status;
}
