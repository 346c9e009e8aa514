/*
** The object model of the tagged archive (.kva).
**
** An archive stores trees of engine objects as elements. Each kind of
** element is described once by a tag interpreter (KcTagIntBase): a 24-bit
** tag id, a name, a version word, the attributes the element may carry, the
** kinds of child it may hold, and the call-backs that turn an object into
** an element and back. Every interpreter lives in one process-wide registry,
** the tag manager, which is filled while modules initialise and only read
** afterwards (no locks). Elements the program does not know are kept as
** KcUnknownElement records and written back unchanged.
**
** The writers (binary and XML) receive element events through KcWriter; the
** object reader builds objects with the read stack (KcTagStack of
** KcTagStackElement), whose elements hand their objects to their parents as
** child records. Attribute values (KcTagAttrValue) own their payload or only
** borrow it, value by value.
**
** Small objects (declarations, children-list nodes, attribute values and
** lists) come from free lists of module 150; the rest from the engine heap.
** Make every archive object with new (std::nothrow) and test for null.
** No class here locks: one archive is read or written by one thread.
*/
#ifndef KI_KVA_H
#define KI_KVA_H

#include "ki/containers.h"
#include "ki/kva_buffer.h"
#include "ki/kva_ids.h"
#include "ki/types.h"
#include "ki/version.h"

/* ---- Records ---- */

/* An object with its tag: what destroy, reference-generator and
   unknown-data call-backs receive and what a read returns. */
typedef struct _KtKVAObject {
  KtNat32 tag;
  void *object;
} _KtKVAObject;

/* One child of an element being read, or one kept sub-element of an
   unknown element. A heap block (KiAllocate); lists of them are generic
   reference rings. */
typedef struct _KtKVAChild {
  KtNat32 tag;     /* KI_KVA_TAG_NONE once consumed */
  void *object;    /* null once consumed */
  KtNat32 group;   /* low 8 bits: the group byte of the element */
  KtNat32 flags;   /* KI_KVA_CHILD_... */
} KtKVAChild;

/* The system attributes handed with every element. */
typedef struct _KvSystemAttributes {
  KtNat32 group;            /* 8-bit in a 32-bit word */
  KtNat32 value;
  KtNat32 reference_index;
  KtNat32 tag;
} KvSystemAttributes;

#ifdef __cplusplus

#include <atomic>
#include <cstddef>
#include <new>

static_assert(offsetof(_KtKVAObject, object) == sizeof(void *), "tag word, then the object");
static_assert(offsetof(KtKVAChild, group) == 2 * sizeof(void *) && sizeof(KvSystemAttributes) == 16,
              "record layouts the readers and writers share");

class KcDataSource;
class KcDataSourceAddress;
class KcElementHandler;
class KcWriter;
class KcTagAttributes;
class KcTagStackElement;
class KcTagIntBase;
class KcTagManager;
class KcKVASerializable;

/* Call-backs of an interpreter declared through the flat interface. */
typedef KtStatus (*KtKVAReadPushFunc)(KcTagStackElement *element);
typedef KtStatus (*KtKVAReadPopFunc)(KcTagStackElement *element, KtStatus status);
typedef KtStatus (*KtKVAWriteFunc)(KcWriter *writer, void *object, KcTagAttributes *attributes);
typedef KtStatus (*KtKVADestroyFunc)(_KtKVAObject *record);
typedef void *(*KtKVARefGeneratorFunc)(_KtKVAObject *record);
typedef KtStatus (*KtKVAUnknownDataFunc)(_KtKVAObject *record, KtInt32 mode, void **data);
typedef KtStatus (*KtKVAIndexChildFunc)(_KtKVAObject *parent, _KtKVAObject *child, KtInt32 index);
// The pop of an element whose children are nothing but references to
// objects read before, given as those objects in order instead of as child
// records; status as for the pop.
typedef KtStatus (*KtKVAReadReferencesFunc)(KcTagStackElement *element, KtStatus status, void *const *objects,
                                            KtNat32 count);

/* ---- Bases ---- */

// Heap object with a virtual destructor.
class KI_API KcKVObject {
 public:
  KI_KVA_HEAP_OBJECT
  virtual ~KcKVObject();
};

// Small object drawn from the free list KI_FREE_LIST_KVA_TAG_ARG + kind (the
// engine heap while the archive module is not running). Each concrete class
// states its kind through KI_KVA_POOLED_OBJECT.
class KI_API KcKVObjectFreeList {
 public:
  virtual ~KcKVObjectFreeList();
  virtual KtNat32 VGetFreeListId() const noexcept = 0;
  static void operator delete(void *block) noexcept { PoolRelease(block); }
  static void operator delete(void *block, const std::nothrow_t &) noexcept { PoolRelease(block); }
  // A block of size bytes for a class of that kind; null when none can be had.
  static void *PoolAllocate(KtNat32 kind, size_t size) noexcept;
  static void PoolRelease(void *block) noexcept;
};

#define KI_KVA_POOLED_OBJECT(kind)                                                         \
  static void *operator new(size_t size, const std::nothrow_t &) noexcept {                \
    return PoolAllocate(kind, size);                                                       \
  }                                                                                        \
  KtNat32 VGetFreeListId() const noexcept override { return kind; }

// Something with an id and an optional name (an owned copy; an empty name
// is no name).
class KI_API KcElement {
 public:
  explicit KcElement(KtNat32 id = 0, const char *name = nullptr) noexcept;
  // Without a name: nothing to copy, so nothing out of line.
  KcElement(KtNat32 id, std::nullptr_t) noexcept : m_id(id), m_name(nullptr) {}
  virtual ~KcElement();
  KcElement(const KcElement &) = delete;
  KcElement &operator=(const KcElement &) = delete;
  // Both names exist and are equal byte for byte. An override may refuse
  // names but never take another: tables find names through an index of
  // their elements' own names.
  virtual bool Recognize(const char *name) const noexcept;
  KtNat32 GetId() const noexcept { return m_id; }
  const char *GetName() const noexcept { return m_name; }
  // False when a name was given but could not be copied.
  bool NameKept(const char *name) const noexcept { return !name || !*name || m_name; }

