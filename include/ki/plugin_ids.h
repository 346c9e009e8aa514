/*
** Ids owned by the plug-ins module (module 148, "kiplugin") and the plug-in
** database (module 158, "kiplgdb"): controls, call-backs, free lists,
** diagnostic numbers and the session events the plug-ins raise.
** Constants only; compiles alone as C.
*/
#ifndef KI_PLUGIN_IDS_H
#define KI_PLUGIN_IDS_H

#include "ki/ids.h"

/* Module 148's control: 32-bit boolean, show disabled shaders (false at start). */
#define KI_CONTROL_PLUGIN_SHOW_DISABLED 0x940001u

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_PLUGIN_INITIALISE 0x940001u        /* KiPlugInInitialise */
#define KI_CALL_BACK_PLUGIN_TERMINATE 0x940002u         /* KiPlugInTerminate */
#define KI_CALL_BACK_PLUGIN_SET_ARG 0x940003u           /* KiPlugInSetArg */
#define KI_CALL_BACK_PLUGIN_GET_ARG 0x940004u           /* KiPlugInGetArg(plug-in, key, in cell, out cell) */
#define KI_CALL_BACK_PLUGIN_SHADER_ENABLE 0x940005u     /* KiPlugInShaderEnable */
#define KI_CALL_BACK_PLUGIN_VALIDATE 0x940006u          /* KiPlugInValidate */
#define KI_CALL_BACK_PLUGIN_CREATE 0x940007u            /* KiPlugInCreate */
#define KI_CALL_BACK_PLUGIN_DESTROY 0x940008u           /* KiPlugInDestroy */
#define KI_CALL_BACK_PLUGIN_SHADER_DISABLE 0x940009u    /* KiPlugInShaderDisable */
#define KI_CALL_BACK_PLUGIN_SHADER_INITIALISE 0x94000Au /* KiPlugInShaderInitialise */
#define KI_CALL_BACK_PLUGIN_SHADER_UNLOAD 0x94000Cu     /* KiPlugInShaderUnload */

/* Free lists of module 148. */
#define KI_FREE_LIST_PLUGIN 0x940001u         /* one _KtPlugIn per block */
#define KI_FREE_LIST_PLUGIN_HANDLER 0x940002u /* one _KtPlugInHandler per block */

/* Plug-in classes ("KVD:class") and types ("KVD:type"). */
#define KI_PLUGIN_CLASS_SHADER_EXTENSION 2u
#define KI_PLUGIN_CLASS_SHADER 3u
#define KI_PLUGIN_CLASS_MODULE 4u
#define KI_PLUGIN_CLASS_DATABASE 5u
#define KI_PLUGIN_CLASS_HANDLER 6u
#define KI_PLUGIN_CLASS_ANY 255u     /* a handler of this class registers under any class */
#define KI_PLUGIN_CLASS_NONE 1024u   /* a new plug-in's class: no handler serves it */
#define KI_PLUGIN_TYPE_NATIVE 2u     /* code in a native bundle */
#define KI_PLUGIN_TYPE_ARCHIVE 3u    /* archive data */

/* "KVD:flags" bit 0: the plug-in is disabled. */
#define KI_PLUGIN_FLAG_DISABLED 0x1u

/* KiPlugInValidate's validity word. */
#define KI_PLUGIN_VALID 0u
#define KI_PLUGIN_NEEDS_NEWER_ENGINE 2u

/* The newest engine version a plug-in or handler may require. */
#define KI_PLUGIN_ENGINE_VERSION 0x8030000u
/* A handler's or plug-in's archive tag when its class has no archive payload. */
#define KI_PLUGIN_NO_KVA_TAG 0xFFFFFFFFu
/* The payload tags of the built-in shader and shader-extension handlers. */
#define KI_PLUGIN_TAG_SHADER_PROTOTYPE 0x9B0001u
#define KI_PLUGIN_TAG_SHADER_EXTENSION 0x9B0004u

