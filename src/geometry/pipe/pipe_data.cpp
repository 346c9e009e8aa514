/*
** A pipe's data: making a pipe over a primitive (whose edges are built
** first, so that the pipe follows them), and the data in both stored
** forms. The data primitive is written by reference, as a "Prim" child in
** the tagged archive and as a by-reference primitive object in the legacy
** stream, so a mesh both drawn and piped is stored once. The archive and
** object-stream modules are reached by their call-back numbers. Runs on
** the thread that builds or reads the scene.
*/
#include "geometry/pipe/pipe_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"

namespace {

constexpr KtNat32 kDataObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtNat32 kArchiveTag = KI_KVA_TAG_AS_REFERENCE | KI_TAG_GEOMETRY_PRIMITIVE;

using DataIo = KtStatus (*)(KtNat32 type_word, void *object, _KtStream *stream);
using KvaWrite = KtStatus (*)(KtNat32 word, KcWriter *writer, KtNat32 group, KtNat32 value, void *object);

// The four edge properties join the layout; a layout that changed gets its edges built.
void give_edges(KtPrim p, const kv_pe_vars &v, int depth) noexcept {
  if (!p || depth > 64) return;
  switch (KI_PRIM_KIND(KiPrimitiveGetFlags(p))) {
    case KI_PRIM_KIND_POLYGON: case KI_PRIM_KIND_MESH: case KI_PRIM_KIND_LINE: case KI_PRIM_KIND_LINE_SET: {
      KtContents now = KiPrimitiveGetContents(p);
      KtContents wider = now ? KiContentsUnion(now, 4, v.edge_ids) : nullptr;
      if (wider && wider != now && KiPrimitiveSetContents(p, wider) == KI_STATUS_OK)
        KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES);
      return;
    }
    case KI_PRIM_KIND_GROUP: {
      KtData c{};
      if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &c)) || !c.value.ptr) return;
      const KtPrimRef first = *static_cast<KtPrimRef *>(c.value.ptr);
      for (KtPrimRef n = first; n;) {
        give_edges(n->primitive, v, depth + 1);
        n = n->next;
        if (n == first) break;
      }
      return;
    }
    default:
      return;
  }
}

void banner(const char *text) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_DEBUG, kKvPeMsgDebug, KI_MODULE_GEOMETRY);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

}  // namespace

extern "C" KtPrim KiPrimitiveCreatePipeFromMesh(KtPrim primitive) noexcept {
  const kv_pe_vars *v = kv_pe_module();
  if (!primitive || !v || !v->pipe_class) return nullptr;
  KtPrim pipe = KiPrimitiveCreateProcedural(v->pipe_class, primitive);
  if (!pipe) return nullptr;
  KtFloat box[6];
  if (KiPrimitiveGetBounds(primitive, box) == KI_STATUS_OK) KiPrimitiveSetBounds(pipe, box);
  give_edges(primitive, *v, 0);
  return pipe;
}

KtStatus pe_pipe_debug(KtPrim, void *data) noexcept {
  banner("Procedural Pipe Procdata Debug Begin ############");
  KiPrimitiveDebug(static_cast<KtPrim>(data));
  banner("Procedural Pipe Procdata Debug End ############");
  return KI_STATUS_OK;
}

KtStatus pe_pipe_read(KtPrim, void **data, void *stream) noexcept {
  auto read = reinterpret_cast<DataIo>(KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_READ));
  if (!read || !data) return KI_STATUS_FAIL;
  KtPrim p = nullptr;
  const KtStatus status = read(kDataObject, &p, static_cast<_KtStream *>(stream));
  if (!KI_FAILED(status)) *data = p;
  return status;
}

KtStatus pe_pipe_write(KtPrim, void *data, void *stream) noexcept {
  auto write = reinterpret_cast<DataIo>(KiCallBackGet(KI_CALL_BACK_OBJECT_DATA_WRITE));
  if (!write) return KI_STATUS_FAIL;
  KtPrim p = static_cast<KtPrim>(data);
  return write(kDataObject, &p, static_cast<_KtStream *>(stream));
}

KtStatus pe_pipe_kva_read(KtPrim, void **data, KtKVAChild *child) noexcept {
  if (!data) return KI_STATUS_FAIL;
  if (!child) return KI_STATUS_OK;  // a pipe stored without data
  if ((child->tag & KI_KVA_TAG_MASK) != KI_TAG_GEOMETRY_PRIMITIVE || !child->object) return KI_STATUS_FAIL;
  *data = child->object;
  return KI_STATUS_OK;
}

KtStatus pe_pipe_kva_write(KtPrim, void *data, KcWriter *writer, KcTagAttributes *) noexcept {
  auto write = reinterpret_cast<KvaWrite>(KiCallBackGet(KI_CALL_BACK_KVA_INTERPRETER_WRITE));
  if (!data) return KI_STATUS_OK;
  return write ? write(kArchiveTag, writer, 0, 0, data) : KI_STATUS_FAIL;
}
