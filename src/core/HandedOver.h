#pragma once

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kalmo {

// A call handed to another thread through Qt's event queue (QMetaObject::invokeMethod,
// queued or blocking): `HandedOver(fn)` runs `fn` there. Qt hands the call over with
// locks ThreadSanitizer cannot see (Qt is built without it). Under the sanitizer this
// marks the hand-over where Qt takes the call (its last move), where it runs and where
// it is freed, so what the call carries is not reported as raced; otherwise it adds
// nothing.
template <typename Fn>
class HandedOver {
public:
    explicit HandedOver(Fn fn) : fn_(std::move(fn)) {}
    HandedOver(HandedOver&& other) : fn_(std::move(other.fn_)) {
        other.moved_ = true;
        handing();
    }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() {
        if (!moved_) taking();
    }

    void operator()() {
        taking();
        fn_();
        handing();
    }

private:
    void handing() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void taking() {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }

    Fn fn_;
    bool moved_ = false;
};

} // namespace kalmo
