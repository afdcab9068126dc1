// Reading texts and nodes out of the parsed release manifest. A failed read writes one
// "YAML parser exception: ..." line to the log and raises the library's exception again.
#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

// The text of the scalar under `key`. An absent key, a null value, a sequence or a mapping
// raises YAML::TypedBadConversion<std::string>; a scalar `node` YAML::BadSubscript; an
// invalid handle YAML::InvalidNode. Each is logged once, then raised unchanged.
std::string GetYamlString(YAML::Node node, const std::string& key);

// A handle onto the node under `key`, sharing the document. An absent key gives an
// undefined node and a null value the null node, neither logged; a scalar `node` and an
// invalid handle fail as in GetYamlString.
YAML::Node GetYamlNode(YAML::Node node, const std::string& key);

// Whether `key` is in the mapping `node` (a null value counts as present). Looks up on the
// caller's own handle and logs nothing; a scalar or invalid `node` raises unlogged.
bool IsYamlKeyPresent(YAML::Node& node, const std::string& key);
