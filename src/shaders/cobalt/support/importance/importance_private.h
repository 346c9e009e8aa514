// C++ only.
/*
** The containers of the structured importance sampler: a singly linked
** list that prepends (the newest item first), a paged vector whose pushes
** never move existing entries (components are referred to by position
** while a level is labelled), and a label image. Items are not owned: the
** sampler destroys samples and components itself.
**
** Included by the files of src/shaders/cobalt/support/importance/ only.
*/
#ifndef KV_CO_IMPORTANCE_PRIVATE_H
#define KV_CO_IMPORTANCE_PRIVATE_H

#include <cstddef>
#include <cstring>
#include <new>

#include "ki/cobalt_importance.h"
#include "ki/memory.h"
#include "ki/status.h"

// A sample's distance until a chosen sample is known: 2^32, farther than
// any two pixels of a 65535-square image.
constexpr KtFloat KV_CO_AGW_UNKNOWN_DISTANCE = 4294967296.0f;

template <typename T>
class kv_list {
 public:
  struct Node {
    T item;
    Node *next;
  };
  kv_list() noexcept = default;
  kv_list(const kv_list &) = delete;
  kv_list &operator=(const kv_list &) = delete;
  ~kv_list() { Clear(); }

  KtStatus Add(T item) noexcept {
    void *block = KiAllocate(sizeof(Node));
    if (!block) return KI_STATUS_FATAL_NO_MEMORY;
    head_ = new (block) Node{item, head_};
    ++size_;
    return KI_STATUS_OK;
  }
  void SetCursorBegin() noexcept { cursor_ = head_; }
  bool IsEnd() const noexcept { return cursor_ == nullptr; }
  T GetCurrent() const noexcept { return cursor_->item; }
  void AdvanceCursor() noexcept { cursor_ = cursor_->next; }
  KtNat32 Size() const noexcept { return size_; }
  Node *Head() const noexcept { return head_; }
  void Clear() noexcept {
    while (head_) {
      Node *next = head_->next;
      KiDeallocate(head_);
      head_ = next;
    }
    size_ = 0;
    cursor_ = nullptr;
  }

 private:
  Node *head_ = nullptr, *cursor_ = nullptr;
  KtNat32 size_ = 0;
};

// Paged array: element i lives in page i / page size, slot i % page size.
template <typename T>
class kv_vector {
 public:
  explicit kv_vector(KtNat32 page_size = 10) noexcept : page_size_(page_size) {}
  kv_vector(const kv_vector &) = delete;
  kv_vector &operator=(const kv_vector &) = delete;
  ~kv_vector() { Clear(); }

  KtStatus PushBack(const T &value) noexcept {
    if (size_ == capacity_ && AppendPack()) return KI_STATUS_NO_MEMORY;
    CalcLocation(size_) = value;
    ++size_;
    return KI_STATUS_OK;
  }
  T &operator[](KtNat32 i) noexcept { return CalcLocation(i); }
  T &CalcLocation(KtNat32 i) noexcept { return pages_[i / page_size_][i % page_size_]; }
  KtStatus Add(kv_vector &other) noexcept {
    for (KtNat32 i = 0; i < other.Size(); ++i)
      if (KtStatus s = PushBack(other[i])) return s;
    return KI_STATUS_OK;
  }
  KtNat32 Size() const noexcept { return size_; }
  void Clear() noexcept {
    for (KtNat32 p = 0; p < page_count_; ++p) KiDeallocate(pages_[p]);
    KiDeallocate(pages_);
    pages_ = nullptr;
    page_count_ = size_ = capacity_ = 0;
  }

 private:
  // One more page; the vector is unchanged on failure.
  KtStatus AppendPack() noexcept {
    void *page = KiAllocate(sizeof(T) * page_size_);
    if (!page) return KI_STATUS_NO_MEMORY;
    auto **table = static_cast<T **>(KiAllocate(sizeof(T *) * (page_count_ + 1)));
    if (!table) {
      KiDeallocate(page);
      return KI_STATUS_NO_MEMORY;
    }
    if (page_count_) std::memcpy(table, pages_, sizeof(T *) * page_count_);
    KiDeallocate(pages_);
    pages_ = table;
    pages_[page_count_++] = static_cast<T *>(page);
    capacity_ = page_size_ * page_count_;
    return KI_STATUS_OK;
  }
  KtNat32 page_size_, page_count_ = 0, size_ = 0, capacity_ = 0;
  T **pages_ = nullptr;
};

template <typename T>
inline void swap_val(kv_vector<T> *&a, kv_vector<T> *&b) noexcept {
  kv_vector<T> *t = a;
  a = b;
  b = t;
}

struct kv_label_image {
  KtNat32 *labels;
  KtNat32 width, height;
  bool owned;
};

// The list behind a component's sample field while sampling.
struct _KtSampleList : kv_list<KtSample *> {};

#endif
