#include "archive/archive_paths.h"

#include <QDir>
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

}  // namespace tessera
