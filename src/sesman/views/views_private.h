/*
** The session views' least layers: the render-queue slot, the view entity
** type, the session-view settings (render phases, scan marker, interrupt
** and update flags, phase weights, tone mapping), the interactive
** manipulation slot (the mouse module) and the thumbnail defaults. C++ only; included by the
** session manager's files.
*/
#ifndef KV_SN_VIEWS_PRIVATE_H
#define KV_SN_VIEWS_PRIVATE_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/status.h"
#include "sesman/core/sesman_sub_modules.h"
#include "sesman/views/mouse/mouse.h"
#include "sesman/views/queue/render_queue.h"
#include "sesman/views/thumbnails/thumbnails.h"
#include "sesman/views/update/update_private.h"

// Render-phase weights -1 (the whole list) to 6, at index phase + 1.
constexpr int KV_SN_PHASE_WEIGHTS = 8;


struct KtSessionViewData;
// The update of one session view (flags completed); bound by the update's layer.
using KvSnViewUpdateFunc = KtStatus (*)(KtSessionViewData *view, KtNat32 flags) noexcept;

struct KvSnViewsSlot {
  KtNat32 render_phases;        // KI_CONTROL_SESMAN_RENDER_PHASES
  KtBoolean view_setting;       // KI_CONTROL_SESMAN_VIEW_SETTING
  KtNat32 scan_marker_length;   // 0: across the whole sub-image
  KtFloat scan_marker_colour[3];
  KtNat32 interrupt_flags;
  KtNat32 update_flags;
  KtDouble weights[KV_SN_PHASE_WEIGHTS];
  KtBoolean tone_setting[2];
  KtNat32 interactive_word;     // non-zero asks module 116 for its interactive mode
  KvSnViewUpdateFunc update;    // the session-view update; tests may bind another
  KtSessionViewModuleData data;
};

// The mouse module's data (mouse/mouse.h); its options word is KI_CONTROL_SESMAN_CAMERA_SENSE.
struct KvSnMouseSlot : KtMouseModuleData {};

// The thumbnail state (thumbnails/thumbnails.h).
struct KvSnThumbSlot : KtThumbnailState {};

KI_BEGIN_DECLS
// The render queue's suspend nesting now (0 without a queue or while it is
// disabled, when suspending does nothing). Exported so that tests see it.
KI_API KtNat32 kv_sn_render_queue_holds(void) KI_NOEXCEPT;
// Binds the session-view update (null unbinds); the previous one.
KI_API KvSnViewUpdateFunc kv_sn_session_view_bind_update(KvSnViewUpdateFunc update) KI_NOEXCEPT;
KI_END_DECLS

// A render request: while the queue is disabled it runs at once in the caller's thread,
// else it is queued for the render thread (queue/).
KtStatus kv_sn_render_queue_push(KtSessionViewData *view, KtNat32 flags) noexcept;
// The update of one view: the bound update, or KI_STATUS_BAD_ARGUMENT while none is.
KtStatus kv_sn_session_view_update(KtSessionViewData *view, KtNat32 flags) noexcept;
#include "ki/image.h"
// The 48 x 48 preview of a material, light studio or render style into
// *image (replaced on success; flags bit 0 allows a flat preview).
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_thumbnail_create(KtEntity entity, KtNat32 flags, KtImage **image) KI_NOEXCEPT;
KI_END_DECLS
KtStatus kv_sn_thumb_update() noexcept;

KV_SN_SUB_MODULE_DECLARE(queue)
KV_SN_SUB_MODULE_DECLARE(view)
KV_SN_SUB_MODULE_DECLARE(sview)
KtStatus kv_sn_sview_update() noexcept;
// The overlay module's gizmos the update made, given back at shut-down.
void kv_sn_sview_release_annotations(KtSessionViewModuleData *m) noexcept;
KV_SN_SUB_MODULE_DECLARE(mouse)
KV_SN_SUB_MODULE_DECLARE(thumb)

#endif
