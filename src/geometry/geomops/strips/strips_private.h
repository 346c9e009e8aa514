/*
** What the files of strips/ share: making and freeing headers and strips,
** releasing a primitive's reference, and the input and output of property
** 314. C++ only; included by src/geometry/geomops/ alone.
*/
#ifndef KV_GO_STRIPS_PRIVATE_H
#define KV_GO_STRIPS_PRIVATE_H

#include "ki/geomops.h"

// A header (one reference, no strip) or a strip (no ring, flags 0); null when the list is out of blocks.
KtTriMesh *kv_go_tri_mesh_new() noexcept;
KtTriStrip *kv_go_tri_strip_new() noexcept;
// Frees one record only.
void kv_go_tri_mesh_free(KtTriMesh *mesh) noexcept;
void kv_go_tri_strip_free(KtTriStrip *strip) noexcept;
// Gives back one reference; the last frees the strips' rings, the strips and the header.
KtStatus kv_go_tri_mesh_release(KtPrim primitive, KtTriMesh *mesh) noexcept;
// The mesh a primitive holds in property 314 (null for none); the read's status.
KtStatus kv_go_tri_mesh_held(KtPrim primitive, KtTriMesh **out) noexcept;
// The stream and archive slots of property 314.
KtStatus kv_go_tri_mesh_declare_io_slots() noexcept;

#endif
