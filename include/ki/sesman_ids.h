/*
** Ids owned by the session manager (module 23, "kisesman"): its controls,
** call-backs, execute ids, free lists, archive tags and the module state
** bits. Constants only; compiles alone as C. Stable numbers: applications,
** plug-ins and archives address them by value.
*/
#ifndef KI_SESMAN_IDS_H
#define KI_SESMAN_IDS_H

#include "ki/geometry_ids.h"
#include "ki/ids.h"
#include "ki/transform_ids.h"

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
/* The public functions by call-back id (the id list of the module). */
#define KI_CALL_BACK_SESMAN_SESSION_TEXT_OUTPUT 0x170400u
#define KI_CALL_BACK_SESMAN_SESSION_TEXT_INPUT 0x170401u
#define KI_CALL_BACK_SESMAN_SESSION_DESTROY_DEVICE 0x170402u
#define KI_CALL_BACK_SESMAN_SESSION_CREATE_DEVICE 0x170403u
#define KI_CALL_BACK_SESMAN_SESMAN_ASSERT 0x170408u
#define KI_CALL_BACK_SESMAN_APPLICATION_MODIFY_PATH 0x17040Bu
#define KI_CALL_BACK_SESMAN_MESSAGE_ID_GET_GSTRING 0x17040Cu
#define KI_CALL_BACK_SESMAN_GSTRING_DESTROY 0x17040Du
#define KI_CALL_BACK_SESMAN_GSTRING_CREATE 0x17040Eu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_REFERENCE 0x17040Fu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_DIRECTORY 0x170410u
#define KI_CALL_BACK_SESMAN_ENTITY_CLASS_GET_TYPE 0x170411u
#define KI_CALL_BACK_SESMAN_ENTITY_CLASS_GET_ATTRIBUTE 0x170412u
#define KI_CALL_BACK_SESMAN_ENTITY_CLASS_SET_ATTRIBUTE 0x170413u
#define KI_CALL_BACK_SESMAN_ENTITY_CLASS_SET_CALL_BACK 0x170414u
#define KI_CALL_BACK_SESMAN_ENTITY_CLASS_DESTROY 0x170415u
#define KI_CALL_BACK_SESMAN_ENTITY_CLASS_CREATE 0x170416u
#define KI_CALL_BACK_SESMAN_ENTITY_DEBUG 0x170417u
#define KI_CALL_BACK_SESMAN_ENTITY_READ 0x170418u
#define KI_CALL_BACK_SESMAN_ENTITY_RESTORE 0x170419u
#define KI_CALL_BACK_SESMAN_ENTITY_WRITE 0x17041Au
#define KI_CALL_BACK_SESMAN_ENTITY_SAVE 0x17041Bu
#define KI_CALL_BACK_SESMAN_ENTITY_ACTION 0x17041Cu
#define KI_CALL_BACK_SESMAN_ENTITY_UPDATE 0x17041Du
#define KI_CALL_BACK_SESMAN_ENTITY_FIND 0x17041Eu
#define KI_CALL_BACK_SESMAN_ENTITY_GET_CHILDREN 0x17041Fu
#define KI_CALL_BACK_SESMAN_ENTITY_MERGE 0x170420u
#define KI_CALL_BACK_SESMAN_ENTITY_SET_ENTITY 0x170421u
#define KI_CALL_BACK_SESMAN_ENTITY_GET_TYPE 0x170422u
#define KI_CALL_BACK_SESMAN_ENTITY_IS_TYPE 0x170423u
#define KI_CALL_BACK_SESMAN_ENTITY_IS_LEAF 0x170424u
#define KI_CALL_BACK_SESMAN_ENTITY_GET_USER_DATA 0x170425u
#define KI_CALL_BACK_SESMAN_ENTITY_SET_USER_DATA 0x170426u
#define KI_CALL_BACK_SESMAN_ENTITY_GET_VARIABLE 0x170427u
#define KI_CALL_BACK_SESMAN_ENTITY_SET_VARIABLE 0x170428u
#define KI_CALL_BACK_SESMAN_ENTITY_DESTROY 0x170429u
#define KI_CALL_BACK_SESMAN_ENTITY_ASSIGN 0x17042Au
#define KI_CALL_BACK_SESMAN_ENTITY_LINK 0x17042Bu
#define KI_CALL_BACK_SESMAN_ENTITY_COPY 0x17042Cu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_COPY 0x17042Du
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE 0x17042Eu
#define KI_CALL_BACK_SESMAN_MASK_GET_FLAGS 0x17042Fu
#define KI_CALL_BACK_SESMAN_MASK_OPERATION 0x170430u
#define KI_CALL_BACK_SESMAN_MASK_FLAG_OPERATION 0x170431u
#define KI_CALL_BACK_SESMAN_ENTITY_REF_DESTROY 0x170432u
#define KI_CALL_BACK_SESMAN_ENTITY_REF_PREPEND 0x170433u
#define KI_CALL_BACK_SESMAN_SHADER_STRING_GET_INDEX 0x170438u
#define KI_CALL_BACK_SESMAN_SHADER_INDEX_GET_STRING 0x170439u
#define KI_CALL_BACK_SESMAN_SHADER_ENUM_GET_INDICES 0x17043Au
#define KI_CALL_BACK_SESMAN_SHADER_ENQUIRE_BY_INDEX 0x17043Bu
#define KI_CALL_BACK_SESMAN_SHADER_GET_INDEX 0x17043Cu
#define KI_CALL_BACK_SESMAN_SHADER_QUERY_ARG_BY_INDEX 0x17043Du
#define KI_CALL_BACK_SESMAN_SHADER_SET_ARG_BY_INDEX 0x17043Eu
#define KI_CALL_BACK_SESMAN_SHADER_CREATE_BY_INDEX 0x17043Fu
#define KI_CALL_BACK_SESMAN_SHADER_CLASS_GET_INDICES 0x170440u
#define KI_CALL_BACK_SESMAN_PRIMITIVE_GET_ENTITY 0x170441u
#define KI_CALL_BACK_SESMAN_PRIMITIVE_SET_ENTITY 0x170442u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_PRIMITIVE 0x170443u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_RADIOSITY_CONTROL 0x170444u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_RADIOSITY_REF 0x170445u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_ENVIRONMENT 0x170446u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCENERY 0x170447u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_BACKGROUND 0x170448u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_FOREGROUND 0x170449u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCENE 0x17044Au
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_LIGHT 0x17044Bu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_LIGHT_STUDIO 0x17044Cu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_ARCHIVE 0x17044Du
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_TEXTURE_SPACE 0x17044Eu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_DECAL 0x17044Fu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_SHADER 0x170450u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_MATERIAL 0x170451u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_RENDER_STYLE 0x170452u
#define KI_CALL_BACK_SESMAN_SESSION_VIEW_SET_SESSION 0x170453u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_SESSION_VIEW 0x170454u
#define KI_CALL_BACK_SESMAN_SESSION_GET 0x170456u
#define KI_CALL_BACK_SESMAN_SESSION_SET 0x170457u
#define KI_CALL_BACK_SESMAN_SESSION_LOOKUP 0x170458u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_SESSION 0x170459u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_SCHEME 0x17045Au
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_PLUG_IN 0x17045Eu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_PROCEDURAL_GEOMETRY 0x17045Fu
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_POSTPROCESS 0x170460u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_TONE_MAP 0x170461u
#define KI_CALL_BACK_SESMAN_ENTITY_CLASS_CREATE_USER 0x170463u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_USER 0x170464u
#define KI_CALL_BACK_SESMAN_SHADER_INDEX_GET_HELP_STRING 0x170465u
#define KI_CALL_BACK_SESMAN_MASK_BINARY_OPERATION 0x170466u
#define KI_CALL_BACK_SESMAN_ENTITY_MASK_GET_CAPS_MASK 0x170467u
#define KI_CALL_BACK_SESMAN_CAPS_MASK_GET_ENTITY_MASK 0x170468u
#define KI_CALL_BACK_SESMAN_ENTITY_CREATE_VIEW 0x170469u
#define KI_CALL_BACK_SESMAN_STRING_TO_GSTRING 0x1704B1u
#define KI_CALL_BACK_SESMAN_KV_ENTITY_ACTION 0x1704B2u
#define KI_CALL_BACK_SESMAN_KV_SESSION_NOTIFY 0x1704B3u
/* Module 11, the application's device host (not part of the system), and
   the call-backs the text and device functions use when it runs. */
