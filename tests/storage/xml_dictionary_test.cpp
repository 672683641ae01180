// Reading classic XML dictionaries: elements, references, flags, errors, and no entity expansion.
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "foundation/variable.h"
#include "storage/classic_variable.h"
#include "storage/xml_dictionary.h"
#include "storage_helpers.h"

using qeltest::TempDir;

namespace {

// Writes the XML to d.dicx in dir, replacing any earlier text, and reads it without a validation
// context.
std::shared_ptr<TQelDictionaryDicx> readText(const TempDir& dir, const std::string& xml) {
  const std::string path = dir / "d.dicx";
  std::ofstream(path) << xml;
  return qel::readDictionaryXml(path, nullptr, true);
}

std::string variable(const std::string& inner) { return "<variable>" + inner + "</variable>"; }
// Builds a storage choice; a negative size, the default, leaves datasetSize out.
std::string choice(const std::string& type, int size = -1) {
  return "<varDicChoice><datasetType>" + type + "</datasetType>" +
         (size >= 0 ? "<datasetSize>" + std::to_string(size) + "</datasetSize>" : "") + "</varDicChoice>";
}

// Holds repeated and misplaced elements on purpose: two selectable flags, a variable before the
// reference names, two storage choices, a value repeated in the labels, a variable element named
// documenattion, and nested virtual and plain entities.
const char* SAMPLE = R"(<?xml version="1.0" encoding="UTF-8"?>
<anything>
  <general><typeType>classic</typeType><name>demo</name><label>Demo</label><author>me</author>
    <created>2020-01-01</created><updated>2021-02-02</updated><version>7</version></general>
  <root><name>ROOT</name>
    <entity><name>HH</name><alias>HOUSEHOLD</alias><label>Households</label><filename>hh.ptr</filename>
      <selectable>false</selectable><selectable>true</selectable><documentation>doc</documentation>
      <variable><varDicChoice><datasetType>chr</datasetType><datasetSize>4</datasetSize></varDicChoice><name>EARLY</name></variable>
      <refCode>EARLY</refCode><refCode>CODE</refCode><weightVar>CODE</weightVar><refLabel>NAME</refLabel>
      <variable>
        <varDicChoice><datasetType>int</datasetType></varDicChoice>
        <varDicChoice><datasetType>PCK</datasetType><datasetSize>5</datasetSize><hidden>true</hidden><isOriginal>x</isOriginal></varDicChoice>
        <name>CODE</name><alias>C</alias><label>Code</label><filename>code.pck</filename><group>g</group>
        <notappl> 9.5xyz</notappl><missing>31</missing><tag>12</tag><range>1-5</range>
        <documentation>skipped</documentation>
        <valueLabels><pair><v>1</v><l>one</l></pair><x><a>2</a><b>two</b></x><pair><v>1</v><l>uno</l></pair></valueLabels>
      </variable>
      <variable><varDicChoice><datasetType>chr</datasetType><datasetSize>20</datasetSize></varDicChoice>
        <name>NAME</name><documenattion>kept</documenattion></variable>
      <entity><name>EXTRA</name><isVirtual>true</isVirtual><filename>x.ptr</filename>
        <variable><varDicChoice><datasetType>dbl</datasetType></varDicChoice><name>W</name></variable>
        <entity><name>UNDER</name><selectable>True</selectable></entity>
      </entity>
      <entity><name>P</name><isVirtual>false</isVirtual>
        <variable><varDicChoice><datasetType>sng</datasetType></varDicChoice><name>X</name></variable>
        <variable><varDicChoice><datasetType>lng</datasetType></varDicChoice><name>Y</name></variable>
        <variable><varDicChoice><datasetType>bin</datasetType></varDicChoice><name>Z</name></variable>
      </entity>
    </entity>
  </root>
</anything>)";

}  // namespace

