#pragma once

// Every exchange the server has with another application is bounded, so that
// a "data-XML" request is answered within kReportLimit even when the add-on's
// looper and every probed application accept requests and never answer.
// The client gives up after 4 s; the report stays well inside that.
//
// Worst case: song history (kSongHistoryLimit) + two window-title probes
// (kProbeLimit each) + the roster checks, which are local file look-ups.

#include <support/SupportDefs.h>

namespace BPrivate {

// The whole song history exchange: delivery to the add-on's looper and its
// answer together. It bounds an add-on that does not answer, not a long
// log: an answer that has begun to arrive is read to its end (a reply
// port's rule 9, private/app/Port.h), within the channel's own limit for a
// frame that stalls.
inline constexpr bigtime_t kSongHistoryLimit = 1000000;
// Of that, at most this long for the delivery alone.
inline constexpr bigtime_t kSongHistoryDeliveryLimit = 250000;

// One window-title probe, all of its exchanges together.
inline constexpr bigtime_t kProbeLimit = 500000;
// Delivery of any one probe exchange.
inline constexpr bigtime_t kProbeDeliveryLimit = 100000;

// What the limits above add up to, with room left for the roster checks.
inline constexpr bigtime_t kReportLimit = 3000000;

static_assert(kSongHistoryLimit + 2 * kProbeLimit < kReportLimit,
	"the module limits must leave room for the roster checks");

} // namespace BPrivate
