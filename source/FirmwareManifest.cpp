// SPDX-License-Identifier: MIT
#include "FirmwareManifest.h"

#include "VerifySignature.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>
#include <stdexcept>

namespace {

using Json = nlohmann::json;

// Texts in a manifest end up in log lines and boxes: printable ASCII only, bounded.
constexpr std::size_t kTextLimit = 128;
// More models than any product line has; bounds the work on a hostile file.
constexpr std::size_t kListLimit = 256;

// Thrown by the checks below to leave FromJson at the first problem; ParseFirmwareManifest catches
// it and turns its text into ManifestParse::problem.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Text(const Json& value, const std::string& field)
{
    if (!value.is_string())
        throw Refused(field + " is not a string");
    const std::string text = value.get<std::string>();
    if (text.empty() || text.size() > kTextLimit)
        throw Refused(field + " must hold 1 to " + std::to_string(kTextLimit) + " characters");
    // Bytes above 0x7F are refused whether char is signed or not: they are either negative, so
    // below 0x20, or above 0x7E.
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            throw Refused(field + " holds a character that is not printable ASCII");
    return text;
}

std::string Digest(const Json& value, const std::string& field)
{
    if (!value.is_string())
        throw Refused(field + " is not a string");
    // Upper-case digits are accepted and come back in lower case, so digests can be compared as
    // plain strings.
    std::optional<std::string> digest = NormalizeSha256Hex(value.get<std::string>());
    if (!digest)
        throw Refused(field + " is not a SHA-256 (64 hexadecimal digits)");
    return *digest;
}

// Passes each entry through item, here Text or Digest, and keeps order and repeats. The first bad
// entry throws, so no partial list comes back.
template <typename Item>
std::vector<std::string> List(const Json& value, const std::string& field, Item item)
{
    if (!value.is_array())
        throw Refused(field + " is not a list");
    if (value.empty() || value.size() > kListLimit)
        throw Refused(field + " must hold 1 to " + std::to_string(kListLimit) + " entries");
    std::vector<std::string> items;
    for (const Json& entry : value)
        items.push_back(item(entry, field + " entry"));
    return items;
}

// Checks the shape before the content: object, schema, unknown names, required names, then the
// values. A missing optional field leaves its member at the default, so absent models stay
// nullopt, while an empty models list is refused.
FirmwareManifest FromJson(const Json& json)
{
    if (!json.is_object())
        throw Refused("not a JSON object");
    // The schema first: a later schema may mean other things by the same fields.
    const auto schema = json.find("schema");
    if (schema == json.end())
        throw Refused("no schema");
    // The type test comes first, so 1.0 or "1" is refused as an unknown schema and get is not
    // called on a value of another type.
    if (!schema->is_number_integer() || schema->get<std::int64_t>() != kManifestSchema)
        throw Refused("schema " + schema->dump() + " is not known (this korvan reads schema " +
                      std::to_string(kManifestSchema) + ")");
    static const std::set<std::string> kFields = {"schema",  "firmware_sha256", "config_sha256",  "models",
                                                  "version", "min_installed",   "allow_downgrade"};
    // A misspelt optional field stops the manifest here instead of being silently ignored. dump
    // quotes the name and escapes control characters, which keeps the problem text on one line.
    for (const auto& [key, value] : json.items())
        if (!kFields.count(key))
            throw Refused("unknown field " + Json(key).dump());
    for (const char* required : {"firmware_sha256", "config_sha256", "version"})
        if (!json.contains(required))
            throw Refused(std::string("no ") + required);

    FirmwareManifest manifest;
    manifest.firmwareSha256 = Digest(json.at("firmware_sha256"), "firmware_sha256");
    manifest.configSha256 = List(json.at("config_sha256"), "config_sha256", Digest);
    if (json.contains("models"))
        manifest.models = List(json.at("models"), "models", Text);
    manifest.version = Text(json.at("version"), "version");
    if (json.contains("min_installed"))
        manifest.minInstalled = Text(json.at("min_installed"), "min_installed");
    if (json.contains("allow_downgrade")) {
        if (!json.at("allow_downgrade").is_boolean())
            throw Refused("allow_downgrade is not true or false");
        manifest.allowDowngrade = json.at("allow_downgrade").get<bool>();
    }
    return manifest;
}

} // namespace

ManifestParse ParseFirmwareManifest(const std::vector<std::uint8_t>& bytes)
{
    ManifestParse result;
    if (bytes.size() > kManifestFileLimit) {
        result.problem = "larger than " + std::to_string(kManifestFileLimit) + " bytes";
        return result;
    }
    // Two fields of one name would let two readers see two manifests in the same signed bytes.
    bool duplicate = false;
    // A stack with one set of names for each object still open, so only names within the same
    // object clash: {"a":1,"a":2} sets duplicate, {"a":{"x":1},"b":{"x":2}} does not.
    std::vector<std::set<std::string>> seen;
    const Json::parser_callback_t noteKeys = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start)
            seen.emplace_back();
        else if (event == Json::parse_event_t::object_end && !seen.empty())
            seen.pop_back();
        else if (event == Json::parse_event_t::key && !seen.empty() &&
                 !seen.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    // The last argument turns parse exceptions off, so bad syntax comes back as a discarded value.
    // The callback returns true throughout and so drops nothing from the result.
    const Json json = Json::parse(bytes.begin(), bytes.end(), noteKeys, false);
    if (json.is_discarded()) {
        result.problem = "not valid JSON";
        return result;
    }
    // Catching std::exception also turns an exception of the JSON library into a problem text. The
    // manifest is assigned only once FromJson has returned, so a refusal leaves it empty.
    try {
        if (duplicate)
            throw Refused("a field given twice");
        result.manifest = FromJson(json);
    } catch (const std::exception& e) {
        result.problem = e.what();
    }
    return result;
}

// Absent models and minInstalled are left out rather than written as null, which the parser would
// refuse. The values are not checked here: an empty configSha256 becomes [], which
// ParseFirmwareManifest does not accept.
std::string FirmwareManifestText(const FirmwareManifest& manifest)
{
    // ordered_json keeps the fields in the order a reader expects them.
    nlohmann::ordered_json json;
    json["schema"] = kManifestSchema;
    json["firmware_sha256"] = manifest.firmwareSha256;
    json["config_sha256"] = manifest.configSha256;
    if (manifest.models)
        json["models"] = *manifest.models;
    json["version"] = manifest.version;
    if (manifest.minInstalled)
        json["min_installed"] = *manifest.minInstalled;
    json["allow_downgrade"] = manifest.allowDowngrade;
    return json.dump(2) + "\n";
}

ManifestFiles ManifestFilesFor(const std::string& firmwarePath)
{
    return ManifestFilesNamed(SignatureBaseName(firmwarePath) + ".manifest");
}

ManifestFiles ManifestFilesNamed(const std::string& manifestPath) { return {manifestPath, manifestPath + ".sig"}; }

std::optional<std::string> NormalizeSha256Hex(const std::string& text)
{
    // The raw text is measured, so a surrounding space or a 0x prefix before 64 digits makes it
    // fail.
    if (text.size() != 64)
        return std::nullopt;
    std::string digest;
    for (const char c : text) {
        // The cast matters: isxdigit and tolower are undefined for negative values other than EOF,
        // which a signed char can hold.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digest;
}
