/*
** Version words. Modules, shader prototypes, parameter definitions, archive
** elements and archives are stamped with one 32-bit KtVersion:
**   bits 24-31 major, 16-23 minor, 12-15 patch, 8-11 kind, 0-7 build.
** Kind is 0 development, 1 alpha, 2 beta, 3 release; bits 0x400 and 0x800
** are validity marks (either set: not a valid version). 0 means no version.
** Words compare as unsigned integers: a later version is a larger word.
**
** The text calls share one 64-character buffer per thread; a returned text
** is valid until the next text call on the same thread.
*/
#ifndef KI_VERSION_H
#define KI_VERSION_H

#include "ki/types.h"

KI_BEGIN_DECLS

typedef KtNat32 KtVersion;

#define KI_VERSION_CURRENT 0x08030000u

#define KI_VERSION_KIND_DEVELOPMENT 0u
#define KI_VERSION_KIND_ALPHA 1u
#define KI_VERSION_KIND_BETA 2u
#define KI_VERSION_KIND_RELEASE 3u
#define KI_VERSION_MARK_UNKNOWN 0x400u
#define KI_VERSION_MARK_INCOMPATIBLE 0x800u
#define KI_VERSION_MARK_INVALID 0xC00u
#define KI_VERSION_MARKS 0xC00u

#define KI_VERSION_MAKE(major, minor, patch, kind, build)                                   \
  ((KtVersion)(((KtNat32)(major) << 24) | ((KtNat32)(minor) << 16) | ((KtNat32)(patch) << 12) | \
               ((KtNat32)(kind) << 8) | (KtNat32)(build)))
#define KI_VERSION_MAJOR(v) (((KtNat32)(v) >> 24) & 0xFFu)
#define KI_VERSION_MINOR(v) (((KtNat32)(v) >> 16) & 0xFFu)
#define KI_VERSION_PATCH(v) (((KtNat32)(v) >> 12) & 0xFu)
#define KI_VERSION_KIND(v) (((KtNat32)(v) >> 8) & 0xFu)
#define KI_VERSION_BUILD(v) ((KtNat32)(v) & 0xFFu)

#define KI_VERSION_TEXT_SIZE 64

/* Named versions: major, minor and patch from the name; kind release, or
   development for the _DEV names; build 0. */
#define KI_VERSION_NONE 0u
#define KI_VERSION_KERO56 0x05060300u
#define KI_VERSION_KERO561 0x05061300u
#define KI_VERSION_KERO562 0x05062300u
#define KI_VERSION_KERO563 0x05063300u
#define KI_VERSION_KERO564 0x05064300u
#define KI_VERSION_KERO565 0x05065300u
#define KI_VERSION_KERO566 0x05066300u
#define KI_VERSION_KERO567 0x05067300u
#define KI_VERSION_KERO568 0x05068300u
#define KI_VERSION_KERO569 0x05069300u
#define KI_VERSION_KERO60_DEV 0x06000000u
#define KI_VERSION_KERO60 0x06000300u
#define KI_VERSION_KERO601 0x06001300u
#define KI_VERSION_KERO65_DEV 0x06050000u
#define KI_VERSION_KERO65 0x06050300u
#define KI_VERSION_KERO651 0x06051300u
#define KI_VERSION_KERO66 0x06060300u
#define KI_VERSION_KERO70_DEV 0x07000000u
#define KI_VERSION_KERO70 0x07000300u
#define KI_VERSION_KERO71_DEV 0x07010000u
#define KI_VERSION_KERO71 0x07010300u
#define KI_VERSION_KERO72_DEV 0x07020000u
#define KI_VERSION_KERO72 0x07020300u
#define KI_VERSION_KERO73_DEV 0x07030000u
#define KI_VERSION_KERO73 0x07030300u
#define KI_VERSION_KERO74_DEV 0x07040000u
#define KI_VERSION_KERO74 0x07040300u
#define KI_VERSION_KERO75_DEV 0x07050000u
#define KI_VERSION_KERO75 0x07050300u
#define KI_VERSION_KERO76_DEV 0x07060000u
#define KI_VERSION_KERO76 0x07060300u
#define KI_VERSION_KERO77_DEV 0x07070000u
#define KI_VERSION_KERO77 0x07070300u
#define KI_VERSION_KERO78_DEV 0x07080000u
#define KI_VERSION_KERO78 0x07080300u
#define KI_VERSION_KERO80_DEV 0x08000000u
#define KI_VERSION_KERO80 0x08000300u
#define KI_VERSION_KERO83 0x08030300u

#define KI_VERSION_NAME_COUNT 38

/* One {name, value} pair of an enumeration table; a null name ends the table. */
#ifndef KI_ENUMERATION_VALUE_DEFINED
#define KI_ENUMERATION_VALUE_DEFINED
typedef struct _KtEnumerationValue {
  const char *name;
  KtNat32 value;
} KtEnumerationValue;
#endif

/* The engine's current version, 0x08030000 (8.3 development). */
KI_API KtVersion KiVersionCurrent(void) KI_NOEXCEPT;
/* Convert an old decimal or old-layout version word to the current layout. */
KI_API KtVersion KiVersionConvert(KtVersion word) KI_NOEXCEPT;
/* Long text, e.g. "KERO 8.3.9 (release, build 3)"; shared per-thread buffer. */
KI_API const char *KiVersionString(KtVersion word) KI_NOEXCEPT;
/* Short text, e.g. "8.3.9.3r", into *text (shared buffer); KI_STATUS_BAD_ARGUMENT when invalid. */
KI_API KtStatus KiVersionToString(KtVersion word, KtString *text) KI_NOEXCEPT;
/* Parse a short text; 0, or KI_STATUS_BAD_ARGUMENT with *word = 0. */
KI_API KtStatus KiStringToVersion(const char *text, KtVersion *word) KI_NOEXCEPT;
/* The named versions: 38 pairs and a null-name end entry. */
KI_API const KtEnumerationValue *KvVersionGetEnumerationValues(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