#define KI_MODULE_SESMAN_HOST 11u
#define KI_CALL_BACK_SESMAN_HOST_CREATE_DEVICE 0xB0001u
#define KI_CALL_BACK_SESMAN_HOST_DESTROY_DEVICE 0xB0002u
#define KI_CALL_BACK_SESMAN_HOST_TEXT_INPUT 0xB0003u
#define KI_CALL_BACK_SESMAN_HOST_TEXT_OUTPUT 0xB0004u

/* Execute ids: choose a renderer and execute it. */
#define KI_EXECUTE_SESMAN_RENDER 0x170001u
#define KI_EXECUTE_SESMAN_PREVIEW 0x170002u
#define KI_EXECUTE_SESMAN_FULL_RENDER 0x170003u

/* Free lists. */
#define KI_FREE_LIST_SESMAN_SESSIONS 0x170001u         /* session entities' records */
#define KI_FREE_LIST_SESMAN_GUARD 0x170003u            /* interface guard descriptors */
#define KI_FREE_LIST_SESMAN_NOTIFY 0x170004u           /* notification and progress records */
#define KI_FREE_LIST_SESMAN_MESSAGES 0x170005u         /* message catalogues */
#define KI_FREE_LIST_SESMAN_HANDLES 0x170011u          /* entity handles */
#define KI_FREE_LIST_SESMAN_ITEMS 0x170012u            /* entity items */
#define KI_FREE_LIST_SESMAN_CLASSES 0x170013u          /* entity classes */
#define KI_FREE_LIST_SESMAN_REFS 0x170015u             /* entity reference nodes */
#define KI_FREE_LIST_SESMAN_REFERENCES 0x170028u       /* reference entities' records */
#define KI_FREE_LIST_SESMAN_DIRECTORIES 0x170014u      /* directory entities' records */
#define KI_FREE_LIST_SESMAN_MASKS 0x170016u            /* entity masks */
#define KI_FREE_LIST_SESMAN_LIGHT_PRIMS 0x170041u      /* light primitives */
#define KI_FREE_LIST_SESMAN_SHADER_DESCS 0x170042u     /* shader descriptors */
#define KI_FREE_LIST_SESMAN_SHADER_ARGS 0x170043u      /* their entity-argument nodes */
#define KI_FREE_LIST_SESMAN_SHADE_ENUMS 0x170051u      /* shader table: enumeration entries */
#define KI_FREE_LIST_SESMAN_SHADE_SHADERS 0x170052u    /* shader table: shader entries */
#define KI_FREE_LIST_SESMAN_SHADE_ARGS 0x170053u       /* shader table: argument entries */
#define KI_FREE_LIST_SESMAN_SHADE_CLASSES 0x170054u    /* shader table: class entries */
#define KI_FREE_LIST_SESMAN_DEFERRED 0x170055u         /* deferred-read proxies */
#define KI_FREE_LIST_SESMAN_RENDER_REQUESTS 0x170061u  /* render-queue requests */
#define KI_FREE_LIST_SESMAN_LOCKS 0x170062u            /* lock records */
#define KI_FREE_LIST_SESMAN_CONSTANTS 0x170063u        /* interned constant strings */
#define KI_FREE_LIST_SESMAN_ARCHIVES 0x170022u         /* archive records */
#define KI_FREE_LIST_SESMAN_RENDER_STYLES 0x17002Eu    /* render-style entities' records */
#define KI_FREE_LIST_SESMAN_SCHEMES 0x170032u         /* scheme entities' records */
#define KI_FREE_LIST_SESMAN_TEXTURE_SPACES 0x170029u  /* texture-space entities' records */
#define KI_FREE_LIST_SESMAN_VIEW_CONFIGS 0x170034u    /* view-config entities' records */
#define KI_FREE_LIST_SESMAN_RPC_OBJECTS 0x170033u     /* RPC-object entities' records */
#define KI_FREE_LIST_SESMAN_TONE_MAPS 0x170038u       /* tone-map entities' records */
#define KI_FREE_LIST_SESMAN_SCENES 0x170025u          /* scene entities' records */
#define KI_FREE_LIST_SESMAN_SCENERIES 0x170026u       /* scenery entities' records */
#define KI_FREE_LIST_SESMAN_UNKNOWNS 0x170035u         /* kept class names of unknown items (the plug-in list's id too) */
#define KI_FREE_LIST_SESMAN_ENVIRONMENTS 0x17002Bu    /* environment entities' records */
#define KI_FREE_LIST_SESMAN_PLUGINS 0x170035u         /* plug-in entities' records */
#define KI_FREE_LIST_SESMAN_PROC_GEOMETRY 0x170036u   /* procedural-geometry entities' records */
#define KI_FREE_LIST_SESMAN_POSTPROCESSES 0x170037u   /* post-process entities' records */
#define KI_FREE_LIST_SESMAN_CONTROL_IFS 0x170039u     /* control-interface entities' records */

