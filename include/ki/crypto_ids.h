/*
** Ids owned by the crypto module (module 152, "kicrypto"): its controls,
** its call-back numbers (get only), its free lists, the cipher algorithm
** ids, the key kinds an encoder accepts, its statuses and diagnostic and
** the reserved key ids. Constants only; compiles alone as C. Stable
** numbers: archives, plug-ins and bytecode address them by value.
*/
#ifndef KI_CRYPTO_IDS_H
#define KI_CRYPTO_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet): start-up settings of the key
   store, back at their built-in values at every module initialise. Set them
   before any key beyond the built-in ones exists (before an enciphered
   archive is opened or a key is made or imported): setting the seed or the
   pass phrase remakes the store and would drop every added key, so once
   such keys exist all three are refused with diagnostic KI_CRYPTO_MSG_MISUSE
   and KI_STATUS_CRYPTO_MISUSE. They are write-only: a get answers the type
   with a zero value, so key material cannot be read back. */
#define KI_CONTROL_CRYPTO_SEED 0x980001u         /* KtNat32: seed of the built-in keys */
#define KI_CONTROL_CRYPTO_PASS_PHRASE 0x980002u  /* KtString: 1-56 printable characters */
#define KI_CONTROL_CRYPTO_IV_CONSTANT 0x980003u  /* KtNat32 0-255: initialisation-vector byte */

/* Call-back numbers (KiCallBackGet); each answers the function of that name. */
#define KI_CALL_BACK_CRYPTO_BASE64_ENCODE 0x98002Bu
#define KI_CALL_BACK_CRYPTO_BASE64_DECODE 0x98002Cu
#define KI_CALL_BACK_CRYPTO_RANDOM_SELECT_ALG 0x98002Du
#define KI_CALL_BACK_CRYPTO_GENERATE_KEY_DATA 0x98002Eu
#define KI_CALL_BACK_CRYPTO_GENERATE_INIT_VECTOR 0x98002Fu
#define KI_CALL_BACK_CRYPTO_GENERATE_KEY 0x980030u
#define KI_CALL_BACK_CRYPTO_ADD_KEY 0x980031u
#define KI_CALL_BACK_CRYPTO_DELETE_KEY 0x980032u
#define KI_CALL_BACK_CRYPTO_GET_KEY 0x980033u
#define KI_CALL_BACK_CRYPTO_GET_KEY_ID 0x980034u
#define KI_CALL_BACK_CRYPTO_GET_KEY_NAME 0x980035u
#define KI_CALL_BACK_CRYPTO_GET_ALG_ID 0x980036u
#define KI_CALL_BACK_CRYPTO_GET_ALG_NAME 0x980037u
#define KI_CALL_BACK_CRYPTO_GET_ALG_KEY_SIZE 0x980038u
#define KI_CALL_BACK_CRYPTO_ENCODER_CREATE 0x980039u
#define KI_CALL_BACK_CRYPTO_ENCODER_DESTROY 0x98003Au
#define KI_CALL_BACK_CRYPTO_ENCODER_GET_ALG_ID 0x98003Bu
#define KI_CALL_BACK_CRYPTO_ENCODER_START 0x98003Cu
#define KI_CALL_BACK_CRYPTO_ENCODER_SET_INIT_VECTOR 0x98003Du
#define KI_CALL_BACK_CRYPTO_ENCODER_GET_OUTPUT_SIZE 0x98003Eu
#define KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_PART 0x98003Fu
#define KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_ALL 0x980040u
#define KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_MEM 0x980041u
#define KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_TEXT 0x980042u
#define KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_BYTE 0x980043u
#define KI_CALL_BACK_CRYPTO_SHA512_CREATE 0x980044u
#define KI_CALL_BACK_CRYPTO_SHA512_DESTROY 0x980045u
#define KI_CALL_BACK_CRYPTO_SHA512_INITIALISE 0x980046u
#define KI_CALL_BACK_CRYPTO_SHA512_PROCESS_PART 0x980047u
#define KI_CALL_BACK_CRYPTO_SHA512_PROCESS_ALL 0x980048u
#define KI_CALL_BACK_CRYPTO_SHA512_GET_DIGEST 0x980049u
#define KI_CALL_BACK_CRYPTO_RANDOM_CREATE 0x98004Au
#define KI_CALL_BACK_CRYPTO_RANDOM_INITIALISE 0x98004Bu
#define KI_CALL_BACK_CRYPTO_RANDOM_DESTROY 0x98004Cu
#define KI_CALL_BACK_CRYPTO_RANDOM_COPY 0x98004Du
#define KI_CALL_BACK_CRYPTO_RANDOM_NAT32 0x98004Eu
#define KI_CALL_BACK_CRYPTO_MD5_CREATE 0x980051u
#define KI_CALL_BACK_CRYPTO_MD5_DESTROY 0x980052u
#define KI_CALL_BACK_CRYPTO_MD5_INITIALISE 0x980053u
#define KI_CALL_BACK_CRYPTO_MD5_PROCESS_PART 0x980054u
#define KI_CALL_BACK_CRYPTO_MD5_PROCESS_ALL 0x980055u
#define KI_CALL_BACK_CRYPTO_MD5_GET_DIGEST 0x980056u

