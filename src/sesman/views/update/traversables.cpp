/*
** A session view's traversables: the spatial-scene-graph handles through
** which a real-time view renders (its own, and its radiosity data's). One
** traversable is current in the process, and the module record names the
** view that owns it. Without the scene-graph module the slots only hold
** zero. Runs inside the session manager's guard or on the updating thread.
*/
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"

void sn_sview_release_traversable(KtSessionViewData *v, uintptr_t *slot, uintptr_t *pending) noexcept {
  if (pending) *pending = 0;
  if (!slot || !*slot) return;
  void *traversable = reinterpret_cast<void *>(*slot);
  *slot = 0;
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!m) return;
  const KvSnSceneGraphCalls &c = m->calls.scene_graph;
  if (c.get && c.set && c.get() == traversable) c.set(nullptr);
  if (c.destroy) c.destroy(traversable);
  if (m->traversable_owner == v && slot == &v->traversable) {
    m->traversable_owner = nullptr;
    m->traversable_session = nullptr;
  }
}
