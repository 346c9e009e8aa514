/*
** The API journal and address marshalling.
**
** The journal writes journalled interface calls, as they are made, as the
** lines of a script that an outside command interpreter can replay: one
** line per call naming the function and its arguments, a result variable
** Z<n> for every new-style call, pointers as identifiers built from their
** addresses, and typed values as set-up lines that fill the script's one
** data variable ADV. It writes nothing until an application sets a journal
** file (KI_CONTROL_SYSTEM_JOURNAL_FILE) and switches journalling on
** (KI_CONTROL_SYSTEM_JOURNAL_FLAGS,
** bit 0); the application opens and closes that file.
**
** A journalled interface function follows one pattern:
**
**   if (!KiJournalLockNewStyle()) return implementation(...);
**   KvJournalFunction("KiName"); one recorder per argument; KiJournalEnd();
**   result = implementation(...);
**   KiJournalGenericPtr(result) or KiJournalStatus(result); KiJournalEnd();
**   KiJournalUnlock();
**
** A call made inside a journalled call is not journalled (the lock answers
** 0). Scalar and composite recorders write only while the call line is
** open; pointer recorders and KiJournalText write whenever journalling is
** on. Texts are escaped so that no argument can end a string literal or a
** line of the script. Lines longer than 197 characters continue on the
** next line after a backslash. The journal is one process-wide record
** without a lock: journalled calls come from one thread at a time.
**
** Marshalling numbers addresses for files (mesh files, saved solutions):
** each address gets the next number of a table the first time it is seen,
** so numbers fit 32 bits on any host and never collide.
*/
#ifndef KI_JOURNAL_H
#define KI_JOURNAL_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* Journal text output, KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT: called with each
   finished line of the script (ending in a line feed) while journalling is
   on and a journal file is set. The built-in writes the line to the file. */
typedef void (*KtJournalTextFunc)(const char *line);

/* The geometry module's property enquiry KiPropertyEnquire, which the
   journal reaches late-bound as that module's call-back below: fills the
   name, data-type code, element count and byte size of a property; 0, or
   2 for an unknown property. */
#define KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE 0x20001u
typedef KtStatus (*KtPropertyEnquireFunc)(KtNat32 property, const char **name, KtNat32 *type,
                                          KtNat32 *count, KtNat16 *size);

/* ---- Control of a call ---- */

/* 1 and a call in progress, or 0 when journalling is off or a journalled
   call is already in progress; 1 before the system exists. */
KI_API KtNat32 KiJournalLock(void) KI_NOEXCEPT;
/* KiJournalLock for a call whose line gets a result variable. */
KI_API KtNat32 KiJournalLockNewStyle(void) KI_NOEXCEPT;
/* End the call in progress. */
KI_API KtNat32 KiJournalUnlock(void) KI_NOEXCEPT;
/* Start the call line with the function's name ("#..." comments it out). */
KI_API KtStatus KvJournalFunction(const char *name) KI_NOEXCEPT;
KI_API KtStatus KiJournalFunction(const char *name) KI_NOEXCEPT;
/* Finish the current line and advance the call's line state. */
KI_API KtNat32 KiJournalEnd(void) KI_NOEXCEPT;
/* Close (non-zero) or open (0) the line for argument recorders; answers flag. */
KI_API KtNat32 KiJournalBeforeFunction(KtNat32 flag) KI_NOEXCEPT;
/* Suspend journalling for a remote call; the outermost unlock restores the
   flags the outermost lock found. An unlock without a lock: KI_STATUS_BAD_ARGUMENT. */
KI_API KtStatus KiRemoteProcedureCallLock(void) KI_NOEXCEPT;
KI_API KtStatus KiRemoteProcedureCallUnlock(void) KI_NOEXCEPT;

/* ---- Scalar recorders ---- */

KI_API void KiJournalInt32(KtInt32 value) KI_NOEXCEPT;
KI_API void KiJournalInt16(KtInt16 value) KI_NOEXCEPT;
KI_API void KiJournalNat32(KtNat32 value) KI_NOEXCEPT;
KI_API void KiJournalStatus(KtStatus value) KI_NOEXCEPT;
KI_API void KiJournalEnum(KtEnum value) KI_NOEXCEPT;
KI_API void KiJournalNat16(KtNat16 value) KI_NOEXCEPT;
KI_API void KiJournalNat8(KtNat8 value) KI_NOEXCEPT;
/* Eight significant digits; KiJournalDouble seventeen. */
KI_API void KiJournalFloat(KtFloat value) KI_NOEXCEPT;
KI_API void KiJournalDouble(KtDouble value) KI_NOEXCEPT;
/* TRUE or FALSE. */
KI_API void KiJournalBoolean(KtBoolean value) KI_NOEXCEPT;
/* 0x%08x. */
KI_API void KiJournalBitfield(KtBitfield value) KI_NOEXCEPT;
/* The address itself, 0x... */
KI_API void KiJournalIntAddr(const void *address) KI_NOEXCEPT;
/* A double-quoted, escaped text; null gives "NULL". */
KI_API void KiJournalString(const char *text) KI_NOEXCEPT;

/* ---- Pointer recorders ---- */

/* The identifier prefix and the pointer's identifier; after the call line
   a non-null pointer becomes the call's result (<identifier> = Z<n>). */
KI_API void KiJournalGenericPtr(const void *pointer) KI_NOEXCEPT;
KI_API void KiJournalShader(const void *shader) KI_NOEXCEPT;
/* P0x... (not reversed), bound as a result like KiJournalGenericPtr. */
KI_API void KiJournalFuncPtr(KtFunc function) KI_NOEXCEPT;
/* The identifier prefix and the address, 0x... */
KI_API void KiJournalAddress(const void *address) KI_NOEXCEPT;
/* & and KiJournalGenericPtr. */
KI_API void KiJournalAddressOfGenericPtr(const void *pointer) KI_NOEXCEPT;

