// The bridge object: the caller's side of a transfer. Every transfer waits
// the fixed pause, then for the worker's ready signal (the first time),
// saves the session and posts one update; a failed save posts nothing and
// answers its status.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QtGlobal>

#include <atomic>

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

PelorinBridgeImpl::PelorinBridgeImpl() : worker_(new MyThread(this)) { BridgeEventType(); }

PelorinBridgeImpl::~PelorinBridgeImpl() {
  if (worker_->isRunning()) {
    worker_->exit(0);
    worker_->wait(2000);  // bounded: the loop should not run on into the process's own shut-down
  }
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
  const QString path = ExportSession(session, status);
  if (path.isEmpty()) {
    qWarning("The session could not be saved for the launcher (status 0x%x): nothing was sent", status);
    return status ? status : KI_STATUS_FAIL;
  }
  const bool newSession = session != lastSession_;
  lastSession_ = session;
  QCoreApplication::postEvent(listener_.load(), new UpdateEvent(this, newSession, path));
  return KI_STATUS_OK;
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
