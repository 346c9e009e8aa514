// An argument written as stored data may hold it, behind the setter's
// checks (a cycle of shader-valued arguments the setter refuses, say), and
// the instance marked changed: for the tests of what readers, renderers
// and the shaders themselves do with such data.
#ifndef VELUM_TEST_STORED_ARGS_H
#define VELUM_TEST_STORED_ARGS_H

#include <gtest/gtest.h>

#include "ki/collection.h"
#include "ki/parameter.h"
#include "ki/shader.h"

namespace velum_test {

// The argument's cell (its data index is its place among the prototype's
// parameters), or null when the instance has no argument of that name.
inline KtData *StoredArgCell(KtShader s, const char *name) {
  KtShaderData *d = KvShaderGetData(s);
  KtShaderPrototype p = KvShaderPrototypeFromShader(s);
  KtParameterDef def = p ? KiShaderArgFindFromName(p, name) : nullptr;
  KtData list{};
  if (!d || !def || KiShaderPrototypeGetArg(p, "KVD:parameters", nullptr, &list) != 0) return nullptr;
  for (KtNat32 i = 0; i < d->arg_count; ++i) {
    void *e = nullptr;
    if (KiCollectionGetElement(static_cast<KtCollection>(list.value.ptr), KI_INDEX_INSERTION, i, &e) == 0 && e == def)
      return &d->args[i];
  }
  return nullptr;
}

inline void StoreArg(KtShader s, const char *name, const KtData &value) {
  KtData *cell = StoredArgCell(s, name);
  ASSERT_NE(cell, nullptr) << name;
  *cell = value;
  EXPECT_EQ(KvShaderDataMarkInvalid(KvShaderGetData(s)), 0u);
}

}  // namespace velum_test

#endif