/* ---- Composite recorders: values in brackets ---- */

KI_API void KiJournalVector(const KtFloat *vector) KI_NOEXCEPT;  /* 3 floats */
KI_API void KiJournalPoint(const KtFloat *point) KI_NOEXCEPT;
KI_API void KiJournalColour(const KtFloat *colour) KI_NOEXCEPT;
KI_API void KiJournalHPoint(const KtFloat *point) KI_NOEXCEPT;   /* 4 floats; null: [] */
KI_API void KiJournalDoubleVector(const KtDouble *vector) KI_NOEXCEPT;
KI_API void KiJournalDoublePoint(const KtDouble *point) KI_NOEXCEPT;
KI_API void KiJournalDoubleHPoint(const KtDouble *point) KI_NOEXCEPT;
KI_API void KiJournalMatrix(const KtDouble *matrix) KI_NOEXCEPT; /* 16 doubles, row after row */
KI_API void KiJournalInt32Array(KtNat32 count, const KtInt32 *values) KI_NOEXCEPT;
KI_API void KiJournalInt16Array(KtNat32 count, const KtInt16 *values) KI_NOEXCEPT;
KI_API void KiJournalNat32Array(KtNat32 count, const KtNat32 *values) KI_NOEXCEPT;
KI_API void KiJournalNat16Array(KtNat32 count, const KtNat16 *values) KI_NOEXCEPT;
KI_API void KiJournalNat8Array(KtNat32 count, const KtNat8 *values) KI_NOEXCEPT;
KI_API void KiJournalFloatArray(KtNat32 count, const KtFloat *values) KI_NOEXCEPT;
KI_API void KiJournalDoubleArray(KtNat32 count, const KtDouble *values) KI_NOEXCEPT;
KI_API void KiJournalBitfieldArray(KtNat32 count, const KtBitfield *values) KI_NOEXCEPT;
KI_API void KiJournalGenericPtrArray(KtNat32 count, void *const *values) KI_NOEXCEPT;
/* Six floats: x min, x max, y min, y max, z min, z max. */
KI_API void KiJournalBounds(const KtFloat *bounds) KI_NOEXCEPT;
/* count values of a geometry property kind from the array data's first
   payload word points to, without brackets. */
KI_API void KiJournalPropValues(KtNat32 count, KtNat32 kind, const KtData *data) KI_NOEXCEPT;
/* For each i below count: [ KiJournalPropValues(per, kinds[i], &data[i]) ]. */
KI_API void KiJournalPropValuesArray(KtNat32 count, KtNat32 per, const KtNat32 *kinds,
                                     const KtData *data) KI_NOEXCEPT;

/* ---- Output placeholders: stand for output arguments, write nothing ---- */

KI_API void KiJournalBitfieldPtr(const KtBitfield *value) KI_NOEXCEPT;
KI_API void KiJournalBooleanPtr(const KtBoolean *value) KI_NOEXCEPT;
KI_API void KiJournalDoublePtr(const KtDouble *value) KI_NOEXCEPT;
KI_API void KiJournalDoubleArrayPtr(const KtDouble *values) KI_NOEXCEPT;
KI_API void KiJournalEnumPtr(const KtEnum *value) KI_NOEXCEPT;
KI_API void KiJournalFloatPtr(const KtFloat *value) KI_NOEXCEPT;
KI_API void KiJournalInt16Ptr(const KtInt16 *value) KI_NOEXCEPT;
KI_API void KiJournalInt32Ptr(const KtInt32 *value) KI_NOEXCEPT;
KI_API void KiJournalMatrixPtr(const KtDouble *matrix) KI_NOEXCEPT;
KI_API void KiJournalNat8Ptr(const KtNat8 *value) KI_NOEXCEPT;
KI_API void KiJournalNat16Ptr(const KtNat16 *value) KI_NOEXCEPT;
KI_API void KiJournalNat32Ptr(const KtNat32 *value) KI_NOEXCEPT;
KI_API void KiJournalStringPtr(const KtString *value) KI_NOEXCEPT;

/* ---- Free text, declarations and typed values ---- */

/* A text and a blank (a text ending in line feeds: as it stands); escaped. */
KI_API void KiJournalText(const char *text) KI_NOEXCEPT;
/* End the line, then a line "text <identifier of pointer>". */
KI_API void KiJournalVariableDeclaration(const char *text, const void *pointer) KI_NOEXCEPT;
/* A set-up line that fills ADV with the value, then ADV on the call line. */
KI_API void KiJournalDataPtr(const KtData *data) KI_NOEXCEPT;
/* ADV for an output value; once the call has filled the cell its pointer is
   bound from ADV. Ends the call line: the last argument of a call. */
KI_API void KiJournalDataPtrForOutput(KtData *data) KI_NOEXCEPT;
/* Set-up lines that declare and fill a property value array. */
KI_API void KiJournalPropertyData(KtNat32 property, const KtData *data) KI_NOEXCEPT;

/* ---- Address marshalling ---- */

/* *id := the number of address (0 for null); KI_STATUS_ERROR_BAD_ARGUMENT before the system
   has started, KI_STATUS_BAD_ARGUMENT for a null id cell. */
KI_API KtStatus KiMarshalForwards(const void *address, KtNat32 *id) KI_NOEXCEPT;
/* Forget every number; the next address seen gets 1 again. */
KI_API KtStatus KiMarshalReset(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
