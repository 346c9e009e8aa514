/*
** Tag interpreters and the tag manager: the descriptions of every element
** kind of the archive, the generic write of one object as one element, the
** reserved elements ("Null", "KVARoot", "EncryptedData"), and the kept
** unknown content that lets elements the program does not know survive a
** read and a write.
**
** The manager is one process-wide registry filled while modules initialise
** and only read afterwards; it takes no lock. An interpreter lives from its
** declaration to the manager's end. Declarations, children-list nodes and
** the other small objects of the model come from module 150's free lists
** (the engine heap while the module is not running); each block carries its
** origin in a header word so that it goes back to where it came from.
*/
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/kva/kva_private.h"
#include "ki/diagnostics.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "system/kit/cells.h"
#include "system/memory/allocation_failure.h"

namespace {

// Header of a pooled block: its free list, or null for the heap. Eight bytes
// keep the object behind it 8-aligned.
constexpr size_t kPoolHeader = 8;
static_assert(sizeof(KtFreeList) <= kPoolHeader, "the origin fits the header");

// Gives the payload size of each pool kind, without the header. KcTagArg and KcTagArgUnknown share
// one list, so its blocks fit the larger of the two. A kind without a case answers 0, which makes
// PoolAllocate use the heap.
size_t pool_block_size(KtNat32 kind) {
  switch (kind) {
    case KV_LA_POOL_TAG_ARG:
      return sizeof(KcTagArg) > sizeof(KcTagArgUnknown) ? sizeof(KcTagArg) : sizeof(KcTagArgUnknown);
    case KV_LA_POOL_TAG_ARG_EX: return sizeof(KcTagArgEx);
    case KV_LA_POOL_CHILDREN: return sizeof(KcTagChildrenList);
    case KV_LA_POOL_ATTR_VALUE: return sizeof(KcTagAttrValue);
    case KV_LA_POOL_ATTRIBUTES: return sizeof(KcTagAttributes);
    default: return 0;
  }
}

// The key of a legacy object record in reference maps: its payload word,
// which follows the 32-bit type word.
constexpr KtNat32 kTagEmbeddedObject = 0x22;
struct LegacyRecordHead {
  KtNat32 type;
  void *payload;
};

void report_unknown_written_back(const char *name) {
  KiDiagnosticBegin(KI_STATUS_INFO, KV_LA_MSG_UNKNOWN_WRITTEN_BACK, KI_MODULE_KVAIO);
  KiDiagnosticString(name);
  KiDiagnosticEnd();
}

}  // namespace

/* ---- Module state ---- */

void kv_la_model_initialise(KvKVAModelState *state) noexcept {
  // Zeroing leaves every free list null, so PoolAllocate creates each on first use, and sets the
  // map counter to 0, so the first number handed out is 1. Both unknown-content switches must be
  // set after the memset, or it would clear them.
  assert(state);
  std::memset(state, 0, sizeof *state);
  state->keep_unknown = KI_TRUE;
  state->write_back_unknown = KI_TRUE;
}

// The manager is ended even when state is null. With a state, each list is destroyed and its slot
// cleared whatever the earlier ones answered, and the answers are ORed together.
KtStatus kv_la_model_terminate(KvKVAModelState *state) noexcept {
  // Interpreters hold pooled declarations: they go before the lists.
  KtStatus status = KcTagManager::Terminate();
  if (!state) return status;
  for (KtFreeList &list : state->free_lists) {
    if (list) status |= KiFreeListDestroy(list);
    list = nullptr;
  }
  return status;
}

// Counts up before answering, so 0 is never a number of its own: it is what an interpreter starts
// with and what comes back when there is no module state.
KtNat32 kv_la_next_map_number() noexcept {
  KvKVAModelState *state = kv_la_model_state();
  return state ? ++state->map_counter : 0;
}

// Number of maps needed to index by map number. The extra one is for number 0: after 1 and 2 have
// been handed out the answer is 3, for maps 0, 1 and 2.
KtNat32 kv_la_reference_map_count() noexcept {
  KvKVAModelState *state = kv_la_model_state();
  return (state ? state->map_counter : 0) + 1;
}

