// The DDE client end a label offers (LinkTopic, LinkMode, LinkExecute, LinkTimeout). The toolkit only keeps the
// link's properties; the conversation itself is carried by a DdeClient that the program installs.
#pragma once

#include <memory>
#include <string_view>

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

// Run-time errors of a label's link.
inline constexpr int errDdeNoResponse = 282;  // no foreign application responded to a DDE initiate
inline constexpr int errDdeRefused = 285;     // foreign application won't perform DDE method or operation
inline constexpr int errDdeTimeout = 286;     // timeout while waiting for DDE response
inline constexpr int errDdeNoChannel = 293;   // DDE method invoked with no channel open

}  // namespace platform::toolkit
