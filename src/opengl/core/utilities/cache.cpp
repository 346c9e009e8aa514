/*
** The keyed element caches of the renderer's GL forms (materials,
** backgrounds, environments, lights, GPU libraries): a list of elements,
** newest first, with the last hit kept so that asking for one key again
** walks nothing. Keys are not stored: the compare operation tells an
** element's key. Nodes come from the module's cache-node free list, so a
** cache is usable only while the module is up.
*/
#include "ki/free_list.h"
#include "ki/memory.h"
#include "opengl/core/gl_module.h"

struct KvGLCacheNode {
  void *element;
  KvGLCacheNode *next;
};

struct KtGLCache {
  KtGLCacheCompare compare;
  KtGLCacheDelete destroy;
  void *last_hit;
  KtInt32 count;
  KvGLCacheNode *head;
};

namespace {

KtFreeList nodes() noexcept {
  KtGLModule *g = kv_gl();
  return g ? static_cast<KtFreeList>(g->cache_node_list) : nullptr;
}

// Every element deleted and every node given back; the list is empty.
KtStatus empty(KtGLCache *c) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KvGLCacheNode *n = c->head, *next; n; n = next) {
    next = n->next;
    s |= c->destroy(n->element);
    KiFreeListDeallocate(nodes(), n);
  }
  c->head = nullptr, c->last_hit = nullptr, c->count = 0;
  return s;
}

}  // namespace

extern "C" {

KtGLCache *kv_gl_cache_create(KtGLCacheCompare compare, KtGLCacheDelete destroy) noexcept {
  if (!compare || !destroy) return nullptr;
  auto *c = static_cast<KtGLCache *>(KiAllocate(sizeof(KtGLCache)));
  if (c) *c = KtGLCache{compare, destroy, nullptr, 0, nullptr};
  return c;
}

KtStatus kv_gl_cache_add_element(KtGLCache *c, const void *, void *element) noexcept {
  KtFreeList list = nodes();
  auto *n = c && list ? static_cast<KvGLCacheNode *>(KiFreeListAllocate(list)) : nullptr;
  if (!n) return KI_STATUS_NO_MEMORY;
  *n = KvGLCacheNode{element, c->head};
  c->head = n, ++c->count;
  return KI_STATUS_OK;
}

void *kv_gl_cache_find_element(KtGLCache *c, const void *key) noexcept {
  if (!c) return nullptr;
  if (c->last_hit && c->compare(key, c->last_hit) == 0) return c->last_hit;
  for (KvGLCacheNode *n = c->head; n; n = n->next)
    if (c->compare(key, n->element) == 0) return c->last_hit = n->element;
  return nullptr;
}

KtStatus kv_gl_cache_delete_element(KtGLCache *c, const void *key) noexcept {
  if (!c || !c->head) return KI_STATUS_OK;
  if (key && c->last_hit && c->compare(key, c->last_hit) == 0) c->last_hit = nullptr;
  for (KvGLCacheNode **at = &c->head; *at; at = &(*at)->next) {
    KvGLCacheNode *n = *at;
    if (c->compare(key, n->element) != 0) continue;
    *at = n->next;
    if (c->last_hit == n->element) c->last_hit = nullptr;  // a null key's match may be the last hit too
    const KtStatus s = c->destroy(n->element);
    KiFreeListDeallocate(nodes(), n);
    --c->count;
    return s;
  }
  return KI_STATUS_FAIL;
}

KtStatus kv_gl_cache_clear(KtGLCache *c) noexcept { return c ? empty(c) : KtStatus(KI_STATUS_OK); }

KtStatus kv_gl_cache_destroy(KtGLCache *c) noexcept {
  if (!c) return KI_STATUS_OK;
  const KtStatus s = empty(c);
  KiDeallocate(c);
  return s;
}

KtInt32 kv_gl_cache_count(const KtGLCache *c) noexcept { return c ? c->count : 0; }

}  // extern "C"
