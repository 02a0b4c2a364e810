// The UPS's answers through the transfer worker. The HID link carries them because its
// reports can be served from the input without waits; the procedure is the one both links
// share. The peer is a fake HID device whose input reports come from the fuzz input:
//   byte 0    setup: bit 0 RAWDATASIZE 16 or 32, bit 1 short or long address form,
//             bit 2 input reports of 65 or of 9 bytes (answers spread over reports)
//   byte 1    the output report write that fails (1 = the first), 0 for none
//   then      one step per input report read:
//             0xFF time-out, 0xFE read error, 0xFD "Cancel Update" pressed (then the next
//             step), n < 0xFD: a report with min(n, report length - 1) data bytes taken
//             from the input, zero padded. No input left: time-out.
// The worker is judged against the protocol, frame by frame: "UPS firmware update
// successful!" exactly when every record went out in order, each answer held an "A", and
// the end frame went out; after a failure or a cancel no further frame.

#include "FuzzSupport.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr std::uint16_t kVid = 0x0665, kPid = 0x5161;

struct Event {
    enum class Kind { Write, Read, Cancel } kind;
    std::vector<std::uint8_t> report; // as written, or as read (report ID first, zero padded)
    int result = 0;                   // write: 1 ok, 0 failed; read: bytes, 0 time-out, -1 error
};

// The peer's script and what happened, shared by every handle of one device.
struct Peer {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, pos = 0;
    unsigned failingWrite = 0, writes = 0;
    std::size_t inputLength = 65;
    std::vector<Event> events;
    CKorvanDlg* dlg = nullptr;
};

class FakeHandle : public IHidDevice {
public:
    explicit FakeHandle(Peer& peer) : m_peer(peer) {}
    std::size_t InputReportLength() const override { return m_peer.inputLength; }
    std::size_t OutputReportLength() const override { return 65; }
    bool WriteReport(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds) override
    {
        const bool ok = ++m_peer.writes != m_peer.failingWrite;
        m_peer.events.push_back({Event::Kind::Write, {report, report + length}, ok ? 1 : 0});
        m_error = ok ? 0 : EIO;
        return ok;
    }
    int ReadReport(std::uint8_t* report, std::size_t capacity, std::chrono::milliseconds) override
    {
        Peer& p = m_peer;
        for (;;) {
            const int op = p.pos < p.size ? p.data[p.pos++] : 0xFF;
            if (op == 0xFD) {
                p.dlg->OnBnClickedCancelUpdate();
                p.events.push_back({Event::Kind::Cancel, {}, 0});
                continue;
            }
            if (op == 0xFF || op == 0xFE) {
                m_error = op == 0xFF ? ETIMEDOUT : EIO;
                const int result = op == 0xFF ? 0 : -1;
                p.events.push_back({Event::Kind::Read, {}, result});
                return result;
            }
            std::vector<std::uint8_t> r(p.inputLength, 0);
            const std::size_t n = std::min({static_cast<std::size_t>(op), p.inputLength - 1, p.size - p.pos});
            std::copy_n(p.data + p.pos, n, r.begin() + 1);
            p.pos += n;
            std::copy_n(r.begin(), std::min(capacity, r.size()), report);
            p.events.push_back({Event::Kind::Read, r, static_cast<int>(r.size())});
            return static_cast<int>(r.size());
        }
    }
    int LastError() const override { return m_error; }

private:
    Peer& m_peer;
    int m_error = 0;
};

class FakeBus : public IHidBus {
public:
    Peer peer;
    std::vector<HidDeviceInfo> Enumerate() override { return {{"/dev/hidraw-fuzz", kVid, kPid, 0x0200}}; }
    std::unique_ptr<IHidDevice> Open(const std::string&) override { return std::make_unique<FakeHandle>(peer); }
};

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

std::string SRecord(const char* type, std::uint32_t address, int addressBytes, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> body;
    body.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : body)
        sum += b;
    body.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = type;
    char hex[3];
    for (std::uint8_t b : body) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

// Data at ROMHEAD, at the IAP mark and after it: a few records with page fillers.
std::string Firmware(const FuzzDevice& d, bool longForm)
{
    const int addressBytes = longForm ? 3 : 2;
    const char* type = longForm ? "S2" : "S1";
    std::string s = "S0030000FC\n";
    std::uint8_t value = 1;
    for (int base : {d.romHead, d.iapMark, d.iapMark + 0x20})
        for (int at = base; at < base + 0x20; at += 16) {
            std::vector<std::uint8_t> bytes(16);
            for (std::uint8_t& b : bytes)
                b = value++;
            s += SRecord(type, static_cast<std::uint32_t>(at), addressBytes, bytes);
        }
    return s + (longForm ? "S804000000FB\n" : "S9030000FC\n");
}

