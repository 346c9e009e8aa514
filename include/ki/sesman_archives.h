/*
** Archive entities: entities of type 5 that stand for an entity tree kept
** in a file, loaded on first need and written back when modified. Archive
** entities are made with KiEntityCreateArchive and saved with
** KiEntitySave; these calls delete them and ask about archive roots.
** Valid while the session manager is initialised; call inside the
** interface guard on the thread that works on the tree.
*/
#ifndef KI_SESMAN_ARCHIVES_H
#define KI_SESMAN_ARCHIVES_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Destroys an archive entity, and with the archive's last use deletes its
   file when the application named it or the tree was read from it in this
   run. KI_STATUS_BAD_ARGUMENT for another entity or a failed deletion. */
KI_API KtStatus kv_sn_archive_destroy(KtEntity entity) KI_NOEXCEPT;
/* 1 when the entity is the loaded root of an archive, else 0. */
KI_API KtInt32 kv_sn_entity_is_archive_root(KtEntity entity) KI_NOEXCEPT;
/* The name of the archive whose root the entity is, or null. */
KI_API const char *kv_sn_archive_root_get_name(KtEntity entity) KI_NOEXCEPT;

KI_END_DECLS

#endif
