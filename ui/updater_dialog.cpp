/*
 * The main updater window. On init it adds an About entry to the system menu, attaches itself to
 * the shared worker surface and starts the job service. Browse fills the file path, and Update
 * hands that path and the selected port to the service, whose callback starts a one-second timer.
 * Each tick lets the service refresh the display and stop the timer. The OperatorSurface methods
 * write straight to the controls on the UI thread, and the worker reaches them only through
 * WorkerSurface.
 */
#include "ui/updater_dialog.h"

#include "platform/framework/file_dialog.h"
#include "ui/about_dialog.h"
#include "ui/resource.h"
#include "ui/resources.h"

namespace ui {

using namespace framework;

namespace {

constexpr UINT kProgressPeriodMs = 1000;

}  // namespace

CPoint CenteredIconOrigin(const CRect& client, int cx, int cy) {
  // The +1 rounds odd leftovers up: a 100x50 client with a 32x32 icon gives ((100-32+1)/2,
  // (50-32+1)/2) = (34, 9).
  return {(client.Width() - cx + 1) / 2, (client.Height() - cy + 1) / 2};
}

// OnWndMsg dispatches every window message through this table.
const MessageMapEntry<CUpdaterDialog> CUpdaterDialog::kMessageMap[] = {
    OnWmSysCommand(&CUpdaterDialog::OnSysCommand),
    OnWmPaint(&CUpdaterDialog::OnPaint),
    OnWmQueryDragIcon(&CUpdaterDialog::OnQueryDragIcon),
    OnBnClicked(IDC_BROWSE, &CUpdaterDialog::OnBrowse),
    OnBnClicked(IDC_UPDATE, &CUpdaterDialog::OnUpdateFirmware),
    OnWmTimer(&CUpdaterDialog::OnTimer),
    OnWmClose(&CUpdaterDialog::OnClose),
};

// service_ and workerSurface_ are references into `parts`, so `parts` must outlive the dialog.
CUpdaterDialog::CUpdaterDialog(DialogParts& parts, CWnd* parent)
    : CDialog(MainDialogTemplate(), parent),
      appIcon(LoadIcon(AppIconResource())),
      service_(parts.service),
      workerSurface_(parts.workerSurface) {}

// The window goes first, so worker calls return without touching this dialog before the service is
// ended.
CUpdaterDialog::~CUpdaterDialog() {
  DestroyWindow();
  service_.End();
}

bool CUpdaterDialog::OnWndMsg(const Message& message, LRESULT& result) {
  return DispatchMessageMap<CUpdaterDialog>(*this, kMessageMap, message, result);
}

void CUpdaterDialog::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_PERCENT, percentText);
  DDX_Control(dx, IDC_COM_PORT, portCombo);
  DDX_Control(dx, IDC_PROGRESS, progressBar);
  DDX_Text(dx, IDC_FILE_PATH, filePath);
}

BOOL CUpdaterDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
    const CString about = LoadResourceString(IDS_ABOUT_MENU);
    // With no About string, neither the separator nor the item is added.
    if (!about.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      systemMenu->AppendMenu(MF_STRING, ID_SYS_ABOUT, about.c_str());
    }
  }
  SetIcon(appIcon, TRUE);
  SetIcon(appIcon, FALSE);
  // This must come after the window exists and before Start, so the worker's first calls already
  // reach this dialog.
  workerSurface_.Attach(*this, *this);
  if (!service_.Start(workerSurface_)) {
    ShowOperatorMessage(kMsgServiceFailed);
    EnableUpdateButton(false);
  }
  return TRUE;
}

void CUpdaterDialog::OnSysCommand(UINT id, LPARAM /*lParam*/) {
  // The low four bits of a system command id belong to the system, so they are masked off before
  // comparing.
  if ((id & 0xFFF0) == ID_SYS_ABOUT) {
    CAboutDialog about;
    about.DoModal();
  } else {
    Default();
  }
}

void CUpdaterDialog::OnPaint() {
  // Only the minimized window paints itself, drawing the app icon centred; otherwise default
  // painting runs.
  if (IsIconic() == FALSE) {
    Default();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  CRect client;
  GetClientRect(&client);
  const CPoint origin =
      CenteredIconOrigin(client, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  dc.DrawIcon(origin.x, origin.y, appIcon);
}

HICON CUpdaterDialog::OnQueryDragIcon() {
  return appIcon;
}

void CUpdaterDialog::OnBrowse() {
  CFileDialog fileDialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, nullptr, this);
  // Cancelling leaves filePath and the edit control unchanged.
  if (fileDialog.DoModal() != IDOK) return;
  filePath = fileDialog.GetPathName();
  // This pushes filePath into the edit control through DoDataExchange's DDX_Text.
  UpdateData(FALSE);
}

void CUpdaterDialog::OnUpdateFirmware() {
  // The service is given a callback that starts the progress timer; it is not started here
  // directly.
  service_.RunUpdateCommand(filePath, portCombo.GetCurSel(), *this,
                            [this] { SetTimer(TIMER_PROGRESS, kProgressPeriodMs); });
}

void CUpdaterDialog::OnTimer(UINT_PTR /*timerId: every tick runs the whole display*/) {
  // The service decides when the job is over and then runs the callback that kills the timer.
  service_.Tick(*this, [this] { KillTimer(TIMER_PROGRESS); });
  Default();
}

void CUpdaterDialog::OnClose() {
  // The port is closed before the default close handling runs.
  service_.ClosePort();
  Default();
}

void CUpdaterDialog::ShowOperatorMessage(const char* text) {
  MessageBox(text, nullptr, MB_OK);
}

void CUpdaterDialog::EnableUpdateButton(bool enabled) {
  if (CWnd* button = GetDlgItem(IDC_UPDATE)) button->EnableWindow(enabled ? TRUE : FALSE);
}

void CUpdaterDialog::EnableBrowseButton(bool enabled) {
  if (CWnd* button = GetDlgItem(IDC_BROWSE)) button->EnableWindow(enabled ? TRUE : FALSE);
}

void CUpdaterDialog::SetProgressRange(std::uint32_t upper) {
  // The range always starts at 0, so the position counts up to `upper`.
  progressBar.SetRange32(0, upper);
}

void CUpdaterDialog::SetProgressPosition(std::uint32_t position) {
  progressBar.SetPos(position);
}

void CUpdaterDialog::SetPercentText(const char* text) {
  SetDlgItemText(IDC_PERCENT, text);
}

}  // namespace ui
