/*
** Whether a file name that came with data (a material, an effect, a
** session) stays under the folders it is looked for in: not absolute and
** no ".." step. Modules refuse other names unless their host trusts them.
** C++ only; any module may include it.
*/
#ifndef KV_SS_DATA_NAMES_H
#define KV_SS_DATA_NAMES_H

#include <string_view>

inline bool kv_ss_name_stays_inside(const char *name) noexcept {
  if (!name || !*name || name[0] == '/') return false;
  const std::string_view n = name;
  for (size_t at = 0; (at = n.find("..", at)) != std::string_view::npos; ++at) {
    const bool starts = at == 0 || n[at - 1] == '/', ends = at + 2 == n.size() || n[at + 2] == '/';
    if (starts && ends) return false;
  }
  return true;
}

#endif
