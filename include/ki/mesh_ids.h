/*
** Ids owned by the mesh I/O module (module 70, "kimeshio"): its controls
** and their values, its call-back slots and its diagnostics. Constants
** only; compiles alone as C. Stable numbers: clients, object streams and
** bytecode address them by value.
*/
#ifndef KI_MESH_IDS_H
#define KI_MESH_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet); other ids answer KI_STATUS_FAIL. */
#define KI_CONTROL_MESH_FILE 0x460001u   /* KtGenericPtr: the FILE * of the default reader and writer */
#define KI_CONTROL_MESH_FORMAT 0x460002u /* KtEnum: KI_MESH_FORMAT_BINARY or _TEXT */
/* KtNat32: how many vertices and edges without stored bytes one load may
   make beyond one for each byte it has read (65536 at start). Such records
   cost the file nothing, so this bounds what a short file can ask for. */
#define KI_CONTROL_MESH_BARE_RECORDS 0x460003u
/* KtNat32: one pointer-like property id (0 none, at start; never one of
   the rings' own links) whose stored numbers a load keeps, zero-extended, in the fields instead of dropping
   them. Those fields then hold no address: the one caller that sets it
   (the radiosity restore matches its patches by them) replaces them
   before the meshes are used, and puts the control back to 0. */
#define KI_CONTROL_MESH_NUMBERED_PROPERTY 0x460004u
/* KtNat32: 0 (at start) writes an address as the journal's marshalling
   number; 1 as its place among the addresses the file being written holds
   (the first 1; null 0), so the same content gives the same bytes. */
#define KI_CONTROL_MESH_FILE_ORDINALS 0x460005u
#define KI_MESH_FORMAT_BINARY 1u
#define KI_MESH_FORMAT_TEXT 2u

/* Call-backs (get and set; setting null puts the built-in back; other ids
   answer KI_STATUS_BAD_ARGUMENT). */
#define KI_CALL_BACK_MESH_WRITER 0x460001u /* KtMeshWriteFunc */
#define KI_CALL_BACK_MESH_READER 0x460002u /* KtMeshReadFunc */
#define KI_CALL_BACK_MESH_LOAD 0x460003u   /* KiMeshLoad */
#define KI_CALL_BACK_MESH_SAVE 0x460004u   /* KiMeshSave */

/* Diagnostics of module 70. */
#define KI_MESH_MSG_NO_PROPERTIES 649 /* KiMeshSave without property ids */
#define KI_MESH_MSG_DAMAGED 650       /* a mesh file that cannot be read: text naming the fault */
#define KI_MESH_MSG_TABLE 651         /* a property table entry this engine does not accept: id, name */
#define KI_MESH_MSG_INCONSISTENT 652  /* a mesh that cannot be written as it stands: text */

#ifdef __cplusplus
static_assert(KI_CONTROL_MESH_FILE == KI_ID(KI_MODULE_MESHIO, 1), "mesh controls");
static_assert(KI_CALL_BACK_MESH_SAVE == KI_ID(KI_MODULE_MESHIO, 4), "mesh call-backs");
#endif

#endif
