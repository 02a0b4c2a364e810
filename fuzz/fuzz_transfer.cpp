// SPDX-License-Identifier: MIT
// The UPS's answers through the transfer worker, on both links, from a fuzzed peer.
//   byte 0    setup: bit 0 RAWDATASIZE 16 or 32, bit 1 short or long address form,
//             bit 2 HID input reports of 9 instead of 65 bytes (answers spread over
//             reports), bit 3 the RS232 link instead of USB HID
//   byte 1    HID: the output report write that fails (1 = the first), 0 for none
//   then      the peer's steps, taken one at a time:
//             0xFD "Cancel Update" pressed, then the next step;
//             HID, per input report read: 0xFF time-out, 0xFE read error, n < 0xFD a
//               report with min(n, report length - 1) data bytes from the input, zero
//               padded;
//             RS232, per frame received: 0xFF hang-up, else the next two input bytes as
//               the answer.
//             No input left: time-out (HID) or hang-up (RS232).
// The worker is judged against the protocol, frame by frame: it reports a success (an
// answer may read like the success line, so the log cannot tell) exactly when every record
// went out in order, each record's last answer
// held an "A" (RS232: a record goes out at most three times), and the end frame went out;
// after a failure or a cancel no further frame.

#include "FuzzSupport.h"
#include "XferSrec.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint16_t kVid = 0x0665, kPid = 0x5161;
constexpr int kComPort = 1;

// What crossed the link, as the protocol sees it.
struct Step {
    enum class Kind { Frame, Answer, Cancel } kind;
    std::vector<std::uint8_t> bytes; // a frame as it went out (a HID report without its ID)
    bool ok = true;                  // frame: written; answer: read whole
    bool accepted = false;           // answer: its text holds an "A"
};

// The input, consumed step by step.
struct Script {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, pos = 0;
    int Next() { return pos < size ? data[pos++] : -1; }
    std::size_t Take(std::uint8_t* out, std::size_t n)
    {
        n = std::min(n, size - pos);
        std::copy_n(data + pos, n, out);
        pos += n;
        return n;
    }
};

bool HoldsA(const char* answer) { return std::strchr(answer, 'A') != nullptr; }

// --- the HID peer ---

struct HidPeer {
    Script script;
    unsigned failingWrite = 0, writes = 0;
    std::size_t inputLength = 65;
    CKorvanDlg* dlg = nullptr;
    std::vector<Step> steps;
    // The answer being read: the data bytes of the reports up to the first CR, in the
    // dialog's 65-byte buffer with room for the closing zero.
    char answer[65] = {};
    std::size_t used = 0;
    bool reading = false;

    void EndAnswer(bool ok)
    {
        steps.push_back({Step::Kind::Answer, {}, ok, ok && HoldsA(answer)});
        reading = false;
    }
};

class FakeHandle : public IHidDevice {
public:
    explicit FakeHandle(HidPeer& peer) : m_peer(peer) {}
    std::size_t InputReportLength() const override { return m_peer.inputLength; }
    std::size_t OutputReportLength() const override { return 65; }
    bool WriteReport(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds) override
    {
        HidPeer& p = m_peer;
        if (p.reading)
            FuzzFault("a report was written while an answer was still being read");
        const bool ok = ++p.writes != p.failingWrite;
        p.steps.push_back({Step::Kind::Frame, {report + 1, report + length}, ok});
        m_error = ok ? 0 : EIO;
        return ok;
    }
    int ReadReport(std::uint8_t* report, std::size_t capacity, std::chrono::milliseconds) override
    {
        HidPeer& p = m_peer;
        if (!p.reading) {
            p.reading = true;
            p.used = 0;
            std::fill(std::begin(p.answer), std::end(p.answer), 0);
        }
        int op = p.script.Next();
        while (op == 0xFD) {
            p.dlg->OnBnClickedCancelUpdate();
            p.steps.push_back({Step::Kind::Cancel});
            op = p.script.Next();
        }
        if (op < 0 || op == 0xFF || op == 0xFE) {
            m_error = op == 0xFE ? EIO : ETIMEDOUT;
            p.EndAnswer(false);
            return op == 0xFE ? -1 : 0;
        }
        std::vector<std::uint8_t> r(p.inputLength, 0);
        p.script.Take(r.data() + 1, std::min(static_cast<std::size_t>(op), p.inputLength - 1));
        std::copy_n(r.begin(), std::min(capacity, r.size()), report);
        for (std::size_t i = 1; i < r.size() && p.reading; ++i) {
            if (p.used + 1 >= sizeof p.answer)
                p.EndAnswer(false); // does not fit
            else if ((p.answer[p.used++] = static_cast<char>(r[i])) == '\r')
                p.EndAnswer(true);
        }
        return static_cast<int>(r.size());
    }
    int LastError() const override { return m_error; }
    void SetInterrupt(CWaitInterrupt&) override {} // it never waits

private:
    HidPeer& m_peer;
    int m_error = 0;
};