/* Diagnostics of module 148 (numbers within the module). */
#define KI_PLUGIN_MSG_REGISTER_REFUSED 1335   /* warning: a handler could not be registered under a class */
#define KI_PLUGIN_MSG_UNREGISTER_FAILED 1336  /* warning: a class's handler could not be removed */
#define KI_PLUGIN_MSG_NO_CLASS_HANDLER 1337   /* warning: a class to enable has no handler */
#define KI_PLUGIN_MSG_SHADER_LOADED 1342      /* a shader plug-in was loaded */
#define KI_PLUGIN_MSG_NEEDS_NEWER 1343        /* warning: a plug-in needs a newer engine (its name) */
#define KI_PLUGIN_MSG_VERSIONS 1345           /* warning: required and current engine versions */
#define KI_PLUGIN_MSG_KEPT_NEWER 1364          /* debug: a merge kept the newer registered methods */
#define KI_PLUGIN_MSG_NATIVE_KIND 1357        /* warning: native code of the wrong precision or threading */
#define KI_PLUGIN_MSG_DATABASE_LOADED 1377    /* information: a database plug-in initialised */
#define KI_PLUGIN_MSG_DATABASE_FAILED 1378    /* warning: a database plug-in failed to initialise */
#define KI_PLUGIN_MSG_HANDLER_LOADED 1387     /* information: a handler plug-in initialised */
#define KI_PLUGIN_MSG_ARCHIVE_FAILED 1403      /* warning: a plug-in archive could not be read (its path) */
#define KI_PLUGIN_MSG_MODULE_LOADED 1410      /* information: a module plug-in initialised */
#define KI_PLUGIN_MSG_BUNDLE_REFUSED 1440     /* warning: a native bundle not opened (its path, the reason) */

/* Plug-in files: the archive elements, their versions and the object type
   a "PlugIn" element is read and written as through the object interface. */
#define KI_TAG_PLUGIN 0x940001u                     /* "PlugIn" */
#define KI_TAG_PLUGIN_LOCALE_INFO 0x940002u         /* "LocaleInfo" */
#define KI_PLUGIN_ELEMENT_VERSION 0x8000300u
#define KI_PLUGIN_LOCALE_ELEMENT_VERSION 0x7050000u
#define KI_OBJECT_PLUGIN 0x960001u
/* The plug-in of a plug-in entity (KiEntityGetVariable). */
#define KI_PLUGIN_ENTITY_VARIABLE 0x1800001u
/* A file or bundle that yields no plug-in. */
#define KI_STATUS_PLUGIN_REFUSED 0x20000100u

/* Session events the plug-ins raise (KiSessionNotify, kind 3). */
#define KI_PLUGIN_EVENT_NATIVE_KIND 134u        /* path, declared kind, required kind */
#define KI_PLUGIN_EVENT_NEEDS_NEWER 135u        /* plug-in name */
#define KI_PLUGIN_EVENT_ARCHIVE_FAILED 136u     /* path of an archive that could not be read */
#define KI_PLUGIN_EVENT_REGISTER_REFUSED 137u   /* class */
#define KI_PLUGIN_EVENT_UNREGISTER_FAILED 138u  /* class */
#define KI_PLUGIN_EVENT_NO_CLASS_HANDLER 139u   /* class */
#define KI_PLUGIN_EVENT_KEPT_NEWER 142u         /* name, registered and plug-in versions of a merge */

/* Module 158's controls: four 32-bit signed settings, stored and answered only. */
#define KI_CONTROL_PLGDB_SETTING_1 0x9E0001u /* 1 at start */
#define KI_CONTROL_PLGDB_SETTING_2 0x9E0002u /* 5 at start */
#define KI_CONTROL_PLGDB_SETTING_3 0x9E0003u /* 1 at start */
#define KI_CONTROL_PLGDB_SETTING_4 0x9E0004u /* 20 at start */

#endif
