// SPDX-License-Identifier: MIT
#include "SignCommands.h"

#include "DeviceDescription.h"
#include "FirmwareManifest.h"
#include "IniFile.h"
#include "KeyPin.h"
#include "FileReader.h"
#include "PrivateKeyFile.h"
#include "ReplacingFile.h"
#include "SignatureOpenSsl.h"
#include "SignatureSigning.h"
#include "VerifySignature.h"

#include "XferHex.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {

// The two statuses these commands return; main adds 2 for bad arguments.
constexpr int kOk = 0;
constexpr int kFailed = 1;

// Returns the failure status so that a command can report and leave in one statement.
int Failure(const std::string& message)
{
    std::cerr << "korvan-sign: " << message << std::endl;
    return kFailed;
}

// The bytes of a key file as stored (PEM; it needs no signed form).
std::string ReadSmallFile(const std::string& path)
{
    // A problem found by the reader becomes an exception that carries the path; the commands catch
    // it and turn it into a message and status 1.
    const FileContent file = SystemFileReader().Read(path, kSmallFileLimit);
    if (!file.Ok())
        throw std::runtime_error("cannot read " + path + ": " + file.Problem());
    return std::string(file.bytes.begin(), file.bytes.end());
}

// Goes through ReadSmallFile, so a configuration falls under the same size limit as a key file.
CIniFile ReadConfiguration(const std::string& path) { return CIniFile::Parse(ReadSmallFile(path)); }

// The manifest's own check: read once, signed by the firmware's key, of a known schema and
// naming the firmware's bytes. Raises std::runtime_error with what is wrong.
void CheckManifest(const ManifestFiles& files, const std::string& firmwarePath, const std::string& keyPath)
{
    // The signature check and the parser both work on these bytes in memory, so a file exchanged
    // in between cannot have one content verified and another parsed.
    const FileContent manifest = SystemFileReader().Read(files.manifest, kManifestFileLimit);
    if (!manifest.Ok())
        throw std::runtime_error(files.manifest + ": " + manifest.Problem());
    const std::string signature = ReadSmallFile(files.signature);
    const std::string keyPem = ReadSmallFile(keyPath);
    // The key comes from the firmware's own public key file, which ties the manifest to the
    // publisher who signed the firmware.
    const RsaPublicKeyRead key = ReadRsaPublicKey(Bytes(keyPem.begin(), keyPem.end()));
    if (!key.key)
        throw std::runtime_error(keyPath + ": no \"RSA PUBLIC KEY\"");
    // Comes before the parse, so text that the key did not sign never gets to
    // ParseFirmwareManifest.
    if (!VerifySignedBytes(manifest.bytes, Bytes(signature.begin(), signature.end()), key.key.get()))
        throw std::runtime_error(files.signature + " is not a signature of " + files.manifest + " by " + keyPath);
    const ManifestParse parsed = ParseFirmwareManifest(manifest.bytes);
    if (!parsed.manifest)
        throw std::runtime_error(files.manifest + ": " + parsed.problem);
    const FileContent firmware = SystemFileReader().Read(firmwarePath, kFirmwareFileLimit);
    if (!firmware.Ok())
        throw std::runtime_error(firmwarePath + ": " + firmware.Problem());
    // Taken over the bytes as stored, just as RunManifest does it. Converting the firmware's line
    // ends after the manifest was made therefore breaks the match.
    const std::string digest = xferhex::LowerHex(Sha256(firmware.bytes.data(), firmware.bytes.size()));
    if (digest != parsed.manifest->firmwareSha256)
        throw std::runtime_error(files.manifest + " names firmware_sha256 " + parsed.manifest->firmwareSha256 + ", " +
                                 firmwarePath + " has " + digest);
}

