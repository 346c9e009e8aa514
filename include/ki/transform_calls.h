/* C++ only.
** The transforms module's functions that modules beside or below its
** library call to map transformed primitives, fetched by call-back number
** from whichever module 15 is installed, so that those modules neither
** link to it nor depend on its library. Fetch them at each update: a
** module installed or removed meanwhile is seen at the next fetch. Any
** member may be null.
*/
#ifndef KI_TRANSFORM_CALLS_H
#define KI_TRANSFORM_CALLS_H

#include "ki/control.h"
#include "ki/transform.h"
#include "ki/transform_ids.h"

// Single functions by number, for callers that fetch them one at a time.
namespace kv_transform_call {
using Copy = KvCall<decltype(&KiTransformCopy), KI_CALL_BACK_TRANSFORM_COPY>;
using Destroy = KvCall<decltype(&KiTransformDestroy), KI_CALL_BACK_TRANSFORM_DESTROY>;
using Invert = KvCall<decltype(&KiTransformInvert), KI_CALL_BACK_TRANSFORM_INVERT>;
using Concatenate = KvCall<decltype(&KiTransformConcatenate), KI_CALL_BACK_TRANSFORM_CONCATENATE>;
using GetType = KvCall<decltype(&KiTransformGetType), KI_CALL_BACK_TRANSFORM_GET_TYPE>;
using GetMatrix = KvCall<decltype(&KiTransformGetMatrix), KI_CALL_BACK_TRANSFORM_GET_MATRIX>;
using Bounds = KvCall<decltype(&KiTransformBounds), KI_CALL_BACK_TRANSFORM_BOUNDS>;
using DoublePoint = KvCall<decltype(&KiTransformDoublePoint), KI_CALL_BACK_TRANSFORM_DOUBLE_POINT>;
using DoubleVector = KvCall<decltype(&KiTransformDoubleVector), KI_CALL_BACK_TRANSFORM_DOUBLE_VECTOR>;
using DoubleNormal = KvCall<decltype(&KiTransformDoubleNormal), KI_CALL_BACK_TRANSFORM_DOUBLE_NORMAL>;
}  // namespace kv_transform_call

struct KvTransformCalls {
  decltype(&KiTransformPoint) point = nullptr;
  decltype(&KiTransformBounds) bounds = nullptr;
  decltype(&KiTransformCopy) copy = nullptr;
  decltype(&KiTransformInversePoint) inverse_point = nullptr;
  decltype(&KiTransformPlaneEquation) plane_equation = nullptr;
  decltype(&KiTransformInvert) invert = nullptr;
  decltype(&KiTransformDestroy) destroy = nullptr;  // of an inverted copy
  decltype(&KiTransformCreate) create = nullptr;        // placing generated geometry
  decltype(&KiTransformTranslate) translate = nullptr;
  // KiPrimitiveSetTransform (a split part shares its source's transform)
  KtStatus (*set_on)(struct _KtPrim *primitive, KtTransform transform) noexcept = nullptr;

  // Everything mapping a transformed primitive needs (setting one aside).
  bool complete() const noexcept {
    return point && bounds && copy && inverse_point && plane_equation && invert && destroy;
  }

  static KvTransformCalls fetch() noexcept {
    KvTransformCalls c;
    KvCallBackInto(c.point, KI_CALL_BACK_TRANSFORM_POINT);
    KvCallBackInto(c.bounds, KI_CALL_BACK_TRANSFORM_BOUNDS);
    KvCallBackInto(c.copy, KI_CALL_BACK_TRANSFORM_COPY);
    KvCallBackInto(c.inverse_point, KI_CALL_BACK_TRANSFORM_INVERSE_POINT);
    KvCallBackInto(c.plane_equation, KI_CALL_BACK_TRANSFORM_PLANE_EQUATION);
    KvCallBackInto(c.invert, KI_CALL_BACK_TRANSFORM_INVERT);
    KvCallBackInto(c.destroy, KI_CALL_BACK_TRANSFORM_DESTROY);
    KvCallBackInto(c.set_on, KI_CALL_BACK_PRIMITIVE_SET_TRANSFORM);
    KvCallBackInto(c.create, KI_CALL_BACK_TRANSFORM_CREATE);
    KvCallBackInto(c.translate, KI_CALL_BACK_TRANSFORM_TRANSLATE);
    return c;
  }
};

#endif
