/*
 * Answers whether a protocol sequence is valid by comparing it byte for byte with a fixed list; a
 * null pointer is caught before strcmp reads it.
 */
#include "platform/rpc/Rpc.h"

#include <cstring>

namespace platform::rpc {

namespace {
constexpr const char* kProtseqs[] = {"ncacn_ip_tcp", "ncalrpc", "ncacn_np", "ncacn_http"};
}

RPC_STATUS RpcNetworkIsProtseqValidA(const unsigned char* Protseq) {
  if (!Protseq) return RPC_S_INVALID_RPC_PROTSEQ;
  const char* text = reinterpret_cast<const char*>(Protseq);
  for (const char* known : kProtseqs) {
    if (std::strcmp(text, known) == 0) return RPC_S_OK;
  }
  return RPC_S_INVALID_RPC_PROTSEQ;
}

}  // namespace platform::rpc
