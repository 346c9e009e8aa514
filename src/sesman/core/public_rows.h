/*
** Module 23's functions, one row each, in the order bytecode binds them:
** X(id, name, binding, cells). vm_bindings.cpp makes one table of them that
** answers the module's get-only call-backs (controls.cpp) and registers
** its bytecode bindings.
**
** id: the call-back id, or NONE for a name only bytecode sees.
** binding: BIND, bound through the adapter the kit generates from the
**   signature; ADAPT, the same through the function's sn_autostub_ adapter
**   in vm_bindings.cpp; REFUSE, bound but refused (the life cycle, setting
**   a class call-back, devices and text input, and everything that reads
**   or writes files or paths by name: a call answers the failure value and
**   stops the program); VARIADIC, a function with a variable argument list
**   or one taking an argument list, which no adapter can pass: a call-back
**   only, and a program importing it does not load; NONE, a call-back
**   bytecode does not see.
** cells: the number of cells the function takes (checked against it at
**   compile time); - for a name bytecode does not see.
** C++ only; included by vm_bindings.cpp alone.
*/
#ifndef KV_SN_PUBLIC_ROWS_H
#define KV_SN_PUBLIC_ROWS_H

#include "ki/sesman_ids.h"

#define KV_SN_FUNCTIONS(X) \
  X(KI_CALL_BACK_SESMAN_SESSION_TEXT_OUTPUT, KiSessionTextOutput, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_SESSION_TEXT_INPUT, KiSessionTextInput, REFUSE, 2) \
  X(KI_CALL_BACK_SESMAN_SESSION_DESTROY_DEVICE, KiSessionDestroyDevice, REFUSE, 4) \
  X(KI_CALL_BACK_SESMAN_SESSION_CREATE_DEVICE, KiSessionCreateDevice, REFUSE, 5) \
  X(KI_CALL_BACK_SESMAN_SESMAN_ASSERT, KiSesmanAssert, BIND, 3) \
  X(NONE, KiRenderQueueAction, BIND, 2) \
  X(NONE, KiApplicationGetThreadID, BIND, 0) \
  X(KI_CALL_BACK_SESMAN_APPLICATION_MODIFY_PATH, KiApplicationModifyPath, REFUSE, 4) \
  X(KI_CALL_BACK_SESMAN_MESSAGE_ID_GET_GSTRING, KiMessageIdGetGString, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_GSTRING_DESTROY, KiGStringDestroy, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_GSTRING_CREATE, KiGStringCreate, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_REFERENCE, KiEntityCreateReference, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_DIRECTORY, KiEntityCreateDirectory, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_GET_TYPE, KiEntityClassGetType, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_GET_ATTRIBUTE, KiEntityClassGetAttribute, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_SET_ATTRIBUTE, KiEntityClassSetAttribute, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_SET_CALL_BACK, KiEntityClassSetCallBack, REFUSE, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_DESTROY, KiEntityClassDestroy, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_CREATE_USER, KiEntityClassCreateUser, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CLASS_CREATE, KiEntityClassCreate, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_DEBUG, KiEntityDebug, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_READ, KiEntityRead, REFUSE, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_RESTORE, KiEntityRestore, REFUSE, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_WRITE, KiEntityWrite, REFUSE, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SAVE, KiEntitySave, REFUSE, 2) \
  X(NONE, KiEntityPurge, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_UPDATE, KiEntityUpdate, BIND, 2) \
  X(NONE, KiEntitySearch, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_FIND, KiEntityFind, BIND, 8) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_CHILDREN, KiEntityGetChildren, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_MERGE, KiEntityMerge, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SET_ENTITY, KiEntitySetEntity, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_TYPE, KiEntityGetType, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_IS_TYPE, KiEntityIsType, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_IS_LEAF, KiEntityIsLeaf, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_USER_DATA, KiEntityGetUserData, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SET_USER_DATA, KiEntitySetUserData, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_ENTITY_GET_VARIABLE, KiEntityGetVariable, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_SET_VARIABLE, KiEntitySetVariable, ADAPT, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_DESTROY, KiEntityDestroy, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_ASSIGN, KiEntityAssign, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_LINK, KiEntityLink, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_COPY, KiEntityCopy, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_COPY, KiEntityCreateCopy, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_USER, KiEntityCreateUser, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE, KiEntityCreate, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_CAPS_MASK_GET_ENTITY_MASK, KiCapsMaskGetEntityMask, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_MASK_GET_CAPS_MASK, KiEntityMaskGetCapsMask, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_MASK_GET_FLAGS, KiMaskGetFlags, VARIADIC, 2) \
  X(KI_CALL_BACK_SESMAN_MASK_BINARY_OPERATION, KiMaskBinaryOperation, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_MASK_OPERATION, KiMaskOperation, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_MASK_FLAG_OPERATION, KiMaskFlagOperation, VARIADIC, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_REF_DESTROY, KiEntityRefDestroy, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_REF_PREPEND, KiEntityRefPrepend, BIND, 2) \
  X(NONE, KiEntityRefGetNext, ADAPT, 1) \
  X(NONE, KiEntityRefGetEntity, ADAPT, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_STRING_GET_INDEX, KiShaderStringGetIndex, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_SHADER_INDEX_GET_HELP_STRING, KiShaderIndexGetHelpString, ADAPT, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_INDEX_GET_STRING, KiShaderIndexGetString, ADAPT, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_ENUM_GET_INDICES, KiShaderEnumGetIndices, ADAPT, 3) \
  X(KI_CALL_BACK_SESMAN_SHADER_ENQUIRE_BY_INDEX, KiShaderEnquireByIndex, ADAPT, 5) \
  X(KI_CALL_BACK_SESMAN_SHADER_GET_INDEX, KiShaderGetIndex, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_SHADER_QUERY_ARG_BY_INDEX, KiShaderQueryArgByIndex, ADAPT, 4) \
  X(KI_CALL_BACK_SESMAN_SHADER_SET_ARG_BY_INDEX, KiShaderSetArgByIndex, ADAPT, 3) \
  X(KI_CALL_BACK_SESMAN_SHADER_CREATE_BY_INDEX, KiShaderCreateByIndex, ADAPT, 2) \
  X(NONE, KiShaderCapabilitiesGetIndices, BIND, 4) \
  X(KI_CALL_BACK_SESMAN_SHADER_CLASS_GET_INDICES, KiShaderClassGetIndices, BIND, 5) \
  X(NONE, KiEntityCreateControlInterface, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_TONE_MAP, KiEntityCreateToneMap, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_POSTPROCESS, KiEntityCreatePostprocess, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_PROCEDURAL_GEOMETRY, KiEntityCreateProceduralGeometry, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_PLUG_IN, KiEntityCreatePlugIn, REFUSE, 3) \
  X(NONE, KiEntityCreateRPCObject, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_VIEW, KiEntityCreateView, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_PRIMITIVE_GET_ENTITY, KiPrimitiveGetEntity, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_PRIMITIVE_SET_ENTITY, KiPrimitiveSetEntity, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_PRIMITIVE, KiEntityCreatePrimitive, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCHEME, KiEntityCreateScheme, BIND, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_RADIOSITY_CONTROL, KiEntityCreateRadiosityControl, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_RADIOSITY_REF, KiEntityCreateRadiosityRef, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_ENVIRONMENT, KiEntityCreateEnvironment, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCENERY, KiEntityCreateScenery, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_BACKGROUND, KiEntityCreateBackground, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_FOREGROUND, KiEntityCreateForeground, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCENE, KiEntityCreateScene, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_LIGHT, KiEntityCreateLight, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_LIGHT_STUDIO, KiEntityCreateLightStudio, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_ARCHIVE, KiEntityCreateArchive, REFUSE, 3) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_TEXTURE_SPACE, KiEntityCreateTextureSpace, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_DECAL, KiEntityCreateDecal, BIND, 5) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SHADER, KiEntityCreateShader, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_MATERIAL, KiEntityCreateMaterial, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_RENDER_STYLE, KiEntityCreateRenderStyle, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_SESSION_VIEW_SET_SESSION, KiSessionViewSetSession, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SESSION_VIEW, KiEntityCreateSessionView, BIND, 5) \
  X(KI_CALL_BACK_SESMAN_SESSION_GET, KiSessionGet, BIND, 0) \
  X(KI_CALL_BACK_SESMAN_SESSION_SET, KiSessionSet, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_SESSION_LOOKUP, KiSessionLookup, BIND, 1) \
  X(KI_CALL_BACK_SESMAN_ENTITY_CREATE_SESSION, KiEntityCreateSession, REFUSE, 2) \
  X(KI_CALL_BACK_SESMAN_MANAGER_TERMINATE, KiSessionManagerTerminate, REFUSE, 0) \
  X(KI_CALL_BACK_SESMAN_MANAGER_INITIALISE, KiSessionManagerInitialise, REFUSE, 1) \
  X(NONE, KiEntrySessionManager, BIND, 2) \
  X(KI_CALL_BACK_SESMAN_SESSION_NOTIFY, KiSessionNotify, NONE, -) \
  X(KI_CALL_BACK_SESMAN_SHADER_TABLE_MODIFY, KvShaderTableModify, NONE, -) \
  X(KI_CALL_BACK_SESMAN_ENTITY_ACTION, KiEntityAction, NONE, -) \
  X(KI_CALL_BACK_SESMAN_STRING_TO_GSTRING, KvStringToGString, NONE, -) \
  X(KI_CALL_BACK_SESMAN_KV_ENTITY_ACTION, KvEntityAction, NONE, -) \
  X(KI_CALL_BACK_SESMAN_KV_SESSION_NOTIFY, KvSessionNotify, NONE, -)


#endif