 protected:
  KtNat32 m_id;
  char *m_name;
};

// Elements keyed by id in a hash table. Removal leaves a null entry, which
// lookups and iteration pass over. Subclasses destroy their elements in
// their destructors through Release.
class KI_API KcElementHashTable {
 public:
  explicit KcElementHashTable(KtNat32 buckets) noexcept;
  virtual ~KcElementHashTable();
  KcElementHashTable(const KcElementHashTable &) = delete;
  KcElementHashTable &operator=(const KcElementHashTable &) = delete;
  virtual KtInt32 GetUnknownId() const noexcept = 0;
  virtual void DestroyElement(KcElement *element) noexcept = 0;

  bool IsValid() const noexcept { return m_table != nullptr || m_inline != nullptr; }
  // 0; KI_STATUS_BAD_ARGUMENT for null; KI_STATUS_FAIL when the id is present; KI_STATUS_NO_MEMORY without memory.
  KtStatus AddElement(KcElement *element) noexcept;
  // The removed element (the caller's now), null when absent.
  KcElement *RemoveElement(KtNat32 id) noexcept;
  // Inline tables (a handful of entries, read once per value) are searched
  // here; the hash table out of line.
  KcElement *GetElem(KtNat32 id) const noexcept {
    if (!m_inline) return GetTableElem(id);
    for (KtNat32 i = 0; i < m_inline_used; ++i)
      if (m_inline[i].id == id) return m_inline[i].element;
    return nullptr;
  }
  // Id of the first element that recognises name, else GetUnknownId().
  KtInt32 GetElemId(const char *name) noexcept;
  // Iteration in table order; one at a time per table, no additions during it.
  KcElement *GetFirst() noexcept {
    if (!m_inline) return GetTableFirst();
    m_cursor = 0;
    return GetNext();
  }
  KcElement *GetNext() noexcept {
    if (!m_inline) return GetTableNext();
    while (m_cursor < m_inline_used)
      if (KcElement *e = m_inline[m_cursor++].element) return e;
    return nullptr;
  }
  KtNat32 GetCount() const noexcept { return m_count; }
  // Destroy every element, then the table.
  void Release() noexcept;

 protected:
  // A small table a subclass keeps inline, its entries in the order the
  // hash table of that many buckets would hand them out (a removed one left
  // with a null element, as the hash table leaves its node). The hash table
  // is made only when the entries run out.
  struct InlineEntry {
    KtNat32 id;
    KtNat32 bucket;  // id % buckets
    KcElement *element;
  };
  KcElementHashTable(KtNat32 buckets, InlineEntry *entries, KtNat32 capacity) noexcept;

  KtHashTable m_table;
  KtNat32 m_count;

 private:
  friend struct KvLaInlineTable;    // the inline table's walk and spill
  KcElement *GetTableElem(KtNat32 id) const noexcept;
  KcElement *GetTableFirst() noexcept;
  KcElement *GetTableNext() noexcept;
  void DropNameIndex() noexcept;

  // Names of a hash table's elements, made by the first lookup by name and
  // dropped by any change: documents look up every element's name, and a
  // manager has hundreds. Readers on several threads share it.
  struct NameIndex;
  std::atomic<NameIndex *> m_names{nullptr};

  InlineEntry *m_inline = nullptr;  // null: the hash table serves
  KtNat32 m_inline_capacity = 0;
  KtNat32 m_inline_used = 0;
  KtNat32 m_buckets = 0;            // an odd prime, kept as it is by KiHashTableCreate
  KtNat32 m_cursor = 0;             // inline iteration: the next entry to look at
};

/* ---- Declarations ---- */

// The declaration of one attribute: 8-bit id, name, data-type code (0: any
// type, stored with each value) and the unknown flag.
class KI_API KcTagArg : public KcKVObjectFreeList, public KcElement {
 public:
  KI_KVA_POOLED_OBJECT(0)
  KcTagArg(KtNat32 id, const char *name, KtNat32 type, KtNat32 unknown = 0) noexcept;
  ~KcTagArg() override;
  virtual KtBoolean IsExtended() const noexcept { return 0; }
  KtNat32 GetType() const noexcept { return m_type; }
  KtNat32 IsUnknown() const noexcept { return m_unknown; }
  void SetUnknownFlag(KtNat32 flag) noexcept { m_unknown = flag ? 1 : 0; }

 protected:
  KtNat32 m_type;
  KtNat32 m_unknown;
};

// A declaration with a default value, flags and an enumeration table (the
// declaring module's, not owned, ended by a null name).
class KI_API KcTagArgEx : public KcTagArg {
 public:
  KI_KVA_POOLED_OBJECT(1)
  KcTagArgEx(KtNat32 id, const char *name, KtNat32 type, KtNat32 flags,
             const KtData *default_value) noexcept;
  ~KcTagArgEx() override;
  KtBoolean IsExtended() const noexcept override { return 1; }
  const KtData *GetDefault() const noexcept { return &m_default; }
  KtNat32 GetFlags() const noexcept { return m_flags; }
  void SetEnumerationTable(const KtEnumerationValue *table) noexcept { m_enumeration = table; }
  const KtEnumerationValue *GetEnumerationTable() const noexcept { return m_enumeration; }
  KtNat32 GetEnumerationValuesCount() const noexcept;
  // No bound check: callers stay below the count.
  const KtEnumerationValue *GetEnumerationValue(KtNat32 index) const noexcept { return &m_enumeration[index]; }
  const char *GetEnumerationName(KtNat32 value) const noexcept;

 protected:
  KtData m_default;
  KtNat32 m_flags;
  const KtEnumerationValue *m_enumeration;
};

