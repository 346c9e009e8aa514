// C++ only. The session layer's registers: plug-ins loaded from content
// packs, import bridges by file extension and entity factories by name.
// This header is what a plug-in library is built against: it holds no
// standard-library type, and the classes' virtual operations are in their
// fixed slot order.
//
// A plug-in library exports, with C linkage,
//   velum::PluginFactory *VelumDllGetFactoryFunc(velum::PluginRegister *, void *library);
// and its factory lives as long as the library (the register never closes
// it). Plug-in libraries are named "<name>.so" and are loaded only from
// the "plugins" folder of a pack below the session manager's root.
#ifndef VELUM_VL_REGISTERS_H
#define VELUM_VL_REGISTERS_H

#include "velum/vl_base.h"

namespace velum {

class Session;
class PluginRegister;

inline constexpr char VL_PLUGIN_SUFFIX[] = ".so";
inline constexpr char VL_PLUGIN_FACTORY_SYMBOL[] = "VelumDllGetFactoryFunc";

class VL_API Plugin : public Base {
 public:
  // The identifier is an engine string made from the text.
  explicit Plugin(void *id) noexcept;
  virtual ~Plugin();
  char *id() const noexcept { return mId; }

 private:
  char *mId;  // KtGString; owned
};

// Implemented by the plug-in libraries; no destructor: factories belong to their libraries.
class VL_API PluginFactory {
 public:
  explicit PluginFactory(void *typeName) noexcept;
  // Slot 0: called once, right after the plug-in has entered the register.
  virtual void Registered() = 0;
  // Slot 1: called by every Clear of the register; drops the type name.
  virtual void Terminate();
  // Slot 2: the library's plug-in object (ordinary `new` of a Plugin class); null here.
  virtual Plugin *CreatePlugin(void *path);
  // Slot 3: called once, right after slot 0.
  virtual void Started() = 0;
  // Slot 4: never called by the register.
  virtual void Reserved() = 0;

  const char *GetPluginTypeName() const noexcept { return mPluginTypeName; }
  KtNat32 GetPluginTypeId() const noexcept { return mPluginTypeId; }

 protected:
  char *mPluginTypeName;  // KtGString
  KtNat32 mPluginTypeId;  // set by the library's class
};

using PluginFactoryFunc = PluginFactory *(*)(PluginRegister *, void *);

class VL_API PluginRegister : public Base {
 public:
  virtual ~PluginRegister();
  // The plug-in registered under the identifier, or null.
  virtual Plugin *Find(void *id) = 0;
  // Deletes every plug-in (greatest identifier first) and terminates every factory; 1.
  virtual int Clear() = 0;
  // Deletes the plug-in registered under the identifier, if any; 1.
  virtual int Delete(void *id) = 0;
  // 1 when the library at the path gave a plug-in that entered the register, else 0.
  virtual int LoadPlugin(const char *path) = 0;
  // Loads nothing: 0.
  virtual int LoadPlugin(wchar_t *path) = 0;
};

// An importer of one kind of foreign scene file; ordinary heap.
class VL_API Bridge {
 public:
  // The identifier: the lower-case extension imported, without the dot.
  explicit Bridge(void *id) noexcept;
  virtual ~Bridge();
  virtual KtStatus Import(Session *session, void *fileName) = 0;

  void *Id() const noexcept { return mId; }
  void *GetFilter() const noexcept { return mFilter; }
  // Replaces the file-filter text; the new one.
  void *SetFilter(void *filter) noexcept;

 private:
  char *mId;      // KtGString
  char *mFilter;  // KtGString or null
};

// Not owning its bridges; no virtual destructor (the application destroys its own).
class VL_API BridgeRegister : public Base {
 public:
  virtual Bridge *Find(void *id) = 0;
  // The first bridge registered under an identifier stays.
  virtual void AddBridge(Bridge *bridge) = 0;
  virtual int ContainsBridge(void *id) = 0;
  // Through the bridge given, else the one registered for the file's extension
  // (lower-cased, after the last "."); 0 when there is none.
  virtual KtStatus Import(Session *session, void *fileName, Bridge *bridge) = 0;

 protected:
  ~BridgeRegister() = default;
};

class VL_API EntityFactory : public Base {
 public:
  explicit EntityFactory(void *id) noexcept;
  virtual ~EntityFactory();
  // The wrapper of an engine entity; the caller owns it.
  virtual Entity *Create(_KtEntity *entity) = 0;
  char *id() const noexcept { return mId; }
  // Enters the factory in the process-wide register; an earlier one under the id stays.
  static void RegisterFactory(EntityFactory *factory, void *id) noexcept;

 private:
  char *mId;  // KtGString; owned
};

class VL_API SchemeFactory : public EntityFactory {
 public:
  using EntityFactory::EntityFactory;
};

// Not owning its factories.
class VL_API FactoryRegister : public Base {
 public:
  virtual ~FactoryRegister();
  virtual EntityFactory *Find(void *id) = 0;
  // Both do nothing: 1.
  virtual int Clear() = 0;
  virtual int Delete(void *id) = 0;

  // The register, made empty on first use; null without memory.
  static FactoryRegister *Instance() noexcept;
  // Deletes the register; a later Instance makes a fresh one.
  static void FactoryRegisterTerminate() noexcept;

 protected:
  static FactoryRegister *mInstance;
};

}  // namespace velum

#endif
