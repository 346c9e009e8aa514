// C++ only.
/*
** The shading module's functions, one row each, in the order bytecode
** binds them: KV_LISTED_TYPED(id, name, binding, result, arguments) rows
** (system/kit/function_table.h) of KV_SI_FUNCTIONS(X). bindings.cpp makes
** one table of them that answers the module's get-only call-backs and
** registers its bytecode bindings; the tests take the bound names from
** here.
**
** id: the call-back id (the name ki/shading_ids.h gives it, or the first
**   id of its run plus the position), or NONE for a name only bytecode sees.
** binding: how bytecode reaches the function, each adapter generated from
**   a C++ signature:
**   BIND      the function; refused while one of its pointers to numbers
**             could reach further than the kit's extents say.
**   BIND_SHELL  the same through a shell of the same name in bindings.cpp
**             that reads the cells as listed (a float where the function
**             takes a double), or, for a shade-context accessor of three
**             floats, in shade_context_triples.h, which has the guest map
**             all three.
**   CALL      the function as it is: each pointer reaches one element (the
**             other shade-context accessors, the shader-context readers).
**   RECORD    a record accessor with no engine function behind it, bound
**             to its function in light_accessors.h; no id.
**   REFUSED   bound, but a call stops the program: what the function
**             reaches is the host's alone (a plug-in light's call-back
**             slots and its owner's data word, hosts' functions and
**             records; the module's registered list, whose nodes the module
**             and a program would each free under the other). Every row
**             that takes a function is one (the kit will not bind it
**             otherwise): a program has no function of its own to install,
**             only host functions got elsewhere, which the module would call
**             with another slot's arguments; a program's own height function
**             goes through KiCalculateNormal2DBytecode and 3D.
**   LATE, LATE_SHELL  CALL and shell rows of the second tier: they close
**             the list and are registered after the globals' own rows.
**   APART     bound by the globals' own rows (guest positions), not here.
**   UNBINDABLE  the function takes what these kinds cannot carry (a record
**             by value, another argument list, a function pointer as its
**             result); left unregistered.
**   UNBUILT   a name whose function (or record accessor) is not linked in
**             yet: its id answers null, and it is left unregistered, so a
**             program importing it fails to load. It takes another binding
**             when the function arrives.
**   NONE      a call-back only: bytecode does not see the name.
**   NONE_UNBUILT  such a call-back whose function is not built yet: its id
**             answers null.
** result, arguments: the kinds bytecode passes and gets back (checked
**   against the signature at compile time): result W (a 32-bit word:
**   status, integer, pointer), F (float), D (double) or N (none: a result
**   the function has is dropped); the argument cells in call order as w (a
**   32-bit word, a float included) and d (a double), or "*" for 32-bit
**   words only, as many as the function takes; "-" for a name bytecode
**   does not see.
*/
#ifndef KV_SI_FUNCTION_LIST_H
#define KV_SI_FUNCTION_LIST_H

