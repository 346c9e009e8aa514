/*
** Parameter definitions and parameter histories.
**
** A parameter definition describes one argument of a shader, interface or
** GPU uniform: its uid, name, data type, default value, the version at
** which it came into force, flag bits, a range and a hint constraint
** (ki/constraint.h), its names, value names and help texts per locale, and
** hooks the shader database calls. Definitions are versioned elements
** (KI_KIND_VERSIONED), so they sit in collections and version histories. A
** definition owns its name, default, locale texts and preserved archive
** content, and holds one use of each of its constraints.
**
** A parameter history is a version history of the definitions of one
** parameter with optional earliest and latest version bounds (0: none).
**
** Definitions are built during start-up and shader registration and read
** afterwards; they carry no lock. Enquiries do not modify a definition.
*/
#ifndef KI_PARAMETER_H
#define KI_PARAMETER_H

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/types.h"
#include "ki/version.h"

KI_BEGIN_DECLS

typedef struct _KtParameterDef *KtParameterDef;
typedef struct _KtParameterHistory *KtParameterHistory;

/* Flag bits (also the enumeration of the archive attribute "param_type"). */
#define KI_PARAM_TYPE_NONE 0x0u
#define KI_PARAM_TYPE_LOCAL 0x1u      /* belongs to its shader; archived with it */
#define KI_PARAM_TYPE_STANDARD 0x2u   /* is, or derives from, a data-dictionary definition */
#define KI_PARAM_TYPE_PREDEF 0x4u
#define KI_PARAM_TYPE_OBSOLETE 0x8u   /* withdrawn at the definition's version */
#define KI_PARAM_TYPE_SCALE 0x10u
#define KI_PARAM_TYPE_ANGLE 0x20u
#define KI_PARAM_TYPE_SEALED 0x40u
#define KI_PARAM_TYPE_DIMENSION 0x80u
#define KI_PARAM_TYPE_UNIFORM 0x100u  /* a uniform slot */
#define KI_PARAM_TYPE_CG 0x200u
#define KI_PARAM_TYPE_OPENGL2 0x400u
#define KI_PARAM_TYPE_TEXTURE 0x800u
#define KI_PARAM_TYPE_EXTENDED 0x1000u /* fed from the renderer state named by the extended kind */

/* The two constraints of a definition. */
#define KI_PARAM_QUERY_HINT 3u
#define KI_PARAM_QUERY_RANGE 4u

/* Items of KiParameterEnquire (result code). For the locale items the
   incoming cell's value word is the locale text (null: no locale). */
#define KI_PARAM_ITEM_FLAGS 0u          /* 39 */
#define KI_PARAM_ITEM_DATA_TYPE 1u      /* 5 */
#define KI_PARAM_ITEM_NAME 2u           /* 10 */
#define KI_PARAM_ITEM_HINT 3u           /* 11 */
#define KI_PARAM_ITEM_RANGE 4u          /* 11 */
#define KI_PARAM_ITEM_DEFAULT 5u        /* the default's code; its text stays the definition's */
#define KI_PARAM_ITEM_VERSION 6u        /* 2 */
#define KI_PARAM_ITEM_UID 7u            /* 2 */
#define KI_PARAM_ITEM_LOCALE_NAME 8u    /* 10 */
#define KI_PARAM_ITEM_ENUM_VALUES 9u    /* 27 */
#define KI_PARAM_ITEM_ENUM_NAMES 10u    /* 32 */
#define KI_PARAM_ITEM_BITFIELD_VALUES 11u /* 41 */
#define KI_PARAM_ITEM_BITFIELD_NAMES 12u  /* 32 */
#define KI_PARAM_ITEM_HELP 13u          /* 10 */
#define KI_PARAM_ITEM_EXTENDED_KIND 23u /* 5 */

/* Items of KiParameterOverride besides the constraints and the default. */
#define KI_PARAM_OVERRIDE_HELP 13u            /* copy another definition's help texts */
#define KI_PARAM_OVERRIDE_LOCALE_NAMES 1001u  /* copy its localised names and value names */

/* Answers of KiParameterHistoryChangeInVersion, OR-ed. */
#define KI_PARAM_CHANGE_NONE 0x0u
#define KI_PARAM_CHANGE_NAME 0x1u
#define KI_PARAM_CHANGE_WITHDRAWN 0x2u
#define KI_PARAM_CHANGE_NEW 0x4u
#define KI_PARAM_CHANGE_DATA_TYPE 0x8u
#define KI_PARAM_CHANGE_RANGE 0x10u
#define KI_PARAM_CHANGE_HINT 0x20u
#define KI_PARAM_CHANGE_DEFAULT 0x40u

/* The shader database's data-dictionary services, its call-backs
   KI_CALL_BACK_SHADERDB_DICTIONARY_GET and _FIND: the dictionary of standard definitions (system services
   pass kind 1), and the definition of a uid in it (null when absent; it
   stays the dictionary's). */
