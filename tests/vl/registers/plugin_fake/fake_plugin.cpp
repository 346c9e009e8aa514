// A session-layer plug-in library built only against the public headers.
// Its plug-in's identifier is the library's file name without ".so"; a
// library whose name starts with "null" creates no plug-in. Every call the
// register makes is appended to the environment variable
// VL_FAKE_PLUGIN_EVENTS (shared by every copy of the library loaded), as
// "<call>:<identifier>;".
#include <cstdlib>
#include <cstring>
#include <string>

#include "velum/vl_registers.h"

namespace {

void note(const char *call, const std::string &id) {
  const char *old = std::getenv("VL_FAKE_PLUGIN_EVENTS");
  std::string events = old ? old : "";
  events += std::string(call) + ":" + id + ";";
  setenv("VL_FAKE_PLUGIN_EVENTS", events.c_str(), 1);
}

std::string name_of(const char *path) {
  std::string p = path ? path : "";
  const size_t slash = p.rfind('/');
  if (slash != std::string::npos) p = p.substr(slash + 1);
  const size_t dot = p.rfind(".so");
  return dot == std::string::npos ? p : p.substr(0, dot);
}

class FakePlugin : public velum::Plugin {
 public:
  explicit FakePlugin(const std::string &id) : velum::Plugin(const_cast<char *>(id.c_str())) {}
  ~FakePlugin() override { note("delete", id() ? id() : "?"); }
};

class FakeFactory : public velum::PluginFactory {
 public:
  FakeFactory() : velum::PluginFactory(const_cast<char *>("fake")) { mPluginTypeId = 0x46414B45; }
  void Registered() override { note("registered", mLast); }
  void Terminate() override {
    note("terminate", mLast);
    velum::PluginFactory::Terminate();
  }
  velum::Plugin *CreatePlugin(void *path) override {
    mLast = name_of(static_cast<const char *>(path));
    note("create", mLast);
    if (mLast.compare(0, 4, "null") == 0) return nullptr;
    return new FakePlugin(mLast);
  }
  void Started() override { note("started", mLast); }
  void Reserved() override { note("reserved", mLast); }

 private:
  std::string mLast;
};

}  // namespace

extern "C" VL_API velum::PluginFactory *VelumDllGetFactoryFunc(velum::PluginRegister *, void *) {
  static FakeFactory *factory = new FakeFactory;  // lives as long as the library
  return factory;
}
