// C++ only. The entry function of a test's fake module: the kit answers
// its numbered queries from a descriptor, as it does for the engine's own
// modules, so no fake writes a query switch of its own. A fake names only
// the slots it fills (designated initialisers, as a module does); the
// rest keep the kit's defaults.
//
// Limits: the descriptor must outlive every registry that holds the
// entry (a namespace-scope constant or a function-local static).
#ifndef VELUM_TEST_FAKE_MODULE_ENTRY_H
#define VELUM_TEST_FAKE_MODULE_ENTRY_H

#include "system/kit/module_descriptor.h"

namespace velum_test {

// An entry function answering from the descriptor D.
template <const KtModuleDescriptor &D>
KtStatus FakeModuleEntry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(D, query, answer);
}

}  // namespace velum_test

#endif
