/*
** The file drivers' byte I/O (see byte_io.h).
*/
#include "imaging/filedrv/frame/byte_io.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdarg>

#include "ki/memory.h"

namespace {

// The C locale on this thread for its scope.
class CLocale {
 public:
  // uselocale() switches the calling thread alone, so other threads keep their own decimal point
  // meanwhile. If newlocale() gave nothing, both constructor and destructor leave the thread's
  // locale as it is.
  CLocale() noexcept : previous_(locale() ? uselocale(locale()) : locale_t{}) {}
  ~CLocale() {
    if (locale()) uselocale(previous_);
  }

 private:
  static locale_t locale() noexcept {
    static thread_local locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c_locale;
  }
  locale_t previous_;
};

}  // namespace

size_t kv_fd_format(char *buffer, size_t size, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const size_t n = kv_fd_vformat(buffer, size, format, args);
  va_end(args);
  return n;
}

// vsnprintf() returns the length the whole text would have had, so the result is clipped: 12
// characters into a buffer of 8 return 7. An encoding error leaves an empty string and 0.
size_t kv_fd_vformat(char *buffer, size_t size, const char *format, va_list args) noexcept {
  if (!buffer || !size) return 0;
  int n = 0;
  {
    CLocale c;
    n = std::vsnprintf(buffer, size, format, args);
  }
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  return std::min(size - 1, static_cast<size_t>(n));
}

// Null text gives the same -1 that vsscanf() returns when the input ends before the first
// conversion.
int kv_fd_scan(const char *text, const char *format, ...) noexcept {
  if (!text) return -1;
  va_list args;
  va_start(args, format);
  int n = 0;
  {
    CLocale c;
    n = std::vsscanf(text, format, args);
  }
  va_end(args);
  return n;
}

// ---- writer ----

KvFdWriter::KvFdWriter(FILE *file) noexcept : file_(file) {
  base_ = file ? ftello(file) : -1;
  failed_ = base_ < 0;
  if (failed_) base_ = 0;
  high_ = pos_ = base_;
  known_ = !failed_;
  struct stat st;
  const int fd = file ? fileno(file) : -1;
  // Append mode is excluded because on Linux pwrite() to such a descriptor appends, whatever the
  // offset. A failing fcntl() returns -1, which has the O_APPEND bit set, so fd_ stays -1 then
  // too.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(fcntl(fd, F_GETFL) & O_APPEND)) fd_ = fd;
}

void KvFdWriter::flush() noexcept {
  if (!file_ || std::fflush(file_) != 0) {
    failed_ = true;
    return;
  }
  flushed_ = tell();
}

void KvFdWriter::bytes_through(const void *data, size_t n) noexcept {
  // The descriptor must stand where the writer does: checked once after each seek or flush.
  if (fd_ < 0 || !known_ || pos_ != flushed_ || (!through_ && lseek(fd_, 0, SEEK_CUR) != pos_)) return bytes(data, n);
  // Set before the first write, so that even a partial failure makes settle() seek the stream.
  // While it stays set, following calls skip the lseek() check.
  through_ = true;
  // write(2) may take fewer bytes than asked, so the loop goes on with the rest; a return of 0
  // counts as failure, or it could spin forever.
  for (const char *at = static_cast<const char *>(data); n;) {
    const ssize_t put = write(fd_, at, n);
    if (put <= 0) {
      if (put < 0 && errno == EINTR) continue;
      failed_ = true;
      known_ = false;  // the descriptor's offset says how far it came
      return;
    }
    at += put, n -= size_t(put), pos_ += off_t(put);
  }
  // Keeping flushed_ equal to pos_ lets the next call go straight to the file again, and lets
  // patch() reach these bytes by pwrite().
  flushed_ = pos_;
  if (pos_ > high_) high_ = pos_;
}

void KvFdWriter::settle() noexcept {
  if (through_ && !seek(tell())) failed_ = true;
  through_ = false;
}

off_t KvFdWriter::tell() const noexcept { return known_ ? pos_ : file_ ? ftello(file_) : -1; }

void KvFdWriter::bytes(const void *data, size_t n) noexcept {
  // After direct writes the stream's own idea of its position is stale, so it is moved before it
  // buffers anything.
  settle();
  if (!file_ || std::fwrite(data, 1, n, file_) != n) {
    failed_ = true;
    known_ = false;  // a short write leaves the position to the stream
    return;
  }
  if (known_) {
    pos_ += off_t(n);
  } else {
    // After resync() or a failure the position is learned again here, once; later writes just add
    // to it.
    pos_ = ftello(file_);
    known_ = pos_ >= 0;
  }
  if (known_ && pos_ > high_) high_ = pos_;
}

