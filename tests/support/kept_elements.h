// Kept unknown content made as an archive reader makes it: an unknown
// element of a tag with one string attribute, and its record added as a
// sub-element of a kept list. Header only.
#ifndef VELUM_TEST_KEPT_ELEMENTS_H
#define VELUM_TEST_KEPT_ELEMENTS_H

#include <cstring>
#include <new>

#include "ki/kva.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace velum_test {

// The element, owning a copy of text as attribute id; null without memory.
inline KcUnknownElement *KeptElementWithText(KtNat32 tag, KtNat32 id, const char *text) {
  KcUnknownElement *element = KcUnknownElement::Create();
  auto *attributes = new (std::nothrow) KcTagAttributes;
  char *copy = static_cast<char *>(KiAllocate(std::strlen(text) + 1));
  if (!element || !attributes || !copy) return nullptr;
  std::memcpy(copy, text, std::strlen(text) + 1);
  KtData cell = kv_cell(KI_TYPE_STRING);
  cell.value.str = copy;
  attributes->AddAttribute(id, &cell, 0);  // owned by the kept element
  element->SetTag(tag);
  element->SetAttributes(attributes);
  return element;
}

// sub as a sub-element of list in group; 0, or the failure (sub still the caller's).
inline KtStatus AddKeptChild(KcUnknownElement *list, KcUnknownElement *sub, KtNat32 group) {
  auto *record = static_cast<KtKVAChild *>(KiAllocate(sizeof(KtKVAChild)));
  if (!record) return KI_STATUS_NO_MEMORY;
  *record = KtKVAChild{sub->GetTag(), sub, group, 0};
  const KtStatus status = list->AddSubElem(record);
  if (status) KiDeallocate(record);
  return status;
}

}  // namespace velum_test

#endif
