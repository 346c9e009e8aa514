/*
** The tone-map entity type: one tone shader held through a shader
** descriptor, its working copy made by the update, the image read with it
** from an archive and the kept unknown elements: the plainest of the
** shader-backed types. C++ only; included by the type sub-modules
** (types.cpp), the creators and tests.
*/
#ifndef KV_SN_TONE_MAP_H
#define KV_SN_TONE_MAP_H

#include "sesman/types/shader_backed/shader_backed_type.h"

// The four shader-backed words: descriptor, working shader, image (written
// back, never exposed by a variable), unknown elements.
using KtToneMapData = KvSnShaderBackedData;

extern const TypeModuleSpec kv_sn_tone_map_type;

// A tone map around the tone shader (taken; destroyed when no descriptor
// can be made), or null.
KtEntity kv_sn_tone_map_create(const char *name, KtShader shader) noexcept;

#endif
