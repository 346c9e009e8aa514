// Where the bridge leaves the session file for the launcher. The shared
// temporary folder is writable by every user, so a fixed name there could
// be a planted symlink: the file lives in a folder of this process's own
// (mkdtemp, 0700), checked before each use, and is written under a fresh
// name and renamed over "temp.kga". This process holds the folder while it
// has it (pelorin/pel_handover_folder.h), as the launcher does the folder
// it was handed: the folder is let go of when nothing here may read it any
// longer (no launcher running, no update on its way) or at the process's
// exit, and whichever of the two processes lets go last removes it.
#include <QDir>

#include <stdlib.h>
#include <unistd.h>

#include "bridge_impl.h"
#include "ki/status.h"
#include "pelorin/pel_handover_folder.h"
#include "velum/vl_session.h"

namespace pelorin {

namespace {

bool Private(const QByteArray &folder) { return PelPrivateFolder(folder.constData()); }

QByteArray &Folder() {  // under FolderMutex
  static QByteArray folder;
  return folder;
}

int &Hold() {  // the folder's handle while it is held; under FolderMutex
  static int fd = -1;
  return fd;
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
  PelLetGoOfFolder(Hold(), folder.constData());  // a launcher that still holds it removes it at its end
  Hold() = -1;
  folder.clear();
}

QString SessionFolder(unsigned &status) {
  QByteArray &folder = Folder();
  if (!folder.isEmpty() && Private(folder) && Hold() >= 0) return QString::fromUtf8(folder);
  RemoveSessionFolder();  // gone or no longer safe: let go of it
  QString base = QDir::tempPath();
  if (!base.endsWith(QDir::separator())) base += QDir::separator();
  if (base.contains(',')) {  // the protocol's fields are comma-separated, unquoted
    status = KI_STATUS_BAD_ARGUMENT;
    return QString();
  }
  QByteArray pattern = (base + kHandoverFolderPrefix + "XXXXXX").toUtf8();
  if (!mkdtemp(pattern.data())) {
    status = KI_STATUS_FAIL;
    return QString();
  }
  if ((Hold() = PelHoldFolder(pattern.constData())) < 0) {
    rmdir(pattern.constData());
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