// Null and empty text both give null, so a null result means failure only when the text was not
// empty. The caller owns the copy and frees it with KiDeallocate.
char *kv_la_string_copy(const char *text) noexcept {
  if (!text || !*text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

/* ---- Child records ---- */

KtKVAChild *kv_la_child_create(KtNat32 tag, void *object, KtNat32 group, KtNat32 flags) noexcept {
  // On failure nothing has been taken over: the caller gets null and still has to deal with the
  // object.
  KtKVAChild *record = static_cast<KtKVAChild *>(KiAllocate(sizeof(KtKVAChild)));
  if (record) *record = KtKVAChild{tag, object, group, flags};
  return record;
}

// Finds the interpreter by the record's tag and lets it destroy the object. Without one the object
// is left as it is and the call fails, since nothing else here knows how to take it apart. The
// record itself is neither freed nor cleared.
KtStatus kv_la_destroy_kva_object(_KtKVAObject *record) noexcept {
  if (!record || !record->object) return 0;
  KcTagManager *manager = KcTagManager::Current();
  KcTagIntBase *interpreter = manager ? manager->GetInterpreter(record->tag) : nullptr;
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  return interpreter->Destroy(record);
}

namespace {

// Reads the generator an interpreter of call-backs was declared with.
struct user_generator : KcTagIntUser {
  static KtKVARefGeneratorFunc of(const KcTagIntUser *interpreter) noexcept {
    // The member is named through the derived class, but the pointer's type belongs to
    // KcTagIntUser, so it can be applied to an interpreter that is not a user_generator.
    return interpreter->*(&user_generator::m_reference);
  }
};

}  // namespace

// Whether each reference the readers make through interpreter's generator
// holds a use of the object (as a consumer that takes one releases it); the
// plain generator hands out the bare object.
bool kv_la_reference_holds_use(const KcTagIntBase *interpreter) noexcept {
  // KcTagIntUnknown::RefGenerator counts a use with IncRef, so its references always have one to
  // give back. A call-back interpreter holds one only if it was declared with a generator;
  // otherwise it falls back to the base, which returns the object uncounted.
  if (kv_la_is_exactly<KcTagIntUnknown>(interpreter)) return true;
  return kv_la_is_exactly<KcTagIntUser>(interpreter) &&
         user_generator::of(static_cast<const KcTagIntUser *>(interpreter)) != nullptr;
}

// Empties a record without freeing it. An owned object is destroyed; a reference is destroyed only
// when its generator took a use, because otherwise the object belongs to another record and would
// be destroyed twice.
KtStatus kv_la_child_destruct(KtKVAChild *record) noexcept {
  if (!record) return 0;
  KtStatus status = 0;
  if (record->object && record->tag != KI_KVA_TAG_NONE) {
    bool owns = !(record->flags & KI_KVA_CHILD_REFERENCE);
    if (!owns) {
      KcTagManager *manager = KcTagManager::Current();
      owns = kv_la_reference_holds_use(manager ? manager->GetInterpreter(record->tag) : nullptr);
    }
    if (owns) {
      _KtKVAObject object{record->tag, record->object};
      status = kv_la_destroy_kva_object(&object);
    }
  }
  // Cleared even when the destruction failed, so a second call on the same record does nothing.
  record->tag = KI_KVA_TAG_NONE;
  record->object = nullptr;
  return status;
}

// Has the signature of the list's item call-back. Null is accepted, which matters because
// KcRootElement::ExtractNextChild leaves nodes with a null item behind.
void kv_la_child_destroy(void *record) noexcept {
  KtKVAChild *child = static_cast<KtKVAChild *>(record);
  kv_la_child_destruct(child);
  KiDeallocate(child);
}

void kv_la_child_list_destroy(_gref *list) noexcept {
  if (list) KiGenericReferenceDestroy(list, kv_la_child_destroy);
}

/* ---- Bases ---- */

KcKVObject::~KcKVObject() = default;
KcKVObjectFreeList::~KcKVObjectFreeList() = default;

// Takes a block from the kind's free list, creating that list on first use, or from the heap when
// there is no state, no such kind, no list or too large a size. The origin is written in front of
// the object, so PoolRelease needs neither kind nor size.
void *KcKVObjectFreeList::PoolAllocate(KtNat32 kind, size_t size) noexcept {
  KvKVAModelState *state = kv_la_model_state();
  const size_t block = kind < KV_LA_POOL_KINDS ? pool_block_size(kind) : 0;
  KtFreeList list = nullptr;
  // A derived class larger than its kind's block takes the heap.
  if (state && block && size <= block) {
    if (!state->free_lists[kind]) {
      const KvOptionalAllocations optional;  // without its list the block comes from the heap
      state->free_lists[kind] = KiFreeListCreate(KV_LA_FREE_LIST_BASE + kind,
                                                 static_cast<KtNat32>(block + kPoolHeader));
    }
    list = state->free_lists[kind];
  }
  // A list that cannot give a block means no memory: the heap is not
  // asked again, so that the object's maker sees the failure.
  unsigned char *p = list ? static_cast<unsigned char *>(KiFreeListAllocate(list))
                          : static_cast<unsigned char *>(KiAllocate(size + kPoolHeader));
  if (!p) return nullptr;
  // The list is null for a heap block, and PoolRelease tells the two origins apart by that.
  std::memcpy(p, &list, sizeof list);
  return p + kPoolHeader;
}

// Steps back over the header and returns the block to the origin recorded there. A pooled block
// must be released while its list still exists, which is why the model ends the manager before it
// destroys the lists.
void KcKVObjectFreeList::PoolRelease(void *block) noexcept {
  if (!block) return;
  unsigned char *p = static_cast<unsigned char *>(block) - kPoolHeader;
  KtFreeList list;
  std::memcpy(&list, p, sizeof list);
  if (list) KiFreeListDeallocate(list, p);
  else KiDeallocate(p);
}

// A missing or empty name is kept as null, and so is a name whose copy failed. A constructor
// cannot report the difference, so the makers of elements check the name afterwards.
KcElement::KcElement(KtNat32 id, const char *name) noexcept
    : m_id(id), m_name(name && *name ? kv_la_string_copy(name) : nullptr) {}

KcElement::~KcElement() {
  if (m_name) KiDeallocate(m_name);
}

// The comparison is exact and case-sensitive. An element without a name recognises nothing, not
// even an empty string.
bool KcElement::Recognize(const char *name) const noexcept {
  return name && m_name && std::strcmp(name, m_name) == 0;
}

/* ---- Element hash tables ----
** Invariant: m_count is the number of non-null records in m_table, or in
** the inline entries while m_inline is set; the two never serve at once.
** The inline entries stand in the hash table's order: buckets (id %
** m_buckets) ascending and, within one, the newest first store first, the
** order of its chains; so lists written from either hold their values
** alike. */

KcElementHashTable::KcElementHashTable(KtNat32 buckets) noexcept
    : m_table(KiHashTableCreate(buckets)), m_count(0) {}

KcElementHashTable::KcElementHashTable(KtNat32 buckets, InlineEntry *entries, KtNat32 capacity) noexcept
    : m_table(nullptr), m_count(0), m_inline(entries), m_inline_capacity(capacity), m_buckets(buckets) {
  assert(entries && capacity > 0 && buckets % 2 == 1);
}

// Subclasses must call Release in their own destructors: DestroyElement is dispatched to the
// subclass, and by the time this destructor runs that part of the object is gone.
KcElementHashTable::~KcElementHashTable() {
  assert(m_count == 0 && "subclasses release their elements");
  DropNameIndex();
  if (m_table) KiHashTableDestroy(m_table);
}

// Each name's elements in table order, so the first that recognises a name
// is the one a walk of the table would find.
struct KcElementHashTable::NameIndex {
  // The keys are views of the elements' own name strings, not copies, so the index has to be
  // dropped before an element in it is destroyed.
  std::unordered_map<std::string_view, std::vector<KcElement *>> names;
};

// Changes come before the readers (a manager is filled while modules
// initialise); the lock keeps two first readers from walking the table's
// cursor at once.
namespace {
std::mutex name_index_lock;
}  // namespace

void KcElementHashTable::DropNameIndex() noexcept {
  // The exchange takes the pointer and clears it in one step, so an index is deleted once.
  // Deleting null, when none was built, does nothing.
  delete m_names.exchange(nullptr, std::memory_order_acq_rel);
}

// Moves the inline entries into a real hash table. The new table is put in place only when every
// entry is stored, so a failure leaves the inline entries serving as before.
KtStatus KvLaInlineTable::Spill(KcElementHashTable &t) noexcept {
  KtHashTable table = KiHashTableCreate(t.m_buckets);
  if (!table) return KI_STATUS_NO_MEMORY;
  // Runs backwards because a chain puts the newest store first. With 11 buckets, ids 3 and 14
  // share bucket 3; if 14 came later the entries read 14, 3. Storing 3 and then 14 gives the chain
  // 14, 3 again, so the order of a walk does not change.
  for (KtNat32 i = t.m_inline_used; i-- > 0;) {
    if (KiHashTableStoreRecord(table, t.m_inline[i].id, t.m_inline[i].element)) {
      KiHashTableDestroy(table);
      return KI_STATUS_NO_MEMORY;
    }
  }
  t.m_table = table;
  t.m_inline = nullptr;
  return 0;
}

// The element belongs to the table only when the answer is 0; on any other answer the caller still
// owns it. An id that already has an element in the hash table is refused and not replaced.
KtStatus KcElementHashTable::AddElement(KcElement *element) noexcept {
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  if (!m_table && !m_inline) return KI_STATUS_NO_MEMORY;
  const KtNat32 id = element->GetId();
  if (m_inline) {
    if (KvLaInlineTable::Takes(*this, id)) return KvLaInlineTable::Add(*this, id, element);
    if (KtStatus spilled = KvLaInlineTable::Spill(*this)) return spilled;
  } else if (GetTableElem(id)) {
    return KI_STATUS_FAIL;
  }
  // The index is a snapshot of the table, so a name lookup after this change must build a new one.
  DropNameIndex();
  KtStatus status = KiHashTableStoreRecord(m_table, id, element);
  if (status == 0) ++m_count;
  return status;
}

// Takes the element out without destroying it; the caller owns it from then on. The entry stays
// with a null record, which the table walks skip and GetTableElem reports as absent, so the same
// id can be added again.
KcElement *KcElementHashTable::RemoveElement(KtNat32 id) noexcept {
  KcElement *element = GetElem(id);
  if (!element) return nullptr;
  if (m_inline) {
    for (KtNat32 i = 0; i < m_inline_used; ++i)
      if (m_inline[i].id == id) m_inline[i].element = nullptr;
  } else {
    DropNameIndex();
    KiHashTableStoreRecord(m_table, id, nullptr);  // replaces in place: no node needed
  }
  assert(m_count > 0);
  --m_count;
  return element;
}

KcElement *KcElementHashTable::GetTableElem(KtNat32 id) const noexcept {
  return m_table ? static_cast<KcElement *>(KiHashTableExtractRecord(m_table, id)) : nullptr;
}

// Turns a name into an id. From 16 elements in a hash table on, it builds an index once and uses
// it; below that, for inline entries, or without memory for the index, it walks. Both ways return
// the first element in table order that recognises the name, or else GetUnknownId().
KtInt32 KcElementHashTable::GetElemId(const char *name) noexcept {
  // A few elements are cheaper to walk than to index.
  constexpr KtNat32 kIndexFrom = 16;
  if (name && m_table && m_count >= kIndexFrom) {
    NameIndex *index = m_names.load(std::memory_order_acquire);
    if (!index) {
      std::lock_guard<std::mutex> hold(name_index_lock);
      // Looked at again under the lock, because another thread may have built the index while this
      // one waited.
      index = m_names.load(std::memory_order_acquire);
      if (!index) {
        // The function is noexcept, so an allocation failure that left it would end the program.
        try {
          auto made = std::make_unique<NameIndex>();
          made->names.reserve(m_count);
          for (KcElement *e = GetTableFirst(); e; e = GetTableNext())
            if (e->GetName()) made->names[e->GetName()].push_back(e);
          index = made.release();
          // Published only when complete. The release store pairs with the acquire load above, so
          // a thread that sees the pointer also sees the filled map.
          m_names.store(index, std::memory_order_release);
        } catch (const std::bad_alloc &) {
          // Without memory for the index the walk below still answers.
        }
      }
    }
    if (index) {
      const auto found = index->names.find(name);
      if (found != index->names.end())
        for (KcElement *e : found->second)
          if (e->Recognize(name)) return static_cast<KtInt32>(e->GetId());
      return GetUnknownId();
    }
  }
  for (KcElement *e = GetFirst(); e; e = GetNext())
    if (e->Recognize(name)) return static_cast<KtInt32>(e->GetId());
  return GetUnknownId();
}

// Starts the table's single cursor. A walk begun inside another one moves the same cursor and
// upsets the outer walk. When the first record is null, left by a removal, the search goes on to
// the next live one.
KcElement *KcElementHashTable::GetTableFirst() noexcept {
  if (!m_table) return nullptr;
  uintptr_t key;
  void *record = nullptr;
  if (!KiHashTableGetFirst(m_table, &key, &record)) return nullptr;
  return record ? static_cast<KcElement *>(record) : GetTableNext();
}

KcElement *KcElementHashTable::GetTableNext() noexcept {
  if (!m_table) return nullptr;
  uintptr_t key;
  void *record = nullptr;
  while (KiHashTableGetNext(m_table, &key, &record))
    if (record) return static_cast<KcElement *>(record);
  return nullptr;
}

// Destroys every element and the table. Afterwards neither a table nor inline entries exist, so a
// second call returns at once and AddElement refuses new elements.
void KcElementHashTable::Release() noexcept {
  if (!m_table && !m_inline) return;
  // Destroying an element does not touch this table, so one walk serves.
  DropNameIndex();
  for (KcElement *e = GetFirst(); e; e = GetNext()) DestroyElement(e);
  if (m_table) KiHashTableDestroy(m_table);
  m_table = nullptr;
  m_inline = nullptr;
  m_inline_used = 0;
  m_count = 0;
}

/* ---- Declarations ---- */

KcTagArg::KcTagArg(KtNat32 id, const char *name, KtNat32 type, KtNat32 unknown) noexcept
    : KcElement(id, name), m_type(type), m_unknown(unknown ? 1 : 0) {}
KcTagArg::~KcTagArg() = default;
KcTagArgUnknown::~KcTagArgUnknown() = default;
KcTagChildrenList::~KcTagChildrenList() = default;

KcTagArgEx::KcTagArgEx(KtNat32 id, const char *name, KtNat32 type, KtNat32 flags,
                       const KtData *default_value) noexcept
    : KcTagArg(id, name, type), m_flags(flags), m_enumeration(nullptr) {
  // Only the cell is copied. A string or array it points to is not duplicated, so it has to stay
  // valid as long as the declaration.
  if (default_value) m_default = *default_value;
  else std::memset(&m_default, 0, sizeof m_default);
}
KcTagArgEx::~KcTagArgEx() = default;

// The enumeration is an array ended by an entry with a null name; that entry is not counted.
// Without an enumeration the answer is 0.
KtNat32 KcTagArgEx::GetEnumerationValuesCount() const noexcept {
  KtNat32 n = 0;
  if (m_enumeration)
    while (m_enumeration[n].name) ++n;
  return n;
}

// The first entry with the value wins. Null means either that there is no enumeration or that the
// value is not listed in it.
const char *KcTagArgEx::GetEnumerationName(KtNat32 value) const noexcept {
  if (!m_enumeration) return nullptr;
  for (const KtEnumerationValue *e = m_enumeration; e->name; ++e)
    if (e->value == value) return e->name;
  return nullptr;
}

/* ---- The interpreter base ---- */

KcTagIntBase::KcTagIntBase(KtNat32 tag, const char *name, KtVersion version) noexcept
    : KcElement(tag & KI_KVA_TAG_MASK, name),
      KcElementHashTable(11),
      m_unknown(0),
      m_has_unknown_attributes(0),
      m_version(version),
      m_children(nullptr),
      m_children_cursor(nullptr),
      m_map_number(0) {}

KcTagIntBase::~KcTagIntBase() {
  // Released here while DestroyElement still resolves to this class, which deletes the
  // declarations. The base destructor would be too late.
  Release();
  while (m_children) {
    KcTagChildrenList *next = m_children->m_next;
    delete m_children;
    m_children = next;
  }
}

void KcTagIntBase::DestroyElement(KcElement *element) noexcept { delete static_cast<KcTagArg *>(element); }

// The default treats the object as one plain block from KiAllocate. A kind whose objects own
// further memory or have a destructor needs its own version.
KtStatus KcTagIntBase::Destroy(_KtKVAObject *record) noexcept {
  if (record && record->object) KiDeallocate(record->object);
  return 0;
}

void *KcTagIntBase::RefGenerator(_KtKVAObject *record) noexcept { return record ? record->object : nullptr; }

// The default keeps no unknown content. Write then finds no data and adds nothing to the element.
KtStatus KcTagIntBase::HandleUnknown(_KtKVAObject *, KtInt32, void **) noexcept { return KI_KVA_NOT_HANDLED; }

KtStatus KcTagIntBase::IndexChild(_KtKVAObject *, _KtKVAObject *, KtInt32) noexcept { return 0; }

// Registers a declaration and, for ids below kDirectDeclarations, also enters it in the m_direct
// array. Both extra steps wait until AddElement has accepted it, because on failure the caller
// deletes the declaration and m_direct would be left pointing at freed memory.
KtStatus KcTagIntBase::AddElementCheck(KcTagArg *declaration) noexcept {
  if (!declaration) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = AddElement(declaration);
  if (status) return status;
  if (declaration->IsUnknown()) m_has_unknown_attributes = 1;
  if (declaration->GetId() < kDirectDeclarations) m_direct[declaration->GetId()] = declaration;
  return 0;
}

// Creates and registers one declaration. The name may be null, as for the contents attribute of
// "EncryptedData". A declaration that lost its name to a failed copy is discarded, since it could
// never be found by name.
KtStatus KcTagIntBase::DeclareAttribute(KtNat32 id, const char *name, KtNat32 type, KtNat32 unknown) noexcept {
  if (id > KI_KVA_ATTRIBUTE_MAX) return KI_STATUS_BAD_ARGUMENT;
  KcTagArg *declaration = unknown ? new (std::nothrow) KcTagArgUnknown(id, name, type)
                                  : new (std::nothrow) KcTagArg(id, name, type);
  if (!declaration || !declaration->NameKept(name)) {
    delete declaration;
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = AddElementCheck(declaration);
  if (status) delete declaration;
  return status;
}

// Adding a child twice succeeds and keeps one node. New nodes go to the front, so a walk gives the
// latest first: after adding 5 and then 7 it yields 7, 5.
KtStatus KcTagIntBase::AddChild(KtNat32 child) noexcept {
  for (KcTagChildrenList *n = m_children; n; n = n->m_next)
    if (n->m_child == child) return 0;
  KcTagChildrenList *node = new (std::nothrow) KcTagChildrenList(child, m_children);
  if (!node) return KI_STATUS_NO_MEMORY;
  m_children = node;
  return 0;
}

// The cursor belongs to the interpreter, so only one walk over its children can be under way at a
// time. GetChildElementId answers -1 before a walk starts and after it has run out.
KtBoolean KcTagIntBase::GetFirstChildElemenet() noexcept {
  m_children_cursor = m_children;
  return m_children_cursor != nullptr;
}

KtBoolean KcTagIntBase::GetNextChildElemenet() noexcept {
  if (m_children_cursor) m_children_cursor = m_children_cursor->m_next;
  return m_children_cursor != nullptr;
}

KtInt32 KcTagIntBase::GetChildElementId() const noexcept {
  return m_children_cursor ? static_cast<KtInt32>(m_children_cursor->m_child) : -1;
}

KtNat32 KcTagIntBase::GetContentsType() const noexcept {
  const KcTagArg *contents = GetAttribute(KI_KVA_CONTENTS);
  return contents ? contents->GetType() : 0;
}

// Overrides the flag each declaration was given when it was declared. Declarations added later
// keep their own.
void KcTagIntBase::SetUnknown(KtNat32 flag) noexcept {
  m_unknown = flag ? 1 : 0;
  for (KcElement *e = GetFirst(); e; e = GetNext()) static_cast<KcTagArg *>(e)->SetUnknownFlag(m_unknown);
  // Every declaration now carries the interpreter's flag.
  m_has_unknown_attributes = m_unknown && GetCount() > 0;
}

// Writes one object as one element: system attributes, then either a reference to an earlier copy
// or the kept unknown attributes, the element's start through Atomise, the kept unknown children
// and the end. From the attribute list on, statuses are ORed, so a failed step does not skip the
// end or the restoring of the element id.
KtStatus KcTagIntBase::Write(KtNat32 word, KcWriter *writer, void *object, KtNat32 group, KtNat32 value) noexcept {
  if (!writer) return KI_STATUS_BAD_ARGUMENT;
  KvSystemAttributes system{group & 0xFFu, value, 0, m_id};
  KtStatus status = writer->SAX2SystemAttributes(system);
  if (status) return status;

  // The word may carry flag bits besides the tag; the interpreter's own id is joined in for the
  // steps that need both.
  const KtNat32 full = word | m_id;
  KvKVAModelState *state = kv_la_model_state();
  const bool references = !(state && state->no_references);
  const bool write_back = !state || state->write_back_unknown;

  if (references && (word & KI_KVA_TAG_AS_REFERENCE) && object) {
    void *key = object;
    // Legacy records are identified by their payload, not by the record's address, so two records
    // with the same payload count as the same object.
    if (m_id == kTagEmbeddedObject) key = static_cast<LegacyRecordHead *>(object)->payload;
    KtStatus reference = writer->WriteReference(full, key);
    if (reference == 0) return 0;           // written before: the reference stands in its place
    if (KI_FAILED(reference)) return reference;  // otherwise the answer only says "write it in full"
  }

  // The list lives for this call only: on the stack, its values inline.
  KcTagAttributes list;
  KcTagAttributes *attributes = &list;

  KcUnknownElement *unknown = nullptr;
  if (write_back && object) {
    _KtKVAObject record{full, object};
    void *data = nullptr;
    // The interpreter hands over content kept from an earlier read. Its attributes have to join
    // the list before Atomise, because that is where the start of the element is written with
    // them.
    if (HandleUnknown(&record, KI_KVA_UNKNOWN_WRITE, &data) == 0 && data) {
      unknown = static_cast<KcUnknownElement *>(data);
      if (unknown->GetAttributes()) status = attributes->MoveUnknown(nullptr, unknown->GetAttributes(), 0);
    }
  }

  // The element id tells whether a start is still waiting for its end. It is set to -1 so that a
  // start made by Atomise can be recognised, and the outer element's id is kept because this call
  // may be nested inside that element.
  const KtInt32 saved = writer->GetElementId();
  writer->SetElementId(-1);
  if (object || (word & KI_KVA_TAG_WRITE_NULL)) {
    status |= Atomise(writer, object, attributes);
  } else {
    // A null object is written as a "Null" element that carries the tag it stands for, unless the
    // word asks for the null to go to the interpreter itself. A null under tag 0x22 becomes "Null"
    // with tag 34, and KcTagIntNull::ReadPop turns it back into a null object of tag 0x22.
    KcTagIntBase *null_interpreter = KcTagManager::Find(KI_KVA_TAG_NULL);
    KtNat32 tag_number = full & KI_KVA_TAG_MASK;
    status |= null_interpreter ? null_interpreter->Atomise(writer, &tag_number, attributes)
                               : KI_STATUS_BAD_ARGUMENT;
  }

  // Written before the end so that the kept children stay inside this element. The report is made
  // only if everything up to here succeeded without even a warning.
  if (unknown) {
    status |= unknown->WriteAllSubElements(writer);
    if (status == 0) report_unknown_written_back(m_name);
  }
  // Atomise may have ended the element itself, or never started one; the id is then -1 and no end
  // is written.
  if (writer->GetElementId() != -1) status |= writer->SAX2EndElement(static_cast<KtNat32>(writer->GetElementId()));
  writer->SetElementId(saved);
  return status;
}

/* ---- Interpreters of call-backs ---- */

KcTagIntUser::KcTagIntUser(KtNat32 tag, const char *name, KtVersion version, KtKVAReadPushFunc read_push,
                           KtKVAReadPopFunc read_pop, KtKVAWriteFunc write, KtKVADestroyFunc destroy,
                           KtKVARefGeneratorFunc reference, KtKVAUnknownDataFunc unknown,
                           KtKVAIndexChildFunc index_child) noexcept
    : KcTagIntBase(tag, name, version),
      m_read_push(read_push),
      m_read_pop(read_pop),
      m_write(write),
      m_destroy(destroy),
      m_reference(reference),
      m_unknown_data(unknown),
      m_index_child(index_child) {}

KcTagIntUser::~KcTagIntUser() = default;

// A missing read call-back counts as success: an interpreter may need only one of the two, or
// neither.
KtStatus KcTagIntUser::ReadPush(KcTagStackElement *element) noexcept {
  return m_read_push ? m_read_push(element) : 0;
}

KtStatus KcTagIntUser::ReadPop(KcTagStackElement *element, KtStatus status) noexcept {
  return m_read_pop ? m_read_pop(element, status) : 0;
}

// Without a write call-back there is no way to produce the element, so this one fails where the
// missing read call-backs succeed.
KtStatus KcTagIntUser::Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  return m_write ? m_write(writer, object, attributes) : KI_STATUS_FAIL;
}

// Without a destroy call-back the object is freed as one plain block, so a kind with more complex
// objects must supply one.
KtStatus KcTagIntUser::Destroy(_KtKVAObject *record) noexcept {
  return m_destroy ? m_destroy(record) : KcTagIntBase::Destroy(record);
}

void *KcTagIntUser::RefGenerator(_KtKVAObject *record) noexcept {
  return m_reference ? m_reference(record) : KcTagIntBase::RefGenerator(record);
}

KtStatus KcTagIntUser::HandleUnknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  return m_unknown_data ? m_unknown_data(record, mode, data) : KI_KVA_NOT_HANDLED;
}

// A missing call-back answers with a warning here, unlike the base class, which answers 0.
KtStatus KcTagIntUser::IndexChild(_KtKVAObject *parent, _KtKVAObject *child, KtInt32 index) noexcept {
  return m_index_child ? m_index_child(parent, child, index) : KI_STATUS_WARNING;
}

/* ---- Unknown tags ---- */

KcTagIntUnknown::KcTagIntUnknown(KtNat32 tag, const char *name, KtVersion version) noexcept
    : KcTagIntBase(tag, name, version) {
  m_unknown = 1;
}

KcTagIntUnknown::~KcTagIntUnknown() = default;

// The object reader keeps unknown elements itself; it never asks these.
KtStatus KcTagIntUnknown::ReadPush(KcTagStackElement *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus KcTagIntUnknown::ReadPop(KcTagStackElement *, KtStatus) noexcept { return KI_STATUS_BAD_ARGUMENT; }

// Writes a kept element under its own tag and with its own attributes; the list passed in is not
// used. The interpreter's id serves only when the element has no tag. The end is left to Write,
// and since this class does not handle unknown data, Write does not add the children a second
// time.
KtStatus KcTagIntUnknown::Atomise(KcWriter *writer, void *object, KcTagAttributes *) noexcept {
  KcUnknownElement *element = static_cast<KcUnknownElement *>(object);
  if (!writer || !element) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 tag = element->GetTag() != KI_KVA_TAG_NONE ? element->GetTag() : m_id;
  KtStatus status = writer->SAX2StartElement(tag, element->GetAttributes());
  return status | element->WriteAllSubElements(writer);
}

// Gives up one use, the counterpart of RefGenerator. The element is deleted only when the last use
// goes, so several records may share it.
KtStatus KcTagIntUnknown::Destroy(_KtKVAObject *record) noexcept {
  if (record && record->object) static_cast<KcUnknownElement *>(record->object)->DecRef();
  return 0;
}

void *KcTagIntUnknown::RefGenerator(_KtKVAObject *record) noexcept {
  if (!record || !record->object) return nullptr;
  return static_cast<KcUnknownElement *>(record->object)->IncRef();
}

/* ---- "KVARoot" ---- */

KcTagIntRoot::KcTagIntRoot() noexcept : KcTagIntBase(KI_KVA_TAG_ROOT, "KVARoot", 0) {}
KcTagIntRoot::~KcTagIntRoot() = default;

KtStatus KcTagIntRoot::InitAttributes() noexcept {
  return DeclareAttribute(1, "xmlns:xsi", KI_TYPE_STRING) | DeclareAttribute(2, "xsi:noNamespaceSchemaLocation", KI_TYPE_STRING);
}

// Wraps the children read so far in a root element. Once detached they belong to this method: a
// failed allocation destroys them here, and after that the root owns them, so deleting the root
// when Return refuses it frees them too.
KtStatus KcTagIntRoot::ReadPop(KcTagStackElement *element, KtStatus) noexcept {
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  _gref *children = element->DetachChildren();
  KcRootElement *root = new (std::nothrow) KcRootElement(children);
  if (!root) {
    kv_la_child_list_destroy(children);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = element->Return(root);
  if (status) delete root;
  return status;
}

// The object writer writes the root's start and end itself.
KtStatus KcTagIntRoot::Atomise(KcWriter *, void *, KcTagAttributes *) noexcept { return KI_STATUS_BAD_ARGUMENT; }

KtStatus KcTagIntRoot::Destroy(_KtKVAObject *record) noexcept {
  if (record) delete static_cast<KcRootElement *>(record->object);
  return 0;
}

/* ---- "Null" ---- */

KcTagIntNull::KcTagIntNull() noexcept : KcTagIntBase(KI_KVA_TAG_NULL, "Null", 0x7040000u) {}
KcTagIntNull::~KcTagIntNull() = default;

KtStatus KcTagIntNull::InitAttributes() noexcept { return DeclareAttribute(1, "tag", KI_TYPE_NAT32); }

// Here object points to the tag number of the missing object, a 32-bit value that Write passes by
// address, not to an archived object.
KtStatus KcTagIntNull::Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  if (!writer || !object || !attributes) return KI_STATUS_BAD_ARGUMENT;
  KtData tag = kv_cell_nat32(*static_cast<const KtNat32 *>(object));
  KtStatus status = attributes->AddAttribute(1, &tag, 1);
  return status | writer->SAX2StartElement(KI_KVA_TAG_NULL, attributes);
}

// Returns a null object under the tag stored in the attribute, not under the tag of "Null", so the
// receiver learns which kind of object is absent. Flag bits are masked off.
KtStatus KcTagIntNull::ReadPop(KcTagStackElement *element, KtStatus) noexcept {
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  const KtData *tag = element->GetAttrValue(1, 1);
  if (!tag) return KI_STATUS_FAIL;
  return element->ReturnSpecial(nullptr, tag->value.n32 & KI_KVA_TAG_MASK);
}

/* ---- "EncryptedData" ---- */

KcTagIntEncryptedData::KcTagIntEncryptedData() noexcept : KcTagIntBase(KI_KVA_TAG_ENCRYPTED_DATA, "EncryptedData", 0) {}
KcTagIntEncryptedData::~KcTagIntEncryptedData() = default;

KtStatus KcTagIntEncryptedData::InitAttributes() noexcept {
  KtStatus status = DeclareAttribute(KI_KVA_CONTENTS, nullptr, KI_TYPE_NAT8_ARRAY);
  KcTagArgEx *type = new (std::nothrow) KcTagArgEx(1, "type", KI_TYPE_STRING, 1, nullptr);
  if (!type || !type->GetName()) {
    delete type;
    return status | KI_STATUS_NO_MEMORY;
  }
  KtStatus added = AddElementCheck(type);
  if (added) delete type;
  return status | added;
}

// The object is nested as a whole binary archive in attribute 0, so that a
// text archive carries it as opaque bytes (enciphered with the pages).
KtStatus KcTagIntEncryptedData::Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  if (!writer || !object || !attributes) return KI_STATUS_BAD_ARGUMENT;
  // The object handed in is a pair of tag and object, because the nested writer has to know under
  // which tag to write it.
  const _KtKVAObject *record = static_cast<const _KtKVAObject *>(object);
  KcGrowBuffer *buffer = new (std::nothrow) KcGrowBuffer(1024, 1024);
  if (!buffer) return KI_STATUS_NO_MEMORY;
  // The source takes over the buffer: after this succeeds the buffer is no longer deleted
  // separately, and releasing the source at the end is enough.
  KcDataSourceMemory *source = new (std::nothrow) KcDataSourceMemory(buffer, KI_KVA_FORM_BINARY);
  if (!source) {
    delete buffer;
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = source->ConstructStatus();
  if (status == 0) {
    KcObjectWriter nested;
    status = nested.Open(source);
    if (status == 0) status |= nested.Write(record->object, record->tag, 0, nullptr);
    status |= nested.Close();
  }
  if (!KI_FAILED(status)) {
    KtData type = kv_cell_string(kv_la_string_copy("element"));
    status |= type.value.str ? attributes->AddAttribute(1, &type, 0) : KI_STATUS_NO_MEMORY;
    if (status & KI_STATUS_FAIL) KiDeallocate(const_cast<char *>(type.value.str));  // refused: still ours
    unsigned char *bytes = nullptr;
    size_t length = 0;
    // The array cell counts in 32 bits, so a longer nested archive is refused instead of being cut
    // to a wrong length.
    if (source->GetBuffer()->DetachBuffer(&bytes, &length) != 0 || length > UINT32_MAX) {
      KiDeallocate(bytes);
      status |= KI_STATUS_FAIL;
    } else {
      KtData cell = kv_cell_array(KI_TYPE_NAT8_ARRAY, static_cast<KtNat32>(length), bytes);
      const KtStatus added = attributes->AddAttribute(KI_KVA_CONTENTS, &cell, 0);
      // Ownership of the bytes passes to the attribute list only when it accepts them; otherwise
      // they are freed here.
      if (added) KiDeallocate(bytes);
      status |= added;
    }
    if (!KI_FAILED(status)) status |= writer->SAX2StartElement(KI_KVA_TAG_ENCRYPTED_DATA, attributes);
  }
  source->Release();
  return status;
}

// Reads the nested archive out of the bytes and returns its object under the object's own tag, so
// the receiver does not see this wrapper. An element without bytes succeeds and returns nothing.
KtStatus KcTagIntEncryptedData::ReadPop(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  KtData *bytes = element->GetAttrValue(KI_KVA_CONTENTS, 1);
  if (!bytes) return 0;  // nothing nested
  if (bytes->type != KI_TYPE_NAT8_ARRAY || !bytes->value.array.data) {
    KcTagAttrValue::FreePayload(bytes);  // taken: ours to free
    return KI_STATUS_FAIL;
  }
  // The source owns the bytes from here on, even when it cannot be made whole.
  KcDataSourceMemory *source = new (std::nothrow) KcDataSourceMemory(
      static_cast<unsigned char *>(bytes->value.array.data), bytes->value.array.count, KI_KVA_FORM_BINARY);
  if (!source) {
    KcTagAttrValue::FreePayload(bytes);
    return KI_STATUS_NO_MEMORY;
  }
  // The cell lets go of the bytes, because the source owns them now and they must not be freed
  // twice.
  bytes->value.array.data = nullptr;
  KtStatus result = source->ConstructStatus();
  if (result == 0) {
    KcObjectReader nested;
    result = nested.Open(source);
    if (result == 0) {
      result = nested.Read(nullptr, 1);
      result |= nested.Close();
      // The result belongs to this method once taken. It is destroyed if reading or closing
      // failed, or if the element refuses it; only an accepted return passes it on.
      _KtKVAObject object = nested.TakeResult();
      if (KI_FAILED(result)) kv_la_destroy_kva_object(&object);
      else if (object.tag == KI_KVA_TAG_NONE) result |= KI_STATUS_WARNING;  // held no object
      else {
        const KtStatus returned = element->ReturnSpecial(object.object, object.tag);
        if (returned) kv_la_destroy_kva_object(&object);
        result |= returned;
      }
    }
  }
  source->Release();
  return result;
}

KtStatus KcTagIntEncryptedData::Destroy(_KtKVAObject *record) noexcept {
  if (!record || !record->object) return 0;
  // Nested objects are kept under their own tags; this tag never owns one.
  if ((record->tag & KI_KVA_TAG_MASK) == KI_KVA_TAG_ENCRYPTED_DATA) return KI_STATUS_BAD_ARGUMENT;
  return kv_la_destroy_kva_object(record);
}

/* ---- The tag manager ---- */

KcTagManager *KcTagManager::s_instance = nullptr;

KcTagManager::KcTagManager() noexcept : KcElementHashTable(101) {}

// Must run in this destructor so that DestroyElement still deletes the elements as interpreters.
KcTagManager::~KcTagManager() { Release(); }

void KcTagManager::DestroyElement(KcElement *element) noexcept { delete static_cast<KcTagIntBase *>(element); }

// The manager owns the interpreter only when this returns 0. A tag that already has an interpreter
// is refused, and the caller deletes the new one.
KtStatus KcTagManager::AddInterpreter(KcTagIntBase *interpreter) noexcept {
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  return AddElement(interpreter);
}

namespace {

// Attributes are declared before the interpreter is registered, so the manager never holds a
// half-declared one. On any failure the interpreter is still owned here and is deleted.
template <class Interpreter>
KtStatus add_builtin(KcTagManager *manager) {
  Interpreter *interpreter = new (std::nothrow) Interpreter;
  if (!interpreter) return KI_STATUS_NO_MEMORY;
  KtStatus status = interpreter->IsValid() && interpreter->GetName() ? interpreter->InitAttributes()
                                                                     : KI_STATUS_NO_MEMORY;
  if (status == 0) status = manager->AddInterpreter(interpreter);
  if (status) delete interpreter;
  return status;
}

}  // namespace

// Creates the manager on the first call. The pointer is stored only when all three built-in
// interpreters are in; otherwise the manager is deleted with those already added, null is
// returned, and the next call tries again.
KcTagManager *KcTagManager::Instance() noexcept {
  if (s_instance) return s_instance;
  KcTagManager *manager = new (std::nothrow) KcTagManager;
  if (!manager) return nullptr;
  KtStatus status = manager->IsValid() ? 0 : KI_STATUS_NO_MEMORY;
  if (status == 0) status = add_builtin<KcTagIntEncryptedData>(manager);
  if (status == 0) status = add_builtin<KcTagIntRoot>(manager);
  if (status == 0) status = add_builtin<KcTagIntNull>(manager);
  if (status) {
    delete manager;
    return nullptr;
  }
  s_instance = manager;
  return manager;
}

KtStatus KcTagManager::Terminate() noexcept {
  KcTagManager *manager = s_instance;
  // Cleared before the deletion, so the pointer never refers to a manager that is being destroyed.
  // A later Instance() would build a new one with only the built-in interpreters.
  s_instance = nullptr;
  delete manager;
  return 0;
}

KcTagIntBase *KcTagManager::Lookup(KtNat32 id) const noexcept {
  auto *found = static_cast<KcTagIntBase *>(GetElem(id));
  // Remembers the last interpreter found; a miss leaves the earlier one in place. The store is
  // atomic because lookups may come from several threads.
  if (found) m_last.store(found, std::memory_order_release);
  return found;
}

// Creates the manager if there is none yet, so null means either no memory for it or no
// interpreter for the tag.
KcTagIntBase *KcTagManager::Find(KtNat32 tag) noexcept {
  KcTagManager *manager = Instance();
  return manager ? manager->GetInterpreter(tag) : nullptr;
}

/* ---- Kept unknown elements ----
** Invariant: m_sub holds m_count records, each owned; m_references > 0
** while the element lives. */

KcUnknownElement::KcUnknownElement() noexcept
    : m_tag(KI_KVA_TAG_NONE), m_attributes(nullptr), m_references(1), m_sub(nullptr), m_count(0) {}

KcUnknownElement::~KcUnknownElement() {
  delete m_attributes;
  for (KtNat32 i = 0; i < m_count; ++i) kv_la_child_destroy(m_sub[i]);
  KiDeallocate(m_sub);
}

KcUnknownElement *KcUnknownElement::Create() noexcept { return new (std::nothrow) KcUnknownElement; }

KcUnknownElement *KcUnknownElement::IncRef() noexcept {
  ++m_references;
  return this;
}

// Returns null when the last use is gone, so that a caller can assign the result to its pointer
// and not keep a dangling one.
KcUnknownElement *KcUnknownElement::DecRef() noexcept {
  assert(m_references > 0);
  if (--m_references > 0) return this;
  delete this;
  return nullptr;
}

void KcUnknownElement::SetAttributes(KcTagAttributes *attributes) noexcept {
  // Without this test, setting the same list again would delete it and then keep the dead pointer.
  if (attributes == m_attributes) return;
  delete m_attributes;
  m_attributes = attributes;
}

// The element owns the record only when this returns 0. A failed reallocation leaves the old array
// and count untouched, so the element stays usable.
KtStatus KcUnknownElement::AddSubElem(KtKVAChild *record) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  if (m_count == UINT32_MAX) return KI_STATUS_NO_MEMORY;
  void *grown = KiReallocate(m_sub, (static_cast<size_t>(m_count) + 1) * sizeof *m_sub);
  if (!grown) return KI_STATUS_NO_MEMORY;
  m_sub = static_cast<KtKVAChild **>(grown);
  m_sub[m_count++] = record;
  return 0;
}

// In the order the records were added, which is the order the children
// stood in when they were read: kept content is written back unchanged.
KtStatus KcUnknownElement::WriteAllSubElements(KcWriter *writer) noexcept {
  KtStatus status = 0;
  for (KtNat32 i = 0; i < m_count; ++i) {
    const KtKVAChild *record = m_sub[i];
    if (record->tag == KI_KVA_TAG_NONE) continue;  // consumed
    KcTagIntBase *interpreter = KcTagManager::Find(record->tag);
    // A child whose tag has no interpreter is left out and noted in the status, while the
    // remaining children are still written.
    if (!interpreter) {
      status |= KI_STATUS_BAD_ARGUMENT;
      continue;
    }
    // A shared child may be written as a reference to a copy already in the archive; the others
    // are always written in full.
    const KtNat32 word = record->tag | ((record->flags & KI_KVA_CHILD_SHARED) ? KI_KVA_TAG_AS_REFERENCE : 0);
    status |= interpreter->Write(word, writer, record->object, record->group & 0xFFu, 0);
  }
  return status;
}

/* ---- Root elements ---- */

KcRootElement::KcRootElement(_gref *children) noexcept
    : m_children(children), m_cursor(children ? children->next : nullptr), m_end(0) {}

KcRootElement::~KcRootElement() { kv_la_child_list_destroy(m_children); }

// Shows the next child without taking it. The root still owns the record, and the cursor does not
// move.
KtKVAChild *KcRootElement::PeekNextChild() const noexcept {
  return m_end || !m_cursor ? nullptr : static_cast<KtKVAChild *>(m_cursor->item);
}

// Hands the next record to the caller, who then owns it. The list is circular and m_children is
// its last node, so the walk starts at m_children->next: for A, B, C with m_children at C, the
// calls give A, B, C and then null.
KtKVAChild *KcRootElement::ExtractNextChild() noexcept {
  if (m_end || !m_cursor) return nullptr;
  KtKVAChild *record = static_cast<KtKVAChild *>(m_cursor->item);
  // The item is emptied so that destroying the root does not destroy a record the caller already
  // has.
  m_cursor->item = nullptr;  // the list keeps the node, empty
  if (m_cursor == m_children) m_end = 1;
  else m_cursor = m_cursor->next;
  return record;
}

// Counts nodes, not remaining records: a child that was extracted still counts, because its node
// stays. A circular list has no null end, so the loop stops when it is back at its first node.
KtNat32 KcRootElement::GetChildrenCount() const noexcept {
  if (!m_children) return 0;
  KtNat32 n = 0;
  const _gref *node = m_children;
  do {
    ++n;
    node = node->next;
  } while (node != m_children);
  return n;
}

/* ---- Element handlers and the writer base ---- */

KcElementHandler::~KcElementHandler() = default;

KcWriter::KcWriter(KcDataSource *source) noexcept
    : m_valid(source ? 1 : 0),
      m_source(source),
      m_manager(KcTagManager::Instance()),
      m_system{0, 0, 0, 0},
      m_element(-1),
      m_write_flags(0) {}

KcWriter::~KcWriter() = default;

// Records which element is open. KcTagIntBase::Write reads this id after Atomise to decide whether
// an end is due, so a writer that replaces this method has to keep the id up to date as well.
KtStatus KcWriter::SAX2StartElement(KtNat32 word, KcTagAttributes *) noexcept {
  m_element = static_cast<KtInt32>(word & KI_KVA_TAG_MASK);
  return 0;
}

KtStatus KcWriter::SAX2EndElement(KtNat32) noexcept {
  m_element = -1;
  return 0;
}

KtStatus KcWriter::SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept {
  m_system = attributes;
  return 0;
}

/* ---- Flat interface ---- */

KcTagIntUser *KvKVAInterpreterDeclare(KtNat32 word, const char *name, KtVersion version,
                                      KtKVAReadPushFunc read_push, KtKVAReadPopFunc read_pop,
                                      KtKVAWriteFunc write, KtKVADestroyFunc destroy,
                                      KtKVARefGeneratorFunc reference, KtKVAUnknownDataFunc unknown,
                                      KtKVAIndexChildFunc index_child) noexcept {
  KcTagManager *manager = KcTagManager::Instance();
  // A tag can be declared once; a second declaration gets null and the first stays in force.
  if (!manager || manager->GetInterpreter(word)) return nullptr;
  KcTagIntUser *interpreter = new (std::nothrow)
      KcTagIntUser(word, name, version, read_push, read_pop, write, destroy, reference, unknown, index_child);
  // Registration comes last in this chain, so an interpreter deleted here is never known to the
  // manager. After success the manager owns it, and the returned pointer must not be deleted.
  if (!interpreter || !interpreter->IsValid() || !interpreter->NameKept(name) ||
      manager->AddInterpreter(interpreter) != 0) {
    delete interpreter;
    return nullptr;
  }
  // The number is drawn only after registration, so failed declarations use none up. Interpreters
  // without this flag stay on map 0.
  if (word & KI_KVA_TAG_OWN_MAP) interpreter->SetMapNumber(kv_la_next_map_number());
  return interpreter;
}

KtStatus KvKVAInterpreterWrite(KtNat32 word, KcWriter *writer, KtNat32 group, KtNat32 value, void *object) noexcept {
  KcTagIntBase *interpreter = KcTagManager::Find(word);
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  return interpreter->Write(word, writer, object, group, value);
}

KtStatus KvKVAInterpreterObjWrite(KcTagIntBase *interpreter, KcWriter *writer, KtNat32 group, KtNat32 value,
                                  void *object) noexcept {
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  // Passes the bare id without flag bits, so the object is not tried as a reference, and a null
  // object is written as a "Null" element.
  return interpreter->Write(interpreter->GetId(), writer, object, group, value);
}

KtStatus KvKVAWriteStartElement(KcWriter *writer, KtNat32 tag, KcTagAttributes *attributes) noexcept {
  if (!writer) return KI_STATUS_FAIL;
  return writer->SAX2StartElement(tag, attributes);
}

KtStatus KvKVAUnknownDataIncRef(void *data) noexcept {
  if (!data) return KI_STATUS_BAD_ARGUMENT;
  static_cast<KcUnknownElement *>(data)->IncRef();
  return 0;
}

// Gives up one use and may leave the element alive for other holders. Null is accepted here,
// whereas KvKVAUnknownDataIncRef refuses it.
KtStatus KvKVADestroyUnknownData(void *data) noexcept {
  if (data) static_cast<KcUnknownElement *>(data)->DecRef();
  return 0;
}
