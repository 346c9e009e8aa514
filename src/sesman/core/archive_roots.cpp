/*
** The archive-root queries the entity semantics ask, as the least layer of
** the archive entities: no archive record exists before that layer, so no
** root is an archive root (as kv_sn_entity_get_archive already answers).
** The archive layer replaces this file with its records.
*/
#include "sesman/core/search/search.h"
#include "sesman/core/sesman_entity.h"

KtNat32 kv_sn_archive_root_get_flags(KtEntity) noexcept { return 0; }

KtStatus kv_sn_entity_set_archive_modified(KtEntity) noexcept { return KI_STATUS_BAD_ARGUMENT; }

// No archive is open before that layer.
KtEntity kv_sn_archive_lookup(const char *) noexcept { return nullptr; }
