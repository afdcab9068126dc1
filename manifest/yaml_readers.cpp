#include "manifest/yaml_readers.h"

#include <boost/format.hpp>

#include "app/debug_log.h"

namespace {

void LogYamlException(const YAML::Exception& error) {
  LogError((boost::wformat(L"YAML parser exception: %1%") % Utf8ToWide(error.msg, L"(invalid string)")).str());
}

}  // namespace

std::string GetYamlString(YAML::Node node, const std::string& key) {
  try {
    YAML::Node value = node[key];
    // yaml-cpp reads a null node as the text "null"; a null value is no text here.
    if (!value.IsScalar()) throw YAML::TypedBadConversion<std::string>(value.Mark());
    return value.as<std::string>();
  } catch (const YAML::Exception& error) {
    LogYamlException(error);
    throw;
  }
}

YAML::Node GetYamlNode(YAML::Node node, const std::string& key) {
  try {
    return node[key];
  } catch (const YAML::Exception& error) {
    LogYamlException(error);
    throw;
  }
}

bool IsYamlKeyPresent(YAML::Node& node, const std::string& key) { return node[key].IsDefined(); }
