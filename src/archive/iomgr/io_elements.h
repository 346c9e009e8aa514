/*
** What the object I/O manager (module 149) shares with the archive
** elements it declares: the declaration passes it runs at initialise and
** the emission-set services it holds.
*/
#ifndef VELUM_ARCHIVE_IO_ELEMENTS_H
#define VELUM_ARCHIVE_IO_ELEMENTS_H

#include "archive/objstream/legacy_private.h"
#include "ki/handles.h"

// The emission-set owner's services, or the object stream's built-in ones
// (kv_lo_default_emission_services) while it is not installed.
using KvIoEmissionServices = KvLoEmissionServices;
// The calling thread's copy held by the manager's context; the defaults
// when the manager is not initialised.
KvIoEmissionServices kv_io_emission_services() noexcept;

// Declaration passes of the manager's initialise, in this order.
KtStatus kv_io_declare_core_elements() noexcept;    // values, arrays, images, embedded objects, matrix, view
KtStatus kv_io_declare_shader_elements() noexcept;  // shaders, arguments, materials, time-dates, sky types, emission sets
// "TimeDate", "SkyType" and "EmissionSet": called within the shader pass.
KtStatus kv_io_declare_value_companions() noexcept;

#endif
