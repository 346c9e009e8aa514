// C++ only. The bridge hands a session to the launcher program and keeps
// driving it while it runs: each transfer saves the session as "temp.kga"
// in a private folder of this process and then, on the bridge's own worker
// thread (a Qt event loop), either starts the launcher with one scrambled
// argument or writes one scrambled command line to its standard input.
// Called from one thread (the host's main thread); Transfer blocks it for
// at least the transfer wait plus the save, and a launch for as long as the
// launcher takes to show it can start (two seconds at most). The private
// folder goes once no launcher may read it any longer.
#ifndef PEL_PELORIN_BRIDGE_H
#define PEL_PELORIN_BRIDGE_H

#define PEL_BRIDGE_API __attribute__((visibility("default")))

namespace velum {
class Session;
}

namespace pelorin {

class PEL_BRIDGE_API PelorinBridge {
 public:
  // The process's one bridge, built on first use; never deleted by callers.
  static PelorinBridge *Instance();

  // The launcher's application folder (F/Fastglow.app, whose executable is
  // Contents/Linux/Fastglow) or the executable itself; zero-terminated UTF-8.
  virtual void SetExecutablePath(void *path) = 0;
  // Saves the session (materials embedded) and hands it to the launcher:
  // started on the first transfer, told "Update" while it runs. The session
  // stays the caller's. 0; the save's failing status, in which case the
  // launcher is told nothing; or KI_STATUS_FAIL when the launcher could
  // not be started or ended during its start (its reason warned through
  // Qt's messages). A null session does nothing and answers 0.
  virtual unsigned Transfer(velum::Session *session) = 0;
  // Tells a running launcher to close; nothing without one. Does not wait.
  virtual void Terminate() = 0;
  virtual ~PelorinBridge();
};

// The pause every transfer makes before it saves and hands the session on
// (5000 ms unless set); tests shorten it. The first transfer also waits for
// the worker's ready signal, whatever the pause.
PEL_BRIDGE_API void SetBridgeTransferWait(unsigned milliseconds);

}  // namespace pelorin

#endif
