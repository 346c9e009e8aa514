/*
** OpenEXR streams and header tests of "kidrvexr", in the module's own
** namespace (the library has classes of these names in its own).
** - ex_ifstream / ex_ofstream: a FILE* with an owns flag; only a wrapper
**   that opened its file by name closes it.
** - StdIFStream / StdOFStream over the wrappers, StdOSStream over a string
**   stream, StdIMStream over borrowed bytes and StdOMStream over a
**   caller's memory block (KvFdMemory). They report every failure
**   by the library's exceptions, with the texts the library's callers
**   expect; positions are the file's own (a stream may start inside one).
** - The header tests answer 0 or 1 and never throw: a foreign or damaged
**   file is refused before the library builds anything from it.
** Streams are made per call and shared by no one. C++ only; included by
** the module's files and its tests.
*/
#ifndef KV_EX_EXR_STREAMS_H
#define KV_EX_EXR_STREAMS_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>

#include "imaging/filedrv/frame/byte_io.h"
#include "ki/types.h"

namespace kv_ex {

constexpr KtInt32 kExrMagic = 20000630;
constexpr KtInt32 kExrVersionFlags = 0x2FF;  // the version and the tiled bit; long names, deep and multi-part are refused

struct ex_ifstream {
  FILE *file = nullptr;
  int owns = 1;
  ex_ifstream() = default;
  explicit ex_ifstream(FILE *f) noexcept : file(f), owns(0) {}
  ~ex_ifstream() { if (owns) close(); }
  ex_ifstream(const ex_ifstream &) = delete;
  ex_ifstream &operator=(const ex_ifstream &) = delete;
  FILE *open(const char *name) noexcept;
  KtStatus close() noexcept;
  bool read(void *buffer, size_t n) noexcept;
  bool seekg(uint64_t position) noexcept;
  uint64_t tellg() noexcept;
  void clear() noexcept { if (file) std::clearerr(file); }
  bool operator!() const noexcept { return !file || std::ferror(file); }
};

struct ex_ofstream {
  FILE *file = nullptr;
  int owns = 1;
  ex_ofstream() = default;
  explicit ex_ofstream(FILE *f) noexcept : file(f), owns(0) {}
  ~ex_ofstream() { if (owns) close(); }
  ex_ofstream(const ex_ofstream &) = delete;
  ex_ofstream &operator=(const ex_ofstream &) = delete;
  FILE *open(const char *name) noexcept;
  KtStatus close() noexcept;
  bool write(const void *buffer, size_t n) noexcept;
  bool seekp(uint64_t position) noexcept;
  uint64_t tellp() noexcept;
  bool operator!() const noexcept { return !file || std::ferror(file); }
};

class StdIFStream : public Imf::IStream {
 public:
  StdIFStream(ex_ifstream &is, const char *name);
  explicit StdIFStream(const char *name);  // opens the file; throws when it cannot
  ~StdIFStream() override;
  bool read(char c[], int n) override;
  uint64_t tellg() override;
  void seekg(uint64_t position) override;
  void clear() override;

 private:
  ex_ifstream *is_;
  bool owned_;
};

class StdOFStream : public Imf::OStream {
 public:
  StdOFStream(ex_ofstream &os, const char *name);
  explicit StdOFStream(const char *name);
  ~StdOFStream() override;
  void write(const char c[], int n) override;
  uint64_t tellp() override;
  void seekp(uint64_t position) override;

 private:
  ex_ofstream *os_;
  bool owned_;
};

class StdOSStream : public Imf::OStream {
 public:
  StdOSStream();
  void write(const char c[], int n) override;
  uint64_t tellp() override;
  void seekp(uint64_t position) override;
  std::string str() const { return os_.str(); }

 private:
  std::ostringstream os_;
};

class StdIMStream : public Imf::IStream {
 public:
  StdIMStream(const void *data, KtNat32 size);  // borrows data
  bool read(char c[], int n) override;
  uint64_t tellg() override;
  void seekg(uint64_t position) override;
  void clear() override {}

 private:
  KvFdMemory memory_;
};

class StdOMStream : public Imf::OStream {
 public:
  explicit StdOMStream(KvFdMemory *memory);
  void write(const char c[], int n) override;
  uint64_t tellp() override;
  void seekp(uint64_t position) override;

 private:
  KvFdMemory *memory_;
};

namespace ImfHeader {
// The header at the stream's position into header: 0 for a foreign magic
// number or version, an attribute larger than the `available` bytes from
// the stream's position hold (checked before the library allocates for
// it), a type clash or anything the library refuses; 1 at the end of the
// attribute list.
int TestReadFrom(Imf::Header &header, Imf::IStream &is, int &version, uint64_t available = UINT64_MAX) noexcept;
// The library's header checks, and the compressions and line orders the
// driver knows, as 1 or 0.
int TestSanityCheck(const Imf::Header &header, bool tiled) noexcept;
}  // namespace ImfHeader

namespace ImfInputFile {
// Both tests on the header at the file's position, which is left where
// reading stopped.
int TestFile(FILE *file) noexcept;
int TestFile(const char *name) noexcept;
}  // namespace ImfInputFile

namespace RgbaInputFile {
int TestFile(FILE *file) noexcept;
int TestFile(const char *name) noexcept;
}  // namespace RgbaInputFile

}  // namespace kv_ex

// Releases the library's attribute-type registry: nothing to do, since
// OpenEXR 3 keeps it for the process and registers types once.
void kv_ex_imf_terminate() noexcept;

#endif
