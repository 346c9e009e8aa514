/*
** Ids owned by the object-stream module (module 112, "kiobject"): its
** controls, its call-back numbers (three settable, the rest get only), its
** free list, the built-in data-object type ids, the statuses it answers
** beyond the common ones and its public diagnostic numbers. Stable numbers:
** streams, plug-ins and bytecode address them by value. Constants only;
** compiles alone as C.
*/
#ifndef KI_OBJECT_STREAM_IDS_H
#define KI_OBJECT_STREAM_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet); every other id of the module
   answers KI_STATUS_FAIL. */
#define KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES 0x700001u /* KtGenericPtr: the geometry property list */
#define KI_CONTROL_OBJECT_GEOMETRY_PROPERTY_COUNT 0x700002u  /* KtNat32, default 6 */
#define KI_CONTROL_OBJECT_IMAGE_CODEC 0x700004u         /* KtEnum, default 3 */
#define KI_CONTROL_OBJECT_GEOMETRY_CODEC 0x700005u      /* KtEnum, default 1: the codec geometry is written with */
#define KI_CONTROL_OBJECT_FLOAT_SETTING 0x700006u       /* KtFloat, default 2^-12, kept */
#define KI_CONTROL_OBJECT_NATURAL_SETTING 0x700007u     /* KtNat32, default 16, kept */
#define KI_CONTROL_OBJECT_NO_SHARING 0x700008u          /* KtBoolean, default 0 */
#define KI_CONTROL_OBJECT_UNKNOWN_SHADER 0x700009u      /* KtBoolean: placeholders for missing shaders */
#define KI_CONTROL_OBJECT_SHADER_WRITE_OPTIONS 0x70000Au  /* KtBitfield, default 0 */
/* Bits of the shader-write options. */
#define KI_OBJECT_SHADER_WRITE_HELD 0x1u    /* shaders held in typed values and decals' pointers are stored */
#define KI_OBJECT_SHADER_WRITE_COLOUR 0x2u  /* colour arguments carry the shader attached to them */

/* Settable call-backs (KiCallBackSet and KiCallBackGet). */
#define KI_CALL_BACK_OBJECT_WRITE_BYTES 0x700001u       /* KtStreamWriteBytesFunc */
#define KI_CALL_BACK_OBJECT_READ_BYTES 0x700002u        /* KtStreamReadBytesFunc */
#define KI_CALL_BACK_OBJECT_SEED_HOOK 0x700003u         /* KtStreamSeedHook */

/* Get-only call-backs, each the function of its name. Setting one of these
   answers KI_STATUS_BAD_ARGUMENT ... */
#define KI_CALL_BACK_OBJECT_DATA_WRITE 0x700004u
#define KI_CALL_BACK_OBJECT_DATA_READ 0x700005u
#define KI_CALL_BACK_OBJECT_DECLARE 0x700006u
#define KI_CALL_BACK_OBJECT_WRITE 0x700007u
#define KI_CALL_BACK_OBJECT_READ 0x700008u
#define KI_CALL_BACK_OBJECT_SET_FUNCTION 0x700009u
#define KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY 0x70000Au
#define KI_CALL_BACK_OBJECT_RESET_POINTER_TABLE 0x70000Bu
#define KI_CALL_BACK_OBJECT_WRITE_RAW 0x70000Cu
#define KI_CALL_BACK_OBJECT_READ_RAW 0x70000Du
#define KI_CALL_BACK_OBJECT_COMPRESS 0x70000Eu
#define KI_CALL_BACK_OBJECT_DECOMPRESS 0x70000Fu
#define KI_CALL_BACK_OBJECT_SET_DEFAULT_WRITE 0x700010u
#define KI_CALL_BACK_OBJECT_WRITE_DEFAULT 0x700011u
#define KI_CALL_BACK_OBJECT_SET_DEFAULT_READ 0x700012u
#define KI_CALL_BACK_OBJECT_READ_DEFAULT 0x700013u
#define KI_CALL_BACK_OBJECT_SET_CRYPTO_SCHEME 0x700014u
#define KI_CALL_BACK_OBJECT_CREATE_INTERNAL 0x700015u
#define KI_CALL_BACK_OBJECT_CLOSE_INTERNAL 0x700016u
#define KI_CALL_BACK_OBJECT_STREAM_LENGTH 0x700017u
#define KI_CALL_BACK_OBJECT_MEMORY_START 0x700018u
#define KI_CALL_BACK_OBJECT_GET_VERSION 0x700019u
#define KI_CALL_BACK_OBJECT_DATA_GET_VERSION 0x70001Au