// A declaration of an attribute the program does not know.
class KI_API KcTagArgUnknown : public KcTagArg {
 public:
  KcTagArgUnknown(KtNat32 id, const char *name, KtNat32 type) noexcept : KcTagArg(id, name, type, 1) {}
  ~KcTagArgUnknown() override;
};

// One node of an interpreter's list of allowed children.
class KI_API KcTagChildrenList : public KcKVObjectFreeList {
 public:
  KI_KVA_POOLED_OBJECT(3)
  KcTagChildrenList(KtNat32 child, KcTagChildrenList *next) noexcept : m_child(child), m_next(next) {}
  ~KcTagChildrenList() override;
  KtNat32 m_child;
  KcTagChildrenList *m_next;
};

/* ---- Interpreters ---- */

class KI_API KcTagIntBase : public KcKVObject, public KcElement, public KcElementHashTable {
 public:
  KcTagIntBase(KtNat32 tag, const char *name, KtVersion version) noexcept;
  ~KcTagIntBase() override;

  KtInt32 GetUnknownId() const noexcept override { return -1; }
  void DestroyElement(KcElement *element) noexcept override;
  virtual KtStatus ReadPush(KcTagStackElement *element) noexcept = 0;
  virtual KtStatus ReadPop(KcTagStackElement *element, KtStatus status) noexcept = 0;
  virtual KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept = 0;
  // Frees a non-null object with KiDeallocate.
  virtual KtStatus Destroy(_KtKVAObject *record) noexcept;
  // The key of the object in reference maps: the object.
  virtual void *RefGenerator(_KtKVAObject *record) noexcept;
  virtual KtStatus HandleUnknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept;
  virtual KtStatus IndexChild(_KtKVAObject *parent, _KtKVAObject *child, KtInt32 index) noexcept;
  virtual KtInt32 GetClass() const noexcept { return KI_KVA_CLASS_BUILTIN; }

  KtStatus InitAttributes() noexcept { return 0; }
  // Marks the interpreter as having unknown attributes when the declaration
  // is unknown, then adds it; a refused declaration stays the caller's.
  KtStatus AddElementCheck(KcTagArg *declaration) noexcept;
  // Makes and adds a plain (or unknown) declaration; KI_STATUS_NO_MEMORY without
  // memory, KI_STATUS_FAIL when the id is declared.
  KtStatus DeclareAttribute(KtNat32 id, const char *name, KtNat32 type, KtNat32 unknown = 0) noexcept;
  KcTagArg *GetAttribute(KtNat32 id) const noexcept {
    return id < kDirectDeclarations ? m_direct[id] : static_cast<KcTagArg *>(GetElem(id));
  }
  // 0 and no change when listed; else prepends; KI_STATUS_NO_MEMORY without memory.
  KtStatus AddChild(KtNat32 child) noexcept;
  // Cursor walk over the allowed children, newest first: 1 on a child.
  KtBoolean GetFirstChildElemenet() noexcept;
  KtBoolean GetNextChildElemenet() noexcept;
  KtInt32 GetChildElementId() const noexcept;
  KtBoolean HasContents() const noexcept { return GetElem(KI_KVA_CONTENTS) != nullptr; }
  KtNat32 GetContentsType() const noexcept;
  void SetUnknown(KtNat32 flag) noexcept;
  KtNat32 IsUnknown() const noexcept { return m_unknown; }
  KtNat32 HasUnknownAttributes() const noexcept { return m_has_unknown_attributes; }
  KtVersion GetVersion() const noexcept { return m_version; }
  KtNat32 GetMapNumber() const noexcept { return m_map_number; }
  void SetMapNumber(KtNat32 number) noexcept { m_map_number = number; }
  // Elements of this tag whose children are 1 to most references of
  // child_tag may be read whole by the binary reader, read standing for
  // the pop, which takes every one of them (none is left over as unused);
  // any other element of the tag still goes through its children.
  void SetReferenceRead(KtNat32 child_tag, KtKVAReadReferencesFunc read, KtNat32 most) noexcept {
    m_reference_tag = child_tag & KI_KVA_TAG_MASK;
    m_reference_read = read;
    m_reference_most = most;
  }
  KtKVAReadReferencesFunc GetReferenceRead() const noexcept { return m_reference_read; }
  KtNat32 GetReferenceTag() const noexcept { return m_reference_tag; }
  KtNat32 GetReferenceMost() const noexcept { return m_reference_most; }

  // Writes object as one element of this tag (group byte, value word).
  KtStatus Write(KtNat32 word, KcWriter *writer, void *object, KtNat32 group, KtNat32 value) noexcept;

 protected:
  KtNat32 m_unknown;
  KtNat32 m_has_unknown_attributes;
  KtVersion m_version;
  KcTagChildrenList *m_children;
  KcTagChildrenList *m_children_cursor;
  KtNat32 m_map_number;

 private:
  // The low ids, which nearly every element uses, by index: the readers and
  // writers ask once per value. Kept with the table by AddElementCheck, the
  // one way declarations come in.
  static constexpr KtNat32 kDirectDeclarations = 16;
  KcTagArg *m_direct[kDirectDeclarations] = {};
  KtKVAReadReferencesFunc m_reference_read = nullptr;
  KtNat32 m_reference_tag = 0;
  KtNat32 m_reference_most = 0;
};

// An interpreter of call-backs; any may be null.
class KI_API KcTagIntUser : public KcTagIntBase {
 public:
  KcTagIntUser(KtNat32 tag, const char *name, KtVersion version, KtKVAReadPushFunc read_push,
               KtKVAReadPopFunc read_pop, KtKVAWriteFunc write, KtKVADestroyFunc destroy,
               KtKVARefGeneratorFunc reference, KtKVAUnknownDataFunc unknown,
               KtKVAIndexChildFunc index_child) noexcept;
  ~KcTagIntUser() override;
  KtStatus ReadPush(KcTagStackElement *element) noexcept override;
  KtStatus ReadPop(KcTagStackElement *element, KtStatus status) noexcept override;
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept override;
  KtStatus Destroy(_KtKVAObject *record) noexcept override;
  void *RefGenerator(_KtKVAObject *record) noexcept override;
  KtStatus HandleUnknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept override;
  KtStatus IndexChild(_KtKVAObject *parent, _KtKVAObject *child, KtInt32 index) noexcept override;
  KtInt32 GetClass() const noexcept override { return KI_KVA_CLASS_USER; }

