// The bridge object: the caller's side of a transfer. Every transfer waits
// the fixed pause, then for the worker's ready signal (the first time),
// saves the session, posts one update and waits for what became of it: a
// launcher that could not start answers a failure, its reason warned. A
// failed save posts nothing and answers its status.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtGlobal>

#include <atomic>
#include <memory>

#include "bridge_impl.h"
#include "ki/status.h"

namespace pelorin {

namespace {

std::atomic<unsigned> transferWait{5000};
constexpr int kReadyTimeout = 60000;  // a worker that never starts its loop is reported, not waited for

QMutex &PathMutex() {
  static QMutex mutex;
  return mutex;
}

QString &ExecutablePath() {
  static QString path;
  return path;
}

}  // namespace

void SetBridgeTransferWait(unsigned milliseconds) { transferWait = milliseconds; }

PelorinBridge::~PelorinBridge() = default;

PelorinBridge *PelorinBridge::Instance() {
  static PelorinBridgeImpl bridge;
  return &bridge;
}

QEvent::Type BridgeEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QString LauncherPath() {
  QMutexLocker lock(&PathMutex());
  return ExecutablePath();
}

QString LauncherProgram(const QString &path) {
  const QFileInfo info(path);
  if (info.isDir() && info.suffix() == "app") return path + "/Contents/Linux/" + info.completeBaseName();
  return path;
}

PelorinBridgeImpl::PelorinBridgeImpl() : worker_(new MyThread(this)) {
  BridgeEventType();
  // The folder's statics are made now, so they outlive this object, whose
  // destructor at the process's exit still uses them.
  QMutexLocker lock(&FolderMutex());
  FolderReaders() = 0;
  RemoveSessionFolder();
}

PelorinBridgeImpl::~PelorinBridgeImpl() {
  if (worker_->isRunning()) {
    worker_->exit(0);
    worker_->wait(2000);  // bounded: the loop should not run on into the process's own shut-down
  }
  // A launcher still running holds its folder and removes it at its end.
  QMutexLocker lock(&FolderMutex());
  RemoveSessionFolder();
}

void PelorinBridgeImpl::SetExecutablePath(void *path) {
  QMutexLocker lock(&PathMutex());
  ExecutablePath() = QString::fromUtf8(path ? static_cast<const char *>(path) : "");
}

QObject *PelorinBridgeImpl::GetListener() const { return listener_.load(); }

QString PelorinBridgeImpl::ExportSession(velum::Session *session, unsigned &status) {
  const QString folder = SessionFolder(status);
  return folder.isEmpty() ? QString() : SaveSession(session, folder, status);
}

unsigned PelorinBridgeImpl::Transfer(velum::Session *session) {
  if (!session) return KI_STATUS_OK;
  if (!worker_->isRunning()) {
    // The application belongs to this thread, the one Qt takes for the
    // main one; the worker runs a loop of its own.
    static int argc = 0;
    if (!QCoreApplication::instance()) new QCoreApplication(argc, nullptr);  // never deleted: the host may go on using it
    awaitReady_ = true;
    worker_->start(QThread::InheritPriority);
  }
  QThread::msleep(transferWait.load());
  if (awaitReady_) {
    if (!worker_->ready.tryAcquire(1, kReadyTimeout)) {
      qWarning("The bridge's worker did not start: the session was not handed to the launcher");
      return KI_STATUS_FAIL;
    }
    awaitReady_ = false;
  }
  unsigned status = KI_STATUS_OK;
  auto outcome = std::make_shared<Outcome>();
  {
    QMutexLocker lock(&FolderMutex());
    const QString path = ExportSession(session, status);
    if (path.isEmpty()) {
      if (FolderReaders() == 0) RemoveSessionFolder();
      qWarning("The session could not be saved for the launcher (status 0x%x): nothing was sent", status);
      return status ? status : KI_STATUS_FAIL;
    }
    const bool newSession = session != lastSession_;
    lastSession_ = session;
    ++FolderReaders();  // until the update has been executed
    QCoreApplication::postEvent(listener_.load(), new UpdateEvent(this, newSession, path, outcome));
  }
  if (!outcome->settled.tryAcquire(1, kLaunchSettleMs + kReadyTimeout)) {
    qWarning("The bridge's worker did not answer: the launcher may not have the session");
    return KI_STATUS_FAIL;
  }
  if (outcome->status != KI_STATUS_OK) {
    lastSession_ = nullptr;  // nobody has it
    qWarning("The session was not handed over: %s", qUtf8Printable(outcome->reason));
  }
  return outcome->status;
}

void PelorinBridgeImpl::Terminate() {
  Listener *listener = listener_.load();
  if (worker_->isRunning() && listener) QCoreApplication::postEvent(listener, new TerminateEvent(this));
}

bool PelorinBridgeImpl::event(QEvent *e) {
  auto *bridgeEvent = dynamic_cast<Event *>(e);  // by run-time type, not by type number
  if (!bridgeEvent) return false;
  bridgeEvent->Execute();
  return true;
}

}  // namespace pelorin
