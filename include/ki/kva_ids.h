/*
** Ids owned by the archive module (module 150, "kikvaio"): its controls,
** its call-back numbers (settable and get only), the free lists of its
** pooled objects, the reserved tag ids and the bits and flag words of the
** tag model. Stable numbers: archives, plug-ins and bytecode address them
** by value. Constants only; compiles alone as C.
*/
#ifndef KI_KVA_IDS_H
#define KI_KVA_IDS_H

#include "ki/ids.h"
#include "ki/iomgr_ids.h"

/* ---- Controls (KiControlGet/KiControlSet) ---- */

#define KI_CONTROL_KVA_IMAGE_CODEC 0x960001u       /* KtEnum, default 3: the codec images are archived with */
#define KI_CONTROL_KVA_KEEP_UNKNOWN 0x960002u      /* KtBoolean, default 1: keep unknown data on read */
#define KI_CONTROL_KVA_WRITE_BACK_UNKNOWN 0x960003u  /* KtBoolean, default 1 */
#define KI_CONTROL_KVA_SHADER_SUBSTITUTION 0x960004u  /* get and set forwarded to KI_CONTROL_KVA_FORWARDED */
#define KI_CONTROL_KVA_NO_REFERENCES 0x960005u     /* KtBoolean, default 0 */
#define KI_CONTROL_KVA_ARCHIVE_FORM 0x960401u      /* KtEnum: 1 text, 2 binary (default) */
#define KI_CONTROL_KVA_PAGE_OPTIONS 0x960402u      /* KtBitfield, default 3 */
#define KI_CONTROL_KVA_ARCHIVE_FLAGS 0x960403u     /* KtBitfield, default 0x2E */
#define KI_CONTROL_KVA_PAGE_EXPONENT 0x960404u     /* KtNat8, 8 to 21, default 16 */

#define KI_KVA_ARCHIVE_FORM_TEXT 1u
#define KI_KVA_ARCHIVE_FORM_BINARY 2u
#define KI_KVA_PAGE_EXPONENT_MIN 8u
#define KI_KVA_PAGE_EXPONENT_MAX 21u

/* The object I/O manager's control that 0x960004 stands for (unknown-shader substitution). */
#define KI_CONTROL_KVA_FORWARDED KI_CONTROL_IOMGR_UNKNOWN_SHADER

/* ---- Settable call-backs (KiCallBackSet and KiCallBackGet) ---- */

#define KI_CALL_BACK_KVA_STREAM_WRITE 0x960001u  /* KtKVAUserWrite */
#define KI_CALL_BACK_KVA_STREAM_READ 0x960002u   /* KtKVAUserRead */
#define KI_CALL_BACK_KVA_STREAM_SEEK 0x960003u   /* KtKVAUserSeek */
#define KI_CALL_BACK_KVA_STREAM_OPEN 0x960004u   /* KtKVAUserOpen */
#define KI_CALL_BACK_KVA_STREAM_CLOSE 0x960005u  /* KtKVAUserClose */
#define KI_CALL_BACK_KVA_PARSER_INIT 0x960401u   /* KtKVAXMLParserInit (ki/kva_xml.h) */
#define KI_CALL_BACK_KVA_PARSER_TERMINATE 0x960402u  /* KtKVAXMLParserTerminate */
#define KI_CALL_BACK_KVA_PARSER_PARSE 0x960403u  /* KtKVAXMLParserParse */

/* Call-backs of this module that hold the parser functions (ki/kva_xml.h). */
#define KI_KVA_XML_PARSER_INIT KI_CALL_BACK_KVA_PARSER_INIT
#define KI_KVA_XML_PARSER_TERMINATE KI_CALL_BACK_KVA_PARSER_TERMINATE
#define KI_KVA_XML_PARSER_PARSE KI_CALL_BACK_KVA_PARSER_PARSE

/* The object I/O manager's byte call-backs, which are also the function ids
   of a user data source (ki/kva_source.h). */
#define KI_KVA_USER_READ KI_CALL_BACK_IOMGR_STREAM_READ    /* KtKVAUserRead */
#define KI_KVA_USER_WRITE KI_CALL_BACK_IOMGR_STREAM_WRITE  /* KtKVAUserWrite */
#define KI_KVA_USER_SEEK KI_CALL_BACK_IOMGR_STREAM_SEEK    /* KtKVAUserSeek */
#define KI_KVA_USER_OPEN KI_CALL_BACK_IOMGR_STREAM_OPEN    /* KtKVAUserOpen: mode 1 read, 2 write */
#define KI_KVA_USER_CLOSE KI_CALL_BACK_IOMGR_STREAM_CLOSE  /* KtKVAUserClose */