/* The compiled shader table as a legacy data object (version 3). */
#define KI_OBJECT_SESMAN_SHADER_TABLE 0x170003u

/* Progress keys of the session manager's own brackets. */
#define KI_PROGRESS_SESMAN_START 0x170100u             /* the start, message 606 */
#define KI_PROGRESS_SESMAN_STREAM 0x170300u            /* entity reading and writing */
#define KI_PROGRESS_SESMAN_RENDER 0x170200u            /* a session view's render, message 609 */
#define KI_PROGRESS_SESMAN_RADIOSITY 0x170500u         /* one radiosity phase of a view */
#define KI_PROGRESS_SESMAN_SHADOWS 0x170800u           /* the shadows of a light list, message 619 */

/* Archive tags. */
#define KI_TAG_SESMAN_UNKNOWN_ENTITY 0x17002Bu         /* items of unknown classes */
#define KI_TAG_SESMAN_ARCHIVE_ENTITY 0x170010u         /* "ArchiveEntity": an archive by name and file */
#define KI_TAG_SESMAN_RADIOSITY_STATE 0x170064u        /* "RadiosityState": a session's solution */
#define KI_TAG_SESMAN_SHADER_DESC 0x170065u            /* "ShaderDesc": a shader descriptor */
#define KI_TAG_SESMAN_SHADER_ENTITY_ARG 0x170066u      /* "ShaderEntityArg": one of its entity arguments */
#define KI_TAG_SESMAN_SHADER_TABLE 0x170070u           /* "ShaderTable": the compiled shader table */
#define KI_TAG_SESMAN_SHADER_TABLE_ENTRY 0x170071u     /* "ShaderTableEntry": one of its entries */
#define KI_TAG_SESMAN_USER_DATA 0x17006Eu              /* "UserData": one user-data entry */
#define KI_TAG_SESMAN_USER_DATA_IMAGE 0x17006Fu        /* "UserDataImage": an entry holding an image */
#define KI_TAG_SESMAN_ENTITY 0x17000Au               /* "Entity" */
#define KI_TAG_SESMAN_ENTITY_HEADER 0x17000Bu        /* "EntityHeader" */
#define KI_TAG_SESMAN_ENTITY_ITEM 0x17000Cu          /* "EntityItem" */
#define KI_TAG_SESMAN_DIRECTORY 0x17006Du            /* "Directory": a directory's children */