// Expands X once per row, so the caller's X decides what a row becomes. Row order counts, but the
// number added to a run's id is independent of it: the first rows use 109, then 108, then 142.
// KiAAContextGetDecomposedSTArea has "wwdwww", six cells with the third a double; "" means no
// arguments, as for KiSurfaceCurvature, and differs from "-". Every row but the last needs its
// closing backslash, and notes between rows must be block comments, because a line comment would
// swallow the rows joined after it. New ordinary rows go before the LATE rows, which must remain
// at the end.
#define KV_SI_FUNCTIONS(X) \
  X(KI_CALL_BACK_SHADING_RUN_8 + 109, KiAAContextBackSampleBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 108, KiAAContextBackSampleEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 142, KiAAContextCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 144, KiAAContextCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 143, KiAAContextDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 97, KiAAContextFilteringBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 96, KiAAContextFilteringEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 111, KiAAContextFrontSampleBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 110, KiAAContextFrontSampleEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 131, KiAAContextGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 115, KiAAContextGetDecomposedSTArea, BIND, W, "wwdwww") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 128, KiAAContextGetEnabled, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 116, KiAAContextGetPPAreaPoly, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 114, KiAAContextGetSPPCoordsP, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 113, KiAAContextGetSPPCoordsPw, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 112, KiAAContextGetSPPCoordsPwN, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 117, KiAAContextGetSTAreaPoly, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 133, KiAAContextGetShadingContext, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 95, KiAAContextInitThread, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 107, KiAAContextLightsBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 106, KiAAContextLightsEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 141, KiAAContextPPConfigure, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 139, KiAAContextPPGetArg, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 137, KiAAContextPPSetArg, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 119, KiAAContextPReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 91, KiAAContextPolygonInitialise, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 126, KiAAContextPop, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 127, KiAAContextPush, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 89, KiAAContextPwReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 103, KiAAContextReflectedRayBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 102, KiAAContextReflectedRayEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 101, KiAAContextRefractedRayBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 100, KiAAContextRefractedRayEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 140, KiAAContextSTConfigure, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 138, KiAAContextSTGetArg, BIND, W, "*") \
  X(NONE, KiAAContextSTReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 136, KiAAContextSTSetArg, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 88, KiAAContextScnReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 99, KiAAContextSecondaryRayBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 98, KiAAContextSecondaryRayEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 130, KiAAContextSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 132, KiAAContextSetDefaults, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 129, KiAAContextSetEnabled, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 125, KiAAContextSetForScreenSample, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 134, KiAAContextSetShadingContext, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 135, KiAAContextSetSoftness, BIND, W, "wd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 105, KiAAContextShadowBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 104, KiAAContextShadowEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 90, KiAAContextStReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 94, KiAAContextTermThread, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 124, KiAAContextUpdateForFiltering, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 123, KiAAContextUpdateForReflectedRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 122, KiAAContextUpdateForRefractedRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 120, KiAAContextUpdateForShadowTest, BIND, W, "wwwd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 121, KiAAContextUpdateForUndefSecondaryRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 93, KiAAContextVertexShadeBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 92, KiAAContextVertexShadeEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 118, KiAAContextViewReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 106, KiAAEnvironmentSample, BIND, N, "wwd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 105, KiAASampleGlobalEnvironment, BIND, N, "wd") \
  /* Lights: light records, aliases, contexts, samples, media, groups, lists, shadows, shadow maps, fall-off */ \
  X(KI_CALL_BACK_SHADING_RUN_8 + 72, KiLightAliasCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 71, KiLightAliasDestroy, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 70, KiLightAliasGetLight, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 32, KiLightApproximateHardShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 42, KiLightAreaShadowMapCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 41, KiLightAreaShadowMapValidate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 52, KiLightCalculateScreen, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 7, KiLightCalculateShadowType, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 51, KiLightCalculateUpVector, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_9 + 2, KiLightClippedOrthoShadowMapCreate, BIND, W, "wwwwwddw") \
  X(KI_CALL_BACK_SHADING_RUN_9 + 3, KiLightClippedOrthoShadowMapValidate, BIND, W, "wwwwwwdd") \
  X(KI_CALL_BACK_SHADING_RUN_9 + 0, KiLightClippedSpotShadowMapCreate, BIND, W, "wwwwwddw") \
  X(KI_CALL_BACK_SHADING_RUN_9 + 1, KiLightClippedSpotShadowMapValidate, BIND, W, "wwwwwwdd") \
  X(KI_CALL_BACK_SHADING_RUN_9 + 4, KiLightConfinedDistantIlluminateRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 66, KiLightContextCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 64, KiLightContextDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 65, KiLightContextFill, BIND, W, "*") \
  X(NONE, KiLightContextGetData, RECORD, W, "w") \
  X(NONE, KiLightContextGetLight, RECORD, W, "w") \
  X(NONE, KiLightContextGetNormal, RECORD, N, "ww") \
  X(NONE, KiLightContextGetPoint, RECORD, N, "ww") \
  X(NONE, KiLightContextGetPoly, RECORD, W, "w") \
  X(NONE, KiLightContextGetPrimitive, RECORD, W, "w") \
  X(NONE, KiLightContextGetRCID, RECORD, W, "w") \
  X(NONE, KiLightContextGetSamples, RECORD, W, "w") \
  X(NONE, KiLightContextGetShadows, RECORD, W, "w") \
  X(NONE, KiLightContextGetVis, RECORD, F, "w") \
  X(NONE, KiLightContextGetVisType, RECORD, W, "w") \
  X(NONE, KiLightContextIsEyeRay, RECORD, W, "w") \
  X(NONE, KiLightContextIsPointSource, RECORD, W, "w") \
  X(NONE, KiLightContextIsVolume, RECORD, W, "w") \
  X(NONE, KiLightContextSetData, RECORD, N, "ww") \
  X(NONE, KiLightContextSetNormal, RECORD, N, "ww") \
  X(NONE, KiLightContextSetPoint, RECORD, N, "ww") \
  X(NONE, KiLightContextSetPoly, RECORD, N, "ww") \
  X(NONE, KiLightContextSetPrimitive, RECORD, N, "ww") \
  X(NONE, KiLightContextSetRCID, RECORD, N, "ww") \
  X(NONE, KiLightContextSetSamples, RECORD, N, "ww") \
  X(NONE, KiLightContextSetShadows, RECORD, N, "ww") \
  X(NONE, KiLightContextSetVis, RECORD, N, "ww") \
  X(NONE, KiLightContextSetVisType, RECORD, N, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 37, KiLightCreateShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_LIGHT_DESTROY_SHADOW, KiLightDestroyShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 31, KiLightDistantEvaluateColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 20, KiLightDistantIlluminateRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 46, KiLightDistantShadowMapCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 45, KiLightDistantShadowMapValidate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 35, KiLightEvaluateHardShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 32, KiLightEvaluatePower, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 36, KiLightEvaluateSoftShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 33, KiLightEvaluateTransparentHardShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 34, KiLightEvaluateTransparentSoftShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 24, KiLightExtendedFallOff, BIND, D, "wwdd") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 23, KiLightExtendedInverseFallOff, BIND, D, "wwd") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 26, KiLightFallOff, BIND, D, "wwdd") \
  X(KI_CALL_BACK_SHADING_GENERIC_LIGHT_CREATE, KiLightGenericLightCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_GENERIC_LIGHT_DESTROY, KiLightGenericLightDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 73, KiLightGenericLightInitialise, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 8, KiLightGenericRayDataCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 9, KiLightGenericRayDataDestroy, BIND, W, "*") \
  X(NONE, KiLightGetActualColour, RECORD, W, "w") \
  X(NONE, KiLightGetArgsValid, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_5 + 0, KiLightGetComponents, BIND, W, "*") \
  X(NONE, KiLightGetFallOff, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 68, KiLightGetFallOffData, BIND, W, "*") \
  X(NONE, KiLightGetInstanceData, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 30, KiLightGetIntensity, BIND, W, "*") \
  X(NONE, KiLightGetLightGroup, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 69, KiLightGetMethod, UNBINDABLE, W, "*") \
  X(NONE, KiLightGetPostProcess, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 31, KiLightGetPrimitive, BIND, W, "*") \
  X(NONE, KiLightGetRayData, RECORD, W, "w") \
  X(NONE, KiLightGetRenderData, RECORD, W, "w") \
  X(NONE, KiLightGetResultType, RECORD, W, "w") \
  X(NONE, KiLightGetSamples, RECORD, W, "w") \
  X(NONE, KiLightGetScattering, RECORD, W, "w") \
  X(NONE, KiLightGetShader, RECORD, W, "w") \
  X(NONE, KiLightGetShadowAcceleration, RECORD, W, "w") \
  X(NONE, KiLightGetShadowData, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 39, KiLightGetShadowDistance, BIND, W, "dddwwdw") \
  X(NONE, KiLightGetShadowTransparency, RECORD, W, "w") \
  X(NONE, KiLightGetShadowType, RECORD, W, "w") \
  X(NONE, KiLightGetShadows, RECORD, W, "w") \
  X(NONE, KiLightGetSubType, RECORD, W, "w") \
  X(NONE, KiLightGetType, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 15, KiLightGroupAddLights, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 17, KiLightGroupCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 18, KiLightGroupCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 16, KiLightGroupDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 10, KiLightGroupGetArg, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 12, KiLightGroupGetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 14, KiLightGroupGetLights, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 7, KiLightGroupListGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 8, KiLightGroupListSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 3, KiLightGroupReferenceAppend, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 1, KiLightGroupReferenceCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 6, KiLightGroupReferenceCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 4, KiLightGroupReferenceDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 5, KiLightGroupReferenceListCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 2, KiLightGroupReferenceRemove, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 11, KiLightGroupSetArg, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 13, KiLightGroupSetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 77, KiLightIlluminatePoint, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 22, KiLightIlluminateRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 25, KiLightInverseFallOff, BIND, D, "wwd") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 0, KiLightIrradianceAtPoint, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_LIGHT_LIST_CREATE_SHADOWS, KiLightListCreateShadows, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_LIGHT_LIST_DESTROY_SHADOWS, KiLightListDestroyShadows, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 38, KiLightListGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 39, KiLightListSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 30, KiLightMediumCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 29, KiLightMediumDestroy, BIND, W, "*") \
  X(NONE, KiLightMediumGetAttenuation, RECORD, F, "w") \
  X(NONE, KiLightMediumGetBounds, RECORD, N, "ww") \
  X(NONE, KiLightMediumGetColour, RECORD, N, "ww") \
  X(NONE, KiLightMediumGetDensity, RECORD, F, "w") \
  X(NONE, KiLightMediumGetDensityData, RECORD, W, "w") \
  X(NONE, KiLightMediumGetPhaseData, RECORD, W, "w") \
  X(NONE, KiLightMediumGetShadows, RECORD, W, "w") \
  X(NONE, KiLightMediumGetType, RECORD, W, "w") \
  X(NONE, KiLightMediumSetAttenuation, RECORD, N, "ww") \
  X(NONE, KiLightMediumSetBounds, RECORD, N, "ww") \
  X(NONE, KiLightMediumSetColour, RECORD, N, "ww") \
  X(NONE, KiLightMediumSetDensity, RECORD, N, "ww") \
  X(NONE, KiLightMediumSetDensityData, RECORD, N, "ww") \
  X(NONE, KiLightMediumSetPhaseData, RECORD, N, "ww") \
  X(NONE, KiLightMediumSetShadows, RECORD, N, "ww") \
  X(NONE, KiLightMediumSetType, RECORD, N, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 28, KiLightMediumShaderDensity, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 3, KiLightOmniIlluminateRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 2, KiLightOmniShadowMapCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 4, KiLightOmniShadowMapValidate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 44, KiLightOrthoShadowMapCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 43, KiLightOrthoShadowMapValidate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 6, KiLightPointEvaluateColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 38, KiLightPointToPointHardShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 40, KiLightPointToPointSoftShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 37, KiLightPointToPointTransparentHardShadow, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 24, KiLightRayDataCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 23, KiLightRayDataDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 61, KiLightSampleCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 63, KiLightSampleCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 62, KiLightSampleDestroy, BIND, W, "*") \
  X(NONE, KiLightSampleGetAverageFilter, RECORD, F, "w") \
  X(NONE, KiLightSampleGetCl, RECORD, N, "ww") \
  X(NONE, KiLightSampleGetCo, RECORD, N, "ww") \
  X(NONE, KiLightSampleGetContext, RECORD, W, "w") \
  X(NONE, KiLightSampleGetData, RECORD, W, "w") \
  X(NONE, KiLightSampleGetFF, RECORD, F, "w") \
  X(NONE, KiLightSampleGetFilter, RECORD, N, "ww") \
  X(NONE, KiLightSampleGetFirstChild, RECORD, W, "w") \
  X(NONE, KiLightSampleGetL, RECORD, N, "ww") \
  X(NONE, KiLightSampleGetLdotN, RECORD, F, "w") \
  X(NONE, KiLightSampleGetModL, RECORD, F, "w") \
  X(NONE, KiLightSampleGetModLSquared, RECORD, F, "w") \
  X(NONE, KiLightSampleGetNextBrother, RECORD, W, "w") \
  X(NONE, KiLightSampleGetOneOverModL, RECORD, F, "w") \
  X(NONE, KiLightSampleGetParent, RECORD, W, "w") \
  X(NONE, KiLightSampleGetVisibility, RECORD, F, "w") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 53, KiLightSampleListCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 58, KiLightSampleReferenceAppend, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 60, KiLightSampleReferenceCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 59, KiLightSampleReferenceDestroy, BIND, W, "*") \
  X(NONE, KiLightSampleReferenceGetNext, RECORD, W, "w") \
  X(NONE, KiLightSampleReferenceGetSample, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 57, KiLightSampleReferenceRemove, BIND, W, "*") \
  X(NONE, KiLightSampleReferenceSetNext, RECORD, N, "ww") \
  X(NONE, KiLightSampleReferenceSetSample, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetAverageFilter, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetCl, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetCo, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetContext, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetData, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetFF, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetFilter, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetFirstChild, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetL, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetLdotN, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetModL, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetModLSquared, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetNextBrother, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetOneOverModL, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetParent, RECORD, N, "ww") \
  X(NONE, KiLightSampleSetVisibility, RECORD, N, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 33, KiLightSampleShadow, BIND, F, "dddww") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 56, KiLightSampleVisibleAppend, BIND, W, "*") \
  X(NONE, KiLightSampleVisibleCreate, RECORD, N, "w") \
  X(NONE, KiLightSampleVisibleGetNext, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 54, KiLightSampleVisibleListCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 55, KiLightSampleVisibleRemove, BIND, W, "*") \
  X(NONE, KiLightSampleVisibleSetNext, RECORD, N, "ww") \
  X(NONE, KiLightSetArgsValid, RECORD, N, "ww") \
  X(NONE, KiLightSetFallOff, RECORD, N, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 67, KiLightSetFallOffData, BIND, W, "*") \
  X(NONE, KiLightSetInstanceData, RECORD, N, "ww") \
  X(KI_CALL_BACK_SHADING_LIGHT_SET_METHOD, KiLightSetMethod, REFUSED, W, "*") \
  X(NONE, KiLightSetPostProcess, RECORD, N, "ww") \
  X(NONE, KiLightSetRayData, RECORD, N, "ww") \
  X(NONE, KiLightSetRenderData, RECORD, N, "ww") \
  X(NONE, KiLightSetResultType, RECORD, N, "ww") \
  X(NONE, KiLightSetSamples, RECORD, N, "ww") \
  X(NONE, KiLightSetScattering, RECORD, N, "ww") \
  X(NONE, KiLightSetShader, RECORD, N, "ww") \
  X(NONE, KiLightSetShadowAcceleration, RECORD, N, "ww") \
  X(NONE, KiLightSetShadowData, RECORD, N, "ww") \
  X(NONE, KiLightSetShadowTransparency, RECORD, N, "ww") \
  X(NONE, KiLightSetShadowType, RECORD, N, "ww") \
  X(NONE, KiLightSetShadows, RECORD, N, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 84, KiLightShadingBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 83, KiLightShadingEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 80, KiLightShadingInitialise, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 79, KiLightShadingTerminate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 82, KiLightShadingThreadBegin, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 81, KiLightShadingThreadEnd, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 1, KiLightShadowMapDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_SHADOW_MAP_GET_VALID, KiLightShadowMapGetValid, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 5, KiLightShadowMapSetSampling, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 50, KiLightShadowMapSetValid, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 21, KiLightSpotIlluminateRay, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 48, KiLightSpotShadowMapCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 47, KiLightSpotShadowMapValidate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 13, KiPluginLightListCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 17, KiPluginLightListDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 12, KiPluginLightListRemove, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 16, KiPluginLightReferenceAppend, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 14, KiPluginLightReferenceCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 19, KiPluginLightReferenceCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 18, KiPluginLightReferenceDestroy, BIND, W, "*") \
  X(NONE, KiPluginLightReferenceGetLight, RECORD, W, "w") \
  X(NONE, KiPluginLightReferenceGetNext, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 15, KiPluginLightReferenceRemove, BIND, W, "*") \
  X(NONE, KiPluginLightReferenceSetLight, RECORD, N, "ww") \
  X(NONE, KiPluginLightReferenceSetNext, RECORD, N, "ww") \
  X(NONE, KiPointLightContextCreate, RECORD, W, "*") \
  X(NONE, KiPointLightContextEvaluateFallOff, RECORD, W, "*") \
  X(NONE, KiPointLightContextEvaluatePoint, RECORD, N, "ww") \
  X(NONE, KiPointLightContextGetDirection, RECORD, N, "ww") \
  X(NONE, KiPointLightContextGetSample, RECORD, W, "w") \
  X(NONE, KiPointLightContextGetSourceIntensity, RECORD, N, "ww") \
  X(NONE, KiPointLightContextNormalise, RECORD, N, "w") \
  X(NONE, KiPointLightContextSetDirection, RECORD, N, "ww") \
  X(NONE, KiPointLightContextSetSourceIntensity, RECORD, N, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 6, KiShadingPluginLightCallBackGet, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 7, KiShadingPluginLightCallBackSet, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 11, KiShadingPluginLightCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 10, KiShadingPluginLightDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 8, KiShadingPluginLightGetData, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 2, KiShadingPluginLightIsRegistered, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 1, KiShadingPluginLightListGet, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 0, KiShadingPluginLightListSet, REFUSED, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 5, KiShadingPluginLightRegister, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 4, KiShadingPluginLightRegisterAsFirst, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 9, KiShadingPluginLightSetData, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 3, KiShadingPluginLightUnregister, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 28, KiShadowBoundsGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 27, KiShadowBoundsReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 29, KiShadowBoundsSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 63, KiShadowMapToImage, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 114, KiShadowTerm, BIND, N, "*") \
  /* Shade contexts and shade-context references */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 266, KiShadeContextClear, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 271, KiShadeContextCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 270, KiShadeContextDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 244, KiShadeContextGetDisplacedN, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 260, KiShadeContextGetPrim, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 258, KiShadeContextGetVert, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 263, KiShadeContextPointInOffsetPolygon, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 261, KiShadeContextPointInTexturePolygon, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 262, KiShadeContextPointInWorldPolygon, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 267, KiShadeContextPolygonCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 264, KiShadeContextPolygonDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 269, KiShadeContextReferenceCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 268, KiShadeContextReferenceDestroy, BIND, W, "*") \
  X(NONE, KiShadeContextReferenceGetNext, BIND, W, "w") \
  X(NONE, KiShadeContextReferenceGetShade, BIND, W, "w") \
  X(NONE, KiShadeContextReferenceSetNext, BIND, N, "ww") \
  X(NONE, KiShadeContextReferenceSetShade, BIND, N, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 259, KiShadeContextSetPrim, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 265, KiShadeContextSetTexValid, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 257, KiShadeContextSetVert, BIND, W, "*") \
  /* Shaders: evaluation, globals, environments, texture maps, shader lists and references */ \
  X(KI_CALL_BACK_SHADING_RUN_2 + 4, KiShaderAddGlobal, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 12, KiShaderCreateBackgroundTextureMap, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 14, KiShaderCreateColourTextureMap, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 13, KiShaderCreateTransparencyTextureMap, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 4, KiShaderEvaluateAll, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 6, KiShaderEvaluateBackground, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 8, KiShaderEvaluateColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 2, KiShaderEvaluateInverseTone, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 85, KiShaderEvaluateShadeableColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 5, KiShaderEvaluateTextureCoordinates, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 3, KiShaderEvaluateTone, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 7, KiShaderEvaluateTransparency, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_EXECUTE, KiShaderExecute, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_2 + 2, KiShaderFindGlobalAddress, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_2 + 3, KiShaderFindGlobalOffset, APART, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 9, KiShaderGetAverageBackground, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 11, KiShaderGetAverageColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 10, KiShaderGetAverageTransparency, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_GET_GLOBALS, KiShaderGetGlobals, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_2 + 5, KiShaderGetImage, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 1, KiShaderGetWrappedResolution, BIND, W, "*") \
  X(NONE, KiShaderGlobalGetOffset, APART, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 71, KiShaderGlobalsReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 86, KiShaderLazyEvaluateShadeableColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 40, KiShaderListCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_2 + 0, KiShaderPopEnvironment, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 145, KiShaderPrepareVertex, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_2 + 1, KiShaderPushEnvironment, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 43, KiShaderReferenceAppend, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 41, KiShaderReferenceCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_SHADER_REFERENCE_CREATE, KiShaderReferenceCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_SHADER_REFERENCE_DESTROY, KiShaderReferenceDestroy, BIND, W, "*") \
  X(NONE, KiShaderReferenceGetNext, RECORD, W, "w") \
  X(NONE, KiShaderReferenceGetShader, RECORD, W, "w") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 42, KiShaderReferenceRemove, BIND, W, "*") \
  X(NONE, KiShaderReferenceSetNext, RECORD, N, "ww") \
  X(NONE, KiShaderReferenceSetShader, RECORD, N, "ww") \
  /* Shading: images, threads, points, polygons, lights, methods */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 0, KiShadingEvalPatchColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 76, KiShadingGetVisibleSamples, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 0, KiShadingInitLightsShadingPoint, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 6, KiShadingInitialiseImage, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 2, KiShadingInitialiseLights, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 9, KiShadingInitialiseLightsFromLightGroup, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 25, KiShadingInitialisePoint, BIND, W, "*") \
  X(NONE, KiShadingInitialisePolygon, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 4, KiShadingInitialiseThread, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_REQUIRES_UV_GLOBALS, KiShadingRequiresUVGlobals, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 8, KiShadingSTRange, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 7, KiShadingSTRangeExtended, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 24, KiShadingSetMethod, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 5, KiShadingTerminateImage, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 1, KiShadingTerminateLights, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 3, KiShadingTerminateThread, BIND, W, "*") \
  /* Pipeline */ \
  X(KI_CALL_BACK_SHADING_RUN_6 + 10, KiPipelineBegin, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 11, KiPipelineEnd, UNBINDABLE, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 13, KiPipelineExecuteColour, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 14, KiPipelineExecuteDisplacement, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 17, KiPipelineExecuteForeground, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 19, KiPipelineExecuteMaterialTextureSpace, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 18, KiPipelineExecuteReflectance, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 15, KiPipelineExecuteTextureSpace, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 16, KiPipelineExecuteTransparency, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 22, KiPipelineGetVertexData, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 12, KiPipelineHasTransparency, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 20, KiPipelineInitialiseTransparency, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 23, KiPipelineNoLightingBegin, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 24, KiPipelineNoLightingEnd, UNBINDABLE, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_6 + 21, KiPipelineSetVertexData, BIND, N, "*") \
  /* Materials and primitive material properties */ \
  X(KI_CALL_BACK_SHADING_RUN_4 + 64, KiMaterialCompare, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 66, KiMaterialCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 67, KiMaterialCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 60, KiMaterialDecrementReferenceCount, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 65, KiMaterialDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 50, KiMaterialDiffuseReflectance, BIND, F, "w") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 54, KiMaterialGetAverageColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_2 + 6, KiMaterialGetFlags, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 51, KiMaterialGetGenericPtr, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 47, KiMaterialGetId, BIND, W, "*") \
  X(NONE, KiMaterialGetName, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 55, KiMaterialGetShader, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 58, KiMaterialGetTextureSpace, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 0, KiMaterialGetWrappedResolution, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 61, KiMaterialIncrementReferenceCount, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 63, KiMaterialIsOpaque, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_MATERIAL_RESET, KiMaterialReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 53, KiMaterialSetColour, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 52, KiMaterialSetGenericPtr, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 48, KiMaterialSetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 57, KiMaterialSetShader, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 56, KiMaterialSetShaderByPrototype, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 59, KiMaterialSetTextureSpace, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 49, KiMaterialSpecularTransmission, BIND, F, "w") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 46, KiMaterialSupportsPatchProps, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 89, KiPrimitiveGetMaterial, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 87, KiPrimitiveGetTextureSpace, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_PRIMITIVE_SET_MATERIAL, KiPrimitiveSetMaterial, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_PRIMITIVE_SET_TEXTURE_SPACE, KiPrimitiveSetTextureSpace, BIND, W, "*") \
  /* Model states */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 36, KiModelStateAddClass, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 21, KiModelStateClassAddObject, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 33, KiModelStateClassCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 32, KiModelStateClassCreateInstance, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 31, KiModelStateClassDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 30, KiModelStateClassDestroyInstance, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 28, KiModelStateClassGetCallBack, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 25, KiModelStateClassGetFirstObject, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 27, KiModelStateClassGetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 23, KiModelStateClassGetInstanceId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 24, KiModelStateClassGetNextObject, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 19, KiModelStateClassGetObject, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 40, KiModelStateClassGetObjectSize, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 20, KiModelStateClassRemoveObject, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 29, KiModelStateClassSetCallBack, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 26, KiModelStateClassSetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 22, KiModelStateClassSetInstanceId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 39, KiModelStateClassSetObjectSize, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 48, KiModelStateCompare, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 51, KiModelStateCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 50, KiModelStateDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 46, KiModelStateEnquire, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 44, KiModelStateGetCallBack, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 34, KiModelStateGetClass, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 38, KiModelStateGetFirstClass, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 43, KiModelStateGetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 37, KiModelStateGetNextClass, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 41, KiModelStateMemory, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 18, KiModelStateObjectCreateInstance, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 17, KiModelStateObjectDestroyInstance, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 15, KiModelStateObjectGetCallBack, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 12, KiModelStateObjectGetClassId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 14, KiModelStateObjectGetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 9, KiModelStateObjectGetItem, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 16, KiModelStateObjectSetCallBack, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 11, KiModelStateObjectSetClassId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 13, KiModelStateObjectSetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 10, KiModelStateObjectSetItem, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 35, KiModelStateRemoveClass, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 45, KiModelStateSetCallBack, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 42, KiModelStateSetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 49, KiModelStateStore, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 47, KiModelStateUpdate, BIND, W, "*") \
  /* Reflectance classes and reflectance terms, scattering, Fresnel */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 126, KiAmbientTerm, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 128, KiClampNormal, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 150, KiDiffuseScatter, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 125, KiDiffuseTerm, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 116, KiDiffuseTermWithNormal, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 132, KiFresnelReflect, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 117, KiFresnelReflectCoeff, BIND, W, "wwwddww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 131, KiFresnelSolidReflect, BIND, W, "wwwd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 78, KiGenericReflectanceTerm, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 119, KiMicroFacetSchlick, BIND, F, "wwwd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 124, KiPhongTerm, BIND, N, "wd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 134, KiReflect, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 28, KiReflectanceClassCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 27, KiReflectanceClassDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 25, KiReflectanceClassFindById, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 22, KiReflectanceClassGetData, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 23, KiReflectanceClassGetId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 19, KiReflectanceClassGetMethod, UNBINDABLE, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 26, KiReflectanceClassGetNextId, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 21, KiReflectanceClassSetData, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 20, KiReflectanceClassSetMethod, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_7 + 24, KiReflectanceClassThreadData, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_REFRACT, KiRefract, BIND, W, "wwwd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 127, KiReverseNormals, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 118, KiSpecularDiffuseSchlickTerm, BIND, N, "wdddww") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 148, KiSpecularFresnelScatter, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 121, KiSpecularFresnelTerm, BIND, N, "wwwd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 149, KiSpecularScatter, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 161, KiSpecularSolidFresnelScatter, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 120, KiSpecularSolidFresnelTerm, BIND, N, "wdd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 162, KiSpecularSolidScatter, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 122, KiSpecularSolidTerm, BIND, N, "wdd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 123, KiSpecularTerm, BIND, N, "wd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 115, KiSpecularTermWithNormal, BIND, N, "wdw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 113, KiTranslucentTerm, BIND, N, "*") \
  /* Environments, backgrounds and foregrounds */ \
  X(KI_CALL_BACK_SHADING_BACKGROUND_GET, KiBackgroundGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_BACKGROUND_SET, KiBackgroundSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 146, KiEnvironmentCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 152, KiEnvironmentCreateAngular, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 85, KiEnvironmentCreateCross, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 11, KiEnvironmentCreateCube, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 7, KiEnvironmentCreateFixedAngular, BIND, W, "wwd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 87, KiEnvironmentCreateFixedCross, BIND, W, "wwd") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 10, KiEnvironmentCreateFixedCube, BIND, W, "wwd") \
  X(KI_CALL_BACK_SHADING_APPLY_GAMMA + 2, KiEnvironmentCreateFixedHemisphereLatitudeLongitude, BIND, W, "wwdd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 154, KiEnvironmentCreateFixedHorizontalCross, BIND, W, "wwd") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 8, KiEnvironmentCreateFixedLatitudeLongitude, BIND, W, "wwd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 155, KiEnvironmentCreateFixedVerticalStrip, BIND, W, "wwd") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE, KiEnvironmentCreateFromInterface, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 156, KiEnvironmentCreateHorizontalCross, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 153, KiEnvironmentCreateLatitudeLongitude, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 86, KiEnvironmentCreateSphere, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 3, KiEnvironmentCreateVerticalStrip, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 7, KiEnvironmentDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 147, KiEnvironmentDetectMapType, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 8, KiEnvironmentGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 12, KiEnvironmentRenderCube, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 157, KiEnvironmentRenderInfiniteCube, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 108, KiEnvironmentSample, BIND, N, "wwwwd") \
  X(NONE, KvBackgroundSampleEnvironment, BIND, N, "wwwwd") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 2, KiEnvironmentSave, REFUSED, W, "*") /* writes any path through any driver */ \
  X(KI_CALL_BACK_SHADING_RUN_4 + 9, KiEnvironmentSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 1, KiEnvironmentTimestampGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 19, KiForegroundGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 20, KiForegroundSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 4, KiInterfaceGetEnvironment, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 5, KiInterfaceUpdateEnvironment, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 107, KiSampleGlobalEnvironment, BIND, N, "wwd") \
  /* Textures, texture spaces and bump maps */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 97, KiBumpCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 93, KiBumpDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + 5, KiBumpGetSourceImage, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 95, KiBumpRead, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 91, KiBumpSampleArea, BIND, W, "wdw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 92, KiBumpSamplePoint, BIND, W, "wdw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 96, KiBumpTileCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 94, KiBumpTileRead, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 6, KiTextureCachePurge, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 103, KiTextureCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 4, KiTextureDataFree, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 6, KiTextureDataGet, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 2, KiTextureDataIsLinked, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 3, KiTextureDataLink, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 1, KiTextureDataSize, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 5, KiTextureDataUnlink, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 101, KiTextureDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + 4, KiTextureGetSourceImage, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE, KiTextureInfoCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + 1, KiTextureInfoDestroy, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + 2, KiTextureInfoGet, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + 3, KiTextureInfoSet, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 83, KiTexturePropertyGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 84, KiTexturePropertySet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 102, KiTextureRead, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 99, KiTextureSampleArea, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 100, KiTextureSamplePoint, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 69, KiTextureSpace2DCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 71, KiTextureSpace2DCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 70, KiTextureSpace2DDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 64, KiTextureSpace2DFilter, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 66, KiTextureSpace2DGetArg, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 68, KiTextureSpace2DReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 67, KiTextureSpace2DSetArg, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 65, KiTextureSpace2DTransform, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 98, KiTextureToImage, BIND, W, "*") \
  /* Patterns, noise and turbulence */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 163, KiNoise1, BIND, F, "d") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 157, KiNoise1Classic, BIND, F, "d") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 151, KiNoise1Perlin, BIND, F, "d") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 145, KiNoise1SparseConv, BIND, F, "d") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 161, KiNoise2, BIND, F, "dd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 155, KiNoise2Classic, BIND, F, "dd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 149, KiNoise2Perlin, BIND, F, "dd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 143, KiNoise2SparseConv, BIND, F, "dd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 159, KiNoise3, BIND, F, "w") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 153, KiNoise3Classic, BIND, F, "w") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 147, KiNoise3Perlin, BIND, F, "w") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 141, KiNoise3SparseConv, BIND, F, "w") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 77, KiPatternCopy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 79, KiPatternCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 78, KiPatternDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 74, KiPatternGetArg, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 76, KiPatternReset, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 72, KiPatternSampleArea, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 73, KiPatternSamplePoint, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 75, KiPatternSetArg, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 163, KiSolidPatternSampleAreaPw, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 164, KiSolidPatternSamplePointPw, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 162, KiTurbulence1, BIND, F, "dw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 156, KiTurbulence1Classic, BIND, F, "dw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 150, KiTurbulence1Perlin, BIND, F, "dw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 144, KiTurbulence1SparseConv, BIND, F, "dw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 160, KiTurbulence2, BIND, F, "ddw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 154, KiTurbulence2Classic, BIND, F, "ddw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 148, KiTurbulence2Perlin, BIND, F, "ddw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 142, KiTurbulence2SparseConv, BIND, F, "ddw") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 158, KiTurbulence3, BIND, F, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 152, KiTurbulence3Classic, BIND, F, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 146, KiTurbulence3Perlin, BIND, F, "ww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 140, KiTurbulence3SparseConv, BIND, F, "ww") \
  /* Rays and ray tracing for shaders */ \
  X(KI_CALL_BACK_SHADING_RUN_3 + 19, KiEyeRayShade, BIND, W, "wwwwwdd") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 27, KiRayClipToBounds, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 26, KiRayClipToCone, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 25, KiRayClipToSphere, BIND, W, "wdwwwww") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 20, KiRayShade, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 112, KiRayTrace, BIND, W, "wwwd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 109, KiRayTraceAlpha, BIND, W, "www") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 110, KiRayTraceReflected, BIND, W, "wwwd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 111, KiRayTraceRefracted, BIND, W, "wwwd") \
  /* Tone shading */ \
  X(KI_CALL_BACK_SHADING_RUN_4 + 14, KiInverseToneShade, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 16, KiToneInverseListGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 13, KiToneListAutoSetup, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_TONE_LIST_GET, KiToneListGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_TONE_LIST_SET, KiToneListSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 15, KiToneShade, BIND, W, "*") \
  /* Events */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 58, KiEventHandlerCallBackGet, UNBINDABLE, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 60, KiEventHandlerCallBackSet, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 62, KiEventHandlerCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 57, KiEventHandlerDataGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 59, KiEventHandlerDataSet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 61, KiEventHandlerDestroy, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 56, KiEventHandlerDestructorSet, REFUSED, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 55, KiEventHandlerRegister, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 54, KiEventHandlerUnregister, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 53, KiEventSignal, BIND, W, "*") \
  /* Vertex and pixel shading */ \
  X(KI_CALL_BACK_SHADING_RUN_3 + 17, KiApplyVertexShading, BIND, W, "d") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 130, KiCalculateNormal2D, REFUSED, N, "wddww") \
  X(NONE, KiCalculateNormal2DBytecode, BIND, N, "wddwww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 129, KiCalculateNormal3D, REFUSED, N, "*") \
  X(NONE, KiCalculateNormal3DBytecode, BIND, N, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 18, KiEmptyPixelShade, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 21, KiEyeVertexShade, BIND, W, "wwwdd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 82, KiPixelPolygonAvailable, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 81, KiPixelPolygonGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 80, KiPixelPrimitiveGet, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 52, KiPixelSaturationValue, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 16, KiScanSampleMethod, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 104, KiSurfaceCurvature, BIND, F, "") \
  X(KI_CALL_BACK_SHADING_RUN_3 + 22, KiVertexShade, BIND, W, "*") \
  /* Utilities, splines and string tables */ \
  X(KI_CALL_BACK_SHADING_RUN_8 + 166, KiDropOff, BIND, W, "*") \
  X(NONE, KiEntryShader, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 165, KiMapFloat, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 138, KiRectWaveIntegration, BIND, F, "www") \
  X(KI_CALL_BACK_SHADING_APPLY_GAMMA, KiShadeApplyGamma, BIND, W, "wd") \
  X(KI_CALL_BACK_SHADING_APPLY_GAMMA + 1, KiShadeApplyGlobalGamma, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 11, KiShadeRandomDouble, BIND, D, "") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 10, KiShadeRandomFloat, BIND, F, "") \
  X(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + 9, KiShadeRandomInitialise, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 139, KiSmoothStep, BIND, F, "ddd") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 136, KiSplineColour, BIND, W, "wdww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 137, KiSplineFloat, BIND, W, "wdww") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 135, KiSplinePoint, BIND, W, "wdww") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 70, KiStringTableCreate, BIND, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_4 + 69, KiStringTableRead, BIND, W, "*") \
  /* Shade-context values, from context/accessors.inc: one Get and one Set */ \
  /* accessor each; BIND_SHELL for the values of three floats */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 256, KiShadeContextGetXo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 255, KiShadeContextSetXo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 254, KiShadeContextGetYo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 253, KiShadeContextSetYo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 250, KiShadeContextGetP, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 249, KiShadeContextSetP, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 252, KiShadeContextGetPw, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 251, KiShadeContextSetPw, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 243, KiShadeContextGetN, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 242, KiShadeContextSetN, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 246, KiShadeContextGetNg, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 245, KiShadeContextSetNg, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 239, KiShadeContextGetI, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 238, KiShadeContextSetI, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 237, KiShadeContextGetModI, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 236, KiShadeContextSetModI, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 248, KiShadeContextGetUnitI, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 247, KiShadeContextSetUnitI, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 241, KiShadeContextGetCo, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 240, KiShadeContextSetCo, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 235, KiShadeContextGetS, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 234, KiShadeContextSetS, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 233, KiShadeContextGetT, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 232, KiShadeContextSetT, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 193, KiShadeContextGetDs, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 192, KiShadeContextSetDs, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 191, KiShadeContextGetDt, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 190, KiShadeContextSetDt, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 221, KiShadeContextGetdPds, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 220, KiShadeContextSetdPds, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 219, KiShadeContextGetdPdt, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 218, KiShadeContextSetdPdt, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 204, KiShadeContextGetU, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 205, KiShadeContextSetU, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 202, KiShadeContextGetV, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 203, KiShadeContextSetV, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 197, KiShadeContextGetDu, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 196, KiShadeContextSetDu, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 195, KiShadeContextGetDv, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 194, KiShadeContextSetDv, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 201, KiShadeContextGetdPdu, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 200, KiShadeContextSetdPdu, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 199, KiShadeContextGetdPdv, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 198, KiShadeContextSetdPdv, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 207, KiShadeContextGetAlpha, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 206, KiShadeContextSetAlpha, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 223, KiShadeContextGetE, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 222, KiShadeContextSetE, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 225, KiShadeContextGetTo, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 224, KiShadeContextSetTo, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 227, KiShadeContextGetTi, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 226, KiShadeContextSetTi, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 231, KiShadeContextGetCi, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 230, KiShadeContextSetCi, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 229, KiShadeContextGetCb, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 228, KiShadeContextSetCb, BIND_SHELL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 165, KiShadeContextGetBi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 164, KiShadeContextSetBi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 167, KiShadeContextGetBo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 166, KiShadeContextSetBo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 217, KiShadeContextGetXi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 216, KiShadeContextSetXi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 215, KiShadeContextGetYi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 214, KiShadeContextSetYi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 213, KiShadeContextGetXp, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 212, KiShadeContextSetXp, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 211, KiShadeContextGetYp, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 210, KiShadeContextSetYp, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 175, KiShadeContextGetXf, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 174, KiShadeContextSetXf, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 173, KiShadeContextGetYf, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 172, KiShadeContextSetYf, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 171, KiShadeContextGetFWidth, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 170, KiShadeContextSetFWidth, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 169, KiShadeContextGetFHeight, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 168, KiShadeContextSetFHeight, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 185, KiShadeContextGetKGauss, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 184, KiShadeContextSetKGauss, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 183, KiShadeContextGetKMean, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 182, KiShadeContextSetKMean, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 181, KiShadeContextGetKAbs, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 180, KiShadeContextSetKAbs, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 179, KiShadeContextGetKMin, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 178, KiShadeContextSetKMin, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 177, KiShadeContextGetKMax, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 176, KiShadeContextSetKMax, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 189, KiShadeContextGetPhongPower, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 188, KiShadeContextSetPhongPower, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 187, KiShadeContextGetSpecularPower, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 186, KiShadeContextSetSpecularPower, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 209, KiShadeContextGetReverse, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 208, KiShadeContextSetReverse, CALL, W, "*") \
  /* Shader globals read through a shader context, in the order of */ \
  /* KI_SHADER_CONTEXT_READERS (ki/shader.h) */ \
  X(KI_CALL_BACK_SHADING_RUN_1 + 321, KiShaderContextGetCi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 320, KiShaderContextGetCo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 319, KiShaderContextGetCb, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 318, KiShaderContextGetTi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 317, KiShaderContextGetTo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 316, KiShaderContextGetPw, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 315, KiShaderContextGetP, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 314, KiShaderContextGetE, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 313, KiShaderContextGetNg, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 312, KiShaderContextGetN, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 311, KiShaderContextGetI, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 310, KiShaderContextGets, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 309, KiShaderContextGett, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 308, KiShaderContextGetdPds, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 307, KiShaderContextGetdPdt, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 306, KiShaderContextGetxi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 305, KiShaderContextGetyi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 302, KiShaderContextGetxp, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 301, KiShaderContextGetyp, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 300, KiShaderContextGetunitI, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 299, KiShaderContextGetmodI, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 298, KiShaderContextGetreverse, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 297, KiShaderContextGetalpha, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 296, KiShaderContextGetu, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 295, KiShaderContextGetv, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 294, KiShaderContextGetdPdu, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 293, KiShaderContextGetdPdv, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 292, KiShaderContextGetdu, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 291, KiShaderContextGetdv, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 290, KiShaderContextGetds, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 289, KiShaderContextGetdt, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 288, KiShaderContextGetphong_power, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 287, KiShaderContextGetspecular_power, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 286, KiShaderContextGetkgauss, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 285, KiShaderContextGetkmean, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 284, KiShaderContextGetkabs, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 283, KiShaderContextGetkmin, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 282, KiShaderContextGetkmax, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 281, KiShaderContextGetxf, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 280, KiShaderContextGetyf, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 279, KiShaderContextGetFwidth, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 278, KiShaderContextGetFheight, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 277, KiShaderContextGetBi, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 276, KiShaderContextGetBo, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 304, KiShaderContextGetxs, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 303, KiShaderContextGetys, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 275, KiShaderContextGetinside_solid, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 274, KiShaderContextGetinside_shadow, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 273, KiShaderContextGetglob_kt, CALL, W, "*") \
  X(KI_CALL_BACK_SHADING_RUN_1 + 272, KiShaderContextGetsample_type, CALL, W, "*") \
  X(NONE, KiShaderContextGetNi, CALL, W, "*") \
  /* Call-backs bytecode does not see */ \
  X(KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER, kv_si_material_get_filter, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_MATERIAL_SET_FILTER, kv_si_material_set_filter, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_SHADER_GET_FILTER, kv_si_shader_get_filter, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_SHADER_SET_FILTER, kv_si_shader_set_filter, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_RUN_8 + 151, KvEnvironmentIsHDRI, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS, KvThreadInitialiseShaderGlobals, NONE, -, "-") \
  X(KI_CALL_BACK_SHADING_THREAD_TERMINATE_GLOBALS, KvThreadTerminateShaderGlobals, NONE, -, "-") \
  /* The second tier, registered after the globals' own rows */ \
  X(KI_CALL_BACK_SHADING_RUN_8 + 158, KvSpecularScatterIntegral, LATE_SHELL, W, "wwwww") \
  X(NONE, KvEnvironmentCreate, LATE, W, "") \
  X(NONE, KvBumpRead, LATE, W, "ww") \
  X(NONE, KvBumpCreate, LATE, W, "ww") \
  X(NONE, KvShaderCheckInterrupt, LATE, W, "")

#endif
