// SPDX-License-Identifier: MIT
#pragma once
// Keys, signed firmware files and command runs for the signature tests. Keys are made
// at test time, 2048 bits to keep that quick, once per test process.

#include "ChildProcess.h"
#include "SignatureSigning.h"
#include "TestSupport.h"

#include <filesystem>
#include <string>

// A dialog with its controls bound, ready for the check and the pins.
struct SignatureDialog : DialogHarness {
    explicit SignatureDialog(const std::filesystem::path& workingFolder);
};

struct TestKey {
    std::string privatePem; // PKCS #8 "PRIVATE KEY"
    std::string publicPem;  // "RSA PUBLIC KEY", what belongs beside a firmware file
    std::string spkiPem;    // the same public key as "PUBLIC KEY" (SubjectPublicKeyInfo)
    std::string pin;
};
const TestKey& FirstKey();
const TestKey& SecondKey();

// A few S-records with the given line end.
std::string FirmwareText(const std::string& lineEnd = "\r\n");

// Writes `content` at `relativePath` in the folder with its .pub and .sig made with `key`
// beside it, and returns the firmware's full path.
std::filesystem::path WriteSignedFirmware(const TempFolder& folder, const std::string& relativePath,
                                          const std::string& content, const TestKey& key);

std::string ReadFileBytes(const std::filesystem::path& path);
Bytes ToBytes(const std::string& text);
std::string Upper(std::string text);

// Runs a shell command; its standard error goes to the test's own.
ProgramRun RunCommand(const std::string& command);
std::string ShellQuote(const std::string& text);