// Shifts fix the byte order whatever the host's: 0x1234 is written as 34 12 here and as 12 34 by
// put_be16().
void KvFdWriter::put_le16(uint16_t v) noexcept {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  bytes(b, 2);
}
void KvFdWriter::put_le32(uint32_t v) noexcept {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  bytes(b, 4);
}
void KvFdWriter::put_be16(uint16_t v) noexcept {
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  bytes(b, 2);
}
void KvFdWriter::put_be32(uint32_t v) noexcept {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  bytes(b, 4);
}

// high_ is left alone: only written bytes raise it, so seeking past the end does not count as
// output.
bool KvFdWriter::seek(off_t absolute) noexcept {
  if (!file_ || absolute < 0 || fseeko(file_, absolute, SEEK_SET) != 0) {
    failed_ = true;
    known_ = false;
    return false;
  }
  pos_ = absolute, known_ = true, through_ = false;
  return true;
}

void KvFdWriter::patch_le32(off_t absolute, uint32_t v) noexcept {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  patch(absolute, b, 4);
}

void KvFdWriter::patch(off_t absolute, const void *data, size_t n) noexcept {
  // With flushed_ at 100, four bytes at 96 end at 100 and go by pwrite(); at 97 they take the seek
  // path. pwrite() moves no offset, so pos_ and through_ stay valid.
  if (fd_ >= 0 && absolute >= 0 && absolute + off_t(n) <= flushed_) {
    if (pwrite(fd_, data, n, absolute) != ssize_t(n)) failed_ = true;
    return;
  }
  const off_t back = tell();
  if (back < 0 || !seek(absolute)) {
    failed_ = true;
    return;
  }
  bytes(data, n);
  seek(back);
}

// ---- reader ----

KvFdReader::KvFdReader(FILE *file) noexcept : file_(file) {
  if (!file) return;
  struct stat st;
  const int fd = fileno(file);
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    end_ = st.st_size;
    return;
  }
  const off_t here = ftello(file);  // a memory stream or a pipe: measured by seeking
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return;
  end_ = ftello(file);
  // A stream that cannot be put back where it stood is reported as unusable through ok().
  if (fseeko(file, here, SEEK_SET) != 0) end_ = -1;
}

off_t KvFdReader::tell() const noexcept { return file_ ? ftello(file_) : -1; }

bool KvFdReader::seek(off_t absolute) noexcept {
  return file_ && absolute >= 0 && absolute <= end_ && fseeko(file_, absolute, SEEK_SET) == 0;
}

// Both steps are checked for overflow: 2^62 items of 4 bytes would wrap to 0 and seem to fit.
bool KvFdReader::holds(uint64_t absolute, uint64_t count, uint64_t size) const noexcept {
  uint64_t bytes, last;
  if (end_ < 0 || __builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(absolute, bytes, &last))
    return false;
  return last <= static_cast<uint64_t>(end_);
}

// On a short read the stream has still moved and out may be partly filled.
bool KvFdReader::read_exact(void *out, size_t n) noexcept {
  return file_ && std::fread(out, 1, n, file_) == n;
}

// ---- memory ----

KvFdMemory::~KvFdMemory() {
  if (!borrowed_) KiDeallocate(bytes_);
}

bool KvFdMemory::put(const void *data, size_t n) noexcept {
  if (borrowed_ || n > SIZE_MAX - write_) return false;
  const size_t needed = write_ + n;
  if (needed > capacity_) {
    // The larger of doubling and adding step_ wins: from 64 with a step of 16, a need of 200 grows
    // 64, 128, 256. Members change only once the new block is there.
    size_t grown = capacity_ ? capacity_ : std::max<size_t>(initial_, 4);
    while (grown < needed) grown = grown > SIZE_MAX / 2 ? SIZE_MAX : std::max(grown * 2, grown + step_);
    auto *block = static_cast<unsigned char *>(KiReallocate(bytes_, grown));
    if (!block) return false;
    bytes_ = block, capacity_ = grown;
  }
  if (n) std::memcpy(bytes_ + write_, data, n);
  write_ = needed;
  // Overwriting after seek_write() must not shorten the block, so end_ only grows here.
  end_ = std::max(end_, write_);
  return true;
}

// read_ never exceeds end_, so remaining() cannot wrap; a refused read leaves the position
// unchanged.
bool KvFdMemory::get(void *out, size_t n) noexcept {
  if (n > remaining()) return false;
  if (n) std::memcpy(out, bytes_ + read_, n);
  read_ += n;
  return true;
}

// A position equal to end_ is accepted, to resume appending; unlike seek_read(), a larger one is
// refused and not clamped.
bool KvFdMemory::seek_write(size_t position) noexcept {
  if (borrowed_ || position > end_) return false;
  write_ = position;
  return true;
}

void *KvFdMemory::detach(size_t *length) noexcept {
  if (borrowed_ || !bytes_) return nullptr;
  void *out = bytes_;
  *length = end_;
  // Forgetting the block keeps the destructor from freeing what the caller now owns; a later put()
  // starts a new one from initial_.
  bytes_ = nullptr;
  end_ = capacity_ = read_ = write_ = 0;
  return out;
}
