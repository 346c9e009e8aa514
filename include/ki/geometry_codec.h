/*
** The geometry codec registry of the object-stream module (112): the codecs
** that store primitive reference lists inside legacy object streams. Codec
** 1, the raw codec over the mesh-file module, is registered at start-up;
** applications add their own and choose the one used for writing with the
** module's control KI_CONTROL_OBJECT_GEOMETRY_CODEC. The registry lives while the module runs.
*/
#ifndef KI_GEOMETRY_CODEC_H
#define KI_GEOMETRY_CODEC_H

#include "ki/geometry_services.h"
#include "ki/stream.h"

KI_BEGIN_DECLS

#define KI_GEOMETRY_CODEC_RAW 1u

/* (primitive reference list, stream) -> status: writes the list. */
typedef KtStatus (*KtGeometryCompressFunc)(KtPrimRef list, _KtStream *stream);
/* (out list, stream) -> status: reads a list back (null when there is none). */
typedef KtStatus (*KtGeometryDecompressFunc)(KtPrimRef *list, _KtStream *stream);

/* The codec's functions (outputs may be null, cleared first);
   KI_STATUS_OBJECT_CODEC_NOT_REGISTERED when the codec is not registered,
   KI_REASON_NO_MEMORY while the registry is missing. */
KI_API KtStatus KiGeometryCodecGetCallBack(KtNat32 codec, KtGeometryCompressFunc *compress,
                                           KtGeometryDecompressFunc *decompress) KI_NOEXCEPT;
/* Appends a codec; KI_STATUS_FAIL when the id is registered already,
   KI_REASON_NO_MEMORY when the registry is missing or cannot grow. */
KI_API KtStatus KiGeometryCodecSetCallBack(KtNat32 codec, KtGeometryCompressFunc compress,
                                           KtGeometryDecompressFunc decompress) KI_NOEXCEPT;

KI_END_DECLS

#endif
