// The toolkit-neutral half of the dialogs: message-map matching, data exchange, the message entry
// with its default handling, and the framework's own OK, Cancel and initialisation.
#include "platform/framework/dialog.h"

#include <algorithm>

#include "platform/framework/win_app.h"

namespace framework {

// A WM_COMMAND entry matches on the control id in wParam's low word and the notification code in
// its high word. Only the id's low 16 bits count, so entry id 0x10001 matches control 1. Any other
// message matches on the message alone.
bool EntryMatches(UINT message, UINT notifyCode, int controlId, const Message& m) {
  if (message != m.message) return false;
  if (message != WM_COMMAND) return true;
  const auto id = static_cast<int>(m.wParam & 0xFFFF);
  const auto code = static_cast<UINT>((m.wParam >> 16) & 0xFFFF);
  return id == (controlId & 0xFFFF) && code == notifyCode;
}

// Binding only an unattached control keeps the first binding when later exchanges run, as
// UpdateData does on every OK.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.IsAttached()) return;
  if (CWnd* item = dx->m_pDlgWnd->GetDlgItem(id)) control.Attach(item->GetSafeHwnd());
}

// With no control of that id, `value` is left as it was.
void DDX_Text(CDataExchange* dx, int id, CString& value) {
  CWnd* item = dx->m_pDlgWnd->GetDlgItem(id);
  if (item == nullptr) return;
  if (dx->m_bSaveAndValidate != FALSE) {
    value = item->GetWindowText();
  } else {
    item->SetWindowText(value.c_str());
  }
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* parent)
    : template_(dialogTemplate), parent_(parent) {}

CDialog::~CDialog() {
  DestroyWindow();
}

// The main-window pointer is cleared so that Owner stops handing this dialog to later dialogs once
// its window is gone. The menu and item wrappers are released before the window.
void CDialog::DestroyWindow() {
  if (!window_) return;
  if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
    app->m_pMainWnd = nullptr;
  }
  systemMenu_.reset();
  items_.clear();
  window_.reset();
}

HWND CDialog::Owner() const {
  if (parent_ != nullptr) return parent_->GetSafeHwnd();
  CWinApp* app = AfxGetApp();
  if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd != this) {
    return app->m_pMainWnd->GetSafeHwnd();
  }
  return nullptr;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(*this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

// One wrapper is kept per id and attached again on every call, so it follows the control of the
// current window.
CWnd* CDialog::GetDlgItem(int id) {
  const auto& controls = template_.controls;
  const auto found = std::find_if(controls.begin(), controls.end(),
                                  [id](const ControlTemplate& c) { return c.id == id; });
  if (found == controls.end()) return nullptr;
  const HWND control = ControlWindow(std::size_t(found - controls.begin()));
  if (control == nullptr) return nullptr;
  auto& item = items_[id];
  if (!item) item = std::make_unique<CWnd>();
  item->Attach(control);
  return item.get();
}

void CDialog::SetDlgItemText(int id, const char* text) {
  if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

HICON CDialog::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

// handling_ records the message in progress so that Default can reach it. Handling pops it even
// when an exception passes through. After a file error, result is returned as it stood when the
// handler threw.
LRESULT CDialog::WindowProc(const Message& message) {
  struct Handling {
    std::vector<Message>& messages;
    ~Handling() { messages.pop_back(); }
  };
  handling_.push_back(message);
  Handling popOnExit{handling_};
  LRESULT result = 0;
  try {
    if (!OnWndMsg(message, result)) result = DefWindowProc(message);
  } catch (const platform::CFileException& error) {
    ReportFileException(error, GetSafeHwnd());
  }
  return result;
}

LRESULT CDialog::Default() {
  // Called outside any message, it returns 0.
  return handling_.empty() ? 0 : DefWindowProc(handling_.back());
}

// IDOK and IDCANCEL are recognised by the id in the low word alone, whatever the notification
// code.
LRESULT CDialog::DefWindowProc(const Message& message) {
  if (message.message == WM_INITDIALOG) return OnInitDialog();
  if (message.message == WM_COMMAND) {
    const auto id = static_cast<int>(message.wParam & 0xFFFF);
    if (id == IDOK) {
      OnOK();
      return 0;
    }
    if (id == IDCANCEL) {
      OnCancel();
      return 0;
    }
  }
  return DialogManagerDefault(message);
}

// The combo boxes are filled before members go to the controls, so the exchange finds the lists
// ready. Returning TRUE lets Create focus the first tab stop.
BOOL CDialog::OnInitDialog() {
  AddInitialItems();
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (UpdateData(TRUE) != FALSE) EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

}  // namespace framework
