// Paths that documents name: an archive reference or a thumbnail must stay
// inside the folder it belongs to, whatever its attributes say.
#ifndef TESSERA_ARCHIVE_PATHS_H
#define TESSERA_ARCHIVE_PATHS_H

#include <QString>

namespace tessera {

// folder, then "/" path when path is not empty, then "/" name ".kvx" into
// out: 0, or 2 when folder is empty, name is empty, "." or ".." or holds a
// separator, path is absolute or has a ".." step, or an existing part of
// the result resolves outside folder.
int ResolveArchivePath(const QString &folder, const QString &path, const QString &name, QString *out);

// Whether folder "/" relative stays in folder: no ".." step (steps split at
// either slash) and, as far as it exists, it resolves inside folder.
bool StaysInside(const QString &folder, const QString &relative);

// Whether an existing file may be deleted: a regular file, not a link.
bool IsPlainFile(const QString &path);

// Copies the regular file from into a new file to: false, changing
// nothing, when from is missing, a link or not a regular file, or when to
// exists already (a link there included: it is never followed).
bool CopyNewFile(const QString &from, const QString &to);

}  // namespace tessera

#endif
