#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include "Codec.h"
#include "Controls.h"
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

  // Window state read and written by the connection handling.
  bool ServerMode() const { return CheckMode->isChecked(); }
  codec::DisplayMode DisplayMode() const;
  void SetConnectState(const QString& caption, bool isDefault);
  void SetSendEnabled(bool enabled) { ButtonSend->setEnabled(enabled); }
  void FocusSendLine();
  void AppendLine(const QString& text) { Memo->AppendLine(text); }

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
  QList<QWidget*> TabSequence() const;
  void CentreOnPrimaryScreen();

  bool shown_ = false;
};
