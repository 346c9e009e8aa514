/*
** Ids owned by the shader database (module 155, "kishaddb"): its controls,
** its call-back numbers (get only), the enquiries of prototypes and
** parameter definitions, and the classes of other modules that the
** database creates or knows by number. Stable numbers: archives, plug-ins
** and bytecode address them by value. Constants only; compiles alone as C.
*/
#ifndef KI_SHADERDB_IDS_H
#define KI_SHADERDB_IDS_H

#include "ki/ids.h"

/* ---- Controls (KiControlGet/KiControlSet) ---- */

#define KI_CONTROL_SHADERDB_WARNING_LEVEL 0x9B0001u  /* KtBitfield, default 15; 64 and above refused */
#define KI_CONTROL_SHADERDB_ENGINE_VERSION 0x9B0002u /* KtEnum, default 0x8030300; switches every prototype */
#define KI_CONTROL_SHADERDB_UI_SETUP 0x9B0003u       /* KtBitfield, 2; read only (KI_STATUS_NOT_SUPPORTED) */
#define KI_CONTROL_SHADERDB_ALLOW_SEALED 0x9B0004u   /* KtBoolean, default 0 */
#define KI_CONTROL_SHADERDB_HIDE_SEALED 0x9B0005u    /* KtBoolean, default 0 */
#define KI_CONTROL_SHADERDB_ISOLATE_SETUP 0x9B0006u  /* KtBoolean, default 0 */
#define KI_CONTROL_SHADERDB_SETUP_NO_BACKGROUND 0x9B0007u /* KtBoolean, default 0 */
#define KI_CONTROL_SHADERDB_SETUP_IMAGE_PATH 0x9B0080u    /* KtString, null; the set keeps a copy */

/* ---- Call-back numbers (KiCallBackGet); each answers the function named ---- */

