// SPDX-License-Identifier: MIT
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>
#include <cstddef>
#include <memory>

#include "Codec.h"
#include "Controls.h"
#include "LogAnnouncer.h"
#include "TrafficLog.h"

// The socket layer stays out of every file that includes the window.
namespace vx {
class TClientSocket;
class TServerSocket;
class TCustomWinSocket;
enum TErrorEvent : int;
}  // namespace vx

// The program's one window.
class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QWidget* PanelTop;
  QLabel* LabelServer;
  TEdit* EditServer;
  TEdit* EditPort;
  TButton* ButtonConnect;
  QCheckBox* CheckMode;
  QRadioButton* RadioText;
  QRadioButton* RadioBin;
  QRadioButton* RadioNormal;
  TButton* ButtonClear;
  TrafficLog* Memo;
  QWidget* PanelBottom;
  TEdit* EditNo;
  TEdit* Edit;
  TButton* ButtonSend;
  vx::TClientSocket* ClientSocket;
  vx::TServerSocket* ServerSocket;
  // Speaks the news lines, whatever has the focus.
  LogAnnouncer* Announcer;

  // Window state read and written by the connection handling.
  bool ServerMode() const { return CheckMode->isChecked(); }
  codec::DisplayMode DisplayMode() const;
  void SetConnectState(const QString& caption, bool isDefault);
  void SetSendEnabled(bool enabled) { ButtonSend->setEnabled(enabled); }
  void FocusSendLine();
  // Every line the window writes goes through this family: the program's own
  // lines, those of them that are news (a connection made, accepted or ended,
  // the listening port opened or closed, an error), and a received block
  // rendered behind its "<R> " prefix, which is news too. News is told to
  // screen readers as it is written, in words of its own made from `news`.
  // A received block's mark (its client, the bytes Text mode cut off) is
  // shown beside its lines, never in them.
  void AppendLine(const QString& text);
  void AppendNews(const QString& text, const News& news);
  void AppendReceived(std::string_view line, const News& news, LineMark mark = {});
  // The same for a block received in Bin or Normal mode (news.mode): the
  // log keeps its bytes, news.bytes, and renders them when they are shown.
  void AppendBlock(const News& news, LineMark mark = {});
  // Memory for one read of `size` bytes, valid until the next call: kept
  // between reads (a read takes at most 1 MiB), so that a flood is not read
  // into fresh pages every time.
  char* ReadBuffer(std::size_t size);
  // Lets the log show an accepted client's marks as its place in the server's
  // list at each moment.
  void NoteAcceptedClient(vx::TCustomWinSocket* Socket);
  // The mark of a connection's lines: its client in server mode, else none.
  LineMark SenderMark(vx::TCustomWinSocket* Socket) const;
  // The place of an accepted connection in the server's list, or
  // News::kNoClient for the client's connection.
  int ClientNumber(vx::TCustomWinSocket* socket) const;

  void FormCreate();
  void FormResize();
  void ButtonConnectClick();
  void ButtonClearClick();
  void ButtonSendClick();
  void ClientSocketConnect(QObject* Sender, vx::TCustomWinSocket* Socket);
  void ClientSocketDisconnect(QObject* Sender, vx::TCustomWinSocket* Socket);
  void ServerSocketClientConnect(QObject* Sender, vx::TCustomWinSocket* Socket);
  void ServerSocketClientDisconnect(QObject* Sender, vx::TCustomWinSocket* Socket);
  void ClientSocketError(QObject* Sender, vx::TCustomWinSocket* Socket, vx::TErrorEvent ErrorEvent,
                         int& ErrorCode);
  void ClientSocketRead(QObject* Sender, vx::TCustomWinSocket* Socket);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CreateTopBar();
  void CreateBottomBar();
  void CreateSockets();
  void SendDecodedLine();
  void ConnectHandlers();
  void ApplyFonts();
  void DescribeControls();
  void UseButtonFace();
  bool HandleEnter(QKeyEvent* event);
  bool TakeAcceleratorOverride(QEvent* event);
  QWidget* AcceleratorOwner(const QKeyEvent* event) const;
  bool HandleAccelerator(QKeyEvent* event);
  bool HandleKey(QKeyEvent* event) { return HandleEnter(event) || HandleAccelerator(event); }
  QList<QWidget*> TabSequence() const;
  void CentreOnPrimaryScreen();
  // `news` is null for a line that is not told.
  void WriteText(const QString& text, const News* news);
  // A line for WriteLog: UTF-8 text to copy, or a received block to keep as
  // its bytes (news.bytes in news.mode).
  struct LogText {
    std::string_view text;
    bool block = false;
  };
  void WriteLog(LogText line, LineOrigin origin, const News* news, LineMark mark = {});
  int SenderPlace(std::uint32_t sender) const;

  bool shown_ = false;
  std::unique_ptr<char[]> readBuffer_;
  std::size_t readCapacity_ = 0;
};
