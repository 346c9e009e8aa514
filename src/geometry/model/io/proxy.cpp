/*
** Procedural proxies: procedural primitives of the class
** "KVD:PROCEDURAL_PROXY" that stand for real primitives, so that an
** archive can be written for reading on demand and read without loading
** what it holds until it is needed. A proxy read from a seekable binary
** source that can be opened again keeps only the source and the address of
** its contents; the first expansion, write or request for its primitives
** reads them. From text, or from a source that cannot be opened again, the
** contents are read at once.
**
** The data (five words from the module's proxy free list) is shared by
** every copy of a proxy and counted; the last proxy to go destroys the
** loaded primitives and releases the address and the source. Loading
** mutates the data without a lock: a proxy is expanded or written by one
** thread at a time. The class and its free list live from the module's
** start to its stop.
*/
#include <cstring>

#include "geometry/model/expand/expand_private.h"
#include "geometry/model/io/archive_private.h"

namespace {

constexpr char kProxyName[] = "KVD:PROCEDURAL_PROXY";

// Word for word as the free list hands it out.
struct Proxy {
  KcDataSourceAddress *address;  // where the contents start, null once loaded or when read at once
  KcDataSource *source;          // held while an address may be read
  KtPrimRef primitives;          // the real primitives, null while not loaded
  uintptr_t update_pending;      // not 0 until they are registered as the proxy's expansions
  uintptr_t count;               // proxy primitives sharing this data
};
static_assert(sizeof(Proxy) == 5 * sizeof(void *), "five words");

KtProceduralClass *proxy_class() noexcept {
  kv_pg_vars *v = kv_pg_module();
  return v ? v->proxy_class : nullptr;
}

Proxy *allocate() noexcept {
  kv_pg_vars *v = kv_pg_module();
  auto *d = v && v->proxy_list ? static_cast<Proxy *>(KiFreeListAllocate(v->proxy_list)) : nullptr;
  if (d) *d = Proxy{nullptr, nullptr, nullptr, 1, 0};
  return d;
}

Proxy *data_of(KtPrim p) noexcept {
  return p && kv_pg_prim_word<KtProceduralClass *>(p, KI_PROP_PRIM_PROCCLASS) == proxy_class() && proxy_class()
             ? kv_pg_prim_word<Proxy *>(p, KI_PROP_PRIM_PROCDATA)
             : nullptr;
}

void forget_address(Proxy *d) noexcept {
  if (d->address && kv_pg_kva().address_destroy) kv_pg_kva().address_destroy(d->address);
  d->address = nullptr;
}

// Reads the contents at the noted address once; a failed read keeps the
// address for a later try, an element other than a primitive is dropped.
void load(Proxy *d) noexcept {
  if (d->primitives || !d->address || !d->source) return;
  const KvPgKva &k = kv_pg_kva();
  if (!k.read_address || !k.destroy_object) return;
  _KtKVAObject got{KI_KVA_TAG_NONE, nullptr};
  KtStatus status;
  {
    KvPgIoScope scope;  // a read of its own, whatever read or write asked for it
    kv_pg_io_state() = KvPgIoState{};
    status = k.read_address(d->source, d->address, &got);
  }
  if (!got.object) return;
  if (KI_FAILED(status) || (got.tag & KI_KVA_TAG_MASK) != KI_TAG_GEOMETRY_PRIMITIVE) {
    k.destroy_object(&got);
    if (KI_FAILED(status)) return;
  } else if (!(d->primitives = KiPrimitiveReferenceCreate(static_cast<KtPrim>(got.object)))) {
    k.destroy_object(&got);
    return;
  }
  forget_address(d);
}

KtPrimRef loaded(KtPrim proxy, Proxy *d) noexcept {
  load(d);
  if (!d->primitives) return KiPrimitiveReferenceCreate(nullptr);
  if (d->update_pending) {
    kv_pg_each_prim(d->primitives, [&](KtPrim p) {
      if (!d->update_pending) return;
      if (KiPrimitiveExpandUpdate(proxy, p, 0) != KI_STATUS_OK ||
          KiPrimitiveExpandUpdateProcedural(proxy, p, proxy, 0) != KI_STATUS_OK)
        d->update_pending = 0;  // stops at the first failure
    });
    d->update_pending = 0;
  }
  return KiPrimitiveReferenceCopy(d->primitives, 0);
}

// ---- the class's call-backs ----

void on_create(KtPrim, void *data) noexcept {
  if (data) ++static_cast<Proxy *>(data)->count;
}

// The loaded primitives and the record need no archive module; the address
// and the source are the archive's, released while it is bound.
KtStatus on_destroy(KtPrim, void *data) noexcept {
  auto *d = static_cast<Proxy *>(data);
  if (!d || (d->count && --d->count)) return KI_STATUS_OK;
  KtStatus status = d->primitives ? KiPrimitiveReferenceDestroy(d->primitives, 1) : KI_STATUS_OK;
  forget_address(d);
  if (d->source && kv_pg_kva().source_release) kv_pg_kva().source_release(d->source);
  kv_pg_vars *v = kv_pg_module();
  status |= v && v->proxy_list ? KiFreeListDeallocate(v->proxy_list, d) : KI_STATUS_OK;
  return status;
}

KtPrimRef on_expand(KtPrim proxy, void *data, KtContents, KtNat32) noexcept {
  return proxy && data ? loaded(proxy, static_cast<Proxy *>(data)) : nullptr;
}

void on_bounds(KtPrim proxy, void *data) noexcept {
  auto *d = static_cast<Proxy *>(data);
  if (!d || !d->primitives || !d->primitives->primitive) return;
  KtFloat box[6];
  if (KiPrimitiveGetBounds(d->primitives->primitive, box) == KI_STATUS_OK) KiPrimitiveSetBounds(proxy, box);
}

void *on_copy(KtPrim, void *data) noexcept {
  if (data) ++static_cast<Proxy *>(data)->count;
  return data;
}

void on_debug(KtPrim, void *) noexcept {}

KtStatus on_pre_read(KcTagStackElement *element, KtPrim, void **slot) noexcept {
  Proxy *d = allocate();
  if (!d || !slot) return KI_STATUS_OK;  // out of memory: the proxy stays without data
  d->count = 1;
  const KvPgKva &k = kv_pg_kva();
  KcDataSource *source = k.stack_source ? k.stack_source(element) : nullptr;
  KtStatus status = KI_STATUS_OK;
  if (source && k.is_text && k.caps && k.source_hold && k.current_address && k.set_flag && !k.is_text(source) &&
      (k.caps(source) & KI_KVA_CAN_OPEN)) {
    d->source = k.source_hold(source);
    d->address = k.current_address(source);  // where the children start
    if (d->address) status = k.set_flag(element, KI_KVA_STACK_SKIP);
  }
  *slot = d;
  return status;
}

KtStatus on_read(KtPrim, void **slot, KtKVAChild *child) noexcept {
  if (!child) return KI_STATUS_OK;
  auto *d = slot ? static_cast<Proxy *>(*slot) : nullptr;
  if ((child->tag & KI_KVA_TAG_MASK) != KI_TAG_GEOMETRY_PRIMITIVE || !d || !child->object) return KI_STATUS_FAIL;
  KtPrimRef node = KiPrimitiveReferenceCreate(static_cast<KtPrim>(child->object));
  if (!node) return KI_STATUS_NO_MEMORY;
  d->primitives = d->primitives ? KiPrimitiveReferenceAppend(d->primitives, node) : node;
  return KI_STATUS_OK;
}

KtStatus on_write(KtPrim proxy, void *data, KcWriter *writer, KcTagAttributes *) noexcept {
  auto *d = static_cast<Proxy *>(data);
  if (!d) return KI_STATUS_OK;
  KtPrimRef list = loaded(proxy, d);
  if (!list) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  kv_pg_each_prim(list, [&](KtPrim p) {
    if (!KI_FAILED(status)) status |= kv_pg_kva_write(KI_TAG_GEOMETRY_PRIMITIVE, writer, p);
  });
  KiPrimitiveReferenceDestroy(list, 0);
  return status;
}

}  // namespace

