// The firmware signature check at "Update Firmware".

#include "KorvanDlg.h"
#include "IniFile.h"
#include "VerifySignature.h"

bool CKorvanDlg::VerifyFirmwareSignature(std::string firmwarePath) { return false; }
void CKorvanDlg::LoadTrustedKeyPins(const CIniFile&) {}
