// C++ only.
/*
** Native bundles on Linux (the platform layer, src/platform/linux/): a
** bundle is a shared object (a file, normally named "*.so") or a folder
** holding exactly one "*.so". The layer opens a
** bundle by its real path (links followed) with dlopen(RTLD_NOW |
** RTLD_LOCAL | RTLD_NODELETE), finds exported functions by name and closes
** it again; the code stays mapped after the close, so functions a bundle
** handed out never point into unmapped memory.
**
** Only code that no one else may have changed is loaded: the file and the
** folder holding it must be owned by the process's user or by root and be
** writable by neither group nor others; anything else is refused before
** dlopen runs any of its code. Callers: the plug-ins module's native
** loader (src/plugins/plugin/native/) and the session layer's plug-in
** register (src/vl/registers/). Thread-safe as dlopen is.
*/
#ifndef KV_PF_BUNDLE_H
#define KV_PF_BUNDLE_H

#include <string>

#include "ki/status.h"

// Why an open failed: a status and a sentence for the diagnostic.
struct KvPfBundleError {
  KtStatus status = KI_STATUS_OK;
  std::string reason;
};

// The open bundle, or null with *error filled (KI_STATUS_FAIL for a path
// that names no bundle or a load the dynamic linker refused,
// KI_STATUS_ACCESS_DENIED for a file or folder others could have written).
void *kv_pf_bundle_open(const char *path, KvPfBundleError *error) noexcept;
// The exported function of that name, or null.
void *kv_pf_bundle_symbol(void *bundle, const char *name) noexcept;
// Releases the bundle (nothing for null); its code stays mapped.
void kv_pf_bundle_close(void *bundle) noexcept;
// The real path of the shared object a bundle path names, or "" with *error.
std::string kv_pf_bundle_resolve(const char *path, KvPfBundleError *error) noexcept;

#endif