class FakeBus : public IHidBus {
public:
    HidPeer peer;
    std::vector<HidDeviceInfo> Enumerate() override { return {{"/dev/hidraw-fuzz", kVid, kPid, 0x0200}}; }
    std::unique_ptr<IHidDevice> Open(const std::string&) override { return std::make_unique<FakeHandle>(peer); }
};

// --- the RS232 peer: the master side of a pseudo-terminal whose slave is the COM port ---

class SerialPeer {
public:
    SerialPeer(Script script, CKorvanDlg& dlg, bool longForm) : m_script(script), m_dlg(dlg), m_longForm(longForm)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            FuzzFault("no pseudo-terminal for the serial peer");
        m_slavePath = ::ptsname(m_master);
        // Our own descriptor of the slave: the tool closing its port does not hang up the
        // line, so nothing it wrote last can be lost on the way (see Finish).
        m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY);
        if (m_slave < 0)
            FuzzFault("the serial peer cannot open its own pseudo-terminal");
    }
    ~SerialPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    const std::string& SlavePath() const { return m_slavePath; }
    void Start()
    {
        m_thread = std::thread([this] { Serve(); });
    }
    // The steps, once the tool has closed its port. A zero byte written behind the tool's
    // last bytes tells the peer that it has read them all.
    std::vector<Step> Finish()
    {
        if (!m_hungUp && ::write(m_slave, "", 1) != 1)
            FuzzFault("the serial peer's end mark could not be written");
        m_thread.join();
        return std::move(m_steps);
    }

private:
    void Serve()
    {
        std::vector<std::uint8_t> pending;
        for (;;) {
            std::uint8_t buffer[256];
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                FuzzFault("the serial peer lost its line");
            }
            pending.insert(pending.end(), buffer, buffer + got);
            // A frame's first byte gives its length; the end frames start with 08.
            while (!pending.empty()) {
                if (pending[0] == 0)
                    return; // the end mark: no frame starts with a zero
                const std::size_t length = pending[0] == 0x08 ? (m_longForm ? 9 : 8) : pending[0];
                if (pending.size() < length)
                    break;
                m_steps.push_back({Step::Kind::Frame, {pending.begin(), pending.begin() + length}, true});
                pending.erase(pending.begin(), pending.begin() + length);
                if (m_steps.back().bytes[0] != 0x08 && !Answer())
                    return;
            }
        }
    }

    // False after hanging up.
    bool Answer()
    {
        int op = m_script.Next();
        while (op == 0xFD) {
            m_dlg.OnBnClickedCancelUpdate();
            m_steps.push_back({Step::Kind::Cancel});
            op = m_script.Next();
        }
        if (op < 0 || op == 0xFF) {
            m_steps.push_back({Step::Kind::Answer, {}, false});
            // Known before the tool can see the hang-up, so that Finish writes no end mark.
            m_hungUp = true;
            ::close(m_master);
            m_master = -1;
            return false;
        }
        char answer[3] = {static_cast<char>(op), 0, 0};
        m_script.Take(reinterpret_cast<std::uint8_t*>(answer + 1), 1);
        if (::write(m_master, answer, 2) != 2)
            FuzzFault("the serial peer could not answer");
        m_steps.push_back({Step::Kind::Answer, {}, true, HoldsA(answer)});
        return true;
    }

    Script m_script;
    CKorvanDlg& m_dlg;
    bool m_longForm;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::vector<Step> m_steps;
    std::atomic<bool> m_hungUp{false};
};

// --- the protocol ---

