// C++ only.
/*
** Files written under an output folder the host sets, for writers that
** untrusted code reaches: a name that is absolute or climbs out ("..") is
** refused, each folder on the way is opened without following links, and
** the file itself is created new (never through a link, and over an
** existing file only when the caller allows it).
*/
#ifndef KV_SS_OUTPUT_FOLDER_H
#define KV_SS_OUTPUT_FOLDER_H

#include <cstddef>
#include <cstdio>

// Whether name is relative, at most `limit` characters and has no ".." component.
bool kv_output_name_allowed(const char *name, size_t limit) noexcept;
// The folder part of name opened under `folder`, each component without
// following a link; *leaf the last component. -1 when refused or missing.
int kv_output_open_folders(const char *folder, const char *name, const char **leaf) noexcept;
// The file `name` under `folder` opened for writing as above: created new,
// or emptied when `overwrite` (a link is never followed). Null when refused
// or when it cannot be made.
FILE *kv_output_open_file(const char *folder, const char *name, size_t limit, bool overwrite) noexcept;

#endif
