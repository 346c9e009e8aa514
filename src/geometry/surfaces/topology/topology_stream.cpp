/*
** The boundary graph in the legacy object stream: each kind's class write
** and read slots (entity references through kv_sf_entity_write/read,
** numbers as the stream's data objects, curves whole) and the vertex
** object type, which stream vertices by reference so that the edge ends
** of one corner read back sharing one vertex, and give a vertex a failed
** read made back to its list.
**
** References are read with no expected type and then checked for the
** kinds their field holds: another kind fails the read with status 2 and
** leaves the field empty. Runs on the thread that reads or writes the
** stream.
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/iomgr_ids.h"
#include "ki/geometry_ids.h"
#include "ki/object_io_types.h"

namespace {

constexpr KtNat32 kNat32Object = 2, kDoubleObject = 5;
constexpr KtNat32 kVertexByReference = KI_OBJECT_SURF_VERTEX | KI_SURF_TAG_BY_REFERENCE;
constexpr KtNat32 kVertexVersion = 1;

template <class T>
KtStatus read_ref(T **field, std::initializer_list<KtNat32> kinds, void *stream) noexcept {
  KtTopologyEntity *e = nullptr;
  KtStatus status = kv_sf_entity_read(&e, 0, stream);
  *field = kv_sf_checked<T>(e, kinds, &status);
  return status;
}

KtStatus write_nat32(KtNat32 n, void *stream) noexcept { return KiSurfaceWriteObject(kNat32Object, &n, stream); }

KtStatus vertex_write(KtSfVertex **slot, void *stream) noexcept { return KiSurfaceWriteObject(kVertexByReference, slot, stream); }

// Vertices carry nothing but their sharing.
KtStatus sf_vertex_encode(void *, _KtStream *) noexcept { return KI_STATUS_OK; }
KtStatus sf_vertex_decode(void *, _KtStream *) noexcept { return KI_STATUS_OK; }
// A vertex read starts with the use its first referrer takes.
void *sf_vertex_allocate(KtNat32) noexcept {
  KtSfVertex *x = KvVertexCreate();
  if (x) x->count = 1;
  return x;
}
// What a failed read made goes back through the vertex list it came from:
// the stream's default release would hand a free-list block to the heap.
void sf_vertex_deallocate(void *object) noexcept { kv_sf_vertex_release(static_cast<KtSfVertex *>(object)); }
void *sn_vertex_ref_generator(void *object) noexcept {
  auto *x = static_cast<KtSfVertex *>(object);
  if (x) ++x->count;
  return x;
}

}  // namespace

KtStatus kv_sf_edge_write(KtTopologyEntity *entity, void *stream) noexcept {
  auto *e = reinterpret_cast<KtEdgeEntity *>(entity);
  return kv_sf_entity_write(e->first ? &e->first->header : nullptr, stream) | vertex_write(&e->start, stream) |
         vertex_write(&e->end, stream);
}

KtStatus kv_sf_edge_read(KtTopologyEntity *entity, void *stream) noexcept {
  auto *e = reinterpret_cast<KtEdgeEntity *>(entity);
  KtStatus status = read_ref(&e->first, kKvSfFaceEdges, stream);
  status |= KiSurfaceReadObject(kVertexByReference, &e->start, stream);
  return status | KiSurfaceReadObject(kVertexByReference, &e->end, stream);
}

KtStatus kv_sf_face_edge_write(KtTopologyEntity *entity, void *stream) noexcept {
  auto *f = reinterpret_cast<KtFaceEdge *>(entity);
  KtStatus status = kv_sf_entity_write(f->loop, stream) | kv_sf_entity_write(f->next ? &f->next->header : nullptr, stream);
  status |= KiSurfaceWriteObject(kDoubleObject, &f->start, stream);
  status |= KvSurfCurveWrite(f->curve, stream);
  status |= write_nat32(f->topology ? 1 : 0, stream);
  if (!f->topology) return status;
  KtFaceEdgeTopology *t = f->topology;
  return status | kv_sf_entity_write(t->companion ? &t->companion->header : nullptr, stream) |
         kv_sf_entity_write(t->edge ? &t->edge->header : nullptr, stream) | write_nat32(t->flags, stream);
}

KtStatus kv_sf_face_edge_read(KtTopologyEntity *entity, void *stream) noexcept {
  auto *f = reinterpret_cast<KtFaceEdge *>(entity);
  KtStatus status = read_ref(&f->loop, kKvSfLoops, stream) | read_ref(&f->next, kKvSfFaceEdges, stream);
  status |= KiSurfaceReadObject(kDoubleObject, &f->start, stream);
  if (KI_FAILED(status)) return status;
  if (!(f->curve = KvSurfCurveRead(stream))) return status | KI_STATUS_FAIL;
  KtNat32 topology = 0;
  status |= KiSurfaceReadObject(kNat32Object, &topology, stream);
  if (KI_FAILED(status) || !topology) return status;
  if (!f->topology && KI_FAILED(KvFaceEdgeCreateTopology(f))) return status | KI_STATUS_FATAL_NO_MEMORY;
  KtFaceEdgeTopology *t = f->topology;
  status |= read_ref(&t->companion, kKvSfFaceEdges, stream) | read_ref(&t->edge, {KI_ENTITY_EDGE}, stream);
  return status | KiSurfaceReadObject(kNat32Object, &t->flags, stream);
}

KtStatus kv_sf_prim_face_edge_write(KtTopologyEntity *entity, void *stream) noexcept {
  auto *f = reinterpret_cast<KtPrimFaceEdge *>(entity);
  return kv_sf_face_edge_write(entity, stream) | KiSurfaceWriteObject(kDoubleObject, &f->finish, stream);
}

KtStatus kv_sf_prim_face_edge_read(KtTopologyEntity *entity, void *stream) noexcept {
  const KtStatus status = kv_sf_face_edge_read(entity, stream);
  if (KI_FAILED(status)) return status;
  return status | KiSurfaceReadObject(kDoubleObject, &reinterpret_cast<KtPrimFaceEdge *>(entity)->finish, stream);
}

KtStatus kv_sf_face_loop_write(KtTopologyEntity *entity, void *stream) noexcept {
  auto *l = reinterpret_cast<KtFaceLoop *>(entity);
  return kv_sf_entity_write(l->owner, stream) | kv_sf_entity_write(l->next ? &l->next->header : nullptr, stream) |
         kv_sf_entity_write(l->first ? &l->first->header : nullptr, stream) |
         kv_sf_entity_write(l->last ? &l->last->header : nullptr, stream);
}

KtStatus kv_sf_face_loop_read(KtTopologyEntity *entity, void *stream) noexcept {
  auto *l = reinterpret_cast<KtFaceLoop *>(entity);
  KtStatus status = read_ref(&l->owner, kKvSfLoopOwners, stream);
  if (!KI_FAILED(status)) status |= read_ref(&l->next, kKvSfLoops, stream);
  if (!KI_FAILED(status)) status |= read_ref(&l->first, kKvSfFaceEdges, stream);
  if (!KI_FAILED(status)) status |= read_ref(&l->last, kKvSfFaceEdges, stream);
  return status;
}

// A sub-face and a primitive face start alike: loops, surface, reserved.
KtStatus kv_sf_face_write(KtTopologyEntity *entity, void *stream) noexcept {
  auto *f = reinterpret_cast<KtFace *>(entity);
  return kv_sf_entity_write(f->loops ? &f->loops->header : nullptr, stream) | KvEvalSurfaceInstWrite(f->surface, stream);
}

KtStatus kv_sf_face_read(KtTopologyEntity *entity, void *stream) noexcept {
  auto *f = reinterpret_cast<KtFace *>(entity);
  const KtStatus status = read_ref(&f->loops, kKvSfLoops, stream);
  if (KtSurface *s = KvEvalSurfaceInstRead(stream)) f->surface = s;
  f->reserved = nullptr;
  return status;
}

KtStatus kv_sf_prim_face_write(KtTopologyEntity *entity, void *stream) noexcept {
  auto *f = reinterpret_cast<KtPrimFace *>(entity);
  return kv_sf_face_write(entity, stream) | write_nat32(f->flags, stream) |
         KiSurfaceWriteObject(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &f->primitive, stream);
}

KtStatus kv_sf_prim_face_read(KtTopologyEntity *entity, void *stream) noexcept {
  auto *f = reinterpret_cast<KtPrimFace *>(entity);
  KtStatus status = kv_sf_face_read(entity, stream);
  KtNat32 flags = 0;
  KtPrim primitive = nullptr;
  status |= KiSurfaceReadObject(kNat32Object, &flags, stream);
  if (!KI_FAILED(status) && flags > 0xFFFFu) status |= KI_STATUS_FAIL;
  if (!KI_FAILED(status)) f->flags = KtNat16(flags);
  status |= KiSurfaceReadObject(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &primitive, stream);
  if (!KI_FAILED(status)) f->primitive = primitive;
  if (!f->surface && !(f->surface = KvEvalSurfaceInstCreate())) status |= KI_STATUS_FATAL_NO_MEMORY;
  return status;
}

KtStatus KvVerticesUpdate() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_OK;
  if (!v->fetched.object_declare) {
    v->vertex_object_declared = 0;
    return KI_STATUS_OK;
  }
  if (v->vertex_object_declared) return KI_STATUS_OK;
  v->vertex_object_declared = 1;
  KtStatus status = v->fetched.object_declare(KI_OBJECT_SURF_VERTEX, kVertexVersion, sf_vertex_encode,
                                              sf_vertex_decode, sf_vertex_allocate, sf_vertex_deallocate);
  status |= v->fetched.object_set_func
                ? v->fetched.object_set_func(KI_OBJECT_SURF_VERTEX, KI_OBJECT_FUNCTION_REF_GENERATOR,
                                             reinterpret_cast<void *>(&sn_vertex_ref_generator))
                : KI_STATUS_ERROR_BAD_ARGUMENT;
  return status;
}
