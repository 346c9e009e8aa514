/*
** The one-time declaration of the parameter-definition elements with the
** archive module, at the first module-1 update that finds it running, and
** the schema enumerations of their attributes.
*/
#include "system/values/parameter_io_parts.h"

namespace kv_ss_param_io {
namespace {

// ---- declarations ----

struct AttributeDecl {
  // The number by which readers and writers name the attribute, as in add_nat(list, 1, ...) for a
  // constraint's role; renumbering here means changing them too.
  KtNat32 id;
  const char *name;
  KtNat32 type;
  // 1 where the element must carry it, 0 where the writer may leave it out, as constraint_write
  // does with the range role.
  KtNat32 required;
};

// Ids 1, 3, 4, 8 and 11 also appear in kv_ss_define_xml_schema, which attaches a list of names to
// each of them, so an id changed here has to change there as well. The numbers are identities, not
// positions, and a new attribute needs one that is not yet used.
const AttributeDecl kArgDefAttributes[] = {
    {1, "type", KI_TYPE_ENUM, 1},        {2, "name", KI_TYPE_STRING, 1},      {3, "uid", KI_TYPE_ENUM, 1},
    {4, "kiversion", KI_TYPE_ENUM, 1},   {5, "kiobsolete", KI_TYPE_NAT32, 0}, {6, "kiscale", KI_TYPE_FLOAT, 0},
    {7, "kiangle", KI_TYPE_FLOAT, 0},    {8, "kiuses", KI_TYPE_ENUM, 0},      {9, "kiflags", KI_TYPE_ENUM, 0},
    {10, "kiextended", KI_TYPE_ENUM, 0}, {11, "param_type", KI_TYPE_BITFIELD, 1},
    {12, "kipredef", KI_TYPE_NAT32, 0},
};

KtStatus declare_attributes(KcTagIntBase *interpreter, const AttributeDecl *decls, size_t count) noexcept {
  auto declare = archive<kv_kva_call::DeclareAttributeEx>();
  if (!declare) return KI_STATUS_NO_MEMORY;
  // The loop goes on after a refusal, so one bad attribute does not keep the others from being
  // declared. The codes are merged by bits: the result tells that something failed, not which
  // attribute.
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < count; ++i)
    status |= declare(interpreter, decls[i].id, decls[i].name, decls[i].type, decls[i].required, nullptr);
  return status;
}

// Declares one element; KI_STATUS_NO_MEMORY when no interpreter comes back.
KtStatus declare_element(KtNat32 tag, const char *name, KtVersion version, KtKVAReadPushFunc push,
                         KtKVAReadPopFunc pop, KtKVAWriteFunc write, KtKVADestroyFunc destroy,
                         KtKVAUnknownDataFunc unknown, const AttributeDecl *decls, size_t count) noexcept {
  auto declare = archive<kv_kva_call::Declare>();
  KcTagIntUser *interpreter =
      declare ? declare(tag, name, version, push, pop, write, destroy, nullptr, unknown, nullptr) : nullptr;
  // An absent declare call-back and a refused declaration look alike from here: both leave the
  // pointer null, and no attribute is tried.
  if (!interpreter) return KI_STATUS_NO_MEMORY;
  return declare_attributes(interpreter, decls, count);
}

// constraint_write takes the tag as its first argument; the template gives each tag a function of
// its own, so that a plain function pointer can be registered per element.
#define KV_SS_WRITER(tag) constraint_write_of<tag>

// Row i is registered with row i of kConstraintElements. A swap of two rows still compiles, and an
// element would then be written under another's tag, so add or move rows in both tables together.
const KtKVAWriteFunc kConstraintWriters[] = {
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_INT32),        KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_NAT32),
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_NAT8),         KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_FLOAT),
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_DOUBLE),       KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_COLOUR),
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_POINT),        KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_VECTOR),
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_DOUBLE_POINT), KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_DOUBLE_VECTOR),
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_ENUM),         KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_BITFIELD),
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_STRING),       KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_SHADER),
    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_INTERFACE),    KV_SS_WRITER(KI_TAG_SYSTEM_CONSTRAINT_BOOLEAN),
};
// Compares the two lengths and so catches a row added to one table alone; the order is up to
// whoever edits them.
static_assert(sizeof kConstraintWriters / sizeof kConstraintWriters[0] ==
                  sizeof kConstraintElements / sizeof kConstraintElements[0],
              "one writer per constraint element, in table order");

#undef KV_SS_WRITER

// ---- schema enumerations ----

