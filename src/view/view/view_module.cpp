/*
** The views module (9, "kiview"): its entry, the per-thread view context
** (created at initialise, copied for every worker thread, freed at
** terminate) and the module's diagnostic helper.
**
** The record free lists are created by the main context and shared by the
** copies; only the main context destroys them. This layer answers no
** controls and no call-backs.
*/
#include <cstring>

#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/module_descriptor.h"
#include "view/view/view_private.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50ab84c3u;

const struct {
  KtNat32 id;
  size_t size;
} kLists[5] = {
    {KI_FREE_LIST_VIEW, sizeof(_view_config)},
    {KI_FREE_LIST_VIEW_MATRICES, sizeof(_view_matrices)},
    {KI_FREE_LIST_VIEW_FLOAT_VECTORS, sizeof(_view_float_screen_vectors)},
    {KI_FREE_LIST_VIEW_VECTORS, sizeof(_view_screen_vectors)},
    {KI_FREE_LIST_VIEW_EVAL, sizeof(_view_eval)},
};

// A new context whose default view starts from source (null: the defaults).
_view_context *make_context(_view_context *shared, const _view_config *source) noexcept {
  auto *c = static_cast<_view_context *>(KiAllocate(sizeof(_view_context)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  if (shared) {
    std::memcpy(c->lists, shared->lists, sizeof c->lists);
    c->serial = shared->serial;
    c->evaluation_control = shared->evaluation_control;
  } else {
    c->owns_lists = true;
    for (size_t i = 0; i < 5; ++i) {
      c->lists[i] = KiFreeListCreate(kLists[i].id, static_cast<KtNat32>(kLists[i].size));
      if (!c->lists[i]) {
        while (i-- > 0) KiFreeListDestroy(c->lists[i]);
        KiDeallocate(c);
        return nullptr;
      }
    }
  }
  _view_config *d = &c->default_view;
  d->matrices = &c->default_matrices;
  d->float_vectors = &c->default_float_vectors;
  d->vectors = &c->default_vectors;
  kv_vc_init_view_config(d);
  if (source) {
    kv_vc_copy_view_config(c, d, source);
    d->next = nullptr;
    d->flags |= KV_VC_FLAG_MODIFIED;
  } else {
    kv_vc_set_default_view(c, d);
  }
  d->serial = ++c->serial;
  c->current = d;
  return c;
}

void free_context(_view_context *c) noexcept {
  if (!c) return;
  kv_vc_release_eval(c, &c->default_view);
  if (c->owns_lists)
    for (size_t i = 5; i-- > 0;) KiFreeListDestroy(c->lists[i]);
  KiDeallocate(c);
}

KtStatus context_copy(void *source, void **slot) {
  auto *s = static_cast<_view_context *>(source);
  if (!s || !slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = make_context(s, s->current);
  return *slot ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus context_destroy(void *context) {
  free_context(static_cast<_view_context *>(context));
  return KI_STATUS_OK;
}

KtStatus context_upgrade(void *) { return KI_STATUS_OK; }

KtStatus vc_entry_initialise() noexcept {
  if (KiContext(KI_MODULE_VIEW)) return KI_STATUS_BAD_ARGUMENT;
  _view_context *c = make_context(nullptr, nullptr);
  if (!c) return KI_STATUS_NO_MEMORY;
  KtStatus s = KiContextRegister(KI_MODULE_VIEW, c, context_copy, context_destroy, context_upgrade);
  if (KI_FAILED(s)) free_context(c);
  return s;
}

KtStatus vc_entry_terminate() noexcept {
  auto *c = static_cast<_view_context *>(KiContext(KI_MODULE_VIEW));
  if (!c) return KI_STATUS_OK;
  KiContextUnregister(KI_MODULE_VIEW);
  free_context(c);
  return KI_STATUS_OK;
}

const KtModuleDescriptor kViewModule = {
    .id = KI_MODULE_VIEW, .name = "kiview", .build_time = kBuildTime,
    .initialise = vc_entry_initialise, .terminate = vc_entry_terminate,
};

}  // namespace

_view_context *kv_vc_context() noexcept { return static_cast<_view_context *>(KiContext(KI_MODULE_VIEW)); }

KtStatus kv_vc_view_diag(KtInt32 number, _view_config *view) noexcept {
  const bool reported = (number >= 208 && number <= 210) || (number >= 1093 && number <= 1099) ||
                        number == 1202 || number == 1203 || number == 1208;
  if (reported) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_VIEW);
    KiDiagnosticGenericPtr(view);
    KiDiagnosticEnd();
  }
  return KI_STATUS_BAD_ARGUMENT;
}

extern "C" KtStatus KiEntryView(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kViewModule, query, answer);
}
