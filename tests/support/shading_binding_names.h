// C++ only.
/*
** The names the shading module offers to bytecode, from the module's one
** list of functions (kishader/module/function_list.h), each with whether
** it is bound in this build; the call-backs bytecode does not see are left
** out. Used by the module's binding tests and its fuzz target.
*/
#ifndef VELUM_TEST_SHADING_BINDING_NAMES_H
#define VELUM_TEST_SHADING_BINDING_NAMES_H

#include <vector>

#include "kishader/module/function_list.h"

namespace velum_test {

struct ShadingBindingName {
  const char *name;
  bool bound;
};

inline const std::vector<ShadingBindingName> &ShadingBindingNames() {
  static const std::vector<ShadingBindingName> names = {
#define KV_SI_NAME(id, f, binding, r, a) KV_SI_NAME_##binding(f)
#define KV_SI_NAME_BIND(f) {#f, true},
#define KV_SI_NAME_BIND_SHELL(f) {#f, true},
#define KV_SI_NAME_CALL(f) {#f, true},
#define KV_SI_NAME_RECORD(f) {#f, true},
#define KV_SI_NAME_REFUSED(f) {#f, true},
#define KV_SI_NAME_LATE(f) {#f, true},
#define KV_SI_NAME_LATE_SHELL(f) {#f, true},
#define KV_SI_NAME_APART(f) {#f, true},
#define KV_SI_NAME_UNBINDABLE(f) {#f, false},
#define KV_SI_NAME_UNBUILT(f) {#f, false},
#define KV_SI_NAME_NONE(f)
#define KV_SI_NAME_NONE_UNBUILT(f)
      KV_SI_FUNCTIONS(KV_SI_NAME)
#undef KV_SI_NAME
#undef KV_SI_NAME_BIND
#undef KV_SI_NAME_BIND_SHELL
#undef KV_SI_NAME_CALL
#undef KV_SI_NAME_RECORD
#undef KV_SI_NAME_REFUSED
#undef KV_SI_NAME_LATE
#undef KV_SI_NAME_LATE_SHELL
#undef KV_SI_NAME_APART
#undef KV_SI_NAME_UNBINDABLE
#undef KV_SI_NAME_UNBUILT
#undef KV_SI_NAME_NONE
#undef KV_SI_NAME_NONE_UNBUILT
  };
  return names;
}

}  // namespace velum_test

#endif
