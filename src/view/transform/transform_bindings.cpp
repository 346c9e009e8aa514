/*
** The transforms module's functions as one table: each row answers its
** call-back id and, where it is bound, registers the function with the
** bytecode machine under its own name through the adapter generated from
** its C++ signature. Transforms and classes travel as handles the machine
** checks; points, vectors, planes, bounds and matrices as guest regions of
** their full extent.
**
** Bytecode is untrusted, so three rows are not the plain adapter:
**   - installing a class call-back takes only a host function the program
**     was handed and that some registered class already holds in the same
**     slot, so its signature and role fit; any other word (a guest
**     address, a forged handle) is refused;
**   - an assignment through a cell would take a guest word for a
**     transform whose use it gives up: bound, but refused;
**   - the module entry would let a program start and stop the module:
**     bound, but refused.
** Registration is the last step of the module's update, once the earlier
** steps succeeded, until one pass succeeds.
*/
#include "ki/transform.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "system/kit/function_table.h"
#include "view/transform/transform_private.h"

namespace {

// A function handle fitting the slot, or none (clearing); else refused.
void set_call_back(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  using Stub = KvVmStubFor<&KiTransformClassSetCallBack, "KiTransformClassSetCallBack">;
  KvGuest *guest = kv_ss_vm_guest_current();
  if (guest && count >= 3 && cells[2].value.address) {
    void *f = guest->object_of(cells[2].value.address, KV_GUEST_KIND_FUNCTION);
    if (!f || !kv_xf_call_back_held(cells[1].value.n32, reinterpret_cast<KtFunc>(f))) {
      kv_vm_failure_value<KtStatus>(result, KI_STATUS_ACCESS_DENIED);
      guest->fault(KV_GUEST_FAULT_REFUSED, "KiTransformClassSetCallBack");
      return;
    }
  }
  Stub::call_vouched(cells, count, result);
}

const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_POINT, KiTransformPoint),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_BOUNDS, KiTransformBounds),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_CREATE, KiTransformCreate),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_COPY, KiTransformCopy),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_CONCATENATE, KiTransformConcatenate),
    KV_FUNCTION(KI_CALL_BACK_PRIMITIVE_SET_TRANSFORM, KiPrimitiveSetTransform),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DESTROY, KiTransformDestroy),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_INVERSE_POINT, KiTransformInversePoint),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_VECTOR, KiTransformVector),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_GET_TYPE, KiTransformGetType),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_NORMAL, KiTransformNormal),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_INVERSE_NORMAL, KiTransformInverseNormal),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_INVERSE_VECTOR, KiTransformInverseVector),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_UPDATE, KiTransformUpdate),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_TRANSFORM_ASSIGN, KiTransformAssign),
    KV_FUNCTION(KI_CALL_BACK_PRIMITIVE_GET_TRANSFORM, KiPrimitiveGetTransform),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DEBUG, KiTransformDebug),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_GET_COMPONENTS, KiTransformGetComponents),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_MIRROR, KiTransformMirror),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_ROTATE_MATRIX, KiTransformRotateMatrix),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_SKEW, KiTransformSkew),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_SCALE, KiTransformScale),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_ROTATE_AXIS, KiTransformRotateAxis),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_TRANSLATE, KiTransformTranslate),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_INVERSE_DOUBLE_NORMAL, KiTransformInverseDoubleNormal),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_INVERSE_DOUBLE_POINT, KiTransformInverseDoublePoint),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DOUBLE_PLANE_EQUATION, KiTransformDoublePlaneEquation),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DOUBLE_PLANE, KiTransformDoublePlane),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DOUBLE_HPOINT, KiTransformDoubleHPoint),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DOUBLE_VECTOR, KiTransformDoubleVector),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DOUBLE_NORMAL, KiTransformDoubleNormal),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DOUBLE_POINT, KiTransformDoublePoint),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_PLANE_EQUATION, KiTransformPlaneEquation),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_PLANE, KiTransformPlane),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_HPOINT, KiTransformHPoint),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_INVERT, KiTransformInvert),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_RESET, KiTransformReset),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_GET_MATRIX, KiTransformGetMatrix),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_SET_TYPE, KiTransformSetType),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_CREATE_PROCEDURAL, KiTransformCreateProcedural),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_CLASS_DESTROY, KiTransformClassDestroy),
    KvFunctionRow{KI_CALL_BACK_TRANSFORM_CLASS_SET_CALL_BACK, "KiTransformClassSetCallBack",
                 reinterpret_cast<void *>(&KiTransformClassSetCallBack), &set_call_back},
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_CLASS_SET_NAME, KiTransformClassSetName),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_CLASS_CREATE, KiTransformClassCreate),
    KV_FUNCTION(KI_CALL_BACK_TRANSFORM_DEFINE, KiTransformDefine),
    KV_FUNCTION_REFUSED(0, KiEntryTransforms),
    // not bound
    KV_CALL_BACK_ONLY(0, KiTransformCreateLinearMotion),
};

}  // namespace

std::span<const KvFunctionRow> kv_xf_functions() noexcept { return kFunctions; }

KtStatus kv_xf_register_vm_stubs() noexcept {
  KvTransformVariables *v = kv_xf_variables();
  return v ? kv_functions_register_once(v->registered, kFunctions) : KI_STATUS_OK;
}
