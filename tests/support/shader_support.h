// Shader prototypes for tests: short names of the kit's cell builders and
// one registration helper that commits a prototype through the shader database's protocol,
// with an identity history of the given versions, parameter definitions
// (optionally a float range), an empty UNIFORMS entry and, when given, a
// native shading function as both preview and full entry.
#ifndef VELUM_TEST_SHADER_SUPPORT_H
#define VELUM_TEST_SHADER_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace velum_test {

// Short names for the kit's cell builders, kept for the tests of other
// modules that use them; there is no second way of building a cell.
inline KtData Word(KtNat32 type, KtNat32 w) { return kv_cell_word(type, w); }
inline KtData Int(KtInt32 i) { return kv_cell_int32(i); }
inline KtData Float(KtFloat f) { return kv_cell_float(f); }
inline KtData Boolean(KtBoolean b) { return kv_cell_boolean(b); }
inline KtData Text(const char *s) { return kv_cell_string(s); }
inline KtData Pointer(void *p, KtNat32 type = KI_TYPE_GENERIC_PTR) { return kv_cell_pointer(type, p); }
inline KtData Triple(KtNat32 type, KtFloat x, KtFloat y, KtFloat z) { return kv_cell_triple(type, x, y, z); }
inline KtData Colour(KtFloat r, KtFloat g, KtFloat b) { return kv_cell_triple(KI_TYPE_COLOUR, r, g, b); }

struct PrototypeArgument {
  const char *name;
  KtData fallback;
  KtNat32 flags = 0;       // KI_PARAM_TYPE_... beside LOCAL
  KtFloat range_max = 0;   // non-zero: a float range [0, range_max]
  KtVersion since = 0;     // 0: in force from the prototype's earliest version
};

// Gives the definition a float range constraint [lo, hi].
inline KtStatus AddFloatRange(KtParameterDef d, KtFloat lo, KtFloat hi) {
  KtParamConstraint range = KiParamConstraintCreate(KI_TYPE_FLOAT, KI_CONSTRAINT_TYPE_RANGE);
  auto *limits = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat)));
  auto *finite = static_cast<KtBoolean *>(KiAllocate(2 * sizeof(KtBoolean)));
  if (!range || !limits || !finite) return KI_STATUS_NO_MEMORY;
  limits[0] = lo, limits[1] = hi, finite[0] = finite[1] = KI_TRUE;
  KtData count = kv_cell_nat32(1), bounds = kv_cell_pointer(KI_TYPE_GENERIC_PTR, limits),
         flags = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, finite);
  KtData *args[] = {&count, &bounds, &flags, nullptr};
  KtStatus status = KiParamConstraintModify(range, args);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, range);
  return status | KiParameterOverride(d, KI_PARAM_QUERY_RANGE, &cell);
}

namespace shader_support_detail {
inline KtStatus NoUniforms(KtShaderData *) { return KI_STATUS_OK; }

inline KtStatus SetFunctionEntry(KtNat32 entry, void *function) {
  KtData cell = kv_cell_pointer(KI_TYPE_FUNC, function);
  return KiShaderSetEntry(entry, &cell);
}
}  // namespace shader_support_detail

// 0 when the prototype is registered, else the protocol's status.
inline KtStatus RegisterPrototype(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
                                  std::initializer_list<PrototypeArgument> arguments = {},
                                  KtShaderShadingFunc shade = nullptr) {
  namespace detail = shader_support_detail;
  KtHistory identity = KiHistoryCreate();
  if (!identity) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  KtNat32 id = 1;
  KtVersion earliest = ~0u;
  for (KtVersion v : versions) {
    auto *e = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
    auto *copy = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
    if (!e || !copy) return KI_STATUS_NO_MEMORY;
    std::strcpy(copy, name);
    *e = KtVersionedElement{KI_KIND_VERSIONED, id++, copy, v};
    status |= KiHistoryAddElement(identity, e);
    earliest = std::min(earliest, v);
  }
  KtCollection parameters = arguments.size() ? KiCollectionCreate("parameters") : nullptr;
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
  status |= detail::SetFunctionEntry(KI_SHADER_ENTRY_UNIFORMS, reinterpret_cast<void *>(&detail::NoUniforms));
  if (shade) {
    status |= detail::SetFunctionEntry(KI_SHADER_ENTRY_PREVIEW, reinterpret_cast<void *>(shade));
    status |= detail::SetFunctionEntry(KI_SHADER_ENTRY_FULL, reinterpret_cast<void *>(shade));
  }
  return KiShaderPrototypeCommit(status);
}

// Registers the prototype or fails the calling test.
inline void Register(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
                     std::initializer_list<PrototypeArgument> arguments = {}) {
  ASSERT_EQ(RegisterPrototype(class_id, name, versions, arguments), 0u) << name;
}

// The current version word of a registered prototype.
inline KtVersion PrototypeVersion(KtNat32 class_id, const char *name) {
  KtData out{};
  EXPECT_EQ(KiShaderPrototypeEnquire(KiShaderPrototypeFindFromName(class_id, name), KI_SHADER_PROTO_VERSION, nullptr,
                                     &out),
            0u);
  return out.value.n32;
}

// A shader's argument value, expecting the read to succeed.
inline KtData Arg(KtShader s, const char *name) {
  KtData d{};
  EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
  return d;
}

}  // namespace velum_test

#endif
