/*
** The order in which a regeneration re-shades its layers: each listed
** layer's share of the regenerated rectangle goes to the priority
** function (call-back 0x720001) with the material and flags of its state;
** a layer answered 0 is left for another time, the others are re-shaded
** highest first. A single layer is taken as it is. Also the rows all
** layers span, for progress. On the thread of the regeneration, with the
** object's screen buffer current and its sub-image the rectangle.
*/
#include <algorithm>

#include "ki/memory.h"
#include "ki/screen_buffer_ids.h"
#include "ki/screen_buffer_region.h"
#include "render/iir/iir_private.h"

namespace {

constexpr KtNat32 kPriorityFlags = 0x38000u;  // links dropped, light dropped, a linked layer changed

struct Ranked {
  _gref *node;
  KtNat32 priority;
};

int ir_sort_cmp_fun(const Ranked &a, const Ranked &b) noexcept {
  return a.priority > b.priority ? -1 : a.priority < b.priority ? 1 : 0;
}

KtIIRLayer *layer_of(const _gref *n) noexcept { return static_cast<KtIIRLayer *>(n->item); }

}  // namespace

KtStatus kv_ir_regen_order(KtIIRModuleState *v, const KtNat32 rect[4], _gref **list, _gref **not_done,
                           KtNat32 *rows) noexcept {
  if (!v || !rect || !list || !not_done || !rows) return KI_STATUS_UNKNOWN_ID;
  *rows = 0;
  if (!*list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  std::size_t count = 0;
  for (_gref *n = (*list)->next;; n = n->next) {
    KtData bounds{};
    status |= KiScreenBufferRegionEnquire(layer_of(n)->sample_region, KI_SCREEN_BUFFER_REGION_BOUNDS, &bounds);
    if (!KI_FAILED(status)) {
      const auto *b = static_cast<const KtNat32 *>(bounds.value.ptr);
      *rows += b[3] - b[2] + 1;
    }
    ++count;
    if (n == *list) break;
  }
  if (KI_FAILED(status) || count < 2) return status;
  auto *ranked = static_cast<Ranked *>(KiAllocate(count * sizeof(Ranked)));
  if (!ranked) return KI_STATUS_NO_MEMORY;
  const double area = double(rect[1] - rect[0] + 1) * double(rect[3] - rect[2] + 1);
  std::size_t kept = 0;
  _gref *rest = *list;
  while (rest && !KI_FAILED(status)) {
    _gref *node = nullptr;
    rest = kv_ir_layer_list_remove(rest, &node);
    const KtIIRLayer *layer = layer_of(node);
    KtData pixels{};
    status |= KiScreenBufferRegionEnquire(layer->sample_region, KI_SCREEN_BUFFER_REGION_PIXELS, &pixels);
    const double share = area > 0 ? 100.0 * pixels.value.n32 / area : 0.0;
    KtNat32 priority = 0;
    const KtIIRLayerState *s = layer->state;
    if (!KI_FAILED(status))
      status |= v->priority(s ? s->material : nullptr, share, share, s ? s->flags & kPriorityFlags : 0, &priority);
    if (priority) ranked[kept++] = Ranked{node, priority};
    else *not_done = kv_ir_layer_list_append(*not_done, node);
  }
  if (rest) *not_done = kv_ir_layer_list_append(*not_done, rest);  // not ranked after a failure
  std::sort(ranked, ranked + kept, [](const Ranked &a, const Ranked &b) { return ir_sort_cmp_fun(a, b) < 0; });
  *list = nullptr;
  for (std::size_t i = 0; i < kept; ++i) *list = kv_ir_layer_list_append(*list, ranked[i].node);
  KiDeallocate(ranked);
  return status;
}