/* ---- Get-only call-backs: each answers the function of that name ---- */

#define KI_CALL_BACK_KVA_OBJECT_DECLARE 0x960006u
#define KI_CALL_BACK_KVA_OBJECT_WRITE 0x960007u
#define KI_CALL_BACK_KVA_OBJECT_READ 0x960008u
#define KI_CALL_BACK_KVA_OBJECT_SET_FUNC 0x960009u
#define KI_CALL_BACK_KVA_OBJECT_GET_VERSION 0x960019u
#define KI_CALL_BACK_KVA_OBJECT_RESET_POINTER_TABLE 0x96001Au
#define KI_CALL_BACK_KVA_OBJECT_GET_FUNC 0x960410u
#define KI_CALL_BACK_KVA_OBJECT_SET_VERSION 0x960413u
#define KI_CALL_BACK_KVA_OBJECT_GET_READ_STATUS 0x960417u
#define KI_CALL_BACK_KVA_OBJECT_READ_SPECIFIC 0x960418u
#define KI_CALL_BACK_KVA_OBJECT_GET_NEXT_OBJECT_TYPE 0x960419u
#define KI_CALL_BACK_KVA_OBJECT_CLOSE 0x96041Cu
#define KI_CALL_BACK_KVA_OBJECT_OPEN 0x96041Du
#define KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA 0x96041Eu
#define KI_CALL_BACK_KVA_ATTRIBUTE_ADD 0x960420u
#define KI_CALL_BACK_KVA_ATTRIBUTE_GET 0x960421u
#define KI_CALL_BACK_KVA_WRITE_START_ELEMENT 0x960422u
#define KI_CALL_BACK_KVA_WRITE_END_ELEMENT 0x960423u
#define KI_CALL_BACK_KVA_READ_STACK_GET_DATA 0x960424u
#define KI_CALL_BACK_KVA_READ_STACK_SET_DATA 0x960425u
#define KI_CALL_BACK_KVA_READ_STACK_GET_PREV 0x960426u
#define KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTES 0x960427u
#define KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE 0x960428u
#define KI_CALL_BACK_KVA_READ_STACK_RETURN 0x960429u
#define KI_CALL_BACK_KVA_READ_STACK_RETURN_META 0x96042Au
#define KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS 0x96042Bu
#define KI_CALL_BACK_KVA_READ_STACK_GET_ID 0x96042Cu
#define KI_CALL_BACK_KVA_READ_STACK_SET_FLAG 0x96042Du
#define KI_CALL_BACK_KVA_INTERPRETER_DECLARE 0x96042Eu
#define KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE 0x960430u
#define KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX 0x960431u
#define KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION 0x960432u
#define KI_CALL_BACK_KVA_INTERPRETER_ASSIGN_CHILD 0x960433u
#define KI_CALL_BACK_KVA_INTERPRETER_COPY_ATTRIBUTES 0x960434u
#define KI_CALL_BACK_KVA_INTERPRETER_GET 0x960435u
#define KI_CALL_BACK_KVA_INTERPRETER_WRITE 0x960436u
#define KI_CALL_BACK_KVA_INTERPRETER_OBJ_WRITE 0x960437u
#define KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG 0x960438u
#define KI_CALL_BACK_KVA_READ 0x960439u
#define KI_CALL_BACK_KVA_WRITE 0x96043Au
#define KI_CALL_BACK_KVA_CONVERT 0x96043Bu
#define KI_CALL_BACK_KVA_CREATE_DATA_SOURCE_MEMORY 0x96043Cu
#define KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_SET_BUFFER 0x96043Du
#define KI_CALL_BACK_KVA_DATA_SOURCE_MEMORY_GET_BUFFER 0x96043Eu
#define KI_CALL_BACK_KVA_DESTROY_DATA_SOURCE 0x96043Fu
#define KI_CALL_BACK_KVA_MEMORY_BUFFER_CREATE 0x960440u
#define KI_CALL_BACK_KVA_MEMORY_BUFFER_DESTROY 0x960441u
#define KI_CALL_BACK_KVA_MEMORY_BUFFER_PUT 0x960442u
#define KI_CALL_BACK_KVA_MEMORY_BUFFER_GET 0x960443u
#define KI_CALL_BACK_KVA_MEMORY_BUFFER_ATTACH_BUFFER 0x960444u
#define KI_CALL_BACK_KVA_MEMORY_BUFFER_DETACH_BUFFER 0x960445u
#define KI_CALL_BACK_KVA_OBJECT_GET_STORED_OBJECTS_COUNT 0x960446u
#define KI_CALL_BACK_KVA_MAP_TAG2LOB 0x960447u
#define KI_CALL_BACK_KVA_READ_ADDRESS 0x960448u
#define KI_CALL_BACK_KVA_READ_STACK_GET_DATA_SOURCE 0x960449u
#define KI_CALL_BACK_KVA_DATA_SOURCE_IS_TXT 0x96044Au
#define KI_CALL_BACK_KVA_DATA_SOURCE_GET_CAPS 0x96044Bu
#define KI_CALL_BACK_KVA_DATA_SOURCE_INC_REF 0x96044Cu
#define KI_CALL_BACK_KVA_DATA_SOURCE_GET_CURRENT_ADDRESS 0x96044Du
#define KI_CALL_BACK_KVA_ADDRESS_DESTROY 0x96044Eu
#define KI_CALL_BACK_KVA_OBJECT_DESTROY 0x96044Fu
#define KI_CALL_BACK_KVA_ELEMENT_HANDLER_GET_DATA_SOURCE 0x960450u
#define KI_CALL_BACK_KVA_WRITE_COMMENT 0x960451u
#define KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS 0x960452u

