/*
** The session layer's numbers: its diagnostics, reported under the
** plug-in module (whose bundle refusal message they share), and the
** statuses it answers besides VL_OK, VL_FAIL and VL_INVALID.
*/
#ifndef KI_VL_IDS_H
#define KI_VL_IDS_H

#define KI_VL_MSG_PLUGIN_REFUSED 1440u /* warning: a plug-in library not loaded (its path, the reason) */
#define KI_VL_MSG_PLUGIN_LOADED 1441u  /* information: a plug-in library loaded (its real path) */
#define KI_VL_MSG_PACK_FAILED 1442u    /* warning: a pack archive or plug-in not added (its path, the status) */

/* A merged pack's archive flags, written in the flag-operation form: set 0x10, clear 0x1. */
#define KI_VL_PACK_FLAGS_SET 0x40000010u
#define KI_VL_PACK_FLAGS_CLEAR 0x80000001u

/* KiApplicationModifyPath's operation for a texture path: add it, or make it the current entry. */
#define KI_VL_PATH_ADD_OR_CURRENT 0x10001u

#define KI_VL_STATUS_NO_ARCHIVE 0x40000002u /* AddPack: no main archive, or the pack could not be opened */
#define KI_VL_STATUS_NO_MEMORY 0x40000006u  /* a list node's slots could not be allocated */
#define KI_VL_STATUS_NO_MANIFEST 0x20000012u /* a manifest call without a manifest */
#define KI_VL_STATUS_BAD_NODE 0x40000002u   /* a list removal of no node or from an empty list */

/* A material entity's needs (bit field) as the parameter model reads them:
   0x10000 wrapped texture coordinates, 0x20000 scalable arguments. */
#define KI_VL_MATERIAL_NEEDS_VARIABLE 0x308003u

#endif
