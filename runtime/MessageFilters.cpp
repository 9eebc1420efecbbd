// SPDX-License-Identifier: MIT
#include "MessageFilters.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vx {
namespace {

struct Entry {
  std::uint64_t id;
  std::shared_ptr<const MessageFilter> filter;
};

// The filters, oldest first, and the handler below them. A message is
// filtered on a copy of the list taken under the lock, so that a filter may
// itself print (re-entering the handler) and may be removed on another
// thread while it runs.
struct Filters {
  std::mutex lock;
  std::vector<Entry> entries;
  std::uint64_t last_id = 0;
  bool installed = false;
  QtMessageHandler below = nullptr;
};

Filters& State() {
  static auto* state = new Filters;  // lives as long as the process: messages come until its end
  return *state;
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  Filters& state = State();
  std::vector<Entry> entries;
  QtMessageHandler below = nullptr;
  {
    const std::lock_guard<std::mutex> held(state.lock);
    entries = state.entries;
    below = state.below;
  }
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if ((*entry->filter)(type, context, text)) return;
  }
  if (below) below(type, context, text);
}

}  // namespace

ScopedMessageFilter::ScopedMessageFilter(MessageFilter filter) {
  Filters& state = State();
  const std::lock_guard<std::mutex> held(state.lock);
  id_ = ++state.last_id;
  state.entries.push_back({id_, std::make_shared<const MessageFilter>(std::move(filter))});
  if (!state.installed) {
    state.installed = true;
    state.below = qInstallMessageHandler(Handle);
  }
}

ScopedMessageFilter::~ScopedMessageFilter() {
  Filters& state = State();
  const std::lock_guard<std::mutex> held(state.lock);
  std::erase_if(state.entries, [this](const Entry& entry) { return entry.id == id_; });
}

}  // namespace vx
