// SPDX-License-Identifier: MIT
#include "FleetCheck.h"

#include "ConfigChoice.h"
#include "ConfigSearch.h"
#include "FileReader.h"
#include "FirmwareManifest.h"
#include "KorvanApp.h"
#include "MemoryFace.h"
#include "ReplacingFile.h"
#include "VerifySignature.h"

namespace {

// A box of the check, as a line of the fleet's: as grave as its icon.
LogLevel LevelOfBox(MsgIcon icon)
{
    // Icons other than Error and Warning all come out as Info.
    return icon == MsgIcon::Error ? LogLevel::Error : icon == MsgIcon::Warning ? LogLevel::Warning : LogLevel::Info;
}

// A copy of `from` as `to`, read once under `limit`. A file that is not there is left out:
// the check then says so in its own words.
bool CopyInput(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t limit,
               const std::function<void(const std::string&)>& say, std::string* bytes = nullptr)
{
    CFileReader reader;
    const FileContent content = reader.Read(from, limit);
    // True here means "nothing to copy": no file is written and `bytes` stays as it was. A caller
    // that needs the file to exist has to check for the copy itself.
    if (content.status == FileContent::Status::Missing)
        return true;
    if (!content.Ok()) {
        say("Can not read " + from.string() + ": " + content.Problem());
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(content.bytes.data()), content.bytes.size());
    std::string problem;
    if (!WriteFileReplacing(to, text, 0600, false, CReplacingFile::Existing::Replace, &problem)) {
        say("Can not write " + to.string() + ": " + problem);
        return false;
    }
    // Filled only after the write succeeded, from the same buffer, so the caller's string and the
    // copy hold the same bytes.
    if (bytes)
        *bytes = std::string(text);
    return true;
}

} // namespace

// Copies the inputs first, then drives the real dialog code over the copies with a memory backend.
// The result is returned only if the callback ran to its end; otherwise the dialog's own
// transcript is passed to `say` as the explanation.
std::optional<FleetInputs> CheckFleetInputs(const FleetCheckRequest& request,
                                            const std::filesystem::path& privateFolder,
                                            const std::function<void(const std::string&, LogLevel)>& say)
{
    auto sayError = [&say](const std::string& line) { say(line, LogLevel::Error); };
    const std::filesystem::path& original = request.firmware;
    const std::filesystem::path firmwareFolder = privateFolder / "firmware";
    const std::filesystem::path checkFolder = privateFolder / "check";
    std::error_code error;
    // Makes one level only, so privateFolder must exist already. The error code is not looked at
    // here: without the folder, writing the firmware copy fails and is reported then.
    std::filesystem::create_directory(firmwareFolder, error);
    std::filesystem::create_directory(checkFolder, error);

    FleetInputs inputs;
    inputs.firmware = firmwareFolder / original.filename();
    // The same naming function is applied to the original and to the copy, so key and signature
    // land where the check derives them from the copied firmware's path.
    const SignatureFiles originals = SignatureFilesFor(original.string());
    const SignatureFiles copies = SignatureFilesFor(inputs.firmware.string());
    if (!CopyInput(original, inputs.firmware, kFirmwareFileLimit, sayError) ||
        !CopyInput(originals.key, copies.key, kSmallFileLimit, sayError) ||
        !CopyInput(originals.signature, copies.signature, kSmallFileLimit, sayError))
        return std::nullopt;
    // Each unit finds the manifest beside its firmware, whichever name it had here.
    const ManifestFiles manifest =
        request.manifest ? ManifestFilesNamed(request.manifest->string()) : ManifestFilesFor(original.string());
    const ManifestFiles manifestCopy = ManifestFilesFor(inputs.firmware.string());
    if (!CopyInput(manifest.manifest, manifestCopy.manifest, kManifestFileLimit, sayError) ||
        !CopyInput(manifest.signature, manifestCopy.signature, kSmallFileLimit, sayError))
        return std::nullopt;
    // CopyInput lets a missing file pass. That is accepted at this point for a manifest merely
    // looked for beside the firmware, but not for one the operator named, so the copy's existence
    // is tested here.
    if (request.manifest && !std::filesystem::exists(manifestCopy.manifest, error)) {
        sayError("Can not read " + manifest.manifest + ": no such file");
        return std::nullopt;
    }

    // The configuration the units would have found, copied; without one the dialog's own
    // start-up says where it looked.
    const ConfigSearch search = FindConfiguration(request.workdir, request.config, "IAPConfigFile.ini");
    std::optional<std::filesystem::path> configCopy;
    if (search.found) {
        configCopy = checkFolder / "IAPConfigFile.ini";
        if (!CopyInput(*search.found, *configCopy, kSmallFileLimit, sayError, &inputs.configuration))
            return std::nullopt;
    }

    CMemoryBackend backend;
    DefineMainDialogControls(backend);
    CNoHidBus noDevices;
    bool accepted = false;
    // If nothing was found, the operator's own choice and workdir are passed on, so that start-up
    // reports on those places and not on the check folder.
    const std::optional<std::filesystem::path> config = configCopy ? configCopy : request.config;
    CKorvanApp::InitInstance(backend, noDevices, configCopy ? checkFolder : request.workdir, ConfigSourceFor(config),
                             config, [&](CKorvanDlg& dlg) {
                                 // Every early return in this callback leaves accepted false,
                                 // which leads to the refusal below.
                                 if (!configCopy || !dlg.CanChooseFile() || !dlg.SelectInterface(request.interface))
                                     return;
                                 dlg.SetManifestOptions(std::nullopt, request.requireManifest, request.allowDowngrade);
                                 // The answer has to be queued before the click, because the click
                                 // is what asks for a file.
                                 backend.QueueFileAnswer(inputs.firmware.string());
                                 dlg.OnBnClickedFile();
                                 if (!dlg.CanUpdate() || !dlg.CheckChosenFirmware())
                                     return;
                                 // Read after CheckChosenFirmware succeeded, so the digest belongs
                                 // to the copy just checked.
                                 inputs.firmwareSha256 = dlg.LastVerified().firmwareSha256;
                                 accepted = true;
                             });
    if (accepted)
        return inputs;
    // Replayed in the order of the events. A box with caption "File" and text "refused" becomes
    // "[File] refused"; events of other kinds are left out.
    for (const TranscriptEvent& event : backend.Transcript()) {
        if (event.kind == TranscriptEvent::Kind::Log)
            say(event.text, event.level);
        else if (event.kind == TranscriptEvent::Kind::Box)
            say("[" + event.caption + "] " + event.text, LevelOfBox(event.icon));
    }
    say("Nothing was started: the firmware, its signature or the configuration was refused", LogLevel::Error);
    return std::nullopt;
}
