// The exchange step shared by every loader command: the request has been
// built from the start of link.loaderRequest up to `end`; the reply lands at
// the start of link.loaderReply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/frame.h"
#include "link/loader_link.h"

namespace quorv::detail {

// The reply length, or the exchange's failure unchanged.
inline std::int32_t ExchangeRequest(LoaderLink& link, const std::uint8_t* end,
                                    std::uint32_t allowanceMs) {
  const std::uint8_t* start = link.loaderRequest.data();
  return LinkExchange(link, static_cast<std::size_t>(end - start), start, link.loaderReply.size(),
                      link.loaderReply.data(), allowanceMs);
}

// For commands whose reply carries nothing: any reply at all is success.
inline StatusCode ExchangeIgnoringReply(LoaderLink& link, const std::uint8_t* end,
                                        std::uint32_t allowanceMs) {
  const std::int32_t result = ExchangeRequest(link, end, allowanceMs);
  return result < 0 ? result : kOk;
}

}  // namespace quorv::detail
