/*
** What the Amber library's reflectances export beside their registration:
** the normal-incidence reflectance of a conductor. Pure; any thread.
*/
#ifndef KI_AMBER_REFLECTANCE_H
#define KI_AMBER_REFLECTANCE_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* Per channel ((n - 1)^2 + k^2) / ((n + 1)^2 + k^2): the reflectance at
   normal incidence of a conductor of complex index n - ik. */
KI_API void CheapFresnel(KtFloat out[3], const KtFloat n[3], const KtFloat k[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
