#pragma once

#include <QString>
#include <atomic>

namespace kalmo {

// Looks a host name up in the system's resolver within a time limit. The resolver
// itself cannot be given one (an unanswered lookup takes it half a minute), so it runs
// on a thread of its own that is left to end by itself when the limit passes first.
class HostLookup {
public:
    enum class Outcome {
        found,
        // The name service says no such host exists.
        notFound,
        // It did not answer within the limit, or cannot be reached.
        noAnswer,
        // `cancel` was set.
        cancelled,
    };
    // Blocks at most `seconds` (checking `cancel`, which may be null, as it waits).
    static Outcome resolve(const QString& host, double seconds, const std::atomic<bool>* cancel = nullptr);
};

} // namespace kalmo
