/*
** A reading stream's reference numbers: number -> (type entered under,
** object, that type's table generation), kept by the outermost stream in
** one flat array indexed by number, since writers hand numbers out in
** ascending order from 2 and a reader enters each new one above the last.
** A number far past the array (a gap no writer leaves) goes to a side map,
** so damaged data cannot make the array huge. The per-type tables of the
** first stream are emptied by bumping the type's generation, which hides
** older entries of that type. The numbers are also kept in the order
** entered, so a failed read can mark every entry it made meanwhile.
** The elements by reference that an array read made (or took a use of)
** are kept by the array's block while the top-level read runs: a part of
** that read which fails after the array went by gives them back with the
** array.
** Writing streams keep their address tables.
** Included by the data-object topics only; a stream belongs to one thread.
*/
#ifndef KV_LO_READ_REFERENCES_H
#define KV_LO_READ_REFERENCES_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "archive/objstream/legacy_private.h"

// An element by reference an array read made or took a use of, by its slot.
struct KvLoHeldElement {
  KtNat32 index;
  void *element;
};

struct KvLoReadRef {
  KtDataObject *type;
  void *object;  // null: nothing entered under the number
  KtNat32 generation;
};

class KvLoReadRefs {
 public:
  const KvLoReadRef *find(KtNat32 number) const noexcept {
    const uint64_t i = uint64_t(number) - kFirst;
    if (i < dense_.size()) return dense_[i].object ? &dense_[i] : nullptr;
    if (far_.empty()) return nullptr;
    const auto at = far_.find(number);
    return at == far_.end() ? nullptr : &at->second;
  }
  // May throw bad_alloc.
  void store(KtNat32 number, const KvLoReadRef &entry) {
    order_.push_back(number);
    const uint64_t i = uint64_t(number) - kFirst;
    if (i < dense_.size()) {
      dense_[i] = entry;
    } else if (i <= 2 * dense_.size() + kSlack && far_.empty()) {
      dense_.resize(size_t(i) + 1, KvLoReadRef{nullptr, nullptr, 0});
      dense_[i] = entry;
    } else {
      far_[number] = entry;
    }
  }
  // How many stores were made; the entries stored after a count of them
  // then hold object (a failed read's marker), type and generation kept.
  size_t stored() const noexcept { return order_.size(); }
  void replace_since(size_t since, void *object) noexcept {
    for (size_t k = since; k < order_.size(); ++k)
      if (auto *entry = const_cast<KvLoReadRef *>(find(order_[k]))) entry->object = object;
  }

  // May throw bad_alloc. Held empty: the block holds none (a block freed
  // unseen and made again at the same address must not give back the old).
  void note_array(const void *elements, std::vector<KvLoHeldElement> &&held) {
    if (held.empty()) {
      if (!arrays_.empty()) arrays_.erase(elements);
      return;
    }
    arrays_[elements] = std::move(held);
  }
  std::vector<KvLoHeldElement> take_array(const void *elements) noexcept {
    if (arrays_.empty()) return {};
    const auto at = arrays_.find(elements);
    if (at == arrays_.end()) return {};
    std::vector<KvLoHeldElement> held = std::move(at->second);
    arrays_.erase(at);
    return held;
  }
  void forget_arrays() noexcept { arrays_.clear(); }

 private:
  static constexpr KtNat32 kFirst = 2;       // 0 and 1 are the null and unshared words
  static constexpr uint64_t kSlack = 65536;  // numbers skipped by types this registry lacks
  std::vector<KvLoReadRef> dense_;
  std::unordered_map<KtNat32, KvLoReadRef> far_;
  std::vector<KtNat32> order_;  // every number stored, in order
  std::unordered_map<const void *, std::vector<KvLoHeldElement>> arrays_;
};

#endif
