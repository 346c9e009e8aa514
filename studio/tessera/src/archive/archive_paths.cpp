#include "archive/archive_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include "tessera/directory_handler.h"
#include "tessera/node.h"

namespace tessera {

namespace {

bool HasSeparator(const QString &text) {
  return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

// The deepest existing prefix of path, resolved; empty when none exists.
QString ResolvedPrefix(QString path) {
  while (!path.isEmpty()) {
    QFileInfo info(path);
    if (info.exists() || info.isSymLink()) return info.canonicalFilePath();
    int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut <= 0) break;
    path.truncate(cut);
  }
  return QString();
}

}  // namespace

bool StaysInside(const QString &folder, const QString &relative) {
  if (folder.isEmpty()) return false;
  const QStringList steps = relative.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
  for (const QString &step : steps)
    if (step == QLatin1String("..") || step.contains(QChar(0))) return false;
  QString root = QFileInfo(folder).canonicalFilePath();
  if (root.isEmpty()) return false;
  // A link anywhere on the way may point out of the folder: what exists of
  // the path must resolve below the folder's own resolved path. A dangling
  // link resolves to nothing and is refused.
  QString whole = folder + QLatin1Char('/') + relative;
  QString resolved = ResolvedPrefix(whole);
  if (resolved.isEmpty()) return false;
  return resolved == root || resolved.startsWith(root + QLatin1Char('/'));
}

int ResolveArchivePath(const QString &folder, const QString &path, const QString &name, QString *out) {
  out->clear();
  if (folder.isEmpty() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      HasSeparator(name) || name.contains(QChar(0)) || path.startsWith(QLatin1Char('/')) ||
      path.startsWith(QLatin1Char('\\')))
    return kTsrMissing;
  QString relative = path.isEmpty() ? name + QStringLiteral(".kvx") : path + QLatin1Char('/') + name + QStringLiteral(".kvx");
  if (!StaysInside(folder, relative)) return kTsrMissing;
  *out = folder;
  if (!path.isEmpty()) *out += VLAPP_BSLASH + path;
  *out += VLAPP_BSLASH + name + QStringLiteral(".kvx");
  return kTsrOk;
}

bool IsPlainFile(const QString &path) {
  QFileInfo info(path);
  return !info.isSymLink() && info.isFile();
}

bool CopyNewFile(const QString &from, const QString &to) {
  const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
  int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // O_EXCL with O_NOFOLLOW: an existing file or a planted link is kept.
  int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w <= 0) ok = false;
      else done += w;
    }
  }
  ok = ::close(out) == 0 && ok;
  ::close(in);
  if (!ok) ::unlink(target.constData());  // ours: made by the O_EXCL open above
  return ok;
}

}  // namespace tessera
