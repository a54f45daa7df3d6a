/*
 * Plays and stops clips by list position, looking the position up afresh in the manager's current
 * list on each call. A position therefore names whatever clip stands there at that moment.
 */
#include "control/RemoteLowerThirdsAdapter.h"

#include "overlays/LowerThirdsManager.h"

namespace kalmo {

RemoteLowerThirdsAdapter::RemoteLowerThirdsAdapter(std::weak_ptr<LowerThirdsManager> manager)
    : manager_(std::move(manager)) {}

std::size_t RemoteLowerThirdsAdapter::clipCount() const {
    auto m = manager_.lock();
    return m ? m->clips().size() : 0;
}

void RemoteLowerThirdsAdapter::play(std::size_t clip) {
    auto m = manager_.lock();
    // With three clips, 0 to 2 pass and 3 is ignored; an empty list ignores every position.
    if (!m || clip >= m->clips().size()) return;
    // Held for the call: playing may change the list.
    const LowerThirdClipRef c = m->clips()[clip];
    m->play(*c);
}

void RemoteLowerThirdsAdapter::stop(std::size_t clip) {
    auto m = manager_.lock();
    if (!m || clip >= m->clips().size()) return;
    const LowerThirdClipRef c = m->clips()[clip];
    m->stop(*c);
}

} // namespace kalmo
