/*
** Native bundles on Linux over dlopen, dlsym and dlclose (see ki/platform_bundle.h).
** The path is resolved to its real path first; ownership and mode are
** checked on that real file and its folder, so a link cannot lead the
** loader to code planted by another user.
*/
#include "ki/platform_bundle.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>

namespace {

// Turns a bundle path, either a shared object or a folder holding exactly one, into a checked real
// path, and loads it. Both public path calls go through resolve, which reports the first failure
// through fail and returns an empty string. Opening resolves the path again itself, so it needs no
// earlier resolve call. Exceptions from string building stop at the public functions, which are
// noexcept.
constexpr char kSuffix[] = ".so";

// Always returns false, so a check can return its result directly. The status is set before the
// text is copied, so it survives when there is no memory for the reason.
bool fail(KvPfBundleError *error, KtStatus status, const std::string &reason) noexcept {
  if (error) {
    error->status = status;
    try {
      error->reason = reason;
    } catch (...) {
      error->reason.clear();
    }
  }
  return false;
}

std::string real_path(const char *path) {
  char *real = realpath(path, nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  return out;
}

bool has_suffix(const std::string &name) {
  const size_t n = sizeof kSuffix - 1;
  // Strictly longer, so a file named just ".so" does not count: "a.so" has 4 characters against 3
  // and passes, while "a.so.1" fails on its ending.
  return name.size() > n && name.compare(name.size() - n, n, kSuffix) == 0;
}

// Owned by us or root, and writable by neither group nor others.
bool trusted(const std::string &path, const struct stat &st, const char *what, KvPfBundleError *error) {
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return fail(error, KI_STATUS_ACCESS_DENIED, std::string(what) + " " + path + " is owned by another user");
  // The sticky bit makes no difference, so a folder with the usual mode of /tmp is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fail(error, KI_STATUS_ACCESS_DENIED, std::string(what) + " " + path + " is writable by group or others");
  return true;
}

// The one "*.so" of a bundle folder, or "" when there is none or several.
std::string single_object(const std::string &folder, KvPfBundleError *error) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) {
    fail(error, KI_STATUS_FAIL, "bundle folder " + folder + " cannot be read");
    return {};
  }
  std::string found;
  int count = 0;
  while (const dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!has_suffix(name)) continue;
    struct stat st;
    // stat follows links, so a link to a regular file counts; a dangling link or a folder named
    // like an object is passed over.
    if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found = folder + "/" + name;
    ++count;
  }
  closedir(dir);
  // readdir promises no order, so with two objects the choice would be arbitrary; the folder is
  // refused instead.
  if (count != 1) {
    fail(error, KI_STATUS_FAIL,
         "bundle folder " + folder + (count ? " holds more than one shared object" : " holds no shared object"));
    return {};
  }
  return found;
}

std::string resolve(const char *path, KvPfBundleError *error) {
  if (!path || !*path) {
    fail(error, KI_STATUS_BAD_ARGUMENT, "no bundle path");
    return {};
  }
  std::string real = real_path(path);
  struct stat st;
  if (real.empty() || stat(real.c_str(), &st) != 0) {
    fail(error, KI_STATUS_FAIL, std::string("bundle ") + path + " does not exist");
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    if (!trusted(real, st, "bundle folder", error)) return {};
    const std::string inner = single_object(real, error);
    if (inner.empty()) return {};
    // The object found may itself be a link out of the folder, so it is resolved again and st
    // refilled; the checks below then apply to its target.
    real = real_path(inner.c_str());
    if (real.empty() || stat(real.c_str(), &st) != 0) {
      fail(error, KI_STATUS_FAIL, "bundle object " + inner + " does not exist");
      return {};
    }
  }
  if (!S_ISREG(st.st_mode)) {
    fail(error, KI_STATUS_FAIL, "bundle " + real + " is not a file");
    return {};
  }
  if (!trusted(real, st, "file", error)) return {};
  // Keeps the final slash, so "/opt/p/a.so" gives "/opt/p/" and an object in the root gives "/",
  // not an empty path.
  const std::string folder = real.substr(0, real.find_last_of('/') + 1);
  struct stat fst;
  if (stat(folder.c_str(), &fst) != 0) {
    fail(error, KI_STATUS_FAIL, "folder " + folder + " cannot be read");
    return {};
  }
  if (!trusted(folder, fst, "folder", error)) return {};
  return real;
}

}  // namespace

std::string kv_pf_bundle_resolve(const char *path, KvPfBundleError *error) noexcept {
  try {
    return resolve(path, error);
  } catch (...) {  // no memory for the path texts
    // An empty reason needs no allocation, so reporting cannot throw again out of this handler.
    fail(error, KI_STATUS_NO_MEMORY, {});
    return {};
  }
}

void *kv_pf_bundle_open(const char *path, KvPfBundleError *error) noexcept {
  try {
    const std::string real = resolve(path, error);
    if (real.empty()) return nullptr;
    // The path is absolute, so dlopen does no library search. RTLD_NOW makes an unresolved
    // function fail here, not at its first call, and RTLD_NODELETE keeps the code mapped after
    // kv_pf_bundle_close, so pointers into it stay valid.
    void *bundle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!bundle) {
      const char *why = dlerror();
      fail(error, KI_STATUS_FAIL, why ? why : ("bundle " + real + " cannot be loaded"));
    }
    return bundle;
  } catch (...) {
    fail(error, KI_STATUS_NO_MEMORY, {});
    return nullptr;
  }
}

void *kv_pf_bundle_symbol(void *bundle, const char *name) noexcept {
  // On Linux a null handle is RTLD_DEFAULT, which would search the whole process and could return
  // another object's symbol.
  if (!bundle || !name) return nullptr;
  return dlsym(bundle, name);
}

void kv_pf_bundle_close(void *bundle) noexcept {
  if (bundle) dlclose(bundle);
}
