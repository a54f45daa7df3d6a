#pragma once

namespace kalmo {

// The focus commands remote control sends to the active PTZ camera. Main thread.
class RemotePTZFocus {
public:
    virtual ~RemotePTZFocus() = default;
    virtual void focusNearStart() = 0;
    virtual void focusFarStart() = 0;
    virtual void focusStop() = 0;
    virtual void setAutoFocus(bool on) = 0;
};

} // namespace kalmo