/* Elements of entity archives named by the XML schema's declarations. */
#define KI_TAG_SESMAN_DIRECTORY_ENTITY 0x17000Fu     /* "DirectoryEntity" */
#define KI_TAG_SESMAN_MATERIAL_ENTITY 0x170011u
#define KI_TAG_SESMAN_SHADER_ENTITY 0x170012u
#define KI_TAG_SESMAN_TEXTURE_SPACE_ENTITY 0x170013u
#define KI_TAG_SESMAN_FOREGROUND_ENTITY 0x170014u
#define KI_TAG_SESMAN_BACKGROUND_ENTITY 0x170015u
#define KI_TAG_SESMAN_LIGHT_ENTITY 0x170016u
#define KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY 0x170017u
#define KI_TAG_SESMAN_RENDER_STYLE_ENTITY 0x170018u
#define KI_TAG_SESMAN_SCENE_ENTITY 0x170019u
#define KI_TAG_SESMAN_SCENERY_ENTITY 0x17001Au
#define KI_TAG_SESMAN_ENVIRONMENT_ENTITY 0x17001Bu
#define KI_TAG_SESMAN_RADIOSITY_REF_ENTITY 0x17001Cu
#define KI_TAG_SESMAN_SESSION_ENTITY 0x17001Du
#define KI_TAG_SESMAN_SESSION_VIEW_ENTITY 0x17001Eu
#define KI_TAG_SESMAN_SCHEME_ENTITY 0x17001Fu
#define KI_TAG_SESMAN_RPC_OBJECT_ENTITY 0x170020u
#define KI_TAG_SESMAN_RADIOSITY_CONTROL_ENTITY 0x170021u
#define KI_TAG_SESMAN_DECAL_ENTITY 0x170022u
#define KI_TAG_SESMAN_REFERENCE_ENTITY 0x170023u
#define KI_TAG_SESMAN_PRIMITIVE_ENTITY 0x170024u
#define KI_TAG_SESMAN_PLUGIN_ENTITY 0x170025u
#define KI_TAG_SESMAN_VIEW_ENTITY 0x170026u
#define KI_TAG_SESMAN_PROCEDURAL_GEOMETRY_ENTITY 0x170027u
#define KI_TAG_SESMAN_POSTPROCESS_ENTITY 0x170028u
#define KI_TAG_SESMAN_TONE_PROCESS_ENTITY 0x170029u
#define KI_TAG_SESMAN_CONTROL_INTERFACE_ENTITY 0x17002Au
#define KI_TAG_SESMAN_ENVIRONMENT_MAP 0x170067u      /* "EnvironmentMap" */
#define KI_TAG_SESMAN_ENTITY_TABLE 0x170068u         /* "EntityTable" */
#define KI_TAG_SESMAN_ENTITY_TABLE_ENTRY 0x170069u   /* "EntityTableEntry" */
#define KI_TAG_SESMAN_CONTROL_VARIABLE 0x17006Bu     /* "ControlVariable" */
#define KI_TAG_SESMAN_ORIENTATION 0x170073u          /* "Orientation" */
/* Elements of other modules that entity archives hold. */
#define KI_TAG_SESMAN_IMAGE 0x12u                    /* "KtImage" */
#define KI_TAG_SESMAN_SHADER 0x40u                   /* "Shader" */
#define KI_TAG_SESMAN_VIEW 0x60u                     /* "View" */
#define KI_TAG_SESMAN_PRIMITIVE_REFERENCE KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE /* "PrimRef" */
#define KI_TAG_SESMAN_TRANSFORM KI_TAG_TRANSFORM      /* "Transform" */
#define KI_TAG_SESMAN_RADIOSITY_SOLUTION 0x60002u    /* "RadiositySolution" */
#define KI_TAG_SESMAN_ANY_CHILD 0xFFFFFFFFu          /* a child declaration allowing any element */

