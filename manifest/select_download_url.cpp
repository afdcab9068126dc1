#include "manifest/select_download_url.h"

#include <yaml-cpp/yaml.h>

#include <boost/format.hpp>
#include <cstdint>
#include <stdexcept>

#include "app/debug_log.h"
#include "manifest/join_url.h"
#include "manifest/rollout.h"
#include "manifest/yaml_readers.h"

std::string SelectDownloadUrl(std::istream& manifest, const std::string& hostName) {
  std::string latestUrl;

  // The latest build. A manifest that does not name it gives no URL at all.
  YAML::Node document;
  try {
    document = YAML::Load(manifest);
    latestUrl = JoinUrl(hostName, GetYamlString(document, "path"));
  } catch (...) {
    return std::string();
  }

  // Without both rollout keys every machine takes the latest build. The top level is a
  // mapping here, so these lookups cannot fail.
  if (!IsYamlKeyPresent(document, "previousBuild") || !IsYamlKeyPresent(document, "rolloutPercentage"))
    return latestUrl;

  // From here on every fault of the manifest or the registry ends in the latest build.
  std::string versionText;
  try {
    versionText = GetYamlString(document, "version");
  } catch (...) {
    return latestUrl;
  }

  ReleaseVersion version;
  try {
    version = ReadReleaseVersion(versionText);
  } catch (const std::invalid_argument& error) {
    LogError((boost::wformat(L"Invalid semver format: %1%") % Utf8ToWide(error.what(), L"(invalid string)")).str());
    return latestUrl;
  }

  std::string digestInput;
  try {
    digestInput = RolloutDigestInput(ReadMachineGuid(), version);
  } catch (...) {
    return latestUrl;
  }

  const uint32_t rolloutValue = RolloutValue(digestInput);

  double percentage = 0.0;
  try {
    percentage = document["rolloutPercentage"].as<double>();
  } catch (...) {
    return latestUrl;
  }

  if (TakesLatestBuild(percentage, rolloutValue)) return latestUrl;

  YAML::Node previousBuild;
  try {
    previousBuild = GetYamlNode(document, "previousBuild");
  } catch (...) {
    return latestUrl;
  }

  std::string previousPath;
  try {
    previousPath = GetYamlString(previousBuild, "path");
  } catch (...) {
    return latestUrl;
  }

  if (previousPath.empty()) {
    LogError(L"Previous build path is empty");
    return latestUrl;
  }
  return JoinUrl(hostName, previousPath);
}
