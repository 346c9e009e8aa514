// C++ only.
/*
** The colour utilities' private state (module 81): the per-thread context
** of four words, its accessor and the module's diagnostics. Included by
** the module's own files only.
*/
#ifndef KV_CL_COLOUR_PRIVATE_H
#define KV_CL_COLOUR_PRIVATE_H

#include "ki/colour.h"
#include "ki/colour_ids.h"
#include "ki/handles.h"

// Copied whole for every render thread: the shaders and the space are shared.
struct KvClContext {
  KtNat32 registered;        // 1 once the bytecode bindings are registered
  KtShader installed;        // set through KI_CONTROL_COLOUR_SPACE; null until then
  KtShader default_instance; // the module's own "colour space" instance
  ColourSpace *space;        // the working colour space: "interface data" of one of them
};

// The calling thread's context; null while the module is not initialised.
KvClContext *kv_cl_context() noexcept;

// Diagnostics of module 81, warnings without arguments.
constexpr KtInt32 KV_CL_MSG_DEGENERATE_XYZ = 1452;  // XYZ to xyY of a sum not above 1e-6
constexpr KtInt32 KV_CL_MSG_BAD_XYY = 1453;         // xyY to XYZ outside its domain
constexpr KtInt32 KV_CL_MSG_NOT_A_SPACE = 1454;     // a shader without the colour-space capability
constexpr KtInt32 KV_CL_MSG_NO_SPACE_DATA = 1455;   // a colour-space shader holding no space

void kv_cl_warn(KtInt32 message) noexcept;


#endif
