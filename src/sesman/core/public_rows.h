/*
** Module 23's functions, one row each, in the order bytecode binds them:
** KV_LISTED_COUNTED(id, name, binding, cells) (system/kit/function_table.h)
** as X. vm_bindings.cpp makes one table of them that answers the module's
** get-only call-backs (controls.cpp) and registers its bytecode bindings.
**
** id: the call-back id, or NONE for a name only bytecode sees.
** binding: CALL, bound through the adapter the kit generates from the
**   signature; SHELL, the same through the function's shell of that name
**   in vm_bindings.cpp; REFUSED, bound but refused (the life cycle, setting
**   a class call-back, devices and text input, and everything that reads
**   or writes files or paths by name: a call answers the failure value and
**   stops the program); UNBINDABLE, a function with a variable argument
**   list or one taking an argument list, which no adapter can pass: a
**   call-back only, and a program importing it does not load; NONE, a
**   call-back bytecode does not see.
** cells: the number of cells the function takes (checked against it at
**   compile time); - for a name bytecode does not see.
** C++ only; included by vm_bindings.cpp alone.
*/
#ifndef KV_SN_PUBLIC_ROWS_H
#define KV_SN_PUBLIC_ROWS_H

#include "ki/sesman_ids.h"

#define KV_SN_FUNCTIONS(X) \
  X(KI_CALL_BACK_SESMAN_SESSION_TEXT_OUTPUT, KiSessionTextOutput, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_SESSION_TEXT_INPUT, KiSessionTextInput, REFUSED, 2) \
  X(KI_CALL_BACK_SESMAN_SESSION_DESTROY_DEVICE, KiSessionDestroyDevice, REFUSED, 4) \
  X(KI_CALL_BACK_SESMAN_SESSION_CREATE_DEVICE, KiSessionCreateDevice, REFUSED, 5) \
  X(KI_CALL_BACK_SESMAN_SESMAN_ASSERT, KiSesmanAssert, CALL, 3) \
  X(NONE, KiRenderQueueAction, CALL, 2) \
  X(NONE, KiApplicationGetThreadID, CALL, 0) \
  X(KI_CALL_BACK_SESMAN_APPLICATION_MODIFY_PATH, KiApplicationModifyPath, REFUSED, 4) \
  X(KI_CALL_BACK_SESMAN_MESSAGE_ID_GET_GSTRING, KiMessageIdGetGString, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_GSTRING_DESTROY, KiGStringDestroy, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_GSTRING_CREATE, KiGStringCreate, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_REFERENCE, KiEntityCreateReference, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_DIRECTORY, KiEntityCreateDirectory, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_GET_TYPE, KiEntityClassGetType, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_GET_ATTRIBUTE, KiEntityClassGetAttribute, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_SET_ATTRIBUTE, KiEntityClassSetAttribute, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_SET_CALL_BACK, KiEntityClassSetCallBack, REFUSED, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_DESTROY, KiEntityClassDestroy, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_CREATE_USER, KiEntityClassCreateUser, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_CREATE, KiEntityClassCreate, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_DEBUG, KiEntityDebug, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_READ, KiEntityRead, REFUSED, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_RESTORE, KiEntityRestore, REFUSED, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_WRITE, KiEntityWrite, REFUSED, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SAVE, KiEntitySave, REFUSED, 2) \
  X(NONE, KiEntityPurge, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_UPDATE, KiEntityUpdate, CALL, 2) \
  X(NONE, KiEntitySearch, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_FIND, KiEntityFind, CALL, 8) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_CHILDREN, KiEntityGetChildren, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_MERGE, KiEntityMerge, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SET_ENTITY, KiEntitySetEntity, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_TYPE, KiEntityGetType, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_IS_TYPE, KiEntityIsType, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_IS_LEAF, KiEntityIsLeaf, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_USER_DATA, KiEntityGetUserData, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SET_USER_DATA, KiEntitySetUserData, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_VARIABLE, KiEntityGetVariable, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SET_VARIABLE, KiEntitySetVariable, SHELL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_DESTROY, KiEntityDestroy, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_ASSIGN, KiEntityAssign, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_LINK, KiEntityLink, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_COPY, KiEntityCopy, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_COPY, KiEntityCreateCopy, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_USER, KiEntityCreateUser, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE, KiEntityCreate, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_CAPS_MASK_GET_ENTITY_MASK, KiCapsMaskGetEntityMask, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_MASK_GET_CAPS_MASK, KiEntityMaskGetCapsMask, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_MASK_GET_FLAGS, KiMaskGetFlags, UNBINDABLE, 2) \
  X(KI_CALL_BACK_SESMAN_MASK_BINARY_OPERATION, KiMaskBinaryOperation, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_MASK_OPERATION, KiMaskOperation, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_MASK_FLAG_OPERATION, KiMaskFlagOperation, UNBINDABLE, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_REF_DESTROY, KiEntityRefDestroy, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_REF_PREPEND, KiEntityRefPrepend, CALL, 2) \
  X(NONE, KiEntityRefGetNext, SHELL, 1) \
  X(NONE, KiEntityRefGetEntity, SHELL, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_STRING_GET_INDEX, KiShaderStringGetIndex, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_SHADER_INDEX_GET_HELP_STRING, KiShaderIndexGetHelpString, SHELL, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_INDEX_GET_STRING, KiShaderIndexGetString, SHELL, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_ENUM_GET_INDICES, KiShaderEnumGetIndices, SHELL, 3) \
  X(KI_CALL_BACK_SESMAN_SHADER_ENQUIRE_BY_INDEX, KiShaderEnquireByIndex, SHELL, 5) \
  X(KI_CALL_BACK_SESMAN_SHADER_GET_INDEX, KiShaderGetIndex, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_QUERY_ARG_BY_INDEX, KiShaderQueryArgByIndex, SHELL, 4) \
  X(KI_CALL_BACK_SESMAN_SHADER_SET_ARG_BY_INDEX, KiShaderSetArgByIndex, SHELL, 3) \
  X(KI_CALL_BACK_SESMAN_SHADER_CREATE_BY_INDEX, KiShaderCreateByIndex, SHELL, 2) \
  X(NONE, KiShaderCapabilitiesGetIndices, CALL, 4) \
  X(KI_CALL_BACK_SESMAN_SHADER_CLASS_GET_INDICES, KiShaderClassGetIndices, CALL, 5) \
  X(NONE, KiEntityCreateControlInterface, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_TONE_MAP, KiEntityCreateToneMap, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_POSTPROCESS, KiEntityCreatePostprocess, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_PROCEDURAL_GEOMETRY, KiEntityCreateProceduralGeometry, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_PLUG_IN, KiEntityCreatePlugIn, REFUSED, 3) \
  X(NONE, KiEntityCreateRPCObject, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_VIEW, KiEntityCreateView, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_PRIMITIVE_GET_ENTITY, KiPrimitiveGetEntity, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_PRIMITIVE_SET_ENTITY, KiPrimitiveSetEntity, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_PRIMITIVE, KiEntityCreatePrimitive, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCHEME, KiEntityCreateScheme, CALL, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_RADIOSITY_CONTROL, KiEntityCreateRadiosityControl, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_RADIOSITY_REF, KiEntityCreateRadiosityRef, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_ENVIRONMENT, KiEntityCreateEnvironment, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCENERY, KiEntityCreateScenery, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_BACKGROUND, KiEntityCreateBackground, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_FOREGROUND, KiEntityCreateForeground, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCENE, KiEntityCreateScene, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_LIGHT, KiEntityCreateLight, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_LIGHT_STUDIO, KiEntityCreateLightStudio, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_ARCHIVE, KiEntityCreateArchive, REFUSED, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_TEXTURE_SPACE, KiEntityCreateTextureSpace, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_DECAL, KiEntityCreateDecal, CALL, 5) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SHADER, KiEntityCreateShader, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_MATERIAL, KiEntityCreateMaterial, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_RENDER_STYLE, KiEntityCreateRenderStyle, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_SESSION_VIEW_SET_SESSION, KiSessionViewSetSession, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SESSION_VIEW, KiEntityCreateSessionView, CALL, 5) \
  X(KI_CALL_BACK_SESMAN_SESSION_GET, KiSessionGet, CALL, 0) \
  X(KI_CALL_BACK_SESMAN_SESSION_SET, KiSessionSet, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_SESSION_LOOKUP, KiSessionLookup, CALL, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SESSION, KiEntityCreateSession, REFUSED, 2) \
  X(KI_CALL_BACK_SESMAN_MANAGER_TERMINATE, KiSessionManagerTerminate, REFUSED, 0) \
  X(KI_CALL_BACK_SESMAN_MANAGER_INITIALISE, KiSessionManagerInitialise, REFUSED, 1) \
  X(NONE, KiEntrySessionManager, CALL, 2) \
  X(KI_CALL_BACK_SESMAN_SESSION_NOTIFY, KiSessionNotify, NONE, -) \
  X(KI_CALL_BACK_SESMAN_SHADER_TABLE_MODIFY, KvShaderTableModify, NONE, -) \
  X(KI_CALL_BACK_SESMAN_ENTITY_ACTION, KiEntityAction, NONE, -) \
  X(KI_CALL_BACK_SESMAN_STRING_TO_GSTRING, KvStringToGString, NONE, -) \
  X(KI_CALL_BACK_SESMAN_KV_ENTITY_ACTION, KvEntityAction, NONE, -) \
  X(KI_CALL_BACK_SESMAN_KV_SESSION_NOTIFY, KvSessionNotify, NONE, -)


#endif
