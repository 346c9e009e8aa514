/*
** The streams and header tests of "kidrvexr" (see exr_streams.h).
*/
#include "imaging/filedrv/exr/exr_streams.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <OpenEXR/Iex.h>
#include <OpenEXR/IexThrowErrnoExc.h>
#include <OpenEXR/ImfAttribute.h>
#include <OpenEXR/ImfChannelList.h>

#include "imaging/filedrv/frame/byte_io.h"
#include "ki/file.h"
#include "ki/status.h"

namespace kv_ex {

// ---- wrappers ----

FILE *ex_ifstream::open(const char *name) noexcept {
  close();
  file = KiFileOpen(name, KI_FILE_READ);
  return file;
}

KtStatus ex_ifstream::close() noexcept {
  owns = 1;
  if (!file) return KI_STATUS_OK;
  const KtStatus s = KiFileClose(file);
  file = nullptr;
  return s;
}

bool ex_ifstream::read(void *buffer, size_t n) noexcept {
  return file && (n == 0 || std::fread(buffer, n, 1, file) == 1);
}
bool ex_ifstream::seekg(uint64_t position) noexcept {
  return file && position <= uint64_t(INT64_MAX) && fseeko(file, off_t(position), SEEK_SET) == 0;
}
uint64_t ex_ifstream::tellg() noexcept {
  const off_t at = file ? ftello(file) : -1;
  return at < 0 ? 0 : uint64_t(at);
}

FILE *ex_ofstream::open(const char *name) noexcept {
  close();
  file = KiFileOpen(name, KI_FILE_WRITE);
  return file;
}

KtStatus ex_ofstream::close() noexcept {
  owns = 1;
  if (!file) return KI_STATUS_OK;
  const KtStatus s = KiFileClose(file);
  file = nullptr;
  return s;
}

bool ex_ofstream::write(const void *buffer, size_t n) noexcept {
  return file && (n == 0 || std::fwrite(buffer, n, 1, file) == 1);
}
bool ex_ofstream::seekp(uint64_t position) noexcept {
  return file && position <= uint64_t(INT64_MAX) && fseeko(file, off_t(position), SEEK_SET) == 0;
}
uint64_t ex_ofstream::tellp() noexcept {
  const off_t at = file ? ftello(file) : -1;
  return at < 0 ? 0 : uint64_t(at);
}

// ---- file streams ----

StdIFStream::StdIFStream(ex_ifstream &is, const char *name) : Imf::IStream(name), is_(&is), owned_(false) {}

StdIFStream::StdIFStream(const char *name) : Imf::IStream(name), is_(nullptr), owned_(true) {
  is_ = new (std::nothrow) ex_ifstream;
  if (!is_) Iex::throwErrnoExc("%T.");
  if (!is_->open(name)) {
    delete is_;
    throw Iex::InputExc("Cannot open file.");
  }
}

StdIFStream::~StdIFStream() {
  if (owned_) delete is_;
}

bool StdIFStream::read(char c[], int n) {
  if (!*is_ || n < 0 || !is_->read(c, size_t(n))) throw Iex::InputExc("Unexpected end of file.");
  return true;
}
uint64_t StdIFStream::tellg() { return is_->tellg(); }
void StdIFStream::seekg(uint64_t position) {
  if (!is_->seekg(position)) throw Iex::InputExc("File read error.");
}
void StdIFStream::clear() { is_->clear(); }

StdOFStream::StdOFStream(ex_ofstream &os, const char *name) : Imf::OStream(name), os_(&os), owned_(false) {}

StdOFStream::StdOFStream(const char *name) : Imf::OStream(name), os_(nullptr), owned_(true) {
  os_ = new (std::nothrow) ex_ofstream;
  if (!os_) throw Iex::InputExc("File open error.");
  if (!os_->open(name)) {
    delete os_;
    throw Iex::InputExc("Cannot open file.");
  }
}

StdOFStream::~StdOFStream() {
  if (owned_) delete os_;
}

void StdOFStream::write(const char c[], int n) {
  if (n < 0 || !os_->write(c, size_t(n)) || !*os_) throw Iex::IoExc("File write error.");
}
uint64_t StdOFStream::tellp() { return os_->tellp(); }
void StdOFStream::seekp(uint64_t position) {
  if (!os_->seekp(position) || !*os_) throw Iex::IoExc("File write error.");
}

// ---- string stream ----

StdOSStream::StdOSStream() : Imf::OStream("(string)") {}

void StdOSStream::write(const char c[], int n) {
  os_.write(c, n);
  if (!os_) throw Iex::IoExc("Stream write error. ");
}
uint64_t StdOSStream::tellp() { throw Iex::IoExc("Functionality not supported for string streams."); }
void StdOSStream::seekp(uint64_t) { throw Iex::IoExc("Functionality not supported for string streams."); }

// ---- memory streams ----

StdIMStream::StdIMStream(const void *data, KtNat32 size) : Imf::IStream("(membuf)"), memory_(data, data ? size : 0) {}

bool StdIMStream::read(char c[], int n) {
  if (n < 0 || !memory_.get(c, size_t(n))) throw Iex::InputExc("Unexpected end of file.");
  return true;
}
uint64_t StdIMStream::tellg() { return memory_.read_position(); }
void StdIMStream::seekg(uint64_t position) { memory_.seek_read(position > SIZE_MAX ? SIZE_MAX : size_t(position)); }

StdOMStream::StdOMStream(KvFdMemory *memory) : Imf::OStream("(membuf)"), memory_(memory) {}

void StdOMStream::write(const char c[], int n) {
  if (!memory_ || n < 0 || !memory_->put(c, size_t(n))) throw Iex::IoExc("Stream write error. ");
}
uint64_t StdOMStream::tellp() { return memory_ ? memory_->write_position() : 0; }
void StdOMStream::seekp(uint64_t position) {
  // Inside what is written: the library only comes back to its offset table.
  if (!memory_ || position > SIZE_MAX || !memory_->seek_write(size_t(position))) throw Iex::IoExc("Stream write error. ");
}

// ---- header tests ----

namespace {

KtInt32 le32(const unsigned char *b) {
  return KtInt32(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

Imf::Header default_header() {
  return Imf::Header(64, 64, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
}

bool window_ok(const Imath::Box2i &w) {
  return w.max.x >= w.min.x && w.max.y >= w.min.y;
}

// The library reads an attribute's value in its own form, not in the size
// the file declares for it, and goes on from wherever that form ended: a
// value the declared size does not hold exactly would have the rest of the
// header read at other offsets. Whether the value of that type, size bytes
// long, is read by the library as exactly those bytes, allocating no more
// than they can fill. `is` stands at the value and is left anywhere in it.
bool value_fits(Imf::IStream &is, const char *type, uint64_t size) {
  const auto word = [&](uint64_t &left) -> int64_t {
    if (left < 4) return -1;
    unsigned char b[4];
    is.read(reinterpret_cast<char *>(b), 4);
    left -= 4;
    return int64_t(uint32_t(le32(b)));
  };
  if (!std::strcmp(type, "chlist")) {  // names and 16 bytes each, until an empty name
    uint64_t left = size;
    for (;;) {
      int n = 0;
      for (char c = 1; c; ++n) {
        if (left == 0 || n > 256) return false;
        is.read(&c, 1);
        --left;
      }
      if (n == 1) return left == 0;
      if (left < 16) return false;
      is.seekg(is.tellg() + 16);
      left -= 16;
    }
  }
  if (!std::strcmp(type, "preview")) {  // width, height, then 4 bytes a pixel
    uint64_t left = size;
    const int64_t w = word(left), h = word(left);
    return w >= 0 && h >= 0 && uint64_t(w) * uint64_t(h) * 4 == left;
  }
  if (!std::strcmp(type, "stringvector")) {  // sized strings filling the value
    uint64_t left = size;
    while (left > 0) {
      const int64_t n = word(left);
      if (n < 0 || n > int64_t(INT32_MAX) || uint64_t(n) > left) return false;
      is.seekg(is.tellg() + uint64_t(n));
      left -= uint64_t(n);
    }
    return true;
  }
  // Types read in the declared size, and the unknown ones the library keeps as bytes.
  static const char *const kSized[] = {"string", "floatvector", "idmanifest"};
  for (const char *sized : kSized)
    if (!std::strcmp(type, sized)) return true;
  if (!Imf::Attribute::knownType(type)) return true;
  // Every other type is read in its fixed form: the size its writer gives.
  std::unique_ptr<Imf::Attribute> sample(Imf::Attribute::newAttribute(type));
  StdOSStream os;
  sample->writeValueTo(os, 2);
  return os.str().size() == size;
}

// Walks the attribute list after the version: every name and type name
// ends within its limit and every value lies inside `left` bytes, in the
// form the library reads it.
bool attributes_fit(Imf::IStream &is, uint64_t left) {
  char type[258];
  const auto text = [&](uint64_t &left_now, char *into) {
    for (int n = 0; n <= 256; ++n) {
      char c;
      if (left_now == 0) return -1;
      is.read(&c, 1);
      --left_now;
      if (into) into[n] = c;
      if (!c) return n;
    }
    return -1;
  };
  for (int count = 0; count < 100000; ++count) {
    const int name = text(left, nullptr);
    if (name < 0) return false;
    if (name == 0) return true;
    if (text(left, type) < 0 || left < 4) return false;
    unsigned char b[4];
    is.read(reinterpret_cast<char *>(b), 4);
    left -= 4;
    const KtInt32 size = le32(b);
    if (size < 0 || uint64_t(size) > left) return false;
    const uint64_t value = is.tellg();
    if (!value_fits(is, type, uint64_t(size))) return false;
    is.seekg(value + uint64_t(size));
    left -= uint64_t(size);
  }
  return false;
}

int test_stream(Imf::IStream &is, uint64_t available) noexcept {
  try {
    Imf::Header header = default_header();
    int version = 0;
    if (!ImfHeader::TestReadFrom(header, is, version, available)) return 0;
    return ImfHeader::TestSanityCheck(header, (version & 0x200) != 0);
  } catch (...) {
    return 0;
  }
}

}  // namespace

int ImfHeader::TestReadFrom(Imf::Header &header, Imf::IStream &is, int &version, uint64_t available) noexcept {
  try {
    if (available < 8) return 0;
    unsigned char b[8];
    is.read(reinterpret_cast<char *>(b), 8);
    const KtInt32 magic = le32(b);
    version = le32(b + 4);
    if (magic != kExrMagic) return 0;
    if (((version & 0xFF) != 1 && (version & 0xFF) != 2) || (version & ~kExrVersionFlags)) return 0;
    const uint64_t attributes = is.tellg();
    if (!attributes_fit(is, available - 8)) return 0;
    is.seekg(attributes);
    header.readFrom(is, version);  // a type clash or a bad attribute throws
    return 1;
  } catch (...) {
    return 0;
  }
}

int ImfHeader::TestSanityCheck(const Imf::Header &header, bool tiled) noexcept {
  try {
    const Imath::Box2i &display = header.displayWindow(), &data = header.dataWindow();
    if (!window_ok(display) || !window_ok(data)) return 0;
    const float aspect = header.pixelAspectRatio();
    if (!(aspect >= 1e-6f && aspect <= 1e6f) || header.screenWindowWidth() < 0) return 0;
    if (header.lineOrder() != Imf::INCREASING_Y && header.lineOrder() != Imf::DECREASING_Y) return 0;
    if (int(header.compression()) < 0 || int(header.compression()) >= 6) return 0;
    const uint64_t w = uint64_t(int64_t(data.max.x) - data.min.x + 1), h = uint64_t(int64_t(data.max.y) - data.min.y + 1);
    if (!kv_fd_size_ok(w, h)) return 0;  // before anything is allocated for it
    for (Imf::ChannelList::ConstIterator i = header.channels().begin(); i != header.channels().end(); ++i) {
      const Imf::Channel &c = i.channel();
      if (int(c.type) < 0 || int(c.type) > 2 || c.xSampling < 1 || c.ySampling < 1) return 0;
      if (data.min.x % c.xSampling || int64_t(w) % c.xSampling || data.min.y % c.ySampling || int64_t(h) % c.ySampling)
        return 0;
    }
    header.sanityCheck(tiled);
    return 1;
  } catch (...) {
    return 0;
  }
}

int ImfInputFile::TestFile(FILE *file) noexcept {
  if (!file) return 0;
  const KvFdReader r(file);
  const off_t at = ftello(file);
  if (!r.ok() || at < 0 || r.end() < at) return 0;
  ex_ifstream wrapper(file);
  try {
    StdIFStream is(wrapper, "");
    return test_stream(is, uint64_t(r.end() - at));
  } catch (...) {
    return 0;
  }
}

int ImfInputFile::TestFile(const char *name) noexcept {
  FILE *file = name ? KiFileOpen(name, KI_FILE_READ) : nullptr;
  if (!file) return 0;
  const int answer = TestFile(file);
  KiFileClose(file);
  return answer;
}

int RgbaInputFile::TestFile(FILE *file) noexcept { return ImfInputFile::TestFile(file); }
int RgbaInputFile::TestFile(const char *name) noexcept { return ImfInputFile::TestFile(name); }

}  // namespace kv_ex

void kv_ex_imf_terminate() noexcept {}
