#include "platform/framework/win_app.h"

#include <errno.h>
#include <unistd.h>

#include <QApplication>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
namespace {

CWinApp* g_app = nullptr;

// Qt reports a display it cannot reach, while its application starts, as a fatal message and
// then aborts. Meanwhile its messages are held back: a start that fails ends with the
// application's own line and status kExitNoDisplay instead, and one that succeeds passes them on.
class StartWatch {
 public:
  explicit StartWatch(CString noDisplayText) {
    noDisplayText_ = std::move(noDisplayText) + '\n';
    heldBack_.clear();
    previous_ = qInstallMessageHandler(Hold);
  }
  ~StartWatch() {
    qInstallMessageHandler(previous_);
    for (const Held& held : heldBack_) {
      const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
      qt_message_output(held.type, context, held.message);
    }
    heldBack_.clear();
  }
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

 private:
  struct Held {
    QtMsgType type;
    std::string category;
    QString message;
  };

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
      [[maybe_unused]] const auto written =
          ::write(STDERR_FILENO, noDisplayText_.data(), noDisplayText_.size());
      ::_exit(kExitNoDisplay);
    }
    heldBack_.push_back({type, context.category != nullptr ? context.category : "", message});
  }

  // Qt's handler is a plain function: what it needs lives here, for the one start under way.
  static inline QtMessageHandler previous_ = nullptr;
  static inline CString noDisplayText_;
  static inline std::vector<Held> heldBack_;
};

CString TitleFromPath(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return CString(name);
}

}  // namespace

CWinApp::CWinApp() : title_(ExecutableTitle()) {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() {
  return g_app;
}

CString CWinApp::NoDisplayText() const {
  return Title() + ": no display can be reached; this program needs a graphical session";
}

CString AfxGetAppTitle() {
  return g_app != nullptr ? g_app->Title() : ExecutableTitle();
}

CString ExecutableTitle() {
  std::array<char, 4096> path{};
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length > 0) return TitleFromPath(std::string_view(path.data(), std::size_t(length)));
  return TitleFromPath(program_invocation_name);
}

int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  // Qt sees the program name only: the command line has no effect on the program.
  static int qtArgc = 1;
  static char* qtArgv[] = {argc > 0 ? argv[0] : program_invocation_name, nullptr};
  std::unique_ptr<QApplication> qtApp;
  if (QCoreApplication::instance() == nullptr) {
    const StartWatch watch(app->NoDisplayText());
    qtApp = std::make_unique<QApplication>(qtArgc, qtArgv);
  }
  if (app->InitInstance() != FALSE) QApplication::exec();
  return app->ExitInstance();
}

}  // namespace framework
