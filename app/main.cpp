#include <sys/resource.h>

#include <QApplication>
#include <QIcon>

#include "Dispatch.h"
#include "ErrorBox.h"
#include "Unit1.h"

namespace {

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/vemtorix-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/icons/vemtorix-32.png"), QSize(32, 32));
  return icon;
}

// A server with thousands of clients needs a descriptor each: take all the
// descriptors the system allows this process.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char* argv[]) {
  RaiseDescriptorLimit();
  QApplication app(argc, argv);
  vx::InstallErrorBox();
  // An error while the application or the window is made or first shown is
  // shown in the error box and ends the program; one in FormCreate is shown
  // by the window itself and start-up goes on.
  bool started = false;
  vx::Dispatch([&] {
    QApplication::setApplicationName(QStringLiteral("vemtorix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vemtorix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vemtorix"));
    QApplication::setWindowIcon(ApplicationIcon());
    auto* form = new TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    started = true;
  });
  if (started) QApplication::exec();
  return 0;
}
