#pragma once

#include <QObject>
#include <memory>
#include <vector>

namespace kalmo {

// Keeps a change observation alive; dropping it ends the observation.
using RemoteSubscription = std::shared_ptr<void>;

// Keeps connections while held; letting go disconnects them.
inline RemoteSubscription holdingConnections(std::vector<QMetaObject::Connection> connections) {
    auto held = std::make_shared<std::vector<QMetaObject::Connection>>(std::move(connections));
    return std::shared_ptr<void>(new int(0), [held](int* p) {
        for (const auto& c : *held) QObject::disconnect(c);
        delete p;
    });
}

inline RemoteSubscription holdingConnection(QMetaObject::Connection connection) {
    return holdingConnections({connection});
}

} // namespace kalmo
