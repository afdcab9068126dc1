// The manifest's value readers on real yaml-cpp documents: results, the one log line per
// failed read, and the exception raised again unchanged.
#include "manifest/yaml_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/manifest/captured_log.h"

namespace {

using manifest_test::CapturedLog;
using manifest_test::ErrorLine;

const std::wstring kConversionLine = ErrorLine(L"YAML parser exception: bad conversion");

std::wstring SubscriptLine(const std::wstring& key) {
  return ErrorLine(L"YAML parser exception: operator[] call on a scalar (key: \"" + key + L"\")");
}

// An invalid handle: the const subscript of an absent key.
YAML::Node InvalidHandle() {
  const YAML::Node document = YAML::Load("a: 1");
  return document["missing"];
}

enum class Raises { Nothing, Conversion, Subscript, Invalid };

// Runs `read`, checks what it raised.
void ExpectRaise(const std::function<void()>& read, Raises expected, const std::string& label) {
  try {
    read();
    EXPECT_EQ(expected, Raises::Nothing) << label << ": nothing raised";
  } catch (const YAML::TypedBadConversion<std::string>&) {
    EXPECT_EQ(expected, Raises::Conversion) << label;
  } catch (const YAML::BadSubscript&) {
    EXPECT_EQ(expected, Raises::Subscript) << label;
  } catch (const YAML::InvalidNode&) {
    EXPECT_EQ(expected, Raises::Invalid) << label;
  }
}

TEST(GetYamlString, ResultsAndFailures) {
  struct Case {
    std::string document;
    std::string key;
    Raises raises;
    std::string text;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"path: setup.exe", "path", Raises::Nothing, "setup.exe", {}},
      {"path: \"\"", "path", Raises::Nothing, "", {}},
      {"path: ''", "path", Raises::Nothing, "", {}},
      {"version: 1.10", "version", Raises::Nothing, "1.10", {}},
      {"path: 12", "path", Raises::Nothing, "12", {}},
      {"path: \"~\"", "path", Raises::Nothing, "~", {}},
      {"path: 'null'", "path", Raises::Nothing, "null", {}},
      {"path: a\npath: b", "path", Raises::Nothing, "a", {}},  // the first entry counts
      {"version: 3.7", "path", Raises::Conversion, "", {kConversionLine}},
      {"Path: setup.exe", "path", Raises::Conversion, "", {kConversionLine}},
      {"path:", "path", Raises::Conversion, "", {kConversionLine}},
      {"path: ~", "path", Raises::Conversion, "", {kConversionLine}},
      {"path: null", "path", Raises::Conversion, "", {kConversionLine}},
      {"path: Null", "path", Raises::Conversion, "", {kConversionLine}},
      {"path: [a, b]", "path", Raises::Conversion, "", {kConversionLine}},
      {"path: {a: b}", "path", Raises::Conversion, "", {kConversionLine}},
      {"", "path", Raises::Conversion, "", {kConversionLine}},
      {"~", "path", Raises::Conversion, "", {kConversionLine}},
      {"- a\n- b", "path", Raises::Conversion, "", {kConversionLine}},
      {"just some text", "path", Raises::Subscript, "", {SubscriptLine(L"path")}},
      {"\"quoted\"", "version", Raises::Subscript, "", {SubscriptLine(L"version")}},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    YAML::Node document = YAML::Load(c.document);
    std::string text;
    ExpectRaise([&] { text = GetYamlString(document, c.key); }, c.raises, c.document);
    EXPECT_EQ(text, c.text) << c.document;
    EXPECT_EQ(log.Lines(), c.lines) << c.document;
  }
}

TEST(GetYamlString, InvalidHandleAndUndefinedNode) {
  {
    CapturedLog log;
    ExpectRaise([] { GetYamlString(InvalidHandle(), "path"); }, Raises::Invalid, "invalid handle");
    EXPECT_EQ(log.Lines(),
              std::vector<std::wstring>{ErrorLine(L"YAML parser exception: invalid node; first invalid key: \"missing\"")});
  }
  {
    // Reading from the undefined node that GetYamlNode gives for an absent key.
    CapturedLog log;
    YAML::Node document = YAML::Load("a: 1");
    YAML::Node absent = GetYamlNode(document, "previousBuild");
    ExpectRaise([&] { GetYamlString(absent, "path"); }, Raises::Conversion, "undefined node");
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{kConversionLine});
  }
}

