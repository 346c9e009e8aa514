/*
** The interfaces module (140, "kiitface"): interface shaders (class
** KI_SHADER_CLASS_INTERFACE), which carry settings rather than shade
** surfaces, and render styles, interface shaders of interface class 117
** executed whole to make a render. Its initialise creates the classes
** "postprocess" and "realtime libs" and registers the built-in shaders.
**
** A render style may run inside another. The global status is how anything
** running under a style stops it or reports into its result; any thread may
** set it. The module keeps one record for the process; the active style
** changes only inside KiRenderStyleExecute.
*/
#ifndef KI_INTERFACES_H
#define KI_INTERFACES_H

#include "ki/geometry_services.h"
#include "ki/handles.h"
#include "ki/interfaces_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

KI_API KtStatus KiEntryInterfaces(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A new interface shader of that prototype, or null when there is none. */
KI_API KtShader KiInterfaceCreate(const char *name) KI_NOEXCEPT;
/* The second-smallest capability of the shader's prototype;
   KI_INTERFACE_CLASS_NONE for null, no second capability or one above 199. */
KI_API KtNat32 KiInterfaceGetClass(KtShader shader) KI_NOEXCEPT;
/* Resets the shader and gives its "capabilities" argument (the shader's
   text, not copied; null without one); KI_STATUS_BAD_ARGUMENT for a null
   argument, else the OR of the reset's and the read's statuses. */
KI_API KtStatus KiInterfaceGetCapabilities(KtShader shader, const char **capabilities) KI_NOEXCEPT;

/* Attaches an interface shader to a primitive (property
   KI_PROP_PRIM_INTERFACE, added to its layout when missing); the primitive
   takes no use of it. KI_STATUS_UNKNOWN_ID for a null primitive,
   KI_STATUS_ERROR_BAD_ARGUMENT when the layout cannot take the property. */
KI_API KtStatus KiPrimitiveSetInterface(KtPrim primitive, KtShader shader) KI_NOEXCEPT;
/* The attached shader; null for null or a primitive without one. */
KI_API KtShader KiPrimitiveGetInterface(KtPrim primitive) KI_NOEXCEPT;

/* Reset, prerender, execute (unless the global status is set), postrender
   (always) of the style; the global status is cleared at the start of an
   outermost call and ORed into the result, then cleared, at the end of any.
   KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KiRenderStyleExecute(KtShader style) KI_NOEXCEPT;
/* The style being executed, or null. */
KI_API KtShader KvRenderStyleGetActive(void) KI_NOEXCEPT;
/* 1 only while the active style's execute entry runs. */
KI_API KtNat32 KvRenderStyleIsActive(void) KI_NOEXCEPT;
KI_API void KvInterfaceSetGlobalStatus(KtStatus status) KI_NOEXCEPT;
KI_API KtStatus KvInterfaceGetGlobalStatus(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
