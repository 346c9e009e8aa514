/*
** The mesh I/O module (70, "kimeshio"): mesh primitives with a chosen set
** of their properties written to and read from self-describing mesh files
** ("KVM"), in a binary and a text form of one layout. All bytes go through
** two replaceable call-backs (plain files by default), so object streams
** and radiosity can carry mesh files inside their own data.
**
** One save or load at a time: the module record is process-wide and takes
** no lock. A stored pointer is its 32-bit marshalling number (or its
** ordinal in the file, KI_CONTROL_MESH_FILE_ORDINALS) and is never read
** back as an address. Ids and diagnostics: ki/mesh_ids.h.
*/
#ifndef KI_MESH_H
#define KI_MESH_H

#include "ki/geometry_services.h"
#include "ki/mesh_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Layout of the radiosity save state (property 315, "kiradios:save_state"). */
#define KI_RP_NUM_STATE_BLOCKS 9
#define KI_RP_STATE_SIZE 276u
static const KtNat32 KI_RP_STATE_BLOCK_SIZES[KI_RP_NUM_STATE_BLOCKS] = {4, 4, 4, 4, 4, 4, 4, 4, 4};
static const KtNat32 KI_RP_STATE_BLOCK_LENGTHS[KI_RP_NUM_STATE_BLOCKS] = {34, 14, 1, 1, 1, 1, 1, 14, 2};

/* Appends count bytes to the output. */
typedef KtStatus (*KtMeshWriteFunc)(KtNat32 count, const void *bytes);
/* Reads exactly *count bytes into destination; a failure status when it cannot. */
typedef KtStatus (*KtMeshReadFunc)(KtNat32 *count, void *destination);

/* Module entry of module 70. */
KI_API KtStatus KiEntryMeshIO(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Writes the mesh primitives of list with the properties ids[0..count) in the current format; OR of statuses. */
KI_API KtStatus KiMeshSave(KtPrimRef list, KtInt32 count, const KtNat32 *ids) KI_NOEXCEPT;
/* Reads one mesh file: a new primitive reference list of its meshes, null when none can be read. */
KI_API KtPrimRef KiMeshLoad(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
