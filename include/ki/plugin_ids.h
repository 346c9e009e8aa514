/*
** Ids owned by the plug-ins module (module 148, "kiplugin"), the plug-in
** database (module 158, "kiplgdb") and the plug-ins manager (module 164,
** "kiplgman"): controls, call-backs, free lists, archive tags, diagnostic
** numbers, the session events the plug-ins raise, the manager's policy
** events and answers and a description's state word.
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
/* What a plug-in entity says of the plug-in it stands for, and its install
   action (yields the installed description). */
#define KI_PLUGIN_ENTITY_VAR_NAME 0x1800002u     /* KtString */
#define KI_PLUGIN_ENTITY_VAR_VERSION 0x1800003u  /* KtVersion */
#define KI_PLUGIN_ENTITY_VAR_SUPPLIER 0x1800005u /* KtString */
#define KI_PLUGIN_ENTITY_VAR_VERSION_TEXT 0x1800004u  /* KtString: the version as text */
#define KI_PLUGIN_ENTITY_VAR_FLAGS 0x1808006u         /* KtBitfield: the entity's flags */
#define KI_PLUGIN_ENTITY_VAR_ARCHIVE_FLAGS 0x1808007u /* KtBoolean: write the flags into "KVD:flags" */
#define KI_PLUGIN_ENTITY_ACTION_INSTALL 0x1800001u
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

/* ---- The plug-ins manager (module 164, "kiplgman") ---- */

/* Controls. */
#define KI_CONTROL_PLUGINS_ACTIVE 0xA40001u           /* 32-bit boolean, true at start */
#define KI_CONTROL_PLUGINS_DIRECTORY 0xA40002u        /* string: the plug-ins folder */
#define KI_CONTROL_PLUGINS_RESCAN 0xA40003u           /* 32-bit boolean: scan at start even with a configuration */
#define KI_CONTROL_PLUGINS_POLICY_DATA 0xA40004u      /* generic pointer handed back to the policy */
#define KI_CONTROL_PLUGINS_POLICY 0xA40005u           /* KtPlugInsPolicy */
#define KI_CONTROL_PLUGINS_CONFIG_READ_ONLY 0xA40006u /* 32-bit boolean: never write the configuration */

/* Call-back numbers (KiCallBackGet). */
#define KI_CALL_BACK_PLUGINS_INITIALISE 0xA40001u
#define KI_CALL_BACK_PLUGINS_LIST_REBUILD 0xA40002u
#define KI_CALL_BACK_PLUGINS_LOAD 0xA40003u
#define KI_CALL_BACK_PLUGINS_FIND 0xA40004u
#define KI_CALL_BACK_PLUGINS_FIND_PLUGIN_DESC 0xA40005u
#define KI_CALL_BACK_PLUGINS_IS_NEW_PLUGIN 0xA40006u
#define KI_CALL_BACK_PLUGINS_INSTALL_FROM_FILE 0xA40007u
#define KI_CALL_BACK_PLUGINS_INSTALL_PLUGIN 0xA40008u
#define KI_CALL_BACK_PLUGINS_REMOVE_PLUGIN 0xA40009u
#define KI_CALL_BACK_PLUGINS_RESTORE_PLUGIN 0xA4000Au
#define KI_CALL_BACK_PLUGINS_ENABLE_PLUGIN 0xA4000Bu
#define KI_CALL_BACK_PLUGINS_DISABLE_PLUGIN 0xA4000Cu
#define KI_CALL_BACK_PLUGIN_DESC_GET_PLUGIN 0xA4000Du
#define KI_CALL_BACK_PLUGIN_DESC_GET_STATE 0xA4000Eu
#define KI_CALL_BACK_PLUGIN_DESC_GET_FILE_NAME 0xA4000Fu
#define KI_CALL_BACK_PLUGIN_DESC_GET_PLUGIN_ARG 0xA40010u
#define KI_CALL_BACK_PLUGIN_DESC_SET_PLUGIN_ARG 0xA40011u
#define KI_CALL_BACK_PLUGIN_DESC_REFERENCE_APPEND 0xA40012u
#define KI_CALL_BACK_PLUGIN_DESC_REFERENCE_CREATE 0xA40013u
#define KI_CALL_BACK_PLUGIN_DESC_REFERENCE_DESTROY 0xA40014u
#define KI_CALL_BACK_PLUGIN_DESC_REFERENCE_REMOVE 0xA40015u
#define KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIER_ADD 0xA40016u
#define KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIER_FIND 0xA40017u
#define KI_CALL_BACK_PLUGINS_GET_TRUSTED_SUPPLIERS 0xA40018u
#define KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIER_REMOVE 0xA40019u
#define KI_CALL_BACK_PLUGINS_TRUSTED_SUPPLIERS_CLEAR 0xA4001Au
#define KI_CALL_BACK_PLUGINS_COMMIT 0xA4001Bu

/* The description free list. */
#define KI_FREE_LIST_PLUGIN_DESC 0xA40001u

/* The configuration archive's elements and their version. */
#define KI_TAG_PLUGIN_DESC 0xA40001u                /* "PlugInDesc" */
#define KI_TAG_PLUGINS_STRING_LIST 0xA40002u        /* "StringList" */
#define KI_TAG_PLUGINS_LIST 0xA40003u               /* "PlugInsList" */
#define KI_TAG_PLUGINS_TRUSTED_SUPPLIERS 0xA40004u  /* "TrustedSuppliers" */
#define KI_TAG_PLUGINS_CONFIGURATION 0xA40005u      /* "PlugInsManagerConfiguration" */
#define KI_PLUGINS_ELEMENT_VERSION 0x7050000u

