/*
** The session manager's public interface as bytecode sees it: 102 names in
** their registration order, each with the number of cells its function
** takes (checked against the function at compile time), bound through the
** adapters the kit generates from the C++ signatures. Shader-table index
** parameters come from the low 16 bits of their cell; the entity-list node
** readers read the node itself (a null node reads as null instead of
** faulting the host).
**
** KiEntitySetVariable refuses function values (KI_STATUS_ACCESS_DENIED):
** they are host addresses a program could point anywhere.
**
** Refused from bytecode (bound, so images that import them load, but a
** call answers the failure value and stops the program with a diagnostic):
** the life cycle (KiSessionManagerInitialise, KiSessionManagerTerminate),
** setting a class call-back (the host would call a function of the
** program's choosing), and everything that reads or writes files or paths
** by name (KiApplicationModifyPath, KiEntityRead, KiEntityRestore,
** KiEntityWrite, KiEntitySave, KiEntityCreateArchive), besides the
** device, text-input, session-file and plug-in creators the call-back
** table refuses already.
**
** Registration runs in the session manager's update, after every module
** has started, until one pass succeeds; a pass after a refused one skips
** the names the machine already holds.
*/
#include <cstddef>

#include "ki/entity.h"
#include "ki/sesman.h"
#include "ki/session.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/function_table.h"

