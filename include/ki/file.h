/*
** Files, paths and byte order.
**
** Every file the engine opens goes through three replaceable hooks, system
** call-backs KI_CALL_BACK_SYSTEM_FILE_OPEN, _CLOSE and _SEARCH; setting
** one to null restores the built-in. A file is a standard stream. The file
** context word tells an application's open hook why a file is wanted; the
** built-in open resets it to 0 after every attempt. The stream wrappers
** answer 0 or 2; positions and sizes that cross this interface are 32-bit.
*/
#ifndef KI_FILE_H
#define KI_FILE_H

#include <stdio.h>
#include "ki/system_ids.h" /* KI_CALL_BACK_SYSTEM_FILE_OPEN .. _SEARCH */
#include "ki/types.h"

KI_BEGIN_DECLS

/* Open flags: the low four bits are the mode. */
#define KI_FILE_MODE_MASK 0x0Fu
#define KI_FILE_READ 1u   /* "rb" */
#define KI_FILE_WRITE 2u  /* "wb" */
#define KI_FILE_APPEND 3u /* "ab" */
#define KI_FILE_QUIET 0x10u  /* no diagnostic when the open fails */
#define KI_FILE_UPDATE 0x20u /* the mode followed by "+" */

/* File contexts set by callers before an open. */
#define KI_FILE_CONTEXT_NONE 0u
#define KI_FILE_CONTEXT_IMAGE 1u
#define KI_FILE_CONTEXT_TEXTURE 2u
#define KI_FILE_CONTEXT_BUMP_SOURCE 3u
#define KI_FILE_CONTEXT_UNIFORMS_IMAGE 4u

/* KiFileSeek origins. */
#define KI_SEEK_START 1
#define KI_SEEK_END 2
#define KI_SEEK_CURRENT 3

/* Byte-order enquiry types. */
#define KI_BYTE_ORDER_DOUBLE 4u
#define KI_BYTE_ORDER_MAX_BYTES 16u

typedef FILE *(*KtFileOpenFunc)(const char *path, KtNat32 flags, KtNat32 context);
typedef KtStatus (*KtFileCloseFunc)(FILE *file);
/* The found path is owned by the file layer, valid until the next search. */
typedef KtStatus (*KtFileSearchFunc)(const char *name, const char *search_path,
                                     const char **found, KtNat32 flags);

/* Open through the open hook with the current context; null on failure or empty path. */
KI_API FILE *KiFileOpen(const char *path, KtNat32 flags) KI_NOEXCEPT;
KI_API FILE *KiFileOpenExtended(const char *path, KtNat32 flags, KtNat32 context) KI_NOEXCEPT;
/* Close through the close hook; 2 when none is installed. */
KI_API KtStatus KiFileClose(FILE *file) KI_NOEXCEPT;
/* Search through the search hook: 0 and a path or null; 2 when none is installed. */
KI_API KtStatus KiFileSearch(const char *name, const char *search_path, const char **found,
                             KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus KiFileSetContext(KtNat32 context) KI_NOEXCEPT;
KI_API KtNat32 KiFileGetContext(void) KI_NOEXCEPT;

/* 0 when all count items of size bytes moved, else 2. */
KI_API KtStatus KiFileRead(FILE *file, void *buffer, size_t size, size_t count) KI_NOEXCEPT;
KI_API KtStatus KiFileWrite(FILE *file, const void *buffer, size_t size, size_t count) KI_NOEXCEPT;
/* Seek from KI_SEEK_START/END/CURRENT; past the end grows only a writable file. */
KI_API KtStatus KiFileSeek(FILE *file, KtInt32 offset, KtInt32 origin) KI_NOEXCEPT;
/* The position; -1 on failure or when it does not fit 32 bits. */
KI_API KtInt32 KiFileTell(FILE *file) KI_NOEXCEPT;
KI_API KtStatus KiFileRewind(FILE *file) KI_NOEXCEPT;
KI_API KtStatus KiFileFlush(FILE *file) KI_NOEXCEPT;
/* mkdir with permission bits 0777; KI_STATUS_BAD_ARGUMENT on failure. */
KI_API KtStatus KiDirectoryCreate(const char *path) KI_NOEXCEPT;
/* Size of the open file when given, else of the named file; KI_STATUS_BAD_ARGUMENT on failure. */
KI_API KtStatus KvPathnameGetFileSize(const char *path, FILE *file, KtNat32 *size) KI_NOEXCEPT;

/* Colon-separated volume form of a slash path; a heap text for KiDeallocate, or null. */
KI_API char *KvSystemGetMacPath(const char *path) KI_NOEXCEPT;

/* order[i] = memory position of a double's i-th least significant byte. */
KI_API KtStatus KiByteOrderEnquire(KtNat32 type, KtNat32 *count, KtNat32 *order) KI_NOEXCEPT;
/* The byte at source[from[i]] is written to destination[to[i]]; count <= 16. */
KI_API KtStatus KiByteOrderConvert(const KtNat32 *from, const KtNat32 *to, KtNat32 count,
                                   const void *source, void *destination) KI_NOEXCEPT;

KI_END_DECLS

#endif
