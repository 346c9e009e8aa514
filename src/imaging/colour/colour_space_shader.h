// C++ only.
/*
** The entries of the "colour space" interface shader (module 81): its load
** entry makes the ColourSpace that "interface data" holds, its unload entry
** ends it, and setting a chromaticity argument changes the space at once.
** Included by the colour utilities' shader file and by the built-in list,
** which registers the shader (the colour utilities stand below the shader
** database and do not call it).
*/
#ifndef KV_CL_COLOUR_SPACE_SHADER_H
#define KV_CL_COLOUR_SPACE_SHADER_H

#include "ki/handles.h"

KtStatus kv_cl_space_load(KtShaderData *d) noexcept;
KtStatus kv_cl_space_unload(KtShaderData *d) noexcept;
KtStatus ki_on_set_red(KtShaderData *d) noexcept;
KtStatus ki_on_set_green(KtShaderData *d) noexcept;
KtStatus ki_on_set_blue(KtShaderData *d) noexcept;
KtStatus ki_on_set_white(KtShaderData *d) noexcept;

// The prototype's arguments in their order, which the entries read by.
enum class KvClSpaceArg { red, green, blue, white, interface_data, count };

#endif