namespace {

// ---- adapters that differ from the plain rule ----

// Shader-table index cells: the low 16 bits of the word, which is what the
// cell's first two bytes hold (bytecode's cells are little-endian).
constexpr KtNat32 index_of(KtNat32 cell) noexcept { return cell & 0xFFFFu; }

KtShader sn_autostub_KiShaderCreateByIndex(KtNat32 class_id, KtNat32 index) noexcept {
  return KiShaderCreateByIndex(class_id, index_of(index));
}
KtStatus sn_autostub_KiShaderSetArgByIndex(KtShader shader, KtNat32 argument, KtData *value) noexcept {
  return KiShaderSetArgByIndex(shader, index_of(argument), value);
}
KtStatus sn_autostub_KiShaderQueryArgByIndex(KtShader shader, KtNat32 argument, KtNat32 filter, KtData *value) noexcept {
  return KiShaderQueryArgByIndex(shader, index_of(argument), filter, value);
}
KtStatus sn_autostub_KiShaderEnquireByIndex(KtNat32 index, KtNat32 *first, KtNat32 *second, KtNat32 *third,
                                            void **rest) noexcept {
  return KiShaderEnquireByIndex(index_of(index), first, second, third, rest);
}
KtStatus sn_autostub_KiShaderEnumGetIndices(KtNat32 index, KtInt32 *count, KtNat32 **indices) noexcept {
  return KiShaderEnumGetIndices(index_of(index), count, indices);
}
const char *sn_autostub_KiShaderIndexGetString(KtNat32 index) noexcept { return KiShaderIndexGetString(index_of(index)); }
const char *sn_autostub_KiShaderIndexGetHelpString(KtNat32 index) noexcept {
  return KiShaderIndexGetHelpString(index_of(index));
}

// A function value is a host address: a program may hand none over (a
// session view's repaint and mouse call-backs among the variables taking one).
KtStatus sn_autostub_KiEntitySetVariable(KtEntity entity, KtNat32 id, KtData *value) noexcept {
  if (value && value->type == KI_TYPE_FUNC) return KI_STATUS_ACCESS_DENIED;
  return KiEntitySetVariable(entity, id, value);
}

// The node's own words.
KtEntityRef sn_autostub_KiEntityRefGetNext(KtEntityRef node) noexcept { return node ? node->next : nullptr; }
KtEntity sn_autostub_KiEntityRefGetEntity(KtEntityRef node) noexcept { return node ? node->entity : nullptr; }

// The bound names in registration order, each with its cell count:
// BIND plain, ADAPT through its sn_autostub_ adapter above, REFUSE bound
// but refused, VARIADIC a function with a variable argument list, which no
// adapter can pass: it stays unregistered and a program importing it does
// not load.
#define KV_SN_VM_BINDINGS(X) \
  X(BIND, KiSessionTextOutput, 1) \
  X(REFUSE, KiSessionTextInput, 2) \
  X(REFUSE, KiSessionDestroyDevice, 4) \
  X(REFUSE, KiSessionCreateDevice, 5) \
  X(BIND, KiSesmanAssert, 3) \
  X(BIND, KiRenderQueueAction, 2) \
  X(BIND, KiApplicationGetThreadID, 0) \
  X(REFUSE, KiApplicationModifyPath, 4) \
  X(BIND, KiMessageIdGetGString, 1) \
  X(BIND, KiGStringDestroy, 1) \
  X(BIND, KiGStringCreate, 1) \
  X(BIND, KiEntityCreateReference, 2) \
  X(BIND, KiEntityCreateDirectory, 2) \
  X(BIND, KiEntityClassGetType, 1) \
  X(BIND, KiEntityClassGetAttribute, 3) \
  X(BIND, KiEntityClassSetAttribute, 3) \
  X(REFUSE, KiEntityClassSetCallBack, 3) \
  X(BIND, KiEntityClassDestroy, 1) \
  X(BIND, KiEntityClassCreateUser, 2) \
  X(BIND, KiEntityClassCreate, 1) \
  X(BIND, KiEntityDebug, 2) \
  X(REFUSE, KiEntityRead, 3) \
  X(REFUSE, KiEntityRestore, 1) \
  X(REFUSE, KiEntityWrite, 4) \
  X(REFUSE, KiEntitySave, 2) \
  X(BIND, KiEntityPurge, 2) \
  X(BIND, KiEntityUpdate, 2) \
  X(BIND, KiEntitySearch, 4) \
  X(BIND, KiEntityFind, 8) \
  X(BIND, KiEntityGetChildren, 4) \
  X(BIND, KiEntityMerge, 4) \
  X(BIND, KiEntitySetEntity, 4) \
  X(BIND, KiEntityGetType, 2) \
  X(BIND, KiEntityIsType, 2) \
  X(BIND, KiEntityIsLeaf, 1) \
  X(BIND, KiEntityGetUserData, 4) \
  X(BIND, KiEntitySetUserData, 4) \
  X(BIND, KiEntityGetVariable, 3) \
  X(ADAPT, KiEntitySetVariable, 3) \
  X(BIND, KiEntityDestroy, 1) \
  X(BIND, KiEntityAssign, 3) \
  X(BIND, KiEntityLink, 2) \
  X(BIND, KiEntityCopy, 2) \
  X(BIND, KiEntityCreateCopy, 3) \
  X(BIND, KiEntityCreateUser, 3) \
  X(BIND, KiEntityCreate, 3) \
  X(BIND, KiCapsMaskGetEntityMask, 1) \
  X(BIND, KiEntityMaskGetCapsMask, 2) \
  X(VARIADIC, KiMaskGetFlags, 2) \
  X(BIND, KiMaskBinaryOperation, 3) \
  X(BIND, KiMaskOperation, 4) \
  X(VARIADIC, KiMaskFlagOperation, 3) \
  X(BIND, KiEntityRefDestroy, 1) \
  X(BIND, KiEntityRefPrepend, 2) \
  X(ADAPT, KiEntityRefGetNext, 1) \
  X(ADAPT, KiEntityRefGetEntity, 1) \
  X(BIND, KiShaderStringGetIndex, 3) \
  X(ADAPT, KiShaderIndexGetHelpString, 1) \
  X(ADAPT, KiShaderIndexGetString, 1) \
  X(ADAPT, KiShaderEnumGetIndices, 3) \
  X(ADAPT, KiShaderEnquireByIndex, 5) \
  X(BIND, KiShaderGetIndex, 1) \
  X(ADAPT, KiShaderQueryArgByIndex, 4) \
  X(ADAPT, KiShaderSetArgByIndex, 3) \
  X(ADAPT, KiShaderCreateByIndex, 2) \
  X(BIND, KiShaderCapabilitiesGetIndices, 4) \
  X(BIND, KiShaderClassGetIndices, 5) \
  X(BIND, KiEntityCreateControlInterface, 2) \
  X(BIND, KiEntityCreateToneMap, 2) \
  X(BIND, KiEntityCreatePostprocess, 2) \
  X(BIND, KiEntityCreateProceduralGeometry, 2) \
  X(REFUSE, KiEntityCreatePlugIn, 3) \
  X(BIND, KiEntityCreateRPCObject, 2) \
  X(BIND, KiEntityCreateView, 2) \
  X(BIND, KiPrimitiveGetEntity, 2) \
  X(BIND, KiPrimitiveSetEntity, 3) \
  X(BIND, KiEntityCreatePrimitive, 3) \
  X(BIND, KiEntityCreateScheme, 3) \
  X(BIND, KiEntityCreateRadiosityControl, 2) \
  X(BIND, KiEntityCreateRadiosityRef, 2) \
  X(BIND, KiEntityCreateEnvironment, 2) \
  X(BIND, KiEntityCreateScenery, 2) \
  X(BIND, KiEntityCreateBackground, 2) \
  X(BIND, KiEntityCreateForeground, 2) \
  X(BIND, KiEntityCreateScene, 2) \
  X(BIND, KiEntityCreateLight, 2) \
  X(BIND, KiEntityCreateLightStudio, 2) \
  X(REFUSE, KiEntityCreateArchive, 3) \
  X(BIND, KiEntityCreateTextureSpace, 2) \
  X(BIND, KiEntityCreateDecal, 5) \
  X(BIND, KiEntityCreateShader, 2) \
  X(BIND, KiEntityCreateMaterial, 2) \
  X(BIND, KiEntityCreateRenderStyle, 2) \
  X(BIND, KiSessionViewSetSession, 2) \
  X(BIND, KiEntityCreateSessionView, 5) \
  X(BIND, KiSessionGet, 0) \
  X(BIND, KiSessionSet, 1) \
  X(BIND, KiSessionLookup, 1) \
  X(REFUSE, KiEntityCreateSession, 2) \
  X(REFUSE, KiSessionManagerTerminate, 0) \
  X(REFUSE, KiSessionManagerInitialise, 1) \
  X(BIND, KiEntrySessionManager, 2)

template <auto F>
constexpr size_t parameters_of() noexcept {
  return decltype(kv_vm_signature_of(F))::kCount;
}

#define KV_SN_CELLS(fn, f, cells) static_assert(parameters_of<&fn>() == (cells), #f " takes another number of cells");
#define KV_SN_CHECK(kind, f, cells) KV_SN_CHECK_##kind(f, cells)
#define KV_SN_CHECK_BIND(f, cells) KV_SN_CELLS(f, f, cells)
#define KV_SN_CHECK_REFUSE(f, cells) KV_SN_CELLS(f, f, cells)
#define KV_SN_CHECK_ADAPT(f, cells) KV_SN_CELLS(sn_autostub_##f, f, cells)
#define KV_SN_CHECK_VARIADIC(f, cells)
KV_SN_VM_BINDINGS(KV_SN_CHECK)

#define KV_SN_ROW(kind, f, cells) KV_SN_ROW_##kind(f)
#define KV_SN_ROW_BIND(f) KvFunctionRow{0, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, #f>::call},
#define KV_SN_ROW_REFUSE(f) KvFunctionRow{0, #f, reinterpret_cast<void *>(&f), &KvVmStubFor<&f, #f>::refuse, true},
#define KV_SN_ROW_ADAPT(f) \
  KvFunctionRow{0, #f, reinterpret_cast<void *>(&sn_autostub_##f), &KvVmStubFor<&sn_autostub_##f, #f>::call},
#define KV_SN_ROW_VARIADIC(f)
const KvFunctionRow kBindings[] = {KV_SN_VM_BINDINGS(KV_SN_ROW)};

}  // namespace

KtStatus kv_sn_register_vm_stubs() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? kv_functions_register_missing(v->bindings_registered, kBindings) : KI_STATUS_OK;
}
