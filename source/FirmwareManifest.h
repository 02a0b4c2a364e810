// SPDX-License-Identifier: MIT
#pragma once
// The firmware manifest: FW.manifest beside FW.S19 (JSON, docs/manifest.schema.json), signed
// like the firmware as FW.manifest.sig. It binds a firmware file to the configurations it is
// for, the UPS models it fits and the versions it may be installed over.
//
// The manifest is outside input until its signature is checked, and read before it is: the
// parser takes a bounded buffer, known fields of the right type only, and refuses a schema it
// does not know rather than guess at fields it cannot see.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kManifestSchema = 1;
// A manifest is a few hundred bytes; anything near this bound is not one.
inline constexpr std::size_t kManifestFileLimit = 64 * 1024;

struct FirmwareManifest {
    std::string firmwareSha256;            // of the firmware file's bytes, lower-case hex
    std::vector<std::string> configSha256; // device descriptions (DeviceDescription.h), lower-case hex
    std::optional<std::vector<std::string>> models; // NUT device.model values
    std::string version;                   // what the UPS reports after the update
    std::optional<std::string> minInstalled;
    bool allowDowngrade = false;
};

struct ManifestParse {
    std::optional<FirmwareManifest> manifest;
    std::string problem; // why there is none, for a log line
};
ManifestParse ParseFirmwareManifest(const std::vector<std::uint8_t>& bytes);

// The file's text: one JSON object, fields in a fixed order, LF line ends, a final LF.
std::string FirmwareManifestText(const FirmwareManifest& manifest);

struct ManifestFiles {
    std::string manifest;  // BASE.manifest, or the file named
    std::string signature; // that name + ".sig"
};
// Beside the firmware, BASE being the firmware path up to its last "." as for its signature.
ManifestFiles ManifestFilesFor(const std::string& firmwarePath);
ManifestFiles ManifestFilesNamed(const std::string& manifestPath);

// 64 hexadecimal digits in lower case, or nothing.
std::optional<std::string> NormalizeSha256Hex(const std::string& text);
