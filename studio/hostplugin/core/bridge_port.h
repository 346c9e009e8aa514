// C++ only. The host plug-in's one road to the bridge that hands sessions
// to the launcher: an adapter over the real bridge in the bundle, a fake in
// tests. The bridge itself crosses the host as an untyped pointer.
#ifndef FASTGLOW_BRIDGE_PORT_H
#define FASTGLOW_BRIDGE_PORT_H

namespace velum {
class Session;
}

namespace fastglow {

class BridgePort {
 public:
  virtual ~BridgePort() = default;
  // The process's one bridge.
  virtual void *Instance() = 0;
  virtual void SetExecutablePath(void *bridge, const char *path) = 0;
  // 0, or the failing status of the bridge's save of the session.
  virtual unsigned Transfer(void *bridge, velum::Session *session) = 0;
  virtual void Terminate(void *bridge) = 0;
};

}  // namespace fastglow

#endif
