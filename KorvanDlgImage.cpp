// Preparing the flash image from the chosen file, and loading it for a transfer.

#include "KorvanDlg.h"

int CKorvanDlg::PrepareFlashImage(std::string path, int mode) { return 0; }
int CKorvanDlg::LoadImageFile(const std::string& name, int mode) { return -1; }