TEST(GetYamlString, RaisesTheSameExceptionWithItsPosition) {
  CapturedLog log;
  YAML::Node document = YAML::Load("path: a\nprevious:\n  scalar text");
  YAML::Node scalar = document["previous"];
  try {
    GetYamlString(scalar, "path");
    ADD_FAILURE() << "nothing raised";
  } catch (const YAML::BadSubscript& error) {
    EXPECT_EQ(error.msg, "operator[] call on a scalar (key: \"path\")");
    EXPECT_EQ(error.mark.line, 2);
    EXPECT_EQ(error.mark.column, 2);
    // The position is in the full text, never in the log line.
    EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
  }
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{SubscriptLine(L"path")});
}

TEST(GetYamlString, MessageThatIsNotUtf8IsLoggedAsInvalidString) {
  CapturedLog log;
  YAML::Node document = YAML::Load("text");
  ExpectRaise([&] { GetYamlString(document, "pa\xffth"); }, Raises::Subscript, "bad key");
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{ErrorLine(L"YAML parser exception: (invalid string)")});
}

TEST(GetYamlNode, ResultsAndFailures) {
  YAML::Node document = YAML::Load(
      "empty:\n"
      "text: old.exe\n"
      "map: {path: old.exe}\n"
      "list: [a]\n");
  {
    CapturedLog log;
    EXPECT_FALSE(GetYamlNode(document, "missing").IsDefined());
    EXPECT_TRUE(GetYamlNode(document, "empty").IsNull());
    EXPECT_EQ(GetYamlNode(document, "text").Scalar(), "old.exe");
    YAML::Node map = GetYamlNode(document, "map");
    ASSERT_TRUE(map.IsMap());
    EXPECT_EQ(GetYamlString(map, "path"), "old.exe");
    EXPECT_TRUE(GetYamlNode(document, "list").IsSequence());
    EXPECT_TRUE(log.Lines().empty());
  }
  {
    // A null value: the node comes back silently, reading "path" from it logs once.
    CapturedLog log;
    YAML::Node empty = GetYamlNode(document, "empty");
    ExpectRaise([&] { GetYamlString(empty, "path"); }, Raises::Conversion, "null node");
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{kConversionLine});
  }
  {
    // A scalar value: reading "path" from it logs the subscript message once.
    CapturedLog log;
    YAML::Node text = GetYamlNode(document, "text");
    ExpectRaise([&] { GetYamlString(text, "path"); }, Raises::Subscript, "scalar node");
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{SubscriptLine(L"path")});
  }
  {
    CapturedLog log;
    YAML::Node scalar = YAML::Load("text");
    ExpectRaise([&] { GetYamlNode(scalar, "previousBuild"); }, Raises::Subscript, "scalar");
    ExpectRaise([] { GetYamlNode(InvalidHandle(), "previousBuild"); }, Raises::Invalid, "invalid");
    EXPECT_EQ(log.Lines(),
              (std::vector<std::wstring>{SubscriptLine(L"previousBuild"),
                                         ErrorLine(L"YAML parser exception: invalid node; first invalid key: \"missing\"")}));
  }
}

TEST(IsYamlKeyPresent, PresenceWithoutLogging) {
  CapturedLog log;
  YAML::Node document = YAML::Load("empty:\nnullWord: ~\ntext: a\nlist: [a]\nmap: {}\n");
  for (const char* key : {"empty", "nullWord", "text", "list", "map"}) EXPECT_TRUE(IsYamlKeyPresent(document, key)) << key;
  EXPECT_FALSE(IsYamlKeyPresent(document, "missing"));
  EXPECT_FALSE(IsYamlKeyPresent(document, "missing"));  // the lookup it records stays absent
  EXPECT_FALSE(IsYamlKeyPresent(document, "Text"));

  YAML::Node scalar = YAML::Load("text");
  EXPECT_THROW(IsYamlKeyPresent(scalar, "previousBuild"), YAML::BadSubscript);
  YAML::Node invalid = InvalidHandle();
  EXPECT_THROW(IsYamlKeyPresent(invalid, "previousBuild"), YAML::InvalidNode);
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
