// The worker thread: its listener, its event loop and the launcher process
// it starts and drives. Everything here runs on the worker thread. A
// launch settles its transfer: good once the launcher has stayed up for
// the settling time, failed with the launcher's own words (the end of its
// standard error) when it could not start or ended before that.
#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "bridge_impl.h"
#include "encrypt/simple_crypt.h"
#include "ki/status.h"

namespace pelorin {

namespace {

QProcess *process = nullptr;  // the running launcher; the worker thread's alone
std::shared_ptr<Outcome> starting;  // the running launcher's start, until it has settled
QByteArray errorTail;  // the end of the running launcher's standard error
constexpr qsizetype kErrorTail = 4096;

// A protocol text as the launcher reads it: scrambled, Base64, no line break.
QString Scrambled(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  std::unique_ptr<char[]> scrambled(Encrypt(utf8.constData()));
  return QString::fromLatin1(scrambled ? scrambled.get() : "");
}

QString Now() { return QDateTime::currentDateTime().toString(Qt::TextDate); }

void WriteLine(const QString &text) { process->write((Scrambled(text) + "\n").toLatin1()); }

void KeepErrors() {
  errorTail += process->readAllStandardError();
  if (errorTail.size() > kErrorTail) errorTail.remove(0, errorTail.size() - kErrorTail);
}

// The launcher's run has ended: it no longer reads the folder.
void ReleaseFolder() {
  QMutexLocker lock(&FolderMutex());
  if (--FolderReaders() == 0) RemoveSessionFolder();
}

void Forget(QProcess *finished, const QString &why) {
  if (!finished || finished != process) return;  // an older launcher's late signal
  process->deleteLater();
  process = nullptr;
  ReleaseFolder();  // before the transfer hears of it: nothing is left then
  if (starting) starting->Settle(KI_STATUS_FAIL, why);
  starting.reset();
}

}  // namespace

void MyThread::run() {
  auto *listener = new Listener(bridge_);
  ready.release();
  exec();  // the application is the caller's thread's: this thread runs a loop of its own
  delete listener;
}

Listener::Listener(PelorinBridgeImpl *bridge) : bridge_(bridge) { bridge_->listener_.store(this); }

Listener::~Listener() { bridge_->listener_.store(nullptr); }

bool Listener::event(QEvent *e) { return bridge_->event(e) || QObject::event(e); }

void Listener::ProcessFinished() {
  auto *finished = qobject_cast<QProcess *>(sender());
  if (finished != process) return;
  KeepErrors();
  const QString said = QString::fromLocal8Bit(errorTail).trimmed();
  const QString how = process->exitStatus() == QProcess::CrashExit
                          ? QStringLiteral("the launcher crashed")
                          : QStringLiteral("the launcher ended with exit code %1").arg(process->exitCode());
  Forget(finished, said.isEmpty() ? how + " and said nothing" : how + ": " + said);
}

void Listener::ProcessFailed(QProcess::ProcessError error) {
  auto *failed = qobject_cast<QProcess *>(sender());
  if (error == QProcess::FailedToStart && failed)
    Forget(failed, "the launcher " + failed->program() + " cannot be started: " + failed->errorString());
}

Event::Event(PelorinBridgeImpl *bridge) : QEvent(BridgeEventType()), bridge_(bridge) {}

void LaunchEvent::Execute() {
  if (process) return;
  auto *listener = static_cast<Listener *>(bridge_->GetListener());
  process = new QProcess;  // counted as a reader of the folder until Forget
  starting = outcome_;
  errorTail.clear();
  QObject::connect(process, &QProcess::finished, listener, &Listener::ProcessFinished);
  QObject::connect(process, &QProcess::errorOccurred, listener, &Listener::ProcessFailed);
  // Standard output goes nowhere; standard error is read as it comes (so
  // its pipe never fills and stalls the launcher) and its end kept: it is
  // the reason given when the launcher cannot start.
  process->setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::readyReadStandardError, listener, [] { KeepErrors(); });
  if (starting) {
    std::weak_ptr<Outcome> pending = starting;
    QTimer::singleShot(kLaunchSettleMs, listener, [pending] {
      if (auto outcome = pending.lock(); outcome && outcome == starting) {
        outcome->Settle(KI_STATUS_OK);
        starting.reset();
      }
    });
  }
  process->start(LauncherProgram(LauncherPath()), QStringList{Scrambled(path_ + ",0," + Now())}, QIODevice::ReadWrite);
}

UpdateEvent::~UpdateEvent() {
  if (executed_) return;
  ReleaseFolder();  // the count Transfer took for this update
  if (outcome_) outcome_->Settle(KI_STATUS_FAIL, QStringLiteral("the bridge's worker ended before the session was handed on"));
}

void UpdateEvent::Execute() {
  executed_ = true;
  if (!process) {  // the update's count on the folder becomes the launcher's
    LaunchEvent(bridge_, path_, outcome_).Execute();
    outcome_.reset();  // the launch settles it
    return;
  }
  WriteLine("Update," + path_ + (newSession_ ? ",NewSession," : ",OldSession,") + Now());
  ReleaseFolder();  // the running launcher holds it still
  if (outcome_) outcome_->Settle(KI_STATUS_OK);
}

void TerminateEvent::Execute() {
  if (process) WriteLine("Terminate," + Now());
}

}  // namespace pelorin
