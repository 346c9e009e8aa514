/*
** The legacy object stream: the byte container of the engine's older object
** format ("KiOb"). A stream lives on a file, in a memory buffer or behind
** the object-stream module's byte call-backs, begins with a preamble (magic,
** version, seed words, the writer's type table) and hides every byte after
** the seed words behind a byte permutation derived from the seed words.
**
** Numbers on file and call-back streams are big-endian; a memory stream
** opened without KI_STREAM_NETWORK_ORDER keeps them little-endian. A stream
** is used by one thread at a time and never changes direction. Data objects
** (ki/data_object.h) are written and read through it.
*/
#ifndef KI_STREAM_H
#define KI_STREAM_H

#include <stdio.h>
#include "ki/object_io_types.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Modes: the low four bits select the direction (any other value reads). */
#define KI_STREAM_MODE_MASK 0x0Fu
#define KI_STREAM_READ 1u
#define KI_STREAM_WRITE 2u
#define KI_STREAM_NETWORK_ORDER 0x10u /* memory streams: numbers big-endian */

/* Preamble words of every stream this engine writes. */
#define KI_STREAM_MAGIC "KiOb"
#define KI_STREAM_VERSION 3u
#define KI_STREAM_SEED_WORDS 256u
#define KI_STREAM_MAX_TYPES 999u /* type count and versions above this are damage */

/* Default buffer of a memory stream, and its growth step beyond a request. */
#define KI_STREAM_BUFFER_SIZE 51200u

/* The object-stream module's byte call-backs (KI_CALL_BACK_OBJECT_WRITE_BYTES
   and _READ_BYTES) and its seed hook (KI_CALL_BACK_OBJECT_SEED_HOOK). A read with a null buffer skips
   count bytes. The seed hook may change the 256 words in place. */
typedef KtStatus (*KtStreamWriteBytesFunc)(const void *buffer, KtNat32 count, void *handle);
typedef KtStatus (*KtStreamReadBytesFunc)(void *buffer, KtNat32 count, void *handle);
typedef void (*KtStreamSeedHook)(KtNat32 version, KtNat32 *words);

/* Open a file through KiFileOpen(path, mode) and run the preamble; null when
   the path is null, the file does not open or the preamble fails. */
KI_API _KtStream *KiStreamOpenFile(const char *path, KtNat32 mode) KI_NOEXCEPT;
/* A stream on an open file; null (the file left open) when the preamble fails. */
KI_API _KtStream *KiStreamFileAttach(FILE *file, KtNat32 mode) KI_NOEXCEPT;
/* A memory stream on buffer[size], or on a new buffer of size bytes (51200 for
   0; null without memory). It is returned whatever the preamble answered; a
   reading stream keeps the preamble's status in its read status. A writing
   stream grows its buffer with KiReallocate, so a buffer handed in for
   writing must come from KiAllocate. */
KI_API _KtStream *KiStreamOpenMemory(void *buffer, KtNat32 size, KtNat32 mode) KI_NOEXCEPT;
/* Close a stream: a memory stream frees its buffer when free_buffer is set,
   a file stream closes its file (that status is answered); 2 for null. */
KI_API KtStatus KiStreamClose(_KtStream *stream, KtBoolean free_buffer) KI_NOEXCEPT;
/* Skip count bytes of a reading stream; 0 for 0, KI_STATUS_FAIL for null, a writing
   stream, or a skip past the end of a memory buffer. */
KI_API KtStatus KiStreamSkip(_KtStream *stream, KtNat32 count) KI_NOEXCEPT;
/* The stream opened for an object-interface handle, or null. */
KI_API _KtStream *KiStreamGet(void *handle) KI_NOEXCEPT;

/* An internal memory stream for nested work under parent: same direction,
   always big-endian, no preamble, sharing the parent's tables and counters.
   buffer[size] is read (or written) when given, else 51200 bytes are made. */
KI_API _KtStream *KvStreamCreateInternal(void *buffer, KtNat32 size, _KtStream *parent) KI_NOEXCEPT;
/* Hand the counters back to the parent and close; KI_STATUS_FAIL when either is null. */
KI_API KtStatus KvStreamCloseInternal(_KtStream *internal, KtBoolean free_buffer,
                                      _KtStream *parent) KI_NOEXCEPT;
/* Bytes read, written or skipped since creation (clamped to 32 bits); 0 for null. */
KI_API KtNat32 KvStreamLength(const _KtStream *stream) KI_NOEXCEPT;
/* The first byte of a memory stream's buffer; null for null or no buffer. */
KI_API void *KvStreamMemoryStart(const _KtStream *stream) KI_NOEXCEPT;
/* Switch the permutation of an internal stream on or off; KI_STATUS_FAIL for null or a
   stream that is not internal. */
KI_API KtStatus KvStreamSetCryptoScheme(_KtStream *stream, KtBoolean scramble) KI_NOEXCEPT;
/* The process-wide default streams other modules' byte call-backs reach;
   each answers the stream it was given. A stream that is destroyed stops
   being a default. */
KI_API _KtStream *KvStreamSetDefaultWrite(_KtStream *stream) KI_NOEXCEPT;
KI_API _KtStream *KvStreamSetDefaultRead(_KtStream *stream) KI_NOEXCEPT;
/* Write count bytes to, or read *count bytes from, the default stream; 2
   without one. */
KI_API KtStatus KvStreamWriteDefault(KtNat32 count, const void *bytes) KI_NOEXCEPT;
KI_API KtStatus KvStreamReadDefault(KtNat32 *count, void *buffer) KI_NOEXCEPT;

/* The word with its bytes reversed, on every host. */
KI_API KtNat32 ki_htonl(KtNat32 word) KI_NOEXCEPT;
KI_API KtNat32 ki_ntohl(KtNat32 word) KI_NOEXCEPT;
KI_API KtNat16 ki_htons(KtNat16 value) KI_NOEXCEPT;
/* The two bytes swapped, zero-extended. */
KI_API KtNat32 ki_ntohs(KtNat16 value) KI_NOEXCEPT;

KI_END_DECLS

#endif