 protected:
  KtKVAReadPushFunc m_read_push;
  KtKVAReadPopFunc m_read_pop;
  KtKVAWriteFunc m_write;
  KtKVADestroyFunc m_destroy;
  KtKVARefGeneratorFunc m_reference;
  KtKVAUnknownDataFunc m_unknown_data;
  KtKVAIndexChildFunc m_index_child;
};

// The interpreter of a serializable class; forwards to it while linked.
class KI_API KcTagIntUser2 : public KcTagIntBase {
 public:
  KcTagIntUser2(KtNat32 tag, const char *name, KtVersion version,
                KcKVASerializable *serializable) noexcept;
  ~KcTagIntUser2() override;
  KtStatus ReadPush(KcTagStackElement *element) noexcept override;
  KtStatus ReadPop(KcTagStackElement *element, KtStatus status) noexcept override;
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept override;
  KtStatus Destroy(_KtKVAObject *record) noexcept override;
  void *RefGenerator(_KtKVAObject *record) noexcept override;
  KtStatus HandleUnknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept override;
  KtStatus IndexChild(_KtKVAObject *parent, _KtKVAObject *child, KtInt32 index) noexcept override;
  KtInt32 GetClass() const noexcept override { return KI_KVA_CLASS_USER; }
  KcKVASerializable *GetSerializable() const noexcept { return m_serializable; }
  void SetSerializable(KcKVASerializable *serializable) noexcept { m_serializable = serializable; }

 protected:
  KcKVASerializable *m_serializable;  // not owned
};

// A tag an archive defines but the program does not; its objects are
// KcUnknownElement records, reference counted.
class KI_API KcTagIntUnknown : public KcTagIntBase {
 public:
  KcTagIntUnknown(KtNat32 tag, const char *name, KtVersion version) noexcept;
  ~KcTagIntUnknown() override;
  KtStatus ReadPush(KcTagStackElement *element) noexcept override;
  KtStatus ReadPop(KcTagStackElement *element, KtStatus status) noexcept override;
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept override;
  KtStatus Destroy(_KtKVAObject *record) noexcept override;
  void *RefGenerator(_KtKVAObject *record) noexcept override;
};

// "KVARoot": its read wraps the children in a KcRootElement.
class KI_API KcTagIntRoot : public KcTagIntBase {
 public:
  KcTagIntRoot() noexcept;
  ~KcTagIntRoot() override;
  KtStatus InitAttributes() noexcept;
  KtStatus ReadPush(KcTagStackElement *element) noexcept override { return 0; }
  KtStatus ReadPop(KcTagStackElement *element, KtStatus status) noexcept override;
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept override;
  KtStatus Destroy(_KtKVAObject *record) noexcept override;
};

// "Null": stands for a null object of the tag in its attribute "tag".
class KI_API KcTagIntNull : public KcTagIntBase {
 public:
  KcTagIntNull() noexcept;
  ~KcTagIntNull() override;
  KtStatus InitAttributes() noexcept;
  KtStatus ReadPush(KcTagStackElement *element) noexcept override { return 0; }
  KtStatus ReadPop(KcTagStackElement *element, KtStatus status) noexcept override;
  // object points to the tag number (KtNat32) of the null object.
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept override;
  KtStatus Destroy(_KtKVAObject *record) noexcept override { return 0; }
};

// "EncryptedData": an object nested as a whole binary archive.
class KI_API KcTagIntEncryptedData : public KcTagIntBase {
 public:
  KcTagIntEncryptedData() noexcept;
  ~KcTagIntEncryptedData() override;
  KtStatus InitAttributes() noexcept;
  KtStatus ReadPush(KcTagStackElement *element) noexcept override { return 0; }
  KtStatus ReadPop(KcTagStackElement *element, KtStatus status) noexcept override;
  // object is the _KtKVAObject to nest.
  KtStatus Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept override;
  KtStatus Destroy(_KtKVAObject *record) noexcept override;
};

// The registry of all interpreters, one per process.
class KI_API KcTagManager : public KcElementHashTable, public KcKVObject {
 public:
  // The manager, made with the built-in interpreters on first use; null
  // when it cannot be made.
  static KcTagManager *Instance() noexcept;
  // The manager when it exists; never makes one.
  static KcTagManager *Current() noexcept { return s_instance; }
  // Deletes the manager with every interpreter; the next Instance() makes a new one.
  static KtStatus Terminate() noexcept;
  // The interpreter of tag & 0xFFFFFF of the manager (made on demand), or null.
  static KcTagIntBase *Find(KtNat32 tag) noexcept;

  KtInt32 GetUnknownId() const noexcept override { return -1; }
  void DestroyElement(KcElement *element) noexcept override;
  // Elements come in runs of one tag: the last interpreter found is asked
  // first. Interpreters live as long as the manager, so it never dangles.
  KcTagIntBase *GetInterpreter(KtNat32 tag) const noexcept {
    KcTagIntBase *last = m_last.load(std::memory_order_acquire);
    if (last && last->GetId() == (tag & KI_KVA_TAG_MASK)) return last;
    return Lookup(tag & KI_KVA_TAG_MASK);
  }
  // AddElement of an interpreter: KI_STATUS_FAIL when its tag is declared (the caller keeps it).
  KtStatus AddInterpreter(KcTagIntBase *interpreter) noexcept;

 private:
  KcTagManager() noexcept;
  ~KcTagManager() override;
  KcTagIntBase *Lookup(KtNat32 id) const noexcept;
  static KcTagManager *s_instance;
  mutable std::atomic<KcTagIntBase *> m_last{nullptr};
};

