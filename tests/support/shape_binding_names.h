// C++ only.
/*
** The names the polygons, surfaces, patches, pipes and trees modules offer to bytecode, from
** each module's one list of functions (function_list.inc beside its
** table), each with whether it is bound; the call-backs bytecode does not
** see are left out. The same shape as the shading module's list
** (shading_binding_names.h). Used by the modules' binding tests and the
** check that no name is bound by two modules.
*/
#ifndef VELUM_TEST_SHAPE_BINDING_NAMES_H
#define VELUM_TEST_SHAPE_BINDING_NAMES_H

#include <vector>

namespace velum_test {

struct BindingName {
  const char *name;
  bool bound;
};

// The rows walked for their names, the kit's own row macro set aside.
#pragma push_macro("KV_LISTED_FUNCTION")
#undef KV_LISTED_FUNCTION
#define KV_LISTED_FUNCTION(id, f, binding) KV_GEOMETRY_NAME_##binding(f)
#define KV_GEOMETRY_NAME_BIND(f) {#f, true},
#define KV_GEOMETRY_NAME_SHELL(f) {#f, true},
#define KV_GEOMETRY_NAME_REFUSED(f) {#f, true},
#define KV_GEOMETRY_NAME_NONE(f)
#define KV_GEOMETRY_NAME_UNBUILT(f)

inline const std::vector<BindingName> &PolygonsBindingNames() {
  static const std::vector<BindingName> names = {
#include "geometry/poly/frame/function_list.inc"
  };
  return names;
}

inline const std::vector<BindingName> &SurfacesBindingNames() {
  static const std::vector<BindingName> names = {
#include "geometry/surfaces/frame/function_list.inc"
  };
  return names;
}

inline const std::vector<BindingName> &PatchesBindingNames() {
  static const std::vector<BindingName> names = {
#include "geometry/patches/frame/function_list.inc"
  };
  return names;
}

inline const std::vector<BindingName> &PipesBindingNames() {
  static const std::vector<BindingName> names = {
#include "geometry/pipe/function_list.inc"
  };
  return names;
}

inline const std::vector<BindingName> &TreesBindingNames() {
  static const std::vector<BindingName> names = {
#include "geometry/tree/function_list.inc"
  };
  return names;
}

#pragma pop_macro("KV_LISTED_FUNCTION")
#undef KV_GEOMETRY_NAME_BIND
#undef KV_GEOMETRY_NAME_SHELL
#undef KV_GEOMETRY_NAME_REFUSED
#undef KV_GEOMETRY_NAME_NONE
#undef KV_GEOMETRY_NAME_UNBUILT

}  // namespace velum_test

#endif
