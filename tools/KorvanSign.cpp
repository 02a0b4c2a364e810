// SPDX-License-Identifier: MIT
// korvan-sign: makes and checks the signatures that korvan requires beside a firmware file.

#include "KeyPin.h"
#include "KorvanVersion.h"
#include "SignCommands.h"
#include "StandardDescriptors.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {
// Exit status for bad arguments, kept apart from 1 so that a script can tell a mistyped command
// from a signature that is not valid.
constexpr int kUsage = 2;
}

// Declares the subcommands, parses once and hands over to the Run function of the one that was
// given, whose result becomes the exit status. CLI11 keeps references to the variables bound here,
// so they must outlive the parse.
int main(int argc, char** argv)
{
    // Must come before anything opens a file. A new file gets the lowest free descriptor, so with
    // standard output closed a key file could get that number and receive the program's messages.
    if (!OpenClosedStandardDescriptors())
        return 1;
    CLI::App app{"korvan-sign: signatures for UPS firmware files.\n"
                 "A firmware file FW.S19 is accepted by korvan when FW.pub (its publisher's public key, PEM\n"
                 "\"RSA PUBLIC KEY\") and FW.sig (one line of Base64) lie beside it. The signature covers the\n"
                 "file's text with CR LF read as LF, so convert line ends before signing, never after.\n"
                 "Exit status: 0 success (verify: signature valid), 1 failure (verify: not valid), 2 bad arguments."};
    app.set_version_flag("--version", "korvan-sign " KORVAN_VERSION, "Print the version and exit");
    // Exactly one subcommand has to be given, so after a successful parse one of the parsed()
    // tests below holds.
    app.require_subcommand(1);

    // Several subcommands share these variables, which works because only one of them is parsed in
    // a run.
    std::string privateKey, publicKey, firmware;
    int bits = 3072;
    std::vector<std::string> pins;

    CLI::App* keygen = app.add_subcommand("keygen", "Make a key pair and print the public key's fingerprint");
    keygen->add_option("PRIVATE_KEY", privateKey, "Private key to create (mode 0600; an existing file is kept)")
        ->required();
    keygen->add_option("PUBLIC_KEY", publicKey, "Public key to write, e.g. FW.pub")->required();
    // Both ends of the range are allowed. A size outside it is refused while parsing, before any
    // key is made.
    keygen->add_option("--bits", bits, "Modulus size in bits (default 3072)")->check(CLI::Range(2048, 16384));

    CLI::App* sign = app.add_subcommand("sign", "Sign a firmware file: writes FW.sig beside FW.S19");
    // ExistingFile is tested during the parse, so a missing key ends with status 2 and RunSign is
    // not reached.
    sign->add_option("--key", privateKey, "Private key (PEM, unencrypted)")->required()->check(CLI::ExistingFile);
    sign->add_option("FIRMWARE", firmware, "Firmware file")->required()->check(CLI::ExistingFile);

    CLI::App* verify = app.add_subcommand("verify", "Check FW.S19 against FW.pub and FW.sig as korvan does");
    // No test for existence here: a missing file is left to RunVerify and is not treated as a bad
    // argument.
    verify->add_option("FIRMWARE", firmware, "Firmware file")->required();
    verify->add_option("--pin", pins, "Trusted key fingerprint (repeatable); the key must match one of them")
        ->check([](const std::string& value) -> std::string {
            // CLI11 takes an empty string from a check as acceptance and any other as the error
            // message.
            return NormalizeKeyPin(value) ? std::string() : "not a SHA-256 fingerprint (64 hex digits)";
        });

    std::string manifestPath;
    verify->add_option("--manifest", manifestPath,
                       "The firmware's manifest (FILE.sig its signature); without it FW.manifest is checked when it "
                       "lies beside the firmware");

    ManifestRequest manifest;
    bool printDescription = false;
    CLI::App* manifestCommand = app.add_subcommand(
        "manifest", "Write FW.manifest and FW.manifest.sig beside FW.S19: the configurations, UPS models and "
                    "installed versions the firmware is for (docs/manifest.schema.json)");
    // Not marked as required, nor are the manifest's other options, because --print-description
    // works with --config alone. What writing a manifest needs is tested after the parse.
    manifestCommand->add_option("--key", manifest.privateKeyPath, "Private key (PEM, unencrypted), the firmware's")
        ->check(CLI::ExistingFile);
    manifestCommand->add_option("--config", manifest.configPaths,
                                "IAPConfigFile.ini the firmware is for (repeatable); its device description is named")
        ->check(CLI::ExistingFile);
    manifestCommand->add_option("--config-sha256", manifest.configDigests,
                                "The digest of a device description, as --print-description shows it (repeatable)");
    manifestCommand->add_option("--model", manifest.models, "NUT device.model the firmware is for (repeatable)");
    manifestCommand->add_option("--version", manifest.version, "The version the UPS reports after the update");
    manifestCommand->add_option("--min-installed", manifest.minInstalled,
                                "The oldest installed version the firmware may go over");
    manifestCommand->add_flag("--allow-downgrade", manifest.allowDowngrade,
                              "The firmware may go over a newer installed version");
    manifestCommand->add_flag("--print-description", printDescription,
                              "Print each --config's device description and its SHA-256, write nothing");
    manifestCommand->add_option("FIRMWARE", manifest.firmwarePath, "Firmware file")->check(CLI::ExistingFile);

    CLI::App* fingerprint = app.add_subcommand("fingerprint", "Print the fingerprint of a public key (.pub)");
    fingerprint->add_option("PUBLIC_KEY", publicKey, "Public key, PEM \"RSA PUBLIC KEY\"")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help, the version or the error. It returns 0 for the first two;
        // CLI11's various error codes are all turned into 2.
        return app.exit(e) == 0 ? 0 : kUsage;
    }

    if (keygen->parsed())
        return RunKeygen(privateKey, publicKey, bits);
    if (sign->parsed())
        return RunSign(firmware, privateKey);
    if (verify->parsed())
        return RunVerify(firmware, pins, manifestPath);
    if (manifestCommand->parsed()) {
        // Comes before the tests for required values, since printing needs neither key, firmware
        // nor version. Digests given with --config-sha256 do not help here: there is no
        // configuration to describe behind them.
        if (printDescription) {
            if (manifest.configPaths.empty()) {
                std::cerr << "korvan-sign manifest: --print-description needs --config" << std::endl;
                return kUsage;
            }
            return RunPrintDescription(manifest.configPaths);
        }
        // Stops at the first value that is missing: with only --key given, the message names
        // FIRMWARE and not yet --version. Either kind of configuration satisfies the last entry,
        // and both may be mixed. Models, the oldest installed version and the downgrade flag stay
        // optional.
        for (const auto& [given, name] : {std::pair{!manifest.privateKeyPath.empty(), "--key"},
                                          std::pair{!manifest.firmwarePath.empty(), "FIRMWARE"},
                                          std::pair{!manifest.version.empty(), "--version"},
                                          std::pair{!manifest.configPaths.empty() || !manifest.configDigests.empty(),
                                                    "--config or --config-sha256"}})
            if (!given) {
                std::cerr << "korvan-sign manifest: " << name << " is required" << std::endl;
                return kUsage;
            }
        return RunManifest(manifest);
    }
    // Only fingerprint is left at this point, so it needs no test.
    return RunFingerprint(publicKey);
}
