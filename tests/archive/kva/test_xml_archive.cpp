// The XML form of the archive: an element tree written as XML, checked by
// xmllint (well-formedness, the exported DTD and XML schema), read back
// through the expat parser into the same element events; escaping, the
// safety of the parser against outside files, and reading without parser.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ki/data.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/kva_text.h"
#include "ki/kva_xml.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "velum_xml_parser.h"
#include "system/kit/cells.h"
#include "support/temp_folder.h"

namespace {

// Writes small object trees through a text writer or a recording one, reads files back through the
// text reader, and compares the two lists of event lines. SetUp declares the elements and makes a
// temporary folder; the write functions turn each object into attributes and a start element and
// hand their children to the interpreter by tag. Tests that expect a file to be read install the
// XML parser first. Each writer or reader is destroyed before the data source it uses is released.
constexpr KtNat32 kXmlModule = 201;
// The module number sits above the lower 16 bits and the element number within them: 201 and 1
// give 13172737. Element numbers must stay below 65536. Flags are ORed in by the callers and taken
// off again with KI_KVA_TAG_MASK.
constexpr KtNat32 XmlTag(KtNat32 n) { return (kXmlModule << 16) | n; }
constexpr KtNat32 kXmlMaterial = XmlTag(1), kLayer = XmlTag(2), kValue = XmlTag(3), kEntity = XmlTag(4);
// Declared only by DeclareOddNames, so these two are absent from the exported schema and DTD.
constexpr KtNat32 kOddName = XmlTag(5), kUnknownName = XmlTag(6);
// Codes up to 49 give element numbers 101 to 149, clear of the six above.
constexpr KtNat32 kValueBase = XmlTag(100);  // + type code: the value elements

// The null name ends the table; its 0 is no value. The DTD test expects the entities in this
// order.
const KtEnumerationValue kFinishKinds[] = {{"Matte", 0}, {"Gloss", 1}, {"Metal", 2}, {nullptr, 0}};
// Bit 2 has no name on purpose, so a value of 6 shows what is written for bits the table does not
// cover.
const KtEnumerationValue kFlags[] = {{"FlagA", 1}, {"FlagB", 4}, {nullptr, 0}};
constexpr KtNat32 kValueTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 39, 42, 43, 44, 45, 48, 49};

// An object of the test vocabulary: a material with layers and values.
struct Layer {
  KtNat32 depth;
  std::string text;
};
struct XmlMaterial {
  std::string name;
  // The kind is one of the values in kFinishKinds, the flags a sum of those in kFlags; both may
  // hold numbers without a name.
  KtNat32 kind, flags;
  KtFloat weight;
  KtFloat colour[3];
  KtInt32 count;
  std::vector<Layer> layers;
  std::vector<KtInt32> values;
  // XmlMaterialWrite passes this object twice: the first time gives a full copy, the second a
  // reference to it.
  const XmlMaterial *shared = nullptr;  // written as a reference when seen before
  // Turned off for the document validated against the schema, which wants names where the entities
  // yield numbers.
  bool with_kind = true;
};

// The cells point into the layer, which stays alive through the start element. Contents go in
// under their own id and end up between the tags. No end element is sent here; that is left to the
// caller, as in the other write functions.
KtStatus LayerWrite(KcWriter *writer, void *object, KcTagAttributes *list) {
  const Layer *layer = static_cast<const Layer *>(object);
  KtData depth = kv_cell(KI_TYPE_NAT32);
  depth.value.n32 = layer->depth;
  KtData text = kv_cell(KI_TYPE_STRING);
  text.value.str = layer->text.c_str();
  // The bitwise OR evaluates both calls, unlike a logical one, and keeps the bits of any failure.
  const KtStatus status = list->AddAttribute(1, &depth, 1) | list->AddAttribute(KI_KVA_CONTENTS, &text, 1);
  return status | KvKVAWriteStartElement(writer, kLayer, list);
}

KtStatus ValueWrite(KcWriter *writer, void *object, KcTagAttributes *list) {
  KtData value = kv_cell(KI_TYPE_INT32);
  value.value.i32 = *static_cast<const KtInt32 *>(object);
  // The contents are declared without a type, so the type travels with the value and shows in the
  // file as a KtInt32_Value element.
  const KtStatus status = list->AddAttribute(KI_KVA_CONTENTS, &value, 1);
  return status | KvKVAWriteStartElement(writer, kValue, list);
}