/* Object types of entity trees (KiObjectDeclare). */
#define KI_OBJECT_SESMAN_ENTITY 0x170001u            /* a handle with its item */
#define KI_OBJECT_SESMAN_ENTITY_ITEM 0x170002u       /* an item, shared by its handles */
#define KI_OBJECT_SESMAN_ENTITY_HEADER 0x170004u     /* a handle whose item has no type data */
#define KI_OBJECT_SESMAN_TYPE_DATA 0x170006u         /* an item's type data, through its class */
#define KI_OBJECT_SESMAN_DIRECTORY 0x17006Du         /* a directory's children (legacy form) */
#define KI_OBJECT_SESMAN_MASK 0x170005u              /* an entity mask, version 2 */

/* Ids of other modules that the session manager sets; their own headers
   do not name them yet, so they are named here until then. The renderers
   it executes, shading's tone-clamp control, the views' camera controls
   and the plug-ins manager's controls and call-backs are named by their
   owners (advanced_renderer_ids.h, full_tracer_ids.h, shading_ids.h, view_ids.h,
   plugin_ids.h). */
#define KI_CONTROL_SESMAN_FACETER_READY 0xD0008u        /* faceter (module 13): boolean 1 */
#define KI_CONTROL_SESMAN_INTERACTIVE_MODE 0x740001u    /* module 116: enumeration 1 */
#define KI_OBJECT_SESMAN_RADIOSITY_STATE 0x60001u       /* radiosity's object type, versioned by entity writes */
#define KI_OBJECT_SESMAN_LIGHT_SHADER KI_OBJECT_TRANSFORM /* module 15's object type, versioned by entity writes */

/* Scenery entities (type 9): the flags variable (KtBitfield) and its bit
   that keeps the scenery where it stands instead of fitting it to the model. */
#define KI_SCENERY_VAR_FLAGS 0x90C001u
#define KI_SCENERY_FIXED_IN_WORLD 0x2000u

