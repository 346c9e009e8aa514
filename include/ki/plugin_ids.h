/*
** Ids owned by the plug-ins module (module 148, "kiplugin"): its call-back
** numbers. Constants only; compiles alone as C. The module itself arrives
** later; until then KiCallBackGet answers null for these and the callers
** refuse what needs them.
*/
#ifndef KI_PLUGIN_IDS_H
#define KI_PLUGIN_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_PLUGIN_GET_ARG 0x940004u /* KiPlugInGetArg(plug-in, key, in cell, out cell) */

#endif
