// SPDX-License-Identifier: MIT
// The key and signature files beside a firmware file through the signature check. Input:
//   byte 0        selector: bits 0-1 the trusted pins (none, the input key's own pin,
//                 a pin that is no fingerprint, the own pin written with ':' in upper
//                 case), bit 2 no .sig file, bit 3 no firmware file
//   bytes 1-2     length of the .pub text (big-endian), bytes 3-4 that of the .sig text
//   then          the .pub text, the .sig text, and the rest as the firmware file.
// Whatever the files hold, the check never crashes, leaks or says yes to an untrusted key.

#include "FuzzSupport.h"
#include "KeyPin.h"
#include "VerifySignature.h"

#include <algorithm>
#include <cctype>

namespace {

struct Input {
    unsigned selector = 0;
    std::string pub, sig, data;
};

Input Split(const std::uint8_t* data, std::size_t size)
{
    Input in;
    auto byte = [&](std::size_t i) -> unsigned { return i < size ? data[i] : 0; };
    in.selector = byte(0);
    std::size_t pos = std::min<std::size_t>(size, 5);
    auto take = [&](std::size_t wanted) {
        std::size_t n = std::min(wanted, size - pos);
        std::string s(reinterpret_cast<const char*>(data) + pos, n);
        pos += n;
        return s;
    };
    in.pub = take(byte(1) << 8 | byte(2));
    in.sig = take(byte(3) << 8 | byte(4));
    in.data = take(size - pos);
    return in;
}

// The signed form as the check defines it, written out independently: CR LF read as LF,
// a lone CR kept, 0x1A ends the data, zero-filled to the file's size.
Bytes SignedForm(const std::string& file)
{
    Bytes form;
    for (std::size_t i = 0; i < file.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(file[i]);
        if (c == 0x1A)
            break;
        if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
            continue;
        form.push_back(c);
    }
    form.resize(file.size(), 0);
    return form;
}

std::string ColonUpper(const std::string& pin)
{
    std::string s;
    for (std::size_t i = 0; i < pin.size(); ++i) {
        if (i && i % 2 == 0)
            s += ':';
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(pin[i])));
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Input in = Split(data, size);
    const std::string key = WriteFuzzFile("sig/fw.pub", in.pub).string();
    const std::string dataPath = (FuzzFolder() / "sig/fw.S19").string();
    const std::string sigPath = (FuzzFolder() / "sig/fw.sig").string();
    std::filesystem::remove(sigPath);
    std::filesystem::remove(dataPath);
    if (!(in.selector & 4))
        WriteFuzzFile("sig/fw.sig", in.sig);
    if (!(in.selector & 8))
        WriteFuzzFile("sig/fw.S19", in.data);

    std::string ownPin;
    try {
        ownPin = KeyPinOfPublicKeyFile(key);
    } catch (const std::runtime_error&) {
    }
    std::vector<std::string> pins;
    const unsigned pinMode = in.selector & 3;
    if (pinMode == 1 && !ownPin.empty())
        pins = {ownPin};
    else if (pinMode == 2)
        pins = {"not a fingerprint"};
    else if (pinMode == 3 && !ownPin.empty())
        pins = {ColonUpper(ownPin)};

    auto verify = [&](const std::vector<std::string>& trusted, Bytes* digest) {
        try {
            return VerifySignatureDigest(dataPath, sigPath, key, trusted, digest);
        } catch (const std::exception&) {
            // A missing file or a failed Base64 filter: not verified.
            return false;
        }
    };
    Bytes digest;
    const bool verified = verify(pins, &digest);
    if (verified) {
        if (pinMode == 2)
            FuzzFault("a key passed although no configured pin is a fingerprint");
        if (in.selector & 12)
            FuzzFault("verified without a signature or firmware file");
        if (digest != Sha256(SignedForm(in.data)))
            FuzzFault("the verified digest is not the SHA-256 of the firmware's signed form");
        if (!pins.empty() && !verify({}, nullptr))
            FuzzFault("a pinned key verified but the same files fail without pins");
        if (!VerifySignature(dataPath, sigPath, key))
            FuzzFault("VerifySignatureDigest and VerifySignature disagree");
    } else if (!digest.empty()) {
        FuzzFault("a failed check left a digest behind");
    }

    if (!(in.selector & 8) && ReadWholeFile(dataPath) != SignedForm(in.data))
        FuzzFault("ReadWholeFile differs from the signed form");
    if (Sha256OfSignedForm(Bytes(in.data.begin(), in.data.end())) != Sha256(SignedForm(in.data)))
        FuzzFault("the digest taken run by run is not the digest of the signed form");
    try {
        const Bytes decoded = Base64Decode(in.sig);
        if (decoded.size() > in.sig.size() * 3 / 4 + 3)
            FuzzFault("Base64Decode gave more bytes than its text can hold");
    } catch (const std::runtime_error&) {
    }
    const SignatureFiles files = SignatureFilesFor(in.data);
    if (files.key.size() != files.signature.size())
        FuzzFault("key and signature names of different length");
    return 0;
}