// A new file renamed over the name: a link planted there is replaced, never written
// through. Public keys and signatures are kept, so they go to the disk before the rename.
void WriteReplacing(const std::string& path, const std::string& content)
{
    std::string problem;
    // Mode 0644, since public keys, signatures and manifests are meant to be read by others. An
    // existing file is replaced, while WriteNewPrivateFile keeps it.
    if (!WriteFileReplacing(path, content, 0644, true, CReplacingFile::Existing::Replace, &problem))
        throw std::runtime_error("cannot write " + path + ": " + problem);
}

// The file system is asked first, which finds one file behind two names, such as a link. That
// fails when a file does not exist yet, so the absolute paths are then compared as text:
// "keys/../a.pem" and "a.pem" count as the same.
bool SamePath(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    return std::filesystem::absolute(a).lexically_normal() == std::filesystem::absolute(b).lexically_normal();
}

} // namespace

int RunKeygen(const std::string& privateKeyPath, const std::string& publicKeyPath, int bits)
{
    // Without this the public key, written second, would replace the private key just made.
    if (SamePath(privateKeyPath, publicKeyPath))
        return Failure("the private and the public key need two different files");
    try {
        const SigningKeyPair pair = GenerateSigningKeyPair(bits);
        // The private key goes first: if a file already has its name, this raises and the public
        // key file is not touched.
        WriteNewPrivateFile(privateKeyPath, pair.privateKeyPem);
        try {
            WriteReplacing(publicKeyPath, pair.publicKeyPem);
        } catch (...) {
            // Half a key pair is of no use to anyone: take the private half away again.
            std::error_code ignored;
            // The error_code form does not throw, so the problem that made the public key fail is
            // the one rethrown and shown.
            std::filesystem::remove(privateKeyPath, ignored);
            throw;
        }
        std::cout << "private key: " << privateKeyPath << " (mode 0600, keep it secret)\n"
                  << "public key:  " << publicKeyPath << "\n"
                  << "fingerprint: " << pair.pin << std::endl;
        return kOk;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

int RunSign(const std::string& firmwarePath, const std::string& privateKeyPath)
{
    const SignatureFiles files = SignatureFilesFor(firmwarePath);
    // fw.sig would be its own signature file: refuse rather than overwrite the firmware.
    if (SamePath(files.signature, firmwarePath) || SamePath(files.signature, privateKeyPath))
        return Failure("the signature would overwrite " + files.signature);
    try {
        // The whole signature exists before anything is written, so a bad key leaves an earlier
        // signature file as it was.
        const std::string signature = SignFirmwareFile(firmwarePath, ReadSmallFile(privateKeyPath));
        WriteReplacing(files.signature, signature);
        std::cout << "signature: " << files.signature << std::endl;
        return kOk;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

// Reports on the signature and on the manifest one after the other, without stopping at the first
// bad one, and succeeds only if neither is bad.
int RunVerify(const std::string& firmwarePath, const std::vector<std::string>& pins, const std::string& manifestPath)
{
    const SignatureFiles files = SignatureFilesFor(firmwarePath);
    bool valid = false;
    try {
        // An exception leaves `valid` false, so a check that could not be carried out counts as
        // not valid.
        valid = VerifySignatureDigest(firmwarePath, files.signature, files.key, pins, nullptr);
    } catch (const std::exception& e) {
        std::cerr << "korvan-sign: " << e.what() << std::endl;
    }
    std::cout << (valid ? "signature valid: " : "signature NOT valid: ") << firmwarePath << std::endl;

    const ManifestFiles manifest =
        manifestPath.empty() ? ManifestFilesFor(firmwarePath) : ManifestFilesNamed(manifestPath);
    std::error_code error;
    // Only a manifest looked for under the default name may be absent; one named by the caller is
    // always checked. symlink_status does not follow links, so a dangling link counts as present
    // and goes to the check.
    if (manifestPath.empty() && !std::filesystem::exists(std::filesystem::symlink_status(manifest.manifest, error)))
        return valid ? kOk : kFailed;
    try {
        CheckManifest(manifest, firmwarePath, files.key);
        std::cout << "manifest valid: " << manifest.manifest << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "korvan-sign: " << e.what() << std::endl;
        std::cout << "manifest NOT valid: " << manifest.manifest << std::endl;
        // The manifest can only take validity away; a good one does not make up for a bad firmware
        // signature.
        valid = false;
    }
    return valid ? kOk : kFailed;
}

// Builds the text in memory, reads it back, signs it and only then writes the two files, so a bad
// field or key leaves earlier files untouched.
int RunManifest(const ManifestRequest& request)
{
    const ManifestFiles files = ManifestFilesFor(request.firmwarePath);
    // `files.signature` is the manifest's signature here, not the firmware's. Both outputs are
    // compared with both inputs before anything is read.
    for (const std::string& written : {files.manifest, files.signature})
        if (SamePath(written, request.firmwarePath) || SamePath(written, request.privateKeyPath))
            return Failure("the manifest would overwrite " + written);
    try {
        FirmwareManifest manifest;
        const FileContent firmware = SystemFileReader().Read(request.firmwarePath, kFirmwareFileLimit);
        if (!firmware.Ok())
            throw std::runtime_error("cannot read " + request.firmwarePath + ": " + firmware.Problem());
        manifest.firmwareSha256 = xferhex::LowerHex(Sha256(firmware.bytes.data(), firmware.bytes.size()));
        // Digests computed from configurations come first, then those given directly; duplicates
        // are not removed.
        for (const std::string& config : request.configPaths)
            manifest.configSha256.push_back(DeviceDescriptionSha256(ReadConfiguration(config)));
        for (const std::string& digest : request.configDigests) {
            // Brings the digest to one form; a result without a value means that it was not a
            // digest.
            const std::optional<std::string> normal = NormalizeSha256Hex(digest);
            if (!normal)
                throw std::runtime_error("--config-sha256 " + digest + " is not 64 hexadecimal digits");
            manifest.configSha256.push_back(*normal);
        }
        // Set only when given, so that a missing option is not written as an empty list; the
        // oldest installed version below is treated alike.
        if (!request.models.empty())
            manifest.models = request.models;
        manifest.version = request.version;
        if (!request.minInstalled.empty())
            manifest.minInstalled = request.minInstalled;
        manifest.allowDowngrade = request.allowDowngrade;
        // What is written is what korvan will read: a field it would refuse is refused here.
        const std::string text = FirmwareManifestText(manifest);
        const ManifestParse check = ParseFirmwareManifest(Bytes(text.begin(), text.end()));
        if (!check.manifest)
            throw std::runtime_error("the manifest would not be read: " + check.problem);
        // Signs exactly the characters that are written next; any later change to the file, even
        // to its spacing, makes the signature fail.
        const std::string signature = SignData(Bytes(text.begin(), text.end()), ReadSmallFile(request.privateKeyPath));
        WriteReplacing(files.manifest, text);
        WriteReplacing(files.signature, signature);
        std::cout << "manifest:  " << files.manifest << "\n"
                  << "signature: " << files.signature << std::endl;
        return kOk;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

int RunPrintDescription(const std::vector<std::string>& configPaths)
{
    try {
        for (const std::string& config : configPaths) {
            const CIniFile ini = ReadConfiguration(config);
            // The digest line follows the description directly, so the description has to end with
            // a line break. An unreadable configuration ends the loop, after the ones before it
            // were printed.
            std::cout << "# device description of " << config << "\n"
                      << DeviceDescriptionText(ini) << "# sha256 " << DeviceDescriptionSha256(ini) << std::endl;
        }
        return kOk;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

int RunFingerprint(const std::string& publicKeyPath)
{
    try {
        std::cout << KeyPinOfPublicKeyFile(publicKeyPath) << std::endl;
        return kOk;
    } catch (const std::exception& e) {
        // Puts the path in front, so the message names the file whatever the exception says.
        return Failure(publicKeyPath + ": " + e.what());
    }
}
