// The prototype registration helper of tests/support/shader_prototypes.h.
#include "support/shader_prototypes.h"

#include <algorithm>
#include <cstring>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/memory.h"
#include "ki/control.h"
#include "ki/shaderdb_ids.h"
#include "system/kit/cells.h"

namespace velum_test {

// Gives the definition a float range constraint [lo, hi].
KtStatus AddFloatRange(KtParameterDef d, KtFloat lo, KtFloat hi) {
  // Each call makes its own constraint object, so two definitions never share limits.
  KtParamConstraint range = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_TYPE_RANGE);
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  auto *finite = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  if (!range || !limits || !finite) return KI_STATUS_NO_MEMORY;
  limits[0] = lo, limits[1] = hi, finite[0] = finite[1] = KI_TRUE;
  // The cells are read by position up to the closing null: one range, its two limits, then one
  // flag per limit. Limits and flags pair up by index, so lo and hi must stay in this order.
  KtData count = kv_cell_nat32(1), bounds = kv_cell_pointer(KI_TYPE_GENERIC_PTR, limits),
         flags = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, finite);
  KtData *args[] = {&count, &bounds, &flags, nullptr};
  KtStatus status = KiParamConstraintModify(range, args);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, range);
  // Statuses are OR-ed, so 0 means both calls succeeded, while a non-zero result may mix the bits
  // of two codes.
  return status | KiParameterOverride(d, KI_PARAM_QUERY_RANGE, &cell);
}

namespace {
// Fills the UNIFORMS entry when the extras bring none, so that entry is set for every prototype.
KtStatus NoUniforms(KtShaderData *) { return KI_STATUS_OK; }

// No prototype is named here, so the call belongs between the create and the commit in
// RegisterPrototype.
KtStatus SetFunctionEntry(KtNat32 entry, void *function) {
  KtData cell = kv_cell_pointer(KI_TYPE_FUNC, function);
  return KiShaderSetEntry(entry, &cell);
}
}  // namespace

// 0 when the prototype is registered, else the protocol's status.
KtStatus RegisterPrototype(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
                           std::initializer_list<PrototypeArgument> arguments, KtShaderShadingFunc shade) {
  // The explicit vector selects the other overload, with default extras; passing the list itself
  // would call this function again without end.
  return RegisterPrototype(class_id, name, versions, std::vector<PrototypeArgument>(arguments), shade);
}

KtStatus RegisterPrototype(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
                           const std::vector<PrototypeArgument> &arguments, KtShaderShadingFunc shade,
                           const PrototypeExtras &extras) {
  KtHistory identity = KiHistoryCreate();
  if (!identity) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  KtNat32 id = 1;
  // Starts at the largest value so that the first version replaces it. Versions {3, 1, 2} take it
  // through 3, 1, 1, and arguments whose since is 0 then get version 1.
  KtVersion earliest = ~0u;
  for (KtVersion v : versions) {
    auto *e = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
    // The element gets its own copy of the name, with one byte more for the terminator.
    auto *copy = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
    if (!e || !copy) return KI_STATUS_NO_MEMORY;
    std::strcpy(copy, name);
    *e = KtVersionedElement{KI_KIND_VERSIONED, id++, copy, v};
    status |= KiHistoryAddElement(identity, e);
    earliest = std::min(earliest, v);
  }
  // Without arguments the prototype is created with a null collection, and the loop below never
  // touches it.
  KtCollection parameters = arguments.size() ? KiCollectionCreate("parameters") : nullptr;
  // Uids follow argument order from 100, so reordering a prototype's arguments changes them.
  KtNat32 uid = 100;
  for (const PrototypeArgument &a : arguments) {
    KtParameterDef d = nullptr;
    status |= KiParameterCreate(KI_PARAM_TYPE_LOCAL | a.flags, a.fallback.type, 0, a.name, &a.fallback,
                                a.since ? a.since : earliest, uid++, &d);
    if (!d) continue;
    if (a.range_max != 0) status |= AddFloatRange(d, 0, a.range_max);
    status |= KiCollectionAddElement(parameters, d);
  }
  status |= KiShaderPrototypeCreate(class_id, identity, parameters, nullptr, nullptr);
  for (const char *g : extras.globals) KiShaderUseGlobal(g);
  // Looked up only after the create, since the extras below apply to the prototype now being
  // built.
  auto current = reinterpret_cast<KtShaderPrototype (*)()>(KiCallBackGet(KI_CALL_BACK_SHADERDB_CURRENT_PROTO));
  if (extras.has_mode) {
    KtData mode = kv_cell_int32(extras.mode);
    status |= KiShaderPrototypeSetArg(current ? current() : nullptr, "KVD:default mode", nullptr, &mode);
  }
  // Without the call-back each requested capability adds a failure to the status, instead of being
  // dropped silently.
  for (KtNat32 c : extras.capabilities) status |= current ? KvShaderPrototypeAddCapability(current(), c) : KI_STATUS_FAIL;
  status |= SetFunctionEntry(KI_SHADER_ENTRY_UNIFORMS,
                             reinterpret_cast<void *>(extras.uniforms ? extras.uniforms : &NoUniforms));
  if (shade) {
    status |= SetFunctionEntry(KI_SHADER_ENTRY_PREVIEW, reinterpret_cast<void *>(shade));
    status |= SetFunctionEntry(KI_SHADER_ENTRY_FULL, reinterpret_cast<void *>(shade));
  }
  // The commit is reached even after a failed step and is handed the collected status; its own
  // result is what the caller sees.
  return KiShaderPrototypeCommit(status);
}

}  // namespace velum_test