// The frames as the reflash protocol defines them, built here on their own.
std::vector<std::uint8_t> DataFrame(const std::uint8_t* record, int N, bool longForm)
{
    std::vector<std::uint8_t> f;
    if (longForm)
        f = {static_cast<std::uint8_t>(N + 6), record[1], record[2], record[3], static_cast<std::uint8_t>(N)};
    else
        f = {static_cast<std::uint8_t>(N + 5), static_cast<std::uint8_t>(N), record[2], record[3]};
    f.insert(f.end(), record + 5, record + 5 + N);
    std::uint8_t check = 0;
    for (std::uint8_t b : f)
        check ^= b;
    f.push_back(check);
    return f;
}

std::vector<std::uint8_t> EndFrameBytes(bool longForm)
{
    if (longForm)
        return {0x08, 0x00, 0x00, 0x00, 0x04, 0x45, 0x4F, 0x46, 0x47};
    return {0x08, 0x03, 0x00, 0x00, 0x45, 0x4F, 0x46, 0x47};
}

struct Setup {
    std::unique_ptr<FuzzDialog> face;
    CIapParams params;
    std::string image; // tmp.bin
    int N = 16;
    bool longForm = false;
};

enum class Outcome { Success, Failure };

// Walks the steps as the protocol prescribes and says how the transfer must end.
Outcome Judge(const std::vector<Step>& steps, const Setup& s, int sendsPerRecord)
{
    const auto* image = reinterpret_cast<const std::uint8_t*>(s.image.data());
    const std::size_t recordLength = static_cast<std::size_t>(s.N) + 5;
    const std::size_t records = s.image.size() / recordLength;
    std::size_t at = 0, record = 0;
    int refusals = 0;
    bool cancelled = false;

    auto next = [&](Step::Kind kind, const std::string& what) -> const Step& {
        for (; at < steps.size() && steps[at].kind == Step::Kind::Cancel; ++at)
            cancelled = true;
        if (at == steps.size() || steps[at].kind != kind)
            FuzzFault(what + " did not come next");
        return steps[at++];
    };
    auto frame = [&](const std::vector<std::uint8_t>& expected, const std::string& what) {
        const Step& f = next(Step::Kind::Frame, what);
        // A HID report carries the frame zero padded.
        if (f.bytes.size() < expected.size() || !std::equal(expected.begin(), expected.end(), f.bytes.begin()) ||
            std::any_of(f.bytes.begin() + static_cast<long>(expected.size()), f.bytes.end(), [](auto b) { return b; }))
            FuzzFault(what + " went out with other bytes than the protocol gives");
        return f.ok;
    };
    auto end = [&](Outcome outcome, const char* after) {
        for (; at < steps.size(); ++at)
            if (steps[at].kind == Step::Kind::Frame)
                FuzzFault(std::string("a frame went out after ") + after);
        return outcome;
    };

    for (;;) {
        if (record == records)
            return end(frame(EndFrameBytes(s.longForm), "the end frame") ? Outcome::Success : Outcome::Failure,
                       "the end frame");
        for (; at < steps.size() && steps[at].kind == Step::Kind::Cancel; ++at)
            cancelled = true;
        if (cancelled)
            return end(Outcome::Failure, "\"Cancel Update\"");
        const std::string name = "the frame of record " + std::to_string(record + 1);
        if (!frame(DataFrame(image + record * recordLength, s.N, s.longForm), name))
            return end(Outcome::Failure, "a failed write");
        const Step& answer = next(Step::Kind::Answer, "the answer to " + name);
        if (!answer.ok)
            return end(Outcome::Failure, "a failed read");
        if (answer.accepted) {
            ++record;
            refusals = 0;
        } else if (++refusals == sendsPerRecord) {
            return end(Outcome::Failure, "the last refusal");
        }
    }
}

// --- the target ---

// Data at ROMHEAD, at the IAP mark and after it: a few records with page fillers.
std::string Firmware(const FuzzDevice& d, bool longForm)
{
    const char* type = longForm ? "S2" : "S1";
    std::string s = "S0030000FC\n";
    std::uint8_t value = 1;
    for (int base : {d.romHead, d.iapMark, d.iapMark + 0x20})
        for (int at = base; at < base + 0x20; at += 16) {
            std::vector<std::uint8_t> bytes(16);
            for (std::uint8_t& b : bytes)
                b = value++;
            s += xfersrec::Record(type, static_cast<std::uint32_t>(at), bytes) + "\n";
        }
    return s + (longForm ? "S804000000FB\n" : "S9030000FC\n");
}

