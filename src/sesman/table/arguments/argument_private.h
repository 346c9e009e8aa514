/*
** What the argument-access files of the shader table share: an argument
** entry resolved with its shader and class entries, its parameter
** definition, the constraint readers, units scaling and file-name
** validation. C++ only; included by src/sesman/table/arguments only.
*/
#ifndef KV_SN_SHADER_ARGUMENTS_PRIVATE_H
#define KV_SN_SHADER_ARGUMENTS_PRIVATE_H

#include <vector>

#include "ki/constraint.h"
#include "ki/parameter.h"
#include "ki/shader_table_arguments.h"
#include "sesman/table/shader_table_model.h"

// An argument entry with the entries above it.
struct KvSnArgument {
  KtShaderTable *table = nullptr;
  KvSnShadeArgEntry *entry = nullptr;
  KvSnShadeShaderEntry *shader = nullptr;  // the argument's shader entry
  KvSnShadeClassEntry *klass = nullptr;    // that entry's class entry, or null
};

// Resolves an argument index; with a shader, the argument must belong to
// an entry of the shader's prototype. False: KI_STATUS_BAD_ARGUMENT.
bool sn_shade_resolve_arg(KtShader shader, KtNat32 index, KvSnArgument *out) noexcept;
// Whether the argument is read-only: by its entry, its parameter or the
// instance's own flag.
bool sn_shade_arg_is_read_only(KtShader shader, const KvSnArgument &a) noexcept;
// The argument's parameter definition: through the shader's prototype when
// a shader is given, else through the registered prototype; null when none.
KtParameterDef sn_shade_arg_parameter(const KvSnArgument &a, KtShader shader) noexcept;
// The parameter's flag word (0 without one).
KtNat32 sn_shade_param_flags(KtParameterDef parameter) noexcept;
// The constraint of item KI_PARAM_ITEM_HINT or _RANGE, or null.
KtParamConstraint sn_shade_param_constraint(KtParameterDef parameter, KtNat32 item) noexcept;
// The values of an enumeration, bit-field or capability constraint of that
// type id; false when the constraint is missing or of another type.
bool sn_shade_constraint_values(KtParamConstraint constraint, KtNat32 type_id, std::vector<KtNat32> *values) noexcept;

// The enumeration definition whose values an ENUM or BITFIELD argument
// takes (the entry its value record names, or that entry's parent).
KtShaderTableEntry *sn_shade_arg_enum_definition(KtShaderTable *t, const KvSnShadeArgEntry *arg) noexcept;

// Candidate prototypes of a shader or interface parameter as enabled,
// visible shader entries, sorted by locale name, into t->prototype_list.
// hint: try the hint list first. KI_STATUS_BAD_ARGUMENT for another kind.
KtStatus sn_shade_get_shader_arg_range(KtShaderTable *t, const KvSnArgument &a, KtShader shader, bool hint,
                                       std::vector<uint16_t> *out) noexcept;

// ---- units ----

// Whether the argument is a dimension for scaling under KV_SN_ARG_DIMENSION;
// *area is set for the area arguments of shaders with absolute sizes.
bool sn_shader_arg_is_dimension(KtShader shader, const KvSnArgument &a, KtParameterDef parameter,
                                bool *area) noexcept;
// Scales one value of the argument by the session's factor chosen by
// flags (inverse: divides); unchanged when the argument is not scaled.
KtStatus sn_shader_scale_arg(KtShader shader, const KvSnArgument &a, KtNat32 flags, bool inverse,
                             KtData *value) noexcept;
// Multiplies the value by the factor unless the argument's class entry is
// the light class: FLOAT, DOUBLE, POINT, DPOINT, BOUNDS; others unchanged.
void sn_shade_scale_arg(const KvSnArgument &a, double factor, KtData *value) noexcept;
// The factor that scales the argument's values under flags, squared for
// areas; 0 when they are not scaled.
double sn_shader_arg_factor(KtShader shader, const KvSnArgument &a, KtNat32 flags) noexcept;
// The factor used for a value (first or second by flags); 0 when the
// session's factor cannot scale (none, zero or not finite).
double sn_shade_units_factor(KtNat32 flags) noexcept;

// ---- file names ----

// Forms of a value handed to the validation.
constexpr KtNat32 KV_SN_NAME_SHADER_FORM = 3;  // as the shader stores it
constexpr KtNat32 KV_SN_NAME_SESSION_FORM = 4; // the session's string kind
// File-search contexts by shader entry index.
KtNat32 sn_shade_filename_context(KtNat32 shader_index) noexcept;
// Looks for the file named by value in the context (0: the default
// contexts); see filenames.cpp.
KtStatus sn_shade_validate_filename(KtShader shader, const char *name, KtData *value, KtNat32 form,
                                    KtNat32 context, bool clear_on_failure) noexcept;
// The text converted between the shader's and the session's string kinds
// into a temporary buffer of the calling thread; null when it cannot be.
const char *sn_shade_convert_name(const char *text, KtNat32 to, KtNat32 from) noexcept;

#endif
