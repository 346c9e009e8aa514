/*
** Automatic set-up of shaders (shader database, module 155): a shader with
** an AUTOSETUP entry sets its own arguments from a small render of the
** scene, made under a set-up context that tells the render's scale, mode
** and render style and holds the screen buffer it renders into. The
** database keeps a current and a default context per thread context.
*/
#ifndef KI_SHADER_SETUP_H
#define KI_SHADER_SETUP_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtAutoSetupContext *KtAutoSetupContext;

/* Kinds of KiShaderAutoSetupGetArg / SetArg and the value types they take. */
#define KI_AUTO_SETUP_BUFFER 1u       /* generic pointer: a KtScreenBuffer */
#define KI_AUTO_SETUP_MODE 2u         /* enumeration; 1 renders the scene when the buffer is made */
#define KI_AUTO_SETUP_SCALE 3u        /* double, applied to the view's resolution and sub-image */
#define KI_AUTO_SETUP_BORROWED 4u     /* boolean: the buffer is someone else's */
#define KI_AUTO_SETUP_RENDER_STYLE 5u /* an interface shader of interface class 117, or null */
#define KI_AUTO_SETUP_FLAGS 6u        /* bit field read by set-up entries */

/* A new context (scale 1, mode 1, nothing else), or null. */
KI_API KtAutoSetupContext KiShaderAutoSetupCreate(void) KI_NOEXCEPT;
/* Stops it being current, destroys its buffer unless borrowed, frees it. */
KI_API KtStatus KiShaderAutoSetupDestroy(KtAutoSetupContext context) KI_NOEXCEPT;
KI_API KtStatus KiShaderAutoSetupSet(KtAutoSetupContext context) KI_NOEXCEPT;
KI_API KtAutoSetupContext KiShaderAutoSetupGet(void) KI_NOEXCEPT;
KI_API KtAutoSetupContext KvShaderAutoSetupDefaultGet(void) KI_NOEXCEPT;
/* 2 for a null context or another kind; a value of the wrong type
   KI_STATUS_BAD_ARGUMENT, a render style of another class
   KI_STATUS_ERROR_BAD_ARGUMENT; nothing changes then. */
KI_API KtStatus KiShaderAutoSetupSetArg(KtAutoSetupContext context, KtNat32 kind, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiShaderAutoSetupGetArg(KtAutoSetupContext context, KtNat32 kind, KtData *value) KI_NOEXCEPT;
/* Runs the instance's AUTOSETUP entry under the context (null: the current
   one, else the default); 0x40 in the result reports an interruption. */
KI_API KtStatus KiShaderAutoSetup(KtShader instance, KtAutoSetupContext context) KI_NOEXCEPT;
/* Makes the context's buffer current, making and rendering it first. */
KI_API KtStatus KiShaderAutoSetupSetBuffer(KtAutoSetupContext context) KI_NOEXCEPT;
/* Destroys the buffer unless borrowed and makes the saved one current. */
KI_API KtStatus KiShaderAutoSetupResetBuffer(KtAutoSetupContext context) KI_NOEXCEPT;
/* Runs the post-process module once over a list of this shader alone;
   2 without the post-process module. */
KI_API KtStatus KiShaderAutoSetupPostProcess(KtShader instance) KI_NOEXCEPT;

KI_END_DECLS

#endif
