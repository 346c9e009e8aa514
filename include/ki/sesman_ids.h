/*
** Ids owned by the session manager (module 23, "kisesman"): its controls,
** call-backs, execute ids, free lists, archive tags and the module state
** bits. Constants only; compiles alone as C. Stable numbers: applications,
** plug-ins and archives address them by value.
*/
#ifndef KI_SESMAN_IDS_H
#define KI_SESMAN_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). Sets read the cell's value without
   its type unless noted; unknown and read-only ids answer
   KI_STATUS_BAD_ARGUMENT. */
#define KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS 0x170001u   /* KtBitfield: flags of new items */
#define KI_CONTROL_SESMAN_ARCHIVE_PATH 0x170002u       /* KtString: adds an archive search path */
#define KI_CONTROL_SESMAN_NOTIFY_HANDLER 0x170003u     /* KtFunc: notification handler */
#define KI_CONTROL_SESMAN_VERSION 0x170004u            /* KtNat32, read-only */
#define KI_CONTROL_SESMAN_CUSTOMISE 0x170005u          /* KtString */
#define KI_CONTROL_SESMAN_LOCALE 0x170006u             /* KtString */
#define KI_CONTROL_SESMAN_ROOT 0x170007u               /* KtString: data directory, set once */
#define KI_CONTROL_SESMAN_FLAGS 0x170008u              /* KtBitfield, flag operation */
#define KI_CONTROL_SESMAN_CREATE_DEVICE 0x170009u      /* KtFunc */
#define KI_CONTROL_SESMAN_DESTROY_DEVICE 0x17000Au     /* KtFunc */
#define KI_CONTROL_SESMAN_PRIM_ENTITY_ASSOC 0x17000Bu  /* KtGenericPtr: entity mask */
#define KI_CONTROL_SESMAN_CUSTOM_SHADERS 0x170010u     /* KtString: shader table file */
#define KI_CONTROL_SESMAN_IMAGE_FILTER_READ 0x170011u  /* KtString, read-only */
#define KI_CONTROL_SESMAN_FILE_MODE 0x170012u          /* KtBitfield, flag operation */
#define KI_CONTROL_SESMAN_DEFERRED_READ 0x170013u      /* KtBoolean */
#define KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE 0x170014u   /* KtBoolean */
#define KI_CONTROL_SESMAN_IMAGE_FILTER_3 0x170015u     /* KtString, read-only */
#define KI_CONTROL_SESMAN_IMAGE_FILTER_5 0x170016u     /* KtString, read-only */
#define KI_CONTROL_SESMAN_RENDER_PHASES 0x170017u      /* KtBitfield: render-phase settings */
#define KI_CONTROL_SESMAN_VIEW_SETTING 0x170018u       /* KtBoolean */
#define KI_CONTROL_SESMAN_ANNOUNCE_DESTROY 0x170019u   /* KtBoolean */
#define KI_CONTROL_SESMAN_CAMERA_SENSE 0x170032u       /* KtBitfield, flag operation */
#define KI_CONTROL_SESMAN_SCAN_MARKER_LENGTH 0x170033u /* KtNat32 */
#define KI_CONTROL_SESMAN_SCAN_MARKER_COLOUR 0x170034u /* KtColour */
#define KI_CONTROL_SESMAN_INTERRUPT_FLAGS 0x170035u    /* KtBitfield, flag operation */
#define KI_CONTROL_SESMAN_LIGHT_VIEW_FLAGS 0x170036u   /* KtBitfield, flag operation */
#define KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE 0x170037u   /* KtDouble: below 1e-5 stores 1.0 */
#define KI_CONTROL_SESMAN_VIEW_UPDATE_FLAGS 0x170038u  /* KtBitfield, flag operation */
#define KI_CONTROL_SESMAN_PROGRESS_FLAGS 0x170039u     /* KtBitfield, flag operation */
#define KI_CONTROL_SESMAN_WEIGHT_ALL 0x17003Au         /* KtDouble: phase weight -1 */
#define KI_CONTROL_SESMAN_WEIGHT_RADIOSITY 0x17003Bu   /* KtDouble: phase 0 */
#define KI_CONTROL_SESMAN_WEIGHT_PHOTONS 0x17003Cu     /* not served */
#define KI_CONTROL_SESMAN_WEIGHT_CAUSTICS 0x17003Du    /* not served */
#define KI_CONTROL_SESMAN_WEIGHT_GATHER 0x17003Eu      /* KtDouble: phase 3 */
#define KI_CONTROL_SESMAN_WEIGHT_TONE 0x17003Fu        /* KtDouble: phase 4 */
#define KI_CONTROL_SESMAN_WEIGHT_RENDER 0x170040u      /* KtDouble: phase 5 */
#define KI_CONTROL_SESMAN_WEIGHT_POST 0x170041u        /* KtDouble: phase 6 */
#define KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_0 0x170042u /* KtDouble; 0x170043-0x170046 follow */
#define KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_4 0x170046u
#define KI_CONTROL_SESMAN_TONE_SETTING_1 0x170047u     /* KtBoolean; the cell must be typed */
#define KI_CONTROL_SESMAN_TONE_SETTING_2 0x170048u     /* KtBoolean; the cell must be typed */

