// C++ only.
/*
** Flat folder listings on Linux for the plug-ins manager: the entries of
** one folder (sub-folders are not entered; a folder is an entry itself)
** whose extension, the text after the last ".", equals a given one
** exactly, as real paths (links followed). The listing ends at the first
** entry whose information or real path cannot be had. Also whether a path
** names an entry of a folder, which the manager asks before it deletes or
** moves a path it read from its configuration. Thread-safe as readdir is
** on a listing of one's own.
*/
#ifndef KV_PF_FOLDER_LISTING_H
#define KV_PF_FOLDER_LISTING_H

#include <string>

struct KvPfListing;

// The open listing of a folder (links followed), or null when it cannot be opened.
KvPfListing *kv_pf_listing_open(const char *folder) noexcept;
// The next entry with that extension (without its dot) into *path; false at the end.
bool kv_pf_listing_next(KvPfListing *listing, const char *extension, std::string *path) noexcept;
// Closes the listing (nothing for null).
void kv_pf_listing_close(KvPfListing *listing) noexcept;
// Whether path names an entry directly inside folder (compared by real
// paths of the folders; the entry itself may be a link or be missing) and
// is no "." or "..".
bool kv_pf_path_is_entry_of(const char *path, const char *folder) noexcept;

#endif
