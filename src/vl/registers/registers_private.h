// C++ only.
/*
** The registers' implementations: plug-ins by identifier with their
** factories in load order, bridges by extension, entity factories by
** name. Each keeps one map per character type (the layer's containers,
** containers.h); the map of the type in use at a call serves it. No
** exception leaves a method: a failed allocation inside a map is a
** refusal (0 or null). One thread at a time.
*/
#ifndef VL_REGISTERS_REGISTERS_PRIVATE_H
#define VL_REGISTERS_REGISTERS_PRIVATE_H

#include <string>

#include "velum/vl_registers.h"
#include "vl/registers/containers.h"

namespace velum {

// Iterators over the plug-in maps; ordinary heap, each owning its map iterator.
class VL_API PluginIteratorA {
 public:
  explicit PluginIteratorA(StringKeyMap<Plugin *, std::string> *map) : mIterator(new StringKeyMap<Plugin *, std::string>::Iterator(map)) {}
  ~PluginIteratorA() { delete mIterator; }
  Plugin *Begin() { return mIterator->Begin(); }
  Plugin *Next() { return mIterator->Next(); }
  bool End() const { return mIterator->End(); }

 private:
  StringKeyMap<Plugin *, std::string>::Iterator *mIterator;
};

class VL_API PluginIteratorW {
 public:
  explicit PluginIteratorW(StringKeyMap<Plugin *, std::wstring> *map) : mIterator(new StringKeyMap<Plugin *, std::wstring>::Iterator(map)) {}
  ~PluginIteratorW() { delete mIterator; }
  Plugin *Begin() { return mIterator->Begin(); }
  Plugin *Next() { return mIterator->Next(); }
  bool End() const { return mIterator->End(); }

 private:
  StringKeyMap<Plugin *, std::wstring>::Iterator *mIterator;
};

class VL_API PluginRegisterImpl : public PluginRegister {
 public:
  PluginRegisterImpl() noexcept;
  ~PluginRegisterImpl() override;
  Plugin *Find(void *id) noexcept override;
  int Clear() noexcept override;
  int Delete(void *id) noexcept override;
  int LoadPlugin(const char *path) noexcept override;
  int LoadPlugin(wchar_t *path) noexcept override;
  // The library's factory through its exported factory function; null without one.
  virtual PluginFactory *_GetFactory(void *library) noexcept;

  // Loads "<root>/<pack>/plugins/<name>.so"; names must be single path components.
  int LoadPackPlugin(const char *pack, const char *name) noexcept;
  // The folder holding the packs (absolute); null or "" falls back to the
  // session manager's root. A relative root loads nothing.
  void SetPackRoot(const char *root) noexcept;
  // Plug-in loading on (the default) or off.
  void SetLoadingEnabled(int enabled) noexcept { mLoadingEnabled = enabled != 0; }

 private:
  int Load(const char *path);
  std::string PackRoot() const;
  void ClearPlugins() noexcept;

  StringKeyMap<Plugin *, std::string> mPlugins;
  StringKeyMap<Plugin *, std::wstring> mPluginsW;
  Vector<PluginFactory *> mFactories;
  std::string mRoot;
  bool mLoadingEnabled = true;
};

class VL_API BridgeRegisterImpl final : public BridgeRegister {
 public:
  BridgeRegisterImpl() noexcept = default;
  ~BridgeRegisterImpl() = default;
  Bridge *Find(void *id) noexcept override;
  void AddBridge(Bridge *bridge) noexcept override;
  int ContainsBridge(void *id) noexcept override;
  KtStatus Import(Session *session, void *fileName, Bridge *bridge) noexcept override;

 private:
  StringKeyMap<Bridge *, std::string> mBridges;
  StringKeyMap<Bridge *, std::wstring> mBridgesW;
};

class VL_API FactoryRegisterImpl : public FactoryRegister {
 public:
  FactoryRegisterImpl() noexcept = default;
  ~FactoryRegisterImpl() override = default;
  EntityFactory *Find(void *id) noexcept override;
  int Clear() noexcept override { return 1; }
  int Delete(void *) noexcept override { return 1; }
  void Add(EntityFactory *factory, void *id) noexcept;

 private:
  StringKeyMap<EntityFactory *, std::wstring> mFactoriesW;
  StringKeyMap<EntityFactory *, std::string> mFactories;
};

// Whether a name is one path component: [A-Za-z0-9._-]+, not "." or "..".
VL_API bool vl_is_path_component(const char *name) noexcept;

}  // namespace velum

#endif
