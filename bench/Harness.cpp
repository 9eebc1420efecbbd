// SPDX-License-Identifier: MIT
#include "Harness.h"
#include "SocketComponents.h"

// A build whose log looks up its font's fallbacks after it appears is given
// the time for that first: a user takes longer to connect.
#if __has_include("FontWarmup.h")
#include "FontWarmup.h"
#define VX_BENCH_WARMUP 1
#endif

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>

#include <QApplication>
#include <QEventLoop>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace bench {
namespace {

// A field of /proc/self/status given in kB, in bytes.
std::size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // The colon must follow the name at once, so a field whose name merely begins with this one is
    // not taken for it.
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      // stoul skips the blanks before the number and stops at the unit: "VmRSS:   2048 kB" gives
      // 2048 * 1024 = 2097152. A field that is not found gives 0.
      return std::stoul(line.substr(length + 1)) * 1024;
    }
  }
  return 0;
}

}  // namespace

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double MegabytesPerSecond(std::size_t bytes, Clock::duration d) {
  return double(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

std::size_t ResidentBytes() {
  return StatusBytes("VmRSS");
}

std::size_t PeakResidentBytes() {
  return StatusBytes("VmHWM");
}

bool ResetPeakResident() {
  // Writing 5 here sets VmHWM back to the current VmRSS. The temporary stream closes at the end of
  // the statement, so the write is done before the figures are read; a failed write shows only in
  // the comparison below.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Pages the process touches between the two reads may raise the peak a little.
  constexpr std::size_t kSlack = std::size_t{4} << 20;
  return PeakResidentBytes() <= ResidentBytes() + kSlack;
}

void ReturnFreeHeap() {
  ::malloc_trim(0);
}

void UseOffscreenPlatform() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::unique_ptr<TForm1> ShowForm() {
  auto form = std::make_unique<TForm1>();
  form->show();
  form->activateWindow();
  // A timeout is only reported: the caller gets the form even when it is not active.
  if (!RunUntil([&] { return form->isActiveWindow() && form->Memo->LineCount() >= 2; }, 5000)) {
    std::fprintf(stderr, "the window did not become active\n");
  }
#ifdef VX_BENCH_WARMUP
  RunUntil([&] { return FontWarmup::IsWarm(form->Memo->font()); }, 10000);
#endif
  return form;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  // A condition that already holds returns without a turn of the event loop, so no pending event
  // is handled.
  if (done()) return true;
  bool met = false;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (!met && done()) {
      met = true;
      loop.quit();
    }
  });
  // With the loop as context, this timer goes when the loop does; an early return leaves no late
  // quit behind.
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  // The condition is polled, so timings taken through this wait can be about 2 ms late.
  check.start(2);
  loop.exec();
  return met;
}

// Connects the window's client to the listener; returns the peer's end, or
// an empty connection.
static peer::Connection ConnectWindow(TForm1& form, const peer::Listener& listener) {
  form.CheckMode->setChecked(false);
  form.EditServer->setText(QStringLiteral("127.0.0.1"));
  form.EditPort->setText(QString::number(listener.Port()));
  form.ButtonConnect->click();
  peer::Connection peer;
  RunUntil(
      [&] {
        // Once a peer is open, the short circuit stops further accepts, which would replace it
        // while the window's side is still connecting.
        return (peer.IsOpen() || (peer = listener.Accept()).IsOpen()) &&
               form.ButtonSend->isEnabled();
      },
      5000);
  // Closing a half-made connection lets the caller test the peer alone to know that both ends are
  // ready.
  if (!form.ButtonSend->isEnabled()) peer.Close();
  return peer;
}

Connected ConnectedForm(QRadioButton* TForm1::*radio) {
  Connected connected{ShowForm(), {}};
  (connected.form.get()->*radio)->setChecked(true);
  const peer::Listener listener;
  connected.peer = ConnectWindow(*connected.form, listener);
  if (!connected.peer.IsOpen()) std::fprintf(stderr, "the window did not connect\n");
  return connected;
}

