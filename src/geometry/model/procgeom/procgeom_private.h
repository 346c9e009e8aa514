/*
** Geometry shaders inside the geometry model: the procedural class
** "Procedural Geometry Class" whose primitives carry an interface shader
** that publishes the primitives it made, and the placement that shader's
** predefined arguments describe. Included by the module's frame and by
** the files of this folder only.
*/
#ifndef VELUM_GEOMETRY_MODEL_PROCGEOM_PRIVATE_H
#define VELUM_GEOMETRY_MODEL_PROCGEOM_PRIVATE_H

#include "geometry/model/expand/expand_private.h"

// Start and stop rows of the module: the class is made and destroyed.
KtStatus kv_pg_init_proc_geom() noexcept;
KtStatus kv_pg_term_proc_geom() noexcept;

// Reads one predefined argument of the shader into *value; *found says
// whether the shader has it. The shader database's status, or
// KI_STATUS_NOT_SUPPORTED (not found) while the database is absent.
KtStatus kv_pg_shader_predefined(KtShader shader, const char *name, KtData *value, bool *found) noexcept;

// The placement of a geometry shader's results (*out stays null when none
// was made); *scaled (when given) is 1 when a scale other than 1 was applied.
KtStatus pg_calculate_transform(KtShader shader, KtTransform *out, int *scaled) noexcept;
// A unit vector perpendicular to v.
void pg_vector_perp(const double v[3], double out[3]) noexcept;

#endif
