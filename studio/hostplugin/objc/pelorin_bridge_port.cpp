// The bridge port over the real bridge, for the bundle: the host's calls
// reach pelorin::PelorinBridge unchanged. Built only where the bridge
// library is part of the tree.
#include "hostplugin/core/bridge_port.h"
#include "pelorinbridge/pelorin_bridge.h"

namespace fastglow {

namespace {

pelorin::PelorinBridge *Bridge(void *bridge) { return static_cast<pelorin::PelorinBridge *>(bridge); }

class PelorinBridgePort final : public BridgePort {
 public:
  void *Instance() override { return pelorin::PelorinBridge::Instance(); }
  void SetExecutablePath(void *bridge, const char *path) override {
    Bridge(bridge)->SetExecutablePath(const_cast<char *>(path));
  }
  unsigned Transfer(void *bridge, velum::Session *session) override { return Bridge(bridge)->Transfer(session); }
  void Terminate(void *bridge) override { Bridge(bridge)->Terminate(); }
};

}  // namespace

BridgePort &RealBridgePort() {
  static PelorinBridgePort port;
  return port;
}

}  // namespace fastglow
