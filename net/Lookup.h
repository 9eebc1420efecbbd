// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vx {

struct LookupResult {
  std::uint64_t attempt = 0;
  int lookup_code = 0;    // 0, or the getaddrinfo code it failed with
  int system_code = 0;    // errno, when the code is EAI_SYSTEM
  in_addr_t address = 0;  // the first IPv4 address found, network order
};

// Where the results of lookups go: a receiver on the UI thread that may be
// destroyed while lookups are still running. Results posted after Close are
// dropped, and Qt drops those already posted when the receiver goes.
class LookupMailbox {
 public:
  using Deliver = std::function<void(const LookupResult&)>;

  LookupMailbox(QObject* receiver, Deliver deliver);

  // Any thread: queues the result for delivery on the receiver's thread.
  void Post(const LookupResult& result);

  // Receiver's thread, before the receiver is destroyed.
  void Close();

 private:
  std::mutex mutex_;
  QObject* receiver_;
  const Deliver deliver_;
};

// Resolves `host` (a name or a dotted IPv4 address) on a thread of its own and
// posts the result, tagged with `attempt`, to `mailbox`. Never blocks.
void StartLookup(std::shared_ptr<LookupMailbox> mailbox, std::uint64_t attempt, QByteArray host);

// Lookups whose result has not been posted yet.
int LookupsInFlight();

}  // namespace vx