/* ---- Kept unknown content and read results ---- */

// An element kept because the program could not interpret it, or the
// unknown part of a known element: tag, attributes (owned) and sub-element
// records (owned), reference counted. Sub-elements are written back in the
// order they were added.
class KI_API KcUnknownElement : public KcKVObject {
 public:
  // A new element with one reference, or null.
  static KcUnknownElement *Create() noexcept;
  KcUnknownElement *IncRef() noexcept;
  // Destroys the element at zero references and returns null; else itself.
  KcUnknownElement *DecRef() noexcept;
  // Takes the record; KI_STATUS_NO_MEMORY (record still the caller's) without memory.
  KtStatus AddSubElem(KtKVAChild *record) noexcept;
  KtStatus WriteAllSubElements(KcWriter *writer) noexcept;

  KtNat32 GetTag() const noexcept { return m_tag; }
  void SetTag(KtNat32 tag) noexcept { m_tag = tag; }
  KcTagAttributes *GetAttributes() const noexcept { return m_attributes; }
  // Takes ownership; an earlier list is destroyed.
  void SetAttributes(KcTagAttributes *attributes) noexcept;
  KtNat32 GetRefCount() const noexcept { return m_references; }
  KtNat32 GetSubElemsCount() const noexcept { return m_count; }
  KtKVAChild *GetSubElem(KtNat32 index) const noexcept { return index < m_count ? m_sub[index] : nullptr; }

 private:
  KcUnknownElement() noexcept;
  ~KcUnknownElement() override;
  KtNat32 m_tag;
  KcTagAttributes *m_attributes;
  KtNat32 m_references;
  KtKVAChild **m_sub;
  KtNat32 m_count;
};

// What a read of a root element gives: its child records, handed out one
// by one.
class KI_API KcRootElement : public KcKVObject {
 public:
  // Takes the list (a ring of KtKVAChild records, may be null).
  explicit KcRootElement(_gref *children) noexcept;
  ~KcRootElement() override;
  KtKVAChild *PeekNextChild() const noexcept;
  // The next record, now the caller's (free it with KiDeallocate); null at the end.
  KtKVAChild *ExtractNextChild() noexcept;
  KtNat32 GetChildrenCount() const noexcept;

 private:
  _gref *m_children;
  _gref *m_cursor;
  KtBoolean m_end;
};

/* ---- Attributes ---- */

// One attribute value: id, a KtData cell copied word for word, and whether
// the value owns its payload (strings, arrays and string lists).
class KI_API KcTagAttrValue final : public KcKVObjectFreeList, public KcElement {
 public:
  KI_KVA_POOLED_OBJECT(4)
  KcTagAttrValue(KtNat32 id, const KtData *value, KtNat32 owned) noexcept
      : KcElement(id, nullptr), m_value(value ? *value : KtData{}), m_owned(owned ? 1 : 0), m_valid(true) {}
  // Copies the id, the flag and the cell; an owned payload is copied too.
  // When that copy cannot be made the copy holds a null cell (IsValid false).
  KcTagAttrValue(const KcTagAttrValue &other) noexcept;
  ~KcTagAttrValue() override;
  bool Recognize(const char *) const noexcept override { return false; }
  KtData *GetData() noexcept { return &m_value; }
  KtNat32 IsOwned() const noexcept { return m_owned; }
  void SetOwned(KtNat32 owned) noexcept { m_owned = owned ? 1 : 0; }
  bool IsValid() const noexcept { return m_valid; }
  // Frees what a cell of that kind owns and clears its pointer.
  static void FreePayload(KtData *cell) noexcept;
  // A value read into its list's own storage: the list owns the payload
  // but it is no heap block. Anything that hands the payload on (a take,
  // a move to another list, a copy) first gives the value a block of its
  // own; false when memory runs out.
  void SetInList() noexcept { m_in_list = true; }
  bool InList() const noexcept { return m_in_list; }
  bool OwnPayload() noexcept;

 private:
  KtData m_value;
  KtNat32 m_owned;
  bool m_valid;
  bool m_in_list = false;
};

// The values of one element keyed by attribute id; at most one per id.
class KI_API KcTagAttributes final : public KcElementHashTable, public KcKVObjectFreeList {
 public:
  KI_KVA_POOLED_OBJECT(5)
  KcTagAttributes() noexcept;
  ~KcTagAttributes() override;
  KtInt32 GetUnknownId() const noexcept override { return -1; }
  void DestroyElement(KcElement *element) noexcept override;

  // A value from the cell, owned unless not_owned; KI_STATUS_FAIL for an id present (the
  // old value stays and the payload remains the caller's), KI_STATUS_BAD_ARGUMENT when
  // no value can be made or the id is not 8-bit.
  KtStatus AddAttribute(KtNat32 id, const KtData *value, KtNat32 not_owned) noexcept;
  // The stored cell, or null; take hands the payload to the caller. A take
  // that cannot give the caller a block of its own answers null and is
  // remembered (TakeRefused), so that the read it belongs to fails.
  KtData *GetValue(KtNat32 id, KtNat32 take) noexcept;
  bool TakeRefused() const noexcept { return m_take_refused; }
  KcTagAttrValue *GetAttrValue(KtNat32 id) const noexcept { return static_cast<KcTagAttrValue *>(GetElem(id)); }
  // The removed value, the caller's now (to delete), null when absent or
  // when it cannot be handed out (it then stays in the list).
  KcElement *RemoveElement(KtNat32 id) noexcept;
  // Moves every value of source here.
  KtStatus Transfer(KcTagAttributes *source) noexcept;
  // Mode bit 0x1: only values declared unknown by interpreter; bit 0x2: move, else copy.
  KtStatus MoveUnknown(KcTagIntBase *interpreter, KcTagAttributes *source, KtNat32 mode) noexcept;

