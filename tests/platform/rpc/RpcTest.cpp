// Protocol sequences as Wine's rpcrt4 answers them (the table is what rpcprobe.exe reports under Wine 8).
#include <gtest/gtest.h>

#include "platform/rpc/Rpc.h"

namespace platform::rpc {
namespace {

struct Case {
  const char* protseq;
  RPC_STATUS expected;
};
constexpr Case kCases[] = {
    {"ncacn_ip_tcp", RPC_S_OK}, {"ncalrpc", RPC_S_OK},  {"ncacn_np", RPC_S_OK}, {"ncacn_http", RPC_S_OK},
    {"NCACN_IP_TCP", 1704},     {"ncadg_ip_udp", 1704}, {"ncacn_spx", 1704},    {"", 1704},
    {"ncacn_ip_tcp ", 1704},    {"foo", 1704},
};

TEST(Rpc, AnswersAsWineDoes) {
  for (const Case& c : kCases) {
    EXPECT_EQ(RpcNetworkIsProtseqValidA(reinterpret_cast<const unsigned char*>(c.protseq)), c.expected)
        << '"' << c.protseq << '"';
    EXPECT_NE(RpcNetworkIsProtseqValidA(reinterpret_cast<const unsigned char*>(c.protseq)),
              RPC_S_PROTSEQ_NOT_SUPPORTED);
  }
  EXPECT_EQ(RpcNetworkIsProtseqValidA(nullptr), RPC_S_INVALID_RPC_PROTSEQ);
}

}  // namespace
}  // namespace platform::rpc
