/*
 * Runs getaddrinfo on a detached thread and waits for it in short slices, returning on an answer,
 * a cancel or the deadline. Both threads share ownership of a Lookup, guarded by its mutex, so a
 * late answer can still be written after resolve has returned.
 */
#include "platform/HostLookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace kalmo {

namespace {
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
};
// How often a wait looks at its cancel flag.
constexpr auto cancelCheck = std::chrono::milliseconds(50);
} // namespace

HostLookup::Outcome HostLookup::resolve(const QString& host, double seconds, const std::atomic<bool>* cancel) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name = host.toStdString()] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
        // Only the result code counts; the addresses are not used.
        if (found) ::freeaddrinfo(found);
        std::lock_guard lock(lookup->mutex);
        lookup->finished = true;
        lookup->result = result;
        lookup->done.notify_all();
    }).detach();

    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    std::unique_lock lock(lookup->mutex);
    // The answer is tested first, so one that has arrived wins over a cancel and a passed
    // deadline.
    while (!lookup->finished) {
        if (cancel && cancel->load()) return Outcome::cancelled;
        const auto now = Clock::now();
        if (now >= deadline) return Outcome::noAnswer;
        // Setting the cancel flag wakes nobody, hence the slices: with 120 ms left and no answer,
        // the waits are about 50, 50 and 20 ms.
        lookup->done.wait_for(lock, std::min<Clock::duration>(deadline - now, cancelCheck));
    }
    switch (lookup->result) {
    case 0: return Outcome::found;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_FAIL: return Outcome::notFound;
    // Temporary resolver failures such as EAI_AGAIN end here, since they do not show that the host
    // is missing.
    default: return Outcome::noAnswer;
    }
}

} // namespace kalmo
