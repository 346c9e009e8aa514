/*
** Circular lists of visible light samples, each named by its last sample
** (whose next is the first); an empty list is null. Pure link operations
** on samples the caller owns; any thread, one list per thread.
*/
#include "ki/shading_lights.h"
#include "ki/status.h"

extern "C" {

KtLightSample *KiLightSampleVisibleAppend(KtLightSample *list, KtLightSample *other) noexcept {
  if (!list) return other;
  if (!other) return list;
  KtLightSample *first = list->next;
  list->next = other->next;
  other->next = first;
  return other;
}

KtLightSample *KiLightSampleVisibleRemove(KtLightSample *list, KtLightSample **first) noexcept {
  if (!list) {
    if (first) *first = nullptr;
    return nullptr;
  }
  KtLightSample *head = list->next;
  KtLightSample *rest = head == list ? nullptr : list;
  if (rest) list->next = head->next;
  head->next = head;
  if (first) *first = head;
  return rest;
}

KtLightSample *KiLightSampleVisibleListCreate(KtNat32 count, KtLightSample **samples) noexcept {
  KtLightSample *list = nullptr;
  for (KtNat32 i = 0; samples && i < count; ++i)
    if (KtLightSample *s = samples[i]) {
      s->next = s;
      list = KiLightSampleVisibleAppend(list, s);
    }
  return list;
}

// No list of every visible sample is kept: the groups hold the point's.
KtStatus KiShadingGetVisibleSamples(KtLightSample **list) noexcept {
  if (list) *list = nullptr;
  return KI_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
