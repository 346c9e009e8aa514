// The agent's results per task. A file result is read back at send time
// through a descriptor opened without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "relaynode/results_store.h"

namespace pelorin {
namespace {

// Returns a descriptor the caller must close, or -1 for a file that is missing, a link or not a
// regular file. `size` is set on success only.
int OpenResultFile(const std::wstring &name, unsigned &size) {
  std::string path = WStringToString(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // Checks the open descriptor and not the path, so the file tested is the file read. The upper
  // bound keeps the cast below from cutting the size.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > UINT_MAX) {
    ::close(fd);
    return -1;
  }
  size = static_cast<unsigned>(st.st_size);
  return fd;
}

}  // namespace

// Takes no lock, so no other thread may still be using the store.
ResultsStore::~ResultsStore() {
  for (auto &entry : results_)
    for (ResultBlock &b : entry.second) Release(b);
}

// Clearing the pointer makes a second call harmless, as delete[] of null does nothing. File
// results hold no bytes to free.
void ResultsStore::Release(ResultBlock &b) {
  if (b.kind == 1 && b.owned) delete[] b.data;  // owned data comes from new[] (LoadFileImage gives new[])
  b.data = nullptr;
}

// The result number is the index in the task's list: the third result gets 2. Numbers stay valid
// because blocks are only appended, or all removed together by DestroyResults, after which they
// start at 0 again.
unsigned ResultsStore::AddResultBlock(const PelUID &task, const ResultBlock &block) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<ResultBlock> &v = results_[task];
  v.push_back(block);
  return static_cast<unsigned>(v.size() - 1);
}

// Keeps the pointer and copies nothing. Bytes that are not owned must stay valid until the task's
// results are destroyed or the store goes away.
unsigned ResultsStore::AddResult(const PelUID &task, char *data, unsigned size, bool owned) {
  ResultBlock b;
  b.kind = 1;
  b.data = data;
  b.size = size;
  b.owned = owned;
  return AddResultBlock(task, b);
}

// Records the name only. The file is opened when its size or content is asked for, so it must
// still be there then.
unsigned ResultsStore::AddResult(const PelUID &task, const wchar_t *fileName, bool owned) {
  ResultBlock b;
  b.kind = 2;
  b.fileName = fileName ? fileName : L"";
  b.owned = owned;
  return AddResultBlock(task, b);
}

unsigned ResultsStore::GetResultCount(const PelUID &task) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = results_.find(task);
  return it == results_.end() ? 0 : static_cast<unsigned>(it->second.size());
}

// Zero can mean an empty result, an unknown task, a number out of range or a file that cannot be
// opened.
unsigned ResultsStore::GetResultSize(const PelUID &task, unsigned n) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = results_.find(task);
  if (it == results_.end() || n >= it->second.size()) return 0;
  const ResultBlock &b = it->second[n];
  if (b.kind == 1) return b.size;
  if (b.kind != 2) return 0;
  unsigned size = 0;
  int fd = OpenResultFile(b.fileName, size);
  if (fd < 0) return 0;
  ::close(fd);
  return size;
}

// Copies at most `capacity` bytes and returns how many: a 10-byte result with room for 4 gives 4.
// The lock is held throughout, so DestroyResults cannot free the bytes during the copy.
unsigned ResultsStore::GetResult(const PelUID &task, unsigned n, char *buffer, unsigned capacity) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = results_.find(task);
  if (it == results_.end() || n >= it->second.size() || !buffer) return 0;
  const ResultBlock &b = it->second[n];
  if (b.kind == 1) {
    unsigned k = std::min(b.size, capacity);
    // An empty result may have a null pointer, which memcpy must not be given.
    if (k) std::memcpy(buffer, b.data, k);
    return k;
  }
  if (b.kind != 2) return 0;
  unsigned size = 0;
  int fd = OpenResultFile(b.fileName, size);
  if (fd < 0) return 0;
  unsigned want = std::min(size, capacity), got = 0;
  // A read may return less than asked, so it repeats. An error or an early end of file stops it,
  // and the count so far is returned.
  while (got < want) {
    ssize_t r = ::read(fd, buffer + got, want - got);
    if (r <= 0) break;
    got += static_cast<unsigned>(r);
  }
  ::close(fd);
  return got;
}

void ResultsStore::DestroyResults(const PelUID &task) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = results_.find(task);
  if (it == results_.end()) return;
  for (ResultBlock &b : it->second) Release(b);
  results_.erase(it);  // an owned file result's file is left where the agent put it
}

}  // namespace pelorin
