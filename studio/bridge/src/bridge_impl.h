// C++ only; the bridge's own header. The bridge object lives on the
// caller's thread; its worker thread owns the listener, the event loop and
// the launcher process. They meet only in the launcher path (under the
// mutex), the listener pointer (atomic, announced by the ready semaphore)
// and Qt's thread-safe event queue.
#ifndef PEL_BRIDGE_IMPL_H
#define PEL_BRIDGE_IMPL_H

#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

#include "pelorinbridge/pelorin_bridge.h"

namespace pelorin {

class Listener;
class MyThread;

// What became of one posted update: a line written to the running
// launcher (0), or a launch that either stayed up through the settling
// time (0) or failed, with the launcher's own reason. Set once, on the
// worker thread; the transfer waits for it.
struct Outcome {
  QSemaphore settled;
  unsigned status = 0;
  QString reason;
  bool done = false;  // worker thread only
  void Settle(unsigned s, const QString &why = QString()) {
    if (done) return;
    done = true;
    status = s;
    reason = why;
    settled.release();
  }
};

// How long a started launcher must stay up before its start counts as
// good: one that cannot start (no data folder, an unreadable argument, a
// session it cannot restore) ends well within it.
constexpr int kLaunchSettleMs = 2000;

class PelorinBridgeImpl : public QObject, public PelorinBridge {
 public:
  PelorinBridgeImpl();
  ~PelorinBridgeImpl() override;

  void SetExecutablePath(void *path) override;
  unsigned Transfer(velum::Session *session) override;
  void Terminate() override;
  bool event(QEvent *e) override;

  QObject *GetListener() const;
  // Saves the session as "temp.kga" in the bridge's private folder; the
  // path, or the empty text with `status` set when nothing was saved.
  QString ExportSession(velum::Session *session, unsigned &status);

 private:
  friend class Listener;
  velum::Session *lastSession_ = nullptr;  // compared by identity only
  std::atomic<Listener *> listener_{nullptr};
  MyThread *worker_;       // never deleted: it may outlive the bridge at exit
  bool awaitReady_ = false;  // the worker was started and has not said ready
};

class MyThread : public QThread {
 public:
  explicit MyThread(PelorinBridgeImpl *bridge) : bridge_(bridge) {}
  void run() override;
  QSemaphore ready;  // released once the listener and the event loop's application exist

 private:
  PelorinBridgeImpl *bridge_;
};

class Listener : public QObject {
 public:
  explicit Listener(PelorinBridgeImpl *bridge);
  ~Listener() override;
  bool event(QEvent *e) override;
  void ProcessFinished();
  void ProcessFailed(QProcess::ProcessError error);

 private:
  PelorinBridgeImpl *bridge_;
};

// Every bridge event; delivered on the worker thread, deleted by Qt.
class Event : public QEvent {
 public:
  explicit Event(PelorinBridgeImpl *bridge);
  virtual void Execute() = 0;

 protected:
  PelorinBridgeImpl *bridge_;
};

class LaunchEvent : public Event {
 public:
  LaunchEvent(PelorinBridgeImpl *bridge, const QString &path, std::shared_ptr<Outcome> outcome = nullptr)
      : Event(bridge), path_(path), outcome_(std::move(outcome)) {}
  void Execute() override;

 private:
  QString path_;
  std::shared_ptr<Outcome> outcome_;
};

class UpdateEvent : public Event {
 public:
  UpdateEvent(PelorinBridgeImpl *bridge, bool newSession, const QString &path, std::shared_ptr<Outcome> outcome)
      : Event(bridge), path_(path), newSession_(newSession), outcome_(std::move(outcome)) {}
  ~UpdateEvent() override;
  void Execute() override;

 private:
  QString path_;
  bool newSession_;
  bool executed_ = false;
  std::shared_ptr<Outcome> outcome_;
};

class TerminateEvent : public Event {
 public:
  explicit TerminateEvent(PelorinBridgeImpl *bridge) : Event(bridge) {}
  void Execute() override;
};

// The type number of every bridge event, registered once per process.
QEvent::Type BridgeEventType();
// The launcher's path as last set, read under the bridge's mutex.
QString LauncherPath();
// The program to run for a launcher path: an application folder X.app
// runs X.app/Contents/Linux/X; anything else runs as it is.
QString LauncherProgram(const QString &path);

// The bridge's private folder for session files: made on first use under
// the temporary folder with mkdtemp (0700, this user's), made again when it
// is gone or no longer safe. Under FolderMutex. Empty on failure, with
// `status` set (a temporary folder whose path holds a comma is refused).
QString SessionFolder(unsigned &status);
// Lets go of the private folder, if one was made: removed with what it
// holds unless a launcher still holds it (that launcher removes it at its
// end).
void RemoveSessionFolder();
// The lock under which the folder is made, written and removed, and the
// count of updates posted and not yet executed; a launcher's run counts
// as well (its start to its end), as it reads the folder's file.
QMutex &FolderMutex();
int &FolderReaders();  // under FolderMutex
// Writes the session to a fresh file in `folder` and renames it over
// `folder`/temp.kga, so a reader never sees half a file; the final path, or
// the empty text with `status` set.
QString SaveSession(velum::Session *session, const QString &folder, unsigned &status);

}  // namespace pelorin

#endif
