#include "model/AnyInputSource.h"

namespace kalmo {

AnyInputSource::AnyInputSource(std::shared_ptr<InputSource> base) {
    QObject::disconnect(cancellable_);
    id_ = base->id();
    base_ = std::move(base);
    // The wrapper is the connection's context: the forwarding ends when it goes.
    cancellable_ = connect(base_.get(), &InputSource::changed, this, &AnyInputSource::changed,
                           Qt::DirectConnection);
}

AnyInputSource::~AnyInputSource() { QObject::disconnect(cancellable_); }

} // namespace kalmo
