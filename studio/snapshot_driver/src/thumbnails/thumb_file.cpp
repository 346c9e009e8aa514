/*
 * Holds the target's folder as an open descriptor, so that creating, renaming and removing the
 * file are relative to that folder and not to a path text looked up again. The constructor walks
 * to the folder, Open creates the temporary file there, and Close settles it by rename or removal.
 * A refused path leaves folder_ at -1, after which Open gives null and Close false.
 */
#include "thumbnails/thumb_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <cerrno>
#include <cstdlib>

namespace tessera::driver {

namespace {

bool BadStep(const QString &step) {
  return step.isEmpty() || step == QLatin1String(".") || step == QLatin1String("..") ||
         step.contains(QLatin1Char('/')) || step.contains(QLatin1Char('\\')) || step.contains(QChar(0));
}

// The folder step below parent, opened without following a link; made
// first when missing and asked for. -1 when refused.
int Below(int parent, const QByteArray &step, bool make) {
  int fd = openat(parent, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && make) {
    // EEXIST means someone else made the step in between; the second openat still refuses it if it
    // is a link.
    if (mkdirat(parent, step.constData(), 0777) != 0 && errno != EEXIST) return -1;
    fd = openat(parent, step.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return fd;
}

}  // namespace

QStringList PathSteps(const QString &relative, bool *refused) {
  *refused = relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\'));
  if (*refused) return {};
  // "a//b\c" gives a, b, c. A ".." passes through here and is refused by BadStep in the
  // constructor.
  return relative.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
}

ThumbFile::ThumbFile(const QString &root, const QStringList &steps, bool makeFolders) {
  if (root.isEmpty() || steps.isEmpty()) return;
  for (const QString &step : steps)
    if (BadStep(step)) return;
  // The root is the caller's own folder: links to it are its choice.
  int fd = open(root.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // For steps a, b, x.jpg only a and b are opened. Each parent is closed once its child has been
  // tried, so one descriptor is left at most.
  for (qsizetype i = 0; fd >= 0 && i + 1 < steps.size(); ++i) {
    const int next = Below(fd, steps[i].toUtf8(), makeFolders);
    close(fd);
    fd = next;
  }
  if (fd < 0) return;
  folder_ = fd;
  name_ = steps.last().toUtf8();
}

ThumbFile::~ThumbFile() {
  if (file_) Close(false);
  if (folder_ >= 0) close(folder_);
}

FILE *ThumbFile::Open() {
  if (folder_ < 0 || file_) return file_;
  for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
    temporary_ = "." + name_ + "." + QByteArray::number(qint64(getpid())) + "." +
                 QByteArray::number(std::rand() & 0xffffff, 16) + ".tmp";
    const int fd = openat(folder_, temporary_.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      // O_EXCL refuses a name already in use, so another random one is tried, up to 16 times.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    file_ = fdopen(fd, "wb+");
    if (!file_) {
      close(fd);
      unlinkat(folder_, temporary_.constData(), 0);
      return nullptr;
    }
  }
  return file_;
}

bool ThumbFile::Close(bool written) {
  if (!file_) return false;
  bool whole = written && fflush(file_) == 0 && !ferror(file_);
  struct stat made {};
  // The data is synced before the rename, so the target's name does not move to unwritten
  // contents.
  whole = whole && fstat(fileno(file_), &made) == 0 && made.st_size > 0 && fsync(fileno(file_)) == 0;
  // fclose stands left of the && so that the stream is closed even after an earlier failure.
  whole = fclose(file_) == 0 && whole;
  file_ = nullptr;
  if (whole && renameat(folder_, temporary_.constData(), folder_, name_.constData()) == 0) return true;
  unlinkat(folder_, temporary_.constData(), 0);
  return false;
}

}  // namespace tessera::driver
