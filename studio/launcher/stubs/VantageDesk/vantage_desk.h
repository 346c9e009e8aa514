// C++ only. The studio user-interface framework as the launcher links it:
// the handler base with its ten virtual slots in the framework's order and
// the studio object. This folder builds a stand-in of it for machines
// without the framework (VantageDeskStub): it draws nothing, appends each
// call with its arguments as one line to the file that VANTAGEDESK_TRACE
// names (nothing when unset), and its Show feeds standard-input lines to
// the handler until Close or the end of input. One studio object at a
// time, driven from one thread.
#ifndef PEL_VANTAGE_DESK_H
#define PEL_VANTAGE_DESK_H

#define VANTAGE_DESK_API __attribute__((visibility("default")))

struct _data;

namespace velum {
class Session;
}

namespace pelorin {

class VANTAGE_DESK_API GUIHandler {
 public:
  virtual ~GUIHandler();
  virtual void OnClose();
  virtual void OnHelp(unsigned topic, unsigned context);
  virtual void OnShop(void *argument);
  virtual void Notify(unsigned code, _data *data);
  virtual void OnThreadStarted();
  virtual void OnThreadUpdate();
  virtual void OnThreadEnding();
  virtual void OnThreadExecuteCmd(int command, unsigned *in, unsigned *out);
  // `line`: one zero-terminated line of standard input, without its "\n".
  virtual void OnStandardInputReceived(void *line);
};

class VANTAGE_DESK_API VantageDesk {
 public:
  enum Layout : int {};
  enum CharType : int {};

  VantageDesk();
  ~VantageDesk();
  VantageDesk(const VantageDesk &) = delete;
  VantageDesk &operator=(const VantageDesk &) = delete;

  void SetLayout(Layout layout);
  // 0 when started; the handler is kept for Show.
  unsigned Initialise(void *folder, unsigned style, GUIHandler *handler, int flags, char *title, CharType type,
                      void *commandLine, int argc, char **argv);
  // Runs until Close or the end of standard input; 0, or 2 before Initialise.
  unsigned Show(velum::Session *session, void *parent, void *frame, int visible, int modal);
  unsigned LoadFile(void *path, int newSession);
  unsigned Close();
  unsigned Terminate();

 private:
  GUIHandler *handler_ = nullptr;
  bool closed_ = false;
};

}  // namespace pelorin

#endif
