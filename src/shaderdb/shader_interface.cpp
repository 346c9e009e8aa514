/*
** The interface class of an interface shader: the second capability its
** prototype was given (the first is the interface capability itself), when
** it names a class (below 200); else the plain interface class 100. Reads
** the prototype's capability list in the order the capabilities were added.
*/
#include "ki/collection.h"
#include "ki/shader.h"
#include "shaderdb/shaderdb_private.h"

namespace {

constexpr KtNat32 kPlainInterface = 100;
constexpr KtNat32 kClassesEnd = 200;  // capabilities from here are features, not classes

}  // namespace

extern "C" KtNat32 KiInterfaceGetClass(KtShader shader) noexcept {
  KtShaderPrototype p = shader ? shader->prototype : nullptr;
  void *second = nullptr;
  if (!p || !p->capabilities || KiCollectionGetElement(p->capabilities, KI_INDEX_INSERTION, 1, &second) != 0 ||
      !second)
    return kPlainInterface;
  const KtNat32 id = static_cast<const KtCollectable *>(second)->id;
  return id < kClassesEnd ? id : kPlainInterface;
}
