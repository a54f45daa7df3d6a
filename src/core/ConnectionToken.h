#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <vector>

namespace kalmo {

// Keeps signal connections while the token is held; letting the last copy go
// disconnects them. The observation tokens handed out by observe...() calls.
inline std::shared_ptr<void> holdConnections(std::vector<QMetaObject::Connection> connections) {
    auto held = std::make_shared<std::vector<QMetaObject::Connection>>(std::move(connections));
    return std::shared_ptr<void>(new int(0), [held](int* p) {
        for (const auto& c : *held) QObject::disconnect(c);
        delete p;
    });
}

inline std::shared_ptr<void> holdConnection(QMetaObject::Connection connection) {
    return holdConnections({connection});
}

} // namespace kalmo
