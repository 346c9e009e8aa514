// C++ only.
/*
** What the session manager's content interfaces push their settings into:
** the orientation record and the light studio, whose own types take the
** pushes (the material's is its type data, sesman/types/material). Included
** by src/sesman/shaders/ and src/sesman/types/.
*/
#ifndef KV_SN_INTERFACE_RECORDS_H
#define KV_SN_INTERFACE_RECORDS_H

#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/orientation/orientation.h"

#endif
