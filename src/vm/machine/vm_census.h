// C++ only.
/*
** The guest space's bookkeeping as tests read it: how many free ranges the
** range map holds and how many bytes they cover, and how many handles are
** live. Loading and destroying programs must leave all of them as they
** were. Exported for the machine's tests; nothing else calls it.
*/
#ifndef KV_VM_CENSUS_H
#define KV_VM_CENSUS_H

#include <cstddef>
#include <cstdint>

#include "ki/api.h"

struct KvVmSpaceCensus {
  size_t free_ranges;
  uint64_t free_bytes;
  size_t handles;       // live handle slots
  size_t handle_index;  // (object, kind) entries that find them
};

extern "C" KI_API KvVmSpaceCensus kv_vm_space_census(void) noexcept;

#endif
