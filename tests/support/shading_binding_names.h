// C++ only.
/*
** The names the shading module offers to bytecode, from the module's own
** list and tables, each with whether it is bound in this build: the rows
** of kishader/bindings/binding_list.inc, the shade-context accessors of
** kishader/context/accessors.inc, the shader-context readers of
** ki/shader.h and the second-tier functions. Used by the module's binding
** tests and its fuzz target.
*/
#ifndef VELUM_TEST_SHADING_BINDING_NAMES_H
#define VELUM_TEST_SHADING_BINDING_NAMES_H

#include <vector>

#include "ki/shader.h"

namespace velum_test {

struct ShadingBindingName {
  const char *name;
  bool bound;
};

inline const std::vector<ShadingBindingName> &ShadingBindingNames() {
  static const std::vector<ShadingBindingName> names = {
#define KV_SI_BIND(f, r, a) {#f, true},
#define KV_SI_SHELL(f, r, a) {#f, true},
#define KV_SI_RECORD(f, r, a) {#f, true},
#define KV_SI_REFUSED(f, r, a) {#f, true},
#define KV_SI_UNBUILT(f, r, a) {#f, false},
#define KV_SI_ACCESSOR(f, r, a) {#f, false},
#define KV_SI_BOUND_APART(f, r, a) {#f, true},
#define KV_SI_DIFFERS(f, r, a) {#f, false},
#include "kishader/bindings/binding_list.inc"
#undef KV_SI_BIND
#undef KV_SI_SHELL
#undef KV_SI_RECORD
#undef KV_SI_REFUSED
#undef KV_SI_UNBUILT
#undef KV_SI_ACCESSOR
#undef KV_SI_BOUND_APART
#undef KV_SI_DIFFERS
#define KV_SC_CONTEXT(n, kind, field, group, rule) {"KiShadeContextGet" #n, true}, {"KiShadeContextSet" #n, true},
#define KV_SC_GLOBAL(n, kind, member) KV_SC_CONTEXT(n, kind, member, none, plain)
#define KV_SC_POINTED(n, member) KV_SC_CONTEXT(n, TRIPLE, member, none, plain)
#include "kishader/context/accessors.inc"
#undef KV_SC_CONTEXT
#undef KV_SC_GLOBAL
#undef KV_SC_POINTED
#define KV_SI_READER(kind, n) {"KiShaderContextGet" #n, true},
      KI_SHADER_CONTEXT_READERS(KV_SI_READER)
#undef KV_SI_READER
      {"KvSpecularScatterIntegral", true}, {"KvEnvironmentCreate", true}, {"KvShaderCheckInterrupt", true},
      {"KvBackgroundSampleEnvironment", false}, {"KvBumpRead", true}, {"KvBumpCreate", true},
  };
  return names;
}

}  // namespace velum_test

#endif
