// What the plug-ins targets share: the plug-ins manager of a fresh engine
// over a private plug-ins folder, with a policy that agrees to everything
// and picks nothing, so that every configured or found plug-in reaches the
// readers and none is rejected (a rejection deletes its file). Bundles are
// never loaded: no target calls KiPlugInsLoad.
#ifndef VELUM_FUZZ_PLUGINS_H
#define VELUM_FUZZ_PLUGINS_H

#include <cstring>
#include <string>

#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/control.h"
#include "ki/plugins_manager.h"

namespace velum_fuzz {

inline KtInt32 AgreeToAll(void *, KtNat32, KtPlugInDesc, _KtPlugInDescRef *, KtData *) { return 1; }

// Points the manager of the engine just started at folder (emptied
// beforehand by the caller) and installs the policy.
inline void PlugInsOver(const std::string &folder) {
  KtData dir{}, policy{};
  dir.type = KI_TYPE_STRING;
  dir.value.str = folder.c_str();
  policy.type = KI_TYPE_FUNC;
  policy.value.ptr = reinterpret_cast<void *>(&AgreeToAll);
  if (KiControlSet(KI_CONTROL_PLUGINS_DIRECTORY, &dir) != 0 || KiControlSet(KI_CONTROL_PLUGINS_POLICY, &policy) != 0)
    std::abort();
}

// Asks the manager about every description it holds, as a browser of the
// installed plug-ins would.
inline void ListPlugIns() {
  _KtPlugInDescRef *found = nullptr;
  if (KiPlugInsFind(KI_PLUGINS_FIND_ANY_STATE, nullptr, KI_PLUGINS_FIND_ANY_CLASS, nullptr, 0, nullptr, &found) > 0) {
    const _KtPlugInDescRef *n = found;
    do {
      n = n->next;
      KiPlugInDescGetState(n->desc);
      KiPlugInDescGetFileName(n->desc);
      KtData name{};
      KiPlugInDescGetPlugInArg(n->desc, "KVD:name", nullptr, &name);
    } while (n != found);
  }
  KiPlugInDescReferenceDestroy(found, KI_FALSE);
  KtNat32 count = 0;
  char **suppliers = nullptr;
  size_t letters = 0;  // the array stays the manager's
  if (KiPlugInsGetTrustedSuppliers(&count, &suppliers) == 0 && suppliers)
    for (KtNat32 i = 0; i < count; ++i) letters += suppliers[i] ? std::strlen(suppliers[i]) : 0;
  (void)letters;
}

}  // namespace velum_fuzz

#endif