// Gathers the attributes, starts the element and then writes the children, so that these fall
// inside it. The ids must match those given in Declare.
KtStatus XmlMaterialWrite(KcWriter *writer, void *object, KcTagAttributes *list) {
  const XmlMaterial *m = static_cast<const XmlMaterial *>(object);
  KtData name = kv_cell(KI_TYPE_STRING), kind = kv_cell(KI_TYPE_ENUM), flags = kv_cell(KI_TYPE_BITFIELD);
  KtData weight = kv_cell(KI_TYPE_FLOAT), colour = kv_cell(KI_TYPE_COLOUR), count = kv_cell(KI_TYPE_INT32);
  name.value.str = m->name.c_str();
  kind.value.n32 = m->kind;
  flags.value.n32 = m->flags;
  weight.value.f32 = m->weight;
  std::memcpy(colour.value.f, m->colour, sizeof m->colour);
  count.value.i32 = m->count;
  // A material without a kind adds a status of 0 for it, and the attribute is simply left out.
  KtStatus status = list->AddAttribute(1, &name, 1) | (m->with_kind ? list->AddAttribute(2, &kind, 1) : 0) |
                    list->AddAttribute(3, &flags, 1) | list->AddAttribute(4, &weight, 1) |
                    list->AddAttribute(5, &colour, 1) | list->AddAttribute(6, &count, 1);
  status |= KvKVAWriteStartElement(writer, kXmlMaterial, list);
  // The third argument is the group, written as _group_id="3"; values are written with group 0 and
  // carry no such attribute. The const_cast only suits the untyped interface, as LayerWrite just
  // reads the object.
  for (const Layer &layer : m->layers) status |= KvKVAInterpreterWrite(kLayer, writer, 3, 0, const_cast<Layer *>(&layer));
  for (const KtInt32 &v : m->values) status |= KvKVAInterpreterWrite(kValue, writer, 0, 0, const_cast<KtInt32 *>(&v));
  if (m->shared)
    for (int i = 0; i < 2; ++i)
      status |= KvKVAInterpreterWrite(kXmlMaterial | KI_KVA_TAG_AS_REFERENCE, writer, 0, 0, const_cast<XmlMaterial *>(m->shared));
  return status;
}

// The objects written belong to the tests, so the destroy callback has nothing to free.
KtStatus NoDestroy(_KtKVAObject *) { return 0; }

// The text of a value as the archive writes it, prefixed by its type code.
std::string ValueText(const KtData *cell) {
  // Strings skip the text writer, which gives null for an empty one. Null and empty strings both
  // come out as 10: with nothing after it.
  if (cell->type == KI_TYPE_STRING) return "10:" + std::string(cell->value.str ? cell->value.str : "");
  char *text = kv_la_write_data(cell);
  std::string s = std::to_string(cell->type) + ":" + (text ? text : "");
  // The text is null for kinds without a text form, and the line then ends after the colon.
  KiDeallocate(text);
  return s;
}

// Element events as lines, from a writer's or a reader's side.
class XmlRecorder : public KcWriter {
 public:
  // Needs no data source because InitWrite and the events it records write nothing out. One class
  // serves as the writer for the expected events and as the reader's handler for the actual ones.
  XmlRecorder() noexcept : KcWriter(nullptr) {}
  KtStatus InitWrite(KcDataSourceAddress *) noexcept override { return 0; }
  // Comes before the start element it belongs to, so the group is kept for the line that
  // SAX2StartElement makes.
  KtStatus SAX2SystemAttributes(KvSystemAttributes &a) noexcept override {
    group_ = a.group;
    if (!pending_index_) return 0;
    // The object reader enters the object once read, under its tag; a stand-in does here.
    void *object = reinterpret_cast<void *>(uintptr_t(0x5000) + pending_index_);
    // Uses the map, index and source saved by AddIdxToPointerMap; the tag is known only now. Index
    // 2 is entered as 0x5002, an address that is compared as a number and never followed. The
    // clearing below keeps the next element from being entered under the same index.
    const KtStatus status = pending_source_->MapEnterObject(pending_map_, pending_index_, object, a.tag);
    pending_index_ = 0;
    return status;
  }
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *list) noexcept override {
    std::string line = "start " + std::to_string(word & KI_KVA_TAG_MASK) + " group " + std::to_string(group_);
    // Sorted by id, so attributes that arrive in another order after reading still give the same
    // line.
    std::map<KtNat32, std::string> values;
    if (list)
      for (KcElement *e = list->GetFirst(); e; e = list->GetNext())
        values[e->GetId()] = ValueText(static_cast<KcTagAttrValue *>(e)->GetData());
    for (auto &[id, text] : values) line += " [" + std::to_string(id) + "=" + text + "]";
    // A null list, as the root has in WriteOddNames, gives a line without brackets.
    events.push_back(line);
    // Passed on so that the base class sees the start, as it does the matching end.
    return KcWriter::SAX2StartElement(word, list);
  }
  KtStatus SAX2EndElement(KtNat32 word) noexcept override {
    events.push_back("end " + std::to_string(word & KI_KVA_TAG_MASK));
    return KcWriter::SAX2EndElement(word);
  }
  KtStatus SAX2EndOfFile() noexcept override {
    // Sent when a file is read but not by WriteDocument, so the tests add this line to the
    // expected events themselves.
    events.push_back("eof");
    return 0;
  }
  KtStatus AddIdxToPointerMap(void *, KtNat32 index, KtNat32 map, KcDataSource *source) noexcept override {
    pending_index_ = index;  // the element's system attributes follow
    pending_map_ = map;
    pending_source_ = source;
    return 0;
  }
  KtStatus AddChild(void *object, KtNat32 word, KvSystemAttributes &a) noexcept override {
    // A reference arrives here instead of as a start element; the address printed is the one
    // entered for the earlier object.
    events.push_back("child " + std::to_string(word) + " object " + std::to_string(reinterpret_cast<uintptr_t>(object)));
    return 0;
  }
  std::vector<std::string> events;

 private:
  KtNat32 group_ = 0;
  KtNat32 pending_index_ = 0, pending_map_ = 0;
  KcDataSource *pending_source_ = nullptr;
};

