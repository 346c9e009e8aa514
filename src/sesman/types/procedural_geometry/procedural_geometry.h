/*
** The procedural-geometry entity type: an interface shader of capability
** 125 whose working instance drives one procedural primitive of the
** geometry model; its placement and control points are the shader's
** predefined arguments. C++ only; included by the type sub-modules
** (types.cpp), the creators and tests.
*/
#ifndef KV_SN_PROCEDURAL_GEOMETRY_H
#define KV_SN_PROCEDURAL_GEOMETRY_H

#include <cstddef>

#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shader_descriptor.h"
#include "sesman/types/type_module.h"

struct KtProcGeomData {
  KtShaderDescriptor *descriptor;  // owned
  KtPrim primitive;                // made at the first update; owned
  KtShader working;                // the instance the primitive uses; owned
  KtImage *image;                  // the user image; owned
  void *unknown;                   // kept unknown sub-elements
};
static_assert(offsetof(KtProcGeomData, descriptor) == 0, "the descriptor is the first word of the type data");

extern const TypeModuleSpec kv_sn_procedural_geometry_type;

// A procedural-geometry entity around the interface shader (taken;
// destroyed when no descriptor can be made), or null.
KtEntity kv_sn_procedural_geom_create(const char *name, KtShader shader) noexcept;

#endif
