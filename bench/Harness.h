// SPDX-License-Identifier: MIT
#pragma once

// What the load benchmarks share: the real window shown offscreen, event-loop
// waits with a deadline, and the process's memory figures. The loopback peers
// and the descriptor count are the tests' own (Peer.h, Process.h).
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "DescriptorLimit.h"
#include "Peer.h"
#include "Process.h"
#include "Unit1.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
double MegabytesPerSecond(std::size_t bytes, Clock::duration d);

std::size_t ResidentBytes();
// The peak resident size since the last ResetPeakResident.
std::size_t PeakResidentBytes();
// Brings the peak down to the resident size; false when the kernel did not.
bool ResetPeakResident();
// Gives the heap's free pages back to the system, so that memory an earlier
// run freed but kept resident is not counted out of a later run's growth.
void ReturnFreeHeap();

// The offscreen platform for QApplication, set before it is made.
void UseOffscreenPlatform();
// The main window, shown and active.
std::unique_ptr<TForm1> ShowForm();

// Runs the event loop until done() holds or timeoutMs pass; returns whether it held.
bool RunUntil(const std::function<bool()>& done, int timeoutMs);

// A shown window with the display mode of `radio`, connected as a client to
// the bench; peer is empty (and said on stderr) when it did not connect.
struct Connected {
  std::unique_ptr<TForm1> form;
  peer::Connection peer;
};
Connected ConnectedForm(QRadioButton* TForm1::*radio);

// Writes all of data on the connection (made blocking) from a thread of its
// own, as fast as the socket takes it, then closes it.
class Sender {
 public:
  Sender(peer::Connection peer, std::string_view data);
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  // When sending began.
  Clock::time_point Started() const { return started_; }
  void Join();

 private:
  Clock::time_point started_;
  std::thread thread_;
};

// Counts the read events of the window's client and notes when the last one
// ended, the longest one, and when the connection ended.
class ReadWatch {
 public:
  explicit ReadWatch(TForm1& form);
  std::size_t reads = 0;
  Clock::time_point last;
  double worstMs = 0;
  std::int64_t lastLine = 0;
  bool ended = false;
};

// The longest gap between two turns of the event loop while it runs, measured
// by a 1 ms timer.
class StallMeter : public QObject {
 public:
  StallMeter();
  void Start();
  void Stop() { timer_.stop(); }
  double WorstGapMs() const { return worst_; }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double worst_ = 0;
};

// Random bytes, and printable text in lines of 20 to 100 characters ending in CR LF.
std::string RandomBytes(std::size_t size, unsigned seed);
std::string TextLines(std::size_t size, unsigned seed);

// Whether the arguments pick this entry of a list of named ones: they name
// it, or they name none of the list.
template <class Entries>
bool Picked(const QStringList& names, const char* name, const Entries& all) {
  const bool any = std::any_of(std::begin(all), std::end(all), [&](const auto& entry) {
    return names.contains(QLatin1String(entry.name));
  });
  return !any || names.contains(QLatin1String(name));
}

// The length of a line's text, with no rendering where the log can tell it
// (a log that keeps received bytes renders a line to read it); the same
// source builds against a log that keeps text.
template <typename Text>
std::size_t LineLength(const Text& text, std::int64_t line) {
  if constexpr (requires { text.LineSize(line); }) {
    return text.LineSize(line);
  } else {
    return text.Line(line).size();
  }
}

// Whether a line's text is all ASCII, told without rendering where the log can.
template <typename Text>
std::optional<bool> LineIsAscii(const Text& text, std::int64_t line) {
  if constexpr (requires { text.IsAscii(line); }) {
    return text.IsAscii(line);
  } else {
    return std::nullopt;
  }
}

// Characters in lines first..last-1 of the log (UTF-8 lead bytes).
std::size_t CharactersIn(const TrafficLog& log, std::int64_t first, std::int64_t last);
std::size_t BytesIn(const TrafficLog& log, std::int64_t first, std::int64_t last);

}  // namespace bench
