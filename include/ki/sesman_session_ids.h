/*
** Numbers of the session manager's session entity type (entity type 12,
** class "session"): its flags, variables, actions, messages and standard
** names. The few session ids other layers read before this type existed
** stay in ki/sesman_ids.h (KI_SESSION_VAR_PRIMITIVES, KI_SESSION_VAR_USE_VIEW,
** KI_SESSION_VAR_SESSION_VIEW, KI_SESSION_ACTION_TAKE_PRIMITIVES) and
** ki/entity_variables.h (KI_ENTITY_VAR_SESSION_SELECTION). Constants only;
** compiles alone as C.
*/
#ifndef KI_SESMAN_SESSION_IDS_H
#define KI_SESMAN_SESSION_IDS_H

/* Session flags. */
#define KI_SESSION_FLAG_BOUNDS_VALID 0x1u
#define KI_SESSION_FLAG_NO_PRE_DEFINED 0x2u      /* no pre-defined repositories */
#define KI_SESSION_FLAG_UNTITLED 0x4u
#define KI_SESSION_FLAG_OWN_PRE_DEFINED 0x8u     /* a merged pre-defined archive and user archives */
#define KI_SESSION_FLAG_BOUNDS_FIXED 0x10u
#define KI_SESSION_FLAG_KEEP_RADIOSITY 0x100u
#define KI_SESSION_FLAG_USER_BITS 0xFFFF00u      /* variable KI_SESSION_VAR_USER_FLAGS */
#define KI_SESSION_FLAG_GIVE_TO_CURRENT 0x200u   /* user flag: action 0xC08008 assigns to the current entity */
#define KI_SESSION_FLAG_STORED 0xFFFFFFu         /* the flags archives keep */
#define KI_SESSION_FLAG_OWNS_LIST 0x10000000u
#define KI_SESSION_FLAG_MOVING_CHILD 0x20000000u
#define KI_SESSION_FLAG_RADIOSITY_FOLLOWS 0x40000000u

/* Variables with fixed ids ((12 << 20) | writable 0x8000 | number). */
#define KI_SESSION_VAR_USER_ARCHIVES 0xC00002u        /* KtGenericPtr */
#define KI_SESSION_VAR_PRE_DEFINED_ARCHIVE 0xC00003u  /* KtGenericPtr */
#define KI_SESSION_VAR_RENDERING_CONTROLLER 0xC0001Fu /* KtGenericPtr */
#define KI_SESSION_VAR_PRIMITIVE_ATTRIBUTES 0xC00020u /* KtGenericPtr */
#define KI_SESSION_VAR_FILE_NAME 0xC08001u            /* KtString */
#define KI_SESSION_VAR_MODEL_BOUNDS 0xC0800Cu         /* KtBounds; a KtBoolean fixes or frees them */
#define KI_SESSION_VAR_LIST_ID 0xC0800Eu              /* KtNat32: the primitive list's stamp */
#define KI_SESSION_VAR_TONE_MODE 0xC08010u            /* KtEnum */
#define KI_SESSION_VAR_MODEL_UP 0xC08011u             /* KtDoubleVector */
#define KI_SESSION_VAR_MODEL_FRONT 0xC08012u          /* KtDoubleVector */
#define KI_SESSION_VAR_NOTIFY_HANDLER 0xC08014u       /* KtFunc */
#define KI_SESSION_VAR_CREATE_DEVICE 0xC08015u        /* KtFunc */
#define KI_SESSION_VAR_DESTROY_DEVICE 0xC08016u       /* KtFunc */
#define KI_SESSION_VAR_SELECTED_ENTITY 0xC0801Eu      /* KtGenericPtr */
#define KI_SESSION_VAR_USER_FLAGS 0xC0C00Bu           /* KtBitfield: bits 8-23 */

/* Variables by entity type t: the base plus t. */
#define KI_SESSION_VAR_REPOSITORY 0xC00400u        /* read */
#define KI_SESSION_VAR_USER_REPOSITORY 0xC08400u   /* write */
#define KI_SESSION_VAR_CURRENT 0xC00800u           /* read */
#define KI_SESSION_VAR_SET_CURRENT 0xC08800u       /* write; t = 0: the value's own type */
#define KI_SESSION_VAR_PRE_DEFINED_REPOSITORY 0xC00C00u

