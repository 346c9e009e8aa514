// Variable-length arrays, the reallocation wrapper, the stable exchange sorts
// and the entity-path tokenizer of the session manager's utilities.
//
// None of these holds state of its own; callers own the arrays and parsers
// and serialise their use. Array sizes are 16-bit by layout: a growth that
// would pass 0xFFFF elements is refused and leaves the array as it was.
#include <cstring>

#include "ki/memory.h"
#include "ki/status.h"
#include "sesman/core/sesman_utilities.h"

namespace {

// Rounds up to a whole number of blocks: 7 with a granularity of 6 gives (7 + 5) / 6 * 6 = 12, and
// 0 stays 0. A zero granularity counts as 1, which avoids a division by zero.
size_t RoundUp(size_t n, size_t granularity) {
  if (granularity == 0) granularity = 1;
  return (n + granularity - 1) / granularity * granularity;
}

// Does no range check: callers compare the index with the count or capacity first.
char *Element(const KtVarArray *a, size_t index) {
  return static_cast<char *>(a->data) + index * a->element_length;
}

template <typename T>
void BubbleSort(T *array, KtInt32 count, bool ascending) {
  if (!array || count < 2) return;
  for (KtInt32 end = count - 1; end > 0; --end)
    for (KtInt32 i = 0; i < end; ++i) {
      bool out_of_order = ascending ? array[i + 1] < array[i] : array[i] < array[i + 1];
      if (out_of_order) {  // strictly: equal neighbours keep their order
        T t = array[i];
        array[i] = array[i + 1];
        array[i + 1] = t;
      }
    }
}

// strchr also finds the terminator of the set, so '\0' is ruled out first; the loops that skip
// separators rely on this to stop at the end of the path.
bool Contains(const char *set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

}  // namespace

extern "C" {

// Allocates nothing: data stays null until the first growth, where kv_sn_reallocate turns into a
// plain allocation.
KtVarArray kv_sn_variable_array_make(KtNat16 length, KtNat16 granularity, KtVarArrayElementFunc initialise,
                                     KtVarArrayElementFunc destroy) noexcept {
  KtVarArray a{};
  a.element_length = length;
  a.granularity = granularity ? granularity : 1;
  a.initialise = initialise;
  a.destroy = destroy;
  return a;
}

// Null means failure only for a non-zero size; size 0 frees the block and returns null as its
// normal result.
void *kv_sn_reallocate(void *block, size_t size) noexcept {
  if (size == 0) {
    if (block) KiDeallocate(block);
    return nullptr;
  }
  return block ? KiReallocate(block, size) : KiAllocate(size);
}

// A positive n is the new count, a negative n adds -n elements, and 0 destroys the elements and
// frees the block. With 5 elements, 3 shrinks to 3 and -3 grows to 8. Only a growth sets *first.
// Growing or shrinking may move the block, so element pointers taken earlier must be fetched
// again.
KtStatus kv_sn_variable_array_grow(KtVarArray *a, KtInt32 n, const void *source, void **first) noexcept {
  if (first) *first = nullptr;
  if (!a || a->element_length == 0) return KI_STATUS_BAD_ARGUMENT;
  if (n == 0) {
    if (a->destroy)
      for (size_t i = 0; i < a->count; ++i) a->destroy(Element(a, i));
    kv_sn_reallocate(a->data, 0);
    a->data = nullptr;
    a->capacity = a->count = 0;
    return KI_STATUS_OK;
  }
  // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  size_t wanted = n > 0 ? static_cast<size_t>(n) : a->count + static_cast<size_t>(-static_cast<int64_t>(n));
  if (wanted > a->count) {
    if (wanted > KV_SN_VAR_ARRAY_MAX) return KI_STATUS_NO_MEMORY;
    if (wanted > a->capacity) {
      size_t room = RoundUp(wanted, a->granularity);
      if (room > KV_SN_VAR_ARRAY_MAX) room = KV_SN_VAR_ARRAY_MAX;  // still a whole count; only the last block is short
      void *block = kv_sn_reallocate(a->data, room * a->element_length);
      if (!block) return KI_STATUS_NO_MEMORY;
      a->data = block;
      a->capacity = static_cast<KtNat16>(room);
    }
    for (size_t i = a->count; i < wanted; ++i) {
      char *e = Element(a, i);
      // The source is a single element, copied into every new place; initialise runs only for
      // zeroed elements.
      if (source)
        std::memcpy(e, source, a->element_length);
      else {
        std::memset(e, 0, a->element_length);
        if (a->initialise) a->initialise(e);
      }
    }
    // Taken before the count is raised, while the old count is still the index of the first new
    // element.
    if (first) *first = Element(a, a->count);
    a->count = static_cast<KtNat16>(wanted);
    return KI_STATUS_OK;
  }
  if (wanted < a->count) {
    if (a->destroy)
      for (size_t i = wanted; i < a->count; ++i) a->destroy(Element(a, i));
    size_t room = RoundUp(wanted, a->granularity);
    // Only a positive n gets here, so room is at least 1 and a null block means a refused shrink,
    // not a free.
    if (room < a->capacity) {
      void *block = kv_sn_reallocate(a->data, room * a->element_length);
      if (block) {  // a refused shrink keeps the larger block
        a->data = block;
        a->capacity = static_cast<KtNat16>(room);
      }
    }
    a->count = static_cast<KtNat16>(wanted);
  }
  return KI_STATUS_OK;
}

// Null is also the answer when nothing was added, so after a shrink or a free it does not signal
// failure.
void *kv_sn_variable_array_resize(KtVarArray *a, KtInt32 n, const void *source) noexcept {
  void *first = nullptr;
  kv_sn_variable_array_grow(a, n, source, &first);
  return first;
}

// With out, the element's bytes pass to the caller and destroy is not called. Otherwise destroy
// runs, and its status is returned although the element is removed either way. The capacity stays
// as it was.
KtStatus kv_sn_variable_array_remove(KtVarArray *a, KtNat32 index, void *out) noexcept {
  if (!a || index >= a->count) return KI_STATUS_BAD_ARGUMENT;
  char *e = Element(a, index);
  KtStatus status = KI_STATUS_OK;
  if (out)
    std::memcpy(out, e, a->element_length);
  else if (a->destroy)
    status = a->destroy(e);
  std::memmove(e, e + a->element_length, (a->count - index - 1u) * size_t{a->element_length});
  --a->count;
  return status;
}

void *kv_sn_variable_array_at(const KtVarArray *a, KtNat32 index) noexcept {
  return a && index < a->count ? Element(a, index) : nullptr;
}

void kv_sn_utils_sort_ints_array(KtNat32 *array, KtInt32 count, KtInt32 ascending) noexcept {
  BubbleSort(array, count, ascending != 0);
}

void kv_sn_utils_sort_real_array(KtDouble *array, KtInt32 count, KtInt32 ascending) noexcept {
  BubbleSort(array, count, ascending != 0);
}

// The path is emptied before the checks, so after a failed begin kv_sn_path_get_item finds no
// item.
KtStatus kv_sn_path_begin(KtPathParser *p, const char *path, const char *separators, const char *quotes) noexcept {
  if (!p) return KI_STATUS_FAIL;
  p->state = 1;
  p->cursor = 0;
  p->path[0] = p->item[0] = '\0';
  if (!path || !*path || !separators) return KI_STATUS_FAIL;
  size_t length = std::strlen(path), seps = std::strlen(separators), qs = quotes ? std::strlen(quotes) : 0;
  if (length > KV_SN_PATH_TEXT_MAX || seps > KV_SN_PATH_SEPARATORS_MAX || qs > KV_SN_PATH_QUOTES_MAX)
    return KI_STATUS_FAIL;
  std::memcpy(p->path, path, length + 1);
  std::memcpy(p->separators, separators, seps + 1);
  if (quotes)
    std::memcpy(p->quotes, quotes, qs + 1);
  else
    p->quotes[0] = '\0';
  return KI_STATUS_OK;
}

// Works only before the first item is read. Leading separators are consumed even when there are
// fewer than two: with "/" as separator, "//a/b" returns "a", while "/a" returns null and leaves
// "a" for kv_sn_path_get_item.
const char *kv_sn_path_get_archive(KtPathParser *p) noexcept {
  if (!p || p->cursor != 0) return nullptr;
  KtInt32 skipped = 0;
  while (Contains(p->separators, p->path[p->cursor])) ++p->cursor, ++skipped;
  return skipped >= 2 ? kv_sn_path_get_item(p) : nullptr;
}

// The result points into the parser and is overwritten by the next item. Leading separators are
// not skipped here: an empty item returns null and leaves the cursor in place.
const char *kv_sn_path_get_item(KtPathParser *p) noexcept {
  if (!p) return nullptr;
  const char *s = p->path;
  KtInt32 at = p->cursor;
  if (s[at] == '\0') return nullptr;
  KtInt32 from = at, to;  // the item is s[from, to)
  if (!Contains(p->quotes, s[at])) {
    to = at;
    while (s[to] && !Contains(p->separators, s[to])) ++to;
    at = to;
  } else {
    // With quote ' and separator /, the path 'a/b'/c passes the first slash, since "a" precedes
    // it, and stops at the second, giving a/b.
    char quote = s[at];
    from = at + 1;
    KtInt32 j = from;
    // a separator closes the item only after a quote of the opening kind inside it
    while (s[j] && !(j >= from + 1 && Contains(p->separators, s[j]) && s[j - 1] == quote)) ++j;
    at = j;
    to = j > from ? j - 1 : from;  // the closing quote is dropped
  }
  if (to <= from) return nullptr;
  std::memcpy(p->item, s + from, static_cast<size_t>(to - from));
  p->item[to - from] = '\0';
  while (Contains(p->separators, s[at])) ++at;
  // The whole run of separators is passed, so "a//b" gives "a" then "b", and trailing separators
  // leave no further item.
  p->cursor = at;
  return p->item;
}

// Answers 0 until the cursor has moved, so a loop must fetch its first item before asking.
KtInt32 kv_sn_path_has_item(const KtPathParser *p) noexcept {
  return p && p->cursor != 0 && p->path[p->cursor] != '\0' ? 1 : 0;
}

void kv_sn_path_end(KtPathParser *p) noexcept {
  if (!p) return;
  p->cursor = 0;
  p->state = 0;
}

}  // extern "C"