typedef void *(*KtDataDictionaryGetFunc)(KtInt32 kind);
typedef KtStatus (*KtDataDictionaryFindFunc)(void *dictionary, KtNat32 uid, KtParameterDef *definition);

/* ---- definitions ---- */

/* A new definition; the name and the default (a text default's text too) are copied. */
KI_API KtStatus KiParameterCreate(KtNat32 flags, KtNat32 data_type, KtNat32 extended_kind, const char *name,
                                  const KtData *default_value, KtVersion version, KtNat32 uid,
                                  KtParameterDef *definition) KI_NOEXCEPT;
/* Releases the constraints and frees everything the definition owns. */
KI_API KtStatus KiParameterDestroy(KtParameterDef definition) KI_NOEXCEPT;
/* A new definition like source with the given flags and uid; null name,
   null default and version 0 are taken from source. Constraints are shared. */
KI_API KtStatus KiParameterClone(KtParameterDef source, KtNat32 flags, const char *name,
                                 const KtData *default_value, KtVersion version, KtNat32 uid,
                                 KtParameterDef *clone) KI_NOEXCEPT;
/* Fill cell with item (KI_PARAM_ITEM_...). */
KI_API KtStatus KiParameterEnquire(KtParameterDef definition, KtNat32 item, KtData *cell) KI_NOEXCEPT;
/* Replace the hint (3), the range (4), the default (5), or copy another
   definition's help texts (13) or localised names (1001). */
KI_API KtStatus KiParameterOverride(KtParameterDef definition, KtNat32 item, const KtData *value) KI_NOEXCEPT;
/* Named properties: "KVD:locale name", "KVD:help string", "KVD:enum names",
   "KVD:bitfield names", "KVD:used std param uid", "KVD:linked param",
   "KVD:param set arg". The selector's value word is the locale text, or
   for "KVD:param set arg" 0 (the function) or 1 (its data). */
KI_API KtStatus KiParameterSetArg(KtParameterDef definition, const char *key, const KtData *selector,
                                  const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiParameterGetArg(KtParameterDef definition, const char *key, const KtData *selector,
                                  KtData *out) KI_NOEXCEPT;
/* *ok := whether value satisfies the hint (3) or range (4); 1 when there is none. */
KI_API KtStatus KvParameterValueCheck(KtParameterDef definition, const KtData *value, KtNat32 item,
                                      KtBoolean *ok) KI_NOEXCEPT;
/* Set or clear KI_PARAM_TYPE_SEALED. */
KI_API KtStatus KvParameterSetSealed(KtParameterDef definition, KtBoolean sealed) KI_NOEXCEPT;
/* The standard definition of uid in the shader database's data dictionary
   (null when it has none): KI_STATUS_BAD_ARGUMENT while the dictionary's call-backs are
   not bound, KI_STATUS_NO_MEMORY when there is no dictionary. */
KI_API KtStatus KvParameterGetStandard(KtNat32 uid, KtParameterDef *definition) KI_NOEXCEPT;

/* ---- parameter histories ---- */

/* An empty history without bounds; null when memory runs out. */
KI_API KtParameterHistory KiParameterHistoryCreate(void) KI_NOEXCEPT;
/* Destroy the history; with a function, each definition is handed to it first. */
KI_API KtStatus KiParameterHistoryDestroy(KtParameterHistory history, KtCollectionElementDestroy destroy) KI_NOEXCEPT;
KI_API KtStatus KiParameterHistoryAddVersion(KtParameterHistory history, KtParameterDef definition) KI_NOEXCEPT;
/* Bounds: a valid version at which some definition is in force. */
KI_API KtStatus KiParameterHistorySetEarliestVersion(KtParameterHistory history, KtVersion version) KI_NOEXCEPT;
KI_API KtStatus KiParameterHistorySetLatestVersion(KtParameterHistory history, KtVersion version) KI_NOEXCEPT;
/* The definition in force at version, within the bounds. */
KI_API KtStatus KiParameterHistoryGetDefAtVersion(KtParameterHistory history, KtVersion version,
                                                  KtParameterDef *definition) KI_NOEXCEPT;
KI_API KtStatus KiParameterHistoryGetLatestDef(KtParameterHistory history, KtParameterDef *definition) KI_NOEXCEPT;
KI_API KtStatus KiParameterHistoryGetEarliestDef(KtParameterHistory history, KtParameterDef *definition) KI_NOEXCEPT;
/* The bound when set, else the last (first) definition's version; 0xC00 when empty. */
KI_API KtStatus KiParameterHistoryGetLatestVersion(KtParameterHistory history, KtVersion *version) KI_NOEXCEPT;
KI_API KtStatus KiParameterHistoryGetEarliestVersion(KtParameterHistory history, KtVersion *version) KI_NOEXCEPT;
/* What happened to the parameter at version (KI_PARAM_CHANGE_...). */
KI_API KtStatus KiParameterHistoryChangeInVersion(KtParameterHistory history, KtVersion version,
                                                  KtNat32 *change) KI_NOEXCEPT;

KI_END_DECLS

#endif