Setup& SetupFor(unsigned index, FakeBus& bus)
{
    static Setup setups[4];
    Setup& s = setups[index];
    if (s.face)
        return s;
    s.N = index & 1 ? 32 : 16;
    s.longForm = index & 2;
    FuzzDevice d;
    d.rawDataSize = s.N;
    d.romHead = s.longForm ? 0x10000 : 0x8000;
    d.romTail = s.longForm ? 0x3FFFF : 0xFFFF;
    d.pageSize = 0x100;
    d.iapMark = d.romHead + 0x100;
    const std::string folder = "transfer-" + std::to_string(index);
    WriteFuzzFile(folder + "/IAPConfigFile.ini", d.ConfigText());
    const std::filesystem::path fw = WriteFuzzFile(folder + "/fw.S19", Firmware(d, s.longForm));
    s.face = std::make_unique<FuzzDialog>(FuzzFolder() / folder, bus);
    s.face->ChooseFile(fw);
    if (!s.face->Backend().IsWindowEnabled(IDC_BUTTON_UPDATE))
        FuzzFault("the transfer's sample firmware cannot be prepared");
    // What "Update Firmware" does before it opens a link: the worker sends these bytes.
    if (!s.face->Dlg().LoadCheckedImage())
        FuzzFault("the tmp.bin just written is not the image prepared");
    s.params = g_IapParams;
    std::ifstream in(FuzzFolder() / folder / "tmp.bin", std::ios::binary);
    s.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s.face->Dlg().m_HidDevice.SetTimeouts(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static FakeBus bus;
    Setup& s = SetupFor(data[0] & 3, bus);
    CKorvanDlg& dlg = s.face->Dlg();
    g_IapParams = s.params;
    g_pMainDlg = &dlg;
    s.face->Track();
    s.face->Backend().ClearTranscript();
    const Script script{data + 2, size - 2};
    const bool serial = data[0] & 8;
    // What the press of "Update Firmware" does before the worker starts: a cancel left
    // from the input before belongs to no transfer of this one.
    dlg.m_bCancelUpdate = 0;

    unsigned exitCode = 0;
    std::vector<Step> steps;
    if (serial) {
        SerialPeer peer(script, dlg, s.longForm);
        dlg.m_comPortMap.Set(kComPort, peer.SlavePath());
        if (!dlg.m_SerialPort.Open(kComPort, 9600))
            FuzzFault("the serial peer's pseudo-terminal did not open as a port");
        peer.Start();
        dlg.m_nInterfaceType = LinkKind::Serial;
        exitCode = CKorvanDlg::SerialUpdateThread(nullptr);
        dlg.m_SerialPort.Close();
        steps = peer.Finish();
    } else {
        HidPeer& peer = bus.peer;
        peer = HidPeer{};
        peer.script = script;
        peer.failingWrite = data[1];
        peer.inputLength = data[0] & 4 ? 9 : 65;
        peer.dlg = &dlg;
        if (!dlg.m_HidDevice.OpenDevice(kVid, kPid))
            FuzzFault("the fake HID device was not opened");
        dlg.m_nInterfaceType = LinkKind::Hid;
        exitCode = CKorvanDlg::HidUpdateThread(nullptr);
        dlg.m_HidDevice.CloseDevice();
        steps = std::move(peer.steps);
    }

    bool success = false;
    for (const UpdateEvent& event : s.face->Backend().UpdateEvents())
        if (event.kind == UpdateEvent::Kind::Outcome)
            success = event.status == UpdateStatus::Success;
    if (exitCode != 1)
        FuzzFault("the worker ended with exit code " + std::to_string(static_cast<int>(exitCode)));
    const Outcome expected = Judge(steps, s, serial ? 3 : 1);
    if (success && expected != Outcome::Success)
        FuzzFault("a success reported although a record was not acknowledged");
    if (!success && expected == Outcome::Success)
        FuzzFault("every record was acknowledged and the end frame sent, yet no success");
    return 0;
}
