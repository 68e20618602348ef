// The DDE client end a label offers (LinkTopic, LinkMode, LinkExecute, LinkTimeout). The toolkit only keeps the
// link's properties; the conversation itself is carried by a DdeClient that the program installs. DdeServices is
// such a client for applications served in the process itself: each registers its service and topic.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::toolkit {

enum class DdeResult { Done, Refused, TimedOut };

class DdeConversation {
 public:
  virtual ~DdeConversation() = default;  // ends the conversation
  virtual DdeResult Execute(std::string_view command, int timeoutMilliseconds) = 0;
};

class DdeClient {
 public:
  virtual ~DdeClient() = default;
  // Opens a conversation with the application's topic; nullptr when no application answers.
  virtual std::unique_ptr<DdeConversation> Initiate(std::string_view application, std::string_view topic) = 0;
};

// The server end of an application served in the process: it carries out one execute command at a time.
class DdeServer {
 public:
  virtual ~DdeServer() = default;
  virtual DdeResult Execute(std::string_view command) = 0;
};

// Reaches the in-process servers registered with it. Service and topic names match without regard to case, as
// DDE names do; the servers must outlive the conversations opened with them.
class DdeServices final : public DdeClient {
 public:
  // A later registration of the same service and topic takes its place.
  void Register(std::string_view service, std::string_view topic, DdeServer& server);
  void Unregister(std::string_view service, std::string_view topic);
  std::unique_ptr<DdeConversation> Initiate(std::string_view application, std::string_view topic) override;

 private:
  struct Entry {
    std::string service;
    std::string topic;
    DdeServer* server;
  };
  std::vector<Entry> entries_;
};

// Run-time errors of a label's link.
inline constexpr int errDdeNoResponse = 282;  // no foreign application responded to a DDE initiate
inline constexpr int errDdeRefused = 285;     // foreign application won't perform DDE method or operation
inline constexpr int errDdeTimeout = 286;     // timeout while waiting for DDE response
inline constexpr int errDdeNoChannel = 293;   // DDE method invoked with no channel open

}  // namespace platform::toolkit
