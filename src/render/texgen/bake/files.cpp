/*
** Image file names and their files. Names are the base name, the file
** counter with at least three digits and the current driver's suffix; a
** name is at most 127 characters. Every file is created under the output
** directory the host sets: a name that is absolute or climbs out ("..")
** is refused, each folder on the way is opened without following links,
** and the file itself is created new (never over an existing file, never
** through a link). A name already taken moves on to the next number, so an
** image an earlier bake's copy still shows is never overwritten.
*/
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "render/texgen/texgen_private.h"
#include "system/kit/output_folder.h"
#include "system/kit/suffix_list.h"
#include "system/kit/text_copy.h"

namespace {

constexpr size_t kMaxName = 127;
constexpr int kMaxTakenSkips = 100000;  // bounds the search for a free number

// The current driver's suffix a written name gets: the first it lists.
std::string driver_suffix() noexcept {
  KtData cell{};
  KtDriver d = KiDriverGet();
  if (!d || KI_FAILED(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE_SUFFIX, &cell)) || cell.type != KI_TYPE_STRING)
    return {};
  return std::string(kv_ss_suffix_first(cell.value.str));
}

}  // namespace

bool kv_tx_name_allowed(const char *name) noexcept { return kv_output_name_allowed(name, kMaxName); }

const char *tx_get_unique_file_name() noexcept {
  KtTexGenState &s = *kv_tx_state();
  int width = 3;
  if (s.file_counter) width = std::max(3, int(std::log10(double(s.file_counter))));
  const std::string suffix = driver_suffix();
  char format[32];
  std::snprintf(format, sizeof format, "%%s%%0%dd%%s", width);
  ++s.file_counter;
  char name[kMaxName + 2];  // one over: a name that does not fit is seen as too long
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(name, sizeof name, format, s.base_name ? s.base_name : "", int(s.file_counter), suffix.c_str());
#pragma GCC diagnostic pop
  char *copy = kv_ss_text_copy(name);
  if (!copy) return nullptr;
  KiDeallocate(s.current_file);
  s.current_file = copy;
  return copy;
}

bool kv_tx_remove_image_file(const char *name) noexcept {
  const KtTexGenState &s = *kv_tx_state();
  if (!kv_tx_name_allowed(name) || !s.output_directory) return false;
  const char *leaf = nullptr;
  const int folder = kv_output_open_folders(s.output_directory, name, &leaf);
  if (folder < 0) return false;
  const bool gone = unlinkat(folder, leaf, 0) == 0;
  close(folder);
  return gone;
}

FILE *kv_tx_open_image_file(const char *name, bool *refused) noexcept {
  KtTexGenState &s = *kv_tx_state();
  *refused = !kv_tx_name_allowed(name) || !s.output_directory;
  for (int skips = 0; !*refused && skips < kMaxTakenSkips; ++skips) {
    const char *leaf = nullptr;
    const int folder = kv_output_open_folders(s.output_directory, name, &leaf);
    if (folder < 0) return nullptr;
    const int fd = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const int error = errno;
    close(folder);
    if (fd >= 0) {
      FILE *f = fdopen(fd, "wb");
      if (!f) close(fd);
      return f;
    }
    if (error != EEXIST) return nullptr;
    name = tx_get_unique_file_name();  // taken (or a link): the next number
    if (!name) return nullptr;
    *refused = !kv_tx_name_allowed(name);
  }
  return nullptr;
}
