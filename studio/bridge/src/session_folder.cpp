// Where the bridge leaves the session file for the launcher. The shared
// temporary folder is writable by every user, so a fixed name there could
// be a planted symlink: the file lives in a folder of this process's own
// (mkdtemp, 0700), checked before each use, and is written under a fresh
// name and renamed over "temp.kga". The folder goes when nothing may read
// it any longer: no launcher running and no update on its way.
#include <QDir>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge_impl.h"
#include "ki/status.h"
#include "velum/vl_session.h"

namespace pelorin {

namespace {

// A folder of this user's that no one else may enter or change.
bool Private(const QByteArray &folder) {
  struct stat info;
  return lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

QByteArray &Folder() {  // under FolderMutex
  static QByteArray folder;
  return folder;
}

}  // namespace

QMutex &FolderMutex() {
  static QMutex mutex;
  return mutex;
}

int &FolderReaders() {
  static int readers = 0;
  return readers;
}

void RemoveSessionFolder() {
  QByteArray &folder = Folder();
  if (folder.isEmpty()) return;
  if (Private(folder)) QDir(QString::fromUtf8(folder)).removeRecursively();  // ours alone: nothing else inside
  folder.clear();
}

QString SessionFolder(unsigned &status) {
  QByteArray &folder = Folder();
  if (!folder.isEmpty() && Private(folder)) return QString::fromUtf8(folder);
  QString base = QDir::tempPath();
  if (!base.endsWith(QDir::separator())) base += QDir::separator();
  if (base.contains(',')) {  // the protocol's fields are comma-separated, unquoted
    status = KI_STATUS_BAD_ARGUMENT;
    return QString();
  }
  QByteArray pattern = (base + "pelorin-bridge-XXXXXX").toUtf8();
  if (!mkdtemp(pattern.data())) {
    status = KI_STATUS_FAIL;
    return QString();
  }
  folder = pattern;
  return QString::fromUtf8(folder);
}

QString SaveSession(velum::Session *session, const QString &folder, unsigned &status) {
  const QByteArray final = (folder + "/temp.kga").toUtf8();
  QByteArray fresh = (folder + "/temp-XXXXXX.kga").toUtf8();
  const int fd = mkstemps(fresh.data(), 4);
  if (fd < 0) {
    status = KI_STATUS_FAIL;
    return QString();
  }
  close(fd);
  status = session->ExportKGA(fresh.data(), 1);  // materials embedded
  if (status == KI_STATUS_OK && rename(fresh.constData(), final.constData()) != 0) status = KI_STATUS_FAIL;
  if (status != KI_STATUS_OK) {
    unlink(fresh.constData());
    return QString();
  }
  return QString::fromUtf8(final);
}

}  // namespace pelorin