  // The binary layout of the list (archive flags 0x2, 0x4 and 0x40).
  KtStatus writeAttr(KcTagIntBase *interpreter, KcWriteBuffer *buffer, KtNat32 flags) noexcept;
  KtStatus readAttr(KcTagIntBase *interpreter, KcReadBuffer *buffer, KtNat32 flags) noexcept;
  KtStatus skipAttr(KcTagIntBase *interpreter, KcReadBuffer *buffer, KtNat32 flags) noexcept;
  // A value in one of the list's own slots, or from the pool once they are
  // taken; null without memory. Not yet in the table.
  KcTagAttrValue *NewValue(KtNat32 id, const KtData *value, KtNat32 owned) noexcept;

 private:
  // The values in table order; at most KI_KVA_ATTRIBUTE_MAX + 1.
  KtNat32 Snapshot(KcTagAttrValue **values) noexcept;
  bool InSlot(const KcElement *element) const noexcept {
    const auto *p = reinterpret_cast<const unsigned char *>(element);
    const unsigned char *first = &m_slots[0][0];
    return p >= first && p < first + sizeof m_slots;
  }
  // Moves v, taken out of source's table, into this list; on a refusal v
  // is still source's, in neither table.
  KtStatus Adopt(KcTagAttributes *source, KcTagAttrValue *v) noexcept;

  friend struct KvLaListReader;  // reads payloads into the store

  static constexpr KtNat32 kInlineValues = 8;  // most elements carry fewer
  static constexpr KtNat32 kSlots = 4;         // values kept in the list itself
  static constexpr KtNat32 kStoreBytes = 128;  // short strings and arrays read into the list
  InlineEntry m_small[kInlineValues];
  // Values live in the list itself: an element's list costs no allocation
  // per value. A value in a slot moves to another list as a copy of its
  // cell (the payload changes hands, never its bytes).
  alignas(KcTagAttrValue) unsigned char m_slots[kSlots][sizeof(KcTagAttrValue)];
  KtNat32 m_slots_used = 0;  // bit i: slot i holds a value
  // Payloads of values read into this list, handed out front to back and
  // given back only with the list.
  alignas(8) unsigned char m_store[kStoreBytes];
  KtNat32 m_store_used = 0;
  bool m_take_refused = false;
};

/* ---- Element events ---- */

// Receiver of element events: writers and the object reader.
class KI_API KcElementHandler {
 public:
  virtual ~KcElementHandler();
  virtual KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept = 0;
  virtual KtStatus SAX2EndElement(KtNat32 word) noexcept = 0;
  virtual KtStatus SAX2ElementContents(KtData *cell) noexcept { return 0; }
  virtual KtStatus SAX2EndOfFile() noexcept { return 0; }
  virtual KtStatus SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept { return 0; }
  virtual KtStatus AddChild(void *object, KtNat32 word, KvSystemAttributes &attributes) noexcept {
    return KI_KVA_NOT_HANDLED;
  }
  virtual KtStatus AddIdxToPointerMap(void *null_object, KtNat32 index, KtNat32 map,
                                      KcDataSource *source) noexcept {
    return KI_KVA_NOT_HANDLED;
  }
};

// The base of the archive writers: records the element being written and
// the last system attributes.
class KI_API KcWriter : public KcElementHandler, public KcKVObject {
 public:
  explicit KcWriter(KcDataSource *source) noexcept;
  ~KcWriter() override;
  // Records the id of the element started (word & 0xFFFFFF).
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override;
  // No element pending afterwards.
  KtStatus SAX2EndElement(KtNat32 word) noexcept override;
  KtStatus SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept override;
  virtual KtStatus InitWrite(KcDataSourceAddress *address) noexcept = 0;
  virtual KtStatus FinalizeWrite() noexcept { return 0; }
  // 0 when a reference was written in place of the object; else the object
  // is to be written in full.
  virtual KtStatus WriteReference(KtNat32 word, void *object) noexcept { return KI_KVA_NOT_HANDLED; }
  virtual KtStatus WriteComment(const char *text) noexcept { return 0; }

  bool IsValid() const noexcept { return m_valid != 0; }
  KcDataSource *GetDataSource() const noexcept { return m_source; }
  // The element started and not yet ended, -1 when none.
  KtInt32 GetElementId() const noexcept { return m_element; }
  void SetElementId(KtInt32 id) noexcept { m_element = id; }
  const KvSystemAttributes &GetSystemAttributes() const noexcept { return m_system; }
  KtNat32 GetWriteFlags() const noexcept { return m_write_flags; }
  void SetWriteFlags(KtNat32 flags) noexcept { m_write_flags = flags; }

 protected:
  KtNat32 m_valid;
  KcDataSource *m_source;
  KcTagManager *m_manager;
  KvSystemAttributes m_system;
  KtInt32 m_element;
  KtNat32 m_write_flags;
};

/* ---- Archive objects and serializable classes ---- */

// An object paired with its interpreter; owns neither.
class KI_API KcKVAObject {
 public:
  KI_KVA_HEAP_OBJECT
  KcKVAObject() noexcept : m_interpreter(nullptr), m_object(nullptr) {}
  KcKVAObject(KcTagIntBase *interpreter, void *object) noexcept : m_interpreter(interpreter), m_object(object) {}
  KcKVAObject(KtNat32 tag, void *object) noexcept;
  KtNat32 GetTag() const noexcept;
  void *GetReference() const noexcept;
  KtStatus Destroy() noexcept;
  KcTagIntBase *GetInterpreter() const noexcept { return m_interpreter; }
  void *GetObject() const noexcept { return m_object; }

 private:
  KcTagIntBase *m_interpreter;
  void *m_object;
};

// A class that describes one element kind in code. Derive, override the
// virtual operations and call Init while the module initialises; the object
// must outlive every read and write of its tag. One read or write at a time.
class KI_API KcKVASerializable {
 public:
  KcKVASerializable() noexcept;
  virtual ~KcKVASerializable();
  KcKVASerializable(const KcKVASerializable &) = delete;
  KcKVASerializable &operator=(const KcKVASerializable &) = delete;

