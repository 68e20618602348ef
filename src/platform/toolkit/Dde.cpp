/*
 * Carries DDE conversations to servers living in the same process. Register files a server under
 * its service and topic; Initiate looks the pair up and returns a conversation that passes each
 * command straight to that server's Execute. The table keeps plain pointers and a conversation a
 * reference, so neither owns a server.
 */
#include "platform/toolkit/Dde.h"

#include <algorithm>

#include "platform/base/Text.h"

namespace platform::toolkit {
namespace {

class InProcessConversation final : public DdeConversation {
 public:
  explicit InProcessConversation(DdeServer& server) : server_(server) {}
  // The server answers at once: the time-out never runs out in the process.
  DdeResult Execute(std::string_view command, int /*timeoutMilliseconds*/) override { return server_.Execute(command); }

 private:
  DdeServer& server_;
};

}  // namespace

void DdeServices::Register(std::string_view service, std::string_view topic, DdeServer& server) {
  // Dropping the old pair first leaves at most one entry per service and topic, so the first match
  // in Initiate is the only one.
  Unregister(service, topic);
  entries_.push_back(Entry{std::string(service), std::string(topic), &server});
}

void DdeServices::Unregister(std::string_view service, std::string_view topic) {
  std::erase_if(entries_, [&](const Entry& e) {
    return text::EqualsNoCase(e.service, service) && text::EqualsNoCase(e.topic, topic);
  });
}

std::unique_ptr<DdeConversation> DdeServices::Initiate(std::string_view application, std::string_view topic) {
  for (const auto& e : entries_) {
    if (text::EqualsNoCase(e.service, application) && text::EqualsNoCase(e.topic, topic)) {
      return std::make_unique<InProcessConversation>(*e.server);
    }
  }
  return nullptr;
}

}  // namespace platform::toolkit
