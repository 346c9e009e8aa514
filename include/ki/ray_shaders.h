/*
** The ray-trace reflectance shaders module (139, "kishray"): its
** initialise registers the reflectance shaders "glass" and "mirror", which
** trace refracted and reflected rays through the connected ray tracer and
** carry a GPU version and a scattering family. The module has no controls,
** update or call-backs; its state is the two prototypes in the shader
** database.
*/
#ifndef KI_RAY_SHADERS_H
#define KI_RAY_SHADERS_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry. */
KI_API KtStatus KiEntryRayTraceShaders(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* Registers "glass" then "mirror"; 0 whatever the registrations answer (a
   shader that failed is absent, the commit's diagnostic says why). */
KI_API KtStatus KiInitialiseRayTraceShaders(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
