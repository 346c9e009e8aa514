// C++ only.
/*
** The photometry module's record and what its files share. The record
** lives from the module's initialise to its terminate; one per process.
** Included by the module's own files only.
*/
#ifndef KV_PH_PHOTO_PRIVATE_H
#define KV_PH_PHOTO_PRIVATE_H

#include <atomic>

#include "ki/free_list.h"
#include "ki/photo.h"

struct KvPhotoModule {
  KtNat32 stubs_registered;
  std::atomic<KtNat32> tone_map_initialising;  // read by every thread's KiToneMapApply
  KtFreeList colours;                          // colour handles
};

// The module's record, null while the module is down.
KvPhotoModule *kv_ph_module() noexcept;

#endif
