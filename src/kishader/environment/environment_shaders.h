// C++ only.
/*
** The ten environment interface shaders (class interface, capability 114):
** nine describe one map layout each and "none" stands for no map. They
** shade nothing: their load entry makes an empty map record that the
** environment code builds from the arguments on its first update, and
** setting an argument marks the record for a rebuild (what the map is
** made of) or a re-placement (centre, size, up, twist, horizon).
**
** Registration functions for the engine's list of built-in shaders (the
** interfaces module's start-up runs them, main thread); exported so tests
** register them as the start-up does. The entries run on the thread that
** creates, changes or destroys an instance; no lock.
*/
#ifndef KV_SI_ENVIRONMENT_SHADERS_H
#define KV_SI_ENVIRONMENT_SHADERS_H

#include "ki/api.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/types.h"

// Each registers its member and answers the commit's status (0: registered).
KI_API KtStatus kvs_angular_map_interface() noexcept;
KI_API KtStatus kvs_fixed_cube_map_interface() noexcept;
KI_API KtStatus kvs_fixed_cross_map_interface() noexcept;
KI_API KtStatus kvs_infinite_cube_map_interface() noexcept;
KI_API KtStatus kvs_infinite_cross_map_interfac() noexcept;
KI_API KtStatus kvs_sphere_map_interface() noexcept;
KI_API KtStatus kvs_latitude_longitude_map_inte() noexcept;
KI_API KtStatus kvs_cube_map_interface() noexcept;
KI_API KtStatus kvs_auto_interface() noexcept;
KI_API KtStatus kvs_none_interface() noexcept;

// The argument-set callbacks of the placing arguments: mark the map for
// re-placement; 0.
KI_API KtStatus ki_on_set_twist_and_up(KtShaderData *data) noexcept;
KI_API KtStatus ki_on_set_twist_and_shout(KtShaderData *data) noexcept;

// The adaptors of the members with an older "size", run on data stored
// before 7.6: a stored old size not above 0 becomes size 1.0; 0.
KI_API KtStatus ki_adaptor_function_fixed_cube_map_interface_76r(KtShaderData *data) noexcept;
KI_API KtStatus ki_adaptor_function_fixed_cross_map_interface_76r(KtShaderData *data) noexcept;
KI_API KtStatus ki_adaptor_function_cube_map_interface_76r(KtShaderData *data) noexcept;
KI_API KtStatus ki_adaptor_function_auto_interface_76r(KtShaderData *data) noexcept;

// A parameter history of defs[indices[0]], defs[indices[1]], ... in that
// order, into *history (the caller's even when adding stops at the first
// failure). An index at or past def_count is refused with 0x20000012; a
// history that cannot be made gives 0x20000006 and null.
KI_API KtStatus ki_create_history(const KtParameterDef *defs, KtNat32 def_count, const KtNat32 *indices,
                                  KtNat32 count, KtParameterHistory *history) noexcept;

#endif
