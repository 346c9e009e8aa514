/*
** Page stream of a binary archive, one per data source: its page record,
** diagnostics and damage report (the KcPager class is in ki/kva_binary.h).
**
** After the magic, the pager header and the tag-definition block, a binary
** archive is a chain of fixed-size pages (2^n bytes, 128 at least when
** written). Each page may be compressed (zlib's one-shot compress) and
** enciphered (an encoder of the crypto module keyed per archive; the key
** travels in the header, raw in key mode 0, as the key store's wrapped text
** in key mode 1; the key store holds the page key only while the header it
** was made or read for is the pager's). Pages pass through a cache of
** about 5 MiB with least recently used eviction; compressed pages are found
** through an address table that is measured lazily as the file is read
** forward.
**
** Everything read from the stream is distrusted: header length, exponent,
** key lengths, record lengths, fills and next-page indices are checked, and
** a damaged stream gives a failure status and diagnostic 1361 or 1472 of
** module 150, never a read outside the data. One thread at a time.
*/
#ifndef KV_LA_PAGER_H
#define KV_LA_PAGER_H

#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/kva.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_binary.h"
#include "ki/kva_buffer.h"

class KcDataSource;

// Diagnostics of module 150 raised by the page stream.
constexpr KtInt32 KV_LA_MSG_PAGE_UNREADABLE = 1361;  // error: a page cannot be deciphered, decompressed or is damaged
constexpr KtInt32 KV_LA_MSG_DAMAGED_ARCHIVE = 1472;  // error (text): a header or definition field is out of range

// The object I/O manager's write version, read when writing a header.
#define KV_LA_CONTROL_WRITE_VERSION KI_CONTROL_IOMGR_WRITE_VERSION

// Reports a damaged archive (diagnostic 1472 with the fault as text); KI_STATUS_FAIL.
KtStatus kv_la_report_damaged(const char *fault) noexcept;

// One page of the stream, pooled on free list KI_FREE_LIST_KVA_PAGE.
class la_page : public KcKVObjectFreeList {
 public:
  KI_KVA_POOLED_OBJECT(7)
  la_page() noexcept = default;
  ~la_page() override;
  KtInt32 index = 0;
  KtInt32 next = -1;      // next page of the stream, -1 on the last
  KtNat32 fill = 0;       // bytes that hold data; never above the page size
  unsigned char *bytes = nullptr;  // page size bytes (KiAllocate)
  KtBoolean dirty = 0;
  KtNat32 read = 0;       // read position, never above fill
  la_page *prev_link = nullptr;  // towards the most recently used
  la_page *next_link = nullptr;  // towards the least recently used
};

#endif
