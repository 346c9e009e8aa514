/*
** Byte I/O of the file drivers, written once. Every number of a file goes
** through these puts and gets at the width and order its format states; no
** struct is written whole.
** - KvFdWriter writes to a FILE* from the position it found there (its
**   base: formats may lie inside a larger file), keeps a failure flag
**   instead of stopping, the furthest position written, and patches a
**   value at an absolute position and comes back. It keeps the stream's
**   position itself; whoever seeks the stream behind it says so (resync).
** - KvFdReader reads a FILE* whose end it knows (fstat, else a seek to the
**   end), so every count and offset taken from a file is checked against
**   the bytes there before anything is allocated for it.
** - Named caps on image sizes and checked multiplication to size_t for
**   every dimension a file gives.
** - kv_fd_format: snprintf in the C locale, bounded, for every text field;
**   kv_fd_scan: sscanf in the C locale, for the text fields read.
** - KvFdMemory: the byte block of the memory codecs.
** Positions are 64-bit (off_t with _FILE_OFFSET_BITS=64).
** C++ only; included by the file driver modules.
*/
#ifndef KV_FD_BYTE_IO_H
#define KV_FD_BYTE_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>

static_assert(sizeof(off_t) == 8, "64-bit file positions");

// The largest side and pixel count a reader takes from a file: above them
// the file is refused before anything is allocated.
constexpr uint64_t kMaxImageSide = uint64_t{1} << 18;
constexpr uint64_t kMaxPixels = uint64_t{1} << 27;

// a * b as size_t; false when it overflows.
inline bool kv_fd_mul(uint64_t a, uint64_t b, size_t *out) noexcept {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r) || r > SIZE_MAX) return false;
  *out = static_cast<size_t>(r);
  return true;
}

// Whether width x height passes the caps.
inline bool kv_fd_size_ok(uint64_t width, uint64_t height) noexcept {
  return width && height && width <= kMaxImageSide && height <= kMaxImageSide && width * height <= kMaxPixels;
}

// snprintf in the C locale into buffer of size bytes; the text is cut to
// fit and always ends in a NUL. The length written, without the NUL.
size_t kv_fd_format(char *buffer, size_t size, const char *format, ...) noexcept __attribute__((format(printf, 3, 4)));
// The same over an argument list.
size_t kv_fd_vformat(char *buffer, size_t size, const char *format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));

// vsscanf in the C locale: the number of items assigned, or -1.
int kv_fd_scan(const char *text, const char *format, ...) noexcept __attribute__((format(scanf, 2, 3)));

class KvFdWriter {
 public:
  // A writer from the stream's current position; fails (ok() false) when
  // the position cannot be told.
  explicit KvFdWriter(FILE *file) noexcept;
  bool ok() const noexcept { return !failed_; }
  off_t base() const noexcept { return base_; }
  off_t high_water() const noexcept { return high_; }
  // The position after the writer's own writes and seeks (kept, so a row
  // costs no ftello), else the stream's.
  off_t tell() const noexcept;
  // Someone moved the stream behind the writer: the next tell asks it.
  void resync() noexcept { known_ = false; }
  FILE *file() const noexcept { return file_; }

  void put8(uint8_t v) noexcept { bytes(&v, 1); }
  void put_le16(uint16_t v) noexcept;
  void put_le32(uint32_t v) noexcept;
  void put_be16(uint16_t v) noexcept;
  void put_be32(uint32_t v) noexcept;
  void bytes(const void *data, size_t n) noexcept;
  bool seek(off_t absolute) noexcept;
  // Writes v little-endian at an absolute position, leaving the stream
  // where it was: straight into the file (pwrite) where the position lies
  // before the last flush() and the stream is a plain file, else by a seek
  // there and back.
  void patch_le32(off_t absolute, uint32_t v) noexcept;
  // The same for n bytes.
  void patch(off_t absolute, const void *data, size_t n) noexcept;
  // Hands the buffered bytes to the file, so later patches before this
  // point need no seeks.
  void flush() noexcept;
  // Writes n bytes at the position as bytes() does, but straight into the
  // file with one write(2) where the stream is a plain file flushed up to
  // here (no copy through the stream's buffer): the bytes are in the file
  // when it returns, and the descriptor's offset moves past them as the
  // stream's would. The stream and its descriptor are then two handles of
  // one file, and the stream becomes the active one again only through a
  // seek: settle() before handing it back.
  void bytes_through(const void *data, size_t n) noexcept;
  // Puts the stream at the writer's position after bytes_through (a seek
  // there), so whoever uses it next finds it where the writing ended.
  void settle() noexcept;
  // Clears the failure flag; true when it was set.
  bool take_failure() noexcept {
    const bool f = failed_;
    failed_ = false;
    return f;
  }

 private:
  FILE *file_;
  off_t base_ = 0;
  off_t high_ = 0;
  off_t flushed_ = -1;  // patches before it go straight to the file
  off_t pos_ = 0;       // the stream's position while known_
  bool known_ = false;
  bool through_ = false;  // bytes went past the stream by bytes_through since the last seek
  int fd_ = -1;         // a plain file's descriptor, not in append mode; else -1
  bool failed_ = false;
};

// Bytes in memory for the formats' memory codecs: an engine-heap block
// that grows (at least doubling, so appends stay linear) with a write
// position that may seek back inside what is written and a high-water
// end, or borrowed bytes that are only read. Reads take all n bytes or
// none. One thread at a time.
class KvFdMemory {
 public:
  KvFdMemory(size_t initial, size_t step) noexcept : step_(step ? step : 4096), initial_(initial) {}
  KvFdMemory(const void *data, size_t size) noexcept
      : bytes_(static_cast<unsigned char *>(const_cast<void *>(data))), end_(size), capacity_(size), borrowed_(true) {}
  ~KvFdMemory();
  KvFdMemory(const KvFdMemory &) = delete;
  KvFdMemory &operator=(const KvFdMemory &) = delete;

  // Writes at the write position; false without memory (or when borrowed).
  bool put(const void *data, size_t n) noexcept;
  bool get(void *out, size_t n) noexcept;
  size_t remaining() const noexcept { return end_ - read_; }
  size_t read_position() const noexcept { return read_; }
  void seek_read(size_t position) noexcept { read_ = position < end_ ? position : end_; }
  size_t write_position() const noexcept { return write_; }
  // Inside what is written; false past the end.
  bool seek_write(size_t position) noexcept;
  // The block and its written length for the caller to free (KiDeallocate); null when borrowed or empty.
  void *detach(size_t *length) noexcept;

 private:
  unsigned char *bytes_ = nullptr;
  size_t end_ = 0, capacity_ = 0, read_ = 0, write_ = 0;
  size_t step_ = 4096, initial_ = 0;
  bool borrowed_ = false;
};

class KvFdReader {
 public:
  // A reader of the stream from its current position; its end found from
  // the stream (ok() false when neither fstat nor a seek tells it).
  explicit KvFdReader(FILE *file) noexcept;
  bool ok() const noexcept { return end_ >= 0; }
  off_t end() const noexcept { return end_; }
  off_t tell() const noexcept;
  FILE *file() const noexcept { return file_; }
  bool seek(off_t absolute) noexcept;
  // Whether count items of size bytes from absolute lie inside the file.
  bool holds(uint64_t absolute, uint64_t count, uint64_t size = 1) const noexcept;
  bool read_exact(void *out, size_t n) noexcept;
  // -1 at the end or on a read failure.
  int byte() noexcept { return std::getc(file_); }

 private:
  FILE *file_;
  off_t end_ = -1;
};

#endif
