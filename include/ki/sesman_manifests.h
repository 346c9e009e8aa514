/*
** File manifests of the session manager: the data files that the string
** arguments of the entities below one root name, each with the entity,
** the argument, the file name and a path, so that a front end can show,
** collect or redirect every file a session depends on.
**
** Every string here is a generic string in the wide encoding (32-bit
** elements); with any other process-wide encoding each function answers
** KI_STATUS_BAD_ARGUMENT. Names and paths are at most 500 characters.
** Entries only grow and keep their indices. One thread at a time, while no
** render runs.
*/
#ifndef KI_SESMAN_MANIFESTS_H
#define KI_SESMAN_MANIFESTS_H

#include "ki/entity.h"
#include "ki/gstring.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtManifest *KtManifest;

/* Data kinds of KiManifestGetData and KiManifestSetData. */
#define KI_MANIFEST_DATA_NAME 0u /* const KtWChar *: the entry's own storage */
#define KI_MANIFEST_DATA_PATH 1u /* const KtWChar *: the entry's own storage */
#define KI_MANIFEST_DATA_USER 2u /* void *: set only by the caller */

/* Entries per block, and the longest name or path an entry takes. */
#define KI_MANIFEST_BLOCK_ENTRIES 256u
#define KI_MANIFEST_TEXT_MAX 500u

/* A manifest of root in *out; with inventory set, lists the files at once. */
KI_API KtStatus KiManifestCreate(KtEntity root, KtNat32 inventory, KtManifest *out) KI_NOEXCEPT;
/* Lists the files of string arguments not listed yet. */
KI_API KtStatus KiManifestUpdate(KtManifest manifest) KI_NOEXCEPT;
/* Adds an entry by name; update set re-applies every argument holding exactly path. */
KI_API KtStatus KiManifestAdd(KtManifest manifest, KtConstGString name, KtConstGString path,
                              KtNat32 update) KI_NOEXCEPT;
/* The number of entries. */
KI_API KtStatus KiManifestGetSize(KtManifest manifest, KtNat32 *size) KI_NOEXCEPT;
/* One datum of entry index; 0 and out untouched for an index or kind out of range. */
KI_API KtStatus KiManifestGetData(KtManifest manifest, KtNat32 index, KtNat32 kind, void **out) KI_NOEXCEPT;
/* Sets the user data of entry index; other kinds change nothing. */
KI_API KtStatus KiManifestSetData(KtManifest manifest, KtNat32 index, KtNat32 kind, void *data) KI_NOEXCEPT;
/* The index of the entry of exactly this name; KI_STATUS_BAD_ARGUMENT when none. */
KI_API KtStatus KiManifestFind(KtManifest manifest, KtConstGString name, KtNat32 *out) KI_NOEXCEPT;
/* Lists the names on the standard output. */
KI_API KtStatus KiManifestDebug(KtManifest manifest) KI_NOEXCEPT;
/* Frees the manifest with its blocks. */
KI_API KtStatus KiManifestDestroy(KtManifest manifest) KI_NOEXCEPT;
/* The file that argument index of entity names (the manifest's own storage, valid until the next call). */
KI_API KtStatus KiEntityFindFile(KtEntity entity, KtNat32 index, KtGString *out) KI_NOEXCEPT;
/* Finds name through the session manager's file contexts; out: the path found. */
KI_API KtStatus KiFindFile(KtConstGString name, KtGString *out) KI_NOEXCEPT;

KI_END_DECLS

#endif
