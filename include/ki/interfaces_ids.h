/*
** Ids of the interfaces module (140, "kiitface"): its call-backs, which the
** session manager and the shader database reach late-bound, the primitive
** property that holds a primitive's interface shader, and the interface
** classes that other modules test for. Constants only; compiles alone as C.
*/
#ifndef KI_INTERFACES_IDS_H
#define KI_INTERFACES_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet, get only); 0x8C0403 is not answered. */
#define KI_CALL_BACK_INTERFACES_RENDER_STYLE_EXECUTE 0x8C0400u /* KiRenderStyleExecute: (KtShader) -> KtStatus */
#define KI_CALL_BACK_INTERFACES_GET_CLASS 0x8C0401u   /* KiInterfaceGetClass: (KtShader) -> KtNat32, 100 for none */
#define KI_CALL_BACK_INTERFACES_CREATE 0x8C0402u      /* KiInterfaceCreate: (name) -> KtShader */
#define KI_CALL_BACK_INTERFACES_SET_GLOBAL_STATUS 0x8C0404u /* KvInterfaceSetGlobalStatus: (KtStatus) */
#define KI_CALL_BACK_INTERFACES_PRIMITIVE_SET 0x8C0405u /* KiPrimitiveSetInterface: (KtPrim, KtShader) -> KtStatus */
#define KI_CALL_BACK_INTERFACES_PRIMITIVE_GET 0x8C0406u /* KiPrimitiveGetInterface: (KtPrim) -> KtShader */
#define KI_CALL_BACK_INTERFACES_ACTIVE_STYLE 0x8C0407u  /* KvRenderStyleGetActive: () -> KtShader */

/* Primitive property "kiitface:interface:331": the attached interface shader
   (generic pointer, one element). */
#define KI_PROP_PRIM_INTERFACE 331u

/* Capability of every interface prototype, first in its list. */
#define KI_CAPABILITY_INTERFACE 16u

/* Interface classes: 100 plus the entity type served, or a feature number. */
#define KI_INTERFACE_CLASS_NONE 100u
#define KI_INTERFACE_CLASS_ENVIRONMENT 114u
#define KI_INTERFACE_CLASS_RADIOSITY_REFERENCE 116u
#define KI_INTERFACE_CLASS_RENDER_STYLE 117u
#define KI_INTERFACE_CLASS_VIEW 123u
#define KI_INTERFACE_CLASS_PROCEDURAL_GEOMETRY 125u
#define KI_INTERFACE_CLASS_CONTROL 128u
#define KI_INTERFACE_CLASS_LAST 199u /* a second capability above this is no class */

#ifdef __cplusplus
static_assert(KI_CALL_BACK_INTERFACES_GET_CLASS == KI_ID(KI_MODULE_INTERFACES, 0x401), "interfaces call-backs");
#endif

#endif
