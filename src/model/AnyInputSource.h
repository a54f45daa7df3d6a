#pragma once

#include "model/InputSource.h"

#include <QMetaObject>
#include <memory>

namespace kalmo {

// Holds one input of any class for lists and views, takes over its identity and
// passes on its change notifications. Wrappers have no equality: compare them by id.
class AnyInputSource : public QObject {
    Q_OBJECT
public:
    explicit AnyInputSource(std::shared_ptr<InputSource> base);
    ~AnyInputSource() override;

    QUuid id() const { return id_; }
    // The wrapped input; cast it to its class for frames, audio or transport.
    const std::shared_ptr<InputSource>& base() const { return base_; }

    template <typename T>
    T* as() const {
        return qobject_cast<T*>(base_.get());
    }

signals:
    // The wrapped input changed; observers re-read what they show from base().
    void changed();

private:
    QUuid id_;
    std::shared_ptr<InputSource> base_;
    QMetaObject::Connection cancellable_;
};

using InputRef = std::shared_ptr<AnyInputSource>;

} // namespace kalmo