/* Actions (KiEntityAction on a session). */
#define KI_SESSION_ACTION_GET_CONTROL 0xC00004u       /* control id, KtData *: as the session sees it */
#define KI_SESSION_ACTION_GET_CALL_BACK 0xC00006u     /* call-back id, void **: as the session sees it */
#define KI_SESSION_ACTION_FIND_PREVIEW 0xC0000Cu      /* entity type, KtEntity * */
#define KI_SESSION_ACTION_SAVE 0xC08001u              /* KtBitfield flags (below) */
#define KI_SESSION_ACTION_KEEP_CONTROL 0xC08003u      /* control id, KtData * */
#define KI_SESSION_ACTION_KEEP_CALL_BACK 0xC08005u    /* call-back id, function */
#define KI_SESSION_ACTION_GIVE_ENTITY 0xC08008u       /* entity type, entity or null, KtBitfield flags */
#define KI_SESSION_ACTION_USER_ARCHIVE 0xC08009u      /* KtBoolean add, archive entity */
#define KI_SESSION_ACTION_ARCHIVE_DIRECTORY 0xC0800Au /* entity type, KtEntity * */
#define KI_SESSION_ACTION_GET_DIRECTORY 0xC0800Du     /* kind, type, mask, flags, KtEntity * */

/* Save flags of KI_SESSION_ACTION_SAVE. */
#define KI_SESSION_SAVE_SESSION 0x1u
#define KI_SESSION_SAVE_ARCHIVES 0x2u  /* the session and every archive below it */
#define KI_SESSION_SAVE_VIEWS 0x4u     /* render request of every session view */

/* Edit flags of KI_SESSION_ACTION_TAKE_PRIMITIVES: mode (flags & 3) and target. */
#define KI_SESSION_EDIT_PRIMITIVES 0x4u
#define KI_SESSION_EDIT_SELECTION 0x8u
#define KI_SESSION_EDIT_SHALLOW_COPY 0x10u
#define KI_SESSION_EDIT_OWN 0x20u           /* the list is the session's to own (primitives), deep copy (entity) */
#define KI_SESSION_EDIT_ENTITIES 0x40u      /* the data is an entity list */
#define KI_SESSION_LIST_ID_ENTITY 255u      /* the data is a primitive entity */

/* Directory kinds of KI_SESSION_ACTION_GET_DIRECTORY. */
#define KI_SESSION_DIRECTORY_TEMPLATES 0u
#define KI_SESSION_DIRECTORY_DEFAULTS 1u
#define KI_SESSION_DIRECTORY_ROOT 2u
#define KI_SESSION_DIRECTORY_SESSION 3u
#define KI_SESSION_DIRECTORY_PLUG_INS 4u

/* Notification messages of sessions. */
#define KI_SESSION_MSG_NO_FILE 200u           /* 4: name tried */
#define KI_SESSION_MSG_CHOOSE_FILE 201u       /* 6: name, filter, 0 */
#define KI_SESSION_MSG_NO_OLD_ROOT 203u       /* 3: file name */
#define KI_SESSION_MSG_CHANGED 205u           /* 1: variable id, session, old value, new value */
#define KI_SESSION_MSG_SAVE_WITHOUT_FILE 206u /* 2: session data */
#define KI_SESSION_MSG_MOVE_REPOSITORY 208u   /* 4: type name */
#define KI_SESSION_MSG_CURRENT 210u           /* 1: previous session, new session */
#define KI_SESSION_MSG_LENGTH_SCALE 211u      /* 1: session, old scale, new scale */
#define KI_SESSION_MSG_DUPLICATE_ARCHIVE 212u /* 2: name */
#define KI_SESSION_MSG_NOT_PRE_DEFINED 214u   /* 2: output name, entity */
#define KI_SESSION_MSG_DISPLAY_SCALE 215u     /* 1: session, old scale, new scale */

/* Standard names (message-based names) of a session's children. */
#define KI_SESSION_NAME_RENDERING_CONTROLLER 950u
#define KI_SESSION_NAME_SESSION_DIRECTORY 980u
#define KI_SESSION_NAME_ROOT 990u
#define KI_SESSION_NAME_USER_ARCHIVES 991u
#define KI_SESSION_NAME_SCENE 993u
#define KI_SESSION_NAME_LIGHT_STUDIO 994u
#define KI_SESSION_NAME_SCENERY 995u
#define KI_SESSION_NAME_PRIMITIVE_ATTRIBUTES 996u
#define KI_SESSION_NAME_VIEW_REFERENCE 997u
#define KI_SESSION_NAME_PRE_DEFINED 1000u
#define KI_SESSION_NAME_REPOSITORY 3100u     /* + t */
#define KI_SESSION_NAME_SUB_KIND 5000u       /* + t */
#define KI_SESSION_NAME_SUB_DIRECTORY 5500u

/* "ControlVariable": the control id attribute and its default. */
#define KI_SESSION_CONTROL_VAR_DEFAULT 0x170001u

#endif
