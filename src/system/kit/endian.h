/*
** Explicit byte order for every number the engine puts on disk or on the
** wire. Archives and object streams are big-endian, "machine order" in a
** format means little-endian; no struct is ever written whole. Each helper
** moves exactly the stated width through byte shifts, so the result does not
** depend on the host. Floats and doubles travel as their IEEE-754 bit
** patterns. The buffers need no alignment.
*/
#ifndef KV_SS_ENDIAN_H
#define KV_SS_ENDIAN_H

#include <stdint.h>
#include <string.h>

// The value helpers at the end copy a float through a uint32_t and a double through a uint64_t, so
// a host with other sizes has to stop here at compile time. Only the sizes are checked.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE-754 single and double");

// ---- big-endian ----
static inline void kv_ss_put_be16(void *out, uint16_t v) {
  unsigned char *p = static_cast<unsigned char *>(out);
  // The high byte goes first: 0x1234 is stored as 12 34. The caller provides both bytes of room,
  // as nothing here checks the pointer or the length.
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
static inline void kv_ss_put_be32(void *out, uint32_t v) {
  unsigned char *p = static_cast<unsigned char *>(out);
  // Each cast keeps the low eight bits, so the shifts need no mask: for 0x11223344, v >> 16 is
  // 0x1122 and 0x22 is stored.
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
static inline void kv_ss_put_be64(void *out, uint64_t v) {
  unsigned char *p = static_cast<unsigned char *>(out);
  // The halves follow the same order as the bytes within them, high word at 0 and low word at 4,
  // so 0x0102030405060708 is stored as 01 to 08 in sequence.
  kv_ss_put_be32(p, static_cast<uint32_t>(v >> 32));
  kv_ss_put_be32(p + 4, static_cast<uint32_t>(v));
}
static inline uint16_t kv_ss_get_be16(const void *in) {
  const unsigned char *p = static_cast<const unsigned char *>(in);
  // Both bytes are promoted to int before the shift, so the sum of bits is at most 0xFFFF and the
  // narrowing loses nothing.
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
static inline uint32_t kv_ss_get_be32(const void *in) {
  const unsigned char *p = static_cast<const unsigned char *>(in);
  // Each byte is widened to unsigned before it is shifted. Left alone it would become a signed
  // int, and 0x80 << 24 does not fit in one.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
static inline uint64_t kv_ss_get_be64(const void *in) {
  const unsigned char *p = static_cast<const unsigned char *>(in);
  // The high word must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
  // undefined. The low word is unsigned and widens with zeros, so its top bit cannot spill into
  // the high half.
  return (uint64_t(kv_ss_get_be32(p)) << 32) | kv_ss_get_be32(p + 4);
}

// ---- little-endian ----
static inline void kv_ss_put_le16(void *out, uint16_t v) {
  unsigned char *p = static_cast<unsigned char *>(out);
  // The low byte goes first: 0x1234 is stored as 34 12.
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
static inline void kv_ss_put_le32(void *out, uint32_t v) {
  unsigned char *p = static_cast<unsigned char *>(out);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
static inline void kv_ss_put_le64(void *out, uint64_t v) {
  unsigned char *p = static_cast<unsigned char *>(out);
  // Here the low word comes first as well; reversing only the bytes inside each word would give a
  // mixed order that kv_ss_get_le64 could not read back.
  kv_ss_put_le32(p, static_cast<uint32_t>(v));
  kv_ss_put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}
static inline uint16_t kv_ss_get_le16(const void *in) {
  const unsigned char *p = static_cast<const unsigned char *>(in);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
static inline uint32_t kv_ss_get_le32(const void *in) {
  const unsigned char *p = static_cast<const unsigned char *>(in);
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
static inline uint64_t kv_ss_get_le64(const void *in) {
  const unsigned char *p = static_cast<const unsigned char *>(in);
  // The word at offset 4 is the high one: eight bytes that are zero except for a 1 at index 4 read
  // as 0x100000000.
  return uint64_t(kv_ss_get_le32(p)) | (uint64_t(kv_ss_get_le32(p + 4)) << 32);
}

// ---- signed integers: two's complement bit patterns ----
static inline void kv_ss_put_be_i16(void *out, int16_t v) { kv_ss_put_be16(out, static_cast<uint16_t>(v)); }
// The conversion to unsigned keeps the bit pattern, and the shifts then never see a negative
// number: -2 becomes 0xFFFFFFFE, stored as FF FF FF FE.
static inline void kv_ss_put_be_i32(void *out, int32_t v) { kv_ss_put_be32(out, static_cast<uint32_t>(v)); }
static inline void kv_ss_put_be_i64(void *out, int64_t v) { kv_ss_put_be64(out, static_cast<uint64_t>(v)); }
// The value is assembled unsigned and the sign appears only in this last cast: FF FE reads as
// 65534 and is returned as -2.
static inline int16_t kv_ss_get_be_i16(const void *in) { return static_cast<int16_t>(kv_ss_get_be16(in)); }
static inline int32_t kv_ss_get_be_i32(const void *in) { return static_cast<int32_t>(kv_ss_get_be32(in)); }
static inline int64_t kv_ss_get_be_i64(const void *in) { return static_cast<int64_t>(kv_ss_get_be64(in)); }
static inline void kv_ss_put_le_i16(void *out, int16_t v) { kv_ss_put_le16(out, static_cast<uint16_t>(v)); }
static inline void kv_ss_put_le_i32(void *out, int32_t v) { kv_ss_put_le32(out, static_cast<uint32_t>(v)); }
static inline void kv_ss_put_le_i64(void *out, int64_t v) { kv_ss_put_le64(out, static_cast<uint64_t>(v)); }
static inline int16_t kv_ss_get_le_i16(const void *in) { return static_cast<int16_t>(kv_ss_get_le16(in)); }
static inline int32_t kv_ss_get_le_i32(const void *in) { return static_cast<int32_t>(kv_ss_get_le32(in)); }
static inline int64_t kv_ss_get_le_i64(const void *in) { return static_cast<int64_t>(kv_ss_get_le64(in)); }

// ---- IEEE-754 values ----
static inline uint32_t kv_ss_float_bits(float v) {
  // The bytes are copied, not the number converted: 1.0f gives 0x3F800000, where a cast would give
  // 1. Reading the float through an integer pointer instead would break the aliasing rules.
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits;
}
static inline float kv_ss_bits_float(uint32_t bits) {
  // Every pattern is accepted, so bits that encode an infinity or a NaN come back as one, and a
  // caller that needs a finite number tests for it.
  float v;
  memcpy(&v, &bits, sizeof v);
  return v;
}
static inline uint64_t kv_ss_double_bits(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits;
}
static inline double kv_ss_bits_double(uint64_t bits) {
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}
// 1.0f is stored as 3F 80 00 00 here and as 00 00 80 3F by the little-endian twin. Reading with
// the wrong twin reports no error, just another number.
static inline void kv_ss_put_be_float(void *out, float v) { kv_ss_put_be32(out, kv_ss_float_bits(v)); }
static inline void kv_ss_put_be_double(void *out, double v) { kv_ss_put_be64(out, kv_ss_double_bits(v)); }
static inline float kv_ss_get_be_float(const void *in) { return kv_ss_bits_float(kv_ss_get_be32(in)); }
static inline double kv_ss_get_be_double(const void *in) { return kv_ss_bits_double(kv_ss_get_be64(in)); }
static inline void kv_ss_put_le_float(void *out, float v) { kv_ss_put_le32(out, kv_ss_float_bits(v)); }
static inline void kv_ss_put_le_double(void *out, double v) { kv_ss_put_le64(out, kv_ss_double_bits(v)); }
static inline float kv_ss_get_le_float(const void *in) { return kv_ss_bits_float(kv_ss_get_le32(in)); }
static inline double kv_ss_get_le_double(const void *in) { return kv_ss_bits_double(kv_ss_get_le64(in)); }

#endif
