#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>

namespace kalmo {

// Keeps a signal connection while the token is held; letting the last copy go
// disconnects it. The observation tokens handed out by observe...() calls.
inline std::shared_ptr<void> holdConnection(QMetaObject::Connection connection) {
    auto held = std::make_shared<QMetaObject::Connection>(connection);
    return std::shared_ptr<void>(new int(0), [held](int* p) {
        QObject::disconnect(*held);
        delete p;
    });
}

} // namespace kalmo