/* Archive entities (type 5): variables and actions. */
#define KI_ARCHIVE_VAR_NAME 0x508001u      /* KtString: the archive's name; empty or null takes the stored one */
#define KI_ARCHIVE_VAR_FILE 0x508002u      /* KtString: the file; a write re-points the archive */
#define KI_ARCHIVE_VAR_FLAGS 0x50C003u     /* KtBitfield: the public flags (low 24 bits) */
#define KI_ARCHIVE_ACTION_EMBED_PLUGIN 0x8011u   /* plug-in handle, boolean */
#define KI_ARCHIVE_ACTION_DELETE 0x508001u       /* deletes the archive and, with its last use, its file */
/* Public archive flags. */
#define KI_ARCHIVE_READ_ONLY 0x1u
#define KI_ARCHIVE_MODIFIED 0x2u
#define KI_ARCHIVE_SYSTEM 0x4u
#define KI_ARCHIVE_RESTORE_OPTION 0x10u
#define KI_ARCHIVE_WRITE_64 0x20u
#define KI_ARCHIVE_WRITE_32 0x40u

/* Session-view variables the session manager's own services read. */
#define KI_SESSION_VIEW_VAR_MODEL_BOUNDS 0xB0800Cu /* KtBounds */

/* The session's use view and current session view. */
#define KI_SESSION_VAR_USE_VIEW 0xC0800Du           /* generic pointer */
#define KI_SESSION_VAR_SESSION_VIEW 0xC0880Bu
/* View configurations (type 23): the view in use (resolved first), the
   view flags and near distance; the fit action shares the flags' id. */
#define KI_VIEW_CONFIG_VAR_VIEW_IN_USE 0x1700008u
#define KI_VIEW_CONFIG_VAR_FLAGS 0x1708001u
#define KI_VIEW_CONFIG_VAR_NEAR 0x1708009u
#define KI_VIEW_CONFIG_ACTION_FIT 0x1708001u

/* The session entity's primitives that no primitive entity owns. */
#define KI_SESSION_VAR_PRIMITIVES 0xC0000Au         /* generic pointer: the primitive reference list */
#define KI_SESSION_ACTION_TAKE_PRIMITIVES 0xC08007u /* (flags, list id, list): the session takes the list */

/* Session files (".kga"). */
#define KI_OBJECT_SESMAN_LOOSE_PRIMITIVE 0x3020001u /* a primitive by reference, in the object stream */
#define KI_OBJECT_SESMAN_LOOSE_PRIMITIVE_LIST 0x20002u /* version-2 files: the list of loose primitives */
#define KI_SESSION_FILE_VERSION 3u
#define KI_SESSION_ROOT_VAR_GROUP 0xA00002u         /* oldest files: the group primitive of the second tree */

/* Argument queries of the shader table by index (KiShaderArgQuery;
   ki/shader_table_arguments.h). Ids outside this list go to the shader
   database's parameter enquiry (KI_SHADER_PARAM_... of shaderdb_ids.h). */
#define KI_SHADER_ARG_QUERY_RECORD 0x170001u       /* the entry's value record */
#define KI_SHADER_ARG_QUERY_VALUE 0x170002u        /* the shader's value, converted */
#define KI_SHADER_ARG_QUERY_GROUP 0x170003u
#define KI_SHADER_ARG_QUERY_LEVEL 0x170004u
#define KI_SHADER_ARG_QUERY_STYLE 0x170005u
#define KI_SHADER_ARG_QUERY_LINK 0x170006u
#define KI_SHADER_ARG_QUERY_IS_SHADER 0x170007u
#define KI_SHADER_ARG_QUERY_SHADER_CLASS 0x170008u
#define KI_SHADER_ARG_QUERY_FLAGS 0x17000Au        /* combined flags */
#define KI_SHADER_ARG_QUERY_LOCALE_NAME 0x17000Bu
#define KI_SHADER_ARG_QUERY_NAME 0x17000Cu
#define KI_SHADER_ARG_QUERY_HUNDRED 0x17000Du
#define KI_SHADER_ARG_QUERY_ENTITY_TYPE 0x17000Fu
#define KI_SHADER_ARG_QUERY_OWN_FLAGS 0x170010u
#define KI_SHADER_ARG_QUERY_HELP 0x170011u
#define KI_SHADER_ARG_QUERY_CAPABILITY_MASK 0x17002Bu
#define KI_SHADER_ARG_QUERY_CANDIDATES 0x17002Cu
/* Refused ids inside the range (answered with type 0). */
#define KI_SHADER_ARG_QUERY_UNUSED_9 0x170009u
#define KI_SHADER_ARG_QUERY_UNUSED_E 0x17000Eu
#define KI_SHADER_ARG_QUERY_FIRST_UNUSED 0x170012u
#define KI_SHADER_ARG_QUERY_LAST_UNUSED 0x17002Au
/* Two of them are attribute kinds of shader-backed entities' arguments,
   answered by the entity instead of the table. */