// The public KI_TYPE_ names of data types, in the order schemas list them.
const KtEnumerationValue kDataTypeNames[] = {
    {"KI_TYPE_FLOAT", 3},         {"KI_TYPE_DOUBLE", 4},
    {"KI_TYPE_INT32", 1},         {"KI_TYPE_NAT32", 2},
    {"KI_TYPE_ENUM", 5},          {"KI_TYPE_BOOLEAN", 6},
    {"KI_TYPE_COLOUR", 7},        {"KI_TYPE_COMPLEX", 48},
    {"KI_TYPE_POINT", 9},         {"KI_TYPE_HPOINT", 31},
    {"KI_TYPE_VECTOR", 8},        {"KI_TYPE_DOUBLE_POINT", 42},
    {"KI_TYPE_DOUBLE_VECTOR", 43}, {"KI_TYPE_COLOUR4", 49},
    {"KI_TYPE_BOUNDS", 44},       {"KI_TYPE_EXECUTE", 53},
    {"KI_TYPE_SCREEN_BUFFER_VAL", 54}, {"KI_TYPE_SCREEN_BUFFER", 55},
    {"KI_TYPE_SHADER", 52},       {"KI_TYPE_INTERFACE", 62},
    {"KI_TYPE_STRING", 10},       {"KI_TYPE_POINTER", 11},
    {"KI_TYPE_SHADE_CONTEXT", 56}, {"KI_TYPE_SC_REF", 57},
    {"KI_TYPE_PRIM_FLAG", 61},    {"KI_TYPE_CONTENTS", 60},
    {"KI_TYPE_PRIM", 58},         {"KI_TYPE_VERT", 59},
    {"KI_TYPE_BITFIELD", 39},     {"KI_TYPE_SINGLE", 63},
    {nullptr, 0},
};

// The values after NONE are single bits, and attribute 11 is declared as a bit field, so one
// parameter can carry several: STANDARD with SCALE is 2 + 16 = 18. The null name ends the list, as
// in the other tables here.
const KtEnumerationValue kParamTypeNames[] = {
    {"KI_PARAM_TYPE_NONE", 0},        {"KI_PARAM_TYPE_LOCAL", 1},      {"KI_PARAM_TYPE_STANDARD", 2},
    {"KI_PARAM_TYPE_PREDEF", 4},      {"KI_PARAM_TYPE_OBSOLETE", 8},   {"KI_PARAM_TYPE_SCALE", 16},
    {"KI_PARAM_TYPE_ANGLE", 32},      {"KI_PARAM_TYPE_SEALED", 64},    {"KI_PARAM_TYPE_DIMENSION", 128},
    {"KI_PARAM_TYPE_UNIFORM", 256},   {"KI_PARAM_TYPE_CG", 512},       {"KI_PARAM_TYPE_OPENGL2", 1024},
    {"KI_PARAM_TYPE_TEXTURE", 2048},  {"KI_PARAM_TYPE_EXTENDED", 4096}, {nullptr, 0},
};

