#include "XferS19.h"

CXferS19::CXferS19() = default;
CXferS19::~CXferS19() = default;
bool CXferS19::BuildS19BlockList(const std::string&) { return false; }
bool CXferS19::CheckRecordType(CS19block&, const std::string&) { return false; }
std::uint8_t CXferS19::HexToByte(std::string_view) { return 0; }
bool CXferS19::BuildRawBlockList() { return false; }
void CXferS19::StartRawBlock(CRawblock&, const CS19block&) {}
void CXferS19::PadRawBlock(CRawblock&) {}
bool CXferS19::ArrangeRawBlockList() { return false; }
bool CXferS19::WriteTxtFile() { return false; }
bool CXferS19::WriteBinFile(const std::string&) { return false; }
