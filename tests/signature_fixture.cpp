// SPDX-License-Identifier: MIT
#include "SignatureFixture.h"

#include "SignatureOpenSsl.h"

#include <openssl/pem.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace {

// Makes the keys, files and shell runs that the signature tests share. A generated key pair is
// held as PEM texts plus its pin, and the two shared keys are each built once, on first use. A
// signed firmware is written to disk first; its key and signature files then go where
// SignatureFilesFor says, the signature being made from the stored file.
std::string SubjectPublicKeyInfoPem(const std::string& privatePem)
{
    // The memory BIO reads the caller's bytes without copying them, so privatePem has to outlive
    // it.
    BioPtr in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!key || !out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1)
        throw std::runtime_error("cannot write a PUBLIC KEY PEM");
    return BioContents(out.get());
}

TestKey MakeKey()
{
    SigningKeyPair pair = GenerateSigningKeyPair(2048);
    return {pair.privateKeyPem, pair.publicKeyPem, SubjectPublicKeyInfoPem(pair.privateKeyPem), pair.pin};
}

} // namespace

SignatureDialog::SignatureDialog(const std::filesystem::path& workingFolder) : DialogHarness(workingFolder)
{
    dlg->DoDataExchange();
}

const TestKey& FirstKey()
{
    // A function-local static: the slow RSA generation runs once, and the reference stays valid
    // for the whole run.
    static const TestKey key = MakeKey();
    return key;
}

const TestKey& SecondKey()
{
    static const TestKey key = MakeKey();
    return key;
}

std::string FirmwareText(const std::string& lineEnd)
{
    return "S00600004844521B" + lineEnd + "S1138000A54DCA182530BB1D6D132CDED6237B2E3F" + lineEnd +
           "S1138010D91E3F721FCB1971174494D6493C9D5CFD" + lineEnd + "S9030000FC" + lineEnd;
}

std::filesystem::path WriteSignedFirmware(const TempFolder& folder, const std::string& relativePath,
                                          const std::string& content, const TestKey& key)
{
    const std::filesystem::path firmware = folder.Write(relativePath, content);
    const SignatureFiles files = SignatureFilesFor(firmware.string());
    std::ofstream(files.key, std::ios::binary) << key.publicPem;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // path is returned.
    std::ofstream(files.signature, std::ios::binary) << SignFirmwareFile(firmware.string(), key.privatePem);
    return firmware;
}

std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Upper(std::string text)
{
    // std::toupper is undefined for negative values, hence the step through unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

ProgramRun RunCommand(const std::string& command) { return RunShell(command, ChildSpec::Errors::Inherit); }

std::string ShellQuote(const std::string& text)
{
    // A single quote cannot stand inside single quotes, so a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