/* ---- Free lists of pooled archive objects ---- */

#define KI_FREE_LIST_KVA_TAG_ARG 0x960001u     /* plain and unknown attribute declarations */
#define KI_FREE_LIST_KVA_TAG_ARG_EX 0x960002u  /* extended attribute declarations */
#define KI_FREE_LIST_KVA_CHILDREN 0x960004u    /* children-list nodes */
#define KI_FREE_LIST_KVA_ATTR_VALUE 0x960005u  /* attribute values */
#define KI_FREE_LIST_KVA_ATTRIBUTES 0x960006u  /* attribute lists */
#define KI_FREE_LIST_KVA_PAGE 0x960008u        /* pages of a binary archive's page stream */

/* ---- Tag ids ---- */

#define KI_KVA_TAG_MASK 0xFFFFFFu            /* every lookup masks the tag word */
#define KI_KVA_TAG_NULL 0xFFFFFBu            /* "Null" */
#define KI_KVA_TAG_ROOT 0xFFFFFCu            /* "KVARoot" */
#define KI_KVA_TAG_ENCRYPTED_DATA 0xFFFFFEu  /* "EncryptedData" */
#define KI_KVA_TAG_NONE 0xFFFFFFFFu          /* no tag; a consumed child record */

/* Bits above the id in a tag word. */
#define KI_KVA_TAG_AS_REFERENCE 0x1000000u   /* write: may be written as a reference */
#define KI_KVA_TAG_VALUE_WORD 0x2000000u     /* the binary writer's */
#define KI_KVA_TAG_OWN_MAP 0x8000000u        /* declare: the tag gets its own reference map */
#define KI_KVA_TAG_WRITE_NULL 0x10000000u    /* write: call the write call-back for null too */

/* Attribute id 0 is the element's contents, not an attribute. */
#define KI_KVA_CONTENTS 0u
#define KI_KVA_ATTRIBUTE_MAX 255u            /* attribute ids are 8-bit */

/* Flags of a child record. */
#define KI_KVA_CHILD_REFERENCE 0x1u          /* a reference to an object read earlier */
#define KI_KVA_CHILD_SHARED 0x2u             /* the object is shared through a reference map */

/* Flag byte of a read-stack element (the object reader's meanings). */
#define KI_KVA_STACK_STOP 0x1u               /* stop reading */
#define KI_KVA_STACK_SKIP 0x2u               /* skip this element's children */
#define KI_KVA_STACK_COLLECTOR 0x4u          /* the root collector of a mode-0 read */

/* Modes of the unknown-data call-back. */
#define KI_KVA_UNKNOWN_WRITE 0
#define KI_KVA_UNKNOWN_READ 1

/* HandleUnknown's answer when it does not handle unknown data. */
#define KI_KVA_NOT_HANDLED 0x100u

/* Interpreter classes (GetClass). */
#define KI_KVA_CLASS_BUILTIN 0
#define KI_KVA_CLASS_USER 1

#ifdef __cplusplus
static_assert(KI_CONTROL_KVA_IMAGE_CODEC == KI_ID(KI_MODULE_KVAIO, 1), "archive controls");
static_assert(KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS == KI_ID(KI_MODULE_KVAIO, 0x452), "archive call-backs");
static_assert(KI_FREE_LIST_KVA_TAG_ARG == KI_ID(KI_MODULE_KVAIO, 1), "archive free lists");
#endif

#endif
