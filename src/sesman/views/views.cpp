/*
** The session views' least layers: each sub-module makes its slot with
** its start values and frees it at shut-down (the view entity type's
** steps are in entity/, the update's in update/, the render queue's in
** queue/, the mouse module's in mouse/, the thumbnails' in thumbnails/).
**
** Runs on the thread that starts and stops the engine.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/sesman_entity_table.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/views_private.h"

namespace {

template <class Slot>
KtStatus slot_initialise(Slot *KtSesmanVars::*member, const Slot &start) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->*member) return KI_STATUS_BAD_ARGUMENT;
  auto *s = static_cast<Slot *>(KiAllocate(sizeof(Slot)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memcpy(s, &start, sizeof *s);
  v->*member = s;
  return KI_STATUS_OK;
}

template <class Slot>
KtStatus slot_terminate(Slot *KtSesmanVars::*member) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (v) {
    KiDeallocate(v->*member);
    v->*member = nullptr;
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_sn_sview_initialise() noexcept {
  KvSnViewsSlot start{};
  for (KtDouble &w : start.weights) w = 1.0;
  start.update = sn_session_view_run_update;
  for (KtFloat &c : start.data.annotation_colours) c = 1.0f;
  start.data.annotation_sizes[0] = 8;
  start.data.annotation_sizes[1] = 5;
  const KtStatus status = slot_initialise(&KtSesmanVars::sview, start);
  return KI_FAILED(status) ? status : kv_sn_entity_table_declare_kva_tag_interpreters();
}
KtStatus kv_sn_sview_purge() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_sview_terminate() noexcept {
  if (KtSesmanVars *v = kv_sn_vars(); v && v->sview) kv_sn_sview_release_annotations(&v->sview->data);
  return slot_terminate(&KtSesmanVars::sview);
}

KtStatus kv_sn_mouse_initialise() noexcept {
  const KtStatus s = slot_initialise(&KtSesmanVars::mouse, KvSnMouseSlot{});
  return KI_FAILED(s) ? s : kv_sn_mouse_module_initialise(kv_sn_vars()->mouse);
}
KtStatus kv_sn_mouse_purge() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->mouse ? kv_sn_mouse_module_purge(v->mouse) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus kv_sn_mouse_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (v && v->mouse) kv_sn_mouse_module_terminate(v->mouse);
  return slot_terminate(&KtSesmanVars::mouse);
}



KvSnViewUpdateFunc kv_sn_session_view_bind_update(KvSnViewUpdateFunc update) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->sview) return nullptr;
  const KvSnViewUpdateFunc previous = v->sview->update;
  v->sview->update = update;
  return previous;
}

KtStatus kv_sn_session_view_update(KtSessionViewData *view, KtNat32 flags) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->sview && v->sview->update ? v->sview->update(view, flags) : KI_STATUS_BAD_ARGUMENT;
}
