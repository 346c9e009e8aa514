// C++ only.
/*
** The names the OpenGL renderer offers to bytecode, from its one list
** (src/opengl/core/bindings/function_list.h), each with whether it is
** bound; names not built yet are left out. Used by the renderer's binding
** tests and the check that no name is bound by two modules.
*/
#ifndef VELUM_TEST_OPENGL_BINDING_NAMES_H
#define VELUM_TEST_OPENGL_BINDING_NAMES_H

#include <vector>

#include "opengl/core/bindings/function_list.h"
#include "support/shape_binding_names.h"

namespace velum_test {

#define KV_GL_NAME(id, f, binding) KV_GL_NAME_##binding(f)
#define KV_GL_NAME_CALL(f) {#f, true},
#define KV_GL_NAME_BIND(f) {#f, true},
#define KV_GL_NAME_STUB(f) {#f, true},
#define KV_GL_NAME_REFUSED(f) {#f, true},
#define KV_GL_NAME_UNBUILT(f)
inline const std::vector<BindingName> &OpenGLBindingNames() {
  static const std::vector<BindingName> names = {KV_GL_FUNCTIONS(KV_GL_NAME)};
  return names;
}
#undef KV_GL_NAME
#undef KV_GL_NAME_CALL
#undef KV_GL_NAME_BIND
#undef KV_GL_NAME_STUB
#undef KV_GL_NAME_REFUSED
#undef KV_GL_NAME_UNBUILT

}  // namespace velum_test

#endif