/* ... and setting one of these KI_STATUS_FAIL, as for an unknown id. */
#define KI_CALL_BACK_OBJECT_STORED_COUNT 0x70001Bu
#define KI_CALL_BACK_OBJECT_GEOMETRY_CODEC_GET 0x700400u
#define KI_CALL_BACK_OBJECT_GEOMETRY_CODEC_SET 0x700401u
#define KI_CALL_BACK_OBJECT_DEALLOCATE_ARRAY_2 0x700404u
#define KI_CALL_BACK_OBJECT_DECOMPRESS_2 0x700406u
#define KI_CALL_BACK_OBJECT_COMPRESS_2 0x700407u
#define KI_CALL_BACK_OBJECT_READ_RAW_2 0x700408u
#define KI_CALL_BACK_OBJECT_WRITE_RAW_2 0x700409u
#define KI_CALL_BACK_OBJECT_DATA_READ_ANY 0x70040Au
#define KI_CALL_BACK_OBJECT_DATA_READ_2 0x70040Bu
#define KI_CALL_BACK_OBJECT_DATA_WRITE_2 0x70040Cu
#define KI_CALL_BACK_OBJECT_GET_FLAGS 0x70040Eu
#define KI_CALL_BACK_OBJECT_SET_FLAGS 0x70040Fu
#define KI_CALL_BACK_OBJECT_GET_FUNCTION 0x700410u
#define KI_CALL_BACK_OBJECT_SET_VERSION 0x700413u
#define KI_CALL_BACK_OBJECT_GET_HOOKS 0x700415u
#define KI_CALL_BACK_OBJECT_SET_HOOKS 0x700416u
#define KI_CALL_BACK_OBJECT_GET_READ_STATUS 0x700417u
#define KI_CALL_BACK_OBJECT_READ_SPECIFIC 0x700418u
#define KI_CALL_BACK_OBJECT_GET_NEXT_TYPE 0x700419u
#define KI_CALL_BACK_OBJECT_CLOSE 0x70041Cu
#define KI_CALL_BACK_OBJECT_OPEN 0x70041Du
/* The engine's own, for its geometry reader: KvDataObjectReadArrayInto. */
#define KI_CALL_BACK_OBJECT_READ_ARRAY_INTO 0x700800u

/* Free list of the deferred-object nodes. */
#define KI_FREE_LIST_OBJECT_DEFERRED 0x700001u

/* Built-in data-object type ids (the low 24 bits of a type word). */
#define KI_DATA_OBJECT_INT32 1u
#define KI_DATA_OBJECT_NAT32 2u
#define KI_DATA_OBJECT_CODEC_ID 3u
#define KI_DATA_OBJECT_FLOAT 4u
#define KI_DATA_OBJECT_DOUBLE 5u
#define KI_DATA_OBJECT_STRING 6u
#define KI_DATA_OBJECT_WIDE_STRING 7u
#define KI_DATA_OBJECT_SINGLE 8u
#define KI_DATA_OBJECT_END_MARKER 9u
#define KI_DATA_OBJECT_VECTOR 10u
#define KI_DATA_OBJECT_POINT 11u
#define KI_DATA_OBJECT_COLOUR 12u
#define KI_DATA_OBJECT_BOUNDS 13u
#define KI_DATA_OBJECT_DOUBLE_VECTOR 14u
#define KI_DATA_OBJECT_DOUBLE_POINT 15u
#define KI_DATA_OBJECT_FLOAT2 16u
#define KI_DATA_OBJECT_FLOAT4 17u
#define KI_DATA_OBJECT_DOUBLE4 18u
#define KI_DATA_OBJECT_MATRIX 19u
#define KI_DATA_OBJECT_DOUBLE4_B 20u
#define KI_DATA_OBJECT_FLOAT4_B 21u
#define KI_DATA_OBJECT_TRANSFORM 22u
#define KI_DATA_OBJECT_DATA 25u                 /* a typed value (KtData) */
#define KI_DATA_OBJECT_SHADER 30u
#define KI_DATA_OBJECT_MATERIAL 31u
#define KI_DATA_OBJECT_VIEW 32u
#define KI_DATA_OBJECT_GEOMETRY 33u
#define KI_DATA_OBJECT_SHADER_LIST 34u
#define KI_DATA_OBJECT_POLYGON_LIST 36u
#define KI_DATA_OBJECT_IMAGE 37u
#define KI_DATA_OBJECT_TIME_DATE 0x5000Au
#define KI_DATA_OBJECT_SKY_TYPE 0x5000Bu
#define KI_DATA_OBJECT_EMISSION_SET 0x5000Cu
#define KI_DATA_OBJECT_GEOMETRY_PRIMITIVE 0x20001u

/* Statuses beyond ki/status.h. */
#define KI_STATUS_OBJECT_NOT_STORED 0x100u         /* a setting kept another value; a count not known */
#define KI_STATUS_OBJECT_CODEC_MISSING 0x20000100u /* an object read whose codec is unknown */
#define KI_STATUS_OBJECT_NO_DEALLOCATOR 0x40000022u /* an array whose type or deallocator is missing */
#define KI_STATUS_OBJECT_CODEC_NOT_REGISTERED 0x102u /* a geometry codec id not registered */

/* Diagnostic numbers of module 112; one argument, the type id (0 for a
   stream's preamble). */
#define KI_MSG_OBJECT_READ_FAILED 1210
#define KI_MSG_OBJECT_WRITE_FAILED 1306

#ifdef __cplusplus
static_assert(KI_CONTROL_OBJECT_GEOMETRY_PROPERTIES == KI_ID(KI_MODULE_OBJECT, 1), "object-stream controls");
static_assert(KI_CALL_BACK_OBJECT_OPEN == KI_ID(KI_MODULE_OBJECT, 0x41D), "object-stream call-backs");
static_assert(KI_FREE_LIST_OBJECT_DEFERRED == KI_ID(KI_MODULE_OBJECT, 1), "object-stream free lists");
#endif

#endif
