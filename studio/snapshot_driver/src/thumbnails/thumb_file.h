// C++ only; the driver library's own. A thumbnail file written in place of
// an earlier one only once it is whole: the folders on the way are walked
// one by one below a trusted folder without following links, the image goes
// to a new temporary name beside the target and is renamed over it.
#ifndef TSR_THUMB_FILE_H
#define TSR_THUMB_FILE_H

#include <QString>
#include <QStringList>
#include <cstdio>

namespace tessera::driver {

class ThumbFile {
 public:
  // Steps are the folders below root, then the file name. Refused (Open
  // false) when a step is empty, ".", ".." or holds a separator, or when a
  // folder on the way is a link or not a folder; missing folders are made
  // when makeFolders is set.
  ThumbFile(const QString &root, const QStringList &steps, bool makeFolders);
  ~ThumbFile();
  ThumbFile(const ThumbFile &) = delete;
  ThumbFile &operator=(const ThumbFile &) = delete;

  // Whether the path was accepted.
  bool Allowed() const { return folder_ >= 0; }
  // The temporary file, opened read-write; null when refused or it could
  // not be made.
  FILE *Open();
  // Flushes and renames the temporary file over the target when written
  // is set and the file took every byte; else removes it. False when the
  // target was not replaced.
  bool Close(bool written);

 private:
  int folder_ = -1;
  QByteArray name_, temporary_;
  FILE *file_ = nullptr;
};

// The steps of a relative path split at either separator; empty with
// refused set when it is absolute.
QStringList PathSteps(const QString &relative, bool *refused);

}  // namespace tessera::driver

#endif