/* Call-backs: the one settable id, then the get-only public functions. */
#define KI_CALL_BACK_SESMAN_MATERIAL_NAME 0x170001u    /* names the material of a primitive's entity */
#define KI_CALL_BACK_SESMAN_FIRST_FUNCTION 0x170400u   /* KiSessionTextOutput */
#define KI_CALL_BACK_SESMAN_SESSION_NOTIFY 0x170455u   /* KiSessionNotify */
#define KI_CALL_BACK_SESMAN_MANAGER_TERMINATE 0x17045Bu
#define KI_CALL_BACK_SESMAN_MANAGER_INITIALISE 0x17045Cu
#define KI_CALL_BACK_SESMAN_SHADER_TABLE_MODIFY 0x1704B0u /* KvShaderTableModify */
#define KI_CALL_BACK_SESMAN_LAST_FUNCTION 0x1704B3u    /* KvSessionNotify */

/* Execute ids: choose a renderer and execute it. */
#define KI_EXECUTE_SESMAN_RENDER 0x170001u
#define KI_EXECUTE_SESMAN_PREVIEW 0x170002u
#define KI_EXECUTE_SESMAN_FULL_RENDER 0x170003u

/* Free lists. */
#define KI_FREE_LIST_SESMAN_GUARD 0x170003u            /* interface guard descriptors */
#define KI_FREE_LIST_SESMAN_NOTIFY 0x170004u           /* notification and progress records */
#define KI_FREE_LIST_SESMAN_MESSAGES 0x170005u         /* message catalogues */
#define KI_FREE_LIST_SESMAN_HANDLES 0x170011u          /* entity handles */
#define KI_FREE_LIST_SESMAN_ITEMS 0x170012u            /* entity items */
#define KI_FREE_LIST_SESMAN_CLASSES 0x170013u          /* entity classes */
#define KI_FREE_LIST_SESMAN_REFS 0x170015u             /* entity reference nodes */
#define KI_FREE_LIST_SESMAN_MASKS 0x170016u            /* entity masks */
#define KI_FREE_LIST_SESMAN_LIGHT_PRIMS 0x170041u      /* light primitives */
#define KI_FREE_LIST_SESMAN_DEFERRED 0x170055u         /* deferred-read proxies */
#define KI_FREE_LIST_SESMAN_LOCKS 0x170062u            /* lock records */
#define KI_FREE_LIST_SESMAN_CONSTANTS 0x170063u        /* interned constant strings */

/* Progress keys of the session manager's own brackets. */
#define KI_PROGRESS_SESMAN_START 0x170100u             /* the start, message 606 */
#define KI_PROGRESS_SESMAN_STREAM 0x170300u            /* entity reading and writing */

/* Archive tags. */
#define KI_TAG_SESMAN_UNKNOWN_ENTITY 0x17002Bu         /* items of unknown classes */
#define KI_TAG_SESMAN_SHADER_DESC 0x170065u            /* "ShaderDesc": user classes' type data */

/* Ids of other modules that the session manager sets or executes; their
   own modules are not built yet, so they are named here until then. */
#define KI_CONTROL_SESMAN_SHADING_PHASE_SWITCH 0x50035u /* shading: boolean of render-phase bit 0x2 */
#define KI_CONTROL_SESMAN_VIEWS_READY 0x90007u          /* views: set to boolean 1 in service */
#define KI_CONTROL_SESMAN_FACETER_READY 0xD0008u        /* faceter (module 13): boolean 1 */
#define KI_CONTROL_SESMAN_INTERACTIVE_MODE 0x740001u    /* module 116: enumeration 1 */
#define KI_CONTROL_SESMAN_PLUGINS_DIRECTORY 0xA40002u   /* plug-ins manager: the plug-ins folder */
#define KI_CALL_BACK_SESMAN_PLUGINS_INITIALISE 0xA40001u
#define KI_CALL_BACK_SESMAN_PLUGINS_LOAD 0xA40003u
#define KI_CALL_BACK_SESMAN_PLUGINS_COMMIT 0xA4001Bu
#define KI_EXECUTE_SESMAN_RENDERER_RAY 0x200001u
#define KI_EXECUTE_SESMAN_RENDERER_PREVIEW 0x200002u
#define KI_EXECUTE_SESMAN_RENDERER_CORE 0x200004u
#define KI_EXECUTE_SESMAN_RENDERER_FULL 0x890001u

/* Module state word. */
#define KI_SESMAN_STATE_INITIALISED 0x1u
#define KI_SESMAN_STATE_IN_SERVICE 0x2u
#define KI_SESMAN_STATE_SHUTDOWN_HOOK 0x4u
#define KI_SESMAN_STATE_INITIALISING 0x1000000u
#define KI_SESMAN_STATE_UPDATING 0x2000000u
#define KI_SESMAN_STATE_PURGING 0x4000000u
#define KI_SESMAN_STATE_TERMINATING 0x8000000u

#endif