// Valued 10001 up, in this order.
const KtEnumerationValue kStandardParameterIds[] = {
    {"KI_PARAM_SCALE_ID", 10001},              {"KI_PARAM_Z_UP_ID", 10002},
    {"KI_PARAM_Y_UP_ID", 10003},               {"KI_PARAM_GRID_SIZE_ID", 10004},
    {"KI_PARAM_ROUGHNESS_ID", 10005},          {"KI_PARAM_AMBIENT_FACTOR_ID", 10006},
    {"KI_PARAM_DIFFUSE_FACTOR_ID", 10007},     {"KI_PARAM_SPECULAR_FACTOR_ID", 10008},
    {"KI_PARAM_MIRROR_FACTOR_ID", 10009},      {"KI_PARAM_TRANSMIT_FACTOR_ID", 10010},
    {"KI_PARAM_TRANSLUCENT_FACTOR_ID", 10011}, {"KI_PARAM_REFLECT_FACTOR_ID", 10012},
    {"KI_PARAM_MAX_WORLD_LUM_ID", 10013},      {"KI_PARAM_MIN_WORLD_LUM_ID", 10014},
    {"KI_PARAM_MAX_DISPLAY_LUM_ID", 10015},    {"KI_PARAM_MIN_DISPLAY_LUM_ID", 10016},
    {"KI_PARAM_LIGHT_INTENSITY_ID", 10017},    {"KI_PARAM_LIGHT_LOCATION_ID", 10018},
    {"KI_PARAM_LIGHT_TO_ID", 10019},           {"KI_PARAM_LIGHT_COLOUR_ID", 10020},
    {"KI_PARAM_LIGHT_COLOUR_TEMP_ID", 10021},  {"KI_PARAM_LIGHT_SHADOW_RES_ID", 10022},
    {"KI_PARAM_LIGHT_SHADOW_QUAL_ID", 10023},  {"KI_PARAM_LIGHT_SHADOWS_ID", 10024},
    {"KI_PARAM_LIGHT_SHADOW_TYPE_ID", 10025},  {"KI_PARAM_LIGHT_SHADOW_TRANS_ID", 10026},
    {"KI_PARAM_LIGHT_SHADOW_ACC_ID", 10027},   {"KI_PARAM_LIGHT_SHADOW_TOL_ID", 10028},
    {"KI_PARAM_LIGHT_SHADOW_SOFT_ID", 10029},  {"KI_PARAM_LIGHT_INTEN_UNITS_ID", 10030},
    {"KI_PARAM_LIGHT_FORWARDS_ID", 10031},     {"KI_PARAM_LIGHT_FALL_OFF_ID", 10032},
    {"KI_PARAM_LIGHT_NOISE_FACTOR_ID", 10033}, {"KI_PARAM_LIGHT_MIN_LOD_ID", 10034},
    {"KI_PARAM_LIGHT_MAX_LOD_ID", 10035},      {"KI_PARAM_LIGHT_ERROR_BOUND_ID", 10036},
    {"KI_PARAM_LIGHT_SCATTERING_ID", 10037},   {"KI_PARAM_RING_FUZZ_OUT_ID", 10038},
    {"KI_PARAM_RING_WIDTH_ID", 10039},         {"KI_PARAM_RING_FUZZ_GRAIN_ID", 10040},
    {"KI_PARAM_RING_COLOUR_ID", 10041},        {"KI_PARAM_RING_FUZZ_IN_ID", 10042},
    {"KI_PARAM_GNARL_ID", 10043},              {"KI_PARAM_GRAIN_ID", 10044},
    {"KI_PARAM_GRAIN_COLOUR_ID", 10045},       {"KI_PARAM_WOOD_COLOUR_ID", 10046},
    {"KI_PARAM_TRUNK_CENTRE_ID", 10047},       {"KI_PARAM_TRUNK_DIRECTION_ID", 10048},
    {"KI_PARAM_PLANK_LENGTH_ID", 10049},       {"KI_PARAM_PLANK_WIDTH_ID", 10050},
    {"KI_PARAM_PLANK_VARIATION_ID", 10051},    {"KI_PARAM_REPLICATION_TYPE_ID", 10052},
    {"KI_PARAM_WOOD_STRIPS_ID", 10053},        {"KI_PARAM_WOOD_OFFSET_ID", 10054},
    {"KI_PARAM_GROOVE_WIDTH_ID", 10055},       {"KI_PARAM_GROOVE_COLOUR_ID", 10056},
    {"KI_PARAM_FILE_NAME_ID", 10057},          {"KI_PARAM_ORIGIN_ID", 10058},
    {"KI_PARAM_X_ORIGIN_ID", 10059},           {"KI_PARAM_AXIS_DIRECTION_ID", 10060},
    {"KI_PARAM_CENTRE_POINT_ID", 10061},       {"KI_PARAM_IMAGE_ID", 10062},
    {"KI_PARAM_WHITE_COLOUR_ID", 10063},       {"KI_PARAM_BLACK_COLOUR_ID", 10064},
    {"KI_PARAM_CHROME_FACTOR_ID", 10065},      {"KI_PARAM_ENVIRON_FACTOR_ID", 10066},
    {"KI_PARAM_METAL_LAYER_FACTOR_ID", 10067}, {"KI_PARAM_GRAIN_SCALE_ID", 10068},
    {"KI_PARAM_PATTERN_SCALE_ID", 10069},      {"KI_PARAM_SKETCH_OBJ_COL_ID", 10070},
    {"KI_PARAM_ASPECT_RATIO_ID", 10071},       {"KI_PARAM_LOCAL_SCALE_ID", 10072},
    {"KI_PARAM_TRUNK_CENTRE_DIM_ID", 10073},   {"KI_PARAM_PLANK_LENGTH_DIM_ID", 10074},
    {"KI_PARAM_PLANK_WIDTH_DIM_ID", 10075},    {nullptr, 0},
};
// 10001 to 10075 is 75 ids, and the null entry makes 76. The count shows a dropped or doubled row,
// but not a wrong number in a row.
static_assert(sizeof kStandardParameterIds / sizeof kStandardParameterIds[0] == 76, "75 standard ids and the end");

const KtEnumerationValue kQueryKinds[] = {
    {"KI_PARAM_QUERY_RANGE", KI_PARAM_QUERY_RANGE},
    {"KI_PARAM_QUERY_HINT", KI_PARAM_QUERY_HINT},
    {nullptr, 0},
};

}  // namespace
}  // namespace kv_ss_param_io

using namespace kv_ss_param_io;

