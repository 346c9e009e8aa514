/* C++ only.
** The post-process module's perceptual tone-mapping operator as the shader
** libraries reach it: fetched by call-back number from module 68 once it
** is initialised, so that they neither link to it nor see the operator's
** record (an opaque pointer here; ki/tone_operator.h has the layout, and
** the module checks that these types are its functions' own). Fetch once
** per entry: a module installed or removed meanwhile is seen at the next
** fetch. Any member may be null.
*/
#ifndef KI_POSTPROCESS_CALLS_H
#define KI_POSTPROCESS_CALLS_H

#include "ki/control.h"
#include "ki/handles.h"
#include "ki/postprocess_ids.h"
#include "ki/types.h"

typedef struct _KtPerceptualToneMappingOperator KtPerceptualToneMappingOperator;
typedef struct _KtPerceptualToneMappingParameters KtPerceptualToneMappingParameters;

struct KvPostprocessCalls {
  KtPerceptualToneMappingOperator *(*create)() noexcept = nullptr;
  KtStatus (*set_parameters)(KtPerceptualToneMappingOperator *, const KtPerceptualToneMappingParameters *) noexcept =
      nullptr;
  KtStatus (*setup)(KtPerceptualToneMappingOperator *, KtScreenBuffer) noexcept = nullptr;
  KtStatus (*apply)(const KtPerceptualToneMappingOperator *, const KtFloat *, KtFloat *) noexcept = nullptr;
  KtStatus (*apply_inverse)(const KtPerceptualToneMappingOperator *, const KtFloat *, KtFloat *) noexcept = nullptr;
  KtStatus (*destroy)(KtPerceptualToneMappingOperator *) noexcept = nullptr;

  static KvPostprocessCalls fetch() noexcept {
    KvPostprocessCalls c;
    KvCallBackInto(c.create, KI_CALL_BACK_POSTPROCESS_OPERATOR_CREATE);
    KvCallBackInto(c.set_parameters, KI_CALL_BACK_POSTPROCESS_OPERATOR_SET_PARAMETERS);
    KvCallBackInto(c.setup, KI_CALL_BACK_POSTPROCESS_OPERATOR_SETUP);
    KvCallBackInto(c.apply, KI_CALL_BACK_POSTPROCESS_OPERATOR_APPLY);
    KvCallBackInto(c.apply_inverse, KI_CALL_BACK_POSTPROCESS_OPERATOR_APPLY_INVERSE);
    KvCallBackInto(c.destroy, KI_CALL_BACK_POSTPROCESS_OPERATOR_DESTROY);
    return c;
  }
};

#endif
