/*
** Module 23's functions as one table, made from the rows of
** core/public_rows.h: it answers the module's get-only call-backs
** (controls.cpp) and registers its bytecode bindings, 102 names in their
** registration order, each with the number of cells its function takes
** (checked against the function at compile time), bound through the
** adapters the kit generates from the C++ signatures. Shader-table index
** parameters come from the low 16 bits of their cell; the entity-list node
** readers read the node itself (a null node reads as null instead of
** faulting the host).
**
** KiEntitySetVariable refuses function values (KI_STATUS_ACCESS_DENIED):
** they are host addresses a program could point anywhere; and reaches only
** the variables whose row lets bytecode set them (the same status).
**
** Refused from bytecode (bound, so images that import them load, but a
** call answers the failure value and stops the program with a diagnostic):
** the life cycle (KiSessionManagerInitialise, KiSessionManagerTerminate),
** setting a class call-back (the host would call a function of the
** program's choosing), and everything that reads or writes files or paths
** by name (KiApplicationModifyPath, KiEntityRead, KiEntityRestore,
** KiEntityWrite, KiEntitySave, KiEntityCreateArchive), besides the
** device, text-input, session-file and plug-in creators.
**
** Registration runs in the session manager's update, after every module
** has started, until one pass succeeds; a pass after a refused one skips
** the names the machine already holds.
*/
#include <cstddef>

#include "ki/entity.h"
#include "ki/sesman.h"
#include "ki/session.h"
#include "ki/shader_table.h"
#include "sesman/core/public_rows.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/function_table.h"
#include "system/kit/variable_table.h"

namespace {

// ---- adapters that differ from the plain rule: the SHELL rows ----

// Shader-table index cells: the low 16 bits of the word, which is what the
// cell's first two bytes hold (bytecode's cells are little-endian).
constexpr KtNat32 index_of(KtNat32 cell) noexcept { return cell & 0xFFFFu; }

namespace shell {

KtShader KiShaderCreateByIndex(KtNat32 class_id, KtNat32 index) noexcept {
  return ::KiShaderCreateByIndex(class_id, index_of(index));
}
KtStatus KiShaderSetArgByIndex(KtShader shader, KtNat32 argument, KtData *value) noexcept {
  return ::KiShaderSetArgByIndex(shader, index_of(argument), value);
}
KtStatus KiShaderQueryArgByIndex(KtShader shader, KtNat32 argument, KtNat32 filter, KtData *value) noexcept {
  return ::KiShaderQueryArgByIndex(shader, index_of(argument), filter, value);
}
KtStatus KiShaderEnquireByIndex(KtNat32 index, KtNat32 *first, KtNat32 *second, KtNat32 *third,
                                void **rest) noexcept {
  return ::KiShaderEnquireByIndex(index_of(index), first, second, third, rest);
}
KtStatus KiShaderEnumGetIndices(KtNat32 index, KtInt32 *count, KtNat32 **indices) noexcept {
  return ::KiShaderEnumGetIndices(index_of(index), count, indices);
}
const char *KiShaderIndexGetString(KtNat32 index) noexcept { return ::KiShaderIndexGetString(index_of(index)); }
const char *KiShaderIndexGetHelpString(KtNat32 index) noexcept {
  return ::KiShaderIndexGetHelpString(index_of(index));
}

// A function value is a host address: a program may hand none over (a
// session view's repaint and mouse call-backs among the variables taking one).
KtStatus KiEntitySetVariable(KtEntity entity, KtNat32 id, KtData *value) noexcept {
  if (value && value->type == KI_TYPE_FUNC) return KI_STATUS_ACCESS_DENIED;
  KvVariableBytecodeScope from_bytecode;  // the variable's row says whether bytecode may set it
  return ::KiEntitySetVariable(entity, id, value);
}

// The node's own words.
KtEntityRef KiEntityRefGetNext(KtEntityRef node) noexcept { return node ? node->next : nullptr; }
KtEntity KiEntityRefGetEntity(KtEntityRef node) noexcept { return node ? node->entity : nullptr; }
}  // namespace shell

// No call-back id: a name only bytecode sees.
constexpr KtNat32 NONE = 0;

#define KV_LISTED_SHELLS shell
KV_SN_FUNCTIONS(KV_LISTED_CELLS_CHECK)

constexpr KtNat32 kIds[] = {KV_SN_FUNCTIONS(KV_LISTED_ID_OF)};
static_assert(kv_call_back_ids_distinct(kIds), "two rows share a call-back id");

const KvFunctionRow kFunctions[] = {KV_SN_FUNCTIONS(KV_LISTED_COUNTED)};

}  // namespace

std::span<const KvFunctionRow> kv_sn_functions() noexcept { return kFunctions; }

KtStatus kv_sn_register_vm_stubs() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? kv_functions_register_missing(v->bindings_registered, kFunctions) : KI_STATUS_OK;
}