struct Setup {
    std::unique_ptr<FuzzDialog> face;
    CIapParams params;
    std::string image; // tmp.bin
    int N = 16;
    bool longForm = false;
};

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
    s.params = g_IapParams;
    std::ifstream in(FuzzFolder() / folder / "tmp.bin", std::ios::binary);
    s.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s.face->Dlg().m_HidDevice.SetTimeouts(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    return s;
}

enum class Outcome { Success, Failure };

// Walks the recorded events as the protocol prescribes and says how the transfer must end.
Outcome Judge(const std::vector<Event>& events, const Setup& s, std::size_t inputLength)
{
    const auto* image = reinterpret_cast<const std::uint8_t*>(s.image.data());
    const std::size_t recordLength = static_cast<std::size_t>(s.N) + 5;
    const std::size_t records = s.image.size() / recordLength;
    std::size_t e = 0, record = 0;
    bool cancelled = false;

    auto nextWrite = [&](const std::vector<std::uint8_t>& frame, const std::string& what) {
        while (e < events.size() && events[e].kind == Event::Kind::Cancel) {
            cancelled = true;
            ++e;
        }
        if (e == events.size() || events[e].kind != Event::Kind::Write)
            FuzzFault(what + " was not written next");
        const Event& w = events[e++];
        std::vector<std::uint8_t> expected(w.report.size(), 0);
        std::copy(frame.begin(), frame.end(), expected.begin() + 1);
        if (w.report != expected)
            FuzzFault(what + " went out with other bytes than the protocol gives");
        return w.result == 1;
    };
    auto noMoreWrites = [&](const char* after) {
        for (; e < events.size(); ++e)
            if (events[e].kind == Event::Kind::Write)
                FuzzFault(std::string("a report was written after ") + after);
    };

    for (;;) {
        if (record == records) {
            const bool ok = nextWrite(EndFrameBytes(s.longForm), "the end frame");
            noMoreWrites("the end frame");
            return ok ? Outcome::Success : Outcome::Failure;
        }
        for (; e < events.size() && events[e].kind == Event::Kind::Cancel; ++e)
            cancelled = true;
        if (cancelled) {
            noMoreWrites("\"Cancel Update\"");
            return Outcome::Failure;
        }
        const std::string name = "the frame of record " + std::to_string(record + 1);
        if (!nextWrite(DataFrame(image + record * recordLength, s.N, s.longForm), name)) {
            noMoreWrites("a failed write");
            return Outcome::Failure;
        }
        // The answer: the data bytes of the reports up to the first CR, in a 65-byte
        // buffer with room for its closing zero; accepted when its text holds an "A".
        char answer[65] = {};
        std::size_t used = 0;
        bool complete = false, failed = false;
        while (!complete && !failed) {
            for (; e < events.size() && events[e].kind == Event::Kind::Cancel; ++e)
                cancelled = true;
            if (e == events.size() || events[e].kind != Event::Kind::Read)
                FuzzFault("the answer to " + name + " was not read");
            const Event& r = events[e++];
            if (r.result <= 0) {
                failed = true;
                break;
            }
            for (std::size_t i = 1; i < inputLength && !complete; ++i) {
                if (used + 1 >= sizeof answer) {
                    failed = true;
                    break;
                }
                answer[used++] = static_cast<char>(r.report[i]);
                complete = r.report[i] == '\r';
            }
        }
        if (failed || std::strchr(answer, 'A') == nullptr) {
            noMoreWrites("a failed or refused answer");
            return Outcome::Failure;
        }
        ++record;
    }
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

    Peer& peer = bus.peer;
    peer = Peer{};
    peer.data = data + 2;
    peer.size = size - 2;
    peer.failingWrite = data[1];
    peer.inputLength = data[0] & 4 ? 9 : 65;
    peer.dlg = &dlg;
    if (!dlg.m_HidDevice.OpenDevice(kVid, kPid))
        FuzzFault("the fake HID device was not opened");
    dlg.m_nInterfaceType = 1;

    const unsigned exitCode = CKorvanDlg::HidUpdateThread(nullptr);
    const bool success = s.face->Logged("UPS firmware update successful!");
    if (exitCode != 1)
        FuzzFault("the worker ended with exit code " + std::to_string(static_cast<int>(exitCode)));
    const Outcome expected = Judge(peer.events, s, peer.inputLength);
    if (success && expected != Outcome::Success)
        FuzzFault("\"UPS firmware update successful!\" although a frame was not acknowledged");
    if (!success && expected == Outcome::Success)
        FuzzFault("every frame was acknowledged and the end frame written, yet no success");
    dlg.m_HidDevice.CloseDevice();
    return 0;
}
