/*
** Property 314 on object streams and in tagged archives.
*/
#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/strips/strips_private.h"

KtStatus kv_go_tri_mesh_declare_io_slots() noexcept { return KI_STATUS_OK; }
KtStatus kv_go_declare_tri_mesh_codecs(KtGeopsVars &) noexcept { return KI_STATUS_OK; }
KtStatus kv_go_declare_tri_mesh_interpreters(KtGeopsVars &) noexcept { return KI_STATUS_OK; }