TEST(XmlDictionary, ReadsEntitiesAndVariables) {
  TempDir dir("xml");
  auto dict = readText(dir, SAMPLE);
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->type(), "classic");
  EXPECT_EQ(dict->name(), "demo");
  EXPECT_EQ(dict->label(), "Demo");
  EXPECT_EQ(dict->author(), "me");
  EXPECT_EQ(dict->created(), "2020-01-01");
  EXPECT_EQ(dict->updated(), "2021-02-02");
  // fileName is the full path and filePath is its folder.
  EXPECT_EQ(dict->fileName(), dir / "d.dicx");
  EXPECT_EQ(dict->filePath(), dir.path.string());

  // The alias lookup ignores case, so HOUSEHOLD is found as household.
  auto* hh = dict->findEntity("household");  // by alias
  ASSERT_TRUE(hh);
  EXPECT_EQ(hh->name(), "HH");
  EXPECT_EQ(hh->parent(), dict->root().get());
  EXPECT_EQ(hh->label(), "Households");
  EXPECT_EQ(hh->fileName(), "hh.ptr");
  EXPECT_EQ(hh->documentation(), "doc");
  EXPECT_TRUE(hh->selectable());  // the last one counts

  // The reference names act on the variables that follow them; the code wins over the weight.
  auto* code = static_cast<TQelVariableInternalDicx*>(hh->findVariable("c", false));
  ASSERT_TRUE(code);
  EXPECT_EQ(hh->codeVar(), code);
  EXPECT_EQ(hh->weightVar(), nullptr);
  EXPECT_EQ(hh->labelVar(), hh->findVariable("NAME", false));
  // EARLY comes before its refCode, so it never becomes the code variable.
  EXPECT_NE(hh->codeVar(), hh->findVariable("EARLY", false));

  // The second storage choice counts; the keyword matches in any case.
  EXPECT_EQ(code->format(), VF_PCK);
  // The size 5 comes from the second choice; the first choice, int, gave none.
  EXPECT_EQ(code->size(), 5);
  EXPECT_EQ(code->type(), VT_INTEGER);
  EXPECT_EQ(code->label(), "Code");
  EXPECT_EQ(code->fileName(), "code.pck");
  EXPECT_EQ(code->group(), "g");
  // The text " 9.5xyz" gives 9.5: the leading blank and the trailing letters are dropped.
  EXPECT_EQ(code->notapp(), std::optional<double>(9.5));
  EXPECT_EQ(code->missing(), std::optional<double>(31));
  EXPECT_EQ(code->tag(), 12);
  // A documentation element inside a variable leaves the text empty, while NAME's element named
  // documenattion fills it.
  EXPECT_EQ(code->documentation(), "");
  ASSERT_EQ(code->valueLabels().size(), 2u);  // the first label of 1 stays
  EXPECT_EQ(code->findValueLabel(std::string("1")), "one");
  // The second pair uses the element names x, a and b, yet its first child is read as the value
  // and its second as the label.
  EXPECT_EQ(code->findValueLabel(std::string("2")), "two");
  EXPECT_EQ(hh->findVariable("NAME", false)->documentation(), "kept");

  auto* extra = dict->findEntity("EXTRA");
  ASSERT_TRUE(extra && extra->isVirtual());
  EXPECT_EQ(extra->fileName(), "");  // a virtual entity with children loses its file name
  EXPECT_FALSE(dict->findEntity("UNDER")->selectable());  // "True" is not "true"
  auto* p = dict->findEntity("P");
  EXPECT_FALSE(p->isVirtual());
  // P has no selectable element and reads as not selectable.
  EXPECT_FALSE(p->selectable());
  EXPECT_EQ(static_cast<TQelVariableInternalDicx*>(p->findVariable("X", false))->format(), VF_SNG);
  EXPECT_EQ(static_cast<TQelVariableInternalDicx*>(p->findVariable("Y", false))->format(), VF_LNG);
  EXPECT_EQ(p->findVariable("Z", false)->size(), 0);  // no datasetSize
  EXPECT_EQ(hh->allVariables().size(), 4u);  // EARLY, CODE, NAME and the virtual W
}

