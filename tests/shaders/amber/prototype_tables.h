// What a registered prototype holds, read as a client reads it: its
// collections by key ("KVD:parameters", "KVD:histories", "KVD:uniforms"),
// their elements in insertion order and a definition's items. Each read
// fails the calling test when the database refuses it.
#ifndef VELUM_TEST_AMBER_PROTOTYPE_TABLES_H
#define VELUM_TEST_AMBER_PROTOTYPE_TABLES_H

#include <gtest/gtest.h>

#include "ki/collection.h"
#include "ki/parameter.h"
#include "ki/shader.h"

namespace amber_test {

inline KtData Item(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}

inline KtCollection Collection(KtShaderPrototype p, const char *key) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, key, nullptr, &cell), 0u);
  return static_cast<KtCollection>(cell.value.ptr);
}

inline KtParameterDef Element(KtCollection c, KtNat32 i) {
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e), 0u);
  return static_cast<KtParameterDef>(e);
}

inline KtNat32 Count(KtCollection c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_INDEX_INSERTION, &n);
  return n;
}

}  // namespace amber_test

#endif
