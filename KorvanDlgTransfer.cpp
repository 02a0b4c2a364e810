// The two transfer workers.

#include "KorvanDlg.h"

unsigned CKorvanDlg::SerialUpdateThread(void*) { return 1; }
unsigned CKorvanDlg::HidUpdateThread(void*) { return 1; }
