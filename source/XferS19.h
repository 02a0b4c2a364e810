#pragma once
// Turns a Motorola S-record firmware file into the flash image that is sent to the UPS.
// (Interface fixed by the dialog; the image-builder work fills in the implementation.)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class CS19block {
public:
    virtual ~CS19block() = default;
    std::string m_strType;
    int m_nLength = 1;
    int m_nAddress = 0;
    std::string m_strData;
};

class CRawblock {
public:
    virtual ~CRawblock() = default;
    void Init()
    {
        m_nCount = 4;
        m_nAddress = 0;
        m_nDataLen = 0;
        m_strData.clear();
    }
    int m_nCount = 4;
    int m_nAddress = 0;
    int m_nDataLen = 0;
    std::string m_strData;
};

class CXferS19 {
public:
    CXferS19();
    virtual ~CXferS19();

    // Application message box with an OK button (text only).
    void SetMessageBox(std::function<void(const std::string&)> box) { m_messageBox = std::move(box); }
    // Folder that receives tmp.txt and a relative image name.
    void SetWorkingFolder(std::filesystem::path folder) { m_workingFolder = std::move(folder); }
    // Called now and then during a long read so that the face can keep painting.
    void SetIdleHook(std::function<void()> hook) { m_idleHook = std::move(hook); }

    bool BuildS19BlockList(const std::string& path);
    static bool CheckRecordType(CS19block& block, const std::string& line);
    static std::uint8_t HexToByte(std::string_view twoDigits);
    bool BuildRawBlockList();
    void StartRawBlock(CRawblock& block, const CS19block& byte);
    void PadRawBlock(CRawblock& block);
    // False, after a message box, when the list cannot be put in sending order.
    bool ArrangeRawBlockList();
    bool WriteTxtFile();
    bool WriteBinFile(const std::string& name);

    int m_nInterfaceKind = 1;

protected:
    std::function<void(const std::string&)> m_messageBox;
    std::filesystem::path m_workingFolder{"."};
    std::function<void()> m_idleHook;
};
