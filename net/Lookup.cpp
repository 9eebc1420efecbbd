// SPDX-License-Identifier: MIT
#include "Lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace vx {
namespace {

// Resolves host names off the calling thread, using one detached thread for each lookup. The
// worker resolves the name, tags the result with its attempt number and posts it to the shared
// mailbox, which queues it for the receiver. The worker holds its own reference to the mailbox, so
// a receiver that closes it and goes away leaves nothing dangling.
std::atomic<int> in_flight{0};

LookupResult Resolve(const QByteArray& host) {
  LookupResult result;
  // A name with a zero byte in it would be looked up cut short: no such name.
  if (host.contains('\0')) {
    result.lookup_code = EAI_NONAME;
    return result;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  result.lookup_code = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
  if (result.lookup_code != 0) {
    // Saved at once, before another call can overwrite errno; it has meaning only with EAI_SYSTEM.
    result.system_code = errno;
    return result;
  }
  result.address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return result;
}

}  // namespace

LookupMailbox::LookupMailbox(QObject* receiver, Deliver deliver)
    : receiver_(receiver), deliver_(std::move(deliver)) {}

void LookupMailbox::Post(const LookupResult& result) {
  const std::lock_guard lock(mutex_);
  if (!receiver_) return;
  // Queued while the lock is held, so Close cannot return, and the receiver cannot then be
  // destroyed, halfway through this call.
  QMetaObject::invokeMethod(
      receiver_, [deliver = deliver_, result] { deliver(result); }, Qt::QueuedConnection);
}

void LookupMailbox::Close() {
  const std::lock_guard lock(mutex_);
  receiver_ = nullptr;
}

void StartLookup(std::shared_ptr<LookupMailbox> mailbox, std::uint64_t attempt, QByteArray host) {
  ++in_flight;
  std::thread([mailbox = std::move(mailbox), attempt, host = std::move(host)] {
    LookupResult result = Resolve(host);
    result.attempt = attempt;
    mailbox->Post(result);
    --in_flight;
  }).detach();
}

int LookupsInFlight() {
  return in_flight;
}

}  // namespace vx
