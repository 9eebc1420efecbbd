// SPDX-License-Identifier: MIT
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BackgroundSend.h"
#include "DescriptorLimit.h"
#include "Dispatch.h"
#include "MessageFilters.h"
#include "Termination.h"
#include "Unit1.h"
#include "WindowStyle.h"

namespace {

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/vemtorix-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/icons/vemtorix-32.png"), QSize(32, 32));
  return icon;
}

// Qt drops the close request of a window that a modal box blocks, yet closing
// the main window ends the program whatever is open, an error box included.
// On X11 the close box sends the window a WM_DELETE_WINDOW client message:
// while a box is open, this closes the main window itself and ends every
// event loop, the box's own included.
class CloseDespiteBox : public QAbstractNativeEventFilter {
 public:
  explicit CloseDespiteBox(QWidget* window) : window_(window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11) delete_window_ = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (delete_window_ == XCB_ATOM_NONE || type != "xcb_generic_event_t") return false;
    if (!window_ || !QApplication::activeModalWidget()) return false;
    const auto* event = static_cast<const xcb_client_message_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE || event->format != 32) return false;
    if (event->window != window_->winId() || event->data.data32[0] != delete_window_) return false;
    window_->close();
    QCoreApplication::exit(0);
    return true;
  }

 private:
  static xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    const auto length = static_cast<std::uint16_t>(std::strlen(name));
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, length, name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  QPointer<QWidget> window_;
  xcb_atom_t delete_window_ = XCB_ATOM_NONE;
};

// When no platform plugin can open a display (no X server, no Wayland
// compositor, a Wayland session without Qt's Wayland plugin), Qt prints
// several lines and aborts. While the application is made its messages are
// held back: the fatal one ends the program with one line and status 1; the
// others are passed on once a display is open.
class PlatformMessages {
 public:
  PlatformMessages()
      : hold_([this](QtMsgType type, const QMessageLogContext& context, const QString& text) {
          return Hold(type, context, text);
        }) {}

  // Stops holding and prints what was held.
  void PassOn() {
    passing_ = true;
    for (const HeldMessage& held : held_messages_)
      qt_message_output(
          held.type,
          QMessageLogContext(nullptr, 0, nullptr,
                             held.category.isEmpty() ? nullptr : held.category.constData()),
          held.text);
    held_messages_.clear();
  }

 private:
  struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
  };

  bool Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (passing_) return false;
    if (type != QtFatalMsg) {
      held_messages_.push_back({type, QByteArray(context.category), text});
      return true;
    }
    if (!text.contains(QLatin1String("platform plugin"))) {  // another fault: Qt's own way
      PassOn();
      return false;
    }
    const QString line = QLatin1String("vemtorix: no display to open the window on: ") +
                         NoDisplayReason().replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }

  QString NoDisplayReason() const {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    QStringList reasons;
    for (const HeldMessage& held : held_messages_)
      if (!held.text.contains(QLatin1String("even though it was found")))
        reasons << held.text.trimmed();
    QString reason = reasons.join(QLatin1String("; "));
    if (reason.contains(QLatin1String("Could not find the Qt platform plugin \"wayland\"")))
      reason += QLatin1String(" (package qt6-wayland)");
    return reason.isEmpty() ? QStringLiteral("no Qt platform plugin could start") : reason;
  }

  std::vector<HeldMessage> held_messages_;
  bool passing_ = false;
  vx::ScopedMessageFilter hold_;  // made last and removed first: it uses the members above
};

}  // namespace

int main(int argc, char* argv[]) {
  vx::RaiseDescriptorLimit();
  auto platform_messages = std::make_unique<PlatformMessages>();
  QApplication app(argc, argv);
  platform_messages->PassOn();
  platform_messages.reset();
  // An error while the application or the window is made or first shown is
  // shown in the error box (the window installs it as it is made) and ends
  // the program; one in FormCreate is shown by the window itself and start-up
  // goes on.
  bool started = false;
  std::unique_ptr<CloseDespiteBox> closing;
  QPointer<TForm1> window;
  vx::Dispatch([&] {
    QApplication::setApplicationName(QStringLiteral("vemtorix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vemtorix"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vemtorix"));
    QApplication::setWindowIcon(ApplicationIcon());
    vx::UseWindowStyle();
    auto* form = new TForm1;
    window = form;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    closing = std::make_unique<CloseDespiteBox>(form);
    app.installNativeEventFilter(closing.get());
    // SIGTERM, SIGINT and SIGHUP end the program as closing the window does.
    vx::OnTerminationRequest(&app, [&window] {
      if (window) window->close();
      QCoreApplication::exit(0);
    });
    started = true;
  });
  if (started) QApplication::exec();
  // The window goes with its connections, which may still be sending what
  // the log shows as sent: a short wait for them; a peer that has not taken
  // everything by then gets a reset, never an orderly end.
  delete window;
  vx::FinishBackgroundSends(std::chrono::milliseconds(2000));
  return 0;
}
