// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include "WinSocket.h"

namespace vx {

// What the client and the server component share: the port setting and the
// Active switch that opens and closes them.
class TSocketComponent : public QObject, protected SocketOwner {
 public:
  int Port() const { return port_; }
  // Stored whole (the TCP port is the setting modulo 65536); refused while active.
  void SetPort(int port);

  bool Active() const { return active_; }
  // Setting the flag to the value it has does nothing.
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

 protected:
  explicit TSocketComponent(QObject* parent) : QObject(parent) {}
  ~TSocketComponent() override = default;

  // Raises when the component is active: its settings cannot change then.
  void RefuseWhileActive() const;

  virtual void Start() = 0;
  virtual void Stop() = 0;

  // The one place the Active flag changes: the server once it listens and
  // when it is closed, the client on its connect and disconnect events.
  void Activated(bool active) { active_ = active; }

  int port_ = 0;

 private:
  bool active_ = false;
};

}  // namespace vx
