// The bound on reading one part of a reply (its header, or a body that is
// dropped) as a whole: a peer that sends a byte now and then, each within the
// time-out, cannot stretch it. Used by the message layer's readers only.
#pragma once

#include <cstdint>

#include "net/transport/transport.h"
#include "platform/os/qir_time.h"

namespace http {
namespace detail {

// While it lives, the timed receives of the transport end one time-out after
// it was made, or at the deadline already set when that comes first (no new
// bound for a transport without a time-out, or when not active). The
// deadline before it is put back when it goes.
class ReplyDeadline {
 public:
  ReplyDeadline(CTransport* transport, bool active) : m_transport(active ? transport : nullptr) {
    if (m_transport == nullptr) return;
    m_before = transport->GetReceiveDeadline();
    const unsigned int ms = transport->GetTimeoutMs();
    if (ms == 0) return;
    const uint64_t end = qir_monotonic_ms() + ms;
    if (m_before == 0 || end < m_before) transport->SetReceiveDeadline(end);
  }
  ~ReplyDeadline() {
    if (m_transport != nullptr) m_transport->SetReceiveDeadline(m_before);
  }
  ReplyDeadline(const ReplyDeadline&) = delete;
  ReplyDeadline& operator=(const ReplyDeadline&) = delete;

 private:
  CTransport* m_transport;
  uint64_t m_before = 0;
};

}  // namespace detail
}  // namespace http
