/*
** Ids owned by the Cobalt library support module (module 76, "kishcob"):
** the call-back numbers of its emission-set functions (get only) and the
** free list of emission-set records. Stable numbers: other modules and
** archives address them by value. Constants only; compiles alone as C.
*/
#ifndef KI_COBALT_IDS_H
#define KI_COBALT_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_EMISSION_SET_CREATE 0x4C000Bu  /* KiEmissionSetCreate */
#define KI_CALL_BACK_EMISSION_SET_DESTROY 0x4C000Cu /* KiEmissionSetDestroy */
#define KI_CALL_BACK_EMISSION_SET_COPY 0x4C0011u    /* KiEmissionSetCopy */
#define KI_CALL_BACK_EMISSION_SET_ENQUIRE 0x4C0012u /* KiEmissionSetEnquire */
#define KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG 0x4C0013u /* KiLightAreaRenderDataGetArg */

/* Free list of the emission-set records. */
#define KI_FREE_LIST_EMISSION_SET 0x4C0001u

/* The final-gather call-backs of the module, not built here (they answer
   null): KiFinalGatherBegin (object, class id, out gatherer) -> status,
   KiFinalGatherEnd (gatherer) -> status and KiFinalGatherIrradiance
   (gatherer, KtPoint, KtVector normal, out KtColour, out word) -> status. */
#define KI_CALL_BACK_COBALT_FINAL_GATHER 0x4C0001u
#define KI_CALL_BACK_COBALT_FINAL_GATHER_END 0x4C0002u
#define KI_CALL_BACK_COBALT_FINAL_GATHER_IRRADIANCE 0x4C0003u
/* The final-gather class a probe of a radiosity solution gathers with. */
#define KI_FINAL_GATHER_CLASS_RADIOSITY 1u

#ifdef __cplusplus
static_assert(KI_CALL_BACK_EMISSION_SET_CREATE == KI_ID(KI_MODULE_COBALT, 0x0B), "emission-set call-backs");
#endif

#endif