// Only a view of data is kept: the caller's bytes must stay alive and unchanged until the thread
// has been joined.
Sender::Sender(peer::Connection peer, std::string_view data) : started_(Clock::now()) {
  const int fd = peer.fd();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The thread owns the connection from here on, which is why the descriptor's flags are changed
  // before the move.
  thread_ = std::thread([connection = std::move(peer), data]() mutable {
    const int socket = connection.fd();
    for (std::size_t sent = 0; sent < data.size();) {
      // One send may take only part of the rest, so the loop goes on from what was taken.
      // MSG_NOSIGNAL turns a peer that has gone into an error return, where SIGPIPE would end the
      // process.
      const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    connection.Close();
  });
}

Sender::~Sender() {
  Join();
}

void Sender::Join() {
  // Joining waits for the whole send: if the window's event loop is not running to read, a full
  // socket can block here. The check makes a second call, such as the destructor's, harmless.
  if (thread_.joinable()) thread_.join();
}

ReadWatch::ReadWatch(TForm1& form) {
  // The handler holds references to this watch and the form, so both must outlive the client's
  // events.
  form.ClientSocket->OnRead = [this, &form](QObject* sender, vx::TCustomWinSocket* socket) {
    const auto start = Clock::now();
    form.ClientSocketRead(sender, socket);
    last = Clock::now();
    worstMs = std::max(worstMs, Ms(last - start));
    lastLine = form.Memo->LineCount();
    ++reads;
  };
  // The earlier handler is copied before it is replaced, so the window still handles the end
  // itself.
  const auto disconnect = form.ClientSocket->OnDisconnect;
  form.ClientSocket->OnDisconnect = [this, disconnect](QObject* sender,
                                                       vx::TCustomWinSocket* socket) {
    ended = true;
    disconnect(sender, socket);
  };
}

StallMeter::StallMeter() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(1);
  connect(&timer_, &QTimer::timeout, this, [this] {
    const auto now = Clock::now();
    // A turn that blocks the loop for 40 ms delays the next tick and shows as a gap of about 40;
    // an idle loop still gives about 1.
    worst_ = std::max(worst_, Ms(now - last_));
    last_ = now;
  });
}

void StallMeter::Start() {
  worst_ = 0;
  last_ = Clock::now();
  timer_.start();
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random();
    // The last word is cut to fit: a size of 13 copies 8 bytes, then 5.
    std::memcpy(bytes.data() + at, &word, std::min<std::size_t>(8, size - at));
  }
  return bytes;
}

std::string TextLines(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string text;
  // The last line starts below size and adds at most 102 characters, so the text never outgrows
  // this reserve.
  text.reserve(size + 128);
  while (text.size() < size) {
    std::uint64_t bits = random();
    const auto length = 20 + static_cast<int>(bits % 81);
    for (int n = 0; n < length; ++n) {
      if (n % 8 == 0) bits = random();
      // The remainder is 0 to 94, giving space to tilde. Each 64-bit draw serves eight characters,
      // one byte apiece.
      text.push_back(static_cast<char>(0x20 + (bits & 0xFF) % 95));
      bits >>= 8;
    }
    text += "\r\n";
  }
  // The cut gives the exact size, but can leave the last line without its CR LF.
  text.resize(size);
  return text;
}

std::size_t CharactersIn(const TrafficLog& log, std::int64_t first, std::int64_t last) {
  std::size_t characters = 0;
  for (std::int64_t line = first; line < last; ++line) {
    // No answer from the log counts as not ASCII, and the line is then counted byte by byte.
    if (LineIsAscii(log.Content(), line).value_or(false)) {
      characters += LineLength(log.Content(), line);
      continue;
    }
    for (const char byte : log.Content().Line(line)) {
      // UTF-8 continuation bytes have 10 as their top bits and are skipped: C3 A9 counts as one
      // character.
      characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
  }
  return characters;
}

std::size_t BytesIn(const TrafficLog& log, std::int64_t first, std::int64_t last) {
  std::size_t bytes = 0;
  for (std::int64_t line = first; line < last; ++line) bytes += LineLength(log.Content(), line);
  return bytes;
}

}  // namespace bench
