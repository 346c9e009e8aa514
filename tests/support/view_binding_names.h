// C++ only.
/*
** The names the views and transforms modules offer to bytecode, from each
** module's one list of functions (function_list.inc beside its table),
** each with whether it is bound; the call-backs bytecode does not see are
** left out. The same shape as the polygons' list (shape_binding_names.h).
** Used by the modules' binding tests and the check that no name is bound
** by two modules.
*/
#ifndef VELUM_TEST_VIEW_BINDING_NAMES_H
#define VELUM_TEST_VIEW_BINDING_NAMES_H

#include <vector>

#include "support/shape_binding_names.h"

namespace velum_test {

#pragma push_macro("KV_LISTED_FUNCTION")
#undef KV_LISTED_FUNCTION
#define KV_LISTED_FUNCTION(id, f, binding) KV_VIEW_NAME_##binding(f)
#define KV_VIEW_NAME_CALL(f) {#f, true},
#define KV_VIEW_NAME_STUB(f) {#f, true},
#define KV_VIEW_NAME_SHELL(f) {#f, true},
#define KV_VIEW_NAME_REFUSED(f) {#f, true},
#define KV_VIEW_NAME_NONE(f)

inline const std::vector<BindingName> &ViewsBindingNames() {
  static const std::vector<BindingName> names = {
#include "view/view/function_list.inc"
  };
  return names;
}

inline const std::vector<BindingName> &TransformsBindingNames() {
  static const std::vector<BindingName> names = {
#include "view/transform/function_list.inc"
  };
  return names;
}

#pragma pop_macro("KV_LISTED_FUNCTION")
#undef KV_VIEW_NAME_CALL
#undef KV_VIEW_NAME_STUB
#undef KV_VIEW_NAME_SHELL
#undef KV_VIEW_NAME_REFUSED
#undef KV_VIEW_NAME_NONE

}  // namespace velum_test

#endif