/* Free lists of the digest states. */
#define KI_FREE_LIST_CRYPTO_SHA512 0x980001u
#define KI_FREE_LIST_CRYPTO_MD5 0x980003u

/* Cipher algorithms; every other id is unsupported. */
#define KI_CRYPTO_ALG_AES128 1u
#define KI_CRYPTO_ALG_BLOWFISH 4u
#define KI_CRYPTO_ALG_NONE 0xFFFFFFFFu

/* Encoder directions. */
#define KI_CRYPTO_NOT_STARTED 0u
#define KI_CRYPTO_ENCRYPT 1u
#define KI_CRYPTO_DECRYPT 2u

/* Key kinds handed to KvEncoderStart, with the KtData each expects. */
#define KI_CRYPTO_KEY_NONE 0u       /* ignored */
#define KI_CRYPTO_KEY_RAW 1u        /* type 47: byte count, pointer to the bytes */
#define KI_CRYPTO_KEY_HEX 2u        /* value.str: hexadecimal text */
#define KI_CRYPTO_KEY_ID 3u         /* value.n32: stored key id */
#define KI_CRYPTO_KEY_NAME 4u       /* value.str: stored key name */
#define KI_CRYPTO_KEY_ENCRYPTED 5u  /* three cells as KvCryptoGetKey fills them */

/* Statuses the module answers beyond those of ki/status.h. */
#define KI_STATUS_CRYPTO_MISUSE 0x40000012u          /* misuse, reported as KI_CRYPTO_MSG_MISUSE */
#define KI_STATUS_CRYPTO_FAIL 0x40000002u            /* a key or a cipher step that failed */
#define KI_STATUS_CRYPTO_NO_ALGORITHM 0x40000022u    /* an encoder without its algorithm */
#define KI_STATUS_CRYPTO_BAD_KIND 0x40000102u        /* a key kind above KI_CRYPTO_KEY_ENCRYPTED */
#define KI_STATUS_CRYPTO_NOT_BYTE_WISE 0x102u        /* KvEncoderProcessByte: not supported */
#define KI_STATUS_CRYPTO_TEXT_NO_MEMORY 0x40000000u  /* Base64 and hex texts: no memory (no failure bit) */

/* Diagnostics of module 152 (severity KI_SEVERITY_DEBUG). */
#define KI_CRYPTO_MSG_MISUSE 106 /* one text naming the function and the fault */

/* Key ids: 0-63 built in (0-31 Blowfish, 32-63 AES), 64 and up added. */
#define KI_KEY_ID_NONE 0xFFFFFFFFu
#define KI_CRYPTO_BUILT_IN_KEYS 64u

#ifdef __cplusplus
static_assert(KI_CALL_BACK_CRYPTO_BASE64_ENCODE == KI_ID(KI_MODULE_CRYPTO, 0x2B), "crypto call-backs");
static_assert(KI_FREE_LIST_CRYPTO_MD5 == KI_ID(KI_MODULE_CRYPTO, 3), "crypto free lists");
static_assert(KI_CONTROL_CRYPTO_IV_CONSTANT == KI_ID(KI_MODULE_CRYPTO, 3), "crypto controls");
#endif

#endif
