/*
** Ids of the session manager's radiosity-ref and radiosity-control entity
** types: their own variable ids, the generic ids they answer, the
** shader-table arguments they read by index and the answers of the
** control's enable query. Constants only; compiles alone as C.
*/
#ifndef KI_SESMAN_RADIOSITY_IDS_H
#define KI_SESMAN_RADIOSITY_IDS_H

/* Type-data free lists. */
#define KI_FREE_LIST_SESMAN_RADIOSITY_REFS 0x17002Du
#define KI_FREE_LIST_SESMAN_RADIOSITY_CONTROLS 0x170031u

/* Generic variables served by the two types. */
#define KI_RADIOSITY_VAR_REFINEMENT 0x0044u   /* KtGenericPtr: the radiosity-ref's refinement */
#define KI_RADIOSITY_VAR_BOUNDS 0x004Du       /* KtBounds: the control's bounds */
#define KI_RADIOSITY_VAR_KIND 0x004Fu         /* KtBitfield: 116 (ref), 0x80 (control) */
#define KI_RADIOSITY_VAR_CONTROL_SIZE 0x0053u /* KtNat32: 8 */
#define KI_RADIOSITY_VAR_CORNER 0x8080u       /* KtDoublePoint; bits 0-2 pick the maximum of x, y, z */
#define KI_RADIOSITY_VAR_CORNER_LAST 0x8087u

/* Radiosity-ref's own variables (type 16). */
#define KI_RADIOSITY_REF_VAR_REFINEMENT 0x1000005u
#define KI_RADIOSITY_REF_VAR_CLASS 0x1000006u
#define KI_RADIOSITY_REF_VAR_KIND 0x100000Bu
#define KI_RADIOSITY_REF_VAR_SET_CRITERIA 0x1004004u
#define KI_RADIOSITY_REF_VAR_QUALITY 0x1008001u
#define KI_RADIOSITY_REF_VAR_MESH_LEVEL 0x1008002u
#define KI_RADIOSITY_REF_VAR_ELEMENT_LEVEL 0x1008003u
#define KI_RADIOSITY_REF_VAR_INDEX 0x1008007u
#define KI_RADIOSITY_REF_VAR_STATE 0x1008008u
#define KI_RADIOSITY_REF_VAR_RADIO_FLAGS 0x100C00Au

/* Radiosity-control's own variables (type 20). */
#define KI_RADIOSITY_CONTROL_VAR_CLASS 0x1400001u
#define KI_RADIOSITY_CONTROL_VAR_INDEX 0x1408002u
#define KI_RADIOSITY_CONTROL_VAR_STATE 0x1408003u
#define KI_RADIOSITY_CONTROL_VAR_WORKING 0x1400004u
#define KI_RADIOSITY_CONTROL_VAR_RADIO_FLAGS 0x140C005u
#define KI_RADIOSITY_CONTROL_VAR_KIND 0x1400006u
#define KI_RADIOSITY_CONTROL_VAR_BOUNDS 0x140800Au

/* Shader-table entries of the two interfaces. */
#define KI_SHADER_INDEX_RADIOSITY_REFINEMENT 1304u
#define KI_SHADER_INDEX_RADIOSITY_CONTROL 1431u

/* Shader-table arguments read and written by index. */
#define KI_RADIOSITY_ARG_QUALITY 1305u
#define KI_RADIOSITY_ARG_MESH_LEVEL 1306u
#define KI_RADIOSITY_ARG_ELEMENT_LEVEL 1307u
#define KI_RADIOSITY_ARG_SET_CRITERIA 1308u
#define KI_RADIOSITY_ARG_ENABLED 1432u
#define KI_RADIOSITY_ARG_BOUNDS 1776u

/* Set an attribute of an argument (index, kind, value). */
#define KI_SESMAN_ACTION_ARGUMENT_ATTRIBUTE_SET 0x800Bu

/* Action 0x8010 on a control: the first word's bits and the query answers. */
#define KI_RADIOSITY_ENABLE_STATE 0x1u
#define KI_RADIOSITY_ENABLE_QUERY 0x2u
#define KI_RADIOSITY_ENABLE_AS_QUERIED 0x8000020u
#define KI_RADIOSITY_ENABLE_OTHERWISE 0x8000022u

#endif
