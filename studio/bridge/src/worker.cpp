// The worker thread: its listener, its event loop and the launcher process
// it starts and drives. Everything here runs on the worker thread.
#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <memory>

#include "bridge_impl.h"
#include "encrypt/simple_crypt.h"

namespace pelorin {

namespace {

QProcess *process = nullptr;  // the running launcher; the worker thread's alone

// A protocol text as the launcher reads it: scrambled, Base64, no line break.
QString Scrambled(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  std::unique_ptr<char[]> scrambled(Encrypt(utf8.constData()));
  return QString::fromLatin1(scrambled ? scrambled.get() : "");
}

QString Now() { return QDateTime::currentDateTime().toString(Qt::TextDate); }

void WriteLine(const QString &text) { process->write((Scrambled(text) + "\n").toLatin1()); }

void Forget(QProcess *finished) {
  if (!finished || finished != process) return;  // an older launcher's late signal
  process->deleteLater();
  process = nullptr;
}

}  // namespace

void MyThread::run() {
  auto *listener = new Listener(bridge_);
  static int argc = 0;
  const bool ownApplication = QCoreApplication::instance() == nullptr;
  if (ownApplication) new QCoreApplication(argc, nullptr);  // never deleted, as the process may go on using it
  ready.release();
  if (ownApplication)
    QCoreApplication::exec();
  else
    exec();  // the application belongs to another thread: this thread's own loop
  delete listener;
}

Listener::Listener(PelorinBridgeImpl *bridge) : bridge_(bridge) { bridge_->listener_.store(this); }

Listener::~Listener() { bridge_->listener_.store(nullptr); }

bool Listener::event(QEvent *e) { return bridge_->event(e) || QObject::event(e); }

void Listener::ProcessFinished() { Forget(qobject_cast<QProcess *>(sender())); }

void Listener::ProcessFailed(QProcess::ProcessError error) {
  if (error == QProcess::FailedToStart) Forget(qobject_cast<QProcess *>(sender()));
}

Event::Event(PelorinBridgeImpl *bridge) : QEvent(BridgeEventType()), bridge_(bridge) {}

void LaunchEvent::Execute() {
  if (process) return;
  auto *listener = static_cast<Listener *>(bridge_->GetListener());
  process = new QProcess;
  QObject::connect(process, &QProcess::finished, listener, &Listener::ProcessFinished);
  QObject::connect(process, &QProcess::errorOccurred, listener, &Listener::ProcessFailed);
  // Nobody reads the launcher's output: it goes nowhere rather than into a
  // pipe that would fill and stall the launcher.
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setStandardOutputFile(QProcess::nullDevice());
  process->start(LauncherProgram(LauncherPath()), QStringList{Scrambled(path_ + ",0," + Now())}, QIODevice::ReadWrite);
}

void UpdateEvent::Execute() {
  if (!process) {
    LaunchEvent(bridge_, path_).Execute();
    return;
  }
  WriteLine("Update," + path_ + (newSession_ ? ",NewSession," : ",OldSession,") + Now());
}

void TerminateEvent::Execute() {
  if (process) WriteLine("Terminate," + Now());
}

}  // namespace pelorin
