/*
** Ids of the interfaces module (140, "kiitface") that other modules reach
** late-bound. The module itself is not built; while it is absent its
** call-backs are null.
*/
#ifndef KI_INTERFACES_IDS_H
#define KI_INTERFACES_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_INTERFACES_GET_CLASS 0x8C0401u /* KiInterfaceGetClass: (KtShader) -> KtNat32, 100 for none */

#endif