#define KI_CALL_BACK_SHADERDB_GET_SHADER_DATA 0x9B0001u        /* KvShaderGetData */
#define KI_CALL_BACK_SHADERDB_CURRENT_PROTO 0x9B0002u          /* KvShaderGetCurrentProto */
#define KI_CALL_BACK_SHADERDB_EXISTS 0x9B0003u                 /* KvShaderExists */
#define KI_CALL_BACK_SHADERDB_ADD_CAPABILITY 0x9B0400u         /* KvShaderPrototypeAddCapability */
#define KI_CALL_BACK_SHADERDB_HAS_CAPABILITY 0x9B0401u         /* KiShaderHasCapability */
#define KI_CALL_BACK_SHADERDB_DICTIONARY_DESTROY 0x9B0402u     /* KiDataDictionaryDestroy */
#define KI_CALL_BACK_SHADERDB_DICTIONARY_ADD 0x9B0403u         /* KiDataDictionaryAdd */
#define KI_CALL_BACK_SHADERDB_DICTIONARY_FIND_HISTORY 0x9B0404u /* KiDataDictionaryFindHistory */
#define KI_CALL_BACK_SHADERDB_DICTIONARY_FIND 0x9B0405u        /* KiDataDictionaryFindDefinition */
#define KI_CALL_BACK_SHADERDB_DICTIONARY_GET 0x9B0406u         /* KiDataDictionaryGet */
#define KI_CALL_BACK_SHADERDB_GET_FLAGS 0x9B0408u              /* KiShaderGetFlags */
#define KI_CALL_BACK_SHADERDB_ENQUIRE 0x9B0409u                /* KiShaderEnquire */
#define KI_CALL_BACK_SHADERDB_POSTRENDER 0x9B040Eu             /* KiShaderPostrender */
#define KI_CALL_BACK_SHADERDB_PRERENDER 0x9B040Fu              /* KiShaderPrerender */
#define KI_CALL_BACK_SHADERDB_RESET 0x9B0410u                  /* KiShaderReset */
#define KI_CALL_BACK_SHADERDB_COPY 0x9B0412u                   /* KiShaderCopy */
#define KI_CALL_BACK_SHADERDB_DESTROY 0x9B0413u                /* KiShaderDestroy */
#define KI_CALL_BACK_SHADERDB_CREATE 0x9B0415u                 /* KiShaderCreate */
#define KI_CALL_BACK_SHADERDB_GET_ARG 0x9B0418u                /* KiShaderGetArg */
#define KI_CALL_BACK_SHADERDB_SET_ARG 0x9B0419u                /* KiShaderSetArg */
#define KI_CALL_BACK_SHADERDB_GET_PREDEFINED_ARG 0x9B041Au   /* KiShaderGetPredefinedArg */
#define KI_CALL_BACK_SHADERDB_EXECUTE_ENTRY 0x9B041Du          /* KiShaderExecuteEntry */
#define KI_CALL_BACK_SHADERDB_DECREMENT_REFERENCE_COUNT 0x9B042Au /* KiShaderDecrementReferenceCount */
#define KI_CALL_BACK_SHADERDB_INCREMENT_REFERENCE_COUNT 0x9B042Bu /* KiShaderIncrementReferenceCount */
#define KI_CALL_BACK_SHADERDB_GET_ENTRY 0x9B042Cu              /* KiShaderGetEntry */
#define KI_CALL_BACK_SHADERDB_SET_ENTRY 0x9B042Du              /* KiShaderSetEntry */
#define KI_CALL_BACK_SHADERDB_GET_GLOBAL_USE 0x9B042Eu         /* KiShaderGetGlobalUse */
#define KI_CALL_BACK_SHADERDB_SET_GLOBAL_USE 0x9B0430u         /* KiShaderSetGlobalUse */
#define KI_CALL_BACK_SHADERDB_USE_GLOBAL 0x9B0431u             /* KiShaderUseGlobal */
#define KI_CALL_BACK_SHADERDB_GET_SHADER_PROTOTYPE 0x9B0432u   /* KiShaderGetShaderPrototype */
#define KI_CALL_BACK_SHADERDB_ARG_FIND_FROM_NAME 0x9B0433u     /* KiShaderArgFindFromName */
#define KI_CALL_BACK_SHADERDB_PARAMETER_ENQUIRE 0x9B0434u      /* KiShaderParameterEnquire */
#define KI_CALL_BACK_SHADERDB_GET_PROTOTYPES 0x9B0435u         /* KiShaderGetPrototypes */
#define KI_CALL_BACK_SHADERDB_CLASS_CREATE 0x9B0436u           /* KiShaderClassCreate */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_COMMIT 0x9B0437u       /* KiShaderPrototypeCommit */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_CREATE_INSTANCE 0x9B0438u  /* KiShaderPrototypeCreateInstance */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_DESTROY_INSTANCE 0x9B0439u /* KiShaderPrototypeDestroyInstance */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_REGISTER 0x9B043Au     /* KiShaderPrototypeRegister */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_UNREGISTER 0x9B043Bu   /* KiShaderPrototypeUnregister */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_SET_ARG 0x9B043Cu      /* KiShaderPrototypeSetArg */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_GET_ARG 0x9B043Du      /* KiShaderPrototypeGetArg */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_CREATE 0x9B0440u       /* KiShaderPrototypeCreate */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_GET_LATEST_VERSION 0x9B0441u /* KvShaderPrototypeGetLatestVersion */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_OVERRIDE 0x9B0442u     /* KiShaderPrototypeOverride */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_ENQUIRE 0x9B0443u      /* KiShaderPrototypeEnquire */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_FIND_FROM_NAME 0x9B0444u /* KiShaderPrototypeFindFromName */
#define KI_CALL_BACK_SHADERDB_ARG_SEAL 0x9B0445u               /* KiShaderArgSeal */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_HIDE 0x9B0446u         /* KiShaderPrototypeHide */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_UNHIDE 0x9B0447u       /* KiShaderPrototypeUnhide */
#define KI_CALL_BACK_SHADERDB_PROTOTYPE_IS_HIDDEN 0x9B0448u    /* KiShaderPrototypeIsHidden */
#define KI_CALL_BACK_SHADERDB_GET_ARG_FLAGS 0x9B0449u          /* KiShaderGetArgFlags */
#define KI_CALL_BACK_SHADERDB_SET_ARG_FLAGS 0x9B044Au          /* KiShaderSetArgFlags */

/* ---- Enquiries of KiShaderPrototypeEnquire (and KiShaderPrototypeOverride) ---- */

#define KI_SHADER_PROTO_NAME 0x9B0001u          /* {10, name} */
#define KI_SHADER_PROTO_CLASS 0x9B0002u         /* {5, class id} */
#define KI_SHADER_PROTO_VERSION 0x9B0003u       /* {5, version word}; override: switch version */
#define KI_SHADER_PROTO_PARAMETERS 0x9B0004u    /* {11, argument list}; qualifier {5, version} */
#define KI_SHADER_PROTO_PARAM_HISTORY 0x9B0005u /* qualifier {11, definition}: {11, its history} */
#define KI_SHADER_PROTO_VERSIONS 0x9B0006u      /* {11, version history} */
#define KI_SHADER_PROTO_HAS_SCALE 0x9B0007u     /* {6, flag} */
#define KI_SHADER_PROTO_HAS_DIMENSION 0x9B0008u /* {6, flag} */
#define KI_SHADER_PROTO_LOCALE_NAME 0x9B0009u   /* the name in a locale; qualifier: the locale */
#define KI_SHADER_PROTO_HELP 0x9B000Au          /* the help text in a locale; qualifier: the locale */