KtStatus kv_ss_define_xml_schema() noexcept {
  auto define = archive<kv_kva_call::DefineEnumeration>();
  if (!define) return KI_STATUS_NO_MEMORY;
  KtStatus status = define(KI_TAG_SYSTEM_ARG_DEF, 1, kDataTypeNames);
  status |= define(KI_TAG_SYSTEM_ARG_DEF, 11, kParamTypeNames);
  status |= define(KI_TAG_SYSTEM_ARG_DEF, 3, kStandardParameterIds);
  // Attributes 3 (uid) and 8 (kiuses) draw on the same id list, so a new standard id shows up in
  // both.
  status |= define(KI_TAG_SYSTEM_ARG_DEF, 8, kStandardParameterIds);
  const KtEnumerationValue *versions = KvVersionGetEnumerationValues();
  // The version list comes from a call at run time; a null list counts as a failure, while the
  // lists defined before it stay in place.
  status |= versions ? define(KI_TAG_SYSTEM_ARG_DEF, 4, versions) : KI_STATUS_NO_MEMORY;
  // The role enumerations are a help to schema readers only.
  for (const ConstraintElement &e : kConstraintElements)
    if (e.tag != KI_TAG_SYSTEM_CONSTRAINT_BOOLEAN) define(e.tag, 1, kQueryKinds);
  // The role lists defined in the loop are not part of this result, so a refusal there goes
  // unreported.
  return status;
}

KtStatus kv_ss_parameters_io_update() noexcept {
  // An archive module that is not running is no error: the function reports success, and a later
  // update can try again.
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) return KI_STATUS_OK;
  auto get = archive<kv_kva_call::InterpreterGet>();
  // A known ArgDef interpreter stands for the whole set, which keeps repeated updates from
  // declaring an element twice.
  if (!get || get(KI_TAG_SYSTEM_ARG_DEF)) return KI_STATUS_OK;  // absent, or declared already

  // The one element here with a push call-back. Nested elements are popped before the ArgDef
  // around them, and constraint_read needs the record of that parent by then, so creating it
  // cannot wait for arg_def_read_pop.
  KtStatus status = declare_element(KI_TAG_SYSTEM_ARG_DEF, "ArgDef", KV_SS_ARG_DEF_VERSION, arg_def_read_push,
                                    arg_def_read_pop, arg_def_write, arg_def_destroy, arg_def_unknown,
                                    kArgDefAttributes, sizeof kArgDefAttributes / sizeof kArgDefAttributes[0]);
  // Name and help use the same two ids, 2 for the text and 1 for the locale, which lets
  // locale_text_read serve both elements. Keep them equal when changing either.
  const AttributeDecl name_attributes[] = {{2, "name", KI_TYPE_STRING, 1}, {1, "locale", KI_TYPE_STRING, 0}};
  const AttributeDecl help_attributes[] = {{2, "help", KI_TYPE_STRING, 1}, {1, "locale", KI_TYPE_STRING, 0}};
  const AttributeDecl names_attributes[] = {{2, "names", KI_TYPE_GENERIC_PTR_ARRAY, 1},
                                            {1, "locale", KI_TYPE_STRING, 0}};
  status |= declare_element(KI_TAG_SYSTEM_LOCALE_ARG_NAME, "LocaleArgName", 0, nullptr, locale_text_read,
                            locale_name_write, nullptr, nullptr, name_attributes, 2);
  status |= declare_element(KI_TAG_SYSTEM_LOCALE_NAMES, "LocaleNames", 0, nullptr, locale_names_read,
                            locale_names_write, nullptr, nullptr, names_attributes, 2);
  status |= declare_element(KI_TAG_SYSTEM_LOCALE_ARG_HELP, "LocaleArgHelp", 0, nullptr, locale_text_read,
                            locale_help_write, nullptr, nullptr, help_attributes, 2);
  // The index matters, as it joins the element row to its writer in kConstraintWriters; the other
  // call-backs are the same for each row.
  for (size_t i = 0; i < sizeof kConstraintElements / sizeof kConstraintElements[0]; ++i) {
    const ConstraintElement &e = kConstraintElements[i];
    // Built anew for each element because the type of the contents differs. The contents are
    // required, while type is optional: constraint_write omits it for a range, and constraint_read
    // then takes the range role.
    const AttributeDecl attributes[] = {{1, "type", KI_TYPE_ENUM, 0}, {KI_KVA_CONTENTS, nullptr, e.value_type, 1}};
    status |= declare_element(e.tag, e.name, 0, nullptr, constraint_read, kConstraintWriters[i], constraint_destroy,
                              nullptr, attributes, 2);
  }
  // The schema lists are defined after the elements, and even when a declaration above failed. The
  // merged code is zero when both steps succeeded.
  return status | kv_ss_define_xml_schema();
}
