// C++ only.
/*
** The OpenGL renderer's functions bytecode may call, one row each in the
** order they are registered: KV_LISTED_FUNCTION(0, name, binding) rows
** (system/kit/function_table.h) of KV_GL_FUNCTIONS(X). bindings.cpp
** makes the module's one bytecode table of them; the tests take the bound
** names from here. Engine objects, contexts and records travel as handles
** the machine checks, cells as guest cells.
**
** binding:
**   CALL      the adapter generated from the signature; a pointer to a
**             number reaches one element (a count, a pass, a role).
**   BIND      the same, refused while a pointer to numbers reaches further
**             than the kit's extents say (planes, colours, points, normals
**             and coordinate arrays of the evaluation calls).
**   STUB      through the stub of that name in bindings.cpp: the destroys,
**             whose handle dies with the object, and the setters of host
**             functions, which take only a function handle the engine
**             exported for that role (0x20000012 and a fault otherwise).
**   REFUSED   the module's life cycle and the mirror-transform call-back
**             slot: bound, but a call stops the program.
**   UNBUILT   not linked in yet: not registered.
** KiEntryOpenGL and the call-back gets hand out native functions and are
** not bound at all.
*/
#ifndef KV_GL_FUNCTION_LIST_H
#define KV_GL_FUNCTION_LIST_H

#define KV_GL_FUNCTIONS(X) \
  X(0, KiOpenGLImageBegin, CALL) \
  X(0, KiOpenGLImageEnd, CALL) \
  X(0, KiOpenGLRender, CALL) \
  X(0, KiOpenGLRenderHiddenLine, CALL) \
  X(0, KiOpenGLInitialise, REFUSED) \
  X(0, KiOpenGLTerminate, REFUSED) \
  X(0, KiOpenGLViewGet, CALL) \
  X(0, KiOpenGLSceneGetNumPasses, CALL) \
  X(0, KiOpenGLSSAOGetNumPasses, CALL) \
  X(0, KiOpenGLGetDrawBuffer, CALL) \
  X(0, KiOpenGLReflectorListSet, CALL) \
  X(0, KiOpenGLReflectorListGet, CALL) \
  X(0, KiOpenGLProceduralClassCreate, CALL) \
  X(0, KiOpenGLLightListSet, CALL) \
  X(0, KiOpenGLViewSet, CALL) \
  X(0, KiOpenGLBackgroundSet, CALL) \
  X(0, KiOpenGLPrimitiveListRender, CALL) \
  X(0, KiOpenGLPrimitiveRender, CALL) \
  X(0, KiOpenGLToneListSet, CALL) \
  X(0, KiOpenGLProceduralClassDestroy, STUB) \
  X(0, KiOpenGLPolygonOffsetDisable, CALL) \
  X(0, KiOpenGLMaterialCreate, CALL) \
  X(0, KiOpenGLMaterialDestroy, STUB) \
  X(0, KiOpenGLMaterialIsBlend, CALL) \
  X(0, KiOpenGLMaterialGetNumPasses, CALL) \
  X(0, KiOpenGLMaterialEndPass, CALL) \
  X(0, KiOpenGLInvalidateState, CALL) \
  X(0, KiOpenGLSceneBeginPass, CALL) \
  X(0, KiOpenGLSceneEndPass, CALL) \
  X(0, KiOpenGLSSAOEndPass, CALL) \
  X(0, KiOpenGLShadowMapIsAvailable, CALL) \
  X(0, KiOpenGLShadowMapIsValid, CALL) \
  X(0, KiOpenGLSetDrawBuffer, CALL) \
  X(0, KiOpenGLLightListAssign, CALL) \
  X(0, KiOpenGLPrimitiveListInvalidate, CALL) \
  X(0, KiOpenGLShaderInvalidate, CALL) \
  X(0, KiOpenGLLightSet, CALL) \
  X(0, KiOpenGLPrimitiveInvalidate, CALL) \
  X(0, KiOpenGLMaterialInvalidate, CALL) \
  X(0, KiOpenGLToneListInvalidate, CALL) \
  X(0, KiOpenGLSetTexCoordsInfo, BIND) \
  X(0, KiOpenGLTexCoordsDestroy, STUB) \
  X(0, KiOpenGLProcRenContextGetPass, CALL) \
  X(0, KiOpenGLProcRenContextGetColour, BIND) \
  X(0, KiOpenGLPolygonOffsetEnable, CALL) \
  X(0, KiOpenGLShadowMapCreate, CALL) \
  X(0, KiOpenGLLightListShadowMapCreate, CALL) \
  X(0, KiOpenGLLightGroupInvalidate, CALL) \
  X(0, KiOpenGLLightGroupReferenceInvalidate, CALL) \
  X(0, KiOpenGLRemoveAnnotationFunction, STUB) \
  X(0, KiOpenGLMaterialRepInvalidate, CALL) \
  X(0, KiOpenGLClipPlaneSet, BIND) \
  X(0, KiOpenGLClipPlaneGet, BIND) \
  X(0, KiOpenGLLineStippleSet, CALL) \
  X(0, KiOpenGLLineStippleGet, CALL) \
  X(0, KiOpenGLBindCgFXLight, CALL) \
  X(0, KiOpenGLSSAOBeginPass, CALL) \
  X(0, KiOpenGLPrimitiveSetProceduralClass, CALL) \
  X(0, KiOpenGLProceduralClassSetCallback, STUB) \
  X(0, KiOpenGLTexCoordsCreate, CALL) \
  X(0, KiOpenGLTexCoordsGet, CALL) \
  X(0, KiOpenGLProcRenContextQuery, CALL) \
  X(0, KiOpenGLMaterialGet, CALL) \
  X(0, KiOpenGLMaterialSet, CALL) \
  X(0, KiOpenGLSetAnnotationFunction, STUB) \
  X(0, KiOpenGLProcRenContextSet, CALL) \
  X(0, KiOpenGLDecalInvalidate, CALL) \
  X(0, KiOpenGLDecalRepInvalidate, CALL) \
  X(0, KiOpenGLInvalidate, CALL) \
  X(0, KiOpenGLGeneralInvalidate, CALL) \
  X(0, KiOpenGLQuery, CALL) \
  X(0, KiOpenGLSetCallBack, REFUSED) \
  X(0, KiOpenGLSetTexCoords, BIND) \
  X(0, KiOpenGLEvaluateTexCoordsInfo, BIND) \
  X(0, KiOpenGLMaterialBeginPass, CALL) \
  X(0, KiOpenGLProcRenEvalTexCoords, BIND) \
  X(0, KiOpenGLProcRenEvalColour, BIND) \
  X(0, KiOpenGLProcRenEvalLighting, BIND) \
  X(0, KiOpenGLEvaluateTexCoords, BIND) \
  X(0, KiOpenGLProcRenEvalLightingElements, BIND)

#endif
