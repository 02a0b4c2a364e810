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
// The dialog's check on BASE.pub and BASE.sig, held against `pins` when any are given:
// 0 when the signature is valid, 1 when it is not.
int RunVerify(const std::string& firmwarePath, const std::vector<std::string>& pins);
// Prints the fingerprint of an "RSA PUBLIC KEY" PEM file.
int RunFingerprint(const std::string& publicKeyPath);
