// "Update Firmware": signature, link, flash command handshake, speed change, worker start.

#include "KorvanDlg.h"

void CKorvanDlg::OnBnClickedUpdateFirmware() {}
int CKorvanDlg::CheckSerialReady(int) { return 0; }