std::string Slurp(const std::string &path) {
  // Binary mode keeps each byte and line end as written. A file that cannot be opened gives an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command; its exit status and what it printed (both streams).
int RunCommand(const std::string &command, std::string *output) {
  // Brings xmllint's messages on the error stream into the output. In a command of the form cd and
  // then xmllint, the redirection applies to xmllint.
  const std::string full = command + " 2>&1";
  FILE *pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  char chunk[512];
  // Emptied first, so one string can serve several runs.
  output->clear();
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output->append(chunk, n);
  const int status = pclose(pipe);
  // An exit status exists only if the command ended by itself; a death by signal gives -1, as a
  // failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XmlArchiveTest : public velum_test::EngineTest {
 protected:
  // The archive module has to be in place before Declare can use its functions, which SetUp
  // ensures by running the base class first.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryKVAIO), 0u); }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    velum_test::DiagnosticLog::Install();
    Declare();
    std::string pattern_in_temp = velum_test::TempName("velum_xml_XXXXXX");
    // mkdtemp replaces the six X characters in place, hence a writable buffer; dir_ then copies
    // the finished name.
    char *pattern = pattern_in_temp.data();
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string ignored;
    RunCommand("rm -rf '" + dir_ + "'", &ignored);
    // The declarations are dropped while the engine is still up, so this has to stay ahead of the
    // base class's TearDown.
    KcTagManager::Terminate();
    velum_test::EngineTest::TearDown();
  }

  // Builds the declaration by hand because the plain DeclareAttribute calls take no table of
  // names. The table is not copied here, so it should be a constant that lives as long as the
  // program.
  static void AddNamed(KcTagIntBase *interpreter, KtNat32 id, const char *name, KtNat32 type,
                       const KtEnumerationValue *names) {
    KcTagArgEx *declaration = new (std::nothrow) KcTagArgEx(id, name, type, 0, nullptr);
    ASSERT_NE(declaration, nullptr);
    declaration->SetEnumerationTable(names);
    // Not deleted here: the interpreter takes the declaration over.
    ASSERT_EQ(interpreter->AddElementCheck(declaration), 0u);
  }

  // The vocabulary: a material (attributes of six types, open content),
  // its layers (string contents), untyped values, an entity that holds
  // materials, and a value element per value type as the system has them.
  void Declare() {
    // The only element declared with a map of its own, and the one whose repeated objects
    // RepeatedObjectIsReadAsAReference expects as references by number.
    KcTagIntUser *material = KvKVAInterpreterDeclare(kXmlMaterial | KI_KVA_TAG_OWN_MAP, "Material", 0x08030000u, nullptr,
                                                     nullptr, XmlMaterialWrite, NoDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(material->DeclareAttribute(1, "name", KI_TYPE_STRING), 0u);
    AddNamed(material, 2, "kind", KI_TYPE_ENUM, kFinishKinds);
    AddNamed(material, 3, "flags", KI_TYPE_BITFIELD, kFlags);
    ASSERT_EQ(material->DeclareAttribute(4, "weight", KI_TYPE_FLOAT), 0u);
    ASSERT_EQ(material->DeclareAttribute(5, "colour", KI_TYPE_COLOUR), 0u);
    ASSERT_EQ(material->DeclareAttribute(6, "count", KI_TYPE_INT32), 0u);
    KcTagIntUser *layer = KvKVAInterpreterDeclare(kLayer, "Layer", 0x08030000u, nullptr, nullptr, LayerWrite,
                                                  NoDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(layer, nullptr);
    // Typed as a string, so the text stands directly on the start tag's line, as base coat does in
    // the layout test.
    ASSERT_EQ(layer->DeclareAttribute(KI_KVA_CONTENTS, "text", KI_TYPE_STRING), 0u);
    ASSERT_EQ(layer->DeclareAttribute(1, "depth", KI_TYPE_NAT32), 0u);
    KcTagIntUser *value = KvKVAInterpreterDeclare(kValue, "Value", 0x08030000u, nullptr, nullptr, ValueWrite,
                                                  NoDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(value, nullptr);
    // Type 0 leaves the contents open to any value type.
    ASSERT_EQ(value->DeclareAttribute(KI_KVA_CONTENTS, "value", 0), 0u);
    KcTagIntUser *entity = KvKVAInterpreterDeclare(kEntity, "Entity", 0x08030000u, nullptr, nullptr, nullptr,
                                                   NoDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(entity, nullptr);
    // Takes the bare tag number, without flags.
    ASSERT_EQ(entity->AddChild(kXmlMaterial & KI_KVA_TAG_MASK), 0u);
    // These elements have no write function; they add a declaration per type name to the
    // vocabulary and so to the exports.
    for (KtNat32 code : kValueTypes) {
      KcTagIntUser *v = KvKVAInterpreterDeclare(kValueBase + code, KiTypeGetTypeName(code), 0x08030000u, nullptr,
                                                nullptr, nullptr, NoDestroy, nullptr, nullptr, nullptr);
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(v->DeclareAttribute(KI_KVA_CONTENTS, "value", code), 0u);
    }
  }

  // Not in the common vocabulary, whose schema export must stay valid.
  void DeclareOddNames() {
    // Names that are no XML names, one that looks like an escape, and the
    // names the binary reader makes for unknown tags and attributes.
    KcTagIntUser *odd = KvKVAInterpreterDeclare(kOddName, "2 bad<name>&\"", 0x08030000u, nullptr, nullptr, nullptr,
                                                NoDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(odd, nullptr);
    ASSERT_EQ(odd->DeclareAttribute(KI_KVA_CONTENTS, "value", 0), 0u);
    ASSERT_EQ(odd->DeclareAttribute(1, "my attr=\"x\"", KI_TYPE_STRING), 0u);
    // Begins with a hyphen and holds a blank, neither of which an XML name allows there, and
    // carries a piece that looks like an escape as well.
    ASSERT_EQ(odd->DeclareAttribute(2, "-a_x41_ b", 0), 0u);
    // A legal name that looks like an escape: it must be written unchanged and still read back as
    // this attribute.
    ASSERT_EQ(odd->DeclareAttribute(3, "a_x41_", KI_TYPE_INT32), 0u);
    KcTagIntUser *unknown = KvKVAInterpreterDeclare(kUnknownName, "Unknown-1193046", 0x08030000u, nullptr, nullptr,
                                                    nullptr, NoDestroy, nullptr, nullptr, nullptr);
    ASSERT_NE(unknown, nullptr);
    ASSERT_EQ(unknown->DeclareAttribute(7, "UnknownArg-7", KI_TYPE_NAT32), 0u);
  }

  // Writes one element of each odd-named tag under a root element.
  static KtStatus WriteOddNames(KcWriter *writer) {
    // The odd elements have no write function, so their events are sent by hand: system
    // attributes, start, end, for each element under the root.
    KtStatus status = writer->InitWrite(nullptr);
    KvSystemAttributes system{0, 0, 0, KI_KVA_TAG_ROOT};
    status |= writer->SAX2SystemAttributes(system);
    status |= writer->SAX2StartElement(KI_KVA_TAG_ROOT, nullptr);
    {
      KcTagAttributes list;
      KtData contents = kv_cell(KI_TYPE_INT32), text = kv_cell(KI_TYPE_STRING), untyped = kv_cell(KI_TYPE_FLOAT);
      KtData plain = kv_cell(KI_TYPE_INT32);
      contents.value.i32 = 12;
      text.value.str = "v";
      untyped.value.f32 = 1.5f;
      plain.value.i32 = -8;
      status |= list.AddAttribute(KI_KVA_CONTENTS, &contents, 1) | list.AddAttribute(1, &text, 1) |
                list.AddAttribute(2, &untyped, 1) | list.AddAttribute(3, &plain, 1);
      // The same structure is used again, so the tag must be changed before each element; the
      // group stays 0.
      system.tag = kOddName & KI_KVA_TAG_MASK;
      status |= writer->SAX2SystemAttributes(system);
      status |= writer->SAX2StartElement(kOddName, &list);
      status |= writer->SAX2EndElement(kOddName);
    }
    {
      // A fresh list, so the attributes of the first element do not show up in the second.
      KcTagAttributes list;
      KtData number = kv_cell(KI_TYPE_NAT32);
      number.value.n32 = 99;
      status |= list.AddAttribute(7, &number, 1);
      system.tag = kUnknownName & KI_KVA_TAG_MASK;
      status |= writer->SAX2SystemAttributes(system);
      status |= writer->SAX2StartElement(kUnknownName, &list);
      status |= writer->SAX2EndElement(kUnknownName);
    }
    return status | writer->SAX2EndElement(KI_KVA_TAG_ROOT);
  }

  std::string WriteOddFile() {
    const std::string path = dir_ + "/odd.xml";
    // The source is given the stored copy's pointer, since the local string ends with this
    // function.
    path_keep_.push_back(path);
    KcDataSource *source = KvKVACreateDataSourceFileName(path_keep_.back().c_str(), KI_KVA_FORM_TEXT);
    EXPECT_NE(source, nullptr);
    {
      KcTxtWriter writer(source);
      EXPECT_EQ(WriteOddNames(&writer), 0u);
    }
    KvKVADataSourceRelease(source);
    return path;
  }

  static XmlMaterial Sample() {
    XmlMaterial m;
    // Holds all five characters XML reserves, and a tab, so one attribute covers the whole
    // escaping. The flags below, 5, are FlagA and FlagB together, and the floats are exact in
    // binary.
    m.name = "brushed <&\"'> steel\tgrade";
    m.kind = 1;
    m.flags = 5;
    m.weight = 0.5f;
    m.colour[0] = 0.25f, m.colour[1] = 1.0f, m.colour[2] = -2.0f;
    m.count = -42;
    m.layers = {{1, "base coat"}, {2, "a & b < c"}};
    m.values = {7, -3};
    return m;
  }

  // Writes the materials under a root element as the object writer does.
  template <class W>
  static KtStatus WriteDocument(W *writer, const std::vector<const XmlMaterial *> &materials) {
    // Works on a text writer or a recorder alike, so the same call yields both the file and the
    // events it should read back as.
    KtStatus status = writer->InitWrite(nullptr);
    KvSystemAttributes none{0, 0, 0, KI_KVA_TAG_ROOT};
    status |= writer->SAX2SystemAttributes(none);
    // The two root attributes are the namespace for schema instances and the schema's file name.
    // The list must live until the start element has been sent and is deleted right after.
    KcTagAttributes *root = new (std::nothrow) KcTagAttributes;
    KtData xsi = kv_cell(KI_TYPE_STRING), location = kv_cell(KI_TYPE_STRING);
    xsi.value.str = "http://www.w3.org/2001/XMLSchema-instance";
    location.value.str = KvKVAXMLSchemaGetFileName();
    status |= root->AddAttribute(1, &xsi, 1) | root->AddAttribute(2, &location, 1);
    status |= writer->SAX2StartElement(KI_KVA_TAG_ROOT, root);
    delete root;
    for (const XmlMaterial *m : materials)
      status |= KvKVAInterpreterWrite(kXmlMaterial, writer, 0, 0, const_cast<XmlMaterial *>(m));
    return status | writer->SAX2EndElement(KI_KVA_TAG_ROOT);
  }

  // The xmllint commands refer to archive.xml by name, and a second call with the default name
  // replaces the file.
  std::string WriteFile(const std::vector<const XmlMaterial *> &materials, const char *name = "archive.xml") {
    const std::string path = dir_ + "/" + name;
    // Adding a path may move the strings already stored, so it must not happen while an earlier
    // source is in use; each function here releases its source before it returns.
    path_keep_.push_back(path);
    KcDataSource *source = KvKVACreateDataSourceFileName(path_keep_.back().c_str(), KI_KVA_FORM_TEXT);
    EXPECT_NE(source, nullptr);
    {
      KcTxtWriter writer(source);
      // The inner block ends the writer before the source it writes to is released.
      EXPECT_EQ(WriteDocument(&writer, materials), 0u);
    }
    KvKVADataSourceRelease(source);
    return path;
  }

  // Reads path through the installed parser into a recorder.
  KtStatus ReadFile(const std::string &path, XmlRecorder *recorder) {
    path_keep_.push_back(path);
    KcDataSource *source = KvKVACreateDataSourceFileName(path_keep_.back().c_str(), KI_KVA_FORM_TEXT);
    EXPECT_NE(source, nullptr);
    KtStatus status;
    {
      KcTxtReader reader(recorder, source, 0);
      // The extra bit sets a reader that could not be made apart from one whose parse failed. Both
      // count as failures.
      status = reader.IsValid() ? reader.Read(nullptr, 1) : KI_STATUS_FAIL | 0x1000u;
    }
    KvKVADataSourceRelease(source);
    return status;
  }

  std::string dir_;
  std::vector<std::string> path_keep_;  // file sources keep the path pointer
};

TEST_F(XmlArchiveTest, WrittenDocumentHasTheArchiveLayout) {
  const XmlMaterial m = Sample();
  const std::string text = Slurp(WriteFile({&m}));
  const std::string dtd = KvKVADTDGetFileName();
  // A match of rfind at position 0 means that the text starts with this.
  EXPECT_EQ(text.rfind("<?xml version='1.0'?>\n\n<!DOCTYPE KVARoot SYSTEM \"" + dtd + "\">\n\n<KVARoot", 0), 0u) << text;
  // An XML parser turns a raw tab in an attribute into a blank, so the writer puts character 255
  // and the digits 09 in its place.
  EXPECT_NE(text.find("name=\"brushed &lt;&amp;&quot;&apos;&gt; steel&#255;09grade\""), std::string::npos) << text;
  EXPECT_NE(text.find("kind=\"&Gloss;\""), std::string::npos);
  EXPECT_NE(text.find("flags=\"&FlagA; | &FlagB;\""), std::string::npos);
  // Group 3 on a line of its own; string contents on the start tag's line.
  EXPECT_NE(text.find("<Layer\n      _group_id=\"3\"\n         depth=\"1\">base coat</Layer>\n"), std::string::npos)
      << text;
  // Contents without a declared type are wrapped in an element named for their type, with the
  // number in a CDATA section.
  EXPECT_NE(text.find("<KtInt32_Value>\n<![CDATA[\n7\n]]>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("</KtInt32_Value>"), std::string::npos);
  EXPECT_EQ(dtd.rfind("kva8_3", 0), 0u) << dtd;
  EXPECT_EQ(dtd.substr(dtd.size() - 4), ".dtd");
  // The only dot is the one before the extension, so the version is written without dots.
  EXPECT_EQ(dtd.find('.'), dtd.size() - 4);
}

TEST_F(XmlArchiveTest, BitFieldsAndEnumerationsWithoutNames) {
  struct Case {
    KtNat32 kind, flags;
    const char *kind_text, *flags_text;
  } cases[] = {
      {2, 6, "&Metal;", "&FlagB; | 6"},
      {9, 0, "9", "0"},  // no name for 9, no name for the value 0
      {0, 4, "&Matte;", "&FlagB;"},
  };
  // Each case overwrites archive.xml and reads it at once. Flags of 6 give FlagB for the bit 4,
  // and since bit 2 has no name the whole value follows, not the rest: 4|6 is 6 again on reading.
  // A kind without a name falls back to its number.
  for (const Case &c : cases) {
    XmlMaterial m = Sample();
    m.kind = c.kind;
    m.flags = c.flags;
    const std::string text = Slurp(WriteFile({&m}));
    EXPECT_NE(text.find(std::string("kind=\"") + c.kind_text + "\""), std::string::npos) << c.kind_text;
    EXPECT_NE(text.find(std::string("flags=\"") + c.flags_text + "\""), std::string::npos) << c.flags_text;
  }
}

TEST_F(XmlArchiveTest, XmllintAcceptsDocumentDtdAndSchema) {
  const XmlMaterial m = Sample();
  const std::string doc = WriteFile({&m});
  // Exported into the document's own folder because its DOCTYPE names the DTD without a path; the
  // commands below change to that folder for the same reason.
  ASSERT_EQ(KvKVADTDExport(dir_.c_str()), 0u);
  ASSERT_EQ(KvKVAXMLSchemaExport(dir_.c_str()), 0u);
  const std::string dtd = dir_ + "/" + KvKVADTDGetFileName();
  const std::string xsd = dir_ + "/" + KvKVAXMLSchemaGetFileName();
  const std::string entities = Slurp(dtd);
  // The entities expand to decimal numbers, so &Gloss; becomes 1.
  EXPECT_NE(entities.find("\n<!ENTITY Matte \"0\">\n<!ENTITY Gloss \"1\">\n<!ENTITY Metal \"2\">\n\n"), std::string::npos);
  EXPECT_NE(entities.find("\n<!ENTITY FlagA \"1\">\n<!ENTITY FlagB \"4\">\n\n"), std::string::npos);
  // Enumerations come first, bit fields after them.
  EXPECT_LT(entities.find("Matte"), entities.find("FlagA"));
  EXPECT_EQ(entities.find("<!ELEMENT"), std::string::npos);
  std::string out;
  // Well-formed, with every entity resolved through the exported DTD.
  EXPECT_EQ(RunCommand("cd '" + dir_ + "' && xmllint --noout --loaddtd --noent archive.xml", &out), 0) << out;
  EXPECT_EQ(out, "");
  // The DTD declares entities only: validation against it may complain of
  // undeclared elements, nothing else.
  RunCommand("cd '" + dir_ + "' && xmllint --noout --noent --dtdvalid '" + dtd + "' archive.xml", &out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("error") != std::string::npos) {
      EXPECT_TRUE(line.find("No declaration for") != std::string::npos) << line;
    }
  // Checks only that the schema is well-formed XML; it is put to use with plain.xml below.
  EXPECT_EQ(RunCommand("xmllint --noout '" + xsd + "'", &out), 0) << out;
  // The schema names enumeration values where the DTD gives numbers, and
  // gives elements with typed contents no attributes: the document it can
  // validate has neither.
  XmlMaterial plain = Sample();
  plain.with_kind = false;
  plain.layers.clear();
  WriteFile({&plain}, "plain.xml");
  EXPECT_EQ(RunCommand("cd '" + dir_ + "' && xmllint --noout --noent --loaddtd --schema '" + xsd + "' plain.xml", &out), 0)
      << out;
}

TEST_F(XmlArchiveTest, ReadBackGivesTheWrittenEvents) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  XmlMaterial first = Sample(), second = Sample();
  // An empty name must come back as an empty string and not vanish from the list of attributes.
  second.name = "";
  second.layers = {{9, "x"}};
  second.values = {};
  XmlRecorder expected;
  // Sends the events straight to a recorder, without a file between, to learn what the reader
  // should produce.
  ASSERT_EQ(WriteDocument(&expected, {&first, &second}), 0u);
  expected.events.push_back("eof");
  XmlRecorder read;
  ASSERT_EQ(ReadFile(WriteFile({&first, &second}), &read), 0u);
  EXPECT_EQ(read.events, expected.events);
  EXPECT_TRUE(velum_test::DiagnosticLog::Entries().empty());
}

TEST_F(XmlArchiveTest, NamesAreLegalXmlAndReadBack) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  DeclareOddNames();
  const std::string path = WriteOddFile();
  const std::string text = Slurp(path);
  // Legal names stay as they are, the odd ones become XML names.
  EXPECT_NE(text.find("<Unknown-1193046\n      UnknownArg-7=\"99\">"), std::string::npos) << text;
  EXPECT_NE(text.find("</Unknown-1193046>"), std::string::npos) << text;
  EXPECT_NE(text.find(" a_x41_=\"-8\""), std::string::npos) << text;
  EXPECT_EQ(text.find("bad<"), std::string::npos) << text;
  EXPECT_EQ(text.find("my attr"), std::string::npos) << text;
  std::string out;
  EXPECT_EQ(RunCommand("xmllint --noout '" + path + "'", &out), 0) << out << text;
  EXPECT_EQ(out, "");
  // The reader maps every name back to its declaration.
  XmlRecorder expected;
  ASSERT_EQ(WriteOddNames(&expected), 0u);
  expected.events.push_back("eof");
  XmlRecorder read;
  ASSERT_EQ(ReadFile(path, &read), 0u);
  EXPECT_EQ(read.events, expected.events);
  // The root, the two elements and their ends make six events, and the end of the file is the
  // seventh.
  ASSERT_EQ(expected.events.size(), 7u);
  // Id 0 is the contents, type 1 with the value 12; id 1 is a string, type 10; id 2 a float, type
  // 3.
  EXPECT_NE(expected.events[1].find("[0=1:12] [1=10:v] [2=3:"), std::string::npos) << expected.events[1];
}

TEST_F(XmlArchiveTest, LineBreaksAndTabsInStringsSurviveReading) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  XmlMaterial m = Sample();
  // An XML parser turns raw line breaks in attributes into blanks and a CR LF in text into a
  // single LF. The writer therefore uses character references for both characters, and the string
  // must return byte for byte.
  m.name = "one\ntwo\r\nthree\rfour\tfive\n";
  m.layers = {{1, "up\r\ndown\rside\t\n"}};
  const std::string path = WriteFile({&m});
  const std::string text = Slurp(path);
  EXPECT_NE(text.find("name=\"one&#10;two&#13;&#10;three&#13;four&#255;09five&#10;\""), std::string::npos) << text;
  XmlRecorder expected;
  ASSERT_EQ(WriteDocument(&expected, {&m}), 0u);
  expected.events.push_back("eof");
  XmlRecorder read;
  ASSERT_EQ(ReadFile(path, &read), 0u);
  EXPECT_EQ(read.events, expected.events);
  std::string out;
  EXPECT_EQ(RunCommand("cd '" + dir_ + "' && xmllint --noout '" + path + "'", &out), 0) << out;
}

TEST_F(XmlArchiveTest, EscapedTextIsUnescapedWhenRead) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  const std::string path = dir_ + "/escaped.xml";
  // Covers named, decimal and hexadecimal references. 233 becomes the UTF-8 bytes C3 A9 and 20AC
  // the bytes E2 82 AC. In the count, reference 45 is a minus sign, so references are resolved
  // before the number is parsed and -4 results.
  std::ofstream(path) << "<?xml version='1.0'?>\n<KVARoot><Material name=\"&lt;&amp;&quot;&apos;&gt;&#65;&#x42;&#233;|"
                         "&#9;&#10;&#13;\" count=\"&#45;4\"><Layer depth=\"&#x31;\">&lt;x&gt; &amp; &quot;y&quot; "
                         "&apos;z&apos; &#67;&#x44;&#x20AC;</Layer></Material></KVARoot>";
  XmlRecorder read;
  ASSERT_EQ(ReadFile(path, &read), 0u);
  const std::string material = std::to_string(kXmlMaterial & KI_KVA_TAG_MASK);
  const std::string layer = std::to_string(kLayer & KI_KVA_TAG_MASK);
  std::vector<std::string> starts;
  for (const std::string &e : read.events)
    if (e.rfind("start ", 0) == 0) starts.push_back(e);
  ASSERT_EQ(starts.size(), 3u);
  // Index 0 is the root, so the material is at 1 and its layer at 2.
  EXPECT_EQ(starts[1], "start " + material + " group 0 [1=10:<&\"'>AB\xC3\xA9|\t\n\r] [6=1:-4]");
  EXPECT_EQ(starts[2], "start " + layer + " group 0 [0=10:<x> & \"y\" 'z' CD\xE2\x82\xAC] [1=2:1]");
}

TEST_F(XmlArchiveTest, RepeatedObjectIsReadAsAReference) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  XmlMaterial shared = Sample();
  shared.layers.clear();
  shared.values.clear();
  XmlMaterial holder = Sample();
  holder.shared = &shared;
  const std::string path = WriteFile({&holder});
  const std::string text = Slurp(path);
  // Materials are numbered in the order they are first written: the holder is 1, the shared one 2.
  // The recorder entered index 2 as 0x5002, the address expected in the child line.
  EXPECT_NE(text.find("<Material _ref=\"2\"/>"), std::string::npos) << text;
  XmlRecorder read;
  ASSERT_EQ(ReadFile(path, &read), 0u);
  const std::string child = "child " + std::to_string(kXmlMaterial & KI_KVA_TAG_MASK) + " object " + std::to_string(0x5000 + 2);
  int starts = 0, children = 0;
  for (const std::string &e : read.events) {
    // Each comparison adds 0 or 1, so the sums count matching lines.
    starts += e.rfind("start " + std::to_string(kXmlMaterial & KI_KVA_TAG_MASK), 0) == 0;
    children += e == child;
  }
  EXPECT_EQ(starts, 2);  // the holder and the first, full copy
  EXPECT_EQ(children, 1);
  // A reference that holds elements (damage: the writer never gives it
  // any) still stands for the earlier object alone: nothing in it reaches
  // the handler, not even an end, which would close the holder early.
  std::string stuffed = text;
  const std::string reference = "<Material _ref=\"2\"/>";
  stuffed.replace(stuffed.find(reference), reference.size(),
                  "<Material _ref=\"2\"><Layer depth=\"1\">x</Layer><Material name=\"n\"/></Material>");
  const std::string stuffed_path = dir_ + "/stuffed.xml";
  std::ofstream(stuffed_path) << stuffed;
  XmlRecorder again;
  ASSERT_EQ(ReadFile(stuffed_path, &again), 0u);
  EXPECT_EQ(again.events, read.events);
}

// A file is parsed in blocks and its prolog held only until the DOCTYPE is
// judged: a comment pushing the DOCTYPE across the first block's end, or
// far past it, reads as the plain document does.
TEST_F(XmlArchiveTest, APrologLongerThanAReadBlockReadsTheSame) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  const XmlMaterial m = Sample();
  const std::string path = WriteFile({&m});
  const std::string text = Slurp(path);
  XmlRecorder plain;
  ASSERT_FALSE(KI_FAILED(ReadFile(path, &plain)));
  ASSERT_FALSE(plain.events.empty());
  const size_t at = text.find("<!DOCTYPE");
  ASSERT_NE(at, std::string::npos);
  for (int shift : {-12, -5, -1, 3, 40, 20000}) {  // where the DOCTYPE starts, from the block's end
    // The comment adds n characters and seven for its marks, so the DOCTYPE moves from at to 4096
    // + shift. At -5 the first block ends after the five characters <!DOC. Dots are used as filler
    // because a double hyphen may not stand inside a comment.
    const size_t n = size_t(4096 + shift) - at - 7;
    std::string doc = text;
    doc.insert(at, "<!--" + std::string(n, '.') + "-->");
    ASSERT_EQ(doc.find("<!DOCTYPE"), size_t(4096 + shift));
    // Adding 100 keeps a minus sign out of the file name: -12 gives long88.xml.
    const std::string long_path = dir_ + "/long" + std::to_string(shift + 100) + ".xml";
    std::ofstream(long_path, std::ios::binary) << doc;
    XmlRecorder read;
    EXPECT_FALSE(KI_FAILED(ReadFile(long_path, &read))) << shift;
    EXPECT_EQ(read.events, plain.events) << shift;
  }
}

TEST_F(XmlArchiveTest, ParserRefusesOutsideFilesAndBadDocuments) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  // The file really exists, so a parser that did open it would have something to show in the
  // events.
  const std::string secret = dir_ + "/secret.txt";
  std::ofstream(secret) << "SECRET";
  // Goes 300 elements deep and ends with all of them open.
  const std::string deep = [] {
    std::string s = "<?xml version='1.0'?><KVARoot>";
    for (int i = 0; i < 300; ++i) s += "<Entity>";
    return s;
  }();
  // The first four try to reach beyond the document: a DOCTYPE with a path, a public identifier,
  // an external entity used in contents, and an external parameter entity. The others have an
  // unknown element, text where a number belongs, a missing end tag and the deep nesting.
  const std::string cases[] = {
      "<?xml version='1.0'?>\n<!DOCTYPE KVARoot SYSTEM \"" + secret + "\">\n<KVARoot/>",
      "<?xml version='1.0'?>\n<!DOCTYPE KVARoot PUBLIC \"-//x//y\" \"kva8_3.dtd\">\n<KVARoot/>",
      "<?xml version='1.0'?>\n<!DOCTYPE KVARoot [<!ENTITY s SYSTEM \"" + secret +
          "\">]>\n<KVARoot><Layer depth=\"1\">&s;</Layer></KVARoot>",
      "<?xml version='1.0'?>\n<!DOCTYPE KVARoot [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]>\n<KVARoot/>",
      "<?xml version='1.0'?>\n<KVARoot><Unknown/></KVARoot>",
      "<?xml version='1.0'?>\n<KVARoot><Layer depth=\"minus one\">x</Layer></KVARoot>",
      "<?xml version='1.0'?>\n<KVARoot><Layer>x</KVARoot>",
      deep,
  };
  int n = 0;
  for (const std::string &doc : cases) {
    const std::string path = dir_ + "/bad" + std::to_string(n++) + ".xml";
    std::ofstream(path) << doc;
    // Cleared for each document, so the count of one below belongs to this document alone.
    velum_test::DiagnosticLog::Clear();
    XmlRecorder read;
    EXPECT_TRUE(KI_FAILED(ReadFile(path, &read))) << doc;
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1339).size(), 1u) << doc;
    // Events sent before the failure are allowed, but none may carry the outside file's text.
    for (const std::string &e : read.events) EXPECT_EQ(e.find("SECRET"), std::string::npos) << doc;
  }
}

