/*
** The OpenGL renderer's bytecode bindings: one table made from
** function_list.h, registered by the module's update until one pass
** succeeds (the stubs-registered flag of the module record; without a
** bytecode machine the update answers 0 and asks again next time).
**
** Bytecode is untrusted. Its pointers reach the renderer only as handles
** the machine checks or as guest regions; the three destroys let go of the
** program's handle with the object, so a stale handle traps; a function
** given to a setter must be a handle of a host function the engine
** exported for that role (the overlay module's annotation drawers for an
** annotation, none for a procedural class's slots): any other word answers
** 0x20000012 and stops the program with the machine's fault.
**
** Runs on the thread of the machine's call, which owns the GL context.
*/
#include <iterator>

#include "ki/opengl.h"
#include "ki/opengl_cgfx.h"
#include "ki/overlay_ids.h"
#include "opengl/core/bindings/function_list.h"
#include "opengl/core/gl_module.h"
#include "system/kit/function_table.h"

namespace {

namespace stub {

// A destroy whose handle dies with the object it names.
template <auto F, KvVmName Name, class Object, size_t I>
void destroying(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  const void *object = guest && count > I && cells[I].value.address
                           ? guest->object_of(cells[I].value.address, kv_guest_kind<Object>())
                           : nullptr;
  KvVmStubFor<F, Name>::call(cells, count, result);
  if (object && result->value.n32 == KI_STATUS_OK) guest->release(object);
}
void KiOpenGLMaterialDestroy(_data *c, unsigned n, _KtVMReturnValue *r) noexcept {
  destroying<&::KiOpenGLMaterialDestroy, "KiOpenGLMaterialDestroy", KtOpenGLMaterial, 0>(c, n, r);
}
void KiOpenGLProceduralClassDestroy(_data *c, unsigned n, _KtVMReturnValue *r) noexcept {
  destroying<&::KiOpenGLProceduralClassDestroy, "KiOpenGLProceduralClassDestroy", KtOpenGLProceduralClass, 0>(c, n,
                                                                                                              r);
}
void KiOpenGLTexCoordsDestroy(_data *c, unsigned n, _KtVMReturnValue *r) noexcept {
  destroying<&::KiOpenGLTexCoordsDestroy, "KiOpenGLTexCoordsDestroy", KtOpenGLTexCoords, 1>(c, n, r);
}

// The host functions an annotation may be: the overlay module's drawers.
bool annotation_drawer(const void *f) noexcept {
  for (KtNat32 id : {KI_CALL_BACK_OVERLAY_ANNOTATION_RENDER, KI_CALL_BACK_OVERLAY_ANNOTATE_WATERMARK,
                     KI_CALL_BACK_OVERLAY_RENDER_FOREGROUND})
    if (const void *drawer = KiCallBackGet(id); drawer && drawer == f) return true;
  return false;
}
bool no_function(const void *) noexcept { return false; }  // a procedural class's slots take the program's none

// A setter whose cell I holds a function: none, or a function handle that
// fits; else 0x20000012 and the machine's fault.
template <auto F, KvVmName Name, size_t I, bool (*Fits)(const void *) noexcept>
void function_setter(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (guest && count > I && cells[I].value.address) {
    const void *f = guest->object_of(cells[I].value.address, KV_GUEST_KIND_FUNCTION);
    if (!f || !Fits(f)) {
      kv_bind_failure_value<KtStatus>(result, KI_STATUS_BAD_ARGUMENT);
      guest->fault(KV_GUEST_FAULT_REFUSED, Name.text);
      return;
    }
  }
  KvVmStubFor<F, Name>::call_vouched(cells, count, result);
}
void KiOpenGLSetAnnotationFunction(_data *c, unsigned n, _KtVMReturnValue *r) noexcept {
  function_setter<&::KiOpenGLSetAnnotationFunction, "KiOpenGLSetAnnotationFunction", 0, annotation_drawer>(c, n, r);
}
void KiOpenGLRemoveAnnotationFunction(_data *c, unsigned n, _KtVMReturnValue *r) noexcept {
  function_setter<&::KiOpenGLRemoveAnnotationFunction, "KiOpenGLRemoveAnnotationFunction", 0, annotation_drawer>(c, n,
                                                                                                                  r);
}
void KiOpenGLProceduralClassSetCallback(_data *c, unsigned n, _KtVMReturnValue *r) noexcept {
  function_setter<&::KiOpenGLProceduralClassSetCallback, "KiOpenGLProceduralClassSetCallback", 2, no_function>(c, n,
                                                                                                                r);
}

}  // namespace stub

#define KV_LISTED_STUBS stub
#define KV_GL_ROW(id, f, binding) KV_LISTED_FUNCTION(id, f, binding)
const KvFunctionRow kBytecode[] = {KV_GL_FUNCTIONS(KV_GL_ROW)};
#undef KV_GL_ROW
#undef KV_LISTED_STUBS

}  // namespace

KtStatus kv_gl_register_vm_stubs() noexcept {
  KtGLModule *g = kv_gl_state;
  return g ? kv_functions_register_once(g->stubs_registered, kBytecode) : KI_STATUS_OK;
}
