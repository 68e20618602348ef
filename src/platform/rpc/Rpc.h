// The RPC run time's protocol-sequence check, answered as Wine's rpcrt4 answers it: the four sequences Wine
// carries (connection-oriented TCP, local RPC, named pipes, HTTP) are valid, every other text is invalid. Wine
// never reports a known sequence as unavailable, so RPC_S_PROTSEQ_NOT_SUPPORTED is never the answer here either.
#pragma once

#include "platform/base/WinTypes.h"

namespace platform::rpc {

using RPC_STATUS = LONG;

inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_PROTSEQ_NOT_SUPPORTED = 1703;
inline constexpr RPC_STATUS RPC_S_INVALID_RPC_PROTSEQ = 1704;

// RPC_S_OK for "ncacn_ip_tcp", "ncalrpc", "ncacn_np" and "ncacn_http" (exactly, letter case included);
// RPC_S_INVALID_RPC_PROTSEQ for anything else, the empty text and a null pointer included.
RPC_STATUS RpcNetworkIsProtseqValidA(const unsigned char* Protseq);

}  // namespace platform::rpc