TEST_F(XmlArchiveTest, WithoutParserReadingFails) {
  const XmlMaterial m = Sample();
  const std::string path = WriteFile({&m});
  XmlRecorder read;
  // No parser is installed in this test. The failure has its own diagnostic, 1338, where a bad
  // document gives 1339.
  const KtStatus status = ReadFile(path, &read);
  EXPECT_TRUE(KI_FAILED(status));
  EXPECT_FALSE(velum_test::DiagnosticLog::Numbered(1338).empty());
  EXPECT_TRUE(read.events.empty());
}

TEST_F(XmlArchiveTest, EventFunctionsCheckTheirArguments) {
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  XmlRecorder handler;
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
  ASSERT_NE(source, nullptr);
  {
    KcTxtReader reader(&handler, source, 0);
    ASSERT_TRUE(reader.IsValid());
    // Names and values come in pairs, so a list of one is refused before any name is looked up.
    const char *odd[] = {"depth"};
    KtData cell = kv_cell(KI_TYPE_GENERIC_PTR_ARRAY);
    cell.value.array.count = 1;
    cell.value.array.data = odd;
    EXPECT_EQ(KvSAX2StartElement(&reader, "Layer", &cell), KI_STATUS_BAD_ARGUMENT);
    KtData wrong = kv_cell(KI_TYPE_STRING);
    EXPECT_EQ(KvSAX2StartElement(&reader, "Layer", &wrong), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KvSAX2StartElement(nullptr, "Layer", &cell), KI_STATUS_BAD_ARGUMENT);
    // The pair is complete, but this attribute is declared for the material and not for the layer.
    const char *unknown[] = {"colour", "1"};
    cell.value.array.count = 2;
    cell.value.array.data = unknown;
    // Tests the failure bit only, since other bits may be set with it.
    EXPECT_TRUE(KvSAX2StartElement(&reader, "Layer", &cell) & KI_STATUS_FAIL);
    EXPECT_EQ(reader.InitRead(nullptr), 0u);
    // ReadFile passes 1 as the second argument; 0 is refused even after a successful InitRead.
    EXPECT_EQ(reader.Read(nullptr, 0), KI_STATUS_BAD_ARGUMENT);
    // None of the refused calls may have reached the handler.
    EXPECT_TRUE(handler.events.empty());
  }
  KvKVADataSourceRelease(source);
  // Hands back the status it is given, here 0, and still reports the message as a diagnostic.
  EXPECT_EQ(KvSAX2Error(0, "just so"), 0u);
  ASSERT_EQ(velum_test::DiagnosticLog::Numbered(1340).size(), 1u);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1340)[0].Text(0), "just so");
}

}  // namespace
