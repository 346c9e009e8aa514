/*
** The factory register: one process-wide register of entity factories by
** name, made on first use and deleted by FactoryRegisterTerminate (the
** application's terminate), after which a fresh one starts empty. It owns
** no factory.
*/
#include <string>

#include "ki/entity.h"
#include "vl/registers/registers_private.h"

namespace velum {

FactoryRegister *FactoryRegister::mInstance = nullptr;

EntityFactory::EntityFactory(void *id) noexcept : mId(vl_text::Create(id)) {}

EntityFactory::~EntityFactory() {
  if (mId) KiGStringDestroy(mId);
}

void EntityFactory::RegisterFactory(EntityFactory *factory, void *id) noexcept {
  if (FactoryRegister *r = FactoryRegister::Instance()) static_cast<FactoryRegisterImpl *>(r)->Add(factory, id);
}

FactoryRegister::~FactoryRegister() = default;

FactoryRegister *FactoryRegister::Instance() noexcept {
  if (!mInstance) mInstance = new FactoryRegisterImpl;
  return mInstance;
}

void FactoryRegister::FactoryRegisterTerminate() noexcept {
  delete mInstance;
  mInstance = nullptr;
}

void FactoryRegisterImpl::Add(EntityFactory *factory, void *id) noexcept {
  try {
    if (vl_text::IsWide()) mFactoriesW.Add(vl_text::Key<std::wstring>(id), factory);
    else mFactories.Add(vl_text::Key<std::string>(id), factory);
  } catch (...) {
  }
}

EntityFactory *FactoryRegisterImpl::Find(void *id) noexcept {
  try {
    if (vl_text::IsWide()) return mFactoriesW.GetItemFromId(vl_text::Key<std::wstring>(id));
    return mFactories.GetItemFromId(vl_text::Key<std::string>(id));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace velum