  virtual KtStatus InitAttributes() noexcept { return 0; }
  virtual KtStatus ReadPush(void **data) noexcept { return 0; }
  virtual KtStatus ReadPop(KtStatus status, void *data, void **object) noexcept { return 0; }
  virtual KtStatus Atomise(void *object) noexcept { return 0; }
  virtual KtStatus Destroy(void *object) noexcept;
  virtual void *RefGenerator(void *object) noexcept { return object; }
  virtual KtStatus HandleUnknown(void *object, KtInt32 mode, void **data) noexcept { return KI_KVA_NOT_HANDLED; }

  // Declares the tag and registers its interpreter; the status of
  // InitAttributes, or of the registration.
  KtStatus Init(KtNat32 word, const char *name, KtVersion version, KtNat32 unknown = 0) noexcept;
  // Only inside InitAttributes; flags and default are not kept.
  KtStatus AttributeDeclare(KtNat32 id, const char *name, KtNat32 type, KtNat32 flags = 0,
                            const KtData *default_value = nullptr) noexcept;
  KtStatus AttributeAdd(KtNat32 id, const KtData *value, KtNat32 not_owned) noexcept;
  KtStatus AttributeAdd(KtNat32 id, KtNat32 value, KtNat32 not_owned = 1) noexcept;
  KtStatus AttributeAdd(KtNat32 id, KtFloat value, KtNat32 not_owned = 1) noexcept;
  KtData *AttributeGet(KtNat32 id, KtNat32 take) noexcept;
  KtStatus WriteStartElement() noexcept;
  KtStatus WriteChildElement(KtNat32 word, void *object, KtNat32 group = 0, KtNat32 value = 0) noexcept;
  KtBoolean IsTxt() const noexcept;

  // The children of the element being read.
  void *FirstChild() noexcept;
  void *NextChild() noexcept;
  void *CurrentChildGetObject() const noexcept;
  KtNat32 CurrentChildGetTag() const noexcept;
  KtNat32 CurrentChildGetGroup() const noexcept;
  KtBoolean CurrentChildIsReference() const noexcept;
  void CurrentChildSetUsed() noexcept;
  KtStatus Return(void *object) noexcept;

  KtNat32 GetTagWord() const noexcept { return m_tag; }
  KcTagIntBase *GetInterpreter() const noexcept { return m_interpreter; }
  KcTagStackElement *GetCurrentElement() const noexcept { return m_element; }
  KcTagAttributes *GetCurrentAttributes() const noexcept { return m_attributes; }
  KcWriter *GetCurrentWriter() const noexcept { return m_writer; }

 private:
  friend class KcTagIntUser2;
  // The per-call state, saved around a nested call of the same object.
  struct CallState {
    KtNat32 start_written;
    KcTagStackElement *element;
    KcTagAttributes *attributes;
    KcWriter *writer;
    _gref *child_list;
    _gref *child_cursor;
    _gref *child_first;
  };
  CallState SaveState() const noexcept;
  void RestoreState(const CallState &state) noexcept;
  KtKVAChild *CurrentChild() const noexcept;

  KtNat32 m_start_written;
  KtNat32 m_initialised;
  KtNat32 m_tag;
  KcTagStackElement *m_element;
  KcTagAttributes *m_attributes;
  KcWriter *m_writer;
  KcTagIntBase *m_interpreter;
  _gref *m_child_list;
  _gref *m_child_cursor;
  _gref *m_child_first;
};

/* ---- The read stack ---- */

// One element being read: its interpreter, attributes (owned), child
// records (owned), user data of the read-push call-back and result.
class KI_API KcTagStackElement {
 public:
  KI_KVA_HEAP_OBJECT
  KcTagStackElement() noexcept;
  explicit KcTagStackElement(KcTagStackElement *parent) noexcept;
  KcTagStackElement(KcTagStackElement *parent, KcDataSource *source) noexcept;
  // Copies only the flags.
  KcTagStackElement(const KcTagStackElement &other) noexcept;
  KcTagStackElement &operator=(const KcTagStackElement &) = delete;
  virtual ~KcTagStackElement();

  void ResetMembers() noexcept;
  // Releases what the element holds and starts it again as the (parent,
  // source) constructor does.
  void Reuse(KcTagStackElement *parent, KcDataSource *source) noexcept;
  // Appends {tag, object, group, reference ? 3 : 0}; KI_STATUS_NO_MEMORY without memory.
  KtStatus AddChild(void *object, KtNat32 tag, KtNat32 group, KtBoolean is_reference) noexcept;
  // The next child record added here is entered in map of source under key.
  void AddResultToPointerMap(KtNat32 key, KtNat32 map, KcDataSource *source) noexcept;
  KtStatus ReturnSpecial(void *object, KtNat32 tag) noexcept;
  KtStatus Return(void *object) noexcept;
  KtData *GetAttrValue(KtNat32 id, KtNat32 take) noexcept;
  KtNat32 GetChildrenCount() const noexcept;
  KtNat32 GetUnusedChildrenCount() const noexcept;
  KtStatus AddSubStatus(KtStatus status) noexcept { return m_sub_status |= status; }
  KtStatus DestructResult() noexcept;
  KtStatus DestructAddedChildren() noexcept;
  KtStatus DestructChildren() noexcept;
  KtNat32 GetDepth() const noexcept;

  // Marks the current last child: what follows is added by the next child element.
  void MarkChildren() noexcept { m_marker = m_children; }
  // Hands the child list to the caller; the element keeps neither list nor marker.
  _gref *DetachChildren() noexcept;
  _gref *GetChildren() const noexcept { return m_children; }

