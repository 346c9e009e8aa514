/*
** Topology entities: the header every face, face loop, face edge and edge
** starts with, the operations common to all kinds (create, delete, owner
** and topology-data search, debug), the legacy object-stream coding of
** entity references (object type 0xE0001) and the component steps that
** bind the object-stream call-backs at update. Each kind's initialise step
** names the maker of its empty entities, which the stream's allocator and
** the archive reader use.
**
** The reading state (the pending type, read ahead and not yet used, and
** the current type, which the stream's allocator makes) belongs to the read
** in progress, so it is the reading thread's own: two threads reading
** topology at once do not see each other's types. It is cleared whenever
** the object stream is bound. A stream object is an open topology read
** while it decodes (kv_sf_read_open).
*/
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/control.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/module.h"
#include "ki/object_stream_ids.h"

namespace {

constexpr KtNat32 kNat32Object = 2;  // object-stream type of a 32-bit word
constexpr KtNat32 kEntityVersion = 1;

constexpr KtNat32 kTypes[kKvSfEntityKinds] = {KI_ENTITY_FACE,      KI_ENTITY_FACE_LOOP,      KI_ENTITY_FACE_EDGE,
                                              KI_ENTITY_EDGE,      KI_ENTITY_PRIM_FACE,      KI_ENTITY_PRIM_FACE_LOOP,
                                              KI_ENTITY_PRIM_FACE_EDGE};

struct ReadState {
  KtNat32 pending_type, current_type;
};
thread_local ReadState t_read{};

int kind_index(KtNat32 type) noexcept {
  for (int i = 0; i < int(kKvSfEntityKinds); ++i)
    if (kTypes[i] == type) return i;
  return -1;
}

const char *unknown_entity_name() noexcept { return "unknown_entity"; }

KtNat32 type_of(const KtTopologyEntity *e) noexcept { return e && e->entity_class ? e->entity_class->type : 0; }

KtStatus sf_null_object_write(KtNat32, void *, _KtStream *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }
KtStatus sf_null_object_read(KtNat32, void *, _KtStream *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

KtStatus sf_entity_encode(void *object, _KtStream *stream) noexcept {
  auto *e = static_cast<KtTopologyEntity *>(object);
  return e && e->entity_class && e->entity_class->write ? e->entity_class->write(e, stream) : KI_STATUS_OK;
}

KtStatus sf_entity_decode(void *object, _KtStream *stream) noexcept {
  auto *e = static_cast<KtTopologyEntity *>(object);
  t_read.current_type = 0;
  kv_sf_read_open(false);
  const KtStatus status = e && e->entity_class && e->entity_class->read ? e->entity_class->read(e, stream) : KI_STATUS_OK;
  return status | kv_sf_read_close();
}

void *sf_entity_allocate(KtNat32) noexcept {
  return kv_sf_entity_make(t_read.current_type);
}

// An entity a failed read gives back goes as its kind discards it: its
// maker took it from the kind's free list, which the stream's default
// (a heap free) would corrupt.
void sf_entity_deallocate(void *object) noexcept { kv_sf_entity_discard(static_cast<KtTopologyEntity *>(object)); }

void use_null_objects(KtSurfVars *v) noexcept {
  v->fetched.object_declare = nullptr;
  v->fetched.object_set_func = nullptr;
  v->fetched.object_write = sf_null_object_write;
  v->fetched.object_read = sf_null_object_read;
}

}  // namespace

KtStatus kv_sf_entity_register_kind(KtNat32 type, KvSfEntityMake make) noexcept {
  KtSurfVars *v = kv_sf_vars();
  const int i = kind_index(type);
  if (!v || i < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->entity_makers[i] = make;
  return KI_STATUS_OK;
}

KtTopologyEntity *kv_sf_entity_make(KtNat32 type) noexcept {
  KtSurfVars *v = kv_sf_vars();
  const int i = kind_index(type);
  return v && i >= 0 && v->entity_makers[i] ? v->entity_makers[i]() : nullptr;
}

void KvEntityCreate(KtTopologyEntity *e, KtTopologyEntityClass *c) noexcept {
  if (!c->name) c->name = unknown_entity_name;
  e->entity_class = c;
  e->topology_data = 0;
}

KtStatus KvEntityDelete(KtTopologyEntity *e) noexcept {
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  e->topology_data = KI_ENTITY_DELETED_DATA;
  return e->entity_class && e->entity_class->destroy ? e->entity_class->destroy(e) : KI_STATUS_OK;
}

// The kinds' own moves (a plain face to its first loop, a face edge to its
// primitive face edge, a split primitive face edge to its loop) are their
// owner slots' affair; the search here climbs by the owner slot and never
// searches downwards: an owner always has a lower level bit.
KtTopologyEntity *KvEntityFindOwner(KtTopologyEntity *e, KtNat32 type) noexcept {
  if (!e) return nullptr;
  if ((type & 0xFFu) > (type_of(e) & 0xFFu)) return nullptr;
  while (e && type_of(e) != type) e = e->entity_class && e->entity_class->owner ? e->entity_class->owner(e) : nullptr;
  return e;
}

uintptr_t _KvEntityFindProp(KtNat32 type, KtTopologyEntity *e) noexcept {
  if (!e) return 0;
  if (type == 0 || (type & 0xFFFFu) == type_of(e)) return e->topology_data;
  KtTopologyEntity *owner = KvEntityFindOwner(e, type & 0xFFFFu);
  return owner ? owner->topology_data : 0;
}

KtStatus KvDebugEntity(KtTopologyEntity *e) noexcept {
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgEntity, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(reinterpret_cast<const void *>(e->topology_data));
  KiDiagnosticEnd();
  return e->entity_class && e->entity_class->debug ? e->entity_class->debug(e) : KI_STATUS_OK;
}

KtStatus kv_sf_entity_write(KtTopologyEntity *e, void *stream) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 type = type_of(e);
  const KtStatus status = v->fetched.object_write(kNat32Object, &type, static_cast<_KtStream *>(stream));
  if (type == 0 || KI_FAILED(status)) return status;
  return v->fetched.object_write(KI_OBJECT_SURF_ENTITY | KI_SURF_TAG_BY_REFERENCE, &e, static_cast<_KtStream *>(stream));  // by reference: the pointer's place
}

KtStatus kv_sf_entity_read(KtTopologyEntity **out, KtNat32 expected, void *stream) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  ReadState &r = t_read;
  if (r.pending_type == 0) {
    KtNat32 type = 0;
    const KtStatus status = v->fetched.object_read(kNat32Object, &type, static_cast<_KtStream *>(stream));
    if (KI_FAILED(status)) return status;
    if (type == 0) {
      *out = nullptr;
      return KI_STATUS_OK;
    }
    r.pending_type = type;
  }
  if (expected != 0 && expected != r.pending_type) return KI_STATUS_ERROR_BAD_ARGUMENT;
  r.current_type = r.pending_type;
  r.pending_type = 0;
  return v->fetched.object_read(KI_OBJECT_SURF_ENTITY | KI_SURF_TAG_BY_REFERENCE, out, static_cast<_KtStream *>(stream));
}