/* ---- Enquiries of KiShaderParameterEnquire ---- */

#define KI_SHADER_PARAM_DATA_TYPE 0x9B0000u
#define KI_SHADER_PARAM_RANGE_KIND 0x9B0001u   /* {5, 0 none, 1 range < 2 components, 2 range, 3 list} */
#define KI_SHADER_PARAM_RANGE_BASE 0x9B0002u
#define KI_SHADER_PARAM_RANGE_COUNT 0x9B0003u
#define KI_SHADER_PARAM_RANGE_FLAGS 0x9B0004u  /* {17, per-limit finite flags} */
#define KI_SHADER_PARAM_RANGE_VALUES 0x9B0005u /* {11, limits or list values} */
#define KI_SHADER_PARAM_HINT_KIND 0x9B0006u    /* KI_SHADER_PARAM_HINT_KIND..HINT_VALUES: the same for the hint */
#define KI_SHADER_PARAM_HINT_VALUES 0x9B000Au
#define KI_SHADER_PARAM_RANGE_TEXT 0x9B000Bu
#define KI_SHADER_PARAM_HINT_TEXT 0x9B000Cu

/* ---- Archive elements of prototypes ---- */

#define KI_TAG_SHADERDB_PROTOTYPE 0x9B0001u       /* "ShaderPrototype": one prototype */
#define KI_TAG_SHADERDB_METHOD 0x9B0002u          /* "Method": {code kind, entry, its code} */
#define KI_TAG_SHADERDB_LOCALE_NAME 0x9B0003u     /* "LocaleName": {locale, name} */
#define KI_TAG_SHADERDB_PROTOTYPES_LIST 0x9B0004u /* "ShaderPrototypesList": a reference list of prototypes */
#define KI_TAG_SHADERDB_LOCALE_HELP 0x9B0005u     /* "LocaleHelp": {locale, help text} */
#define KI_SHADERDB_PROTOTYPE_ELEMENT_VERSION 0x7060000u /* of "ShaderPrototype" and the list */

/* ---- Classes of other modules the database knows by number ---- */

#define KI_SHADER_CLASS_INTERFACE 0x8C0001u   /* created by the database at initialise */
#define KI_SHADER_CLASS_POSTPROCESS 0x440001u /* placeholders of this class take the interface version */
#define KI_SHADER_CLASS_REALTIME_LIBS 0x6F0001u /* GPU library shaders that GPU texts include */

/* A prototype's capability numbers: below 100 a class, by its ordinal (the
   shading classes 0x50001-0x5000f in order, then post-process, interface
   and GPU library); from 100 interface classes and features. */
typedef enum KiShaderCapability {
  KI_SHADER_CAPABILITY_COLOUR = 0,
  KI_SHADER_CAPABILITY_REFLECTANCE = 1,
  KI_SHADER_CAPABILITY_TRANSPARENCY = 2,
  KI_SHADER_CAPABILITY_DISPLACEMENT = 3,
  KI_SHADER_CAPABILITY_TEXTURE_SPACE = 4,
  KI_SHADER_CAPABILITY_FOREGROUND = 5,
  KI_SHADER_CAPABILITY_BACKGROUND = 6,
  KI_SHADER_CAPABILITY_LIGHT = 7,
  KI_SHADER_CAPABILITY_FILTER = 9,
  KI_SHADER_CAPABILITY_TONE = 11,
  KI_SHADER_CAPABILITY_PIPELINE = 13,
  KI_SHADER_CAPABILITY_VERTEX = 14,
  KI_SHADER_CAPABILITY_POSTPROCESS = 15,
  KI_SHADER_CAPABILITY_INTERFACE = 16,
  KI_SHADER_CAPABILITY_REALTIME_LIBS = 17,
  KI_SHADER_CAPABILITY_FEATURES = 100
} KiShaderCapability;

#ifdef __cplusplus
static_assert(KI_CALL_BACK_SHADERDB_CREATE == KI_ID(KI_MODULE_SHADERDB, 0x415), "shader database call-backs");
#endif

#endif