  KcTagIntBase *GetInterpreter() const noexcept { return m_interpreter; }
  void SetInterpreter(KcTagIntBase *interpreter) noexcept { m_interpreter = interpreter; }
  // The element's tag id, KI_KVA_TAG_NONE without an interpreter.
  KtNat32 GetTag() const noexcept;
  KcTagAttributes *GetAttributes() const noexcept { return m_attributes; }
  // Takes ownership; an earlier list is destroyed.
  void SetAttributes(KcTagAttributes *attributes) noexcept;
  KcTagStackElement *GetParent() const noexcept { return m_parent; }
  void SetParent(KcTagStackElement *parent) noexcept { m_parent = parent; }
  void *GetUserData() const noexcept { return m_user_data; }
  void SetUserData(void *data) noexcept { m_user_data = data; }
  KtNat8 GetFlags() const noexcept { return m_flags; }
  void SetFlag(KtNat32 flags) noexcept { m_flags = static_cast<KtNat8>(m_flags | flags); }
  void ClearFlag(KtNat32 flags) noexcept { m_flags = static_cast<KtNat8>(m_flags & ~flags); }
  KtNat32 GetGroup() const noexcept { return m_group; }
  void SetGroup(KtNat32 group) noexcept { m_group = group; }
  KtStatus GetSubStatus() const noexcept { return m_sub_status; }
  KtNat32 GetResultTag() const noexcept { return m_result.tag; }
  void *GetResultObject() const noexcept { return m_result.object; }
  // Hands the result to the caller; the element then holds {-1, null}.
  _KtKVAObject TakeResult() noexcept;
  KcDataSource *GetDataSource() const noexcept { return m_source; }
  void SetDataSource(KcDataSource *source) noexcept { m_source = source; }
  KtKVAChild *GetLastReturned() const noexcept { return m_last_returned; }

 private:
  KtKVAChild *AppendChild(void *object, KtNat32 tag, KtNat32 group, KtNat32 flags, KtStatus *status) noexcept;

  KcTagIntBase *m_interpreter;
  KcTagAttributes *m_attributes;
  KcTagStackElement *m_parent;
  _gref *m_children;
  _gref *m_marker;
  void *m_user_data;
  KtNat8 m_flags;
  KtNat32 m_group;
  KtStatus m_sub_status;
  _KtKVAObject m_result;
  KcDataSource *m_source;
  KtNat32 m_pending_key;
  KtNat32 m_pending_map;
  KtKVAChild *m_last_returned;
};

// The elements of one read, the top first; owns them.
class KI_API KcTagStack {
 public:
  KI_KVA_HEAP_OBJECT
  KcTagStack() noexcept : m_top(nullptr) {}
  virtual ~KcTagStack();
  KcTagStack(const KcTagStack &) = delete;
  KcTagStack &operator=(const KcTagStack &) = delete;
  // The old top becomes the element's parent, and its children so far are
  // marked (what follows is added by this element).
  void Push(KcTagStackElement *element) noexcept;
  // The top, now the caller's; null when empty.
  KcTagStackElement *Pop() noexcept;
  KcTagStackElement *Top() const noexcept { return m_top; }
  bool IsEmpty() const noexcept { return m_top == nullptr; }
  KtNat32 GetDepth() const noexcept;

 private:
  KcTagStackElement *m_top;
};

/* ---- Flat interface ---- */

KI_BEGIN_DECLS

/* Declares an interpreter of call-backs for tag word & 0xFFFFFF (bit
   0x8000000: a reference map of its own); null when the tag is declared or
   memory runs out. */
KI_API KcTagIntUser *KvKVAInterpreterDeclare(KtNat32 word, const char *name, KtVersion version,
                                             KtKVAReadPushFunc read_push, KtKVAReadPopFunc read_pop,
                                             KtKVAWriteFunc write, KtKVADestroyFunc destroy,
                                             KtKVARefGeneratorFunc reference,
                                             KtKVAUnknownDataFunc unknown,
                                             KtKVAIndexChildFunc index_child) KI_NOEXCEPT;
/* Writes object as an element of tag word & 0xFFFFFF; KI_STATUS_BAD_ARGUMENT for an unknown tag. */
KI_API KtStatus KvKVAInterpreterWrite(KtNat32 word, KcWriter *writer, KtNat32 group, KtNat32 value,
                                      void *object) KI_NOEXCEPT;
/* The same through a given interpreter; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KvKVAInterpreterObjWrite(KcTagIntBase *interpreter, KcWriter *writer, KtNat32 group,
                                         KtNat32 value, void *object) KI_NOEXCEPT;
/* Starts an element from a write call-back; KI_STATUS_FAIL for a null writer. */
KI_API KtStatus KvKVAWriteStartElement(KcWriter *writer, KtNat32 tag, KcTagAttributes *attributes) KI_NOEXCEPT;

/* The read-push call-back's data of an element; set gives KI_STATUS_BAD_ARGUMENT for null. */
KI_API void *KvKVAReadStackGetData(KcTagStackElement *element) KI_NOEXCEPT;
KI_API KtStatus KvKVAReadStackSetData(KcTagStackElement *element, void *data) KI_NOEXCEPT;
/* ORs flags into the element's flag byte; KI_STATUS_FAIL for null. */
KI_API KtStatus KvKVAReadStackSetFlag(KcTagStackElement *element, KtNat32 flags) KI_NOEXCEPT;
/* An attribute of the element, or null; keep 0 hands its payload to the caller. */
KI_API KtData *KvKVAReadStackGetAttribute(KcTagStackElement *element, KtNat32 id, KtNat32 keep) KI_NOEXCEPT;

/* References of kept unknown data: add one (KI_STATUS_BAD_ARGUMENT for null), drop one (0). */
KI_API KtStatus KvKVAUnknownDataIncRef(void *data) KI_NOEXCEPT;
KI_API KtStatus KvKVADestroyUnknownData(void *data) KI_NOEXCEPT;

/* Destroys a record's object through its tag's interpreter; the record (the
   caller's storage) becomes {0xFFFFFFFF, null}. Null is allowed. */
KI_API KtStatus KiKVAObjectDestroy(_KtKVAObject *record) KI_NOEXCEPT;

KI_END_DECLS

#endif /* __cplusplus */

#endif