KtPrim kv_pg_primitive_create_proxy(KtPrim primitive) noexcept {
  KtProceduralClass *c = proxy_class();
  if (!primitive || !c) return nullptr;
  Proxy *d = allocate();
  if (!d) return nullptr;
  d->primitives = KiPrimitiveReferenceCreate(primitive);
  KtPrim proxy = d->primitives ? KiPrimitiveCreateProcedural(c, d) : nullptr;
  if (!proxy) {
    if (d->primitives) KiPrimitiveReferenceDestroy(d->primitives, 0);
    KiFreeListDeallocate(kv_pg_module()->proxy_list, d);
    return nullptr;
  }
  proxy->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  return proxy;
}

KtBoolean kv_pg_primitive_is_proxy(KtPrim primitive) noexcept {
  const char *name = primitive ? KiProceduralClassGetName(
                                     kv_pg_prim_word<KtProceduralClass *>(primitive, KI_PROP_PRIM_PROCCLASS))
                               : nullptr;
  return name && std::strcmp(name, kProxyName) == 0 ? KI_TRUE : KI_FALSE;
}

KtPrimRef kv_pg_primitive_proxy_get_primitive(KtPrim proxy) noexcept {
  Proxy *d = data_of(proxy);
  return d ? loaded(proxy, d) : nullptr;
}

