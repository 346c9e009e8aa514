/*
** A file driver's suffix control may list several suffixes, as users type
** them, separated by ';' (".tif;.tiff"): the first is the one written
** names get, every one is matched when a name is read. Each suffix keeps
** its leading dot where the format has one. C++ only; any module may
** include it.
*/
#ifndef KV_SS_SUFFIX_LIST_H
#define KV_SS_SUFFIX_LIST_H

#include <cstddef>
#include <string_view>

// Each suffix of the list, in order, to f(std::string_view suffix); f
// answers true to stop. Empty entries are skipped.
template <class F>
void kv_ss_suffix_each(const char *list, F f) noexcept {
  std::string_view rest = list ? list : "";
  while (!rest.empty()) {
    const size_t cut = rest.find(';');
    const std::string_view one = rest.substr(0, cut);
    if (!one.empty() && f(one)) return;
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
}

// The first suffix of the list (the one written names get); empty for none.
inline std::string_view kv_ss_suffix_first(const char *list) noexcept {
  std::string_view first;
  kv_ss_suffix_each(list, [&](std::string_view one) { return first = one, true; });
  return first;
}

// Whether the extension (without its dot) is one of the list's suffixes,
// each with one leading dot dropped, letters compared without case.
inline bool kv_ss_suffix_listed(const char *list, std::string_view extension) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  bool found = false;
  kv_ss_suffix_each(list, [&](std::string_view one) {
    if (one.front() == '.') one.remove_prefix(1);
    if (one.size() != extension.size() || one.empty()) return false;
    for (size_t i = 0; i < one.size(); ++i)
      if (lower(one[i]) != lower(extension[i])) return false;
    return found = true;
  });
  return found;
}

#endif
