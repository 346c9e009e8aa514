// C++ only. The private folder in which the bridge hands a session file to
// the launcher, and who removes it. Each process that may read the folder
// holds it (a shared flock on the folder itself, which the kernel lets go
// when the process ends however it ends); a process done with it lets go
// and then tries for the folder alone: whoever finds no other holder
// removes it. So the last of the bridge's process and its launcher to let
// go removes the folder, in either order of exits, and neither removes it
// while the other still holds it. Only a folder of this user's that no one
// else may enter, named as the bridge names its folders, is held or
// removed. Header only: the bridge and the launcher each include it; no
// lock of its own (each caller keeps its handles under its own).
#ifndef PEL_HANDOVER_FOLDER_H
#define PEL_HANDOVER_FOLDER_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace pelorin {

// What the bridge names its folders by (mkdtemp fills the X's).
inline constexpr char kHandoverFolderPrefix[] = "pelorin-bridge-";

// A folder of this user's that no one else may enter or change.
inline bool PelPrivateFolder(const char *folder) {
  struct stat info;
  return lstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// The folder of a handed file when it is a bridge's private folder; else empty.
inline std::string PelHandoverFolderOf(const std::string &file) {
  const std::string::size_type slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  const std::string folder = file.substr(0, slash);
  const std::string::size_type name = folder.rfind('/') + 1;  // npos + 1 is 0
  if (folder.compare(name, sizeof kHandoverFolderPrefix - 1, kHandoverFolderPrefix) != 0) return std::string();
  return PelPrivateFolder(folder.c_str()) ? folder : std::string();
}

// Holds the folder: a handle to pass to PelLetGoOfFolder, or -1 when it
// cannot be opened as a folder (never through a link).
inline int PelHoldFolder(const char *folder) {
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_SH) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Removes what the held folder holds, by its handle (a name swapped in
// meanwhile is never followed), then the folder when `folder` still names
// it. The bridge writes plain files only; anything else is left, and the
// folder with it.
inline void PelRemoveHeldFolder(int fd, const char *folder) {
  const int listing = dup(fd);
  if (DIR *dir = listing >= 0 ? fdopendir(listing) : nullptr) {
    while (const dirent *entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        unlinkat(fd, entry->d_name, 0);
    closedir(dir);
  } else if (listing >= 0) {
    close(listing);
  }
  struct stat held, named;
  if (fstat(fd, &held) == 0 && lstat(folder, &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    rmdir(folder);
}

// Lets go of the held folder, removing it when no other process holds it;
// the handle is closed either way. True when this call removed it.
inline bool PelLetGoOfFolder(int fd, const char *folder) {
  if (fd < 0) return false;
  flock(fd, LOCK_UN);
  const bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (alone) PelRemoveHeldFolder(fd, folder);
  close(fd);  // lets go of the exclusive hold too
  return alone;
}

}  // namespace pelorin

#endif