TEST(XmlDictionary, Failures) {
  TempDir dir("xmlfail");
  // Puts the variables under a root named R, so variable errors name [R.A].
  auto root = [](const std::string& vars) { return "<d><root><name>R</name>" + vars + "</root></d>"; };
  struct Case {
    const char* what;
    std::string xml;
    std::string message;
  };
  const Case cases[] = {
      {"no storage", root(variable("<name>A</name>")), "Can't create variable"},
      {"no element at all", root(variable("text")), "Can't create variable"},
      {"unknown keyword", root(variable(choice("xyz"))), "Can't create variable with datasetType=xyz"},
      {"not XML", "<d><root>", "Failed to parse " + (dir / "d.dicx") + ": Premature end of data in tag root line 1"},
      // Numbers name the element and the variable; none wraps to 32 bits.
      {"not a number", root(variable(choice("pck", 3) + "<name>A</name><notappl>abc</notappl>")),
       "Invalid <notappl> of variable [R.A]: 'abc' is not a number"},
      {"beyond a double", root(variable(choice("pck", 3) + "<name>A</name><missing>1e999</missing>")),
       "Invalid <missing> of variable [R.A]: '1e999' is not a number"},
      {"beyond 64 bits", root(variable(choice("pck", 3) + "<name>A</name><tag>99999999999999999999</tag>")),
       "Invalid <tag> of variable [R.A]: '99999999999999999999' is not a 32-bit integer"},
      {"2^32", root(variable(choice("pck", 3) + "<name>A</name><tag>4294967296</tag>")),
       "Invalid <tag> of variable [R.A]: '4294967296' is not a 32-bit integer"},
      {"size not a number",
       root(variable("<varDicChoice><datasetType>chr</datasetType><datasetSize>ten</datasetSize></varDicChoice>"
                     "<name>A</name>")),
       "Invalid <datasetSize> of variable [R.A]: 'ten' is not a 32-bit integer"},
      {"negative width",
       root(variable("<varDicChoice><datasetType>PCK</datasetType><datasetSize>-1</datasetSize></varDicChoice>"
                     "<name>A</name>")),
       "Invalid datasetSize -1 of variable [R.A]: a PCK width is 0 to 65535"},
  };
  // Every case must throw a qel::exception with exactly this text; a read that returns counts as a
  // failure of that case.
  for (const Case& c : cases) {
    try {
      readText(dir, c.xml);
      ADD_FAILURE() << c.what;
    } catch (const qel::exception& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
    }
  }
  // Standard-library errors for value-label pairs.
  EXPECT_THROW(readText(dir, root(variable(choice("pck", 3) + "<valueLabels><p><v>1</v></p></valueLabels>"))),
               std::invalid_argument);
  // Neither pair has a second child element to serve as the label.
  EXPECT_THROW(readText(dir, root(variable(choice("pck", 3) + "<valueLabels><p>1</p></valueLabels>"))),
               std::invalid_argument);
  try {
    // A file that does not exist gets its own message, before any parsing.
    qel::readDictionaryXml(dir / "none.dicx", nullptr, true);
    FAIL();
  } catch (const qel::exception& e) {
    EXPECT_EQ(e.what(), "dictionary file [" + (dir / "none.dicx") + "] not found");
  }
}

// No entity substitution, no DTD loading, no network: declared entities stay unexpanded, and a
// document built to expand exponentially is refused quickly.
TEST(XmlDictionary, EntitiesAreNeverExpanded) {
  TempDir dir("xmlentities");
  // The external entity points at this file; its text must never reach the dictionary.
  std::ofstream(dir / "secret.txt") << "SECRET";
  const std::string dtd = "<!DOCTYPE d [<!ENTITY inner \"IN\"><!ENTITY file SYSTEM \"" + (dir / "secret.txt") +
                          "\"><!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">]>";
  // The three references are dropped, so x, y and z join with nothing between them.
  auto dict = readText(dir, "<?xml version=\"1.0\"?>" + dtd +
                                "<d><general><name>x&inner;y&file;z&net;</name></general><root><name>R</name></root></d>");
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->name(), "xyz");

  // Ten entity levels, each made of ten references to the level below, so l9 would expand to 10^9
  // copies of "ha".
  std::string laughs = "<!DOCTYPE d [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><d><general><label>&l9;</label></general><root><name>R</name></root></d>";
  const auto start = std::chrono::steady_clock::now();
  // Either the parser refuses the document, with a message that starts with "Failed to parse ", or
  // the label stays empty; both outcomes must finish within two seconds.
  try {
    auto big = readText(dir, laughs);
    EXPECT_EQ(big->label(), "");
  } catch (const qel::exception& e) {
    // rfind from position 0 checks only for the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to parse ", 0), 0u) << e.what();
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

TEST(XmlDictionary, SchemaValidation) {
  TempDir dir("xmlschema");
  const std::string schema = dir / "s.xsd";
  std::ofstream(schema) << R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="d"><xs:complexType><xs:sequence><xs:element name="n" type="xs:int"/></xs:sequence></xs:complexType></xs:element>
</xs:schema>)";
  // Each context gathers the result and the errors of one validation.
  _validation_context good;
  qel::validateXmlSchemaText("<d><n>4</n></d>", schema, &good);
  EXPECT_TRUE(good.valid());
  _validation_context bad;
  qel::validateXmlSchemaText("<d><n>four</n></d>", schema, &bad);
  EXPECT_FALSE(bad.valid());
  // The first error quotes the value that was refused.
  EXPECT_NE(bad.errors().front().find("four"), std::string::npos) << bad.errors().front();
  _validation_context file;
  std::ofstream(dir / "x.xml") << "<d><m/></d>";
  // A file with <m/> where the schema needs <n> is refused as well.
  qel::validateXmlSchemaFile(dir / "x.xml", schema, &file);
  EXPECT_FALSE(file.valid());

  // Reading with a context validates first (against schemas/qel7dicx.xsd under the working
  // folder, absent here): an invalid file gives no dictionary.
  std::ofstream(dir / "d.dicx") << "<d><root><name>R</name></root></d>";
  _validation_context context;
  EXPECT_EQ(qel::readDictionaryXml(dir / "d.dicx", &context, true), nullptr);
  EXPECT_FALSE(context.valid());
}
