/*
** What the object I/O manager (module 149) shares with the archive
** elements it declares: the declaration passes it runs at initialise and
** the emission-set services it holds.
*/
#ifndef VELUM_ARCHIVE_IO_ELEMENTS_H
#define VELUM_ARCHIVE_IO_ELEMENTS_H

#include "ki/handles.h"

// The emission-set owner's services, or the built-in defaults (create
// null, enquire KI_STATUS_IOMGR_NOT_STORED, destroy KI_STATUS_OK) while it
// is not installed.
using KvIoEmissionCreate = KtEmissionSet (*)(KtNat32 theta_count, const KtFloat *thetas, KtNat32 phi_count,
                                             const KtFloat *phis, const KtFloat *values, KtBitfield extras);
using KvIoEmissionEnquire = KtStatus (*)(KtEmissionSet set, KtNat32 *theta_count, KtFloat **thetas,
                                         KtNat32 *phi_count, KtFloat **phis, KtFloat **values, KtBitfield *extras);
using KvIoEmissionDestroy = KtStatus (*)(KtEmissionSet set);
struct KvIoEmissionServices {
  KvIoEmissionCreate create;
  KvIoEmissionEnquire enquire;
  KvIoEmissionDestroy destroy;
};
// The calling thread's copy held by the manager's context; the defaults
// when the manager is not initialised.
KvIoEmissionServices kv_io_emission_services() noexcept;

// Declaration passes of the manager's initialise, in this order.
KtStatus kv_io_declare_core_elements() noexcept;    // values, arrays, images, embedded objects, matrix, view
KtStatus kv_io_declare_shader_elements() noexcept;  // shaders, arguments, materials, time-dates, sky types, emission sets
// "TimeDate", "SkyType" and "EmissionSet": called within the shader pass.
KtStatus kv_io_declare_value_companions() noexcept;

#endif