#define KI_SHADER_ARG_QUERY_ENTITY KI_SHADER_ARG_QUERY_UNUSED_9    /* the entity of an entity-valued argument */
#define KI_SHADER_ARG_QUERY_RIGHTS KI_SHADER_ARG_QUERY_LAST_UNUSED /* the entity's access rights for it */

/* Queries of a shader entry by index (kv_sn_shader_index_query,
   ki/shader_table_operations.h). */
#define KI_SHADER_INDEX_QUERY_LOCALE_NAME 0x170021u /* {STRING} */
#define KI_SHADER_INDEX_QUERY_NAME 0x170022u        /* {STRING} */
#define KI_SHADER_INDEX_QUERY_FLAGS 0x170023u       /* {BITFIELD} the entry's flags */
#define KI_SHADER_INDEX_QUERY_CLASS 0x170024u       /* {ENUM} class id */
#define KI_SHADER_INDEX_QUERY_INDEX 0x170025u       /* {NAT32} */
#define KI_SHADER_INDEX_QUERY_COUNT 0x170026u       /* {NAT32} visible arguments */
#define KI_SHADER_INDEX_QUERY_ARGUMENTS 0x170027u   /* {NAT16_ARRAY} visible argument indices */
#define KI_SHADER_INDEX_QUERY_ARGUMENTS_TOO 0x170028u /* the same */
#define KI_SHADER_INDEX_QUERY_INTERFACE 0x170029u   /* {ENUM} interface value */
#define KI_SHADER_INDEX_QUERY_NOTHING_B 0x17002Bu   /* 0, nothing written */
#define KI_SHADER_INDEX_QUERY_NOTHING_C 0x17002Cu   /* 0, nothing written */
#define KI_SHADER_INDEX_QUERY_SHADER_ARGS 0x17002Du /* {NAT16_ARRAY} shader and interface arguments */

/* Session notification (class 1): a prototype's table entry was added or
   removed at run time (prototype, name, old index, new index). */
#define KI_NOTIFY_SESMAN_TABLE_MODIFIED 57u

/* Session notification: the application is asked for an untyped argument value. */
#define KI_NOTIFY_SESMAN_ARG_VALUE 301u

/* Shader descriptors' notifications: a child's working shader failed
   (class 2: name, entity); an argument changed (class 1: owner, index,
   value); the table index changed (class 1: owner, old, new); a companion
   argument may follow (class 4, answer 2 sets it: argument, entry and
   companion names, entity name, entity, index, table index, companion). */
#define KI_NOTIFY_SESMAN_CHILD_SHADER_FAILED 113u
#define KI_NOTIFY_SESMAN_ARG_CHANGED 302u
#define KI_NOTIFY_SESMAN_INDEX_CHANGED 303u
#define KI_NOTIFY_SESMAN_COMPANION 306u

/* Module state word. */
#define KI_SESMAN_STATE_INITIALISED 0x1u
#define KI_SESMAN_STATE_IN_SERVICE 0x2u
#define KI_SESMAN_STATE_SHUTDOWN_HOOK 0x4u
#define KI_SESMAN_STATE_INITIALISING 0x1000000u
#define KI_SESMAN_STATE_UPDATING 0x2000000u
#define KI_SESMAN_STATE_PURGING 0x4000000u
#define KI_SESMAN_STATE_TERMINATING 0x8000000u

/* Entity variables read by the lower layers. */
#define KI_ENTITY_VARIABLE_SHADER 65u      /* a shader entity's instance (generic pointer) */
#define KI_ENTITY_VARIABLE_MATERIAL 66u    /* a material entity's material (generic pointer) */
#define KI_ENTITY_VARIABLE_NAME 0x8001u    /* any entity's name (string) */

#define KI_ENTITY_TYPE_MATERIAL 3u         /* type index of the material entity */

/* KiEntityFind search value: the entities a material entity is made of. */
#define KI_ENTITY_SEARCH_BELOW_MATERIAL 0x3000006u

/* Notification class and message of a shader whose plug-in is missing. */
#define KI_NOTIFY_CLASS_PLUGIN 2u
#define KI_NOTIFY_MISSING_PLUGIN 131u

#endif
