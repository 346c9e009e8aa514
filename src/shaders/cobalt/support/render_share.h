// C++ only.
/*
** What a light's render data holds that no shading point changes (an
** area light's expanded emitter, a sky's representative power and its
** area-sky table, a line light's expanded segments) is made once for all
** the render threads' aliases of one light and read by them, never
** written, while they render. Such a part is counted: the alias whose
** prerender comes first builds it, every later alias of the same light
** with the same inputs takes a use of it, and the last destroy frees it,
** so the render owns it for as long as any of its aliases lives.
**
** Each kind keeps its own list, changed only under that kind's lock (the
** area-light, sky or line-goniometric lock), which the caller holds. A
** part made for no light (a render data prepared by hand) is never
** listed, only counted.
*/
#ifndef KV_CO_RENDER_SHARE_H
#define KV_CO_RENDER_SHARE_H

#include <cstddef>

#include "ki/api.h"
#include "ki/types.h"

enum class KvCoShareKind : KtNat32 { area, sky, line, count };

using KvCoSharePartFree = void (*)(void *part) noexcept;

struct KvCoRenderShare {
  KvCoRenderShare *next;
  KvCoShareKind kind;
  const void *owner;  // the light instance, or null: listed nowhere
  void *part;
  KvCoSharePartFree free_part;
  KtNat32 users;
  KtNat32 key_size;
  unsigned char key[128];  // the inputs the part was built from, byte for byte
};

// The part of the owner built from the same inputs (compared byte for
// byte: a key with padding must be cleared first), with one more use
// taken, or null when there is none yet (or no owner).
KI_API KvCoRenderShare *kv_co_share_acquire(KvCoShareKind kind, const void *owner, const void *key,
                                            size_t key_size) noexcept;
// A new part with one use, listed under the owner when there is one; null
// (the part not taken) when memory runs out or the key is too long.
KI_API KvCoRenderShare *kv_co_share_publish(KvCoShareKind kind, const void *owner, const void *key, size_t key_size,
                                            void *part, KvCoSharePartFree free_part) noexcept;
// Gives one use back; the last frees the part and the record.
KI_API void kv_co_share_release(KvCoRenderShare *share) noexcept;
// Parts of the kind built since the module started, and those alive now.
KI_API KtNat32 kv_co_share_builds(KvCoShareKind kind) noexcept;
KI_API KtNat32 kv_co_share_alive(KvCoShareKind kind) noexcept;

#endif