/* Diagnostics of module 164. */
#define KI_PLUGINS_MSG_NOT_OPERATIONAL 1346  /* information: the configuration of a folder is not kept (the folder) */
#define KI_PLUGINS_MSG_SCANNING 1381         /* information: a folder is scanned (the folder) */
#define KI_PLUGINS_MSG_NATIVE_NOT_OPENED 1382 /* warning: a new native bundle left unopened without a policy (its path) */
#define KI_PLUGINS_MSG_PATH_REFUSED 1383     /* warning: a pending path outside the plug-ins folders left alone (the path) */

/* Policy events (KtPlugInsPolicy) and the answers they read. */
#define KI_PLUGINS_EVENT_FIRST_RUN 1u
#define KI_PLUGINS_EVENT_NEW_FILE 2u
#define KI_PLUGINS_EVENT_LOAD 3u
#define KI_PLUGINS_EVENT_INSTALL_FROM_FILE 4u
#define KI_PLUGINS_EVENT_INSTALL_PLUGIN 5u
#define KI_PLUGINS_EVENT_ARCHIVE 6u
#define KI_PLUGINS_EVENT_DELETE 7u
#define KI_PLUGINS_EVENT_RESTORE 8u
#define KI_PLUGINS_EVENT_ENABLE 9u
#define KI_PLUGINS_EVENT_DISABLE 10u
#define KI_PLUGINS_EVENT_SUSPECTS 11u
#define KI_PLUGINS_ANSWER_DEFAULT 1u       /* any event: do what the default policy does */
#define KI_PLUGINS_INSTALL_REJECT 2u
#define KI_PLUGINS_INSTALL_ENABLED 3u
#define KI_PLUGINS_INSTALL_SUSPENDED 4u
#define KI_PLUGINS_INSTALL_AND_ARCHIVE 5u
#define KI_PLUGINS_INSTALL_ARCHIVED 6u
#define KI_PLUGINS_INSTALL_SUSPENDED_TOO 10u
#define KI_PLUGINS_LOAD_SKIP 7u
#define KI_PLUGINS_LOAD_PREFERRED 8u
#define KI_PLUGINS_LOAD_LOWER 9u
#define KI_PLUGINS_REMOVE_DELETE 11u
#define KI_PLUGINS_REMOVE_ARCHIVE 12u
#define KI_PLUGINS_RESTORE_SUSPENDED 13u
#define KI_PLUGINS_RESTORE_NO_LOAD 14u
#define KI_PLUGINS_ENABLE_NO_LOAD 15u

/* A description's state word: origin, load, disposition and reason fields. */
#define KI_PLUGIN_DESC_ORIGIN_MASK 0x3u
#define KI_PLUGIN_DESC_LOAD_MASK 0xCu
#define KI_PLUGIN_DESC_DISPOSITION_MASK 0xFF0u
#define KI_PLUGIN_DESC_REASON_MASK 0xFFFFF000u
#define KI_PLUGIN_DESC_NEW 0x1u
#define KI_PLUGIN_DESC_INSTALLED 0x2u
#define KI_PLUGIN_DESC_NOT_LOADED 0x4u
#define KI_PLUGIN_DESC_LOADED 0x8u
#define KI_PLUGIN_DESC_ENABLED 0x10u
#define KI_PLUGIN_DESC_DISABLED 0x20u
#define KI_PLUGIN_DESC_SUSPENDED 0x40u
#define KI_PLUGIN_DESC_ARCHIVED 0x80u
#define KI_PLUGIN_DESC_ARCHIVE_PENDING 0x100u
#define KI_PLUGIN_DESC_REMOVED 0x200u
#define KI_PLUGIN_REASON_NONE 0x1000u
#define KI_PLUGIN_REASON_ENABLED_AT_START 0x2000u
#define KI_PLUGIN_REASON_NO_FILE 0x4000u
#define KI_PLUGIN_REASON_LOAD_FAILED 0x8000u
#define KI_PLUGIN_REASON_INIT_FAILED 0x10000u
#define KI_PLUGIN_REASON_DISABLED_AT_START 0x20000u
#define KI_PLUGIN_REASON_SUSPENDED 0x40000u
#define KI_PLUGIN_REASON_ARCHIVED 0x80000u
#define KI_PLUGIN_REASON_ARCHIVE_PENDING 0x100000u
#define KI_PLUGIN_REASON_REMOVED 0x200000u
#define KI_PLUGIN_REASON_SKIPPED 0x400000u
#define KI_PLUGIN_REASON_OTHER_VERSION_LOADED 0x800000u
#define KI_PLUGIN_REASON_NEWER_VERSION 0x1000000u
#define KI_PLUGIN_REASON_ENGINE_TOO_OLD 0x2000000u
#define KI_PLUGIN_REASON_SUSPECTED 0x4000000u
#define KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER 0x80000000u
/* KiPlugInsFind: every state, any class, the latest version only. */
#define KI_PLUGINS_FIND_ANY_STATE 0xFFFFFFFFu
#define KI_PLUGINS_FIND_ANY_CLASS 0x400u
#define KI_PLUGINS_FIND_LATEST 0xFFFFF0FFu

#endif
