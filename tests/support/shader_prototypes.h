// Shader prototypes made through the shader database's protocol, for any
// program that needs one of its own: one helper commits a prototype with an
// identity history of the given versions, parameter definitions (optionally
// a float range), an empty UNIFORMS entry and, when given, a native shading
// function as both preview and full entry. Free of the test framework, so
// benchmarks use it as the tests do (tests/support/shader_support.h adds
// the helpers that fail a test).
#ifndef VELUM_TEST_SHADER_PROTOTYPES_H
#define VELUM_TEST_SHADER_PROTOTYPES_H

#include <initializer_list>
#include <vector>

#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace velum_test {

struct PrototypeArgument {
  const char *name;
  KtData fallback;
  KtNat32 flags = 0;       // KI_PARAM_TYPE_... beside LOCAL
  KtFloat range_max = 0;   // non-zero: a float range [0, range_max]
  KtVersion since = 0;     // 0: in force from the prototype's earliest version
};

// Gives the definition a float range constraint [lo, hi].
KtStatus AddFloatRange(KtParameterDef d, KtFloat lo, KtFloat hi);

// What a prototype may have beyond arguments and a shading function: its
// own UNIFORMS entry, a "KVD:default mode" word (post-processes, when
// has_mode), the shading globals it declares and its capabilities.
struct PrototypeExtras {
  KtShaderEntryFunc uniforms = nullptr;
  bool has_mode = false;
  KtInt32 mode = 0;
  std::vector<const char *> globals{};
  std::vector<KtNat32> capabilities{};  // e.g. the class's own, which constrained sub-shader slots ask for
};

// 0 when the prototype is registered, else the protocol's status.
KtStatus RegisterPrototype(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
                           std::initializer_list<PrototypeArgument> arguments = {},
                           KtShaderShadingFunc shade = nullptr);

// The same with arguments made at run time.
KtStatus RegisterPrototype(KtNat32 class_id, const char *name, std::initializer_list<KtVersion> versions,
                           const std::vector<PrototypeArgument> &arguments, KtShaderShadingFunc shade = nullptr,
                           const PrototypeExtras &extras = {});

}  // namespace velum_test

#endif