// ---- component steps ----

KtStatus kv_sf_entity_initialise() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  t_read = ReadState{};
  kv_sf_read_reset();
  use_null_objects(v);
  return KI_STATUS_OK;
}

KtStatus kv_sf_entity_update() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_OK;
  KvSfFetched &f = v->fetched;
  KtStatus status = KI_STATUS_OK;
  if (KiModuleIsInitialised(KI_MODULE_IOMGR, 0) != KI_STATUS_OK) {
    if (f.object_declare) use_null_objects(v);
  } else if (!f.object_declare) {
    t_read = ReadState{};
    KvCallBackInto(f.object_declare, KI_CALL_BACK_IOMGR_OBJECT_DECLARE);
    KvCallBackInto(f.object_write, KI_CALL_BACK_OBJECT_DATA_WRITE);
    KvCallBackInto(f.object_read, KI_CALL_BACK_OBJECT_DATA_READ);
    KvCallBackInto(f.object_set_func, KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC);
    if (!f.object_write || !f.object_read || !f.object_declare)
      use_null_objects(v);  // a partial set would write what it cannot read
    else
      status = f.object_declare(KI_OBJECT_SURF_ENTITY, kEntityVersion, sf_entity_encode, sf_entity_decode,
                                sf_entity_allocate, sf_entity_deallocate);
    // Without the declaration a stream could hold entities no read takes
    // back: none are written, and the next update declares again.
    if (KI_FAILED(status)) use_null_objects(v);
  }
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) {
    v->archive = KvSfArchive{};
  } else if (!v->archive.declare) {
    v->archive = KvSfArchive::fetch();
  }
  return status;
}

KtStatus kv_sf_entity_purge() noexcept { return KI_STATUS_OK; }

KtStatus kv_sf_entity_terminate() noexcept {
  kv_sf_read_reset();
  if (KtSurfVars *v = kv_sf_vars()) {
    use_null_objects(v);
    v->archive = KvSfArchive{};
  }
  return KI_STATUS_OK;
}

// Faces, face loops, face edges, edges and vertices in that order; the
// flag refuses a second start.
KtStatus KvInitialiseTopology() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || v->topology_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtStatus status = KvFacesInitialise() | KvFaceLoopsInitialise() | KvFaceEdgesInitialise() |
                          KvEdgesInitialise() | KvVerticesInitialise();
  if (KI_FAILED(status)) {
    KvVerticesTerminate();
    KvEdgesTerminate();
    KvFaceEdgesTerminate();
    KvFaceLoopsTerminate();
    KvFacesTerminate();
    return status;
  }
  v->topology_initialised = 1;
  return status;
}

KtStatus KvTerminateTopology() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->topology_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->topology_initialised = 0;
  return KvVerticesTerminate() | KvEdgesTerminate() | KvFaceEdgesTerminate() | KvFaceLoopsTerminate() |
         KvFacesTerminate();
}

KtStatus KvPurgeTopology() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->topology_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KvFacesPurge() | KvFaceLoopsPurge() | KvFaceEdgesPurge() | KvEdgesPurge() | KvVerticesPurge();
}
