// SPDX-License-Identifier: MIT
// korvan-sign: makes and checks the signatures that korvan requires beside a firmware file.

#include "KeyPin.h"
#include "KorvanVersion.h"
#include "SignCommands.h"
#include "StandardDescriptors.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {
constexpr int kUsage = 2;
}

int main(int argc, char** argv)
{
    if (!OpenClosedStandardDescriptors())
        return 1;
    CLI::App app{"korvan-sign: signatures for UPS firmware files.\n"
                 "A firmware file FW.S19 is accepted by korvan when FW.pub (its publisher's public key, PEM\n"
                 "\"RSA PUBLIC KEY\") and FW.sig (one line of Base64) lie beside it. The signature covers the\n"
                 "file's text with CR LF read as LF, so convert line ends before signing, never after.\n"
                 "Exit status: 0 success (verify: signature valid), 1 failure (verify: not valid), 2 bad arguments."};
    app.set_version_flag("--version", "korvan-sign " KORVAN_VERSION, "Print the version and exit");
    app.require_subcommand(1);

    std::string privateKey, publicKey, firmware;
    int bits = 3072;
    std::vector<std::string> pins;

    CLI::App* keygen = app.add_subcommand("keygen", "Make a key pair and print the public key's fingerprint");
    keygen->add_option("PRIVATE_KEY", privateKey, "Private key to create (mode 0600; an existing file is kept)")
        ->required();
    keygen->add_option("PUBLIC_KEY", publicKey, "Public key to write, e.g. FW.pub")->required();
    keygen->add_option("--bits", bits, "Modulus size in bits (default 3072)")->check(CLI::Range(2048, 16384));

    CLI::App* sign = app.add_subcommand("sign", "Sign a firmware file: writes FW.sig beside FW.S19");
    sign->add_option("--key", privateKey, "Private key (PEM, unencrypted)")->required()->check(CLI::ExistingFile);
    sign->add_option("FIRMWARE", firmware, "Firmware file")->required()->check(CLI::ExistingFile);

    CLI::App* verify = app.add_subcommand("verify", "Check FW.S19 against FW.pub and FW.sig as korvan does");
    verify->add_option("FIRMWARE", firmware, "Firmware file")->required();
    verify->add_option("--pin", pins, "Trusted key fingerprint (repeatable); the key must match one of them")
        ->check([](const std::string& value) -> std::string {
            return NormalizeKeyPin(value) ? std::string() : "not a SHA-256 fingerprint (64 hex digits)";
        });

    CLI::App* fingerprint = app.add_subcommand("fingerprint", "Print the fingerprint of a public key (.pub)");
    fingerprint->add_option("PUBLIC_KEY", publicKey, "Public key, PEM \"RSA PUBLIC KEY\"")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kUsage;
    }

    if (keygen->parsed())
        return RunKeygen(privateKey, publicKey, bits);
    if (sign->parsed())
        return RunSign(firmware, privateKey);
    if (verify->parsed())
        return RunVerify(firmware, pins);
    return RunFingerprint(publicKey);
}