KtPrimRef kv_pg_primitive_proxy_detach_primitive(KtPrim proxy) noexcept {
  Proxy *d = data_of(proxy);
  KtPrimRef list = d ? loaded(proxy, d) : nullptr;
  if (d && d->primitives) {
    KiPrimitiveReferenceDestroy(d->primitives, 0);
    d->primitives = nullptr;
    forget_address(d);  // nothing to load again
  }
  return list;
}

KtPrim KvPrimitiveCreateProxy(KtPrim primitive) noexcept { return kv_pg_primitive_create_proxy(primitive); }
KtBoolean KvPrimitiveIsProxy(KtPrim primitive) noexcept { return kv_pg_primitive_is_proxy(primitive); }
KtPrimRef KvPrimitiveProxyGetPrimitive(KtPrim proxy) noexcept { return kv_pg_primitive_proxy_get_primitive(proxy); }
KtPrimRef KvPrimitiveProxyDetachPrimitive(KtPrim proxy) noexcept {
  return kv_pg_primitive_proxy_detach_primitive(proxy);
}

KtStatus kv_pg_proxy_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  v->proxy_list = KiFreeListCreate(KI_FREE_LIST_GEOMETRY_PROXIES, sizeof(Proxy));
  if (v->proxy_list)
    v->proxy_class = kv_pg_procedural_class_make(kProxyName, {{KI_PROCEDURAL_SLOT_CREATE, on_create},
                                                              {KI_PROCEDURAL_SLOT_DESTROY, on_destroy},
                                                              {KI_PROCEDURAL_SLOT_EXPAND, on_expand},
                                                              {KI_PROCEDURAL_SLOT_BOUNDS, on_bounds},
                                                              {KI_PROCEDURAL_SLOT_COPY, on_copy},
                                                              {KI_PROCEDURAL_SLOT_DEBUG, on_debug},
                                                              {KI_PROCEDURAL_SLOT_ARCHIVE_PRE_READ, on_pre_read},
                                                              {KI_PROCEDURAL_SLOT_ARCHIVE_READ, on_read},
                                                              {KI_PROCEDURAL_SLOT_ARCHIVE_WRITE, on_write}});
  if (!v->proxy_class) {
    kv_pg_proxy_stop();
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_pg_proxy_stop() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  if (v->proxy_class) KiProceduralClassDestroy(v->proxy_class);
  v->proxy_class = nullptr;
  const KtStatus status = v->proxy_list ? KiFreeListDestroy(v->proxy_list) : KI_STATUS_OK;
  v->proxy_list = nullptr;
  return status;
}
