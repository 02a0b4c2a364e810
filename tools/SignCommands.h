// SPDX-License-Identifier: MIT
#pragma once
// The commands of korvan-sign. Each prints its result, reports failures on standard error
// and returns the exit status.

#include <string>
#include <vector>

// A new key pair: the private key (mode 0600, never overwritten) and the public key as
// "RSA PUBLIC KEY" PEM; prints the key's fingerprint.
int RunKeygen(const std::string& privateKeyPath, const std::string& publicKeyPath, int bits);
// Writes BASE.sig beside the firmware file.
int RunSign(const std::string& firmwarePath, const std::string& privateKeyPath);
// The dialog's check on BASE.pub and BASE.sig, held against `pins` when any are given, and
// of the manifest (`manifestPath`, else BASE.manifest when it is there): signed by the same
// key, naming this firmware. 0 when all is valid, 1 when not.
int RunVerify(const std::string& firmwarePath, const std::vector<std::string>& pins,
              const std::string& manifestPath = {});

struct ManifestRequest {
    std::string firmwarePath;
    std::string privateKeyPath;
    std::vector<std::string> configPaths;   // configurations whose device descriptions it names
    std::vector<std::string> configDigests; // or their digests, given as they are
    std::vector<std::string> models;
    std::string version;
    std::string minInstalled;
    bool allowDowngrade = false;
};
// Writes BASE.manifest and BASE.manifest.sig beside the firmware file.
int RunManifest(const ManifestRequest& request);
// Prints the device description of each configuration and its SHA-256, as a manifest names it.
int RunPrintDescription(const std::vector<std::string>& configPaths);
// Prints the fingerprint of an "RSA PUBLIC KEY" PEM file.
int RunFingerprint(const std::string& publicKeyPath);
