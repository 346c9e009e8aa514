/*
** Session settings that shader arguments read by table index: the two
** units factors (the first for arguments the shader table marks as scaled,
** the second for dimension arguments) and the file-name options. Set by
** the application layer; both factors are 1 and every option is off when
** the session manager starts. Valid while the session manager is
** initialised; set them from the thread that drives it.
*/
#ifndef KI_SESMAN_SETTINGS_H
#define KI_SESMAN_SETTINGS_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* File-name options. */
#define KI_SESMAN_FILE_NAMES_CHECK 0x1u  /* check shader file names */
#define KI_SESMAN_FILE_NAMES_SEARCH 0x2u /* search the file contexts */
#define KI_SESMAN_FILE_NAMES_KEEP 0x4u   /* keep file names as given, not as found */

/* Manager flag (KI_CONTROL_SESMAN_FLAGS): the "st layout" offsets stay unscaled. */
#define KI_SESMAN_FLAG_LAYOUT_OFFSETS_UNSCALED 0x800u
/* Manager flag: the entity creators make no child entities of a shader's
   shader-valued arguments (an interface it owns stays its own). */
#define KI_SESMAN_FLAG_NO_CHILD_ENTITIES 0x200u

/* Sets the units factors; KI_STATUS_BAD_ARGUMENT outside the manager's life. */
KI_API KtStatus KvSesmanSetUnitsFactors(KtFloat first, KtFloat second) KI_NOEXCEPT;
/* The units factors (either output may be null). */
KI_API KtStatus KvSesmanGetUnitsFactors(KtFloat *first, KtFloat *second) KI_NOEXCEPT;
/* Replaces the file-name options. */
KI_API KtStatus KvSesmanSetFileNameOptions(KtNat32 options) KI_NOEXCEPT;
/* The file-name options; 0 outside the manager's life. */
KI_API KtNat32 KvSesmanGetFileNameOptions(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
