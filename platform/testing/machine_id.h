// Test seam: where the registry's "MachineGuid" value comes from. The program itself always
// reads /etc/machine-id; only tests change the source.
#pragma once

#include <string>
#include <utility>

namespace platform::testing {

struct MachineIdSource {
  enum class Kind {
    File,    // a machine-id file (`text` is its path), read and checked like /etc/machine-id
    Value,   // the "MachineGuid" value itself, exactly `text` (UTF-8), any length, even empty
    Absent,  // the key exists, the value does not
    NoKey,   // the key "SOFTWARE\Microsoft\Cryptography" does not exist
  };
  Kind kind = Kind::File;
  std::string text = "/etc/machine-id";

  static MachineIdSource File(std::string path) { return {Kind::File, std::move(path)}; }
  static MachineIdSource Value(std::string value) { return {Kind::Value, std::move(value)}; }
  static MachineIdSource Absent() { return {Kind::Absent, {}}; }
  static MachineIdSource NoKey() { return {Kind::NoKey, {}}; }
};

// Installs a source for every later registry call of the process (any thread); a default
// MachineIdSource restores /etc/machine-id. Returns the source that was installed before.
MachineIdSource SetMachineIdSource(MachineIdSource source);

}  // namespace platform::testing
